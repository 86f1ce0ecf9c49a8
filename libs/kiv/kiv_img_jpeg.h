// The JPEG marker walker: one pass over JPEG data that drops the segments an image file should
// not carry over from the document (JFIF, ICC chunks, Photoshop resources, comments), replaces
// an Adobe segment whose colour transform would mislead readers, and inserts the image's ICC
// profile and XMP packet before the first frame, table or scan segment. Pure: no core, no
// raising; every length read from the data is checked against the data.
#ifndef KIV_KIV_IMG_JPEG_H
#define KIV_KIV_IMG_JPEG_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct kiv_jpeg_walk_in {
    bool keep_app = true; // keep APP1, APP3 to APP12 and APP15
    bool cmyk4 = false;   // the colour space is DeviceCMYK or ICCBased with 4 components
    bool icc4 = false;    // ... ICCBased with 4 components
    bool inverted = false;
    std::span<const uint8_t> icc; // profile to add as APP2 chunks; empty: none
    std::span<const uint8_t> xmp; // packet to add as one APP1 segment; empty: none
};

struct kiv_jpeg_walk_out {
    std::vector<uint8_t> data;
    bool icc_skipped = false; // the profile needed more than 255 chunks
    bool xmp_written = false;
    int components = 0;   // of the first frame header, 0 when none was seen
    int sampling[4] = {}; // its components' factors, horizontal << 4 | vertical
    int frame_width = 0;  // its size (a height of 0: given by a DNL segment)
    int frame_height = 0;
    int adobe_transform = -1; // of the last Adobe segment of the input, -1 when none
    // a whole scan header followed a whole frame header: what a reader needs before the coded
    // data (data cut inside its headers has none)
    bool headers_whole = false;
};

// Bytes of profile data in one APP2 chunk, and the most chunks a profile may take.
constexpr size_t kiv_jpeg_icc_chunk = 65519;
constexpr size_t kiv_jpeg_icc_max_chunks = 255;
// The namespace identifier that precedes an XMP packet in APP1 (29 bytes with its zero).
constexpr char kiv_jpeg_xmp_ns[] = "http://ns.adobe.com/xap/1.0/";
// An XMP packet is embedded when its length plus this is below 65535.
constexpr size_t kiv_jpeg_xmp_overhead = 33;

// False when the data does not start with SOI (the output is then empty).
bool kiv_jpeg_walk(std::span<const uint8_t> in, const kiv_jpeg_walk_in &opt,
                   kiv_jpeg_walk_out &out);

#endif
