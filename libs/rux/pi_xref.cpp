// Cross-reference reading and rebuild, object streams, the object cache and navigation.
#include "pi_xref.h"

#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_security.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace
{

constexpr const char *UNIT = "pi_xref";
constexpr int XREF_READ_SIZE = 4096;
constexpr int NORMAL_READ_SIZE = 4096;
constexpr int64_t TRAILER_WINDOW = 16384;

const rux_xref_entry undefined_entry = {-1, 0, 0};

rux_props &props(rux_context *rux) { return *kiv_rux_src_get_props(rux); }

// Lexical damage read as illegal tokens while in scope.
class lenient_scope
{
  public:
    lenient_scope(rux_context *rux, bool on) : rux_(rux), was_(rux_src_set_lenient(rux, on)) {}
    ~lenient_scope() { end(); }
    void end() { rux_src_set_lenient(rux_, was_); }

  private:
    rux_context *rux_;
    bool was_;
};

void check_num(rux_context *rux, int num, const char *fn)
{
    if (rux->xref == nullptr || num < 0 || num >= props(rux).n_objects)
        rux_fail_core(rux, 1922, kiv_pdc_errprintf(rux->core, "%d", num), fn);
}

const rux_xref_entry &entry(rux_context *rux, int num, const char *fn)
{
    check_num(rux, num, fn);
    const rux_xref *x = rux->xref;
    if (static_cast<size_t>(num) < x->entries.size())
        return x->entries[static_cast<size_t>(num)];
    if (!x->sparse.empty()) {
        auto it = x->sparse.find(num);
        if (it != x->sparse.end())
            return it->second;
    }
    return undefined_entry;
}

// The entry of number num, made when needed; null when the table has no room left for it.
rux_xref_entry *entry_slot(rux_context *rux, int num, const char *fn)
{
    check_num(rux, num, fn);
    rux_xref *x = rux->xref;
    auto &v = x->entries;
    if (static_cast<size_t>(num) >= v.size() && num < x->dense_cap)
        v.resize(static_cast<size_t>(num) + 1, undefined_entry);
    rux_xref_entry *e = nullptr;
    if (static_cast<size_t>(num) < v.size()) {
        e = &v[static_cast<size_t>(num)];
    } else if (auto it = x->sparse.find(num); it != x->sparse.end()) {
        e = &it->second;
    } else if (static_cast<int64_t>(x->sparse.size()) < x->sparse_cap) {
        e = &x->sparse.emplace(num, undefined_entry).first->second;
    } else {
        return nullptr;
    }
    x->extent = std::max(x->extent, num + 1);
    return e;
}

rux_xref_entry &entry_mut(rux_context *rux, int num, const char *fn)
{
    rux_xref_entry *e = entry_slot(rux, num, fn);
    if (e == nullptr)
        rux_fail_limit(rux, "xref_sparse_entries",
                       static_cast<long long>(rux->xref->sparse.size()) + 1);
    return *e;
}

void new_table(rux_context *rux)
{
    if (rux->xref == nullptr) {
        void *mem = kiv_pdc_calloc(rux->core, sizeof(rux_xref), "rux_xref_new");
        rux->xref = new (mem) rux_xref{};
    }
    kiv_rux_src_reset_cache(rux);
    rux->xref->entries.clear();
    rux->xref->sparse.clear();
    rux->xref->extent = 0;
    // a classic entry takes 20 bytes, a stream or rebuilt one several: more entries than a
    // quarter of the file's bytes are beyond what it can describe densely
    rux->xref->dense_cap = std::max<int64_t>(4096, props(rux).filesize / 4);
    rux->xref->sparse_cap =
        std::max<int64_t>(rux_limit::xref_sparse_entries, props(rux).filesize / 8);
    rux->xref->xs_ids.clear();
    rux->xref->trailer_taken = {};
    rux->xref->made_trailer.data.clear();
    rux->xref->building = true;
}

void set_object_count(rux_context *rux, int64_t n)
{
    if (!rux_in_range(n, 0, rux_limit::objects)) {
        rux_fail_limit(rux, "objects", n);
    }
    props(rux).n_objects = static_cast<int>(n);
}

int64_t add_offset(rux_context *rux, int64_t a, int64_t b, int check)
{
    int64_t r;
    if (kiv_pdc_add_overflow(a, b, &r) || r < 0)
        rux_fail_format(rux, UNIT, check);
    return r;
}

// The integer value of the key's direct value in the dictionary at loc; false when absent.
bool dict_int(rux_context *rux, const rux_fileloc *loc, const char *key, int64_t *value)
{
    kiv_rux_src_set_loc(rux, loc);
    if (!kiv_rux_src_search_dict_raw(rux, key))
        return false;
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    *value = kiv_rux_src_off_t_val(rux);
    return true;
}

// ---- object streams -----------------------------------------------------------------------------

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

rux_objstm *cos_load(rux_context *rux, int cosid, int num)
{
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
    if (x->building || rux_src_rebuilding(rux))
        return cos_decode(rux, cosid);
    const int64_t refused = x->objstm_refused;
    const int64_t too_deep = x->objstm_too_deep;
    const bool first_on_path = x->loading.depth() == 0;
    rux_objstm *os = nullptr;
    if (kiv_pdc_try(rux->core, [&] { os = cos_decode(rux, cosid); })) {
        const int err = kiv_pdc_get_errnum(rux->core);
        // out of memory may pass
        if (err != 1000 &&
            (x->objstm_refused == refused || (first_on_path && x->objstm_too_deep == too_deep)))
            x->broken_objstms.try_emplace(cosid, err, kiv_pdc_get_errmsg(rux->core));
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    return os;
}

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
        os->table.emplace_back(static_cast<int>(std::clamp<int64_t>(id, INT32_MIN, INT32_MAX)), at);
    }
    os->n = static_cast<int>(n);
    rux_src_use_objstm(rux, nullptr, 0);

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

// ---- entries ------------------------------------------------------------------------------------

namespace
{

// Whether the table holds an object in entry e: in the file's length, or in an object stream.
bool held(rux_context *rux, const rux_xref_entry &e)
{
    return (e.type == 1 && e.pos >= 0 && e.pos < props(rux).filesize) || e.type == 2;
}

} // namespace

int64_t kiv_rux_xref_objects_held(rux_context *rux)
{
    const rux_xref *x = rux->xref;
    if (x == nullptr)
        return 0;
    int64_t n = 0;
    for (const rux_xref_entry &e : x->entries)
        n += held(rux, e);
    for (const auto &[num, e] : x->sparse)
        n += held(rux, e);
    return n;
}

std::vector<int> kiv_rux_xref_held_numbers(rux_context *rux)
{
    std::vector<int> nums;
    const rux_xref *x = rux->xref;
    if (x == nullptr)
        return nums;
    for (size_t i = 0; i < x->entries.size(); ++i)
        if (held(rux, x->entries[i]))
            nums.push_back(static_cast<int>(i));
    const size_t dense = nums.size();
    for (const auto &[num, e] : x->sparse)
        if (held(rux, e))
            nums.push_back(num);
    std::sort(nums.begin() + static_cast<std::ptrdiff_t>(dense), nums.end());
    return nums;
}

int kiv_rux_xref_trailer_taken(rux_context *rux, int *num)
{
    const rux_xref *x = rux->xref;
    if (x == nullptr)
        return 0;
    if (num != nullptr)
        *num = x->trailer_taken.num;
    return x->trailer_taken.kind;
}

int kiv_rux_xref_get_type(rux_context *rux, int num, int gen)
{
    const rux_xref_entry &e = entry(rux, num, "kiv_rux_xref_get_type");
    if (gen != -1 && kiv_pdc_logg_is_enabled(rux->core, 5, trc_rux)) {
        kiv_pdc_logg(rux->core, "\trux_xref_get_type: ");
        switch (e.type) {
        case 0:
            kiv_pdc_logg(rux->core, "idx=%d, type=%d, gen=%d, u.t0.next=%d, u.t0.gen=%d\n", num,
                         e.type, gen, static_cast<int>(e.pos), e.gen);
            break;
        case 1:
            kiv_pdc_logg(rux->core, "idx=%d, type=%d, gen=%d, u.t1.pos=%ld, u.t1.gen=%d\n", num,
                         e.type, gen, static_cast<long>(e.pos), e.gen);
            break;
        case 2:
            kiv_pdc_logg(rux->core, "idx=%d, type=%d, gen=%d, u.t2.cosid=%d, u.t2.idx=%d\n", num,
                         e.type, gen, static_cast<int>(e.pos), e.gen);
            break;
        default:
            kiv_pdc_logg(rux->core, "type=%d\n", e.type);
            break;
        }
    }
    if (gen != -1 && e.type == 1 && e.gen != gen) {
        kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                          "\trux_xref_get_type: generation number invalid, assuming null object\n");
        return 0;
    }
    return e.type;
}

int kiv_rux_xref_get_gen(rux_context *rux, int num)
{
    const rux_xref_entry &e = entry(rux, num, "kiv_rux_xref_get_gen");
    if (e.type == 2)
        return 0;
    if (e.type < 0)
        rux_fail_internal(rux, UNIT, 1);
    return e.gen;
}

int64_t kiv_rux_xref_get_pos(rux_context *rux, int num)
{
    const rux_xref_entry &e = entry(rux, num, "kiv_rux_xref_get_pos");
    if (e.type != 0 && e.type != 1)
        rux_fail_internal(rux, UNIT, 2);
    return e.pos;
}

void kiv_rux_xref_get_loc(rux_context *rux, int num, rux_fileloc *loc)
{
    const rux_xref_entry &e = entry(rux, num, "kiv_rux_xref_get_loc");
    if (e.type != 1)
        rux_fail_internal(rux, UNIT, 3);
    *loc = rux_fileloc{rux_in_file, num, e.pos};
}

int kiv_rux_xref_cosid(rux_context *rux, int num)
{
    const rux_xref_entry &e = entry(rux, num, "kiv_rux_xref_cosid");
    if (e.type != 2)
        rux_fail_internal(rux, UNIT, 4);
    int64_t cosid = e.pos;
    if (cosid < 0 || cosid >= props(rux).n_objects ||
        entry(rux, static_cast<int>(cosid), "kiv_rux_xref_cosid").type != 1) {
        kiv_rux_src_recover(rux);
        kiv_pdc_error(rux->core, 4214, kiv_rux_src_fname(rux),
                      kiv_pdc_errprintf(rux->core, "%lld", static_cast<long long>(cosid)),
                      kiv_pdc_errprintf(rux->core, "%d", num), nullptr);
        throw pdc_exception{};
    }
    return static_cast<int>(cosid);
}

int kiv_rux_xref_t2idx(rux_context *rux, int num)
{
    const rux_xref_entry &e = entry(rux, num, "kiv_rux_xref_t2idx");
    if (e.type != 2)
        rux_fail_internal(rux, UNIT, 5);
    return e.gen;
}

// ---- cache --------------------------------------------------------------------------------------

void kiv_rux_src_put_cache(rux_context *rux, int num, void *object)
{
    check_num(rux, num, "kiv_rux_src_put_cache");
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

void kiv_rux_xref_delete(rux_context *rux)
{
    if (rux->xref == nullptr)
        return;
    kiv_rux_src_reset_cache(rux);
    rux_xref *x = rux->xref;
    rux->xref = nullptr;
    x->~rux_xref();
    kiv_pdc_free(rux->core, x);
}

// ---- navigation ---------------------------------------------------------------------------------

namespace
{

int64_t scanned_offset(rux_context *rux, int num);
int64_t unlisted_offset(rux_context *rux, int num);
bool scan_ready(rux_context *rux);
void table_mismatch(rux_context *rux);

// Reads the header "num gen obj" at pos; false when something else stands there, or raising
// (4302, the expected-token errors) when raise is set. Lexical damage is no error here.
bool object_header_at(rux_context *rux, int64_t pos, int num, bool raise = false)
{
    kiv_rux_src_seek_raw(rux, pos);
    lenient_scope lenient(rux, !raise);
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

} // namespace

void kiv_rux_src_set_loc(rux_context *rux, const rux_fileloc *loc)
{
    int kind = loc->kind & 15;
    if (kind == rux_in_objstm) {
        // object 0 of kind 2 is the trailer a rebuild made, no object of a stream
        rux_objstm *os = nullptr;
        if (loc->id != 0)
            os = cos_load(rux, kiv_rux_xref_cosid(rux, loc->id), loc->id);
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

// Stands on the first token of object num whose header the table puts at pos (type 1). A table
// that was read may point beside the object: a scan of the file finds where it is, and the
// table is then known not to match the file.
int goto_file_obj(rux_context *rux, int num, int64_t pos)
{
    rux_src_use_objstm(rux, nullptr, 0);
    rux_src_set_curr_id(rux, num);
    if (pos == 0) {
        rux_src_set_null(rux);
        return 0;
    }
    const size_t slot = static_cast<unsigned>(num) % std::size(rux->xref->headers);
    const rux_xref::header_memo &memo = rux->xref->headers[slot];
    if (memo.num == num && memo.pos == pos && !rux_src_rebuilding(rux)) {
        kiv_rux_src_seek_raw(rux, memo.first);
        kiv_rux_src_ntok(rux);
        rux_src_set_objstart(rux, true);
        return 1;
    }
    if (!object_header_at(rux, pos, num)) {
        const int64_t found = scanned_offset(rux, num);
        if (found != pos && scan_ready(rux))
            table_mismatch(rux);
        if (found < 0 || found == pos) {
            object_header_at(rux, pos, num, true);
            rux_fail_format(rux, UNIT, 31);
        }
        kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                          "\tobject %d: no header at offset 0x%08llX given by the "
                          "cross-reference, the one found at 0x%08llX taken\n",
                          num, static_cast<unsigned long long>(pos),
                          static_cast<unsigned long long>(found));
        if (num < props(rux).n_objects && kiv_rux_xref_get_type(rux, num, -1) == 1)
            entry_mut(rux, num, "kiv_rux_src_goto_obj").pos = found;
        rux_src_set_curr_id(rux, num);
        object_header_at(rux, found, num, true);
        pos = found;
    }
    kiv_rux_src_ntok(rux);
    rux_src_set_objstart(rux, true);
    if (!rux_src_rebuilding(rux))
        rux->xref->headers[slot] = {num, pos, kiv_rux_src_cpos(rux)};
    return 1;
}

} // namespace

int kiv_rux_src_goto_obj(rux_context *rux, int num)
{
    rux_src_set_objstart(rux, false);
    if (num < 1 || num >= props(rux).n_objects) {
        // a table found not to match the file may also leave out objects the file holds
        const int64_t found = num < 1 ? -1 : unlisted_offset(rux, num);
        if (found >= 0)
            return goto_file_obj(rux, num, found);
        rux_src_set_curr_id(rux, num);
        rux_src_set_null(rux);
        return 0;
    }
    int type = kiv_rux_xref_get_type(rux, num, -1);
    if (type == 1) // an entry beside its header is mended on the way
        return goto_file_obj(rux, num, kiv_rux_xref_get_pos(rux, num));
    if (rux->xref->mismatch) {
        const int64_t found = scanned_offset(rux, num);
        if (found >= 0)
            return goto_file_obj(rux, num, found);
    }
    if (type == 2) {
        int cosid = kiv_rux_xref_cosid(rux, num);
        rux_objstm *os = nullptr;
        const bool mismatch = rux->xref->mismatch;
        const int rc = kiv_pdc_try(rux->core, [&] { os = cos_load(rux, cosid, num); });
        if (!mismatch && rux->xref->mismatch &&
            (rc == 0 || kiv_pdc_get_errnum(rux->core) != 1000)) {
            // loading the object stream found the table beside the file: the scan's find stands
            const int64_t found = scanned_offset(rux, num);
            if (found >= 0) {
                if (rc)
                    kiv_pdc_init_errnum(rux->core);
                return goto_file_obj(rux, num, found);
            }
        }
        if (rc) {
            kiv_pdc_rethrow(rux->core);
            throw pdc_exception{};
        }
        rux_src_set_curr_id(rux, num);
        int idx = kiv_rux_xref_t2idx(rux, num);
        // Where damage is repaired, an object whose entry points past the data or was cut off
        // with the table meets the end of the data when it is read, like one the end cuts.
        const bool cut_off = idx >= static_cast<int>(os->table.size()) && idx < os->n;
        if (idx < 0 || (idx >= static_cast<int>(os->table.size()) && !cut_off))
            rux_fail_format(rux, UNIT, 32);
        const int64_t size = static_cast<int64_t>(os->data.size());
        int64_t off = cut_off ? size : os->table[static_cast<size_t>(idx)].second;
        if (off > size || (off == size && !rux_src_repairs(rux)))
            rux_fail_format(rux, UNIT, 33);
        rux_src_use_objstm(rux, os, off);
        kiv_rux_src_ntok(rux);
        rux_src_set_objstart(rux, true);
        return 1;
    }
    rux_src_set_curr_id(rux, num);
    rux_src_set_null(rux);
    return 0;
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
rux_xref::dict_memo &dict_memo_for(rux_xref *x, const rux_fileloc &dict)
{
    rux_xref::dict_memo *pick = &x->dict_pos[0];
    for (rux_xref::dict_memo &m : x->dict_pos) {
        if (m.dict.kind != 0 && (m.dict.kind & 15) == (dict.kind & 15) && m.dict.id == dict.id &&
            m.dict.offset == dict.offset) {
            m.used = ++x->dict_clock;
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
    pick->used = ++x->dict_clock;
    return *pick;
}

// Records a key passed (once: a resumed search reads the key it resumes at again).
void dict_memo_record(rux_xref::dict_memo &m, const char *key, int64_t keypos, int64_t value)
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
rux_xref::dict_memo *dict_memo_go(rux_context *rux, rux_xref::dict_memo *m, int64_t offset)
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
    rux_xref::dict_memo *memo = nullptr;
    if (!trailer && rux->xref != nullptr && !rux->xref->building && !rux_src_rebuilding(rux)) {
        rux_fileloc dict;
        kiv_rux_src_get_loc(rux, &dict);
        memo = &dict_memo_for(rux->xref, dict);
    }
    const bool skip_damage = trailer || rux_src_repairs(rux);
    lenient_scope lenient(rux, skip_damage);
    const int obj = kiv_rux_src_curr_id(rux);
    if (memo != nullptr) {
        const std::string_view want(key);
        uint32_t begin = 0;
        for (const rux_xref::dict_memo::key &e : memo->entries) {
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
        if (k == rux_tok_dict_close) {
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
            if (memo != nullptr)
                dict_memo_record(*memo, name, keypos, kiv_rux_src_cpos(rux));
            lenient.end();
            if (follow)
                kiv_rux_src_deref(rux, nullptr);
            return kiv_rux_src_ctok(rux) != rux_tok_null ? 1 : 0;
        }
        // a key without a value at the end: stand on ">>" instead of reading past the dictionary
        // (asked for, that key answers the ">>")
        const bool last = rux_src_ntok2(rux) == rux_tok_dict_close;
        if (memo != nullptr)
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
    } else {
        rux_xref *x = rux->xref;
        const bool remember = !rux_src_rebuilding(rux);
        rux_fileloc array;
        kiv_rux_src_get_loc(rux, &array);
        rux_xref::arr_memo *memo = nullptr;
        for (rux_xref::arr_memo &m : x->arr_pos)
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
        if (remember) {
            if (memo == nullptr && resumable(kiv_rux_src_ctok(rux)))
                memo = &rux_least_recent(x->arr_pos);
            if (memo != nullptr) {
                memo->used = ++x->arr_clock;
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
    const bool remember = x != nullptr && !rux_src_rebuilding(rux);
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    rux_xref::entry_memo *memo = nullptr;
    if (remember)
        for (rux_xref::entry_memo &m : x->entry_pos)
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
        const int t = kiv_rux_src_ctok(rux);
        if (t == rux_tok_dict_close)
            return 0;
        if (strict && t != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_name);
        kiv_rux_src_skip_entry(rux);
    }
    if (kiv_rux_src_ctok(rux) != rux_tok_name)
        return 0;
    if (remember) {
        if (memo == nullptr)
            memo = &rux_least_recent(x->entry_pos);
        memo->used = ++x->entry_clock;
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
        rux->xref->eat_text.assign(kiv_rux_src_sval(rux),
                                   static_cast<size_t>(kiv_rux_src_off_t_val(rux)));
    });
    return rux->xref->eat_text.c_str();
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

// ---- open time: finding and reading -------------------------------------------------------------

namespace
{

bool pdf_space(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// The number after "startxref" at p in buf (n bytes): white space, then decimal digits.
int64_t startxref_value(rux_context *rux, const char *buf, int64_t n, int64_t p)
{
    int64_t q = p + 9;
    while (q < n && pdf_space(buf[q]))
        ++q;
    if (q >= n || buf[q] < '0' || buf[q] > '9')
        rux_fail_format(rux, UNIT, 40);
    int64_t sx = 0;
    for (int digits = 0; q < n && buf[q] >= '0' && buf[q] <= '9'; ++q) {
        if (++digits > 18)
            rux_fail_format(rux, UNIT, 41);
        sx = sx * 10 + (buf[q] - '0');
    }
    return sx;
}

// The offset of the last "startxref" of the file when no object follows it (what follows is
// padding or other data, not an update the file was cut in), else -1. One pass backwards over
// the file in blocks.
int64_t far_startxref(rux_context *rux)
{
    constexpr int64_t block = 65536;
    constexpr int64_t overlap = 16; // a keyword across two blocks is found in the later one
    const int64_t size = props(rux).filesize;
    std::string buf;
    for (int64_t end = size; end > 0;) {
        const int64_t start = std::max<int64_t>(0, end - block);
        const int64_t stop = std::min(size, end + overlap);
        buf.resize(static_cast<size_t>(stop - start));
        kiv_rux_src_seek_raw(rux, start);
        const int64_t n = kiv_rux_src_read_raw(rux, buf.data(), stop - start);
        for (int64_t i = std::min(n, end - start) - 1; i >= 0; --i) {
            const char *b = buf.data() + i;
            if (*b == 'o' && i + 3 <= n && memcmp(b, "obj", 3) == 0)
                return -1;
            if (*b == 's' && i + 9 <= n && memcmp(b, "startxref", 9) == 0)
                return start + i;
        }
        end = start;
    }
    return -1;
}

} // namespace

bool search_trailer(rux_context *rux, int64_t hoff)
{
    rux_props &pr = props(rux);
    int64_t n = std::min(pr.filesize, TRAILER_WINDOW);
    int64_t base = pr.filesize - n;
    std::string tail(static_cast<size_t>(n), 0);
    kiv_rux_src_seek_raw(rux, base);
    n = kiv_rux_src_read_raw(rux, tail.data(), n);
    int64_t p = -1;
    for (int64_t i = n - 4; i >= 0; --i) {
        if (tail[static_cast<size_t>(i)] == '%' && memcmp(tail.data() + i, "%EOF", 4) == 0) {
            p = i;
            break;
        }
    }
    if (p < 0)
        p = n - 1;
    while (p > 0 && tail[static_cast<size_t>(p)] != 's')
        --p;
    int64_t sx = 0;
    bool far = false;
    if (p >= 0 && p + 9 <= n && memcmp(tail.data() + p, "startxref", 9) == 0) {
        sx = startxref_value(rux, tail.data(), n, p);
    } else {
        // padding after the end (an attachment filled up with zeros) may push the last
        // section's "startxref" out of the window
        const int64_t at = rux_src_repairs(rux) ? far_startxref(rux) : -1;
        if (at < 0)
            rux_fail_core(rux, 4206, kiv_rux_src_fname(rux), nullptr);
        kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                          "	no 'startxref' in the last %lld bytes: the one at 0x%08llX taken, "
                          "no object after it\n",
                          static_cast<long long>(n), static_cast<unsigned long long>(at));
        char head[64];
        kiv_rux_src_seek_raw(rux, at);
        sx = startxref_value(rux, head, kiv_rux_src_read_raw(rux, head, sizeof head), 0);
        far = true;
    }
    pr.startxref = sx;
    pr.xref_stream = -1;

    int64_t at = add_offset(rux, hoff, sx, 42);
    kiv_rux_src_seek_raw(rux, at);
    int k = kiv_rux_src_ntok(rux);
    if (k == rux_tok_xref) {
        rux_fileloc xref_kw;
        kiv_rux_src_get_loc(rux, &xref_kw);
        bool ok = false;
        for (int sub = 0;;) {
            k = kiv_rux_src_ntok(rux);
            if (k == rux_tok_trailer) {
                ok = true;
                break;
            }
            if (k == rux_tok_eod)
                break;
            if (k != rux_tok_int)
                continue;
            if (kiv_rux_src_off_t_val(rux) < 0)
                break;
            if (kiv_rux_src_ntok(rux) != rux_tok_int)
                break;
            int64_t count = kiv_rux_src_off_t_val(rux);
            if (count <= 0)
                break;
            if (kiv_rux_src_ntok(rux) != rux_tok_int)
                break;
            int64_t skip, to;
            if (kiv_pdc_mul_overflow(count, 20, &skip) ||
                kiv_pdc_add_overflow(kiv_rux_src_cpos(rux), skip - 2, &to))
                break;
            ++sub;
            kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                              "\tsearch_trailer: fast trailer search Skipping subsection %u, %llu "
                              "bytes from offset 0x%08llX\n",
                              sub, static_cast<unsigned long long>(skip),
                              static_cast<unsigned long long>(kiv_rux_src_cpos(rux)));
            if (to >= pr.filesize)
                break;
            kiv_rux_src_seek_raw(rux, to);
        }
        if (ok) {
            kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                              "\tsearch_trailer: fast trailer search successful\n");
        } else {
            kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                              "\tsearch_trailer: fast trailer search failed, starting over\n");
            kiv_rux_src_set_loc(rux, &xref_kw);
            for (;;) {
                k = kiv_rux_src_ntok(rux);
                if (k == rux_tok_trailer)
                    break;
                if (k == rux_tok_eod)
                    rux_fail(rux, 4362);
                if (k == rux_tok_illegal)
                    rux_fail(rux, 4304, kiv_rux_src_sval(rux));
            }
        }
        rux_src_set_curr_id(rux, 0);
        if (kiv_rux_src_ntok(rux) != rux_tok_dict_open)
            rux_fail_tokexp(rux, rux_tok_dict_open);
        kiv_rux_src_get_loc(rux, &pr.trailer);
        return far;
    }
    // a cross-reference stream: "n g obj <<" with /Type /XRef
    if (k != rux_tok_int)
        rux_fail(rux, 4202);
    int64_t num = kiv_rux_src_off_t_val(rux);
    if (num < 1 || num >= rux_limit::objects)
        rux_fail(rux, 4202);
    rux_src_set_curr_id(rux, static_cast<int>(num));
    if (kiv_rux_src_ntok(rux) != rux_tok_int || kiv_rux_src_ntok(rux) != rux_tok_obj ||
        kiv_rux_src_ntok(rux) != rux_tok_dict_open)
        rux_fail(rux, 4202);
    kiv_rux_src_get_loc(rux, &pr.trailer);
    if (!kiv_rux_src_search_dict_raw(rux, "Type") || kiv_rux_src_ctok(rux) != rux_tok_name ||
        kiv_rux_src_nameid(rux) != rux_n_XRef)
        rux_fail(rux, 4202);
    pr.xref_stream = static_cast<int>(num);
    kiv_rux_src_set_loc(rux, &pr.trailer);
    return far;
}

namespace
{

// Reads the entry of number num; false when the table has no room left for it.
bool get_xs_entry(rux_context *rux, rux_istream *is, const int w[3], int num, int64_t hoff,
                  bool over_free)
{
    unsigned char buf[3 * rux_limit::xs_field_width];
    int size = w[0] + w[1] + w[2];
    int got = 0;
    while (got < size) {
        int n = kiv_rux_istr_read(is, buf + got, size - got);
        if (n <= 0)
            rux_fail_format(rux, UNIT, 50);
        got += n;
    }
    int64_t f[3] = {1, 0, 0};
    const unsigned char *p = buf;
    for (int i = 0; i < 3; ++i) {
        if (w[i] == 0)
            continue;
        int64_t v = 0;
        for (int j = 0; j < w[i]; ++j)
            v = v << 8 | *p++;
        f[i] = v;
    }
    rux_xref_entry *slot = entry_slot(rux, num, "get_xs_entry");
    if (slot == nullptr)
        return false;
    rux_xref_entry &e = *slot;
    if (e.type != -1 && !(over_free && e.type == 0))
        return true;
    switch (f[0]) {
    case 0:
        e.type = 0;
        e.pos = static_cast<int64_t>(static_cast<uint32_t>(f[1]));
        e.gen = static_cast<int32_t>(f[2] & 0xFFFF);
        break;
    case 1:
        if (f[2] > 65535)
            return true; // no generation of a stored object goes that high
        e.type = 1;
        e.pos = add_offset(rux, f[1], hoff, 51);
        e.gen = static_cast<int32_t>(f[2]);
        break;
    case 2:
        e.type = 2;
        e.pos = f[1];
        e.gen = static_cast<int32_t>(std::min<int64_t>(f[2], INT32_MAX));
        break;
    default:
        rux_fail_format(rux, UNIT, 52);
    }
    return true;
}

// A cross-reference stream whose entries leave its own object free or undefined (before: the
// entry's type before they were read, -1 also for a number one past the table) still stands
// where it was read (at), as other readers list it; a number one past /Size grows the table by
// one, as for a classic subsection that ends there.
void own_entry(rux_context *rux, int num, int64_t at, int before)
{
    rux_props &pr = props(rux);
    if (!rux_src_repairs(rux) || before != -1 || num < 1 || num > pr.n_objects)
        return;
    const char *why = nullptr;
    if (num == pr.n_objects) {
        set_object_count(rux, static_cast<int64_t>(num) + 1);
        why = "its number is /Size, the table grown by one";
    } else {
        const int type = entry(rux, num, "own_entry").type;
        if (type != -1 && type != 0)
            return;
        why = type == 0 ? "its own entry marks it free" : "it has no entry of its own";
    }
    rux_xref_entry &e = entry_mut(rux, num, "own_entry");
    e.type = 1;
    e.pos = at;
    e.gen = 0;
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\txref stream %d: %s, taken at offset 0x%08llX where it was read\n", num,
                      why, static_cast<unsigned long long>(at));
}

// Standing on the dictionary of a cross-reference stream whose object header is at offset at;
// returns the /Prev offset or -1.
int64_t read_xref_stream(rux_context *rux, int64_t hoff, int64_t at, bool over_free = false)
{
    rux_fileloc dict;
    kiv_rux_src_get_loc(rux, &dict);
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\treading xref stream at offset 0x%08llX\n",
                      static_cast<unsigned long long>(dict.offset));
    rux->xref->xs_ids.push_back(dict.id);
    int64_t size = 0;
    if (!dict_int(rux, &dict, "Size", &size))
        rux_fail(rux, 4366, "Size", "/XRef stream");
    if (!rux_in_range(size, 0, rux_limit::objects)) {
        rux_fail_limit(rux, "objects", size);
    }
    kiv_rux_src_set_loc(rux, &dict);
    if (!kiv_rux_src_search_dict_raw(rux, "W"))
        rux_fail(rux, 4366, "W", "/XRef stream");
    if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
        rux_fail_tokexp(rux, rux_tok_arr_open);
    int w[3];
    for (int &wi : w) {
        if (kiv_rux_src_ntok(rux) != rux_tok_int)
            rux_fail_tokexp(rux, rux_tok_int);
        int64_t v = kiv_rux_src_off_t_val(rux);
        if (v < 0 || v > rux_limit::xs_field_width)
            rux_fail(rux, 4316, kiv_rux_src_sval(rux));
        wi = static_cast<int>(v);
    }
    if (kiv_rux_src_ntok(rux) != rux_tok_arr_close)
        rux_fail_tokexp(rux, rux_tok_arr_close);
    if (w[0] + w[1] + w[2] == 0)
        rux_fail(rux, 4316, "0");
    int64_t prev = -1;
    int64_t pv;
    if (dict_int(rux, &dict, "Prev", &pv))
        prev = add_offset(rux, pv, hoff, 54);

    std::vector<std::pair<int64_t, int64_t>> index;
    int64_t total = 0; // entries of all ranges: ranges that overlap cannot add up past /Size
    kiv_rux_src_set_loc(rux, &dict);
    if (kiv_rux_src_search_dict_raw(rux, "Index")) {
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail_tokexp(rux, rux_tok_arr_open);
        for (;;) {
            int k = kiv_rux_src_ntok(rux);
            if (k == rux_tok_arr_close)
                break;
            if (k != rux_tok_int)
                rux_fail_tokexp(rux, rux_tok_int);
            int64_t first = kiv_rux_src_off_t_val(rux);
            if (kiv_rux_src_ntok(rux) != rux_tok_int)
                rux_fail_tokexp(rux, rux_tok_int);
            int64_t count = kiv_rux_src_off_t_val(rux);
            int64_t end;
            if (first >= 0 && count >= 0 && !kiv_pdc_add_overflow(first, count, &end) &&
                end > props(rux).n_objects && end <= rux_limit::objects && rux_src_repairs(rux)) {
                // entries beyond /Size: the table grows to hold them, as other readers read them
                kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                                  "\txref stream %d: /Index names objects up to %lld beyond the "
                                  "object count %d, the table grown to hold them\n",
                                  dict.id, static_cast<long long>(end - 1), props(rux).n_objects);
                set_object_count(rux, end);
            }
            if (first < 0 || count < 0 || kiv_pdc_add_overflow(first, count, &end) ||
                end > props(rux).n_objects)
                rux_fail_core(rux, 1922,
                              kiv_pdc_errprintf(rux->core, "%lld", static_cast<long long>(first)),
                              "read_xref_stream");
            if (static_cast<int>(index.size()) >= rux_limit::xs_index_pairs)
                rux_fail_limit(rux, "xs_index_pairs", static_cast<long long>(index.size()) + 1);
            total += count;
            if (total > std::max(size, static_cast<int64_t>(props(rux).n_objects)))
                rux_fail_format(rux, UNIT, 55);
            index.emplace_back(first, count);
        }
    } else {
        if (size > props(rux).n_objects)
            rux_fail_core(rux, 1922,
                          kiv_pdc_errprintf(rux->core, "%lld", static_cast<long long>(size)),
                          "read_xref_stream");
        index.emplace_back(0, size);
    }

    kiv_rux_src_set_loc(rux, &dict);
    istream_owner is{kiv_rux_istr_open(rux, 0)};
    if (is.is == nullptr)
        rux_fail(rux, 4390);
    const int own = dict.id;
    const int before =
        own >= 1 && own < props(rux).n_objects ? entry(rux, own, "read_xref_stream").type : -1;
    // entries far above the rest beyond what the file's bytes can hold are a claim (millions
    // compress to a few kilobytes): the stream is read no further
    bool room = true;
    for (auto [first, count] : index) {
        for (int64_t i = 0; room && i < count; ++i) {
            const int num = static_cast<int>(first + i);
            room = get_xs_entry(rux, is.is, w, num, hoff, over_free);
            if (!room)
                kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                                  "\txref stream %d: entries from object %d on not read, the "
                                  "file's %lld bytes cannot hold more than %lld entries so far "
                                  "above the rest\n",
                                  dict.id, num, static_cast<long long>(props(rux).filesize),
                                  static_cast<long long>(rux->xref->sparse_cap));
        }
    }
    own_entry(rux, own, at, before);
    return prev;
}

// Enter the object at offset and read its cross-reference stream.
int64_t read_xref_stream_at(rux_context *rux, int64_t offset, int64_t hoff, bool over_free = false)
{
    kiv_rux_src_seek_raw(rux, offset);
    kiv_rux_src_ntok(rux);
    kiv_rux_src_enter_obj(rux);
    if (kiv_rux_src_ntok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    return read_xref_stream(rux, hoff, offset, over_free);
}

void dump_table(rux_context *rux)
{
    if (!kiv_pdc_logg_is_enabled(rux->core, 5, trc_rux))
        return;
    kiv_pdc_logg(rux->core, "\txref dump:\n");
    // the entries held, not every number up to the object count: one huge number is one line
    const rux_xref *x = rux->xref;
    std::vector<int> nums;
    nums.reserve(x->entries.size() + x->sparse.size());
    for (size_t i = 0; i < x->entries.size(); ++i)
        nums.push_back(static_cast<int>(i));
    for (const auto &kv : x->sparse)
        nums.push_back(kv.first);
    std::sort(nums.begin() + static_cast<std::ptrdiff_t>(x->entries.size()), nums.end());
    for (int i : nums) {
        const rux_xref_entry &e = entry(rux, i, "dump_table");
        kiv_pdc_logg(rux->core, "\t%d loc_type ", i);
        switch (e.type) {
        case 0:
            kiv_pdc_logg(rux->core, "type0 next %d gen %d", static_cast<int>(e.pos), e.gen);
            break;
        case 1:
            kiv_pdc_logg(rux->core, "type1 pos 0x%08llX gen %d",
                         static_cast<unsigned long long>(e.pos), e.gen);
            break;
        case 2:
            kiv_pdc_logg(rux->core, "type2 cosid %d gen %d", static_cast<int>(e.pos), e.gen);
            break;
        default:
            kiv_pdc_logg(rux->core, "noinit");
            break;
        }
        kiv_pdc_logg(rux->core, "\n");
    }
}

int kiv_rux_xref_read(rux_context *rux, int64_t hoff, int64_t startxref, int64_t size, int xsnum)
{
    new_table(rux);
    set_object_count(rux, size);
    rux_props &pr = props(rux);
    // Sections and streams by offset, each read once: a /Prev chain must not loop, and hybrid
    // sections that all name one /XRefStm read it once.
    rux_walk_guard sections(rux_limit::xref_sections, rux_walk::whole);
    auto enter_section = [&](int64_t offset) {
        rux_walk_guard::verdict v = sections.enter(offset);
        if (v == rux_walk_guard::too_deep)
            rux_fail_limit(rux, "xref_sections", sections.depth() + 1);
        return v == rux_walk_guard::ok;
    };

    // classic sections from offset along /Prev; only a chain of tables must cover /Size
    auto classic_chain = [&](int64_t offset, bool check_seen) {
        int64_t seen = -1;
        for (unsigned section = 0;; ++section) {
            if (!enter_section(offset)) {
                // the chain leads back to a section already read: the sections it skips are
                // out of reach, so the file is treated as damaged and rebuilt
                kiv_pdc_logg_cond(rux->core, 1, trc_rux,
                                  "\tfound circular reference in xref chain at offset 0x%08llX\n",
                                  static_cast<unsigned long long>(offset));
                rux_fail_format(rux, UNIT, 67);
            }
            kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                              "\tseeking to xref subsection #%u at offset 0x%08llX\n", section,
                              static_cast<unsigned long long>(offset));
            kiv_rux_src_seek_raw(rux, offset);
            if (kiv_rux_src_ntok(rux) != rux_tok_xref)
                rux_fail(rux, 4202);
            int k = kiv_rux_src_ntok(rux);
            while (k == rux_tok_int) {
                int64_t idx1 = kiv_rux_src_off_t_val(rux);
                if (kiv_rux_src_ntok(rux) != rux_tok_int)
                    rux_fail_tokexp(rux, rux_tok_int);
                int64_t idx2;
                if (kiv_pdc_add_overflow(idx1, kiv_rux_src_off_t_val(rux), &idx2))
                    rux_fail_format(rux, UNIT, 64);
                kiv_pdc_logg_cond(
                    rux->core, 5, trc_rux,
                    "\tchecking xref subsection #%u boundaries: idx1 %d idx2 %d n_objects %d\n",
                    section, static_cast<int>(idx1), static_cast<int>(idx2),
                    static_cast<int>(size));
                if (idx1 == 1 && idx2 == size + 1) {
                    idx1 = 0;
                    idx2 = size;
                    kiv_pdc_logg_cond(
                        rux->core, 5, trc_rux,
                        "\tadjusted xref subsection #%u boundaries: idx1 %d idx2 %d n_objects %d\n",
                        section, static_cast<int>(idx1), static_cast<int>(idx2),
                        static_cast<int>(size));
                } else if (idx2 == size + 1) {
                    size = idx2;
                    set_object_count(rux, size);
                }
                seen = std::max(seen, idx2);
                if (idx2 > size || idx1 < 0)
                    rux_fail_format(rux, UNIT, 65);
                for (int64_t i = idx1; i < idx2; ++i) {
                    if (kiv_rux_src_ntok(rux) != rux_tok_int)
                        rux_fail_tokexp(rux, rux_tok_int);
                    int64_t off = kiv_rux_src_off_t_val(rux);
                    if (kiv_rux_src_ntok(rux) != rux_tok_int)
                        rux_fail_tokexp(rux, rux_tok_int);
                    int64_t gen = kiv_rux_src_off_t_val(rux);
                    k = kiv_rux_src_ntok(rux);
                    if (k != rux_tok_f && k != rux_tok_n)
                        rux_fail_format(rux, UNIT, 66);
                    rux_xref_entry &e = entry_mut(rux, static_cast<int>(i), "kiv_rux_xref_read");
                    if (e.type != -1)
                        continue;
                    if (k == rux_tok_f) {
                        e.type = 0;
                        e.pos = static_cast<int64_t>(static_cast<uint32_t>(off));
                        e.gen = static_cast<int32_t>(gen & 0x7FFFFFFF);
                    } else if (off > 0 && gen >= 0 && gen <= 65535) {
                        e.type = 1;
                        e.pos = add_offset(rux, off, hoff, 67);
                        e.gen = static_cast<int32_t>(gen);
                    }
                }
                k = kiv_rux_src_ntok(rux);
            }
            if (k != rux_tok_trailer)
                rux_fail_format(rux, UNIT, 68);
            rux_src_set_curr_id(rux, 0);
            if (kiv_rux_src_ntok(rux) != rux_tok_dict_open)
                rux_fail_tokexp(rux, rux_tok_dict_open);
            rux_fileloc trailer;
            kiv_rux_src_get_loc(rux, &trailer);
            int64_t xrefstm;
            if (dict_int(rux, &trailer, "XRefStm", &xrefstm)) {
                // a hybrid file: the stream adds what the table leaves undefined or marks free (as
                // hybrid writers mark the objects of object streams); its /Prev is not followed
                int64_t at = static_cast<int64_t>(static_cast<int32_t>(xrefstm));
                if (enter_section(at))
                    read_xref_stream_at(rux, at, hoff, true);
            }
            int64_t prev;
            if (!dict_int(rux, &trailer, "Prev", &prev)) {
                kiv_pdc_logg_cond(
                    rux->core, 5, trc_rux,
                    "\tafter reading %u xref subsections: count of seen xref entries %d, "
                    "expected %d\n",
                    section + 1, static_cast<int>(seen), static_cast<int>(size));
                if (check_seen && seen != size)
                    rux_fail_format(rux, UNIT, 69);
                break;
            }
            offset = add_offset(rux, hoff, prev, 70);
        }
    };

    if (xsnum != -1) {
        kiv_rux_src_set_loc(rux, &pr.trailer);
        const int64_t at = add_offset(rux, hoff, startxref, 60);
        int64_t prev = read_xref_stream(rux, hoff, at);
        enter_section(at);
        while (prev != -1) {
            kiv_rux_src_seek_raw(rux, prev);
            if (kiv_rux_src_ntok(rux) == rux_tok_xref) {
                // an update written as a stream on top of a file with tables
                classic_chain(prev, false);
                break;
            }
            if (!enter_section(prev))
                break;
            prev = read_xref_stream_at(rux, prev, hoff);
        }
        dump_table(rux);
        return pr.n_objects; // grown by one for a stream numbered /Size
    }

    classic_chain(add_offset(rux, hoff, startxref, 62), true);
    dump_table(rux);
    return static_cast<int>(size);
}

} // namespace

void read_xref(rux_context *rux, int64_t hoff)
{
    rux_props &pr = props(rux);
    int64_t size;
    if (!dict_int(rux, &pr.trailer, "Size", &size))
        rux_fail(rux, 4366, "Size", "trailer");
    if (!rux_in_range(size, 0, rux_limit::objects)) {
        rux_fail_limit(rux, "objects", size);
    }
    rux_src_set_readsize(rux, XREF_READ_SIZE);
    pr.n_objects = static_cast<int>(size);
    pr.n_objects = kiv_rux_xref_read(rux, hoff, pr.startxref, size, pr.xref_stream);
    rux_src_set_readsize(rux, NORMAL_READ_SIZE);
    rux->xref->building = false;
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\txref table read successfully\n");
}

// ---- open time: the rebuild ---------------------------------------------------------------------

namespace
{

void logg_trailer(rux_context *rux, const rux_trailer &t)
{
    kiv_pdc_logg_cond(
        rux->core, 5, trc_rux,
        "\ttrailer:\n\t\txref_loc\n\t\t\tfl_type\t%d\n\t\t\tfl_id\t%d\n\t\t\tfl_offs\t0x%08llX\n"
        "\t\ttrailer_loc\n\t\t\tfl_type\t%d\n\t\t\tfl_id\t%d\n\t\t\tfl_offs\t0x%08llX\n"
        "\t\tprev\t0x%08llX\n\t\tsize\t%d\n",
        t.xref_loc.kind, t.xref_loc.id, static_cast<unsigned long long>(t.xref_loc.offset),
        t.trailer_loc.kind, t.trailer_loc.id, static_cast<unsigned long long>(t.trailer_loc.offset),
        static_cast<unsigned long long>(t.prev), static_cast<int>(t.size));
}

// A raise uses the message prefix up; errors caught during the rebuild put it back.
void rebuild_prefix(rux_context *rux)
{
    kiv_pdc_push_errmsg(rux->core, 4208, nullptr, nullptr, nullptr, nullptr);
}

// What a dictionary's /Type tells the rebuild.
enum class found_type { other, catalog, objstm, xref };

// Skip one object of the scan; false when the end of data was met (the scan ends).
// Other errors end only this object: the scan goes on from where the lexer stands. *type says
// what the /Type of a dictionary names.
bool skip_obj(rux_context *rux, int record, found_type *type = nullptr)
{
    bool eod = false;
    if (type != nullptr)
        *type = found_type::other;
    if (kiv_pdc_try(rux->core, [&] {
            if (kiv_rux_src_ctok(rux) != rux_tok_dict_open) {
                rux_src_skip_here(rux);
                return;
            }
            kiv_rux_src_ntok(rux);
            while (kiv_rux_src_ctok(rux) != rux_tok_dict_close) {
                if (kiv_rux_src_ctok(rux) == rux_tok_eod)
                    rux_fail(rux, 4362);
                const bool type_key = type != nullptr && kiv_rux_src_ctok(rux) == rux_tok_name &&
                                      strcmp(kiv_rux_src_sval(rux), "Type") == 0;
                kiv_rux_src_ntok(rux); // the value (or whatever stands in a key's place)
                if (type_key && kiv_rux_src_ctok(rux) == rux_tok_name) {
                    const char *v = kiv_rux_src_sval(rux);
                    *type = strcmp(v, "Catalog") == 0  ? found_type::catalog
                            : strcmp(v, "ObjStm") == 0 ? found_type::objstm
                            : strcmp(v, "XRef") == 0   ? found_type::xref
                                                       : found_type::other;
                }
                if (kiv_rux_src_ctok(rux) == rux_tok_eod)
                    rux_fail(rux, 4362);
                if (kiv_rux_src_ctok(rux) == rux_tok_dict_close)
                    break;
                kiv_rux_src_skip_obj(rux, nullptr);
            }
            if (kiv_rux_src_ntok(rux) == rux_tok_stream) {
                kiv_rux_src_skip_stream(rux, record);
                kiv_rux_src_ntok(rux);
            }
        })) {
        eod = kiv_pdc_get_errnum(rux->core) == 4362;
        kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tskipping object failed: %s\n",
                          kiv_pdc_get_errmsg(rux->core));
        kiv_pdc_init_errnum(rux->core);
        rebuild_prefix(rux);
        if (!eod && kiv_rux_src_ctok(rux) != rux_tok_eod)
            kiv_rux_src_ntok(rux);
    }
    return !eod;
}

void read_rebuild_trailer(rux_context *rux, rux_trailer &t)
{
    if (kiv_pdc_try(rux->core, [&] {
            kiv_rux_src_ntok(rux);
            while (kiv_rux_src_ctok(rux) != rux_tok_dict_close &&
                   kiv_rux_src_ctok(rux) != rux_tok_eod) {
                if (kiv_rux_src_ctok(rux) != rux_tok_name) {
                    rux_src_skip_here(rux);
                    continue;
                }
                int id = kiv_rux_src_nameid(rux);
                kiv_rux_src_ntok(rux);
                if (kiv_rux_src_ctok(rux) == rux_tok_int) {
                    if (id == rux_n_Prev)
                        t.prev = kiv_rux_src_off_t_val(rux);
                    else if (id == rux_n_Size)
                        t.size = kiv_rux_src_off_t_val(rux);
                }
                if (kiv_rux_src_ctok(rux) != rux_tok_dict_close)
                    rux_src_skip_here(rux);
            }
        })) {
        kiv_pdc_init_errnum(rux->core);
        rebuild_prefix(rux);
    }
    logg_trailer(rux, t);
}

void sanitize_trailers(rux_context *rux, std::vector<rux_trailer> &tr, int64_t startxref)
{
    kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                      "\trux_sanitize_trailers: original trailer count %d:\n",
                      static_cast<int>(tr.size()));
    if (tr.empty() || startxref == 0)
        return;
    int64_t pos = startxref;
    int in_chain = 0;
    for (size_t step = 0; step < tr.size() && pos != 0; ++step) {
        auto it = std::find_if(tr.begin(), tr.end(),
                               [&](const rux_trailer &t) { return t.xref_loc.offset == pos; });
        if (it == tr.end()) {
            kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                              "\trux_sanitize_trailers: xref chain broken, giving up\n");
            in_chain = 0;
            break;
        }
        if (it->in_chain) {
            kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                              "\tfound circular reference in xref chain at trailer index %d:\n",
                              static_cast<int>(it - tr.begin()));
            break;
        }
        kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                          "\tfound trailer in xref chain at trailer index %d:\n",
                          static_cast<int>(it - tr.begin()));
        it->in_chain = 1;
        ++in_chain;
        pos = it->prev;
    }
    if (in_chain >= 1 && in_chain < static_cast<int>(tr.size())) {
        tr.erase(
            std::remove_if(tr.begin(), tr.end(), [](const rux_trailer &t) { return !t.in_chain; }),
            tr.end());
        kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\trux_sanitize_trailers: new trailer count %d:\n",
                          static_cast<int>(tr.size()));
    }
}

// An object the scan found whose /Type the rebuild may need: its number, the offset of its
// header and the location of its dictionary.
struct found_object {
    int num;
    int64_t pos;
    rux_fileloc dict;
};

// What a scan found besides the table and the trailers.
struct scan_finds {
    int64_t last_startxref = 0;
    std::vector<found_object> catalogs, objstms, xref_streams;
};

scan_finds scan_objects(rux_context *rux, int64_t hoff);

// Scans the file into a table of its own, as a rebuild would, and keeps what it found beside the
// table that was read, which stays as it is. Damage that ends the scan leaves what was found.
void scan_once(rux_context *rux)
{
    rux_props &pr = props(rux);
    pdc_core *core = rux->core;
    rux_xref *table = rux->xref;
    const int n_objects = pr.n_objects;
    auto lengths = std::move(rux->stream_lengths); // the streams keep their lengths
    rux->stream_lengths.reset();
    rux->xref = nullptr;
    struct restore {
        rux_context *rux;
        rux_xref *table;
        int n_objects;
        std::optional<std::unordered_map<int32_t, rux_context::measured_length>> &lengths;
        ~restore()
        {
            kiv_rux_xref_delete(rux); // the scan's table
            rux->xref = table;
            props(rux).n_objects = n_objects;
            rux->stream_lengths = std::move(lengths);
            rux_src_set_rebuilding(rux, false);
            rux_src_set_nodecrypt(rux, false);
            rux_src_set_readsize(rux, NORMAL_READ_SIZE);
        }
    } r{rux, table, n_objects, lengths};
    kiv_pdc_logg_cond(core, 1, trc_rux, "\tscanning the file for objects\n");
    int rc = kiv_pdc_try(core, [&] {
        rux_src_set_rebuilding(rux, true);
        rux_src_set_nodecrypt(rux, true);
        rux_src_set_readsize(rux, XREF_READ_SIZE);
        kiv_pdc_push_errmsg(core, 4208, nullptr, nullptr, nullptr, nullptr);
        scan_objects(rux, rux_src_header_offset(rux));
    });
    kiv_pdc_pop_errmsg(core);
    if (rc) {
        if (kiv_pdc_get_errnum(core) == 1000) { // out of memory is no damage
            kiv_pdc_rethrow(core);
            throw pdc_exception{};
        }
        kiv_pdc_logg_cond(core, 1, trc_rux, "\tscanning the file failed: %s\n",
                          kiv_pdc_get_errmsg(core));
        kiv_pdc_init_errnum(core);
    }
    if (rux->xref != nullptr) {
        table->scan_entries = std::move(rux->xref->entries);
        table->scan_sparse = std::move(rux->xref->sparse);
    }
}

// The scan of the whole file from the header on: every object header into the table (entries
// grow as objects are found), every trailer into its trailers, the last startxref value, and
// the catalogs, object streams and cross-reference streams among the objects.
scan_finds scan_objects(rux_context *rux, int64_t hoff)
{
    scan_finds finds;
    new_table(rux);
    props(rux).n_objects = static_cast<int>(rux_limit::objects);
    auto &trailers = rux->xref->trailers;
    trailers.clear();

    kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tstarting xref rebuild, seeking to base 0x%08llX\n",
                      static_cast<unsigned long long>(hoff));
    kiv_rux_src_seek_raw(rux, hoff);
    rux_src_set_curr_id(rux, 0);
    kiv_rux_src_ntok(rux);

    int ncand = 0;
    int64_t cand[2] = {0, 0};
    int64_t cpos[2] = {0, 0};
    rux_fileloc last_xref{};
    int64_t max_id = -1;

    for (;;) {
        int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_eod)
            break;
        if (k == rux_tok_int && kiv_rux_src_off_t_val(rux) >= 0) {
            int64_t v = kiv_rux_src_off_t_val(rux);
            int64_t at = kiv_rux_src_cpos(rux);
            if (ncand < 2) {
                cand[ncand] = v;
                cpos[ncand] = at;
                ++ncand;
            } else {
                cand[0] = cand[1];
                cpos[0] = cpos[1];
                cand[1] = v;
                cpos[1] = at;
            }
            kiv_rux_src_ntok(rux);
            continue;
        }
        if (k == rux_tok_obj && ncand == 2) {
            int64_t id = cand[0];
            int64_t gen = cand[1];
            int64_t off = cpos[0];
            ncand = 0;
            kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tfound object '%d %d obj'\n",
                              static_cast<int>(id), static_cast<int>(gen));
            kiv_rux_src_ntok(rux);
            if (id == 0) {
                kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tfound null obj_id at offset 0x%08llX\n",
                                  static_cast<unsigned long long>(off));
                continue;
            }
            int record = -1;
            if (id >= rux_limit::objects || gen > INT32_MAX) {
                kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                                  "\tskipping object with bogus obj_id %d at offset 0x%08llX\n",
                                  static_cast<int>(id), static_cast<unsigned long long>(off));
            } else {
                rux_xref_entry &e = entry_mut(rux, static_cast<int>(id), "kiv_rux_xref_rebuild");
                max_id = std::max(max_id, id);
                if (e.type == 1 && e.gen > gen) {
                    record = -1;
                } else {
                    if (e.type == 1 && e.gen == gen)
                        kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                                          "\tfound duplicate '%d %d obj' - using the last one\n",
                                          static_cast<int>(id), static_cast<int>(gen));
                    e.type = 1;
                    e.pos = off;
                    e.gen = static_cast<int32_t>(gen);
                    record = static_cast<int>(id);
                }
            }
            rux_src_set_curr_id(rux, record > 0 ? record : 0);
            found_object found{record, off, {}};
            kiv_rux_src_get_loc(rux, &found.dict);
            found_type type = found_type::other;
            bool more = skip_obj(rux, record, &type);
            rux_src_set_curr_id(rux, 0);
            if (record > 0 && type != found_type::other)
                (type == found_type::catalog  ? finds.catalogs
                 : type == found_type::objstm ? finds.objstms
                                              : finds.xref_streams)
                    .push_back(found);
            if (!more)
                break;
            continue;
        }
        if (k == rux_tok_startxref) {
            if (kiv_rux_src_ntok(rux) == rux_tok_int && kiv_rux_src_off_t_val(rux) > 0) {
                finds.last_startxref = kiv_rux_src_off_t_val(rux);
                kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tfound startxref: 0x%08llX\n",
                                  static_cast<unsigned long long>(finds.last_startxref));
            }
            continue;
        }
        if (k == rux_tok_xref) {
            kiv_rux_src_get_loc(rux, &last_xref);
            kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tfound xref: 0x%08llX\n",
                              static_cast<unsigned long long>(last_xref.offset));
            kiv_rux_src_ntok(rux);
            continue;
        }
        if (k == rux_tok_trailer) {
            ncand = 0;
            if (kiv_rux_src_ntok(rux) == rux_tok_dict_open) {
                if (static_cast<int>(trailers.size()) >= rux_limit::trailers) {
                    rux_fail_limit(rux, "trailers", static_cast<long long>(trailers.size()));
                }
                rux_trailer t{last_xref, {}, 0, 0, 0};
                kiv_rux_src_get_loc(rux, &t.trailer_loc);
                read_rebuild_trailer(rux, t);
                trailers.push_back(t);
                if (kiv_rux_src_ctok(rux) != rux_tok_eod)
                    kiv_rux_src_ntok(rux);
            }
            continue;
        }
        ncand = 0;
        kiv_rux_src_ntok(rux);
    }
    return finds;
}

// Whether the file may be scanned for the table that was read: repair mode auto, a table read
// (classic sections or cross-reference streams) and complete; a rebuilt table comes from the scan
// already. The file is scanned once per document.
bool scan_ready(rux_context *rux)
{
    rux_xref *x = rux->xref;
    if (x == nullptr || x->rebuilt || x->building || rux_src_rebuilding(rux) ||
        props(rux).repair != rux_repair_auto)
        return false;
    if (!x->scanned) {
        x->scanned = true;
        scan_once(rux);
    }
    return true;
}

// The offset at which the scan found object num, -1 when it found none or made none.
int64_t scanned_offset(rux_context *rux, int num)
{
    if (!scan_ready(rux))
        return -1;
    const rux_xref *x = rux->xref;
    const rux_xref_entry *e = nullptr;
    if (num >= 0 && static_cast<size_t>(num) < x->scan_entries.size()) {
        e = &x->scan_entries[static_cast<size_t>(num)];
    } else {
        auto it = x->scan_sparse.find(num);
        if (it != x->scan_sparse.end())
            e = &it->second;
    }
    return e != nullptr && e->type == 1 ? e->pos : -1;
}

// The table is known not to match the file: from now on an object the table does not place in
// the file is read where the scan found it, as from a rebuilt table; what the scan did not find
// (objects in object streams among them) the table still gives.
void table_mismatch(rux_context *rux)
{
    rux_xref *x = rux->xref;
    if (x->mismatch)
        return;
    x->mismatch = true;
    x->checked = true;
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tthe cross-reference does not match the file: each object the scan "
                      "found is taken where it was found\n");
}

// Whether the entries of the table that was read point at their objects' headers. Where the
// scan found the header at the entry's offset or a few bytes after it (white space before the
// header) nothing is read; other entries are read, a bounded number of them.
bool table_matches_scan(rux_context *rux)
{
    rux_xref *x = rux->xref;
    const size_t n = std::min(x->entries.size(), static_cast<size_t>(props(rux).n_objects));
    int reads = 0;
    for (size_t i = 1; i < n; ++i) {
        const rux_xref_entry &e = x->entries[i];
        if (e.type != 1 || e.pos == 0)
            continue;
        const rux_xref_entry *s = i < x->scan_entries.size() ? &x->scan_entries[i] : nullptr;
        if (s != nullptr && s->type == 1 && s->pos >= e.pos && s->pos - e.pos <= 4)
            continue;
        if (++reads > rux_limit::table_checks)
            return true;
        if (!object_header_at(rux, e.pos, static_cast<int>(i))) {
            kiv_pdc_logg_cond(rux->core, 1, trc_rux,
                              "\tobject %d: no header at offset 0x%08llX given by the "
                              "cross-reference\n",
                              static_cast<int>(i), static_cast<unsigned long long>(e.pos));
            return false;
        }
    }
    return true;
}

// Where the scan found object num that the table does not list (beyond its size), -1 when it
// found none or the table matches the file: only a table known to be damaged gives way to the
// scan. The first such object asked for compares the whole table with the scan, once.
int64_t unlisted_offset(rux_context *rux, int num)
{
    if (num >= rux_limit::objects || !scan_ready(rux))
        return -1;
    rux_xref *x = rux->xref;
    if (!x->checked) {
        x->checked = true;
        if (!table_matches_scan(rux))
            table_mismatch(rux);
    }
    return x->mismatch ? scanned_offset(rux, num) : -1;
}

// Runs fn during the rebuild; false when it raised (the error is logged and dropped, and the
// message prefix put back). Out of memory is no damage and passes on.
template <class F> bool rebuild_try(rux_context *rux, const char *what, F &&fn)
{
    if (!kiv_pdc_try(rux->core, fn))
        return true;
    if (kiv_pdc_get_errnum(rux->core) == 1000) {
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\t%s failed: %s\n", what,
                      kiv_pdc_get_errmsg(rux->core));
    kiv_pdc_init_errnum(rux->core);
    rebuild_prefix(rux);
    return false;
}

// Whether the table still takes the object the scan found for its number (a later object of
// that number replaces it).
bool still_current(rux_context *rux, const found_object &f)
{
    const rux_xref_entry &e = entry(rux, f.num, "kiv_rux_xref_rebuild");
    return e.type == 1 && e.pos == f.pos;
}

// Whether the dictionary at loc names by /Root an object the table holds.
bool names_root(rux_context *rux, const rux_fileloc &loc)
{
    int64_t root = 0;
    rebuild_try(rux, "reading a trailer", [&] {
        kiv_rux_src_set_loc(rux, &loc);
        if (kiv_rux_src_search_dict_raw(rux, "Root") && kiv_rux_src_ctok(rux) == rux_tok_ref)
            root = kiv_rux_src_ival(rux);
    });
    if (root < 1 || root >= rux_limit::objects)
        return false;
    const int type = entry(rux, static_cast<int>(root), "kiv_rux_xref_rebuild").type;
    return type == 1 || type == 2;
}

// A catalog in an object stream: its number, the stream, its index there, and the offset of
// the stream's header (the order of the file).
struct stored_catalog {
    int num;
    int cosid;
    int index;
    int64_t pos;
};

// Enters the objects of the object streams the scan found into the table, the streams in the
// order of the file: an object is taken where the scan found no object of its number in the
// file, and a later stream's object replaces an earlier one's. The catalogs among them go to
// *catalogs. A stream that cannot be read gives nothing.
void take_object_streams(rux_context *rux, const std::vector<found_object> &objstms,
                         std::vector<stored_catalog> *catalogs)
{
    for (const found_object &f : objstms) {
        if (!still_current(rux, f))
            continue;
        rux_objstm *os = nullptr;
        if (!rebuild_try(rux, "reading an object stream",
                         [&] { os = cos_load(rux, f.num, f.num); }))
            continue;
        int taken = 0;
        for (size_t i = 0; i < os->table.size(); ++i) {
            const int num = os->table[i].first;
            if (num < 1 || num >= rux_limit::objects)
                continue;
            rux_xref_entry *e = entry_slot(rux, num, "kiv_rux_xref_rebuild");
            if (e == nullptr || (e->type != -1 && e->type != 2))
                continue;
            *e = rux_xref_entry{2, static_cast<int32_t>(i), f.num};
            ++taken;
            rux_src_use_objstm(rux, os, os->table[i].second);
            rux_src_set_curr_id(rux, num);
            found_type type = found_type::other;
            if (kiv_rux_src_ntok(rux) == rux_tok_dict_open)
                skip_obj(rux, -1, &type);
            if (type == found_type::catalog)
                catalogs->push_back({num, f.num, static_cast<int>(i), f.pos});
        }
        rux_src_use_objstm(rux, nullptr, 0);
        kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tobject stream %d: %d objects taken\n", f.num,
                          taken);
    }
}

// The dictionary of the last cross-reference stream that names a catalog.
bool xref_stream_trailer(rux_context *rux, const std::vector<found_object> &streams,
                         rux_fileloc *trailer)
{
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
        if (names_root(rux, it->dict)) {
            *trailer = it->dict;
            rux->xref->xs_ids.push_back(it->num); // its strings are not encrypted
            rux->xref->trailer_taken = {rux_trailer_xref_stream, it->num};
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tno usable trailer: the dictionary of cross-reference stream %d "
                              "(offset 0x%08llX) taken as the trailer\n",
                              it->num, static_cast<unsigned long long>(it->pos));
            return true;
        }
    }
    return false;
}

// Whether object num is a dictionary whose /Pages leads to a page tree node.
bool leads_to_page_tree(rux_context *rux, int num)
{
    bool tree = false;
    rebuild_try(rux, "reading a catalog", [&] {
        if (!kiv_rux_src_goto_obj(rux, num) || kiv_rux_src_ctok(rux) != rux_tok_dict_open ||
            !kiv_rux_src_search_dict_raw(rux, "Pages") || kiv_rux_src_ctok(rux) != rux_tok_ref)
            return;
        kiv_rux_src_deref(rux, nullptr);
        if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
            return;
        rux_fileloc node;
        kiv_rux_src_get_loc(rux, &node);
        if (kiv_rux_src_search_dict(rux, "Type")) {
            tree = kiv_rux_src_ctok(rux) == rux_tok_name &&
                   strcmp(kiv_rux_src_sval(rux), "Pages") == 0;
            return;
        }
        kiv_rux_src_set_loc(rux, &node);
        tree = kiv_rux_src_search_dict(rux, "Kids") && kiv_rux_src_ctok(rux) == rux_tok_arr_open;
    });
    return tree;
}

// Without any trailer: the last catalog in the order of the file whose /Pages leads to a page
// tree, named by a trailer made for it ("<< /Root N G R >>", read at location kind 2, id 0).
bool catalog_trailer(rux_context *rux, const std::vector<found_object> &in_file,
                     const std::vector<stored_catalog> &stored, rux_fileloc *trailer)
{
    struct candidate {
        int64_t pos;
        int index;
        int num;
        int gen;
    };
    std::vector<candidate> order;
    for (const found_object &f : in_file)
        if (still_current(rux, f))
            order.push_back({f.pos, -1, f.num, kiv_rux_xref_get_gen(rux, f.num)});
    for (const stored_catalog &c : stored) {
        const rux_xref_entry &e = entry(rux, c.num, "kiv_rux_xref_rebuild");
        if (e.type == 2 && e.pos == c.cosid && e.gen == c.index)
            order.push_back({c.pos, c.index, c.num, 0});
    }
    std::sort(order.begin(), order.end(), [](const candidate &a, const candidate &b) {
        return a.pos != b.pos ? a.pos > b.pos : a.index > b.index;
    });
    for (const candidate &c : order) {
        if (!leads_to_page_tree(rux, c.num))
            continue;
        rux_objstm &t = rux->xref->made_trailer;
        const std::string text =
            "<< /Root " + std::to_string(c.num) + " " + std::to_string(c.gen) + " R >>";
        t.data.assign(text.begin(), text.end());
        *trailer = rux_fileloc{rux_in_objstm, 0, 0};
        rux->xref->trailer_taken = {rux_trailer_catalog, c.num};
        kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                          "\tno usable trailer: object %d, a catalog whose /Pages leads to a page "
                          "tree, taken as the document's catalog\n",
                          c.num);
        return true;
    }
    return false;
}

// The trailer the rebuild chooses among those it found, none when it found none.
std::optional<size_t> choose_trailer(rux_context *rux, const std::vector<rux_trailer> &trailers)
{
    if (trailers.empty())
        return std::nullopt;
    if (trailers.size() == 1) {
        kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tone trailer found - using it\n");
        return 0;
    }
    if (trailers.size() == 2) {
        if (trailers[0].prev != 0 && trailers[1].prev == 0) {
            kiv_pdc_logg_cond(
                rux->core, 5, trc_rux,
                "\ttwo trailers found, assuming linearized document - using first trailer\n");
            return 0;
        }
        kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                          "\ttwo trailers found, assuming update - using second trailer\n");
        return 1;
    }
    kiv_pdc_logg_cond(rux->core, 5, trc_rux,
                      "\tthree or more trailers found - using last trailer\n");
    return trailers.size() - 1;
}

void kiv_rux_xref_rebuild(rux_context *rux, int64_t hoff, rux_fileloc *trailer_loc)
{
    rux_props &pr = props(rux);
    rux->stream_lengths.emplace();
    const scan_finds finds = scan_objects(rux, hoff);
    auto &trailers = rux->xref->trailers;
    sanitize_trailers(rux, trailers, finds.last_startxref);
    const std::optional<size_t> chosen = choose_trailer(rux, trailers);
    if (chosen)
        *trailer_loc = trailers[*chosen].trailer_loc;
    // A file cut before its trailer, or in it: no trailer, or one whose /Root is cut off or names
    // no object in the file. The objects found may hold the document all the same: those of
    // the object streams join the table, and the catalog is found through them when the
    // trailer does not name it.
    if (!chosen || !names_root(rux, *trailer_loc)) {
        if (chosen)
            kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                              "\tthe trailer at offset 0x%08llX names no catalog in the file\n",
                              static_cast<unsigned long long>(trailer_loc->offset));
        std::vector<stored_catalog> stored;
        take_object_streams(rux, finds.objstms, &stored);
        if (!(chosen && names_root(rux, *trailer_loc)) &&
            !xref_stream_trailer(rux, finds.xref_streams, trailer_loc) &&
            !catalog_trailer(rux, finds.catalogs, stored, trailer_loc) && !chosen)
            rux_fail_core(rux, 4210, kiv_rux_src_fname(rux), nullptr);
    }
    pr.startxref = finds.last_startxref;
    pr.n_objects = rux->xref->extent;
    rux->xref->rebuilt = true;
}

} // namespace

void rebuild_xref(rux_context *rux, int64_t hoff)
{
    if (rux->xref != nullptr && rux->xref->rebuilt)
        rux_fail_internal(rux, UNIT, 7); // at most once per document
    rux_props &pr = props(rux);
    int rc = kiv_pdc_try(rux->core, [&] {
        rux_src_set_rebuilding(rux, true);
        rux_src_set_readsize(rux, XREF_READ_SIZE);
        kiv_pdc_push_errmsg(rux->core, 4208, nullptr, nullptr, nullptr, nullptr);
        kiv_rux_xref_rebuild(rux, hoff, &pr.trailer);
    });
    kiv_pdc_pop_errmsg(rux->core);
    rux_src_set_rebuilding(rux, false);
    rux_src_set_readsize(rux, NORMAL_READ_SIZE);
    if (rux->xref != nullptr) { // object streams may have moved
        for (rux_xref::arr_memo &m : rux->xref->arr_pos)
            m = {};
        for (rux_xref::dict_memo &m : rux->xref->dict_pos)
            m.dict = {};
        for (rux_xref::path_memo &m : rux->xref->path_pos)
            m.id = 0;
    }
    if (rc) {
        kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\txref rebuild failed\n");
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    pr.xref_stream = -1;
    rux->xref->building = false;
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\txref rebuild successful\n");
}

void rux_xref_open(rux_context *rux, int64_t hoff, int repair)
{
    rux_props &pr = props(rux);
    pr.xref_stream = -1;
    if (repair == rux_repair_none) {
        search_trailer(rux, hoff);
        read_xref(rux, hoff);
        return;
    }
    if (repair == rux_repair_force) {
        if (kiv_pdc_try(rux->core, [&] { search_trailer(rux, hoff); })) {
            if (kiv_pdc_get_errnum(rux->core) == 1000) // out of memory is no damage to repair
                kiv_pdc_rethrow(rux->core);
            kiv_pdc_init_errnum(rux->core);
        }
        if (pr.xref_stream != -1) {
            kiv_pdc_logg_cond(rux->core, 1, trc_rux,
                              "\tignoring 'repair=force' option (can't repair /XRef streams)\n");
            read_xref(rux, hoff);
            return;
        }
        kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\tstarting forced xref rebuild\n");
        rebuild_xref(rux, hoff);
        return;
    }
    bool far = false;
    if (kiv_pdc_try(rux->core, [&] {
            far = search_trailer(rux, hoff);
            read_xref(rux, hoff);
        })) {
        // out of memory is no damage to repair; a stream found far before the end is
        if ((pr.xref_stream != -1 && !far) || kiv_pdc_get_errnum(rux->core) == 1000) {
            kiv_pdc_rethrow(rux->core);
            throw pdc_exception{};
        }
        pr.n_objects = 0;
        pr.startxref = 0;
        kiv_pdc_logg_cond(
            rux->core, 1, trc_rux,
            "\treading xref failed, starting automatic xref rebuild (error number %d, "
            "error message \"%s\")\n",
            kiv_pdc_get_errnum(rux->core), kiv_pdc_get_errmsg(rux->core));
        rux_src_set_readsize(rux, NORMAL_READ_SIZE);
        kiv_pdc_init_errnum(rux->core);
        rebuild_xref(rux, hoff);
    }
}
