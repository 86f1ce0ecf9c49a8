// The rebuild: a scan of the whole file for object headers and trailers makes the table when the
// one written in the file cannot be read; and the same scan beside a table that was read, made
// on the first lookup that needs it, for a table that points beside the file's objects.
#include "pi_rebuild.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_nav.h"
#include "pi_objstm.h"
#include "pi_xref.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// ---- the rebuild --------------------------------------------------------------------------------

namespace
{

// The table's units number their checks in one series.
constexpr const char *UNIT = "pi_xref";

rux_props &props(rux_context *rux) { return *kiv_rux_src_get_props(rux); }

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

// What a dictionary's /Type tells the rebuild; an encrypt dictionary has no /Type but a
// handler's name under /Filter, /O and /U, and no stream.
enum class found_type { other, catalog, objstm, xref, encrypt };

// Skip one object of the scan; false when the end of data was met (the scan ends).
// Other errors end only this object: the scan goes on from where the lexer stands. *type says
// what the /Type of a dictionary names, *pages the object its first /Pages names (0: none).
bool skip_obj(rux_context *rux, int record, found_type *type = nullptr, int *pages = nullptr)
{
    bool eod = false;
    bool pages_seen = pages == nullptr;
    int security_keys = 0; // /O, /U and a name under /Filter seen: bits 1, 2 and 4
    if (type != nullptr)
        *type = found_type::other;
    if (pages != nullptr)
        *pages = 0;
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
                const bool pages_key = !pages_seen && kiv_rux_src_ctok(rux) == rux_tok_name &&
                                       strcmp(kiv_rux_src_sval(rux), "Pages") == 0;
                const char *key =
                    kiv_rux_src_ctok(rux) == rux_tok_name ? kiv_rux_src_sval(rux) : "";
                const bool filter_key = strcmp(key, "Filter") == 0;
                security_keys |= strcmp(key, "O") == 0 ? 1 : strcmp(key, "U") == 0 ? 2 : 0;
                kiv_rux_src_ntok(rux); // the value (or whatever stands in a key's place)
                if (filter_key && kiv_rux_src_ctok(rux) == rux_tok_name)
                    security_keys |= 4;
                if (pages_key) {
                    pages_seen = true;
                    if (kiv_rux_src_ctok(rux) == rux_tok_ref)
                        *pages = kiv_rux_src_ival(rux);
                }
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
            } else if (type != nullptr && *type == found_type::other && security_keys == 7) {
                *type = found_type::encrypt;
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
            t.cut = kiv_rux_src_ctok(rux) == rux_tok_eod;
        })) {
        t.cut = kiv_pdc_get_errnum(rux->core) == 4362;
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
// header, the location of its dictionary and, of a catalog, the object its /Pages names.
struct found_object {
    int num;
    int64_t pos;
    rux_fileloc dict;
    int pages = 0;
};

// What a scan found besides the table and the trailers.
struct scan_finds {
    int64_t last_startxref = 0;
    std::vector<found_object> catalogs, objstms, xref_streams, encrypts;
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
            rux_note_budget(rux);
            props(rux).n_objects = n_objects;
            rux->stream_lengths = std::move(lengths);
            rux_src_set_nodecrypt(rux, false);
            rux_src_set_readsize(rux, rux_normal_readsize);
        }
    } r{rux, table, n_objects, lengths};
    kiv_pdc_logg_cond(core, 1, trc_rux, "\tscanning the file for objects\n");
    int rc = kiv_pdc_try(core, [&] {
        rux_src_set_nodecrypt(rux, true);
        rux_src_set_readsize(rux, rux_table_readsize);
        kiv_pdc_push_errmsg(core, 4208, nullptr, nullptr, nullptr, nullptr);
        scan_objects(rux, rux_src_header_offset(rux));
    });
    kiv_pdc_pop_errmsg(core);
    if (rc) {
        if (kiv_pdc_no_damage(core)) { // out of memory is no damage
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
    rux_xref_new_table(rux, rux_table_state::rebuilding);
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
                rux_xref_entry &e =
                    rux_xref_entry_mut(rux, static_cast<int>(id), "kiv_rux_xref_rebuild");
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
            bool more = skip_obj(rux, record, &type, &found.pages);
            rux_src_set_curr_id(rux, 0);
            if (record > 0 && type != found_type::other)
                (type == found_type::catalog   ? finds.catalogs
                 : type == found_type::objstm  ? finds.objstms
                 : type == found_type::encrypt ? finds.encrypts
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

// Runs fn during the rebuild; false when it raised (the error is logged and dropped, and the
// message prefix put back). Out of memory is no damage and passes on.
template <class F> bool rebuild_try(rux_context *rux, const char *what, F &&fn)
{
    if (!kiv_pdc_try(rux->core, fn))
        return true;
    if (kiv_pdc_no_damage(rux->core)) {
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
    const rux_xref_entry &e = rux_xref_entry_at(rux, f.num, "kiv_rux_xref_rebuild");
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
    const int type = rux_xref_entry_at(rux, static_cast<int>(root), "kiv_rux_xref_rebuild").type;
    return type == 1 || type == 2;
}

// A catalog in an object stream: its number, the stream, its index there, the offset of the
// stream's header (the order of the file), and the object its /Pages names.
struct stored_catalog {
    int num;
    int cosid;
    int index;
    int64_t pos;
    int pages;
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
                         [&] { os = rux_objstm_load(rux, f.num, f.num); }))
            continue;
        int taken = 0;
        for (size_t i = 0; i < os->table.size(); ++i) {
            const int num = os->table[i].num;
            if (num < 1 || num >= rux_limit::objects || os->table[i].repeat)
                continue;
            rux_xref_entry *e = rux_xref_entry_slot(rux, num, "kiv_rux_xref_rebuild");
            if (e == nullptr || (e->type != -1 && e->type != 2))
                continue;
            *e = rux_xref_entry{2, static_cast<int32_t>(i), f.num};
            ++taken;
            rux_src_use_objstm(rux, os, os->table[i].offset);
            rux_src_set_curr_id(rux, num);
            found_type type = found_type::other;
            int pages = 0;
            if (kiv_rux_src_ntok(rux) == rux_tok_dict_open)
                skip_obj(rux, -1, &type, &pages);
            if (type == found_type::catalog)
                catalogs->push_back({num, f.num, static_cast<int>(i), f.pos, pages});
        }
        rux_src_use_objstm(rux, nullptr, 0);
        kiv_pdc_logg_cond(rux->core, 5, trc_rux, "\tobject stream %d: %d objects taken\n", f.num,
                          taken);
    }
}

// Whether the dictionary at loc names an /Encrypt dictionary.
bool names_encrypt(rux_context *rux, const rux_fileloc &loc)
{
    bool named = false;
    rebuild_try(rux, "reading a trailer", [&] {
        kiv_rux_src_set_loc(rux, &loc);
        named = kiv_rux_src_search_dict_raw(rux, "Encrypt") != 0;
    });
    return named;
}

// Whether the trailer the rebuild will take names an /Encrypt dictionary: the one chosen, else
// the last cross-reference stream's dictionary that names one.
bool encrypted(rux_context *rux, const std::optional<rux_fileloc> &chosen,
               const std::vector<found_object> &streams)
{
    if (chosen)
        return names_encrypt(rux, *chosen);
    for (auto it = streams.rbegin(); it != streams.rend(); ++it)
        if (names_encrypt(rux, it->dict))
            return true;
    return false;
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

// Whether the dictionary the lexer stands on ("<<") is a page tree node: its /Type is /Pages,
// or it has no /Type and its /Kids is an array. Its keys are read once.
bool page_tree_node(rux_context *rux)
{
    rux_lenient_scope lenient(rux, rux_src_repairs(rux));
    bool kids_seen = false; // the first /Kids decides
    bool kids_array = false;
    int kids_ref = 0;
    kiv_rux_src_ntok(rux);
    for (;;) {
        if (kiv_rux_src_ctok(rux) != rux_tok_name) {
            if (kiv_rux_src_ctok(rux) == rux_tok_dict_close || !rux_src_skip_damaged_key(rux))
                break;
            continue;
        }
        const bool type = strcmp(kiv_rux_src_sval(rux), "Type") == 0;
        const bool kids = !kids_seen && strcmp(kiv_rux_src_sval(rux), "Kids") == 0;
        kiv_rux_src_ntok(rux);
        if (type) {
            kiv_rux_src_deref(rux, nullptr);
            return kiv_rux_src_ctok(rux) == rux_tok_name &&
                   strcmp(kiv_rux_src_sval(rux), "Pages") == 0;
        }
        const int v = kiv_rux_src_ctok(rux);
        if (v == rux_tok_dict_close) // a key without a value ends the dictionary
            break;
        if (kids) {
            kids_seen = true;
            kids_array = v == rux_tok_arr_open;
            kids_ref = v == rux_tok_ref ? kiv_rux_src_ival(rux) : 0;
        }
        rux_src_skip_here(rux);
    }
    if (kids_ref > 0 && kiv_rux_src_goto_obj(rux, kids_ref))
        return kiv_rux_src_ctok(rux) == rux_tok_arr_open;
    return kids_array;
}

// Whether node, which the /Pages of catalog num names (as the scan read it), is a page tree
// node. Each node is read once however many catalogs name it (*nodes keeps its verdict), and
// one the table does not hold costs a lookup.
bool leads_to_page_tree(rux_context *rux, int num, int node, std::unordered_map<int, bool> *nodes)
{
    if (node < 1 || node >= rux_limit::objects)
        return false;
    const int type = rux_xref_entry_at(rux, node, "kiv_rux_xref_rebuild").type;
    if (type != 1 && type != 2)
        return false;
    const auto placed = nodes->try_emplace(node, false);
    const auto it = placed.first;
    if (!placed.second)
        return it->second;
    kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\tcatalog %d: checking node %d\n", num, node);
    rebuild_try(rux, "reading a page tree node", [&] {
        kiv_rux_src_goto_obj(rux, node);
        it->second = kiv_rux_src_ctok(rux) == rux_tok_dict_open && page_tree_node(rux);
    });
    return it->second;
}

// The entries of a trailer that names no catalog in the file (cut before its /Root, say) that a
// trailer made in its place keeps: /Info and /Encrypt (references, or a direct Encrypt
// dictionary as written) and /ID (its two strings, in hex); an entry a cut took is left out.
std::string kept_entries(rux_context *rux, const rux_fileloc &loc)
{
    std::string kept;
    for (const char *key : {"Info", "Encrypt"})
        rebuild_try(rux, "reading a trailer", [&] {
            kiv_rux_src_set_loc(rux, &loc);
            if (!kiv_rux_src_search_dict_raw(rux, key))
                return;
            if (kiv_rux_src_ctok(rux) == rux_tok_ref) {
                kept += std::string(" /") + key + " " + std::to_string(kiv_rux_src_ival(rux)) +
                        " " + std::to_string(kiv_rux_src_ival1(rux)) + " R";
                return;
            }
            if (strcmp(key, "Encrypt") != 0 || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                return;
            // the trailer's own Encrypt dictionary, whole before the cut: its bytes as written
            // (its strings are not encrypted), so that the file is not read as plain text
            const int64_t start = kiv_rux_src_cpos(rux);
            if (!rux_src_skip_value(rux))
                return;
            const int64_t end = kiv_rux_src_cpos(rux);
            if (end - start < 4 || end - start > rux_limit::encrypt_dict_bytes)
                return;
            std::string dict(static_cast<size_t>(end - start), '\0');
            kiv_rux_src_seek_raw(rux, start);
            dict.resize(static_cast<size_t>(
                std::max<int64_t>(0, kiv_rux_src_read_raw(rux, dict.data(), end - start))));
            while (!dict.empty() && strchr(" \t\r\n\f", dict.back()) != nullptr && dict.back() != 0)
                dict.pop_back();
            if (dict.size() >= 4 && dict.compare(dict.size() - 2, 2, ">>") == 0)
                kept += " /Encrypt " + dict;
        });
    rebuild_try(rux, "reading a trailer", [&] {
        kiv_rux_src_set_loc(rux, &loc);
        if (!kiv_rux_src_search_dict_raw(rux, "ID") || kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            return;
        std::string id = " /ID [";
        for (int i = 0; i < 2; ++i) {
            if (kiv_rux_src_ntok(rux) != rux_tok_string)
                return;
            const auto *b = reinterpret_cast<const unsigned char *>(kiv_rux_src_sval(rux));
            id += '<';
            for (int64_t k = 0; k < kiv_rux_src_off_t_val(rux); ++k) {
                id += "0123456789ABCDEF"[b[k] >> 4];
                id += "0123456789ABCDEF"[b[k] & 15];
            }
            id += '>';
        }
        kept += id + "]";
    });
    return kept;
}

// Without any trailer: the last catalog in the order of the file whose /Pages leads to a page
// tree, named by a trailer made for it ("<< /Root N G R >>", read at location kind 2, id 0),
// with the entries a cut trailer (partial) still holds.
bool catalog_trailer(rux_context *rux, const std::vector<found_object> &in_file,
                     const std::vector<stored_catalog> &stored,
                     const std::optional<rux_fileloc> &partial, rux_fileloc *trailer)
{
    struct candidate {
        int64_t pos;
        int index;
        int num;
        int gen;
        int pages;
    };
    std::vector<candidate> order;
    for (const found_object &f : in_file)
        if (still_current(rux, f))
            order.push_back({f.pos, -1, f.num, kiv_rux_xref_get_gen(rux, f.num), f.pages});
    for (const stored_catalog &c : stored) {
        const rux_xref_entry &e = rux_xref_entry_at(rux, c.num, "kiv_rux_xref_rebuild");
        if (e.type == 2 && e.pos == c.cosid && e.gen == c.index)
            order.push_back({c.pos, c.index, c.num, 0, c.pages});
    }
    std::sort(order.begin(), order.end(), [](const candidate &a, const candidate &b) {
        return a.pos != b.pos ? a.pos > b.pos : a.index > b.index;
    });
    std::unordered_map<int, bool> nodes; // the verdict on each node named by /Pages
    for (const candidate &c : order) {
        if (!leads_to_page_tree(rux, c.num, c.pages, &nodes))
            continue;
        rux_objstm &t = rux->xref->made_trailer;
        const std::string text = "<< /Root " + std::to_string(c.num) + " " + std::to_string(c.gen) +
                                 " R" + (partial ? kept_entries(rux, *partial) : std::string()) +
                                 " >>";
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
    // a trailer lost or cut may have taken the file's /Encrypt with it: the last Encrypt
    // dictionary in the file stands in, so that the file is never read as plain text
    int found_encrypt = 0;
    if (!chosen || trailers[*chosen].cut)
        for (auto it = finds.encrypts.rbegin(); it != finds.encrypts.rend() && !found_encrypt; ++it)
            if (still_current(rux, *it))
                found_encrypt = it->num;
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
        // the data of an encrypted file's object streams is read once its security is set up
        if (found_encrypt > 0 ||
            encrypted(rux, chosen ? std::optional<rux_fileloc>(*trailer_loc) : std::nullopt,
                      finds.xref_streams)) {
            for (const found_object &f : finds.objstms)
                rux->xref->deferred_objstms.emplace_back(f.num, f.pos);
        } else {
            take_object_streams(rux, finds.objstms, &stored);
        }
        const std::optional<rux_fileloc> partial =
            chosen ? std::optional<rux_fileloc>(*trailer_loc) : std::nullopt;
        if (!(chosen && names_root(rux, *trailer_loc)) &&
            !xref_stream_trailer(rux, finds.xref_streams, trailer_loc) &&
            !catalog_trailer(rux, finds.catalogs, stored, partial, trailer_loc) && !chosen)
            rux_fail_core(rux, 4210, kiv_rux_src_fname(rux), nullptr);
    }
    if (found_encrypt > 0 && rux->xref->trailer_taken.kind != rux_trailer_xref_stream &&
        !names_encrypt(rux, *trailer_loc)) {
        rux->xref->found_encrypt = found_encrypt;
        kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                          "\tthe trailer is lost or cut before its /Encrypt: object %d, an "
                          "Encrypt dictionary, taken as the document's\n",
                          found_encrypt);
    }
    pr.startxref = finds.last_startxref;
    pr.n_objects = rux->xref->extent;
}

} // namespace

void rebuild_xref(rux_context *rux, int64_t hoff)
{
    if (rux->xref != nullptr && rux->xref->state == rux_table_state::rebuilt)
        rux_fail_internal(rux, UNIT, 7); // at most once per document
    rux_props &pr = props(rux);
    int rc = kiv_pdc_try(rux->core, [&] {
        rux_src_set_readsize(rux, rux_table_readsize);
        kiv_pdc_push_errmsg(rux->core, 4208, nullptr, nullptr, nullptr, nullptr);
        kiv_rux_xref_rebuild(rux, hoff, &pr.trailer);
    });
    kiv_pdc_pop_errmsg(rux->core);
    rux_src_set_readsize(rux, rux_normal_readsize);
    if (rux->xref != nullptr) // object streams may have moved
        rux->xref->nav.forget_positions();
    if (rc) {
        if (rux->xref != nullptr && rux->xref->state == rux_table_state::rebuilding)
            rux->xref->state = rux_table_state::unfinished;
        kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\txref rebuild failed\n");
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
    pr.xref_stream = -1;
    rux->xref->state = rux_table_state::rebuilt;
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\txref rebuild successful\n");
}

void rux_rebuild_take_deferred(rux_context *rux)
{
    if (rux->xref == nullptr || rux->xref->deferred_objstms.empty())
        return;
    std::vector<found_object> objstms;
    for (const auto &[num, pos] : rux->xref->deferred_objstms)
        objstms.push_back({num, pos, {}, 0});
    rux->xref->deferred_objstms.clear();
    kiv_pdc_logg_cond(rux->core, 1, trc_rux,
                      "\ttaking the objects of %d object streams, the file's security set up\n",
                      static_cast<int>(objstms.size()));
    std::vector<stored_catalog> unused;
    const int rc = kiv_pdc_try(rux->core, [&] {
        rebuild_prefix(rux);
        take_object_streams(rux, objstms, &unused);
    });
    kiv_pdc_pop_errmsg(rux->core);
    rux->xref->nav.forget_positions();
    if (rc) {
        kiv_pdc_rethrow(rux->core);
        throw pdc_exception{};
    }
}

// ---- the scan beside a table that was read, at lookup -------------------------------------------

namespace
{

// The table is known not to match the file: from now on an object the table does not place in
// the file is read where the scan found it, as from a rebuilt table; what the scan did not find
// (objects in object streams among them) the table still gives.
void table_mismatch(rux_context *rux)
{
    rux_xref *x = rux->xref;
    if (x->state == rux_table_state::mismatch)
        return;
    x->state = rux_table_state::mismatch;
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
        if (!rux_obj_header_at(rux, e.pos, static_cast<int>(i))) {
            kiv_pdc_logg_cond(rux->core, 1, trc_rux,
                              "\tobject %d: no header at offset 0x%08llX given by the "
                              "cross-reference\n",
                              static_cast<int>(i), static_cast<unsigned long long>(e.pos));
            return false;
        }
    }
    return true;
}

} // namespace

// Whether the file may be scanned for the table that was read: repair mode auto, a table read
// (classic sections or cross-reference streams) and complete; a rebuilt table comes from the scan
// already. The file is scanned once per document.
bool rux_scan_ready(rux_context *rux)
{
    rux_xref *x = rux->xref;
    if (x == nullptr || props(rux).repair != rux_repair_auto)
        return false;
    if (x->state == rux_table_state::read) {
        x->state = rux_table_state::scanned;
        scan_once(rux);
        return true;
    }
    return x->state == rux_table_state::scanned || x->state == rux_table_state::agrees ||
           x->state == rux_table_state::mismatch;
}

// The offset at which the scan found object num, -1 when it found none or made none.
int64_t rux_scanned_offset(rux_context *rux, int num)
{
    if (!rux_scan_ready(rux))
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

// Where the scan found object num that the table does not list (beyond its size), -1 when it
// found none or the table matches the file: only a table known to be damaged gives way to the
// scan. The first such object asked for compares the whole table with the scan, once.
int64_t rux_unlisted_offset(rux_context *rux, int num)
{
    if (num >= rux_limit::objects || !rux_scan_ready(rux))
        return -1;
    rux_xref *x = rux->xref;
    if (x->state == rux_table_state::scanned) {
        x->state = rux_table_state::agrees;
        if (!table_matches_scan(rux))
            table_mismatch(rux);
    }
    return x->state == rux_table_state::mismatch ? rux_scanned_offset(rux, num) : -1;
}

// A table that was read put the header of object num at pos, where something else stands: a
// scan of the file says where the object is, and the table is then known not to match the file.
// The entry is mended to the scan's offset; raises when the scan found the object nowhere else.
void rux_scan_mend_entry(rux_context *rux, int num, int64_t pos)
{
    const int64_t found = rux_scanned_offset(rux, num);
    if (found != pos && rux_scan_ready(rux))
        table_mismatch(rux);
    if (found < 0 || found == pos) {
        rux_obj_header_at(rux, pos, num, true);
        rux_fail_format(rux, UNIT, 31);
    }
    kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                      "\tobject %d: no header at offset 0x%08llX given by the "
                      "cross-reference, the one found at 0x%08llX taken\n",
                      num, static_cast<unsigned long long>(pos),
                      static_cast<unsigned long long>(found));
    if (rux->xref->first_mended.num < 0)
        rux->xref->first_mended = {num, pos, found};
    if (num < props(rux).n_objects && kiv_rux_xref_get_type(rux, num, -1) == 1)
        rux_xref_entry_mut(rux, num, "kiv_rux_src_goto_obj").pos = found;
}
