// 8-bit encodings, double-byte code pages, the per-core encoding stack, the private glyph-name
// registry, glyph lists and glyph-name mappings.
//
// Ownership: the core owns the encoding stack, the registry and the global glyph-list stack
// (released by kiv_pdc_delete_core). Numbers handed out for encodings never change. Glyph names
// returned here point into constant tables or into the registry and live as long as the core.
#ifndef KIV_PC_ENCODING_H
#define KIV_PC_ENCODING_H

#include "pc_chartabs.h"
#include "pc_core.h"

#include <cstdint>

// Encoding numbers.
enum pdc_encoding {
    pdc_legacy = -11,
    pdc_honorlang = -10,
    pdc_invalidenc = -9,
    pdc_cjkcode = -6,
    pdc_custom = -5,
    pdc_glyphid = -4,
    pdc_unicode = -3,
    pdc_builtin = -2,
    pdc_cid = -1,
    pdc_winansi = 0,
    pdc_macroman = 1,
    pdc_macroman_apple = 2,
    pdc_ebcdic = 3,
    pdc_ebcdic_37 = 4,
    pdc_ebcdic_winansi = 5,
    pdc_pdfdoc = 6,
    pdc_stdenc = 7,
    pdc_macexpert = 8,
    pdc_winansi_pdf = 9,
    pdc_firstvarenc = 10
};

constexpr int PDC_ENC_BUILTIN = 0x001;
constexpr int PDC_ENC_SETNAMES = 0x080;
constexpr int PDC_ENC_ALLOCCHARS = 0x100;
constexpr int PDC_ENC_STDNAMES = 0x200;

// Private-use values handed out to glyph names without a value.
constexpr int PDC_PUA_FIRST = 0xF200;
constexpr int PDC_PUA_LAST = 0xF5FF;

struct pdc_core_encoding {
    char name[16]; // in place, not a pointer: the table needs no relocation at load time
    int isstdlatin;
    uint16_t codes[256];
};
extern const pdc_core_encoding pdc_core_encodings[];
extern const int pdc_enc_numbuiltin;

struct pdc_encodingvector {
    char *apiname;          // owned
    uint16_t codes[256];    // 0: no value
    const char *chars[256]; // owned copies only with PDC_ENC_ALLOCCHARS
    uint8_t *sortedslots;   // codes with a value ordered by value, built on demand
    int nslots;
    int flags;
};

struct pdc_follpage {
    int first;        // first trail byte covered
    uint16_t *values; // 256 - first entries
};

struct pdc_mbencoding {
    int codepage;
    char *name;
    uint16_t single[256]; // 0xFFFC marks a lead byte
    pdc_follpage pages[256];
};

constexpr uint16_t PDC_MB_LEADBYTE = 0xFFFC;

// ---- encoding vectors ------------------------------------------------------------------------
pdc_encodingvector *kiv_pdc_new_encoding(pdc_core *core, const char *name);
void kiv_pdc_init_encoding(pdc_core *core, pdc_encodingvector *ev, const char *name);
void kiv_pdc_refresh_encoding(pdc_core *core, pdc_encodingvector *ev, const char *name);
void kiv_pdc_cleanup_encoding(pdc_core *core, pdc_encodingvector *ev);
pdc_encodingvector *pdc_copy_core_encoding(pdc_core *core, const char *name);
int kiv_pdc_get_encoding_bytecode(pdc_core *core, pdc_encodingvector *ev, uint16_t value);
uint8_t kiv_pdc_transform_bytecode(pdc_core *core, pdc_encodingvector *evto,
                                   pdc_encodingvector *evfrom, uint8_t code);
void kiv_pdc_set_encoding_glyphnames(pdc_core *core, int enc);
int kiv_pdc_get_encoding_isstdflag(pdc_core *core, int enc);
void kiv_pdc_encoding_logg_protocol(pdc_core *core, pdc_encodingvector *ev);

// ---- the stack -------------------------------------------------------------------------------
int kiv_pdc_find_encoding(pdc_core *core, const char *name, int *codepage);
int kiv_pdc_insert_encoding(pdc_core *core, const char *name, int *codepage, int verbose);
int kiv_pdc_get_encoding(pdc_core *core, const char *name, int *codepage, int verbose);
// Takes ownership of what it is given.
int kiv_pdc_insert_encoding_vector(pdc_core *core, pdc_encodingvector *ev, pdc_mbencoding *mb);
pdc_encodingvector *kiv_pdc_get_encoding_vector(pdc_core *core, int enc);
pdc_mbencoding *kiv_pdc_get_mb_encoding(pdc_core *core, int codepage);
const char *kiv_pdc_get_user_encoding(pdc_core *core, int enc, int codepage);
const char *kiv_pdc_get_fixed_encoding_name(int enc);
int kiv_pdc_get_mb_next_unicode(const pdc_mbencoding *mb, const uint8_t *bytes, int *index,
                                int len);
int kiv_pdc_get_pdf_encoding_code(pdc_core *core, const char *name);
const char *kiv_pdc_get_pdf_encoding_name(int enc);
int kiv_pdc_find_lang_encoding(pdc_core *core);
void kiv_pdc_delete_encodingstack(pdc_core *core);

// ---- private glyph names and glyph-name conversions -------------------------------------------
// Returns the value the name is registered under, or 0 once the private range is used up.
int kiv_pdc_register_glyphname(pdc_core *core, const char *name, int value, int forcepua);
int kiv_pdc_privglyphname2unicode(pdc_core *core, const char *name);
int kiv_pdc_glyphname2unicodelist(pdc_core *core, const char *name, uint16_t *out);
int kiv_pdc_glyphname2unicode(pdc_core *core, const char *name);
int kiv_pdc_insert_glyphname(pdc_core *core, const char *name);
int kiv_pdc_glyphname2utf16(pdc_core *core, const char *name, uint16_t *out);
int kiv_pdc_glyphname2utf32(pdc_core *core, const char *name);
const char *kiv_pdc_unicode2glyphname(pdc_core *core, uint16_t value);
const char *kiv_pdc_insert_unicode(pdc_core *core, uint16_t value);
void kiv_pdc_delete_pglyphtab(pdc_core *core);

// ---- glyph lists and glyph-name mappings ------------------------------------------------------
struct pdc_glyphlist;
struct pdc_gliststack;

enum pdc_glyphlist_condition {
    pdc_gl_disabled = 0,
    pdc_gl_singleglyph = 1,
    pdc_gl_allglyphs = 2,
    pdc_gl_allfonts = 3
};

enum pdc_numbase {
    pdc_nb_none = 0,
    pdc_nb_auto = 1,
    pdc_nb_dec = 2,
    pdc_nb_hex = 3,
    pdc_nb_ascii = 4
};

struct pdc_glyph_mapping_parms {
    const char *listname; // glyph list, or null
    int condition;        // pdc_glyphlist_condition
    const char *encoding; // encoding of the glyph rule, or null
    const char *prefix;   // prefix of the glyph rule, or null
    int numbase;          // pdc_numbase
    int afterstd;         // stage: applied after the standard rules
    int global;           // the list lives on the core's global stack
};

struct pdc_glyph_mapping {
    char *listname;
    int global;
    pdc_gliststack *stack;
    int listindex;
    int condition;
    int encoding;
    char *prefix;
    int prefixlen;
    int numformat;
    int confformat;
    int stage;
};

pdc_gliststack *kiv_pdc_new_gliststack(pdc_core *core);
void kiv_pdc_delete_gliststack(pdc_gliststack *stack);
int kiv_pdc_gliststack_count(const pdc_gliststack *stack);
pdc_glyph_mapping *kiv_pdc_new_glyph_mapping(pdc_core *core, pdc_gliststack *stack,
                                             const pdc_glyph_mapping_parms *parms, int verbose);
void kiv_pdc_delete_glyph_mapping(pdc_core *core, pdc_glyph_mapping *mapping);
int kiv_pdc_search_name_in_glyphlist(pdc_core *core, const char *name, pdc_glyph_mapping *mapping,
                                     uint16_t *out);
int kiv_pdc_execute_glyph_mapping(pdc_core *core, int stage, const char *name,
                                  pdc_glyph_mapping *mapping, uint16_t *out);
int kiv_pdc_detect_mapp_numformat(const char *name, pdc_glyph_mapping *mapping, int code,
                                  int final);
bool kiv_pdc_is_mapp_auto_numformat(const pdc_glyph_mapping *mapping);
const char *kiv_pdc_get_mapp_listname(const pdc_glyph_mapping *mapping);
int kiv_pdc_get_mapp_glcondition(const pdc_glyph_mapping *mapping);
void kiv_pdc_set_mapp_glcondition(pdc_glyph_mapping *mapping, int condition);
const char *kiv_pdc_get_mapp_numformat(const pdc_glyph_mapping *mapping);
void kiv_pdc_restore_mapp_numformat(pdc_glyph_mapping *mapping);
void kiv_pdc_delete_global_gliststack(pdc_core *core);

#endif
