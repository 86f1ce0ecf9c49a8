// Find over a real five-page document: the session's document with its engine object, page
// storages and cache, driven through a small recording host (page view, pages, alerts,
// progress). Which page each search stops on and which words it selects are the checks.
#include "config.h"
#include "find.h"
#include "service.h"
#include "session.h"
#include "storage.h"
#include "words.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace kivplugin;

namespace
{

// the document the fake host shows; a fixture below swaps in another one
std::string gFile = KIV_FIXTURE_DIR "/pwords/five_pages.pdf";
int gPages = 5;

struct FakeHost {
    int currentPage = 0;
    std::vector<std::string> events;
    std::deque<std::unique_ptr<std::string>> objects;
    int progressValue = -1;
    int clipboardWrites = 0;
    std::size_t clipboardBytes = 0; // of the last flavour put
};
FakeHost *host = nullptr;

kh::Text Mk(const std::string &s)
{
    host->objects.push_back(std::make_unique<std::string>(s));
    return reinterpret_cast<kh::Text>(host->objects.back().get());
}
const std::string &Str(const void *t) { return *static_cast<const std::string *>(t); }
char *Dup(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// one document and its view stand for themselves
kh::AVDoc const kDoc = reinterpret_cast<kh::AVDoc>(0x1000);
kh::PDDoc const kPD = reinterpret_cast<kh::PDDoc>(0x2000);
kh::PageView const kView = reinterpret_cast<kh::PageView>(0x3000);
// a page handle is its index + 1
kh::PDPage PageOf(int index)
{
    return reinterpret_cast<kh::PDPage>(static_cast<std::intptr_t>(index + 1));
}
int IndexOf(kh::PDPage p) { return static_cast<int>(reinterpret_cast<std::intptr_t>(p)) - 1; }

kh::CoreTable core;
kh::CosTable cos;
kh::PDModelTable pdmodel;
kh::AcroViewTable av;
kh::ASExtraTable asx;
kh::MacintoshTable mac;
kh::ProgressMonitor monitor;

void Install()
{
    core.free = [](void *p) { std::free(p); };
    cos.page_object = [](kh::PDPage p) { return kh::CosObj{kPD, IndexOf(p) + 10, 0}; };
    cos.page_from_object = [](kh::CosObj o) { return PageOf(o.number - 10); };
    pdmodel.doc_page_count = [](kh::PDDoc) { return gPages; };
    pdmodel.doc_acquire_page = [](kh::PDDoc, int i) { return PageOf(i); };
    pdmodel.page_release = [](kh::PDPage) {};
    pdmodel.page_number = [](kh::PDPage p) { return IndexOf(p); };
    pdmodel.page_rotation = [](kh::PDPage) { return 0; };
    pdmodel.page_box = [](kh::PDPage, const char *, kh::FixedRect *r) {
        *r = {0, 792, 612, 0};
        return true;
    };
    pdmodel.page_default_matrix = [](kh::PDPage, kh::Matrix *m) { *m = {1, 0, 0, 1, 0, 0}; };
    pdmodel.doc_path = [](kh::PDDoc) { return reinterpret_cast<kh::Path>(Mk(gFile)); };

    av.app_front_doc = []() { return kDoc; };
    av.doc_pddoc = [](kh::AVDoc) { return kPD; };
    av.doc_page_view = [](kh::AVDoc) { return kView; };
    av.view_page_number = [](kh::PageView) { return host->currentPage; };
    av.view_go_to_page = [](kh::PageView, int i) {
        host->currentPage = i;
        host->events.push_back("page " + std::to_string(i + 1));
    };
    av.view_invalidate = [](kh::PageView, const kh::DevRect *) {};
    av.view_draw_now = [](kh::PageView) {};
    av.doc_set_selection = [](kh::AVDoc, kh::Atom, void *, bool) { return true; };
    av.doc_clear_selection = [](kh::AVDoc, bool) { return true; };
    av.app_active_tool = []() -> kh::Tool * { return nullptr; };
    av.app_register_draw = [](kh::DrawProc, void *) {};
    av.app_unregister_draw = [](kh::DrawProc, void *) {};
    av.app_cancel_requested = []() { return false; };
    av.alert = [](kh::AVDoc, int, kh::Text msg, kh::Text, kh::Text, kh::Text, bool) {
        host->events.push_back("alert " + Str(msg));
        return 1;
    };
    monitor.begin = [](void *) {};
    monitor.end = [](void *) {};
    monitor.set_duration = [](std::int32_t, void *) {};
    monitor.set_value = [](std::int32_t n, void *) { host->progressValue = n; };
    monitor.set_text = [](kh::Text, void *) {};
    av.app_progress_monitor = [](void **) -> const kh::ProgressMonitor * { return &monitor; };

    asx.text_from_utf8 = [](const char *s) { return Mk(s); };
    asx.text_from_script = [](const char *s, int) { return Mk(s); };
    asx.text_utf8 = [](kh::Text t) { return Dup(Str(t)); };
    asx.text_unicode_copy = [](kh::Text t, int, std::size_t *len) -> void * {
        // UTF-8 to UTF-16 for the BMP
        const std::string &s = Str(t);
        std::u16string u;
        for (std::size_t i = 0; i < s.size();) {
            unsigned c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                u += static_cast<char16_t>(c);
                i += 1;
            } else if (c < 0xE0) {
                u += static_cast<char16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
                i += 2;
            } else {
                u += static_cast<char16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                           (s[i + 2] & 0x3F));
                i += 3;
            }
        }
        auto *out = static_cast<char16_t *>(std::malloc((u.size() + 1) * 2));
        std::memcpy(out, u.c_str(), (u.size() + 1) * 2);
        *len = u.size() * 2;
        return out;
    };
    asx.text_destroy = [](kh::Text) {};
    asx.path_from = [](kh::FileSys, const char *, const void *data, kh::Path) {
        return reinterpret_cast<kh::Path>(Mk(static_cast<const char *>(data)));
    };
    asx.path_display_text = [](kh::FileSys, kh::Path p) { return Mk(Str(p)); };
    asx.path_posix = [](kh::FileSys, kh::Path p) { return Dup(Str(p)); };
    asx.path_release = [](kh::FileSys, kh::Path) {};
    asx.special_folder = [](int, int, bool, kh::FileSys *) -> kh::Path { return nullptr; };
    mac.clear_scrap = []() { ++host->clipboardWrites; };
    mac.put_scrap_flavour = [](const char *, const void *, std::size_t size) {
        ++host->clipboardWrites;
        host->clipboardBytes = size;
    };

    gHost.core = &core;
    gHost.cos = &cos;
    gHost.pdmodel = &pdmodel;
    gHost.av = &av;
    gHost.asx = &asx;
    gHost.mac = &mac;
}

class FindDocument : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_ = gHost;
        fake_ = std::make_unique<FakeHost>();
        host = fake_.get();
        Install();
        Service.PreloadResourceStrings();
        ConfigServices().defaultConfigurationPath = [] { return std::string(); };
        Session = new CSession();
        document_ = Session->NewDocument(kDoc);
        ASSERT_NE(document_, nullptr);
        ASSERT_GE(document_->GetKIVDoc(), 0) << KIV_get_errmsg(document_->GetKIV());
        property_ = Session->GetFindMode();
    }
    void TearDown() override
    {
        delete Session;
        Session = nullptr;
        gHost = saved_;
        host = nullptr;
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
        host->events.clear();
        Session->FindNext(kDoc, false);
        property_->ExcludeMode(kFindRestart); // as the dialog's Find does after a search
        std::string out = std::to_string(host->currentPage + 1) + ":";
        if (CKIVStorage *s = document_->GetKIVStorage())
            for (CKIVWord *w : s->Words())
                if (w->Select()) {
                    out += " ";
                    for (int i = 0; i < w->GetTextLen(); ++i) {
                        const std::uint16_t u = w->GetText()[i];
                        out += u < 0x80 ? static_cast<char>(u) : '?';
                    }
                }
        for (const std::string &e : host->events)
            if (e.rfind("alert ", 0) == 0)
                out += " [" + e + "]";
        return out;
    }
    // The dialog's text, as the user typed it (UTF-8).
    void Search(const std::string &text, std::uint32_t bits)
    {
        property_->SetASText(Mk(text));
        property_->ExcludeMode(kFindWholeWord | kFindMatchCase | kFindBackwards);
        property_->AddMode(bits | kFindRestart);
    }

    CKIVDocument *document_ = nullptr;
    CKivFindModeProperty *property_ = nullptr;

  private:
    HostTables saved_;
    std::unique_ptr<FakeHost> fake_;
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
    EXPECT_TRUE(document_->IsFontInCollection(font));
    // font ids number the fonts as one engine document met them: not valid in the next one
    document_->KivException(true);
    EXPECT_FALSE(document_->IsFontInCollection(font));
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
    EXPECT_EQ(host->clipboardWrites, 0);
}

} // namespace

namespace
{

// A long document through the same fake host: 400 pages sharing one content stream.
class LongDocument : public FindDocument
{
  protected:
    void SetUp() override
    {
        gFile = KIV_FIXTURE_DIR "/copies/long_shared.pdf";
        gPages = 400;
        FindDocument::SetUp();
    }
    void TearDown() override
    {
        FindDocument::TearDown();
        gFile = KIV_FIXTURE_DIR "/pwords/five_pages.pdf";
        gPages = 5;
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
    ASSERT_TRUE(d.SetTextFormat(true));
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
        CKIVStorage *s = d.PageStorage(p);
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
    std::u16string text;
    ASSERT_TRUE(d.AcquireWholeDocContent(stat, false, text)) << pageOptions;
    EXPECT_TRUE(text == expected.text) << pageOptions << ": " << text.size() << " units, "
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
    std::u16string one, text;
    ASSERT_TRUE(document_->AcquireWholeDocContent(stat, true, one));
    const long lines = std::count(one.begin(), one.end(), u'\n'); // and the page separator
    ASSERT_GT(lines, 40);
    // the current page's copy keeps its storage: the copy selects it afterwards
    ASSERT_EQ(document_->Pages().Storages().size(), 1u);
    CKIVStorage *current = document_->PageStorage(0);
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(document_->AcquireWholeDocContent(stat, false, text));
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 400 * lines - 1) << "every page's lines";
    ASSERT_EQ(document_->Pages().Storages().size(), 1u) << "a copy of all pages keeps no storage";
    EXPECT_EQ(document_->PageStorage(0), current);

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
    EXPECT_NE(document_->PageStorage(399), nullptr);
    EXPECT_EQ(document_->PageStorage(0), nullptr);

    // the active storage is never one of those dropped, and a second pass gives the same text
    ASSERT_NE(document_->AcquirePageStorage(0, "granularity line", WorkMode::Selection), nullptr);
    CKIVStorage *active = document_->SetActivePageStorage(0);
    ASSERT_NE(active, nullptr);
    const std::vector<CKIVStorage *> kept = document_->Pages().Storages();
    std::u16string again;
    ASSERT_TRUE(document_->AcquireWholeDocContent(stat, false, again));
    EXPECT_TRUE(again == text);
    EXPECT_EQ(document_->GetKIVStorage(), active);
    EXPECT_EQ(document_->PageStorage(0), active);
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
        ExpectCopyAllAsStorages(*document_, options, gPages);
        ASSERT_NE(document_->AcquirePageStorage(1, options, WorkMode::Find), nullptr);
        ASSERT_NE(document_->AcquirePageStorage(3, options, WorkMode::Find), nullptr);
        ExpectCopyAllAsStorages(*document_, options, gPages);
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
    void SetUp() override
    {
        gFile = std::string(KIV_FIXTURE_DIR "/pwords/") + GetParam().file;
        gPages = 1;
        FindDocument::SetUp();
    }
    void TearDown() override
    {
        FindDocument::TearDown();
        gFile = KIV_FIXTURE_DIR "/pwords/five_pages.pdf";
        gPages = 5;
    }
};

TEST_P(CopyAllFiles, GivesWhatThePageStorageGives)
{
    for (const char *options : {"granularity glyph", "granularity word", "granularity page"}) {
        UnicodeTextCopy(*document_, options);
        ExpectCopyAllAsStorages(*document_, options, 1);
        content_stat stat;
        std::u16string text;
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
