// WOFF files: inflating into an sfnt image, then reading that image.
#include "ft_fontfile.h"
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
    // Stays 0 when inflating raises, so an error and a refused file take the same early return.
    int ok = 0;
    kiv_pdc_try(core, [&] { ok = kiv_fnt_uncompress_woff(core, nullptr, &fo.font); });
    if (!ok)
        return 0;
    // The inflater was given fo.font, so the reader now works on the font it filled in.
    tt_file *tt = kiv_fnt_new_tt(core, &fo.font);
    kiv_fnt_read_tt(tt);
    kiv_fnt_delete_tt(tt);
    return 0;
}
