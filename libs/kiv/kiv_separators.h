// The separators of text units: the internal ones the word finder puts into text (noncharacters,
// so that no document text is taken for one) and their mapping to the document's separators.
#ifndef KIV_KIV_SEPARATORS_H
#define KIV_KIV_SEPARATORS_H

#include <cstdint>

// Internal separators, in the order of the document's separators.
constexpr char16_t KIV_SEP_UNKNOWN = 0xFDD0;
constexpr char16_t KIV_SEP_WORD = 0xFDD1;
constexpr char16_t KIV_SEP_LINE = 0xFDD2;
constexpr char16_t KIV_SEP_ZONE = 0xFDD3;
// A user separator of this value is delivered as CR LF; 0 drops the separator.
constexpr uint16_t KIV_SEP_CRLF = 0xFFFF;

// The document's separators, indexed like the internal ones (the options "unknownchar",
// "wordseparator", "lineseparator", "zoneseparator") and their defaults.
constexpr int KIV_SEPARATORS = 4;
constexpr uint16_t KIV_DEFAULT_SEPARATORS[KIV_SEPARATORS] = {0xFFFD, 0x0020, 0x000A, 0x000A};

constexpr bool kiv_is_internal_separator(uint32_t c)
{
    return c >= KIV_SEP_UNKNOWN && c <= KIV_SEP_ZONE;
}

// Hands the UTF-16 units the caller gets for an internal separator to emit: none, one, or CR
// and LF. Returns how many.
template <class Emit>
inline int kiv_map_separator(const uint16_t separators[KIV_SEPARATORS], char16_t internal,
                             Emit &&emit)
{
    const uint16_t user = separators[internal - KIV_SEP_UNKNOWN];
    if (user == 0)
        return 0;
    if (user == KIV_SEP_CRLF) {
        emit(u'\r');
        emit(u'\n');
        return 2;
    }
    emit(static_cast<char16_t>(user));
    return 1;
}

#endif
