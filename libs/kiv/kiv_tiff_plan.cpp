// The TIFF writer's decisions: what the file's samples stand for and whether the image's coded
// data is passed through or decoded, from what the dictionary says and the answers the data
// gives.
#include "kiv_tiff_plan.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{

bool is_ccitt(int c) { return c == 2 || c == 3 || c == 4 || c == 32771; }

std::string text_of(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string text_of(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

// Coded fax data keeps its runs, and the library reads a white run as 0 (min-is-white), which
// stands for 1 unless BlackIs1 is true. Decoded samples, those of fax data included, are the
// values the image gives (min-is-black); an inverting /Decode flips either.
int mono_photometric(const kiv_tiff_image &img, bool coded_ccitt, bool invert)
{
    int v = coded_ccitt ? 0 : 1;
    if (coded_ccitt && img.black_is_1)
        v = 1 - v;
    if (invert)
        v = 1 - v;
    return v;
}

// What the colour space gives the file's tags; false with the plan's error when the file
// cannot name it. invert: a one-component image whose /Decode is [1 0].
bool space_tags(const kiv_tiff_image &img, int compression, bool coded_ccitt, bool invert,
                kiv_tiff_plan &p)
{
    const auto refuse = [&](int errnum, std::string parm) {
        p.errnum = errnum;
        p.parm1 = std::move(parm);
        return false;
    };
    const std::string &name = img.space;
    const int n = img.components;
    const int rgb = compression == 7 && !img.uncompressed ? 6 : 2;
    p.photometric = 1;
    p.spp = 1;
    p.extra = 0;
    if (name == "Indexed") {
        if (img.base < 0)
            return refuse(8418, "Indexed");
        const std::string &bname = img.base_space;
        const int bn = img.base_components;
        std::string as;
        if (bname == "ICCBased") {
            if (bn == 1)
                as = "DeviceGray";
            else if (bn == 3)
                as = "DeviceRGB";
            else if (bn == 4)
                as = "DeviceCMYK";
            else
                return refuse(8416, std::to_string(bn));
        } else if (bname == "DeviceGray" || bname == "DeviceRGB" || bname == "CalGray" ||
                   bname == "DeviceCMYK" || bname == "Separation" || bname == "CalRGB") {
            as = bname;
        } else if (bname == "DeviceN" && bn == 1) {
            as = "DeviceGray";
        } else {
            return refuse(8452, bname);
        }
        if (img.hival < 0)
            return refuse(8418, "Indexed");
        p.space = as;
        p.indexed = true;
        p.photometric = 3;
        return true;
    }
    p.space = name;
    if (name == "DeviceGray" || name == "CalGray") {
        p.photometric = mono_photometric(img, coded_ccitt, invert);
    } else if (name == "DeviceRGB" || name == "CalRGB") {
        p.photometric = rgb;
        p.spp = 3;
    } else if (name == "DeviceCMYK") {
        p.photometric = 5;
        p.spp = 4;
    } else if (name == "Lab") {
        p.photometric = 9;
        p.spp = 3;
    } else if (name == "ICCBased") {
        if (n == 1) {
            p.photometric = mono_photometric(img, coded_ccitt, invert);
        } else if (n == 3) {
            p.photometric = rgb;
            p.spp = 3;
        } else if (n == 4) {
            p.photometric = 5;
            p.spp = 4;
        } else {
            return refuse(8416, std::to_string(n));
        }
    } else if (name == "DeviceN" || name == "Separation") {
        const int k = name == "Separation" ? 1 : n;
        if (k == 1) {
            p.photometric = invert ? 1 : 0;
        } else {
            p.photometric = 5;
            p.spp = k;
            if (k > 4)
                p.extra = k - 4;
        }
    } else if (name == "Pattern") {
        return refuse(8418, "Pattern");
    }
    // any other name: no colour space the file can name, its samples as gray levels
    return true;
}

// The TIFF compression of the image's filter, or 0 for one the file cannot hold.
int filter_compression(const std::string &filter)
{
    if (filter.empty())
        return 1;
    if (filter == "CCITTFaxDecode")
        return 3;
    if (filter == "DCTDecode")
        return 7;
    if (filter == "LZWDecode")
        return 5;
    if (filter == "FlateDecode")
        return 8;
    if (filter == "RunLengthDecode")
        return 32773;
    return 0;
}

// Passed-through JPEG data: the file must say how its colours are coded, and data it cannot
// describe is decoded.
void plan_jpeg(const kiv_jpeg_walk_out &f, kiv_tiff_plan &p)
{
    if (p.photometric == 6) {
        const int s0 = f.sampling[0], s1 = f.sampling[1], s2 = f.sampling[2];
        if (f.components != 3) {
            p.decode = true;
        } else if (f.adobe_transform == 0) {
            p.photometric = 2; // coded as RGB
        } else if (s1 == 0x11 && s2 == 0x11 && (s0 >> 4) >= 1 && (s0 & 15) >= 1 &&
                   ((s0 >> 4) == 1 || (s0 >> 4) == 2 || (s0 >> 4) == 4) &&
                   ((s0 & 15) == 1 || (s0 & 15) == 2 || (s0 & 15) == 4)) {
            p.ycbcr_h = s0 >> 4;
            p.ycbcr_v = s0 & 15;
        } else {
            p.decode = true; // a sampling the file cannot describe: re-encoded
        }
    } else if (p.photometric == 5 || p.spp == 1) {
        if (f.components != p.spp)
            p.decode = true;
        // without YCbCr a TIFF reader takes every component at full size: subsampled
        // components (a CMYK JPEG's 2x2 first channel) leave the data unreadable there
        for (int c = 0; c < f.components && c < 4; ++c)
            if (f.sampling[c] != 0x11)
                p.decode = true;
    }
    if (p.decode) {
        p.compression = 8;
        p.photometric = p.spp == 3 ? 2 : p.photometric;
    }
}

// The compression of an image's own data (not artificial, compression asked for): pass-through
// where a TIFF compression holds the filter's coding.
void plan_coded(const kiv_tiff_image &img, kiv_tiff_data &data, kiv_tiff_plan &p)
{
    data.note(3, text_of("\t\t\tFilter=%s\n", img.filter.c_str()));
    p.compression = filter_compression(img.filter);
    if (p.compression == 0) {
        p.errnum = 8458;
        p.parm1 = img.filter;
        return;
    }
    if ((p.compression == 5 || p.compression == 8) && img.decodeparms && img.predictor) {
        p.decode = true;
        data.note(3, text_of("\t\t\tPredictor=%d\n", *img.predictor));
    }
    if (p.compression == 3 && img.decodeparms) {
        const int k = img.k.value_or(0);
        if (k < 0)
            p.compression = 4;
        else if (k > 0)
            p.group3 = 1;
        if (p.compression == 4 && img.byte_align != 0)
            p.compression = 1;
    }
    // Group 3 data is kept in the coding its first bytes show, Group 4 data as it is; whether
    // the library reads the rows the engine decodes (every row with what its coding needs: EOL
    // codes, rows from a byte boundary, Group 4 codes where /K says so) is known once it has
    // read the file back: otherwise the data is decoded and coded as Group 4
    if ((p.compression == 3 || p.compression == 4) && img.keep_fax) {
        if (p.compression == 3 && (p.group3 & 1) == 0)
            p.compression = data.g3_coding();
        p.fax_kept = true;
    } else if (p.compression == 3 || p.compression == 4) {
        p.compression = 4;
        p.decode = true;
        p.group3 = 0;
    }
}

} // namespace

kiv_tiff_plan kiv_tiff_decide(const kiv_tiff_image &img, kiv_tiff_data &data)
{
    kiv_tiff_plan p;
    const bool artificial = img.artificial;
    const int bpc = img.bpc;
    const uint64_t pixels = static_cast<uint64_t>(img.width) * static_cast<uint64_t>(img.height);
    if (artificial) {
        p.compression = img.uncompressed ? 1 : img.fragment_compression;
        if (p.compression == 7 && bpc != 8)
            p.compression = 1;
    } else if (img.uncompressed || pixels < 500) {
        p.compression = 1;
    } else {
        plan_coded(img, data, p);
        if (p.errnum != 0)
            return p;
    }
    data.note(3, text_of("\t\t\tTIFF compression=%d\n", p.compression));
    if (img.image_mask)
        data.note(1, "\t**This image uses ImageMask\n");
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
        p.errnum = 8412;
        p.parm1 = std::to_string(bpc);
        return p;
    }
    data.note(3, text_of("\t\t\tTIFF bitspercomponent=%d\n", bpc));
    if (!artificial && !img.uncompressed && img.decodeparms && img.early_change) {
        if (*img.early_change == 0) {
            p.errnum = 8460;
            return p;
        }
        data.note(3, text_of("\t\t\tTIFF EarlyChange=%d\n", *img.early_change));
    }
    // What the samples stand for (an artificial image's fragments were brought to their space's
    // default) and what the file's samples stand for: an inverting /Decode of one component
    // flips the photometric, of an Indexed image reorders the colour map; any other difference
    // rewrites decoded samples. The file's Lab is the ICC encoding.
    const std::vector<kiv_img_range> &from = img.from;
    p.to.assign(from.size(), {});
    if (img.space == "Lab" && p.to.size() == 3) {
        p.to[0] = {0, 100};
        p.to[1] = p.to[2] = {-128, bpc == 16 ? 127 + 255.0 / 256 : 127};
    }
    const bool indexed = img.space == "Indexed";
    const bool invert = !indexed && from.size() == 1 && from[0].lo == 1 && from[0].hi == 0;
    bool remap = false;
    for (size_t c = 0; c < from.size() && !indexed && !invert; ++c)
        remap = remap || from[c].lo != p.to[c].lo || from[c].hi != p.to[c].hi;
    if (remap && !artificial) {
        p.decode = true;
        if (p.compression == 7)
            p.compression = 8;
        data.note(3, "\t\t\tTIFF samples rewritten for /Decode\n");
    }
    // fax data codes one bit a pixel: a file of other samples holds them decoded
    if (is_ccitt(p.compression) && !artificial) {
        bool decoded = bpc != 1;
        if (!decoded) {
            kiv_tiff_plan sp;
            if (!space_tags(img, p.compression, true, invert, sp)) {
                p.errnum = sp.errnum;
                p.parm1 = sp.parm1;
                return p;
            }
            decoded = sp.spp != 1;
        }
        if (decoded) {
            data.note(3, text_of("\t\t\tfax data of %d bits a sample: decoded\n", bpc));
            p.compression = 1;
            p.group3 = 0;
            p.fax_kept = false;
        }
    }
    const bool coded_ccitt = is_ccitt(p.compression) && !p.decode && !artificial;
    if (!space_tags(img, p.compression, coded_ccitt, invert, p))
        return p;
    p.reorder_map = indexed && !from.empty();
    p.flip_map = coded_ccitt && !img.black_is_1;
    p.remap = remap && from.size() == static_cast<size_t>(p.spp);
    if (p.compression == 7 && !p.decode && !artificial) {
        kiv_jpeg_walk_out f;
        if (!data.jpeg_frame(&f)) {
            p.errnum = 8456;
            p.parm1 = img.filter;
            return p;
        }
        plan_jpeg(f, p);
    }
    data.note(3, text_of("\t\t\tTIFF photometric=%d\n\t\t\tTIFF colorspace=%s\n\t\t\tTIFF "
                         "samplesperpixel=%d\n\t\t\tTIFF image width=%d\n\t\t\tTIFF image "
                         "height=%d\n",
                         p.photometric, p.space.c_str(), p.spp, img.width, img.height));
    if (p.compression == 1 && !artificial) {
        p.decode = true;
        if (pixels > 500 && !img.uncompressed)
            p.compression = 8;
    }
    // the strip
    uint64_t bits = 0;
    if (kiv_pdc_mul_overflow(static_cast<uint64_t>(std::max(p.spp, 0)) * static_cast<uint64_t>(bpc),
                             static_cast<uint64_t>(img.width), &bits) ||
        kiv_pdc_mul_overflow((bits + 7) / 8, static_cast<uint64_t>(img.height), &p.strip) ||
        p.strip > kiv_img_limit::image_bytes) {
        p.errnum = 1106;
        p.parm1 = "imageid";
        p.parm2 = std::to_string(img.id);
        return p;
    }
    p.row = (bits + 7) / 8;
    p.samples = (bits * static_cast<uint64_t>(img.height) + 7) / 8;
    // run-length data passed through must come row by row: a PackBits reader decodes each row
    // on its own and refuses a run that goes on into the next one
    if (p.compression == 32773 && !p.decode && !artificial &&
        !data.runlength_rowwise(p.row, static_cast<uint64_t>(img.height))) {
        data.note(3, "\t\t\tRunLength data not row by row: coded again\n");
        p.decode = true;
    }
    // Flate and LZW data passed through must decode to the whole strip: a reader refuses a
    // strip that ends early (a cut scan), so shorter data is decoded and padded
    if ((p.compression == 5 || p.compression == 8) && !p.decode && !artificial) {
        const int64_t n = data.decoded_length(p.strip);
        if (n >= 0 && static_cast<uint64_t>(n) < p.strip) {
            data.note(3,
                      text_of("\t\t\tdata of %lld bytes for a strip of %llu: decoded\n",
                              static_cast<long long>(n), static_cast<unsigned long long>(p.strip)));
            p.decode = true;
        }
    }
    if (p.compression == 3 && !artificial && img.byte_align == 1)
        p.group3 |= 4;
    p.raw = !artificial && (img.uncompressed || !p.decode);
    return p;
}
