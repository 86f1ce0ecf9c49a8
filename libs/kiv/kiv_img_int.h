// Internals the image engine's units share: the document and page states, the zolt queries and
// the pure pieces (pixel assembly, indexed expansion, colour maps) that tests and fuzz targets
// call directly.
#ifndef KIV_KIV_IMG_INT_H
#define KIV_KIV_IMG_INT_H

#include "kiv_img.h"
#include "kiv_img_jpeg.h"
#include "pi_zolt.h"

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

// The in-memory file every writer builds its file in ("imagebuffer").
struct kiv_img_buffer {
    std::vector<uint8_t> data;
    uint64_t pos = 0;
    void reset(size_t reserve)
    {
        data.clear();
        data.reserve(reserve);
        pos = 0;
    }
};

struct kiv_ip_doc {
    pdc_core *core = nullptr;
    zolt_context *zolt = nullptr;
    kiv_img_buffer buffer;
    int keepxmp = 1;
    int registered = 0, merged = 0, filtered = 0;
    bool listed = false;
    bool image_prop = false;    // " \image " is in the core's property buffer
    bool smallimg_prop = false; // " smallimg " is
};

struct kiv_ip_merged {
    int id;
    std::vector<kiv_ip_record> fragments;
};

struct kiv_ip_page {
    pdc_core *core = nullptr;
    zolt_context *zolt = nullptr;
    kiv_ip_doc *doc = nullptr;
    int pagenumber = 0;
    bool smallimages = true;
    bool merge = true;
    double maxarea = 500.0;
    double gap = 1.0;
    int maxcount = 50;
    std::vector<kiv_ip_record> images;
    std::vector<kiv_ip_merged> merged;
    size_t cursor = 0;
    KIV_image_info out{};
};

// zolt queries with printf-style paths.
double kiv_img_num(zolt_context *z, const char *fmt, ...);
std::string kiv_img_str(zolt_context *z, const char *fmt, ...);
// Stream data read from zolt (stored bytes with keep, else decoded); data past zolt's limit on
// one answer raises it.
std::vector<uint8_t> kiv_img_stream(zolt_context *z, bool keep, const char *fmt, ...);
// Stream data read from zolt into out, at most max bytes (decoding stops there): false when the
// data holds more (out then holds the first max bytes).
bool kiv_img_read(zolt_context *z, std::vector<uint8_t> *out, uint64_t max, zolt_read how,
                  const char *fmt, ...);
// The ICC profile of ICCBased space csid; empty (with a warning in the log naming the limit) when
// it holds more than rux_limit::icc_profile bytes.
std::vector<uint8_t> kiv_img_icc_profile(zolt_context *z, int csid);

// What the writers need to know about an image's colour space.
struct kiv_img_cs {
    int id = -1;
    std::string name; // "NULL" when the image has none
    int components = 0;
};
kiv_img_cs kiv_img_colorspace(zolt_context *z, int imageid);
// The image's filter name, empty when it has none.
std::string kiv_img_filter(zolt_context *z, int imageid);
// /Decode is an array whose first value, cut to an integer, is above 0 (or equal to 1 when
// exact_one).
bool kiv_img_inverted(zolt_context *z, int imageid, bool exact_one);

// The values a component's samples stand for: sample 0 is lo, the largest sample hi.
struct kiv_img_range {
    double lo = 0, hi = 1;
};
// The ranges the samples of an image stand for, one per component of its colour space (csid,
// or one gray component when negative): its /Decode pairs when use_decode and the array holds
// them, else the space's default (Indexed: 0 to 2^bpc - 1; Lab: 0 to 100, then its /Range).
std::vector<kiv_img_range> kiv_img_sample_ranges(zolt_context *z, int imageid, int csid, int bpc,
                                                 bool use_decode);

// The marker walk over one image's JPEG data (replaced by the result); false with 8456 set
// when the data is refused. facts, when given, receives what the walk saw (its data empty).
bool kiv_process_JPEG_data(kiv_ip_doc *doc, int imageid, std::vector<uint8_t> &data, bool keep_app,
                           bool add_icc, kiv_jpeg_walk_out *facts);

// The pixel merging of the page (kiv_img_merge.cpp).
void kiv_ip_merge_images(kiv_ip_page *page);

// The pixels of artificial image imageid from its registry record: the fragments' decoded rows
// (Indexed ones expanded to their base colours) joined in fragment order. Empty when the size
// exceeds the limit. Raises 8412 and 8414 for Indexed fragments whose bits per component or
// palette cannot be expanded, and the padding limit for fragments whose data is far short.
struct zolt_img_info;
std::vector<uint8_t> kiv_ip_cmb_img(zolt_context *z, pdc_core *core, int imageid,
                                    const zolt_img_info &info);

// Logs (image class, level 1) image data whose length differs from the real length (the bits of
// all rows, rounded up to whole bytes): rows padded to whole bytes (length equal to padded), or
// data too long or too short.
void kiv_ip_log_imgdata(pdc_core *core, int imageid, uint64_t length, uint64_t real,
                        uint64_t padded);

// A number of the file as an int: 0 when it is no finite number within int's range.
int kiv_img_int(double v);

// The TIFF writer: 0 with the file in the document's buffer, -1 with the error set.
int kiv_write_tiff_image(kiv_ip_doc *doc, int imageid, const kiv_ip_request &request);

// Indexed samples (bpc 1, 2, 4, 8 or 16, rows from a byte boundary) to base colours of comps
// bytes each: indexes above hival or past the palette take zero bytes. The data is read as far
// as it goes; missing samples are index 0. Empty when bpc is not allowed.
std::vector<uint8_t> kiv_img_expand_indexed(std::span<const uint8_t> data, int bpc, int width,
                                            int height, int comps, int hival,
                                            std::span<const uint8_t> palette);

// The three 16-bit colour maps of an Indexed space read as `as` (DeviceGray, DeviceRGB,
// DeviceCMYK, Separation, CalGray, CalRGB): 256 entries each, 65536 when hival + 1 exceeds 256;
// entries past hival or past the palette stay 0. ccitt swaps entries 0 and 1. Empty when hival
// is negative or above 65535, or the name is not one of those.
struct kiv_img_colormap {
    std::vector<uint16_t> r, g, b;
};
kiv_img_colormap kiv_img_make_colormap(const std::string &as, int hival,
                                       std::span<const uint8_t> palette, bool ccitt);

// Rewrites packed samples (comps components of bpc 1, 2, 4, 8 or 16 bits, rows from a byte
// boundary, 16 bits big-endian) that stand for the ranges `from` as the samples that stand for
// the same values in the ranges `to`, rounded and clamped. Nothing changes when the ranges
// agree or bpc is not allowed; a short last row is rewritten as far as it goes.
void kiv_img_remap(std::span<uint8_t> data, int bpc, int width, int comps,
                   std::span<const kiv_img_range> from, std::span<const kiv_img_range> to);

// Fragments of an artificial image, each with its own decoded rows.
struct kiv_img_fragment {
    std::span<const uint8_t> data;
    int width;
    int height;
};
// Joins tiles: rows of `columns` fragments each (the last row may be short), each row of tiles
// side by side, the rows one below the other. bits_per_pixel is bpc times components. Rows
// missing from a fragment's data are zero. Empty when the size exceeds the limit.
std::vector<uint8_t> kiv_img_assemble(std::span<const kiv_img_fragment> fragments, int columns,
                                      int bits_per_pixel);

// RunLengthDecode data that a row-by-row PackBits reader takes as it is: the image's rows
// (row bytes each) come whole, no run or literal crosses a row end, and the data does not stop
// short. What follows the last row is never read.
bool kiv_img_runlength_rowwise(std::span<const uint8_t> coded, uint64_t row, uint64_t rows);

// The work budget of image imageid (kiv_img_limit::work_floor, work_per_byte), an artificial
// image's from its fragments' data.
uint64_t kiv_img_work_budget(zolt_context *z, int imageid);
// Refuses an image whose file needs `work` bytes made by the engine when its budget is less
// (4302, "limit 'image_work' exceeded by WORK").
void kiv_img_check_work(zolt_context *z, int imageid, uint64_t work, uint64_t budget);
// The image's data (stored bytes with keep, else decoded) read whole within its budget: data
// that holds more is refused as kiv_img_check_work refuses it.
std::vector<uint8_t> kiv_img_data(zolt_context *z, int imageid, bool keep, uint64_t budget);

#endif
