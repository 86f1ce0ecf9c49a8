// The text units a page storage reads from the engine, each with the boxes of its glyphs in the
// host's page space; the document's map of fonts met; and how a selected word is drawn.
//
// Glyph boxes are computed once, while the engine page is open, and kept in 16.16 fixed point
// so that drawing only turns them into device points.
#ifndef KIVPLUGIN_WORDS_H
#define KIVPLUGIN_WORDS_H

#include "host.h"
#include "kivlib.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivplugin
{

class CKIVStorage;
class CKIVDocument;
class CKivConfiguration;
class CKivFindModeProperty;

// ---- fixed point --------------------------------------------------------------------------------

using Fixed = std::int32_t; // 16.16
inline constexpr Fixed kFixedOne = 0x10000;
Fixed FloatToFixed(double v); // rounded, saturated at the type's range; NaN gives 0
inline double FixedToFloat(Fixed f) { return f / 65536.0; }
struct FixedPoint {
    Fixed h, v;
    bool operator==(const FixedPoint &) const = default;
};

// ---- glyph boxes --------------------------------------------------------------------------------

enum GlyphCorner { kStartBottom = 0, kStartTop = 1, kEndTop = 2, kEndBottom = 3 };

struct glyph_info {
    // start and end: the origin and the origin plus the advance along the baseline; top and
    // bottom: the ascent and the descent across it
    FixedPoint corners[4];
    std::uint16_t character; // the word's text unit at this character's position, 0 past its end
    KIV_char_info record;    // the engine's record (for continuations, the one they continue)
    std::uint16_t gap;       // the next glyph of the word lies on another line
};

// A font's metrics as the boxes use them: ascender and descender in thousandths of the size.
struct FontMetrics {
    bool vertical = false;
    double ascender = 0, descender = 0;
};

// Along and across offsets from one glyph origin to the next, along the first one's baseline
// (angles in degrees).
void find_linear_xy_offsets(double x0, double y0, double angle0, double x1, double y1,
                            double angle1, double &along, double &across);

// The four corners of one glyph in the host's page space from its engine record, the host
// page's rotation and default matrix, the page height and the font's metrics. topdown: the
// record's y and angles are measured from the top (output coordinates top-down).
void CalculateGlyphCorners(const KIV_char_info &record, int rotation, const kh::Matrix &matrix,
                           double pageHeight, bool topdown, const FontMetrics &font,
                           FixedPoint corners[4]);

// ---- the font map of a document -----------------------------------------------------------------

// Fonts met on the document's pages, each read once from the engine: the vertical flag and the
// metrics the boxes need.
class CKivFontMap
{
  public:
    // Enters the font unless it is there: 0, or the engine error number that stopped the read
    // (the font is then not entered and the caller recovers the engine object).
    int AddFontToCollection(KIV *kiv, int doc, int fontid);
    bool IsFontInCollection(int fontid) const { return fonts_.count(fontid) != 0; }
    bool IsVerticalFont(int fontid) const;
    const FontMetrics *Find(int fontid) const;
    void Clear() { fonts_.clear(); }

  private:
    std::map<int, FontMetrics> fonts_;
};

// ---- words --------------------------------------------------------------------------------------

// Where a word is made: the engine object, page and document of its storage, the document's
// font map and the configuration (top-down output). Filled by the storage.
struct WordContext {
    KIV *kiv = nullptr;
    int page = -1;
    int doc = -1;
    CKivFontMap *fonts = nullptr;
    const CKivConfiguration *configuration = nullptr;
    CKIVStorage *storage = nullptr;
    CKIVDocument *document = nullptr;
};

// One device point list per run: the outline A and the one pixel wider outline B.
struct SelectionRun {
    std::vector<double> inner, outer; // device x, y pairs
    bool unmapped = false;            // outlined pink: the run's characters have no known value
};

// The device pixels that hold both outlines of every run; an empty rectangle at 0 for no
// points.
kh::DevRect SelectionBounds(const std::vector<SelectionRun> &runs);

class CKIVWord
{
  public:
    // Copies the text (UTF-16 units; none for a null text or length 0).
    CKIVWord(const std::uint16_t *text, int length, const WordContext &context);
    ~CKIVWord() = default;
    CKIVWord(const CKIVWord &) = delete;
    CKIVWord &operator=(const CKIVWord &) = delete;

    const std::uint16_t *GetText() const { return text_.empty() ? nullptr : text_.data(); }
    int GetTextLen() const { return length_; }
    int GetByteLen() const { return length_ * 2; }
    int GetNumOfChars() const { return chars_; }
    int GetNumOfUnmappedGlyphs() const { return unmapped_; }
    int GetNumOfGlyphs() const { return static_cast<int>(glyphs_.size()); }
    const std::vector<glyph_info> &Glyphs() const { return glyphs_; }
    void Select(bool flag) { selected_ = flag; }
    bool Select() const { return selected_; }
    bool Found() const { return found_; }
    void Found(bool flag) { found_ = flag; }
    CKIVStorage *Storage() const { return context_.storage; }
    CKIVDocument *Document() const { return context_.document; }

    // Reads the word's character records (the engine page must be open, right after the text
    // call that returned this word) and builds its glyph boxes. 0, or the engine error number
    // that ended the walk: the caller then runs the document's recovery.
    int AcquireGlyphList(int rotation, const kh::Matrix &matrix, double pageHeight);

    // Device points of the word's selection, run by run.
    std::vector<SelectionRun> SelectionRuns(const kh::Matrix &pageToDevice) const;
    // Draws the selection on the page view: each run inverted, then outlined twice.
    int DrawSelection(kh::PageView view);

    // find
    bool MatchWholeWord(const CKivFindModeProperty &property);
    bool MatchGlyph(const CKivFindModeProperty &property);
    bool IsFoundGlyph(std::uint16_t character) const;
    const std::uint16_t *FoundGlyph() const
    {
        return foundGlyph_ < 0 ? nullptr : &text_[foundGlyph_];
    }

  private:
    WordContext context_;
    bool selected_ = false;
    bool found_ = false;
    bool matchCase_ = false;
    int length_ = 0;
    int chars_ = 0;
    int unmapped_ = 0;
    std::vector<std::uint16_t> text_; // length_ units and a zero
    std::u16string folded_;           // the text case-folded, made by the first search
    bool foldedValid_ = false;
    int foundGlyph_ = -1; // index into text_
    std::vector<glyph_info> glyphs_;
};

// Page space to device space of a page view.
void GetPageViewPoint(const kh::Matrix &pageToDevice, const FixedPoint &point, double &x, double &y,
                      double dx, double dy);

} // namespace kivplugin

#endif
