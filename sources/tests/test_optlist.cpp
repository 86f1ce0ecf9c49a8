// Option-list text edits on byte offsets, and the quoting of values inserted into lists.
#include "optlist.h"
#include "pc_core.h"
#include "pc_optparse.h"
#include "ui_strings.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

using namespace kivplugin;

namespace
{

// Serves as the string lookup handed to the doc style functions, so the style names these tests
// expect are the English resource texts.
const char *english(int id)
{
    // The table ends at the entry whose text is null; the first entry with the id wins.
    for (const UIString *p = englResources; p->text != nullptr; ++p)
        if (p->id == id)
            return p->text;
    // An unknown id gives an empty string, not null.
    return "";
}

// Turns a pair of offsets into text so that a failed case prints words, not numbers. The end is
// exclusive: in "docstyle=papers" the span 9 to 15 is "papers".
std::string span(const std::string &list, std::size_t s, std::size_t e)
{
    // The end offset is not read when the start is kNone, so a missing key needs only the start
    // set.
    return s == kNone ? "<none>" : list.substr(s, e - s);
}

// A braced span starts at the equals sign and ends behind the closing brace, so a caller can
// replace separator and group together. In " topdown={input=true }" it runs from 8 to 22.
TEST(OptionListPositions, PlainAndBracedSpans)
{
    struct Case {
        const char *list, *key;
        bool braced;
        const char *expect;
    } cases[] = {
        {"granularity word", "granularity", false, "word"},
        {"docstyle=papers", "docstyle", false, "papers"},
        {"a=1 docstyle = papers b=2", "docstyle", false, "papers"},
        {"granularity word", "docstyle", false, "<none>"},
        {" topdown={input=true }", "topdown", true, "={input=true }"},
        {" topdown={input=true } granularity=line", "topdown", true, "={input=true }"},
        {"x skipengines={text } y", "skipengines", true, "={text }"},
        // without a closing brace the plain value is taken
        {"skipengines=text", "skipengines", true, "text"},
        // a key inside a longer word matches too
        {"mygranularity=zone", "granularity", false, "zone"},
    };
    // The count makes a case added or dropped show up; change it together with the table.
    int n = 0;
    for (const Case &c : cases) {
        // Both offsets start without a value: the lookup has to set the start to kNone itself when
        // the key is missing.
        std::size_t s, e;
        std::string l = c.list;
        if (c.braced)
            GetTokenBracketPositions(l, c.key, s, e);
        else
            GetTokenPositions(l, c.key, s, e);
        EXPECT_EQ(span(l, s, e), c.expect) << c.list;
        ++n;
    }
    EXPECT_EQ(n, 9);
}

// FindOption is stricter than GetTokenPositions: the key must be a whole option name at the level
// being searched. "mygranularity=zone" yields "zone" there and nothing here. A braced value comes
// back with its braces but without the equals sign.
TEST(OptionListSyntax, FindOptionReadsTheListSyntax)
{
    const std::size_t all = std::string_view::npos;
    struct Case {
        const char *list, *key;
        // The search range, end exclusive. In "kivml={filename=a elements={b c}}" offset 7 is the
        // first character inside the group and 32 its closing brace, so 7 to 32 covers the content
        // with the inner braces complete.
        std::size_t from, to;
        const char *expect; // the value's text, "<none>" when not found
    } cases[] = {
        {"granularity word", "granularity", 0, all, "word"},
        {"a=1 docstyle = papers b=2", "docstyle", 0, all, "papers"},
        {"password={a\\}b} repair=auto", "password", 0, all, "{a\\}b}"},
        {"kivml{x=1} y=2", "kivml", 0, all, "{x=1}"},
        // a key inside a longer word, inside a braced value, or without a value is no option
        {"mygranularity=zone", "granularity", 0, all, "<none>"},
        {"kivml={filename={x} elements={a}} filename=top", "filename", 0, all, "top"},
        {"searchpath={/tmp/kivml} x=1", "kivml", 0, all, "<none>"},
        {"a={b\\{ password=x} c=d", "password", 0, all, "<none>"},
        {"repair kivml", "kivml", 0, all, "<none>"},
        {"kivml.x={a} kivml=b", "kivml", 0, all, "b"},
        // inside a group's braces
        {"kivml={filename=a elements={b c}}", "filename", 7, 32, "a"},
        {"kivml={filename=a elements={b c}}", "elements", 7, 32, "{b c}"},
        {"kivml={x=1} filename=a", "filename", 7, 10, "<none>"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string_view l = c.list;
        std::optional<OptionSpan> s = FindOption(l, c.key, c.from, c.to);
        // The offsets count from the start of the whole list even when the search begins at 7, so
        // they index the list directly.
        std::string got = s ? std::string(l.substr(s->value, s->end - s->value)) : "<none>";
        EXPECT_EQ(got, c.expect) << c.list;
        if (s) {
            // The key offset points at the name itself, behind any blank: 4 in "a=1 docstyle =
            // papers b=2".
            EXPECT_EQ(l.substr(s->key, std::string_view(c.key).size()), c.key) << c.list;
        }
        ++n;
    }
    EXPECT_EQ(n, 13);
}

// Glyph and word-plus are each written as a keyword plus a kivml group, so changing the
// granularity may have to add or remove that group as well. A new entry is appended with a blank
// before it and a blank as separator; an existing entry keeps the separator it had.
TEST(OptionListGranularity, ReadAndWrite)
{
    struct Case {
        const char *before;
        // A number that is no known granularity, such as 99, is written as "word".
        int g;
        const char *after;
    } cases[] = {
        {"", kGranLine, " granularity line"},
        {"", kGranGlyph, " granularity glyph kivml={glyphdetails={all}}"},
        {"", kGranWordPlus, " granularity word kivml={glyphdetails={all}}"},
        {"granularity=line", kGranZone, "granularity=zone"},
        {"granularity=line", kGranLine, "granularity=line"},
        // the glyph details group goes with its key, one blank stays
        {"granularity=glyph kivml={glyphdetails={all}}", kGranWord, "granularity=word "},
        {" granularity glyph kivml={glyphdetails={all}}", kGranPage, " granularity page "},
        // an unknown value is replaced: beside a second entry the engine would still refuse it
        {"granularity=huge", kGranLine, "granularity=line"},
        {"granularity huge x=1", kGranZone, "granularity zone x=1"},
        {"granularity=word kivml={glyphdetails={all}}", kGranWordPlus,
         "granularity=word kivml={glyphdetails={all}}"},
        {"granularity=line", 99, "granularity=word"},
    };
    for (const auto &c : cases) {
        std::string l = c.before;
        AddGranularityToOptionList(c.g, l);
        EXPECT_EQ(l, c.after) << c.before << " + " << c.g;
    }
    // Reading gives -1 both for a missing key and for an unknown value, and the whole word must
    // match: "words" is not "word". The default for a missing key is applied by GranularityInForce
    // instead.
    EXPECT_EQ(GetGranularityFromOptionList("granularity=page"), kGranPage);
    EXPECT_EQ(GetGranularityFromOptionList("granularity=glyph x"), kGranGlyph);
    EXPECT_EQ(GetGranularityFromOptionList("granularity=words"), -1);
    EXPECT_EQ(GetGranularityFromOptionList("docstyle=book"), -1);
}

// The values a page option list puts in force: what it names, the engine's defaults (word, no
// doc style) when it names nothing, -1 for a value the engine does not know.
TEST(OptionListInForce, NamedDefaultOrUnknown)
{
    StringLookup s = english;
    struct Case {
        const char *list;
        // The two results are independent: an unknown granularity still leaves the doc style
        // readable. A glyphdetails group turns word into word-plus, even when the word granularity
        // is only the default and the group names "font" instead of "all".
        int granularity, docstyle;
    } cases[] = {
        {"", kGranWord, kDocStyleNone},
        {" granularity page", kGranPage, kDocStyleNone},
        {"granularity=seite docstyle=papers", -1, kDocStylePapers},
        {"granularity word kivml={glyphdetails={all}}", kGranWordPlus, kDocStyleNone},
        {"kivml={glyphdetails={font}}", kGranWordPlus, kDocStyleNone},
        {"granularity=line docstyle=unknownstyle", kGranLine, -1},
        {"docstyle=none", kGranWord, kDocStyleNone},
        {"docstyle=generic", kGranWord, kDocStyleGeneric},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GranularityInForce(c.list), c.granularity) << c.list;
        EXPECT_EQ(DocStyleInForce(c.list, s), c.docstyle) << c.list;
    }
}

// Style names are compared with their case, so "Book" is unknown while "book" is 81. As with the
// granularity, -1 stands for both a missing key and an unknown name.
TEST(OptionListDocStyle, ReadAndWrite)
{
    StringLookup s = english;
    struct Case {
        const char *list;
        int id;
    } reads[] = {{"docstyle=searchengine", 90}, {"docstyle=none", 91},  {"docstyle=book", 81},
                 {"docstyle=generic x=1", 85},  {"docstyle=other", -1}, {"granularity=word", -1},
                 {"docstyle=Book", -1}};
    for (const auto &c : reads)
        EXPECT_EQ(GetDocStyleFromOptionList(c.list, s), c.id) << c.list;
    std::string l = "";
    AddDocStyleToOptionList(87, l, s);
    EXPECT_EQ(l, " docstyle=papers");
    // The key is now in the list, so this write replaces the value with itself and adds neither a
    // second entry nor a blank.
    AddDocStyleToOptionList(87, l, s);
    EXPECT_EQ(l, " docstyle=papers");
    AddDocStyleToOptionList(81, l, s);
    EXPECT_EQ(l, " docstyle=book");
    // An unknown style is replaced in place, and the option behind it stays untouched.
    l = "docstyle=weird granularity=line";
    AddDocStyleToOptionList(83, l, s);
    EXPECT_EQ(l, "docstyle=fancy granularity=line");
}

TEST(OptionListGroups, SkipEnginesAndTopDown)
{
    std::string l;
    // The arguments are input, then output. The blank after "input=true" is written even when no
    // output entry follows it.
    AddTopDownToOptionList(true, false, l);
    EXPECT_EQ(l, " topdown={input=true }");
    // With both flags false the group is removed, but the blank that stood before it remains.
    AddTopDownToOptionList(false, false, l);
    EXPECT_EQ(l, " ");
    l.clear();
    AddTopDownToOptionList(true, true, l);
    EXPECT_EQ(l, " topdown={input=true output=true}");
    l.clear();
    AddTopDownToOptionList(false, true, l);
    EXPECT_EQ(l, " topdown={output=true}");

    l.clear();
    // The flags here say which engines are on, while the list names those to skip: text off and
    // image on writes "text". The getter below reports the skipped engines, so its flags have the
    // opposite sense.
    AddSkipEnginesToOptionList(false, true, l);
    EXPECT_EQ(l, " skipengines={text }");
    bool text, image;
    GetSkipEnginesToOptionList(text, image, l);
    EXPECT_TRUE(text);
    EXPECT_FALSE(image);
    // With both engines on there is nothing to skip, and the whole group goes.
    AddSkipEnginesToOptionList(true, true, l);
    EXPECT_EQ(l, " ");
    // The getter must write both flags even without a group: text still holds true from the read
    // before.
    GetSkipEnginesToOptionList(text, image, l);
    EXPECT_FALSE(text);
    EXPECT_FALSE(image);
    l = "granularity=line";
    AddSkipEnginesToOptionList(false, false, l);
    EXPECT_EQ(l, "granularity=line skipengines={text image}");
    GetSkipEnginesToOptionList(text, image, l);
    EXPECT_TRUE(text);
    EXPECT_TRUE(image);
}

// Writing a group the list already holds replaces it in place: rewriting it again and again
// (each OK of the configuration dialog, each load and save of a configuration file) leaves the
// list as it was after the first write, without a blank more each time.
TEST(OptionListGroups, RewritingAGroupDoesNotGrowTheList)
{
    struct Case {
        std::string list;
        bool textOn, imageOn, input, output;
        std::string once;
    } cases[] = {
        {"granularity word docstyle=science", true, false, false, false,
         "granularity word docstyle=science skipengines={image}"},
        {"skipengines={text } granularity=line", false, true, false, false,
         "skipengines={text } granularity=line"},
        {"granularity=line skipengines={text } docstyle=papers", true, false, false, false,
         "granularity=line skipengines={image} docstyle=papers"},
        {"", false, false, true, true,
         " skipengines={text image} topdown={input=true output=true}"},
        {" granularity word topdown={output=true}", true, false, true, false,
         " granularity word topdown={input=true } skipengines={image}"},
    };
    for (const Case &c : cases) {
        std::string l = c.list;
        // The first round may append a group; the later ones find it present and must replace it
        // where it stands.
        for (int round = 0; round < 3; ++round) {
            AddSkipEnginesToOptionList(c.textOn, c.imageOn, l);
            // With both flags false the call would remove the group rather than write it.
            if (c.input || c.output)
                AddTopDownToOptionList(c.input, c.output, l);
            EXPECT_EQ(l, c.once) << c.list << " round " << round;
        }
        bool text = true, image = true;
        GetSkipEnginesToOptionList(text, image, l);
        EXPECT_EQ(text, !c.textOn) << c.list;
        EXPECT_EQ(image, !c.imageOn) << c.list;
    }
}

// The engine's own option-list parser reads the quoted value back.
class Quoting : public ::testing::Test
{
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test parses with a null core.
    void SetUp() override
    {
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override { kiv_pdc_delete_core(core); }

    // The value of "password" after parsing the list, or "<error>".
    std::string parse_back(const std::string &list)
    {
        // The second option is a witness: a badly quoted password could swallow the text behind
        // it, which reading the password alone might not show. The entry with the null name ends
        // the table.
        static const pdc_option_def defs[] = {
            {"password", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {"filename", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        // Stays in place when the parser does not report exactly one password value, so an empty
        // value read back as "" differs from no value at all.
        std::string out = "<error>";
        bool failed = kiv_pdc_try(core, [&] {
            pdc_optionlist *ol = kiv_pdc_parse_optionlist(core, list.c_str(), defs, 1);
            pdc_optionlist_guard guard{core, ol};
            char buf[1100] = {0};
            if (kiv_pdc_get_optvalues("password", ol, buf, nullptr) == 1)
                out = buf;
            // A lost or changed filename overrides even a password that was read correctly.
            char other[1100] = {0};
            if (kiv_pdc_get_optvalues("filename", ol, other, nullptr) != 1 ||
                std::string(other) != "after")
                out = "<lost the next option>";
        });
        // A failure inside the call discards whatever was stored before it.
        return failed ? "<error>" : out;
    }

    pdc_core *core = nullptr;
};

TEST_F(Quoting, ValuesSurviveTheParser)
{
    const char *values[] = {
        "plain", "two words", "a}b",          "}",
        "{",     "={}",       "key=value",    "{a b}",
        "a\\}b", "a\\\\}",    "c:\\dir\\f",   "",
        " lead", "trail ",    "x=}{",         "\\{\\}",
        "a\\\\", "}} {{",     "pa ss=wo{rd}", "\xC3\xA4\xE2\x82\xAC",
    };
    int n = 0;
    for (const char *v : values) {
        // The result is optional because some values cannot be quoted; each value in this table
        // must be.
        auto q = QuoteOptionValue(v);
        ASSERT_TRUE(q.has_value()) << v;
        EXPECT_EQ(parse_back("password=" + *q + " filename=after"), v) << "quoted " << *q;
        ++n;
    }
    EXPECT_EQ(n, 20);
    // unquoted, the same values break the list or lose their text
    EXPECT_NE(parse_back("password=a}b filename=after"), "a}b");
    // Only inequality is checked, so it stays open whether the parser fails or returns another
    // text.
    EXPECT_NE(parse_back("password=two words filename=after"), "two words");
}

// A value set twice into a list that already holds quoted values: the engine's parser reads
// the last one set, and the option after it survives.
TEST_F(Quoting, SetOptionValueReplacesTheWholeValue)
{
    // The lists hold no password, a plain one, a braced one with an escaped brace, one with blanks
    // around the equals sign, and a braced one at the end.
    const char *lists[] = {"filename=after", "password=old filename=after",
                           "password={a\\}b c} filename=after", "filename=after password = x",
                           "filename=after password={x y}"};
    const char *values[] = {"new", "two words", "}{", "a\\}b"};
    int n = 0;
    for (const char *l : lists)
        for (const char *v : values) {
            std::string list = l;
            // This value contains a blank, so the next call has to replace a quoted value
            // completely; a remainder would reach the parser as extra text.
            SetOptionValue(list, "password", *QuoteOptionValue("first value"));
            SetOptionValue(list, "password", *QuoteOptionValue(v));
            EXPECT_EQ(parse_back(list), v) << l << " -> " << list;
            ++n;
        }
    EXPECT_EQ(n, 20);
}

// An odd run of backslashes at the end would escape the brace that closes the quoted value. One
// and three are refused, while two form a complete pair.
TEST_F(Quoting, OddTrailingBackslashesAreRefused)
{
    EXPECT_FALSE(QuoteOptionValue("a\\").has_value());
    EXPECT_FALSE(QuoteOptionValue("\\\\\\").has_value());
    EXPECT_TRUE(QuoteOptionValue("a\\\\").has_value());
}

} // namespace
