#include "pp_page.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_nav.h"
#include "pp_limits.h"
#include "pp_parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

constexpr const char *UNIT = "pp_page";

constexpr const char *rnames[pdp_res_count] = {"ColorSpace", "ExtGState",  "Font",    "XObject",
                                               "Pattern",    "Properties", "Shading", "XObject"};

// The resources of one environment: where its /Resources value lies and, per category, the
// names of its dictionary sorted by bytes, each with the location of its value.
struct resdesc {
    struct entry {
        std::string name;
        rux_fileloc loc;
        // where the value lies once references are followed, known after the first lookup
        rux_fileloc value{};
        bool resolved = false;
    };
    struct category {
        bool built = false;
        bool missing = false; // the /Resources dictionary has no such key
        bool cut = false;     // the dictionary is cut short: a name not in it is damage
        rux_fileloc cut_at{}; // where
        rux_fileloc dict{};
        std::vector<entry> names;
        size_t last = SIZE_MAX; // the entry found last: a page selects a few fonts again and again
    };
    rux_fileloc resources{}; // kind 0: none
    std::array<category, pdp_res_count> cats;
    bool walked = false; // the dictionary was walked to its end once (walk_whole)
};
using resptr = std::shared_ptr<resdesc>;

bool loc_equal(const rux_fileloc &a, const rux_fileloc &b)
{
    return std::tie(a.kind, a.id, a.offset) == std::tie(b.kind, b.id, b.offset);
}

// The descriptors of the /Resources locations met last, so that pages and forms sharing their
// resources list them once. A fixed number of slots, replaced in turn: a long document whose
// pages each have their own resources costs no more memory than a short one.
struct rescache {
    static constexpr size_t slots = 16;
    std::vector<resptr> entries;
    size_t next = 0; // the slot a new descriptor takes once all are used

    resptr find(const rux_fileloc &loc) const
    {
        for (const resptr &d : entries)
            if (loc_equal(d->resources, loc))
                return d;
        return nullptr;
    }
    void add(resptr d)
    {
        if (entries.size() < slots) {
            entries.push_back(std::move(d));
            return;
        }
        entries[next] = std::move(d);
        next = (next + 1) % slots;
    }
};

} // namespace

struct pdp_pctx {
    rescache shared;
    // the resources read as absent so far, told once a document: where the /Resources lie,
    // the category, the name
    std::set<std::tuple<int, int, long long, int, std::string>> lost;
    // the content streams told to be cut short, by object number
    std::set<int> cut;
    // the operators told to be passed over for their operands: error number, operator
    std::set<std::pair<int, int>> misfits;
};

namespace
{

struct env {
    pdp_prs *prs = nullptr;
    resptr res;
    const rux_istream *is = nullptr; // the content the parser reads (and owns)
    std::string name;                // of the form or pattern; empty for the page
};

} // namespace

struct pdp_page {
    rux_context *rux;
    int last = pdp_tok_eod;
    std::array<env, pdp_limit::environments> envs;
    int current = -1;
    int output_wo_explicit_cs = 0;
    int64_t entries = 0;
    int64_t nested_instructions = 0;
    int64_t passed_over = 0; // errors read on after
    pdp_damage *damage = nullptr;
    rescache local; // without a page-content context
    std::set<std::tuple<int, int, long long, int, std::string>> lost; // likewise
    std::set<int> cut;                                                // likewise
    std::set<std::pair<int, int>> misfits;                            // likewise
};

namespace
{

pdp_pctx *pctx_of(rux_context *rux) { return static_cast<pdp_pctx *>(rux->page_context); }

// The descriptor of a /Resources location, shared through the page-content context.
resptr descriptor(pdp_page *page, const rux_fileloc &resources)
{
    pdp_pctx *pc = pctx_of(page->rux);
    auto &table = pc != nullptr ? pc->shared : page->local;
    if (!kiv_rux_src_loc_valid(&resources))
        return std::make_shared<resdesc>();
    if (resptr d = table.find(resources))
        return d;
    auto d = std::make_shared<resdesc>();
    d->resources = resources;
    table.add(d);
    return d;
}

// Takes over the stream; it is closed when nothing is pushed. name: the form's or pattern's.
void push_env(pdp_page *page, rux_istream *is, resptr res, std::string name = {})
{
    pdp_prs *prs = nullptr;
    {
        struct owner {
            rux_istream *is;
            ~owner() { kiv_rux_istr_close(is); }
        } own{is};
        if (page->current >= pdp_limit::environments - 1) {
            kiv_pdc_logg_cond(page->rux->core, 3, trc_pdpage,
                              "\tInternal XObject nesting limit (%d) reached; truncating page\n",
                              pdp_limit::environments);
            rux_fail_format(page->rux, UNIT, 1);
        }
        int explicit_cs =
            page->current >= 0 ? kiv_pdp_prs_explicit_cs(page->envs[page->current].prs) : 0;
        own.is = nullptr;
        prs = kiv_pdp_prs_new(page->rux, is, explicit_cs);
        kiv_pdp_prs_set_read_on(prs, rux_src_repairs(page->rux));
    }
    env &e = page->envs[page->current + 1];
    e.prs = prs;
    e.res = res ? std::move(res) : std::make_shared<resdesc>();
    e.is = is;
    e.name = std::move(name);
    ++page->current;
}

void pop_env(pdp_page *page)
{
    env &e = page->envs[page->current];
    kiv_pdp_prs_delete(e.prs);
    e.prs = nullptr;
    e.res.reset();
    e.is = nullptr;
    e.name.clear();
    --page->current;
}

env &current_env(pdp_page *page)
{
    if (page->current < 0 || page->envs[page->current].prs == nullptr)
        rux_fail_internal(page->rux, UNIT, 2);
    return page->envs[page->current];
}

// Lists the category's dictionary of the environment's /Resources; a /Resources without the
// category's key is remembered as such.
// Where damage is repaired, walks the /Resources dictionary to its end once: a dictionary cut
// after the entries a page uses is said (the lexer notes the cut) though no lookup reaches the
// cut. Damage the walk meets is the lookups' own to meet; out of memory passes.
void walk_whole(rux_context *rux, resdesc &d)
{
    if (d.walked || !rux_src_repairs(rux))
        return;
    d.walked = true;
    if (kiv_pdc_try(rux->core, [&] {
            kiv_rux_src_set_loc(rux, &d.resources);
            kiv_rux_src_deref(rux, nullptr);
            if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                return;
            kiv_rux_src_ntok(rux);
            while (!kiv_rux_src_end_dict(rux)) {
                if (kiv_rux_src_ctok(rux) != rux_tok_name) {
                    if (rux_src_skip_damaged_key(rux))
                        continue;
                    return;
                }
                kiv_rux_src_skip_entry(rux);
            }
        })) {
        kiv_pdc_pass_no_damage(rux->core);
        kiv_pdc_init_errnum(rux->core);
    }
}

void build_names(rux_context *rux, resdesc &d, int category)
{
    walk_whole(rux, d);
    resdesc::category &cat = d.cats[category];
    kiv_rux_src_set_loc(rux, &d.resources);
    kiv_rux_src_deref(rux, nullptr);
    if (!kiv_rux_src_search_dict(rux, rnames[category])) {
        // resources cut before the category: damage, not a category they lack
        if (rux_src_at_cut(rux))
            rux_fail(rux, 4356);
        cat.missing = true;
        cat.built = true;
        return;
    }
    kiv_rux_src_get_loc(rux, &cat.dict);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail(rux, 4354);
    std::vector<resdesc::entry> names;
    kiv_rux_src_ntok(rux);
    while (!kiv_rux_src_end_dict(rux)) {
        if (kiv_rux_src_ctok(rux) != rux_tok_name) {
            // what a cut leaves of a reference ("12 0"), as any value in a key's place
            if (rux_src_skip_damaged_key(rux))
                continue;
            rux_fail(rux, 4356);
        }
        resdesc::entry e;
        e.name = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        // a dictionary cut after a key: the key has no value
        if (rux_src_at_cut(rux)) {
            kiv_rux_src_end_dict(rux);
            break;
        }
        if (kiv_rux_src_ctok(rux) == rux_tok_dict_close || kiv_rux_src_ctok(rux) == rux_tok_eod)
            rux_fail(rux, 4356);
        kiv_rux_src_get_loc(rux, &e.loc);
        names.push_back(std::move(e));
        rux_src_skip_here(rux);
    }
    std::stable_sort(
        names.begin(), names.end(),
        [](const resdesc::entry &a, const resdesc::entry &b) { return a.name < b.name; });
    cat.names = std::move(names);
    cat.cut = rux_src_at_cut(rux);
    if (cat.cut)
        kiv_rux_src_get_loc(rux, &cat.cut_at);
    cat.built = true;
}

const char *operand_name(pdp_page *page, int i)
{
    pdc_bs *t = kiv_pdp_prs_sval(current_env(page).prs, i);
    return kiv_pdc_bs_get_cptr(t);
}

// Logs the limit and the format error it stands for as a warning; nothing is entered.
int refuse_entry(pdp_page *page, const char *limit, long long value)
{
    rux_limit_hit(page->rux, limit, value);
    if (kiv_pdc_try(page->rux->core, [&] { rux_fail_format(page->rux, UNIT, 4); }))
        kiv_pdc_warning(page->rux->core, -1, nullptr, nullptr, nullptr, nullptr);
    return -1;
}

// Damage of an XObject that fail() raises: an error in repair mode none, else a warning and the
// XObject is not entered (-2).
template <class F> int skip_damaged_xobj(pdp_page *page, F &&fail)
{
    if (!rux_src_repairs(page->rux))
        fail();
    if (kiv_pdc_try(page->rux->core, std::forward<F>(fail)))
        kiv_pdc_warning(page->rux->core, -1, nullptr, nullptr, nullptr, nullptr);
    return -2;
}

// Logs the core's current error as a warning and notes it in the page's damage record. An error
// read on after is no longer pending.
void note_damage(pdp_page *page, pdc_done done)
{
    pdc_core *core = page->rux->core;
    kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    if (pdp_damage *d = page->damage) {
        ++d->count;
        if (d->spots.size() < pdp_limit::damage_kept)
            d->spots.push_back(kiv_pdc_damage_met(core, done));
    }
    if (done != pdc_done::rest_not_read)
        kiv_pdc_init_errnum(core);
}

// Whether an operator passed over for its operands is the first of its kind (error number and
// operator) in the document: the others are logged, not noted.
bool first_misfit(pdp_page *page, int op)
{
    pdp_pctx *pc = pctx_of(page->rux);
    const int errnum = kiv_pdc_get_errnum(page->rux->core);
    return (pc != nullptr ? pc->misfits : page->misfits).emplace(errnum, op).second;
}

// A content stream of the environment whose data end before its /Length says was read as far
// as they go: noted in the page's damage record, once a document.
void note_cut(pdp_page *page, const env &e)
{
    rux_cut_stream cut;
    // a reader that keeps no record (a walk for the resources a page uses) tells nothing
    if (page->damage == nullptr || !kiv_rux_istr_cut(e.is, &cut))
        return;
    pdp_pctx *pc = pctx_of(page->rux);
    if (!(pc != nullptr ? pc->cut : page->cut).insert(cut.num).second)
        return;
    pdc_core *core = page->rux->core;
    kiv_pdc_set_errmsg(core, 4324, kiv_pdc_errprintf(core, "%d", cut.num), nullptr, nullptr,
                       nullptr);
    kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    pdc_damage d = kiv_pdc_damage_met(core, pdc_done::cut_short);
    d.objnum = cut.num;
    d.subject = e.name.empty() ? std::string("the page's content") : "the content of " + e.name;
    kiv_pdp_page_note_damage(page, std::move(d));
    kiv_pdc_init_errnum(core);
}

// Counts an entry; false when the page may enter no more forms or patterns.
bool may_enter(pdp_page *page)
{
    if (page->current >= pdp_limit::environments - 1) {
        kiv_pdc_logg_cond(page->rux->core, 3, trc_pdpage,
                          "\tInternal XObject nesting limit (%d) reached; truncating page\n",
                          pdp_limit::environments);
        refuse_entry(page, "environments", pdp_limit::environments);
        return false;
    }
    if (page->entries >= pdp_limit::entries) {
        refuse_entry(page, "entries", pdp_limit::entries);
        return false;
    }
    ++page->entries;
    return true;
}

} // namespace

void kiv_pdp_pctx_new(rux_context *rux)
{
    if (rux->page_context != nullptr)
        return;
    void *mem = kiv_pdc_calloc(rux->core, sizeof(pdp_pctx), "kiv_pdp_pctx_new");
    rux->page_context = new (mem) pdp_pctx{};
}

void kiv_pdp_pctx_delete(rux_context *rux)
{
    pdp_pctx *pc = pctx_of(rux);
    if (pc == nullptr)
        return;
    pc->~pdp_pctx();
    kiv_pdc_free(rux->core, pc);
    rux->page_context = nullptr;
}

pdp_page *kiv_pdp_page_new(rux_context *rux, const rux_page *record)
{
    if (!kiv_rux_src_loc_valid(&record->contents_loc))
        return nullptr;
    int unsupported = 0;
    rux_istream *is =
        kiv_rux_istr_contents(rux, &record->contents_loc, &unsupported, rux_istr_separate);
    struct owner {
        rux_istream *is;
        ~owner() { kiv_rux_istr_close(is); }
    } own{is};
    if (unsupported)
        kiv_pdc_error(rux->core, 6300, nullptr, nullptr, nullptr, nullptr);
    if (is == nullptr)
        return nullptr;
    void *mem = kiv_pdc_calloc(rux->core, sizeof(pdp_page), "kiv_pdp_page_new");
    auto *page = new (mem) pdp_page{};
    page->rux = rux;
    struct page_owner {
        pdp_page *page;
        ~page_owner() { kiv_pdp_page_delete(page); }
    } pown{page};
    own.is = nullptr;
    push_env(page, is, descriptor(page, record->resources_loc));
    kiv_pdc_logg_cond(rux->core, 1, trc_pdpage,
                      "\tpdp_page_new: opening pageno %d returns pdp_page %p\n", record->pagenum,
                      static_cast<void *>(page));
    pown.page = nullptr;
    return page;
}

void kiv_pdp_page_set_damage(pdp_page *page, pdp_damage *damage) { page->damage = damage; }

void kiv_pdp_page_note_damage(pdp_page *page, pdc_damage spot)
{
    pdp_damage *d = page->damage;
    if (d == nullptr)
        return;
    ++d->count;
    if (d->spots.size() < pdp_limit::damage_kept)
        d->spots.push_back(std::move(spot));
}

std::string kiv_pdp_damage_more(const pdp_damage &damage)
{
    const auto kept = static_cast<int64_t>(damage.spots.size());
    if (damage.count <= kept)
        return {};
    return "warning: " + std::to_string(damage.count - kept) + " more damaged spots in the content";
}

void kiv_pdp_page_delete(pdp_page *page)
{
    if (page == nullptr)
        return;
    pdc_core *core = page->rux->core;
    kiv_pdc_logg_cond(core, 1, trc_pdpage, "\tpdp_page_delete: closing pdp_page %p\n",
                      static_cast<void *>(page));
    while (page->current >= 0)
        pop_env(page);
    page->~pdp_page();
    kiv_pdc_free(core, page);
}

int kiv_pdp_page_get_instr(pdp_page *page)
{
    if (page->current < 0)
        return page->last = pdp_tok_eod;
    env &e = current_env(page);
    pdc_core *core = page->rux->core;
    int op = pdp_tok_eod;
    if (page->current > 0 && page->nested_instructions >= pdp_limit::nested_instructions) {
        refuse_entry(page, "nested_instructions", pdp_limit::nested_instructions);
    } else {
        for (;;) {
            if (!kiv_pdc_try(core, [&] { op = kiv_pdp_prs_get_instr(e.prs); })) {
                if (kiv_pdp_prs_surplus(e.prs) > 0)
                    note_damage(page, pdc_done::operands_cut);
                break;
            }
            // running out of memory ends the call, not just the stream
            kiv_pdc_pass_no_damage(core);
            bool read_on = rux_src_repairs(page->rux) && kiv_pdp_prs_confined(e.prs);
            if (read_on && page->passed_over >= pdp_limit::passed_over_errors) {
                rux_limit_hit(page->rux, "passed_over_errors", page->passed_over + 1);
                read_on = false;
            }
            const int misfit = kiv_pdp_prs_misfit(e.prs);
            if (read_on && misfit >= 0 && !first_misfit(page, misfit)) {
                kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
                kiv_pdc_init_errnum(core);
            } else {
                note_damage(page, read_on ? pdc_done::passed_over : pdc_done::rest_not_read);
            }
            if (!read_on) {
                op = pdp_tok_eod;
                break;
            }
            ++page->passed_over;
        }
    }
    if (op != pdp_tok_eod) {
        if (page->current > 0)
            ++page->nested_instructions;
        return page->last = op;
    }
    int flag = kiv_pdp_prs_output_wo_explicit_cs(e.prs);
    note_cut(page, e);
    pop_env(page);
    if (page->current < 0) {
        page->output_wo_explicit_cs = flag;
        return page->last = pdp_tok_eod;
    }
    kiv_pdp_prs_propagate_output_wo_explicit_cs(page->envs[page->current].prs, flag);
    kiv_pdc_logg_cond(core, 1, trc_pdpage, "\t\tend of XObject/Pattern (level %d)\n",
                      page->current + 1);
    return page->last = pdp_tok_nested_end;
}

int kiv_pdp_page_argc(const pdp_page *page)
{
    return page->current >= 0 ? kiv_pdp_prs_argc(page->envs[page->current].prs) : 0;
}
int kiv_pdp_page_type(const pdp_page *page, int i)
{
    return kiv_pdp_prs_type(page->envs[page->current].prs, i);
}
double kiv_pdp_page_rval(const pdp_page *page, int i)
{
    return kiv_pdp_prs_rval(page->envs[page->current].prs, i);
}
pdc_bs *kiv_pdp_page_sval(const pdp_page *page, int i)
{
    return kiv_pdp_prs_sval(page->envs[page->current].prs, i);
}
const char *kiv_pdp_page_cptr(const pdp_page *page, int i)
{
    return kiv_pdp_prs_cptr(page->envs[page->current].prs, i);
}
pdp_elements kiv_pdp_page_elements(const pdp_page *page, int i)
{
    return kiv_pdp_prs_elements(page->envs[page->current].prs, i);
}

const pdp_inline_image &kiv_pdp_page_inline_image(const pdp_page *page)
{
    static const pdp_inline_image none{};
    return page->current >= 0 ? kiv_pdp_prs_inline_image(page->envs[page->current].prs) : none;
}

int kiv_pdp_page_output_wo_explicit_cs(const pdp_page *page) { return page->output_wo_explicit_cs; }

int kiv_pdp_page_depth(const pdp_page *page) { return page->current + 1; }

int64_t kiv_pdp_page_passed_over(const pdp_page *page) { return page->passed_over; }

namespace
{
// The entry of the name in the category's sorted list, or null.
resdesc::entry *find_entry(resdesc::category &cat, const char *name)
{
    if (cat.last < cat.names.size() && cat.names[cat.last].name == name)
        return &cat.names[cat.last];
    auto it = std::lower_bound(
        cat.names.begin(), cat.names.end(), name,
        [](const resdesc::entry &e, const char *n) { return strcmp(e.name.c_str(), n) < 0; });
    if (it == cat.names.end() || it->name != name)
        return nullptr;
    cat.last = static_cast<size_t>(it - cat.names.begin());
    return &*it;
}
// A resource past the data of its object stream meets the end of the data: it cannot be read,
// unlike one that is no dictionary. The fonts layer reads such a font as a missing one.
void fail_past_data(rux_context *rux, int category)
{
    if (category != pdp_res_font && kiv_rux_src_ctok(rux) == rux_tok_eod)
        rux_fail_unxtok(rux);
}
} // namespace

void kiv_pdp_page_goto_res(pdp_page *page, int category, const char *name)
{
    rux_context *rux = page->rux;
    if (category < 0 || category >= pdp_res_count)
        rux_fail_internal(rux, UNIT, 5);
    current_env(page);
    // A form whose /Resources lacks the category draws with its parent's, as one without
    // /Resources does: many writers leave out of a form what the page already lists. The page
    // itself has nothing to fall back on.
    int level = page->current;
    resdesc *found = nullptr;
    for (; level >= 0; --level) {
        resdesc &d = *page->envs[level].res;
        if (!kiv_rux_src_loc_valid(&d.resources))
            kiv_pdc_error(rux->core, 6350, name, nullptr, nullptr, nullptr);
        if (!d.cats[category].built)
            build_names(rux, d, category);
        if (!d.cats[category].missing) {
            found = &d;
            break;
        }
    }
    if (found == nullptr)
        rux_fail_format(rux, UNIT, 3);
    resdesc::category &cat = found->cats[category];
    resdesc::entry *e = find_entry(cat, name);
    // a name the cut took off its category's dictionary is read as absent, as damage
    if (e == nullptr && cat.cut) {
        kiv_rux_src_set_loc(rux, &cat.cut_at);
        rux_fail(rux, 4356);
    }
    if (cat.names.empty())
        kiv_pdc_error(rux->core, 6350, name, nullptr, nullptr, nullptr);
    if (e == nullptr) {
        kiv_pdc_warning(rux->core, 6350, name, nullptr, nullptr, nullptr);
        const resdesc::entry &last = cat.names.back();
        kiv_pdc_logg_cond(rux->core, 3, trc_pdpage, "\tresource %s is assumed\n",
                          last.name.c_str());
        kiv_rux_src_set_loc(rux, &last.loc);
        kiv_rux_src_deref(rux, nullptr);
        fail_past_data(rux, category);
        return;
    }
    kiv_rux_src_set_loc(rux, &e->loc);
    kiv_rux_src_deref(rux, nullptr);
    fail_past_data(rux, category);
    // a reference to a reference is followed one step per lookup: not remembered
    if (kiv_rux_src_ctok(rux) != rux_tok_ref) {
        kiv_rux_src_get_loc(rux, &e->value);
        e->resolved = true;
    }
}

bool kiv_pdp_page_res_known(pdp_page *page, int category, const char *name, rux_fileloc *loc)
{
    if (category < 0 || category >= pdp_res_count || page->current < 0)
        return false;
    int level = page->current;
    while (level > 0 && page->envs[level].res->cats[category].built &&
           page->envs[level].res->cats[category].missing)
        --level;
    resdesc::category &cat = page->envs[level].res->cats[category];
    if (!cat.built || cat.missing)
        return false;
    const resdesc::entry *e = find_entry(cat, name);
    if (e == nullptr || !e->resolved)
        return false;
    *loc = e->value;
    return true;
}

bool kiv_pdp_page_read_res(pdp_page *page, int category, const char *name,
                           const std::function<void()> &read)
{
    rux_context *rux = page->rux;
    if (!rux_src_repairs(rux)) {
        read();
        return true;
    }
    pdc_core *core = rux->core;
    if (!kiv_pdc_try(core, read))
        return true;
    kiv_pdc_pass_no_damage(rux->core);
    if (kiv_pdc_get_errnum(core) == 6350)
        kiv_pdc_rethrow(core);
    kiv_pdc_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    rux_fileloc where{};
    if (page->current >= 0 && page->envs[page->current].res)
        where = page->envs[page->current].res->resources;
    pdp_pctx *pc = pctx_of(rux);
    auto &lost = pc != nullptr ? pc->lost : page->lost;
    const bool first = lost.emplace(where.kind, where.id, static_cast<long long>(where.offset),
                                    category, name != nullptr ? name : "")
                           .second;
    if (first && category >= 0 && category < pdp_res_count) {
        pdc_damage d = kiv_pdc_damage_met(core, pdc_done::read_as_absent);
        d.objnum = (where.kind & rux_loc_objstart) ? where.id : -1;
        d.part = std::string(rnames[category]) + "/" + (name ? name : "");
        d.subject = std::string("resource /") + rnames[category] + " /" + (name ? name : "");
        kiv_pdp_page_note_damage(page, std::move(d));
    }
    kiv_pdc_init_errnum(core);
    return false;
}

int kiv_pdp_page_enter_xobj(pdp_page *page, rux_fileloc *loc)
{
    rux_context *rux = page->rux;
    if (page->last != pdp_tok_Do)
        rux_fail_internal(rux, UNIT, 6);
    const char *name = operand_name(page, 0);
    // an XObject that is no dictionary, or one without Subtype, is skipped with a warning where
    // damage is repaired, as other readers skip it
    int skipped = 1;
    bool form = false;
    rux_fileloc resources{};
    const bool read = kiv_pdp_page_read_res(page, pdp_res_xobject2, name, [&] {
        kiv_pdp_page_goto_res(page, pdp_res_xobject2, name);
        kiv_rux_src_get_loc(rux, loc);
        if (kiv_rux_src_ctok(rux) != rux_tok_dict_open) {
            skipped = skip_damaged_xobj(page, [&] { rux_fail_format(rux, UNIT, 7); });
            return;
        }
        if (!kiv_rux_src_search_dict(rux, "Subtype")) {
            skipped = skip_damaged_xobj(page, [&] { rux_fail_format(rux, UNIT, 8); });
            return;
        }
        form = kiv_rux_src_ctok(rux) == rux_tok_name && strcmp(kiv_rux_src_sval(rux), "Form") == 0;
        kiv_rux_src_set_loc(rux, loc);
        if (!form)
            return;
        // a form's /Resources that cannot be read: the form draws with its parent's
        if (kiv_rux_src_search_dict(rux, "Resources")) {
            kiv_rux_src_get_loc(rux, &resources);
            if (!kiv_pdp_page_read_res(page, pdp_res_xobject2, name, [&] {
                    kiv_rux_src_deref(rux, nullptr);
                    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                        rux_fail(rux, 4354);
                }))
                resources = rux_fileloc{};
        }
        kiv_rux_src_set_loc(rux, loc);
    });
    if (!read || skipped != 1)
        return read ? skipped : -2;
    if (!form)
        return 0;
    if (!may_enter(page))
        return -2;
    kiv_rux_src_set_loc(rux, loc);
    rux_istream *is = nullptr;
    bool no_stream = false;
    // a form whose stream cannot be read is read as absent; one that has none is skipped like
    // the damage above
    if (!kiv_pdp_page_read_res(
            page, pdp_res_xobject2, name,
            [&] {
                if (!rux_src_repairs(rux)) {
                    is = kiv_rux_istr_open(rux, 0);
                } else if (kiv_pdc_try(rux->core, [&] { is = kiv_rux_istr_open(rux, 0); })) {
                    if (kiv_pdc_get_errnum(rux->core) != 4346)
                        kiv_pdc_rethrow(rux->core);
                    kiv_pdc_warning(rux->core, -1, nullptr, nullptr, nullptr, nullptr);
                    no_stream = true;
                }
            }) ||
        no_stream) {
        kiv_rux_src_set_loc(rux, loc);
        return -2;
    }
    if (is == nullptr)
        return -1;
    resptr res = kiv_rux_src_loc_valid(&resources) ? descriptor(page, resources)
                                                   : page->envs[page->current].res;
    push_env(page, is, std::move(res), std::string("form /") + (name != nullptr ? name : ""));
    kiv_pdc_logg_cond(rux->core, 1, trc_pdpage, "\t\tenter Form XObject (level %d)\n",
                      page->current + 1);
    return 1;
}

int kiv_pdp_page_enter_pattern(pdp_page *page)
{
    rux_context *rux = page->rux;
    if (page->last != pdp_tok_SCN && page->last != pdp_tok_scn)
        rux_fail_internal(rux, UNIT, 9);
    int argc = kiv_pdp_page_argc(page);
    if (argc < 1)
        rux_fail_format(rux, UNIT, 10);
    const char *name = operand_name(page, argc - 1);
    rux_fileloc loc;
    if (!kiv_pdp_page_read_res(page, pdp_res_pattern, name, [&] {
            kiv_pdp_page_goto_res(page, pdp_res_pattern, name);
            kiv_rux_src_get_loc(rux, &loc);
        }))
        return -1;
    // only a tiling pattern has content
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open ||
        !kiv_rux_src_search_dict(rux, "PatternType") || kiv_rux_src_ctok(rux) != rux_tok_int ||
        kiv_rux_src_ival(rux) != 1)
        return -1;
    if (!may_enter(page))
        return -1;
    kiv_rux_src_set_loc(rux, &loc);
    rux_istream *is = kiv_rux_istr_open(rux, 0);
    if (is == nullptr)
        return -1;
    struct owner {
        rux_istream *is;
        ~owner() { kiv_rux_istr_close(is); }
    } own{is};
    kiv_rux_src_set_loc(rux, &loc);
    if (!kiv_rux_src_search_dict(rux, "Resources"))
        rux_fail_format(rux, UNIT, 11);
    rux_fileloc resources;
    kiv_rux_src_get_loc(rux, &resources);
    resptr res = descriptor(page, resources);
    std::string shown = std::string("pattern /") + (name != nullptr ? name : "");
    own.is = nullptr;
    push_env(page, is, std::move(res), std::move(shown));
    kiv_pdc_logg_cond(rux->core, 1, trc_pdpage, "\t\tenter pattern (level %d)\n",
                      page->current + 1);
    return 1;
}
