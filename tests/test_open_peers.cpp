// kivprobe opens what qpdf and pdfinfo both read, with their page counts, page 1 boxes and
// rotation, and streams (tools/compare/compare_open.py): the repair fixtures all agree; a
// sample of the corpus at least as well as today (99.5%: all of them; the README names the
// files of the whole corpus that differ). The script names the files the peers do not both
// read; the minimums are the counts compared today (33 of the 36 repair fixtures: the peers
// refuse encrypt_metadata_key_without_suffix, trailer_nested_too_deep and
// trailer_value_unclosed; 58 of the 62 sampled corpus files), so that a file that drops out
// of the comparison fails it.
#include "run_command.h"
#include "text_words.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace
{

const std::string script =
    "/usr/bin/python3 " KIV_SOURCE_DIR "/tools/compare/compare_open.py " KIVPROBE " ";

TEST(OpenAgainstPeers, RepairFixturesAgree)
{
    int rc = kivtest::run_comparison(script + KIV_FIXTURE_DIR
                                     "/repairs --min-agreement 100 --min-files 33");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "qpdf or pdfinfo not installed";
    EXPECT_EQ(rc, 0) << "a repair fixture differs from the peers";
}

TEST(OpenAgainstPeers, CorpusSampleAgrees)
{
    if (!std::ifstream(kivtest::corpus_dir() + "/INDEX.tsv"))
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    int rc = kivtest::run_comparison(script + "'" + kivtest::corpus_dir() +
                                     "' --step 20 --streams 3 --min-agreement 99.5 --min-files 58");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "qpdf or pdfinfo not installed";
    EXPECT_EQ(rc, 0) << "fewer than 99.5% of the sampled files agree with the peers";
}

bool have(const char *tool)
{
    return system((std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

// Incremental updates whose table numbers a subsection otherwise than its objects (the headers at
// its offsets say which they are): the text is the updated one, as pdftotext and mutool print
// it, and `text` says how it read the section; a correctly numbered update reads as written,
// without a warning, and so does a section "1 3" that lacks the free head entry.
TEST(OpenAgainstPeers, UpdateTablesReadAsTheirHeadersSay)
{
    if (!have("pdftotext -v") || !have("mutool -v"))
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
    struct update_case {
        const char *name;
        const char *words; // what the peers print, checked against them too
        bool warned;
    };
    const update_case cases[] = {
        {"update_numbered_right.pdf", "one deux", false},
        {"update_subsection_one_low.pdf", "one deux", true},
        {"update_section_1_3_without_free_head.pdf", "two two", false},
    };
    for (const update_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = std::string("'") + KIV_FIXTURE_DIR + "/repairs/" + c.name + "'";
        kivtest::run_result ours =
            kivtest::run_command(std::string(KIVPROBE) + " text " + pdf + " 2>/dev/null");
        kivtest::run_result err =
            kivtest::run_command(std::string(KIVPROBE) + " text " + pdf + " 2>&1 >/dev/null");
        kivtest::run_result poppler = kivtest::run_command("pdftotext -q " + pdf + " -");
        kivtest::run_result mupdf =
            kivtest::run_command("mutool draw -q -F txt -o - " + pdf + " 2>/dev/null");
        EXPECT_EQ(ours.status, 0) << err.out;
        EXPECT_EQ(words(ours.out), c.words);
        EXPECT_EQ(words(poppler.out), c.words);
        EXPECT_EQ(words(mupdf.out), c.words);
        EXPECT_EQ(err.out.find("its offsets hold") != std::string::npos, c.warned) << err.out;
        EXPECT_EQ(err.out.find("error") != std::string::npos, false) << err.out;
    }
}

// Every entry in use of a document and its update pointed at each other object's header: the
// object is read where its newest header stands, as pdftotext reads it, and text and KIVML say
// the misplaced entry once (tests/check_misplaced_entries.py); repair=none makes it an error.
TEST(OpenAgainstPeers, MisplacedEntriesAreReadWhereTheirObjectsStand)
{
    const int rc =
        kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                "/tests/check_misplaced_entries.py " KIVPROBE " --min-copies 40");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    EXPECT_EQ(rc, 0) << "a misplaced entry is read otherwise than pdftotext reads it, or unsaid";
}

} // namespace
