// Bit arrays and the fixed-size item pool.
//
// A bit array is a plain byte array: bit i is the value 1 << (i % 8) of byte i / 8. It is made by
// kiv_pdc_bitarr_new and freed with kiv_pdc_free; the bit functions do no bounds checks, so the
// caller keeps every index below the size it asked for.
//
// The item pool hands out items of one size from blocks of 1000 without a per-item header. A free
// item keeps the link to the next free item inside itself, so items are at least one pointer in
// size and aligned for any type. Returned items are handed out again first; a new block is handed
// out from its last item down, each item touched only when it is handed out, so a pool that
// serves a few items never pages in the rest of its block. Memory returns to the core only when
// the pool is deleted.
#ifndef KIV_PC_POOL_H
#define KIV_PC_POOL_H

#include "pc_core.h"

#include <cstddef>

// ---- bit arrays ---------------------------------------------------------------------------
// Zero-filled array of (nbits + 7) / 8 bytes; 0 bits (or fewer) raise 1910.
char *kiv_pdc_bitarr_new(pdc_core *core, long nbits);
void kiv_pdc_setbit(char *bitarr, long bit);
void kiv_pdc_delbit(char *bitarr, long bit);
int kiv_pdc_getbit(const char *bitarr, long bit); // 0 or 1

// ---- item pool ----------------------------------------------------------------------------
struct pdc_mp {
    pdc_core *core;
    char **blocks;   // block table
    void *free_list; // head of the list of returned items
    char *fresh;     // next item of the newest block never handed out, if fresh_left > 0
    size_t fresh_left;
    size_t block_items;
    int capacity;     // block-table entries
    int count;        // blocks allocated
    int increment;    // block-table growth
    size_t item_size; // requested size rounded up for alignment
};

// item_size 0 is taken as 1. Raises 1924 for a size that makes a block overflow.
pdc_mp *kiv_pdc_mp_new(pdc_core *core, size_t item_size);
// Frees every block, whether or not their items were returned. Null is ignored.
void kiv_pdc_mp_delete(pdc_mp *mp);
// One item (not cleared); null only when a raise returned because an error was pending.
void *kiv_pdc_mp_alloc(pdc_mp *mp);
// Returns an item of this pool; the next allocation hands it out again.
void kiv_pdc_mp_free(pdc_mp *mp, void *item);

#endif
