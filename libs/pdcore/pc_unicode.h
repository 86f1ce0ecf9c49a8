// Text conversions: UTF-8, UTF-16 (host, big- and little-endian order), UTF-32, 8-bit text in
// an encoding; byte-order marks, backslash escapes, character references, PDF text strings and
// names.
//
// Ownership. Every converted string is newly allocated and belongs to the caller, who releases
// it with kiv_pdc_free_converted under the flags of the conversion (PDC_CONV_TMPALLOC puts it in
// the core's temporary memory, released with the public call if the caller does not), except
// with PDC_CONV_RINGSTRING for the public converters (kept by the core; see there). Results
// end with two zero bytes (four for UTF-32) that their lengths do not count.
#ifndef KIV_PC_UNICODE_H
#define KIV_PC_UNICODE_H

#include "pc_core.h"
#include "pc_optparse.h"
#include "pc_util.h"

#include <cstddef>
#include <cstdint>

// Text formats; "utf16" and "utf32" are in host byte order. "auto" text is decided by its
// byte-order mark; "auto2" and "bytes2" are UTF-16 strings that may hold only 8-bit values.
enum pdc_text_format {
    pdc_undef = 0,
    pdc_auto = 1,
    pdc_auto2 = 2,
    pdc_bytes = 3,
    pdc_bytes2 = 4,
    pdc_utf8 = 5,
    pdc_utf16 = 7,
    pdc_utf16be = 8,
    pdc_utf16le = 9,
    pdc_utf32 = 10
};

extern const pdc_keylist pdc_textformat_keylist[];
// Names of the UTF forms for messages: utf8 "8", utf16 "16", utf32 "32".
extern const pdc_keylist pdc_utfformat_keylist[];
// Code of a keyword of pdc_textformat_keylist (case-insensitive), -1 when unknown.
int kiv_pdc_get_textformat(const char *keyword);
// Keyword of a text format, "" when unknown.
const char *kiv_pdc_get_textformat_name(int format);

// Conversion flags (one word shared with kiv_pdc_strdup_ext and the file-name functions; the
// bits PDC_CONV_WITHBOM, NOBOM, TMPALLOC, MAXSTRLEN and SWAPUTF16 are declared in pc_util.h).
constexpr int PDC_CONV_TRY7BYTES = 0x1;      // ASCII-only UTF-8 result becomes plain bytes
constexpr int PDC_CONV_TRYBYTES = 0x2;       // reduce UTF-16 to bytes even when UTF-16 wanted
constexpr int PDC_CONV_KEEPBOM = 0x10;       // a mark present in the text stays
constexpr int PDC_CONV_HTMLCHAR = 0x40;      // resolve character references (&...;)
constexpr int PDC_CONV_NEWALLOC = 0x80;      // always work on a copy of the input
constexpr int PDC_CONV_INFLATE = 0x100;      // invalid UTF-8 is taken as Latin-1 after a warning
constexpr int PDC_CONV_ESCSEQU = 0x200;      // remove language escapes (ESC ... ESC) in UTF-16
constexpr int PDC_CONV_BSSEQU = 0x400;       // resolve backslash escapes
constexpr int PDC_CONV_LOGGING = 0x1000;     // log the conversion
constexpr int PDC_CONV_ISUTF8 = 0x2000;      // a name is UTF-8 already
constexpr int PDC_CONV_RINGSTRING = 0x10000; // public converters: result in the core's ring
constexpr int PDC_CONV_ILLUTF16 = 0x40000;   // replace or report illegal UTF-16
constexpr int PDC_CONV_NOPDFDOC = 0x80000;   // PDF text string without UTF-16 mark is UTF-8
constexpr int PDC_CONV_GLYPHIDS = 0x800000;  // UTF-16 input units are glyph ids

// Failure policies of pdc_char_callback; any other value leaves the value unchanged.
constexpr int PDC_POLICY_ERROR = -1;
constexpr int PDC_POLICY_REPLACE = -2;
constexpr int PDC_POLICY_SKIP = -3;

// Callback record of text conversion; zero it before filling.
struct pdc_char_callback {
    void *opaque;                                             // handed to every procedure
    int policy;                                               // PDC_POLICY_*
    uint16_t replchar;                                        // replacement character
    int (*glyphname2unicode)(void *opaque, const char *name); // <= 0: none
    int (*code2unicode)(void *opaque, int code);              // 8-bit code
    int (*glyphid2unicode)(void *opaque, int gid);            // < 1: none
    int nfailures;   // replacements of 8-bit codes are counted here
    int bytemapping; // 1: 8-bit input is mapped through code2unicode
};

// 8-bit input and output are mapped through encoding vectors of the encoding unit
// (pc_encoding.h); the vectors belong to the core's encoding stack.
struct pdc_encodingvector;

// ---- the general conversion ------------------------------------------------------------------
// Converts len bytes of text in informat (code page > 0: a double-byte code page loaded
// through kiv_pdc_get_encoding; others fail with 1552) into *oututf,
// which receives the format actually produced. Returns 0, or an error number with the message
// set (-1 for a failing escape or reference); with verbose the error is raised instead. On
// failure *outstring is null and *outlen 0. The result has the tag "pdc_convert_string".
int kiv_pdc_convert_string(pdc_core *core, int informat, int codepage, pdc_encodingvector *inev,
                           pdc_char_callback *cb, const char *instring, int inlen, int *oututf,
                           pdc_encodingvector *outev, char **outstring, int *outlen, int flags,
                           bool verbose);

// Releases a string of kiv_pdc_convert_string or kiv_pdc_convert_name_ext given the flags it was
// converted with: temporary memory leaves the core's list, the rest is freed. Null is harmless.
void kiv_pdc_free_converted(pdc_core *core, char *text, int flags);

// A name as UTF-8, or plain bytes when it is pure ASCII; raises on failure; null gives null.
// len 0: a NUL-terminated UTF-8 (flag PDC_CONV_ISUTF8 or UTF-8 mark), UTF-16 (encoding -3) or
// 8-bit name in the encoding (negative: host default); len > 0: UTF-16 of that length.
char *kiv_pdc_convert_name_ext(pdc_core *core, const char *name, int len, int encoding,
                               int codepage, int flags);
char *kiv_pdc_convert_name(pdc_core *core, const char *name, int len, int flags);

// A PDF text string (UTF-16 or UTF-8 by mark, else PDFDocEncoding) in outformat; raises on
// failure. The length of the result goes to *outlen when given.
char *kiv_pdc_get_pdfstring(pdc_core *core, const char *text, int len, int outformat, int flags,
                            int *outlen);
bool kiv_pdc_is_valid_pdftextstring(pdc_core *core, const char *text, int len);

// A language mark of a text string: ESC, a language code and an optional country code (two
// bytes each, one UTF-16 unit each; writers also spell each letter as a unit), ESC.
constexpr uint32_t pdc_language_escape = 0x1B;
constexpr size_t pdc_language_mark_body = 4; // units between the two ESCs at most
// The units to drop for the ESC at index i of n units (unit(j) gives unit j): the whole mark
// when its closing ESC follows in time, else the ESC alone, so that an ESC never closed costs
// no text after it.
template <class Unit> size_t pdc_language_mark_length(size_t i, size_t n, Unit unit)
{
    for (size_t j = i + 1; j < n && j <= i + 1 + pdc_language_mark_body; ++j)
        if (unit(j) == pdc_language_escape)
            return j - i + 1;
    return 1;
}

// Converters behind the public UTF functions. They raise on failure (1100 for a null string).
// With PDC_CONV_RINGSTRING the result is kept in the core's ring of returned strings (valid
// until ten more ring strings are taken), otherwise it belongs to the caller.
char *kiv_pdc_utf16_to_utf8(pdc_core *core, const char *utf16string, int len, int flags, int *size);
char *kiv_pdc_utf32_to_utf8(pdc_core *core, const char *utf32string, int len, int flags, int *size);
char *kiv_pdc_utf8_to_utf16(pdc_core *core, const char *utf8string, const char *format, int flags,
                            int *size);
char *kiv_pdc_utf8_to_utf32(pdc_core *core, const char *utf8string, const char *format, int flags,
                            int *size);
char *kiv_pdc_utf16_to_utf32(pdc_core *core, const char *utf16string, int len, const char *reserved,
                             int flags, int *size);

// ---- single characters -----------------------------------------------------------------------
// 1 or 2 units; 0 with message 1505 (raised with verbose) above U+10FFFF.
int kiv_pdc_char32_to_char16(pdc_core *core, int uv, uint16_t *uvlist, bool verbose);
// The code point at *ic, joining a surrogate pair (*ic then stands on the low surrogate); -1
// with message 1501 (raised with verbose) for an unpaired surrogate.
int kiv_pdc_char16_to_char32(pdc_core *core, const uint16_t *ustext, int *ic, int len,
                             bool verbose);
// Every sequence legal (len 0: NUL-terminated).
bool kiv_pdc_islegal_utf8string(pdc_core *core, const char *text, int len);

// ---- primitives -------------------------------------------------------------------------------
enum pdc_convers_result {
    conversionOK = 0,
    sourceExhausted = 1,
    targetExhausted = 2,
    sourceIllegal = 3
};
enum pdc_convers_flags { strictConversion = 0, lenientConversion = 1 };

pdc_convers_result pdc_convertUTF32toUTF16(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                           uint16_t **targetStart, uint16_t *targetEnd,
                                           pdc_convers_flags flags);
pdc_convers_result pdc_convertUTF16toUTF32(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                           uint32_t **targetStart, uint32_t *targetEnd,
                                           pdc_convers_flags flags);
pdc_convers_result pdc_convertUTF16toUTF8(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                          uint8_t **targetStart, uint8_t *targetEnd,
                                          pdc_convers_flags flags);
pdc_convers_result pdc_convertUTF8toUTF16(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                          uint16_t **targetStart, uint16_t *targetEnd,
                                          pdc_convers_flags flags);
pdc_convers_result pdc_convertUTF8toUTF32(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                          uint32_t **targetStart, uint32_t *targetEnd,
                                          pdc_convers_flags flags);
pdc_convers_result pdc_convertUTF32toUTF8(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                          uint8_t **targetStart, uint8_t *targetEnd,
                                          pdc_convers_flags flags);
// One sequence of length 1 to 4 bytes is well formed (encoded surrogates pass).
bool pdc_islegalUTF8(const uint8_t *source, int length);

// Replace or report illegal UTF-16 (unpaired surrogates, control characters, noncharacters)
// by the record's policy. Writes at most n units to out; returns their number, or -1 with the
// message set.
int pdc_replace_illegal_utf16(pdc_core *core, const uint16_t *in, int n, uint16_t *out,
                              pdc_char_callback *cb);

#endif
