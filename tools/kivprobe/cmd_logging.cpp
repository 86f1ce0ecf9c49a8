// kivprobe logging OPTIONLIST: applies a logging option list to a fresh core and prints the
// classes it enables with their levels, in the order of the class table.
#include "pc_core.h"
#include "pc_logging.h"
#include "probe.h"

#include <cstdio>

namespace
{

int apply(pdc_core *core, void *ctx)
{
    kiv_pdc_set_logg_options(core, static_cast<const char *>(ctx));
    printf("ok\n");
    for (const pdc_keylist *k = pdf_protoclass_keylist; k->word != nullptr; ++k) {
        int level = 0;
        while (level < 127 && kiv_pdc_logg_is_enabled(core, level + 1, k->code))
            ++level;
        if (level > 0)
            printf("%s=%d\n", k->word, level);
    }
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return probe::usage_error("logging", "OPTIONLIST");
    pdc_core *core = probe::new_core();
    if (core == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function pdc_new_core\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    int rc = probe::run_engine(core, apply, const_cast<char *>(args[0].c_str()));
    fflush(stdout);
    kiv_pdc_delete_core(core);
    return rc;
}

probe::registrar reg({"logging", "OPTIONLIST", run});

} // namespace
