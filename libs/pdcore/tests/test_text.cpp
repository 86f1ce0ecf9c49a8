/*
 * Checks the core's text helpers: splitting into string lists, resolving backslash escapes,
 * printable forms, byte-order marks, PDF dates, environment lookups, errors and the ring of
 * returned strings. Most tests are tables whose rows go through one call, with a fresh copy of the
 * input where the helper works in place. split() runs the splitter twice, with and without a list,
 * and frees the list after copying it. The tests that need a time zone change TZ for the whole
 * process and put it back afterwards.
 */
#include "core_fixture.h"
#include "pc_util.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

using kivtest::CoreTest;
using std::string;
using Strings = std::vector<string>;

const string bom = "\xEF\xBB\xBF";

// ---- string lists ---------------------------------------------------------------------------

class SplitTest : public CoreTest
{
  protected:
    // Splits with and without a list; both must give the same count.
    Strings split(const string &text, const char *seps, int flags, int *count)
    {
        // Starts as a pointer that is neither null nor usable, so the null expected for an empty
        // result must have been stored by the call.
        char **list = reinterpret_cast<char **>(1);
        *count = kiv_pdc_split_stringlist(core, text.c_str(), seps, flags, &list);
        EXPECT_EQ(kiv_pdc_split_stringlist(core, text.c_str(), seps, flags, nullptr), *count);
        Strings out;
        // A negative count marks an unbalanced brace or quote; its magnitude is still the number
        // of elements, and the list has to be read and freed just the same.
        int n = *count < 0 ? -*count : *count;
        if (n == 0) {
            EXPECT_EQ(list, nullptr);
        }
        for (int i = 0; i < n; ++i)
            out.emplace_back(list[i]);
        kiv_pdc_cleanup_stringlist(core, list);
        return out;
    }
};

TEST_F(SplitTest, Table)
{
    struct Case {
        string text;
        const char *seps;
        int flags;
        int count;
        Strings elems;
    };
    // B turns on grouping by braces, Q by double quotes, and M puts a byte-order mark before
    // elements with bytes above 0x7F.
    const int B = PDC_SPLIT_ISOPTLIST, Q = PDC_SPLIT_ISARGLIST, M = PDC_SPLIT_WITHBOM;
    // Runs of separators count as one and those at the ends make no element, so a==b= gives a and
    // b; an empty element has to be written as {}. Braces are removed at the outermost level and
    // kept inside it: {d {e} f} becomes d {e} f. With M a plain a stays bare, and an element that
    // already starts with the mark gets no second one.
    const Case cases[] = {
        {"a b\tc", nullptr, 0, 3, {"a", "b", "c"}},
        {"  a \r\n\v\f b  ", nullptr, 0, 2, {"a", "b"}},
        {" \t ", nullptr, 0, 0, {}},
        {"", nullptr, 0, 0, {}},
        {bom + "  a b", nullptr, 0, 2, {"a", "b"}},
        {"  " + bom + "  ", nullptr, 0, 0, {}},
        {"a==b=", "=", 0, 2, {"a", "b"}},
        {"a-b c", "-", 0, 2, {"a", "b c"}},
        // braces
        {"a {b c} {d {e} f}", nullptr, B, 3, {"a", "b c", "d {e} f"}},
        {"{x", nullptr, B, -1, {"x"}},
        {"a \\{b", nullptr, B, 2, {"a", "{b"}},
        {"a\\{b", nullptr, B, 1, {"a{b"}},
        {"a\\\\\\{b", nullptr, B, 1, {"a\\{b"}},   // three backslashes: one stays
        {"a\\\\{b}", nullptr, B, 1, {"a\\\\b"}},   // two: the brace groups
        {"{a \\} b}", nullptr, B, 1, {"a } b"}},   // escaped at depth 1
        {"{{a \\}}}", nullptr, B, 1, {"{a \\}}"}}, // escaped deeper: kept as written
        {"{} x", nullptr, B, 2, {"", "x"}},
        {"x{y}z", nullptr, B, 1, {"xyz"}},
        {"{a b}c d", nullptr, B, 2, {"a bc", "d"}},
        {"a}b c", nullptr, B, -2, {"a}b", "c"}}, // a stray closing brace marks the list
        {"{a \"b c\"}", nullptr, B | Q, 1, {"a \"b c\""}},
        // quotes
        {"\"a b\" c", nullptr, Q, 2, {"a b", "c"}},
        {"a\\\"b", nullptr, Q, 1, {"a\"b"}},
        {"\"a", nullptr, Q, -1, {"a"}},
        {"{a b}", nullptr, Q, 2, {"{a", "b}"}},
        // without flags everything between separators stays
        {"a\\{b \"c", nullptr, 0, 2, {"a\\{b", "\"c"}},
        // byte-order marks
        {"a \xC3\xA9 " + bom + "\xC3\xA9",
         nullptr,
         M,
         3,
         {"a", bom + "\xC3\xA9", bom + "\xC3\xA9"}},
        {"\xC3\xA9 b", nullptr, M, 2, {bom + "\xC3\xA9", "b"}},
        {"{\xC3\xA9} {} \xE9", nullptr, B | M, 3, {bom + "\xC3\xA9", "", bom + "\xE9"}},
        {"\xC3\xA9", nullptr, 0, 1, {"\xC3\xA9"}},
    };
    for (const Case &c : cases) {
        int count = 0;
        Strings got = split(c.text, c.seps, c.flags, &count);
        EXPECT_EQ(count, c.count) << "'" << c.text << "'";
        EXPECT_EQ(got, c.elems) << "'" << c.text << "'";
    }
}

TEST_F(SplitTest, NullAndManyElements)
{
    char **list = reinterpret_cast<char **>(1);
    EXPECT_EQ(kiv_pdc_split_stringlist(core, nullptr, nullptr, 0, &list), 0);
    EXPECT_EQ(list, nullptr);
    kiv_pdc_cleanup_stringlist(core, nullptr);

    // more elements than one step of the pointer array, and the worst case for the marks
    string text;
    Strings expect;
    for (int i = 0; i < 100; ++i) {
        // The largest growth: one byte becomes four with the mark, so 199 bytes of text turn into
        // 100 elements of five bytes with their terminators.
        text += "\xE9 ";
        expect.push_back(bom + "\xE9");
    }
    text.pop_back();
    int count = 0;
    EXPECT_EQ(split(text, nullptr, PDC_SPLIT_WITHBOM, &count), expect);
    EXPECT_EQ(count, 100);
}

// ---- backslash escapes ----------------------------------------------------------------------

class EscapeTest : public CoreTest
{
};

TEST_F(EscapeTest, Bytes)
{
    struct Case {
        string in;
        string out;
    };
    const Case cases[] = {
        {"a\\x41\\101\\n", "aAA\n"},
        {"\\\\\\a\\b\\e\\f\\n\\r\\t\\v", "\\\a\b\x1B\f\n\r\t\v"},
        {"\\xfF\\377\\000z", string("\xFF\xFF\0z", 4)},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // Two bytes of 0x55 follow the text, so the call has to go by the length passed in, and a
        // terminator written after a shorter result can be told from what was there.
        string buf = c.in + string(2, '\x55');
        int n = kiv_pdc_subst_backslash(core, buf.data(), static_cast<int>(c.in.size()), 3, 0, 0,
                                        nullptr, true);
        ASSERT_EQ(n, static_cast<int>(c.out.size())) << c.in;
        EXPECT_EQ(buf.substr(0, c.out.size()), c.out);
        if (c.out.size() < c.in.size()) {
            EXPECT_EQ(buf[c.out.size()], 0);
        }
    }
}

TEST_F(EscapeTest, Errors)
{
    struct Case {
        string in;
        const char *seq;
    };
    // A hexadecimal escape needs two digits and an octal one three, and the value must fit a byte:
    // \400 is 256 and is refused. The reported sequence runs up to the character that broke it, as
    // in \128, or to the end of the text.
    const Case cases[] = {
        {"a\\q", "\\q"},  {"a\\", "\\"},      {"\\x4", "\\x4"},   {"\\x4g", "\\x4g"},
        {"\\12", "\\12"}, {"\\128", "\\128"}, {"\\400", "\\400"}, {"\\x", "\\x"},
    };
    for (const Case &c : cases) {
        string buf = c.in;
        EXPECT_EQ(raised([&] {
                      kiv_pdc_subst_backslash(core, buf.data(), static_cast<int>(buf.size()), 3, 0,
                                              0, nullptr, true);
                  }),
                  1574)
            << c.in;
        EXPECT_EQ(string(kiv_pdc_get_errmsg(core)),
                  string("Illegal escape sequence '") + c.seq + "'");
        EXPECT_EQ(buf, c.in) << "nothing is rewritten before the error";

        // quietly: the message is set and -1 returned
        kiv_pdc_init_errnum(core);
        EXPECT_EQ(kiv_pdc_subst_backslash(core, buf.data(), static_cast<int>(buf.size()), 3, 0, 0,
                                          nullptr, false),
                  -1);
        // The number was reset before the quiet call, so this 1574 is from that call and not from
        // the raised error.
        EXPECT_EQ(kiv_pdc_get_errnum(core), 1574);
    }
}

std::u16string units(std::initializer_list<char16_t> u) { return std::u16string(u); }

TEST_F(EscapeTest, Utf16)
{
    // host-order units; an octal escape may exceed 255 in UTF-16
    std::u16string s = u"a\\x41\\400\x4E2D\\n";
    // Lengths are in bytes on both sides: 12 units go in as 24 and the five left come back as 10.
    // The sixth unit compared below is the two-byte terminator.
    int n = kiv_pdc_subst_backslash(core, reinterpret_cast<char *>(s.data()),
                                    static_cast<int>(s.size() * 2), 7, 0, 0, nullptr, true);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(s.substr(0, 6), (std::u16string{u'a', u'A', 0x100, 0x4E2D, u'\n', 0}));

    // swapped units
    std::u16string w = units({0x6100, 0x5C00, 0x6E00});
    // 0x5C00 is a backslash with its bytes swapped. The result stays in the swapped order, so the
    // newline appears as 0x0A00.
    n = kiv_pdc_subst_backslash(core, reinterpret_cast<char *>(w.data()), 6, 7, PDC_CONV_SWAPUTF16,
                                0, nullptr, true);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(w.substr(0, 3), units({0x6100, 0x0A00, 0}));

    std::u16string bad = u"\\\x0100";
    // An octal value may pass 255 here, but the character right after the backslash may not, and
    // that has its own error number.
    EXPECT_EQ(raised([&] {
                  kiv_pdc_subst_backslash(core, reinterpret_cast<char *>(bad.data()), 4, 7, 0, 0,
                                          nullptr, true);
              }),
              1576);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Illegal UTF-16 escape sequence (character U+0100 > U+00FF)");
}

TEST_F(EscapeTest, StopCharacter)
{
    struct Case {
        const char *in;
        int stop;
        int result, stoppos;
    };
    // The search runs over the resolved text, so A is found although the input spells it \x41:
    // that escape covers bytes 1 to 4, hence the result 1 and the stop position 4.
    const Case cases[] = {
        {"a\\x41b", 'b', 2, 5},  // resolved position 2; its unit is input byte 5
        {"a\\x41b", 'A', 1, 4},  // the last unit of the escape
        {"a\\x41b", 'z', 3, -1}, // none: the length of the resolved text
        {"\\nx", '\n', 0, 1},
    };
    for (const Case &c : cases) {
        string buf = c.in;
        int pos = -1;
        EXPECT_EQ(kiv_pdc_subst_backslash(core, buf.data(), static_cast<int>(buf.size()), 3, 0,
                                          c.stop, &pos, true),
                  c.result)
            << c.in;
        EXPECT_EQ(pos, c.stoppos) << c.in;
        // With a stop character the call just looks and leaves the buffer as it was.
        EXPECT_EQ(buf, c.in);
    }
}

// ---- printable forms ------------------------------------------------------------------------

TEST_F(CoreTest, StrPrint)
{
    struct Case {
        string in;
        int len, max, form;
        const char *out;
    };
    const string b4("\x41\x00\x7F\xE9", 4);
    const string u16 = [] {
        char16_t u[] = {0x41, 0x4E2D, 0x1};
        return string(reinterpret_cast<char *>(u), 6);
    }();
    // Length 0 means up to the terminating zero, and maximum 0 means no limit. The dots for cut
    // text are written in the chosen form, so hex gives \x2E three times. In the java form the
    // maximum counts two-byte units: with 2, two of the three units are shown before the dots.
    const Case cases[] = {
        {b4, 4, 0, strform_readable, "A\\000\\177\xE9"},
        {b4, 4, 0, strform_readable0, "A \\177\xE9"},
        {b4, 4, 2, strform_readable, "A\\000..."},
        {b4, 4, 0, strform_hex, "\\x41\\x00\\x7F\\xE9"},
        {b4, 4, 1, strform_hex, "\\x41\\x2E\\x2E\\x2E"},
        {b4, 4, 0, strform_octal, "\\101\\000\\177\\351"},
        {b4, 4, 3, strform_octal, "\\101\\000\\177\\056\\056\\056"},
        {b4, 4, 0, strform_cpp, "A\\000\\177\\u00E9"},
        {b4, 4, 4, strform_readable, "A\\000\\177\xE9"}, // maximum not smaller: no dots
        {"a\"b\\c\x9F\xA0", 0, 0, strform_readable, "a\\\"b\\\\c\\237\xA0"},
        {u16, 6, 0, strform_java, "\\u0041\\u4E2D\\u0001"},
        {u16, 6, 2, strform_java, "\\u0041\\u4E2D\\u002E\\u002E\\u002E"},
        {"abc", 3, 0, strform_java, "abc"}, // odd length: readable
        {"ab", 0, 0, strform_java, "ab"},   // terminated: readable
        {"abcdef", 0, 4, strform_readable, "abcd..."},
        {"", 0, 0, strform_hex, ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(kiv_pdc_strprint(core, c.in.data(), c.len, c.max, c.form), c.out)
            << c.form << " " << c.max;
    EXPECT_STREQ(kiv_pdc_strprint(core, nullptr, 5, 0, strform_hex), "");
}

TEST(LoggIsPrint, Ranges)
{
    for (int c = -1; c <= 256; ++c) {
        bool expect = (c >= 32 && c <= 126) || (c >= 160 && c <= 255);
        EXPECT_EQ(kiv_pdc_logg_isprint(c), expect) << c;
    }
}

TEST(Utf8Bom, Move)
{
    struct Case {
        string in;
        bool nobom;
        string out;
    };
    // Marks are removed wherever they stand, and if there was one, a single mark goes to the front
    // unless nobom is set. In the first row 8 bytes become 5, in the second 2. Text without a mark
    // gets none.
    const Case cases[] = {
        {"a" + bom + "b" + bom, false, bom + "ab"},
        {"a" + bom + "b" + bom, true, "ab"},
        {bom + "ab", false, bom + "ab"},
        {bom + bom + bom, true, ""},
        {"ab\xEF\xBB", false, "ab\xEF\xBB"}, // an incomplete mark is data
        {"plain", true, "plain"},
    };
    for (const Case &c : cases) {
        string buf = c.in;
        int n = kiv_pdc_move_utf8bom(buf.data(), 0, c.nobom);
        EXPECT_EQ(n, static_cast<int>(c.out.size()));
        // buf keeps its old size, so going through c_str tests that the shortened text was
        // terminated.
        EXPECT_EQ(string(buf.c_str()), c.out);
    }
}

// ---- dates ----------------------------------------------------------------------------------

TEST(PdfDate, Format)
{
    struct Case {
        pdc_time t;
        const char *out;
    };
    // The fields are second, minute, hour, day, a value that is not printed, month from 0, years
    // since 1900 and the offset from UTC in minutes. An offset of -330 is 5 hours and 30 minutes
    // and prints as -05'30'; year -1000 gives 0900.
    const Case cases[] = {
        {{5, 4, 3, 2, 0, 0, 124, 0}, "D:20240102030405Z"},
        {{59, 59, 23, 31, 0, 11, 99, -330}, "D:19991231235959-05'30'"},
        {{0, 0, 0, 1, 0, 0, 70, 60}, "D:19700101000000+01'00'"},
        {{0, 0, 0, 1, 0, 0, 70, 765}, "D:19700101000000+12'45'"},
        {{0, 0, 0, 1, 0, 0, -1000, -1}, "D:09000101000000-00'01'"},
    };
    for (const Case &c : cases) {
        char buf[PDC_PDF_DATE_SIZE];
        EXPECT_EQ(kiv_pdc_get_pdf_date(&c.t, buf, sizeof buf), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(buf, c.out);
    }
    // extreme fields neither overflow nor write past the buffer
    pdc_time big{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MAX, INT32_MIN};
    char buf[PDC_PDF_DATE_SIZE];
    // Year and month need more than 32 signed bits: 2147483647 + 1900 is 2147485547, and the month
    // becomes 2147483648. The offset's magnitude, 2147483648 minutes, splits into 35791394 hours
    // and 8 minutes.
    int n = kiv_pdc_get_pdf_date(&big, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    EXPECT_EQ(string(buf), "D:2147485547214748364821474836472147483647214748364721474836"
                           "47-35791394'08'");
    char small[8];
    // Eight bytes hold seven characters and the terminator; the return value is the length
    // written, not the length wanted.
    EXPECT_EQ(kiv_pdc_get_pdf_date(&cases[0].t, small, sizeof small), 7);
    EXPECT_STREQ(small, "D:20240");
}

// Runs the body under a time zone and restores the previous one.
template <class F> void with_tz(const char *tz, F &&body)
{
    // The value is copied at once, because setenv may invalidate what getenv returned. Null is
    // told apart from an empty value, so a variable that was unset is unset again.
    const char *old = getenv("TZ");
    string saved = old != nullptr ? old : "";
    setenv("TZ", tz, 1);
    tzset();
    body();
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PdfDate, LocalOffset)
{
    struct Case {
        const char *tz;
        time_t when;
        int offset;
        const char *date;
    };
    // In a TZ string the sign is reversed: IST-5:30 lies east of Greenwich and gives +330 minutes.
    // In the NST row, midnight UTC on 2 January less 3:30 is 20:30 on the day before.
    const Case cases[] = {
        {"UTC0", 0, 0, "D:19700101000000Z"},
        {"IST-5:30", 0, 330, "D:19700101053000+05'30'"},
        {"NST+3:30", 86400, -210, "D:19700101203000-03'30'"},
        // daylight saving time counts: the offset is that of the instant
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, 120, "D:20240701140000+02'00'"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1704110400, 60, "D:20240101130000+01'00'"},
    };
    for (const Case &c : cases) {
        with_tz(c.tz, [&] {
            pdc_time t{};
            kiv_pdc_localtime_from_time_t(c.when, &t);
            EXPECT_EQ(t.offset, c.offset) << c.tz;
            char buf[PDC_PDF_DATE_SIZE];
            kiv_pdc_get_pdf_date(&t, buf, sizeof buf);
            EXPECT_STREQ(buf, c.date) << c.tz;
        });
    }
    with_tz("IST-5:30", [] {
        char buf[PDC_PDF_DATE_SIZE];
        // The date varies with the clock, so just the offset after it is compared: D: and 14
        // digits take 16 characters and the offset 7, together 23.
        EXPECT_EQ(kiv_pdc_get_timestr(buf, sizeof buf, 0), 23);
        EXPECT_STREQ(buf + 16, "+05'30'");
    });
}

// ---- environment, context, errors -----------------------------------------------------------

TEST_F(CoreTest, Getenv)
{
    setenv("KIV_TEST_UTIL_VAR", "/some/dir", 1);
    setenv("KIV_TEST_UTIL_EMPTY", "", 1);
    unsetenv("KIV_TEST_UTIL_NONE");
    EXPECT_STREQ(kiv_pdc_getenv(core, "KIV_TEST_UTIL_VAR"), "/some/dir");
    EXPECT_EQ(kiv_pdc_getenv(core, "KIV_TEST_UTIL_NONE"), nullptr);

    // The filename variant returns a copy that the core records in its tmlist. An empty value and
    // an unset variable add no entry, so the count stays at before + 1.
    int before = kiv_pdc_tmlist_count(core);
    const char *copy = kiv_pdc_getenv_filename(core, "KIV_TEST_UTIL_VAR");
    EXPECT_STREQ(copy, "/some/dir");
    EXPECT_NE(copy, getenv("KIV_TEST_UTIL_VAR"));
    EXPECT_EQ(kiv_pdc_tmlist_count(core), before + 1);
    EXPECT_STREQ(kiv_pdc_getenv_filename(core, "KIV_TEST_UTIL_EMPTY"), "");
    EXPECT_EQ(kiv_pdc_getenv_filename(core, "KIV_TEST_UTIL_NONE"), nullptr);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), before + 1);
    unsetenv("KIV_TEST_UTIL_VAR");
    unsetenv("KIV_TEST_UTIL_EMPTY");
}

TEST(CheckContext, NullIsReported)
{
    int dummy = 0;
    testing::internal::CaptureStderr();
    // A pointer to an int passes as well. The capture spans both calls, so the single message must
    // come from the null one.
    EXPECT_TRUE(kiv_pdc_check_context(&dummy));
    EXPECT_FALSE(kiv_pdc_check_context(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*** Library context pointer 0x0 is invalid ***\n");
}

TEST_F(CoreTest, AsciiError)
{
    string arg = "\\q";
    EXPECT_EQ(raised([&] {
                  kiv_pdc_ascii_error(core, 1574, 1, arg.c_str(), nullptr, nullptr, nullptr);
                  arg = "changed"; // not reached
              }),
              1574);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal escape sequence '\\q'");
    EXPECT_EQ(raised([&] { kiv_pdc_ascii_error(core, 1924, 0, "fn", nullptr, nullptr, nullptr); }),
              1924);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Invalid argument(s) in function fn");
}

} // namespace

namespace
{

TEST_F(CoreTest, RingStrings)
{
    EXPECT_EQ(kiv_pdc_insert_ringstring(core, nullptr, 3), nullptr);
    std::vector<const char *> got;
    for (int i = 0; i < 10; ++i) {
        char *heap = kiv_pdc_strdup(core, ("value " + std::to_string(i) + " and more").c_str());
        // The call takes over the heap string, so it must not be used or freed here afterwards.
        got.push_back(kiv_pdc_insert_ringstring(core, heap, 7)); // the heap copy is freed
    }
    // all ten stay valid, cut at the length
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(std::string(got[static_cast<size_t>(i)]), "value " + std::to_string(i));
    // the eleventh takes the first slot again
    char *heap = kiv_pdc_strdup(core, "x\0y");
    // Length 0 is taken literally and gives an empty string, unlike the 0 in kiv_pdc_strprint,
    // which means up to the terminator.
    const char *eleventh = kiv_pdc_insert_ringstring(core, heap, 0);
    EXPECT_STREQ(eleventh, "");
    EXPECT_STREQ(got[1], "value 1");
}

} // namespace

namespace
{

// Random texts over the characters that matter: the sanitizers check every buffer bound, and the
// list and count-only modes must agree.
TEST_F(SplitTest, RandomTextsStayInBounds)
{
    // The three bytes of the byte-order mark are listed separately, so whole, broken and misplaced
    // marks can come up. The fixed seed makes each run try the same texts.
    const char alphabet[] = {'a', ' ', '{', '}', '\\', '"', '\xE9', '\xEF', '\xBB', '\xBF', 'x'};
    uint32_t seed = 7;
    for (int round = 0; round < 3000; ++round) {
        seed = seed * 1103515245u + 12345u;
        size_t len = (seed >> 16) % 24;
        string text;
        for (size_t i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % sizeof alphabet];
        }
        for (int flags = 0; flags < 8; ++flags) {
            int count = 0;
            Strings elems = split(text, nullptr, flags, &count);
            EXPECT_EQ(elems.size(), static_cast<size_t>(count < 0 ? -count : count));
        }
        string buf = text;
        // Random text can hold illegal escapes, so the last argument asks for -1 instead of a
        // raised error. The call may rewrite the buffer, hence the fresh copy before the next
        // helper.
        kiv_pdc_subst_backslash(core, buf.data(), static_cast<int>(buf.size()), 3, 0, 0, nullptr,
                                false);
        buf = text;
        // The same bytes taken as two-byte units; odd byte counts occur and must stay in bounds as
        // well.
        kiv_pdc_subst_backslash(core, buf.data(), static_cast<int>(buf.size()), 7, 0, 0, nullptr,
                                false);
        kiv_pdc_strprint(core, text.data(), static_cast<int>(text.size()), 5, round % 6);
        buf = text;
        kiv_pdc_move_utf8bom(buf.data(), static_cast<int>(buf.size()), round % 2 == 0);
    }
}

} // namespace
