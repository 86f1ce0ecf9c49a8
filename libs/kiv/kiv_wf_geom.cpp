// Box geometry of the word finder: boxes of snippets and words, their bounds, unions and
// intersections, and the page-rotation turning every step uses.
#include "kiv_wf_geom.h"

#include <algorithm>
#include <cmath>

namespace
{

// Works on boxes of four corners, which in normal order run lower left, upper left, upper right,
// lower right; most routines here read the corners by index and rely on that order. Work on a
// turned box follows one pattern: turn it upright with the inverse of its orientation, compare or
// grow it along the axes, then turn it back. The page matrices must be set by
// wf_set_global_rotate_matrix before snippets or words are turned, since those steps read M, Minv
// and the angle in radians from the page state. Intersections are answered as a class code plus a
// box, and callers must look at the code first.
constexpr double pi = 3.14159265358979323846;

// Corrects by one turn at most, so -pi/2 becomes 3pi/2, but an angle several turns out stays out
// of range.
double wrap2pi(double a)
{
    if (a < 0)
        a += 2 * pi;
    else if (a > 2 * pi)
        a -= 2 * pi;
    return a;
}

} // namespace

// ---- boxes ----------------------------------------------------------------------------------

void wf_get_snip_box(const wf_snippet *s, wf_box *b)
{
    // The origin and the end point give the baseline edge; layout_size is added as a vector from
    // each, so the box follows a slanted or turned snippet.
    b->c[0] = {s->tm.e, s->tm.f};
    b->c[1] = {s->tm.e + s->layout_size.x, s->tm.f + s->layout_size.y};
    b->c[2] = {s->end.x + s->layout_size.x, s->end.y + s->layout_size.y};
    b->c[3] = s->end;
}

// Shifts the corner numbering until corner 0 is the lower left one; the shape itself does not
// change. Corners (0,1) (1,1) (1,0) (0,0) pass after one shift as (0,0) (0,1) (1,1) (1,0). Returns
// 1 with the corners as given when no numbering fits, as for a mirrored box or one without width
// or height.
int wf_normalize_box(const wf_box *in, wf_box *out)
{
    // The local copy lets a caller pass the same box as input and output.
    wf_box b = *in;
    for (int k = 0; k <= 4; ++k) {
        const pdc_point *c = b.c;
        if (c[3].x > c[0].x && c[2].x > c[0].x && c[1].y > c[0].y && c[2].x > c[1].x &&
            c[2].y > c[3].y) {
            *out = b;
            return 0;
        }
        if (k == 4)
            break;
        wf_box r;
        r.c[0] = b.c[3];
        r.c[1] = b.c[0];
        r.c[2] = b.c[1];
        r.c[3] = b.c[2];
        b = r;
    }
    *out = *in;
    return 1;
}

void wf_get_box_from_rc(const pdc_rectangle *rc, wf_box *out)
{
    out->c[0] = {rc->llx, rc->lly};
    out->c[1] = {rc->llx, rc->ury};
    out->c[2] = {rc->urx, rc->ury};
    out->c[3] = {rc->urx, rc->lly};
}

void wf_get_box_bounds(const wf_box *b, pdc_rectangle *rc)
{
    rc->llx = rc->urx = b->c[0].x;
    rc->lly = rc->ury = b->c[0].y;
    for (int k = 1; k < 4; ++k) {
        rc->llx = std::min(rc->llx, b->c[k].x);
        rc->urx = std::max(rc->urx, b->c[k].x);
        rc->lly = std::min(rc->lly, b->c[k].y);
        rc->ury = std::max(rc->ury, b->c[k].y);
    }
}

// Compares the upright bounds, not the shapes, so a slanted box can count as held although a
// corner sticks out. Returns 2 when b lies in a, 1 when a lies in b, and 0 otherwise, which leaves
// out untouched.
int wf_box_contains(const wf_box *a, const wf_box *b, pdc_rectangle *out)
{
    pdc_rectangle ra, rb;
    wf_get_box_bounds(a, &ra);
    wf_get_box_bounds(b, &rb);
    if (kiv_pdc_rect_contains(&ra, &rb)) {
        if (out != nullptr)
            *out = rb;
        return 2;
    }
    if (kiv_pdc_rect_contains(&rb, &ra)) {
        if (out != nullptr)
            *out = ra;
        return 1;
    }
    return 0;
}

void wf_transform_box(const pdc_matrix *m, const wf_box *in, wf_box *out)
{
    // the core's point transform, inline: boxes are turned on every zone and word step
    wf_box r;
    // Each corner is finished in r before out is written, because wf_rotate_box and others pass
    // one box as both input and output.
    for (int k = 0; k < 4; ++k) {
        const double x = in->c[k].x, y = in->c[k].y;
        r.c[k].x = x * m->a + y * m->c + m->e;
        r.c[k].y = x * m->b + y * m->d + m->f;
    }
    *out = r;
}

// Area measured along the box's own axes. A 30 by 10 box turned by 90 degrees has corners 0 and 3
// at the same x, so without turning it back the width would be 0 instead of 30.
double wf_box_square(double angle, const pdc_matrix *rot, const wf_box *box)
{
    wf_box b = *box;
    if (!(angle == 0 || std::fabs(angle) < 0.0001)) {
        pdc_matrix t{rot->a, -rot->b, -rot->c, rot->d, 0, 0};
        wf_transform_box(&t, box, &b);
    }
    return std::fabs(b.c[3].x - b.c[0].x) * std::fabs(b.c[1].y - b.c[0].y);
}

// Edges count as inside, and the rectangle's sides may come in either order. Either result pointer
// may be null; yinside ignores x.
void wf_is_point_in_rect(const pdc_rectangle *rc, pdc_point p, int *inside, int *yinside)
{
    double x0 = std::min(rc->llx, rc->urx), x1 = std::max(rc->llx, rc->urx);
    double y0 = std::min(rc->lly, rc->ury), y1 = std::max(rc->lly, rc->ury);
    int yin = p.y >= y0 && p.y <= y1;
    if (yinside != nullptr)
        *yinside = yin;
    if (inside != nullptr)
        *inside = yin && p.x >= x0 && p.x <= x1;
}

// Returns 1 only when the lines cross within half a unit of both segments. The bottom edge
// (0,0)-(10,0) and an upright at x = 10.4 therefore still meet. On 0 the output may still hold the
// crossing of the extended lines, so the return value decides.
int wf_get_line_intersect(double x1, double y1, double x2, double y2, double x3, double y3,
                          double x4, double y4, pdc_point *out)
{
    const double dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x4 - x3, dy2 = y4 - y3;
    *out = {0, 0};
    // The cross product of the directions is near zero for parallel lines and for a segment
    // without length.
    if (std::fabs(dy1 * dx2 - dx1 * dy2) < 1e-8)
        return 0;
    const bool v1 = std::fabs(dx1) <= 0.0001, v2 = std::fabs(dx2) <= 0.0001;
    const bool h1 = std::fabs(dy1) <= 0.0001, h2 = std::fabs(dy2) <= 0.0001;
    // Long, nearly vertical segments can pass the cross product test; they are treated as parallel
    // here, so the branches below never divide by the dx of a vertical one.
    if (v1 && v2)
        return 0;
    double x, y;
    if (v1) {
        x = x2;
        y = h2 ? y4 : y3 + (x - x3) * dy2 / dx2;
    } else if (v2) {
        x = x4;
        y = h1 ? y2 : y1 + (x - x1) * dy1 / dx1;
    } else if (h1) {
        y = y2;
        x = x3 + (y - y3) * dx2 / dy2;
    } else if (h2) {
        y = y4;
        x = x1 + (y - y1) * dx1 / dy1;
    } else {
        const double m1 = dy1 / dx1, m2 = dy2 / dx2;
        x = (y3 - y1 + m1 * x1 - m2 * x3) / (m1 - m2);
        y = y1 + m1 * (x - x1);
    }
    *out = {x, y};
    auto within = [](double v, double a, double b) {
        return v >= std::min(a, b) - 0.5 && v <= std::max(a, b) + 0.5;
    };
    return within(x, x1, x2) && within(y, y1, y2) && within(x, x3, x4) && within(y, y3, y4);
}

// ---- rotation -------------------------------------------------------------------------------

void wf_set_rotate_matrix(const wf_page_state *, double t, double w, double h, pdc_matrix *m,
                          pdc_matrix *inv)
{
    // Angles within 0.0001 of a quarter turn get exact 0 and 1 entries, which keeps upright boxes
    // exactly upright; every other angle yields the identity. The translation brings the page back
    // to positive coordinates: for 90 degrees and h = 800, (100,700) becomes (800 - 700, 100) =
    // (100,100), and inv returns it.
    auto near = [t](double v) { return std::fabs(t - v) < 0.0001; };
    if (near(pi / 2)) {
        *m = {0, 1, -1, 0, h, 0};
        *inv = {0, -1, 1, 0, 0, h};
    } else if (near(-pi / 2) || near(3 * pi / 2)) {
        *m = {0, -1, 1, 0, 0, w};
        *inv = {0, 1, -1, 0, w, 0};
    } else if (near(pi) || near(-pi)) {
        *m = {-1, 0, 0, -1, w, h};
        *inv = *m;
    } else {
        *m = {1, 0, 0, 1, 0, 0};
        *inv = *m;
    }
}

void wf_set_global_rotate_matrix(wf_page_state *ctx)
{
    ctx->pageangle_rad = pi * ctx->pageangle / 180;
    wf_set_rotate_matrix(ctx, ctx->pageangle_rad, ctx->pagearea.urx, ctx->pagearea.ury, &ctx->M,
                         &ctx->Minv);
}

void wf_rotate_snippet(const wf_page_state *ctx, wf_snippet *s, int forward)
{
    // Only snippets with bit 1 set take part, and the flag is not changed here, so the caller must
    // keep track of the direction a snippet was last turned in.
    if (ctx->pageangle == 0 || !(s->rotated & 1))
        return;
    const pdc_matrix &m = forward ? ctx->M : ctx->Minv;
    const double t = forward ? ctx->pageangle_rad : -ctx->pageangle_rad;
    double sx, sy;
    // Taken before tm is multiplied, since both matrices get this turned origin at the end.
    kiv_pdc_transform_point(&m, s->tm.e, s->tm.f, &sx, &sy);
    kiv_pdc_multiply_matrix3(&s->tm, &m, &s->tm);
    kiv_pdc_multiply_matrix3(&s->rotm, &m, &s->rotm);
    s->rotm.e = sx;
    s->rotm.f = sy;
    kiv_pdc_transform_point(&m, s->end.x, s->end.y, &s->end.x, &s->end.y);
    kiv_pdc_transform_point(&m, s->next.x, s->next.y, &s->next.x, &s->next.y);
    s->alpha = wrap2pi(s->alpha + t);
    s->beta = wrap2pi(s->beta + t);
    // Sizes are vectors, not positions: the page translation must not be added to them.
    const pdc_matrix lin{m.a, m.b, m.c, m.d, 0, 0};
    kiv_pdc_transform_point(&lin, s->size.x, s->size.y, &s->size.x, &s->size.y);
    kiv_pdc_transform_point(&lin, s->layout_size.x, s->layout_size.y, &s->layout_size.x,
                            &s->layout_size.y);
    s->tm.e = sx;
    s->tm.f = sy;
}

void wf_rotate_box(const pdc_matrix *m, wf_box *box) { wf_transform_box(m, box, box); }

// Turns only two opposite corners, so the result can be out of order. With the 90 degree matrix
// and h = 800, (10,20)-(110,40) gives llx = 780 and urx = 760.
void wf_rotate_rect(const pdc_matrix *m, pdc_rectangle *rc)
{
    kiv_pdc_transform_point(m, rc->llx, rc->lly, &rc->llx, &rc->lly);
    kiv_pdc_transform_point(m, rc->urx, rc->ury, &rc->urx, &rc->ury);
}

// Takes a word, its snippet entries and their snippets back to the unturned page. The rotated mark
// stays set, so a second call would turn the word again.
void wf_back_rotate_word(const wf_page_state *ctx, uint32_t mask, wf_word *w)
{
    if (!(w->rotated & mask))
        return;
    const pdc_matrix &inv = ctx->Minv;
    // Unlike a snippet's angles, these are not wrapped and can become negative.
    w->alpha -= ctx->pageangle_rad;
    w->beta -= ctx->pageangle_rad;
    wf_transform_box(&inv, &w->box, &w->box);
    pdc_matrix m = wf_orient_matrix(w->matrix);
    kiv_pdc_multiply_matrix3(&m, &inv, &m);
    w->matrix = {m.a, m.b, m.c, m.d};
    for (int i = 0; i < w->nsnips; ++i) {
        wf_word_snip &e = w->snips[i];
        wf_rotate_snippet(ctx, e.snip, 0);
        kiv_pdc_transform_point(&inv, e.start.x, e.start.y, &e.start.x, &e.start.y);
        kiv_pdc_transform_point(&inv, e.end.x, e.end.y, &e.end.x, &e.end.y);
    }
}

// ---- box union and intersection -------------------------------------------------------------

void wf_get_box_union(wf_box *inout, const wf_box *b, const pdc_matrix *m)
{
    wf_box a = *inout, o = *b;
    if (m != nullptr) {
        pdc_matrix t{m->a, -m->b, -m->c, m->d, 0, 0};
        wf_transform_box(&t, &a, &a);
        wf_transform_box(&t, &o, &o);
    }
    wf_box r;
    r.c[0] = {std::min(a.c[0].x, o.c[0].x), std::min(a.c[0].y, o.c[0].y)};
    r.c[1] = {std::min(a.c[1].x, o.c[1].x), std::max(a.c[1].y, o.c[1].y)};
    r.c[2] = {std::max(a.c[2].x, o.c[2].x), std::max(a.c[2].y, o.c[2].y)};
    r.c[3] = {std::max(a.c[3].x, o.c[3].x), std::min(a.c[3].y, o.c[3].y)};
    if (m != nullptr) {
        pdc_matrix back{m->a, m->b, m->c, m->d, 0, 0};
        wf_transform_box(&back, &r, &r);
    }
    *inout = r;
}

namespace
{

// Exact comparison on purpose strict: a slightly slanted box must go through the edge crossings
// instead of the rectangle shortcut.
bool is_upright_rect(const wf_box &b)
{
    return b.c[0].x == b.c[1].x && b.c[1].y == b.c[2].y && b.c[2].x == b.c[3].x &&
           b.c[0].y == b.c[3].y;
}

} // namespace

// Returns 1 for no contact, 4 when one box's bounds hold the other's, 2 when the overlap reaches
// B's top, 8 when it reaches B's bottom, and 16 for both. The rectangle shortcut gives 2 for any
// partial overlap. With 1, out holds corners of A or B and no overlap.
int wf_is_box_intersect2(const wf_page_state *ctx, const wf_box *A0, const wf_box *B0, wf_box *out)
{
    wf_box A, B;
    wf_normalize_box(A0, &A);
    wf_normalize_box(B0, &B);
    pdc_rectangle ra, rb;
    wf_get_box_bounds(&A, &ra);
    wf_get_box_bounds(&B, &rb);
    // Boxes up to one unit apart go on: an edge at 100 and one at 100.8 differ by only -0.8.
    if (ra.urx - rb.llx < -1.0 || ra.llx - rb.urx > 1.0 || ra.ury - rb.lly < -1.0 ||
        ra.lly - rb.ury > 1.0) {
        *out = A;
        return 1;
    }
    pdc_rectangle rc;
    if (wf_box_contains(&A, &B, &rc) != 0) {
        wf_get_box_from_rc(&rc, out);
        return 4;
    }
    if (ctx->stage != WF_STAGE_ZONES && ctx->stage != WF_STAGE_COMBINE1 && is_upright_rect(A) &&
        is_upright_rect(B)) {
        pdc_rectangle r;
        if (kiv_pdc_rect_intersect(&r, &ra, &rb)) {
            wf_get_box_from_rc(&r, out);
            return 2;
        }
        *out = A;
        return 1;
    }
    // Real coordinates can be negative: each corner has its own "set" flag.
    for (auto &c : out->c)
        c = {-1, -1};
    bool set[4] = {};
    // For a corner no crossing fixes, keep says to take it from A; otherwise it comes from B.
    bool keep[4] = {};
    bool lower = false, upper = false;
    pdc_point p;
    auto cross = [&p](const pdc_point &a1, const pdc_point &a2, const pdc_point &b1,
                      const pdc_point &b2) {
        return wf_get_line_intersect(a1.x, a1.y, a2.x, a2.y, b1.x, b1.y, b2.x, b2.y, &p) == 1;
    };
    const pdc_point *a = A.c, *b = B.c;
    pdc_point *o = out->c;
    // edges: left 0-1, right 3-2, top 1-2, bottom 0-3
    if (cross(a[0], a[1], b[1], b[2])) {
        o[1] = p;
        set[1] = true;
        lower = true;
        keep[0] = true;
    }
    if (cross(a[3], a[2], b[1], b[2])) {
        o[2] = p;
        set[2] = true;
        lower = true;
        keep[3] = true;
    }
    if (cross(a[0], a[1], b[0], b[3])) {
        o[0] = p;
        set[0] = true;
        upper = true;
        keep[1] = true;
    }
    if (cross(a[3], a[2], b[0], b[3])) {
        o[3] = p;
        set[3] = true;
        upper = true;
        keep[2] = true;
    }
    if (cross(b[0], b[1], a[1], a[2])) {
        if (!set[1]) {
            o[1] = p;
            set[1] = true;
            keep[2] = true;
        } else {
            // Both tests found an upper left corner; the one further inside wins.
            o[1] = {std::max(p.x, o[1].x), std::min(p.y, o[1].y)};
        }
        upper = true;
    }
    if (cross(b[3], b[2], a[1], a[2])) {
        if (!set[2]) {
            o[2] = p;
            set[2] = true;
            keep[1] = true;
        } else {
            o[2] = {std::min(p.x, o[2].x), std::min(p.y, o[2].y)};
        }
        upper = true;
    }
    if (cross(b[0], b[1], a[0], a[3])) {
        if (!set[0]) {
            o[0] = p;
            set[0] = true;
            keep[3] = true;
        } else {
            o[0] = {std::max(p.x, o[0].x), std::max(p.y, o[0].y)};
        }
        lower = true;
    }
    if (cross(b[3], b[2], a[0], a[3])) {
        if (!set[3]) {
            o[3] = p;
            set[3] = true;
            keep[0] = true;
        } else {
            o[3] = {std::max(p.x, o[3].x), std::min(p.y, o[3].y)};
        }
        lower = true;
    }
    int cls = lower && upper ? 16 : lower ? 2 : upper ? 8 : 1;
    for (int k = 0; k < 4; ++k)
        if (!set[k])
            o[k] = keep[k] ? a[k] : b[k];
    return cls;
}

// ---- box toolkit ----------------------------------------------------------------------------

void wf_set_box(const wf_page_state *ctx, const wf_word *w, wf_box *out, double e)
{
    const double f = w->fontsize > ctx->set.small_size_limit ? 0.5 : 0.25;
    // This offset moves only the two lower corners, and only for words marked as huge capitals or
    // drop caps.
    double t = 0;
    if ((w->marks & (KIV_GM_HUGECAPITAL | WF_WM_DROPCAP_PARAGRAPH)) != 0 && w->nsnips > 0 &&
        w->snips[0].snip != nullptr)
        t = w->snips[0].snip->rotm.f - w->snips[0].snip->tm.f;
    const double d = w->beta - w->alpha;
    double hx = e * f, hy = 0;
    // When beta and alpha differ, the extension is split by that angle into a part along the
    // baseline and a part across it.
    if (d != 0 && std::fabs(d) >= 0.0001) {
        hx = std::cos(d) * e * f;
        hy = std::sin(d) * e * f;
    }
    const pdc_point *k = w->box.c;
    if (w->alpha == 0) {
        out->c[0] = {k[0].x - hx, k[0].y - hy + t};
        out->c[1] = {k[1].x - hx, k[1].y + hy};
        out->c[2] = {k[2].x + hx, k[2].y + hy};
        out->c[3] = {k[3].x + hx, k[3].y - hy + t};
        return;
    }
    const wf_orient &m = w->matrix;
    const pdc_matrix inv{m.a, -m.b, -m.c, m.d, 0, 0}, fwd{m.a, m.b, m.c, m.d, 0, 0};
    wf_box b;
    wf_transform_box(&inv, &w->box, &b);
    b.c[0] = {b.c[0].x - hx, b.c[0].y - (t + hy)};
    b.c[1] = {b.c[1].x - hx, b.c[1].y + hy};
    b.c[2] = {b.c[2].x + hx, b.c[2].y + hy};
    b.c[3] = {b.c[3].x + hx, b.c[3].y - (t + hy)};
    wf_transform_box(&fwd, &b, out);
}

// With the identity matrix each corner moves outwards by dx and dy, so dx = 2 makes 10 to 50 into
// 8 to 52. Negative distances shrink the box.
void wf_expand_box(const wf_box *in, wf_box *out, double dx, double dy, const pdc_matrix *m)
{
    const double a = m->a, b = m->b, c = m->c, d = m->d;
    const double tx = a * dx - c * dy, ty = -b * dx + d * dy;
    static const double u[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    wf_box r;
    for (int k = 0; k < 4; ++k) {
        const double vx = a * u[k][0] + c * u[k][1], vy = b * u[k][0] + d * u[k][1];
        r.c[k] = {in->c[k].x + vx * tx, in->c[k].y + vy * ty};
    }
    *out = r;
}

// Expects normal corner order. With lower corners at y = 0 and y = 2, the outer rectangle starts
// at 0 and the inner one at 2.
void wf_get_box_rc(const wf_box *b, pdc_rectangle *rc, int outer)
{
    const pdc_point *c = b->c;
    if (std::fabs(c[3].x - c[0].x) < 0.5 || std::fabs(c[2].x - c[1].x) < 0.5) {
        *rc = {0, 0, 0, 0};
        return;
    }
    rc->llx = std::min(c[0].x, c[3].x);
    rc->urx = std::max(c[1].x, c[2].x);
    if (outer) {
        rc->lly = std::min(c[0].y, c[3].y);
        rc->ury = std::max(c[1].y, c[2].y);
    } else {
        rc->lly = std::max(c[0].y, c[3].y);
        rc->ury = std::min(c[1].y, c[2].y);
    }
}

int wf_is_box_intersect(const wf_page_state *ctx, const wf_box *a, const wf_box *b,
                        pdc_rectangle *out)
{
    wf_box o;
    const int cls = wf_is_box_intersect2(ctx, a, b, &o);
    // Class 8 takes the inner rectangle, the others the enclosing one. A contact narrower than
    // half a unit comes back as all zeros even though its class is not 1.
    wf_get_box_rc(&o, out, cls == 8 ? 0 : 1);
    return cls;
}
