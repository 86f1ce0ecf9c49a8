// The reference job of the cost checks (cost.h), built with the engine's flags.
#include "../cost.h"

#include <map>
#include <vector>

namespace kivtest::detail
{

// The generator's seed is fixed, so each call does the same work on the same numbers. The sum
// takes in the search positions and the map's contents, which keeps the compiler from dropping the
// searches and inserts as unused.
uint64_t reference_job()
{
    uint64_t x = 88172645463325252ull, sum = 0;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<uint64_t> v(1 << 17);
    for (uint64_t &e : v)
        e = next();
    std::sort(v.begin(), v.end());
    for (int i = 0; i < (1 << 15); ++i)
        sum += static_cast<uint64_t>(std::lower_bound(v.begin(), v.end(), next()) - v.begin());
    std::map<uint32_t, uint32_t> m;
    for (int i = 0; i < (1 << 14); ++i)
        m[static_cast<uint32_t>(next())] = static_cast<uint32_t>(i);
    for (const auto &[k, val] : m)
        sum += k ^ val;
    return sum;
}

} // namespace kivtest::detail
