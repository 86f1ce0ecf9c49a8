// Strings. The pools and the ring of returned strings are not built yet; the core runs without.
#include "pc_string.h"

bool kiv_pdc_init_strings(pdc_core *core)
{
    (void)core;
    return true;
}

void kiv_pdc_cleanup_strings(pdc_core *core) { (void)core; }
