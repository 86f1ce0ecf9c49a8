/*
 * Drives a page's content one instruction per step: the content page reads it, the consumer sees
 * it, the tracker applies it, and then the operator decides what else the consumer gets. That
 * order matters, because glyphs, matrix and ActualText are read from what the tracker has just
 * left behind. Pending ActualText and the glyph list live in the walk and are reused from step to
 * step. Entering a form or pattern moves the content page first and the tracker second, so that
 * both stand in the same environment.
 */
#include "pp_walk.h"

#include "pc_core.h"
#include "pc_logging.h"
#include "pi_nav.h"
#include "pi_source.h"

#include <cstring>
#include <vector>

// Owns page, gss and actualtext; consumer and the fonts in set are borrowed. The tracker is
// deleted before the page it was created on.
struct pdp_walk {
    rux_context *rux = nullptr;
    pdp_walk_settings set;
    pdp_walk_consumer *consumer = nullptr;
    pdp_page *page = nullptr;
    pdp_gss *gss = nullptr;
    pdc_us *actualtext = nullptr;
    pdp_glyphlist glyphs;
    int pagenumber = 0;

    ~pdp_walk()
    {
        kiv_pdp_gss_delete(gss);
        kiv_pdp_page_delete(page);
        kiv_pdc_us_delete(actualtext);
    }
};

namespace
{

// Stands in for a null consumer, so the walk can call it without a check. It holds no state, so
// walks can share it.
pdp_walk_consumer nothing;

bool shows(int op)
{
    return op == pdp_tok_Tj || op == pdp_tok_TJ || op == pdp_tok_quot1 || op == pdp_tok_quot2;
}

// The instructions that only text showing needs: the text state, fonts, strings and the marked
// content that carries ActualText.
bool text_only(int op)
{
    switch (op) {
    case pdp_tok_quot2:
    case pdp_tok_quot1:
    case pdp_tok_BDC:
    case pdp_tok_BT:
    case pdp_tok_EMC:
    case pdp_tok_ET:
    case pdp_tok_Tstar:
    case pdp_tok_TD:
    case pdp_tok_TJ:
    case pdp_tok_TL:
    case pdp_tok_Tc:
    case pdp_tok_Td:
    case pdp_tok_Tf:
    case pdp_tok_Tj:
    case pdp_tok_Tm:
    case pdp_tok_Tr:
    case pdp_tok_Ts:
    case pdp_tok_Tw:
    case pdp_tok_Tz:
        return true;
    default:
        return false;
    }
}

// Replaces the string's glyph texts by the pending ActualText when it has the same length (soft
// hyphens, replacement characters and repeated tabs of the span left out).
void exchange_text(pdp_walk *w)
{
    pdc_core *core = w->rux->core;
    size_t count = 0;
    for (const pdp_glyph &g : w->glyphs.glyphs)
        count += static_cast<size_t>(g.nvalues);
    if (kiv_pdc_logg_is_enabled(core, 2, trc_text)) {
        std::vector<unsigned short> units;
        units.reserve(count);
        for (const pdp_glyph &g : w->glyphs.glyphs)
            units.insert(units.end(), g.values, g.values + g.nvalues);
        kiv_pdc_logg(core, "\t\toriginal text: ");
        kiv_pdc_logg_unitext(core, units.data(), static_cast<int>(units.size()), 1);
    }
    const uint16_t *at = kiv_pdc_us_get_cptr(w->actualtext);
    size_t n = kiv_pdc_us_length(w->actualtext);
    std::vector<uint16_t> repl;
    for (size_t i = 0; i < n; ++i) {
        uint16_t u = at[i];
        // The tab test looks at the source text, not at what was kept: three tabs in a row leave
        // one, but tab, U+00AD, tab leaves two.
        if (u == 0xFFFD || u == 0x00AD || (u == 0x09 && i > 0 && at[i - 1] == 0x09))
            continue;
        repl.push_back(u);
    }
    // Lengths count 16-bit units, not glyphs. A span of "f", U+00AD, "i" leaves two units and fits
    // one glyph with two values or two glyphs with one each; against three values the original
    // text stays.
    if (repl.size() != count) {
        kiv_pdc_logg_cond(core, 2, trc_text,
                          "\t\tno replacing because of different lengths (%d vs %d)\n",
                          static_cast<int>(repl.size()), static_cast<int>(count));
        return;
    }
    kiv_pdc_logg_cond(core, 2, trc_text, "\t\tactual text will be taken\n");
    size_t k = 0;
    // The equal totals checked above keep k inside repl. Each glyph keeps its nvalues; just the
    // units change.
    for (pdp_glyph &g : w->glyphs.glyphs)
        for (int i = 0; i < g.nvalues; ++i)
            g.values[i] = repl[k++];
}

pdp_image_placement placement(const pdp_walk *w, int kind)
{
    pdp_image_placement p{};
    p.kind = kind;
    kiv_rux_src_loc_reset(&p.xobject);
    // Without a tracker no matrix is known, so the identity is given.
    if (w->gss != nullptr)
        p.ctm = kiv_pdp_gss_gstate(w->gss)->ctm;
    else
        p.ctm = {1, 0, 0, 1, 0, 0};
    p.pagenumber = w->pagenumber;
    p.depth = kiv_pdp_page_depth(w->page);
    return p;
}

// Whether the XObject at loc is an image; the reader is left at loc.
bool is_image(rux_context *rux, const rux_fileloc &loc)
{
    bool image = false;
    rux_fileloc at = loc;
    kiv_rux_src_set_loc(rux, &at);
    if (kiv_rux_src_ctok(rux) == rux_tok_dict_open && kiv_rux_src_search_dict(rux, "Subtype") &&
        kiv_rux_src_ctok(rux) == rux_tok_name)
        image = strcmp(kiv_rux_src_sval(rux), "Image") == 0;
    // The dictionary search moves the reader, so it is put back.
    kiv_rux_src_set_loc(rux, &at);
    return image;
}

void after_do(pdp_walk *w)
{
    rux_fileloc loc;
    const int entered = kiv_pdp_walk_enter_xobj(w, &loc);
    if (entered == 1) {
        w->consumer->entered(w);
    } else if (entered == -1) {
        // An answer of 0 also covers XObjects that are no form, so the subtype is checked before
        // an image is reported.
        w->consumer->undecodable_form(w);
    } else if (entered == 0 && w->set.images && is_image(w->rux, loc)) {
        pdp_image_placement p = placement(w, pdp_place_xobject);
        p.xobject = loc;
        w->consumer->image(w, p);
    }
}

void after_colour(pdp_walk *w)
{
    const int argc = kiv_pdp_page_argc(w->page);
    // A pattern name comes last, after any colour components: with operands 0.5, 0.2 and a name,
    // argc is 3 and operand 2 is tested. Testing argc first avoids index -1.
    if (argc > 0 && kiv_pdp_page_type(w->page, argc - 1) == pdp_tok_name &&
        kiv_pdp_walk_enter_pattern(w) == 1)
        w->consumer->entered(w);
}

} // namespace

pdp_walk *kiv_pdp_walk_new(rux_context *rux, const rux_page *record, int pagenumber,
                           const pdp_walk_settings &settings, pdp_walk_consumer *consumer)
{
    pdp_walk *page_only = nullptr;
    struct owner {
        pdp_walk *&w;
        ~owner() { delete w; }
    } own{page_only};
    pdp_page *page = kiv_pdp_page_new(rux, record);
    if (page == nullptr)
        return nullptr;
    page_only = new pdp_walk;
    pdp_walk *w = page_only;
    w->rux = rux;
    // The settings are copied but the fonts pointer is kept and used in later steps, so the fonts
    // must outlive the walk.
    w->set = settings;
    w->consumer = consumer != nullptr ? consumer : &nothing;
    // Set before the calls below that may raise, so that own frees the page together with the
    // half-built walk.
    w->page = page;
    kiv_pdp_page_set_damage(page, settings.damage);
    w->pagenumber = pagenumber;
    if (settings.actualtext)
        w->actualtext = kiv_pdc_us_new(rux->core, nullptr, 0);
    if (settings.fonts != nullptr)
        w->gss = kiv_pdp_gss_new(rux, settings.fonts, page, record);
    // Releases the walk from own, whose destructor would otherwise delete it on return.
    page_only = nullptr;
    return w;
}

void kiv_pdp_walk_delete(pdp_walk *walk) { delete walk; }

int kiv_pdp_walk_step(pdp_walk *w)
{
    const int op = kiv_pdp_page_get_instr(w->page);
    if (!w->consumer->instruction(w, op))
        return pdp_walk_stopped;
    if (op == pdp_tok_eod)
        return op;
    // Operators such as q, Q and cm still reach the tracker, so image matrices stay right with
    // text off.
    if (!w->set.text && text_only(op))
        return op;
    if (w->gss != nullptr) {
        // The list is reused; glyphs left from an earlier string would be handed out again.
        w->glyphs.glyphs.clear();
        kiv_pdp_gss_track(w->gss, op, &w->glyphs, op == pdp_tok_BDC ? w->actualtext : nullptr);
    }
    switch (op) {
    case pdp_tok_EMC:
        // Text that no string has used by the end of the marked content must not reach a later
        // string.
        if (w->actualtext != nullptr)
            kiv_pdc_us_shorten(w->actualtext, 0);
        break;
    case pdp_tok_Do:
        // With enter_forms off, image XObjects are not reported either, even when images is set.
        if (w->set.enter_forms)
            after_do(w);
        break;
    case pdp_tok_SCN:
    case pdp_tok_scn:
        if (w->set.enter_patterns)
            after_colour(w);
        break;
    case pdp_tok_BI:
        if (w->set.images) {
            pdp_image_placement p = placement(w, pdp_place_inline);
            const pdp_inline_image &img = kiv_pdp_page_inline_image(w->page);
            p.dict = img.dict;
            p.data = img.data;
            p.data_length = img.length;
            p.dict_cut = img.dict_cut;
            w->consumer->image(w, p);
        }
        break;
    default:
        // Glyphs exist only if there is a tracker, so gss and set.fonts are not null here.
        if (shows(op) && !w->glyphs.glyphs.empty()) {
            if (w->actualtext != nullptr && kiv_pdc_us_length(w->actualtext) > 0) {
                const fnt_font *font = kiv_pdp_gss_gstate(w->gss)->font;
                if (font == nullptr || !w->set.fonts->ignores_actualtext(font))
                    exchange_text(w);
                // The first string with glyphs uses up the span, whether or not it fitted. With
                // "AB" over two one-value strings, the first fails on 2 against 1 and the second
                // keeps its own text.
                kiv_pdc_us_shorten(w->actualtext, 0);
            }
            w->consumer->glyphs(w, &w->glyphs);
        }
        break;
    }
    return op;
}

pdp_page *kiv_pdp_walk_page(pdp_walk *walk) { return walk->page; }

const pdp_gstate *kiv_pdp_walk_gstate(const pdp_walk *walk)
{
    return walk->gss != nullptr ? kiv_pdp_gss_gstate(walk->gss) : nullptr;
}

bool kiv_pdp_walk_vertical(const pdp_walk *walk)
{
    const pdp_gstate *s = kiv_pdp_walk_gstate(walk);
    return s != nullptr && s->font != nullptr && walk->set.fonts->vertical(s->font);
}

int kiv_pdp_walk_pagenumber(const pdp_walk *walk) { return walk->pagenumber; }

int kiv_pdp_walk_enter_xobj(pdp_walk *walk, rux_fileloc *loc)
{
    const int entered = kiv_pdp_page_enter_xobj(walk->page, loc);
    // The tracker follows only a real entry; otherwise its state would no longer match the content
    // being read.
    if (entered == 1 && walk->gss != nullptr)
        kiv_pdp_gss_enter_xobj(walk->gss, loc);
    return entered;
}

int kiv_pdp_walk_enter_pattern(pdp_walk *walk)
{
    const int entered = kiv_pdp_page_enter_pattern(walk->page);
    if (entered == 1 && walk->gss != nullptr)
        kiv_pdp_gss_enter_xobj(walk->gss, nullptr);
    return entered;
}
