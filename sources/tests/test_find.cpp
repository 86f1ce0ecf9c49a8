// Find: word and character matching (case folded by code point), the search over a storage's
// words in both directions, and the option list find extracts with.
#include "find.h"
#include "pc_core.h"
#include "pc_optparse.h"
#include "words.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <vector>

using namespace kivplugin;

namespace
{

// Exercises find from the single word upwards. Word builds one word for the matcher, which answers
// through its return value and through Found and FoundGlyph on the word. Storage holds a row of
// such words and hands them to FindInWords, which marks hits by selecting words and keeps its
// position in a CKIVDocFindMonitor, so repeated calls with one monitor step onward. The option
// tests run FindOptionList's output through the engine's parser and compare the values read back,
// with one check on the text itself.
std::unique_ptr<CKIVWord> Word(std::u16string_view text)
{
    return std::make_unique<CKIVWord>(reinterpret_cast<const std::uint16_t *>(text.data()),
                                      static_cast<int>(text.size()), WordContext{});
}

struct MatchCase {
    std::u16string search, word;
    std::uint32_t bits;
    bool match;
};

TEST(FindMatch, WordsAcrossWholeWordAndCase)
{
    const std::uint32_t W = kFindWholeWord, C = kFindMatchCase;
    // With no bits the text may stand anywhere in the word and case is ignored; W asks for the
    // entire word, C for exact case. Folding can change the length, as ß against SS shows.
    const std::vector<MatchCase> cases = {
        {u"cat", u"cat", W, true},
        {u"cat", u"cats", W, false},
        {u"cat", u"cats", 0, true},
        {u"cat", u"concatenate", 0, true},
        {u"Cat", u"cat", 0, true},
        {u"Cat", u"cat", C, false},
        {u"Cat", u"Cat", C | W, true},
        {u"cat", u"CAT", W, true},
        {u"cat", u"dog", 0, false},
        // folding by code point, beyond ASCII
        {u"\u00C4rger", u"\u00E4rger", W, true},                 // Ä finds ä
        {u"\u00E4rger", u"\u00C4RGER", W, true},                 // and back
        {u"\u00C4rger", u"\u00E4rger", W | C, false},            // not with case
        {u"\u03A3\u039F\u03A3", u"\u03C3\u03BF\u03C2", W, true}, // ΣΟΣ finds σος (final sigma)
        {u"\u03C3\u03BF\u03C3", u"\u03C3\u03BF\u03C2", W, true}, // σοσ finds σος
        {u"stra\u00DFe", u"STRASSE", W, true},                   // ß finds SS
        {u"STRASSE", u"Stra\u00DFe", 0, true},
        {u"\u00DF", u"x", 0, false},
        {u"\u0130x", u"i\u0307X", W, true}, // dotted capital I folds to i and the dot
        {u"", u"cat", 0, false},
    };
    int n = 0;
    for (const MatchCase &c : cases) {
        CKivFindModeProperty property;
        property.AddMode(c.bits);
        property.SetText(c.search);
        auto w = Word(c.word);
        // The size counts UTF-16 units. One unit goes to the single-character matcher, here just
        // the lone ß, and the rest to MatchWholeWord, including the empty text, which must match
        // nothing. Despite its name MatchWholeWord also finds cat inside concatenate unless
        // kFindWholeWord is set.
        const bool got =
            c.search.size() == 1 ? w->MatchGlyph(property) : w->MatchWholeWord(property);
        EXPECT_EQ(got, c.match) << "case " << n;
        EXPECT_EQ(w->Found(), c.match) << "case " << n;
        ++n;
    }
    EXPECT_EQ(n, 19);
}

TEST(FindMatch, FoldingAgreesWithIcuForEveryBmpLetter)
{
    // the matcher's folding is ICU's full case folding: compare a sweep of the BMP with
    // u_strFoldCase called directly, one code point at a time
    int compared = 0;
    // Stops below the surrogates, which are not characters by themselves, so each code point here
    // is one UTF-16 unit.
    for (char32_t c = 0x41; c < 0xD800; ++c) {
        const char16_t unit = static_cast<char16_t>(c);
        UChar want[8];
        // ICU functions return at once when handed a failed status, so it starts fresh for each
        // code point.
        UErrorCode st = U_ZERO_ERROR;
        // Returns the folded length, which can exceed one: ß gives ss and n is 2. The comparison
        // below uses that length, not a terminator.
        const int32_t n = u_strFoldCase(want, 8, &unit, 1, U_FOLD_CASE_DEFAULT, &st);
        ASSERT_TRUE(U_SUCCESS(st));
        EXPECT_EQ(FoldCase(std::u16string_view(&unit, 1)), std::u16string(want, want + n));
        ++compared;
    }
    EXPECT_GT(compared, 50000);
}

TEST(FindMatch, SingleCharacterMarksItsGlyph)
{
    CKivFindModeProperty property;
    property.SetText(u"e");
    auto w = Word(u"Tree");
    ASSERT_TRUE(w->MatchGlyph(property));
    ASSERT_NE(w->FoundGlyph(), nullptr);
    EXPECT_EQ(w->FoundGlyph() - w->GetText(), 2); // the first e
    // The question is about the character under the search's case rule, not about a position, so
    // both cases of the letter answer true.
    EXPECT_TRUE(w->IsFoundGlyph(u'e'));
    EXPECT_TRUE(w->IsFoundGlyph(u'E'));
    EXPECT_FALSE(w->IsFoundGlyph(u'r'));

    CKivFindModeProperty sigma;
    sigma.SetText(u"\u03A3");
    auto s = Word(u"\u03BB\u03BF\u03B3\u03BF\u03C2"); // λογος: final sigma
    ASSERT_TRUE(s->MatchGlyph(sigma));
    EXPECT_TRUE(s->IsFoundGlyph(u'\u03C3'));
    sigma.AddMode(kFindMatchCase);
    // The bit added to the property takes effect at this match. Σ found ς before because both fold
    // to σ; once case counts they differ.
    EXPECT_FALSE(s->MatchGlyph(sigma));
    EXPECT_FALSE(s->Found());
    EXPECT_NE(s->FoundGlyph(), nullptr);      // kept from the last match
    EXPECT_FALSE(s->IsFoundGlyph(u'\u03C3')); // now with case

    // a whole-word match clears a single character's glyph
    CKivFindModeProperty word;
    word.SetText(u"tree");
    // w still carries the e marked by the first match, so the null pointer below shows that this
    // call cleared it.
    EXPECT_TRUE(w->MatchWholeWord(word));
    EXPECT_EQ(w->FoundGlyph(), nullptr);
}

// ---- the search over words ----------------------------------------------------------------------

struct Storage {
    std::vector<std::unique_ptr<CKIVWord>> words;
    explicit Storage(std::vector<std::u16string> texts)
    {
        for (auto &t : texts)
            words.push_back(Word(t));
    }
    // The view captures a pointer to this Storage and the count as of now, so it must not outlive
    // the Storage. An index outside the words gives null instead of reading past the vector.
    FindWords View()
    {
        return {static_cast<int>(words.size()), [this](int i) {
                    return i >= 0 && i < (int)words.size() ? words[i].get() : nullptr;
                }};
    }
    std::string Selected() const
    {
        std::string s;
        for (std::size_t i = 0; i < words.size(); ++i)
            s += words[i]->Select() ? '1' : '0';
        return s;
    }
    void Deselect()
    {
        for (auto &w : words)
            w->Select(false);
    }
};

TEST(FindSearch, ForwardsStepsFromHitToHitThenRunsOut)
{
    Storage st({u"the", u"cat", u"and", u"cats", u"concatenate", u"dog"});
    CKivFindModeProperty property;
    property.SetText(u"cat");
    CKIVDocFindMonitor monitor(&property);
    std::vector<std::string> seen;
    // The monitor carries the position from call to call: the hits are at 1, 3 and 4, and the
    // fourth call has only dog left.
    for (int k = 0; k < 4; ++k) {
        st.Deselect();
        EXPECT_EQ(FindInWords(st.View(), monitor, property), k < 3 ? 1 : 0);
        seen.push_back(st.Selected());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"010000", "000100", "000010", "000000"}));
    // after running out the position stays
    EXPECT_EQ(monitor.StartSeq(), 5);
}

TEST(FindSearch, BackwardsFromTheEnd)
{
    Storage st({u"cat", u"x", u"cat", u"y"});
    CKivFindModeProperty property;
    property.SetText(u"cat");
    property.AddMode(kFindBackwards);
    CKIVDocFindMonitor monitor(&property);
    monitor.StartSeq(4);
    monitor.StopSeq(4); // the word count, as at the start of a backward search
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 1);
    EXPECT_EQ(st.Selected(), "0010");
    // The hit was at index 2, so the next call goes on from index 1 downwards and reaches the cat
    // at 0.
    EXPECT_EQ(monitor.StopSeq(), 1);
    st.Deselect();
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 1);
    EXPECT_EQ(st.Selected(), "1000");
    st.Deselect();
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 0);
}

TEST(FindSearch, AllHitsAndWholeWord)
{
    Storage st({u"cat", u"Cats", u"CAT", u"scatter"});
    CKivFindModeProperty property;
    property.SetText(u"cat");
    // A new property stops at the first hit, so that mode is taken off before asking for all.
    property.ExcludeMode(kFindFirstHit);
    property.AddMode(kFindAllHits);
    CKIVDocFindMonitor monitor(&property);
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 4);
    EXPECT_EQ(st.Selected(), "1111");
    st.Deselect();
    property.AddMode(kFindWholeWord);
    // The monitor is reused without a reset, yet the word at index 0 is found again: a search for
    // all hits does not go on from where the last one ended.
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 2);
    EXPECT_EQ(st.Selected(), "1010");
    st.Deselect();
    property.AddMode(kFindMatchCase);
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 1);
    EXPECT_EQ(st.Selected(), "1000");
    // nothing to find: nothing selected
    st.Deselect();
    property.SetText(u"bird");
    EXPECT_EQ(FindInWords(st.View(), monitor, property), 0);
    EXPECT_EQ(st.Selected(), "0000");
}

// ---- option list --------------------------------------------------------------------------------

// The engine's option parser reads the page list and its content-analysis group back.
class FindOptions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        // A fatal failure in SetUp keeps the test body from running, so read_back can rely on
        // core.
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override { kiv_pdc_delete_core(core); }

    // "punctuationbreaks/dehyphenate/granularity" as read back, or "<error>".
    std::string read_back(const std::string &list)
    {
        // contentanalysis is declared as a string so that its braced content comes back as text,
        // which is then parsed with the second table.
        static const pdc_option_def page[] = {
            {"contentanalysis", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
            {"granularity", pdc_stringlist, 0, 1, 1, 0, 100, nullptr},
            {"skipengines", pdc_stringlist, 0, 1, 2, 0, 100, nullptr},
            {nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        static const pdc_option_def content[] = {
            {"punctuationbreaks", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
            {"dehyphenate", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
            {nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        std::string out = "<error>";
        bool failed = kiv_pdc_try(core, [&] {
            pdc_optionlist *ol = kiv_pdc_parse_optionlist(core, list.c_str(), page, 1);
            pdc_optionlist_guard guard{core, ol};
            char gran[200] = {0};
            kiv_pdc_get_optvalues("granularity", ol, gran, nullptr);
            char group[2000] = {0};
            // A dash means the option was absent, which is not the same as false; b is used only
            // when the call reports one value.
            std::string pb = "-", dh = "-";
            if (kiv_pdc_get_optvalues("contentanalysis", ol, group, nullptr) == 1) {
                pdc_optionlist *cl = kiv_pdc_parse_optionlist(core, group, content, 1);
                pdc_optionlist_guard g2{core, cl};
                int b = 0;
                if (kiv_pdc_get_optvalues("punctuationbreaks", cl, &b, nullptr) == 1)
                    pb = b ? "true" : "false";
                if (kiv_pdc_get_optvalues("dehyphenate", cl, &b, nullptr) == 1)
                    dh = b ? "true" : "false";
            }
            out = pb + "/" + dh + "/" + gran;
        });
        return failed ? "<error>" : out;
    }
    pdc_core *core = nullptr;
};

TEST_F(FindOptions, PunctuationBreaksValueIsReplacedInPlace)
{
    // The rows show three rules: punctuationbreaks turns true in whatever form it was written,
    // dehyphenate keeps its value, and granularity becomes word even over line or zone. Where the
    // list has no contentanalysis group none is added, hence the dashes in the last row.
    struct Case {
        std::string list, want;
    } cases[] = {
        {"contentanalysis={punctuationbreaks=false dehyphenate=true}", "true/true/word"},
        {"contentanalysis={dehyphenate=false punctuationbreaks=false}", "true/false/word"},
        {"contentanalysis={dehyphenate=false punctuationbreaks=false} granularity=line",
         "true/false/word"},
        {"contentanalysis={punctuationbreaks false dehyphenate=false}", "true/false/word"},
        {"contentanalysis={nopunctuationbreaks dehyphenate=true}", "true/true/word"},
        {"contentanalysis={punctuationbreaks dehyphenate=true}", "true/true/word"},
        {"contentanalysis={punctuationbreaks=true}", "true/-/word"},
        {"granularity=zone", "-/-/word"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string list = FindOptionList(c.list);
        EXPECT_EQ(read_back(list), c.want) << c.list << " -> " << list;
        // read_back accepts skipengines but does not report it, so it is looked for in the text.
        EXPECT_NE(list.find("skipengines={image}"), std::string::npos) << list;
        ++n;
    }
    EXPECT_EQ(n, 8);
}

} // namespace
