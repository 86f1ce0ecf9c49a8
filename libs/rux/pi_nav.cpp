// Navigation: the lexer moved to objects, locations, dictionary keys, array elements and paths,
// with what it remembers of the dictionaries and arrays it walked.
#include "pi_nav.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_objstm.h"
#include "pi_rebuild.h"
#include "pi_security.h"
#include "pi_xref.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

// The table's units number their checks in one series.
constexpr const char *UNIT = "pi_xref";

rux_props &props(rux_context *rux) { return *kiv_rux_src_get_props(rux); }

} // namespace

// Reads the header "num gen obj" at pos; false when something else stands there, or raising
// (4302, the expected-token errors) when raise is set. Lexical damage is no error here.
bool rux_obj_header_at(rux_context *rux, int64_t pos, int num, bool raise)
{
    kiv_rux_src_seek_raw(rux, pos);
    rux_lenient_scope lenient(rux, !raise);
    if (kiv_rux_src_ntok(rux) != rux_tok_int || kiv_rux_src_off_t_val(rux) != num) {
        if (raise)
            rux_fail_format(rux, UNIT, 31);
        return false;
    }
    if (kiv_rux_src_ntok(rux) != rux_tok_int) {
        if (raise)
            rux_fail_tokexp(rux, rux_tok_int);
        return false;
    }
    if (kiv_rux_src_ntok(rux) != rux_tok_obj) {
        if (raise)
            rux_fail_tokexp(rux, rux_tok_obj);
        return false;
    }
    return true;
}

int64_t rux_obj_number_at(rux_context *rux, int64_t pos)
{
    kiv_rux_src_seek_raw(rux, pos);
    rux_lenient_scope lenient(rux, true);
    if (kiv_rux_src_ntok(rux) != rux_tok_int)
        return -1;
    const int64_t num = kiv_rux_src_off_t_val(rux);
    if (kiv_rux_src_ntok(rux) != rux_tok_int || kiv_rux_src_ntok(rux) != rux_tok_obj)
        return -1;
    return num;
}

void kiv_rux_src_set_loc(rux_context *rux, const rux_fileloc *loc)
{
    int kind = loc->kind & 15;
    if (kind == rux_in_objstm) {
        // object 0 of kind 2 is the trailer a rebuild made, no object of a stream
        rux_objstm *os = nullptr;
        if (loc->id != 0)
            os = rux_objstm_load(rux, kiv_rux_xref_cosid(rux, loc->id), loc->id);
        else if (!rux->xref->made_trailer.data.empty())
            os = &rux->xref->made_trailer;
        else
            rux_fail_internal(rux, UNIT, 8);
        if (loc->offset < 0 || loc->offset > static_cast<int64_t>(os->data.size()))
            rux_fail_format(rux, UNIT, 30);
        rux_src_use_objstm(rux, os, loc->offset);
    } else if (kind == rux_in_file) {
        rux_src_use_objstm(rux, nullptr, 0);
        kiv_rux_src_seek_raw(rux, loc->offset);
    } else {
        rux_fail_internal(rux, UNIT, 6);
    }
    rux_src_set_curr_id(rux, loc->id);
    kiv_rux_src_ntok(rux);
    rux_src_set_objstart(rux, (loc->kind & rux_loc_objstart) != 0);
}

void kiv_rux_src_go_trailer(rux_context *rux) { kiv_rux_src_set_loc(rux, &props(rux).trailer); }

namespace
{

// Stands on the first token of object num, whose header is at pos in the file. An entry beside
// its header is mended once, and the object read where the table then puts it.
int goto_file_obj(rux_context *rux, int num, int64_t pos)
{
    rux_src_use_objstm(rux, nullptr, 0);
    rux_src_set_curr_id(rux, num);
    if (pos == 0) {
        rux_src_set_null(rux);
        return 0;
    }
    const size_t slot = static_cast<unsigned>(num) % std::size(rux->xref->nav.headers);
    const rux_nav_memos::header_memo &memo = rux->xref->nav.headers[slot];
    if (memo.num == num && memo.pos == pos && !rux_xref_rebuilding(rux)) {
        kiv_rux_src_seek_raw(rux, memo.first);
        kiv_rux_src_ntok(rux);
        rux_src_set_objstart(rux, true);
        return 1;
    }
    if (!rux_obj_header_at(rux, pos, num)) {
        rux_scan_mend_entry(rux, num, pos);
        pos = rux_xref_place(rux, num).pos;
        rux_src_set_curr_id(rux, num);
        rux_obj_header_at(rux, pos, num, true);
    }
    kiv_rux_src_ntok(rux);
    rux_src_set_objstart(rux, true);
    if (!rux_xref_rebuilding(rux))
        rux->xref->nav.headers[slot] = {num, pos, kiv_rux_src_cpos(rux)};
    return 1;
}

// Stands on the first token of object num, entry index of object stream os.
int goto_stored_obj(rux_context *rux, int num, rux_objstm *os, int index)
{
    rux_src_set_curr_id(rux, num);
    // Where damage is repaired, an object whose entry points past the data or was cut off
    // with the table meets the end of the data when it is read, like one the end cuts.
    const bool cut_off = index >= static_cast<int>(os->table.size()) && index < os->n;
    if (index < 0 || (index >= static_cast<int>(os->table.size()) && !cut_off))
        rux_fail_format(rux, UNIT, 32);
    const int64_t size = static_cast<int64_t>(os->data.size());
    if (!cut_off && os->table[static_cast<size_t>(index)].repeat) {
        rux_src_set_null(rux); // no object of its own
        return 0;
    }
    int64_t off = cut_off ? size : os->table[static_cast<size_t>(index)].offset;
    if (off > size || (off == size && !rux_src_repairs(rux)))
        rux_fail_format(rux, UNIT, 33);
    rux_src_use_objstm(rux, os, off);
    kiv_rux_src_ntok(rux);
    rux_src_set_objstart(rux, true);
    return 1;
}

} // namespace

int kiv_rux_src_goto_obj(rux_context *rux, int num)
{
    rux_note_budget(rux);
    rux_src_set_objstart(rux, false);
    const rux_obj_place at = rux_xref_place(rux, num);
    if (at.kind == rux_obj_place::in_file)
        return goto_file_obj(rux, num, at.pos);
    if (at.kind == rux_obj_place::nowhere) {
        rux_src_set_curr_id(rux, num);
        rux_src_set_null(rux);
        return 0;
    }
    rux_objstm *os = nullptr;
    const auto before = rux->xref->state;
    const int rc = kiv_pdc_try(rux->core, [&] { os = rux_objstm_load(rux, at.cosid, num); });
    if (before != rux_table_state::mismatch && rux->xref->state == rux_table_state::mismatch &&
        (rc == 0 || !kiv_pdc_no_damage(rux->core))) {
        // loading the object stream found the table beside the file: the place is asked again,
        // and a find of the scan stands
        const rux_obj_place again = rux_xref_place(rux, num);
        if (again.kind == rux_obj_place::in_file) {
            if (rc)
                kiv_pdc_init_errnum(rux->core);
            return goto_file_obj(rux, num, again.pos);
        }
    }
    if (rc) {
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    return goto_stored_obj(rux, num, os, at.index);
}

void kiv_rux_src_deref(rux_context *rux, rux_fileloc *next)
{
    if (next != nullptr) {
        rux_fileloc here;
        kiv_rux_src_get_loc(rux, &here);
        rux_src_skip_here(rux);
        kiv_rux_src_get_loc(rux, next);
        kiv_rux_src_set_loc(rux, &here);
    }
    if (kiv_rux_src_ctok(rux) == rux_tok_ref)
        kiv_rux_src_goto_obj(rux, kiv_rux_src_ival(rux));
}

namespace
{

// Whether the lexer stands on the trailer dictionary's "<<".
bool at_trailer(rux_context *rux)
{
    const rux_fileloc &t = props(rux).trailer;
    return rux_src_input(rux) == rux_in_file && (t.kind & 15) == rux_in_file &&
           t.offset == kiv_rux_src_cpos(rux);
}

// What may stand in a key's place of a damaged dictionary and be skipped: a value, a stray "]"
// or a token the lexer could not read. Keywords that only stand outside dictionaries end the
// search.
bool stray_in_dict(int kind)
{
    switch (kind) {
    case rux_tok_int:
    case rux_tok_real:
    case rux_tok_string:
    case rux_tok_arr_open:
    case rux_tok_arr_close:
    case rux_tok_dict_open:
    case rux_tok_false:
    case rux_tok_null:
    case rux_tok_ref:
    case rux_tok_true:
    case rux_tok_illegal:
        return true;
    default:
        return false;
    }
}

// The warning for what stands in a key's place at offset pos (kind k) of the dictionary of object
// obj (-1: the trailer), once.
void log_stray_key(rux_context *rux, int obj, int k, int64_t pos)
{
    if (rux_src_damage_unlogged(rux, pos)) {
        const char *what = k == rux_tok_illegal     ? "unreadable token"
                           : k == rux_tok_arr_close ? "stray ']'"
                                                    : "value";
        const auto at = static_cast<unsigned long long>(pos);
        if (obj < 0)
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\ttrailer: %s at offset 0x%08llX in place of a key skipped\n", what,
                              at);
        else
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tobject %d: %s at offset 0x%08llX in place of a key skipped\n", obj,
                              what, at);
    }
}

// Skips what stands in a key's place of the dictionary of object obj (-1: the trailer), with a
// warning; false when it is nothing that may be skipped there.
bool skip_stray_key(rux_context *rux, int obj)
{
    const int k = kiv_rux_src_ctok(rux);
    if (!stray_in_dict(k))
        return false;
    log_stray_key(rux, obj, k, kiv_rux_src_cpos(rux));
    rux_src_skip_here(rux);
    return true;
}

// Skips the value the lexer stands on in the trailer (at: its key's offset, or its own in a key's
// place). Where damage is repaired a value that runs to the end of the data (an array or
// dictionary never closed) or nests beyond the limit ends the trailer there, with a warning: the
// keys before it stand, as other readers take them. A value in a key's place that nests beyond
// the limit instead loses its run of opening brackets, and the keys it holds are read as the
// trailer's, as pdfinfo reads them. False when the trailer ends at at.
bool skip_trailer_value(rux_context *rux, int64_t dict, int64_t at, bool stray)
{
    int64_t resume = -1;
    if (rux_src_trailer_cut(rux, dict, at, &resume)) {
        if (resume < 0)
            return false;
        kiv_rux_src_seek_raw(rux, resume);
        kiv_rux_src_ntok(rux);
        return true;
    }
    if (!rux_src_repairs(rux)) {
        stray ? (void)skip_stray_key(rux, -1) : rux_src_skip_here(rux);
        return true;
    }
    const int64_t value = kiv_rux_src_cpos(rux);
    const int kind = kiv_rux_src_ctok(rux);
    const int rc = kiv_pdc_try(rux->core, [&] { rux_src_skip_here(rux); });
    if (rc == 0) {
        if (stray)
            log_stray_key(rux, -1, kind, value);
        return true;
    }
    const int e = kiv_pdc_get_errnum(rux->core);
    if (e != 4362 && e != 4302) {
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    kiv_rux_src_recover(rux);
    kiv_pdc_init_errnum(rux->core);
    const auto where = static_cast<unsigned long long>(value);
    if (e == 4302 && stray) {
        kiv_rux_src_seek_raw(rux, value);
        long long dropped = 0;
        for (int k = kiv_rux_src_ntok(rux); k == rux_tok_dict_open || k == rux_tok_arr_open;
             k = kiv_rux_src_ntok(rux))
            ++dropped;
        kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                          "\ttrailer: the value at offset 0x%08llX nests too deep, its %lld "
                          "opening brackets dropped\n",
                          where, dropped);
        rux_src_set_trailer_cut(rux, dict, at, kiv_rux_src_cpos(rux));
        return true;
    }
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\ttrailer: the value at offset 0x%08llX %s, the dictionary taken to end "
                      "before it\n",
                      where, e == 4362 ? "runs to the end of the data" : "nests too deep");
    rux_src_set_trailer_cut(rux, dict, at, -1);
    return false;
}

constexpr size_t dict_memo_keys = 4096;  // keys recorded per dictionary
constexpr size_t dict_memo_keylen = 256; // longer keys end the recording

// The memo of the dictionary whose "<<" is at dict; a free or the least recently used entry
// is taken for a dictionary not seen yet.
rux_nav_memos::dict_memo &dict_memo_for(rux_xref *x, const rux_fileloc &dict)
{
    rux_nav_memos::dict_memo *pick = &x->nav.dict_pos[0];
    for (rux_nav_memos::dict_memo &m : x->nav.dict_pos) {
        if (m.dict.kind != 0 && (m.dict.kind & 15) == (dict.kind & 15) && m.dict.id == dict.id &&
            m.dict.offset == dict.offset) {
            m.used = ++x->nav.dict_clock;
            return m;
        }
        if (m.used < pick->used)
            pick = &m;
    }
    pick->dict = {dict.kind & 15, dict.id, dict.offset};
    pick->keys.clear();
    pick->entries.clear();
    pick->resume = -1;
    pick->complete = false;
    pick->capped = false;
    pick->used = ++x->nav.dict_clock;
    return *pick;
}

// Records a key passed (once: a resumed search reads the key it resumes at again).
void dict_memo_record(rux_nav_memos::dict_memo &m, const char *key, int64_t keypos, int64_t value)
{
    if (m.capped || (!m.entries.empty() && keypos <= m.entries.back().keypos))
        return;
    const size_t len = strlen(key);
    if (len > dict_memo_keylen || m.entries.size() >= dict_memo_keys) {
        m.capped = true;
        return;
    }
    m.keys.append(key, len);
    m.entries.push_back({static_cast<uint32_t>(m.keys.size()), keypos, value});
}

// Moves the lexer into the memo's dictionary; answers the memo, or null when loading an object
// stream on the way reused it for another dictionary.
rux_nav_memos::dict_memo *dict_memo_go(rux_context *rux, rux_nav_memos::dict_memo *m,
                                       int64_t offset)
{
    const rux_fileloc dict = m->dict;
    const rux_fileloc at{dict.kind, dict.id, offset};
    kiv_rux_src_set_loc(rux, &at);
    return m->dict.kind == dict.kind && m->dict.id == dict.id && m->dict.offset == dict.offset
               ? m
               : nullptr;
}

int search_dict(rux_context *rux, const char *key, bool follow)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    // Every read depends on the trailer: damage in a key's place there (a stray token, a name
    // with "#00") is skipped with a warning, as other readers do, instead of ending the search.
    // Where damage is repaired, so it is in every other dictionary.
    const bool trailer = at_trailer(rux);
    rux_nav_memos::dict_memo *memo = nullptr;
    if (!trailer && rux_xref_final(rux)) {
        rux_fileloc dict;
        kiv_rux_src_get_loc(rux, &dict);
        memo = &dict_memo_for(rux->xref, dict);
    }
    const bool skip_damage = trailer || rux_src_repairs(rux);
    rux_lenient_scope lenient(rux, skip_damage);
    const int obj = kiv_rux_src_curr_id(rux);
    if (memo != nullptr) {
        const std::string_view want(key);
        uint32_t begin = 0;
        for (const rux_nav_memos::dict_memo::key &e : memo->entries) {
            if (std::string_view(memo->keys).substr(begin, e.end - begin) == want) {
                dict_memo_go(rux, memo, e.value);
                lenient.end();
                if (follow)
                    kiv_rux_src_deref(rux, nullptr);
                return kiv_rux_src_ctok(rux) != rux_tok_null ? 1 : 0;
            }
            begin = e.end;
        }
        if (memo->resume >= 0) {
            const bool complete = memo->complete;
            memo = dict_memo_go(rux, memo, memo->resume);
            if (complete)
                return 0;
        } else {
            kiv_rux_src_ntok(rux);
        }
    } else {
        kiv_rux_src_ntok(rux);
    }
    const int64_t dict = trailer ? props(rux).trailer.offset : -1;
    for (;;) {
        int k = kiv_rux_src_ctok(rux);
        const int64_t keypos = kiv_rux_src_cpos(rux);
        if (memo != nullptr && !memo->capped)
            memo->resume = keypos;
        // the trailer is no object: an "endobj" there is damage beyond skipping
        if (k == rux_tok_dict_close || (!trailer && kiv_rux_src_end_dict(rux))) {
            if (memo != nullptr && !memo->capped)
                memo->complete = true;
            return 0;
        }
        if (k != rux_tok_name) {
            if (trailer && k == rux_tok_eod && rux_src_repairs(rux)) {
                // a file cut inside its trailer: the keys before the cut stand
                if (rux_src_damage_unlogged(rux, keypos))
                    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                                      "\ttrailer: the data end at offset 0x%08llX before its "
                                      "\">>\", the dictionary taken to end there\n",
                                      static_cast<unsigned long long>(keypos));
                return 0;
            }
            if (trailer && stray_in_dict(k)) {
                if (!skip_trailer_value(rux, dict, keypos, true))
                    return 0;
                continue;
            }
            if (!skip_damage || !skip_stray_key(rux, trailer ? -1 : obj))
                rux_fail_tokexp(rux, rux_tok_name);
            continue;
        }
        // the key's text stays valid while the one token after it is read
        const char *name = kiv_rux_src_sval(rux);
        if (strcmp(name, key) == 0) {
            kiv_rux_src_ntok(rux);
            // the key the cut leaves without a value is not there
            if (!trailer && rux_src_at_cut(rux)) {
                kiv_rux_src_end_dict(rux);
                return 0;
            }
            if (memo != nullptr)
                dict_memo_record(*memo, name, keypos, kiv_rux_src_cpos(rux));
            lenient.end();
            if (follow)
                kiv_rux_src_deref(rux, nullptr);
            return kiv_rux_src_ctok(rux) != rux_tok_null ? 1 : 0;
        }
        // a key without a value at the end: stand on ">>" instead of reading past the dictionary
        // (asked for, that key answers the ">>"); one the cut leaves without a value is not
        // there, and not remembered
        const bool closed = rux_src_ntok2(rux) == rux_tok_dict_close;
        const bool cut = !trailer && rux_src_at_cut(rux);
        const bool last = closed || cut;
        if (memo != nullptr && !cut)
            dict_memo_record(*memo, name, keypos, kiv_rux_src_cpos(rux));
        if (last)
            continue;
        if (trailer) {
            if (!skip_trailer_value(rux, dict, keypos, false))
                return 0;
        } else {
            rux_src_skip_here(rux);
        }
    }
}

} // namespace

bool rux_src_skip_damaged_key(rux_context *rux)
{
    return rux_src_repairs(rux) && skip_stray_key(rux, kiv_rux_src_curr_id(rux));
}

void rux_src_to_key(rux_context *rux)
{
    while (kiv_rux_src_ctok(rux) != rux_tok_name && !kiv_rux_src_end_dict(rux) &&
           rux_src_skip_damaged_key(rux)) {
    }
}

int kiv_rux_src_search_dict(rux_context *rux, const char *key)
{
    return search_dict(rux, key, true);
}
int kiv_rux_src_search_dict_raw(rux_context *rux, const char *key)
{
    return search_dict(rux, key, false);
}

namespace
{

bool same_loc(const rux_fileloc &a, const rux_fileloc &b)
{
    return a.kind == b.kind && a.id == b.id && a.offset == b.offset;
}

// Elements whose token both scanners read alike, so a scan may resume at one of them.
bool resumable(int tok)
{
    return tok == rux_tok_int || tok == rux_tok_real || tok == rux_tok_ref || tok == rux_tok_name ||
           tok == rux_tok_arr_open || tok == rux_tok_dict_open;
}

int search_arr(rux_context *rux, int index, bool follow)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail_tokexp(rux, rux_tok_arr_open);
    if (index <= 0) {
        kiv_rux_src_ntok(rux);
        rux_src_pass_illegal(rux);
    } else {
        rux_xref *x = rux->xref;
        const bool remember = !rux_xref_rebuilding(rux);
        rux_fileloc array;
        kiv_rux_src_get_loc(rux, &array);
        rux_nav_memos::arr_memo *memo = nullptr;
        for (rux_nav_memos::arr_memo &m : x->nav.arr_pos)
            if (m.index > 0 && same_loc(m.array, array))
                memo = &m;
        int i = 0;
        if (remember && memo != nullptr && memo->index <= index) {
            kiv_rux_src_set_loc(rux, &memo->elem);
            i = memo->index;
        } else {
            rux_src_ntok2(rux);
        }
        if (i < index) {
            for (; i < index - 1; ++i) {
                if (kiv_rux_src_end_arr(rux))
                    return 0;
                rux_src_skip_obj2(rux);
            }
            if (kiv_rux_src_end_arr(rux))
                return 0;
            rux_src_skip_here(rux);
        }
        rux_src_pass_illegal(rux);
        if (remember) {
            if (memo == nullptr && resumable(kiv_rux_src_ctok(rux)))
                memo = &rux_least_recent(x->nav.arr_pos);
            if (memo != nullptr) {
                memo->used = ++x->nav.arr_clock;
                memo->index = 0;
                if (resumable(kiv_rux_src_ctok(rux))) {
                    memo->array = array;
                    kiv_rux_src_get_loc(rux, &memo->elem);
                    memo->index = index;
                }
            }
        }
    }
    if (kiv_rux_src_ctok(rux) == rux_tok_arr_close)
        return 0;
    if (follow)
        kiv_rux_src_deref(rux, nullptr);
    return 1;
}

} // namespace

int kiv_rux_src_search_arr(rux_context *rux, int index) { return search_arr(rux, index, true); }
int kiv_rux_src_search_arr_raw(rux_context *rux, int index)
{
    return search_arr(rux, index, false);
}

int kiv_rux_src_dict_entry(rux_context *rux, int64_t n, bool strict)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return 0;
    rux_xref *x = rux->xref;
    const bool remember = x != nullptr && !rux_xref_rebuilding(rux);
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    rux_nav_memos::entry_memo *memo = nullptr;
    if (remember)
        for (rux_nav_memos::entry_memo &m : x->nav.entry_pos)
            if (m.index >= 0 && same_loc(m.dict, dict))
                memo = &m;
    int64_t i = 0;
    if (memo != nullptr && memo->index <= n) {
        kiv_rux_src_set_loc(rux, &memo->key);
        i = memo->index;
    } else {
        kiv_rux_src_ntok(rux);
    }
    for (; i < n; ++i) {
        rux_src_to_key(rux);
        const int t = kiv_rux_src_ctok(rux);
        if (kiv_rux_src_end_dict(rux))
            return 0;
        if (strict && t != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_name);
        kiv_rux_src_skip_entry(rux);
    }
    rux_src_to_key(rux);
    if (kiv_rux_src_ctok(rux) != rux_tok_name)
        return 0;
    if (remember) {
        if (memo == nullptr)
            memo = &rux_least_recent(x->nav.entry_pos);
        memo->used = ++x->nav.entry_clock;
        memo->dict = dict;
        kiv_rux_src_get_loc(rux, &memo->key);
        memo->index = static_cast<int>(n);
    }
    return 1;
}

int kiv_rux_src_goto_path(rux_context *rux, const char *path)
{
    const char *p = path;
    if (*p == '/')
        kiv_rux_src_go_trailer(rux);
    while (*p != 0) {
        if (*p == '[') {
            ++p;
            int64_t n = 0;
            while (*p >= '0' && *p <= '9') {
                n = n * 10 + (*p++ - '0');
                if (n > INT32_MAX)
                    return 0;
            }
            if (*p != ']')
                return 0;
            ++p;
            int k = kiv_rux_src_ctok(rux);
            if (k == rux_tok_eod)
                rux_fail_unxtok(rux); // see below
            if (k == rux_tok_arr_open) {
                if (!kiv_rux_src_search_arr(rux, static_cast<int>(n)))
                    return 0;
            } else if (k == rux_tok_dict_open) {
                if (!kiv_rux_src_dict_entry(rux, n, false))
                    return 0;
                if (strncmp(p, ".key", 4) == 0)
                    return 1;
                if (strncmp(p, ".val", 4) == 0)
                    p += 4;
                else if (*p != 0 && *p != '/' && *p != '[')
                    return 0;
                kiv_rux_src_ntok(rux);
                kiv_rux_src_deref(rux, nullptr);
            } else {
                return 0;
            }
            continue;
        }
        if (*p == '/')
            ++p;
        const char *end = p;
        while (*end != 0 && *end != '/' && *end != '[')
            ++end;
        std::string key(p, end);
        p = end;
        // a value that meets the end of the data (an object past the data of its object stream)
        // cannot be read, unlike one that is no dictionary
        if (kiv_rux_src_ctok(rux) == rux_tok_eod)
            rux_fail_unxtok(rux);
        if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
            return 0;
        if (key == "Contents" && rux_sec_strings_decrypted(rux)) {
            // a signature's /Contents is not encrypted
            rux_fileloc dict;
            kiv_rux_src_get_loc(rux, &dict);
            if (kiv_rux_src_search_dict(rux, "ByteRange")) {
                kiv_rux_src_set_loc(rux, &dict);
                rux_src_set_nodecrypt(rux, true);
                struct restore {
                    rux_context *rux;
                    ~restore() { rux_src_set_nodecrypt(rux, false); }
                } r{rux};
                return kiv_rux_src_search_dict_raw(rux, "Contents");
            }
            kiv_rux_src_set_loc(rux, &dict);
        }
        if (!kiv_rux_src_search_dict(rux, key.c_str()))
            return 0;
    }
    return 1;
}

namespace
{

// The value of the current token or of the object it refers to; the lexer steps past it.
template <class F> void eat_value(rux_context *rux, F &&take)
{
    if (kiv_rux_src_ctok(rux) == rux_tok_ref) {
        rux_fileloc ref;
        kiv_rux_src_get_loc(rux, &ref);
        kiv_rux_src_goto_obj(rux, kiv_rux_src_ival(rux));
        take();
        kiv_rux_src_set_loc(rux, &ref);
    } else {
        take();
    }
    kiv_rux_src_ntok(rux);
}

} // namespace

int kiv_rux_src_eat_bool(rux_context *rux)
{
    int v = 0;
    eat_value(rux, [&] {
        int k = kiv_rux_src_ctok(rux);
        if (k != rux_tok_true && k != rux_tok_false)
            rux_fail(rux, 4340);
        v = k == rux_tok_true;
    });
    return v;
}

const char *kiv_rux_src_eat_string(rux_context *rux)
{
    eat_value(rux, [&] {
        if (kiv_rux_src_ctok(rux) != rux_tok_string)
            rux_fail(rux, 4344);
        rux->xref->nav.eat_text.assign(kiv_rux_src_sval(rux),
                                       static_cast<size_t>(kiv_rux_src_off_t_val(rux)));
    });
    return rux->xref->nav.eat_text.c_str();
}

int64_t kiv_rux_src_eat_int(rux_context *rux)
{
    int64_t v = 0;
    eat_value(rux, [&] {
        int k = kiv_rux_src_ctok(rux);
        if (k != rux_tok_int && k != rux_tok_real)
            rux_fail(rux, 4338);
        v = kiv_rux_src_off_t_val(rux);
    });
    return v;
}

int kiv_rux_src_get_int(rux_context *rux, int64_t *value)
{
    int k = kiv_rux_src_ctok(rux);
    if (k == rux_tok_int) {
        if (value)
            *value = kiv_rux_src_off_t_val(rux);
        kiv_rux_src_ntok(rux);
        return 1;
    }
    if (k != rux_tok_ref)
        return 0;
    rux_fileloc ref;
    kiv_rux_src_get_loc(rux, &ref);
    kiv_rux_src_goto_obj(rux, kiv_rux_src_ival(rux));
    bool is_int = kiv_rux_src_ctok(rux) == rux_tok_int;
    int64_t v = kiv_rux_src_off_t_val(rux);
    kiv_rux_src_set_loc(rux, &ref);
    if (!is_int)
        return 0;
    if (value)
        *value = v;
    kiv_rux_src_ntok(rux);
    return 1;
}

int rux_src_get_count(rux_context *rux, int64_t *value)
{
    if (kiv_rux_src_get_int(rux, value))
        return 1;
    if (!rux_src_repairs(rux))
        return 0;
    rux_fileloc ref{};
    const bool is_ref = kiv_rux_src_ctok(rux) == rux_tok_ref;
    if (is_ref) {
        kiv_rux_src_get_loc(rux, &ref);
        kiv_rux_src_goto_obj(rux, kiv_rux_src_ival(rux));
    }
    const bool is_real = kiv_rux_src_ctok(rux) == rux_tok_real;
    const double v = kiv_rux_src_rval(rux);
    if (is_ref)
        kiv_rux_src_set_loc(rux, &ref);
    // out of range (NaN included) stays an error
    if (!is_real || !(v > -1.0 && v < 2147483648.0))
        return 0;
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tobject %d: /Count %g is no integer, %lld pages counted\n",
                      kiv_rux_src_curr_id(rux), v, static_cast<long long>(v));
    *value = static_cast<int64_t>(v);
    kiv_rux_src_ntok(rux);
    return 1;
}
