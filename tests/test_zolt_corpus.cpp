// kivprobe zolt against qpdf, pdfinfo and pypdf over a sample of the corpus
// (tests/compare_zolt.py): page counts, document info, page sizes, bookmark counts, page labels
// and encryption facts must all agree.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(ZoltAgainstOutsideTools, DocumentFactsAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0 ||
        system("pdfinfo -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "qpdf or pdfinfo not installed";
    int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_zolt.py " KIVPROBE " '" +
        kivtest::corpus_dir() + "' --step 40 --max-pages 2 --jobs 2 --min 150 --strict");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a value where kivprobe zolt and the outside tools disagree";
}

} // namespace
