// The JPEG marker walker.
#include "kiv_img_jpeg.h"

#include <cstring>

namespace
{

// True for the frame headers, the quantisation tables and the scan header. C4, C8 and CC lie
// inside the frame range but are no frame headers, so they are left out. A Huffman table that
// comes first is therefore copied ahead of the inserted segments.
bool is_insertion_point(int m)
{
    const bool sof = (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) ||
                     (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
    return sof || m == 0xDA || m == 0xDB;
}

bool is_sof(int m) { return is_insertion_point(m) && m != 0xDA && m != 0xDB; }

// Big-endian, as JPEG lengths are; bits above the low 16 are lost, so callers bound v first.
void put16(std::vector<uint8_t> &o, size_t v)
{
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Each chunk repeats the identifier and carries its 1-based number and the total, one byte each,
// so the caller must rule out more than 255 chunks. A profile of 70000 bytes gives two chunks, of
// 65519 and 4481 bytes.
void write_icc(std::vector<uint8_t> &o, std::span<const uint8_t> icc)
{
    const size_t count = (icc.size() + kiv_jpeg_icc_chunk - 1) / kiv_jpeg_icc_chunk;
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * kiv_jpeg_icc_chunk;
        const size_t n = std::min(kiv_jpeg_icc_chunk, icc.size() - at);
        o.push_back(0xFF);
        o.push_back(0xE2);
        // 16 is the length field (2), the identifier with its zero (12) and the two counters (2);
        // a full chunk gives 65535, the most the field holds.
        put16(o, n + 16);
        static const char id[] = "ICC_PROFILE";
        o.insert(o.end(), id, id + sizeof id); // with its zero byte
        o.push_back(static_cast<uint8_t>(k + 1));
        o.push_back(static_cast<uint8_t>(count));
        o.insert(o.end(), icc.begin() + static_cast<std::ptrdiff_t>(at),
                 icc.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
}

} // namespace

// Each turn finds a marker, measures its segment, decides whether to copy it, and writes pending
// insertions before the copy. The input must not view out.data, which is reset first.
bool kiv_jpeg_walk(std::span<const uint8_t> in, const kiv_jpeg_walk_in &opt, kiv_jpeg_walk_out &out)
{
    out = kiv_jpeg_walk_out{};
    std::vector<uint8_t> &o = out.data;
    o.reserve(in.size() + opt.icc.size() + opt.xmp.size() + 64);
    const size_t len = in.size();
    const uint8_t *d = in.data();
    bool first = true, adobe_pending = false, app13 = false, first_insertion = true;
    bool xmp_pending = !opt.xmp.empty() && opt.xmp.size() + kiv_jpeg_xmp_overhead < 65535;
    size_t pos = 0;
    while (pos < len) {
        // Bytes between segments, and ahead of SOI, are dropped.
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        size_t p = pos + 1;
        // A run of fill bytes shrinks to the single 0xFF written with the marker.
        while (p < len && d[p] == 0xFF)
            ++p;
        if (p >= len)
            break;
        if (d[p] == 0x00) {
            pos = p + 1;
            continue;
        }
        const int m = d[p];
        const size_t seg_ff = p - 1;
        if (first) {
            if (m != 0xD8) {
                o.clear();
                return false;
            }
            first = false;
        }
        // n: the segment's bytes after the two marker bytes
        size_t n = 0;
        bool runs_out = false;
        // Scans and restart intervals have no length covering their coded data, so they run to the
        // next real marker. Each restart marker thus becomes a segment of its own.
        if (m == 0xDA || (m >= 0xD0 && m <= 0xD7)) {
            // stuffed bytes (0xFF 0x00) do not end a scan
            size_t q = p + 1;
            while (q < len && !(d[q] == 0xFF && (q + 1 >= len || d[q + 1] != 0x00)))
                ++q;
            n = q - (p + 1);
        } else if (m == 0xD8 || m == 0xD9 || m == 0x01) {
            n = 0;
        } else if (p + 2 >= len) {
            runs_out = true;
        } else {
            n = static_cast<size_t>(d[p + 1]) << 8 | d[p + 2];
            // The length counts its own two bytes, so less than 2 is invalid.
            if (n < 2 || p + 1 + n > len)
                runs_out = true;
        }
        // A cut segment ends the walk: the rest is copied unfiltered, and the result is still
        // true.
        if (runs_out) {
            o.insert(o.end(), d + seg_ff, d + len);
            break;
        }
        const uint8_t *seg = d + p + 1;
        bool copy = true;
        if (m == 0xE0 || m == 0xE2 || m == 0xFE) {
            copy = false;
        } else if (m == 0xED) {
            copy = false;
            app13 = true;
        } else if (m == 0xE1 || (m >= 0xE3 && m <= 0xEC) || m == 0xEF) {
            copy = opt.keep_app;
        } else if (m == 0xEE) {
            // length field, "Adobe", version, two flag words, then the transform byte
            int transform = 0;
            if (n >= 14 && std::memcmp(seg + 2, "Adobe", 5) == 0) {
                transform = seg[13];
                out.adobe_transform = transform;
            }
            // A nonzero transform stays only for four-component data that is not inverted;
            // otherwise the segment is held back until the next insertion point.
            if (transform != 0 && (!opt.cmyk4 || opt.inverted)) {
                copy = false;
                adobe_pending = true;
            }
        } else if (is_insertion_point(m)) {
            // a scan header: its length, the component count and two bytes per component
            if (m == 0xDA && out.components > 0 && out.frame_width > 0 && n >= 3) {
                const size_t ls = static_cast<size_t>(seg[0]) << 8 | seg[1];
                // With three components the scan header must be 6 + 2 * 3 = 12 bytes long.
                if (ls == 6 + 2 * static_cast<size_t>(seg[2]) && seg[2] >= 1 && ls <= n)
                    out.headers_whole = true;
            }
            if (is_sof(m) && out.components == 0 && n >= 8) {
                const int nf = seg[7];
                // Three bytes per component follow the first 8, so three components need n of at
                // least 17. A frame header cut shorter leaves components at 0, and a later one may
                // still fill it.
                if (n >= 8 + 3 * static_cast<size_t>(nf)) {
                    out.components = nf;
                    out.frame_height = seg[3] << 8 | seg[4];
                    out.frame_width = seg[5] << 8 | seg[6];
                    for (int c = 0; c < nf && c < 4; ++c)
                        out.sampling[c] = seg[8 + 3 * c + 1];
                }
            }
            if (adobe_pending && opt.cmyk4) {
                static const uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o', 'b',
                                                'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00};
                o.insert(o.end(), adobe, adobe + sizeof adobe);
                // This transform byte completes the 14 bytes announced above. app13 counts only if
                // that segment came earlier.
                o.push_back(opt.icc4 || app13 ? 2 : 0);
            }
            adobe_pending = false;
            if (first_insertion && !opt.icc.empty()) {
                const size_t chunks =
                    (opt.icc.size() + kiv_jpeg_icc_chunk - 1) / kiv_jpeg_icc_chunk;
                if (chunks > kiv_jpeg_icc_max_chunks)
                    out.icc_skipped = true;
                else
                    write_icc(o, opt.icc);
            }
            first_insertion = false;
            if (xmp_pending) {
                o.push_back(0xFF);
                o.push_back(0xE1);
                // 31 is the length field (2) plus the namespace with its zero (29).
                put16(o, opt.xmp.size() + 31);
                o.insert(o.end(), kiv_jpeg_xmp_ns, kiv_jpeg_xmp_ns + sizeof kiv_jpeg_xmp_ns);
                o.insert(o.end(), opt.xmp.begin(), opt.xmp.end());
                xmp_pending = false;
                out.xmp_written = true;
            }
        }
        if (copy) {
            o.push_back(0xFF);
            o.push_back(static_cast<uint8_t>(m));
            o.insert(o.end(), seg, seg + n);
        }
        pos = p + 1 + n;
    }
    if (first) {
        o.clear();
        return false; // no marker at all
    }
    return true;
}
