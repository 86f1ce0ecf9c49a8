// kivprobe: the diagnostic command line. Each subcommand lives in its own file and registers
// itself. Exit codes: 0 success, 1 the engine reported an error ("error NNNN: message" on standard
// error, after whatever the command wrote to standard output before it), 2 bad usage.
#ifndef KIV_PROBE_H
#define KIV_PROBE_H

#include <string>
#include <vector>

struct pdc_core;

namespace probe
{

constexpr int EXIT_OK = 0;
constexpr int EXIT_ENGINE_ERROR = 1;
constexpr int EXIT_USAGE = 2;

using command_fn = int (*)(const std::vector<std::string> &args);

struct command {
    const char *name;
    const char *usage; // argument synopsis
    command_fn run;
};

// Registers a subcommand at static-initialisation time.
struct registrar {
    explicit registrar(const command &cmd);
};

// A core as the engine object creates it: default procedures, product name and versions.
// The error handler is the default one; run engine code through run_engine().
pdc_core *new_core();

// Run body inside a try level of core. On an engine error prints "error NNNN: message" on
// standard error and returns EXIT_ENGINE_ERROR; otherwise returns body's result.
int run_engine(pdc_core *core, int (*body)(pdc_core *core, void *ctx), void *ctx);

// run_engine() on a fresh core, deleted afterwards; a core that cannot be created is reported as
// error 1000.
int run_with_core(int (*body)(pdc_core *core, void *ctx), void *ctx);

int usage_error(const char *cmd, const char *usage);

// Says on standard error that writing standard output failed (err: the errno of the failure, 0
// when unknown), once per run; the run then exits with EXIT_ENGINE_ERROR.
void output_failed(int err);

// Braces around a value of an option list, so that blanks and braces inside survive.
std::string braced(const std::string &v);

// A page range "A" or "A-B" (1 <= A <= B); false when it is not one.
bool parse_range(const std::string &s, int *a, int *b);

} // namespace probe

#endif
