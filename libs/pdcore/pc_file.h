// Files: disk streams, memory-mapped files and in-memory files.
#ifndef KIV_PC_FILE_H
#define KIV_PC_FILE_H

#include <cstddef>

#include "pc_core.h"

struct pdc_file;

// Write len bytes; returns the number written.
size_t kiv_pdc_fwrite(const void *data, size_t size, size_t nmemb, pdc_file *fp);

#endif
