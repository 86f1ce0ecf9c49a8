// Unicode post-processing: fold rules, decomposition, normalisation, separators, unknown
// characters, accent composition and bidi reordering. Expected texts come from Python's
// unicodedata where a decomposition is involved.
#include "kiv_document.h"
#include "kiv_icu.h"
#include "kivlib.h"
#include "pc_optparse.h"

#include <gtest/gtest.h>
#include <string>
#include <unicode/ubidi.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <utility>
#include <vector>

namespace
{

class IcuTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        kiv = KIV_new();
        ASSERT_NE(kiv, nullptr);
    }
    void TearDown() override
    {
        kiv_cleanup_icu_options(kiv, icu);
        KIV_delete(kiv);
    }

    // Builds the block of a document option list; returns the error raised, 0 for none.
    int build(const char *options)
    {
        kiv_cleanup_icu_options(kiv, icu);
        icu = nullptr;
        pdc_core *core = kiv->core;
        if (kiv_pdc_try(core, [&] {
                pdc_optionlist_guard g{
                    core, kiv_pdc_parse_optionlist(core, options, kiv_document_options, 1)};
                icu = kiv_parse_icu_options(kiv, g.list);
            }))
            return kiv_pdc_get_errnum(core);
        return 0;
    }

    std::u16string run(std::u16string_view text)
    {
        return kiv_postprocess_text(kiv, icu, separators, text);
    }

    KIV *kiv = nullptr;
    kiv_icu_options *icu = nullptr;
    uint16_t separators[4] = {0xFFFD, 0x20, 0x0A, 0x0A};
};

// U+FDFA's compatibility decomposition, 18 units (Python: unicodedata.normalize("NFKD", ...)).
const std::u16string fdfa_nfkd = u"\u0635\u0644\u0649\u0020\u0627\u0644\u0644\u0647\u0020"
                                 u"\u0639\u0644\u064A\u0647\u0020\u0648\u0633\u0644\u0645";

TEST_F(IcuTest, PostProcessingRows)
{
    struct row {
        const char *options;
        std::u16string in;
        std::u16string out;
    };
    const row rows[] = {
        {"", u"a\u00A0b", u"a b"},
        {"", u"\u0640x\u0640", u"x"},
        {"", u"a\u0007b\u0085", u"ab"},
        {"", u"\uE000", u"\uFFFD"},
        {"unknownchar=U+003F", u"\uE000", u"?"},
        {"keeppua=true", u"a\uE000", u"a\uE000"},
        {"keeppua=false unknownchar=U+0023", u"\uE000", u"#"},
        {"", u"\uFB01", u"fi"},
        {"", u"\u2126", u"\u03A9"},
        {"", u"\u00BD", u"\u00BD"},
        // fullwidth forms (decomposition type wide) come out as their ASCII; the ideographic
        // comma and full stop have no decomposition and stay
        {"", u"\u65E5\uFF0C\uFF01\uFF08\uFF21\uFF11\uFF09", u"\u65E5,!(A1)"},
        {"", u"\u3001\u3002", u"\u3001\u3002"},
        {"decompose={wide=_none}", u"\uFF0C\uFF21", u"\uFF0C\uFF21"},
        {"", u"\u00E9", u"\u00E9"},
        // superscripts decompose only inside their narrowing set
        {"", u"x\u00B2\u207A", u"x\u00B2+"},
        {"", u"\u2460", u"1"},
        {"normalize=nfd", u"\u00E9\uFB01", u"e\u0301\uFB01"},
        {"normalize=nfkc", u"\uFB01e\u0301", u"fi\u00E9"},
        {"decompose={compat=_none}", u"\uFB01", u"\uFB01"},
        {"decompose=none", u"\u2126\uFB01", u"\u2126\uFB01"},
        {"decompose={fraction=_all}", u"\u00BD", u"1\u20442"},
        {"decompose={compat={[\\uFB02]}}", u"\uFB01\uFB02", u"\uFB01fl"},
        {"fold={{[:Lu:] remove} default}", u"Ab\tc", u"b c"},
        {"fold={{[:Lu:] remove}}", u"Ab\tc", u"b\tc"},
        // the no-break space still decomposes to a space
        {"fold=none", u"a\u00A0\u0640\t", u"a \u0640\t"},
        {"fold={{[U+1D400-U+1D433] remove}}", u"a\U0001D400\U0001D433b", u"ab"},
        {"fold={{[U+10FFF0-U+10FFFF] U+0058}}", u"\U0010FFFD", u"X"},
        {"fold={{[:Nd:] unknownchar}} unknownchar=U+002A", u"a1", u"a*"},
        {"fold={{[:Ll:] preserve} {[a-z] remove}}", u"ab", u"ab"},
        // one character that decomposes into 18 units, alone and normalised as a whole
        {"", u"\uFDFA", fdfa_nfkd},
        {"normalize=nfkd", u"\uFDFA\uFDFA\uFDFA", fdfa_nfkd + fdfa_nfkd + fdfa_nfkd},
        // an unpaired surrogate becomes the unknown character
        {"", u"a\xD800", u"a\uFFFD"},
    };
    for (const row &r : rows) {
        ASSERT_EQ(build(r.options), 0) << r.options << ": " << KIV_get_errmsg(kiv);
        EXPECT_EQ(run(r.in), r.out) << r.options;
        // again, now from the answers the block kept for these characters
        EXPECT_EQ(run(r.in), r.out) << r.options << " (second run)";
    }
}

// Each block keeps its own answers: two documents with different rules, used in turn, each get
// their own folding, decomposition and drops for the same characters.
TEST_F(IcuTest, KeptAnswersBelongToTheirBlock)
{
    ASSERT_EQ(build("fold={{[a-c] U+0058}} decompose=none"), 0);
    kiv_icu_options *first = icu;
    icu = nullptr;
    ASSERT_EQ(build("fold={{[b] remove}}"), 0);
    kiv_icu_options *second = icu;
    const std::u16string in = u"abcdΩﬁ ";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(kiv_postprocess_text(kiv, first, separators, in), u"XXXdΩﬁ ") << round;
        EXPECT_EQ(kiv_postprocess_text(kiv, second, separators, in), u"acdΩfi ") << round;
    }
    kiv_cleanup_icu_options(kiv, first);
}

TEST_F(IcuTest, SeparatorsAreReplacedByTheUsersOnes)
{
    ASSERT_EQ(build(""), 0);
    const std::u16string in = u"a\uFDD1b\uFDD2c\uFDD3d\uFDD0";
    EXPECT_EQ(run(in), u"a b\nc\nd\uFFFD");
    separators[1] = 0;
    separators[2] = KIV_SEP_CRLF;
    separators[3] = 0x2029;
    separators[0] = '?';
    EXPECT_EQ(run(in), u"ab\r\nc\u2029d?");
    // the separator is not folded afterwards (a blank is otherwise turned into U+0020)
    separators[1] = 0x00A0;
    EXPECT_EQ(run(u"x\uFDD1y"), u"x\u00A0y");
}

TEST_F(IcuTest, BadOptionsFailTheBlockAndTheDocumentOpen)
{
    struct row {
        const char *options;
        int errnum;
    };
    const row rows[] = {{"fold={{[:Lu:]}}", 8702},           {"fold={{[:Lu:] remove extra}}", 8702},
                        {"fold={{[:Lu:] notachar}}", 8702},  {"fold={{[:Nope:] remove}}", 8700},
                        {"fold={{[z-a] remove}}", 8700},     {"normalize=nfx", 1414},
                        {"decompose={wide={[:Bad:]}}", 8700}};
    for (const row &r : rows) {
        EXPECT_EQ(build(r.options), r.errnum) << r.options;
        int doc = 0;
        if (KIV_guard(kiv, [&] { doc = KIV_open_document_mem(kiv, "%PDF-1.4", 8, r.options); }) !=
            0)
            ADD_FAILURE() << "reached the caller's frame: " << r.options;
        EXPECT_EQ(doc, -1);
        EXPECT_EQ(KIV_get_errnum(kiv), r.errnum) << r.options;
    }
    EXPECT_STREQ(KIV_get_errmsg(kiv), "Invalid Unicode set '[:Bad:]' (error code "
                                      "U_ILLEGAL_ARGUMENT_ERROR)");
}

TEST_F(IcuTest, GlyphsUnknownsAndDehyphenation)
{
    ASSERT_EQ(build("unknownchar=U+003F"), 0);
    EXPECT_EQ(kiv_postprocess_glyph(kiv, icu,
                                    u"a\u0001\xD800"
                                    u"b\uE000"),
              u"a??b\uE000");
    EXPECT_EQ(kiv_postprocess_glyph(kiv, icu, u""), u"");
    // controls without a meaning in text are unknown; a tab or a line end (the controls that
    // are white space) is a value
    for (int uv : {0xFFFD, 0xE000, 0x0007, 0x0378, 0x0000, 0x001B, 0x001C, 0x001F, 0x007F, 0x0080})
        EXPECT_TRUE(kiv_unicode_is_unknown(icu, uv)) << uv;
    for (int uv : {0x61, 0x00E9, 0x1D400, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0085})
        EXPECT_FALSE(kiv_unicode_is_unknown(icu, uv)) << uv;

    struct row {
        const char *options;
        int replacement;
    };
    const row rows[] = {{"", 0},
                        {"fold={{_dehyphenation preserve}}", 0x2010},
                        {"fold={{_dehyphenation U+002D}}", 0x2D},
                        {"fold={{[:Lu:] remove}}", 0}};
    for (const row &r : rows) {
        ASSERT_EQ(build(r.options), 0) << r.options;
        EXPECT_EQ(kiv_postprocess_dehyphenation(icu, 0x2010), r.replacement) << r.options;
        // the pseudo set matches nothing in text
        EXPECT_EQ(run(u"\u2010"), u"\u2010") << r.options;
    }
}

// The sets the defaults use are answered from the characters' properties: they must hold
// exactly the code points ICU's sets of the same patterns hold, over the whole code space.
TEST_F(IcuTest, CategorySetsMatchIcuSetsOfTheirPatterns)
{
    struct row {
        const char *pattern;
        bool without_icu_set;
    };
    const row rows[] = {
        {"[:blank:]", true},
        {"[:Private_Use:]", true},
        {"[\\u0640]", true},
        {"[U+0640]", true},
        {"[:Control:]", true},
        {"[:Unassigned:]", true},
        {"[[[:Control:]-[:White_Space:]][:Private_Use:][:Unassigned:][\\uFFFD]]", true},
        {"[[:Control:][:Unassigned:]]", true},
        {"[:Lu:]", false},
        {"[[:Control:]\\u0640]", false}};
    for (const row &r : rows) {
        kiv_cpset set{};
        USet *ref = nullptr;
        pdc_core *core = kiv->core;
        ASSERT_FALSE(kiv_pdc_try(core, [&] {
            set = kiv_open_cpset(kiv, r.pattern);
            ref = kiv_create_unicodeset(kiv, r.pattern);
        })) << r.pattern;
        ASSERT_NE(ref, nullptr) << r.pattern;
        EXPECT_EQ(set.set == nullptr, r.without_icu_set) << r.pattern;
        long members = 0, disagreements = 0;
        for (int c = -2; c <= 0x110001; ++c) {
            const bool in = uset_contains(ref, c) != 0;
            members += in;
            if (kiv_cpset_contains(set, c) != in && ++disagreements <= 5)
                ADD_FAILURE() << r.pattern << " U+" << std::hex << c;
        }
        EXPECT_GT(members, 0) << r.pattern;
        EXPECT_EQ(disagreements, 0) << r.pattern;
        kiv_close_cpset(set);
        uset_close(ref);
    }
}

TEST(IcuAccents, AccentedAndDiacriticalCharacters)
{
    struct accent {
        int base, mark, position, result;
    };
    const accent rows[] = {{'e', 0x0301, 0, 0x00E9}, {0x0131, 0x0308, 0, 0x00EF},
                           {'x', 0x0301, 0, 0},      {'e', 0x00B4, 0, 0x00E9},
                           {'c', 0x0327, 0, 0x00E7}, {'s', 0x030C, 4, 0},
                           {'d', 0x0307, 4, 0x1E0D}, {'e', 0x0302, 4, 0x1E19}};
    for (const accent &a : rows)
        EXPECT_EQ(kiv_get_accented_character(a.base, a.mark, a.position), a.result)
            << std::hex << a.base << " " << a.mark;

    struct diacritic {
        int ch, mark;
        bool real;
    };
    const diacritic marks[] = {{0x0060, 0x0300, true}, {0x02C6, 0x0302, true}, {0x02BE, 0, true},
                               {0x00B4, 0x00B4, true}, {',', 0x0313, false},   {'/', 0x0338, false},
                               {'a', 0, false}};
    for (const diacritic &d : marks) {
        bool real = !d.real;
        EXPECT_EQ(kiv_get_diacritical_character(d.ch, &real), d.mark) << std::hex << d.ch;
        EXPECT_EQ(real, d.real) << std::hex << d.ch;
    }
}

TEST_F(IcuTest, BidiReordersVisualToLogical)
{
    struct row {
        int direction;
        std::u16string visual;
        std::u16string logical;
    };
    const row rows[] = {
        {2, u"\u05DD\u05D5\u05DC\u05E9", u"\u05E9\u05DC\u05D5\u05DD"},
        {1, u"abc", u"abc"},
        // digits keep their order inside right-to-left text
        {2, u"\u05D3\u05D2 12 \u05D1\u05D0", u"\u05D0\u05D1 12 \u05D2\u05D3"},
        // mirrored brackets
        {2, u"(\u05D1\u05D0)", u"(\u05D0\u05D1)"},
    };
    for (const row &r : rows) {
        std::u16string out;
        std::vector<int32_t> map;
        int n = kiv_get_logical_text(kiv->core, kiv->bidi, r.direction, 0, r.visual, out, &map);
        std::u16string shown;
        for (char16_t c : out)
            if (c != 0x200E && c != 0x200F) // marks ICU adds around numbers
                shown += c;
        EXPECT_EQ(n, static_cast<int>(out.size()));
        EXPECT_EQ(shown, r.logical) << r.direction;
        EXPECT_EQ(map.size(), r.visual.size());
    }
}

// Lines of Hebrew or Arabic words with an item at their start, in their middle or at their end
// (numbers, digit groups, dates, times, ranges, percentages, decimals, Latin words), alone or
// with a neutral sign on either side, are shown by the bidi algorithm (the characters the text
// holds, unmirrored, as a writer's glyphs carry them); the logical order read back from what is
// shown is the line's own.
std::string utf8(const std::u16string &t)
{
    std::string out;
    int32_t n = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &n, reinterpret_cast<const UChar *>(t.data()), int32_t(t.size()), &ec);
    out.resize(size_t(n));
    ec = U_ZERO_ERROR;
    u_strToUTF8(out.data(), n, &n, reinterpret_cast<const UChar *>(t.data()), int32_t(t.size()),
                &ec);
    return out;
}

TEST_F(IcuTest, LogicalOrderOfShownLinesIsTheirSource)
{
    const std::u16string hebrew[] = {u"\u05D4\u05D0\u05D2\u05DF", u"\u05E0\u05DE\u05DC",
                                     u"\u05DE\u05E9\u05E8\u05D3"};
    const std::u16string arabic[] = {u"\u0627\u0644\u062D\u0648\u0636",
                                     u"\u0645\u064A\u0646\u0627\u0621",
                                     u"\u0645\u0643\u062A\u0628"};
    const std::u16string items[] = {
        u"42",      u"0123 4567",      u"1.4.2025",        u"15/05/2025",   u"2025-04-01",
        u"16:00",   u"8:00-16:00",     u"8:00\u201316:00", u"15%",          u"3.5%",
        u"Harbour", u"Harbour office", u"12-40",           u"\u0661\u0665", u"+42",
        u"#3",      u"\u05DE-1",       u"\u05DC-16:00"};
    const std::pair<std::u16string, std::u16string> signs[] = {
        {u"", u""}, {u"(", u")"}, {u"", u","}, {u"", u"."}, {u"", u":"}, {u"\"", u"\""}};
    UBiDi *shown = ubidi_open();
    ASSERT_NE(shown, nullptr);
    int cases = 0, same = 0;
    std::vector<std::u16string> lines;
    for (int script = 0; script < 2; ++script) {
        const std::u16string *w = script == 0 ? hebrew : arabic;
        for (const std::u16string &item : items)
            for (const auto &[before, after] : signs)
                for (int place = 0; place < 3; ++place) {
                    const std::u16string it = before + item + after;
                    if (place == 0)
                        lines.push_back(it + u" " + w[0] + u" " + w[1] + u".");
                    else if (place == 1)
                        lines.push_back(w[0] + u" " + it + u" " + w[1] + u".");
                    else
                        lines.push_back(w[0] + u" " + w[1] + u" " + it);
                }
        // two items, the second with the signs in turn, at the line's end, the first also at its
        // start
        size_t n = 0;
        for (const std::u16string &first : items)
            for (const std::u16string &second : items) {
                const auto &[before, after] = signs[n++ % std::size(signs)];
                lines.push_back(w[0] + u" " + first + u" " + w[2] + u" " + before + second + after +
                                u".");
                lines.push_back(first + u" " + w[2] + u" " + before + second + after + u".");
            }
    }
    for (const std::u16string &line : lines) {
        UErrorCode ec = U_ZERO_ERROR;
        ubidi_setPara(shown, reinterpret_cast<const UChar *>(line.data()), int32_t(line.size()), 1,
                      nullptr, &ec);
        std::vector<int32_t> vmap(line.size());
        ubidi_getVisualMap(shown, vmap.data(), &ec);
        ASSERT_TRUE(U_SUCCESS(ec));
        std::u16string visual;
        for (int32_t k : vmap)
            visual += line[size_t(k)];
        std::vector<int32_t> order;
        ASSERT_TRUE(kiv_get_logical_order(kiv->core, kiv->bidi, 2, visual, order));
        std::u16string read;
        for (int32_t k : order)
            read += visual[size_t(k)];
        ++cases;
        same += read == line;
        EXPECT_EQ(utf8(read), utf8(line)) << "line " << cases;
    }
    ubidi_close(shown);
    EXPECT_GE(cases, 1500);
    EXPECT_EQ(same, cases);
}

} // namespace
