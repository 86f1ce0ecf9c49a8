// kivprobe entry: dispatches to the registered subcommands.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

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
static const char *const batch_usage =
    "< COMMANDS  (test tooling: one command a line, its ARGs separated by tabs, all run in this "
    "process; per line \"part STATUS OUTBYTES ERRBYTES\", then its output and error bytes)";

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

// Output that did not arrive is a failure even when the engine succeeded; the messages on
// standard output may be lost with it, so say so on standard error.
static int finish_output(int rc)
{
    errno = 0;
    bool flushed = fflush(stdout) == 0;
    int err = errno;
    if (!flushed || ferror(stdout) || output_reported) {
        output_failed(flushed ? 0 : err);
        return EXIT_ENGINE_ERROR;
    }
    return rc;
}

static void print_usage(FILE *to)
{
    fprintf(to, "usage: kivprobe COMMAND [ARGS]\n"
                "The text of a PDF: kivprobe text FILE.pdf (a form feed after each page).\n"
                "commands:\n");
    for (const auto &[name, cmd] : commands())
        fprintf(to, "  %s %s\n", name.c_str(), cmd.usage);
}

// The whole of what a descriptor's temporary file holds.
static std::string read_back(FILE *f)
{
    std::string s;
    if (fflush(f) != 0 || fseek(f, 0, SEEK_SET) != 0)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// One command of a batch with its standard output and error caught in temporary files: what a
// run of its own would print and return. False when the descriptors cannot be redirected.
static bool run_part(const std::vector<std::string> &line, int *rc, std::string *out,
                     std::string *err)
{
    FILE *fo = tmpfile(), *fe = tmpfile();
    int keep1 = dup(1), keep2 = dup(2);
    bool ok = fo != nullptr && fe != nullptr && keep1 >= 0 && keep2 >= 0 && fflush(stdout) == 0 &&
              fflush(stderr) == 0 && dup2(fileno(fo), 1) >= 0 && dup2(fileno(fe), 2) >= 0;
    if (ok) {
        clearerr(stdout);
        output_reported = false;
        auto it = commands().find(line[0]);
        if (it == commands().end()) {
            fprintf(stderr, "kivprobe: unknown command '%s'\n", line[0].c_str());
            print_usage(stderr);
            *rc = EXIT_USAGE;
        } else {
            current_command = it->second.name;
            *rc = finish_output(
                it->second.run(std::vector<std::string>(line.begin() + 1, line.end())));
        }
        fflush(stdout);
        fflush(stderr);
    }
    if (keep1 >= 0) {
        ok = dup2(keep1, 1) >= 0 && ok;
        close(keep1);
    }
    if (keep2 >= 0) {
        ok = dup2(keep2, 2) >= 0 && ok;
        close(keep2);
    }
    clearerr(stdout);
    output_reported = false;
    current_command = "batch";
    if (ok) {
        *out = read_back(fo);
        *err = read_back(fe);
    }
    if (fo != nullptr)
        fclose(fo);
    if (fe != nullptr)
        fclose(fe);
    return ok;
}

// kivprobe batch: test tooling that saves the start of a process per command (the sanitizer
// build spends more in starting and ending than in a one-page command). Each line of standard
// input is a command with its arguments separated by tabs; for each, in order, it writes
// "part STATUS OUTBYTES ERRBYTES" and a newline, then the bytes the command wrote to standard
// output and to standard error. Exits 0 when every part was run, whatever their statuses.
static int run_batch(const std::vector<std::string> &args)
{
    if (!args.empty())
        return usage_error("batch", batch_usage);
    std::string input;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
        input.append(buf, n);
        if (input.size() > (64u << 20)) {
            fprintf(stderr, "kivprobe batch: more than 64 MB of commands\n");
            return EXIT_USAGE;
        }
    }
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::vector<std::string> line;
        for (size_t p = start;;) {
            size_t tab = input.find('\t', p);
            if (tab == std::string::npos || tab > end) {
                line.push_back(input.substr(p, end - p));
                break;
            }
            line.push_back(input.substr(p, tab - p));
            p = tab + 1;
        }
        start = end + 1;
        if (line.size() == 1 && line[0].empty())
            continue;
        int rc = EXIT_USAGE;
        std::string out, err;
        if (!run_part(line, &rc, &out, &err)) {
            fprintf(stderr, "kivprobe batch: cannot catch the output of '%s': %s\n",
                    line[0].c_str(), strerror(errno));
            return EXIT_ENGINE_ERROR;
        }
        printf("part %d %zu %zu\n", rc, out.size(), err.size());
        fwrite(out.data(), 1, out.size(), stdout);
        fwrite(err.data(), 1, err.size(), stdout);
        if (fflush(stdout) != 0 || ferror(stdout)) {
            output_failed(errno);
            return EXIT_ENGINE_ERROR;
        }
    }
    return EXIT_OK;
}

static registrar batch_reg({"batch", batch_usage, run_batch});

} // namespace probe

int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // Each page's memory is freed when the page closes; trimmed at once from the heap top, it
    // goes back to the system and the next page faults it in again (half of a long document's
    // page faults with half a megabyte of slack). Four megabytes of slack keep a dense page's
    // heap for the next one: the peak stays the largest page's, the heap is not made larger.
    // Blocks up to a quarter megabyte come from the heap.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
    if (argc < 2) {
        probe::print_usage(stderr);
        return probe::EXIT_USAGE;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ||
        strcmp(argv[1], "help") == 0) {
        probe::print_usage(stdout);
        return probe::EXIT_OK;
    }
    auto it = probe::commands().find(argv[1]);
    if (it == probe::commands().end()) {
        fprintf(stderr, "kivprobe: unknown command '%s'\n", argv[1]);
        probe::print_usage(stderr);
        return probe::EXIT_USAGE;
    }
    probe::current_command = it->second.name;
    std::vector<std::string> args(argv + 2, argv + argc);
    return probe::finish_output(it->second.run(args));
}
