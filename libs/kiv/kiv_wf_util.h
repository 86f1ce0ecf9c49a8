// Small helpers shared by the word-finder units.
#ifndef KIV_KIV_WF_UTIL_H
#define KIV_KIV_WF_UTIL_H

#include "pc_core.h"
#include "pc_string.h"

#include <climits>
#include <cstddef>
#include <cstdint>

// Makes room for one more entry: an absent array gets 100 entries, a full one (count + 1 reaching
// the capacity) doubles. False after a raise that returned; the array is then as it was.
template <class T>
bool wf_reserve(pdc_core *core, T *&arr, int &cap, int count, const char *tag)
{
    if (arr != nullptr && count + 1 < cap)
        return true;
    int ncap = 100;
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

inline size_t wf_us_len(const pdc_us *s) { return s != nullptr ? kiv_pdc_us_length(s) : 0; }
inline const uint16_t *wf_us_ptr(const pdc_us *s)
{
    static const uint16_t empty = 0;
    return s != nullptr ? kiv_pdc_us_get_cptr(s) : &empty;
}

#endif
