// kivprobe glyphs on the content fixtures: positions and advances from the standard fonts'
// metrics (Helvetica f 278, g and h and p 556; Courier 600), forms entered with their matrices.
#include "run_command.h"

#include <gtest/gtest.h>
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
        {"images_and_filters.pdf", 3, 1, "no page 3\n"},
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

} // namespace
