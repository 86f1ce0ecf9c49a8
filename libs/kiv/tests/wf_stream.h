// Synthetic glyph streams for the word-finder stage tests: each row is one glyph as the glyph
// loop would hand it over, {text, x, y, width, size, angle (degrees), font, Tc, space width,
// include box}. The word finder runs on its services alone: a core, an ICU bidi object and
// spare storage of the fixture's own, no engine object.
#ifndef KIV_TESTS_WF_STREAM_H
#define KIV_TESTS_WF_STREAM_H

#include "kiv_wf.h"
#include "kiv_wf_main.h"
#include "kiv_wf_run.h"
#include "kiv_wf_tables.h"
#include "kivlib.h"
#include "pc_core.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <unicode/ubidi.h>
#include <vector>

// The children of a node of a page result.
inline std::vector<const wf_rnode *> rnode_children(const wf_rnode *n)
{
    std::vector<const wf_rnode *> out;
    for (const wf_rnode *c = n->first; c != nullptr; c = c->next)
        out.push_back(c);
    return out;
}

// The words of a zone or cell of a page result, through its paragraphs and lines.
inline std::vector<const wf_rnode *> rnode_words(const wf_rnode *n)
{
    std::vector<const wf_rnode *> out;
    for (const wf_rnode *p = n->first; p != nullptr; p = p->next) {
        EXPECT_TRUE((p->kind & WF_NODE_PARA) != 0);
        for (const wf_rnode *l = p->first; l != nullptr; l = l->next) {
            EXPECT_TRUE((l->kind & WF_NODE_LINE) != 0);
            for (const wf_rnode *w = l->first; w != nullptr; w = w->next)
                out.push_back(w);
        }
    }
    return out;
}

struct glyph_row {
    std::u16string text;
    double x, y, width, size;
    double angle = 0; // degrees
    int font = 0;
    double Tc = 0;
    double sw = 0; // space width; 0: a quarter of the size
    int ibox = 0;
};

class WordFinder : public ::testing::Test
{
  protected:
    pdc_core *core = nullptr;
    UBiDi *bidi = nullptr;
    wf_spare_blocks *spare = nullptr;
    wf_context *ctx = nullptr;

    void SetUp() override
    {
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_NE(core, nullptr);
        bidi = ubidi_open();
        ASSERT_NE(bidi, nullptr);
        reset();
    }
    void TearDown() override
    {
        release();
        kiv_wf_free_spare(core, &spare);
        ubidi_close(bidi);
        kiv_pdc_delete_core(core);
    }
    void release()
    {
        if (ctx == nullptr)
            return;
        wf_free_page_result(&ctx->result);
        wf_free_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
        wf_free_snip_list(ctx->page(), ctx->line_store());
        wf_free_finder_tables(ctx->finder);
        wf_stop_ls_finder(ctx->finder);
        wf_arena_release(core, ctx->arena);
        delete ctx;
        ctx = nullptr;
    }
    // A fresh word finder with default settings; change ctx->set, then call features().
    void reset()
    {
        release();
        ctx = new wf_context{};
        wf_services services;
        services.core = core;
        services.bidi = bidi;
        services.spare = &spare;
        services.area = {0, 0, 612, 792};
        wf_take_services(ctx, services);
        ctx->stage = WF_STAGE_INTAKE;
        ctx->finder = wf_start_ls_finder(ctx);
        wf_initalize_snip_list(ctx->page(), ctx->line_store());
        features();
    }
    // The feature flags from the settings, as the driver sets them.
    void features() { kiv_wf_set_features(ctx); }

    static kiv_glyph make_glyph(pdc_core * /*core*/, const glyph_row &r)
    {
        const double a = r.angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
        kiv_glyph g{};
        g.width = r.width;
        g.end = {r.x + r.width * c, r.y + r.width * s};
        g.next = {g.end.x + r.Tc * c, g.end.y + r.Tc * s};
        g.alpha = a;
        g.beta = a + M_PI / 2;
        g.size = {-s * r.size, c * r.size};
        g.layout_size = g.size;
        g.charspacing = r.Tc;
        g.spacewidth = r.sw != 0 ? r.sw : 0.25 * r.size;
        g.fontid = r.font;
        g.fontsize = r.size;
        g.layout_fontsize = r.size;
        kiv_glyph_text_set(g.text, reinterpret_cast<const uint16_t *>(r.text.data()),
                           r.text.size());
        g.tm = {c, s, -s, c, r.x, r.y};
        g.rotm = g.tm;
        g.includebox = r.ibox;
        return g;
    }

    // Glyph intake as the driver runs it for an unrotated page.
    void feed(const std::vector<glyph_row> &rows)
    {
        for (const glyph_row &r : rows) {
            kiv_glyph g = make_glyph(ctx->core, r);
            wf_set_snippet_ICU_properties(&g);
            const wf_snippet *p = wf_get_prev_snip_in_cur_line(ctx);
            if ((g.classes & KIV_GC_SPACE) && !((ctx->features & WF_FF_USECLASSES) &&
                                                (p == nullptr || !(p->classes & KIV_GC_SPACE)))) {
                continue;
            }
            wf_snippet *s = wf_copy_snip(ctx->page(), ctx->line_store(), &g);
            wf_accumulate_text_segment(ctx->page(), ctx->line_store(), s);
        }
    }
    void finish() { wf_add_snip_line_to_list(ctx->page(), ctx->line_store()); }

    // Intake, lines and word formation.
    void words(const std::vector<glyph_row> &rows)
    {
        feed(rows);
        finish();
        wf_run_stages(ctx, WF_STAGE_WORDS, WF_STAGE_WORDS);
    }

    static std::u16string text(const pdc_us *s)
    {
        return std::u16string(reinterpret_cast<const char16_t *>(kiv_pdc_us_get_cptr(s)),
                              kiv_pdc_us_length(s));
    }
    static std::u16string text(const wf_word_text &t)
    {
        return std::u16string(reinterpret_cast<const char16_t *>(wf_us_ptr(t)), t.len);
    }
    static std::u16string text(const kiv_glyph_text &t)
    {
        return std::u16string(reinterpret_cast<const char16_t *>(t.units), t.len);
    }
    std::u16string line_text(int line) const
    {
        std::u16string t;
        for (int i = 0; i < ctx->lines[line].count; ++i)
            t += text(ctx->lines[line].snips[i]->text);
        return t;
    }
    std::vector<std::u16string> word_texts() const
    {
        std::vector<std::u16string> v;
        for (int i = 0; i < ctx->nwords; ++i)
            v.push_back(text(ctx->words[i]->text));
        return v;
    }
    wf_word *word(const std::u16string &t) const
    {
        for (int i = 0; i < ctx->nwords; ++i)
            if (text(ctx->words[i]->text) == t)
                return ctx->words[i];
        return nullptr;
    }
};

// Rows for a run of letters from x on, each advancing by its width plus gap.
inline std::vector<glyph_row> run(const std::u16string &s, double x, double y, double w,
                                  double size, double gap = 0, int font = 0, double Tc = 0,
                                  double sw = 0)
{
    std::vector<glyph_row> v;
    for (char16_t c : s) {
        v.push_back({std::u16string(1, c), x, y, w, size, 0, font, Tc, sw, 0});
        x += w + gap;
    }
    return v;
}

inline std::vector<glyph_row> operator+(std::vector<glyph_row> a, const std::vector<glyph_row> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#endif
