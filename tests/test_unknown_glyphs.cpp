// Glyphs without a Unicode value are said, not dropped in silence. On a pdflatex page set in
// bitmap Type 3 fonts (tests/fixtures/unknown, make_unknown_glyph_fixtures.py) the ligatures
// are named /a27 ... /a31 and have no ToUnicode: read as codes of WinAnsi they are control
// characters, which the text leaves out (pdftotext gives them as they are); kivprobe text and
// kivml both say once on standard error how many glyphs had no value, as many as mutool draws
// with those codes.
#include "run_command.h"
#include "text_words.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

const std::string kLigatures = std::string(KIV_FIXTURE_DIR) + "/unknown/tex_bitmap_ligatures.pdf";

// The glyphs mutool draws whose code lies below 32 (the font's codes are its glyph numbers).
int mutool_low_codes(const std::string &pdf)
{
    const kivtest::run_result r = kivtest::run_command("mutool trace '" + pdf + "' 2>/dev/null");
    static const std::regex glyph("<g [^>]*glyph=\"([0-9]+)\"");
    int n = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), glyph);
         it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[1]) < 32)
            ++n;
    return n;
}

// The counts of the lines "warning: N unknown glyph(s) ..." on standard error, in order.
std::vector<int> unknown_counts(const std::string &err)
{
    static const std::regex line("(^|\n)warning: ([0-9]+) unknown glyphs? ");
    std::vector<int> counts;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
         ++it)
        counts.push_back(std::stoi((*it)[2]));
    return counts;
}

TEST(UnknownGlyphs, TextAndKivmlSayHowMany)
{
    if (system("mutool -v > /dev/null 2>&1") != 0 || system("pdftotext -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "mutool or pdftotext not installed";
    const int drawn = mutool_low_codes(kLigatures);
    ASSERT_GE(drawn, 5) << "the ligatures of the fixture";
    const std::string probe = std::string(KIVPROBE);
    const kivtest::apart_result text = kivtest::run_apart(probe + " text '" + kLigatures + "'");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(unknown_counts(text.err), std::vector<int>{drawn}) << text.err;
    // pdftotext gives the same codes as control characters; the text is its text without them
    const kivtest::run_result peer =
        kivtest::run_command("pdftotext '" + kLigatures + "' - 2>/dev/null");
    std::string plain;
    int controls = 0;
    for (const char c : peer.out) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\f' && c != '\t')
            ++controls;
        else
            plain += c;
    }
    EXPECT_EQ(controls, drawn);
    EXPECT_FALSE(words(plain).empty());
    EXPECT_EQ(words(text.out), words(plain));
    const kivtest::apart_result kivml = kivtest::run_apart(probe + " kivml '" + kLigatures + "'");
    EXPECT_EQ(kivml.status, 0) << kivml.err;
    EXPECT_EQ(unknown_counts(kivml.err), std::vector<int>{drawn}) << kivml.err;
    EXPECT_NE(kivml.out.find("</KIV>"), std::string::npos);
    // a document whose glyphs all have values says nothing
    const std::string three = std::string(KIV_FIXTURE_DIR) + "/session/three.pdf";
    for (const char *cmd : {" text '", " kivml '"}) {
        const kivtest::apart_result r = kivtest::run_apart(probe + cmd + three + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << cmd;
    }
}

// A glyph whose value is a control character that is white space (a tab, a line end: the
// corpus's pdfkit and split-content-stream files hold such glyphs) has a value; one whose value
// is another control has none. The fixture shows each control of its table twice
// (make_unknown_glyph_fixtures.py); both commands count exactly the others.
TEST(UnknownGlyphs, ControlsThatAreWhiteSpaceHaveAValue)
{
    const std::string dir = std::string(KIV_FIXTURE_DIR) + "/unknown/";
    std::ifstream table(dir + "control_values.tsv");
    int without_value = 0, with_value = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream row(line);
        std::string code, value, kind;
        int times = 0;
        row >> code >> value >> kind >> times;
        (kind == "control" ? without_value : with_value) += times;
    }
    ASSERT_GE(without_value, 10);
    ASSERT_GE(with_value, 10);
    const std::string probe = std::string(KIVPROBE);
    for (const char *cmd : {" text '", " kivml '"}) {
        const kivtest::apart_result r =
            kivtest::run_apart(probe + cmd + dir + "control_values.pdf'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(unknown_counts(r.err), std::vector<int>{without_value}) << cmd << r.err;
    }
    // sound corpus files whose glyphs map to a tab or a line feed say nothing
    int corpus = 0;
    for (const char *name : {"s-pdfkit.pdf", "q-split-content-stream.pdf"}) {
        const std::string file = kivtest::corpus_dir() + "/" + name;
        if (access(file.c_str(), R_OK) != 0)
            continue;
        for (const char *cmd : {" text '", " kivml '"}) {
            const kivtest::apart_result r = kivtest::run_apart(probe + cmd + file + "'");
            EXPECT_EQ(r.status, 0) << name << r.err;
            EXPECT_EQ(unknown_counts(r.err), std::vector<int>{}) << name << cmd << r.err;
            ++corpus;
        }
    }
    if (corpus == 0)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
}

} // namespace
