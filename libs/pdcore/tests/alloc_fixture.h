// A core whose allocator can be told to fail, for walking out-of-memory paths.
#ifndef KIV_TEST_ALLOC_FIXTURE_H
#define KIV_TEST_ALLOC_FIXTURE_H

#include "pc_core.h"

#include <cstdlib>

namespace kivtest
{

// countdown < 0: never fail; otherwise the request after `countdown` successful ones fails.
struct failing_alloc {
    int countdown = -1;
    long live = 0; // blocks handed out and not yet freed

    static void *do_malloc(void *opaque, size_t size, const char *)
    {
        auto *fa = static_cast<failing_alloc *>(opaque);
        if (fa->countdown >= 0 && fa->countdown-- == 0)
            return nullptr;
        ++fa->live;
        return malloc(size);
    }
    static void *do_realloc(void *opaque, void *mem, size_t size, const char *)
    {
        auto *fa = static_cast<failing_alloc *>(opaque);
        if (fa->countdown >= 0 && fa->countdown-- == 0)
            return nullptr;
        if (mem == nullptr)
            ++fa->live;
        return realloc(mem, size);
    }
    static void do_free(void *opaque, void *mem)
    {
        if (mem != nullptr)
            --static_cast<failing_alloc *>(opaque)->live;
        free(mem);
    }

    pdc_core *new_core()
    {
        return kiv_pdc_new_core(nullptr, do_malloc, do_realloc, do_free, this, "KIV", "4", "4.1");
    }
};

// Runs op with the n-th allocation failing, for n = 0, 1, ... until op succeeds. After each
// failure the live block count must be back where it was. Returns the number of failures.
template <class Op>
int fail_each_allocation(failing_alloc &fa, pdc_core *core, Op &&op, long &leaked_at)
{
    leaked_at = -1;
    for (int n = 0; n < 10000; ++n) {
        long before = fa.live;
        fa.countdown = n;
        bool failed = kiv_pdc_try(core, [&] { op(); }) != 0;
        fa.countdown = -1;
        if (!failed)
            return n;
        if (fa.live != before && leaked_at < 0)
            leaked_at = n;
    }
    return -1;
}

} // namespace kivtest

#endif
