// kivprobe encoding NAME: the 256 slots of an encoding, "XX U+XXXX glyphname" per line; for a
// double-byte code page, "XX U+XXXX" per single byte that has a value and "XXXX U+XXXX" per
// lead and trail byte pair that has one.
#include "pc_core.h"
#include "pc_encoding.h"
#include "probe.h"

#include <cstdio>

namespace
{

int body(pdc_core *core, void *ctx)
{
    const char *name = static_cast<const char *>(ctx);
    int codepage = 0;
    int enc = kiv_pdc_get_encoding(core, name, &codepage, 1);
    if (codepage > 0) {
        const pdc_mbencoding *mb = kiv_pdc_get_mb_encoding(core, codepage);
        if (mb == nullptr) {
            kiv_pdc_error(core, 1552, name, nullptr, nullptr, nullptr);
            return probe::EXIT_ENGINE_ERROR;
        }
        for (int c = 0; c < 256; ++c)
            if (mb->single[c] != 0 && mb->single[c] != PDC_MB_LEADBYTE)
                printf("%02X U+%04X\n", c, mb->single[c]);
        for (int lead = 0; lead < 256; ++lead) {
            const pdc_follpage &page = mb->pages[lead];
            if (page.values == nullptr)
                continue;
            for (int trail = page.first; trail < 256; ++trail)
                if (page.values[trail - page.first] != 0)
                    printf("%02X%02X U+%04X\n", lead, trail, page.values[trail - page.first]);
        }
        return probe::EXIT_OK;
    }
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
    if (ev == nullptr) {
        kiv_pdc_error(core, 1552, name, nullptr, nullptr, nullptr);
        return probe::EXIT_ENGINE_ERROR;
    }
    for (int c = 0; c < 256; ++c)
        printf("%02X U+%04X %s\n", c, ev->codes[c], ev->chars[c] ? ev->chars[c] : "-");
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("encoding", "NAME");
    return probe::run_with_core(body, const_cast<char *>(args[0].c_str()));
}

probe::registrar reg({"encoding", "NAME", run});

} // namespace
