// kivprobe glyphs on the content fixtures: positions and advances from the standard fonts'
// metrics (Helvetica f 278, g and h and p 556; Courier 600), forms entered with their matrices.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace
{

std::string glyphs(const std::string &fixture, int page, int *status)
{
    kivtest::run_result r =
        kivtest::run_command(std::string(KIVPROBE) + " glyphs '" + KIV_FIXTURE_DIR "/content/" +
                             fixture + "' " + std::to_string(page) + " 2>&1");
    *status = r.status;
    return r.out;
}

TEST(ProbeGlyphs, FormsAndFonts)
{
    struct row {
        const char *fixture;
        int page, status;
        std::string out;
    } rows[] = {
        // Fm1 without /Resources at Matrix [2 0 0 2 5 0] after cm 1 0 0 1 100 200, Fm2 inside
        {"form_no_resources.pdf", 1, 0,
         "U+0066 105.00 200.00 6.67 24.00 0\n"
         "U+0067 105.00 200.00 9.60 16.00 1\n"
         "U+0068 105.00 200.00 13.34 24.00 0\n"
         "U+0070 10.00 20.00 5.56 10.00 0\n"},
        // the font of the ExtGState; a reference to a missing object is no font
        {"extgstate_font.pdf", 1, 0,
         "U+0061 0.00 0.00 4.50 7.50 1\n"
         "U+FFFD 4.50 0.00 0.00 3.00 -1\n"},
        {"resources_missing.pdf", 1, 1, "error 6350: Requested resource 'F1' not found\n"},
        {"images_and_filters.pdf", 1, 0, ""},
        {"images_and_filters.pdf", 2, 1, "error 6300: Page contains an unsupported filter\n"},
        {"images_and_filters.pdf", 3, 1, "no page 3 (the document has 2 pages)\n"},
    };
    for (const row &r : rows) {
        int status = -1;
        EXPECT_EQ(glyphs(r.fixture, r.page, &status), r.out) << r.fixture << " " << r.page;
        EXPECT_EQ(status, r.status) << r.fixture << " " << r.page;
    }
}

TEST(ProbeGlyphs, TheSameFontOnTwoPagesAndOneOnlyInAForm)
{
    int status = -1;
    std::string one = glyphs("fonts_two_pages.pdf", 1, &status);
    ASSERT_EQ(status, 0);
    // "page one" in Helvetica, then "in form" in Courier 9 inside the form
    EXPECT_EQ(one.substr(0, 33), "U+0070 72.00 720.00 5.56 10.00 0\n");
    EXPECT_NE(one.find("U+0069 0.00 0.00 5.40 9.00 1\n"), std::string::npos) << one;
    std::string two = glyphs("fonts_two_pages.pdf", 2, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(two.substr(0, 33), "U+0070 72.00 720.00 5.56 10.00 0\n");
}

TEST(ProbeGlyphs, SelfDrawingFormDoesNotEndThePage)
{
    for (const char *f : {"form_self.pdf", "form_doubling.pdf"}) {
        int status = -1;
        std::string out = glyphs(f, 1, &status);
        EXPECT_EQ(status, 0) << f;
        EXPECT_EQ(out.substr(0, 30), "U+0061 0.00 0.00 5.56 10.00 0\n") << f;
    }
}

// The characters of the glyph lines ("U+XXXX[,U+XXXX...] ..."), UTF-16 units joined, as UTF-8.
std::string glyph_chars(const std::string &lines)
{
    std::string out;
    std::istringstream in(lines);
    std::string line;
    char32_t high = 0;
    while (std::getline(in, line)) {
        std::string field = line.substr(0, line.find(' '));
        for (size_t at = 0; at < field.size();) {
            size_t end = field.find(',', at);
            if (end == std::string::npos)
                end = field.size();
            auto u =
                static_cast<char32_t>(std::stoul(field.substr(at + 2, end - at - 2), nullptr, 16));
            at = end + 1;
            if (u >= 0xD800 && u < 0xDC00) {
                high = u;
                continue;
            }
            if (u >= 0xDC00 && u < 0xE000 && high != 0)
                u = 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00);
            high = 0;
            if (u < 0x80) {
                out += static_cast<char>(u);
            } else if (u < 0x800) {
                out += static_cast<char>(0xC0 | (u >> 6));
                out += static_cast<char>(0x80 | (u & 0x3F));
            } else if (u < 0x10000) {
                out += static_cast<char>(0xE0 | (u >> 12));
                out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (u >> 18));
                out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
    return out;
}

// Fonts are read as a document with the default options reads them: the built-in glyph-mapping
// rules (numeric Type 3 names, the Wingdings code lists, the built-in glyph lists) give the same
// characters as the engine's glyph granularity, and without them these fonts give private-use
// values or none.
TEST(ProbeGlyphs, BuiltinGlyphMappingRulesApply)
{
    struct row {
        const char *fixture;
        std::string start; // the first characters, UTF-8
    } rows[] = {
        {"type3_numbers.pdf", "Hi!"},
        {"type3_hexnames.pdf", ",HiABCHi!"},
        {"wingdings_bytes.pdf", "\u2022\u2022\u2022\u2023\u25E6"},
        {"wingdings_gids.pdf", "\u2022\u2022\u2023\u25E6"},
        {"glyphnames.pdf", "\u04D4\u00E1\u0410\u200B"},
        {"winansi_plain.pdf", "\u0160AB"},
        {"macroman_plain.pdf", "\u00E4AB"},
    };
    for (const row &r : rows) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/glyphmap/" + r.fixture;
        kivtest::run_result g =
            kivtest::run_command(std::string(KIVPROBE) + " glyphs '" + file + "' 1");
        ASSERT_EQ(g.status, 0) << r.fixture;
        std::string ours = glyph_chars(g.out);
        EXPECT_EQ(ours.substr(0, r.start.size()), r.start) << r.fixture;
        kivtest::run_result t = kivtest::run_command(std::string(KIVPROBE) + " text '" + file +
                                                     "' --granularity glyph --pages 1-1");
        ASSERT_EQ(t.status, 0) << r.fixture;
        ASSERT_FALSE(t.out.empty()) << r.fixture;
        EXPECT_EQ(ours + "\n\f\n", t.out) << r.fixture;
    }
}

// Differences names decide over the base encoding: names from code 1 on in a Type 1C font, and
// made-up names of two hex-like characters in a Type 3 font, whose codes keep their WinAnsi
// values. pdftotext reads the same text.
TEST(ProbeGlyphs, DifferencesNamesAgreeWithPdftotext)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    struct row {
        const char *fixture;
        const char *text;
    } rows[] = {
        {"type1c_differences_low_codes.pdf", "CT600(2015) Version 3"},
        {"type3_madeup_names.pdf", "A quantile-copula approach to conditional density estimation"},
    };
    int compared = 0;
    for (const row &r : rows) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/glyphmap/" + r.fixture;
        kivtest::run_result ours =
            kivtest::run_command(std::string(KIVPROBE) + " text '" + file + "' --pages 1-1");
        ASSERT_EQ(ours.status, 0) << r.fixture;
        kivtest::run_result peer = kivtest::run_command("pdftotext -raw '" + file + "' -");
        ASSERT_EQ(peer.status, 0) << r.fixture;
        EXPECT_EQ(ours.out, std::string(r.text) + "\n\f\n") << r.fixture;
        EXPECT_EQ(peer.out, std::string(r.text) + "\n\f") << r.fixture;
        ++compared;
    }
    EXPECT_EQ(compared, 2);
}

} // namespace
