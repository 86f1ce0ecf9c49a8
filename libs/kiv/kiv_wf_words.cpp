// Word formation in one snippet line: the line text with a U+0020 wherever geometry, classes or
// include boxes call for a break (metrics or classes engine), dummy spaces removed, the words cut
// at white space with their snippet lists, boxes and marks, drop caps and raised glyphs moved
// onto their baseline, hyphenated line ends linked, and the words cut into strips.
#include "kiv_wf_words.h"

#include "kiv_icu.h"
#include "kiv_wf_util.h"
#include "kiv_wf_zone_records.h"
#include "pc_chartabs.h"
#include "pc_logging.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{

constexpr double pi = 3.14159265358979323846;

bool has_text(const wf_snippet *s) { return wf_us_len(s->text) > 0; }
bool space(const wf_snippet *s) { return (s->classes & KIV_GC_SPACE) != 0; }
bool euro(const wf_snippet *s) { return (s->classes & KIV_GC_EURO_DIGIT) != 0; }
bool numsep(const wf_snippet *s) { return (s->classes & KIV_GC_NUMSEP) != 0; }
bool diacritic(const wf_snippet *s) { return (s->classes & KIV_GC_DIACRITIC) != 0; }
constexpr uint32_t raised = KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT;

bool logg_on(const wf_page_state *pg, int level)
{
    return kiv_pdc_logg_is_enabled(pg->core, level, WF_LOGG_CLASS);
}

// Logs the title with the line text after its last white space.
void logg_current_line(const wf_page_state *pg, const wf_line_words *lwords, int level,
                       const char *title)
{
    if (!logg_on(pg, level))
        return;
    size_t n = wf_us_len(lwords->linetext);
    const uint16_t *p = wf_us_ptr(lwords->linetext);
    size_t from = 0;
    if (n > 1)
        for (size_t i = n; i-- > 0;)
            if (wf_is_space_unit(p[i])) {
                from = i + 1;
                break;
            }
    kiv_pdc_logg(pg->core, "%s \"%s\"", title, wf_utf8(p + from, n - from).c_str());
}

void logg_pair(const wf_page_state *pg, const wf_word *a, const wf_word *b)
{
    if (!logg_on(pg, 4))
        return;
    kiv_pdc_logg(pg->core, "%s \"%s\"", "\n\tHyphen found between",
                 wf_utf8(wf_us_ptr(a->text), wf_us_len(a->text)).c_str());
    kiv_pdc_logg(pg->core, "%s \"%s\"", " and",
                 wf_utf8(wf_us_ptr(b->text), wf_us_len(b->text)).c_str());
}

// Appends the snippet's text to the line text: straight in while there is room and nothing to
// log (every snippet of every line comes here).
void append_text(wf_line_words *lwords, const wf_snippet *s)
{
    if (!kiv_pdc_us_write_in_place(lwords->linetext, wf_us_ptr(s->text), wf_us_len(s->text)))
        kiv_pdc_us_write(lwords->linetext, wf_us_ptr(s->text), wf_us_len(s->text));
}

int text_len(const wf_line_words *lwords) { return int(wf_us_len(lwords->linetext)); }

// Removes the snippet at position j from a stored line; cells, the run start and the offsets
// behind it move up one place, so that nothing indexes past the line.
void remove_snip(wf_line_store *lstore, wf_line_words *lwords, wf_snip_line &L, int j)
{
    wf_free_snippet(lstore, L.snips[j]);
    std::memmove(L.snips + j, L.snips + j + 1, size_t(L.count - j - 1) * sizeof(wf_snippet *));
    std::memmove(lwords->offsets + j, lwords->offsets + j + 1, size_t(L.count - j) * sizeof(int));
    --L.count;
    for (int i = 0; i < L.ncells; ++i) {
        wf_snip_cell *c = L.cells[i];
        if (c == nullptr)
            continue;
        if (c->first > j)
            --c->first;
        else if (j < c->first + c->count)
            --c->count;
    }
    if (L.runstart > j)
        --L.runstart;
}

// Moves the snippet's start, end and advance end onto the given baseline, where its left,
// right and advance edges cross it.
void move_onto_baseline(wf_snippet *s, wf_word_snip *e, const wf_snippet *base, bool dropcap)
{
    const pdc_point b0{base->tm.e, base->tm.f}, b1 = base->end;
    const pdc_point v = s->layout_size;
    pdc_point ps, pe, pn;
    wf_get_line_intersect(s->tm.e, s->tm.f, s->tm.e + v.x, s->tm.f + v.y, b0.x, b0.y, b1.x, b1.y,
                          &ps);
    wf_get_line_intersect(s->end.x, s->end.y, s->end.x + v.x, s->end.y + v.y, b0.x, b0.y, b1.x,
                          b1.y, &pe);
    wf_get_line_intersect(s->next.x, s->next.y, s->next.x + v.x, s->next.y + v.y, b0.x, b0.y, b1.x,
                          b1.y, &pn);
    if ((ps.x != 0 && ps.y != 0) || (dropcap && ps.x == 0 && ps.y != 0 && s->tm.e == 0)) {
        s->tm.e = ps.x;
        s->tm.f = ps.y;
        e->start = ps;
    }
    if (pe.x != 0 && pe.y != 0) {
        s->end = pe;
        e->end = pe;
    }
    if (pn.x != 0 && pn.y != 0)
        s->next = pn;
}

void begin_strip(const wf_strip_steps *steps, wf_word *w)
{
    if (steps != nullptr && steps->begin != nullptr)
        steps->begin(steps->arg, w);
}

void end_strip(const wf_strip_steps *steps, wf_word *w, int *counter, int split)
{
    if (steps != nullptr && steps->end != nullptr)
        steps->end(steps->arg, w, counter, split);
}

bool strip_open(const wf_zone_state *zstate)
{
    return !zstate->finder->strips.empty() && zstate->finder->strips.back().open;
}

// The run number of a font: the one its first word got. The lookup is sorted by font id.
int font_run(wf_line_words *lwords, int fontid)
{
    auto &v = lwords->fontruns;
    auto it = std::lower_bound(v.begin(), v.end(), std::pair<int, int>(fontid, INT_MIN));
    if (it != v.end() && it->first == fontid)
        return it->second;
    v.insert(it, {fontid, ++lwords->fontrun_counter});
    return lwords->fontrun_counter;
}

void logg_box(const wf_page_state *pg, const wf_box &b)
{
    const pdc_point *c = b.c;
    if (c[0].x == c[1].x && c[1].y == c[2].y && c[2].x == c[3].x && c[0].y == c[3].y)
        kiv_pdc_logg(pg->core, "\n\t\t box [%.1g %.1g %.1g %.1g]", c[0].x, c[0].y, c[2].x, c[2].y);
    else
        kiv_pdc_logg(pg->core,
                     "\n\t\t box [ll:(%.1g %.1g) ul:(%.1g %.1g)\n\t\t      ur:(%.1g %.1g) "
                     "lr:(%.1g %.1g)]",
                     c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y);
}

// The last snippet of a word whose snippets all have the same font size (compared as the
// dominant-size count compares them: a NaN size is never the same), else null.
const wf_snippet *one_size_last(const wf_word *w)
{
    if (w->nsnips < 1)
        return nullptr;
    const double size = w->snips[0].snip->fontsize;
    for (int k = 0; k < w->nsnips; ++k)
        if (!(w->snips[k].snip->fontsize == size))
            return nullptr;
    return w->snips[w->nsnips - 1].snip;
}

bool is_label_word(const wf_line_store *lstore, const wf_line_words *lwords, const wf_snip_line &L,
                   int ws, int we)
{
    int first = 0, last = 0;
    wf_get_word_snip_boundary(lstore, lwords, int(&L - lstore->lines), ws, we, &first, &last);
    int nd = 0, np = 0, nq = 0;
    for (int p = first; p <= last && p < L.count; ++p) {
        const wf_snippet *s = L.snips[p];
        if (wf_us_len(s->text) != 1)
            continue;
        if (s->classes & KIV_GC_DIGIT)
            ++nd;
        else if ((s->classes & KIV_GC_CORE_PUNCT) || space(s))
            ++np;
        else if (s->classes & KIV_GC_PUNCT)
            ++nq;
    }
    const int len = we - ws;
    return nd + np > 0 && (nd + np == len || (np + nq == 1 && nd + np == len - 1));
}

bool word_is_rtl(const wf_page_state *pg, const wf_word *w)
{
    const size_t n = wf_us_len(w->text);
    if (n == 1)
        return w->nsnips > 0 && (w->snips[0].snip->classes & KIV_GC_RTL);
    if (n < 2 || pg->bidi == nullptr)
        return false;
    if (wf_bidi_keeps_order(wf_us_ptr(w->text), n))
        return false;
    std::u16string_view in(reinterpret_cast<const char16_t *>(wf_us_ptr(w->text)), n);
    std::vector<int32_t> order;
    if (!kiv_get_logical_order(pg->core, pg->bidi, 0, in, order))
        return false;
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k] != int32_t(k))
            return true;
    return false;
}

// The first two cells of a stored line (0, 1 or 2 of them; 3: more than two).
int first_two_cells(const wf_snip_line &L, const wf_snip_cell **a, const wf_snip_cell **b)
{
    *a = *b = nullptr;
    for (int k = 0; k < L.ncells; ++k) {
        if (L.cells[k] == nullptr)
            continue;
        if (*a == nullptr)
            *a = L.cells[k];
        else if (*b == nullptr)
            *b = L.cells[k];
        else
            return 3;
    }
    return *a == nullptr ? 0 : *b == nullptr ? 1 : 2;
}

// A line of the page as a stack of rows sees it: the cells of the stored lines on one baseline.
// Writer draws a table cell by cell, so the right cell of a row whose left cell wraps is a
// stored line of its own, after the left cell's further lines.
struct stack_line {
    double y;                  // baseline
    const wf_snip_cell *a, *b; // left to right
    int n;                     // cells: 0 to 2, 3 for more
    bool self;                 // holds the line asked about
};

// Whether a line of two cells is a row of a table of two columns (or of a list of labels and
// values), to be kept whole and read row by row, rather than a line across two text columns
// drawn line by line or a run-in heading, which are cut into a strip per cell. Such a line lies
// in a run of lines stacked closely under one another, three or more of them of two cells that
// begin at the same two places, each with a left cell narrower than half the distance between
// them; the run's other lines are the further lines of a cell, begun at either place and no
// wider. Text columns fill their lines: a line of the run at those places with a wider left
// cell (their short lines, a paragraph's last, always meet one) makes none of it a row, unless
// that cell wraps, its text going on alone at the left place in the line under it. The run is
// followed over the page's lines on the stack's baselines, whatever order they were drawn in;
// lines wholly beside the stack (a paragraph beside the table, another column) are no part of
// it.
bool two_column_table_row(const wf_line_store *lstore, int line, wf_stack_row *row)
{
    const wf_snip_cell *a, *b;
    if (first_two_cells(lstore->lines[line], &a, &b) != 2)
        return false;
    const double x0 = a->box.c[0].x, x1 = b->box.c[0].x, d = x1 - x0;
    const double h = a->box.c[1].y - a->box.c[0].y;
    const double tol = 0.2 * h;
    if (!(h > 0) || !(d > 4 * h) || !(std::fabs(a->box.c[0].y - b->box.c[0].y) <= tol))
        return false;
    const double right = std::max(a->box.c[3].x, b->box.c[3].x);
    // a table's rows are few against a page's lines: the run is looked for over a bounded reach
    constexpr int reach = 128;
    std::vector<stack_line> v;
    v.reserve(2 * reach + 1);
    for (int i = std::max(0, line - reach); i <= line + reach && i < lstore->nlines; ++i) {
        stack_line s{0, nullptr, nullptr, 0, i == line};
        const wf_snip_line &L = lstore->lines[i];
        s.n = first_two_cells(L, &s.a, &s.b);
        if (s.n == 0 || s.a->box.c[0].x > right + tol)
            continue;
        double end = s.a->box.c[3].x;
        for (int k = 0; k < L.ncells; ++k)
            if (L.cells[k] != nullptr)
                end = std::max(end, L.cells[k]->box.c[3].x);
        if (end < x0 - tol)
            continue;
        s.y = s.a->box.c[0].y;
        v.push_back(s);
    }
    std::stable_sort(v.begin(), v.end(),
                     [](const stack_line &p, const stack_line &q) { return p.y > q.y; });
    // the stored lines on one baseline make one line of the stack
    size_t m = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        if (m > 0 && std::fabs(v[m - 1].y - v[k].y) <= tol) {
            stack_line &p = v[m - 1];
            p.self = p.self || v[k].self;
            if (p.n + v[k].n > 2) {
                p.n = 3;
            } else if (v[k].n == 1) {
                const wf_snip_cell *c = v[k].a;
                p.b = c->box.c[0].x < p.a->box.c[0].x ? std::exchange(p.a, c) : c;
                p.n = 2;
            }
            continue;
        }
        v[m++] = v[k];
    }
    v.resize(m);
    size_t self = 0;
    while (self < v.size() && !v[self].self)
        ++self;
    if (self == v.size() || v[self].n != 2)
        return false;
    auto at = [tol](const wf_snip_cell *c, double x) {
        return std::fabs(c->box.c[0].x - x) <= tol;
    };
    auto narrow = [x0, d](const wf_snip_cell *c) { return c->box.c[3].x - x0 < 0.5 * d; };
    auto close = [h](double drop) { return drop > 0.5 * h && drop < 3 * h; };
    // A table's left cell that wraps (lo8.pdf page 1, lo7.pdf page 2,
    // lo_table2_wrapped_*.pdf) fills its column as a text column's line does, but its text goes
    // on alone at the left place in the line under it, where a text column's line has the
    // other column's line beside it. goes_on(k): line k's cell at x0 wraps into line k + 1;
    // wrapped(k): line k is the further line of such a cell.
    auto goes_on = [&](size_t k) {
        return k + 1 < v.size() && v[k].n > 0 && v[k].n < 3 && at(v[k].a, x0) && v[k + 1].n == 1 &&
               at(v[k + 1].a, x0) && close(v[k].y - v[k + 1].y);
    };
    auto wrapped = [&](size_t k) { return k > 0 && !narrow(v[k - 1].a) && goes_on(k - 1); };
    // 1: line k, next to line k - dir, continues the run, 0: it ends it, -1: the run is a
    // column of text
    auto step = [&](size_t k, int dir) {
        const stack_line &s = v[k], &prev = v[k - size_t(dir)];
        const wf_snip_cell *p = s.a, *q = s.b;
        if (s.n == 0 || s.n == 3)
            return 0;
        if (!close(dir * (prev.y - s.y)) || std::fabs(p->box.c[1].y - p->box.c[0].y - h) > tol)
            return 0;
        if (s.n == 2) {
            if (!at(p, x0) || !at(q, x1) || !(std::fabs(p->box.c[0].y - q->box.c[0].y) <= tol))
                return 0;
            return narrow(p) || goes_on(k) ? 1 : -1;
        }
        if (at(p, x1))
            return 1;
        if (at(p, x0))
            return narrow(p) || goes_on(k) || wrapped(k) ? 1 : -1;
        return 0;
    };
    if (!narrow(a) && !goes_on(self))
        return false;
    int pairs = 1;
    size_t first = self, last = self; // the run's top and bottom lines
    for (int dir = -1; dir <= 1; dir += 2) {
        for (size_t k = self + size_t(dir); k < v.size(); k += size_t(dir)) {
            const int r = step(k, dir);
            if (r < 0)
                return false;
            if (r == 0)
                break;
            (dir < 0 ? first : last) = k;
            if (v[k].n == 2)
                ++pairs;
        }
    }
    if (pairs < 3)
        return false;
    *row = {line, x0, x1, h, v[first].y, v[last].y};
    return true;
}

} // namespace

bool wf_bidi_keeps_order(const uint16_t *text, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint16_t u = text[i];
        if (u < 0x80 && u >= 0x20)
            continue; // ASCII past the controls: left to right, numbers and neutrals
        if (U16_IS_SURROGATE(u))
            return false;
        switch (u_charDirection(u)) {
        case U_LEFT_TO_RIGHT:
        case U_EUROPEAN_NUMBER:
        case U_EUROPEAN_NUMBER_SEPARATOR:
        case U_EUROPEAN_NUMBER_TERMINATOR:
        case U_COMMON_NUMBER_SEPARATOR:
        case U_DIR_NON_SPACING_MARK:
        case U_BOUNDARY_NEUTRAL:
        case U_SEGMENT_SEPARATOR:
        case U_WHITE_SPACE_NEUTRAL:
        case U_OTHER_NEUTRAL:
            break;
        default:
            return false;
        }
    }
    return true;
}

int wf_consider_class_break(const wf_page_state *ctx, int force, const wf_snippet *s,
                            const wf_snippet *other)
{
    const int b1 = wf_snippet_class_break(ctx, s), b2 = wf_snippet_class_break(ctx, other);
    if (b1 == 5 || b2 == 5)
        return 1;
    if (!force && ctx->set.granularity != 1)
        return 0;
    return (b1 != 0) != (b2 != 0);
}

int wf_set_snippet_in_line(const wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                           int line, int i)
{
    wf_snip_line &L = lstore->lines[line];
    wf_snippet *s = L.snips[i];
    lwords->offsets[i] = text_len(lwords);
    if (!has_text(s))
        return -1;
    if (i == 0) {
        append_text(lwords, s);
        return 0;
    }
    const wf_snippet *p = L.snips[i - 1];
    if (p->includebox == s->includebox) {
        if (pg->set.numericentities == 1) {
            const wf_snippet *n = i + 1 < L.count ? L.snips[i + 1] : nullptr;
            const wf_snippet *q = i >= 2 ? L.snips[i - 2] : nullptr;
            if (n != nullptr && euro(p) && numsep(s) && euro(n)) {
                append_text(lwords, s);
                return 0;
            }
            if ((n == nullptr || !euro(p)) && q != nullptr && numsep(p) && euro(s) && euro(q)) {
                append_text(lwords, s);
                return 0;
            }
        }
        if (wf_consider_delimeter_break(pg, 0, s, p) == 0) {
            append_text(lwords, s);
            return 0;
        }
    }
    if (!space(s) && !space(p)) {
        wf_append_ucval(lwords->linetext, 0x20);
        // the snippet's text begins behind the inserted space
        lwords->offsets[i] += 1;
        logg_current_line(pg, lwords, 1, "\n\t<UNI >");
    }
    append_text(lwords, s);
    return 0;
}

int wf_fix_dropcap_as_superscript(wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                                  int line, int position)
{
    logg_current_line(pg, lwords, 2, "\n\tFix Dropcap recognized as superscript");
    wf_snip_line &L = lstore->lines[line];
    if (L.count < 2)
        return 0;
    const double size = pg->set.dropcapsize, ratio = pg->set.dropcapratio;
    pg->set.dropcapsize = 0.6 * size;
    pg->set.dropcapratio = 0.6 * ratio;
    const int hc = wf_is_huge_capital(pg, L.snips[1], L.snips[0], 0);
    if (hc) {
        L.snips[0]->marks |= KIV_GM_HUGECAPITAL | KIV_GM_SUPER_DROPCAP;
        for (int k = std::min(position, L.count - 1); k >= 0; --k) {
            if (!(L.snips[k]->marks & KIV_GM_SUPERSCRIPT))
                break;
            L.snips[k]->marks &= ~KIV_GM_SUPERSCRIPT;
        }
        for (int k = position + 1; k < L.count; ++k) {
            if (!(L.snips[k]->marks & KIV_GM_SUPERSCRIPT))
                break;
            L.snips[k]->marks &= ~KIV_GM_SUPERSCRIPT;
        }
    }
    pg->set.dropcapsize = size;
    pg->set.dropcapratio = ratio;
    return hc;
}

int wf_align_snippet_in_line(wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                             int line, int i)
{
    wf_snip_line &L = lstore->lines[line];
    wf_snippet *cur = L.snips[i];
    lwords->offsets[i] = text_len(lwords);
    if (!has_text(cur))
        return 0;
    const wf_snippet *f = cur;
    if (lwords->firsttext_line == line && lwords->firsttext >= 0 && lwords->firsttext <= i &&
        has_text(L.snips[lwords->firsttext])) {
        f = L.snips[lwords->firsttext];
    } else {
        for (int k = 0; k <= i; ++k)
            if (has_text(L.snips[k])) {
                f = L.snips[k];
                lwords->firsttext_line = line;
                lwords->firsttext = k;
                break;
            }
    }
    wf_snippet *prev = cur;
    int prevpos = i;
    for (int k = i - 1; k >= 0; --k)
        if (has_text(L.snips[k])) {
            prev = L.snips[k];
            prevpos = k;
            break;
        }
    const bool first = prev == cur;
    pdc_rectangle Pr, Cr;
    wf_normalize_box_in_line(f, prev, &Pr);
    wf_normalize_box_in_line(f, cur, &Cr);
    if (first) {
        lwords->line_origin = Cr.llx;
        lwords->expected_extent = 0;
        lwords->turned = 0;
        lwords->position = cur->width;
    }
    const double origin = lwords->line_origin;
    const bool usecs = pg->set.usecharspacing != 0;
    double d_prev = 0;
    if (!first && lwords->expected_extent > 0 && Pr.urx > origin)
        d_prev = Pr.urx - origin - lwords->expected_extent;
    double CS = usecs ? prev->charspacing : 0;
    double CS2 = CS;
    if (usecs && i >= 2 && lwords->glyphcount > 1)
        CS2 = L.snips[i - 2]->charspacing;
    if (first) {
        CS = 0;
        CS2 = usecs ? f->charspacing : 0;
    }
    double F, SW;
    if ((prev->marks & KIV_GM_SUPER_DROPCAP) ||
        (wf_is_dropcap_ratio(pg, prev->fontsize, cur->fontsize) &&
         wf_is_dropcap(pg, prev->fontsize, cur->fontsize))) {
        F = wf_get_spacemodify(pg, prev->fontid);
        SW = F * prev->spacewidth;
    } else {
        F = wf_get_spacemodify(pg, cur->fontid);
        SW = F * cur->spacewidth;
    }
    if (!lwords->turned && !first && !wf_is_same_orientation(pi / 60, cur, prev))
        lwords->turned = 1;
    double E, D;
    if (!lwords->turned) {
        E = Cr.urx - origin;
        lwords->position = E;
        D = Pr.urx - origin - lwords->expected_extent;
    } else {
        double a, c;
        wf_find_linear_xy_offsets(prev->end.x, prev->end.y, prev->alpha, cur->tm.e, cur->tm.f, &a,
                                  &c);
        lwords->position += std::fabs(a) + cur->width;
        E = std::fabs(a) + lwords->expected_extent + cur->width;
        d_prev = lwords->position - lwords->expected_extent;
        const double w = Cr.urx - Cr.llx, h = Cr.ury - Cr.lly;
        Cr.llx = Pr.urx + a;
        Cr.lly = Pr.ury + c;
        Cr.urx = Cr.llx + w;
        Cr.ury = Cr.lly + h;
        D = 0;
    }
    if (lwords->expected_extent == 0) {
        lwords->glyphcount = 1;
        lwords->expected_extent = cur->width;
        append_text(lwords, cur);
        return 0;
    }
    const int hc = wf_is_huge_capital(pg, cur, prev, 0);
    lwords->expected_extent = lwords->expected_extent + D + cur->width + CS;

    auto marked_raised = [](const wf_snippet *s) {
        return (s->marks & KIV_GM_NEXT_TO_DIACRITIC) && (s->marks & raised);
    };
    if (!(marked_raised(prev) || marked_raised(cur) || diacritic(prev) || diacritic(cur)) &&
        wf_is_superscript(pg, f, cur, prev) == 1 && ((prev->marks ^ cur->marks) & raised) &&
        hc == 0) {
        logg_current_line(pg, lwords, 2, "\n\t<GEO >");
        wf_append_ucval(lwords->linetext, 0x20);
        lwords->offsets[i] += 1;
        lwords->glyphcount = 0;
        lwords->expected_extent = E;
        append_text(lwords, cur);
        return 0;
    }

    const double G0 = Cr.llx - Pr.urx;
    const double GAP = F == 1.0 ? G0 - (lwords->expected_extent - E) : G0;
    const bool uniform =
        0.1 * d_prev > std::fabs(std::fabs(lwords->expected_extent - E) + CS - d_prev);
    const bool same = wf_is_same_orientation(pi / 10, cur, prev);
    const bool jump = E > lwords->expected_extent && !uniform && GAP - CS > SW;
    const bool wide = same ? GAP > SW : std::fabs(GAP) > SW;
    int cls = 0, removed = 0;
    if (pg->features & WF_FF_USECLASSES) {
        const bool dummy = GAP < 0 && pg->set.removedummyspaces != 0 && space(prev);
        const wf_snippet *next = i + 1 < L.count ? L.snips[i + 1] : nullptr;
        const wf_snippet *prev2 = i >= 2 ? L.snips[i - 2] : nullptr;
        const int len = text_len(lwords);
        if (pg->set.numericentities == 1 && next != nullptr && euro(prev)) {
            bool together = false;
            if (numsep(cur) && euro(next) && !(next->marks & raised)) {
                double G2 = next->tm.e - Cr.urx;
                const double F2 = wf_get_spacemodify(pg, next->fontid);
                if (F2 == 1.0)
                    G2 -= lwords->expected_extent + next->width - (next->end.x - origin) + CS;
                together = F2 * next->spacewidth >= G2;
            }
            cls = together ? 0 : wf_consider_delimeter_break(pg, 0, cur, prev);
        } else if (pg->set.numericentities == 1 && prev2 != nullptr && numsep(prev) && len > 1 &&
                   euro(cur) && euro(prev2) && !(prev2->marks & raised)) {
            cls = !wf_is_space_unit(wf_us_ptr(lwords->linetext)[len - 2])
                      ? 0
                      : wf_consider_delimeter_break(pg, 0, cur, prev);
        } else {
            cls = wf_consider_delimeter_break(pg, 0, cur, prev);
        }
        if (dummy && wf_consider_delimeter_break(pg, 1, cur, prev) == 1) {
            double g = G0;
            if (g < 0 && pg->set.removedummyspaces == 1 && lwords->expected_extent > E)
                g += lwords->expected_extent - E;
            const bool broad = (pg->set.removedummyspaces == 2 && prev->spacewidth > prev->width) ||
                               prev->spacewidth > 1.5 * prev->width;
            // Only a one-unit space that ends the line text can be taken out of it.
            if (g < 0 &&
                (std::fabs(g) > prev->spacewidth || (broad && std::fabs(g) > 0.7 * prev->width)) &&
                wf_us_len(prev->text) == 1 && len > 0 &&
                wf_is_space_unit(wf_us_ptr(lwords->linetext)[len - 1]) && prevpos == i - 1) {
                kiv_pdc_us_shorten(lwords->linetext, len - 1);
                lwords->offsets[i] -= 1;
                prev->width = -1.0;
                lwords->glyphcount -= 1;
                removed = 1;
                cls = 0;
            }
        }
    }
    if (!jump && G0 >= SW) {
        if (CS > SW * pg->set.charspacinglimit + 0.0001)
            cls = 1;
        else if (CS >= SW && std::fabs(CS) > std::fabs(CS2 * pg->set.charspacingjump))
            cls = 1;
    }
    const bool box = prev->includebox != cur->includebox;
    if (same && !jump && !box && cls == 0) {
        if (std::fabs(G0 - CS) < 0.0001)
            lwords->expected_extent = E;
        if (hc == 0 && space(cur) && (cur->marks & KIV_GM_SUPERSCRIPT) &&
            !(f->marks & KIV_GM_SUPERSCRIPT))
            wf_fix_dropcap_as_superscript(pg, lstore, lwords, line, i);
        append_text(lwords, cur);
        ++lwords->glyphcount;
        return removed;
    }
    lwords->glyphcount = 0;
    lwords->expected_extent = E;
    if ((box || cls || wide) && !space(cur)) {
        if (!space(prev)) {
            if (box || cls)
                logg_current_line(pg, lwords, 1, "\n\t<UNI >");
            else
                logg_current_line(pg, lwords, 2, "\n\t<GEO >");
        }
        wf_append_ucval(lwords->linetext, 0x20);
        lwords->offsets[i] += 1;
    }
    if (hc == 0 && (cur->marks & KIV_GM_SUPERSCRIPT) && !(f->marks & KIV_GM_SUPERSCRIPT))
        wf_fix_dropcap_as_superscript(pg, lstore, lwords, line, i);
    append_text(lwords, cur);
    ++lwords->glyphcount;
    return removed;
}

int wf_get_word_start_offset(int from, int length, const uint16_t *text)
{
    for (int k = std::max(from, 0); k < length; ++k)
        if (!wf_is_space_unit(text[k]))
            return k;
    return length;
}

int wf_get_word_stop_offset(int from, int length, const uint16_t *text)
{
    for (int k = std::max(from, 0); k < length; ++k)
        if (wf_is_space_unit(text[k]))
            return k;
    return length;
}

void wf_get_word_snip_boundary(const wf_line_store *lstore, const wf_line_words *lwords, int line,
                               int wstart, int wstop, int *first, int *last)
{
    const wf_snip_line &L = lstore->lines[line];
    const int *off = lwords->offsets;
    int p = std::clamp(*first, 0, std::max(L.count - 1, 0));
    while (p + 1 < L.count && off[p + 1] <= wstart)
        ++p;
    *first = p;
    int q = p;
    while (q + 1 < L.count && off[q + 1] <= wstop - 1)
        ++q;
    *last = q;
}

void wf_set_word_attribute(wf_word *w, uint32_t mask)
{
    w->marks |= mask;
    for (int i = 0; i < w->nsnips; ++i)
        w->snips[i].snip->marks |= mask;
}

void wf_clear_word_attribute(wf_word *w, uint32_t mask)
{
    w->marks &= ~mask;
    for (int i = 0; i < w->nsnips; ++i)
        w->snips[i].snip->marks &= ~mask;
}

void wf_words_set_hyphen_flags(wf_word *before, wf_word *after)
{
    if (before->nsnips >= 2) {
        before->snips[before->nsnips - 1].snip->marks |= KIV_GM_HYPHEN_ARTIFACT;
        before->snips[before->nsnips - 2].snip->marks |= KIV_GM_DEHYPHENATED | KIV_GM_BEFORE_HYPHEN;
    }
    if (after->nsnips >= 1)
        after->snips[0].snip->marks |= KIV_GM_DEHYPHENATED | KIV_GM_AFTER_HYPHEN;
}

void wf_words_remove_hyphen_flags(wf_word *before, wf_word *after)
{
    if (before->nsnips >= 2) {
        before->snips[before->nsnips - 1].snip->marks &= ~KIV_GM_HYPHEN_ARTIFACT;
        before->snips[before->nsnips - 2].snip->marks &=
            ~(KIV_GM_DEHYPHENATED | KIV_GM_BEFORE_HYPHEN);
    }
    if (after->nsnips >= 1)
        after->snips[0].snip->marks &= ~(KIV_GM_DEHYPHENATED | KIV_GM_AFTER_HYPHEN);
}

int wf_is_afterhyphen_snippet(const wf_word *after, const wf_word *before)
{
    if (before->nsnips < 2 || after->nsnips < 1 || wf_us_len(after->text) == 0 ||
        !kiv_pdc_is_lowercase_char(wf_us_ptr(after->text)[0]))
        return 0;
    const wf_snippet *b = before->snips[before->nsnips - 2].snip;
    const wf_snippet *a = after->snips[0].snip;
    if (((b->classes | a->classes) & (KIV_GC_DIGIT | KIV_GC_PUNCT)) != 0)
        return 0;
    return 1;
}

int wf_word_possible_bullet(const wf_page_state *pg, const wf_word *w)
{
    if (wf_us_len(w->text) != 1)
        return 0;
    const uint16_t u = wf_us_ptr(w->text)[0];
    if (u == 0x2022 || u == 0x2023 || u == 0x2043 || u == 0x25E6)
        return 1;
    const int fontid = w->nsnips > 0 ? w->snips[0].snip->fontid : w->fontid;
    for (const wf_bullet &b : pg->set.bullets) {
        const bool hasfonts = !b.fontids.empty(), haschars = !b.chars.empty();
        if (!hasfonts && !haschars)
            continue;
        const bool fontok =
            !hasfonts || std::find(b.fontids.begin(), b.fontids.end(), fontid) != b.fontids.end();
        const bool charok = !haschars || b.chars.find(char16_t(u)) != std::u16string::npos;
        if (fontok && charok)
            return 1;
    }
    return 0;
}

int wf_form_words_in_line(wf_page_state *pg, wf_line_store *lstore, wf_line_words *lwords,
                          wf_word_list *wlist, wf_zone_state *zstate, const wf_strip_steps *strips,
                          int line)
{
    if (line < 0 || line >= lstore->nlines)
        return 0;
    wf_snip_line &L = lstore->lines[line];
    if (lwords->linetext == nullptr)
        lwords->linetext = kiv_pdc_us_new(pg->core, nullptr, 0);
    if (lwords->linetext == nullptr)
        return 0;
    kiv_pdc_us_shorten(lwords->linetext, 0);
    if (lwords->offsetcap < L.count + 1) {
        auto *o = static_cast<int *>(kiv_pdc_realloc(pg->core, lwords->offsets,
                                                     long(L.count + 1) * long(sizeof(int)),
                                                     "wf_form_words_in_line"));
        if (o == nullptr)
            return 0;
        lwords->offsets = o;
        lwords->offsetcap = L.count + 1;
    }
    std::fill(lwords->offsets, lwords->offsets + L.count + 1, 0);
    lwords->firsttext_line = lwords->firsttext = -1;

    const bool metrics = (pg->features & WF_FF_USEMETRICS) != 0;
    int result = 0;
    for (int i = 0; i < L.count; ++i) {
        result = metrics ? wf_align_snippet_in_line(pg, lstore, lwords, line, i)
                         : wf_set_snippet_in_line(pg, lstore, lwords, line, i);
        if (result < 0)
            break;
        if (result > 0 && i > 0 && L.snips[i - 1]->width < 0) {
            // The dummy space is the snippet just before; only it goes (a glyph's own width
            // is never negative, so no other snippet is taken for one).
            remove_snip(lstore, lwords, L, i - 1);
            --i;
        }
    }
    logg_current_line(pg, lwords, 1, "\n\t<LINE>");
    // A dummy space removed at the line's last snippet still leaves a line to cut into words.
    if (result < 0)
        return result;
    const int len = text_len(lwords);
    lwords->offsets[L.count] = len;
    if (L.count == 0)
        return 0;
    const uint16_t *text = wf_us_ptr(lwords->linetext);

    // label line: first or last word of digits and punctuation (12, 3., a))
    bool label = false;
    {
        int ws = wf_get_word_start_offset(0, len, text);
        if (ws < len) {
            int we = wf_get_word_stop_offset(ws, len, text);
            label = is_label_word(lstore, lwords, L, ws, we);
            int lws = ws, lwe = we;
            for (int s = we; s < len;) {
                int a = wf_get_word_start_offset(s, len, text);
                if (a >= len)
                    break;
                lws = a;
                lwe = wf_get_word_stop_offset(a, len, text);
                s = lwe;
            }
            if (!label && lws != ws)
                label = is_label_word(lstore, lwords, L, lws, lwe);
        }
    }

    wf_ls_finder *fin = zstate->finder;
    wf_stack_row stackrow{};
    const bool tablerow = two_column_table_row(lstore, line, &stackrow);
    if (tablerow)
        fin->stackrows.push_back(stackrow);
    int counter = int(fin->strips.size());
    int search = 0;
    wf_word *lastword = nullptr;
    std::vector<std::pair<double, int>> sizes; // font sizes of a word with their counts
    std::unordered_map<double, int> manysizes;
    for (int ws = wf_get_word_start_offset(0, len, text); ws < len;) {
        const int we = wf_get_word_stop_offset(ws, len, text);
        const int nextws = wf_get_word_start_offset(we, len, text);
        const bool lastinline = nextws >= len;
        wf_word *prev = wlist->nwords > 0 ? wlist->words[wlist->nwords - 1] : nullptr;
        wf_word *w = nullptr;
        wf_create_word(pg, wlist, &w);
        if (w == nullptr)
            return 0;
        w->line = line;
        wf_set_word_text(pg, wlist, w, text + ws, size_t(we - ws));
        int first = search, last = search;
        wf_get_word_snip_boundary(lstore, lwords, line, ws, we, &first, &last);
        search = first;

        // snippet list
        const int n = last - first + 1;
        w->snips = wf_take_word_snips(pg, wlist, n);
        w->snipcap = w->snips != nullptr ? n : 0;
        if (w->snips == nullptr) {
            wf_free_word(wlist, w);
            return 0;
        }
        for (int p = first; p <= last; ++p) {
            wf_snippet *s = L.snips[p];
            const int tl = int(wf_us_len(s->text));
            int chars;
            if (p == first)
                chars = std::min(we - ws, tl - (ws - lwords->offsets[p]));
            else
                chars = std::min(tl, we - lwords->offsets[p]);
            if (chars <= 0)
                continue;
            wf_word_snip &e = w->snips[w->nsnips++];
            e.kind = chars == 1 ? 1 : 2;
            e.position = p;
            e.start = {s->tm.e, s->tm.f};
            e.end = s->end;
            e.chars = static_cast<int16_t>(chars); // at most the glyph's units
            e.snip = s;
        }
        // the entries a glyph without characters left unused stay zero, as in any new list
        if (w->nsnips < n)
            std::memset(static_cast<void *>(w->snips + w->nsnips), 0,
                        size_t(n - w->nsnips) * sizeof(wf_word_snip));
        if (w->nsnips == 0) {
            wf_free_word(wlist, w);
            ws = nextws;
            continue;
        }
        wf_snippet *fs = w->snips[0].snip;
        wf_snippet *ls = w->snips[w->nsnips - 1].snip;
        w->fontid = fs->fontid;
        w->includebox = fs->includebox;
        w->fontrun = font_run(lwords, fs->fontid);
        for (int c = 0; c < L.ncells; ++c)
            if (L.cells[c] != nullptr && L.cells[c]->first == w->snips[0].position)
                w->marks |= WF_WM_CELL_FIRST;

        // Dominant snippet: the font size met most often, the later snippet on ties. A word of
        // one size (nearly every word) takes its last snippet's.
        if (const wf_snippet *one = one_size_last(w)) {
            w->fontsize = one->fontsize;
            w->boxheight = one->layout_fontsize;
        } else {
            // a few sizes are counted in a list, many in a hash map
            sizes.clear();
            manysizes.clear();
            int best = -1;
            for (int k = 0; k < w->nsnips; ++k) {
                const double fsz = w->snips[k].snip->fontsize;
                int c;
                if (sizes.size() < 16) {
                    auto it = std::find_if(
                        sizes.begin(), sizes.end(),
                        [fsz](const std::pair<double, int> &e) { return e.first == fsz; });
                    if (it == sizes.end())
                        it = sizes.insert(sizes.end(), {fsz, 0});
                    c = ++it->second;
                    if (sizes.size() == 16)
                        for (const auto &e : sizes)
                            manysizes[e.first] += e.second;
                } else {
                    c = ++manysizes[fsz];
                }
                if (c >= best) {
                    best = c;
                    w->fontsize = w->snips[k].snip->fontsize;
                    w->boxheight = w->snips[k].snip->layout_fontsize;
                }
            }
        }

        for (int k = 1; k < w->nsnips; ++k) {
            wf_snippet *s = w->snips[k].snip, *pr = w->snips[k - 1].snip;
            if (k == 1 && wf_is_huge_capital(pg, s, pr, 0)) {
                move_onto_baseline(pr, &w->snips[0], s, true);
            } else if (!diacritic(s) && !diacritic(pr) &&
                       wf_is_superscript(pg, w->snips[0].snip, s, pr) == 1) {
                move_onto_baseline(s, &w->snips[k], pr, false);
            }
        }
        w->box.c[0] = w->snips[0].start;
        w->box.c[3] = ls->end;
        w->box.c[1] = {w->box.c[0].x + ls->layout_size.x, w->box.c[0].y + ls->layout_size.y};
        w->box.c[2] = {w->box.c[3].x + ls->layout_size.x, w->box.c[3].y + ls->layout_size.y};
        w->alpha = ls->alpha;
        w->beta = ls->beta;
        w->matrix = {ls->rotm.a, ls->rotm.b, ls->rotm.c, ls->rotm.d};
        if (logg_on(pg, 3)) {
            kiv_pdc_logg(pg->core, "\n\t\t%s", wf_utf8(w->text).c_str());
            logg_box(pg, w->box);
        }

        if (pg->features & WF_FF_USECLASSES) {
            const int lp = w->snips[w->nsnips - 1].position;
            if (wf_snippet_class_break(pg, ls) != 0)
                w->classbreak = 1;
            else if (lp + 1 < L.count && has_text(L.snips[lp + 1]) &&
                     wf_snippet_class_break(pg, L.snips[lp + 1]) != 0)
                w->classbreak = 1;
        }
        w->marks |= fs->marks;
        if (((fs->marks & KIV_GM_SUPERSCRIPT) && !(fs->marks & KIV_GM_NEXT_TO_DIACRITIC)) ||
            ((ls->marks & KIV_GM_SUPERSCRIPT) && !(ls->marks & KIV_GM_NEXT_TO_DIACRITIC)))
            wf_set_word_attribute(w, WF_WM_SUPERSCRIPT);
        w->rotated |= static_cast<uint8_t>(fs->rotated); // the glyph sets bit 1 only
        if (pg->set.bidi == 0 && word_is_rtl(pg, w))
            w->marks |= WF_WM_RTL;
        const int before = wlist->nwords;
        wf_add_word_to_list(pg, wlist, w);
        if (wlist->nwords == before)
            return 0;

        bool just_closed = false;
        // drop-cap strip
        if (strip_open(zstate) && prev != nullptr && (w->marks & KIV_GM_HUGECAPITAL) &&
            !(prev->marks & KIV_GM_HUGECAPITAL) && prev->nsnips > 0 &&
            wf_is_dropcap(pg, fs->fontsize, prev->snips[0].snip->fontsize)) {
            ++counter;
            end_strip(strips, prev, &counter, 1);
            begin_strip(strips, w);
        }
        w->zoneslot = counter + 1;

        // hyphenated line end
        const int wl = int(wf_us_len(w->text));
        const uint16_t *wt = wf_us_ptr(w->text);
        if (lastinline && wl > 2 && wf_is_hyphen_unit(wt[wl - 1]) &&
            !wf_is_hyphen_unit(wt[wl - 2])) {
            w->hyphen = 1;
            if (pg->features & WF_FF_ZONECHAINING)
                w->chain = ++fin->chain;
        }
        // continuation of a hyphenated word
        const bool prev_line_before =
            prev != nullptr &&
            (prev->line == line - 1 || prev->line == line - 1 - lwords->skipped_lines);
        if (prev != nullptr && prev->hyphen > 0 && prev_line_before &&
            (pg->features & WF_FF_DEHYPHENATE) &&
            wf_is_char_in_hyphen_set(prev->text, long(wf_us_len(prev->text)) - 1) &&
            wf_us_len(prev->text) > 1 && prev->nsnips >= 2) {
            if (wf_is_afterhyphen_snippet(w, prev)) {
                logg_pair(pg, prev, w);
                prev->marks |= WF_WM_DEHYPHENATED;
                wf_words_set_hyphen_flags(prev, w);
                w->hyphen = prev->hyphen + 1;
                if (pg->features & WF_FF_ZONECHAINING)
                    w->chain = ++fin->chain;
            } else {
                prev->hyphen -= 1;
            }
        }

        // strip cuts
        bool cut = false;
        double a = 0, c = 0;
        if (prev != nullptr)
            wf_find_linear_xy_offsets(prev->box.c[3].x, prev->box.c[3].y, prev->alpha,
                                      w->box.c[0].x, w->box.c[0].y, &a, &c);
        const double prevsw =
            prev != nullptr && prev->nsnips > 0 ? prev->snips[0].snip->spacewidth : 0;
        if (prev != nullptr && pg->splitboxes_usable) {
            pdc_rectangle rp, rw;
            wf_get_box_bounds(&prev->box, &rp);
            wf_get_box_bounds(&w->box, &rw);
            for (const pdc_rectangle &sb : pg->set.splitboxes) {
                const bool ip = kiv_pdc_rect_contains(&sb, &rp),
                           iw = kiv_pdc_rect_contains(&sb, &rw);
                if (ip != iw && std::fabs(a) > 6.0 * prevsw) {
                    cut = true;
                    break;
                }
                if (ip && iw)
                    break;
            }
        } else if (!label && prev != nullptr && !(prev->marks & WF_WM_BULLET)) {
            cut = (w->marks & WF_WM_CELL_FIRST) && std::fabs(w->alpha) < 0.0001 && L.ncells < 3 &&
                  !tablerow;
        }
        if (!pg->set.layoutdetect && prev != nullptr && cut && L.ncells == 2)
            cut = c > 0.1 * prev->fontsize && std::fabs(a) > 6.0 * prevsw;

        if (strip_open(zstate) && cut) {
            ++counter;
            w->zoneslot = counter + 1;
            prev->marks |= WF_WM_LINE_LAST;
            end_strip(strips, prev, &counter, 1);
            just_closed = true;
            begin_strip(strips, w);
        } else if (prev == nullptr) {
            begin_strip(strips, w);
        } else if (prev->line != line || prev->includebox != w->includebox || cut) {
            begin_strip(strips, w);
        }
        if (strip_open(zstate) && lastinline && !cut && !just_closed) {
            ++counter;
            end_strip(strips, w, &counter, 1);
            lwords->skipped_lines = 0;
            just_closed = true;
        }
        if (strip_open(zstate) && !just_closed && prev != nullptr && prev->line == line) {
            const double big = std::max(prev->fontsize, w->fontsize);
            const double small = std::min(prev->fontsize, w->fontsize);
            if ((small > 0 && big / small >= pg->set.dropcapratio) ||
                (prev->marks & KIV_GM_SUPER_DROPCAP)) {
                ++counter;
                end_strip(strips, prev, &counter, 1);
                begin_strip(strips, w);
            }
        }
        lastword = w;
        search = w->snips[w->nsnips - 1].position;
        ws = nextws;
    }
    if (lastword == nullptr || len == 1)
        ++lwords->skipped_lines;
    if (lastword != nullptr) {
        lastword->marks |= WF_WM_LINE_LAST;
        if (line == lstore->nlines - 1)
            lastword->marks |= WF_WM_ZONE_LAST;
        if (strip_open(zstate)) {
            lwords->skipped_lines = 0;
            end_strip(strips, lastword, &counter, 1);
        }
    }
    return 0;
}
