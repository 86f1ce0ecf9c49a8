// Shadow words, scattered words put back together and paragraph starts, on synthetic glyph
// streams run through word formation and word order.
#include "../../../tests/cost.h"
#include "wf_stream.h"

#include <random>

namespace
{

using W = std::vector<std::u16string>;

class Para : public WordFinder
{
  protected:
    void one_zone()
    {
        wf_zone z{};
        z.number = 0;
        z.includebox = -1;
        z.firstchain = z.lastchain = -1;
        bool first = true;
        for (int i = 0; i < ctx->nwords; ++i) {
            wf_word *w = ctx->words[i];
            w->zoneslot = 1;
            if (first)
                z.box = w->box;
            else
                wf_get_box_union(&z.box, &w->box, nullptr);
            first = false;
        }
        wf_add_zone(ctx->page(), ctx->zone_state(), &z);
    }
    void sort()
    {
        ctx->stage = WF_STAGE_WORD_ORDER;
        wf_sort_words(ctx->page(), ctx->word_list(), ctx->zone_state());
    }
    // Texts of the words that are output: not shadows, not emptied by a merge.
    W visible() const
    {
        W v;
        for (int i = 0; i < ctx->nwords; ++i)
            if (!ctx->words[i]->shadow && wf_us_len(ctx->words[i]->text) > 0)
                v.push_back(text(ctx->words[i]->text));
        return v;
    }
    int shadows() const
    {
        int n = 0;
        for (int i = 0; i < ctx->nwords; ++i)
            n += ctx->words[i]->shadow;
        return n;
    }
    // Texts of the words that open a paragraph, in order.
    W paragraphs() const
    {
        W v;
        for (int i = 0; i < ctx->nwords; ++i)
            if (ctx->words[i]->marks & WF_WM_PARAGRAPH)
                v.push_back(text(ctx->words[i]->text));
        return v;
    }
};

TEST_F(Para, ShadowWordOnAnEarlierLineIsDropped)
{
    // "Bold" drawn, another line between, then drawn again half a point off: the first copy is
    // on the earlier snippet line and becomes the shadow.
    words(run(u"Bold", 100, 500, 6, 10) + run(u"other", 100, 400, 6, 10) +
          run(u"Bold", 100.5, 500.3, 6, 10));
    ASSERT_EQ(ctx->nwords, 3);
    wf_word *first = ctx->words[0], *second = ctx->words[2];
    ASSERT_LT(first->line, second->line);
    one_zone();
    sort();
    EXPECT_EQ(visible(), (W{u"Bold", u"other"}));
    EXPECT_EQ(first->shadow, 1);
    EXPECT_EQ(second->shadow, 0);
    EXPECT_TRUE(second->marks & WF_WM_HAS_SHADOW);
    for (int k = 0; k < second->nsnips; ++k)
        EXPECT_TRUE(second->snips[k].snip->marks & KIV_GM_SHADOW) << k;
}

TEST_F(Para, PartialRedrawBecomesShadowOfTheWholeWord)
{
    struct row {
        const char *name;
        std::vector<glyph_row> glyphs;
        W out;
        int shadows;
    };
    const row rows[] = {
        {"Tit over Title",
         run(u"Title", 100, 500, 6, 10) + run(u"x", 100, 300, 6, 10) +
             run(u"Tit", 100.2, 500, 6, 10),
         {u"Title", u"x"},
         1},
        // Tit, raised half a size, overlaps Title by a third of its own area: no shadow.
        {"Tit far off Title",
         run(u"Title", 100, 500, 6, 10) + run(u"x", 100, 300, 6, 10) + run(u"Tit", 118, 505, 6, 10),
         {u"Title", u"Tit", u"x"},
         0},
        {"different text",
         run(u"Title", 100, 500, 6, 10) + run(u"x", 100, 300, 6, 10) +
             run(u"Tab", 100.2, 500, 6, 10),
         {u"Title", u"Tab", u"x"},
         0},
    };
    for (const row &r : rows) {
        reset();
        words(r.glyphs);
        one_zone();
        sort();
        W got = visible();
        std::sort(got.begin(), got.end());
        W want = r.out;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << r.name;
        EXPECT_EQ(shadows(), r.shadows) << r.name;
    }
}

TEST_F(Para, ShadowDetectOffKeepsBothCopies)
{
    ctx->set.shadowdetect = 0;
    features();
    words(run(u"Bold", 100, 500, 6, 10) + run(u"other", 100, 400, 6, 10) +
          run(u"Bold", 100.5, 500.3, 6, 10));
    one_zone();
    sort();
    EXPECT_EQ(shadows(), 0);
}

TEST_F(Para, ScatteredPiecesMergedWhenTheGapWouldNotEndAWord)
{
    // "tion" drawn before "informa": word formation leaves two words; the merge joins them when
    // the gap is a tenth of a space width, not when it is two space widths.
    struct row {
        const char *name;
        double gap; // in space widths (2.5)
        bool superscript;
        W out;
    };
    const row rows[] = {
        {"tenth of a space", 0.1, false, {u"information", u"zz"}},
        {"two spaces", 2.0, false, {u"informa", u"tion", u"zz"}},
        {"superscript piece", 0.1, true, {u"informa", u"tion", u"zz"}},
    };
    for (const row &r : rows) {
        reset();
        const double x = 100 + 7 * 5 + r.gap * 2.5;
        words(run(u"informa", 100, 500, 5, 10) + run(u"zz", 100, 300, 5, 10) +
              run(u"tion", x, 500, 5, 10));
        ASSERT_EQ(ctx->nwords, 3) << r.name;
        if (r.superscript)
            for (int k = 0; k < ctx->words[2]->nsnips; ++k) {
                ctx->words[2]->snips[k].snip->marks |= KIV_GM_SUPERSCRIPT;
                ctx->words[2]->marks |= KIV_GM_SUPERSCRIPT;
            }
        one_zone();
        sort();
        EXPECT_EQ(visible(), r.out) << r.name;
        if (r.out.size() == 2) {
            wf_word *w = word(u"information");
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->nsnips, 11);
            EXPECT_NEAR(w->box.c[3].x, x + 20, 1e-9);
        }
    }
}

// Lines of a zone: each {first word, x, y}; 10-point type, space width 2.5.
std::vector<glyph_row> lines(std::initializer_list<std::pair<double, double>> at, double size = 10)
{
    std::vector<glyph_row> v;
    int n = 0;
    for (auto [x, y] : at) {
        const std::u16string w = u"w" + std::u16string(1, char16_t(u'a' + n++));
        v = v + run(w, x, y, 5, size) + run(u"tail", x + 30, y, 5, size);
    }
    return v;
}

TEST_F(Para, IndentationWindowOpensAParagraph)
{
    struct row {
        const char *name;
        double indent; // of the fourth line, in space widths
        W starts;
    };
    const row rows[] = {
        {"five space widths", 5, {u"wa", u"wd"}},
        {"twelve space widths", 12, {u"wa"}},
        {"none", 0, {u"wa"}},
    };
    for (const row &r : rows) {
        reset();
        words(lines({{100, 500},
                     {100, 488},
                     {100, 476},
                     {100 + r.indent * 2.5, 464},
                     {100, 452},
                     {100, 440}}));
        one_zone();
        sort();
        EXPECT_EQ(paragraphs(), r.starts) << r.name;
    }
}

TEST_F(Para, LineSpacingSettingDecidesAVerticalGap)
{
    // Lines 1.2 font sizes apart, the third 2.5 below the second: small spacing opens every
    // line, medium only the third, large none.
    struct row {
        int linespacing;
        W starts;
    };
    const row rows[] = {{2, {u"wa"}}, {0, {u"wa", u"wc"}}, {-2, {u"wa", u"wb", u"wc", u"wd"}}};
    for (const row &r : rows) {
        reset();
        ctx->set.linespacing = r.linespacing;
        words(lines({{100, 500}, {100, 488}, {100, 463}, {100, 451}}));
        one_zone();
        sort();
        EXPECT_EQ(paragraphs(), r.starts) << r.linespacing;
    }
}

TEST_F(Para, HeadingInLargerTypeMarksTheFollowingLine)
{
    words(run(u"Head", 100, 520, 8, 14) + run(u"body", 100, 500, 5, 10) +
          run(u"more", 100, 488, 5, 10));
    one_zone();
    sort();
    EXPECT_EQ(paragraphs(), (W{u"Head", u"body"}));
    EXPECT_TRUE(word(u"Head")->marks & WF_WM_SMALL_PARAGRAPH);
    EXPECT_FALSE(word(u"body")->marks & WF_WM_SMALL_PARAGRAPH);
}

TEST_F(Para, FragmentTextMatch)
{
    words(run(u"Title", 100, 500, 6, 10) + run(u"itl", 100, 400, 6, 10) +
          run(u"tlx", 100, 300, 6, 10) + run(u"T", 100, 200, 6, 10));
    ASSERT_EQ(ctx->nwords, 4);
    wf_word *title = ctx->words[0];
    EXPECT_EQ(wf_same_text_min_fragment(ctx, title, ctx->words[1], 0), 1);
    EXPECT_EQ(wf_same_text_min_fragment(ctx, ctx->words[1], title, 0), 1);
    EXPECT_EQ(wf_same_text_min_fragment(ctx, title, ctx->words[2], 0), 0);
    EXPECT_EQ(wf_same_text_min_fragment(ctx, title, ctx->words[3], 0), 1);
}

TEST_F(Para, OverlapScanActsOnTheSamePairsAsTheScanOfAllPairs)
{
    // Random pages with words redrawn over themselves (whole, in part, one glyph, shifted by
    // up to two points), tall words and words on other lines: the zone's overlap scan marks the
    // same shadows and the same word and glyph marks as a check of every pair in order.
    struct state {
        std::vector<int> shadow;
        std::vector<uint32_t> marks;
    };
    auto snapshot = [this] {
        state st;
        for (int i = 0; i < ctx->nwords; ++i) {
            const wf_word *w = ctx->words[i];
            st.shadow.push_back(w->shadow);
            st.marks.push_back(w->marks);
            for (int k = 0; k < w->nsnips; ++k)
                st.marks.push_back(w->snips[k].snip->marks);
        }
        return st;
    };
    const std::u16string texts[] = {u"Title", u"Tit", u"itle", u"T", u"e", u"word", u"or", u"x"};
    int shadows_seen = 0, pages = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        auto uni = [&rng](double a, double b) {
            return std::uniform_real_distribution<double>(a, b)(rng);
        };
        std::vector<glyph_row> g;
        for (int k = 0; k < 150; ++k) {
            const std::u16string &t = texts[rng() % 8];
            const double size = rng() % 10 == 0 ? 60 : 10;
            const double x = 20 + 40 * double(rng() % 12), y = 700 - 14 * double(rng() % 40);
            g = g + run(t, x, y, 0.6 * size, size);
            if (rng() % 3 == 0) // a redraw near it
                g = g + run(rng() % 2 ? t : t.substr(0, 1), x + uni(-2, 2), y + uni(-2, 2),
                            0.6 * size, size);
        }
        state st[2];
        for (int pass = 0; pass < 2; ++pass) {
            reset();
            words(g);
            one_zone();
            wf_word **w = ctx->words;
            const int n = ctx->nwords;
            if (pass == 0) {
                for (int i = 0; i + 1 < n; ++i)
                    for (int j = i + 1; j < n && !w[i]->shadow; ++j)
                        wf_check_words_pair_overlapping(ctx, w[i], w[j]);
            } else {
                wf_check_words_overlapping(ctx, w, n);
            }
            st[pass] = snapshot();
        }
        EXPECT_EQ(st[0].shadow, st[1].shadow) << seed;
        EXPECT_EQ(st[0].marks, st[1].marks) << seed;
        for (int v : st[0].shadow)
            shadows_seen += v;
        ++pages;
    }
    EXPECT_EQ(pages, 6);
    EXPECT_GT(shadows_seen, 50);
    RecordProperty("shadows", shadows_seen);
}

TEST_F(Para, PageOfThousandsOfWordsInOneZoneInBoundedTime)
{
    // 60 lines of 70 words: the all-pairs shadow scan, the merge and paragraphs on one zone.
    std::vector<glyph_row> g;
    for (int l = 0; l < 60; ++l)
        for (int w = 0; w < 70; ++w) {
            const auto r = run(u"ab", 10 + 15 * w, 780 - 12 * l, 4, 10);
            g.insert(g.end(), r.begin(), r.end());
        }
    words(g);
    ASSERT_EQ(ctx->nwords, 4200);
    one_zone();
    const double units = kivtest::cost_units_of([&] { sort(); });
    EXPECT_EQ(visible().size(), 4200u);
    EXPECT_EQ(shadows(), 0);
    EXPECT_LT(units, 20);
    RecordProperty("cost_units", std::to_string(units));
}

} // namespace
