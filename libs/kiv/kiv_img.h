// The image engine: the image placements of a page, their preprocessing (merging of strips and
// tiles, small-image filter, properties, statistics) and the image file writers.
//
// Ownership: a kiv_ip_doc belongs to its document and is freed with kiv_ip_doc_delete before the
// document's zolt context goes; a kiv_ip_page belongs to its page. Every function may raise
// unless it says otherwise.
#ifndef KIV_KIV_IMG_H
#define KIV_KIV_IMG_H

#include "kivlib.h"
#include "pc_core.h"
#include "pc_geom.h"
#include "pi_source.h"
#include "pp_walk.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct zolt_context;
struct pdc_optionlist;

// Named limits of the image engine.
namespace kiv_img_limit
{
// Bytes of one assembled or converted image (pixel buffers, colour maps, file buffers).
constexpr uint64_t image_bytes = uint64_t{1} << 31;
// Bytes of an output file name, extension included.
constexpr size_t filename = 1024;
// Image records of one page.
constexpr size_t page_images = 1000000;
// The work budget of an image file: the bytes of samples the engine makes for it (decoded data,
// the zeros that pad it, the fragments of a merged image joined) may be work_floor, or
// work_per_byte for each byte of the image's data in the file (its fragments' together), when
// that is more. A decoder makes much from little (a Flate layer up to 1032 bytes a byte, fax
// rows repeated to fill /Rows, a JPEG frame that its cut scan leaves empty), so the budget is
// sized by what the file holds, never by what it declares or what a decoder makes of it. Real
// images stay well within it (the corpus's largest: 61 MB of samples from 118 KB of JPEG).
constexpr uint64_t work_floor = uint64_t{32} << 20;
constexpr uint64_t work_per_byte = 1024;
} // namespace kiv_img_limit

// Record states.
enum kiv_ip_state : int {
    kiv_ip_plain = 0,
    kiv_ip_artificial = 1, // or the first fragment of a row group while merging
    kiv_ip_consumed = 2,
    kiv_ip_small = 3
};

// One placement: the public record and the engine's own three fields.
struct kiv_ip_record {
    KIV_image_info info;
    int listindex;
    int groupno;
    int state;
};

struct kiv_ip_doc;
struct kiv_ip_page;

kiv_ip_doc *kiv_ip_doc_new(pdc_core *core, zolt_context *zolt);
void kiv_ip_doc_delete(kiv_ip_doc *doc); // logs the statistics; null is ignored; never raises

kiv_ip_page *kiv_ip_page_new(kiv_ip_doc *doc, int pagenumber);
void kiv_ip_page_delete(kiv_ip_page *page); // null is ignored; never raises
// Applies "imageanalysis" of a parsed page option list.
void kiv_ip_page_parse_options(kiv_ip_page *page, pdc_optionlist *list);

// The one entry of the page walk: a placement of an image with the CTM in force.
void kiv_ip_place(kiv_ip_page *page, const pdp_image_placement &placement);
// Drops the placements registered so far (before preprocessing), for a page read again.
void kiv_ip_page_restart(kiv_ip_page *page);
// Once the walk is over: merging, small-image filter, properties and logs.
void kiv_ip_preprocess_info(kiv_ip_page *page);
// The next record (valid until the next call or the page's close), null at the end.
const KIV_image_info *kiv_ip_get_info(kiv_ip_page *page);

// The page's records as the engine keeps them (tests).
const std::vector<kiv_ip_record> &kiv_ip_page_records(const kiv_ip_page *page);

// Adds a record as the walk would (tests and merging); returns the stored copy's index.
size_t kiv_ip_register_img(kiv_ip_page *page, const kiv_ip_record &record);

// The request of one image write.
struct kiv_ip_request {
    int compression = 0; // 0 auto, 1 none
    int format = 0;      // 0 auto, 10 tiff, 20 jpeg, 30 jpx, 40 raw
    std::string filename;
    bool has_filename = false;
    int typeonly = 0;
    int keepxmp = 1;
};

// Decides the format of the image and writes it (unless typeonly); the format code, or -1 with
// the error set.
int kiv_ip_write_file(kiv_ip_doc *doc, int imageid, const kiv_ip_request &request);

// The file the last successful writer built (tests).
std::span<const uint8_t> kiv_ip_doc_buffer(const kiv_ip_doc *doc);

#endif
