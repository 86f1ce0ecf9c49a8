// The core's UTF-16 codec against ICU's: every code point through a pair and back, and UTF-8 of
// mixed texts; unpaired surrogates stand for themselves (three bytes each, as Python's
// "surrogatepass" writes them).
#include "pc_utf16.h"

#include <gtest/gtest.h>
#include <string>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace
{

// Each non-surrogate code point is encoded by both sides and compared unit by unit, then decoded
// again with `pdc_utf16_next`. The assertions are fatal, so the first mismatch ends the test and
// prints its code point.
TEST(Utf16, EveryCodePointRoundTripsAsIcuEncodesIt)
{
    long checked = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (pdc_is_surrogate(cp))
            continue;
        uint16_t ours[2] = {};
        const int n = pdc_utf16_encode(cp, ours);
        UChar icu[2] = {};
        int32_t len = 0;
        // The macro writes at `icu[len]` and advances `len` with no bounds check; two units are
        // the longest encoding, so the array suffices.
        U16_APPEND_UNSAFE(icu, len, static_cast<UChar32>(cp));
        ASSERT_EQ(n, len) << cp;
        ASSERT_EQ(ours[0], icu[0]) << cp;
        if (n == 2) {
            ASSERT_EQ(ours[1], icu[1]) << cp;
            ASSERT_EQ(pdc_utf16_pair_of(ours), static_cast<int32_t>(cp)) << cp;
        }
        // `i` is both the start offset and the result: it must advance by exactly the units
        // written, from 0 to 2 for U+1F600 (D83D DE00).
        size_t i = 0;
        ASSERT_EQ(pdc_utf16_next(ours, static_cast<size_t>(n), &i), cp) << cp;
        ASSERT_EQ(i, static_cast<size_t>(n)) << cp;
        ++checked;
    }
    EXPECT_EQ(checked, 0x110000 - 0x800);
}

TEST(Utf16, Utf8OfValidTextIsIcus)
{
    // The last text sits on both sides of each change in UTF-8 length: U+10000, U+0800/U+07FF and
    // U+0080/U+007F.
    const std::u16string texts[] = {u"", u"plain ASCII", u"\u00E9t\u00E9 \u20AC \uFFFD",
                                    u"\U0001F600 mixed \U00010348 and \u4E2D\u6587",
                                    u"\U0010FFFF\U00010000\u0800\u07FF\u0080\u007F"};
    int checked = 0;
    for (const std::u16string &t : texts) {
        std::string ours;
        pdc_utf16_to_utf8(ours, t.data(), t.size());
        char icu[256];
        int32_t len = 0;
        UErrorCode ec = U_ZERO_ERROR;
        u_strToUTF8(icu, sizeof icu, &len, reinterpret_cast<const UChar *>(t.data()),
                    static_cast<int32_t>(t.size()), &ec);
        ASSERT_FALSE(U_FAILURE(ec));
        EXPECT_EQ(ours, std::string(icu, static_cast<size_t>(len)));
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

TEST(Utf16, UnpairedSurrogatesStandForThemselves)
{
    // The rows cover a lone high surrogate, a pair in the wrong order, a high surrogate that ends
    // the text, and a low one left over after a valid pair.
    struct row {
        std::u16string text;
        std::string utf8;
    } rows[] = {
        {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
        {std::u16string{u'a', char16_t(0xDBFF)}, "a\xED\xAF\xBF"},
        {std::u16string{char16_t(0xD83D), char16_t(0xDE00), char16_t(0xDE00)},
         "\xF0\x9F\x98\x80\xED\xB8\x80"},
    };
    for (const row &r : rows) {
        std::string ours;
        pdc_utf16_to_utf8(ours, r.text.data(), r.text.size());
        EXPECT_EQ(ours, r.utf8);
    }
}

} // namespace
