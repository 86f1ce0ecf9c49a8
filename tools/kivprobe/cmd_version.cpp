// kivprobe version: the engine's product name and version.
#include "pc_core.h"
#include "probe.h"

#include <cstdio>

namespace
{

int run(const std::vector<std::string> &args)
{
    if (!args.empty())
        return probe::usage_error("version", "");
    pdc_core *core = probe::new_core();
    if (core == nullptr) {
        // With no core there is no error state to query, so number and text are fixed here;
        // flushing first keeps earlier standard output ahead of the message.
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function pdc_new_core\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    printf("%s %s\n", core->product_name, core->full_version);
    // Must follow the printf, which reads both strings through core.
    kiv_pdc_delete_core(core);
    return probe::EXIT_OK;
}

probe::registrar reg({"version", "", run});

} // namespace
