// Text conversions between UTF forms, byte-order marks, escapes, references and encodings.
//
// The working text of a conversion lives in scratch vectors: UTF-16 and UTF-32 as host-order
// values whatever order the input had, everything else as bytes. Every rewrite writes a new
// vector, so a step that makes text longer (glyph ids becoming surrogate pairs, references)
// never writes over what it still has to read. Only the result goes through the core's
// allocator.
#include "pc_unicode.h"

#include "pc_chartabs.h"
#include "pc_encoding.h"
#include "pc_logging.h"

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;
using units = std::vector<uint16_t>;
using values = std::vector<uint32_t>;

constexpr bool host_is_le = std::endian::native == std::endian::little;
// The format name of the scratch units as they lie in memory. Text copied bytewise out of a units
// vector has this format, and input in the other order must be swapped on reading.
constexpr int host_utf16 = host_is_le ? pdc_utf16le : pdc_utf16be;

constexpr uint32_t UNI_REPLACEMENT = 0xFFFD;
constexpr uint32_t UNI_MAX_LEGAL = 0x10FFFF;
constexpr uint32_t SUR_HIGH_START = 0xD800;
constexpr uint32_t SUR_HIGH_END = 0xDBFF;
constexpr uint32_t SUR_LOW_START = 0xDC00;
constexpr uint32_t SUR_LOW_END = 0xDFFF;
constexpr uint16_t BOM = 0xFEFF;
// What the mark looks like when 16-bit text is read in the wrong byte order.
constexpr uint16_t BOM_SWAPPED = 0xFFFE;

// Longest run of reference characters scanned after '&'. A longer run is handed to the
// resolver, which refuses it as too long; the cap keeps the scan linear.
constexpr int CHARREF_SCAN_MAX = 66;

// Unicode Consortium reference tables for UTF-8.
constexpr uint8_t trailing_bytes(uint8_t lead)
{
    // Continuation bytes (80-BF) count as 0 and leads from F8 up as 4 or 5. Both results are only
    // sequence lengths for the bounds tests; pdc_islegalUTF8 refuses such bytes afterwards.
    return lead < 0xC0   ? 0
           : lead < 0xE0 ? 1
           : lead < 0xF0 ? 2
           : lead < 0xF8 ? 3
           : lead < 0xFC ? 4
                         : 5;
}
// Indexed by the number of trailing bytes: the sum of the marker bits that decode_utf8 leaves in
// its total. For two bytes that is (C0 << 6) + 80 = 3080 in hexadecimal.
constexpr uint32_t offsetsFromUTF8[6] = {0x00000000, 0x00003080, 0x000E2080,
                                         0x03C82080, 0xFA082080, 0x82082080};
// Indexed by the sequence length, so entry 1 is zero and ASCII stays as it is. encode_utf8 uses
// the entries 1 to 4.
constexpr uint8_t firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

bool is_high(uint32_t c) { return c >= SUR_HIGH_START && c <= SUR_HIGH_END; }
bool is_low(uint32_t c) { return c >= SUR_LOW_START && c <= SUR_LOW_END; }
bool is_surrogate(uint32_t c) { return c >= SUR_HIGH_START && c <= SUR_LOW_END; }
// Needs a checked pair, as nothing is tested here. D83D and DE00 give (3D << 10) + 200 + 10000 =
// 1F600 in hexadecimal.
uint32_t join_pair(uint32_t hi, uint32_t lo)
{
    return ((hi - SUR_HIGH_START) << 10) + (lo - SUR_LOW_START) + 0x10000;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Decode one UTF-8 sequence already checked by pdc_islegalUTF8.
uint32_t decode_utf8(const uint8_t *s, int extra)
{
    // Adds the raw bytes with their marker bits and takes the sum of the markers off at the end.
    // E2 82 AC adds up to E412C; less E2080 that is 20AC.
    uint32_t ch = 0;
    for (int i = 0; i <= extra; ++i) {
        ch += s[i];
        if (i < extra)
            ch <<= 6;
    }
    return ch - offsetsFromUTF8[extra];
}

// Bytes of one code point in UTF-8 (values above the Unicode range become U+FFFD).
int encode_utf8(uint32_t ch, uint8_t *out)
{
    // Surrogates are not filtered here and come out as three bytes; callers that must refuse them
    // do so beforehand. The output buffer needs room for 4 bytes.
    if (ch > UNI_MAX_LEGAL)
        ch = UNI_REPLACEMENT;
    int n = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    for (int i = n - 1; i > 0; --i) {
        // Fills from the last byte back, six bits at a time; the mask sets bit 7 and clears bit 6.
        // For U+20AC the steps give AC, then 82, and the lead becomes 2 | E0 = E2.
        out[i] = static_cast<uint8_t>((ch | 0x80) & 0xBF);
        ch >>= 6;
    }
    out[0] = static_cast<uint8_t>(ch | firstByteMark[n]);
    return n;
}

// The decoding loop shared by all UTF-8 readers here. Each code point goes to emit, which returns
// false when its target has no room. The source moves on only after emit has accepted, so on any
// stop it points to the first byte of the sequence concerned.
template <class Emit>
pdc_convers_result utf8_to(const uint8_t **sourceStart, const uint8_t *sourceEnd, Emit emit,
                           bool allow_surrogates, pdc_convers_flags flags)
{
    const uint8_t *source = *sourceStart;
    pdc_convers_result result = conversionOK;
    while (source < sourceEnd) {
        int extra = trailing_bytes(*source);
        // Asks for the lead and all its trailing bytes before any of them is read: a three-byte
        // lead with two bytes left has extra = 2 and stops as exhausted.
        if (extra >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        // Malformed bytes stop the loop in lenient mode too. Leniency only covers sequences that
        // are well formed but stand for a value that is not allowed.
        if (!pdc_islegalUTF8(source, extra + 1)) {
            result = sourceIllegal;
            break;
        }
        uint32_t ch = decode_utf8(source, extra);
        // pdc_islegalUTF8 lets encoded surrogates through, so they are sorted out here, unless the
        // caller wants them. Lenient mode passes on U+FFFD in their place.
        bool bad = ch > UNI_MAX_LEGAL || (!allow_surrogates && is_surrogate(ch));
        if (bad && flags == strictConversion) {
            result = sourceIllegal;
            break;
        }
        if (!emit(bad ? UNI_REPLACEMENT : ch)) {
            result = targetExhausted;
            break;
        }
        source += extra + 1;
    }
    *sourceStart = source;
    return result;
}

// Reads UTF-16 code points: pairs joined, unpaired surrogates illegal in strict mode and passed
// on unchanged in lenient mode.
template <class Emit>
pdc_convers_result utf16_to(const uint16_t **sourceStart, const uint16_t *sourceEnd, Emit emit,
                            pdc_convers_flags flags)
{
    const uint16_t *source = *sourceStart;
    pdc_convers_result result = conversionOK;
    while (source < sourceEnd) {
        // Remembers the start of the character, because a pair moves source by two units. Every
        // early stop goes back to it, so the caller finds the offending or unwritten character
        // whole.
        const uint16_t *old = source;
        uint32_t ch = *source++;
        if (is_high(ch)) {
            if (source < sourceEnd && is_low(*source)) {
                ch = join_pair(ch, *source++);
            } else if (flags == strictConversion) {
                // A high surrogate that is the last unit lands here as well: it is reported as
                // illegal, not as exhausted source.
                source = old;
                result = sourceIllegal;
                break;
            }
        } else if (is_low(ch) && flags == strictConversion) {
            source = old;
            result = sourceIllegal;
            break;
        }
        if (!emit(ch)) {
            source = old;
            result = targetExhausted;
            break;
        }
    }
    *sourceStart = source;
    return result;
}

// ---- scratch text of one conversion ---------------------------------------------------------

struct conversion {
    conversion(pdc_core *core_, pdc_char_callback *cb_, pdc_encodingvector *inev_,
               pdc_encodingvector *outev_, int flags_, int outformat_, bool logging_)
        : core(core_), cb(cb_), inev(inev_), outev(outev_), flags(flags_), outformat(outformat_),
          logging(logging_)
    {
    }

    pdc_core *core;
    pdc_char_callback *cb;
    pdc_encodingvector *inev;
    pdc_encodingvector *outev;
    // A working copy: convert clears the backslash flag once the escapes are resolved, so that
    // they are not resolved twice.
    int flags;
    // The format the caller asked for; finish may produce another one, and it is that one which is
    // reported back.
    int outformat;
    bool logging;

    // Tells which of the three vectors below holds the text. Each step that changes the form must
    // fill the new vector and set this, or the following steps look at the wrong one.
    int format = pdc_undef; // pdc_bytes, pdc_utf8, pdc_utf16 (host values), pdc_utf32
    bytes b;
    units u;
    values w;

    // 0 without a callback record. The REPLACE branches of the steps read cb without testing it,
    // so they rely on that policy not having the value 0.
    int policy() const { return cb != nullptr ? cb->policy : 0; }

    // The format string is argument 2 for the attribute because the hidden this pointer counts as
    // the first.
    void logg(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!logging)
            return;
        va_list ap;
        va_start(ap, fmt);
        kiv_pdc_logg_output(core, fmt, ap);
        va_end(ap);
    }

    // Only records the message and hands the number back. Raising is left to
    // kiv_pdc_convert_string, which does it when asked to be verbose, so the steps can simply
    // return the result.
    int fail(int errnum, const char *p1 = nullptr, const char *p2 = nullptr)
    {
        kiv_pdc_set_errmsg(core, errnum, p1, p2, nullptr, nullptr);
        return errnum;
    }
};

const char *encoding_name(const pdc_encodingvector *ev)
{
    return ev != nullptr && ev->apiname != nullptr ? ev->apiname : "";
}

// The vector of an encoding number; negative numbers stand for the host's default encoding.
pdc_encodingvector *encoding_vector(pdc_core *core, int number)
{
    if (number < 0)
        number = kiv_pdc_find_encoding(core, "auto", nullptr);
    return kiv_pdc_get_encoding_vector(core, number);
}

// Appends one code point as one or two UTF-16 units; false above U+10FFFF.
bool append_utf16(units &out, uint32_t uv)
{
    if (uv > UNI_MAX_LEGAL)
        return false;
    if (uv < 0x10000) {
        out.push_back(static_cast<uint16_t>(uv));
    } else {
        // U+1F600 leaves F600 after the subtraction: the upper ten bits 3D give D83D, the lower
        // ten bits 200 give DE00. A lone surrogate value takes the branch above and is stored
        // unchecked.
        uv -= 0x10000;
        out.push_back(static_cast<uint16_t>(SUR_HIGH_START + (uv >> 10)));
        out.push_back(static_cast<uint16_t>(SUR_LOW_START + (uv & 0x3FF)));
    }
    return true;
}

int fail_uv_range(conversion &cv, long uv)
{
    return cv.fail(1505, kiv_pdc_errprintf(cv.core, "%05lX", uv));
}

// One character reference in text of values (bytes or UTF-16 units) at position i ('&').
// Returns 0 and sets len (values consumed, 0: '&' stays as text) with the resolved units in
// out; or an error (-1 or a number) with the message set.
// out holds PDC_MAX_UVLIST units, as many as the resolver writes.
template <class T>
int scan_charref(conversion &cv, const std::vector<T> &text, size_t i, size_t &len, uint16_t *out,
                 int &nout)
{
    len = 0;
    nout = 0;
    size_t j = i + 1;
    // The bound counts from the '&', and values from 128 up end the run before the cast to int, so
    // the classifier sees ASCII only.
    while (j < text.size() && j - i < CHARREF_SCAN_MAX && text[j] < 128 &&
           kiv_pdc_is_valid_charref(static_cast<int>(text[j])))
        ++j;
    bool closed = j < text.size() && text[j] == ';';
    bool overlong = j - i >= CHARREF_SCAN_MAX;
    if (closed || overlong) {
        // The semicolon belongs to the reference: for "&amp;" at i = 0 the scan stops at j = 4 and
        // end is 5. Values narrowed to char below are ASCII, so UTF-16 units lose nothing.
        size_t end = closed ? j + 1 : j;
        std::string ref;
        for (size_t k = i; k < end; ++k)
            ref += static_cast<char>(text[k]);
        int n = kiv_pdc_charref2unicodelist(cv.core, ref.c_str(), static_cast<int>(ref.size()), 1,
                                            0, cv.cb, out, 0, 0);
        if (n == PDC_POLICY_ERROR)
            return -1;
        if (n > PDC_MAX_UVLIST)
            n = PDC_MAX_UVLIST;
        // 0: the reference stays as text; another policy value (skip): it is dropped.
        if (n != 0) {
            // len tells the caller that the reference is used up, nout how much replaces it. A
            // negative n other than the error value leaves nout at 0 with len set, which removes
            // the reference from the text.
            len = end - i;
            nout = n > 0 ? n : 0;
        }
        return 0;
    }
    // An '&' that starts no closed reference, as in "AT&T", is ordinary text unless the policy is
    // to report errors.
    if (cv.policy() != PDC_POLICY_ERROR)
        return 0;
    // At most 16 characters from the '&'; UTF-16 in its printable "java" form.
    size_t count = text.size() - i < 16 ? text.size() - i : 16;
    const char *shown = reinterpret_cast<const char *>(text.data() + i);
    int bytelen = static_cast<int>(count * sizeof(T));
    if (sizeof(T) == 2)
        return cv.fail(1523, kiv_pdc_strprint(cv.core, shown, bytelen, 16, strform_java));
    return cv.fail(1523, kiv_pdc_errprintf(cv.core, "%.*s", bytelen, shown));
}

// Illegal UTF-16 handling for one code point (cp) or an unpaired surrogate (lone, with the
// unit after it in next). Appends what replaces it; returns 0 or an error with message set.
int check_illegal(conversion &cv, uint32_t cp, bool lone, uint32_t next, units &out)
{
    // Read without a test: callers come here only when a callback record exists.
    pdc_char_callback *cb = cv.cb;
    uint16_t repl = cb->replchar;
    if (lone) {
        if (cb->policy == PDC_POLICY_ERROR)
            return cv.fail(1501, kiv_pdc_errprintf(cv.core, "%04X", cp),
                           kiv_pdc_errprintf(cv.core, "%04X", next));
        // The partner is missing, so the one unit becomes one replacement unit.
        out.push_back(repl);
        return 0;
    }
    // Tab, line feed, carriage return and U+0085 are the control characters that pass. The last
    // range, FDD0 to FDEF, holds noncharacters, which are treated the same way.
    bool control = cp <= 0x8 || cp == 0xB || cp == 0xC || (cp >= 0xE && cp <= 0x1F) ||
                   (cp >= 0x7F && cp <= 0x84) || (cp >= 0x86 && cp <= 0x9F) ||
                   (cp >= 0xFDD0 && cp <= 0xFDEF);
    if (control) {
        if (cb->policy == PDC_POLICY_ERROR)
            return cv.fail(1509, kiv_pdc_errprintf(cv.core, "%04X", cp));
        // U+0000 is dropped without a replacement, so the result can be shorter than the input.
        if (cp != 0)
            out.push_back(repl);
        return 0;
    }
    // Matches the last two code points of each plane above the first: 1FFFE and 1FFFF both give
    // FFFE under the mask. FFFE and FFFF themselves pass, because the test starts above FFFF.
    if (cp > 0xFFFF && (cp & 0xFFFE) == 0xFFFE) {
        if (cb->policy == PDC_POLICY_ERROR)
            return fail_uv_range(cv, cp);
        out.push_back(repl);
        return 0;
    }
    append_utf16(out, cp);
    return 0;
}

// Backslash escapes resolved in place (they only shorten the text). Returns 0 or -1 with the
// message set.
template <class T> int resolve_escapes(conversion &cv, std::vector<T> &s)
{
    if (s.empty())
        return 0;
    int n = kiv_pdc_subst_backslash(cv.core, reinterpret_cast<char *>(s.data()),
                                    static_cast<int>(s.size() * sizeof(T)),
                                    sizeof(T) == 2 ? pdc_utf16 : pdc_bytes, 0, 0, nullptr, false);
    if (n < 0)
        return -1;
    // The substitution reports the new length in bytes, also for 16-bit text, hence the division.
    s.resize(static_cast<size_t>(n) / sizeof(T));
    return 0;
}

// ---- the steps ---------------------------------------------------------------------------------

units read_units(const uint8_t *p, size_t n, bool swap)
{
    // An odd last byte is ignored; callers test the length beforehand where that matters. The
    // bytes are copied rather than read through a cast pointer, since p need not be aligned for
    // 16-bit access.
    units out(n / 2);
    if (!out.empty())
        memcpy(out.data(), p, out.size() * 2);
    if (swap)
        for (auto &v : out)
            v = swap16(v);
    return out;
}

// UTF-16 text with language escapes, glyph ids, illegal characters or references.
int rewrite_utf16(conversion &cv)
{
    const units &in = cv.u;
    units out;
    out.reserve(in.size());
    // Glyph ids take precedence: when they are resolved, each unit goes through the callback and
    // the other rewrites of this loop do not apply.
    bool glyphids =
        (cv.flags & PDC_CONV_GLYPHIDS) && cv.cb != nullptr && cv.cb->glyphid2unicode != nullptr;
    bool illegal = (cv.flags & PDC_CONV_ILLUTF16) && cv.cb != nullptr;
    for (size_t i = 0; i < in.size();) {
        uint16_t c = in[i];
        if (glyphids) {
            int uv = cv.cb->glyphid2unicode(cv.cb->opaque, c);
            // Advanced before the policy is looked at, so that the skip case can go straight on to
            // the next unit.
            ++i;
            if (uv < 1) {
                switch (cv.policy()) {
                case PDC_POLICY_ERROR:
                    return cv.fail(1564, kiv_pdc_errprintf(cv.core, "%d", c));
                case PDC_POLICY_REPLACE:
                    uv = cv.cb->replchar;
                    break;
                case PDC_POLICY_SKIP:
                    continue;
                default:
                    // Without a matching policy an unknown glyph id becomes U+0000 and keeps its
                    // place in the text.
                    uv = 0;
                    break;
                }
            }
            if (!append_utf16(out, static_cast<uint32_t>(uv)))
                return fail_uv_range(cv, uv);
            continue;
        }
        if ((cv.flags & PDC_CONV_ESCSEQU) && c == pdc_language_escape) {
            // Leaves the whole language mark out of the result. The length has to be at least 1,
            // or the loop would stay on this unit.
            i += pdc_language_mark_length(i, in.size(), [&](size_t j) { return in[j]; });
            continue;
        }
        if ((cv.flags & PDC_CONV_HTMLCHAR) && c == '&') {
            uint16_t ref[PDC_MAX_UVLIST];
            size_t len;
            int nref;
            if (int rc = scan_charref(cv, in, i, len, ref, nref))
                return rc;
            // A length of 0 means the '&' is plain text: control falls through and it is handled
            // like any other unit. Resolved units are added as they are, without the check for
            // illegal characters below.
            if (len > 0) {
                out.insert(out.end(), ref, ref + nref);
                i += len;
                continue;
            }
        }
        if (illegal) {
            uint32_t cp = c;
            bool lone = false;
            size_t used = 1;
            // A valid pair is judged as one code point and uses up two units. Any surrogate left
            // over is unpaired, whichever half it is.
            if (is_high(c) && i + 1 < in.size() && is_low(in[i + 1])) {
                cp = join_pair(c, in[i + 1]);
                used = 2;
            } else if (is_surrogate(c)) {
                lone = true;
            }
            uint32_t next = i + 1 < in.size() ? in[i + 1] : 0;
            if (int rc = check_illegal(cv, cp, lone, next, out))
                return rc;
            i += used;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    // Replaced only now, since in refers to this very vector during the loop.
    cv.u = std::move(out);
    return 0;
}

// 8-bit text into UTF-16 through the input encoding (or the code procedure).
int bytes_to_utf16(conversion &cv)
{
    const bytes &in = cv.b;
    units out;
    out.reserve(in.size());
    pdc_char_callback *cb = cv.cb;
    // The code procedure is used only when there is no encoding vector and the callback declares
    // one-byte codes.
    bool byproc =
        cv.inev == nullptr && cb != nullptr && cb->bytemapping == 1 && cb->code2unicode != nullptr;
    bool illegal = (cv.flags & PDC_CONV_ILLUTF16) && cb != nullptr;
    for (size_t i = 0; i < in.size();) {
        uint8_t code = in[i];
        if ((cv.flags & PDC_CONV_HTMLCHAR) && code == '&') {
            uint16_t ref[PDC_MAX_UVLIST];
            size_t len;
            int nref;
            if (int rc = scan_charref(cv, in, i, len, ref, nref))
                return rc;
            if (len > 0) {
                out.insert(out.end(), ref, ref + nref);
                i += len;
                continue;
            }
        }
        ++i;
        // With neither a vector nor a procedure the byte value is the code point itself, so E9
        // becomes U+00E9.
        long uv = code;
        if (cv.inev != nullptr)
            uv = cv.inev->codes[code];
        else if (byproc)
            uv = cb->code2unicode(cb->opaque, code);
        // Code 0 may map to nothing without being a failure, and unmapped codes cannot occur in
        // the plain byte reading. Anything else without a positive value goes by the policy.
        if (uv <= 0 && code != 0 && (cv.inev != nullptr || byproc)) {
            switch (cv.policy()) {
            case PDC_POLICY_ERROR:
                return cv.fail(1556, kiv_pdc_errprintf(cv.core, "x%02X", code),
                               cv.inev != nullptr ? encoding_name(cv.inev) : "builtin");
            case PDC_POLICY_REPLACE:
                uv = cb->replchar;
                // Counts replaced codes in the caller's own record, so the caller can tell
                // afterwards that something was lost although the conversion succeeded.
                ++cb->nfailures;
                break;
            case PDC_POLICY_SKIP:
                continue;
            default:
                uv = 0;
                break;
            }
        }
        // Still negative here means code 0 with a negative value from the mapping; it becomes
        // U+0000.
        if (uv < 0)
            uv = 0;
        if (uv > static_cast<long>(UNI_MAX_LEGAL))
            return fail_uv_range(cv, uv);
        if (illegal) {
            // Each byte is mapped by itself, so a surrogate from the mapping has no partner to be
            // joined with and counts as unpaired. The 0 is the missing next unit in the message.
            bool lone = is_surrogate(static_cast<uint32_t>(uv));
            if (int rc = check_illegal(cv, static_cast<uint32_t>(uv), lone, 0, out))
                return rc;
        } else {
            append_utf16(out, static_cast<uint32_t>(uv));
        }
    }
    cv.u = std::move(out);
    cv.b.clear();
    // From here on the later steps treat the text exactly like UTF-16 input.
    cv.format = pdc_utf16;
    return 0;
}

// References in UTF-8 text become their UTF-8 form.
int utf8_charrefs(conversion &cv)
{
    const bytes &in = cv.b;
    bytes out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        // Testing single bytes is enough: the bytes of a multibyte UTF-8 sequence are all 80 or
        // higher and cannot be mistaken for '&'.
        if (in[i] == '&') {
            uint16_t ref[PDC_MAX_UVLIST];
            size_t len;
            int nref;
            if (int rc = scan_charref(cv, in, i, len, ref, nref))
                return rc;
            if (len > 0) {
                const uint16_t *src = ref;
                // The resolver delivers UTF-16, so pairs are joined before encoding. Lenient mode
                // lets an unpaired surrogate through as three bytes instead of cutting the list
                // short.
                utf16_to(
                    &src, ref + nref,
                    [&](uint32_t ch) {
                        uint8_t buf[4];
                        out.insert(out.end(), buf, buf + encode_utf8(ch, buf));
                        return true;
                    },
                    lenientConversion);
                i += len;
                continue;
            }
        }
        out.push_back(in[i++]);
    }
    cv.b = std::move(out);
    return 0;
}

// Parameter $1 of message 1507 for the sequence at pos.
std::string utf8_error_text(const bytes &b, size_t pos)
{
    // Shows at most four bytes, first in hexadecimal, then raw in parentheses. For FF 41 42 at the
    // end of the text the result is \xFF\x41\x42 followed by the same three bytes.
    size_t end = pos + 4 < b.size() ? pos + 4 : b.size();
    bool more = end < b.size();
    std::string s;
    char hex[8];
    for (size_t k = pos; k < end; ++k) {
        snprintf(hex, sizeof hex, "\\x%02X", b[k]);
        s += hex;
    }
    if (more)
        s += "...";
    s += " (";
    s.append(reinterpret_cast<const char *>(b.data() + pos), end - pos);
    if (more)
        s += "...";
    s += ")";
    return s;
}

// Between UTF-8, UTF-16 and UTF-32 (strict).
int utf_convert(conversion &cv, int target)
{
    cv.logg("\t\tUTF conversion\n");
    pdc_convers_result rc = conversionOK;
    size_t errpos = 0;
    if (cv.format == pdc_utf8) {
        const uint8_t *src = cv.b.data();
        const uint8_t *end = src + cv.b.size();
        if (target == pdc_utf16) {
            units out;
            out.reserve(cv.b.size());
            // Surrogates encoded in UTF-8 are refused on the way to UTF-16, where they would be
            // taken for halves of pairs.
            rc = utf8_to(
                &src, end, [&](uint32_t ch) { return append_utf16(out, ch); }, false,
                strictConversion);
            cv.u = std::move(out);
        } else {
            values out;
            out.reserve(cv.b.size());
            // On the way to UTF-32 encoded surrogates are let through as plain values, unlike in
            // the branch above.
            rc = utf8_to(
                &src, end,
                [&](uint32_t ch) {
                    out.push_back(ch);
                    return true;
                },
                true, strictConversion);
            cv.w = std::move(out);
        }
        // utf8_to leaves src at the first byte of the sequence it stopped at, so the difference is
        // the byte offset given in the message.
        errpos = static_cast<size_t>(src - cv.b.data());
        if (rc == sourceExhausted || rc == sourceIllegal) {
            std::string text = utf8_error_text(cv.b, errpos);
            const char *p1 = kiv_pdc_errprintf(cv.core, "%s", text.c_str());
            const char *p2 = kiv_pdc_errprintf(cv.core, "%ld", static_cast<long>(errpos));
            if (!(cv.flags & PDC_CONV_INFLATE)) {
                cv.logg("\t\tUTF conversion error %d\n", rc);
                return cv.fail(1507, p1, p2);
            }
            // The caller has asked for a fallback, so the failure is a warning. The whole text is
            // then read again, including the part that was valid: C3 A9 FF becomes three
            // characters, C3, A9 and FF.
            kiv_pdc_warning(cv.core, 1507, p1, p2, nullptr, nullptr);
            // Latin-1 instead: each byte is its own code point.
            const char *latin1 = reinterpret_cast<const char *>(cv.b.data());
            int n = static_cast<int>(cv.b.size());
            if (target == pdc_utf16) {
                // Overwrites the partial result stored above. The vector must have its full length
                // beforehand, because the inflating function writes straight into its memory.
                cv.u.assign(cv.b.size(), 0);
                if (n > 0)
                    kiv_pdc_inflate_ascii(latin1, n, reinterpret_cast<char *>(cv.u.data()),
                                          pdc_utf16);
            } else {
                cv.w.assign(cv.b.size(), 0);
                if (n > 0)
                    kiv_pdc_inflate_ascii(latin1, n, reinterpret_cast<char *>(cv.w.data()),
                                          pdc_utf32);
            }
            rc = conversionOK;
        }
        cv.b.clear();
    } else if (cv.format == pdc_utf16) {
        const uint16_t *src = cv.u.data();
        const uint16_t *end = src + cv.u.size();
        if (target == pdc_utf8) {
            bytes out;
            // Enough for the worst case: a single unit takes at most three bytes, and a pair takes
            // four for its two units.
            out.reserve(cv.u.size() * 3);
            rc = utf16_to(
                &src, end,
                [&](uint32_t ch) {
                    uint8_t buf[4];
                    out.insert(out.end(), buf, buf + encode_utf8(ch, buf));
                    return true;
                },
                strictConversion);
            cv.b = std::move(out);
        } else {
            values out;
            out.reserve(cv.u.size());
            rc = utf16_to(
                &src, end,
                [&](uint32_t ch) {
                    out.push_back(ch);
                    return true;
                },
                strictConversion);
            cv.w = std::move(out);
        }
        cv.u.clear();
    } else {
        // The surrogate test is separate because neither encode_utf8 nor append_utf16 refuses such
        // values. It runs before anything is written.
        for (uint32_t ch : cv.w) {
            if (is_surrogate(ch)) {
                rc = sourceIllegal;
                break;
            }
        }
        if (rc == conversionOK) {
            if (target == pdc_utf8) {
                bytes out;
                out.reserve(cv.w.size() * 4);
                for (uint32_t ch : cv.w) {
                    uint8_t buf[4];
                    out.insert(out.end(), buf, buf + encode_utf8(ch, buf));
                }
                cv.b = std::move(out);
            } else {
                units out;
                out.reserve(cv.w.size());
                for (uint32_t ch : cv.w) {
                    // False here means a value above U+10FFFF, which UTF-16 cannot express.
                    if (!append_utf16(out, ch)) {
                        rc = sourceIllegal;
                        break;
                    }
                }
                cv.u = std::move(out);
            }
        }
        cv.w.clear();
    }
    // cv.format still names the source form at this point, which the message below depends on; it
    // changes only after success. UTF-8 input has its own message and has returned already or been
    // read as Latin-1.
    if (rc != conversionOK) {
        cv.logg("\t\tUTF conversion error %d\n", rc);
        if (rc == targetExhausted)
            return cv.fail(1502);
        return cv.fail(1504, cv.format == pdc_utf16 ? "16" : "32");
    }
    cv.format = target;
    return 0;
}

// UTF-16 to bytes when every character has a byte; the text stays UTF-16 otherwise.
int reduce_utf16(conversion &cv)
{
    cv.logg("\t\ttry to reduce UTF-16 to bytes\n");
    // A mark in either byte order is left out, as it has no meaning in byte text.
    size_t start = !cv.u.empty() && (cv.u[0] == BOM || cv.u[0] == BOM_SWAPPED) ? 1 : 0;
    bytes out;
    out.reserve(cv.u.size());
    for (size_t i = start; i < cv.u.size(); ++i) {
        uint16_t c = cv.u[i];
        int code = c;
        if (c != 0 && cv.outev != nullptr) {
            code = kiv_pdc_get_encoding_bytecode(cv.core, cv.outev, c);
            if (code < 0) {
                // Bytes were only an attempt here. Returning 0 with cv.u untouched leaves the text
                // in UTF-16, and the characters reduced so far are discarded with out.
                if (cv.outformat != pdc_bytes)
                    return 0;
                switch (cv.policy()) {
                case PDC_POLICY_ERROR:
                    return cv.fail(1554, kiv_pdc_errprintf(cv.core, "%04X", c),
                                   encoding_name(cv.outev));
                case PDC_POLICY_REPLACE:
                    code = kiv_pdc_get_encoding_bytecode(cv.core, cv.outev, cv.cb->replchar);
                    // When the encoding lacks the replacement character too, its own value serves
                    // as the code. If that is above 255, the test below gives up and the text
                    // stays UTF-16.
                    if (code < 0)
                        code = cv.cb->replchar;
                    break;
                case PDC_POLICY_SKIP:
                    continue;
                default:
                    code = 0;
                    break;
                }
            }
        }
        // Without an output encoding the code is the character itself, so one character above
        // U+00FF keeps the whole text in UTF-16, even when bytes were requested. Callers must
        // therefore look at the format reported back.
        if (code > 255)
            return 0;
        out.push_back(static_cast<uint8_t>(code));
    }
    cv.b = std::move(out);
    cv.u.clear();
    cv.format = pdc_bytes;
    return 0;
}

// The mark of a result: kept, added or removed by the flags (a wanted mark wins).
template <class V, class IsMark>
void settle_mark(std::vector<V> &text, int flags, const std::vector<V> &mark, IsMark is_mark)
{
    bool has = is_mark(text);
    // is_mark may also accept a mark in the other byte order, so a kept mark need not equal the
    // one passed in.
    if ((flags & PDC_CONV_KEEPBOM) && has)
        return;
    if (flags & PDC_CONV_WITHBOM) {
        if (!has)
            text.insert(text.begin(), mark.begin(), mark.end());
    } else if ((flags & PDC_CONV_NOBOM) && has) {
        // Removes as many elements as the mark has, so is_mark must recognise marks of just that
        // length: three bytes in UTF-8, one element in UTF-16 and UTF-32.
        text.erase(text.begin(), text.begin() + static_cast<long>(mark.size()));
    }
}

bool utf8_mark(const bytes &b)
{
    return b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
}

void append_unit(bytes &out, uint16_t v, bool big)
{
    // Shifts give the same bytes on any host: 20AC becomes 20 AC with big set and AC 20 without.
    out.push_back(static_cast<uint8_t>(big ? v >> 8 : v & 0xFF));
    out.push_back(static_cast<uint8_t>(big ? v & 0xFF : v >> 8));
}

// The result bytes in the requested form; returns the format produced.
int finish(conversion &cv, bytes &out)
{
    int fmt = cv.format;
    if (fmt == pdc_utf8) {
        // Pure ASCII text is the same in both forms, so it can be reported as bytes. A leading
        // mark does not count against it and is removed, even when the flags ask for one.
        if (cv.flags & PDC_CONV_TRY7BYTES) {
            cv.logg("\t\ttry to reduce UTF-8 to 7-bit\n");
            size_t start = utf8_mark(cv.b) ? 3 : 0;
            bool ascii = true;
            for (size_t i = start; i < cv.b.size() && ascii; ++i)
                ascii = cv.b[i] < 0x80;
            if (ascii) {
                cv.b.erase(cv.b.begin(), cv.b.begin() + static_cast<long>(start));
                out = std::move(cv.b);
                return pdc_bytes;
            }
        }
        settle_mark(cv.b, cv.flags, bytes{0xEF, 0xBB, 0xBF}, utf8_mark);
        out = std::move(cv.b);
        return pdc_utf8;
    }
    if (fmt == pdc_bytes) {
        out = std::move(cv.b);
        return pdc_bytes;
    }
    if (fmt == pdc_utf16) {
        settle_mark(cv.u, cv.flags, units{BOM}, [](const units &u) {
            return !u.empty() && (u[0] == BOM || u[0] == BOM_SWAPPED);
        });
        // Only an explicit byte order is kept. In the other cases, such as a reduction to bytes
        // that did not succeed, the result is plain UTF-16 in host order.
        int want =
            cv.outformat == pdc_utf16be || cv.outformat == pdc_utf16le ? cv.outformat : pdc_utf16;
        bool big = (want == pdc_utf16 ? host_utf16 : want) == pdc_utf16be;
        out.reserve(cv.u.size() * 2);
        // The other units are already in host order, so a swapped mark in front is written as a
        // proper one, matching the order of the bytes that follow.
        for (size_t i = 0; i < cv.u.size(); ++i)
            append_unit(out, i == 0 && cv.u[0] == BOM_SWAPPED ? BOM : cv.u[i], big);
        return want;
    }
    settle_mark(cv.w, cv.flags, values{BOM},
                [](const values &w) { return !w.empty() && w[0] == BOM; });
    // Copied as it lies in memory, so UTF-32 results are in host order; swapped input was turned
    // round by convert.
    out.resize(cv.w.size() * 4);
    if (!out.empty())
        memcpy(out.data(), cv.w.data(), out.size());
    return pdc_utf32;
}

bool valid_output(int f)
{
    return f == pdc_bytes || f == pdc_utf8 || f == pdc_utf16 || f == pdc_utf16be ||
           f == pdc_utf16le || f == pdc_utf32;
}

bool valid_input(int f) { return f >= pdc_auto && f <= pdc_utf32 && f != 6; }

// Multibyte text of a loaded double-byte code page into host-order UTF-16 bytes. A character
// without a value follows the policy as an unmapped 8-bit code does.
int decode_codepage(conversion &cv, int codepage, bytes &raw)
{
    const pdc_mbencoding *mb = kiv_pdc_get_mb_encoding(cv.core, codepage);
    if (mb == nullptr)
        return cv.fail(1552, kiv_pdc_errprintf(cv.core, "cp%d", codepage));
    units out;
    out.reserve(raw.size());
    int n = static_cast<int>(raw.size());
    for (int i = 0; i < n; ++i) {
        int start = i;
        // Moves i to the last byte of the character, and the loop's own increment then steps past
        // it. That is also why i > start below means a two-byte character.
        int uv = kiv_pdc_get_mb_next_unicode(mb, raw.data(), &i, n);
        // A value of 0 is a failure only if the text did not really hold a zero byte there.
        if (uv == 0 && raw[static_cast<size_t>(start)] != 0) {
            switch (cv.policy()) {
            case PDC_POLICY_ERROR: {
                int code = raw[static_cast<size_t>(start)];
                // Joins both bytes for the message: 81 followed by 40 is shown as x8140, a single
                // byte with two digits.
                if (i > start)
                    code = code << 8 | raw[static_cast<size_t>(i)];
                return cv.fail(1556,
                               kiv_pdc_errprintf(cv.core, i > start ? "x%04X" : "x%02X", code),
                               mb->name);
            }
            case PDC_POLICY_REPLACE:
                uv = cv.cb->replchar;
                ++cv.cb->nfailures;
                break;
            case PDC_POLICY_SKIP:
                continue;
            default:
                break;
            }
        }
        out.push_back(static_cast<uint16_t>(uv));
    }
    // Reuses the caller's buffer for the result. The units are in host order, so the caller must
    // go on with host_utf16 as the format.
    raw.resize(out.size() * 2);
    if (!out.empty())
        memcpy(raw.data(), out.data(), raw.size());
    return 0;
}

// The whole conversion on scratch vectors; the result bytes go to out.
int convert(conversion &cv, const uint8_t *src, size_t n, int informat, int codepage, bytes &out,
            int &produced)
{
    if (!valid_input(informat))
        return cv.fail(1566, kiv_pdc_errprintf(cv.core, "%d", informat));
    if (!valid_output(cv.outformat))
        return cv.fail(1566, kiv_pdc_errprintf(cv.core, "%d", cv.outformat));
    cv.logg("\t\tinput textformat for string conversion: %s\n",
            kiv_pdc_get_textformat_name(informat));
    cv.logg("\t\toutput textformat for string conversion: %s\n",
            kiv_pdc_get_textformat_name(cv.outformat));
    cv.logg("\t\tinput encoding: %s\n", cv.inev != nullptr ? encoding_name(cv.inev) : "none");
    cv.logg("\t\toutput encoding: %s\n", cv.outev != nullptr ? encoding_name(cv.outev) : "none");

    // True when single bytes have a meaning of their own, through an encoding or a code procedure.
    // It decides below how text without a mark is read.
    bool mapped = cv.inev != nullptr || (cv.cb != nullptr && cv.cb->bytemapping == 1);
    int fmt = informat;
    bytes raw(src, src + n);

    if (fmt == pdc_auto2 || fmt == pdc_bytes2) {
        if (fmt == pdc_auto2 && !mapped) {
            fmt = pdc_utf16;
        } else {
            cv.logg("\t\ttry to pick low bytes\n");
            // Both formats consist of 16-bit units. If all of them are below 256 the text is
            // really 8-bit: 0041 00E9 shrinks to the bytes 41 E9. One larger unit makes the whole
            // text UTF-16.
            if (raw.size() % 2)
                return cv.fail(1500);
            units host = read_units(raw.data(), raw.size(), false);
            bool low = true;
            for (uint16_t v : host)
                low = low && v < 256;
            if (low) {
                raw.assign(host.begin(), host.end());
                // The auto variant goes on to the detection below, so the bytes picked out may
                // still turn out to carry a mark.
                fmt = fmt == pdc_bytes2 ? pdc_bytes : pdc_auto;
            } else {
                fmt = pdc_utf16;
            }
        }
    }

    if ((fmt == pdc_auto || fmt == pdc_bytes) && codepage > 0 && !raw.empty()) {
        cv.logg("\t\tconverting according codepage %d\n", codepage);
        if (int rc = decode_codepage(cv, codepage, raw))
            return rc;
        fmt = host_utf16;
    }

    if (fmt == pdc_auto) {
        // Escapes are resolved before the search for a mark, so that a mark produced by them is
        // recognised. Clearing the flag keeps the later step from reading resolved backslashes a
        // second time.
        if (cv.flags & PDC_CONV_BSSEQU) {
            if (resolve_escapes(cv, raw))
                return -1;
            cv.flags &= ~PDC_CONV_BSSEQU;
        }
        if (utf8_mark(raw))
            fmt = pdc_utf8;
        else if (raw.size() >= 2 && raw[0] == 0xFE && raw[1] == 0xFF)
            fmt = pdc_utf16be;
        else if (raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE)
            fmt = pdc_utf16le;
        else
            fmt = mapped ? pdc_bytes : pdc_utf16;
    }

    if (fmt == pdc_utf16) {
        // A mark overrides the host order. It stays in the text, and the flags decide about it
        // when the result is finished.
        if (raw.size() >= 2 && raw[0] == 0xFE && raw[1] == 0xFF)
            fmt = pdc_utf16be;
        else if (raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE)
            fmt = pdc_utf16le;
        else
            fmt = host_utf16;
    }
    cv.logg("\t\tdetermined textformat: %s\n", kiv_pdc_get_textformat_name(fmt));

    if (fmt == pdc_utf16be || fmt == pdc_utf16le) {
        if (raw.size() % 2) {
            // One surplus byte is tolerated when it is 0: 41 00 42 00 00 is read as two units. Any
            // other odd byte is an error.
            if (raw.back() != 0)
                return cv.fail(1500);
            raw.pop_back();
        }
        cv.u = read_units(raw.data(), raw.size(), fmt != host_utf16);
        cv.format = pdc_utf16;
    } else if (fmt == pdc_utf32) {
        if (raw.size() % 4)
            return cv.fail(1503);
        cv.w.resize(raw.size() / 4);
        if (!cv.w.empty())
            memcpy(cv.w.data(), raw.data(), raw.size());
        // Only a leading mark reveals the other byte order; without one the values are taken to be
        // in host order.
        if (!cv.w.empty() && cv.w[0] == swap32(BOM))
            for (auto &v : cv.w)
                v = swap32(v);
        cv.format = pdc_utf32;
    } else {
        cv.b = std::move(raw);
        cv.format = fmt;
    }
    // Gives the memory back before the rewriting steps allocate their own vectors.
    raw = bytes();

    if (cv.flags & PDC_CONV_BSSEQU) {
        cv.logg("\t\tbackslash substitution...\n");
        // UTF-32 text is read in bytes like every form but UTF-16.
        int rc = 0;
        if (cv.format == pdc_utf16) {
            rc = resolve_escapes(cv, cv.u);
        } else if (cv.format == pdc_utf32) {
            bytes raw32(cv.w.size() * 4);
            if (!raw32.empty())
                memcpy(raw32.data(), cv.w.data(), raw32.size());
            rc = resolve_escapes(cv, raw32);
            cv.w.assign(raw32.size() / 4, 0);
            if (!cv.w.empty())
                memcpy(cv.w.data(), raw32.data(), cv.w.size() * 4);
        } else {
            rc = resolve_escapes(cv, cv.b);
        }
        if (rc)
            return -1;
    }

    if (cv.format == pdc_utf16 && (cv.flags & (PDC_CONV_HTMLCHAR | PDC_CONV_ESCSEQU |
                                               PDC_CONV_GLYPHIDS | PDC_CONV_ILLUTF16))) {
        cv.logg(cv.flags & PDC_CONV_HTMLCHAR ? "\t\tUTF-16 character entity substitution\n"
                                             : "\t\tUTF-16 escape sequences skipping\n");
        // This comes before any change of form, so language marks and glyph ids are handled in
        // text that arrived as 16-bit units or through a code page, not in text decoded from
        // UTF-8.
        if (int rc = rewrite_utf16(cv))
            return rc;
    }

    if (cv.format == pdc_bytes &&
        !(cv.outformat == pdc_bytes && !(cv.flags & (PDC_CONV_HTMLCHAR | PDC_CONV_ILLUTF16)) &&
          cv.inev == cv.outev)) {
        if (cv.flags & PDC_CONV_HTMLCHAR)
            cv.logg("\t\tbyte character entity substitution\n");
        // Bytes stay untouched only when bytes are wanted in the same encoding and neither
        // references nor illegal characters need attention. Otherwise they pass through UTF-16,
        // from where the later steps reach each output form.
        if (int rc = bytes_to_utf16(cv))
            return rc;
    }

    if (cv.format == pdc_utf8 && (cv.flags & PDC_CONV_HTMLCHAR)) {
        cv.logg("\t\tUTF-8 character entity substitution\n");
        if (int rc = utf8_charrefs(cv))
            return rc;
    }

    int target = cv.outformat;
    // The byte order is applied at the very end by finish, so both explicit orders share the host
    // form here. UTF-8 and UTF-32 have no direct way to bytes and go through UTF-16 as well.
    if (target == pdc_utf16be || target == pdc_utf16le ||
        (target == pdc_bytes && (cv.format == pdc_utf8 || cv.format == pdc_utf32)))
        target = pdc_utf16;
    if (target != cv.format && target != pdc_bytes)
        if (int rc = utf_convert(cv, target))
            return rc;

    // Covers both a request for bytes and the mere attempt. In the second case a character without
    // a byte leaves the text as it is, without an error.
    if (cv.format == pdc_utf16 && (cv.outformat == pdc_bytes || (cv.flags & PDC_CONV_TRYBYTES)))
        if (int rc = reduce_utf16(cv))
            return rc;

    produced = finish(cv, out);
    cv.logg("\t\ttextformat of converted string: %s\n", kiv_pdc_get_textformat_name(produced));
    return 0;
}

void *alloc_result(pdc_core *core, long size, bool tmp, const char *caller)
{
    return tmp ? kiv_pdc_malloc_tmp(core, size, caller, nullptr, nullptr)
               : kiv_pdc_malloc(core, size, caller);
}

char *public_convert(pdc_core *core, int informat, const char *text, int len, int outformat,
                     int flags, int *size)
{
    char *out = nullptr;
    int outlen = 0;
    // The ring flag is taken out because the ring is served below, after the conversion. Failures
    // raise here, and out stays null if the raise returns.
    kiv_pdc_convert_string(core, informat, 0, nullptr, nullptr, text, len, &outformat, nullptr,
                           &out, &outlen, flags & ~PDC_CONV_RINGSTRING, true);
    if (size != nullptr)
        *size = outlen;
    if (out != nullptr && (flags & PDC_CONV_RINGSTRING))
        return const_cast<char *>(
            kiv_pdc_insert_ringstring(core, out, outlen + (outformat == pdc_utf32 ? 4 : 2)));
    return out;
}

int checked_strlen(pdc_core *core, const char *text)
{
    size_t n = strlen(text);
    // Leaves room for the widest terminator, so that length plus terminator still fits in an int.
    if (n > static_cast<size_t>(INT_MAX - 4)) {
        kiv_pdc_error(core, 1502, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    return static_cast<int>(n);
}

} // namespace

// ---- keywords
// ------------------------------------------------------------------------------------

const pdc_keylist pdc_textformat_keylist[] = {
    {"undefined", pdc_undef}, {"auto", pdc_auto},   {"auto2", pdc_auto2}, {"bytes", pdc_bytes},
    {"bytes2", pdc_bytes2},   {"utf8", pdc_utf8},   {"utf16", pdc_utf16}, {"utf16be", pdc_utf16be},
    {"utf16le", pdc_utf16le}, {"utf32", pdc_utf32}, {nullptr, 0}};

const pdc_keylist pdc_utfformat_keylist[] = {
    {"8", pdc_utf8}, {"16", pdc_utf16}, {"32", pdc_utf32}, {nullptr, 0}};

int kiv_pdc_get_textformat(const char *keyword)
{
    if (keyword == nullptr)
        return -1;
    // -1 rather than 0 is the answer for unknown words, since "undefined" is itself a keyword with
    // a valid code.
    int code = kiv_pdc_get_keycode_ci(keyword, pdc_textformat_keylist);
    return code == PDC_KEY_NOTFOUND ? -1 : code;
}

const char *kiv_pdc_get_textformat_name(int format)
{
    const char *word = kiv_pdc_get_keyword(format, pdc_textformat_keylist);
    return word != nullptr ? word : "";
}

// ---- primitives
// ----------------------------------------------------------------------------------

bool pdc_islegalUTF8(const uint8_t *source, int length)
{
    // The length must match what the lead announces. The caller guarantees that this many bytes
    // can be read.
    if (length < 1 || length > 4 || length != trailing_bytes(*source) + 1)
        return false;
    // Checks from the last byte back: length 4 enters at the fourth byte and falls through to the
    // third and second, shorter sequences enter further down.
    const uint8_t *srcptr = source + length;
    uint8_t a;
    switch (length) {
    case 4:
        if ((a = *--srcptr) < 0x80 || a > 0xBF)
            return false;
        [[fallthrough]];
    case 3:
        if ((a = *--srcptr) < 0x80 || a > 0xBF)
            return false;
        [[fallthrough]];
    case 2:
        if ((a = *--srcptr) > 0xBF)
            return false;
        switch (*source) {
        case 0xE0:
            // Refuses overlong forms: E0 9F BF would be U+07FF, which fits into two bytes.
            if (a < 0xA0)
                return false;
            break;
        case 0xF0:
            // The same for four bytes: F0 8F BF BF would be U+FFFF, which fits into three.
            if (a < 0x90)
                return false;
            break;
        case 0xF4:
            // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 would go beyond
            // it.
            if (a > 0x8F)
                return false;
            break;
        default: // including ED: encoded surrogates pass here
            if (a < 0x80)
                return false;
        }
        [[fallthrough]];
    default:
        // 80 to BF are continuation bytes and cannot lead. C0 and C1 could only start overlong
        // forms of ASCII: C1 BF would be U+007F.
        if (*source >= 0x80 && *source < 0xC2)
            return false;
    }
    return *source <= 0xF4;
}

pdc_convers_result pdc_convertUTF32toUTF16(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                           uint16_t **targetStart, uint16_t *targetEnd,
                                           pdc_convers_flags flags)
{
    const uint32_t *source = *sourceStart;
    uint16_t *target = *targetStart;
    pdc_convers_result result = conversionOK;
    while (source < sourceEnd) {
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        uint32_t ch = *source++;
        if (ch <= 0xFFFF) {
            if (is_surrogate(ch) && flags == strictConversion) {
                // source was advanced on reading, so it steps back to let the caller see the value
                // that stopped the loop.
                --source;
                result = sourceIllegal;
                break;
            }
            *target++ = static_cast<uint16_t>(ch);
        } else if (ch > UNI_MAX_LEGAL) {
            if (flags == strictConversion)
                result = sourceIllegal;
            else
                *target++ = static_cast<uint16_t>(UNI_REPLACEMENT);
        } else {
            // A pair is written whole or not at all; with one free place left the value stays
            // unread for the next call.
            if (target + 1 >= targetEnd) {
                --source;
                result = targetExhausted;
                break;
            }
            ch -= 0x10000;
            *target++ = static_cast<uint16_t>((ch >> 10) + SUR_HIGH_START);
            *target++ = static_cast<uint16_t>((ch & 0x3FF) + SUR_LOW_START);
        }
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

pdc_convers_result pdc_convertUTF16toUTF32(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                           uint32_t **targetStart, uint32_t *targetEnd,
                                           pdc_convers_flags flags)
{
    uint32_t *target = *targetStart;
    pdc_convers_result result = utf16_to(
        sourceStart, sourceEnd,
        [&](uint32_t ch) {
            // Refusing here makes utf16_to go back to the start of the character, so source and
            // target stay in step and the caller can go on with a new buffer.
            if (target >= targetEnd)
                return false;
            *target++ = ch;
            return true;
        },
        flags);
    *targetStart = target;
    return result;
}

pdc_convers_result pdc_convertUTF16toUTF8(const uint16_t **sourceStart, const uint16_t *sourceEnd,
                                          uint8_t **targetStart, uint8_t *targetEnd,
                                          pdc_convers_flags flags)
{
    uint8_t *target = *targetStart;
    pdc_convers_result result = utf16_to(
        sourceStart, sourceEnd,
        [&](uint32_t ch) {
            // Encoded aside first, as the number of bytes is known only afterwards. A character
            // that does not fit leaves the target unchanged.
            uint8_t buf[4];
            int n = encode_utf8(ch, buf);
            if (targetEnd - target < n)
                return false;
            memcpy(target, buf, static_cast<size_t>(n));
            target += n;
            return true;
        },
        flags);
    *targetStart = target;
    return result;
}

pdc_convers_result pdc_convertUTF8toUTF16(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                          uint16_t **targetStart, uint16_t *targetEnd,
                                          pdc_convers_flags flags)
{
    uint16_t *target = *targetStart;
    pdc_convers_result result = utf8_to(
        sourceStart, sourceEnd,
        [&](uint32_t ch) {
            // Characters above U+FFFF take two units, and the room for both is checked before the
            // first is written.
            long need = ch > 0xFFFF ? 2 : 1;
            if (targetEnd - target < need)
                return false;
            if (need == 1) {
                *target++ = static_cast<uint16_t>(ch);
            } else {
                ch -= 0x10000;
                *target++ = static_cast<uint16_t>((ch >> 10) + SUR_HIGH_START);
                *target++ = static_cast<uint16_t>((ch & 0x3FF) + SUR_LOW_START);
            }
            return true;
        },
        false, flags);
    *targetStart = target;
    return result;
}

pdc_convers_result pdc_convertUTF8toUTF32(const uint8_t **sourceStart, const uint8_t *sourceEnd,
                                          uint32_t **targetStart, uint32_t *targetEnd,
                                          pdc_convers_flags flags)
{
    uint32_t *target = *targetStart;
    pdc_convers_result result = utf8_to(
        sourceStart, sourceEnd,
        [&](uint32_t ch) {
            if (target >= targetEnd)
                return false;
            *target++ = ch;
            // Encoded surrogates arrive here in strict mode too, because utf8_to is called with
            // them allowed; pdc_convertUTF8toUTF16 does not allow them.
            return true;
        },
        true, flags);
    *targetStart = target;
    return result;
}

pdc_convers_result pdc_convertUTF32toUTF8(const uint32_t **sourceStart, const uint32_t *sourceEnd,
                                          uint8_t **targetStart, uint8_t *targetEnd,
                                          pdc_convers_flags flags)
{
    const uint32_t *source = *sourceStart;
    uint8_t *target = *targetStart;
    pdc_convers_result result = conversionOK;
    while (source < sourceEnd) {
        // Read without advancing: source moves on only once the bytes are written, so both early
        // exits leave it at the value concerned.
        uint32_t ch = *source;
        if (is_surrogate(ch) && flags == strictConversion) {
            result = sourceIllegal;
            break;
        }
        uint8_t buf[4];
        int n = encode_utf8(ch, buf);
        if (targetEnd - target < n) {
            result = targetExhausted;
            break;
        }
        memcpy(target, buf, static_cast<size_t>(n));
        target += n;
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

int pdc_replace_illegal_utf16(pdc_core *core, const uint16_t *in, int n, uint16_t *out,
                              pdc_char_callback *cb)
{
    // Stands in when the caller has no record: all fields are zero, so illegal characters are
    // replaced by U+0000.
    pdc_char_callback none{};
    conversion cv{core, cb != nullptr ? cb : &none, nullptr, nullptr, PDC_CONV_ILLUTF16, pdc_utf16,
                  false};
    // The input is copied before anything is written, so out may be the same array as in.
    cv.u.assign(in, in + (n > 0 ? n : 0));
    if (rewrite_utf16(cv))
        return -1;
    // Nothing grows here: a pair or a unit becomes at most the same number of units.
    if (!cv.u.empty())
        memcpy(out, cv.u.data(), cv.u.size() * 2);
    return static_cast<int>(cv.u.size());
}

// ---- single characters ------------------------------------------------------------------------

int kiv_pdc_char32_to_char16(pdc_core *core, int uv, uint16_t *uvlist, bool verbose)
{
    if (uv < 0 || static_cast<uint32_t>(uv) > UNI_MAX_LEGAL) {
        const char *p = kiv_pdc_errprintf(core, "%05X", static_cast<unsigned>(uv));
        if (verbose)
            kiv_pdc_error(core, 1505, p, nullptr, nullptr, nullptr);
        else
            kiv_pdc_set_errmsg(core, 1505, p, nullptr, nullptr, nullptr);
        // 0 units stands for failure; successful calls give 1 or 2, and uvlist must have room for
        // 2. Surrogate values are not refused and come out as one unit.
        return 0;
    }
    units u;
    append_utf16(u, static_cast<uint32_t>(uv));
    for (size_t i = 0; i < u.size(); ++i)
        uvlist[i] = u[i];
    return static_cast<int>(u.size());
}

int kiv_pdc_char16_to_char32(pdc_core *core, const uint16_t *ustext, int *ic, int len, bool verbose)
{
    int i = *ic;
    // Running off the text returns -1 without a message, while an unpaired surrogate returns -1
    // with message 1501.
    if (i < 0 || i >= len)
        return -1;
    uint16_t c = ustext[i];
    if (!is_surrogate(c))
        return c;
    if (is_high(c) && i + 1 < len && is_low(ustext[i + 1])) {
        *ic = i + 1;
        // The index now stands on the second unit of the pair, not behind it, so a caller's loop
        // increments it as after a single unit.
        return static_cast<int>(join_pair(c, ustext[i + 1]));
    }
    const char *p1 = kiv_pdc_errprintf(core, "%04X", c);
    const char *p2 = kiv_pdc_errprintf(core, "%04X", i + 1 < len ? ustext[i + 1] : 0);
    if (verbose)
        kiv_pdc_error(core, 1501, p1, p2, nullptr, nullptr);
    else
        kiv_pdc_set_errmsg(core, 1501, p1, p2, nullptr, nullptr);
    return -1;
}

bool kiv_pdc_islegal_utf8string(pdc_core *core, const char *text, int len)
{
    (void)core;
    if (text == nullptr)
        return false;
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    // A length of 0 or less means zero-terminated text, so an empty string passes as legal.
    size_t n = len > 0 ? static_cast<size_t>(len) : strlen(text);
    for (size_t i = 0; i < n;) {
        int seq = trailing_bytes(s[i]) + 1;
        // The remaining length is compared first, because pdc_islegalUTF8 reads the whole
        // sequence.
        if (static_cast<size_t>(seq) > n - i || !pdc_islegalUTF8(s + i, seq))
            return false;
        i += static_cast<size_t>(seq);
    }
    return true;
}

// ---- the general conversion ------------------------------------------------------------------

int kiv_pdc_convert_string(pdc_core *core, int informat, int codepage, pdc_encodingvector *inev,
                           pdc_char_callback *cb, const char *instring, int inlen, int *oututf,
                           pdc_encodingvector *outev, char **outstring, int *outlen, int flags,
                           bool verbose)
{
    *outstring = nullptr;
    *outlen = 0;
    // The outputs were cleared above, so a failed call leaves a null string and length 0, while
    // *oututf still holds the requested format.
    bool logging = (flags & PDC_CONV_LOGGING) != 0;
    if (!logging && kiv_pdc_logg_is_enabled(core, 5, trc_encoding)) {
        logging = true;
        kiv_pdc_logg(core, "\t\ttext string of length %d will be converted...\n", inlen);
    }
    conversion cv{core, cb, inev, outev, flags, *oututf, logging};

    int rc;
    bytes out;
    int produced = pdc_undef;
    if (inlen < 0) {
        rc = cv.fail(1106, "len", kiv_pdc_errprintf(core, "%d", inlen));
    } else {
        try {
            const auto *src = reinterpret_cast<const uint8_t *>(instring);
            // A null input counts as empty text, whatever length was given, and still yields an
            // allocated, terminated result.
            size_t n = instring != nullptr ? static_cast<size_t>(inlen) : 0;
            rc = convert(cv, src, n, informat, codepage, out, produced);
        } catch (const std::bad_alloc &) {
            // Lack of memory in the scratch vectors ends here as an ordinary error number, so that
            // callers do not see a C++ exception from them.
            rc = cv.fail(1502);
        }
        if (rc == 0 && out.size() > static_cast<size_t>(INT_MAX - 4))
            rc = cv.fail(1502);
    }
    if (rc != 0) {
        // The failing step has already stored the message; only a verbose call raises it.
        // Otherwise the caller gets the number and can fetch the message itself.
        if (verbose)
            kiv_pdc_rethrow(core);
        return rc;
    }

    // Bytes and UTF-8 get two zero bytes as well, so the result ends properly whether it is read
    // in bytes or in 16-bit units.
    size_t term = produced == pdc_utf32 ? 4 : 2;
    auto *result =
        static_cast<char *>(alloc_result(core, static_cast<long>(out.size() + term),
                                         (flags & PDC_CONV_TMPALLOC) != 0, "pdc_convert_string"));
    // The allocator can come back with null after a raise that returned; its error number is then
    // the result.
    if (result == nullptr)
        return kiv_pdc_get_errnum(core);
    if (!out.empty())
        memcpy(result, out.data(), out.size());
    memset(result + out.size(), 0, term);
    *outstring = result;
    *outlen = static_cast<int>(out.size());
    *oututf = produced;
    return 0;
}

// ---- names, PDF text strings, public converters ------------------------------------------------

void kiv_pdc_free_converted(pdc_core *core, char *text, int flags)
{
    if (text == nullptr)
        return;
    // The flags must be those of the conversion that made the text, as they alone tell which
    // allocator it came from.
    if (flags & PDC_CONV_TMPALLOC)
        kiv_pdc_free_tmp(core, text);
    else
        kiv_pdc_free(core, text);
}

char *kiv_pdc_convert_name_ext(pdc_core *core, const char *name, int len, int encoding,
                               int codepage, int flags)
{
    if (name == nullptr)
        return nullptr;
    const auto *s = reinterpret_cast<const uint8_t *>(name);
    // A zero-terminated name already in UTF-8 is only copied. Without a request for a mark the
    // copy is asked to drop one, so names compare alike whether or not they came with it.
    if (len == 0 && ((flags & PDC_CONV_ISUTF8) || (s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF))) {
        int dupflags = flags & (PDC_CONV_TMPALLOC | PDC_CONV_WITHBOM);
        if (!(flags & PDC_CONV_WITHBOM))
            dupflags |= PDC_CONV_NOBOM;
        // a UTF-8 name is a byte string, whatever its first bytes look like
        return kiv_pdc_strndup_ext(core, name, strlen(name), dupflags, "pdc_convert_name");
    }
    // With a length given the name is UTF-16 of that many bytes, and encoding and codepage have no
    // say about the form. With length 0 the branch below finds form and length itself.
    int informat = pdc_utf16;
    pdc_encodingvector *inev = nullptr;
    if (len == 0) {
        // "unicode" with a code page is the double-byte encoding of that code page
        if (encoding == pdc_unicode && codepage <= 0) {
            size_t n = kiv_pdc_wstrlen(name);
            if (n > static_cast<size_t>(INT_MAX - 4)) {
                kiv_pdc_error(core, 1502, nullptr, nullptr, nullptr, nullptr);
                return nullptr;
            }
            len = static_cast<int>(n);
        } else {
            informat = pdc_bytes;
            // A code page replaces the encoding vector: the conversion decodes the bytes through
            // it, so none is looked up then.
            if (codepage <= 0)
                inev = encoding_vector(core, encoding);
            len = checked_strlen(core, name);
        }
    }
    int outformat = pdc_utf8;
    char *out = nullptr;
    int outlen = 0;
    // The 7-bit flag makes pure ASCII names come back as plain bytes without a mark; other names
    // are UTF-8 under the rules of the flags.
    kiv_pdc_convert_string(core, informat, codepage, inev, nullptr, name, len, &outformat, nullptr,
                           &out, &outlen, flags | PDC_CONV_TRY7BYTES, true);
    return out;
}

char *kiv_pdc_convert_name(pdc_core *core, const char *name, int len, int flags)
{
    // The encoding -1 selects the host's default, which matters only for names passed with length
    // 0.
    return kiv_pdc_convert_name_ext(core, name, len, -1, 0, flags);
}

char *kiv_pdc_get_pdfstring(pdc_core *core, const char *text, int len, int outformat, int flags,
                            int *outlen)
{
    if (text == nullptr)
        len = 0;
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    int informat;
    pdc_encodingvector *inev = nullptr;
    // The form is told by the first bytes: a 16-bit mark in either order, a UTF-8 mark, and
    // without one the document encoding, unless the flag declares unmarked text to be UTF-8.
    if (len >= 2 && ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0xFF && s[1] == 0xFE))) {
        informat = pdc_utf16;
    } else if ((flags & PDC_CONV_NOPDFDOC) ||
               (len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)) {
        informat = pdc_utf8;
    } else {
        informat = pdc_bytes;
        inev = kiv_pdc_get_encoding_vector(core, pdc_pdfdoc);
    }
    // Characters that cannot be converted become U+FFFD instead of failing the call; malformed
    // UTF-16 or UTF-8 can still raise.
    pdc_char_callback cb{};
    cb.policy = PDC_POLICY_REPLACE;
    cb.replchar = static_cast<uint16_t>(UNI_REPLACEMENT);
    char *out = nullptr;
    int n = 0;
    // Language marks are removed from 16-bit input. The byte-order mark is dropped from the result
    // unless the caller's flags ask to add or keep one, since those win.
    kiv_pdc_convert_string(core, informat, 0, inev, &cb, text, len, &outformat, nullptr, &out, &n,
                           flags | PDC_CONV_ESCSEQU | PDC_CONV_NOBOM, true);
    if (outlen != nullptr)
        *outlen = n;
    return out;
}

bool kiv_pdc_is_valid_pdftextstring(pdc_core *core, const char *text, int len)
{
    if (text == nullptr || len <= 0)
        return true;
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    bool utf16 = len >= 2 && ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0xFF && s[1] == 0xFE));
    bool utf8 = len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
    // Without a mark the text is one byte per character, and a zero byte is what makes it invalid.
    if (!utf16 && !utf8)
        return memchr(text, 0, static_cast<size_t>(len)) == nullptr;
    pdc_char_callback cb{};
    // Turns the first illegal character of 16-bit text into a failed conversion. UTF-8 text is
    // judged by the strict decoding itself.
    cb.policy = PDC_POLICY_ERROR;
    int outformat = pdc_utf16;
    char *out = nullptr;
    int n = 0;
    // Not verbose, so invalid text gives a plain false; the converted text is not needed and is
    // freed at once.
    int rc = kiv_pdc_convert_string(core, utf16 ? pdc_utf16 : pdc_utf8, 0, nullptr, &cb, text, len,
                                    &outformat, nullptr, &out, &n,
                                    PDC_CONV_ILLUTF16 | PDC_CONV_ESCSEQU | PDC_CONV_NOBOM, false);
    kiv_pdc_free(core, out);
    return rc == 0;
}

char *kiv_pdc_utf16_to_utf8(pdc_core *core, const char *utf16string, int len, int flags, int *size)
{
    if (utf16string == nullptr) {
        kiv_pdc_error(core, 1100, "utf16string", nullptr, nullptr, nullptr);
        return nullptr;
    }
    return public_convert(core, pdc_utf16, utf16string, len, pdc_utf8, flags, size);
}

char *kiv_pdc_utf32_to_utf8(pdc_core *core, const char *utf32string, int len, int flags, int *size)
{
    if (utf32string == nullptr) {
        kiv_pdc_error(core, 1100, "utf32string", nullptr, nullptr, nullptr);
        return nullptr;
    }
    return public_convert(core, pdc_utf32, utf32string, len, pdc_utf8, flags, size);
}

char *kiv_pdc_utf8_to_utf16(pdc_core *core, const char *utf8string, const char *format, int flags,
                            int *size)
{
    if (utf8string == nullptr) {
        kiv_pdc_error(core, 1100, "utf8string", nullptr, nullptr, nullptr);
        return nullptr;
    }
    int outformat = pdc_utf16;
    if (format != nullptr) {
        // The option is a list of words separated by white space. "inflate" may stand anywhere in
        // it, and of several formats the last one counts.
        std::string words(format);
        size_t pos = 0;
        while (pos < words.size()) {
            size_t start = words.find_first_not_of(" \t\n\r\f\v", pos);
            if (start == std::string::npos)
                break;
            size_t end = words.find_first_of(" \t\n\r\f\v", start);
            if (end == std::string::npos)
                end = words.size();
            std::string word = words.substr(start, end - start);
            pos = end;
            if (kiv_pdc_stricmp(word.c_str(), "inflate") == 0) {
                flags |= PDC_CONV_INFLATE;
                continue;
            }
            int f = kiv_pdc_get_textformat(word.c_str());
            // Unknown words give -1 and are refused here together with the formats that are not
            // UTF-16.
            if (f != pdc_utf16 && f != pdc_utf16be && f != pdc_utf16le) {
                kiv_pdc_error(core, 1110, "format", format, nullptr, nullptr);
                return nullptr;
            }
            outformat = f;
        }
    }
    // An explicit byte order brings a mark with it, so that the reader can tell the order; plain
    // "utf16" adds none of its own accord.
    if (outformat != pdc_utf16)
        flags |= PDC_CONV_WITHBOM;
    int len = checked_strlen(core, utf8string);
    return public_convert(core, pdc_utf8, utf8string, len, outformat, flags, size);
}

char *kiv_pdc_utf8_to_utf32(pdc_core *core, const char *utf8string, const char *format, int flags,
                            int *size)
{
    if (utf8string == nullptr) {
        kiv_pdc_error(core, 1100, "utf8string", nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (format != nullptr) {
        std::string words(format);
        size_t start = words.find_first_not_of(" \t\n\r\f\v");
        size_t end = words.find_last_not_of(" \t\n\r\f\v");
        if (start != std::string::npos) {
            // Only one word is accepted here: the text between the outer blanks is compared as a
            // whole, so "inflate utf32" is refused.
            std::string word = words.substr(start, end - start + 1);
            if (kiv_pdc_stricmp(word.c_str(), "inflate") == 0 ||
                kiv_pdc_stricmp(word.c_str(), "utf32") == 0) {
                if (kiv_pdc_stricmp(word.c_str(), "inflate") == 0)
                    flags |= PDC_CONV_INFLATE;
            } else {
                kiv_pdc_error(core, 1110, "format", format, nullptr, nullptr);
                return nullptr;
            }
        }
    }
    int len = checked_strlen(core, utf8string);
    return public_convert(core, pdc_utf8, utf8string, len, pdc_utf32, flags, size);
}

char *kiv_pdc_utf16_to_utf32(pdc_core *core, const char *utf16string, int len, const char *reserved,
                             int flags, int *size)
{
    (void)reserved;
    if (utf16string == nullptr) {
        kiv_pdc_error(core, 1100, "utf16string", nullptr, nullptr, nullptr);
        return nullptr;
    }
    // Of the caller's flags only the ring request is honoured; options such as marks or escapes
    // have no effect here.
    return public_convert(core, pdc_utf16, utf16string, len, pdc_utf32, flags & PDC_CONV_RINGSTRING,
                          size);
}
