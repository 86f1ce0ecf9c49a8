// Text-time Unicode values and widths of codes, the font context and the glyph-mapping rules.
#include "cid_fixture.h"
#include "ft_pdffont.h"
#include "pc_encoding.h"
#include "pc_logging.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using kivtest::CidTest;

// Gaps in a width array are filled with DEFWIDTH + 1, so a result of 111 means the lookup used no
// array entry and 112 means it read one that the case left unset.
constexpr int DEFWIDTH = 111;

// Holds one font context and one font record. A test shapes the record with reset_font and the
// set_ helpers, then runs the lookup over a byte string through walk and compares the printed
// result.
class PdfFontTest : public CidTest
{
  public:
    void SetUp() override
    {
        CidTest::SetUp();
        kiv_fnt_init_pdffont(core, &ctx);
        kiv_fnt_init_font(core, &font);
    }
    void TearDown() override
    {
        // The font goes first because it may still point at CMaps kept in owned. The context
        // follows, and the base fixture comes last because the clean-up calls before it use its
        // core.
        kiv_fnt_cleanup_font(&font);
        for (fnt_cmap *c : owned) {
            kiv_fnt_cleanup_cmap(core, c);
            kiv_pdc_free(core, c);
        }
        // The rules and the rest of the context are released by separate calls. Both must accept a
        // context whose rules were never set, and one that a test has already cleaned.
        kiv_fnt_cleanup_pdffont(&ctx, FNT_PDF_CLEANUP_RULES);
        kiv_fnt_cleanup_pdffont(&ctx, 0);
        CidTest::TearDown();
    }

    // A fresh record of the given text encoding with a distinct default width.
    void reset_font(int textenc)
    {
        // Releasing the old record first lets one test reshape the font many times, with no
        // arrays, names or CMaps carried over from the case before.
        kiv_fnt_cleanup_font(&font);
        kiv_fnt_init_font(core, &font);
        // The name is allocated through the core because it is released the same way; match frees
        // it with kiv_pdc_free before putting in another.
        font.name = kiv_pdc_strdup(core, "TestFont");
        font.textenc = textenc;
        // -1 stands for no encoding CMap; indices from kiv_fnt_load_cmap start at 0.
        font.cmap = -1;
        font.metrics.defwidth = DEFWIDTH;
    }

    fnt_cmap *parse_tounicode(const char *text)
    {
        fnt_cmap *c = kiv_fnt_load_tounicode_cmap(ctx.cmapstack, "TestFont", text, strlen(text));
        // An ASSERT cannot be used in a function that returns a value, so after a failed load the
        // test goes on with a null CMap.
        EXPECT_NE(c, nullptr) << kiv_pdc_get_errmsg(core);
        return c;
    }
    // Unlike a rule's CMap, this one is not put into owned, so its release is left to the clean-up
    // of the font record.
    void set_tounicode(const char *text) { font.tounicode = parse_tounicode(text); }
    // A rule's CMap is borrowed by the font: the fixture keeps it.
    void set_ruletounicode(const char *text)
    {
        font.ruletounicode = parse_tounicode(text);
        owned.push_back(font.ruletounicode);
    }
    void set_cmap(const char *name, int charcoll)
    {
        font.cmap = kiv_fnt_load_cmap(ctx.cmapstack, name, cmap_code2cid);
        // A failing ASSERT leaves only this helper, not the test that called it, which is why the
        // table test asks HasFatalFailure after each setup.
        ASSERT_GE(font.cmap, 0) << kiv_pdc_get_errmsg(core);
        font.cmapname = kiv_pdc_strdup(core, name);
        // The collection comes from the caller and not from the CMap, so a case can pair a
        // Japanese CMap with cc_unknown.
        font.metrics.charcoll = charcoll;
    }
    void set_embedded_cmap(const char *text)
    {
        font.cmap = kiv_fnt_load_embedded_cmap(ctx.cmapstack, "Embedded", text, strlen(text),
                                               nullptr, nullptr, 0);
        ASSERT_GE(font.cmap, 0) << kiv_pdc_get_errmsg(core);
    }
    void set_widths(std::vector<std::pair<int, int>> entries)
    {
        // The array ends right after the highest listed index: a single entry for 34 gives 35
        // widths, and index 35 is the first to get the default width.
        int n = 0;
        for (auto &e : entries)
            n = std::max(n, e.first + 1);
        // The count must be set before the allocation, which receives only the font and the kind
        // of array.
        font.numwidths = n;
        kiv_fnt_alloc_arrays(&font, FNT_WIDTHS);
        // This covers the gaps between the listed entries; the loop below then overwrites the
        // listed ones.
        std::fill(font.widths, font.widths + n, DEFWIDTH + 1);
        for (auto &e : entries)
            font.widths[e.first] = e.second;
    }
    void set_code2uni(std::vector<std::pair<int, int>> entries)
    {
        // No count is set here, unlike for widths and CIDs. Entries that a case does not list stay
        // 0 and come out as U+0000.
        kiv_fnt_alloc_arrays(&font, FNT_CODE2UNI);
        for (auto &e : entries)
            font.code2uni[e.first] = e.second;
    }
    void set_cid2uni(int numcids, std::vector<std::pair<int, int>> entries)
    {
        // numcids bounds the lookup as well as sizing the array: with 4 entries, CID 3 is read and
        // CID 4 gives the replacement.
        font.numcids = numcids;
        kiv_fnt_alloc_arrays(&font, FNT_CID2UNI);
        for (auto &e : entries)
            font.cid2uni[e.first] = e.second;
    }

    // Every code of the string as "bytes>values@width", values as hex words joined by ",";
    // with out == false as "bytes@width". The string sits in a buffer of exactly its length so
    // that the address sanitizer sees any read past it.
    std::string walk(const std::vector<uint8_t> &bytes, bool with_out)
    {
        const int n = static_cast<int>(bytes.size());
        std::unique_ptr<uint8_t[]> s(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), s.get());
        std::string result;
        int pos = 0;
        // A code takes at least one byte, so n rounds are enough for n bytes. The guard ends the
        // loop if the position stops advancing, and the check of pos after the loop then fails.
        for (int guard = 0; pos < n && guard <= n; ++guard) {
            int start = pos;
            uint16_t out[PDC_MAX_UVLIST];
            // A width that the call never writes shows up as "@-1" in the result.
            int width = -1;
            int nv = kiv_fnt_codelist_to_unicodelist(core, &font, &ctx, s.get(), &pos, n,
                                                     with_out ? out : nullptr, &width);
            EXPECT_GT(pos, start);
            EXPECT_GE(nv, 1);
            EXPECT_LE(nv, PDC_MAX_UVLIST);
            if (!result.empty())
                result += ' ';
            char buf[16];
            // The second bound keeps the dump inside the buffer even if the lookup moved the
            // position past the end.
            for (int i = start; i < pos && i < n; ++i) {
                snprintf(buf, sizeof buf, "%02X", s[i]);
                result += buf;
            }
            if (with_out) {
                result += '>';
                for (int i = 0; i < nv; ++i) {
                    // The values are UTF-16 units, so a character beyond the BMP prints as two
                    // words. U+1D400 less 0x10000 is 0xD400; its upper ten bits are 0x35 and its
                    // lower ten are 0, giving D835,DC00.
                    snprintf(buf, sizeof buf, "%s%04X", i ? "," : "", out[i]);
                    result += buf;
                }
            } else {
                // Without an output array the lookup still reports one value for the code.
                EXPECT_EQ(nv, 1);
            }
            snprintf(buf, sizeof buf, "@%d", width);
            result += buf;
        }
        EXPECT_EQ(pos, n);
        return result;
    }

    fnt_pdffont ctx{};
    fnt_font font{};
    // CMaps that the font only borrows. They must outlive the font record, so TearDown frees them
    // after it.
    std::vector<fnt_cmap *> owned;
};

// Drops the values from "bytes>values@width" tokens.
std::string without_values(const std::string &s)
{
    std::string out;
    bool skip = false;
    for (char c : s) {
        if (c == '>')
            skip = true;
        else if (c == '@')
            skip = false;
        // The "@" clears skip before this test and is therefore kept itself: "41>0058@111" becomes
        // "41@111".
        if (!skip)
            out += c;
    }
    return out;
}

// One row of the lookup table. setup shapes the fixture's font, hex is the string to read, and
// expected is the text that walk returns for it.
struct code_case {
    const char *label;
    std::function<void(PdfFontTest &)> setup;
    const char *hex;
    const char *expected;
    const char *without_out; // null: the same codes and widths as with values
};

// Code 41 gives one value and code 42 gives two, so cases that use this also cover a code that
// expands to "fi".
const char *const TU_41_42 = "2 beginbfchar <41> <0058> <42> <00660069> endbfchar";

// Each setup starts with reset_font, so rows do not depend on their order and can be added or
// moved freely. The CMap stack in the context is shared by all of them.
const std::vector<code_case> code_cases = {
    // Simple fonts: one byte per code.
    {"custom encoding: code table, entry 0 gives U+0000, a value beyond the BMP",
     [](PdfFontTest &f) {
         // Code 42 has no table entry and gives U+0000, not the replacement, while the ligature
         // U+FB01 is split into 0066,0069. The widths end at 0x43, so 44 gets the default 111, and
         // 20 lies inside the array but is unset, so it gets 112.
         f.reset_font(pdc_custom);
         f.set_code2uni({{0x41, 0x41}, {0x43, 0x1D400}, {0x44, 0xFB01}});
         f.set_widths({{0x41, 500}, {0x42, 510}, {0x43, 520}});
     },
     "4142434420FF",
     "41>0041@500 42>0000@510 43>D835,DC00@520 44>0066,0069@111 20>0000@112 FF>0000@111", nullptr},
    {"custom encoding without code table: replacement",
     [](PdfFontTest &f) { f.reset_font(pdc_custom); }, "41", "41>FFFD@111", nullptr},
    {"ToUnicode overrides the code table",
     [](PdfFontTest &f) {
         f.reset_font(pdc_custom);
         f.set_code2uni({{0x41, 0x41}, {0x42, 0x42}, {0x43, 0x43}});
         f.set_tounicode(TU_41_42);
     },
     "414243", "41>0058@111 42>0066,0069@111 43>0043@111", nullptr},
    {"the rule's ToUnicode comes before the font's own",
     [](PdfFontTest &f) {
         // The three codes stop at three different sources: 41 in the rule's CMap, 42 in the
         // font's own ToUnicode because the rule has no entry for it, and 43 in the code table.
         f.reset_font(pdc_custom);
         f.set_code2uni({{0x43, 0x43}});
         f.set_tounicode(TU_41_42);
         f.set_ruletounicode("1 beginbfchar <41> <0052> endbfchar");
     },
     "414243", "41>0052@111 42>0066,0069@111 43>0043@111", nullptr},
    {"built-in encoding: only ToUnicode gives values",
     [](PdfFontTest &f) {
         // The table has an entry for 43, yet the result is the replacement, which shows that the
         // code table is not consulted for this encoding.
         f.reset_font(pdc_builtin);
         f.set_code2uni({{0x41, 0x41}, {0x43, 0x43}});
         f.set_tounicode(TU_41_42);
     },
     "4143", "41>0058@111 43>FFFD@111", nullptr},
    {"8-bit encoding number: only ToUnicode gives values",
     [](PdfFontTest &f) {
         f.reset_font(pdc_winansi);
         f.set_code2uni({{0x43, 0x43}});
     },
     "43", "43>FFFD@111", nullptr},
    {"mapping removed: U+0000 for every byte, ToUnicode ignored",
     [](PdfFontTest &f) {
         f.reset_font(pdc_invalidenc);
         f.set_tounicode(TU_41_42);
         f.set_widths({{0x41, 500}});
     },
     "41FF", "41>0000@500 FF>0000@111", nullptr},

    // CID fonts.
    {"predefined UCS2 CMap: CIDs through the collection's Unicode CMap",
     [](PdfFontTest &f) {
         // Widths are indexed by CID and not by code. Code 0041 has CID 34 in this CMap and gets
         // 600; the CID of 65E5 lies past the 35 entries and gets the default.
         f.reset_font(pdc_cid);
         f.set_cmap("UniJIS-UCS2-H", cc_japanese);
         f.set_widths({{34, 600}});
     },
     "004165E5", "0041>0041@600 65E5>65E5@111", nullptr},
    {"odd length: a lone trailing byte is an unmapped code",
     [](PdfFontTest &f) {
         f.reset_font(pdc_cid);
         f.set_cmap("UniJIS-UCS2-H", cc_japanese);
         f.set_widths({{34, 600}});
     },
     "004165", "0041>0041@600 65>FFFD@111", nullptr},
    {"Shift-JIS CMap: one- and two-byte codes",
     [](PdfFontTest &f) {
         // 82 is a lead byte. Followed by A0 it forms one two-byte code, but as the last byte of
         // the string it is consumed alone and gives the replacement.
         f.reset_font(pdc_cid);
         f.set_cmap("90ms-RKSJ-H", cc_japanese);
     },
     "4182A0FF82", "41>0041@111 82A0>3042@111 FF>FFFD@111 82>FFFD@111", nullptr},
    {"collection Unknown: the CMap's values are skipped for cid2uni",
     [](PdfFontTest &f) {
         // Code 0041 still becomes CID 34 through the CMap, but its value is now read from
         // cid2uni[34]. The CID of 65E5 is beyond the 40 entries, so it has no value.
         f.reset_font(pdc_cid);
         f.set_cmap("UniJIS-UCS2-H", cc_unknown);
         f.set_cid2uni(40, {{34, 0x2603}});
     },
     "004165E5", "0041>2603@111 65E5>FFFD@111", nullptr},
    {"Identity-H: cid2uni within its bounds",
     [](PdfFontTest &f) {
         // The code is the CID here. CID 2 is in bounds but unset, giving U+0000 and width 112,
         // while CID 4 is the first out of bounds, giving the replacement and width 111.
         f.reset_font(pdc_cid);
         f.set_cmap("Identity-H", cc_identity);
         f.set_cid2uni(4, {{1, 0x61}, {3, 0x1D400}});
         f.set_widths({{1, 101}, {3, 103}});
     },
     "0001000300040002FFFF",
     "0001>0061@101 0003>D835,DC00@103 0004>FFFD@111 0002>0000@112 FFFF>FFFD@111", nullptr},
    {"Identity-H: ToUnicode of the two consumed bytes wins over cid2uni",
     [](PdfFontTest &f) {
         f.reset_font(pdc_cid);
         f.set_cmap("Identity-H", cc_identity);
         f.set_cid2uni(4, {{1, 0x61}, {3, 0x63}});
         f.set_tounicode("1 beginbfchar <0001> <00410042> endbfchar");
     },
     "0001000300", "0001>0041,0042@111 0003>0063@111 00>FFFD@111", nullptr},
    {"embedded CMap: ToUnicode of a one-byte code; where it consumes nothing two bytes go",
     [](PdfFontTest &f) {
         // The range starts at CID 1 for code 20, so code 41 is CID 1 + 0x21 = 34. Code 90 is
         // outside the range: with values wanted it takes the next byte along, as 9041, but with
         // widths only it takes one byte, and the 41 after it is then a code of its own. Hence the
         // separate expectation.
         f.reset_font(pdc_cid);
         f.set_embedded_cmap("1 begincidrange <20> <7e> 1 endcidrange");
         f.set_cid2uni(100, {{34, 0x41}});
         f.set_tounicode("1 beginbfchar <42> <0062> endbfchar");
         f.set_widths({{34, 600}});
     },
     "4142904190", "41>0041@600 42>0062@111 9041>FFFD@111 90>FFFD@111",
     "41@600 42@111 90@111 41@600 90@111"},
    {"no encoding CMap: one byte per code",
     [](PdfFontTest &f) {
         // cid2uni has an entry at 0x41 that must not be used, since without a CMap nothing turns
         // the code into a CID.
         f.reset_font(pdc_cid);
         f.set_cid2uni(100, {{0x41, 0x41}});
     },
     "4142", "41>FFFD@111 42>FFFD@111", nullptr},
    {"no encoding CMap: ToUnicode takes two bytes while two remain",
     [](PdfFontTest &f) {
         // ToUnicode is asked only when values are wanted, so the widths-only walk splits the same
         // string into three one-byte codes.
         f.reset_font(pdc_cid);
         f.set_tounicode("1 beginbfchar <4142> <0058> endbfchar");
     },
     "414243", "4142>0058@111 43>FFFD@111", "41@111 42@111 43@111"},

    // Glyph ids and Unicode codes: two bytes per code.
    {"glyph ids: ToUnicode, then cid2uni within its bounds",
     [](PdfFontTest &f) {
         f.reset_font(pdc_glyphid);
         f.set_cid2uni(3, {{1, 0x61}, {2, 0x62}});
         f.set_tounicode("1 beginbfchar <0002> <0058> endbfchar");
         f.set_widths({{1, 101}, {2, 102}});
     },
     "000100020005", "0001>0061@101 0002>0058@102 0005>FFFD@111", nullptr},
    {"glyph ids without any Unicode source", [](PdfFontTest &f) { f.reset_font(pdc_glyphid); },
     "0001", "0001>FFFD@111", nullptr},
    {"glyph ids, odd length",
     [](PdfFontTest &f) {
         // The width 500 at 0x41 is a trap: it would appear if the lone last byte 41 were taken
         // for a glyph id. Glyph 1 is an unset entry of that array, hence 112.
         f.reset_font(pdc_glyphid);
         f.set_cid2uni(3, {{1, 0x61}});
         f.set_widths({{0x41, 500}});
     },
     "000141", "0001>0061@112 41>FFFD@111", nullptr},
    {"glyph ids with an encoding CMap: its answer stands even when empty",
     [](PdfFontTest &f) {
         // cid2uni could supply 0061 for glyph 1 but is not consulted once an encoding CMap is
         // present.
         f.reset_font(pdc_glyphid);
         f.set_cmap("Identity-H", cc_identity);
         f.set_cid2uni(3, {{1, 0x61}});
     },
     "0001", "0001>FFFD@111", nullptr},
    {"glyph ids with a UCS2 CMap: the code is looked up as a CID",
     [](PdfFontTest &f) {
         // 0x22 is 34, the CID of "A" in this collection, so the result is U+0041 and not U+0022.
         f.reset_font(pdc_glyphid);
         f.set_cmap("UniJIS-UCS2-H", cc_japanese);
     },
     "0022", "0022>0041@111", nullptr},
    {"Unicode codes: value from the bytes, width by the CMap's CID",
     [](PdfFontTest &f) {
         // The value is the code itself, and the CMap serves only the width: 0041 leads to CID 34
         // and its 600.
         f.reset_font(pdc_unicode);
         f.set_cmap("UniJIS-UCS2-H", cc_japanese);
         f.set_widths({{34, 600}});
     },
     "004165E500", "0041>0041@600 65E5>65E5@111 00>FFFD@111", nullptr},
    {"Unicode codes without CMap: no width entry",
     [](PdfFontTest &f) {
         // Both codes have an entry at their own number, 50 and 500, but without a CMap there is
         // no CID to look them up by, so both get the default.
         f.reset_font(pdc_unicode);
         f.set_widths({{0, 50}, {0x41, 500}});
     },
     "00410000", "0041>0041@111 0000>0000@111", nullptr},
};

TEST_F(PdfFontTest, CodesToUnicodeAndWidths)
{
    for (const code_case &c : code_cases) {
        SCOPED_TRACE(c.label);
        c.setup(*this);
        // An ASSERT that failed in a setup helper returned only from that helper; going on would
        // test a half-built font.
        if (HasFatalFailure())
            return;
        auto bytes = hex(c.hex);
        EXPECT_EQ(walk(bytes, true), c.expected);
        // The same record is walked again without an output array, since splitting and widths can
        // take another path when no values are wanted.
        EXPECT_EQ(walk(bytes, false),
                  c.without_out != nullptr ? c.without_out : without_values(c.expected));
    }
}

TEST_F(PdfFontTest, ReplacementAndPositionsOutsideTheString)
{
    reset_font(pdc_glyphid);
    // A value other than the initial U+FFFD shows that the replacement is read from the context
    // and is not a fixed constant.
    ctx.replacement = 0xE000;
    uint8_t s[] = {0x00, 0x41, 0x00};
    EXPECT_EQ(walk({0x00}, true), "00>E000@111");

    // a position at or past the end reads nothing and does not move back
    uint16_t out[PDC_MAX_UVLIST];
    int width = 0;
    int pos = 3;
    // Even with nothing left to read, the call reports one value, the replacement, together with
    // the default width.
    EXPECT_EQ(kiv_fnt_codelist_to_unicodelist(core, &font, &ctx, s, &pos, 3, out, &width), 1);
    EXPECT_EQ(out[0], 0xE000);
    EXPECT_EQ(width, DEFWIDTH);
    EXPECT_EQ(pos, 3);
    pos = -5;
    kiv_fnt_codelist_to_unicodelist(core, &font, &ctx, s, &pos, 3, out, &width);
    // A negative position is not treated as 0: nothing is read and the position goes to the end,
    // so a caller's loop stops.
    EXPECT_EQ(pos, 3);
    pos = 0;
    kiv_fnt_codelist_to_unicodelist(core, &font, &ctx, nullptr, &pos, 3, out, nullptr);
    // A null string likewise counts as used up, and a null width pointer is accepted.
    EXPECT_EQ(pos, 3);
}

// ---- glyph-mapping rules ---------------------------------------------------------------------

class GlyphRuleTest : public PdfFontTest
{
  public:
    void SetUp() override
    {
        PdfFontTest::SetUp();
        // The plain fixture leaves the rules null; this stack is released by the inherited
        // TearDown through FNT_PDF_CLEANUP_RULES.
        ctx.rules = kiv_fnt_new_glfhintstack(core);
    }

    // A rule for the pattern and type; edit changes the other options first.
    int rule(const char *pattern, const char *type,
             const std::function<void(fnt_glfhint_data &)> &edit = nullptr)
    {
        fnt_glfhint_data data;
        kiv_fnt_init_glfhint_data(&data);
        data.fontname = pattern;
        data.fonttype = type;
        // edit runs after the pattern and type are set, so it can replace those as well.
        if (edit)
            edit(data);
        // The result is the rule's index, counted from 0 in order of creation, which is what hint
        // takes. The last argument makes a bad option raise an error.
        return kiv_fnt_create_glfhint(ctx.rules, "winansi", &data, 1);
    }
    static void force_winansi(fnt_glfhint_data &d) { d.forceencoding = "winansi"; }
    // Makes a rule that carries a glyph mapping: the prefix "g" is followed by a decimal code of
    // winansi, so "g65" means code 65, U+0041.
    static void glyph_rule(fnt_glfhint_data &d)
    {
        d.ruleencoding = "winansi";
        d.prefix = "g";
        d.base = pdc_nb_dec;
    }
    const fnt_glfhint *hint(int index) { return kiv_fnt_get_glfhint(ctx.rules, index); }

    fnt_glfhint_match match(const char *fontname, int fonttype)
    {
        // Starting from a fresh record drops the mappings, flags and rule CMap that an earlier
        // match left in the font. Anything a test adds to the font must therefore be set after
        // this call.
        reset_font(pdc_custom);
        kiv_pdc_free(core, font.name);
        font.name = kiv_pdc_strdup(core, fontname);
        fnt_glfhint_match m;
        kiv_fnt_match_glfhints(&ctx, &font, fonttype, &m);
        return m;
    }
};

struct pattern_case {
    const char *pattern;
    const char *type;
    const char *fontname;
    int fonttype;
    bool matches;
};

TEST_F(GlyphRuleTest, MatchingByNameAndType)
{
    // The part before the star is compared as a prefix and the star may stand for nothing, so
    // "Gen." matches but "Gen" is too short. A pattern without a star is compared both with the
    // full name and with the part after "+". An unknown type name matches only fonts of unknown
    // type.
    const pattern_case cases[] = {
        {"Gen.*", "*", "Gen.Font", fnt_Type1, true},
        {"Gen.*", "*", "ABCDEF+Gen.Font", fnt_Type1, true},
        {"Gen.*", "*", "Gen.", fnt_Type1, true},
        {"Gen.*", "*", "Gen", fnt_Type1, false},
        {"Gen.*", "*", "XGen.Font", fnt_Type1, false},
        {"Arial", "*", "Arial", fnt_TrueType, true},
        {"Arial", "*", "ABCDEF+Arial", fnt_TrueType, true},
        {"Arial", "*", "ArialMT", fnt_TrueType, false},
        {"Arial", "*", "arial", fnt_TrueType, false},
        {"ABCDEF+Arial", "*", "ABCDEF+Arial", fnt_TrueType, true},
        {"ABC*", "*", "ABCDEF+Arial", fnt_TrueType, false}, // the prefix applies after the "+"
        {"*", "*", "", fnt_Type3, true},
        {"*", "TrueType", "Any", fnt_TrueType, true},
        {"*", "TrueType", "Any", fnt_Type1, false},
        {"Arial", "Type0", "Arial", fnt_Type0, true},
        {"*", "NoSuchType", "Any", fnt_unknownType, true},
        {"*", "NoSuchType", "Any", fnt_Type1, false},
    };
    for (const pattern_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.type + " vs " + c.fontname);
        // A new stack for each row leaves a single rule, so the outcome depends on that row alone.
        kiv_fnt_delete_glfhintstack(ctx.rules);
        ctx.rules = kiv_fnt_new_glfhintstack(core);
        rule(c.pattern, c.type, force_winansi);
        fnt_glfhint_match m = match(c.fontname, c.fonttype);
        // The match is observed through its effect: a forcing rule that does not match leaves the
        // encoding at pdc_invalidenc.
        EXPECT_EQ(m.forcedenc, c.matches ? pdc_winansi : pdc_invalidenc);
    }
    // The stack still holds the rule of the last row, whose pattern "*" is stored as an empty
    // prefix of length 0.
    EXPECT_STREQ(hint(0)->pattern, "");
    EXPECT_EQ(hint(0)->prefixlen, 0);
}

TEST_F(GlyphRuleTest, BuildingRecordsPatternAndEncodings)
{
    rule("Gen.*", "TrueType", [](fnt_glfhint_data &d) {
        d.replaceencoding = "custom";
        d.forceencoding = "macroman";
    });
    EXPECT_STREQ(hint(0)->pattern, "Gen.");
    EXPECT_EQ(hint(0)->prefixlen, 4);
    EXPECT_EQ(hint(0)->fonttype, fnt_TrueType);
    // The name "custom" is recorded as pdc_builtin, not as pdc_custom.
    EXPECT_EQ(hint(0)->replacedenc, pdc_builtin);
    EXPECT_EQ(hint(0)->forcedenc, pdc_macroman);
    EXPECT_EQ(hint(0)->ttsymbolenc, pdc_invalidenc);
    EXPECT_EQ(hint(0)->tucmap, -1);
    EXPECT_EQ(hint(0)->mapping, nullptr);

    fnt_glfhint_data data;
    kiv_fnt_init_glfhint_data(&data);
    data.forcettsymbolencoding = "auto";
    EXPECT_EQ(kiv_fnt_create_glfhint(ctx.rules, "macroman", &data, 1), 1);
    // "auto" is resolved to the encoding name given as the second argument, and the caller's own
    // data is changed. A record used for several rules should be initialised again in between, as
    // is done below.
    EXPECT_STREQ(data.forcettsymbolencoding, "macroman");
    EXPECT_EQ(hint(1)->ttsymbolenc, pdc_macroman);
    EXPECT_EQ(hint(1)->ttsymbolauto, 1);
    EXPECT_EQ(hint(1)->fonttype, fnt_anyType);

    // an unknown encoding: none without the raise flag, an error with it
    kiv_fnt_init_glfhint_data(&data);
    data.forceencoding = "no-such-encoding";
    int index = kiv_fnt_create_glfhint(ctx.rules, nullptr, &data, 0);
    // The rule is still added when its encoding is unknown; only that option is left unset.
    EXPECT_EQ(hint(index)->forcedenc, pdc_invalidenc);
    int count = ctx.rules->number;
    EXPECT_NE(raised([&] { kiv_fnt_create_glfhint(ctx.rules, nullptr, &data, 1); }), 0);
    // An unchanged count shows that the failing call leaves no partly built rule on the stack.
    EXPECT_EQ(ctx.rules->number, count);
}

TEST_F(GlyphRuleTest, OlderForcingRuleStopsTheWalkAndDropsGlyphMappings)
{
    // The glyph rule is newer and matches too, but once the older rule forces an encoding the font
    // keeps no glyph mappings.
    rule("*", "*", force_winansi);
    rule("Gen.*", "*", glyph_rule);
    fnt_glfhint_match m = match("Gen.Font", fnt_Type1);
    EXPECT_EQ(m.forcedenc, pdc_winansi);
    EXPECT_EQ(m.replacedenc, pdc_invalidenc);
    EXPECT_EQ(font.nglyphmappings, 0);

    // a forcing rule that does not match leaves the walk going
    kiv_fnt_delete_glfhintstack(ctx.rules);
    ctx.rules = kiv_fnt_new_glfhintstack(core);
    rule("Other", "*", force_winansi);
    rule("*", "*", glyph_rule);
    m = match("Gen.Font", fnt_Type1);
    EXPECT_EQ(m.forcedenc, pdc_invalidenc);
    ASSERT_EQ(font.nglyphmappings, 1);
    // The same pointer is expected, so the font refers to the rule's mapping and holds no copy.
    // The rules must stay alive while those mappings are used.
    EXPECT_EQ(font.glyphmappings[0], hint(1)->mapping);
}

TEST_F(GlyphRuleTest, GlyphMappingsNewestFirstAndCapped)
{
    rule("*", "*", glyph_rule);
    rule("Other", "*", glyph_rule);
    rule("*", "Type1", glyph_rule);
    rule("*", "*", [](fnt_glfhint_data &d) { d.ignoreactualtext = 1; });
    fnt_glfhint_match m = match("Gen.Font", fnt_Type1);
    EXPECT_EQ(m.forcedenc, pdc_invalidenc);
    // Of the four rules, index 1 fails on the name and index 3 matches but has no mapping, which
    // leaves 2 and then 0.
    ASSERT_EQ(font.nglyphmappings, 2);
    EXPECT_EQ(font.glyphmappings[0], hint(2)->mapping);
    EXPECT_EQ(font.glyphmappings[1], hint(0)->mapping);

    // a collected rule mapping resolves the font's glyph names
    int flags = PDC_GLF_NOSUFFIX | PDC_GLF_LIGATURES | PDC_GLF_UNINAMES | PDC_GLF_CMEX;
    EXPECT_EQ(kiv_fnt_analyze_font_glyphname(&font, "g65", flags, font.glyphmappings,
                                             font.nglyphmappings),
              0x41);

    // With the four rules above this makes 44, more matching mappings than the font can hold.
    for (int i = 0; i < 40; ++i)
        rule("*", "*", glyph_rule);
    EXPECT_EQ(ctx.rules->number, 44);
    EXPECT_GE(ctx.rules->capacity, 44);
    match("Gen.Font", fnt_Type1);
    ASSERT_EQ(font.nglyphmappings, FNT_MAX_GLYPHMAPPINGS);
    EXPECT_EQ(font.glyphmappings[0], hint(43)->mapping);
    // Slot i holds rule 43 - i, so slot 31 holds rule 12. The oldest rules are the ones that fall
    // off.
    EXPECT_EQ(font.glyphmappings[31], hint(12)->mapping);
}

TEST_F(GlyphRuleTest, RemovalAndIgnoreFlags)
{
    rule("Gone", "*", [](fnt_glfhint_data &d) { d.remove = 1; });
    rule("Plain", "*", [](fnt_glfhint_data &d) {
        d.ignoretounicodecmap = 1;
        d.ignoreactualtext = 1;
    });
    fnt_glfhint_match m = match("Gone", fnt_Type1);
    EXPECT_EQ(m.remove, 1);
    // The results go to two places: removal and the ToUnicode flag are returned in the match
    // record, while the ActualText flag is set on the font.
    EXPECT_EQ(m.ignoretu, 0);
    EXPECT_EQ(font.ignoreactualtext, 0);

    m = match("Plain", fnt_Type1);
    EXPECT_EQ(m.remove, 0);
    EXPECT_EQ(m.ignoretu, 1);
    EXPECT_EQ(font.ignoreactualtext, 1);

    // the context's flags: ToUnicode always, ActualText only with a matching rule
    ctx.flagsword = FNT_PDF_IGNORETOUNICODE | FNT_PDF_IGNOREACTUALTEXT;
    m = match("Unmatched", fnt_Type1);
    EXPECT_EQ(m.ignoretu, 1);
    EXPECT_EQ(font.ignoreactualtext, 0);
    match("Gone", fnt_Type1);
    // The rule for "Gone" does not ask for this itself; the context's flag takes effect because a
    // rule matched.
    EXPECT_EQ(font.ignoreactualtext, 1);

    // The pointer is cleared before the stack is deleted, so TearDown finds no rules to free
    // again. Matching must also work with no stack at all, where the context's ToUnicode flag
    // still applies.
    kiv_fnt_delete_glfhintstack(std::exchange(ctx.rules, nullptr));
    m = match("Gone", fnt_Type1);
    EXPECT_EQ(m.remove, 0);
    EXPECT_EQ(m.ignoretu, 1);
}

TEST_F(GlyphRuleTest, RuleToUnicodeCMapsAndCodeLists)
{
    const char *cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange <00> <FF> endcodespacerange\n"
                       "2 beginbfchar <41> <0052> <42> <0053> endbfchar\n"
                       "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    kiv_pdc__create_pvf(core, "RuleTU", cmap, strlen(cmap), "");
    const char *list = "0041 0061\n";
    kiv_pdc__create_pvf(core, "lower.cl", list, strlen(list), "");

    // The option says "lower" while the file is "lower.cl", so the suffix is added in the search.
    // The code list also ends up as a ToUnicode CMap, which is why tucmap is checked for both
    // rules.
    rule("*", "*", [](fnt_glfhint_data &d) { d.codelist = "lower"; });
    rule("Gen.*", "*", [](fnt_glfhint_data &d) { d.tounicodecmap = "RuleTU"; });
    ASSERT_GE(hint(0)->tucmap, 0);
    ASSERT_GE(hint(1)->tucmap, 0);

    // the newest matching rule's CMap wins; the font's own ToUnicode comes after it
    match("Gen.Font", fnt_Type1);
    // This must follow the match, which resets the font. Code 42 is in both CMaps and takes the
    // rule's 0053, while 43 is only in the font's own and gives 0059.
    set_tounicode("2 beginbfchar <42> <0058> <43> <0059> endbfchar");
    EXPECT_EQ(walk(hex("414243"), true), "41>0052@111 42>0053@111 43>0059@111");
    match("Other", fnt_Type1);
    // The second match dropped the font's own ToUnicode. Only the code list applies now, and 42 is
    // not in it, so it gives the replacement.
    EXPECT_EQ(walk(hex("4142"), true), "41>0061@111 42>FFFD@111");

    // a CMap that does not load: no CMap, or an error with the raise flag
    fnt_glfhint_data data;
    kiv_fnt_init_glfhint_data(&data);
    data.tounicodecmap = "No-Such-CMap";
    int index = kiv_fnt_create_glfhint(ctx.rules, nullptr, &data, 0);
    EXPECT_EQ(hint(index)->tucmap, -1);
    EXPECT_NE(raised([&] { kiv_fnt_create_glfhint(ctx.rules, nullptr, &data, 1); }), 0);
    data.tounicodecmap = nullptr;
    data.codelist = "no-such-list";
    EXPECT_NE(raised([&] { kiv_fnt_create_glfhint(ctx.rules, nullptr, &data, 1); }), 0);
    // Only the call without the raise flag added a rule; the two that raised an error added none.
    EXPECT_EQ(ctx.rules->number, index + 1);
}

TEST_F(GlyphRuleTest, NewestRuleWinsTheSymbolFontEncoding)
{
    rule("*", "*", [](fnt_glfhint_data &d) { d.forcettsymbolencoding = "winansi"; });
    rule("Sym*", "TrueType", [](fnt_glfhint_data &d) { d.forcettsymbolencoding = "macroman"; });
    // This rule is the newest and matches everything, but it sets no symbol encoding and so must
    // not hide the older rules that do.
    rule("*", "*", glyph_rule);
    EXPECT_EQ(match("Symbols", fnt_TrueType).ttsymbolenc, pdc_macroman);
    // The "Sym*" rule is limited to TrueType, so a Type 1 font of the same name falls through to
    // the oldest rule.
    EXPECT_EQ(match("Symbols", fnt_Type1).ttsymbolenc, pdc_winansi);
    EXPECT_EQ(match("Other", fnt_TrueType).ttsymbolenc, pdc_winansi);
}

TEST_F(PdfFontTest, ContextLifecycle)
{
    EXPECT_EQ(ctx.flagsword, 0);
    EXPECT_EQ(ctx.rules, nullptr);
    EXPECT_EQ(ctx.defencoding, pdc_invalidenc);
    EXPECT_EQ(ctx.replacement, 0xFFFD);
    ASSERT_NE(ctx.cmapstack, nullptr);

    // a document shares the engine's CMap stack and owns its rules
    fnt_pdffont doc = ctx;
    // doc is a plain copy of the context, so both hold the same CMap stack pointer, but these
    // rules belong to doc alone.
    doc.rules = kiv_fnt_new_glfhintstack(core);
    kiv_fnt_cleanup_pdffont(&doc, FNT_PDF_CLEANUP_RULES);
    EXPECT_EQ(doc.rules, nullptr);
    // Loading through the original context shows that cleaning the copy left the shared stack
    // usable.
    EXPECT_GE(kiv_fnt_load_cmap(ctx.cmapstack, "Identity-H", cmap_code2cid), 0);

    // the last document also drops the private glyph names and resets file-name handling
    int uv = kiv_pdc_register_glyphname(core, "my.private", 0, 1);
    // Registered with 0 as its value, the name gets a Unicode value chosen by the core, and the
    // lookup below must give the same one.
    ASSERT_NE(uv, 0);
    EXPECT_EQ(kiv_pdc_privglyphname2unicode(core, "my.private"), uv);
    // Saved before it is changed, because the clean-up is expected to bring back this initial
    // value.
    int handling = core->filenamehandling;
    core->filenamehandling = pdc_honorlang;
    doc.rules = kiv_fnt_new_glfhintstack(core);
    kiv_fnt_cleanup_pdffont(&doc, FNT_PDF_CLEANUP_RULES | FNT_PDF_CLEANUP_GLOBAL);
    EXPECT_EQ(kiv_pdc_privglyphname2unicode(core, "my.private"), -1);
    EXPECT_EQ(core->filenamehandling, handling);

    kiv_fnt_cleanup_pdffont(&ctx, 4);
    // The null pointer matters because TearDown cleans the same context twice more after this
    // test.
    EXPECT_EQ(ctx.cmapstack, nullptr);
}

TEST_F(PdfFontTest, LogsCodesAndUnmappedCodes)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kivpdffontXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/log.txt";
    std::string opts = "header=false filename={" + path + "} classes {text=3 encoding=2}";
    ASSERT_EQ(raised([&] { kiv_pdc_set_logg_options(core, opts.c_str()); }), 0);

    reset_font(pdc_cid);
    set_cmap("Identity-H", cc_identity);
    // With two entries, CID 1 has a value and CID 5 is out of bounds, so a single string produces
    // both the mapped and the unmapped log lines.
    set_cid2uni(2, {{1, 0xE9}});
    walk(hex("0001000500000000000000000000000000"), true);
    // Logging ends before the file is opened for reading, so that the lines are completely
    // written.
    kiv_pdc_delete_logg(core);

    std::string log;
    if (FILE *fp = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            log.append(buf, n);
        fclose(fp);
    }
    // The file goes first because rmdir removes only an empty directory.
    remove(path.c_str());
    rmdir(tmpl);
    EXPECT_NE(log.find("\t\t\tcode=x0001 -> U+00E9  \xE9 \n"), std::string::npos) << log;
    // The message quotes the string from the unmapped code onward, here 00 05 and ten zero bytes,
    // and marks the rest with "...".
    EXPECT_NE(log.find("\t\tCode \"\\x00\\x05\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
                       "...\" couldn't be mapped to Unicode for font \"TestFont\" and CMap "
                       "\"Identity-H\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\t\t\tcode=x0005 -> U+FFFD    \n"), std::string::npos) << log;
}

// The lookup allocates nothing per code: a core whose allocator counts calls runs a long string.
struct alloc_counter {
    // Counts calls to malloc and realloc. Frees are left out, since the test is about obtaining
    // memory.
    long count = 0;
};
void *counted_malloc(void *opaque, size_t size, const char *)
{
    // opaque is the pointer handed to kiv_pdc_new_core, here the test's counter.
    ++static_cast<alloc_counter *>(opaque)->count;
    return malloc(size);
}
void *counted_realloc(void *opaque, void *mem, size_t size, const char *)
{
    ++static_cast<alloc_counter *>(opaque)->count;
    return realloc(mem, size);
}
void counted_free(void *, void *mem) { free(mem); }

// Uses no fixture because the core must be created with the counting allocator from the start.
TEST(PdfFontSpeed, LongStringsAllocateNothingPerCode)
{
    alloc_counter counter;
    pdc_core *core = kiv_pdc_new_core(nullptr, counted_malloc, counted_realloc, counted_free,
                                      &counter, "KIV", "4", "4.1");
    ASSERT_NE(core, nullptr);
    kiv_fnt_register_errtab(core);
    kiv_pdc_set_resourcefile(core, KIV_BUILD_DIR "/kiv.upr");
    fnt_pdffont ctx;
    kiv_fnt_init_pdffont(core, &ctx);
    fnt_font font;
    kiv_fnt_init_font(core, &font);
    font.textenc = pdc_cid;
    font.cmap = kiv_fnt_load_cmap(ctx.cmapstack, "90ms-RKSJ-H", cmap_code2cid);
    ASSERT_GE(font.cmap, 0);
    font.metrics.charcoll = cc_japanese;
    // The range covers two of the pattern's codes: 82A0 is 0x160 past 8140 and gives U+3160, and
    // 8341 gives U+3201. 889F lies outside it and takes the way through the collection, so both
    // paths are exercised.
    const char *tu = "1 beginbfrange <8140> <84FF> <3000> endbfrange";
    font.tounicode = kiv_fnt_load_tounicode_cmap(ctx.cmapstack, "F", tu, strlen(tu));
    ASSERT_NE(font.tounicode, nullptr);
    font.numwidths = 10000;
    kiv_fnt_alloc_arrays(&font, FNT_WIDTHS);
    std::fill(font.widths, font.widths + font.numwidths, 0);

    // Shift-JIS text mixing one- and two-byte codes, some unmapped.
    const uint8_t pattern[] = {0x41, 0x82, 0xA0, 0x20, 0x88, 0x9F, 0xFF, 0x83, 0x41};
    std::vector<uint8_t> text;
    // The nine bytes hold six codes: 41, 82A0, 20, 889F, FF and 8341. The text therefore has 1.8
    // million bytes and 1.2 million codes.
    for (int i = 0; i < 200000; ++i)
        text.insert(text.end(), pattern, pattern + sizeof pattern);
    const int n = static_cast<int>(text.size());

    // Taken after the CMaps and arrays are set up, so only allocations made by the lookups are
    // compared.
    long before = counter.count;
    auto t0 = std::chrono::steady_clock::now();
    long codes = 0, units = 0;
    int pos = 0;
    // There is no guard as in walk; the loop relies on each call moving the position forward.
    while (pos < n) {
        uint16_t out[PDC_MAX_UVLIST];
        int width;
        units +=
            kiv_fnt_codelist_to_unicodelist(core, &font, &ctx, text.data(), &pos, n, out, &width);
        ++codes;
    }
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(counter.count, before);
    EXPECT_EQ(codes, 200000L * 6);
    // In this pattern a code gives one unit, and the unmapped FF also counts as one because it
    // yields the replacement.
    EXPECT_EQ(units, codes);
    // The time is only reported and never checked, so a slow machine cannot fail the test.
    RecordProperty("ns_per_code", static_cast<int>(ns.count() / static_cast<double>(codes)));
    printf("codelist_to_unicodelist: %.1f ns per code over %ld codes\n",
           ns.count() / static_cast<double>(codes), codes);

    // The core goes last, because the font and the context give their memory back through its
    // allocator.
    kiv_fnt_cleanup_font(&font);
    kiv_fnt_cleanup_pdffont(&ctx, 0);
    kiv_pdc_delete_core(core);
}

} // namespace
