// The search for transparency over zolt paths. Each container reached is named by its zolt id
// ("objects[ID]"), so that a lookup starts at the container instead of walking from the page,
// and each object (by object number, or by file location for a direct object) is examined once:
// shared resources, forms that use each other and inline fonts or patterns that lead back to
// shared resources cost their size once.
#include "pi_transparency.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_zolt_int.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{

// An object's identity: its object number, or the file location of a direct object.
struct ident {
    int64_t a, b;
    bool operator==(const ident &o) const { return a == o.a && b == o.b; }
};
struct ident_hash {
    size_t operator()(const ident &i) const
    {
        return std::hash<int64_t>()(i.a) * 31 + std::hash<int64_t>()(i.b);
    }
};

// One entry of a resource dictionary or array: its index, type and zolt id (-1 unless composite).
struct entry {
    int index;
    int type;
    int id;
};

struct tr_search {
    zolt_context *z;
    rux_context *rux;
    int with_annots;
    std::unordered_set<ident, ident_hash> examined;

    int type(const std::string &p)
    {
        return static_cast<int>(kiv_rux_zolt_getnum(z, "type:%s", p.c_str()));
    }
    int zid(const std::string &p)
    {
        return static_cast<int>(kiv_rux_zolt_getnum(z, "zoltid:%s", p.c_str()));
    }
    double number(const std::string &p) { return kiv_rux_zolt_getnum(z, "%s", p.c_str()); }
    std::string name(const std::string &p) { return kiv_rux_zolt_getstr(z, "%s", p.c_str()); }
    static std::string obj(int id) { return "objects[" + std::to_string(id) + "]"; }
    static std::string idx(const std::string &path, int k)
    {
        return path + "[" + std::to_string(k) + "]";
    }

    ident ident_of(int id)
    {
        rux_fileloc loc;
        if (!zolt_id_location(z, id, &loc))
            return {id, -1};
        return {(static_cast<int64_t>(loc.kind) << 32) | static_cast<uint32_t>(loc.id), loc.offset};
    }
    // True the first time the object of a zolt id is met.
    bool first(int id) { return examined.insert(ident_of(id)).second; }

    bool is_number(const std::string &p) { return type(p) == zolt_number; }
    bool subtype_is(const std::string &p, const char *want)
    {
        return type(p + "/Subtype") == zolt_name && name(p + "/Subtype") == want;
    }

    // The entries of the dictionary (or array) at p, none when it is not one or was examined.
    std::vector<entry> entries(const std::string &p, int want)
    {
        std::vector<entry> out;
        if (type(p) != want)
            return out;
        const int id = zid(p);
        if (!first(id))
            return out;
        const std::string base = obj(id);
        const int n = static_cast<int>(kiv_rux_zolt_getnum(z, "length:%s", base.c_str()));
        out.reserve(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const std::string e = idx(base, k);
            const int t = type(e);
            out.push_back(
                {k, t, t == zolt_dict || t == zolt_stream || t == zolt_fstream ? zid(e) : -1});
        }
        return out;
    }

    int found(char tag, int kind, const std::string &path, const char *what, unsigned level)
    {
        kiv_pdc_logg_cond(rux->core, 3, trc_rux, "\tFound transparency: %c%d: %s=%s, level=%u\n",
                          tag, kind, path.c_str(), what, level);
        return kind;
    }

    // The keys a graphics state test looks at, as bits of gs_keys.
    enum : unsigned { gs_smask = 1, gs_ca = 2, gs_CA = 4, gs_bm = 8, gs_all = 15 };

    // Which of those keys the dictionary of zolt id holds, found in one pass over its entries:
    // every lookup of a missing key reads the whole dictionary, and a large one must not be read
    // once per key. Anything but a well-formed dictionary answers all keys, so that the lookups
    // by path decide (and report) as they do for any other object.
    unsigned gs_keys(int id)
    {
        kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\treading graphics state %d for transparency\n",
                          id);
        unsigned keys = 0;
        const int err = kiv_pdc_try(rux->core, [&] {
            rux_fileloc loc;
            if (zolt_id_location(z, id, &loc))
                kiv_rux_src_set_loc(rux, &loc);
            else if (!kiv_rux_src_goto_obj(rux, id))
                keys = gs_all;
            if (keys != 0 || kiv_rux_src_ctok(rux) != rux_tok_dict_open) {
                keys = gs_all;
                return;
            }
            kiv_rux_src_ntok(rux);
            for (;;) {
                const int k = kiv_rux_src_ctok(rux);
                if (k == rux_tok_dict_close)
                    return;
                if (k != rux_tok_name) {
                    keys = gs_all;
                    return;
                }
                const char *key = kiv_rux_src_sval(rux);
                if (strcmp(key, "SMask") == 0)
                    keys |= gs_smask;
                else if (strcmp(key, "ca") == 0)
                    keys |= gs_ca;
                else if (strcmp(key, "CA") == 0)
                    keys |= gs_CA;
                else if (strcmp(key, "BM") == 0)
                    keys |= gs_bm;
                kiv_rux_src_skip_entry(rux);
            }
        });
        if (err != 0) {
            // running out of memory, or a fault of the program, is never answered "every key"
            kiv_pdc_pass_no_damage(rux->core, pdc_passes::internal_too);
            return gs_all;
        }
        return keys;
    }

    // The tests of one graphics state dictionary (gs a zolt path, rp its path for the log);
    // keys says which entries may be present.
    int gstate(const std::string &gs, const std::string &rp, char tag, unsigned level,
               unsigned keys = gs_all)
    {
        if ((keys & gs_smask) && type(gs + "/SMask") == zolt_dict)
            return found(tag, rux_tr_smask, rp + "/SMask", "dict", level);
        if ((keys & gs_ca) && is_number(gs + "/ca") && number(gs + "/ca") < 1)
            return found(tag, rux_tr_fill_alpha, rp + "/ca", "number", level);
        if ((keys & gs_CA) && is_number(gs + "/CA") && number(gs + "/CA") < 1)
            return found(tag, rux_tr_stroke_alpha, rp + "/CA", "number", level);
        if ((keys & gs_bm) && type(gs + "/BM") == zolt_name) {
            std::string bm = name(gs + "/BM");
            if (bm != "Normal" && bm != "Compatible")
                return found(tag, rux_tr_blend, rp + "/BM", bm.c_str(), level);
        }
        return 0;
    }

    int extgstates(const std::string &eg, const std::string &rp, char tag, unsigned level)
    {
        for (const entry &e : entries(eg, zolt_dict))
            if (e.type == zolt_dict && first(e.id))
                if (int r = gstate(obj(e.id), idx(rp, e.index), tag, level, gs_keys(e.id)))
                    return r;
        return 0;
    }

    // Whether a branch may go on; a capped one says so in the log.
    bool within_cap(const std::string &rp, unsigned level)
    {
        if (rp.size() <= rux_limit::transparency_path)
            return true;
        rux_limit_hit(rux, "transparency_path", static_cast<long long>(rp.size()));
        kiv_pdc_logg_cond(rux->core, 1, trc_rux,
                          "\tStopping search for transparency, potential endless recursion "
                          "detected: level=%u\n",
                          level);
        return false;
    }

    // Searches an object that has resources (the page, a form, a Type 3 font, a tiling pattern,
    // an appearance stream): base names it as a zolt path, rp is its path from the page.
    int check(const std::string &base, const std::string &rp, char tag, unsigned level)
    {
        kiv_pdc_logg_cond(rux->core, 3, trc_rux,
                          "\tChecking resources for transparency: rp='%s' rp_end=%u level=%u\n",
                          rp.c_str(), static_cast<unsigned>(rp.size()), level);
        const std::string res = base + "/Resources";
        const std::string rres = rp + "/Resources";
        const bool dict = type(res) == zolt_dict;
        if (const int rid = dict ? zid(res) : 0; dict && first(rid)) {
            kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\tresources %d searched for transparency\n",
                              rid);
            if (int r = extgstates(res + "/ExtGState", rres + "/ExtGState", tag, level))
                return r;
            const std::vector<entry> xo = entries(res + "/XObject", zolt_dict);
            std::vector<char> forms(xo.size(), 0);
            for (size_t i = 0; i < xo.size(); ++i) {
                const entry &e = xo[i];
                if (e.type != zolt_stream && e.type != zolt_fstream)
                    continue;
                if (!first(e.id))
                    continue;
                const std::string x = obj(e.id);
                const std::string rx = idx(rres + "/XObject", e.index);
                if (subtype_is(x, "Image")) {
                    if (int t2 = type(x + "/SMask"); t2 == zolt_stream || t2 == zolt_fstream)
                        return found(tag, rux_tr_smask, rx + "/SMask", "stream", level);
                    if (is_number(x + "/SMaskInData") && number(x + "/SMaskInData") > 0)
                        return found(tag, rux_tr_smask_in_data, rx + "/SMaskInData", "number",
                                     level);
                } else if (subtype_is(x, "Form")) {
                    forms[i] = 1;
                }
            }
            for (size_t i = 0; i < xo.size(); ++i) {
                if (!forms[i])
                    continue;
                const std::string rx = idx(rres + "/XObject", xo[i].index);
                if (within_cap(rx, level + 1))
                    if (int r = check(obj(xo[i].id), rx, 'B', level + 1))
                        return r;
            }
            for (const entry &e : entries(res + "/Font", zolt_dict)) {
                if (e.type != zolt_dict || !first(e.id))
                    continue;
                const std::string rf = idx(rres + "/Font", e.index);
                if (subtype_is(obj(e.id), "Type3") && within_cap(rf, level + 1))
                    if (int r = check(obj(e.id), rf, 'C', level + 1))
                        return r;
            }
            for (const entry &e : entries(res + "/Pattern", zolt_dict)) {
                if (e.id < 0 || !first(e.id))
                    continue;
                const std::string p = obj(e.id);
                const std::string rpat = idx(rres + "/Pattern", e.index);
                if (!is_number(p + "/PatternType"))
                    continue;
                const double pt = number(p + "/PatternType");
                int r = 0;
                if (pt == 1) {
                    if (within_cap(rpat, level + 1))
                        r = check(p, rpat, 'D', level + 1);
                } else if (pt == 2 && type(p + "/ExtGState") == zolt_dict &&
                           first(zid(p + "/ExtGState"))) {
                    // one state, not a list of them
                    r = gstate(p + "/ExtGState", rpat + "/ExtGState", 'D', level + 1);
                }
                if (r != 0)
                    return r;
            }
        }
        if (!with_annots)
            return 0;
        const std::string rannots = rp + "/Annots";
        for (const entry &a : entries(base + "/Annots", zolt_array)) {
            if (a.type != zolt_dict || !first(a.id))
                continue;
            const std::string an = obj(a.id);
            const std::string ra = idx(rannots, a.index);
            if (is_number(an + "/CA") && number(an + "/CA") < 1)
                return found(tag, rux_tr_stroke_alpha, ra + "/CA", "number", level);
            for (const entry &ap : entries(an + "/AP", zolt_dict)) {
                const std::string rap = idx(ra + "/AP", ap.index);
                if (ap.type == zolt_stream || ap.type == zolt_fstream) {
                    if (first(ap.id) && within_cap(rap, level + 1))
                        if (int r = check(obj(ap.id), rap, 'E', level + 1))
                            return r;
                } else if (ap.type == zolt_dict) {
                    for (const entry &s : entries(obj(ap.id), zolt_dict)) {
                        if (s.type != zolt_stream && s.type != zolt_fstream)
                            continue;
                        const std::string rs = idx(rap, s.index);
                        if (first(s.id) && within_cap(rs, level + 1))
                            if (int r = check(obj(s.id), rs, 'E', level + 1))
                                return r;
                    }
                }
            }
        }
        return 0;
    }
};

} // namespace

int kiv_rux_pg_has_transparency(rux_context *rux, zolt_context *z, int page_index, int with_annots)
{
    tr_search search{z, rux, with_annots, {}};
    const std::string page = "pages[" + std::to_string(page_index) + "]";
    if (search.type(page) != zolt_dict)
        return 0;
    search.first(search.zid(page));
    return search.check(page, page, 'A', 0);
}

double get_page_transparency(zolt_context *z, int page_index, int flag)
{
    return kiv_rux_pg_has_transparency(z->rux, z, page_index, flag) != 0 ? 1.0 : 0.0;
}
