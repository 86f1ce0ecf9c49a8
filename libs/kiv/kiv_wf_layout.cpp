// Layout grid and zone combination: zones of one text block are merged and every zone gets a
// layout row (the zone array's reading order is kiv_wf_zone_order.cpp's; the rules the
// combination runs before, in and after its merge are kiv_wf_combine_rules.cpp's).
#include "kiv_wf_combine_rules.h"
#include "kiv_wf_options.h"
#include "kiv_wf_order.h"
#include "kiv_wf_tables.h"
#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "kiv_wf_zones.h"
#include "pc_logging.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <tuple>
#include <vector>

namespace
{

constexpr double FAR = 2147483647.0;

void outer_rc(const wf_zone *z, pdc_rectangle *r) { wf_get_box_rc(&z->box, r, 1); }

double box_area(const wf_zone *z, const wf_box &b)
{
    return wf_box_square(z->angle, &z->matrix, &b);
}

int words_per_zone(const wf_word_list *wlist, const wf_zone_state *zstate)
{
    int live_zones = zstate->finder->nzones;
    return live_zones > 0 ? wlist->nwords / live_zones : 0;
}

} // namespace

// ---- nearest zones --------------------------------------------------------------------------

namespace
{

// The nearest live zone below (down) or above zone i that overlaps it horizontally; its vertical
// gap and the left-edge offset.
int nearest_zone(wf_ls_finder *f, int i, bool down, double *offset, double *distance)
{
    *offset = 0;
    *distance = FAR;
    if (i < 0 || i >= f->nzones)
        return -1;
    pdc_rectangle r;
    outer_rc(f->zones[i], &r);
    int best = -1;
    for (int j = 0; j < f->nzones; ++j) {
        const wf_zone *z = f->zones[j];
        if (j == i || !wf_zone_live(z))
            continue;
        pdc_rectangle s;
        outer_rc(z, &s);
        const pdc_rectangle &lower = down ? s : r, &upper = down ? r : s;
        if (upper.lly + z->fontsize > lower.ury && s.urx > r.llx && r.urx > s.llx) {
            const double d = upper.lly - lower.ury;
            if (best < 0 || d < *distance) {
                best = j;
                *distance = d;
                *offset = r.llx - s.llx;
            }
        }
    }
    return best;
}

// The nearest zones of many zones while none changes: the outer rectangles taken once and the
// live zones sorted by left edge, so that a query looks only at the zones whose left edge is
// near enough for the two to overlap, not at every zone (a page of many narrow columns made the
// one-by-one search quadratic). Zones of one rectangle and size answer alike, so they are looked
// at once, as the lowest-numbered of them (many glyphs at one spot made every zone near every
// other). Answers as nearest_zone does, ties to the lower zone number.
class nearest_zones
{
  public:
    explicit nearest_zones(wf_ls_finder *f) : f_(f), rc_(size_t(f->nzones))
    {
        std::vector<int> live_zones;
        for (int j = 0; j < f->nzones; ++j) {
            if (!wf_zone_live(f->zones[j]))
                continue;
            outer_rc(f->zones[j], &rc_[size_t(j)]);
            const pdc_rectangle &s = rc_[size_t(j)];
            if (!std::isfinite(s.llx) || !std::isfinite(s.lly) || !std::isfinite(s.urx) ||
                !std::isfinite(s.ury) || !std::isfinite(f->zones[j]->fontsize))
                return; // not usable: every query scans all zones
            reach_ = std::max(reach_, s.urx - s.llx);
            live_zones.push_back(j);
        }
        if (!std::isfinite(reach_))
            return;
        // by left edge, then the rest of the rectangle and the size, then number: zones alike
        // sit together, lowest number first
        auto key = [this](int j) {
            const pdc_rectangle &r = rc_[size_t(j)];
            return std::make_tuple(r.llx, r.lly, r.urx, r.ury, f_->zones[j]->fontsize);
        };
        std::sort(live_zones.begin(), live_zones.end(), [&key](int a, int b) {
            const auto ka = key(a), kb = key(b);
            return ka < kb || (ka == kb && a < b);
        });
        for (size_t k = 0; k < live_zones.size(); ++k) {
            const int j = live_zones[k];
            if (k == 0 || key(live_zones[k - 1]) != key(j)) {
                order_.push_back(j);
                second_.push_back(-1);
            } else if (second_.back() < 0) {
                second_.back() = j;
            }
        }
        usable_ = true;
    }

    int find(int i, bool down, double *offset, double *distance) const
    {
        const pdc_rectangle &r = rc_[size_t(i)];
        // a zone overlapping r has its left edge above r.llx less the widest zone's width
        const double lo = r.llx - 2 * reach_;
        if (!usable_ || !std::isfinite(lo))
            return nearest_zone(f_, i, down, offset, distance);
        *offset = 0;
        *distance = FAR;
        auto first = std::lower_bound(order_.begin(), order_.end(), lo,
                                      [this](int j, double v) { return rc_[size_t(j)].llx < v; });
        int best = -1;
        for (auto it = first; it != order_.end() && rc_[size_t(*it)].llx < r.urx; ++it) {
            int j = *it;
            if (j == i) {
                j = second_[size_t(it - order_.begin())]; // the next of its kind, if any
                if (j < 0)
                    continue;
            }
            const pdc_rectangle &s = rc_[size_t(j)];
            const pdc_rectangle &lower = down ? s : r, &upper = down ? r : s;
            if (upper.lly + f_->zones[j]->fontsize > lower.ury && s.urx > r.llx && r.urx > s.llx) {
                const double d = upper.lly - lower.ury;
                if (best < 0 || d < *distance || (d == *distance && j < best)) {
                    best = j;
                    *distance = d;
                    *offset = r.llx - s.llx;
                }
            }
        }
        return best;
    }

  private:
    wf_ls_finder *f_;
    std::vector<pdc_rectangle> rc_;
    std::vector<int> order_;  // the lowest-numbered live zone of each kind, by left edge
    std::vector<int> second_; // the kind's second-lowest number, -1 none
    double reach_ = 0;        // the widest live zone's width
    bool usable_ = false;
};

} // namespace

std::vector<wf_nearest> wf_get_nearest_zones(wf_ls_finder *f)
{
    std::vector<wf_nearest> out(size_t(std::max(f->nzones, 0)));
    const nearest_zones nearest(f);
    for (int i = 0; i < f->nzones; ++i) {
        if (!wf_zone_live(f->zones[i]))
            continue;
        wf_nearest &e = out[size_t(i)];
        double o, d;
        e.down = nearest.find(i, true, &e.odown, &e.gdown);
        e.up = nearest.find(i, false, &o, &d);
    }
    return out;
}

int wf_get_nearest_down_zone(wf_ls_finder *f, int i, double *offset, double *distance)
{
    return nearest_zone(f, i, true, offset, distance);
}

int wf_get_nearest_up_zone(wf_ls_finder *f, int i, double *offset, double *distance)
{
    return nearest_zone(f, i, false, offset, distance);
}

// ---- layout grid ----------------------------------------------------------------------------

namespace
{

bool directly_follows(const wf_word_list *wlist, int before, int after)
{
    return before >= 0 && after == before + 1 && after < wlist->nwords;
}

} // namespace

void wf_initalize_lb_layout(wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    for (int i = 0; i < f->layoutrows.count; ++i) {
        wf_row_free_cells(pg->core, f->layoutrows.rows[i]);
        kiv_pdc_free(pg->core, f->layoutrows.rows[i]);
    }
    f->layoutrows.count = 0;
    f->layoutangle = pg->pageangle_rad;
    f->layoutmatrix = {std::cos(f->layoutangle),
                       std::sin(f->layoutangle),
                       -std::sin(f->layoutangle),
                       std::cos(f->layoutangle),
                       0,
                       0};
    if (f->layout == nullptr) {
        f->layout = static_cast<wf_table *>(
            kiv_pdc_calloc(pg->core, sizeof(wf_table), "wf_initalize_lb_layout"));
        if (f->layout == nullptr)
            return;
    } else {
        wf_table_free_frame(pg->core, &f->layout->frame);
        wf_table_free_data(pg->core, &f->layout->rows);
    }
    {
        wf_table &L = *f->layout;
        L.flags = WF_TABLE_LAYOUT;
        L.kind = 0;
        L.zone = -1;
        L.depth = 0;
        L.angle = f->layoutangle;
        L.matrix = f->layoutmatrix;
        wf_table_initialize_data(&L.rows);
        wf_table_initialize_frame(&L.frame);
        L.rotm = pg->M;
        L.rotinv = pg->Minv;
        L.rotation = 0;
        L.turned = 0;
        for (int i = 0; i < f->nzones; ++i)
            if (wf_zone_live(f->zones[i])) {
                L.rotation = (f->zones[i]->rotated & 1) ? 1 : 0;
                break;
            }
    }
    const int n = f->nzones;
    // nearest zone below and above of every zone, found once
    std::vector<int> down(size_t(n), -1), up(size_t(n), -1);
    std::vector<double> gdown(size_t(n), FAR), odown(size_t(n), 0);
    double g = FAR;
    const std::vector<wf_nearest> nearest = wf_get_nearest_zones(f);
    for (int i = 0; i < n; ++i) {
        if (!wf_zone_live(f->zones[i]))
            continue;
        const wf_nearest &e = nearest[size_t(i)];
        down[size_t(i)] = e.down;
        up[size_t(i)] = e.up;
        gdown[size_t(i)] = e.gdown;
        odown[size_t(i)] = e.odown;
        if (down[size_t(i)] >= 0)
            g = std::min(g, gdown[size_t(i)]);
    }
    const int W = words_per_zone(wlist, zstate);
    const int mode = pg->set.layoutrowhint_mode;
    const int sep = int(pg->set.layoutrowhint_separation);
    const bool rule = mode == WF_ROWHINT_FULL || (mode == WF_ROWHINT_CONDITIONAL && W > 9);
    for (int i = 0; i < n; ++i) {
        wf_zone *z = f->zones[i];
        if (!wf_zone_live(z))
            continue;
        const double d = z->fontsize / 6;
        double h = g > 0 ? std::min(d, g) : d;
        double m = 1, u = 1;
        if (pg->splitboxes_usable) {
            pdc_rectangle r;
            outer_rc(z, &r);
            const pdc_rectangle &last = pg->set.splitboxes.back();
            pdc_rectangle x;
            if (kiv_pdc_rect_intersect(&x, &last, &r) && !kiv_pdc_rect_contains(&last, &r))
                pg->splitboxes_usable = 0;
        }
        if (mode == WF_ROWHINT_NONE) {
            if (z->fontsize >= pg->set.layout_size_limit)
                h = -d;
        } else if (sep == 1) {
            if (rule)
                h = -d;
        } else if (sep == 2 && rule) {
            const int dz = down[size_t(i)], uz = up[size_t(i)];
            if (dz >= 0 && directly_follows(wlist, z->lastword, f->zones[dz]->firstword) &&
                down[size_t(dz)] >= 0)
                m = 10;
            if (uz >= 0 && directly_follows(wlist, f->zones[uz]->lastword, z->firstword) &&
                up[size_t(uz)] >= 0)
                u = 6;
        } else if (sep == 3 && rule && down[size_t(i)] >= 0) {
            const int dz = down[size_t(i)];
            bool unique = up[size_t(dz)] == i;
            for (int k = 0; k < n && unique; ++k)
                if (k != i && wf_zone_live(f->zones[k]) &&
                    (down[size_t(k)] == dz || (k != dz && up[size_t(k)] == i)))
                    unique = false;
            if (unique) {
                const wf_zone *Z = f->zones[dz];
                const double gz = gdown[size_t(i)], dx = odown[size_t(i)];
                const double w =
                    0.1 * std::max(z->box.c[3].x - z->box.c[0].x, Z->box.c[3].x - Z->box.c[0].x);
                double a, across;
                wf_find_linear_xy_offsets(z->box.c[3].x, z->box.c[3].y, z->angle, Z->box.c[2].x,
                                          Z->box.c[2].y, &a, &across);
                const bool aligned = (dx >= -w / 4 && a <= 0) || (dx <= w / 4 && a >= 0);
                // a zero or negative step would make the factor infinite
                if (std::fabs(dx) < w && (std::fabs(a) < w || aligned) && h > 1e-9) {
                    const double mm = std::fabs((gz + 4) / h);
                    if (std::isfinite(mm))
                        m = mm;
                }
            }
        }
        if (!std::isfinite(h))
            h = 0;
        wf_row_cell *cell = wf_take_row_cell(pg);
        if (cell == nullptr)
            return;
        cell->kind = 2;
        cell->framerow = cell->column = -1;
        cell->expansion = m * h;
        wf_box nb;
        wf_normalize_box(&z->box, &nb);
        const pdc_matrix &zm = z->matrix;
        const pdc_matrix M{zm.a, -zm.b, -zm.c, zm.d, 0, 0};
        const double t1x = M.c * m * h, t1y = M.d * m * h;
        const double t2x = M.c * u * h, t2y = M.d * u * h;
        static const double ud[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        double vx[4], vy[4];
        for (int k = 0; k < 4; ++k) {
            vx[k] = M.a * ud[k][0] + M.c * ud[k][1];
            vy[k] = M.b * ud[k][0] + M.d * ud[k][1];
        }
        cell->box.c[0] = {nb.c[0].x + vx[0] * t1x, nb.c[0].y + vy[0] * t1y};
        cell->box.c[1] = {nb.c[1].x + vx[1] * t1x, nb.c[1].y + vy[1] * t2y};
        cell->box.c[2] = {nb.c[2].x + vx[2] * t2x, nb.c[2].y + vy[2] * t2y};
        cell->box.c[3] = {nb.c[3].x + vx[3] * t2x, nb.c[3].y + vy[3] * t1y};
        auto *row = static_cast<wf_row *>(
            kiv_pdc_malloc(pg->core, sizeof(wf_row), "wf_initalize_lb_layout"));
        if (row == nullptr)
            return;
        *row = wf_row{};
        row->kind = 2;
        row->framerow = z->number;
        row->matrix = wf_zone_orientation(z);
        if (!wf_reserve(pg->core, row->cells, row->cellcap, 0, "wf_initalize_lb_layout",
                        WF_LINE_FIRST)) {
            kiv_pdc_free(pg->core, row);
            return;
        }
        row->cells[row->ncells++] = cell;
        if (!wf_row_list_add(pg->core, &f->layoutrows, row)) {
            wf_row_free_cells(pg->core, row);
            kiv_pdc_free(pg->core, row);
            return;
        }
        wf_table_add_row(pg->core, &f->layout->rows, row);
    }
}

// ---- combination ----------------------------------------------------------------------------

int wf_check_zones_over_intersection(const wf_page_state *pg, wf_zone_state *zstate,
                                     int singlelines, int z1, int z2, const wf_box *box)
{
    wf_ls_finder *f = zstate->finder;
    for (int k = 0; k < f->nzones; ++k) {
        const wf_zone *z = f->zones[k];
        if (k == z1 || k == z2 || !wf_zone_live(z))
            continue;
        if (!singlelines && z->lines == 1 && z->parts <= 1)
            continue;
        wf_box shrunk;
        const pdc_matrix m = wf_zone_orientation(z);
        wf_expand_box(&z->box, &shrunk, 0, -2.0, &m);
        pdc_rectangle r;
        const int c = wf_is_box_intersect(pg, &shrunk, box, &r);
        if (c != 1)
            return c;
    }
    return 1;
}

void wf_combine_zones_chain(wf_zone *K, const wf_zone *X)
{
    if (K->lastchain >= 0 && K->lastchain + 1 == X->firstchain)
        K->lastchain = X->lastchain;
    else if (X->lastchain >= 0 && K->firstchain == X->lastchain + 1)
        K->firstchain = X->firstchain;
    else if (K->firstchain < 0 && K->lastchain < 0 && (X->firstchain >= 0 || X->lastchain >= 0)) {
        K->firstchain = X->firstchain;
        K->lastchain = X->lastchain;
    }
    K->firstword = std::min(K->firstword, X->firstword);
    K->lastword = std::max(K->lastword, X->lastword);
}

namespace
{

bool same_layout(const wf_zone *a, const wf_zone *b, int W)
{
    if (!wf_zone_in_layout_cell(a) && !wf_zone_in_layout_cell(b))
        return a->layoutcells[0] == b->layoutcells[0] && a->layoutcells[1] == b->layoutcells[1] &&
               a->layoutcells[2] == b->layoutcells[2];
    if (a->layoutcells[0] != b->layoutcells[0])
        return false;
    if (W <= 9 && (a->layoutowner != b->layoutowner || a->layoutcells[3] != b->layoutcells[3]))
        return false;
    return true;
}

double small_dx(const wf_page_state *pg, const wf_zone *z, double v)
{
    return z->fontsize > pg->set.small_size_limit ? v : 0;
}

// (Re)builds a zone's table from its rows; the zone holds a table when the frame is accepted.
void build_zone_table(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                      wf_zone *z, int minrows)
{
    if (z->table == nullptr) {
        z->table = static_cast<wf_table *>(
            kiv_pdc_calloc(pg->core, sizeof(wf_table), "wf_combine_zones_phase_1"));
        if (z->table == nullptr)
            return;
    } else {
        wf_table_free_frame(pg->core, &z->table->frame);
        wf_table_free_data(pg->core, &z->table->rows);
    }
    wf_table &t = *z->table;
    t.flags = z->flags & ~WF_TABLE_LAYOUT;
    t.kind = 0;
    t.zone = z->number;
    t.depth = 5;
    t.matrix = z->matrix;
    t.angle = z->angle;
    wf_table_initialize_data(&t.rows);
    wf_table_initialize_frame(&t.frame);
    t.rotm = z->rotm;
    t.rotinv = z->rotinv;
    t.rotation = int(z->rotated);
    t.turned = 0;
    for (int i = 0; i < z->rows.count; ++i) {
        wf_row *row = z->rows.rows[i];
        for (int k = 0; k < row->ncells; ++k)
            if (row->cells[k] != nullptr)
                row->cells[k]->framerow = row->cells[k]->column = -1;
        wf_table_add_row(pg->core, &t.rows, row);
    }
    z->hastable = wf_table_construct_frame(pg, wlist, zstate, &t, minrows) != 0 && t.frame.accepted;
}

bool accepted_table(const wf_zone *z)
{
    return z->table != nullptr && z->hastable && z->table->frame.accepted;
}

} // namespace

// Words of retired zones pass to the zones that took them over: each retirement is recorded,
// and the words' zone slots are set once by flush(), following the chain of takers (a zone
// number retires once and never takes over again), instead of a pass over every word at each
// merge. Nothing reads the slots between the merges and the flush.
wf_zone_relabel::wf_zone_relabel(const wf_ls_finder *f)
{
    int top = -1;
    for (int i = 0; i < f->nzones; ++i)
        if (wf_zone_live(f->zones[i]))
            top = std::max(top, f->zones[i]->number);
    if (top >= 4 * f->nzones + 16)
        return; // numbers this sparse are not expected: every merge relabels at once
    parent_.assign(size_t(top + 1), -1);
    for (int i = 0; i < f->nzones; ++i) {
        const int n = f->zones[i]->number;
        if (n < 0)
            continue;
        if (parent_[size_t(n)] != -1) { // two live zones of one number
            parent_.clear();
            return;
        }
        parent_[size_t(n)] = n;
    }
    lazy_ = true;
}

void wf_zone_relabel::retire(wf_word_list *wlist, int from, int to)
{
    if (!lazy_ || from < 0 || to < 0 || size_t(from) >= parent_.size() ||
        size_t(to) >= parent_.size()) {
        flush(wlist);
        lazy_ = false;
        wf_update_word_zone_index(wlist, from, to);
        return;
    }
    if (from != to) {
        parent_[size_t(from)] = to;
        pending_ = true;
    }
}

int wf_zone_relabel::find(int n)
{
    int r = n;
    while (parent_[size_t(r)] != r)
        r = parent_[size_t(r)];
    while (parent_[size_t(n)] != r) {
        const int next = parent_[size_t(n)];
        parent_[size_t(n)] = r;
        n = next;
    }
    return r;
}

void wf_zone_relabel::flush(wf_word_list *wlist)
{
    if (!pending_)
        return;
    pending_ = false;
    for (int i = 0; i < wlist->nwords; ++i) {
        wf_word *w = wlist->words[i];
        const int s = w->zoneslot - 1;
        if (s >= 0 && size_t(s) < parent_.size() && parent_[size_t(s)] >= 0 &&
            parent_[size_t(s)] != s)
            w->zoneslot = find(s) + 1;
    }
}

void wf_combine_absorb(const wf_page_state *pg, wf_word_list *wlist, wf_zone *k, wf_zone *x,
                       const wf_box &U, wf_zone_relabel *relabel)
{
    k->parts += 1;
    k->box = U;
    k->flags = 16;
    if (relabel != nullptr)
        relabel->retire(wlist, x->number, k->number);
    else
        wf_update_word_zone_index(wlist, x->number, k->number);
    for (int i = 0; i < x->rows.count; ++i)
        if (!wf_row_list_add(pg->core, &k->rows, x->rows.rows[i]))
            break;
    if (k->table != nullptr && x->table != nullptr)
        wf_table_append_table_rows(pg->core, &k->table->rows, &x->table->rows);
    wf_combine_zones_chain(k, x);
    x->number = -1;
    k->lineheight = std::max(k->lineheight, x->lineheight);
}

namespace
{

bool single_line(const wf_zone *z) { return z->lines == 1 && z->parts <= 1; }

// Zones read in opposite directions join only where one of them is a single line standing level
// with the first or the last line of the other: a run that a writer draws after the rest of its
// line (the number, the signs or the Latin word at the end of a right-to-left line) belongs to
// that line.
bool directions_join(const wf_zone *A, const wf_zone *B)
{
    if (A->rtl == B->rtl)
        return true;
    if (!single_line(A) && !single_line(B))
        return false;
    const wf_zone *S = single_line(B) ? B : A, *O = S == B ? A : B;
    const double tol = 0.25 * std::min(S->fontsize, O->fontsize);
    if (!(tol > 0))
        return false;
    for (int c = 0; c < 2; ++c) { // the bottom corner, then the top one
        double along, across;
        wf_find_linear_xy_offsets(O->box.c[c].x, O->box.c[c].y, O->angle, S->box.c[c].x,
                                  S->box.c[c].y, &along, &across);
        if (std::fabs(across) <= tol)
            return true;
    }
    return false;
}

// The direction of two zones joined: that of the one with more lines, of two single lines the
// longer one's.
int joined_direction(const wf_zone *A, const wf_zone *B)
{
    if (A->rtl == B->rtl || A->lines != B->lines)
        return A->lines >= B->lines ? A->rtl : B->rtl;
    auto length = [](const wf_zone *z) {
        return std::hypot(z->box.c[3].x - z->box.c[0].x, z->box.c[3].y - z->box.c[0].y);
    };
    return length(A) >= length(B) ? A->rtl : B->rtl;
}

// Whether zone B is merged into zone A (steps of the first combination phase); E is A's
// working box, E0 the expanded box A had before the scan.
bool absorbs(const wf_page_state *pg, wf_zone_state *zstate, int ia, int ib, const wf_box &E,
             const wf_box &E0, int W, wf_box *Uout)
{
    wf_ls_finder *f = zstate->finder;
    wf_zone *A = f->zones[ia], *B = f->zones[ib];
    if (A->includebox != B->includebox || A->angle != B->angle || !directions_join(A, B))
        return false;
    if (!same_layout(A, B, W))
        return false;
    if (wf_apart_from_stack(A, B))
        return false;
    const double mn = std::min(A->fontsize, B->fontsize), mx = std::max(A->fontsize, B->fontsize);
    if (mn < 0.0001)
        return false;
    pdc_rectangle r;
    const bool dropcap = wf_is_dropcap_ratio(pg, mx, mn) && wf_is_dropcap(pg, mx, mn);
    if (dropcap) {
        const wf_zone *L = A->fontsize >= B->fontsize ? A : B;
        if (L->lines != 1 || L->rows.count > 1 ||
            (L->rows.count == 1 && L->rows.rows[0]->ncells > 1))
            return false;
    } else if (!(A->flags & WF_ZF_BULLET) && std::fabs(A->fontsize - B->fontsize) > 2.0 &&
               wf_is_box_intersect(pg, &B->box, &E, &r) != 4) {
        return false;
    }
    wf_box EB;
    const pdc_matrix mb = wf_zone_orientation(B), ma = wf_zone_orientation(A);
    wf_expand_box(&B->box, &EB, small_dx(pg, B, 2.0), 0, &mb);
    int c = wf_is_box_intersect(pg, &EB, &E, &r);
    const bool a_single = A->lines == 1 && A->parts <= 1, b_single = B->lines == 1 && B->parts <= 1;
    if (!(A->lines == 1 && B->lines == 1 && (a_single || b_single)) &&
        r.urx - r.llx < small_dx(pg, B, 4.0))
        return false;
    wf_box U = E;
    wf_get_box_union(&U, &EB, &mb);
    if (A->layouttype == 2 && B->layouttype == 2 && A->layoutowner == B->layoutowner &&
        wf_layout_row(A->layoutcells[3]) == wf_layout_row(B->layoutcells[3])) {
        if (wf_check_zones_over_intersection(pg, zstate, 1, ia, ib, &U) == 1)
            c = 16;
        if (c == 1)
            return false;
    } else {
        double along, across;
        wf_find_linear_xy_offsets(A->box.c[0].x, A->box.c[0].y, A->angle, B->box.c[0].x,
                                  B->box.c[0].y, &along, &across);
        const double L = across < -0.0001 ? B->leading : A->leading;
        if (c == 1) {
            if (!(L >= pg->set.leadingrange[0] && L <= pg->set.leadingrange[1]))
                return false;
            wf_box EL;
            wf_expand_box(&B->box, &EL, 2.0, 2 * L, &mb);
            c = wf_is_box_intersect(pg, &EL, &E, &r);
            if (c == 1)
                return false;
        }
    }
    (void)ma;
    const double area = std::fabs(r.urx - r.llx) * std::fabs(r.ury - r.lly);
    const double s = std::min(box_area(A, E), box_area(B, EB));
    const double q = s > 0.0001 ? area / s : 0;
    *Uout = U;
    if (c == 4 || (q >= 0.8 && q <= 1.0))
        return true;
    if (A->lines == 1 && (B->lines == 1 || B->combinemark)) {
        A->combinemark = 1;
        return true;
    }
    if (A->lines > 1 && B->lines == 1) {
        pdc_rectangle ra, rb;
        wf_get_box_rc(&E0, &ra, 1);
        wf_get_box_rc(&EB, &rb, 1);
        const double wa = ra.urx - ra.llx, wb = rb.urx - rb.llx;
        const double ov = std::min(ra.urx, rb.urx) - std::max(ra.llx, rb.llx);
        const double narrow = std::min(wa, wb);
        if (!(narrow > 0.0001 && ov >= 0.8 * narrow))
            return false;
        return !wf_line_carries_across_gutter(pg, zstate, ia, ib, wa, wb, &U);
    }
    return wf_check_zones_over_intersection(pg, zstate, 0, ia, ib, &U) == 1;
}

} // namespace

namespace
{

// Corners that are numbers of a size at which the rounding of a box's growth stays far below
// the candidates' margin.
bool finite_box(const wf_box &b)
{
    constexpr double BIG = 1e7;
    for (const pdc_point &p : b.c)
        if (!(std::fabs(p.x) <= BIG) || !(std::fabs(p.y) <= BIG))
            return false;
    return true;
}

// The zones that zone A may absorb while its working box is E: those whose box, grown as the
// absorption test grows it (2 points along the baseline, twice a leading within the leading
// range across it), comes within the point of contact of E's bounds, and the zones stacked in
// A's layout column and row (those are tested against the zones between them, wherever they
// lie). Every other zone fails the test on the bounds alone, so a scan over the candidates in
// array order merges what the scan over all zones merges. The zones sit in a grid of buckets by
// their grown bounds; the candidates are the zones of the buckets E's bounds reach, gathered
// anew only from the buckets E reaches when it grows; a zone whose box grows by merging is
// entered again under its new bounds.
class combine_candidates
{
  public:
    combine_candidates(const wf_page_state *pg, const wf_zone_state *zstate) : f_(zstate->finder)
    {
        const int n = f_->nzones;
        const double lo = pg->set.leadingrange[0], hi = pg->set.leadingrange[1];
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return;
        lr_lo_ = lo;
        lr_hi_ = hi;
        for (int j = 0; j < n; ++j)
            if (wf_zone_live(f_->zones[j]))
                vmax_ = std::max(vmax_, leading_reach(f_->zones[j]));
        grown_.resize(size_t(n));
        stamp_.assign(size_t(n), 0);
        pdc_rectangle all{};
        std::vector<double> ws, hs;
        bool first = true;
        for (int j = 0; j < n; ++j) {
            if (!wf_zone_live(f_->zones[j]))
                continue;
            if (!grow(j)) {
                always_.push_back(j);
                continue;
            }
            const pdc_rectangle &g = grown_[size_t(j)];
            if (first)
                all = g;
            all.llx = std::min(all.llx, g.llx);
            all.lly = std::min(all.lly, g.lly);
            all.urx = std::max(all.urx, g.urx);
            all.ury = std::max(all.ury, g.ury);
            first = false;
            ws.push_back(g.urx - g.llx);
            hs.push_back(g.ury - g.lly);
        }
        if (!first) {
            // buckets about as large as a typical grown zone
            if (!frame_.set(all, wf_median(ws), wf_median(hs), ws.size()))
                return;
            buckets_.reset(frame_.cells());
            for (int j = 0; j < n; ++j)
                if (wf_zone_live(f_->zones[j]) &&
                    (always_.empty() || !std::binary_search(always_.begin(), always_.end(), j)))
                    enter(j);
        }
        // zones stacked in one layout column take part in a test that looks past their boxes
        for (int j = 0; j < n; ++j) {
            const wf_zone *z = f_->zones[j];
            if (wf_zone_live(z) && z->layouttype == 2)
                stacked_.push_back(j);
        }
        wf_stable_sort(stacked_.begin(), stacked_.end(), [this](int a, int b) {
            return stack_key(f_->zones[a]) < stack_key(f_->zones[b]);
        });
        usable_ = true;
    }

    // Zone j's box changed (it absorbed others): entered under its new bounds.
    void moved(int j)
    {
        if (!usable_ || std::binary_search(always_.begin(), always_.end(), j))
            return;
        if (!grow(j)) {
            always_.insert(std::lower_bound(always_.begin(), always_.end(), j), j);
            return;
        }
        enter(j);
    }

    // Starts the candidates of zone ia with working box E; false: every zone is one.
    bool start(int ia, const wf_box &E)
    {
        cand_.clear();
        sorted_ = true;
        ia_ = ia;
        crowded_ = false;
        if (!usable_ || !finite_box(E))
            return false;
        if (++tick_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            tick_ = 1;
        }
        for (int j : always_)
            take(j);
        const wf_zone *A = f_->zones[ia];
        if (A->layouttype == 2) {
            const auto key = stack_key(A);
            auto it = std::lower_bound(stacked_.begin(), stacked_.end(), key,
                                       [this](int j, const std::pair<int, int> &k) {
                                           return stack_key(f_->zones[j]) < k;
                                       });
            for (; it != stacked_.end() && stack_key(f_->zones[*it]) == key; ++it)
                take(*it);
        }
        x0_ = y0_ = 0;
        x1_ = y1_ = -1; // no bucket yet
        return widen(E);
    }

    // E grew: the zones of the buckets it reaches now join; false: every zone is a candidate.
    bool widen(const wf_box &E)
    {
        if (!finite_box(E))
            return false;
        if (buckets_.empty())
            return !crowded_;
        pdc_rectangle e;
        wf_get_box_bounds(&E, &e);
        int x0, y0, x1, y1;
        frame_.range({e.llx - TOL, e.lly - TOL, e.urx + TOL, e.ury + TOL}, &x0, &y0, &x1, &y1);
        if (x1_ >= x0_) {
            x0 = std::min(x0, x0_);
            y0 = std::min(y0, y0_);
            x1 = std::max(x1, x1_);
            y1 = std::max(y1, y1_);
        }
        for (int y = y0; y <= y1; ++y) {
            const bool oldrow = y >= y0_ && y <= y1_;
            for (int x = x0; x <= x1; ++x) {
                if (oldrow && x >= x0_ && x <= x1_) {
                    x = x1_; // buckets already taken
                    continue;
                }
                buckets_.each(frame_.cell(x, y), [this](int id) { take(id); });
            }
        }
        x0_ = x0;
        y0_ = y0;
        x1_ = x1;
        y1_ = y1;
        return !crowded_;
    }

    // The next candidate from j on in the direction of the scan (dir > 0: the least at or
    // after j, else n; otherwise the greatest before or at j, else -1). Retired zones may
    // linger: the scan skips them.
    int next(int j, int dir, int n)
    {
        if (!sorted_) {
            std::sort(cand_.begin(), cand_.end());
            sorted_ = true;
        }
        if (dir > 0) {
            auto it = std::lower_bound(cand_.begin(), cand_.end(), j);
            return it == cand_.end() ? n : *it;
        }
        auto it = std::upper_bound(cand_.begin(), cand_.end(), j);
        return it == cand_.begin() ? -1 : *std::prev(it);
    }
    void retired(int j)
    {
        auto it = std::find(cand_.begin(), cand_.end(), j);
        if (it != cand_.end())
            cand_.erase(it);
    }

  private:
    static constexpr double TOL = 1.5; // the point of contact, and room for rounding

    void take(int j)
    {
        if (j == ia_ || stamp_[size_t(j)] == tick_ || !wf_zone_live(f_->zones[j]))
            return;
        stamp_[size_t(j)] = tick_;
        if (crowded_)
            return;
        // each zone is taken once a start (stamped): the list holds no zone twice
        sorted_ = sorted_ && (cand_.empty() || cand_.back() < j);
        cand_.push_back(j);
        // near most zones at once (a crowded spot): the scan over all of them costs less
        if (cand_.size() > 64 && cand_.size() * 16 > size_t(f_->nzones))
            crowded_ = true;
    }

    static std::pair<int, int> stack_key(const wf_zone *z)
    {
        return {z->layoutowner, wf_layout_row(z->layoutcells[3])};
    }

    bool valid_leading(double L) const { return L >= lr_lo_ && L <= lr_hi_; }

    double leading_reach(const wf_zone *z) const
    {
        return valid_leading(z->leading) ? std::fabs(z->leading) : 0;
    }

    // Zone j's bounds grown by as much as the absorption test may grow its box (a corner moves
    // by at most (|a|+|c|)(|a| dx + |c| dy) across x, likewise across y, for the zone's
    // orientation a b c d), with the largest leading; false when they are no usable numbers.
    bool grow(int j)
    {
        const wf_zone *z = f_->zones[j];
        const pdc_matrix &m = z->matrix;
        if (!finite_box(z->box) || !(std::fabs(m.a) <= 1e3) || !(std::fabs(m.b) <= 1e3) ||
            !(std::fabs(m.c) <= 1e3) || !(std::fabs(m.d) <= 1e3))
            return false;
        const double a = std::fabs(m.a), b = std::fabs(m.b), c = std::fabs(m.c), d = std::fabs(m.d);
        const double dx = 2.0, dy = 2 * vmax_;
        const double mx = (a + c) * (a * dx + c * dy), my = (b + d) * (b * dx + d * dy);
        pdc_rectangle r;
        wf_get_box_bounds(&z->box, &r);
        r = {r.llx - mx, r.lly - my, r.urx + mx, r.ury + my};
        if (!(std::fabs(r.llx) <= 1e8) || !(std::fabs(r.lly) <= 1e8) ||
            !(std::fabs(r.urx) <= 1e8) || !(std::fabs(r.ury) <= 1e8))
            return false;
        grown_[size_t(j)] = r;
        return true;
    }

    void enter(int j)
    {
        int x0, y0, x1, y1;
        frame_.range(grown_[size_t(j)], &x0, &y0, &x1, &y1);
        if (buckets_.full(frame_.cells())) {
            // past the entries an int can number: a candidate of every zone
            if (!std::binary_search(always_.begin(), always_.end(), j))
                always_.insert(std::lower_bound(always_.begin(), always_.end(), j), j);
            return;
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                buckets_.append(frame_.cell(x, y), j);
    }

    wf_ls_finder *f_;
    double lr_lo_ = 0, lr_hi_ = 0, vmax_ = 0;
    std::vector<pdc_rectangle> grown_;
    std::vector<int> always_;     // zones without usable bounds, a candidate of every zone
    std::vector<int> stacked_;    // live zones stacked in a layout column, by column and row
    std::vector<unsigned> stamp_; // the zone whose candidates last took a zone
    unsigned tick_ = 0;
    wf_bucket_lists buckets_;
    wf_grid_frame frame_;
    bool usable_ = false;
    int ia_ = -1;
    int x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1; // the buckets taken for the current zone
    std::vector<int> cand_;                   // the candidates; in order when sorted_
    bool sorted_ = true;
    bool crowded_ = false; // too many: the current zone scans all zones
};

} // namespace

void wf_combine_zones_merge(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    const int W = words_per_zone(wlist, zstate);
    const int n = f->nzones;
    wf_zone_relabel relabel(f);
    combine_candidates index(pg, zstate);
    for (int ia = 0; ia < n; ++ia) {
        wf_zone *A = f->zones[ia];
        if (!wf_zone_live(A))
            continue;
        const pdc_matrix ma = wf_zone_orientation(A);
        wf_box E;
        wf_expand_box(&A->box, &E, small_dx(pg, A, 2.0), 0, &ma);
        const wf_box E0 = E;
        // Each pass runs over the array; a merge turns the scan back, and a pass that merged
        // anything is followed by another. Merges retire zones, so the passes are bounded.
        // Zones that cannot be absorbed are stepped over: the candidates change only when E
        // grows.
        bool all = !index.start(ia, E);
        int j = 0, dir = 1;
        bool merged = false, grew = false;
        for (;;) {
            if (!all) {
                // the next candidate from j on in the direction of the scan
                j = index.next(j, dir, n);
            }
            if (j < 0 || j >= n) {
                if (!merged)
                    break;
                merged = false;
                j = 0;
                dir = 1;
                continue;
            }
            wf_zone *B = f->zones[j];
            wf_box U;
            if (j != ia && wf_zone_live(B) && absorbs(pg, zstate, ia, j, E, E0, W, &U)) {
                if (kiv_pdc_logg_is_enabled(pg->core, 3, trc_zones)) {
                    kiv_pdc_logg(pg->core, "\n\t\tZone %d combined with zone %d", B->number,
                                 A->number);
                    wf_logg_zone_box(pg, U);
                }
                const int rtl = joined_direction(A, B);
                wf_combine_absorb(pg, wlist, A, B, U, &relabel);
                A->rtl = rtl;
                E = U;
                merged = true;
                grew = true;
                if (!all) {
                    index.retired(j);
                    all = !index.widen(E);
                }
                dir = -1;
                j -= 1;
                continue;
            }
            j += dir;
        }
        if (grew)
            index.moved(ia);
    }
    relabel.flush(wlist);
}

void wf_combine_zones_phase_1(wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    const int n = f->nzones;
    wf_list_terms(pg, wlist, zstate);
    wf_table_stacks(pg, wlist, zstate);
    wf_combine_zones_merge(pg, wlist, zstate);
    for (int i = 0; i < n; ++i)
        if (wf_zone_live(f->zones[i]) && wf_zone_unrotated(f->zones[i]) && f->zones[i]->stack.h > 0)
            wf_join_wrapped_cells(f->zones[i], f->zones[i]->stack);
    wf_logg_protocol_zone_list(pg, zstate, 3, trc_zones, "\n\tList of combined zones");
    pg->stage = WF_STAGE_TABLES;
    for (int i = 0; i < n; ++i) {
        wf_zone *z = f->zones[i];
        if (!wf_zone_live(z))
            continue;
        if (!wf_zone_unrotated(z)) {
            z->rotated |= 2;
            wf_rotate_table_data(z);
        }
        build_zone_table(pg, wlist, zstate, z, 1);
    }
}

bool wf_combine_absorbs(const wf_page_state *pg, wf_zone_state *zstate, int ia, int ib,
                        const wf_box &E, const wf_box &E0, int W, wf_box *joined)
{
    return absorbs(pg, zstate, ia, ib, E, E0, W, joined);
}

void wf_combine_zones_tables(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    const int mt = pg->set.mergetables;
    if (mt < 1 || mt > 3)
        return;
    wf_ls_finder *f = zstate->finder;
    auto same_place = [](const wf_zone *a, const wf_zone *b) {
        return a->layoutowner == b->layoutowner &&
               wf_layout_row(a->layoutcells[3]) == wf_layout_row(b->layoutcells[3]);
    };
    auto one_liner = [](const wf_zone *z) {
        return 2 * z->fontsize > z->box.c[2].y - z->box.c[0].y;
    };
    // A one-line zone without a table gets its frame rebuilt with a single frame row allowed;
    // it takes part only when that makes it a table.
    auto table_of = [&](wf_zone *z) {
        if (!accepted_table(z) && one_liner(z))
            build_zone_table(pg, wlist, zstate, z, 0);
        return accepted_table(z);
    };
    // k takes x's words, rows and table sections; refused when the joined frame would pass the
    // frame-row cap that packed cell keys rely on.
    auto fits = [](const wf_zone *k, const wf_zone *x) {
        return k->table->frame.nrows + x->table->frame.nrows <= WF_TABLE_MAX_FRAME_ROWS &&
               k->table->frame.nsections + x->table->frame.nsections <= WF_TABLE_MAX_SECTIONS;
    };
    auto join = [&](wf_zone *k, wf_zone *x, const wf_box &U) {
        wf_combine_absorb(pg, wlist, k, x, U);
        wf_table_move_table_sections(pg, wlist, k->table, &x->table->frame);
    };
    if (mt == 1 || mt == 3) {
        for (int ia = 0; ia < f->nzones; ++ia) {
            wf_zone *A = f->zones[ia];
            if (!wf_zone_live(A) || !wf_zone_unrotated(A) || !accepted_table(A))
                continue;
            // every pass retires a zone
            for (int guard = 0; guard < f->nzones; ++guard) {
                double o, g;
                const int ib = wf_get_nearest_down_zone(f, ia, &o, &g);
                if (ib < 0 || !(g < A->fontsize))
                    break;
                wf_zone *B = f->zones[ib];
                if (!wf_zone_unrotated(B) || !same_place(A, B) || !table_of(B) || !fits(A, B))
                    break;
                wf_box U = A->box;
                wf_get_box_union(&U, &B->box, &B->matrix);
                if (wf_check_zones_over_intersection(pg, zstate, 0, ia, ib, &U) != 1)
                    break;
                if (kiv_pdc_logg_is_enabled(pg->core, 3, trc_zones)) {
                    kiv_pdc_logg(pg->core, "\n\t\ttable (zone %d) combined with zone %d", B->number,
                                 A->number);
                    wf_logg_zone_box(pg, A->box);
                }
                join(A, B, U);
            }
        }
    }
    if (mt == 2 || mt == 3) {
        // A jump back to the absorbing zone follows a merge, which retires a zone.
        for (int ia = 0; ia < f->nzones; ++ia) {
            wf_zone *A = f->zones[ia];
            if (!wf_zone_live(A) || !wf_zone_unrotated(A) || !accepted_table(A))
                continue;
            double o, g;
            const int ib = wf_get_nearest_up_zone(f, ia, &o, &g);
            if (ib < 0 || !(g < 3 * A->fontsize))
                continue;
            wf_zone *B = f->zones[ib];
            if (!wf_zone_live(B) || !wf_zone_unrotated(B) || !same_place(A, B) || !one_liner(B) ||
                !table_of(B) || !fits(B, A))
                continue;
            wf_box U = A->box;
            wf_get_box_union(&U, &B->box, &B->matrix);
            if (wf_check_zones_over_intersection(pg, zstate, 0, ia, ib, &U) != 1)
                continue;
            if (kiv_pdc_logg_is_enabled(pg->core, 3, trc_zones)) {
                kiv_pdc_logg(pg->core, "\n\t\ttable (zone %d) combined with zone %d", B->number,
                             A->number);
                wf_logg_zone_box(pg, A->box);
            }
            join(B, A, U);
            ia = ib - 1;
        }
    }
}

// ---- overlap and shadow marks ---------------------------------------------------------------

void wf_check_zones_shadow(wf_zone *a, wf_zone *b)
{
    (b->number >= a->number ? a : b)->flags |= WF_ZF_SHADOWED;
}

void wf_check_zones_overlapping(const wf_page_state *pg, wf_zone_state *zstate)
{
    wf_ls_finder *f = zstate->finder;
    for (int i = 0; i + 1 < f->nzones; ++i) {
        wf_zone *A = f->zones[i], *B = f->zones[i + 1];
        if (!wf_zone_live(A) || !wf_zone_live(B))
            continue;
        pdc_rectangle r;
        const int c = wf_is_box_intersect(pg, &A->box, &B->box, &r);
        if (c == 1)
            continue;
        const double aa = box_area(A, A->box), ab = box_area(B, B->box);
        const double s = std::min(aa, ab);
        const double area = std::fabs(r.urx - r.llx) * std::fabs(r.ury - r.lly);
        if (!(s > 0.0001) || !(area / s >= 0.6 && area / s < 1.0))
            continue;
        A->flags |= WF_ZF_OVERLAPPING;
        B->flags |= WF_ZF_OVERLAPPING;
        const double own = B->number >= A->number ? aa : ab;
        if (c != 4 && own > 0.0001 && area / own >= 0.6 && area / own < 1.0)
            wf_check_zones_shadow(A, B);
    }
}
