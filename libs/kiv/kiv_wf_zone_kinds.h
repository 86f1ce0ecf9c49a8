// The kinds of zone the reading rules speak of, one vocabulary for the zone combination
// (kiv_wf_combine_rules.cpp) and the zone order (kiv_wf_zone_order.cpp): an upright zone is live
// and unrotated; a plain zone is upright and read left to right; a column is a zone of more than
// two lines (its rows counted where it absorbed other zones); a cell is the zones of one layout
// cell (equal layout owner, include box and layout cells); a band zone is a plain zone that the
// layout grid placed by its first level alone.
#ifndef KIV_KIV_WF_ZONE_KINDS_H
#define KIV_KIV_WF_ZONE_KINDS_H

#include "kiv_wf_zone_records.h"

#include <algorithm>

inline bool wf_upright_zone(const wf_zone *z) { return wf_zone_live(z) && wf_zone_unrotated(z); }

inline bool wf_plain_zone(const wf_zone *z) { return wf_upright_zone(z) && !z->rtl; }

// Whether a zone's rows (a strip each, and the strips of the zones it absorbed) stand on more
// than two lines: rows level with each other (overlapping by more than half the lower one) are
// one line. A zone that absorbed others keeps the line count of its first part.
bool wf_rows_on_three_lines(const wf_zone *z);

// a column of text, not a heading, a label or a caption: more than two lines
inline bool wf_column_zone(const wf_zone *z)
{
    return z->lines > 2 || (wf_zone_unrotated(z) && wf_rows_on_three_lines(z));
}

// The layout cell's key: zones with equal keys share one cell.
inline bool wf_cell_before(const wf_zone *a, const wf_zone *b)
{
    if (a->layoutowner != b->layoutowner)
        return a->layoutowner < b->layoutowner;
    if (a->includebox != b->includebox)
        return a->includebox < b->includebox;
    return std::lexicographical_compare(a->layoutcells, a->layoutcells + 4, b->layoutcells,
                                        b->layoutcells + 4);
}

inline bool wf_same_cell(const wf_zone *a, const wf_zone *b)
{
    return !wf_cell_before(a, b) && !wf_cell_before(b, a);
}

// a plain zone that the layout grid placed by its first level only (a band of the page)
inline bool wf_band_zone(const wf_zone *z)
{
    return wf_plain_zone(z) && z->layoutcells[0] != 0 && z->layoutcells[1] == 0 &&
           z->layoutcells[2] == 0 && z->layoutcells[3] == 0;
}

inline bool wf_same_band(const wf_zone *a, const wf_zone *b)
{
    return a->layoutowner == b->layoutowner && a->includebox == b->includebox &&
           wf_layout_row(a->layoutcells[0]) == wf_layout_row(b->layoutcells[0]);
}

// the bounds of a zone's box
inline pdc_rectangle wf_zone_bounds(const wf_zone *z)
{
    pdc_rectangle r;
    wf_get_box_bounds(&z->box, &r);
    return r;
}

// the orientation of a zone's text (its matrix without the offset)
inline pdc_matrix wf_zone_orientation(const wf_zone *z)
{
    return {z->matrix.a, z->matrix.b, z->matrix.c, z->matrix.d, 0, 0};
}

#endif
