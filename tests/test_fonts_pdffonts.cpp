// zolt's "fonts" list against pdffonts over a sample of the corpus (tests/compare_fonts.py):
// every fonts[i]/fullname of a file must be among the names pdffonts lists for it, for at least
// 98% of the files; a kivprobe error counts as a disagreement. Recall, pdffonts' names that zolt
// finds, must reach what it reaches today (88.6%: the misses are fonts of form fields and
// annotations, which pdffonts lists and no page uses), so that a list that leaves fonts out
// does not agree by default.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(FontsAgainstPdffonts, EveryListedFontIsKnownToPdffonts)
{
    if (system("pdffonts -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdffonts not installed";
    int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_fonts.py " KIVPROBE " '" +
        kivtest::corpus_dir() +
        "' --step 40 --budget 1800 --min-pages 15 --min-recall 88 --strict");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0)
        << "fewer files than wanted, agreement below 98%, recall below 88%, or a crash";
}

TEST(FontsAgainstPdffonts, FixtureNamesAgree)
{
    if (system("pdffonts -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdffonts not installed";
    // the fixture's three fonts, one with a subset prefix; the script's own corpus walk is not
    // needed for one file, so both tools run here
    const std::string file = KIV_FIXTURE_DIR "/zoltres/resources.pdf";
    auto ours =
        kivtest::run_command(std::string(KIVPROBE) + " zoltlist '" + file + "' fonts fullname");
    ASSERT_EQ(ours.status, 0) << ours.out;
    auto theirs = kivtest::run_command("pdffonts '" + file + "'");
    ASSERT_EQ(theirs.status, 0);
    int checked = 0;
    size_t pos = ours.out.find('\n');
    while (pos != std::string::npos && pos + 1 < ours.out.size()) {
        size_t end = ours.out.find('\n', pos + 1);
        std::string line = ours.out.substr(pos + 1, end - pos - 1);
        pos = end;
        const std::string prefix = " name ";
        size_t at = line.find(prefix);
        ASSERT_NE(at, std::string::npos) << line;
        const std::string name = line.substr(at + prefix.size());
        EXPECT_NE(theirs.out.find("\n" + name + " "), std::string::npos) << name;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

} // namespace
