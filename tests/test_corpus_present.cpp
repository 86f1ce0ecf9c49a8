// The corpus comparisons skip when no corpus sits beside the checkout, which is right for a bare
// clone. Where the corpus is expected (.ci/run sets KIV_REQUIRE_CORPUS), its absence is a
// failure, so that a missing corpus cannot turn every corpus comparison into a silent skip.
#include "run_command.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(Corpus, PresentWhereExpected)
{
    const char *required = getenv("KIV_REQUIRE_CORPUS");
    if (required == nullptr || *required == 0 || std::string(required) == "0")
        GTEST_SKIP() << "KIV_REQUIRE_CORPUS not set: the corpus comparisons may skip";
    const std::string index = kivtest::corpus_dir() + "/INDEX.tsv";
    std::ifstream in(index);
    ASSERT_TRUE(in) << "KIV_REQUIRE_CORPUS is set but there is no corpus at "
                    << kivtest::corpus_dir();
    int files = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.rfind("file\t", 0) != 0)
            ++files;
    // the comparisons sample every 40th file and want dozens of them
    EXPECT_GE(files, 200) << index << " lists too few files";
}

} // namespace
