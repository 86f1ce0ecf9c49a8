// Pixel work of the image engine that needs no document: indexed expansion, colour maps and the
// assembly of tiles. Every read is bounded by the data given; sizes are 64-bit and limited.
#include "kiv_img_int.h"

#include <algorithm>
#include <cmath>

namespace
{

// Bytes of one row of width samples of bits each; 0 when out of range.
uint64_t row_bytes(int width, uint64_t bits)
{
    if (width <= 0)
        return 0;
    // Rounds up to whole bytes: 10 samples of 3 bits make 30 bits and take 4 bytes.
    return (static_cast<uint64_t>(width) * bits + 7) / 8;
}

} // namespace

// Replaces each index by the comps bytes of its palette entry. Input rows start on a byte, output
// rows have no padding. Unusable arguments or an output above the limit give an empty result,
// before anything is allocated.
std::vector<uint8_t> kiv_img_expand_indexed(std::span<const uint8_t> data, int bpc, int width,
                                            int height, int comps, int hival,
                                            std::span<const uint8_t> palette)
{
    if ((bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || width <= 0 || height <= 0 ||
        comps <= 0 || comps > 32)
        return {};
    const uint64_t in_row = row_bytes(width, static_cast<uint64_t>(bpc));
    const uint64_t out_size =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(comps);
    if (out_size > kiv_img_limit::image_bytes)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(out_size), 0);
    // Counts just the entries that are fully present: with hival 255, 3 components and a palette
    // of 300 bytes there are 100. A hival of -1 gives none.
    const uint64_t entries = std::min<uint64_t>(static_cast<uint64_t>(std::max(hival, -1) + 1),
                                                palette.size() / static_cast<size_t>(comps));
    uint8_t *o = out.data();
    for (int y = 0; y < height; ++y) {
        const uint64_t base = static_cast<uint64_t>(y) * in_row;
        for (int x = 0; x < width; ++x, o += comps) {
            const uint64_t bit = static_cast<uint64_t>(x) * static_cast<uint64_t>(bpc);
            const uint64_t at = base + bit / 8;
            // Samples past the end of the data keep index 0 and so take the first palette entry.
            // An index beyond the entries is different: its pixel stays at the zeros out was
            // filled with.
            uint32_t index = 0;
            if (bpc == 16) {
                if (at + 1 < data.size())
                    index = static_cast<uint32_t>(data[at]) << 8 | data[at + 1];
            } else if (at < data.size()) {
                // Samples are packed from the high bits down. At 2 bits, sample 0 is shifted by 6
                // and sample 3 by 0.
                const int shift = 8 - bpc - static_cast<int>(bit % 8);
                index = (data[at] >> shift) & ((1u << bpc) - 1);
            }
            if (index < entries)
                std::copy_n(palette.data() +
                                static_cast<size_t>(index) * static_cast<size_t>(comps),
                            comps, o);
        }
    }
    return out;
}

// Builds 16-bit red, green and blue tables from a palette in the space named by as. An unsupported
// space or a hival out of range gives an empty map.
kiv_img_colormap kiv_img_make_colormap(const std::string &as, int hival,
                                       std::span<const uint8_t> palette, bool ccitt)
{
    int b = 0;
    if (as == "DeviceCMYK")
        b = 4;
    else if (as == "Separation" || as == "DeviceGray" || as == "CalGray")
        b = 1;
    else if (as == "DeviceRGB" || as == "CalRGB")
        b = 3;
    if (b == 0 || hival < 0 || hival > 65535)
        return {};
    // Two table sizes exist: a hival of 255 still fits 256 entries, 256 already takes 65536. Slots
    // without a palette entry stay 0.
    const size_t size = hival + 1 > 256 ? 65536 : 256;
    kiv_img_colormap m;
    m.r.assign(size, 0);
    m.g.assign(size, 0);
    m.b.assign(size, 0);
    const size_t entries = std::min<size_t>(static_cast<size_t>(hival) + 1, palette.size() / b);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t *p = palette.data() + i * static_cast<size_t>(b);
        if (b == 4) {
            // Each channel is the product of the missing ink and the missing black. No ink gives
            // 255 * 255 = 65025, which fits 16 bits; full black gives 0.
            const unsigned k = 255u - p[3];
            m.r[i] = static_cast<uint16_t>((255u - p[0]) * k);
            m.g[i] = static_cast<uint16_t>((255u - p[1]) * k);
            m.b[i] = static_cast<uint16_t>((255u - p[2]) * k);
        } else if (b == 3) {
            m.r[i] = static_cast<uint16_t>(p[0] * 256u);
            m.g[i] = static_cast<uint16_t>(p[1] * 256u);
            m.b[i] = static_cast<uint16_t>(p[2] * 256u);
        } else {
            // A Separation value is an amount of ink, so 0 has to become the lightest value and
            // 255 the darkest.
            const unsigned v = as == "Separation" ? 255u - p[0] : p[0];
            m.r[i] = m.g[i] = m.b[i] = static_cast<uint16_t>(v * 256u);
        }
    }
    if (ccitt) {
        std::swap(m.r[0], m.r[1]);
        std::swap(m.g[0], m.g[1]);
        std::swap(m.b[0], m.b[1]);
    }
    return m;
}

// Lays the tiles out in rows of the given number of columns, joined bit by bit without padding
// between them; only the end of a complete row is padded to a byte. The first pass adds up the
// size, so that an oversized result is refused before memory is reserved.
std::vector<uint8_t> kiv_img_assemble(std::span<const kiv_img_fragment> fragments, int columns,
                                      int bits_per_pixel)
{
    if (fragments.empty() || columns <= 0 || bits_per_pixel <= 0 || bits_per_pixel > 1024)
        return {};
    const uint64_t bpp = static_cast<uint64_t>(bits_per_pixel);
    // rows of tiles: the row's height is its first tile's; widths add up
    uint64_t total = 0;
    for (size_t first = 0; first < fragments.size(); first += static_cast<size_t>(columns)) {
        const size_t last = std::min(fragments.size(), first + static_cast<size_t>(columns));
        uint64_t width = 0;
        for (size_t k = first; k < last; ++k)
            width += static_cast<uint64_t>(std::max(fragments[k].width, 0));
        const uint64_t rowb = (width * bpp + 7) / 8;
        total += rowb * static_cast<uint64_t>(std::max(fragments[first].height, 0));
        if (total > kiv_img_limit::image_bytes)
            return {};
    }
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(total));
    for (size_t first = 0; first < fragments.size(); first += static_cast<size_t>(columns)) {
        const size_t last = std::min(fragments.size(), first + static_cast<size_t>(columns));
        uint64_t width = 0;
        for (size_t k = first; k < last; ++k)
            width += static_cast<uint64_t>(std::max(fragments[k].width, 0));
        const uint64_t rowb = (width * bpp + 7) / 8;
        const int height = std::max(fragments[first].height, 0);
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(rowb * static_cast<uint64_t>(height)), 0);
        // Bit position in the row where the next tile begins. After a 1-bit tile 10 pixels wide it
        // is 10, so the following tile takes the bitwise path.
        uint64_t bitcol = 0;
        for (size_t k = first; k < last; ++k) {
            const kiv_img_fragment &f = fragments[k];
            const uint64_t fbits = static_cast<uint64_t>(std::max(f.width, 0)) * bpp;
            const uint64_t frow = (fbits + 7) / 8;
            // A tile taller than the row's first tile is cut. Where a tile is shorter or its data
            // ends early, the zeros from resize remain.
            for (int y = 0; y < height && y < f.height; ++y) {
                const uint64_t src = static_cast<uint64_t>(y) * frow;
                uint8_t *dst = out.data() + start + static_cast<uint64_t>(y) * rowb;
                if (bitcol % 8 == 0) {
                    // byte-aligned: copy what the fragment has of this row
                    const uint64_t have =
                        src < f.data.size() ? std::min<uint64_t>(frow, f.data.size() - src) : 0;
                    std::copy_n(f.data.data() + src, have, dst + bitcol / 8);
                    // a padded last byte must not spill into the next tile
                    if (have == frow && fbits % 8 != 0) {
                        // For 10 bits keep is 2 and the mask 0xC0. The bits have to be cleared
                        // because the next tile is merged with OR. If the row was cut short, its
                        // last byte was not copied and is still 0.
                        const int keep = static_cast<int>(fbits % 8);
                        dst[bitcol / 8 + frow - 1] &= static_cast<uint8_t>(0xFF << (8 - keep));
                    }
                } else {
                    for (uint64_t b = 0; b < fbits; ++b) {
                        const uint64_t sb = src * 8 + b;
                        if (sb / 8 >= f.data.size())
                            break;
                        if ((f.data[sb / 8] >> (7 - sb % 8)) & 1) {
                            const uint64_t db = bitcol + b;
                            dst[db / 8] |= static_cast<uint8_t>(0x80 >> (db % 8));
                        }
                    }
                }
            }
            bitcol += fbits;
        }
    }
    return out;
}

// Converts samples in place from one value range to another, so that fragments with different
// ranges can be joined. Unusable arguments leave the data unchanged.
void kiv_img_remap(std::span<uint8_t> data, int bpc, int width, int comps,
                   std::span<const kiv_img_range> from, std::span<const kiv_img_range> to)
{
    if ((bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || width <= 0 || comps <= 0 ||
        from.size() != static_cast<size_t>(comps) || to.size() != static_cast<size_t>(comps))
        return;
    const uint32_t top = bpc == 16 ? 65535u : (1u << bpc) - 1;
    // Turns a sample into its value in the from range and that value into a sample of the to
    // range. With 8 bits, from 1..0 and to 0..1, sample 0 means 1 and becomes 255. Results outside
    // the range are clamped, and an empty target range gives 0.
    auto map = [&](int c, uint32_t s) {
        const kiv_img_range &f = from[static_cast<size_t>(c)], &t = to[static_cast<size_t>(c)];
        const double v = f.lo + s * (f.hi - f.lo) / top;
        const double w = t.hi != t.lo ? (v - t.lo) / (t.hi - t.lo) * top : 0;
        return static_cast<uint32_t>(std::clamp(std::lround(w), 0L, static_cast<long>(top)));
    };
    bool same = true;
    for (int c = 0; c < comps; ++c)
        same = same && from[static_cast<size_t>(c)].lo == to[static_cast<size_t>(c)].lo &&
               from[static_cast<size_t>(c)].hi == to[static_cast<size_t>(c)].hi;
    if (same)
        return;
    // small depths through a table per component
    std::vector<uint16_t> table;
    if (bpc <= 8) {
        table.resize(static_cast<size_t>(comps) * (top + 1));
        for (int c = 0; c < comps; ++c)
            for (uint32_t s = 0; s <= top; ++s)
                table[static_cast<size_t>(c) * (top + 1) + s] = static_cast<uint16_t>(map(c, s));
    }
    // Counts the samples without the padding bits at the end of a row, which therefore stay as
    // they are.
    const uint64_t per_row = static_cast<uint64_t>(width) * static_cast<uint64_t>(comps);
    const uint64_t rowb =
        row_bytes(width, static_cast<uint64_t>(comps) * static_cast<uint64_t>(bpc));
    for (uint64_t base = 0; base < data.size(); base += rowb) {
        for (uint64_t i = 0; i < per_row; ++i) {
            const int c = static_cast<int>(i % static_cast<uint64_t>(comps));
            const uint64_t bit = i * static_cast<uint64_t>(bpc);
            const uint64_t at = base + bit / 8;
            if (bpc == 16) {
                if (at + 1 >= data.size())
                    break;
                const uint32_t v = map(c, static_cast<uint32_t>(data[at]) << 8 | data[at + 1]);
                data[at] = static_cast<uint8_t>(v >> 8);
                data[at + 1] = static_cast<uint8_t>(v);
                continue;
            }
            if (at >= data.size())
                break;
            const int shift = 8 - bpc - static_cast<int>(bit % 8);
            const uint32_t s = (data[at] >> shift) & top;
            const uint32_t v = table[static_cast<size_t>(c) * (top + 1) + s];
            // Clears the sample's own bits and leaves its neighbours alone: at 4 bits, writing 5
            // into the upper half of 0xA3 gives 0x53.
            data[at] = static_cast<uint8_t>((data[at] & ~(top << shift)) | v << shift);
        }
    }
}

// Walks the run lengths without decoding, to tell whether the data covers the whole image and no
// run extends over the end of a row. Bytes after the last row are not looked at.
bool kiv_img_runlength_rowwise(std::span<const uint8_t> coded, uint64_t row, uint64_t rows)
{
    if (row == 0 || rows == 0 || rows > UINT64_MAX / row)
        return false;
    const uint64_t total = row * rows;
    uint64_t pos = 0; // decoded bytes so far
    size_t i = 0;
    while (pos < total) {
        // In RunLengthDecode data the length byte 128 marks the end.
        if (i >= coded.size() || coded[i] == 128)
            return false; // short of the image
        const unsigned n = coded[i];
        // A length byte of 5 announces 6 literal bytes, while 250 repeats the one following byte 7
        // times.
        const uint64_t len = n < 128 ? n + 1u : 257u - n;
        const size_t take = n < 128 ? len : 1;
        if (coded.size() - i - 1 < take)
            return false;
        // With rows of 10 bytes and 8 already decoded, a run of 2 ends exactly at the row's end
        // and passes, and a run of 3 fails. The rule also makes pos reach total exactly.
        if (pos % row + len > row)
            return false; // crosses a row end
        pos += len;
        i += 1 + take;
    }
    return true;
}
