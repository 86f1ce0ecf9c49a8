// Where a stream's data ends when its /Length does not say: the first "endstream" after the
// data's start, or the "endobj" of its object where that keyword is misspelt (as other readers
// end it), found with raw reads. Searches are remembered per document, so streams whose
// searches run over the same bytes never scan them twice.
#ifndef KIV_PI_ENDSTREAM_H
#define KIV_PI_ENDSTREAM_H

#include "pi_source.h"

#include <cstdint>

// The file offset of the first "endstream" or "endobj" after white space at or after from; -1
// when none follows. Moves the
// source's raw position.
int64_t rux_src_find_endstream(rux_context *rux, int64_t from);

#endif
