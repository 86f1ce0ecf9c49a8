// kivprobe encoding NAME: the 256 slots of an encoding, "XX U+XXXX glyphname" per line.
#include "pc_core.h"
#include "pc_encoding.h"
#include "probe.h"

#include <cstdio>

namespace
{

int body(pdc_core *core, void *ctx)
{
    const char *name = static_cast<const char *>(ctx);
    int enc = kiv_pdc_get_encoding(core, name, nullptr, 1);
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
