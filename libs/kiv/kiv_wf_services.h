// What the word finder takes from the engine: filled in by the page that starts it, so that the
// word finder never reaches into the engine object or the page slot, and its stages run on a
// core alone. Nothing in the record is owned by the word finder.
#ifndef KIV_KIV_WF_SERVICES_H
#define KIV_KIV_WF_SERVICES_H

#include "pc_core.h"
#include "pc_geom.h"

struct UBiDi;
struct kiv_icu_options;
struct wf_spare_blocks;

struct wf_services {
    pdc_core *core = nullptr;
    // the reordering of right-to-left text into logical order; null: text keeps visual order
    UBiDi *bidi = nullptr;
    // the document's text rules (dehyphenation); null: a hyphen is removed
    const kiv_icu_options *icu = nullptr;
    // where snippet storage a closed page leaves for the next one is kept (the engine's slot);
    // null: each page allocates afresh
    wf_spare_blocks **spare = nullptr;
    double rotation = 0;  // the page's rotation, degrees
    pdc_rectangle area{}; // the page area analysed, in the visible page's space
};

// Frees the snippet storage kept between pages (*spare becomes null; null is ignored).
void kiv_wf_free_spare(pdc_core *core, wf_spare_blocks **spare);

#endif
