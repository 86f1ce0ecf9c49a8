/*
 * Converts code points between UTF-32, UTF-16 and UTF-8 and resolves the character escapes of a
 * find text. ResolveFindEscapes locates the escapes and hands their digits to ConvertUnicodePoint,
 * which builds UTF-16 units, lays them out as big-endian bytes and has Utf16BEToUtf8 produce the
 * final text. Values that are no characters end as U+FFFD, while malformed digits are kept as
 * text. The functions share no state, but the order of the passes over the find text matters.
 */
#include "unicode.h"

namespace kivplugin
{

ConversionResult CUnicodeConversion::pdc_convertUTF32toUTF16(const std::uint32_t *&source,
                                                             const std::uint32_t *sourceEnd,
                                                             std::uint16_t *&target,
                                                             std::uint16_t *targetEnd, int flags)
{
    ConversionResult result = kConversionOK;
    while (source < sourceEnd) {
        if (target >= targetEnd)
            return kTargetExhausted;
        std::uint32_t v = *source;
        if (v <= 0xFFFF) {
            if (v >= 0xD800 && v <= 0xDFFF && flags == kStrictConversion)
                return kSourceIllegal; // the source stays on the surrogate
            *target++ = static_cast<std::uint16_t>(v);
        } else if (v <= 0x10FFFF) {
            // Room for both halves is checked before either is written, so a pair is not split and
            // the source stays on this value. U+1F600 becomes D83D DE00.
            if (targetEnd - target < 2)
                return kTargetExhausted;
            *target++ = static_cast<std::uint16_t>(((v - 0x10000) >> 10) + 0xD800);
            *target++ = static_cast<std::uint16_t>((v & 0x3FF) + 0xDC00);
        } else if (flags == kStrictConversion) {
            result = kSourceIllegal; // skipped
        } else {
            *target++ = 0xFFFD;
        }
        ++source;
    }
    return result;
}

int GetIndexAsUns8(unsigned value, int n, std::uint8_t *bytes)
{
    // The most significant byte comes first: 0x20AC with n = 2 gives 20 AC.
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
    return n;
}

namespace
{

void append_utf8(std::string &out, std::uint32_t v)
{
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Byte length of the first n UTF-8 characters from pos, or npos when fewer are there.
std::size_t utf8_span(std::string_view s, std::size_t pos, int n)
{
    std::size_t p = pos;
    for (int i = 0; i < n; ++i) {
        if (p >= s.size())
            return std::string_view::npos;
        ++p;
        while (p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80)
            ++p;
    }
    return p - pos;
}

} // namespace

std::string Utf16BEToUtf8(const std::uint8_t *bytes, std::size_t length)
{
    std::string out;
    // An odd last byte is ignored.
    std::size_t n = length / 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t u = (bytes[2 * i] << 8) | bytes[2 * i + 1];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            std::uint32_t w = (bytes[2 * i + 2] << 8) | bytes[2 * i + 3];
            if (w >= 0xDC00 && w <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (w - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD, since UTF-8 has no form for it.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

std::string ConvertUnicodePoint(std::string_view digits, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        int h = i < static_cast<int>(digits.size()) ? hex_value(digits[i]) : -1;
        if (h < 0)
            return std::string(digits);
        v = v * 16 + static_cast<std::uint32_t>(h);
    }
    std::uint16_t units[2];
    std::uint16_t *t = units;
    if (count == 4 || v <= 0xFFFF) {
        units[0] = static_cast<std::uint16_t>(v);
        t = units + 1;
    } else {
        const std::uint32_t *s = &v;
        CUnicodeConversion::pdc_convertUTF32toUTF16(s, s + 1, t, units + 2, kStrictConversion);
        if (t == units)
            return "\xEF\xBF\xBD"; // beyond Unicode: the replacement character takes its place
    }
    std::uint8_t be[4];
    std::size_t nb = 0;
    for (std::uint16_t *u = units; u < t; ++u)
        nb += GetIndexAsUns8(*u, 2, be + nb);
    return Utf16BEToUtf8(be, nb);
}

std::string ResolveFindEscapes(std::string text)
{
    struct Mark {
        const char *mark;
        int digits; // 0: the doubled backslash
    };
    static constexpr Mark marks[] = {{"\\u", 4}, {"\\U", 8}, {"\\\\", 0}};
    // The doubled backslash must come last: the earlier passes rely on it to recognize an escaped
    // mark.
    for (const Mark &m : marks) {
        std::size_t limit = text.size();
        for (;;) {
            if (limit == 0)
                break;
            // The search runs from the right, and limit excludes marks already passed over.
            std::size_t pos = text.rfind(m.mark, limit - 1);
            if (pos == std::string::npos)
                break;
            if (m.digits == 0) {
                // The search restarts at the end, so a run of four backslashes shrinks to a single
                // one.
                text.erase(pos, 1);
                limit = text.size();
                continue;
            }
            // The digits are counted in characters, not bytes, so a multibyte character is not cut
            // in half.
            std::size_t span = utf8_span(text, pos + 2, m.digits);
            bool fits = span != std::string_view::npos && pos + 2 + span <= limit;
            if (!fits || (pos > 0 && text[pos - 1] == '\\')) {
                limit = pos;
                continue;
            }
            std::string repl =
                ConvertUnicodePoint(std::string_view(text).substr(pos + 2, span), m.digits);
            text.replace(pos, 2 + span, repl);
            limit = text.size();
        }
    }
    return text;
}

} // namespace kivplugin
