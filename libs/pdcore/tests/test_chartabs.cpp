// Glyph-name tables, the resolver, character references and Unicode values as text.
#include "../../../tests/required_here.h"
#include "core_fixture.h"
#include "pc_chartabs.h"
#include "pc_encoding.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::CoreTest;

// Output of a Python snippet run with the system interpreter; empty when it cannot run.
std::string python(const std::string &code)
{
    // The snippet is wrapped in single quotes for the shell, so it must not contain a single quote
    // itself; the callers use double quotes inside their Python code. Error output is thrown away,
    // so a failure shows up as an empty result.
    std::string cmd = "/usr/bin/python3 -c '" + code + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {};
    std::string out;
    char buf[4096];
    size_t n;
    // fread gives 0 at end of output or on a read error. Each block is appended with its counted
    // length, because buf is not NUL-terminated.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // A non-zero exit status, such as after a failed import, drops whatever was already printed.
    // Callers therefore get the output of a snippet that ran to its end, or an empty string, and
    // never a partial list.
    if (pclose(p) != 0)
        return {};
    return out;
}

// Checks neighbours in strcmp order. Equal names pass, since a name with several values takes
// several rows that must lie side by side, as in tab_diffagl2uni. The ASSERT returns from this
// helper only, so a failure in one table still lets the test go on to the next one.
void expect_sorted_by_name(const pdc_glyph_row *tab, int n, const char *what)
{
    for (int i = 1; i < n; ++i)
        ASSERT_LE(strcmp(kiv_pdc_row_name(tab[i - 1]), kiv_pdc_row_name(tab[i])), 0)
            << what << " row " << i;
}

// Unlike the check by name, this one is strict: a code that occurs twice fails, so a lookup by
// value has at most one row to find.
void expect_sorted_by_value(const pdc_glyph_row *tab, int n, const char *what)
{
    for (int i = 1; i < n; ++i)
        ASSERT_LT(tab[i - 1].code, tab[i].code) << what << " row " << i;
}

TEST(ChartabsTables, SortedAsLookupsRequire)
{
    expect_sorted_by_name(tab_agl2uni, tab_agl2uni_n, "agl2uni");
    expect_sorted_by_name(tab_double_mappping, tab_double_mappping_n, "double");
    expect_sorted_by_name(tab_diffagl2uni, tab_diffagl2uni_n, "diffagl2uni");
    expect_sorted_by_name(tab_zadb2uni, tab_zadb2uni_n, "zadb2uni");
    expect_sorted_by_name(tab_misnamed2uni, tab_misnamed2uni_n, "misnamed");
    expect_sorted_by_name(tab_ibm_misnamed2uni, tab_ibm_misnamed2uni_n, "ibm");
    expect_sorted_by_name(tab_ctan_misnamed2uni, tab_ctan_misnamed2uni_n, "ctan");
    expect_sorted_by_value(tab_uni2agl, tab_uni2agl_n, "uni2agl");
    expect_sorted_by_value(tab_uni2diffagl, tab_uni2diffagl_n, "uni2diffagl");
    expect_sorted_by_value(tab_uni2zadb, tab_uni2zadb_n, "uni2zadb");
    expect_sorted_by_value(tab_uni2misnamed, tab_uni2misnamed_n, "uni2misnamed");
    // These names must rise strictly, so a duplicate fails too. The ASSERT stands in the test body
    // here, so the first failure ends the whole test and the tables below go unchecked.
    for (int i = 1; i < pdc_html_charnames_n; ++i)
        ASSERT_LT(strcmp(kiv_pdc_pooled_name(pdc_html_charnames[i - 1].name),
                         kiv_pdc_pooled_name(pdc_html_charnames[i].name)),
                  0);
    for (int i = 1; i < pc_standard_latin_charset_n; ++i)
        ASSERT_LT(strcmp(kiv_pdc_pooled_name(pc_standard_latin_charset[i - 1]),
                         kiv_pdc_pooled_name(pc_standard_latin_charset[i])),
                  0);
    // Rows of this table may share a src, so equal neighbours pass. The three tables after it need
    // strictly rising keys.
    for (int i = 1; i < tab_cus_and_ligature_n; ++i)
        ASSERT_LE(tab_cus_and_ligature[i - 1].src, tab_cus_and_ligature[i].src);
    for (int i = 1; i < pdc_approximate_unicodes_n; ++i)
        ASSERT_LT(pdc_approximate_unicodes[i - 1].src, pdc_approximate_unicodes[i].src);
    for (int i = 1; i < tab_ctan_to_cmex_n; ++i)
        ASSERT_LT(tab_ctan_to_cmex[i - 1].src, tab_ctan_to_cmex[i].src);
    for (int i = 1; i < pdc_lowercase_table_n; ++i)
        ASSERT_LT(pdc_lowercase_table[i - 1].first, pdc_lowercase_table[i].first);
}

// Every offset of the constant tables is the start of a name inside the pool, and the pool
// holds each name once.
TEST(ChartabsTables, PooledNamesStartInsideThePool)
{
    const char *pool = pc_glyph_name_pool;
    const uint32_t size = pc_glyph_name_pool_size;
    ASSERT_GT(size, 1u);
    // The pool has to end in NUL, because the strlen walk further down relies on it to stop at the
    // last name.
    ASSERT_EQ(pool[size - 1], '\0');
    int checked = 0;
    // An offset is good when the byte before it is NUL, or when it is 0, so one that pointed at
    // "notdef" inside ".notdef" would fail. The upper limit is size - 1 because the last byte is
    // the closing NUL. The ASSERT leaves only the lambda, which keeps pool[off] from being read
    // out of range and leaves that row uncounted.
    auto check = [&](uint32_t off, const char *what, int row) {
        ASSERT_LT(off, size - 1) << what << " row " << row;
        EXPECT_TRUE(off == 0 || pool[off - 1] == '\0') << what << " row " << row;
        EXPECT_NE(pool[off], '\0') << what << " row " << row;
        ++checked;
    };
    struct table {
        const pdc_glyph_row *rows;
        int n;
        const char *what;
    };
    // Tables by name and tables by value are checked alike, since both kinds of row hold a pool
    // offset in name.
    const table tables[] = {{tab_agl2uni, tab_agl2uni_n, "agl2uni"},
                            {tab_uni2agl, tab_uni2agl_n, "uni2agl"},
                            {tab_double_mappping, tab_double_mappping_n, "double"},
                            {tab_diffagl2uni, tab_diffagl2uni_n, "diffagl2uni"},
                            {tab_uni2diffagl, tab_uni2diffagl_n, "uni2diffagl"},
                            {tab_zadb2uni, tab_zadb2uni_n, "zadb2uni"},
                            {tab_uni2zadb, tab_uni2zadb_n, "uni2zadb"},
                            {tab_misnamed2uni, tab_misnamed2uni_n, "misnamed"},
                            {tab_ibm_misnamed2uni, tab_ibm_misnamed2uni_n, "ibm"},
                            {tab_ctan_misnamed2uni, tab_ctan_misnamed2uni_n, "ctan"},
                            {tab_uni2misnamed, tab_uni2misnamed_n, "uni2misnamed"}};
    for (const table &t : tables)
        for (int i = 0; i < t.n; ++i)
            check(t.rows[i].name, t.what, i);
    for (int i = 0; i < pdc_html_charnames_n; ++i)
        check(pdc_html_charnames[i].name, "html", i);
    for (int i = 0; i < pc_standard_glyph_names_n; ++i)
        check(pc_standard_glyph_names[i], "standard", i);
    for (int i = 0; i < pc_standard_latin_charset_n; ++i)
        check(pc_standard_latin_charset[i], "latin", i);
    // Guards against empty tables, for which the loops would pass without checking anything. The
    // tables with row counts fixed in the next test add up to 9,855, so the four misnamed tables
    // have to bring at least 146 more.
    EXPECT_GT(checked, 10000);
    std::set<std::string> seen;
    int names = 0;
    // Steps from name to name by the length plus its NUL. After the last name off equals size,
    // which ends the loop. A name stored twice makes insert return false and is reported with its
    // text.
    for (uint32_t off = 0; off + 1 < size; off += static_cast<uint32_t>(strlen(pool + off)) + 1) {
        EXPECT_TRUE(seen.insert(pool + off).second) << pool + off;
        ++names;
    }
    EXPECT_GT(names, 4000);
    // the names come back as the lookups give them
    EXPECT_STREQ(kiv_pdc_sid2name(0), ".notdef");
    EXPECT_STREQ(kiv_pdc_sid2name(390), "Semibold");
    // Valid numbers run from 0 to 390, which matches the 391 rows of pc_standard_glyph_names; the
    // first number past them gives nullptr.
    EXPECT_EQ(kiv_pdc_sid2name(391), nullptr);
}

TEST(ChartabsTables, RowCountsOfTheGeneratedTables)
{
    // The row counts tools/gen_chartabs.py produces from Debian's data. Two differ from the
    // published figures: the 1.2 list is rebuilt from the 2.0 list, and two of its 1,050 names
    // share U+20A4, so tab_uni2agl has 1,049 rows where 1,050 are published; tab_uni2diffagl
    // has 2,958 where 2,872 are published (one name per value of the 2.0 additions as fontTools
    // lists them).
    EXPECT_EQ(tab_agl2uni_n, 1051);
    EXPECT_EQ(tab_uni2agl_n, 1049);
    EXPECT_EQ(tab_uni2diffagl_n, 2958);
    EXPECT_EQ(tab_double_mappping_n, 12);
    EXPECT_EQ(tab_diffagl2uni_n, 3318);
    EXPECT_EQ(tab_zadb2uni_n, 202);
    EXPECT_EQ(tab_uni2zadb_n, 216);
    EXPECT_EQ(pdc_html_charnames_n, 285);
    EXPECT_EQ(pc_standard_glyph_names_n, 391);
    EXPECT_EQ(pc_standard_latin_charset_n, 373);
    EXPECT_EQ(tab_cus_and_ligature_n, 372);
    EXPECT_EQ(pdc_approximate_unicodes_n, 131);
    EXPECT_EQ(pdc_cjk_unicodes_fullwidth_n, 7);
    EXPECT_EQ(pdc_cjk_unicode_forms_n, 49);
    EXPECT_EQ(pdc_cjk_vertical_forms_n, 23);
    EXPECT_EQ(tab_ctan_to_cmex_n, 110);
    EXPECT_EQ(pdc_lowercase_table_n, 479);
    // the 1.2 and 2.0 tables together hold every name of the 2.0 list exactly once
    std::set<std::string> names;
    for (int i = 0; i < tab_agl2uni_n; ++i)
        names.insert(kiv_pdc_row_name(tab_agl2uni[i]));
    int diffnames = 0;
    // Rows with the same name are neighbours in this sorted table, so comparing with the previous
    // row is enough to count distinct names. The 3,318 rows hold 3,231 names; the other 87 rows
    // carry further values of names already counted.
    for (int i = 0; i < tab_diffagl2uni_n; ++i)
        if (i == 0 || strcmp(kiv_pdc_row_name(tab_diffagl2uni[i - 1]),
                             kiv_pdc_row_name(tab_diffagl2uni[i])) != 0) {
            ++diffnames;
            const char *name = kiv_pdc_row_name(tab_diffagl2uni[i]);
            // The set already holds the names of tab_agl2uni, so a failed insert means that a name
            // stands in both tables.
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    EXPECT_EQ(diffnames, 3231);
}

TEST(ChartabsTables, GlyphListAgreesWithFontTools)
{
    // Prints one line per name, with the values as hex words of at least four digits, for example
    // "dalethatafpatah 05D3 05B2". The values stay text from here on and are compared as text.
    std::string out = python("import fontTools.agl as a\n"
                             "for n,v in sorted(a.LEGACY_AGL2UV.items()):\n"
                             "  print(n, *[\"%04X\" % x for x in v])");
    if (out.empty())
        KIV_SKIP_UNLESS_REQUIRED() << "fontTools not available";
    std::map<std::string, std::string> ref;
    size_t pos = 0;
    // Each line ends in a newline, so find succeeds for each of them. The first space parts the
    // name from its values, and the spaces between the values stay in the reference text.
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        size_t sp = line.find(' ');
        ref[line.substr(0, sp)] = line.substr(sp + 1);
    }
    // Fixes the size of the reference, so that a fontTools with another list fails here and not in
    // thousands of single comparisons. It fits the counts above: 1,050 names of the 1.2 list and
    // 3,231 additions make 4,281.
    ASSERT_EQ(ref.size(), 4281u);
    uint16_t list[PDC_MAX_UVLIST];
    for (const auto &[name, values] : ref) {
        // The additions of the 2.0 list are asked first, since they can give several values. A
        // result of 0 means the name is not among them, and the single-value lookup of the 1.2
        // list must then know it.
        int n = kiv_pdc_newadobe2unicodelist(name.c_str(), list);
        if (n == 0) {
            int v = kiv_pdc_adobe2unicode(name.c_str());
            ASSERT_GE(v, 0) << name;
            list[0] = static_cast<uint16_t>(v);
            // Puts the single value in the same form as a list, so that both paths share the
            // comparison below. For a name with an alternative value, such as Tcommaaccent, the
            // test asks only that it resolves.
            n = 1;
            // the doubly mapped names keep the primary value of the old list
            if (kiv_pdc_glyphname2altunicode(name.c_str()) >= 0)
                continue;
        }
        std::string got;
        for (int i = 0; i < n; ++i) {
            // Room for a separating space, four hex digits and the NUL, which is 6 bytes at most
            // because a list entry has 16 bits.
            char buf[8];
            snprintf(buf, sizeof buf, "%s%04X", i ? " " : "", list[i]);
            got += buf;
        }
        EXPECT_EQ(got, values) << name;
    }
}

TEST(ChartabsTables, HtmlNamesAgreeWithPython)
{
    std::string out = python("import html.entities as h\n"
                             "for n,v in h.name2codepoint.items(): print(n, v)");
    // An empty string from python() does not tell a missing interpreter from a failed snippet.
    // This check separates them: no interpreter skips the test, while an interpreter that gives no
    // output fails it.
    if (access("/usr/bin/python3", X_OK) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "python3 not available";
    ASSERT_FALSE(out.empty()) << "the Python oracle failed";
    int rows = 0;
    char name[64];
    int value;
    // The width 63 leaves room for the NUL in name. After the last line p stands on the final NUL,
    // where sscanf no longer returns 2, so strchr runs only on a line that was just read.
    for (const char *p = out.c_str(); sscanf(p, "%63s %d", name, &value) == 2;
         p = strchr(p, '\n') + 1) {
        ++rows;
        uint16_t u[PDC_MAX_UVLIST];
        // The bare name goes in without the ampersand and semicolon, with length 0 for
        // NUL-terminated text. Neither a core nor a callback record is needed for a name that is
        // found.
        EXPECT_EQ(kiv_pdc_charref2unicodelist(nullptr, name, 0, 1, 0, nullptr, u, 1, 0), 1);
        EXPECT_EQ(u[0], value) << name;
    }
    // pdc_html_charnames has 285 rows, so at least 33 of its names are not compared with Python
    // here.
    EXPECT_EQ(rows, 252);
}

TEST(ChartabsTables, SpotChecks)
{
    // A value without a glyph name can answer in two ways: U+0085 gives the string ".notdef",
    // while U+4E00 further down gives nullptr. Callers have to be ready for both.
    EXPECT_STREQ(kiv_pdc_unicode2adobe(0x0085), ".notdef");
    EXPECT_STREQ(kiv_pdc_unicode2adobe(0x00A0), "nbspace");
    EXPECT_STREQ(kiv_pdc_unicode2adobe(0x0041), "A");
    EXPECT_EQ(kiv_pdc_unicode2adobe(0x4E00), nullptr);
    // One name, two values: the main lookup gives U+021A and the alternative lookup U+0162. In the
    // other direction U+0162 belongs to Tcedilla in the newer list, so going from value to name
    // and back need not end at the start.
    EXPECT_EQ(kiv_pdc_adobe2unicode("Tcommaaccent"), 0x021A);
    EXPECT_EQ(kiv_pdc_glyphname2altunicode("Tcommaaccent"), 0x0162);
    EXPECT_EQ(kiv_pdc_adobe2unicode(nullptr), -1);
    EXPECT_STREQ(kiv_pdc_unicode2newadobe(0x0162), "Tcedilla");
    EXPECT_EQ(kiv_pdc_zadb2unicode("a1"), 0x2701);
    // The two directions differ on purpose: U+F8D7 leads to a89, but a89 leads to U+2768. This
    // fits the row counts, with 216 values for 202 names.
    EXPECT_STREQ(kiv_pdc_unicode2zadb(0xF8D7), "a89");
    EXPECT_EQ(kiv_pdc_zadb2unicode("a89"), 0x2768);
    EXPECT_STREQ(kiv_pdc_sid2name(0), ".notdef");
    EXPECT_STREQ(kiv_pdc_sid2name(390), "Semibold");
    EXPECT_EQ(kiv_pdc_sid2name(391), nullptr);
    EXPECT_EQ(kiv_pdc_is_std_charname("zcaron"), 1);
    EXPECT_EQ(kiv_pdc_is_std_charname("weierstrass"), 1);
    EXPECT_EQ(kiv_pdc_is_std_charname("Asmall"), 0);
    EXPECT_EQ(kiv_pdc_is_std_charname(nullptr), 0);
    // Maps a code point of a private-use plane to an ordinary one; a code point without such a
    // mapping gives -1, not the input.
    EXPECT_EQ(kiv_pdc_utf32pua2unicode(0x10FF0C), 0x2223);
    EXPECT_EQ(kiv_pdc_utf32pua2unicode(0x10FF30), -1);
}

TEST_F(CoreTest, ClassesAndApproximations)
{
    EXPECT_EQ(kiv_pdc_is_lowercase_char('a'), 1);
    EXPECT_EQ(kiv_pdc_is_lowercase_char('A'), 0);
    EXPECT_EQ(kiv_pdc_is_lowercase_char(0x0530), 1);
    // Capital and small letters alternate in this part of Unicode, so the neighbours U+0100 and
    // U+0101 must get different answers.
    EXPECT_EQ(kiv_pdc_is_lowercase_char(0x0101), 1);
    EXPECT_EQ(kiv_pdc_is_lowercase_char(0x0100), 0);
    EXPECT_EQ(kiv_pdc_is_lowercase_char(0x0589), 0);
    EXPECT_EQ(kiv_pdc_is_lowercase_char(0x3042), 0);
    // The values near 0x12473 do not fit in 16 bits, so the argument has to be a whole code point
    // and not a UTF-16 unit. In the second list 0x12474 checks the end of that range, and -1
    // checks that a negative code counts as no punctuation.
    for (int c : {0x21, 0x28, 0x2F, 0x5D, 0x2014, 0x3001, 0x12473, 0xFFFE})
        EXPECT_EQ(kiv_pdc_is_punctuation(c), 1) << std::hex << c;
    for (int c : {0x26, 0x27, 0x40, 0x5F, 0x60, 0x41, 0x2015, 0x12474, -1})
        EXPECT_EQ(kiv_pdc_is_punctuation(c), 0) << std::hex << c;

    // The expected lists show how many values an approximation can have: U+FB03 becomes three
    // letters, U+FF21 just one, and an empty list stands for a character that has none.
    struct {
        int in;
        std::vector<uint16_t> out;
    } cases[] = {
        {0xFB03, {0x66, 0x66, 0x69}},
        {0xFF21, {0x41}},
        {0xFE5D, {0x3014}},
        {0x00DF, {0x73, 0x73}},
        {0x2002, {0x20}},
        {0xFFE6, {0x20A9}},
        {0x4E00, {}},
    };
    for (const auto &c : cases) {
        uint16_t out[PDC_MAX_UVLIST];
        int n = kiv_pdc_get_approximate_uvlist(core, c.in, out);
        EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.out) << std::hex << c.in;
    }
    // A character without a vertical form comes back unchanged, so the result can be used without
    // a test for failure.
    EXPECT_EQ(kiv_pdc_get_vertical_variant(core, 0x005F), 0xFE33);
    EXPECT_EQ(kiv_pdc_get_vertical_variant(core, 0x0041), 0x0041);
}

TEST(Chartabs, NameSchemes)
{
    // A value of -1 means that the loop skips the value check, not that the resolver is expected
    // to return -1. The scheme alone decides nothing about the value: Uffffffff has the form of
    // scheme 3 but lies beyond Unicode, and uni00660069 matches scheme 0 with two values in it.
    struct {
        const char *name;
        int scheme;
        int value;
    } cases[] = {
        {"uni20AC", 0, 0x20AC},    {"uni00660069", 0, -1}, {"u1F600", 1, 0x1F600},
        {"U0001F600", 3, 0x1F600}, {"UNIC0041", 2, 0x41},  {"u20AC", -1, -1},
        {"uni20ag", -1, -1},       {"uni", -1, -1},        {"Uffffffff", 3, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pdc_get_unicode_namescheme(c.name, static_cast<int>(strlen(c.name))), c.scheme)
            << c.name;
        if (c.value >= 0) {
            EXPECT_EQ(kiv_pdc_resolve_unicodename(c.name), c.value) << c.name;
        }
    }
    // The digits hold two values, 0066 and 0069, and a function that returns a single one has to
    // refuse them.
    EXPECT_EQ(kiv_pdc_resolve_unicodename("uni00660069"), -1);
}

struct resolve_case {
    const char *name;
    int flags;
    // An unresolved name is expected as a single 0, not as an empty list, so the resolver returns
    // a count of 1 for it.
    std::vector<uint16_t> values;
    // Runs parallel to values, with one set of class bits for each entry. This is how the two
    // halves of a surrogate pair can carry different bits.
    std::vector<int> classes;
};

TEST_F(CoreTest, ResolveGlyphNames)
{
    // LIG allows a name to be split at underscores and UNI allows names that spell out their
    // value. ALL sets the five lowest flag bits together.
    constexpr int LIG = PDC_GLF_LIGATURES, UNI = PDC_GLF_UNINAMES, ALL = 0x1F;
    const int L = PDC_GLC_LIGNAME, A = PDC_GLC_AGL;
    // Flags change both the values and the classes. With LIG, f_i gives 0066 0069, and f_xyz keeps
    // the f and drops the part it cannot resolve; without LIG, f_i is unknown but still marked as
    // a ligature name. Delta gives U+2206 or, with GREEKALT, U+0394, and has the ALTVALUE bit both
    // times. For u1F600, 0x1F600 - 0x10000 is 0xF600, whose upper bits 0x3D and lower ten bits
    // 0x200 make D83D DE00.
    const resolve_case cases[] = {
        {"A", 0, {0x41}, {A}},
        {"f_i", LIG, {0x66, 0x69}, {L | A, L | A}},
        {"uni0066_uni0069", LIG | UNI, {0x66, 0x69}, {L | PDC_GLC_UNINAME, L | PDC_GLC_UNINAME}},
        {"f_xyz", LIG, {0x66}, {L | A}},
        {"f_i", 0, {0}, {L | PDC_GLC_UNKNOWN}},
        {"A.sc", PDC_GLF_NOSUFFIX, {0x41}, {PDC_GLC_SUFFIX | A}},
        {"A.sc", 0, {0}, {PDC_GLC_SUFFIX | PDC_GLC_UNKNOWN}},
        {"Aswash", 0, {0x41}, {A}},
        {"Asmallsuperior", 0, {0xF761}, {A | PDC_GLC_CUS}},
        {"Delta", 0, {0x2206}, {A | PDC_GLC_ALTVALUE}},
        {"Delta", PDC_GLF_GREEKALT, {0x0394}, {A | PDC_GLC_ALTVALUE}},
        {"hyphen", PDC_GLF_GREEKALT, {0x2D}, {A | PDC_GLC_ALTVALUE}},
        {"hyphen", PDC_GLF_ALLALT, {0xAD}, {A | PDC_GLC_ALTVALUE}},
        {"uni20AC", 0, {0}, {PDC_GLC_UNINAME | PDC_GLC_UNKNOWN}},
        {"uni20AC", UNI, {0x20AC}, {PDC_GLC_UNINAME}},
        {"uni1F600", UNI, {0}, {PDC_GLC_UNKNOWN}},
        {"u1F600", UNI, {0xD83D, 0xDE00}, {PDC_GLC_UNINAME | PDC_GLC_SURROGATE, PDC_GLC_SURROGATE}},
        {"uniFB01", ALL, {0x66, 0x69}, {PDC_GLC_UNINAME | PDC_GLC_LIGATURE, PDC_GLC_LIGATURE}},
        {"ffi",
         ALL,
         {0x66, 0x66, 0x69},
         {A | PDC_GLC_LIGATURE, PDC_GLC_LIGATURE, PDC_GLC_LIGATURE}},
        {"ffi", 0, {0xFB03}, {A | PDC_GLC_LIGATURE}},
        {"dalethatafpatah", 0, {0x05D3, 0x05B2}, {PDC_GLC_AGL2, PDC_GLC_AGL2}},
        {"a1", 0, {0x2701}, {PDC_GLC_ZADB}},
        {"a1", PDC_GLF_NOZADB, {0}, {PDC_GLC_UNKNOWN}},
        {"Qu", 0, {0x51, 0x75}, {PDC_GLC_MISNAMED, PDC_GLC_MISNAMED}},
        {"parenleftbig", PDC_GLF_CMEX, {0x28}, {PDC_GLC_MISNAMED}},
        {"parenleftbig", 0, {0xDBFF, 0xDF00}, {PDC_GLC_MISNAMED, PDC_GLC_MISNAMED}},
        {".notdef", ALL, {0}, {A}},
        {".foo", ALL, {0}, {A}},
        {"_", ALL, {0}, {A}},
        {".null", ALL, {0}, {PDC_GLC_MISNAMED}},
        {nullptr, 0, {0}, {A}},
        {"zzzz", ALL, {0}, {PDC_GLC_UNKNOWN}},
        {"__", ALL, {0}, {L | PDC_GLC_UNKNOWN}},
    };
    for (const resolve_case &c : cases) {
        uint16_t out[PDC_MAX_UVLIST];
        int cls[PDC_MAX_UVLIST];
        int n = 0;
        // raised gives the number of the error thrown by the call, or 0. It is an ASSERT because
        // out and cls hold nothing to compare after an error.
        ASSERT_EQ(raised([&] {
                      n = kiv_pdc_resolve_glyphname(core, c.name, c.flags, nullptr, 0, out, cls);
                  }),
                  0)
            << (c.name ? c.name : "(null)");
        // Only the first n entries are compared, since the arrays are not cleared before the call.
        EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.values) << c.name << " " << c.flags;
        EXPECT_EQ(std::vector<int>(cls, cls + n), c.classes) << c.name << " " << c.flags;
    }
}

TEST_F(CoreTest, ResolverNeverWritesPastItsArrays)
{
    // Each of these would need more than eight entries; every write is checked.
    const char *names[] = {
        "f_f_f_f_f_f_f_ffi", "ffi_ffi_ffi",     "a_b_c_d_e_f_g_h_i",
        "uniFB03FB03FB03",   "uniF8FF_uniF8FF", "ffl_ffl_f_f_ffi",
    };
    for (const char *name : names) {
        // One element more than the resolver may use. The marker values in it show a write just
        // behind the permitted range, which would otherwise go unnoticed.
        uint16_t out[PDC_MAX_UVLIST + 1];
        int cls[PDC_MAX_UVLIST + 1];
        out[PDC_MAX_UVLIST] = 0xBEEF;
        cls[PDC_MAX_UVLIST] = 0x5A5A;
        // The call must give up with error 1510 and not return a shortened list. For example,
        // ffi_ffi_ffi needs 3 + 3 + 3 = 9 entries, and f_f_f_f_f_f_f_ffi needs 7 + 3 = 10, where
        // eight are available.
        EXPECT_EQ(
            raised([&] { kiv_pdc_resolve_glyphname(core, name, 0x1F, nullptr, 0, out, cls); }),
            1510)
            << name;
        EXPECT_EQ(out[PDC_MAX_UVLIST], 0xBEEF) << name;
        EXPECT_EQ(cls[PDC_MAX_UVLIST], 0x5A5A) << name;
    }
    // eight one-value components fit exactly
    uint16_t out[PDC_MAX_UVLIST];
    int cls[PDC_MAX_UVLIST];
    int n = 0;
    // The counterpart to the names above: a limit that is off by one would refuse this name,
    // although its eight values fill the arrays exactly.
    EXPECT_EQ(raised([&] {
                  n = kiv_pdc_resolve_glyphname(core, "a_b_c_d_e_f_g_h", 0x1F, nullptr, 0, out,
                                                cls);
              }),
              0);
    EXPECT_EQ(n, 8);
}

TEST_F(CoreTest, SuffixStrippingIsBounded)
{
    // Builds a name of 15,001 characters. Taking off every "alt" would leave "A", so the unknown
    // result shows that the resolver stops stripping after a limited number of suffixes.
    std::string name = "A";
    for (int i = 0; i < 5000; ++i)
        name += "alt";
    uint16_t out[PDC_MAX_UVLIST];
    int cls[PDC_MAX_UVLIST];
    int n = kiv_pdc_resolve_glyphname(core, name.c_str(), 0x1F, nullptr, 0, out, cls);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(cls[0] & PDC_GLC_UNKNOWN);
    // Two suffixes are still within the limit. Without this case, a resolver that never stripped a
    // repeated suffix would pass as well.
    n = kiv_pdc_resolve_glyphname(core, "Aaltalt", 0x1F, nullptr, 0, out, cls);
    EXPECT_EQ(out[0], 0x41);
}

TEST_F(CoreTest, ClassifyGlyphName)
{
    int acc = 0;
    // f_i stands for two values, which a single return value cannot hold, so 65535 reports "more
    // than one". An unknown name gives 0, and the class bits arrive through the pointer.
    EXPECT_EQ(kiv_pdc_classify_glyphname(core, "f_i", &acc), 65535);
    EXPECT_EQ(acc, PDC_GLC_LIGNAME | PDC_GLC_AGL);
    // Cleared again so that bits left from f_i cannot satisfy the check that follows.
    acc = 0;
    EXPECT_EQ(kiv_pdc_classify_glyphname(core, "nosuchglyph", &acc), 0);
    EXPECT_TRUE(acc & PDC_GLC_UNKNOWN);
}

int code_proc(void *, int code) { return code == 0x41 ? 0x263A : -1; }
int name_proc(void *, const char *name) { return strcmp(name, "smile") == 0 ? 0x263A : 0; }

TEST_F(CoreTest, CharacterReferences)
{
    // len counts the ampersand and the semicolon, and 0 means NUL-terminated. Digits after "&#"
    // are decimal, but after "&.#" they are hex: "&.#41;" reaches code_proc as 0x41 and gives
    // U+263A, while 42 is refused with 1526. dalethatafpatah stands for two characters and ends in
    // 1525, whereas 0x1F600 is one character and may take two units.
    struct {
        const char *text;
        int len;
        std::vector<uint16_t> out;
        int errnum;
    } cases[] = {
        {"&#x20AC;", 8, {0x20AC}, 0},
        {"&#8364;", 7, {0x20AC}, 0},
        {"#0x1F600", 0, {0xD83D, 0xDE00}, 0},
        {"&euro;", 6, {0x20AC}, 0},
        {"&Euro;", 6, {0}, 1522},
        {"&#xZZ;", 6, {0}, 1521},
        {"&#xD800;", 8, {0}, 1521},
        {"&.Adieresis;", 12, {0xC4}, 0},
        {"&.nosuchname;", 13, {0}, 1524},
        {"&.dalethatafpatah;", 18, {0}, 1525},
        {"&.#41;", 6, {0x263A}, 0},
        {"&.#42;", 6, {0}, 1526},
        {"&.smile;", 8, {0x263A}, 0},
        {"CRLF", 0, {0xFFFF}, 0},
    };
    for (const auto &c : cases) {
        pdc_char_callback cb;
        // Has to run before the fields are set, because cb starts uninitialized and init fills the
        // record.
        kiv_pdc_init_char_callback(&cb);
        cb.policy = PDC_POLICY_ERROR;
        cb.code2unicode = code_proc;
        cb.glyphname2unicode = name_proc;
        // Forgets the error of the previous case. Two cases in a row expect 1521, and the second
        // could otherwise pass with the number left by the first.
        kiv_pdc_init_errnum(core);
        uint16_t out[PDC_MAX_UVLIST];
        int n = kiv_pdc_charref2unicodelist(core, c.text, c.len, 1, 0, &cb, out, 1, 0);
        if (c.errnum == 0) {
            EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.out) << c.text;
        } else {
            // With PDC_POLICY_ERROR and a last argument of 0 the failure is returned as -1 and its
            // number stored in the core; nothing is thrown.
            EXPECT_EQ(n, -1) << c.text;
            EXPECT_EQ(kiv_pdc_get_errnum(core), c.errnum) << c.text;
        }
    }
    // 1 + 62 + 1 = 64 characters. The name is unknown as well, so getting 1520 and not 1522 shows
    // that the length is judged before the name is looked up.
    std::string longref = "&" + std::string(62, 'a') + ";";
    uint16_t out[PDC_MAX_UVLIST];
    pdc_char_callback cb;
    kiv_pdc_init_char_callback(&cb);
    cb.policy = PDC_POLICY_ERROR;
    EXPECT_EQ(kiv_pdc_charref2unicodelist(core, longref.c_str(), 64, 1, 0, &cb, out, 1, 0), -1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1520);
    // The same failure as in the table, but the last argument is now 1, so the error is thrown.
    EXPECT_EQ(raised([&] { kiv_pdc_charref2unicodelist(core, "&Euro;", 6, 1, 0, &cb, out, 1, 1); }),
              1522);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Illegal HTML character entity '&Euro;' (illegal "
                                           "character name)");

    // replacement policy counts the failure and writes the replacement character
    cb.policy = PDC_POLICY_REPLACE;
    cb.replchar = 0xFFFD;
    EXPECT_EQ(kiv_pdc_charref2unicodelist(core, "&Euro;", 6, 1, 0, &cb, out, 1, 0), 1);
    EXPECT_EQ(out[0], 0xFFFD);
    // The same record went through the two failed calls above, so a count of 1 shows that failures
    // under PDC_POLICY_ERROR are not counted.
    EXPECT_EQ(cb.nfailures, 1);

    // UTF-16 units narrowed to bytes
    const uint16_t wide[] = {'&', 'e', 'u', 'r', 'o', ';'};
    // The length is in bytes even for wide text: six units of two bytes make 12. The units are in
    // the byte order of the machine.
    EXPECT_EQ(kiv_pdc_charref2unicodelist(core, reinterpret_cast<const char *>(wide), 12, 2, 0,
                                          nullptr, out, 1, 0),
              1);
    EXPECT_EQ(out[0], 0x20AC);
}

TEST_F(CoreTest, String2Unicode)
{
    // Seven spellings that must give one character, apart from Aacute, which has its own expected
    // value. The function takes references without the ampersand, so the call below steps over it:
    // "&#65" arrives as "#65", and Aacute gets an ampersand only to lose it again.
    for (const char *t : {"A", "U+0041", "u+41", "65", "0x41", "&#65", "Aacute"}) {
        int expect = strcmp(t, "Aacute") == 0 ? 0xC1 : 0x41;
        if (strcmp(t, "Aacute") == 0)
            t = "&Aacute";
        EXPECT_EQ(kiv_pdc_string2unicode(core, t[0] == '&' ? t + 1 : t, 0, nullptr, nullptr, 0),
                  expect)
            << t;
    }
    // The result is a whole code point in an int, not a surrogate pair. That leaves -1 free as the
    // sign of failure.
    EXPECT_EQ(kiv_pdc_string2unicode(core, "U+1F600", 0, nullptr, nullptr, 0), 0x1F600);
    EXPECT_EQ(kiv_pdc_string2unicode(core, ".Adieresis", 0, nullptr, nullptr, 0), 0xC4);
    // Surrogates are no characters of their own, so U+D800 is refused just like U+110000, the
    // first number past the end of Unicode.
    EXPECT_EQ(kiv_pdc_string2unicode(core, "U+D800", 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1511);
    EXPECT_EQ(kiv_pdc_string2unicode(core, "U+110000", 0, nullptr, nullptr, 0), -1);
    // Text that begins with U+ is held to the number form: bad digits give 1511 and are not tried
    // as a character name, which would end in 1522 like the next case.
    EXPECT_EQ(raised([&] { kiv_pdc_string2unicode(core, "U+xyz", 0, nullptr, nullptr, 1); }), 1511);
    EXPECT_EQ(raised([&] { kiv_pdc_string2unicode(core, "nosuch", 0, nullptr, nullptr, 1); }),
              1522);
}

} // namespace

namespace
{

// Writes units in the form shared by the expected strings and the Python output below, so lists
// can be compared as text. A count of 0 gives an empty string.
std::string units_text(const uint16_t *u, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        char buf[8];
        snprintf(buf, sizeof buf, "%s%04X", i ? " " : "", u[i]);
        s += buf;
    }
    return s;
}

} // namespace

// The tables of names found in fonts: the rows their description shows, and the rows taken
// from texlive-base's TeX glyph list, checked against that file (one of its alternatives, in
// UTF-16) where the table has the name.
TEST(ChartabsTables, NamesFoundInFonts)
{
    // The units are UTF-16, so values above U+FFFF show up as pairs. For parenleftbig, DBFF DF00
    // is 0x10000 + 0x3FF * 0x400 + 0x300 = 0x10FF00, a private-use code point.
    const struct {
        const char *name, *units;
    } rows[] = {
        {"NUL", "0000"},      {"DEL", "007F"},          {".null", "0000"},
        {"Acyril", "0410"},   {"Be", "0411"},           {"Che", "0427"},
        {"Shcha", "0429"},    {"Bscript", "212C"},      {"Cblackletter", "212D"},
        {"Cbb", "2102"},      {"acutenosp", "0301"},    {"afii59681", "0E01"},
        {"c19379", "0627"},   {"Qu", "0051 0075"},      {"Th", "0054 0068"},
        {"SF140000", "2591"}, {"SM570001", "25D8"},     {"TH874001", "2E01"},
        {"Akana", "30A2"},    {"Kakana", "30AB"},       {"Giyeog", "3131"},
        {"U0E01", "0E01"},    {"Amathbb", "D835 DD38"}, {"parenleftbig", "DBFF DF00"},
        {"Ng", "DBFF DFFF"},  {".notavail", "FFFD"},    {"arrownortheast", "2197"},
        {"SS", "0053 0053"},
    };
    uint16_t u[PDC_MAX_UVLIST];
    for (const auto &r : rows) {
        int n = kiv_pdc_misnamed2unicodelist(r.name, u);
        EXPECT_EQ(units_text(u, n), r.units) << r.name;
    }
    // Latin names never reach these tables
    EXPECT_EQ(kiv_pdc_misnamed2unicodelist("A", u), 0);
    // A line of the file holds a name, a semicolon and alternatives parted by commas. Each
    // alternative is turned into UTF-16 units to match the table, so a value of 1D538 comes out as
    // D835 DD38. An alternative that has no UTF-16 form, such as a lone surrogate, is left out.
    std::string out = python(
        "for l in open(\"/usr/share/texlive/texmf-dist/fonts/map/glyphlist/texglyphlist.txt\"):\n"
        "  if l[0] != \"#\" and \";\" in l:\n"
        "    n, f = l.strip().split(\";\")\n"
        "    alts = []\n"
        "    for a in f.split(\",\"):\n"
        "      s = \"\".join(chr(int(v, 16)) for v in a.split())\n"
        "      try: b = s.encode(\"utf-16-be\")\n"
        "      except UnicodeEncodeError: continue\n"
        "      alts.append(\" \".join(\"%02X%02X\" % (b[i], b[i + 1]) for i in range(0, len(b), "
        "2)))\n"
        "    print(n + \";\" + \",\".join(alts))");
    if (out.empty())
        KIV_SKIP_UNLESS_REQUIRED() << "texlive-base's texglyphlist.txt not installed";
    int found = 0, lines = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        ++lines;
        std::string name = line.substr(0, line.find(';'));
        // The added commas make the search match whole alternatives only. Without them 0051 would
        // be found inside "0051 0075".
        std::string alts = "," + line.substr(line.find(';') + 1) + ",";
        int n = kiv_pdc_misnamed2unicodelist(name.c_str(), u);
        if (n == 0 || name == "Ng")
            continue; // a name of the Adobe lists, or one the table gives another value
        ++found;
        // One matching alternative is enough, because the table keeps a single choice where the
        // file may offer several.
        EXPECT_NE(alts.find("," + units_text(u, n) + ","), std::string::npos)
            << name << ": " << units_text(u, n) << " not in " << alts;
    }
    // These lower limits keep the test from passing on a file that was read only in part, or on a
    // table that knows hardly any of its names.
    EXPECT_GT(lines, 280);
    EXPECT_GT(found, 200);
}
