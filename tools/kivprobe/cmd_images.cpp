// kivprobe images FILE N [--password P] [--pageopt LIST] [--props]: one line per image placement
//   of page N as KIV_get_image_info gives it, in the engine's order: "IMAGEID X Y WIDTH HEIGHT
//   ALPHA BETA". Unless LIST names skipengines, the text engine is skipped (the placements do not
//   need it). The document's images are numbered first (in document order), so ids agree between
//   runs. With --props the core collects its properties text while the page is opened, printed
//   last as "properties: TEXT".
// kivprobe writeimage FILE IMAGEID OUTBASE [--password P] [--imgopt LIST]: writes one image file
//   through KIV_write_image_file (the engine adds the extension) and prints "FORMAT FILENAME";
//   OUTBASE is taken byte for byte (as UTF-8), relative to the working folder when relative.
//   With --pages A-B those pages are opened first (with --pageopt), so the artificial images
//   their merging registers get the ids `images` printed for them.
// Both exit 1 with "error NNNN: message" on standard error when the engine fails.
#include "kiv_engine.h"
#include "kivlib.h"
#include "pc_string.h"
#include "pi_source.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

using probe::braced;
using probe::parse_range;

struct image_job {
    std::string file, docopt, pageopt, imgopt, outbase;
    int page = 0;
    int imageid = -1;
    int first = 0, last = -1; // pages opened before a write
    bool write = false;
    bool props = false;
    probe::error_context context;
};

const char *extension(int format)
{
    switch (format) {
    case 10:
        return ".tif";
    case 20:
        return ".jpg";
    case 30:
        return ".jpx";
    case 40:
        return ".raw";
    default:
        return "";
    }
}

// Runs inside the caller's try frame; owns nothing with a destructor.
void run_job(KIV *kiv, image_job *j, bool *failed)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0) {
        *failed = true;
        return;
    }
    j->context.page_count = probe::document_page_count(kiv->documents[doc].reader);
    // image ids in document order, the same in every run whatever page is opened first
    KIV_zolt_get_number(kiv, doc, "length:images");
    if (!j->write) {
        if (j->props && kiv->core->propsbuf == nullptr)
            kiv->core->propsbuf = kiv_pdc_bs_new(kiv->core);
        int page = KIV_open_page(kiv, doc, j->page, j->pageopt.c_str());
        if (page < 0) {
            *failed = true;
            return;
        }
        for (const KIV_image_info *i; (i = KIV_get_image_info(kiv, page)) != nullptr;)
            printf("%d %.2f %.2f %.2f %.2f %.2f %.2f\n", i->imageid, i->x + 0.0, i->y + 0.0,
                   i->width + 0.0, i->height + 0.0, i->alpha + 0.0, i->beta + 0.0);
        if (j->props)
            printf("properties: %s\n", kiv_pdc_bs_get_cptr(kiv->core->propsbuf));
        KIV_close_page(kiv, page);
    } else {
        int count = kiv->documents[doc].props->page_count;
        int last = j->last < 0 || j->last > count ? count : j->last;
        for (int n = j->first; n >= 1 && n <= last; ++n) {
            int page = KIV_open_page(kiv, doc, n, j->pageopt.c_str());
            if (page < 0) {
                *failed = true;
                return;
            }
            KIV_close_page(kiv, page);
        }
        // the name is the bytes given: one that starts with a byte-order mark of its own is
        // marked as UTF-8 once more, since the engine's file-name handling takes a leading mark
        // for that marking and drops it
        const std::string bom = "\xEF\xBB\xBF";
        const std::string name = j->outbase.compare(0, 3, bom) == 0 ? bom + j->outbase : j->outbase;
        std::string opts = "filename=" + braced(name) + " " + j->imgopt;
        int format = KIV_write_image_file(kiv, doc, j->imageid, opts.c_str());
        if (format < 0) {
            *failed = true;
            return;
        }
        printf("%d %s%s\n", format, j->outbase.c_str(), extension(format));
    }
    KIV_close_document(kiv, doc);
}

int execute(image_job &j)
{
    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        fflush(stdout);
        fprintf(stderr, "error 1000: Out of memory in function KIV_new\n");
        return probe::EXIT_ENGINE_ERROR;
    }
    int status = probe::EXIT_OK;
    bool failed = false;
    if (KIV_guard(kiv, [&] { run_job(kiv, &j, &failed); }) != 0)
        status = probe::EXIT_ENGINE_ERROR;
    fflush(stdout);
    if (status != probe::EXIT_OK || failed || KIV_get_errnum(kiv) != 0) {
        fprintf(stderr, "%s\n",
                probe::error_text(KIV_get_errnum(kiv), KIV_get_errmsg(kiv), j.context).c_str());
        status = probe::EXIT_ENGINE_ERROR;
    }
    KIV_delete(kiv);
    return status;
}

bool parse_int(const std::string &s, long lo, long hi, int *out)
{
    char *end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != 0 || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

const char *images_usage = "FILE N [--password P] [--pageopt LIST] [--props]";
const char *write_usage =
    "FILE IMAGEID OUTBASE [--password P] [--imgopt LIST] [--pages A-B] [--pageopt LIST]";

int run_images(const std::vector<std::string> &args)
{
    if (args.size() < 2)
        return probe::usage_error("images", images_usage, "a file and a page number are needed");
    image_job j;
    j.file = args[0];
    const std::string problem = probe::page_problem("page", args[1]);
    if (!problem.empty() || !parse_int(args[1], 1, 0x7FFFFFFF, &j.page))
        return probe::usage_error("images", images_usage, problem);
    std::string password, pageopt;
    for (size_t i = 2; i < args.size(); i += 2) {
        const std::string &k = args[i];
        if (k == "--props") {
            j.props = true;
            --i;
            continue;
        }
        if (k != "--password" && k != "--pageopt")
            return probe::usage_error("images", images_usage, "unknown option '" + k + "'");
        if (i + 1 >= args.size())
            return probe::usage_error("images", images_usage, k + " needs a value");
        if (k == "--password")
            password = args[i + 1];
        else
            pageopt = args[i + 1];
    }
    if (!password.empty())
        j.docopt = "password=" + braced(password);
    j.context.password_given = !password.empty();
    j.pageopt = pageopt.find("skipengines") == std::string::npos ? "skipengines={text} " + pageopt
                                                                 : pageopt;
    return execute(j);
}

int run_writeimage(const std::vector<std::string> &args)
{
    if (args.size() < 3)
        return probe::usage_error("writeimage", write_usage,
                                  "a file, an image id and an output name are needed");
    image_job j;
    j.write = true;
    j.file = args[0];
    if (!parse_int(args[1], -2147483647L - 1, 0x7FFFFFFF, &j.imageid))
        return probe::usage_error("writeimage", write_usage,
                                  "'" + args[1] + "' is not an image id (a whole number)");
    j.outbase = args[2];
    std::string password, pageopt;
    for (size_t i = 3; i < args.size(); i += 2) {
        const std::string &k = args[i];
        if (k != "--password" && k != "--imgopt" && k != "--pageopt" && k != "--pages")
            return probe::usage_error("writeimage", write_usage, "unknown option '" + k + "'");
        if (i + 1 >= args.size())
            return probe::usage_error("writeimage", write_usage, k + " needs a value");
        const std::string &v = args[i + 1];
        if (k == "--password")
            password = v;
        else if (k == "--imgopt")
            j.imgopt = v;
        else if (k == "--pageopt")
            pageopt = v;
        else {
            const std::string problem = probe::range_problem("--pages", v);
            if (!problem.empty() || !parse_range(v, &j.first, &j.last))
                return probe::usage_error("writeimage", write_usage, problem);
        }
    }
    if (!password.empty())
        j.docopt = "password=" + braced(password);
    j.context.password_given = !password.empty();
    j.pageopt = pageopt.find("skipengines") == std::string::npos ? "skipengines={text} " + pageopt
                                                                 : pageopt;
    return execute(j);
}

probe::registrar reg_images({"images", images_usage, run_images});
probe::registrar reg_writeimage({"writeimage", write_usage, run_writeimage});

probe::help_registrar help_images(
    "images",
    "One line for each image placed on page N of the PDF file FILE: IMAGEID X Y WIDTH HEIGHT\n"
    "ALPHA BETA (docs/images.md). Pages are numbered from 1.\n"
    "  --password P    the password of an encrypted file\n"
    "  --pageopt LIST  page options (the text engine is skipped unless LIST names skipengines)\n"
    "  --props         the properties text the engine gathers, last, as \"properties: TEXT\"\n");
probe::help_registrar help_writeimage(
    "writeimage",
    "Writes the image IMAGEID of the PDF file FILE into OUTBASE plus the extension the engine\n"
    "chooses, and prints \"FORMAT FILENAME\" (docs/images.md).\n"
    "  --password P    the password of an encrypted file\n"
    "  --imgopt LIST   image options\n"
    "  --pages A-B     opens these pages first (with --pageopt), so that the merged images\n"
    "                  they make get the ids `images` prints for them\n");

} // namespace
