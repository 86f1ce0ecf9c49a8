// Snippet lines on synthetic glyph streams: shadows, superscripts, huge capitals, leaders,
// accents, include boxes, orientation changes, stray spaces, right-to-left runs, and the
// character classes.
#include "wf_stream.h"

namespace
{

using Lines = WordFinder;

struct line_case {
    const char *name;
    std::vector<glyph_row> rows;
    std::vector<std::u16string> lines; // stored lines, texts of their snippets joined
};

TEST_F(Lines, WhatGoesIntoALine)
{
    const double sw = 2.5;
    const line_case cases[] = {
        {"plain text stays on one line", run(u"abc", 100, 500, 5, 10), {u"abc"}},
        {"a second baseline starts a line",
         run(u"ab", 100, 500, 5, 10) + run(u"cd", 100, 485, 5, 10),
         {u"ab", u"cd"}},
        {"a space starting before the previous glyph is dropped",
         run(u"ab", 100, 500, 5, 10) + std::vector<glyph_row>{{u" ", 95, 500, 2.5, 10}},
         {u"ab"}},
        {"a space far below the line is dropped",
         run(u"ab", 100, 500, 5, 10) + std::vector<glyph_row>{{u" ", 110, 490, 2.5, 10}},
         {u"ab"}},
        {"a glyph turned by 3 degrees stays",
         run(u"ab", 100, 500, 5, 10) + std::vector<glyph_row>{{u"c", 111, 500, 5, 10, 3}},
         {u"abc"}},
        {"a period on the baseline next to a letter is not combined",
         {{u"a", 100, 500, 5, 10}, {u".", 101, 500, 2, 10}},
         {u"a."}},
        {"an acute accent drawn above an e becomes e acute",
         {{u"e", 100, 500, 5, 10}, {u"\u00B4", 100.5, 503, 3, 10}},
         {u"\u00E9"}},
        {"an acute accent drawn before its e combines too",
         {{u"\u00B4", 100.5, 503, 3, 10}, {u"e", 100, 500, 5, 10}},
         {u"\u00E9"}},
        {"shadow copy replaces the first copy and the space after it",
         {{u"A", 100, 500, 7, 10}, {u" ", 107, 500, sw, 10}, {u"A", 100.3, 500, 7, 10}},
         {u"A"}},
    };
    for (const line_case &c : cases) {
        reset();
        feed(c.rows);
        finish();
        std::vector<std::u16string> got;
        for (int l = 0; l < ctx->nlines; ++l)
            got.push_back(line_text(l));
        EXPECT_EQ(got, c.lines) << c.name;
    }
}

TEST_F(Lines, ShadowMarkAndDetectionSwitch)
{
    const std::vector<glyph_row> rows = {{u"A", 100, 500, 7, 10}, {u"A", 100.3, 500, 7, 10}};
    feed(rows);
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    ASSERT_EQ(ctx->lines[0].count, 1);
    EXPECT_TRUE(ctx->lines[0].snips[0]->marks & KIV_GM_SHADOW);
    EXPECT_EQ(ctx->lines[0].snips[0]->tm.e, 100.3);
    // The cell still covers only the line's snippets.
    EXPECT_LE(ctx->lines[0].cells[0]->first + ctx->lines[0].cells[0]->count, 1);

    reset();
    ctx->set.shadowdetect = 0;
    features();
    feed(rows);
    finish();
    int n = 0;
    for (int l = 0; l < ctx->nlines; ++l)
        n += ctx->lines[l].count;
    EXPECT_EQ(n, 2);

    // A different font with less than 80 % overlap is no shadow.
    reset();
    feed({{u"A", 100, 500, 7, 10, 0, 1}, {u"A", 101.5, 500, 7, 10, 0, 2}});
    finish();
    EXPECT_EQ(ctx->lines[0].count + (ctx->nlines > 1 ? ctx->lines[1].count : 0), 2);
}

TEST_F(Lines, ShadowCutsCellsBackInsideTheLine)
{
    // A space three space widths on opens a cell; the shadow of the "x" before it removes the
    // space, and the cell that started at the space must not point past the line.
    feed({{u"x", 100, 500, 5, 10}, {u" ", 115, 500, 2.5, 10}});
    ASSERT_EQ(ctx->ncells, 2);
    ASSERT_EQ(ctx->count, 2);
    feed({{u"x", 100.2, 500, 5, 10}});
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    const wf_snip_line &L = ctx->lines[0];
    ASSERT_EQ(L.count, 1);
    for (int i = 0; i < L.ncells; ++i) {
        ASSERT_NE(L.cells[i], nullptr);
        EXPECT_LE(L.cells[i]->first + L.cells[i]->count, L.count) << i;
    }
    words({});
    EXPECT_EQ(word_texts(), std::vector<std::u16string>{u"x"});
}

TEST_F(Lines, SuperscriptAndSubscriptMarks)
{
    struct row {
        const char *name;
        std::vector<glyph_row> rows;
        int pos;
        uint32_t mark;
        int superscript;
    };
    const row rows[] = {
        {"raised by 0.3 of its size",
         {{u"x", 100, 500, 5, 10}, {u"2", 105, 502.1, 3.5, 7}},
         1,
         KIV_GM_SUPERSCRIPT,
         2},
        {"lowered", {{u"x", 100, 500, 5, 10}, {u"2", 105, 497.9, 3.5, 7}}, 1, KIV_GM_SUBSCRIPT, 2},
        {"on the baseline", {{u"x", 100, 500, 5, 10}, {u"2", 105, 500, 3.5, 7}}, 1, 0, 2},
        {"superscript setting 0", {{u"x", 100, 500, 5, 10}, {u"2", 105, 502.1, 3.5, 7}}, 1, 0, 0},
    };
    for (const row &r : rows) {
        reset();
        ctx->set.superscript = r.superscript;
        feed(r.rows);
        finish();
        ASSERT_EQ(ctx->nlines, 1) << r.name;
        EXPECT_EQ(ctx->lines[0].snips[r.pos]->marks & (KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT),
                  r.mark)
            << r.name;
    }
}

TEST_F(Lines, HugeCapitalStaysInItsLine)
{
    feed(std::vector<glyph_row>{{u"W", 100, 500, 35, 40}} + run(u"ell", 137, 520, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(line_text(0), u"Well");
    EXPECT_TRUE(ctx->lines[0].snips[0]->marks & KIV_GM_HUGECAPITAL);

    // The same capital at 20 points is no drop cap.
    reset();
    feed(std::vector<glyph_row>{{u"W", 100, 500, 18, 20}} + run(u"ell", 120, 520, 5, 10));
    finish();
    EXPECT_FALSE(ctx->lines[0].snips[0]->marks & KIV_GM_HUGECAPITAL);
}

TEST_F(Lines, LeadersStartACell)
{
    // "Contents....." then "12" 2.5 space widths later: a new cell.
    const double gap = 2.5 * 2.5;
    feed(run(u"Contents", 100, 500, 5, 10) + run(u".....", 140, 500, 2, 10) +
         run(u"12", 150 + gap, 500, 5, 10));
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    ASSERT_EQ(ctx->lines[0].ncells, 2);
    EXPECT_EQ(ctx->lines[0].cells[1]->first, 13);

    // Without the leader dots the same gap stays inside the cell; three space widths open one.
    reset();
    feed(run(u"Contents", 100, 500, 5, 10) + run(u"12", 140 + gap, 500, 5, 10));
    finish();
    EXPECT_EQ(ctx->lines[0].ncells, 1);
    reset();
    feed(run(u"Contents", 100, 500, 5, 10) + run(u"12", 140 + 3.2 * 2.5, 500, 5, 10));
    finish();
    EXPECT_EQ(ctx->lines[0].ncells, 2);
}

TEST_F(Lines, IncludeBoxOrOrientationChangeStartsALine)
{
    // The new line starts at once; a line that continues the stored one on its baseline is
    // joined to it again when it ends.
    ctx->set.includeboxorder = 1;
    std::vector<glyph_row> rows = run(u"ab", 100, 500, 5, 10);
    rows[1].ibox = 1;
    feed(rows);
    EXPECT_EQ(ctx->nlines, 1);
    EXPECT_EQ(ctx->count, 1);
    reset();
    feed(run(u"ab", 100, 500, 5, 10) + std::vector<glyph_row>{{u"c", 111, 500, 5, 10, 10}});
    EXPECT_EQ(ctx->nlines, 1);
    EXPECT_EQ(ctx->count, 1);
    reset();
    feed(run(u"ab", 100, 500, 5, 10) + std::vector<glyph_row>{{u"c", 111, 500, 5, 10, 4}});
    EXPECT_EQ(ctx->nlines, 0);
    EXPECT_EQ(ctx->count, 3);
}

TEST_F(Lines, RightToLeftRunOrderDoesNotDependOnDrawingOrder)
{
    // "shalom" drawn right to left (logical order) and left to right (visual order): the line
    // holds the same sequence either way, so the logical order is recovered once per line.
    const std::u16string visual = u"\u05DD\u05D5\u05DC\u05E9";
    std::vector<glyph_row> ltr = run(visual, 100, 500, 5, 10);
    std::vector<glyph_row> rtl(ltr.rbegin(), ltr.rend());
    feed(ltr);
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    const std::u16string a = line_text(0);
    reset();
    feed(rtl);
    finish();
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(line_text(0), a);
    EXPECT_EQ(a, visual);
    EXPECT_EQ(ctx->lines[0].runstart, 0);
}

TEST_F(Lines, CharacterClasses)
{
    struct row {
        std::u16string text;
        uint32_t classes;
    };
    const row rows[] = {
        {u" ", KIV_GC_SPACE | 0},
        {u"\u3000", KIV_GC_SPACE},
        {u"5", KIV_GC_DIGIT | KIV_GC_EURO_DIGIT | KIV_GC_LTR},
        {u",", KIV_GC_PUNCT | KIV_GC_CORE_PUNCT | KIV_GC_NUMSEP},
        {u"+", KIV_GC_CORE_PUNCT},
        {u"a", KIV_GC_LTR},
        {u"\u4E2D", KIV_GC_IDEOGRAPH | KIV_GC_LTR},
        {u"\u05D0", KIV_GC_RTL},
        {u"\u0627", KIV_GC_RTL},
        {u"\uE000", KIV_GC_PRIVATE},
        {u"\uFDD0", KIV_GC_NOUNICODE},
        {u"\u00B4", KIV_GC_DIACRITIC | KIV_GC_CORE_PUNCT},
        // the last code point whose answer is kept, and the first that is asked each time
        {u"\u30FC", KIV_GC_LTR | KIV_GC_DIACRITIC},
        {u"\u3105", KIV_GC_LTR},
        {u"\u0661", KIV_GC_DIGIT},
        {u"\u0009", KIV_GC_SPACE | KIV_GC_CONTROL},
        // beyond the plane: a bold mathematical digit, an ideograph, a private-use character
        {u"\U0001D7CE", KIV_GC_DIGIT | KIV_GC_EURO_DIGIT | KIV_GC_LTR},
        {u"\U00020000", KIV_GC_IDEOGRAPH | KIV_GC_LTR},
        {u"\U000F0001", KIV_GC_PRIVATE},
    };
    // The second round reads what the first kept.
    for (int round = 0; round < 2; ++round) {
        for (const row &r : rows) {
            kiv_glyph g = make_glyph(ctx->core, {r.text, 0, 0, 1, 1});
            wf_set_snippet_ICU_properties(&g);
            // the core's punctuation table is not checked here beyond what it says of these
            EXPECT_EQ(g.classes & ~KIV_GC_CORE_PUNCT, r.classes & ~KIV_GC_CORE_PUNCT)
                << int(r.text[0]) << " round " << round;
        }
    }
}

TEST_F(Lines, LinearOffsets)
{
    struct row {
        double angle, x1, y1, along, across;
    };
    const row rows[] = {
        {0, 3, 4, 3, 4},
        {M_PI / 2, 3, 4, 4, -3},
        {M_PI, 3, 4, -3, -4},
        {-M_PI / 2, 3, 4, -4, 3},
        {3 * M_PI / 2, 3, 4, -4, 3},
        {M_PI / 4, 1, 1, std::sqrt(2.0), 0},
        {M_PI / 6, std::cos(M_PI / 6), std::sin(M_PI / 6), 1, 0},
    };
    for (const row &r : rows) {
        double a, c;
        wf_find_linear_xy_offsets(0, 0, r.angle, r.x1, r.y1, &a, &c);
        EXPECT_NEAR(a, r.along, 1e-9) << r.angle;
        EXPECT_NEAR(c, r.across, 1e-9) << r.angle;
    }
}

// The raised-glyph test answers pairs on one baseline inline; on every pair, mark and size it
// must answer and mark exactly as the full test does.
TEST_F(Lines, RaisedTestInlineAnswerMatchesTheFullTest)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const double s0ys[] = {500, 0.1};
    const double s0angles[] = {0, 17};
    const double psizes[] = {10, 3, -10, nan};
    const double nsizes[] = {10, 3, 7, 40};
    const uint32_t pmarks[] = {0, KIV_GM_SUPERSCRIPT, KIV_GM_SUBSCRIPT,
                               KIV_GM_SUPERSCRIPT | KIV_GM_NEXT_TO_DIACRITIC, KIV_GM_HUGECAPITAL};
    const uint32_t nmarks[] = {0, KIV_GM_NEXT_TO_DIACRITIC};
    // n's baseline against p's end: either side of every threshold of a size-10 pair (a
    // quarter, an eighth, one point) and past the pair's size
    const double dys[] = {-12,  -2.6, -2.5, -1.26, -1.25, -1.24, -1, -0.99, 0,   0.99, 1,
                          1.24, 1.25, 1.26, 2.4,   2.5,   2.6,   9,  12,    inf, nan};
    const double dxs[] = {0, 1, -30};
    int cases = 0, raised = 0, marked = 0, quiet = 0;
    for (double s0y : s0ys)
        for (double s0a : s0angles)
            for (double ps : psizes)
                for (double ns : nsizes)
                    for (uint32_t pm : pmarks)
                        for (uint32_t nm : nmarks)
                            for (double dy : dys)
                                for (double dx : dxs) {
                                    kiv_glyph s0 =
                                        make_glyph(ctx->core, {u"", 100, s0y, 5, 10, s0a});
                                    kiv_glyph p = make_glyph(ctx->core, {u"", 110, s0y, 5, ps});
                                    kiv_glyph n = make_glyph(
                                        ctx->core, {u"", p.end.x + dx, p.end.y + dy, 5, ns});
                                    for (kiv_glyph *g : {&s0, &p, &n}) {
                                        g->text.len = 0;
                                    }
                                    p.marks = pm;
                                    n.marks = nm;
                                    kiv_glyph p2 = p, n2 = n;
                                    const int a = wf_is_superscript(ctx, &s0, &n, &p);
                                    const int b = wf_is_superscript_full(ctx, &s0, &n2, &p2);
                                    ++cases;
                                    raised += b;
                                    marked += n2.marks != nm || p2.marks != pm;
                                    quiet += b == 0 && n2.marks == nm && p2.marks == pm;
                                    ASSERT_EQ(a, b)
                                        << s0y << ' ' << s0a << ' ' << ps << ' ' << ns << ' ' << pm
                                        << ' ' << nm << ' ' << dy << ' ' << dx;
                                    ASSERT_EQ(n.marks, n2.marks) << dy << ' ' << ns << ' ' << pm;
                                    ASSERT_EQ(p.marks, p2.marks) << dy << ' ' << ns << ' ' << pm;
                                }
    EXPECT_GT(cases, 10000);
    EXPECT_GT(raised, 500);
    EXPECT_GT(marked, 500);
    EXPECT_GT(quiet, 1000);
}

} // namespace
