// Small helpers shared by the word-finder units.
#ifndef KIV_KIV_WF_UTIL_H
#define KIV_KIV_WF_UTIL_H

#include "pc_core.h"
#include "pc_string.h"
#include "pc_utf16.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// First capacity of the arrays kept per line, cell, strip or zone: a page may have as many of
// them as glyphs, and most hold a few entries.
constexpr int WF_LINE_FIRST = 8;

// Makes room for one more entry: an absent array gets `first` entries, a full one (count + 1
// reaching the capacity) doubles. False after a raise that returned; the array is then as it was.
template <class T>
bool wf_reserve(pdc_core *core, T *&arr, int &cap, int count, const char *tag, int first = 100)
{
    if (arr != nullptr && count + 1 < cap)
        return true;
    int ncap = first;
    if (arr != nullptr) {
        if (cap > INT_MAX / 2 / int(sizeof(T))) {
            kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
            return false;
        }
        ncap = cap * 2;
    }
    auto *p = static_cast<T *>(kiv_pdc_realloc(core, arr, long(ncap) * long(sizeof(T)), tag));
    if (p == nullptr)
        return false;
    arr = p;
    cap = ncap;
    return true;
}

// The passes of a cocktail sort (bubbling up, then down, until a pass swaps nothing): callers
// rely on its exact order of comparisons and swaps, which a comparator that is no strict weak
// order makes visible. compare(a, b) > 0 when a goes after b.
template <class T, class C> void wf_cocktail(T *items, int count, C compare)
{
    int lo = 0, hi = count;
    for (;;) {
        --hi;
        if (lo >= hi)
            break;
        bool swapped = false;
        for (int k = lo; k < hi; ++k)
            if (compare(items[k], items[k + 1]) > 0) {
                std::swap(items[k], items[k + 1]);
                swapped = true;
            }
        if (!swapped)
            break;
        swapped = false;
        for (int k = hi; k > lo; --k)
            if (compare(items[k], items[k - 1]) < 0) {
                std::swap(items[k], items[k - 1]);
                swapped = true;
            }
        ++lo;
        if (!swapped)
            break;
    }
}

// Snippet texts are read for every glyph at every step: these read the string in place, as
// kiv_pdc_us_length and kiv_pdc_us_get_cptr do (an empty string reads as one zero unit).
inline size_t wf_us_len(const pdc_us *s) { return s != nullptr ? s->len : 0; }
inline const uint16_t *wf_us_ptr(const pdc_us *s)
{
    static const uint16_t empty = 0;
    if (s == nullptr || s->len == 0)
        return &empty;
    return s->heap != nullptr ? s->heap : s->buf;
}

// UTF-8 of n UTF-16 units, for log lines.
inline std::string wf_utf8(const uint16_t *p, size_t n)
{
    std::string out;
    pdc_utf16_to_utf8(out, p, n);
    return out;
}
inline std::string wf_utf8(const pdc_us *s) { return wf_utf8(wf_us_ptr(s), wf_us_len(s)); }

// Two texts of the same units, none of them U+FFFD; asked for every new glyph (shadows).
inline int wf_same_us_text(const pdc_us *a, const pdc_us *b)
{
    size_t n = wf_us_len(a);
    if (n == 0 || n != wf_us_len(b))
        return 0;
    const uint16_t *pa = wf_us_ptr(a), *pb = wf_us_ptr(b);
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i] || pa[i] == 0xFFFD)
            return 0;
    return 1;
}

#endif
