// The decisions of the TIFF writer, apart from its writing: what the file's samples stand for
// (photometric, colour map, Lab, /Decode) and whether the image's coded data is passed through
// or decoded. Private to the engine; the tests give them one case at a time.
#ifndef KIV_KIV_TIFF_PLAN_H
#define KIV_KIV_TIFF_PLAN_H

#include "kiv_img_int.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the image's dictionary says, as the writer gathers it before deciding.
struct kiv_tiff_image {
    int id = 0;                   // the image's number (for messages)
    int width = 0, height = 0;    // the data's (a JPEG frame's size where it differs)
    bool artificial = false;      // joined from fragments whose decoded samples the file takes
    int fragment_compression = 1; // the fragments' coding: 7 JPEG, 1 none
    bool uncompressed = false;    // the request asked for no compression
    std::string filter;           // the data's filter, empty for none
    bool decodeparms = false;     // the filter has a DecodeParms dictionary, with:
    std::optional<int> predictor;
    std::optional<int> k;
    int byte_align = 0; // EncodedByteAlign
    std::optional<int> early_change;
    bool black_is_1 = false; // a fax filter's BlackIs1
    bool keep_fax = false;   // coded fax data may be kept (the file is read back then)
    bool image_mask = false;
    int bpc = 0;
    std::string space;  // the colour space's name, "NULL" for none
    int components = 0; // its components
    // an Indexed space's base (-1 for none), its name and components, and its highest index
    // (-1 when not a number the file can hold)
    int base = -1;
    std::string base_space;
    int base_components = 0;
    int hival = -1;
    std::vector<kiv_img_range> from; // what the samples stand for, a range a component
};

// The answers about the image's data that some decisions need: asked only by those, in the
// order the writer reads the data.
class kiv_tiff_data
{
  public:
    virtual ~kiv_tiff_data() = default;
    // the Group 3 coding stored fax data shows: 3 (EOL codes) or 2 (rows without)
    virtual int g3_coding() = 0;
    // the frame of stored JPEG data; false when it is no data a file can hold
    virtual bool jpeg_frame(kiv_jpeg_walk_out *frame) = 0;
    // whether stored run-length data codes each of rows rows of row bytes on its own
    virtual bool runlength_rowwise(uint64_t row, uint64_t rows) = 0;
    // the bytes the data decodes to, at most strip (-1 when unknown)
    virtual int64_t decoded_length(uint64_t strip) = 0;
    // a line for the log at a level of the image trace
    virtual void note(int level, const std::string &text) = 0;
};

// How the file is written.
struct kiv_tiff_plan {
    // the error the image is refused with, 0 when it can be written
    int errnum = 0;
    std::string parm1, parm2;
    int compression = 1; // the TIFF compression
    int group3 = 0;      // Group3Options (with compression 3)
    bool decode = false; // the strip holds decoded samples, not the stored data
    bool fax_kept = false;
    std::string space; // the colour space the tags describe (an Indexed space's base)
    bool indexed = false;
    int photometric = 1;
    int spp = 1;
    int extra = 0;                 // extra samples past four colorants
    bool reorder_map = false;      // the colour map follows the samples' /Decode ...
    bool flip_map = false;         // ... and coded fax data's white runs
    std::vector<kiv_img_range> to; // what the file's samples stand for
    bool remap = false;            // decoded samples rewritten from the image's ranges to these
    int ycbcr_h = 0, ycbcr_v = 0;  // passed-through JPEG data's YCbCr subsampling
    uint64_t row = 0;              // bytes of a row of the strip
    uint64_t strip = 0;            // bytes of the strip
    uint64_t samples = 0;          // bytes the samples take without row padding
    bool raw = false;              // the strip is written as it is, not coded by the library
};

// Decides the file of an image. Raises only what the data's answers raise; an image the file
// cannot hold comes back with errnum set.
kiv_tiff_plan kiv_tiff_decide(const kiv_tiff_image &img, kiv_tiff_data &data);

#endif
