// kivprobe opens what qpdf and pdfinfo both read, with their page counts, page 1 boxes and
// rotation, and streams (tools/compare/compare_open.py): the repair fixtures all agree; a
// sample of the corpus at least as well as today (99.5%: all of them; the README names the
// files of the whole corpus that differ). The script names the files the peers do not both
// read; the minimums are the counts compared today (29 of the 32 repair fixtures: the peers
// refuse encrypt_metadata_key_without_suffix, trailer_nested_too_deep and
// trailer_value_unclosed; 58 of the 62 sampled corpus files), so that a file that drops out
// of the comparison fails it.
#include "run_command.h"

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
                                     "/repairs --min-agreement 100 --min-files 29");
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

} // namespace
