// The open sequence of a source (rux_init_source, kiv_rux_src_make, kiv_rux_src_make_callback;
// declared in pi_source.h).
#ifndef KIV_PI_OPEN_H
#define KIV_PI_OPEN_H

#include "pi_source.h"

// The page count a document's page tree claims when the file cannot hold that many pages (the
// page count is then the pages the tree reaches), else 0.
int kiv_rux_src_claimed_pages(rux_context *rux);
// The objects the file was found to hold when its page tree claimed more pages (else 0).
int64_t kiv_rux_src_objects_held(rux_context *rux);

#endif
