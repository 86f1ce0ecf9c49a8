// The open sequence of a source (rux_init_source, kiv_rux_src_make, kiv_rux_src_make_callback;
// declared in pi_source.h).
#ifndef KIV_PI_OPEN_H
#define KIV_PI_OPEN_H

#include "pi_source.h"

#endif
