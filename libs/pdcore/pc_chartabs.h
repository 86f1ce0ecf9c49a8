// Glyph names and Unicode values: constant tables, the glyph-name resolver, character
// references and Unicode values written as text.
//
// Every table is constant and sorted for binary search; nothing here owns memory beyond a call.
// Returned names point into the constant tables (or, through pc_encoding, into the core's
// private glyph-name registry) and stay valid for the life of the process (registry: the core).
#ifndef KIV_PC_CHARTABS_H
#define KIV_PC_CHARTABS_H

#include "pc_core.h"
#include "pc_unicode.h"

#include <cstdint>

// {value; name}: sorted by name (byte order, repeated names form a sequence) or by value.
struct pdc_glyph_tab {
    uint16_t code;
    const char *name;
};

// The constant tables' rows: as pdc_glyph_tab, with the name an offset into
// pc_glyph_name_pool. Tables without pointers need no relocation when the program is loaded:
// their pages stay read-only and shared, and only the pages a search touches are read in.
struct pdc_glyph_row {
    uint16_t code;
    uint32_t name;
};

// {code; value}: sorted by code; consecutive rows of one code form its sequence.
struct pdc_code_map {
    uint16_t src;
    uint16_t dst;
};

// {32-bit code; 32-bit value}, sorted by code.
struct pdc_code32_map {
    uint32_t src;
    uint32_t dst;
};

// {first code; class}: a row covers up to the next row's first code minus one.
struct pdc_range_tab {
    uint16_t first;
    int32_t cls;
};

struct pdc_html_charname {
    uint32_t name; // offset into pc_glyph_name_pool
    uint16_t code;
};

// Out arrays of the resolver and of code-list lookups hold this many entries.
constexpr int PDC_MAX_UVLIST = 8;

// Resolution flags.
constexpr int PDC_GLF_NOSUFFIX = 0x001;
constexpr int PDC_GLF_LIGATURES = 0x002;
constexpr int PDC_GLF_UNINAMES = 0x004;
constexpr int PDC_GLF_EXPAND = 0x008;
constexpr int PDC_GLF_EXPAND2 = 0x010;
constexpr int PDC_GLF_GREEKALT = 0x020;
constexpr int PDC_GLF_ALLALT = 0x040;
constexpr int PDC_GLF_NOZADB = 0x080;
constexpr int PDC_GLF_CMEX = 0x100;

// Class words of resolved values.
constexpr int PDC_GLC_UNKNOWN = 0x0001;
constexpr int PDC_GLC_AGL = 0x0002;
constexpr int PDC_GLC_AGL2 = 0x0004;
constexpr int PDC_GLC_ZADB = 0x0008;
constexpr int PDC_GLC_UNINAME = 0x0010;
constexpr int PDC_GLC_ALTVALUE = 0x0020;
constexpr int PDC_GLC_SUFFIX = 0x0040;
constexpr int PDC_GLC_LIGNAME = 0x0080;
constexpr int PDC_GLC_CUS = 0x0100;
constexpr int PDC_GLC_LIGATURE = 0x0200;
constexpr int PDC_GLC_SURROGATE = 0x0400;
constexpr int PDC_GLC_MISNAMED = 0x0800;
constexpr int PDC_GLC_MAPPING = 0x2000;

// The character-reference callback record and its policies are the text conversions' own.

struct pdc_keylist;
struct pdc_glyph_mapping;

// ---- generated tables (pc_chartabs_data.cpp) ---------------------------------------------------
extern const pdc_glyph_row tab_agl2uni[];
extern const int tab_agl2uni_n;
extern const pdc_glyph_row tab_uni2agl[];
extern const int tab_uni2agl_n;
extern const pdc_glyph_row tab_double_mappping[];
extern const int tab_double_mappping_n;
extern const pdc_glyph_row tab_diffagl2uni[];
extern const int tab_diffagl2uni_n;
extern const pdc_glyph_row tab_uni2diffagl[];
extern const int tab_uni2diffagl_n;
extern const pdc_glyph_row tab_zadb2uni[];
extern const int tab_zadb2uni_n;
extern const pdc_glyph_row tab_uni2zadb[];
extern const int tab_uni2zadb_n;
extern const pdc_glyph_row tab_misnamed2uni[];
extern const int tab_misnamed2uni_n;
extern const pdc_glyph_row tab_ibm_misnamed2uni[];
extern const int tab_ibm_misnamed2uni_n;
extern const pdc_glyph_row tab_ctan_misnamed2uni[];
extern const int tab_ctan_misnamed2uni_n;
extern const pdc_glyph_row tab_uni2misnamed[];
extern const int tab_uni2misnamed_n;
extern const pdc_html_charname pdc_html_charnames[];
extern const int pdc_html_charnames_n;
extern const uint32_t pc_standard_glyph_names[]; // offsets into pc_glyph_name_pool
extern const int pc_standard_glyph_names_n;
extern const uint32_t pc_standard_latin_charset[]; // offsets into pc_glyph_name_pool
extern const int pc_standard_latin_charset_n;
// Every name of the tables above, each ending with a zero byte.
extern const char pc_glyph_name_pool[];
extern const uint32_t pc_glyph_name_pool_size; // bytes, the last zero byte included

inline const char *kiv_pdc_pooled_name(uint32_t offset) { return pc_glyph_name_pool + offset; }
inline const char *kiv_pdc_row_name(const pdc_glyph_row &row)
{
    return kiv_pdc_pooled_name(row.name);
}
inline const char *kiv_pdc_row_name(const pdc_glyph_tab &row) { return row.name; }

// ---- tables defined with the code (pc_chartabs.cpp) ---------------------------------------------
extern const pdc_code_map tab_cus_and_ligature[];
extern const int tab_cus_and_ligature_n;
extern const pdc_code_map pdc_approximate_unicodes[];
extern const int pdc_approximate_unicodes_n;
extern const pdc_code_map pdc_cjk_unicodes_fullwidth[];
extern const int pdc_cjk_unicodes_fullwidth_n;
extern const pdc_code_map pdc_cjk_unicode_forms[];
extern const int pdc_cjk_unicode_forms_n;
extern const pdc_code_map pdc_cjk_vertical_forms[];
extern const int pdc_cjk_vertical_forms_n;
extern const pdc_code32_map tab_ctan_to_cmex[];
extern const int tab_ctan_to_cmex_n;
extern const pdc_range_tab pdc_lowercase_table[];
extern const int pdc_lowercase_table_n;

// ---- table lookups
// -------------------------------------------------------------------------------
int kiv_pdc_glyphname2code(const char *name, const pdc_glyph_row *tab, int n);
// Writes every value of the name (at most PDC_MAX_UVLIST); returns their number, 0 when absent.
int kiv_pdc_glyphname2codelist(const char *name, const pdc_glyph_row *tab, int n, uint16_t *out);
int kiv_pdc_glyphname2codelist(const char *name, const pdc_glyph_tab *tab, int n, uint16_t *out);
const char *kiv_pdc_code2glyphname(uint16_t code, const pdc_glyph_row *tab, int n);
// At most |limit| values are written; more rows raise 1510 (limit > 0) or are cut (limit < 0).
int kiv_pdc_code2codelist(pdc_core *core, uint16_t code, const pdc_code_map *tab, int n,
                          uint16_t *out, int limit);
int kiv_pdc_unicode2unicode(uint32_t code, const pdc_code32_map *tab, int n);
int kiv_pdc_code2charclasstype(uint16_t code, int exact, const pdc_range_tab *tab, int n);

int kiv_pdc_adobe2unicode(const char *name);
const char *kiv_pdc_unicode2adobe(uint16_t value);
const char *kiv_pdc_get_notdef_glyphname();
int kiv_pdc_newadobe2unicodelist(const char *name, uint16_t *out);
const char *kiv_pdc_unicode2newadobe(uint16_t value);
int kiv_pdc_zadb2unicode(const char *name);
const char *kiv_pdc_unicode2zadb(uint16_t value);
int kiv_pdc_misnamed2unicodelist(const char *name, uint16_t *out);
const char *kiv_pdc_unicode2misnamed(uint16_t value);
int kiv_pdc_glyphname2altunicode(const char *name);
int kiv_pdc_utf32pua2unicode(uint32_t value);
const char *kiv_pdc_sid2name(int sid);
int kiv_pdc_is_std_charname(const char *name);
int kiv_pdc_get_vertical_variant(pdc_core *core, int value);
int kiv_pdc_is_lowercase_char(int value);
int kiv_pdc_is_punctuation(int codepoint);
int kiv_pdc_is_valid_charref(int c);
void kiv_pdc_init_char_callback(pdc_char_callback *cb);

// ---- algorithms
// ----------------------------------------------------------------------------------
int kiv_pdc_get_approximate_uvlist(pdc_core *core, int value, uint16_t *out);
// Index of the first Unicode name scheme the name follows ("uni", "u", "UNIC", "U"), or -1.
int pdc_get_unicode_namescheme(const char *name, int len);
int kiv_pdc_resolve_unicodename(const char *name);
// Writes the value or its expansion at out (room for PDC_MAX_UVLIST - nothing else); classes may
// be null. Returns the number written (at least 1).
int kiv_pdc_resolve_ligatures(pdc_core *core, int value, int flags, uint16_t *out, int *classes);
// Resolves a glyph name to 1..8 values with one class word each (arrays of PDC_MAX_UVLIST).
// Raises 1510 when a name would give more values than the arrays hold.
int kiv_pdc_resolve_glyphname(pdc_core *core, const char *name, int flags,
                              pdc_glyph_mapping **mappings, int nmappings, uint16_t *out,
                              int *classes);
int kiv_pdc_classify_glyphname(pdc_core *core, const char *name, int *classes);
int kiv_pdc_charref2unicodelist(pdc_core *core, const char *text, int len, int charlen, int flags,
                                pdc_char_callback *cb, uint16_t *out, int single, int verbose);
int kiv_pdc_string2unicode(pdc_core *core, const char *text, int keyflag, pdc_char_callback *cb,
                           const pdc_keylist *keys, int verbose);

#endif
