// Type 1 programs (PFA or PFB): the clear-text scan for the built-in encoding, and the widths of
// the charstrings of the eexec part.
#include "ft_type1.h"
#include "fuzz_fontprog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    fuzz::core_owner own;
    if (own.core == nullptr)
        return 0;
    pdc_core *core = own.core;
    kiv_fnt_register_errtab(core);
    fuzz::font_owner fo(core);
    if (!fo.set_image(data, size))
        return 0;
    kiv_pdc_try(core, [&] { (void)kiv_fnt_get_type1_encoding(&fo.font, 0x107); });
    double sum = 0;
    kiv_pdc_try(core, [&] {
        (void)kiv_fnt_each_type1_width(&fo.font, [&](std::string_view, double w) { sum += w; });
    });
    return 0;
}
