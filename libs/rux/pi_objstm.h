// Object streams and the object cache.
//
// An object stream is decoded once into the cache, within the document's budgets, and its
// objects are read from there; one that cannot be read keeps its error for later requests once
// the table is complete. Cached objects (pages, page-tree nodes, object streams) belong to the
// table and are destroyed through their kind record.
#ifndef KIV_PI_OBJSTM_H
#define KIV_PI_OBJSTM_H

#include "pi_source.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Kind record of a cached object; the first member of every cached object points to one.
struct rux_rtti {
    int kind; // 1 page, 2 page-tree node, 3 object stream
    void (*destroy)(rux_context *rux, void *object);
};

// Bytes that a resize leaves as they are: a buffer filled right after (no zeros written first).
template <class T> struct rux_uninit_allocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = rux_uninit_allocator<U>;
    };
    rux_uninit_allocator() = default;
    template <class U> rux_uninit_allocator(const rux_uninit_allocator<U> &) noexcept {}
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(args)...);
    }
};

// One entry of an object stream's table.
struct rux_objstm_entry {
    int num;        // the object number it names
    bool repeat;    // an earlier entry names its offset: no object of its own (read as null)
    int64_t offset; // in the data (+ /First)
};

// A decoded object stream: /N objects located by offsets into the data.
//
// Each object is read up to the next entry's offset, however far its tokens would run: the
// objects of a sound stream lie one after the other, and a table whose entries share offsets
// or point inside each other's objects then costs no more to read than the data it holds.
struct rux_objstm {
    const rux_rtti *rtti;
    int n;
    // decoded into at once after its size is known
    std::vector<unsigned char, rux_uninit_allocator<unsigned char>> data;
    std::vector<rux_objstm_entry> table;
    std::vector<int64_t> starts; // the entries' offsets inside the data, ascending, each once
    int cosid = 0;
    rux_objstm *newer = nullptr, *older = nullptr; // the cache's order of use

    // Where the object that pos lies in ends: the first entry's offset after pos, else the end
    // of the data (also before the table is read).
    int64_t object_end(int64_t pos) const
    {
        const auto next = std::upper_bound(starts.begin(), starts.end(), pos);
        return next == starts.end() ? static_cast<int64_t>(data.size()) : *next;
    }
};

// Object stream cosid, decoded into the cache when not there yet; num is the object asked for
// (for the message of a cache entry of another kind). Raises when it cannot be read.
rux_objstm *rux_objstm_load(rux_context *rux, int cosid, int num);
// Tells the core whether the budget of decoded object-stream bytes of the table being read is
// spent (pc_damage.h: every catch of damage then lets each error pass). Called wherever the
// reader goes to an object, changes its table or decodes; never raises.
void rux_note_budget(rux_context *rux);

// ---- the object cache -----------------------------------------------------------------------
void kiv_rux_src_put_cache(rux_context *rux, int num, void *object);
void *kiv_rux_src_get_cache(rux_context *rux, int num);
void kiv_rux_src_reset_cache(rux_context *rux);

#endif
