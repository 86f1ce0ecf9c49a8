// A resource file read from a virtual file, then the lookups a caller makes: every outcome is a
// resource list or an error.
#include "fuzz_common.h"
#include "pc_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    static const char *const categories[] = {
        "FontOutline", "FontAFM",    "FontPFM", "FontnameAlias", "HostFont", "Encoding",
        "ICCProfile",  "SearchPath", "CMap",    "GlyphList",     "CodeList", "GlyphMapping"};
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdc_try(core, [&] {
        kiv_pdc__create_pvf(core, "fuzz.upr", data, size, "copy");
        kiv_pdc_set_resourcefile(core, "fuzz.upr");
        kiv_pdc_read_resourcefile(core, nullptr);
        for (const char *cat : categories) {
            for (int nr = 1; nr <= 4; ++nr)
                if (*kiv_pdc_find_resource_nr(core, cat, nr) == 0)
                    break;
            (void)kiv_pdc_find_resource(core, cat, "a");
        }
        char fullname[PDC_FILENAMELEN];
        if (pdc_file *f = kiv_pdc_fsearch_fopen(core, "fuzz.upr", fullname, "UPR ", PDC_FILE_READ))
            kiv_pdc_fclose(f);
    });
    return 0;
}
