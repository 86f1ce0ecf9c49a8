// The word finder's steps on a glyph stream decoded from the input: settings from the first
// bytes, then 12 bytes per glyph (text, position, width, size, angle, font, character spacing,
// space width, include box), with codes for non-finite and huge numbers. Every page must keep
// its lines and words consistent and be freed without leaks; one settings bit runs the zone,
// layout-grid and table stages (the driver's stage runner), builds the page result and cuts
// its text units.
#include "kiv_engine.h"
#include "kiv_wf.h"
#include "kiv_wf_main.h"
#include "kiv_wf_run.h"
#include "kiv_wf_tables.h"
#include "kivlib.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>

namespace
{

constexpr char16_t alphabet[] = {u'a',   u'Z',   u'0',   u',',   u'.',   u'-',   0x00AD,
                                 u' ',   0x00A0, 0x00B4, 0x0301, 0x05D0, 0x05D1, 0x0627,
                                 0x4E2D, 0x3000, 0x2022, 0xFDD0, 0xE000, 0xD800, 0x2010};

double number(uint8_t code, double scale)
{
    switch (code) {
    case 0xFF:
        return std::numeric_limits<double>::quiet_NaN();
    case 0xFE:
        return std::numeric_limits<double>::infinity();
    case 0xFD:
        return -1e300;
    default:
        return (int(code) - 64) * scale;
    }
}

// Lines, cells and words agree. After word order (sorted) a word joined to the scattered word
// before it is left empty, and a joined word holds snippets of the other piece's line as well.
void check(const wf_context *ctx, bool sorted)
{
    std::map<const wf_snippet *, std::pair<int, int>> where; // line, position
    for (int l = 0; l < ctx->nlines; ++l) {
        const wf_snip_line &L = ctx->lines[l];
        for (int c = 0; c < L.ncells; ++c)
            if (L.cells[c] != nullptr && L.cells[c]->first + L.cells[c]->count > L.count)
                std::abort();
        for (int i = 0; i < L.count; ++i)
            where[L.snips[i]] = {l, i};
    }
    for (int i = 0; i < ctx->nwords; ++i) {
        const wf_word *w = ctx->words[i];
        if (sorted && wf_us_len(w->text) == 0) {
            if (w->nsnips != 0)
                std::abort();
            continue;
        }
        if (w->line < 0 || w->line >= ctx->nlines)
            std::abort();
        int chars = 0;
        for (int k = 0; k < w->nsnips; ++k) {
            const wf_word_snip &e = w->snips[k];
            auto it = where.find(e.snip);
            if (it == where.end() || it->second.second != e.position ||
                (!sorted && it->second.first != w->line))
                std::abort();
            chars += e.chars;
        }
        if (size_t(chars) != wf_us_len(w->text))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 64 * 1024)
        return 0;
    KIV *kiv = KIV_new();
    if (kiv == nullptr)
        return 0;
    auto *ctx = new wf_context{};
    wf_services services;
    services.core = kiv->core;
    services.bidi = kiv->bidi;
    services.spare = &kiv->wf_spare;
    services.area = {0, 0, 612, 792};
    wf_take_services(ctx, services);
    wf_settings &s = ctx->set;
    s.granularity = data[0] % 5;
    s.removedummyspaces = (data[0] >> 3) % 3;
    s.numericentities = (data[0] >> 5) & 1;
    s.usemetrics = (data[0] >> 6) & 1;
    s.useclasses = data[1] & 1;
    s.shadowdetect = (data[1] >> 1) & 1;
    s.dehyphenate = (data[1] >> 2) & 1;
    s.zonechaining = (data[1] >> 3) % 3;
    s.bidilevel = (data[1] >> 5) % 3;
    s.includeboxorder = data[2] % 3;
    s.wordsort = (data[2] >> 2) % 3;
    s.superscript = (data[2] >> 4) % 3;
    s.usecharspacing = (data[2] >> 6) & 1;
    if (data[3] & 1)
        s.spacewidths.push_back({1, double(data[3] >> 4) / 4});
    if (data[3] & 2)
        s.bullets.push_back({{2}, u"-"});
    ctx->features = WF_FF_ALWAYS | (s.shadowdetect ? WF_FF_SHADOWDETECT : 0) |
                    (s.dehyphenate ? WF_FF_DEHYPHENATE : 0) |
                    (s.useclasses ? WF_FF_USECLASSES : 0) | (s.usemetrics ? WF_FF_USEMETRICS : 0) |
                    (s.zonechaining ? WF_FF_ZONECHAINING : 0);
    // with bit 8 of the fourth byte the zone and table steps run, settings from the rest
    const bool zones_and_tables = (data[3] & 8) != 0;
    if (zones_and_tables) {
        s.merge = 2;
        s.layoutdetect = 1 + (data[0] >> 7) * 2;
        s.layoutastable = 1;
        s.supertablecolumns = 2 + (data[3] >> 6);
        s.multilinecells = 1;
        s.mergetables = (data[1] >> 7) * 3;
        s.tabledetect = 2;
        // zone order by columns or by rows
        s.layoutcolumnhint = (data[2] >> 7) != 0 ? WF_COLUMNHINT_SINGLE : WF_COLUMNHINT_MULTI;
        kiv_wf_set_features(ctx);
    }
    ctx->finder = wf_start_ls_finder(ctx);
    pdc_core *core = ctx->core;
    kiv_pdc_try(core, [&] {
        wf_initalize_snip_list(ctx->page(), ctx->line_store());
        double x = 100, y = 700;
        for (size_t i = 4; i + 12 <= size; i += 12) {
            const uint8_t *g = data + i;
            x += number(g[1], 0.5);
            y += number(g[2], 0.5);
            const double width = number(g[3], 0.25), fsize = number(g[4], 0.5);
            const double a = number(g[5], 0.1);
            kiv_glyph glyph{};
            const char16_t unit = alphabet[g[0] % (sizeof alphabet / sizeof alphabet[0])];
            kiv_glyph_text_set(glyph.text, reinterpret_cast<const uint16_t *>(&unit), 1);
            const double c = std::cos(a), sn = std::sin(a);
            glyph.width = width;
            glyph.end = {x + width * c, y + width * sn};
            glyph.charspacing = number(g[7], 0.1);
            glyph.next = {glyph.end.x + glyph.charspacing * c,
                          glyph.end.y + glyph.charspacing * sn};
            glyph.alpha = a;
            glyph.beta = a + M_PI / 2;
            glyph.size = {-sn * fsize, c * fsize};
            glyph.layout_size = glyph.size;
            glyph.fontsize = std::fabs(fsize);
            glyph.layout_fontsize = glyph.fontsize;
            glyph.spacewidth = number(g[8], 0.1);
            glyph.fontid = g[6] % 4;
            glyph.includebox = g[9] % 3;
            glyph.tm = {c, sn, -sn, c, x, y};
            glyph.rotm = glyph.tm;
            wf_set_snippet_ICU_properties(&glyph);
            const wf_snippet *p = wf_get_prev_snip_in_cur_line(ctx);
            if (!(glyph.classes & KIV_GC_SPACE) ||
                (s.useclasses && (p == nullptr || !(p->classes & KIV_GC_SPACE)))) {
                wf_snippet *sn2 = wf_copy_snip(ctx->page(), ctx->line_store(), &glyph);
                wf_accumulate_text_segment(ctx->page(), ctx->line_store(), sn2);
            }
            if (g[10] == 0)
                wf_add_snip_line_to_list(ctx->page(), ctx->line_store());
            x += width;
        }
        wf_add_snip_line_to_list(ctx->page(), ctx->line_store());
        wf_run_stages(ctx, WF_STAGE_WORDS, WF_STAGE_WORDS);
        check(ctx, false);
        if (zones_and_tables) {
            // zones, the layout grid with supertables and nested grids, zone tables with
            // nested tables and multi-line cells, tables merged down and up, and the tree
            if (wf_run_stages(ctx, WF_STAGE_ZONES, WF_STAGE_WORD_ORDER) != 0)
                return;
            check(ctx, true);
            ctx->analysed = true;
            ctx->analysis = wf_run_result(ctx);
            // the text units of the result, as text retrieval cuts them
            for (int count = 0;;) {
                const pdc_us *u = kiv_wf_gettext(ctx, &count);
                if (u == nullptr || kiv_pdc_us_length(u) == 0)
                    break;
                while (kiv_wf_get_ginfo(ctx) != nullptr) {
                }
            }
            return;
        }
        wf_run_page_zone(ctx, (data[3] & 4) != 0);
        wf_run_stages(ctx, WF_STAGE_WORD_ORDER, WF_STAGE_WORD_ORDER);
        check(ctx, true);
    });
    wf_free_page_result(&ctx->result);
    kiv_pdc_us_delete(ctx->unittext);
    wf_free_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
    wf_free_snip_list(ctx->page(), ctx->line_store());
    wf_free_finder_tables(ctx->finder);
    wf_stop_ls_finder(ctx->finder);
    wf_arena_release(core, ctx->arena);
    delete ctx;
    KIV_delete(kiv);
    return 0;
}
