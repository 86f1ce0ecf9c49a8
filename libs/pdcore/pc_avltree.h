// AVL tree of keys and the unique set built on it.
//
// The tree stores key pointers, never the keys themselves: the caller owns the keys and keeps them
// alive as long as the tree. Insertion returns the key now stored for the key's class under the
// compare procedure: the given key when it was new, else the one stored earlier, so a caller
// detects a duplicate when the returned key differs from the one it passed.
#ifndef KIV_PC_AVLTREE_H
#define KIV_PC_AVLTREE_H

#include "pc_core.h"

// compare(key, stored key) returns <0, 0, >0.
typedef int (*pdc_avl_compare_fp)(const void *key, const void *stored);

struct pdc_avl_node {
    void *key;
    int balance; // -1 left higher, 0, +1 right higher
    pdc_avl_node *left;
    pdc_avl_node *right;
};

struct pdc_avl {
    pdc_core *core;
    pdc_avl_compare_fp compare;
    void *context; // kept for the owner; the core when null
    pdc_avl_node *root;
    int count;
    void *found; // key found by the last insertion
};

struct pdc_uset {
    pdc_core *core;
    pdc_avl *tree;
};

pdc_avl *kiv_pdc_avl_new(pdc_core *core, pdc_avl_compare_fp compare, void *context);
void kiv_pdc_avl_delete(pdc_avl *tree); // frees the nodes, not the keys; null is ignored
void *kiv_pdc_avl_insert(pdc_avl *tree, void *key);

pdc_uset *kiv_pdc_uset_new(pdc_core *core, pdc_avl_compare_fp compare, void *context);
void kiv_pdc_uset_delete(pdc_uset *set);
void *kiv_pdc_uset_insert(pdc_uset *set, void *key);

#endif
