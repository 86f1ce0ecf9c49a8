// Box geometry of the word finder (kiv_wf_geom.cpp): boxes of snippets and words, their bounds,
// unions and intersections, and the turning of snippets, words and zones by the page rotation.
#ifndef KIV_KIV_WF_GEOM_H
#define KIV_KIV_WF_GEOM_H

#include "kiv_wf_types.h"

#include <algorithm>

struct wf_zone;

void wf_get_snip_box(const wf_snippet *s, wf_box *box);
int wf_normalize_box(const wf_box *in, wf_box *out);
void wf_get_box_from_rc(const pdc_rectangle *rc, wf_box *out);
void wf_get_box_bounds(const wf_box *b, pdc_rectangle *rc);
// Grows r to take in d (both in normal order).
inline void wf_unite_rects(pdc_rectangle &r, const pdc_rectangle &d)
{
    r.llx = std::min(r.llx, d.llx);
    r.lly = std::min(r.lly, d.lly);
    r.urx = std::max(r.urx, d.urx);
    r.ury = std::max(r.ury, d.ury);
}
int wf_box_contains(const wf_box *a, const wf_box *b, pdc_rectangle *out);
void wf_transform_box(const pdc_matrix *m, const wf_box *in, wf_box *out);
double wf_box_square(double angle, const pdc_matrix *rot, const wf_box *box);
void wf_is_point_in_rect(const pdc_rectangle *rc, pdc_point p, int *inside, int *yinside);
int wf_get_line_intersect(double x1, double y1, double x2, double y2, double x3, double y3,
                          double x4, double y4, pdc_point *out);
// The small tests below run for every pair of neighbouring glyphs: they are inline.
// An angle brought into [0, 2pi] by one addition or subtraction of 2pi.
inline double wf_wrap2pi(double a)
{
    constexpr double twopi = 2 * 3.14159265358979323846;
    if (a < 0)
        a += twopi;
    else if (a > twopi)
        a -= twopi;
    return a;
}
inline int wf_is_same_orientation(double tolerance, const wf_snippet *a, const wf_snippet *b)
{
    if (a->alpha == 0 && b->alpha == 0) // upright pairs, nearly all: the difference is 0
        return 0 < wf_wrap2pi(tolerance);
    const double d = wf_wrap2pi(a->alpha) - wf_wrap2pi(b->alpha);
    return (d < 0 ? -d : d) < wf_wrap2pi(tolerance);
}

// ---- page rotation ------------------------------------------------------------------------
void wf_set_rotate_matrix(const wf_page_state *ctx, double angle, double w, double h, pdc_matrix *m,
                          pdc_matrix *inv);
void wf_set_global_rotate_matrix(wf_page_state *ctx);
void wf_rotate_snippet(const wf_page_state *ctx, wf_snippet *s, int forward);
void wf_rotate_box(const pdc_matrix *m, wf_box *box);
void wf_rotate_rect(const pdc_matrix *m, pdc_rectangle *rc);
void wf_back_rotate_word(const wf_page_state *ctx, uint32_t mask, wf_word *w);

// ---- unions, intersections, word boxes ----------------------------------------------------
void wf_get_box_union(wf_box *inout, const wf_box *b, const pdc_matrix *m);
int wf_is_box_intersect2(const wf_page_state *ctx, const wf_box *a, const wf_box *b, wf_box *out);
void wf_set_box(const wf_page_state *ctx, const wf_word *w, wf_box *out, double extension);
void wf_expand_box(const wf_box *in, wf_box *out, double dx, double dy, const pdc_matrix *m);
// Enclosing (outer != 0) or inner rectangle of a box; all zeros for a box under half a point wide.
void wf_get_box_rc(const wf_box *b, pdc_rectangle *rc, int outer);
int wf_is_box_intersect(const wf_page_state *ctx, const wf_box *a, const wf_box *b,
                        pdc_rectangle *out);

#endif
