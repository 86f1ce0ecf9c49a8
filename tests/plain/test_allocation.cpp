// The engine's allocation where a sanitized process cannot show it: the sanitizers' allocator
// replaces the C library's heap, and a failed operator new ends a sanitized process instead of
// throwing. Built only without the sanitizers; CI builds it in a plain build of its own
// (scripts/test.sh).
#include "kiv_engine.h"
#include "kivlib.h"
#include "pc_core.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// In a child with a low address-space limit: running out of memory inside a try level is error
// 1000 with the C++ runtime named, not an abort.
TEST(Allocation, OutOfMemoryIsError1000)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim{256L << 20, 256L << 20};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(10);
        const size_t block = size_t(64) << 20;
        pdc_core *core =
            kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        if (core == nullptr)
            _exit(11);
        int caught = kiv_pdc_try(core, [&] {
            std::vector<std::unique_ptr<char[]>> blocks;
            for (int i = 0; i < 64; ++i)
                blocks.emplace_back(new char[block]);
        });
        if (caught != 1)
            _exit(12);
        if (kiv_pdc_get_errnum(core) != 1000)
            _exit(13);
        if (std::string(kiv_pdc_get_errmsg(core)) != "Out of memory in function C++ runtime")
            _exit(14);
        kiv_pdc_delete_core(core);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    // 10: no limit set; 11: no core; 12: nothing caught; 13: another error; 14: another message
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Blocks the engine takes from the heap are present at once, not faulted in page by page: every
// page of a run of fresh blocks (a few megabytes, beyond what the heap held) is resident before
// anything is written to them.
TEST(Allocation, FreshHeapBlocksArePresentBeforeTheirFirstTouch)
{
#if !defined(MADV_POPULATE_WRITE)
    FAIL() << "the C library's headers know no MADV_POPULATE_WRITE: the engine cannot ask for it";
#else
    KIV *kiv = KIV_new();
    ASSERT_NE(kiv, nullptr);
    const long page = sysconf(_SC_PAGESIZE);
    const long size = 12 * page;
    std::vector<void *> blocks;
    long pages = 0, absent = 0;
    for (int i = 0; i < 256; ++i) {
        void *mem = kiv_pdc_malloc(kiv->core, size, "test");
        ASSERT_NE(mem, nullptr);
        blocks.push_back(mem);
        // whole pages inside the block only: its first and last pages may be shared
        auto first = (reinterpret_cast<uintptr_t>(mem) + page - 1) / page * page;
        auto end = (reinterpret_cast<uintptr_t>(mem) + size) / page * page;
        std::vector<unsigned char> vec(static_cast<size_t>((end - first) / page));
        ASSERT_EQ(mincore(reinterpret_cast<void *>(first), end - first, vec.data()), 0);
        for (unsigned char v : vec) {
            ++pages;
            absent += (v & 1) == 0;
        }
    }
    for (void *mem : blocks)
        kiv_pdc_free(kiv->core, mem);
    KIV_delete(kiv);
    EXPECT_GE(pages, 256 * 10);
    EXPECT_EQ(absent, 0) << "of " << pages << " pages";
#endif
}

} // namespace
