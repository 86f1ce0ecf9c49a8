// Option lists: syntax, value types, bounds, errors, fetching and takeovers.
#include "core_fixture.h"
#include "pc_optparse.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace
{

using kivtest::CoreTest;

// Keyword tables end with a null name, which is how a lookup finds their end without a length.
const pdc_keylist gran_keys[] = {{"word", 1}, {"line", 2}, {"page", 3}, {nullptr, 0}};
// 5000 lies outside the 0 to 10 range of "keyonly", and "keyonly unlimited" is still accepted: a
// value given by keyword is not held to the numeric bounds of its row.
const pdc_keylist size_keys[] = {{"unlimited", 5000}, {nullptr, 0}};
const pdc_keylist bit_keys[] = {{"a", 1}, {"b", 2}, {"c", 4}, {nullptr, 0}};
const pdc_keylist char_keys[] = {{"bullet", 0x2022}, {nullptr, 0}};
// The capital letter matters: "casekey" compares case, so "Word" matches and "word" is error 1414.
const pdc_keylist case_keys[] = {{"Word", 1}, {nullptr, 0}};

constexpr double BIG = 1e9;

// A row holds the name, type, flags, least and most number of values, least and greatest value,
// and keyword table. For strings the value bounds are lengths: "word" takes 2 to 5 characters.
// PDC_OPT_ODDNUM and PDC_OPT_EVENNUM name the count that is refused, so "pairs" rejects one value
// and "odd" rejects two. The expected results below depend on these numbers, so changing a row
// means checking both case tables. The null name ends the table.
const pdc_option_def defs[] = {
    {"foo", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"filename", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
    {"searchpath", pdc_stringlist, 0, 1, 128, 0, 1024, nullptr},
    {"granularity", pdc_keywordlist, 0, 1, 1, 0, 0, gran_keys},
    {"casekey", pdc_keywordlist, PDC_OPT_CASESENS, 1, 1, 0, 0, case_keys},
    {"count", pdc_integerlist, 0, 1, 1, -10, 1000, nullptr},
    {"ucount", pdc_integerlist, 0, 1, 1, 0, 4294967295.0, nullptr},
    {"ratio", pdc_doublelist, PDC_OPT_PERCENT | PDC_OPT_PERCRANGE, 1, 1, -1, 1, nullptr},
    {"scale", pdc_scalarlist, PDC_OPT_NOZERO | PDC_OPT_RELATIVE, 1, 1, -100, 100, nullptr},
    {"fontsizerange", pdc_floatlist, 0, 2, 2, 0, BIG, size_keys},
    {"keyonly", pdc_integerlist, PDC_OPT_INTLIST, 1, 1, 0, 10, size_keys},
    {"firstkey", pdc_integerlist, PDC_OPT_KEYLIST1, 1, 2, 0, BIG, size_keys},
    {"char", pdc_unicharlist, 0, 1, 1, 0x20, 0x10FFFF, char_keys},
    {"includebox", pdc_polylinelist, PDC_OPT_ISBOX, 1, 10, -BIG, BIG, nullptr},
    {"path", pdc_polylinelist, PDC_OPT_CLOSEPOLY, 1, 1, -BIG, BIG, nullptr},
    {"curve", pdc_polylinelist, PDC_OPT_BEZIER, 1, 1, -BIG, BIG, nullptr},
    {"circle", pdc_polylinelist, PDC_OPT_ISCIRCLE, 1, 1, -BIG, BIG, nullptr},
    {"pairs", pdc_stringlist, PDC_OPT_ODDNUM | PDC_OPT_EQUALSIGN, 1, 6, 1, 64, nullptr},
    {"odd", pdc_integerlist, PDC_OPT_EVENNUM, 1, 6, 0, 100, nullptr},
    {"bits", pdc_keywordlist, PDC_OPT_BUILDOR, 1, 3, 0, 0, bit_keys},
    {"word", pdc_stringlist, PDC_OPT_NOSPACES, 1, 1, 2, 5, nullptr},
    {"newer", pdc_booleanlist, PDC_OPT_PDC_2_0, 1, 1, 0, 0, nullptr},
    {"unsupp", pdc_booleanlist, PDC_OPT_UNSUPP, 1, 1, 0, 0, nullptr},
    {"raw", pdc_stringlist, PDC_OPT_SAVEORIG, 1, 4, 0, 100, nullptr},
    {"password", pdc_stringlist, PDC_OPT_PASSWORD, 1, 1, 0, 128, nullptr},
    {"nofollow", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

// The fetched values of one option as text: "n:" then the values separated by "|".
std::string render(pdc_optionlist *list, const char *name)
{
    // Receives a pointer to the values held by the list, so the text must be built before the list
    // is cleaned up.
    void *v = nullptr;
    int n = kiv_pdc_get_optvalues(name, list, nullptr, &v);
    // The values come back untyped, and the row supplies the type to read them by. def stays null
    // for a name not in defs, which does no harm as long as n is 0, because the loop is then
    // skipped.
    const pdc_option_def *def = nullptr;
    for (const pdc_option_def *d = defs; d->name != nullptr; ++d)
        if (strcmp(d->name, name) == 0)
            def = d;
    std::string out = std::to_string(n) + ":";
    char buf[64];
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += "|";
        // The cast has to match how each type is stored: char pointers, float, double, int or
        // pdc_polyline. A wrong one would read with the wrong element size.
        switch (def->type) {
        case pdc_stringlist:
            out += static_cast<char **>(v)[i];
            break;
        case pdc_floatlist:
            snprintf(buf, sizeof buf, "%g", static_cast<double>(static_cast<float *>(v)[i]));
            out += buf;
            break;
        case pdc_doublelist:
        case pdc_scalarlist:
            snprintf(buf, sizeof buf, "%g", static_cast<double *>(v)[i]);
            out += buf;
            break;
        case pdc_integerlist:
            // A row with a minimum of 0 or more can hold values above the signed range. 4294967295
            // sits in an int as -1, and only the unsigned reading prints it back as given.
            if (def->minval >= 0)
                out += std::to_string(static_cast<unsigned>(static_cast<int *>(v)[i]));
            else
                out += std::to_string(static_cast<int *>(v)[i]);
            break;
        case pdc_polylinelist: {
            // Each element is a whole polyline with its own number of points, so one value can
            // print several pairs; "|" separates polylines and not points.
            const pdc_polyline &pl = static_cast<pdc_polyline *>(v)[i];
            for (int k = 0; k < pl.np; ++k) {
                snprintf(buf, sizeof buf, "(%g,%g)", pl.p[k].x, pl.p[k].y);
                out += buf;
            }
            break;
        }
        // Booleans, keywords and Unicode values are all stored as int.
        default:
            out += std::to_string(static_cast<int *>(v)[i]);
        }
    }
    return out;
}

// One list to parse, the option to fetch from it, and the text render() must give for that option.
struct value_case {
    const char *text;
    const char *option;
    const char *expected;
};

// Some results need working out. "nofoo false" negates twice and gives 1. The C text a\\\\\\{b
// reaches the parser as a\\\{b and becomes a\{b. With "filename[3]" the next three bytes are taken
// raw, braces included. A box {50 0 0 10} has its x values swapped to (0,0)(50,10), while {0 100
// 50 0} keeps its falling y. The closed path turns three points into four. "bits {a c}" is 1 | 4 =
// 5.
const value_case value_cases[] = {
    // separators: "=" and white space are the same
    {"count=1 granularity = page", "granularity", "1:3"},
    {"count 1 granularity page", "granularity", "1:3"},
    {"count\t=\n7", "count", "1:7"},
    // booleans and negation
    {"foo", "foo", "1:1"},
    {"nofoo", "foo", "1:0"},
    {"foo false", "foo", "1:0"},
    {"nofoo false", "foo", "1:1"},
    {"foo TRUE", "foo", "1:1"},
    {"foo count 3", "count", "1:3"},
    {"nofollow", "nofollow", "1:1"}, // a row named like a negation matches as itself
    {"FOO", "foo", "1:1"},
    // strings, braces and escapes
    {"filename {my file.pdf}", "filename", "1:my file.pdf"},
    {"filename x{y}z", "filename", "1:xyz"},
    {"filename {a\\{b}", "filename", "1:a{b"},
    {"filename {a\\\\\\{b}", "filename", "1:a\\{b"},
    {"filename {a{b}c}", "filename", "1:a{b}c"},
    {"filename {}", "filename", "1:"},
    {"searchpath {/a b /c}", "searchpath", "3:/a|b|/c"},
    {"searchpath {{/a b} /c}", "searchpath", "2:/a b|/c"},
    {"pairs {font=1 api 2}", "pairs", "4:font|1|api|2"},
    // value lengths take the bytes as they are
    {"filename[5] {ab cd}", "filename", "1:ab cd"},
    {"filename[3] a}{ count 2", "filename", "1:a}{"},
    {"filename[2] }} count 1", "filename", "1:}}"},
    // repeated options: the last one wins
    {"granularity=word granularity=line", "granularity", "1:2"},
    // keywords
    {"granularity LINE", "granularity", "1:2"},
    {"casekey Word", "casekey", "1:1"},
    // integers: signed and unsigned ranges, hexadecimal
    {"count -10", "count", "1:-10"},
    {"count 0x1F", "count", "1:31"},
    {"ucount 4294967295", "ucount", "1:4294967295"},
    // numbers: percent, relative, keywords
    {"ratio 50%", "ratio", "1:0.5"},
    {"ratio -0.5", "ratio", "1:-0.5"},
    {"scale 2.5r", "scale", "1:2.5"},
    {"scale 1,5", "scale", "1:1.5"},
    {"fontsizerange {4 unlimited}", "fontsizerange", "2:4|5000"},
    {"keyonly unlimited", "keyonly", "1:5000"},
    {"firstkey {unlimited 3}", "firstkey", "2:5000|3"},
    // Unicode values
    {"char A", "char", "1:65"},
    {"char U+20AC", "char", "1:8364"},
    {"char 0x41", "char", "1:65"},
    {"char BULLET", "char", "1:8226"},
    {"char euro", "char", "1:8364"}, // the body of a character reference
    {"char #x263A", "char", "1:9786"},
    // polylines: boxes order x only, closed paths repeat their first point
    {"includebox {{0 100 50 0}}", "includebox", "1:(0,100)(50,0)"},
    {"includebox {{50 0 0 10} {1 2 3 4}}", "includebox", "2:(0,0)(50,10)|(1,2)(3,4)"},
    {"path {{0 0 10 0 10 10}}", "path", "1:(0,0)(10,0)(10,10)(0,0)"},
    {"curve {{0 0 1 1 2 2}}", "curve", "1:(0,0)(1,1)(2,2)"},
    {"circle {{0 0 5 5}}", "circle", "1:(0,0)(5,5)"},
    // several keywords ORed into one
    {"bits {a c}", "bits", "1:5"},
    // a leading byte-order mark is skipped
    {"\xEF\xBB\xBF granularity word", "granularity", "1:1"},
    // an option not given
    {"count 1", "granularity", "0:"},
};

TEST_F(CoreTest, OptlistValues)
{
    for (const value_case &c : value_cases) {
        // Made anew for each case, so a parse that raises leaves it empty instead of showing the
        // result of the case before.
        std::string got;
        int err = raised([&] {
            // The last argument asks for errors to be raised. With 0 the call returns null
            // instead, as a later test shows.
            pdc_optionlist *list = kiv_pdc_parse_optionlist(core, c.text, defs, 1);
            got = render(list, c.option);
            kiv_pdc_cleanup_optionlist(core, list);
        });
        EXPECT_EQ(err, 0) << c.text << ": " << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // Checked once after all cases: temporary memory left behind by any of them would still be
    // counted here.
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
}

// More options than one block of parsed options holds; each keeps its own values after the
// list is sorted for fetching, and a repeated option replaces its earlier values in place.
TEST_F(CoreTest, OptlistManyOptions)
{
    // Fourteen entries for thirteen options, since "count" comes twice and must end as 9. They are
    // not in name order, so sorting has to move them. The box also has its x values swapped, from
    // 3 and 1 to 1 and 3.
    const char *text = "word abc scale 2r ratio 50% count 5 granularity word foo char U+20AC "
                       "ucount 7 searchpath {/a /b} includebox {{3 0 1 2}} bits {a b} "
                       "raw {x y} count 9 filename last";
    // Fetched in a different order from the one in the text. "path" is in defs but not in the
    // list, so it must give no values.
    const std::pair<const char *, const char *> expected[] = {{"bits", "1:3"},
                                                              {"char", "1:8364"},
                                                              {"count", "1:9"},
                                                              {"filename", "1:last"},
                                                              {"foo", "1:1"},
                                                              {"granularity", "1:1"},
                                                              {"includebox", "1:(1,0)(3,2)"},
                                                              {"ratio", "1:0.5"},
                                                              {"raw", "2:x|y"},
                                                              {"scale", "1:2"},
                                                              {"searchpath", "2:/a|/b"},
                                                              {"ucount", "1:7"},
                                                              {"word", "1:abc"},
                                                              {"path", "0:"}};
    int err = raised([&] {
        pdc_optionlist *list = kiv_pdc_parse_optionlist(core, text, defs, 1);
        for (const auto &[name, want] : expected)
            EXPECT_EQ(render(list, name), want) << name;
        // The fetch on the left has to come first: the relative mark is asked of whichever option
        // was fetched last, and && keeps that order.
        EXPECT_TRUE(kiv_pdc_get_optvalues("scale", list, nullptr, nullptr) == 1 &&
                    kiv_pdc_is_lastopt_relative(list, 0));
        kiv_pdc_cleanup_optionlist(core, list);
    });
    EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
}

// The whole message is compared, not just the number, because it carries the offending value and
// the limit as the user sees them.
struct error_case {
    const char *text;
    int errnum;
    const char *message;
};

// A word after a boolean is read as its value only if it looks like one: "trueish" is a bad
// boolean, "maybe" an unknown option. Percentages for "ratio" are reported against 0% and 100%,
// though the plain number -0.5 passes the row's -1 to 1. Near zero counts as zero: 0.0000001 fails
// for "scale", and a box 0.0005 high is degenerate. A length before a braced value counts the
// bytes inside the braces: for {abcd}, 5 takes in the closing brace and finds none after it, while
// 6 runs past the end of the text.
const error_case error_cases[] = {
    {"bogus 1", 1400, "Unknown option 'bogus'"},
    {"count 1 Bogus[3] {abc}", 1400, "Unknown option 'Bogus'"},
    {"fontsizerange 4", 1402, "Option 'fontsizerange' has too few values (< 2)"},
    {"fontsizerange {1 2 3}", 1404, "Option 'fontsizerange' has too many values (> 2)"},
    {"granularity", 1406, "Option 'granularity' doesn't have any value"},
    {"count 1 granularity  ", 1406, "Option 'granularity' doesn't have any value"},
    {"foo trueish", 1408, "Option 'foo' has bad boolean value 'trueish'"},
    {"foo maybe", 1400, "Unknown option 'maybe'"},
    {"keyonly 3", 1410, "Option 'keyonly' has bad integer value '3'"},
    {"count 1.5", 1412, "Option 'count' has bad number value '1.5'"},
    {"ucount -1", 1412, "Option 'ucount' has bad number value '-1'"},
    {"scale x", 1412, "Option 'scale' has bad number value 'x'"},
    {"firstkey {3 unlimited}", 1412, "Option 'firstkey' has bad number value 'unlimited'"},
    {"granularity zone", 1414, "Option 'granularity' has bad keyword 'zone'"},
    {"casekey word", 1414, "Option 'casekey' has bad keyword 'word'"},
    {"char U+D800", 1415, "Option 'char' has bad Unicode value or character name 'U+D800'"},
    {"char nonsense", 1415, "Option 'char' has bad Unicode value or character name 'nonsense'"},
    // a character written as UTF-8 is no reference body
    {"char \xE2\x82\xAC", 1415,
     "Option 'char' has bad Unicode value or character name '\xE2\x82\xAC'"},
    {"count -11", 1416, "Value -11 for option 'count' is too small (minimum -10)"},
    {"char 0x1F", 1416, "Value 0x1F for option 'char' is too small (minimum 32)"},
    {"ratio -150%", 1417, "Value -150% for option 'ratio' is too small (minimum 0%)"},
    {"count 1001", 1418, "Value 1001 for option 'count' is too large (maximum 1000)"},
    {"scale 200r", 1418, "Value 200r for option 'scale' is too large (maximum 100)"},
    {"ratio 101%", 1419, "Value 101% for option 'ratio' is too large (maximum 100%)"},
    {"scale 0.0000001", 1420, "Option 'scale' has bad value 0.0000001"},
    {"word a", 1422, "String value 'a' for option 'word' is too short (minimum 2)"},
    {"word abcdef", 1424, "String value 'abcdef' for option 'word' is too long (maximum 5)"},
    {"word {a b}", 1426, "Option 'word' has bad string value 'a b' (contains whitespaces)"},
    {"unsupp", 1439, "Option 'unsupp' not supported in this configuration"},
    {"pairs {font}", 1442, "Option 'pairs' has odd number of values"},
    {"includebox {{0 0 1}}", 1442, "Option 'includebox' has odd number of values"},
    {"odd {1 2}", 1444, "Option 'odd' has even number of values"},
    {"includebox {{0 0 1 1 2 2}}", 1452,
     "Option 'includebox' has bad box '0 0 1 1 2 2' (!= 2 points)"},
    {"includebox {{0 0 0 10}}", 1453,
     "Option 'includebox' has bad box 'llx=0, lly=0, urx=0, ury=10' (degenerated)"},
    {"includebox {{0 5 10 5.0005}}", 1453,
     "Option 'includebox' has bad box 'llx=0, lly=5, urx=10, ury=5.0005' (degenerated)"},
    {"path {{0 0 1 1}}", 1458, "Option 'path' has bad closed path '0 0 1 1' (too few points < 3)"},
    {"circle {{0 0 5 5 6 6}}", 1460, "Option 'circle' has bad circle '0 0 5 5 6 6' (!= 2 points)"},
    {"curve {{0 0 1 1}}", 1462,
     "Option 'curve' has bad Bezier anchor point list '0 0 1 1' (not multiple of 3 points)"},
    {"filename[5 x", 1464, "Option 'filename[5': Illegal name syntax"},
    {"filename[0] x", 1466, "Option 'filename': Illegal value length '0'"},
    {"filename[x] y", 1466, "Option 'filename': Illegal value length 'x'"},
    {"filename[] y", 1466, "Option 'filename': Illegal value length ''"},
    {"filename[50] abc", 1468, "Option 'filename': Too long value length '50'"},
    {"filename[6] {abcd}", 1468, "Option 'filename': Too long value length '6'"},
    {"filename[5] {abcd}", 1470,
     "Option 'filename': Close brace '}' is missing at the end of value '{abcd}'"},
    {"filename[4] {ab cd}", 1470,
     "Option 'filename': Close brace '}' is missing at the end of value '{ab cd}'"},
    {"filename {a{b}", 1470,
     "Option 'filename': Close brace '}' is missing at the end of value '{a{b}'"},
    {"filename {a\\}", 1470,
     "Option 'filename': Close brace '}' is missing at the end of value '{a\\}'"},
    {"filename a}", 1472, "Option 'filename': Open brace '{' is missing within the value 'a}'"},
};

TEST_F(CoreTest, OptlistErrors)
{
    for (const error_case &c : error_cases) {
        // The result is dropped because the parse leaves by raising, so there is no list to clean
        // up.
        int err = raised([&] { kiv_pdc_parse_optionlist(core, c.text, defs, 1); });
        EXPECT_EQ(err, c.errnum) << c.text;
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.message) << c.text;
    }
    // a failed parse leaves nothing behind
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
}

TEST_F(CoreTest, OptlistPdfVersion)
{
    // The version is stored as a hundredfold number: 170 is PDF 1.7 and 200 is PDF 2.0, the first
    // for which the "newer" row is accepted.
    core->compatibility = 170;
    EXPECT_EQ(raised([&] { kiv_pdc_parse_optionlist(core, "newer", defs, 1); }), 1432);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Option 'newer' is not supported in PDF 1.7");
    core->compatibility = 200;
    EXPECT_EQ(raised([&] {
                  // Parsed and cleaned up in one expression, as only the absence of an error
                  // matters here.
                  kiv_pdc_cleanup_optionlist(core,
                                             kiv_pdc_parse_optionlist(core, "newer", defs, 1));
              }),
              0);
}

TEST_F(CoreTest, OptlistWithoutRaiseRecordsTheError)
{
    // A pointer that is neither null nor ever followed. Finding null afterwards proves that the
    // call returned and assigned its result.
    pdc_optionlist *list = reinterpret_cast<pdc_optionlist *>(1);
    EXPECT_EQ(raised([&] { list = kiv_pdc_parse_optionlist(core, "count 2000", defs, 0); }), 0);
    EXPECT_EQ(list, nullptr);
    // The number is there to be asked for, although nothing was raised and the core does not count
    // as being in error.
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1418);
    EXPECT_FALSE(kiv_pdc_in_error(core));
    EXPECT_EQ(kiv_pdc_tmlist_count(core), 0);
}

// The IF1 flags look at the row just above, so the order of the rows carries meaning: "b" is
// ignored when "a" is given, and "c" becomes required when "b" is given. "d" is needed in every
// list.
const pdc_option_def rule_defs[] = {{"a", pdc_integerlist, 0, 1, 1, 0, 10, nullptr},
                                    {"b", pdc_integerlist, PDC_OPT_IGNOREIF1, 1, 1, 0, 10, nullptr},
                                    {"c", pdc_integerlist, PDC_OPT_REQUIRIF1, 1, 1, 0, 10, nullptr},
                                    {"d", pdc_booleanlist, PDC_OPT_REQUIRED, 1, 1, 0, 0, nullptr},
                                    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

TEST_F(CoreTest, OptlistRequiredAndDominantRows)
{
    struct rule_case {
        const char *text;
        int errnum;
        const char *message;
        // How many values "b" must have after a successful parse. It is not compared when an error
        // is expected.
        int b_count;
    } cases[] = {
        {"a 1", 1428, "Required option 'd' is missing", 0},
        {"d", 0, "", 0},
        {"b 1 d", 1428, "Required option 'c' is missing", 0},
        {"b 1 c 2 d", 0, "", 1},
        {"a 1 b 2 c 3 d", 0, "", 0}, // b is dropped: a dominates it
    };
    for (const rule_case &c : cases) {
        // -1 is no possible count, so it cannot pass for a real result if the fetch is never
        // reached.
        int n = -1;
        int err = raised([&] {
            pdc_optionlist *list = kiv_pdc_parse_optionlist(core, c.text, rule_defs, 1);
            // With both result pointers null, the call just reports how many values there are.
            n = kiv_pdc_get_optvalues("b", list, nullptr, nullptr);
            kiv_pdc_cleanup_optionlist(core, list);
        });
        EXPECT_EQ(err, c.errnum) << c.text;
        if (err != 0)
            EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.message) << c.text;
        else
            EXPECT_EQ(n, c.b_count) << c.text;
    }
}

TEST_F(CoreTest, OptlistFetchingIsCaseSensitiveAndCopies)
{
    ASSERT_EQ(raised([&] {
                  pdc_optionlist *list = kiv_pdc_parse_optionlist(
                      core, "FILENAME {a b} Count 7 fontsizerange {4 8}", defs, 1);
                  // Parsing takes names in either case, but fetching wants the spelling of the
                  // table: "FILENAME" finds nothing although it was given that way.
                  EXPECT_EQ(kiv_pdc_get_optvalues("FILENAME", list, nullptr, nullptr), 0);
                  // Room for the 1024 characters the row allows plus the terminator. The call is
                  // given no buffer size, so the bound in the table is what the array must match.
                  char name[1025];
                  EXPECT_EQ(kiv_pdc_get_optvalues("filename", list, name, nullptr), 1);
                  EXPECT_STREQ(name, "a b");
                  int count = 0;
                  EXPECT_EQ(kiv_pdc_get_optvalues("count", list, &count, nullptr), 1);
                  EXPECT_EQ(count, 7);
                  // The row allows exactly two values and stores them as float, so both the length
                  // and the element type of the array follow from it.
                  float range[2] = {0, 0};
                  EXPECT_EQ(kiv_pdc_get_optvalues("fontsizerange", list, range, nullptr), 2);
                  EXPECT_EQ(range[0], 4.0f);
                  EXPECT_EQ(range[1], 8.0f);
                  // A null list counts as one in which nothing was given, so the fetch gives 0
                  // instead of failing.
                  EXPECT_EQ(kiv_pdc_get_optvalues("count", nullptr, nullptr, nullptr), 0);
                  kiv_pdc_cleanup_optionlist(core, list);
              }),
              0);
}

TEST_F(CoreTest, OptlistMarksPercentAndRelativeValues)
{
    ASSERT_EQ(raised([&] {
                  pdc_optionlist *list =
                      kiv_pdc_parse_optionlist(core, "ratio 50% scale 3r", defs, 1);
                  double r = 0;
                  kiv_pdc_get_optvalues("ratio", list, &r, nullptr);
                  // 50% arrives already divided by 100. That it was written as a percentage
                  // survives only in the mark tested next.
                  EXPECT_DOUBLE_EQ(r, 0.5);
                  EXPECT_TRUE(kiv_pdc_is_lastopt_percent(list, 0));
                  EXPECT_FALSE(kiv_pdc_is_lastopt_relative(list, 0));
                  // Moves the marks on to "scale". Without this fetch the two tests below would
                  // still be answered for "ratio".
                  kiv_pdc_get_optvalues("scale", list, nullptr, nullptr);
                  EXPECT_TRUE(kiv_pdc_is_lastopt_relative(list, 0));
                  EXPECT_FALSE(kiv_pdc_is_lastopt_percent(list, 0));
                  kiv_pdc_cleanup_optionlist(core, list);
              }),
              0);
}

// Taken-over memory is owned by the caller: the sanitizer reports a double free or a leak when
// the list and the caller disagree.
TEST_F(CoreTest, OptlistTakeovers)
{
    ASSERT_EQ(raised([&] {
                  pdc_optionlist *list = kiv_pdc_parse_optionlist(
                      core, "searchpath {x y z} raw {p q} filename abc", defs, 1);
                  // The second argument picks what is handed over from the option fetched last: 1
                  // the whole array of strings, 2 its first string, 4 the original text of the
                  // value, 8 a string of the caller's own.
                  EXPECT_EQ(kiv_pdc_save_lastopt(list, 1), nullptr); // nothing fetched yet
                  kiv_pdc_get_optvalues("searchpath", list, nullptr, nullptr);
                  auto **all = static_cast<char **>(kiv_pdc_save_lastopt(list, 1));
                  ASSERT_NE(all, nullptr);
                  EXPECT_EQ(kiv_pdc_save_lastopt(list, 1), nullptr); // not handed out twice
                  // Needed before each takeover from another option, since the call has no name
                  // argument and goes by the last fetch.
                  kiv_pdc_get_optvalues("raw", list, nullptr, nullptr);
                  auto *first = static_cast<char *>(kiv_pdc_save_lastopt(list, 2));
                  // The original text is there to take because the "raw" row has PDC_OPT_SAVEORIG.
                  // It is the text between the braces, "p q", and not the separate values.
                  auto *orig = static_cast<char *>(kiv_pdc_save_lastopt(list, 4));
                  EXPECT_STREQ(first, "p");
                  EXPECT_STREQ(orig, "p q");
                  kiv_pdc_get_optvalues("filename", list, nullptr, nullptr);
                  auto *copy = static_cast<char *>(kiv_pdc_save_lastopt(list, 8));
                  EXPECT_STREQ(copy, "abc");
                  // The kinds are single values and are not combined: 3 is not read as 1 and 2
                  // together and gives null.
                  EXPECT_EQ(kiv_pdc_save_lastopt(list, 3), nullptr);
                  kiv_pdc_cleanup_optionlist(core, list);
                  // still valid after the list is gone
                  EXPECT_STREQ(all[2], "z");
                  // Frees the array together with its strings, so the count must be the number of
                  // values given, here x, y and z. The three single strings below are freed one by
                  // one.
                  kiv_pdc_cleanup_optstringlist(core, all, 3);
                  kiv_pdc_free(core, first);
                  kiv_pdc_free(core, orig);
                  kiv_pdc_free(core, copy);
              }),
              0);
}

TEST_F(CoreTest, OptlistUtf8Marks)
{
    ASSERT_EQ(raised([&] {
                  // Here the byte-order mark stands before one value, so only that option is
                  // marked as UTF-8. The literal works because x is no hexadecimal digit; a letter
                  // from a to f straight after \xBF would be read as part of the escape.
                  pdc_optionlist *plain = kiv_pdc_parse_optionlist(
                      core, "searchpath {/a /b} filename \xEF\xBB\xBFx", defs, 1);
                  kiv_pdc_get_optvalues("searchpath", plain, nullptr, nullptr);
                  EXPECT_FALSE(kiv_pdc_is_lastopt_utf8(plain));
                  kiv_pdc_get_optvalues("filename", plain, nullptr, nullptr);
                  EXPECT_TRUE(kiv_pdc_is_lastopt_utf8(plain));

                  // A mark at the very start covers the whole list, even an option such as "count"
                  // that holds no text.
                  pdc_optionlist *marked = kiv_pdc_parse_optionlist(
                      core, "\xEF\xBB\xBFsearchpath {/a /b} count 1", defs, 1);
                  kiv_pdc_get_optvalues("count", marked, nullptr, nullptr);
                  EXPECT_TRUE(kiv_pdc_is_lastopt_utf8(marked));
                  void *v = nullptr;
                  EXPECT_EQ(kiv_pdc_get_opt_utf8strings("searchpath", marked, 0, &v), 2);
                  // Strings fetched this way carry a byte-order mark of their own, although in the
                  // input only the list as a whole had one.
                  EXPECT_STREQ(static_cast<char **>(v)[1], "\xEF\xBB\xBF/b");
                  // The file name comes back without the mark that stood before its value.
                  EXPECT_STREQ(kiv_pdc_get_opt_filename("filename", plain), "x");
                  // An option that was not given yields null and no error.
                  EXPECT_EQ(kiv_pdc_get_opt_filename("password", plain), nullptr);
                  kiv_pdc_cleanup_optionlist(core, plain);
                  kiv_pdc_cleanup_optionlist(core, marked);
              }),
              0);
}

TEST_F(CoreTest, OptlistMaskingHidesPasswords)
{
    // Masking replaces the value together with its braces, "=" sign or length, but keeps the name
    // as typed. Where the extent of a value cannot be told, as with an unclosed brace or an
    // unknown option, everything from that name on is hidden. A password named inside the value of
    // another option is plain text and stays.
    struct mask_case {
        const char *text;
        const char *masked;
    } cases[] = {
        {"count 1 password secret foo", "count 1 password *** foo"},
        {"password={my secret} count 2", "password *** count 2"},
        {"PASSWORD[5] {a b c} count 2", "PASSWORD *** count 2"},
        {"count 1 password {unclosed", "count 1 ***"},
        {"count 1 bogus password x", "count 1 ***"},
        {"foo filename {password x}", "foo filename {password x}"},
    };
    for (const mask_case &c : cases) {
        const char *m = nullptr;
        EXPECT_EQ(raised([&] { m = kiv_pdc_mask_optlist(core, c.text, defs); }), 0);
        EXPECT_STREQ(m, c.masked) << c.text;
    }
    // A table without a password row. With no secrets set in the core, even a list with an unknown
    // option comes back unchanged.
    const pdc_option_def plain[] = {{"count", pdc_integerlist, 0, 1, 1, 0, 9, nullptr},
                                    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
    EXPECT_STREQ(kiv_pdc_mask_optlist(core, "count 1 bogus", plain), "count 1 bogus");

    // where the core names the secrets of another list, a password given by mistake in a list
    // without one is masked as in its own list; an option neither knows masks the rest
    kiv_pdc_set_secret_options(core, defs);
    // "filename" has a row in defs too, but not as a password, so in this list it is treated like
    // any unknown option and hides the rest.
    const mask_case misplaced[] = {
        {"count 1 password secret", "count 1 password ***"},
        {"PASSWORD={a b} count 2", "PASSWORD *** count 2"},
        {"password[6] {secret} count 3", "password *** count 3"},
        {"count 1 bogus password x", "count 1 ***"},
        {"count 1 filename x", "count 1 ***"},
        {"count 4", "count 4"},
    };
    // Counts the cases actually run, so a table that lost entries cannot pass unnoticed. Change
    // the 6 below along with the table.
    int masked = 0;
    for (const mask_case &c : misplaced) {
        EXPECT_STREQ(kiv_pdc_mask_optlist(core, c.text, plain), c.masked) << c.text;
        ++masked;
    }
    EXPECT_EQ(masked, 6);
    // Taking the secrets away restores the earlier behaviour: the same misplaced password is then
    // shown as it was given.
    kiv_pdc_set_secret_options(core, nullptr);
    EXPECT_STREQ(kiv_pdc_mask_optlist(core, "count 1 password x", plain), "count 1 password x");

    // nor do error messages about the value show it
    const std::string secret(129, 's');
    for (const std::string &text : {"password {" + secret + "}", "password {" + secret}) {
        EXPECT_NE(raised([&] { kiv_pdc_parse_optionlist(core, text.c_str(), defs, 1); }), 0);
        std::string msg = kiv_pdc_get_errmsg(core);
        // Three letters are searched for because the option name "password", which may well stand
        // in the message, contains two in a row.
        EXPECT_EQ(msg.find("sss"), std::string::npos) << msg;
        EXPECT_NE(msg.find("***"), std::string::npos) << msg;
    }
}

TEST(Keylists, Lookups)
{
    EXPECT_EQ(kiv_pdc_get_keycode("line", gran_keys), 2);
    // The plain lookup compares case and the _ci one does not, but both want the whole word: "lin"
    // does not find "line".
    EXPECT_EQ(kiv_pdc_get_keycode("Line", gran_keys), PDC_KEY_NOTFOUND);
    EXPECT_EQ(kiv_pdc_get_keycode_ci("LiNe", gran_keys), 2);
    EXPECT_EQ(kiv_pdc_get_keycode_ci("lin", gran_keys), PDC_KEY_NOTFOUND);
    EXPECT_STREQ(kiv_pdc_get_keyword(3, gran_keys), "page");
    EXPECT_EQ(kiv_pdc_get_keyword(9, gran_keys), nullptr);
    // Finds the entry regardless of case and returns the spelling in the table, which turns user
    // input into its standard form.
    EXPECT_STREQ(kiv_pdc_get_int_keyword("PAGE", gran_keys), "page");
    EXPECT_STREQ(kiv_pdc_get_keyword(173, pdc_compatibility_keylist), "1.7ext3");
    // Codes can be negative, so a failed lookup has to be recognised by PDC_KEY_NOTFOUND and not
    // by its sign.
    EXPECT_EQ(kiv_pdc_get_keycode("honorlang", pdc_handling_keytable), -10);
    EXPECT_STREQ(kiv_pdc_get_keyword(pdc_polylinelist, pdc_generictypes), "polyline");
}

} // namespace

namespace
{

// At most 256 values of one option may carry a percent or relative mark.
TEST_F(CoreTest, OptlistMarkedValueLimit)
{
    // Both rows allow 300 values, so a list of 257 can fail only through the limit on marks and
    // not through the number of values.
    static const pdc_option_def marked_defs[] = {
        {"pcts", pdc_doublelist, PDC_OPT_PERCENT, 1, 300, 0, 1000, nullptr},
        {"rels", pdc_doublelist, PDC_OPT_RELATIVE, 1, 300, 0, 1000, nullptr},
        {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};
    // Builds a list such as "pcts={ 1% 1%}" for n = 2. The blank after the open brace is harmless,
    // as white space only separates values.
    auto list_of = [](const char *name, int n, const char *mark) {
        std::string text = std::string(name) + "={";
        for (int i = 0; i < n; ++i)
            text += std::string(" 1") + mark;
        return text + "}";
    };
    struct {
        const char *name;
        const char *mark;
        int errnum;
        const char *msg;
    } cases[] = {
        {"pcts", "%", 1456, "Option 'pcts' contains too many percentage values (> 256)"},
        {"rels", "r", 1457, "Option 'rels' contains too many relative values (> 256)"},
    };
    for (const auto &c : cases) {
        // The largest list that must pass. With the 257 below, it pins the limit from both sides.
        std::string ok = list_of(c.name, 256, c.mark);
        EXPECT_EQ(raised([&] {
                      pdc_optionlist *list =
                          kiv_pdc_parse_optionlist(core, ok.c_str(), marked_defs, 1);
                      kiv_pdc_cleanup_optionlist(core, list);
                  }),
                  0)
            << c.name;
        // One mark too many is an error of the whole parse; the list is not shortened to the first
        // 256 values.
        std::string over = list_of(c.name, 257, c.mark);
        EXPECT_EQ(raised([&] { kiv_pdc_parse_optionlist(core, over.c_str(), marked_defs, 1); }),
                  c.errnum);
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), c.msg);
        // unmarked values do not count
        std::string plain = list_of(c.name, 300, "");
        EXPECT_EQ(raised([&] {
                      pdc_optionlist *list =
                          kiv_pdc_parse_optionlist(core, plain.c_str(), marked_defs, 1);
                      kiv_pdc_cleanup_optionlist(core, list);
                  }),
                  0);
    }
}

} // namespace
