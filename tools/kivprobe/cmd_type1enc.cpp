// kivprobe type1enc FILE: the built-in encoding of a Type 1 program (PFA or PFB): 256 lines
// "XX glyphname" (hexadecimal code, ".notdef" for none), or the encoding's name alone when the
// program names a standard one.
#include "ft_type1.h"
#include "pc_core.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "probe.h"

#include <cstdio>
#include <string>

namespace
{

int body(pdc_core *core, void *ctx)
{
    const std::string *file = static_cast<const std::string *>(ctx);
    kiv_fnt_register_errtab(core);
    fnt_font font;
    kiv_fnt_init_font(core, &font);
    struct owner {
        fnt_font *f;
        ~owner() { kiv_fnt_cleanup_font(f); }
    } own{&font};
    pdc_file *fp = kiv_pdc_fopen(core, file->c_str(), "font ", nullptr, 0, PDC_FILE_BINARY);
    if (fp == nullptr) {
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    size_t len = 0;
    const unsigned char *data = kiv_pdc_freadall(fp, &len);
    font.image = const_cast<uint8_t *>(data);
    font.imagelen = int(len);
    font.fontfile = fp;
    font.allocmask |= FNT_OWN_IMAGE;
    if (!kiv_fnt_get_type1_encoding(&font, 0x107)) {
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    if (font.encoding != pdc_builtin) {
        const char *name = kiv_pdc_get_pdf_encoding_name(font.encoding);
        printf("%s\n", name != nullptr ? name : "");
        return probe::EXIT_OK;
    }
    for (int c = 0; c < 256; ++c) {
        const char *n = font.code2name != nullptr ? font.code2name[c] : nullptr;
        printf("%02X %s\n", c, n != nullptr ? n : ".notdef");
    }
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("type1enc", "FILE");
    std::string file = args[0];
    return probe::run_with_core(body, &file);
}

probe::registrar reg({"type1enc", "FILE", run});

} // namespace
