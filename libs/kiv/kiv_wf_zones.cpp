// Strips and zones: strips cut by word formation, the box toolkit of the zone steps, zones built
// from strips and their common properties.
#include "kiv_wf_zones.h"

#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "pc_logging.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

// ---- row records ----------------------------------------------------------------------------

bool wf_row_list_add(pdc_core *core, wf_row_list *list, wf_row *row)
{
    if (!wf_reserve(core, list->rows, list->cap, list->count, "wf_row_list_add", WF_LINE_FIRST))
        return false;
    list->rows[list->count++] = row;
    return true;
}

void wf_row_list_free(pdc_core *core, wf_row_list *list)
{
    kiv_pdc_free(core, list->rows);
    *list = wf_row_list{};
}

void wf_row_free_cells(pdc_core *core, wf_row *row)
{
    kiv_pdc_free(core, row->cells);
    row->cells = nullptr;
    row->ncells = row->cellcap = 0;
}

wf_row_cell *wf_take_row_cell(const wf_page_state *pg)
{
    auto *c = wf_arena_take<wf_row_cell>(pg->core, pg->arena, 1, "wf_row_cells");
    if (c != nullptr)
        *c = wf_row_cell{};
    return c;
}

// ---- finder ---------------------------------------------------------------------------------

wf_ls_finder *wf_start_ls_finder(const wf_page_state *pg)
{
    auto *f = new wf_ls_finder{};
    f->core = pg->core;
    f->chain = 0;
    f->strips.reserve(100);
    wf_reserve(pg->core, f->zones, f->zonecap, 0, "wf_start_ls_finder");
    f->layoutmatrix = {1, 0, 0, 1, 0, 0};
    return f;
}

void wf_stop_ls_finder(wf_ls_finder *f)
{
    if (f == nullptr)
        return;
    for (wf_strip &s : f->strips)
        wf_row_free_cells(f->core, &s.row);
    for (int i = 0; i < f->nzones; ++i) {
        wf_row_list_free(f->core, &f->zones[i]->rows);
        kiv_pdc_free(f->core, f->zones[i]);
    }
    kiv_pdc_free(f->core, f->zones);
    for (int i = 0; i < f->layoutrows.count; ++i) {
        wf_row_free_cells(f->core, f->layoutrows.rows[i]);
        kiv_pdc_free(f->core, f->layoutrows.rows[i]);
    }
    wf_row_list_free(f->core, &f->layoutrows);
    delete f;
}

void wf_back_rotate_zone(const wf_page_state *ctx, uint32_t mask, wf_zone *z)
{
    // Only the page rotation exists for zones so far; a zone's own rotation comes with the
    // zone steps.
    if (!(z->rotated & mask) || mask != 1)
        return;
    z->angle = wf_wrap2pi(z->angle - ctx->pageangle_rad);
    wf_transform_box(&ctx->Minv, &z->box, &z->box);
}

wf_zone *wf_add_zone(const wf_page_state *pg, wf_zone_state *zstate, const wf_zone *tmpl)
{
    wf_ls_finder *f = zstate->finder;
    if (!wf_reserve(pg->core, f->zones, f->zonecap, f->nzones, "wf_add_zone"))
        return nullptr;
    auto *z = static_cast<wf_zone *>(kiv_pdc_malloc(pg->core, sizeof(wf_zone), "wf_add_zone"));
    if (z == nullptr)
        return nullptr;
    *z = *tmpl;
    std::fill(std::begin(z->layoutcells), std::end(z->layoutcells), 0u);
    z->layoutowner = -1;
    z->combinemark = 0;
    z->rtl = 0;
    const double a = std::fabs(z->angle) < 0.0001 ? z->angle : -z->angle;
    wf_set_rotate_matrix(pg, a, z->box.c[2].x, z->box.c[2].y, &z->rotm, &z->rotinv);
    f->zones[f->nzones++] = z;
    return z;
}

// ---- strips ---------------------------------------------------------------------------------

namespace
{

bool logg_zones(const wf_page_state *pg, int level) { return pg->logg[5 + level] != 0; }

double first_leading(const wf_word *w)
{
    return w->nsnips > 0 && w->snips[0].snip != nullptr ? w->snips[0].snip->leading : 0;
}

double linespacing(const wf_page_state *pg)
{
    return double(pg->set.linespacing); // small -2, medium 0, large 2 points
}

void open_strip(const wf_page_state *pg, const wf_line_store *lines, wf_zone_state *zstate,
                wf_word *w)
{
    wf_ls_finder *f = zstate->finder;
    wf_strip s{};
    s.flags = 1;
    s.number = int(f->strips.size());
    s.includebox = w->includebox;
    s.angle = w->alpha;
    s.fontsize = w->fontsize;
    s.leading = first_leading(w);
    s.matrix = wf_orient_matrix(w->matrix);
    s.rotated = w->rotated;
    s.firstword = s.lastword = w->index;
    s.firstchain = w->hyphen != 0 ? w->chain : -1;
    s.lastchain = -1;
    s.open = 1;
    wf_set_box(pg, w, &s.box, 0.4 * w->boxheight);
    s.lineheight = (w->marks & KIV_GM_HUGECAPITAL) ? 0 : w->box.c[1].y - w->box.c[0].y;
    s.row.kind = 1;
    s.row.framerow = -1;
    s.row.matrix = {w->matrix.a, w->matrix.b, w->matrix.c, w->matrix.d, 0, 0};
    // most lines make one strip: room for them at once spares the copies of doubling
    if (f->strips.capacity() == 0)
        f->strips.reserve(static_cast<size_t>(std::max(lines->nlines, 16)));
    f->strips.push_back(s);
    if (logg_zones(pg, 1)) {
        kiv_pdc_logg(pg->core, "\n\tStrip started at word %s", wf_utf8(w->text).c_str());
        wf_logg_zone_box(pg, s.box);
    }
}

wf_word *word_at(wf_word_list *wlist, int i)
{
    return i >= 0 && i < wlist->nwords ? wlist->words[i] : nullptr;
}

void complete_strip(const wf_page_state *pg, const wf_line_store *lines, wf_strip &s, wf_word *w)
{
    if (!(w->marks & KIV_GM_HUGECAPITAL))
        s.lineheight = std::max(s.lineheight, w->box.c[2].y - w->box.c[3].y);
    wf_box wb;
    wf_set_box(pg, w, &wb, 0.4 * w->boxheight);
    s.box.c[2] = wb.c[2];
    s.box.c[3] = wb.c[3];
    s.lastword = w->index;
    s.open = 0;
    if (s.firstword == s.lastword && wf_us_len(w->text) == 1 && wf_word_possible_bullet(pg, w)) {
        w->marks |= WF_WM_BULLET;
        s.flags |= WF_SF_BULLET;
    }
    // the cells of the word's snippet line that the strip covers
    if (w->line >= 0 && w->line < lines->nlines) {
        const wf_snip_line &L = lines->lines[w->line];
        const double dy = s.fontsize > pg->set.small_size_limit ? linespacing(pg) : -1.0;
        const double sw = w->nsnips > 0 && w->snips[w->nsnips - 1].snip != nullptr
                              ? w->snips[w->nsnips - 1].snip->spacewidth
                              : 0;
        // cells of an earlier completion are taken again, in order
        const int had = s.row.ncells;
        s.row.ncells = 0;
        int last = -1;
        for (int i = 0; i < L.ncells; ++i)
            if (L.cells[i] != nullptr)
                last = i;
        for (int i = 0; i < L.ncells; ++i) {
            const wf_snip_cell *lc = L.cells[i];
            if (lc == nullptr)
                continue;
            pdc_rectangle r;
            if (wf_is_box_intersect(pg, &s.box, &lc->box, &r) == 1 &&
                !(i == last && s.row.ncells == 0))
                continue;
            if (!wf_reserve(pg->core, s.row.cells, s.row.cellcap, s.row.ncells, "wf_end_strip",
                            WF_LINE_FIRST))
                return;
            wf_row_cell *c = s.row.ncells < had ? s.row.cells[s.row.ncells] : wf_take_row_cell(pg);
            if (c == nullptr)
                return;
            *c = wf_row_cell{};
            c->kind = 2;
            c->index = s.row.ncells;
            c->framerow = c->column = -1;
            c->spacewidth = sw;
            c->snipflags = lc->marks & (KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT);
            wf_expand_box(&lc->box, &c->box, 0, dy, &s.row.matrix);
            s.row.cells[s.row.ncells++] = c;
        }
    }
    if (s.firstword == s.lastword && w->nsnips == 1 && w->snips[0].snip != nullptr &&
        w->snips[0].snip->fontsize >= pg->set.dropcapsize)
        s.flags |= WF_SF_DROPCAP;
    if (w->hyphen != 0)
        s.lastchain = w->chain;
    if (logg_zones(pg, 1)) {
        kiv_pdc_logg(pg->core, "\n\tStrip completed at word %s", wf_utf8(w->text).c_str());
        wf_logg_zone_box(pg, s.box);
    }
}

} // namespace

int wf_begin_strip(const wf_page_state *pg, const wf_line_store *lines, wf_zone_state *zstate,
                   wf_word *w)
{
    open_strip(pg, lines, zstate, w);
    return int(zstate->finder->strips.size()) - 1;
}

void wf_end_strip(const wf_page_state *pg, const wf_line_store *lines, wf_word_list *wlist,
                  wf_zone_state *zstate, wf_word *w, int *counter, int split)
{
    wf_ls_finder *f = zstate->finder;
    if (f->strips.empty() || w == nullptr)
        return;
    wf_strip *s = &f->strips.back();
    if (split && (w->marks & WF_WM_SUPERSCRIPT) && w->index >= s->firstword) {
        // a trailing run of "superscript" words of two or more characters is ordinary text
        int count = 0, earliest = -1;
        for (int i = w->index; i >= s->firstword; --i) {
            const wf_word *x = word_at(wlist, i);
            if (x == nullptr || !(x->marks & WF_WM_SUPERSCRIPT))
                break;
            if (wf_us_len(x->text) >= 2)
                ++count;
            earliest = i;
        }
        if (count >= 2 && earliest >= 0) {
            for (int i = earliest; i <= w->index; ++i) {
                wf_word *x = word_at(wlist, i);
                wf_clear_word_attribute(x, WF_WM_SUPERSCRIPT);
                x->zoneslot += 1;
            }
            wf_word *before = earliest > s->firstword ? word_at(wlist, earliest - 1) : w;
            wf_end_strip(pg, lines, wlist, zstate, before, nullptr, 0);
            open_strip(pg, lines, zstate, word_at(wlist, earliest));
            if (counter != nullptr)
                ++*counter;
            s = &f->strips.back();
        }
    }
    complete_strip(pg, lines, *s, w);
}

namespace
{

int first_font(const wf_word *w)
{
    const wf_snippet *s = wf_first_snip(w);
    return s != nullptr ? s->fontid : w->fontid;
}

int last_font(const wf_word *w)
{
    const wf_snippet *s = wf_last_snip(w);
    return s != nullptr ? s->fontid : w->fontid;
}

// Whether a (a heading set in a font of its own) and b are one line that a wide gap cut in two:
// b's last word is hyphenated into c's first, and c, alone on the next line, starts where a
// starts. Columns side by side would have the right one's next line beside c.
bool run_in_heading(wf_word_list *wlist, const wf_strip &a, const wf_strip &b, const wf_strip &c,
                    const wf_strip *d)
{
    if (a.open || b.open || c.open || b.firstword != a.lastword + 1 ||
        c.firstword != b.lastword + 1 || a.includebox != b.includebox ||
        b.includebox != c.includebox || std::fabs(a.angle - b.angle) > 0.0001 ||
        std::fabs(b.angle - c.angle) > 0.0001)
        return false;
    const wf_word *al = word_at(wlist, a.lastword), *bf = word_at(wlist, b.firstword),
                  *bl = word_at(wlist, b.lastword), *cf = word_at(wlist, c.firstword),
                  *cl = word_at(wlist, c.lastword);
    if (al == nullptr || bf == nullptr || bl == nullptr || cf == nullptr || cl == nullptr ||
        al->line != bf->line || bf->line != bl->line || cf->line == bl->line ||
        cl->line != cf->line)
        return false;
    if (d != nullptr) {
        const wf_word *df = word_at(wlist, d->firstword);
        if (df == nullptr || df->line == cf->line)
            return false;
    }
    if (!(bl->marks & WF_WM_DEHYPHENATED) || bl->hyphen <= 0 || cf->hyphen <= 0)
        return false;
    if (last_font(al) == first_font(bf) && std::fabs(al->fontsize - bf->fontsize) < 0.5)
        return false;
    double along, across;
    wf_find_linear_xy_offsets(a.box.c[0].x, a.box.c[0].y, a.angle, c.box.c[0].x, c.box.c[0].y,
                              &along, &across);
    return std::fabs(along) <= std::max(a.fontsize, 1.0) && across < 0;
}

} // namespace

void wf_join_run_in_strips(const wf_page_state *pg, const wf_line_store *lines, wf_word_list *wlist,
                           wf_zone_state *zstate)
{
    if (zstate->finder == nullptr)
        return;
    std::vector<wf_strip> &v = zstate->finder->strips;
    const size_t n = v.size();
    if (n < 3)
        return;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (out > 0 && i + 1 < n &&
            run_in_heading(wlist, v[out - 1], v[i], v[i + 1], i + 2 < n ? &v[i + 2] : nullptr)) {
            wf_strip &a = v[out - 1];
            wf_word *bl = word_at(wlist, v[i].lastword);
            if (logg_zones(pg, 1))
                kiv_pdc_logg(pg->core, "\n\tRun-in heading joined to its line at word %s",
                             wf_utf8(bl->text).c_str());
            wf_row_free_cells(pg->core, &v[i].row);
            complete_strip(pg, lines, a, bl);
            continue;
        }
        if (out != i)
            v[out] = v[i];
        v[out].number = int(out);
        ++out;
    }
    v.resize(out);
}

// ---- zones from strips ----------------------------------------------------------------------

namespace
{

// The row of a two-column table that strip s is, or none: a line word formation kept whole.
const wf_stack_row *strip_stack_row(const wf_ls_finder *f, const wf_word_list *wlist,
                                    const wf_strip &s)
{
    if (f->stackrows.empty() || s.firstword < 0 || s.firstword >= wlist->nwords ||
        wlist->words[s.firstword] == nullptr)
        return nullptr;
    return wf_stack_row_of(f, wlist->words[s.firstword]->line);
}

// Whether a line under a two-column table held by zone t is text of its own and no cell line:
// it lies under the table's last line, begins at the table's edge and crosses the gap between
// the table's two places (a paragraph set close under a table of padded cells; a line begun at
// a cell's place is a label and its value, or a cell's line).
bool text_under_table(const wf_zone &t, const wf_strip &s, const wf_stack_row *row)
{
    pdc_rectangle r;
    if (!(t.stack.h > 0) || row != nullptr || !wf_row_cells_bounds(s.row, &r))
        return false;
    const double tol = 0.2 * t.stack.h;
    return r.ury < t.stack.bottom && wf_at_table_edge(r.llx, t.stack) && r.urx > t.stack.x1 + tol;
}

// Whether zone t is a line of its own over the first row of a two-column table: one line
// without a table row, over the table's first line, that begins at the table's edge, just left
// of its first place (a heading set close over a table whose cells are padded, in the table's
// type; a heading further out is one of a list of labels and values and stays with it).
bool line_over_table(const wf_zone &t, const wf_stack_row *row)
{
    if (row == nullptr || t.stack.h > 0 || t.lines != 1 || t.rows.count < 1)
        return false;
    pdc_rectangle rt;
    if (t.rows.rows[0] == nullptr || !wf_row_cells_bounds(*t.rows.rows[0], &rt))
        return false;
    return rt.lly > row->top + 0.5 * row->h && wf_at_table_edge(rt.llx, *row);
}

// Whether strip s, a table row, is set close under p, the single line of zone t in larger type
// (a heading over a table), and so must not make that line a row of its table: a row of three
// or more cells; a row of two cells only when it lies wholly under the line (the two parts of a
// formula beside a larger symbol do not).
bool heading_over_table_row(const wf_zone &t, const wf_strip &p, const wf_strip &s)
{
    return t.lines == 1 && p.row.ncells == 1 && p.fontsize - s.fontsize > 2.0 &&
           (s.row.ncells >= 3 || (s.row.ncells == 2 && p.box.c[0].y - s.box.c[1].y >= 0));
}

void expanded_strip_box(const wf_page_state *pg, const wf_strip &s, wf_box *out)
{
    if (s.fontsize > pg->set.small_size_limit)
        wf_expand_box(&s.box, out, 2.0, linespacing(pg), &s.row.matrix);
    else
        wf_expand_box(&s.box, out, 0, -1.0, &s.row.matrix);
}

void set_strip_words_zone(wf_word_list *wlist, const wf_strip &s, int zone)
{
    for (int i = std::max(s.firstword, 0); i <= s.lastword && i < wlist->nwords; ++i)
        if (wlist->words[i] != nullptr)
            wlist->words[i]->zoneslot = zone + 1;
}

void open_zone_template(const wf_page_state *pg, wf_word_list *wlist, wf_zone &t, wf_strip &s,
                        const wf_box &box, int zone)
{
    t = wf_zone{};
    t.includebox = s.includebox;
    t.firstchain = s.firstchain;
    t.lastchain = -1;
    t.firstword = s.firstword;
    t.lastword = s.lastword;
    t.angle = s.angle;
    t.leading = s.leading;
    t.matrix = s.matrix;
    t.rotated = s.rotated;
    t.lineheight = s.lineheight;
    t.fontsize = s.fontsize;
    t.box = box;
    t.lines = 1;
    t.linegap = 0;
    wf_row_list_add(pg->core, &t.rows, &s.row);
    set_strip_words_zone(wlist, s, zone);
}

// Offset of point q from point p along and across the baseline at the given angle.
void offsets(const pdc_point &p, double angle, const pdc_point &q, double *along, double *across)
{
    wf_find_linear_xy_offsets(p.x, p.y, angle, q.x, q.y, along, across);
}

void superscript_rule(wf_word_list *wlist, wf_strip &s, const wf_strip &t)
{
    double o3a, o3c, o0a, o0c, qa, qc;
    offsets(s.box.c[0], s.angle, t.box.c[3], &o3a, &o3c);
    offsets(s.box.c[3], s.angle, t.box.c[0], &o0a, &o0c);
    offsets(s.box.c[0], s.angle, t.box.c[0], &qa, &qc);
    if (!(o3a >= -0.0001 && o0a <= 0.0001 && std::fabs(qa) >= 0.0001 &&
          0.25 * s.fontsize <= std::fabs(qc) && std::fabs(qc) <= 0.8 * t.fontsize))
        return;
    if (qc > 0 && !(t.flags & WF_SF_SUPERSCRIPT)) {
        s.flags |= WF_SF_HAS_SUPERSCRIPT;
    } else if (qc < 0 && !(t.flags & WF_SF_HAS_SUPERSCRIPT)) {
        s.flags |= WF_SF_SUPERSCRIPT;
        const bool single = s.firstword == s.lastword;
        for (int i = std::max(s.firstword, 0); i <= s.lastword && i < wlist->nwords; ++i) {
            wf_word *w = wlist->words[i];
            if (w == nullptr || w->nsnips == 0 || w->snips[0].snip == nullptr)
                continue;
            const uint32_t cl = w->snips[0].snip->classes;
            if ((cl & (KIV_GC_SPACE | KIV_GC_IDEOGRAPH)) || (w->marks & WF_WM_DEHYPHENATED))
                continue;
            if (single && (cl & KIV_GC_PUNCT))
                continue;
            wf_set_word_attribute(w, WF_WM_SUPERSCRIPT);
        }
    }
}

// Whether two boxes, given by their bounds, lie more than a point apart: the bounds test with
// which the box intersection answers 1 (no contact) before anything else. A box's corners,
// turned into their normal order or not, have the same bounds.
bool rects_apart(const pdc_rectangle &ra, const pdc_rectangle &rb)
{
    return ra.urx - rb.llx < -1.0 || ra.llx - rb.urx > 1.0 || ra.ury - rb.lly < -1.0 ||
           ra.lly - rb.ury > 1.0;
}

// Whether strip t, outside the zone, stops strip s from joining the zone grown to U.
bool neighbour_blocks(const wf_page_state *pg, wf_word_list *wlist, wf_strip &s, const wf_strip &t,
                      const wf_box &U)
{
    if ((s.flags & WF_SF_DROPCAP) || (t.flags & WF_SF_DROPCAP))
        return false;
    pdc_rectangle r;
    const int k = wf_is_box_intersect(pg, &t.box, &U, &r);
    if (k == 1)
        return false;
    if (k == 4) {
        if (pg->set.superscript == 2 && std::fabs(s.angle - t.angle) <= 0.0001) {
            const double mn = std::min(s.fontsize, t.fontsize),
                         mx = std::max(s.fontsize, t.fontsize);
            if (mx > 0 && mn / mx >= 0.25)
                superscript_rule(wlist, s, t);
        }
        return true;
    }
    double along, across;
    offsets(s.box.c[0], s.angle, t.box.c[0], &along, &across);
    const pdc_point *b = s.box.c;
    if (std::fabs(std::fabs(s.angle) - M_PI / 2) <= 0.0001)
        return std::fabs(b[2].x - b[1].x) >= std::fabs(along) ||
               std::fabs(b[3].x - b[0].x) >= std::fabs(along);
    return std::fabs(b[1].y - b[0].y) >= std::fabs(across) ||
           std::fabs(b[2].y - b[3].y) >= std::fabs(across);
}

void close_zone(const wf_page_state *pg, wf_zone_state *zstate, wf_zone &t, const wf_strip &p,
                int &zonecounter, bool first_dropcap, int highest, bool last)
{
    if (!last) {
        t.flags = uint32_t(highest) | WF_ZF_FROM_STRIPS;
        if (first_dropcap && highest != 1)
            t.flags = (t.flags & ~2u) | 16u;
    }
    t.number = zonecounter++;
    t.lastchain = p.lastchain;
    t.lastword = p.lastword;
    t.parts = t.lines;
    t.fontsize = p.fontsize;
    if (t.lines == 1 && p.fontsize < pg->set.standalonefontsize && (p.flags & WF_SF_BULLET)) {
        t.flags |= WF_ZF_BULLET;
        const double w = t.box.c[3].x - t.box.c[0].x;
        t.box.c[2].x += 3 * w;
        t.box.c[3].x += 3 * w;
    }
    wf_add_zone(pg, zstate, &t);
    t.rows = wf_row_list{}; // the zone owns the list now
}

// Boxes by their bounds in a grid of buckets, so that the boxes that may come near a rectangle
// are found without a look at every box: a box is entered in every bucket its bounds cover
// (bounds outside the grid fall into its edge buckets); boxes whose bounds are no usable
// numbers are found by every query. A bucket is a list through one array of entries, in the
// order of insertion (no allocation per bucket).
class rect_grid
{
  public:
    // The extent and a typical box's width and height; at most about 4 buckets per box.
    rect_grid(const pdc_rectangle &all, double cw, double ch, size_t boxes)
    {
        if (frame_.set(all, cw, ch, boxes))
            buckets_.reset(frame_.cells());
    }

    void insert(int id, const pdc_rectangle &r)
    {
        // past the entries an int can number, a box is found by every query (a query's callers
        // hold what it finds against the box itself)
        if (buckets_.empty() || !usable(r) || buckets_.full(frame_.cells())) {
            always_.push_back(id);
            return;
        }
        int x0, y0, x1, y1;
        frame_.range(r, &x0, &y0, &x1, &y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                buckets_.append(frame_.cell(x, y), id);
    }

    // Calls f for every box whose bounds may come within margin of r (some more than once);
    // false when r is no usable rectangle and nothing was called.
    template <class F> bool query(const pdc_rectangle &r, double margin, F f) const
    {
        if (!usable(r))
            return false;
        for (int id : always_)
            f(id);
        if (buckets_.empty())
            return true;
        int x0, y0, x1, y1;
        frame_.range({r.llx - margin, r.lly - margin, r.urx + margin, r.ury + margin}, &x0, &y0,
                     &x1, &y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                buckets_.each(frame_.cell(x, y), f);
        return true;
    }

    static bool usable(const pdc_rectangle &r) { return wf_grid_frame::usable(r); }

  private:
    wf_grid_frame frame_;
    wf_bucket_lists buckets_;
    std::vector<int> always_;
};

// The grid for boxes like the strips' bounds: their extent and median size.
struct grid_shape {
    pdc_rectangle all;
    double cw, ch;
    size_t boxes;
    rect_grid make() const { return rect_grid(all, cw, ch, boxes); }
};

grid_shape strip_grid(const std::vector<pdc_rectangle> &bounds)
{
    pdc_rectangle all{};
    std::vector<double> ws, hs;
    for (const pdc_rectangle &r : bounds) {
        if (!rect_grid::usable(r))
            continue;
        if (ws.empty())
            all = r;
        all = {std::min(all.llx, r.llx), std::min(all.lly, r.lly), std::max(all.urx, r.urx),
               std::max(all.ury, r.ury)};
        ws.push_back(r.urx - r.llx);
        hs.push_back(r.ury - r.lly);
    }
    if (ws.empty())
        return {{0, 0, 0, 0}, 1, 1, 0};
    const double cw = wf_median(ws) + 2.0, ch = wf_median(hs) + 2.0; // boxes a point apart meet
    return {all, cw, ch, ws.size()};
}

} // namespace

const wf_stack_row *wf_stack_row_of(const wf_ls_finder *f, int line)
{
    auto it = std::lower_bound(f->stackrows.begin(), f->stackrows.end(), line,
                               [](const wf_stack_row &r, int l) { return r.line < l; });
    return it != f->stackrows.end() && it->line == line ? &*it : nullptr;
}

bool wf_row_cells_bounds(const wf_row &row, pdc_rectangle *out)
{
    bool any = false;
    for (int k = 0; k < row.ncells; ++k) {
        if (row.cells[k] == nullptr)
            continue;
        pdc_rectangle b;
        wf_get_box_bounds(&row.cells[k]->box, &b);
        if (any)
            wf_unite_rects(*out, b);
        else
            *out = b;
        any = true;
    }
    return any;
}

bool wf_at_table_edge(double x, const wf_stack_row &row)
{
    return x < row.x0 - 0.2 * row.h && x >= row.x0 - 0.5 * row.h;
}

int wf_build_zones_from_strips(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    return wf_build_zones_from_strips_by(pg, wlist, zstate, true);
}

int wf_build_zones_from_strips_by(const wf_page_state *pg, wf_word_list *wlist,
                                  wf_zone_state *zstate, bool indexed)
{
    wf_ls_finder *f = zstate->finder;
    const int n = int(f->strips.size());
    if (n == 0)
        return -1;
    const int merge = pg->set.merge;
    int zonecounter = 0;
    wf_zone t{};
    wf_box B;
    expanded_strip_box(pg, f->strips[0], &B);
    open_zone_template(pg, wlist, t, f->strips[0], B, zonecounter);
    // the lines kept whole as rows of a two-column table, by line
    std::sort(f->stackrows.begin(), f->stackrows.end(),
              [](const wf_stack_row &a, const wf_stack_row &b) { return a.line < b.line; });
    auto take_stack_row = [&](const wf_stack_row *row) {
        if (row != nullptr)
            t.stack = *row;
    };
    take_stack_row(strip_stack_row(f, wlist, f->strips[0]));
    int highest = 1, first = 0, c = 1;
    bool dropcap = (f->strips[0].flags & WF_SF_DROPCAP) != 0;
    // The strips' bounds, taken once: every strip is held against the strips around it.
    std::vector<pdc_rectangle> bounds(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        wf_get_box_bounds(&f->strips[k].box, &bounds[size_t(k)]);
    // Only the strips and zones whose bounds come within a point of the grown zone can stop a
    // join: they are found from grids of buckets and held against it in the order of the scan
    // over all of them (the first strip that stops the join may mark superscripts).
    const grid_shape shape = strip_grid(bounds);
    rect_grid sgrid = shape.make();
    for (int k = 0; k < n; ++k)
        sgrid.insert(k, bounds[size_t(k)]);
    rect_grid zgrid = shape.make();
    int zones_entered = 0;
    std::vector<unsigned> stamp(size_t(n) + size_t(f->nzones) + 1, 0);
    unsigned tick = 0;
    std::vector<int> near;
    auto next_tick = [&]() {
        if (++tick == 0) {
            std::fill(stamp.begin(), stamp.end(), 0u);
            tick = 1;
        }
    };
    for (int i = 1; i < n; ++i) {
        wf_strip &s = f->strips[i];
        const wf_strip &p = f->strips[i - 1];
        expanded_strip_box(pg, s, &B);
        bool joins = s.includebox == t.includebox && s.fontsize < pg->set.standalonefontsize &&
                     s.angle == p.angle;
        if (joins && heading_over_table_row(t, p, s))
            joins = false;
        const wf_stack_row *stackrow = strip_stack_row(f, wlist, s);
        if (joins && (text_under_table(t, s, stackrow) || line_over_table(t, stackrow)))
            joins = false;
        wf_box U = t.box;
        if (joins) {
            pdc_rectangle r;
            c = wf_is_box_intersect(pg, &t.box, &B, &r);
            joins = c != 1;
        }
        // Strips and zones whose bounds lie apart from U can neither meet it nor stop the join.
        pdc_rectangle Ur{};
        if (joins) {
            wf_get_box_union(&U, &B, &s.matrix);
            wf_get_box_bounds(&U, &Ur);
            if (merge != 2) {
                pdc_rectangle r;
                for (; zones_entered < f->nzones; ++zones_entered) {
                    pdc_rectangle Zr;
                    wf_get_box_bounds(&f->zones[zones_entered]->box, &Zr);
                    zgrid.insert(zones_entered, Zr);
                }
                auto meets = [&](int z) {
                    pdc_rectangle Zr;
                    wf_get_box_bounds(&f->zones[z]->box, &Zr);
                    return !rects_apart(Ur, Zr) &&
                           wf_is_box_intersect(pg, &U, &f->zones[z]->box, &r) != 1;
                };
                next_tick();
                near.clear();
                if (indexed && zgrid.query(Ur, 1.5, [&](int z) {
                        if (size_t(z) < stamp.size() && stamp[size_t(z)] != tick) {
                            stamp[size_t(z)] = tick;
                            near.push_back(z);
                        }
                    })) {
                    for (int z : near)
                        if (meets(z)) {
                            joins = false;
                            break;
                        }
                } else {
                    for (int z = 0; z < f->nzones && joins; ++z)
                        if (meets(z))
                            joins = false;
                }
            }
        }
        if (joins && merge != 0) {
            next_tick();
            near.clear();
            const bool found = indexed && sgrid.query(Ur, 1.5, [&](int k) {
                if (stamp[size_t(k)] != tick && (k < first || k >= i + 2) &&
                    !rects_apart(bounds[size_t(k)], Ur)) {
                    stamp[size_t(k)] = tick;
                    near.push_back(k);
                }
            });
            if (found && near.size() > 64 && near.size() * 16 > size_t(n)) {
                // many near strips (a crowded spot): the scan's order over their marks costs
                // less than sorting them
                for (int k = first - 1; k >= 0 && joins; --k)
                    if (stamp[size_t(k)] == tick && neighbour_blocks(pg, wlist, s, f->strips[k], U))
                        joins = false;
                for (int k = i + 2; k < n && joins; ++k)
                    if (stamp[size_t(k)] == tick && neighbour_blocks(pg, wlist, s, f->strips[k], U))
                        joins = false;
            } else if (found) {
                // the scan's order: down from the zone's first strip, then up from i + 2
                std::sort(near.begin(), near.end(), [first](int a, int b) {
                    const bool la = a < first, lb = b < first;
                    if (la != lb)
                        return la;
                    return la ? a > b : a < b;
                });
                for (int k : near)
                    if (neighbour_blocks(pg, wlist, s, f->strips[k], U)) {
                        joins = false;
                        break;
                    }
            } else {
                for (int k = first - 1; k >= 0 && joins; --k)
                    if (!rects_apart(bounds[size_t(k)], Ur) &&
                        neighbour_blocks(pg, wlist, s, f->strips[k], U))
                        joins = false;
                for (int k = i + 2; k < n && joins; ++k)
                    if (!rects_apart(bounds[size_t(k)], Ur) &&
                        neighbour_blocks(pg, wlist, s, f->strips[k], U))
                        joins = false;
            }
        }
        if (joins) {
            const double gap = p.box.c[0].y - s.box.c[1].y;
            t.linegap = t.linegap == 0 ? gap : ((t.linegap + p.box.c[0].y) - s.box.c[1].y) * 0.5;
            t.lines += 1;
            t.box = U;
            wf_row_list_add(pg->core, &t.rows, &s.row);
            t.lineheight = std::max(t.lineheight, s.lineheight);
            set_strip_words_zone(wlist, s, zonecounter);
            highest = std::max(highest, c);
            take_stack_row(stackrow);
            continue;
        }
        close_zone(pg, zstate, t, p, zonecounter, dropcap, highest, false);
        open_zone_template(pg, wlist, t, s, s.box, zonecounter);
        take_stack_row(stackrow);
        highest = 1;
        c = 1;
        first = i;
        dropcap = (s.flags & WF_SF_DROPCAP) != 0;
    }
    const wf_strip &last = f->strips[n - 1];
    if (n >= 2) {
        expanded_strip_box(pg, last, &B);
        wf_get_box_union(&t.box, &B, nullptr);
    }
    t.flags = uint32_t(n == 1 ? 1 : c) | WF_ZF_FROM_STRIPS;
    if (dropcap)
        t.flags = (t.flags & ~3u) | 16u;
    t.includebox = last.includebox;
    t.angle = last.angle;
    t.leading = last.leading;
    t.matrix = last.matrix;
    t.rotated = last.rotated;
    const int lastzone = zonecounter;
    close_zone(pg, zstate, t, last, zonecounter, dropcap, highest, true);
    set_strip_words_zone(wlist, last, lastzone);
    wf_find_zones_common_properties(pg, wlist, zstate);
    if (logg_zones(pg, 2))
        wf_logg_protocol_zone_list(pg, zstate, 2, trc_zones, "\n\tList of primary created zones");
    return 0;
}

int words_font_compare(const void *a, const void *b, void *)
{
    const auto *x = static_cast<const wf_word *>(a);
    const auto *y = static_cast<const wf_word *>(b);
    if (x == nullptr || y == nullptr)
        return 0;
    if (x->zoneslot != y->zoneslot)
        return x->zoneslot < y->zoneslot ? -1 : 1;
    const double d = x->fontsize - y->fontsize;
    if (!std::isfinite(d) || std::fabs(d) >= 2147483647.0)
        return d > 0 ? 1 : d < 0 ? -1 : 0;
    return int(d); // truncated: sizes under a point apart compare equal
}

void wf_sort_words_by_font(wf_word **words, int count)
{
    // keys read once: the comparisons of words_font_compare without two word records to load
    // at each
    struct font_key {
        wf_word *w;
        int zoneslot;
        double fontsize;
    };
    if (count < 2)
        return;
    std::vector<font_key> keys(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        wf_word *w = words[i];
        keys[size_t(i)] = {w, w != nullptr ? w->zoneslot : 0, w != nullptr ? w->fontsize : 0};
    }
    auto compare = [](const font_key &x, const font_key &y) {
        if (x.w == nullptr || y.w == nullptr)
            return 0;
        if (x.zoneslot != y.zoneslot)
            return x.zoneslot < y.zoneslot ? -1 : 1;
        // the sign of the truncated difference
        const double d = x.fontsize - y.fontsize;
        return int(d >= 1.0) - int(d <= -1.0);
    };
    // Sizes under a point apart compare equal, so the comparison is no strict weak order in
    // general and only the cocktail passes give the order. Where the sizes of each zone fall
    // into clusters less than a point wide and at least a point apart, it is one: the passes,
    // which never swap equal neighbours, then end in the one stable sorted order.
    bool weak = true;
    std::vector<std::pair<int, double>> sizes(static_cast<size_t>(count));
    for (int i = 0; i < count && weak; ++i) {
        const font_key &k = keys[size_t(i)];
        weak = k.w != nullptr && std::isfinite(k.fontsize);
        sizes[size_t(i)] = {k.zoneslot, k.fontsize};
    }
    if (weak) {
        std::sort(sizes.begin(), sizes.end());
        size_t start = 0; // the current cluster's first size
        for (size_t i = 1; i < sizes.size() && weak; ++i) {
            if (sizes[i].first != sizes[i - 1].first ||
                sizes[i].second - sizes[i - 1].second >= 1.0)
                start = i;
            else
                weak = sizes[i].second - sizes[start].second < 1.0;
        }
    }
    if (weak)
        wf_stable_sort(keys.begin(), keys.end(), [&compare](const font_key &x, const font_key &y) {
            return compare(x, y) < 0;
        });
    else
        wf_cocktail(keys.data(), count, compare);
    for (int i = 0; i < count; ++i)
        words[i] = keys[size_t(i)].w;
}

bool wf_word_band_order(const wf_page_state *ctx, const wf_word *const *words,
                        const wf_box *const *boxes, int count, bool turned, std::vector<int> &order)
{
    if (count < 2 || ctx == nullptr)
        return false;
    // Marks that change the tolerance or the edge compared, and sizes that make a pair a drop
    // capital and its top edges compared, are left to the passes.
    const double small = ctx->set.small_size_limit, dc = ctx->set.dropcapsize;
    double maxsize = -std::numeric_limits<double>::infinity();
    double threshold = dc; // the least size that makes a drop capital next to any of the words
    std::vector<wf_band_item> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const wf_word *w = words[i];
        if (w == nullptr ||
            (w->marks & (KIV_GM_SUBSCRIPT | KIV_GM_SUPERSCRIPT | KIV_GM_HUGECAPITAL)))
            return false;
        if (!std::isfinite(w->fontsize))
            return false;
        maxsize = std::max(maxsize, w->fontsize);
        if (!(w->fontsize > small))
            threshold = std::min(threshold, 0.5 * dc);
        const wf_box &B = *boxes[i];
        wf_band_item &it = items[size_t(i)];
        it.group[0] = w->zoneslot;
        for (int k = 0; k < 3; ++k)
            it.group[k + 1] = turned ? 0 : w->cellkeys[k];
        it.r = std::min(B.c[0].y, B.c[3].y);
        it.h = (B.c[1].y - B.c[0].y) / 2;
        it.x = B.c[1].x;
    }
    if (!(maxsize < threshold))
        return false;
    return wf_band_order(items, false, order);
}

namespace
{

// The last cell of a row that has no frame row yet.
const wf_row_cell *open_cell(const wf_row *r)
{
    for (int i = r->ncells; i-- > 0;)
        if (r->cells[i] != nullptr && r->cells[i]->framerow < 0)
            return r->cells[i];
    return nullptr;
}

} // namespace

void wf_sort_rows_YX(wf_row **rows, int count)
{
    if (count < 2)
        return;
    // the open cell's top, height and left edge, read once
    struct keyed {
        wf_row *row;
        bool open;
        double t, h, x;
    };
    std::vector<keyed> k(static_cast<size_t>(count));
    std::vector<wf_band_item> items(static_cast<size_t>(count));
    bool bands = true;
    for (int i = 0; i < count; ++i) {
        const wf_row_cell *c = open_cell(rows[i]);
        keyed &e = k[size_t(i)];
        e = {rows[i], c != nullptr, 0, 0, 0};
        if (c == nullptr) { // compares equal to every row
            bands = false;
            continue;
        }
        e.t = c->box.c[2].y;
        e.h = c->box.c[2].y - c->box.c[0].y;
        e.x = c->box.c[0].x;
        wf_band_item &it = items[size_t(i)];
        it.group[0] = it.group[1] = it.group[2] = it.group[3] = 0;
        it.r = e.t;
        it.h = e.h / 2;
        it.x = e.x;
    }
    std::vector<int> order;
    if (bands && wf_band_order(items, true, order)) {
        for (int i = 0; i < count; ++i)
            rows[i] = k[size_t(order[size_t(i)])].row;
        return;
    }
    wf_cocktail(k.data(), count, [](const keyed &a, const keyed &b) {
        if (!a.open || !b.open)
            return 0;
        const double t = std::min(a.h, b.h) / 2;
        if (a.t - b.t > t)
            return -1;
        if (b.t - a.t > t)
            return 1;
        if (a.x > b.x)
            return 1;
        if (a.x < b.x || a.t > b.t)
            return -1;
        if (a.t < b.t)
            return 1;
        return 0;
    });
    for (int i = 0; i < count; ++i)
        rows[i] = k[size_t(i)].row;
}

void wf_find_zones_common_properties(const wf_page_state *pg, wf_word_list *wlist,
                                     wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    if (f == nullptr || f->nzones == 0)
        return;
    std::vector<wf_word *> copy(wlist->words, wlist->words + wlist->nwords);
    wf_sort_words_by_font(copy.data(), int(copy.size()));
    // zone number -> its words' range in the sorted copy
    std::vector<std::pair<size_t, size_t>> range;
    size_t i = 0;
    while (i < copy.size()) {
        if (copy[i] == nullptr) {
            ++i;
            continue;
        }
        const int slot = copy[i]->zoneslot;
        size_t j = i;
        while (j < copy.size() && copy[j] != nullptr && copy[j]->zoneslot == slot)
            ++j;
        if (slot >= 1 && slot <= f->nzones) {
            if (range.size() < size_t(slot))
                range.resize(size_t(slot), {0, 0});
            range[size_t(slot - 1)] = {i, j};
        }
        i = j;
    }
    for (int z = 0; z < f->nzones; ++z) {
        wf_zone *zone = f->zones[z];
        if (zone->number < 0)
            continue;
        size_t b = 0, e = 0;
        if (size_t(zone->number) < range.size())
            std::tie(b, e) = range[size_t(zone->number)];
        int n = 0, r = 0;
        double cursize = 0, prevsize = 0;
        long curcount = 0, prevcount = 0;
        for (size_t k = b; k < e; ++k) {
            const wf_word *w = copy[k];
            ++n;
            if (w->marks & WF_WM_RTL)
                ++r;
            if (k == b) {
                cursize = w->fontsize;
                curcount = w->nsnips;
            } else if (w->fontsize == copy[b]->fontsize) {
                curcount += w->nsnips;
            } else {
                prevsize = cursize;
                prevcount = curcount;
                cursize = w->fontsize;
                curcount = w->nsnips;
            }
        }
        zone->fontsize = n == 0 ? 0 : (curcount > prevcount ? cursize : prevsize);
        if (n < 2 * r || (r >= 1 && pg->set.bidilevel == 2))
            zone->rtl = 1;
        if (zone->fontsize >= pg->set.dropcapsize)
            zone->leading = 0;
    }
}

void wf_logg_protocol_zone_list(const wf_page_state *pg, wf_zone_state *zstate, int level,
                                int logclass, const char *title)
{
    if (!kiv_pdc_logg_is_enabled(pg->core, level, logclass))
        return;
    kiv_pdc_logg(pg->core, "%s", title);
    wf_ls_finder *f = zstate->finder;
    for (int i = 0; f != nullptr && i < f->nzones; ++i) {
        const wf_zone *z = f->zones[i];
        if (z->number < 0)
            continue;
        kiv_pdc_logg(pg->core, "\n\t\tZone %d, ", z->number);
        wf_logg_zone_box(pg, z->box);
    }
    kiv_pdc_logg(pg->core, "\n\t----------------------------------------\n");
}

void wf_logg_zone_box(const wf_page_state *pg, const wf_box &b)
{
    kiv_pdc_logg(pg->core, " [%.2f %.2f, %.2f %.2f, %.2f %.2f, %.2f %.2f]", b.c[0].x, b.c[0].y,
                 b.c[1].x, b.c[1].y, b.c[2].x, b.c[2].y, b.c[3].x, b.c[3].y);
}
