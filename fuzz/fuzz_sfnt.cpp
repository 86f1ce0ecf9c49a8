// sfnt font programs as embedded in a PDF: the directory, every table the reader takes, the
// mapping builder, font values, the built-in encoding and, for a collection, member 0 and the
// name search.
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
    fnt_font *font = &fo.font;
    if (size >= 4 && memcmp(data, "ttcf", 4) == 0 && !kiv_fnt_read_ttc_font(font, nullptr, 0))
        return 0;
    tt_file *tt = kiv_fnt_new_tt(core, font);
    if (kiv_fnt_read_tt(tt)) {
        kiv_pdc_try(core, [&] {
            kiv_fnt_set_tt_fontvalues(tt);
            kiv_fnt_create_builtin_encoding(tt);
        });
    }
    // the collection search reads the name table of a directory
    tt->searchname = {0, 'F', 0, 'i', 0, 'x'};
    tt->tabdir.clear();
    kiv_pdc_try(core, [&] {
        if (kiv_fnt_read_offset_tab(tt))
            (void)kiv_tt_get_tab_name(tt);
    });
    kiv_fnt_delete_tt(tt);
    return 0;
}
