/*
 * Follows the graphics and text state through a page's content. The caller passes operators one at
 * a time to kiv_pdp_gss_track while their operands are still on the page object, and the state on
 * top of the stack is changed to match. Operators that show text also move the text matrix and, if
 * a list is given, fill it with the glyphs' values, displacements and advances. Forms are
 * bracketed by kiv_pdp_gss_enter_xobj and the nested_end token, which share the marks. Changes go
 * through top(), since a pending q is turned into a real copy there.
 */
#include "pp_gss.h"

#include "pc_logging.h"
#include "pc_unicode.h"
#include "pi_errors.h"
#include "pi_nav.h"
#include "pp_errors.h"
#include "pp_limits.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// Goes with a number from 1 to 4 that differs at each rux_fail_format call here, so a failure can
// be traced to its place.
constexpr const char *UNIT = "pp_gss";

} // namespace

// A q is cheap: it only counts a save of the top state, which is copied when it is first
// changed after that (or when a form is entered on it).
struct pdp_gss {
    rux_context *rux;
    pdp_fonts *fonts;
    pdp_page *page;
    // Runs parallel to saves: both grow and shrink together and are not empty after
    // kiv_pdp_gss_new. depth equals the size of stack plus the sum of saves.
    std::vector<pdp_gstate> stack;
    std::vector<int> saves; // per stack entry: q's of it not yet copied
    int depth = 1;          // states as q and Q see them: the stack plus the saves
    int ignored = 0;        // q's past the depth limit, matched by the next Q's
    bool warned = false;
    // Where the open forms were entered: a form's Q never pops its parent's states, and its end
    // drops whatever it left.
    struct mark {
        // The stack size before the form's own copy is pushed, so that copy sits at index size.
        size_t size;
        int depth, ignored;
    };
    std::vector<mark> marks;
};

namespace
{

// The current state, to be changed: a pending save of it is made now.
pdp_gstate &top(pdp_gss *g)
{
    // After two q's on one state, saves ends in 2. The first change makes that 1 and pushes a copy
    // with 0, so the first Q drops the copy and the second takes the 1. The push can move the
    // stack's memory and end older references. Until the next q or form, further calls return the
    // same entry without a push, which is why new_line(top(g), 0, -top(g).TL) may call it twice in
    // any order.
    if (g->saves.back() > 0) {
        --g->saves.back();
        g->stack.push_back(g->stack.back());
        g->saves.push_back(0);
    }
    return g->stack.back();
}

void push_state(pdp_gss *g)
{
    // At the limit a q saves no state and leaves depth alone. It still has to be counted, or its Q
    // would pop a state that belongs to an earlier q.
    if (g->depth >= pdp_limit::gstate_depth) {
        ++g->ignored;
        if (!g->warned) {
            g->warned = true;
            rux_limit_hit(g->rux, "gstate_depth", g->depth + 1LL);
            // The failure is raised inside kiv_pdc_try and turned into a warning, so tracking goes
            // on. The warned flag limits this to one warning per pdp_gss.
            if (kiv_pdc_try(g->rux->core, [&] {
                    rux_fail(g->rux, 4302, rux_limit_text(g->rux, "gstate_depth"),
                             kiv_pdc_errprintf(g->rux->core, "by %d", g->depth + 1));
                }))
                kiv_pdc_warning(g->rux->core, -1, nullptr, nullptr, nullptr, nullptr);
        }
        return;
    }
    ++g->saves.back();
    ++g->depth;
}

double operand(pdp_gss *g, int i) { return kiv_pdp_page_rval(g->page, i); }

void log_ctm(pdp_gss *g)
{
    const pdc_matrix &m = g->stack.back().ctm;
    kiv_pdc_logg_cond(g->rux->core, 4, trc_pdpage, "\t\tCTM = %.2f %.2f %.2f %.2f %.2f %.2f\n", m.a,
                      m.b, m.c, m.d, m.e, m.f);
}

void pop_state(pdp_gss *g)
{
    // The newest q's are undone first: ignored ones, then pending saves, then a copied state. Only
    // q's ignored since the form was entered count here. If it was entered with ignored at 2, a Q
    // inside it leaves those 2 for the parent.
    const pdp_gss::mark *m = g->marks.empty() ? nullptr : &g->marks.back();
    if (g->ignored > (m != nullptr ? m->ignored : 0)) {
        --g->ignored;
        return;
    }
    // The smallest stack size a Q may leave. Without a form it is 1, the initial state; a form
    // entered at size 3 has its own copy as the fourth entry, so its floor is 4.
    size_t floor = m == nullptr ? 1 : m->size + 1;
    if (g->saves.back() > 0) {
        --g->saves.back();
    } else if (g->stack.size() <= floor) {
        // An unmatched Q changes nothing, depth included.
        kiv_pdc_warning(g->rux->core, 6508, nullptr, nullptr, nullptr, nullptr);
        return;
    } else {
        g->stack.pop_back();
        g->saves.pop_back();
    }
    --g->depth;
}

// The point (tx, ty) of the line matrix starts a new line.
void new_line(pdp_gstate &s, double tx, double ty)
{
    // Only the origin moves; a to d of the line matrix stay. With a line matrix of 1 0 0 1 72 700
    // and a TL of 14, T* passes (0, -14) and the new line starts at 72 686.
    double x, y;
    kiv_pdc_transform_point(&s.Tlm, tx, ty, &x, &y);
    s.Tlm.e = x;
    s.Tlm.f = y;
    s.Tm = s.Tlm;
}

// The font's values of one code; without a font every byte is a code without a value.
int code_values(pdp_gss *g, const pdp_gstate &s, const uint8_t *bytes, int *pos, int len,
                uint16_t *out, int *width)
{
    int start = *pos;
    int n = 0;
    *width = 0;
    if (s.font != nullptr && g->fonts != nullptr) {
        n = g->fonts->code_values(s.font, bytes, pos, len, out, width);
    } else {
        out[0] = 0xFFFD;
        n = 1;
        ++*pos;
    }
    // Forces progress by at least one byte, since the loop in show_text ends only when pos reaches
    // the length.
    if (*pos <= start)
        *pos = start + 1;
    // A count outside 0 to PDC_MAX_UVLIST becomes 0, so nvalues stays within that range. The code
    // still takes part with its width.
    if (n < 0 || n > PDC_MAX_UVLIST)
        n = 0;
    return n;
}

// Shows one string with the pending adjustment a (thousandths of text space).
void show_text(pdp_gss *g, pdp_glyphlist *list, double a, const char *text, size_t length)
{
    // Taken through top() because Tm is changed at the end. The reference holds for the whole
    // string, as nothing in the loop pushes a state.
    pdp_gstate &s = top(g);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    int len = static_cast<int>(length);
    bool vertical = s.font != nullptr && g->fonts != nullptr && g->fonts->vertical(s.font);
    bool single = s.font != nullptr && g->fonts != nullptr && g->fonts->single_byte(s.font);
    const bool fonts = s.font != nullptr && g->fonts != nullptr;
    // the codes the font's table knows need no call; code_values fills the table in
    const pdp_byte_code *table = fonts ? g->fonts->byte_codes(s.font) : nullptr;
    bool ask_again = fonts && table == nullptr; // once: a font of wider codes has none
    // the state stays the same along the string: its values and the quotients of them are
    // taken once (the same arithmetic as per glyph)
    const double Tfs = s.Tfs, Tw = s.Tw, Tc = s.Tc, Tz = s.Tz;
    const double tz = Tz / 100;
    // Gives a zero with the same sign as the formula would, for the glyphs after the first.
    const double after_first = -0.0 * Tfs / 1000; // -a * Tfs / 1000 with a = 0
    // Only the first glyph carries the adjustment: 250 at a Tfs of 12 gives -3, which horizontal
    // text then scales by Tz / 100.
    double displacement = -a * Tfs / 1000;
    double total = 0;
    for (int pos = 0; pos < len;) {
        pdp_glyph e{};
        e.displacement = displacement;
        displacement = after_first;
        // Word spacing goes to the byte 32 only in fonts that report single-byte codes; elsewhere
        // that byte may be part of a wider code.
        e.advance = single && bytes[pos] == 32 ? Tw : 0;
        int width = 0;
        const pdp_byte_code *known = table != nullptr ? &table[bytes[pos]] : nullptr;
        // The short way serves codes already known to have exactly one value. The others go
        // through code_values, which also moves pos.
        if (known != nullptr && known->state == 1 && known->count == 1) {
            e.values[0] = known->value;
            e.nvalues = 1;
            width = known->width;
            ++pos;
        } else {
            e.nvalues = code_values(g, s, bytes, &pos, len, e.values, &width);
            if (ask_again) {
                table = g->fonts->byte_codes(s.font);
                ask_again = false;
            }
        }
        e.advance += width * Tfs / 1000;
        if (!vertical) {
            // A width of 500 at Tfs 12 gives 6; with Tc 0.2 and Tz 50 the advance is (6 + 0.2) *
            // 50 / 100 = 3.1.
            e.advance = (e.advance + Tc) * Tz / 100;
            e.displacement *= tz;
            total += e.advance;
        } else {
            // Vertical text moves by the font size and not by the width: Tfs 12 and Tc 0.2 give
            // -11.8 for a code.
            total += -Tfs + Tc;
        }
        // Glyphs past the limit are left out of the list, but total has already counted them, so
        // the text matrix still ends in the right place.
        if (list != nullptr && list->glyphs.size() < static_cast<size_t>(pdp_limit::glyphs))
            list->glyphs.push_back(e);
    }
    // The total leaves out the displacement, because show_array has already moved Tm by it when it
    // met the number; adding it here would move the text twice. The move follows a and b of Tm for
    // horizontal text, c and d for vertical text, and leaves the line matrix alone.
    if (!vertical) {
        s.Tm.e += total * s.Tm.a;
        s.Tm.f += total * s.Tm.b;
    } else {
        s.Tm.e += total * s.Tm.c;
        s.Tm.f += total * s.Tm.d;
    }
}

// Has to run before the first move of an operator's text, since list->tm is the matrix its glyphs
// start from. Reading needs no copy of the state, so it looks at the stack directly and not
// through top().
void start_list(pdp_gss *g, pdp_glyphlist *list)
{
    if (list == nullptr)
        return;
    list->glyphs.clear();
    list->tm = g->stack.back().Tm;
}

void show_array(pdp_gss *g, pdp_glyphlist *list)
{
    start_list(g, list);
    const pdp_elements array = kiv_pdp_page_elements(g->page, 0);
    // Sum of the numbers since the last string: in [(A) 100 50 (B)] the glyph for B gets 150. Tm
    // is moved at each number all the same.
    double pending = 0;
    for (const pdp_element &e : array.items) {
        pdp_gstate &s = top(g);
        if (e.kind == pdp_tok_string) {
            show_text(g, list, pending, array.bytes + e.offset, e.length);
            pending = 0;
            continue;
        }
        double n = e.rval;
        pending += n;
        bool vertical = s.font != nullptr && g->fonts != nullptr && g->fonts->vertical(s.font);
        if (!vertical) {
            // A positive number moves back: 100 at Tfs 12 and Tz 100 gives -1.2.
            double tx = n / -1000 * s.Tfs * s.Tz / 100;
            s.Tm.e += tx * s.Tm.a;
            s.Tm.f += tx * s.Tm.b;
        } else {
            double ty = n / -1000 * s.Tfs;
            s.Tm.e += ty * s.Tm.c;
            s.Tm.f += ty * s.Tm.d;
        }
    }
    // an element that is neither a number nor a string is passed over, not the whole page
    if (!array.complete && kiv_pdc_try(g->rux->core, [&] { rux_fail_format(g->rux, UNIT, 1); }))
        kiv_pdc_warning(g->rux->core, -1, nullptr, nullptr, nullptr, nullptr);
    if (pending != 0 && list != nullptr &&
        list->glyphs.size() < static_cast<size_t>(pdp_limit::glyphs)) {
        pdp_glyph e{};
        e.displacement = pending;
        list->glyphs.push_back(e);
    }
}

void show_operand(pdp_gss *g, pdp_glyphlist *list, int i)
{
    pdc_bs *text = kiv_pdp_page_sval(g->page, i);
    show_text(g, list, 0, kiv_pdc_bs_get_cptr(text), kiv_pdc_bs_length(text));
}

// The font of the dictionary the reader stands on.
void select_font(pdp_gss *g, double size)
{
    // The reader's position identifies the font, so the caller must have put it on the font
    // dictionary. If no font is found, font is null and fontnum -1, but font_absent stays false;
    // it is Tf that sets it for a resource that could not be read.
    pdp_gstate &s = top(g);
    rux_fileloc loc;
    kiv_rux_src_get_loc(g->rux, &loc);
    s.Tfs = size;
    int number = -1;
    s.font = g->fonts != nullptr ? g->fonts->find_font(loc, &number) : nullptr;
    s.fontnum = s.font != nullptr ? number : -1;
    s.font_absent = false;
    pdc_damage spot;
    if (g->fonts != nullptr && g->fonts->unreadable(&spot))
        kiv_pdp_page_note_damage(g->page, std::move(spot));
}

void extgstate_font(pdp_gss *g);

// A graphics state that cannot be read is passed over.
void extgstate(pdp_gss *g)
{
    const char *name = kiv_pdp_page_cptr(g->page, 0);
    kiv_pdp_page_read_res(g->page, pdp_res_extgstate, name, [&] {
        rux_context *rux = g->rux;
        kiv_pdp_page_goto_res(g->page, pdp_res_extgstate, name);
        // the whole dictionary, as other readers read it
        rux_fileloc at;
        kiv_rux_src_get_loc(rux, &at);
        if (kiv_rux_src_ctok(rux) == rux_tok_dict_open)
            rux_src_skip_here(rux);
        // Reading the dictionary through has moved the reader to its end, so it goes back to the
        // start for the search.
        kiv_rux_src_set_loc(rux, &at);
        if (kiv_rux_src_ctok(rux) == rux_tok_dict_open && kiv_rux_src_search_dict_raw(rux, "Font"))
            extgstate_font(g);
    });
}

// The font of the graphics state whose /Font value the reader stands on.
void extgstate_font(pdp_gss *g)
{
    // Expects an array of a font reference and a size. Other shapes fail, and since extgstate
    // calls this inside kiv_pdp_page_read_res, the current state is still untouched then.
    rux_context *rux = g->rux;
    kiv_rux_src_deref(rux, nullptr);
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail(rux, 4350);
    kiv_rux_src_ntok(rux);
    // the reader turns a reference to a missing object into null
    bool missing = kiv_rux_src_ctok(rux) == rux_tok_null;
    if (kiv_rux_src_ctok(rux) != rux_tok_ref && !missing)
        rux_fail(rux, 4348);
    int id = missing ? 0 : kiv_rux_src_ival(rux);
    kiv_rux_src_ntok(rux);
    int t = kiv_rux_src_ctok(rux);
    if (t != rux_tok_int && t != rux_tok_real)
        rux_fail_format(rux, UNIT, 2);
    // The size is read before the reader goes to the font object, because that jump leaves the
    // array.
    double size = kiv_rux_src_rval(rux);
    if (missing || !kiv_rux_src_goto_obj(rux, id) || kiv_rux_src_ctok(rux) != rux_tok_dict_open) {
        // a font that does not exist: no font, as for a font the fonts layer cannot load
        top(g).Tfs = size;
        top(g).font = nullptr;
        top(g).fontnum = -1;
        return;
    }
    select_font(g, size);
}

// Truncation to a rendering mode through 64 bits: NaN, negative and huge values are illegal.
void rendering_mode(pdp_gss *g, double v)
{
    // Accepts 0 up to but not including 8, so 2.7 becomes 2 and 7.9 becomes 7. NaN fails both
    // comparisons. An illegal value leaves Tr as it was.
    if (v >= 0 && v < 8) {
        top(g).Tr = static_cast<int>(v);
        return;
    }
    // Converting NaN or a double outside the range of long long is undefined in C++, so those
    // cases get a fixed value before the cast.
    long long shown = std::isnan(v)  ? -1
                      : v >= 9.2e18  ? INT64_MAX
                      : v <= -9.2e18 ? INT64_MIN
                                     : static_cast<long long>(v);
    kiv_pdc_logg_cond(g->rux->core, 1, trc_pdpage, "\tillegal text rendering mode %lld\n", shown);
}

void actual_text(pdp_gss *g, pdc_us *out)
{
    pdc_core *core = g->rux->core;
    pdp_scn *scn = kiv_pdp_scn_new_buf(g->rux, kiv_pdp_page_sval(g->page, 1));
    // Deletes the scanner on return and also when an exception passes through.
    struct owner {
        pdp_scn *scn;
        ~owner() { kiv_pdp_scn_delete(scn); }
    } own{scn};
    bool flag = false;
    for (;;) {
        int t = kiv_pdp_scn_ntok(scn);
        if (t == pdp_tok_name) {
            pdc_bs *name = kiv_pdp_scn_sval(scn);
            flag = kiv_pdc_bs_length(name) == 10 &&
                   memcmp(kiv_pdc_bs_get_cptr(name), "ActualText", 10) == 0;
        } else if (t == pdp_tok_string) {
            // A string counts only if the last name before it was ActualText: in /Lang (en)
            // /ActualText (fi) the first string is skipped.
            if (!flag)
                continue;
            pdc_bs *s = kiv_pdp_scn_sval(scn);
            int n = 0;
            char *u =
                kiv_pdc_get_pdfstring(core, kiv_pdc_bs_get_cptr(s),
                                      static_cast<int>(kiv_pdc_bs_length(s)), pdc_utf16, 0, &n);
            struct mem_owner {
                pdc_core *core;
                char *p;
                ~mem_owner() { kiv_pdc_free(core, p); }
            } mown{core, u};
            // n counts bytes, two to a unit: 6 bytes give three units, an odd last byte is
            // dropped, and 0 or 1 byte writes nothing.
            if (u != nullptr && n > 1) {
                std::vector<uint16_t> units(static_cast<size_t>(n / 2));
                memcpy(units.data(), u, units.size() * 2);
                kiv_pdc_us_write(out, units.data(), units.size());
                if (kiv_pdc_logg_is_enabled(core, 2, trc_text) ||
                    kiv_pdc_logg_is_enabled(core, 4, trc_pdpage)) {
                    kiv_pdc_logg(core, "\t\tActualText: \"%s\" -> ", kiv_pdc_bs_get_cptr(s));
                    kiv_pdc_logg_unitext(core, units.data(), static_cast<int>(units.size()), 1);
                }
            }
        } else {
            return;
        }
    }
}

} // namespace

pdp_gss *kiv_pdp_gss_new(rux_context *rux, pdp_fonts *fonts, pdp_page *page, const rux_page *record)
{
    double m[6];
    // Fetched before the allocation, so a failure here leaves no memory behind.
    kiv_rux_pg_matrix(rux, m, record, rux_box_visible);
    void *mem = kiv_pdc_calloc(rux->core, sizeof(pdp_gss), "kiv_pdp_gss_new");
    // The memory comes from the core but the vectors need their constructors, hence the placement
    // new; kiv_pdp_gss_delete undoes the two steps separately.
    auto *g = new (mem) pdp_gss{};
    g->rux = rux;
    g->fonts = fonts;
    g->page = page;
    pdp_gstate s{};
    s.ctm = {m[0], m[1], m[2], m[3], m[4], m[5]};
    // Tz is a percentage. The zero left by the initialisation would reduce horizontal advances to
    // nothing.
    s.Tz = 100;
    s.fontnum = -1;
    kiv_pdc_identity_matrix(&s.Tm);
    kiv_pdc_identity_matrix(&s.Tlm);
    g->stack.reserve(5);
    g->stack.push_back(s);
    g->saves.push_back(0);
    return g;
}

void kiv_pdp_gss_delete(pdp_gss *gss)
{
    if (gss == nullptr)
        return;
    // Saved first, because gss must not be read after its destructor has run.
    pdc_core *core = gss->rux->core;
    gss->~pdp_gss();
    kiv_pdc_free(core, gss);
}

// Right even with saves pending, as these equal the top state until it changes. The pointer goes
// into the vector, so fetch it again after a call of kiv_pdp_gss_track or kiv_pdp_gss_enter_xobj.
const pdp_gstate *kiv_pdp_gss_gstate(const pdp_gss *gss) { return &gss->stack.back(); }

int kiv_pdp_gss_depth(const pdp_gss *gss) { return gss->depth; }

// Both glyphs and actualtext may be null, and the state is followed all the same. Codes without a
// case change nothing.
void kiv_pdp_gss_track(pdp_gss *g, int code, pdp_glyphlist *glyphs, pdc_us *actualtext)
{
    pdc_core *core = g->rux->core;
    switch (code) {
    case pdp_tok_quot2:
        // The spacings are set and the new line begun before start_list, so the list takes the
        // matrix of the new line.
        top(g).Tw = operand(g, 0);
        top(g).Tc = operand(g, 1);
        new_line(top(g), 0, -top(g).TL);
        start_list(g, glyphs);
        show_operand(g, glyphs, 2);
        break;
    case pdp_tok_quot1:
        new_line(top(g), 0, -top(g).TL);
        start_list(g, glyphs);
        show_operand(g, glyphs, 0);
        break;
    case pdp_tok_BDC:
        // Only a property dictionary written directly in the content is searched, not one given by
        // name.
        if (actualtext != nullptr && kiv_pdp_page_type(g->page, 0) == pdp_tok_name &&
            strcmp(kiv_pdp_page_cptr(g->page, 0), "Span") == 0 &&
            kiv_pdp_page_type(g->page, 1) == pdp_tok_dict_open)
            actual_text(g, actualtext);
        break;
    case pdp_tok_BT:
        kiv_pdc_identity_matrix(&top(g).Tm);
        kiv_pdc_identity_matrix(&top(g).Tlm);
        break;
    case pdp_tok_Q:
        pop_state(g);
        kiv_pdc_logg_cond(core, 4, trc_pdpage, "\t\tgstate level=%d\n", g->depth);
        break;
    case pdp_tok_Tstar:
        new_line(top(g), 0, -top(g).TL);
        break;
    case pdp_tok_TD:
        // TL gets the negated second operand: after 0 -14 TD it is 14, so a following T* moves by
        // -14 again.
        top(g).TL = -operand(g, 1);
        new_line(top(g), operand(g, 0), operand(g, 1));
        break;
    case pdp_tok_TJ:
        show_array(g, glyphs);
        break;
    case pdp_tok_TL:
        top(g).TL = operand(g, 0);
        break;
    case pdp_tok_Tc:
        top(g).Tc = operand(g, 0);
        break;
    case pdp_tok_Td:
        new_line(top(g), operand(g, 0), operand(g, 1));
        break;
    case pdp_tok_Tf: {
        const char *name = kiv_pdp_page_cptr(g->page, 0);
        // a font met before is known by where its resource lies: no reading
        rux_fileloc loc;
        int number = -1;
        const fnt_font *font = nullptr;
        if (g->fonts != nullptr && kiv_pdp_page_res_known(g->page, pdp_res_font, name, &loc))
            font = g->fonts->known_font(loc, &number);
        if (font != nullptr) {
            top(g).Tfs = operand(g, 1);
            top(g).font = font;
            top(g).fontnum = number;
            top(g).font_absent = false;
            break;
        }
        // a font resource that cannot be read is no font, as a font the fonts layer cannot load
        const bool read = kiv_pdp_page_read_res(g->page, pdp_res_font, name, [&] {
            kiv_pdp_page_goto_res(g->page, pdp_res_font, name);
        });
        if (read) {
            select_font(g, operand(g, 1));
        } else {
            top(g).Tfs = operand(g, 1);
            top(g).font = nullptr;
            top(g).fontnum = -1;
        }
        // Set last because select_font clears it. It tells a resource that could not be read from
        // a font that was read but not found.
        top(g).font_absent = !read;
        break;
    }
    case pdp_tok_Tj:
        start_list(g, glyphs);
        show_operand(g, glyphs, 0);
        break;
    case pdp_tok_Tm: {
        pdc_matrix m{operand(g, 0), operand(g, 1), operand(g, 2),
                     operand(g, 3), operand(g, 4), operand(g, 5)};
        // Such a matrix would give horizontal text no direction to advance in. It keeps e and f
        // and gets a unit scale: 0 0 0 5 72 700 becomes 1 0 0 1 72 700.
        if (m.a == 0 && m.b == 0 && m.c == 0) {
            m.a = 1;
            m.d = 1;
        }
        top(g).Tm = m;
        top(g).Tlm = m;
        break;
    }
    case pdp_tok_Tr:
        rendering_mode(g, operand(g, 0));
        break;
    case pdp_tok_Ts:
        top(g).Ts = operand(g, 0);
        break;
    case pdp_tok_Tw:
        top(g).Tw = operand(g, 0);
        break;
    case pdp_tok_Tz:
        top(g).Tz = operand(g, 0);
        break;
    case pdp_tok_cm:
        kiv_pdc_multiply_6s_matrix(&top(g).ctm, operand(g, 0), operand(g, 1), operand(g, 2),
                                   operand(g, 3), operand(g, 4), operand(g, 5));
        log_ctm(g);
        break;
    case pdp_tok_gs:
        extgstate(g);
        break;
    case pdp_tok_q:
        push_state(g);
        kiv_pdc_logg_cond(core, 4, trc_pdpage, "\t\tgstate level=%d\n", g->depth);
        break;
    case pdp_tok_nested_end:
        // Cuts the stack back to its size at entry, whatever q's the form left open. The parent's
        // entry and its pending saves were not touched by the form, so they need no repair.
        // Without an open form the token acts as a Q.
        if (!g->marks.empty()) {
            const pdp_gss::mark &m = g->marks.back();
            g->stack.resize(m.size);
            g->saves.resize(m.size);
            g->depth = m.depth;
            g->ignored = m.ignored;
            // Comes last, since m refers to the element removed here.
            g->marks.pop_back();
        } else {
            pop_state(g);
        }
        break;
    default:
        break;
    }
}

void kiv_pdp_gss_enter_xobj(pdp_gss *g, const rux_fileloc *form)
{
    rux_context *rux = g->rux;
    // The copy is pushed directly and not through top(), so a pending save stays with the parent.
    // With saves 0 1 and depth 3, the mark is size 2, depth 3, and the form runs with saves 0 1 0
    // at depth 4. The mark and the copy are in place before the form is read, so after a failure
    // below nested_end can still remove both.
    g->marks.push_back({g->stack.size(), g->depth, g->ignored});
    g->stack.push_back(g->stack.back());
    g->saves.push_back(0);
    ++g->depth;
    if (form == nullptr)
        return;
    kiv_rux_src_set_loc(rux, form);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "Matrix"))
        return;
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail_format(rux, UNIT, 3);
    // The six numbers are collected first, so a bad element fails before the matrix in the state
    // is changed.
    double m[6];
    for (double &v : m) {
        int t = kiv_rux_src_ntok(rux);
        if (t != rux_tok_int && t != rux_tok_real)
            rux_fail_format(rux, UNIT, 4);
        v = kiv_rux_src_rval(rux);
    }
    kiv_pdc_multiply_6s_matrix(&top(g).ctm, m[0], m[1], m[2], m[3], m[4], m[5]);
    log_ctm(g);
}
