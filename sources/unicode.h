// Unicode helpers: UTF-32 to UTF-16, and the escapes of the find text.
#ifndef KIVPLUGIN_UNICODE_H
#define KIVPLUGIN_UNICODE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kivplugin
{

enum ConversionResult { kConversionOK = 0, kTargetExhausted = 2, kSourceIllegal = 3 };
enum ConversionFlags { kStrictConversion = 0, kLenientConversion = 1 };

class CUnicodeConversion
{
  public:
    // Advances both positions; see ConversionResult.
    static ConversionResult pdc_convertUTF32toUTF16(const std::uint32_t *&source,
                                                    const std::uint32_t *sourceEnd,
                                                    std::uint16_t *&target,
                                                    std::uint16_t *targetEnd, int flags);
};

// The low n bytes (1 or 2) of value, most significant first; answers n.
int GetIndexAsUns8(unsigned value, int n, std::uint8_t *bytes);

// UTF-16 big-endian bytes to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16BEToUtf8(const std::uint8_t *bytes, std::size_t length);

// The UTF-8 text of one escaped code point of count (4 or 8) hexadecimal digits, or the count
// characters themselves when one is not a hexadecimal digit.
std::string ConvertUnicodePoint(std::string_view digits, int count);

// The find text with its escapes \uXXXX, \UXXXXXXXX and \\ resolved (UTF-8 in and out).
std::string ResolveFindEscapes(std::string text);

} // namespace kivplugin

#endif
