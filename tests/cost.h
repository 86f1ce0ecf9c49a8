// Cost checks that hold on any machine. A test never compares a time with a fixed number of
// seconds: it compares the processor time of the work under test with the processor time of a
// fixed reference job measured in the same process, so a slower machine, a busier one or a
// sanitizer build stretches both. Limits are an order of magnitude above what the work costs;
// the exact limits in seconds are measured by bench/ on the release build.
#ifndef KIV_TEST_COST_H
#define KIV_TEST_COST_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <time.h>
#include <vector>

namespace kivtest
{

// Processor time (user and system) this process has used.
inline double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Processor time of fn().
template <class F> double cpu_seconds_of(F &&fn)
{
    const double start = process_cpu_seconds();
    fn();
    return process_cpu_seconds() - start;
}

namespace detail
{
// Sorting, searching and tree inserts over pseudo-random numbers: the branches, memory traffic
// and allocations engine code is made of, built with the same flags (sanitizers included).
inline uint64_t reference_job()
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
} // namespace detail

// Processor time of the reference job, the least of three runs, measured once per process: about
// 20 ms in the release build and 60 ms under the sanitizers on the 8-core machine of 2026 where
// the limits were set. A test's limit is a number of these units.
inline double reference_seconds()
{
    static const double seconds = [] {
        double best = 1e9;
        volatile uint64_t sink = 0;
        for (int i = 0; i < 3; ++i)
            best = std::min(best, cpu_seconds_of([&] { sink = sink + detail::reference_job(); }));
        return std::max(best, 1e-3);
    }();
    return seconds;
}

// Processor time of fn() in reference units.
template <class F> double cost_units_of(F &&fn)
{
    const double units = reference_seconds(); // measured first, outside fn's time
    return cpu_seconds_of(fn) / units;
}

} // namespace kivtest

#endif
