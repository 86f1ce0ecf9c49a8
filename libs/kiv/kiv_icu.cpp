// Unicode post-processing through ICU. ICU never sees a C++ exception: every ICU call returns
// before anything is raised.
#include "kiv_icu.h"

#include "kiv_engine.h"
#include "kiv_wf_types.h"
#include "pc_chartabs.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_util.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace
{

// The numbers are the modes that normalizer() switches on. Mode 1 names no ICU normaliser:
// kiv_postprocess_text skips the final pass for it, and kiv_parse_icu_options builds the
// decomposition table for that mode alone.
const pdc_keylist kiv_normalize_keylist[] = {{"none", 1}, {"nfd", 2},  {"nfkd", 3},
                                             {"nfc", 4},  {"nfkc", 5}, {nullptr, 0}};

const pdc_keylist kiv_folding_keylist[] = {{"remove", KIV_FOLD_REMOVE},
                                           {"preserve", KIV_FOLD_PRESERVE},
                                           {"unknownchar", KIV_FOLD_UNKNOWNCHAR},
                                           {nullptr, 0}};

// The codes equal ICU's UDecompositionType values, because compute_mapping uses the result of
// u_getIntPropertyValue directly as a bit number in decomposition_mask and as an index into
// type_sets. Renumbering an entry would apply its option to another type.
const pdc_keylist kiv_decompositions_keylist[] = {
    {"canonical", 1}, {"compat", 2},  {"circle", 3},   {"final", 4},  {"font", 5},
    {"fraction", 6},  {"initial", 7}, {"isolated", 8}, {"medial", 9}, {"narrow", 10},
    {"nobreak", 11},  {"small", 12},  {"square", 13},  {"sub", 14},   {"super", 15},
    {"vertical", 16}, {"wide", 17},   {nullptr, 0}};

#define KIV_DECOMPOSE_ROW(name)                                                                    \
    {                                                                                              \
        name, pdc_stringlist, 0, 1, 1, 0, 65535, nullptr                                           \
    }
// One row per word of kiv_decompositions_keylist. build_decomposition looks the parsed options up
// by those words, so a type added to one table has to be added to the other.
const pdc_option_def kiv_decompose_options[] = {
    KIV_DECOMPOSE_ROW("canonical"), KIV_DECOMPOSE_ROW("compat"),
    KIV_DECOMPOSE_ROW("circle"),    KIV_DECOMPOSE_ROW("final"),
    KIV_DECOMPOSE_ROW("font"),      KIV_DECOMPOSE_ROW("fraction"),
    KIV_DECOMPOSE_ROW("initial"),   KIV_DECOMPOSE_ROW("isolated"),
    KIV_DECOMPOSE_ROW("medial"),    KIV_DECOMPOSE_ROW("narrow"),
    KIV_DECOMPOSE_ROW("nobreak"),   KIV_DECOMPOSE_ROW("small"),
    KIV_DECOMPOSE_ROW("square"),    KIV_DECOMPOSE_ROW("sub"),
    KIV_DECOMPOSE_ROW("super"),     KIV_DECOMPOSE_ROW("vertical"),
    KIV_DECOMPOSE_ROW("wide"),      {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// Every decomposition type but fraction, and the sets that narrow four of them.
constexpr uint32_t default_decomposition_mask = ((1u << KIV_DECOMPOSITION_TYPES) - 2u) & ~(1u << 6);
// A type that has no row here but has its bit in the default mask is decomposed for all its
// characters, since a null entry in type_sets means no restriction.
const struct {
    int type;
    const char *pattern;
} default_type_sets[] = {
    {1, "[\\u0374 \\u037E \\u0387 \\u1FBE \\u1FEF \\u1FFD  \\u2000 \\u2001 \\u2126 \\u212A "
        "\\u212B \\u2329-\\u232A]"},
    {2, "[\\uFB00-\\uFB17]"},
    {14, "[\\u208A-\\u208E]"},
    {15, "[\\u207A-\\u207E]"}};

// A marker and not a set pattern: add_rule compares it by text, opens no set for it and notes the
// rule's index for kiv_postprocess_dehyphenation.
const char *const dehyphenation_set = "_dehyphenation";

// Rewrites "U+" with four to six hex digits into ICU's escapes.
std::string rewrite_pattern(const char *pattern)
{
    std::string out;
    for (const char *p = pattern; *p;) {
        if ((p[0] == 'U' || p[0] == 'u') && p[1] == '+') {
            int n = 0;
            // The digit run is taken as long as possible up to six, so a hex letter directly after
            // a four-digit value is read as part of it. The terminating zero is no hex digit,
            // which keeps the scan inside the string.
            while (n < 6 && isxdigit(static_cast<unsigned char>(p[2 + n])))
                ++n;
            // With fewer than four digits nothing is rewritten: the "U" is copied below like any
            // other character and the scan goes on behind it.
            if (n >= 4) {
                out += n == 4 ? "\\u" : (n == 5 ? "\\U000" : "\\U00");
                out.append(p + 2, static_cast<size_t>(n));
                p += 2 + n;
                continue;
            }
        }
        out += *p++;
    }
    return out;
}

// Appends a code point as one unit, or as a surrogate pair above U+FFFF: 0x1F600 gives D83D DE00.
// There is no range check here, so kiv_get_accented_character checks its arguments before it calls
// this.
void append_cp(std::u16string &out, UChar32 c)
{
    if (c <= 0xFFFF) {
        out += static_cast<char16_t>(c);
    } else {
        out += static_cast<char16_t>(U16_LEAD(c));
        out += static_cast<char16_t>(U16_TRAIL(c));
    }
}

// Normalises with a normaliser, the output sized by ICU's preflight. False on ICU failure
// (*ec tells why).
bool normalize(const UNormalizer2 *norm, std::u16string_view in, std::u16string &out,
               UErrorCode *ec)
{
    *ec = U_ZERO_ERROR;
    auto len = static_cast<int32_t>(in.size());
    const auto *src = reinterpret_cast<const UChar *>(in.data());
    // The preflight call has no buffer, so an overflow error is the normal answer and carries the
    // needed length. An empty result reports success and a length of 0. The status must be reset
    // before the second call because ICU functions return at once on a failure status.
    int32_t need = unorm2_normalize(norm, src, len, nullptr, 0, ec);
    if (*ec != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(*ec))
        return false;
    *ec = U_ZERO_ERROR;
    // in must not be a view of out, since this resize may move or overwrite the units that src
    // points to. The exact size leaves no room for a terminator, which ICU reports as a warning
    // that U_SUCCESS accepts.
    out.resize(static_cast<size_t>(need));
    unorm2_normalize(norm, src, len, reinterpret_cast<UChar *>(out.data()), need, ec);
    return U_SUCCESS(*ec);
}

// Mode 5 and any other unlisted value give NFKC, so callers must keep mode 1 (none) away from
// here. The instances are ICU's own singletons and must not be closed.
const UNormalizer2 *normalizer(int mode, UErrorCode *ec)
{
    switch (mode) {
    case 2:
        return unorm2_getNFDInstance(ec);
    case 3:
        return unorm2_getNFKDInstance(ec);
    case 4:
        return unorm2_getNFCInstance(ec);
    default:
        return unorm2_getNFKCInstance(ec);
    }
}

// Appends one rule to the end of the list. Position matters, because compute_mapping stops at the
// first rule whose set holds the character.
void add_rule(KIV *kiv, kiv_icu_options *icu, const char *set, int replacement)
{
    // Resolved now and not at lookup time, so icu->unknownchar must have its final value before
    // any rule is added.
    if (replacement == KIV_FOLD_UNKNOWNCHAR)
        replacement = icu->unknownchar;
    kiv_fold_rule rule{{}, replacement};
    // The size before the push_back is the index this rule is about to get. If the marker is given
    // more than once, the last one sets the index.
    if (strcmp(set, dehyphenation_set) == 0)
        icu->dehyphenation_rule = static_cast<int>(icu->rules.size());
    else
        rule.set = kiv_open_cpset(kiv, set);
    // The rule vector takes over the set once push_back succeeds. If it throws, nothing else holds
    // the set yet, so it is closed here.
    try {
        icu->rules.push_back(rule);
    } catch (...) {
        kiv_close_cpset(rule.set);
        throw;
    }
}

void add_default_rules(KIV *kiv, kiv_icu_options *icu)
{
    // This rule has to stand before the one for controls. A tab is in both sets: as the first
    // match here it becomes a space, while the control rule would drop it. A line feed is not
    // blank and is dropped by the later rule.
    add_rule(kiv, icu, "[:blank:]", 0x20);
    add_rule(kiv, icu, "[:Private_Use:]", icu->unknownchar);
    add_rule(kiv, icu, dehyphenation_set, KIV_FOLD_REMOVE);
    add_rule(kiv, icu, "[\\u0640]", KIV_FOLD_REMOVE);
    add_rule(kiv, icu, "[:Control:]", KIV_FOLD_REMOVE);
    add_rule(kiv, icu, "[:Unassigned:]", KIV_FOLD_REMOVE);
}

// One user item: a set and a replacement.
void add_user_rule(KIV *kiv, kiv_icu_options *icu, int index, const char *item)
{
    // An item must split into exactly two parts, the set and what becomes of its characters, as in
    // "[:Private_Use:] preserve".
    pdc_core *core = kiv->core;
    kiv_pdc_logg_cond(core, 3, trc_text, "\tfolding[%d]: %s\n", index, item);
    char **parts = nullptr;
    int n = kiv_pdc_split_stringlist(core, item, nullptr, PDC_SPLIT_ISOPTLIST, &parts);
    pdc_stringlist_guard guard{core, parts};
    if (n != 2) {
        kiv_pdc_error(core, 8702, item, nullptr, nullptr, nullptr);
        return;
    }
    // Keywords are tried first, without regard to case. Only a word that is none of them is read
    // as a character, and a negative result from that is an error.
    int code = kiv_pdc_get_keycode_ci(parts[1], kiv_folding_keylist);
    if (code == PDC_KEY_NOTFOUND) {
        code = kiv_pdc_string2unicode(core, parts[1], 0, nullptr, nullptr, 0);
        if (code < 0) {
            kiv_pdc_error(core, 8702, item, nullptr, nullptr, nullptr);
            return;
        }
    }
    add_rule(kiv, icu, parts[0], code);
}

// Takes the rules from the first source present: the "fold" option, else "keeppua", else the
// defaults. With "fold" given, "keeppua" is not looked at, and the value "none" leaves the rule
// list empty.
void build_fold_rules(KIV *kiv, kiv_icu_options *icu, pdc_optionlist *list)
{
    pdc_core *core = kiv->core;
    char **values = nullptr;
    std::string text;
    bool have_text = false;
    if (kiv_pdc_get_optvalues("fold", list, nullptr, reinterpret_cast<void **>(&values))) {
        if (strcmp(values[0], "none") == 0)
            return;
        text = values[0];
        have_text = true;
    } else {
        int keeppua = 0;
        if (kiv_pdc_get_optvalues("keeppua", list, &keeppua, nullptr)) {
            // "keeppua" is turned into the text of an equivalent "fold" list and goes through the
            // same parser. Its private use rule stands before "default" and so wins over the
            // default rule for the same set: with keeppua on, U+E000 meets "preserve" first and
            // stays.
            char buf[64];
            if (keeppua)
                snprintf(buf, sizeof buf, "{[:Private_Use:] preserve} default");
            else
                snprintf(buf, sizeof buf, "{[:Private_Use:] U+%04X} default", icu->unknownchar);
            text = buf;
            have_text = true;
        }
    }
    if (!have_text) {
        add_default_rules(kiv, icu);
        return;
    }
    char **items = nullptr;
    int n = kiv_pdc_split_stringlist(core, text.c_str(), nullptr, PDC_SPLIT_ISOPTLIST, &items);
    pdc_stringlist_guard guard{core, items};
    if (n < 0) {
        kiv_pdc_error(core, 8702, text.c_str(), nullptr, nullptr, nullptr);
        return;
    }
    // Rules are added in the order of the list. An item before "default" overrides the defaults,
    // while one after it only acts on characters that no default rule matches.
    for (int i = 0; i < n; ++i) {
        if (strcmp(items[i], "default") == 0)
            add_default_rules(kiv, icu);
        else
            add_user_rule(kiv, icu, i, items[i]);
    }
}

// Fills decomposition_mask, one bit per type, and type_sets, which narrows a type to some
// characters. The defaults are set up first and the user's options then change single types, so a
// type the user doesn't name keeps its default.
void build_decomposition(KIV *kiv, kiv_icu_options *icu, pdc_optionlist *list)
{
    pdc_core *core = kiv->core;
    char **values = nullptr;
    const char *value = nullptr;
    if (kiv_pdc_get_optvalues("decompose", list, nullptr, reinterpret_cast<void **>(&values)))
        value = values[0];
    // Returns before the mask and the sets are touched, unlike "default" below, which returns
    // after they are filled.
    if (value != nullptr && strcmp(value, "none") == 0)
        return;
    icu->decomposition_mask = default_decomposition_mask;
    for (const auto &d : default_type_sets)
        icu->type_sets[d.type] = kiv_create_unicodeset(kiv, d.pattern);
    if (value == nullptr || strcmp(value, "default") == 0)
        return;
    pdc_optionlist_guard parsed{core,
                                kiv_pdc_parse_optionlist(core, value, kiv_decompose_options, 1)};
    for (const pdc_keylist *k = kiv_decompositions_keylist; k->word != nullptr; ++k) {
        char **v = nullptr;
        if (!kiv_pdc_get_optvalues(k->word, parsed.list, nullptr, reinterpret_cast<void **>(&v)))
            continue;
        // The entry is cleared right after closing because kiv_create_unicodeset below can raise
        // an error. kiv_cleanup_icu_options closes every entry that is not null, so a stale
        // pointer would be closed twice.
        if (icu->type_sets[k->code] != nullptr) {
            uset_close(icu->type_sets[k->code]);
            icu->type_sets[k->code] = nullptr;
        }
        if (strcmp(v[0], "_none") == 0) {
            icu->decomposition_mask &= ~(1u << k->code);
        } else {
            // "_all" sets the bit and leaves the set null, which means no restriction. For
            // "fraction", which is off by default, this lets U+00BD decompose into 1, U+2044 and
            // 2.
            icu->decomposition_mask |= 1u << k->code;
            if (strcmp(v[0], "_all") != 0)
                icu->type_sets[k->code] = kiv_create_unicodeset(kiv, v[0]);
        }
    }
}

// A null set contains nothing here, whereas a null entry in type_sets means every character of the
// type. compute_mapping therefore tests for null before it calls this.
bool in_set(const USet *set, UChar32 c) { return set != nullptr && uset_contains(set, c); }

// The patterns of the default sets and the general categories (and one more code point) each
// stands for: [:blank:] is the space separators and the tab.
struct category_set {
    // Compared as text with the rewritten pattern, so a different spelling of the same set is not
    // recognised and is opened as an ICU set instead.
    const char *pattern;
    // Bits made with U_MASK, tested against the mask of u_charType(c).
    uint32_t categories;
    // One code point outside the categories, or -1 for none.
    int extra;
    // Takes the white space controls, such as tab and line feed, out of the set although their
    // category is in the mask.
    bool no_space_controls = false;
};
// The texts must match those in add_default_rules and kiv_parse_icu_options character for
// character for the shortcut in kiv_open_cpset to apply.
const category_set category_sets[] = {
    {"[:blank:]", U_MASK(U_SPACE_SEPARATOR), 0x0009},
    {"[:Private_Use:]", U_MASK(U_PRIVATE_USE_CHAR), -1},
    {"[\\u0640]", 0, 0x0640},
    {"[:Control:]", U_MASK(U_CONTROL_CHAR), -1},
    {"[:Unassigned:]", U_MASK(U_UNASSIGNED), -1},
    {"[[[:Control:]-[:White_Space:]][:Private_Use:][:Unassigned:][\\uFFFD]]",
     U_MASK(U_CONTROL_CHAR) | U_MASK(U_PRIVATE_USE_CHAR) | U_MASK(U_UNASSIGNED), 0xFFFD, true},
    {"[[:Control:][:Unassigned:]]", U_MASK(U_CONTROL_CHAR) | U_MASK(U_UNASSIGNED), -1}};

void log_pattern(pdc_core *core, const char *pattern, const std::string &rewritten)
{
    if (kiv_pdc_logg_is_enabled(core, 3, trc_text)) {
        kiv_pdc_logg(core, "\tUnicodeset: %s", pattern);
        if (rewritten != pattern)
            kiv_pdc_logg(core, " -> %s", rewritten.c_str());
        kiv_pdc_logg(core, "\n");
    }
}

// The code point at i (advanced past it); an unpaired surrogate gives -1.
UChar32 next_cp(std::u16string_view text, size_t &i)
{
    // Requires i < text.size(). i moves by at least one unit on each path, so a loop over damaged
    // text still ends.
    char16_t u = text[i++];
    if (!U16_IS_SURROGATE(u))
        return u;
    // D83D DE00 gives 0x1F600 and moves i by two. A lead unit at the end of the text, or before
    // anything but a trail unit, gives -1 and moves i by one, so the following unit is read on its
    // own.
    if (U16_IS_LEAD(u) && i < text.size() && U16_IS_TRAIL(text[i]))
        return U16_GET_SUPPLEMENTARY(u, text[i++]);
    return -1;
}

// The single code point of a normalised pair, or 0.
int compose(const UNormalizer2 *norm, std::u16string_view pair)
{
    std::u16string out;
    UErrorCode ec;
    if (!normalize(norm, pair, out, &ec))
        return 0;
    size_t i = 0;
    if (out.empty())
        return 0;
    // Only a result of exactly one code point counts. "e" with U+0301 composes to U+00E9, but "x"
    // with U+0301 has no composed form, stays two code points and gives 0.
    UChar32 c = next_cp(out, i);
    return i == out.size() && c > 0 ? c : 0;
}

// What the fold rules and the decomposition types make of a code point: the folded code
// point (0 drops it) and whether it is to be decomposed.
struct folded {
    UChar32 c;
    bool decompose;
};

folded compute_mapping(const kiv_icu_options *icu, UChar32 c)
{
    // The first rule whose set holds c decides, and later rules are not tried on its replacement.
    // A "preserve" rule also ends the search and so shields c from the rules behind it.
    for (const kiv_fold_rule &r : icu->rules) {
        if (!kiv_cpset_contains(r.set, c))
            continue;
        if (r.replacement != KIV_FOLD_PRESERVE)
            c = r.replacement;
        break;
    }
    if (c == 0)
        return {0, false};
    // The type is that of the folded character, not of the original. U+00A0 folded to a space is
    // no longer a no-break character and has nothing to decompose. U+FB01, if no rule changes it,
    // has type 2 (compat), lies in the default set for that type and is decomposed.
    int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return {c, type > 0 && type < KIV_DECOMPOSITION_TYPES &&
                   (icu->decomposition_mask >> type & 1u) &&
                   (icu->type_sets[type] == nullptr || in_set(icu->type_sets[type], c))};
}

// The set lookups cost more than anything else per character, so the answers for the code
// points most text uses are kept, filled on first sight (the rules are fixed once built).
constexpr int32_t decompose_flag = 0x200000;

folded mapped(kiv_icu_options *icu, UChar32 c)
{
    // Code points beyond the table are worked out anew on each call.
    if (c < 0 || c >= KIV_ICU_MAP_CACHE)
        return compute_mapping(icu, c);
    // The table is allocated on first use. -1 marks a slot not yet worked out and can't clash with
    // an answer, since stored answers are zero or greater.
    if (icu->map_cache.empty())
        icu->map_cache.assign(KIV_ICU_MAP_CACHE, -1);
    int32_t &slot = icu->map_cache[static_cast<size_t>(c)];
    // The flag is the bit just above the 21 bits a code point needs, so both fit in one slot:
    // U+FB01 to be decomposed is stored as 0x20FB01 and taken apart again here. A stored 0 is a
    // valid answer and means the character is dropped.
    if (slot >= 0)
        return {slot & (decompose_flag - 1), (slot & decompose_flag) != 0};
    folded f = compute_mapping(icu, c);
    // A replacement outside the Unicode range is returned but not stored, as it could be mistaken
    // for the flag or for an empty slot.
    if (f.c >= 0 && f.c <= 0x10FFFF)
        slot = f.c | (f.decompose ? decompose_flag : 0);
    return f;
}

} // namespace

namespace
{

USet *open_uset(pdc_core *core, const char *pattern, const std::string &rewritten)
{
    std::u16string u16;
    UErrorCode ec = U_ZERO_ERROR;
    int32_t need = 0;
    // First call for the length only. An overflow status is expected here, so it is accepted and
    // reset before the call that converts.
    u_strFromUTF8(nullptr, 0, &need, rewritten.data(), static_cast<int32_t>(rewritten.size()), &ec);
    if (ec == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(ec)) {
        ec = U_ZERO_ERROR;
        u16.assign(static_cast<size_t>(need), u'\0');
        u_strFromUTF8(reinterpret_cast<UChar *>(u16.data()), need, nullptr, rewritten.data(),
                      static_cast<int32_t>(rewritten.size()), &ec);
    }
    USet *set = nullptr;
    if (U_SUCCESS(ec))
        set = uset_openPattern(reinterpret_cast<const UChar *>(u16.data()),
                               static_cast<int32_t>(u16.size()), &ec);
    if (U_FAILURE(ec) || set == nullptr) {
        if (set != nullptr)
            uset_close(set);
        // The message carries the pattern as the caller wrote it, not the rewritten one, together
        // with ICU's name for the error.
        kiv_pdc_error(core, 8700, pattern, u_errorName(ec), nullptr, nullptr);
        return nullptr;
    }
    return set;
}

} // namespace

// Opens a set that the caller owns and has to close with uset_close. The decomposition types use
// this form, as type_sets holds plain ICU sets.
USet *kiv_create_unicodeset(KIV *kiv, const char *pattern)
{
    std::string rewritten = rewrite_pattern(pattern);
    log_pattern(kiv->core, pattern, rewritten);
    return open_uset(kiv->core, pattern, rewritten);
}

// Opens a set for kiv_cpset_contains. A pattern listed in category_sets gets no ICU set at all:
// membership is then answered from the character's general category. Either way the caller
// releases it with kiv_close_cpset.
kiv_cpset kiv_open_cpset(KIV *kiv, const char *pattern)
{
    std::string rewritten = rewrite_pattern(pattern);
    log_pattern(kiv->core, pattern, rewritten);
    kiv_cpset set;
    for (const category_set &f : category_sets) {
        if (rewritten == f.pattern) {
            set.categories = f.categories;
            set.extra = f.extra;
            set.no_space_controls = f.no_space_controls;
            return set;
        }
    }
    set.set = open_uset(kiv->core, pattern, rewritten);
    return set;
}

// Resets the record, so closing the same one again does nothing. A copy still holds the old
// pointer, so only one of several copies may be closed.
void kiv_close_cpset(kiv_cpset &set)
{
    if (set.set != nullptr)
        uset_close(set.set);
    set = kiv_cpset{};
}

bool kiv_cpset_contains(const kiv_cpset &set, int c)
{
    if (set.set != nullptr)
        return uset_contains(set.set, c);
    // Tested before the category lookup, and it also keeps a negative c from matching an extra of
    // -1.
    if (c < 0 || c > 0x10FFFF)
        return false;
    // the controls with the White_Space property: tab, line feed, vertical tab, form feed,
    // carriage return, next line
    if (set.no_space_controls && ((c >= 0x09 && c <= 0x0D) || c == 0x85))
        return false;
    // extra covers what the categories miss. U+FFFD is a symbol by category, so without it the set
    // for unknown characters would not hold it.
    return c == set.extra || (set.categories & U_MASK(u_charType(c))) != 0;
}

// Builds the options in a fixed order: the replacement for unknown characters, the fixed sets, the
// fold rules, the normal form, then the decompositions. The caller owns the result and releases it
// with kiv_cleanup_icu_options. Null is returned when the allocation gives no memory.
kiv_icu_options *kiv_parse_icu_options(KIV *kiv, pdc_optionlist *list)
{
    pdc_core *core = kiv->core;
    void *mem = kiv_pdc_malloc(core, sizeof(kiv_icu_options), "kiv_parse_icu_options");
    if (mem == nullptr)
        return nullptr;
    // Constructed in place because the memory comes from kiv_pdc_malloc. kiv_cleanup_icu_options
    // runs the destructor by hand to match.
    auto *icu = new (mem) kiv_icu_options;
    if (kiv_pdc_try(core, [&] {
            // Must come first: add_rule and the text built for "keeppua" both use icu->unknownchar
            // while the rules are made.
            int uc = 0;
            if (kiv_pdc_get_optvalues("unknownchar", list, &uc, nullptr))
                icu->unknownchar = static_cast<uint16_t>(uc);
            // a tab or a line end (the controls that are white space) is a value, not a
            // glyph without one
            icu->unknown_set = kiv_open_cpset(
                kiv, "[[[:Control:]-[:White_Space:]][:Private_Use:][:Unassigned:][\\uFFFD]]");
            // Unlike unknown_set, this one keeps the white space controls, so
            // kiv_postprocess_glyph replaces a tab although kiv_unicode_is_unknown does not report
            // it.
            icu->control_set = kiv_open_cpset(kiv, "[[:Control:][:Unassigned:]]");
            build_fold_rules(kiv, icu, list);
            char **values = nullptr;
            if (kiv_pdc_get_optvalues("normalize", list, nullptr,
                                      reinterpret_cast<void **>(&values))) {
                int mode = kiv_pdc_get_keycode_ci(values[0], kiv_normalize_keylist);
                if (mode == PDC_KEY_NOTFOUND) {
                    kiv_pdc_error(core, 1414, "normalize", values[0], nullptr, nullptr);
                    return;
                }
                icu->normalize = mode;
            }
            // Decomposing single characters applies only without a normal form. With one, the
            // whole output is normalised at the end instead.
            if (icu->normalize == 1)
                build_decomposition(kiv, icu, list);
        })) {
        // Whatever was opened before the error is released first, and only then is the error
        // passed on. Entries not reached yet are still empty and are skipped.
        kiv_cleanup_icu_options(kiv, icu);
        kiv_pdc_rethrow(core);
        return nullptr;
    }
    return icu;
}

// Accepts null. The sets are closed while the rule vector still exists, then the destructor frees
// the containers, and the block itself goes last.
void kiv_cleanup_icu_options(KIV *kiv, kiv_icu_options *icu)
{
    if (icu == nullptr)
        return;
    kiv_close_cpset(icu->unknown_set);
    kiv_close_cpset(icu->control_set);
    for (USet *s : icu->type_sets)
        if (s != nullptr)
            uset_close(s);
    for (kiv_fold_rule &r : icu->rules)
        kiv_close_cpset(r.set);
    icu->~kiv_icu_options();
    kiv_pdc_free(kiv->core, icu);
}

// Each code point is decoded, mapped if it is an internal separator, else folded and perhaps
// decomposed, and the finished text is normalised as a whole. The result is a reference to
// icu->output, which the next call of this method or of kiv_postprocess_glyph overwrites, so text
// must not be a view of it.
const std::u16string &kiv_postprocess_text(KIV *kiv, kiv_icu_options *icu,
                                           const uint16_t separators[4], std::u16string_view text)
{
    pdc_core *core = kiv->core;
    std::u16string &out = icu->output;
    out.clear();
    if (text.empty())
        return out;
    UErrorCode ec = U_ZERO_ERROR;
    const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&ec);
    std::u16string piece;
    // The units are written by position into room for the whole text, which grows only when
    // the folds and decompositions make the text longer: one call per page instead of one per
    // unit, and no moves on the way.
    out.resize(text.size() + 16);
    size_t w = 0;
    // w counts the units written, and everything behind it is filler. The buffer starts with at
    // least 17 units, so doubling makes room each time.
    const auto put = [&out, &w](char16_t u) {
        if (w == out.size())
            out.resize(2 * out.size());
        out[w++] = u;
    };
    for (size_t i = 0; i < text.size();) {
        UChar32 c = next_cp(text, i);
        // The substitute for an unpaired surrogate still goes through the fold rules below, like a
        // character from the text.
        if (c < 0)
            c = icu->unknownchar;
        // Separators are handled before the rules, so no fold rule can remove or replace them.
        // They are mapped to the caller's separators instead.
        if (kiv_is_internal_separator(c)) {
            kiv_map_separator(separators, c, put);
            continue;
        }
        const folded f = mapped(icu, c);
        c = f.c;
        if (c == 0)
            continue;
        if (f.decompose) {
            std::u16string one;
            append_cp(one, c);
            // NFKD is used for canonical types as well. On failure the warning is given and the
            // code falls through, so the folded character is written undecomposed rather than
            // lost.
            if (nfkd != nullptr && normalize(nfkd, one, piece, &ec)) {
                for (char16_t u : piece)
                    put(u);
                continue;
            }
            kiv_pdc_warning(core, 8704, u_errorName(ec), nullptr, nullptr, nullptr);
        }
        if (c <= 0xFFFF) {
            put(static_cast<char16_t>(c));
        } else {
            put(static_cast<char16_t>(U16_LEAD(c)));
            put(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    // Cuts off the filler behind the last written unit. It must happen before normalising, which
    // reads the whole string.
    out.resize(w);
    // Done on the whole text because a normal form works across characters: NFC can join "e" and a
    // following U+0301 only when it sees both. On failure the warning is given and the text stays
    // as folded.
    if (icu->normalize != 1 && !out.empty()) {
        ec = U_ZERO_ERROR;
        const UNormalizer2 *norm = normalizer(icu->normalize, &ec);
        if (U_SUCCESS(ec) && normalize(norm, out, piece, &ec))
            out.swap(piece);
        else
            kiv_pdc_warning(core, 8704, u_errorName(ec), nullptr, nullptr, nullptr);
    }
    return out;
}

// Prepares the text of a single glyph: no folding, separators or normalising, only a substitute
// for unpaired surrogates and for control or unassigned characters. It shares icu->output with
// kiv_postprocess_text, so the result lasts until the next call of either.
const std::u16string &kiv_postprocess_glyph(KIV *, kiv_icu_options *icu, std::u16string_view text)
{
    std::u16string &out = icu->output;
    out.clear();
    for (size_t i = 0; i < text.size();) {
        UChar32 c = next_cp(text, i);
        if (c < 0 || kiv_cpset_contains(icu->control_set, c))
            out += static_cast<char16_t>(icu->unknownchar);
        else
            append_cp(out, c);
    }
    return out;
}

// What the hyphen of a divided word becomes. Without a rule the answer is 0, "preserve" gives the
// hyphen passed in, and otherwise the replacement is returned. add_rule has already resolved the
// keyword for the unknown character.
int kiv_postprocess_dehyphenation(const kiv_icu_options *icu, int hyphen)
{
    if (icu->dehyphenation_rule < 0)
        return 0;
    int r = icu->rules[static_cast<size_t>(icu->dehyphenation_rule)].replacement;
    return r == KIV_FOLD_PRESERVE ? hyphen : r;
}

bool kiv_unicode_is_unknown(const kiv_icu_options *icu, int uv)
{
    return kiv_cpset_contains(icu->unknown_set, uv);
}

// Gives the mark to combine with a base letter, or 0 if ch can't serve as one. *real is written on
// each path: true for a character with Unicode's Diacritic property, false for plain signs that
// merely look like a mark.
int kiv_get_diacritical_character(int ch, bool *real)
{
    if (u_hasBinaryProperty(ch, UCHAR_DIACRITIC)) {
        *real = true;
        // phonetic_modifiers needs an entry for each code from U+02B9 to U+02D7, 31 in all,
        // indexed from the first: U+02C6 reads entry 13.
        if (ch >= 0x02B9 && ch <= 0x02D7)
            return phonetic_modifiers[ch - 0x02B9];
        // The spacing grave accent is exchanged for its combining form U+0300. Other diacritics
        // are returned as they are, and kiv_get_accented_character copes with spacing ones.
        return ch == 0x0060 ? 0x0300 : ch;
    }
    *real = false;
    // Lookalikes and the combining marks they stand for: comma above, macron, dot above and a long
    // slash through the letter.
    switch (ch) {
    case ',':
        return 0x0313;
    case '-':
        return 0x0304;
    case '.':
        return 0x0307;
    case '/':
        return 0x0338;
    default:
        return 0;
    }
}

int kiv_get_accented_character(int base, int mark, int position)
{
    // Marks above a letter, each with its counterpart below: the dot above U+0307 becomes the dot
    // below U+0323, for example.
    static const int below[][2] = {{0x0302, 0x032D}, {0x0303, 0x0330}, {0x0304, 0x0331},
                                   {0x0307, 0x0323}, {0x0308, 0x0324}, {0x030A, 0x0325},
                                   {0x030C, 0x032C}, {0x0313, 0x0326}};
    // Position 2 exchanges marks for their forms at the upper right, 3 for strokes through the
    // letter and 4 for forms below. Any other position, and any mark without an entry, leaves the
    // mark as it is.
    if (position == 2) {
        if (mark == 0x0307)
            mark = 0x0358;
        else if (mark == 0x0313)
            mark = 0x0315;
    } else if (position == 3) {
        if (mark == 0x0342)
            mark = 0x0334;
        else if (mark == 0x0304)
            mark = 0x0335;
    } else if (position == 4) {
        for (const auto &b : below)
            if (mark == b[0]) {
                mark = b[1];
                break;
            }
    }
    // Unicode composes accents with the dotted i only. Dotless i with U+0301 would stay two
    // characters, while "i" gives U+00ED.
    if (base == 0x0131)
        base = 'i';
    if (base < 0 || base > 0x10FFFF || mark < 0 || mark > 0x10FFFF)
        return 0;
    std::u16string pair;
    append_cp(pair, base);
    append_cp(pair, mark);
    UErrorCode ec = U_ZERO_ERROR;
    const UNormalizer2 *nfc = unorm2_getNFCInstance(&ec);
    const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&ec);
    // One check serves both calls: if the first fails, the second sees the failure status and
    // leaves it in place.
    if (U_FAILURE(ec))
        return 0;
    if (int c = compose(nfc, pair))
        return c;
    // Second attempt, for spacing accents. U+00B4 decomposes to a space and U+0301, so "e" with
    // U+00B4 becomes three units. Dropping the space leaves a pair that composes to U+00E9.
    std::u16string dec;
    // The three units must be the unchanged base, a space and one mark. A base that itself
    // decomposes, such as U+00E9, or one above U+FFFF gives more units and ends with 0.
    if (!normalize(nfkd, pair, dec, &ec) || dec.size() != 3 ||
        dec[0] != static_cast<char16_t>(base) || dec[1] != u' ')
        return 0;
    std::u16string again;
    again += dec[0];
    again += dec[2];
    return compose(nfc, again);
}

namespace
{

// Sets the paragraph of visual text for reordering into logical order; the name of the ICU
// function that failed, or null.
const char *set_visual_paragraph(UBiDi *bidi, int direction, int inverse, std::u16string_view in,
                                 UErrorCode &ec)
{
    // Directions 1 and 2 fix the paragraph level. The others let ICU take it from the first strong
    // character and differ only in the level used when there is none: right to left for 3, left to
    // right for the rest.
    UBiDiLevel level = direction == 1   ? 0
                       : direction == 2 ? 1
                       : direction == 3 ? UBIDI_DEFAULT_RTL
                                        : UBIDI_DEFAULT_LTR;
    // The mode has to be set before ubidi_setPara, which does its analysis under the mode in
    // force.
    ubidi_setReorderingMode(bidi, direction == 2 && inverse == 0
                                      ? UBIDI_REORDER_INVERSE_NUMBERS_AS_L
                                      : UBIDI_REORDER_INVERSE_FOR_NUMBERS_SPECIAL);
    // ICU keeps a pointer to the text and makes no copy, so the memory behind in has to stay alive
    // and unchanged while bidi is still queried.
    ubidi_setPara(bidi, reinterpret_cast<const UChar *>(in.data()), static_cast<int32_t>(in.size()),
                  level, nullptr, &ec);
    return U_FAILURE(ec) ? "ubidi_setPara" : nullptr;
}

} // namespace

// Returns the number of units written to out. On failure the result is 0 and out is unchanged. If
// map is given, entry k is the input position of result unit k.
int kiv_get_logical_text(pdc_core *core, UBiDi *bidi, int direction, int inverse,
                         std::u16string_view in, std::u16string &out, std::vector<int32_t> *map)
{
    const char *failed = nullptr;
    UErrorCode ec = U_ZERO_ERROR;
    std::u16string dest;
    int32_t written = 0;
    do {
        failed = set_visual_paragraph(bidi, direction, inverse, in, ec);
        if (failed != nullptr)
            break;
        int32_t runs = ubidi_countRuns(bidi, &ec);
        if (U_FAILURE(ec)) {
            failed = "ubidi_countRuns";
            break;
        }
        // Up to two direction marks per run can be inserted for numbers, hence the room beyond the
        // text length.
        int32_t cap = ubidi_getLength(bidi) + 2 * runs;
        dest.resize(static_cast<size_t>(cap));
        written = ubidi_writeReordered(
            bidi, reinterpret_cast<UChar *>(dest.data()), cap,
            UBIDI_DO_MIRRORING | UBIDI_INSERT_LRM_FOR_NUMERIC | UBIDI_REMOVE_BIDI_CONTROLS, &ec);
        if (U_FAILURE(ec)) {
            failed = "ubidi_writeReordered";
            break;
        }
        dest.resize(static_cast<size_t>(written));
        if (map != nullptr) {
            map->assign(static_cast<size_t>(ubidi_getResultLength(bidi)), 0);
            ubidi_getVisualMap(bidi, map->data(), &ec);
            if (U_FAILURE(ec)) {
                map->clear();
                failed = "ubidi_getVisualMap";
                break;
            }
        }
    } while (false);
    if (failed != nullptr) {
        // recorded, never unwinding: the caller keeps the visual order
        kiv_pdc_set_errmsg(core, 8706, failed, u_errorName(ec), nullptr, nullptr);
        return 0;
    }
    // Assigned only after every step has succeeded, which is why the work is done in dest.
    out = dest;
    return written;
}

namespace
{

// The forward reordering of logical text: vmap[k] is the logical position shown at visual
// position k, levels the resolved level of each logical position; false on an ICU failure.
bool forward_order(UBiDi *bidi, UBiDiLevel para, std::u16string_view text,
                   std::vector<int32_t> &vmap, std::vector<uint8_t> &levels, UErrorCode &ec)
{
    // The same bidi object was last used in an inverse mode, so the default has to be restored
    // before the forward run.
    ubidi_setReorderingMode(bidi, UBIDI_REORDER_DEFAULT);
    ubidi_setPara(bidi, reinterpret_cast<const UChar *>(text.data()),
                  static_cast<int32_t>(text.size()), para, nullptr, &ec);
    // vmap and levels are indexed by text position, so a result of another length can't be used.
    if (U_FAILURE(ec) || ubidi_getResultLength(bidi) != int32_t(text.size()))
        return false;
    vmap.assign(text.size(), 0);
    ubidi_getVisualMap(bidi, vmap.data(), &ec);
    const UBiDiLevel *lv = ubidi_getLevels(bidi, &ec);
    if (U_FAILURE(ec) || lv == nullptr)
        return false;
    // ICU's array belongs to bidi and is lost with the next paragraph, so the levels are copied.
    levels.assign(lv, lv + text.size());
    return true;
}

// The units of one cluster keep their own order in the places the order gives the cluster.
void keep_clusters(std::vector<int32_t> &order, const std::vector<int32_t> *cluster)
{
    if (cluster == nullptr)
        return;
    // Only neighbours in the order that share a cluster are sorted. With clusters {0, 1, 1}, the
    // order {2, 1, 0} becomes {1, 2, 0}: the cluster still comes first, but its units are back in
    // input order.
    for (size_t k = 0; k < order.size();) {
        size_t f = k + 1;
        while (f < order.size() && (*cluster)[size_t(order[f])] == (*cluster)[size_t(order[k])])
            ++f;
        std::sort(order.begin() + long(k), order.begin() + long(f));
        k = f;
    }
}

// The logical order whose visual positions carry these levels: the reversals of the bidi
// algorithm's last step undone, from the lowest odd level up.
std::vector<int32_t> order_from_levels(std::vector<uint8_t> lev)
{
    const size_t n = lev.size();
    std::vector<int32_t> seq(n);
    for (size_t k = 0; k < n; ++k)
        seq[k] = int32_t(k);
    // lo starts above any level ICU can give, so if no odd level is found the loop below does not
    // run and the order stays as shown.
    uint8_t hi = 0, lo = UBIDI_MAX_EXPLICIT_LEVEL + 2;
    for (uint8_t l : lev) {
        hi = std::max(hi, l);
        if (l & 1)
            lo = std::min(lo, l);
    }
    // Display reverses from the highest level down, so undoing it goes upwards. Visual levels {2,
    // 2, 1}, two digits left of a right-to-left letter, first reverse as a whole to {2, 1, 0},
    // then the digits turn back and give {2, 0, 1}: the letter, then the digits in reading order.
    for (unsigned l = lo; l <= hi; ++l)
        for (size_t k = 0; k < n;) {
            if (lev[k] < l) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < n && lev[e] >= l)
                ++e;
            std::reverse(seq.begin() + long(k), seq.begin() + long(e));
            // The levels move along with the positions, or the next higher level would be looked
            // for in the wrong places.
            std::reverse(lev.begin() + long(k), lev.begin() + long(e));
            k = e;
        }
    return seq;
}

} // namespace

// On success order[i] is the position in the visual text of the i-th logical unit, a permutation
// of all input positions. On failure the result is false with order empty. levels, if given, is
// filled only when an order was found that displays exactly like the page, so it can be empty
// although the result is true.
bool kiv_get_logical_order(pdc_core *core, UBiDi *bidi, int direction, std::u16string_view in,
                           std::vector<int32_t> &order, const std::vector<int32_t> *cluster,
                           std::vector<uint8_t> *levels)
{
    order.clear();
    if (levels != nullptr)
        levels->clear();
    // Cluster numbers are looked up by input position, so a list of another length is ignored.
    if (cluster != nullptr && cluster->size() != in.size())
        cluster = nullptr;
    UErrorCode ec = U_ZERO_ERROR;
    const char *failed = set_visual_paragraph(bidi, direction, 0, in, ec);
    std::vector<int32_t> map;
    UBiDiLevel para = 0;
    if (failed == nullptr) {
        // Read now, because the forward runs below give bidi new paragraphs.
        para = ubidi_getParaLevel(bidi);
        map.assign(static_cast<size_t>(std::max<int32_t>(ubidi_getResultLength(bidi), 0)), 0);
        ubidi_getVisualMap(bidi, map.data(), &ec);
        if (U_FAILURE(ec))
            failed = "ubidi_getVisualMap";
    }
    if (failed != nullptr) {
        kiv_pdc_set_errmsg(core, 8706, failed, u_errorName(ec), nullptr, nullptr);
        return false;
    }
    // Positions of marks the reordering would insert have no input unit; every input unit must
    // come out exactly once, or the visual order stays.
    std::vector<char> seen(in.size(), 0);
    order.reserve(in.size());
    for (int32_t src : map) {
        if (src < 0)
            continue;
        if (size_t(src) >= in.size() || seen[size_t(src)]) {
            order.clear();
            return false;
        }
        seen[size_t(src)] = 1;
        order.push_back(src);
    }
    if (order.size() != in.size()) {
        order.clear();
        return false;
    }
    keep_clusters(order, cluster);
    // The reordering of visual text guesses at the levels of numbers and neutral signs (which
    // side of a number a "%" or "." stands on, whether two numbers apart are one run). The
    // order taken is one that the bidi algorithm shows as the page shows it: the guess, else the
    // order rebuilt from the levels the algorithm gives the guess, a few times over. In a
    // right-to-left line, else levels read off the visual text: letters and digits by their
    // direction, signs right to left or with the left-to-right text beside them, each run of
    // signs turned while that brings the shown text closer to the page's.
    std::vector<int32_t> vmap;
    // lev holds levels by logical position from the latest forward run, vlev the same levels by
    // visual position.
    std::vector<uint8_t> lev, vlev(in.size());
    std::u16string text(in.size(), u'\0');
    // positions shown otherwise than the page shows them (more than all when unknown)
    auto misplaced = [&](const std::vector<int32_t> &cand) {
        // Puts the page's units into the candidate's logical order, so that the forward run shows
        // what a reader of that order would see.
        for (size_t i = 0; i < cand.size(); ++i)
            text[i] = in[size_t(cand[i])];
        UErrorCode fe = U_ZERO_ERROR;
        if (!forward_order(bidi, para, text, vmap, lev, fe))
            return in.size() + 1;
        size_t bad = 0;
        // Position k shows logical unit vmap[k], which is page unit cand[vmap[k]] and should be k
        // itself. With clusters, any unit of the same cluster will do.
        for (size_t k = 0; k < vmap.size(); ++k) {
            const size_t src = size_t(cand[size_t(vmap[k])]);
            bad += cluster != nullptr ? (*cluster)[src] != (*cluster)[k] : src != k;
        }
        return bad;
    };
    // Copies lev as well, so the latest call of misplaced must have been for this same candidate.
    auto take = [&](const std::vector<int32_t> &cand) {
        order = cand;
        if (levels != nullptr)
            *levels = lev;
        return true;
    };
    // Works on its own copy of the candidate. When it gives up, order still holds the first guess.
    auto settle = [&](std::vector<int32_t> cand) {
        constexpr int rounds = 4;
        for (int t = 0; t < rounds; ++t) {
            if (misplaced(cand) == 0)
                return take(cand);
            if (lev.size() != cand.size())
                return false;
            for (size_t i = 0; i < cand.size(); ++i)
                vlev[size_t(cand[i])] = lev[i];
            std::vector<int32_t> next = order_from_levels(vlev);
            keep_clusters(next, cluster);
            // The levels led back to the same order, so further rounds would change nothing.
            if (next == cand)
                return false;
            cand = std::move(next);
        }
        return false;
    };
    // For a left-to-right paragraph the first guess stands even though its display differs, and
    // levels stays empty.
    if (settle(order) || !(para & 1))
        return true;
    const uint8_t ltr = uint8_t(para + 1);
    // 0 means not settled yet. It can't clash with a real entry, because para is odd here and both
    // levels in use are therefore at least 1.
    std::vector<uint8_t> shown_lev(in.size(), 0);
    for (size_t k = 0; k < in.size(); ++k) {
        switch (u_charDirection(in[k])) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
            shown_lev[k] = para;
            break;
        case U_LEFT_TO_RIGHT:
        case U_EUROPEAN_NUMBER:
        case U_ARABIC_NUMBER:
            shown_lev[k] = ltr;
            break;
        case U_DIR_NON_SPACING_MARK:
            // A mark takes the level of the unit before it, so it stays with its letter. After a
            // sign it gets 0 too and joins that run of signs.
            shown_lev[k] = k > 0 ? shown_lev[k - 1] : para;
            break;
        default:
            break; // a sign: settled below
        }
    }
    // the runs of signs that touch left-to-right text, first taken with it when it stands on
    // both sides
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < in.size();) {
        if (shown_lev[k] != 0) {
            ++k;
            continue;
        }
        size_t e = k;
        while (e < in.size() && shown_lev[e] == 0)
            ++e;
        // The point in "3.5" has digits on both sides and starts with them. A "%" between a digit
        // and a right-to-left letter starts at the paragraph level but is noted in runs, so the
        // search below can turn it. A run touching no left-to-right text is settled for good.
        const bool before = k > 0 && shown_lev[k - 1] == ltr,
                   after = e < in.size() && shown_lev[e] == ltr;
        std::fill(shown_lev.begin() + long(k), shown_lev.begin() + long(e),
                  before && after ? ltr : para);
        if (before || after)
            runs.emplace_back(k, e);
        k = e;
    }
    // Each trial runs the whole bidi algorithm again, so the search is bounded: at most 64 runs in
    // 3 passes, or 192 trials after the first. With more runs the first guess is kept.
    constexpr size_t max_runs = 64, passes = 3;
    if (runs.size() > max_runs)
        return true;
    auto shown = [&]() {
        std::vector<int32_t> c = order_from_levels(shown_lev);
        keep_clusters(c, cluster);
        return c;
    };
    size_t best = misplaced(shown());
    for (size_t pass = 0; pass < passes && best > 0; ++pass) {
        bool better = false;
        for (const auto &[b, e] : runs) {
            // The run was filled with one value, so its first unit speaks for all of it.
            const uint8_t was = shown_lev[b];
            std::fill(shown_lev.begin() + long(b), shown_lev.begin() + long(e),
                      was == ltr ? para : ltr);
            const size_t bad = misplaced(shown());
            // A turn is kept only if it strictly lowers the count, and otherwise it is undone.
            // Another pass can still help, because turning one run may change the effect of
            // another.
            if (bad < best) {
                best = bad;
                better = true;
                if (bad == 0)
                    break;
            } else {
                std::fill(shown_lev.begin() + long(b), shown_lev.begin() + long(e), was);
            }
        }
        if (!better)
            break;
    }
    // Only an order that reproduces the page exactly replaces the first guess; a merely better one
    // is discarded. misplaced is called once more so that lev belongs to the order that take
    // copies it for.
    if (best == 0) {
        std::vector<int32_t> c = shown();
        misplaced(c);
        take(c);
    }
    return true;
}
