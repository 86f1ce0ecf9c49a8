// kivprobe hostfont NAME: looks NAME up among the host's fonts as a font dictionary without an
// embedded program would, "result=1 type=T filetype=F style=S bytes=N family=FAMILY" (type 1
// Type 1, 3 TrueType and OpenType; bytes of the program or, for Type 1, of the host data).
// A font not found, or not usable, prints its result, and the message set on standard error.
#include "ft_hostfont.h"
#include "pc_core.h"
#include "probe.h"

#include <cstdio>

namespace
{

int body(pdc_core *core, void *ctx)
{
    const char *name = static_cast<const char *>(ctx);
    kiv_fnt_register_errtab(core);
    fnt_font font;
    kiv_fnt_init_font(core, &font);
    struct owner {
        fnt_font *f;
        ~owner() { kiv_fnt_cleanup_font(f); }
    } own{&font};
    int result = kiv_fnt_get_hostfont(&font, name, 0);
    if (result != 1) {
        int err = kiv_pdc_get_errnum(core);
        printf("result=%d\n", result);
        fflush(stdout);
        fprintf(stderr, "error %d: %s\n", err, err != 0 ? kiv_pdc_get_errmsg(core) : "");
        return probe::EXIT_ENGINE_ERROR;
    }
    printf("result=1 type=%d filetype=%s style=%d bytes=%d family=%s\n",
           static_cast<int>(font.metrics.type), *font.filetype ? font.filetype : "-",
           font.hoststyle, font.image != nullptr ? font.imagelen : font.hostdatalen,
           font.hostfamily);
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("hostfont", "NAME");
    return probe::run_with_core(body, const_cast<char *>(args[0].c_str()));
}

probe::registrar reg({"hostfont", "NAME", run});

} // namespace
