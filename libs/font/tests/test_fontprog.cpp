// Font programs: signature test, cmap choice, post names, SING, collections, WOFF, CFF
// charsets/encodings/ROS, font values and the Type 1 encoding scan, over the fixtures made by
// tests/fixtures/make_font_fixtures.py.
#include "../../pdcore/tests/core_fixture.h"
#include "ft_cff.h"
#include "ft_cid.h"
#include "ft_fontfile.h"
#include "ft_type1.h"
#include "pc_encoding.h"
#include "pc_resource.h"
#include "pc_util.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

std::string fixture(const std::string &name) { return KIV_FIXTURE_DIR "/fonts/" + name; }

class FontProgTest : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        kivtest::CoreTest::SetUp();
        kiv_fnt_register_errtab(core);
        kiv_fnt_init_font(core, &font);
    }
    void TearDown() override
    {
        kiv_fnt_delete_tt(tt);
        kiv_fnt_cleanup_font(&font);
        kivtest::CoreTest::TearDown();
    }

    // Drops the reader and the font record, for the next fixture of a table.
    void reset()
    {
        kiv_fnt_delete_tt(tt);
        tt = nullptr;
        kiv_fnt_cleanup_font(&font);
        kiv_fnt_init_font(core, &font);
    }

    // Loads a fixture through the font-file loader; the result of kiv_fnt_check_tt_font.
    int load(const std::string &name, const char *member = ":")
    {
        return kiv_fnt_check_tt_font(core, fixture(name).c_str(), member, &font, 1, 0);
    }

    // Loads and reads a fixture (an sfnt, or a bare CFF program when cff is set); 1 or 0.
    int read(const std::string &name, bool cff = false)
    {
        if (cff) {
            std::FILE *f = std::fopen(fixture(name).c_str(), "rb");
            if (f == nullptr)
                return -1;
            std::vector<uint8_t> buf(1 << 16);
            size_t n = std::fread(buf.data(), 1, buf.size(), f);
            std::fclose(f);
            font.image = static_cast<uint8_t *>(kiv_pdc_malloc(core, long(n), "test"));
            std::memcpy(font.image, buf.data(), n);
            font.imagelen = int(n);
            font.allocmask |= FNT_OWN_IMAGE;
        } else if (load(name) != 1) {
            return -1;
        }
        tt = kiv_fnt_new_tt(core, &font);
        return cff ? kiv_fnt_read_CFF(tt) : kiv_fnt_read_tt(tt);
    }

    // The Unicode-to-GID maps as value -> glyph.
    std::map<int, int> unimap() const
    {
        std::map<int, int> m;
        // the fixtures use the first two planes only
        for (int u = 0; u < 0x30000; ++u)
            if (int g = kiv_fnt_unicode2gid(&font, u); g != 0)
                m[u] = g;
        return m;
    }

    std::string name(int gid) const
    {
        const char *n = font.gid2name != nullptr ? font.gid2name[gid] : nullptr;
        return n != nullptr ? n : "";
    }

    fnt_font font;
    tt_file *tt = nullptr;
};

// ---- signature test -------------------------------------------------------------------------

TEST_F(FontProgTest, SignatureTestKindsAndTableCounts)
{
    struct row {
        const char *sig;
        int version_or_tables; // numTables, or the collection version's major number
        int required;
        int kind;
        int errnum;
    };
    const row rows[] = {
        {"\x00\x01\x00\x00", 5, 1, 7, 0},
        {"OTTO", 5, 1, 8, 0},
        {"true", 5, 1, 7, 0},
        {"ttcf", 1, 1, 9, 0},
        {"ttcf", 2, 1, 9, 0},
        {"ttcf", 3, 0, -1, 0},
        {"ttcf", 3, 1, 0, 0},
        {"OTTO", 0, 1, 0, 7063},
        {"OTTO", 65, 1, 0, 7063},
        {"abcd", 5, 0, -1, 0},
        {"abcd", 5, 1, 0, 0},
        {"wOFF", 5, 1, 0, 7063},
    };
    for (const row &r : rows) {
        uint8_t h[44] = {};
        std::memcpy(h, r.sig, 4);
        if (std::memcmp(r.sig, "ttcf", 4) == 0) {
            h[5] = uint8_t(r.version_or_tables);
            h[11] = 3;
        } else {
            h[5] = uint8_t(r.version_or_tables);
        }
        kiv_pdc_init_errnum(core);
        uint32_t count = 0;
        EXPECT_EQ(kiv_fnt_test_tt_font(core, nullptr, h, 12, &count, r.required), r.kind) << r.sig;
        if (r.errnum != 0) {
            EXPECT_EQ(kiv_pdc_get_errnum(core), r.errnum) << r.sig;
        }
        if (r.kind == 9) {
            EXPECT_EQ(count, 3u);
        }
    }
    uint8_t h[44] = {0, 1, 0, 0, 0, 65};
    kiv_fnt_test_tt_font(core, nullptr, h, 12, nullptr, 1);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Bad number of tables: 65");
}

// ---- cmap choice ----------------------------------------------------------------------------

TEST_F(FontProgTest, CmapSubtableIsChosenByPriority)
{
    struct row {
        const char *file;
        std::map<int, int> expect; // values that must map so
        int symbolic;
        int encoding;
    };
    const row rows[] = {
        // (3,1) wins over (1,0) format 0, which maps 0x41 to glyph 5
        {"cmap_31_before_10.ttf", {{0x41, 1}, {0x42, 2}}, 0, -9},
        {"cmap_30_symbol.ttf", {{0xF041, 1}, {0xF042, 2}}, 1, -2},
        {"cmap_03_only.ttf", {{0x41, 1}, {0x42, 2}, {0x43, 3}}, 0, -9},
        // a lone (0,4) format 12 is not used: glyph names give the values
        {"cmap_04_12_only.ttf", {{0x41, 1}, {0x45, 5}}, 0, -9},
        // format 12 wins over (3,1) format 4 (which maps 0x41 to glyph 4)
        {"cmap_310_12.ttf", {{0x41, 1}, {0x42, 2}, {0x1D400, 3}, {0x1D401, 4}}, 0, -9},
        {"cmap_10_fmt6.ttf", {{0x41, 1}, {0x42, 2}, {0x43, 3}}, 0, -2},
        // one FFFF..FFFF segment is empty: the (1,0) byte table maps 0x41 to glyph 2
        {"cmap_31_empty_then_10.ttf", {{0x41, 2}}, 0, -2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        reset();
        ASSERT_EQ(read(r.file), 1) << kiv_pdc_get_errmsg(core);
        std::map<int, int> m = unimap();
        for (auto [u, g] : r.expect)
            EXPECT_EQ(m[u], g) << std::hex << u;
        EXPECT_EQ(tt->symbolic, r.symbolic);
        EXPECT_EQ(tt->encoding, r.encoding);
    }
}

// Format 4 segments map what they cover and nothing between them: every BMP value outside the
// private-use area maps as the fixture's segments say (a start past its end covers nothing,
// an index past the glyph id array maps nothing, a zero in the array maps nothing, and a
// segment after those still maps: the walk goes on past segments that map nothing).
TEST_F(FontProgTest, Format4SegmentsMapExactlyWhatTheyCover)
{
    ASSERT_EQ(read("cmap_31_segments.ttf"), 1) << kiv_pdc_get_errmsg(core);
    auto expected = [](int u) {
        if (u >= 0x20 && u <= 0x7E)
            return u - 0x20 + 1;
        if (u >= 0x100 && u <= 0x10F && u != 0x105)
            return 100 + (u - 0x100);
        if (u >= 0x210 && u <= 0x21F)
            return 300 + (u - 0x210);
        if (u >= 0x400 && u <= 0x40F)
            return 200 + (u - 0x400);
        if (u >= 0x600 && u <= 0x60F)
            return 400 + (u - 0x600);
        return 0;
    };
    int mapped = 0, checked = 0;
    for (int u = 1; u <= 0xFFFE; ++u) {
        if (u >= 0xE000 && u <= 0xF8FF)
            continue; // glyphs without a value get private-use ones
        const int want = expected(u);
        EXPECT_EQ(kiv_fnt_unicode2gid(&font, u), want) << std::hex << u;
        mapped += want != 0;
        ++checked;
    }
    EXPECT_EQ(mapped, 95 + 15 + 16 + 16 + 16);
    EXPECT_GT(checked, 50000);
}

TEST_F(FontProgTest, SymbolFontBuiltinEncodingGoesThroughTheUnicodeOffset)
{
    ASSERT_EQ(read("cmap_30_symbol.ttf"), 1);
    EXPECT_EQ(tt->uvoffset, 0xF000);
    ASSERT_GT(kiv_fnt_create_builtin_encoding(tt), 0);
    EXPECT_EQ(font.encoding, -2);
    EXPECT_STREQ(font.code2name[0x41], "A");
    EXPECT_STREQ(font.code2name[0x42], "B");
    EXPECT_EQ(font.code2name[0x43], nullptr);
}

TEST_F(FontProgTest, Format2GoesThroughTheCodePageCMap)
{
    kiv_pdc_set_resourcefile(core, KIV_BUILD_DIR "/kiv.upr");
    fnt_cmapstack *stack = kiv_fnt_new_cmapstack(core);
    ASSERT_EQ(load("cmap_32_fmt2.ttf"), 1);
    tt = kiv_fnt_new_tt(core, &font);
    tt->cmapstack = stack;
    EXPECT_EQ(kiv_fnt_read_tt(tt), 1) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(tt->charcoll, 1);
    EXPECT_EQ(font.gid2uni[1], 0x41);
    EXPECT_EQ(font.gid2uni[2], 0xFF21); // 82 60 in 90ms-RKSJ-H
    EXPECT_EQ(font.gid2uni[3], 0xFF22);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0xFF21), 2);
    kiv_fnt_delete_tt(tt);
    tt = nullptr;
    kiv_fnt_delete_cmapstack(stack);
}

TEST_F(FontProgTest, HugeFormat12GroupIsClampedToTheGlyphs)
{
    ASSERT_EQ(read("cmap_12_huge_group.ttf"), 1);
    std::map<int, int> m = unimap();
    for (int u = 1; u <= 5; ++u)
        EXPECT_EQ(m[u], u);
    EXPECT_EQ(m.count(6), 0u);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x10FFFF), 0);
}

// ---- post -----------------------------------------------------------------------------------

TEST_F(FontProgTest, PostNames)
{
    ASSERT_EQ(read("post_v1.ttf"), 1);
    EXPECT_EQ(font.numglyphs, 258);
    EXPECT_EQ(name(3), "space");
    EXPECT_EQ(name(36), "A");
    EXPECT_EQ(name(1), ""); // .null has no value
}

TEST_F(FontProgTest, PostCustomIndexesAreBoundedAndOwnedOnce)
{
    ASSERT_EQ(read("post_v2_bad_index.ttf"), 1);
    EXPECT_EQ(name(1), "A");
    EXPECT_EQ(name(2), "alpha1");
    EXPECT_EQ(name(3), ""); // the same custom index again: the name went to glyph 2
    EXPECT_EQ(name(4), ""); // beyond the names read
    EXPECT_EQ(name(5), "beta1");
}

TEST_F(FontProgTest, PostReservedIndexes)
{
    ASSERT_EQ(read("post_v2_reserved.ttf"), 1);
    EXPECT_EQ(name(1), "A");
    EXPECT_EQ(name(2), "B");
    EXPECT_EQ(name(4), ""); // indices after 40000 are not read
    reset();
    ASSERT_EQ(read("post_v2_all_reserved.ttf"), 1);
    for (int g = 1; g < 6; ++g)
        EXPECT_EQ(name(g), "g" + std::to_string(g));
}

TEST_F(FontProgTest, PostAfterCffNamesTakesTheLargerCount)
{
    ASSERT_EQ(read("otf_post_more_glyphs.otf"), 1) << kiv_pdc_get_errmsg(core);
    EXPECT_STREQ(font.filetype, "OTF");
    EXPECT_EQ(font.numglyphs, 10);
    EXPECT_EQ(name(3), "p1");
    EXPECT_EQ(name(8), "p2");
    EXPECT_EQ(name(9), "G");
}

// ---- SING, directory, signature "true" ------------------------------------------------------

TEST_F(FontProgTest, SingTable)
{
    ASSERT_EQ(read("sing.ttf"), 1);
    ASSERT_NE(tt->sing, nullptr);
    EXPECT_EQ(std::strlen(tt->sing->baseGlyphName), 127u);
    EXPECT_STREQ(tt->fullname, "0123456789abcdef0123456789AB");
    EXPECT_EQ(tt->unitsperem, 2048);
    EXPECT_EQ(font.isglyphlet, 1);
    EXPECT_EQ(font.maingid, 2);
}

// Names of the file that begin like a UTF-16 byte-order mark and hold no zero byte are byte
// strings: the copy is the bytes read, and a UTF-16 measure of it stays inside it.
TEST_F(FontProgTest, NamesBeginningLikeUtf16MarksAreCopiedAsBytes)
{
    const std::string unique = std::string("\xFE\xFF") + "23456789abcdef0123456789AB";
    const std::string base = std::string("\xFF\xFE") + std::string(125, 'x');
    const std::string post = std::string("\xFE\xFF") + std::string(253, 'n');
    struct row {
        const char *file;
        int gid; // the glyph named, -1 for the SING unique name
        const std::string &want;
    };
    const row rows[] = {{"sing_utf16_mark_unique.ttf", -1, unique},
                        {"woff_sing_utf16_mark.woff", -1, unique},
                        // measured as UTF-16, this name of 127 bytes runs two bytes past its
                        // table's record into the heap: only AddressSanitizer (CI's build) sees
                        // that; a build without it reads zero bytes there and passes this row
                        // with the copy by length undone
                        {"sing_utf16_mark_base.ttf", 2, base},
                        {"post_v2_utf16_mark.ttf", 2, post}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        reset();
        ASSERT_EQ(read(r.file), 1) << kiv_pdc_get_errmsg(core);
        const char *got = r.gid < 0 ? tt->fullname : font.gid2name[r.gid];
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), r.want);
        EXPECT_LE(kiv_pdc_strlen(got), r.want.size() + 1);
    }
}

TEST_F(FontProgTest, BrokenFilesFailWithTheirErrors)
{
    EXPECT_EQ(read("dir_past_image.ttf"), 0);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7073);
    EXPECT_EQ(load("woff_small_total.woff"), 0);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7073);
    EXPECT_EQ(load("woff_bad_zlib.woff"), 0);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7094);
    EXPECT_NE(std::strstr(kiv_pdc_get_errmsg(core), "'cmap'"), nullptr);
}

TEST_F(FontProgTest, TrueSignatureReadsAsTrueType)
{
    ASSERT_EQ(read("sig_true.ttf"), 1);
    EXPECT_STREQ(font.filetype, "TTF");
    EXPECT_EQ(unimap()[0x41], 1);
}

// ---- collections and WOFF -------------------------------------------------------------------

TEST_F(FontProgTest, CollectionMembersByNumberAndByName)
{
    // member i maps U+0041 + i to glyph 1
    struct row {
        const char *member;
        const char *lookupname;
        int result;
        int value;
    };
    const row rows[] = {{":", nullptr, 1, 0x41},   {":1", nullptr, 1, 0x42},
                        {":2", nullptr, 1, 0x43},  {":7", nullptr, 0, 0},
                        {":x", nullptr, 0, 0},     {"FixC", "FixC", 1, 0x43},
                        {"FixB", "FixB", 1, 0x42}, {"Nope", "Nope", 0, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.member);
        reset();
        if (r.lookupname != nullptr)
            font.lookupname = kiv_pdc_strdup(core, r.lookupname);
        ASSERT_EQ(load("ttc3.ttc", r.member), r.result);
        if (r.result == 0) {
            EXPECT_EQ(kiv_pdc_get_errnum(core), 7074);
            continue;
        }
        tt = kiv_fnt_new_tt(core, &font);
        ASSERT_EQ(kiv_fnt_read_tt(tt), 1);
        EXPECT_EQ(kiv_fnt_unicode2gid(&font, r.value), 1);
    }
}

TEST_F(FontProgTest, WoffStoredAndCompressedGiveTheSameImage)
{
    std::vector<uint8_t> images[2];
    const char *files[2] = {"woff_compressed.woff", "woff_stored.woff"};
    for (int i = 0; i < 2; ++i) {
        kiv_fnt_cleanup_font(&font);
        kiv_fnt_init_font(core, &font);
        ASSERT_EQ(load(files[i]), 1) << kiv_pdc_get_errmsg(core);
        images[i].assign(font.image, font.image + font.imagelen);
    }
    EXPECT_EQ(images[0], images[1]);
    tt = kiv_fnt_new_tt(core, &font);
    ASSERT_EQ(kiv_fnt_read_tt(tt), 1);
    EXPECT_EQ(kiv_fnt_unicode2gid(&font, 0x10000), 3);
}

// ---- font values ----------------------------------------------------------------------------

TEST_F(FontProgTest, FontValuesAreScaledByUnitsPerEm)
{
    ASSERT_EQ(read("upem_2048.ttf"), 1);
    kiv_fnt_set_tt_fontvalues(tt);
    EXPECT_EQ(tt->unitsperem, 2048);
    EXPECT_EQ(font.metrics.ascender, 800); // 1638 * 1000 / 2048 = 799.8
    EXPECT_EQ(font.metrics.descender, -200);
    EXPECT_EQ(font.metrics.capheight, 700);
    EXPECT_EQ(font.metrics.xheight, 500);
    EXPECT_EQ(font.linegap, 90);
    EXPECT_EQ(font.metrics.underlinepos, -100);
    EXPECT_EQ(font.metrics.underlinethick, 50);
    EXPECT_EQ(font.metrics.defwidth, 188); // 250 * 75 / 100
    EXPECT_EQ(font.weight, 700);
}

// ---- CFF ------------------------------------------------------------------------------------

TEST_F(FontProgTest, CffCharsetsNameTheGlyphs)
{
    struct row {
        const char *file;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"cff_charset_isoadobe.cff", {".notdef", "space", "exclam", "quotedbl", "numbersign"}},
        {"cff_charset_expert.cff", {".notdef", "space", "exclamsmall", "Hungarumlautsmall"}},
        {"cff_charset0.cff", {".notdef", "A", "B", "custom0"}},
        {"cff_charset1.cff", {".notdef", "A", "B", "C", "one.alt", "two.alt"}},
        {"cff_charset2.cff", {".notdef", "a", "b", "c", "d", "special"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        reset();
        ASSERT_EQ(read(r.file, true), 1) << kiv_pdc_get_errmsg(core);
        ASSERT_EQ(font.numglyphs, int(r.names.size()));
        for (size_t g = 0; g < r.names.size(); ++g)
            EXPECT_EQ(name(int(g)), r.names[g]);
    }
}

TEST_F(FontProgTest, CffCustomEncodingWithSupplement)
{
    ASSERT_EQ(read("cff_encoding_supplement.cff", true), 1);
    EXPECT_EQ(tt->encoding, -2);
    ASSERT_EQ(kiv_fnt_create_builtin_encoding(tt), 3);
    EXPECT_STREQ(font.code2name[0x41], "A");
    EXPECT_EQ(font.code2uni[0x2D], 0x2D);
    EXPECT_EQ(font.code2uni[0xAD], 0x2D); // the supplement reaches the glyph of hyphen
}

TEST_F(FontProgTest, CffRosGivesTheCollectionAndCidMap)
{
    ASSERT_EQ(read("cff_ros_japan1.cff", true), 1);
    EXPECT_EQ(tt->charcoll, 1);
    EXPECT_EQ(font.hascidmap, 1);
    ASSERT_EQ(font.numcids, 13);
    EXPECT_EQ(font.cid2gid[10], 1);
    EXPECT_EQ(font.cid2gid[12], 3);
    EXPECT_EQ(font.cid2gid[5], 0);
    EXPECT_EQ(font.gid2cid[2], 11);
    EXPECT_TRUE(kiv_fnt_is_pua(font.gid2uni[1])); // reached only through the charset

    reset();
    ASSERT_EQ(read("cff_ros_unknown.cff", true), 1);
    EXPECT_EQ(tt->charcoll, 6);
    EXPECT_EQ(font.hascidmap, 0); // identity charset: a simple font
}

TEST_F(FontProgTest, CffRefusals)
{
    EXPECT_EQ(read("cff_two_names.cff", true), 0);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7081);
    reset();
    ASSERT_EQ(read("cff_real_italic.cff", true), 1);
    EXPECT_EQ(tt->cff->italicangle, 0.0);
}

TEST_F(FontProgTest, CffIndexOffsetsAreChecked)
{
    // header, then a Name INDEX whose offsets are hostile
    struct row {
        std::vector<uint8_t> bytes;
    };
    const row rows[] = {
        {{1, 0, 4, 4, 0, 1, 5, 1, 9}},           // offSize 5
        {{1, 0, 4, 4, 0, 1, 1, 1, 200}},         // second offset past the data
        {{1, 0, 4, 4, 0, 2, 1, 1, 3, 2, 'a'}},   // falling offsets
        {{1, 0, 4, 4, 0, 1, 1, 2, 3, 'a', 'b'}}, // first offset not 1
        {{1, 0, 4, 4, 0xFF, 0xFF, 4}},           // a count with no room for its offsets
    };
    for (const row &r : rows) {
        kiv_fnt_delete_tt(tt);
        kiv_fnt_cleanup_font(&font);
        kiv_fnt_init_font(core, &font);
        font.image = static_cast<uint8_t *>(kiv_pdc_malloc(core, long(r.bytes.size()), "test"));
        std::memcpy(font.image, r.bytes.data(), r.bytes.size());
        font.imagelen = int(r.bytes.size());
        font.allocmask |= FNT_OWN_IMAGE;
        tt = kiv_fnt_new_tt(core, &font);
        EXPECT_EQ(kiv_fnt_read_CFF(tt), 0);
        EXPECT_EQ(kiv_pdc_get_errnum(core), 7071);
    }
}

// ---- Type 1 ---------------------------------------------------------------------------------

TEST_F(FontProgTest, Type1ClearTextEncodings)
{
    struct row {
        std::string text;
        int result;
        int encoding; // when the result is 1
        int errnum;   // when it is 0
        std::map<int, std::string> names;
    };
    const std::string loop = "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for ";
    const row rows[] = {
        {"/FontName /X def /Encoding StandardEncoding def", 1, pdc_stdenc, 0, {}},
        {"/Encoding MacRomanEncoding def", 1, pdc_macroman, 0, {}},
        {"/Encoding FooEncoding def", 0, 0, 7091, {}},
        {loop + "dup 65 /A put readonly def", 1, -2, 0, {{65, "A"}, {0, ""}, {66, ""}}},
        {"/FontName /NoEncoding def currentdict end", 1, pdc_stdenc, 0, {}},
        {loop + "dup 65 /A put dup 66 /B put currentfile eexec dup 67 /C put",
         1,
         -2,
         0,
         {{65, "A"}, {66, "B"}, {67, ""}}},
        {loop + "dup 300 /Z put dup -1 /B put dup 65 /A put dup 255 /ydieresis put readonly def",
         1,
         -2,
         0,
         {{255, "ydieresis"}, {0, ""}}},
        {loop + "dup 65 /A put def dup 66 /B put", 1, -2, 0, {{65, "A"}, {66, ""}}},
        {"/Encoding 256 array dup 65 /A put )", 0, 0, 7090, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        kiv_fnt_cleanup_font(&font);
        kiv_fnt_init_font(core, &font);
        font.image = static_cast<uint8_t *>(kiv_pdc_malloc(core, long(r.text.size()), "test"));
        std::memcpy(font.image, r.text.data(), r.text.size());
        font.imagelen = int(r.text.size());
        font.allocmask |= FNT_OWN_IMAGE;
        kiv_pdc_init_errnum(core);
        ASSERT_EQ(kiv_fnt_get_type1_encoding(&font, 0x107), r.result);
        if (r.result == 0) {
            EXPECT_EQ(kiv_pdc_get_errnum(core), r.errnum);
            EXPECT_EQ(font.code2uni, nullptr);
            continue;
        }
        EXPECT_EQ(font.encoding, r.encoding);
        for (const auto &[code, n] : r.names) {
            const char *got = font.code2name != nullptr ? font.code2name[code] : nullptr;
            EXPECT_EQ(got != nullptr ? std::string(got) : "", n) << code;
        }
        if (r.encoding == -2) {
            ASSERT_NE(font.code2uni, nullptr);
            EXPECT_EQ(font.code2uni[65], 0x41);
        }
    }
    kiv_fnt_cleanup_font(&font);
    kiv_fnt_init_font(core, &font);
    // a PFB: the clear text is the first segment
    std::string text = loop + "dup 65 /A put readonly def";
    std::string pfb = std::string("\x80\x01", 2);
    uint32_t n = uint32_t(text.size());
    pfb += char(n & 0xFF);
    pfb += char((n >> 8) & 0xFF);
    pfb += std::string(2, '\0');
    pfb += text + std::string("\x80\x02\x04\x00\x00\x00\xFF\xFE\xFD\xFC", 10);
    font.image = static_cast<uint8_t *>(kiv_pdc_malloc(core, long(pfb.size()), "test"));
    std::memcpy(font.image, pfb.data(), pfb.size());
    font.imagelen = int(pfb.size());
    font.allocmask |= FNT_OWN_IMAGE;
    ASSERT_EQ(kiv_fnt_get_type1_encoding(&font, 0x107), 1);
    EXPECT_STREQ(font.code2name[65], "A");
    EXPECT_EQ(font.code2uni[65], 0x41);
}

} // namespace
