// The kinds of zone the reading rules speak of (kiv_wf_zone_kinds.h).
#include "kiv_wf_zone_kinds.h"

bool wf_rows_on_three_lines(const wf_zone *z)
{
    double lines[2][2]; // the first two lines found: bottom, top
    int found = 0;
    for (int i = 0; i < z->rows.count; ++i) {
        const wf_row *row = z->rows.rows[i];
        if (row == nullptr || row->ncells < 1 || row->cells[0] == nullptr)
            continue;
        pdc_rectangle r;
        wf_get_box_bounds(&row->cells[0]->box, &r);
        bool level = false;
        for (int k = 0; k < found && !level; ++k) {
            const double o = std::min(r.ury, lines[k][1]) - std::max(r.lly, lines[k][0]);
            level = o > 0.5 * std::min(r.ury - r.lly, lines[k][1] - lines[k][0]);
        }
        if (level)
            continue;
        if (found == 2)
            return true;
        lines[found][0] = r.lly;
        lines[found][1] = r.ury;
        ++found;
    }
    return false;
}
