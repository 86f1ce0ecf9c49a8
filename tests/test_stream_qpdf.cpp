// kivprobe stream against qpdf over a sample of the corpus (tools/compare/compare_streams.py).
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(StreamsAgainstQpdf, DecodedBytesAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "qpdf not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_FIXTURE_DIR
                                     "/../../tools/compare/compare_streams.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() +
                                     "' --step 24 --min-agreement 97 --min-page-agreement 95 "
                                     "--min-streams 200 --min-files 40");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    // files qpdf repairs with warnings take part: the reader's repairs are checked too
    EXPECT_EQ(rc, 0) << "too little compared, or agreement with qpdf below 97% (streams) or 95% "
                        "(page counts)";
}

} // namespace
