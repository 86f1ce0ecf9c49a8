// The core's formatter: conversions, size modes, errors.
#include "../../../tests/required_here.h"
#include "core_fixture.h"
#include "pc_format.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

using kivtest::CoreTest;

// Formats into a local buffer and hands back a copy. Each call also checks that the returned count
// equals the length of the text without its terminating null, so the table rows below test both.
// Results must stay under 512 characters and hold no null character, or the two lengths would
// differ.
std::string fmt(pdc_core *core, const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    int n = kiv_pdc_vsnprintf(core, buf, sizeof buf, f, ap);
    va_end(ap);
    EXPECT_EQ(static_cast<size_t>(n), strlen(buf));
    return buf;
}

TEST_F(CoreTest, FormatConversions)
{
    // The got strings are filled while the array is built, so every format call has run before the
    // first comparison. Several rows pin results that differ from C's printf: %x gives upper case
    // like %X, %a takes a string, %c ignores its width, -0.4 rounded to no decimals loses its
    // sign, and infinity prints as nan. A negative width passed through * means left alignment, so
    // -4 with 7 gives 7 and three blanks.
    struct {
        std::string got, want;
    } cases[] = {
        {fmt(core, "%5s|", "ab"), "   ab|"},
        {fmt(core, "%-5s|", "ab"), "ab   |"},
        {fmt(core, "%.1s", "ab"), "a"},
        {fmt(core, "%s", static_cast<const char *>(nullptr)), "(NULL)"},
        {fmt(core, "%a", "bytes"), "bytes"},
        {fmt(core, "%05d", 42), "00042"},
        {fmt(core, "%+d", 0), "+0"},
        {fmt(core, "%x %X", 255u, 255u), "FF FF"},
        {fmt(core, "%lld", static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
        {fmt(core, "%llu", static_cast<unsigned long long>(UINT64_MAX)), "18446744073709551615"},
        {fmt(core, "%ld|%lu", -7L, 7UL), "-7|7"},
        {fmt(core, "%d", INT_MIN), "-2147483648"},
        {fmt(core, "%-4d|", 7), "7   |"},
        {fmt(core, "%*d|", -4, 7), "7   |"},
        {fmt(core, "%*d|", 4, 7), "   7|"},
        {fmt(core, "%.*s", 2, "abcd"), "ab"},
        {fmt(core, "%5%"), "%"},
        {fmt(core, "%5c|", 'z'), "z|"},
        {fmt(core, "%f", 1.5), "1.500000"},
        {fmt(core, "%.0f", -0.4), "0"},
        {fmt(core, "%g", 0.25), "0.25"},
        {fmt(core, "%f %g", NAN, -INFINITY), "nan nan"},
        {fmt(core, "%8.3f|", 3.14159), "   3.142|"},
        {fmt(core, "%p", static_cast<void *>(nullptr)), "0x0"},
        {fmt(core, "%p", reinterpret_cast<void *>(0xABCDEF)), "0xabcdef"},
        {fmt(core, "100%% %s.", "done"), "100% done."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST_F(CoreTest, FormatTestRunRounding)
{
    // With this field set, %f without a precision drops trailing zeros, and halves round away from
    // zero as written in decimal. 2.675 is stored slightly below that value, so C's printf would
    // give 2.67, and it would turn -0.25 into -0.2.
    core->ptfrun = 1;
    EXPECT_EQ(fmt(core, "%f", 1.5), "1.5");
    EXPECT_EQ(fmt(core, "%.2f", 2.675), "2.68");
    EXPECT_EQ(fmt(core, "%.1f", -0.25), "-0.3");
}

TEST_F(CoreTest, FormatIgnoresDecimalCommaLocale)
{
    // whatever the process locale, numbers use a decimal point
    const char *old = setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale as it was, so leaving the test here needs no restore.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        KIV_SKIP_UNLESS_REQUIRED() << "no German locale on this machine";
    // This check is not fatal, so the locale of the whole process is restored below even when it
    // fails.
    EXPECT_EQ(fmt(core, "%.2f", 1.5), "1.50");
    setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(CoreTest, FormatUnknownConversionsRaise1908)
{
    // A format that ends right after the percent sign is reported as '?' with code 0x00. For %lq
    // the quoted part includes the size letter, while the hex code is that of the q alone.
    struct {
        const char *format;
        const char *msg;
    } cases[] = {
        {"%e", "Unknown vsprintf() format 'e' (0x65)"},
        {"%i", "Unknown vsprintf() format 'i' (0x69)"},
        {"abc%", "Unknown vsprintf() format '?' (0x00)"},
        {"%lq", "Unknown vsprintf() format 'lq' (0x71)"},
        {"%y", "Unknown vsprintf() format 'y' (0x79)"},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_EQ(raised([&] { kiv_pdc_snprintf(core, buf, sizeof buf, c.format, 1.0); }), 1908)
            << c.format;
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.msg);
    }
}

TEST_F(CoreTest, FormatSizeModes)
{
    char small[8];
    // This form cuts the text to fit and returns the length the whole text would have had: ten
    // characters into 8 bytes leave seven plus the null, and the result is 10.
    auto trunc = [&](const char *f, ...) {
        va_list ap;
        va_start(ap, f);
        int r = kiv_pdc_vsnprintf(core, small, sizeof small, f, ap);
        va_end(ap);
        return r;
    };
    EXPECT_EQ(trunc("abcdefghij"), 10);
    EXPECT_STREQ(small, "abcdefg");
    // everything after the first cut is dropped
    EXPECT_EQ(trunc("abcdef%sZ", "ghi"), 10);
    // The literal takes six of the seven places and only the g of the argument still fits, yet the
    // count is 6 + 3 + 1 = 10.
    EXPECT_STREQ(small, "abcdefg");

    // Unlike the call above, this one raises an error when the same text does not fit.
    EXPECT_EQ(raised([&] { kiv_pdc_snprintf(core, small, sizeof small, "abcdefghij"); }), 1909);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Buffer overflow in formatting function");
    // the 'unlimited' and 4096-byte modes check the real size as well
    EXPECT_EQ(raised([&] { kiv_pdc_sprintf(core, 0, small, sizeof small, "%s", "abcdefghij"); }),
              1909);
}

TEST_F(CoreTest, FormatLongFieldsPassThroughStaging)
{
    // literal runs and padded fields longer than the staging buffer come out whole
    std::string big(3000, 'q');
    std::string format = big + "%2000d";
    char buf[6000];
    int n = kiv_pdc_snprintf(core, buf, sizeof buf, format.c_str(), 5);
    EXPECT_EQ(n, 5000);
    EXPECT_EQ(std::string(buf), big + std::string(1999, ' ') + "5");
}

TEST_F(CoreTest, Str2Hexstr)
{
    // The separator goes in front of each byte, the first one included, hence the leading blank.
    char *s = kiv_pdc_str2hexstr(core, "\x01\xAB", 2, " ", 0, "t");
    EXPECT_STREQ(s, " 01 AB");
    kiv_pdc_free(core, s);
    // A length of 0 means the string is measured up to its null. With 0x20 as the fifth argument
    // the result is counted in the core's list of temporary memory, so it is not freed here as the
    // others are.
    s = kiv_pdc_str2hexstr(core, "AZ", 0, nullptr, 0x20, "t");
    EXPECT_STREQ(s, "415A");
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 1);
    EXPECT_EQ(kiv_pdc_str2hexstr(core, nullptr, 3, "", 0, "t"), nullptr);
    // An empty string gives an empty result that still has to be freed, whereas a null input gives
    // null.
    s = kiv_pdc_str2hexstr(core, "", 0, "-", 0, "t");
    EXPECT_STREQ(s, "");
    kiv_pdc_free(core, s);
}

} // namespace
