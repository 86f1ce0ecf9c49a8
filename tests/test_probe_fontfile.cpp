// kivprobe fontfile and type1enc: their output formats on the fixtures, and a sample of the
// installed font packages against fontTools (tests/compare_fontfiles.py).
#include "run_command.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace
{

// Each test runs kivprobe as a child process through `probe()` and holds its text and exit status
// against literals, except the last, which leaves the comparing to a Python script and sees its
// exit status alone. The tests share nothing but this path prefix, so their order is free. It ends
// in a slash because file names are appended to it directly.
const std::string fonts = KIV_FIXTURE_DIR "/fonts/";

std::string probe(const std::string &args, int *status)
{
    // Standard error is merged in, so error messages can be matched in the same string; a warning
    // would land there too and upset the exact matches.
    return kivtest::run(std::string(KIVPROBE) + " " + args + " 2>&1", status);
}

TEST(ProbeFontfile, HeaderNamesTheFormat)
{
    struct row {
        const char *file;
        const char *head;
    };
    // The ":1" picks a font inside the collection; ":7" in the error test below asks for one it
    // lacks.
    const row rows[] = {
        {"ttc3.ttc:1", "glyphs: 6\nunitsperem: 1000\nformat: TTC\n"},
        {"woff_compressed.woff", "glyphs: 6\nunitsperem: 1000\nformat: WOFF\n"},
        {"upem_2048.ttf", "glyphs: 6\nunitsperem: 2048\nformat: TTF\n"},
        {"cff_charset0.cff", "glyphs: 4\nunitsperem: 1000\nformat: CFF\n"},
    };
    for (const row &r : rows) {
        int st = -1;
        std::string out = probe("fontfile " + fonts + r.file, &st);
        EXPECT_EQ(st, 0) << r.file;
        // Just the first lines are compared; output shorter than `head` compares unequal.
        EXPECT_EQ(out.substr(0, std::string(r.head).size()), r.head) << r.file;
    }
}

TEST(ProbeFontfile, ValuesAndNamesLines)
{
    int st = -1;
    std::string out = probe("fontfile " + fonts + "cmap_310_12.ttf", &st);
    ASSERT_EQ(st, 0);
    // The newlines at both ends pin whole lines, so "U+0042 21" would not pass for "U+0042 2", and
    // the two lines must be adjacent.
    EXPECT_NE(out.find("\nU+0041 1\nU+0042 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nU+1D400 3\nU+1D401 4\n"), std::string::npos) << out;
    out = probe("fontfile --names " + fonts + "cff_charset2.cff", &st);
    ASSERT_EQ(st, 0);
    EXPECT_NE(out.find("format: CFF\n0 .notdef\n1 a\n2 b\n3 c\n4 d\n5 special\n"),
              std::string::npos)
        << out;
}

TEST(ProbeFontfile, UnreadableFilesReportTheError)
{
    struct row {
        const char *file;
        const char *line;
    };
    const row rows[] = {
        {"woff_bad_zlib.woff", "error 7094: Couldn't uncompress TrueType table 'cmap'"},
        {"ttc3.ttc:7", "error 7074: Font not found in TrueType Collection file"},
        {"cff_two_names.cff", "error 7081: OpenType font with multiple font entries"},
        {"dir_past_image.ttf", "error 7073: Corrupt TrueType font file"},
    };
    for (const row &r : rows) {
        int st = -1;
        std::string out = probe("fontfile " + fonts + r.file, &st);
        EXPECT_EQ(st, 1) << r.file;
        // `rfind` from position 0 matches only at the start, so the error must be the first thing
        // printed.
        EXPECT_EQ(out.rfind(r.line, 0), 0u) << out;
    }
}

TEST(ProbeType1enc, NamedAndArrayEncodings)
{
    const std::string urw = "/usr/share/fonts/type1/urw-base35/";
    int st = -1;
    std::string out = probe("type1enc " + urw + "NimbusRoman-Regular.t1", &st);
    // Only a file that can't be opened counts as not installed; another failure goes on to the
    // comparison below and fails there.
    if (st != 0 && out.find("error 1016") != std::string::npos)
        KIV_SKIP_UNLESS_REQUIRED() << "fonts-urw-base35 not installed";
    EXPECT_EQ(out, "StandardEncoding\n");
    out = probe("type1enc " + urw + "StandardSymbolsPS.t1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("\n41 Alpha\n"), std::string::npos);
    // One line for each of the 256 codes, which are printed in hexadecimal: Alpha's 41 is code 65.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 256);
}

TEST(FontfileAgainstFontTools, SampleOfInstalledFontsAgrees)
{
    int rc =
        kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                "/tests/compare_fontfiles.py " KIVPROBE " --step 5 --budget 1800");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no font package installed";
    EXPECT_EQ(rc, 0) << "a font where kivprobe and fontTools disagree";
}

} // namespace
