// The image engine: the JPEG marker walker, colour maps, indexed expansion and tile assembly
// as tables; placements, merging, small images and the format decision through the public
// interface over tests/fixtures/images (made by tests/fixtures/make_image_fixtures.py; the
// files written are decoded by tests/compare_images.py, an end-to-end test).
#include "kiv_engine.h"
#include "kiv_img_int.h"
#include "kiv_img_jpeg.h"
#include "kivlib.h"
#include "pc_string.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

// Builds one marker segment: 0xFF, the marker byte, a big-endian length, then the payload. The
// length counts its own two bytes but not the marker, so a 5-byte payload gives 00 07 and a
// segment of 9 bytes. Payloads must stay at or below 65533 bytes, since the two length bytes hold
// no more.
bytes seg(uint8_t m, const bytes &payload)
{
    // The casts are required: a brace list does not accept a size_t narrowed to uint8_t.
    bytes o{0xFF, m, static_cast<uint8_t>((payload.size() + 2) >> 8),
            static_cast<uint8_t>((payload.size() + 2) & 0xFF)};
    o.insert(o.end(), payload.begin(), payload.end());
    return o;
}

// Joins the parts in the order given. Nothing is checked or reordered, so a test can place a
// segment anywhere, even where a valid file would not have it.
bytes cat(std::initializer_list<bytes> parts)
{
    bytes o;
    for (const bytes &p : parts)
        o.insert(o.end(), p.begin(), p.end());
    return o;
}

// An Adobe APP14 segment: the 12-byte payload ends in the transform byte, the one value the tests
// vary. The length field is 14 and the whole segment 16 bytes.
bytes adobe(uint8_t transform)
{
    return seg(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 0x64, 0, 0, 0, 0, transform});
}

// Start and end markers stand alone: no length follows them, so they cannot be made with seg().
const bytes soi{0xFF, 0xD8}, eoi{0xFF, 0xD9};
// a frame header of 3 components sampled 2x2, 1x1, 1x1
const bytes sof = seg(0xC0, {8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
// Not a usable quantisation table, just a segment of 8 bytes with the right marker. That is enough
// here because the walker tests look at markers and lengths, not at table contents.
const bytes dqt = seg(0xDB, {0, 1, 2, 3});
// A scan header followed by four bytes of entropy-coded data. The pair FF 00 in it is a stuffed
// data byte, not a marker, and must come through as data. The whole is 10 + 4 = 14 bytes.
const bytes sos = cat({seg(0xDA, {1, 1, 0, 0, 63, 0}), {0x12, 0xFF, 0x00, 0x34}});

// The markers of a walk's output, in order.
std::vector<int> marker_list(const bytes &d)
{
    // Steps from segment to segment instead of searching every byte, so an FF inside a payload is
    // not taken for a marker. FF followed by 00 or by another FF is passed over as stuffing or
    // fill.
    std::vector<int> out;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] != 0x00 && d[i + 1] != 0xFF) {
            out.push_back(d[i + 1]);
            // SOI and EOI have no length field; reading one would take the next marker for a
            // length and lose the place.
            if (d[i + 1] == 0xD8 || d[i + 1] == 0xD9) {
                ++i;
                continue;
            }
            // Scan data has no length to jump by, so the list ends with 0xDA. That is why no
            // expected list holds 0xD9, even where the input ends in EOI.
            if (d[i + 1] == 0xDA)
                break;
            // Together with the loop's own step this moves on by 2 + length. For the 8-byte table
            // segment the length is 6, so i advances by 7 here and by 1 in the loop header,
            // landing on the next FF.
            if (i + 3 < d.size())
                i += 1 + (static_cast<size_t>(d[i + 2]) << 8 | d[i + 3]);
        }
    return out;
}

// Checks which segments survive a walk and where new ones go, by comparing marker order. Contents
// are left to the tests below, so a replaced Adobe segment looks the same here as a kept one,
// apart from its position.
TEST(JpegWalker, MarkersDroppedKeptAndInserted)
{
    const bytes app0 = seg(0xE0, {'J', 'F', 'I', 'F', 0}),
                app1 = seg(0xE1, {'E', 'x', 'i', 'f', 0, 0});
    const bytes app2 = seg(0xE2, {'I', 'C', 'C'}), app13 = seg(0xED, {'P', 'S'});
    const bytes com = seg(0xFE, {'h', 'i'}), app5 = seg(0xE5, {5}), app15 = seg(0xEF, {15});
    // 70000 bytes are more than the 65519 that fit in one APP2 segment, so the profile needs two,
    // with 4481 bytes in the second. The XMP text shows up as a second 0xE1, told from the Exif
    // segment by its place in the list.
    const bytes icc(70000, 7), xmp{'<', 'x', '/', '>'};
    struct row {
        const char *what;
        bytes in;
        // The flags stand in this order in each row below: keep, cmyk4, icc4, inverted, with_icc,
        // with_xmp. They are plain positional booleans, so a new flag must be added to all rows at
        // the same position.
        bool keep, cmyk4, icc4, inverted, with_icc, with_xmp;
        std::vector<int> want;
    };
    const row rows[] = {
        {"drops APP0 APP2 APP13 COM, keeps APP1 APP5 APP15",
         cat({soi, app0, app1, app2, app13, com, app5, app15, dqt, sof, sos, eoi}),
         true,
         false,
         false,
         false,
         false,
         false,
         {0xD8, 0xE1, 0xE5, 0xEF, 0xDB, 0xC0, 0xDA}},
        {"without keep, application segments go too",
         cat({soi, app1, app5, app15, dqt, sos}),
         false,
         false,
         false,
         false,
         false,
         false,
         {0xD8, 0xDB, 0xDA}},
        {"RGB with transform 1: Adobe dropped, none in its place",
         cat({soi, adobe(1), dqt, sos}),
         true,
         false,
         false,
         false,
         false,
         false,
         {0xD8, 0xDB, 0xDA}},
        {"RGB with transform 0: Adobe kept",
         cat({soi, adobe(0), dqt, sos}),
         true,
         false,
         false,
         false,
         false,
         false,
         {0xD8, 0xEE, 0xDB, 0xDA}},
        {"CMYK not inverted with transform 2: kept",
         cat({soi, adobe(2), dqt, sos}),
         true,
         true,
         false,
         false,
         false,
         false,
         {0xD8, 0xEE, 0xDB, 0xDA}},
        {"CMYK inverted with transform 2: replaced before the first table",
         cat({soi, adobe(2), app1, dqt, sos}),
         true,
         true,
         false,
         true,
         false,
         false,
         {0xD8, 0xE1, 0xEE, 0xDB, 0xDA}},
        {"ICC as two APP2 chunks, then XMP, before the first frame or table",
         cat({soi, app1, sof, dqt, sos}),
         true,
         false,
         false,
         false,
         true,
         true,
         {0xD8, 0xE1, 0xE2, 0xE2, 0xE1, 0xC0, 0xDB, 0xDA}},
    };
    for (const row &r : rows) {
        // A fresh input for each row, so that a profile or XMP set by one row cannot reach the
        // next.
        kiv_jpeg_walk_in in;
        in.keep_app = r.keep;
        in.cmyk4 = r.cmyk4;
        in.icc4 = r.icc4;
        in.inverted = r.inverted;
        if (r.with_icc)
            in.icc = icc;
        if (r.with_xmp)
            in.xmp = xmp;
        kiv_jpeg_walk_out out;
        ASSERT_TRUE(kiv_jpeg_walk(r.in, in, out)) << r.what;
        EXPECT_EQ(marker_list(out.data), r.want) << r.what;
    }
}

// An inverted CMYK image gets a new Adobe segment in place of its own. Its transform is 0 in the
// plain case, but 2 when an APP13 came before the Adobe segment or when icc4 is set, although the
// source says 2 in all three rows.
TEST(JpegWalker, AdobeReplacementTransform)
{
    struct row {
        bool icc4;
        bool app13_first;
        uint8_t want;
    };
    for (const row &r : {row{false, false, 0}, row{false, true, 2}, row{true, false, 2}}) {
        bytes in = r.app13_first ? cat({soi, seg(0xED, {1}), adobe(2), dqt, sos})
                                 : cat({soi, adobe(2), dqt, sos});
        kiv_jpeg_walk_in opt;
        opt.cmyk4 = true;
        opt.icc4 = r.icc4;
        opt.inverted = true;
        kiv_jpeg_walk_out out;
        ASSERT_TRUE(kiv_jpeg_walk(in, opt, out));
        // Compares just the first 18 bytes: SOI and the 16-byte Adobe segment. For the second row
        // this also shows that the leading APP13 is gone, since the new segment follows SOI
        // directly.
        const bytes want = cat({soi, adobe(r.want)});
        ASSERT_GE(out.data.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), out.data.begin()))
            << "icc4 " << r.icc4 << " app13 " << r.app13_first;
    }
}

// Walks the edges of splitting a profile. A segment length is at most 65535; less 2 for the length
// field and 14 for the ICC header, 65519 profile bytes are left. The chunk count is a single byte,
// so 255 chunks, or 16707345 bytes, is the most that can be written.
TEST(JpegWalker, IccChunksAndLimits)
{
    struct row {
        size_t profile;
        size_t segments;
        bool skipped;
    };
    // Each limit is tried at its last good value and one past it: 65519 fits one segment and 65520
    // needs two; 65519 * 255 fits and one byte more writes no chunk at all, not a cut-off profile.
    for (const row &r : {row{1, 1, false}, row{65519, 1, false}, row{65520, 2, false},
                         row{65519 * 255, 255, false}, row{65519 * 255 + 1, 0, true}}) {
        const bytes icc(r.profile, 3);
        kiv_jpeg_walk_in opt;
        opt.icc = icc;
        kiv_jpeg_walk_out out;
        // The walk succeeds for the oversized profile too: leaving it out is reported through
        // icc_skipped, not as a failure.
        ASSERT_TRUE(kiv_jpeg_walk(cat({soi, dqt, sos}), opt, out));
        const std::vector<int> m = marker_list(out.data);
        EXPECT_EQ(static_cast<size_t>(std::count(m.begin(), m.end(), 0xE2)), r.segments)
            << r.profile;
        EXPECT_EQ(out.icc_skipped, r.skipped) << r.profile;
        if (r.segments > 0) {
            // first chunk: sequence 1 of the count, at most 65519 profile bytes
            ASSERT_GT(out.data.size(), 20u);
            // Offset 18 is the sequence byte: 2 bytes of SOI, 2 of marker, 2 of length and 12 of
            // the ICC identifier come before it. The count follows at offset 19. This holds
            // because the first chunk is inserted straight after SOI, the input having a table
            // next.
            EXPECT_EQ(out.data[2 + 16], 1);
            EXPECT_EQ(out.data[2 + 17], r.segments);
            // The length field is big-endian and covers itself (2), the identifier (12), the
            // sequence and count bytes (2) and the profile bytes, hence the 16 on top. For the
            // 1-byte profile it is 17.
            const size_t len = static_cast<size_t>(out.data[4]) << 8 | out.data[5];
            EXPECT_EQ(len, std::min<size_t>(r.profile, 65519) + 16);
        }
    }
}

// Unlike a profile, XMP is not split over segments: 65501 bytes are written, and with one more
// byte xmp_written stays false while the walk itself still succeeds.
TEST(JpegWalker, XmpLengthLimit)
{
    for (size_t n : {size_t{65501}, size_t{65502}}) {
        const bytes xmp(n, 'x');
        kiv_jpeg_walk_in opt;
        opt.xmp = xmp;
        kiv_jpeg_walk_out out;
        ASSERT_TRUE(kiv_jpeg_walk(cat({soi, dqt, sos}), opt, out));
        EXPECT_EQ(out.xmp_written, n == 65501) << n;
    }
}

// Damaged input must end the walk without reading past the data. Only a start other than SOI is
// refused; after SOI, whatever is broken is copied as far as it goes and the walk reports success.
TEST(JpegWalker, HostileData)
{
    struct row {
        const char *what;
        bytes in;
        bool ok;
        size_t size; // of the output
    };
    // The sizes show what was copied. A segment with a bad or cut-off length is taken over up to
    // the end of the input, so output and input are equally long. In the fill-byte row two FF
    // bytes and all that follows EOI go, leaving SOI and EOI, 4 bytes.
    const row rows[] = {
        {"not SOI first", {0xFF, 0xD9, 0xFF, 0xD8}, false, 0},
        {"no marker at all", {1, 2, 3}, false, 0},
        {"empty", {}, false, 0},
        {"length past the end: copied to the end",
         {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1},
         true,
         7},
        {"length field cut off", {0xFF, 0xD8, 0xFF, 0xDB, 0x00}, true, 5},
        {"length below two", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 9, 9}, true, 8},
        {"Adobe segment too short for its transform", cat({soi, seg(0xEE, {'A', 'd'}), dqt}), true,
         2 + 6 + 8},
        {"fill bytes and stuffed zeros", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD9, 0xFF, 0x00}, true, 4},
        {"scan to the end", cat({soi, sos}), true, 2 + sos.size()},
    };
    for (const row &r : rows) {
        kiv_jpeg_walk_out out;
        EXPECT_EQ(kiv_jpeg_walk(r.in, kiv_jpeg_walk_in{}, out), r.ok) << r.what;
        EXPECT_EQ(out.data.size(), r.size) << r.what;
    }
}

// The walk also reports what it read from the frame header and the Adobe segment. Sampling is the
// raw byte of each component, horizontal factor in the high four bits and vertical in the low, so
// 0x22 is 2x2.
TEST(JpegWalker, FrameFacts)
{
    kiv_jpeg_walk_out out;
    ASSERT_TRUE(kiv_jpeg_walk(cat({soi, adobe(0), dqt, sof, sos}), kiv_jpeg_walk_in{}, out));
    EXPECT_EQ(out.components, 3);
    EXPECT_EQ(out.sampling[0], 0x22);
    EXPECT_EQ(out.sampling[1], 0x11);
    EXPECT_EQ(out.adobe_transform, 0);
    EXPECT_EQ(out.frame_width, 16);
    EXPECT_EQ(out.frame_height, 16);
    // height first, then width, big-endian
    const bytes tall = seg(0xC0, {8, 0x01, 0x2C, 0x00, 0x40, 1, 1, 0x11, 0});
    kiv_jpeg_walk_out t;
    ASSERT_TRUE(kiv_jpeg_walk(cat({soi, dqt, tall, sos}), kiv_jpeg_walk_in{}, t));
    EXPECT_EQ(t.frame_width, 64);
    EXPECT_EQ(t.frame_height, 300);
    EXPECT_EQ(t.components, 1);
}

// Colour map values are 16-bit. RGB and gray samples are multiplied by 256, so 10 gives 2560 and
// 255 gives 65280, not 65535. Separation is inverted first: 200 gives 55 * 256. CMYK multiplies
// the inverted ink by the inverted black: (0, 0, 0, 0) gives 255 * 255 = 65025.
TEST(ColorMaps, EntriesFromThePalette)
{
    const bytes rgb{10, 20, 30, 255, 0, 128};
    const bytes cmyk{0, 0, 0, 0, 255, 0, 0, 55};
    const bytes one{0, 200};
    struct row {
        const char *as;
        const bytes *palette;
        // The highest index, not the number of entries: 1 means two entries. With 0 the second
        // palette entry is ignored although the bytes are there.
        int hival;
        // Exchanges entries 0 and 1, as the CalRGB row shows with the same palette as the row
        // before it.
        bool ccitt;
        size_t size;
        std::vector<uint16_t> r, g, b; // entries 0 and 1
    };
    const row rows[] = {
        {"DeviceRGB", &rgb, 1, false, 256, {2560, 65280}, {5120, 0}, {7680, 32768}},
        {"CalRGB", &rgb, 1, true, 256, {65280, 2560}, {0, 5120}, {32768, 7680}},
        {"DeviceCMYK", &cmyk, 1, false, 256, {65025, 0}, {65025, 200 * 255}, {65025, 200 * 255}},
        {"DeviceGray", &one, 1, false, 256, {0, 51200}, {0, 51200}, {0, 51200}},
        {"Separation",
         &one,
         1,
         false,
         256,
         {65280, 55 * 256},
         {65280, 55 * 256},
         {65280, 55 * 256}},
        // entries past the palette stay 0; hival 300 gives 65536 entries
        {"DeviceRGB", &rgb, 300, false, 65536, {2560, 65280}, {5120, 0}, {7680, 32768}},
        {"DeviceRGB", &rgb, 0, false, 256, {2560, 0}, {5120, 0}, {7680, 0}},
    };
    for (const row &r : rows) {
        kiv_img_colormap m = kiv_img_make_colormap(r.as, r.hival, *r.palette, r.ccitt);
        // Must be an ASSERT: the lines below index the map, which is empty when the colour space
        // or hival is refused.
        ASSERT_EQ(m.r.size(), r.size) << r.as;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(m.r[i], r.r[i]) << r.as << " " << i;
            EXPECT_EQ(m.g[i], r.g[i]) << r.as << " " << i;
            EXPECT_EQ(m.b[i], r.b[i]) << r.as << " " << i;
        }
        // Entry 2 lies past the two palette entries in all rows, so it shows that the rest of the
        // map is filled with zeros.
        EXPECT_EQ(m.r[2], 0) << r.as;
    }
    // An empty map is the sign of refusal: for a negative hival, for one above 65535, and for a
    // colour space with no conversion here.
    EXPECT_TRUE(kiv_img_make_colormap("DeviceRGB", -1, rgb, false).r.empty());
    EXPECT_TRUE(kiv_img_make_colormap("DeviceRGB", 65536, rgb, false).r.empty());
    EXPECT_TRUE(kiv_img_make_colormap("Lab", 1, rgb, false).r.empty());
}

// A remap reads each sample as a value in the "from" range and writes it back as the sample that
// means the same value in the "to" range. From 1..0 to 0..1 this is plain inversion, 200 becoming
// 55 at 8 bits.
TEST(SampleRemap, DecodeRangesAtEveryDepth)
{
    const std::vector<kiv_img_range> inv{{1, 0}}, plain{{0, 1}};
    const std::vector<kiv_img_range> lab_pdf{{0, 100}, {-100, 100}, {-100, 100}};
    const std::vector<kiv_img_range> lab_icc{{0, 100}, {-128, 127}, {-128, 127}};
    const std::vector<kiv_img_range> two_inv{{1, 0}, {0, 1}}, two{{0, 1}, {0, 1}};
    struct row {
        const char *what;
        bytes data;
        int bpc, width, comps;
        const std::vector<kiv_img_range> *from, *to;
        bytes want;
    };
    // In the 1-bit row A0 is 101 plus five pad bits; the three samples become 010 and the pad
    // stays 0, giving 40. In the Lab row the a* sample 0 means -100, which is 28 steps above -128;
    // the b* sample 255 means 100, which is 228 steps above it.
    const row rows[] = {
        // 1 bit, rows padded to a byte: the pad bits stay
        {"1-bit", {0xA0, 0x40}, 1, 3, 1, &inv, &plain, {0x40, 0xA0}},
        {"2-bit", {0x1B}, 2, 4, 1, &inv, &plain, {0xE4}},
        {"4-bit", {0x0F, 0x70}, 4, 3, 1, &inv, &plain, {0xF0, 0x80}},
        {"8-bit", {0, 1, 200, 255}, 8, 4, 1, &inv, &plain, {255, 254, 55, 0}},
        {"16-bit", {0x00, 0x01, 0xFF, 0x00}, 16, 2, 1, &inv, &plain, {0xFF, 0xFE, 0x00, 0xFF}},
        // the first of two components only
        {"two", {10, 20, 30, 40}, 8, 2, 2, &two_inv, &two, {245, 20, 225, 40}},
        // Lab: a* and b* of -100..100 in the file's -128..127
        {"Lab", {50, 0, 255}, 8, 1, 3, &lab_pdf, &lab_icc, {50, 28, 228}},
        {"same ranges", {1, 2}, 8, 2, 1, &plain, &plain, {1, 2}},
        // a short last row is rewritten as far as it goes
        {"short", {0, 255, 7}, 8, 2, 1, &inv, &plain, {255, 0, 248}},
    };
    for (const row &r : rows) {
        // The remap works in place, so it is given a copy and the row's data stays as the table
        // has it.
        bytes d = r.data;
        kiv_img_remap(d, r.bpc, r.width, r.comps, *r.from, *r.to);
        EXPECT_EQ(d, r.want) << r.what;
    }
    bytes d{1, 2};
    kiv_img_remap(d, 3, 2, 1, inv, plain); // a depth PDF does not allow: nothing changes
    EXPECT_EQ(d, (bytes{1, 2}));
}

// Each index is replaced by its three palette bytes. The palette here has three entries, so
// indexes 0 to 2 are usable, subject to hival as well.
TEST(IndexedExpansion, BitsIndexesAndBounds)
{
    const bytes pal{1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct row {
        const char *what;
        bytes data;
        int bpc, width, height, hival;
        bytes want;
    };
    // In the 2-bit row the first byte holds 00 10 01 and two pad bits, so indexes 0, 2, 1; the
    // second row begins with the next byte and gives 2, 0, 0. In the 16-bit row the second index
    // is 0x0100 = 256, above hival, hence zeros; index 2 with hival 1 gives zeros although the
    // palette has that entry.
    const row rows[] = {
        {"8-bit", {0, 2, 1}, 8, 3, 1, 2, {1, 2, 3, 7, 8, 9, 4, 5, 6}},
        {"2-bit rows start on a byte",
         {0b00100100, 0b10000000},
         2,
         3,
         2,
         2,
         {1, 2, 3, 7, 8, 9, 4, 5, 6, 7, 8, 9, 1, 2, 3, 1, 2, 3}},
        {"index above hival gives zeros", {0, 2}, 8, 2, 1, 1, {1, 2, 3, 0, 0, 0}},
        {"index past the palette gives zeros", {3}, 8, 1, 1, 255, {0, 0, 0}},
        {"16-bit big-endian", {0, 1, 1, 0}, 16, 2, 1, 2, {4, 5, 6, 0, 0, 0}},
        {"short data reads as index 0", {2}, 8, 3, 1, 2, {7, 8, 9, 1, 2, 3, 1, 2, 3}},
        {"1-bit", {0b10100000}, 1, 3, 1, 1, {4, 5, 6, 1, 2, 3, 4, 5, 6}},
    };
    for (const row &r : rows)
        EXPECT_EQ(kiv_img_expand_indexed(r.data, r.bpc, r.width, r.height, 3, r.hival, pal), r.want)
            << r.what;
    // Refusals give an empty result: a depth of 3 bits, a width of zero, and dimensions whose
    // output would be 2^20 * 2^12 * 3 bytes, or 12 GiB.
    EXPECT_TRUE(kiv_img_expand_indexed(bytes{1}, 3, 1, 1, 3, 2, pal).empty());
    EXPECT_TRUE(kiv_img_expand_indexed(bytes{1}, 8, 0, 1, 3, 2, pal).empty());
    EXPECT_TRUE(kiv_img_expand_indexed(bytes{1}, 8, 1 << 20, 1 << 12, 3, 2, pal).empty());
}

// Run-length data a row-by-row PackBits reader takes as it is stored: rows of 3 bytes, 2 rows.
TEST(RunLengthRows, RunsAndLiteralsStayWithinRows)
{
    struct row {
        const char *what;
        bytes coded;
        bool rowwise;
    };
    // A code byte n up to 127 is followed by n + 1 literal bytes, one above 128 by a byte repeated
    // 257 - n times, and 128 ends the data. So 254 fills a row of 3 exactly, while 253 makes 4
    // bytes and crosses into the next row, which is refused even though the total of 4 + 2 is
    // right.
    const row rows[] = {
        {"a run a row", {254, 7, 254, 9, 128}, true},
        {"literals a row", {2, 1, 2, 3, 2, 4, 5, 6, 128}, true},
        {"run and literal within a row", {255, 7, 0, 8, 254, 9}, true},
        {"no end-of-data byte", {254, 7, 254, 9}, true},
        {"bytes after the last row are never read", {254, 7, 254, 9, 254, 1, 2}, true},
        {"a run across the row end", {253, 7, 255, 9, 128}, false},
        {"a literal across the row end", {3, 1, 2, 3, 4, 255, 5, 128}, false},
        {"end of data before the last row", {254, 7, 128, 254, 9}, false},
        {"data stops before the last row", {254, 7, 255, 9}, false},
        {"a literal cut by the end of the data", {254, 7, 2, 1, 2}, false},
        {"a run without its byte", {254, 7, 254}, false},
    };
    for (const row &r : rows)
        EXPECT_EQ(kiv_img_runlength_rowwise(r.coded, 3, 2), r.rowwise) << r.what;
    // Empty rows or no rows are refused. So are two factors of 2^40, whose product does not fit in
    // 64 bits and would wrap to 0, making the data look complete.
    EXPECT_FALSE(kiv_img_runlength_rowwise(bytes{254, 7}, 0, 2));
    EXPECT_FALSE(kiv_img_runlength_rowwise(bytes{254, 7}, 3, 0));
    EXPECT_FALSE(kiv_img_runlength_rowwise(bytes{254, 7}, uint64_t{1} << 40, uint64_t{1} << 40));
}

// Fragments are listed row by row, left to right, each with its data, width and height. One output
// row is made of the matching row of each tile in turn, so a 2-wide and a 1-wide tile give 1 2 5,
// then 3 4 6.
TEST(TileAssembly, RowsOfTiles)
{
    const bytes a{1, 2, 3, 4}, b{5, 6}, c{7, 8, 9, 10}, d{11, 12}, e{5}, f{0xAB, 0xC0}, g{0xDE};
    struct row {
        const char *what;
        std::vector<kiv_img_fragment> frags;
        int columns, bits;
        bytes want;
    };
    // In the 4-bit row the first tile is 3 samples wide, A B C and a pad of four bits. The pad
    // must be dropped so that D follows C in the same byte: AB CD, then E with a new pad at the
    // end of the joined row.
    const row rows[] = {
        {"two tiles side by side", {{a, 2, 2}, {b, 1, 2}}, 2, 8, {1, 2, 5, 3, 4, 6}},
        {"strips one below the other", {{a, 2, 2}, {b, 2, 1}}, 1, 8, {1, 2, 3, 4, 5, 6}},
        {"2 x 2 tiles",
         {{a, 2, 2}, {b, 1, 2}, {c, 2, 2}, {d, 1, 2}},
         2,
         8,
         {1, 2, 5, 3, 4, 6, 7, 8, 11, 9, 10, 12}},
        {"a short tile is padded with zeros", {{a, 2, 2}, {e, 1, 2}}, 2, 8, {1, 2, 5, 3, 4, 0}},
        {"4-bit tiles off the byte", {{f, 3, 1}, {g, 2, 1}}, 2, 4, {0xAB, 0xCD, 0xE0}},
    };
    for (const row &r : rows)
        EXPECT_EQ(kiv_img_assemble(r.frags, r.columns, r.bits), r.want) << r.what;
    EXPECT_TRUE(kiv_img_assemble({}, 1, 8).empty());
    // The stated size counts, not the four bytes of data: 2^50 pixels of 24 bits must be refused
    // before any memory is asked for.
    const std::vector<kiv_img_fragment> huge{{a, 1 << 30, 1 << 20}};
    EXPECT_TRUE(kiv_img_assemble(huge, 1, 24).empty());
}

// ---- through the public interface ----------------------------------------------------------

std::string fixture(const char *name) { return std::string(KIV_FIXTURE_DIR) + "/images/" + name; }

// Ties the KIV object to a scope, so that a failed assertion or an early return still deletes it.
// Use it as a local and do not copy it: both copies would delete the same object.
struct session {
    KIV *kiv = KIV_new();
    int doc = -1;
    ~session() { KIV_delete(kiv); }
};

// The placements of each page in turn, one document session; errors give an empty page.
std::vector<std::vector<KIV_image_info>> placements(const char *file, std::vector<int> pages,
                                                    const char *pageopt = "")
{
    std::vector<std::vector<KIV_image_info>> out;
    session s;
    const std::string path = fixture(file);
    // KIV_guard runs the calls and gives a nonzero result when one of them fails hard. All pages
    // are then dropped, so an empty outer list means a failure, which the size checks in the tests
    // catch before any page is indexed.
    if (KIV_guard(s.kiv, [&] {
            s.doc = KIV_open_document(s.kiv, path.c_str(), 0, "");
            for (int n : pages) {
                // The entry is added before the page is opened, so a page that cannot be opened
                // keeps its place and later pages do not move up.
                out.emplace_back();
                const int page = KIV_open_page(s.kiv, s.doc, n, pageopt);
                if (page < 0)
                    continue;
                // Each call hands out the next placement and a null pointer ends the list. The
                // records are copied while the page is still open.
                for (const KIV_image_info *i; (i = KIV_get_image_info(s.kiv, page)) != nullptr;)
                    out.back().push_back(*i);
                KIV_close_page(s.kiv, page);
            }
        }) != 0)
        out.clear();
    return out;
}

TEST(ImagePlacements, ReusedStripsGiveTheSameArtificialImage)
{
    // Both pages are opened in one session on purpose: image ids can only be compared within one
    // document.
    auto pages = placements("apart.pdf", {6, 7});
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].size(), 1u);
    ASSERT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(pages[0][0].imageid, pages[1][0].imageid);
    // with merging off the three strips come back
    auto plain = placements("apart.pdf", {6}, "imageanalysis={merge={disable}}");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].size(), 3u);
}

TEST(ImagePlacements, SmallImageOptions)
{
    struct row {
        const char *pageopt;
        int page;
        size_t count;
    };
    // Page 1 has 50 small images and page 2 has 51, so the pair sits on either side of the default
    // count limit; beyond it all of them go, not just the surplus. The two maxarea rows differ by
    // half a unit and give opposite results, so the option must not be rounded to a whole number.
    const row rows[] = {
        {"", 1, 50},
        {"", 2, 0},
        {"", 3, 1},
        {"imageanalysis={smallimages={maxcount=0}}", 1, 0},
        {"imageanalysis={smallimages={disable}}", 2, 51},
        {"imageanalysis={smallimages={maxarea=100}}", 2, 51},
        {"imageanalysis={smallimages={maxarea=100.5}}", 2, 0},
        {"skipengines={image}", 1, 0},
        {"skipengines={text}", 1, 50},
        {"granularity=glyph", 1, 50},
    };
    for (const row &r : rows) {
        auto pages = placements("small.pdf", {r.page}, r.pageopt);
        ASSERT_EQ(pages.size(), 1u) << r.pageopt;
        EXPECT_EQ(pages[0].size(), r.count) << r.pageopt << " page " << r.page;
    }
}

TEST(ImagePlacements, GeometryAndTopdown)
{
    // The same placement read twice. With topdown output y is the same point measured from the top
    // of a page 792 high, 292 instead of 500; the image height of 25 does not enter into it.
    auto up = placements("small.pdf", {3}, "");
    auto td = placements("small.pdf", {3}, "topdown={output=true}");
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(td.size(), 1u);
    ASSERT_EQ(up[0].size(), 1u);
    ASSERT_EQ(td[0].size(), 1u);
    EXPECT_DOUBLE_EQ(up[0][0].x, 300);
    EXPECT_DOUBLE_EQ(up[0][0].y, 500);
    EXPECT_DOUBLE_EQ(up[0][0].width, 20);
    EXPECT_DOUBLE_EQ(up[0][0].height, 25);
    EXPECT_DOUBLE_EQ(td[0][0].y, 792 - 500);
}

TEST(ImagePlacements, GapOption)
{
    // strips of the picture touching exactly; a negative gap refuses every pair
    auto merged = placements("orient_0_0.pdf", {1});
    auto apart = placements("orient_0_0.pdf", {1}, "imageanalysis={merge={gap=-1}}");
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_EQ(apart.size(), 1u);
    EXPECT_EQ(merged[0].size(), 1u);
    EXPECT_EQ(apart[0].size(), 3u);
}

// The format each request gives, and the error of a refusal.
int decide(const char *file, int page, int nth, const char *imgopt, int *err)
{
    session s;
    const std::string path = fixture(file);
    // Stays -2 when something fails before the writer has returned, which tells that case from the
    // -1 of a refusal.
    int result = -2;
    *err = 0;
    if (KIV_guard(s.kiv, [&] {
            s.doc = KIV_open_document(s.kiv, path.c_str(), 0, "");
            const int p = KIV_open_page(s.kiv, s.doc, page,
                                        "skipengines={text} imageanalysis={merge={disable}}");
            const KIV_image_info *i = nullptr;
            // nth counts from 0, and placements come one per call, so nth + 1 calls are needed. If
            // the page has fewer, the pointer ends as null and the id passed on is -1.
            for (int k = 0; k <= nth; ++k)
                i = KIV_get_image_info(s.kiv, p);
            const int id = i != nullptr ? i->imageid : -1;
            result = KIV_write_image_file(s.kiv, s.doc, id, imgopt);
            // A refusal comes back as a negative result and not through KIV_guard, so the error
            // number is fetched here as well as after a failed guard.
            if (result < 0)
                *err = KIV_get_errnum(s.kiv);
        }) != 0)
        *err = KIV_get_errnum(s.kiv);
    return result;
}

TEST(ImageWriters, FormatDecision)
{
    struct row {
        int page; // of writers.pdf
        const char *imgopt;
        int want;
        int err;
    };
    // The wanted numbers are the writer's format codes: 10 for TIFF, 20 for JPEG and 30 for JPEG
    // 2000. The requested format is a wish; the stored filter can override it, as the rows for
    // pages 2 and 18 show.
    const row rows[] = {
        // DCT gray: JPEG under auto and jpeg, TIFF under tiff, raw and jpx
        {9, "typeonly", 20, 0},
        {9, "typeonly format=jpeg", 20, 0},
        {9, "typeonly format=tiff", 10, 0},
        {9, "typeonly format=raw", 10, 0},
        {9, "typeonly format=jpx", 10, 0},
        // no filter: TIFF even when JPEG 2000 is asked for
        {2, "typeonly format=jpx", 10, 0},
        {2, "typeonly format=jpeg", 10, 0},
        // JPX: JPEG 2000 under every format
        {18, "typeonly format=tiff", 30, 0},
        {18, "typeonly", 30, 0},
        // JBIG2: refused, typeonly too
        {19, "typeonly", -1, 8458},
        // neither filename nor typeonly
        {1, "", -1, 8302},
    };
    for (const row &r : rows) {
        int err = 0;
        EXPECT_EQ(decide("writers.pdf", r.page, 0, r.imgopt, &err), r.want)
            << r.page << " " << r.imgopt;
        EXPECT_EQ(err, r.err) << r.page << " " << r.imgopt;
    }
    // stubs of the same kinds on one page: never merged
    int err = 0;
    EXPECT_EQ(decide("apart.pdf", 4, 2, "typeonly", &err), 30);
}

TEST(ImageWriters, NoFileOnFailure)
{
    // a write that fails leaves an existing file of the name as it was
    const std::string base = std::string(KIV_BUILD_DIR) + "/images_nofile";
    // The option gives the name without an extension and the writer adds its own, so the file put
    // in its way must already carry .jpg.
    const std::string name = base + ".jpg";
    FILE *f = fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("kept", f);
    fclose(f);
    int err = 0;
    // The braces keep the path one value even if the build directory has spaces in it.
    const std::string opt = "filename={" + base + "}";
    EXPECT_EQ(decide("writers.pdf", 17, 0, opt.c_str(), &err), -1);
    EXPECT_EQ(err, 8456);
    f = fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Larger than the expected four bytes, so that a longer file would show in the fread count,
    // and zeroed so that the text is terminated for EXPECT_STREQ.
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 4u);
    fclose(f);
    EXPECT_STREQ(buf, "kept");
    remove(name.c_str());
}

} // namespace

namespace
{

// The core's properties text after opening each page in turn in one document session.
std::string properties(const char *file, std::vector<int> pages, const char *pageopt)
{
    session s;
    const std::string path = fixture(file);
    std::string out;
    // The buffer is what turns collecting on, so it has to be in place before the document and its
    // pages are opened.
    s.kiv->core->propsbuf = kiv_pdc_bs_new(s.kiv->core);
    if (KIV_guard(s.kiv, [&] {
            s.doc = KIV_open_document(s.kiv, path.c_str(), 0, "");
            for (int n : pages) {
                const int page = KIV_open_page(s.kiv, s.doc, n, pageopt);
                if (page >= 0)
                    KIV_close_page(s.kiv, page);
            }
            // Copied into a std::string while the session lives; the pointer would not be usable
            // after the KIV object is deleted.
            out = kiv_pdc_bs_get_cptr(s.kiv->core->propsbuf);
        }) != 0)
        out = "error";
    return out;
}

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(ImageProperties, TextOfEachPart)
{
    // Turns off merging and the removal of small images, so each listed image is described as it
    // is stored. On page 1 of props.pdf that makes ten descriptions, the same ten that the last
    // check counts as placements; the inline image is not one of them.
    const char *plain = "imageanalysis={merge={disable} smallimages={disable}}";
    // Begins with a blank because each description does. Where one follows "\image " or "smallimg
    // ", two blanks therefore stand together in the wanted text.
    const std::string rgb = " FlateDecode.Bpc=8.DeviceRGB.N=3";
    struct row {
        const char *file;
        std::vector<int> pages;
        const char *pageopt;
        std::string want;
    };
    const row rows[] = {
        // the inline image describes itself while the content is read, the listed images after
        {"props.pdf",
         {1},
         plain,
         " image inline.Bpc=8.DeviceGray.Raw \\image "
         " Raw.Bpc=1.DeviceGray.N=1.ImageMask.Decode"
         " FlateDecode.Bpc=8.Separation.Acs=DeviceCMYK.N=1"
         " FlateDecode.Bpc=8.Indexed.Bcs=Separation.Acs=DeviceCMYK.N=1"
         " FlateDecode.Bpc=8.DeviceN.Acs=DeviceCMYK.N=2"
         " FlateDecode.Bpc=8.DeviceGray.N=1.SMask"
         " LZWDecode.Bpc=8.DeviceGray.N=1.EarlyChange"
         " CCITTFaxDecode.Bpc=1.DeviceGray.N=1.EncodedByteAlign"
         " FlateDecode.Bpc=8.DeviceGray.N=1.Rotated.Alpha=180.Mirrored"
         " FlateDecode.Bpc=8.DeviceGray.N=1.Rotated.Alpha=270"
         " FlateDecode.Bpc=8.DeviceGray.N=1.Skewed"},
        // " \image " once per document, from the first page with images; " smallimg " once,
        // when small images were removed
        {"small.pdf", {1, 2, 2}, "", " \\image " + repeat(rgb, 50) + " smallimg "},
        {"small.pdf", {2, 3}, "", " \\image  smallimg " + rgb},
        {"small.pdf", {2}, "imageanalysis={smallimages={disable}}", " \\image " + repeat(rgb, 51)},
        // artificial images: strips and tiles, in their orientation
        {"orient_90_180.pdf",
         {1, 3},
         "",
         " \\image " + rgb + ".Rotated.Alpha=90.Mirrored.Merge.Strip" + rgb +
             ".Rotated.Alpha=90.Mirrored.Merge.Tile"},
        {"orient_0_0.pdf", {3}, "", " \\image " + rgb + ".Merge.Tile"},
        {"orient_0_0.pdf", {3}, plain, " \\image " + repeat(rgb, 4)},
        {"writers.pdf",
         {6, 16},
         plain,
         " \\image  FlateDecode.Bpc=4.Indexed.Bcs=DeviceRGB.N=3 "
         "DCTDecode.Bpc=8.ICCBased.N=3.Metadata"},
        // no images, or the image engine off: nothing
        {"small.pdf", {1}, "skipengines={image}", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(properties(r.file, r.pages, r.pageopt), r.want) << r.file << " " << r.pageopt;
    // no buffer: nothing collected, nothing fails
    EXPECT_EQ(placements("props.pdf", {1}, plain)[0].size(), 10u);
}

} // namespace

namespace
{

// The log of opening the pages of an image fixture in turn (each page's placements and text
// read) with the given log classes; *images counts the placements, 99 when the engine failed.
std::string page_log(const char *file, std::vector<int> pages, const char *pageopt,
                     const char *classes, size_t *images)
{
    // mkstemp only supplies an unused name. The empty file is closed and removed again, so the log
    // found there afterwards is one the engine created.
    char tmpl[] = "/tmp/kivimglogXXXXXX";
    const int fd = mkstemp(tmpl);
    *images = 99;
    if (fd < 0)
        return "";
    close(fd);
    unlink(tmpl);
    {
        // The inner block ends the session before the log is read, so whatever is written or
        // flushed when the KIV object is deleted is included.
        session s;
        const std::string path = fixture(file);
        const std::string opts =
            std::string("logging={filename={") + tmpl + "} classes={" + classes + "}}";
        size_t n = 0;
        if (KIV_guard(s.kiv, [&] {
                // Logging must be set before the document is opened, or the lines written while
                // opening it would be lost.
                KIV_set_option(s.kiv, opts.c_str());
                s.doc = KIV_open_document(s.kiv, path.c_str(), 0, "");
                for (int number : pages) {
                    const int page = KIV_open_page(s.kiv, s.doc, number, pageopt);
                    while (KIV_get_image_info(s.kiv, page) != nullptr)
                        ++n;
                    // The text itself is of no interest; reading to the end makes the engine go
                    // through the page's whole content so that its font lines reach the log.
                    while (KIV_get_text(s.kiv, page, nullptr) != nullptr) {
                    }
                    KIV_close_page(s.kiv, page);
                }
            }) == 0)
            *images = n;
    }
    std::string log;
    if (FILE *f = fopen(tmpl, "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            log.append(buf, n);
        fclose(f);
    }
    unlink(tmpl);
    return log;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    // Counts matches that do not overlap, moving on by the length of the search text each time.
    // That text must not be empty, or the position would not advance and the loop would not end.
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// The font log lines of opening page 2 of props.pdf (text around an image) and its placements.
std::pair<size_t, size_t> font_lines_and_images(const char *pageopt)
{
    size_t images = 0;
    const std::string log = page_log("props.pdf", {2}, pageopt, "font=1", &images);
    // First the number of font lines, then the number of placements; the test compares both at
    // once, so an empty log cannot pass for a page that failed.
    return {occurrences(log, "Font properties for page content text"), images};
}

TEST(ImagePlacements, ImagePassLeavesTextAlone)
{
    // without the text engine the text instructions are passed over: no font is read
    EXPECT_EQ(font_lines_and_images("skipengines={text}"), std::make_pair(size_t{0}, size_t{1}));
    // Exactly one font line, not two: with both engines on, going through the content for images
    // must not read the font a second time.
    EXPECT_EQ(font_lines_and_images("granularity=glyph"), std::make_pair(size_t{1}, size_t{1}));
    EXPECT_EQ(font_lines_and_images("granularity=word"), std::make_pair(size_t{1}, size_t{1}));
}

// The image log lists each artificial image with its kind: a strip (one column or one row of
// fragments) or a tile with its filter.
TEST(ImagePlacements, MergeListingNamesStripsAndTiles)
{
    struct row {
        const char *file;
        int page;
        const char *line;
    };
    const row rows[] = {
        {"orient_90_180.pdf", 1, "\t\t***Merged STRIP that consists of 3 images:\n"},
        {"orient_90_180.pdf", 3,
         "\t\t***Merged TILE with FlateDecode filter that consists of 4 images:\n"},
        {"orient_0_0.pdf", 3,
         "\t\t***Merged TILE with FlateDecode filter that consists of 4 images:\n"},
    };
    for (const row &r : rows) {
        size_t images = 0;
        const std::string log = page_log(r.file, {r.page}, "", "image=1", &images);
        // One placement is left, the artificial image, so its fragments are no longer handed out
        // beside it.
        EXPECT_EQ(images, 1u) << r.file << " " << r.page;
        EXPECT_EQ(occurrences(log, r.line), 1u) << r.file << " " << r.page << "\n" << log;
        // The shorter text is counted as well, to rule out a second artificial image with another
        // kind or another number of fragments.
        EXPECT_EQ(occurrences(log, "***Merged"), 1u) << r.file << " " << r.page;
    }
}

} // namespace

namespace
{

// What glyph granularity hands out for one page: each glyph's text and character records, the
// error that ends it (0 at the end of the content), and the placements.
struct glyph_run {
    std::vector<std::string> chars;
    // Starts at -1 for a run that never got to the end; -2 means that KIV_guard reported a
    // failure. Neither can be mistaken for the 0 of a normal end.
    int error = -1;
    size_t images = 0;
    bool operator==(const glyph_run &) const = default;
};

glyph_run glyph_mode(int pagenumber, const char *pageopt)
{
    glyph_run out;
    session s;
    const std::string path = fixture("props.pdf");
    if (KIV_guard(s.kiv, [&] {
            s.doc = KIV_open_document(s.kiv, path.c_str(), 0, "");
            const int page = KIV_open_page(s.kiv, s.doc, pagenumber, pageopt);
            // All images are fetched before the first glyph. This is the demanding order: the text
            // must still come out complete after the images have been read to the end.
            while (KIV_get_image_info(s.kiv, page) != nullptr)
                ++out.images;
            int len = 0;
            for (const char *t; (t = KIV_get_text(s.kiv, page, &len)) != nullptr;) {
                // Built from the returned length, not up to the first zero byte, so text with zero
                // bytes in it is compared in full.
                std::string one(t, static_cast<size_t>(len));
                for (const KIV_char_info *c; (c = KIV_get_char_info(s.kiv, page)) != nullptr;) {
                    char buf[160];
                    // Positions and sizes are printed to four decimals and compared as text, which
                    // makes a whole glyph record one string and shows the differing value when a
                    // test fails.
                    snprintf(buf, sizeof buf, " %x %d %.4f %.4f %.4f %.4f %.4f %d %d", c->uv,
                             c->type, c->x, c->y, c->width, c->alpha, c->fontsize, c->fontid,
                             c->textrendering);
                    one += buf;
                }
                out.chars.push_back(one);
            }
            // The text loop ends with a null pointer both at the end of the content and on an
            // error; the error number is what tells the two apart.
            out.error = KIV_get_errnum(s.kiv);
        }) != 0)
        out.error = -2;
    return out;
}

TEST(ImagePlacements, GlyphModeReadsTheContentOnce)
{
    // the glyphs, their characters and the failure that ends them are those of glyph
    // granularity without images; the images are those of the image engine alone
    struct row {
        int page;
        size_t glyphs;
        int error;
        size_t images;
    };
    // In the two rows with an error both images are still expected: the failure between them ends
    // the text after 6 glyphs but must not hide the image that follows. The last row has enough
    // glyphs to show that none is lost or repeated when reading ahead stops short of the end.
    const row rows[] = {
        {2, 11, 0, 1},    // text around an image
        {3, 6, 8210, 2},  // text without a font between two images: the images after it stay
        {4, 6, 8208, 2},  // an undecodable form between two images
        {5, 45000, 0, 1}, // more glyphs than are read ahead
    };
    for (const row &r : rows) {
        for (const char *td : {"", " topdown={output=true}"}) {
            const std::string with = std::string("granularity=glyph") + td;
            // Three runs in separate sessions: both engines, text alone and images alone. The
            // combined run must match the text run glyph by glyph and in its error, and the image
            // run in its count, with and without topdown output.
            const glyph_run got = glyph_mode(r.page, with.c_str());
            const glyph_run text_only = glyph_mode(r.page, (with + " skipengines={image}").c_str());
            const glyph_run images_only =
                glyph_mode(r.page, (with + " skipengines={text}").c_str());
            EXPECT_EQ(got.chars, text_only.chars) << r.page;
            EXPECT_EQ(got.chars.size(), r.glyphs) << r.page;
            EXPECT_EQ(got.error, r.error) << r.page;
            EXPECT_EQ(text_only.error, r.error) << r.page;
            EXPECT_EQ(got.images, r.images) << r.page;
            EXPECT_EQ(images_only.images, r.images) << r.page;
        }
    }
}

} // namespace
