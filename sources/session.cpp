// The session of documents: their collection, the search path and the options dialog.
#include "session.h"

#include "commands.h"
#include "dlg_config.h"
#include "dlg_find.h"
#include "document.h"
#include "find.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "service.h"

namespace kivplugin
{

CSession *Session = nullptr;

namespace
{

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
        if (d->Drawing().Registered())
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
            d->Drawing().Register();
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
