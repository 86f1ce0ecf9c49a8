// Navigation: functions that move the lexer to an object, a location, a dictionary's key, an
// array's element or a path, and read values there. They leave the lexer standing on a token.
// Every function here may raise (pi_errors.h).
#ifndef KIV_PI_NAV_H
#define KIV_PI_NAV_H

#include "pi_source.h"

#include <cstdint>

// ---- navigation -----------------------------------------------------------------------------
void kiv_rux_src_set_loc(rux_context *rux, const rux_fileloc *loc);
void kiv_rux_src_go_trailer(rux_context *rux);
int kiv_rux_src_goto_obj(rux_context *rux, int num);
void kiv_rux_src_deref(rux_context *rux, rux_fileloc *next);
int kiv_rux_src_search_dict(rux_context *rux, const char *key);
int kiv_rux_src_search_dict_raw(rux_context *rux, const char *key);
// Standing in a dictionary on something else than a key: where damage is repaired, a value, a
// stray "]" or an unreadable token is skipped with a warning (true); false when it must be raised.
bool rux_src_skip_damaged_key(rux_context *rux);
// Where damage is repaired, passes over what stands in a key's place up to the next key, so that
// every walk over a dictionary's entries counts the same entries; the lexer then stands on a key,
// the dictionary's end or what cannot be passed over.
void rux_src_to_key(rux_context *rux);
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

// Reads the header "num gen obj" at pos; false when something else stands there, or raising
// (4302, the expected-token errors) when raise is set. Lexical damage is no error here.
bool rux_obj_header_at(rux_context *rux, int64_t pos, int num, bool raise = false);
// The number of the object whose header "num gen obj" stands at pos, -1 when something else
// stands there. Lexical damage is no error here.
int64_t rux_obj_number_at(rux_context *rux, int64_t pos);

#endif
