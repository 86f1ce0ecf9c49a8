// The public interface on arbitrary bytes: open the document from memory, extract every page at
// glyph granularity and at one of the word finder's granularities, with the character records.
// Every outcome is text or an error readable through KIV_get_errnum; the engine object is never
// left half-usable.
#include "kivlib.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace
{

// A page budget keeps a document with a huge /Count from costing much time.
constexpr int max_pages = 50;
constexpr int max_units = 200000;

// Runs inside the caller's try frame; owns nothing with a destructor.
void extract(KIV *kiv, const uint8_t *data, size_t size)
{
    int doc = KIV_open_document_mem(kiv, data, size, "repair=auto");
    if (doc < 0)
        return;
    int units = 0;
    // pages in order until the first that does not exist (8206 ends the walk)
    for (int n = 1; n <= max_pages && units < max_units; ++n) {
        static const char *const options[] = {"granularity=glyph topdown={output=true}",
                                              "granularity=word", "granularity=line",
                                              "granularity=zone", "granularity=page"};
        // glyphs first, then the word finder at a granularity the page number picks
        for (const char *opt : {options[0], options[1 + (n + static_cast<int>(size)) % 4]}) {
            int page = KIV_open_page(kiv, doc, n, opt);
            if (page < 0)
                continue;
            int len = 0;
            while (units < max_units && KIV_get_text(kiv, page, &len) != nullptr) {
                ++units;
                while (KIV_get_char_info(kiv, page) != nullptr) {
                }
            }
            KIV_close_page(kiv, page);
        }
    }
    KIV_close_document(kiv, doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1 << 20))
        return 0;
    KIV *kiv = KIV_new();
    if (kiv == nullptr)
        return 0;
    (void)KIV_guard(kiv, [&] { extract(kiv, data, size); });
    KIV_delete(kiv);
    return 0;
}
