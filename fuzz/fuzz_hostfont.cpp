// Host-font names as they come from font dictionaries, and host font files of any content:
// the name rules, the lookup (a host that answers every family with the input's file, or
// fontconfig) and the reading and checking of the file. Every outcome is 1, 0 or -1.
#include "ft_hostfont.h"
#include "fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// The input's file, kept in one temporary file per process.
const std::string &font_file()
{
    static std::string path = [] {
        char tmpl[] = "/tmp/kivfuzz-hostfont-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            abort();
        close(fd);
        static std::string keep = tmpl;
        atexit([] { unlink(keep.c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

class any_family : public fnt_hostfont_service
{
  public:
    int find(pdc_core *, const std::string &family, int style,
             fnt_hostfont_face *face) const override
    {
        // families with an "x" stand for fonts the host lacks, so both lookups are reached
        if (family.find('x') != std::string::npos || style > 3)
            return FNT_HOST_NOFAMILY;
        face->file = font_file();
        face->id = style;
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t *nl = static_cast<const uint8_t *>(memchr(data + 1, '\n', size - 1));
    size_t namelen = nl != nullptr ? static_cast<size_t>(nl - data - 1) : size - 1;
    std::string name(reinterpret_cast<const char *>(data + 1), namelen);
    name = name.substr(0, name.find('\0'));
    const uint8_t *file = nl != nullptr ? nl + 1 : data + size;
    FILE *fp = fopen(font_file().c_str(), "wb");
    if (fp == nullptr)
        abort();
    fwrite(file, 1, static_cast<size_t>(data + size - file), fp);
    fclose(fp);

    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdc_try(core, [&] {
        kiv_fnt_register_errtab(core);
        fnt_font font;
        kiv_fnt_init_font(core, &font);
        struct font_owner {
            fnt_font *f;
            ~font_owner() { kiv_fnt_cleanup_font(f); }
        } fo{&font};
        int required = data[0] & 2;
        int r = (data[0] & 1)
                    ? kiv_fnt_get_hostfont(&font, name.c_str(), required)
                    : kiv_fnt_get_hostfont_ext(&font, name.c_str(), required, any_family());
        if (r < -1 || r > 1 || (r == 1 && font.ishostfont != 1))
            abort();
        if (font.imagelen < 0 || (font.imagelen > 0) != (font.image != nullptr))
            abort();
    });
    return 0;
}
