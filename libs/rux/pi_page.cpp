#include "pi_page.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_guard.h"
#include "pi_nav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace
{

constexpr const char *UNIT = "pi_page";

constexpr const char *pg_names[rux_pg_nkeys] = {
    "ArtBox",   "B",      "BleedBox",  "Contents", "Count", "CropBox", "Kids",
    "MediaBox", "Parent", "Resources", "Rotate",   "Thumb", "TrimBox", "Type",
};

constexpr rux_box default_media_box{0, 0, 612, 792};

void delete_page(rux_context *rux, void *object)
{
    auto *page = static_cast<rux_page *>(object);
    page->~rux_page();
    kiv_pdc_free(rux->core, page);
}

const rux_rtti page_rtti{1, delete_page};
const rux_rtti pages_rtti{2, delete_page};

int key_index(const char *key)
{
    auto it = std::lower_bound(std::begin(pg_names), std::end(pg_names), key,
                               [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    if (it == std::end(pg_names) || strcmp(*it, key) != 0)
        return -1;
    return static_cast<int>(it - std::begin(pg_names));
}

// A fresh record: page kind, no boxes, invalid locations, no rotation.
void init_page(rux_page *page)
{
    *page = rux_page{};
    page->rtti = &page_rtti;
    page->parent = -1;
}

rux_page *alloc_page(rux_context *rux)
{
    void *mem = kiv_pdc_malloc(rux->core, sizeof(rux_page), "kiv_rux_get_page");
    auto *page = new (mem) rux_page{};
    init_page(page);
    return page;
}

struct page_owner {
    rux_context *rux;
    rux_page *page;
    ~page_owner()
    {
        if (page != nullptr)
            delete_page(rux, page);
    }
};

int quarter_turns(const rux_page *page) { return static_cast<int>((page->flags >> 2) & 3); }

void normalize(rux_box *b)
{
    if (b->llx > b->urx)
        std::swap(b->llx, b->urx);
    if (b->lly > b->ury)
        std::swap(b->lly, b->ury);
}

// A number, direct or by reference; the lexer steps past it.
double get_number(rux_context *rux)
{
    rux_fileloc ref{};
    bool is_ref = kiv_rux_src_ctok(rux) == rux_tok_ref;
    if (is_ref) {
        kiv_rux_src_get_loc(rux, &ref);
        kiv_rux_src_goto_obj(rux, kiv_rux_src_ival(rux));
    }
    int k = kiv_rux_src_ctok(rux);
    if (k != rux_tok_int && k != rux_tok_real)
        rux_fail_unxtok(rux);
    double v =
        k == rux_tok_int ? static_cast<double>(kiv_rux_src_off_t_val(rux)) : kiv_rux_src_rval(rux);
    if (is_ref)
        kiv_rux_src_set_loc(rux, &ref);
    kiv_rux_src_ntok(rux);
    return v;
}

// Reads the box value the lexer stands on and leaves the lexer after it. A malformed value
// raises only when asked; otherwise the box keeps the numbers read before the fault.
void get_box(rux_context *rux, rux_box *box, rux_fileloc *loc, bool raise)
{
    rux_fileloc next;
    kiv_rux_src_deref(rux, &next);
    if (loc != nullptr)
        kiv_rux_src_get_loc(rux, loc);
    auto body = [&] {
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail(rux, 4350);
        kiv_rux_src_ntok(rux);
        double *v[4] = {&box->llx, &box->lly, &box->urx, &box->ury};
        for (double *p : v)
            *p = get_number(rux);
        if (kiv_rux_src_ctok(rux) != rux_tok_arr_close)
            rux_fail(rux, 4352);
        normalize(box);
    };
    if (raise) {
        body();
    } else if (kiv_pdc_try(rux->core, body)) {
        kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\tignoring malformed page box of object %d\n",
                          kiv_rux_src_curr_id(rux));
    }
    kiv_rux_src_set_loc(rux, &next);
}

// Whether the value the lexer stands on is of a kind page key `key` can hold: /Type /Page or
// /Pages, a /Rotate number, a /MediaBox or /CropBox of four numbers (each may be a reference),
// /Contents no dictionary nor an array of other than references. Reads ahead and puts the lexer
// back; out of memory passes.
bool value_fits(rux_context *rux, int key)
{
    if (key == rux_pg_Contents) {
        const int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_dict_open)
            return false;
        if (k != rux_tok_arr_open)
            return true;
        rux_fileloc at;
        kiv_rux_src_get_loc(rux, &at);
        bool refs = true;
        if (kiv_pdc_try(rux->core, [&] {
                kiv_rux_src_ntok(rux);
                while (refs && !kiv_rux_src_end_arr(rux)) {
                    const int e = kiv_rux_src_ctok(rux);
                    refs = e == rux_tok_ref || e == rux_tok_null;
                    kiv_rux_src_ntok(rux);
                }
            })) {
            kiv_pdc_pass_no_damage(rux->core);
            refs = false;
        }
        kiv_rux_src_set_loc(rux, &at);
        return refs;
    }
    if (key != rux_pg_Type && key != rux_pg_Rotate && key != rux_pg_MediaBox &&
        key != rux_pg_CropBox)
        return true;
    rux_fileloc at;
    kiv_rux_src_get_loc(rux, &at);
    bool fits = false;
    if (kiv_pdc_try(rux->core, [&] {
            if (key == rux_pg_Rotate) {
                get_number(rux);
            } else if (key == rux_pg_MediaBox || key == rux_pg_CropBox) {
                rux_box box{};
                get_box(rux, &box, nullptr, true);
            } else {
                rux_fileloc next;
                kiv_rux_src_deref(rux, &next);
                if (kiv_rux_src_ctok(rux) != rux_tok_name)
                    return;
                const char *t = kiv_rux_src_sval(rux);
                if (strcmp(t, "Page") != 0 && strcmp(t, "Pages") != 0)
                    return;
            }
            fits = true;
        })) {
        kiv_pdc_pass_no_damage(rux->core);
    }
    kiv_rux_src_set_loc(rux, &at);
    return fits;
}

// The intersection with the media box, or the 3 x 3 box at its lower-left corner when that is
// empty or thinner than 3 units.
void correct_box(rux_box *b, const rux_box &media)
{
    rux_box r{std::max(b->llx, media.llx), std::max(b->lly, media.lly), std::min(b->urx, media.urx),
              std::min(b->ury, media.ury)};
    if (r.urx - r.llx < 3 || r.ury - r.lly < 3)
        r = {media.llx, media.lly, media.llx + 3, media.lly + 3};
    *b = r;
}

int rotation_quarters(double deg)
{
    if (!std::isfinite(deg))
        return 0;
    // the core's kiv_pdc_normalize_degree, whose header cannot be included here yet
    deg = std::fmod(deg, 360.0);
    if (deg < 0)
        deg += 360.0;
    if (deg >= 360.0)
        deg = 0;
    switch (static_cast<int>(deg)) {
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return 0;
    }
}

void guard_check(rux_context *rux, const rux_guard_scope &scope, int id, int check)
{
    if (scope)
        return;
    if (scope.verdict() == rux_walk_guard::too_deep)
        rux_fail_limit(rux, "walk_depth", rux_limit::walk_depth);
    kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\tpage tree object %d visited twice\n", id);
    rux_fail_format(rux, UNIT, check + 1);
}

void set_kind(rux_page *rec, bool page)
{
    if (page)
        rec->flags |= rux_pgf_page;
    else
        rec->flags &= ~uint32_t{rux_pgf_page};
}

// Parses the dictionary of object id into rec (inheriting from parent). False when the
// dictionary is a page other than the one sought (n != 1). *pages follows what the keys read so
// far say of the pages the node holds, so that it stays known when a later key raises: -1 until
// the dictionary opens, then 1 (a page), -1 again for a node whose /Count is not read yet, its
// /Count once read, 1 after /Type /Page. Whatever order the keys come in.
bool parse_node(rux_context *rux, rux_page *rec, const rux_page *parent, int n, int id,
                int64_t *pages = nullptr)
{
    int64_t unused = 0;
    if (pages == nullptr)
        pages = &unused;
    *pages = -1;
    bool count_read = false;
    rec->id = id;
    if (parent == nullptr) {
        rec->parent = -1;
        rec->keys = 0;
    } else {
        rec->parent = parent->id;
        rec->flags = (rec->flags & ~uint32_t{12}) | (parent->flags & 12);
        rec->mediabox = parent->mediabox;
        rec->cropbox = parent->cropbox;
        rec->cropbox_loc = parent->cropbox_loc;
        rec->mediabox_loc = parent->mediabox_loc;
        rec->resources_loc = parent->resources_loc;
        for (int k : {rux_pg_CropBox, rux_pg_MediaBox, rux_pg_Resources, rux_pg_Rotate})
            if (parent->keys & rux_pg_present(k))
                rec->keys |= rux_pg_present(k) | rux_pg_inherited(k);
    }

    kiv_rux_src_goto_obj(rux, id);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail(rux, 4354);
    set_kind(rec, true);
    *pages = 1;
    kiv_rux_src_ntok(rux);
    while (!kiv_rux_src_end_dict(rux)) {
        if (kiv_rux_src_ctok(rux) != rux_tok_name) {
            if (rux_src_skip_damaged_key(rux))
                continue;
            rux_fail(rux, 4356);
        }
        int key = key_index(kiv_rux_src_sval(rux));
        kiv_rux_src_ntok(rux);
        // a key the cut leaves without a value
        if (rux_src_at_cut(rux))
            continue;
        if (kiv_rux_src_ctok(rux) == rux_tok_null) {
            kiv_rux_src_ntok(rux);
            continue;
        }
        if (key < 0) {
            rux_src_skip_here(rux);
            continue;
        }
        if (key != rux_pg_Kids && rux_src_repairs(rux)) {
            // a value the cut takes is left out, as the key before it: an array or dictionary
            // it runs into, or a name or number right before it (the cut may have shortened it)
            rux_fileloc value;
            kiv_rux_src_get_loc(rux, &value);
            const int kind = kiv_rux_src_ctok(rux);
            const bool simple = kind == rux_tok_name || kind == rux_tok_int ||
                                kind == rux_tok_real || kind == rux_tok_true ||
                                kind == rux_tok_false;
            if (!rux_src_skip_value(rux) || (simple && rux_src_at_cut(rux)))
                continue;
            kiv_rux_src_set_loc(rux, &value);
        }
        if (rux_src_repairs(rux) && !value_fits(rux, key)) {
            // as if absent: the inherited value holds, else the default (no rotation, the
            // default media box, the media box as the visible one, no contents; /Kids or /Count
            // decide a node's kind)
            const auto at = static_cast<unsigned long long>(kiv_rux_src_cpos(rux));
            rux_src_note_damage(rux, static_cast<int64_t>(at), pdc_done::read_as_absent,
                                kiv_pdc_errprintf(rux->core,
                                                  "object %d: the /%s value at offset 0x%08llX "
                                                  "is %s: the entry passed over",
                                                  id, pg_names[key], at,
                                                  key == rux_pg_Type ? "neither /Page nor /Pages"
                                                  : key == rux_pg_Rotate   ? "no number"
                                                  : key == rux_pg_Contents ? "no stream"
                                                                           : "not four numbers"));
            rux_src_skip_here(rux);
            continue;
        }
        rec->keys |= rux_pg_present(key);
        rec->keys &= ~rux_pg_inherited(key);
        switch (key) {
        case rux_pg_ArtBox:
        case rux_pg_BleedBox:
        case rux_pg_TrimBox: {
            rux_box box{};
            get_box(rux, &box, nullptr, false);
            (key == rux_pg_ArtBox     ? rec->artbox
             : key == rux_pg_BleedBox ? rec->bleedbox
                                      : rec->trimbox) = box;
            break;
        }
        case rux_pg_CropBox: {
            rux_box box{};
            get_box(rux, &box, &rec->cropbox_loc, false);
            rec->cropbox = box;
            break;
        }
        case rux_pg_MediaBox:
            get_box(rux, &rec->mediabox, &rec->mediabox_loc, true);
            break;
        case rux_pg_B:
        case rux_pg_Thumb: {
            rux_fileloc loc;
            kiv_rux_src_get_loc(rux, &loc);
            (key == rux_pg_B ? rec->b_loc : rec->thumb_loc) = loc;
            rux_src_skip_here(rux);
            break;
        }
        case rux_pg_Contents:
            kiv_rux_src_get_loc(rux, &rec->contents_loc);
            rux_src_skip_here(rux);
            break;
        case rux_pg_Resources:
            kiv_rux_src_get_loc(rux, &rec->resources_loc);
            rux_src_skip_here(rux);
            break;
        case rux_pg_Count: {
            *pages = -1;
            int64_t v = 0;
            if (!rux_src_get_count(rux, &v))
                rux_fail(rux, 4338);
            // a negative count would make the walk count pages backwards
            if (v < 0 || v > INT32_MAX)
                rux_fail_format(rux, UNIT, 1);
            rec->count = static_cast<int>(v);
            set_kind(rec, false);
            *pages = v;
            count_read = true;
            break;
        }
        case rux_pg_Kids: {
            if (!count_read)
                *pages = -1;
            rux_fileloc next;
            kiv_rux_src_deref(rux, &next);
            if (kiv_rux_src_ctok(rux) != rux_tok_arr_open)
                rux_fail(rux, 4350);
            kiv_rux_src_ntok(rux);
            kiv_rux_src_get_loc(rux, &rec->next_kid);
            int64_t nk = 0;
            while (kiv_rux_src_ctok(rux) != rux_tok_arr_close) {
                if (kiv_rux_src_ctok(rux) == rux_tok_eod)
                    rux_fail_unxtok(rux);
                rux_src_skip_here(rux);
                if (++nk > INT32_MAX)
                    rux_fail_format(rux, UNIT, 2);
            }
            rec->n_kids = static_cast<int>(nk);
            rec->n_visited = 0;
            rec->kids.clear();
            kiv_rux_src_set_loc(rux, &next);
            set_kind(rec, false);
            break;
        }
        case rux_pg_Rotate: {
            int q = rotation_quarters(get_number(rux));
            rec->flags = (rec->flags & ~uint32_t{12}) | static_cast<uint32_t>(q << 2);
            break;
        }
        case rux_pg_Type: {
            if (kiv_rux_src_ctok(rux) != rux_tok_name)
                rux_fail(rux, 4342);
            const char *t = kiv_rux_src_sval(rux);
            if (strcmp(t, "Page") == 0) {
                *pages = 1;
                if (n != 1)
                    return false;
            } else if (strcmp(t, "Pages") == 0) {
                set_kind(rec, false);
                if (!count_read)
                    *pages = -1;
            } else {
                rux_fail_format(rux, UNIT, 3);
            }
            kiv_rux_src_ntok(rux);
            break;
        }
        default: // Parent
            rux_src_skip_here(rux);
            break;
        }
    }

    if (!(rec->flags & rux_pgf_page)) {
        // a node without its kids or their count: its pages cannot be found
        if (!(rec->keys & rux_pg_present(rux_pg_Count)) ||
            !(rec->keys & rux_pg_present(rux_pg_Kids)))
            rux_fail_format(rux, UNIT, 7);
        rec->rtti = &pages_rtti;
        return true;
    }
    rec->rtti = &page_rtti;
    uint32_t inherited = 0;
    for (int k = 0; k < rux_pg_nkeys; ++k)
        if (rec->keys & rux_pg_inherited(k))
            ++inherited;
    rec->keys = (rec->keys & 0x0FFFFFFFu) | (inherited << 28);
    if (!(rec->keys & rux_pg_present(rux_pg_MediaBox))) {
        rec->mediabox = default_media_box;
        rec->keys |= rux_pg_present(rux_pg_MediaBox);
    } else if (const rux_box &m = rec->mediabox;
               m.llx == 0 && m.lly == 0 && m.urx == 0 && m.ury == 0) {
        // writers put [0 0 0 0] for "no size"; readers take the box of a page without one
        kiv_pdc_logg_cond(
            rux->core, 1, trc_rux,
            "	warning: page object %d: MediaBox [0 0 0 0] replaced by the default "
            "box\n",
            id);
        rec->mediabox = default_media_box;
    }
    if (rec->artbox)
        correct_box(&*rec->artbox, rec->mediabox);
    if (rec->cropbox)
        correct_box(&*rec->cropbox, rec->mediabox);
    if (rec->bleedbox)
        correct_box(&*rec->bleedbox, rec->mediabox);
    if (rec->trimbox)
        correct_box(&*rec->trimbox, rec->mediabox);
    const rux_box &vis = rec->cropbox ? *rec->cropbox : rec->mediabox;
    rec->width = vis.urx - vis.llx;
    rec->height = vis.ury - vis.lly;
    if (quarter_turns(rec) & 1)
        std::swap(rec->width, rec->height);
    return true;
}

rux_page *get_page(rux_context *rux, rux_walk_guard &guard, const rux_page *parent, int n,
                   int *count, int id);

// The pages of the kids from kid `first` on, each kid's given in `pages`, summed from the end.
rux_kids_after kids_after(int first, const std::vector<int64_t> &pages)
{
    rux_kids_after a{first, std::vector<int64_t>(pages.size() + 1, 0)};
    for (size_t k = pages.size(); k-- > 0;)
        a.at[k] = a.at[k + 1] + pages[k];
    return a;
}

// The pages of kid `kid` and of the kids after it, as far as they were read (0 outside).
int64_t pages_from(const rux_kids_after &a, int kid)
{
    if (kid < a.first)
        return 0;
    const size_t k = static_cast<size_t>(kid - a.first);
    return k < a.at.size() ? a.at[k] : 0;
}

// What a kid of rec that cannot be read holds when nothing it says tells: what rec's /Count
// leaves after the kids before it (start pages) and after it, at least one page. The kids after
// the first such kid are read once (next: the place after that kid in /Kids), each counted as a
// lookup passing it over counts it.
int64_t pages_left(rux_context *rux, rux_walk_guard &guard, rux_page *rec, int index, int64_t start,
                   const rux_fileloc &next)
{
    if (!rec->after) {
        std::vector<int64_t> counts;
        rux_fileloc at = next;
        for (int k = index + 1; k < rec->n_kids; ++k) {
            kiv_rux_src_set_loc(rux, &at);
            const int tok = kiv_rux_src_ctok(rux);
            if (tok != rux_tok_ref && tok != rux_tok_null)
                break; // the walk fails there: nothing after it is reached
            const int kid = tok == rux_tok_ref ? kiv_rux_src_ival(rux) : 0;
            kiv_rux_src_ntok(rux);
            kiv_rux_src_get_loc(rux, &at);
            int c = 1;
            if (kid != 0 && kiv_pdc_try(rux->core, [&] {
                    get_page(rux, guard, rec, INT32_MAX, &c, kid);
                    if (c < 0)
                        c = 1;
                })) {
                kiv_pdc_pass_no_damage(rux->core);
                auto it = rux->broken_page_nodes.find(kid);
                c = it != rux->broken_page_nodes.end() && it->second.pages >= 0
                        ? static_cast<int>(std::min<int64_t>(it->second.pages, INT32_MAX))
                        : 1;
            }
            counts.push_back(c);
        }
        rec->after = kids_after(index + 1, counts);
    }
    const int64_t later = pages_from(*rec->after, index + 1);
    return std::clamp<int64_t>(rec->count - start - later, 1, INT32_MAX);
}

// Page n among the pages of kid `index` of rec, or none (*count its pages). A kid that cannot be
// read is passed over with the pages it holds: its error is raised again when n lies among them.
rux_page *kid_page(rux_context *rux, rux_walk_guard &guard, rux_page *rec, int n, int *count,
                   int kid, int index, int64_t start, const rux_fileloc &next)
{
    rux_page *p = nullptr;
    if (!kiv_pdc_try(rux->core, [&] { p = get_page(rux, guard, rec, n, count, kid); }))
        return p;
    const int err = kiv_pdc_get_errnum(rux->core);
    auto it = rux->broken_page_nodes.find(kid);
    // out of memory, a fault below the kid (n lies in it) or the walk's own refusal
    if (kiv_pdc_no_damage(rux->core) || it == rux->broken_page_nodes.end() ||
        it->second.errnum != err)
        kiv_pdc_rethrow(rux->core);
    const std::string msg = it->second.msg;
    int64_t pages = it->second.pages;
    if (pages < 0) {
        pages = pages_left(rux, guard, rec, index, start, next);
        if (kid > 0)
            rux->broken_page_nodes.at(kid).pages = pages;
    }
    if (n <= pages)
        kiv_pdc_error_again(rux->core, err, msg.c_str());
    *count = static_cast<int>(std::min<int64_t>(pages, INT32_MAX));
    return nullptr;
}

rux_page *get_page(rux_context *rux, rux_walk_guard &guard, const rux_page *parent, int n,
                   int *count, int id)
{
    if (n < 1)
        rux_fail_internal(rux, UNIT, 1);
    rux_guard_scope scope(guard, id);
    guard_check(rux, scope, id, 4);
    if (auto it = rux->broken_page_nodes.find(id); it != rux->broken_page_nodes.end()) {
        // not the one sought: passed over with the pages it is known to hold
        if (it->second.pages >= 0 && n > it->second.pages) {
            *count = static_cast<int>(std::min<int64_t>(it->second.pages, INT32_MAX));
            return nullptr;
        }
        kiv_pdc_error_again(rux->core, it->second.errnum, it->second.msg.c_str());
    }
    // A node that cannot be read is read once: its error is kept for the next request.
    auto parse = [&](rux_page *r) {
        bool ok = false;
        int64_t pages = -1;
        if (kiv_pdc_try(rux->core, [&] { ok = parse_node(rux, r, parent, n, id, &pages); })) {
            int err = kiv_pdc_get_errnum(rux->core);
            if (!kiv_pdc_no_damage(rux->core))
                rux->broken_page_nodes.try_emplace(
                    id, rux_context::broken_node{err, kiv_pdc_get_errmsg(rux->core), pages});
            kiv_pdc_rethrow(rux->core);
        }
        return ok;
    };

    void *cached = kiv_rux_src_get_cache(rux, id);
    rux_page *rec = nullptr;
    if (cached != nullptr) {
        int kind = (*static_cast<const rux_rtti *const *>(cached))->kind;
        // an object stream's number listed as a kid
        if (kind != 1 && kind != 2)
            rux_fail_format(rux, UNIT, 6);
        rec = static_cast<rux_page *>(cached);
    } else {
        page_owner owner{rux, alloc_page(rux)};
        if (!parse(owner.page)) {
            *count = 1;
            return nullptr;
        }
        kiv_rux_src_put_cache(rux, id, owner.page);
        rec = owner.page;
        owner.page = nullptr;
    }

    if (rec->flags & rux_pgf_page) {
        // a page without /Type is known as a page only after parsing: not the one sought
        *count = 1;
        return n == 1 ? rec : nullptr;
    }
    *count = rec->count;
    if (n > rec->count)
        return nullptr;
    // the visited kids: the one whose pages hold n is found by its start
    const int64_t visited = rec->kids.empty() ? 0 : rec->kids.back().start + rec->kids.back().count;
    if (n <= visited) {
        auto it = std::lower_bound(rec->kids.begin(), rec->kids.end(), int64_t{n},
                                   [](const rux_kid &k, int64_t v) { return k.start < v; });
        const rux_kid &kid = *(it - 1);
        int c = 0;
        // a kid that could not be read raises its error again
        rux_page *p = get_page(rux, guard, rec, static_cast<int>(n - kid.start), &c, kid.id);
        if (p == nullptr)
            rux_fail_format(rux, UNIT, 8);
        return p;
    }
    n -= static_cast<int>(visited);
    while (rec->n_visited < rec->n_kids) {
        kiv_rux_src_set_loc(rux, &rec->next_kid);
        int kid_id = 0;
        if (kiv_rux_src_ctok(rux) == rux_tok_null) {
            // null, or an absent object's reference: a kid that cannot be read, which -rec->id
            // stands for (the first such kid's error kept for the node's)
            kid_id = -rec->id;
            if (rux->broken_page_nodes.count(kid_id) == 0 &&
                kiv_pdc_try(rux->core, [&] { rux_fail(rux, 4348); }))
                rux->broken_page_nodes.try_emplace(
                    kid_id, rux_context::broken_node{kiv_pdc_get_errnum(rux->core),
                                                     kiv_pdc_get_errmsg(rux->core), -1});
        } else if (kiv_rux_src_ctok(rux) != rux_tok_ref) {
            rux_fail(rux, 4348);
        } else {
            kid_id = kiv_rux_src_ival(rux);
        }
        kiv_rux_src_ntok(rux);
        rux_fileloc after;
        kiv_rux_src_get_loc(rux, &after);
        int c = 0;
        const int64_t start =
            rec->kids.empty() ? 0 : rec->kids.back().start + rec->kids.back().count;
        rux_page *p = kid_page(rux, guard, rec, n, &c, kid_id, rec->n_visited, start, after);
        rec->kids.push_back({kid_id, c, start});
        ++rec->n_visited;
        rec->next_kid = after;
        if (p != nullptr)
            return p;
        n -= c;
    }
    rux_fail_format(rux, UNIT, 9);
}

// The object number of /Root/Pages.
int root_pages_id(rux_context *rux)
{
    if (!kiv_rux_src_goto_path(rux, "/Root"))
        rux_fail(rux, 4366, "Root", "trailer");
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail(rux, 4354);
    if (!kiv_rux_src_search_dict_raw(rux, "Pages") || kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail(rux, 4348);
    return kiv_rux_src_ival(rux);
}

// What the walk of kiv_rux_pg_each_page reads of a page-tree node.
struct node_info {
    int64_t count = -1;  // pages under the node: 1 for a page, -1 when not known
    bool pages = false;  // a Pages node
    bool broken = false; // its dictionary cannot be read
    rux_fileloc kids{};  // its first kid
};

// The node as get_page reads it when passing over it (a page is not parsed beyond its /Type); a
// node that cannot be read with the pages it is known to hold, as get_page passes it over.
node_info read_node(rux_context *rux, int id)
{
    kiv_pdc_logg_cond(rux->core, 2, trc_rux, "\treading page tree node %d\n", id);
    node_info info;
    page_owner node{rux, alloc_page(rux)};
    const rux_page *rec = node.page;
    bool parsed = false;
    int64_t pages = -1;
    if (kiv_pdc_try(rux->core,
                    [&] { parsed = parse_node(rux, node.page, nullptr, 2, id, &pages); })) {
        kiv_pdc_pass_no_damage(rux->core);
        kiv_pdc_logg_cond(rux->core, 1, trc_rux, "\tpage tree object %d cannot be read\n", id);
        info.broken = true;
        info.count = pages;
        return info;
    }
    if (!parsed || (rec->flags & rux_pgf_page)) {
        info.count = 1;
        return info;
    }
    info.pages = true;
    info.count = rec->count;
    info.kids = rec->next_kid;
    return info;
}

} // namespace

rux_page *kiv_rux_get_page(rux_context *rux, int n)
{
    if (n < 1)
        rux_fail_internal(rux, UNIT, 1);
    int root = root_pages_id(rux);
    rux_walk_guard guard;
    int count = 0;
    rux_page *page = get_page(rux, guard, nullptr, n, &count, root);
    if (page != nullptr)
        page->pagenum = n;
    return page;
}

int kiv_rux_pg_getbox(rux_context *rux, rux_box *box, const rux_page *page, int kind)
{
    const rux_box &visible = page->cropbox ? *page->cropbox : page->mediabox;
    auto own = [&](const rux_rare<rux_box> &b) {
        *box = b ? *b : visible;
        return b ? 1 : 0;
    };
    switch (kind) {
    case rux_box_visible:
        *box = visible;
        return 0;
    case rux_box_art:
        return own(page->artbox);
    case rux_box_bleed:
        return own(page->bleedbox);
    case rux_box_trim:
        return own(page->trimbox);
    case rux_box_crop:
        *box = visible;
        return page->cropbox ? 1 : 0;
    case rux_box_media:
        *box = page->mediabox;
        return 1;
    default:
        rux_fail_internal(rux, UNIT, 3);
    }
}

int kiv_rux_pg_get_Rotate(const rux_page *page) { return 90 * quarter_turns(page); }

void kiv_rux_pg_matrix(rux_context *rux, double m[6], const rux_page *page, int kind)
{
    rux_box b;
    kiv_rux_pg_getbox(rux, &b, page, kind);
    static constexpr double rot[4][4] = {
        {1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};
    int q = quarter_turns(page);
    const double *r = rot[q];
    // translation by (-llx, -lly), then the rotation
    m[0] = r[0];
    m[1] = r[1];
    m[2] = r[2];
    m[3] = r[3];
    m[4] = -b.llx * r[0] - b.lly * r[2];
    m[5] = -b.llx * r[1] - b.lly * r[3];
    double w = b.urx - b.llx, h = b.ury - b.lly;
    switch (q) {
    case 1:
        m[5] += w;
        break;
    case 2:
        m[4] += w;
        m[5] += h;
        break;
    case 3:
        m[4] += h;
        break;
    default:
        break;
    }
}

int kiv_rux_pg_oid2num(rux_context *rux, int id)
{
    if (!rux->page_numbers) {
        // made once, from what the walk reached even where it raised
        rux->page_numbers.emplace();
        kiv_rux_pg_each_page(rux,
                             [&](int n, int page) { rux->page_numbers->try_emplace(page, n); });
    }
    auto it = rux->page_numbers->find(id);
    return it != rux->page_numbers->end() ? it->second : -1;
}

void kiv_rux_pg_each_page(rux_context *rux, const std::function<void(int, int)> &visit)
{
    pdc_core *core = rux->core;
    std::unordered_map<int, int64_t> known; // node -> its count, -1 when it cannot be read
    // a Pages node being walked: its first page number (from 0), its /Count, the numbers it may
    // hold (its count, cut to what its parent leaves it), the numbers its kids took so far, the
    // next kid, and the pages of its kids after each kid (read once, from the first kid that
    // cannot be read whose count is not known)
    struct frame {
        int id;
        int64_t start, count, limit, taken;
        rux_fileloc next;
        int index = 0;
        rux_kids_after after{};
    };
    // The kid at `at` (the place after it then): its number, 0 for null or an absent object's
    // reference (a kid that cannot be read), -1 at the end of the kids or what is no kid.
    auto next_kid = [&](rux_fileloc &at) {
        int kid = -1;
        if (kiv_pdc_try(core, [&] {
                kiv_rux_src_set_loc(rux, &at);
                const int tok = kiv_rux_src_ctok(rux);
                if (tok != rux_tok_ref && tok != rux_tok_null)
                    return;
                kid = tok == rux_tok_ref ? kiv_rux_src_ival(rux) : 0;
                kiv_rux_src_ntok(rux);
                kiv_rux_src_get_loc(rux, &at);
            })) {
            kiv_pdc_pass_no_damage(core);
            kid = -1;
        }
        return kid;
    };
    // for the kid of f read last, a node that cannot be read and does not say its count: what
    // f's /Count leaves after its other kids, at least one page, as get_page counts it
    auto pages_left = [&](frame &f, int64_t start) {
        if (f.after.at.empty()) {
            std::vector<int64_t> counts;
            rux_fileloc at = f.next;
            for (int kid; (kid = next_kid(at)) >= 0;) { // to the end of /Kids
                const node_info info = kid == 0 ? node_info{} : read_node(rux, kid);
                counts.push_back(info.count < 0 ? 1 : info.count);
            }
            f.after = kids_after(f.index, counts);
        }
        const int64_t later = pages_from(f.after, f.index);
        return std::clamp<int64_t>(f.count - (start - f.start) - later, 1, INT32_MAX);
    };
    auto read = [&](int id) {
        node_info info = read_node(rux, id);
        known[id] = info.count;
        return info;
    };
    std::vector<frame> stack;
    std::unordered_set<int> on_path;
    const int root = root_pages_id(rux);
    const node_info top = read(root);
    if (top.broken || top.count < 0)
        return;
    if (!top.pages) {
        visit(1, root);
        return;
    }
    stack.push_back({root, 0, top.count, top.count, 0, top.kids});
    on_path.insert(root);
    auto leave = [&] {
        on_path.erase(stack.back().id);
        stack.pop_back();
    };
    while (!stack.empty()) {
        frame &f = stack.back();
        if (f.taken >= f.limit) {
            leave();
            continue;
        }
        const int kid = next_kid(f.next);
        // the end of the kids, or what the reader refuses: a cycle, a tree too deep
        if (kid < 0 || on_path.count(kid) != 0 ||
            stack.size() >= static_cast<size_t>(rux_limit::walk_depth)) {
            leave();
            continue;
        }
        const int64_t start = f.start + f.taken;
        ++f.index;
        const auto seen = kid == 0 ? known.end() : known.find(kid);
        if (seen != known.end()) {
            // a node met before: its pages were visited then
            if (seen->second < 0)
                leave();
            else
                f.taken += seen->second;
            continue;
        }
        node_info info = kid == 0 ? node_info{-1, false, true} : read(kid);
        if (info.broken) {
            // passed over with its pages: the numbers after it are those get_page gives
            if (info.count < 0) {
                info.count = pages_left(f, start);
                if (kid != 0)
                    known[kid] = info.count;
            }
            f.taken += info.count;
            continue;
        }
        if (info.count < 0) {
            leave();
            continue;
        }
        f.taken += info.count;
        if (!info.pages) {
            visit(static_cast<int>(start + 1), kid);
            continue;
        }
        const int64_t limit = std::min(info.count, f.limit - (start - f.start));
        stack.push_back({kid, start, info.count, limit, 0, info.kids});
        on_path.insert(kid);
    }
}
