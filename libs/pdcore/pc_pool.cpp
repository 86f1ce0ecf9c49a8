// Bit arrays and the item pool.
#include "pc_pool.h"

#include <climits>
#include <cstdint>

namespace
{

// Packs flags into byte arrays and serves equal-sized items from large blocks. An allocation pops
// the free list first, then takes the next untouched item of the newest block, and only when both
// are used up adds a block, growing the block table if it is full. Giving an item back only pushes
// it on the free list; blocks live until the pool is deleted.
constexpr size_t MP_BLOCK_ITEMS = 1000;
constexpr int MP_CTAB_INCR = 100;
// Items hold the free-list link while free and any object while in use.
constexpr size_t MP_ALIGN = alignof(std::max_align_t) > sizeof(void *) ? alignof(std::max_align_t)
                                                                       : sizeof(void *);

struct mp_item {
    mp_item *next;
};

} // namespace

char *kiv_pdc_bitarr_new(pdc_core *core, long nbits)
{
    // 9 bits give 16 / 8 = 2 bytes. Near LONG_MAX adding 7 would overflow, so the rounded-up
    // result is written directly.
    long nbytes = nbits > LONG_MAX - 7 ? LONG_MAX / 8 + 1 : (nbits + 7) / 8;
    return static_cast<char *>(kiv_pdc_calloc(core, nbytes, "pdc_bitarr_new"));
}

void kiv_pdc_setbit(char *bitarr, long bit)
{
    bitarr[bit / 8] = static_cast<char>(bitarr[bit / 8] | (1 << (bit % 8)));
}

void kiv_pdc_delbit(char *bitarr, long bit)
{
    bitarr[bit / 8] = static_cast<char>(bitarr[bit / 8] & ~(1 << (bit % 8)));
}

int kiv_pdc_getbit(const char *bitarr, long bit)
{
    return (static_cast<unsigned char>(bitarr[bit / 8]) >> (bit % 8)) & 1;
}

pdc_mp *kiv_pdc_mp_new(pdc_core *core, size_t item_size)
{
    // Leaves room for the rounding below, so that 1000 items of the rounded size still fit the
    // long the allocator takes.
    if (item_size > (LONG_MAX / MP_BLOCK_ITEMS) - MP_ALIGN) {
        kiv_pdc_error(core, 1924, "pdc_mp_new", nullptr, nullptr, nullptr);
        return nullptr;
    }
    auto *mp = static_cast<pdc_mp *>(kiv_pdc_malloc(core, sizeof(pdc_mp), "pdc_mp_new"));
    if (mp == nullptr)
        return nullptr;
    if (item_size == 0)
        item_size = 1;
    mp->core = core;
    mp->blocks = nullptr;
    mp->free_list = nullptr;
    mp->fresh = nullptr;
    mp->fresh_left = 0;
    mp->block_items = MP_BLOCK_ITEMS;
    mp->capacity = 0;
    mp->count = 0;
    mp->increment = MP_CTAB_INCR;
    // With an alignment of 16, a size of 20 becomes 35 / 16 * 16 = 32.
    mp->item_size = (item_size + MP_ALIGN - 1) / MP_ALIGN * MP_ALIGN;
    return mp;
}

void kiv_pdc_mp_delete(pdc_mp *mp)
{
    if (mp == nullptr)
        return;
    pdc_core *core = mp->core;
    for (int i = 0; i < mp->count; ++i)
        kiv_pdc_free(core, mp->blocks[i]);
    if (mp->blocks != nullptr)
        kiv_pdc_free(core, mp->blocks);
    kiv_pdc_free(core, mp);
}

void *kiv_pdc_mp_alloc(pdc_mp *mp)
{
    if (mp->free_list != nullptr) {
        auto *item = static_cast<mp_item *>(mp->free_list);
        mp->free_list = item->next;
        return item;
    }
    if (mp->fresh_left == 0) {
        pdc_core *core = mp->core;
        if (mp->count == mp->capacity) {
            if (mp->capacity > INT_MAX - mp->increment) {
                kiv_pdc_error(core, 1000, "pdc_mp_alloc", nullptr, nullptr, nullptr);
                return nullptr;
            }
            int ncap = mp->capacity + mp->increment;
            auto *nb = static_cast<char **>(kiv_pdc_realloc(
                core, mp->blocks, static_cast<long>(ncap) * static_cast<long>(sizeof(char *)),
                "pdc_mp_alloc"));
            if (nb == nullptr)
                return nullptr;
            // Stored before the block is requested: if that fails, the pool still owns the moved
            // table.
            mp->blocks = nb;
            mp->capacity = ncap;
        }
        auto *block = static_cast<char *>(kiv_pdc_malloc(
            core, static_cast<long>(mp->block_items * mp->item_size), "pdc_mp_alloc"));
        if (block == nullptr)
            return nullptr;
        mp->blocks[mp->count++] = block;
        mp->fresh = block + (mp->block_items - 1) * mp->item_size;
        mp->fresh_left = mp->block_items;
    }
    char *item = mp->fresh;
    // After the block's first item the pointer stays put, as one more step would leave the block.
    if (--mp->fresh_left > 0)
        mp->fresh -= mp->item_size;
    return item;
}

void kiv_pdc_mp_free(pdc_mp *mp, void *item)
{
    // The link overwrites the start of the item, so its contents are gone after this call.
    auto *it = static_cast<mp_item *>(item);
    it->next = static_cast<mp_item *>(mp->free_list);
    mp->free_list = it;
}
