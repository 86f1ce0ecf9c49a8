// kivprobe pdf FILE [PASSWORD]: the properties block of the opened document as "name: value"
// lines, then the standards it claims (empty values when it claims none).
#include "pc_core.h"
#include "pi_errors.h"
#include "pi_standards.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace
{

// Borrows its strings from the argument vector of run, which outlives the engine call; password is
// null when none was given.
struct job {
    const char *file;
    const char *password;
};

// Indexed directly by the number kiv_rux_src_get_pdfa stores, so the order is fixed: 3 gives
// PDF/A-2a. Entry 0 only fills the place of "no claim". A new entry also needs the bound in body
// raised.
const char *const pdfa_names[] = {"",         "PDF/A-1a", "PDF/A-1b", "PDF/A-2a", "PDF/A-2b",
                                  "PDF/A-2u", "PDF/A-3a", "PDF/A-3b", "PDF/A-3u"};

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    probe::pdf_reader r(core, j->file, j->password, false);
    rux_context *rux = r.rux;
    const rux_props *p = kiv_rux_src_get_props(rux);
    printf("access: %d\n", p->access);
    printf("filename: %s\n", p->filename);
    printf("filesize: %" PRId64 "\n", p->filesize);
    printf("objects: %d\n", p->n_objects);
    printf("pages: %d\n", p->page_count);
    printf("version: %d\n", p->version);
    printf("startxref: %" PRId64 "\n", p->startxref);
    printf("tagged: %d\n", p->tagged);
    printf("linearized: %d\n", p->linearized);
    printf("metadata: %d\n", p->metadata);
    printf("catalog: %d\n", p->catalog);
    printf("algorithm: %d\n", p->algorithm);
    printf("keylength: %d\n", p->keylength);
    printf("permissions: %d\n", p->permissions);

    // Each result starts at the value that prints as empty, 0 or "none", so a getter that stores
    // nothing leaves the line without a standard.
    int pdfa = 0;
    kiv_rux_src_get_pdfa(rux, &pdfa, 1);
    const char *pdfx = "none";
    kiv_rux_src_get_pdfx(rux, &pdfx, 1);
    int pdfe = 0, pdfua = 0, pdfvt = 0;
    kiv_rux_src_get_pdfe(rux, &pdfe, 1);
    kiv_rux_src_get_pdfua(rux, &pdfua, 1);
    kiv_rux_src_get_pdfvt(rux, &pdfvt, 1);
    // The range check keeps the index inside the nine entries of pdfa_names; a value of 9 or above
    // prints as empty.
    printf("pdfa: %s\n", pdfa > 0 && pdfa <= 8 ? pdfa_names[pdfa] : "");
    // Wrapped in std::string to compare the characters; a plain == would compare two pointers.
    printf("pdfx: %s\n", std::string(pdfx) == "none" ? "" : pdfx);
    // The temporary string lives until the end of the whole printf statement, so its c_str() is
    // still valid while it is printed. A value of 1 gives "PDF/E-1".
    printf("pdfe: %s\n", pdfe > 0 ? ("PDF/E-" + std::to_string(pdfe)).c_str() : "");
    printf("pdfua: %s\n", pdfua > 0 ? "PDF/UA-1" : "");
    printf("pdfvt: %s\n", pdfvt > 0 ? ("PDF/VT-" + std::to_string(pdfvt)).c_str() : "");
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    if (args.empty() || args.size() > 2)
        return probe::usage_error("pdf", "FILE [PASSWORD]");
    job j{args[0].c_str(), args.size() == 2 ? args[1].c_str() : nullptr};
    pdc_core *core = probe::new_core();
    if (core == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function pdc_new_core\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    // The job and the core must both outlive this call; the core is deleted only once the status
    // is in hand.
    int rc = probe::run_engine(core, body, &j);
    kiv_pdc_delete_core(core);
    return rc;
}

probe::registrar reg({"pdf", "FILE [PASSWORD]", run});

} // namespace
