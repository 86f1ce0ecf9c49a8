// Page content storages: acquisition from the engine, selection, and delivery to the clipboard
// and the external file.
#include "storage.h"

#include "document.h"
#include "find.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "pageimages.h"
#include "service.h"
#include "session.h"
#include "words.h"

#include <cstdio>

namespace kivplugin
{
namespace
{

// The largest file the plug-in reads whole into memory (a KIVML temporary file for the clipboard).
constexpr std::int64_t kMaxClipboardFile = std::int64_t(512) << 20;

// The output file named in the session's configuration. Without a configuration it is empty, which
// WriteText takes as no file named.
std::string external_file()
{
    CKivConfiguration *c = SessionConfiguration();
    return c != nullptr ? c->GetExternalFile() : std::string();
}

// Holds a host path and the file opened from it for one scope. The destructor closes the file
// before it releases the path, and skips whichever was not obtained. Use one object for one open,
// since a second open would overwrite the handles of the first.
struct HostFile {
    kh::Path path = nullptr;
    kh::File file = nullptr;
    ~HostFile()
    {
        // every write was checked where it happened: a close or release the host refuses
        // leaves the plug-in nothing to do
        HostBestEffort([this] {
            if (file != nullptr)
                gHost.asx->file_close(file);
            if (path != nullptr)
                gHost.asx->path_release(Service.GetDefFileSys(), path);
        });
    }
    bool open(const std::string &utf8Path, int mode)
    {
        Service.GetPluginRootPath(); // the default file system
        file = HostCallOr<kh::File>(nullptr, [&]() -> kh::File {
            // The path goes straight into the member, so the destructor still releases it when
            // opening the file fails afterwards.
            path = Service.ASPathFromUTF8(utf8Path);
            if (path == nullptr)
                return nullptr;
            return gHost.asx->file_open(Service.GetDefFileSys(), path, mode);
        });
        return file != nullptr;
    }
    // Succeeds only when the host took every byte; a short write counts as a failure. Empty input
    // succeeds without a host call.
    bool write(const std::string &bytes)
    {
        if (bytes.empty())
            return true;
        return HostCallOr(false, [&] {
            return gHost.asx->file_write(file, bytes.data(), bytes.size()) ==
                   static_cast<std::int64_t>(bytes.size());
        });
    }
};

} // namespace

// The character put after each unit of copied text. Zero means no separator, and CopyToMemory then
// adds nothing.
char16_t UnitSeparator(int granularity)
{
    switch (granularity) {
    case kGranWord:
        return u' ';
    case kGranLine:
    case kGranZone:
    case kGranPage:
        return u'\n';
    default:
        return 0;
    }
}

// Returns 0 on success, else the host's error number. An error whose number is 0 becomes 1, so
// that it cannot pass for success. The clipboard is emptied first, so callers check that they have
// something to put there before calling.
int PutClipboard(const char *flavour, const void *data, std::size_t length)
{
    try {
        gHost.mac->clear_scrap();
        gHost.mac->put_scrap_flavour(flavour, data, length);
    } catch (const kh::HostError &e) {
        return e.number() != 0 ? e.number() : 1;
    }
    return 0;
}

// True only when the whole file was read. After a short read the bytes that did arrive stay in the
// buffer, so the result must be checked: with a size of 10 and reads of 6 and then 0, the buffer
// holds 6 bytes and the answer is false. A file of exactly 512 MiB is still accepted.
bool ReadHostFile(const std::string &utf8Path, std::string &bytes)
{
    bytes.clear();
    HostFile f;
    if (!f.open(utf8Path, 1))
        return false;
    return HostCallOr(false, [&] {
        std::int64_t size = gHost.asx->file_size(f.file);
        if (size < 0 || size > kMaxClipboardFile)
            return false;
        bytes.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        // The host may deliver less than asked, so reading goes on from where the last piece
        // ended. Zero or a negative count ends the loop, which would otherwise never finish on a
        // file that shrank.
        while (got < bytes.size()) {
            std::int64_t n = gHost.asx->file_read(f.file, bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return got == static_cast<std::size_t>(size);
    });
}

bool WriteHostFile(const std::string &utf8Path, const void *data, std::size_t length)
{
    HostFile f;
    if (!f.open(utf8Path, 6))
        return false;
    return f.write(std::string(static_cast<const char *>(data), length));
}

// std::remove needs a POSIX path, hence the conversion. Its result is ignored, so a file that was
// never written is no error.
void DeleteHostFile(const std::string &utf8Path)
{
    if (utf8Path.empty())
        return;
    std::string posix = Service.GetPOSIXPath(utf8Path);
    std::remove(posix.c_str());
}

// Puts the trailer option into an existing braced kivml group, right after the brace:
// "kivml={a=1}" becomes "kivml={ trailer=true a=1}". With no such group, or a value without a
// brace, a new group is added at the end of the list.
void AddKIVMLTrailer(std::string &list)
{
    std::optional<OptionSpan> group = FindOption(list, "kivml");
    if (group && group->value < list.size() && list[group->value] == '{') {
        list.insert(group->value + 1, " trailer=true ");
        return;
    }
    list += " kivml={trailer=true}";
}

// ---- plain storage
// --------------------------------------------------------------------------------

CKIVStorage::CKIVStorage(CKIVDocument *document, int pageHandle, int pageNumber, int granularity)
    : document_(document), pageHandle_(pageHandle), pageNumber_(pageNumber),
      granularity_(granularity)
{
    if (document == nullptr || pageNumber < 1)
        return;
    // without the page's object the storage has no host page: it neither draws nor maps
    // points, and its text is still extracted
    HostBestEffort([this, document, pageNumber] {
        kh::PDDoc pd = gHost.av->doc_pddoc(document->avDoc());
        kh::PDPage page =
            pd != nullptr ? gHost.pdmodel->doc_acquire_page(pd, pageNumber - 1) : nullptr;
        if (page != nullptr) {
            // The storage keeps the page's object and not the page itself, so the page can be
            // released at once. AcquirePDPage gets a page back from that object whenever one is
            // needed.
            UpdatePageCoseObj(page);
            gHost.pdmodel->page_release(page);
        }
    });
}

CKIVStorage::~CKIVStorage() = default;

void CKIVStorage::AddWord(std::unique_ptr<CKIVWord> word) { words_.push_back(std::move(word)); }

KIV *CKIVStorage::GetKIV() const
{
    return document_ != nullptr ? document_->Engine().GetKIV() : nullptr;
}

// The host counts pages from 0 and pageNumber_ from 1, so host page 4 is stored as 5. The host
// calls are not guarded here; the constructor wraps this call in HostBestEffort.
void CKIVStorage::UpdatePageCoseObj(kh::PDPage page)
{
    pageObject_ = gHost.cos->page_object(page);
    pageNumber_ = gHost.pdmodel->page_number(page) + 1;
}

// Null when the storage has no page object or the host refuses. A page that is returned must go
// back through ReleasePDPage.
kh::PDPage CKIVStorage::AcquirePDPage() const
{
    if (pageObject_.doc == nullptr)
        return nullptr;
    return HostCallOr<kh::PDPage>(nullptr,
                                  [this] { return gHost.cos->page_from_object(pageObject_); });
}

void CKIVStorage::ReleasePDPage(kh::PDPage page) const
{
    if (page == nullptr)
        return;
    HostBestEffort([page] { gHost.pdmodel->page_release(page); });
}

// The page number counted from 0, asked of the host again because pages may have moved since the
// storage was made. If pageNumber_ is 5 and a page is inserted before it, the host answers 5,
// which is returned, and pageNumber_ becomes 6. Without an answer the remembered number is used,
// here 4.
int CKIVStorage::GetPageNum()
{
    kh::PDPage page = AcquirePDPage();
    if (page == nullptr)
        return pageNumber_ - 1;
    const int n = HostCallOr(pageNumber_ - 1, [page] { return gHost.pdmodel->page_number(page); });
    ReleasePDPage(page);
    pageNumber_ = n + 1;
    return n;
}

// Null for an index out of range, so callers need not check the count first.
CKIVWord *CKIVStorage::GetNthWord(int index) const
{
    if (index < 0 || index >= GetNumOfWords())
        return nullptr;
    return words_[static_cast<std::size_t>(index)].get();
}

// The sum runs in 64 bits and is cut to INT32_MAX at the end, so a huge page cannot wrap to a
// negative length. The three totals below work the same way.
int CKIVStorage::GetTotalTextLength() const
{
    long long n = 0;
    for (const auto &w : words_)
        n += w->GetTextLen();
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int CKIVStorage::GetTotalNumOfChars() const
{
    long long n = 0;
    for (const auto &w : words_)
        n += w->GetNumOfChars();
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int CKIVStorage::GetTotalNumOfGlyphs() const
{
    long long n = 0;
    for (const auto &w : words_)
        n += w->GetNumOfGlyphs();
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int CKIVStorage::GetTotalNumOfUnmappedGlyphs() const
{
    long long n = 0;
    for (const auto &w : words_)
        n += w->GetNumOfUnmappedGlyphs();
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int CKIVStorage::GetNumOfInAreaImages() const { return kivplugin::GetNumOfInAreaImages(images_); }

int CKIVStorage::GetNumOfSelectedImages() const
{
    return kivplugin::GetNumOfSelectedImages(images_);
}

// Returns 0 without writing when there is no session, configuration, statistic or file name.
// Otherwise the file's POSIX path is the base from which the images are written, with the
// session's image options.
int CKIVStorage::WriteImages(CKIVImageStatistic *statistic)
{
    CKivConfiguration *c = SessionConfiguration();
    if (c == nullptr || statistic == nullptr || Session == nullptr)
        return 0;
    const std::string options =
        Session->GetOptionsCollection()->ImageOptionsList()->GetOptionList();
    // images cannot go to the clipboard: without a destination folder the user names their
    // file; none named (the dialog cancelled), nothing is written, least of all into the
    // working folder
    const std::string file =
        c->HasMode(kModeExternalFile) ? c->GetExternalFile() : c->AskExternalFile();
    if (file.empty())
        return 0;
    const std::string base = Service.GetPOSIXPath(file);
    return kivplugin::WriteImages(images_, *c, options, base, pageNumber_, *statistic);
}

void CKIVStorage::ReportImageProperties()
{
    std::string text = ImagePropertiesReportText(images_);
    if (!text.empty())
        Service.AlertNoteASText(text);
}

// Searches this page's words and returns the number of hits. Marks from an earlier search are
// cleared first. The count covers all hits, although only one word keeps its mark: with hits in
// words 3 and 8, word 3 stays marked and word 8 does not.
int CKIVStorage::Find(CKIVDocFindMonitor *monitor, CKivFindModeProperty *property)
{
    if (monitor == nullptr || property == nullptr)
        return 0;
    for (const auto &w : words_) {
        w->Select(false);
        w->Found(false);
    }
    FindWords words;
    words.count = GetNumOfWords();
    words.nth = [this](int i) { return GetNthWord(i); };
    const int hits = FindInWords(words, *monitor, *property);
    // the drawing scrolls to each word marked found: one mark, on the first hit in reading
    // order, so that the view ends on it and not on the last hit drawn
    bool first = true;
    for (const auto &w : words_)
        if (w->Found()) {
            w->Found(first);
            first = false;
        }
    return hits;
}

// Reads the page's words and images from the engine, as the enabled modes ask. A null area means
// the whole page. Without a host page nothing is read and the result is 0; without an engine, an
// open document or a page handle it is -1. The page's geometry is taken from the host first,
// because glyphs and image boxes are placed with it.
int CKIVStorage::AcquireContent(const KivRect *area, WorkMode work)
{
    kh::PDPage page = AcquirePDPage();
    if (page == nullptr || document_ == nullptr)
        return 0;
    int rotation = 0;
    kh::Matrix matrix{1, 0, 0, 1, 0, 0};
    kh::FixedRect box{0, 0, 0, 0};
    // what the host could not give stays upright, untransformed and empty
    HostBestEffort([&] {
        rotation = gHost.pdmodel->page_rotation(page);
        gHost.pdmodel->page_default_matrix(page, &matrix);
        if (!gHost.pdmodel->page_box(page, "CropBox", &box))
            gHost.pdmodel->page_box(page, "MediaBox", &box);
    });
    // Rotation, matrix and box are copies by now, so the page can go before the engine is asked,
    // and the returns below have nothing to release.
    ReleasePDPage(page);

    KIV *kiv = GetKIV();
    const int doc = document_->Engine().GetKIVDoc();
    const int handle = pageHandle_;
    if (kiv == nullptr || doc < 0 || handle < 0)
        return -1;
    CKivConfiguration *configuration = SessionConfiguration();
    const bool readText = work == WorkMode::Find || SessionHasEnabledMode(kModeKIVML) ||
                          SessionHasEnabledMode(kModeUnicodeText);
    // texts are kept only in the UTF-16 format (set for Unicode text output, or by find)
    const bool utf16 = document_->Engine().Utf16Text();
    const int pageIndex = pageNumber_ - 1;
    double height = 0;
    // An error here skips both the text and the image part, but still reaches EndPageRead at the
    // end.
    int err = KIV_guard(
        kiv, [&] { height = KIV_zolt_get_number(kiv, doc, "pages[%d]/height", pageIndex); });
    if (readText && err == 0) {
        WordContext context;
        context.kiv = kiv;
        context.page = handle;
        context.doc = doc;
        context.fonts = &document_->Engine().FontMap();
        context.configuration = configuration;
        context.storage = this;
        context.document = document_;
        err = ReadEnginePageUnits(kiv, handle, [&](const char *text, int len) {
            // The word is stored before its glyphs are read, so the storage owns it even when that
            // fails. Outside the UTF-16 format it gets no text and length 0, because the engine's
            // bytes could not be read as UTF-16 units.
            words_.push_back(std::make_unique<CKIVWord>(
                utf16 ? reinterpret_cast<const std::uint16_t *>(text) : nullptr, utf16 ? len : 0,
                context));
            return words_.back()->AcquireGlyphList(rotation, matrix, height);
        });
    }
    if (SessionHasEnabledMode(kModeImages) && err == 0) {
        ImageContext context;
        context.kiv = kiv;
        context.doc = doc;
        context.page = handle;
        context.configuration = configuration;
        context.storage = this;
        context.document = document_;
        KivIntRect intArea{0, 0, 0, 0};
        // The area may have been dragged in any direction, so its corners are sorted: left 200,
        // right 50, bottom 700, top 100 becomes 50, 100, 200, 700.
        if (area != nullptr)
            intArea = {std::min(area->left, area->right), std::min(area->bottom, area->top),
                       std::max(area->left, area->right), std::max(area->bottom, area->top)};
        const KivIntRect *a = area != nullptr ? &intArea : nullptr;
        const bool onClick = configuration != nullptr && configuration->HasMode(kModeImageOnClick);
        // The engine hands out one image per call and null after the last. The index counts them
        // from 0 in that order.
        for (int index = 0;; ++index) {
            const KIV_image_info *info = nullptr;
            err = KIV_guard(kiv, [&] { info = KIV_get_image_info(kiv, handle); });
            if (err != 0 || info == nullptr)
                break;
            images_.push_back(std::make_unique<CKIVImage>(*info, context, index));
            CKIVImage *image = images_.back().get();
            if ((err = image->EngineError()) != 0)
                break;
            image->CalculateBox(rotation, matrix, box, height);
            // CalculateBox comes first because these tests need the image's place on the page.
            // OverArea is asked only with the click mode on, and only for an image that InArea
            // turned down.
            if (!image->InArea(a) && onClick)
                image->OverArea(a);
            // With no area to choose by, each image is selected as it is read.
            if (a == nullptr)
                image->Select(true);
        }
    }
    // Every read that got as far as the engine ends here, failed or not. Only Done counts as
    // success.
    return document_->Engine().EndPageRead(err) == CEngineDocument::PageRead::Done ? 0 : -1;
}

// Appends the words' text to the buffer, each word followed by the separator, the last one too:
// "ab" and "cd" at word granularity give "ab cd " and a count of 6. The count is the length of the
// whole buffer, including anything it held before.
int CKIVStorage::CopyToMemory(std::u16string &buffer, int &count, bool all)
{
    const char16_t sep = UnitSeparator(granularity_);
    for (const auto &w : words_) {
        if (!all && !w->Select())
            continue;
        // A word without text adds nothing here but still gets its separator below.
        if (w->GetText() != nullptr && w->GetTextLen() > 0)
            buffer.append(reinterpret_cast<const char16_t *>(w->GetText()),
                          static_cast<std::size_t>(w->GetTextLen()));
        if (sep != 0)
            buffer.push_back(sep);
    }
    count = static_cast<int>(buffer.size());
    return 0;
}

std::u16string CKIVStorage::SelectedText()
{
    std::u16string text;
    // One extra unit per word leaves room for the separators. Selected words need at most this
    // much, so appending does not have to grow the buffer.
    text.reserve(static_cast<std::size_t>(GetTotalTextLength()) + words_.size());
    int count = 0;
    CopyToMemory(text, count, false);
    return text;
}

int CKIVStorage::Copy(KivCopyMode)
{
    std::u16string text = SelectedText();
    // nothing selected: the clipboard keeps what the user put there
    if (text.empty())
        return 0;
    // The clipboard takes a length in bytes: 3 UTF-16 units are passed as 6.
    return PutClipboard(kFlavourUTF16, text.data(), text.size() * sizeof(char16_t)) == 0 ? 0 : -1;
}

// Writes text as UTF-16LE, either as a new file with a byte order mark or at the end of an
// existing one. Returns 0, or -1 after a failure; a failed open or write is also reported to the
// user.
int CKIVStorage::WriteText(const std::u16string &text, bool append)
{
    const std::string file = external_file();
    if (file.empty())
        return -1; // no file named: the save dialog was cancelled
    HostFile f;
    if (!f.open(file, append ? 2 : 6)) {
        // A file that cannot be opened for appending is written as a new one. WriteToFile collects
        // the selected text again, the same text AppendToFile passed in, and calls back with
        // append off, so this cannot repeat.
        if (append)
            return WriteToFile(0);
        Service.AlertNoteASText(FormatUiString(kUiCannotWriteFile, file));
        return -1;
    }
    bool ok = true;
    if (append) {
        ok = HostCallOr(false, [&] {
            std::int64_t size = gHost.asx->file_size(f.file);
            return size >= 0 && gHost.asx->file_seek(f.file, size);
        });
        // A UTF-16LE space divides the new text from the old. The length 2 must be given, since
        // the literal holds a zero byte at which the string would otherwise end.
        ok = ok && f.write(std::string("\x20\x00", 2));
    } else {
        ok = f.write(std::string("\xFF\xFE", 2));
    }
    // Once a step has failed nothing more is written, and all failures share the one alert below.
    ok = ok && f.write(Utf16LeBytes(text));
    if (!ok) {
        Service.AlertNoteASText(FormatUiString(kUiCannotWriteFile, file));
        return -1;
    }
    return 0;
}

int CKIVStorage::WriteToFile(KivSaveMode) { return WriteText(SelectedText(), false); }

int CKIVStorage::AppendToFile(KivSaveMode) { return WriteText(SelectedText(), true); }

// Marks or clears the words and the images in the selected area. With quick copy on, a new
// selection is also delivered at once, so the words must be marked before that, as the delivery
// collects only selected ones.
void CKIVStorage::Select(bool flag, WorkMode work)
{
    // find marks the words it found for the next drawing to scroll to; other work does not
    if (work != WorkMode::Find)
        for (const auto &w : words_)
            w->Found(false);
    if (work == WorkMode::Find || SessionHasEnabledMode(kModeKIVML) ||
        SessionHasEnabledMode(kModeUnicodeText)) {
        for (const auto &w : words_)
            w->Select(flag);
        // Delivered on a selection only: a deselection (find clears every page it passes)
        // must not replace the clipboard or the file with nothing.
        if (flag && work != WorkMode::Find && SessionHasEnabledMode(kModeQuickCopy)) {
            // One destination per selection: the clipboard unless the external file is enabled,
            // then the end of that file in append mode, else a new file.
            if (!SessionHasEnabledMode(kModeExternalFile))
                Copy(1);
            else if (SessionHasEnabledMode(kModeAppend))
                AppendToFile(0);
            else
                WriteToFile(0);
        }
    }
    if (SessionHasEnabledMode(kModeImages))
        for (const auto &i : images_)
            if (i->InSelectedArea())
                i->Select(flag);
}

// Draws the selected words and then the selected images; with nothing selected the result is 0.
int CKIVStorage::DrawSelection(kh::PageView view)
{
    int result = 0;
    for (const auto &w : words_)
        if (w->Select())
            result = w->DrawSelection(view);
    for (const auto &i : images_)
        if (i->IsSelected())
            result = i->DrawSelection(view);
    return result;
}

// ---- KIVML storage
// ------------------------------------------------------------------------------------

CKIVXMLStorage::CKIVXMLStorage(CKIVDocument *document, int pageHandle, int pageNumber,
                               int granularity, const std::string &pageOptionList)
    : CKIVStorage(document, pageHandle, pageNumber, granularity), pageOptionList_(pageOptionList)
{
    kind_ = kStorageKIVML;
    // Only the name is fixed here. AcquireContent fills the file, Copy and WriteToFile deliver
    // from it, and RemoveTempFile deletes it.
    tempPath_ = Service.GetTempFilePath(".kivml");
}

CKIVXMLStorage::~CKIVXMLStorage() { RemoveTempFile(); }

// Clearing the path makes a second call do nothing, so the destructor can follow a Copy that
// already removed the file.
void CKIVXMLStorage::RemoveTempFile()
{
    if (tempPath_.empty())
        return;
    DeleteHostFile(tempPath_);
    tempPath_.clear();
}

// Reads words and images as the plain storage does, then, for a selection only, has the document
// write this page as KIVML to the temporary file. A search or a failed read leaves the file
// unwritten.
int CKIVXMLStorage::AcquireContent(const KivRect *area, WorkMode work)
{
    int result = CKIVStorage::AcquireContent(area, work);
    if (result != 0 || work != WorkMode::Selection)
        return result;
    if (Session == nullptr || tempPath_.empty())
        return 0;
    KivmlPass pass;
    pass.fileName = Service.GetPOSIXPath(tempPath_);
    pass.elements = "options=true docinfo=false docxmp=false";
    pass.pageOptionList = pageOptionList_;
    pass.page = pageNumber_;
    pass.trailerWithPage = false;
    bool opened = false;
    // Set before the pass runs, so it tells that writing was tried and not that it succeeded.
    wroteKIVML_ = true;
    // Only an engine error makes the result -1; any other end of the pass counts as 0.
    return document_->WriteKIVML(pass, opened) == KivmlPassEnd::EngineError ? -1 : 0;
}

// Delivers the temporary file as UTF-8 and then deletes it, so one pass serves one Copy. An
// unreadable or empty file leaves the clipboard as it was and gives 0.
int CKIVXMLStorage::Copy(KivCopyMode)
{
    std::string bytes;
    int result = 0;
    if (ReadHostFile(tempPath_, bytes) && !bytes.empty())
        result = PutClipboard(kFlavourUTF8, bytes.data(), bytes.size()) == 0 ? 0 : -1;
    RemoveTempFile();
    return result;
}

// Copies the temporary file and does not delete it, so it can be delivered again until the storage
// goes. A nonzero result from CopyFile is reported to the user and returned unchanged.
int CKIVXMLStorage::WriteToFile(KivSaveMode)
{
    const std::string file = external_file();
    int result = Service.CopyFile(tempPath_, file);
    if (result != 0)
        Service.AlertNoteASText(FormatUiString(kUiCannotWriteFile, file));
    return result;
}

// KIVML takes the same path for both calls and bypasses WriteText, so neither a byte order mark
// nor a dividing space is added.
int CKIVXMLStorage::AppendToFile(KivSaveMode mode) { return WriteToFile(mode); }

} // namespace kivplugin
