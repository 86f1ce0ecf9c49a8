// The engine's formatter on arbitrary format strings: every outcome is text or error 1908.
#include "kiv_version.h"
#include "pc_core.h"
#include "pc_format.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string format(reinterpret_cast<const char *>(data), size);
    // only conversions that take no argument are safe to feed from arbitrary text
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] != '%')
            format[i] = '_';
        else if (format[i] == '%')
            ++i;
    }
    pdc_core *core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                                      KIV_MAJOR_VERSION, KIV_FULL_VERSION);
    if (core == nullptr)
        return 0;
    char buf[64];
    kiv_pdc_try(core, [&] { kiv_pdc_snprintf(core, buf, sizeof buf, format.c_str()); });
    kiv_pdc_delete_core(core);
    return 0;
}
