// The TIFF writer: one image as a single-strip TIFF file built in the document's image buffer
// through the TIFF library's client interface. Coded data is passed through where a TIFF
// compression holds the same coding; otherwise decoded samples are handed to the library.
// Nothing throws through the library's frames: zolt queries and raises happen outside its
// calls, and the client procedures catch everything.
#include "kiv_img_int.h"
#include "pc_logging.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tiffio.h>

namespace
{

struct client {
    kiv_img_buffer *buf;
    pdc_core *core;
};

tmsize_t t_read(thandle_t h, void *dst, tmsize_t n)
{
    auto *c = static_cast<client *>(h);
    const std::vector<uint8_t> &d = c->buf->data;
    if (n <= 0 || c->buf->pos >= d.size())
        return 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), d.size() - c->buf->pos);
    std::copy_n(d.data() + c->buf->pos, k, static_cast<uint8_t *>(dst));
    c->buf->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t t_write(thandle_t h, void *src, tmsize_t n)
{
    auto *c = static_cast<client *>(h);
    if (n < 0)
        return -1;
    const uint64_t end = c->buf->pos + static_cast<uint64_t>(n);
    if (end > kiv_img_limit::image_bytes)
        return -1;
    try {
        std::vector<uint8_t> &d = c->buf->data;
        if (d.size() < end)
            d.resize(static_cast<size_t>(end));
        std::copy_n(static_cast<const uint8_t *>(src), n, d.data() + c->buf->pos);
    } catch (...) {
        return -1;
    }
    c->buf->pos = end;
    return n;
}

// The offset is the library's unsigned type; read as signed so that a move backwards from the
// current position or the end works, and range-checked against the buffer limit.
toff_t t_seek(thandle_t h, toff_t off, int whence)
{
    auto *c = static_cast<client *>(h);
    const int64_t delta = static_cast<int64_t>(off);
    int64_t origin = 0;
    if (whence == SEEK_CUR)
        origin = static_cast<int64_t>(c->buf->pos);
    else if (whence == SEEK_END)
        origin = static_cast<int64_t>(c->buf->data.size());
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    if ((delta > 0 && origin > std::numeric_limits<int64_t>::max() - delta))
        return static_cast<toff_t>(-1);
    const int64_t to = origin + delta;
    if (to < 0 || static_cast<uint64_t>(to) > kiv_img_limit::image_bytes)
        return static_cast<toff_t>(-1);
    c->buf->pos = static_cast<uint64_t>(to);
    return static_cast<toff_t>(to);
}

int t_close(thandle_t) { return 0; }

toff_t t_size(thandle_t h) { return static_cast<client *>(h)->buf->data.size(); }

int t_message(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    auto *c = static_cast<client *>(user);
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    kiv_pdc_logg_cond(c->core, 4, trc_image, "\t\t\t\tlibtiff(%s): %s\n",
                      module != nullptr ? module : "", text);
    return 1; // handled: the process-wide handlers stay out of it
}

struct tiff_handle {
    TIFF *t = nullptr;
    TIFFOpenOptions *opts = nullptr;
    ~tiff_handle()
    {
        if (t != nullptr)
            TIFFClose(t);
        if (opts != nullptr)
            TIFFOpenOptionsFree(opts);
    }
};

bool is_ccitt(int c) { return c == 2 || c == 3 || c == 4 || c == 32771; }

bool black_is_1(zolt_context *z, int id)
{
    return kiv_img_filter(z, id) == "CCITTFaxDecode" &&
           kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms", id) != 0 &&
           kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/BlackIs1", id) ==
               static_cast<double>(zolt_boolean) &&
           kiv_img_num(z, "images[%d]/filterinfo/decodeparms/BlackIs1", id) == 1;
}

// Coded fax data keeps its runs, and the library reads a white run as 0 (min-is-white), which
// stands for 1 unless BlackIs1 is true. Decoded samples, those of fax data included, are the
// values the image gives (min-is-black); an inverting /Decode flips either.
int mono_photometric(zolt_context *z, int id, bool coded_ccitt, bool invert)
{
    int v = coded_ccitt ? 0 : 1;
    if (coded_ccitt && black_is_1(z, id))
        v = 1 - v;
    if (invert)
        v = 1 - v;
    return v;
}

// The colour map as the file's samples index it: the entry of sample t is the palette entry
// that /Decode makes of it, coded fax data reading 1 - t where its white runs stand for 1.
void reorder_colormap(kiv_img_colormap &m, int bpc, const kiv_img_range &decode, bool flip)
{
    const uint32_t top = bpc == 16 ? 65535u : (1u << bpc) - 1;
    if (!flip && decode.lo == 0 && decode.hi == top)
        return;
    const kiv_img_colormap old = m;
    const long last = static_cast<long>(old.r.size()) - 1;
    for (uint32_t t = 0; t <= top && t < m.r.size(); ++t) {
        const uint32_t s = flip ? top - t : t;
        const double v = decode.lo + s * (decode.hi - decode.lo) / top;
        const size_t i = static_cast<size_t>(std::clamp(std::lround(v), 0L, last));
        m.r[t] = old.r[i];
        m.g[t] = old.g[i];
        m.b[t] = old.b[i];
    }
}

// The Group 3 coding stored data shows: compression 3 (EOL codes) when it begins with one,
// else 2 (rows without EOL codes) when at least 10 bytes do not end in an RTC (six EOL codes)
// once trailing line ends are set aside.
int g3_coding(const std::vector<uint8_t> &d)
{
    if (d.empty() || d[0] == 0 || (d.size() > 1 && (d[1] >> 4) == 1))
        return 3;
    size_t n = d.size();
    while (n > 1 && (d[n - 1] == '\n' || d[n - 1] == '\r'))
        --n;
    if (n < 10)
        return 3;
    auto bit = [&](uint64_t i) { return (d[i / 8] >> (7 - i % 8)) & 1; };
    for (uint64_t f = 0; f < 8; ++f) {
        const uint64_t end = n * 8 - f;
        bool rtc = true;
        for (uint64_t i = end - 72; i < end && rtc; ++i)
            rtc = bit(i) == ((i - (end - 72)) % 12 == 11 ? 1 : 0);
        if (rtc)
            return 3;
    }
    return 2;
}

// 16-bit samples stored big-endian become the file's little-endian ones.
void swap16(std::vector<uint8_t> &d)
{
    for (size_t i = 0; i + 1 < d.size(); i += 2)
        std::swap(d[i], d[i + 1]);
}

// What the colour space gives the file.
struct space_tags {
    std::string name;
    int photometric = 1;
    int spp = 1;
    int extra = 0;
    kiv_img_colormap map;
    std::vector<uint8_t> icc;
};

// invert: a one-component image whose /Decode is [1 0].
space_tags colour_tags(pdc_core *core, zolt_context *z, int id, std::string name, int csid,
                       int compression, bool coded_ccitt, bool invert, const kiv_ip_request &req)
{
    space_tags t;
    const int n =
        csid >= 0 ? static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", csid)) : 0;
    auto rgb_photometric = [&] { return compression == 7 && req.compression != 1 ? 6 : 2; };
    if (name == "Indexed") {
        const int base = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/baseid", csid));
        if (base < 0)
            kiv_pdc_error(core, 8418, "Indexed", nullptr, nullptr, nullptr);
        const double hv = kiv_img_num(z, "colorspaces[%d]/csarray[2]", csid);
        const int hival = hv >= -1 && hv <= 65535 ? static_cast<int>(hv) : -1;
        const std::string bname = kiv_img_str(z, "colorspaces[%d]/name", base);
        const int bn = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", base));
        // entries past hival are never looked up (four bytes an entry at most)
        std::vector<uint8_t> palette;
        if (hival >= 0)
            kiv_img_read(z, &palette, (static_cast<uint64_t>(hival) + 1) * 4, zolt_read_decoded,
                         "colorspaces[%d]/csarray[3]", csid);
        std::string as;
        if (bname == "ICCBased") {
            if (bn == 1)
                as = "DeviceGray";
            else if (bn == 3)
                as = "DeviceRGB";
            else if (bn == 4)
                as = "DeviceCMYK";
            else
                kiv_pdc_error(core, 8416, kiv_pdc_errprintf(core, "%d", bn), nullptr, nullptr,
                              nullptr);
        } else if (bname == "DeviceGray" || bname == "DeviceRGB" || bname == "CalGray" ||
                   bname == "DeviceCMYK" || bname == "Separation" || bname == "CalRGB") {
            as = bname;
        } else if (bname == "DeviceN" && bn == 1) {
            as = "DeviceGray";
        } else {
            kiv_pdc_error(core, 8452, bname.c_str(), nullptr, nullptr, nullptr);
        }
        if (hival < 0)
            kiv_pdc_error(core, 8418, "Indexed", nullptr, nullptr, nullptr);
        t.name = as;
        t.map = kiv_img_make_colormap(as, hival, palette, false);
        t.photometric = 3;
        t.spp = 1;
        return t;
    }
    t.name = name;
    if (name == "DeviceGray" || name == "CalGray") {
        t.photometric = mono_photometric(z, id, coded_ccitt, invert);
    } else if (name == "DeviceRGB" || name == "CalRGB") {
        t.photometric = rgb_photometric();
        t.spp = 3;
    } else if (name == "DeviceCMYK") {
        t.photometric = 5;
        t.spp = 4;
    } else if (name == "Lab") {
        t.photometric = 9;
        t.spp = 3;
    } else if (name == "ICCBased") {
        if (n == 1) {
            t.photometric = mono_photometric(z, id, coded_ccitt, invert);
        } else if (n == 3) {
            t.photometric = rgb_photometric();
            t.spp = 3;
        } else if (n == 4) {
            t.photometric = 5;
            t.spp = 4;
        } else {
            kiv_pdc_error(core, 8416, kiv_pdc_errprintf(core, "%d", n), nullptr, nullptr, nullptr);
        }
        t.icc = kiv_img_icc_profile(z, csid);
    } else if (name == "DeviceN" || name == "Separation") {
        const int k = name == "Separation" ? 1 : n;
        if (k == 1) {
            t.photometric = invert ? 1 : 0;
        } else {
            t.photometric = 5;
            t.spp = k;
            if (k > 4)
                t.extra = k - 4;
        }
    } else if (name == "Pattern") {
        kiv_pdc_error(core, 8418, "Pattern", nullptr, nullptr, nullptr);
    } else {
        // no colour space the file can name: its samples as gray levels
        t.photometric = 1;
        t.spp = 1;
    }
    return t;
}

// JPEG data carries its own size: a frame that differs from /Width and /Height is what the data
// holds, and what a reader of the file decodes it to, so the file takes the frame's size (a
// frame whose height a DNL segment gives keeps the dictionary's).
void take_frame_size(pdc_core *core, zolt_context *z, int id, uint64_t budget, int &W, int &H)
{
    const std::vector<uint8_t> stored = kiv_img_data(z, id, true, budget);
    kiv_jpeg_walk_out f;
    if (!kiv_jpeg_walk(stored, kiv_jpeg_walk_in{}, f) || f.frame_width <= 0 || f.frame_height <= 0)
        return;
    if (f.frame_width == W && f.frame_height == H)
        return;
    kiv_pdc_logg_cond(core, 1, trc_image,
                      "\t\t\tJPEG frame %dx%d in an image of %dx%d: the frame's size taken\n",
                      f.frame_width, f.frame_height, W, H);
    W = f.frame_width;
    H = f.frame_height;
}

// keep_fax: coded fax data may be passed through, and *fax_kept says whether it was (the
// caller then reads the file back).
int write_tiff(kiv_ip_doc *doc, int id, const kiv_ip_request &req, bool keep_fax, bool *fax_kept)
{
    pdc_core *core = doc->core;
    zolt_context *z = doc->zolt;
    int result = 0;
    *fax_kept = false;
    doc->buffer.reset(4096);
    client cl{&doc->buffer, core};
    tiff_handle h;
    const int failed = kiv_pdc_try(core, [&] {
        h.opts = TIFFOpenOptionsAlloc();
        if (h.opts != nullptr) {
            TIFFOpenOptionsSetErrorHandlerExtR(h.opts, t_message, &cl);
            TIFFOpenOptionsSetWarningHandlerExtR(h.opts, t_message, &cl);
            h.t = TIFFClientOpenExt("kiv_write_tiff_image", "wl", &cl, t_read, t_write, t_seek,
                                    t_close, t_size, nullptr, nullptr, h.opts);
        }
        if (h.t == nullptr)
            kiv_pdc_error(core, 8400, nullptr, nullptr, nullptr, nullptr);
        TIFF *t = h.t;
        const double wn = kiv_img_num(z, "images[%d]/Width", id);
        const double hn = kiv_img_num(z, "images[%d]/Height", id);
        if (!(wn >= 1 && wn <= 1e9 && hn >= 1 && hn <= 1e9))
            kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
        int W = static_cast<int>(wn), H = static_cast<int>(hn);
        std::vector<uint8_t> xmp;
        if (doc->keepxmp &&
            kiv_img_num(z, "type:images[%d]/Metadata", id) == static_cast<double>(zolt_stream))
            xmp = kiv_img_stream(z, false, "images[%d]/Metadata", id);
        const bool artificial = (static_cast<int>(kiv_img_num(z, "images[%d]/mergetype", id)) &
                                 ZOLT_MERGE_ARTIFICIAL) != 0;
        std::vector<uint8_t> assembled;
        int art_compression = 1, art_cs = -1, art_bpc = 0;
        if (artificial) {
            zolt_img_info info{};
            kiv_rux_zolt_get_ip_img(z, id, &info);
            assembled = kiv_ip_cmb_img(z, core, id, info);
            if (assembled.empty())
                kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
            art_compression = req.compression == 1 ? 1 : info.words[0];
            art_cs = info.cs;
            art_bpc = info.bpc;
            if (art_compression == 7 && art_bpc != 8)
                art_compression = 1;
        }
        int compression = 1, t4 = 0, eba = 0;
        bool decode = false;
        const std::string filter = kiv_img_filter(z, id);
        // every read of the image's data stays within the work budget of what the file holds
        uint64_t budget_bytes = 0;
        auto budget = [&] {
            if (budget_bytes == 0)
                budget_bytes = kiv_img_work_budget(z, id);
            return budget_bytes;
        };
        if (!artificial && filter == "DCTDecode")
            take_frame_size(core, z, id, budget(), W, H);
        const uint64_t pixels = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
        if (artificial) {
            compression = art_compression;
        } else if (req.compression == 1 || pixels < 500) {
            compression = 1;
        } else {
            kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tFilter=%s\n", filter.c_str());
            if (filter.empty())
                compression = 1;
            else if (filter == "CCITTFaxDecode")
                compression = 3;
            else if (filter == "DCTDecode")
                compression = 7;
            else if (filter == "LZWDecode")
                compression = 5;
            else if (filter == "FlateDecode")
                compression = 8;
            else if (filter == "RunLengthDecode")
                compression = 32773;
            else
                kiv_pdc_error(core, 8458, filter.c_str(), nullptr, nullptr, nullptr);
            const bool dp = kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms", id) != 0;
            if ((compression == 5 || compression == 8) && dp &&
                kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/Predictor", id) != 0) {
                decode = true;
                kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tPredictor=%d\n",
                                  static_cast<int>(kiv_img_num(
                                      z, "images[%d]/filterinfo/decodeparms/Predictor", id)));
            }
            if (compression == 3 && dp) {
                int k = 0;
                if (kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/K", id) != 0)
                    k = static_cast<int>(kiv_img_num(z, "images[%d]/filterinfo/decodeparms/K", id));
                if (k < 0)
                    compression = 4;
                else if (k > 0)
                    t4 = 1;
                if (kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/EncodedByteAlign", id) !=
                    0)
                    eba = static_cast<int>(
                        kiv_img_num(z, "images[%d]/filterinfo/decodeparms/EncodedByteAlign", id));
                if (compression == 4 && eba != 0)
                    compression = 1;
            }
            // Group 3 data is kept in the coding its first bytes show, Group 4 data as it is;
            // whether the library reads the rows the engine decodes (every row with what its
            // coding needs: EOL codes, rows from a byte boundary, Group 4 codes where /K says
            // so) is known once it has read the file back: otherwise the data is decoded and
            // coded as Group 4
            if ((compression == 3 || compression == 4) && keep_fax) {
                if (compression == 3 && (t4 & 1) == 0)
                    compression = g3_coding(kiv_img_data(z, id, true, budget()));
                *fax_kept = true;
            } else if (compression == 3 || compression == 4) {
                compression = 4;
                decode = true;
                t4 = 0;
            }
        }
        kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tTIFF compression=%d\n", compression);
        int bpc = artificial ? art_bpc : static_cast<int>(kiv_img_num(z, "images[%d]/bpc", id));
        std::string name;
        int csid = -1;
        if (artificial) {
            csid = art_cs;
            name = csid < 0 ? "NULL" : kiv_img_str(z, "colorspaces[%d]/name", csid);
        }
        if (!artificial && kiv_img_num(z, "type:images[%d]/ImageMask", id) != 0 &&
            kiv_img_num(z, "images[%d]/ImageMask", id) == 1) {
            name = "DeviceGray";
            if (bpc <= 0)
                bpc = 1;
            kiv_pdc_logg_cond(core, 1, trc_image, "\t**This image uses ImageMask\n");
        }
        if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16)
            kiv_pdc_error(core, 8412, kiv_pdc_errprintf(core, "%d", bpc), nullptr, nullptr,
                          nullptr);
        kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tTIFF bitspercomponent=%d\n", bpc);
        if (!artificial && req.compression != 1 &&
            kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms", id) != 0 &&
            kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/EarlyChange", id) != 0) {
            const int ec = static_cast<int>(
                kiv_img_num(z, "images[%d]/filterinfo/decodeparms/EarlyChange", id));
            if (ec == 0)
                kiv_pdc_error(core, 8460, nullptr, nullptr, nullptr, nullptr);
            kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tTIFF EarlyChange=%d\n", ec);
        }
        if (name.empty()) {
            csid = static_cast<int>(kiv_img_num(z, "images[%d]/colorspaceid", id));
            name = csid < 0 ? "NULL" : kiv_img_str(z, "colorspaces[%d]/name", csid);
        }
        // What the samples stand for (an artificial image's fragments were brought to their
        // space's default) and what the file's samples stand for: an inverting /Decode of one
        // component flips the photometric, of an Indexed image reorders the colour map; any
        // other difference rewrites decoded samples. The file's Lab is the ICC encoding.
        const std::vector<kiv_img_range> from =
            kiv_img_sample_ranges(z, id, csid, bpc, !artificial);
        std::vector<kiv_img_range> to(from.size());
        if (name == "Lab" && to.size() == 3) {
            to[0] = {0, 100};
            to[1] = to[2] = {-128, bpc == 16 ? 127 + 255.0 / 256 : 127};
        }
        const bool indexed = name == "Indexed";
        const bool invert = !indexed && from.size() == 1 && from[0].lo == 1 && from[0].hi == 0;
        bool remap = false;
        for (size_t c = 0; c < from.size() && !indexed && !invert; ++c)
            remap = remap || from[c].lo != to[c].lo || from[c].hi != to[c].hi;
        if (remap && !artificial) {
            decode = true;
            if (compression == 7)
                compression = 8;
            kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tTIFF samples rewritten for /Decode\n");
        }
        // fax data codes one bit a pixel: a file of other samples holds them decoded
        if (is_ccitt(compression) && !artificial &&
            (bpc != 1 ||
             colour_tags(core, z, id, name, csid, compression, true, invert, req).spp != 1)) {
            kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tfax data of %d bits a sample: decoded\n",
                              bpc);
            compression = 1;
            t4 = 0;
            *fax_kept = false;
        }
        const bool coded_ccitt = is_ccitt(compression) && !decode && !artificial;
        space_tags sp = colour_tags(core, z, id, name, csid, compression, coded_ccitt, invert, req);
        if (indexed && !from.empty())
            reorder_colormap(sp.map, bpc, from[0], coded_ccitt && !black_is_1(z, id));
        remap = remap && from.size() == static_cast<size_t>(sp.spp);
        // pass-through JPEG data: the file must say how its colours are coded
        std::vector<uint8_t> jpeg;
        int ycbcr_h = 0, ycbcr_v = 0;
        if (compression == 7 && !decode && !artificial) {
            jpeg = kiv_img_data(z, id, true, budget());
            kiv_jpeg_walk_out f;
            if (!kiv_process_JPEG_data(doc, id, jpeg, true, false, &f))
                kiv_pdc_error(core, 8456, filter.c_str(), nullptr, nullptr, nullptr);
            if (sp.photometric == 6) {
                const bool rgb_coded = f.adobe_transform == 0;
                const int s0 = f.sampling[0], s1 = f.sampling[1], s2 = f.sampling[2];
                if (f.components != 3) {
                    decode = true;
                } else if (rgb_coded) {
                    sp.photometric = 2;
                } else if (s1 == 0x11 && s2 == 0x11 && (s0 >> 4) >= 1 && (s0 & 15) >= 1 &&
                           ((s0 >> 4) == 1 || (s0 >> 4) == 2 || (s0 >> 4) == 4) &&
                           ((s0 & 15) == 1 || (s0 & 15) == 2 || (s0 & 15) == 4)) {
                    ycbcr_h = s0 >> 4;
                    ycbcr_v = s0 & 15;
                } else {
                    decode = true; // a sampling the file cannot describe: re-encoded
                }
            } else if (sp.photometric == 5 || sp.spp == 1) {
                if (f.components != sp.spp)
                    decode = true;
                // without YCbCr a TIFF reader takes every component at full size: subsampled
                // components (a CMYK JPEG's 2x2 first channel) leave the data unreadable there
                for (int c = 0; c < f.components && c < 4; ++c)
                    if (f.sampling[c] != 0x11)
                        decode = true;
            }
            if (decode) {
                jpeg.clear();
                compression = 8;
                sp.photometric = sp.spp == 3 ? 2 : sp.photometric;
            }
        }
        kiv_pdc_logg_cond(
            core, 3, trc_image,
            "\t\t\tTIFF photometric=%d\n\t\t\tTIFF colorspace=%s\n\t\t\tTIFF "
            "samplesperpixel=%d\n\t\t\tTIFF image width=%d\n\t\t\tTIFF image height=%d\n",
            sp.photometric, sp.name.c_str(), sp.spp, W, H);
        if (compression == 1 && !artificial) {
            decode = true;
            if (pixels > 500 && req.compression != 1)
                compression = 8;
        }
        // the strip
        std::vector<uint8_t> data;
        uint64_t bits = 0, row = 0, strip = 0, real = 0;
        if (kiv_pdc_mul_overflow(static_cast<uint64_t>(std::max(sp.spp, 0)) *
                                     static_cast<uint64_t>(bpc),
                                 static_cast<uint64_t>(W), &bits) ||
            kiv_pdc_mul_overflow((bits + 7) / 8, static_cast<uint64_t>(H), &strip) ||
            strip > kiv_img_limit::image_bytes)
            kiv_pdc_error(core, 1106, "imageid", kiv_pdc_errprintf(core, "%d", id), nullptr,
                          nullptr);
        row = (bits + 7) / 8;
        real = (bits * static_cast<uint64_t>(H) + 7) / 8;
        // run-length data passed through must come row by row: a PackBits reader decodes each
        // row on its own and refuses a run that goes on into the next one
        std::vector<uint8_t> stored;
        if (compression == 32773 && !decode && !artificial) {
            stored = kiv_img_data(z, id, true, budget());
            if (!kiv_img_runlength_rowwise(stored, row, static_cast<uint64_t>(H))) {
                kiv_pdc_logg_cond(core, 3, trc_image,
                                  "\t\t\tRunLength data not row by row: coded again\n");
                decode = true;
                stored.clear();
            }
        }
        // Flate and LZW data passed through must decode to the whole strip: a reader refuses a
        // strip that ends early (a cut scan), so shorter data is decoded and padded
        if ((compression == 5 || compression == 8) && !decode && !artificial) {
            kiv_img_check_work(z, id, strip, budget());
            const int64_t n = kiv_rux_zolt_readstream(
                z, static_cast<int64_t>(strip), zolt_read_decoded,
                [](void *, const char *, size_t) {}, nullptr, "images[%d]", id);
            if (n >= 0 && static_cast<uint64_t>(n) < strip) {
                kiv_pdc_logg_cond(
                    core, 3, trc_image, "\t\t\tdata of %lld bytes for a strip of %llu: decoded\n",
                    static_cast<long long>(n), static_cast<unsigned long long>(strip));
                decode = true;
            }
        }
        // the samples the engine makes: decoded data and its padding, or the rows of kept fax
        // data that the read-back compares
        // (an artificial image's fragments were budgeted as they were joined)
        if (!artificial && (decode || bpc == 16 || *fax_kept))
            kiv_img_check_work(z, id, strip, budget());
        if (artificial) {
            data.swap(assembled);
            data.resize(static_cast<size_t>(strip), 0);
            if (remap)
                kiv_img_remap(data, bpc, W, sp.spp, from, to);
            if (bpc == 16)
                swap16(data);
        } else if (compression == 7 && !decode) {
            data.swap(jpeg);
        } else if (decode || bpc == 16) {
            // decoded as far as the strip goes (as far as the budget, for the length in the log)
            const bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_image);
            kiv_img_read(z, &data, logg ? budget() : strip, zolt_read_decoded, "images[%d]", id);
            kiv_ip_log_imgdata(core, id, data.size(), real, strip);
            // short data is padded, long data cut: the library reads exactly one strip
            data.resize(static_cast<size_t>(strip), 0);
            if (remap)
                kiv_img_remap(data, bpc, W, sp.spp, from, to);
            if (bpc == 16)
                swap16(data);
        } else if (!stored.empty()) {
            data.swap(stored);
        } else {
            data = kiv_img_data(z, id, true, budget());
        }
        if (data.empty())
            data.assign(1, 0);
        // tags, in their order
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(W));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(H));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bpc));
        TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression));
        if (compression == 3) {
            if (eba == 1)
                t4 |= 4;
            if (t4 != 0)
                TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(t4));
        }
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(sp.photometric));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(sp.spp));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(H));
        if (compression == 7 && artificial)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (ycbcr_h != 0)
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, static_cast<uint16_t>(ycbcr_h),
                         static_cast<uint16_t>(ycbcr_v));
        if (!xmp.empty() && xmp.size() < 0x7FFFFFFF) {
            TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data());
            kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tTIFF XMP length=%d\n",
                              static_cast<int>(xmp.size()));
        }
        std::vector<uint16_t> extras(static_cast<size_t>(sp.extra), 0);
        if (sp.extra > 0)
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(sp.extra), extras.data());
        if (sp.photometric == 3) {
            // the library reads 2^bpc entries from each map
            const size_t need = size_t{1} << std::min(bpc, 16);
            for (std::vector<uint16_t> *m : {&sp.map.r, &sp.map.g, &sp.map.b})
                if (m->size() < need)
                    m->resize(need, 0);
            TIFFSetField(t, TIFFTAG_COLORMAP, sp.map.r.data(), sp.map.g.data(), sp.map.b.data());
        }
        if (name == "ICCBased" && !sp.icc.empty() && sp.icc.size() < 0x7FFFFFFF)
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(sp.icc.size()),
                         sp.icc.data());
        const bool raw = !artificial && (req.compression == 1 || !decode);
        const bool encoded16 = bpc == 16 && req.compression != 1;
        tmsize_t written;
        if (raw && !encoded16)
            written = TIFFWriteRawStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size()));
        else
            written = TIFFWriteEncodedStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size()));
        if (written < 0)
            kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
        if (!TIFFWriteDirectory(t))
            kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
    });
    if (failed)
        result = -1;
    return result;
}

// The rows the library reads from the file in the buffer are the rows the engine decodes from
// the image's fax data (black runs are 1 in the library's rows, 0 in the engine's unless
// BlackIs1). The writer has checked the rows against the image's work budget.
bool fax_reads_back(kiv_ip_doc *doc, int id)
{
    pdc_core *core = doc->core;
    zolt_context *z = doc->zolt;
    bool same = false;
    kiv_pdc_try(core, [&] {
        const bool b1 = black_is_1(z, id);
        kiv_img_buffer copy;
        copy.data = doc->buffer.data;
        client cl{&copy, core};
        tiff_handle h;
        h.opts = TIFFOpenOptionsAlloc();
        if (h.opts == nullptr)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(h.opts, t_message, &cl);
        TIFFOpenOptionsSetWarningHandlerExtR(h.opts, t_message, &cl);
        h.t = TIFFClientOpenExt("kiv_write_tiff_image", "r", &cl, t_read, t_write, t_seek, t_close,
                                t_size, nullptr, nullptr, h.opts);
        uint32_t w = 0, rows = 0;
        if (h.t == nullptr || TIFFGetField(h.t, TIFFTAG_IMAGEWIDTH, &w) != 1 ||
            TIFFGetField(h.t, TIFFTAG_IMAGELENGTH, &rows) != 1 || w == 0)
            return;
        const uint64_t rowb = (static_cast<uint64_t>(w) + 7) / 8;
        if (static_cast<uint64_t>(TIFFScanlineSize64(h.t)) != rowb)
            return;
        std::vector<uint8_t> want;
        kiv_img_read(z, &want, rowb * rows, zolt_read_decoded, "images[%d]", id);
        if (want.size() / rowb < rows)
            return;
        const uint8_t last = w % 8 != 0 ? static_cast<uint8_t>(0xFF << (8 - w % 8)) : 0xFF;
        std::vector<uint8_t> row(static_cast<size_t>(rowb));
        for (uint32_t y = 0; y < rows; ++y) {
            if (TIFFReadScanline(h.t, row.data(), y, 0) < 0)
                return;
            const uint8_t *pdf = want.data() + static_cast<uint64_t>(y) * rowb;
            for (size_t i = 0; i < row.size(); ++i) {
                const uint8_t got = b1 ? row[i] : static_cast<uint8_t>(~row[i]);
                if (((got ^ pdf[i]) & (i + 1 == row.size() ? last : 0xFF)) != 0)
                    return;
            }
        }
        same = true;
    });
    return same;
}

} // namespace

int kiv_write_tiff_image(kiv_ip_doc *doc, int id, const kiv_ip_request &req)
{
    bool kept = false;
    int result = write_tiff(doc, id, req, true, &kept);
    if (result == 0 && kept && !fax_reads_back(doc, id)) {
        kiv_pdc_logg_cond(doc->core, 2, trc_image,
                          "\t\t\tfax data not read back as coded: written as Group 4\n");
        result = write_tiff(doc, id, req, false, &kept);
    }
    return result;
}
