// The character class table, built at compile time from the member lists of each class.
#include "pc_ctype.h"

#include <array>

namespace
{

constexpr void mark(std::array<uint16_t, 256> &t, const char *members, uint16_t bit)
{
    for (; *members != 0; ++members)
        t[static_cast<unsigned char>(*members)] |= bit;
}

constexpr void mark_range(std::array<uint16_t, 256> &t, int first, int last, uint16_t bit)
{
    for (int c = first; c <= last; ++c)
        t[c] |= bit;
}

constexpr std::array<uint16_t, 256> build_table()
{
    std::array<uint16_t, 256> t{};
    mark_range(t, 'a', 'z', PDC_LOWER);
    mark_range(t, 'A', 'Z', PDC_UPPER);
    mark_range(t, '0', '9', PDC_DIGIT | PDC_XDIGIT | PDC_NUMBER);
    mark(t, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", PDC_PUNCT);
    mark(t, "\t\n\v\f\r ", PDC_SPACE);
    mark(t, " ", PDC_SP);
    mark_range(t, '0', '7', PDC_ODIGIT);
    mark(t, "ABCDEFabcdef", PDC_XDIGIT);
    mark(t, "%()/<>[]{}", PDC_DELIM);
    mark(t, "+-.", PDC_NUMBER);
    // NUL cannot sit in a member string
    t[0] |= PDC_WHITE;
    mark(t, "\t\n\f\r ", PDC_WHITE);
    return t;
}

} // namespace

constexpr std::array<uint16_t, 256> kiv_pdc_ctype = build_table();
