// Unicode post-processing of the text a caller receives: separators, fold rules, decomposition,
// normalisation; unknown-character tests; accent composition; bidi reordering.
//
// Ownership: a block belongs to its document slot and is freed with kiv_cleanup_icu_options;
// the string kiv_postprocess_text returns is the block's own output, overwritten by the next
// call (copy or convert it first).
#ifndef KIV_KIV_ICU_H
#define KIV_KIV_ICU_H

#include "kiv_separators.h"
#include "kivlib.h"
#include "pc_core.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct USet;
struct UBiDi;
struct pdc_optionlist;

constexpr int KIV_FOLD_REMOVE = 0;
constexpr int KIV_FOLD_PRESERVE = -1;
constexpr int KIV_FOLD_UNKNOWNCHAR = -2;

constexpr int KIV_DECOMPOSITION_TYPES = 18;

// A set of code points: an ICU set built from its pattern, or, for the patterns the defaults
// use, the general categories it stands for, tested on the character without building a set
// (building those sets costs more than a small document's whole extraction).
struct kiv_cpset {
    USet *set = nullptr;
    uint32_t categories = 0;        // U_MASK of general categories in the set
    int extra = -1;                 // one more code point in the set, -1 for none
    bool no_space_controls = false; // the controls that are white space are not in the set
};

struct kiv_fold_rule {
    kiv_cpset set; // empty for the _dehyphenation rule
    int replacement;
};

constexpr int KIV_ICU_MAP_CACHE = 0x3100;

struct kiv_icu_options {
    uint16_t unknownchar = 0xFFFD;
    kiv_cpset unknown_set;
    kiv_cpset control_set;
    uint32_t decomposition_mask = 0;
    USet *type_sets[KIV_DECOMPOSITION_TYPES] = {};
    std::vector<kiv_fold_rule> rules;
    int dehyphenation_rule = -1;
    int normalize = 1; // 1 none, 2 NFD, 3 NFKD, 4 NFC, 5 NFKC
    std::u16string output;
    // fold and decomposition answers of the first KIV_ICU_MAP_CACHE code points; -1 not known
    std::vector<int32_t> map_cache;
};

// Builds the block from a parsed document option list; raises 8700, 8702 or 1414 after freeing
// what was built.
kiv_icu_options *kiv_parse_icu_options(KIV *kiv, pdc_optionlist *list);
void kiv_cleanup_icu_options(KIV *kiv, kiv_icu_options *icu); // null is ignored
// A set from a pattern, "U+hhhh" with four to six digits allowed; raises 8700.
USet *kiv_create_unicodeset(KIV *kiv, const char *pattern);
// The same set as kiv_create_unicodeset's, as a kiv_cpset; raises 8700.
kiv_cpset kiv_open_cpset(KIV *kiv, const char *pattern);
void kiv_close_cpset(kiv_cpset &set);
bool kiv_cpset_contains(const kiv_cpset &set, int c);

// separators: the document's unknownchar, word, line and zone separators.
const std::u16string &kiv_postprocess_text(KIV *kiv, kiv_icu_options *icu,
                                           const uint16_t separators[4], std::u16string_view text);
const std::u16string &kiv_postprocess_glyph(KIV *kiv, kiv_icu_options *icu,
                                            std::u16string_view text);
int kiv_postprocess_dehyphenation(const kiv_icu_options *icu, int hyphen);
bool kiv_unicode_is_unknown(const kiv_icu_options *icu, int uv);

// Combining mark for a character (0 for none); *real tells whether it is a Unicode diacritic.
int kiv_get_diacritical_character(int ch, bool *real);
// Precomposed character of base and mark at the mark's position (2 above right, 3 through,
// 4 below), or 0.
int kiv_get_accented_character(int base, int mark, int position);

// Reorders visual text to logical order with a bidi object. direction: 1 left to
// right, 2 right to left, 3 default right to left, else default left to right. Returns the
// length written to out, 0 after recording 8706 (the text stays as it was).
int kiv_get_logical_text(pdc_core *core, UBiDi *bidi, int direction, int inverse,
                         std::u16string_view in, std::u16string &out, std::vector<int32_t> *map);

// The logical order of visual text, unit by unit: order[k] is the input position of the k-th
// unit in logical order. Every input unit appears once; no mark is added and nothing is
// mirrored, so that a text reordered by it holds the units it held. Where it can, the order is
// one that the bidi algorithm shows as the input stands. cluster, when given, numbers each
// unit's cluster (a glyph's units), which keeps its units in their own order; levels, when
// given, gets the level of each logical position (odd: right to left; empty when no order
// was shown as the input stands). False (order empty) when the bidi step failed (8706
// recorded) or gave no such order; the text then keeps its order.
bool kiv_get_logical_order(pdc_core *core, UBiDi *bidi, int direction, std::u16string_view in,
                           std::vector<int32_t> &order,
                           const std::vector<int32_t> *cluster = nullptr,
                           std::vector<uint8_t> *levels = nullptr);

#endif
