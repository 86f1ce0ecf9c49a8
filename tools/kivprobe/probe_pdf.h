// Opening a PDF file for the kivprobe subcommands that read documents.
#ifndef KIV_PROBE_PDF_H
#define KIV_PROBE_PDF_H

#include "pi_source.h"

#include <string>
#include <vector>

namespace probe
{

// Number text for outputs: up to six decimals, trailing zeros dropped, no "-0".
std::string num(double v);

// The arguments FILE N [PASSWORD] of the page commands.
struct page_job {
    const char *file;
    int page;
    const char *password;
};

// Runs body on a fresh core for FILE N [PASSWORD]; bad arguments are a usage error of cmd.
int run_page_command(const char *cmd, const std::vector<std::string> &args,
                     int (*body)(pdc_core *core, void *ctx));

// The pages of the document a person would count: the reader's page count, except that a page
// tree whose /Count is below 1 holds none (the reader takes it for one page, which then fails).
int document_page_count(rux_context *rux);

// Says that the document lacks the page (no_page_text); EXIT_ENGINE_ERROR.
int no_page(rux_context *rux, int page);

// What a document's outputs say at its end about its glyphs without a Unicode value: "warning:
// N unknown glyphs ..." when there were any, else nothing.
std::string unknown_glyphs_text(long long count);

// A reader context over a file, opened with the password (may be null) and the default repair
// mode; owns the context. An unsupported encryption raises its stored error. With need_access a
// document that no password opened raises 4536.
struct pdf_reader {
    pdc_core *core;
    rux_context *rux = nullptr;
    pdf_reader(pdc_core *c, const char *file, const char *password, bool need_access = true);
    ~pdf_reader();
};

} // namespace probe

#endif
