// The chunked vector.
#include "alloc_fixture.h"
#include "core_fixture.h"
#include "pc_contain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using kivtest::CoreTest;

// value is the key that item_cmp orders by. tag is a serial number from item_init that identifies
// an element in events; with plain_ced nothing sets it.
struct item {
    int value;
    int tag;
};

// Events of init and release, in order: +i for init of the element with that tag, -i for release.
std::vector<int> events;
// File-level state, because item_init and item_cmp get no context argument through which they
// could reach the test. SetUp resets it before each VectorTest.
void *seen_context;
int next_tag;
long compares;

void item_init(void *e)
{
    auto *it = static_cast<item *>(e);
    it->value = 0;
    // Tags are not reused, so an element that is set up a second time can be told from its first
    // life.
    it->tag = next_tag++;
    events.push_back(it->tag);
}

void item_release(void *context, void *e)
{
    seen_context = context;
    // Tag 0 has no negative, so its release is recorded as 0, just like its init.
    events.push_back(-static_cast<item *>(e)->tag);
}

int item_cmp(const void *a, const void *b)
{
    ++compares;
    int x = static_cast<const item *>(a)->value;
    int y = static_cast<const item *>(b)->value;
    // Compares and does not subtract, since the difference of two ints can overflow.
    return x < y ? -1 : x > y;
}

const pdc_vtr_ced plain_ced = {sizeof(item), nullptr, nullptr, item_cmp};
const pdc_vtr_ced tracked_ced = {sizeof(item), item_init, item_release, item_cmp};

class VectorTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        // The base class goes first, as in any fixture that builds on the state of its parent.
        CoreTest::SetUp();
        events.clear();
        seen_context = nullptr;
        next_tag = 0;
        compares = 0;
    }

    // Gives a vector in which the value equals the index, so that later checks can tell which
    // elements moved. The caller has to delete it.
    pdc_vtr *filled(int n, const pdc_vtr_ced &ced = plain_ced, const pdc_vtr_parms *parms = nullptr)
    {
        pdc_vtr *v = kiv_pdc_vtr_new(core, &ced, nullptr, parms);
        for (int i = 0; i < n; ++i)
            kiv_pdc_vtr_push<item>(v)->value = i;
        return v;
    }

    std::vector<int> values(pdc_vtr *v)
    {
        std::vector<int> out;
        for (int i = 0; i < kiv_pdc_vtr_size(v); ++i)
            out.push_back(kiv_pdc_vtr_at<item>(v, i)->value);
        return out;
    }
};

int allocated_chunks(const pdc_vtr *v)
{
    int n = 0;
    // Table entries without a chunk are null, so the table may be longer than the number of chunks
    // in use.
    for (int c = 0; c < v->ctab_size; ++c)
        n += v->ctab[c] != nullptr;
    return n;
}

TEST_F(VectorTest, ChunkGrowthAndElementStability)
{
    // The members are the initial size, the elements per chunk and the step by which the chunk
    // table grows. Null parms act like 100 elements per chunk and a step of 10.
    const pdc_vtr_parms small = {0, 5, 2};
    struct row {
        const pdc_vtr_parms *parms;
        int pushes;
        int ctab_size;
        int chunks;
    };
    // With small, 101 pushes need 21 chunks of 5, and the table grows by twos to 22. With the
    // defaults, push 1,001 needs chunk 11, so the table goes from 10 to 20.
    const row rows[] = {
        {nullptr, 1, 10, 1},     {nullptr, 100, 10, 1},   {nullptr, 101, 10, 2},
        {nullptr, 1000, 10, 10}, {nullptr, 1001, 20, 11}, {nullptr, 2500, 30, 25},
        {&small, 5, 2, 1},       {&small, 6, 2, 2},       {&small, 11, 4, 3},
        {&small, 101, 22, 21},
    };
    for (const row &r : rows) {
        pdc_vtr *v = kiv_pdc_vtr_new(core, &plain_ced, nullptr, r.parms);
        std::vector<item *> addr;
        for (int i = 0; i < r.pushes; ++i) {
            item *it = kiv_pdc_vtr_push<item>(v);
            it->value = i * 7;
            addr.push_back(it);
        }
        EXPECT_EQ(v->ctab_size, r.ctab_size) << r.pushes;
        EXPECT_EQ(allocated_chunks(v), r.chunks) << r.pushes;
        ASSERT_EQ(kiv_pdc_vtr_size(v), r.pushes);
        // Growth may replace the chunk table but must not move elements: the pointers taken at
        // each push still have to be valid and hold their values.
        for (int i = 0; i < r.pushes; ++i) {
            ASSERT_EQ(kiv_pdc_vtr_at<item>(v, i), addr[static_cast<size_t>(i)]) << i;
            ASSERT_EQ(addr[static_cast<size_t>(i)]->value, i * 7);
        }
        EXPECT_EQ(kiv_pdc__vtr_top(v), addr.back());
        kiv_pdc_vtr_delete(v);
    }
}

TEST_F(VectorTest, ResizeKeepsChunksAndSizesTableExactly)
{
    pdc_vtr *v = filled(10);
    item *first = kiv_pdc_vtr_at<item>(v, 0);
    kiv_pdc_vtr_resize(v, 1001);
    // Resize makes the table just as long as needed, 11 entries for 1,001 elements, where single
    // pushes would have led to 20.
    EXPECT_EQ(v->ctab_size, 11);
    EXPECT_EQ(allocated_chunks(v), 11);
    EXPECT_EQ(kiv_pdc_vtr_at<item>(v, 0), first);
    EXPECT_EQ(kiv_pdc_vtr_at<item>(v, 9)->value, 9);
    kiv_pdc_vtr_resize(v, 3);
    // Shrinking gives no chunk back, which is what lets the later growth do without new ones.
    EXPECT_EQ(allocated_chunks(v), 11);
    kiv_pdc_vtr_resize(v, 3);
    EXPECT_EQ(kiv_pdc_vtr_size(v), 3);
    // Growing again reuses the kept chunks; pushing past the table grows it by the increment.
    kiv_pdc_vtr_resize(v, 1100);
    EXPECT_EQ(v->ctab_size, 11);
    // Eleven chunks are full at 1,100 elements, so this push needs a twelfth, and the table grows
    // from 11 to 11 + 10 = 21.
    kiv_pdc_vtr_push<item>(v);
    EXPECT_EQ(v->ctab_size, 21);
    EXPECT_EQ(kiv_pdc_vtr_at<item>(v, 0), first);
    kiv_pdc_vtr_delete(v);
}

TEST_F(VectorTest, InitAndReleaseOrder)
{
    int ctx = 0;
    pdc_vtr *v = kiv_pdc_vtr_new(core, &tracked_ced, &ctx, nullptr);
    kiv_pdc_vtr_resize(v, 10);
    EXPECT_EQ(events, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    events.clear();
    kiv_pdc_vtr_resize(v, 4);
    // Shrinking releases from the end towards the front.
    EXPECT_EQ(events, (std::vector<int>{-9, -8, -7, -6, -5, -4}));
    EXPECT_EQ(seen_context, &ctx);
    events.clear();
    kiv_pdc_vtr_resize(v, 10); // init runs again for the new elements 4..9
    EXPECT_EQ(events, (std::vector<int>{10, 11, 12, 13, 14, 15}));
    events.clear();
    kiv_pdc_vtr_pop(v);
    kiv_pdc_vtr_push<item>(v);
    EXPECT_EQ(events, (std::vector<int>{-15, 16}));
    events.clear();
    kiv_pdc_vtr_remove(v, 2, 3); // the caller releases removed elements
    EXPECT_TRUE(events.empty());
    kiv_pdc_vtr_delete(v);
    // Delete runs from front to back, unlike shrinking. Pop and push left the tags 0, 1, 2, 3, 10
    // to 14 and 16; the removal at index 2 then took out 2, 3 and 10, which are missing here
    // because the vector does not release removed elements.
    EXPECT_EQ(events, (std::vector<int>{-0, -1, -11, -12, -13, -14, -16}));
}

TEST_F(VectorTest, NullContextMeansCoreAndInitialSize)
{
    const pdc_vtr_parms parms = {7, 3, 1};
    pdc_vtr *v = kiv_pdc_vtr_new(core, &tracked_ced, nullptr, &parms);
    EXPECT_EQ(kiv_pdc_vtr_size(v), 7);
    // Seven elements in chunks of three need three chunks, and all seven are initialized when the
    // vector is made.
    EXPECT_EQ(v->ctab_size, 3);
    EXPECT_EQ(events.size(), 7u);
    kiv_pdc_vtr_pop(v);
    // With a null context the release function is handed the core.
    EXPECT_EQ(seen_context, core);
    kiv_pdc_vtr_delete(v);
}

TEST_F(VectorTest, Remove)
{
    struct row {
        int index, n;
        int err;
        std::vector<int> left;
    };
    // A count that reaches past the end is cut back: {8, 5} removes only 8 and 9. An index equal
    // to the size is an error, even though a count of 0 at a valid index is accepted.
    const row rows[] = {
        {2, 3, 0, {0, 1, 5, 6, 7, 8, 9}},
        {8, 5, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0, 10, 0, {}},
        {9, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {3, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 2147483647, 0, {}},
        {10, 1, 1922, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-1, 1, 1922, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {2, -1, 1924, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    const pdc_vtr_parms tiny = {0, 3, 1}; // the moves cross chunk boundaries
    for (const row &r : rows) {
        pdc_vtr *v = filled(10, plain_ced, &tiny);
        EXPECT_EQ(raised([&] { kiv_pdc_vtr_remove(v, r.index, r.n); }), r.err)
            << r.index << " " << r.n;
        // Also runs after an error, where the elements must be unchanged.
        EXPECT_EQ(values(v), r.left) << r.index << " " << r.n;
        kiv_pdc_vtr_delete(v);
    }
    pdc_vtr *v = filled(10);
    raised([&] { kiv_pdc_vtr_remove(v, 10, 1); });
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal array index 10 in function pdc_vtr_remove");
    kiv_pdc_vtr_delete(v);
}

TEST_F(VectorTest, AccessErrors)
{
    pdc_vtr *v = kiv_pdc_vtr_new(core, &plain_ced, nullptr, nullptr);
    // Asking for the top of an empty vector gives nullptr, whereas pop on it throws.
    EXPECT_EQ(kiv_pdc__vtr_top(v), nullptr);
    EXPECT_EQ(raised([&] { kiv_pdc_vtr_pop(v); }), 1928);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Stack underflow in function pdc_vtr_pop");
    for (int i = 0; i < 5; ++i)
        kiv_pdc_vtr_push<item>(v);
    // With five elements, 5 is the first bad index. The last value is the smallest int, written as
    // a difference because 2147483648 does not fit in an int.
    for (int bad : {-1, 5, 100, -2147483647 - 1}) {
        EXPECT_EQ(raised([&] { kiv_pdc__vtr_at(v, bad); }), 1922) << bad;
        EXPECT_EQ(kiv_pdc_get_errmsg(core),
                  "Illegal array index " + std::to_string(bad) + " in function pdc__vtr_at");
    }
    EXPECT_EQ(raised([&] { kiv_pdc_vtr_resize(v, -1); }), 1926);
    // rfind with position 0 matches only at the start. The text is compared up to the line number,
    // which changes whenever pc_contain is edited.
    EXPECT_EQ(std::string(kiv_pdc_get_errmsg(core))
                  .rfind("Internal error: assertion failed in file 'pc_contain', line ", 0),
              0u);
    EXPECT_EQ(kiv_pdc_vtr_size(v), 5);
    kiv_pdc_vtr_delete(v);

    const pdc_vtr_ced empty = {0, nullptr, nullptr, nullptr};
    const pdc_vtr_parms zero_chunk = {0, 0, 10};
    EXPECT_EQ(raised([&] { kiv_pdc_vtr_new(core, &empty, nullptr, nullptr); }), 1924);
    EXPECT_EQ(raised([&] { kiv_pdc_vtr_new(core, &plain_ced, nullptr, &zero_chunk); }), 1924);
}

// Seeding with n makes the random shapes repeat from run to run. "organ" rises and then falls, for
// example 0, 1, 2, 1 for n = 4, and a name not listed gives random values of both signs.
std::vector<int> shaped(const std::string &shape, int n)
{
    std::vector<int> out;
    srand(static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        if (shape == "sorted")
            out.push_back(i);
        else if (shape == "reversed")
            out.push_back(n - i);
        else if (shape == "equal")
            out.push_back(42);
        else if (shape == "few")
            out.push_back(rand() % 3);
        else if (shape == "organ")
            out.push_back(i < n / 2 ? i : n - i);
        else
            out.push_back(rand() - RAND_MAX / 2);
    }
    return out;
}

TEST_F(VectorTest, SortMatchesStdSortWithBoundedWork)
{
    for (const char *shape : {"random", "sorted", "reversed", "equal", "few", "organ"}) {
        // 99, 100 and 101 lie on both sides of the default chunk size.
        for (int n : {0, 1, 2, 3, 4, 5, 7, 99, 100, 101, 1000, 20000}) {
            std::vector<int> in = shaped(shape, n);
            pdc_vtr *v = kiv_pdc_vtr_new(core, &plain_ced, nullptr, nullptr);
            for (int x : in)
                kiv_pdc_vtr_push<item>(v)->value = x;
            compares = 0;
            kiv_pdc_vtr_sort(v);
            std::sort(in.begin(), in.end());
            EXPECT_EQ(values(v), in) << shape << " " << n;
            // Keeps a sort that turns quadratic on some shape from passing. For n = 1000 the limit
            // is about 39,900 compares, against some 500,000 for comparing all pairs. Sizes 0 and
            // 1 are set apart because the logarithm of 0 is not finite.
            double bound = n < 2 ? 1 : 4.0 * n * std::log2(static_cast<double>(n)) + 8;
            EXPECT_LE(static_cast<double>(compares), bound) << shape << " " << n;
            kiv_pdc_vtr_delete(v);
        }
    }
}

TEST_F(VectorTest, SortSmallCases)
{
    pdc_vtr *v = kiv_pdc_vtr_new(core, &plain_ced, nullptr, nullptr);
    kiv_pdc_vtr_sort(v);
    EXPECT_EQ(compares, 0);
    kiv_pdc_vtr_push<item>(v)->value = 5;
    kiv_pdc_vtr_push<item>(v)->value = 2;
    kiv_pdc_vtr_sort(v);
    EXPECT_EQ(compares, 1);
    EXPECT_EQ(values(v), (std::vector<int>{2, 5}));
    kiv_pdc_vtr_delete(v);

    // Without a compare procedure nothing happens and searches find nothing.
    const pdc_vtr_ced nocmp = {sizeof(item), nullptr, nullptr, nullptr};
    pdc_vtr *w = kiv_pdc_vtr_new(core, &nocmp, nullptr, nullptr);
    kiv_pdc_vtr_push<item>(w)->value = 3;
    kiv_pdc_vtr_push<item>(w)->value = 1;
    kiv_pdc_vtr_sort(w);
    EXPECT_EQ(values(w), (std::vector<int>{3, 1}));
    item key{1, 0};
    EXPECT_EQ(kiv_pdc_vtr_bsearch(w, &key), -1);
    // The linear search takes its compare function as an argument, so it works even where the
    // vector has none.
    EXPECT_EQ(kiv_pdc_vtr_linsearch_c(w, &key, item_cmp), 1);
    kiv_pdc_vtr_delete(w);
}

TEST_F(VectorTest, Searches)
{
    const pdc_vtr_parms tiny = {0, 4, 2};
    pdc_vtr *v = kiv_pdc_vtr_new(core, &plain_ced, nullptr, &tiny);
    item key{0, 0};
    EXPECT_EQ(kiv_pdc_vtr_bsearch(v, &key), -1);
    EXPECT_EQ(kiv_pdc_vtr_linsearch_c(v, &key, item_cmp), -1);
    // Even values 0..98, each twice.
    for (int i = 0; i < 100; ++i)
        kiv_pdc_vtr_push<item>(v)->value = (i / 2) * 2;
    // The keys cover a value below the smallest, one above the largest and the odd gaps between.
    for (int k = -1; k <= 100; ++k) {
        key.value = k;
        int at = kiv_pdc_vtr_bsearch(v, &key);
        int first = kiv_pdc_vtr_linsearch_c(v, &key, item_cmp);
        if (k >= 0 && k < 100 && k % 2 == 0) {
            // The binary search may land on either of two equal elements, so only the value there
            // is checked. The linear search must give the first: 6 stands at indexes 6 and 7, so
            // the index equals the key.
            ASSERT_GE(at, 0) << k;
            EXPECT_EQ(kiv_pdc_vtr_at<item>(v, at)->value, k);
            EXPECT_EQ(first, k);
        } else {
            EXPECT_EQ(at, -1) << k;
            EXPECT_EQ(first, -1) << k;
        }
    }
    kiv_pdc_vtr_delete(v);
}

TEST(VectorMemory, FailedOperationsLeaveNothingBehind)
{
    // Uses its own core and not the fixture's, so that the vector's memory goes through the
    // counting allocator.
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    // 250 elements in chunks of 100 take three chunks, so an allocation can also fail when some
    // chunks already exist.
    const pdc_vtr_parms parms = {250, 100, 2};
    long leaked_at = 0;
    pdc_vtr *made = nullptr;
    int failures = kivtest::fail_each_allocation(
        fa, core, [&] { made = kiv_pdc_vtr_new(core, &plain_ced, nullptr, &parms); }, leaked_at);
    EXPECT_GE(failures, 6); // record, table, three chunks, scratch element
    // leaked_at starts at 0, so the helper itself must have set the -1.
    EXPECT_EQ(leaked_at, -1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(kiv_pdc_vtr_size(made), 250);
    // The vector goes before the core it was made with; only then can the count of live blocks be
    // expected to reach 0.
    kiv_pdc_vtr_delete(made);
    kiv_pdc_delete_core(core);
    EXPECT_EQ(fa.live, 0);
}

} // namespace
