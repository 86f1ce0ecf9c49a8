// The public functions: entry check, logging, the worker through the core's one boundary, the
// result line. An error a function does not catch leaves through the caller's try frame after
// every C++ frame of the call has been destroyed.
#include "kiv_img.h"
#include "kiv_lifecycle.h"
#include "kiv_version.h"
#include "kiv_xml.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_unicode.h"
#include "pi_errors.h"
#include "pi_zolt.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// A null handle has no core to raise an error on, so the message goes to stderr and the public
// function returns its own neutral value, such as -1, 0, nullptr or an empty string. Null is the
// only bad pointer detected here; the functions read kiv->core straight after this check.
bool object_ok(const KIV *kiv)
{
    if (kiv == nullptr) {
        fprintf(stderr, "*** Library context pointer %p is invalid ***\n",
                static_cast<const void *>(kiv));
        return false;
    }
    return true;
}

// An option list as the log may show it: its secrets masked, when the call is logged at all.
const char *logged_list(pdc_core *core, const char *optlist, const pdc_option_def *defs)
{
    // A null list goes back as it came, and the masking work is done only when api logging is
    // enabled at level 1, the same level that enter tests before it formats the arguments.
    if (optlist == nullptr || !kiv_pdc_logg_is_enabled(core, 1, trc_api))
        return optlist;
    return kiv_pdc_mask_optlist(core, optlist, defs);
}

// Entry of a public call. full: refuse in the error state, clear the error number. Logs the
// name and the call's arguments. Runs inside the boundary: reading KIVLOGGING may raise.
bool enter(KIV *kiv, const char *name, bool full, const char *fmt, ...)
{
    pdc_core *core = kiv->core;
    // The core logs the name here and the arguments follow below, so both make up one log entry.
    // On false the caller must return its failure value at once, without running the worker or
    // logging a result line.
    if (!kiv_pdc_enter_api_logg(core, name, full ? 1 : 0, nullptr))
        return false;
    if (fmt != nullptr && kiv_pdc_logg_is_enabled(core, 1, trc_api)) {
        va_list ap;
        va_start(ap, fmt);
        kiv_pdc_logg_output(core, fmt, ap);
        va_end(ap);
    }
    return true;
}

// The numbers are what the option parser stores in the request for each keyword, so they have to
// agree with what the image writer expects. The tables carry no count; the null entry marks their
// end.
const pdc_keylist kiv_compression_keylist[] = {{"auto", 0}, {"none", 1}, {nullptr, 0}};
const pdc_keylist kiv_imageformat_keylist[] = {{"auto", 0}, {"jpeg", 20}, {"jpx", 30},
                                               {"raw", 40}, {"tiff", 10}, {nullptr, 0}};

// KIV_write_image_file uses this table twice, to mask the list for the log and to parse it. The
// names must stay equal to the strings it later passes to kiv_pdc_get_optvalues.
const pdc_option_def kiv_image_options[] = {
    {"compression", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_compression_keylist},
    {"format", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_imageformat_keylist},
    {"keepxmp", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"filename", pdc_stringlist, 0, 1, 1, 1, 1024, nullptr},
    {"typeonly", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// Path classes the getters answer themselves.
enum path_class { path_other = 0, path_major, path_minor, path_revision, path_version };

// The match is exact and case-sensitive: "version" gives path_version, while "/version" or
// "Version" gives path_other and is left to the document lookup. Null counts as path_other.
path_class classify(const char *path)
{
    if (path == nullptr)
        return path_other;
    if (strcmp(path, "major") == 0)
        return path_major;
    if (strcmp(path, "minor") == 0)
        return path_minor;
    if (strcmp(path, "revision") == 0)
        return path_revision;
    if (strcmp(path, "version") == 0)
        return path_version;
    return path_other;
}

// The path with its arguments in the core's temporary memory, and the text classified ("%s"
// stands for its first argument).
struct formatted_path {
    const char *text;
    // Judged from the format or its first argument, not from the finished text: "%s%s" with "ma"
    // and "jor" yields the text "major" but the class path_other.
    path_class cls;
};

// Formats in two passes, one to measure and one to write. With "a[%d]" and 12 the first pass
// returns 5, 6 bytes are allocated and the text is "a[12]". The caller must have started ap and
// read nothing from it; afterwards ap is used up and may only be ended.
formatted_path format_path(pdc_core *core, const char *fmt, va_list ap)
{
    if (fmt == nullptr)
        fmt = "";
    va_list copy;
    // A va_list can be walked only once, so the measuring pass gets a copy and ap itself is kept
    // for the writing pass.
    va_copy(copy, ap);
    path_class cls = classify(fmt);
    if (strcmp(fmt, "%s") == 0) {
        // Only for the exact format "%s" is the first argument known to be a string; fetching it
        // as a pointer under another format would be undefined behaviour. A separate copy keeps
        // this read from moving ap forward.
        va_list first;
        va_copy(first, ap);
        cls = classify(va_arg(first, const char *));
        va_end(first);
    }
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // vsnprintf reports a formatting error as a negative number. Treating it as length 0 still
    // allocates one byte and limits the second pass to that byte.
    if (n < 0)
        n = 0;
    // The extra byte is for the terminator, which the length returned by vsnprintf leaves out.
    auto *buf = static_cast<char *>(
        kiv_pdc_malloc_tmp(core, static_cast<long>(n) + 1, "kiv_format_path", nullptr, nullptr));
    vsnprintf(buf, static_cast<size_t>(n) + 1, fmt, ap);
    return {buf, cls};
}

// Completes the argument list that the getters' entry format leaves open: enter logs the
// unexpanded path inside a log comment, and this adds the expanded path and the closing
// parenthesis. It therefore has to run before anything else is logged for the call.
void logg_path(pdc_core *core, const char *text)
{
    if (kiv_pdc_logg_is_enabled(core, 1, trc_api))
        kiv_pdc_logg(core, " \"%s\")\n", text);
}

// The angle fields of the records are logged only when they are not (nearly) zero.
void logg_angles(pdc_core *core, double alpha, double beta)
{
    // The absolute value lets negative angles through. The threshold is finer than the two
    // decimals printed, so 0.00001 is still logged, as "alpha=0.00".
    if (std::fabs(alpha) > 0.000001)
        kiv_pdc_logg(core, " alpha=%.2f", alpha);
    if (std::fabs(beta) > 0.000001)
        kiv_pdc_logg(core, " beta=%.2f", beta);
}

// The returned character record, at api level 3.
void logg_char_info(pdc_core *core, const KIV_char_info *ci)
{
    // The record is one log line put together by many calls, so nothing else may be logged between
    // the opening bracket and the final "]\n".
    if (ci == nullptr || !kiv_pdc_logg_is_enabled(core, 3, trc_api))
        return;
    kiv_pdc_logg(core, "[");
    if (ci->type != 11)
        kiv_pdc_logg(core, "uv=U+%04X", ci->uv);
    // "%c" writes a single byte, so the character itself is shown only for values from 32 to 255.
    // An ordinary character 0x41 appears as "uv=U+0041 'A'".
    if (ci->uv >= 32 && ci->uv <= 255)
        kiv_pdc_logg(core, " '%c'", ci->uv);
    if (ci->type != 0)
        kiv_pdc_logg(core, " type=%d", ci->type);
    if (ci->attributes != 0) {
        kiv_pdc_logg(core, " attributes=0x%02x", ci->attributes);
        // The position in this array is the bit number, so the order must follow the attribute
        // bits, and the loop bound below must grow with the array.
        const char *const names[] = {"/sub",
                                     "/sup",
                                     "/dropcap",
                                     "/shadow",
                                     "/dehyphenation_pre",
                                     "/dehyphenation_artifact",
                                     "/dehyphenation_post"};
        // An attribute value of 0x05 has bits 0 and 2 set and is logged as
        // "attributes=0x05/sub/dropcap". Bits above 6 show up only in the hexadecimal value.
        for (int bit = 0; bit < 7; ++bit)
            if (ci->attributes & (1 << bit))
                kiv_pdc_logg(core, "%s", names[bit]);
    }
    if (ci->unknown)
        kiv_pdc_logg(core, " unknown");
    kiv_pdc_logg(core, " x=%.2f y=%.2f", ci->x, ci->y);
    if (ci->type <= 9)
        kiv_pdc_logg(core, " width=%.2f", ci->width);
    logg_angles(core, ci->alpha, ci->beta);
    kiv_pdc_logg(core, " fontid=%d fontsize=%.2f", ci->fontid, ci->fontsize);
    if (ci->textrendering != 0)
        kiv_pdc_logg(core, " textrendering=%d", ci->textrendering);
    kiv_pdc_logg(core, "]\n");
}

// The returned image record, at api level 3.
void logg_image_info(pdc_core *core, const KIV_image_info *ii)
{
    if (ii == nullptr || !kiv_pdc_logg_is_enabled(core, 3, trc_api))
        return;
    kiv_pdc_logg(core, "[x=%.2f y=%.2f width=%.2f height=%.2f", ii->x, ii->y, ii->width,
                 ii->height);
    logg_angles(core, ii->alpha, ii->beta);
    kiv_pdc_logg(core, " imageid=%d]\n", ii->imageid);
}

// The zolt context of a document handle; raises for a bad handle.
zolt_context *doc_zolt(KIV *kiv, int doc)
{
    // The check can also come back without a document, because a raise returns while another error
    // is pending. The null result lets the getters fall back to their default value.
    kiv_document *d = kiv_check_document(kiv, doc);
    return d != nullptr ? d->zolt : nullptr;
}

} // namespace

extern "C" {

KIV *KIV_new(void) { return kiv_lifecycle_new(nullptr, nullptr); }

// Deletion goes ahead in the error state too: enter is called with full false and its result is
// ignored, so a refused or failed entry does not keep the object alive.
void KIV_delete(KIV *kiv)
{
    if (!object_ok(kiv))
        return;
    pdc_core *core = kiv->core;
    // no caller frame guards the deletion: a failure while closing is dropped
    kiv_pdc_try(core, [&] { enter(kiv, "KIV_delete", false, "(kiv_%p)\n", kiv); });
    kiv_lifecycle_delete(kiv);
}

void KIV_set_option(KIV *kiv, const char *optlist)
{
    if (!object_ok(kiv))
        return;
    pdc_core *core = kiv->core;
    kiv_pdc_api_boundary(core, [&] {
        if (!enter(kiv, "KIV_set_option", true, "(kiv_%p, \"%s\")\n", kiv,
                   logged_list(core, optlist, kiv_options)))
            return;
        kiv__set_option(kiv, optlist);
        kiv_pdc_logg_exit_api(core, 1, nullptr);
    });
}

int KIV_open_document(KIV *kiv, const char *filename, int len, const char *optlist)
{
    if (!object_ok(kiv))
        return -1;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&] {
        // Entry and argument logging are separate steps here instead of one call to enter, so the
        // option list is masked only after the call has been accepted.
        if (!kiv_pdc_enter_api_logg(core, "\nKIV_open_document", 1, nullptr))
            return -1;
        // "%T" takes two arguments, the string and its byte count, which is why len is passed
        // twice: once for "%T" and once for the "%d" after it.
        if (kiv_pdc_logg_is_enabled(core, 1, trc_api))
            kiv_pdc_logg(core, "(kiv_%p, \"%T\", %d, \"%s\")\n", static_cast<void *>(kiv), filename,
                         len, len, kiv_pdc_mask_optlist(core, optlist, kiv_document_options));
        // The worker fills extras while opening, and kiv_lifecycle_opened receives them together
        // with the handle. The handle that function returns is the one logged and given to the
        // caller, so it replaces the worker's value.
        kiv_document_extras extras;
        int doc = kiv__open_document(kiv, filename, len, optlist, &extras);
        doc = kiv_lifecycle_opened(kiv, doc, extras, optlist, kiv_document_options);
        kiv_pdc_logg_exit_api(core, 1, "[%d]\n", doc);
        return doc;
    });
}

int KIV_open_document_mem(KIV *kiv, const void *data, size_t size, const char *optlist)
{
    if (!object_ok(kiv))
        return -1;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&] {
        if (!kiv_pdc_enter_api_logg(core, "\nKIV_open_document_mem", 1, nullptr))
            return -1;
        // Only the address and size of the data are logged, not its bytes. The memory variant has
        // its own option table, and the same table must be used for masking here and for
        // kiv_lifecycle_opened below.
        if (kiv_pdc_logg_is_enabled(core, 1, trc_api))
            kiv_pdc_logg(core, "(kiv_%p, data_%p, %ld, \"%s\")\n", static_cast<void *>(kiv), data,
                         static_cast<long>(size),
                         kiv_pdc_mask_optlist(core, optlist, kiv_document_mem_options));
        kiv_document_extras extras;
        int doc = kiv__open_document_mem(kiv, data, size, optlist, &extras);
        doc = kiv_lifecycle_opened(kiv, doc, extras, optlist, kiv_document_mem_options);
        kiv_pdc_logg_exit_api(core, 1, "[%d]\n", doc);
        return doc;
    });
}

void KIV_close_document(KIV *kiv, int doc)
{
    if (!object_ok(kiv))
        return;
    pdc_core *core = kiv->core;
    kiv_pdc_api_boundary(core, [&] {
        // The newline at the start of the name sets the call apart in the log, as it does for
        // opening documents and pages.
        if (!enter(kiv, "\nKIV_close_document", true, "(kiv_%p, %d)\n", kiv, doc))
            return;
        kiv_lifecycle_close(kiv, doc);
        kiv_pdc_logg_exit_api(core, 1, "\n");
    });
}

int KIV_open_page(KIV *kiv, int doc, int pagenumber, const char *optlist)
{
    if (!object_ok(kiv))
        return -1;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&] {
        if (!enter(kiv, "\nKIV_open_page", true, "(kiv_%p, %d, %d, \"%s\")\n", kiv, doc, pagenumber,
                   logged_list(core, optlist, kiv_open_page_options)))
            return -1;
        int page = kiv__open_page(kiv, doc, pagenumber, optlist);
        kiv_pdc_logg_exit_api(core, 1, "[%d]\n", page);
        return page;
    });
}

void KIV_close_page(KIV *kiv, int page)
{
    if (!object_ok(kiv))
        return;
    pdc_core *core = kiv->core;
    kiv_pdc_api_boundary(core, [&] {
        if (!enter(kiv, "KIV_close_page", true, "(kiv_%p, %d)\n", kiv, page))
            return;
        kiv__close_page(kiv, page);
        kiv_pdc_logg_exit_api(core, 1, nullptr);
    });
}

const char *KIV_get_text(KIV *kiv, int page, int *len)
{
    // Cleared before any check, so the caller reads 0 instead of a stale length when the handle is
    // null, the entry is refused or the worker raises.
    if (len != nullptr)
        *len = 0;
    if (!object_ok(kiv))
        return nullptr;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&]() -> const char * {
        if (!enter(kiv, "KIV_get_text", true, "(kiv_%p, %d)\n", kiv, page))
            return nullptr;
        int n = 0;
        const char *text = kiv__get_text(kiv, page, &n);
        if (len != nullptr)
            *len = n;
        // The caller gets n in units of the text format, while "%T" wants bytes: n = 5 means 10
        // bytes in UTF-16 and 20 in UTF-32. For the remaining format bytes stays 0, the count this
        // code also passes for its other 8-bit strings.
        int bytes = 0;
        if (kiv->textformat == KIV_TEXT_UTF16) {
            // The width tells the log how to read a "%T" string, so it has to be set before the
            // result line is written.
            kiv->logg_width = 16;
            bytes = 2 * n;
        } else if (kiv->textformat == KIV_TEXT_UTF32) {
            kiv->logg_width = 32;
            bytes = 4 * n;
        } else {
            kiv->logg_width = 8;
        }
        kiv_pdc_logg_exit_api(core, 1, "[\"%T\", len=%d]\n", text, bytes, n);
        return text;
    });
}

const KIV_char_info *KIV_get_char_info(KIV *kiv, int page)
{
    if (!object_ok(kiv))
        return nullptr;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&]() -> const KIV_char_info * {
        if (!enter(kiv, "KIV_get_char_info", true, "(kiv_%p, %d)\n", kiv, page))
            return nullptr;
        // A null record is passed on as it is: the record logger skips it, and the result line
        // then shows just the null pointer.
        const KIV_char_info *ci = kiv__get_char_info(kiv, page);
        logg_char_info(core, ci);
        kiv_pdc_logg_exit_api(core, 1, "[%p]\n", static_cast<const void *>(ci));
        return ci;
    });
}

const KIV_image_info *KIV_get_image_info(KIV *kiv, int page)
{
    if (!object_ok(kiv))
        return nullptr;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&]() -> const KIV_image_info * {
        if (!enter(kiv, "KIV_get_image_info", true, "(kiv_%p, %d)\n", kiv, page))
            return nullptr;
        const KIV_image_info *ii = kiv__get_image_info(kiv, page);
        logg_image_info(core, ii);
        kiv_pdc_logg_exit_api(core, 1, "[%p]\n", static_cast<const void *>(ii));
        return ii;
    });
}

int KIV_write_image_file(KIV *kiv, int doc, int imageid, const char *optlist)
{
    if (!object_ok(kiv))
        return -1;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&] {
        if (!enter(kiv, "KIV_write_image_file", true, "(kiv_%p, %d, %d, \"%s\")\n", kiv, doc,
                   imageid, logged_list(core, optlist, kiv_image_options)))
            return -1;
        // every failure is caught here, a bad handle and a bad option list included
        int result = -1;
        // This inner try keeps errors away from the caller's try frame. The assignment to result
        // is the last step, so a raise anywhere before it leaves -1, which is then logged and
        // returned like any other result.
        kiv_pdc_try(core, [&] {
            // the handle first: a bad handle is the answer whatever the option list holds
            kiv_document *d = kiv_check_document(kiv, doc);
            // The guard holds the parsed list until the lambda ends, whether by return or by
            // raise. It is declared before req and so outlives it, the file writing included.
            pdc_optionlist_guard parsed{
                core, kiv_pdc_parse_optionlist(core, optlist, kiv_image_options, 1)};
            kiv_ip_request req;
            kiv_pdc_get_optvalues("typeonly", parsed.list, &req.typeonly, nullptr);
            kiv_pdc_get_optvalues("compression", parsed.list, &req.compression, nullptr);
            kiv_pdc_get_optvalues("format", parsed.list, &req.format, nullptr);
            kiv_pdc_get_optvalues("keepxmp", parsed.list, &req.keepxmp, nullptr);
            char **names = nullptr;
            // A string option comes back through the last argument as an array of strings; the
            // single file name is its first element.
            if (kiv_pdc_get_optvalues("filename", parsed.list, nullptr,
                                      reinterpret_cast<void **>(&names))) {
                // a name marked UTF-8 by its byte-order mark goes through the core's
                // file-name handling like every other file name
                req.filename = kiv_pdc_check_filename(core, names[0]);
                req.has_filename = true;
            }
            // Asking only for the type writes no file, so a name is required only without
            // typeonly. The return is needed because the raise comes back while another error is
            // pending, and the writer must not run then.
            if (!req.typeonly && !req.has_filename) {
                kiv_pdc_error(core, 8302, nullptr, nullptr, nullptr, nullptr);
                return;
            }
            result = kiv_ip_write_file(kiv_doc_images(kiv, d), imageid, req);
        });
        kiv_pdc_logg_exit_api(core, 1, "[%d]\n", result);
        return result;
    });
}

int KIV_process_page(KIV *kiv, int doc, int pagenumber, const char *optlist)
{
    // -1 when nothing could be written: a refused call; 1 once the page call reached the output,
    // a failure recorded in it included
    if (!object_ok(kiv))
        return -1;
    pdc_core *core = kiv->core;
    return kiv_pdc_api_boundary(core, [&] {
        if (!enter(kiv, "KIV_process_page", true, "(kiv_%p, %d, %d, \"%s\")\n", kiv, doc,
                   pagenumber, logged_list(core, optlist, kiv_open_page_options)))
            return -1;
        // Nothing is read back from the worker: getting past this line means it did not raise, and
        // that alone makes the result 1.
        kiv__process_page(kiv, doc, pagenumber, optlist);
        kiv_pdc_logg_exit_api(core, 1, "\n");
        return 1;
    });
}

double KIV_zolt_get_number(KIV *kiv, int doc, const char *path, ...)
{
    if (!object_ok(kiv))
        return 0.0;
    pdc_core *core = kiv->core;
    va_list ap;
    // va_start has to be in the variadic function itself, not in the lambda; the lambda reaches ap
    // by reference and format_path uses it up.
    va_start(ap, path);
    double result = kiv_pdc_api_boundary(core, [&] {
        if (!enter(kiv, "KIV_zolt_get_number", true, "(kiv_%p, %d, /*\"%s\"*/", kiv, doc,
                   path != nullptr ? path : ""))
            return 0.0;
        formatted_path fp = format_path(core, path, ap);
        logg_path(core, fp.text);
        double v = 0.0;
        // The version numbers are answered without looking at doc, so even an invalid handle gives
        // 4.0 for "major" and 1.0 for "minor". "revision" keeps the initial 0.0. All other paths,
        // "version" included, go to the document.
        if (fp.cls == path_major)
            v = 4.0;
        else if (fp.cls == path_minor)
            v = 1.0;
        else if (fp.cls != path_revision) {
            // The expanded path is passed as an argument to "%s" and not as the format, so a
            // percent sign inside it is not expanded a second time.
            if (zolt_context *z = doc_zolt(kiv, doc))
                v = kiv_rux_zolt_getnum(z, "%s", fp.text);
        }
        kiv_pdc_logg_exit_api(core, 1, "[%f]\n", v);
        return v;
    });
    va_end(ap);
    return result;
}

const char *KIV_zolt_get_string(KIV *kiv, int doc, const char *path, ...)
{
    if (!object_ok(kiv))
        return "";
    pdc_core *core = kiv->core;
    kiv->logg_width = 8;
    // This shortcut looks at the unexpanded path only and returns before entry, so the call is
    // neither refused nor logged.
    if (path != nullptr && strcmp(path, "version") == 0)
        return KIV_FULL_VERSION; // also in the error state, unconverted
    va_list ap;
    va_start(ap, path);
    const char *result = kiv_pdc_api_boundary(core, [&]() -> const char * {
        if (!enter(kiv, "KIV_zolt_get_string", true, "(kiv_%p, %d, /*\"%s\"*/", kiv, doc,
                   path != nullptr ? path : ""))
            return "";
        formatted_path fp = format_path(core, path, ap);
        logg_path(core, fp.text);
        const char *v = "";
        // Reached when "version" came as the argument of "%s", since the plain path was answered
        // above. This route needs an accepted entry, but doc is still not checked.
        if (fp.cls == path_version)
            v = KIV_FULL_VERSION;
        else if (zolt_context *z = doc_zolt(kiv, doc))
            v = kiv_rux_zolt_getstr(z, "%s", fp.text);
        // Converted before the result line, so the log shows the string the caller receives.
        v = kiv_pdc_exit_string_api(core, v);
        kiv_pdc_logg_exit_api(core, 1, "[\"%T\"]\n", v, 0);
        return v;
    });
    va_end(ap);
    return result;
}

const unsigned char *KIV_zolt_get_stream(KIV *kiv, int doc, int *len, const char *optlist,
                                         const char *path, ...)
{
    // Static, so the pointer stays valid after the return. Callers get a pointer to one zero byte
    // where there is no data, never null.
    static const unsigned char empty[1] = {0};
    if (!object_ok(kiv))
        return empty;
    pdc_core *core = kiv->core;
    va_list ap;
    va_start(ap, path);
    const unsigned char *result = kiv_pdc_api_boundary(core, [&]() -> const unsigned char * {
        if (!enter(kiv, "KIV_zolt_get_stream", true, "(kiv_%p, %d, \"%s\", /*\"%s\"*/", kiv, doc,
                   optlist, path != nullptr ? path : ""))
            return empty;
        formatted_path fp = format_path(core, path, ap);
        logg_path(core, fp.text);
        kiv->logg_width = 0;
        zolt_context *z = doc_zolt(kiv, doc);
        if (z == nullptr)
            return empty;
        int64_t n = 0;
        const char *data = kiv_rux_zolt_getstream(z, &n, optlist, "%s", fp.text);
        // The test has to come before the casts below: a length of 3000000000 is above the
        // 2147483647 a 32-bit int can hold and would reach the caller as a wrong number.
        if (n > INT_MAX) // the length reaches the caller as an int
            rux_fail_limit(kiv_rux_zolt_rux(z), "zolt_stream_length", n);
        if (len != nullptr)
            *len = static_cast<int>(n);
        // the bytes as they are (log string width 0); an empty stream logs as ""
        kiv_pdc_logg_exit_api(core, 1, "[\"%T\", len=%d]\n", n > 0 ? data : "", static_cast<int>(n),
                              static_cast<int>(n));
        // A null data pointer is replaced here, while the length already stored for the caller
        // stays as the lookup reported it.
        return data != nullptr ? reinterpret_cast<const unsigned char *>(data) : empty;
    });
    va_end(ap);
    kiv->logg_width = 0;
    return result;
}

const char *KIV_utf8_to_utf16(KIV *kiv, const char *utf8string, const char *ordering, int *size)
{
    if (!object_ok(kiv))
        return "";
    pdc_core *core = kiv->core;
    const char *result = kiv_pdc_api_boundary(core, [&]() -> const char * {
        // The size is mandatory because UTF-16 text contains zero bytes, for ASCII characters for
        // instance, so the caller cannot find its end by searching for a terminator.
        if (size == nullptr) {
            kiv_pdc_error(core, 1100, "size", nullptr, nullptr, nullptr);
            return ""; // the raise returns while another error is pending
        }
        if (ordering == nullptr || *ordering == 0)
            ordering = "utf16";
        // With unicaplang set the conversion runs without the entry check and without any log
        // output; errors still leave through the boundary around it.
        if (core->unicaplang)
            return kiv_pdc_utf8_to_utf16(core, utf8string, ordering, PDC_CONV_RINGSTRING, size);
        if (kiv_pdc_logg_is_enabled(core, 1, trc_api))
            kiv_pdc_logg(core, "/* ");
        if (!enter(kiv, "KIV_utf8_to_utf16", true, "(kiv_%p, \"%T\", \"%s\", &size_%p) */\n", kiv,
                   utf8string, 0, ordering, static_cast<void *>(size)))
            return "";
        const char *s =
            kiv_pdc_utf8_to_utf16(core, utf8string, ordering, PDC_CONV_RINGSTRING, size);
        kiv_pdc_logg_exit_api(core, 0, "/* [\"%T\", size=%d] */\n", s, *size, *size);
        return s;
    });
    kiv->logg_width = 16;
    return result;
}

int KIV_get_errnum(KIV *kiv)
{
    if (!object_ok(kiv))
        return 0;
    // The entry is made with full false, which lets the call through in the error state and leaves
    // the error number uncleared for the read below. The result of enter is ignored, so the number
    // is returned either way.
    pdc_core *core = kiv->core;
    // a boundary, not an internal try level: an internal catch would end the error state
    kiv_pdc_api_boundary(core, [&] { enter(kiv, "KIV_get_errnum", false, "(kiv_%p)\n", kiv); });
    int n = kiv_pdc_get_errnum(core);
    kiv_pdc_logg_exit_api(core, 0, "[%d]\n", n);
    return n;
}

const char *KIV_get_errmsg(KIV *kiv)
{
    if (!object_ok(kiv))
        return "";
    pdc_core *core = kiv->core;
    const char *msg = kiv_pdc_api_boundary(core, [&] {
        enter(kiv, "KIV_get_errmsg", false, "(kiv_%p)\n", kiv);
        const char *m = kiv_pdc_get_errmsg(core);
        return m != nullptr ? m : "";
    });
    // The converted string is kept apart from msg: the caller receives out, while the result line
    // logs the message as the core supplied it.
    const char *out =
        kiv_pdc_api_boundary(core, [&] { return kiv_pdc_exit_string_api(core, msg); });
    kiv_pdc_logg_exit_api(core, 0, "[\"%T\"]\n", msg, 0);
    return out != nullptr ? out : "";
}

// Only hands out the buffer, because sigsetjmp must run in the caller's own frame: a jump point
// set inside a function is no longer valid once that function returns.
sigjmp_buf *kiv_jbuf(KIV *kiv)
{
    if (!object_ok(kiv))
        return nullptr;
    try {
        return kiv_pdc_jbuf(kiv->core, 1);
    } catch (const pdc_exception &) {
        // no memory for a new level and no level to report it to
        fprintf(stderr, "%s\n", kiv_pdc_get_errmsg(kiv->core));
        exit(PDC_FATAL_EXIT_STATUS);
    }
}

int kiv_catch(KIV *kiv)
{
    if (!object_ok(kiv))
        return 0;
    return kiv_pdc_catch_extern(kiv->core);
}

int kiv_rethrow(KIV *kiv)
{
    if (!object_ok(kiv))
        return 0;
    pdc_core *core = kiv->core;
    // The boundary passes the error on to the caller's enclosing try frame, so the return below is
    // reached only if kiv_pdc_rethrow comes back without raising.
    kiv_pdc_api_boundary(core, [&] { kiv_pdc_rethrow(core); });
    return 0;
}

} // extern "C"
