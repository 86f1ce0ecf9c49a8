// The page numbers of destinations (outline items, links, article beads) over page trees with a
// bad kid of every kind at every place, with an inner /Count right and too high
// (tests/compare_page_numbers.py): each names the page on which `kivprobe text` shows the page
// it points at, and that page reads as pdftotext's page of it (pdftotext reads no page past a
// null kid: those 84 are compared with text only). The minimums are the counts compared today
// (86 trees), so that a destination that drops out of the comparison fails it.
#include "run_command.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(PageNumbersAgainstText, DestinationsPastBadKidsAndLyingCounts)
{
    const int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                           "/tests/compare_page_numbers.py " KIVPROBE
                                           " --min-destinations 1032 --min-peer 948");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    EXPECT_EQ(rc, 0) << "a destination names another page than the one text shows";
}

} // namespace
