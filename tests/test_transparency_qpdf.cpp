// kivprobe transparency against a search over the objects qpdf prints, over a sample of the
// corpus (tests/compare_transparency.py): every page both answer must agree.
#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

TEST(TransparencyAgainstQpdf, PagesAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                     "/tests/compare_transparency.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() +
                                     "' --step 6 --max-pages 4 --budget 300 --strict -v");
    if (rc == 77)
        GTEST_SKIP() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a page where kivprobe and the object search disagree";
}

} // namespace
