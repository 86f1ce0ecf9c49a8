// kivprobe stream against qpdf over a sample of the corpus (tools/compare/compare_streams.py).
#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

TEST(StreamsAgainstQpdf, DecodedBytesAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_FIXTURE_DIR
                                     "/../../tools/compare/compare_streams.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() + "' --step 12 --min-agreement 97");
    if (rc == 77)
        GTEST_SKIP() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "agreement with qpdf below 97%";
}

} // namespace
