// SEAM (session): the words and image placements of a storage as the storage uses them, until
// sources/words.h and sources/pageimages.h land. A word keeps its UTF-16 text and selected flag;
// glyph boxes, drawing and images are theirs. Remove this file once the real headers are in main.
#ifndef KIVPLUGIN_STORAGE_SEAM_H
#define KIVPLUGIN_STORAGE_SEAM_H

#include "geom.h"
#include "host.h"
#include "storage.h"

#include <kivlib.h>

#include <cstdint>
#include <string>

namespace kivplugin {

class CKIVStorage;
class CKIVDocument;

class CKIVWord {
public:
    CKIVWord(const std::uint16_t *text, int length, CKIVStorage *, CKIVDocument *)
    {
        if (text != nullptr && length > 0)
            text_.assign(reinterpret_cast<const char16_t *>(text), static_cast<std::size_t>(length));
    }
    const std::uint16_t *GetText() const { return reinterpret_cast<const std::uint16_t *>(text_.c_str()); }
    int GetTextLen() const { return static_cast<int>(text_.size()); }
    int GetNumOfChars() const { return GetTextLen(); }
    int GetNumOfGlyphs() const { return 0; }
    int GetNumOfUnmappedGlyphs() const { return 0; }
    void Select(bool flag) { selected_ = flag; }
    bool Select() const { return selected_; }
    void AcquireGlyphList(int, const kh::Matrix &, double) {}
    int DrawSelection(kh::PageView) { return 0; }

private:
    std::u16string text_;
    bool selected_ = false;
};

class CKIVImage {
public:
    bool Select() const { return false; }
    void Select(bool) {}
    bool InArea() const { return false; }
    int DrawSelection(kh::PageView) { return 0; }
};

class CKIVImageStatistic {
public:
    explicit CKIVImageStatistic(CKIVDocument *) {}
    void Report() {}
};

// Writing a page's images comes with the page images.
inline int CKIVStorage::WriteImages(CKIVImageStatistic *) { return 0; }

} // namespace kivplugin

#endif
