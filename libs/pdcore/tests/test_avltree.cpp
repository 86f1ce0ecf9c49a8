// AVL tree and unique set.
#include "alloc_fixture.h"
#include "core_fixture.h"
#include "pc_avltree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace
{

using kivtest::CoreTest;

int int_cmp(const void *key, const void *stored)
{
    // The sought key comes first and the stored one second, and the sign gives the order.
    // Comparing instead of subtracting keeps keys that lie far apart from overflowing an int.
    int a = *static_cast<const int *>(key);
    int b = *static_cast<const int *>(stored);
    return a < b ? -1 : a > b;
}

// Checks every node's balance against its subtrees' heights; returns the height or -1000 on a
// violation. Keys are appended in order.
int check(const pdc_avl_node *n, std::vector<int> &keys)
{
    if (n == nullptr)
        return 0;
    int hl = check(n->left, keys);
    keys.push_back(*static_cast<const int *>(n->key));
    int hr = check(n->right, keys);
    // Balance is right height minus left height: a node with just a right leaf has hl 0 and hr 1,
    // must store 1, and returns 2. The -1000 of a bad subtree is negative, so each ancestor passes
    // it up to the root.
    if (hl < 0 || hr < 0 || n->balance != hr - hl || std::abs(hr - hl) > 1)
        return -1000;
    return 1 + std::max(hl, hr);
}

std::vector<int> make_keys(const char *order, int n)
{
    // Each order is a permutation of 0 to n-1, so keys are distinct; a name not listed below
    // leaves them ascending.
    std::vector<int> keys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        keys[static_cast<size_t>(i)] = i;
    if (std::string(order) == "descending")
        std::reverse(keys.begin(), keys.end());
    else if (std::string(order) == "random") {
        // Seeding with n repeats the same shuffle on every run with the same C library, so a
        // failure can be reproduced.
        srand(static_cast<unsigned>(n));
        for (int i = n - 1; i > 0; --i)
            std::swap(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(rand() % (i + 1))]);
    } else if (std::string(order) == "zigzag") {
        // Takes keys alternately from both ends: n = 5 gives 0, 4, 1, 3, 2. From the third on,
        // each key falls between the two before it, which calls for double rotations.
        for (int i = 0; i < n; ++i)
            keys[static_cast<size_t>(i)] = i % 2 ? n - 1 - i / 2 : i / 2;
    }
    return keys;
}

TEST_F(CoreTest, AvlStaysBalanced)
{
    for (const char *order : {"ascending", "descending", "random", "zigzag"}) {
        for (int n : {1, 2, 3, 7, 100, 1023, 20000}) {
            std::vector<int> keys = make_keys(order, n);
            pdc_avl *tree = kiv_pdc_avl_new(core, int_cmp, nullptr);
            // The tree keeps the address passed in, so keys must not be resized while the tree is
            // in use.
            for (int &k : keys)
                ASSERT_EQ(kiv_pdc_avl_insert(tree, &k), &k);
            std::vector<int> inorder;
            int height = check(tree->root, inorder);
            // A violation comes back as -1000, which would pass the upper bound below; this check
            // is what catches it.
            EXPECT_GT(height, 0) << order << " " << n;
            // The worst-case height of an AVL tree: for n = 7 the bound is about 4.24, so 4 levels
            // pass and 5 fail.
            EXPECT_LE(height, 1.4405 * std::log2(n + 2.0) - 0.3277) << order << " " << n;
            // Sorts a copy, because the nodes still point into keys.
            std::vector<int> sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(inorder, sorted) << order << " " << n;
            EXPECT_EQ(tree->count, n);
            kiv_pdc_avl_delete(tree);
        }
    }
}

TEST_F(CoreTest, AvlAscendingFullTreeHasMinimalHeight)
{
    std::vector<int> keys = make_keys("ascending", 1023);
    pdc_avl *tree = kiv_pdc_avl_new(core, int_cmp, nullptr);
    for (int &k : keys)
        kiv_pdc_avl_insert(tree, &k);
    std::vector<int> inorder;
    // 1023 is 2^10 - 1, so ten completely filled levels hold all keys.
    EXPECT_EQ(check(tree->root, inorder), 10);
    // With a null context the tree falls back to the core.
    EXPECT_EQ(tree->context, core);
    kiv_pdc_avl_delete(tree);
}

TEST_F(CoreTest, UniqueSetKeepsFirstKeyOfEachClass)
{
    int ctx = 0;
    pdc_uset *set = kiv_pdc_uset_new(core, int_cmp, &ctx);
    EXPECT_EQ(set->tree->context, &ctx);
    std::vector<int> first = {5, 3, 8, 1, 4};
    // The same values at other addresses, so the returned pointer shows which key the set kept.
    std::vector<int> again = {4, 8, 5, 1, 3};
    for (int &k : first)
        EXPECT_EQ(kiv_pdc_uset_insert(set, &k), &k);
    for (int &k : again) {
        void *stored = kiv_pdc_uset_insert(set, &k);
        EXPECT_NE(stored, &k);
        EXPECT_EQ(*static_cast<int *>(stored), k);
        EXPECT_EQ(stored, &*std::find(first.begin(), first.end(), k));
    }
    EXPECT_EQ(set->tree->count, 5);
    std::vector<int> inorder;
    check(set->tree->root, inorder);
    EXPECT_EQ(inorder, (std::vector<int>{1, 3, 4, 5, 8}));
    kiv_pdc_uset_delete(set);
}

TEST(AvlMemory, FailedInsertLeavesTreeIntact)
{
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    pdc_avl *tree = kiv_pdc_avl_new(core, int_cmp, nullptr);
    std::vector<int> keys = make_keys("random", 50);
    for (int &k : keys)
        kiv_pdc_avl_insert(tree, &k);
    int extra = 1000;
    long leaked_at = 0;
    int failures = kivtest::fail_each_allocation(
        fa, core, [&] { kiv_pdc_avl_insert(tree, &extra); }, leaked_at);
    // Insertion makes a single allocation: n = 0 fails, n = 1 succeeds, and the helper returns 1.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(leaked_at, -1);
    // The 50 keys plus the one successful insertion; the failed attempt must not have counted.
    EXPECT_EQ(tree->count, 51);
    std::vector<int> inorder;
    EXPECT_GT(check(tree->root, inorder), 0);
    kiv_pdc_avl_delete(tree);
    kiv_pdc_delete_core(core);
    EXPECT_EQ(fa.live, 0);
}

} // namespace
