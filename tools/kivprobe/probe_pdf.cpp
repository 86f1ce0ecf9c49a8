/*
 * Turns command-line arguments into an open document and supplies small text helpers for output.
 * run_page_command checks the arguments before any core exists, then passes a page_job to the body
 * through run_with_core. A pdf_reader opens the file on that core and raises engine errors, so it
 * has to be built inside the try level run_engine sets up. no_page asks document_page_count for
 * the figure it reports.
 */
#include "probe_pdf.h"

#include "pc_core.h"
#include "pc_file.h"
#include "pi_nav.h"
#include "probe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace probe
{

std::string unknown_glyphs_text(long long count)
{
    if (count <= 0)
        return {};
    return "warning: " + std::to_string(count) + " unknown glyph" + (count == 1 ? "" : "s") +
           " (without a Unicode value: U+FFFD, or the option unknownchar, in the text; control "
           "characters dropped)";
}

std::string num(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    // The six decimals guarantee a point for finite values, so the loop stops there: 100 becomes
    // "100.000000", then "100.", then "100".
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    // A tiny negative such as -0.0000001 rounds to "-0.000000" and is stripped to "-0".
    return s == "-0" ? std::string("0") : s;
}

pdf_reader::pdf_reader(pdc_core *c, const char *file, const char *password, bool need_access)
    : core(c)
{
    pdc_file *fp = kiv_pdc_fopen(core, file, "PDF ", nullptr, 0, PDC_FILE_READ | PDC_FILE_BINARY);
    if (fp == nullptr) {
        kiv_pdc_rethrow(core);
        return;
    }
    rux = kiv_rux_new(core);
    try {
        kiv_pdc_init_errnum(core);
        kiv_rux_src_make(rux, fp, password, rux_repair_auto);
        const rux_props *pr = kiv_rux_src_get_props(rux);
        if (pr->unsupported || pr->algorithm == rux_algo_unsupported)
            kiv_pdc_rethrow(core); // the stored 4388
        if (need_access && pr->access == rux_access_none)
            kiv_pdc_error(core, 4536, pr->filename, nullptr, nullptr, nullptr);
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the context must be freed
        // here.
        kiv_rux_delete(rux);
        rux = nullptr;
        throw;
    }
}

pdf_reader::~pdf_reader() { kiv_rux_delete(rux); }

int run_page_command(const char *cmd, const std::vector<std::string> &args,
                     int (*body)(pdc_core *core, void *ctx))
{
    const char *usage = "FILE N [PASSWORD]";
    if (args.size() < 2)
        return usage_error(cmd, usage, "a file and a page number are needed");
    if (args.size() > 3)
        return usage_error(cmd, usage, "too many arguments");
    const std::string problem = page_problem("page", args[1]);
    if (!problem.empty())
        return usage_error(cmd, usage, problem);
    // page_problem has already limited N to 2147483647, so the cast keeps its value. The job
    // borrows its strings from args.
    page_job j{args[0].c_str(), static_cast<int>(strtol(args[1].c_str(), nullptr, 10)),
               args.size() == 3 ? args[2].c_str() : nullptr};
    error_context context;
    context.password_given = j.password != nullptr;
    return run_with_core(body, &j, &context);
}

int document_page_count(rux_context *rux)
{
    const int count = kiv_rux_src_get_props(rux)->page_count;
    if (count != 1)
        return count;
    // the reader takes a /Count below 1 for one page, which no page then answers
    long long given = 1;
    pdc_core *core = rux->core;
    // If the lookup fails or finds no integer, given stays 1 and the count of 1 is returned; a
    // /Count of 0 returns 0.
    if (kiv_pdc_try(core, [&] {
            if (kiv_rux_src_goto_path(rux, "/Root/Pages/Count") &&
                kiv_rux_src_ctok(rux) == rux_tok_int)
                given = kiv_rux_src_off_t_val(rux);
        }))
        kiv_pdc_init_errnum(core); // unread: the reader's count stands
    return given < 1 ? 0 : count;
}

int no_page(rux_context *rux, int page)
{
    // Flushed first so that earlier output precedes the message when both streams share a
    // destination.
    fflush(stdout);
    fputs(no_page_text(page, document_page_count(rux)).c_str(), stderr);
    return EXIT_ENGINE_ERROR;
}

} // namespace probe
