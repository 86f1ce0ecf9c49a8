// Standard and CJK fonts: names, vocabularies, built-in metrics, glyph tables, code tables and
// widths.
#include "../../pdcore/tests/core_fixture.h"
#include "ft_corefont.h"
#include "pc_encoding.h"
#include "pc_util.h"

#include <cstring>
#include <string>

namespace
{

// Checks the constant glyph, name and metrics tables of the standard and CJK fonts, first by
// reading them directly and then by applying them to a font record. The plain tests need no
// record, while the fixture gives its tests a fresh one, set up after the core and cleaned before
// it because its strings and arrays come from that core. Tests that apply the tables name the font
// first, then generate the encoding, then the widths. Ownership runs through all of it: constant
// tables are borrowed, and the bits in allocmask say which arrays the record has to free.
class CoreFontTest : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        kivtest::CoreTest::SetUp();
        kiv_fnt_init_font(core, &font);
    }
    void TearDown() override
    {
        kiv_fnt_cleanup_font(&font);
        kivtest::CoreTest::TearDown();
    }
    // The copy comes from the core because cleaning up the record frees its name. The old pointer
    // is not released here, so call this once on a fresh record.
    void set_name(const char *name) { font.name = kiv_pdc_strdup(core, name); }

    fnt_font font;
};

// Scans every row instead of searching by halves, since Symbol and ZapfDingbats rows are not
// required to be in Unicode order. A missing value gives -1, which matches no expected width and
// so fails the comparison.
int width_of(const fnt_coreglyphs *t, int uv)
{
    for (int i = 0; i < t->count; ++i)
        if (t->unicodes[i] == uv)
            return t->widths[i];
    return -1;
}

TEST(CoreFontTables, CountsOrderAndSampleRows)
{
    struct {
        int code, count;
    } counts[] = {{fnt_courier, 381},   {fnt_courier_boldoblique, 381},
                  {fnt_helvetica, 327}, {fnt_times_bolditalic, 327},
                  {fnt_symbol, 191},    {fnt_zapfdingbats, 203}};
    for (auto c : counts)
        EXPECT_EQ(kiv_fnt_get_coreglyphs(c.code)->count, c.count) << c.code;
    // Codes run from 0 to 13, so 14 and -1 are the nearest values outside and must give null, not
    // a neighbouring table.
    EXPECT_EQ(kiv_fnt_get_coreglyphs(14), nullptr);
    EXPECT_EQ(kiv_fnt_get_coreglyphs(-1), nullptr);

    for (int code = 0; code < FNT_NUM_BASE14; ++code) {
        const fnt_coreglyphs *t = kiv_fnt_get_coreglyphs(code);
        // Row 0 is the .notdef glyph with value 0 in each font, which is why the loops over real
        // glyphs start at row 1.
        EXPECT_EQ(t->unicodes[0], 0);
        EXPECT_STREQ(kiv_fnt_coreglyph_name(t, 0), ".notdef");
        // each row's name starts right after the previous row's name in the pool
        for (int i = 1; i < t->count; ++i) {
            const char *prev = kiv_fnt_coreglyph_name(t, i - 1);
            // The 1 steps over the terminating zero: if "A" sits at offset p, the next name must
            // start at p + 2. One wrong offset would shift a name, so the test stops at the first
            // mismatch.
            ASSERT_EQ(kiv_fnt_coreglyph_name(t, i), prev + strlen(prev) + 1) << code << " " << i;
            // An empty name would still satisfy the offset check above, because its successor
            // would simply start one byte later. It therefore needs its own check.
            ASSERT_GT(strlen(kiv_fnt_coreglyph_name(t, i)), 0u) << code << " " << i;
        }
        if (t->codes == nullptr) {
            // the Latin fonts: the row of U+0041 is the glyph "A"
            int found = 0;
            // The loop runs on after a hit so that a second row for U+0041 would also be noticed.
            for (int i = 0; i < t->count; ++i)
                if (t->unicodes[i] == 0x41) {
                    EXPECT_STREQ(kiv_fnt_coreglyph_name(t, i), "A") << code;
                    ++found;
                }
            EXPECT_EQ(found, 1) << code;
        }
        // Only the two symbolic fonts carry their own byte codes; the Latin fonts take theirs from
        // an encoding.
        EXPECT_EQ(t->codes != nullptr, code == fnt_symbol || code == fnt_zapfdingbats);
        if (t->codes == nullptr) {
            // Strictly rising values also rule out duplicates, so each Unicode value has at most
            // one row in a Latin font.
            for (int i = 1; i < t->count; ++i)
                ASSERT_LT(t->unicodes[i - 1], t->unicodes[i]) << code << " row " << i;
        }
    }
    const fnt_coreglyphs *courier = kiv_fnt_get_coreglyphs(fnt_courier);
    // Courier is fixed pitch, so the width is 600 in every row, .notdef included.
    for (int i = 0; i < courier->count; ++i)
        ASSERT_EQ(courier->widths[i], 600);
    EXPECT_EQ(courier->unicodes[courier->count - 1], 0xFB02);

    // Rows with value 0 give the width of .notdef, which differs by font: 278 in Helvetica, 250 in
    // Times-Roman and 270 in ZapfDingbats.
    struct {
        int code, uv, width;
    } rows[] = {{fnt_helvetica, 0x20, 278},        {fnt_helvetica, 'A', 667},
                {fnt_helvetica, 'a', 556},         {fnt_helvetica, 'W', 944},
                {fnt_helvetica, 0, 278},           {fnt_times_roman, 0x20, 250},
                {fnt_times_roman, 'A', 722},       {fnt_times_roman, 'a', 444},
                {fnt_times_roman, 'W', 944},       {fnt_times_roman, 0, 250},
                {fnt_zapfdingbats, 0, 270},        {fnt_zapfdingbats, 0x20, 278},
                {fnt_zapfdingbats, 0x2701, 974},   {fnt_symbol, 0x2200, 713},
                {fnt_symbol, 0x0391, 722},         {fnt_symbol, 0x20AC, 750},
                {fnt_helvetica_bold, 0xF6C3, 250}, {fnt_times_italic, 0xFB02, 500}};
    for (auto r : rows)
        EXPECT_EQ(width_of(kiv_fnt_get_coreglyphs(r.code), r.uv), r.width)
            << r.code << " U+" << std::hex << r.uv;

    struct {
        int code, byte, uv;
    } coded[] = {{fnt_symbol, 0x22, 0x2200},
                 {fnt_symbol, 0x41, 0x0391},
                 {fnt_symbol, 0xA0, 0x20AC},
                 {fnt_zapfdingbats, 0x21, 0x2701}};
    for (auto c : coded) {
        const fnt_coreglyphs *t = kiv_fnt_get_coreglyphs(c.code);
        // Starting from 0 makes a byte code without a row fail, as none of the expected values is
        // 0.
        int found = 0;
        for (int i = 0; i < t->count; ++i)
            if (t->codes[i] == c.byte)
                found = t->unicodes[i];
        EXPECT_EQ(found, c.uv) << std::hex << c.byte;
    }
}

TEST(CoreFontNames, StandardAndAlternativeNames)
{
    // Standard names are matched exactly, including case, and the alternative names form a
    // separate list: "Arial" is not standard, and "arial" is not an alternative either.
    EXPECT_TRUE(kiv_fnt_is_standard_font("Times-BoldItalic"));
    EXPECT_FALSE(kiv_fnt_is_standard_font("times-bolditalic"));
    EXPECT_FALSE(kiv_fnt_is_standard_font("Arial"));
    EXPECT_TRUE(kiv_fnt_is_alt_standard_font("Arial,BoldItalic"));
    EXPECT_FALSE(kiv_fnt_is_alt_standard_font("arial"));
    EXPECT_FALSE(kiv_fnt_is_standard_font(nullptr));
    // Resolving a name ignores case for the standard names but not for the alternatives, so
    // "helvetica-bold" is found and "arial" is not. A style that the target lacks is dropped:
    // "Symbol,Italic" gives plain "Symbol".
    struct {
        const char *in, *out;
    } cases[] = {{"helvetica-bold", "Helvetica-Bold"},
                 {"ZAPFDINGBATS", "ZapfDingbats"},
                 {"CourierNew,Italic", "Courier-Oblique"},
                 {"TimesNewRoman", "Times-Roman"},
                 {"Symbol,Italic", "Symbol"},
                 {"arial", nullptr},
                 {"Helvetica-Narrow", nullptr}};
    for (auto c : cases) {
        const char *got = kiv_fnt_get_standard_font(c.in);
        if (c.out == nullptr)
            EXPECT_EQ(got, nullptr) << c.in;
        else
            EXPECT_STREQ(got, c.out) << c.in;
    }
    EXPECT_EQ(kiv_fnt_get_base14_code("Arial,Bold"), fnt_helvetica_bold);
    EXPECT_EQ(kiv_fnt_get_base14_code("Helvetica-Bold"), fnt_helvetica_bold);
    // The answer for an unknown name, -1, is also a code for which the glyph table lookup gives
    // null.
    EXPECT_EQ(kiv_fnt_get_base14_code("Foo"), -1);
}

TEST(CoreFontNames, FontTypeVocabulary)
{
    // Each row is checked in both directions. Code 9 is left out because it shares the name
    // "OpenType" with code 8, and looking up that name gives 8.
    struct {
        const char *pdf;
        int code;
        const char *desc;
    } cases[] = {{"Type0", 0, "Composite"},         {"Type1", 1, "Type 1"},
                 {"MMType1", 2, "Multiple Master"}, {"CIDFontType2", 4, "TrueType (CID)"},
                 {"Type1C", 5, "Type 1 CFF"},       {"CIDFontType0C", 7, "Type 1 CFF (CID)"},
                 {"OpenType", 8, "OpenType"},       {"Type3", 10, "Type 3"}};
    for (auto c : cases) {
        EXPECT_EQ(kiv_fnt_get_pdf_fonttype_code(c.pdf), c.code) << c.pdf;
        EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_name(c.code), c.pdf);
        EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_desc(c.code), c.desc);
    }
    EXPECT_EQ(kiv_fnt_get_pdf_fonttype_code("type1"), fnt_unknownType);
    EXPECT_EQ(kiv_fnt_get_pdf_fonttype_code(nullptr), fnt_unknownType);
    EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_name(9), "OpenType");
    // Code 12 is the last one with an entry, named "*" and without a description. Codes beyond
    // either end give an empty string, never null.
    EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_name(12), "*");
    EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_desc(12), "");
    EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_name(13), "");
    EXPECT_STREQ(kiv_fnt_get_pdf_fonttype_desc(-1), "");
}

TEST_F(CoreFontTest, BuiltInMetricsAreCopiedWithAnOwnedName)
{
    // An owned name is already in place, so filling has to release it before storing its own copy.
    font.metrics.psname = kiv_pdc_strdup(core, "Old");
    ASSERT_EQ(kiv_fnt_fill_core_font_metrics(&font, "Times-Italic"), 1);
    const fnt_metrics &m = font.metrics;
    EXPECT_STREQ(m.psname, "Times-Italic");
    EXPECT_EQ(m.flags, 96u);
    EXPECT_EQ(m.italicangle, -16.333);
    EXPECT_EQ(m.type, fnt_Type1);
    EXPECT_EQ(m.llx, -498.0);
    EXPECT_EQ(m.ury, 1023.0);
    EXPECT_EQ(m.capheight, 653);
    EXPECT_EQ(m.defwidth, 250);
    ASSERT_EQ(kiv_fnt_fill_core_font_metrics(&font, "Courier-BoldOblique"), 1);
    EXPECT_EQ(font.metrics.flags, 262243u);
    EXPECT_EQ(font.metrics.isfixedpitch, 1);
    EXPECT_EQ(font.metrics.defwidth, 600);
    // Filling takes exact standard names only: alternatives and other spellings are refused with
    // 0. The record stays as the last successful call left it, as the name checked below shows.
    EXPECT_EQ(kiv_fnt_fill_core_font_metrics(&font, "Arial"), 0);
    EXPECT_EQ(kiv_fnt_fill_core_font_metrics(&font, "courier"), 0);
    EXPECT_STREQ(font.metrics.psname, "Courier-BoldOblique");

    // The same record now changes from a standard font to a CID font, so type, character
    // collection and widths must all be replaced.
    ASSERT_EQ(kiv_fnt_fill_cidfont_metrics(&font, "STSong-Light"), 1);
    EXPECT_STREQ(font.metrics.psname, "STSong-Light");
    EXPECT_EQ(font.metrics.type, fnt_CIDFontType0);
    EXPECT_EQ(font.metrics.charcoll, cc_simplified_chinese);
    EXPECT_EQ(font.metrics.flags, 4u);
    EXPECT_EQ(font.metrics.stemh, 91);
    EXPECT_EQ(font.metrics.defwidth, 1000);
    ASSERT_EQ(kiv_fnt_fill_cidfont_metrics(&font, "AdobeMingStd-Light"), 1);
    EXPECT_EQ(font.metrics.ury, 918.0);
    EXPECT_EQ(font.metrics.underlinepos, -75);
    EXPECT_EQ(font.metrics.flags, 6u);
    // The 91 of the previous font must not survive; a value of 0 in the table is copied like any
    // other.
    EXPECT_EQ(font.metrics.stemh, 0);
    EXPECT_EQ(kiv_fnt_fill_cidfont_metrics(&font, "Helvetica"), 0);
}

TEST_F(CoreFontTest, SymbolCodeTablesPointAtTheConstantTables)
{
    set_name("Symbol");
    kiv_fnt_generate_corefont_encoding(&font);
    EXPECT_EQ(font.numglyphs, 191);
    // Clear bits mean that both arrays are the constant tables themselves, which cleaning up the
    // record must not free.
    EXPECT_EQ(font.allocmask & (FNT_GID2UNI | FNT_GID2CODE), 0u);
    ASSERT_NE(font.code2uni, nullptr);
    EXPECT_EQ(font.code2uni[0x22], 0x2200);
    EXPECT_EQ(font.code2uni[0x41], 0x0391);
    EXPECT_EQ(font.code2uni[0xA0], 0x20AC);
    EXPECT_EQ(font.code2uni[0], 0);
    // One less than the 191 rows, since .notdef has no code and is not counted.
    EXPECT_EQ(kiv_fnt_generate_corefont_widths(&font), 190);
    EXPECT_EQ(font.widths[0x22], 713);
    EXPECT_EQ(font.widths[0x80], 250);      // unencoded: default width
    EXPECT_EQ(font.code2uni[0xF0], 0xF8FF); // apple, where the PDF's Symbol encoding has it
}

TEST_F(CoreFontTest, LatinStandardFontsUseStandardEncoding)
{
    set_name("Arial,Bold");
    // The metrics need the standard name here, because filling refuses the alternative one that
    // the record carries.
    kiv_fnt_fill_core_font_metrics(&font, "Helvetica-Bold");
    kiv_fnt_generate_corefont_encoding(&font);
    EXPECT_EQ(font.encoding, pdc_stdenc);
    EXPECT_EQ(font.code2uni['A'], 'A');
    EXPECT_EQ(font.code2uni[0x27], 0x2019); // quoteright
    int n = kiv_fnt_generate_corefont_widths(&font);
    // The result counts the codes that found a glyph, while numwidths covers all 256 codes; the
    // rest hold the default width.
    EXPECT_EQ(n, 149);
    EXPECT_EQ(font.numglyphs, 327);
    EXPECT_EQ(font.numwidths, 256);
    EXPECT_EQ(font.widths['A'], 722);
    EXPECT_EQ(font.widths[0x20], 278);
    // Code 1 has no character in the standard encoding and so takes the default width.
    EXPECT_EQ(font.widths[1], 250);
}

// A font program filled the arrays before the standard tables were applied: nothing of it may
// leak, and nothing may be read past the program's shorter arrays.
TEST_F(CoreFontTest, StandardTablesReplaceAProgramsArraysCleanly)
{
    set_name("ZapfDingbats");
    // Three glyphs against the 203 of the table: any array kept from the program would be far too
    // short for the new count.
    font.numglyphs = 3;
    kiv_fnt_alloc_arrays(&font, FNT_GID2WIDTH | FNT_GID2UNI | FNT_GID2NAME | FNT_GID2CODE |
                                    FNT_GIDBYNAME | FNT_GID2CID | FNT_UNI2GID | FNT_UNIRANGE |
                                    FNT_CODE2UNI | FNT_CODE2NAME);
    // This bit covers the strings, not just the array of pointers, so replacing the tables has to
    // free each name as well.
    font.allocmask |= FNT_OWN_GIDNAMES;
    for (int g = 0; g < 3; ++g)
        font.gid2name[g] = kiv_pdc_strdup(core, "x");
    font.numwidths = 10;
    kiv_fnt_alloc_arrays(&font, FNT_WIDTHS); // shorter than 256
    kiv_fnt_generate_corefont_encoding(&font);
    EXPECT_EQ(font.numglyphs, 203);
    // Names and CIDs described the program's glyphs and have no counterpart in the standard table,
    // so they are dropped, not refilled.
    EXPECT_EQ(font.gid2name, nullptr);
    EXPECT_EQ(font.gid2cid, nullptr);
    EXPECT_EQ(font.code2uni[0x21], 0x2701);
    EXPECT_EQ(kiv_fnt_generate_corefont_widths(&font), 202);
    EXPECT_EQ(font.widths[0x21], 974);
    EXPECT_EQ(font.widths[0xFF], 250);
    EXPECT_EQ(font.allocmask & (FNT_GID2WIDTH | FNT_GID2UNI | FNT_GID2CODE), 0u);
    // writing goes through an owned copy; the constant table stays as it was
    kiv_fnt_map_gid(&font, 1, 0x41);
    // Row 1 of the shared table must still be the space, otherwise every later font using
    // ZapfDingbats would see the changed value.
    EXPECT_EQ(kiv_fnt_get_coreglyphs(fnt_zapfdingbats)->unicodes[1], 0x20);
    EXPECT_EQ(font.gid2uni[1], 0x41);
}

TEST_F(CoreFontTest, NonStandardFontGetsNoTableWidths)
{
    set_name("Garamond");
    kiv_fnt_generate_corefont_encoding(&font);
    // An unknown name still gets the standard encoding, but no glyph table, so generating widths
    // reports 0 and leaves gid2width null.
    EXPECT_EQ(font.encoding, pdc_stdenc);
    EXPECT_EQ(kiv_fnt_generate_corefont_widths(&font), 0);
    EXPECT_EQ(font.gid2width, nullptr);
}

} // namespace
