// Plane geometry.
#include "pc_geom.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

// Computes on plain structs the caller owns, with no state between calls. The matrix product is
// written once, in a routine that tolerates shared operands, and the shorter multiply forms only
// choose the operand order. Rectangle tests compare corners directly, so unordered input has to
// pass through a normalising function first. A polyline has to be initialised before it is grown,
// because growing reads its count and array.
pdc_matrix *kiv_pdc_identity_matrix(pdc_matrix *m)
{
    *m = pdc_matrix{1, 0, 0, 1, 0, 0};
    return m;
}

void kiv_pdc_multiply_matrix3(pdc_matrix *r, const pdc_matrix *m, const pdc_matrix *n)
{
    // computed into a local first: r may alias m or n
    pdc_matrix t;
    // Order matters: scaling by 2 and then translating by (10, 0) gives e = 10 and moves x = 1 to
    // 12, while the reverse order gives e = 20 and moves it to 22.
    t.a = m->a * n->a + m->b * n->c;
    t.b = m->a * n->b + m->b * n->d;
    t.c = m->c * n->a + m->d * n->c;
    t.d = m->c * n->b + m->d * n->d;
    t.e = m->e * n->a + m->f * n->c + n->e;
    t.f = m->e * n->b + m->f * n->d + n->f;
    *r = t;
}

void kiv_pdc_multiply_matrix(const pdc_matrix *m, pdc_matrix *n)
{
    kiv_pdc_multiply_matrix3(n, m, n);
}

void kiv_pdc_multiply_6s_matrix(pdc_matrix *m, double a, double b, double c, double d, double e,
                                double f)
{
    pdc_matrix t{a, b, c, d, e, f};
    kiv_pdc_multiply_matrix3(m, &t, m);
}

void kiv_pdc_transform_point(const pdc_matrix *m, double x, double y, double *xt, double *yt)
{
    *xt = x * m->a + y * m->c + m->e;
    *yt = x * m->b + y * m->d + m->f;
}

double kiv_pdc_normalize_degree(double angle)
{
    // fmod keeps the sign of the angle: -450 leaves -90, which becomes 270, and 450 leaves 90.
    double r = std::fmod(angle, 360.0);
    if (r < 0)
        r += 360.0;
    // a tiny negative angle comes back as 360 after the addition
    return r >= 360.0 ? 0.0 : r;
}

void kiv_pdc_rect_init(pdc_rectangle *r, double llx, double lly, double urx, double ury)
{
    *r = pdc_rectangle{llx, lly, urx, ury};
}

void kiv_pdc_rect_normalize(pdc_rectangle *r)
{
    if (r->llx > r->urx)
        std::swap(r->llx, r->urx);
    if (r->lly > r->ury)
        std::swap(r->lly, r->ury);
}

void kiv_pdc_rect_normalize2(pdc_rectangle *target, const pdc_rectangle *r)
{
    *target = *r;
    kiv_pdc_rect_normalize(target);
}

bool kiv_pdc_rect_contains(const pdc_rectangle *outer, const pdc_rectangle *inner)
{
    return inner->llx >= outer->llx && inner->lly >= outer->lly && outer->urx >= inner->urx &&
           outer->ury >= inner->ury;
}

bool kiv_pdc_rect_intersect(pdc_rectangle *result, const pdc_rectangle *r1, const pdc_rectangle *r2)
{
    // Strict comparisons leave out mere contact: if r1 ends at x = 10 and r2 starts there, the
    // overlap has no width and the answer is false.
    if (r2->llx < r1->urx && r1->llx < r2->urx && r2->lly < r1->ury && r1->lly < r2->ury) {
        if (result != nullptr)
            *result = pdc_rectangle{std::fmax(r1->llx, r2->llx), std::fmax(r1->lly, r2->lly),
                                    std::fmin(r1->urx, r2->urx), std::fmin(r1->ury, r2->ury)};
        return true;
    }
    if (result != nullptr)
        *result = pdc_rectangle{0, 0, 0, 0};
    return false;
}

bool kiv_pdc_rect_norm_intersect(pdc_rectangle *result, const pdc_rectangle *r1,
                                 const pdc_rectangle *r2)
{
    // Ordering is done on copies, so the caller's rectangles keep their corners.
    pdc_rectangle n1, n2;
    kiv_pdc_rect_normalize2(&n1, r1);
    kiv_pdc_rect_normalize2(&n2, r2);
    return kiv_pdc_rect_intersect(result, &n1, &n2);
}

bool kiv_pdc_normalize_box(pdc_rectangle *box, double yfactor)
{
    if (box->llx > box->urx)
        std::swap(box->llx, box->urx);
    // Scaling both sides by the factor flips the test for -1: lly 0 and ury 10 compare as 0 > -10
    // and swap, so y then runs downwards. With 0 both sides are 0 and nothing moves.
    if (box->lly * yfactor > yfactor * box->ury)
        std::swap(box->lly, box->ury);
    double width = box->urx - box->llx;
    double height = box->ury - box->lly;
    return width > 0.001 && (height > 0.001 || height < -0.001);
}

void kiv_pdc_init_polyline(pdc_polyline *p)
{
    p->np = 0;
    p->p = nullptr;
}

void kiv_pdc_modify_polyline(pdc_core *core, const pdc_point *points, int n, pdc_polyline *p)
{
    if (n <= 0)
        return;
    // Subtracting from INT_MAX tests the sum without computing it, so the check itself cannot
    // overflow.
    if (p->np > INT_MAX - n) {
        kiv_pdc_error(core, 1924, "pdc_modify_polyline", nullptr, nullptr, nullptr);
        return;
    }
    long count = static_cast<long>(p->np) + n;
    auto grown = static_cast<pdc_point *>(kiv_pdc_realloc(
        core, p->p, count * static_cast<long>(sizeof(pdc_point)), "pdc_modify_polyline"));
    if (grown == nullptr)
        return;
    p->p = grown;
    // new points without a source are zero rather than whatever the allocator left
    if (points != nullptr)
        memcpy(p->p + p->np, points, static_cast<size_t>(n) * sizeof(pdc_point));
    else
        memset(static_cast<void *>(p->p + p->np), 0, static_cast<size_t>(n) * sizeof(pdc_point));
    p->np = static_cast<int>(count);
}
