// The font record: names, metrics, type, encoding and CMap of one PDF font, and the per-glyph and
// per-code arrays that map codes, GIDs, CIDs, glyph names and Unicode values onto each other.
//
// Ownership. A record is the caller's memory; kiv_fnt_init_font() must run before any other use
// (a zero-filled record is not valid) and kiv_fnt_cleanup_font() releases everything the record
// owns. Every array is owned exactly when its bit is set in allocmask; an array pointing at a
// constant table has its bit clear and is never written through: the mutable accessors below
// copy such a table into owned memory first. uvlists entries and private-use values live until
// cleanup, so negative font Unicode values stay valid for the record's life.
//
// Font Unicode values (entries of gid2uni, code2uni, cid2uni): 0 none, a positive Unicode scalar
// value, or -n for entry n-1 of uvlists (a sequence of up to 8 UTF-16 values).
//
// Failures: allocation failures raise the core's memory error; nothing else here raises.
#ifndef KIV_FT_FONT_H
#define KIV_FT_FONT_H

#include "pc_chartabs.h"
#include "pc_core.h"
#include "pc_geom.h"

#include <cstdint>

struct pdc_file;
struct pdc_vtr;
struct pdc_keylist;
struct pdc_glyph_mapping;
struct fnt_cmap; // CMaps and ToUnicode

// A missing box coordinate, height, ascender or descender.
constexpr int FNT_MISSING_METRIC = -32768;
constexpr double FNT_MISSING_METRIC_D = -32768.0;

constexpr int FNT_DEFAULT_WIDTH = 250;

// Font descriptor flags.
constexpr uint32_t FNT_FIXEDPITCH = 1;
constexpr uint32_t FNT_SERIF = 2;
constexpr uint32_t FNT_SYMBOL = 4;
constexpr uint32_t FNT_NONSYMBOL = 32;
constexpr uint32_t FNT_ITALIC = 64;
constexpr uint32_t FNT_FORCEBOLD = 262144;

enum fnt_fonttype {
    fnt_Type0 = 0,
    fnt_Type1 = 1,
    fnt_MMType1 = 2,
    fnt_TrueType = 3,
    fnt_CIDFontType2 = 4,
    fnt_Type1C = 5,
    fnt_CIDFontType0 = 6,
    fnt_CIDFontType0C = 7,
    fnt_OpenType = 8,
    fnt_OpenTypeC = 9, // CID font with an OpenType program
    fnt_Type3 = 10,
    fnt_unknownType = 11,
    fnt_anyType = 12 // glyph-mapping rules only
};

enum fnt_charcoll {
    cc_none = 0,
    cc_japanese = 1,
    cc_simplified_chinese = 2,
    cc_traditional_chinese = 3,
    cc_korean = 4,
    cc_identity = 5,
    cc_unknown = 6
};

extern const pdc_keylist fnt_fonttype_pdfkeylist[];
extern const pdc_keylist fnt_fonttype_descrkeylist[];
extern const pdc_keylist fnt_charcoll_keylist[];

// Metrics in 1/1000 of the text size unless said otherwise.
struct fnt_metrics {
    char *psname; // owned by the record that holds the block
    uint32_t flags;
    int type;     // fnt_fonttype
    int charcoll; // fnt_charcoll
    double italicangle;
    int isfixedpitch;
    double llx, lly, urx, ury; // FontBBox
    int underlinepos;
    int underlinethick;
    int capheight;
    int xheight;
    int ascender;
    int descender;
    int stemv;
    int stemh;
    int defwidth;
};

// A row of the built-in metrics tables: the block's name lives beside it, constant.
struct fnt_named_metrics {
    const char *name;
    fnt_metrics metrics; // psname null
};

// Bits of allocmask: the arrays ...
constexpr uint32_t FNT_GID2WIDTH = 1;
constexpr uint32_t FNT_GID2UNI = 2;
constexpr uint32_t FNT_UNI2GID = 8;
constexpr uint32_t FNT_UNIRANGE = 16;
constexpr uint32_t FNT_GID2NAME = 32;
constexpr uint32_t FNT_GIDBYNAME = 64;
constexpr uint32_t FNT_GID2CODE = 128;
constexpr uint32_t FNT_CODE2GID = 256;
constexpr uint32_t FNT_CODE2UNI = 512;
constexpr uint32_t FNT_CODE2NAME = 1024;
constexpr uint32_t FNT_GID2CID = 2048;
constexpr uint32_t FNT_CID2GID = 4096;
constexpr uint32_t FNT_CID2UNI = 8192;
constexpr uint32_t FNT_WIDTHS = 16384;
// ... and the ownership bits.
constexpr uint32_t FNT_OWN_GIDNAMES = 65536;
constexpr uint32_t FNT_OWN_CODENAMES = 131072;
constexpr uint32_t FNT_OWN_IMAGE = 262144;

constexpr int FNT_UNI2GID_SIZE = 1280; // U+0000 to U+04FF
constexpr int FNT_DEFAULT_RANGES = 100;
constexpr int FNT_DEFAULT_WIDTHS = 1000;
constexpr int FNT_MAX_GLYPHMAPPINGS = 32;
constexpr int FNT_PUABITS_SIZE = 801;

constexpr int FNT_PUA_FIRST = 0xE000;
constexpr int FNT_PUA_LAST = 0xF8FF;
constexpr int FNT_PUA_CORPORATE = 0xF600; // never handed out from here on
constexpr int FNT_PUA_PLANE15 = 0xF0000;
// The allocator answers 0 ("none") once it reaches this value.
constexpr int FNT_PUA_END = 0x10FFFE;

struct fnt_unirange {
    int32_t first;
    int32_t last;
    uint16_t gid;
};

struct fnt_uvlist {
    int count;
    uint16_t values[PDC_MAX_UVLIST];
};

struct fnt_font {
    pdc_core *core;
    char *name;
    char *lookupname;
    char *filename;
    char *hostfamily;
    fnt_metrics metrics;
    int linegap;
    int weight;
    int isstandard;
    int ishostfont;
    int isglyphlet;
    int issymbolic;
    int hasdescriptor;
    int isvertical;
    const char *filetype; // static: "TTF", "OTF" or ""
    pdc_matrix matrix;
    pdc_rectangle t3bbox;
    double sizescale;
    int encoding; // pdc_encoding
    int textenc;  // pdc_encoding
    int cmap;
    char *cmapname;
    uint16_t maingid;
    uint32_t allocmask;
    int numglyphs;
    const uint16_t *gid2width; // may point at a constant table
    const int *gid2uni;        // may point at a constant table
    int maxunicode;
    uint16_t *uni2gid;
    fnt_unirange *unirange;
    int unirange_unsorted;
    int unirange_searchable;
    int unirange_count;
    int unirange_capacity;
    int numrealuni;
    const char **gid2name; // names owned with FNT_OWN_GIDNAMES
    uint16_t *gidbyname;
    const uint8_t *gid2code; // may point at a constant table
    uint16_t *code2gid;
    int *code2uni;
    const char **code2name; // names owned with FNT_OWN_CODENAMES
    uint16_t *gid2cid;
    int hascidmap;
    int numcids;
    uint16_t *cid2gid;
    int *cid2uni;
    int numwidths;
    int widths_capacity;
    int *widths;
    int nextpua;
    uint8_t puabits[FNT_PUABITS_SIZE];
    uint32_t cprange[2];
    int codesareunicode;
    int spacewidth;
    int spacechar;
    int issymbolfont;
    pdc_vtr *uvlists; // of fnt_uvlist
    fnt_cmap *tounicode;
    fnt_cmap *ruletounicode;                                 // borrowed
    pdc_glyph_mapping *glyphmappings[FNT_MAX_GLYPHMAPPINGS]; // borrowed
    int nglyphmappings;
    int ignoreactualtext;
    int isembedded;
    pdc_file *fontfile;
    int imagelen;
    uint8_t *image;
    int hostfontid;
    int hoststyle;
    int hostdatalen;
    uint8_t *hostdata;
};

// Lists of the font-file reader.
struct fnt_ligcomponent {
    int count;
    uint16_t *values; // owned
};
struct fnt_ligature {
    int ncomponents;
    fnt_ligcomponent *components; // owned
};
struct fnt_uvsentry {
    int count;
    uint32_t *values; // owned
    uint16_t *gids;   // owned
};

// ---- record and arrays ------------------------------------------------------------------------
void kiv_fnt_register_errtab(pdc_core *core);
void kiv_fnt_init_font(pdc_core *core, fnt_font *font);
void kiv_fnt_cleanup_font(fnt_font *font);
void kiv_fnt_cleanup_font_glyphnames(fnt_font *font);
void kiv_fnt_cleanup_code_glyphnames(fnt_font *font);
void kiv_fnt_cleanup_fontimg(fnt_font *font);
void kiv_fnt_cleanup_font_alien(fnt_font *font);

// Allocates the named arrays zero-filled (an owned array already there is released first) and
// adds the bits to allocmask.
void kiv_fnt_alloc_arrays(fnt_font *font, uint32_t bits);
// Resizes unirange and widths (bits 16, 16384) to their capacity.
void kiv_fnt_realloc_arrays(fnt_font *font, uint32_t bits);

// Writable views of the arrays that may point at constant tables: a borrowed table is copied
// into an owned array (numglyphs entries) first. Null when the array is absent.
uint16_t *kiv_fnt_mutable_gid2width(fnt_font *font);
int *kiv_fnt_mutable_gid2uni(fnt_font *font);
uint8_t *kiv_fnt_mutable_gid2code(fnt_font *font);

// GIDs outside 0..numglyphs-1 and absent arrays are ignored.
void kiv_fnt_map_gid(fnt_font *font, int gid, int uv);
void kiv_fnt_insert_unicode(fnt_font *font, int uv, int gid, int merge);
void kiv_fnt_prepare_unicodetab(fnt_font *font);
int kiv_fnt_unicode2gid(const fnt_font *font, int uv);
int kiv_fnt_glyphname2gid(fnt_font *font, const char *name);
void kiv_fnt_set__notdef(fnt_font *font);
void kiv_fnt_prepare_encoding(fnt_font *font);
int kiv_fnt_create_encoding(fnt_font *font);
// out has room for PDC_MAX_UVLIST values; returns the number written.
int kiv_fnt_get_font_unicodelist(const fnt_font *font, int uv, uint16_t *out);
void kiv_fnt_reduce_font_arrays(fnt_font *font);
void kiv_fnt_set_puabit(fnt_font *font, int uv);
// A fresh private-use value, 0 once the private-use planes are used up.
int kiv_fnt_get_nextpua(fnt_font *font);
int kiv_fnt_analyze_font_glyphname(fnt_font *font, const char *name, int flags,
                                   pdc_glyph_mapping **mappings, int nmappings);
void kiv_fnt_cleanup_ligatlist(pdc_core *core, fnt_ligature *list, int count);
void kiv_fnt_cleanup_uvslist(pdc_core *core, fnt_uvsentry *list, int count);
bool kiv_fnt_is_pua(int uv);

// ---- logging (class font) -----------------------------------------------------------------------
int kiv_fnt_logg_font_unicodelist(const fnt_font *font, int uv);
void kiv_fnt_logg_font_mappings(const fnt_font *font);

// ---- vocabularies -------------------------------------------------------------------------------
int kiv_fnt_get_pdf_fonttype_code(const char *name);
const char *kiv_fnt_get_pdf_fonttype_name(int code);
const char *kiv_fnt_get_pdf_fonttype_desc(int code);

// ---- weight and faked metrics -------------------------------------------------------------------
constexpr int FNT_FAKED_ASCENDER = 1;
constexpr int FNT_FAKED_DESCENDER = 2;
constexpr int FNT_FAKED_CAPHEIGHT = 4;
constexpr int FNT_FAKED_XHEIGHT = 8;
constexpr int FNT_FAKED_LINEGAP = 16;

int kiv_fnt_check_weight(int weight);
int kiv_fnt_macfontstyle2weight(int style);
int kiv_fnt_stemv2weight(int stemv);
void kiv_fnt_fake_font_metrics(fnt_font *font, int *faked);

#endif
