// zolt's resource pseudo objects: the resource lists collected by walking page content, their
// parsers and getters, and the image registry.
#include "pi_zoltres.h"

#include "pc_damage.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_istream.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_zolt_int.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace
{

constexpr char UNIT[] = "pi_zoltres";

// Indexed by the zr_ kind, so the order has to follow the kinds' values.
const char *const res_names[zr_kinds] = {"colorspaces", "extgstates", "fonts",    "images",
                                         "patterns",    "properties", "shadings", "templates"};

// Colour-space families.
enum : int {
    // The values index the two name tables below and are kept in the low four bits of
    // zr_cs::flags, so they must stay below 16 and in the order of the tables.
    cs_CalCMYK = 0,
    cs_CalGray = 1,
    cs_CalRGB = 2,
    cs_DeviceCMYK = 3,
    cs_DeviceGray = 4,
    cs_DeviceN = 5,
    cs_DeviceRGB = 6,
    cs_ICCBased = 7,
    cs_Indexed = 8,
    cs_Lab = 9,
    cs_Separation = 10,
    cs_unknown = 11
};
// One name per known family and none for cs_unknown, which is why cs_family can use cs_unknown as
// its loop bound.
const char *const cs_pdfnames[] = {"CalCMYK",    "CalGray", "CalRGB",    "DeviceCMYK",
                                   "DeviceGray", "DeviceN", "DeviceRGB", "ICCBased",
                                   "Indexed",    "Lab",     "Separation"};
// What the name key answers. CalCMYK is reported as DeviceCMYK, and the extra last entry serves a
// record whose family was never found out.
const char *const cs_apinames[] = {"DeviceCMYK", "CalGray", "CalRGB",     "DeviceCMYK",
                                   "DeviceGray", "DeviceN", "DeviceRGB",  "ICCBased",
                                   "Indexed",    "Lab",     "Separation", "(unknown)"};
// These two flags lie above the family's four bits: an Indexed space written as an array has 16 +
// 8 = 24, and 24 & 15 gives the family 8 back.
constexpr uint32_t cs_array_bit = 16;
constexpr uint32_t cs_altonly_bit = 32;

int cs_family(const char *name)
{
    for (int i = 0; i < cs_unknown; ++i)
        if (strcmp(name, cs_pdfnames[i]) == 0)
            return i;
    return cs_unknown;
}

// What the parser learned about one colour space. A record is made before it is parsed, so after a
// failed parse it may still hold the starting values: unknown family, no components.
struct zr_cs {
    rux_fileloc loc2{}; // DeviceN colorant names, ICC stream dictionary, Separation colorant
    uint32_t flags = cs_unknown;
    int components = 0;
    int base = -1; // Indexed base, Separation/DeviceN alternate
    int family() const { return static_cast<int>(flags & 15); }
};

// What is known of one image. The l_ members are places in the file for walking on, and -1 stands
// for a number not given. bpc and cs are the values in force, which a mask or an override may
// change, while bpc_given stays as written.
struct zr_image {
    int merge = 0;
    int cs = -1;
    int bpc = -1;
    rux_fileloc dp_main{};
    bool has_filter = false;
    std::string filter;
    int decodable = 0;
    int bpc_given = -1;
    rux_fileloc l_cs{}, l_decode{}, l_dp{}, l_filter{};
    int height = -1;
    int imagemask = 0;
    int interpolate = 0;
    int width = -1;
    // artificial images
    int words[3] = {0, 0, 0};
    int self = -1;
    int cs_override = -1, bpc_override = -1, cs_before = -1, bpc_before = -1;
    std::vector<int> components;
};

// Orders locations so that a map can find a resource by its place. Only the low four bits of kind
// take part: two locations differing just in the higher bits are the same resource.
struct loc_less {
    bool operator()(const rux_fileloc &a, const rux_fileloc &b) const
    {
        int ka = a.kind & 15, kb = b.kind & 15;
        return std::tie(ka, a.id, a.offset) < std::tie(kb, b.id, b.offset);
    }
};

// The resources a page, form or tiling pattern uses: indexes into the document lists, each with
// its kind, in the order met. Every page keeps one, so a short set is a plain list searched
// directly; a long one also gets a lookup table and a list per kind.
struct zr_set {
    // The 33rd different resource makes the set switch from the plain list to the tables.
    static constexpr size_t short_set = 32;
    struct tables {
        std::unordered_set<int64_t> members;
        std::vector<int> lists[zr_kinds];
    };
    // Exactly one form is in use: this list while big is null, the tables afterwards. Each method
    // tests big first.
    std::vector<int64_t> items; // kind << 32 | index; emptied once the tables are made
    std::unique_ptr<tables> big;
    // Set once the content was walked to its end or given up; from then on the set is copied or
    // read, and the content is not walked for it again.
    bool complete = false;

    static int64_t key(int kind, int index)
    {
        // Kind 2 with index 5 becomes 2 * 4294967296 + 5 = 8589934597. The index goes through an
        // unsigned type so that its sign cannot spill into the half that holds the kind.
        return static_cast<int64_t>(kind) << 32 | static_cast<uint32_t>(index);
    }
    static int kind_of(int64_t k) { return static_cast<int>(k >> 32); }
    static int index_of(int64_t k) { return static_cast<int>(static_cast<uint32_t>(k)); }

    bool has(int kind, int index) const
    {
        const int64_t k = key(kind, index);
        if (big != nullptr)
            return big->members.count(k) != 0;
        return std::find(items.begin(), items.end(), k) != items.end();
    }
    void add(int kind, int index)
    {
        // A resource met again keeps its first position, so the numbers seen by a caller do not
        // shift.
        if (has(kind, index))
            return;
        if (big == nullptr && items.size() < short_set) {
            items.push_back(key(kind, index));
            return;
        }
        // The old entries are moved over in their order, so at() gives the same answers before and
        // after the switch.
        if (big == nullptr) {
            big = std::make_unique<tables>();
            for (int64_t k : items) {
                big->members.insert(k);
                big->lists[kind_of(k)].push_back(index_of(k));
            }
            // The swap with an empty vector gives the memory back; clear() would keep it.
            std::vector<int64_t>().swap(items);
        }
        big->members.insert(key(kind, index));
        big->lists[kind].push_back(index);
    }
    size_t count(int kind) const
    {
        if (big != nullptr)
            return big->lists[kind].size();
        size_t n = 0;
        for (int64_t k : items)
            n += kind_of(k) == kind ? 1 : 0;
        return n;
    }
    // The i-th resource of the kind; i below count(kind).
    int at(int kind, size_t i) const
    {
        if (big != nullptr)
            return big->lists[kind][i];
        // i is counted down only at entries of the wanted kind. With font 4, image 1, font 7 and i
        // = 1, font 4 lowers i to 0, the image is passed by and font 7 is returned.
        for (int64_t k : items)
            if (kind_of(k) == kind && i-- == 0)
                return index_of(k);
        return -1;
    }
};

// One open environment of a walk: its set and the content depth inside it.
struct zr_frame {
    // An index into zolt_rctx::sets. The bottom frame belongs to the page and has depth 1; a form
    // or pattern entered from it has depth 2.
    int set;
    int depth;
};

} // namespace

// The resource lists of one document. The lists for a kind run in parallel: index i in locs
// belongs to index i in cs, fonts, images, shading_cs or own_set, and append is the place that
// grows them together.
struct zolt_rctx {
    zolt_rctx(zolt_context *zc) : z(zc), rux(zc->rux), core(zc->core) {}
    zolt_context *z;
    rux_context *rux;
    pdc_core *core;
    bool made = false;
    bool all_collected = false;
    std::vector<rux_fileloc> locs[zr_kinds];
    // Finds the index for a location, so a resource used on many pages is parsed once.
    std::map<rux_fileloc, int, loc_less> where[zr_kinds];
    std::vector<zr_cs> cs;
    std::vector<zolt_font_props> fonts;
    std::vector<zr_image> images;
    std::vector<int> shading_cs;
    // Holds -1 until own_set makes the set for that pattern or template.
    std::vector<int> own_set[zr_kinds]; // patterns and templates: the set of their content
    int device[3] = {-1, -1, -1};       // gray, RGB, CMYK
    // A deque, as adding a set at its end leaves references to the other sets valid.
    std::deque<zr_set> sets;
    std::unordered_map<int, int> page_sets;                     // page index -> set
    // Keyed by page index. A stack lives from the first instruction the engine hands over to the
    // end of the page's content.
    std::unordered_map<int, std::vector<zr_frame>> stacks;      // feeding by the engine
    std::map<std::pair<int, std::vector<int>>, int> artificial; // height, components -> image
};

namespace
{

bool loggable(zolt_rctx *r) { return kiv_pdc_logg_is_enabled(r->core, 3, trc_zolt); }

void logg_loc(zolt_rctx *r, const char *prefix, const rux_fileloc &loc)
{
    if (loggable(r))
        kiv_rux_logg_loc(r->rux, &loc, prefix, "\n");
}

// The hooks supply page content and font properties; asking for them before they were installed is
// an internal error.
zolt_res_hooks *hooks(zolt_rctx *r)
{
    zolt_res_hooks *h = r->z->res_hooks;
    if (h == nullptr)
        rux_fail_internal(r->rux, UNIT, 1);
    return h;
}

int new_set(zolt_rctx *r)
{
    r->sets.emplace_back();
    return static_cast<int>(r->sets.size() - 1);
}

// Takes the page counted from 0 and makes an empty set at the first request.
int page_set(zolt_rctx *r, int page)
{
    auto it = r->page_sets.find(page);
    if (it != r->page_sets.end())
        return it->second;
    int s = new_set(r);
    r->page_sets.emplace(page, s);
    return s;
}

// Made on demand, so a pattern or template that is only listed costs no set.
int own_set(zolt_rctx *r, int kind, int index)
{
    int &s = r->own_set[kind][static_cast<size_t>(index)];
    if (s < 0)
        s = new_set(r);
    return s;
}

void init_lists(zolt_rctx *r)
{
    if (!r->made)
        r->made = true;
}

// A new record of the kind at loc; its index.
int append(zolt_rctx *r, int kind, const rux_fileloc &loc)
{
    // The old size becomes the new index. The limit is tested before anything is added, so a
    // refused record leaves the lists in step.
    const size_t n = r->locs[kind].size();
    if (static_cast<int64_t>(n) >= rux_limit::zolt_resources)
        rux_fail_limit(r->rux, "zolt_resources", static_cast<long long>(n));
    r->locs[kind].push_back(loc);
    // Adds the matching record with its default values; the caller's parser fills it afterwards.
    // Kinds without details of their own need nothing beyond the location.
    switch (kind) {
    case zr_colorspaces:
        r->cs.emplace_back();
        break;
    case zr_fonts:
        r->fonts.emplace_back();
        break;
    case zr_images:
        r->images.emplace_back();
        break;
    case zr_shadings:
        r->shading_cs.push_back(-1);
        break;
    case zr_patterns:
    case zr_templates:
        r->own_set[kind].push_back(-1);
        break;
    default:
        break;
    }
    // Device colour spaces and artificial images are made with an empty location and have to stay
    // out of the map, where they would otherwise all meet under the same key.
    if (kiv_rux_src_loc_valid(&loc))
        r->where[kind].emplace(loc, static_cast<int>(n));
    return static_cast<int>(n);
}

int find_res(zolt_rctx *r, int kind, const rux_fileloc &loc)
{
    auto it = r->where[kind].find(loc);
    return it != r->where[kind].end() ? it->second : -1;
}

// ---- colour spaces -------------------------------------------------------------------------

void add_cs_pg(zolt_rctx *r, zr_set *set, int index)
{
    // Lists a colour space together with its direct base or alternate: an Indexed space over an
    // ICCBased one adds two entries. The base of the base is not followed. A null set or a
    // negative index means there is nothing to list.
    if (set == nullptr || index < 0)
        return;
    set->add(zr_colorspaces, index);
    const int base = r->cs[static_cast<size_t>(index)].base;
    if (base >= 0)
        set->add(zr_colorspaces, base);
}

// The device space k (0 gray, 1 RGB, 2 CMYK).
int add_device(zolt_rctx *r, int k, zr_set *set, bool alternate)
{
    // The three tables and r->device are all indexed by k.
    static const int families[] = {cs_DeviceGray, cs_DeviceRGB, cs_DeviceCMYK};
    static const int components[] = {1, 3, 4};
    static const char *const logs[] = {"\tadded gray color space (id %d)\n",
                                       "\tadded rgb color space (id %d)\n",
                                       "\tadded cmyk color space (id %d)\n"};
    int &idx = r->device[k];
    // Each device space gets one record per document, made at its first use.
    if (idx < 0) {
        rux_fileloc none{};
        idx = append(r, zr_colorspaces, none);
        zr_cs &c = r->cs[static_cast<size_t>(idx)];
        c.flags = static_cast<uint32_t>(families[k]) | (alternate ? cs_altonly_bit : 0);
        c.components = components[k];
        kiv_pdc_logg_cond(r->core, 3, trc_zolt, logs[k], idx);
    } else if (!alternate) {
        // The mark for alternate use can only be taken away: once the space was used for itself, a
        // later use as an alternate does not bring the mark back.
        r->cs[static_cast<size_t>(idx)].flags &= ~cs_altonly_bit;
    }
    if (set != nullptr)
        set->add(zr_colorspaces, idx);
    return idx;
}

// Declared early because cs_parser and add_cs call each other: the base of a colour space is a
// colour space again.
int add_cs(zolt_rctx *r, zr_set *set, bool alternate);

// Standing on the array (here) of a colour space: to element i, references followed; false
// when it has none.
bool cs_element(zolt_rctx *r, const rux_fileloc &here, int i)
{
    // Starts again from the array for every element, since the search before it left the source
    // somewhere inside.
    kiv_rux_src_set_loc(r->rux, &here);
    return kiv_rux_src_search_arr(r->rux, i) != 0;
}

// Fills the record from the colour space the source stands on. The record is addressed by index
// throughout, as add_cs may add further spaces and move the list. It is already registered under
// its location, so a space that names itself as its base finds this index and does not recurse.
void cs_parser(zolt_rctx *r, int index)
{
    rux_context *rux = r->rux;
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    logg_loc(r, "\tcs_parser_hl ", here);
    bool array = kiv_rux_src_ctok(rux) == rux_tok_arr_open;
    if (array) {
        r->cs[static_cast<size_t>(index)].flags |= cs_array_bit;
        // Element 0 of the array names the family; the families with parameters need the array
        // form and test for it below.
        if (!cs_element(r, here, 0))
            rux_fail(rux, 4332);
    } else {
        kiv_rux_src_deref(rux, nullptr);
    }
    if (kiv_rux_src_ctok(rux) != rux_tok_name)
        rux_fail(rux, 4332);
    const int family = cs_family(kiv_rux_src_sval(rux));
    if (family == cs_unknown)
        rux_fail(rux, 4334, kiv_rux_src_sval(rux));
    {
        zr_cs &c = r->cs[static_cast<size_t>(index)];
        // Replaces the family's four bits and keeps the flags above them, such as the array bit
        // set a moment ago.
        c.flags = (c.flags & ~15u) | static_cast<uint32_t>(family);
    }
    int components = 0;
    const char *what = "";
    switch (family) {
    case cs_CalCMYK:
    case cs_DeviceCMYK:
        components = 4;
        what = " devcmyk/calcmyk\n";
        break;
    case cs_CalGray:
    case cs_DeviceGray:
        components = 1;
        what = " devgray/calgray\n";
        break;
    case cs_CalRGB:
    case cs_DeviceRGB:
    case cs_Lab:
        components = 3;
        what = " devrgb/calrgb/lab\n";
        break;
    case cs_DeviceN: {
        what = " devn\n";
        // Element 1 is the array of colorant names, element 2 the alternate space. The place of
        // the names is kept in loc2 for the colorantnames key.
        if (!array || !cs_element(r, here, 1) || kiv_rux_src_ctok(rux) != rux_tok_arr_open)
            rux_fail_tokexp(rux, rux_tok_arr_open);
        kiv_rux_src_get_loc(rux, &r->cs[static_cast<size_t>(index)].loc2);
        kiv_rux_src_ntok(rux);
        int64_t n = 0;
        while (!kiv_rux_src_end_arr(rux)) {
            if (kiv_rux_src_ctok(rux) != rux_tok_name)
                rux_fail_tokexp(rux, rux_tok_name);
            kiv_rux_src_ntok(rux);
            ++n;
        }
        // every colorant the array names (a file holds few of them: no wrap at 31)
        components = static_cast<int>(std::min<int64_t>(n, INT32_MAX));
        if (!cs_element(r, here, 2))
            rux_fail(rux, 4332);
        // The result goes into a local first: the call may enlarge r->cs, and the record is looked
        // up only after that.
        const int alt = add_cs(r, nullptr, true);
        r->cs[static_cast<size_t>(index)].base = alt;
        break;
    }
    case cs_ICCBased: {
        what = " iccbased\n";
        if (!array || !cs_element(r, here, 1) || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
            rux_fail(rux, 4332);
        // Recorded before the search for /N moves the source into the dictionary.
        kiv_rux_src_get_loc(rux, &r->cs[static_cast<size_t>(index)].loc2);
        if (!kiv_rux_src_search_dict(rux, "N"))
            rux_fail_format(rux, UNIT, 2);
        if (kiv_rux_src_ctok(rux) != rux_tok_int)
            rux_fail_tokexp(rux, rux_tok_int);
        // /N as written: a count the image writers do not allow is refused there by name,
        // not folded into an allowed one (100 is not CMYK)
        components = kiv_rux_src_ival(rux);
        break;
    }
    case cs_Indexed: {
        what = " indexed\n";
        // One component, the index into the palette; the components of the palette's colours are
        // found through base.
        components = 1;
        if (!array || !cs_element(r, here, 1))
            rux_fail(rux, 4332);
        // The base counts as used for itself, so it does not get the mark for alternate use, or
        // loses it.
        const int base = add_cs(r, nullptr, false);
        r->cs[static_cast<size_t>(index)].base = base;
        break;
    }
    case cs_Separation: {
        what = " separation\n";
        components = 1;
        if (!array || !cs_element(r, here, 1) || kiv_rux_src_ctok(rux) != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_name);
        kiv_rux_src_get_loc(rux, &r->cs[static_cast<size_t>(index)].loc2);
        if (!cs_element(r, here, 2))
            rux_fail(rux, 4332);
        const int alt = add_cs(r, nullptr, true);
        r->cs[static_cast<size_t>(index)].base = alt;
        break;
    }
    default:
        break;
    }
    // Written last: if the parser fails before this, the count stays 0.
    r->cs[static_cast<size_t>(index)].components = components;
    kiv_pdc_logg_cond(r->core, 3, trc_zolt, "%s", what);
}

// The colour space at the current location (references followed); its index.
int add_cs(zolt_rctx *r, zr_set *set, bool alternate)
{
    // Returns the index and makes the record if needed. Device names lead to the shared device
    // records; anything else is told apart by its location. With a set, the space and its base are
    // listed there.
    rux_context *rux = r->rux;
    kiv_rux_src_deref(rux, nullptr);
    // Only the device names and their short forms are accepted as plain names. Pattern is refused,
    // so a caller has to deal with it beforehand, as eval_instr does.
    if (kiv_rux_src_ctok(rux) == rux_tok_name) {
        const char *n = kiv_rux_src_sval(rux);
        int k = -1;
        if (strcmp(n, "DeviceGray") == 0 || strcmp(n, "G") == 0)
            k = 0;
        else if (strcmp(n, "DeviceRGB") == 0 || strcmp(n, "RGB") == 0)
            k = 1;
        else if (strcmp(n, "DeviceCMYK") == 0 || strcmp(n, "CMYK") == 0)
            k = 2;
        else if (strcmp(n, "Pattern") == 0)
            rux_fail(rux, 4336);
        else
            rux_fail(rux, 4334, n);
        return add_device(r, k, set, alternate);
    }
    rux_fileloc loc;
    kiv_rux_src_get_loc(rux, &loc);
    int index = find_res(r, zr_colorspaces, loc);
    if (index < 0) {
        index = append(r, zr_colorspaces, loc);
        logg_loc(r, "\tadded new color space resource with loc ", loc);
        cs_parser(r, index);
        // The parser has wandered off to parameters and bases; the caller gets the source back on
        // the colour space.
        kiv_rux_src_set_loc(rux, &loc);
        // Fetched only now, as the parser may have made the list grow and move.
        zr_cs &c = r->cs[static_cast<size_t>(index)];
        c.flags = (c.flags & ~cs_altonly_bit) | (alternate ? cs_altonly_bit : 0);
    } else if (!alternate) {
        r->cs[static_cast<size_t>(index)].flags &= ~cs_altonly_bit;
    }
    add_cs_pg(r, set, index);
    return index;
}

// ---- images, shadings, fonts ---------------------------------------------------------------

const char *long_filter(const char *name)
{
    // Gives the full name for a short filter name; a name not in the table is passed through as it
    // is, so full names need no test of their own.
    static const char *const map[][2] = {{"Fl", "FlateDecode"},     {"DCT", "DCTDecode"},
                                         {"CCF", "CCITTFaxDecode"}, {"RL", "RunLengthDecode"},
                                         {"LZW", "LZWDecode"},      {"A85", "ASCII85Decode"},
                                         {"AHx", "ASCIIHexDecode"}};
    for (const auto &m : map)
        if (strcmp(name, m[0]) == 0)
            return m[1];
    return name;
}

bool key_is(const std::string &key, const char *full, const char *abbrev)
{
    return key == full || key == abbrev;
}

// Follows a reference and stays at its target; im_parser can afford that because it returns to the
// key after each entry.
int int_value(rux_context *rux)
{
    kiv_rux_src_deref(rux, nullptr);
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    return kiv_rux_src_ival(rux);
}

int bool_value(rux_context *rux)
{
    kiv_rux_src_deref(rux, nullptr);
    const int k = kiv_rux_src_ctok(rux);
    if (k != rux_tok_true && k != rux_tok_false)
        rux_fail_tokexp(rux, rux_tok_true);
    return k == rux_tok_true ? 1 : 0;
}

// Reads an image dictionary entry by entry, accepting full and short keys. Keys it does not know
// are passed over, and a repeated key overwrites what the earlier one gave.
void im_parser(zolt_rctx *r, int index)
{
    rux_context *rux = r->rux;
    rux_fileloc here;
    kiv_rux_src_get_loc(rux, &here);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    // main is the position of the image's main filter in a filter array; while it is negative,
    // /Filter and /DecodeParms are not recorded.
    rux_filterinfo fi{-1, 0};
    kiv_rux_istr_filterinfo(rux, &fi);
    // Looks the record up again at each use, so that no reference to it is held across calls that
    // parse other resources.
    auto im = [&]() -> zr_image & { return r->images[static_cast<size_t>(index)]; };
    im().decodable = fi.decodable;
    kiv_rux_src_set_loc(rux, &here);
    kiv_rux_src_ntok(rux);
    std::string key;
    for (;;) {
        const int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_dict_close)
            break;
        if (k != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_dict_close);
        // Both places are needed: valloc is the value as written, before a reference is followed,
        // and keyloc is the way back to the entry.
        rux_fileloc keyloc, valloc;
        kiv_rux_src_get_loc(rux, &keyloc);
        key = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        kiv_rux_src_get_loc(rux, &valloc);
        if (key_is(key, "BitsPerComponent", "BPC")) {
            const int v = int_value(rux);
            // A mask has 1 bit whatever the file says, and the keys may come in either order. With
            // /ImageMask true and 8 bits written, bpc ends as 1 and bpc_given as 8, whichever key
            // is read first.
            im().bpc_given = v;
            if (!im().imagemask)
                im().bpc = v;
        } else if (key_is(key, "ColorSpace", "CS")) {
            kiv_rux_src_deref(rux, nullptr);
            kiv_rux_src_get_loc(rux, &im().l_cs);
            // The space is registered even for a mask, where it is not used as the image's own; a
            // mask keeps the gray device space.
            const int c = add_cs(r, nullptr, false);
            if (!im().imagemask)
                im().cs = c;
        } else if (key_is(key, "DecodeParms", "DP")) {
            if (fi.main >= 0) {
                im().l_dp = valloc;
                kiv_rux_src_deref(rux, nullptr);
                bool found = true;
                // With several filters the parameters are an array too, and the element at the
                // main filter's position is the matching one. A null there means no parameters, so
                // dp_main stays empty.
                if (kiv_rux_src_ctok(rux) == rux_tok_arr_open)
                    found = kiv_rux_src_search_arr(rux, fi.main) != 0;
                if (found && kiv_rux_src_ctok(rux) != rux_tok_null)
                    kiv_rux_src_get_loc(rux, &im().dp_main);
            }
        } else if (key_is(key, "Decode", "D")) {
            kiv_rux_src_deref(rux, nullptr);
            kiv_rux_src_get_loc(rux, &im().l_decode);
        } else if (key_is(key, "Filter", "F")) {
            if (fi.main >= 0) {
                im().l_filter = valloc;
                kiv_rux_src_deref(rux, nullptr);
                bool found = true;
                if (kiv_rux_src_ctok(rux) == rux_tok_arr_open)
                    found = kiv_rux_src_search_arr(rux, fi.main) != 0;
                if (found && kiv_rux_src_ctok(rux) == rux_tok_name) {
                    im().filter = long_filter(kiv_rux_src_sval(rux));
                    im().has_filter = true;
                }
            }
        } else if (key_is(key, "Height", "H")) {
            im().height = int_value(rux);
        } else if (key_is(key, "Width", "W")) {
            im().width = int_value(rux);
        } else if (key_is(key, "Interpolate", "I")) {
            im().interpolate = bool_value(rux);
        } else if (key_is(key, "ImageMask", "IM")) {
            im().imagemask = bool_value(rux);
            if (im().imagemask) {
                // Overwrites what /BitsPerComponent or /ColorSpace may have set before; the tests
                // on imagemask in those branches cover the opposite order.
                im().bpc = 1;
                const int gray = add_device(r, 0, nullptr, false);
                im().cs = gray;
            }
        }
        // The branches leave the source in different places, some in other objects. Going back to
        // the key and skipping the entry from there works for each of them, and for unknown keys.
        kiv_rux_src_set_loc(rux, &keyloc);
        kiv_rux_src_skip_entry(rux);
    }
}

// Only the colour space matters for a shading; one without /ColorSpace is an error.
void sh_parser(zolt_rctx *r, int index)
{
    rux_context *rux = r->rux;
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "ColorSpace"))
        rux_fail_format(rux, UNIT, 3);
    const int c = add_cs(r, nullptr, false);
    r->shading_cs[static_cast<size_t>(index)] = c;
}

void fn_parser(zolt_rctx *r, int index)
{
    const int id = kiv_rux_zolt_getid(r->z);
    // The hook fills a local copy, so the list's record changes only after the hook has succeeded.
    zolt_font_props props;
    hooks(r)->font_props(r->z, id, &props);
    r->fonts[static_cast<size_t>(index)] = std::move(props);
}

// The resource at the current location (references followed); its index. With a set, the
// index is listed there too.
int add_hlres(zolt_rctx *r, zr_set *set, int kind)
{
    // The source is left on the resource itself, references followed, for a new resource as well
    // as for a known one.
    rux_context *rux = r->rux;
    kiv_rux_src_deref(rux, nullptr);
    rux_fileloc loc;
    kiv_rux_src_get_loc(rux, &loc);
    logg_loc(r, "\tchecking high-level resource at ", loc);
    int index = find_res(r, kind, loc);
    if (index < 0) {
        // Registered before it is parsed, so a resource that leads back to itself is found and not
        // parsed again. If the parser fails, the record stays, and the next use finds it without a
        // second attempt.
        index = append(r, kind, loc);
        switch (kind) {
        case zr_colorspaces:
            cs_parser(r, index);
            break;
        case zr_fonts:
            fn_parser(r, index);
            break;
        case zr_images:
            im_parser(r, index);
            break;
        case zr_shadings:
            sh_parser(r, index);
            break;
        default:
            break;
        }
        kiv_rux_src_set_loc(rux, &loc);
        kiv_pdc_logg_cond(r->core, 3, trc_zolt, "\tnew high-level resource type %d id %d\n", kind,
                          index);
    } else {
        kiv_pdc_logg_cond(r->core, 3, trc_zolt, "\tfound high-level resource type %d id %d\n", kind,
                          index);
    }
    // Tested first so that the log line appears only when the set really changes.
    if (set != nullptr && !set->has(kind, index)) {
        set->add(kind, index);
        kiv_pdc_logg_cond(r->core, 3, trc_zolt,
                          "\tadded high-level resource type %d id %d to page resources\n", kind,
                          index);
    }
    return index;
}

void copy_resources(zolt_rctx *r, int from, int to)
{
    // A form that draws itself would copy its set into itself while reading it; there is nothing
    // to add in that case.
    if (from == to)
        return;
    zr_set &src = r->sets[static_cast<size_t>(from)];
    zr_set &dst = r->sets[static_cast<size_t>(to)];
    for (int k = 0; k < zr_kinds; ++k)
        for (size_t i = 0, n = src.count(k); i < n; ++i)
            dst.add(k, src.at(k, i));
}

// ---- the walk ------------------------------------------------------------------------------

// Drops the frames of forms that were never entered: a frame deeper than the content now.
void drop_unentered(std::vector<zr_frame> &stack, int depth)
{
    // The page's frame at the bottom stays whatever the depth is. With frames of depth 1 and 2, an
    // instruction arriving at depth 1 shows that the form waiting at depth 2 was not entered, and
    // its frame goes.
    while (stack.size() > 1 && stack.back().depth > depth)
        stack.pop_back();
}

const char *name_operand(zolt_content *c, int i)
{
    // Null when the operand is missing or is no name; the callers then leave the instruction
    // alone.
    return c->argc() > i && c->operand_is_name(i) ? c->operand_text(i) : nullptr;
}

// Records what one instruction uses in the set of the innermost open frame. The answer 1 tells
// that the form or pattern it names is already complete, its resources have been copied and its
// content need not be walked; otherwise it is 0. walk says that this walk has to enter nested
// content itself.
int eval_instr(zolt_rctx *r, zolt_content *c, int op, std::vector<zr_frame> &stack, bool walk)
{
    rux_context *rux = r->rux;
    const int depth = c->depth();
    // When nested content ends, the content's depth has already gone down by one. Its frame is
    // still needed to close the set, so one level more is allowed for this instruction.
    drop_unentered(stack, op == zop_nested_end ? depth + 1 : depth);
    const int cur = stack.back().set;
    // Looks the set up by index each time it is needed.
    auto set = [&]() { return &r->sets[static_cast<size_t>(cur)]; };
    switch (op) {
    case zop_BDC:
    case zop_DP:
        // The second operand is a name only when the properties come from the resource dictionary;
        // a dictionary written in place has no entry to list.
        if (const char *n = name_operand(c, 1)) {
            c->goto_res(zrc_properties, n);
            add_hlres(r, set(), zr_properties);
        }
        return 0;
    case zop_CS:
    case zop_cs: {
        const char *n = name_operand(c, 0);
        if (n == nullptr)
            return 0;
        if (strcmp(n, "DeviceGray") == 0)
            add_device(r, 0, set(), false);
        else if (strcmp(n, "DeviceRGB") == 0)
            add_device(r, 1, set(), false);
        else if (strcmp(n, "DeviceCMYK") == 0)
            add_device(r, 2, set(), false);
        else if (strcmp(n, "Pattern") != 0) {
            c->goto_res(zrc_colorspace, n);
            rux_fileloc here;
            kiv_rux_src_get_loc(rux, &here);
            // An array that starts with Pattern is no colour space of its own here: the space
            // below it, element 1, is listed instead. [/Pattern /DeviceRGB] lists DeviceRGB, and a
            // lone Pattern lists nothing.
            if (kiv_rux_src_ctok(rux) == rux_tok_arr_open && kiv_rux_src_search_arr(rux, 0) &&
                kiv_rux_src_ctok(rux) == rux_tok_name &&
                strcmp(kiv_rux_src_sval(rux), "Pattern") == 0) {
                kiv_rux_src_set_loc(rux, &here);
                if (kiv_rux_src_search_arr(rux, 1))
                    add_cs(r, set(), false);
            } else {
                kiv_rux_src_set_loc(rux, &here);
                add_cs(r, set(), false);
            }
        }
        return 0;
    }
    case zop_G:
    case zop_g:
        add_device(r, 0, set(), false);
        return 0;
    case zop_K:
    case zop_k:
        add_device(r, 2, set(), false);
        return 0;
    case zop_RG:
    case zop_rg:
        add_device(r, 1, set(), false);
        return 0;
    // Images are listed with their colour space. Forms are listed and then either copied from
    // their finished set or opened as a new frame.
    case zop_Do: {
        const char *n = name_operand(c, 0);
        if (n == nullptr)
            return 0;
        c->goto_res(zrc_xobject, n);
        rux_fileloc xloc;
        kiv_rux_src_get_loc(rux, &xloc);
        if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "Subtype"))
            rux_fail(rux, 4366, "Subtype", "/XObject");
        if (kiv_rux_src_ctok(rux) != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_name);
        // Copied because the source goes back to the object before the name is compared.
        const std::string subtype = kiv_rux_src_sval(rux);
        kiv_rux_src_set_loc(rux, &xloc);
        if (subtype == "Image") {
            // No set is passed, so the test below can tell whether the image is new to the set;
            // its colour space needs adding only then.
            const int im = add_hlres(r, nullptr, zr_images);
            if (!set()->has(zr_images, im)) {
                set()->add(zr_images, im);
                add_cs_pg(r, set(), r->images[static_cast<size_t>(im)].cs);
            }
            return 0;
        }
        if (subtype != "Form")
            rux_fail_format(rux, UNIT, 4);
        const int tm = add_hlres(r, set(), zr_templates);
        const int form = own_set(r, zr_templates, tm);
        if (r->sets[static_cast<size_t>(form)].complete) {
            // The form was walked through before, perhaps on another page, so its list is taken
            // over without entering it.
            copy_resources(r, form, cur);
            return 1;
        }
        if (walk) {
            rux_fileloc loc;
            // Only a form that was really entered gets a frame; otherwise the instructions that
            // follow would be booked to the wrong set.
            if (c->enter_xobj(&loc) != 1) {
                kiv_pdc_logg_cond(r->core, 1, trc_zolt,
                                  "\tform XObject '%s' not entered; its resources are skipped\n",
                                  n);
                return 0;
            }
        }
        // the engine enters the form itself; a frame it never enters is dropped by depth
        stack.push_back({form, depth + 1});
        return 0;
    }
    case zop_SCN:
    case zop_scn: {
        const int argc = c->argc();
        if (argc < 1)
            rux_fail_format(rux, UNIT, 5);
        // A pattern's name comes last, after any colour values for an uncoloured pattern. Without
        // a name the operands are plain colour values.
        const char *n = name_operand(c, argc - 1);
        if (n == nullptr)
            return 0;
        c->goto_res(zrc_pattern, n);
        const int pt = add_hlres(r, set(), zr_patterns);
        const int own = own_set(r, zr_patterns, pt);
        if (r->sets[static_cast<size_t>(own)].complete) {
            copy_resources(r, own, cur);
            return 1;
        }
        // A copy of the location, needed twice: for reading the type here and the shading below.
        rux_fileloc ploc = r->locs[zr_patterns][static_cast<size_t>(pt)];
        kiv_rux_src_set_loc(rux, &ploc);
        if (kiv_rux_src_ctok(rux) != rux_tok_dict_open ||
            !kiv_rux_src_search_dict(rux, "PatternType"))
            rux_fail_format(rux, UNIT, 6);
        if (kiv_rux_src_ctok(rux) != rux_tok_int)
            rux_fail_format(rux, UNIT, 7);
        const int type = kiv_rux_src_ival(rux);
        // Type 1 is a tiling pattern with content of its own, type 2 a shading pattern that brings
        // just a colour space.
        if (type == 1) {
            if (walk && c->enter_pattern() == 1)
                stack.push_back({own, depth + 1});
        } else if (type == 2) {
            kiv_rux_src_set_loc(rux, &ploc);
            if (!kiv_rux_src_search_dict(rux, "Shading") ||
                kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                rux_fail_format(rux, UNIT, 8);
            if (!kiv_rux_src_search_dict(rux, "ColorSpace"))
                rux_fail_format(rux, UNIT, 9);
            // The space goes into the current set, because a shading pattern has no content that
            // would fill a set of its own.
            add_cs(r, set(), false);
        }
        return 0;
    }
    case zop_Tf:
        if (const char *n = name_operand(c, 0)) {
            // a font the page's set already holds, met again by the same name: nothing to add
            rux_fileloc loc;
            // The short way is taken only when nothing is logged, as add_hlres would write its
            // lines for a font met again too.
            if (!loggable(r) && c->res_known(zrc_font, n, &loc)) {
                const int index = find_res(r, zr_fonts, loc);
                if (index >= 0 && set()->has(zr_fonts, index))
                    return 0;
            }
            c->goto_res(zrc_font, n);
            add_hlres(r, set(), zr_fonts);
        }
        return 0;
    case zop_gs:
        if (const char *n = name_operand(c, 0)) {
            c->goto_res(zrc_extgstate, n);
            add_hlres(r, set(), zr_extgstates);
        }
        return 0;
    case zop_sh:
        if (const char *n = name_operand(c, 0)) {
            c->goto_res(zrc_shading, n);
            // As with images, the colour space is added only when the shading is new to the set.
            const int sh = add_hlres(r, nullptr, zr_shadings);
            if (!set()->has(zr_shadings, sh)) {
                set()->add(zr_shadings, sh);
                add_cs_pg(r, set(), r->shading_cs[static_cast<size_t>(sh)]);
            }
        }
        return 0;
    case zop_nested_end:
        if (stack.size() > 1) {
            // Nested content has ended: its set is now complete for later uses, and its resources
            // also count for the content that called it. cur still names the inner set after the
            // pop.
            r->sets[static_cast<size_t>(cur)].complete = true;
            stack.pop_back();
            copy_resources(r, cur, stack.back().set);
        }
        return 0;
    case zop_eod:
        // Frames still open at the end of the page are dropped without being marked complete,
        // because their content was not seen to its end.
        stack.resize(1);
        // Output without a colour space having been chosen uses gray, the initial colour of a
        // page.
        if (c->output_wo_explicit_cs())
            add_device(r, 0, set(), false);
        r->sets[static_cast<size_t>(stack.front().set)].complete = true;
        return 0;
    default:
        return 0;
    }
}

// One instruction; a broken resource costs that instruction only (a warning), never the walk.
int eval_contained(zolt_rctx *r, zolt_content *c, int op, std::vector<zr_frame> &stack, bool walk)
{
    int answer = 0;
    if (kiv_pdc_try(r->core, [&] { answer = eval_instr(r, c, op, stack, walk); })) {
        kiv_pdc_pass_no_damage(r->core, pdc_passes::internal_too);
        kiv_pdc_warning(r->core, -1, nullptr, nullptr, nullptr, nullptr);
        // The page is closed even when its last instruction fails; otherwise it would stay open
        // and be walked again at the next request.
        if (op == zop_eod) {
            stack.resize(1);
            r->sets[static_cast<size_t>(stack.front().set)].complete = true;
        }
    }
    return answer;
}

// Walks the content of one page, counted from 0, and leaves its set complete. A second call
// returns at once.
void collect_page(zolt_rctx *r, int page)
{
    const int s = page_set(r, page);
    if (r->sets[static_cast<size_t>(s)].complete)
        return;
    rux_context *rux = r->rux;
    zolt_res_hooks *h = hooks(r);
    zolt_content *content = nullptr;
    if (kiv_pdc_try(r->core, [&] {
            const rux_page *pg = kiv_rux_get_page(rux, page + 1);
            if (pg != nullptr)
                content = h->open_page(rux, pg);
        })) {
        kiv_pdc_pass_no_damage(r->core, pdc_passes::internal_too);
        // a page that cannot be read or decoded uses no resources we could find
        kiv_pdc_warning(r->core, -1, nullptr, nullptr, nullptr, nullptr);
        content = nullptr;
    }
    // Takes over the content object, so it is deleted on every way out from here.
    std::unique_ptr<zolt_content> owner(content);
    if (content == nullptr) {
        // An unreadable page counts as done with an empty set, so it is not opened again for each
        // question.
        r->sets[static_cast<size_t>(s)].complete = true;
        return;
    }
    // A half-fed stack of the engine is no longer needed: this walk starts at the beginning of the
    // page and completes the set, after which kiv_zolt_eval_instr answers 1 without a stack.
    // Resources already listed are not doubled.
    r->stacks.erase(page);
    std::vector<zr_frame> stack{{s, 1}};
    for (;;) {
        const int op = content->next();
        eval_contained(r, content, op, stack, true);
        if (op == zop_eod)
            break;
    }
}

void collect_all(zolt_rctx *r)
{
    if (r->all_collected)
        return;
    // each page object once: the page count is the file's claim, and a tree that lists a node
    // twice repeats its pages, whose resources are the same
    if (kiv_pdc_try(r->core, [&] {
            // Pages are numbered from 1 by the reader and from 0 here.
            kiv_rux_pg_each_page(r->rux, [&](int n, int) { collect_page(r, n - 1); });
        })) {
        kiv_pdc_pass_no_damage(r->core, pdc_passes::internal_too);
        // no page tree: the pages collected so far are all there are
        kiv_pdc_warning(r->core, -1, nullptr, nullptr, nullptr, nullptr);
    }
    // Set after a failure too, so a broken page tree is not walked again and again.
    r->all_collected = true;
}

// ---- answers -------------------------------------------------------------------------------

void number(zolt_answer *ans, double v) { kiv_zolt_set_pso_props(ans, zolt_number, v); }
void boolean(zolt_answer *ans, bool v) { kiv_zolt_set_pso_props(ans, zolt_boolean, v ? 1 : 0); }
// The string is handed to the ring of the context, so the answer does not point into s; num
// carries its length in bytes.
void text(zolt_context *z, zolt_answer *ans, int type, const std::string &s)
{
    ans->pseudo = 1;
    ans->type = type;
    ans->str = zolt_ring_string(z, s);
    ans->num = static_cast<double>(s.size());
}

// Moves to loc and walks rest from there (nothing found for an invalid location).
void walk_from(zolt_context *z, zolt_answer *ans, const rux_fileloc &loc, const char *rest)
{
    if (!kiv_rux_src_loc_valid(&loc))
        return;
    kiv_rux_src_set_loc(z->rux, &loc);
    int tok = rux_tok_null;
    // The answer receives a token only when the rest of the path was resolved; otherwise it stays
    // as the caller set it.
    if (kiv_zolt_get_restpath(z, rest, &tok) == nullptr)
        ans->tok = tok;
}

bool cs_getter(zolt_rctx *r, int index, zolt_answer *ans, const char *key, int len,
               const char *rest)
{
    // Answers true as soon as the key is one of the pseudo keys, even if it does not fit the
    // family or has a path behind it. get_resource then leaves the answer empty and does not look
    // the key up in the file.
    const zr_cs &c = r->cs[static_cast<size_t>(index)];
    const int f = c.family();
    zolt_context *z = r->z;
    if (kiv_zolt_check_name(key, len, "alternateid")) {
        if ((f == cs_Separation || f == cs_DeviceN) && *rest == 0)
            number(ans, c.base);
    } else if (kiv_zolt_check_name(key, len, "alternateonly")) {
        if (*rest == 0)
            boolean(ans, c.flags & cs_altonly_bit);
    } else if (kiv_zolt_check_name(key, len, "baseid")) {
        if (f == cs_Indexed && *rest == 0)
            number(ans, c.base);
    } else if (kiv_zolt_check_name(key, len, "colorantname")) {
        if (f == cs_Separation)
            walk_from(z, ans, c.loc2, rest);
    } else if (kiv_zolt_check_name(key, len, "colorantnames")) {
        if (f == cs_DeviceN)
            walk_from(z, ans, c.loc2, rest);
    } else if (kiv_zolt_check_name(key, len, "components")) {
        if (*rest == 0)
            number(ans, c.components);
    } else if (kiv_zolt_check_name(key, len, "csarray")) {
        // Only a space written as an array can be walked like one; for a plain name the answer
        // stays empty.
        if (c.flags & cs_array_bit)
            walk_from(z, ans, r->locs[zr_colorspaces][static_cast<size_t>(index)], rest);
    } else if (kiv_zolt_check_name(key, len, "name")) {
        if (*rest == 0)
            text(z, ans, zolt_string, cs_apinames[f]);
    } else {
        return false;
    }
    return true;
}

bool fn_getter(zolt_rctx *r, int index, zolt_answer *ans, const char *key, int len,
               const char *rest)
{
    const zolt_font_props &p = r->fonts[static_cast<size_t>(index)];
    zolt_context *z = r->z;
    // These keys all give plain numbers, so one loop over a table serves them.
    struct metric {
        const char *key;
        double value;
    } const metrics[] = {{"ascender", p.ascender},   {"capheight", p.capheight},
                         {"descender", p.descender}, {"xheight", p.xheight},
                         {"weight", p.weight},       {"italicangle", p.italicangle}};
    bool handled = true;
    if (kiv_zolt_check_name(key, len, "embedded"))
        boolean(ans, p.embedded);
    else if (kiv_zolt_check_name(key, len, "vertical"))
        boolean(ans, p.vertical);
    else if (kiv_zolt_check_name(key, len, "name"))
        text(z, ans, zolt_name, p.name);
    else if (kiv_zolt_check_name(key, len, "fullname"))
        text(z, ans, zolt_name, p.fullname);
    else if (kiv_zolt_check_name(key, len, "type"))
        text(z, ans, zolt_string, p.type);
    else {
        handled = false;
        for (const metric &m : metrics)
            if (kiv_zolt_check_name(key, len, m.key)) {
                number(ans, m.value);
                handled = true;
            }
    }
    if (handled && *rest != 0) {
        // a pseudo key has no parts
        ans->pseudo = 0;
        ans->type = -1;
        ans->str = nullptr;
        ans->tok = rux_tok_null;
    }
    return handled;
}

bool im_getter(zolt_rctx *r, int index, zolt_answer *ans, const char *key, int len,
               const char *rest)
{
    const zr_image &im = r->images[static_cast<size_t>(index)];
    zolt_context *z = r->z;
    // Full and short names lead to the same answer, whichever spelling the image itself uses.
    auto is = [&](const char *a, const char *b) {
        return kiv_zolt_check_name(key, len, a) || kiv_zolt_check_name(key, len, b);
    };
    const bool alone = *rest == 0;
    if (kiv_zolt_check_name(key, len, "bpc")) {
        if (alone)
            number(ans, im.bpc);
    } else if (kiv_zolt_check_name(key, len, "colorspaceid")) {
        if (alone)
            number(ans, im.cs);
    } else if (kiv_zolt_check_name(key, len, "mergetype")) {
        // The flags are boiled down to one type: no flag, or the standalone flag among them, gives
        // 0; artificial alone gives artificial; any other combination counts as a fragment.
        if (alone)
            number(ans, im.merge == 0 || (im.merge & ZOLT_MERGE_STANDALONE) ? 0
                        : im.merge == ZOLT_MERGE_ARTIFICIAL                 ? ZOLT_MERGE_ARTIFICIAL
                                                                            : ZOLT_MERGE_FRAGMENT);
    } else if (kiv_zolt_check_name(key, len, "filterinfo")) {
        if (!im.has_filter)
            return true;
        // The dictionary's size is 3, for the keys name, supported and decodeparms handled below.
        if (alone)
            return kiv_zolt_set_pso_props(ans, zolt_dict, 3), true;
        int n = 0;
        // rest is not empty at this point, so stepping one character on stays within the string
        // even before the slash is tested.
        const char *k2 = rest + 1;
        const char *rest2 = kiv_zolt_skip_name(k2, &n);
        if (*rest != '/')
            return true;
        if (kiv_zolt_check_name(k2, n, "name")) {
            if (*rest2 == 0)
                text(z, ans, zolt_name, im.filter);
        } else if (kiv_zolt_check_name(k2, n, "supported")) {
            if (*rest2 == 0)
                boolean(ans, im.decodable);
        } else if (kiv_zolt_check_name(k2, n, "decodeparms")) {
            walk_from(z, ans, im.dp_main, rest2);
        }
    } else if (is("BitsPerComponent", "BPC")) {
        // Answers what the file says, in contrast to the bpc key above, and only when the file
        // says something.
        if (alone && im.bpc_given >= 0)
            number(ans, im.bpc_given);
    } else if (is("ColorSpace", "CS")) {
        walk_from(z, ans, im.l_cs, rest);
    } else if (is("Decode", "D")) {
        walk_from(z, ans, im.l_decode, rest);
    } else if (is("DecodeParms", "DP")) {
        walk_from(z, ans, im.l_dp, rest);
    } else if (is("Filter", "F")) {
        walk_from(z, ans, im.l_filter, rest);
    } else if (is("Height", "H")) {
        if (alone)
            number(ans, im.height);
    } else if (is("Width", "W")) {
        if (alone)
            number(ans, im.width);
    } else if (is("ImageMask", "IM")) {
        if (alone)
            boolean(ans, im.imagemask);
    } else if (is("Interpolate", "I")) {
        if (alone)
            boolean(ans, im.interpolate);
    } else {
        return false;
    }
    return true;
}

bool sh_getter(zolt_rctx *r, int index, zolt_answer *ans, const char *key, int len,
               const char *rest)
{
    if (!kiv_zolt_check_name(key, len, "colorspaceid"))
        return false;
    if (*rest == 0)
        number(ans, r->shading_cs[static_cast<size_t>(index)]);
    return true;
}

void get_resource(zolt_rctx *r, zolt_answer *ans, int kind, int index, const char *rest)
{
    zolt_context *z = r->z;
    const rux_fileloc loc = r->locs[kind][static_cast<size_t>(index)];
    // Records without a place in the file, such as the device spaces, can answer pseudo keys but
    // cannot be walked.
    const bool located = kiv_rux_src_loc_valid(&loc) != 0;
    if (located)
        kiv_rux_src_set_loc(r->rux, &loc);
    if (*rest == 0) {
        if (located)
            ans->tok = kiv_rux_src_ctok(r->rux);
        else
            kiv_zolt_set_pso_props(ans, zolt_dict, 0);
        return;
    }
    if (*rest == '/') {
        int len = 0;
        const char *key = rest + 1;
        const char *after = kiv_zolt_skip_name(key, &len);
        // Pseudo keys go first; only a key no getter claims is looked up in the object in the
        // file.
        bool handled = false;
        switch (kind) {
        case zr_colorspaces:
            handled = cs_getter(r, index, ans, key, len, after);
            break;
        case zr_fonts:
            handled = fn_getter(r, index, ans, key, len, after);
            break;
        case zr_images:
            handled = im_getter(r, index, ans, key, len, after);
            break;
        case zr_shadings:
            handled = sh_getter(r, index, ans, key, len, after);
            break;
        default:
            break;
        }
        if (handled || !located)
            return;
        // The getters may have moved the source, and the walk has to start at the resource.
        kiv_rux_src_set_loc(r->rux, &loc);
        ans->tok = zolt_walk(z, rest) ? kiv_rux_src_ctok(r->rux) : rux_tok_null;
        return;
    }
    if (*rest == '[' && located)
        ans->tok = zolt_walk(z, rest) ? kiv_rux_src_ctok(r->rux) : rux_tok_null;
}

zolt_rctx *rctx_of(zolt_context *z)
{
    if (z->rctx == nullptr) {
        // The memory comes from the core's allocator and the object is built in it by placement
        // new, so it must be released by the explicit destructor call and kiv_pdc_free in
        // kiv_zolt_rctx_delete, not by delete.
        void *mem = kiv_pdc_calloc(z->core, sizeof(zolt_rctx), "zolt_rctx_new");
        z->rctx = new (mem) zolt_rctx(z);
    }
    init_lists(z->rctx);
    return z->rctx;
}

// For callers that only look something up: it does not build the lists as a side effect.
zolt_rctx *rctx_if_made(zolt_context *z)
{
    return z->rctx != nullptr && z->rctx->made ? z->rctx : nullptr;
}

} // namespace

// ---- interfaces ----------------------------------------------------------------------------

void kiv_zolt_rctx_delete(zolt_context *z)
{
    if (z->rctx != nullptr) {
        z->rctx->~zolt_rctx();
        kiv_pdc_free(z->core, z->rctx);
        z->rctx = nullptr;
    }
    // The context owns the hooks, so they go with it; both pointers are cleared, and a second call
    // does nothing.
    delete z->res_hooks;
    z->res_hooks = nullptr;
}

bool kiv_rux_zolt_has_hooks(const zolt_context *z) { return z->res_hooks != nullptr; }

void kiv_rux_zolt_set_hooks(zolt_context *z, zolt_res_hooks *hooks)
{
    // Installing the same object again must not delete it; a different one replaces and frees the
    // old.
    if (z->res_hooks != hooks)
        delete z->res_hooks;
    z->res_hooks = hooks;
}

int kiv_zolt_res_lookup(const char *text)
{
    // Compares only the beginning of text, as an index or a path may follow: fonts[0]/name gives
    // the fonts kind, and the rest is left to the caller.
    for (int i = 0; i < zr_kinds; ++i)
        if (strncmp(text, res_names[i], strlen(res_names[i])) == 0)
            return i;
    return -1;
}

const char *kiv_zolt_res_name(int kind) { return res_names[kind]; }

void kiv_zolt_get_hlres(zolt_context *z, zolt_answer *ans, const char *p, int kind)
{
    zolt_rctx *r = rctx_of(z);
    if (*p == 0) {
        // Only a question for the length needs the complete list and pays for walking every page;
        // otherwise the size known so far is used.
        if (ans->prefix == zp_length)
            collect_all(r);
        return zolt_composite_alone(z, ans, zolt_array, static_cast<double>(r->locs[kind].size()));
    }
    int i = 0;
    p = kiv_zolt_get_idx(z, p, &i, ans->path);
    // An index already in the list is answered without walking further pages. The cast turns a
    // negative index into a huge one, which the test below then refuses.
    if (static_cast<size_t>(i) >= r->locs[kind].size() && !r->all_collected)
        collect_all(r);
    if (static_cast<size_t>(i) >= r->locs[kind].size())
        return;
    get_resource(r, ans, kind, i, p);
}

void kiv_zolt_get_pg_hlres(zolt_context *z, zolt_answer *ans, const char *p, int kind, int page)
{
    zolt_rctx *r = rctx_of(z);
    if (*p == 0) {
        // page counts from 0 here, as in collect_page.
        if (ans->prefix == zp_length)
            collect_page(r, page);
        auto it = r->page_sets.find(page);
        const size_t n =
            it != r->page_sets.end() ? r->sets[static_cast<size_t>(it->second)].count(kind) : 0;
        return zolt_composite_alone(z, ans, zolt_array, static_cast<double>(n));
    }
    int i = 0;
    p = kiv_zolt_get_idx(z, p, &i, ans->path);
    collect_page(r, page);
    // The page's own numbering differs from the document's: its i-th resource is translated by
    // at() into the index of the document list.
    const zr_set &s = r->sets[static_cast<size_t>(page_set(r, page))];
    if (i < 0 || static_cast<size_t>(i) >= s.count(kind))
        return;
    get_resource(r, ans, kind, s.at(kind, static_cast<size_t>(i)), p);
}

// Fed by the engine with one instruction at a time while it processes the page itself. The answer
// 1 means nothing is left to collect, for the whole page or for the form or pattern just named.
int kiv_zolt_eval_instr(zolt_context *z, zolt_content *page, int pageno, int op)
{
    if (z->mode != zolt_mode_full)
        return 1; // no resource lists in minimum mode: nothing to collect
    zolt_rctx *r = rctx_of(z);
    const int n = pageno - 1;
    const int s = page_set(r, n);
    // A page finished earlier, by this way or by collect_page, is not collected twice.
    if (r->sets[static_cast<size_t>(s)].complete)
        return 1;
    // an instruction the walk ignores changes nothing: the frames it would drop are dropped by
    // the next instruction that counts (every change of depth is one)
    if (op == zop_other)
        return 0;
    // The stack has to outlive the call, since the frames opened by one instruction are needed by
    // those that follow.
    auto it = r->stacks.find(n);
    if (it == r->stacks.end())
        it = r->stacks.emplace(n, std::vector<zr_frame>{{s, 1}}).first;
    // The engine enters forms by itself, so nothing is entered from here.
    const int answer = eval_contained(r, page, op, it->second, false);
    if (op == zop_eod)
        r->stacks.erase(n);
    return answer;
}

int kiv_rux_zolt_find_resource(zolt_context *z, const rux_fileloc *loc, int kind)
{
    // Looks only among what is already known; -1 does not say that the document lacks the
    // resource.
    zolt_rctx *r = rctx_if_made(z);
    if (r == nullptr || kind < 0 || kind >= zr_kinds)
        return -1;
    return find_res(r, kind, *loc);
}

std::vector<int> kiv_rux_zolt_page_resources(zolt_context *z, int page, int kind)
{
    if (kind < 0 || kind >= zr_kinds || page < 0)
        rux_fail_internal(z->rux, UNIT, 2);
    zolt_rctx *r = rctx_of(z);
    // Makes sure the set is complete before it is copied out in the order the resources were met.
    collect_page(r, page);
    const zr_set &s = r->sets[static_cast<size_t>(page_set(r, page))];
    std::vector<int> out;
    const size_t n = s.count(kind);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(s.at(kind, i));
    return out;
}

int kiv_rux_zolt_font_index(zolt_context *z, const rux_fileloc *loc)
{
    if (z->mode != zolt_mode_full)
        return -1;
    zolt_rctx *r = rctx_of(z);
    // A font already known is answered without touching the source.
    int index = find_res(r, zr_fonts, *loc);
    if (index >= 0)
        return index;
    kiv_rux_src_set_loc(z->rux, loc);
    if (kiv_pdc_try(z->core, [&] { index = add_hlres(r, nullptr, zr_fonts); })) {
        kiv_pdc_pass_no_damage(z->core, pdc_passes::internal_too);
        // the record stays with what its parser could read
        kiv_pdc_warning(z->core, -1, nullptr, nullptr, nullptr, nullptr);
        // The record was registered before its parser failed, so it can still be found by
        // location.
        index = find_res(r, zr_fonts, *loc);
    }
    // The source is put back on the font whether or not the parser succeeded, since reading the
    // font moves it.
    kiv_rux_src_set_loc(z->rux, loc);
    return index;
}

void kiv_rux_zolt_set_font_data(zolt_context *z, int font, const zolt_font_props *props)
{
    // Takes over the metrics alone; names, type and the embedded and vertical marks stay as
    // parsed. An unknown font index is ignored without an error.
    zolt_rctx *r = rctx_if_made(z);
    if (r == nullptr || font < 0 || static_cast<size_t>(font) >= r->fonts.size())
        return;
    zolt_font_props &p = r->fonts[static_cast<size_t>(font)];
    p.ascender = props->ascender;
    p.capheight = props->capheight;
    p.descender = props->descender;
    p.xheight = props->xheight;
    p.weight = props->weight;
    p.italicangle = props->italicangle;
}

// ---- image registry ------------------------------------------------------------------------

int kiv_rux_zolt_register_img(zolt_context *z, const zolt_img_desc *desc)
{
    // Makes one image record for an image put together from several. The components have to be
    // indexes of images already in the list, and there has to be at least one.
    zolt_rctx *r = rctx_of(z);
    if (desc->components.empty())
        rux_fail_internal(z->rux, UNIT, 11);
    for (int c : desc->components)
        if (c < 0 || static_cast<size_t>(c) >= r->images.size())
            rux_fail_internal(z->rux, UNIT, 12);
    if (static_cast<int64_t>(desc->components.size()) > rux_limit::zolt_resources)
        rux_fail_limit(z->rux, "zolt_resources", static_cast<long long>(desc->components.size()));
    // Height and component list identify a merged image: registering height 200 with components 3,
    // 4, 5 twice gives the same index, and the second description is not looked at further.
    auto key = std::make_pair(desc->height, desc->components);
    auto found = r->artificial.find(key);
    if (found != r->artificial.end())
        return found->second;
    // A copy and not a reference, because append may move the list.
    const zr_image model = r->images[static_cast<size_t>(desc->components.front())];
    rux_fileloc none{};
    const int index = append(r, zr_images, none);
    zr_image &im = r->images[static_cast<size_t>(index)];
    // Everything not set below, such as filter and decode parameters, is taken from the first
    // component.
    im = model;
    im.merge = ZOLT_MERGE_ARTIFICIAL;
    im.height = desc->height;
    im.width = desc->width;
    im.components = desc->components;
    im.self = index;
    for (int i = 0; i < 3; ++i)
        im.words[i] = desc->words[i];
    im.cs_override = desc->cs_override;
    im.bpc_override = desc->bpc_override;
    im.cs_before = -1;
    im.bpc_before = -1;
    // The value -1 stands for no override. Otherwise the old value is kept beside the new one, so
    // both can be reported.
    if (desc->bpc_override != -1) {
        im.bpc_before = im.bpc;
        im.bpc = desc->bpc_override;
    }
    if (desc->cs_override != -1) {
        if (desc->cs_override < 0 || static_cast<size_t>(desc->cs_override) >= r->cs.size())
            rux_fail_internal(z->rux, UNIT, 13);
        im.cs_before = im.cs;
        im.cs = desc->cs_override;
        // The location follows the override too, so a path below ColorSpace leads into the new
        // space.
        im.l_cs = r->locs[zr_colorspaces][static_cast<size_t>(desc->cs_override)];
    }
    // Paths that are no pseudo keys are walked in the first component's dictionary. The location
    // is set only in locs and not in the map, so a search by location still finds the component
    // itself.
    r->locs[zr_images][static_cast<size_t>(index)] =
        r->locs[zr_images][static_cast<size_t>(desc->components.front())];
    // The flag is added to those already there, as a component may carry another mark.
    for (int c : desc->components)
        r->images[static_cast<size_t>(c)].merge |= ZOLT_MERGE_FRAGMENT;
    r->artificial.emplace(std::move(key), index);
    return index;
}

// Replaces all merge flags of the image, including the fragment mark set by a registration.
void kiv_rux_zolt_set_imgtype(zolt_context *z, int image, int value)
{
    zolt_rctx *r = rctx_of(z);
    if (image < 0 || static_cast<size_t>(image) >= r->images.size())
        rux_fail_internal(z->rux, UNIT, 14);
    r->images[static_cast<size_t>(image)].merge = value;
}

void kiv_rux_zolt_get_ip_img(zolt_context *z, int image, zolt_img_info *out)
{
    zolt_rctx *r = rctx_of(z);
    if (image < 0 || static_cast<size_t>(image) >= r->images.size())
        rux_fail_internal(z->rux, UNIT, 15);
    const zr_image &im = r->images[static_cast<size_t>(image)];
    out->height = im.height;
    out->width = im.width;
    out->components = im.components;
    for (int i = 0; i < 3; ++i)
        out->words[i] = im.words[i];
    out->cs = im.cs;
    out->bpc = im.bpc;
    // Without an override the value before equals the value now. An image of 8 bits overridden to
    // 1 gives bpc 1 and bpc_before 8; without the override both are 8.
    out->cs_before = im.cs_override != -1 ? im.cs_before : im.cs;
    out->bpc_before = im.bpc_override != -1 ? im.bpc_before : im.bpc;
}
