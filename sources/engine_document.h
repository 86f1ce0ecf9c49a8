// The engine side of one document open in the host: the engine object, the document opened on
// it (with the password loop), the numbers read from it, the fonts met on its pages, and the
// recovery after an engine error (a new engine object, the document opened again).
#ifndef KIVPLUGIN_ENGINE_DOCUMENT_H
#define KIVPLUGIN_ENGINE_DOCUMENT_H

#include "words.h"

#include <cstdint>
#include <kivlib.h>
#include <memory>
#include <string>

namespace kivplugin
{

// The open password of one document. The password lives only as long as the document and is
// wiped when the state is destroyed or the document closes.
class CKivPasswordMode
{
  public:
    enum : std::uint32_t { kRequired = 0x1, kResolved = 0x10000 };
    CKivPasswordMode() = default;
    ~CKivPasswordMode() { WipePassword(); }
    CKivPasswordMode(const CKivPasswordMode &) = delete;
    CKivPasswordMode &operator=(const CKivPasswordMode &) = delete;

    bool IsPasswordRequired() const { return (state_ & kRequired) != 0; }
    bool IsPasswordResolved() const
    {
        return state_ == 0 || (state_ & (kRequired | kResolved)) == (kRequired | kResolved);
    }
    bool DoAskPassword() const { return ask_ != 0; }
    void DoAskPassword(bool flag) { ask_ = flag ? 1 : 0; }
    void Password(const std::string &text);
    const std::string &Password() const { return password_; }
    // Overwrites the password's bytes before they are released.
    void WipePassword();
    std::uint32_t State() const { return state_; }
    void AddState(std::uint32_t bits) { state_ |= bits; }

  private:
    std::uint16_t ask_ = 1;
    std::string password_;
    std::uint32_t state_ = 0;
};

// What the owner of an engine document does when the engine side changes under it.
class CEngineDocumentClient
{
  public:
    // Before the engine document closes: whatever reads an engine page lets it go.
    virtual void ClosingEngineDocument() = 0;
    // Before the engine object is replaced: nothing read from the old one stays.
    virtual void ReplacingEngine() = 0;

  protected:
    ~CEngineDocumentClient() = default;
};

class CEngineDocument
{
  public:
    // client: told of closes and replacements (none: nobody is).
    explicit CEngineDocument(CEngineDocumentClient *client = nullptr);
    ~CEngineDocument();
    CEngineDocument(const CEngineDocument &) = delete;
    CEngineDocument &operator=(const CEngineDocument &) = delete;

    int StartKiv();
    // Sets the engine's text output format (UTF-16 or UTF-8); false after an engine exception
    // (not handled). The storages read texts in the format set last.
    bool SetTextFormat(bool utf16);
    bool Utf16Text() const { return utf16Text_; }
    int OpenKIVDocument(std::string path, std::string optionList);
    // Adds or replaces the "password" option, its value braced so that blanks, braces and "="
    // stay inside it. False (list unchanged) when the password cannot be held by an option list.
    static bool AddPasswordToOptionList(std::string &optionList, const std::string &password);
    int ActivatePasswordDialog();
    void Disable(bool flag);
    bool Disable() const { return disabled_ != 0; }
    void CloseKIVDocument();
    void KivException(bool reopen);
    void KivInterruptException(bool reopen);
    // How a read of an engine page ended, given the guard's result of the read: a raise ran the
    // recovery with reopen (KivException); an error the engine only noted was shown to the
    // person as its message.
    enum class PageRead { Done, Raised, Noted };
    PageRead EndPageRead(int guardError);

    // fonts met on the document's pages (vertical flag and metrics by engine font id)
    int AddFontToCollection(int fontId)
    {
        return fonts_.AddFontToCollection(kiv_, kivDoc_, fontId);
    }
    bool IsFontInCollection(int fontId) const { return fonts_.IsFontInCollection(fontId); }
    bool IsVerticalFont(int fontId) const { return fonts_.IsVerticalFont(fontId); }
    CKivFontMap &FontMap() { return fonts_; }

    // password state
    bool IsPasswordResolved() const
    {
        return password_ != nullptr && password_->IsPasswordResolved();
    }
    bool DoAskPassword() const { return password_ != nullptr && password_->DoAskPassword(); }
    CKivPasswordMode *PasswordMode() { return password_.get(); }
    // The password state leaves the document (a fresh one stays), for the next document object
    // of the same host document, which takes it over in place of its own before its first open.
    std::unique_ptr<CKivPasswordMode> TakePasswordMode()
    {
        std::unique_ptr<CKivPasswordMode> kept = std::move(password_);
        password_ = std::make_unique<CKivPasswordMode>();
        return kept;
    }
    void AdoptPasswordMode(std::unique_ptr<CKivPasswordMode> mode)
    {
        if (mode != nullptr)
            password_ = std::move(mode);
    }

    KIV *GetKIV() const { return kiv_; }
    int GetKIVDoc() const { return kivDoc_; }
    // The engine page open for the active storage, -1 for none.
    int GetKIVPage() const { return kivPage_; }
    void SetKIVPage(int page) { kivPage_ = page; }
    std::string GetDocPath() const { return path_; }
    int GetNumOfKivPages() const { return kivPageCount_; }
    int GetNumOfImages() const { return imageCount_; }
    int GetNumOfBookmarks() const { return bookmarkCount_; }
    bool HasXMP() const { return hasXMP_ != 0; }
    bool Cancelled() const { return cancelled_ != 0; }
    void Cancelled(bool flag) { cancelled_ = flag ? 1 : 0; }
    // How many engine messages were shown to the user so far: a pass that showed one does not
    // report the empty result as "no text" on top of it.
    int EngineMessagesShown() const { return engineMessagesShown_; }
    void EngineMessageShown() { ++engineMessagesShown_; }

    // Reads "length:images" once while the image output is on (inside an engine try frame).
    void ReadImageCountIfNeeded();

  private:
    void ReadDocumentNumbers();
    void RenewEngine(bool reopen);

    CEngineDocumentClient *client_ = nullptr;
    KIV *kiv_ = nullptr;
    std::int32_t kivDoc_ = -1;
    std::int32_t kivPage_ = -1;
    std::int32_t kivPageCount_ = 0;
    std::int32_t imageCount_ = -1;
    std::int32_t bookmarkCount_ = 0;
    std::int16_t cancelled_ = 0;
    std::string path_;
    std::int16_t hasXMP_ = 0;
    std::int16_t disabled_ = 0;
    int engineMessagesShown_ = 0;
    bool utf16Text_ = false;
    std::string optionList_; // holds the password while the document is open
    std::unique_ptr<CKivPasswordMode> password_ = std::make_unique<CKivPasswordMode>();
    CKivFontMap fonts_;
};

} // namespace kivplugin

#endif
