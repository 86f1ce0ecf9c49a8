/*
 * Searches documents for a text and selects the matching words, one page storage at a time.
 * CSession::FindNext has the engine document opened, then CKIVDocument::Find searches the current
 * page and, in first-hit mode, goes on page by page until a hit, a stop or a page without a
 * storage. The property carries the text, its folded form and the modes; the monitor carries the
 * storage being searched and the position in it, which is initialized again when the storage
 * changes. The engine is set to UTF-16 text for the length of a find.
 */
#include "find.h"

#include "dlg_find.h"
#include "document.h"
#include "helpers.h"
#include "hostcall.h"
#include "optlist.h"
#include "service.h"
#include "session.h"
#include "storage.h"
#include "words.h"

#include <cstdlib>
#include <string>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace kivplugin
{

// ---- folding ------------------------------------------------------------------------------------

std::u16string FoldCase(std::u16string_view text)
{
    // Folding can lengthen a text, as ß becomes ss, hence the 8 spare units. Nine ß need 18 units
    // but get 17: ICU then reports an overflow with n = 18, and the second attempt has exactly
    // that room.
    std::u16string out(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n =
            u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                          static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        // The text goes back unfolded, so a failed folding still leaves something to compare.
        if (U_FAILURE(status))
            return std::u16string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::u16string(text);
}

// Folds one unit to one unit, so ß stays as it is here, while FoldCase makes ss of it. A result
// above 0xFFFF would not fit and gives the unit back unchanged.
std::uint16_t FoldUnit(std::uint16_t unit)
{
    const UChar32 f = u_foldCase(unit, U_FOLD_CASE_DEFAULT);
    return f <= 0xFFFF ? static_cast<std::uint16_t>(f) : unit;
}

// ---- the find property --------------------------------------------------------------------------

CKivFindModeProperty::CKivFindModeProperty()
{
    if (gHost.asx != nullptr)
        asText_ = gHost.asx->text_from_utf8("");
}

CKivFindModeProperty::~CKivFindModeProperty()
{
    if (asText_ != nullptr && gHost.asx != nullptr)
        gHost.asx->text_destroy(asText_);
}

// The folded form is made here once, so that MatchWholeWord need not fold the search text again
// for each word. Both strings must change together.
void CKivFindModeProperty::SetText(std::u16string text)
{
    text_ = std::move(text);
    folded_ = FoldCase(text_);
}

void CKivFindModeProperty::SetASText(kh::Text text)
{
    // The stored object itself must not go further: it is destroyed below, while the caller still
    // holds it.
    if (text == nullptr || text == asText_)
        return;
    // the stored object takes a copy of the given text
    const std::string utf8 = Service.UTF8FromASText(text);
    kh::Text copy = gHost.asx->text_from_utf8(utf8.c_str());
    if (asText_ != nullptr)
        gHost.asx->text_destroy(asText_);
    asText_ = copy;

    void *units = nullptr;
    Service.KIVCharFromASText(asText_, &units, 1);
    std::u16string resolved;
    // The units end with a zero and lie in host memory, which is released here. Without units the
    // search text becomes empty, and an empty text matches no word.
    if (units != nullptr) {
        for (const auto *u = static_cast<const std::uint16_t *>(units); *u != 0; ++u)
            resolved.push_back(static_cast<char16_t>(*u));
        gHost.core->free(units);
    }
    SetText(std::move(resolved));
}

void CKivFindModeProperty::AlertMessage(kh::AVDoc doc, int) const
{
    std::string text = Service.GetStringByID(kUiNoMoreOccurrences);
    const std::string utf8 = Service.UTF8FromASText(asText_);
    text += utf8;
    text += Service.GetStringByID(kUiNoMoreOccurrencesEnd);
    ScopedText message(gHost.asx->text_from_utf8(text.c_str()));
    // A host table without the titled call still shows the same message, only without the title.
    if (gHost.av->alert_titled == nullptr) {
        gHost.av->alert(doc, 2, message.get(), nullptr, nullptr, nullptr, false);
        return;
    }
    ScopedText title(gHost.asx->text_from_utf8(Service.GetStringByID(kUiFindTitle)));
    gHost.av->alert_titled(doc, title.get(), 2, message.get(), nullptr, nullptr, nullptr, false);
}

// ---- matching -----------------------------------------------------------------------------------

bool CKIVWord::MatchWholeWord(const CKivFindModeProperty &property)
{
    // Cleared so that IsFoundGlyph answers false: this match concerns the word, not one glyph of
    // it.
    foundGlyph_ = -1;
    const std::u16string &search = property.GetText();
    bool match = false;
    if (!search.empty() && length_ > 0) {
        // Without the whole-word mode a part is enough: "art" is found in "party". With it, only
        // the word "art" matches.
        const bool whole = property.HasMode(kFindWholeWord);
        const std::u16string_view word(reinterpret_cast<const char16_t *>(text_.data()),
                                       static_cast<std::size_t>(length_));
        if (property.HasMode(kFindMatchCase)) {
            match = whole ? word == search : word.find(search) != std::u16string_view::npos;
        } else {
            // a word is folded once, at its first search
            if (!foldedValid_) {
                folded_ = FoldCase(word);
                foldedValid_ = true;
            }
            const std::u16string &key = property.FoldedText();
            match = whole ? folded_ == key : folded_.find(key) != std::u16string::npos;
        }
    }
    found_ = match;
    return match;
}

bool CKIVWord::MatchGlyph(const CKivFindModeProperty &property)
{
    // Kept in the word, because IsFoundGlyph compares later without the property.
    matchCase_ = property.HasMode(kFindMatchCase);
    const std::u16string &search = property.GetText();
    if (!search.empty()) {
        // Only the first unit of the search text is compared, which is why FindInWords comes here
        // for texts of length 1 alone.
        const std::uint16_t c = static_cast<std::uint16_t>(search[0]);
        const std::uint16_t fc = FoldUnit(c);
        for (int i = 0; i < length_; ++i) {
            if (text_[i] == c || (!matchCase_ && FoldUnit(text_[i]) == fc)) {
                foundGlyph_ = i;
                found_ = true;
                return true;
            }
        }
    }
    found_ = false;
    return false;
}

// Compares by value, not by position: once "e" is found in "been", both of its e units answer
// true.
bool CKIVWord::IsFoundGlyph(std::uint16_t character) const
{
    if (foundGlyph_ < 0)
        return false;
    const std::uint16_t f = text_[foundGlyph_];
    return character == f || (!matchCase_ && FoldUnit(character) == FoldUnit(f));
}

// ---- searching ----------------------------------------------------------------------------------

int FindInWords(const FindWords &words, CKIVDocFindMonitor &monitor,
                const CKivFindModeProperty &property)
{
    const bool backwards = property.HasMode(kFindBackwards);
    const bool firstHit = property.HasMode(kFindFirstHit);
    const int len = property.GetTextLen();
    int hits = 0;
    if (len == 0)
        return 0;
    // A position outside the words is normal. Initialize sets a backward search to the word count,
    // so with 10 words it starts at index 9. After a forward hit on the last word the position is
    // 10, and the loop does not run.
    int from =
        backwards ? std::min(monitor.StopSeq(), words.count - 1) : std::max(monitor.StartSeq(), 0);
    for (int i = from; backwards ? i >= 0 : i < words.count; backwards ? --i : ++i) {
        CKIVWord *w = words.nth(i);
        if (w == nullptr)
            continue;
        const bool hit = len == 1 ? w->MatchGlyph(property) : w->MatchWholeWord(property);
        if (!hit)
            continue;
        w->Select(true);
        ++hits;
        // The next search begins beside the hit, not on it: after a forward hit at 4 it starts at
        // 5, after a backward one at 3. Without this mode the loop selects every match from its
        // start on and leaves the position alone.
        if (firstHit) {
            const int next = backwards ? i - 1 : i + 1;
            monitor.StartSeq(next);
            monitor.StopSeq(next);
            break;
        }
    }
    return hits;
}

// ---- option list --------------------------------------------------------------------------------

namespace
{

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// Switches on the occurrences already in the list, in place; a list without the option stays
// without it. Each turn moves pos behind what it handled, which ends the loop.
void SetPunctuationBreaks(std::string &list)
{
    static constexpr std::string_view key = "punctuationbreaks";
    std::size_t pos = 0;
    while ((pos = list.find(key, pos)) != std::string::npos) {
        std::size_t after = pos + key.size();
        // A longer name that merely begins with the key is another option and stays untouched.
        if (after < list.size() && IsNameChar(list[after])) {
            pos = after;
            continue;
        }
        if (pos > 0 && IsNameChar(list[pos - 1])) {
            // "nopunctuationbreaks" switches it off: the plain name switches it on
            if (pos >= 2 && list.compare(pos - 2, 2, "no") == 0 &&
                (pos == 2 || !IsNameChar(list[pos - 3]))) {
                // The erase shifts the rest by two: in "nopunctuationbreaks" the name ends at 19
                // before and at 17 after, where the scan goes on.
                list.erase(pos - 2, 2);
                pos = after - 2;
            } else {
                pos = after;
            }
            continue;
        }
        std::size_t p = after;
        while (p < list.size() && IsBlank(list[p]))
            ++p;
        const bool equals = p < list.size() && list[p] == '=';
        if (equals) {
            ++p;
            while (p < list.size() && IsBlank(list[p]))
                ++p;
        }
        std::size_t begin = p, end = p;
        // Braces stay and only their content is replaced, so {false} becomes {true}. When the
        // brace is never closed, the rest of the list is taken as the value.
        if (p < list.size() && list[p] == '{') {
            begin = p + 1;
            end = list.find('}', begin);
            if (end == std::string::npos)
                end = list.size();
        } else {
            while (end < list.size() && !IsBlank(list[end]) && list[end] != '}' && list[end] != '{')
                ++end;
        }
        const std::string_view value(list.data() + begin, end - begin);
        // without "=", a following word is the value only when it is a boolean; otherwise the
        // option stands alone and is already on
        if (equals || value == "true" || value == "false") {
            // In "punctuationbreaks=false" the value runs from 18 to 23; after the replacement the
            // scan goes on at 22, behind "true".
            list.replace(begin, end - begin, "true");
            after = begin + 4;
        }
        pos = after;
    }
}

// Word granularity gives FindInWords single words to compare. The list is a copy, so the caller's
// own stays as it was.
std::string FindOptionList(std::string list)
{
    AddGranularityToOptionList(kGranWord, list);
    AddSkipEnginesToOptionList(true, false, list);
    SetPunctuationBreaks(list);
    return list;
}

// ---- find in a document ---------------------------------------------------------------------

void CSession::StartFindDialog()
{
    if (findMonitor_ != nullptr)
        findMonitor_->StartFindDialog(kFindDialogBasic);
}

// hides the dialog, whatever the flag
void CSession::ShowFindDialog(bool)
{
    if (findMonitor_ != nullptr)
        findMonitor_->ShowFindDialog(true, false);
}

void CSession::UpdateFindDialog()
{
    if (findMonitor_ != nullptr)
        findMonitor_->UpdateFindDlg();
}

void CSession::FindNext(kh::AVDoc avDoc, bool flag)
{
    CKIVDocument *d = FindDocument(avDoc);
    if (d == nullptr)
        return;
    EnsureOpenKIVDocument(avDoc, d);
    // Checked after the opening, since that can end without an open document or a resolved
    // password.
    if (d->Engine().Disable() || !d->Engine().IsPasswordResolved() || d->Engine().GetKIVDoc() < 0)
        return;
    // the search is cancelled through the progress monitor, not the dialog
    if (findMonitor_ != nullptr)
        findMonitor_->FindDlgEnableCancelBtn(false);
    d->Find(flag);
    if (findMonitor_ != nullptr)
        findMonitor_->FindDlgEnableCancelBtn(true);
}

// Puts the position at the end of the page where the search begins: 0 forwards, the word count
// backwards. The storage and the property must be set before, or a backward search would start at
// 0 and look at the first word only.
void CKIVDocFindMonitor::Initialize()
{
    const int n = storage_ != nullptr && property_ != nullptr && property_->HasMode(kFindBackwards)
                      ? storage_->GetNumOfWords()
                      : 0;
    start_ = stop_ = n;
}

// Answers -1 when there is no property or neither hit mode is set, and 0 without a storage.
// CKIVDocument::Find turns to other pages only on 0, so -1 ends the search.
int CKIVDocFindMonitor::FindNextSubStorage()
{
    if (property_ == nullptr)
        return -1;
    if (property_->HasMode(kFindRestart))
        Initialize();
    if (!property_->HasMode(kFindFirstHit) && !property_->HasMode(kFindAllHits))
        return -1;
    return storage_ != nullptr ? storage_->Find(this, property_) : 0;
}

namespace
{

// The engine's text output in UTF-16 while a find runs (the words keep their texts in that
// format only), the configuration's format again at its end.
class Utf16TextScope
{
  public:
    explicit Utf16TextScope(CEngineDocument &engine)
        : engine_(engine), set_(engine.SetTextFormat(true))
    {
    }
    // A find that ended early has told its reason already: the configuration's UTF-8 goes back
    // without a word.
    ~Utf16TextScope()
    {
        if (set_ && !restored_ && !SessionHasEnabledMode(kModeUnicodeText))
            engine_.SetTextFormat(false);
    }
    // A copy would set the format back a second time.
    Utf16TextScope(const Utf16TextScope &) = delete;
    Utf16TextScope &operator=(const Utf16TextScope &) = delete;

    // false: the engine raised (not handled yet)
    bool Set() const { return set_; }
    // The end of a find that searched: an engine exception here runs the recovery.
    void Restore()
    {
        // Set before the engine call, so that the destructor does not try again, even after a
        // raise.
        restored_ = true;
        if (engine_.GetKIV() != nullptr &&
            !engine_.SetTextFormat(SessionHasEnabledMode(kModeUnicodeText)))
            engine_.KivException(true);
    }

  private:
    CEngineDocument &engine_;
    const bool set_;
    bool restored_ = false;
};

} // namespace

// Returns 0 also for a search that found nothing or was stopped. The direction comes from the
// property, not from the argument.
int CKIVDocument::Find(bool)
{
    if (findMonitor_ == nullptr || findProperty_ == nullptr || engine_.GetKIV() == nullptr)
        return -1;
    // Without a view the search still runs; only the page turn and the redraw are left out.
    kh::PageView view =
        HostCallOr<kh::PageView>(nullptr, [this] { return gHost.av->doc_page_view(avDoc_); });
    const int p0 = CurrentPageIndex();
    std::string pages = FindOptionList(SessionOptionList(&CKivOptionsCollection::PageOptionsList));
    Utf16TextScope utf16(engine_);
    if (!utf16.Set()) {
        engine_.KivException(true);
        return -1;
    }
    // a storage made for another command (Select All at page granularity, a copy of the page)
    // holds other units: find searches only its own
    CloseActiveStorage();
    pages_.Activate(AcquirePageStorage(p0, pages, WorkMode::Find));
    CKIVStorage *active = pages_.Active();
    if (active == nullptr)
        return -1;
    const int savedStart = findMonitor_->StartSeq(), savedStop = findMonitor_->StopSeq();
    // highlighting every hit of the page leaves the position of a find on that page where it
    // was, so that Find Again goes on from the current hit
    const bool keepPosition =
        findProperty_->HasMode(kFindAllHits) && findMonitor_->Storage() == active;
    bool noStorage = false;
    int p = p0;
    {
        CProgressPass bar(Service.GetStringByID(kUiFindTitle), hostPageCount_);
        // A position is valid for one storage only, so a new one starts afresh. With the same
        // storage the search goes on from the last hit.
        if (findMonitor_->Storage() != active) {
            findMonitor_->Storage(active);
            findMonitor_->Initialize();
        }
        int result = findMonitor_->FindNextSubStorage();
        // No first hit was asked for and the page has none, so its find selection is taken away.
        if (result == 0 && !findProperty_->HasMode(kFindFirstHit) && pages_.Active() != nullptr)
            pages_.Active()->Select(false, WorkMode::Find);
        if (result == 0 && findProperty_->HasMode(kFindFirstHit)) {
            // The loop has no page limit of its own: it ends on a stop, on a page that gives no
            // storage, or on a hit.
            for (;;) {
                p = findProperty_->HasMode(kFindBackwards) ? p - 1 : p + 1;
                // past either end there is no page to report ("Page 6 of 5")
                if (p >= 0 && p < hostPageCount_)
                    bar.Step(FormatText(Service.GetStringByID(kUiPageOf), p + 1, hostPageCount_),
                             p);
                if (bar.Stopped())
                    break;
                // Acquired before the active storage is closed, so that the loop can end here
                // without closing that one.
                CKIVStorage *storage = AcquirePageStorage(p, pages, WorkMode::Find);
                if (storage == nullptr) {
                    noStorage = true;
                    break;
                }
                CloseActiveStorage();
                // The storage goes in first, because Initialize reads its word count for a
                // backward search.
                findMonitor_->Storage(pages_.Activate(storage));
                findMonitor_->Initialize();
                int hits = findMonitor_->FindNextSubStorage();
                if (hits == 0) {
                    // a page searched in vain is not kept once another page is active
                    pages_.UncacheNewest(pages_.Active());
                    continue;
                }
                if (view != nullptr)
                    HostBestEffort([view, p] { gHost.av->view_go_to_page(view, p); });
                break;
            }
        }
        if (noStorage) {
            findProperty_->AlertMessage(avDoc_, 0);
            // From page 2 of 0 to 4, a vain forward search ends at p = 5, beyond 3, so the monitor
            // returns to page 2 and the old position. From page 4 it ends at 5 on the first step,
            // and the monitor has not left the page.
            if (p < p0 - 1 || p > p0 + 1) {
                findMonitor_->Storage(SetActivePageStorage(p0, pages, WorkMode::Find));
                findMonitor_->StartSeq(savedStart);
                findMonitor_->StopSeq(savedStop);
            }
        }
    }
    // A restart mode has set the position anew in FindNextSubStorage; this puts the old one back.
    if (keepPosition && findMonitor_->Storage() == pages_.Active()) {
        findMonitor_->StartSeq(savedStart);
        findMonitor_->StopSeq(savedStop);
    }
    // Redrawn without a hit too, since the selection may have been cleared.
    if (view != nullptr)
        HostBestEffort([view] {
            gHost.av->view_invalidate(view, nullptr);
            gHost.av->view_draw_now(view);
        });
    // Comes last, because a raise here runs the recovery, which clears the page cache and the
    // active storage with it.
    utf16.Restore();
    return 0;
}

} // namespace kivplugin
