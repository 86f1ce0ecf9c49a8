// Word-finder storage and box geometry: the snippet copy rules, line continuation with cells
// re-based, box normalisation, segment intersection, drop-cap size tests, page rotation, the
// hyphen set.
#include "kiv_separators.h"
#include "wf_stream.h"

#include <cstring>

namespace
{

using Store = WordFinder;

TEST_F(Store, SnippetCopyRules)
{
    struct row {
        glyph_row g;
        double width, boxheight, endx;
    };
    const row rows[] = {
        // width 0 is stored as 0.0001
        {{u"i", 10, 10, 0, 10}, 0.0001, 10, 10},
        // 40 points with dropcapsize 35: box height 0.8 of the size
        {{u"W", 10, 10, 30, 40}, 30, 32, 40},
        // a space 3.5 space widths wide at 0 degrees gets the space width
        {{u" ", 10, 10, 8.75, 10, 0, 0, 0, 2.5}, 2.5, 10, 12.5},
        // the same at 30 degrees keeps its width
        {{u" ", 10, 10, 8.75, 10, 30, 0, 0, 2.5}, 8.75, 10, 10 + 8.75 * std::cos(M_PI / 6)},
    };
    for (const row &r : rows) {
        kiv_glyph g = make_glyph(ctx->core, r.g);
        wf_set_snippet_ICU_properties(&g);
        wf_snippet *s = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->width, r.width, 1e-9) << r.g.x;
        EXPECT_NEAR(s->layout_fontsize, r.boxheight, 1e-9);
        EXPECT_NEAR(s->end.x, r.endx, 1e-9);
        wf_free_snippet(ctx, s);
    }
}

// Records copied and cleared in 16-byte pieces: every byte, of every record size the word
// finder copies this way.
TEST_F(Store, RecordCopiesAndClearsTakeEveryByte)
{
    auto check = [](auto tag, const char *name) {
        using T = decltype(tag);
        alignas(T) unsigned char src[sizeof(T)], dst[sizeof(T) + 16];
        for (size_t i = 0; i < sizeof src; ++i)
            src[i] = static_cast<unsigned char>(i * 7 + 1);
        std::memset(dst, 0xEE, sizeof dst);
        wf_copy_record(reinterpret_cast<T *>(dst), reinterpret_cast<const T *>(src));
        EXPECT_EQ(std::memcmp(dst, src, sizeof src), 0) << name;
        for (size_t i = sizeof(T); i < sizeof dst; ++i)
            EXPECT_EQ(dst[i], 0xEE) << name << " past the record at " << i;
        wf_zero_record(reinterpret_cast<T *>(dst));
        for (size_t i = 0; i < sizeof(T); ++i)
            EXPECT_EQ(dst[i], 0) << name << " at " << i;
        for (size_t i = sizeof(T); i < sizeof dst; ++i)
            EXPECT_EQ(dst[i], 0xEE) << name << " past the record at " << i;
    };
    check(pdc_point{}, "point");
    check(wf_word_snip{}, "word entry");
    check(wf_word{}, "word");
    check(kiv_glyph{}, "glyph");
}

// A word made in the slot of a freed one is as new: every byte of the old word is gone.
TEST_F(Store, ANewWordInAFreedSlotIsClear)
{
    wf_word fresh{};
    fresh.index = fresh.chain = fresh.row = fresh.column = -1;
    for (int round = 0; round < 3; ++round) {
        wf_word *w = nullptr;
        wf_create_word(ctx->page(), ctx->word_list(), &w);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::memcmp(w, &fresh, sizeof fresh), 0) << round;
        // a word in use: every field written
        std::memset(static_cast<void *>(w), 0x5A + round, sizeof *w);
        wf_free_word(ctx->word_list(), w);
        wf_word *again = nullptr;
        wf_create_word(ctx->page(), ctx->word_list(), &again);
        ASSERT_EQ(again, w) << "the freed slot is taken first";
        EXPECT_EQ(std::memcmp(again, &fresh, sizeof fresh), 0) << round;
        EXPECT_EQ(again->index, -1);
        EXPECT_EQ(again->nsnips, 0);
        EXPECT_EQ(again->text.len, 0u);
        EXPECT_EQ(again->marks, 0u);
    }
}

TEST_F(Store, IncludeBoxIndexOnlyWithIncludeBoxOrder)
{
    for (int order : {0, 1}) {
        ctx->set.includeboxorder = order;
        glyph_row r{u"a", 10, 10, 5, 10};
        r.ibox = 3;
        kiv_glyph g = make_glyph(ctx->core, r);
        wf_snippet *s = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
        EXPECT_EQ(s->includebox, order == 0 ? 0 : 3);
        wf_free_snippet(ctx, s);
    }
}

TEST_F(Store, LineContinuationAppendsAndPrepends)
{
    // "abc" stored; the next line starts on its baseline a quarter width after its end.
    feed(run(u"abc", 100, 500, 5, 10));
    finish();
    feed(run(u"de", 116.25, 500, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(line_text(0), u"abcde");

    // A line ending just before the stored line's first glyph is prepended.
    reset();
    feed(run(u"xyz", 100, 500, 5, 10));
    finish();
    feed(run(u"uv", 90, 500, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(line_text(0), u"uvxyz");
}

TEST_F(Store, MergedCellsAreRebasedAndStayInsideTheLine)
{
    // Stored line with two cells; the prepended line has one. After the merge every cell's
    // first position and count lie inside the merged line.
    feed(run(u"ab", 100, 500, 5, 10) + run(u"cd", 140, 500, 5, 10));
    finish();
    ASSERT_EQ(ctx->lines[0].ncells, 2);
    feed(run(u"xy", 90, 500, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    const wf_snip_line &L = ctx->lines[0];
    EXPECT_EQ(line_text(0), u"xyabcd");
    ASSERT_EQ(L.ncells, 3);
    const int firsts[] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(L.cells[i], nullptr);
        EXPECT_EQ(L.cells[i]->first, firsts[i]);
        EXPECT_EQ(L.cells[i]->count, 2);
        EXPECT_LE(L.cells[i]->first + L.cells[i]->count, L.count);
    }

    // Appending: the current line's cells start behind the stored snippets.
    reset();
    feed(run(u"ab", 100, 500, 5, 10));
    finish();
    feed(run(u"cd", 111, 500, 5, 10) + run(u"ef", 150, 500, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    const wf_snip_line &M = ctx->lines[0];
    EXPECT_EQ(line_text(0), u"abcdef");
    ASSERT_EQ(M.ncells, 3);
    EXPECT_EQ(M.cells[1]->first, 2);
    EXPECT_EQ(M.cells[2]->first, 4);
}

// Stored lines keep their glyphs and cells however many lines a page has and however long
// they are (the lines' arrays and cells are carved from the line store's blocks, a long line's
// array from a block of its own), and a line merged into the last one after them all is whole.
TEST_F(Store, ManyLinesOfEveryLengthKeepTheirGlyphsAndCells)
{
    constexpr int lines = 400, longest = 20000;
    std::vector<std::pair<std::u16string, std::u16string>> cells;
    for (int i = 0; i < lines; ++i) {
        const size_t n = size_t(i % 300) / 2 + 1;
        const std::u16string a(n, char16_t(u'a' + i % 26)), b(n + 1, char16_t(u'A' + i % 26));
        const double y = 10000 - 20.0 * i;
        feed(run(a, 100, y, 5, 10) + run(b, 100 + 5.0 * double(n) + 40, y, 5, 10));
        cells.emplace_back(a, b);
    }
    feed(run(std::u16string(longest, u'z'), 100, 100, 5, 10));
    finish();
    feed(run(u"tail", 100 + 5.0 * longest + 1.25, 100, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, lines + 1);
    for (int i = 0; i < lines; ++i) {
        SCOPED_TRACE(i);
        const auto &[a, b] = cells[size_t(i)];
        const wf_snip_line &L = ctx->lines[i];
        EXPECT_EQ(line_text(i), a + b);
        ASSERT_EQ(L.ncells, 2);
        ASSERT_NE(L.cells[0], nullptr);
        ASSERT_NE(L.cells[1], nullptr);
        EXPECT_EQ(L.cells[0]->first, 0);
        EXPECT_EQ(L.cells[0]->count, int(a.size()));
        EXPECT_EQ(L.cells[1]->first, int(a.size()));
        EXPECT_EQ(L.cells[1]->count, int(b.size()));
    }
    EXPECT_EQ(line_text(lines), std::u16string(longest, u'z') + u"tail");
    const wf_snip_line &L = ctx->lines[lines];
    ASSERT_GE(L.ncells, 1);
    for (int c = 0; c < L.ncells; ++c)
        if (L.cells[c] != nullptr) {
            EXPECT_LE(L.cells[c]->first + L.cells[c]->count, L.count);
        }
}

// Lines longer than the line store's next block but short of a block of their own: each gets
// room for all its glyphs, the first line of a page as well as a later one.
TEST_F(Store, LinesLongerThanTheNextBlockKeepAllTheirGlyphs)
{
    const int lengths[] = {1000, 2500, 10, 4000, 3000, 600};
    int i = 0;
    for (int n : lengths) {
        feed(run(std::u16string(size_t(n), char16_t(u'a' + i)), 100, 10000 - 20.0 * i, 5, 10));
        finish();
        ++i;
    }
    ASSERT_EQ(ctx->nlines, i);
    for (int k = 0; k < i; ++k)
        EXPECT_EQ(line_text(k), std::u16string(size_t(lengths[k]), char16_t(u'a' + k))) << k;
}

// A line that every following line continues grows its arrays by doubling: the memory the
// line store takes stays in proportion to the line, not to the square of its merges.
TEST_F(Store, ALineContinuedManyTimesTakesMemoryInProportion)
{
    constexpr int n = 3000;
    for (int i = 0; i < n; ++i) {
        feed(run(std::u16string(1, char16_t(u'a' + i % 26)), 100 + 6.25 * i, 500, 5, 10));
        finish();
    }
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(line_text(0).size(), size_t(n));
    size_t bytes = 0;
    for (const auto &b : ctx->arena.blocks)
        bytes += b.size;
    // the glyph and cell pointers and the cells themselves, a few times over
    EXPECT_LT(bytes, size_t(n) * (2 * sizeof(void *) + sizeof(wf_snip_cell)) * 8);
}

TEST_F(Store, BoxNormalisation)
{
    // corners listed from the top right: two rotations make it normal
    wf_box in{{{10, 20}, {10, 0}, {0, 0}, {0, 20}}};
    wf_box out;
    EXPECT_EQ(wf_normalize_box(&in, &out), 0);
    EXPECT_EQ(out.c[0].x, 0);
    EXPECT_EQ(out.c[0].y, 0);
    EXPECT_EQ(out.c[2].x, 10);
    EXPECT_EQ(out.c[2].y, 20);
    wf_box dot{{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
    EXPECT_EQ(wf_normalize_box(&dot, &out), 1);
    EXPECT_EQ(out.c[1].x, 5);
}

TEST_F(Store, SegmentIntersection)
{
    struct row {
        double s[8];
        int result;
        double x, y;
    };
    const row rows[] = {
        {{0, 0, 10, 0, 0, 5, 10, 5}, 0, 0, 0},          // parallel
        {{0, 0, 10, 0, 5, -5, 5, 5}, 1, 5, 0},          // crossing
        {{0, 0, 10, 0, 10.4, -5, 10.4, 5}, 1, 10.4, 0}, // 0.4 beyond the end still meets
        {{0, 0, 10, 0, 11, -5, 11, 5}, 0, 11, 0},       // 1.0 beyond does not
        {{0, 0, 10, 10, 0, 10, 10, 0}, 1, 5, 5},        // diagonals
    };
    for (const row &r : rows) {
        pdc_point p;
        const double *s = r.s;
        EXPECT_EQ(wf_get_line_intersect(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], &p),
                  r.result);
        EXPECT_NEAR(p.x, r.x, 1e-9);
        EXPECT_NEAR(p.y, r.y, 1e-9);
    }
}

TEST_F(Store, DropCapSizeTests)
{
    EXPECT_EQ(wf_is_dropcap(ctx, 20, 3), 1); // small neighbour: half of 35
    EXPECT_EQ(wf_is_dropcap(ctx, 20, 10), 0);
    EXPECT_EQ(wf_is_dropcap(ctx, 35, 10), 1);
    EXPECT_EQ(wf_is_dropcap_ratio(ctx, 40, 10), 1);
    EXPECT_EQ(wf_is_dropcap_ratio(ctx, 39, 10), 0);
    EXPECT_EQ(wf_is_dropcap_ratio(ctx, 9, 3), 1); // 0.75 of the ratio next to small text
}

// The size ratio against its threshold (the ratio setting, 0.75 of it next to text at or
// below the small-size limit of 4), at and around the threshold, for equal and smaller sizes
// (the common pair), thresholds at or below 1, and sizes no font gives.
TEST_F(Store, DropCapRatioAtItsEdges)
{
    const double inf = HUGE_VAL, nan = std::nan("");
    struct row {
        double ratio, size, other;
        int want;
    };
    const row rows[] = {
        {4, 10, 10, 0},
        {4, 9.5, 10, 0},
        {4, 40, 10, 1},
        {4, 39.999, 10, 0},
        {4, 12, 4, 1},   // small neighbour: 3 is enough
        {4, 11.9, 4, 0}, // just below 3
        {1, 10, 10, 1},  // a threshold of 1: equal sizes meet it
        {1, 9.99, 10, 0},
        {0.5, 5, 10, 1}, // a threshold below 1: a smaller size meets it
        {0.5, 4.99, 10, 0},
        {4.0 / 3, 1, 1, 1}, // 0.75 of it is 1 next to small text: equal
                            // sizes meet it
        {4.0 / 3, 0.99, 1, 0},
        {4, 10, 0, 0},    // no neighbour size
        {4, -40, -10, 1}, // negative sizes: the quotient counts
        {4, -10, -10, 0}, // small (negative) neighbour: 0.75 of the ratio
        {4, 40, -10, 0},  // a negative quotient
        {4, inf, inf, 0}, // no quotient
        {4, inf, 10, 1},
        {4, 10, inf, 0},
        {4, nan, 10, 0},
        {4, 10, nan, 0},
        {0, 0, 10, 1}, // a threshold of 0: any quotient of at least 0
        {0, -1, 10, 0},
    };
    for (const row &r : rows) {
        ctx->set.dropcapratio = r.ratio;
        EXPECT_EQ(wf_is_dropcap_ratio(ctx, r.size, r.other), r.want)
            << r.ratio << " " << r.size << " " << r.other;
    }
}

TEST_F(Store, PageRotationRoundTrip)
{
    ctx->pageangle = 90;
    wf_set_global_rotate_matrix(ctx);
    const pdc_matrix &M = ctx->M;
    EXPECT_EQ(M.a, 0);
    EXPECT_EQ(M.b, 1);
    EXPECT_EQ(M.c, -1);
    EXPECT_EQ(M.d, 0);
    EXPECT_EQ(M.e, 792);
    EXPECT_EQ(M.f, 0);
    glyph_row r{u"a", 100, 300, 5, 10, 90};
    kiv_glyph g = make_glyph(ctx->core, r);
    wf_snippet *s = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
    s->rotated = 1;
    wf_rotate_snippet(ctx, s, 1);
    // turned upright: the baseline now runs along x
    EXPECT_NEAR(std::fmod(s->alpha, 2 * M_PI), M_PI, 1e-9);
    wf_rotate_snippet(ctx, s, 0);
    EXPECT_NEAR(s->tm.e, 100, 1e-9);
    EXPECT_NEAR(s->tm.f, 300, 1e-9);
    EXPECT_NEAR(s->end.x, 100, 1e-9);
    EXPECT_NEAR(s->end.y, 305, 1e-9);
    wf_free_snippet(ctx, s);
}

TEST_F(Store, HyphenSet)
{
    struct row {
        char16_t c;
        int hyphen;
    };
    const row rows[] = {{u'-', 1},   {0x00AD, 1}, {0x2010, 1}, {0xFF0D, 1}, {0xFF65, 1},
                        {0x2012, 0}, {u',', 0},   {u'a', 0},   {0xFFFF, 0}};
    for (const row &r : rows) {
        pdc_us *t = kiv_pdc_us_new(ctx->core, reinterpret_cast<const uint16_t *>(&r.c), 1);
        EXPECT_EQ(wf_is_char_in_hyphen_set(t, 0), r.hyphen) << int(r.c);
        EXPECT_EQ(wf_is_char_in_hyphen_set(t, 1), 0);
        kiv_pdc_us_delete(t);
    }
}

TEST_F(Store, SameTextAndOrientation)
{
    pdc_us *a = kiv_pdc_us_new(ctx->core, reinterpret_cast<const uint16_t *>(u"ab"), 2);
    pdc_us *b = kiv_pdc_us_new(ctx->core, reinterpret_cast<const uint16_t *>(u"ab"), 2);
    pdc_us *c = kiv_pdc_us_new(ctx->core, reinterpret_cast<const uint16_t *>(u"\uFFFD"), 1);
    EXPECT_EQ(wf_same_us_text(a, b), 1);
    EXPECT_EQ(wf_same_us_text(c, c), 0);
    kiv_pdc_us_delete(a);
    kiv_pdc_us_delete(b);
    kiv_pdc_us_delete(c);
    kiv_glyph g1{}, g2{};
    g1.alpha = 0.001;
    g2.alpha = 6.282;
    EXPECT_EQ(wf_is_same_orientation(0.1, &g1, &g2), 0); // either side of 0 differs
    g2.alpha = 0.05;
    EXPECT_EQ(wf_is_same_orientation(0.1, &g1, &g2), 1);
}

TEST_F(Store, GrowthPastInitialCapacity)
{
    // 250 glyphs on one line and 250 words: every array grows past 100 entries.
    std::u16string s;
    for (int i = 0; i < 250; ++i)
        s += u"a ";
    words(run(s, 10, 500, 2, 4));
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(ctx->nwords, 250);
}

} // namespace

namespace
{

TEST_F(Store, BoxAreaContainmentAndPoints)
{
    // A 10 x 4 box turned by 30 degrees has the area 40 in its own orientation.
    const double a = M_PI / 6, c = std::cos(a), s = std::sin(a);
    const pdc_matrix rot{c, s, -s, c, 0, 0};
    wf_box upright{{{0, 0}, {0, 4}, {10, 4}, {10, 0}}};
    wf_box turned;
    wf_transform_box(&rot, &upright, &turned);
    EXPECT_NEAR(wf_box_square(a, &rot, &turned), 40, 1e-9);
    EXPECT_NEAR(wf_box_square(0, &rot, &upright), 40, 1e-9);

    wf_box inner{{{2, 1}, {2, 3}, {5, 3}, {5, 1}}};
    pdc_rectangle rc;
    EXPECT_EQ(wf_box_contains(&upright, &inner, &rc), 2);
    EXPECT_EQ(rc.llx, 2);
    EXPECT_EQ(rc.ury, 3);
    EXPECT_EQ(wf_box_contains(&inner, &upright, &rc), 1); // out: the contained one
    EXPECT_EQ(rc.urx, 5);
    wf_box apart{{{20, 0}, {20, 4}, {30, 4}, {30, 0}}};
    EXPECT_EQ(wf_box_contains(&upright, &apart, nullptr), 0);

    const pdc_rectangle r{10, 10, 0, 0}; // corners in any order
    int in = -1, yin = -1;
    wf_is_point_in_rect(&r, {10, 5}, &in, &yin);
    EXPECT_EQ(in, 1);
    wf_is_point_in_rect(&r, {11, 5}, &in, &yin);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(yin, 1);
}

TEST_F(Store, BoxIntersectionClasses)
{
    ctx->stage = WF_STAGE_WORDS;
    wf_box a{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
    wf_box b{{{5, 5}, {5, 15}, {15, 15}, {15, 5}}};
    wf_box far{{{20, 20}, {20, 30}, {30, 30}, {30, 20}}};
    wf_box in{{{2, 2}, {2, 4}, {4, 4}, {4, 2}}};
    wf_box out;
    EXPECT_EQ(wf_is_box_intersect2(ctx, &a, &far, &out), 1);
    EXPECT_EQ(wf_is_box_intersect2(ctx, &a, &in, &out), 4);
    EXPECT_EQ(out.c[0].x, 2);
    ASSERT_EQ(wf_is_box_intersect2(ctx, &a, &b, &out), 2);
    EXPECT_EQ(out.c[0].x, 5);
    EXPECT_EQ(out.c[2].y, 10);
    // During zone building the edge crossings decide: A's right and top edges cross B.
    ctx->stage = WF_STAGE_ZONES;
    const int cls = wf_is_box_intersect2(ctx, &a, &b, &out);
    EXPECT_NE(cls, 1);
    EXPECT_NE(cls, 4);
}

} // namespace

namespace
{

TEST_F(Store, WordsOfATurnedPageTurnBack)
{
    // Text running up a page with /Rotate 90: turned upright for the analysis, the words are
    // turned back into page orientation afterwards.
    ctx->pageangle = 90;
    wf_set_global_rotate_matrix(ctx);
    for (const glyph_row &r : run(u"ab", 0, 0, 5, 10)) {
        glyph_row u = r;
        u.angle = 90;
        u.x = 300;
        u.y = 100 + r.x;
        kiv_glyph g = make_glyph(ctx->core, u);
        wf_set_snippet_ICU_properties(&g);
        wf_snippet *s = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
        s->rotated = 1;
        wf_rotate_snippet(ctx, s, 1);
        wf_accumulate_text_segment(ctx->page(), ctx->line_store(), s);
    }
    words({});
    ASSERT_EQ(word_texts(), std::vector<std::u16string>{u"ab"});
    wf_word *w = ctx->words[0];
    EXPECT_EQ(w->rotated, 1u);
    wf_back_rotate_word(ctx, 1, w);
    EXPECT_NEAR(w->box.c[0].x, 300, 1e-9);
    EXPECT_NEAR(w->box.c[0].y, 100, 1e-9);
    EXPECT_NEAR(w->box.c[3].x, 300, 1e-9);
    EXPECT_NEAR(w->box.c[3].y, 110, 1e-9);
    EXPECT_NEAR(w->snips[1].start.y, 105, 1e-9);
    EXPECT_NEAR(w->snips[1].snip->tm.f, 105, 1e-9);
    EXPECT_NEAR(std::fmod(w->alpha + 2 * M_PI, 2 * M_PI), M_PI / 2, 1e-9);
    // a mask without the word's bit leaves it alone
    const wf_box before = w->box;
    wf_back_rotate_word(ctx, 2, w);
    EXPECT_EQ(w->box.c[2].x, before.c[2].x);
}

// Snippet texts of every length a glyph gives: the copy holds the glyph's units in itself, its
// own (changing one copy leaves the glyph and the other copies alone); a text past a glyph's
// bound is cut at the bound, never written past it.
TEST_F(Store, SnippetTextsOfEveryLength)
{
    for (size_t n :
         {size_t(0), size_t(1), size_t(2), size_t(7), size_t(8), size_t(9), size_t(40)}) {
        std::u16string t;
        for (size_t i = 0; i < n; ++i)
            t += char16_t(u'a' + i % 26);
        const std::u16string kept = t.substr(0, size_t(KIV_GLYPH_TEXT_MAX));
        kiv_glyph g = make_glyph(ctx->core, {t, 10, 10, 5, 10});
        EXPECT_EQ(text(g.text), kept) << n;
        wf_snippet *s = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
        wf_snippet *s2 = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s2, nullptr);
        EXPECT_EQ(text(s->text), kept) << n;
        const uint16_t bang = u'!';
        wf_set_snip_text(ctx->page(), s, &bang, 1);
        EXPECT_EQ(text(s->text), u"!") << n;
        EXPECT_EQ(text(s2->text), kept) << n;
        EXPECT_EQ(text(g.text), kept) << n;
        // a separator's copy carries its own text and the glyph's record otherwise
        wf_snippet *sep = wf_copy_snip_as(ctx->page(), ctx->line_store(), &g, &bang, 1);
        ASSERT_NE(sep, nullptr);
        EXPECT_EQ(text(sep->text), u"!") << n;
        EXPECT_EQ(sep->tm.e, s2->tm.e);
        EXPECT_EQ(sep->fontsize, s2->fontsize);
        wf_free_snippet(ctx, sep);
        wf_free_snippet(ctx, s2);
        wf_free_snippet(ctx, s);
    }
}

// Every field of two glyph records.
void expect_same_glyph(const kiv_glyph &a, const kiv_glyph &b)
{
    const pdc_point pa[] = {a.end, a.next, a.size, a.layout_size};
    const pdc_point pb[] = {b.end, b.next, b.size, b.layout_size};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pa[i].x, pb[i].x) << i;
        EXPECT_EQ(pa[i].y, pb[i].y) << i;
    }
    const double da[] = {
        a.width,           a.alpha,  a.beta,   a.leading, a.charspacing, a.spacewidth, a.fontsize,
        a.layout_fontsize, a.tm.a,   a.tm.b,   a.tm.c,    a.tm.d,        a.tm.e,       a.tm.f,
        a.rotm.a,          a.rotm.b, a.rotm.c, a.rotm.d,  a.rotm.e,      a.rotm.f};
    const double db[] = {
        b.width,           b.alpha,  b.beta,   b.leading, b.charspacing, b.spacewidth, b.fontsize,
        b.layout_fontsize, b.tm.a,   b.tm.b,   b.tm.c,    b.tm.d,        b.tm.e,       b.tm.f,
        b.rotm.a,          b.rotm.b, b.rotm.c, b.rotm.d,  b.rotm.e,      b.rotm.f};
    for (size_t i = 0; i < std::size(da); ++i)
        EXPECT_EQ(da[i], db[i]) << i;
    EXPECT_EQ(a.fontid, b.fontid);
    EXPECT_EQ(a.marks, b.marks);
    EXPECT_EQ(a.rotated, b.rotated);
    EXPECT_EQ(a.classes, b.classes);
    EXPECT_EQ(a.includebox, b.includebox);
    ASSERT_EQ(a.text.len, b.text.len);
    for (size_t i = 0; i < a.text.len; ++i)
        EXPECT_EQ(a.text.units[i], b.text.units[i]) << i;
    EXPECT_EQ(a.vertical, b.vertical);
    EXPECT_EQ(a.textrendering, b.textrendering);
    EXPECT_EQ(a.separator, b.separator);
}

// The separator glyph after a word is made when it is handed out, from the word's last entry:
// the record a snippet copy of that entry's glyph with the separator's text gives (every copy
// rule applied), zero-wide at the entry's placed end. The glyphs below are taken as they come
// from the page, before any copy, so that each rule changes something.
TEST_F(Store, SeparatorGlyphIsTheCopyOfTheWordsLastGlyph)
{
    glyph_row boxed{u"a", 10, 10, 5, 10};
    boxed.ibox = 3;
    const glyph_row rows[] = {
        boxed,
        {u"i", 10, 10, 0, 10},                  // zero width
        {u"W", 10, 10, 30, 40},                 // drop-cap size: shorter box vector
        {u" ", 10, 10, 8.75, 10, 0, 0, 0, 2.5}, // a wide space
        {u"fi", 200, 300, 9, 12, 30, 2, 0.5},   // turned, character spacing
        {u"\u00E9", 50, 700, 5, 10, 90},        // a baseline at 90 degrees
    };
    const uint16_t seps[] = {KIV_SEP_WORD, KIV_SEP_LINE, KIV_SEP_ZONE};
    int compared = 0;
    for (int order : {0, 1}) {
        ctx->set.includeboxorder = order;
        for (const glyph_row &r : rows) {
            kiv_glyph g = make_glyph(ctx->core, r);
            wf_set_snippet_ICU_properties(&g);
            g.marks = KIV_GM_SUPERSCRIPT;
            // the word placed its glyph a little off the glyph's own points
            const wf_word_snip e{
                {g.tm.e + 0.5, g.tm.f - 1}, {g.end.x + 0.5, g.end.y - 1}, &g, 7, 1, 1};
            for (uint16_t sep : seps) {
                SCOPED_TRACE(testing::Message()
                             << "order " << order << " x " << r.x << " sep " << sep);
                wf_snippet *want = wf_copy_snip_as(ctx->page(), ctx->line_store(), &g, &sep, 1);
                ASSERT_NE(want, nullptr);
                want->width = 0;
                want->tm.e = e.end.x;
                want->tm.f = e.end.y;
                want->end = e.end;
                want->separator = 1;
                const kiv_glyph got = wf_separator_glyph(ctx->page(), e, sep);
                expect_same_glyph(got, *want);
                EXPECT_EQ(got.includebox, order == 0 ? 0 : r.ibox);
                wf_free_snippet(ctx, want);
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 2 * 6 * 3);
}

// A closed page leaves its snippet blocks to the next one, at most a bounded number of slots;
// the next page's snippets hold their own texts, not the old ones.
TEST_F(Store, SnippetBlocksAreKeptForTheNextPageWithinALimit)
{
    auto page = [](char16_t letter, int lines, int perline) {
        std::vector<glyph_row> rows;
        for (int l = 0; l < lines; ++l)
            rows = rows + run(std::u16string(size_t(perline), letter), 10, 780 - 12.0 * l, 5, 10);
        return rows;
    };
    feed(page(u'a', 20, 50));
    finish();
    ASSERT_EQ(ctx->nlines, 20);
    release();
    ASSERT_NE(spare, nullptr);
    const long kept = spare->slots;
    EXPECT_GE(kept, 1000);
    EXPECT_LE(kept, 8192);

    reset();
    feed(page(u'b', 20, 50));
    finish();
    ASSERT_EQ(ctx->nlines, 20);
    for (int l = 0; l < ctx->nlines; ++l)
        EXPECT_EQ(line_text(l), std::u16string(50, u'b')) << l;
    // the second page took the kept blocks rather than new ones
    EXPECT_LT(spare->slots, kept);

    // a page of 40,000 glyphs keeps no more than the limit
    reset();
    feed(page(u'c', 200, 200));
    finish();
    ASSERT_EQ(ctx->nlines, 200);
    release();
    EXPECT_LE(spare->slots, 8192);
    EXPECT_GE(spare->slots, 4096);
    reset();
}

// Words live in blocks of the page's word list, their texts and snippet lists in the page arena:
// each page's words hold their own texts and snippets, and freeing the word list gives every
// word block back.
TEST_F(Store, WordBlocksHoldEachPagesWordsAndGoWithTheWordList)
{
    // lines of five-letter words, one space apart
    auto page = [](char16_t letter, int lines, int perline) {
        std::vector<glyph_row> rows;
        for (int l = 0; l < lines; ++l)
            for (int k = 0; k < perline; ++k)
                for (const glyph_row &g :
                     run(std::u16string(5, letter), 10 + 30.0 * k, 780 - 12.0 * l, 5, 10))
                    rows.push_back(g);
        return rows;
    };
    struct row {
        char16_t letter;
        int lines, perline;
    };
    const row rows[] = {{u'a', 20, 10}, {u'b', 20, 10}, {u'c', 60, 20}, {u'd', 3, 2}};
    for (const row &r : rows) {
        reset();
        words(page(r.letter, r.lines, r.perline));
        ASSERT_EQ(ctx->nwords, r.lines * r.perline) << char(r.letter);
        for (int i = 0; i < ctx->nwords; ++i) {
            const wf_word *w = ctx->words[i];
            ASSERT_EQ(text(w->text), std::u16string(5, r.letter)) << i;
            ASSERT_EQ(w->nsnips, 5) << i;
            for (int k = 0; k < w->nsnips; ++k)
                ASSERT_EQ(text(w->snips[k].snip->text), std::u16string(1, r.letter))
                    << i << " " << k;
        }
        // a block holds many words: far fewer blocks than words
        EXPECT_GE(ctx->wordpool.blocks.size(), size_t(1));
        EXPECT_LE(ctx->wordpool.blocks.size() * 16, size_t(ctx->nwords) + 16 * 4);
        // the lists and texts of a word take no block of their own
        EXPECT_GE(ctx->arena.blocks.size(), size_t(1));
        EXPECT_LE(ctx->arena.blocks.size() * 16, size_t(ctx->nwords) + 16 * 4);
        wf_free_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
        EXPECT_EQ(ctx->nwords, 0);
        EXPECT_TRUE(ctx->wordpool.blocks.empty());
        EXPECT_EQ(ctx->wordpool.free, nullptr);
    }
    reset();
}

// A word that takes thousands of others in turn keeps every snippet in order, and its list
// grows by doubling: the storage used stays a small multiple of the snippets held.
TEST_F(Store, AWordTakingManyOthersGrowsItsSnippetListByDoubling)
{
    const int n = 3000;
    std::vector<glyph_row> rows;
    for (int k = 0; k < n; ++k)
        rows.push_back(run(u"x", 10 + 30.0 * (k % 18), 780 - 12.0 * (k / 18), 5, 10)[0]);
    words(rows);
    ASSERT_EQ(ctx->nwords, n);
    wf_word *a = ctx->words[0];
    std::vector<const wf_snippet *> want;
    for (int i = 0; i < n; ++i)
        want.push_back(ctx->words[i]->snips[0].snip);
    for (int i = 1; i < n; ++i)
        wf_concatenate_words(ctx->page(), ctx->word_list(), a, ctx->words[i]);
    ASSERT_EQ(a->nsnips, n);
    EXPECT_EQ(text(a->text), std::u16string(size_t(n), u'x'));
    for (int k = 0; k < n; ++k)
        ASSERT_EQ(a->snips[k].snip, want[size_t(k)]) << k;
    EXPECT_GE(a->snipcap, n);
    EXPECT_LE(a->snipcap, 2 * n);
    // copying the list and the text (which moves to a larger place when it outgrows its own) at
    // every step would need n * n / 2 entries and units; the page arena, which holds the lines'
    // arrays and cells as well, takes a small multiple of n
    size_t bytes = 0;
    for (const auto &b : ctx->arena.blocks)
        bytes += b.size;
    EXPECT_LE(bytes, size_t(8 * n) * (sizeof(wf_word_snip) + sizeof(uint16_t) + 2 * sizeof(void *) +
                                      sizeof(wf_snip_cell)));
    for (int i = 1; i < n; ++i)
        EXPECT_EQ(ctx->words[i]->text.len, 0u) << i;
}

} // namespace
