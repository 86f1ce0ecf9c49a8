// kivprobe text FILE [--password P] [--pages A-B] [--granularity G] [--docopt LIST]
//   [--pageopt LIST]: the text of each page through KIV_get_text in UTF-8. At glyph granularity
//   the glyphs in content order without separators; at word, line and zone granularity each unit
//   followed by a newline, zone units (whose lines are separated by newlines) also separated from
//   each other by an empty line; at page granularity the page's one unit (words, lines and zones
//   separated by blank and newline). Each page's text ends with a newline, then a form feed; the
//   output ends with a newline. Errors go to standard error; a page that fails is reported there
//   and the next page read, the exit status is 1 when any failed; pages of the range past the end
//   are an error (after the pages that exist).
// kivprobe chars FILE N [PASSWORD]: one line per character record of page N at glyph
//   granularity with topdown output: "U+XXXX type x y width alpha fontsize fontid".
// Both go through the public interface only, except for the page count, which the object-path
// getters do not answer yet, and the page lookup before each page is opened: KIV_open_page hands
// a page that cannot be fetched to the caller's frame, which ends the engine object and with it
// the pages after that one.
#include "kiv_document.h"
#include "kiv_engine.h"
#include "kiv_page.h"
#include "kivlib.h"
#include "pc_resource.h"
#include "pi_open.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pi_xref.h"
#include "pp_page.h"
#include "probe.h"
#include "probe_pdf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using probe::braced;
using probe::parse_range;

struct text_job {
    std::string file, docopt, pageopt;
    int first = 1, last = -1;
    bool chars = false;
    bool unit_lines = false; // a newline after each unit
    bool unit_gaps = false;  // an empty line between units
    probe::error_context context;
};

// The engine's error as kivprobe reports it, on standard error: the text stays clean.
void report(KIV *kiv, int pagenumber, const probe::error_context &context)
{
    fflush(stdout);
    if (pagenumber > 0)
        fprintf(stderr, "page %d: ", pagenumber);
    fprintf(stderr, "%s\n",
            probe::error_text(KIV_get_errnum(kiv), KIV_get_errmsg(kiv), context).c_str());
}

// Data the engine needed and could not find since the last call (a CMap of the document's
// fonts): their text would be replacement characters, so each is a warning and a failure.
void report_missing(KIV *kiv, int *noted, int *failed)
{
    for (const char *m; (m = kiv_pdc_get_missing_data(kiv->core, *noted)) != nullptr; ++*noted) {
        fflush(stdout);
        fprintf(stderr,
                "warning: %s not found; the text of the fonts that need it is lost "
                "(the data folders are named by the resource file kiv.upr)\n",
                m);
        ++*failed;
    }
}

// What the reading of the page's content passed over or cut short (warnings: the text is what
// was read).
void report_damage(KIV *kiv, int page, int pagenumber)
{
    const pdp_damage *d = kiv_page_damage(kiv, page);
    if (d == nullptr || d->count == 0)
        return;
    fflush(stdout);
    for (const pdc_damage &spot : d->spots)
        fprintf(stderr, "page %d: %s\n", pagenumber, kiv_pdc_damage_text(spot).c_str());
    const std::string more = kiv_pdp_damage_more(*d);
    if (!more.empty())
        fprintf(stderr, "page %d: %s\n", pagenumber, more.c_str());
}

// The document's warnings said since *warned (what the open repaired, parts read as absent).
void report_warnings(KIV *kiv, int doc, size_t *warned)
{
    const std::vector<std::string> &said = kiv_document_warnings(kiv, doc);
    for (; *warned < said.size(); ++*warned) {
        fflush(stdout);
        fprintf(stderr, "warning: %s\n", said[*warned].c_str());
    }
}

// Looks page n up through the reader, in a try level of its own: false when it cannot be
// fetched, its error then readable as the engine's and the engine object still usable. The
// reader keeps the record, so KIV_open_page does not look it up again.
bool fetch_page(KIV *kiv, int doc, int n)
{
    rux_context *rux = kiv->documents[doc].reader;
    return !kiv_pdc_try(kiv->core, [&] { kiv_rux_get_page(rux, n); });
}

// Runs inside the caller's try frame; owns nothing with a destructor. A page that fails is
// reported and the next one read; *failed counts them. Text: each page's text ends with a line
// feed before its form feed, and the output with a line feed.
void run_pages(KIV *kiv, text_job *j, int *failed)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0) {
        report(kiv, 0, j->context);
        ++*failed;
        return;
    }
    rux_context *reader = kiv->documents[doc].reader;
    int count = probe::document_page_count(reader);
    j->context.page_count = count;
    size_t warned = 0;
    report_warnings(kiv, doc, &warned);
    // pages past the end: the pages of the range that exist are read, then the rest is an error
    int last = j->last < 0 || j->last > count ? count : j->last;
    int missing = 0; // the first page asked for that the document lacks
    if (j->last < 0 && count == 0)
        missing = 1;
    else if (j->last > count)
        missing = std::max(j->first, count + 1);
    bool any = false;
    int noted = 0;
    for (int n = j->first; n <= last; ++n) {
        int page = fetch_page(kiv, doc, n) ? KIV_open_page(kiv, doc, n, j->pageopt.c_str()) : -1;
        if (page < 0) {
            report(kiv, n, j->context);
            ++*failed;
            if (!j->chars) {
                putchar('\f'); // the pages that follow keep their places
                any = true;
            }
            continue;
        }
        int len = 0;
        bool first = true;
        char end = '\n'; // last byte of the page's text
        for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;) {
            if (!j->chars) {
                if (j->unit_gaps && !first)
                    putchar('\n');
                first = false;
                // len counts characters; the UTF-8 text is null-terminated
                size_t bytes = strlen(t);
                fwrite(t, 1, bytes, stdout);
                if (bytes > 0)
                    end = t[bytes - 1];
                if (j->unit_lines) {
                    putchar('\n');
                    end = '\n';
                }
                continue;
            }
            for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, page)) != nullptr;)
                printf("U+%04X %d %.2f %.2f %.2f %.2f %.2f %d\n", c->uv, c->type, c->x + 0.0,
                       c->y + 0.0, c->width + 0.0, c->alpha + 0.0, c->fontsize, c->fontid);
        }
        bool page_failed = KIV_get_errnum(kiv) != 0;
        if (page_failed) {
            report(kiv, n, j->context); // the page's analysis failed: what it gave stays
            ++*failed;
        }
        report_damage(kiv, page, n);
        KIV_close_page(kiv, page);
        report_missing(kiv, &noted, failed);
        if (!j->chars) {
            if (end != '\n')
                putchar('\n');
            putchar('\f');
            any = true;
        }
    }
    if (any)
        putchar('\n');
    report_warnings(kiv, doc, &warned);
    if (const std::string unknown =
            probe::unknown_glyphs_text(kiv_document_unknown_glyphs(kiv, doc));
        !unknown.empty()) {
        fflush(stdout);
        fprintf(stderr, "%s\n", unknown.c_str());
    }
    if (missing > 0) {
        fflush(stdout);
        fprintf(
            stderr, "%s\n",
            probe::error_text(8206, "Invalid page number " + std::to_string(missing), j->context)
                .c_str());
        ++*failed;
    }
    KIV_close_document(kiv, doc);
}

int execute(text_job &j)
{
    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        fprintf(stderr, "error 1000: Out of memory in function KIV_new\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    int failed = 0;
    bool caught = KIV_guard(kiv, [&] { run_pages(kiv, &j, &failed); }) != 0;
    fflush(stdout);
    if (caught)
        report(kiv, 0, j.context);
    KIV_delete(kiv);
    return caught || failed > 0 ? probe::EXIT_ENGINE_ERROR : probe::EXIT_OK;
}

int run_text(const std::vector<std::string> &args)
{
    const char *usage = "FILE [--password P] [--pages A-B] "
                        "[--granularity glyph|word|line|zone|page] [--docopt LIST] "
                        "[--pageopt LIST]";
    if (args.empty())
        return probe::usage_error("text", usage, "a PDF file is needed");
    text_job j;
    j.file = args[0];
    std::string granularity = "page", password, docopt, pageopt;
    for (size_t i = 1; i < args.size(); i += 2) {
        const std::string &k = args[i];
        if (k != "--password" && k != "--pages" && k != "--granularity" && k != "--docopt" &&
            k != "--pageopt")
            return probe::usage_error("text", usage, "unknown option '" + k + "'");
        if (i + 1 >= args.size())
            return probe::usage_error("text", usage, k + " needs a value");
        const std::string &v = args[i + 1];
        if (k == "--password")
            password = v;
        else if (k == "--pages") {
            const std::string problem = probe::range_problem("--pages", v);
            if (!problem.empty() || !parse_range(v, &j.first, &j.last))
                return probe::usage_error("text", usage, problem);
        } else if (k == "--granularity")
            granularity = v;
        else if (k == "--docopt")
            docopt = v;
        else
            pageopt = v;
    }
    j.docopt = "wordseparator=U+0020 lineseparator=U+000A zoneseparator=U+000A " + docopt;
    if (!password.empty())
        j.docopt += " password=" + braced(password);
    j.context.password_given = !password.empty();
    j.pageopt = "granularity=" + granularity + " " + pageopt;
    j.unit_lines = granularity == "word" || granularity == "line" || granularity == "zone";
    j.unit_gaps = granularity == "zone";
    return execute(j);
}

int run_chars(const std::vector<std::string> &args)
{
    const char *usage = "FILE N [PASSWORD]";
    if (args.size() < 2)
        return probe::usage_error("chars", usage, "a file and a page number are needed");
    if (args.size() > 3)
        return probe::usage_error("chars", usage, "too many arguments");
    const std::string problem = probe::page_problem("page", args[1]);
    if (!problem.empty())
        return probe::usage_error("chars", usage, problem);
    text_job j;
    j.file = args[0];
    j.first = j.last = static_cast<int>(strtol(args[1].c_str(), nullptr, 10));
    j.chars = true;
    if (args.size() == 3)
        j.docopt = "password=" + braced(args[2]);
    j.context.password_given = args.size() == 3;
    j.pageopt = "granularity=glyph topdown={output=true}";
    return execute(j);
}

probe::registrar reg_text({"text",
                           "FILE [--password P] [--pages A-B] [--granularity "
                           "glyph|word|line|zone|page] [--docopt LIST] [--pageopt LIST]",
                           run_text});
probe::registrar reg_chars({"chars", "FILE N [PASSWORD]", run_chars});

probe::help_registrar help_text(
    "text",
    "The text of each page of the PDF file FILE, as the engine assembles it: words, lines and\n"
    "zones in reading order, in UTF-8. Each page's text ends with a line feed, then a form\n"
    "feed; the output ends with a line feed.\n"
    "  --password P     the password of an encrypted file\n"
    "  --pages A-B      pages A to B only (A alone: page A); pages are numbered from 1\n"
    "  --granularity G  page (the default): each page's text as it is; zone, line, word: one\n"
    "                   unit a line (an empty line between zones); glyph: the glyphs in the\n"
    "                   order the page draws them, without separators\n"
    "  --docopt LIST    document options, e.g. 'decompose={wide=_none}'\n"
    "  --pageopt LIST   page options, e.g. 'docstyle=papers'\n"
    "Errors go to standard error (\"page N: error NNNN: message\" for a page that fails; the\n"
    "next page is still read). Exit status 0, 1 when anything failed, 2 on bad usage.\n");

} // namespace
