// The open sequence of a source (rux_init_source, kiv_rux_src_make, kiv_rux_src_make_callback;
// declared in pi_source.h).
#ifndef KIV_PI_OPEN_H
#define KIV_PI_OPEN_H

#include "pi_source.h"

// The page count a document's page tree claims when the file cannot hold that many pages (the
// page count is then the pages the tree reaches), else 0.
int kiv_rux_src_claimed_pages(rux_context *rux);

#endif
