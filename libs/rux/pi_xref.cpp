// The cross-reference table: its entries, where object N is read from, and its reading
// (classic sections, cross-reference streams, hybrid files along the /Prev chain).
#include "pi_xref.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_nav.h"
#include "pi_objstm.h"
#include "pi_rebuild.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// The table's units number their checks in one series.
constexpr const char *UNIT = "pi_xref";
constexpr int64_t TRAILER_WINDOW = 16384;

const rux_xref_entry undefined_entry = {-1, 0, 0};

struct istream_owner {
    rux_istream *is;
    ~istream_owner() { kiv_rux_istr_close(is); }
};

rux_props &props(rux_context *rux) { return *kiv_rux_src_get_props(rux); }

} // namespace

// ---- entries ------------------------------------------------------------------------------------

void rux_xref_check_num(rux_context *rux, int num, const char *fn)
{
    if (rux->xref == nullptr || num < 0 || num >= props(rux).n_objects)
        rux_fail_core(rux, 1922, kiv_pdc_errprintf(rux->core, "%d", num), fn);
}

const rux_xref_entry &rux_xref_entry_at(rux_context *rux, int num, const char *fn)
{
    rux_xref_check_num(rux, num, fn);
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
rux_xref_entry *rux_xref_entry_slot(rux_context *rux, int num, const char *fn)
{
    rux_xref_check_num(rux, num, fn);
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

rux_xref_entry &rux_xref_entry_mut(rux_context *rux, int num, const char *fn)
{
    rux_xref_entry *e = rux_xref_entry_slot(rux, num, fn);
    if (e == nullptr)
        rux_fail_limit(rux, "xref_sparse_entries",
                       static_cast<long long>(rux->xref->sparse.size()) + 1);
    return *e;
}

void rux_xref_new_table(rux_context *rux, rux_table_state state)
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
    rux->xref->renumbered = {};
    rux->xref->made_trailer.data.clear();
    rux->xref->state = state;
    rux_note_budget(rux);
}

namespace
{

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

} // namespace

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

rux_renumbered kiv_rux_xref_renumbered(rux_context *rux)
{
    return rux->xref != nullptr ? rux->xref->renumbered : rux_renumbered{};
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
    const rux_xref_entry &e = rux_xref_entry_at(rux, num, "kiv_rux_xref_get_type");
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
    const rux_xref_entry &e = rux_xref_entry_at(rux, num, "kiv_rux_xref_get_gen");
    if (e.type == 2)
        return 0;
    if (e.type < 0)
        rux_fail_internal(rux, UNIT, 1);
    return e.gen;
}

int64_t kiv_rux_xref_get_pos(rux_context *rux, int num)
{
    const rux_xref_entry &e = rux_xref_entry_at(rux, num, "kiv_rux_xref_get_pos");
    if (e.type != 0 && e.type != 1)
        rux_fail_internal(rux, UNIT, 2);
    return e.pos;
}

void kiv_rux_xref_get_loc(rux_context *rux, int num, rux_fileloc *loc)
{
    const rux_xref_entry &e = rux_xref_entry_at(rux, num, "kiv_rux_xref_get_loc");
    if (e.type != 1)
        rux_fail_internal(rux, UNIT, 3);
    *loc = rux_fileloc{rux_in_file, num, e.pos};
}

int kiv_rux_xref_cosid(rux_context *rux, int num)
{
    const rux_xref_entry &e = rux_xref_entry_at(rux, num, "kiv_rux_xref_cosid");
    if (e.type != 2)
        rux_fail_internal(rux, UNIT, 4);
    int64_t cosid = e.pos;
    if (cosid < 0 || cosid >= props(rux).n_objects ||
        rux_xref_entry_at(rux, static_cast<int>(cosid), "kiv_rux_xref_cosid").type != 1) {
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
    const rux_xref_entry &e = rux_xref_entry_at(rux, num, "kiv_rux_xref_t2idx");
    if (e.type != 2)
        rux_fail_internal(rux, UNIT, 5);
    return e.gen;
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
    rux_note_budget(rux);
}

// ---- where object N is read from ----------------------------------------------------------------

rux_obj_place rux_xref_place(rux_context *rux, int num)
{
    if (num < 1 || num >= props(rux).n_objects) {
        // a table found not to match the file may also leave out objects the file holds
        const int64_t found = num < 1 ? -1 : rux_unlisted_offset(rux, num);
        if (found >= 0)
            return {rux_obj_place::in_file, found};
        return {};
    }
    const int type = kiv_rux_xref_get_type(rux, num, -1);
    if (type == 1)
        return {rux_obj_place::in_file, kiv_rux_xref_get_pos(rux, num)};
    if (rux->xref->state == rux_table_state::mismatch) {
        const int64_t found = rux_scanned_offset(rux, num);
        if (found >= 0)
            return {rux_obj_place::in_file, found};
    }
    if (type == 2)
        return {rux_obj_place::in_objstm, 0, kiv_rux_xref_cosid(rux, num),
                kiv_rux_xref_t2idx(rux, num)};
    return {};
}

// ---- reading ------------------------------------------------------------------------------------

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
    // a section after the last "%EOF" (its "xref" or "startxref"): an update cut before its
    // end; the section before it would read an older document
    else if (std::string_view(tail.data() + p, static_cast<size_t>(n - p)).find("xref") !=
             std::string_view::npos)
        rux_fail_core(rux, 4206, kiv_rux_src_fname(rux), nullptr);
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
    rux_xref_entry *slot = rux_xref_entry_slot(rux, num, "get_xs_entry");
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
        const int type = rux_xref_entry_at(rux, num, "own_entry").type;
        if (type != -1 && type != 0)
            return;
        why = type == 0 ? "its own entry marks it free" : "it has no entry of its own";
    }
    rux_xref_entry &e = rux_xref_entry_mut(rux, num, "own_entry");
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
    const int before = own >= 1 && own < props(rux).n_objects
                           ? rux_xref_entry_at(rux, own, "read_xref_stream").type
                           : -1;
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
        const rux_xref_entry &e = rux_xref_entry_at(rux, i, "dump_table");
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

// One line of a classic section: offset, generation and keyword (f or n).
struct xref_line {
    int64_t off;
    int64_t gen;
    int key;
};

xref_line read_xref_line(rux_context *rux)
{
    xref_line l{};
    if (kiv_rux_src_ntok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    l.off = kiv_rux_src_off_t_val(rux);
    if (kiv_rux_src_ntok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    l.gen = kiv_rux_src_off_t_val(rux);
    l.key = kiv_rux_src_ntok(rux);
    if (l.key != rux_tok_f && l.key != rux_tok_n)
        rux_fail_format(rux, UNIT, 66);
    return l;
}

// Sets the entry of object num from line l when it is still undefined: the newest section,
// read first, wins.
void take_xref_line(rux_context *rux, int64_t num, const xref_line &l, int64_t hoff)
{
    rux_xref_entry &e = rux_xref_entry_mut(rux, static_cast<int>(num), "kiv_rux_xref_read");
    if (e.type != -1)
        return;
    if (l.key == rux_tok_f) {
        e.type = 0;
        e.pos = static_cast<int64_t>(static_cast<uint32_t>(l.off));
        e.gen = static_cast<int32_t>(l.gen & 0x7FFFFFFF);
    } else if (l.off > 0 && l.gen >= 0 && l.gen <= 65535) {
        e.type = 1;
        e.pos = add_offset(rux, l.off, hoff, 67);
        e.gen = static_cast<int32_t>(l.gen);
    }
}

// How many places the objects of a subsection that says it starts at `first` stand from the
// numbers it gives them: one up or one down where the headers at the offsets of its entries in
// use (a bounded number of them) all name the object that many places from the entry's, as
// writers that number a subsection one off leave it ("1 N" for objects 0 to N-1, "12 1" for
// object 13); 0 (read as written) where one of them names its own object, another, or none.
// The lexer is put back where it stood.
int subsection_shift(rux_context *rux, int64_t first, const std::vector<xref_line> &lines,
                     int64_t hoff)
{
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    int checked = 0;
    int64_t shift = 0;
    bool agree = true;
    const int rc = kiv_pdc_try(rux->core, [&] {
        for (size_t j = 0; j < lines.size() && agree && checked < rux_limit::table_checks; ++j) {
            const xref_line &l = lines[j];
            if (l.key != rux_tok_n || l.off <= 0)
                continue;
            int64_t pos;
            const int64_t num =
                kiv_pdc_add_overflow(l.off, hoff, &pos) || pos >= props(rux).filesize
                    ? -1
                    : rux_obj_number_at(rux, pos);
            const int64_t d = num - (first + static_cast<int64_t>(j));
            agree = num >= 0 && (d == 1 || d == -1) && (checked == 0 || d == shift);
            shift = d;
            ++checked;
        }
    });
    if (rc) {
        if (kiv_pdc_no_damage(rux->core)) {
            kiv_pdc_rethrow(rux->core);
            throw pdc_exception{};
        }
        kiv_pdc_init_errnum(rux->core);
        agree = false;
    }
    kiv_rux_src_set_loc(rux, &here);
    return agree && checked > 0 && first + shift >= 0 ? static_cast<int>(shift) : 0;
}

int kiv_rux_xref_read(rux_context *rux, int64_t hoff, int64_t startxref, int64_t size, int xsnum)
{
    rux_xref_new_table(rux, rux_table_state::unfinished);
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
                if (idx1 < 0)
                    rux_fail_format(rux, UNIT, 65);
                // the lines are held until the headers at their offsets tell how the objects
                // are numbered
                std::vector<xref_line> lines;
                for (int64_t i = idx1; i < idx2; ++i)
                    lines.push_back(read_xref_line(rux));
                const int shift = subsection_shift(rux, idx1, lines, hoff);
                if (shift != 0) {
                    if (rux->xref->renumbered.section < 0)
                        rux->xref->renumbered = {offset, idx1, idx2 - idx1, shift};
                    kiv_pdc_logg_cond(
                        rux->core, 1, trc_warning,
                        "\tcross-reference section at offset 0x%08llX: subsection '%lld %lld' "
                        "holds objects %lld to %lld by the headers at its offsets: read so\n",
                        static_cast<unsigned long long>(offset), static_cast<long long>(idx1),
                        static_cast<long long>(idx2 - idx1), static_cast<long long>(idx1 + shift),
                        static_cast<long long>(idx2 - 1 + shift));
                    idx1 += shift;
                    idx2 += shift;
                }
                if (idx2 > size) {
                    // lines the file holds past the /Size of a newer trailer (writers that
                    // count only the objects of their update): read, the count grown to them
                    size = idx2;
                    set_object_count(rux, size);
                }
                seen = std::max(seen, idx2);
                kiv_pdc_logg_cond(
                    rux->core, 5, trc_rux,
                    "\tchecking xref subsection #%u boundaries: idx1 %d idx2 %d n_objects %d\n",
                    section, static_cast<int>(idx1), static_cast<int>(idx2),
                    static_cast<int>(size));
                for (size_t j = 0; j < lines.size(); ++j)
                    take_xref_line(rux, idx1 + static_cast<int64_t>(j), lines[j], hoff);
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
    rux_src_set_readsize(rux, rux_table_readsize);
    pr.n_objects = static_cast<int>(size);
    pr.n_objects = kiv_rux_xref_read(rux, hoff, pr.startxref, size, pr.xref_stream);
    rux_src_set_readsize(rux, rux_normal_readsize);
    rux->xref->state = rux_table_state::read;
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\txref table read successfully\n");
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
            kiv_pdc_pass_no_damage(rux->core); // out of memory is no damage to repair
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
        rux->xref->rebuilt_forced = true;
        return;
    }
    bool far = false;
    if (kiv_pdc_try(rux->core, [&] {
            far = search_trailer(rux, hoff);
            read_xref(rux, hoff);
        })) {
        // out of memory is no damage to repair; a stream found far before the end is
        if ((pr.xref_stream != -1 && !far) || kiv_pdc_no_damage(rux->core)) {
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
        const int errnum = kiv_pdc_get_errnum(rux->core);
        std::string errmsg = kiv_pdc_get_errmsg(rux->core);
        rux_src_set_readsize(rux, rux_normal_readsize);
        kiv_pdc_init_errnum(rux->core);
        rebuild_xref(rux, hoff);
        rux->xref->rebuilt_errnum = errnum;
        rux->xref->rebuilt_errmsg = std::move(errmsg);
    }
}
