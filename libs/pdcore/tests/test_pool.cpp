// Bit arrays and the item pool.
#include "alloc_fixture.h"
#include "core_fixture.h"
#include "pc_pool.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace
{

using kivtest::CoreTest;

// Bit n lives in byte n / 8 under mask 1 << (n % 8), so bit 9 is byte 1, value 2.
TEST_F(CoreTest, BitArrayLayout)
{
    char *a = kiv_pdc_bitarr_new(core, 20);
    // 20 bits round up to three bytes, and a new array must start with every bit clear.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a[i], 0);
    kiv_pdc_setbit(a, 9);
    EXPECT_EQ(kiv_pdc_getbit(a, 9), 1);
    EXPECT_EQ(kiv_pdc_getbit(a, 8), 0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 2);
    kiv_pdc_setbit(a, 7);
    kiv_pdc_setbit(a, 19);
    // Plain char may be signed, in which case 0x80 would read as -128 and not match without the
    // cast.
    EXPECT_EQ(static_cast<unsigned char>(a[0]), 0x80);
    EXPECT_EQ(a[2], 0x08);
    kiv_pdc_delbit(a, 9);
    kiv_pdc_delbit(a, 10); // clearing a clear bit changes nothing
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(kiv_pdc_getbit(a, 7), 1);
    kiv_pdc_free(core, a);
}

TEST_F(CoreTest, BitArrayMatchesReference)
{
    // Not a multiple of 8: bit 1000 sits alone in byte 125, so a size rounded down would lose it.
    const long nbits = 1001;
    char *a = kiv_pdc_bitarr_new(core, nbits);
    std::vector<bool> ref(nbits);
    // The fixed seed repeats the same sequence on a given C library, so a failure can be
    // reproduced.
    srand(3);
    for (int step = 0; step < 5000; ++step) {
        long bit = rand() % nbits;
        if (rand() % 3 == 0) {
            kiv_pdc_delbit(a, bit);
            ref[static_cast<size_t>(bit)] = false;
        } else {
            kiv_pdc_setbit(a, bit);
            ref[static_cast<size_t>(bit)] = true;
        }
    }
    for (long bit = 0; bit < nbits; ++bit)
        ASSERT_EQ(kiv_pdc_getbit(a, bit), ref[static_cast<size_t>(bit)] ? 1 : 0) << bit;
    kiv_pdc_free(core, a);
}

TEST_F(CoreTest, BitArrayOfNoBitsRaises)
{
    // Counts are signed, so zero, small negatives and the most negative long must all be refused
    // before any size is computed from them.
    for (long n : {0L, -1L, -8L, LONG_MIN})
        EXPECT_EQ(raised([&] { kiv_pdc_bitarr_new(core, n); }), 1910) << n;
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Tried to allocate 0 or negative number of bytes in function pdc_bitarr_new");
}

TEST_F(CoreTest, PoolItemsAreAlignedAndHoldTheirSize)
{
    // The sizes straddle multiples of 8 and 16 and include 0, which must still yield a slot as
    // large as a pointer. Slots lie item_size apart, so item_size has to be a multiple of the
    // strictest alignment for each one to be aligned.
    for (size_t size : {0u, 1u, 4u, 7u, 8u, 9u, 16u, 17u, 24u, 56u, 100u}) {
        pdc_mp *mp = kiv_pdc_mp_new(core, size);
        EXPECT_GE(mp->item_size, std::max<size_t>(size, sizeof(void *))) << size;
        EXPECT_EQ(mp->item_size % alignof(std::max_align_t), 0u) << size;
        // Fill two blocks' worth of items completely; the free list must survive it.
        std::vector<char *> items;
        for (int i = 0; i < 2000; ++i) {
            auto *p = static_cast<char *>(kiv_pdc_mp_alloc(mp));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
            // Writes the whole rounded slot, not just the requested size, so overlapping slots or
            // bookkeeping kept inside a handed-out item would be damaged.
            memset(p, 0xA5, mp->item_size);
            items.push_back(p);
        }
        EXPECT_EQ(std::set<char *>(items.begin(), items.end()).size(), items.size());
        for (char *p : items)
            kiv_pdc_mp_free(mp, p);
        std::set<char *> again;
        for (int i = 0; i < 2000; ++i)
            again.insert(static_cast<char *>(kiv_pdc_mp_alloc(mp)));
        // Compared as sets because the order of reuse doesn't matter here: the second round must
        // get exactly the same 2000 addresses, with no third block opened.
        EXPECT_EQ(again, std::set<char *>(items.begin(), items.end())) << size;
        EXPECT_EQ(mp->count, 2);
        kiv_pdc_mp_delete(mp);
    }
}

TEST_F(CoreTest, PoolHandsOutFreshBlockDownwardsAndReusesLastFreed)
{
    struct twelve {
        int x[3];
    };
    pdc_mp *mp = kiv_pdc_mp_new(core, sizeof(twelve));
    std::vector<char *> items;
    for (int i = 0; i < 1000; ++i)
        items.push_back(static_cast<char *>(kiv_pdc_mp_alloc(mp)));
    // The earlier item has the higher address, so each step down equals one item_size.
    for (size_t i = 1; i < items.size(); ++i)
        ASSERT_EQ(items[i - 1] - items[i], static_cast<ptrdiff_t>(mp->item_size)) << i;
    // A block holds 1000 items, so the last one handed out lies at the block's start and nothing
    // is left below it.
    EXPECT_EQ(items.back(), mp->blocks[0]);
    EXPECT_EQ(mp->count, 1);

    kiv_pdc_mp_free(mp, items[10]);
    kiv_pdc_mp_free(mp, items[20]);
    // Freed items come back last in, first out: 20 was returned after 10, so it is reused first.
    EXPECT_EQ(kiv_pdc_mp_alloc(mp), items[20]);
    EXPECT_EQ(kiv_pdc_mp_alloc(mp), items[10]);
    // The block is used up: the next item opens a second block.
    kiv_pdc_mp_alloc(mp);
    EXPECT_EQ(mp->count, 2);
    EXPECT_EQ(mp->capacity, 100);
    // Items that were never returned are freed with the pool (the leak checker watches).
    kiv_pdc_mp_delete(mp);
}

TEST_F(CoreTest, PoolReturnedItemsComeBeforeTheRestOfAFreshBlock)
{
    for (size_t size : {1u, 24u, 80u}) {
        pdc_mp *mp = kiv_pdc_mp_new(core, size);
        const auto step = static_cast<ptrdiff_t>(mp->item_size);
        auto take = [&] { return static_cast<char *>(kiv_pdc_mp_alloc(mp)); };
        char *a = take(), *b = take(), *c = take();
        EXPECT_EQ(a - b, step) << size;
        EXPECT_EQ(b - c, step) << size;
        kiv_pdc_mp_free(mp, b);
        kiv_pdc_mp_free(mp, a);
        EXPECT_EQ(take(), a) << size;
        EXPECT_EQ(take(), b) << size;
        // the block goes on below the last item it handed out
        char *d = take();
        // The two returned items were used up first, so the block resumes one slot below c, the
        // lowest address given out so far.
        EXPECT_EQ(c - d, step) << size;
        kiv_pdc_mp_free(mp, d);
        EXPECT_EQ(take(), d) << size;
        // d is in use again, so the next new slot lies below it, two steps under c.
        EXPECT_EQ(c - take(), 2 * step) << size;
        EXPECT_EQ(mp->count, 1) << size;
        kiv_pdc_mp_delete(mp);
    }
}

TEST_F(CoreTest, PoolBlockTableGrowsByHundred)
{
    pdc_mp *mp = kiv_pdc_mp_new(core, 1);
    // 100 full blocks of 1000 items fill the first table of 100 entries; one more item needs block
    // 101 and grows the table to 200.
    for (int i = 0; i < 100 * 1000 + 1; ++i)
        kiv_pdc_mp_alloc(mp);
    EXPECT_EQ(mp->count, 101);
    EXPECT_EQ(mp->capacity, 200);
    kiv_pdc_mp_delete(mp);
    // A thousand items of this size can't be expressed in size_t, so creating the pool must raise
    // an error instead of wrapping to a small block.
    EXPECT_EQ(raised([&] { kiv_pdc_mp_new(core, SIZE_MAX / 2); }), 1924);
}

TEST(PoolMemory, FailedAllocationKeepsPoolUsable)
{
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    // Created before the failures are injected, so only the allocations made by the first item
    // request are counted.
    pdc_mp *mp = kiv_pdc_mp_new(core, 32);
    long leaked_at = 0;
    void *item = nullptr;
    int failures = kivtest::fail_each_allocation(
        fa, core, [&] { item = kiv_pdc_mp_alloc(mp); }, leaked_at);
    EXPECT_EQ(failures, 2);  // block table, block
    EXPECT_EQ(leaked_at, 1); // the grown block table stays with the pool
    EXPECT_NE(item, nullptr);
    // The failed attempts must not be counted as blocks; only the final successful one is.
    EXPECT_EQ(mp->count, 1);
    // The pool goes before the core it was created from, after which the count of live allocations
    // must be back to zero.
    kiv_pdc_mp_delete(mp);
    kiv_pdc_delete_core(core);
    EXPECT_EQ(fa.live, 0);
}

} // namespace
