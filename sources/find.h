// Find with the plug-in's own extraction: the find bits and search text shared by every document,
// each document's position inside the storage it searches, word and character matching, and the
// search over a storage's words.
#ifndef KIVPLUGIN_FIND_H
#define KIVPLUGIN_FIND_H

#include "host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kivplugin
{

class CKIVStorage;
class CKIVWord;

enum KivFindBits : std::uint32_t {
    kFindFirstHit = 0x1, // stop at the next occurrence, go on to other pages
    kFindAllHits = 0x2,  // every occurrence of the storage
    kFindWholeWord = 0x100,
    kFindMatchCase = 0x200,
    kFindBackwards = 0x400,
    kFindRestart = 0x1000, // start again at the current page's beginning (end, backwards)
};

class CKivFindMode
{
  public:
    bool HasMode(std::uint32_t bits) const { return (bits_ & bits) == bits; }
    void AddMode(std::uint32_t bits) { bits_ |= bits; }
    void ExcludeMode(std::uint32_t bits) { bits_ &= ~bits; }
    std::uint32_t Bits() const { return bits_; }

  private:
    std::uint32_t bits_ = kFindFirstHit | kFindRestart;
};

// Case folding by code point (the full folding of the Unicode standard, so that ß finds SS and
// final sigma finds sigma).
std::u16string FoldCase(std::u16string_view text);
// The simple folding of one UTF-16 unit (a surrogate stays itself).
std::uint16_t FoldUnit(std::uint16_t unit);

class CKivFindModeProperty : public CKivFindMode
{
  public:
    CKivFindModeProperty();
    ~CKivFindModeProperty();
    CKivFindModeProperty(const CKivFindModeProperty &) = delete;
    CKivFindModeProperty &operator=(const CKivFindModeProperty &) = delete;

    // Takes a copy of the host text and resolves its escapes (\u, \U, \\) into the search text.
    void SetASText(kh::Text text);
    kh::Text GetASText() const { return asText_; }
    // The search text in UTF-16 units, and the same folded for matching without case.
    void SetText(std::u16string text);
    const std::u16string &GetText() const { return text_; }
    const std::u16string &FoldedText() const { return folded_; }
    int GetTextLen() const { return static_cast<int>(text_.size()); }

    // "No more occurrences of text '...' were found" in an alert over the host document.
    void AlertMessage(kh::AVDoc doc, int result) const;

  private:
    kh::Text asText_ = nullptr;
    std::u16string text_, folded_;
};

// Where the next search of one document starts inside the storage it searches.
class CKIVDocFindMonitor
{
  public:
    explicit CKIVDocFindMonitor(CKivFindModeProperty *property) : property_(property) {}

    // Start and stop at the storage's beginning, or at its end when searching backwards.
    void Initialize();
    // The hits in the storage, or -1 when neither first nor all hits is asked for.
    int FindNextSubStorage();

    int StartSeq() const { return start_; }
    void StartSeq(int index) { start_ = index; }
    int StopSeq() const { return stop_; }
    void StopSeq(int index) { stop_ = index; }
    CKIVStorage *Storage() const { return storage_; }
    void Storage(CKIVStorage *storage) { storage_ = storage; }
    CKivFindModeProperty *Property() const { return property_; }

  private:
    int start_ = 0;
    int stop_ = 0;
    CKIVStorage *storage_ = nullptr;
    CKivFindModeProperty *property_;
};

// The words a search walks: their count and the word at an index (none for a gap).
struct FindWords {
    int count = 0;
    std::function<CKIVWord *(int)> nth;
};

// The search over a storage's words (all deselected first by the caller): matched words are
// selected and counted; with first hit, the search stops after the first hit and the monitor's
// start and stop move past it. Answers the number of hits.
int FindInWords(const FindWords &words, CKIVDocFindMonitor &monitor,
                const CKivFindModeProperty &property);

// The page option list find extracts with: word granularity, the image engine skipped, and
// "punctuationbreaks" switched on in place.
std::string FindOptionList(std::string pageOptions);
// Sets the value of "punctuationbreaks" to true wherever the key stands, keeping what follows
// the value (braces of a group included).
void SetPunctuationBreaks(std::string &list);

} // namespace kivplugin

#endif
