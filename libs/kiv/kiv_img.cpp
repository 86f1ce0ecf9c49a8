// The image engine: placements of a page, preprocessing, the format decision and the JPEG,
// JPEG 2000 and raw writers, and the creation of the named file.
#include "kiv_img.h"

#include "kiv_img_int.h"
#include "kiv_img_jpeg.h"
#include "pc_file.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_util.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Turns image placements into page records and writes single images to disk. kiv_ip_place adds
// records to the page; kiv_ip_preprocess_info then merges, filters and counts them, after which
// kiv_ip_get_info hands them out one by one. Writing takes its own path: kiv_ip_write_file asks
// decide for a format code, the matching writer fills the document's buffer, and create_file
// copies that buffer to the named file. Pages share their document's counters and its listed flag,
// so a page must be deleted before its document. Image facts come from path queries to the zolt
// context, and reads are bounded by limits.
constexpr double rad2deg = 57.29577951308231;

// Removes the rounding noise of atan2 and the degree conversion, so that later exact tests such as
// alpha == 90 or beta != 0 work: 89.9995 becomes 90, while 89.99 stays as it is.
double snap(double v)
{
    double r = std::round(v);
    return std::fabs(v - r) <= 0.001 ? r : v;
}

// Brings an angle into the range above -180 up to and including 180, with one turn at most. That
// is enough for kiv_ip_place, whose beta lies between -450 and 270: -450 becomes -90 and 270
// becomes -90. Since -180 becomes 180, a half turn has a single spelling.
double wrap180(double v)
{
    if (v > 180)
        v -= 360;
    else if (v <= -180)
        v += 360;
    return v;
}

// The values of merge and smallimages are option lists themselves, kept as strings here and parsed
// in a second step with the two tables below. A row with a null name ends each table.
const pdc_option_def imageanalysis_options[] = {
    {"merge", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"smallimages", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
const pdc_option_def imagemerge_options[] = {
    {"disable", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"gap", pdc_doublelist, 0, 1, 1, -2147483648.0, 2147483647.0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
const pdc_option_def smallimages_options[] = {
    {"disable", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"maxarea", pdc_doublelist, 0, 1, 1, 0, 2147483647.0, nullptr},
    {"maxcount", pdc_integerlist, 0, 1, 1, 0, 2147483647.0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

} // namespace

// ---- zolt queries ----------------------------------------------------------------------------

double kiv_img_num(zolt_context *z, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The destructor runs va_end on every way out, also when the query leaves by an exception, and
    // only after the return value has been computed.
    struct end {
        va_list &ap;
        ~end() { va_end(ap); }
    } e{ap};
    return kiv_rux_zolt_vgetnum(z, fmt, ap);
}

// The result is copied into a string of its own, and a null answer becomes an empty string, so
// callers cannot tell an absent value from an empty one here; they query "type:" first where that
// matters.
std::string kiv_img_str(zolt_context *z, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    struct end {
        va_list &ap;
        ~end() { va_end(ap); }
    } e{ap};
    const char *s = kiv_rux_zolt_vgetstr(z, fmt, ap);
    return s != nullptr ? std::string(s) : std::string();
}

namespace
{

// Formats in two passes: the first measures, the second writes. Measuring uses a copy because
// vsnprintf consumes the argument list it is given. A negative result from the first pass gives an
// empty string.
std::string vformat(const char *fmt, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, again);
    va_end(again);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    // The size passed includes the terminator, which lands on the null that std::string keeps
    // behind its last character.
    vsnprintf(s.data(), s.size() + 1, fmt, ap);
    return s;
}

} // namespace

// Reads a whole stream whose path is built from fmt, stored when keep is set and decoded
// otherwise. Too much data is a failure of the zolt_stream limit here, unlike in
// kiv_img_icc_profile, which carries on without the data.
std::vector<uint8_t> kiv_img_stream(zolt_context *z, bool keep, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string path = vformat(fmt, ap);
    va_end(ap);
    std::vector<uint8_t> out;
    // The finished path goes through "%s", so a percent sign in it is not taken for a format
    // directive.
    if (!kiv_rux_zolt_read(z, &out, rux_limit::zolt_stream,
                           keep ? zolt_read_stored : zolt_read_decoded, "%s", path.c_str())) {
        // The partial data is released before the limit is reported, so that its memory is not
        // held during error handling and no truncated stream can be returned.
        out.clear();
        out.shrink_to_fit();
        rux_fail_limit(kiv_rux_zolt_rux(z), "zolt_stream", rux_limit::zolt_stream + 1);
    }
    return out;
}

// The shared bounded read: false means that the data was not delivered within max, and out may
// then hold a part of it. The callers in this code clear it in that case.
bool kiv_img_read(zolt_context *z, std::vector<uint8_t> *out, uint64_t max, zolt_read how,
                  const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string path = vformat(fmt, ap);
    va_end(ap);
    // The reader takes a signed limit, so a larger unsigned one is cut to INT64_MAX instead of
    // turning negative.
    const int64_t most = static_cast<int64_t>(std::min<uint64_t>(max, INT64_MAX));
    return kiv_rux_zolt_read(z, out, most, how, "%s", path.c_str());
}

// Gives the decoded profile from the second element of the colour space array. An oversized
// profile costs only a warning and an empty result, so the image itself can still be written
// without it.
std::vector<uint8_t> kiv_img_icc_profile(zolt_context *z, int csid)
{
    std::vector<uint8_t> icc;
    if (!kiv_img_read(z, &icc, rux_limit::icc_profile, zolt_read_decoded,
                      "colorspaces[%d]/csarray[1]", csid)) {
        icc.clear();
        icc.shrink_to_fit();
        kiv_pdc_logg_cond(kiv_rux_zolt_rux(z)->core, 1, trc_warning,
                          "\tICC profile of colour space %d holds more than %lld bytes: left out "
                          "(limit 'icc_profile' exceeded)\n",
                          csid, static_cast<long long>(rux_limit::icc_profile));
    }
    return icc;
}

kiv_img_cs kiv_img_colorspace(zolt_context *z, int imageid)
{
    kiv_img_cs cs;
    cs.id = static_cast<int>(kiv_img_num(z, "images[%d]/colorspaceid", imageid));
    // A negative id means that the image has no colour space to look up. The name "NULL" then
    // matches none of the names tested by decide, and the negative id keeps image_properties from
    // querying the space.
    if (cs.id < 0) {
        cs.name = "NULL";
        return cs;
    }
    cs.name = kiv_img_str(z, "colorspaces[%d]/name", cs.id);
    cs.components = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", cs.id));
    return cs;
}

// An empty result stands for an image without filter information; the log and the property text
// show it as "Raw", and write_jpeg refuses it.
std::string kiv_img_filter(zolt_context *z, int imageid)
{
    if (kiv_img_num(z, "type:images[%d]/filterinfo", imageid) == 0)
        return {};
    return kiv_img_str(z, "images[%d]/filterinfo/name", imageid);
}

// Judges by the first Decode number alone: [1 0] is inverted, [0 1] is not. The value is truncated
// first, so 0.5 counts as 0. With exact_one a first value of 2 is not accepted, without it any
// value from 1 up is.
bool kiv_img_inverted(zolt_context *z, int imageid, bool exact_one)
{
    if (kiv_img_num(z, "type:images[%d]/Decode", imageid) != static_cast<double>(zolt_array))
        return false;
    const double v = kiv_img_num(z, "images[%d]/Decode[0]", imageid);
    // Written as a negated comparison so that NaN is caught as well; converting NaN or a value
    // outside int would be undefined.
    if (!(std::fabs(v) < 2147483647.0))
        return false;
    const int i = static_cast<int>(v);
    return exact_one ? i == 1 : i > 0;
}

// Builds one range per component in two layers: first the defaults of the colour space, then the
// image's Decode pairs over them if use_decode is set. At least one range is returned, also for a
// negative csid.
std::vector<kiv_img_range> kiv_img_sample_ranges(zolt_context *z, int imageid, int csid, int bpc,
                                                 bool use_decode)
{
    std::vector<kiv_img_range> r(1);
    if (csid >= 0) {
        const std::string name = kiv_img_str(z, "colorspaces[%d]/name", csid);
        if (name == "Indexed") {
            // Indexed samples are palette indexes, so the top is the largest index the depth can
            // hold: 4 bits give 15, 8 bits give 255. The clamp keeps the shift within 1 to 8 for
            // odd depths.
            r[0].hi = bpc == 16 ? 65535 : (1 << std::clamp(bpc, 1, 8)) - 1;
        } else if (name == "Lab") {
            r.assign(3, {});
            r[0] = {0, 100};
            for (int i = 0; i < 4; ++i) {
                double v = i % 2 == 0 ? -100 : 100;
                // Range holds the limits of a and b in one row, so i = 0 and 1 fill lo and hi of
                // r[1], and i = 2 and 3 those of r[2]. An entry that is not a number keeps -100 or
                // 100.
                if (kiv_img_num(z, "type:colorspaces[%d]/csarray[1]/Range[%d]", csid, i) ==
                    static_cast<double>(zolt_number))
                    v = kiv_img_num(z, "colorspaces[%d]/csarray[1]/Range[%d]", csid, i);
                (i % 2 == 0 ? r[1 + i / 2].lo : r[1 + i / 2].hi) = v;
            }
        } else {
            const double n = kiv_img_num(z, "colorspaces[%d]/components", csid);
            // A component count outside 1 to 32, or NaN, falls back to one range, so a damaged
            // file cannot ask for a huge vector.
            r.assign(n >= 1 && n <= 32 ? static_cast<size_t>(n) : 1, {});
        }
    }
    if (!use_decode ||
        kiv_img_num(z, "type:images[%d]/Decode", imageid) != static_cast<double>(zolt_array))
        return r;
    // pairs the array lacks, or that are not finite numbers, keep the default
    for (size_t c = 0; c < r.size(); ++c) {
        const int i = static_cast<int>(2 * c);
        if (kiv_img_num(z, "type:images[%d]/Decode[%d]", imageid, i) !=
                static_cast<double>(zolt_number) ||
            kiv_img_num(z, "type:images[%d]/Decode[%d]", imageid, i + 1) !=
                static_cast<double>(zolt_number))
            continue;
        const double lo = kiv_img_num(z, "images[%d]/Decode[%d]", imageid, i);
        const double hi = kiv_img_num(z, "images[%d]/Decode[%d]", imageid, i + 1);
        // The bound of 1e9 also drops finite but absurd values. Both ends must pass, as a pair
        // with one replaced end would describe a range that neither source gives.
        if (std::isfinite(lo) && std::isfinite(hi) && std::fabs(lo) < 1e9 && std::fabs(hi) < 1e9)
            r[c] = {lo, hi};
    }
    return r;
}

// Truncates towards zero and answers 0 for anything outside int, including NaN, for which both
// comparisons are false.
int kiv_img_int(double v)
{
    return v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int>(v) : 0;
}

namespace
{

// Bytes of the image's data in the file (decrypted, not decoded), counted up to cap.
uint64_t file_bytes(zolt_context *z, int imageid, uint64_t cap)
{
    // The callback throws the bytes away, so the data is counted without being held in memory.
    const int64_t n = kiv_rux_zolt_readstream(
        z, static_cast<int64_t>(cap), zolt_read_raw, [](void *, const char *, size_t) {}, nullptr,
        "images[%d]", imageid);
    // A negative answer counts as the full cap, which gives the image the largest budget.
    return n < 0 ? cap : static_cast<uint64_t>(n);
}

} // namespace

// Ties the output allowed for an image to the data the file holds for it, so that a few bytes
// cannot expand without bound. Small images get at least work_floor.
uint64_t kiv_img_work_budget(zolt_context *z, int imageid)
{
    // past this much data the budget is no less than any image may be
    const uint64_t cap = kiv_img_limit::image_bytes / kiv_img_limit::work_per_byte;
    uint64_t held = 0;
    // An artificial image has no data of its own; what the file holds for it is the sum of its
    // fragments. Each fragment is counted only up to what is left of the cap, and the loop stops
    // once the cap is reached, which also keeps cap - held from wrapping.
    if ((static_cast<int>(kiv_img_num(z, "images[%d]/mergetype", imageid)) &
         ZOLT_MERGE_ARTIFICIAL) != 0) {
        zolt_img_info info{};
        kiv_rux_zolt_get_ip_img(z, imageid, &info);
        for (int c : info.components) {
            held += file_bytes(z, c, cap - held);
            if (held >= cap)
                break;
        }
    } else {
        held = file_bytes(z, imageid, cap);
    }
    // As held stops at cap, which is image_bytes divided by work_per_byte, the product stays
    // within image_bytes and cannot overflow.
    return std::max(kiv_img_limit::work_floor, held * kiv_img_limit::work_per_byte);
}

// Does nothing while work is within budget; a value equal to the budget still passes. Beyond it,
// the figures are logged before the image_work limit is reported.
void kiv_img_check_work(zolt_context *z, int imageid, uint64_t work, uint64_t budget)
{
    if (work <= budget)
        return;
    rux_context *rux = kiv_rux_zolt_rux(z);
    kiv_pdc_logg_cond(rux->core, 1, trc_image,
                      "\tImage %d: %llu bytes to make from data that allows %llu: not written\n",
                      imageid, static_cast<unsigned long long>(work),
                      static_cast<unsigned long long>(budget));
    rux_fail_limit(rux, "image_work", static_cast<long long>(work));
}

std::vector<uint8_t> kiv_img_data(zolt_context *z, int imageid, bool keep, uint64_t budget)
{
    std::vector<uint8_t> data;
    if (!kiv_img_read(z, &data, budget, keep ? zolt_read_stored : zolt_read_decoded, "images[%d]",
                      imageid)) {
        data.clear();
        data.shrink_to_fit();
        // The real size is unknown once the read has stopped at the limit, so budget + 1 is passed
        // as the smallest amount that exceeds it.
        kiv_img_check_work(z, imageid, budget + 1, budget);
    }
    return data;
}

// ---- document and page state -------------------------------------------------------------------

kiv_ip_doc *kiv_ip_doc_new(pdc_core *core, zolt_context *zolt)
{
    auto *d = new kiv_ip_doc;
    d->core = core;
    d->zolt = zolt;
    d->buffer.reset(4096);
    return d;
}

// Null is ignored. The totals are logged first because they live in the document: registered
// counts records before merging, merged those after it and filtered those left after the small
// image filter, so 100, 40 and 30 show reductions of 60 and 10.
void kiv_ip_doc_delete(kiv_ip_doc *doc)
{
    if (doc == nullptr)
        return;
    pdc_core *core = doc->core;
    if (kiv_pdc_logg_is_enabled(core, 1, trc_image)) {
        kiv_pdc_logg(core, "\n\tDocument image statistics:\n");
        kiv_pdc_logg(core, "\t\tOriginal image count: %d\n", doc->registered);
        kiv_pdc_logg(core, "\t\tImage count after merging: %d\n", doc->merged);
        kiv_pdc_logg(core, "\t\tReduced image count: %d\n", doc->registered - doc->merged);
        if (kiv_pdc_logg_is_enabled(core, 2, trc_image)) {
            kiv_pdc_logg(core, "\t\tNumber after filtering small images: %d\n", doc->filtered);
            kiv_pdc_logg(core, "\t\tReduced image count: %d\n", doc->merged - doc->filtered);
        }
    }
    delete doc;
}

// A view, not a copy: it becomes invalid when the next writer refills the buffer or the document
// is deleted.
std::span<const uint8_t> kiv_ip_doc_buffer(const kiv_ip_doc *doc) { return doc->buffer.data; }

kiv_ip_page *kiv_ip_page_new(kiv_ip_doc *doc, int pagenumber)
{
    auto *p = new kiv_ip_page;
    p->core = doc->core;
    p->zolt = doc->zolt;
    p->doc = doc;
    p->pagenumber = pagenumber;
    return p;
}

void kiv_ip_page_delete(kiv_ip_page *page)
{
    if (page == nullptr)
        return;
    // Deleting a page reopens the per-page log and the filtered count for the next page. This
    // reaches into the document, which must therefore still exist.
    page->doc->listed = false;
    delete page;
}

// Reads imageanalysis in two levels: the outer string is parsed into merge and smallimages, and
// each of those strings again with its own table. The inner strings are used only while the outer
// list's guard is alive. Afterwards the settings in force are logged, whether or not the option
// was given.
void kiv_ip_page_parse_options(kiv_ip_page *page, pdc_optionlist *list)
{
    pdc_core *core = page->core;
    char **strings = nullptr;
    if (kiv_pdc_get_optvalues("imageanalysis", list, nullptr,
                              reinterpret_cast<void **>(&strings))) {
        pdc_optionlist_guard ia{
            core, kiv_pdc_parse_optionlist(core, strings[0], imageanalysis_options, 1)};
        char **sub = nullptr;
        if (kiv_pdc_get_optvalues("merge", ia.list, nullptr, reinterpret_cast<void **>(&sub))) {
            pdc_optionlist_guard m{core,
                                   kiv_pdc_parse_optionlist(core, sub[0], imagemerge_options, 1)};
            int disable = 0;
            // The option says disable but the page stores enabled, hence the reversal. Without the
            // option the page's setting is left alone.
            if (kiv_pdc_get_optvalues("disable", m.list, &disable, nullptr))
                page->merge = disable == 0;
            kiv_pdc_get_optvalues("gap", m.list, &page->gap, nullptr);
        }
        if (kiv_pdc_get_optvalues("smallimages", ia.list, nullptr,
                                  reinterpret_cast<void **>(&sub))) {
            pdc_optionlist_guard s{core,
                                   kiv_pdc_parse_optionlist(core, sub[0], smallimages_options, 1)};
            int disable = 0;
            if (kiv_pdc_get_optvalues("disable", s.list, &disable, nullptr))
                page->smallimages = disable == 0;
            kiv_pdc_get_optvalues("maxarea", s.list, &page->maxarea, nullptr);
            kiv_pdc_get_optvalues("maxcount", s.list, &page->maxcount, nullptr);
        }
    }
    if (kiv_pdc_logg_is_enabled(core, 1, trc_image)) {
        kiv_pdc_logg(core, "\n\tPage image options:\n");
        if (page->merge)
            kiv_pdc_logg(core, "\tImage merging enabled\n\t\tmerge image gap: %.3f\n", page->gap);
        else
            kiv_pdc_logg(core, "\tImage merging disabled\n");
        if (page->smallimages)
            kiv_pdc_logg(core,
                         "\tFiltering of small images is enabled\n\t\tmaximum size of small "
                         "images: %.3f\n\t\tmaximum number of small images: %d\n",
                         page->maxarea, page->maxcount);
        else
            kiv_pdc_logg(core, "\tFiltering of small images is disabled\n");
    }
}

const std::vector<kiv_ip_record> &kiv_ip_page_records(const kiv_ip_page *page)
{
    return page->images;
}

// Returns the index of the new record. Once page_images records are held, the new one is dropped
// with a log line and the index of the last listed record is returned instead.
size_t kiv_ip_register_img(kiv_ip_page *page, const kiv_ip_record &record)
{
    if (page->images.size() >= kiv_img_limit::page_images) {
        kiv_pdc_logg_cond(
            page->core, 1, trc_image, "\tlimit page_images (%llu) reached: image %d not listed\n",
            static_cast<unsigned long long>(kiv_img_limit::page_images), record.info.imageid);
        return page->images.size() - 1;
    }
    page->images.push_back(record);
    return page->images.size() - 1;
}

void kiv_ip_page_restart(kiv_ip_page *page) { page->images.clear(); }

void kiv_ip_place(kiv_ip_page *page, const pdp_image_placement &pl)
{
    pdc_core *core = page->core;
    if (pl.kind == pdp_place_inline) {
        // inline images have no resource of their own to name them by: not listed
        kiv_pdc_logg_cond(core, 2, trc_image, "\t\tinline image not listed\n");
        return;
    }
    // Records name images by their index in the document's image resources, which all later
    // queries use, so a placement without such an index cannot be listed.
    const int id = kiv_rux_zolt_find_resource(page->zolt, &pl.xobject, zr_images);
    if (id < 0) {
        kiv_pdc_logg_cond(core, 2, trc_image, "\t\timage XObject without resource index\n");
        return;
    }
    const pdc_matrix &m = pl.ctm;
    // The columns (a, b) and (c, d) are the images of the unit square's two sides, and ar and br
    // are their directions. For a = 200, d = 100 they are 0 and 90 degrees, so alpha and beta are
    // both 0.
    const double ar = std::atan2(m.b, m.a), br = std::atan2(m.d, m.c);
    const double alpha = snap(ar * rad2deg);
    // beta is what the second side's direction adds to a right angle from the first. With a = 200
    // and d = -100 it is -90 - 0 - 90 = -180, which wrap180 makes 180: a mirrored image. It is
    // taken from the snapped alpha, before wrapping.
    const double beta = snap(br * rad2deg - alpha - 90);
    kiv_ip_record rec{};
    rec.info.x = m.e;
    rec.info.y = m.f;
    rec.info.width = std::hypot(m.a, m.b);
    // The sine turns the length of the slanted side into the distance between the two parallel
    // sides, so width times height stays the true area of a skewed image, as filter_small needs.
    rec.info.height = std::hypot(m.c, m.d) * std::fabs(std::sin(br - ar));
    rec.info.alpha = wrap180(alpha);
    rec.info.beta = wrap180(beta);
    rec.info.imageid = id;
    rec.listindex = 0;
    rec.groupno = -1;
    rec.state = kiv_ip_plain;
    kiv_ip_register_img(page, rec);
}

namespace
{

// Marks each record whose area is below maxarea, then drops them all at once if there are more
// than maxcount. With maxcount 50, 50 small images all stay and 51 all go.
void filter_small(kiv_ip_page *page)
{
    int small = 0;
    for (kiv_ip_record &r : page->images)
        if (r.info.width * r.info.height < page->maxarea) {
            r.state = kiv_ip_small;
            ++small;
        }
    if (small > page->maxcount) {
        // The stable sort keeps the page order of the records that remain. Everything from the
        // first small record to the end is erased, so kiv_ip_small has to be the highest of the
        // states.
        std::stable_sort(
            page->images.begin(), page->images.end(),
            [](const kiv_ip_record &a, const kiv_ip_record &b) { return a.state < b.state; });
        auto first = std::find_if(page->images.begin(), page->images.end(),
                                  [](const kiv_ip_record &r) { return r.state == kiv_ip_small; });
        page->images.erase(first, page->images.end());
    }
}

// An artificial image of a single column or a single row of fragments is a strip, else a tile.
bool merged_strip(zolt_context *z, int id)
{
    zolt_img_info info{};
    kiv_rux_zolt_get_ip_img(z, id, &info);
    return info.words[1] < 2 || info.words[2] < 2;
}

// Logs each record, and for an artificial image also the fragments it was made from, found in
// page->merged by the image id.
void list_images(kiv_ip_page *page)
{
    pdc_core *core = page->core;
    zolt_context *z = page->zolt;
    for (const kiv_ip_record &r : page->images) {
        const int id = r.info.imageid;
        const std::string filter = kiv_img_filter(z, id);
        const kiv_img_cs cs = kiv_img_colorspace(z, id);
        kiv_pdc_logg(core,
                     "\t\tImage %d: x=%.3f y=%.3f width=%.3f height=%.3f (%dx%d pixels) "
                     "filter=%s bpc=%d colorspace=%s",
                     id, r.info.x, r.info.y, r.info.width, r.info.height,
                     static_cast<int>(kiv_img_num(z, "images[%d]/Width", id)),
                     static_cast<int>(kiv_img_num(z, "images[%d]/Height", id)),
                     filter.empty() ? "Raw" : filter.c_str(),
                     static_cast<int>(kiv_img_num(z, "images[%d]/bpc", id)), cs.name.c_str());
        if (r.info.alpha != 0 || r.info.beta != 0)
            kiv_pdc_logg(core, " alpha=%.3f beta=%.3f", r.info.alpha, r.info.beta);
        kiv_pdc_logg(core, "\n");
        if (r.state == kiv_ip_artificial) {
            for (const kiv_ip_merged &m : page->merged) {
                if (m.id != id)
                    continue;
                const int n = static_cast<int>(m.fragments.size());
                if (merged_strip(z, id))
                    kiv_pdc_logg(core, "\t\t***Merged STRIP that consists of %d images:\n", n);
                else
                    kiv_pdc_logg(core,
                                 "\t\t***Merged TILE with %s filter that consists of %d images:\n",
                                 filter.empty() ? "Raw" : filter.c_str(), n);
                for (const kiv_ip_record &f : m.fragments)
                    kiv_pdc_logg(core, "\t\t\tImage %d: x=%.3f y=%.3f width=%.3f height=%.3f\n",
                                 f.info.imageid, f.info.x, f.info.y, f.info.width, f.info.height);
                break;
            }
        }
    }
}

// The properties of one listed image, appended to the core's property buffer.
void image_properties(kiv_ip_page *page, const kiv_ip_record &r)
{
    pdc_core *core = page->core;
    zolt_context *z = page->zolt;
    const int id = r.info.imageid;
    auto put = [core](const std::string &s) { kiv_pdc_insert_propsbuf(core, s.c_str()); };
    auto has = [z, id](const char *key) {
        return kiv_img_num(z, "type:images[%d]/%s", id, key) != 0;
    };
    const std::string filter = kiv_img_filter(z, id);
    put(" " + (filter.empty() ? std::string("Raw") : filter));
    put(".Bpc=" + std::to_string(static_cast<int>(kiv_img_num(z, "images[%d]/bpc", id))));
    const kiv_img_cs cs = kiv_img_colorspace(z, id);
    if (cs.id >= 0) {
        put("." + cs.name);
        int n = cs.components;
        int alternate_of = cs.id;
        // An Indexed space has one component itself, so N and the alternate space are taken from
        // its base instead.
        if (cs.name == "Indexed") {
            const int base = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/baseid", cs.id));
            put(".Bcs=" + kiv_img_str(z, "colorspaces[%d]/name", base));
            n = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", base));
            alternate_of = base;
        }
        if (kiv_img_num(z, "type:colorspaces[%d]/alternateid", alternate_of) != 0) {
            const int alt =
                static_cast<int>(kiv_img_num(z, "colorspaces[%d]/alternateid", alternate_of));
            put(".Acs=" + kiv_img_str(z, "colorspaces[%d]/name", alt));
        }
        put(".N=" + std::to_string(n));
    }
    const double alpha = r.info.alpha, beta = r.info.beta;
    // The exact comparisons rely on the snapping in kiv_ip_place. -90 is written as 270, and an
    // angle that is no quarter turn as X.
    if (std::fabs(alpha) > 0.001)
        put(std::string(".Rotated.Alpha=") + (alpha == 90    ? "90"
                                              : alpha == -90 ? "270"
                                              : alpha == 180 ? "180"
                                                             : "X"));
    if (std::fabs(beta) > 90)
        put(".Mirrored");
    // A beta of 0 is upright and one of 180 purely mirrored; anything else is a slant. -180 needs
    // no test because wrap180 turns it into 180. A beta of 170 is both mirrored and skewed.
    if (std::fabs(beta) > 0.001 && std::fabs(beta - 180) > 0.001)
        put(".Skewed");
    // zolt answers ImageMask for every image (false when absent)
    if (kiv_img_num(z, "images[%d]/ImageMask", id) != 0)
        put(".ImageMask");
    for (const char *key : {"SMask", "Decode"})
        if (has(key))
            put(std::string(".") + key);
    for (const char *key : {"EarlyChange", "EncodedByteAlign"})
        if (kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/%s", id, key) != 0)
            put(std::string(".") + key);
    if ((static_cast<int>(kiv_img_num(z, "images[%d]/mergetype", id)) & 1) != 0) {
        put(merged_strip(z, id) ? ".Merge.Strip" : ".Merge.Tile");
    }
    if (kiv_img_num(z, "type:images[%d]/Metadata", id) == static_cast<double>(zolt_stream))
        put(".Metadata");
}

// The two document-wide words are written once per document, guarded by flags, while the image
// words follow for each page. The smallimg test compares running totals, so this must run after
// the page's counts have been added.
void page_properties(kiv_ip_page *page)
{
    pdc_core *core = page->core;
    kiv_ip_doc *doc = page->doc;
    if (doc->registered > 0 && !doc->image_prop) {
        kiv_pdc_insert_propsbuf(core, " \\image ");
        doc->image_prop = true;
    }
    if (doc->merged > doc->filtered && !doc->smallimg_prop) {
        kiv_pdc_insert_propsbuf(core, " smallimg ");
        doc->smallimg_prop = true;
    }
    for (const kiv_ip_record &r : page->images)
        image_properties(page, r);
}

} // namespace

// The order matters: records are counted before merging, after merging and after filtering, and
// the filter must see merged areas, or the small fragments of a large image would be dropped
// before they could be joined. While doc->listed is set, the filtered count and the statistics are
// not repeated.
void kiv_ip_preprocess_info(kiv_ip_page *page)
{
    pdc_core *core = page->core;
    kiv_ip_doc *doc = page->doc;
    const bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_image);
    const int before = static_cast<int>(page->images.size());
    doc->registered += before;
    if (logg) {
        kiv_pdc_logg(core, "\n\tPage %d image statistics:\n", page->pagenumber);
        kiv_pdc_logg(core, "\tTotal number of images before merging: %d\n", before);
    }
    if (page->merge)
        kiv_ip_merge_images(page);
    doc->merged += static_cast<int>(page->images.size());
    if (logg && !doc->listed)
        kiv_pdc_logg(core, "\tTotal output images after merging: %d\n",
                     static_cast<int>(page->images.size()));
    if (page->smallimages)
        filter_small(page);
    if (!doc->listed) {
        doc->filtered += static_cast<int>(page->images.size());
        if (logg)
            kiv_pdc_logg(core, "\tTotal output images after filtering small images: %d\n",
                         static_cast<int>(page->images.size()));
    }
    if (core->propsbuf != nullptr)
        page_properties(page);
    if (logg && !doc->listed) {
        list_images(page);
        doc->listed = true;
    }
    // an image that is also a fragment of an artificial image
    for (const kiv_ip_record &r : page->images)
        if ((static_cast<int>(kiv_img_num(page->zolt, "images[%d]/mergetype", r.info.imageid)) &
             ZOLT_MERGE_FRAGMENT) != 0)
            kiv_rux_zolt_set_imgtype(page->zolt, r.info.imageid,
                                     ZOLT_MERGE_FRAGMENT | ZOLT_MERGE_STANDALONE);
}

// Steps through the records with the page's cursor and answers null at the end. The result is a
// copy in page->out, overwritten by the next call.
const KIV_image_info *kiv_ip_get_info(kiv_ip_page *page)
{
    if (page->cursor >= page->images.size())
        return nullptr;
    page->out = page->images[page->cursor++].info;
    return &page->out;
}

// ---- writers ---------------------------------------------------------------------------------

namespace
{

using writer_fn = int (*)(kiv_ip_doc *, int, const kiv_ip_request &);

// Checks the size before touching the buffer, then copies. Since the data is copied, a caller may
// pass a temporary vector.
void buffer_put(kiv_ip_doc *doc, std::span<const uint8_t> data)
{
    if (data.size() > kiv_img_limit::image_bytes) {
        kiv_pdc_error(doc->core, 1055, "imagebuffer", "0", nullptr, nullptr);
    }
    doc->buffer.reset(data.size());
    doc->buffer.data.assign(data.begin(), data.end());
}

struct space_facts {
    bool cmyk4 = false, icc4 = false;
    std::vector<uint8_t> icc;
};

// A four-component ICC space counts as both icc4 and cmyk4, DeviceCMYK as cmyk4 only. The profile
// is read only on request, as that means decoding a stream.
space_facts facts(zolt_context *z, const kiv_img_cs &cs, bool want_icc)
{
    space_facts f;
    f.icc4 = cs.name == "ICCBased" && cs.components == 4;
    f.cmyk4 = cs.name == "DeviceCMYK" || f.icc4;
    if (want_icc && cs.name == "ICCBased")
        f.icc = kiv_img_icc_profile(z, cs.id);
    return f;
}

} // namespace

// The marker walk over one image's JPEG data; false with 8456 set when the data is refused.
bool kiv_process_JPEG_data(kiv_ip_doc *doc, int imageid, std::vector<uint8_t> &data, bool keep_app,
                           bool add_icc, kiv_jpeg_walk_out *facts_out)
{
    pdc_core *core = doc->core;
    zolt_context *z = doc->zolt;
    const kiv_img_cs cs = kiv_img_colorspace(z, imageid);
    space_facts sf = facts(z, cs, add_icc);
    std::vector<uint8_t> xmp;
    if (doc->keepxmp &&
        kiv_img_num(z, "type:images[%d]/Metadata", imageid) == static_cast<double>(zolt_stream)) {
        xmp = kiv_img_stream(z, false, "images[%d]/Metadata", imageid);
        // A JPEG marker segment states its length in two bytes, so XMP that does not fit with its
        // overhead is left out and the image is written without it.
        if (xmp.size() + kiv_jpeg_xmp_overhead >= 65535) {
            kiv_pdc_logg_cond(core, 3, trc_image,
                              "\t\t\tJPEG XMP data too long (%d) for JPEG, ignored.\n",
                              static_cast<int>(xmp.size() + kiv_jpeg_xmp_overhead));
            xmp.clear();
        }
    }
    kiv_jpeg_walk_in in;
    in.keep_app = keep_app;
    in.cmyk4 = sf.cmyk4;
    in.icc4 = sf.icc4;
    in.inverted = kiv_img_inverted(z, imageid, false);
    in.icc = sf.icc;
    in.xmp = xmp;
    kiv_jpeg_walk_out out;
    if (!kiv_jpeg_walk(data, in, out)) {
        // The input is emptied on refusal, so a caller that overlooks the result has no
        // unprocessed data to write.
        data.clear();
        kiv_pdc_set_errmsg(core, 8456, "DCTDecode", nullptr, nullptr, nullptr);
        return false;
    }
    if (out.icc_skipped)
        kiv_pdc_logg_cond(core, 1, trc_image,
                          "\t\t\tICC profile of %llu bytes needs more than 255 JPEG segments: "
                          "not embedded\n",
                          static_cast<unsigned long long>(sf.icc.size()));
    if (out.xmp_written)
        kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tJPEG XMP marker length=%d\n",
                          static_cast<int>(out.data.size()));
    // The swap hands over the rewritten data without copying. out.data then holds the old input,
    // which is cleared before the facts are moved out; facts_out is filled only on success.
    data.swap(out.data);
    if (facts_out != nullptr) {
        out.data.clear();
        *facts_out = std::move(out);
    }
    return true;
}

namespace
{

// Writes the stored JPEG data after the marker walk, without decoding samples. The walk names
// DCTDecode in its error, so the message is set again here with the image's own filter.
// headers_whole is looked at only after a successful walk.
int write_jpeg(kiv_ip_doc *doc, int imageid, const kiv_ip_request &)
{
    zolt_context *z = doc->zolt;
    const std::string filter = kiv_img_filter(z, imageid);
    if (filter.empty()) {
        kiv_pdc_set_errmsg(doc->core, 8456, "(none)", nullptr, nullptr, nullptr);
        return -1;
    }
    std::vector<uint8_t> data = kiv_img_data(z, imageid, true, kiv_img_work_budget(z, imageid));
    kiv_jpeg_walk_out facts;
    // data cut inside its headers would make a file no reader reads
    if (!kiv_process_JPEG_data(doc, imageid, data, true, true, &facts) || !facts.headers_whole) {
        kiv_pdc_set_errmsg(doc->core, 8456, filter.c_str(), nullptr, nullptr, nullptr);
        return -1;
    }
    buffer_put(doc, data);
    return 0;
}

int write_jpx(kiv_ip_doc *doc, int imageid, const kiv_ip_request &)
{
    zolt_context *z = doc->zolt;
    if (kiv_img_num(z, "type:images[%d]/filterinfo", imageid) == 0) {
        kiv_pdc_set_errmsg(doc->core, 8454, "(none)", nullptr, nullptr, nullptr);
        return -1;
    }
    buffer_put(doc, kiv_img_data(z, imageid, true, kiv_img_work_budget(z, imageid)));
    return 0;
}

int write_raw(kiv_ip_doc *doc, int imageid, const kiv_ip_request &)
{
    zolt_context *z = doc->zolt;
    buffer_put(doc, kiv_img_data(z, imageid, false, kiv_img_work_budget(z, imageid)));
    return 0;
}

// The codes are those decide returns, and the extension is appended to the requested file name.
struct writer_row {
    int format;
    writer_fn writer;
    const char *extension;
};
const writer_row writers[] = {{10, kiv_write_tiff_image, ".tif"},
                              {20, write_jpeg, ".jpg"},
                              {30, write_jpx, ".jpx"},
                              {40, write_raw, ".raw"}};

const writer_row *writer_of(int format)
{
    for (const writer_row &w : writers)
        if (w.format == format)
            return &w;
    return nullptr;
}

// Chooses the format code from the image's filter and colour space, with the requested format only
// as a hint for DCTDecode images. -1 means that an error message has been set.
int decide(kiv_ip_doc *doc, int imageid, const kiv_ip_request &req)
{
    zolt_context *z = doc->zolt;
    pdc_core *core = doc->core;
    const int count = static_cast<int>(kiv_img_num(z, "length:images"));
    if (imageid < 0 || imageid >= count || kiv_img_num(z, "type:images[%d]", imageid) == 0)
        kiv_pdc_error(core, 1106, "imageid", kiv_pdc_errprintf(core, "%d", imageid), nullptr,
                      nullptr);
    if (kiv_img_num(z, "type:images[%d]/SMask", imageid) != 0)
        kiv_pdc_logg_cond(core, 1, trc_image, "\tThis image uses SMask\n");
    // Stored in the document because kiv_process_JPEG_data reads it there; it must be set before
    // the early returns so that no value from an earlier image stays.
    doc->keepxmp = req.keepxmp;
    // A merged image has no single data stream to pass through, so it has to be put together by
    // the TIFF writer.
    if ((static_cast<int>(kiv_img_num(z, "images[%d]/mergetype", imageid)) &
         ZOLT_MERGE_ARTIFICIAL) != 0)
        return 10;
    const std::string filter = kiv_img_filter(z, imageid);
    int format = 10;
    if (filter == "DCTDecode") {
        const kiv_img_cs cs = kiv_img_colorspace(z, imageid);
        const bool plain = cs.name == "DeviceGray" || cs.name == "DeviceRGB" ||
                           cs.name == "CalRGB" || cs.name == "CalGray" ||
                           (cs.name == "ICCBased" && cs.components <= 3);
        const bool four = cs.name == "DeviceCMYK" || (cs.name == "ICCBased" && cs.components >= 4);
        const bool auto_or_jpeg = req.format == 0 || req.format == 20;
        const bool tiff_or_raw = req.format == 10 || req.format == 40;
        // a JPEG file cannot say that its samples stand inverted: the TIFF writer decodes them
        if (plain)
            format = auto_or_jpeg && !kiv_img_inverted(z, imageid, false) ? 20 : 10;
        else if (four && (auto_or_jpeg || tiff_or_raw))
            format = kiv_img_inverted(z, imageid, false) ? 20 : 10;
    } else if (filter == "JPXDecode") {
        format = 30;
    }
    if (filter == "JBIG2Decode") {
        kiv_pdc_set_errmsg(core, 8458, filter.c_str(), nullptr, nullptr, nullptr);
        return -1;
    }
    return format;
}

// Creates the named file from the complete buffer: written beside it under a temporary name
// and renamed, so a failure leaves an existing file of that name as it was.
int create_file(kiv_ip_doc *doc, const std::string &name)
{
    pdc_core *core = doc->core;
    const std::vector<uint8_t> &data = doc->buffer.data;
    if (data.empty()) {
        kiv_pdc_set_errmsg(core, 1056, "imagebuffer", nullptr, nullptr, nullptr);
        return -1;
    }
    // a short name of its own beside the target: a target whose last component is as long as
    // the system allows must not fail for the temporary name's sake
    const size_t slash = name.rfind('/');
    // Keeping the target's directory puts both names on one file system, which rename needs. For
    // "out/a.tif" the template is "out/.kivimg.XXXXXX", and without a slash the current directory
    // is used.
    std::string tmp =
        (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".kivimg.XXXXXX";
    // mkstemp replaces the X characters in tmp itself, so the later rename and unlink see the real
    // name.
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        kiv_pdc_set_fopen_errmsg(core, PDC_E_IO_WROPEN, "image ", name.c_str());
        return -1;
    }
    size_t done = 0;
    while (done < data.size()) {
        // write may take only a part of the data, so the loop continues from done. An interrupted
        // call is repeated; any other failure, or no progress, ends the loop and shows as done
        // being short.
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const int saved = errno;
    bool ok = done == data.size();
    // the temporary file is created 0600; the image gets the usual mode
    const mode_t mask = umask(0);
    umask(mask);
    if (ok && fchmod(fd, 0666 & ~mask) != 0)
        ok = false;
    // close can report a write failure that was delayed, so the file is renamed only after it
    // succeeds.
    if (close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), name.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        // unlink may change errno, so the reason for the failed rename is put back before the
        // message is built from it.
        errno = e;
        kiv_pdc_set_fopen_errmsg(core, PDC_E_IO_WROPEN, "image ", name.c_str());
        return -1;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = saved != 0 ? saved : ENOSPC;
        const char *code = kiv_pdc_errprintf(core, "%d", errno);
        kiv_pdc_set_errmsg(core, 1057, name.c_str(), code, strerror(errno), nullptr);
        return -1;
    }
    return 0;
}

} // namespace

// Returns the format code, or -1 with an error. With typeonly only the decision is made and
// neither buffer nor file is touched. For "p1" and code 20 the file is "p1.jpg".
int kiv_ip_write_file(kiv_ip_doc *doc, int imageid, const kiv_ip_request &req)
{
    const int format = decide(doc, imageid, req);
    if (format < 0 || req.typeonly)
        return format;
    const writer_row *w = writer_of(format);
    if (w == nullptr)
        return -1;
    std::string name = req.filename + w->extension;
    // Tested with the extension included and before the writer runs, so an unusable name does not
    // cost a decoded image. The message shows only the first 64 characters.
    if (name.size() >= kiv_img_limit::filename) {
        kiv_pdc_set_errmsg(doc->core, 1068, name.substr(0, 64).append("...").c_str(), nullptr,
                           nullptr, nullptr);
        return -1;
    }
    if (w->writer(doc, imageid, req) < 0)
        return -1;
    if (create_file(doc, name) < 0)
        return -1;
    return format;
}
