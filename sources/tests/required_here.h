// Whether every test must run here: in CI (CI=true, or KIV_REQUIRE_CORPUS as .ci/run sets it) a
// test that lacks its display fails instead of skipping.
#pragma once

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
