// What navigation remembers of the document's dictionaries, arrays and object headers, kept
// with the table (pi_xref.h) so that it goes with it.
#ifndef KIV_PI_NAV_MEMO_H
#define KIV_PI_NAV_MEMO_H

#include "pi_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The entry of a small memo table that was used least recently (its `used` is the lowest).
template <class Memo, size_t N> Memo &rux_least_recent(Memo (&memos)[N])
{
    Memo *pick = &memos[0];
    for (Memo &m : memos)
        if (m.used < pick->used)
            pick = &m;
    return *pick;
}

struct rux_nav_memos {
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
    std::string eat_text; // string answered by kiv_rux_src_eat_string

    // Forgets where the arrays, dictionaries and paths remembered stand (after a rebuild, whose
    // object streams may have moved).
    void forget_positions()
    {
        for (arr_memo &m : arr_pos)
            m = {};
        for (dict_memo &m : dict_pos)
            m.dict = {};
        for (path_memo &m : path_pos)
            m.id = 0;
    }
};

#endif
