// The core's character class table. Every parser and case conversion of the engine uses it
// instead of the C library's locale-dependent classes: bytes above 127 belong to no class.
#ifndef KIV_PC_CTYPE_H
#define KIV_PC_CTYPE_H

#include <array>
#include <cstdint>

enum : uint16_t {
    PDC_LOWER = 0x0001,  // a-z
    PDC_UPPER = 0x0002,  // A-Z
    PDC_DIGIT = 0x0004,  // 0-9
    PDC_PUNCT = 0x0008,  // ASCII punctuation ! to ~ that is neither letter nor digit
    PDC_SPACE = 0x0010,  // HT LF VT FF CR space
    PDC_SP = 0x0020,     // space only
    PDC_ODIGIT = 0x0100, // 0-7
    PDC_XDIGIT = 0x0200, // 0-9 A-F a-f
    PDC_DELIM = 0x0400,  // PDF delimiters % ( ) / < > [ ] { }
    PDC_NUMBER = 0x0800, // characters of a PDF number: + - . 0-9
    PDC_WHITE = 0x1000   // PDF white space: NUL HT LF FF CR space
};

extern const std::array<uint16_t, 256> kiv_pdc_ctype;

inline bool kiv_pdc_ctype_has(int c, uint16_t bits)
{
    return (kiv_pdc_ctype[static_cast<unsigned char>(c)] & bits) != 0;
}

inline bool kiv_pdc_islower(int c) { return kiv_pdc_ctype_has(c, PDC_LOWER); }
inline bool kiv_pdc_isupper(int c) { return kiv_pdc_ctype_has(c, PDC_UPPER); }
inline bool kiv_pdc_isalpha(int c) { return kiv_pdc_ctype_has(c, PDC_LOWER | PDC_UPPER); }
inline bool kiv_pdc_isdigit(int c) { return kiv_pdc_ctype_has(c, PDC_DIGIT); }
inline bool kiv_pdc_isalnum(int c)
{
    return kiv_pdc_ctype_has(c, PDC_LOWER | PDC_UPPER | PDC_DIGIT);
}
inline bool kiv_pdc_ispunct(int c) { return kiv_pdc_ctype_has(c, PDC_PUNCT); }
inline bool kiv_pdc_isspace(int c) { return kiv_pdc_ctype_has(c, PDC_SPACE); }
inline bool kiv_pdc_isspace_only(int c) { return kiv_pdc_ctype_has(c, PDC_SP); }
inline bool kiv_pdc_isodigit(int c) { return kiv_pdc_ctype_has(c, PDC_ODIGIT); }
inline bool kiv_pdc_isxdigit(int c) { return kiv_pdc_ctype_has(c, PDC_XDIGIT); }
inline bool kiv_pdc_isdelim(int c) { return kiv_pdc_ctype_has(c, PDC_DELIM); }
inline bool kiv_pdc_isnumchar(int c) { return kiv_pdc_ctype_has(c, PDC_NUMBER); }
inline bool kiv_pdc_iswhite(int c) { return kiv_pdc_ctype_has(c, PDC_WHITE); }

// Case changes touch A-Z and a-z only.
// Value of a hexadecimal digit, -1 for any other byte (and for -1, the end of data).
inline int kiv_pdc_hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

inline int kiv_pdc_tolower(int c) { return kiv_pdc_isupper(c) ? c + 32 : c; }
inline int kiv_pdc_toupper(int c) { return kiv_pdc_islower(c) ? c - 32 : c; }

#endif
