// The per-document font context, the glyph-mapping rules matched against each font, and the
// text-time lookup that turns each code of a shown string into its Unicode values and width.
//
// Ownership. A context is the caller's memory: kiv_fnt_init_pdffont() gives it a fresh CMap
// stack; contexts of documents copy the engine context and so share its CMap stack, which only
// the engine context releases (kiv_fnt_cleanup_pdffont without FNT_PDF_CLEANUP_RULES). A rule
// stack owns its rules, its CMap stack (the rules' ToUnicode CMaps and code lists) and its glyph
// lists; fonts borrow a matched rule's CMap and glyph mappings, so the rule stack must outlive
// every font matched against it and must get no new rules once fonts have been matched (a CMap
// stack that grows moves its records).
//
// Failures: rule creation raises lookup and load errors only when asked to; running out of
// memory raises. Matching and the text-time lookup never fail and never allocate.
#ifndef KIV_FT_PDFFONT_H
#define KIV_FT_PDFFONT_H

#include "ft_font.h"
#include "pc_core.h"

#include <cstdint>

struct fnt_cmapstack;
struct pdc_gliststack;
struct pdc_glyph_mapping;

// Option bits of flagsword.
constexpr int FNT_PDF_IGNORETOUNICODE = 1;
constexpr int FNT_PDF_USEHOSTFONTS = 4;
constexpr int FNT_PDF_ZOLTMODE = 8;
constexpr int FNT_PDF_IGNOREACTUALTEXT = 16;
constexpr int FNT_PDF_CHECKGLYPHLISTS = 32;

// Flags of kiv_fnt_cleanup_pdffont.
constexpr int FNT_PDF_CLEANUP_RULES = 1;
constexpr int FNT_PDF_CLEANUP_GLOBAL = 2; // with FNT_PDF_CLEANUP_RULES only

constexpr uint16_t FNT_DEFAULT_REPLACEMENT = 0xFFFD;

struct fnt_glfhintstack;

struct fnt_pdffont {
    pdc_core *core;
    fnt_cmapstack *cmapstack;
    int flagsword;
    fnt_glfhintstack *rules; // none until the document layer makes one
    int defencoding;         // pdc_encoding
    uint16_t replacement;    // given to codes without a Unicode value
};

// The options of one rule; strings are borrowed from the caller.
struct fnt_glfhint_data {
    const char *fontname; // pattern, "*" for any; a trailing "*" makes it a prefix
    const char *fonttype; // type name, "*" for any
    const char *glyphlist;
    int condition; // pdc_glyphlist_condition
    const char *ruleencoding;
    const char *prefix;
    int base; // pdc_numbase
    const char *replaceencoding;
    const char *forceencoding;
    const char *forcettsymbolencoding; // or "auto"
    const char *tounicodecmap;
    const char *codelist;
    int stage; // 1: after the standard glyph-name rules
    int ignoretounicodecmap;
    int ignoreactualtext;
    int globalglyphlist;
    int remove;
};

struct fnt_glfhint {
    char *pattern;              // owned, without the trailing "*"
    int prefixlen;              // 0: exact pattern
    int fonttype;               // fnt_fonttype, fnt_anyType for "*"
    pdc_glyph_mapping *mapping; // owned, or null
    int replacedenc;            // -2 for "Custom", -9 for none
    int forcedenc;
    int ttsymbolenc;
    int ttsymbolauto;
    int tucmap; // handle on the rule stack's CMap stack, -1 for none
    int ignoretu;
    int ignoreat;
    int remove;
};

struct fnt_glfhintstack {
    pdc_core *core;
    fnt_cmapstack *cmapstack;
    pdc_gliststack *gliststack;
    fnt_glfhint *hints;
    int capacity;
    int number;
};

// What the rules matching one font ask for; the encodings are -9 when none is asked for.
struct fnt_glfhint_match {
    int replacedenc;
    int forcedenc;
    int ttsymbolenc;
    int remove;
    int ignoretu;
};

// ---- context --------------------------------------------------------------------------------
void kiv_fnt_init_pdffont(pdc_core *core, fnt_pdffont *ctx);
// With FNT_PDF_CLEANUP_RULES: deletes the rule stack (with FNT_PDF_CLEANUP_GLOBAL also the core's
// private glyph names and encoding stack, and resets the file-name handling); without it: deletes
// the CMap stack.
void kiv_fnt_cleanup_pdffont(fnt_pdffont *ctx, int flags);

// ---- rules ----------------------------------------------------------------------------------
void kiv_fnt_init_glfhint_data(fnt_glfhint_data *data);
fnt_glfhintstack *kiv_fnt_new_glfhintstack(pdc_core *core);
void kiv_fnt_delete_glfhintstack(fnt_glfhintstack *stack); // null is ignored
// Builds a rule from the options and pushes it; returns its index. defencname stands for "auto"
// in forcettsymbolencoding (data's field is then set to it). Lookup and load failures raise only
// with raise set; a ToUnicode CMap or code list that does not load leaves tucmap at -1.
int kiv_fnt_create_glfhint(fnt_glfhintstack *stack, const char *defencname, fnt_glfhint_data *data,
                           int raise);
const fnt_glfhint *kiv_fnt_get_glfhint(const fnt_glfhintstack *stack, int index);

// Matches the context's rules against a font named font->name of the given type, newest rule
// first. Sets the font's ruletounicode, ignoreactualtext and glyph mappings as the matching
// rules ask, and fills match.
void kiv_fnt_match_glfhints(const fnt_pdffont *ctx, fnt_font *font, int fonttype,
                            fnt_glfhint_match *match);

// ---- text time ------------------------------------------------------------------------------
// The code at *position of string (length bytes): advances *position past it (always by at least
// one byte while *position < length), writes its UTF-16 values to out (room for PDC_MAX_UVLIST;
// the context's replacement when it has none) and its width in 1/1000 text space units to width.
// Returns the number of values written, 1 without out. Either out pointer may be null.
// Whether every code of the font is one byte read through an 8-bit encoding.
bool kiv_fnt_byte_codes(const fnt_font *font);
// For such a font: the values of the code (0 to 255) as kiv_fnt_codelist_to_unicodelist gives
// them, except that a code without values answers 0 (no replacement), and its width.
int kiv_fnt_byte_code_values(pdc_core *core, const fnt_font *font, int code, uint16_t *out,
                             int *width);
int kiv_fnt_codelist_to_unicodelist(pdc_core *core, const fnt_font *font, const fnt_pdffont *ctx,
                                    const uint8_t *string, int *position, int length, uint16_t *out,
                                    int *width);

#endif
