// Strips and zones, the box toolkit of the zone steps, zone combination, zone order and the
// layout grid, on synthetic boxes and glyph streams.
#include "../../../tests/cost.h"
#include "kiv_wf_main.h"
#include "kiv_wf_options.h"
#include "kiv_wf_tables.h"
#include "kiv_wf_util.h"
#include "kiv_wf_zones.h"
#include "wf_stream.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <random>

namespace
{

wf_box rect(double x0, double y0, double x1, double y1)
{
    return wf_box{{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}};
}

class Zones : public WordFinder
{
  protected:
    // A zone of one text block with the given box, size and line count.
    wf_zone *zone(const wf_box &box, double size, int lines = 1, int firstchain = -1,
                  int lastchain = -1)
    {
        wf_zone z{};
        z.number = ctx->finder->nzones;
        z.includebox = 0;
        z.firstchain = firstchain;
        z.lastchain = lastchain;
        z.firstword = z.lastword = -1;
        z.box = box;
        z.matrix = {1, 0, 0, 1, 0, 0};
        z.fontsize = size;
        z.leading = 0;
        z.lines = z.parts = lines;
        z.flags = WF_ZF_FROM_STRIPS | 2;
        return wf_add_zone(ctx->page(), ctx->zone_state(), &z);
    }
    std::vector<int> order() const
    {
        std::vector<int> v;
        for (int i = 0; i < ctx->finder->nzones; ++i)
            v.push_back(ctx->finder->zones[i]->number);
        return v;
    }
    void zones_settings()
    {
        ctx->set.standalonefontsize = 70;
        ctx->set.layoutcolumnhint = 2;
        features();
    }
    // Word formation, zone building and the later zone steps as the driver runs them.
    void analyse(const std::vector<glyph_row> &rows)
    {
        words(rows);
        ASSERT_EQ(wf_run_stages(ctx, WF_STAGE_ZONES, WF_STAGE_WORD_ORDER), 0);
    }
    std::u16string reading() const
    {
        std::u16string t;
        for (int i = 0; i < ctx->nwords; ++i) {
            if (!t.empty())
                t += u' ';
            t += text(ctx->words[i]->text);
        }
        return t;
    }
    int live_zones() const
    {
        int n = 0;
        for (int i = 0; i < ctx->finder->nzones; ++i)
            n += ctx->finder->zones[i]->number >= 0 ? 1 : 0;
        return n;
    }
};

// Lines of words at a left margin, one line per entry, 12 points apart from the top.
std::vector<glyph_row> column(const std::vector<std::u16string> &lines, double x, double top,
                              double size = 10)
{
    std::vector<glyph_row> v;
    double y = top;
    for (const auto &line : lines) {
        double cx = x;
        size_t start = 0;
        while (start <= line.size()) {
            size_t sp = line.find(u' ', start);
            if (sp == std::u16string::npos)
                sp = line.size();
            const std::u16string w = line.substr(start, sp - start);
            v = v + run(w, cx, y, 0.5 * size, size);
            cx += double(w.size()) * 0.5 * size + 0.3 * size;
            start = sp + 1;
        }
        y -= 1.2 * size;
    }
    return v;
}

TEST_F(Zones, IntersectionClassesTable)
{
    ctx->stage = WF_STAGE_ZONES; // edge crossings decide
    struct row {
        const char *name;
        wf_box a, b;
        int cls;
        pdc_rectangle r; // expected rectangle of wf_is_box_intersect
    };
    const double s = std::sqrt(0.5);
    // a square turned by 45 degrees around the origin, and one moved right by 3
    const wf_box d1{{{0, 0}, {-10 * s, 10 * s}, {0, 20 * s}, {10 * s, 10 * s}}};
    const wf_box d2{{{3, 0}, {3 - 10 * s, 10 * s}, {3, 20 * s}, {3 + 10 * s, 10 * s}}};
    const row rows[] = {
        {"apart", rect(0, 0, 10, 10), rect(20, 0, 30, 10), 1, {0, 0, 10, 10}},
        {"inside", rect(0, 0, 10, 10), rect(2, 2, 4, 4), 4, {2, 2, 4, 4}},
        // B overlaps A's top: B's lower edge crosses A's sides (upper hits)
        {"B over top", rect(0, 0, 10, 10), rect(-5, 6, 15, 20), 8, {0, 6, 10, 10}},
        // B overlaps A's bottom: A's sides cross B's top edge (lower hits)
        {"B under bottom", rect(0, 0, 10, 10), rect(-5, -8, 15, 4), 2, {0, 0, 10, 4}},
        // a corner of B over A's upper right corner: only upper hits
        {"corner", rect(0, 0, 10, 10), rect(5, 5, 15, 15), 8, {5, 5, 10, 10}},
        // a bar through A: its edges cross A's left and right sides (lower and upper hits)
        {"bar", rect(0, 0, 10, 10), rect(-5, 3, 15, 7), 16, {0, 3, 10, 7}},
        // the same pairs far in the negative quadrant: a crossing point with both coordinates
        // negative is a real corner, not an unset one
        {"negative top",
         rect(-110, -110, -100, -100),
         rect(-115, -104, -95, -90),
         8,
         {-110, -104, -100, -100}},
        {"negative bottom",
         rect(-110, -110, -100, -100),
         rect(-115, -118, -95, -106),
         2,
         {-110, -110, -100, -106}},
        {"negative corner",
         rect(-110, -110, -100, -100),
         rect(-105, -105, -95, -95),
         8,
         {-105, -105, -100, -100}},
        {"negative bar",
         rect(-110, -110, -100, -100),
         rect(-115, -107, -95, -103),
         16,
         {-110, -107, -100, -103}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        pdc_rectangle r;
        ASSERT_EQ(wf_is_box_intersect(ctx, &c.a, &c.b, &r), c.cls);
        EXPECT_NEAR(r.llx, c.r.llx, 1e-9);
        EXPECT_NEAR(r.lly, c.r.lly, 1e-9);
        EXPECT_NEAR(r.urx, c.r.urx, 1e-9);
        EXPECT_NEAR(r.ury, c.r.ury, 1e-9);
    }
    // two 45-degree squares side by side: the right one's lower left edge crosses the left
    // one's sides from above
    wf_box out;
    const int cls = wf_is_box_intersect2(ctx, &d1, &d2, &out);
    EXPECT_EQ(cls, 8);
    for (const pdc_point &p : out.c) {
        // every corner of the intersection lies inside both turned squares
        auto inside = [](const wf_box &b, pdc_point q) {
            for (int k = 0; k < 4; ++k) {
                const pdc_point a = b.c[k], e = b.c[(k + 1) % 4];
                if ((e.x - a.x) * (q.y - a.y) - (e.y - a.y) * (q.x - a.x) > 1e-6)
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(inside(d1, p) && inside(d2, p)) << p.x << " " << p.y;
    }
}

int rps(const void *a, const void *b, void *)
{
    // rock-paper-scissors: no total order
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    const int d = ((x - y) % 3 + 3) % 3;
    return d == 0 ? 0 : d == 1 ? 1 : -1;
}

TEST(WfUtil, StableSortGivesTheLibrarysStableOrderAtEverySize)
{
    // sizes on both sides of the insertion limit, keys from all equal to all distinct
    struct item {
        int key, at;
    };
    const int sizes[] = {0, 1, 2, 3, 17, 31, 32, 33, 34, 200};
    const int ranges[] = {1, 2, 5, 1000};
    std::mt19937 rng(7);
    for (int n : sizes)
        for (int range : ranges) {
            std::vector<item> v(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                v[size_t(i)] = {int(rng() % unsigned(range)), i};
            auto by_key = [](const item &a, const item &b) { return a.key < b.key; };
            std::vector<item> want = v, got = v;
            std::stable_sort(want.begin(), want.end(), by_key);
            wf_stable_sort(got.begin(), got.end(), by_key);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(got[size_t(i)].key, want[size_t(i)].key) << n << " " << range;
                EXPECT_EQ(got[size_t(i)].at, want[size_t(i)].at) << n << " " << range;
            }
        }
}

TEST(WfUtil, BucketListsKeepEachBucketInEntryOrder)
{
    struct entry {
        size_t cell;
        int id;
    };
    struct test_case {
        const char *name;
        size_t cells;
        std::vector<entry> entries;
        std::vector<std::vector<int>> want; // ids of each bucket
    };
    const test_case cases[] = {
        {"empty buckets", 3, {}, {{}, {}, {}}},
        {"one bucket", 1, {{0, 5}, {0, 2}, {0, 9}}, {{5, 2, 9}}},
        {"interleaved",
         3,
         {{2, 1}, {0, 2}, {2, 3}, {1, 4}, {0, 5}, {2, 6}},
         {{2, 5}, {4}, {1, 3, 6}}},
        {"one id in many", 4, {{0, 7}, {1, 7}, {3, 7}, {1, 8}}, {{7}, {7, 8}, {}, {7}}},
    };
    wf_bucket_lists b;
    EXPECT_TRUE(b.empty());
    for (const test_case &c : cases) {
        // every case on the same lists: a reset forgets the entries of the one before
        b.reset(c.cells);
        EXPECT_FALSE(b.empty()) << c.name;
        for (const entry &e : c.entries)
            b.append(e.cell, e.id);
        for (size_t k = 0; k < c.cells; ++k) {
            std::vector<int> got;
            b.each(k, [&got](int id) { got.push_back(id); });
            EXPECT_EQ(got, c.want[k]) << c.name << ", bucket " << k;
        }
    }
    b.reset(0);
    EXPECT_TRUE(b.empty());
    // what an int can number: INT_MAX entries in all would pass it
    EXPECT_FALSE(b.full(size_t(INT_MAX) - 1));
    EXPECT_TRUE(b.full(size_t(INT_MAX)));
    b.reset(1);
    b.append(0, 1);
    EXPECT_TRUE(b.full(size_t(INT_MAX) - 1));
}

TEST_F(Zones, RowCellsOfThePageArenaAreZeroedAndApartAcrossBlocks)
{
    // more cells than several blocks hold; each written with its number after all are taken
    std::vector<wf_row_cell *> cells;
    for (int i = 0; i < 5000; ++i) {
        wf_row_cell *c = wf_take_row_cell(ctx->page());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->kind, 0);
        EXPECT_EQ(c->framerow, 0);
        EXPECT_EQ(c->box.c[2].x, 0.0);
        EXPECT_EQ(c->snipflags, 0u);
        cells.push_back(c);
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i]->index = int(i);
        cells[i]->box.c[3].y = double(i);
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i]->index, int(i));
        EXPECT_EQ(cells[i]->box.c[3].y, double(i));
    }
    std::vector<wf_row_cell *> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(Zones, CocktailSortFollowsItsPassesWithANonTransitiveComparator)
{
    struct row {
        std::vector<int> in, out;
    };
    // worked by hand through the forward and backward passes
    const row rows[] = {
        {{2, 1, 0}, {1, 2, 0}},
        {{0, 2, 1, 0}, {2, 0, 0, 1}},
        {{0, 1, 2}, {0, 1, 2}},
    };
    for (const row &c : rows) {
        std::vector<int> vals = c.in;
        std::vector<int *> ptrs;
        for (int &v : vals)
            ptrs.push_back(&v);
        wf_cocktail_sort(reinterpret_cast<void **>(ptrs.data()), int(ptrs.size()), rps, nullptr);
        std::vector<int> got;
        for (int *p : ptrs) {
            // whole pointers move: each still points into the value array
            ASSERT_GE(p, vals.data());
            ASSERT_LT(p, vals.data() + vals.size());
            got.push_back(*p);
        }
        EXPECT_EQ(got, c.out);
    }
}

// The font sort of the zone properties gives exactly the order of the cocktail passes with
// words_font_compare: on sizes that compare as a strict weak order (clusters under a point wide)
// and on sizes that do not (chains of near sizes, missing words, sizes that are no numbers).
TEST_F(Zones, FontSortMatchesTheCocktailPassesOfTheFontComparison)
{
    struct family {
        const char *name;
        std::vector<double> sizes;
        int zones;
        bool nulls;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const family families[] = {
        {"clusters", {9.96, 10.0, 10.5, 6.97, 7.2, 14.35, 14.0}, 3, false},
        {"chains", {10.0, 10.6, 11.2, 11.8, 9.5, 12.4}, 2, false},
        {"whole points", {8, 9, 10, 11, 12, 9, 10}, 2, false},
        {"nulls", {10.0, 12.0, 8.0}, 2, true},
        {"not numbers", {10.0, std::nan(""), inf, -inf, 12.0}, 2, false},
    };
    std::mt19937 rng(21);
    int compared = 0, differing_input = 0;
    for (const family &f : families) {
        for (int trial = 0; trial < 300; ++trial) {
            const int n = 1 + int(rng() % 40);
            std::vector<wf_word> store(static_cast<size_t>(n), wf_word{});
            std::vector<wf_word *> words(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                wf_word &w = store[size_t(i)];
                w.zoneslot = 1 + int(rng() % unsigned(f.zones));
                w.fontsize = f.sizes[rng() % f.sizes.size()];
                words[size_t(i)] = f.nulls && rng() % 5 == 0 ? nullptr : &w;
            }
            std::vector<wf_word *> want = words, got = words;
            wf_cocktail_sort(reinterpret_cast<void **>(want.data()), n, words_font_compare,
                             nullptr);
            wf_sort_words_by_font(got.data(), n);
            ASSERT_EQ(got, want) << f.name << " trial " << trial;
            ++compared;
            if (want != words)
                ++differing_input;
        }
    }
    EXPECT_EQ(compared, 1500);
    // most inputs must need sorting, or the comparison shows nothing
    EXPECT_GT(differing_input, 1000);
}

TEST_F(Zones, ColumnsReadLeftFirstEvenWhenTheRightStartsHigher)
{
    zones_settings();
    // right column first in the array, its top 30 points above the left one's
    zone(rect(300, 690, 500, 730), 10, 3);
    zone(rect(50, 650, 250, 700), 10, 4);
    ctx->stage = WF_STAGE_ZONE_ORDER;
    wf_sort_zones(ctx->page(), ctx->word_list(), ctx->zone_state(), 0);
    EXPECT_EQ(order(), (std::vector<int>{1, 0}));
    // by rows the higher one comes first when the tops differ by more than half the height
    wf_sort_zones(ctx->page(), ctx->word_list(), ctx->zone_state(), 1);
    EXPECT_EQ(order(), (std::vector<int>{0, 1}));
}

TEST_F(Zones, RightToLeftPageReadsTheRightColumnFirst)
{
    zones_settings();
    ctx->set.bidilevel = WF_BIDILEVEL_RTL;
    zone(rect(50, 400, 250, 700), 10, 20);
    zone(rect(300, 400, 500, 700), 10, 20);
    wf_sort_zones(ctx->page(), ctx->word_list(), ctx->zone_state(), 0);
    EXPECT_EQ(order(), (std::vector<int>{1, 0}));
    // both zones reading right to left on a mostly right-to-left page: the same
    ctx->set.bidilevel = 0;
    ctx->finder->zones[0]->rtl = ctx->finder->zones[1]->rtl = 1;
    ctx->nwords = 0;
    std::swap(ctx->finder->zones[0], ctx->finder->zones[1]);
    wf_sort_zones(ctx->page(), ctx->word_list(), ctx->zone_state(), 0);
    EXPECT_EQ(order(), (std::vector<int>{1, 0}));
}

TEST_F(Zones, SizeDifferencesCombineOnlyWithContainment)
{
    zones_settings();
    struct row {
        const char *name;
        wf_box b;
        double size;
        int live;
    };
    const row rows[] = {
        {"same size overlapping", rect(60, 680, 200, 692), 10, 1},
        {"larger, overlapping", rect(60, 680, 200, 692), 14, 2},
        {"larger, inside", rect(60, 650, 100, 660), 14, 1},
        {"slightly larger, overlapping", rect(60, 680, 200, 692), 11.5, 1},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        reset();
        zones_settings();
        zone(rect(50, 600, 250, 690), 10, 8);
        zone(c.b, c.size, 1);
        ctx->stage = WF_STAGE_COMBINE1;
        wf_combine_zones_phase_1(ctx->page(), ctx->word_list(), ctx->zone_state());
        EXPECT_EQ(live_zones(), c.live);
        if (c.live == 1) {
            EXPECT_EQ(ctx->finder->zones[0]->flags, 16u);
        }
    }
}

TEST_F(Zones, HyphenChainBringsTheContinuingZoneAfterItsStart)
{
    zones_settings();
    ctx->set.zonechaining = 1;
    ctx->set.layoutcolumnhint = 1;
    // rows order: an unrelated zone, the continuation (chain 2), then the start (chain 1)
    zone(rect(50, 700, 250, 750), 10, 3);
    zone(rect(50, 550, 250, 650), 10, 5, 2, -1);
    zone(rect(50, 300, 250, 400), 10, 5, -1, 1);
    wf_sort_zones(ctx->page(), ctx->word_list(), ctx->zone_state(), 1);
    EXPECT_EQ(order(), (std::vector<int>{0, 2, 1}));
    // and chains merge when a zone absorbs its continuation
    wf_zone k{}, x{};
    k.firstchain = -1, k.lastchain = 1, k.firstword = 0, k.lastword = 4;
    x.firstchain = 2, x.lastchain = 3, x.firstword = 5, x.lastword = 9;
    wf_combine_zones_chain(&k, &x);
    EXPECT_EQ(k.lastchain, 3);
    EXPECT_EQ(k.lastword, 9);
}

TEST_F(Zones, ZeroSizeZonesGiveFiniteLayoutCells)
{
    zones_settings();
    ctx->set.layoutrowhint_mode = WF_ROWHINT_FULL;
    ctx->set.layoutrowhint_separation = 3; // preservecolumns: divides by the step
    zone(rect(50, 600, 250, 700), 0, 5);
    zone(rect(50, 450, 250, 550), 0, 5);
    zone(rect(50, 450, 250, 450), 10, 1); // touching, no gap
    ctx->nwords = 100;
    wf_initalize_lb_layout(ctx->page(), ctx->word_list(), ctx->zone_state());
    ASSERT_EQ(ctx->finder->layoutrows.count, 3);
    for (int i = 0; i < 3; ++i) {
        const wf_row_cell *c = ctx->finder->layoutrows.rows[i]->cells[0];
        EXPECT_TRUE(std::isfinite(c->expansion));
        for (const pdc_point &p : c->box.c)
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

TEST_F(Zones, StripsOfAGlyphStreamBecomeColumnZones)
{
    zones_settings();
    const auto left = column({u"alpha beta gamma", u"delta epsilon", u"zeta eta theta"}, 50, 700);
    const auto right = column({u"one two three", u"four five six", u"seven eight"}, 320, 730);
    // drawn line by line across both columns
    std::vector<glyph_row> rows;
    for (int l = 0; l < 3; ++l) {
        // each column line is a separate run of glyphs; interleave left and right lines
        auto take = [l](const std::vector<glyph_row> &c) {
            std::vector<glyph_row> out;
            const double y = c[0].y - 12 * l;
            for (const glyph_row &g : c)
                if (g.y == y)
                    out.push_back(g);
            return out;
        };
        rows = rows + take(right) + take(left);
    }
    const std::u16string want = u"alpha beta gamma delta epsilon zeta eta theta one two three "
                                u"four five six seven eight";
    // drawn across the columns: every strip opens a zone, and combination joins each column's
    // three strips into one zone
    analyse(rows);
    EXPECT_EQ(live_zones(), 2);
    EXPECT_EQ(reading(), want);
    for (int i = 0; i < ctx->finder->nzones; ++i) {
        if (ctx->finder->zones[i]->number >= 0) {
            EXPECT_EQ(ctx->finder->zones[i]->parts, 3);
        }
    }
    // drawn right column first, column by column: each column's strips build one zone
    reset();
    zones_settings();
    analyse(right + left);
    EXPECT_EQ(live_zones(), 2);
    EXPECT_EQ(reading(), want);
    for (int i = 0; i < ctx->finder->nzones; ++i) {
        if (ctx->finder->zones[i]->number >= 0) {
            EXPECT_EQ(ctx->finder->zones[i]->lines, 3);
        }
    }
}

TEST_F(Zones, LayoutRowsCloserThanTheFontSizeContinue)
{
    struct {
        double gap;
        bool joined;
    } const rows[] = {{8, true}, {30, false}};
    for (const auto &r : rows) {
        reset();
        zones_settings();
        // two rows of two columns; the rows' layout cells lie apart, by less than the font
        // size in the first case
        for (int row = 0; row < 2; ++row)
            for (int c = 0; c < 2; ++c) {
                const double top = 712 - row * (12 + r.gap);
                zone(rect(50 + 250 * c, top - 12, 250 + 250 * c, top), 10, 1);
            }
        ctx->nwords = 40;
        wf_initalize_lb_layout(ctx->page(), ctx->word_list(), ctx->zone_state());
        wf_table &L = *ctx->finder->layout;
        wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), &L, 0);
        ASSERT_EQ(L.frame.nrows, 2) << r.gap;
        ASSERT_EQ(L.frame.nsections, 1) << r.gap;
        EXPECT_EQ(L.frame.frows[0].lly == L.frame.frows[0].ury, r.joined) << r.gap;
        const wf_zone *const *z = ctx->finder->zones;
        EXPECT_EQ(z[0]->layoutcells[0] >> 12 == z[2]->layoutcells[0] >> 12, r.joined) << r.gap;
        EXPECT_EQ(z[0]->layoutcells[0] >> 12, z[1]->layoutcells[0] >> 12) << r.gap;
        EXPECT_EQ(z[0]->layoutcells[0] & 4095, z[2]->layoutcells[0] & 4095) << r.gap;
        EXPECT_NE(z[0]->layoutcells[0] & 4095, z[1]->layoutcells[0] & 4095) << r.gap;
    }
}

TEST_F(Zones, LayoutSectionOfFourColumnsBecomesASupertable)
{
    for (int astable = 0; astable < 2; ++astable) {
        reset();
        zones_settings();
        ctx->set.layoutastable = astable;
        ctx->set.supertablecolumns = 4;
        features();
        // two rows of four one-line zones, far apart on both axes
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                zone(rect(50 + 130 * c, 700 - 60 * r, 140 + 130 * c, 712 - 60 * r), 10, 1);
        ctx->nwords = 80;
        wf_initalize_lb_layout(ctx->page(), ctx->word_list(), ctx->zone_state());
        ASSERT_NE(ctx->finder->layout, nullptr);
        wf_table &L = *ctx->finder->layout;
        EXPECT_EQ(wf_table_construct_frame(ctx->page(), ctx->word_list(), ctx->zone_state(), &L, 0),
                  1)
            << astable;
        ASSERT_EQ(L.frame.nsections, 1);
        const wf_table_section *s = L.frame.sections[0];
        ASSERT_EQ(s->ncolumns, 4);
        ASSERT_EQ(L.frame.nrows, 2);
        for (int i = 0; i < 8; ++i) {
            const wf_zone *z = ctx->finder->zones[i];
            EXPECT_EQ(z->layoutcells[0], uint32_t((i / 4 + 1) * 4096 + i % 4 + 1)) << i;
            if (astable) {
                // placed in the section's grid: section 0 of the grid, owner the layout section
                EXPECT_EQ(z->layoutcells[3], (1u << 20) + uint32_t((i / 4 + 1) * 4096 + i % 4 + 1))
                    << i;
                EXPECT_EQ(z->layoutowner, 0) << i;
            } else {
                EXPECT_EQ(z->layoutcells[3], 0u) << i;
                EXPECT_EQ(z->layoutowner, -1) << i;
            }
        }
        EXPECT_EQ(s->cells[s->ncells].kind, astable ? 2 : 0);
        ctx->nwords = 0; // zones without words
        ASSERT_EQ(
            wf_build_page_result(ctx->page(), ctx->word_list(), ctx->zone_state(), &ctx->result),
            0);
        const wf_rnode *page = ctx->result.page;
        ASSERT_NE(page, nullptr);
        if (!astable) {
            EXPECT_EQ(rnode_children(page).size(), 8u);
        } else {
            // one supertable node, two rows of four cells, one zone in each
            ASSERT_EQ(rnode_children(page).size(), 1u);
            const wf_rnode *st = page->first;
            EXPECT_EQ(st->kind, WF_NODE_SUPERTABLE);
            ASSERT_EQ(rnode_children(st).size(), 2u);
            for (int r = 0; r < 2; ++r) {
                const wf_rnode *row = rnode_children(st)[r];
                EXPECT_EQ(row->kind, WF_NODE_ROW);
                ASSERT_EQ(rnode_children(row).size(), 4u);
                for (int c = 0; c < 4; ++c) {
                    const wf_rnode *cell = rnode_children(row)[c];
                    EXPECT_EQ(cell->kind, WF_NODE_CELL);
                    ASSERT_EQ(rnode_children(cell).size(), 1u);
                    EXPECT_EQ(cell->first->zone, ctx->finder->zones[r * 4 + c]);
                }
            }
        }
        wf_free_page_result(&ctx->result);
    }
}

TEST_F(Zones, TablePageOfThousandsOfWordsWithEveryTableStepStaysFast)
{
    zones_settings();
    ctx->set.layoutdetect = 3;
    ctx->set.layoutastable = 1;
    ctx->set.supertablecolumns = 4;
    ctx->set.multilinecells = 1;
    ctx->set.mergetables = 3;
    ctx->set.tabledetect = 2;
    features();
    std::vector<glyph_row> rows;
    // a table of 60 rows and 30 columns of numbers: 1800 words in one zone
    for (int l = 0; l < 60; ++l)
        for (int c = 0; c < 30; ++c)
            for (const glyph_row &g : run(u"12", 30 + c * 18, 760 - l * 7, 2, 5))
                rows.push_back(g);
    // below it four columns of 40 short zones each, far apart: a layout grid of many cells
    for (int col = 0; col < 4; ++col)
        for (int l = 0; l < 40; ++l)
            for (const glyph_row &g : run(u"ab cd", 40 + col * 140, 320 - l * 7, 2, 5))
                rows.push_back(g);
    const double units = kivtest::cost_units_of([&] { analyse(rows); });
    EXPECT_GE(ctx->nwords, 2000);
    int tables = 0, framerows = 0;
    for (int i = 0; i < ctx->finder->nzones; ++i) {
        const wf_zone *z = ctx->finder->zones[i];
        if (z->number >= 0 && z->hastable) {
            ++tables;
            framerows = std::max(framerows, z->table->frame.nrows);
        }
    }
    EXPECT_GE(tables, 1);
    EXPECT_GE(framerows, 60);
    ASSERT_NE(ctx->finder->layout, nullptr);
    EXPECT_GT(ctx->finder->layout->frame.nrows, 0);
    EXPECT_LT(units, 60);
    RecordProperty("cost_units", std::to_string(units));
}

TEST_F(Zones, PageOfThousandsOfWordsStaysFast)
{
    zones_settings();
    std::vector<glyph_row> rows;
    // 60 lines of 3 columns with 12 words each: 2160 words, plus scattered numbers
    for (int col = 0; col < 3; ++col)
        for (int l = 0; l < 60; ++l)
            for (int w = 0; w < 12; ++w)
                for (const glyph_row &g : run(u"abcd", 40 + col * 190 + w * 15, 760 - l * 12, 3, 5))
                    rows.push_back(g);
    for (int k = 0; k < 600; ++k)
        for (const glyph_row &g : run(u"7", 20 + (k * 37) % 570, 20 + (k * 53) % 750, 3, 5))
            rows.push_back(g);
    const double units = kivtest::cost_units_of([&] { analyse(rows); });
    EXPECT_GE(ctx->nwords, 2000);
    EXPECT_LT(units, 120);
    RecordProperty("cost_units", std::to_string(units));
}

// The nearest zones of all zones at once answer as the one-zone search does for each: columns
// side by side, zones too narrow to have a rectangle, equal boxes (ties go to the lower number),
// many zones alike at a few spots, absorbed zones, and a zone at an infinite place (the batch
// then searches zone by zone).
TEST_F(Zones, NearestZonesOfAllZonesMatchTheOneByOneSearch)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(0, 1);
    int compared = 0, found = 0;
    for (int round = 0; round < 8; ++round) {
        TearDown();
        SetUp();
        const int n = 150 + round * 40;
        for (int i = 0; i < n; ++i) {
            double x = std::floor(u(rng) * 30) * 20 + (round % 2 ? u(rng) * 3 : 0);
            double y = std::floor(u(rng) * 40) * 12;
            double w = u(rng) < 0.1 ? 0.3 : 5 + u(rng) * (round >= 3 ? 60 : 15);
            double h = u(rng) < 0.3 ? 10 : 2 + u(rng) * 20;
            if (round >= 6) { // a few spots, many zones alike at each
                x = std::floor(u(rng) * 3) * 8;
                y = std::floor(u(rng) * 3) * 9;
                w = 10;
                h = 6; // lower than the size: zones alike are each other's nearest
            }
            wf_zone *z =
                zone(rect(x, y, x + w, y + h), round >= 6 ? 8 : 6 + std::floor(u(rng) * 3) * 2);
            if (u(rng) < 0.1)
                z->number = -1;
        }
        if (round == 5)
            zone(rect(0, 0, std::numeric_limits<double>::infinity(), 10), 10);
        wf_ls_finder *f = ctx->finder;
        const std::vector<wf_nearest> all = wf_get_nearest_zones(f);
        ASSERT_EQ(all.size(), static_cast<size_t>(f->nzones));
        for (int i = 0; i < f->nzones; ++i) {
            if (f->zones[i]->number < 0)
                continue;
            double o = 0, g = 0, o2 = 0, g2 = 0;
            const int down = wf_get_nearest_down_zone(f, i, &o, &g);
            const int up = wf_get_nearest_up_zone(f, i, &o2, &g2);
            EXPECT_EQ(all[size_t(i)].down, down) << round << " " << i;
            EXPECT_EQ(all[size_t(i)].up, up) << round << " " << i;
            EXPECT_EQ(all[size_t(i)].gdown, g) << round << " " << i;
            EXPECT_EQ(all[size_t(i)].odown, o) << round << " " << i;
            ++compared;
            found += (down >= 0) + (up >= 0);
        }
    }
    EXPECT_GE(compared, 1000);
    EXPECT_GE(found, 500);
}

} // namespace

namespace
{

// The first combination phase's merges as they were before the candidate index: every zone
// held against every other at every step, the words of a retired zone relabelled at once.
void reference_combine_merges(wf_context *ctx)
{
    wf_ls_finder *f = ctx->finder;
    const int n = f->nzones;
    const int W = n > 0 ? ctx->nwords / n : 0;
    for (int ia = 0; ia < n; ++ia) {
        wf_zone *A = f->zones[ia];
        if (A->number < 0)
            continue;
        const pdc_matrix ma{A->matrix.a, A->matrix.b, A->matrix.c, A->matrix.d, 0, 0};
        wf_box E;
        wf_expand_box(&A->box, &E, A->fontsize > ctx->set.small_size_limit ? 2.0 : 0, 0, &ma);
        const wf_box E0 = E;
        int j = 0, dir = 1;
        bool merged = false;
        for (;;) {
            if (j < 0 || j >= n) {
                if (!merged)
                    break;
                merged = false;
                j = 0;
                dir = 1;
                continue;
            }
            wf_zone *B = f->zones[j];
            wf_box U;
            if (j != ia && B->number >= 0 &&
                wf_combine_absorbs(ctx->page(), ctx->zone_state(), ia, j, E, E0, W, &U)) {
                wf_combine_absorb(ctx->page(), ctx->word_list(), A, B, U);
                E = U;
                merged = true;
                dir = -1;
                j -= 1;
                continue;
            }
            j += dir;
        }
    }
}

// What the merges leave: every zone's fields they touch and every word's zone.
std::string merge_state(const wf_context *ctx)
{
    std::string s;
    char buf[400];
    const wf_ls_finder *f = ctx->finder;
    for (int i = 0; i < f->nzones; ++i) {
        const wf_zone *z = f->zones[i];
        snprintf(buf, sizeof buf, "z%d n%d p%d f%u w%d-%d c%d-%d m%d r%d lh%a", i, z->number,
                 z->parts, z->flags, z->firstword, z->lastword, z->firstchain, z->lastchain,
                 z->combinemark, z->rows.count, z->lineheight);
        s += buf;
        for (const pdc_point &p : z->box.c) {
            snprintf(buf, sizeof buf, " %a,%a", p.x, p.y);
            s += buf;
        }
        s += '\n';
    }
    for (int i = 0; i < ctx->nwords; ++i) {
        snprintf(buf, sizeof buf, "%d ", ctx->words[i]->zoneslot);
        s += buf;
    }
    return s;
}

} // namespace

// The merges of the first combination phase, run over the candidates of a grid of buckets with
// the words relabelled once at the end, leave exactly what the scan over all zones with a
// relabelling at every merge leaves: on glyph streams of columns, narrow columns, scattered
// words and turned lines (zones built and laid out as the driver does), and on zones made
// directly with leadings inside and outside the leading range, turned orientations, layout
// columns that merge at a distance, and boxes at no usable place.
TEST_F(Zones, CombinationMergesMatchTheScanOverAllZones)
{
    std::mt19937 rng(47);
    std::uniform_real_distribution<double> u(0, 1);
    int rounds = 0, merges = 0, relabelled = 0;
    for (int round = 0; round < 24; ++round) {
        const bool glyphs = round % 2 == 0;
        std::vector<glyph_row> rows;
        std::vector<wf_zone> made;
        if (glyphs) {
            const int kind = (round / 2) % 4;
            if (kind == 0) { // columns of lines with ragged ends
                for (int c = 0; c < 4; ++c)
                    for (int l = 0; l < 12; ++l) {
                        const double size = u(rng) < 0.2 ? 14 : 9;
                        const int nw = 1 + int(u(rng) * 5);
                        double x = 40 + c * 140 + u(rng) * 4;
                        for (int w = 0; w < nw; ++w) {
                            rows = rows + run(u"word", x, 700 - l * (size * 1.2) - c * 7,
                                              0.5 * size, size);
                            x += 2.3 * size;
                        }
                    }
            } else if (kind == 1) { // narrow columns of one-glyph lines
                const double step = 0.15 + u(rng) * 3;
                for (int c = 0; c < 60; ++c)
                    for (int l = 0; l < 6; ++l)
                        rows = rows + run(u"a", 20 + c * step, 700 - l * 1.5, 1, 1.2);
            } else if (kind == 2) { // scattered words of many sizes
                for (int k = 0; k < 250; ++k) {
                    const double size = 2 + std::floor(u(rng) * 5) * 3;
                    rows = rows + run(u"ab", u(rng) * 500, u(rng) * 700, 0.5 * size, size);
                }
            } else { // turned lines among level ones
                for (int l = 0; l < 30; ++l) {
                    std::vector<glyph_row> r =
                        run(u"turned", 100 + (l % 5) * 60, 100 + l * 15, 5, 10);
                    const double angle = l % 3 == 0 ? 90 : l % 3 == 1 ? 30 : 0;
                    for (glyph_row &g : r)
                        g.angle = angle;
                    rows = rows + r;
                }
            }
        } else {
            const int n = 120 + int(u(rng) * 200);
            for (int i = 0; i < n; ++i) {
                wf_zone z{};
                double x = std::floor(u(rng) * 40) * 12 + u(rng) * 3;
                double y = std::floor(u(rng) * 50) * 11;
                double w = 3 + u(rng) * (u(rng) < 0.1 ? 200 : 20), h = 2 + u(rng) * 14;
                if (round % 4 == 2) { // small zones whose grown boxes pass within a point or so
                    x = (i % 20) * (4.6 + u(rng) * 0.8);
                    y = (i / 20) * (4.6 + u(rng) * 0.8);
                    w = h = 0.6;
                }
                z.box = rect(x, y, x + w, y + h);
                z.fontsize = 6 + std::floor(u(rng) * 4) * 2;
                z.lines = z.parts = u(rng) < 0.5 ? 1 : 1 + int(u(rng) * 4);
                z.leading = u(rng) < 0.5 ? 1 + u(rng) * 2 : u(rng) * 20;
                z.matrix = {1, 0, 0, 1, 0, 0};
                if (u(rng) < 0.1) { // turned by a right angle
                    z.angle = M_PI / 2;
                    z.matrix = {0, 1, -1, 0, 0, 0};
                }
                z.layouttype = u(rng) < 0.2 ? 2 : 0;
                z.layoutowner = int(u(rng) * 2);
                z.layoutcells[3] = uint32_t((1 + int(u(rng) * 2)) << 12);
                if (u(rng) < 0.05)
                    z.layoutcells[0] = 4097;
                if (round == 7 && i == 5)
                    z.box.c[2].x = std::numeric_limits<double>::quiet_NaN();
                if (round == 9 && i == 3)
                    z.box = rect(1e9, 0, 1e9 + 10, 10);
                z.flags = WF_ZF_FROM_STRIPS | 2;
                made.push_back(z);
            }
        }
        const double lr1 = round % 3 == 0 ? 30 : 3;
        auto prepare = [&]() {
            reset();
            zones_settings();
            ctx->set.leadingrange[1] = lr1;
            if (glyphs) {
                words(rows);
                ASSERT_EQ(wf_run_stages(ctx, WF_STAGE_ZONES, WF_STAGE_LAYOUT_GRID), 0);
            } else {
                for (size_t i = 0; i < made.size(); ++i) {
                    wf_zone z = made[i];
                    z.number = int(i);
                    z.includebox = 0;
                    z.firstchain = z.lastchain = -1;
                    z.firstword = z.lastword = -1;
                    ASSERT_NE(wf_add_zone(ctx->page(), ctx->zone_state(), &z), nullptr);
                    ctx->finder->zones[i]->layouttype = z.layouttype;
                    ctx->finder->zones[i]->layoutowner = z.layoutowner;
                    std::copy(std::begin(z.layoutcells), std::end(z.layoutcells),
                              ctx->finder->zones[i]->layoutcells);
                }
            }
            ctx->stage = WF_STAGE_COMBINE1;
        };
        prepare();
        const std::string before = merge_state(ctx);
        std::vector<int> slots;
        for (int i = 0; i < ctx->nwords; ++i)
            slots.push_back(ctx->words[i]->zoneslot);
        reference_combine_merges(ctx);
        const std::string want = merge_state(ctx);
        const int live_after = live_zones();
        for (int i = 0; i < ctx->nwords; ++i)
            relabelled += ctx->words[i]->zoneslot != slots[size_t(i)] ? 1 : 0;
        prepare();
        ASSERT_EQ(merge_state(ctx), before);
        wf_combine_zones_merge(ctx->page(), ctx->word_list(), ctx->zone_state());
        const std::string got = merge_state(ctx);
        ASSERT_EQ(got, want) << "round " << round;
        ++rounds;
        merges += ctx->finder->nzones - live_after;
    }
    EXPECT_EQ(rounds, 24);
    RecordProperty("merges", std::to_string(merges));
    RecordProperty("relabelled", std::to_string(relabelled));
    EXPECT_GE(merges, 500);
    EXPECT_GE(relabelled, 200);
}

// The reading-order word sort of a zone, where the comparison is a strict weak order on the
// zone's words, gives exactly the order of the cocktail passes with words_pair_compare_YX (and
// _rotate for turned zones); where it is not (levels closer than the tolerance in chains, lines
// nearer than the taller words' tolerance, boxes upside down, sub- and superscripts,
// drop-capital sizes, values that are no numbers), it
// declines and the passes run.
TEST_F(Zones, WordBandOrderMatchesTheCocktailPasses)
{
    struct family {
        const char *name;
        int kind;
    };
    const family families[] = {{"lines", 0},       {"columns", 1}, {"chains", 2},
                               {"upside down", 3}, {"marks", 4},   {"drop caps", 5},
                               {"not numbers", 6}, {"cells", 7},   {"close lines", 8}};
    std::mt19937 rng(53);
    std::uniform_real_distribution<double> u(0, 1);
    int fast = 0, declined = 0, compared = 0, moved = 0;
    for (const family &fam : families) {
        for (int trial = 0; trial < 120; ++trial) {
            const bool turned = trial % 3 == 2;
            const int n = 2 + int(u(rng) * 60);
            std::vector<wf_word> store(static_cast<size_t>(n), wf_word{});
            std::vector<wf_word *> words(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                wf_word &w = store[size_t(i)];
                const double size =
                    fam.kind == 5 && u(rng) < 0.1 ? 40 : 8 + std::floor(u(rng) * 3) * 2;
                const double line = std::floor(u(rng) * 6);
                double y = 700 - line * 14 + (u(rng) - 0.5) * 2;
                if (fam.kind == 2)
                    y = 700 - u(rng) * 30; // levels in chains closer than the tolerance
                double x = std::floor(u(rng) * 8) * 30 + (fam.kind == 1 ? 0 : u(rng) * 5);
                double h = size;
                if (fam.kind == 3 && u(rng) < 0.1)
                    h = -h;
                if (fam.kind == 4 || fam.kind == 5) // heights apart from sizes: tops and bottoms
                    h = 4 + u(rng) * 10;            // order differently
                if (fam.kind == 8) {                // lines nearer than the taller words' tolerance
                    y = 700 - line * 7 + (u(rng) - 0.5) * 0.6;
                    h = u(rng) < 0.5 ? 8 : 20;
                }

                if (fam.kind == 6 && u(rng) < 0.05)
                    x = std::nan("");
                w.box = rect(x, y, x + 20, y + h);
                w.fontsize = size;
                w.zoneslot = fam.kind == 7 ? 1 + int(u(rng) * 2) : 1;
                if (fam.kind == 7)
                    for (int &c : w.cellkeys)
                        c = int(u(rng) * 3);
                if (fam.kind == 4 && u(rng) < 0.1)
                    w.marks |= u(rng) < 0.5 ? KIV_GM_SUBSCRIPT : KIV_GM_SUPERSCRIPT;
                w.matrix = {1, 0, 0, 1};
                if (turned)
                    w.matrix = {0, 1, -1, 0};
                words[size_t(i)] = &w;
            }
            // the cocktail passes of the comparison, as the word order ran them
            std::vector<wf_word *> want = words;
            wf_cocktail_sort(reinterpret_cast<void **>(want.data()), n,
                             turned ? words_pair_compare_YX_rotate : words_pair_compare_YX, ctx);
            std::vector<wf_box> boxes(static_cast<size_t>(n));
            std::vector<const wf_box *> bp(static_cast<size_t>(n));
            std::vector<const wf_word *> wp(words.begin(), words.end());
            for (int i = 0; i < n; ++i) {
                const wf_word *w = words[size_t(i)];
                if (turned) {
                    const pdc_matrix t{w->matrix.a, -w->matrix.b, -w->matrix.c,
                                       w->matrix.d, 10000,        10000};
                    wf_transform_box(&t, &w->box, &boxes[size_t(i)]);
                } else {
                    wf_normalize_box(&w->box, &boxes[size_t(i)]);
                }
                bp[size_t(i)] = &boxes[size_t(i)];
            }
            std::vector<int> order;
            if (!wf_word_band_order(ctx, wp.data(), bp.data(), n, turned, order)) {
                ++declined;
                continue;
            }
            std::vector<wf_word *> got;
            for (int k : order)
                got.push_back(words[size_t(k)]);
            ASSERT_EQ(got, want) << fam.name << " trial " << trial;
            ++fast;
            moved += got != words ? 1 : 0;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 9);
    EXPECT_GE(fast, 400);
    EXPECT_GE(moved, 350); // the order must differ from the input, or the check shows nothing
    EXPECT_GE(declined, 150);
}

namespace
{

// The table rows' comparison as the frame construction used it before the band sort.
const wf_row_cell *reference_open_cell(const wf_row *r)
{
    for (int i = r->ncells; i-- > 0;)
        if (r->cells[i] != nullptr && r->cells[i]->framerow < 0)
            return r->cells[i];
    return nullptr;
}

int reference_rows_compare(const void *pa, const void *pb, void *)
{
    const wf_row_cell *a = reference_open_cell(static_cast<const wf_row *>(pa));
    const wf_row_cell *b = reference_open_cell(static_cast<const wf_row *>(pb));
    if (a == nullptr || b == nullptr)
        return 0;
    const double ta = a->box.c[2].y, tb = b->box.c[2].y;
    const double t = std::min(a->box.c[2].y - a->box.c[0].y, b->box.c[2].y - b->box.c[0].y) / 2;
    if (ta - tb > t)
        return -1;
    if (tb - ta > t)
        return 1;
    const double xa = a->box.c[0].x, xb = b->box.c[0].x;
    if (xa > xb)
        return 1;
    if (xa < xb || ta > tb)
        return -1;
    if (ta < tb)
        return 1;
    return 0;
}

} // namespace

// Table rows sort into the order of the cocktail passes with the rows' comparison: rows in
// clear lines (the sort), and rows whose tops chain within the tolerance, lines nearer than
// the taller rows' tolerance, inverted cells (a
// negative height: the comparison then says "before" both ways), rows without an open cell and
// tops that are no numbers (the passes).
TEST_F(Zones, RowSortMatchesTheCocktailPasses)
{
    std::mt19937 rng(59);
    std::uniform_real_distribution<double> u(0, 1);
    int compared = 0, moved = 0;
    for (int kind = 0; kind < 6; ++kind) {
        for (int trial = 0; trial < 150; ++trial) {
            const int n = 2 + int(u(rng) * 80);
            std::vector<wf_row_cell> cells(static_cast<size_t>(2 * n), wf_row_cell{});
            std::vector<wf_row_cell *> cellp(static_cast<size_t>(2 * n));
            std::vector<wf_row> store(static_cast<size_t>(n), wf_row{});
            std::vector<wf_row *> rows(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                for (int k = 0; k < 2; ++k) {
                    wf_row_cell &c = cells[size_t(2 * i + k)];
                    double h = kind == 2 && u(rng) < 0.05 ? -20 - u(rng) * 20
                                                          : 6 + std::floor(u(rng) * 3) * 2;
                    double top = 700 - std::floor(u(rng) * 10) * 15 + (u(rng) - 0.5) * 1.5;
                    if (kind == 1)
                        top = 700 - u(rng) * 40;
                    if (kind == 5) { // lines nearer than the taller cells' tolerance
                        top = 700 - std::floor(u(rng) * 10) * 5 + (u(rng) - 0.5) * 0.4;
                        h = u(rng) < 0.5 ? 6 : 14;
                    }
                    if (kind == 4 && u(rng) < 0.03)
                        top = std::nan("");
                    const double x = std::floor(u(rng) * 6) * 50 + (trial % 2 ? u(rng) : 0);
                    c.box = rect(x, top - h, x + 30, top);
                    c.framerow = kind == 3 && u(rng) < 0.1 ? 2 : -1;
                    cellp[size_t(2 * i + k)] = &c;
                }
                wf_row &r = store[size_t(i)];
                r.ncells = u(rng) < 0.3 ? 2 : 1;
                r.cells = &cellp[size_t(2 * i)];
                rows[size_t(i)] = &r;
            }
            std::vector<wf_row *> want = rows, got = rows;
            wf_cocktail_sort(reinterpret_cast<void **>(want.data()), n, reference_rows_compare,
                             nullptr);
            wf_sort_rows_YX(got.data(), n);
            ASSERT_EQ(got, want) << "kind " << kind << " trial " << trial;
            ++compared;
            moved += want != rows ? 1 : 0;
        }
    }
    EXPECT_EQ(compared, 900);
    EXPECT_GE(moved, 700);
}

namespace
{

// What zone building leaves: zones, strip marks, and the words' zones and marks.
std::string zone_state(const wf_context *ctx)
{
    std::string s;
    char buf[400];
    const wf_ls_finder *f = ctx->finder;
    for (int i = 0; i < f->nzones; ++i) {
        const wf_zone *z = f->zones[i];
        snprintf(buf, sizeof buf, "z%d f%u l%d w%d-%d c%d-%d g%a fs%a r%d", z->number, z->flags,
                 z->lines, z->firstword, z->lastword, z->firstchain, z->lastchain, z->linegap,
                 z->fontsize, z->rows.count);
        s += buf;
        for (const pdc_point &p : z->box.c) {
            snprintf(buf, sizeof buf, " %a,%a", p.x, p.y);
            s += buf;
        }
        s += '\n';
    }
    for (const wf_strip &st : f->strips) {
        snprintf(buf, sizeof buf, "s%u ", st.flags);
        s += buf;
    }
    for (int i = 0; i < ctx->nwords; ++i) {
        snprintf(buf, sizeof buf, "%d:%u ", ctx->words[i]->zoneslot, ctx->words[i]->marks);
        s += buf;
    }
    return s;
}

} // namespace

// Zones built from strips with the strips and zones near a growing zone found from grids give
// exactly what holding every strip against every zone and strip gives: columns, dense stacks of
// lines, lines with raised small words (superscripts marked by the first strip that stops a
// join), small words printed over earlier lines, scattered words and narrow columns, under
// every merge setting.
TEST_F(Zones, ZoneBuildingMatchesTheScanOverAllStrips)
{
    std::mt19937 rng(61);
    std::uniform_real_distribution<double> u(0, 1);
    int rounds = 0, zones = 0, multi = 0, marked = 0;
    for (int round = 0; round < 36; ++round) {
        std::vector<glyph_row> rows;
        const int kind = round % 6;
        if (kind == 0) { // columns with ragged lines
            for (int c = 0; c < 3; ++c)
                for (int l = 0; l < 15; ++l) {
                    const double size = u(rng) < 0.15 ? 16 : 9;
                    double x = 40 + c * 180 + u(rng) * 3;
                    const int nw = 1 + int(u(rng) * 6);
                    for (int w = 0; w < nw; ++w) {
                        rows =
                            rows + run(u"text", x, 700 - l * 11 - c * 5 * u(rng), 0.5 * size, size);
                        x += 2.4 * size;
                    }
                }
        } else if (kind == 1) { // dense stacks of lines
            for (int l = 0; l < 150; ++l)
                rows =
                    rows + run(u"a", 100 + (l % 3) * 0.3, 700 - l * (0.1 + u(rng) * 0.4), 0.3, 0.3);
        } else if (kind == 2) { // lines with raised small words
            for (int l = 0; l < 20; ++l) {
                double x = 60;
                for (int w = 0; w < 5; ++w) {
                    const bool raised = u(rng) < 0.3;
                    const double size = raised ? 6 : 10;
                    rows = rows + run(raised ? u"2" : u"word", x, 700 - l * 13 + (raised ? 4 : 0),
                                      0.5 * size, size);
                    x += raised ? 5 : 25;
                }
            }
        } else if (kind == 3) { // scattered words
            for (int k = 0; k < 200; ++k) {
                const double size = 3 + std::floor(u(rng) * 4) * 3;
                rows = rows + run(u"ab", u(rng) * 500, u(rng) * 700, 0.5 * size, size);
            }
        } else if (kind == 4) { // lines, then small raised words printed over them later
            for (int l = 0; l < 12; ++l)
                rows = rows + run(u"line of text", 60, 700 - l * 12, 5, 10);
            for (int k = 0; k < 40; ++k) {
                const double size = 4 + u(rng) * 4;
                rows =
                    rows + run(u"12", 60 + u(rng) * 50,
                               700 - std::floor(u(rng) * 12) * 12 + u(rng) * 6, 0.5 * size, size);
            }
        } else { // narrow columns of one-glyph lines
            for (int c = 0; c < 50; ++c)
                for (int l = 0; l < 8; ++l)
                    rows = rows + run(u"a", 20 + c * (0.15 + u(rng)), 700 - l * 0.15, 0.1, 0.1);
        }
        const int merge = round % 3;
        auto build = [&](bool indexed) {
            reset();
            zones_settings();
            ctx->set.merge = merge;
            ctx->set.superscript = 2;
            features();
            words(rows);
            ctx->stage = WF_STAGE_ZONES;
            EXPECT_EQ(wf_build_zones_from_strips_by(ctx->page(), ctx->word_list(),
                                                    ctx->zone_state(), indexed),
                      0);
            return zone_state(ctx);
        };
        const std::string want = build(false);
        const std::string got = build(true);
        ASSERT_EQ(got, want) << "round " << round;
        ++rounds;
        zones += live_zones();
        for (int i = 0; i < ctx->finder->nzones; ++i)
            multi += ctx->finder->zones[i]->lines > 1 ? 1 : 0;
        for (int i = 0; i < ctx->nwords; ++i)
            marked += (ctx->words[i]->marks & WF_WM_SUPERSCRIPT) ? 1 : 0;
    }
    EXPECT_EQ(rounds, 36);
    EXPECT_GE(zones, 500);
    EXPECT_GE(multi, 50); // joins happen, and are refused
    EXPECT_GE(marked, 1);
    RecordProperty("superscripts", std::to_string(marked));
}

// A row of two cells set close under a line of 16 pt (bands off, so the row's line is one strip
// of two cells): lying wholly under the line, a table's first row under its heading, it opens a
// zone of its own; reaching up beside the line, as a formula's parts beside a larger sign, it
// joins the line's zone.
TEST_F(Zones, RowOfTwoCellsJoinsALargerLineAboveOnlyWhenNotWhollyUnderIt)
{
    const struct {
        double drop; // the row's baseline under the line's
        int zones;
    } cases[] = {{18, 2}, {16, 1}, {8, 1}};
    for (const auto &c : cases) {
        reset();
        zones_settings();
        ctx->set.layoutdetect = 0;
        const double y = 700 - c.drop;
        analyse(run(u"Stocks", 50, 700, 9, 16) + run(u"Depot", 50, y, 6, 12) +
                run(u"Remarks", 150, y, 6, 12) + run(u"Aachen", 50, y - 14, 6, 12) +
                run(u"steady", 150, y - 14, 6, 12));
        ASSERT_EQ(ctx->finder->strips.size(), 3u) << c.drop;
        EXPECT_EQ(ctx->finder->strips[1].row.ncells, 2) << c.drop;
        EXPECT_EQ(live_zones(), c.zones) << c.drop;
    }
}

// Lines of two cells drawn line by line: a stack of three or more with narrow left cells at the
// same two places is kept whole as rows and read row by row; two rows, or a stack whose left
// cells fill their column (text columns, a short last line among them), are cut per cell.
TEST_F(Zones, StackOfNarrowTwoCellLinesIsKeptWholeAsTableRows)
{
    using pair = std::pair<std::u16string, std::u16string>;
    const struct {
        std::vector<pair> lines;
        double pitch;
        bool kept;
    } cases[] = {
        {{{u"Depot", u"Remarks"},
          {u"Aachen", u"steady"},
          {u"Bremen", u"falling"},
          {u"Dresden", u"rising"}},
         20,
         true},
        {{{u"Depot", u"Remarks"}, {u"Aachen", u"steady"}, {u"Bremen", u"falling"}}, 20, true},
        {{{u"Depot", u"Remarks"}, {u"Aachen", u"steady"}}, 20, false},
        // rows farther apart than three line heights are no stack
        {{{u"Depot", u"Remarks"}, {u"Aachen", u"steady"}, {u"Bremen", u"falling"}}, 40, false},
        {{{u"text of the left", u"text of the right"},
          {u"column goes on", u"column goes on"},
          {u"here.", u"and on and on"},
          {u"Next one", u"to its end."}},
         14,
         false},
    };
    for (const auto &c : cases) {
        reset();
        zones_settings();
        std::vector<glyph_row> rows;
        std::u16string byrows;
        double y = 700;
        for (const pair &p : c.lines) {
            rows = rows + run(p.first, 50, y, 6, 12) + run(p.second, 200, y, 6, 12);
            byrows += (byrows.empty() ? u"" : u" ") + p.first + u" " + p.second;
            y -= c.pitch;
        }
        analyse(rows);
        const std::string what =
            std::to_string(c.lines.size()) + " lines, pitch " + std::to_string(int(c.pitch));
        EXPECT_EQ(ctx->finder->strips.size(), c.lines.size() * (c.kept ? 1 : 2)) << what;
        if (c.kept) {
            EXPECT_EQ(reading(), byrows) << what;
        }
    }
}
