// Inflate contexts of the reader (kiv_rux_src_get_zs and kiv_rux_src_end_zs, pi_source.h).
#ifndef KIV_PI_ZPOOL_H
#define KIV_PI_ZPOOL_H

#include "pi_source.h"

#include <zlib.h>

// Initialises z with the core's allocator; raises 1000 or 4204 when zlib refuses.
void rux_zpool_init(rux_context *rux, z_stream *z);

#endif
