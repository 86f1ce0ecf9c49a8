// The engine side of a document: the engine object, opening with the password loop, the
// numbers read from the document, and recovery after engine errors.
#include "engine_document.h"

#include "config.h"
#include "dlg_password.h"
#include "helpers.h"
#include "secret.h"
#include "service.h"

namespace kivplugin
{
namespace
{

// The one failure that makes OpenKIVDocument start asking for a password: after another error
// number from the first open it returns -1 without a dialog.
constexpr int kErrWrongPassword = 8104;

} // namespace

void CKivPasswordMode::Password(const std::string &text)
{
    // The old bytes are overwritten first, since the assignment may release their buffer or reuse
    // only part of it. The given text must therefore not be the reference that Password() returns.
    WipePassword();
    password_ = text;
}

void CKivPasswordMode::WipePassword() { WipeString(password_); }

CEngineDocument::CEngineDocument(CEngineDocumentClient *client) : client_(client) {}

// The option list is wiped as well, because it can hold the password. The client is not told: a
// CKIVDocument declares its engine first, so its page storages are gone before this runs.
CEngineDocument::~CEngineDocument()
{
    password_.reset();
    WipeString(optionList_);
    fonts_.Clear();
    if (kiv_ != nullptr)
        KIV_delete(kiv_);
    kiv_ = nullptr;
}

// Overwrites kiv_ without deleting it, so an object held before must be deleted first, as
// RenewEngine does. On -1, kiv_ is null when no object could be made, but stays set when the
// general options raised.
int CEngineDocument::StartKiv()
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

bool CEngineDocument::SetTextFormat(bool utf16)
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

CEngineDocument::PageRead CEngineDocument::EndPageRead(int guardError)
{
    if (guardError != 0) {
        // The recovery replaces the engine object, so page and document handles that the caller
        // took before are no longer valid.
        KivException(true);
        return PageRead::Raised;
    }
    KIV *kiv = kiv_;
    int errnum = 0;
    KIV_guard(kiv, [&] { errnum = KIV_get_errnum(kiv); });
    if (errnum == 0)
        return PageRead::Done;
    Service.AlertNoteASText(KIV_get_errmsg(kiv));
    EngineMessageShown();
    return PageRead::Noted;
}

bool CEngineDocument::AddPasswordToOptionList(std::string &optionList, const std::string &password)
{
    std::optional<std::string> quoted = QuoteOptionValue(password);
    if (!quoted)
        return false;
    SetOptionValue(optionList, "password", *quoted);
    WipeString(*quoted);
    return true;
}

void CEngineDocument::ReadDocumentNumbers()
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

// Returns the engine's handle or -1. A password already in the state is tried first; a
// wrong-password error then starts the dialog loop, which ends on success, on a dialog left
// without OK, on an engine exception or once asking is switched off.
int CEngineDocument::OpenKIVDocument(std::string path, std::string optionList)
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
        // Each try replaces the kept list, so the former one, which may hold a password, is wiped
        // before. Disable(false) opens with this kept list again.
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
            // Leaving here keeps ok true and handle negative, so the function returns -1 without
            // an engine message.
            if (ActivatePasswordDialog() != kDialogOK)
                break;
            if (!password_->Password().empty())
                AddPasswordToOptionList(optionList, password_->Password());
            ok = open();
            if (!ok)
                break;
            if (handle < 0 && password_->DoAskPassword())
                Service.AlertNoteASText(UiString(kUiWrongPassword));
            // With kRequired added above, the state becomes 0x10001, which IsPasswordResolved
            // accepts. It refuses 0x1 alone, and CSession::FindNext then does not search.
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

int CEngineDocument::ActivatePasswordDialog()
{
    if (password_ == nullptr)
        return 0;
    return RunPasswordDialog(password_.get());
}

// Disable(true) closes the engine document but keeps path_ and optionList_, so that Disable(false)
// can open it again without the password dialog. With a document still open, or no path yet,
// Disable(false) changes the flag only.
void CEngineDocument::Disable(bool flag)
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

void CEngineDocument::CloseKIVDocument()
{
    if (kivDoc_ < 0)
        return;
    // Told while kivDoc_ is still valid, so that the client can close the engine page its active
    // storage reads.
    if (client_ != nullptr)
        client_->ClosingEngineDocument();
    // Closed in every output mode: a document left open in the engine object would add one
    // more open document with every reopen.
    KIV *kiv = kiv_;
    // The member is reset before the engine call, so a raise during the close leaves no handle
    // that a later call would close again.
    int doc = kivDoc_;
    kivDoc_ = -1;
    fonts_.Clear();
    if (kiv != nullptr && KIV_guard(kiv, [&] { KIV_close_document(kiv, doc); }) != 0)
        KivException(false);
}

void CEngineDocument::KivException(bool reopen)
{
    // Copied before RenewEngine deletes the object that the message is read from.
    std::string message = kiv_ != nullptr ? KIV_get_errmsg(kiv_) : "";
    Service.AlertNoteASText(message);
    EngineMessageShown();
    RenewEngine(reopen);
}

void CEngineDocument::KivInterruptException(bool reopen)
{
    std::string message = kiv_ != nullptr ? KIV_get_errmsg(kiv_) : "";
    bool goOn = Service.AlertConfirmASText(message);
    EngineMessageShown();
    // The answer only sets the flag; the engine is renewed either way.
    cancelled_ = goOn ? 0 : 1;
    RenewEngine(reopen);
}

// After an engine error: what was read from the engine goes, a new engine object replaces the old
// one, and the document is opened again on it when asked.
void CEngineDocument::RenewEngine(bool reopen)
{
    // Must come before KIV_delete: CKIVDocument clears its page cache here, and those storages are
    // read from the old object.
    if (client_ != nullptr)
        client_->ReplacingEngine();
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

// A count of -1 stands for not read yet, so a document with 0 images is not asked again.
void CEngineDocument::ReadImageCountIfNeeded()
{
    // inside the caller's engine try frame
    if (imageCount_ < 0 && SessionHasEnabledMode(kModeImages))
        imageCount_ =
            static_cast<std::int32_t>(KIV_zolt_get_number(kiv_, kivDoc_, "length:images"));
}

} // namespace kivplugin
