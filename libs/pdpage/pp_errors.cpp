/*
 * Defines the table of errors that page content can raise and hands it to the core under slot 4.
 * In the entries the leading number equals the count of $ parameters in the text, so a changed
 * text needs its number changed with it.
 */
#include "pp_errors.h"

const pdc_error_info kiv_pdp_errors[] = {
    {0, 6300, "Page contains an unsupported filter", nullptr},
    {1, 6350, "Requested resource '$1' not found", nullptr},
    {3, 6400, "Illegal token '$3' (obj $1, offset $2)", nullptr},
    {2, 6402, "Unexpected end of stream (obj $1, offset $2)", nullptr},
    {3, 6404, "Illegal character '$3' (obj $1, offset $2)", nullptr},
    {3, 6420, "Illegal character $3 in hex string (obj $1, offset $2)", nullptr},
    {3, 6500, "Illegal number of arguments for operator '$3' (obj $1, offset $2)", nullptr},
    {3, 6502, "Illegal argument type for operator '$3' (obj $1, offset $2)", nullptr},
    {1, 6504, "Illegal text rendering mode $1", nullptr},
    {0, 6508, "Unmatched restore operator", nullptr},
};
// Computed here because the header declares the array without a size, so other files cannot take
// sizeof of it.
const int kiv_pdp_errors_count = static_cast<int>(sizeof kiv_pdp_errors / sizeof kiv_pdp_errors[0]);

void kiv_pdp_register_errtab(pdc_core *core)
{
    kiv_pdc_register_errtab(core, 4, kiv_pdp_errors, kiv_pdp_errors_count);
}
