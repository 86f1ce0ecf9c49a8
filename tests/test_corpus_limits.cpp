// The named limits refuse no real file: kivprobe over a sample of the corpus
// (tests/corpus_limits.py), documents, pages and stream objects, with no error or log line
// naming a limit.
#include "run_command.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(CorpusLimits, NoRealFileIsRefused)
{
    int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/corpus_limits.py " KIVPROBE " '" +
        kivtest::corpus_dir() +
        "' --step 24 --max-pages 2 --max-streams 12 --jobs 2 --budget 1800");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a real file refused by a limit, or too little checked";
}

} // namespace
