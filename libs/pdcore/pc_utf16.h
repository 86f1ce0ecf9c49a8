// UTF-16 code units and code points: the one place that pairs and splits surrogates and writes
// UTF-8. Inline: the glyph path and the text retrieval call these per character.
//
// Unpaired surrogates are kept as code points of their own (they are written to UTF-8 as three
// bytes): the text of a PDF may hold them, and the callers decide what to make of them.
#ifndef KIV_PC_UTF16_H
#define KIV_PC_UTF16_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr bool pdc_is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool pdc_is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool pdc_is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// The code point of a surrogate pair.
constexpr uint32_t pdc_utf16_pair(uint32_t high, uint32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The code point of units[0] and units[1] when they are a surrogate pair, else -1.
template <class Unit> constexpr int32_t pdc_utf16_pair_of(const Unit *units)
{
    return pdc_is_high_surrogate(units[0]) && pdc_is_low_surrogate(units[1])
               ? static_cast<int32_t>(pdc_utf16_pair(units[0], units[1]))
               : -1;
}

// The code point at units[*i] of n units; *i moves past it (one unit for anything but a pair).
template <class Unit> inline uint32_t pdc_utf16_next(const Unit *units, size_t n, size_t *i)
{
    uint32_t c = units[(*i)++];
    if (pdc_is_high_surrogate(c) && *i < n && pdc_is_low_surrogate(units[*i]))
        c = pdc_utf16_pair(c, units[(*i)++]);
    return c;
}

// Writes the code point (up to U+10FFFF) as one unit or a surrogate pair; returns the count.
template <class Unit> inline int pdc_utf16_encode(uint32_t cp, Unit *out)
{
    if (cp < 0x10000) {
        out[0] = static_cast<Unit>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<Unit>(0xD800 + (cp >> 10));
    out[1] = static_cast<Unit>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Bytes of the code point in UTF-8.
constexpr size_t pdc_utf8_size(uint32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes the code point in UTF-8 at p; returns the end.
inline char *pdc_utf8_put(char *p, uint32_t c)
{
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// n UTF-16 units as UTF-8 in out (replacing its content): sized first, then written in place.
template <class Unit> inline void pdc_utf16_to_utf8(std::string &out, const Unit *units, size_t n)
{
    size_t bytes = 0;
    for (size_t i = 0; i < n;)
        bytes += pdc_utf8_size(pdc_utf16_next(units, n, &i));
    out.resize(bytes);
    char *p = out.data();
    for (size_t i = 0; i < n;)
        p = pdc_utf8_put(p, pdc_utf16_next(units, n, &i));
}

#endif
