// kivprobe convert FROM TO [FLAGS]: standard input converted with the engine's general text
// conversion, written to standard output. FLAGS is the conversion flag word (decimal or 0x
// hexadecimal), 0x8 (no byte-order mark) when omitted.
#include "pc_core.h"
#include "pc_unicode.h"
#include "probe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Reads all of standard input into memory, converts it in one engine call and writes the result to
// standard output. run checks the arguments before it reads any input, gathers formats, flags and
// bytes in a job on its own stack, and passes the job by pointer through run_with_core to convert.
constexpr const char *USAGE = "FROM TO [FLAGS]   (formats: utf8 utf16 utf16le utf16be utf32)";
// The conversion needs up to four times the input; keep the whole run well inside memory.
constexpr size_t MAX_INPUT = 64u << 20;

// Matches the exact, case-sensitive word; -1 for any other word makes run report a usage error.
int text_format(const std::string &word)
{
    static const char *const allowed[] = {"utf8", "utf16", "utf16le", "utf16be", "utf32"};
    for (const char *a : allowed)
        if (word == a)
            return kiv_pdc_get_textformat(a);
    return -1;
}

bool parse_flags(const std::string &text, int &flags)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // A lone "0x" is too short to count as hexadecimal, so it is parsed as decimal, stops at the x
    // and is rejected. The base is explicit: "010" gives 10, "0x10" gives 16.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char *end = nullptr;
    unsigned long v = strtoul(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0 || v > 0x7FFFFFFFul)
        return false;
    flags = static_cast<int>(v);
    return true;
}

struct job {
    int from;
    int to;
    int flags;
    std::string input;
};

int convert(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    char *out = nullptr;
    int outlen = 0;
    int format = j->to;
    kiv_pdc_convert_string(core, j->from, 0, nullptr, nullptr, j->input.data(),
                           static_cast<int>(j->input.size()), &format, nullptr, &out, &outlen,
                           j->flags, true);
    // Cleared so that a short write reports its own cause, and saved below before the release call
    // can change it. Empty output skips fwrite and counts as success.
    errno = 0;
    size_t written = outlen > 0 ? fwrite(out, 1, static_cast<size_t>(outlen), stdout) : 0;
    int err = errno;
    kiv_pdc_free_converted(core, out, j->flags);
    if (written == static_cast<size_t>(outlen))
        return probe::EXIT_OK;
    probe::output_failed(err);
    return probe::EXIT_ENGINE_ERROR;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() < 2 || args.size() > 3)
        return probe::usage_error("convert", USAGE);
    job j{text_format(args[0]), text_format(args[1]), PDC_CONV_NOBOM, {}};
    if (j.from < 0 || j.to < 0 || (args.size() == 3 && !parse_flags(args[2], j.flags)))
        return probe::usage_error("convert", USAGE);

    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) {
        // Tested before appending, so exactly 64 MiB still passes and the size fits the int cast
        // in convert.
        if (j.input.size() + n > MAX_INPUT) {
            fprintf(stderr, "kivprobe convert: input larger than %zu bytes\n", MAX_INPUT);
            return probe::EXIT_USAGE;
        }
        j.input.append(buf, n);
    }

    return probe::run_with_core(convert, &j);
}

probe::registrar reg({"convert", USAGE, run});

} // namespace
