// kivprobe stream FILE OBJNUM [PASSWORD] [--raw]: the data of one stream object on standard
// output, decrypted and decoded through its filter chain, or with --raw decrypted only.
#include "pc_core.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_nav.h"
#include "pi_source.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// The pointers belong to the argument copy in run, which stays alive until the engine call is
// over.
struct job {
    const char *file;
    int objnum;
    const char *password;
    bool raw;
};

// The name of filter number index of the stream dictionary the source stands on.
std::string filter_name(rux_context *rux, int index)
{
    // The searches below move the source, so its place is kept here and put back before the
    // return. The name stays "?" when no filter name is found.
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    std::string name = "?";
    if (kiv_rux_src_search_dict(rux, "Filter")) {
        if (kiv_rux_src_ctok(rux) == rux_tok_name)
            name = kiv_rux_src_sval(rux);
        else if (kiv_rux_src_ctok(rux) == rux_tok_arr_open && kiv_rux_src_search_arr(rux, index) &&
                 kiv_rux_src_ctok(rux) == rux_tok_name)
            name = kiv_rux_src_sval(rux);
    }
    kiv_rux_src_set_loc(rux, &dict);
    return name;
}

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password);
    rux_context *rux = r.rux;

    // only a stream object qualifies: a dictionary followed by "stream"
    kiv_rux_src_goto_obj(rux, j->objnum);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    // Remembers the place just inside the dictionary. The check for "stream" has to skip past the
    // dictionary, and the open calls below start from this place again.
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    rux_src_skip_here(rux);
    if (kiv_rux_src_ctok(rux) != rux_tok_stream)
        rux_fail_tokexp(rux, rux_tok_stream);
    kiv_rux_src_set_loc(rux, &dict);

    rux_istream *is;
    if (j->raw) {
        is = kiv_rux_istr_native(rux);
        if (is == nullptr)
            rux_fail(rux, 4372);
    } else {
        // Clears the error number first, so that the test for 4310 after a failed open cannot see
        // one left from earlier.
        kiv_pdc_init_errnum(core);
        is = kiv_rux_istr_open(rux, 0);
        if (is == nullptr) {
            // Error 4310 is passed on as the engine raised it; other failures to open are reported
            // as 4306 with the name of a filter.
            if (kiv_pdc_get_errnum(core) == 4310) {
                kiv_pdc_rethrow(core);
            }
            // The failed open may have left the source elsewhere, while the filter lookups need it
            // on the dictionary.
            kiv_rux_src_set_loc(rux, &dict);
            rux_filterinfo fi;
            kiv_rux_istr_filterinfo(rux, &fi);
            // A negative main means no index to use, so the first filter is named instead.
            std::string name = filter_name(rux, fi.main < 0 ? 0 : fi.main);
            rux_fail(rux, 4306, name.c_str());
        }
    }
    // Closes the stream when body is left. It is declared after the reader r, so it is destroyed
    // before it and the stream is closed while its reader still exists.
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } c{is};
    static char buf[65536];
    for (;;) {
        int n = kiv_rux_istr_read(is, buf, sizeof buf);
        if (n <= 0)
            break;
        fwrite(buf, 1, static_cast<size_t>(n), stdout);
    }
    fflush(stdout);
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    const char *usage = "FILE OBJNUM [PASSWORD] [--raw]";
    // A copy, because --raw is taken off the end before the arguments are counted. It counts only
    // as the last argument: "FILE 12 --raw" leaves two, hence no password, while "FILE 12 --raw
    // PW" has four and is a usage error.
    std::vector<std::string> a = args;
    bool raw = !a.empty() && a.back() == "--raw";
    if (raw)
        a.pop_back();
    if (a.size() < 2 || a.size() > 3)
        return probe::usage_error("stream", usage);
    char *end = nullptr;
    long num = strtol(a[1].c_str(), &end, 10);
    // Rejects text without digits, text with something after the number ("12x"), negative numbers
    // and those above the largest 32-bit int, so the cast below keeps the value. 0 passes here and
    // is left to the engine.
    if (end == a[1].c_str() || *end != 0 || num < 0 || num > 0x7FFFFFFF)
        return probe::usage_error("stream", usage);
    job j{a[0].c_str(), static_cast<int>(num), a.size() == 3 ? a[2].c_str() : nullptr, raw};
    pdc_core *core = probe::new_core();
    if (core == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function pdc_new_core\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    int rc = probe::run_engine(core, body, &j);
    kiv_pdc_delete_core(core);
    return rc;
}

probe::registrar reg({"stream", "FILE OBJNUM [PASSWORD] [--raw]", run});

} // namespace
