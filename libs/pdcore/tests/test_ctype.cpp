/*
 * Checks the character-class table and the case and predicate helpers built around it. Codes 0 to
 * 127 are compared bit by bit with the C library's classification functions, or with explicit
 * character sets where C has no such class. Codes 128 to 255 must carry no class bits and pass
 * through case conversion unchanged.
 */
#include "pc_ctype.h"

#include <cctype>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

// The C library's classes in the "C" locale are the reference for ASCII.
TEST(CType, MatchesCLocaleForAscii)
{
    // A null second argument only queries the locale. The reference functions depend on it, so
    // another locale would make the comparison meaningless.
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    for (int c = 0; c < 128; ++c) {
        uint16_t t = kiv_pdc_ctype[static_cast<size_t>(c)];
        EXPECT_EQ((t & PDC_LOWER) != 0, islower(c) != 0) << c;
        EXPECT_EQ((t & PDC_UPPER) != 0, isupper(c) != 0) << c;
        EXPECT_EQ((t & PDC_DIGIT) != 0, isdigit(c) != 0) << c;
        EXPECT_EQ((t & PDC_PUNCT) != 0, ispunct(c) != 0) << c;
        EXPECT_EQ((t & PDC_SPACE) != 0, isspace(c) != 0) << c;
        EXPECT_EQ((t & PDC_XDIGIT) != 0, isxdigit(c) != 0) << c;
        EXPECT_EQ((t & PDC_SP) != 0, c == ' ') << c;
        EXPECT_EQ((t & PDC_ODIGIT) != 0, c >= '0' && c <= '7') << c;
        // strchr also finds the terminating NUL, so without the c != 0 test code 0 would count as
        // a delimiter.
        EXPECT_EQ((t & PDC_DELIM) != 0, c != 0 && strchr("%()/<>[]{}", c) != nullptr) << c;
        EXPECT_EQ((t & PDC_NUMBER) != 0, c != 0 && strchr("+-.0123456789", c) != nullptr) << c;
        EXPECT_EQ((t & PDC_WHITE) != 0, c == 0 || (c != 0 && strchr("\t\n\f\r ", c))) << c;
        EXPECT_EQ(t & 0xE0C0, 0) << c; // unused bits
        EXPECT_EQ(kiv_pdc_tolower(c), tolower(c)) << c;
        EXPECT_EQ(kiv_pdc_toupper(c), toupper(c)) << c;
    }
}

TEST(CType, NothingAbove127)
{
    for (int c = 128; c < 256; ++c) {
        EXPECT_EQ(kiv_pdc_ctype[static_cast<size_t>(c)], 0) << c;
        EXPECT_EQ(kiv_pdc_tolower(c), c);
        EXPECT_EQ(kiv_pdc_toupper(c), c);
    }
    // signed chars index the same entries as their bytes
    EXPECT_FALSE(kiv_pdc_isalpha(static_cast<char>(0xC9)));
    EXPECT_TRUE(kiv_pdc_isspace(static_cast<char>(' ')));
    // The two space classes differ: code 0 is white but not space, vertical tab the reverse.
    EXPECT_TRUE(kiv_pdc_iswhite(0));
    EXPECT_FALSE(kiv_pdc_isspace(0));
    EXPECT_TRUE(kiv_pdc_isspace('\v'));
    EXPECT_FALSE(kiv_pdc_iswhite('\v'));
}

} // namespace
