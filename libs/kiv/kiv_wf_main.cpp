// The word finder's driver: start and stop, glyph intake with the page rotation vote, the page
// analysis and its skip decisions, and text units with the internal separators.
#include "kiv_wf_main.h"

#include "kiv_separators.h"
#include "kiv_wf_run.h"
#include "kiv_wf_tables.h"
#include "pc_logging.h"
#include "pi_zolt.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

// Stops a half-made word finder when its start raises.
struct start_guard {
    wf_context *ctx;
    ~start_guard() { kiv_wf_stop_word_finder(ctx); }
};

} // namespace

void wf_take_services(wf_page_state *pg, const wf_services &services)
{
    pg->core = services.core;
    pg->bidi = services.bidi;
    pg->icu = services.icu;
    pg->spare = services.spare;
    pg->pageangle = services.rotation;
    pg->pageangle_rad = std::numbers::pi * services.rotation / 180;
    pg->pagearea = services.area;
}

void kiv_wf_set_features(wf_page_state *pg)
{
    const wf_settings &s = pg->set;
    uint32_t f = WF_FF_ALWAYS;
    if (s.layoutcolumnhint == WF_COLUMNHINT_SINGLE)
        f |= WF_FF_SINGLECOLUMN;
    if (s.layoutcolumnhint == WF_COLUMNHINT_MULTI)
        f |= WF_FF_MULTICOLUMN;
    if (s.zonechaining == 1 || s.zonechaining == 2)
        f |= WF_FF_ZONECHAINING;
    if (s.zonechaining == 2)
        f |= WF_FF_ZONECHAINING2;
    if (s.shadowdetect)
        f |= WF_FF_SHADOWDETECT;
    if (s.dehyphenate)
        f |= WF_FF_DEHYPHENATE;
    if (s.wordsort == 1 || s.wordsort == 2)
        f |= WF_FF_WORDSORT;
    if (s.wordsort == 2)
        f |= WF_FF_WORDSORT2;
    if (s.useclasses)
        f |= WF_FF_USECLASSES;
    if (s.usemetrics)
        f |= WF_FF_USEMETRICS;
    if (s.merge == 1 || s.merge == 2)
        f |= WF_FF_MERGE;
    if (s.merge == 2)
        f |= WF_FF_MERGE2;
    pg->features = f;
}

const char *kiv_wf_layout_skip_reason(const wf_context *ctx, char *buf, size_t size)
{
    const wf_settings &s = ctx->set;
    if (s.forcelayoutanalysis == 0)
        return "forcelayoutanalysis disabled";
    if (s.forcelayoutanalysis == 2)
        return nullptr;
    int words = ctx->nwords;
    if (words > s.maxwords) {
        snprintf(buf, size,
                 "number of words on the page (%d) more then maximal allowed (%d) increase the "
                 "contentanalysis/maxwords value",
                 words, s.maxwords);
        return buf;
    }
    int strips = ctx->finder != nullptr ? static_cast<int>(ctx->finder->strips.size()) : 0;
    double ratio = strips == 0 ? 0.0 : static_cast<double>(words) / strips;
    double limit = s.granularity >= 2 ? 1.1 : 2.5;
    if (words > 49 && ratio <= limit)
        return "document too fragmented";
    return nullptr;
}

namespace
{

void append_text(pdc_us *to, const wf_word_text &from)
{
    if (from.len > 0)
        kiv_pdc_us_write(to, from.units, from.len);
}

// A separator glyph after the word: a zero-width copy of its last glyph at that glyph's placed
// end. Only its entry and unit are noted here (and its text logged, when the unit is cut); the
// copy is built when it is handed out (kiv_wf_get_ginfo, wf_separator_glyph).
void add_separator_glyph(const wf_page_state *pg, std::vector<wf_unit_glyph> &out, const wf_word *w,
                         uint16_t sep)
{
    if (w->nsnips <= 0 || w->snips[w->nsnips - 1].snip == nullptr)
        return;
    wf_logg_snip_text(pg, &sep, 1);
    out.push_back({&w->snips[w->nsnips - 1], sep});
}

// The parts of a word node: the word itself, or every part of a group.
void node_words(const wf_rnode *node, std::vector<const wf_word *> &out)
{
    out.clear();
    if ((node->kind & WF_NODE_GROUP) != 0 && node->first != nullptr) {
        for (const wf_rnode *p = node->first; p != nullptr; p = p->next)
            out.push_back(p->word);
    } else {
        out.push_back(node->word);
    }
}

// Appends the glyphs of the collected words in their ordered positions, a word separator glyph
// between them and the unit's separator (0 for none) after the last.
void flush_collection(const wf_page_state *pg, std::vector<wf_unit_glyph> &out,
                      std::vector<const wf_word *> &coll, uint16_t last_sep)
{
    std::stable_sort(coll.begin(), coll.end(),
                     [](const wf_word *a, const wf_word *b) { return a->ordered < b->ordered; });
    for (size_t i = 0; i < coll.size(); ++i) {
        wf_accumulate_words_snippets(pg, out, coll[i]);
        uint16_t sep = i + 1 < coll.size() ? KIV_SEP_WORD : last_sep;
        if (sep != 0)
            add_separator_glyph(pg, out, coll[i], sep);
    }
    coll.clear();
}

} // namespace

wf_context *kiv_wf_start_word_finder(const wf_services &services, int pagenumber,
                                     const kiv_wf_options *opt)
{
    start_guard guard{new wf_context};
    wf_context *ctx = guard.ctx;
    wf_take_services(ctx, services);
    pdc_core *core = ctx->core;
    ctx->pagenumber = pagenumber;

    ctx->stage = WF_STAGE_INTAKE;
    ctx->glyphindex = -1;
    ctx->fontrun_counter = -1;
    ctx->finder = wf_start_ls_finder(ctx->page());
    ctx->features = WF_FF_ALWAYS;

    kiv_wf_copy_settings(&ctx->set, &opt->s);
    ctx->splitboxes_usable = ctx->set.splitboxes.empty() ? 0 : 1;
    kiv_wf_set_features(ctx);

    const int levels[10][2] = {{1, trc_wordfinder}, {2, trc_wordfinder}, {3, trc_wordfinder},
                               {4, trc_wordfinder}, {5, trc_wordfinder}, {1, trc_shadow},
                               {1, trc_zones},      {2, trc_zones},      {3, trc_zones},
                               {4, trc_zones}};
    for (int i = 0; i < 10; ++i)
        ctx->logg[i] = kiv_pdc_logg_is_enabled(core, levels[i][0], levels[i][1]) ? 1 : 0;
    ctx->strlogg = kiv_pdc_logg_is_enabled(core, 1, trc_string) ? 1 : 0;

    wf_initalize_snip_list(ctx->page(), ctx->line_store());
    wf_set_global_rotate_matrix(ctx);
    guard.ctx = nullptr;
    return ctx;
}

void kiv_wf_register_snip(wf_context *ctx, kiv_glyph *glyph)
{
    wf_page_state *pg = ctx->page();
    wf_line_store *lstore = ctx->line_store();
    wf_set_snippet_ICU_properties(glyph);
    if ((glyph->classes & KIV_GC_SPACE) != 0) {
        // one space is kept between words, and only when classes decide word breaks
        if (!wf_has_custom_attribute(pg, WF_FF_USECLASSES))
            return;
        const wf_snippet *prev = wf_get_prev_snip_in_cur_line(lstore);
        if (prev != nullptr && (prev->classes & KIV_GC_SPACE) != 0)
            return;
    }
    wf_snippet *s = wf_copy_snip(pg, lstore, glyph);
    if (pg->pageangle == 0) {
        wf_accumulate_text_segment(pg, lstore, s);
        return;
    }
    wf_add_pending_snip(pg, lstore, s);
    if (s->alpha == 0 || std::fabs(s->alpha) < 0.0001)
        ++lstore->horizontal_count;
    else
        ++lstore->turned_count;
}

int64_t kiv_wf_page_bytes(const wf_context *ctx)
{
    // what one record costs once every stage has made its own from it, a little above the peak
    // memory measured per record on pages of words, of long words, of lone glyphs and of lines
    // of many one-glyph cells (docs/costly-files.md): a glyph its snippet and its share of the
    // word and result records, a cell its word, strip and zone records, a line its row and
    // separator glyph
    constexpr int64_t glyph_bytes = 400, cell_bytes = 500, line_bytes = 450;
    const wf_line_store *l = const_cast<wf_context *>(ctx)->line_store();
    int64_t glyphs = int64_t(l->count) + l->npending, cells = l->ncells, lines = l->nlines;
    for (int i = 0; i < l->nlines; ++i) {
        glyphs += l->lines[i].count;
        cells += l->lines[i].ncells;
    }
    return glyphs * glyph_bytes + cells * cell_bytes + lines * line_bytes;
}

int kiv_wf_finalize_text_accumulation(wf_context *ctx)
{
    wf_page_state *pg = ctx->page();
    wf_line_store *lstore = ctx->line_store();
    if (ctx->pageangle != 0) {
        // the page is turned upright when most of its glyphs run across it
        bool turn = 2 * ctx->turned_count > ctx->horizontal_count;
        for (int i = 0; i < ctx->npending; ++i) {
            wf_snippet *s = ctx->pending[i];
            ctx->pending[i] = nullptr;
            if (s == nullptr)
                continue;
            if (turn) {
                s->rotated |= 1;
                wf_rotate_snippet(pg, s, 1);
            }
            wf_accumulate_text_segment(pg, lstore, s);
        }
        kiv_pdc_free(ctx->core, ctx->pending);
        ctx->pending = nullptr;
        ctx->npending = ctx->pendingcap = 0;
    }
    wf_add_snip_line_to_list(pg, lstore);
    return 0;
}

int kiv_wf_acquire_page_words_list(wf_context *ctx)
{
    wf_run_stages(ctx, WF_STAGE_WORDS, WF_STAGE_WORDS);
    char buf[200];
    const char *reason = kiv_wf_layout_skip_reason(ctx, buf, sizeof buf);
    if (reason != nullptr) {
        kiv_pdc_logg_cond(ctx->core, 1, trc_wordfinder, "\n%s%s",
                          "Reading order recognition skipped: ", reason);
        wf_run_page_zone(ctx, false);
    } else if (wf_run_stages(ctx, WF_STAGE_ZONES, WF_STAGE_WORD_ORDER) == -1) {
        return -1;
    }
    return wf_run_result(ctx);
}

void wf_accumulate_words_snippets(const wf_page_state *pg, std::vector<wf_unit_glyph> &out,
                                  const wf_word *w)
{
    bool drop_hyphen = pg->set.dehyphenate != 0 && pg->set.keephyphenglyphs == 0;
    for (int i = 0; i < w->nsnips; ++i) {
        const wf_word_snip &e = w->snips[i];
        const wf_snippet *s = e.snip;
        if (s == nullptr)
            continue;
        if ((s->marks & KIV_GM_HYPHEN_ARTIFACT) != 0 && drop_hyphen)
            continue;
        out.push_back({&e, 0});
    }
}

int compare_sorted_words(const void *a, const void *b)
{
    const wf_word *wa = *static_cast<wf_word *const *>(a);
    const wf_word *wb = *static_cast<wf_word *const *>(b);
    return wa->ordered < wb->ordered ? -1 : (wa->ordered > wb->ordered ? 1 : 0);
}

const wf_page_result *kiv_wf_page_result(wf_context *ctx)
{
    if (!ctx->analysed) {
        // run once: a failed analysis is not run again
        ctx->analysed = true;
        ctx->analysis = -1;
        ctx->analysis = kiv_wf_acquire_page_words_list(ctx);
    }
    return ctx->analysis == 0 ? &ctx->result : nullptr;
}

long kiv_wf_cut_unit(wf_context *ctx, const wf_page_result &res, size_t *next, pdc_us *text,
                     std::vector<wf_unit_glyph> *glyphs)
{
    const wf_page_state *pg = ctx->page();
    glyphs->clear();
    kiv_pdc_us_shorten(text, 0);

    const int granularity = ctx->set.granularity;
    if (granularity == 4 && *next == 0) {
        // the page is one unit: its glyph list is made at its size once (at most every entry of
        // every word and a separator after each), not grown by doubling at the page's peak
        size_t n = 0;
        for (int i = 0; i < ctx->nwords; ++i)
            if (ctx->words[i] != nullptr)
                n += static_cast<size_t>(std::max(ctx->words[i]->nsnips, 0)) + 1;
        glyphs->reserve(n);
        // and its text about as long: a glyph gives one unit but for ligatures and the like
        kiv_pdc_us_reserve(text, std::min<size_t>(n + n / 8, PDC_STR_MAXUNITS));
    }
    const bool collect = ctx->set.bidi == WF_BIDI_LOGICAL && ctx->rtl_words > 0 && granularity >= 2;
    const size_t nwords = res.words.size();
    // whether anything of the result follows the word just taken
    const auto following = [&] { return *next < nwords || res.after_last_word; };
    std::vector<const wf_word *> coll, parts;
    bool ended = false;
    while (!ended && *next < nwords) {
        const wf_rnode *node = res.words[(*next)++];
        node_words(node, parts);
        const wf_word *w = parts.front();
        const uint32_t m = w->marks;
        for (const wf_word *part : parts) {
            append_text(text, part->text);
            if (collect)
                coll.push_back(part);
            else
                wf_accumulate_words_snippets(pg, *glyphs, part);
        }
        if (granularity <= 1)
            break;

        const bool ends_line = (m & WF_WM_LINE_LAST) != 0;
        const bool ends_zone = (m & WF_WM_ZONE_LAST) != 0;
        const bool ends_cell = granularity == 2 && (m & WF_WM_CELL_LAST) != 0;
        uint16_t sep = KIV_SEP_WORD;
        if (ends_line || ends_zone || ends_cell) {
            if (granularity == 2) {
                sep = 0;
                ended = true;
            } else if (granularity == 3) {
                sep = KIV_SEP_LINE;
                // the zone's text goes on with the next word of the same list
                ended = (node->kind & WF_NODE_LISTEND) != 0 || ends_zone ||
                        res.words[*next]->word->zoneslot != w->zoneslot;
            } else {
                sep = ends_zone ? KIV_SEP_ZONE : KIV_SEP_LINE;
                ended = !following();
            }
            if (collect)
                flush_collection(pg, *glyphs, coll, ended || ctx->nwords < 2 ? 0 : sep);
        } else if (granularity == 4 && !following()) {
            // the page's last word without an end mark
            ended = true;
        }
        if (!ended && ctx->nwords >= 2) {
            kiv_pdc_us_putc(text, sep);
            if (!collect)
                add_separator_glyph(pg, *glyphs, parts.back(), sep);
        }
    }
    // words still collected when the walk ends keep their glyphs in this unit
    if (!coll.empty())
        flush_collection(pg, *glyphs, coll, 0);

    long n = 0;
    for (const wf_unit_glyph &g : *glyphs)
        n += g.sep != 0 ? 1 : static_cast<long>(g.at->snip->text.len);
    return n;
}

const pdc_us *kiv_wf_gettext(wf_context *ctx, int *count)
{
    *count = 0;
    const wf_page_result *res = kiv_wf_page_result(ctx);
    if (res == nullptr)
        return nullptr;
    ctx->glyphindex = 0;
    if (ctx->unittext == nullptr)
        ctx->unittext = kiv_pdc_us_new(ctx->core, nullptr, 0);
    const long n =
        kiv_wf_cut_unit(ctx, *res, &ctx->cursor()->wordindex, ctx->unittext, &ctx->unitglyphs);
    *count = static_cast<int>(std::min<long>(n, 0x7FFFFFFF));
    return ctx->unittext;
}

void kiv_wf_unit_glyph(const wf_context *ctx, const wf_unit_glyph &g, kiv_glyph &out)
{
    if (g.sep != 0)
        out = wf_separator_glyph(ctx, *g.at, g.sep);
    else
        wf_place_glyph(out, *g.at);
}

const kiv_glyph *kiv_wf_get_ginfo(wf_context *ctx)
{
    if (ctx->glyphindex < 0 || ctx->glyphindex >= static_cast<int>(ctx->unitglyphs.size()))
        return nullptr;
    kiv_wf_unit_glyph(ctx, ctx->unitglyphs[static_cast<size_t>(ctx->glyphindex++)], ctx->placed);
    return &ctx->placed;
}

int kiv_wf_stop_word_finder(wf_context *ctx)
{
    if (ctx == nullptr)
        return 0;
    wf_free_page_result(&ctx->result);
    if (ctx->words != nullptr || ctx->linetext != nullptr)
        wf_free_word_list(ctx->page(), ctx->line_words(), ctx->word_list());
    wf_free_snip_list(ctx->page(), ctx->line_store());
    wf_free_finder_tables(ctx->finder);
    wf_stop_ls_finder(ctx->finder);
    ctx->finder = nullptr;
    kiv_pdc_us_delete(ctx->unittext);
    kiv_bl_clear(&ctx->set.splitboxes);
    kiv_bullets_clear(&ctx->set.bullets);
    kiv_spacemodify_clear(&ctx->set.spacewidths);
    // last: every store above holds records carved from it
    wf_arena_release(ctx->core, ctx->arena);
    delete ctx;
    return 0;
}
