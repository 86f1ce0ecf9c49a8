/*
 * Feeds short inputs to the pdc_scn scanner and compares the tokens that come back.
 * kiv_pdc_scn_ntok returns a token's kind, and its value is then read from the same scanner with
 * ival, rval and sval, so it has to be fetched before the next ntok call. The fixture's tokens()
 * turns a whole input into one readable line, which lets a table set input and result side by
 * side. Two tests drive the scanner directly, for positions and for termination on pseudo-random
 * bytes.
 */
#include "core_fixture.h"
#include "pc_scan.h"

#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace
{

// The number beside a keyword is the kind that ntok returns for it. The count 3 is passed by hand
// at each scanner creation and must follow the table.
const pdc_keylist keywords[] = {
    {"begincmap", 14},
    {"endcmap", 15},
    {"def", 16},
};

class ScanTest : public kivtest::CoreTest
{
  protected:
    // Every token of the input up to the end or an error, as a readable list.
    std::string tokens(const std::string &input)
    {
        // The length is passed explicitly, so a zero byte belongs to the input: the three bytes 1,
        // 0, 2 scan as two integers.
        pdc_scn *s =
            kiv_pdc_scn_new(core, input.data(), static_cast<long>(input.size()), keywords, 3);
        std::string out;
        // The bound turns a scanner that makes no progress into a wrong token list instead of a
        // hang.
        for (int guard = 0; guard < 100; ++guard) {
            int kind = kiv_pdc_scn_ntok(s);
            EXPECT_EQ(kiv_pdc_scn_ctok(s), kind);
            if (!out.empty())
                out += ' ';
            char buf[64];
            switch (kind) {
            case PDC_SCN_INTEGER:
                EXPECT_EQ(kiv_pdc_scn_rval(s), kiv_pdc_scn_ival(s));
                out += "i" + std::to_string(kiv_pdc_scn_ival(s));
                break;
            case PDC_SCN_REAL:
                snprintf(buf, sizeof buf, "r%g", kiv_pdc_scn_rval(s));
                out += buf;
                break;
            case PDC_SCN_STRING:
                // For a string token ival is the byte count. It is needed because the contents may
                // hold zero bytes, as in (\777\0), where sval read as a C string would stop after
                // one byte.
                out += "s(" + escaped(kiv_pdc_scn_sval(s), kiv_pdc_scn_ival(s)) + ")";
                break;
            case PDC_SCN_NAME:
                EXPECT_EQ(size_t(kiv_pdc_scn_ival(s)), strlen(kiv_pdc_scn_sval(s)));
                out += "/" + std::string(kiv_pdc_scn_sval(s));
                break;
            case PDC_SCN_LBRACKET:
                out += "[";
                break;
            case PDC_SCN_RBRACKET:
                out += "]";
                break;
            case PDC_SCN_LBRACE:
                out += "{";
                break;
            case PDC_SCN_RBRACE:
                out += "}";
                break;
            case PDC_SCN_LDICT:
                out += "<<";
                break;
            case PDC_SCN_RDICT:
                out += ">>";
                break;
            case PDC_SCN_END:
                out += "END";
                break;
            case PDC_SCN_WORD:
                out += "w:" + std::string(kiv_pdc_scn_sval(s));
                break;
            case PDC_SCN_ERROR:
                out += "ERR";
                break;
            default:
                out += "k" + std::to_string(kind) + ":" + kiv_pdc_scn_sval(s);
                break;
            }
            if (kind == PDC_SCN_END || kind == PDC_SCN_ERROR)
                break;
        }
        kiv_pdc_scn_delete(s);
        return out;
    }

    static std::string escaped(const char *p, int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i) {
            // Without the unsigned cast a byte such as 0xFF would be negative where char is
            // signed, and would no longer print as two digits.
            unsigned char c = static_cast<unsigned char>(p[i]);
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            }
        }
        return out;
    }
};

TEST_F(ScanTest, TokenSequences)
{
    // An odd digit count in a hexadecimal string is filled up with zero: <414> gives 0x41 0x40,
    // which is A@. A word that runs into the end of the data yields no token, so foo gives END,
    // while the keyword def is still recognised there. 3 is not taken as a radix, so 3#1 gives 0
    // and then 1.
    struct {
        std::string input;
        const char *expected;
    } cases[] = {
        // numbers, radix notation, reals
        {"% comment line\n16#1F 8#17 10#99 16#ff", "i31 i15 i99 i255 END"},
        {"3#1 x ", "i0 i1 w:x END"},
        {"-.5 5. 1.25 -7 +8 0.0625 -0", "r-0.5 i5 r1.25 i-7 i8 r0.0625 i0 END"},
        {"12(", "i12 ERR"},
        {"-x ", "i0 w:x END"},
        {"-", "END"},
        // literal strings
        {"(a(b)c\\)d)", "s(a(b)c)d) END"},
        {"(\\101\\12x)", "s(A\\x0Ax) END"},
        {"(\\b\\f\\n\\r\\t\\q\\\\)", "s(\\x08\\x0C\\x0A\\x0D\\x09q\\) END"},
        {"(\\777\\0)", "s(\\xFF\\x00) END"},
        {"(abc", "ERR"},
        {"(abc\\", "ERR"},
        {"()", "s() END"},
        // hexadecimal strings and dictionary brackets
        {"<41 42>", "s(AB) END"},
        {"<4a6B>", "s(Jk) END"},
        {"<414>", "s(A@) END"},
        {"<>", "s() END"},
        {"<41", "END"},
        {"<4", "ERR"},
        {"<< /A 1 >>", "<< /A i1 >> END"},
        {"> ", "ERR"},
        // names and brackets
        {"/Name[", "/Name [ END"},
        {"/A/B{1}", "/A /B { i1 } END"},
        {"/x ", "/x END"},
        {"/", "END"},
        // keywords and words
        {"begincmap foo endcmap", "k14:begincmap w:foo k15:endcmap END"},
        {"def", "k16:def END"},
        {"foo", "END"},
        {"a*b 'q \"r ", "w:a*b w:'q w:\"r END"},
        {"defx ", "w:defx END"},
        // empty data, white space and comments, stray bytes
        {"", "END"},
        {" \t\r\n\f", "END"},
        {"%only a comment", "END"},
        {"%c\x85"
         "7",
         "i7 END"},
        {std::string("1\0002", 3), "i1 i2 END"},
        {")", "ERR"},
        {"\x80", "ERR"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.input), c.expected) << "input: \"" << c.input << '"';
}

// Digit strings beyond 32 bits saturate instead of overflowing.
TEST_F(ScanTest, HugeNumbersSaturate)
{
    EXPECT_EQ(tokens("2147483647 2147483648 99999999999999999999"),
              "i" + std::to_string(INT_MAX) + " i" + std::to_string(INT_MAX) + " i" +
                  std::to_string(INT_MAX) + " END");
    EXPECT_EQ(tokens("-2147483648 -99999999999999999999"),
              "i" + std::to_string(INT_MIN) + " i" + std::to_string(INT_MIN) + " END");
    // A radix out of range behaves like 3#1 in the table above: the value is 0 and the digits
    // after # scan as a number of their own.
    EXPECT_EQ(tokens("16#FFFFFFFFFFFF 99999999999#1"),
              "i" + std::to_string(INT_MAX) + " i0 i1 END");
    // the real value keeps the integer digits that no longer fit
    EXPECT_EQ(tokens("12345678901.5"), "r1.23457e+10 END");
}

TEST_F(ScanTest, PositionsAndKeywordText)
{
    const std::string input = "begincmap  /N (s)";
    pdc_scn *s = kiv_pdc_scn_new(core, input.data(), long(input.size()), keywords, 3);
    EXPECT_EQ(kiv_pdc_scn_ntok(s), 14);
    EXPECT_STREQ(kiv_pdc_scn_sval(s), "begincmap");
    // Positions count from 1 and point at the first character of the token: the slash is at offset
    // 11, so 12 is expected.
    EXPECT_EQ(kiv_pdc_scn_cpos(s), 1);
    EXPECT_EQ(kiv_pdc_scn_ntok(s), PDC_SCN_NAME);
    EXPECT_EQ(kiv_pdc_scn_cpos(s), 12);
    EXPECT_EQ(kiv_pdc_scn_ntok(s), PDC_SCN_STRING);
    EXPECT_EQ(kiv_pdc_scn_cpos(s), 15);
    EXPECT_EQ(kiv_pdc_scn_ntok(s), PDC_SCN_END);
    EXPECT_EQ(pdc_scn_getc(s), -1);
    kiv_pdc_scn_delete(s);
}

// Every byte sequence ends in END or ERR within a bounded number of tokens.
TEST_F(ScanTest, ArbitraryBytesTerminate)
{
    uint32_t x = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string input;
        size_t n = round % 40;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            // The modulus 36 is the size of the literal with its terminator, so index 35 is valid
            // and yields a second zero byte; change it together with the characters. The shift
            // picks higher bits, because the low bits of such a generator repeat after a short
            // cycle.
            input +=
                static_cast<char>("0123456789+-.#<>()/\\[]{}% \nabAF*'\x80\x00"[(x >> 16) % 36]);
        }
        pdc_scn *s = kiv_pdc_scn_new(core, input.data(), long(input.size()), keywords, 3);
        int kind = 0;
        size_t count = 0;
        while (kind != PDC_SCN_END && kind != PDC_SCN_ERROR) {
            kind = kiv_pdc_scn_ntok(s);
            // Each token must consume at least one byte, and END needs one more call, hence size +
            // 1.
            ASSERT_LE(++count, input.size() + 1) << input;
        }
        kiv_pdc_scn_delete(s);
    }
}

} // namespace
