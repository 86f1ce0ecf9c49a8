// The font record: construction, arrays, Unicode and glyph-name maps, code tables, private-use
// values, weights, faked metrics, mapping logs and the font error table.
#include "ft_font.h"

#include "ft_cid.h"
#include "pc_contain.h"
#include "pc_encoding.h"
#include "pc_file.h"
#include "pc_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The option parser (pulled in by the log) and the geometry unit both define pdc_polyline; only
// the log is used here, so the parser's polyline is kept out of the way.
#include "pc_logging.h"
#include "pc_utf16.h"

namespace
{

// Rows ascend by error number and a number occurs once. $1 to $3 in a text mark the places of the
// parameters, so a changed text must keep the marks in the meaning the raising code gives them.
const pdc_error_info fnt_errors[] = {
    {1, 7000, "Illegal fontstyle '$1' in font name", nullptr},
    {1, 7001, "Font '$1': ", nullptr},
    {0, 7002, "Host font not found", nullptr},
    {0, 7003, "Host font not found (maybe unsupported QuickDraw font name specified)", nullptr},
    {1, 7004, "Font format '$1' not supported", nullptr},
    {2, 7006, "Couldn't load $1 host font (system error code $2)", nullptr},
    {1, 7007, "Font name too long (max. $1 characters)", nullptr},
    {0, 7060, "TrueType bitmap font not supported", nullptr},
    {1, 7062, "Font file '$1' is not a TrueType or OpenType font", nullptr},
    {1, 7063, "Bad number of tables: $1", nullptr},
    {0, 7064, "Font contains only unsupported encodings (cmaps)", nullptr},
    {0, 7066, "Symbol font does not contain OS/2 table", nullptr},
    {0, 7070, "TrueType parser error", nullptr},
    {0, 7071, "Corrupt TrueType font", nullptr},
    {1, 7072, "TrueType parser error in font file '$1'", nullptr},
    {1, 7073, "Corrupt TrueType font file '$1'", nullptr},
    {1, 7074, "Font not found in TrueType Collection file '$1'", nullptr},
    {0, 7075, "Glyph widths are missing", nullptr},
    {0, 7076, "TrueType font does not contain any character outlines", nullptr},
    {1, 7077, "Couldn't find glyph id for Unicode value U+$1", nullptr},
    {0, 7078, "TrueType font contains only unsupported records in 'name' table", nullptr},
    {1, 7079, "TrueType 'post' table has unknown reserved character index $1", nullptr},
    {1, 7080, "OpenType font with predefined charset '$1' in CFF table not supported", nullptr},
    {0, 7081, "OpenType font with multiple font entries not supported", nullptr},
    {0, 7082, "OpenType font has no CharStrings data in CFF table", nullptr},
    {0, 7083, "OpenType CID font has no Top DICT INDEX in CFF table", nullptr},
    {2, 7084, "Member $1 has invalid value $2", nullptr},
    {0, 7085, "OpenType CID font has no ordering string in CFF table", nullptr},
    {1, 7086, "OpenType CID font has unknown character collection '$1'", nullptr},
    {3, 7087, "Substitution format $1 of Lookup type $2 for OpenType feature '$3' not supported",
     nullptr},
    {1, 7088, "Lookup type $1 for OpenType features not supported", nullptr},
    {1, 7090, "Type1 font has illegal PostScript syntax", nullptr},
    {1, 7091, "Type1 font has unknown encoding entry '$1'", nullptr},
    {1, 7092, "Type1 font has unsupported encoding syntax", nullptr},
    {2, 7094, "Couldn't uncompress TrueType table '$1' (error code $2)", nullptr},
    {3, 7102, "CMap '$1' at offset $2: Operator '$3' not expected", nullptr},
    {3, 7103, "CMap '$1' at offset $2: Operator '$3' not found", nullptr},
    {2, 7104, "CMap '$1' at offset $2: Illegal syntax", nullptr},
    {3, 7105, "Illegal code sequence '$1' at text position $2 for CMap '$3'", nullptr},
    {1, 7106, "Predefined CMap '$1' unknown", nullptr},
    {2, 7107, "ToUnicode CMap '$1': Illegal Unicode sequence (> $2 Unicodes)", nullptr},
    {3, 7108, "ToUnicode CMap '$1': Illegal CIDs ($2 > $3)", nullptr},
    {0, 7201, "Couldn't read embedded font data", nullptr},
    {0, 7203, "Glyph widths array not found", nullptr},
    {0, 7204, "Vertical glyph metrics found, not supported", nullptr},
    {1, 7207, "Encoding entry '$1' unknown", nullptr},
};

constexpr int FNT_ERRTAB_SLOT = 5;

// An fnt_uvlist holds its values inside itself, so the element size is enough and no callbacks are
// set.
const pdc_vtr_ced uvlist_ced = {sizeof(fnt_uvlist), nullptr, nullptr, nullptr};

// Sets the pointer to null after freeing, so repeated cleanup of the same member is harmless. T
// may be a const type, hence the two casts.
template <class T> void free_ptr(pdc_core *core, T *&p)
{
    if (p != nullptr)
        kiv_pdc_free(core, const_cast<void *>(static_cast<const void *>(p)));
    p = nullptr;
}

// Frees an array when its bit says it is owned; a borrowed one is only let go.
template <class T> void release_array(fnt_font *font, T *&p, uint32_t bit)
{
    if (font->allocmask & bit)
        free_ptr(font->core, p);
    p = nullptr;
    // Pointer and bit change together. With a stale bit, a constant table attached later would be
    // taken for owned memory and freed.
    font->allocmask &= ~bit;
}

// A count of 0 still allocates one element, so a font without glyphs gets a real pointer, and code
// that tests a pointer to see whether an array exists keeps working.
template <class T> T *alloc_zeroed(pdc_core *core, long count, const char *caller)
{
    return static_cast<T *>(kiv_pdc_calloc(core, std::max(count, 1L) * long(sizeof(T)), caller));
}

// Names have two kinds of ownership: arraybit covers the array of pointers, ownbit the strings in
// it. Strings may be borrowed while the array is owned. count must be the length the array was
// made with.
void free_names(fnt_font *font, const char **&names, int count, uint32_t arraybit, uint32_t ownbit)
{
    if (names != nullptr && (font->allocmask & ownbit)) {
        for (int i = 0; i < count; ++i)
            free_ptr(font->core, names[i]);
    }
    // The strings were freed first, since their pointers can't be reached once the array is gone.
    release_array(font, names, arraybit);
    font->allocmask &= ~ownbit;
}

// Rounds halves away from zero, alike on both sides: 2.5 gives 3 and -2.5 gives -3.
int fnt_round(double x) { return x >= 0 ? int(std::floor(x + 0.5)) : int(std::ceil(x - 0.5)); }

// Copies a borrowed GID-indexed table into an owned array before anything writes to it.
template <class T> T *own_gid_array(fnt_font *font, const T *&p, uint32_t bit)
{
    if (p == nullptr)
        return nullptr;
    // An array that is already owned is returned as it is, so repeated calls copy only once.
    if (!(font->allocmask & bit)) {
        // The copy has numglyphs elements, so numglyphs must match the length of the borrowed
        // table when this runs.
        T *copy = alloc_zeroed<T>(font->core, font->numglyphs, "kiv_fnt_own_gid_array");
        if (font->numglyphs > 0)
            std::memcpy(copy, p, size_t(font->numglyphs) * sizeof(T));
        // The record now points at the copy. The borrowed table is shared and stays unchanged; a
        // pointer fetched before this call still refers to that table.
        p = copy;
        font->allocmask |= bit;
    }
    return const_cast<T *>(p);
}

// Orders ranges by first value alone. It compares instead of subtracting, which can't overflow.
// Ranges with the same first value count as equal, and kiv_fnt_prepare_unicodetab sorts out such
// conflicts.
int compare_rangeval(const void *a, const void *b)
{
    int32_t fa = static_cast<const fnt_unirange *>(a)->first;
    int32_t fb = static_cast<const fnt_unirange *>(b)->first;
    return fa < fb ? -1 : fa > fb ? 1 : 0;
}

// Names compare as signed characters; a missing name sorts like an empty one.
int compare_names(const char *a, const char *b)
{
    // With signed characters, bytes from 0x80 up sort before ASCII. Sorting and searching of the
    // name index both use this function, and they must, or the binary search would miss names.
    const signed char *p = reinterpret_cast<const signed char *>(a != nullptr ? a : "");
    const signed char *q = reinterpret_cast<const signed char *>(b != nullptr ? b : "");
    while (*p != 0 && *p == *q) {
        ++p;
        ++q;
    }
    return *p < *q ? -1 : *p > *q ? 1 : 0;
}

// Carries the name along with its GID during the sort, because the comparison callback receives no
// font record to look names up in.
struct gidname {
    uint16_t gid;
    const char *name;
};

int compare_glyphnames(const void *a, const void *b)
{
    return compare_names(static_cast<const gidname *>(a)->name,
                         static_cast<const gidname *>(b)->name);
}

// Prints a range with its last GID worked out: U+20000-U+20004 starting at GID 50 shows 50-54.
void logg_range(const fnt_font *font, int level, int i)
{
    const fnt_unirange &r = font->unirange[i];
    kiv_pdc_logg_cond(font->core, level, trc_font, "\t\t\t[%d]: U+%04X-U+%04X: %d-%d\n\n", i,
                      r.first, r.last, r.gid, r.gid + (r.last - r.first));
}

} // namespace

// Covers the private-use area between FNT_PUA_FIRST and FNT_PUA_LAST and everything from
// FNT_PUA_PLANE15 up, with no upper bound. Negative values, which refer to Unicode lists, are not
// private.
bool kiv_fnt_is_pua(int uv)
{
    return (uv >= FNT_PUA_FIRST && uv <= FNT_PUA_LAST) || uv >= FNT_PUA_PLANE15;
}

void kiv_fnt_register_errtab(pdc_core *core)
{
    kiv_pdc_register_errtab(core, FNT_ERRTAB_SLOT, fnt_errors,
                            int(sizeof fnt_errors / sizeof fnt_errors[0]));
}

// ---- record -----------------------------------------------------------------------------------

void kiv_fnt_init_font(pdc_core *core, fnt_font *font)
{
    // Old contents are overwritten without being freed, so a used record must go through
    // kiv_fnt_cleanup_font first. Zeroing also makes the pointers null and allocmask empty, which
    // is the state the release helpers rely on.
    std::memset(static_cast<void *>(font), 0, sizeof *font);
    font->core = core;
    fnt_metrics &m = font->metrics;
    m.type = fnt_unknownType;
    // The box and the heights start with marker values instead of 0, because 0 can be a real
    // metric. kiv_fnt_fake_font_metrics looks for these markers when it fills the gaps.
    m.llx = m.lly = m.urx = m.ury = FNT_MISSING_METRIC_D;
    m.underlinepos = -100;
    m.underlinethick = 50;
    m.capheight = m.xheight = m.ascender = m.descender = FNT_MISSING_METRIC;
    m.defwidth = FNT_DEFAULT_WIDTH;
    font->linegap = FNT_MISSING_METRIC;
    // Points at a literal, and kiv_fnt_cleanup_font doesn't free this member. Whatever is stored
    // here must therefore not depend on being freed with the record.
    font->filetype = "";
    kiv_pdc_identity_matrix(&font->matrix);
    font->sizescale = 1.0;
    font->encoding = pdc_invalidenc;
    font->textenc = pdc_invalidenc;
    font->cmap = -1;
    // Private values are handed out upwards from here by kiv_fnt_get_nextpua.
    font->nextpua = FNT_PUA_FIRST;
}

// The code name array has 256 entries whatever the font, so this works without looking at
// numglyphs.
void kiv_fnt_cleanup_code_glyphnames(fnt_font *font)
{
    free_names(font, font->code2name, 256, FNT_CODE2NAME, FNT_OWN_CODENAMES);
}

// Frees the names by code and the names by GID. The second part walks numglyphs entries, so it has
// to run before numglyphs is changed.
void kiv_fnt_cleanup_font_glyphnames(fnt_font *font)
{
    kiv_fnt_cleanup_code_glyphnames(font);
    free_names(font, font->gid2name, font->numglyphs, FNT_GID2NAME, FNT_OWN_GIDNAMES);
}

// Three cases: an owned image that came with an open font file goes away when the file is closed,
// an owned image without a file is freed directly, and a borrowed image is only forgotten.
void kiv_fnt_cleanup_fontimg(fnt_font *font)
{
    if (font->allocmask & FNT_OWN_IMAGE) {
        if (font->fontfile != nullptr) {
            kiv_pdc_fclose(font->fontfile);
            // Closing the file has ended the life of these bytes, so the pointer must not be freed
            // as well.
            font->image = nullptr;
        } else {
            free_ptr(font->core, font->image);
        }
        font->allocmask &= ~FNT_OWN_IMAGE;
    }
    font->fontfile = nullptr;
    font->image = nullptr;
    font->imagelen = 0;
}

// Host data has no bit in allocmask: the record owns it whenever the pointer is set.
void kiv_fnt_cleanup_font_alien(fnt_font *font)
{
    free_ptr(font->core, font->hostdata);
    font->hostdatalen = 0;
}

// Releases what the record owns but not the record itself. numglyphs must still be the count the
// glyph names were allocated with, since they are freed by it.
void kiv_fnt_cleanup_font(fnt_font *font)
{
    pdc_core *core = font->core;
    free_ptr(core, font->metrics.psname);
    free_ptr(core, font->lookupname);
    free_ptr(core, font->filename);
    free_ptr(core, font->hostfamily);
    free_ptr(core, font->cmapname);

    release_array(font, font->gid2width, FNT_GID2WIDTH);
    release_array(font, font->gid2uni, FNT_GID2UNI);
    release_array(font, font->uni2gid, FNT_UNI2GID);
    release_array(font, font->unirange, FNT_UNIRANGE);
    // The counts are reset with the array, so later code doesn't take ranges for present that have
    // been freed.
    font->unirange_count = font->unirange_capacity = font->unirange_searchable = 0;
    release_array(font, font->gidbyname, FNT_GIDBYNAME);
    release_array(font, font->gid2code, FNT_GID2CODE);
    release_array(font, font->code2gid, FNT_CODE2GID);
    release_array(font, font->code2uni, FNT_CODE2UNI);
    kiv_fnt_cleanup_font_glyphnames(font);
    release_array(font, font->gid2cid, FNT_GID2CID);
    release_array(font, font->cid2gid, FNT_CID2GID);
    release_array(font, font->cid2uni, FNT_CID2UNI);
    release_array(font, font->widths, FNT_WIDTHS);
    font->numwidths = font->widths_capacity = 0;

    kiv_pdc_vtr_delete(font->uvlists);
    font->uvlists = nullptr;
    if (font->tounicode != nullptr) {
        // The CMap's contents go first, then the block that holds it; the other way round they
        // could no longer be reached.
        kiv_fnt_cleanup_cmap(core, font->tounicode);
        free_ptr(core, font->tounicode);
    }
    kiv_fnt_cleanup_font_alien(font);
    kiv_fnt_cleanup_fontimg(font);
    free_ptr(core, font->name);
    // Only forgotten, not freed: the record doesn't own this pointer.
    font->ruletounicode = nullptr;
    font->nglyphmappings = 0;
}

// ---- arrays -----------------------------------------------------------------------------------

void kiv_fnt_alloc_arrays(fnt_font *font, uint32_t bits)
{
    // Gives the record a fresh array for each bit in the request, replacing the old one. GID
    // arrays are sized by numglyphs, CID arrays by numcids and code arrays have 256 entries, so
    // the counts must be set before the call. New arrays start zeroed, apart from ranges and
    // widths, which are resized below.
    pdc_core *core = font->core;
    const long ng = std::max(font->numglyphs, 0);
    const long nc = std::max(font->numcids, 0);
    static const char fn[] = "kiv_fnt_alloc_arrays";

    if (bits & FNT_GID2WIDTH) {
        release_array(font, font->gid2width, FNT_GID2WIDTH);
        font->gid2width = alloc_zeroed<uint16_t>(core, ng, fn);
        font->allocmask |= FNT_GID2WIDTH;
    }
    if (bits & FNT_GID2UNI) {
        release_array(font, font->gid2uni, FNT_GID2UNI);
        font->gid2uni = alloc_zeroed<int>(core, ng, fn);
        font->allocmask |= FNT_GID2UNI;
    }
    if (bits & FNT_UNI2GID) {
        release_array(font, font->uni2gid, FNT_UNI2GID);
        font->uni2gid = alloc_zeroed<uint16_t>(core, FNT_UNI2GID_SIZE, fn);
        font->allocmask |= FNT_UNI2GID;
    }
    if (bits & FNT_GID2NAME) {
        // Old owned names are freed by the current numglyphs. If the glyph count is about to
        // change, the names have to be released before that, not here.
        free_names(font, font->gid2name, font->numglyphs, FNT_GID2NAME, FNT_OWN_GIDNAMES);
        // The name index lists GIDs in the order of the old names, so it goes with them.
        // kiv_fnt_glyphname2gid builds a new one when it is next needed.
        release_array(font, font->gidbyname, FNT_GIDBYNAME);
        font->gid2name = alloc_zeroed<const char *>(core, ng, fn);
        font->allocmask |= FNT_GID2NAME;
    }
    if (bits & FNT_GIDBYNAME) {
        release_array(font, font->gidbyname, FNT_GIDBYNAME);
        // Comes out zeroed, yet kiv_fnt_glyphname2gid takes a non-null gidbyname for a finished
        // index. A caller that asks for this bit must fill the array itself, sorted by name.
        font->gidbyname = alloc_zeroed<uint16_t>(core, ng, fn);
        font->allocmask |= FNT_GIDBYNAME;
    }
    if (bits & FNT_GID2CODE) {
        release_array(font, font->gid2code, FNT_GID2CODE);
        font->gid2code = alloc_zeroed<uint8_t>(core, ng, fn);
        font->allocmask |= FNT_GID2CODE;
    }
    if (bits & FNT_CODE2GID) {
        release_array(font, font->code2gid, FNT_CODE2GID);
        font->code2gid = alloc_zeroed<uint16_t>(core, 256, fn);
        font->allocmask |= FNT_CODE2GID;
    }
    if (bits & FNT_CODE2UNI) {
        release_array(font, font->code2uni, FNT_CODE2UNI);
        font->code2uni = alloc_zeroed<int>(core, 256, fn);
        font->allocmask |= FNT_CODE2UNI;
    }
    if (bits & FNT_CODE2NAME) {
        // This also clears FNT_OWN_CODENAMES. A caller that wants to store copies of names has to
        // set that bit again afterwards, as kiv_fnt_prepare_encoding does.
        kiv_fnt_cleanup_code_glyphnames(font);
        font->code2name = alloc_zeroed<const char *>(core, 256, fn);
        font->allocmask |= FNT_CODE2NAME;
    }
    if (bits & FNT_GID2CID) {
        release_array(font, font->gid2cid, FNT_GID2CID);
        font->gid2cid = alloc_zeroed<uint16_t>(core, ng, fn);
        font->allocmask |= FNT_GID2CID;
    }
    if (bits & FNT_CID2GID) {
        release_array(font, font->cid2gid, FNT_CID2GID);
        font->cid2gid = alloc_zeroed<uint16_t>(core, nc, fn);
        font->allocmask |= FNT_CID2GID;
    }
    if (bits & FNT_CID2UNI) {
        release_array(font, font->cid2uni, FNT_CID2UNI);
        font->cid2uni = alloc_zeroed<int>(core, nc, fn);
        font->allocmask |= FNT_CID2UNI;
    }
    if (bits & FNT_UNIRANGE) {
        // Capacity is chosen in this order: the ranges in use, a capacity already set by the
        // caller, then the default. With 30 ranges in use the capacity becomes 30, even if it was
        // larger before.
        if (font->unirange_count > 0)
            font->unirange_capacity = font->unirange_count;
        else if (font->unirange_capacity <= 0)
            font->unirange_capacity = FNT_DEFAULT_RANGES;
    }
    if (bits & FNT_WIDTHS) {
        // The same choice for widths: numwidths first, then a preset capacity, then the default.
        // Setting numwidths = 256 before the call gives an array of exactly 256.
        if (font->numwidths > 0)
            font->widths_capacity = font->numwidths;
        else if (font->widths_capacity <= 0)
            font->widths_capacity = FNT_DEFAULT_WIDTHS;
    }
    // Only these two arrays can grow while keeping their contents, so their memory is handled in
    // one place.
    kiv_fnt_realloc_arrays(font, bits & (FNT_UNIRANGE | FNT_WIDTHS));
}

// Takes the wanted size from the capacity members: a caller raises or lowers the capacity and then
// calls. Contents up to the new capacity are kept.
void kiv_fnt_realloc_arrays(fnt_font *font, uint32_t bits)
{
    static const char fn[] = "kiv_fnt_realloc_arrays";
    if (bits & FNT_UNIRANGE) {
        int cap = std::max(font->unirange_capacity, 1);
        auto *grown = static_cast<fnt_unirange *>(kiv_pdc_realloc(
            font->core, font->unirange, long(cap) * long(sizeof(fnt_unirange)), fn));
        if (grown == nullptr) // an error is on its way: the old block stays owned
            kiv_pdc_rethrow(font->core);
        font->unirange = grown;
        font->unirange_capacity = cap;
        // When the array shrinks, the count and the searchable part shrink too, so neither points
        // past the end.
        font->unirange_count = std::min(font->unirange_count, cap);
        font->unirange_searchable = std::min(font->unirange_searchable, font->unirange_count);
        font->allocmask |= FNT_UNIRANGE;
    }
    if (bits & FNT_WIDTHS) {
        int cap = std::max(font->widths_capacity, 1);
        auto *grown = static_cast<int *>(
            kiv_pdc_realloc(font->core, font->widths, long(cap) * long(sizeof(int)), fn));
        // Same rule as for the ranges: the member is assigned only after success, so on failure
        // the old block is still reachable and gets freed with the record.
        if (grown == nullptr)
            kiv_pdc_rethrow(font->core);
        font->widths = grown;
        font->widths_capacity = cap;
        // Entries below numwidths are taken as set and are not cleared. A caller that sets
        // numwidths ahead of a first allocation must therefore write them itself, as
        // kiv_fnt_generate_corefont_widths does for its 256 codes.
        font->numwidths = std::clamp(font->numwidths, 0, cap);
        // entries past the count are not yet set: keep them defined
        std::fill(font->widths + font->numwidths, font->widths + cap, 0);
        font->allocmask |= FNT_WIDTHS;
    }
}

// To be used before writing to a GID table, which may be a shared constant of a standard font. The
// first call replaces such a table by an owned copy; null stays null.
uint16_t *kiv_fnt_mutable_gid2width(fnt_font *font)
{
    return own_gid_array(font, font->gid2width, FNT_GID2WIDTH);
}

int *kiv_fnt_mutable_gid2uni(fnt_font *font)
{
    return own_gid_array(font, font->gid2uni, FNT_GID2UNI);
}

uint8_t *kiv_fnt_mutable_gid2code(fnt_font *font)
{
    return own_gid_array(font, font->gid2code, FNT_GID2CODE);
}

// ---- GID to Unicode and back ------------------------------------------------------------------

void kiv_fnt_map_gid(fnt_font *font, int gid, int uv)
{
    // Without a gid2uni table, or with a GID outside the font, the mapping is dropped silently.
    if (font->gid2uni == nullptr || gid < 0 || gid >= font->numglyphs)
        return;
    int *tab = kiv_fnt_mutable_gid2uni(font);
    // Counts a glyph when it first gets a value that is not private; list references, which are
    // negative, count as well. A later change of the same glyph isn't counted again, and the count
    // isn't lowered when a value is overwritten.
    if (uv != 0 && tab[gid] == 0 && uv < FNT_PUA_PLANE15 &&
        !(uv >= FNT_PUA_FIRST && uv <= FNT_PUA_LAST))
        font->numrealuni++;
    tab[gid] = uv;
}

// Stores the mapping in the direct table if the value fits there, otherwise as a range. Ranges are
// put at the end and are not sorted here; kiv_fnt_prepare_unicodetab must run before
// kiv_fnt_unicode2gid can rely on them.
void kiv_fnt_insert_unicode(fnt_font *font, int uv, int gid, int merge)
{
    if (uv >= 0 && uv < FNT_UNI2GID_SIZE && font->uni2gid != nullptr) {
        // The first GID for a value wins, and 0 means the place is free.
        if (font->uni2gid[uv] == 0)
            font->uni2gid[uv] = uint16_t(gid);
    } else if (font->allocmask & FNT_UNIRANGE) {
        int n = font->unirange_count;
        fnt_unirange *last = n > 0 ? &font->unirange[n - 1] : nullptr;
        // Extends the last range only if value and GID both continue it: after U+20000-U+20004 at
        // GID 50, U+20005 must bring GID 55, that is 50 + 5. The 64-bit arithmetic keeps the
        // additions from overflowing.
        if (merge && last != nullptr && uv == int64_t(last->last) + 1 &&
            gid == int64_t(last->gid) + (int64_t(uv) - last->first)) {
            last->last = uv;
            logg_range(font, 6, n - 1);
        } else {
            if (n >= font->unirange_capacity) {
                // Grows by a fixed step. The capacity is raised first, because
                // kiv_fnt_realloc_arrays reads the new size from it.
                font->unirange_capacity += FNT_DEFAULT_RANGES;
                kiv_fnt_realloc_arrays(font, FNT_UNIRANGE);
            }
            font->unirange[n] = {uv, uv, uint16_t(gid)};
            font->unirange_count = n + 1;
            // Set even if the new range happens to be in order; the sort that follows then also
            // merges neighbours.
            font->unirange_unsorted = 1;
            logg_range(font, 6, n);
        }
    }
    // Raised for a value that was already in the table too, so this is the highest value offered,
    // not the highest one stored.
    font->maxunicode = std::max(font->maxunicode, uv);
}

// Sorts and merges the collected ranges, trims the array and opens it to the binary search. Call
// it after the last insertion; a second call without new ranges only sets the searchable count
// again.
void kiv_fnt_prepare_unicodetab(fnt_font *font)
{
    if (!(font->allocmask & FNT_UNIRANGE))
        return;
    pdc_core *core = font->core;
    // A font that needed no ranges gives the array back, and lookups then stop at the null
    // pointer.
    if (font->unirange_count == 0) {
        release_array(font, font->unirange, FNT_UNIRANGE);
        font->unirange_capacity = font->unirange_searchable = 0;
        font->unirange_unsorted = 0;
        return;
    }
    fnt_unirange *r = font->unirange;
    int n = font->unirange_count;
    if (font->unirange_unsorted) {
        // Merging looks at neighbours only, so ranges have to be in order of their first value.
        // The result is written over the same array, which works because j never runs ahead of i.
        kiv_pdc_qsort(r, size_t(n), sizeof(fnt_unirange), compare_rangeval);
        int j = 0; // index of the last range of the merged sequence
        for (int i = 1; i < n; ++i) {
            fnt_unirange &prev = r[j];
            const fnt_unirange cur = r[i];
            int64_t prevend = int64_t(prev.last) + 1;
            // True when the current range overlaps the previous one or follows it directly.
            // Anything further away starts a new range.
            if (cur.first >= prev.first && cur.first <= prevend) {
                // The GID the previous range would give to the first value of the current one. For
                // U+20000-U+20004 at GID 50 and a range from U+20003 this is 53; if the current
                // range starts with GID 53, both become one.
                int64_t want = int64_t(prev.gid) + (int64_t(cur.first) - prev.first);
                if (cur.gid == want) {
                    prev.last = std::max(prev.last, cur.last);
                } else if (cur.first == prevend) {
                    // Directly adjacent but with a jump in the GIDs: no conflict, so both ranges
                    // stay.
                    r[++j] = cur;
                } else {
                    kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\trange conflict:\n");
                    kiv_pdc_logg_cond(core, 5, trc_font,
                                      "\t\t\t\tprev [%3d]: U+%04X-U+%04X: GID%5d", j, prev.first,
                                      prev.last, prev.gid);
                    if (prev.last > prev.first)
                        kiv_pdc_logg_cond(core, 5, trc_font, "...%d\n",
                                          prev.gid + (prev.last - prev.first));
                    else
                        kiv_pdc_logg_cond(core, 5, trc_font, "\n");
                    kiv_pdc_logg_cond(core, 5, trc_font,
                                      "\t\t\t\tcurr [%3d]: U+%04X-U+%04X: GID%5d", i, cur.first,
                                      cur.last, cur.gid);
                    if (cur.last > cur.first)
                        kiv_pdc_logg_cond(core, 5, trc_font, "...%d\n",
                                          cur.gid + (cur.last - cur.first));
                    else
                        kiv_pdc_logg_cond(core, 5, trc_font, "\n");
                    // For two ranges over the same values the lower GID wins, which makes the
                    // outcome independent of the order the sort left them in. In other conflicts
                    // the range that sorted first stays and the current one is dropped whole.
                    if (cur.first == prev.first && cur.last == prev.last && cur.gid < prev.gid) {
                        kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\t\texchange [%d] with [%d]\n", j,
                                          i);
                        prev = cur;
                    } else {
                        kiv_pdc_logg_cond(core, 5, trc_font, "\t\t\t\tdiscard [%d]\n", i);
                    }
                }
            } else {
                r[++j] = cur;
            }
        }
        font->unirange_count = j + 1;
        // Trims the array to what the merge left, since no further growth is expected at this
        // point.
        font->unirange_capacity = font->unirange_count;
        kiv_fnt_realloc_arrays(font, FNT_UNIRANGE);
        font->unirange_unsorted = 0;
    }
    // Lookups see only this many ranges, so an unsorted tail added later can't disturb the binary
    // search.
    font->unirange_searchable = font->unirange_count;
}

// Returns the GID, or 0 if the value has none. Values covered by the direct table are answered
// from it alone; a 0 there doesn't lead to a search of the ranges.
int kiv_fnt_unicode2gid(const fnt_font *font, int uv)
{
    if (uv >= 0 && uv < FNT_UNI2GID_SIZE && font->uni2gid != nullptr)
        return font->uni2gid[uv];
    if (font->unirange == nullptr)
        return 0;
    int lo = 0;
    // Stops at the part that kiv_fnt_prepare_unicodetab has put in order; if it hasn't run, this
    // is -1 and the loop is skipped.
    int hi = std::min(font->unirange_searchable, font->unirange_count) - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const fnt_unirange &r = font->unirange[mid];
        if (uv < r.first)
            hi = mid - 1;
        else if (uv > r.last)
            lo = mid + 1;
        else
            return uint16_t(r.gid + (uv - r.first));
    }
    return 0;
}

// ---- glyph names ------------------------------------------------------------------------------

int kiv_fnt_glyphname2gid(fnt_font *font, const char *name)
{
    // The result for a miss is -1 and not 0, because GID 0 is a valid answer here.
    if (name == nullptr || font->gid2name == nullptr || font->numglyphs <= 0)
        return -1;
    // The index stores 16-bit GIDs, so no more than 65536 names can take part.
    const int n = std::min(font->numglyphs, 65536);
    // The index is built on the first lookup and reused afterwards, so the first call sorts the
    // names and later ones only search. It has to be dropped when the names are replaced.
    if (font->gidbyname == nullptr) {
        std::vector<gidname> pairs(static_cast<size_t>(n));
        for (int g = 0; g < n; ++g)
            pairs[size_t(g)] = {uint16_t(g), font->gid2name[g]};
        kiv_pdc_qsort(pairs.data(), pairs.size(), sizeof(gidname), compare_glyphnames);
        font->gidbyname = alloc_zeroed<uint16_t>(font->core, n, "kiv_fnt_glyphname2gid");
        font->allocmask |= FNT_GIDBYNAME;
        for (int i = 0; i < n; ++i)
            font->gidbyname[i] = pairs[size_t(i)].gid;
    }
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int gid = font->gidbyname[mid];
        const char *entry = font->gid2name[gid];
        // A glyph without a name counts as smaller than the wanted one. That fits its place in the
        // sort, where it ranks as an empty string, and means it is never returned as a match.
        int cmp = entry == nullptr ? -1 : compare_names(entry, name);
        if (cmp == 0)
            return gid;
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Gives GID 0 the standard name for a missing glyph, whatever the font called it.
void kiv_fnt_set__notdef(fnt_font *font)
{
    if (font->gid2name == nullptr || font->numglyphs <= 0)
        return;
    const char *notdef = kiv_pdc_get_notdef_glyphname();
    // If the record owns the strings, the entry must be a copy of its own, because cleanup frees
    // the entries one by one. Otherwise the shared constant can be stored as it is.
    if (font->allocmask & FNT_OWN_GIDNAMES) {
        free_ptr(font->core, font->gid2name[0]);
        font->gid2name[0] = kiv_pdc_strdup(font->core, notdef);
    } else {
        font->gid2name[0] = notdef;
    }
}

// ---- code tables ------------------------------------------------------------------------------

void kiv_fnt_prepare_encoding(fnt_font *font)
{
    // Drops names by GID as well as by code, so the font starts with empty code tables that are
    // then filled from an encoding.
    kiv_fnt_cleanup_font_glyphnames(font);
    release_array(font, font->code2uni, FNT_CODE2UNI);
    kiv_fnt_alloc_arrays(font, FNT_OWN_CODENAMES | FNT_CODE2NAME | FNT_CODE2UNI);
    // Has to be set by hand: clearing the old names removed the bit, and kiv_fnt_alloc_arrays has
    // no case for it. With the bit set, kiv_fnt_create_encoding stores copies of the names.
    font->allocmask |= FNT_OWN_CODENAMES;
}

// Works in two ways. If code2uni exists, the encoding's Unicode values and names are copied into
// the code tables and no glyph is looked up. Otherwise a GID is found for each usable code and
// entered in code2gid and gid2code where these exist. Returns the number of codes entered, 0 for
// an unknown encoding.
int kiv_fnt_create_encoding(fnt_font *font)
{
    pdc_core *core = font->core;
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, font->encoding);
    if (ev == nullptr)
        return 0;
    // Comes before the loop because the loop reads the glyph names of the encoding.
    kiv_pdc_set_encoding_glyphnames(core, font->encoding);
    const bool logg = kiv_pdc_logg_is_enabled(core, 3, trc_font);
    if (logg)
        kiv_pdc_logg(core, "\n\t\t%s: Create font encoding \"%s\":\n",
                     font->name != nullptr ? font->name : "", ev->apiname ? ev->apiname : "");

    int entered = 0;
    // Code 0 is left out, since 0 in gid2code means that a glyph has no code.
    for (int c = 1; c < 256; ++c) {
        int uv = ev->codes[c];
        const char *gname = ev->chars[c];
        if (uv == 0)
            continue;
        if (font->code2uni != nullptr) {
            font->code2uni[c] = uv;
            if (font->code2name != nullptr) {
                // Names must match the ownership bit: copies if the record frees its names,
                // borrowed pointers to the encoding's names if not. The old copy is freed before
                // it is replaced.
                if (font->allocmask & FNT_OWN_CODENAMES) {
                    free_ptr(core, font->code2name[c]);
                    font->code2name[c] = gname != nullptr ? kiv_pdc_strdup(core, gname) : nullptr;
                } else {
                    font->code2name[c] = gname;
                }
            }
            ++entered;
            continue;
        }
        // Control characters, U+0001 to U+001F and U+007F to U+009F, get no glyph. This applies
        // only when looking for GIDs; the branch above copies them like other values.
        if (uv < 32 || (uv >= 127 && uv <= 159))
            continue;

        const bool pua = kiv_fnt_is_pua(uv);
        bool add = false;
        int gid = 0;
        // An ordinary value is looked up by Unicode, then by a similar character, then by glyph
        // name. A private value has no meaning shared between fonts, so its name is tried first
        // and the value itself last.
        if (!pua) {
            gid = kiv_fnt_unicode2gid(font, uv);
            if (gid == 0) {
                uint16_t approx[PDC_MAX_UVLIST];
                if (kiv_pdc_get_approximate_uvlist(core, uv, approx) == 1) {
                    gid = kiv_fnt_unicode2gid(font, approx[0]);
                    add = gid > 0;
                }
            }
        }
        if (gid <= 0 && gname != nullptr && *gname != 0 && std::strcmp(gname, ".notdef") != 0) {
            gid = kiv_fnt_glyphname2gid(font, gname);
            if (gid > 0 && gid < font->numglyphs && !pua) {
                int have = font->gid2uni != nullptr ? font->gid2uni[gid] : 0;
                // A glyph found by name takes the encoding's value only if it has no Unicode value
                // or a private one; a real value from the font is not contradicted.
                add = have == 0 || kiv_fnt_is_pua(have);
            }
        }
        if (gid <= 0 && pua)
            gid = kiv_fnt_unicode2gid(font, uv);
        // a GID from a hostile mapping may lie beyond the font's glyphs
        if (gid <= 0 || gid >= font->numglyphs) {
            if (kiv_pdc_logg_is_enabled(core, 5, trc_font)) {
                kiv_pdc_logg(core, "\t\tcode%4d: GID not found for U+%04X", c, uv);
                if (gname != nullptr)
                    kiv_pdc_logg(core, " \"%s\"", gname);
                kiv_pdc_logg(core, "\n");
            }
            continue;
        }

        // Several codes may lead to one glyph, and code2gid records every one of them.
        if (font->code2gid != nullptr)
            font->code2gid[c] = uint16_t(gid);
        if (font->gid2code == nullptr) {
            // With no reverse table to check for repeats, each code that found a glyph counts.
            ++entered;
        } else if (font->gid2code[gid] == 0) {
            kiv_fnt_mutable_gid2code(font)[gid] = uint8_t(c);
            ++entered;
        }
        // Makes the value findable for later lookups. Merging is off, because codes come in
        // encoding order and not in Unicode order.
        if (add && (font->allocmask & FNT_UNI2GID) && (font->allocmask & FNT_UNIRANGE))
            kiv_fnt_insert_unicode(font, uv, gid, 0);
        if (logg) {
            kiv_pdc_logg(core, "\t\tcode%4d: GID%5d -> U+%04X", c, gid, uv);
            int have = font->gid2uni != nullptr ? font->gid2uni[gid] : 0;
            if (have != uv)
                kiv_pdc_logg(core, " (U+%04X)", have);
            if (gname != nullptr)
                kiv_pdc_logg(core, " \"%s\"", gname);
            kiv_pdc_logg(core, "\n");
        }
    }
    return entered;
}

// ---- Unicode lists and private-use values -----------------------------------------------------

int kiv_fnt_get_font_unicodelist(const fnt_font *font, int uv, uint16_t *out)
{
    // Expands a value from the font's maps into UTF-16 units. 0 gives a single 0, a negative value
    // names a stored list, and a positive one is a code point. out needs room for PDC_MAX_UVLIST
    // units; a result of 0 means nothing was written for an invalid value.
    if (uv == 0) {
        out[0] = 0;
        return 1;
    }
    if (uv < 0) {
        // Undoes the numbering of kiv_fnt_analyze_font_glyphname: -1 is list 0, -2 is list 1. The
        // 64-bit type keeps the negation of the lowest int from overflowing.
        int64_t idx = -int64_t(uv) - 1;
        if (font->uvlists == nullptr || idx >= kiv_pdc_vtr_size(font->uvlists))
            return 0;
        const fnt_uvlist *l = kiv_pdc_vtr_at<fnt_uvlist>(font->uvlists, int(idx));
        int n = std::clamp(l->count, 0, PDC_MAX_UVLIST);
        std::copy(l->values, l->values + n, out);
        return n;
    }
    if (uv > 0x10FFFF)
        return 0;
    // Values beyond U+FFFF become a surrogate pair: U+1F600 gives D83D and DE00, so the result is
    // 2.
    if (uv > 0xFFFF)
        return pdc_utf16_encode(static_cast<uint32_t>(uv), out);
    return kiv_pdc_resolve_ligatures(font->core, uv, 31, out, nullptr);
}

// Marks a private value the font already uses, so that kiv_fnt_get_nextpua doesn't give it to
// another glyph. Marking has to happen before values are handed out.
void kiv_fnt_set_puabit(fnt_font *font, int uv)
{
    if (uv < FNT_PUA_FIRST || uv > FNT_PUA_LAST)
        return;
    // One bit per value: an offset of 10 from FNT_PUA_FIRST lands in byte 1, bit 2, with mask 4.
    int n = uv - FNT_PUA_FIRST;
    font->puabits[n >> 3] |= uint8_t(1u << (n & 7));
}

// Hands out an unused private value for a glyph without a known one. It starts in the basic area
// below FNT_PUA_CORPORATE, skipping marked values, then moves on to plane 15; 0 means that both
// are used up.
int kiv_fnt_get_nextpua(fnt_font *font)
{
    while (font->nextpua >= FNT_PUA_FIRST && font->nextpua < FNT_PUA_CORPORATE) {
        int n = font->nextpua - FNT_PUA_FIRST;
        uint8_t mask = uint8_t(1u << (n & 7));
        // Advances before the test, so a value that is taken isn't looked at again in later calls.
        font->nextpua++;
        if (!(font->puabits[n >> 3] & mask)) {
            font->puabits[n >> 3] |= mask;
            return font->nextpua - 1;
        }
    }
    // The first area is exhausted, and the counter jumps to the second. No bits are kept there;
    // values stay unique because the counter only rises.
    if (font->nextpua < FNT_PUA_PLANE15)
        font->nextpua = FNT_PUA_PLANE15;
    if (font->nextpua >= FNT_PUA_END)
        return 0;
    return font->nextpua++;
}

int kiv_fnt_analyze_font_glyphname(fnt_font *font, const char *name, int flags,
                                   pdc_glyph_mapping **mappings, int nmappings)
{
    // Turns a glyph name into the form the Unicode maps store: 0 for nothing, a positive value for
    // one character, or a negative reference to a list for several.
    uint16_t vals[PDC_MAX_UVLIST] = {};
    int classes[PDC_MAX_UVLIST] = {};
    int n = kiv_pdc_resolve_glyphname(font->core, name, flags, mappings, nmappings, vals, classes);
    if (n <= 1) {
        // One value that the resolver marks as unknown is replaced by a fresh private one, so
        // unknown glyphs stay distinct from each other.
        if (n == 1 && (classes[0] & PDC_GLC_UNKNOWN))
            return kiv_fnt_get_nextpua(font);
        return n == 1 ? vals[0] : 0;
    }
    n = std::min(n, PDC_MAX_UVLIST);
    fnt_uvlist entry = {};
    for (int i = 0; i < n; ++i) {
        int v = vals[i];
        if (classes[i] & PDC_GLC_UNKNOWN) {
            v = kiv_fnt_get_nextpua(font);
            // With no private value left, the part becomes U+FFFD, the replacement character, so
            // that the other parts of the sequence keep their positions.
            if (v == 0)
                v = 0xFFFD;
        }
        if (v > 0xFFFF) {
            // a value from the supplementary private-use plane needs a surrogate pair
            if (entry.count + 2 > PDC_MAX_UVLIST)
                break;
            entry.count += pdc_utf16_encode(static_cast<uint32_t>(v), entry.values + entry.count);
        } else {
            if (entry.count + 1 > PDC_MAX_UVLIST)
                break;
            entry.values[entry.count++] = uint16_t(v);
        }
    }
    if (font->uvlists == nullptr)
        font->uvlists = kiv_pdc_vtr_new(font->core, &uvlist_ced, nullptr, nullptr);
    *kiv_pdc_vtr_push<fnt_uvlist>(font->uvlists) = entry;
    // The size after the push gives the reference: the first list is -1, the second -2. 0 stays
    // free for "no value". Lists are only added, so references that were handed out remain valid.
    return -kiv_pdc_vtr_size(font->uvlists);
}

// ---- reduction --------------------------------------------------------------------------------

void kiv_fnt_reduce_font_arrays(fnt_font *font)
{
    // Cuts the record down to what is needed for reading text: the lookup tables go, and Unicode
    // by CID is derived if the font has no code2uni. Names go first, while numglyphs still fits
    // them.
    kiv_fnt_cleanup_font_glyphnames(font);
    release_array(font, font->gidbyname, FNT_GIDBYNAME);
    release_array(font, font->uni2gid, FNT_UNI2GID);
    release_array(font, font->unirange, FNT_UNIRANGE);
    font->unirange_count = font->unirange_capacity = font->unirange_searchable = 0;
    release_array(font, font->gid2code, FNT_GID2CODE);
    release_array(font, font->code2gid, FNT_CODE2GID);

    if (font->code2uni == nullptr) {
        // Without a CID map, CID and GID are the same number, so the GID table can serve as the
        // CID table without being rebuilt.
        if (!font->hascidmap) {
            if (font->gid2uni != nullptr) {
                release_array(font, font->cid2uni, FNT_CID2UNI);
                // a borrowed constant table is copied: cid2uni is always owned and writable
                font->cid2uni = kiv_fnt_mutable_gid2uni(font);
                // The array changes owner inside the record: pointer and bit move from gid2uni to
                // cid2uni together. If gid2uni kept either, the same block would be freed twice.
                font->gid2uni = nullptr;
                font->allocmask &= ~FNT_GID2UNI;
                font->allocmask |= FNT_CID2UNI;
                // cid2uni now has the length of the GID table, and numcids must say so.
                font->numcids = font->numglyphs;
            }
        } else {
            release_array(font, font->gid2cid, FNT_GID2CID);
            if (font->cid2gid != nullptr && font->gid2uni != nullptr) {
                // Sized by numcids and zeroed, so CIDs that the loop skips stay without a value.
                kiv_fnt_alloc_arrays(font, FNT_CID2UNI);
                for (int cid = 0; cid < font->numcids; ++cid) {
                    int gid = font->cid2gid[cid];
                    // CID-to-GID maps come from the PDF: a GID past the glyphs maps nothing
                    if (gid != 0 && gid < font->numglyphs)
                        font->cid2uni[cid] = font->codesareunicode ? cid : font->gid2uni[gid];
                }
            }
            // Freed only now, because the loop above reads it.
            release_array(font, font->cid2gid, FNT_CID2GID);
        }
    }
    // A borrowed gid2uni stays attached, unlike the arrays released above: it takes no memory of
    // this record.
    if (font->allocmask & FNT_GID2UNI)
        release_array(font, font->gid2uni, FNT_GID2UNI);
}

// Frees from the inside out: the values of each component, the component array of each ligature,
// then the list. ncomponents must match the array, as it is the only record of its length.
void kiv_fnt_cleanup_ligatlist(pdc_core *core, fnt_ligature *list, int count)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        fnt_ligature &l = list[i];
        if (l.components != nullptr) {
            for (int k = 0; k < l.ncomponents; ++k)
                free_ptr(core, l.components[k].values);
            free_ptr(core, l.components);
        }
    }
    kiv_pdc_free(core, list);
}

// Each entry owns two arrays, the values and the GIDs; they go before the block that holds the
// entries.
void kiv_fnt_cleanup_uvslist(pdc_core *core, fnt_uvsentry *list, int count)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        free_ptr(core, list[i].values);
        free_ptr(core, list[i].gids);
    }
    kiv_pdc_free(core, list);
}

// ---- logging ----------------------------------------------------------------------------------

int kiv_fnt_logg_font_unicodelist(const fnt_font *font, int uv)
{
    pdc_core *core = font->core;
    if (uv >= 0) {
        kiv_pdc_logg(core, "U+%04X  ", uv);
        return kiv_fnt_is_pua(uv) ? 1 : 0;
    }
    // Lists hold UTF-16 units, so a value from plane 15 is printed as its two surrogates.
    uint16_t vals[PDC_MAX_UVLIST];
    int n = kiv_fnt_get_font_unicodelist(font, uv, vals);
    int pua = 0;
    if (n > 0) {
        kiv_pdc_logg(core, "U");
        for (int i = 0; i < n; ++i) {
            kiv_pdc_logg(core, "+%04X", vals[i]);
            if (kiv_fnt_is_pua(vals[i]))
                pua = 1;
        }
    }
    kiv_pdc_logg(core, "  ");
    return pua;
}

namespace
{

const char *value_glyphname(pdc_core *core, int uv)
{
    // Only a single value up to U+FFFF can be named, since the lookup takes 16 bits. List
    // references and higher values give null, and the log line then has no name.
    if (uv <= 0 || uv > 0xFFFF)
        return nullptr;
    return kiv_pdc_unicode2glyphname(core, uint16_t(uv));
}

} // namespace

// Logs the mapping the font really uses: by code if code2uni exists, else by glyph. The tables
// from Unicode to GID can be long and come only at level 5, the rest at level 2.
void kiv_fnt_logg_font_mappings(const fnt_font *font)
{
    pdc_core *core = font->core;
    if (!kiv_pdc_logg_is_enabled(core, 2, trc_font))
        return;
    const char *fname = font->name != nullptr ? font->name : "";
    if (kiv_pdc_logg_is_enabled(core, 5, trc_font)) {
        if (font->uni2gid != nullptr) {
            kiv_pdc_logg(core, "\n\t\t%s: Direct Unicode mapping:\n", fname);
            for (int u = 0; u < FNT_UNI2GID_SIZE; ++u)
                if (font->uni2gid[u] != 0)
                    kiv_pdc_logg(core, "\t\tU+%04X -> GID%5d\n", u, font->uni2gid[u]);
        }
        if (font->unirange != nullptr && font->unirange_count > 0) {
            kiv_pdc_logg(core, "\n\t\t%s: Unicode interval mapping:\n", fname);
            for (int i = 0; i < font->unirange_count; ++i) {
                const fnt_unirange &r = font->unirange[i];
                kiv_pdc_logg(core, "\t\t[%2d]: U+%04X-U+%04X: GID%5d", i, r.first, r.last, r.gid);
                if (r.last > r.first)
                    kiv_pdc_logg(core, "...%d\n", r.gid + (r.last - r.first));
                else
                    kiv_pdc_logg(core, "\n");
            }
        }
    }
    if (font->code2uni != nullptr) {
        kiv_pdc_logg(core, "\n\t\t%s: Custom code mapping:\n", fname);
        for (int c = 0; c < 256; ++c) {
            int uv = font->code2uni[c];
            if (uv == 0)
                continue;
            kiv_pdc_logg(core, "\t\tcode%4d: ", c);
            int pua = kiv_fnt_logg_font_unicodelist(font, uv);
            const char *gname = font->code2name != nullptr ? font->code2name[c] : nullptr;
            // A name from the font has priority; if there is none, the usual name of the Unicode
            // value is shown.
            if (gname == nullptr)
                gname = value_glyphname(core, uv);
            if (gname != nullptr)
                kiv_pdc_logg(core, "\"%s\"", gname);
            if (pua)
                kiv_pdc_logg(core, " (unknown)");
            kiv_pdc_logg(core, "\n");
        }
    } else if (font->gid2uni != nullptr) {
        kiv_pdc_logg(core, "\n\t\t%s: Glyph mapping for %d glyphs:\n", fname, font->numglyphs);
        for (int g = 0; g < font->numglyphs; ++g) {
            int uv = font->gid2uni[g];
            kiv_pdc_logg(core, "\t\tGID%5d: ", g);
            if (font->gid2cid != nullptr)
                kiv_pdc_logg(core, "CID%5d  ", font->gid2cid[g]);
            int pua = kiv_fnt_logg_font_unicodelist(font, uv);
            if (font->gid2code != nullptr)
                kiv_pdc_logg(core, "code%4d  ", font->gid2code[g]);
            if (font->gid2width != nullptr)
                kiv_pdc_logg(core, "width%4d  ", font->gid2width[g]);
            const char *gname = font->gid2name != nullptr ? font->gid2name[g] : nullptr;
            if (gname == nullptr)
                gname = value_glyphname(core, uv);
            if (gname != nullptr)
                kiv_pdc_logg(core, "\"%s\"", gname);
            if (pua)
                kiv_pdc_logg(core, " (PUA Unicode)");
            kiv_pdc_logg(core, "\n");
        }
    }
}

// ---- weight and faked metrics -----------------------------------------------------------------

int kiv_fnt_check_weight(int weight)
{
    // Brings weights in different scales to hundreds. Small numbers count as classes, so 7 gives
    // 700; larger ones are cut to the hundred, so 650 gives 600, and 1200 is capped at 1000. 0
    // stays 0, which kiv_fnt_fake_font_metrics reads as not set.
    constexpr int NOT_FOUND = -1234567890;
    // a negative class is as good as none
    if (weight == NOT_FOUND || weight < 0)
        return 400;
    if (weight > 1000)
        return 1000;
    if (weight <= 10)
        return weight * 100;
    return weight / 100 * 100;
}

// Bit 0 of a Mac font style is bold; the other bits, such as italic, don't affect the weight.
int kiv_fnt_macfontstyle2weight(int style) { return (style & 1) ? 700 : 400; }

int kiv_fnt_stemv2weight(int stemv)
{
    // Estimates a weight from the stem width, cut to hundreds. StemV 88, as in Helvetica: the root
    // of 38 times 65 is about 401, plus 50 is 451, so 400. StemV 166, as in Helvetica-Bold: 700 +
    // 50 is 750, so 700. Stems of 50 or less give 0.
    double x = double(stemv) - 50.0;
    double w = x <= 0 ? 50.0 : std::trunc(std::sqrt(x) * 65.0 + 0.5) + 50.0;
    // The limit is applied before the conversion to int, so a huge stem width can't overflow. It
    // would give 1000, which the last line lowers to 900.
    int weight = int(std::min(w, 1000.0)) / 100 * 100;
    return std::min(weight, 900);
}

// Fills in metrics the font lacks and records in *faked which ones were made up. A bit already set
// on entry leaves that metric as it is. faked may be null if the caller doesn't need the record.
void kiv_fnt_fake_font_metrics(fnt_font *font, int *faked)
{
    fnt_metrics &m = font->metrics;
    int dummy = 0;
    int &set = faked != nullptr ? *faked : dummy;
    // The ascender must be settled first, because the other heights are fractions of it. With 720
    // the descender becomes -180, the cap height 670, the x-height 475 and the line gap 166.
    if (!(set & FNT_FAKED_ASCENDER) && m.ascender <= 0) {
        m.ascender = 720;
        set |= FNT_FAKED_ASCENDER;
    }
    const double asc = m.ascender;
    // Only the marker counts as missing here. A descender is normally negative, so the test for
    // values up to 0 used for the other heights would throw real ones away.
    if (!(set & FNT_FAKED_DESCENDER) && m.descender == FNT_MISSING_METRIC) {
        m.descender = fnt_round(-0.25 * asc);
        set |= FNT_FAKED_DESCENDER;
    }
    if (!(set & FNT_FAKED_CAPHEIGHT) && m.capheight <= 0) {
        m.capheight = fnt_round(0.93 * asc);
        set |= FNT_FAKED_CAPHEIGHT;
    }
    if (!(set & FNT_FAKED_XHEIGHT) && m.xheight <= 0) {
        m.xheight = fnt_round(0.66 * asc);
        set |= FNT_FAKED_XHEIGHT;
    }
    if (!(set & FNT_FAKED_LINEGAP) && font->linegap == FNT_MISSING_METRIC) {
        font->linegap = fnt_round(0.23 * asc);
        set |= FNT_FAKED_LINEGAP;
    }
    // Uses StemV as the only hint when no weight is known. A weight that is already set is kept.
    if (font->weight == 0)
        font->weight = kiv_fnt_stemv2weight(m.stemv);
    // A font flagged as italic but without an angle gets -12 degrees, the slant that
    // Helvetica-Oblique has in the built-in metrics.
    if (m.italicangle == 0.0 && (m.flags & FNT_ITALIC))
        m.italicangle = -12.0;
    // Only box sides that still hold the marker are replaced. Bottom and top come from descender
    // and ascender, so this has to follow the steps above. No bit in *faked records these changes.
    if (m.llx == FNT_MISSING_METRIC_D)
        m.llx = -50.0;
    if (m.lly == FNT_MISSING_METRIC_D)
        m.lly = m.descender;
    if (m.urx == FNT_MISSING_METRIC_D)
        m.urx = 1000.0;
    if (m.ury == FNT_MISSING_METRIC_D)
        m.ury = m.ascender;
}
