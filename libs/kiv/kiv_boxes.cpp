// Lists of rectangles: the include, exclude and split boxes of a page.
#include "kiv_boxes.h"

void kiv_bl_setup(kiv_box_list *list) { list->clear(); }

void kiv_bl_add(kiv_box_list *list, double llx, double lly, double urx, double ury)
{
    list->push_back({llx, lly, urx, ury});
}

void kiv_bl_copy(kiv_box_list *to, const kiv_box_list *from)
{
    if (to != from)
        *to = *from;
}

// Swapping with an empty temporary hands it the old storage, freed when the statement ends;
// clear() alone would keep the capacity.
void kiv_bl_clear(kiv_box_list *list) { kiv_box_list().swap(*list); }

int kiv_bl_contains(const kiv_box_list *list, double x, double y)
{
    for (size_t k = 0; k < list->size(); ++k) {
        const pdc_rectangle &b = (*list)[k];
        // Corners must be in order: a box with llx 10 and urx 5 holds no point.
        if (b.llx <= x && x <= b.urx && b.lly <= y && y <= b.ury)
            return static_cast<int>(k);
    }
    return -1;
}
