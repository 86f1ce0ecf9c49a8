// kivprobe stdfont NAME: the glyphs of a standard font in table order, "U+XXXX width glyphname".
#include "ft_corefont.h"
#include "pc_core.h"
#include "probe.h"

#include <cstdio>

namespace
{

int body(pdc_core *core, void *ctx)
{
    const char *name = static_cast<const char *>(ctx);
    // Two lookups: the name gives a font code, the code gives the glyph table. The code is not
    // checked in between; a null table is what leads to error 1202 with the name given.
    const fnt_coreglyphs *t = kiv_fnt_get_coreglyphs(kiv_fnt_get_base14_code(name));
    if (t == nullptr) {
        kiv_pdc_error(core, 1202, name, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    // Unicode values, widths and names share the index i. Values are padded to four hex digits, so
    // 0x41 prints as U+0041.
    for (int i = 0; i < t->count; ++i)
        printf("U+%04X %d %s\n", t->unicodes[i], t->widths[i], kiv_fnt_coreglyph_name(t, i));
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("stdfont", "NAME");
    return probe::run_with_core(body, const_cast<char *>(args[0].c_str()));
}

probe::registrar reg({"stdfont", "NAME", run});

} // namespace
