// Bare CFF programs (FontFile3 Type1C / CIDFontType0C): the CFF reader, the mapping builder,
// font values and the built-in encoding.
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
    tt_file *tt = kiv_fnt_new_tt(core, &fo.font);
    if (kiv_fnt_read_CFF(tt)) {
        kiv_pdc_try(core, [&] {
            kiv_fnt_set_tt_fontvalues(tt);
            kiv_fnt_create_builtin_encoding(tt);
        });
    }
    kiv_fnt_delete_tt(tt);
    return 0;
}
