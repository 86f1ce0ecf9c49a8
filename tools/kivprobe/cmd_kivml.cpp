// kivprobe kivml FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST]
//   [--clock PDFDATE]: one KIVML document on standard output, written through the public
//   interface as the plug-in writes it: the document opened with "kivml={...}" (the writer's own
//   sub-options from --docopt) into a temporary file, KIV_process_page for each page, page 0 with
//   the trailer, the close; then the file is copied out. --clock fixes the Creation date (tests).
//   Exit 0 when the KIVML was written (Exceptions inside it included), 1 with a message on
//   standard error when the document cannot be opened or the engine failed otherwise.
#include "kiv_xml.h"
#include "kivlib.h"
#include "pc_core.h"
#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using probe::braced;
using probe::parse_range;

std::string fixed_clock;

int clock_fixed(char *buf, size_t size)
{
    snprintf(buf, size, "%s", fixed_clock.c_str());
    return static_cast<int>(strlen(buf));
}

struct kivml_job {
    std::string file, docopt, pageopt;
    int first = 1, last = -1;
    bool opened = false, failed = false;
    std::vector<int> pages;
};


// Inside the caller's try frame; owns nothing with a destructor.
void write_pages(KIV *kiv, kivml_job *j)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0)
        return;
    j->opened = true;
    // the pages that exist: a page tree may claim two billion
    if (kiv_pdc_try(kiv->core, [&] { j->pages = kiv_xml_document_pages(kiv, doc); })) {
        j->failed = true;
        return;
    }
    for (const int n : j->pages)
        if (n >= j->first && (j->last < 0 || n <= j->last))
            KIV_process_page(kiv, doc, n, j->pageopt.c_str());
    KIV_process_page(kiv, doc, 0, "kivml={trailer}");
    KIV_close_document(kiv, doc);
}


int run_kivml(const std::vector<std::string> &args)
{
    const char *usage =
        "FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST] [--clock PDFDATE]";
    if (args.empty())
        return probe::usage_error("kivml", usage);
    kivml_job j;
    j.file = args[0];
    std::string password, docopt;
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return probe::usage_error("kivml", usage);
        const std::string &k = args[i], &v = args[i + 1];
        if (k == "--password")
            password = v;
        else if (k == "--pages") {
            if (!parse_range(v, &j.first, &j.last))
                return probe::usage_error("kivml", usage);
        } else if (k == "--docopt")
            docopt = v;
        else if (k == "--pageopt")
            j.pageopt = v;
        else if (k == "--clock")
            fixed_clock = v;
        else
            return probe::usage_error("kivml", usage);
    }
    if (!fixed_clock.empty())
        kiv_xml_set_clock(clock_fixed);
    const char *tmpdir = getenv("TMPDIR");
    std::string tmpl =
        std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/kivprobe-kivml-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        perror("kivprobe kivml: temporary file");
        return probe::EXIT_ENGINE_ERROR;
    }
    close(fd);
    j.docopt = "kivml={filename=" + braced(tmpl) + " " + docopt + "}";
    if (!password.empty())
        j.docopt += " password=" + braced(password);

    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        fprintf(stderr, "error 1000: Out of memory in function KIV_new\n");
        unlink(tmpl.c_str());
        return probe::EXIT_ENGINE_ERROR;
    }
    const bool failed = KIV_guard(kiv, [&] { write_pages(kiv, &j); }) != 0 || j.failed;
    int status = probe::EXIT_OK;
    if (failed || !j.opened) {
        fprintf(stderr, "error %d: %s\n", KIV_get_errnum(kiv), KIV_get_errmsg(kiv));
        status = probe::EXIT_ENGINE_ERROR;
    }
    KIV_delete(kiv);
    if (j.opened) {
        // what was written goes out, also after a failure that ended the document
        if (FILE *f = fopen(tmpl.c_str(), "rb")) {
            char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                fwrite(buf, 1, n, stdout);
            fclose(f);
        }
    }
    fflush(stdout);
    unlink(tmpl.c_str());
    return status;
}

probe::registrar reg_kivml({"kivml",
                            "FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST] "
                            "[--clock PDFDATE]",
                            run_kivml});

} // namespace
