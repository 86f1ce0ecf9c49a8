// The session of documents: one CSession per host session (global `Session`), one CKIVDocument
// per PDF open in the host, each with its own engine object, password state and page storages.
#ifndef KIVPLUGIN_SESSION_H
#define KIVPLUGIN_SESSION_H

#include "config.h"
#include "geom.h"
#include "host.h"
#include "page_cache.h"
#include "storage.h"
#include "words.h"

#include <cstdint>
#include <kivlib.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kivplugin
{

class CKIVStorage;
class CKIVImageStatistic;
class CKivFindModeProperty;
class CFindMonitor;
class CKIVDocFindMonitor;
class CKIVDocument;
class CSession;

extern CSession *Session;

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

// Counts of one whole-document pass.
struct content_stat {
    std::int32_t length = 0; // UTF-16 units of the gathered text
    std::int32_t characters = 0;
    std::int32_t units = 0; // words, lines, zones or pages by granularity
    std::int32_t glyphs = 0;
    std::int32_t unmapped = 0;
};

class CKIVDocument
{
  public:
    CKIVDocument(kh::AVDoc avDoc, CKivFindModeProperty *findProperty);
    ~CKIVDocument();
    CKIVDocument(const CKIVDocument &) = delete;
    CKIVDocument &operator=(const CKIVDocument &) = delete;

    // engine object and document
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

    // storages: the page cache owns them all
    CPageCache &Pages() { return pages_; }
    const CPageCache &Pages() const { return pages_; }
    // Closes the engine page the active storage reads, if any; no storage is active then.
    void CloseActiveStorage();
    // The cached storage of a page (0-based), or none.
    CKIVStorage *PageStorage(int pageIndex);
    // A new storage of the whole page's content, or none when the engine could not give it
    // (the person was told). Not cached.
    std::unique_ptr<CKIVStorage> MakePageStorage(int pageIndex, std::string pageOptionList,
                                                 WorkMode work);
    // Keeps a page's storage in the cache; answers it, or none when the page is unknown.
    CKIVStorage *KeepPageStorage(int pageIndex, std::unique_ptr<CKIVStorage> storage);
    // The cached storage of the page when its granularity is the list's, else a new one, cached.
    CKIVStorage *AcquirePageStorage(int pageIndex, std::string pageOptionList, WorkMode work);
    CKIVStorage *AcquireCurrentPageStorage(const std::string &pageOptionList, WorkMode work);
    CKIVStorage *SetActivePageStorage(int pageIndex);
    CKIVStorage *SetActiveCurrentPageStorage();
    // A storage of an area of the current page, active, its engine page left open for the
    // content.
    CKIVStorage *OpenKIVStorage(std::string pageOptionList, const KivRect *area);
    // The current page of the host document's page view (0-based), 0 without a view.
    int CurrentPageIndex() const;

    // page-view drawing
    void RegisterDrawProc();
    void UnRegisterDrawProc();
    bool DrawRegistered() const { return drawRegistered_; }

    // whole-document outputs
    int CopyAll(bool currentPage);
    int SaveAll(bool currentPage);
    // The text of the current page or of all pages as UTF-16 units; false when nothing was
    // gathered (no pages, or the buffer could not grow).
    bool AcquireWholeDocContent(content_stat &stat, bool currentPage, std::u16string &text);
    int CopyAllXML(int granularity, content_stat &stat, bool currentPage);
    int SaveAllXML(bool currentPage);
    int CopyXMP();
    int SaveXMP();
    int CopyBookmarks();
    void ReportCopyStatistic(int granularity, const content_stat &stat);

    // find: 0, or -1 when the current page cannot be extracted
    int Find(bool flag);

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
    CKivPasswordMode *PasswordMode() { return password_; }

    // accessors
    KIV *GetKIV() const { return kiv_; }
    int GetKIVDoc() const { return kivDoc_; }
    int GetKIVPage() const { return kivPage_; }
    kh::AVDoc avDoc() const { return avDoc_; }
    CKIVStorage *GetKIVStorage() const { return pages_.Active(); }
    std::string GetDocPath() const { return path_; }
    int GetNumOfPages() const { return hostPageCount_; }
    int GetNumOfKivPages() const { return kivPageCount_; }
    int GetNumOfImages() const { return imageCount_; }
    int GetNumOfBookmarks() const { return bookmarkCount_; }
    bool HasXMP() const { return hasXMP_ != 0; }
    bool BookmarkChanged() const { return bookmarksChanged_ != 0; }
    void BookmarkChanged(bool flag) { bookmarksChanged_ = flag ? 1 : 0; }
    bool Cancelled() const { return cancelled_ != 0; }
    void Cancelled(bool flag) { cancelled_ = flag ? 1 : 0; }
    // How many engine messages were shown to the user so far: a pass that showed one does not
    // report the empty result as "no text" on top of it.
    int EngineMessagesShown() const { return engineMessagesShown_; }
    void EngineMessageShown() { ++engineMessagesShown_; }
    CKivFindModeProperty *GetFindMode() const { return findProperty_; }
    CKIVDocFindMonitor *GetFindMonitor() const { return findMonitor_; }

  private:
    void ReadDocumentNumbers();
    // Reads "length:images" once while the image output is on (inside an engine try frame).
    void ReadImageCountIfNeeded();
    // The page list with the granularity word added when it names none, and the top-down
    // options of the configuration; the granularity goes to `granularity`.
    void PreparePageOptionList(std::string &list, int &granularity) const;
    void AlertPageUnavailable();
    std::unique_ptr<CKIVStorage> CreateStorage(int pageHandle, int pageNumber, int granularity,
                                               const std::string &pageOptionList);
    // The host page object of a page (0-based); false when the host has none.
    bool PageObject(int pageIndex, kh::CosObj &object) const;
    void RenewEngine(bool reopen);

    KIV *kiv_ = nullptr;
    kh::AVDoc avDoc_ = nullptr;
    std::int32_t kivDoc_ = -1;
    std::int32_t kivPage_ = -1;
    std::int32_t hostPageCount_ = 0;
    std::int32_t kivPageCount_ = 0;
    std::int32_t imageCount_ = -1;
    std::int32_t bookmarkCount_ = 0;
    std::int16_t hasXMP_ = 0;
    std::int16_t disabled_ = 0;
    std::int16_t bookmarksChanged_ = 0;
    std::int16_t cancelled_ = 0;
    int engineMessagesShown_ = 0;
    bool utf16Text_ = false;
    std::string path_;
    std::string optionList_; // holds the password while the document is open
    CKivFindModeProperty *findProperty_ = nullptr;
    CKIVDocFindMonitor *findMonitor_ = nullptr;
    CKivPasswordMode *password_ = nullptr;
    CPageCache pages_;
    CKivFontMap fonts_;
    bool drawRegistered_ = false;
};

class CSession
{
  public:
    CSession();
    ~CSession();
    CSession(const CSession &) = delete;
    CSession &operator=(const CSession &) = delete;

    void FindResourceSearchPath();
    void StartSession();
    void AddDefaultResourceSearchPath();
    void AddSearchPath(const std::string &text);
    void StopSession();

    CKivOptionsCollection *GetOptionsCollection() { return options_; }
    CKivFindModeProperty *GetFindMode() { return findProperty_; }
    CFindMonitor *GetFindMonitor() { return findMonitor_; }
    std::string GetDefaultResourcePath() const { return resourcePath_; }
    void StartFindDialog();
    void ShowFindDialog(bool flag);
    void UpdateFindDialog();

    CKIVDocument *FindDocument(kh::AVDoc avDoc) const;
    void AddDocument(CKIVDocument *document);
    CKIVDocument *NewDocument(kh::AVDoc avDoc);
    int EnsureOpenKIVDocument(kh::AVDoc avDoc, CKIVDocument *document);
    void RemoveDocument(kh::AVDoc avDoc);
    void ClearDocCollection();
    void ResetCollection();
    int OptionsDialog();
    void FindNext(kh::AVDoc avDoc, bool flag);

    const std::map<kh::AVDoc, CKIVDocument *> &Documents() const { return documents_; }
    // The document that holds the page-view drawing registration's client data now, or none.
    CKIVDocument *DrawDocument() const;

  private:
    std::string resourcePath_;
    CKivFindModeProperty *findProperty_ = nullptr;
    CFindMonitor *findMonitor_ = nullptr;
    CKivOptionsCollection *options_ = nullptr;
    std::map<kh::AVDoc, CKIVDocument *> documents_;
};

} // namespace kivplugin

#endif
