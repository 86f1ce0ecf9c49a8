// The Unicode-value reader of the option parser, kept private to it until the core's UTF
// conversions take its place.
#ifndef KIV_PC_INTERIM_H
#define KIV_PC_INTERIM_H

#include "pc_util.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv_interim
{

// A Unicode value written as one byte, "U+hex", or an unsigned decimal or "x"/"0x" hexadecimal
// number, or a single UTF-8 character; -1 when it is none of these or no valid code point.
inline int string2unicode(std::string_view s)
{
    if (s.empty())
        return -1;
    if (s.size() == 1)
        return static_cast<unsigned char>(s[0]);
    uint32_t u = 0;
    long long v = -1;
    if (s.size() >= 2 && kiv_pdc_strincmp(s.data(), "U+", 2) == 0) {
        if (!kiv_pdc_str2integer(("x" + std::string(s.substr(2))).c_str(), PDC_INT_UNSIGNED, &u))
            return -1;
        v = u;
    } else if (kiv_pdc_str2integer(std::string(s).c_str(), PDC_INT_UNSIGNED, &u)) {
        v = u;
    } else {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        size_t n = s.size();
        unsigned char c0 = b(0);
        size_t want = c0 >= 0xF0 && c0 < 0xF5   ? 4
                      : c0 >= 0xE0              ? 3
                      : c0 >= 0xC2 && c0 < 0xE0 ? 2
                                                : 0;
        if (want == 0 || n != want || c0 >= 0xF5)
            return -1;
        long long cp = c0 & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (b(k) & 0x3F);
        }
        if ((want == 3 && cp < 0x800) || (want == 4 && cp < 0x10000))
            return -1;
        v = cp;
    }
    if (v < 0 || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF))
        return -1;
    return static_cast<int>(v);
}

} // namespace kiv_interim

#endif
