// The font record: lifecycle, Unicode and glyph-name maps, code tables, private-use values,
// weights and faked metrics.
#include "../../pdcore/tests/alloc_fixture.h"
#include "../../pdcore/tests/core_fixture.h"
#include "ft_corefont.h"
#include "ft_font.h"
#include "pc_encoding.h"
#include "pc_util.h"

#include <climits>
#include <cstring>
#include <vector>

namespace
{

// Exercises the font record from its start values to its release, with the maps between codes,
// CIDs, glyphs and Unicode values in between. A test sets numglyphs or numcids first, because the
// arrays are sized from them, then allocates arrays by mask bits and fills them. Unicode values
// are inserted, prepared and only then looked up, and building an encoding relies on those
// prepared maps. The mask also records ownership: an array whose bit is clear is borrowed, so it
// is neither written to nor freed.
class FontTest : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        kivtest::CoreTest::SetUp();
        kiv_fnt_init_font(core, &font);
    }
    void TearDown() override
    {
        // This also runs after a test has already cleaned the record, so cleaning must leave it in
        // a state that can be cleaned again.
        kiv_fnt_cleanup_font(&font);
        kivtest::CoreTest::TearDown();
    }

    // A font program's arrays: n glyphs, owned names, Unicode maps.
    void fill_program(int n)
    {
        // The count has to be in place before the allocation below, which sizes the glyph arrays
        // from it.
        font.numglyphs = n;
        kiv_fnt_alloc_arrays(&font, FNT_GID2WIDTH | FNT_GID2UNI | FNT_UNI2GID | FNT_UNIRANGE |
                                        FNT_GID2NAME | FNT_GID2CODE | FNT_CODE2GID | FNT_GID2CID |
                                        FNT_WIDTHS);
        // Allocating FNT_GID2NAME gives only the array of pointers; this further bit tells the
        // record to free the strings too.
        font.allocmask |= FNT_OWN_GIDNAMES;
        for (int g = 0; g < n; ++g)
            font.gid2name[g] = kiv_pdc_strdup(core, ("g" + std::to_string(g)).c_str());
    }

    fnt_font font;
};

TEST_F(FontTest, FreshRecordHasTheDocumentedStartValues)
{
    EXPECT_EQ(font.encoding, -9);
    EXPECT_EQ(font.textenc, -9);
    EXPECT_EQ(font.cmap, -1);
    EXPECT_EQ(font.nextpua, 0xE000);
    EXPECT_EQ(font.metrics.type, fnt_unknownType);
    EXPECT_EQ(font.metrics.defwidth, 250);
    EXPECT_EQ(font.metrics.underlinepos, -100);
    // -32768 marks a metric as not known yet. Faking metrics looks for it to decide which values
    // to estimate, so 0 remains usable as a real value.
    EXPECT_EQ(font.metrics.ascender, -32768);
    EXPECT_EQ(font.metrics.llx, -32768.0);
    EXPECT_EQ(font.linegap, -32768);
    EXPECT_EQ(font.matrix.a, 1.0);
    EXPECT_EQ(font.sizescale, 1.0);
    EXPECT_STREQ(font.filetype, "");
}

// Everything owned is released (the leak checker watches), borrowed tables are left alone.
TEST_F(FontTest, CleanupReleasesOwnedArraysNamesAndListsOnly)
{
    fill_program(4);
    font.name = kiv_pdc_strdup(core, "F");
    font.metrics.psname = kiv_pdc_strdup(core, "PS");
    font.cmapname = kiv_pdc_strdup(core, "Identity-H");
    kiv_fnt_prepare_encoding(&font);
    font.code2name[65] = kiv_pdc_strdup(core, "A");
    // The CID arrays are sized from this count, not from the number of glyphs.
    font.numcids = 3;
    kiv_fnt_alloc_arrays(&font, FNT_CID2GID | FNT_CID2UNI);
    // A negative result means that the value was stored as a list, which gives the clean-up some
    // uvlists to release.
    EXPECT_LT(kiv_fnt_analyze_font_glyphname(&font, "f_i", PDC_GLF_LIGATURES, nullptr, 0), 0);
    font.hostdata = static_cast<uint8_t *>(kiv_pdc_malloc(core, 8, "test"));
    font.image = static_cast<uint8_t *>(kiv_pdc_malloc(core, 8, "test"));
    // The image may be borrowed, so it is freed only when this bit is set.
    font.allocmask |= FNT_OWN_IMAGE;
    kiv_fnt_cleanup_font(&font);
    EXPECT_EQ(font.gid2uni, nullptr);
    EXPECT_EQ(font.uvlists, nullptr);
    EXPECT_EQ(font.name, nullptr);

    kiv_fnt_init_font(core, &font);
    // Freeing this static array would corrupt the heap, so the clean-up must go by the clear bit
    // and not by the pointer being set.
    static const int constant[2] = {0, 0x41};
    font.gid2uni = constant; // borrowed: bit clear
    font.numglyphs = 2;
    kiv_fnt_cleanup_font(&font);
}

TEST_F(FontTest, PrivateUseWalkSkipsMarkedValuesAndTheCorporateRange)
{
    kiv_fnt_set_puabit(&font, 0xE000);
    kiv_fnt_set_puabit(&font, 0xE002);
    kiv_fnt_set_puabit(&font, 0x41); // outside: ignored
    // 0xE000 is marked as taken, so the walk starts at 0xE001; the next call steps over the marked
    // 0xE002 and gives 0xE003.
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0xE001);
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0xE003);
    int last = 0;
    // Uses up the rest of the range below 0xF600, one value for each call, so that the last one is
    // 0xF5FF.
    for (int i = 0xE004; i < 0xF600; ++i)
        last = kiv_fnt_get_nextpua(&font);
    EXPECT_EQ(last, 0xF5FF);
    // The values from 0xF600 to 0xF8FF are passed over, and the walk goes on in the supplementary
    // private-use plane.
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0xF0000);
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0xF0001);
}

TEST_F(FontTest, PrivateUseAllocatorAnswersNoneAtTheEndInsteadOfWrapping)
{
    // Starts two values before the end: 0x10FFFE and 0x10FFFF are noncharacters, so 0x10FFFD is
    // the last one given out.
    font.nextpua = 0x10FFFC;
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0x10FFFC);
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0x10FFFD);
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0);
    // The exhausted state is stable: further calls keep answering 0 and never start again at
    // values already used.
    EXPECT_EQ(kiv_fnt_get_nextpua(&font), 0);
}

TEST(FontWeight, StemWidthsAndFileWeightsNormalise)
{
    // Thin or missing stems give 0, meaning no weight, and thick ones stop at 900. The two integer
    // limits make sure that no step of the conversion overflows.
    struct {
        int stemv, weight;
    } stems[] = {{50, 0},    {0, 0},        {88, 400},    {166, 700},
                 {258, 900}, {100000, 900}, {INT_MIN, 0}, {INT_MAX, 900}};
    for (auto c : stems)
        EXPECT_EQ(kiv_fnt_stemv2weight(c.stemv), c.weight) << c.stemv;
    // Values from 1 to 10 count as hundreds, so 7 becomes 700 and 10 becomes 1000. Larger ones are
    // cut down to a full hundred, 450 to 400 and 999 to 900, with 1000 as the upper limit.
    // Negative values become 400, while 0 stays 0.
    struct {
        int in, out;
    } weights[] = {{7, 700},   {450, 400}, {1200, 1000},   {-1234567890, 400},
                   {10, 1000}, {0, 0},     {INT_MIN, 400}, {999, 900}};
    for (auto c : weights)
        EXPECT_EQ(kiv_fnt_check_weight(c.in), c.out) << c.in;
    // Style value 1 is bold and gives 700; value 2 has no bold bit and gives the normal 400.
    EXPECT_EQ(kiv_fnt_macfontstyle2weight(1), 700);
    EXPECT_EQ(kiv_fnt_macfontstyle2weight(2), 400);
}

TEST_F(FontTest, FakedMetricsOfAnEmptyRecord)
{
    int faked = 0;
    kiv_fnt_fake_font_metrics(&font, &faked);
    const fnt_metrics &m = font.metrics;
    // With nothing known, the ascender starts at 720 and the others follow from it: the descender
    // is a quarter of it, -180, and an x-height of 0.66 times 720 is 475.2, rounded to 475.
    EXPECT_EQ(m.ascender, 720);
    EXPECT_EQ(m.descender, -180);
    EXPECT_EQ(m.capheight, 670);
    EXPECT_EQ(m.xheight, 475);
    EXPECT_EQ(font.linegap, 166);
    EXPECT_EQ(font.weight, 0);
    EXPECT_EQ(m.llx, -50.0);
    // The bottom and top of the box repeat the estimated descender and ascender, so these must be
    // settled first.
    EXPECT_EQ(m.lly, -180.0);
    EXPECT_EQ(m.urx, 1000.0);
    EXPECT_EQ(m.ury, 720.0);
    // Five bits are set, as many as the values estimated from ascender to line gap.
    EXPECT_EQ(faked, 31);
}

TEST_F(FontTest, FakedMetricsKeepWhatIsKnownAndRoundHalvesAwayFromZero)
{
    font.metrics.ascender = 750;
    font.metrics.descender = -200;
    // The flag is set but no angle is given, so an angle of -12 is filled in.
    font.metrics.flags = FNT_ITALIC;
    font.metrics.stemv = 166;
    int faked = FNT_FAKED_CAPHEIGHT; // estimated before: left alone
    kiv_fnt_fake_font_metrics(&font, &faked);
    EXPECT_EQ(font.metrics.ascender, 750);
    EXPECT_EQ(font.metrics.descender, -200);
    // The bit set beforehand suppresses the estimate, so the marker for an unknown value stays.
    EXPECT_EQ(font.metrics.capheight, -32768);
    // Follows the given ascender, not the default one: 0.66 times 750 is 495.
    EXPECT_EQ(font.metrics.xheight, 495);
    EXPECT_EQ(font.linegap, 173); // 172.5
    EXPECT_EQ(font.weight, 700);
    EXPECT_EQ(font.metrics.italicangle, -12.0);
    // New bits are added to those passed in. Ascender and descender were known, so theirs stay
    // clear.
    EXPECT_EQ(faked, FNT_FAKED_CAPHEIGHT | FNT_FAKED_XHEIGHT | FNT_FAKED_LINEGAP);
}

TEST_F(FontTest, DirectTableKeepsTheFirstGidAndRangesAnswerByOffset)
{
    font.numglyphs = 100;
    kiv_fnt_alloc_arrays(&font, FNT_UNI2GID | FNT_UNIRANGE);
    kiv_fnt_insert_unicode(&font, 0x41, 5, 0);
    // The second glyph for the same value is ignored in the direct table, even though ranges
    // settle such conflicts differently, by the smaller GID.
    kiv_fnt_insert_unicode(&font, 0x41, 6, 0);
    // Six consecutive values with consecutive GIDs, 0x600 to 0x605 and 10 to 15, fit into a single
    // range.
    for (int i = 0; i < 6; ++i)
        kiv_fnt_insert_unicode(&font, 0x600 + i, 10 + i, 1);
    EXPECT_EQ(font.unirange_count, 1); // merged while inserting
    kiv_fnt_prepare_unicodetab(&font);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x41), 5);
    // The answer is the first GID of the range plus the offset: 10 + (0x603 - 0x600) = 13.
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x603), 13);
    // The values just past either end of the range must not be answered from it.
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x606), 0);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x5FF), 0);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, -5), 0);
    EXPECT_EQ(font.maxunicode, 0x605);
}

TEST_F(FontTest, PreparingSortsMergesAndResolvesConflicts)
{
    font.numglyphs = 100;
    // The direct table is left out on purpose, so that even the low value 0x10 has to go into a
    // range.
    kiv_fnt_alloc_arrays(&font, FNT_UNIRANGE);
    struct {
        int uv, gid;
    } inserts[] = {
        {0x2003, 23}, {0x2001, 21}, {0x2002, 22}, // out of order, continuing GIDs
        {0x3000, 50}, {0x3000, 40},               // same value, smaller GID wins
        {0x4000, 60}, {0x4000, 70},               // same value, larger GID discarded
        {0x4001, 90},                             // adjacent, GIDs do not continue
        {0x10, 7},                                // low value without a direct table
    };
    for (auto c : inserts)
        kiv_fnt_insert_unicode(&font, c.uv, c.gid, 0);
    kiv_fnt_prepare_unicodetab(&font);
    EXPECT_EQ(font.unirange_unsorted, 0);
    // Nine inserts leave five ranges: 0x10, 0x2001 to 0x2003, 0x3000, 0x4000 and 0x4001. The last
    // two stay apart because GIDs 60 and 90 do not continue.
    EXPECT_EQ(font.unirange_count, 5);
    // Preparing also trims the array to the ranges in use.
    EXPECT_EQ(font.unirange_capacity, 5);
    EXPECT_EQ(font.unirange_searchable, 5);
    struct {
        int uv, gid;
    } answers[] = {{0x2001, 21}, {0x2003, 23}, {0x3000, 40}, {0x4000, 60},
                   {0x4001, 90}, {0x10, 7},    {0x2004, 0}};
    for (auto c : answers)
        EXPECT_EQ(kiv_fnt_unicode2gid(&font, c.uv), c.gid) << std::hex << c.uv;
}

TEST_F(FontTest, EmptyRangeArrayIsFreedWhenPrepared)
{
    kiv_fnt_alloc_arrays(&font, FNT_UNIRANGE);
    kiv_fnt_prepare_unicodetab(&font);
    // Lookups after this must cope with a null array and answer 0, as the last check shows.
    EXPECT_EQ(font.unirange, nullptr);
    EXPECT_EQ(font.allocmask & FNT_UNIRANGE, 0u);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x2000), 0);
}

TEST_F(FontTest, GlyphNamesAreFoundThroughTheSortedIndex)
{
    font.numglyphs = 6;
    // Only the array is owned here. The names are literals, so FNT_OWN_GIDNAMES stays clear and
    // the clean-up leaves them alone.
    kiv_fnt_alloc_arrays(&font, FNT_GID2NAME);
    // Glyph 0 has no name, which the index must tolerate. The names are out of order, differ only
    // in case or share a prefix, and one has bytes above 0x7F, so sorting and searching must
    // compare in the same way.
    const char *names[] = {nullptr, "zeta", "A", "a", "\xC3\xA9t\xC3\xA9", "Alpha"};
    for (int g = 0; g < 6; ++g)
        font.gid2name[g] = names[g];
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "A"), 2);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "a"), 3);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "Alpha"), 5);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "zeta"), 1);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "\xC3\xA9t\xC3\xA9"), 4);
    // A missing name gives -1 and not 0, because 0 is a valid glyph.
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "beta"), -1);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, nullptr), -1);
    // Lookups must still work after the name of .notdef has been set.
    kiv_fnt_set__notdef(&font);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&font, "zeta"), 1);

    // A record without any names answers -1 too; being local, it needs its own clean-up.
    fnt_font bare;
    kiv_fnt_init_font(core, &bare);
    EXPECT_EQ(kiv_fnt_glyphname2gid(&bare, "A"), -1);
    kiv_fnt_cleanup_font(&bare);
}

TEST_F(FontTest, MapGidCountsRealValuesAndCopiesABorrowedTableFirst)
{
    static const int constant[3] = {0, 0x41, 0};
    font.numglyphs = 3;
    font.gid2uni = constant;
    kiv_fnt_map_gid(&font, 2, 0x42);
    kiv_fnt_map_gid(&font, 2, 0x43);   // overwrite: counted once
    kiv_fnt_map_gid(&font, 0, 0xE123); // private use: not counted
    kiv_fnt_map_gid(&font, 3, 0x44);   // past the glyphs: ignored
    kiv_fnt_map_gid(&font, -1, 0x44);
    // Only glyph 2 counts, and once: it went from no value to a real one, and overwriting it added
    // nothing. The 0x41 that came with the table was not mapped here and is not counted.
    EXPECT_EQ(font.numrealuni, 1);
    EXPECT_EQ(constant[2], 0);
    // The bit is set now because the record has replaced the borrowed table with its own copy,
    // which also keeps the old entries.
    EXPECT_NE(font.allocmask & FNT_GID2UNI, 0u);
    EXPECT_EQ(font.gid2uni[1], 0x41);
    EXPECT_EQ(font.gid2uni[2], 0x43);
}

TEST_F(FontTest, UnicodeListsOfFontValues)
{
    uint16_t out[PDC_MAX_UVLIST];
    ASSERT_EQ(kiv_fnt_get_font_unicodelist(&font, 0, out), 1);
    EXPECT_EQ(out[0], 0);
    // Values above 0xFFFF become a surrogate pair: 0x1D400 - 0x10000 = 0xD400, whose upper ten
    // bits give 0xD800 + 0x35 and whose lower ten bits give 0xDC00 + 0.
    ASSERT_EQ(kiv_fnt_get_font_unicodelist(&font, 0x1D400, out), 2);
    EXPECT_EQ(out[0], 0xD835);
    EXPECT_EQ(out[1], 0xDC00);
    // Negative values number the stored lists, so without any list the length is 0.
    EXPECT_EQ(kiv_fnt_get_font_unicodelist(&font, -1, out), 0); // no lists yet
    ASSERT_EQ(kiv_fnt_get_font_unicodelist(&font, 0x41, out), 1);
    EXPECT_EQ(out[0], 0x41);
}

TEST_F(FontTest, GlyphNamesBecomeValuesListsOrPrivateUse)
{
    EXPECT_EQ(kiv_fnt_analyze_font_glyphname(&font, "A", 0, nullptr, 0), 0x41);
    // An unknown name gets the first free private-use value, so the glyph can still be told apart
    // from others.
    EXPECT_EQ(kiv_fnt_analyze_font_glyphname(&font, "nosuchglyphname", 0, nullptr, 0), 0xE000);
    int lig = kiv_fnt_analyze_font_glyphname(&font, "f_i", PDC_GLF_LIGATURES, nullptr, 0);
    // Lists are numbered downwards from -1 in the order they were made, which keeps them distinct
    // from every Unicode value.
    EXPECT_EQ(lig, -1);
    int lig2 = kiv_fnt_analyze_font_glyphname(&font, "f_f", PDC_GLF_LIGATURES, nullptr, 0);
    EXPECT_EQ(lig2, -2);
    uint16_t out[PDC_MAX_UVLIST];
    ASSERT_EQ(kiv_fnt_get_font_unicodelist(&font, lig, out), 2);
    EXPECT_EQ(out[0], 'f');
    EXPECT_EQ(out[1], 'i');
    EXPECT_EQ(kiv_fnt_get_font_unicodelist(&font, -3, out), 0);
}

// An 8-bit encoding with control values, a private-use value and a glyph found only by name.
int insert_test_encoding(pdc_core *core)
{
    pdc_encodingvector *ev = kiv_pdc_new_encoding(core, "fonttest");
    ev->codes[0] = 0x41;   // code 0 is never mapped
    ev->codes[1] = 0x0001; // control
    ev->codes[0x41] = 0x41;
    ev->codes[0x42] = 0x42;
    ev->codes[0x7F] = 0x7F; // control
    ev->codes[0x85] = 0x85; // control
    ev->codes[0x9F] = 0x9F; // control
    ev->codes[0xA0] = 0xE001;
    ev->codes[0xA1] = 0x2022;
    ev->codes[0xA2] = 0x5000; // mapped to a GID past the glyphs
    // The number returned here is what the tests store as the font's encoding.
    return kiv_pdc_insert_encoding_vector(core, ev, nullptr);
}

TEST_F(FontTest, EncodingTablesIndexedByCodeTakeEveryValueButCodeZero)
{
    font.encoding = insert_test_encoding(core);
    kiv_fnt_prepare_encoding(&font);
    int n = kiv_fnt_create_encoding(&font);
    // Ten codes are filled in the test encoding, and all but code 0 count, control values
    // included.
    EXPECT_EQ(n, 9);
    EXPECT_EQ(font.code2uni[0], 0);
    EXPECT_EQ(font.code2uni[1], 1);
    EXPECT_EQ(font.code2uni[0x41], 0x41);
    ASSERT_NE(font.code2name[0x41], nullptr);
    // The encoding holds only values, so the names are derived from them, such as "bullet" for
    // U+2022.
    EXPECT_STREQ(font.code2name[0x41], "A");
    EXPECT_STREQ(font.code2name[0xA1], "bullet");
}

TEST_F(FontTest, EncodingTablesThroughGidsSkipControlValues)
{
    font.numglyphs = 10;
    kiv_fnt_alloc_arrays(&font, FNT_GID2UNI | FNT_UNI2GID | FNT_UNIRANGE | FNT_GID2NAME |
                                    FNT_GID2CODE | FNT_CODE2GID);
    // The control values have glyphs here, so a 0 for their codes later proves that they were
    // skipped and not merely missing.
    const int map[][2] = {{0x41, 1}, {0x7F, 2}, {0x85, 3}, {0x9F, 4}, {0xE001, 5}, {0x01, 6}};
    for (auto &m : map)
        kiv_fnt_insert_unicode(&font, m[0], m[1], 0);
    kiv_fnt_insert_unicode(&font, 0x5000, 4000, 0); // hostile: beyond the glyphs
    kiv_fnt_map_gid(&font, 1, 0x41);
    font.gid2name[7] = "bullet"; // U+2022 has no Unicode entry: found by name
    font.gid2name[8] = "B";
    // Has to come before the encoding is built, which looks up its values in the ranges.
    kiv_fnt_prepare_unicodetab(&font);
    font.encoding = insert_test_encoding(core);
    int n = kiv_fnt_create_encoding(&font);
    EXPECT_EQ(n, 4); // A, B, the private-use value and the bullet
    EXPECT_EQ(font.code2gid[0], 0);
    EXPECT_EQ(font.code2gid[1], 0);
    EXPECT_EQ(font.code2gid[0x41], 1);
    // U+0042 is not in the Unicode maps either, so code 0x42 reaches glyph 8 through the name "B".
    EXPECT_EQ(font.code2gid[0x42], 8);
    EXPECT_EQ(font.code2gid[0x7F], 0);
    EXPECT_EQ(font.code2gid[0x85], 0);
    EXPECT_EQ(font.code2gid[0x9F], 0);
    EXPECT_EQ(font.code2gid[0xA0], 5);
    EXPECT_EQ(font.code2gid[0xA1], 7);
    // U+5000 leads to GID 4000, but the font has 10 glyphs, so the code stays unmapped and no
    // array is indexed past its end.
    EXPECT_EQ(font.code2gid[0xA2], 0);
    // The reverse table is filled in the same pass, so glyph 7 knows its code.
    EXPECT_EQ(font.gid2code[7], 0xA1);
    // a value found by name joins the Unicode maps, searchable once prepared again
    kiv_fnt_prepare_unicodetab(&font);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x2022), 7);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x42), 8);
}

TEST_F(FontTest, ReductionKeepsCidToUnicodeWithinTheGlyphs)
{
    font.numglyphs = 3;
    font.numcids = 5;
    font.hascidmap = 1;
    kiv_fnt_alloc_arrays(&font, FNT_GID2UNI | FNT_CID2GID | FNT_GID2CID | FNT_UNI2GID);
    kiv_fnt_map_gid(&font, 1, 0x41);
    kiv_fnt_map_gid(&font, 2, 0x42);
    // The two CIDs are crossed over, so that a table indexed by GID by mistake would give the
    // values the wrong way round.
    font.cid2gid[1] = 2;
    font.cid2gid[2] = 1;
    font.cid2gid[3] = 60000; // from the PDF: no such glyph
    kiv_fnt_reduce_font_arrays(&font);
    ASSERT_NE(font.cid2uni, nullptr);
    EXPECT_EQ(font.cid2uni[0], 0);
    // CID 1 goes to glyph 2 and from there to 0x42.
    EXPECT_EQ(font.cid2uni[1], 0x42);
    EXPECT_EQ(font.cid2uni[2], 0x41);
    EXPECT_EQ(font.cid2uni[3], 0);
    // The reduction folds the glyph maps into cid2uni and then frees them, so glyph lookups have
    // to be finished before it is called.
    EXPECT_EQ(font.cid2gid, nullptr);
    EXPECT_EQ(font.gid2cid, nullptr);
    EXPECT_EQ(font.gid2uni, nullptr);
    EXPECT_EQ(font.uni2gid, nullptr);
}

TEST_F(FontTest, ReductionWithoutCidMapMovesOrCopiesGidValues)
{
    static const int constant[2] = {0, 0x41};
    font.numglyphs = 2;
    font.gid2uni = constant;
    kiv_fnt_reduce_font_arrays(&font);
    ASSERT_NE(font.cid2uni, nullptr);
    // A constant table cannot be handed over, because the record will free cid2uni; it has to be
    // copied.
    EXPECT_NE(static_cast<const int *>(font.cid2uni), constant);
    EXPECT_EQ(font.cid2uni[1], 0x41);
    // Without a CID map each GID serves as its own CID, so the count is that of the glyphs.
    EXPECT_EQ(font.numcids, 2);
    EXPECT_NE(font.allocmask & FNT_CID2UNI, 0u);
}

TEST_F(FontTest, CodesAreUnicodeFillsCidValuesWithTheCids)
{
    font.numglyphs = 2;
    font.numcids = 300;
    font.hascidmap = 1;
    font.codesareunicode = 1;
    kiv_fnt_alloc_arrays(&font, FNT_GID2UNI | FNT_CID2GID);
    font.cid2gid[0x41] = 1;
    kiv_fnt_reduce_font_arrays(&font);
    // Glyph 1 has no Unicode value, so the 0x41 can only come from the CID itself.
    EXPECT_EQ(font.cid2uni[0x41], 0x41);
    // CID 0x42 leads to glyph 0 and gets no value, even though codes are Unicode.
    EXPECT_EQ(font.cid2uni[0x42], 0);
}

TEST_F(FontTest, GrowingArraysKeepTheirCountAndCapacity)
{
    kiv_fnt_alloc_arrays(&font, FNT_WIDTHS | FNT_UNIRANGE);
    // No width count was set, so the array gets a starting capacity of its own.
    EXPECT_EQ(font.widths_capacity, 1000);
    EXPECT_EQ(font.unirange_capacity, 100);
    // Steps of two keep the values from being adjacent, so no ranges merge and 250 separate ones
    // force the array of 100 to grow.
    for (int i = 0; i < 250; ++i)
        kiv_fnt_insert_unicode(&font, 0x1000 + 2 * i, i + 1, 1);
    EXPECT_EQ(font.unirange_count, 250);
    EXPECT_EQ(font.unirange_capacity, 300);
    kiv_fnt_prepare_unicodetab(&font);
    // The last range inserted is checked, as it would be the first to suffer from a wrong count
    // after growing.
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x1000 + 2 * 249), 250);
}

TEST(FontLists, ReaderListsAreReleased)
{
    kivtest::failing_alloc fa;
    pdc_core *core = fa.new_core();
    ASSERT_NE(core, nullptr);
    // Taken after the core exists, so that only the blocks of the lists are compared.
    const long before = fa.live;
    // Zeroed memory leaves the second ligature and the first component without arrays, so the
    // clean-up has to accept null pointers and zero counts.
    auto *lig = static_cast<fnt_ligature *>(kiv_pdc_calloc(core, 2 * sizeof(fnt_ligature), "t"));
    lig[0].ncomponents = 2;
    lig[0].components =
        static_cast<fnt_ligcomponent *>(kiv_pdc_calloc(core, 2 * sizeof(fnt_ligcomponent), "t"));
    lig[0].components[1].values = static_cast<uint16_t *>(kiv_pdc_malloc(core, 4, "t"));
    kiv_fnt_cleanup_ligatlist(core, lig, 2);
    auto *uvs = static_cast<fnt_uvsentry *>(kiv_pdc_calloc(core, sizeof(fnt_uvsentry), "t"));
    uvs[0].values = static_cast<uint32_t *>(kiv_pdc_malloc(core, 4, "t"));
    uvs[0].gids = static_cast<uint16_t *>(kiv_pdc_malloc(core, 2, "t"));
    kiv_fnt_cleanup_uvslist(core, uvs, 1);
    // The count returns to its start only if the nested arrays and the outer lists themselves are
    // all freed.
    EXPECT_EQ(fa.live, before) << "blocks left behind by the clean-up functions";
    kiv_pdc_delete_core(core);
}

TEST_F(FontTest, ErrorTableGivesTheFontMessages)
{
    kiv_fnt_register_errtab(core);
    struct {
        int num;
        const char *msg;
    } cases[] = {
        {7108, "ToUnicode CMap 'X': Illegal CIDs (5 > 3)"},
        {7002, "Host font not found"},
        {7077, "Couldn't find glyph id for Unicode value U+X"},
    };
    // Each message is given the same three parameters and uses as many as it needs: the first
    // takes all of them, and 7002 takes none.
    for (auto c : cases) {
        EXPECT_EQ(raised([&] { kiv_pdc_error(core, c.num, "X", "5", "3", nullptr); }), c.num);
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.msg);
    }
    // Registering makes known only the numbers in the table; 7005 lies between used numbers and is
    // still unknown.
    EXPECT_TRUE(kiv_pdc_errnum_known(core, 7207));
    EXPECT_FALSE(kiv_pdc_errnum_known(core, 7005));
}

} // namespace
