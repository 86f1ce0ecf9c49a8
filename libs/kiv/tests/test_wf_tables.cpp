// The table engine on synthetic rows of cells with their words: frame rows, columns, sections,
// acceptance, cell keys, column spans, moving sections, the frame-row cap and the cost of a page
// of thousands of cells.
#include "../../../tests/cost.h"
#include "kiv_wf_main.h"
#include "kiv_wf_tables.h"
#include "wf_stream.h"

#include <deque>
#include <limits>
#include <random>

namespace
{

struct cell_spec {
    double x0, y0, x1, y1;
    std::u16string text;
};

class Tables : public WordFinder
{
  protected:
    std::deque<wf_row> rows;
    std::deque<wf_row_cell> cells;
    std::deque<std::vector<wf_row_cell *>> cellptrs;
    std::vector<wf_table *> tables;

    void TearDown() override
    {
        for (wf_table *t : tables) {
            wf_table_free_frame(ctx->core, &t->frame);
            wf_table_free_data(ctx->core, &t->rows);
            delete t;
        }
        WordFinder::TearDown();
    }
    static wf_box box(double x0, double y0, double x1, double y1)
    {
        return {{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}};
    }
    // One strip row of cells, each with one word of the given zone.
    wf_row *row(const std::vector<cell_spec> &specs, int zone = 0)
    {
        if (ctx->words == nullptr)
            wf_initalize_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
        wf_row &r = rows.emplace_back();
        r = {};
        r.kind = 1;
        r.framerow = -1;
        r.matrix = {1, 0, 0, 1, 0, 0};
        auto &ptrs = cellptrs.emplace_back();
        for (const cell_spec &s : specs) {
            wf_row_cell &c = cells.emplace_back();
            c = {};
            c.kind = 2;
            c.index = int(ptrs.size());
            c.framerow = c.column = -1;
            c.spacewidth = 2.5;
            c.box = box(s.x0, s.y0, s.x1, s.y1);
            ptrs.push_back(&c);
            wf_word *w = nullptr;
            wf_create_word(ctx->page(), ctx->word_list(), &w);
            wf_set_word_text(ctx->page(), ctx->word_list(), w,
                             reinterpret_cast<const uint16_t *>(s.text.data()), s.text.size());
            w->box = c.box;
            w->zoneslot = zone + 1;
            wf_add_word_to_list(ctx->page(), ctx->word_list(), w);
        }
        r.cells = ptrs.data();
        r.ncells = r.cellcap = int(ptrs.size());
        return &r;
    }
    wf_table *table(int zone = 0)
    {
        auto *t = new wf_table{};
        t->zone = zone;
        t->depth = 5;
        t->matrix = t->rotm = t->rotinv = {1, 0, 0, 1, 0, 0};
        wf_table_initialize_data(&t->rows);
        wf_table_initialize_frame(&t->frame);
        tables.push_back(t);
        return t;
    }
    // A grid of rows x cols cells, 40 wide and 10 high, 60 and 14 apart, from (x, top) down.
    void grid(wf_table *t, int nrows, int ncols, double x = 50, double top = 700, int zone = 0,
              int skipcol = -1)
    {
        for (int r = 0; r < nrows; ++r) {
            std::vector<cell_spec> specs;
            for (int c = 0; c < ncols; ++c) {
                if (c == skipcol)
                    continue;
                const double y = top - 14 * r;
                specs.push_back({x + 60 * c, y, x + 60 * c + 40, y + 10,
                                 u"r" + std::u16string(1, char16_t(u'0' + r % 10)) + u"c" +
                                     std::u16string(1, char16_t(u'0' + c % 10))});
            }
            wf_table_add_row(ctx->core, &t->rows, row(specs, zone));
        }
    }
    wf_word *word(const std::u16string &t) const { return WordFinder::word(t); }
};

TEST_F(Tables, GridOfThreeColumnsAndFiveRowsIsAccepted)
{
    wf_table *t = table();
    grid(t, 5, 3);
    EXPECT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    const wf_table_frame &f = t->frame;
    EXPECT_EQ(f.accepted, 1);
    EXPECT_EQ(f.nrows, 5);
    ASSERT_EQ(f.nsections, 1);
    EXPECT_EQ(f.columns, 3);
    EXPECT_EQ(f.sections[0]->first, 0);
    EXPECT_EQ(f.sections[0]->last, 4);
    EXPECT_DOUBLE_EQ(f.left, 50);
    EXPECT_DOUBLE_EQ(f.right, 210);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c) {
            const std::u16string name = u"r" + std::u16string(1, char16_t(u'0' + r)) + u"c" +
                                        std::u16string(1, char16_t(u'0' + c));
            wf_word *w = word(name);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->row, r);
            EXPECT_EQ(w->column, c);
            EXPECT_EQ(w->cellkeys[0], (r + 1) * 4096 + c + 1);
            EXPECT_EQ(f.sections[0]->cells[r * 3 + c].characters, 4);
        }
}

TEST_F(Tables, AcceptanceTable)
{
    struct tcase {
        const char *name;
        std::vector<std::vector<cell_spec>> rows;
        int mergetables;
        int accepted;
    };
    auto line = [](double y, std::u16string a, std::u16string b) {
        return std::vector<cell_spec>{{50, y, 60, y + 10, a}, {100, y, 300, y + 10, b}};
    };
    const tcase cases[] = {
        // a numbered list: single-character labels do not fill the first column
        {"two-column list",
         {line(700, u"1", u"apples"), line(686, u"2", u"pears"), line(672, u"3", u"plums"),
          line(658, u"4", u"figs")},
         0,
         0},
        {"two-column key/value",
         {line(700, u"ab", u"apples"), line(686, u"cd", u"pears"), line(672, u"ef", u"plums"),
          line(658, u"gh", u"figs")},
         0,
         1},
        // one column everywhere: never a table with mergetables none
        {"single column", {{{50, 700, 90, 710, u"aa"}}, {{50, 686, 90, 696, u"bb"}}}, 0, 0},
        {"single frame row",
         {{{50, 700, 90, 710, u"aa"}, {100, 700, 140, 710, u"bb"}, {150, 700, 190, 710, u"cc"}}},
         0,
         0},
    };
    for (const tcase &r : cases) {
        reset();
        ctx->set.mergetables = r.mergetables;
        wf_table *t = table();
        for (const auto &specs : r.rows)
            wf_table_add_row(ctx->core, &t->rows, row(specs));
        wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 0);
        EXPECT_EQ(t->frame.accepted, r.accepted) << r.name;
        int keyed = 0;
        for (int i = 0; i < ctx->nwords; ++i)
            keyed += ctx->words[i]->cellkeys[0] != 0;
        EXPECT_EQ(keyed, r.accepted ? ctx->nwords : 0) << r.name;
    }
}

TEST_F(Tables, ColumnSpanningTwoColumnsOfAnotherSection)
{
    // Three rows of three columns, then a row whose second cell covers columns 2 and 3: the last
    // row is a section of its own, its wide column spans two.
    wf_table *t = table();
    grid(t, 3, 3);
    wf_table_add_row(ctx->core, &t->rows,
                     row({{50, 658, 90, 668, u"left"}, {110, 658, 210, 668, u"wide"}}));
    EXPECT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    const wf_table_frame &f = t->frame;
    ASSERT_EQ(f.nsections, 2);
    EXPECT_EQ(f.sections[0]->ncolumns, 3);
    ASSERT_EQ(f.sections[1]->ncolumns, 2);
    EXPECT_EQ(f.sections[1]->first, 3);
    EXPECT_EQ(f.sections[1]->columns[0].colspan, 1);
    EXPECT_EQ(f.sections[1]->columns[1].colspan, 2);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(f.sections[0]->columns[c].colspan, 1);
    EXPECT_EQ(word(u"wide")->cellkeys[0], 4 * 4096 + 2);
}

TEST_F(Tables, NarrowFirstRowTakesTheColumnsOfWiderRows)
{
    // A first row of three cells, then rows of 24 cells on the same grid: the section's columns
    // grow past the room its first row made for them.
    ctx->pagearea = {0, 0, 1600, 792};
    wf_table *t = table();
    grid(t, 1, 3);
    grid(t, 4, 24, 50, 686);
    EXPECT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    const wf_table_frame &f = t->frame;
    ASSERT_EQ(f.nsections, 1);
    ASSERT_EQ(f.sections[0]->ncolumns, 24);
    EXPECT_EQ(f.sections[0]->last, 4);
    for (int c = 0; c < 24; ++c)
        EXPECT_DOUBLE_EQ(f.sections[0]->columns[c].llx, 50 + 60 * c) << c;
}

TEST_F(Tables, TablesMergedDownAndUpMoveSections)
{
    struct tcase {
        const char *name;
        bool up; // the one-row table above absorbs the grid
    };
    for (const tcase &c : {tcase{"down", false}, tcase{"up", true}}) {
        reset();
        wf_table *a = table(0), *b = table(1);
        grid(a, 3, 3, 50, 700, 0);
        grid(b, 2, 3, 50, 600, 1);
        ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), a, 1),
                  1)
            << c.name;
        ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), b, 0),
                  1)
            << c.name;
        wf_table *into = c.up ? b : a, *from = c.up ? a : b;
        const int nfrom = from->frame.nrows, ninto = into->frame.nrows;
        // The absorbed zone's words now belong to the absorbing zone.
        for (int i = 0; i < ctx->nwords; ++i)
            ctx->words[i]->zoneslot = into->zone + 1;
        ASSERT_EQ(wf_table_move_table_sections(ctx->page(), ctx->word_list(), into, &from->frame),
                  1)
            << c.name;
        EXPECT_EQ(into->frame.nrows, ninto + nfrom) << c.name;
        EXPECT_EQ(into->frame.nsections, 2) << c.name;
        EXPECT_EQ(from->frame.nsections, 0) << c.name;
        EXPECT_EQ(into->frame.sections[1]->first, ninto) << c.name;
        EXPECT_EQ(into->frame.sections[1]->last, ninto + nfrom - 1) << c.name;
        // Every word has a cell key of the combined table, rows of the moved part shifted.
        int keyed = 0;
        for (int i = 0; i < ctx->nwords; ++i) {
            const wf_word *w = ctx->words[i];
            EXPECT_GE(w->row, 0);
            keyed += w->cellkeys[0] != 0;
        }
        EXPECT_EQ(keyed, 15) << c.name;
        const std::u16string moved = c.up ? u"r0c0" : u"r1c2";
        int found = 0;
        for (int i = 0; i < ctx->nwords; ++i) {
            const wf_word *w = ctx->words[i];
            if (text(w->text) == moved && w->row >= ninto) {
                ++found;
                EXPECT_EQ(w->cellkeys[0], (w->row + 1) * 4096 + w->column + 1);
            }
        }
        EXPECT_EQ(found, 1) << c.name;
    }
}

TEST_F(Tables, FrameRowCapHolds)
{
    // 260 rows: the frame stops past the cap and is not analysed; moving sections that would
    // pass the cap is refused and changes nothing.
    ctx->pagearea = {0, 0, 1000, 5000};
    wf_table *big = table();
    grid(big, 260, 3, 50, 700 + 14 * 260);
    EXPECT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), big, 1),
              0);
    EXPECT_EQ(big->frame.nrows, WF_TABLE_MAX_FRAME_ROWS + 1);
    EXPECT_EQ(big->frame.nsections, 0);

    wf_table *a = table(1), *b = table(2);
    grid(a, 200, 3, 50, 700 + 14 * 200, 1);
    grid(b, 60, 3, 500, 700 + 14 * 60, 2);
    ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), a, 1), 1);
    ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), b, 1), 1);
    EXPECT_EQ(wf_table_move_table_sections(ctx->page(), ctx->word_list(), a, &b->frame), 0);
    EXPECT_EQ(a->frame.nrows, 200);
    EXPECT_EQ(b->frame.nrows, 60);
    EXPECT_EQ(b->frame.nsections, 1);
}

TEST_F(Tables, ThousandsOfCellsInBoundedTime)
{
    // 100 rows of 40 cells (4000 words): frame rows, columns and word cells.
    wf_table *t = table();
    for (int r = 0; r < 100; ++r) {
        std::vector<cell_spec> specs;
        for (int c = 0; c < 40; ++c)
            specs.push_back(
                {10.0 + 25 * c, 1500.0 - 14 * r, 20.0 + 25 * c, 1510.0 - 14 * r, u"12"});
        wf_table_add_row(ctx->core, &t->rows, row(specs));
    }
    ctx->pagearea = {0, 0, 1100, 1600};
    int built = 0;
    const double units = kivtest::cost_units_of([&] {
        built = wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1);
    });
    EXPECT_EQ(built, 1);
    EXPECT_EQ(t->frame.nrows, 100);
    EXPECT_EQ(t->frame.columns, 40);
    EXPECT_LT(units, 80);
    RecordProperty("cost_units", std::to_string(units));
}

} // namespace

namespace
{

TEST_F(Tables, AcceptedZoneTableBecomesRowsAndCellsWithTheirWords)
{
    wf_table *t = table();
    grid(t, 3, 3);
    ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    wf_zone z{};
    z.number = 0;
    z.firstchain = z.lastchain = -1;
    z.table = t;
    z.hastable = 1;
    z.box = box(50, 672, 210, 710);
    wf_add_zone(ctx->page(), ctx->zone_state(), &z);
    // Reading order: cells row by row, as word order leaves a table zone.
    ASSERT_EQ(wf_build_page_result(ctx->page(), ctx->word_list(), ctx->zone_state(), &ctx->result),
              0);
    const wf_rnode *page = ctx->result.page;
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(rnode_children(page).size(), 1u);
    const wf_rnode *tn = page->first;
    EXPECT_TRUE(tn->kind & WF_NODE_TABLE);
    ASSERT_EQ(rnode_children(tn).size(), 3u);
    int words = 0;
    for (int r = 0; r < 3; ++r) {
        const wf_rnode *rn = rnode_children(tn)[r];
        EXPECT_EQ(rn->kind, WF_NODE_ROW | WF_NODE_OF_TABLE);
        ASSERT_EQ(rnode_children(rn).size(), 3u);
        for (int c = 0; c < 3; ++c) {
            const wf_rnode *cn = rnode_children(rn)[c];
            EXPECT_EQ(cn->kind, WF_NODE_CELL | WF_NODE_OF_TABLE);
            EXPECT_EQ(cn->value, (r + 1) * 4096 + c + 1);
            ASSERT_EQ(rnode_words(cn).size(), 1u) << r << c;
            const wf_word *w = rnode_words(cn)[0]->word;
            EXPECT_EQ(text(w->text), u"r" + std::u16string(1, char16_t(u'0' + r)) + u"c" +
                                         std::u16string(1, char16_t(u'0' + c)));
            EXPECT_TRUE(w->marks & WF_WM_TABLE_WORD);
            ++words;
        }
    }
    EXPECT_EQ(words, 9);
    wf_free_page_result(&ctx->result);
    ctx->finder->zones[0]->table = nullptr; // the fixture frees its own tables
}

} // namespace

namespace
{

TEST_F(Tables, HostileCellsKeepTheFrameConsistent)
{
    // Random boxes, NaN, infinities and huge values: every frame stays within its caps, every
    // section's rows lie inside the frame and every word key names an existing cell.
    std::mt19937 rng(20261214);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {nan, inf, -inf, 1e300, -1e300, 0};
    for (int round = 0; round < 40; ++round) {
        reset();
        wf_table *t = table();
        const int nrows = 1 + int(rng() % 30);
        for (int r = 0; r < nrows; ++r) {
            std::vector<cell_spec> specs;
            const int ncells = 1 + int(rng() % 8);
            for (int c = 0; c < ncells; ++c) {
                double v[4];
                for (double &x : v)
                    x = rng() % 10 == 0 ? odd[rng() % 6] : double(rng() % 800);
                specs.push_back(
                    {v[0], v[1], v[0] + std::fabs(v[2]) / 10, v[1] + 1 + v[3] / 100, u"ab"});
            }
            wf_table_add_row(ctx->core, &t->rows, row(specs));
        }
        ctx->set.mergetables = int(rng() % 2);
        wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t,
                                 int(rng() % 2));
        const wf_table_frame &f = t->frame;
        ASSERT_LE(f.nrows, WF_TABLE_MAX_FRAME_ROWS + 1);
        for (int s = 0; s < f.nsections; ++s) {
            ASSERT_LE(f.sections[s]->first, f.sections[s]->last);
            ASSERT_LT(f.sections[s]->last, f.nrows);
            ASSERT_GE(f.sections[s]->ncolumns, 1);
        }
        for (int i = 0; i < ctx->nwords; ++i) {
            const int key = ctx->words[i]->cellkeys[0];
            if (key == 0)
                continue;
            const int r = key / 4096 - 1, c = key % 4096 - 1;
            bool found = false;
            for (int s = 0; s < f.nsections; ++s)
                found |= r >= f.sections[s]->first && r <= f.sections[s]->last &&
                         c < f.sections[s]->ncolumns;
            EXPECT_TRUE(found) << round << " key " << key;
        }
    }
}

} // namespace

namespace
{

// A three-column table whose last cell in the second row wraps onto a line of its own, drawn as
// text processors draw it: cell by cell, the wrapped line right after its first line.
TEST_F(Tables, MultiLineCellJoinsItsFrameRows)
{
    for (int on = 0; on < 2; ++on) {
        reset();
        rows.clear();
        cells.clear();
        cellptrs.clear();
        ctx->set.multilinecells = on;
        wf_table *t = table();
        auto line = [&](double y, std::vector<std::pair<int, std::u16string>> cs) {
            std::vector<cell_spec> specs;
            for (auto &[c, text] : cs)
                specs.push_back({50.0 + 80 * c, y, 50.0 + 80 * c + 50, y + 10, text});
            wf_table_add_row(ctx->core, &t->rows, row(specs));
        };
        line(700, {{0, u"A0"}, {1, u"B0"}, {2, u"C0"}});
        line(686, {{0, u"A1"}, {1, u"B1"}, {2, u"C1a"}});
        line(672, {{2, u"C1b"}});
        line(658, {{0, u"A3"}, {1, u"B3"}, {2, u"C3"}});
        line(644, {{0, u"A4"}, {1, u"B4"}, {2, u"C4"}});
        ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1),
                  1)
            << on;
        const wf_table_frame &f = t->frame;
        ASSERT_EQ(f.nrows, 5) << on;
        ASSERT_EQ(f.nsections, 1) << on;
        EXPECT_EQ(f.sections[0]->ncolumns, 3) << on;
        const int row_a1 = (word(u"A1")->cellkeys[0] >> 12) - 1;
        const int row_c1b = (word(u"C1b")->cellkeys[0] >> 12) - 1;
        const int col_c1b = (word(u"C1b")->cellkeys[0] & 4095) - 1;
        EXPECT_EQ(col_c1b, 2) << on;
        if (on) {
            // the wrapped line joins its row: one cell with both lines, marked continued
            EXPECT_EQ(f.frows[1].lly, f.frows[1].ury);
            EXPECT_EQ(row_a1, 2);
            EXPECT_EQ(row_c1b, 2);
            EXPECT_EQ(word(u"C1a")->cellkeys[0], word(u"C1b")->cellkeys[0]);
            EXPECT_TRUE(word(u"C1a")->marks & WF_WM_CELL_CONTINUED);
            EXPECT_FALSE(word(u"C1a")->marks & WF_WM_CELL_LAST);
            EXPECT_TRUE(word(u"C1b")->marks & WF_WM_CELL_CONTINUED);
            EXPECT_FALSE(word(u"C1b")->marks & WF_WM_CELL_FIRST);
            // the header row is not joined: the next row has words in its columns
            EXPECT_LT(f.frows[0].lly, f.frows[0].ury);
            EXPECT_EQ((word(u"A0")->cellkeys[0] >> 12) - 1, 0);
            EXPECT_EQ(f.sections[0]->cells[2 * 3 + 2].characters, 6);
        } else {
            EXPECT_EQ(row_a1, 1);
            EXPECT_EQ(row_c1b, 2);
            EXPECT_FALSE(word(u"C1a")->marks & WF_WM_CELL_CONTINUED);
        }
    }
}

TEST_F(Tables, SpanningColumnCellBecomesANestedTable)
{
    ctx->set.tabledetect = 2;
    wf_table *t = table();
    auto line = [&](std::vector<cell_spec> specs) {
        wf_table_add_row(ctx->core, &t->rows, row(specs));
    };
    // a small table of three rows of two cells beside a tall cell: the frame row is as tall
    // as the tall cell, and the cells lying in one half of it make their column spanning
    line({{50, 626, 70, 636, u"a1"}, {90, 626, 110, 636, u"a2"}, {200, 598, 240, 636, u"Tt"}});
    line({{50, 612, 70, 622, u"b1"}, {90, 612, 110, 622, u"b2"}});
    line({{50, 598, 70, 608, u"c1"}, {90, 598, 110, 608, u"c2"}});
    line({{50, 580, 110, 590, u"Yy"}, {200, 580, 240, 590, u"y1"}});
    line({{50, 566, 110, 576, u"Zz"}, {200, 566, 240, 576, u"z1"}});
    ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    const wf_table_frame &f = t->frame;
    ASSERT_EQ(f.nrows, 3);
    ASSERT_EQ(f.nsections, 1);
    const wf_table_section *s = f.sections[0];
    ASSERT_EQ(s->ncolumns, 2);
    EXPECT_EQ(s->columns[0].spans, 1);
    const wf_section_cell &cell = s->cells[0];
    EXPECT_EQ(cell.kind, 1);
    const wf_table &n = cell.table;
    EXPECT_EQ(n.depth, 6);
    EXPECT_EQ(n.zone, 0);
    ASSERT_EQ(n.frame.accepted, 1);
    EXPECT_EQ(n.frame.nrows, 3);
    // the nested cells key the words at the second level; the outer keys stay
    struct {
        const char16_t *w;
        int key;
    } const keys[] = {{u"a1", 4096 + 1},     {u"a2", 4096 + 2},     {u"b1", 2 * 4096 + 1},
                      {u"b2", 2 * 4096 + 2}, {u"c1", 3 * 4096 + 1}, {u"c2", 3 * 4096 + 2}};
    for (const auto &k : keys) {
        EXPECT_EQ(word(k.w)->cellkeys[1], k.key) << k.key;
        EXPECT_EQ(word(k.w)->cellkeys[0], 4096 + 1) << k.key;
    }
    EXPECT_EQ(word(u"Tt")->cellkeys[0], 4096 + 2);
    EXPECT_EQ(word(u"Tt")->cellkeys[1], 0);
    EXPECT_EQ(word(u"y1")->cellkeys[1], 0);
    // a cell of a column that does not span holds no nested table
    EXPECT_EQ(s->cells[1].kind, 0);
    EXPECT_EQ(s->cells[1].table.frame.nrows, 0);
}

TEST_F(Tables, RejectedNestedTableKeepsTheOuterCellKeys)
{
    wf_table *t = table();
    grid(t, 3, 3);
    ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    // a nested table over the same words that finds nothing to accept
    wf_table n{};
    wf_table_setup(&n, t, 6, 0, 0);
    wf_table_update_word_cell_index(ctx, &n, 1);
    EXPECT_EQ(word(u"r1c1")->cellkeys[0], 2 * 4096 + 2);
    EXPECT_EQ(word(u"r1c1")->row, 1);
    // the zone's own table resets all of them
    wf_table_update_word_cell_index(ctx, t, 1);
    EXPECT_EQ(word(u"r1c1")->cellkeys[0], 0);
    EXPECT_EQ(word(u"r1c1")->row, -1);
    wf_table_free_frame(ctx->core, &n.frame);
    wf_table_free_data(ctx->core, &n.rows);
}

TEST_F(Tables, QuarterTurnedTableGivesCellsInPageOrientation)
{
    wf_table *t = table();
    grid(t, 3, 3);
    ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1), 1);
    const pdc_rectangle before = wf_table_cell_rect(t, t->frame.sections[0], 1, 2);
    // turn back by a quarter: (x, y) -> (y, 612 - x)
    t->rotation = 1;
    ctx->Minv = {0, -1, 1, 0, 0, 612};
    wf_back_rotate_table_entity(ctx, 1, t);
    const pdc_rectangle after = wf_table_cell_rect(t, t->frame.sections[0], 1, 2);
    EXPECT_DOUBLE_EQ(after.llx, before.lly);
    EXPECT_DOUBLE_EQ(after.urx, before.ury);
    EXPECT_DOUBLE_EQ(after.lly, 612 - before.urx);
    EXPECT_DOUBLE_EQ(after.ury, 612 - before.llx);
    // turned once only
    wf_back_rotate_table_entity(ctx, 1, t);
    const pdc_rectangle again = wf_table_cell_rect(t, t->frame.sections[0], 1, 2);
    EXPECT_DOUBLE_EQ(again.llx, after.llx);
    EXPECT_DOUBLE_EQ(again.lly, after.lly);
}

} // namespace

namespace
{

// The words of each cell node of a table zone's tree, "|" between cells.
std::string cell_words(const wf_rnode *tn)
{
    std::string out;
    for (const wf_rnode *rn : rnode_children(tn)) {
        for (const wf_rnode *cn : rnode_children(rn)) {
            out += "|";
            int k = 0;
            for (const wf_rnode *wn : rnode_words(cn)) {
                const wf_word *w = wn->word;
                const uint16_t *u = wf_us_ptr(w->text);
                out += (k++ ? " " : "") + std::string(u, u + wf_us_len(w->text)); // ASCII words
            }
        }
    }
    return out;
}

TEST_F(Tables, RaisedWordStaysInTheCellOfTheWordItFollows)
{
    for (int raised = 0; raised < 2; ++raised) {
        reset();
        rows.clear();
        cells.clear();
        cellptrs.clear();
        wf_table *t = table();
        grid(t, 2, 3);
        ASSERT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), t, 1),
                  1);
        for (int i = 0; i < ctx->nwords; ++i)
            ctx->words[i]->line = i / 3;
        // a reference mark after "r0c1" on its line, keyed to the cell below by its box
        wf_word *w = nullptr;
        wf_create_word(ctx->page(), ctx->word_list(), &w);
        wf_set_word_text(ctx->page(), ctx->word_list(), w, reinterpret_cast<const uint16_t *>(u"7"),
                         1);
        w->zoneslot = 1;
        w->line = 0;
        w->cellkeys[0] = 2 * 4096 + 2;
        if (raised)
            w->marks |= WF_WM_SUPERSCRIPT;
        wf_add_word_to_list(ctx->page(), ctx->word_list(), w);
        std::rotate(ctx->words + 2, ctx->words + ctx->nwords - 1, ctx->words + ctx->nwords);
        wf_zone z{};
        z.number = 0;
        z.firstchain = z.lastchain = -1;
        z.table = t;
        z.hastable = 1;
        z.box = box(50, 672, 210, 710);
        wf_add_zone(ctx->page(), ctx->zone_state(), &z);
        ASSERT_EQ(
            wf_build_page_result(ctx->page(), ctx->word_list(), ctx->zone_state(), &ctx->result),
            0);
        const wf_rnode *page = ctx->result.page;
        ASSERT_EQ(rnode_children(page).size(), 1u);
        EXPECT_EQ(cell_words(page->first),
                  raised ? "|r0c0|r0c1 7|r0c2|r1c0|r1c1|r1c2" : "|r0c0|r0c1|r0c2|r1c0|7 r1c1|r1c2");
        wf_free_page_result(&ctx->result);
        ctx->finder->zones[0]->table = nullptr; // the fixture frees its own tables
    }
}

} // namespace
