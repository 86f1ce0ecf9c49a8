// Cost checks that hold on any machine. A test never compares a time with a fixed number of
// seconds: it compares the processor time of the work under test with the processor time of a
// fixed reference job measured in the same process, so a slower machine, a busier one or a
// sanitizer build stretches both. Limits are an order of magnitude above what the work costs;
// the exact limits in seconds are measured by bench/ on the release build.
#ifndef KIV_TEST_COST_H
#define KIV_TEST_COST_H

#include <algorithm>
#include <cstdint>
#include <time.h>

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
// and allocations engine code is made of. It lives in tests/cost.cpp, built with the flags of the
// engine (sanitizers included), not with the lighter optimisation of the test code.
uint64_t reference_job();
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
