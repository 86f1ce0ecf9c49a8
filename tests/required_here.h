// Whether every test must run here: in CI (CI=true, or KIV_REQUIRE_CORPUS as .ci/run sets it) a
// test that lacks what it needs (a reference tool, the corpus, a display) fails instead of
// skipping, so that CI cannot pass by skipping.
#ifndef KIV_TEST_REQUIRED_HERE_H
#define KIV_TEST_REQUIRED_HERE_H

#include <cstdlib>
#include <cstring>

namespace kivtest
{

inline bool required_here()
{
    const char *ci = std::getenv("CI"), *corpus = std::getenv("KIV_REQUIRE_CORPUS");
    if (ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0))
        return true;
    return corpus != nullptr && *corpus != 0 && std::strcmp(corpus, "0") != 0;
}

} // namespace kivtest

// In a test: skips with the message streamed into it on a developer's machine, fails with it in
// CI.  if (!have("mutool -v")) KIV_SKIP_UNLESS_REQUIRED() << "mutool not installed";
#define KIV_SKIP_UNLESS_REQUIRED()                                                                 \
    return GTEST_MESSAGE_(kivtest::required_here() ? "missing where every test must run (CI): "    \
                                                   : "",                                           \
                          kivtest::required_here() ? ::testing::TestPartResult::kFatalFailure      \
                                                   : ::testing::TestPartResult::kSkip)

#endif
