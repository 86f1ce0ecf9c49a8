// CMaps: predefined and embedded Code->CID CMaps, the collections' CID->Unicode CMaps, ToUnicode
// CMaps and code lists; Code->CID and Code/CID->Unicode lookups; byte-string conversion.
//
// Ownership: a CMap stack owns its records; a record stays on its stack for the stack's life and
// is addressed by its handle (index). A record's address changes when the stack grows: fetch it
// again by handle after any load. A ToUnicode record from kiv_fnt_load_tounicode_cmap belongs to
// the caller (kiv_fnt_cleanup_cmap, then kiv_pdc_free). Loaders report failures by result (-1 or
// NULL) with the core's error message set; only running out of memory raises, and the code-list
// loader raises when asked to. Lookups never allocate.
#ifndef KIV_FT_CID_H
#define KIV_FT_CID_H

#include "pc_chartabs.h"
#include "pc_core.h"

#include <cstddef>
#include <cstdint>

// Kind of CMap asked for when loading.
enum fnt_cmaptype { cmap_code2cid = 0, cmap_cid2unicode = 1, cmap_code2unicode = 2 };

// Character collections are the fnt_charcoll codes of the font record: 1 Japan1, 2 GB1, 3 CNS1,
// 4 Korea1, 5 Identity, 6 Unknown.

struct fnt_cmap_code1 {
    uint8_t code;
    uint16_t cid;
};
struct fnt_cmap_code2 {
    uint16_t code;
    uint16_t cid;
};
struct fnt_cmap_code4 {
    uint32_t code;
    uint16_t cid;
};
struct fnt_cmap_range1 {
    uint8_t low, high;
    uint16_t cid;
};
struct fnt_cmap_range2 {
    uint16_t low, high;
    uint16_t cid;
};
struct fnt_cmap_range4 {
    uint32_t low, high;
    uint16_t cid;
};

// Where a record came from. Only file CMaps are found by name, so that nothing a document
// embeds can stand in for a predefined CMap or outlive the document under a name.
enum fnt_cmaporigin { cmap_from_file = 0, cmap_embedded = 1, cmap_codelist = 2 };

struct fnt_cmap {
    char *name; // owned
    int charcoll;
    int supplement;
    int vertical;
    char *usecmap_name;       // owned
    const char *usecmap_data; // the caller's
    size_t usecmap_len;
    int usecmap; // parent handle, -1 for none

    // Code tables, sorted by code (ranges by low code) once parsed.
    fnt_cmap_code1 *code1;
    int code1_capacity, ncode1;
    fnt_cmap_code2 *code2;
    int code2_capacity, ncode2;
    fnt_cmap_code4 *code4;
    int code4_capacity, ncode4;
    fnt_cmap_range1 *range1;
    int range1_capacity, nrange1;
    fnt_cmap_range2 *range2;
    int range2_capacity, nrange2;
    fnt_cmap_range4 *range4;
    int range4_capacity, nrange4;

    int borrowed; // bfchar and bfrange belong to another record of the stack

    // Unicode lists {code, UTF-16 value}, sorted by code; one code's values are consecutive.
    pdc_code_map *bfchar;
    int bfchar_capacity, nbfchar;
    pdc_code_map *bfrange;
    int bfrange_capacity, nbfrange;

    int origin;            // fnt_cmaporigin
    int64_t chain_entries; // entries of its tables and of its usecmap parents
};

struct fnt_cmapstack;

// One row of the table of predefined CMaps.
struct fnt_cmap_info {
    const char *name;
    int32_t charcoll;
    int16_t codesize;      // 2 UCS2/UTF16 CMaps, -2 half-width Unicode Japanese, else 0
    int16_t compatibility; // PDF version times 100
    int16_t supplement13, supplement14, supplement15, supplement16;
    int32_t vertical;
};

extern const fnt_cmap_info fnt_predefined_cmaps[]; // ended by a row with a NULL name

// ---- stack and records ---------------------------------------------------------------------
fnt_cmapstack *kiv_fnt_new_cmapstack(pdc_core *core);
void kiv_fnt_delete_cmapstack(fnt_cmapstack *stack); // NULL is ignored
void kiv_fnt_cleanup_cmap(pdc_core *core, fnt_cmap *cmap);
fnt_cmap *kiv_fnt_get_cmap(fnt_cmapstack *stack, int handle);
const char *kiv_fnt_get_cmapname(fnt_cmapstack *stack, int handle);
int kiv_fnt_get_cmapcount(const fnt_cmapstack *stack);

// ---- loading -------------------------------------------------------------------------------
// Handle of the named CMap, loaded from its file when not on the stack yet; -1 with the message
// set. The name is looked up as a plain file name in the search path (never as a path) unless
// the resource category CMap names a file for it.
int kiv_fnt_load_cmap(fnt_cmapstack *stack, const char *name, int cmaptype);
int kiv_fnt_load_cmap_internal(fnt_cmapstack *stack, const char *name, int cmaptype);
// A new record for an embedded Code->CID CMap stream (never found by name later).
int kiv_fnt_load_embedded_cmap(fnt_cmapstack *stack, const char *name, const char *data,
                               size_t length, const char *usecmap_name, const char *usecmap_data,
                               size_t usecmap_len);
// A ToUnicode stream as a record off the stack, owned by the caller; NULL on failure. Fonts that
// bring the same data borrow the Unicode lists of its first parse, which the stack owns: the
// stack must outlive the records' lookups. lenient: malformed entries, scanner errors and blocks
// of the wrong family are passed over with a warning (limits still fail the parse).
fnt_cmap *kiv_fnt_load_tounicode_cmap(fnt_cmapstack *stack, const char *fontname, const char *data,
                                      size_t length, bool lenient = false);
int kiv_fnt_load_tounicode_codelist(fnt_cmapstack *stack, const char *name, int raise);
// The whole CMap file in a buffer the caller frees with kiv_pdc_free; NULL with the message set.
char *kiv_fnt_read_cmapfile(pdc_core *core, const char *name, size_t *length);

// ---- lookups -------------------------------------------------------------------------------
// CID of the code at *position (the string ends at offset end), advancing *position by the
// code's length; -1 with *position unchanged when no code matches.
int kiv_fnt_get_cmap_cid(fnt_cmapstack *stack, const fnt_cmap *cmap, const uint8_t *bytes,
                         int *position, int end);
// The UTF-16 values listed for a code or CID (at most PDC_MAX_UVLIST written to out).
int kiv_fnt_get_cmap_unicodelist(pdc_core *core, const fnt_cmap *cmap, int code, uint16_t *out);
int kiv_fnt_get_cmap_utf32(pdc_core *core, const fnt_cmap *cmap, int code);

// ---- string conversion ---------------------------------------------------------------------
// UTF-16 (host order, zero-terminated) in temporary memory; *outlength its length in bytes.
uint16_t *kiv_fnt_convert_cmapstring(fnt_cmapstack *stack, int handle, const uint8_t *bytes,
                                     int length, int *outlength);
uint16_t *kiv_fnt_convert_unknown_cmapstring(fnt_cmapstack *stack, int handle, const uint8_t *bytes,
                                             int length, int *outlength);
// UTF-8 in temporary memory, never NULL: the string itself when legal, else its conversion
// through a CMap, else its bytes as lowercase hexadecimal digits. length 0: up to the NUL.
char *kiv_fnt_convert_illegal_utf8string(fnt_cmapstack *stack, int handle, const char *string,
                                         int length, int *outlength);
void kiv_fnt_set_cmap_errmsg(pdc_core *core, const fnt_cmap *cmap, const uint8_t *bytes,
                             int position, int length);

// ---- tables and names ----------------------------------------------------------------------
int kiv_fnt_get_predefined_cmap_info(const char *name, fnt_cmap_info *row);
int fnt_get_predefined_cmap_slot(const char *name);
const char *kiv_fnt_codepage_to_cmapname(const char *name, int vertical);
const char *kiv_fnt_get_ucs2cmap_name(int charcoll);
bool kiv_fnt_is_cmap_uni2cid(const char *name);
bool kiv_fnt_is_cmap_cid2uni(const char *name);
bool kiv_fnt_is_cmap_vertical(const char *name);
int kiv_fnt_get_charcoll(const char *ordering);
const char *kiv_fnt_get_ordering_cid(int charcoll);
const char *kiv_fnt_get_cmaptype_name(int cmaptype);

// The PostScript operator table of the CMap scanner (codes 14 up), shared with the Type 1
// encoding scan; constant.
const pdc_keylist *kiv_fnt_ps_keywords(int *count);

// ---- logging -------------------------------------------------------------------------------
void kiv_fnt_logg_map(pdc_core *core, const fnt_cmap *cmap);
void kiv_fnt_logg_tucmap(pdc_core *core, const fnt_cmap *cmap);

#endif
