// Page content storages: what the engine extracted from one page or an area of it (text units
// with their glyph boxes, image placements), delivered as UTF-16 text to the clipboard or the
// external file, or as KIVML written by a second engine document through a temporary file.
//
// The clipboard convention of every copy: UTF-16 text in host byte order under the flavour
// "utxt", KIVML (UTF-8) under "TEXT"; the length is the data's own, with no terminating zero.
#ifndef KIVPLUGIN_STORAGE_H
#define KIVPLUGIN_STORAGE_H

#include "geom.h"
#include "host.h"

#include <cstdint>
#include <kivlib.h>
#include <memory>
#include <string>
#include <vector>

namespace kivplugin
{

class CKIVDocument;
class CKIVWord;
class CKIVImage;
class CKIVImageStatistic;
class CKIVDocFindMonitor;
class CKivFindModeProperty;

using KivCopyMode = int;
using KivSaveMode = int;

inline constexpr std::uint32_t kStoragePlain = 0xC1;
inline constexpr std::uint32_t kStorageKIVML = 0xC2;

// Clipboard flavours.
inline constexpr const char *kFlavourUTF16 = "utxt";
inline constexpr const char *kFlavourUTF8 = "TEXT";

// The work a storage is made or selected for: what it extracts and delivers depends on it.
enum class WorkMode {
    Selection,     // a selection with the text tool
    WholeDocument, // the current page or all pages to the clipboard or a file
    Find,
};

// The separator after one text unit at a granularity; 0 for none. Zone and page units are
// always followed by a line feed so that they never run together.
char16_t UnitSeparator(int granularity);

// Puts data on the host clipboard (cleared first) under one flavour; 0, or a host error number.
int PutClipboard(const char *flavour, const void *data, std::size_t length);

class CKIVStorage
{
  public:
    CKIVStorage(CKIVDocument *document, int pageHandle, int pageNumber, int granularity);
    virtual ~CKIVStorage();
    CKIVStorage(const CKIVStorage &) = delete;
    CKIVStorage &operator=(const CKIVStorage &) = delete;

    // 0 or -1. The area (page space) is none for a whole page. Find reads the words whatever
    // the output; a selection in KIVML output also writes the page's KIVML.
    virtual int AcquireContent(const KivRect *area, WorkMode work);
    virtual int Copy(KivCopyMode mode);
    // Appends the units' text with their separators to `buffer` (only selected units unless
    // `all`); count becomes the buffer's length.
    virtual int CopyToMemory(std::u16string &buffer, int &count, bool all);
    virtual int AppendToFile(KivSaveMode mode);
    virtual int WriteToFile(KivSaveMode mode);

    std::uint32_t GetStorageMode() const { return kind_; }
    int Granularity() const { return granularity_; }
    KIV *GetKIV() const;
    int GetKIVPage() const { return pageHandle_; }
    CKIVDocument *GetDocument() const { return document_; }
    kh::CosObj GetPageCosObj() const { return pageObject_; }
    void DisableKivPage() { pageHandle_ = -1; }
    bool ImageOnClick() const { return imageOnClick_ != 0; }
    void ImageOnClick(bool flag) { imageOnClick_ = flag ? 1 : 0; }
    int GetPageNum();
    int StoredPageNumber() const { return pageNumber_; }
    // What a whole page's storage was made with: the option list the engine page was opened with
    // and what was read of it (CKIVDocument::PageRecipe). A cached storage serves only a command
    // that would make its own with the same recipe.
    const std::string &Recipe() const { return recipe_; }
    void Recipe(std::string recipe) { recipe_ = std::move(recipe); }
    // Whether the storage can serve another command as it is.
    virtual bool Reusable() const { return true; }
    void UpdatePageCoseObj(kh::PDPage page);
    kh::PDPage AcquirePDPage() const;
    void ReleasePDPage(kh::PDPage page) const;

    int GetNumOfWords() const { return static_cast<int>(words_.size()); }
    CKIVWord *GetNthWord(int index) const;
    int GetTotalTextLength() const;
    int GetTotalNumOfChars() const;
    int GetTotalNumOfGlyphs() const;
    int GetTotalNumOfUnmappedGlyphs() const;
    // Takes ownership of a word (in reading order).
    void AddWord(std::unique_ptr<CKIVWord> word);
    const std::vector<std::unique_ptr<CKIVWord>> &Words() const { return words_; }

    // Selects or deselects the words (when the output or find reads them) and the images in the
    // selected area. A selection other than find's delivers it at once with quick copy, and
    // leaves no word marked as found.
    void Select(bool flag, WorkMode work);
    int DrawSelection(kh::PageView view);
    int Find(CKIVDocFindMonitor *monitor, CKivFindModeProperty *property);

    // images
    const std::vector<std::unique_ptr<CKIVImage>> &Images() const { return images_; }
    int GetNumOfInAreaImages() const;
    int GetNumOfSelectedImages() const;
    int WriteImages(CKIVImageStatistic *statistic);
    void ReportImageProperties();

  protected:
    // The selected units' text as UTF-16 units.
    std::u16string SelectedText();
    // Writes UTF-16 units to the external file: created with the byte-order mark, or appended
    // after one blank. 0, or -1 when the file cannot be opened or written (after the alert).
    int WriteText(const std::u16string &text, bool append);

    CKIVDocument *document_;
    std::int32_t pageHandle_;
    std::int32_t pageNumber_;
    std::int16_t imageOnClick_ = 0;
    kh::CosObj pageObject_{};
    int granularity_;
    std::uint32_t kind_ = kStoragePlain;
    std::string recipe_;
    std::vector<std::unique_ptr<CKIVWord>> words_;
    std::vector<std::unique_ptr<CKIVImage>> images_;
};

class CKIVXMLStorage : public CKIVStorage
{
  public:
    CKIVXMLStorage(CKIVDocument *document, int pageHandle, int pageNumber, int granularity,
                   const std::string &pageOptionList);
    ~CKIVXMLStorage() override;

    int AcquireContent(const KivRect *area, WorkMode work) override;
    int Copy(KivCopyMode mode) override;
    int AppendToFile(KivSaveMode mode) override;
    int WriteToFile(KivSaveMode mode) override;
    // Not once the page's KIVML went to the clipboard, which takes its file.
    bool Reusable() const override { return !wroteKIVML_ || !tempPath_.empty(); }

    const std::string &TempFilePath() const { return tempPath_; }

  private:
    void RemoveTempFile();

    std::string pageOptionList_;
    std::string tempPath_;
    bool wroteKIVML_ = false;
};

// Reads a whole file through the host file system; false when it cannot be opened or read.
bool ReadHostFile(const std::string &utf8Path, std::string &bytes);
// Writes bytes to a file through the host file system (created or truncated); false on failure.
bool WriteHostFile(const std::string &utf8Path, const void *data, std::size_t length);
// Deletes a file named by a UTF-8 path (no host operation for it: the platform's).
void DeleteHostFile(const std::string &utf8Path);
// The engine-page reader of the page storages and the copy of all pages: the text units of an
// open engine page, one after the other, each handed to `unit(text, len)` (the text in the
// engine's output format, len its length, never negative), which reads what else it needs of the
// unit and answers its own guarded calls' result. 0 at the page's end; the guard's result of the
// first call that raised otherwise (the engine object is then in its error state). Either way the
// caller hands the result to CEngineDocument::EndPageRead.
template <class F> int ReadEnginePageUnits(KIV *kiv, int page, F &&unit)
{
    for (;;) {
        const char *text = nullptr;
        int len = 0;
        int err = KIV_guard(kiv, [&] { text = KIV_get_text(kiv, page, &len); });
        if (err != 0 || text == nullptr)
            return err;
        if ((err = unit(text, len < 0 ? 0 : len)) != 0)
            return err;
    }
}
// Inserts the KIVML trailer request into a page option list: " trailer=true " after the "{"
// that follows the first "kivml" key, else " kivml={trailer=true}" appended.
void AddKIVMLTrailer(std::string &pageOptionList);

} // namespace kivplugin

#endif
