// The token scanner on arbitrary text: every input ends in the end-of-data or error token.
#include "kiv_version.h"
#include "pc_core.h"
#include "pc_scan.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    static const pdc_keylist keywords[] = {{"begincmap", 14}, {"def", 15}};
    pdc_core *core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                                      KIV_MAJOR_VERSION, KIV_FULL_VERSION);
    if (core == nullptr)
        return 0;
    kiv_pdc_try(core, [&] {
        pdc_scn *s = kiv_pdc_scn_new(core, reinterpret_cast<const char *>(data),
                                     static_cast<long>(size), keywords, 2);
        size_t tokens = 0;
        for (int kind = 0; kind != PDC_SCN_END && kind != PDC_SCN_ERROR; ++tokens) {
            if (tokens > size + 1)
                abort(); // every token consumes at least one byte
            kind = kiv_pdc_scn_ntok(s);
            (void)kiv_pdc_scn_sval(s);
        }
        kiv_pdc_scn_delete(s);
    });
    kiv_pdc_delete_core(core);
    return 0;
}
