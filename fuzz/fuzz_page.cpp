// The page tree and page content on arbitrary bytes: open the document, visit every page record
// and parse every page's content. Every outcome is a page or an error.
#include "fuzz_pdf_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdp_register_errtab(core);
    fuzz::mem_file mem{data, size};
    kiv_pdc_try(core, [&] {
        fuzz::rux_owner rux{fuzz::open_pdf(core, mem, nullptr)};
        fuzz::walk_budget budget;
        fuzz::walk_pages(core, rux.rux, budget);
    });
    return 0;
}
