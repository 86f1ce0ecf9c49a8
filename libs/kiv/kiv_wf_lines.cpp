// Snippet lines: character classes, and the intake rule that puts each new snippet into the
// current line, a new cell, a new line, drops it as a shadow or a stray space, marks super- and
// subscripts and huge capitals, combines spacing accents with their base letter, and keeps
// right-to-left runs in logical order.
#include "kiv_wf_lines.h"

#include "kiv_icu.h"
#include "kiv_wf_util.h"
#include "pc_chartabs.h"
#include "pc_logging.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace
{

constexpr double pi = 3.14159265358979323846;
constexpr double line_tolerance = 0.08726646259971647; // 5 degrees

// Returns -1 for empty text. A lead and trail surrogate pair gives one supplementary code point,
// so D83D DE00 becomes U+1F600; an unpaired surrogate comes back as its own unit value.
int first_cp(const kiv_glyph_text &text)
{
    size_t n = wf_us_len(text);
    if (n == 0)
        return -1;
    const uint16_t *p = wf_us_ptr(text);
    if (U16_IS_LEAD(p[0]) && n > 1 && U16_IS_TRAIL(p[1]))
        return U16_GET_SUPPLEMENTARY(p[0], p[1]);
    return p[0];
}

// The two upper ranges stop at FFFD because the last two code points of every plane are
// noncharacters.
bool is_private(int cp)
{
    return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) ||
           (cp >= 0x100000 && cp <= 0x10FFFD);
}

bool rtl(const wf_snippet *s) { return (s->classes & KIV_GC_RTL) != 0; }
bool space(const wf_snippet *s) { return (s->classes & KIV_GC_SPACE) != 0; }
bool diacritic(const wf_snippet *s) { return (s->classes & KIV_GC_DIACRITIC) != 0; }

// Only the angle of ref is read. The origin is passed separately, so callers can measure from the
// start or the end of a snippet; a receives the distance along that direction and c the distance
// across it.
void offsets(const wf_snippet *ref, double x0, double y0, double x1, double y1, double *a,
             double *c)
{
    wf_find_linear_xy_offsets(x0, y0, ref->alpha, x1, y1, a, c);
}

bool logg_on(const wf_page_state *pg, int level, int cls)
{
    return kiv_pdc_logg_is_enabled(pg->core, level, cls);
}

// Removes the snippets from position k to the end of the current line. Cells and the run start
// that pointed behind the new end are pulled back so that nothing indexes past the line.
void truncate_current_line(wf_line_store *lstore, int k)
{
    for (int i = k; i < lstore->count; ++i)
        wf_free_snippet(lstore, lstore->snips[i]);
    lstore->count = k;
    for (int i = 0; i < lstore->ncells; ++i) {
        wf_snip_cell *c = lstore->cells[i];
        if (c == nullptr)
            continue;
        // With k = 3, a cell with first 2 and count 4 keeps one snippet, and a cell with first 5
        // becomes an empty cell at 3.
        if (c->first > k)
            c->first = k;
        c->count = std::max(0, std::min(c->count, k - c->first));
    }
    // A run start equal to k may remain: it names the slot that the next appended snippet fills.
    // Readers must therefore compare it with count before indexing.
    if (lstore->runstart > k)
        lstore->runstart = k;
}

// Moves the last snippet of the current line to position pos, the others one place back.
void move_last_to(wf_line_store *lstore, int pos)
{
    int last = lstore->count - 1;
    if (pos < 0 || pos >= last)
        return;
    wf_snippet *n = lstore->snips[last];
    // Source and destination overlap, so memcpy would not do. With five snippets A B C D N and pos
    // 2 the line becomes A B N C D.
    std::memmove(lstore->snips + pos + 1, lstore->snips + pos,
                 size_t(last - pos) * sizeof(wf_snippet *));
    lstore->snips[pos] = n;
}

// Callers add their snippet after this call, so that it lands in the cell opened here. Run starts
// are also set only afterwards, since they index the new line.
void start_new_line(const wf_page_state *pg, wf_line_store *lstore)
{
    wf_add_snip_line_to_list(pg, lstore);
    wf_start_cell_in_current_line(pg, lstore);
}

void print_box(char *buf, size_t n, const wf_snippet *s)
{
    std::snprintf(buf, n, "%.2f, %.2f, %.2f, %.2f", s->tm.e, s->tm.f, s->end.x + s->layout_size.x,
                  s->end.y + s->layout_size.y);
}

char printable(int c) { return c > 0xFF || c < 0x20 ? ' ' : char(c); }

// Combines a one-unit base letter with a one-unit spacing accent; true when p now holds the
// precomposed character and n was freed.
bool combine_diacritic(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *p, wf_snippet *n)
{
    // Reads unit 0 of both texts, so neither may be empty; the caller checks that each holds
    // exactly one unit.
    const int c1 = wf_us_ptr(p->text)[0], c2 = wf_us_ptr(n->text)[0];
    if (u_isWhitespace(c1) || u_isWhitespace(c2))
        return false;
    bool real1 = false, real2 = false;
    const int m1 = kiv_get_diacritical_character(c1, &real1);
    const int m2 = kiv_get_diacritical_character(c2, &real2);
    // Exactly one of the two must be a mark. Two letters or two marks are left alone.
    if ((m1 != 0) == (m2 != 0))
        return false;
    const bool p_is_mark = m1 != 0;
    const int mark = p_is_mark ? m1 : m2;
    const int base = p_is_mark ? c2 : c1;
    const bool real = p_is_mark ? real1 : real2;
    // H is the vertical extent of p's box and the scale for judging the offset. For upright text b
    // is 0, so H is simply the height d * size.y.
    const double top = p->tm.f + p->tm.b * p->size.x + p->tm.d * p->size.y;
    const double H = std::fabs(top - p->tm.f);
    double ax, ay;
    offsets(p, p->tm.e, p->tm.f, n->tm.e, n->tm.f, &ax, &ay);
    const char *pos = "none";
    int position = 0;
    double v = 0;
    if (H > 1e-6) {
        // Expresses how far the mark sits above the base, as a share of H. If p is the mark, the
        // offset runs from mark to base and its sign is flipped. With H = 10, a base p and ay = 2
        // give 0.2, and a mark p with ay = -2 gives 0.2 too, both "above". Offsets within 1% count
        // as above only if the lookup set the real flag; otherwise position stays 0 and nothing is
        // combined.
        v = p_is_mark ? -ay / H : ay / H;
        if (v < -0.01) {
            pos = "below";
            position = 4;
        } else if (v > 0.01 || real) {
            pos = "above";
            position = 1;
        }
    }
    if (logg_on(pg, 1, WF_LOGG_CLASS)) {
        char b1[128], b2[128];
        print_box(b1, sizeof b1, p);
        print_box(b2, sizeof b2, n);
        kiv_pdc_logg(pg->core,
                     "candidates for combining:\nU+%04X U+%04X [%c%c]\nU+%04X U+%04X [%c%c] "
                     "(normalized)\nBox 1: %s\nBox 2: %s\nbottom diff y2-y1: %.2f, %.0f%%, "
                     "position: %s\n",
                     c1, c2, printable(c1), printable(c2), base, mark, printable(base),
                     printable(mark), b1, b2, ay, v * 100, pos);
    }
    if (position == 0)
        return false;
    const int acc = kiv_get_accented_character(base, mark, position);
    // The result is stored below as a single UTF-16 unit, so a code point beyond 0xFFFF cannot be
    // used.
    if (acc <= 0 || acc > 0xFFFF)
        return false;
    if (p_is_mark) {
        // The result stands where the base letter stood.
        const kiv_glyph_text text = p->text;
        uint32_t marks = p->marks, rotated = p->rotated, classes = p->classes;
        *p = *n;
        // The copy brought in the geometry of n and also its text. p gets its own text back,
        // because n is freed below and p must not go on referring to n's text.
        p->text = text;
        p->marks = marks;
        p->rotated = rotated;
        p->classes = classes;
    }
    if (logg_on(pg, 1, WF_LOGG_CLASS))
        kiv_pdc_logg(pg->core, "combining diacritical U+%04X with base U+%04X to U+%04X", mark,
                     base, acc);
    const uint16_t unit = uint16_t(acc);
    wf_set_snip_text(pg, p, &unit, 1);
    n->text.len = 0;
    wf_free_snippet(lstore, n);
    // Has to follow the text change: the classes are rebuilt from the new character and replace
    // the value carried over above, which described the mark or the bare letter.
    wf_set_snippet_ICU_properties(p);
    return true;
}

} // namespace

// A position outside the text, negative ones included, counts as no space, so callers may look one
// past either end.
int wf_is_space_char(const pdc_us *text, long position)
{
    if (position < 0 || size_t(position) >= wf_us_len(text))
        return 0;
    return wf_is_space_unit(wf_us_ptr(text)[position]);
}

namespace
{

// The classes of a code point outside the private-use ranges.
uint32_t classes_of(int cp)
{
    const UCharDirection d = u_charDirection(cp);
    uint32_t c = 0;
    if (u_iscntrl(cp))
        c |= KIV_GC_CONTROL;
    // The range test guards the cast. Without it U+10020 would be cut to 0x0020 and pass for a
    // space. Space, digit and punctuation exclude each other in this order, while the two
    // punctuation tests are independent and may both set their bit.
    if (cp <= 0xFFFF && wf_is_space_unit(static_cast<uint16_t>(cp))) {
        c |= KIV_GC_SPACE;
    } else if (u_isdigit(cp)) {
        c |= KIV_GC_DIGIT;
    } else {
        if (u_ispunct(cp))
            c |= KIV_GC_PUNCT;
        if (kiv_pdc_is_punctuation(cp))
            c |= KIV_GC_CORE_PUNCT;
    }
    if (u_hasBinaryProperty(cp, UCHAR_IDEOGRAPHIC) ||
        u_hasBinaryProperty(cp, UCHAR_UNIFIED_IDEOGRAPH))
        c |= KIV_GC_IDEOGRAPH;
    if (u_hasBinaryProperty(cp, UCHAR_DIACRITIC))
        c |= KIV_GC_DIACRITIC;
    // A digit is European only by its bidi class, so Arabic-Indic digits keep KIV_GC_DIGIT alone.
    // Among the separators, plus, slash, backslash and the two fraction slashes are left out: a
    // comma gets KIV_GC_NUMSEP, a slash does not.
    if ((c & KIV_GC_DIGIT) && d == U_EUROPEAN_NUMBER)
        c |= KIV_GC_EURO_DIGIT;
    else if ((d == U_EUROPEAN_NUMBER_SEPARATOR || d == U_COMMON_NUMBER_SEPARATOR) && cp != 0x2B &&
             cp != 0x2F && cp != 0x5C && cp != 0x2044 && cp != 0x2215)
        c |= KIV_GC_NUMSEP;
    // European digits count as left-to-right here. Arabic numbers and neutral characters get
    // neither direction bit.
    if (d == U_LEFT_TO_RIGHT || d == U_EUROPEAN_NUMBER || d == U_LEFT_TO_RIGHT_EMBEDDING ||
        d == U_LEFT_TO_RIGHT_OVERRIDE)
        c |= KIV_GC_LTR;
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_RIGHT_TO_LEFT_EMBEDDING ||
        d == U_RIGHT_TO_LEFT_OVERRIDE)
        c |= KIV_GC_RTL;
    return c;
}

// The classes of the code points most text uses, filled on first sight: the ICU lookups cost
// more than the rest of a glyph's intake. ICU's data never changes while the process runs, so
// one table serves every page and thread.
constexpr int class_cache_size = 0x3100;
// Marks a filled slot. It is needed because 0 is a valid class word and would otherwise look like
// an empty slot. No class bit may use the top bit.
constexpr uint32_t class_cache_known = 0x80000000u;
static_assert((KIV_GC_RTL & class_cache_known) == 0 && (KIV_GC_LTR & class_cache_known) == 0);
// Relaxed access is enough: each slot stands alone, and two threads that fill the same one at once
// compute and store the same value.
std::atomic<uint32_t> class_cache[class_cache_size];

} // namespace

uint32_t wf_classes_of_cp(int cp)
{
    if (cp < 0)
        return 0;
    // Code points beyond the table are classified anew on each call. The private-use ranges all
    // start above the table, so the cached path needs no test for them.
    if (cp >= class_cache_size)
        return is_private(cp) ? KIV_GC_PRIVATE : classes_of(cp);
    std::atomic<uint32_t> &slot = class_cache[cp];
    uint32_t c = slot.load(std::memory_order_relaxed);
    if (c & class_cache_known)
        return c & ~class_cache_known;
    c = classes_of(cp);
    // The stored word carries the known bit and the returned one does not, so callers see the same
    // value on the first and on later calls.
    slot.store(c | class_cache_known, std::memory_order_relaxed);
    return c;
}

// Must be called again whenever the text changes. Only the first code point decides, so a snippet
// with the text "fi" is classed by its "f". Empty text has no classes, and text that starts with
// KIV_SEP_UNKNOWN has only KIV_GC_NOUNICODE.
void wf_set_snippet_ICU_properties(kiv_glyph *g)
{
    g->classes = 0;
    if (wf_us_len(g->text) == 0)
        return;
    if (wf_us_ptr(g->text)[0] == KIV_SEP_UNKNOWN) {
        g->classes = KIV_GC_NOUNICODE;
        return;
    }
    g->classes = wf_classes_of_cp(first_cp(g->text));
}

// Turns the vector from point 0 to point 1 into the frame of a baseline at the given angle. Near
// quarter turns just swap or negate the components, which avoids rounding noise: at pi / 2, a move
// of (-3, 10) gives along 10 and across 3.
void wf_find_turned_xy_offsets(double x0, double y0, double angle, double x1, double y1,
                               double *along, double *across)
{
    const double dx = x1 - x0, dy = y1 - y0;
    auto near = [angle](double v) { return std::fabs(angle - v) < 0.0001; };
    if (angle == 0 || std::fabs(angle) < 0.0001 ||
        (std::fabs(dx) < 0.0001 && std::fabs(dy) < 0.0001)) {
        *along = dx;
        *across = dy;
    } else if (near(pi / 2)) {
        *along = dy;
        *across = -dx;
    } else if (near(pi)) {
        *along = -dx;
        *across = -dy;
    } else if (near(-pi / 2) || near(3 * pi / 2)) {
        *along = -dy;
        *across = dx;
    } else {
        const double r = std::sqrt(dx * dx + dy * dy);
        // atan2 gets dx first and so measures from the y axis; taking it from pi / 2 gives the
        // usual direction, and t is that direction minus the baseline angle. For dx = dy = 1 at pi
        // / 4, t is 0, along is 1.414 and across is 0.
        const double t = (pi / 2 - angle) - std::atan2(dx, dy);
        *along = r * std::cos(t);
        *across = r * std::sin(t);
    }
}

// Turns the start and end points of s back by the angle of s, around the origin of f, and returns
// the upright rectangle they span. Glyph height plays no part, so for a level baseline the
// rectangle may be flat.
void wf_normalize_turned_box_in_line(const wf_snippet *f, const wf_snippet *s, pdc_rectangle *out)
{
    const double c = std::cos(s->alpha), sn = std::sin(s->alpha);
    const double fx = f->tm.e, fy = f->tm.f;
    auto turn = [&](double x, double y, double *ox, double *oy) {
        const double dx = x - fx, dy = y - fy;
        *ox = c * dx + sn * dy + fx;
        *oy = -sn * dx + c * dy + fy;
    };
    double x0, y0, x1, y1;
    turn(s->tm.e, s->tm.f, &x0, &y0);
    turn(s->end.x, s->end.y, &x1, &y1);
    *out = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

wf_snippet *wf_get_prev_snip_in_cur_line(const wf_line_store *lstore)
{
    return lstore->count > 0 ? lstore->snips[lstore->count - 1] : nullptr;
}

int wf_get_number_snip_lines(const wf_line_store *lstore) { return lstore->nlines; }

// Reads the stored lines, not the current line's snips array. An index out of range gives 0, so a
// loop over the result simply does not run.
int wf_get_num_snips_in_line(const wf_line_store *lstore, int line)
{
    return line >= 0 && line < lstore->nlines ? lstore->lines[line].count : 0;
}

wf_snippet *wf_get_snip_from_line(const wf_line_store *lstore, int line, int position)
{
    if (line < 0 || line >= lstore->nlines || position < 0 || position >= lstore->lines[line].count)
        return nullptr;
    return lstore->lines[line].snips[position];
}

// Tests whether p can be a huge capital with n as text beside it. n must start at or after the
// start of p and not below its baseline. From the end of p, n must be less than the larger font
// size up and less than 1.5 times the larger width along: with widths 25 and 6, less than 37.5. A
// nonzero nomark tests without changing p.
int wf_is_huge_capital_geometry(const wf_page_state *ctx, const wf_snippet *n, wf_snippet *p,
                                int nomark)
{
    if (!wf_is_same_orientation(pi / 10, n, p) || n->fontsize == 0)
        return 0;
    if (!wf_is_dropcap(ctx, p->fontsize, n->fontsize))
        return 0;
    double a, c;
    offsets(p, p->tm.e, p->tm.f, n->tm.e, n->tm.f, &a, &c);
    if (!(a >= 0 && c >= 0))
        return 0;
    double a2, c2;
    offsets(p, p->end.x, p->end.y, n->tm.e, n->tm.f, &a2, &c2);
    if (!(c2 < std::max(p->fontsize, n->fontsize) && a2 < 1.5 * std::max(p->width, n->width)))
        return 0;
    if (!nomark)
        p->marks |= KIV_GM_HUGECAPITAL;
    return 1;
}

// Returns 1 if n may stay on the line as, or next to, a raised or lowered glyph. The return value
// does not say which; that is in the marks, which may be set on n or, when the smaller glyph came
// first, on p. All distances are taken in the frame of s0, so they stay comparable along the line.
int wf_is_superscript_full(const wf_page_state *ctx, const wf_snippet *s0, wf_snippet *n,
                           wf_snippet *p)
{
    if (ctx->set.superscript == 0 || !wf_is_same_orientation(pi / 10, n, p))
        return 0;
    if (std::fabs(p->fontsize) < 0.0001 || std::fabs(n->fontsize) < 0.0001)
        return 0;
    if ((n->classes | p->classes) & KIV_GC_IDEOGRAPH)
        return 0;
    if (space(n) && space(p))
        return 0;
    if (std::min(n->fontsize, p->fontsize) / std::max(n->fontsize, p->fontsize) < 0.25)
        return 0;
    double x1, y1, x2, y2;
    offsets(s0, s0->tm.e, s0->tm.f, n->tm.e, n->tm.f, &x1, &y1);
    offsets(s0, s0->tm.e, s0->tm.f, p->end.x, p->end.y, &x2, &y2);
    const double t = 0.25 * n->fontsize;
    const double t2 = n->fontsize > ctx->set.small_size_limit ? t / 2 : t;
    const double d0 = std::fabs(y1 - y2);
    double d = d0;
    // When n sits clearly lower than an unraised p, the tops are compared instead of the
    // baselines. Take p of size 10 at baseline 0 and n of size 6 at -2: the tops are 10 and 4, so
    // d becomes 6 while d0 stays 2. From here on y1 and y2 may be tops; d0 is always the baseline
    // distance.
    if (!(p->marks & KIV_GM_SUPERSCRIPT) && y2 - y1 > t2) {
        offsets(s0, s0->tm.e, s0->tm.f, n->tm.e, n->tm.f + n->fontsize, &x1, &y1);
        offsets(s0, s0->tm.e, s0->tm.f, p->end.x, p->end.y + p->fontsize, &x2, &y2);
        d = std::fabs(y1 - y2);
    }
    const bool dia = diacritic(n) || diacritic(p);
    bool candidate = false;
    if (x1 != 0 && x1 * x2 >= 0 && std::fabs(x1 - x2) < 2 * p->width) {
        // With p of size 10 at baseline 0 and n of size 6 at 4, t is 1.5 and both distances are 4,
        // so n is a superscript.
        if (t <= d && d <= p->fontsize) {
            if (t <= d0 && d0 <= p->fontsize && x1 > 0 && y1 > y2) {
                // A step up from a subscript, or down from a superscript, is a return to the base
                // line. n then gets no mark of its own, but 1 is still returned so that it stays
                // on the line.
                if (!(p->marks & KIV_GM_SUBSCRIPT))
                    n->marks |= KIV_GM_SUPERSCRIPT;
            } else if (!space(n) && !(p->marks & KIV_GM_SUPERSCRIPT)) {
                n->marks |= KIV_GM_SUBSCRIPT;
            }
            if (dia)
                n->marks |= KIV_GM_NEXT_TO_DIACRITIC;
            return 1;
        }
        candidate = true;
    }
    // Covers a small glyph followed by a larger one, where p is the one to mark. With p of size 6
    // at baseline 5 and n of size 10 at 0, the tops 11 and 10 are too close for the test above,
    // but d0 = 5 lies between 2.5 and 6, so p becomes a superscript.
    if (candidate && !space(n) && n->fontsize > p->fontsize && t <= d0 && d0 <= p->fontsize) {
        if (x1 > 0 && y1 > y2) {
            if (!(p->marks & KIV_GM_SUPERSCRIPT))
                p->marks |= KIV_GM_SUBSCRIPT;
        } else if (!(p->marks & KIV_GM_SUBSCRIPT)) {
            p->marks |= KIV_GM_SUPERSCRIPT;
        }
        if (dia)
            p->marks |= KIV_GM_NEXT_TO_DIACRITIC;
        return 1;
    }
    // n is level with p, so it inherits the mark of p and a script of several glyphs stays
    // together. A larger n after a subscript inherits only if the tops also agree to within t.
    if (!(n->marks & KIV_GM_NEXT_TO_DIACRITIC) && std::fabs(y1 - y2) < 1.0) {
        int result = 0;
        if (p->marks & KIV_GM_SUPERSCRIPT) {
            n->marks |= KIV_GM_SUPERSCRIPT;
            result = 1;
        }
        if (p->marks & KIV_GM_SUBSCRIPT) {
            if (n->fontsize <= p->fontsize) {
                n->marks |= KIV_GM_SUBSCRIPT;
                result = 1;
            } else {
                double a, c;
                offsets(n, n->tm.e, n->tm.f + n->fontsize, p->end.x, p->end.y + p->fontsize, &a,
                        &c);
                if (std::fabs(c) < t) {
                    n->marks |= KIV_GM_SUBSCRIPT;
                    result = 1;
                }
            }
        }
        return result;
    }
    if (p->marks & KIV_GM_NEXT_TO_DIACRITIC)
        return 0;
    // n neither matched nor inherited, but p is raised or lowered, so the jump back is accepted
    // without marking n.
    return (p->marks & (KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT)) ? 1 : 0;
}

int wf_is_shadow_snippet(const wf_page_state *pg, const wf_snippet *n, const wf_snippet *r,
                         int strict)
{
    if (!wf_same_us_text(n->text, r->text))
        return 0;
    wf_box bn, br;
    wf_get_snip_box(n, &bn);
    wf_get_snip_box(r, &br);
    if (n->alpha != 0 || r->alpha != 0) {
        // Negating b and c turns a rotation into its inverse, so each box is turned upright by its
        // own rotation. Both use the same shift, the origin of r.
        const pdc_matrix tn{n->rotm.a, -n->rotm.b, -n->rotm.c, n->rotm.d, r->tm.e, r->tm.f};
        const pdc_matrix tr{r->rotm.a, -r->rotm.b, -r->rotm.c, r->rotm.d, r->tm.e, r->tm.f};
        wf_transform_box(&tn, &bn, &bn);
        wf_transform_box(&tr, &br, &br);
    }
    wf_box inter;
    const int cls = wf_is_box_intersect2(pg, &bn, &br, &inter);
    double ratio;
    if (cls == 1)
        return 0;
    if (cls == 4) {
        ratio = 1.0;
    } else {
        wf_box norm;
        wf_normalize_box(&inter, &norm);
        const double area = wf_box_square(0, nullptr, &norm);
        wf_box on, orr;
        // Fetched afresh because bn and br may have been overwritten by the transform above.
        wf_get_snip_box(n, &on);
        wf_get_snip_box(r, &orr);
        const double an = wf_box_square(n->alpha, &n->rotm, &on);
        const double ar = wf_box_square(r->alpha, &r->rotm, &orr);
        const double small = std::min(an, ar);
        // Guards the division. A box with practically no area gets ratio 0, which is below every
        // threshold, so it is never taken for a shadow.
        if (small > 0.0001) {
            ratio = area / small;
        } else {
            ratio = 0;
            if (logg_on(pg, 1, WF_LOGG_SHADOW))
                kiv_pdc_logg(pg->core, "\nzero-width glyph detected: \"%s\"",
                             wf_utf8(an <= ar ? n->text : r->text).c_str());
        }
    }
    // The overlap is measured against the smaller box. An overlap of 7 on a smaller area of 10
    // gives 0.7: enough when font and size are equal, too little otherwise or in strict mode.
    double threshold;
    if (strict)
        threshold = 0.95;
    else if (n->fontid == r->fontid && n->fontsize == r->fontsize)
        threshold = 0.6;
    else
        threshold = 0.8;
    return threshold <= ratio && ratio <= 1.01;
}

// Takes over n: it is added to the line, or freed as a stray space, as an accent merged into p, or
// when the store cannot grow. Callers must not use n afterwards, and cannot tell from the result,
// which is 0 on every path.
int wf_accumulate_text_segment(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *n)
{
    if (n == nullptr)
        return 0;
    // 1. empty line
    if (lstore->count == 0) {
        if (lstore->ncells == 0)
            wf_start_cell_in_current_line(pg, lstore);
        wf_add_snip_to_line(pg, lstore, n);
        if (rtl(n) && !diacritic(n))
            lstore->runstart = 0;
        return 0;
    }
    wf_snippet *p = lstore->snips[lstore->count - 1];
    wf_snippet *s0 = lstore->snips[0];
    // Stays 0 if the line holds nothing but spaces; k is then the first of them.
    int kpos = 0;
    for (int i = lstore->count - 1; i >= 0; --i)
        if (!space(lstore->snips[i])) {
            kpos = i;
            break;
        }
    wf_snippet *k = lstore->snips[kpos];
    const double h = 0.5 * n->width;

    // 2. shadow of the last non-space snippet
    if ((pg->features & WF_FF_SHADOWDETECT) && wf_same_us_text(n->text, k->text) &&
        wf_is_shadow_snippet(pg, n, k, 0)) {
        if (logg_on(pg, 1, WF_LOGG_SHADOW))
            kiv_pdc_logg(pg->core, "\n\tShadow detected for glyph \"%s\", position: [%.1g %.1g]",
                         wf_utf8(p->text).c_str(), p->tm.e, p->tm.f);
        // Frees k and the spaces behind it. p and k, and s0 if kpos is 0, are invalid from here
        // on, so the log call has to come first.
        truncate_current_line(lstore, kpos);
        n->marks |= KIV_GM_SHADOW;
        // The cells stay as they are; the copy takes the place of the removed snippets.
        if (!wf_reserve(pg->core, lstore->snips, lstore->capacity, lstore->count,
                        "wf_accumulate_text_segment", WF_LINE_FIRST)) {
            wf_free_snippet(lstore, n);
            return 0;
        }
        lstore->snips[lstore->count++] = n;
        return 0;
    }

    // 3. include box change
    if (p->includebox != n->includebox) {
        start_new_line(pg, lstore);
        wf_add_snip_to_line(pg, lstore, n);
        return 0;
    }

    // 4. offsets
    double dx0, dy0, dxe, dye, dxs, dys;
    // dx0 is measured from the start of the line, dxe and dye from the end of p (the gap and the
    // baseline shift), and dxs from the start of p.
    offsets(s0, s0->tm.e, s0->tm.f, n->tm.e, n->tm.f, &dx0, &dy0);
    offsets(p, p->end.x, p->end.y, n->tm.e, n->tm.f, &dxe, &dye);
    offsets(p, p->tm.e, p->tm.f, n->tm.e, n->tm.f, &dxs, &dys);

    // 5. direction
    bool r = rtl(n);
    // A space after a right-to-left glyph follows that run. At bidilevel 2, anything that starts
    // before the line's first snippet is also treated as right-to-left.
    if (!r)
        r = (rtl(p) && space(n)) || (dx0 < 0 && pg->set.bidilevel == 2);
    // The signs turn offsets into distances in reading direction: a right-to-left step of -5
    // counts as 5 in the tests below.
    const int sign1 = (rtl(s0) || r) && dx0 < 0 ? -1 : 1;
    const int sign2 = (rtl(p) || r) && dxs < 0 ? -1 : 1;

    // 6.
    double lim = 0.4 * std::max(p->fontsize, n->fontsize);

    // 7. stray spaces
    if (space(n) &&
        (std::fabs(dye) > lim || dxs < 0 || (dxe < 0 && std::fabs(dxe) > p->spacewidth))) {
        // A space survives only if it continues p. With a spacewidth of 3, a level space that
        // starts 2 before the end of p is kept, and one that starts 4 before it is dropped.
        wf_free_snippet(lstore, n);
        return 0;
    }

    // 8. huge capitals and raised or lowered glyphs
    const int hc = wf_is_huge_capital(pg, n, p, 0);
    // Either result keeps n on the line despite a large baseline shift. For sizes 10 and 12 lim is
    // 4.8, so a shift of 6 starts a new line unless one of the two applies.
    const int sup = wf_is_superscript(pg, s0, n, p);
    if (!hc && !sup && std::fabs(dye) > lim) {
        start_new_line(pg, lstore);
        if (!diacritic(n) && (r || sign2 < 0 || sign1 < 0))
            lstore->runstart = 0;
        wf_add_snip_to_line(pg, lstore, n);
        return 0;
    }

    bool appended = false;
    if (dxs >= 0.5 * p->width) {
        // 9. n starts at or after the middle of p
        if (!wf_is_same_orientation(line_tolerance, n, p) ||
            !wf_is_same_orientation(line_tolerance, n, s0)) {
            // Comparing with s0 as well stops a slow drift: in text turning by 3 degrees per glyph
            // each neighbour passes, but the third glyph is 6 degrees off the first and starts a
            // new line.
            start_new_line(pg, lstore);
        } else if (sign1 * dx0 < 0) {
            start_new_line(pg, lstore);
        } else {
            const double gap = sign2 * dxe;
            // With a spacewidth of 2.5, a gap of 8 opens a cell, a gap of 6 does so only after
            // leaders, and a gap of 4 never does. The cell must be opened before n is added so
            // that n falls into it.
            if (gap > 3.0 * p->spacewidth) {
                wf_start_cell_in_current_line(pg, lstore);
            } else if (gap > 2.0 * p->spacewidth && lstore->count >= 6 &&
                       (((p->classes & KIV_GC_PUNCT) && !(n->classes & KIV_GC_PUNCT)) ||
                        (space(p) && !space(n)))) {
                // leaders: four equal snippets before p
                bool leader = lstore->count >= 5;
                // With 8 snippets, numbers 3 to 6 are compared with p at 7, so five equal dots or
                // spaces in a row make a leader.
                for (int i = lstore->count - 5; leader && i < lstore->count - 1; ++i)
                    leader = wf_same_us_text(lstore->snips[i]->text, p->text) != 0;
                if (leader)
                    wf_start_cell_in_current_line(pg, lstore);
            }
        }
        wf_add_snip_to_line(pg, lstore, n);
        appended = true;
    } else {
        // 10. n starts before the middle of p
        double dxc, dyc;
        offsets(p, p->tm.e, p->tm.f, n->end.x, n->end.y, &dxc, &dyc);
        // n ends before, or barely past, the start of p, so it lies in front of p. Otherwise the
        // two overlap and may be a letter with its accent.
        if (dxc < h) {
            const wf_snippet *ref = p;
            double X = dxc, Y = dyc;
            if (rtl(p) && lstore->runstart >= 0 && lstore->runstart < lstore->count) {
                // Each new glyph of a right-to-left run is moved to runstart, so the snippet there
                // is the latest one and the true neighbour of n, while p is the oldest of the run.
                ref = lstore->snips[lstore->runstart];
                offsets(ref, ref->tm.e, ref->tm.f, n->end.x, n->end.y, &X, &Y);
                lim = 0.4 * std::max(ref->fontsize, n->fontsize);
            }
            double W = dxc;
            if (r)
                offsets(ref, ref->end.x, ref->end.y, n->tm.e, n->tm.f, &W, &Y);
            // To stay on the line, n must end close to the start of ref and lie on its far side.
            // Say ref spans 100 to 106 and n is 6 wide, so h is 3: right-to-left, n at 93 to 99
            // has distances 1 and 13 and stays, while n at 85 to 91 has distance 9 and starts a
            // new line.
            if (std::fabs(Y) > lim || sign2 * X >= h || sign2 * W < h)
                start_new_line(pg, lstore);
            wf_add_snip_to_line(pg, lstore, n);
            appended = true;
        } else {
            // On success n has been freed, so the run bookkeeping below must be skipped.
            if (wf_us_len(n->text) == 1 && wf_us_len(p->text) == 1 &&
                combine_diacritic(pg, lstore, p, n))
                return 0;
            wf_add_snip_to_line(pg, lstore, n);
            appended = true;
        }
    }

    // 12. run bookkeeping: keep a right-to-left run in logical order
    if (appended && lstore->count > 0 && lstore->snips[lstore->count - 1] == n) {
        // Reached only if n really is the last snippet, since the move below relies on that. A
        // left-to-right step closes the run; -1 means that no run is open.
        if (sign1 == 1 && sign2 == 1) {
            lstore->runstart = -1;
        } else if (lstore->runstart == -1) {
            lstore->runstart = lstore->count - 1;
        } else if (lstore->runstart >= 0) {
            // A start left over from a longer line is pulled back to n itself, and the move then
            // does nothing.
            if (lstore->runstart >= lstore->count)
                lstore->runstart = lstore->count - 1;
            // Bounds the shifting done for each glyph. n stays at the end, and the next
            // right-to-left glyph opens a new run.
            if (lstore->count - lstore->runstart > WF_RTL_RUN_MAX) {
                kiv_pdc_logg_cond(pg->core, 1, WF_LOGG_CLASS,
                                  "\n\tright-to-left run longer than %d glyphs closed",
                                  WF_RTL_RUN_MAX);
                lstore->runstart = -1;
            } else {
                // With runstart 2 and the line A B X, adding Y gives A B Y X, and then Z gives A B
                // Z Y X.
                move_last_to(lstore, lstore->runstart);
            }
        }
    }
    return 0;
}
