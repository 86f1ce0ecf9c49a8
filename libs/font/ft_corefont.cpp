// The standard and CJK fonts: names, built-in metrics, vocabularies and the code tables and
// widths of a standard font.
#include "ft_corefont.h"

#include "ft_corefont_tables.h"
#include "pc_chartabs.h"
#include "pc_encoding.h"
#include "pc_util.h"

#include <cstring>

// The option parser and the geometry unit both define pdc_polyline; only keyword tables are used
// here, so the parser's polyline is kept out of the way.
#include "pc_optparse.h"

// Rows are read in both directions: kiv_fnt_get_pdf_fonttype_code goes from name to code,
// kiv_fnt_get_pdf_fonttype_name from code to name. "OpenType" stands for two codes, so a trip from
// code to name and back can't tell fnt_OpenType from fnt_OpenTypeC. The null row ends the table.
const pdc_keylist fnt_fonttype_pdfkeylist[] = {
    {"Type0", fnt_Type0},
    {"Type1", fnt_Type1},
    {"MMType1", fnt_MMType1},
    {"TrueType", fnt_TrueType},
    {"CIDFontType2", fnt_CIDFontType2},
    {"Type1C", fnt_Type1C},
    {"CIDFontType0", fnt_CIDFontType0},
    {"CIDFontType0C", fnt_CIDFontType0C},
    {"OpenType", fnt_OpenType},
    {"OpenType", fnt_OpenTypeC},
    {"Type3", fnt_Type3},
    {"(unknown)", fnt_unknownType},
    {"*", fnt_anyType},
    {nullptr, 0},
};

// Wording for people, read by code in kiv_fnt_get_pdf_fonttype_desc. Unlike the PDF names, it has
// no row for fnt_anyType, and both OpenType codes share one text.
const pdc_keylist fnt_fonttype_descrkeylist[] = {
    {"Composite", fnt_Type0},
    {"Type 1", fnt_Type1},
    {"Multiple Master", fnt_MMType1},
    {"TrueType", fnt_TrueType},
    {"TrueType (CID)", fnt_CIDFontType2},
    {"Type 1 CFF", fnt_Type1C},
    {"Type 1 (CID)", fnt_CIDFontType0},
    {"Type 1 CFF (CID)", fnt_CIDFontType0C},
    {"OpenType", fnt_OpenType},
    {"OpenType", fnt_OpenTypeC},
    {"Type 3", fnt_Type3},
    {"(unknown)", fnt_unknownType},
    {nullptr, 0},
};

// The first five names are Ordering strings as a CIDSystemInfo dictionary spells them, so the
// spelling must stay exact. There is no row for cc_none, the value the 14 standard fonts carry.
const pdc_keylist fnt_charcoll_keylist[] = {
    {"Japan1", cc_japanese},
    {"GB1", cc_simplified_chinese},
    {"CNS1", cc_traditional_chinese},
    {"Korea1", cc_korean},
    {"Identity", cc_identity},
    {"Unknown", cc_unknown},
    {nullptr, 0},
};

// The codes double as indexes into fnt_corefont_metrics and coreglyphs, so a row's code and the
// position of its entry in those two arrays must agree. kiv_fnt_fill_core_font_metrics uses the
// code as an index without a range check.
const pdc_keylist fnt_base14_names[] = {
    {"Courier", fnt_courier},
    {"Courier-Bold", fnt_courier_bold},
    {"Courier-Oblique", fnt_courier_oblique},
    {"Courier-BoldOblique", fnt_courier_boldoblique},
    {"Helvetica", fnt_helvetica},
    {"Helvetica-Bold", fnt_helvetica_bold},
    {"Helvetica-Oblique", fnt_helvetica_oblique},
    {"Helvetica-BoldOblique", fnt_helvetica_boldoblique},
    {"Symbol", fnt_symbol},
    {"Times-Roman", fnt_times_roman},
    {"Times-Bold", fnt_times_bold},
    {"Times-Italic", fnt_times_italic},
    {"Times-BoldItalic", fnt_times_bolditalic},
    {"ZapfDingbats", fnt_zapfdingbats},
    {nullptr, 0},
};

// Alternative names lead to the same codes as the standard names, and the shared code is what
// turns one into the other: "Arial,Bold" gives 5, which is "Helvetica-Bold" in fnt_base14_names.
const pdc_keylist fnt_alt_base14_names[] = {
    {"CourierNew", fnt_courier},
    {"CourierNew,Bold", fnt_courier_bold},
    {"CourierNew,Italic", fnt_courier_oblique},
    {"CourierNew,BoldItalic", fnt_courier_boldoblique},
    {"Arial", fnt_helvetica},
    {"Arial,Bold", fnt_helvetica_bold},
    {"Arial,Italic", fnt_helvetica_oblique},
    {"Arial,BoldItalic", fnt_helvetica_boldoblique},
    {"Symbol,Italic", fnt_symbol},
    {"TimesNewRoman", fnt_times_roman},
    {"TimesNewRoman,Bold", fnt_times_bold},
    {"TimesNewRoman,Italic", fnt_times_italic},
    {"TimesNewRoman,BoldItalic", fnt_times_bolditalic},
    {"ZapfDingbats,Italic", fnt_zapfdingbats},
    {nullptr, 0},
};

// Row: name; psname, flags, type, collection, italic angle, fixed pitch, FontBBox, underline
// position and thickness, cap height, x-height, ascender, descender, StemV, StemH, default width.
const fnt_named_metrics fnt_corefont_metrics[FNT_NUM_BASE14] = {
    {"Courier",
     {nullptr, 35, fnt_Type1, cc_none, 0, 1, -56, -250, 678, 857, -198, 52, 573, 435, 627, -373,
      109, 0, 600}},
    {"Courier-Bold",
     {nullptr, 262179, fnt_Type1, cc_none, 0, 1, -88, -250, 697, 854, -198, 52, 573, 435, 627, -373,
      166, 0, 600}},
    {"Courier-Oblique",
     {nullptr, 99, fnt_Type1, cc_none, -11, 1, -48, -250, 748, 857, -198, 52, 573, 435, 627, -373,
      109, 0, 600}},
    {"Courier-BoldOblique",
     {nullptr, 262243, fnt_Type1, cc_none, -11, 1, -48, -250, 757, 854, -198, 52, 573, 435, 627,
      -373, 166, 0, 600}},
    {"Helvetica",
     {nullptr, 32, fnt_Type1, cc_none, 0, 0, -665, -325, 2028, 1037, -106, 73, 718, 523, 718, -207,
      88, 0, 250}},
    {"Helvetica-Bold",
     {nullptr, 262176, fnt_Type1, cc_none, 0, 0, -628, -376, 2000, 1010, -106, 105, 718, 532, 718,
      -207, 166, 0, 250}},
    {"Helvetica-Oblique",
     {nullptr, 96, fnt_Type1, cc_none, -12, 0, -517, -325, 1082, 998, -106, 73, 718, 523, 718, -207,
      88, 0, 250}},
    {"Helvetica-BoldOblique",
     {nullptr, 262240, fnt_Type1, cc_none, -12, 0, -560, -376, 1157, 1000, -106, 105, 718, 532, 718,
      -207, 166, 0, 250}},
    {"Symbol",
     {nullptr, 4, fnt_Type1, cc_none, 0, 0, -180, -293, 1090, 1010, -100, 50, 700, 0, 800, -200, 85,
      0, 250}},
    {"Times-Roman",
     {nullptr, 32, fnt_Type1, cc_none, 0, 0, -568, -307, 2000, 1007, -109, 49, 662, 450, 683, -217,
      88, 0, 250}},
    {"Times-Bold",
     {nullptr, 262176, fnt_Type1, cc_none, 0, 0, -558, -307, 2000, 1026, -109, 95, 676, 461, 683,
      -217, 166, 0, 250}},
    {"Times-Italic",
     {nullptr, 96, fnt_Type1, cc_none, -16.333, 0, -498, -307, 1120, 1023, -109, 49, 653, 441, 683,
      -217, 88, 0, 250}},
    {"Times-BoldItalic",
     {nullptr, 262240, fnt_Type1, cc_none, -16.333, 0, -547, -307, 1206, 1032, -109, 95, 669, 462,
      683, -217, 166, 0, 250}},
    {"ZapfDingbats",
     {nullptr, 4, fnt_Type1, cc_none, 0, 0, -1, -143, 981, 820, -100, 50, 700, 0, 800, -200, 90, 0,
      250}},
};

// Fills in what the CJK fonts have in common: type fnt_CIDFontType0, italic angle 0, fixed pitch
// 1, underline thickness 50 and default width 1000. The values are positional, so the order must
// follow the members of the metrics struct. psname stays null because copy_metrics sets it from
// the row's name.
#define FNT_CID_ROW(name, flags, coll, llx, lly, urx, ury, ulpos, cap, xh, asc, desc, stemv,       \
                    stemh)                                                                         \
    {                                                                                              \
        name,                                                                                      \
        {                                                                                          \
            nullptr, flags, fnt_CIDFontType0, coll, 0, 1, llx, lly, urx, ury, ulpos, 50, cap, xh,  \
                asc, desc, stemv, stemh, 1000                                                      \
        }                                                                                          \
    }

// Found by name in kiv_fnt_fill_cidfont_metrics, so row order has no meaning here. The number of
// rows must equal FNT_NUM_CIDFONTS: a missing row would leave a null name that the search hands to
// strcmp. Names with "-Acro" are fonts of their own; AdobeMingStd-Light-Acro has a box top of
// 1002, AdobeMingStd-Light one of 918.
const fnt_named_metrics fnt_cid_metrics[FNT_NUM_CIDFONTS] = {
    FNT_CID_ROW("HeiseiKakuGo-W5", 4, cc_japanese, -92, -250, 1010, 922, -100, 737, 553, 752, -221,
                114, 0),
    FNT_CID_ROW("HeiseiMin-W3", 6, cc_japanese, -123, -257, 1001, 910, -100, 709, 450, 723, -241,
                69, 0),
    FNT_CID_ROW("HYGoThic-Medium", 6, cc_korean, -6, -145, 1003, 880, -100, 737, 553, 752, -271, 58,
                0),
    FNT_CID_ROW("HYSMyeongJo-Medium", 6, cc_korean, 0, -148, 1001, 880, -100, 737, 553, 752, -271,
                58, 0),
    FNT_CID_ROW("MHei-Medium", 6, cc_traditional_chinese, -45, -250, 1015, 887, -100, 737, 553, 752,
                -271, 58, 0),
    FNT_CID_ROW("MSung-Light", 6, cc_traditional_chinese, -160, -259, 1015, 888, -100, 737, 553,
                752, -271, 58, 0),
    FNT_CID_ROW("STSong-Light", 4, cc_simplified_chinese, -250, -143, 600, 857, -100, 857, 599, 857,
                -143, 91, 91),
    FNT_CID_ROW("HYSMyeongJoStd-Medium-Acro", 6, cc_korean, -28, -148, 1001, 880, -100, 737, 553,
                752, -271, 58, 0),
    FNT_CID_ROW("KozMinPro-Regular-Acro", 6, cc_japanese, -195, -272, 1110, 1075, -100, 737, 553,
                752, -271, 58, 0),
    FNT_CID_ROW("MSungStd-Light-Acro", 6, cc_traditional_chinese, -160, -249, 1015, 1071, -100, 737,
                553, 752, -271, 58, 0),
    FNT_CID_ROW("STSongStd-Light-Acro", 6, cc_simplified_chinese, -134, -254, 1001, 905, -100, 737,
                535, 752, -271, 58, 0),
    FNT_CID_ROW("AdobeMingStd-Light-Acro", 6, cc_traditional_chinese, -38, -121, 1002, 1002, -75,
                731, 466, 880, -120, 71, 0),
    FNT_CID_ROW("AdobeMyungjoStd-Medium-Acro", 6, cc_korean, -28, -148, 1001, 1001, -75, 719, 478,
                880, -120, 109, 0),
    FNT_CID_ROW("AdobeSongStd-Light-Acro", 6, cc_simplified_chinese, -134, -254, 1001, 1001, -75,
                626, 416, 880, -120, 71, 0),
    FNT_CID_ROW("KozGoPro-Medium-Acro", 6, cc_japanese, -149, -374, 1254, 1008, -75, 763, 549, 880,
                -120, 109, 0),
    FNT_CID_ROW("KozGoPro-Medium", 6, cc_japanese, -149, -374, 1254, 1008, -75, 763, 549, 880, -120,
                109, 0),
    FNT_CID_ROW("KozMinProVI-Regular", 6, cc_japanese, -437, -340, 1144, 1317, -75, 742, 503, 880,
                -120, 87, 0),
    FNT_CID_ROW("AdobeMyungjoStd-Medium", 6, cc_korean, -28, -148, 1001, 880, -100, 719, 478, 880,
                -120, 109, 0),
    FNT_CID_ROW("AdobeSongStd-Light", 6, cc_simplified_chinese, -134, -254, 1001, 905, -100, 626,
                416, 880, -120, 71, 0),
    FNT_CID_ROW("AdobeMingStd-Light", 6, cc_traditional_chinese, -38, -121, 1002, 918, -75, 731,
                466, 880, -120, 71, 0),
};

#undef FNT_CID_ROW

namespace
{

// The glyph count comes from the size of the Unicode array, which works because the table header
// declares that array with its length. The width, name and code arrays are indexed with the same
// count and must be as long.
#define FNT_GLYPHS(key, codes)                                                                     \
    {                                                                                              \
        int(sizeof fnt_##key##_unicodes / sizeof(int)), fnt_##key##_unicodes, fnt_##key##_widths,  \
            codes, fnt_##key##_names, fnt_##key##_name_pool                                        \
    }

// Indexed by the fnt_base14 code, so the order is fixed: Symbol sits at 8 and ZapfDingbats at 13,
// the two entries with a code table. The four Courier fonts point at one set of arrays.
const fnt_coreglyphs coreglyphs[FNT_NUM_BASE14] = {
    FNT_GLYPHS(courier, nullptr),           FNT_GLYPHS(courier, nullptr),
    FNT_GLYPHS(courier, nullptr),           FNT_GLYPHS(courier, nullptr),
    FNT_GLYPHS(helvetica, nullptr),         FNT_GLYPHS(helvetica_bold, nullptr),
    FNT_GLYPHS(helvetica_oblique, nullptr), FNT_GLYPHS(helvetica_boldoblique, nullptr),
    FNT_GLYPHS(symbol, fnt_symbol_codes),   FNT_GLYPHS(times_roman, nullptr),
    FNT_GLYPHS(times_bold, nullptr),        FNT_GLYPHS(times_italic, nullptr),
    FNT_GLYPHS(times_bolditalic, nullptr),  FNT_GLYPHS(zapfdingbats, fnt_zapfdingbats_codes),
};

#undef FNT_GLYPHS

// Frees the array only when its bit in allocmask says the record owns it; a pointer to a shared
// constant table is just forgotten. Pointer and bit are cleared together, so a second call does
// nothing.
template <class T> void drop_array(fnt_font *font, T *&p, uint32_t bit)
{
    // T may be const, as for the GID tables that can point at constant data, so the pointer goes
    // through const void before the cast that the free call needs.
    if ((font->allocmask & bit) && p != nullptr)
        kiv_pdc_free(font->core, const_cast<void *>(static_cast<const void *>(p)));
    p = nullptr;
    // A bit left set would make the next borrowed table look owned, and a later cleanup would free
    // constant data.
    font->allocmask &= ~bit;
}

// Points the GID-indexed arrays at a standard font's constant tables. Arrays a font program left
// behind are released first: their GIDs and lengths belong to the program, not to the table.
void attach_coreglyphs(fnt_font *font, const fnt_coreglyphs *t, bool widths)
{
    // Must come before numglyphs changes below: owned glyph names are freed by walking numglyphs
    // entries, and that count has to be the one the name array was made with.
    kiv_fnt_cleanup_font_glyphnames(font);
    drop_array(font, font->gidbyname, FNT_GIDBYNAME);
    drop_array(font, font->gid2cid, FNT_GID2CID);
    drop_array(font, font->uni2gid, FNT_UNI2GID);
    drop_array(font, font->unirange, FNT_UNIRANGE);
    // The counters go with the array. A count left over would make kiv_fnt_alloc_arrays size a new
    // range array after ranges that no longer exist.
    font->unirange_count = font->unirange_capacity = font->unirange_searchable = 0;
    font->unirange_unsorted = 0;
    // If gid2code is already this font's shared code table there is nothing to release. For a font
    // without a code table the release runs in any case, so an owned array isn't lost when the
    // pointer becomes null.
    if (font->gid2code != t->codes || t->codes == nullptr)
        drop_array(font, font->gid2code, FNT_GID2CODE);
    font->gid2code = t->codes;
    drop_array(font, font->gid2uni, FNT_GID2UNI);
    font->gid2uni = t->unicodes;
    // The encoding step passes widths = 0 and may keep a gid2width that is already there, but only
    // while the glyph count stays the same. With another count the old array would be indexed past
    // its end or with foreign GIDs, so it is dropped.
    if (widths || font->numglyphs != t->count) {
        drop_array(font, font->gid2width, FNT_GID2WIDTH);
        font->gid2width = widths ? t->widths : nullptr;
    }
    // Set last, because the steps above compare with the old count or free by it.
    font->numglyphs = t->count;
}

// Linear search; the first glyph with the value wins, and *width is left alone on a miss. Value 0
// would match the ".notdef" entry, so the caller filters it out beforehand.
int find_width(const fnt_coreglyphs *t, int uv, int *width)
{
    for (int i = 0; i < t->count; ++i)
        if (t->unicodes[i] == uv) {
            *width = t->widths[i];
            return 1;
        }
    return 0;
}

} // namespace

// Standard names are tried first, then the alternatives: "Courier" gives 0 at once, "Arial" misses
// the first table and gives 4 from the second. Null and unknown names give -1, which
// kiv_fnt_get_coreglyphs turns into null.
int kiv_fnt_get_base14_code(const char *name)
{
    if (name == nullptr)
        return -1;
    int code = kiv_pdc_get_keycode(name, fnt_base14_names);
    if (code == PDC_KEY_NOTFOUND)
        code = kiv_pdc_get_keycode(name, fnt_alt_base14_names);
    return code == PDC_KEY_NOTFOUND ? -1 : code;
}

// The range check lets callers pass the result of kiv_fnt_get_base14_code straight in, -1
// included.
const fnt_coreglyphs *kiv_fnt_get_coreglyphs(int code)
{
    return code >= 0 && code < FNT_NUM_BASE14 ? &coreglyphs[code] : nullptr;
}

// Null and unknown names both become fnt_unknownType, so PDC_KEY_NOTFOUND doesn't reach the
// caller.
int kiv_fnt_get_pdf_fonttype_code(const char *name)
{
    int code =
        name != nullptr ? kiv_pdc_get_keycode(name, fnt_fonttype_pdfkeylist) : PDC_KEY_NOTFOUND;
    return code == PDC_KEY_NOTFOUND ? fnt_unknownType : code;
}

// A code without a row gives an empty string, so the result can be printed without a null test.
const char *kiv_fnt_get_pdf_fonttype_name(int code)
{
    const char *s = kiv_pdc_get_keyword(code, fnt_fonttype_pdfkeylist);
    return s != nullptr ? s : "";
}

// Same rule as for the PDF name, but fnt_anyType ends up here as an empty string, since the
// description table has no row for it.
const char *kiv_fnt_get_pdf_fonttype_desc(int code)
{
    const char *s = kiv_pdc_get_keyword(code, fnt_fonttype_descrkeylist);
    return s != nullptr ? s : "";
}

// Accepts just the 14 standard names; "Arial" is answered by kiv_fnt_is_alt_standard_font instead.
int kiv_fnt_is_standard_font(const char *name)
{
    return name != nullptr && kiv_pdc_get_keycode(name, fnt_base14_names) != PDC_KEY_NOTFOUND;
}

int kiv_fnt_is_alt_standard_font(const char *name)
{
    return name != nullptr && kiv_pdc_get_keycode(name, fnt_alt_base14_names) != PDC_KEY_NOTFOUND;
}

// Gives the standard name for either kind of name. An alternative goes through the code:
// "TimesNewRoman,Italic" gives 11, and 11 gives "Times-Italic". Null means the name is in neither
// table.
const char *kiv_fnt_get_standard_font(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *std = kiv_pdc_get_int_keyword(name, fnt_base14_names);
    if (std != nullptr)
        return std;
    int code = kiv_pdc_get_keycode(name, fnt_alt_base14_names);
    return code == PDC_KEY_NOTFOUND ? nullptr : kiv_pdc_get_keyword(code, fnt_base14_names);
}

namespace
{

void copy_metrics(fnt_font *font, const fnt_named_metrics &row)
{
    // the name is owned by the record: copy it before giving up the old one
    char *psname = kiv_pdc_strdup(font->core, row.name);
    // The old name has to go before the assignment below, which overwrites the only pointer to it.
    kiv_pdc_free(font->core, font->metrics.psname);
    // Copies the whole struct, including the null psname of the constant row, so the record's own
    // copy of the name is put in afterwards.
    font->metrics = row.metrics;
    font->metrics.psname = psname;
}

} // namespace

// Takes exact standard names only. For an alternative such as "Arial" it returns 0 and leaves the
// metrics as they were, so a caller first maps the name with kiv_fnt_get_standard_font.
int kiv_fnt_fill_core_font_metrics(fnt_font *font, const char *name)
{
    if (name == nullptr)
        return 0;
    int code = kiv_pdc_get_keycode(name, fnt_base14_names);
    if (code == PDC_KEY_NOTFOUND)
        return 0;
    copy_metrics(font, fnt_corefont_metrics[code]);
    return 1;
}

// The comparison is exact, including case and the "-Acro" ending. On a miss it returns 0 and the
// metrics stay untouched.
int kiv_fnt_fill_cidfont_metrics(fnt_font *font, const char *name)
{
    if (name == nullptr)
        return 0;
    for (const fnt_named_metrics &row : fnt_cid_metrics)
        if (std::strcmp(row.name, name) == 0) {
            copy_metrics(font, row);
            return 1;
        }
    return 0;
}

// Fills code2uni for a standard font. Symbol and ZapfDingbats bring their own code tables; other
// names, unknown ones included, get the standard encoding. kiv_fnt_generate_corefont_widths reads
// code2uni, so this has to run first.
void kiv_fnt_generate_corefont_encoding(fnt_font *font)
{
    int code = kiv_fnt_get_base14_code(font->name);
    if (code == fnt_symbol || code == fnt_zapfdingbats) {
        const fnt_coreglyphs *t = kiv_fnt_get_coreglyphs(code);
        // No widths are attached yet; kiv_fnt_generate_corefont_widths does that when it is
        // called.
        attach_coreglyphs(font, t, false);
        kiv_fnt_alloc_arrays(font, FNT_CODE2UNI);
        // Turns the table round, from glyph-to-code into code-to-Unicode. Entries with code 0 lie
        // outside the built-in encoding and entries with value 0 have no character; skipping them
        // keeps code 0 unmapped.
        for (int i = 0; i < t->count; ++i)
            if (t->unicodes[i] != 0 && t->codes[i] != 0)
                font->code2uni[t->codes[i]] = t->unicodes[i];
        return;
    }
    // code2uni must exist before kiv_fnt_create_encoding runs: its presence makes that function
    // copy Unicode values by code instead of looking for GIDs.
    kiv_fnt_alloc_arrays(font, FNT_CODE2UNI);
    font->encoding = pdc_stdenc;
    kiv_fnt_create_encoding(font);
}

// Builds the 256 widths by code from the Unicode values in code2uni and returns how many codes
// found a glyph. The metrics must be filled already, as defwidth is used for the rest. Without
// code2uni the result is 0 and the 256 widths are the default.
int kiv_fnt_generate_corefont_widths(fnt_font *font)
{
    const fnt_coreglyphs *t = kiv_fnt_get_coreglyphs(kiv_fnt_get_base14_code(font->name));
    if (t == nullptr)
        return 0;
    attach_coreglyphs(font, t, true);

    // Set before the allocation, because kiv_fnt_alloc_arrays takes the size of the width array
    // from numwidths. An array that already holds 256 or more entries is reused.
    font->numwidths = 256;
    if (font->widths == nullptr || font->widths_capacity < 256)
        kiv_fnt_alloc_arrays(font, FNT_WIDTHS);
    int found = 0;
    for (int c = 0; c < 256; ++c) {
        // The default goes in first, so a code that is skipped or finds no glyph still has a
        // defined width.
        font->widths[c] = font->metrics.defwidth;
        int uv = font->code2uni != nullptr ? font->code2uni[c] : 0;
        // Zero means the code has no character. Negative values refer to a list of several Unicode
        // values, which has no single glyph to measure.
        if (uv <= 0)
            continue;
        int w = 0;
        int ok = find_width(t, uv, &w);
        // When the exact value has no glyph, a replacement is tried, but only if it is a single
        // non-zero value: one glyph width can't stand for a sequence, and 0 would match ".notdef".
        if (!ok) {
            uint16_t approx[PDC_MAX_UVLIST];
            if (kiv_pdc_get_approximate_uvlist(font->core, uv, approx) == 1 && approx[0] != 0)
                ok = find_width(t, approx[0], &w);
        }
        if (ok) {
            font->widths[c] = w;
            ++found;
        }
    }
    return found;
}
