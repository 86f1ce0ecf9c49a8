// kivprobe kivml FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST]
//   [--clock PDFDATE]: one KIVML document on standard output, written through the public
//   interface as the plug-in writes it: the document opened with "kivml={...}" (the writer's own
//   sub-options from --docopt) into a temporary file, KIV_process_page for each page, page 0 with
//   the trailer, the close; then the file is copied out. --clock fixes the Creation date (tests).
//   Exit 0 when the KIVML was written without an Exception in it. An Exception the writer put into
//   the document (a page that failed, a misspelt page option) is also said on standard error,
//   "page N: error NNNN: message" (without "page N: " outside the pages), and the exit status is
//   1, as it is when the document cannot be opened or the engine failed otherwise. The damage a
//   page's content reading passed over or cut short, written as comments after its Content, is
//   said as "page N: warning NNNN: ..." and leaves the exit status as it is.
#include "kiv_xml.h"
#include "kivlib.h"
#include "pc_core.h"
#include "probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

// An Exception element of the written document: the page it is in (0 outside every page), its
// error number and its message; or a damage comment (warning set, its text in message).
struct written_exception {
    long page;
    std::string errnum, message;
    bool warning = false;
};

std::string unescaped(std::string_view s)
{
    static const struct {
        std::string_view entity;
        char c;
    } entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto &e : entities)
            if (s.substr(i, e.entity.size()) == e.entity) {
                out += e.c;
                i += e.entity.size();
                done = true;
                break;
            }
        if (!done)
            out += s[i++];
    }
    return out;
}

// Follows the writer's lines: the page elements opened and closed, the Exceptions inside.
void scan_line(std::string_view line, long *page, std::vector<written_exception> *found)
{
    static constexpr std::string_view page_tag = "<Page number=\"", page_end = "</Page>",
                                      exc_tag = "<Exception errnum=\"", exc_end = "</Exception>",
                                      warn_tag = "<!-- warning", warn_end = " -->";
    for (size_t at = 0; at < line.size();) {
        const size_t p = line.find(page_tag, at), e = line.find(exc_tag, at),
                     c = line.find(page_end, at), w = line.find(warn_tag, at);
        const size_t next = std::min({p, e, c, w});
        if (next == std::string_view::npos)
            return;
        if (next == w) {
            const size_t end = line.find(warn_end, w);
            if (end == std::string_view::npos)
                return;
            const size_t text = w + 5; // after "<!-- "
            found->push_back({*page, {}, std::string(line.substr(text, end - text)), true});
            at = end + warn_end.size();
        } else if (next == p) {
            *page = strtol(std::string(line.substr(p + page_tag.size(), 12)).c_str(), nullptr, 10);
            at = p + page_tag.size();
        } else if (next == c) {
            *page = 0;
            at = c + page_end.size();
        } else {
            const size_t num = e + exc_tag.size(), quote = line.find('"', num);
            const size_t text = line.find('>', num), end = line.find(exc_end, num);
            if (quote == std::string_view::npos || text == std::string_view::npos ||
                end == std::string_view::npos || text > end)
                return;
            found->push_back({*page, std::string(line.substr(num, quote - num)),
                              unescaped(line.substr(text + 1, end - text - 1))});
            at = end + exc_end.size();
        }
    }
}

// Copies the written document to standard output; the Exceptions in it, in document order.
std::vector<written_exception> copy_out(const std::string &path)
{
    std::vector<written_exception> found;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return found;
    long page = 0;
    std::string line;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        fwrite(buf, 1, n, stdout);
        for (std::string_view chunk(buf, n); !chunk.empty();) {
            const size_t nl = chunk.find('\n');
            line.append(chunk.substr(0, nl));
            if (nl == std::string_view::npos)
                break;
            scan_line(line, &page, &found);
            line.clear();
            chunk.remove_prefix(nl + 1);
        }
    }
    scan_line(line, &page, &found);
    fclose(f);
    return found;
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
    const std::string errnum = std::to_string(KIV_get_errnum(kiv)), errmsg = KIV_get_errmsg(kiv);
    KIV_delete(kiv);
    // what was written goes out, also after a failure that ended the document
    std::vector<written_exception> found;
    if (j.opened)
        found = copy_out(tmpl);
    fflush(stdout);
    unlink(tmpl.c_str());
    // a failure written into the document is a failure of the run all the same
    const written_exception *last = nullptr;
    for (const written_exception &e : found) {
        if (e.page > 0)
            fprintf(stderr, "page %ld: ", e.page);
        if (e.warning) {
            fprintf(stderr, "%s\n", e.message.c_str());
            continue;
        }
        fprintf(stderr, "error %s: %s\n", e.errnum.c_str(), e.message.c_str());
        last = &e;
    }
    if ((failed || !j.opened) &&
        (last == nullptr || last->errnum != errnum || last->message != errmsg))
        fprintf(stderr, "error %s: %s\n", errnum.c_str(), errmsg.c_str());
    return failed || !j.opened || last != nullptr ? probe::EXIT_ENGINE_ERROR : probe::EXIT_OK;
}

probe::registrar reg_kivml({"kivml",
                            "FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST] "
                            "[--clock PDFDATE]",
                            run_kivml});

} // namespace
