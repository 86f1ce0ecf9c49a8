// kivprobe tree and kivprobe text in word mode on the word-finder fixtures: the result hierarchy
// in pre-order with boxes (Helvetica 12: "Hello" 27.34 wide from the standard metrics), usage
// errors, and the units of each granularity.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

kivtest::run_result probe(const std::string &args)
{
    return kivtest::run_command(std::string(KIVPROBE) + " " + args + " 2>&1");
}

std::string fixture(const char *name)
{
    return std::string("'") + KIV_FIXTURE_DIR + "/wordfinder/" + name + "'";
}

TEST(ProbeTree, Golden)
{
    struct {
        const char *fixture, *pageopt;
        std::string out;
    } const rows[] = {
        {"two_lines.pdf", "",
         "page 0.00 0.00 612.00 792.00\n"
         "  zone 70.00 681.60 166.69 714.40\n"
         "    word 72.00 700.00 99.34 712.00 Hello\n"
         "    word 102.67 700.00 132.68 712.00 brave\n"
         "    word 136.02 700.00 164.69 712.00 world\n"
         "    word 72.00 684.00 110.69 696.00 second\n"
         "    word 114.02 684.00 132.70 696.00 line\n"
         "    word 136.03 684.00 160.04 696.00 here\n"},
        {"hyphen.pdf", "",
         "page 0.00 0.00 612.00 792.00\n"
         "  zone 70.00 681.60 130.02 714.40\n"
         "    word 72.00 700.00 85.34 712.00 an\n"
         "    hyphgroup 88.68 700.00 122.02 712.00 example\n"
         "      word 88.68 700.00 122.02 712.00 exam\n"
         "      word 72.00 684.00 88.01 696.00 ple\n"
         "    word 91.34 684.00 128.02 696.00 follows\n"},
        // without dehyphenation the hyphen stays and there is no group
        {"hyphen.pdf", " --pageopt 'contentanalysis={dehyphenate=false}'",
         "page 0.00 0.00 612.00 792.00\n"
         "  zone 70.00 681.60 130.02 714.40\n"
         "    word 72.00 700.00 85.34 712.00 an\n"
         "    word 88.68 700.00 122.02 712.00 exam-\n"
         "    word 72.00 684.00 88.01 696.00 ple\n"
         "    word 91.34 684.00 128.02 696.00 follows\n"},
        // the page area of a page turned by 90 degrees is the turned crop box; the zone's
        // words read top line first (pdftotext -layout: "second column" above "upward words")
        {"rotate90_turned.pdf", "",
         "page 0.00 0.00 792.00 612.00\n"
         "  zone 98.00 309.60 182.70 342.40\n"
         "    word 100.00 328.00 138.69 340.00 second\n"
         "    word 142.02 328.00 180.70 340.00 column\n"
         "    word 100.00 312.00 139.35 324.00 upward\n"
         "    word 142.68 312.00 174.69 324.00 words\n"},
        // a page without words gives nothing to analyse: no hierarchy
        {"empty_page.pdf", "", ""},
        // unless its layout analysis is skipped: then the whole-page zone stands empty
        {"empty_page.pdf", " --pageopt 'layoutanalysis={forcelayoutanalysis=0}'",
         "page 0.00 0.00 612.00 792.00\n"
         "  zone 0.00 0.00 612.00 792.00\n"},
    };
    for (const auto &r : rows) {
        kivtest::run_result got =
            probe(std::string("tree ") + fixture(r.fixture) + " 1" + r.pageopt);
        EXPECT_EQ(got.out, r.out) << r.fixture << r.pageopt;
        EXPECT_EQ(got.status, 0) << r.fixture;
    }
}

TEST(ProbeTree, UsageAndErrors)
{
    EXPECT_EQ(probe("tree").status, 2);
    EXPECT_EQ(probe("tree " + fixture("two_lines.pdf")).status, 2);
    EXPECT_EQ(probe("tree " + fixture("two_lines.pdf") + " 0").status, 2);
    EXPECT_EQ(probe("tree " + fixture("two_lines.pdf") + " 1 --pageopt").status, 2);
    kivtest::run_result past = probe("tree " + fixture("two_lines.pdf") + " 2");
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.out.rfind("error 8206", 0), 0u) << past.out;
    kivtest::run_result bad =
        probe("tree " + fixture("two_lines.pdf") + " 1 --pageopt 'docstyle=poetry'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.rfind("error ", 0), 0u) << bad.out;
}

TEST(ProbeText, Granularities)
{
    struct {
        const char *granularity;
        std::string out;
    } const rows[] = {
        {"word", "Hello\nbrave\nworld\nsecond\nline\nhere\n\f\n"},
        {"line", "Hello brave world\nsecond line here\n\f\n"},
        {"zone", "Hello brave world\nsecond line here\n\f\n"},
        {"page", "Hello brave world\nsecond line here\n\f\n"},
    };
    for (const auto &r : rows) {
        kivtest::run_result got =
            probe("text " + fixture("two_lines.pdf") + " --granularity " + r.granularity);
        EXPECT_EQ(got.out, r.out) << r.granularity;
        EXPECT_EQ(got.status, 0) << r.granularity;
    }
}

// The document's dehyphenation rule settles the hyphen a dehyphenated part ends with: removed by
// default, kept, or replaced by another character in the part's text.
TEST(ProbeText, DehyphenationRuleSettlesTheHyphen)
{
    struct {
        const char *docopt;
        std::string joined;
    } const rows[] = {
        {"", "example"},
        {"fold={{_dehyphenation preserve}}", "exam-ple"},
        {"fold={{_dehyphenation U+2010}}", "exam\u2010ple"},
    };
    for (const auto &r : rows) {
        kivtest::run_result got = probe("text " + fixture("hyphen.pdf") +
                                        " --granularity word --docopt '" + r.docopt + "'");
        EXPECT_EQ(got.out, "an\n" + r.joined + "\nfollows\n\f\n") << r.docopt;
        EXPECT_EQ(got.status, 0) << r.docopt;
    }
}

// A line may end with the hyphen of a compound ("state-of-", "forty-"): the line-end rule joins
// any lowercase continuation, as pdftotext does; the dehyphenation rule preserve keeps the
// hyphen, and dehyphenate=false leaves both parts as they stand.
TEST(ProbeText, HyphenatedCompoundsAtLineEnds)
{
    struct {
        const char *options;
        std::string out;
    } const rows[] = {
        {"", "a state-ofthe-art\nmethod for fortyeight\ntables\n\f\n"},
        {" --docopt 'fold={{_dehyphenation preserve}}'",
         "a state-of-the-art\nmethod for forty-eight\ntables\n\f\n"},
        {" --pageopt 'contentanalysis={dehyphenate=false}'",
         "a state-of-\nthe-art method for forty-\neight tables\n\f\n"},
    };
    for (const auto &r : rows) {
        kivtest::run_result got =
            probe("text " + fixture("hyphen_compounds.pdf") + " --granularity page" + r.options);
        EXPECT_EQ(got.out, r.out) << r.options;
        EXPECT_EQ(got.status, 0) << r.options;
    }
    if (std::system("pdftotext -v > /dev/null 2>&1") == 0) {
        kivtest::run_result peer =
            kivtest::run_command("pdftotext " + fixture("hyphen_compounds.pdf") + " - 2>/dev/null");
        EXPECT_EQ(peer.status, 0);
        EXPECT_EQ(peer.out.substr(0, 39), "a state-ofthe-art method for fortyeight");
    }
}

} // namespace
