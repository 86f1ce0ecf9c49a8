// The open sequence of a source (rux_init_source, kiv_rux_src_make, kiv_rux_src_make_callback;
// declared in pi_source.h).
#ifndef KIV_PI_OPEN_H
#define KIV_PI_OPEN_H

#include "pi_source.h"

#include <string>
#include <vector>

// The page count a document's page tree claims when the file cannot hold that many pages (the
// page count is then the pages the tree reaches), else 0.
int kiv_rux_src_claimed_pages(rux_context *rux);
// The objects the file was found to hold when its page tree claimed more pages (else 0).
int64_t kiv_rux_src_objects_held(rux_context *rux);
// What the open repaired, or read in place of what the file says, one sentence each: the table
// rebuilt (and why), a trailer taken from elsewhere, a section read as numbered from 0, a page
// tree that claims more pages than the file holds. Empty for a file read as it is written.
std::vector<pdc_damage> kiv_rux_src_repairs(rux_context *rux);

#endif
