// The CCITT fax decoder: bitmaps coded by libtiff and by the fixture script's checked encoder
// (tests/fixtures/ccitt, written by make_ccitt_fixtures.py) must decode to their source rows,
// damaged data must be repaired by the rules of the decoder (Group 3 rows cut short as libtiff
// decodes them), and values from the file are checked before anything is sized by them.
#include "pc_logging.h"
#include "pi_ccitt.h"
#include "pi_errors.h"
#include "rux_fixture.h"

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

using kivtest::RuxTest;

namespace
{

const std::string DIR = std::string(KIV_FIXTURE_DIR) + "/ccitt/";

// Packed rows of a binary PBM, 1 = black, the bits after the last column 0.
struct bitmap {
    int width = 0;
    std::vector<std::string> rows;
};

bitmap read_pbm(const std::string &name)
{
    std::istringstream in(kivtest::read_file(DIR + name));
    std::string magic;
    bitmap b;
    int height = 0;
    in >> magic >> b.width >> height;
    in.get();
    size_t rowbytes = static_cast<size_t>(b.width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::string row(rowbytes, 0);
        in.read(row.data(), static_cast<std::streamsize>(rowbytes));
        b.rows.push_back(row);
    }
    return b;
}

std::string inverted(std::string row)
{
    for (char &c : row)
        c = static_cast<char>(~c);
    return row;
}

// The first n pixels of a row, white after them.
std::string prefix(const std::string &row, int n)
{
    std::string out(row.size(), 0);
    for (int x = 0; x < n; ++x)
        out[x >> 3] = static_cast<char>(out[x >> 3] | (row[x >> 3] & (0x80 >> (x & 7))));
    return out;
}

std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::string> split_rows(const std::string &data, size_t rowbytes)
{
    std::vector<std::string> out;
    for (size_t i = 0; i + rowbytes <= data.size(); i += rowbytes)
        out.push_back(data.substr(i, rowbytes));
    return out;
}

// Index of the first row where got differs from want (or its length does), -1 when equal.
int first_difference(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return static_cast<int>(i);
    return got.size() == want.size() ? -1 : static_cast<int>(std::min(got.size(), want.size()));
}

// table.txt: objnum coding K EncodedByteAlign BlackIs1 Columns Rows Height bitmap rowsheld
// rest mutool
struct table_case {
    int num = 0;
    std::string coding;
    int k = 0, align = 0, black_is_1 = 0, columns = 0, rows = 0, height = 0;
    std::string pbm;
    int held = 0;
    std::string rest;
    int mutool = 0;

    // The rows the image must give, black as 0 bits unless BlackIs1.
    std::vector<std::string> expected() const
    {
        bitmap src = read_pbm(pbm);
        std::vector<std::string> out(src.rows.begin(), src.rows.begin() + held);
        std::string after = rest == "white" ? std::string(out[0].size(), 0) : out.back();
        out.resize(static_cast<size_t>(rows != 0 ? rows : height), after);
        if (!black_is_1)
            for (std::string &r : out)
                r = inverted(r);
        return out;
    }
};

std::vector<table_case> read_table()
{
    std::vector<table_case> out;
    std::ifstream f(DIR + "table.txt");
    table_case c;
    while (f >> c.num >> c.coding >> c.k >> c.align >> c.black_is_1 >> c.columns >> c.rows >>
           c.height >> c.pbm >> c.held >> c.rest >> c.mutool)
        out.push_back(c);
    return out;
}

// damaged.txt: objnum coding K EncodedByteAlign Columns Rows bitmap firstrow cutrow cutkind
// cutx after cutrowhex
struct damaged_case {
    int num = 0;
    std::string coding;
    int k = 0, align = 0, columns = 0, rows = 0;
    std::string pbm;
    int first = 0, cut = 0;
    std::string kind;
    int cutx = 0;
    std::string after;
    std::string cut_row; // libtiff's decoding of row cut, "-" when not known
};

std::vector<damaged_case> read_damaged()
{
    std::vector<damaged_case> out;
    std::ifstream f(DIR + "damaged.txt");
    damaged_case c;
    while (f >> c.num >> c.coding >> c.k >> c.align >> c.columns >> c.rows >> c.pbm >> c.first >>
           c.cut >> c.kind >> c.cutx >> c.after >> c.cut_row)
        out.push_back(c);
    return out;
}

// Coded data from memory in pieces of a chosen size.
struct mem_refill {
    std::string data;
    int piece = 512;
    size_t pos = 0;
    int largest_ask = 0;

    static int fill(void *arg, unsigned char *area, int size)
    {
        auto *m = static_cast<mem_refill *>(arg);
        m->largest_ask = std::max(m->largest_ask, size);
        size_t n = std::min(
            {static_cast<size_t>(size), static_cast<size_t>(m->piece), m->data.size() - m->pos});
        memcpy(area, m->data.data() + m->pos, n);
        m->pos += n;
        return static_cast<int>(n);
    }
};

// Bits written as text, most significant first, padded with zeros to a byte.
std::string bits(const std::string &text)
{
    std::string out((text.size() + 7) / 8, 0);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '1')
            out[i >> 3] = static_cast<char>(out[i >> 3] | (0x80 >> (i & 7)));
    return out;
}

std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

class CcittTest : public RuxTest
{
  protected:
    // Every row the decoder gives for data, through the decoder's own interface.
    std::vector<std::string> decode(const pdc_fax_params &p, int height, mem_refill &in,
                                    int *err = nullptr)
    {
        std::vector<std::string> rows;
        pdc_fax *fax = nullptr;
        int e = raised([&] {
            fax = kiv_pdc_fax_new(core);
            kiv_pdc_fax_init(fax, &p, height, mem_refill::fill, &in);
            std::string row(static_cast<size_t>(kiv_pdc_fax_rowbytes(fax)), 0);
            auto *r = reinterpret_cast<unsigned char *>(row.data());
            while (kiv_pdc_fax_decode_row(fax, r, static_cast<int>(row.size())) == 1)
                rows.push_back(row);
        });
        kiv_pdc_fax_delete(fax);
        if (err != nullptr)
            *err = e;
        else
            EXPECT_EQ(e, 0) << kiv_pdc_get_errmsg(core);
        return rows;
    }

    static pdc_fax_params params(int k, int columns, int rows, int black_is_1 = 0, int align = 0)
    {
        pdc_fax_params p;
        kiv_pdc_fax_filter_defaults(&p);
        p.K = k;
        p.Columns = columns;
        p.Rows = rows;
        p.BlackIs1 = black_is_1;
        p.EncodedByteAlign = align;
        return p;
    }

    // A PDF of one fax image stream (object 1).
    int open_image(const std::string &entries, const std::string &data)
    {
        std::vector<std::string> objects = {
            "<< /Subtype /Image /BitsPerComponent 1 " + entries + " /Length " +
                std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
            "<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
        return open(kivtest::pdf_from_objects(objects, 2));
    }

    // The text logged while body runs with warnings enabled.
    template <class F> std::string logged(F &&body)
    {
        return RuxTest::logged("warning=1", std::forward<F>(body));
    }
};

TEST_F(CcittTest, EveryCodingDecodesItsSourceBitmap)
{
    ASSERT_EQ(open(kivtest::read_file(DIR + "table.pdf")), 0) << kiv_pdc_get_errmsg(core);
    std::vector<table_case> cases = read_table();
    ASSERT_GE(cases.size(), 76u);
    int agreed = 0;
    for (const table_case &c : cases) {
        std::vector<std::string> want = c.expected();
        for (int chunk : {5, 4096}) {
            SCOPED_TRACE("object " + std::to_string(c.num) + " (" + c.coding + ") chunk " +
                         std::to_string(chunk));
            int err = 0;
            std::string data = stream_data(c.num, 0, chunk, &err);
            EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
            int bad = first_difference(split_rows(data, want[0].size()), want);
            EXPECT_EQ(bad, -1) << "first wrong row";
            EXPECT_EQ(data.size(), want.size() * want[0].size());
            agreed += err == 0 && bad == -1 && data.size() == want.size() * want[0].size();
        }
    }
    EXPECT_EQ(agreed, static_cast<int>(2 * cases.size()));
}

TEST_F(CcittTest, DataInPiecesOfAnySize)
{
    ASSERT_EQ(open(kivtest::read_file(DIR + "table.pdf")), 0) << kiv_pdc_get_errmsg(core);
    int checked = 0;
    for (const table_case &c : read_table()) {
        if (c.columns != 1001 || c.black_is_1)
            continue;
        SCOPED_TRACE("object " + std::to_string(c.num));
        // stopping before the main filter gives the coded data
        std::string coded = stream_data(c.num, rux_istr_stopmain);
        std::vector<std::string> want = c.expected();
        for (int piece : {1, 3, 512}) {
            mem_refill in{coded, piece};
            std::vector<std::string> got =
                decode(params(c.k, c.columns, c.rows, 0, c.align), c.height, in);
            EXPECT_EQ(first_difference(got, want), -1) << "piece " << piece;
            EXPECT_EQ(in.largest_ask, 512); // the input area takes 512 bytes at a time
            checked += got == want;
        }
    }
    EXPECT_EQ(checked, 24);
}

TEST_F(CcittTest, DamagedDataRepeatsTheLastGoodRow)
{
    ASSERT_EQ(open(kivtest::read_file(DIR + "damaged.pdf")), 0) << kiv_pdc_get_errmsg(core);
    std::vector<damaged_case> cases = read_damaged();
    ASSERT_GE(cases.size(), 16u);
    int agreed = 0;
    int from_libtiff = 0;
    for (const damaged_case &c : cases) {
        SCOPED_TRACE("object " + std::to_string(c.num) + " (" + c.coding + ", " + c.kind + ")");
        bitmap src = read_pbm(c.pbm);
        std::vector<std::string> source(src.rows.begin() + c.first,
                                        src.rows.begin() + c.first + c.rows);
        int err = 0;
        std::string data = stream_data(c.num, 0, 4096, &err);
        EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        std::vector<std::string> got = split_rows(data, source[0].size());
        ASSERT_EQ(got.size(), static_cast<size_t>(c.rows)); // always the full image
        for (std::string &r : got)
            r = inverted(r);
        std::vector<std::string> want(source.begin(), source.begin() + c.cut);
        if (c.kind == "exact")
            want.push_back(c.cutx < 0 ? source[c.cut - 1] : prefix(source[c.cut], c.cutx));
        else if (c.cut_row != "-" && ++from_libtiff)
            want.push_back(unhex(c.cut_row)); // the row libtiff decodes
        else
            want.push_back(got[c.cut]); // where the data ends inside a code, any row
        want.resize(static_cast<size_t>(c.rows),
                    c.after == "white" ? std::string(source[0].size(), 0) : want.back());
        int bad = first_difference(got, want);
        EXPECT_EQ(bad, -1) << "first wrong row";
        agreed += bad == -1;
    }
    EXPECT_EQ(agreed, static_cast<int>(cases.size()));
    EXPECT_EQ(from_libtiff, 4);
}

TEST_F(CcittTest, WhiteRowsAndRowSizes)
{
    // one all-white Group 4 row (V0), then the data ends: the second row is damaged and
    // repeats it; the bits after the last column are 1 after the inversion
    for (int columns : {1000, 1001, 1728}) {
        for (int black_is_1 : {0, 1}) {
            mem_refill in{bits("1")};
            std::vector<std::string> got = decode(params(-1, columns, 2, black_is_1), 0, in);
            std::string white(static_cast<size_t>(columns + 7) / 8, black_is_1 ? '\0' : '\xff');
            EXPECT_EQ(got, std::vector<std::string>(2, white)) << columns << " " << black_is_1;
        }
    }
    // no data at all: every row is damaged, the first comes out white
    for (int k : {-1, 0, 1}) {
        mem_refill in{""};
        EXPECT_EQ(decode(params(k, 16, 3), 0, in), std::vector<std::string>(3, "\xff\xff"));
    }
}

TEST_F(CcittTest, RowsZeroTakesTheImageHeight)
{
    mem_refill in{bits("1")};
    EXPECT_EQ(decode(params(-1, 8, 0), 5, in).size(), 5u);
}

TEST_F(CcittTest, FaultyCallsRaiseTheInternalError)
{
    pdc_fax *fax = kiv_pdc_fax_new(core);
    mem_refill in{bits("1")};
    pdc_fax_params p = params(-1, 16, 0);
    ASSERT_EQ(raised([&] { kiv_pdc_fax_init(fax, &p, 0, mem_refill::fill, &in); }), 0);
    unsigned char row[3] = {};
    EXPECT_EQ(raised([&] { kiv_pdc_fax_decode_row(fax, row, 2); }), 1926); // no rows at all
    kiv_pdc_fax_delete(fax);

    fax = kiv_pdc_fax_new(core);
    p = params(-1, 16, 4);
    ASSERT_EQ(raised([&] { kiv_pdc_fax_init(fax, &p, 0, mem_refill::fill, &in); }), 0);
    for (int size : {0, 1, 3})
        EXPECT_EQ(raised([&] { kiv_pdc_fax_decode_row(fax, row, size); }), 1926) << size;
    kiv_pdc_fax_delete(fax);

    for (int columns : {0, -1, 1 << 20}) {
        fax = kiv_pdc_fax_new(core);
        p = params(-1, columns, 4);
        EXPECT_EQ(raised([&] { kiv_pdc_fax_init(fax, &p, 0, mem_refill::fill, &in); }), 1926);
        kiv_pdc_fax_delete(fax);
    }
}

TEST_F(CcittTest, DamagedRowsAreLoggedAndRepaired)
{
    struct log_case {
        int k;
        int columns;
        std::string data;
        std::string row; // the first row, black as 1
        std::vector<std::string> messages;
    };
    const std::vector<log_case> cases = {
        // an EOL, then a code of no table
        {0,
         16,
         bits("000000000001"
              "000000001000"),
         std::string(2, '\0'),
         {"Fax3Decode1D: Bad code word at scanline 0 (x 0), WhiteTable\n",
          "Fax3Decode1D: Premature EOL at scanline 0 (got 0, expected 16)\n"}},
        // horizontal mode white 3 black 2, then the uncompressed-mode extension: the rest of
        // the row keeps the colour at that point (white)
        {-1,
         16,
         bits("001"
              "1000"
              "11"
              "0000001111"),
         std::string("\x18\x00", 2),
         {"Fax4Decode: Uncompressed data (not supported) at scanline 0 (x 5)\n",
          "Fax4Decode: Premature EOL at scanline 0 (got 5, expected 16)\n"}},
        // white 2, black 2, white to the end; in the second row V0 puts a1 at 2, under the
        // end of the black run above, and VL3 would put the next a1 before it
        {-1,
         16,
         bits("001"
              "0111"
              "11"
              "1"
              "1"
              "0000010"),
         std::string("\x30\x00", 2),
         {"Fax4Decode: Bad code word at scanline 1 (x 2), MainTable\n"}},
        // runs past the row: white 20 in a row of 16 is cut and the row padded with white
        {0,
         16,
         bits("0001000"
              "11"),
         std::string(2, '\0'),
         {"Fax3DecodeRLE: Line length mismatch at scanline 0 (got 20, expected 16)\n"}},
        // one white row, then the data ends: the zero bits after it read as an EOL code
        // whose last bits are missing
        {-1,
         16,
         bits("1"),
         std::string(2, '\0'),
         {"Fax4Decode: Premature EOF at scanline 1 (x 0)\n"}},
    };
    for (const log_case &c : cases) {
        SCOPED_TRACE(c.messages[0]);
        std::vector<std::string> rows;
        std::string text = logged([&] {
            mem_refill in{c.data};
            rows = decode(params(c.k, c.columns, 2, 1), 0, in);
        });
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], c.row);
        for (const std::string &m : c.messages)
            EXPECT_NE(text.find(m), std::string::npos) << text;
    }
}

TEST_F(CcittTest, HostileRowsStayBounded)
{
    // Group 4 rows of nothing but zero-length horizontal runs: more runs than a row holds
    std::string text = logged([&] {
        mem_refill in{bits(repeat("001"
                                  "00110101"
                                  "0000110111",
                                  400))};
        EXPECT_EQ(decode(params(-1, 16, 3, 1), 0, in),
                  std::vector<std::string>(3, std::string(2, '\0')));
    });
    EXPECT_NE(text.find("Fax4Decode: Too many runs at scanline 0"), std::string::npos) << text;

    // runs far longer than any row (20,000 extended make-up codes of 2560 pixels each): cut back
    // to the row, which stays white, without overflow
    for (int k : {0, -1}) {
        std::string code = repeat("000000011111", 20000) + "00110101";
        mem_refill in{bits((k < 0 ? "001" : "") + code + "0000110111")};
        EXPECT_EQ(decode(params(k, 16, 2, 1), 0, in),
                  std::vector<std::string>(2, std::string(2, '\0')))
            << k;
    }
}

TEST_F(CcittTest, StreamParametersAreCheckedBeforeUse)
{
    struct param_case {
        std::string entries;
        int errnum;
        size_t bytes; // of the decoded data when there is no error
    };
    const std::vector<param_case> cases = {
        {"/Width 16", 4386, 0},
        {"/Height (x)", 4386, 0},
        {"/Height 0", 4386, 0},
        {"/Height -3", 4386, 0},
        {"/Height 0 /DecodeParms << /K -1 /Columns 16 /Rows 3 >>", 0, 6},
        {"/Height 2 /DecodeParms << /K -1 /Columns 16 >>", 0, 4},
        {"/Height 2 /DecodeParms << /K -1 /Columns 0 >>", 4302, 0},
        {"/Height 2 /DecodeParms << /K -1 /Columns -8 >>", 4302, 0},
        {"/Height 2 /DecodeParms << /K -1 /Columns 1000000 >>", 4302, 0},
        {"/Height 2 /DecodeParms << /K -1 /Columns 16 /Rows -1 >>", 4302, 0},
        {"/Height 2 /DecodeParms << /K -1 /Columns 100000 /Rows 100000 >>", 4302, 0},
        {"/Height 2 /DecodeParms << /K -1 /Columns 16 /Rows 9999999999 >>", 4302, 0},
        {"/Height 1 /DecodeParms << /K 9999999999 /Columns 16 >>", 0, 2},
        // the default of 1728 columns
        {"/Height 1", 0, 216},
    };
    for (const param_case &c : cases) {
        SCOPED_TRACE(c.entries);
        ASSERT_EQ(open_image("/Filter /CCITTFaxDecode " + c.entries, bits("1")), 0);
        int err = 0;
        std::string data = stream_data(1, 0, 4096, &err);
        EXPECT_EQ(err, c.errnum) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(data.size(), c.bytes);
        kiv_rux_delete(rux);
        rux = nullptr;
    }
}

TEST_F(CcittTest, FaxDataBelowOtherFilters)
{
    // Flate over the fax data, with the fax parameters in the second record
    ASSERT_EQ(open(kivtest::read_file(DIR + "table.pdf")), 0);
    table_case c = read_table()[0];
    std::string coded = stream_data(c.num, rux_istr_stopmain);
    kiv_rux_delete(rux);
    rux = nullptr;
    uLongf n = compressBound(coded.size());
    std::string z(n, 0);
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(z.data()), &n,
                       reinterpret_cast<const Bytef *>(coded.data()), coded.size()),
              Z_OK);
    z.resize(n);
    ASSERT_EQ(open_image("/Height " + std::to_string(c.height) +
                             " /Filter [/FlateDecode /CCF] /DecodeParms [null << /K -1 /Columns " +
                             std::to_string(c.columns) + " >>]",
                         z),
              0);
    std::vector<std::string> want = c.expected();
    int err = 0;
    std::string data = stream_data(1, 0, 4096, &err);
    EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(first_difference(split_rows(data, want[0].size()), want), -1);
}

} // namespace
