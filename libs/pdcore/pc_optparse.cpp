// Option-list parser and keyword tables.
#include "pc_optparse.h"

#include "pc_chartabs.h"
#include "pc_contain.h"
#include "pc_file.h"
#include "pc_geom.h"
#include "pc_limits.h"
#include "pc_logging.h"
#include "pc_output.h"
#include "pc_pool.h"
#include "pc_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Turns option text such as "name=value name2={a b}" into typed values, checked against a table of
// definition rows. kiv_pdc_parse_optionlist_ext logs a masked copy, creates the list in temporary
// memory and lets the parser read name and value pairs, convert them, check the rows against each
// other and sort the result by name. kiv_pdc_get_optvalues then finds options by binary search and
// records the hit in lastopt, which the "lastopt" functions read, so they must follow a successful
// lookup. Parse errors are recorded in the core first and leave the parser as a parse_failed
// exception.
bool eq_ci(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           kiv_pdc_strincmp(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

bool starts_ci(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && eq_ci(s.substr(0, prefix.size()), prefix);
}

// Integer option text: signed 32 bits, or unsigned 32 bits when unsig is set.
bool text2integer(std::string_view text, bool unsig, double *result)
{
    // The view points into longer text without a terminator of its own, so a terminated copy is
    // needed. A double holds every signed or unsigned 32-bit value exactly.
    std::string t(text);
    if (unsig) {
        uint32_t u;
        bool ok = kiv_pdc_str2integer(t.c_str(), PDC_INT_UNSIGNED, &u);
        *result = u;
        return ok;
    }
    int32_t i;
    bool ok = kiv_pdc_str2integer(t.c_str(), 0, &i);
    *result = i;
    return ok;
}

// The elements of a list text; flags as for kiv_pdc_split_stringlist.
std::vector<std::string> split_text(pdc_core *core, const std::string &text, const char *seps,
                                    int flags)
{
    char **list = nullptr;
    // Only the magnitude of the returned count is used. The elements are copied into strings of
    // their own, so the result does not depend on the split list.
    int n = std::abs(kiv_pdc_split_stringlist(core, text.c_str(), seps, flags, &list));
    pdc_stringlist_guard guard{core, list};
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out.emplace_back(list[i]);
    return out;
}

// Number of elements of a list text.
int count_elements(pdc_core *core, const std::string &text, const char *seps, int flags)
{
    return std::abs(kiv_pdc_split_stringlist(core, text.c_str(), seps, flags, nullptr));
}

} // namespace

// ---- keyword tables ---------------------------------------------------------------------------

const pdc_keylist pdc_compatibility_keylist[] = {
    {"1.0", 100},     {"1.1", 110},     {"1.2", 120},     {"1.3", 130},     {"1.4", 140},
    {"1.5", 150},     {"1.6", 160},     {"1.7", 170},     {"1.7ext1", 171}, {"1.7ext2", 172},
    {"1.7ext3", 173}, {"1.7ext4", 174}, {"1.7ext5", 175}, {"1.7ext6", 176}, {"1.7ext7", 177},
    {"1.7ext8", 178}, {"1.7ext9", 179}, {"2.0", 200},     {nullptr, 0}};

const pdc_keylist pdc_handling_keytable[] = {
    {"legacy", -11}, {"honorlang", -10}, {"unicode", -3}, {nullptr, 0}};

const pdc_keylist pdc_generictypes[] = {
    {"boolean", pdc_booleanlist},   {"string", pdc_stringlist},
    {"keyword", pdc_keywordlist},   {"integer", pdc_integerlist},
    {"float", pdc_floatlist},       {"double", pdc_doublelist},
    {"scalar", pdc_scalarlist},     {"unichar", pdc_unicharlist},
    {"polyline", pdc_polylinelist}, {nullptr, 0}};

// Indexed by option type, so the entries must stay in the order of the type codes. The sizes serve
// both to allocate the value array and to copy it out in kiv_pdc_get_optvalues, so each must match
// the element type that convert writes.
const int pdc_typesizes[] = {sizeof(int),    sizeof(char *), sizeof(int),
                             sizeof(int),    sizeof(float),  sizeof(double),
                             sizeof(double), sizeof(int),    sizeof(pdc_polyline)};

// Callers must compare with PDC_KEY_NOTFOUND instead of testing for a negative result, since
// tables such as pdc_handling_keytable hold negative codes.
int kiv_pdc_get_keycode(const char *word, const pdc_keylist *keylist)
{
    if (word == nullptr || keylist == nullptr)
        return PDC_KEY_NOTFOUND;
    for (const pdc_keylist *k = keylist; k->word != nullptr; ++k)
        if (strcmp(word, k->word) == 0)
            return k->code;
    return PDC_KEY_NOTFOUND;
}

int kiv_pdc_get_keycode_ci(const char *word, const pdc_keylist *keylist)
{
    const char *w = kiv_pdc_get_int_keyword(word, keylist);
    if (w == nullptr)
        return PDC_KEY_NOTFOUND;
    // The first search returned the table's own pointer, so comparing addresses is enough to find
    // its row again.
    for (const pdc_keylist *k = keylist; k->word != nullptr; ++k)
        if (k->word == w)
            return k->code;
    return PDC_KEY_NOTFOUND;
}

// When several rows share a code, the word of the first one is returned.
const char *kiv_pdc_get_keyword(int code, const pdc_keylist *keylist)
{
    if (keylist == nullptr)
        return nullptr;
    for (const pdc_keylist *k = keylist; k->word != nullptr; ++k)
        if (k->code == code)
            return k->word;
    return nullptr;
}

// Returns the table's spelling, not the caller's, so the result stays usable after the caller's
// text is gone.
const char *kiv_pdc_get_int_keyword(const char *word, const pdc_keylist *keylist)
{
    if (word == nullptr || keylist == nullptr)
        return nullptr;
    for (const pdc_keylist *k = keylist; k->word != nullptr; ++k)
        if (eq_ci(word, k->word))
            return k->word;
    return nullptr;
}

// ---- parsed lists -----------------------------------------------------------------------------

namespace
{

constexpr int LIST_UTF8 = 0x200; // list text began with a UTF-8 byte-order mark
// The three OPT_TAKEN bits record what kiv_pdc_save_lastopt has handed to the caller; release_opt
// must not free those parts.
constexpr int OPT_TAKEN_VALUES = 1;
constexpr int OPT_TAKEN_FIRST = 2;
constexpr int OPT_TAKEN_ORIG = 4;
constexpr int OPT_UTF8 = 0x200;
constexpr const char *PARSE_CALLER = "pdc_parse_optionlist";
constexpr const char *WHITE = " \f\n\r\t\v";
constexpr const char *WHITE_EQ = " \f\n\r\t\v=";
constexpr const char *MASK = "***";
// Longest piece of option text, in bytes, that fail_value puts into an error message.
constexpr size_t PARM_CUT = 256;

const char BOM[] = "\xEF\xBB\xBF";

// One parsed option.
struct pdc_option_value {
    // Row of the definition table. It stays set after release, so the name and not this index
    // tells whether the slot is in use.
    int defidx;
    // The name from the definition row, not the spelling in the text. An empty name marks a
    // released slot, which searches by row must skip.
    const char *name;
    int flags;
    int num;
    // Array of num elements, each of the size pdc_typesizes gives for the type. It is null when
    // the option was given without elements.
    void *val;
    char *origval;
    char *relbits;  // bit array of PDC_OPT_MARKED_MAX bits
    char *percbits; // bit array of PDC_OPT_MARKED_MAX bits
};

// Thrown inside the parser after the error has been recorded.
struct parse_failed {
};

// The equals sign counts as white space, so "a=1", "a = 1" and "a 1" all read the same.
bool is_sep(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '=';
}

const char *skip_seps(const char *p, const char *end)
{
    while (p < end && is_sep(*p))
        ++p;
    return p;
}

bool has_bom(std::string_view s) { return s.size() >= 3 && s.substr(0, 3) == BOM; }

int count_rows(const pdc_option_def *defs)
{
    int n = 0;
    while (defs[n].name != nullptr)
        ++n;
    return n;
}

// The row a name selects: exact names first, then "no" + name for boolean rows, row by row.
int find_row(const pdc_option_def *defs, std::string_view name, bool *positive)
{
    for (int i = 0; defs[i].name != nullptr; ++i) {
        std::string_view row = defs[i].name;
        // Both tests are made on one row before the next is tried, so the table order decides: a
        // boolean row "x" placed before a row "nox" takes the name "nox" for itself.
        if (eq_ci(name, row)) {
            *positive = true;
            return i;
        }
        if (defs[i].type == pdc_booleanlist && name.size() >= 2 + row.size() &&
            starts_ci(name, "no") && eq_ci(name.substr(2, row.size()), row)) {
            *positive = false;
            return i;
        }
    }
    return -1;
}

// Name token at p: returns its end. The first character always belongs to it.
const char *name_token_end(const char *p, const char *end)
{
    const char *q = p + 1;
    while (q < end && !is_sep(*q))
        ++q;
    return q;
}

// Splits "name[n]" off; returns 0, 1464 (illegal syntax) or 1466 (illegal length).
int split_value_length(std::string_view tok, std::string_view *name, std::string_view *ntext,
                       long long *vlen)
{
    *name = tok;
    *vlen = 0;
    // "text[5]" yields the name "text", the length text "5" and vlen 5. "text[5" fails with 1464
    // and "text[0]" with 1466. A vlen of 0 afterwards means that no length was given.
    size_t b = tok.rfind('[');
    if (b == std::string_view::npos)
        return 0;
    if (tok.back() != ']')
        return 1464;
    *name = tok.substr(0, b);
    *ntext = tok.substr(b + 1, tok.size() - b - 2);
    double v = 0;
    if (!text2integer(*ntext, false, &v) || v < 1)
        return 1466;
    *vlen = static_cast<long long>(v);
    return 0;
}

struct value_read {
    // Also set on an error, so that the caller can quote the text read so far.
    const char *stop; // position after the value
    int error;        // 0, 1470 (brace open) or 1472 (brace missing)
};

// Copies a braced value from p into out (which has room for the rest of the text plus one).
value_read read_value(const char *p, const char *end, char *out, size_t *outlen)
{
    // Outer braces are dropped, inner ones are copied, and separators inside braces are data. At
    // most one byte is written per byte read, so the output never outgrows the input.
    int depth = 0;
    // Length of the run of backslashes just before the current character. The continue in the
    // backslash branch skips the reset at the end of the loop, which lets the run grow.
    size_t nbs = 0;
    size_t n = 0;
    while (p < end) {
        char c = *p;
        if (depth == 0 && is_sep(c))
            break;
        if (c == '\\') {
            out[n++] = c;
            ++nbs;
            ++p;
            continue;
        }
        if (c == '{' || c == '}') {
            if (nbs % 2 == 1) {
                // An odd run of backslashes makes the brace plain text. At the outer level the
                // escapes are removed: {a\}b} gives a}b, and three backslashes before a brace
                // leave one. Deeper down they are kept, so {{a\}b}} gives {a\}b} and the inner
                // element still carries its escape.
                if (depth <= 1)
                    n -= (nbs + 1) / 2;
                out[n++] = c;
            } else if (c == '{') {
                if (++depth > 1)
                    out[n++] = c;
            } else {
                // A closing brace without an opening one ends the value with depth -1, reported as
                // 1472. The position moves past it so that the quoted text includes it.
                if (--depth < 0) {
                    ++p;
                    break;
                }
                if (depth > 0)
                    out[n++] = c;
            }
        } else {
            out[n++] = c;
        }
        nbs = 0;
        ++p;
    }
    out[n] = 0;
    *outlen = n;
    return {p, depth > 0 ? 1470 : depth < 0 ? 1472 : 0};
}

// Returns the codes used in pdc_compatibility_keylist, 170 for "1.7" for instance. The newest
// version is tested first, so a row with several flags needs the highest one; 0 means no
// requirement.
unsigned int version_bits_needed(unsigned int flags)
{
    if (flags & PDC_OPT_PDC_2_0)
        return 200;
    if (flags & PDC_OPT_PDC_1_73)
        return 173;
    if (flags & PDC_OPT_PDC_1_7)
        return 170;
    if (flags & PDC_OPT_PDC_1_6)
        return 160;
    if (flags & PDC_OPT_PDC_1_5)
        return 150;
    if (flags & PDC_OPT_PDC_1_4)
        return 140;
    return 0;
}

char *dup_string(pdc_core *core, std::string_view s, const char *caller)
{
    // two terminating zero bytes, so that the copy also ends UTF-16 text
    auto *c = static_cast<char *>(kiv_pdc_malloc(core, static_cast<long>(s.size() + 2), caller));
    if (c == nullptr)
        return nullptr;
    memcpy(c, s.data(), s.size());
    c[s.size()] = 0;
    c[s.size() + 1] = 0;
    return c;
}

} // namespace

// Lives in the temporary memory of the core and owns everything below it except the definition
// table, which must outlive the list. The struct is created zeroed, so delete_list_tmp finds null
// in members that were not filled yet.
struct pdc_optionlist {
    pdc_core *core;
    const pdc_option_def *defs;
    char *given;   // bit array: one bit per definition row, plus one
    // Reused for each option, so a value must be copied out before the next one is read.
    char *valbuf;  // value text of the option being read
    pdc_vtr *opts; // parsed options, created with the first one
    int flags;
    // Index into opts of the last option found by kiv_pdc_get_optvalues, or -1. A lookup that
    // finds nothing leaves it on the earlier option.
    int lastopt;
};

namespace
{

bool row_given(const pdc_optionlist *l, int i) { return kiv_pdc_getbit(l->given, i) != 0; }
void set_given(pdc_optionlist *l, int i, bool on)
{
    if (on)
        kiv_pdc_setbit(l->given, i);
    else
        kiv_pdc_delbit(l->given, i);
}

// Frees what the list still owns of one option and leaves an empty slot. The slot is not removed
// from the vector: slot_for can refill it, and a second release finds only null pointers.
void release_opt(pdc_optionlist *l, pdc_option_value *o)
{
    pdc_core *core = l->core;
    const pdc_option_def &def = l->defs[o->defidx];
    if (!(o->flags & OPT_TAKEN_VALUES) && o->val != nullptr) {
        if (def.type == pdc_stringlist) {
            auto **s = static_cast<char **>(o->val);
            // When the first string was handed out, freeing starts at the second; the array itself
            // still belongs to the list.
            for (int i = (o->flags & OPT_TAKEN_FIRST) ? 1 : 0; i < o->num; ++i)
                kiv_pdc_free(core, s[i]);
        } else if (def.type == pdc_polylinelist) {
            auto *pl = static_cast<pdc_polyline *>(o->val);
            for (int i = 0; i < o->num; ++i)
                kiv_pdc_free(core, pl[i].p);
        }
        kiv_pdc_free(core, o->val);
    }
    if (!(o->flags & OPT_TAKEN_ORIG))
        kiv_pdc_free(core, o->origval);
    kiv_pdc_free(core, o->relbits);
    kiv_pdc_free(core, o->percbits);
    // Clearing the bit makes check_rows treat the option as never given.
    set_given(l, o->defidx, false);
    o->val = nullptr;
    o->origval = nullptr;
    o->relbits = o->percbits = nullptr;
    o->name = "";
    o->num = 0;
    o->flags = 0;
}

// Gives a new element the look of a released slot: null pointers, no values, and an empty name
// instead of a null one, because searches read name[0] without a null test.
void reclaim_opt(void *elem)
{
    auto *o = static_cast<pdc_option_value *>(elem);
    memset(o, 0, sizeof *o);
    o->name = "";
}

// The context is the list that slot_for passes when it creates the vector.
void release_opt_elem(void *context, void *elem)
{
    release_opt(static_cast<pdc_optionlist *>(context), static_cast<pdc_option_value *>(elem));
}

const pdc_vtr_ced opt_ced = {sizeof(pdc_option_value), reclaim_opt, release_opt_elem, nullptr};
const pdc_vtr_parms opt_parms = {0, 5, 2};

// The vector exists only once an option has been stored, so an empty list text leaves it null.
int numopts(const pdc_optionlist *l) { return l->opts != nullptr ? kiv_pdc_vtr_size(l->opts) : 0; }

pdc_option_value *opt_at(const pdc_optionlist *l, int i)
{
    return kiv_pdc_vtr_at<pdc_option_value>(l->opts, i);
}

void delete_list_tmp(void *opaque, void *mem)
{
    auto *l = static_cast<pdc_optionlist *>(mem);
    pdc_core *core = static_cast<pdc_core *>(opaque);
    // The options go first: releasing each one clears its bit in the given array, which therefore
    // has to exist until the vector is gone.
    kiv_pdc_vtr_delete(l->opts);
    kiv_pdc_free(core, l->valbuf);
    kiv_pdc_free(core, l->given);
    l->opts = nullptr;
    l->valbuf = nullptr;
    l->given = nullptr;
}

// State of one parse.
struct parser {
    pdc_core *core;
    pdc_optionlist *list;
    const pdc_option_def *defs;

    [[noreturn]] void fail(int errnum, const char *p1, const char *p2 = nullptr,
                           const char *p3 = nullptr)
    {
        // The message is recorded before the throw, because parse_failed carries no data and the
        // catch in kiv_pdc_parse_optionlist_ext only decides between raising and returning null.
        kiv_pdc_set_errmsg(core, errnum, p1, p2, p3, nullptr);
        throw parse_failed{};
    }
    [[noreturn]] void fail_value(int errnum, const pdc_option_def &def, std::string_view text,
                                 const char *p3 = nullptr)
    {
        // a secret never reaches an error message
        if (def.flags & PDC_OPT_PASSWORD)
            text = MASK;
        std::string cut(text.substr(0, std::min(text.size(), PARM_CUT)));
        fail(errnum, def.name, cut.c_str(), p3);
    }

    const char *shown(const pdc_option_def &def, const char *value) const
    {
        return (def.flags & PDC_OPT_PASSWORD) ? MASK : value;
    }

    // An option given twice keeps its last value. Its old slot is emptied and reused, so a name
    // occurs once in the vector and the binary search has a single match.
    pdc_option_value *slot_for(int defidx)
    {
        if (row_given(list, defidx)) {
            for (int i = 0; i < numopts(list); ++i) {
                pdc_option_value *o = opt_at(list, i);
                if (o->defidx == defidx && o->name[0] != 0) {
                    kiv_pdc_logg_cond(core, 5, trc_optlist,
                                      "\t\t\tprevious option found, will be removed\n");
                    release_opt(list, o);
                    return o;
                }
            }
        }
        if (list->opts == nullptr) {
            list->opts = kiv_pdc_vtr_new(core, &opt_ced, list, &opt_parms);
            if (list->opts == nullptr)
                throw parse_failed{}; // an error is pending already
        }
        pdc_option_value *o = kiv_pdc_vtr_push<pdc_option_value>(list->opts);
        if (o == nullptr)
            throw parse_failed{};
        return o;
    }

    // Number conversion shared by number options and polyline coordinates. index counts the
    // values that may carry a mark.
    double to_number(const pdc_option_def &def, pdc_option_value *o, std::string_view text,
                     int index, bool integer)
    {
        // A trailing "r" or "%" is cut off and remembered as a mark at the given index, if the row
        // allows it. "50%" yields 0.5 with its percent bit set. Only marked values are limited to
        // PDC_OPT_MARKED_MAX; plain numbers beyond that index are accepted.
        std::string_view t = text;
        bool percent = false;
        if ((def.flags & PDC_OPT_RELATIVE) && !t.empty() && t.back() == 'r') {
            if (index >= PDC_OPT_MARKED_MAX)
                fail(1457, def.name, "256");
            t.remove_suffix(1);
            if (o->relbits != nullptr)
                kiv_pdc_setbit(o->relbits, index);
        } else if ((def.flags & PDC_OPT_PERCENT) && !t.empty() && t.back() == '%') {
            if (index >= PDC_OPT_MARKED_MAX)
                fail(1456, def.name, "256");
            t.remove_suffix(1);
            if (o->percbits != nullptr)
                kiv_pdc_setbit(o->percbits, index);
            percent = true;
        }
        double d;
        if (integer) {
            // A minimum of 0 or more selects unsigned reading, which admits values up to
            // 4294967295.
            if (!text2integer(t, def.minval >= 0, &d))
                fail_value(1412, def, text);
        } else if (!kiv_pdc_str2double(std::string(t).c_str(), &d)) {
            fail_value(1412, def, text);
        }
        if (percent) {
            // The range of 0 to 100 is tested on the number as written, before the division. Any
            // later bounds check sees the fraction, so limits in such rows must be given as
            // fractions too.
            if (def.flags & PDC_OPT_PERCRANGE) {
                if (d < 0)
                    fail_value(1417, def, t);
                if (d > 100)
                    fail_value(1419, def, t);
            }
            d /= 100;
        }
        return d;
    }

    void check_bounds(const pdc_option_def &def, std::string_view text, double d)
    {
        if (d < def.minval)
            fail_value(1416, def, text, kiv_pdc_errprintf(core, "%g", def.minval));
        if (d > def.maxval)
            fail_value(1418, def, text, kiv_pdc_errprintf(core, "%g", def.maxval));
        // Values closer to zero than 0.000001 count as zero here.
        if ((def.flags & PDC_OPT_NOZERO) && std::fabs(d) < 1e-06)
            fail_value(1420, def, text);
    }

    int keycode(const pdc_option_def &def, const char *word) const
    {
        return (def.flags & PDC_OPT_CASESENS) ? kiv_pdc_get_keycode(word, def.keylist)
                                              : kiv_pdc_get_keycode_ci(word, def.keylist);
    }

    void convert_polyline(const pdc_option_def &def, pdc_option_value *o, const std::string &text,
                          int *marks, pdc_polyline *out)
    {
        std::vector<std::string> nums = split_text(core, text, WHITE, 0);
        size_t n = nums.size();
        if (n % 2 == 1)
            fail(1442, def.name);
        if ((def.flags & PDC_OPT_ISBOX) && n != 4)
            fail_value(1452, def, text);
        if ((def.flags & PDC_OPT_ISCIRCLE) && n != 4)
            fail_value(1460, def, text);
        // Curves take three points, or six numbers, per segment.
        if ((def.flags & PDC_OPT_BEZIER) && n % 6 != 0)
            fail_value(1462, def, text);
        if (def.flags & PDC_OPT_CLOSEPOLY) {
            // Smallest count of numbers for a closed shape: 6 are three points, 12 are two curve
            // segments. The message gives points, hence the division by 2.
            size_t least = (def.flags & PDC_OPT_BEZIER) ? 12 : 6;
            if (n < least)
                fail_value(1458, def, text,
                           kiv_pdc_errprintf(core, "%d", static_cast<int>(least / 2)));
        }
        std::vector<double> v(n);
        for (size_t k = 0; k < n; ++k) {
            int code = def.keylist != nullptr ? keycode(def, nums[k].c_str()) : PDC_KEY_NOTFOUND;
            // A keyword may stand for a coordinate and takes no mark index. In "left 50%" with
            // "left" as a keyword, the 50% gets index 0, not 1. Numbers here do not pass
            // check_bounds.
            if (code != PDC_KEY_NOTFOUND)
                v[k] = code;
            else
                v[k] = to_number(def, o, nums[k], (*marks)++, false);
        }
        // The four numbers are replaced by the normalised corners, so the polyline holds two
        // points: (llx, lly) and (urx, ury).
        if (def.flags & PDC_OPT_ISBOX) {
            pdc_rectangle box{v[0], v[1], v[2], v[3]};
            if (!kiv_pdc_normalize_box(&box, 0))
                fail(1453, def.name,
                     kiv_pdc_errprintf(core, "llx=%g, lly=%g, urx=%g, ury=%g", box.llx, box.lly,
                                       box.urx, box.ury));
            v = {box.llx, box.lly, box.urx, box.ury};
        }
        std::vector<pdc_point> points;
        points.reserve(n / 2 + 1);
        for (size_t k = 0; k + 1 < n; k += 2)
            points.push_back({v[k], v[k + 1]});
        // The first point is repeated at the end, so three given points are stored as four; the
        // extra place was reserved above.
        if ((def.flags & PDC_OPT_CLOSEPOLY) && !points.empty())
            points.push_back(points.front());
        kiv_pdc_init_polyline(out);
        kiv_pdc_modify_polyline(core, points.data(), static_cast<int>(points.size()), out);
    }

    void convert(const pdc_option_def &def, pdc_option_value *o, const std::string &text, int i,
                 bool positive, void *chartab, int *marks)
    {
        char *base = static_cast<char *>(o->val);
        switch (def.type) {
        case pdc_booleanlist: {
            // A negated name turns the written value round: with the row "x", "nox=false" stores
            // 1. For a bare "nox" the caller passes the text "false" with positive set, so it is
            // not inverted twice.
            int *dst = reinterpret_cast<int *>(base) + i;
            if (eq_ci(text, "true"))
                *dst = positive ? 1 : 0;
            else if (eq_ci(text, "false"))
                *dst = positive ? 0 : 1;
            else
                fail_value(1408, def, text);
            break;
        }
        case pdc_stringlist: {
            if (def.flags & PDC_OPT_NOSPACES) {
                if (count_elements(core, text, WHITE, PDC_SPLIT_ISOPTLIST) > 1)
                    fail_value(1426, def, text);
            }
            // For strings the row's minimum and maximum limit the length in bytes, counting a
            // byte-order mark if there is one.
            double len = static_cast<double>(text.size());
            if (len < def.minval)
                fail_value(1422, def, text,
                           kiv_pdc_errprintf(core, "%d", static_cast<int>(def.minval)));
            if (len > def.maxval)
                fail_value(1424, def, text,
                           kiv_pdc_errprintf(core, "%d", static_cast<int>(def.maxval)));
            reinterpret_cast<char **>(base)[i] = dup_string(core, text, PARSE_CALLER);
            break;
        }
        case pdc_keywordlist: {
            int code = keycode(def, text.c_str());
            if (code == PDC_KEY_NOTFOUND)
                fail_value(1414, def, text);
            reinterpret_cast<int *>(base)[i] = code;
            break;
        }
        case pdc_unicharlist: {
            int code = def.keylist != nullptr ? keycode(def, text.c_str()) : PDC_KEY_NOTFOUND;
            // Keywords win over the reading as a character, and their codes are stored without a
            // bounds check.
            if (code == PDC_KEY_NOTFOUND) {
                code = kiv_pdc_string2unicode(core, text.c_str(), static_cast<int>(def.flags),
                                              static_cast<pdc_char_callback *>(chartab),
                                              def.keylist, 0);
                if (code < 0)
                    fail_value(1415, def, text);
                check_bounds(def, text, code);
            }
            reinterpret_cast<int *>(base)[i] = code;
            break;
        }
        case pdc_integerlist:
        case pdc_floatlist:
        case pdc_doublelist:
        case pdc_scalarlist: {
            double d = 0;
            bool done = false;
            // With PDC_OPT_KEYLIST1 only the first element may be a keyword. Where keywords apply,
            // PDC_OPT_INTLIST makes them mandatory, so a plain number fails with 1410.
            if (def.keylist != nullptr && (!(def.flags & PDC_OPT_KEYLIST1) || i == 0)) {
                int code = keycode(def, text.c_str());
                if (code != PDC_KEY_NOTFOUND) {
                    d = code;
                    done = true;
                } else if (def.flags & PDC_OPT_INTLIST) {
                    fail_value(1410, def, text);
                }
            }
            if (!done) {
                // The mark index advances only for numbers, not for keywords, and runs on over all
                // elements of the option.
                d = to_number(def, o, text, (*marks)++, def.type == pdc_integerlist);
                check_bounds(def, text, d);
            }
            // Values above 2147483647 do not fit an int, so they pass through unsigned and keep
            // their bit pattern: 4294967295 is stored as -1. Callers of such rows must read the
            // element as unsigned.
            if (def.type == pdc_integerlist)
                reinterpret_cast<int *>(base)[i] =
                    d < 0 ? static_cast<int>(d) : static_cast<int>(static_cast<unsigned int>(d));
            else if (def.type == pdc_floatlist)
                reinterpret_cast<float *>(base)[i] = static_cast<float>(d);
            else
                reinterpret_cast<double *>(base)[i] = d;
            break;
        }
        case pdc_polylinelist:
            convert_polyline(def, o, text, marks, reinterpret_cast<pdc_polyline *>(base) + i);
            break;
        default:
            fail(1400, def.name);
        }
    }

    void store_values(int defidx, bool positive, std::string_view value, void *chartab)
    {
        const pdc_option_def &def = defs[defidx];
        kiv_pdc_logg_cond(core, 5, trc_optlist, "\t\t\tvalue {%s} detected\n",
                          shown(def, list->valbuf));
        pdc_option_value *o = slot_for(defidx);
        // Row, name and given bit are set before anything below can fail, because release_opt
        // needs the row to know how to free the values.
        o->defidx = defidx;
        o->name = def.name;
        set_given(list, defidx, true);

        bool str = def.type == pdc_stringlist;
        if (str && has_bom(value))
            o->flags |= OPT_UTF8;
        std::vector<std::string> elems;
        // A row for a single string takes the whole value as one element, so its spaces survive
        // and an empty value still counts as one string.
        if (str && def.maxnum <= 1) {
            elems.emplace_back(value);
        } else {
            elems =
                split_text(core, std::string(value),
                           (def.flags & PDC_OPT_EQUALSIGN) ? WHITE_EQ : WHITE, PDC_SPLIT_ISOPTLIST);
        }
        // This is the text after read_value has removed the outer braces, not the option as
        // written.
        if (def.flags & PDC_OPT_SAVEORIG)
            o->origval = dup_string(core, value, PARSE_CALLER);

        int count = static_cast<int>(std::min<size_t>(elems.size(), 0x7FFFFFFF));
        if (count < def.minnum)
            fail(1402, def.name, kiv_pdc_errprintf(core, "%d", def.minnum));
        if (count > def.maxnum)
            fail(1404, def.name, kiv_pdc_errprintf(core, "%d", def.maxnum));
        // The flags name the count that is refused: PDC_OPT_ODDNUM rejects 1, 3, 5 and
        // PDC_OPT_EVENNUM rejects 0, 2, 4.
        if ((def.flags & PDC_OPT_ODDNUM) && count % 2 == 1)
            fail(1442, def.name);
        if ((def.flags & PDC_OPT_EVENNUM) && count % 2 == 0)
            fail(1444, def.name);

        // An empty list such as {} in a row that permits it leaves the array null. The row still
        // counts as given, yet kiv_pdc_get_optvalues returns 0 for it.
        if (count > 0) {
            // Zeroed, and num is set before the conversion starts: if an element fails,
            // release_opt walks the whole array and finds null where nothing was stored yet.
            o->val = kiv_pdc_calloc(core, static_cast<long>(count) * pdc_typesizes[def.type],
                                    PARSE_CALLER);
            if (o->val == nullptr)
                throw parse_failed{};
        }
        o->num = count;
        if (def.flags & PDC_OPT_RELATIVE)
            o->relbits = kiv_pdc_bitarr_new(core, PDC_OPT_MARKED_MAX);
        if (def.flags & PDC_OPT_PERCENT)
            o->percbits = kiv_pdc_bitarr_new(core, PDC_OPT_MARKED_MAX);

        int marks = 0;
        for (int i = 0; i < count; ++i)
            convert(def, o, elems[static_cast<size_t>(i)], i, positive, chartab, &marks);

        // The elements are flags to be combined: 1 and 4 become the single value 5, and the count
        // drops to 1.
        if ((def.flags & PDC_OPT_BUILDOR) && count > 1 &&
            (def.type == pdc_integerlist || def.type == pdc_keywordlist)) {
            int *v = static_cast<int *>(o->val);
            for (int i = 1; i < count; ++i)
                v[0] |= v[i];
            o->num = 1;
        }
    }

    // Applies the rules between rows. The two "IF1" flags look at the row directly above, so
    // moving rows in a definition table changes their meaning.
    void check_rows()
    {
        bool any = false;
        for (int i = 0; defs[i].name != nullptr; ++i)
            if (defs[i].flags & (PDC_OPT_REQUIRED | PDC_OPT_IGNOREIF1 | PDC_OPT_REQUIRIF1))
                any = true;
        if (!any)
            return;
        for (int i = 0; defs[i].name != nullptr; ++i) {
            const pdc_option_def &def = defs[i];
            // Read afresh for each row, as a dropped option has lost its bit. With rows A, B and C
            // all given, and B and C ignored after their predecessor, B is dropped because of A,
            // and C then stays.
            bool prev = i > 0 && row_given(list, i - 1);
            if (row_given(list, i)) {
                if ((def.flags & PDC_OPT_IGNOREIF1) && prev) {
                    kiv_pdc_warning(core, 1436, def.name, defs[i - 1].name, nullptr, nullptr);
                    for (int k = 0; k < numopts(list); ++k) {
                        pdc_option_value *o = opt_at(list, k);
                        if (o->defidx == i && o->name[0] != 0)
                            release_opt(list, o);
                    }
                }
            } else if ((def.flags & PDC_OPT_REQUIRED) ||
                       ((def.flags & PDC_OPT_REQUIRIF1) && prev)) {
                fail(1428, def.name);
            }
        }
    }

    void log_results()
    {
        if (!kiv_pdc_logg_is_enabled(core, 1, trc_optlist))
            return;
        kiv_pdc_logg(core, "\tParsing results:\n");
        // Walks the definition table instead of the sorted options, so the log follows the table
        // order and can name the options that were not given.
        for (int i = 0; defs[i].name != nullptr; ++i) {
            const pdc_option_def &def = defs[i];
            const pdc_option_value *o = nullptr;
            for (int k = 0; k < numopts(list); ++k) {
                const pdc_option_value *ok = opt_at(list, k);
                if (ok->defidx == i && ok->name[0] != 0)
                    o = ok;
            }
            if (o == nullptr) {
                kiv_pdc_logg_cond(core, 5, trc_optlist, "\t\t\"%s\" not specified\n", def.name);
                continue;
            }
            kiv_pdc_logg(core, "\tOption \"%s\": %d value%s found\n", def.name, o->num,
                         o->num == 1 ? "" : "s");
            for (int v = 0; v < o->num; ++v) {
                switch (def.type) {
                case pdc_booleanlist:
                    kiv_pdc_logg(core, "\tValue %d: {%s}\n", v + 1,
                                 static_cast<int *>(o->val)[v] ? "true" : "false");
                    break;
                case pdc_stringlist: {
                    const char *s = static_cast<char **>(o->val)[v];
                    // The trailing 0 is the length argument that belongs to %T and means
                    // NUL-terminated text.
                    kiv_pdc_logg(core, "\tValue %d: {%T}\n", v + 1, shown(def, s), 0);
                    break;
                }
                case pdc_floatlist:
                    kiv_pdc_logg(core, "\tValue %d: %f\n", v + 1,
                                 static_cast<double>(static_cast<float *>(o->val)[v]));
                    break;
                case pdc_doublelist:
                case pdc_scalarlist:
                    kiv_pdc_logg(core, "\tValue %d: %f\n", v + 1, static_cast<double *>(o->val)[v]);
                    break;
                case pdc_polylinelist: {
                    const pdc_polyline &pl = static_cast<pdc_polyline *>(o->val)[v];
                    kiv_pdc_logg(core, "\t\t#%d: ", v + 1);
                    for (int k = 0; k < pl.np; ++k)
                        kiv_pdc_logg(core, "%f,%f  ", pl.p[k].x, pl.p[k].y);
                    kiv_pdc_logg(core, "\n");
                    break;
                }
                default:
                    kiv_pdc_logg(core, "\tValue %d: %d\n", v + 1, static_cast<int *>(o->val)[v]);
                }
            }
        }
    }

    void run(const char *p, const char *end, void *chartab)
    {
        // At the top of each pass p stands on the first character of a name, which the skipping of
        // separators before and at the end of the loop ensures.
        while (p < end) {
            const char *tokend = name_token_end(p, end);
            std::string_view tok(p, static_cast<size_t>(tokend - p));
            std::string_view name, ntext;
            long long vlen = 0;
            int e = split_value_length(tok, &name, &ntext, &vlen);
            if (e == 1464)
                fail(1464, std::string(tok).c_str());
            if (e == 1466)
                fail(1466, std::string(name).c_str(), std::string(ntext).c_str());

            bool positive = true;
            int idx = find_row(defs, name, &positive);
            if (idx < 0)
                fail(1400, std::string(name).c_str());
            const pdc_option_def &def = defs[idx];
            // The type later indexes pdc_typesizes, so a row with a type out of range must stop
            // here.
            if (def.type < pdc_booleanlist || def.type > pdc_polylinelist)
                fail(1400, std::string(name).c_str());
            kiv_pdc_logg_cond(core, 5, trc_optlist, "\t\tname \"%.*s\" detected\n",
                              static_cast<int>(name.size()), name.data());
            kiv_pdc_logg_cond(core, 5, trc_optlist, "\t\t\ttype: %s\n",
                              kiv_pdc_get_keyword(def.type, pdc_generictypes));

            p = skip_seps(tokend, end);
            // Only a boolean may end the text without a value.
            if (def.type != pdc_booleanlist && p >= end)
                fail(1406, def.name);
            unsigned int need = version_bits_needed(def.flags);
            if (need != 0 && static_cast<unsigned int>(core->compatibility) < need)
                fail(1432, def.name, kiv_pdc_get_pdf_fullversion(core->compatibility));
            if (def.flags & PDC_OPT_UNSUPP) {
                kiv_pdc_logg_cond(core, 5, trc_optlist, "\t\t\tunsupported!\n");
                fail(1439, def.name);
            }

            char *buf = list->valbuf;
            size_t len = 0;
            bool conv_positive = positive;
            // With an explicit length the bytes are taken as they are, braces and backslashes
            // included: "name[4]={ab}c}" yields "ab}c". Enclosing braces are optional and not part
            // of the count, hence the step of n + 2 when they are present.
            if (vlen > 0) {
                size_t n = static_cast<size_t>(vlen);
                const char *start = p;
                if (p < end && *p == '{') {
                    if (static_cast<size_t>(end - p - 1) < n)
                        fail(1468, def.name, kiv_pdc_errprintf(core, "%lld", vlen));
                    if (static_cast<size_t>(end - p - 1) == n || p[1 + n] != '}')
                        fail(1470, def.name,
                             std::string(start, std::min<size_t>(end - start, PARM_CUT)).c_str());
                    start = p + 1;
                    p += n + 2;
                } else {
                    if (static_cast<size_t>(end - p) < n)
                        fail(1468, def.name, kiv_pdc_errprintf(core, "%lld", vlen));
                    p += n;
                }
                memcpy(buf, start, n);
                buf[n] = 0;
                len = n;
            } else if (def.type == pdc_booleanlist &&
                       !starts_ci({p, static_cast<size_t>(end - p)}, "true") &&
                       !starts_ci({p, static_cast<size_t>(end - p)}, "false")) {
                // A boolean without "true" or "false" after it gets its value from the name. p is
                // not moved, because the text that follows is the next option.
                strcpy(buf, positive ? "true" : "false");
                len = strlen(buf);
                conv_positive = true;
            } else {
                const char *vstart = p;
                value_read r = read_value(p, end, buf, &len);
                if (r.error != 0) {
                    // The quoted text is taken from the source, since the buffer has already lost
                    // the outer braces.
                    std::string written(vstart, static_cast<size_t>(r.stop - vstart));
                    if (def.flags & PDC_OPT_PASSWORD)
                        written = MASK;
                    fail_value(r.error, def, written);
                }
                p = r.stop;
            }
            store_values(idx, conv_positive, std::string_view(buf, len), chartab);
            p = skip_seps(p, end);
        }
        check_rows();
        // Must come after the last change to the options and use the same strcmp order as
        // kiv_pdc_get_optvalues. Slots emptied by check_rows have an empty name and sort to the
        // front.
        if (list->opts != nullptr)
            kiv_pdc_vtr_sort_c(list->opts, [](const void *a, const void *b) {
                return strcmp(static_cast<const pdc_option_value *>(a)->name,
                              static_cast<const pdc_option_value *>(b)->name);
            });
        log_results();
    }
};

} // namespace

pdc_optionlist *kiv_pdc_parse_optionlist(pdc_core *core, const char *text,
                                         const pdc_option_def *defs, int raise)
{
    return kiv_pdc_parse_optionlist_ext(core, text, defs, nullptr, raise);
}

pdc_optionlist *kiv_pdc_parse_optionlist_ext(pdc_core *core, const char *text,
                                             const pdc_option_def *defs, void *chartab, int raise)
{
    // The option text goes to the log only in its masked form.
    if (kiv_pdc_logg_is_enabled(core, 1, trc_optlist))
        kiv_pdc_logg(core, "\n\tOption list: \"%T\"\n", kiv_pdc_mask_optlist(core, text, defs), 0);
    if (text == nullptr)
        text = "";
    size_t len = strlen(text);
    const char *end = text + len;
    const char *p = skip_seps(text, end);
    int lflags = 0;
    // A byte-order mark at the start covers the whole list: kiv_pdc_is_lastopt_utf8 then answers
    // true for every option.
    if (has_bom({p, static_cast<size_t>(end - p)})) {
        p = skip_seps(p + 3, end);
        lflags |= LIST_UTF8;
    }

    auto *list = static_cast<pdc_optionlist *>(
        kiv_pdc_calloc_tmp(core, sizeof(pdc_optionlist), PARSE_CALLER, core, delete_list_tmp));
    if (list == nullptr)
        return nullptr;
    list->core = core;
    list->defs = defs;
    list->flags = lflags;
    list->lastopt = -1;
    list->given = kiv_pdc_bitarr_new(core, count_rows(defs) + 1);
    // The buffer has to hold the longest possible value, which is the whole text, and also the
    // word "false" that a bare boolean writes: five letters and the terminator make the six extra
    // bytes.
    list->valbuf =
        static_cast<char *>(kiv_pdc_malloc(core, static_cast<long>(len + 6), PARSE_CALLER));

    parser ps{core, list, defs};
    try {
        if (list->given == nullptr || list->valbuf == nullptr)
            throw parse_failed{}; // an error is pending already
        ps.run(p, end, chartab);
    } catch (const parse_failed &) {
        kiv_pdc_free_tmp(core, list);
        // With raise unset the caller gets null and the error stays recorded in the core.
        if (raise)
            kiv_pdc_rethrow(core);
        return nullptr;
    }
    return list;
}

// Values obtained from the list and not taken over with kiv_pdc_save_lastopt must not be used
// after this call.
void kiv_pdc_cleanup_optionlist(pdc_core *core, pdc_optionlist *list)
{
    if (list != nullptr)
        kiv_pdc_free_tmp(core, list);
}

int kiv_pdc_get_optvalues(const char *name, pdc_optionlist *list, void *dest, void **values)
{
    if (values != nullptr)
        *values = nullptr;
    if (list == nullptr || name == nullptr)
        return 0;
    int lo = 0, hi = numopts(list) - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        pdc_option_value *o = opt_at(list, mid);
        // Names are compared with case, so callers must use the exact spelling of the definition
        // table, whatever the list text used.
        int c = strcmp(name, o->name);
        if (c == 0) {
            list->lastopt = mid;
            if (o->num == 0)
                return 0;
            const pdc_option_def &def = list->defs[o->defidx];
            if (dest != nullptr) {
                // A single string is copied as characters, cut to maxval bytes, so dest needs
                // maxval + 1 bytes. For other rows dest receives the elements themselves and needs
                // room for maxnum of them; for string lists these are pointers that the list still
                // owns.
                if (def.type == pdc_stringlist && def.maxnum <= 1) {
                    const char *s = static_cast<char **>(o->val)[0];
                    size_t n = strlen(s);
                    if (def.maxval >= 0 && static_cast<double>(n) > def.maxval)
                        n = static_cast<size_t>(def.maxval);
                    memcpy(dest, s, n);
                    static_cast<char *>(dest)[n] = 0;
                } else {
                    memcpy(dest, o->val, static_cast<size_t>(o->num) * pdc_typesizes[def.type]);
                }
            }
            // The caller gets the list's own array, not a copy.
            if (values != nullptr)
                *values = o->val;
            return o->num;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

// Passes ownership of parts of the last option found to the caller, who must then free them. Null
// means that there is no such option, it has no values, the part was taken already or the mode
// does not fit the type.
void *kiv_pdc_save_lastopt(pdc_optionlist *list, int mode)
{
    if (list == nullptr || list->lastopt < 0 || list->lastopt >= numopts(list))
        return nullptr;
    pdc_option_value *o = opt_at(list, list->lastopt);
    if (o->num == 0)
        return nullptr;
    bool str = list->defs[o->defidx].type == pdc_stringlist;
    // Nothing is handed out twice, and nothing from an array the caller owns already.
    switch (mode) {
    case PDC_TAKE_VALUES:
        if (o->flags & (OPT_TAKEN_VALUES | OPT_TAKEN_FIRST))
            return nullptr;
        o->flags |= OPT_TAKEN_VALUES;
        return o->val;
    case PDC_TAKE_FIRSTSTRING:
        // Taking the first string also rules out taking the array later, since one of its elements
        // then belongs to somebody else.
        if (!str || (o->flags & (OPT_TAKEN_VALUES | OPT_TAKEN_FIRST)))
            return nullptr;
        o->flags |= OPT_TAKEN_FIRST;
        return static_cast<char **>(o->val)[0];
    case PDC_TAKE_ORIGTEXT:
        if (o->origval == nullptr || (o->flags & OPT_TAKEN_ORIG))
            return nullptr;
        o->flags |= OPT_TAKEN_ORIG;
        return o->origval;
    case PDC_COPY_FIRSTSTRING:
        // A string that was handed out may have been freed by its new owner, so it can no longer
        // serve as the source of a copy.
        if (!str || (o->flags & (OPT_TAKEN_VALUES | OPT_TAKEN_FIRST)))
            return nullptr;
        return dup_string(list->core, static_cast<char **>(o->val)[0], "pdc_save_lastopt");
    default:
        return nullptr;
    }
}

bool kiv_pdc_is_lastopt_utf8(pdc_optionlist *list)
{
    if (list == nullptr)
        return false;
    if (list->flags & LIST_UTF8)
        return true;
    return list->lastopt >= 0 && list->lastopt < numopts(list) &&
           (opt_at(list, list->lastopt)->flags & OPT_UTF8);
}

int kiv_pdc_get_opt_utf8strings(const char *name, pdc_optionlist *list, int mode, void **values)
{
    void *vals = nullptr;
    int n = kiv_pdc_get_optvalues(name, list, nullptr, &vals);
    // Strings that were taken are left alone, because the loop below frees and replaces them in
    // the array.
    if (n > 0 && list->defs[opt_at(list, list->lastopt)->defidx].type == pdc_stringlist &&
        !(opt_at(list, list->lastopt)->flags & (OPT_TAKEN_VALUES | OPT_TAKEN_FIRST)) &&
        kiv_pdc_is_lastopt_utf8(list)) {
        auto **s = static_cast<char **>(vals);
        for (int i = 0; i < n; ++i) {
            if (has_bom(s[i]))
                continue;
            // The marked text is built before the old string is freed. The copy goes back into the
            // list's array, so a repeated call finds the mark and changes nothing.
            std::string marked = std::string(BOM) + s[i];
            char *c = dup_string(list->core, marked, "pdc_strdup_withbom");
            kiv_pdc_free(list->core, s[i]);
            s[i] = c;
        }
    }
    if (n > 0)
        kiv_pdc_save_lastopt(list, mode);
    if (values != nullptr)
        *values = vals;
    return n;
}

const char *kiv_pdc_get_opt_filename(const char *name, pdc_optionlist *list)
{
    void *vals = nullptr;
    if (kiv_pdc_get_optvalues(name, list, nullptr, &vals) < 1 ||
        list->defs[opt_at(list, list->lastopt)->defidx].type != pdc_stringlist)
        return nullptr;
    const char *s = static_cast<char **>(vals)[0];
    // The flag bit 0x2000 is added only when the list or this option was marked as UTF-8.
    int flags = kiv_pdc_is_lastopt_utf8(list) ? 0x2004 : 0x4;
    return kiv_pdc_convert_filename(list->core, s, 0, name, flags);
}

static bool lastopt_mark(pdc_optionlist *list, int index, bool percent)
{
    // The index counts the numbers of the option as to_number counted them, leaving out keywords.
    // Options whose row allows no such mark have no bit array and answer false.
    if (list == nullptr || list->lastopt < 0 || list->lastopt >= numopts(list) || index < 0 ||
        index >= PDC_OPT_MARKED_MAX)
        return false;
    const char *bits =
        percent ? opt_at(list, list->lastopt)->percbits : opt_at(list, list->lastopt)->relbits;
    return bits != nullptr && kiv_pdc_getbit(bits, index) != 0;
}

bool kiv_pdc_is_lastopt_percent(pdc_optionlist *list, int index)
{
    return lastopt_mark(list, index, true);
}

bool kiv_pdc_is_lastopt_relative(pdc_optionlist *list, int index)
{
    return lastopt_mark(list, index, false);
}

// A negated name such as "nox" finds the row "x" as well; the result does not tell the two apart.
int kiv_pdc_find_option(const pdc_option_def *defs, const char *name)
{
    bool positive = false;
    return defs == nullptr || name == nullptr ? -1 : find_row(defs, name, &positive);
}

// Meant for string arrays taken over as a whole; n must be the full count, as further strings
// would not be freed.
void kiv_pdc_cleanup_optstringlist(pdc_core *core, char **strings, int n)
{
    if (strings == nullptr)
        return;
    for (int i = 0; i < n; ++i)
        kiv_pdc_free(core, strings[i]);
    kiv_pdc_free(core, strings);
}

char *kiv_pdc_mask_optlist(pdc_core *core, const char *text, const pdc_option_def *defs)
{
    if (text == nullptr)
        return nullptr;
    // the secrets of the engine's other lists count here too: given in the wrong list by
    // mistake they are no less secret
    const pdc_option_def *other = kiv_pdc_secret_options(core);
    const auto has_secret = [](const pdc_option_def *table) {
        for (int i = 0; table != nullptr && table[i].name != nullptr; ++i)
            if (table[i].flags & PDC_OPT_PASSWORD)
                return true;
        return false;
    };
    // If neither table has a secret row, the loop is skipped and the text is copied unchanged.
    const bool secrets = has_secret(defs) || has_secret(other);
    size_t len = strlen(text);
    const char *end = text + len;
    std::string out;
    // read_value needs somewhere to write, but only its end position is of interest here. The text
    // length plus one is enough room.
    std::string scratch(len + 1, '\0');
    const char *p = text;
    const char *copied = text; // text before this point is in out
    bool masked_rest = false;
    while (secrets) {
        p = skip_seps(p, end);
        if (p == text && has_bom({p, len}))
            p = skip_seps(p + 3, end);
        if (p >= end)
            break;
        const char *tokend = name_token_end(p, end);
        std::string_view tok(p, static_cast<size_t>(tokend - p));
        std::string_view name, ntext;
        long long vlen = 0;
        bool positive = true;
        int idx = -1;
        // From a name that cannot be read or looked up, the start of later values is unknown, so
        // everything from that name on is masked: "a=1 zz=9" with an unknown "zz" becomes "a=1
        // ***".
        if (defs == nullptr || split_value_length(tok, &name, &ntext, &vlen) != 0) {
            masked_rest = true;
            break;
        }
        const pdc_option_def *table = defs;
        idx = find_row(defs, name, &positive);
        if (idx < 0 && other != nullptr) {
            // a secret of another list, given here
            table = other;
            idx = find_row(other, name, &positive);
            // The other table serves only to recognise secrets. A plain option found there is
            // treated as unknown, and the rest of the text is masked.
            if (idx >= 0 && !(other[idx].flags & PDC_OPT_PASSWORD))
                idx = -1;
        }
        if (idx < 0) {
            masked_rest = true;
            break;
        }
        const pdc_option_def &def = table[idx];
        const char *vstart = skip_seps(tokend, end);
        const char *vend;
        // The end of the value must be found by the same rules as in the parser's run, otherwise
        // the masking would end at the wrong place. Changes to the value syntax have to be made in
        // both.
        if (vlen > 0) {
            size_t n = static_cast<size_t>(vlen);
            size_t avail = static_cast<size_t>(end - vstart);
            bool brace = vstart < end && *vstart == '{';
            if (avail < n + (brace ? 2 : 0) || (brace && vstart[1 + n] != '}')) {
                masked_rest = true;
                break;
            }
            vend = vstart + n + (brace ? 2 : 0);
        } else if (def.type == pdc_booleanlist &&
                   !starts_ci({vstart, static_cast<size_t>(end - vstart)}, "true") &&
                   !starts_ci({vstart, static_cast<size_t>(end - vstart)}, "false")) {
            // A bare boolean has no value, so the next pass starts right after its name.
            p = tokend;
            continue;
        } else {
            size_t n;
            value_read r = read_value(vstart, end, scratch.data(), &n);
            if (r.error != 0) {
                masked_rest = true;
                break;
            }
            vend = r.stop;
        }
        if (def.flags & PDC_OPT_PASSWORD) {
            // Copies the text up to the name, then writes the name without any length in brackets,
            // then the mask. With "pw" secret, "a=1 pw={xy} b=2" becomes "a=1 pw *** b=2".
            out.append(copied, static_cast<size_t>(p - copied));
            out.append(name);
            out += ' ';
            out += MASK;
            copied = vend;
        }
        p = vend;
    }
    if (masked_rest) {
        out.append(copied, static_cast<size_t>(p - copied));
        out += MASK;
    } else {
        out.append(copied, static_cast<size_t>(end - copied));
    }
    // The result is temporary memory of the core, so callers do not free it and must copy it to
    // keep it longer.
    auto *c = static_cast<char *>(kiv_pdc_malloc_tmp(core, static_cast<long>(out.size() + 1),
                                                     "pdc_mask_optlist", nullptr, nullptr));
    if (c != nullptr)
        memcpy(c, out.c_str(), out.size() + 1);
    return c;
}
