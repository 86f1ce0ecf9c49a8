// Shared setup of the font-program fuzz targets: a font record whose image is a copy of the
// input, owned by the record.
#ifndef KIV_FUZZ_FONTPROG_H
#define KIV_FUZZ_FONTPROG_H

#include "ft_font.h"
#include "fuzz_common.h"

#include <cstring>

namespace fuzz
{

struct font_owner {
    fnt_font font;
    explicit font_owner(pdc_core *core) { kiv_fnt_init_font(core, &font); }
    ~font_owner() { kiv_fnt_cleanup_font(&font); }
    // false when the copy could not be made
    bool set_image(const uint8_t *data, size_t size)
    {
        bool ok = false;
        kiv_pdc_try(font.core, [&] {
            font.image = static_cast<uint8_t *>(
                kiv_pdc_malloc(font.core, static_cast<long>(size > 0 ? size : 1), "fuzz"));
            if (size > 0)
                memcpy(font.image, data, size);
            font.imagelen = static_cast<int>(size);
            font.allocmask |= FNT_OWN_IMAGE;
            ok = true;
        });
        return ok;
    }
};

} // namespace fuzz

#endif
