// The page-content error table (numbers 6300 to 6508), kept in error slot 4.
#ifndef KIV_PP_ERRORS_H
#define KIV_PP_ERRORS_H

#include "pc_core.h"

extern const pdc_error_info kiv_pdp_errors[];
extern const int kiv_pdp_errors_count;

// Registers the table in the core; a second registration changes nothing.
void kiv_pdp_register_errtab(pdc_core *core);

#endif
