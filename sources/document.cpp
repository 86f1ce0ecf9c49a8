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
    StartKiv();
    kh::PDDoc pd = pddoc_of(avDoc);
    try {
        hostPageCount_ = pd != nullptr ? gHost.pdmodel->doc_page_count(pd) : 0;
    } catch (const kh::HostError &) {
        hostPageCount_ = 0;
    }
    if (hostPageCount_ < 0)
        hostPageCount_ = 0;
    if (findProperty_ != nullptr) {
        findMonitor_ = std::make_unique<CKIVDocFindMonitor>(findProperty_);
        findMonitor_->Initialize();
    }
    pages_.Position(findMonitor_.get());
}

CKIVDocument::~CKIVDocument()
{
    drawing_.Unregister();
    // the storages go while the engine object they were read from is still there
    CloseKIVDocument();
    pages_.Clear();
    pages_.Position(nullptr);
}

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
    if (storage->GetKIVPage() >= 0) {
        if (kivPage_ >= 0 && kiv_ != nullptr) {
            KIV *kiv = kiv_;
            int page = kivPage_;
            KIV_guard(kiv, [&] { KIV_close_page(kiv, page); });
        }
        kivPage_ = -1;
        storage->DisableKivPage();
    }
    pages_.Deactivate();
}

int CKIVDocument::CurrentPageIndex() const
{
    try {
        kh::PageView view = avDoc_ != nullptr ? gHost.av->doc_page_view(avDoc_) : nullptr;
        return view != nullptr ? gHost.av->view_page_number(view) : 0;
    } catch (const kh::HostError &) {
        return 0;
    }
}

bool CKIVDocument::PageObject(int pageIndex, kh::CosObj &object) const
{
    if (pageIndex < 0 || pageIndex >= hostPageCount_)
        return false;
    kh::PDDoc pd = pddoc_of(avDoc_);
    if (pd == nullptr)
        return false;
    try {
        kh::PDPage page = gHost.pdmodel->doc_acquire_page(pd, pageIndex);
        if (page == nullptr)
            return false;
        object = gHost.cos->page_object(page);
        gHost.pdmodel->page_release(page);
    } catch (const kh::HostError &) {
        return false;
    }
    return true;
}

CKIVStorage *CKIVDocument::PageStorage(int pageIndex)
{
    kh::CosObj object{};
    return PageObject(pageIndex, object) ? pages_.Find(object) : nullptr;
}

CKIVStorage *CKIVDocument::KeepPageStorage(int pageIndex, std::unique_ptr<CKIVStorage> storage)
{
    kh::CosObj object{};
    if (storage == nullptr || !PageObject(pageIndex, object))
        return nullptr;
    return pages_.Put(object, std::move(storage));
}

CKIVStorage *CKIVDocument::SetActivePageStorage(int pageIndex)
{
    CloseActiveStorage();
    return pages_.Activate(PageStorage(pageIndex));
}

CKIVStorage *CKIVDocument::SetActiveCurrentPageStorage()
{
    return SetActivePageStorage(CurrentPageIndex());
}

void CKIVDocument::PreparePageOptionList(std::string &list, int &granularity) const
{
    granularity = GetGranularityFromOptionList(list);
    if (granularity < 0) {
        // a misspelt value stays for the engine to name in its message
        std::size_t start, end;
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
    Service.AlertNoteASText(UiString(kivPageCount_ != 0 ? 20 : 21));
}

CKIVStorage *CKIVDocument::AcquirePageStorage(int pageIndex, std::string pageOptionList,
                                              WorkMode work)
{
    const int requested = GetGranularityFromOptionList(pageOptionList);
    if (requested >= 0) {
        CKIVStorage *cached = PageStorage(pageIndex);
        if (cached != nullptr && cached->Granularity() == requested)
            return cached;
    }
    return KeepPageStorage(pageIndex, MakePageStorage(pageIndex, std::move(pageOptionList), work));
}

int CKIVDocument::OpenEnginePage(int pageNumber, const std::string &pageOptionList,
                                 bool countImages, bool interrupted)
{
    if (pageNumber > kivPageCount_) {
        AlertPageUnavailable();
        return -1;
    }
    KIV *kiv = kiv_;
    const int doc = kivDoc_;
    const char *list = pageOptionList.c_str();
    int page = -1;
    const int err = KIV_guard(kiv, [&] {
        if (countImages)
            ReadImageCountIfNeeded();
        page = KIV_open_page(kiv, doc, pageNumber, list);
    });
    if (err != 0) {
        if (interrupted)
            KivInterruptException(true);
        else
            KivException(true);
        return -1;
    }
    if (page < 0) {
        Service.AlertNoteASText(FormatUiString(19, KIV_get_errmsg(kiv)));
        EngineMessageShown();
        return -1;
    }
    return page;
}

std::unique_ptr<CKIVStorage>
CKIVDocument::MakePageStorage(int pageIndex, std::string pageOptionList, WorkMode work)
{
    if (pageIndex < 0 || pageIndex >= hostPageCount_)
        return nullptr;
    if (kiv_ == nullptr || kivDoc_ < 0)
        return nullptr;
    int granularity = 0;
    PreparePageOptionList(pageOptionList, granularity);
    KIV *kiv = kiv_;
    const int page = OpenEnginePage(pageIndex + 1, pageOptionList, true, true);
    if (page < 0)
        return nullptr;
    std::unique_ptr<CKIVStorage> storage =
        CreateStorage(page, pageIndex + 1, granularity, pageOptionList);
    int filled = storage->AcquireContent(nullptr, work);
    // the content may have replaced the engine object: close the page only on the live one
    if (kiv_ == kiv && KIV_guard(kiv, [&] { KIV_close_page(kiv, page); }) != 0) {
        storage.reset();
        KivInterruptException(true);
        return nullptr;
    }
    if (filled != 0)
        return nullptr;
    storage->DisableKivPage();
    return storage;
}

CKIVStorage *CKIVDocument::AcquireCurrentPageStorage(const std::string &pageOptionList,
                                                     WorkMode work)
{
    return pages_.Activate(AcquirePageStorage(CurrentPageIndex(), pageOptionList, work));
}

CKIVStorage *CKIVDocument::OpenKIVStorage(std::string pageOptionList, const KivRect *)
{
    const int pageNumber = CurrentPageIndex() + 1;
    int granularity = 0;
    PreparePageOptionList(pageOptionList, granularity);
    pages_.Deactivate();
    if (kiv_ == nullptr || kivDoc_ < 0)
        return nullptr;
    const int page = OpenEnginePage(pageNumber, pageOptionList, true, false);
    if (page < 0)
        return nullptr;
    kivPage_ = page;
    return pages_.Activate(CreateStorage(page, pageNumber, granularity, pageOptionList));
}

} // namespace kivplugin
