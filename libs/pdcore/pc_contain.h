// The chunked vector pdc_vtr, the engine's general container.
//
// Elements live in chunks of a fixed element count behind a chunk table; growing reallocates only
// the table, so an element's address stays valid for its whole life (until it is removed or the
// vector is deleted). Chunks are kept when the vector shrinks. Elements are raw memory described
// by a descriptor: they are moved with memcpy (sort, remove), so they must be trivially copyable.
// The init procedure runs for each new element (without one, new elements are not cleared); the
// release procedure runs when an element is popped, cut off by a resize, or the vector is deleted,
// but not for kiv_pdc_vtr_remove, whose caller releases first.
// Every function raises on failure (1922 bad index, 1924 bad argument, 1926 negative size, 1928
// pop of an empty vector, 1000/1910 memory).
#ifndef KIV_PC_CONTAIN_H
#define KIV_PC_CONTAIN_H

#include "pc_core.h"

#include <cstddef>

typedef void (*pdc_vtr_init_fp)(void *elem);
typedef void (*pdc_vtr_release_fp)(void *context, void *elem);
typedef int (*pdc_vtr_compare_fp)(const void *a, const void *b);

// Element descriptor: one constant record per element type.
struct pdc_vtr_ced {
    size_t size;
    pdc_vtr_init_fp init;       // or null
    pdc_vtr_release_fp release; // or null
    pdc_vtr_compare_fp compare; // or null
};

struct pdc_vtr_parms {
    int init_size;  // elements created by kiv_pdc_vtr_new
    int chunk_size; // elements per chunk
    int ctab_incr;  // chunk-table growth when pushing
};

extern const pdc_vtr_parms vtr_dflt_parms; // {0, 100, 10}

struct pdc_vtr {
    pdc_core *core;
    pdc_vtr_ced ced;
    void *context; // passed to release; the core when the creator passed null
    char **ctab;   // chunk table
    int ctab_size;
    int ctab_incr;
    int chunk_size;
    int size;               // element count
    void *tmp;              // scratch element for swaps
    pdc_vtr_compare_fp cmp; // compare of the running sort
};

// parms null: vtr_dflt_parms. A failed creation leaves nothing allocated.
pdc_vtr *kiv_pdc_vtr_new(pdc_core *core, const pdc_vtr_ced *ced, void *context,
                         const pdc_vtr_parms *parms);
void kiv_pdc_vtr_delete(pdc_vtr *v); // releases elements 0 upwards; null is ignored
int kiv_pdc_vtr_size(const pdc_vtr *v);
void kiv_pdc_vtr_resize(pdc_vtr *v, int n);

void *kiv_pdc__vtr_at(const pdc_vtr *v, int index); // 1922 outside 0..size-1
void *kiv_pdc__vtr_top(const pdc_vtr *v);           // null when empty
void *kiv_pdc__vtr_push(pdc_vtr *v);                // the new element's address
void kiv_pdc_vtr_pop(pdc_vtr *v);                   // 1928 when empty
// Removes n elements at index without releasing them; 1922 for an index outside 0..size-1,
// 1924 for n < 0.
void kiv_pdc_vtr_remove(pdc_vtr *v, int index, int n);

void kiv_pdc_vtr_sort_c(pdc_vtr *v, pdc_vtr_compare_fp compare);
void kiv_pdc_vtr_sort(pdc_vtr *v); // nothing without a descriptor compare
// Index of an element with compare(key, element) == 0, or -1; the vector must be sorted.
int kiv_pdc_vtr_bsearch_c(const pdc_vtr *v, const void *key, pdc_vtr_compare_fp compare);
int kiv_pdc_vtr_bsearch(const pdc_vtr *v, const void *key); // -1 without a compare
// First index with compare(key, element) == 0, or -1.
int kiv_pdc_vtr_linsearch_c(const pdc_vtr *v, const void *key, pdc_vtr_compare_fp compare);

// Typed access for callers whose element type is T.
template <class T> T *kiv_pdc_vtr_at(const pdc_vtr *v, int index)
{
    return static_cast<T *>(kiv_pdc__vtr_at(v, index));
}
template <class T> T *kiv_pdc_vtr_push(pdc_vtr *v)
{
    return static_cast<T *>(kiv_pdc__vtr_push(v));
}

#endif
