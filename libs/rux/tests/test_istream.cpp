#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

extern "C" {
#include <jpeglib.h>
}
#include "pi_errors.h"
#include "rux_fixture.h"

#include <zlib.h>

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

// ---- Flate data read in requests of any size ------------------------------------------------

// What a reader asking for sizes(i) bytes at its i-th request gets from zlib data when every
// request's room goes to inflate, the input in pieces of 512 bytes: the bytes up to the request
// that failed, and the failure (zlib's code and message; code 0 when the data just ended).
struct inflated {
    std::string bytes;
    int rc = 0;
    std::string msg;
};

inflated inflate_by_request(const std::string &data, const std::function<int(int)> &sizes)
{
    inflated r;
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    size_t at = 0;
    bool lower_end = false;
    bool end = false;
    std::string buf;
    for (int i = 0; !end; ++i) {
        const int count = sizes(i);
        buf.assign(static_cast<size_t>(count), 0);
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = static_cast<uInt>(count);
        while (z.avail_out > 0) {
            if (z.avail_in == 0 && !lower_end) {
                const size_t n = std::min<size_t>(512, data.size() - at);
                if (n == 0)
                    lower_end = true;
                z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + at));
                z.avail_in = static_cast<uInt>(n);
                at += n;
            }
            const uInt before = z.avail_out;
            const int rc = inflate(&z, Z_SYNC_FLUSH);
            const std::string msg = z.msg ? z.msg : "";
            if (rc == Z_STREAM_END || (rc == Z_DATA_ERROR && msg == "incorrect data check")) {
                end = true;
                break;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_out == before && z.avail_in == 0)) {
                if (lower_end || z.avail_in > 0) {
                    end = true;
                    break;
                }
                continue;
            }
            if (rc != Z_OK) {
                r.rc = rc;
                r.msg = msg;
                inflateEnd(&z);
                return r;
            }
        }
        r.bytes.append(buf.data(), static_cast<size_t>(count) - z.avail_out);
    }
    inflateEnd(&z);
    return r;
}

std::string zlib_of(const std::string &text, int flush = Z_FINISH)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 16, 0);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Text that compresses with matches near and far and literals between them.
std::string varied_text(size_t size)
{
    std::string t;
    uint32_t x = 12345;
    while (t.size() < size) {
        x = x * 1103515245u + 12345u;
        t += "word" + std::to_string(x >> 20) + ((x >> 8) % 7 == 0 ? ")\n" : " ");
    }
    t.resize(size);
    return t;
}

// A two-byte zlib header with the given first byte and flag bits, its check bits made right.
std::string header(unsigned char cmf, unsigned char flags)
{
    unsigned char flg = flags & 0xe0;
    flg = static_cast<unsigned char>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return std::string{static_cast<char>(cmf), static_cast<char>(flg)};
}

TEST_F(MemStreamTest, FlateGivesTheBytesAndErrorsOfRequestByRequestDecoding)
{
    const std::string text = varied_text(150000);
    const std::string good = zlib_of(text);
    // deflate data that ends after n bytes in a block of a type that does not exist
    auto broken_after = [&](size_t n) { return zlib_of(text.substr(0, n), Z_SYNC_FLUSH) + "\x07"; };
    auto flipped = [&](size_t at) {
        std::string d = good;
        d.at(at) = static_cast<char>(d.at(at) ^ 0x5a); // inside the data, or it throws
        return d;
    };
    const std::string body = good.substr(2);
    struct flate_case {
        const char *name;
        std::string data;
    };
    const std::vector<flate_case> cases = {
        {"whole", good},
        {"wrong check sum", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1)},
        {"check sum cut short", good.substr(0, good.size() - 2)},
        {"no check sum", good.substr(0, good.size() - 4)},
        {"data cut short", good.substr(0, good.size() / 2)},
        {"preset dictionary", header(0x78, 0x20) + body},
        {"wrong header check", std::string("\x78\x9d") + body},
        {"window of 64 KB", header(0x88, 0) + body},
        {"method 7", header(0x77, 0) + body},
        {"header only", header(0x78, 0)},
        {"one byte", "x"},
        {"broken after 4096", broken_after(4096)},
        {"broken after 16384", broken_after(16384)},
        {"broken after 20000", broken_after(20000)},
        {"broken after 65536", broken_after(65536)},
        {"broken after 5000", broken_after(5000)},
        {"changed at 300", flipped(300)},
        {"changed at 20000", flipped(20000)},
        {"changed at 36001", flipped(36001)},
    };
    std::vector<std::string> objects;
    for (const flate_case &c : cases)
        objects.push_back(stream_obj("/Filter /FlateDecode", c.data));
    ASSERT_EQ(open(pdf_with(objects)), 0);
    // request sizes: fixed ones around the decoder's pieces, one that changes every time, and
    // one that takes turns between two sizes: its record of answered requests grows by one a
    // request and passes its cap after the first 1,024 (about 1.5 KB), so the decoder goes back
    // to the first byte and on request by request
    const std::vector<std::pair<std::string, std::function<int(int)>>> readers = {
        {"1", [](int) { return 1; }},
        {"7", [](int) { return 7; }},
        {"512", [](int) { return 512; }},
        {"4096", [](int) { return 4096; }},
        {"16384", [](int) { return 16384; }},
        {"20000", [](int) { return 20000; }},
        {"65536", [](int) { return 65536; }},
        {"changing", [](int i) { return 1 + i % 1500; }},
        {"1 and 2 by turns", [](int i) { return 1 + i % 2; }},
    };
    for (const auto &[rname, sizes] : readers) {
        for (size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(std::string(cases[k].name) + ", requests of " + rname);
            const inflated want = inflate_by_request(cases[k].data, sizes);
            std::string got;
            const int err = raised([&] {
                kiv_rux_src_goto_obj(rux, static_cast<int>(k) + 1);
                rux_istream *is = kiv_rux_istr_open(rux, 0);
                struct closer {
                    rux_istream *is;
                    ~closer() { kiv_rux_istr_close(is); }
                } c{is};
                std::string buf;
                for (int i = 0;; ++i) {
                    buf.assign(static_cast<size_t>(sizes(i)), 0);
                    const int n = kiv_rux_istr_read(is, buf.data(), sizes(i));
                    if (n <= 0)
                        break;
                    got.append(buf.data(), static_cast<size_t>(n));
                }
            });
            EXPECT_EQ(got.size(), want.bytes.size());
            EXPECT_TRUE(got == want.bytes);
            if (want.rc == 0) {
                EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
                continue;
            }
            EXPECT_EQ(err, 4204);
            const std::string msg = kiv_pdc_get_errmsg(core);
            EXPECT_NE(msg.find(zError(want.rc)), std::string::npos) << msg;
            EXPECT_NE(msg.find(want.msg), std::string::npos) << msg;
        }
    }
    // the cases the data must decode in full
    for (int k : {0, 1, 2, 3})
        EXPECT_EQ(
            inflate_by_request(cases[static_cast<size_t>(k)].data, [](int) { return 512; }).bytes,
            text);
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

// ---- streams cut short ----------------------------------------------------------------------

// What a stream's chain reads: its data, and its cut as "cut N D T" (object, /Length, bytes
// taken) or "whole"; "error N" when it raises.
struct cut_read {
    std::string data;
    std::string cut;
};

// A stream whose data end before its /Length says is read as far as they go, in every repair
// mode, and its chain says so: wherever the cut falls (the data's start, middle, last byte) and
// whatever ends the object there ("endobj", "endstream" long before the /Length's end, the
// file's end after a rebuild). A /Length that ends inside the keyword after the data, or one
// that the data pass, is no cut.
TEST_F(MemStreamTest, StreamCutShortIsReadAsFarAsItGoesAndSaid)
{
    std::string data;
    for (int i = 0; i < 64; ++i)
        data += static_cast<char>('a' + (i * 7) % 26);
    auto object = [&](int length, const std::string &body) {
        return "<< /Length " + std::to_string(length) + " >>\nstream\n" + body;
    };
    auto read_cut = [&](int num) {
        cut_read r;
        const int e = raised([&] {
            kiv_rux_src_goto_obj(rux, num);
            rux_istream *is = kiv_rux_istr_open(rux, 0);
            struct closer {
                rux_istream *is;
                ~closer() { kiv_rux_istr_close(is); }
            } c{is};
            char buf[7]; // pieces smaller than the data
            for (int n; is && (n = kiv_rux_istr_read(is, buf, sizeof buf)) > 0;)
                r.data.append(buf, static_cast<size_t>(n));
            rux_cut_stream cut;
            r.cut = is == nullptr ? "none"
                    : !kiv_rux_istr_cut(is, &cut)
                        ? "whole"
                        : "cut " + std::to_string(cut.num) + " " + std::to_string(cut.declared) +
                              " " + std::to_string(cut.taken);
        });
        if (e != 0)
            r.cut = "error " + std::to_string(e);
        return r;
    };
    struct cut_case {
        std::string object; // object 1; "endobj" follows
        std::string data;   // what is read
        std::string cut;
    };
    const std::string half = data.substr(0, 32), most = data.substr(0, 63);
    const std::vector<cut_case> cases = {
        // the object cut: "endobj" where the data should go on, the line end before it taken
        {object(64, ""), "\n", "cut 1 64 1"},
        {object(64, half), half + "\n", "cut 1 64 33"},
        {object(64, most), most + "\n", "cut 1 64 64"},
        // the stream's data cut out before its keyword
        {object(64, half + "\nendstream"), half + "\n", "cut 1 64 33"},
        {object(64, "endstream"), "", "cut 1 64 0"},
        // whole data
        {object(64, data + "\nendstream"), data, "whole"},
        {object(64, data), data + "\n", "whole"}, // "endstream" left out
        {object(66, data + "\nendstream"), data + "\n", "whole"},
        {object(60, data + "\nendstream"), data + "\n", "whole"},
    };
    int compared = 0;
    for (int mode : {rux_repair_auto, rux_repair_none}) {
        for (const cut_case &c : cases) {
            SCOPED_TRACE(c.object + " mode " + std::to_string(mode));
            kiv_rux_delete(rux);
            ASSERT_EQ(open(pdf_with({c.object}), mode), 0) << kiv_pdc_get_errmsg(core);
            const cut_read r = read_cut(1);
            EXPECT_EQ(r.cut, c.cut);
            EXPECT_EQ(r.data, c.data);
            compared += r.cut == c.cut && r.data == c.data;
        }
    }
    EXPECT_EQ(compared, 2 * static_cast<int>(cases.size()));

    // after a rebuild the lengths are measured: the data up to "endstream", or to the file's end
    const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n3 0 obj\n";
    const std::string tail = "\nendobj\ntrailer\n<< /Size 4 /Root 1 0 R >>\n";
    const std::vector<cut_case> rebuilt = {
        {head + object(64, half + "\nendstream") + tail, half, "cut 3 64 32"},
        {head + object(64, most), most, "cut 3 64 63"},
        {head + object(64, data + "\nendstream") + tail, data, "whole"},
        {head + object(65, data + "\nendstream") + tail, data + "\n", "whole"},
        {head + object(74, data + "\nendstream") + tail, data, "whole"},
    };
    for (const cut_case &c : rebuilt) {
        SCOPED_TRACE(c.object);
        kiv_rux_delete(rux);
        ASSERT_EQ(open(c.object), 0) << kiv_pdc_get_errmsg(core);
        ASSERT_TRUE(rux->stream_lengths.has_value());
        const cut_read r = read_cut(3);
        EXPECT_EQ(r.cut, c.cut);
        EXPECT_EQ(r.data, c.data);
        compared += r.cut == c.cut && r.data == c.data;
    }
    EXPECT_EQ(compared, static_cast<int>(2 * cases.size() + rebuilt.size()));
}

} // namespace
