#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "pi_errors.h"
#include "rux_fixture.h"

using kivtest::RuxTest;

namespace
{

std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// filters.txt: "objnum hexdata" for decodable streams, "objnum tag" for the others.
std::map<std::string, int> tags;
std::vector<std::pair<int, std::string>> decodable;

void load_manifest()
{
    if (!decodable.empty())
        return;
    std::ifstream f(std::string(KIV_FIXTURE_DIR) + "/pdf/filters.txt");
    int num;
    std::string word;
    while (f >> num >> word) {
        bool hex = word.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (hex)
            decodable.emplace_back(num, unhex(word));
        else
            tags[word] = num;
    }
}

class IstreamTest : public RuxTest
{
  protected:
    void SetUp() override
    {
        RuxTest::SetUp();
        load_manifest();
        ASSERT_EQ(open_fixture("filters.pdf"), 0) << kiv_pdc_get_errmsg(core);
    }
};

TEST_F(IstreamTest, EveryFilterAndPredictorInPiecesOfAnySize)
{
    ASSERT_GE(decodable.size(), 20u);
    for (const auto &[num, expected] : decodable) {
        for (int chunk : {1, 7, 4096}) {
            SCOPED_TRACE("object " + std::to_string(num) + " chunk " + std::to_string(chunk));
            int err = 0;
            EXPECT_EQ(stream_data(num, 0, chunk, &err), expected);
            EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        }
    }
}

// Damage that other readers read past is repaired in modes auto and force, with a warning that
// names the repair; mode none reports it.
TEST_F(IstreamTest, DecodingErrors)
{
    struct err_case {
        const char *tag;
        int errnum;
        const char *repaired; // what the repair reads, none when the error stands
        const char *warning;
    };
    const std::vector<err_case> cases = {
        {"badflate", 4204, nullptr, nullptr},
        {"lzwnoend", 4302, nullptr, nullptr},
        {"a85onedigit", 4302, "Man ", "ASCII85 data ends in a group of one digit, dropped"},
        {"rlshort", 4326, nullptr, nullptr},
        {"hexbad", 4378, nullptr, nullptr},
        {"pngbadtype", 4302, "\x01\x02", "PNG row type 7 read as type 0 (None)"},
        {"notstream", 4354, nullptr, nullptr}};
    for (int mode : {rux_repair_auto, rux_repair_force, rux_repair_none}) {
        kiv_rux_delete(rux);
        ASSERT_EQ(open_fixture("filters.pdf", mode), 0) << kiv_pdc_get_errmsg(core);
        for (const err_case &c : cases) {
            SCOPED_TRACE(std::string(c.tag) + " mode " + std::to_string(mode));
            int err = 0;
            std::string data;
            const std::string log =
                logged("warning=1", [&] { data = stream_data(tags[c.tag], 0, 4096, &err); });
            if (c.repaired != nullptr && mode != rux_repair_none) {
                EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
                EXPECT_EQ(data, c.repaired);
                EXPECT_NE(log.find("stream " + std::to_string(tags[c.tag]) + ": " + c.warning),
                          std::string::npos)
                    << log;
            } else {
                EXPECT_EQ(err, c.errnum) << kiv_pdc_get_errmsg(core);
            }
        }
    }
}

TEST_F(IstreamTest, StreamsThatCannotBeDecoded)
{
    bool opened = true;
    int err = 0;
    kiv_pdc_init_errnum(core);
    stream_data(tags["predictor3"], 0, 4096, &err, &opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 4310); // stored, not raised
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("Illegal /Predictor 3"),
              std::string::npos);

    stream_data(tags["jpx"], 0, 4096, &err, &opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(stream_data(tags["jpx"], rux_istr_partial), "not really jpx");
    // the ASCIIHex layer before the JBIG2 filter is removed with the partial flag
    EXPECT_EQ(stream_data(tags["jbig2"], rux_istr_partial), std::string("\0\xff\0", 3));
    EXPECT_EQ(stream_data(tags["jbig2"], rux_istr_partial | rux_istr_stopmain),
              std::string("\0\xff\0", 3));
    // a fax stream is decoded, so it needs the image's /Height
    stream_data(tags["ccitt"], rux_istr_partial, 4096, &err, &opened);
    EXPECT_EQ(err, 4386) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(stream_data(tags["ccitt"], rux_istr_partial | rux_istr_stopmain),
              std::string("\0\xff\0", 3));

    rux_filterinfo fi{};
    ASSERT_EQ(raised([&] {
                  kiv_rux_src_goto_obj(rux, tags["jpx"]);
                  kiv_rux_istr_filterinfo(rux, &fi);
                  EXPECT_EQ(kiv_rux_istr_supported(rux), 0);
              }),
              0);
    EXPECT_EQ(fi.main, 0);
    EXPECT_EQ(fi.decodable, 0);
}

TEST_F(IstreamTest, MissingLengthGivesAnEmptyStreamWithoutRepairs)
{
    kiv_rux_delete(rux);
    ASSERT_EQ(open_fixture("filters.pdf", rux_repair_none), 0);
    bool opened = false;
    int err = 0;
    EXPECT_EQ(stream_data(tags["nolength"], 0, 4096, &err, &opened), "");
    EXPECT_TRUE(opened);
    EXPECT_EQ(err, 0);
    // repaired, its data runs up to "endstream" and goes through its filter
    kiv_rux_delete(rux);
    ASSERT_EQ(open_fixture("filters.pdf"), 0);
    EXPECT_EQ(stream_data(tags["nolength"], rux_istr_partial | rux_istr_stopmain), "no length\n");
}

TEST_F(IstreamTest, MainFilterIndex)
{
    // decodable[10] is [/ASCIIHexDecode /FlateDecode], decodable[11] [/FlateDecode /ASCII85Decode]
    struct fi_case {
        int num;
        int main;
    };
    for (const fi_case &c :
         std::vector<fi_case>{{decodable[10].first, 1}, {decodable[11].first, -1}}) {
        rux_filterinfo fi{};
        ASSERT_EQ(raised([&] {
                      kiv_rux_src_goto_obj(rux, c.num);
                      kiv_rux_istr_filterinfo(rux, &fi);
                  }),
                  0);
        EXPECT_EQ(fi.main, c.main);
        EXPECT_EQ(fi.decodable, 1);
    }
    // stopping before the main filter leaves the Flate data with the hex layer removed
    std::string flate = stream_data(decodable[10].first, rux_istr_stopmain);
    EXPECT_EQ(static_cast<unsigned char>(flate[0]), 0x78);
    EXPECT_EQ(stream_data(decodable[11].first, rux_istr_stopmain), decodable[11].second);
}

// ---- streams built in memory --------------------------------------------------------------

// The objects keep their numbers from 1; a catalog and an empty page tree follow them.
std::string pdf_with(std::vector<std::string> objects)
{
    const size_t root = objects.size() + 1;
    objects.push_back("<< /Type /Catalog /Pages " + std::to_string(objects.size() + 2) + " 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [] /Count 0 >>");
    return kivtest::pdf_from_objects(objects, root);
}

std::string stream_obj(const std::string &entries, const std::string &data)
{
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A grey image of one value, compressed by libjpeg at full quality.
std::string make_jpeg(int w, int h, int value)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w), static_cast<unsigned char>(value));
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<char *>(mem), size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

class MemStreamTest : public RuxTest
{
};

TEST_F(MemStreamTest, DctDecodesThroughLibjpeg)
{
    std::string jpeg = make_jpeg(16, 9, 200);
    std::string hex;
    for (unsigned char ch : jpeg) {
        char b[3];
        snprintf(b, sizeof b, "%02x", ch);
        hex += b;
    }
    ASSERT_EQ(open(pdf_with({stream_obj("/Filter /DCTDecode", jpeg),
                             stream_obj("/Filter [/ASCIIHexDecode /DCTDecode]", hex + ">"),
                             stream_obj("/Filter /DCTDecode", jpeg.substr(0, 40)),
                             stream_obj("/Filter /DCTDecode", "garbage, not a JPEG")})),
              0);
    for (int chunk : {1, 5, 4096})
        EXPECT_EQ(stream_data(1, 0, chunk), std::string(16 * 9, static_cast<char>(200)));
    EXPECT_EQ(stream_data(2), std::string(16 * 9, static_cast<char>(200)));
    EXPECT_EQ(stream_data(2, rux_istr_partial | rux_istr_stopmain), jpeg);
    int err = 0;
    stream_data(3, 0, 4096, &err); // cut short: the library ends or reports it, no crash
    EXPECT_TRUE(err == 0 || err == 4392);
    stream_data(4, 0, 4096, &err);
    EXPECT_EQ(err, 4392);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("Corrupt JPEG stream"), std::string::npos);
}

TEST_F(MemStreamTest, ErrorsOfTheLowerStageReachTheCallerThroughLibjpeg)
{
    // the hex layer fails inside libjpeg's fill callback; the error comes out after it returned
    ASSERT_EQ(open(pdf_with({stream_obj("/Filter [/ASCIIHexDecode /DCTDecode]", "ffd8ffzz>")})), 0);
    int err = 0;
    stream_data(1, 0, 4096, &err);
    EXPECT_EQ(err, 4378);
}

TEST_F(MemStreamTest, JoinedContents)
{
    ASSERT_EQ(
        open(pdf_with({"[2 0 R 3 0 R]", stream_obj("", "first"), stream_obj("", "second"), "[]",
                       "[2 0 R 5 0 R]", stream_obj("/Filter /JBIG2Decode", "x"), "[2 0 R 7]"})),
        0);
    auto contents = [&](int num, int flags, int *unsupported) {
        std::string out;
        int minus = 0;
        int e = raised([&] {
            rux_fileloc loc{rux_in_file, num, 0};
            kiv_rux_src_goto_obj(rux, num);
            kiv_rux_src_get_loc(rux, &loc);
            rux_istream *is = kiv_rux_istr_contents(rux, &loc, unsupported, flags);
            char buf[3];
            for (int n; is && (n = kiv_rux_istr_read(is, buf, 3)) != 0;) {
                if (n < 0)
                    ++minus;
                else
                    out.append(buf, static_cast<size_t>(n));
            }
            kiv_rux_istr_close(is);
        });
        return e ? "error " + std::to_string(e) : out + "|" + std::to_string(minus);
    };
    int unsupported = -1;
    EXPECT_EQ(contents(1, 0, &unsupported), "first\nsecond|0");
    EXPECT_EQ(unsupported, 0);
    EXPECT_EQ(contents(1, rux_istr_separate, &unsupported), "first\nsecond|1");
    EXPECT_EQ(contents(4, 0, &unsupported), "|0");
    EXPECT_EQ(unsupported, 0);
    EXPECT_EQ(contents(5, 0, &unsupported), "|0");
    EXPECT_EQ(unsupported, 1);
    EXPECT_EQ(contents(7, 0, &unsupported), "error 4348");
}

TEST_F(MemStreamTest, LengthsAndParameterRecords)
{
    std::string eleven = "[";
    for (int i = 0; i < 11; ++i)
        eleven += "<< >> ";
    eleven += "]";
    const std::string pdf =
        pdf_with({stream_obj("/Filter /FlateDecode /DecodeParms " + eleven, "x"),
                  "<< /Filter /FlateDecode /Length -1 >>\nstream\nx\nendstream",
                  "<< /Length 0 /Filter /FlateDecode >>\nstream\n\nendstream",
                  "<< /Length 5 >> null", "<< /Length (five) >>\nstream\nx\nendstream",
                  stream_obj("/Filter /FlateDecode /DecodeParms << /BitsPerComponent 3 >>", "x")});
    struct len_case {
        int num;
        int errnum;
        int repaired; // the error in repair mode auto
    };
    for (int mode : {rux_repair_auto, rux_repair_none}) {
        kiv_rux_delete(rux);
        ASSERT_EQ(open(pdf, mode), 0);
        // a /Length that is no number is repaired: the data runs up to "endstream"
        for (const len_case &c : std::vector<len_case>{{1, 4302, 4302},
                                                       {2, 4360, 4360},
                                                       {3, 0, 0},
                                                       {4, 4346, 4346},
                                                       {5, 4338, 0},
                                                       {6, 4302, 4302}}) {
            SCOPED_TRACE(std::to_string(c.num) + " mode " + std::to_string(mode));
            int err = 0;
            std::string data = stream_data(c.num, 0, 4096, &err);
            EXPECT_EQ(err, mode == rux_repair_none ? c.errnum : c.repaired)
                << kiv_pdc_get_errmsg(core);
            if (c.num == 5 && mode == rux_repair_auto) {
                EXPECT_EQ(data, "x\n");
            }
        }
    }
}

// Decryption through the installed hook: each byte XOR 0x20.
int64_t xor_string(void *, int, int, unsigned char *data, int64_t len)
{
    for (int64_t i = 0; i < len; ++i)
        data[i] ^= 0x20;
    return len;
}

std::string xored(std::string s)
{
    for (char &c : s)
        c ^= 0x20;
    return s;
}

TEST_F(MemStreamTest, StringsDecryptedOnlyWhereEncrypted)
{
    rux_crypt_hook hook{nullptr, xor_string, nullptr, nullptr, nullptr};
    auto string_obj = [&](int num) {
        std::string s;
        EXPECT_EQ(raised([&] {
                      kiv_rux_src_goto_obj(rux, num);
                      s.assign(kiv_rux_src_sval(rux), static_cast<size_t>(kiv_rux_src_ival(rux)));
                  }),
                  0);
        return s;
    };
    const std::string plain = "a string with ) and A";
    ASSERT_EQ(open_fixture("classic.pdf"), 0);
    kiv_rux_src_get_props(rux)->string_method = 2;
    kiv_rux_src_set_crypt(rux, &hook, 0);
    EXPECT_EQ(string_obj(5), xored(plain));
    kiv_rux_src_set_crypt(rux, &hook, 5); // the Encrypt dictionary is never decrypted
    EXPECT_EQ(string_obj(5), plain);
    kiv_rux_src_get_props(rux)->string_method = 1; // Identity string filter
    kiv_rux_src_set_crypt(rux, &hook, 0);
    EXPECT_EQ(string_obj(5), plain);
    kiv_rux_delete(rux);

    // a string inside an object stream was decrypted with its stream
    ASSERT_EQ(open_fixture("hybrid.pdf"), 0);
    kiv_rux_src_get_props(rux)->string_method = 2;
    kiv_rux_src_set_crypt(rux, &hook, 0);
    EXPECT_EQ(string_obj(5), "from the object stream");
}

} // namespace
