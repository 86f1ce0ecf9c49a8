// Hostile glyph streams through every word-finder stage: random positions, sizes, angles,
// scripts, shadows and non-finite numbers. Each page must keep the structural invariants (cells
// and word entries inside their lines, every snippet owned once) and finish quickly.
#include "../../../tests/cost.h"
#include "wf_stream.h"

#include <limits>
#include <map>
#include <random>
#include <set>

namespace
{

// Adds to the word finder fixture the checks that each random page goes through twice, first on
// the words as found and again after word order. The second pass allows more, so the fixture has
// to remember which of the two states the page is in.
class Stress : public WordFinder
{
  protected:
    // False from the start of a page until wf_sort_words has run. While false, an empty word or a
    // word with snippets from another line fails the check.
    bool sorted = false;
    // A failed ASSERT leaves only this helper, so the caller has to ask HasFatalFailure to stop
    // the test.
    void check_invariants()
    {
        std::set<const wf_snippet *> seen;
        std::map<const wf_snippet *, std::pair<int, int>> where; // line, position
        for (int l = 0; l < ctx->nlines; ++l) {
            const wf_snip_line &L = ctx->lines[l];
            ASSERT_GE(L.count, 1);
            ASSERT_LE(L.count, L.capacity);
            ASSERT_LT(L.runstart, L.count);
            for (int i = 0; i < L.count; ++i) {
                ASSERT_NE(L.snips[i], nullptr);
                // The set spans all lines of the page, so a snippet shared by two lines fails just
                // like one repeated within a line.
                ASSERT_TRUE(seen.insert(L.snips[i]).second) << "snippet stored twice";
                where[L.snips[i]] = {l, i};
            }
            for (int c = 0; c < L.ncells; ++c) {
                if (L.cells[c] == nullptr)
                    continue;
                ASSERT_GE(L.cells[c]->first, 0);
                ASSERT_GE(L.cells[c]->count, 0);
                // A cell is a range of snippet positions: first 3 with count 2 fits a line of 5
                // snippets, but not one of 4.
                ASSERT_LE(L.cells[c]->first + L.cells[c]->count, L.count);
            }
        }
        for (int i = 0; i < ctx->nwords; ++i) {
            const wf_word *w = ctx->words[i];
            // Only word order empties a word: one joined to the scattered word before it.
            if (wf_us_len(w->text) == 0) {
                ASSERT_TRUE(sorted);
                ASSERT_EQ(w->nsnips, 0);
                continue;
            }
            ASSERT_GE(w->line, 0);
            ASSERT_LT(w->line, ctx->nlines);
            int chars = 0;
            for (int k = 0; k < w->nsnips; ++k) {
                // A joined word holds snippets of the other piece's line as well.
                auto it = where.find(w->snips[k].snip);
                ASSERT_NE(it, where.end());
                if (!sorted) {
                    ASSERT_EQ(it->second.first, w->line);
                }
                ASSERT_EQ(it->second.second, w->snips[k].position);
                chars += w->snips[k].chars;
            }
            // The snippets' character counts must add up to the word's text length in UTF-16
            // units, so text can't be gained or lost without its snippet entry.
            ASSERT_EQ(size_t(chars), wf_us_len(w->text));
        }
    }

    // Puts every word into a single zone without a table and runs word order over it. The page
    // must already have its words.
    void one_zone_and_sort()
    {
        wf_zone z{};
        z.firstchain = z.lastchain = -1;
        for (int i = 0; i < ctx->nwords; ++i)
            ctx->words[i]->zoneslot = 1;
        wf_add_zone(ctx->page(), ctx->zone_state(), &z);
        const int n = ctx->nwords;
        ctx->stage = WF_STAGE_WORD_ORDER;
        wf_sort_words(ctx->page(), ctx->word_list(), ctx->zone_state());
        sorted = true;
        // Joining empties a word but leaves it in the list, so the count must not change.
        ASSERT_EQ(ctx->nwords, n);
    }
};

TEST_F(Stress, RandomPagesKeepTheInvariants)
{
    const std::u16string alphabet =
        u"abcXYZ019.,-\u00B4\u0301 \u05D0\u05D1\u0627\u4E2D\u00AD\u2022";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The fixed seed and the plain modulo in pick give the same pages on every run, so a failing
    // page can be reproduced.
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int page = 0; page < 150; ++page) {
        reset();
        // One fixture object serves all 150 pages, so the flag left true by the previous page must
        // be cleared.
        sorted = false;
        ctx->set.granularity = pick(5);
        ctx->set.removedummyspaces = pick(3);
        ctx->set.numericentities = pick(2);
        ctx->set.usemetrics = pick(4) != 0;
        ctx->set.includeboxorder = pick(2);
        ctx->set.zonechaining = pick(3);
        ctx->set.bidilevel = pick(3);
        ctx->set.wordsort = pick(3);
        features();
        std::vector<glyph_row> rows;
        double x = 100, y = 700;
        const int n = 50 + pick(400);
        for (int i = 0; i < n; ++i) {
            // Values 0 to 9 each select one disturbance; 10 to 19, half of the glyphs, stay plain.
            const int action = pick(20);
            if (action == 0) { // new line
                y -= 12;
                x = 100 + pick(50);
            } else if (action == 1) { // jump back: shadows and overlaps
                x -= pick(12);
            }
            glyph_row r{std::u16string(1, alphabet[size_t(pick(int(alphabet.size())))]), x, y, 5,
                        10};
            switch (action) {
            case 2:
                r.size = 40;
                r.width = 30;
                break;
            case 3:
                r.y += 3;
                r.size = 6;
                break;
            case 4:
                r.angle = pick(360);
                break;
            case 5:
                r.width = 0;
                break;
            case 6:
                r.Tc = pick(10);
                break;
            case 7:
                r.ibox = pick(3);
                break;
            case 8:
                // A quarter of these are NaN, the rest split evenly between 1e300 and minus
                // infinity. Only the glyph's copy changes; the running x stays finite, so later
                // glyphs are placed normally.
                r.x = pick(4) == 0 ? nan : pick(2) ? 1e300 : -inf;
                break;
            case 9:
                r.size = 0;
                break;
            default:
                break;
            }
            rows.push_back(r);
            // The advance ignores the glyph's own width, so a glyph widened to 30 is overlapped by
            // its successors. One time in three a gap of 0 to 19 is added.
            x += pick(3) == 0 ? 5 + pick(20) : 5;
        }
        words(rows);
        check_invariants();
        one_zone_and_sort();
        check_invariants();
        if (HasFatalFailure())
            return;
    }
}

TEST_F(Stress, LongRightToLeftLineStaysLinear)
{
    // 60000 Hebrew glyphs drawn right to left on one baseline.
    std::vector<glyph_row> rows;
    // The step of 5 equals the glyph width, so neighbours touch without gaps.
    for (int i = 0; i < 60000; ++i)
        rows.push_back({std::u16string(1, char16_t(0x05D0 + i % 20)), 1e6 - 5.0 * i, 500, 5, 10});
    const double units = kivtest::cost_units_of([&] {
        feed(rows);
        finish();
    });
    ASSERT_EQ(ctx->nlines, 1);
    EXPECT_EQ(ctx->lines[0].count, 60000);
    // linear: a few units; comparing each glyph with every other: thousands
    EXPECT_LT(units, 150);
    RecordProperty("cost_units", std::to_string(units));
    // Each run of at most WF_RTL_RUN_MAX glyphs is in left-to-right order.
    int ordered = 0;
    for (int i = 0; i + 1 < ctx->lines[0].count; ++i)
        ordered += ctx->lines[0].snips[i]->tm.e < ctx->lines[0].snips[i + 1]->tm.e;
    // Each border between runs costs one ordered pair. With runs of 1000, for example, 59 borders
    // leave 59940 ordered pairs, above the bound of 59878; the factor 2 leaves room for shorter
    // runs.
    EXPECT_GT(ordered, 60000 - 2 * (60000 / WF_RTL_RUN_MAX + 1));
}

} // namespace
