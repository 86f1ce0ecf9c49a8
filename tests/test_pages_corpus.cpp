// kivprobe page against pdfinfo's boxes and kivprobe content against a reference tokenizer over
// qpdf's decoded streams, over a sample of the corpus (tests/compare_page_boxes.py and
// tests/compare_content_ops.py). A kivprobe error counts as a disagreement.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

int compare(const std::string &script, const std::string &args)
{
    return kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR "/tests/" + script + " " +
                                   KIVPROBE " '" + kivtest::corpus_dir() + "' " + args);
}

TEST(PageBoxesAgainstPdfinfo, BoxesAndRotationAgree)
{
    int rc = compare("compare_page_boxes.py",
                     "--step 20 --max-pages 3 --budget 1800 --strict --min-pages 40 "
                     "--min-agreement 97 -v");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir() << " or no pdfinfo";
    EXPECT_EQ(rc, 0) << "too few pages compared or agreement with pdfinfo below 97%";
}

TEST(ContentOperatorsAgainstQpdf, OperatorSequencesAgree)
{
    int rc = compare("compare_content_ops.py",
                     "--step 20 --max-pages 2 --budget 1800 --strict --min-pages 40 "
                     "--min-agreement 90 -v");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir() << " or no qpdf";
    EXPECT_EQ(rc, 0) << "too few pages compared or agreement below 90%";
}

} // namespace
