// Word order inside a zone, line marks, dehyphenation across line ends, hyphen chains,
// right-to-left lines in logical order and table-cell marks, on synthetic glyph streams.
#include "wf_stream.h"

namespace
{

using W = std::vector<std::u16string>;

class Order : public WordFinder
{
  protected:
    // One zone for all words (number 0); the words' zone slots point at it.
    wf_zone *one_zone(uint32_t flags = 0, int hastable = 0)
    {
        wf_zone z{};
        z.number = 0;
        z.includebox = -1;
        z.firstchain = z.lastchain = -1;
        z.flags = flags;
        z.hastable = hastable;
        for (int i = 0; i < ctx->nwords; ++i)
            ctx->words[i]->zoneslot = 1;
        return wf_add_zone(ctx->page(), ctx->zone_state(), &z);
    }
    void sort()
    {
        ctx->stage = WF_STAGE_WORD_ORDER;
        wf_sort_words(ctx->page(), ctx->word_list(), ctx->zone_state());
    }
};

TEST_F(Order, UprightWordsByBaselineThenX)
{
    struct row {
        const char *name;
        std::vector<glyph_row> rows;
        W order;
    };
    const row rows[] = {
        {"baselines 0.2 of the height apart: by x",
         run(u"right", 200, 502, 5, 10) + run(u"left", 100, 500, 5, 10),
         {u"left", u"right"}},
        {"baselines 0.6 of the height apart: the higher first",
         run(u"low", 100, 494, 5, 10) + run(u"high", 200, 500, 5, 10),
         {u"high", u"low"}},
        {"three lines drawn bottom up",
         run(u"c", 100, 460, 5, 10) + run(u"b", 100, 480, 5, 10) + run(u"a", 100, 500, 5, 10),
         {u"a", u"b", u"c"}},
    };
    for (const row &r : rows) {
        reset();
        words(r.rows);
        one_zone();
        sort();
        EXPECT_EQ(word_texts(), r.order) << r.name;
        for (int i = 0; i < ctx->nwords; ++i)
            EXPECT_EQ(ctx->words[i]->ordered, i);
    }
}

TEST_F(Order, SuperscriptWordComparedByTops)
{
    // "note" with a raised "1": their bottoms differ by more than half the smaller height, their
    // tops agree, so the superscript follows on the same line.
    words(run(u"1", 121, 504, 3, 6) + run(u"note", 100, 500, 5, 10));
    ASSERT_EQ(ctx->nwords, 2);
    ctx->words[0]->marks |= KIV_GM_SUPERSCRIPT;
    one_zone();
    sort();
    EXPECT_EQ(word_texts(), (W{u"note", u"1"}));
}

TEST_F(Order, KeepOrderZoneKeepsWordListOrder)
{
    words(run(u"low", 100, 494, 5, 10) + run(u"high", 200, 500, 5, 10));
    one_zone(1);
    sort();
    EXPECT_EQ(word_texts(), (W{u"low", u"high"}));
    EXPECT_TRUE(ctx->words[0]->marks & WF_WM_LINE_FIRST);
    EXPECT_TRUE(ctx->words[1]->marks & WF_WM_ZONE_LAST);
}

TEST_F(Order, LineMarksAndDehyphenationAcrossLines)
{
    // A caption between the two parts keeps word formation from linking them; word order does.
    words(run(u"exam-", 100, 500, 5, 10) + run(u"Figure", 300, 300, 5, 10) +
          run(u"ple", 100, 485, 5, 10));
    ASSERT_EQ(word_texts(), (W{u"exam-", u"Figure", u"ple"}));
    wf_word *exam = ctx->words[0], *ple = ctx->words[2];
    ASSERT_FALSE(exam->marks & WF_WM_DEHYPHENATED);
    const int before = exam->hyphen;
    one_zone();
    sort();
    ASSERT_EQ(word_texts(), (W{u"exam-", u"ple", u"Figure"}));
    EXPECT_TRUE(exam->marks & WF_WM_LINE_LAST);
    EXPECT_TRUE(exam->marks & WF_WM_DEHYPHENATED);
    EXPECT_TRUE(ple->marks & WF_WM_LINE_FIRST);
    EXPECT_EQ(ple->hyphen, before + 2);
    EXPECT_EQ(exam->snips[4].snip->marks & KIV_GM_HYPHEN_ARTIFACT, KIV_GM_HYPHEN_ARTIFACT);
    EXPECT_EQ(ple->snips[0].snip->marks & 0x11000u, 0x11000u);
    EXPECT_TRUE(ctx->words[2]->marks & WF_WM_ZONE_LAST);

    // Uppercase continuation: line marks only.
    reset();
    words(run(u"exam-", 100, 500, 5, 10) + run(u"Figure", 300, 300, 5, 10) +
          run(u"Ple", 100, 485, 5, 10));
    one_zone();
    sort();
    EXPECT_FALSE(ctx->words[0]->marks & WF_WM_DEHYPHENATED);
    EXPECT_TRUE(ctx->words[0]->marks & WF_WM_LINE_LAST);
    EXPECT_TRUE(ctx->words[1]->marks & WF_WM_LINE_FIRST);
}

TEST_F(Order, HyphenChainContinuationMovesBehindItsWord)
{
    ctx->set.zonechaining = 1;
    features();
    // "Fig" stands between the two lines, so the geometric order puts it between the parts.
    words(run(u"exam-", 100, 500, 5, 10) + run(u"ple", 100, 485, 5, 10) +
          run(u"Fig", 300, 495, 5, 10));
    ASSERT_EQ(word_texts(), (W{u"exam-", u"ple", u"Fig"}));
    ASSERT_EQ(ctx->words[1]->hyphen, 2);
    ASSERT_EQ(ctx->words[1]->chain, ctx->words[0]->chain + 1);
    one_zone();
    sort();
    EXPECT_EQ(word_texts(), (W{u"exam-", u"ple", u"Fig"}));

    // Without chain numbers the geometric order stands.
    reset();
    words(run(u"exam-", 100, 500, 5, 10) + run(u"ple", 100, 485, 5, 10) +
          run(u"Fig", 300, 495, 5, 10));
    one_zone();
    sort();
    EXPECT_EQ(word_texts(), (W{u"exam-", u"Fig", u"ple"}));
}

TEST_F(Order, ContinuationMovedInOneZoneLeavesTheNextZoneWhole)
{
    // The zone met first moves "ple" behind "exam-", which leaves its place empty; the zone met
    // next still finds its own words, and every word comes out once.
    ctx->set.zonechaining = 1;
    features();
    words(run(u"exam-", 100, 500, 5, 10) + run(u"ple", 100, 485, 5, 10) +
          run(u"Fig", 300, 495, 5, 10) + run(u"next", 100, 200, 5, 10));
    ASSERT_EQ(word_texts(), (W{u"exam-", u"ple", u"Fig", u"next"}));
    for (const int number : {1, 2}) {
        wf_zone z{};
        z.number = number;
        z.includebox = -1;
        z.firstchain = z.lastchain = -1;
        ASSERT_NE(wf_add_zone(ctx->page(), ctx->zone_state(), &z), nullptr);
    }
    for (int i = 0; i < ctx->nwords; ++i)
        ctx->words[i]->zoneslot = i < 3 ? 2 : 3;
    sort();
    EXPECT_EQ(word_texts(), (W{u"exam-", u"ple", u"Fig", u"next"}));
    for (int i = 0; i < ctx->nwords; ++i)
        EXPECT_EQ(ctx->words[i]->ordered, i);
    EXPECT_TRUE(ctx->words[2]->marks & WF_WM_ZONE_LAST);
    EXPECT_TRUE(ctx->words[3]->marks & WF_WM_ZONE_LAST);
}

TEST_F(Order, HebrewLineInLogicalOrder)
{
    // Three two-letter words drawn left to right in visual order.
    const std::u16string visual = u"\u05D5\u05D4 \u05D3\u05D2 \u05D1\u05D0";
    for (bool drawn_rtl : {false, true}) {
        reset();
        std::vector<glyph_row> g = run(visual, 100, 500, 5, 10);
        if (drawn_rtl)
            g = std::vector<glyph_row>(g.rbegin(), g.rend());
        words(g);
        ASSERT_EQ(ctx->nwords, 3);
        one_zone();
        sort();
        EXPECT_EQ(word_texts(), (W{u"\u05D0\u05D1", u"\u05D2\u05D3", u"\u05D4\u05D5"}))
            << drawn_rtl;
        EXPECT_TRUE(ctx->words[0]->marks & WF_WM_LINE_FIRST);
        EXPECT_FALSE(ctx->words[1]->marks & (WF_WM_LINE_FIRST | WF_WM_LINE_LAST));
        EXPECT_TRUE(ctx->words[2]->marks & WF_WM_LINE_LAST);
        EXPECT_EQ(ctx->reordered, 1);
    }
}

TEST_F(Order, HebrewLineReorderedWithoutGeometricSort)
{
    // wordsort 0 keeps the collected order; the logical reordering still runs.
    words(run(u"\u05D5\u05D4 \u05D3\u05D2", 100, 500, 5, 10));
    one_zone();
    ctx->set.wordsort = 0;
    sort();
    ASSERT_EQ(ctx->nwords, 2);
    EXPECT_EQ(word_texts(), (W{u"\u05D2\u05D3", u"\u05D4\u05D5"}));
}

TEST_F(Order, WordOutsideEveryZoneKeepsFormationOrder)
{
    words(run(u"low", 100, 494, 5, 10) + run(u"high", 200, 500, 5, 10));
    one_zone();
    ctx->words[0]->zoneslot = 5;
    sort();
    EXPECT_EQ(word_texts(), (W{u"low", u"high"}));
}

TEST_F(Order, TableCellMarks)
{
    words(run(u"a b c d", 100, 500, 5, 10));
    ASSERT_EQ(ctx->nwords, 4);
    const int cells[4][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        ctx->words[i]->row = cells[i][0];
        ctx->words[i]->column = cells[i][1];
        ctx->words[i]->marks &= ~(WF_WM_CELL_FIRST | WF_WM_CELL_LAST);
    }
    one_zone(0, 1);
    sort();
    const uint32_t m = WF_WM_CELL_FIRST | WF_WM_CELL_LAST;
    EXPECT_EQ(ctx->words[0]->marks & m, WF_WM_CELL_FIRST);
    EXPECT_EQ(ctx->words[1]->marks & m, WF_WM_CELL_LAST);
    EXPECT_EQ(ctx->words[2]->marks & m, m);
    EXPECT_EQ(ctx->words[3]->marks & m, WF_WM_CELL_FIRST);
}

TEST_F(Order, CocktailSortPassStructure)
{
    // Equal keys keep their order; the result is sorted.
    struct item {
        int key, id;
    };
    std::vector<item> items = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {3, 4}, {0, 5}};
    std::vector<void *> p;
    for (item &i : items)
        p.push_back(&i);
    wf_cocktail_sort(
        p.data(), int(p.size()),
        [](const void *a, const void *b, void *) {
            const int ka = static_cast<const item *>(a)->key,
                      kb = static_cast<const item *>(b)->key;
            return ka < kb ? -1 : ka > kb ? 1 : 0;
        },
        nullptr);
    std::vector<int> ids;
    for (void *v : p)
        ids.push_back(static_cast<item *>(v)->id);
    EXPECT_EQ(ids, (std::vector<int>{5, 1, 3, 2, 0, 4}));
}

TEST_F(Order, SuperscriptCleanupAfterWordFormation)
{
    // A huge-capital mark on a word's last snippet moves to the first of a short word; inner
    // ones make the next snippet a superscript.
    words(run(u"ab", 100, 500, 5, 10) + run(u"cdef", 130, 500, 5, 10));
    ASSERT_EQ(ctx->nwords, 2);
    ctx->words[0]->snips[1].snip->marks |= KIV_GM_HUGECAPITAL;
    ctx->words[1]->snips[1].snip->marks |= KIV_GM_HUGECAPITAL;
    wf_fix_superscript_as_dropcap(ctx->page(), ctx->word_list());
    EXPECT_TRUE(ctx->words[0]->snips[0].snip->marks & KIV_GM_HUGECAPITAL);
    EXPECT_FALSE(ctx->words[0]->snips[1].snip->marks & KIV_GM_HUGECAPITAL);
    EXPECT_FALSE(ctx->words[1]->snips[1].snip->marks & KIV_GM_HUGECAPITAL);
    EXPECT_TRUE(ctx->words[1]->snips[2].snip->marks & KIV_GM_SUPERSCRIPT);
}

TEST_F(Order, ZoneRenumbering)
{
    words(run(u"a b", 100, 500, 5, 10));
    ctx->words[0]->zoneslot = 3;
    ctx->words[1]->zoneslot = 4;
    wf_update_word_zone_index(ctx, 2, 7);
    EXPECT_EQ(ctx->words[0]->zoneslot, 8);
    EXPECT_EQ(ctx->words[1]->zoneslot, 4);
}

} // namespace
