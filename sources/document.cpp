// A host document in the plug-in: its engine document, find position and the page storages it
// makes and caches.
#include "document.h"

#include "find.h"
#include "helpers.h"
#include "hostcall.h"
#include "secret.h"
#include "service.h"
#include "session.h"
#include "storage.h"

namespace kivplugin
{
namespace
{

kh::PDDoc pddoc_of(kh::AVDoc av)
{
    if (av == nullptr)
        return nullptr;
    return HostCallOr<kh::PDDoc>(nullptr, [av] { return gHost.av->doc_pddoc(av); });
}

} // namespace

CKIVDocument::CKIVDocument(kh::AVDoc avDoc, CKivFindModeProperty *findProperty)
    : avDoc_(avDoc), findProperty_(findProperty)
{
    engine_.StartKiv();
    kh::PDDoc pd = pddoc_of(avDoc);
    // With no host document the count is 0, and then PageObject and MakePageStorage reject every
    // index.
    hostPageCount_ =
        HostCallOr(0, [pd] { return pd != nullptr ? gHost.pdmodel->doc_page_count(pd) : 0; });
    if (hostPageCount_ < 0)
        hostPageCount_ = 0;
    // Without a find property no monitor is made, and pages_ is given a null position below.
    if (findProperty_ != nullptr) {
        findMonitor_ = std::make_unique<CKIVDocFindMonitor>(findProperty_);
        findMonitor_->Initialize();
    }
    // pages_ only borrows the monitor, which findMonitor_ owns. The destructor takes the pointer
    // back.
    pages_.Position(findMonitor_.get());
}

CKIVDocument::~CKIVDocument()
{
    drawing_.Unregister();
    // the storages go while the engine object they were read from is still there
    engine_.CloseKIVDocument();
    pages_.Clear();
    pages_.Position(nullptr);
}

// The storage receives a plain pointer to this document, so it must not outlive it. The session's
// KIVML mode picks the class, which is why PageRecipe records that mode as well.
std::unique_ptr<CKIVStorage> CKIVDocument::CreateStorage(int pageHandle, int pageNumber,
                                                         int granularity,
                                                         const std::string &pageOptionList)
{
    if (SessionHasEnabledMode(kModeKIVML))
        return std::make_unique<CKIVXMLStorage>(this, pageHandle, pageNumber, granularity,
                                                pageOptionList);
    return std::make_unique<CKIVStorage>(this, pageHandle, pageNumber, granularity);
}

void CKIVDocument::CloseActiveStorage()
{
    CKIVStorage *storage = pages_.Active();
    if (storage == nullptr)
        return;
    // A page number below zero means that the storage has no engine page open, as after
    // MakePageStorage. There is then nothing to close, only the activation to end.
    if (storage->GetKIVPage() >= 0) {
        if (engine_.GetKIVPage() >= 0 && engine_.GetKIV() != nullptr) {
            KIV *kiv = engine_.GetKIV();
            int page = engine_.GetKIVPage();
            KIV_guard(kiv, [&] { KIV_close_page(kiv, page); });
        }
        // The page is forgotten on both sides, whether or not the close succeeded. Otherwise a
        // later call would try to close the same page again.
        engine_.SetKIVPage(-1);
        storage->DisableKivPage();
    }
    pages_.Deactivate();
}

// Zero-based. Without a document or a page view the result is 0, which is also the index of the
// first page, so callers can't tell the two apart.
int CKIVDocument::CurrentPageIndex() const
{
    return HostCallOr(0, [this] {
        kh::PageView view = avDoc_ != nullptr ? gHost.av->doc_page_view(avDoc_) : nullptr;
        return view != nullptr ? gHost.av->view_page_number(view) : 0;
    });
}

// Writes the object only when it returns true. The index is zero-based and is checked against the
// host's page count, not the engine's.
bool CKIVDocument::PageObject(int pageIndex, kh::CosObj &object) const
{
    if (pageIndex < 0 || pageIndex >= hostPageCount_)
        return false;
    kh::PDDoc pd = pddoc_of(avDoc_);
    if (pd == nullptr)
        return false;
    return HostCallOr(false, [&] {
        kh::PDPage page = gHost.pdmodel->doc_acquire_page(pd, pageIndex);
        if (page == nullptr)
            return false;
        // Taken while the page is still held; the release has to come after it.
        object = gHost.cos->page_object(page);
        gHost.pdmodel->page_release(page);
        return true;
    });
}

// Builds the text that, with the page object, identifies a cached storage. It joins the prepared
// option list with the modes that shape the content, so a change of mode misses the old entry.
// With KIVML on, images off, a UTF-8 engine and selection work, the list is followed by a newline
// and "text=utf8 kivml=written". A new mode that affects what is read has to be added here, or a
// storage made under other settings would be reused.
std::string CKIVDocument::PageRecipe(std::string pageOptionList, WorkMode work) const
{
    int granularity = 0;
    PreparePageOptionList(pageOptionList, granularity);
    // what AcquireContent reads and writes of the page, and the kind of storage
    const bool kivml = SessionHasEnabledMode(kModeKIVML);
    const bool text = work == WorkMode::Find || kivml || SessionHasEnabledMode(kModeUnicodeText);
    pageOptionList += "\n";
    pageOptionList += text ? (engine_.Utf16Text() ? "text=utf16" : "text=utf8") : "text=no";
    pageOptionList += SessionHasEnabledMode(kModeImages) ? " images" : "";
    pageOptionList += kivml ? (work == WorkMode::Selection ? " kivml=written" : " kivml") : "";
    return pageOptionList;
}

// Only looks in the cache and never opens a page. Null means that the page has no object or that
// no storage matches the recipe.
CKIVStorage *CKIVDocument::PageStorage(int pageIndex, const std::string &pageOptionList,
                                       WorkMode work)
{
    kh::CosObj object{};
    return PageObject(pageIndex, object) ? pages_.Find(object, PageRecipe(pageOptionList, work))
                                         : nullptr;
}

// Passes ownership to pages_ and returns a borrowed pointer. If the page object cannot be had, the
// storage is destroyed on return and the result is null.
CKIVStorage *CKIVDocument::KeepPageStorage(int pageIndex, std::unique_ptr<CKIVStorage> storage)
{
    kh::CosObj object{};
    if (storage == nullptr || !PageObject(pageIndex, object))
        return nullptr;
    return pages_.Put(object, std::move(storage));
}

// The old storage is closed before the lookup, so a miss leaves it closed as well. A page that is
// not cached is not read here; AcquirePageStorage does that.
CKIVStorage *CKIVDocument::SetActivePageStorage(int pageIndex, const std::string &pageOptionList,
                                                WorkMode work)
{
    CloseActiveStorage();
    return pages_.Activate(PageStorage(pageIndex, pageOptionList, work));
}

CKIVStorage *CKIVDocument::SetActiveCurrentPageStorage(const std::string &pageOptionList,
                                                       WorkMode work)
{
    return SetActivePageStorage(CurrentPageIndex(), pageOptionList, work);
}

// Completes the list in place for the engine and reports the granularity it stands for. A list
// without the option gets the word granularity added.
void CKIVDocument::PreparePageOptionList(std::string &list, int &granularity) const
{
    granularity = GetGranularityFromOptionList(list);
    if (granularity < 0) {
        // a misspelt value stays for the engine to name in its message
        std::size_t start, end;
        // Tells a missing option from an unreadable one, as both give a negative granularity. Only
        // the missing one is added; in both cases the storage works with kGranWord.
        GetTokenPositions(list, "granularity", start, end);
        if (start == kNone)
            AddGranularityToOptionList(kGranWord, list);
        granularity = kGranWord;
    }
    AddTopDownToOptionList(SessionHasMode(kModeTopDownInput), SessionHasMode(kModeTopDownOutput),
                           list);
}

void CKIVDocument::AlertPageUnavailable()
{
    Service.AlertNoteASText(
        UiString(engine_.GetNumOfKivPages() != 0 ? kUiPageNotFound : kUiTemporaryDocument));
}

CKIVStorage *CKIVDocument::AcquirePageStorage(int pageIndex, std::string pageOptionList,
                                              WorkMode work)
{
    // PageStorage and MakePageStorage both derive the recipe from the list as passed in. Preparing
    // the list before either call could make the stored and the looked-up recipe differ.
    if (CKIVStorage *cached = PageStorage(pageIndex, pageOptionList, work))
        return cached;
    return KeepPageStorage(pageIndex, MakePageStorage(pageIndex, std::move(pageOptionList), work));
}

// Takes a one-based page number and returns the engine's page handle, or -1 after the failure has
// been reported. On success the caller has to close the page or record it with SetKIVPage. The
// caller also makes sure that an engine document is open.
int CKIVDocument::OpenEnginePage(int pageNumber, const std::string &pageOptionList,
                                 bool countImages, bool interrupted)
{
    if (pageNumber > engine_.GetNumOfKivPages()) {
        AlertPageUnavailable();
        return -1;
    }
    KIV *kiv = engine_.GetKIV();
    const int doc = engine_.GetKIVDoc();
    const char *list = pageOptionList.c_str();
    int page = -1;
    // There are two kinds of failure: a nonzero result from the guard, and a call that finishes
    // but gives a negative page. The first goes to the engine's exception handling, the second is
    // shown here with the engine's own message.
    const int err = KIV_guard(kiv, [&] {
        if (countImages)
            engine_.ReadImageCountIfNeeded();
        page = KIV_open_page(kiv, doc, pageNumber, list);
    });
    if (err != 0) {
        if (interrupted)
            engine_.KivInterruptException(true);
        else
            engine_.KivException(true);
        return -1;
    }
    if (page < 0) {
        Service.AlertNoteASText(FormatUiString(kUiCannotOpenPage, KIV_get_errmsg(kiv)));
        // Told right after the alert, since the engine's message has just been shown to the user.
        engine_.EngineMessageShown();
        return -1;
    }
    return page;
}

// Opens the page, reads its content and closes it again, so the storage it returns stands without
// an open engine page. Null on any failure.
std::unique_ptr<CKIVStorage>
CKIVDocument::MakePageStorage(int pageIndex, std::string pageOptionList, WorkMode work)
{
    if (pageIndex < 0 || pageIndex >= hostPageCount_)
        return nullptr;
    if (engine_.GetKIV() == nullptr || engine_.GetKIVDoc() < 0)
        return nullptr;
    // Computed before the list is prepared, to match the recipe PageStorage looks up.
    std::string recipe = PageRecipe(pageOptionList, work);
    int granularity = 0;
    PreparePageOptionList(pageOptionList, granularity);
    // Remembered so that the close below can tell whether AcquireContent left the same engine
    // object in place.
    KIV *kiv = engine_.GetKIV();
    // Host pages count from 0 and engine pages from 1, so index 0 opens page 1.
    const int page = OpenEnginePage(pageIndex + 1, pageOptionList, true, true);
    if (page < 0)
        return nullptr;
    std::unique_ptr<CKIVStorage> storage =
        CreateStorage(page, pageIndex + 1, granularity, pageOptionList);
    storage->Recipe(std::move(recipe));
    int filled = storage->AcquireContent(nullptr, work);
    // the content may have replaced the engine object: close the page only on the live one
    if (engine_.GetKIV() == kiv && KIV_guard(kiv, [&] { KIV_close_page(kiv, page); }) != 0) {
        storage.reset();
        engine_.KivInterruptException(true);
        return nullptr;
    }
    // Tested only after the close, so that a failed read does not leave the page open.
    if (filled != 0)
        return nullptr;
    // The handle is closed by now. Marking it so keeps CloseActiveStorage from treating this
    // storage as one with an open page.
    storage->DisableKivPage();
    return storage;
}

CKIVStorage *CKIVDocument::AcquireCurrentPageStorage(const std::string &pageOptionList,
                                                     WorkMode work)
{
    return pages_.Activate(AcquirePageStorage(CurrentPageIndex(), pageOptionList, work));
}

// Unlike MakePageStorage, this leaves the engine page open and the storage unfilled. The page
// stays open until CloseActiveStorage closes it.
CKIVStorage *CKIVDocument::OpenKIVStorage(std::string pageOptionList, const KivRect *)
{
    const int pageNumber = CurrentPageIndex() + 1;
    int granularity = 0;
    PreparePageOptionList(pageOptionList, granularity);
    // Done before the checks, so a failure leaves no storage active instead of the previous one.
    pages_.Deactivate();
    if (engine_.GetKIV() == nullptr || engine_.GetKIVDoc() < 0)
        return nullptr;
    const int page = OpenEnginePage(pageNumber, pageOptionList, true, false);
    if (page < 0)
        return nullptr;
    // Recorded on the engine because CloseActiveStorage takes the page to close from there.
    engine_.SetKIVPage(page);
    return pages_.Activate(CreateStorage(page, pageNumber, granularity, pageOptionList));
}

} // namespace kivplugin
