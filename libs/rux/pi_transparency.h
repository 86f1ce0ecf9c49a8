// The search of a page's resources for transparency, asked through zolt paths: graphics states
// with soft masks, alpha below 1 or blend modes; images with soft masks; forms, Type 3 fonts and
// patterns searched in turn; with annotations, their appearance streams as well.
#ifndef KIV_PI_TRANSPARENCY_H
#define KIV_PI_TRANSPARENCY_H

#include "pi_zolt.h"

enum : int {
    rux_tr_smask = 1,        // ExtGState /SMask, or an image /SMask
    rux_tr_fill_alpha = 2,   // /ca below 1
    rux_tr_stroke_alpha = 3, // /CA below 1 (also of annotations)
    rux_tr_blend = 4,        // a blend mode other than Normal and Compatible
    rux_tr_smask_in_data = 5
};

// 0 when page index (from 0) uses no transparency, else the kind found first. Each object is
// searched once per call; a branch whose resource path grows beyond the named limit stops (a
// form that uses itself through direct objects) and says so in the log.
int kiv_rux_pg_has_transparency(rux_context *rux, zolt_context *z, int page_index, int with_annots);
// 1.0 when the page uses transparency (flag 1: its annotations included), else 0.0.
double get_page_transparency(zolt_context *z, int page_index, int flag);

#endif
