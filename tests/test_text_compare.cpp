// kivprobe text and chars against pdftotext -raw and mutool's character origins
// (tests/compare_text.py): the engine's fixtures exactly, and a sample of the corpus with the
// floors the engine reaches today (README), so that a fault in the glyph loop shows as a drop:
// the mean, and each page that read at least 0.98 when tests/compare_text_pages.tsv was
// recorded (133 of the 138 sampled pages), so that one page cannot fall to zero unseen.
#include "run_command.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace
{

const std::string script = "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_text.py " KIVPROBE;

TEST(TextAgainstReferences, FixturesAgreeExactly)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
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
                                      "/tests/check_glyph_tables.py " KIVPROBE " " +
                                      dir),
              0);
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
    EXPECT_EQ(
        kivtest::run_comparison(script + " " + dir + " --strict --min-mean 0.99 --min-origins 1.0"),
        0);
    EXPECT_EQ(kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                      "/tests/compare_glyphs.py " KIVPROBE " " +
                                      dir + " --strict --min-mean 0.99"),
              0);
}

TEST(TextAgainstReferences, CorpusSample)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    int rc =
        kivtest::run_comparison(script + " '" + kivtest::corpus_dir() +
                                "' --step 18 --max-pages 2 --budget 1800 --jobs 2 --strict"
                                " --min-mean 0.955 --min-origins 0.99 --page-floor " KIV_SOURCE_DIR
                                "/tests/compare_text_pages.tsv");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a figure below its floor, nothing compared, or a crash";
}

TEST(TextAgainstReferences, ProbeFormatsAndErrors)
{
    // errors go to standard error, never into the text; pages past the end are an error
    struct row {
        std::string args;
        int status;
        std::string out, err;
    };
    const std::string dir = KIV_SOURCE_DIR "/tests/fixtures/engine/";
    const std::string usage = KIV_SOURCE_DIR "/tests/fixtures/usage/";
    const row rows[] = {
        {"text " + dir + "actualtext.pdf --granularity glyph", 0, "fiCDEF\n\f\n", ""},
        {"chars " + dir + "tounicode.pdf 1", 0, "U+0066 1 72.00 92.00 8.00 0.00 12.00 0\n", ""},
        {"text " + dir + "missing_tf.pdf --granularity glyph", 1, "",
         "page 1: error 8210: Page contains text, but no font has been set\n"},
        {"text " + dir + "actualtext.pdf --granularity glyph --pages 2-2", 1, "",
         "error 8206: Invalid page number 2 (the document has 1 page)\n"},
        {"text " + dir + "nonexistent.pdf --granularity glyph", 1, "", "error 1016: "},
        // a failing page keeps its form feed, the next pages are read, the status says it
        {"text " + usage + "pagefail.pdf", 1, "First page\n\f\fThird page\n\f\n",
         "page 2: error 8210: Page contains text, but no font has been set\n"},
        {"text " + usage + "pagefail.pdf --pages 3-3 --granularity word", 0, "Third\npage\n\f\n",
         ""},
        // the pages of a range that exist are read, the rest is an error
        {"text " + usage + "pagefail.pdf --pages 3-9", 1, "Third page\n\f\n",
         "error 8206: Invalid page number 4 (the document has 3 pages)\n"},
        {"text " + usage + "pagefail.pdf --pages 5-2147483647", 1, "",
         "error 8206: Invalid page number 5 (the document has 3 pages)\n"},
        {"--help", 0, "usage: kivprobe COMMAND", ""},
    };
    for (const row &r : rows) {
        const std::string err = ::testing::TempDir() + "/probe_stderr.txt";
        kivtest::run_result res =
            kivtest::run_command(std::string(KIVPROBE) + " " + r.args + " 2>'" + err + "'");
        std::ifstream in(err);
        std::string got_err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(res.status, r.status) << r.args;
        EXPECT_EQ(res.out.substr(0, r.out.size()), r.out) << r.args;
        if (r.out.empty() && r.status != 0) {
            EXPECT_EQ(res.out.find("error"), std::string::npos) << r.args;
        }
        EXPECT_EQ(got_err.substr(0, r.err.size()), r.err) << r.args;
        if (r.err.empty()) {
            EXPECT_EQ(got_err, "") << r.args;
        }
    }
}

// Data the page needs that the resource file does not lead to is named on standard error and
// fails the run; the same page with its CMaps gives its text cleanly.
TEST(TextAgainstReferences, MissingCMapIsNamed)
{
    const std::string usage = KIV_SOURCE_DIR "/tests/fixtures/usage/";
    const std::string err = ::testing::TempDir() + "/probe_missing.txt";
    auto run = [&](const std::string &env) {
        kivtest::run_result r =
            kivtest::run_command(env + " " KIVPROBE " text '" + usage + "cjk.pdf' 2>'" + err + "'");
        std::ifstream in(err);
        return std::make_pair(
            r, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    };
    auto [bad, bad_err] = run("KIVRESOURCEFILE='" + usage + "no_cmaps.upr'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad_err.find("warning: CMap '90ms-RKSJ-H' not found"), std::string::npos) << bad_err;
    EXPECT_EQ(bad.out.find("error"), std::string::npos);
    auto [good, good_err] = run("");
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good_err, "");
    // the page's string decoded with code page 932: 日本語の文書, one word per ideograph
    EXPECT_EQ(good.out, "\u65E5 \u672C \u8A9E \u306E \u6587 \u66F8\n\f\n");
}

} // namespace
