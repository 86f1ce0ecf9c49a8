// kivprobe type1enc [--widths] FILE: the built-in encoding of a Type 1 program (PFA or PFB, or
// the clear text and eexec part as a PDF embeds it): 256 lines "XX glyphname" (hexadecimal code,
// ".notdef" for none), or the encoding's name alone when the program names a standard one. With
// --widths, the widths of its charstrings instead: "glyphname width" (1000 units per em, four
// decimals) for each glyph, in the program's order.
#include "ft_type1.h"
#include "pc_core.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "probe.h"

#include <cstdio>
#include <string>

namespace
{

struct job {
    std::string file;
    bool widths = false;
};

int body(pdc_core *core, void *ctx)
{
    const job *j = static_cast<const job *>(ctx);
    const std::string *file = &j->file;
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
    if (j->widths) {
        const int n = kiv_fnt_each_type1_width(&font, [](std::string_view name, double w) {
            printf("%.*s %.4f\n", static_cast<int>(name.size()), name.data(), w);
        });
        if (n == 0) {
            fprintf(stderr, "no charstring widths found\n");
            return probe::EXIT_ENGINE_ERROR;
        }
        return probe::EXIT_OK;
    }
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
    job j;
    for (const std::string &a : args) {
        if (a == "--widths" && !j.widths)
            j.widths = true;
        else if (j.file.empty() && !a.empty() && a[0] != '-')
            j.file = a;
        else
            return probe::usage_error("type1enc", "[--widths] FILE");
    }
    if (j.file.empty())
        return probe::usage_error("type1enc", "[--widths] FILE");
    return probe::run_with_core(body, &j);
}

probe::registrar reg({"type1enc", "[--widths] FILE", run});

} // namespace
