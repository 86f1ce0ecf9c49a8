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

static std::map<std::string, const char *> &help_texts()
{
    static std::map<std::string, const char *> table;
    return table;
}

registrar::registrar(const command &cmd) { commands()[cmd.name] = cmd; }

help_registrar::help_registrar(const char *name, const char *text) { help_texts()[name] = text; }

pdc_core *new_core()
{
    return kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                            KIV_MAJOR_VERSION, KIV_FULL_VERSION);
}

int run_engine(pdc_core *core, int (*body)(pdc_core *core, void *ctx), void *ctx,
               const error_context *context)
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
        const error_context none;
        fprintf(stderr, "%s\n",
                error_text(kiv_pdc_get_errnum(core), kiv_pdc_get_errmsg(core),
                           context != nullptr ? *context : none)
                    .c_str());
        return EXIT_ENGINE_ERROR;
    }
    return rc;
}

int run_with_core(int (*body)(pdc_core *core, void *ctx), void *ctx, const error_context *context)
{
    pdc_core *core = new_core();
    if (core == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function pdc_new_core\n");
        return EXIT_ENGINE_ERROR;
    }
    int rc = run_engine(core, body, ctx, context);
    kiv_pdc_delete_core(core);
    return rc;
}

int usage_error(const char *cmd, const char *usage)
{
    fprintf(stderr, "usage: kivprobe %s %s\n", cmd, usage);
    return EXIT_USAGE;
}

int usage_error(const char *cmd, const char *usage, const std::string &problem)
{
    fprintf(stderr, "kivprobe %s: %s\n", cmd, problem.c_str());
    return usage_error(cmd, usage);
}

std::string error_text(int errnum, const std::string &message, const error_context &c)
{
    std::string s = "error " + std::to_string(errnum) + ": " + message;
    if (errnum == 8206 && c.page_count >= 0)
        s += " (the document has " + std::to_string(c.page_count) +
             (c.page_count == 1 ? " page)" : " pages)");
    else if (errnum == 8104 || errnum == 4536)
        s += c.password_given ? " (the password given is not the document's)"
                              : " (no password was given; the document needs one)";
    return s;
}

std::string no_page_text(int page, int page_count)
{
    return "no page " + std::to_string(page) + " (the document has " + std::to_string(page_count) +
           (page_count == 1 ? " page)\n" : " pages)\n");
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

std::string range_problem(const char *flag, const std::string &s)
{
    const std::string given = std::string(flag) + " " + s;
    char *end = nullptr;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 10);
    long long y = x;
    bool number = end != s.c_str();
    if (number && *end == '-') {
        const char *second = end + 1;
        y = strtoll(second, &end, 10);
        number = end != second;
    }
    if (!number || *end != 0)
        return given + ": not a page range (A, or A-B for pages A to B)";
    if (x < 1)
        return given + ": pages are numbered from 1";
    if (y < x)
        return given + ": the range ends before it starts";
    if (errno == ERANGE || y > 0x7FFFFFFF)
        return given + ": beyond the largest page number 2147483647";
    return "";
}

std::string page_problem(const char *name, const std::string &s)
{
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != 0)
        return std::string(name) + " '" + s + "' is not a page number";
    if (n < 1)
        return std::string(name) + " " + s + ": pages are numbered from 1";
    if (errno == ERANGE || n > 0x7FFFFFFF)
        return std::string(name) + " " + s + ": beyond the largest page number 2147483647";
    return "";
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

static void print_help(FILE *to, const command &cmd)
{
    fprintf(to, "usage: kivprobe %s %s\n", cmd.name, cmd.usage);
    auto it = help_texts().find(cmd.name);
    if (it != help_texts().end())
        fputs(it->second, to);
}

// A command run as asked: "--help" (or "-h") in place of its first argument prints its help;
// "-" in place of a FILE is a mistake (nothing is read from standard input), said with the help.
static int run_command(const command &cmd, const std::vector<std::string> &args)
{
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        print_help(stdout, cmd);
        return EXIT_OK;
    }
    if (!args.empty() && args[0] == "-" && strncmp(cmd.usage, "FILE", 4) == 0) {
        fprintf(stderr,
                "kivprobe %s: '-' is no file name: kivprobe reads a named file, not standard "
                "input\n",
                cmd.name);
        print_help(stderr, cmd);
        return EXIT_USAGE;
    }
    return cmd.run(args);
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
                run_command(it->second, std::vector<std::string>(line.begin() + 1, line.end())));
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
    return probe::finish_output(probe::run_command(it->second, args));
}
