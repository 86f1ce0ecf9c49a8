// Object streams and the object cache: decoding an object stream into the cache, within the
// document's budgets, and the cache of parsed objects the table owns.
#include "pi_objstm.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_xref.h"

#include <algorithm>
#include <new>

// ---- object streams -----------------------------------------------------------------------------

namespace
{

// The table's units number their checks in one series.
constexpr const char *UNIT = "pi_xref";

rux_props &props(rux_context *rux) { return *kiv_rux_src_get_props(rux); }

// The cache's list of object streams in the order of their use, most recent first.
void objstm_unlink(rux_xref *x, rux_objstm *os)
{
    if (os->newer != nullptr)
        os->newer->older = os->older;
    else if (x->objstm_newest == os)
        x->objstm_newest = os->older;
    if (os->older != nullptr)
        os->older->newer = os->newer;
    else if (x->objstm_oldest == os)
        x->objstm_oldest = os->newer;
    os->newer = os->older = nullptr;
}

void objstm_link_newest(rux_xref *x, rux_objstm *os)
{
    os->newer = nullptr;
    os->older = x->objstm_newest;
    if (x->objstm_newest != nullptr)
        x->objstm_newest->newer = os;
    else
        x->objstm_oldest = os;
    x->objstm_newest = os;
}

void cos_delete(rux_context *rux, void *object)
{
    auto *os = static_cast<rux_objstm *>(object);
    if (rux->xref != nullptr) {
        rux->xref->cached_bytes -= static_cast<int64_t>(os->data.size());
        objstm_unlink(rux->xref, os);
    }
    os->~rux_objstm();
    kiv_pdc_free(rux->core, os);
}

// Room in the cache for `bytes` more within rux_limit::objstm_cache: the object streams used
// least recently go, never the one the reader stands in. One asked for again is decoded again.
void objstm_make_room(rux_context *rux, int64_t bytes)
{
    rux_xref *x = rux->xref;
    for (rux_objstm *os = x->objstm_oldest;
         os != nullptr && x->cached_bytes + bytes > rux_limit::objstm_cache;) {
        rux_objstm *newer = os->newer;
        if (os != rux_src_objstm(rux)) {
            kiv_pdc_logg_cond(rux->core, 2, trc_rux,
                              "\tobject stream %d (%lld bytes) leaves the cache (limit "
                              "'objstm_cache')\n",
                              os->cosid, static_cast<long long>(os->data.size()));
            x->cache.erase(os->cosid);
            ++x->objstm_evicted;
            cos_delete(rux, os);
        }
        os = newer;
    }
}

const rux_rtti cos_rtti = {3, cos_delete};

struct objstm_owner {
    rux_context *rux;
    rux_objstm *os;
    ~objstm_owner()
    {
        if (os != nullptr) {
            os->~rux_objstm();
            kiv_pdc_free(rux->core, os);
        }
    }
};

struct istream_owner {
    rux_istream *is;
    ~istream_owner() { kiv_rux_istr_close(is); }
};

rux_objstm *cos_decode(rux_context *rux, int cosid);

// Where each object of the stream ends (the next entry's offset), and which entries repeat the
// offset of an earlier one: an object read once per entry from one offset, or from inside a
// larger object, would cost the table's size times the data's. Such entries are damage; where
// damage is repaired they read as null, the first entry at the offset keeping its object.
void mark_objects(rux_context *rux, rux_objstm *os, int cosid)
{
    const auto size = static_cast<int64_t>(os->data.size());
    std::vector<std::pair<int64_t, size_t>> order; // offset, index in the table
    order.reserve(os->table.size());
    for (size_t i = 0; i < os->table.size(); ++i)
        if (os->table[i].offset < size) // entries past the data meet its end, as before
            order.emplace_back(os->table[i].offset, i);
    std::sort(order.begin(), order.end());
    int64_t repeats = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && order[k].first == order[k - 1].first) {
            os->table[order[k].second].repeat = true;
            ++repeats;
        } else {
            os->starts.push_back(order[k].first);
        }
    }
    if (repeats == 0)
        return;
    if (!rux_src_repairs(rux))
        rux_fail_format(rux, UNIT, 29);
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tobject stream %d: %lld entries of its table repeat the offset of an "
                      "earlier entry, and read as null\n",
                      cosid, static_cast<long long>(repeats));
}

} // namespace

rux_objstm *rux_objstm_load(rux_context *rux, int cosid, int num)
{
    rux_note_budget(rux);
    rux_xref *x = rux->xref;
    if (void *c = kiv_rux_src_get_cache(rux, cosid)) {
        if (static_cast<rux_objstm *>(c)->rtti->kind != 3) {
            kiv_rux_src_recover(rux);
            kiv_pdc_error(rux->core, 4216, kiv_rux_src_fname(rux),
                          kiv_pdc_errprintf(rux->core, "%d", cosid),
                          kiv_pdc_errprintf(rux->core, "%d", num), nullptr);
            throw pdc_exception{};
        }
        auto *os = static_cast<rux_objstm *>(c);
        if (x->objstm_newest != os) {
            objstm_unlink(x, os);
            objstm_link_newest(x, os);
        }
        return os;
    }
    if (auto it = x->broken_objstms.find(cosid); it != x->broken_objstms.end()) {
        kiv_rux_src_recover(rux);
        kiv_pdc_error_again(rux->core, it->second.first, it->second.second.c_str());
        throw pdc_exception{};
    }
    // An object stream that cannot be read is read once: its error is kept for every later
    // request (each object of a large broken stream would otherwise decode it all again), once
    // the table is complete. A failure that met a stream being loaded already (one inside
    // another, a chain too deep from there) belongs to the caller's path and is not kept, unless
    // this load began the path and met a loop only: the loop is then the stream's own (its
    // /Length inside itself), and no later path reads it.
    if (!rux_xref_final(rux))
        return cos_decode(rux, cosid);
    const int64_t refused = x->objstm_refused;
    const int64_t too_deep = x->objstm_too_deep;
    const bool first_on_path = x->loading.depth() == 0;
    rux_objstm *os = nullptr;
    if (kiv_pdc_try(rux->core, [&] { os = cos_decode(rux, cosid); })) {
        const int err = kiv_pdc_get_errnum(rux->core);
        if (!kiv_pdc_no_damage(rux->core) &&
            (x->objstm_refused == refused || (first_on_path && x->objstm_too_deep == too_deep)))
            x->broken_objstms.try_emplace(cosid, err, kiv_pdc_get_errmsg(rux->core));
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    return os;
}

namespace
{

// Decodes object stream cosid and puts it in the cache.
rux_objstm *cos_decode(rux_context *rux, int cosid)
{
    rux_xref *x = rux->xref;
    // An object stream whose own dictionary leads back into it, or a long chain of them.
    rux_guard_scope loading(x->loading, cosid);
    if (loading.verdict() != rux_walk_guard::ok)
        ++x->objstm_refused;
    if (loading.verdict() == rux_walk_guard::too_deep)
        ++x->objstm_too_deep;
    if (loading.verdict() == rux_walk_guard::revisit)
        rux_fail_format(rux, UNIT, 20);
    if (loading.verdict() == rux_walk_guard::too_deep)
        rux_fail_limit(rux, "objstm_load_depth", x->loading.depth());

    void *mem = kiv_pdc_calloc(rux->core, sizeof(rux_objstm), "cos_load");
    objstm_owner owner{rux, new (mem) rux_objstm{}};
    rux_objstm *os = owner.os;
    os->rtti = &cos_rtti;

    int64_t n = 0;
    int64_t first = 0;
    kiv_rux_src_goto_obj(rux, cosid);
    if (!kiv_rux_src_search_dict(rux, "N"))
        rux_fail_format(rux, UNIT, 22);
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    n = kiv_rux_src_off_t_val(rux);
    kiv_rux_src_goto_obj(rux, cosid);
    if (!kiv_rux_src_search_dict(rux, "First"))
        rux_fail_format(rux, UNIT, 23);
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    first = kiv_rux_src_off_t_val(rux);
    if (!rux_in_range(n, 0, rux_limit::objstm_objects)) {
        rux_fail_limit(rux, "objstm_objects", n);
    }
    if (first < 0)
        rux_fail_format(rux, UNIT, 25);

    // Decoded twice: once to learn the size, once into a buffer of exactly that size, so a large
    // object stream is never held twice while a growing buffer is copied. Both passes count
    // against the document's budget of decoded object-stream bytes.
    if (x->objstm_decoded >= rux_limit::objstm_decoded)
        rux_fail_limit(rux, "objstm_decoded", static_cast<long long>(x->objstm_decoded));
    int64_t size = 0;
    ++x->objstm_decodes;
    kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\tdecoding object stream %d\n", cosid);
    for (int pass = 0; pass < 2; ++pass) {
        unsigned char *into = pass == 0 ? nullptr : os->data.data();
        kiv_rux_src_goto_obj(rux, cosid);
        istream_owner is{kiv_rux_istr_open(rux, 0)};
        if (is.is == nullptr)
            rux_fail_format(rux, UNIT, 26);
        unsigned char scratch[4096];
        int64_t at = 0;
        for (;;) {
            int want = into == nullptr ? static_cast<int>(sizeof scratch)
                                       : static_cast<int>(std::min<int64_t>(size - at, 1 << 20));
            if (want == 0)
                break;
            int got = kiv_rux_istr_read(is.is, into == nullptr ? scratch : into + at, want);
            if (got <= 0)
                break;
            at += got;
            x->objstm_decoded += got;
            rux_note_budget(rux);
            if (at > rux_limit::objstm_data)
                rux_fail_limit(rux, "objstm_data", static_cast<long long>(at));
            if (x->objstm_decoded > rux_limit::objstm_decoded)
                rux_fail_limit(rux, "objstm_decoded", static_cast<long long>(x->objstm_decoded));
        }
        if (into == nullptr) {
            size = at;
            objstm_make_room(rux, size);
            os->data.resize(static_cast<size_t>(size));
            if (size == 0)
                break;
        } else if (at != size) {
            rux_fail_format(rux, UNIT, 27); // the second decoding must give the same bytes
        }
    }

    // the table of object numbers and offsets at the start of the data
    rux_src_set_curr_id(rux, cosid);
    rux_src_use_objstm(rux, os, 0);
    os->table.reserve(
        static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(os->data.size()) / 4 + 1)));
    for (int64_t i = 0; i < n; ++i) {
        int tok = kiv_rux_src_ntok(rux);
        int64_t id = 0;
        if (tok == rux_tok_int) {
            id = kiv_rux_src_off_t_val(rux);
            tok = kiv_rux_src_ntok(rux);
        }
        if (tok == rux_tok_eod && rux_src_repairs(rux)) {
            // data that end inside the table (deflate data cut short): the objects of the
            // entries not read lie past the data
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tobject stream %d: its %llu bytes of data end in entry %lld of "
                              "its table of %lld\n",
                              cosid, static_cast<unsigned long long>(os->data.size()),
                              static_cast<long long>(i), static_cast<long long>(n));
            break;
        }
        if (tok != rux_tok_int)
            rux_fail_tokexp(rux, rux_tok_int);
        int64_t off = kiv_rux_src_off_t_val(rux);
        int64_t at;
        if (off < 0 || kiv_pdc_add_overflow(off, first, &at) ||
            at >= static_cast<int64_t>(os->data.size())) {
            // where damage is repaired, an entry past the data (a cut stream, a wrong offset)
            // fails its own object only, when it is asked for: the others stay readable
            if (!rux_src_repairs(rux))
                rux_fail_format(rux, UNIT, 28);
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tobject stream %d: entry %lld (object %lld) points past the "
                              "%llu bytes of its data\n",
                              cosid, static_cast<long long>(i), static_cast<long long>(id),
                              static_cast<unsigned long long>(os->data.size()));
            at = static_cast<int64_t>(os->data.size());
        }
        os->table.push_back(
            {static_cast<int>(std::clamp<int64_t>(id, INT32_MIN, INT32_MAX)), false, at});
    }
    os->n = static_cast<int>(n);
    rux_src_use_objstm(rux, nullptr, 0);
    mark_objects(rux, os, cosid);

    kiv_pdc_logg_cond(rux->core, 2, trc_rux,
                      "\tobject stream %d decoded: %lld bytes (%lld of the document's object "
                      "streams so far, both passes)\n",
                      cosid, static_cast<long long>(os->data.size()),
                      static_cast<long long>(x->objstm_decoded));
    // loads nested in this one may have filled the cache meanwhile
    objstm_make_room(rux, static_cast<int64_t>(os->data.size()));
    os->cosid = cosid;
    x->cached_bytes += static_cast<int64_t>(os->data.size());
    kiv_rux_src_put_cache(rux, cosid, os);
    objstm_link_newest(x, os);
    owner.os = nullptr;
    return os;
}

} // namespace

// ---- the object cache ---------------------------------------------------------------------------

void kiv_rux_src_put_cache(rux_context *rux, int num, void *object)
{
    rux_xref_check_num(rux, num, "kiv_rux_src_put_cache");
    rux->xref->cache[num] = object;
}

void *kiv_rux_src_get_cache(rux_context *rux, int num)
{
    if (rux->xref == nullptr || num < 0 || num >= props(rux).n_objects)
        return nullptr;
    auto it = rux->xref->cache.find(num);
    return it == rux->xref->cache.end() ? nullptr : it->second;
}

void kiv_rux_src_reset_cache(rux_context *rux)
{
    if (rux->xref == nullptr)
        return;
    auto cache = std::move(rux->xref->cache);
    rux->xref->cache.clear();
    rux->xref->broken_objstms.clear();
    for (auto &[num, obj] : cache)
        (*static_cast<const rux_rtti *const *>(obj))->destroy(rux, obj);
}

void rux_note_budget(rux_context *rux)
{
    kiv_pdc_set_budget_spent(rux->core, rux->xref != nullptr &&
                                            rux->xref->objstm_decoded >= rux_limit::objstm_decoded);
}
