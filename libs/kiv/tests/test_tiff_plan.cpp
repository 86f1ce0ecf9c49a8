// The TIFF writer's decisions as a table: each case an image as its dictionary describes it, the
// answers its data gives, and the plan the writer takes (what the file's samples stand for, and
// whether the stored data is passed through or decoded), with the answers the plan asked for.
#include "kiv_tiff_plan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// The data's side of a case: what fake_data replies when the plan asks. Left alone, it describes a
// sound JPEG of three components without subsampling and run-length data that keeps to its rows,
// so a case sets only the reply that should change the plan.
struct answers {
    int g3 = 3;
    bool jpeg_ok = true;
    int components = 3;
    // One byte per component as in a JPEG frame header: the horizontal factor in the high four
    // bits, the vertical in the low four. 0x22 on the first component and 0x11 on the others is
    // 4:2:0.
    int sampling[4] = {0x11, 0x11, 0x11, 0x11};
    // With three components -1 leads to YCbCr (photometric 6), while 0 says the samples were coded
    // as RGB (photometric 2).
    int transform = -1;
    bool rowwise = true;
    // No case depends on -1: the rows that expect a length question set their own value through
    // the length() helper.
    int64_t length = -1;
};

// Stands in for the image data: replies from the canned answers and logs each question with its
// arguments. Comparing the log as one string pins which questions the plan asks, in what order and
// how often, so a needless or repeated question fails a case even when the plan comes out right.
class fake_data : public kiv_tiff_data
{
  public:
    explicit fake_data(const answers &a) : a_(a) {}
    int g3_coding() override
    {
        asked += "g3 ";
        return a_.g3;
    }
    // The frame is filled before the verdict is returned, so a case with jpeg_ok false still hands
    // over components and sampling. All four sampling entries are copied, whatever the component
    // count.
    bool jpeg_frame(kiv_jpeg_walk_out *frame) override
    {
        asked += "jpeg ";
        frame->components = a_.components;
        for (int i = 0; i < 4; ++i)
            frame->sampling[i] = a_.sampling[i];
        frame->adobe_transform = a_.transform;
        return a_.jpeg_ok;
    }
    // The log shows bytes a row, then rows: 100 RGB pixels of 8 bits give "rle(300x100) ".
    bool runlength_rowwise(uint64_t row, uint64_t rows) override
    {
        asked += "rle(" + std::to_string(row) + "x" + std::to_string(rows) + ") ";
        return a_.rowwise;
    }
    // The argument is the byte count the strip should decode to, 100 * 100 * 3 = 30000 for the RGB
    // image. A reply of 30000 lets the stored data through; 1000 makes the plan decode it.
    int64_t decoded_length(uint64_t strip) override
    {
        asked += "length(" + std::to_string(strip) + ") ";
        return a_.length;
    }
    // Messages are dropped, so these tests do not check what the plan reports, only what it
    // decides.
    void note(int, const std::string &) override {}
    // Every entry ends in a space, which the expected strings must carry too. Nothing resets the
    // log, so a test that compares it needs a fresh object.
    std::string asked = "";

  private:
    answers a_;
};

// One untouched range per component. The count has to follow img.components, which is why cases
// that change the components replace the ranges as well.
std::vector<kiv_img_range> ranges(size_t n) { return std::vector<kiv_img_range>(n); }

// A 100 by 100 image of 8-bit RGB samples.
kiv_tiff_image rgb(const char *filter)
{
    // fax() and indexed() start from this image too, so a change of size or depth here shifts the
    // byte counts expected all over the table.
    kiv_tiff_image img;
    img.id = 7;
    img.width = 100;
    img.height = 100;
    img.filter = filter;
    img.bpc = 8;
    img.space = "DeviceRGB";
    img.components = 3;
    img.from = ranges(3);
    return img;
}

// A 100 by 100 fax image of one bit a sample, its data kept where the library can read it.
kiv_tiff_image fax(int k)
{
    // Depth, space, components and ranges are overridden together, since the RGB values would
    // contradict a one-bit image. As in /DecodeParms, a negative k is group 4, 0 is
    // one-dimensional group 3 and a positive k is mixed group 3.
    kiv_tiff_image img = rgb("CCITTFaxDecode");
    img.decodeparms = true;
    img.k = k;
    img.keep_fax = true;
    img.bpc = 1;
    img.space = "DeviceGray";
    img.components = 1;
    img.from = ranges(1);
    return img;
}

// An 8-bit palette image. A null base gives one without a base space, and hival -1 one without a
// highest index; the plan must refuse both with 8418.
kiv_tiff_image indexed(const char *base, int base_components, int hival)
{
    kiv_tiff_image img = rgb("FlateDecode");
    img.space = "Indexed";
    img.components = 1;
    img.base = base != nullptr ? 5 : -1;
    img.base_space = base != nullptr ? base : "";
    img.base_components = base_components;
    img.hival = hival;
    // For 8-bit indexes 0 to 255 maps each sample to itself, so no rewrite is called for.
    img.from = {{0, 255}};
    return img;
}

// The defaults are the plan of a deflated RGB image, and a row names only what differs. Designated
// initialisers must follow the declaration order, so moving a field here breaks the rows that name
// it.
struct want {
    int errnum = 0;
    std::string parm1 = "";
    // TIFF's own tag values: 1 none, 2 to 4 the fax codings, 5 LZW, 7 JPEG, 8 deflate, 32773
    // run-length.
    int compression = 8;
    bool decode = false;
    // TIFF's values again: 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 5 inks, 6 YCbCr.
    int photometric = 2;
    int spp = 3;
    std::string space = "DeviceRGB";
    // Not the opposite of decode: the row that asks for no compression expects both, and joined
    // JPEG fragments expect neither.
    bool raw = false;
    std::string asked = "";
    // TIFF's option bits for group 3: 1 for two-dimensional coding plus 4 for byte alignment gives
    // the 5 of the mixed, aligned case.
    int group3 = 0;
    bool fax_kept = false;
    int extra = 0;
    int ycbcr_h = 0, ycbcr_v = 0;
    bool remap = false;
    bool indexed = false;
};

struct row {
    const char *name;
    kiv_tiff_image img;
    answers data;
    want plan;
};

// Takes the image by value and returns the changed copy, so a variant can be built in place inside
// the table's initialiser.
template <class F> kiv_tiff_image with(kiv_tiff_image img, F &&change)
{
    change(img);
    return img;
}

TEST(TiffPlan, TableOfImages)
{
    // Means no special answers, not absent data: the row-by-row run-length case passes through on
    // these defaults.
    const answers none;
    // Factors not given stay 0x11, and the bound of four keeps a longer list from writing past the
    // array.
    const auto jpeg = [](int components, std::vector<int> sampling, int transform) {
        answers a;
        a.components = components;
        for (size_t i = 0; i < sampling.size() && i < 4; ++i)
            a.sampling[i] = sampling[i];
        a.transform = transform;
        return a;
    };
    const auto length = [](int64_t n) {
        answers a;
        a.length = n;
        return a;
    };
    const std::vector<row> rows = {
        {"flate rgb passes through",
         rgb("FlateDecode"),
         length(30000),
         {.raw = true, .asked = "length(30000) "}},
        {"flate data cut short is decoded",
         rgb("FlateDecode"),
         length(1000),
         {.decode = true, .asked = "length(30000) "}},
        {"a predictor is decoded",
         with(rgb("FlateDecode"),
              [](auto &i) {
                  // The predictor settles the matter before the data is consulted, so the row
                  // expects no length question.
                  i.decodeparms = true;
                  i.predictor = 12;
              }),
         none,
         {.decode = true}},
        {"a small image is written uncompressed",
         with(rgb("FlateDecode"),
              [](auto &i) {
                  // 10 * 10 * 3 is only 300 bytes, against 30000 for the unchanged image.
                  i.width = 10;
                  i.height = 10;
              }),
         none,
         {.compression = 1, .decode = true}},
        {"no compression asked",
         with(rgb("FlateDecode"), [](auto &i) { i.uncompressed = true; }),
         none,
         {.compression = 1, .decode = true, .raw = true}},
        {"jpeg of 4:2:0 YCbCr passes through",
         rgb("DCTDecode"),
         jpeg(3, {0x22, 0x11, 0x11}, -1),
         {.compression = 7,
          .photometric = 6,
          .raw = true,
          .asked = "jpeg ",
          .ycbcr_h = 2,
          .ycbcr_v = 2}},
        {"jpeg coded as RGB",
         rgb("DCTDecode"),
         jpeg(3, {0x22, 0x11, 0x11}, 0),
         {.compression = 7, .photometric = 2, .raw = true, .asked = "jpeg "}},
        {"jpeg of a sampling the file cannot describe is coded again",
         rgb("DCTDecode"),
         jpeg(3, {0x13, 0x11, 0x11}, -1),
         {.decode = true, .asked = "jpeg "}},
        {"jpeg of two components in an RGB image is coded again",
         rgb("DCTDecode"),
         jpeg(2, {0x11, 0x11}, -1),
         {.decode = true, .asked = "jpeg "}},
        {"cmyk jpeg with a subsampled channel is coded again",
         with(rgb("DCTDecode"),
              [](auto &i) {
                  i.space = "DeviceCMYK";
                  i.components = 4;
                  i.from = ranges(4);
              }),
         jpeg(4, {0x22, 0x11, 0x11, 0x11}, -1),
         {.decode = true, .photometric = 5, .spp = 4, .space = "DeviceCMYK", .asked = "jpeg "}},
        {"jpeg with a /Decode is decoded and rewritten",
         with(rgb("DCTDecode"),
              [](auto &i) {
                  // Inverting one component of three cannot be expressed by the photometric value,
                  // so the samples must be rewritten and the JPEG frame is not even asked for.
                  i.from[0] = {1, 0};
              }),
         none,
         {.decode = true, .remap = true}},
        {"group 4 fax kept",
         fax(-1),
         none,
         {.compression = 4,
          .photometric = 0,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .fax_kept = true}},
        {"group 4 fax kept, BlackIs1",
         with(fax(-1), [](auto &i) { i.black_is_1 = true; }),
         none,
         {.compression = 4,
          .photometric = 1,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .fax_kept = true}},
        {"group 4 fax kept, inverting /Decode",
         with(fax(-1),
              [](auto &i) {
                  // With a single one-bit component the inversion only turns photometric 0 into 1,
                  // and the stored fax data can still be kept.
                  i.from[0] = {1, 0};
              }),
         none,
         {.compression = 4,
          .photometric = 1,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .fax_kept = true}},
        {"group 3 data without EOL codes",
         fax(0),
         {.g3 = 2},
         {.compression = 2,
          .photometric = 0,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .asked = "g3 ",
          .fax_kept = true}},
        {"group 3 two-dimensional and byte aligned",
         with(fax(1), [](auto &i) { i.byte_align = 1; }),
         none,
         {.compression = 3,
          .photometric = 0,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .group3 = 5,
          .fax_kept = true}},
        {"fax not kept is coded as group 4",
         with(fax(0), [](auto &i) { i.keep_fax = false; }),
         none,
         {.compression = 4, .decode = true, .photometric = 1, .spp = 1, .space = "DeviceGray"}},
        {"byte-aligned group 4 is decoded",
         with(fax(-1), [](auto &i) { i.byte_align = 1; }),
         none,
         {.decode = true, .photometric = 1, .spp = 1, .space = "DeviceGray"}},
        {"fax of 8-bit samples is decoded",
         with(fax(-1), [](auto &i) { i.bpc = 8; }),
         none,
         {.decode = true, .photometric = 1, .spp = 1, .space = "DeviceGray"}},
        {"fax of RGB samples is decoded",
         with(fax(-1),
              [](auto &i) {
                  // The depth stays at one bit and keep_fax stays set, so it is the three
                  // components alone that rule out keeping the fax data.
                  i.space = "DeviceRGB";
                  i.components = 3;
                  i.from = ranges(3);
              }),
         none,
         {.decode = true}},
        {"indexed over RGB",
         indexed("DeviceRGB", 3, 255),
         length(10000),
         {.photometric = 3, .spp = 1, .raw = true, .asked = "length(10000) ", .indexed = true}},
        {"indexed over one-component DeviceN",
         indexed("DeviceN", 1, 3),
         length(10000),
         {.photometric = 3,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .asked = "length(10000) ",
          .indexed = true}},
        {"indexed over a five-component ICC space",
         indexed("ICCBased", 5, 255),
         none,
         {.errnum = 8416, .parm1 = "5"}},
        {"indexed without a base",
         indexed(nullptr, 0, 255),
         none,
         {.errnum = 8418, .parm1 = "Indexed"}},
        {"indexed over Lab", indexed("Lab", 3, 255), none, {.errnum = 8452, .parm1 = "Lab"}},
        {"indexed without a highest index",
         indexed("DeviceRGB", 3, -1),
         none,
         {.errnum = 8418, .parm1 = "Indexed"}},
        {"pattern",
         with(rgb("FlateDecode"), [](auto &i) { i.space = "Pattern"; }),
         none,
         {.errnum = 8418, .parm1 = "Pattern"}},
        {"lab is rewritten to the file's encoding",
         with(rgb("FlateDecode"),
              [](auto &i) {
                  i.space = "Lab";
                  // The a and b ranges differ from the file's -128 to 127: a stored 255 means 100
                  // here and has to become 100 + 128 = 228.
                  i.from = {{0, 100}, {-100, 100}, {-100, 100}};
              }),
         none,
         {.decode = true, .photometric = 9, .space = "Lab", .remap = true}},
        {"six colorants",
         with(rgb("FlateDecode"),
              [](auto &i) {
                  i.space = "DeviceN";
                  i.components = 6;
                  // Six samples a pixel make the 60000 bytes asked for; four count as the inks and
                  // the other two as extra samples.
                  i.from = ranges(6);
              }),
         length(60000),
         {.photometric = 5,
          .spp = 6,
          .space = "DeviceN",
          .raw = true,
          .asked = "length(60000) ",
          .extra = 2}},
        {"separation with an inverting /Decode",
         with(rgb("FlateDecode"),
              [](auto &i) {
                  i.space = "Separation";
                  i.components = 1;
                  // A separation's 1 is full ink. Inverted, 0 is full ink, which is what
                  // black-is-zero says, so the data passes through unchanged.
                  i.from = {{1, 0}};
              }),
         length(10000),
         {.photometric = 1,
          .spp = 1,
          .space = "Separation",
          .raw = true,
          .asked = "length(10000) "}},
        {"3 bits a sample",
         with(rgb("FlateDecode"), [](auto &i) { i.bpc = 3; }),
         none,
         {.errnum = 8412, .parm1 = "3"}},
        {"lzw with EarlyChange 0",
         with(rgb("LZWDecode"),
              [](auto &i) {
                  i.decodeparms = true;
                  // TIFF's LZW widens its codes one code early, and 0 selects the late change, so
                  // the stored data would not read correctly.
                  i.early_change = 0;
              }),
         none,
         {.errnum = 8460, .compression = 5}},
        {"a filter the file cannot hold",
         rgb("JBIG2Decode"),
         none,
         {.errnum = 8458, .parm1 = "JBIG2Decode", .compression = 0}},
        {"jpeg data that is none",
         rgb("DCTDecode"),
         {.jpeg_ok = false},
         {.errnum = 8456, .parm1 = "DCTDecode", .compression = 7, .asked = "jpeg "}},
        {"run-length data row by row",
         rgb("RunLengthDecode"),
         none,
         {.compression = 32773, .raw = true, .asked = "rle(300x100) "}},
        {"run-length rows of one bit a sample, 100 wide: 13 bytes, the last one partly filled",
         with(rgb("RunLengthDecode"),
              [](auto &i) {
                  // 100 bits round up to 13 bytes; 12 would lose the last four pixels.
                  i.bpc = 1;
                  i.space = "DeviceGray";
                  i.components = 1;
                  i.from = ranges(1);
              }),
         none,
         {.compression = 32773,
          .photometric = 1,
          .spp = 1,
          .space = "DeviceGray",
          .raw = true,
          .asked = "rle(13x100) "}},
        {"run-length data across rows is coded again",
         rgb("RunLengthDecode"),
         {.rowwise = false},
         {.compression = 32773, .decode = true, .asked = "rle(300x100) "}},
        {"joined jpeg fragments",
         with(rgb(""),
              [](auto &i) {
                  i.artificial = true;
                  // Photometric 6 must follow from the image's description alone, as the row
                  // expects no question about the JPEG frame.
                  i.fragment_compression = 7;
              }),
         none,
         {.compression = 7, .photometric = 6}},
        {"joined jpeg fragments of 4 bits",
         with(rgb(""),
              [](auto &i) {
                  i.artificial = true;
                  i.fragment_compression = 7;
                  // At 4 bits the fragments' JPEG compression is not taken over, and the plan
                  // falls back to 1.
                  i.bpc = 4;
              }),
         none,
         {.compression = 1}},
        {"a strip past the limit",
         with(rgb("FlateDecode"),
              [](auto &i) {
                  // Each side fits a 32-bit integer, but the strip comes to 3 * 10^18 bytes. The
                  // row still expects compression 8, as that field is compared for refused images
                  // too.
                  i.width = 1000000000;
                  i.height = 1000000000;
              }),
         none,
         {.errnum = 1106, .parm1 = "imageid"}},
    };
    // Guards against the table being emptied or cut down, which the loop alone would pass
    // silently.
    ASSERT_GE(rows.size(), 30u);
    for (const row &r : rows) {
        // The checks below are shared by all rows, so a failure needs the case's name to be
        // traced.
        SCOPED_TRACE(r.name);
        fake_data data(r.data);
        const kiv_tiff_plan p = kiv_tiff_decide(r.img, data);
        const want &w = r.plan;
        EXPECT_EQ(p.errnum, w.errnum);
        EXPECT_EQ(p.parm1, w.parm1);
        EXPECT_EQ(data.asked, w.asked);
        EXPECT_EQ(p.compression, w.compression);
        // After a refusal only the error, its parameter, the questions and the compression are
        // pinned; refused rows leave the other fields at their defaults, which say nothing about
        // the plan.
        if (p.errnum != 0)
            continue;
        EXPECT_EQ(p.decode, w.decode);
        EXPECT_EQ(p.photometric, w.photometric);
        EXPECT_EQ(p.spp, w.spp);
        EXPECT_EQ(p.space, w.space);
        EXPECT_EQ(p.raw, w.raw);
        EXPECT_EQ(p.group3, w.group3);
        EXPECT_EQ(p.fax_kept, w.fax_kept);
        EXPECT_EQ(p.extra, w.extra);
        EXPECT_EQ(p.ycbcr_h, w.ycbcr_h);
        EXPECT_EQ(p.ycbcr_v, w.ycbcr_v);
        EXPECT_EQ(p.remap, w.remap);
        EXPECT_EQ(p.indexed, w.indexed);
    }
}

// What an image's samples stand for and what the file's do: the ranges a rewrite maps between,
// and the colour map's order.
TEST(TiffPlan, SampleRangesAndColourMap)
{
    // One object serves all the calls below, which is fine only because this test never compares
    // the log.
    fake_data data({});
    kiv_tiff_image lab = rgb("FlateDecode");
    lab.space = "Lab";
    lab.from = {{0, 100}, {-100, 100}, {-100, 100}};
    kiv_tiff_plan p = kiv_tiff_decide(lab, data);
    ASSERT_EQ(p.to.size(), 3u);
    EXPECT_EQ(p.to[0].lo, 0);
    EXPECT_EQ(p.to[0].hi, 100);
    EXPECT_EQ(p.to[1].lo, -128);
    EXPECT_EQ(p.to[1].hi, 127);
    lab.bpc = 16;
    p = kiv_tiff_decide(lab, data);
    // With 16 bits a step is 1/256, so the top sample is -128 + 65535/256 = 127.99609375. The
    // value is exact in binary, hence the plain equality.
    EXPECT_EQ(p.to[2].hi, 127 + 255.0 / 256);

    // a kept fax's colour map is read the other way round unless black runs are 1
    kiv_tiff_image map = fax(-1);
    // A two-entry palette with one-bit indexes: the highest index and the top of the range are
    // both 1.
    map.space = "Indexed";
    map.base = 5;
    map.base_space = "DeviceRGB";
    map.base_components = 3;
    map.hival = 1;
    map.from = {{0, 1}};
    p = kiv_tiff_decide(map, data);
    EXPECT_TRUE(p.reorder_map);
    // A grey fax shows its polarity by photometric 0 or 1. A palette image has 3 either way, so
    // the swap has to go into the map.
    EXPECT_TRUE(p.flip_map);
    EXPECT_EQ(p.photometric, 3);
    map.black_is_1 = true;
    EXPECT_FALSE(kiv_tiff_decide(map, data).flip_map);
    map.keep_fax = false; // decoded samples: the map as the palette gives it
    // Set back to false so that only the dropped keep_fax can account for the unflipped map.
    map.black_is_1 = false;
    EXPECT_FALSE(kiv_tiff_decide(map, data).flip_map);
}

} // namespace
