// kivprobe transparency against a search over the objects qpdf prints, over a sample of the
// corpus (tests/compare_transparency.py): at least 100 pages, 97% of them agreeing.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(TransparencyAgainstQpdf, PagesAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "qpdf not installed";
    int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_transparency.py " KIVPROBE " '" +
        kivtest::corpus_dir() +
        "' --step 12 --max-pages 4 --budget 1800 --strict --min-pages 100 "
        "--min-agreement 97 -v");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "too few pages compared, or agreement (kivprobe errors counted as "
                        "disagreements) below 97%";
}

} // namespace
