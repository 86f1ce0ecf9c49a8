// The word finder's stages on records made by hand: no context, no engine object. Intake and
// lines run on a page state and a line store; word formation on those, its own records and strip
// hooks the test supplies; word order and the result hierarchy on a word list, a zone state
// holding one hand-made zone and a page result. Each must give what the whole context gives.
#include "kiv_wf_tables.h"
#include "kiv_wf_zones.h"
#include "wf_stream.h"

#include <utility>

namespace
{

// What one strip hook call saw: 'b' begin or 'e' end, with the word's index.
using strip_call = std::pair<char, int>;

class StageRecords : public WordFinder
{
  protected:
    wf_page_state pg;
    wf_line_store lines;
    wf_line_words lwords;
    wf_word_list wlist;
    wf_zone_state zones;
    wf_page_result result;
    std::vector<strip_call> calls;

    void SetUp() override
    {
        WordFinder::SetUp();
        pg.core = core;
        pg.bidi = bidi;
        pg.stage = WF_STAGE_INTAKE;
        pg.pagearea = {0, 0, 612, 792};
        kiv_wf_set_features(&pg);
        wf_initalize_snip_list(&pg, &lines);
        zones.finder = new wf_ls_finder{};
        zones.finder->core = core;
    }
    void TearDown() override
    {
        wf_free_page_result(&result);
        wf_free_word_list(&pg, &lwords, &wlist);
        wf_free_snip_list(&pg, &lines);
        wf_free_finder_tables(zones.finder);
        wf_stop_ls_finder(zones.finder);
        wf_arena_release(core, pg.arena);
        WordFinder::TearDown();
    }

    // The strip hooks keep what the zone stage's steps keep for word formation to read (the
    // open strip and the strip count) and note each call.
    static int begin(void *arg, wf_word *w)
    {
        auto *t = static_cast<StageRecords *>(arg);
        wf_strip s{};
        s.open = 1;
        s.firstword = s.lastword = w->index;
        t->zones.finder->strips.push_back(s);
        t->calls.emplace_back('b', w->index);
        return int(t->zones.finder->strips.size()) - 1;
    }
    static void end(void *arg, wf_word *w, int *, int)
    {
        auto *t = static_cast<StageRecords *>(arg);
        if (!t->zones.finder->strips.empty()) {
            t->zones.finder->strips.back().open = 0;
            t->zones.finder->strips.back().lastword = w->index;
        }
        t->calls.emplace_back('e', w->index);
    }

    // Intake, lines and words on the hand-made records; hooks false: no strip hooks at all.
    void stage_words(const std::vector<glyph_row> &rows, bool hooks = true)
    {
        for (const glyph_row &r : rows) {
            kiv_glyph g = make_glyph(core, r);
            wf_set_snippet_ICU_properties(&g);
            const wf_snippet *p = wf_get_prev_snip_in_cur_line(&lines);
            if ((g.classes & KIV_GC_SPACE) && !((pg.features & WF_FF_USECLASSES) &&
                                                (p == nullptr || !(p->classes & KIV_GC_SPACE)))) {
                continue;
            }
            wf_snippet *s = wf_copy_snip(&pg, &lines, &g);
            wf_accumulate_text_segment(&pg, &lines, s);
        }
        wf_add_snip_line_to_list(&pg, &lines);
        pg.stage = WF_STAGE_WORDS;
        wf_initalize_word_list(&pg, &lwords, &wlist);
        wf_strip_steps steps;
        steps.arg = this;
        steps.begin = begin;
        steps.end = end;
        for (int l = 0; l < lines.nlines; ++l)
            wf_form_words_in_line(&pg, &lines, &lwords, &wlist, &zones, hooks ? &steps : nullptr,
                                  l);
        if (lines.nlines > 0)
            wf_fix_superscript_as_dropcap(&pg, &wlist);
    }

    std::vector<std::u16string> stage_texts() const
    {
        std::vector<std::u16string> v;
        for (int i = 0; i < wlist.nwords; ++i)
            v.push_back(text(wlist.words[i]->text));
        return v;
    }
};

// Three lines, two of them in two columns, a hyphenated line end and a label: the text of a form or
// a two-column page, where strips split at the column gap.
std::vector<glyph_row> two_columns()
{
    return run(u"Total: 12 items", 72, 700, 6, 10, 0.5) + run(u"North", 400, 700, 6, 10, 0.5) +
           run(u"Price per-", 72, 686, 6, 10, 0.5) + run(u"haps more", 72, 672, 6, 10, 0.5) +
           run(u"East", 400, 672, 6, 10, 0.5);
}

// Word formation on its own records gives the words, marks, boxes and strips of the whole
// context's pipeline, whose strips the zone steps made.
TEST_F(StageRecords, WordsMatchTheWholeContext)
{
    const auto rows = two_columns();
    words(rows); // the whole context, strips by the zone steps
    stage_words(rows);

    ASSERT_GE(ctx->nwords, 9);
    ASSERT_EQ(stage_texts(), word_texts());
    for (int i = 0; i < ctx->nwords; ++i) {
        const wf_word *a = ctx->words[i], *b = wlist.words[i];
        EXPECT_EQ(a->marks, b->marks) << i;
        EXPECT_EQ(a->line, b->line) << i;
        EXPECT_EQ(a->zoneslot, b->zoneslot) << i;
        EXPECT_EQ(a->hyphen, b->hyphen) << i;
        EXPECT_EQ(a->fontrun, b->fontrun) << i;
        EXPECT_EQ(a->nsnips, b->nsnips) << i;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(a->box.c[k].x, b->box.c[k].x) << i;
            EXPECT_EQ(a->box.c[k].y, b->box.c[k].y) << i;
        }
    }
    // the dehyphenation mark of the line end reaches the next line's first word
    const wf_word *per = word(u"per-");
    ASSERT_NE(per, nullptr);
    EXPECT_NE(per->marks & WF_WM_DEHYPHENATED, 0u);

    // the hooks saw every strip the zone steps made, in order, each begun and ended once
    const std::vector<wf_strip> &want = ctx->finder->strips;
    const std::vector<wf_strip> &got = zones.finder->strips;
    ASSERT_GE(want.size(), 5u); // both columns of the first and last line
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].firstword, want[i].firstword) << i;
        EXPECT_EQ(got[i].lastword, want[i].lastword) << i;
        EXPECT_EQ(got[i].open, 0) << i;
    }
    ASSERT_EQ(calls.size(), 2 * want.size());
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].first, i % 2 == 0 ? 'b' : 'e') << i;
}

// Without strip hooks word formation still forms every word; no strip is made or counted.
TEST_F(StageRecords, WordsWithoutStripHooks)
{
    const auto rows = two_columns();
    words(rows);
    stage_words(rows, false);
    EXPECT_EQ(stage_texts(), word_texts());
    EXPECT_TRUE(zones.finder->strips.empty());
    EXPECT_TRUE(calls.empty());
    for (int i = 0; i < wlist.nwords; ++i)
        EXPECT_EQ(wlist.words[i]->zoneslot, 1) << i; // the strip counter never moved
}

// Word order and the page result on a word list in one hand-made zone: lines drawn bottom
// first come out top down, each line's words left to right, in the walk the text units take.
TEST_F(StageRecords, OrderAndHierarchyOnOneZone)
{
    stage_words(run(u"third line", 72, 672, 6, 10, 0.5) + run(u"first line", 72, 700, 6, 10, 0.5) +
                    run(u"second", 72, 686, 6, 10, 0.5),
                false);
    ASSERT_EQ(wlist.nwords, 5);

    auto *z = static_cast<wf_zone *>(kiv_pdc_malloc(core, sizeof(wf_zone), "test zone"));
    *z = wf_zone{};
    z->includebox = -1;
    z->firstchain = z->lastchain = -1;
    z->layoutowner = -1;
    wf_get_box_from_rc(&pg.pagearea, &z->box);
    wf_set_rotate_matrix(&pg, 0, z->box.c[2].x, z->box.c[2].y, &z->rotm, &z->rotinv);
    zones.finder->zones = static_cast<wf_zone **>(kiv_pdc_malloc(core, sizeof(wf_zone *), "test"));
    zones.finder->zones[0] = z;
    zones.finder->nzones = zones.finder->zonecap = 1;
    for (int i = 0; i < wlist.nwords; ++i)
        wlist.words[i]->zoneslot = 1;

    pg.stage = WF_STAGE_WORD_ORDER;
    wf_sort_words(&pg, &wlist, &zones);
    ASSERT_EQ(wf_build_page_result(&pg, &wlist, &zones, &result), 0);
    const wf_rnode *page = result.page;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->kind, WF_NODE_PAGE);

    // the words in the tree's pre-order, and in the order the text units take
    std::vector<std::u16string> walked, taken;
    int zonenodes = 0;
    std::vector<const wf_rnode *> stack{page};
    while (!stack.empty()) {
        const wf_rnode *n = stack.back();
        stack.pop_back();
        if (n->kind & WF_NODE_ZONE)
            ++zonenodes;
        if (n->kind & WF_NODE_WORD)
            walked.push_back(text(n->word->text));
        std::vector<const wf_rnode *> children;
        for (const wf_rnode *c = n->first; c != nullptr; c = c->next)
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    for (const wf_rnode *w : result.words)
        taken.push_back(text(w->word->text));
    EXPECT_EQ(zonenodes, 1);
    const std::vector<std::u16string> want = {u"first", u"line", u"second", u"third", u"line"};
    EXPECT_EQ(walked, want);
    EXPECT_EQ(taken, want);
}

} // namespace
