// Cross-reference, object streams, the object cache and navigation.
//
// The table is read (classic tables, cross-reference streams, hybrid files along the /Prev
// chain) or rebuilt by a scan at open time, and then answers where each object lives: in the
// file (type 1) or in an object stream (type 2). Navigation functions leave the lexer standing
// on a token. Cached objects belong to the table and are destroyed through their kind record.
#ifndef KIV_PI_XREF_H
#define KIV_PI_XREF_H

#include "pi_guard.h"
#include "pi_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Kind record of a cached object; the first member of every cached object points to one.
struct rux_rtti {
    int kind; // 1 page, 2 page-tree node, 3 object stream
    void (*destroy)(rux_context *rux, void *object);
};

struct rux_xref_entry {
    int32_t type; // -1 never defined, 0 free, 1 in the file, 2 in an object stream
    int32_t gen;  // type 0 and 1: generation; type 2: index inside the object stream
    int64_t pos;  // type 1: absolute offset; type 0: next free object; type 2: object stream
};

struct rux_trailer {
    rux_fileloc xref_loc; // last "xref" before the trailer, zero when none
    rux_fileloc trailer_loc;
    int64_t prev;
    int64_t size;
    int in_chain;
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

// A decoded object stream: /N objects located by offsets into the data.
struct rux_objstm {
    const rux_rtti *rtti;
    int n;
    // decoded into at once after its size is known
    std::vector<unsigned char, rux_uninit_allocator<unsigned char>> data;
    std::vector<std::pair<int, int64_t>> table; // object number, offset in data (+ /First)
    int cosid = 0;
    rux_objstm *newer = nullptr, *older = nullptr; // the cache's order of use
};

// The entry of a small memo table that was used least recently (its `used` is the lowest).
template <class Memo, size_t N> Memo &rux_least_recent(Memo (&memos)[N])
{
    Memo *pick = &memos[0];
    for (Memo &m : memos)
        if (m.used < pick->used)
            pick = &m;
    return *pick;
}

// What the table is, and how far a table read from the file has been compared with the file.
// A read table moves forward through read, scanned, agrees and mismatch (agrees may still turn
// to mismatch); unfinished ends in read, rebuilding in rebuilt, or unfinished when it failed.
enum class rux_table_state : uint8_t {
    unfinished, // sections being read: references are not checked, nothing is kept for later
    rebuilding, // made by a scan of the file: lexical damage reads as illegal tokens
    read,       // read from the file, complete
    scanned,    // read; the file scanned beside it (repair mode auto, on first need)
    agrees,     // scanned; the whole table compared with the scan: no entry beside its object
    mismatch,   // scanned; an entry found beside its object: an object the table does not
                // place in the file is taken where the scan found it, as from a rebuilt table
    rebuilt,    // made by a scan of the file, complete
};

struct rux_xref {
    // Grows as entries are defined; numbers beyond it up to the object count read as undefined.
    // A number far beyond what the file's size can describe goes to the sparse part, so one
    // huge object number costs one entry, not a table up to it.
    std::vector<rux_xref_entry> entries;
    std::unordered_map<int, rux_xref_entry> sparse;
    int64_t dense_cap = 0;  // entries stays below this
    int64_t sparse_cap = 0; // sparse stays below this (rux_limit::xref_sparse_entries)
    int extent = 0;         // highest defined number + 1
    std::unordered_map<int, void *> cache;
    std::vector<rux_trailer> trailers; // found by a rebuild
    rux_table_state state = rux_table_state::unfinished;
    int64_t cached_bytes = 0;
    // Object streams that could not be read, with the error raised (number, message); emptied
    // with the cache.
    std::unordered_map<int, std::pair<int, std::string>> broken_objstms;
    int64_t objstm_decodes = 0; // object streams decoded (both passes count as one)
    int64_t objstm_decoded = 0; // bytes decoded from them, bounded by rux_limit::objstm_decoded
    int64_t objstm_evicted = 0; // object streams that left the cache for its budget
    // the cached object streams, most recently used first
    rux_objstm *objstm_newest = nullptr, *objstm_oldest = nullptr;
    int64_t objstm_refused = 0;  // loads refused as already under way or nested too deep
    int64_t objstm_too_deep = 0; // of those, the ones nested too deep
    // object streams being loaded (one whose dictionary leads back into it, or a long chain)
    rux_walk_guard loading{rux_limit::objstm_load_depth};
    std::vector<int> xs_ids; // cross-reference streams read
    // A rebuild that found no trailer: what it took instead (rux_trailer_*) and that object's
    // number; a trailer made to name a catalog is read from made_trailer.
    struct {
        int kind = 0;
        int num = 0;
    } trailer_taken;
    rux_objstm made_trailer{};
    std::string eat_text; // string answered by kiv_rux_src_eat_string
    // Where a scan of the file finds each object, for a table that was read and points at
    // something else than an object's header (rux_table_state::scanned and after).
    std::vector<rux_xref_entry> scan_entries;
    std::unordered_map<int, rux_xref_entry> scan_sparse;
    // The last elements found by index in a few arrays: a walk over an array element by
    // element (W and the arrays inside it, Widths) resumes there instead of skipping from the
    // array's start each time.
    // A new array takes the least recently used entry: the walk over W keeps its entry while
    // the arrays inside it come and go.
    struct arr_memo {
        rux_fileloc array{};
        rux_fileloc elem{};
        int index = 0; // 0: none
        uint64_t used = 0;
    };
    arr_memo arr_pos[4];
    uint64_t arr_clock = 0;
    // Where the last few arrays reached by a path from an object stand ("/W" of object 12):
    // a path query element by element ("objects[12]/W[5]", then [6], ...) goes there at once
    // instead of walking from the object each time.
    struct path_memo {
        int id = 0; // 0: entry unused
        std::string path;
        rux_fileloc array{};
        uint64_t used = 0;
    };
    path_memo path_pos[4];
    uint64_t path_clock = 0;
    // The last entry found by number in a few dictionaries: the entries of a dictionary asked
    // for one after the other ("/Info[0]", "/Info[1]", ...) are read once, not once per entry.
    struct entry_memo {
        rux_fileloc dict{};
        rux_fileloc key{}; // the key of entry `index`
        int index = -1;    // -1: entry unused
        uint64_t used = 0;
    };
    entry_memo entry_pos[4];
    uint64_t entry_clock = 0;
    // The keys already passed in the last few dictionaries searched, with where each value
    // stands: a dictionary asked for one key after the other (a font's) is read once, not
    // once per key, and a long array in it is skipped once.
    struct dict_memo {
        rux_fileloc dict{}; // the "<<"; kind 0: entry unused
        std::string keys;   // the keys passed, one after the other
        struct key {
            uint32_t end;   // in keys
            int64_t keypos; // offset of the key
            int64_t value;  // offset of the value's first token
        };
        std::vector<key> entries;
        int64_t resume = -1;   // the next key to read (-1: none read yet)
        bool complete = false; // resume stands on the closing ">>"
        bool capped = false;   // too many or too long keys: no more are recorded
        uint64_t used = 0;
    };
    dict_memo dict_pos[8];
    uint64_t dict_clock = 0;
    // Object headers already checked ("num gen obj" at pos): where the object's first token
    // is, so that going to the object again reads one token instead of four.
    struct header_memo {
        int num = 0; // 0: none
        int64_t pos = 0;
        int64_t first = 0;
    };
    header_memo headers[64];
};

// Whether the document's table is complete (read or rebuilt): references are checked against
// it and lookups are remembered.
inline bool rux_xref_final(const rux_context *rux)
{
    return rux->xref != nullptr && rux->xref->state != rux_table_state::unfinished &&
           rux->xref->state != rux_table_state::rebuilding;
}
// Whether a table is being made by a scan of the file (a rebuild, or the scan beside a table
// that was read).
inline bool rux_xref_rebuilding(const rux_context *rux)
{
    return rux->xref != nullptr && rux->xref->state == rux_table_state::rebuilding;
}

// Where object N is read from: at an offset in the file (its header; offset 0 reads as null),
// in an object stream at an index, or nowhere (null).
struct rux_obj_place {
    enum kind_t { nowhere, in_file, in_objstm } kind = nowhere;
    int64_t pos = 0; // in_file
    int cosid = 0;   // in_objstm: the object stream and the index in it
    int index = 0;
};
// The one answer for every lookup: the table's entry, or where a scan found the object when
// the table is known not to match the file. May scan the file once, and compare the table with
// the scan once. Raises when an entry names an object stream that is no object of the file.
rux_obj_place rux_xref_place(rux_context *rux, int num);

// What a rebuild that found no trailer took in its place.
enum : int { rux_trailer_xref_stream = 1, rux_trailer_catalog = 2 };
// The kind taken (0: the file's own trailer, or none needed) and the object's number.
int kiv_rux_xref_trailer_taken(rux_context *rux, int *num);

// ---- entries -------------------------------------------------------------------------------
int kiv_rux_xref_get_type(rux_context *rux, int num, int gen);
int kiv_rux_xref_get_gen(rux_context *rux, int num);
int64_t kiv_rux_xref_get_pos(rux_context *rux, int num);
void kiv_rux_xref_get_loc(rux_context *rux, int num, rux_fileloc *loc);
int kiv_rux_xref_cosid(rux_context *rux, int num);
int kiv_rux_xref_t2idx(rux_context *rux, int num);
// The objects the table really describes, whatever its /Size claims: its in-use entries (in the
// file's length, or in an object stream). Looks at every entry.
int64_t kiv_rux_xref_objects_held(rux_context *rux);
// The numbers of those entries, in order.
std::vector<int> kiv_rux_xref_held_numbers(rux_context *rux);

// ---- cache ---------------------------------------------------------------------------------
void kiv_rux_src_put_cache(rux_context *rux, int num, void *object);
void *kiv_rux_src_get_cache(rux_context *rux, int num);
void kiv_rux_src_reset_cache(rux_context *rux);
void kiv_rux_xref_delete(rux_context *rux);

// ---- navigation ----------------------------------------------------------------------------
void kiv_rux_src_set_loc(rux_context *rux, const rux_fileloc *loc);
void kiv_rux_src_go_trailer(rux_context *rux);
int kiv_rux_src_goto_obj(rux_context *rux, int num);
void kiv_rux_src_deref(rux_context *rux, rux_fileloc *next);
int kiv_rux_src_search_dict(rux_context *rux, const char *key);
int kiv_rux_src_search_dict_raw(rux_context *rux, const char *key);
// Standing in a dictionary on something else than a key: where damage is repaired, a value, a
// stray "]" or an unreadable token is skipped with a warning (true); false when it must be raised.
bool rux_src_skip_damaged_key(rux_context *rux);
int kiv_rux_src_search_arr(rux_context *rux, int index);
int kiv_rux_src_search_arr_raw(rux_context *rux, int index); // a reference is not followed
// With the lexer on a dictionary's "<<": moves to the key of entry n (from 0) and returns 1, or
// returns 0 when the dictionary has no such entry. Entries asked for in order cost one step each.
// Strict: an entry that does not start with a name raises.
int kiv_rux_src_dict_entry(rux_context *rux, int64_t n, bool strict);
int kiv_rux_src_goto_path(rux_context *rux, const char *path);
int kiv_rux_src_eat_bool(rux_context *rux);
const char *kiv_rux_src_eat_string(rux_context *rux);
int64_t kiv_rux_src_eat_int(rux_context *rux);
int kiv_rux_src_get_int(rux_context *rux, int64_t *value);
// kiv_rux_src_get_int for a page count (/Count): where damage is repaired, a real number counts
// by its integer part, as other readers take it, with a warning.
int rux_src_get_count(rux_context *rux, int64_t *value);

// ---- open time -----------------------------------------------------------------------------
// Reads or rebuilds the table as the repair mode says; the header offset is the position of
// "%PDF-", to which offsets written in the file are relative.
void rux_xref_open(rux_context *rux, int64_t header_offset, int repair);
// Finds the last section; true when its "startxref" was found before the last 16 KB (the end of
// the file padded).
bool search_trailer(rux_context *rux, int64_t header_offset);
void read_xref(rux_context *rux, int64_t header_offset);
void rebuild_xref(rux_context *rux, int64_t header_offset);
// Skip stream data after "stream"; with an object number, record the measured length.
int64_t kiv_rux_src_skip_stream(rux_context *rux, int num);

#endif
