// AVL tree and unique set.
#include "pc_avltree.h"

namespace
{

// Requires a right child. Key order is kept, but the balances are left stale and the link to n is
// not updated: the caller must set the former and store the returned root.
pdc_avl_node *rotate_left(pdc_avl_node *n)
{
    pdc_avl_node *r = n->right;
    n->right = r->left;
    r->left = n;
    return r;
}

pdc_avl_node *rotate_right(pdc_avl_node *n)
{
    pdc_avl_node *l = n->left;
    n->left = l->right;
    l->right = n;
    return l;
}

// Repair a node whose balance reached -2 or +2 after an insertion; returns the new subtree root,
// whose height equals the height before the insertion.
pdc_avl_node *rebalance(pdc_avl_node *n)
{
    if (n->balance == -2) {
        pdc_avl_node *l = n->left;
        if (l->balance == -1) {
            n->balance = 0;
            l->balance = 0;
            return rotate_right(n);
        }
        // The left child leans right, so a single rotation would not level the subtree; its right
        // child g becomes the root instead. With g at 1, its shorter left subtree goes to l, which
        // ends at -1, while n ends at 0.
        pdc_avl_node *g = l->right;
        l->balance = g->balance == 1 ? -1 : 0;
        n->balance = g->balance == -1 ? 1 : 0;
        g->balance = 0;
        n->left = rotate_left(l);
        return rotate_right(n);
    }
    pdc_avl_node *r = n->right;
    if (r->balance == 1) {
        n->balance = 0;
        r->balance = 0;
        return rotate_left(n);
    }
    pdc_avl_node *g = r->left;
    r->balance = g->balance == -1 ? 1 : 0;
    n->balance = g->balance == 1 ? -1 : 0;
    g->balance = 0;
    n->right = rotate_right(r);
    return rotate_left(n);
}

// Insert below *place; returns true when the subtree's height grew. The depth is bounded by the
// tree's height, which an AVL tree keeps logarithmic.
bool insert(pdc_avl *tree, pdc_avl_node **place, void *key)
{
    pdc_avl_node *n = *place;
    if (n == nullptr) {
        auto *node = static_cast<pdc_avl_node *>(
            kiv_pdc_malloc(tree->core, sizeof(pdc_avl_node), "avl_insert"));
        // The tree is unchanged here and found is still null, which is how the caller learns of
        // the failure.
        if (node == nullptr)
            return false;
        node->key = key;
        node->balance = 0;
        node->left = nullptr;
        node->right = nullptr;
        *place = node;
        ++tree->count;
        tree->found = key;
        return true;
    }
    int c = tree->compare(key, n->key);
    if (c == 0) {
        // A duplicate adds no node; the key already stored is handed back, so the caller can
        // compare pointers to see whether its own was taken.
        tree->found = n->key;
        return false;
    }
    if (!insert(tree, c < 0 ? &n->left : &n->right, key))
        return false;
    // The balance is right height minus left height. Reaching 0 means the shorter side caught up,
    // so ancestors need no change. Inserting 1, 2, 3 brings node 1 to 2, and a left rotation makes
    // 2 the root.
    n->balance += c < 0 ? -1 : 1;
    if (n->balance == 0)
        return false;
    if (n->balance == -1 || n->balance == 1)
        return true;
    *place = rebalance(n);
    return false;
}

} // namespace

pdc_avl *kiv_pdc_avl_new(pdc_core *core, pdc_avl_compare_fp compare, void *context)
{
    auto *tree = static_cast<pdc_avl *>(kiv_pdc_malloc(core, sizeof(pdc_avl), "ptc_avl_new"));
    if (tree == nullptr)
        return nullptr;
    tree->core = core;
    tree->compare = compare;
    tree->context = context != nullptr ? context : core;
    tree->root = nullptr;
    tree->count = 0;
    tree->found = nullptr;
    return tree;
}

// Frees the nodes and the tree but not the keys, which are stored as bare pointers.
void kiv_pdc_avl_delete(pdc_avl *tree)
{
    if (tree == nullptr)
        return;
    // Free without recursion: rotate left children up until a node has none, then free it.
    pdc_avl_node *n = tree->root;
    while (n != nullptr) {
        // Balances no longer matter here. Root 2 with children 1 and 3 becomes the right chain 1,
        // 2, 3 and is freed in that order.
        if (n->left != nullptr) {
            n = rotate_right(n);
            continue;
        }
        pdc_avl_node *next = n->right;
        kiv_pdc_free(tree->core, n);
        n = next;
    }
    kiv_pdc_free(tree->core, tree);
}

void *kiv_pdc_avl_insert(pdc_avl *tree, void *key)
{
    // Cleared first so that a failed allocation does not return the result of an earlier
    // insertion.
    tree->found = nullptr;
    insert(tree, &tree->root, key);
    return tree->found;
}

pdc_uset *kiv_pdc_uset_new(pdc_core *core, pdc_avl_compare_fp compare, void *context)
{
    auto *set = static_cast<pdc_uset *>(kiv_pdc_malloc(core, sizeof(pdc_uset), "pdc_uset_new"));
    if (set == nullptr)
        return nullptr;
    set->core = core;
    set->tree = nullptr;
    // An error raised while the tree is created is caught so that the set can be freed before the
    // error is passed on.
    if (kiv_pdc_try(core, [&] { set->tree = kiv_pdc_avl_new(core, compare, context); }) != 0) {
        kiv_pdc_free(core, set);
        kiv_pdc_rethrow(core);
        return nullptr;
    }
    if (set->tree == nullptr) {
        kiv_pdc_free(core, set);
        return nullptr;
    }
    return set;
}

void kiv_pdc_uset_delete(pdc_uset *set)
{
    if (set == nullptr)
        return;
    kiv_pdc_avl_delete(set->tree);
    kiv_pdc_free(set->core, set);
}

void *kiv_pdc_uset_insert(pdc_uset *set, void *key) { return kiv_pdc_avl_insert(set->tree, key); }
