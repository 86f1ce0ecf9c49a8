// zolt walkers: name trees, the page-label number tree, the outline, form fields, article
// threads and destinations. Every walk over references goes through the reader's walk guard and
// enters each object at most once, so cycles and shared subtrees end quickly.
#include "pi_errors.h"
#include "pi_guard.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_zolt_int.h"

#include <climits>
#include <cstring>

namespace
{

// One walk over a tree: every object is entered once (a second visit adds nothing) and the
// depth is capped.
struct walk_state {
    // The functions that start a walk make a fresh walk_state and hand it down by reference, so
    // all levels of a recursion share one guard. A guard made anew at a deeper level would not
    // know the objects already entered above it.
    rux_walk_guard guard{rux_limit::walk_depth, rux_walk::whole};
};

// Standing on a value: follow a reference, remembering where the value ends.
void follow(rux_context *rux, rux_fileloc *next) { kiv_rux_src_deref(rux, next); }

// Standing on a dictionary: moves to the raw value of key; false when absent or null.
bool raw_value(rux_context *rux, const char *key)
{
    return kiv_rux_src_ctok(rux) == rux_tok_dict_open && kiv_rux_src_search_dict_raw(rux, key);
}

// Unlike raw_value, this lands on the target of a reference, so the object number can no longer be
// read from the source. Use raw_value where the number itself is wanted.
bool followed_value(rux_context *rux, const char *key)
{
    return kiv_rux_src_ctok(rux) == rux_tok_dict_open && kiv_rux_src_search_dict(rux, key);
}

// Reads the object number without following the reference and without moving on; a caller going
// through an array has to skip the element itself.
int expect_ref(rux_context *rux)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    return kiv_rux_src_ival(rux);
}

// Where damage is repaired, passes over the element the source stands on when it is no `want`
// (a stray number, string, array ... among references or numbers), said once; false otherwise.
bool skip_stray_element(rux_context *rux, int want, const char *what)
{
    // Without repair a wrong element stays where it is, and the caller's own token check then
    // raises the error. With repair the answer true means the source has moved, so the caller has
    // to test for the end of the array again before reading.
    if (kiv_rux_src_ctok(rux) == want || !rux_src_repairs(rux))
        return false;
    // Taken before the skip, as the message has to give the place of the element and not of its
    // successor.
    const auto at = static_cast<unsigned long long>(kiv_rux_src_cpos(rux));
    rux_src_note_damage(rux, static_cast<int64_t>(at), pdc_done::passed_over,
                        kiv_pdc_errprintf(rux->core,
                                          "object %d: the element at offset 0x%08llX is no %s: "
                                          "passed over",
                                          kiv_rux_src_curr_id(rux), at, what));
    rux_src_skip_here(rux);
    return true;
}

// The object numbers of an array of references the source stands on.
std::vector<int> ref_array(rux_context *rux)
{
    // The whole list is read before anything is done with it. Callers can therefore jump to the
    // listed objects at once, without saving and restoring a place inside the array.
    std::vector<int> ids;
    kiv_rux_src_ntok(rux);
    while (!kiv_rux_src_end_arr(rux)) {
        if (skip_stray_element(rux, rux_tok_ref, "reference"))
            continue;
        ids.push_back(expect_ref(rux));
        rux_src_skip_here(rux);
    }
    // The source now stands on the closing bracket; initfield counts on this when it steps past a
    // direct /Kids array.
    return ids;
}

// ---- name trees --------------------------------------------------------------------------------

int64_t nt_length(zolt_context *z, walk_state &w)
{
    // Counts the entries below the node the source stands on: a leaf gives its name/value pairs,
    // an inner node the sum of its kids. Something that is no dictionary, or a node the guard
    // refuses, counts 0. The source is left wherever the reading ended, so the caller has to
    // restore its own place.
    rux_context *rux = z->rux;
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return 0;
    rux_guard_scope scope(w.guard, kiv_rux_src_curr_id2(rux));
    if (!scope)
        return 0;
    // A search moves the source, so the start of the dictionary is kept for the second search, the
    // one for /Kids.
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    if (kiv_rux_src_search_dict(rux, "Names")) {
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail_tokexp(rux, rux_tok_arr_open);
        int64_t n = 0;
        kiv_rux_src_ntok(rux);
        // Each round takes a name and its value: [(a) 1 (b) 2] gives 2, while [(a) 1 (b)] fails in
        // the second round because the name has no value.
        while (!kiv_rux_src_end_arr(rux)) {
            rux_src_skip_here(rux);
            if (kiv_rux_src_end_arr(rux))
                rux_fail_format(rux, ZOLT_UNIT, 10);
            rux_src_skip_here(rux);
            ++n;
        }
        // A node with /Names is counted as a leaf and its /Kids are not looked at. nt_enter_node
        // makes the same choice, which keeps the count and the cursor's numbering in step.
        return n;
    }
    kiv_rux_src_set_loc(rux, &here);
    if (!kiv_rux_src_search_dict(rux, "Kids"))
        return 0;
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail_tokexp(rux, rux_tok_arr_open);
    int64_t n = 0;
    kiv_rux_src_ntok(rux);
    while (!kiv_rux_src_end_arr(rux)) {
        rux_fileloc next;
        follow(rux, &next);
        n += nt_length(z, w);
        // Clamped after each kid because zolt_nt_count stores the total as an int; the running sum
        // is 64 bits wide, so the addition itself does not wrap.
        if (n > INT_MAX)
            n = INT_MAX;
        kiv_rux_src_set_loc(rux, &next);
    }
    return n;
}

// Looks for key below the node the source stands on. On true the source stands on the entry's
// value with references followed, ready for the caller to read; on false its place means nothing.
bool nt_search(zolt_context *z, walk_state &w, const std::string &key)
{
    rux_context *rux = z->rux;
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return false;
    rux_guard_scope scope(w.guard, kiv_rux_src_curr_id2(rux));
    if (!scope)
        return false;
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    // /Limits allow a whole subtree to be passed over. A node without them is searched in full.
    if (kiv_rux_src_search_dict(rux, "Limits")) {
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail_tokexp(rux, rux_tok_arr_open);
        std::string lim[2];
        kiv_rux_src_ntok(rux);
        // Both limits are copied, since the first is still needed after the second has been read.
        for (std::string &l : lim) {
            kiv_rux_src_deref(rux, nullptr);
            if (kiv_rux_src_ctok(rux) != rux_tok_string)
                rux_fail_tokexp(rux, rux_tok_string);
            int n = 0;
            const char *t = kiv_rux_src_sval_native(rux, &n);
            l.assign(t, static_cast<size_t>(n));
            kiv_rux_src_ntok(rux);
        }
        // Both ends belong to the range: with limits (b) and (d) the keys b and d are searched for
        // here, a and e are turned away at once.
        if (key < lim[0] || key > lim[1])
            return false;
    }
    kiv_rux_src_set_loc(rux, &here);
    if (kiv_rux_src_search_dict(rux, "Kids")) {
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail_tokexp(rux, rux_tok_arr_open);
        kiv_rux_src_ntok(rux);
        while (!kiv_rux_src_end_arr(rux)) {
            rux_fileloc next;
            follow(rux, &next);
            if (nt_search(z, w, key))
                return true;
            kiv_rux_src_set_loc(rux, &next);
        }
        // A node with /Kids is done once its kids are; any /Names beside them are not consulted.
        return false;
    }
    kiv_rux_src_set_loc(rux, &here);
    if (!kiv_rux_src_search_dict(rux, "Names"))
        rux_fail_format(rux, ZOLT_UNIT, 11);
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail_tokexp(rux, rux_tok_arr_open);
    kiv_rux_src_ntok(rux);
    while (!kiv_rux_src_end_arr(rux)) {
        int n = 0;
        const char *t = kiv_rux_src_sval_native(rux, &n);
        int cmp = std::string_view(t, static_cast<size_t>(n)).compare(key);
        // The names are taken as sorted, so the first one greater than key ends the search.
        // Looking for b among a, c, e stops at c without reading e.
        if (cmp > 0)
            return false;
        // From the name to its value, which has to exist before it can be returned or skipped.
        rux_src_skip_here(rux);
        if (kiv_rux_src_end_arr(rux))
            rux_fail_format(rux, ZOLT_UNIT, 10);
        if (cmp == 0) {
            kiv_rux_src_deref(rux, nullptr);
            return true;
        }
        rux_src_skip_here(rux);
    }
    return false;
}

// Goes up the cursor's node stack to the next kid and follows it; false at the end of the tree.
bool nt_up(zolt_context *z, zolt_nt_slot &s)
{
    // The stack holds, for each /Kids array still open, the place of the element to visit next. An
    // array that has come to its bracket is dropped and the one above it is tried; otherwise the
    // kid is entered and the place behind it goes back on the stack.
    rux_context *rux = z->rux;
    while (!s.stack.empty()) {
        rux_fileloc at = s.stack.back();
        s.stack.pop_back();
        kiv_rux_src_set_loc(rux, &at);
        if (kiv_rux_src_end_arr(rux))
            continue;
        rux_fileloc next;
        follow(rux, &next);
        s.stack.push_back(next);
        return true;
    }
    return false;
}

// From the node the source stands on down to the first key of the next leaf with entries.
bool nt_enter_node(zolt_context *z, zolt_nt_slot &s)
{
    rux_context *rux = z->rux;
    for (;;) {
        // The object number belongs to the node, so it is read before any search moves the source.
        const int id = kiv_rux_src_curr_id2(rux);
        // The order of the tests matters: the number is put into s.entered only when the node is a
        // dictionary and the stack is not too deep. A node with a negative number cannot be
        // remembered and counts as new.
        const bool fresh = kiv_rux_src_ctok(rux) == rux_tok_dict_open &&
                           static_cast<int>(s.stack.size()) < rux_limit::walk_depth &&
                           (id < 0 || s.entered.insert(id).second);
        if (fresh) {
            rux_fileloc here;
            kiv_rux_src_get_loc(rux, &here);
            // An empty or unusable /Names does not end the walk; control falls through to nt_up,
            // which goes on with the next kid.
            if (kiv_rux_src_search_dict(rux, "Names")) {
                if (kiv_rux_src_ctok(rux) == rux_tok_arr_open) {
                    kiv_rux_src_ntok(rux);
                    if (!kiv_rux_src_end_arr(rux))
                        return true;
                }
            } else {
                kiv_rux_src_set_loc(rux, &here);
                if (kiv_rux_src_search_dict(rux, "Kids") &&
                    kiv_rux_src_ctok(rux) == rux_tok_arr_open) {
                    kiv_rux_src_ntok(rux);
                    if (!kiv_rux_src_end_arr(rux)) {
                        rux_fileloc next;
                        follow(rux, &next);
                        s.stack.push_back(next);
                        // The first kid is now the current node, so the loop starts over with it
                        // and does not go up.
                        continue;
                    }
                }
            }
        }
        if (!nt_up(z, s))
            return false;
    }
}

// ---- page labels -------------------------------------------------------------------------------

void read_numtree(zolt_context *z, walk_state &w)
{
    // Appends the labels to z->labels in the order the tree lists them, without sorting or
    // removing doubles. A node with /Nums is a leaf; its /Kids are then ignored.
    rux_context *rux = z->rux;
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return;
    rux_guard_scope scope(w.guard, kiv_rux_src_curr_id2(rux));
    if (!scope)
        return;
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    if (kiv_rux_src_search_dict(rux, "Nums")) {
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail_tokexp(rux, rux_tok_arr_open);
        kiv_rux_src_ntok(rux);
        while (!kiv_rux_src_end_arr(rux)) {
            // The skipped element may have been the last one, hence the jump back to the test for
            // the end.
            if (skip_stray_element(rux, rux_tok_int, "page index"))
                continue;
            if (kiv_rux_src_ctok(rux) != rux_tok_int)
                rux_fail_tokexp(rux, rux_tok_int);
            zolt_label l{kiv_rux_src_off_t_val(rux), {}};
            rux_src_skip_here(rux);
            if (kiv_rux_src_end_arr(rux))
                rux_fail_format(rux, ZOLT_UNIT, 12);
            // Only the place of the label's value is kept; a reference there is not followed and
            // its content is not read here.
            kiv_rux_src_get_loc(rux, &l.value);
            rux_src_skip_here(rux);
            z->labels.push_back(l);
        }
        return;
    }
    kiv_rux_src_set_loc(rux, &here);
    if (!kiv_rux_src_search_dict(rux, "Kids"))
        return;
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail_tokexp(rux, rux_tok_arr_open);
    // The kids are collected before the first jump, so the recursion is free to move the source.
    for (int kid : ref_array(rux)) {
        kiv_rux_src_goto_obj(rux, kid);
        read_numtree(z, w);
    }
}

// ---- outline -----------------------------------------------------------------------------------

void bm_restart(zolt_context *z)
{
    // Puts the walk back on the first item, index 0, level 0. That item is marked by hand, because
    // link() marks only what it reaches and a later link back to it has to be refused. bm_first
    // must be set before.
    z->bm_current = z->bm_first;
    z->bm_level = 0;
    z->bm_index = 0;
    z->bm_entered.clear();
    z->bm_entered.insert(z->bm_first);
    // an item linking back to the outline's root would walk it as an item without a title
    if (z->bm_root >= 0)
        z->bm_entered.insert(z->bm_root);
}

// Jumps to an item and insists that it is a dictionary; the outline walk fails here on a broken
// link.
void goto_item(zolt_context *z, int id)
{
    if (!kiv_rux_src_goto_obj(z->rux, id) || kiv_rux_src_ctok(z->rux) != rux_tok_dict_open)
        rux_fail_format(z->rux, ZOLT_UNIT, 13);
}

// An item link; -1 when absent or already entered in this pass (a cycle).
int link(zolt_context *z, const char *key)
{
    rux_context *rux = z->rux;
    if (!raw_value(rux, key))
        return -1;
    int id = expect_ref(rux);
    // Asking marks the item as entered, so the same link answers -1 when asked again. bm_next may
    // therefore ask for /First once per item, and asks just for /Next when it comes back to a
    // parent.
    return z->bm_entered.insert(id).second ? id : -1;
}

// zolt_bm_next: depth first, every item counted whatever its /Count.
void bm_next(zolt_context *z)
{
    // Moves to the first child, else to the next sibling, else to the next sibling of the nearest
    // ancestor that has one. With A holding B, and C after A: A goes to B (level 1, index 1); B
    // has neither child nor sibling, so the walk returns to A (level 0) and moves to C (index 2).
    rux_context *rux = z->rux;
    goto_item(z, z->bm_current);
    if (int first = link(z, "First"); first >= 0) {
        z->bm_current = first;
        ++z->bm_level;
        ++z->bm_index;
        return;
    }
    for (;;) {
        // The source has to be put on the item again: the search for /First has moved it, or the
        // current item is now the parent.
        goto_item(z, z->bm_current);
        rux_fileloc here;
        kiv_rux_src_get_loc(rux, &here);
        if (int next = link(z, "Next"); next >= 0) {
            z->bm_current = next;
            ++z->bm_index;
            return;
        }
        kiv_rux_src_set_loc(rux, &here);
        // the items of level 0 have the outline's root as parent: the walk ends there
        if (z->bm_level > 0 && raw_value(rux, "Parent")) {
            // Going up does not count as a step, so bm_index stays. Each climb lowers bm_level,
            // which bounds the number of climbs even when the /Parent links are circular.
            z->bm_current = expect_ref(rux);
            --z->bm_level;
            continue;
        }
        // The value -1 marks the end of the pass; bm_restart is needed before the walk can be used
        // again.
        z->bm_current = -1;
        return;
    }
}

// ---- form fields -------------------------------------------------------------------------------

// Standing on a value: an integer, references followed (4338 otherwise); the source is left
// after the value.
int int_value(rux_context *rux)
{
    rux_fileloc next;
    follow(rux, &next);
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    int64_t v = kiv_rux_src_off_t_val(rux);
    kiv_rux_src_set_loc(rux, &next);
    // Values beyond an int are clamped and not cut off: 3000000000 becomes INT_MAX.
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Fills record r from the field's dictionary. The inheritable values are copied from the parent
// first and then overwritten by the field's own keys, so a missing key keeps the parent's value.
// The parent's record has to be complete by then. kids may be null when the caller does not want
// the list.
void initfield(zolt_context *z, int r, int id, int level, int parent, std::vector<int> *kids)
{
    rux_context *rux = z->rux;
    // The references f and p point into z->fields; nothing in this function may add a field, or
    // they would dangle.
    zolt_field &f = z->fields[static_cast<size_t>(r)];
    if (parent >= 0) {
        const zolt_field &p = z->fields[static_cast<size_t>(parent)];
        f.type = p.type;
        f.ff = p.ff;
        f.v = p.v;
        f.dv = p.dv;
        f.da = p.da;
        f.opt = p.opt;
        f.q = p.q;
        f.maxlen = p.maxlen;
    }
    f.id = id;
    f.level = level;
    f.parent = parent;
    kiv_rux_src_goto_obj(rux, id);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return;
    kiv_rux_src_ntok(rux);
    while (!kiv_rux_src_end_dict(rux)) {
        // a stray token in a key's place costs itself alone where damage is repaired
        if (kiv_rux_src_ctok(rux) != rux_tok_name) {
            if (rux_src_skip_damaged_key(rux))
                continue;
            break;
        }
        const std::string key = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        // A null value counts as an absent key, so the inherited value stays in force.
        if (kiv_rux_src_ctok(rux) == rux_tok_null) {
            kiv_rux_src_ntok(rux);
            continue;
        }
        // For these keys only the place of the value is recorded; it is read when somebody asks
        // for it.
        if (key == "DA" || key == "DV" || key == "Opt" || key == "V") {
            rux_fileloc *loc = key == "DA"    ? &f.da
                               : key == "DV"  ? &f.dv
                               : key == "Opt" ? &f.opt
                                              : &f.v;
            kiv_rux_src_get_loc(rux, loc);
            rux_src_skip_here(rux);
        } else if (key == "FT") {
            rux_fileloc next;
            follow(rux, &next);
            if (kiv_rux_src_ctok(rux) != rux_tok_name)
                rux_fail_tokexp(rux, rux_tok_name);
            // The position in this table is the type's number: Btn 0, Ch 1, Sig 2, Tx 3. A name
            // that is not listed leaves the inherited type.
            static const char *const ftnames[] = {"Btn", "Ch", "Sig", "Tx"};
            for (int t = 0; t < 4; ++t)
                if (strcmp(kiv_rux_src_sval(rux), ftnames[t]) == 0)
                    f.type = t;
            kiv_rux_src_set_loc(rux, &next);
        } else if (key == "Ff") {
            f.ff = int_value(rux);
        } else if (key == "Q") {
            f.q = int_value(rux);
        } else if (key == "MaxLen") {
            f.maxlen = int_value(rux);
        } else if (key == "Kids") {
            // a direct array is read to its end in place: skipping it first would refuse the
            // stray tokens the reading passes over
            const bool direct = kiv_rux_src_ctok(rux) != rux_tok_ref;
            rux_fileloc next;
            if (!direct)
                follow(rux, &next);
            if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
                rux_fail_tokexp(rux, rux_tok_arr_open);
            std::vector<int> ids = ref_array(rux);
            // Counted even when the caller passes no kids, as ff_scan decides by this number
            // whether unnamed kids get records.
            f.n_kids = static_cast<int>(ids.size());
            if (kids != nullptr)
                *kids = std::move(ids);
            // After a direct array the source stands on its closing bracket and takes one step;
            // after a referenced one it is in another object and returns behind the reference.
            if (direct)
                kiv_rux_src_ntok(rux);
            else
                kiv_rux_src_set_loc(rux, &next);
        } else {
            if (key == "T")
                f.has_t = true;
            rux_src_skip_here(rux);
        }
    }
}

// Adds the field and then its kids, depth first, so a parent's index is lower than those of its
// descendants. Objects already entered in this walk and those that are no dictionaries are left
// out silently.
void ff_scan(zolt_context *z, walk_state &w, int id, int parent, int level)
{
    rux_context *rux = z->rux;
    rux_guard_scope scope(w.guard, id);
    if (!scope)
        return;
    if (!kiv_rux_src_goto_obj(rux, id) || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return;
    std::string name;
    bool has_t = false;
    if (kiv_rux_src_search_dict(rux, "T")) {
        has_t = true;
        if (kiv_rux_src_ctok(rux) == rux_tok_string || kiv_rux_src_ctok(rux) == rux_tok_name) {
            int n = 0;
            const char *t = kiv_rux_src_sval_native(rux, &n);
            name.assign(t, static_cast<size_t>(n));
        }
    }
    // A top-level field needs a name. Below that, an only kid without /T gets no record of its
    // own, while several are numbered by the parent's counter: three unnamed kids become 0, 1 and
    // 2.
    if (!has_t) {
        if (level == 0)
            rux_fail_format(rux, ZOLT_UNIT, 14);
        zolt_field &p = z->fields[static_cast<size_t>(parent)];
        if (p.n_kids <= 1)
            return;
        name = std::to_string(p.anon++);
    }
    // Growing the list may move the records, so p must not be used from here on; the new record is
    // passed on by its index r for the same reason.
    z->fields.emplace_back();
    const int r = static_cast<int>(z->fields.size() - 1);
    z->fields.back().name = std::move(name);
    std::vector<int> kids;
    // An unnamed field passes no list, so its own kids are not scanned.
    initfield(z, r, id, level, parent, has_t ? &kids : nullptr);
    z->fields[static_cast<size_t>(r)].has_t = has_t;
    for (int kid : kids)
        ff_scan(z, w, kid, r, level + 1);
}

} // namespace

// ---- name trees --------------------------------------------------------------------------------

void zolt_nt_count(zolt_context *z, int slot)
{
    zolt_nt_slot &s = z->trees[slot];
    if (s.count >= 0)
        return;
    // Set before the tree is read, so a tree that fails halfway is not read again on the next
    // call.
    s.count = 0;
    rux_context *rux = z->rux;
    if (!kiv_rux_src_goto_path(rux, nt_psos[slot].path) ||
        kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return;
    kiv_rux_src_get_loc(rux, &s.root);
    walk_state w;
    s.count = static_cast<int>(nt_length(z, w));
}

// Puts the source on the name of entry i, counted from 0. With the cursor at 5, asking for 7 goes
// on two entries, while asking for 3 starts again from the root. zolt_nt_count has to run first,
// because it records s.root.
void zolt_nt_goto(zolt_context *z, int slot, int i)
{
    rux_context *rux = z->rux;
    zolt_nt_slot &s = z->trees[slot];
    if (s.cursor >= 0 && s.cursor <= i) {
        kiv_rux_src_set_loc(rux, &s.cursor_loc);
    } else {
        s.stack.clear();
        s.entered.clear();
        s.cursor = -1;
        kiv_rux_src_set_loc(rux, &s.root);
        if (!nt_enter_node(z, s))
            rux_fail_format(rux, ZOLT_UNIT, 15);
        s.cursor = 0;
    }
    while (s.cursor < i) {
        rux_src_skip_here(rux);
        if (kiv_rux_src_end_arr(rux))
            rux_fail_format(rux, ZOLT_UNIT, 10);
        rux_src_skip_here(rux);
        // At the end of a leaf the cursor climbs to the next kid and goes down to its first name;
        // the descent is tried only if there was a kid to climb to.
        if (kiv_rux_src_end_arr(rux) && (!nt_up(z, s) || !nt_enter_node(z, s))) {
            // The stack is used up at this point, so the cursor is declared unusable and the next
            // call starts at the root.
            s.cursor = -1;
            rux_fail_format(rux, ZOLT_UNIT, 15);
        }
        ++s.cursor;
    }
    kiv_rux_src_get_loc(rux, &s.cursor_loc);
}

// The source has to stand on the root node of the tree; on success it is left on the value found.
bool zolt_nt_search(zolt_context *z, const char *key)
{
    walk_state w;
    return nt_search(z, w, key);
}

// ---- page labels -------------------------------------------------------------------------------

void zolt_labels_make(zolt_context *z)
{
    if (z->labels_made)
        return;
    // Set first: after an error a second call would otherwise append the labels already read once
    // more.
    z->labels_made = true;
    rux_context *rux = z->rux;
    if (!kiv_rux_src_goto_path(rux, "/Root/PageLabels"))
        return;
    walk_state w;
    read_numtree(z, w);
}

// ---- outline -----------------------------------------------------------------------------------

void zolt_bm_count(zolt_context *z)
{
    if (z->bm_count >= 0)
        return;
    z->bm_count = 0;
    rux_context *rux = z->rux;
    // The root's own object number is wanted here, hence the raw value. It is kept so that
    // bm_restart can block links that lead back to the root.
    if (kiv_rux_src_goto_path(rux, "/Root") && raw_value(rux, "Outlines") &&
        kiv_rux_src_ctok(rux) == rux_tok_ref)
        z->bm_root = kiv_rux_src_ival(rux);
    if (!kiv_rux_src_goto_path(rux, "/Root/Outlines") || !raw_value(rux, "First"))
        return;
    z->bm_first = expect_ref(rux);
    bm_restart(z);
    int n = 0;
    // The first item is counted before the first step, so an outline of one item gives 1.
    while (z->bm_current != -1) {
        ++n;
        bm_next(z);
    }
    z->bm_count = n;
    bm_restart(z);
}

void zolt_bm_goto(zolt_context *z, int i)
{
    // The walk runs forward only; a lower index, or a pass that has ended, means starting over.
    if (z->bm_current == -1 || z->bm_index > i)
        bm_restart(z);
    while (z->bm_index < i) {
        bm_next(z);
        if (z->bm_current == -1) {
            bm_restart(z);
            rux_fail_format(z->rux, ZOLT_UNIT, 13);
        }
    }
}

// ---- form fields -------------------------------------------------------------------------------

void zolt_ff_make(zolt_context *z)
{
    if (z->fields_made)
        return;
    z->fields_made = true;
    rux_context *rux = z->rux;
    if (!kiv_rux_src_goto_path(rux, "/Root/AcroForm/Fields") ||
        kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        return;
    walk_state w;
    // Top-level fields have parent -1, which also ends the chain in zolt_ff_fullname.
    for (int id : ref_array(rux))
        ff_scan(z, w, id, -1, 0);
}

std::string zolt_ff_fullname(zolt_context *z, int field)
{
    std::vector<int> chain;
    for (int f = field; f >= 0; f = z->fields[static_cast<size_t>(f)].parent)
        chain.push_back(f);
    std::string out;
    // Runs from the top-level field down to the asked one. Named parts are joined by a dot and
    // numbered ones by #: the second unnamed kid of a in form gives form.a#1.
    for (size_t k = chain.size(); k-- > 0;) {
        const zolt_field &f = z->fields[static_cast<size_t>(chain[k])];
        if (f.parent >= 0)
            out += f.has_t ? "." : "#";
        out += f.name;
    }
    return out;
}

// ---- articles ----------------------------------------------------------------------------------

void zolt_at_make(zolt_context *z)
{
    if (z->articles_made)
        return;
    z->articles_made = true;
    rux_context *rux = z->rux;
    if (!kiv_rux_src_goto_path(rux, "/Root/Threads") || kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        return;
    for (int thread : ref_array(rux)) {
        // The article is added before its beads are looked for, so a thread without /F keeps its
        // position with an empty list.
        z->articles.push_back({thread, {}});
        kiv_rux_src_goto_obj(rux, thread);
        if (!raw_value(rux, "F"))
            continue;
        const int first = expect_ref(rux);
        std::unordered_set<int> seen;
        // The loop ends at a bead already seen. Beads 5, 6, 7 linking back to 5 stop at the test
        // against first; 7 linking back to 6 stops here.
        for (int bead = first; seen.insert(bead).second;) {
            if (!kiv_rux_src_goto_obj(rux, bead) || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                break;
            rux_fileloc here;
            kiv_rux_src_get_loc(rux, &here);
            if (!raw_value(rux, "P"))
                rux_fail(rux, 4366, "P", "bead");
            const int page = expect_ref(rux);
            kiv_rux_src_set_loc(rux, &here);
            if (!raw_value(rux, "N"))
                rux_fail(rux, 4366, "N", "bead");
            const int next = expect_ref(rux);
            z->articles.back().beads.push_back({bead, kiv_rux_pg_oid2num(rux, page)});
            if (next == first)
                break;
            bead = next;
        }
    }
}

// ---- destinations ------------------------------------------------------------------------------

int get_dest_page(zolt_context *z)
{
    // Gives the target page of an outline item or similar dictionary, -1 when it has none. /Dest
    // wins over /A, and of the actions only GoTo is looked at.
    rux_context *rux = z->rux;
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return -1;
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    if (kiv_rux_src_search_dict(rux, "Dest"))
        return get_dest_page1(z);
    kiv_rux_src_set_loc(rux, &here);
    if (!followed_value(rux, "A") || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return -1;
    rux_fileloc action;
    kiv_rux_src_get_loc(rux, &action);
    if (!kiv_rux_src_search_dict(rux, "S") || kiv_rux_src_ctok(rux) != rux_tok_name ||
        strcmp(kiv_rux_src_sval(rux), "GoTo") != 0)
        return -1;
    kiv_rux_src_set_loc(rux, &action);
    if (!kiv_rux_src_search_dict(rux, "D"))
        return -1;
    return get_dest_page1(z);
}

namespace
{
// Standing on a destination array: the page of its first element.
int dest_array_page(zolt_context *z, bool numbers)
{
    // Page indexes in the file start at 0 and the answer at 1, so index 0 gives page 1; INT_MAX is
    // refused because adding 1 would overflow. An index is accepted only when numbers is set,
    // which get_dest_page1 does and get_dest_page2 does not.
    rux_context *rux = z->rux;
    kiv_rux_src_ntok(rux);
    if (kiv_rux_src_ctok(rux) == rux_tok_ref)
        return kiv_rux_pg_oid2num(rux, kiv_rux_src_ival(rux));
    if (numbers && kiv_rux_src_ctok(rux) == rux_tok_int) {
        int64_t n = kiv_rux_src_off_t_val(rux);
        return n >= 0 && n < INT_MAX ? static_cast<int>(n + 1) : -1;
    }
    return -1;
}
} // namespace

// Resolves the three forms of a destination: a name through the /Dests dictionary, a string
// through the name tree, an array directly.
int get_dest_page1(zolt_context *z)
{
    rux_context *rux = z->rux;
    switch (kiv_rux_src_ctok(rux)) {
    case rux_tok_name: {
        // Copied because the jump to /Dests moves the source before the name is used.
        const std::string name = kiv_rux_src_sval(rux);
        if (!kiv_rux_src_goto_path(rux, "/Root/Dests") || !followed_value(rux, name.c_str()))
            return -1;
        return get_dest_page2(z);
    }
    case rux_tok_string: {
        int n = 0;
        const char *t = kiv_rux_src_sval_native(rux, &n);
        const std::string key(t, static_cast<size_t>(n));
        if (!kiv_rux_src_goto_path(rux, "/Root/Names/Dests") || !zolt_nt_search(z, key.c_str()))
            return -1;
        return get_dest_page2(z);
    }
    case rux_tok_arr_open:
        return dest_array_page(z, true);
    default:
        return -1;
    }
}

// Reads what a named destination stands for: an array, or a dictionary with the array under /D. A
// further name or string is not resolved, so names cannot lead to one another endlessly.
int get_dest_page2(zolt_context *z)
{
    rux_context *rux = z->rux;
    if (kiv_rux_src_ctok(rux) == rux_tok_dict_open && !kiv_rux_src_search_dict(rux, "D"))
        return -1;
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        return -1;
    return dest_array_page(z, false);
}
