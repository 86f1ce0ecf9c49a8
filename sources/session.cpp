// The session of documents and the documents' engine objects: opening with the password loop,
// recovery after engine errors, the page-storage cache and the page-view drawing registration.
#include "session.h"

#include "commands.h"
#include "dlg_config.h"
#include "dlg_find.h"
#include "dlg_password.h"
#include "find.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "secret.h"
#include "service.h"
#include "storage.h"

#include <algorithm>
#include <cstring>

namespace kivplugin
{

CSession *Session = nullptr;

namespace
{

constexpr int kErrWrongPassword = 8104;

kh::PDDoc pddoc_of(kh::AVDoc av)
{
    if (av == nullptr)
        return nullptr;
    return HostCallOr<kh::PDDoc>(nullptr, [av] { return gHost.av->doc_pddoc(av); });
}

void set_selection(kh::AVDoc av, CKIVDocument *document)
{
    if (av == nullptr)
        return;
    HostBestEffort([av, document] {
        gHost.av->doc_clear_selection(av, true);
        if (document != nullptr)
            gHost.av->doc_set_selection(av, g.atSkorrelSelection, document, true);
    });
}

} // namespace

// ---- password state
// -------------------------------------------------------------------------------

void CKivPasswordMode::Password(const std::string &text)
{
    WipePassword();
    password_ = text;
}

void CKivPasswordMode::WipePassword() { WipeString(password_); }

// ---- documents
// ------------------------------------------------------------------------------------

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
        findMonitor_ = new CKIVDocFindMonitor(findProperty_);
        findMonitor_->Initialize();
    }
    pages_.Position(findMonitor_);
    password_ = new CKivPasswordMode();
}

CKIVDocument::~CKIVDocument()
{
    UnRegisterDrawProc();
    CloseKIVDocument();
    pages_.Clear();
    pages_.Position(nullptr);
    delete findMonitor_;
    findMonitor_ = nullptr;
    delete password_;
    password_ = nullptr;
    WipeString(optionList_);
    fonts_.Clear();
    if (kiv_ != nullptr)
        KIV_delete(kiv_);
    kiv_ = nullptr;
}

int CKIVDocument::StartKiv()
{
    kivDoc_ = -1;
    kivPage_ = -1;
    // font ids number the fonts as one engine document met them: a new one starts afresh
    fonts_.Clear();
    kiv_ = KIV_new();
    if (kiv_ == nullptr)
        return -1;
    std::string general = SessionOptionList(&CKivOptionsCollection::GeneralOptionsList);
    const bool utf16 = SessionHasEnabledMode(kModeUnicodeText);
    const char *list = general.c_str();
    KIV *kiv = kiv_;
    int err = KIV_guard(kiv, [&] {
        KIV_set_option(kiv, list);
        if (utf16)
            KIV_set_option(kiv, "outputformat=utf16");
    });
    utf16Text_ = utf16 && err == 0;
    if (err != 0) {
        Service.AlertNoteASText(KIV_get_errmsg(kiv));
        return -1;
    }
    return 0;
}

bool CKIVDocument::SetTextFormat(bool utf16)
{
    KIV *kiv = kiv_;
    if (kiv == nullptr)
        return false;
    const char *format = utf16 ? "outputformat=utf16" : "outputformat=utf8";
    if (KIV_guard(kiv, [&] { KIV_set_option(kiv, format); }) != 0)
        return false;
    utf16Text_ = utf16;
    return true;
}

bool CKIVDocument::AddPasswordToOptionList(std::string &optionList, const std::string &password)
{
    std::optional<std::string> quoted = QuoteOptionValue(password);
    if (!quoted)
        return false;
    SetOptionValue(optionList, "password", *quoted);
    WipeString(*quoted);
    return true;
}

void CKIVDocument::ReadDocumentNumbers()
{
    // inside the caller's engine try frame
    kivPageCount_ = static_cast<std::int32_t>(KIV_zolt_get_number(kiv_, kivDoc_, "length:pages"));
    hasXMP_ = KIV_zolt_get_number(kiv_, kivDoc_, "type:/Root/Metadata") == 7 ? 1 : 0;
    bookmarkCount_ =
        static_cast<std::int32_t>(KIV_zolt_get_number(kiv_, kivDoc_, "length:bookmarks"));
    if (kivPageCount_ < 0)
        kivPageCount_ = 0;
    if (bookmarkCount_ < 0)
        bookmarkCount_ = 0;
}

int CKIVDocument::OpenKIVDocument(std::string path, std::string optionList)
{
    path_ = path;
    if (password_->IsPasswordRequired() && !password_->IsPasswordResolved() &&
        !password_->DoAskPassword())
        return -1;
    if (kiv_ == nullptr)
        return -1;
    if (password_->IsPasswordRequired() && !password_->Password().empty())
        AddPasswordToOptionList(optionList, password_->Password());

    int handle = -1, errnum = 0;
    // one open in its own try frame; false after an engine exception
    auto open = [&]() {
        WipeString(optionList_);
        optionList_ = optionList;
        const char *p = path_.c_str();
        const char *l = optionList_.c_str();
        KIV *kiv = kiv_;
        handle = -1;
        errnum = 0;
        int err = KIV_guard(kiv, [&] {
            handle = KIV_open_document(kiv, p, 0, l);
            if (handle >= 0) {
                kivDoc_ = handle;
                ReadDocumentNumbers();
            } else {
                errnum = KIV_get_errnum(kiv);
            }
        });
        return err == 0;
    };
    bool ok = open();
    if (ok && handle < 0 && errnum == kErrWrongPassword) {
        password_->AddState(CKivPasswordMode::kRequired);
        do {
            if (ActivatePasswordDialog() != kDialogOK)
                break;
            if (!password_->Password().empty())
                AddPasswordToOptionList(optionList, password_->Password());
            ok = open();
            if (!ok)
                break;
            if (handle < 0 && password_->DoAskPassword())
                Service.AlertNoteASText(UiString(32));
            if (handle >= 0)
                password_->AddState(CKivPasswordMode::kResolved);
        } while (handle < 0 && password_->DoAskPassword());
    }
    WipeString(optionList);
    if (!ok) {
        kivDoc_ = -1;
        KivException(false);
        return -1;
    }
    kivDoc_ = handle;
    return kivDoc_;
}

int CKIVDocument::ActivatePasswordDialog()
{
    if (password_ == nullptr)
        return 0;
    return RunPasswordDialog(password_);
}

void CKIVDocument::Disable(bool flag)
{
    disabled_ = flag ? 1 : 0;
    if (flag) {
        CloseKIVDocument();
        return;
    }
    if (kiv_ == nullptr || kivDoc_ >= 0 || path_.empty())
        return;
    const char *p = path_.c_str();
    const char *l = optionList_.c_str();
    KIV *kiv = kiv_;
    int handle = -1;
    int err = KIV_guard(kiv, [&] {
        handle = KIV_open_document(kiv, p, 0, l);
        if (handle >= 0) {
            kivDoc_ = handle;
            ReadDocumentNumbers();
        }
    });
    if (err != 0) {
        kivDoc_ = -1;
        KivException(false);
        return;
    }
    kivDoc_ = handle;
}

void CKIVDocument::CloseKIVDocument()
{
    if (kivDoc_ < 0)
        return;
    CloseActiveStorage();
    // Closed in every output mode: a document left open in the engine object would add one
    // more open document with every reopen.
    KIV *kiv = kiv_;
    int doc = kivDoc_;
    kivDoc_ = -1;
    fonts_.Clear();
    if (kiv != nullptr && KIV_guard(kiv, [&] { KIV_close_document(kiv, doc); }) != 0)
        KivException(false);
}

void CKIVDocument::KivException(bool reopen)
{
    std::string message = kiv_ != nullptr ? KIV_get_errmsg(kiv_) : "";
    Service.AlertNoteASText(message);
    EngineMessageShown();
    RenewEngine(reopen);
}

void CKIVDocument::KivInterruptException(bool reopen)
{
    std::string message = kiv_ != nullptr ? KIV_get_errmsg(kiv_) : "";
    bool goOn = Service.AlertConfirmASText(message);
    EngineMessageShown();
    cancelled_ = goOn ? 0 : 1;
    RenewEngine(reopen);
}

// After an engine error: the storages go, a new engine object replaces the old one, and the
// document is opened again on it when asked.
void CKIVDocument::RenewEngine(bool reopen)
{
    pages_.Clear();
    if (kiv_ != nullptr)
        KIV_delete(kiv_);
    kiv_ = nullptr;
    StartKiv();
    if (!reopen || kiv_ == nullptr || path_.empty())
        return;
    std::string list = SessionOptionList(&CKivOptionsCollection::DocumentOptionsList);
    const char *p = path_.c_str();
    const char *l = list.c_str();
    KIV *kiv = kiv_;
    int handle = -1;
    if (KIV_guard(kiv, [&] { handle = KIV_open_document(kiv, p, 0, l); }) != 0) {
        // a new object once more, the document stays closed until the next open
        KIV_delete(kiv_);
        kiv_ = nullptr;
        StartKiv();
        return;
    }
    kivDoc_ = handle;
}

// ---- storages
// -------------------------------------------------------------------------------------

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
        AddGranularityToOptionList(kGranWord, list);
        granularity = kGranWord;
    }
    AddTopDownToOptionList(SessionHasMode(kModeTopDownInput), SessionHasMode(kModeTopDownOutput),
                           list);
}

void CKIVDocument::ReadImageCountIfNeeded()
{
    // inside the caller's engine try frame
    if (imageCount_ < 0 && SessionHasEnabledMode(kModeImages))
        imageCount_ =
            static_cast<std::int32_t>(KIV_zolt_get_number(kiv_, kivDoc_, "length:images"));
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

std::unique_ptr<CKIVStorage>
CKIVDocument::MakePageStorage(int pageIndex, std::string pageOptionList, WorkMode work)
{
    if (pageIndex < 0 || pageIndex >= hostPageCount_)
        return nullptr;
    if (kiv_ == nullptr || kivDoc_ < 0)
        return nullptr;
    int granularity = 0;
    PreparePageOptionList(pageOptionList, granularity);
    if (pageIndex + 1 > kivPageCount_) {
        AlertPageUnavailable();
        return nullptr;
    }
    KIV *kiv = kiv_;
    const int doc = kivDoc_;
    const char *list = pageOptionList.c_str();
    int page = -1;
    int err = KIV_guard(kiv, [&] {
        ReadImageCountIfNeeded();
        page = KIV_open_page(kiv, doc, pageIndex + 1, list);
    });
    if (err != 0) {
        KivInterruptException(true);
        return nullptr;
    }
    if (page < 0) {
        Service.AlertNoteASText(FormatUiString(19, KIV_get_errmsg(kiv)));
        EngineMessageShown();
        return nullptr;
    }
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
    if (pageNumber > kivPageCount_) {
        AlertPageUnavailable();
        return nullptr;
    }
    KIV *kiv = kiv_;
    const int doc = kivDoc_;
    const char *list = pageOptionList.c_str();
    int page = -1;
    int err = KIV_guard(kiv, [&] {
        ReadImageCountIfNeeded();
        page = KIV_open_page(kiv, doc, pageNumber, list);
    });
    if (err != 0) {
        KivException(true);
        return nullptr;
    }
    if (page < 0) {
        Service.AlertNoteASText(FormatUiString(19, KIV_get_errmsg(kiv)));
        EngineMessageShown();
        return nullptr;
    }
    kivPage_ = page;
    return pages_.Activate(CreateStorage(page, pageNumber, granularity, pageOptionList));
}

// ---- page-view drawing
// ------------------------------------------------------------------------------ One registration
// for the plug-in, whose client data is one document. A document that goes away hands the
// registration on to another document that still wants drawing.

void CKIVDocument::RegisterDrawProc()
{
    if (g.drawSkorrelProc == nullptr)
        return;
    try {
        if (g.bSetDrawProc) {
            CKIVDocument *holder = Session != nullptr ? Session->DrawDocument() : nullptr;
            gHost.av->app_unregister_draw(g.drawSkorrelProc, holder != nullptr ? holder : this);
        }
        gHost.av->app_register_draw(g.drawSkorrelProc, this);
        g.bSetDrawProc = true;
    } catch (const kh::HostError &) {
        return;
    }
    if (Session != nullptr)
        for (const auto &[av, d] : Session->Documents())
            d->drawRegistered_ = false;
    drawRegistered_ = true;
}

void CKIVDocument::UnRegisterDrawProc()
{
    if (!g.bSetDrawProc || !drawRegistered_) {
        drawRegistered_ = false;
        return;
    }
    // the registration is given up either way: a host that failed to drop it calls a procedure
    // that finds no document holding it and draws nothing
    HostBestEffort([this] { gHost.av->app_unregister_draw(g.drawSkorrelProc, this); });
    g.bSetDrawProc = false;
    drawRegistered_ = false;
    // another document of the session keeps the drawing going, the front one first
    if (Session == nullptr)
        return;
    kh::AVDoc front = HostCallOr<kh::AVDoc>(nullptr, [] { return gHost.av->app_front_doc(); });
    CKIVDocument *next = Session->FindDocument(front);
    if (next == this || (next != nullptr && (next->kivDoc_ < 0 || next->Disable())))
        next = nullptr;
    for (const auto &[av, d] : Session->Documents())
        if (next == nullptr && d != this && d->kivDoc_ >= 0 && !d->Disable())
            next = d;
    if (next != nullptr)
        next->RegisterDrawProc();
}

// ---- session
// ----------------------------------------------------------------------------------------

CSession::CSession()
{
    FindResourceSearchPath();
    findProperty_ = new CKivFindModeProperty();
    findMonitor_ = new CFindMonitor();
    options_ = new CKivOptionsCollection();
}

CSession::~CSession() { StopSession(); }

void CSession::FindResourceSearchPath()
{
    resourcePath_.clear();
    try {
        kh::FileSys fs = nullptr;
        kh::Path p = gHost.asx->special_folder(1, 13, false, &fs);
        if (p == nullptr)
            return;
        std::string folder = Service.GetASPathString(p);
        gHost.asx->path_release(fs, p);
        if (!folder.empty())
            resourcePath_ = CMapResourcePath(folder);
    } catch (const kh::HostError &) {
        resourcePath_.clear();
    }
}

void CSession::StartSession() { AddDefaultResourceSearchPath(); }

void CSession::AddDefaultResourceSearchPath()
{
    std::string plugin = Service.GetPluginPath();
    if (!plugin.empty())
        plugin.pop_back();
    std::optional<std::string> q = QuoteOptionValue(plugin);
    std::string text = q ? *q : std::string();
    if (!resourcePath_.empty() && options_ != nullptr && !options_->DefaultResourcePathExists()) {
        std::optional<std::string> r = QuoteOptionValue(resourcePath_);
        if (r)
            text += (text.empty() ? "" : " ") + *r;
    }
    if (!text.empty())
        AddSearchPath(text);
}

void CSession::AddSearchPath(const std::string &text)
{
    if (options_ == nullptr)
        return;
    options_->AddSearchPath(text);
    options_->GeneralOptionsList()->SetDefault();
}

void CSession::StopSession()
{
    ClearDocCollection();
    delete findMonitor_;
    findMonitor_ = nullptr;
    delete findProperty_;
    findProperty_ = nullptr;
    delete options_;
    options_ = nullptr;
}

CKIVDocument *CSession::FindDocument(kh::AVDoc avDoc) const
{
    if (avDoc == nullptr)
        return nullptr;
    auto it = documents_.find(avDoc);
    return it == documents_.end() ? nullptr : it->second;
}

void CSession::AddDocument(CKIVDocument *document)
{
    if (document == nullptr || document->avDoc() == nullptr)
        return;
    documents_.emplace(document->avDoc(), document);
}

CKIVDocument *CSession::NewDocument(kh::AVDoc avDoc)
{
    if (avDoc == nullptr)
        return nullptr;
    if (CKIVDocument *existing = FindDocument(avDoc))
        return existing;
    auto *document = new CKIVDocument(avDoc, findProperty_);
    if (document->GetKIV() == nullptr) {
        delete document;
        return nullptr;
    }
    AddDocument(document);
    EnsureOpenKIVDocument(avDoc, document);
    return document;
}

int CSession::EnsureOpenKIVDocument(kh::AVDoc avDoc, CKIVDocument *document)
{
    if (document == nullptr)
        return -1;
    std::string list = WithoutKivmlOption(
        options_ != nullptr ? options_->DocumentOptionsList()->GetOptionList() : "");
    if (document->GetKIVDoc() < 0 && !document->Disable()) {
        std::string path = document->GetDocPath();
        if (path.empty()) {
            std::string host = Service.GetDocumentPath(avDoc);
            path = "\xEF\xBB\xBF" + (host.empty() ? host : Service.GetPOSIXPath(host));
        }
        int handle = document->OpenKIVDocument(path, list);
        if (handle < 0) {
            if (IsSkorrelToolActive() && document->GetKIV() != nullptr) {
                Service.AlertNoteASText(FormatUiString(18, KIV_get_errmsg(document->GetKIV())));
                execSkorrelTool(nullptr);
            }
            document->Disable(true);
        } else {
            set_selection(avDoc, document);
        }
    }
    return document->GetKIVDoc();
}

void CSession::RemoveDocument(kh::AVDoc avDoc)
{
    auto it = documents_.find(avDoc);
    if (it != documents_.end()) {
        CKIVDocument *d = it->second;
        documents_.erase(it);
        delete d;
    }
    if (avDoc != nullptr)
        HostBestEffort([avDoc] { gHost.av->doc_clear_selection(avDoc, true); });
}

void CSession::ClearDocCollection()
{
    while (!documents_.empty()) {
        auto it = documents_.begin();
        CKIVDocument *d = it->second;
        documents_.erase(it);
        delete d;
    }
}

CKIVDocument *CSession::DrawDocument() const
{
    for (const auto &[av, d] : documents_)
        if (d->DrawRegistered())
            return d;
    return nullptr;
}

void CSession::ResetCollection()
{
    kh::AVDoc front = nullptr;
    try {
        front = gHost.av->app_front_doc();
    } catch (const kh::HostError &) {
        return;
    }
    if (front == nullptr)
        return;
    // The clipboard is the user's: a configuration change does not empty it. Each document
    // removes the drawing registration as it goes.
    ClearDocCollection();
    if (IsSkorrelToolActive()) {
        CKIVDocument *d = NewDocument(front);
        if (d != nullptr) {
            d->RegisterDrawProc();
            set_selection(front, d);
        }
    }
}

int CSession::OptionsDialog()
{
    if (options_ == nullptr)
        return 0;
    CKivOptionsCollection copy(*options_);
    int result = RunConfigurationDialog(&copy);
    if (result == kDialogOK) {
        options_->ResetOptions(&copy);
        ResetCollection();
    }
    return result;
}

} // namespace kivplugin
