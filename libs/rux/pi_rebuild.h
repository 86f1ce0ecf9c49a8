// The rebuild: the table made by a scan of the whole file, when the one written in the file
// cannot be read (repair modes), and the same scan beside a table that was read, for a table
// that points beside the file's objects (repair mode auto, on the first lookup that needs it).
#ifndef KIV_PI_REBUILD_H
#define KIV_PI_REBUILD_H

#include "pi_source.h"

#include <cstdint>

// Rebuilds the table from a scan of the file (at most once per document); the header offset is
// the position of "%PDF-".
void rebuild_xref(rux_context *rux, int64_t header_offset);

// Enters the objects of the object streams a rebuild of an encrypted file left until its
// security was set up (nothing when it left none).
void rux_rebuild_take_deferred(rux_context *rux);

// ---- the scan beside a table that was read --------------------------------------------------
// Whether the file may be scanned for the table that was read, scanning it the first time.
bool rux_scan_ready(rux_context *rux);
// The offset at which the scan found object num, -1 when it found none or made none.
int64_t rux_scanned_offset(rux_context *rux, int num);
// Where the scan found object num that the table does not list, -1 when it found none or the
// table matches the file.
int64_t rux_unlisted_offset(rux_context *rux, int num);
// The table put the header of object num at pos, where something else stands: marks the table
// as not matching the file and mends the entry to where the scan found the object; raises when
// the scan found it nowhere else.
void rux_scan_mend_entry(rux_context *rux, int num, int64_t pos);

#endif
