// Page storages without a host: the joined UTF-16 text of the units by granularity and
// selection, and the password put into an engine option list (read back by the engine's parser).
#include "config.h"
#include "document.h"
#include "pc_core.h"
#include "pc_optparse.h"
#include "storage.h"
#include "words.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kivplugin;

namespace
{

// UTF-16LE bytes of units, the oracle of what the clipboard and the file receive.
std::string bytes_of(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s) {
        // Low byte first: U+00E7 becomes E7 00. A character beyond the BMP is two units and so
        // gives four bytes.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// A storage filled with ready-made units. It is built with a null engine object and the handle -1,
// so the tests need neither a document nor the engine to join text.
struct Storage {
    CKIVStorage storage;
    // units and selected run in parallel and must have the same length: selected[i] is not range
    // checked.
    explicit Storage(int granularity, const std::vector<std::u16string> &units,
                     const std::vector<bool> &selected)
        : storage(nullptr, -1, 1, granularity)
    {
        for (std::size_t i = 0; i < units.size(); ++i) {
            WordContext context;
            // The word points back at the storage member, so a Storage has to stay where it was
            // built.
            context.storage = &storage;
            auto w =
                std::make_unique<CKIVWord>(reinterpret_cast<const std::uint16_t *>(units[i].data()),
                                           static_cast<int>(units[i].size()), context);
            // Done before AddWord, since w is empty once it has been moved into the storage.
            w->Select(selected[i]);
            storage.AddWord(std::move(w));
        }
    }
};

TEST(StorageJoin, GranularityBySelection)
{
    // a non-BMP character (two units), a Latin-1 one and plain ASCII
    const std::vector<std::u16string> units = {u"Ab", u"\u00e7a", u"\U0001D11E!"};
    struct Case {
        int granularity;
        // One flag for each of the three units above.
        std::vector<bool> selected;
        // true takes every unit whatever its flag, as the fourth row shows: nothing is selected
        // and the whole text arrives.
        bool all;
        // The separator follows each unit that is taken, the last one included: a blank for words
        // and a line feed for lines, zones and pages, while glyphs and kGranWordPlus get none. A
        // unit that is left out leaves no separator behind.
        std::u16string expected;
    } cases[] = {
        {kGranWord, {true, true, true}, false, u"Ab \u00e7a \U0001D11E! "},
        {kGranWord, {true, false, true}, false, u"Ab \U0001D11E! "},
        {kGranWord, {false, false, false}, false, u""},
        {kGranWord, {false, false, false}, true, u"Ab \u00e7a \U0001D11E! "},
        {kGranLine, {true, true, true}, false, u"Ab\n\u00e7a\n\U0001D11E!\n"},
        {kGranLine, {false, true, false}, false, u"\u00e7a\n"},
        // zones and pages never run together
        {kGranZone, {true, true, true}, false, u"Ab\n\u00e7a\n\U0001D11E!\n"},
        {kGranZone, {true, false, false}, false, u"Ab\n"},
        {kGranPage, {true, true, true}, false, u"Ab\n\u00e7a\n\U0001D11E!\n"},
        {kGranGlyph, {true, true, true}, false, u"Ab\u00e7a\U0001D11E!"},
        {kGranGlyph, {false, true, true}, false, u"\u00e7a\U0001D11E!"},
        {kGranWordPlus, {true, true, true}, false, u"Ab\u00e7a\U0001D11E!"},
    };
    int n = 0;
    for (const Case &c : cases) {
        Storage s(c.granularity, units, c.selected);
        // The buffer is not empty at the start, to show that the text is appended and the count
        // carried on. In the first row 3 + 3 + 4 units are added to the 3 of "pre", which makes
        // 13.
        std::u16string buffer = u"pre";
        int count = 3;
        EXPECT_EQ(s.storage.CopyToMemory(buffer, count, c.all), 0);
        // Compared as bytes, so that both halves of the surrogate pair and their order are checked
        // as they would be written out.
        EXPECT_EQ(bytes_of(buffer), bytes_of(u"pre" + c.expected))
            << "granularity " << c.granularity;
        EXPECT_EQ(count, static_cast<int>(buffer.size()));
        ++n;
    }
    // All rows of the table were run.
    EXPECT_EQ(n, 12);
}

TEST(StorageJoin, CountsOverUnits)
{
    Storage s(kGranWord, {u"one", u"\U0001D11E", u""}, {true, true, true});
    // The empty unit counts as a word too.
    EXPECT_EQ(s.storage.GetNumOfWords(), 3);
    // 3 units for "one", 2 for the surrogate pair and 0 for the empty word; separators are not
    // part of this length.
    EXPECT_EQ(s.storage.GetTotalTextLength(), 5);
    // Valid indexes are 0 to 2; one past the end and a negative one both give a null pointer.
    EXPECT_EQ(s.storage.GetNthWord(3), nullptr);
    EXPECT_EQ(s.storage.GetNthWord(-1), nullptr);
    EXPECT_NE(s.storage.GetNthWord(2), nullptr);
}

// Find marks the words it found for the next drawing to scroll to; a selection by other work
// leaves none marked.
TEST(StorageSelect, OnlyFindKeepsTheFoundMarks)
{
    const struct {
        WorkMode work;
        // Whether the marks are expected to survive Select().
        bool kept;
    } cases[] = {
        {WorkMode::Find, true},
        {WorkMode::Selection, false},
        {WorkMode::WholeDocument, false},
    };
    for (const auto &c : cases) {
        Storage s(kGranWord, {u"ab", u"cd", u"ef"}, {false, false, false});
        // Each word is marked by hand, so a mark that is missing later was cleared by Select().
        for (const auto &w : s.storage.Words())
            w->Found(true);
        s.storage.Select(true, c.work);
        int found = 0;
        for (const auto &w : s.storage.Words())
            found += w->Found() ? 1 : 0;
        // All or nothing: either the three marks are still there or none is.
        EXPECT_EQ(found, c.kept ? 3 : 0) << static_cast<int>(c.work);
        if (c.work == WorkMode::Find) {
            for (const auto &w : s.storage.Words()) {
                EXPECT_TRUE(w->Select()) << "find selects whatever the output";
            }
        }
    }
}

TEST(KIVMLTrailer, InsertedInTheKivmlGroupOrAppended)
{
    struct Case {
        // Where there is a kivml group, the trailer goes in directly after its opening brace, so
        // the options already there, nested braces included, move behind it unchanged. Otherwise a
        // new group is appended after a blank, even to an empty list.
        std::string list, expected;
    } cases[] = {
        {"granularity word", "granularity word kivml={trailer=true}"},
        {"granularity glyph kivml={glyphdetails={all}}",
         "granularity glyph kivml={ trailer=true glyphdetails={all}}"},
        {"", " kivml={trailer=true}"},
        // the word inside another option's value is not the group
        {"searchpath={/tmp/kivml} granularity={word}",
         "searchpath={/tmp/kivml} granularity={word} kivml={trailer=true}"},
    };
    for (const Case &c : cases) {
        std::string l = c.list;
        // Edits the string in place, hence the copy of the list above.
        AddKIVMLTrailer(l);
        EXPECT_EQ(l, c.expected);
    }
}

// The engine's parser reads the password and the options around it back.
class PasswordOption : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The option parser needs only this core, not a whole engine object.
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override { kiv_pdc_delete_core(core); }

    // "password|repair" as parsed, or "<error>".
    std::string parse_back(const std::string &list)
    {
        // The row with the null name ends the table. Only these two options are known to the
        // parser, so the lists under test may hold no others.
        static const pdc_option_def defs[] = {
            {"password", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {"repair", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        // Overwritten by the last statement of the lambda alone, so an error at any point before
        // it leaves this value.
        std::string out = "<error>";
        // Returns true when the engine raised an error inside, for example on a list it cannot
        // parse.
        bool failed = kiv_pdc_try(core, [&] {
            pdc_optionlist *ol = kiv_pdc_parse_optionlist(core, list.c_str(), defs, 1);
            // Releases the parsed list when the lambda is left.
            pdc_optionlist_guard guard{core, ol};
            // Zeroed, so both are terminated strings even where nothing is written to them.
            char pw[1100] = {0}, rp[1100] = {0};
            kiv_pdc_get_optvalues("password", ol, pw, nullptr);
            kiv_pdc_get_optvalues("repair", ol, rp, nullptr);
            out = std::string(pw) + "|" + rp;
        });
        return failed ? "<error>" : out;
    }

    pdc_core *core = nullptr;
};

TEST_F(PasswordOption, AddedOrReplacedAsOneValue)
{
    // Each of these would break an unquoted value: a blank ends it, braces open or close a group,
    // and "x repair=none" would bring in a second repair option.
    const char *passwords[] = {"plain", "two words", "a}b",        "x repair=none",
                               "{",     "=",         "\xC3\xA4 }{"};
    // The lists have no password, a plain one, one in braces, one with blanks around the equals
    // sign, and one with an escaped brace, where the old value ends at the second closing brace
    // and not at the first.
    const char *lists[] = {"repair=auto", "password=old repair=auto",
                           "password={old one} repair=auto", "repair=auto password = old",
                           "repair={auto} password={a\\}b}"};
    int n = 0;
    for (const char *l : lists)
        for (const char *p : passwords) {
            // A new copy each time, because the call rewrites the list in place.
            std::string list = l;
            ASSERT_TRUE(CEngineDocument::AddPasswordToOptionList(list, p)) << l;
            // The part after the bar shows that repair is still auto: the password neither
            // swallowed it nor replaced it.
            EXPECT_EQ(parse_back(list), std::string(p) + "|auto") << l << " -> " << list;
            ++n;
        }
    // 5 lists x 7 passwords.
    EXPECT_EQ(n, 35);
    // a value the list syntax cannot hold leaves the list alone
    std::string list = "repair=auto";
    // Inside braces the last backslash would escape the closing brace, just as \} stands for a
    // brace in the fifth list above.
    EXPECT_FALSE(CEngineDocument::AddPasswordToOptionList(list, "ends in \\"));
    EXPECT_EQ(list, "repair=auto");
}

TEST(PasswordMode, StatesAndWipe)
{
    CKivPasswordMode m;
    EXPECT_TRUE(m.DoAskPassword());
    EXPECT_FALSE(m.IsPasswordRequired());
    // While no password is required, the question counts as resolved.
    EXPECT_TRUE(m.IsPasswordResolved());
    m.AddState(CKivPasswordMode::kRequired);
    EXPECT_TRUE(m.IsPasswordRequired());
    // Requiring a password takes that answer back until kResolved is added.
    EXPECT_FALSE(m.IsPasswordResolved());
    m.AddState(CKivPasswordMode::kResolved);
    EXPECT_TRUE(m.IsPasswordResolved());
    m.Password("secret");
    EXPECT_EQ(m.Password(), "secret");
    // Only the password is checked after this; it must read as empty.
    m.WipePassword();
    EXPECT_TRUE(m.Password().empty());
}

} // namespace
