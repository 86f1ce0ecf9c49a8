// The eight built-in glyph lists of data/glyphlists: found by name through the build's resource
// file, read by the core's reader without error, and every row read back as the file has it.
#include "core_fixture.h"
#include "pc_chartabs.h"
#include "pc_encoding.h"
#include "pc_resource.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// A row of a list as this test reads the file, independently of the core's reader.
struct row {
    std::string name;
    // UTF-16 code units, all values of the row joined in file order.
    std::vector<uint16_t> units;
};

bool parse_value(std::string v, std::vector<uint16_t> &units)
{
    // The length test leaves a bare "0x" unstripped, so its x fails the digit check below instead
    // of becoming an empty number.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        v.erase(0, 2);
    else if (v.size() > 1 && (v[0] == 'x' || v[0] == 'X'))
        v.erase(0, 1);
    // At most six digits also keeps std::stoul from throwing on an out-of-range value.
    if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789abcdefABCDEF") != v.npos)
        return false;
    unsigned long cp = std::stoul(v, nullptr, 16);
    // Surrogate code points are refused as input; pairs arise just from the split below.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    if (cp >= 0x10000) {
        // The offset above 0x10000 has 20 bits, ten for each half: 0x1F600 gives offset 0xF600,
        // high part 0x3D and low part 0x200, hence 0xD83D 0xDE00.
        units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        units.push_back(static_cast<uint16_t>(cp));
    }
    return true;
}

// Rows of a list file; a bad line fails the test.
std::vector<row> read_rows(const std::string &path, std::string *first_line)
{
    std::ifstream in(path);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. An
    // unreadable file yields no rows, which the caller's minimum then reports too.
    EXPECT_TRUE(in.good()) << path;
    std::vector<row> rows;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        if (++lineno == 1)
            *first_line = line;
        // Without a '%' find returns npos and substr keeps the whole line.
        std::string text = line.substr(0, line.find('%'));
        std::istringstream fields(text);
        row r;
        // Blank and comment-only lines hold no name and are skipped, though they still count in
        // lineno.
        if (!(fields >> r.name))
            continue;
        std::string v;
        int values = 0;
        while (fields >> v) {
            ++values;
            EXPECT_TRUE(parse_value(v, r.units)) << path << " line " << lineno << ": " << line;
        }
        EXPECT_GE(values, 1) << path << " line " << lineno;
        // The limit applies to units, not values: a code point above 0xFFFF uses two. The test's
        // output buffer relies on it.
        EXPECT_LE(r.units.size(), static_cast<size_t>(PDC_MAX_UVLIST))
            << path << " line " << lineno;
        rows.push_back(r);
    }
    return rows;
}

struct builtin {
    const char *name;
    size_t minrows; // what the generator's sources give at least
    // Expected values written out here, so an error in the list file itself shows up even when
    // both readers agree on it.
    std::map<std::string, std::vector<uint16_t>> documented;
};

// A list added here also changes the stack count expected at the end of the test.
const builtin BUILTINS[] = {
    {"__afii1__builtin__",
     200,
     {{"afii100", {0x0064}}, {"afii58935", {0x09D7}}, {"afii10017", {0x0410}}}},
    {"__afii2__builtin__",
     10,
     {{"afii59", {0x003B}}, {"afii9982", {0x03E7}}, {"afii61352", {0x2116}}}},
    {"__amstex__builtin__",
     1000,
     {{"AA", {0x00C5}}, {"zwspace", {0x200B}}, {"FFsmall", {0x66, 0x66}}}},
    {"__arabicxt__builtin__", 40, {{"A", {0x0621}}}},
    {"__cyrillic__builtin__",
     100,
     {{"cyrAE", {0x04D4}}, {"cyrae", {0x04D5}}, {"cyrishrt", {0x0439}}}},
    {"__ibmgcgid__builtin__", 2, {{"00000000", {0x0000}}, {"AA010000", {0x0627}}}},
    {"__tex__builtin__", 2, {{"A0", {0x2013}}, {"AB", {0x0066, 0x0066}}}},
    {"__wolfram__builtin__", 100, {{"AAcute", {0x00E1}}, {"CapitalAAcute", {0x00C1}}}},
};

class BuiltinGlyphLists : public kivtest::CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // The lists are found through this resource file, so it must be set before the first
        // mapping is created.
        kiv_pdc_set_resourcefile(core, KIV_BUILD_DIR "/kiv.upr");
        stack = kiv_pdc_new_gliststack(core);
    }
    void TearDown() override
    {
        // The stack was created with the core, so it goes before the base class deletes the core.
        kiv_pdc_delete_gliststack(stack);
        CoreTest::TearDown();
    }
    pdc_gliststack *stack = nullptr;
};

TEST_F(BuiltinGlyphLists, EveryRowReadsBackAsWritten)
{
    for (const builtin &b : BUILTINS) {
        SCOPED_TRACE(b.name);
        std::string first;
        std::vector<row> rows =
            read_rows(std::string(KIV_DATA_DIR "/glyphlists/") + b.name + ".gl", &first);
        // rfind with position 0 can match just at the start, which makes this a prefix test.
        EXPECT_EQ(first.rfind("% Made by tools/gen_glyphlists.py from ", 0), 0u) << first;
        EXPECT_GE(rows.size(), b.minrows);
        std::set<std::string> names;
        // insert reports false in second for a name already present; with duplicates, a lookup by
        // name could not match both rows.
        for (const row &r : rows)
            EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;

        // found by name through the resource file, read without error
        pdc_glyph_mapping_parms parms{b.name, pdc_gl_allglyphs, nullptr, nullptr, 0, 0, 0};
        pdc_glyph_mapping *m = nullptr;
        // ASSERT, because m stays null when creation raises an error and the lookups below need
        // it.
        ASSERT_EQ(raised([&] { m = kiv_pdc_new_glyph_mapping(core, stack, &parms, 1); }), 0)
            << kiv_pdc_get_errmsg(core);
        uint16_t out[PDC_MAX_UVLIST];
        size_t agree = 0;
        // One try level covers the whole loop: an error ends it early, leaving agree short of the
        // row count.
        int err = raised([&] {
            for (const row &r : rows) {
                int n = kiv_pdc_search_name_in_glyphlist(core, r.name.c_str(), m, out);
                // The return value is the number of units written to out. A glyph mapped to 0x0000
                // still gives 1, which sets it apart from an unknown name, which gives 0.
                if (std::vector<uint16_t>(out, out + n) == r.units)
                    ++agree;
                else
                    ADD_FAILURE() << r.name << ": " << n << " units";
            }
        });
        EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(agree, rows.size());
        EXPECT_EQ(kiv_pdc_search_name_in_glyphlist(core, "no.such.glyph", m, out), 0);

        for (const auto &[name, units] : b.documented) {
            int n = kiv_pdc_search_name_in_glyphlist(core, name.c_str(), m, out);
            EXPECT_EQ(std::vector<uint16_t>(out, out + n), units) << name;
        }
        kiv_pdc_delete_glyph_mapping(core, m);
    }
    // One entry per list: deleting a mapping leaves its list on the stack, which the fixture frees
    // in TearDown.
    EXPECT_EQ(kiv_pdc_gliststack_count(stack), 8);
}

} // namespace
