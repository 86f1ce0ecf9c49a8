// Plane geometry: PDF transformation matrices, points, rectangles and polylines.
#ifndef KIV_PC_GEOM_H
#define KIV_PC_GEOM_H

#include "pc_core.h"

// [a b 0; c d 0; e f 1]: maps the row vector (x, y, 1) to (x·a + y·c + e, x·b + y·d + f).
struct pdc_matrix {
    double a, b, c, d, e, f;
};

struct pdc_point {
    double x, y;
};

// Normalised when llx <= urx and lly <= ury.
struct pdc_rectangle {
    double llx, lly, urx, ury;
};

// Points live in one array from the core's allocator; its owner frees it with kiv_pdc_free.
struct pdc_polyline {
    int np;
    pdc_point *p;
};

pdc_matrix *kiv_pdc_identity_matrix(pdc_matrix *m);
// n = m × n: m applied first, then n.
void kiv_pdc_multiply_matrix(const pdc_matrix *m, pdc_matrix *n);
// r = m × n; r may be m or n.
void kiv_pdc_multiply_matrix3(pdc_matrix *r, const pdc_matrix *m, const pdc_matrix *n);
// m = t × m for t = [a b c d e f]: the PDF operator cm applied to the current matrix m.
void kiv_pdc_multiply_6s_matrix(pdc_matrix *m, double a, double b, double c, double d, double e,
                                double f);
void kiv_pdc_transform_point(const pdc_matrix *m, double x, double y, double *xt, double *yt);

// The angle in [0, 360).
double kiv_pdc_normalize_degree(double angle);

void kiv_pdc_rect_init(pdc_rectangle *r, double llx, double lly, double urx, double ury);
void kiv_pdc_rect_normalize(pdc_rectangle *r);
void kiv_pdc_rect_normalize2(pdc_rectangle *target, const pdc_rectangle *r);
// Borders count as inside.
bool kiv_pdc_rect_contains(const pdc_rectangle *outer, const pdc_rectangle *inner);
// Normalised rectangles that overlap with a positive area: result (when given) is the overlap.
// Otherwise false and the result is all zeros.
bool kiv_pdc_rect_intersect(pdc_rectangle *result, const pdc_rectangle *r1,
                            const pdc_rectangle *r2);
bool kiv_pdc_rect_norm_intersect(pdc_rectangle *result, const pdc_rectangle *r1,
                                 const pdc_rectangle *r2);

// Orders x ascending and y by the factor (1 up, -1 down, 0 as given); false for a degenerate
// box (width not above 0.001, or height magnitude not above 0.001).
bool kiv_pdc_normalize_box(pdc_rectangle *box, double yfactor);

void kiv_pdc_init_polyline(pdc_polyline *p);
// Grow by n points, copied from points when given (else zero); raises the core's memory
// errors and leaves the polyline as it was.
void kiv_pdc_modify_polyline(pdc_core *core, const pdc_point *points, int n, pdc_polyline *p);

#endif
