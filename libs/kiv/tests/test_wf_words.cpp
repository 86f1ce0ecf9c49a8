// Word formation on synthetic glyph streams: gaps against character spacing and space widths,
// letter spacing, numbers, dummy spaces, ideographs, hyphenated line ends, bullets, drop caps,
// label lines, the dominant font size and the right-to-left mark.
#include "kiv_icu.h"
#include "pc_logging.h"
#include "wf_stream.h"

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace
{

using Words = WordFinder;
using W = std::vector<std::u16string>;

struct word_case {
    const char *name;
    std::vector<glyph_row> rows;
    // The loop calls setup between reset() and features() without testing it. An empty
    // std::function would throw there, so rows that keep the defaults pass the no-op `none`.
    std::function<void(wf_settings &)> setup;
    W words;
};

// Letters 5 wide at 10 points (space width 2.5), each gap g after the previous one, with the
// character spacing Tc.
std::vector<glyph_row> spaced(const std::u16string &s, double g, double Tc)
{
    // With g 1.5 three letters start at 100, 106.5 and 113. The gap is 1.5 / 2.5 = 0.6 space
    // widths.
    return run(s, 100, 500, 5, 10, g, 0, Tc);
}

TEST_F(Words, WhereWordsEnd)
{
    const auto none = [](wf_settings &) {};
    const word_case cases[] = {
        {"adjacent letters", spaced(u"word", 0, 0), none, {u"word"}},
        {"a space glyph", run(u"ab cd", 100, 500, 5, 10), none, {u"ab", u"cd"}},
        {"a gap of 0.4 space widths counts twice and stays under one",
         spaced(u"abc", 1.0, 0),
         none,
         {u"abc"}},
        {"a gap of 0.6 space widths splits", spaced(u"abc", 1.5, 0), none, {u"a", u"b", u"c"}},
        {"letter spacing of 1.5 space widths with usecharspacing",
         spaced(u"spaced", 3.75, 3.75),
         none,
         {u"spaced"}},
        {"the same without usecharspacing",
         spaced(u"abc", 3.75, 3.75),
         [](wf_settings &s) { s.usecharspacing = 0; },
         {u"a", u"b", u"c"}},
        {"letter spacing of 2.5 space widths splits",
         spaced(u"abc", 6.25, 6.25),
         none,
         {u"a", u"b", u"c"}},
        {"modifyspacewidth 0: never split on gaps",
         run(u"ab", 100, 500, 5, 10, 0, 7) + run(u"cd", 130, 500, 5, 10, 0, 7),
         [](wf_settings &s) {
             // Factor 0 turns gap splitting off for font 7. The gap runs from 110, where "ab"
             // ends, to 130. That is 20 points or 8 space widths, and the two runs still form one
             // word.
             s.spacewidths = {{7, 0}};
         },
         {u"abcd"}},
        {"modifyspacewidth of another font does not count",
         run(u"ab", 100, 500, 5, 10, 0, 7) + run(u"cd", 130, 500, 5, 10, 0, 7),
         [](wf_settings &s) {
             // The glyphs are in font 7, so an entry for font 8 leaves them at the default factor
             // and the same 20 point gap splits.
             s.spacewidths = {{8, 0}};
         },
         {u"ab", u"cd"}},
        {"1,000 with numericentities keep",
         {{u"1", 100, 500, 5, 10},
          {u",", 105, 500, 2, 10},
          {u"0", 107, 500, 5, 10},
          {u"0", 112, 500, 5, 10},
          {u"0", 117, 500, 5, 10}},
         [](wf_settings &s) { s.granularity = 1; },
         {u"1,000"}},
        {"1,000 with numericentities split at word granularity",
         {{u"1", 100, 500, 5, 10},
          {u",", 105, 500, 2, 10},
          {u"0", 107, 500, 5, 10},
          {u"0", 112, 500, 5, 10},
          {u"0", 117, 500, 5, 10}},
         [](wf_settings &s) {
             s.granularity = 1;
             // The glyphs abut (100 + 5 = 105, 105 + 2 = 107), so no gap can cause these breaks.
             // They come from the comma's class, which splits the number once it is not kept as an
             // entity.
             s.numericentities = 0;
         },
         {u"1", u",", u"000"}},
        {"punctuation stays with its word at page granularity",
         run(u"end.", 100, 500, 5, 10),
         none,
         {u"end."}},
        {"punctuation breaks at word granularity",
         run(u"end.", 100, 500, 5, 10),
         [](wf_settings &s) { s.granularity = 1; },
         {u"end", u"."}},
        {"every ideograph is a word",
         run(u"\u4E2D\u6587\u5B57", 100, 500, 10, 10),
         none,
         {u"\u4E2D", u"\u6587", u"\u5B57"}},
        {"a dummy space overlapped by the next glyph is removed (force)",
         run(u"ab", 100, 500, 5, 10) +
             std::vector<glyph_row>{{u" ", 110, 500, 2.5, 10}, {u"c", 107, 500, 8, 10}},
         [](wf_settings &s) { s.removedummyspaces = 2; },
         {u"abc"}},
        {"the same space stays with removedummyspaces none",
         run(u"ab", 100, 500, 5, 10) +
             std::vector<glyph_row>{{u" ", 110, 500, 2.5, 10}, {u"c", 107, 500, 8, 10}},
         [](wf_settings &s) { s.removedummyspaces = 0; },
         {u"ab", u"c"}},
        {"without metrics the classes decide",
         spaced(u"abc", 1.5, 0),
         [](wf_settings &s) { s.usemetrics = 0; },
         {u"abc"}},
    };
    for (const word_case &c : cases) {
        // A row's setup changes just the settings it is about, so each row must start from a fresh
        // context. Otherwise a value such as usemetrics = 0 would carry over into the next row.
        reset();
        c.setup(ctx->set);
        features();
        words(c.rows);
        // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
        // failed.
        EXPECT_EQ(word_texts(), c.words) << c.name;
    }
}

// Taking a snippet out of a line shifts the ones after it, so the cells' ranges and the words'
// positions must follow. The test checks both against the line after a removal in its middle.
TEST_F(Words, DummySpaceRemovalKeepsTheLineConsistent)
{
    ctx->set.removedummyspaces = 2;
    features();
    // The space covers 110 to 112.5 and lies wholly under "c", which covers 107 to 115. The second
    // space, from 115 to 120, is overlapped by nothing and must stay as the word separator.
    words(run(u"ab", 100, 500, 5, 10) +
          std::vector<glyph_row>{{u" ", 110, 500, 2.5, 10}, {u"c", 107, 500, 8, 10}} +
          run(u" de", 115, 500, 5, 10));
    // The expected list stands in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    ASSERT_EQ(word_texts(), (W{u"abc", u"de"}));
    const wf_snip_line &L = ctx->lines[0];
    EXPECT_EQ(line_text(0), u"abc de");
    // A cell is a range of the line's snippets, given by first and count. A cell that kept its old
    // count after the removal would reach past L.count.
    for (int i = 0; i < L.ncells; ++i)
        EXPECT_LE(L.cells[i]->first + L.cells[i]->count, L.count);
    // every snippet of a word is one of the line's
    for (int i = 0; i < ctx->nwords; ++i)
        for (int k = 0; k < ctx->words[i]->nsnips; ++k) {
            // An entry names its snippet twice, by pointer and by position in the line. The
            // position is checked against the count first because it is then used as an index.
            const wf_word_snip &e = ctx->words[i]->snips[k];
            ASSERT_LT(e.position, L.count);
            EXPECT_EQ(L.snips[e.position], e.snip);
        }
}

TEST_F(Words, WordsOwnTheirSnippetsWithoutMetrics)
{
    // Class breaks insert a space before a snippet; its characters still belong to its word.
    ctx->set.usemetrics = 0;
    features();
    // The glyphs abut at 100, 105, 110 and 115, so the breaks around the ideograph come from the
    // character classes alone.
    words(run(u"a\u4E2Dbc", 100, 500, 5, 10));
    ASSERT_EQ(word_texts(), (W{u"a", u"\u4E2D", u"bc"}));
    // The counts add up to the four glyphs drawn. A space inserted at a break must not show up as
    // an entry of either neighbour.
    const int counts[] = {1, 1, 2};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ctx->words[i]->nsnips, counts[i]) << i;
        for (int k = 0; k < counts[i]; ++k)
            EXPECT_EQ(ctx->words[i]->snips[k].chars, 1);
    }
}

struct hyphen_case {
    std::u16string next;
    bool linked;
};

// A word ending in a hyphen is joined to the first word of the next line when that word goes on in
// lower case. A capital or a digit leaves both words unlinked.
TEST_F(Words, HyphenatedLineEnds)
{
    const hyphen_case cases[] = {{u"dom", true}, {u"Dom", false}, {u"2010", false}};
    for (const hyphen_case &c : cases) {
        reset();
        words(run(u"Wis-", 100, 500, 5, 10) + run(c.next, 100, 485, 5, 10));
        ASSERT_EQ(ctx->nwords, 2);
        wf_word *a = ctx->words[0], *b = ctx->words[1];
        // Narrowing each UTF-16 unit to a char is enough here, as the texts are plain ASCII and
        // the string just labels failures.
        const std::string name(c.next.begin(), c.next.end());
        EXPECT_EQ(bool(a->marks & WF_WM_DEHYPHENATED), c.linked) << name;
        EXPECT_EQ(a->snips[3].snip->marks & 0x33000, c.linked ? 0x2000u : 0u) << name;
        EXPECT_EQ(a->snips[2].snip->marks & 0x33000, c.linked ? 0x21000u : 0u) << name;
        EXPECT_EQ(b->snips[0].snip->marks & 0x33000, c.linked ? 0x11000u : 0u) << name;
        // In a linked pair, hyphen is 1 on the word that ends the line and 2 on the word that
        // continues it.
        EXPECT_EQ(b->hyphen, c.linked ? 2 : 0) << name;
        EXPECT_EQ(a->hyphen, c.linked ? 1 : 0) << name;
        EXPECT_TRUE(a->marks & WF_WM_LINE_LAST);
    }
    // dehyphenate off: the hyphenated end is marked but not linked
    reset();
    ctx->set.dehyphenate = 0;
    features();
    words(run(u"Wis-", 100, 500, 5, 10) + run(u"dom", 100, 485, 5, 10));
    // The hyphen field records what was found and the mark records that the words were linked.
    // With dehyphenate off the field is still 1 while the mark is absent.
    EXPECT_EQ(ctx->words[0]->hyphen, 1);
    EXPECT_FALSE(ctx->words[0]->marks & WF_WM_DEHYPHENATED);
    // a double hyphen is no hyphenation
    reset();
    words(run(u"Wis--", 100, 500, 5, 10) + run(u"dom", 100, 485, 5, 10));
    EXPECT_EQ(ctx->words[0]->hyphen, 0);
}

TEST_F(Words, Bullets)
{
    struct row {
        std::u16string text;
        int font;
        std::vector<wf_bullet> defs;
        int bullet;
    };
    // The two bullet characters count without a definition, while "-" needs one. A definition
    // without fonts accepts "-" in font 0. One that lists font 3 accepts it in font 3 and refuses
    // it in font 2.
    const std::vector<row> rows = {
        {u"\u2022", 0, {}, 1},      {u"\u25E6", 0, {}, 1},       {u"-", 0, {}, 0},
        {u"-", 0, {{{}, u"-"}}, 1}, {u"-", 2, {{{3}, u"-"}}, 0}, {u"-", 3, {{{3}, u"-"}}, 1},
        {u"x", 3, {{{3}, u""}}, 1}, {u"x", 3, {{{}, u""}}, 0},   {u"xx", 3, {{{3}, u""}}, 0},
    };
    for (const row &r : rows) {
        reset();
        ctx->set.bullets = r.defs;
        std::vector<glyph_row> g = run(r.text, 100, 500, 5, 10, 0, r.font);
        // "Item" starts at 130, at least 20 points after the mark ends, so the mark becomes word 0
        // by itself.
        words(g + run(u"Item", 130, 500, 5, 10));
        ASSERT_GE(ctx->nwords, 1);
        EXPECT_EQ(wf_word_possible_bullet(ctx, ctx->words[0]), r.bullet)
            << std::string(r.text.begin(), r.text.end()) << " font " << r.font;
    }
}

// The large W stands on baseline 500 and ends at x 135, where "ell" starts on baseline 520.
// Joining them moves the origin, end point and box of the W up by 20 and leaves its x values
// alone.
TEST_F(Words, DropCapMovedOntoTheBaselineOfItsWord)
{
    words(std::vector<glyph_row>{{u"W", 100, 500, 35, 40}} + run(u"ell", 135, 520, 5, 10));
    ASSERT_EQ(word_texts(), W{u"Well"});
    const wf_word *w = ctx->words[0];
    const wf_snippet *W0 = w->snips[0].snip;
    EXPECT_TRUE(W0->marks & KIV_GM_HUGECAPITAL);
    EXPECT_NEAR(W0->tm.e, 100, 1e-9);
    EXPECT_NEAR(W0->tm.f, 520, 1e-9);
    EXPECT_NEAR(W0->end.x, 135, 1e-9);
    EXPECT_NEAR(W0->end.y, 520, 1e-9);
    // Corner 0 of a box is the lower left one, so the word's box starts at the new baseline and
    // not at 500, where the W was drawn.
    EXPECT_NEAR(w->box.c[0].y, 520, 1e-9);
    // the rotation matrix keeps the drawn origin
    EXPECT_NEAR(W0->rotm.f, 500, 1e-9);
}

TEST_F(Words, LabelLinesHaveNoCellCut)
{
    // A wide gap opens a second cell; outside a label line the word before it ends a strip.
    struct row {
        std::u16string first;
        bool cut;
    };
    // A number, a number with a period and a letter with a parenthesis count as labels, while two
    // plain letters do not.
    const row rows[] = {{u"3.", false}, {u"12", false}, {u"a)", false}, {u"ab", true}};
    for (const row &r : rows) {
        reset();
        // The first word ends at 110 and "Results" starts at 140, a gap of 30 points or 12 space
        // widths. That opens a second cell in every row, label or not.
        words(run(r.first, 100, 500, 5, 10) + run(u"Results", 140, 500, 5, 10));
        ASSERT_EQ(ctx->nwords, 2);
        EXPECT_EQ(ctx->lines[0].ncells, 2);
        EXPECT_TRUE(ctx->words[1]->marks & WF_WM_CELL_FIRST);
        EXPECT_EQ(bool(ctx->words[0]->marks & WF_WM_LINE_LAST), r.cut)
            << std::string(r.first.begin(), r.first.end());
        // Without the cut both words share one strip and so one zone slot. With it each cell has a
        // slot of its own.
        EXPECT_EQ(ctx->words[1]->zoneslot != ctx->words[0]->zoneslot, r.cut);
    }
}

// The size that most glyphs of a word have wins. On a tie the size drawn last wins: {10, 12} gives
// 12, and in the row of seven, 10 and 11 both occur three times and the closing 11 decides.
TEST_F(Words, DominantFontSizeCountsEqualSizes)
{
    struct row {
        std::vector<double> sizes;
        double dominant;
    };
    const row rows[] = {
        {{10, 10, 12}, 10},
        {{12, 10, 10}, 10},
        {{10, 12, 12, 10, 10}, 10},
        {{10, 12}, 12},
        {{11, 11, 10, 10, 10, 12, 11}, 11},
        // one size only
        {{9}, 9},
        {{9, 9, 9, 9}, 9},
        // seventeen sizes, then one of them again: counted past the short list
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 12}, 12},
        // twenty sizes once each: the last one
        {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 29},
    };
    for (const row &r : rows) {
        reset();
        std::vector<glyph_row> g;
        double x = 100;
        for (double s : r.sizes) {
            // Each glyph starts where the one before it ends, on the same baseline, so the sizes
            // alone differ and the glyphs stay one word.
            g.push_back({u"m", x, 500, 5, s});
            x += 5;
        }
        words(g);
        ASSERT_EQ(ctx->nwords, 1);
        EXPECT_EQ(ctx->words[0]->fontsize, r.dominant) << r.sizes.size();
        // below the drop-cap size a glyph's box height is its size
        EXPECT_EQ(ctx->words[0]->boxheight, r.dominant) << r.sizes.size();
    }
}

// A glyph without characters inside a word has no entry of its own: the word's snippet list
// holds the others in order, and the places it leaves at the end stay empty.
TEST_F(Words, GlyphsWithoutTextLeaveNoEntry)
{
    struct row {
        std::vector<std::u16string> glyphs;
        W words;
        std::vector<int> entries; // glyphs of each word
    };
    const row rows[] = {
        {{u"a", u"", u"b"}, {u"ab"}, {2}},   {{u"a", u"", u"", u"b", u"c"}, {u"abc"}, {3}},
        {{u"", u"a", u"b"}, {u"ab"}, {2}},   {{u"a", u"b", u""}, {u"ab"}, {2}},
        {{u"a", u"b", u"c"}, {u"abc"}, {3}},
    };
    for (const row &r : rows) {
        reset();
        std::vector<glyph_row> g;
        double x = 100;
        for (const std::u16string &t : r.glyphs) {
            // a glyph without text is drawn with no advance, where the next one starts
            const double w = t.empty() ? 0 : 5;
            g.push_back({t, x, 500, w, 10});
            x += w;
        }
        words(g);
        ASSERT_EQ(word_texts(), r.words) << r.glyphs.size();
        for (int i = 0; i < ctx->nwords; ++i) {
            const wf_word *w = ctx->words[i];
            ASSERT_EQ(w->nsnips, r.entries[size_t(i)]) << i;
            // The last loop reads entries up to snipcap, so the capacity must cover at least the
            // entries in use.
            ASSERT_GE(w->snipcap, w->nsnips);
            for (int k = 0; k < w->nsnips; ++k) {
                EXPECT_EQ(w->snips[k].chars, 1) << k;
                // Each remaining glyph has one character, so entry k must hold character k of the
                // word. A place left open for the empty glyph would shift the entries after it.
                EXPECT_EQ(text(w->snips[k].snip->text), text(w->text).substr(size_t(k), 1));
                EXPECT_EQ(w->snips[k].start.x, w->snips[k].snip->tm.e);
                EXPECT_EQ(w->snips[k].end.x, w->snips[k].snip->end.x);
            }
            // Unused entries must be fully cleared. With glyphs "a", an empty one and "b" in a
            // list of capacity 3, entries 0 and 1 are in use and entry 2 is checked here.
            for (int k = w->nsnips; k < w->snipcap; ++k) {
                EXPECT_EQ(w->snips[k].snip, nullptr) << k;
                EXPECT_EQ(w->snips[k].chars, 0) << k;
                EXPECT_EQ(w->snips[k].position, 0) << k;
            }
        }
    }
}

TEST_F(Words, RightToLeftWordMark)
{
    words(run(u"\u05DD\u05D5\u05DC\u05E9 abc \u05D0", 100, 500, 5, 10));
    ASSERT_EQ(ctx->nwords, 3);
    EXPECT_TRUE(ctx->words[0]->marks & WF_WM_RTL);
    EXPECT_FALSE(ctx->words[1]->marks & WF_WM_RTL);
    EXPECT_TRUE(ctx->words[2]->marks & WF_WM_RTL);
    // The count covers the two Hebrew words. The single letter at the end is enough to mark its
    // word.
    EXPECT_EQ(ctx->rtl_words, 2);
}

// Whether bidi reordering (as word formation asks it) moves any character of the text.
bool bidi_moves(pdc_core *core, UBiDi *bidi, const std::u16string &t)
{
    std::u16string out;
    std::vector<int32_t> map;
    // A result of 0 counts as no move, and the map is not looked at.
    if (kiv_get_logical_text(core, bidi, 0, 0, t, out, &map) == 0)
        return false;
    int32_t next = 0;
    for (int32_t src : map)
        if (src >= 0 && src != next++)
            return true;
    return false;
}

TEST_F(Words, TextWithoutRightToLeftCharactersNeedsNoBidi)
{
    // Every string of up to four characters drawn from the bidi classes that the shortcut lets
    // through (left to right, European numbers and their separators and terminators, common
    // separators, marks, boundary neutrals, segment separators, spaces, other neutrals) keeps
    // its order under the reordering itself.
    const std::u16string pool = u"a\u00E97\u00B2+$\u00B0,:\u0301\u00AD\t (\u2014\u2212";
    // Holds the strings of the previous length. Each round appends each of the 16 pool characters
    // to each of them, which gives 16, 256, 4096 and 65536 strings.
    std::vector<std::u16string> texts{u""};
    int checked = 0;
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::u16string> longer;
        for (const std::u16string &t : texts)
            for (char16_t c : pool) {
                const std::u16string u = t + c;
                longer.push_back(u);
                ASSERT_TRUE(
                    wf_bidi_keeps_order(reinterpret_cast<const uint16_t *>(u.data()), u.size()));
                // A single character has no other place to go, so the reordering is run from
                // length 2 on.
                if (u.size() >= 2) {
                    EXPECT_FALSE(bidi_moves(core, bidi, u)) << checked;
                    ++checked;
                }
            }
        texts.swap(longer);
    }
    // The lengths 2 to 4 give 256 + 4096 + 65536 = 69888 strings. The floor catches a loop or pool
    // that has shrunk until the test proves little.
    EXPECT_GT(checked, 50000);

    // A right-to-left letter, an Arabic number, a paragraph break, a bidi control or a
    // surrogate sends the text to the reordering; the reordering moves the first two.
    const struct {
        std::u16string text;
        bool moves;
    } others[] = {
        {u"a\u05D0\u05D1", true}, {u"\u0627\u0644", true}, {u"1\u0661\u0662", false},
        {u"ab\u200F", false},     {u"a\u202Eb", false},    {u"a\nb", false},
        {u"\U0001E900a", false},
    };
    for (const auto &o : others) {
        // The shortcut may refuse a text that would keep its order, which merely costs a
        // reordering. Accepting a text that moves would leave its characters in the wrong order.
        EXPECT_FALSE(
            wf_bidi_keeps_order(reinterpret_cast<const uint16_t *>(o.text.data()), o.text.size()));
        if (o.moves) {
            EXPECT_TRUE(bidi_moves(core, bidi, o.text));
        }
    }
}

TEST_F(Words, FontRunsAndLineMarks)
{
    // "gh" lies 20 points under the first line in the same zone. That is why "ef" ends a line but
    // not the zone, and "gh" ends the zone.
    words(run(u"ab ", 100, 500, 5, 10, 0, 1) + run(u"cd ", 115, 500, 5, 10, 0, 2) +
          run(u"ef", 130, 500, 5, 10, 0, 1) + run(u"gh", 100, 480, 5, 10, 0, 2));
    ASSERT_EQ(word_texts(), (W{u"ab", u"cd", u"ef", u"gh"}));
    EXPECT_EQ(ctx->words[0]->fontrun, 0);
    EXPECT_EQ(ctx->words[1]->fontrun, 1);
    // The number belongs to the font and not to the stretch of text: font 1 gets 0 again when it
    // returns after font 2.
    EXPECT_EQ(ctx->words[2]->fontrun, 0);
    EXPECT_EQ(ctx->words[3]->fontrun, 1);
    EXPECT_TRUE(ctx->words[2]->marks & WF_WM_LINE_LAST);
    EXPECT_FALSE(ctx->words[2]->marks & WF_WM_ZONE_LAST);
    EXPECT_TRUE(ctx->words[3]->marks & WF_WM_ZONE_LAST);
    EXPECT_TRUE(ctx->words[0]->marks & WF_WM_CELL_FIRST);
    // the word box spans its snippets
    EXPECT_EQ(ctx->words[0]->box.c[0].x, 100);
    // The space glyph after "ab" reaches to 115 but belongs to no word, so the box ends at 110.
    EXPECT_EQ(ctx->words[0]->box.c[3].x, 110);
    EXPECT_EQ(ctx->words[0]->box.c[1].y, 510);
}

// The result is the reciprocal of the set factor: 0.5 gives 2.0 and 2.0 gives 0.5. A font without
// an entry gets 1.0, and a factor of 0, which has no reciprocal, gives the large finite value
// 65535.
TEST_F(Words, SpaceWidthFactor)
{
    ctx->set.spacewidths = {{1, 0}, {2, 1.0}, {3, 0.5}, {1, 2.0}};
    EXPECT_EQ(wf_get_spacemodify(ctx, 1), 0.5); // the last entry for a font counts
    EXPECT_EQ(wf_get_spacemodify(ctx, 2), 1.0);
    EXPECT_EQ(wf_get_spacemodify(ctx, 3), 2.0);
    EXPECT_EQ(wf_get_spacemodify(ctx, 4), 1.0);
    ctx->set.spacewidths = {{5, 0}};
    EXPECT_EQ(wf_get_spacemodify(ctx, 5), 65535.0);
}

} // namespace

namespace
{

TEST_F(Words, DiagnosticLogLines)
{
    // mkdtemp writes the name it picks over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/kivwfXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/log.txt";
    const std::string opts = "header=false filename={" + path + "} classes {wordfinder=4 shadow=1}";
    pdc_core *core = ctx->core;
    ASSERT_EQ(kiv_pdc_try(core, [&] { kiv_pdc_set_logg_options(core, opts.c_str()); }), 0);
    // Each group sets off one kind of message: two "A" 0.3 points apart for the shadow, an acute
    // accent over "e" for the combining, and a hyphenated line end with its continuation.
    words(std::vector<glyph_row>{{u"A", 100, 600, 7, 10}, {u"A", 100.3, 600, 7, 10}} +
          std::vector<glyph_row>{{u"e", 100, 550, 5, 10}, {u"\u00B4", 100.5, 553, 3, 10}} +
          run(u"Wis-", 100, 500, 5, 10) + run(u"dom", 100, 485, 5, 10));
    // The logger goes before the file is read, as lines it still held could otherwise be missing.
    kiv_pdc_delete_logg(core);
    std::string log;
    // If the file cannot be opened, log stays empty and the searches below fail and report it.
    if (FILE *fp = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            log.append(buf, n);
        fclose(fp);
    }
    // The file has to go first, because rmdir fails on a directory that is not empty.
    remove(path.c_str());
    rmdir(tmpl);
    // Coordinates are logged with one significant digit, so a box from 100 500 to 120 510 reads
    // 1e+02 5e+02 1e+02 5e+02. The accent appears both as a code point and as the single byte B4.
    for (const char *want : {"\n\tShadow detected for glyph \"A\", position: [1e+02 6e+02]",
                             "combining diacritical U+00B4 with base U+0065 to U+00E9",
                             "candidates for combining:\nU+0065 U+00B4 [e\xB4]",
                             "\n\t<LINE> \"dom\"", "\n\tHyphen found between \"Wis-\"",
                             " and \"dom\"", "\n\t\tWis-", "\n\t\t box [1e+02 5e+02 1e+02 5e+02]"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

// Pairs without an ideograph answer the class-break question inline outside word granularity;
// for every class pair, setting and force it must answer as the full test does.
TEST_F(Words, ClassBreakInlineAnswerMatchesTheFullTest)
{
    const std::u16string texts[] = {u"a",      u"1",      u" ",  u",",      u"-",     u"\u4E00",
                                    u"\u3001", u"\u2010", u"ab", u"\u0661", u"\u0301"};
    int cases = 0, breaks = 0, kept = 0;
    for (int gran = 0; gran <= 4; ++gran)
        for (int useclasses = 0; useclasses <= 1; ++useclasses)
            for (int pb = 0; pb <= 1; ++pb) {
                reset();
                ctx->set.granularity = gran;
                ctx->set.useclasses = useclasses;
                ctx->set.punctuationbreaks = pb;
                features();
                for (const std::u16string &x : texts)
                    for (const std::u16string &y : texts)
                        for (int force = 0; force <= 1; ++force) {
                            // The second glyph starts at 105, where the first ends, so the two
                            // answers can differ by class and setting but not by a gap.
                            kiv_glyph a = make_glyph(ctx->core, {x, 100, 500, 5, 10});
                            kiv_glyph b = make_glyph(ctx->core, {y, 105, 500, 5, 10});
                            // These glyphs do not pass through words(), so their character
                            // properties are set here before either function reads them.
                            wf_set_snippet_ICU_properties(&a);
                            wf_set_snippet_ICU_properties(&b);
                            const int got = wf_consider_delimeter_break(ctx, force, &a, &b);
                            const int want = wf_consider_class_break(ctx, force, &a, &b);
                            ++cases;
                            breaks += want != 0;
                            kept += want == 0;
                            ASSERT_EQ(got, want)
                                << gran << ' ' << useclasses << ' ' << pb << ' ' << force << " U+"
                                << std::hex << int(x[0]) << " U+" << int(y[0]);
                        }
            }
    // Five granularities, two values each for two settings, 11 by 11 text pairs and two force
    // values make 4840 cases.
    EXPECT_EQ(cases, 5 * 2 * 2 * 11 * 11 * 2);
    // Both answers must occur often. If every pair gave the same result, the comparison would pass
    // without showing anything.
    EXPECT_GT(breaks, 200);
    EXPECT_GT(kept, 200);
}

} // namespace
