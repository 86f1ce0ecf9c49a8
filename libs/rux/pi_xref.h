// The cross-reference table: where each object lives, in the file (type 1) or in an object
// stream (type 2), and its reading.
//
// The table is read (classic tables, cross-reference streams, hybrid files along the /Prev
// chain) at open time, or rebuilt by a scan of the file (pi_rebuild.h). Every lookup asks
// rux_xref_place where an object is read from.
#ifndef KIV_PI_XREF_H
#define KIV_PI_XREF_H

#include "pi_guard.h"
#include "pi_nav_memo.h"
#include "pi_objstm.h"
#include "pi_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
    bool cut = false; // the file ends inside its dictionary
};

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

// A classic subsection read as numbered otherwise than it says: the offset of its section, the
// first number and count it says, and how many places its objects stand from them.
struct rux_renumbered {
    int64_t section = -1;
    int64_t first = 0, count = 0;
    int shift = 0;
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
    // An Encrypt dictionary the scan found for a trailer that is lost or cut before its /Encrypt
    // (0: none): the file is read as encrypted by it.
    int found_encrypt = 0;
    // The first classic subsection read as numbered otherwise than it says.
    rux_renumbered renumbered;
    // Why the table was rebuilt (state rebuilt): the repair mode forced it, or the table written
    // in the file could not be read, with the error that stopped its reading.
    bool rebuilt_forced = false;
    // The object streams (number, offset) a rebuild of an encrypted file leaves to be taken
    // once the file's security is set up: their data is cipher text before.
    std::vector<std::pair<int, int64_t>> deferred_objstms;
    int rebuilt_errnum = 0;
    std::string rebuilt_errmsg;
    // Where a scan of the file finds each object, for a table that was read and points at
    // something else than an object's header (rux_table_state::scanned and after).
    std::vector<rux_xref_entry> scan_entries;
    std::unordered_map<int, rux_xref_entry> scan_sparse;
    // The first entry found beside its object's header and mended to where the scan found it
    // (num -1: none yet); said with the document's repairs.
    struct {
        int num = -1;
        int64_t from = 0, to = 0;
    } first_mended;
    rux_nav_memos nav; // navigation's memos: they go with the table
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
// The first classic subsection whose objects were read one number up or down from what it says
// (the headers at its offsets name them so); section -1 when none was.
rux_renumbered kiv_rux_xref_renumbered(rux_context *rux);

// ---- entries --------------------------------------------------------------------------------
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

// ---- reading --------------------------------------------------------------------------------
// Reads or rebuilds the table as the repair mode says; the header offset is the position of
// "%PDF-", to which offsets written in the file are relative.
void rux_xref_open(rux_context *rux, int64_t header_offset, int repair);
// Finds the last section; true when its "startxref" was found before the last 16 KB (the end of
// the file padded).
bool search_trailer(rux_context *rux, int64_t header_offset);
void read_xref(rux_context *rux, int64_t header_offset);
void kiv_rux_xref_delete(rux_context *rux);

// ---- for the rebuild ------------------------------------------------------------------------
// The source's read size while a table is read or rebuilt, and otherwise.
inline constexpr int rux_table_readsize = 4096;
inline constexpr int rux_normal_readsize = 4096;
// Raises (1922) when the table holds no number num.
void rux_xref_check_num(rux_context *rux, int num, const char *fn);
// The entry of number num (an undefined one when none was made).
const rux_xref_entry &rux_xref_entry_at(rux_context *rux, int num, const char *fn);
// The entry of number num, made when needed; null when the table has no room left for it.
rux_xref_entry *rux_xref_entry_slot(rux_context *rux, int num, const char *fn);
// The same, raising the limit when there is no room left.
rux_xref_entry &rux_xref_entry_mut(rux_context *rux, int num, const char *fn);
// An empty table in the given state (unfinished or rebuilding), the cache emptied.
void rux_xref_new_table(rux_context *rux, rux_table_state state);

#endif
