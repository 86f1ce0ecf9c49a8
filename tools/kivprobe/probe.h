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

// Registers the text that "kivprobe NAME --help" prints after the usage line (what the command
// does, its options); a command without one prints its usage line only.
struct help_registrar {
    help_registrar(const char *name, const char *text);
};

// Facts of the run that the engine's message leaves out, for a person reading it.
struct error_context {
    int page_count = -1;         // the open document's pages; -1 while none is open
    bool password_given = false; // a password was handed to the engine
};

// A core as the engine object creates it: default procedures, product name and versions.
// The error handler is the default one; run engine code through run_engine().
pdc_core *new_core();

// Run body inside a try level of core. On an engine error prints "error NNNN: message" on
// standard error (with what the context adds, error_text) and returns EXIT_ENGINE_ERROR;
// otherwise returns body's result.
int run_engine(pdc_core *core, int (*body)(pdc_core *core, void *ctx), void *ctx,
               const error_context *context = nullptr);

// run_engine() on a fresh core, deleted afterwards; a core that cannot be created is reported as
// error 1000.
int run_with_core(int (*body)(pdc_core *core, void *ctx), void *ctx,
                  const error_context *context = nullptr);

int usage_error(const char *cmd, const char *usage);
// "kivprobe CMD: PROBLEM" (what is wrong with the arguments), then the usage line; EXIT_USAGE.
int usage_error(const char *cmd, const char *usage, const std::string &problem);

// Says on standard error that writing standard output failed (err: the errno of the failure, 0
// when unknown), once per run; the run then exits with EXIT_ENGINE_ERROR.
void output_failed(int err);

// Braces around a value of an option list, so that blanks and braces inside survive.
std::string braced(const std::string &v);

// A page range "A" or "A-B" (1 <= A <= B); false when it is not one.
bool parse_range(const std::string &s, int *a, int *b);
// What is wrong with a page range given as the value of FLAG, for usage_error; empty when it is
// one (then parse_range takes it).
std::string range_problem(const char *flag, const std::string &s);
// Likewise for a page number N (1 to 2147483647) given as the argument NAME.
std::string page_problem(const char *name, const std::string &s);

// "error NNNN: MESSAGE" as the engine says it, followed by what the context adds: the page count
// after an invalid page number (8206) and whether a password was given after a wrong or missing
// one (8104, 4536). No line feed.
std::string error_text(int errnum, const std::string &message, const error_context &c);

// "no page N (the document has C pages)", the page commands' own message for a page the
// document lacks, with a line feed.
std::string no_page_text(int page, int page_count);

} // namespace probe

#endif
