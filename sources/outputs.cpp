// Whole-document outputs: the text or KIVML of the current page or of all pages, the document's
// XMP and its bookmarks, to the clipboard or the external file, under the progress monitor.
#include "outputs.h"

#include "document.h"
#include "helpers.h"
#include "hostcall.h"
#include "menus.h"
#include "pageimages.h"
#include "secret.h"
#include "service.h"
#include "session.h"
#include "storage.h"
#include "words.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace kivplugin
{
namespace
{

// Bookmark levels deeper than this are indented as this one.
constexpr int kMaxBookmarkIndent = 64;

// Tied to scope so that each early return and exception of a copy or save ends the wait cursor it
// began. CopyAll and SaveAll still hold theirs when they hand over to the XML variants, so the
// begin and end calls nest.
struct WaitCursor {
    WaitCursor()
    {
        HostBestEffort([] { gHost.av->app_begin_wait_cursor(); });
    }
    ~WaitCursor()
    {
        HostBestEffort([] { gHost.av->app_end_wait_cursor(); });
    }
};

} // namespace

// Four blanks per level: level 2 is indented by 8, a negative level by none, and no line by more
// than 256. A null title still yields its line, so the number of lines matches the number of
// bookmarks.
void AppendBookmarkLine(std::string &text, int level, const char *title)
{
    level = std::clamp(level, 0, kMaxBookmarkIndent);
    text.append(static_cast<std::size_t>(level) * 4, ' ');
    if (title != nullptr)
        text += title;
    text += "\r\n";
}

// Each count picks the singular or plural of its own word. The arguments must keep the order that
// the two UI format strings expect; the longer string is used only when some glyphs are unmapped,
// and reuses the glyph word with that count's own number.
std::string CopyStatisticText(int granularity, const content_stat &stat)
{
    const char *unitWord =
        Service.GetGranularityName(granularity, CService::IsSingular(stat.units));
    const char *charWord =
        UiString(CService::IsSingular(stat.characters) ? kUiCharacter : kUiCharacters);
    const char *glyphWord =
        Service.GetGranularityName(kGranGlyph, CService::IsSingular(stat.glyphs));
    if (stat.unmapped == 0)
        return FormatText(UiString(kUiCopyStatistic), stat.units, unitWord, stat.characters,
                          charWord, stat.glyphs, glyphWord);
    const char *unmappedWord =
        Service.GetGranularityName(kGranGlyph, CService::IsSingular(stat.unmapped));
    return FormatText(UiString(kUiCopyStatisticUnknown), stat.units, unitWord, stat.characters,
                      charWord, stat.glyphs, glyphWord, stat.unmapped, unmappedWord);
}

void CKIVDocument::ReportCopyStatistic(int granularity, const content_stat &stat)
{
    Service.AlertNoteASText(CopyStatisticText(granularity, stat));
}

// Collects the pages into `text` and their totals into `stat`, clearing both first. False means
// that no text came, which includes image output, where the pages' images are written instead, and
// running out of memory. After a cancel the pages already read stay in `text`, so the callers copy
// or save that part.
bool CKIVDocument::AcquireWholeDocContent(content_stat &stat, bool currentPage, CTextBuffer &text)
{
    stat = content_stat{};
    text.release();
    CKIVImageStatistic images(this);
    const std::string list = SessionOptionList(&CKivOptionsCollection::PageOptionsList);
    const int granularity = GetGranularityFromOptionList(list);
    const bool imageOutput = SessionHasEnabledMode(kModeImages);
    const int first = currentPage ? CurrentPageIndex() : 0;
    // a document without pages has no current page either
    const int last = hostPageCount_ <= 0 ? first - 1 : currentPage ? first : hostPageCount_ - 1;
    // A cancel left over from an earlier run would otherwise end the page loop before its first
    // page.
    engine_.Cancelled(false);
    bool failed = false;
    // A copy of all pages needs each page's text and counts only: the glyph boxes, the storage
    // and the page cache serve a selection drawn on the page, so pages nobody selects are read
    // straight from the engine and not kept. The current page's storage stays, as its copy
    // selects it afterwards.
    const bool textOnly = !currentPage && !imageOutput && SessionHasEnabledMode(kModeUnicodeText) &&
                          !SessionHasEnabledMode(kModeKIVML);
    // The direct reading works on its own copies, since PageStorage and MakePageStorage below need
    // the session's list as it is, and the page unit rule tests the original granularity.
    std::string textList = list;
    int textGranularity = granularity;
    if (textOnly)
        PreparePageOptionList(textList, textGranularity);
    const char16_t separator = UnitSeparator(textGranularity);
    // The page's text appended to `text` and its counts added to `stat`; false (text and counts
    // untouched) when the page gave nothing, its reason already told as a storage's would be.
    auto readText = [&](int p) {
        if (engine_.GetKIV() == nullptr || engine_.GetKIVDoc() < 0)
            return false;
        KIV *kiv = engine_.GetKIV();
        // Pages are indexed from 0 here and numbered from 1 in the engine.
        const int page = OpenEnginePage(p + 1, textList, false, true);
        if (page < 0)
            return false;
        // Marks where this page begins in `text`; each failure below cuts back to it, so a page is
        // either complete or absent.
        const std::size_t start = text.size();
        content_stat counts{};
        // The callback runs once per text unit. `len` counts UTF-16 code units, not bytes, and is
        // what goes into the character total.
        const int err = ReadEnginePageUnits(kiv, page, [&](const char *t, int len) {
            try {
                text.append(reinterpret_cast<const char16_t *>(t), static_cast<std::size_t>(len));
                if (separator != 0)
                    text.push_back(separator);
            } catch (const std::bad_alloc &) {
                text.truncate(start);
                // The page has to be closed before the exception leaves, because the closing code
                // further down is then never reached.
                KIV_guard(kiv, [&] { KIV_close_page(kiv, page); });
                throw;
            }
            ++counts.units;
            counts.characters += len;
            int glyphs = 0, unmapped = 0;
            // Walks the glyph records of the unit just read, so it has to happen before the next
            // unit is fetched. The guard's result is handed back so that an engine error here
            // reaches the reading loop.
            const int counted = KIV_guard(kiv, [&] {
                for (const KIV_char_info *rec; (rec = KIV_get_char_info(kiv, page)) != nullptr;) {
                    ++glyphs;
                    if (rec->unknown > 0)
                        ++unmapped;
                }
            });
            counts.glyphs += glyphs;
            counts.unmapped += unmapped;
            return counted;
        });
        const CEngineDocument::PageRead end = engine_.EndPageRead(err);
        if (end != CEngineDocument::PageRead::Done)
            text.truncate(start);
        // The order matters: after Raised the page is not touched again, while after Noted it is
        // still closed before its failure is returned.
        if (end == CEngineDocument::PageRead::Raised)
            return false;
        // The handle is compared with the one the page was opened on, since a page number means
        // nothing to a different engine object.
        if (engine_.GetKIV() == kiv && KIV_guard(kiv, [&] { KIV_close_page(kiv, page); }) != 0) {
            text.truncate(start);
            engine_.KivInterruptException(true);
            return false;
        }
        if (end == CEngineDocument::PageRead::Noted)
            return false;
        // A line feed separates pages, and the document's last page gets none: with 3 pages,
        // indexes 0 and 1 are followed by one. The test uses the document's last page, so a copy
        // of the current page alone also ends in a line feed unless it is the last.
        if (p != hostPageCount_ - 1)
            text.push_back(u'\n');
        // The length is taken from the whole text so far, not added up per page, so it includes
        // separators and line feeds; it stops at INT32_MAX.
        stat.length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
        // With page granularity the page itself is the unit, so one without text still counts as
        // one.
        if (granularity == kGranPage && counts.units < 1)
            counts.units = 1;
        stat.units += counts.units;
        stat.characters += counts.characters;
        stat.glyphs += counts.glyphs;
        stat.unmapped += counts.unmapped;
        return true;
    };
    {
        CProgressPass progress(UiString(kUiAllInDocument), hostPageCount_);
        for (int p = first; p <= last && !engine_.Cancelled(); ++p) {
            progress.Step(FormatText(UiString(kUiProcessedPage), p + 1, hostPageCount_,
                                     UiString(kUiUnicodeText)),
                          p);
            // The stop is passed on to the engine's flag, and the text gathered so far is kept.
            if (progress.Stopped()) {
                engine_.Cancelled(true);
                break;
            }
            // An existing storage is used first, even for a text-only copy; only a page without
            // one is read directly or given a new storage.
            CKIVStorage *storage = PageStorage(p, list, WorkMode::WholeDocument);
            if (storage == nullptr && textOnly) {
                try {
                    // The result is not needed: a page that fails leaves text and counts as they
                    // were, and the copy goes on with the next one.
                    readText(p);
                } catch (const std::bad_alloc &) {
                    failed = true;
                    break;
                }
                continue;
            }
            // Owns a storage made in this round, while `storage` is only a view of it or of an
            // existing one. Unless it is handed over at the end of the round, it is destroyed
            // there.
            std::unique_ptr<CKIVStorage> made;
            if (storage == nullptr) {
                made = MakePageStorage(p, list, WorkMode::WholeDocument);
                storage = made.get();
            }
            if (storage == nullptr)
                continue;
            if (imageOutput) {
                // a storage made only to write the page's images is not kept
                storage->WriteImages(&images);
                continue;
            }
            try {
                std::u16string page;
                // Leaves room for one separator per word on top of the text, so that the string
                // rarely has to grow while the page is copied.
                page.reserve(static_cast<std::size_t>(storage->GetTotalTextLength()) +
                             static_cast<std::size_t>(storage->GetNumOfWords()) + 3);
                int count = 0;
                storage->CopyToMemory(page, count, true);
                if (p != hostPageCount_ - 1)
                    page.push_back(u'\n');
                text.append(page);
            } catch (const std::bad_alloc &) {
                failed = true;
                break;
            }
            stat.length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
            int units = storage->GetNumOfWords();
            if (granularity == kGranPage && units < 1)
                units = 1;
            stat.units += units;
            stat.characters += storage->GetTotalNumOfChars();
            stat.glyphs += storage->GetTotalNumOfGlyphs();
            stat.unmapped += storage->GetTotalNumOfUnmappedGlyphs();
            // Comes last because the counts above are read through `storage`, which points into
            // `made` until ownership moves. A page that ran out of memory never gets here and is
            // not kept.
            if (made != nullptr)
                KeepPageStorage(p, std::move(made));
        }
    }
    if (imageOutput)
        images.Report();
    // Part of a document is not passed off as the whole when memory runs out, unlike after a
    // cancel, where the user chose to stop.
    if (failed) {
        text.release();
        return false;
    }
    return !text.empty();
}

// Returns 0 on success and also when there is no text, else the negated clipboard status. KIVML
// mode takes over before any text is gathered. The statistic is shown only for a copy of all
// pages.
int CKIVDocument::CopyAll(bool currentPage)
{
    WaitCursor wait;
    content_stat stat;
    const int granularity =
        GetGranularityFromOptionList(SessionOptionList(&CKivOptionsCollection::PageOptionsList));
    if (SessionHasEnabledMode(kModeKIVML))
        return CopyAllXML(granularity, stat, currentPage);
    CTextBuffer text;
    // Has to be read before the pages are processed: an unchanged number afterwards means that the
    // engine reported nothing, and only then is the "no text" note shown.
    const int shown = engine_.EngineMessagesShown();
    if (AcquireWholeDocContent(stat, currentPage, text) &&
        (stat.units >= 1 || stat.characters >= 1)) {
        // The clipboard takes a size in bytes, so the UTF-16 length is doubled.
        int status = PutClipboard(kFlavourUTF16, text.data(), text.size() * sizeof(char16_t));
        if (status == 0 && !currentPage)
            ReportCopyStatistic(granularity, stat);
        return -status;
    }
    // the clipboard keeps what it held; where the engine already said why nothing came (a bad
    // page option, a damaged page), "no text" would only hide that reason
    if (engine_.EngineMessagesShown() == shown)
        Service.AlertNoteASText(UiString(kUiNoTextInDocument));
    return 0;
}

// Returns 0 when there was no text to write, without a note and without touching the file, and -1
// when no file is named or the writing fails. The statistic is reported for a single page as well.
int CKIVDocument::SaveAll(bool currentPage)
{
    WaitCursor wait;
    content_stat stat;
    const int granularity =
        GetGranularityFromOptionList(SessionOptionList(&CKivOptionsCollection::PageOptionsList));
    if (SessionHasEnabledMode(kModeKIVML))
        return SaveAllXML(currentPage);
    CTextBuffer text;
    if (!AcquireWholeDocContent(stat, currentPage, text))
        return 0;
    CKivConfiguration *c = SessionConfiguration();
    const std::string file = c != nullptr ? c->GetExternalFile() : std::string();
    if (file.empty())
        return -1; // no file named: the save dialog was cancelled
    // FF FE is the byte order mark of little-endian UTF-16, matching the byte order of the text
    // after it.
    std::string bytes = "\xFF\xFE" + Utf16LeBytes(text.view());
    if (!WriteHostFile(file, bytes.data(), bytes.size())) {
        Service.AlertNoteASText(FormatUiString(kUiCannotWriteFile, file));
        return -1;
    }
    ReportCopyStatistic(granularity, stat);
    return 0;
}

// Opens the document a second time with KIVML output options, processes the chosen pages on that
// handle and closes it. `opened` turns true only once the second handle exists, so a caller can
// tell a failure to open from an error in a later step. The engine's exception handler is called
// here, so callers need not report those errors again.
KivmlPassEnd CKIVDocument::WriteKIVML(const KivmlPass &pass, bool &opened)
{
    opened = false;
    if (Session == nullptr)
        return KivmlPassEnd::NotOpened;
    std::string list = SessionOptionList(&CKivOptionsCollection::DocumentOptionsList);
    if (!Session->GetOptionsCollection()->ConstructDocumentKIVMLOptions(list, pass.elements,
                                                                        pass.fileName))
        return KivmlPassEnd::NotOpened;
    // The second opening does not inherit the password of the first, so a required one is added to
    // this list.
    CKivPasswordMode *pm = engine_.PasswordMode();
    if (pm != nullptr && pm->IsPasswordRequired() && !pm->Password().empty())
        CEngineDocument::AddPasswordToOptionList(list, pm->Password());

    KIV *kiv = engine_.GetKIV();
    const std::string path = engine_.GetDocPath();
    const char *p = path.c_str();
    const char *l = list.c_str();
    int second = -1;
    int err = KIV_guard(kiv, [&] { second = KIV_open_document(kiv, p, 0, l); });
    // The list may hold the password, so it is wiped before the result is looked at, on success
    // and failure alike. It cannot happen earlier, as `l` points into the list during the opening.
    WipeString(list);
    if (err != 0) {
        engine_.KivException(true);
        return KivmlPassEnd::EngineError;
    }
    if (second < 0)
        return KivmlPassEnd::NotOpened;
    opened = true;
    const int count = GetNumOfPages();
    // A positive page means that page, 0 the current one and a negative value all pages. With 12
    // pages and current index 4, 0 gives 5 to 5 and -1 gives 1 to 12. A document without pages
    // gets last = 0, so the loop does not run for the current page or all pages.
    const int first = pass.page > 0 ? pass.page : pass.page == 0 ? CurrentPageIndex() + 1 : 1;
    const int last = pass.page > 0 ? pass.page : count <= 0 ? 0 : pass.page == 0 ? first : count;
    std::optional<CProgressPass> progress;
    if (pass.progress) {
        engine_.Cancelled(false);
        progress.emplace(UiString(kUiAllInDocument), count);
    }
    for (int n = first; n <= last && !(pass.progress && engine_.Cancelled()); ++n) {
        if (progress) {
            // A stop noticed here does not leave the loop at once: this page is still processed,
            // and the loop condition ends the pass afterwards.
            progress->Step(FormatText(UiString(kUiProcessedPage), n, count, UiString(kUiKIVML)), n);
            if (progress->Stopped())
                engine_.Cancelled(true);
        }
        // Each page starts from a fresh copy, so the trailer option added for the final page never
        // reaches an earlier one.
        std::string pl = pass.pageOptionList;
        // the page written at a cancel ends the document, so that the KIVML stays complete
        if (pass.trailerWithPage && ((pass.progress && engine_.Cancelled()) || n == last))
            AddKIVMLTrailer(pl);
        const char *ps = pl.c_str();
        if (KIV_guard(kiv, [&] { KIV_process_page(kiv, second, n, ps); }) != 0) {
            // the second document went with the engine object: the pass cannot go on (the alert
            // comes while the progress bar still runs)
            if (pass.progress)
                engine_.KivInterruptException(true);
            else
                engine_.KivException(true);
            return KivmlPassEnd::EngineError;
        }
    }
    progress.reset();
    // Without a trailer on the final page it is written by a call of its own with page number 0,
    // after all pages and before the document is closed.
    if (!pass.trailerWithPage) {
        std::string trailer = " ";
        AddKIVMLTrailer(trailer);
        const char *tl = trailer.c_str();
        if (KIV_guard(kiv, [&] { KIV_process_page(kiv, second, 0, tl); }) != 0) {
            engine_.KivException(true);
            return KivmlPassEnd::EngineError;
        }
    }
    // CopyAllXML reads the output file after this method returns, so the second document has to be
    // closed first.
    if (KIV_guard(kiv, [&] { KIV_close_document(kiv, second); }) != 0) {
        engine_.KivException(true);
        return KivmlPassEnd::EngineError;
    }
    return KivmlPassEnd::Done;
}

namespace
{

// The KIVML of the current page or all pages into `fileName` (a POSIX path, UTF-8). 0, or -1
// when the document could not be opened or an engine error ended the pass; `opened` tells
// whether the second document was opened.
int write_document_kivml(CKIVDocument &d, const std::string &fileName, bool currentPage,
                         bool &opened)
{
    KivmlPass pass;
    pass.fileName = fileName;
    pass.elements = "options=true docinfo=true docxmp=true";
    pass.pageOptionList = SessionOptionList(&CKivOptionsCollection::PageOptionsList);
    AddTopDownToOptionList(SessionHasMode(kModeTopDownInput), SessionHasMode(kModeTopDownOutput),
                           pass.pageOptionList);
    pass.page = currentPage ? 0 : -1;
    pass.progress = true;
    return d.WriteKIVML(pass, opened) == KivmlPassEnd::Done ? 0 : -1;
}

} // namespace

// Writes the KIVML to a temporary file, reads it back and puts the bytes on the clipboard as
// UTF-8. An empty file leaves the clipboard alone. The unnamed parameters are not used, so the
// caller's statistic is not filled in.
int CKIVDocument::CopyAllXML(int, content_stat &, bool currentPage)
{
    WaitCursor wait;
    const std::string temp = Service.GetTempFilePath(".kivml");
    bool opened = false;
    int result = write_document_kivml(*this, Service.GetPOSIXPath(temp), currentPage, opened);
    if (opened && result == 0) {
        std::string bytes;
        if (ReadHostFile(temp, bytes) && !bytes.empty())
            result = -PutClipboard(kFlavourUTF8, bytes.data(), bytes.size());
    }
    // Runs whatever the outcome, since a pass that failed halfway may have left part of the file.
    DeleteHostFile(temp);
    return result;
}

// The engine writes straight to the external file, so an error in the middle of the pass can leave
// a partial file behind.
int CKIVDocument::SaveAllXML(bool currentPage)
{
    WaitCursor wait;
    CKivConfiguration *c = SessionConfiguration();
    const std::string file = c != nullptr ? c->GetExternalFile() : std::string();
    if (file.empty())
        return -1; // no file named: the save dialog was cancelled
    bool opened = false;
    // EF BB BF is the UTF-8 byte order mark; it goes in front of the file name handed to the
    // engine, not into the file's content.
    int result = write_document_kivml(*this, "\xEF\xBB\xBF" + Service.GetPOSIXPath(file),
                                      currentPage, opened);
    if (!opened) {
        Service.AlertNoteASText(FormatUiString(kUiCannotWriteFile, file));
        return -1;
    }
    return result;
}

namespace
{

// The document's XMP stream as stored; false after an engine exception (handled).
bool read_xmp(CKIVDocument &d, std::string &xmp)
{
    KIV *kiv = d.Engine().GetKIV();
    const int doc = d.Engine().GetKIVDoc();
    xmp.clear();
    // The bytes are copied into `xmp` within the guarded call. A missing or empty stream is no
    // error: the function returns true and `xmp` stays empty.
    int err = KIV_guard(kiv, [&] {
        int len = 0;
        const unsigned char *data = KIV_zolt_get_stream(kiv, doc, &len, "", "/Root/Metadata");
        if (data != nullptr && len > 0)
            xmp.assign(reinterpret_cast<const char *>(data), static_cast<std::size_t>(len));
    });
    if (err != 0) {
        d.Engine().KivException(true);
        return false;
    }
    return true;
}

// UTF-8 to UTF-16 in host order through the engine; false after an engine exception (handled).
bool to_utf16(CKIVDocument &d, const std::string &utf8, std::string &utf16)
{
    KIV *kiv = d.Engine().GetKIV();
    // Only a pointer is passed, so the text ends at its first zero byte. The result is held as
    // bytes, and its size() is already the byte count that the clipboard needs.
    const char *s = utf8.c_str();
    utf16.clear();
    int err = KIV_guard(kiv, [&] {
        int size = 0;
        const char *out = KIV_utf8_to_utf16(kiv, s, "utf16", &size);
        if (out != nullptr && size > 0)
            utf16.assign(out, static_cast<std::size_t>(size));
    });
    if (err != 0) {
        d.Engine().KivException(true);
        return false;
    }
    return true;
}

} // namespace

int CKIVDocument::CopyXMP()
{
    WaitCursor wait;
    if (!engine_.HasXMP()) {
        Service.AlertNoteASText(UiString(kUiNoXMP));
        return -1;
    }
    std::string xmp, utf16;
    // The conversion is skipped when reading fails, so the engine is not called again after an
    // exception.
    if (!read_xmp(*this, xmp) || !to_utf16(*this, xmp, utf16))
        return -1;
    if (utf16.empty())
        return 0;
    return -PutClipboard(kFlavourUTF16, utf16.data(), utf16.size());
}

// Writes the stream's bytes as stored, without the UTF-16 conversion that CopyXMP makes for the
// clipboard.
int CKIVDocument::SaveXMP()
{
    WaitCursor wait;
    if (!engine_.HasXMP()) {
        Service.AlertNoteASText(UiString(kUiNoXMP));
        return -1;
    }
    CKivConfiguration *c = SessionConfiguration();
    if (c == nullptr)
        return -1;
    // The XMP mode is switched on only for this save, and SetExternalFile is called after each
    // change of mode. `added` records whether it was off before, so a mode the user had set stays
    // set.
    const bool added = !c->HasMode(kModeDocumentXMP);
    if (added) {
        c->AddMode(kModeDocumentXMP);
        c->SetExternalFile();
    }
    int result = -1;
    std::string xmp;
    // Taken as a copy, because the configuration's own name is set again below while this one is
    // still in use.
    const std::string file = c->GetExternalFile();
    if (!file.empty() && read_xmp(*this, xmp)) {
        if (WriteHostFile(file, xmp.data(), xmp.size()))
            result = 0;
        else
            Service.AlertNoteASText(FormatUiString(kUiCannotWriteFile, file));
    }
    // No path between switching the mode on and this point returns early, so a failed read or
    // write still restores the configuration.
    if (added) {
        c->ExcludeMode(kModeDocumentXMP);
        c->SetExternalFile();
    }
    return result;
}

// Builds one indented UTF-8 line per bookmark and converts the whole text at the end. An engine
// error drops everything and returns -1; a cancel keeps the lines so far. With no bookmarks the
// clipboard is left alone and the note reports 0.
int CKIVDocument::CopyBookmarks()
{
    WaitCursor wait;
    std::string text;
    int copied = 0;
    KIV *kiv = engine_.GetKIV();
    const int doc = engine_.GetKIVDoc();
    if (engine_.GetNumOfBookmarks() >= 1 && kiv != nullptr && doc >= 0) {
        CProgressPass progress(UiString(kUiCopyBookmarks), engine_.GetNumOfBookmarks());
        std::string title;
        for (int i = 0; i < engine_.GetNumOfBookmarks(); ++i) {
            progress.Step(
                FormatText(UiString(kUiBookmarksProgress), i, engine_.GetNumOfBookmarks()), i);
            if (progress.Stopped())
                break;
            int level = 0;
            int err = KIV_guard(kiv, [&] {
                level = static_cast<int>(KIV_zolt_get_number(kiv, doc, "bookmarks[%d]/level", i));
                const char *t = KIV_zolt_get_string(kiv, doc, "bookmarks[%d]/Title", i);
                // A bookmark without a title becomes an empty string, which also clears the title
                // left from the previous round.
                title.assign(t != nullptr ? t : "");
            });
            if (err != 0) {
                engine_.KivException(true);
                return -1;
            }
            AppendBookmarkLine(text, level, title.c_str());
            ++copied;
        }
    }
    int status = 0;
    if (!text.empty()) {
        std::string utf16;
        if (!to_utf16(*this, text, utf16))
            return -1;
        status = PutClipboard(kFlavourUTF16, utf16.data(), utf16.size());
    }
    // what was copied, also after a cancel
    Service.AlertNoteASText(FormatText(UiString(kUiBookmarksCopied), copied));
    return -status;
}

} // namespace kivplugin
