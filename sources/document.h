// A document open in the host (CKIVDocument): its engine document (engine_document.h), page
// cache (page_cache.h) and drawing registration (draw.h), with the whole-document outputs and
// find. Its functions are in document.cpp, outputs.cpp and find.cpp.
#ifndef KIVPLUGIN_DOCUMENT_H
#define KIVPLUGIN_DOCUMENT_H

#include "draw.h"
#include "engine_document.h"
#include "helpers.h"
#include "host.h"
#include "page_cache.h"
#include "storage.h"

#include <cstdint>
#include <kivlib.h>
#include <memory>
#include <string>

namespace kivplugin
{

class CKivFindModeProperty;
class CKIVDocFindMonitor;

// One KIVML pass over pages of a document (CKIVDocument::WriteKIVML).
struct KivmlPass {
    std::string fileName;        // POSIX path, UTF-8 (a byte-order mark before it marks it so)
    const char *elements = "";   // the document-level elements of the KIVML options
    std::string pageOptionList;  // for every page
    int page = -1;               // one page (1-based); 0 the view's current page, -1 all pages
    bool progress = false;       // a progress bar that the person can cancel the pass with
    bool trailerWithPage = true; // the trailer with the last page's call, else a call of its own
};

// How a KIVML pass ended.
enum class KivmlPassEnd {
    Done,
    NotOpened,   // the second document did not open, and the engine raised nothing
    EngineError, // the engine raised: the person was told, the engine object renewed
};

// Counts of one whole-document pass.
struct content_stat {
    std::int32_t length = 0; // UTF-16 units of the gathered text
    std::int32_t characters = 0;
    std::int32_t units = 0; // words, lines, zones or pages by granularity
    std::int32_t glyphs = 0;
    std::int32_t unmapped = 0;
};

// A document open in the host: its engine document, its page storages, find's position in it and
// its part in the page-view drawing; with the whole-document outputs and find.
class CKIVDocument : private CEngineDocumentClient
{
  public:
    CKIVDocument(kh::AVDoc avDoc, CKivFindModeProperty *findProperty);
    ~CKIVDocument();
    CKIVDocument(const CKIVDocument &) = delete;
    CKIVDocument &operator=(const CKIVDocument &) = delete;

    // storages: the page cache owns them all
    CPageCache &Pages() { return pages_; }
    const CPageCache &Pages() const { return pages_; }
    // Closes the engine page the active storage reads, if any; no storage is active then.
    void CloseActiveStorage();
    // What a whole page's storage made for the work with the page option list holds: the list as
    // the engine page is opened with it, and what is read (CKIVStorage::Recipe).
    std::string PageRecipe(std::string pageOptionList, WorkMode work) const;
    // The cached storage of a page (0-based) that the work would make with the list, or none.
    CKIVStorage *PageStorage(int pageIndex, const std::string &pageOptionList, WorkMode work);
    // A new storage of the whole page's content, or none when the engine could not give it
    // (the person was told). Not cached.
    std::unique_ptr<CKIVStorage> MakePageStorage(int pageIndex, std::string pageOptionList,
                                                 WorkMode work);
    // Keeps a page's storage in the cache; answers it, or none when the page is unknown.
    CKIVStorage *KeepPageStorage(int pageIndex, std::unique_ptr<CKIVStorage> storage);
    // The cached storage of the page made with the recipe the work would make its own with, else
    // a new one, cached.
    CKIVStorage *AcquirePageStorage(int pageIndex, std::string pageOptionList, WorkMode work);
    CKIVStorage *AcquireCurrentPageStorage(const std::string &pageOptionList, WorkMode work);
    // The active storage closed, the cached one of the page for the work and list (or none)
    // becomes active.
    CKIVStorage *SetActivePageStorage(int pageIndex, const std::string &pageOptionList,
                                      WorkMode work);
    CKIVStorage *SetActiveCurrentPageStorage(const std::string &pageOptionList, WorkMode work);
    // A storage of an area of the current page, active, its engine page left open for the
    // content.
    CKIVStorage *OpenKIVStorage(std::string pageOptionList, const KivRect *area);
    // The current page of the host document's page view (0-based), 0 without a view.
    int CurrentPageIndex() const;

    // page-view drawing
    CDrawRegistration &Drawing() { return drawing_; }
    const CDrawRegistration &Drawing() const { return drawing_; }

    // whole-document outputs
    int CopyAll(bool currentPage);
    int SaveAll(bool currentPage);
    // The text of the current page or of all pages as UTF-16 units; false when nothing was
    // gathered (no pages, or the buffer could not grow).
    bool AcquireWholeDocContent(content_stat &stat, bool currentPage, CTextBuffer &text);
    int CopyAllXML(int granularity, content_stat &stat, bool currentPage);
    int SaveAllXML(bool currentPage);
    // The KIVML of pages written by a second engine document on the document's file: opened with
    // the session's document options, the pass's elements and file, and the password; the pages
    // processed, the trailer written, the second document closed. `opened` tells whether it
    // opened. An engine error while a page with progress is written asks whether to go on.
    KivmlPassEnd WriteKIVML(const KivmlPass &pass, bool &opened);
    int CopyXMP();
    int SaveXMP();
    int CopyBookmarks();
    void ReportCopyStatistic(int granularity, const content_stat &stat);

    // find: 0, or -1 when the current page cannot be extracted
    int Find(bool flag);

    // accessors
    CEngineDocument &Engine() { return engine_; }
    const CEngineDocument &Engine() const { return engine_; }
    kh::AVDoc avDoc() const { return avDoc_; }
    CKIVStorage *GetKIVStorage() const { return pages_.Active(); }
    int GetNumOfPages() const { return hostPageCount_; }
    bool BookmarkChanged() const { return bookmarksChanged_ != 0; }
    void BookmarkChanged(bool flag) { bookmarksChanged_ = flag ? 1 : 0; }
    CKivFindModeProperty *GetFindMode() const { return findProperty_; }
    CKIVDocFindMonitor *GetFindMonitor() const { return findMonitor_.get(); }

  private:
    void ClosingEngineDocument() override { CloseActiveStorage(); }
    void ReplacingEngine() override { pages_.Clear(); }

    // The page list with the granularity word added when it names none, and the top-down
    // options of the configuration; the granularity goes to `granularity`.
    void PreparePageOptionList(std::string &list, int &granularity) const;
    void AlertPageUnavailable();
    // Opens a page (1-based) of the engine document: its handle, or -1 when it cannot, the
    // person told why (a failed call reported as an interruption or as an engine failure).
    int OpenEnginePage(int pageNumber, const std::string &pageOptionList, bool countImages,
                       bool interrupted);
    std::unique_ptr<CKIVStorage> CreateStorage(int pageHandle, int pageNumber, int granularity,
                                               const std::string &pageOptionList);
    // The host page object of a page (0-based); false when the host has none.
    bool PageObject(int pageIndex, kh::CosObj &object) const;

    // first, so that it goes last: the storages are read from its engine object
    CEngineDocument engine_{this};
    kh::AVDoc avDoc_ = nullptr;
    std::int32_t hostPageCount_ = 0;
    std::int16_t bookmarksChanged_ = 0;
    CKivFindModeProperty *findProperty_ = nullptr;
    std::unique_ptr<CKIVDocFindMonitor> findMonitor_;
    CPageCache pages_;
    CDrawRegistration drawing_{this};
};

} // namespace kivplugin

#endif
