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

// Keeps one document object per host document and opens each through the engine with the session's
// current options. NewDocument makes an object, hands it any kept password, stores it and opens
// it; FindDocument only looks it up. An accepted options dialog replaces the options and then
// drops the documents, so that later ones open with the new settings. The documents point into the
// find state held here, which is why StopSession takes them down first.
CSession *Session = nullptr;

namespace
{

// Makes the document object the data of the host's selection. The old selection is cleared first,
// and with a null document that is all that happens.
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
    findProperty_ = std::make_unique<CKivFindModeProperty>();
    findMonitor_ = std::make_unique<CFindMonitor>();
    options_ = std::make_unique<CKivOptionsCollection>();
}

CSession::~CSession() { StopSession(); }

// Asks the host for its folder and keeps the mapped path. The host's path object is released as
// soon as its text is taken, and a failed call leaves the folder empty.
void CSession::FindResourceSearchPath()
{
    // without the host's answer there is no default resource folder
    const std::string folder = HostCallOr(std::string(), [] {
        kh::FileSys fs = nullptr;
        kh::Path p = gHost.asx->special_folder(1, 13, false, &fs);
        if (p == nullptr)
            return std::string();
        std::string path = Service.GetASPathString(p);
        gHost.asx->path_release(fs, p);
        return path;
    });
    resourcePath_ = CMapResourcePath(folder);
}

void CSession::StartSession() { AddDefaultResourceSearchPath(); }

// Joins up to two quoted folders, the plug-in's own without its last character and the resource
// folder, with one space. A folder that is empty or cannot be quoted is left out, along with its
// space. The resource folder is also skipped when the options already have a default one.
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

// Documents go first because each was made with a plain pointer to findProperty_. A second call
// finds everything empty, so the destructor may follow an explicit stop.
void CSession::StopSession()
{
    ClearDocCollection();
    keptPasswords_.clear();
    findMonitor_.reset();
    findProperty_.reset();
    options_.reset();
}

CKIVDocument *CSession::FindDocument(kh::AVDoc avDoc) const
{
    if (avDoc == nullptr)
        return nullptr;
    auto it = documents_.find(avDoc);
    return it == documents_.end() ? nullptr : it->second.get();
}

CKIVDocument *CSession::NewDocument(kh::AVDoc avDoc)
{
    if (avDoc == nullptr)
        return nullptr;
    if (CKIVDocument *existing = FindDocument(avDoc))
        return existing;
    auto made = std::make_unique<CKIVDocument>(avDoc, findProperty_.get());
    if (made->Engine().GetKIV() == nullptr)
        return nullptr;
    // The password must be handed over before EnsureOpenKIVDocument below, which is where the file
    // is opened. It is moved out, so it serves one object only.
    if (auto kept = keptPasswords_.find(avDoc); kept != keptPasswords_.end()) {
        made->Engine().AdoptPasswordMode(std::move(kept->second));
        keptPasswords_.erase(kept);
    }
    CKIVDocument *document = made.get();
    documents_.emplace(avDoc, std::move(made));
    EnsureOpenKIVDocument(avDoc, document);
    return document;
}

// Returns the engine's document handle, negative when the document is not open. An open document
// is left alone, so repeated calls cost little.
int CSession::EnsureOpenKIVDocument(kh::AVDoc avDoc, CKIVDocument *document)
{
    if (document == nullptr)
        return -1;
    std::string list = WithoutKivmlOption(
        options_ != nullptr ? options_->DocumentOptionsList()->GetOptionList() : "");
    if (document->Engine().GetKIVDoc() < 0 && !document->Engine().Disable()) {
        std::string path = document->Engine().GetDocPath();
        if (path.empty()) {
            std::string host = Service.GetDocumentPath(avDoc);
            // The UTF-8 byte order mark goes before the host's path, so the path passed on is not
            // empty even when the host names none.
            path = "\xEF\xBB\xBF" + (host.empty() ? host : Service.GetPOSIXPath(host));
        }
        int handle = document->Engine().OpenKIVDocument(path, list);
        if (handle < 0) {
            if (IsSkorrelToolActive() && document->Engine().GetKIV() != nullptr) {
                Service.AlertNoteASText(FormatUiString(
                    kUiCannotOpenDocument, KIV_get_errmsg(document->Engine().GetKIV())));
                execSkorrelTool(nullptr);
            }
            // One failure disables the document, so later calls skip the open and the alert does
            // not come back.
            document->Engine().Disable(true);
        } else {
            set_selection(avDoc, document);
        }
    }
    return document->Engine().GetKIVDoc();
}

void CSession::RemoveDocument(kh::AVDoc avDoc)
{
    auto it = documents_.find(avDoc);
    if (it != documents_.end())
        DeleteDocument(it);
    ForgetPassword(avDoc);
    if (avDoc != nullptr)
        HostBestEffort([avDoc] { gHost.av->doc_clear_selection(avDoc, true); });
}

void CSession::ForgetPassword(kh::AVDoc avDoc) { keptPasswords_.erase(avDoc); }

void CSession::ClearDocCollection()
{
    // Takes begin() anew each time, so no iterator is held while a document is being destroyed.
    while (!documents_.empty())
        DeleteDocument(documents_.begin());
}

void CSession::DeleteDocument(std::map<kh::AVDoc, std::unique_ptr<CKIVDocument>>::iterator it)
{
    std::unique_ptr<CKIVDocument> gone = std::move(it->second);
    documents_.erase(it);
}

CKIVDocument *CSession::DrawDocument() const
{
    for (const auto &[av, d] : documents_)
        if (d->Drawing().Registered())
            return d.get();
    return nullptr;
}

void CSession::ResetCollection()
{
    kh::AVDoc front = FrontAVDoc();
    if (front == nullptr)
        return;
    // The clipboard is the user's: a configuration change does not empty it. Each document
    // removes the drawing registration as it goes. A password that opened a document stays with
    // its host document for the objects made anew.
    for (auto &[av, d] : documents_) {
        const CKivPasswordMode *m = d->Engine().PasswordMode();
        if (m != nullptr && m->IsPasswordRequired() && m->IsPasswordResolved())
            keptPasswords_[av] = d->Engine().TakePasswordMode();
    }
    ClearDocCollection();
    // Only the front document is made again here, and only while the tool is active; the others
    // wait for their next NewDocument call.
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
    // The dialog edits a copy, so any result but OK leaves the session's options and documents
    // untouched.
    CKivOptionsCollection copy(*options_);
    int result = RunConfigurationDialog(&copy);
    if (result == kDialogOK) {
        options_->ResetOptions(&copy);
        ResetCollection();
    }
    return result;
}

} // namespace kivplugin
