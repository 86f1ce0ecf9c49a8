/*
 * Checks the core's basic helpers: string comparison, copying and editing, byte order, number
 * parsing, random numbers, sorting and list splitting. Most tests walk a table of inputs and exact
 * expected results, so a failing row names its own input. Tests that allocate or keep state run on
 * the `core` of the CoreTest fixture and hand back the strings they get from it. For the sort,
 * `make_keys` produces repeatable keys, `sorted_permutation` sorts records that remember their
 * origin, and `digest` condenses long orders into one number.
 */
#include "core_fixture.h"
#include "pc_string.h"
#include "pc_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using kivtest::CoreTest;
using std::string;

const string bom = "\xEF\xBB\xBF";

// ---- comparison, length, duplication ----------------------------------------------------------

TEST(StrCompare, NullSafety)
{
    // A null pointer compares equal to another null and sorts before a real string, in all four
    // functions.
    const char *s = "x";
    for (auto cmp : {kiv_pdc_strcmp, kiv_pdc_strcmp_a, kiv_pdc_stricmp, kiv_pdc_stricmp_a}) {
        EXPECT_EQ(cmp(nullptr, nullptr), 0);
        EXPECT_EQ(cmp(s, s), 0);
        EXPECT_LT(cmp(nullptr, s), 0);
        EXPECT_GT(cmp(s, nullptr), 0);
    }
    // `kiv_pdc_strincmp` takes a length as third argument, so it does not fit the loop above.
    EXPECT_LT(kiv_pdc_strincmp(nullptr, s, 3), 0);
    EXPECT_GT(kiv_pdc_strincmp(s, nullptr, 3), 0);
}

TEST(StrCompare, Results)
{
    struct Case {
        int (*cmp)(const char *, const char *);
        const char *a, *b;
        // Only the sign is compared here; the exact differences are checked after the table.
        int sign;
    };
    const Case cases[] = {
        {kiv_pdc_strcmp, "abc", "abd", -1},    {kiv_pdc_strcmp, "\xE9", "a", 1}, // unsigned bytes
        {kiv_pdc_strcmp, "ab", "ab", 0},       {kiv_pdc_stricmp, "ABC", "abc", 0},
        {kiv_pdc_stricmp, "\xC9", "\xE9", -1}, // only A-Z fold
        {kiv_pdc_stricmp, "Zeta", "alpha", 1}, {kiv_pdc_stricmp, "ab", "ABC", -1},
    };
    for (const Case &c : cases) {
        int r = c.cmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, as the functions may return any difference.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // signed bytes: 0xE9 is -23, so it sorts before 'a'; the result is the difference
    EXPECT_EQ(kiv_pdc_strcmp_a("\xE9", "a"), -23 - 'a');
    EXPECT_EQ(kiv_pdc_stricmp("ABC", "abd"), 'c' - 'd');
    // Here the bytes count as unsigned: 233 - 97 = 136, where the signed variant above gives -120.
    EXPECT_EQ(kiv_pdc_stricmp("\xE9", "a"), 0xE9 - 'a');

    EXPECT_EQ(kiv_pdc_strincmp("ABCx", "abcy", 3), 0);
    // With a limit of 4 the last characters count too; with 3 they were never reached.
    EXPECT_EQ(kiv_pdc_strincmp("ABCx", "abcy", 4), 'x' - 'y');
    EXPECT_EQ(kiv_pdc_strincmp("a", "b", 0), 0);
    EXPECT_EQ(kiv_pdc_strincmp("ab", "ab", 10), 0); // stops at the terminator
}

TEST(StrLength, Utf16WithMark)
{
    const char be[] = "\xFE\xFF\x00\x41\x01\x00\x00\x00"; // FEFF 0041 0100
    // The length is in bytes and includes the mark but not the terminator: 2 + 2 + 2 = 6. The
    // single zero byte at offset 2 is the upper half of 0041 and must not end the text.
    EXPECT_EQ(kiv_pdc_wstrlen(be), 6u);
    EXPECT_EQ(kiv_pdc_strlen(be), 6u);
    const char le[] = "\xFF\xFE\x41\x00\x00\x00";
    EXPECT_EQ(kiv_pdc_strlen(le), 4u);
    // a zero unit is only recognised at an even offset
    const char odd[] = "\xFE\xFF\x41\x00\x00\x42\x00\x00";
    // The units are FEFF, 4100, 0042, 0000. The zero bytes at offsets 3 and 4 belong to different
    // units, so the text ends at offset 6 and not at 3.
    EXPECT_EQ(kiv_pdc_strlen(odd), 6u);
    EXPECT_EQ(kiv_pdc_strlen("abc"), 3u);
    EXPECT_EQ(kiv_pdc_strlen(nullptr), 0u);
}

// A class of its own gives these tests the suite name StrDup while they keep the fixture's `core`.
class StrDup : public CoreTest
{
};

TEST_F(StrDup, Flags)
{
    struct Case {
        string in;
        int flags;
        string out;
    };
    const string longtext(300, 'x');
    // PDC_CONV_WITHBOM adds a mark only where none is present, PDC_CONV_NOBOM removes one, and
    // with both set the mark stays. PDC_CONV_MAXSTRLEN cuts to 256 bytes, so 300 become 256 while
    // 255 are left alone.
    const Case cases[] = {
        {"abc", 0, "abc"},
        {"abc", PDC_CONV_WITHBOM, bom + "abc"},
        {bom + "abc", PDC_CONV_WITHBOM, bom + "abc"},
        {bom + "abc", PDC_CONV_NOBOM, "abc"},
        {"abc", PDC_CONV_NOBOM, "abc"},
        {bom + "abc", PDC_CONV_NOBOM | PDC_CONV_WITHBOM, bom + "abc"},
        {longtext, PDC_CONV_MAXSTRLEN, string(256, 'x')},
        {string(255, 'y'), PDC_CONV_MAXSTRLEN, string(255, 'y')},
        {longtext, 0, longtext},
    };
    for (const Case &c : cases) {
        char *d = kiv_pdc_strdup_ext(core, c.in.c_str(), c.flags, "test");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(string(d), c.out) << c.in.substr(0, 10) << " flags " << c.flags;
        // A copy may later be read as UTF-16, whose terminator is two bytes wide; for "abc" both
        // `d[3]` and `d[4]` must be zero.
        EXPECT_EQ(d[c.out.size() + 1], 0); // second zero byte
        kiv_pdc_free(core, d);
    }
    EXPECT_EQ(kiv_pdc_strdup_ext(core, nullptr, 0, "test"), nullptr);
    EXPECT_EQ(kiv_pdc_strdup(core, nullptr), nullptr);
}

TEST_F(StrDup, Utf16StaysTerminated)
{
    const char u16[] = "\xFE\xFF\x00\x41\x00\x42\x00\x00";
    char *d = kiv_pdc_strdup(core, u16);
    // Eight bytes take in the closing zero unit. A copy measured by its first zero byte would have
    // ended right after the mark.
    EXPECT_EQ(memcmp(d, u16, 8), 0);
    EXPECT_EQ(kiv_pdc_wstrlen(d), 6u);
    kiv_pdc_free(core, d);

    // a long UTF-16 string cut at 256 bytes still ends in a zero unit
    string big = "\xFE\xFF";
    // The length 2 has to be given because the literal starts with a zero byte and would otherwise
    // yield an empty string. The mark and 200 units make 402 bytes; the cut to 256 leaves the mark
    // and 127 whole units.
    for (int i = 0; i < 200; ++i)
        big += string("\x00\x41", 2);
    big += string("\x00\x00", 2);
    d = kiv_pdc_strdup_ext(core, big.data(), PDC_CONV_MAXSTRLEN, "test");
    EXPECT_EQ(kiv_pdc_wstrlen(d), 256u);
    kiv_pdc_free(core, d);

    // The length is given by the caller, so the zero byte in the middle is copied like any other;
    // two zero bytes follow the five, which makes the seven compared.
    char *d2 = kiv_pdc_strdup2(core, "ab\0cd", 5);
    EXPECT_EQ(memcmp(d2, "ab\0cd\0\0", 7), 0);
    kiv_pdc_free(core, d2);

    // a byte string of odd length that begins like UTF-16 (a font or family name from a file):
    // measuring the copy stays inside it (the sanitizer sees any read past the end)
    for (const char *odd : {"\xFF\xFE-Bo", "\xFE\xFFx"}) {
        // For the five-byte name the units are FF FE, '-' 'B', 'o' 00 and then 00 00. The first
        // zero byte after the text completes the last unit, so the zero unit starts at offset 6,
        // which is n + 1, and the copy needs three zero bytes in all.
        size_t n = strlen(odd);
        char *c1 = kiv_pdc_strdup2(core, odd, n);
        char *c2 = kiv_pdc_strndup_ext(core, odd, n, 0, "test");
        EXPECT_EQ(kiv_pdc_strlen(c1), n + 1);
        EXPECT_EQ(kiv_pdc_strlen(c2), n + 1);
        // This time no length is passed, so `kiv_pdc_strdup` has to measure `c1` by itself.
        char *c3 = kiv_pdc_strdup(core, c1); // and a copy of the copy
        EXPECT_EQ(memcmp(c3, odd, n), 0);
        kiv_pdc_free(core, c1);
        kiv_pdc_free(core, c2);
        kiv_pdc_free(core, c3);
    }

    char *w = kiv_pdc_strdup_withbom(core, "x");
    EXPECT_EQ(string(w), bom + "x");
    kiv_pdc_free(core, w);
}

TEST_F(StrDup, TemporaryMemory)
{
    // Counting from `before` keeps the test independent of temporary blocks that exist already.
    // The copy must be on the temporary list after the call and off it once `kiv_pdc_free_tmp` has
    // run.
    int before = kiv_pdc_tmlist_count(core);
    char *d = kiv_pdc_strdup_ext(core, "abc", PDC_CONV_TMPALLOC, "test");
    EXPECT_STREQ(d, "abc");
    EXPECT_EQ(kiv_pdc_tmlist_count(core), before + 1);
    kiv_pdc_free_tmp(core, d);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), before);
}

TEST(StrEdit, TrimAndCase)
{
    struct Case {
        const char *in;
        // `trim` is the result of cutting white space at the end only, `trim2` of cutting it at
        // both ends.
        const char *trim, *trim2;
    };
    const Case cases[] = {
        {"  a b \t\r\n\v\f", "  a b", "a b"},
        {"abc", "abc", "abc"},
        {" \t ", "", ""},
        {"", "", ""},
        {"x\xA0", "x\xA0", "x\xA0"}, // no-break space is no white space
        {"\0", "", ""},
    };
    for (const Case &c : cases) {
        // Each function gets a writable copy of its own, so that the second does not start from
        // text the first has trimmed.
        string a = c.in, b = c.in;
        EXPECT_STREQ(kiv_pdc_strtrim(a.data()), c.trim);
        EXPECT_STREQ(kiv_pdc_str2trim(b.data()), c.trim2);
    }
    // '[' directly follows 'Z' in ASCII and catches a range check that is one too wide; the bytes
    // above 0x7F must pass through both conversions unchanged.
    string s = "aBz\xC9\xE9[";
    EXPECT_STREQ(kiv_pdc_strtolower(s.data()), "abz\xC9\xE9[");
    EXPECT_STREQ(kiv_pdc_strtoupper(s.data()), "ABZ\xC9\xE9[");
    EXPECT_EQ(kiv_pdc_strtrim(nullptr), nullptr);
    // Counts the leading characters that occur in the set, in whatever order the set lists them:
    // a, b and c, then 'x' stops the count although another 'a' follows.
    EXPECT_EQ(kiv_pdc_strspn("abcxa", "cba"), 3u);
    EXPECT_EQ(kiv_pdc_strspn(nullptr, "a"), 0u);
}

TEST(StrEdit, Name2Idx)
{
    // The names are in byte order, capitals first, and case matters: "Alpha" is 0 and "alpha" is
    // 2. The names looked up in vain fall between two entries, after the last and before the
    // first; a list of length 0 finds nothing.
    const char *names[] = {"Alpha", "Beta", "alpha", "beta", "gamma", "zeta"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kiv_pdc_name2idx(names, 6, names[i]), i);
    EXPECT_EQ(kiv_pdc_name2idx(names, 6, "delta"), -1);
    EXPECT_EQ(kiv_pdc_name2idx(names, 6, "zz"), -1);
    EXPECT_EQ(kiv_pdc_name2idx(names, 6, ""), -1);
    EXPECT_EQ(kiv_pdc_name2idx(names, 0, "Alpha"), -1);
}

// ---- bytes ----------------------------------------------------------------------------------

TEST(Bytes, BigEndianReaders)
{
    // The high first byte separates signed from unsigned reading: FF FE is 65534 as unsigned and
    // 65534 - 65536 = -2 as signed. The three-byte reader does not extend the sign.
    const unsigned char d[] = {0xFF, 0xFE, 0x80, 0x01};
    EXPECT_EQ(kiv_pdc_get_be_short(d), -2);
    EXPECT_EQ(kiv_pdc_get_be_ushort(d), 0xFFFE);
    EXPECT_EQ(kiv_pdc_get_be_ulong3(d), 0xFFFE80u);
    EXPECT_EQ(kiv_pdc_get_be_ulong(d), 0xFFFE8001u);
    EXPECT_EQ(kiv_pdc_get_be_long(d), static_cast<int32_t>(0xFFFE8001u));
}

TEST(Bytes, Swap)
{
    char b[] = "ABCDEFG";
    char t[8] = {};
    // Seven bytes hold three complete pairs, so only six bytes of `t` are compared. `b` is left as
    // it was, which the next call relies on.
    kiv_pdc_swap_bytes2(b, 7, t);
    EXPECT_EQ(string(t, 6), "BADCFE");
    // A null target means swapping in place. Only ABCD forms a complete unit of four.
    kiv_pdc_swap_bytes4(b, 7, nullptr);
    EXPECT_STREQ(b, "DCBAEFG"); // the incomplete unit stays
    // Nothing can be compared for a null source; the call just has to return.
    kiv_pdc_swap_bytes2(nullptr, 4, t);
}

TEST(Bytes, InflateAscii)
{
    const char in[] = "A\xE9";
    char out[12];
    // Builds the expected bytes from an integer in memory, so the rows in host order hold on
    // machines of either byte order.
    auto host16 = [](uint16_t v) { return string(reinterpret_cast<char *>(&v), 2); };
    auto host32 = [](uint32_t v) { return string(reinterpret_cast<char *>(&v), 4); };
    struct Case {
        int format;
        string expect;
    };
    const Case cases[] = {
        {8, string("\0A\0\xE9", 4)},      {9, string("A\0\xE9\0", 4)},
        {3, string("A\0\xE9\0", 4)},      {7, host16('A') + host16(0xE9)},
        {10, host32('A') + host32(0xE9)},
    };
    for (const Case &c : cases) {
        // The filler makes an extra written byte visible: a terminator would replace the 0x55
        // right after the expected text. The longest result is 8 bytes, so that position still
        // lies within the 12.
        memset(out, 0x55, sizeof out);
        // The length 0 makes the function find the end of the text itself, as both characters are
        // expected in the output.
        kiv_pdc_inflate_ascii(in, 0, out, c.format);
        EXPECT_EQ(string(out, c.expect.size()), c.expect) << c.format;
        EXPECT_EQ(out[c.expect.size()], 0x55) << "no terminator";
    }

    const char s[] = "\x12\x34\x56\x78";
    // The index counts units, not bytes: index 2 with width 1 is byte 2, and index 1 with width 2
    // is the pair at bytes 2 and 3. The last argument swaps the two bytes of the unit.
    EXPECT_EQ(kiv_pdc_get_string_value(s, 2, 1, false), 0x56);
    uint16_t unit;
    memcpy(&unit, s + 2, 2);
    EXPECT_EQ(kiv_pdc_get_string_value(s, 1, 2, false), unit);
    EXPECT_EQ(kiv_pdc_get_string_value(s, 1, 2, true),
              static_cast<uint16_t>((unit >> 8) | (unit << 8)));
}

// ---- integers -------------------------------------------------------------------------------

TEST(Str2Integer, Table)
{
    // Rows that fail expect the value 0, because the function clears its result on failure, and
    // the loop checks the value in either case.
    struct Case {
        const char *text;
        int flags;
        bool ok;
        long long value;
    };
    const int U = PDC_INT_UNSIGNED, C = PDC_INT_CHAR, S = PDC_INT_SHORT;
    // A sign comes before the prefix, and "<" needs its ">" as the very last character. Unsigned
    // parsing refuses a minus sign even for zero. Blanks are not skipped at either end. In octal,
    // "17" is 1 * 8 + 7 = 15.
    const Case cases[] = {
        {"0", 0, true, 0},
        {"+17", 0, true, 17},
        {"-17", 0, true, -17},
        {"-1", U, false, 0},
        {"-0", U, false, 0},
        {"0x1F", 0, true, 31},
        {"x1F", 0, true, 31},
        {"X1f", 0, true, 31},
        {"0X1f", 0, true, 31},
        {"<1F>", 0, true, 31},
        {"-<1F>", 0, true, -31},
        {"<1F", 0, false, 0},
        {"<1F>0", 0, false, 0},
        {"<>", 0, false, 0},
        {"0x", 0, false, 0},
        {"x", 0, false, 0},
        {"<", 0, false, 0},
        {"", 0, false, 0},
        {"+", 0, false, 0},
        {"-", 0, false, 0},
        {" 1", 0, false, 0},
        {"1 ", 0, false, 0},
        {"1a", 0, false, 0},
        {"FF", PDC_INT_HEXADEC, true, 255},
        {"0x1F", PDC_INT_NOPREFIX, false, 0},
        {"1f", PDC_INT_NOPREFIX | PDC_INT_HEXADEC, true, 31},
        {"17", PDC_INT_OCTAL, true, 15},
        {"18", PDC_INT_OCTAL, false, 0},
        {"0x18", PDC_INT_OCTAL, true, 24}, // a hexadecimal prefix wins
        // limits of each width
        {"127", C, true, 127},
        {"128", C, false, 0},
        {"-128", C, true, -128},
        {"-129", C, false, 0},
        {"255", C | U, true, 255},
        {"256", C | U, false, 0},
        {"32767", S, true, 32767},
        {"32768", S, false, 0},
        {"-32768", S, true, -32768},
        {"65535", S | U, true, 65535},
        {"0x10000", S | U, false, 0},
        {"2147483647", 0, true, 2147483647LL},
        {"2147483648", 0, false, 0},
        {"-2147483648", 0, true, -2147483648LL},
        {"-2147483649", 0, false, 0},
        {"4294967295", U, true, 4294967295LL},
        {"4294967296", U, false, 0},
        {"0xFFFFFFFF", U, true, 4294967295LL},
        {"0xFFFFFFFF", 0, false, 0},
        {"00000000000000000000000000000042", 0, true, 42},
    };
    for (const Case &c : cases) {
        // guard bytes around the result show that only its width is written
        alignas(8) unsigned char buf[16];
        memset(buf, 0xAA, sizeof buf);
        // Offset 4 leaves guard bytes on both sides and is still aligned for a four-byte integer.
        bool ok = kiv_pdc_str2integer(c.text, c.flags, buf + 4);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "' flags " << c.flags;
        // The width must be known to read the result back: "-128" as a char is the single byte
        // 0x80, which gives -128 only when read as `int8_t`, and four bytes read at once would
        // include the 0xAA filler.
        int width = (c.flags & C) ? 1 : (c.flags & S) ? 2 : 4;
        long long v;
        if (width == 1)
            v = (c.flags & U) ? static_cast<long long>(buf[4])
                              : static_cast<long long>(static_cast<int8_t>(buf[4]));
        else if (width == 2) {
            uint16_t u;
            memcpy(&u, buf + 4, 2);
            v = (c.flags & U) ? static_cast<long long>(u) : static_cast<int16_t>(u);
        } else {
            uint32_t u;
            memcpy(&u, buf + 4, 4);
            v = (c.flags & U) ? static_cast<long long>(u) : static_cast<int32_t>(u);
        }
        EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        EXPECT_EQ(buf[3], 0xAA);
        EXPECT_EQ(buf[4 + width], 0xAA) << "'" << c.text << "' wrote past its width";
    }
}

TEST(Str2Integer, LongDigitRunsDoNotWrap)
{
    // 2^64 + 5 would wrap to 5 in 64-bit arithmetic
    int v = -1;
    // `v` starts at -1, so the 0 found afterwards proves that the failing call wrote it.
    EXPECT_FALSE(kiv_pdc_str2integer("18446744073709551621", 0, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(kiv_pdc_str2integer(string(5000, '9').c_str(), PDC_INT_UNSIGNED, &v));
    EXPECT_FALSE(kiv_pdc_str2integer(("0x" + string(400, 'F')).c_str(), PDC_INT_UNSIGNED, &v));
    EXPECT_FALSE(kiv_pdc_str2integer(nullptr, 0, &v));
}

TEST_F(CoreTest, Str2IntegerExt)
{
    int v = 0;
    // The length limits what is parsed, here to "19".
    EXPECT_TRUE(kiv_pdc_str2integer_ext(core, "1999", 2, 0, 0, &v));
    EXPECT_EQ(v, 19);
    // A length of -1 stands for the whole text up to its terminator; the mark has to be removed
    // before the digits are read.
    EXPECT_TRUE(kiv_pdc_str2integer_ext(core, (bom + "42").c_str(), -1, PDC_CONV_NOBOM, 0, &v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(kiv_pdc_str2integer_ext(core, "12x", 3, PDC_CONV_TMPALLOC, 0, &v));
    EXPECT_EQ(v, 0);
    // Parsing "12x" failed with PDC_CONV_TMPALLOC set, and still no temporary copy may remain on
    // the list.
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
}

// ---- floating point -------------------------------------------------------------------------

TEST(Str2Double, Table)
{
    struct Case {
        string text;
        bool ok;
        double value;
    };
    // Comma and point both serve as decimal separator, and a digit must follow it: ",5" is valid,
    // "5." is not. A bare "e" counts as exponent 1, so "-2.5e" is -25, but "1e+" fails. Zero with
    // an exponent is refused. The limits near 300 do not follow the size of the result alone:
    // "2e-300" fails while the smaller "0.001e-299" is accepted. Long runs of decimals are no
    // error; digits beyond the precision of a double have no effect.
    const Case cases[] = {
        {"1,5", true, 1.5},
        {"1.5", true, 1.5},
        {"-.25", true, -0.25},
        {",5", true, 0.5},
        {"+3", true, 3.0},
        {"5.", false, 0},
        {".", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1e3", true, 1000.0},
        {"1E3", true, 1000.0},
        {"1e+3", true, 1000.0},
        {"25e-1", true, 2.5},
        {"1e", true, 10.0},
        {"-2.5e", true, -25.0},
        {"e5", false, 0},
        {".e5", false, 0},
        {"1e+", false, 0},
        {"1e3x", false, 0},
        {"1e3.5", false, 0},
        {"1x", false, 0},
        {" 1", false, 0},
        {"1..2", false, 0},
        {"1e+301", false, 0},
        {"1e300", true, 1e300},
        {"0e1", false, 0},
        {"0e0", false, 0},
        {"2e-300", false, 0},
        {"1e-300", true, 1e-300},
        {"0.001e-299", true, 1e-302},
        {"1" + string(400, '0'), false, 0}, // would be infinite
        {"1" + string(400, '0') + "e-1", false, 0},
        {"0." + string(400, '3'), true, 1.0 / 3.0},
        {"0." + string(400, '9'), true, 1.0},
        {"7." + string(350, '0') + "1", true, 7.0},
    };
    for (const Case &c : cases) {
        // The preset -99 shows that a failing call stores 0 instead of leaving the variable alone.
        double v = -99;
        EXPECT_EQ(kiv_pdc_str2double(c.text.c_str(), &v), c.ok) << c.text.substr(0, 20);
        EXPECT_DOUBLE_EQ(v, c.value) << c.text.substr(0, 20);
        EXPECT_FALSE(std::isnan(v));
    }
}

// ---- random numbers -------------------------------------------------------------------------

TEST_F(CoreTest, RandSequence)
{
    // the generator written out in Python, from seed 1
    const unsigned expect[] = {2336171905u, 4238710267u, 2390605652u,
                               2237575647u, 395214305u,  4043363007u};
    // Each call advances the state in `core`, so the order of the calls is part of the test; an
    // extra call anywhere before would shift the whole sequence.
    for (unsigned e : expect)
        EXPECT_EQ(kiv_pdc_rand(core), e);
    // The state after six calls differs from the sixth number returned, so the output is derived
    // from the state and is not the state itself.
    EXPECT_EQ(static_cast<unsigned>(core->rand_seed), 3535774167u);
    // A new seed restarts the sequence, whatever was drawn before.
    kiv_pdc_srand(core, 12345);
    EXPECT_EQ(kiv_pdc_rand(core), 327308901u);
    EXPECT_EQ(kiv_pdc_rand(core), 2702163629u);
}

// ---- quicksort ------------------------------------------------------------------------------

// Keys from the generator the reference uses; records remember their first position, so the
// order of equal keys shows up as a permutation.
std::vector<int> make_keys(int n, int mod, unsigned seed)
{
    std::vector<int> keys;
    for (int i = 0; i < n; ++i) {
        // The unsigned product wraps at 2^32, which is well defined. From seed 1 the state becomes
        // 1103527590; its upper 16 bits are 16838, and modulo 3 that gives the key 2. As 16 bits
        // end at 65535, a larger `mod` changes nothing. `mod` must not be 0.
        seed = seed * 1103515245u + 12345u;
        keys.push_back(static_cast<int>((seed >> 16) % static_cast<unsigned>(mod)));
    }
    return keys;
}

// `Pad` varies the element size without touching the key; it must be at least 1, as the last pad
// byte is checked after sorting.
template <size_t Pad> struct Record {
    int key;
    int index;
    char pad[Pad];
};

template <size_t Pad> int compare_records(const void *a, const void *b)
{
    // Only the key takes part. If `index` did too, no two records would compare equal and the
    // order of ties could not be observed.
    int ka = static_cast<const Record<Pad> *>(a)->key,
        kb = static_cast<const Record<Pad> *>(b)->key;
    return (ka > kb) - (ka < kb);
}

// Returns, for each place after sorting, the position the record had before it: a first entry of 4
// means that record 4 moved to the front.
template <size_t Pad> std::vector<int> sorted_permutation(int n, int mod, unsigned seed)
{
    std::vector<int> keys = make_keys(n, mod, seed);
    std::vector<Record<Pad>> recs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        recs[static_cast<size_t>(i)].key = keys[static_cast<size_t>(i)];
        recs[static_cast<size_t>(i)].index = i;
        // The fill value depends on the record, so a tail left behind by an exchange shows up
        // below. The mask keeps it at 127 or less, where `char` has the same value signed or
        // unsigned.
        memset(recs[static_cast<size_t>(i)].pad, i & 0x7F, Pad);
    }
    kiv_pdc_qsort(recs.data(), recs.size(), sizeof(Record<Pad>), compare_records<Pad>);
    std::vector<int> perm;
    for (const auto &r : recs) {
        perm.push_back(r.index);
        // the whole record moved together
        EXPECT_EQ(r.key, keys[static_cast<size_t>(r.index)]);
        EXPECT_EQ(r.pad[Pad - 1], static_cast<char>(r.index & 0x7F));
    }
    return perm;
}

uint64_t digest(const std::vector<int> &perm)
{
    uint64_t h = 0;
    for (int v : perm)
        h = h * 31 + static_cast<uint64_t>(v) + 1;
    return h;
}

// Expected orders come from an independent re-implementation of the same algorithm in Python.
TEST(QSort, EqualKeysSmall)
{
    struct Case {
        int n, mod;
        unsigned seed;
        std::vector<int> perm;
    };
    // These orders are not stable ones: with `mod` 1 all keys are 0, and yet record 5 comes first.
    // A change to how the sort picks or exchanges elements fails here even if its result is
    // correctly sorted.
    const Case cases[] = {
        {16, 3, 1, {4, 3, 12, 9, 2, 1, 10, 5, 15, 13, 14, 0, 6, 11, 8, 7}},
        {40, 4, 7, {20, 25, 19, 38, 34, 37, 39, 0,  2, 16, 14, 27, 30, 5,  24, 10, 9,  8,  28, 3,
                    32, 1,  29, 33, 31, 6,  13, 17, 7, 12, 15, 18, 23, 36, 11, 4,  26, 35, 22, 21}},
        {9, 1, 3, {5, 4, 7, 6, 8, 0, 3, 2, 1}}, // all equal; traced by hand as well
        {25, 2, 11, {7,  21, 5, 17, 9,  16, 1, 4,  12, 3,  18, 22, 23,
                     19, 20, 0, 8,  10, 2,  6, 15, 14, 11, 24, 13}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sorted_permutation<4>(c.n, c.mod, c.seed), c.perm) << c.n;
        // elements larger than the exchange buffer are moved in pieces, with the same result
        EXPECT_EQ(sorted_permutation<4500>(c.n, c.mod, c.seed), c.perm) << c.n;
    }
}

TEST(QSort, EqualKeysLarge)
{
    struct Case {
        int n, mod;
        unsigned seed;
        // Thousands of indexes would be unwieldy in a table, so one hash of the permutation stands
        // for them; a mismatch tells that the order differs, not where.
        uint64_t digest;
    };
    const Case cases[] = {
        {1000, 5, 42, 0x187AA63CB1E48FFEull},
        {5000, 2, 9, 0xC52E3595F85B69ACull},
        {3001, 1000, 5, 0xD4FB392283283FDDull},
        {2000, 1, 1, 0x05722B657AAB28BEull},
    };
    for (const Case &c : cases)
        EXPECT_EQ(digest(sorted_permutation<1>(c.n, c.mod, c.seed)), c.digest) << c.n;
    // Same keys as the first row but with records of about 2000 bytes: the order must not depend
    // on the element size.
    EXPECT_EQ(digest(sorted_permutation<1996>(1000, 5, 42)), 0x187AA63CB1E48FFEull);
}

int compare_ints(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Comparing twice avoids the overflow that `x - y` could run into.
    return (x > y) - (x < y);
}

TEST(QSort, SortsAndHandlesTinyInputs)
{
    // Covers the empty array, single elements and the small sizes where a partitioning sort has
    // special cases.
    for (int n : {0, 1, 2, 3, 4, 5, 17, 1000}) {
        std::vector<int> v = make_keys(n, 1000000, static_cast<unsigned>(n));
        std::vector<int> expect = v;
        std::sort(expect.begin(), expect.end());
        kiv_pdc_qsort(v.data(), v.size(), sizeof(int), compare_ints);
        EXPECT_EQ(v, expect) << n;
    }
    std::vector<int> desc(3000), asc(3000);
    for (int i = 0; i < 3000; ++i) {
        desc[static_cast<size_t>(i)] = 3000 - i;
        asc[static_cast<size_t>(i)] = i + 1;
    }
    // A fully reversed input: 3000 down to 1 must come back as 1 to 3000.
    kiv_pdc_qsort(desc.data(), desc.size(), sizeof(int), compare_ints);
    EXPECT_EQ(desc, asc);
}

// Claims "less" for every pair, even for an element and itself. A scan that relies on the
// comparison to stop it would run off the end of the array.
int compare_inconsistent(const void *, const void *) { return -1; }

TEST(QSort, InconsistentComparisonStaysInBounds)
{
    std::vector<int> v = make_keys(200, 7, 3);
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    kiv_pdc_qsort(v.data(), v.size(), sizeof(int), compare_inconsistent);
    // The order left by such a comparison means nothing, so both sides are sorted properly and
    // compared by content; a lost or duplicated element would still show.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, sorted); // a permutation, nothing read or written outside
}

} // namespace

namespace
{

using PropsBuf = kivtest::CoreTest;

TEST_F(PropsBuf, CollectsOnlyWhenSet)
{
    kiv_pdc_insert_propsbuf(core, " image "); // no buffer: nothing, no fault
    EXPECT_EQ(core->propsbuf, nullptr);
    // Setting `propsbuf` is what switches collecting on; before this the insert call had to leave
    // the pointer null.
    core->propsbuf = kiv_pdc_bs_new(core);
    kiv_pdc_insert_propsbuf(core, " image ");
    kiv_pdc_insert_propsbuf(core, "inline");
    kiv_pdc_insert_propsbuf(core, nullptr);
    kiv_pdc_insert_propsbuf(core, ".Bpc=8");
    // The pieces are joined as they are, with no separator added and their own blanks kept; the
    // null piece adds nothing.
    EXPECT_STREQ(kiv_pdc_bs_get_cptr(core->propsbuf), " image inline.Bpc=8");
    // the core deletes the buffer with itself
}

} // namespace

// Text shorter than a byte-order mark, in a block of its own size so that a read past the
// terminator is seen by the address checker.
TEST_F(CoreTest, SplittingShortTextReadsNoFurtherThanItsEnd)
{
    // The last two texts are the first one and two bytes of the UTF-8 mark. Comparing three bytes
    // without regard to the terminator would read past the two-byte block that holds "a" or
    // "\xEF".
    for (const char *text : {"a", "\xEF", "\xEF\xBB"}) {
        size_t n = strlen(text) + 1;
        std::unique_ptr<char[]> copy(new char[n]);
        memcpy(copy.get(), text, n);
        char **list = nullptr;
        // Without separators given, the short text must come back whole as a single entry, not be
        // taken for a mark and dropped.
        EXPECT_EQ(kiv_pdc_split_stringlist(core, copy.get(), nullptr, 0, &list), 1) << text;
        pdc_stringlist_guard guard{core, list};
        EXPECT_STREQ(list[0], text);
    }
}
