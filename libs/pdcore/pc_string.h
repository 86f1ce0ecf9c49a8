// Byte and UTF-16 strings of the core, their pools and the ring of returned strings.
#ifndef KIV_PC_STRING_H
#define KIV_PC_STRING_H

#include "pc_core.h"

// Create the string pools and the ring of returned strings; false when something is missing.
bool kiv_pdc_init_strings(pdc_core *core);
void kiv_pdc_cleanup_strings(pdc_core *core);

#endif
