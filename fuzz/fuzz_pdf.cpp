// The file layer on arbitrary bytes: open the document without and with a password, walk every
// object and decode every stream. Every outcome is an open document or an error.
#include "fuzz_pdf_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    fuzz::mem_file mem{data, size};
    for (const char *password : {static_cast<const char *>(nullptr), "user"}) {
        bool encrypted = false;
        kiv_pdc_init_errnum(core);
        kiv_pdc_try(core, [&] {
            fuzz::rux_owner rux{fuzz::open_pdf(core, mem, password)};
            encrypted = kiv_rux_src_get_props(rux.rux)->access != 4;
            fuzz::walk_budget budget;
            fuzz::walk_objects(core, rux.rux, budget);
        });
        // a second pass only where a password can matter
        if (!encrypted && kiv_pdc_get_errnum(core) == 0)
            break;
    }
    return 0;
}
