// kivprobe text FILE [--password P] [--pages A-B] [--granularity G] [--docopt LIST]
//   [--pageopt LIST]: the text of each page through KIV_get_text in UTF-8, a form feed after
//   each page. At glyph granularity the glyphs in content order without separators; at word,
//   line and zone granularity each unit followed by a newline, zone units (whose lines are
//   separated by newlines) also separated from each other by an empty line; at page granularity
//   the page's one unit (words, lines and zones separated by blank and newline).
// kivprobe chars FILE N [PASSWORD]: one line per character record of page N at glyph
//   granularity with topdown output: "U+XXXX type x y width alpha fontsize fontid".
// Both go through the public interface only, except for the page count, which the object-path
// getters do not answer yet.
#include "kiv_engine.h"
#include "kivlib.h"
#include "pi_source.h"
#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

struct text_job {
    std::string file, docopt, pageopt;
    int first = 1, last = -1;
    bool chars = false;
    bool unit_lines = false; // a newline after each unit
    bool unit_gaps = false;  // an empty line between units
};

// Runs inside the caller's try frame; owns nothing with a destructor.
void run_pages(KIV *kiv, const text_job *j)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0)
        return;
    int count = kiv->documents[doc].props->page_count;
    int last = j->last < 0 || j->last > count ? count : j->last;
    for (int n = j->first; n <= last; ++n) {
        int page = KIV_open_page(kiv, doc, n, j->pageopt.c_str());
        if (page < 0)
            return;
        int len = 0;
        bool first = true;
        for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;) {
            if (!j->chars) {
                if (j->unit_gaps && !first)
                    putchar('\n');
                first = false;
                fwrite(t, 1, static_cast<size_t>(len), stdout);
                if (j->unit_lines)
                    putchar('\n');
                continue;
            }
            for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, page)) != nullptr;)
                printf("U+%04X %d %.2f %.2f %.2f %.2f %.2f %d\n", c->uv, c->type, c->x + 0.0,
                       c->y + 0.0, c->width + 0.0, c->alpha + 0.0, c->fontsize, c->fontid);
        }
        if (KIV_get_errnum(kiv) != 0)
            return; // the page's content failed
        KIV_close_page(kiv, page);
        if (!j->chars)
            putchar('\f');
    }
    KIV_close_document(kiv, doc);
}

int execute(const text_job &j)
{
    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        printf("error 1000: Out of memory in function KIV_new\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    int status = probe::EXIT_OK;
    if (KIV_guard(kiv, [&] { run_pages(kiv, &j); }) != 0)
        status = probe::EXIT_ENGINE_ERROR;
    fflush(stdout);
    if (status != probe::EXIT_OK || KIV_get_errnum(kiv) != 0) {
        printf("error %d: %s\n", KIV_get_errnum(kiv), KIV_get_errmsg(kiv));
        status = probe::EXIT_ENGINE_ERROR;
    }
    KIV_delete(kiv);
    return status;
}

// Braces around a value of an option list, so that blanks and braces inside survive.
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

int run_text(const std::vector<std::string> &args)
{
    const char *usage = "FILE [--password P] [--pages A-B] "
                        "[--granularity glyph|word|line|zone|page] [--docopt LIST] "
                        "[--pageopt LIST]";
    if (args.empty())
        return probe::usage_error("text", usage);
    text_job j;
    j.file = args[0];
    std::string granularity = "page", password, docopt, pageopt;
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return probe::usage_error("text", usage);
        const std::string &k = args[i], &v = args[i + 1];
        if (k == "--password")
            password = v;
        else if (k == "--pages") {
            if (!parse_range(v, &j.first, &j.last))
                return probe::usage_error("text", usage);
        } else if (k == "--granularity")
            granularity = v;
        else if (k == "--docopt")
            docopt = v;
        else if (k == "--pageopt")
            pageopt = v;
        else
            return probe::usage_error("text", usage);
    }
    j.docopt = "wordseparator=U+0020 lineseparator=U+000A zoneseparator=U+000A " + docopt;
    if (!password.empty())
        j.docopt += " password=" + braced(password);
    j.pageopt = "granularity=" + granularity + " " + pageopt;
    j.unit_lines = granularity == "word" || granularity == "line" || granularity == "zone";
    j.unit_gaps = granularity == "zone";
    return execute(j);
}

int run_chars(const std::vector<std::string> &args)
{
    const char *usage = "FILE N [PASSWORD]";
    if (args.size() < 2 || args.size() > 3)
        return probe::usage_error("chars", usage);
    text_job j;
    j.file = args[0];
    char *end = nullptr;
    long n = strtol(args[1].c_str(), &end, 10);
    if (*end != 0 || n < 1 || n > 0x7FFFFFFF)
        return probe::usage_error("chars", usage);
    j.first = j.last = static_cast<int>(n);
    j.chars = true;
    if (args.size() == 3)
        j.docopt = "password=" + braced(args[2]);
    j.pageopt = "granularity=glyph topdown={output=true}";
    return execute(j);
}

probe::registrar reg_text({"text",
                           "FILE [--password P] [--pages A-B] [--granularity "
                           "glyph|word|line|zone|page] [--docopt LIST] [--pageopt LIST]",
                           run_text});
probe::registrar reg_chars({"chars", "FILE N [PASSWORD]", run_chars});

} // namespace
