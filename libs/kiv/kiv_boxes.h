// Lists of rectangles: the include, exclude and split boxes of a page.
#ifndef KIV_KIV_BOXES_H
#define KIV_KIV_BOXES_H

#include "pc_geom.h"

#include <vector>

using kiv_box_list = std::vector<pdc_rectangle>;
void kiv_bl_setup(kiv_box_list *list); // empties it
void kiv_bl_add(kiv_box_list *list, double llx, double lly, double urx, double ury);
void kiv_bl_copy(kiv_box_list *to, const kiv_box_list *from);
void kiv_bl_clear(kiv_box_list *list); // empties it and releases its storage
// The index of the first rectangle holding (x, y), borders included, or -1.
int kiv_bl_contains(const kiv_box_list *list, double x, double y);

#endif
