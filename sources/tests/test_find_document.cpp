// Find over a real five-page document: the session's document with its engine object, page
// storages and cache, driven through a small recording host (page view, pages, alerts,
// progress). Which page each search stops on and which words it selects are the checks.
#include "config.h"
#include "document.h"
#include "fake_host.h"
#include "find.h"
#include "service.h"
#include "session.h"
#include "storage.h"
#include "words.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace kivplugin;
using kivtest::FakeHost;

namespace
{

class FindDocument : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host = std::make_unique<FakeHost>();
        host->documentPath = file_;
        host->pageCount = pages_;
        Service.PreloadResourceStrings();
        ConfigServices().defaultConfigurationPath = [] { return std::string(); };
        Session = new CSession();
        document_ = Session->NewDocument(FakeHost::Document());
        ASSERT_NE(document_, nullptr);
        ASSERT_GE(document_->Engine().GetKIVDoc(), 0)
            << KIV_get_errmsg(document_->Engine().GetKIV());
        property_ = Session->GetFindMode();
    }
    void TearDown() override
    {
        delete Session;
        Session = nullptr;
        host.reset();
    }

    // Finds once from the current page; answers the page the view shows afterwards and the
    // selected words of the active storage, joined by blanks.
    std::string Find(bool highlightAll = false)
    {
        if (highlightAll) {
            property_->ExcludeMode(kFindFirstHit);
            property_->AddMode(kFindAllHits | kFindRestart);
        } else {
            property_->ExcludeMode(kFindAllHits);
            property_->AddMode(kFindFirstHit);
        }
        const std::size_t alertsBefore = host->alerts.size();
        Session->FindNext(FakeHost::Document(), false);
        property_->ExcludeMode(kFindRestart); // as the dialog's Find does after a search
        std::string out = std::to_string(host->currentPage + 1) + ":";
        if (CKIVStorage *s = document_->GetKIVStorage())
            for (const auto &w : s->Words())
                if (w->Select()) {
                    out += " ";
                    for (int i = 0; i < w->GetTextLen(); ++i) {
                        const std::uint16_t u = w->GetText()[i];
                        out += u < 0x80 ? static_cast<char>(u) : '?';
                    }
                }
        for (std::size_t k = alertsBefore; k < host->alerts.size(); ++k)
            out += " [alert " + host->alerts[k] + "]";
        return out;
    }
    // The dialog's text, as the user typed it (UTF-8).
    void Search(const std::string &text, std::uint32_t bits)
    {
        property_->SetASText(host->Text(text));
        property_->ExcludeMode(kFindWholeWord | kFindMatchCase | kFindBackwards);
        property_->AddMode(bits | kFindRestart);
    }

    // the document the host shows; the fixtures below show others
    std::string file_ = KIV_FIXTURE_DIR "/pwords/five_pages.pdf";
    int pages_ = 5;
    std::unique_ptr<FakeHost> host;
    CKIVDocument *document_ = nullptr;
    CKivFindModeProperty *property_ = nullptr;
};

std::string kNoMore(const std::string &text)
{
    return " [alert No more occurrences of text '" + text + "' were found]";
}

TEST_F(FindDocument, ForwardsFromHitToHitThenTheAlert)
{
    Search("cat", 0);
    std::vector<std::string> got;
    for (int k = 0; k < 6; ++k)
        got.push_back(Find());
    const std::vector<std::string> want = {
        "1: cat", "1: concatenate", "4: cats", "4: Cat", "5: cat", "5:" + kNoMore("cat"),
    };
    EXPECT_EQ(got, want);
    // pages searched without a hit were not kept
    for (CKIVStorage *s : document_->Pages().Storages())
        EXPECT_NE(s->StoredPageNumber(), 2);
}

TEST_F(FindDocument, BackwardsFromTheLastPage)
{
    host->currentPage = 4;
    Search("cat", kFindBackwards);
    std::vector<std::string> got;
    for (int k = 0; k < 6; ++k)
        got.push_back(Find());
    const std::vector<std::string> want = {
        "5: cat", "4: Cat", "4: cats", "1: concatenate", "1: cat", "1:" + kNoMore("cat"),
    };
    EXPECT_EQ(got, want);
}

TEST_F(FindDocument, WholeWordAndCase)
{
    Search("cat", kFindWholeWord);
    EXPECT_EQ(Find(), "1: cat");
    EXPECT_EQ(Find(), "4: Cat");
    EXPECT_EQ(Find(), "5: cat");
    host->currentPage = 0;
    Search("Cat", kFindMatchCase);
    EXPECT_EQ(Find(), "4: Cat");
}

TEST_F(FindDocument, HighlightAllStaysOnItsPage)
{
    Search("cat", 0);
    EXPECT_EQ(Find(true), "1: cat concatenate");
    host->currentPage = 2;
    EXPECT_EQ(Find(true), "3:"); // no hit, no alert
    host->currentPage = 3;
    Search("strasse", kFindWholeWord);
    EXPECT_EQ(Find(true), "4: STRASSE Stra?e");
    host->currentPage = 4;
    Search("\xC3\x84RGER", 0);
    EXPECT_EQ(Find(true), "5: ?rger ?rger");
}

TEST_F(FindDocument, NoHitReturnsToTheStartingPage)
{
    Search("zebra", 0);
    const std::string got = Find();
    EXPECT_EQ(got, "1:" + kNoMore("zebra"));
    // the starting page's storage is active again; the pages passed were dropped
    ASSERT_NE(document_->GetKIVStorage(), nullptr);
    EXPECT_EQ(document_->GetKIVStorage()->StoredPageNumber(), 1);
    EXPECT_EQ(document_->Pages().Storages().size(), 1u);
}

// The position belongs to one storage: when that storage is deleted the position forgets it, so
// that a storage made later at the same address does not continue at an index of the old one.
TEST_F(FindDocument, PositionForgetsADeletedStorage)
{
    Search("cat", 0);
    EXPECT_EQ(Find(), "1: cat");
    CKIVDocFindMonitor *position = document_->GetFindMonitor();
    ASSERT_NE(position->Storage(), nullptr);
    document_->Pages().ClearPages();
    EXPECT_EQ(position->Storage(), nullptr);
    EXPECT_EQ(Find(), "1: cat");
    // a search in vain deletes the pages it passed: the position keeps a live storage or none
    Search("zebra", 0);
    Find();
    const auto &cache = document_->Pages().Storages();
    EXPECT_TRUE(position->Storage() == nullptr ||
                std::find(cache.begin(), cache.end(), position->Storage()) != cache.end());
}

TEST_F(FindDocument, FontMapStartsAfreshWithANewEngineObject)
{
    Search("cat", 0);
    EXPECT_EQ(Find(), "1: cat");
    const CKIVWord *w = document_->GetKIVStorage()->GetNthWord(0);
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->GetNumOfGlyphs(), 0);
    const int font = w->Glyphs()[0].record.fontid;
    EXPECT_TRUE(document_->Engine().IsFontInCollection(font));
    // font ids number the fonts as one engine document met them: not valid in the next one
    document_->Engine().KivException(true);
    EXPECT_FALSE(document_->Engine().IsFontInCollection(font));
}

TEST_F(FindDocument, QuickCopyDeliversNothingWhileFindPassesPages)
{
    CKivConfiguration *c = Session->GetOptionsCollection()->Configuration();
    c->AddMode(kModeQuickCopy | kModeUnicodeText);
    c->AddEnableMode(kModeQuickCopy | kModeUnicodeText);
    Search("cat", 0);
    for (int k = 0; k < 6; ++k)
        Find();
    Find(true);
    EXPECT_TRUE(host->Calls("clear").empty());
    EXPECT_TRUE(host->Calls("put").empty());
}

} // namespace

namespace
{

// A long document through the same host: 400 pages sharing one content stream.
class LongDocument : public FindDocument
{
  protected:
    LongDocument()
    {
        file_ = KIV_FIXTURE_DIR "/copies/long_shared.pdf";
        pages_ = 400;
    }
};

long CachedGlyphs(const CKIVDocument &d)
{
    long n = 0;
    for (const CKIVStorage *s : d.Pages().Storages())
        n += s->GetTotalNumOfGlyphs();
    return n;
}

// Unicode text output, as the menu commands have it, with the given page options.
void UnicodeTextCopy(CKIVDocument &d, const std::string &pageOptions)
{
    Session->GetOptionsCollection()->PageOptionsList()->SetOptionList(pageOptions);
    Session->GetOptionsCollection()->Configuration()->AddMode(kModeUnicodeText);
    Session->GetOptionsCollection()->Configuration()->AddEnableMode(kModeUnicodeText);
    ASSERT_TRUE(d.Engine().SetTextFormat(true));
}

// Every page read through a storage of its own, as a selection or find reads it: the text each
// storage copies with a line feed between pages, and the counts a copy of all pages reports.
struct StorageCopy {
    std::u16string text;
    content_stat stat;
    int pages = 0; // pages that gave a storage
};

StorageCopy CopyThroughStorages(CKIVDocument &d, const std::string &pageOptions, int pages)
{
    StorageCopy out;
    const int granularity = GetGranularityFromOptionList(pageOptions);
    for (int p = 0; p < pages; ++p) {
        CKIVStorage *s = d.PageStorage(p, pageOptions, WorkMode::WholeDocument);
        std::unique_ptr<CKIVStorage> made;
        if (s == nullptr) {
            made = d.MakePageStorage(p, pageOptions, WorkMode::WholeDocument);
            s = made.get();
        }
        if (s == nullptr)
            continue;
        ++out.pages;
        int count = 0;
        s->CopyToMemory(out.text, count, true);
        if (p != pages - 1)
            out.text.push_back(u'\n');
        out.stat.units +=
            granularity == kGranPage ? std::max(s->GetNumOfWords(), 1) : s->GetNumOfWords();
        out.stat.characters += s->GetTotalNumOfChars();
        out.stat.glyphs += s->GetTotalNumOfGlyphs();
        out.stat.unmapped += s->GetTotalNumOfUnmappedGlyphs();
    }
    out.stat.length = static_cast<std::int32_t>(out.text.size());
    return out;
}

std::string Counts(const content_stat &s)
{
    return "length " + std::to_string(s.length) + ", units " + std::to_string(s.units) +
           ", characters " + std::to_string(s.characters) + ", glyphs " + std::to_string(s.glyphs) +
           ", unmapped " + std::to_string(s.unmapped);
}

// A copy of all pages gives what every page's storage gives, to the unit and the count, and
// keeps no storage: the pages it read are not cached, and the cache it found stays as it was.
void ExpectCopyAllAsStorages(CKIVDocument &d, const std::string &pageOptions, int pages)
{
    const StorageCopy expected = CopyThroughStorages(d, pageOptions, pages);
    ASSERT_EQ(expected.pages, pages) << pageOptions;
    ASSERT_GT(expected.stat.glyphs, 0) << pageOptions;
    const std::vector<CKIVStorage *> before = d.Pages().Storages();
    content_stat stat;
    CTextBuffer text;
    ASSERT_TRUE(d.AcquireWholeDocContent(stat, false, text)) << pageOptions;
    EXPECT_TRUE(text.view() == expected.text) << pageOptions << ": " << text.size() << " units, "
                                              << expected.text.size() << " through the storages";
    EXPECT_EQ(Counts(stat), Counts(expected.stat)) << pageOptions;
    EXPECT_EQ(d.Pages().Storages(), before) << pageOptions;
}

// Copying every page of a long document gives all of its text and keeps nothing of it, while a
// pass that caches every page (as find does) keeps only the pages met last: neither grows with
// the page count.
TEST_F(LongDocument, CopyAllKeepsTheCacheWithinItsBudget)
{
    UnicodeTextCopy(*document_, "granularity line");
    content_stat stat;
    CTextBuffer one, text;
    ASSERT_TRUE(document_->AcquireWholeDocContent(stat, true, one));
    const long lines = std::count(one.begin(), one.end(), u'\n'); // and the page separator
    ASSERT_GT(lines, 40);
    // the current page's copy keeps its storage: the copy selects it afterwards
    ASSERT_EQ(document_->Pages().Storages().size(), 1u);
    CKIVStorage *current = document_->PageStorage(0, "granularity line", WorkMode::WholeDocument);
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(document_->AcquireWholeDocContent(stat, false, text));
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 400 * lines - 1) << "every page's lines";
    ASSERT_EQ(document_->Pages().Storages().size(), 1u) << "a copy of all pages keeps no storage";
    EXPECT_EQ(document_->PageStorage(0, "granularity line", WorkMode::WholeDocument), current);

    for (int p = 0; p < 400; ++p)
        ASSERT_NE(document_->AcquirePageStorage(p, "granularity line", WorkMode::Find), nullptr)
            << p;
    const std::size_t cached = document_->Pages().Storages().size();
    EXPECT_GT(cached, 10u);
    EXPECT_LT(cached, 400u);
    const long glyphs = CachedGlyphs(*document_);
    EXPECT_LE(glyphs, CPageCache::kCachedGlyphBudget);
    EXPECT_GT(glyphs, CPageCache::kCachedGlyphBudget / 2);
    // the pages kept are the last ones
    EXPECT_NE(document_->PageStorage(399, "granularity line", WorkMode::Find), nullptr);
    EXPECT_EQ(document_->PageStorage(0, "granularity line", WorkMode::WholeDocument), nullptr);

    // the active storage is never one of those dropped, and a second pass gives the same text
    ASSERT_NE(document_->AcquirePageStorage(0, "granularity line", WorkMode::Selection), nullptr);
    CKIVStorage *active =
        document_->SetActivePageStorage(0, "granularity line", WorkMode::Selection);
    ASSERT_NE(active, nullptr);
    const std::vector<CKIVStorage *> kept = document_->Pages().Storages();
    CTextBuffer again;
    ASSERT_TRUE(document_->AcquireWholeDocContent(stat, false, again));
    EXPECT_TRUE(again.view() == text.view());
    EXPECT_EQ(document_->GetKIVStorage(), active);
    EXPECT_EQ(document_->PageStorage(0, "granularity line", WorkMode::WholeDocument), active);
    EXPECT_EQ(document_->Pages().Storages(), kept);
    EXPECT_LE(CachedGlyphs(*document_), CPageCache::kCachedGlyphBudget);
}

TEST_F(LongDocument, CopyAllGivesWhatEveryPageStorageGives)
{
    UnicodeTextCopy(*document_, "granularity line");
    ExpectCopyAllAsStorages(*document_, "granularity line", 400);
}

// Every granularity, with no page cached and with some pages cached (their storages are copied
// as they are).
TEST_F(FindDocument, CopyAllGivesWhatEveryPageStorageGives)
{
    for (const char *options : {"granularity glyph", "granularity word", "granularity line",
                                "granularity zone", "granularity page", ""}) {
        UnicodeTextCopy(*document_, options);
        ExpectCopyAllAsStorages(*document_, options, pages_);
        ASSERT_NE(document_->AcquirePageStorage(1, options, WorkMode::Find), nullptr);
        ASSERT_NE(document_->AcquirePageStorage(3, options, WorkMode::Find), nullptr);
        ExpectCopyAllAsStorages(*document_, options, pages_);
        document_->Pages().ClearPages();
    }
}

} // namespace

namespace
{

// One-page documents whose records differ from their text: unmapped glyphs, a ligature, vertical
// writing, a hyphen, a turned page.
struct CopyCase {
    const char *file;
    bool unmapped; // has glyphs without a known character
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.file; }

class CopyAllFiles : public FindDocument, public ::testing::WithParamInterface<CopyCase>
{
  protected:
    CopyAllFiles()
    {
        file_ = std::string(KIV_FIXTURE_DIR "/pwords/") + GetParam().file;
        pages_ = 1;
    }
};

TEST_P(CopyAllFiles, GivesWhatThePageStorageGives)
{
    for (const char *options : {"granularity glyph", "granularity word", "granularity page"}) {
        UnicodeTextCopy(*document_, options);
        ExpectCopyAllAsStorages(*document_, options, 1);
        content_stat stat;
        CTextBuffer text;
        ASSERT_TRUE(document_->AcquireWholeDocContent(stat, false, text));
        EXPECT_EQ(stat.unmapped > 0, GetParam().unmapped) << Counts(stat);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, CopyAllFiles,
                         ::testing::Values(CopyCase{"no_tounicode.pdf", true},
                                           CopyCase{"ligature.pdf", false},
                                           CopyCase{"vertical_cjk.pdf", false},
                                           CopyCase{"hyphen.pdf", false},
                                           CopyCase{"rotate_90.pdf", false}));

} // namespace

namespace
{

// How a find ends, and the engine's text format afterwards: find works in UTF-16 (the words keep
// their texts in that format only) and puts the configuration's format back however it ends.
struct FormatCase {
    const char *name;
    const char *file;         // under tests/fixtures
    int pages;                // the document's
    int page;                 // the page shown when the find starts, 0-based
    const char *text;         // searched for
    const char *raising = ""; // the progress monitor's call that raises a host error
    const char *alert = "";   // the start of an alert the find gives
    bool unicode = false;     // the configuration's text format is UTF-16
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

const char kFivePages[] = "pwords/five_pages.pdf";
const char kStrayGt[] = "losttext/page2_font_dict_stray_gt.pdf";
const char kBrokenPage[] = "session/broken.pdf";

class FindTextFormat : public FindDocument, public ::testing::WithParamInterface<FormatCase>
{
  protected:
    FindTextFormat()
    {
        file_ = std::string(KIV_FIXTURE_DIR "/") + GetParam().file;
        pages_ = GetParam().pages;
    }
};

TEST_P(FindTextFormat, IsTheConfigurationsAfterTheFind)
{
    const FormatCase &c = GetParam();
    if (c.unicode) {
        CKivConfiguration *config = Session->GetOptionsCollection()->Configuration();
        config->AddMode(kModeUnicodeText);
        config->AddEnableMode(kModeUnicodeText);
        ASSERT_TRUE(document_->Engine().SetTextFormat(true));
    }
    ASSERT_EQ(document_->Engine().Utf16Text(), c.unicode);
    host->currentPage = c.page;
    if (*c.raising != 0)
        host->raising.insert(c.raising);
    Search(c.text, 0);
    property_->ExcludeMode(kFindAllHits);
    property_->AddMode(kFindFirstHit);
    const std::size_t alertsBefore = host->alerts.size();
    if (*c.raising != 0) {
        EXPECT_THROW(Session->FindNext(FakeHost::Document(), false), kh::HostError);
    } else {
        EXPECT_NO_THROW(Session->FindNext(FakeHost::Document(), false));
    }
    std::string alerts;
    for (std::size_t k = alertsBefore; k < host->alerts.size(); ++k)
        alerts += "[" + host->alerts[k] + "]";
    EXPECT_EQ(alerts.find(std::string("[") + c.alert) != std::string::npos, *c.alert != 0)
        << alerts;
    ASSERT_NE(document_->Engine().GetKIV(), nullptr);
    EXPECT_EQ(document_->Engine().Utf16Text(), c.unicode) << alerts;
    // the engine works on in that format: the next find reads the first page again
    host->raising.clear();
    host->currentPage = 0;
    const bool fivePages = std::string(c.file) == kFivePages;
    Search(fivePages ? "cat" : "Page", 0);
    EXPECT_EQ(Find(), fivePages ? "1: cat" : "1: Page");
    EXPECT_EQ(document_->Engine().Utf16Text(), c.unicode);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FindTextFormat,
    ::testing::Values(
        FormatCase{"searched to a hit", kStrayGt, 5, 0, "one"},
        FormatCase{"passes pages to a hit", kFivePages, 5, 0, "STRASSE"},
        // the engine raises in the second page: its object is made anew and the find ends there
        FormatCase{"engine exception in a page passed", kStrayGt, 5, 0, "three", "",
                   "Illegal token"},
        FormatCase{"engine exception in the page shown", kStrayGt, 5, 1, "two", "",
                   "Illegal token"},
        FormatCase{"the page shown cannot be opened", kBrokenPage, 3, 1, "two", "",
                   "KIV was unable to open the page"},
        // a host error leaves the find before it searched
        FormatCase{"host error as the progress begins", kFivePages, 5, 0, "cat", "begin"},
        FormatCase{"host error as the duration is set", kFivePages, 5, 0, "cat", "duration"},
        FormatCase{"Unicode: engine exception in a page passed", kStrayGt, 5, 0, "three", "",
                   "Illegal token", true},
        FormatCase{"Unicode: host error as the progress begins", kFivePages, 5, 0, "cat", "begin",
                   "", true}),
    [](const ::testing::TestParamInfo<FormatCase> &info) {
        // "engine exception in the page shown": EngineExceptionInThePageShown
        std::string name;
        bool start = true;
        for (const char *p = info.param.name; *p != 0; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (std::isalnum(c))
                name += start ? static_cast<char>(std::toupper(c)) : *p;
            start = c == ' ';
        }
        return name;
    });

} // namespace
