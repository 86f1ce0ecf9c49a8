// kivprobe text and chars against pdftotext -raw and mutool's character origins
// (tests/compare_text.py): the engine's fixtures exactly, and a sample of the corpus with the
// floors the engine reaches today (README), so that a fault in the glyph loop shows as a drop:
// the mean, and each page that read at least 0.98 when tests/compare_text_pages.tsv was
// recorded (133 of the 138 sampled pages), so that one page cannot fall to zero unseen.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

const std::string script = "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_text.py " KIVPROBE;

TEST(TextAgainstReferences, FixturesAgreeExactly)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftotext or mutool not installed";
    int rc = kivtest::run_comparison(script + " " KIV_SOURCE_DIR "/tests/fixtures/engine"
                                              " --strict --min-mean 1.0 --min-origins 1.0");
    EXPECT_EQ(rc, 0);
}

// PDFs made by pdflatex, Ghostscript and LibreOffice (committed, tests/fixtures/realfonts):
// kivprobe glyphs against the glyph tables mutool gave when they were made, and both kivprobe
// glyphs and text against pdftotext and mutool now. pdftotext joins pdflatex's spacing accents
// with their letters where the engine, at glyph granularity, keeps them apart (one pair of
// characters on that page), hence the floor below 1.
TEST(TextAgainstReferences, RealFontFixtures)
{
    const std::string dir = KIV_SOURCE_DIR "/tests/fixtures/realfonts";
    EXPECT_EQ(kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                      "/tests/check_glyph_tables.py " KIVPROBE " " + dir),
              0);
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftotext or mutool not installed";
    EXPECT_EQ(kivtest::run_comparison(script + " " + dir +
                                      " --strict --min-mean 0.99 --min-origins 1.0"),
              0);
    EXPECT_EQ(kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                      "/tests/compare_glyphs.py " KIVPROBE " " + dir +
                                      " --strict --min-mean 0.99"),
              0);
}

TEST(TextAgainstReferences, CorpusSample)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "pdftotext not installed";
    int rc = kivtest::run_comparison(script + " '" + kivtest::corpus_dir() +
                                     "' --step 9 --max-pages 2 --budget 600 --jobs 2 --strict"
                                     " --min-mean 0.955 --min-origins 0.99 --page-floor " KIV_SOURCE_DIR
                                     "/tests/compare_text_pages.tsv");
    if (rc == 77)
        GTEST_SKIP() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a figure below its floor, nothing compared, or a crash";
}

TEST(TextAgainstReferences, ProbeFormatsAndErrors)
{
    struct row {
        std::string args;
        int status;
        std::string out;
    };
    const std::string dir = KIV_SOURCE_DIR "/tests/fixtures/engine/";
    const row rows[] = {
        {"text " + dir + "actualtext.pdf --granularity glyph", 0, "fiCDEF\f"},
        {"chars " + dir + "tounicode.pdf 1", 0, "U+0066 1 72.00 92.00 8.00 0.00 12.00 0\n"},
        {"text " + dir + "missing_tf.pdf --granularity glyph", 1,
         "error 8210: Page contains text, but no font has been set\n"},
        {"text " + dir + "actualtext.pdf --granularity glyph --pages 2-2", 0, ""},
        {"text " + dir + "nonexistent.pdf --granularity glyph", 1, "error 1016: "},
    };
    for (const row &r : rows) {
        kivtest::run_result res = kivtest::run_command(std::string(KIVPROBE) + " " + r.args);
        EXPECT_EQ(res.status, r.status) << r.args;
        EXPECT_EQ(res.out.substr(0, r.out.size()), r.out) << r.args;
    }
}

} // namespace
