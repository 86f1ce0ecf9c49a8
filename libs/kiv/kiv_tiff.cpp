// The TIFF writer: one image as a single-strip TIFF file built in the document's image buffer
// through the TIFF library's client interface. Coded data is passed through where a TIFF
// compression holds the same coding; otherwise decoded samples are handed to the library.
// Nothing throws through the library's frames: zolt queries and raises happen outside its
// calls, and the client procedures catch everything.
#include "kiv_tiff_plan.h"
#include "pc_logging.h"
#include "pi_zolt.h"
#include "pi_zoltres.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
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

bool black_is_1(zolt_context *z, int id)
{
    return kiv_img_filter(z, id) == "CCITTFaxDecode" &&
           kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms", id) != 0 &&
           kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/BlackIs1", id) ==
               static_cast<double>(zolt_boolean) &&
           kiv_img_num(z, "images[%d]/filterinfo/decodeparms/BlackIs1", id) == 1;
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

// The answers about an image's data, read within its work budget; the data read for an answer
// is kept for the writing.
class image_data : public kiv_tiff_data
{
  public:
    image_data(kiv_ip_doc *doc, int id) : doc_(doc), z_(doc->zolt), id_(id) {}
    uint64_t budget()
    {
        if (budget_ == 0)
            budget_ = kiv_img_work_budget(z_, id_);
        return budget_;
    }
    int g3_coding() override { return ::g3_coding(kiv_img_data(z_, id_, true, budget())); }
    bool jpeg_frame(kiv_jpeg_walk_out *frame) override
    {
        jpeg = kiv_img_data(z_, id_, true, budget());
        return kiv_process_JPEG_data(doc_, id_, jpeg, true, false, frame);
    }
    bool runlength_rowwise(uint64_t row, uint64_t rows) override
    {
        stored = kiv_img_data(z_, id_, true, budget());
        if (kiv_img_runlength_rowwise(stored, row, rows))
            return true;
        stored.clear();
        return false;
    }
    int64_t decoded_length(uint64_t strip) override
    {
        kiv_img_check_work(z_, id_, strip, budget());
        return kiv_rux_zolt_readstream(
            z_, static_cast<int64_t>(strip), zolt_read_decoded, [](void *, const char *, size_t) {},
            nullptr, "images[%d]", id_);
    }
    void note(int level, const std::string &text) override
    {
        kiv_pdc_logg_cond(doc_->core, level, trc_image, "%s", text.c_str());
    }
    std::vector<uint8_t> jpeg;   // stored JPEG data
    std::vector<uint8_t> stored; // stored run-length data coded row by row

  private:
    kiv_ip_doc *doc_;
    zolt_context *z_;
    int id_;
    uint64_t budget_ = 0; // every read of the image's data stays within it
};

// What the dictionary says of a number of the filter's DecodeParms, if it has one.
std::optional<int> decodeparm(zolt_context *z, int id, const char *key)
{
    if (kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms/%s", id, key) == 0)
        return std::nullopt;
    return static_cast<int>(kiv_img_num(z, "images[%d]/filterinfo/decodeparms/%s", id, key));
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
        kiv_tiff_image img;
        img.id = id;
        const double wn = kiv_img_num(z, "images[%d]/Width", id);
        const double hn = kiv_img_num(z, "images[%d]/Height", id);
        if (!(wn >= 1 && wn <= 1e9 && hn >= 1 && hn <= 1e9))
            kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
        img.width = static_cast<int>(wn);
        img.height = static_cast<int>(hn);
        std::vector<uint8_t> xmp;
        if (doc->keepxmp &&
            kiv_img_num(z, "type:images[%d]/Metadata", id) == static_cast<double>(zolt_stream))
            xmp = kiv_img_stream(z, false, "images[%d]/Metadata", id);
        img.artificial = (static_cast<int>(kiv_img_num(z, "images[%d]/mergetype", id)) &
                          ZOLT_MERGE_ARTIFICIAL) != 0;
        img.uncompressed = req.compression == 1;
        std::vector<uint8_t> assembled;
        int csid = -1;
        if (img.artificial) {
            zolt_img_info info{};
            kiv_rux_zolt_get_ip_img(z, id, &info);
            assembled = kiv_ip_cmb_img(z, core, id, info);
            if (assembled.empty())
                kiv_pdc_error(core, 8402, nullptr, nullptr, nullptr, nullptr);
            img.fragment_compression = info.words[0];
            csid = info.cs;
            img.bpc = info.bpc;
            img.space = csid < 0 ? "NULL" : kiv_img_str(z, "colorspaces[%d]/name", csid);
        }
        img.filter = kiv_img_filter(z, id);
        image_data data(doc, id);
        if (!img.artificial && img.filter == "DCTDecode")
            take_frame_size(core, z, id, data.budget(), img.width, img.height);
        img.decodeparms = kiv_img_num(z, "type:images[%d]/filterinfo/decodeparms", id) != 0;
        if (img.decodeparms) {
            img.predictor = decodeparm(z, id, "Predictor");
            img.k = decodeparm(z, id, "K");
            img.byte_align = decodeparm(z, id, "EncodedByteAlign").value_or(0);
            img.early_change = decodeparm(z, id, "EarlyChange");
        }
        img.black_is_1 = black_is_1(z, id);
        img.keep_fax = keep_fax;
        if (!img.artificial) {
            img.bpc = static_cast<int>(kiv_img_num(z, "images[%d]/bpc", id));
            img.image_mask = kiv_img_num(z, "type:images[%d]/ImageMask", id) != 0 &&
                             kiv_img_num(z, "images[%d]/ImageMask", id) == 1;
            if (img.image_mask) {
                img.space = "DeviceGray";
                if (img.bpc <= 0)
                    img.bpc = 1;
            }
        }
        if (img.space.empty()) {
            csid = static_cast<int>(kiv_img_num(z, "images[%d]/colorspaceid", id));
            img.space = csid < 0 ? "NULL" : kiv_img_str(z, "colorspaces[%d]/name", csid);
        }
        if (csid >= 0)
            img.components = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", csid));
        if (img.space == "Indexed") {
            img.base = static_cast<int>(kiv_img_num(z, "colorspaces[%d]/baseid", csid));
            const double hv = kiv_img_num(z, "colorspaces[%d]/csarray[2]", csid);
            img.hival = hv >= -1 && hv <= 65535 ? static_cast<int>(hv) : -1;
            if (img.base >= 0) {
                img.base_space = kiv_img_str(z, "colorspaces[%d]/name", img.base);
                img.base_components =
                    static_cast<int>(kiv_img_num(z, "colorspaces[%d]/components", img.base));
            }
        }
        img.from = kiv_img_sample_ranges(z, id, csid, img.bpc, !img.artificial);

        const kiv_tiff_plan p = kiv_tiff_decide(img, data);
        if (p.errnum != 0)
            kiv_pdc_error(core, p.errnum, p.parm1.empty() ? nullptr : p.parm1.c_str(),
                          p.parm2.empty() ? nullptr : p.parm2.c_str(), nullptr, nullptr);
        *fax_kept = p.fax_kept;
        const int W = img.width, H = img.height, bpc = img.bpc;
        kiv_img_colormap map;
        if (p.indexed) {
            // entries past hival are never looked up (four bytes an entry at most)
            std::vector<uint8_t> palette;
            kiv_img_read(z, &palette, (static_cast<uint64_t>(img.hival) + 1) * 4, zolt_read_decoded,
                         "colorspaces[%d]/csarray[3]", csid);
            map = kiv_img_make_colormap(p.space, img.hival, palette, false);
            if (p.reorder_map)
                reorder_colormap(map, bpc, img.from[0], p.flip_map);
        }
        // the samples the engine makes: decoded data and its padding, or the rows of kept fax
        // data that the read-back compares
        // (an artificial image's fragments were budgeted as they were joined)
        if (!img.artificial && (p.decode || bpc == 16 || p.fax_kept))
            kiv_img_check_work(z, id, p.strip, data.budget());
        std::vector<uint8_t> strip;
        if (img.artificial) {
            strip.swap(assembled);
            strip.resize(static_cast<size_t>(p.strip), 0);
            if (p.remap)
                kiv_img_remap(strip, bpc, W, p.spp, img.from, p.to);
            if (bpc == 16)
                swap16(strip);
        } else if (p.compression == 7 && !p.decode) {
            strip.swap(data.jpeg);
        } else if (p.decode || bpc == 16) {
            // decoded as far as the strip goes (as far as the budget, for the length in the log)
            const bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_image);
            kiv_img_read(z, &strip, logg ? data.budget() : p.strip, zolt_read_decoded, "images[%d]",
                         id);
            kiv_ip_log_imgdata(core, id, strip.size(), p.samples, p.strip);
            // short data is padded, long data cut: the library reads exactly one strip
            strip.resize(static_cast<size_t>(p.strip), 0);
            if (p.remap)
                kiv_img_remap(strip, bpc, W, p.spp, img.from, p.to);
            if (bpc == 16)
                swap16(strip);
        } else if (!data.stored.empty()) {
            strip.swap(data.stored);
        } else {
            strip = kiv_img_data(z, id, true, data.budget());
        }
        if (strip.empty())
            strip.assign(1, 0);
        // tags, in their order
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(W));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(H));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bpc));
        TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(p.compression));
        if (p.compression == 3 && p.group3 != 0)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<uint32_t>(p.group3));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(p.photometric));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(p.spp));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(H));
        if (p.compression == 7 && img.artificial)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (p.ycbcr_h != 0)
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, static_cast<uint16_t>(p.ycbcr_h),
                         static_cast<uint16_t>(p.ycbcr_v));
        if (!xmp.empty() && xmp.size() < 0x7FFFFFFF) {
            TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data());
            kiv_pdc_logg_cond(core, 3, trc_image, "\t\t\tTIFF XMP length=%d\n",
                              static_cast<int>(xmp.size()));
        }
        std::vector<uint16_t> extras(static_cast<size_t>(p.extra), 0);
        if (p.extra > 0)
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(p.extra), extras.data());
        if (p.photometric == 3) {
            // the library reads 2^bpc entries from each map
            const size_t need = size_t{1} << std::min(bpc, 16);
            for (std::vector<uint16_t> *m : {&map.r, &map.g, &map.b})
                if (m->size() < need)
                    m->resize(need, 0);
            TIFFSetField(t, TIFFTAG_COLORMAP, map.r.data(), map.g.data(), map.b.data());
        }
        if (img.space == "ICCBased") {
            const std::vector<uint8_t> icc = kiv_img_icc_profile(z, csid);
            if (!icc.empty() && icc.size() < 0x7FFFFFFF)
                TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
        }
        const bool encoded16 = bpc == 16 && !img.uncompressed;
        tmsize_t written;
        if (p.raw && !encoded16)
            written = TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
        else
            written =
                TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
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
