// kivprobe kivml FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST]
//   [--clock PDFDATE]: one KIVML document on standard output, written through the public
//   interface as the plug-in writes it: the document opened with "kivml={...}" into a temporary
//   file, KIV_process_page for each page, page 0 with the trailer, the close; then the file is
//   copied out. --docopt takes document options as `text` does, the writer's sub-options inside
//   its kivml={...} group (as --pageopt takes the page's); a sub-option given bare (version=2) is
//   the writer's too. The temporary file's name is left out of the Options elements, which show
//   the options as given. --clock fixes the Creation date (tests).
//   Exit 0 when the KIVML was written without an Exception in it. An Exception the writer put into
//   the document (a page that failed, a misspelt page option) is also said on standard error,
//   "page N: error NNNN: message" (without "page N: " outside the pages), and the exit status is
//   1, as it is when the document cannot be opened or the engine failed otherwise. The damage a
//   page's content reading passed over or cut short, written as comments after its Content, is
//   said as "page N: warning NNNN: ..." and leaves the exit status as it is; so are the
//   document's warnings, written as comments "warning: ..." (what the open repaired), and
//   the count of glyphs without a Unicode value is said at the end.
#include "kiv_document.h"
#include "kiv_engine.h"
#include "kiv_xml.h"
#include "kivlib.h"
#include "pc_core.h"
#include "pc_optparse.h"
#include "probe.h"
#include "probe_pdf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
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
    long long unknown_glyphs = 0; // the document's glyphs without a Unicode value
    probe::error_context context;
};

// Inside the caller's try frame; owns nothing with a destructor.
void write_pages(KIV *kiv, kivml_job *j)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0)
        return;
    j->opened = true;
    j->context.page_count = probe::document_page_count(kiv->documents[doc].reader);
    // the pages that exist: a page tree may claim two billion
    if (kiv_pdc_try(kiv->core, [&] { j->pages = kiv_xml_document_pages(kiv, doc); })) {
        j->failed = true;
        return;
    }
    for (const int n : j->pages)
        if (n >= j->first && (j->last < 0 || n <= j->last))
            KIV_process_page(kiv, doc, n, j->pageopt.c_str());
    KIV_process_page(kiv, doc, 0, "kivml={trailer}");
    j->unknown_glyphs = kiv_document_unknown_glyphs(kiv, doc);
    KIV_close_document(kiv, doc);
}

// One option of a list at its top level: its name and its value as written (braces kept).
struct list_option {
    std::string name, value;
};

bool option_sep(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '=';
}

// The options of a list as the engine's parser separates them; false when a brace is left open
// or closes nothing.
bool split_options(std::string_view s, std::vector<list_option> *out)
{
    size_t p = 0;
    while (true) {
        while (p < s.size() && option_sep(s[p]))
            ++p;
        if (p == s.size())
            return true;
        const size_t name = p;
        while (p < s.size() && !option_sep(s[p]))
            ++p;
        list_option o{std::string(s.substr(name, p - name)), ""};
        while (p < s.size() && option_sep(s[p]))
            ++p;
        const size_t value = p;
        int depth = 0;
        size_t backslashes = 0;
        for (; p < s.size() && (depth > 0 || !option_sep(s[p])); ++p) {
            if (s[p] == '\\') {
                ++backslashes;
                continue;
            }
            if (backslashes % 2 == 0 && s[p] == '{')
                ++depth;
            else if (backslashes % 2 == 0 && s[p] == '}' && --depth < 0)
                return false;
            backslashes = 0;
        }
        if (depth > 0)
            return false;
        o.value = std::string(s.substr(value, p - value));
        out->push_back(std::move(o));
    }
}

// A name the document options take, as the engine's parser finds it, the writer's own group
// apart.
bool document_option(const std::string &name)
{
    const int row = kiv_pdc_find_option(kiv_document_options, name.c_str());
    return row >= 0 && strcmp(kiv_document_options[row].name, "kivml") != 0;
}

// --docopt into the document's own options and the writer's sub-options: those of a kivml
// group, and any name the document does not take.
void split_docopt(const std::string &given, std::string *document, std::string *writer)
{
    std::vector<list_option> options;
    if (!split_options(given, &options)) {
        *document = given; // the engine says what is wrong with it, in the words given
        return;
    }
    for (const list_option &o : options) {
        std::string *to = document_option(o.name) ? document : writer;
        std::string piece = o.name + "=" + o.value;
        if (strcasecmp(o.name.c_str(), "kivml") == 0 && o.value.size() >= 2 &&
            o.value.front() == '{' && o.value.back() == '}')
            piece = o.value.substr(1, o.value.size() - 2);
        if (piece.empty())
            continue;
        if (!to->empty())
            *to += ' ';
        *to += piece;
    }
}

// Whether the writer's sub-options name an output file: the command's output is standard
// output, which such an option would move without a word.
bool names_output(const std::string &writer)
{
    std::vector<list_option> options;
    if (!split_options(writer, &options))
        return false; // the engine says what is wrong with it
    for (const list_option &o : options)
        if (strcasecmp(o.name.c_str(), "filename") == 0)
            return true;
    return false;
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

// A line of the written document as it goes out: an Options element without the piece that
// names the temporary file.
void put_line(std::string &line, const std::string &hidden)
{
    if (line.find("<Options>") != std::string::npos)
        for (size_t at; (at = line.find(hidden)) != std::string::npos;)
            line.erase(at, hidden.size());
    fwrite(line.data(), 1, line.size(), stdout);
}

// Copies the written document to standard output, less `hidden` in its Options elements; the
// Exceptions in it, in document order.
std::vector<written_exception> copy_out(const std::string &path, const std::string &hidden)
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
        for (std::string_view chunk(buf, n); !chunk.empty();) {
            const size_t nl = chunk.find('\n');
            line.append(chunk.substr(0, nl == std::string_view::npos ? nl : nl + 1));
            if (nl == std::string_view::npos)
                break;
            scan_line(line, &page, &found);
            put_line(line, hidden);
            line.clear();
            chunk.remove_prefix(nl + 1);
        }
    }
    scan_line(line, &page, &found);
    put_line(line, hidden);
    fclose(f);
    return found;
}

int run_kivml(const std::vector<std::string> &args)
{
    const char *usage =
        "FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST] [--clock PDFDATE]";
    if (args.empty())
        return probe::usage_error("kivml", usage, "a PDF file is needed");
    kivml_job j;
    j.file = args[0];
    std::string password, docopt;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string &k = args[i];
        if (k != "--password" && k != "--pages" && k != "--docopt" && k != "--pageopt" &&
            k != "--clock")
            return probe::usage_error("kivml", usage, "unknown option '" + k + "'");
        if (i + 1 >= args.size())
            return probe::usage_error("kivml", usage, k + " needs a value");
        const std::string &v = args[i + 1];
        if (k == "--password")
            password = v;
        else if (k == "--pages") {
            const std::string problem = probe::range_problem("--pages", v);
            if (!problem.empty() || !parse_range(v, &j.first, &j.last))
                return probe::usage_error("kivml", usage, problem);
        } else if (k == "--docopt")
            docopt = v;
        else if (k == "--pageopt")
            j.pageopt = v;
        else
            fixed_clock = v;
    }
    if (!fixed_clock.empty())
        kiv_xml_set_clock(clock_fixed);
    // The writer gets a file whose name is gone before anything is written: a run that dies
    // (a signal, a killed process) leaves nothing behind in the temporary folder. The engine
    // opens it again through this process's descriptor; the name stays only where no such
    // path exists.
    const char *tmpdir = getenv("TMPDIR");
    std::string tmpl =
        std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/kivprobe-kivml-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        perror("kivprobe kivml: temporary file");
        return probe::EXIT_ENGINE_ERROR;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (access(path.c_str(), W_OK) == 0) {
        unlink(tmpl.c_str());
        tmpl.clear();
    } else
        path = tmpl;
    std::string document, writer;
    split_docopt(docopt, &document, &writer);
    if (names_output(writer))
        return probe::usage_error("kivml", usage,
                                  "--docopt: the writer's filename is kivprobe's own (the KIVML "
                                  "goes to standard output; redirect it to write a file)");
    const std::string named = "filename=" + braced(path) + " ";
    j.docopt = "kivml={" + named + writer + "}";
    if (!document.empty())
        j.docopt += " " + document;
    if (!password.empty())
        j.docopt += " password=" + braced(password);
    j.context.password_given = !password.empty();
    std::string hidden;
    kiv_xml_escape(hidden, named);

    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        fprintf(stderr, "error 1000: Out of memory in function KIV_new\n");
        if (!tmpl.empty())
            unlink(tmpl.c_str());
        close(fd);
        return probe::EXIT_ENGINE_ERROR;
    }
    const bool failed = KIV_guard(kiv, [&] { write_pages(kiv, &j); }) != 0 || j.failed;
    const std::string errnum = std::to_string(KIV_get_errnum(kiv)), errmsg = KIV_get_errmsg(kiv);
    KIV_delete(kiv);
    // what was written goes out, also after a failure that ended the document
    std::vector<written_exception> found;
    if (j.opened)
        found = copy_out(path, hidden);
    fflush(stdout);
    if (!tmpl.empty())
        unlink(tmpl.c_str());
    close(fd);
    // a failure written into the document is a failure of the run all the same
    const written_exception *last = nullptr;
    for (const written_exception &e : found) {
        if (e.page > 0)
            fprintf(stderr, "page %ld: ", e.page);
        if (e.warning) {
            fprintf(stderr, "%s\n", e.message.c_str());
            continue;
        }
        fprintf(stderr, "%s\n",
                probe::error_text(atoi(e.errnum.c_str()), e.message, j.context).c_str());
        last = &e;
    }
    if (const std::string unknown = probe::unknown_glyphs_text(j.unknown_glyphs); !unknown.empty())
        fprintf(stderr, "%s\n", unknown.c_str());
    if ((failed || !j.opened) &&
        (last == nullptr || last->errnum != errnum || last->message != errmsg))
        fprintf(stderr, "%s\n", probe::error_text(atoi(errnum.c_str()), errmsg, j.context).c_str());
    // the engine's message names the file by the descriptor it was handed
    if ((errnum == "1055" || errnum == "1057") &&
        errmsg.find("'" + path + "'") != std::string::npos)
        fprintf(stderr,
                "kivprobe kivml: the temporary file in %s could not take the KIVML: nothing is "
                "written\n",
                tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp");
    return failed || !j.opened || last != nullptr ? probe::EXIT_ENGINE_ERROR : probe::EXIT_OK;
}

probe::registrar reg_kivml({"kivml",
                            "FILE [--password P] [--pages A-B] [--docopt LIST] [--pageopt LIST] "
                            "[--clock PDFDATE]",
                            run_kivml});

probe::help_registrar help_kivml(
    "kivml",
    "One KIVML document of the PDF file FILE on standard output (docs/kivml.md).\n"
    "  --password P    the password of an encrypted file\n"
    "  --pages A-B     pages A to B only (A alone: page A); pages are numbered from 1\n"
    "  --docopt LIST   document options; the writer's own inside kivml={...}, e.g.\n"
    "                  'kivml={version=2}' for the version 2 dialect\n"
    "  --pageopt LIST  page options, e.g. 'granularity=line kivml={glyphdetails={all}}'\n"
    "  --clock DATE    the Creation date to write (a PDF date), for tests\n"
    "A page that fails is written as an Exception and said on standard error. Exit status 0,\n"
    "1 when anything failed, 2 on bad usage.\n");

} // namespace
