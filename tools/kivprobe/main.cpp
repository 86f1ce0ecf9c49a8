// kivprobe entry: dispatches to the registered subcommands.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "kiv_version.h"
#include "pc_core.h"
#include "pc_logging.h"
#include "probe.h"

namespace probe
{

static const char *current_command = "";
static bool output_reported = false;

static std::map<std::string, command> &commands()
{
    static std::map<std::string, command> table;
    return table;
}

registrar::registrar(const command &cmd) { commands()[cmd.name] = cmd; }

pdc_core *new_core()
{
    return kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                            KIV_MAJOR_VERSION, KIV_FULL_VERSION);
}

int run_engine(pdc_core *core, int (*body)(pdc_core *core, void *ctx), void *ctx)
{
    int rc = EXIT_OK;
    if (kiv_pdc_try(core, [&] {
            // the engine's logging options from the environment (KIVLOGGING), as the engine
            // object applies them
            const char *opts = kiv_pdc_get_logg_options(core);
            if (opts != nullptr && *opts != 0)
                kiv_pdc_set_logg_options(core, opts);
            rc = body(core, ctx);
        })) {
        fflush(stdout);
        fprintf(stderr, "error %d: %s\n", kiv_pdc_get_errnum(core), kiv_pdc_get_errmsg(core));
        return EXIT_ENGINE_ERROR;
    }
    return rc;
}

int run_with_core(int (*body)(pdc_core *core, void *ctx), void *ctx)
{
    pdc_core *core = new_core();
    if (core == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function pdc_new_core\n");
        return EXIT_ENGINE_ERROR;
    }
    int rc = run_engine(core, body, ctx);
    kiv_pdc_delete_core(core);
    return rc;
}

int usage_error(const char *cmd, const char *usage)
{
    fprintf(stderr, "usage: kivprobe %s %s\n", cmd, usage);
    return EXIT_USAGE;
}

void output_failed(int err)
{
    if (output_reported)
        return;
    output_reported = true;
    if (err != 0)
        fprintf(stderr, "kivprobe %s: writing standard output failed: %s\n", current_command,
                strerror(err));
    else
        fprintf(stderr, "kivprobe %s: writing standard output failed\n", current_command);
}

std::string braced(const std::string &v)
{
    std::string out = "{";
    for (char c : v) {
        if (c == '{' || c == '}' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "}";
}

bool parse_range(const std::string &s, int *a, int *b)
{
    char *end = nullptr;
    long x = strtol(s.c_str(), &end, 10);
    long y = x;
    if (*end == '-')
        y = strtol(end + 1, &end, 10);
    if (*end != 0 || x < 1 || y < x || y > 0x7FFFFFFF)
        return false;
    *a = static_cast<int>(x);
    *b = static_cast<int>(y);
    return true;
}

} // namespace probe

static void print_usage(FILE *to)
{
    fprintf(to, "usage: kivprobe COMMAND [ARGS]\n"
                "The text of a PDF: kivprobe text FILE.pdf (a form feed after each page).\n"
                "commands:\n");
    for (const auto &[name, cmd] : probe::commands())
        fprintf(to, "  %s %s\n", name.c_str(), cmd.usage);
}

int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // Each page's memory is freed when the page closes; trimmed at once from the heap top, it
    // goes back to the system and the next page faults it in again. Half a megabyte of slack
    // (and blocks up to a quarter from the heap) keeps most of it without more resident memory.
    mallopt(M_TRIM_THRESHOLD, 512 << 10);
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
    if (argc < 2) {
        print_usage(stderr);
        return probe::EXIT_USAGE;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0) {
        print_usage(stdout);
        return probe::EXIT_OK;
    }
    auto it = probe::commands().find(argv[1]);
    if (it == probe::commands().end()) {
        fprintf(stderr, "kivprobe: unknown command '%s'\n", argv[1]);
        print_usage(stderr);
        return probe::EXIT_USAGE;
    }
    probe::current_command = it->second.name;
    std::vector<std::string> args(argv + 2, argv + argc);
    int rc = it->second.run(args);
    // Output that did not arrive is a failure even when the engine succeeded; the messages on
    // standard output may be lost with it, so say so on standard error.
    errno = 0;
    bool flushed = fflush(stdout) == 0;
    int err = errno;
    if (!flushed || ferror(stdout) || probe::output_reported) {
        probe::output_failed(flushed ? 0 : err);
        return probe::EXIT_ENGINE_ERROR;
    }
    return rc;
}
