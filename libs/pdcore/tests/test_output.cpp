/*
 * Checks that a PDF version string plus an extension level packs into one integer, and that the
 * integer splits back into version, level and display text.
 */
#include "pc_output.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(PdfVersion, FromHeaderText)
{
    EXPECT_EQ(kiv_pdc_set_fullversion("1.4", 0), 140);
    EXPECT_EQ(kiv_pdc_set_fullversion("2.0", 0), 200);
    // Major digit times 100, minor digit times 10, plus the level: 100 + 70 + 3 = 173.
    EXPECT_EQ(kiv_pdc_set_fullversion("1.7", 3), 173);
    // only the characters around the point count
    EXPECT_EQ(kiv_pdc_set_fullversion("1.52", 0), 150);
}

TEST(PdfVersion, Parts)
{
    struct row {
        int full, version, level;
        const char *text;
    };
    // 180 and 141 still split arithmetically into version and level; only the text lookup rejects
    // them.
    const row rows[] = {
        {173, 17, 3, "1.7ext3"},
        {140, 14, 0, "1.4"},
        {200, 20, 0, "2.0"},
        {100, 10, 0, "1.0"},
        {179, 17, 9, "1.7ext9"},
        {180, 18, 0, "Unknown PDF version"},
        {141, 14, 1, "Unknown PDF version"},
        {0, 0, 0, "Unknown PDF version"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(kiv_pdc_get_pdf_version(r.full), r.version) << r.full;
        EXPECT_EQ(kiv_pdc_get_pdf_extensionlevel(r.full), r.level) << r.full;
        EXPECT_EQ(std::string(kiv_pdc_get_pdf_fullversion(r.full)), r.text) << r.full;
    }
}

} // namespace
