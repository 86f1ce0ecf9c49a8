// Small locale-free utilities of the core.
#include "pc_util.h"

#include "pc_ctype.h"
#include "pc_format.h"
#include "pc_logging.h"
#include "pc_string.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Held as unsigned char because these values do not fit a signed char; users cast it or copy it
// bytewise.
constexpr unsigned char utf8_bom[3] = {0xEF, 0xBB, 0xBF};

// strncmp stops at the terminator of text shorter than the mark
bool has_utf8_bom(const char *s)
{
    return s != nullptr && strncmp(s, reinterpret_cast<const char *>(utf8_bom), 3) == 0;
}

// Accepts the mark in either byte order. It reads two bytes without a length, so a caller must
// know that the first is not the terminator; kiv_pdc_strlen tests str[0] before it calls.
bool has_utf16_bom(const char *s)
{
    auto u = reinterpret_cast<const unsigned char *>(s);
    return (u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE);
}

// The flag that picks the memory here must also pick the release: kiv_pdc_free_tmp for
// PDC_CONV_TMPALLOC, kiv_pdc_free otherwise, as kiv_pdc_str2integer_ext does.
char *alloc_copy(pdc_core *core, long size, int flags, const char *caller)
{
    if (flags & PDC_CONV_TMPALLOC)
        return static_cast<char *>(kiv_pdc_malloc_tmp(core, size, caller, nullptr, nullptr));
    return static_cast<char *>(kiv_pdc_malloc(core, size, caller));
}

} // namespace

// ---- comparison, length, duplication ----------------------------------------------------------

int kiv_pdc_strcmp(const char *s1, const char *s2)
{
    // Pointer equality also settles the case of two nulls, which count as equal. After it a single
    // null sorts before any string, the empty one included.
    if (s1 == s2)
        return 0;
    if (s1 == nullptr)
        return -1;
    if (s2 == nullptr)
        return 1;
    return strcmp(s1, s2);
}

// Like kiv_pdc_strcmp, but bytes compare as signed values, so those from 0x80 up sort before
// ASCII: 0xE4 counts as -28 and comes before 'a' (97), while strcmp puts it after. A list sorted
// with one of the two must not be searched with the other.
int kiv_pdc_strcmp_a(const char *s1, const char *s2)
{
    if (s1 == s2)
        return 0;
    if (s1 == nullptr)
        return -1;
    if (s2 == nullptr)
        return 1;
    for (; *s1 != 0 && *s1 == *s2; ++s1, ++s2) {
    }
    return static_cast<signed char>(*s1) - static_cast<signed char>(*s2);
}

int kiv_pdc_stricmp(const char *s1, const char *s2)
{
    if (s1 == s2)
        return 0;
    if (s1 == nullptr)
        return -1;
    if (s2 == nullptr)
        return 1;
    for (;; ++s1, ++s2) {
        int c1 = kiv_pdc_tolower(static_cast<unsigned char>(*s1));
        int c2 = kiv_pdc_tolower(static_cast<unsigned char>(*s2));
        // Equal characters that are both zero end the loop with 0. When one string is a prefix of
        // the other, the terminator differs from the next character and the shorter string sorts
        // first.
        if (c1 != c2 || c1 == 0)
            return c1 - c2;
    }
}

int kiv_pdc_stricmp_a(const char *s1, const char *s2) { return kiv_pdc_stricmp(s1, s2); }

// Compares at most n characters without regard to case and stops early at a common terminator.
// With n of 0 or less two non-null strings are equal, but a single null is still unequal because
// it is tested first.
int kiv_pdc_strincmp(const char *s1, const char *s2, int n)
{
    if (s1 == s2)
        return 0;
    if (s1 == nullptr)
        return -1;
    if (s2 == nullptr)
        return 1;
    for (int i = 0; i < n; ++i) {
        int c1 = kiv_pdc_tolower(static_cast<unsigned char>(s1[i]));
        int c2 = kiv_pdc_tolower(static_cast<unsigned char>(s2[i]));
        if (c1 != c2 || c1 == 0)
            return c1 - c2;
    }
    return 0;
}

// Gives bytes, not units, and needs a zero pair at an even offset. The bytes FE FF 00 41 00 00
// give 4: the zero at offset 2 is half of a unit and does not end the text.
size_t kiv_pdc_wstrlen(const char *str)
{
    if (str == nullptr)
        return 0;
    size_t i = 0;
    while (str[i] != 0 || str[i + 1] != 0)
        i += 2;
    return i;
}

// Text that starts with a UTF-16 mark is measured in pairs, other text up to its first zero byte.
// UTF-16 without a mark is therefore cut short here, and its length has to come from the caller.
size_t kiv_pdc_strlen(const char *str)
{
    if (str == nullptr)
        return 0;
    // The test of str[0] comes first so that the mark test does not read past the terminator of an
    // empty string.
    if (str[0] != 0 && has_utf16_bom(str))
        return kiv_pdc_wstrlen(str);
    return strlen(str);
}

char *kiv_pdc_strdup_ext(pdc_core *core, const char *str, int flags, const char *caller)
{
    if (str == nullptr)
        return nullptr;
    return kiv_pdc_strndup_ext(core, str, kiv_pdc_strlen(str), flags, caller);
}

// Copies len bytes, zero bytes included, with the cut applied first, then the removal of a mark,
// then the adding of one. The order matters: the limit counts a mark present in the source but not
// one added here, so a copy may be three bytes longer than PDC_CONV_MAXLEN.
char *kiv_pdc_strndup_ext(pdc_core *core, const char *str, size_t len, int flags,
                          const char *caller)
{
    if (str == nullptr)
        return nullptr;
    if ((flags & PDC_CONV_MAXSTRLEN) && len >= static_cast<size_t>(PDC_CONV_MAXLEN))
        len = PDC_CONV_MAXLEN;
    if ((flags & PDC_CONV_NOBOM) && len >= 3 && has_utf8_bom(str)) {
        str += 3;
        len -= 3;
    }
    // A text that still starts with a mark gets no second one. With both flags set the mark is
    // taken off above and put back here, so the copy carries it.
    size_t prefix = (flags & PDC_CONV_WITHBOM) && !(len >= 3 && has_utf8_bom(str)) ? 3 : 0;

    // Zero bytes end every copy, also a cut one, so a UTF-16 string stays terminated; the third
    // one keeps the two-byte measure of kiv_pdc_strlen inside a copy of odd length that happens
    // to begin with a byte-order mark.
    char *copy = alloc_copy(core, static_cast<long>(prefix + len + 3), flags, caller);
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, utf8_bom, prefix);
    memcpy(copy + prefix, str, len);
    memset(copy + prefix + len, 0, 3);
    return copy;
}

char *kiv_pdc_strdup(pdc_core *core, const char *str)
{
    return kiv_pdc_strdup_ext(core, str, 0, "pdc_strdup");
}

// Copies exactly n bytes whatever they hold, without looking for marks or a terminator, so n bytes
// must be readable at str.
char *kiv_pdc_strdup2(pdc_core *core, const char *str, size_t n)
{
    if (str == nullptr)
        return nullptr;
    char *copy = static_cast<char *>(kiv_pdc_malloc(core, static_cast<long>(n + 3), "pdc_strdup2"));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, str, n);
    memset(copy + n, 0, 3); // see kiv_pdc_strndup_ext
    return copy;
}

char *kiv_pdc_strdup_withbom(pdc_core *core, const char *str)
{
    return kiv_pdc_strdup_ext(core, str, PDC_CONV_WITHBOM, "pdc_strdup_withbom");
}

size_t kiv_pdc_strspn(const char *str, const char *set)
{
    if (str == nullptr || set == nullptr)
        return 0;
    return strspn(str, set);
}

// Cuts white space at the end in place and returns the same pointer. A string of blanks becomes
// empty.
char *kiv_pdc_strtrim(char *str)
{
    if (str == nullptr)
        return nullptr;
    size_t n = strlen(str);
    while (n > 0 && kiv_pdc_isspace(str[n - 1]))
        --n;
    str[n] = 0;
    return str;
}

// The end is trimmed first, so less has to be moved and a blank string is already empty when the
// leading blanks are counted. The text moves to the front instead of the pointer moving forward,
// so the result is still the start of the caller's block.
char *kiv_pdc_str2trim(char *str)
{
    if (str == nullptr)
        return nullptr;
    kiv_pdc_strtrim(str);
    size_t lead = 0;
    while (str[lead] != 0 && kiv_pdc_isspace(str[lead]))
        ++lead;
    if (lead > 0)
        memmove(str, str + lead, strlen(str + lead) + 1);
    return str;
}

// Works in place. The cast to unsigned char keeps bytes from 0x80 up from reaching the character
// function as negative numbers.
char *kiv_pdc_strtolower(char *str)
{
    if (str != nullptr)
        for (char *p = str; *p != 0; ++p)
            *p = static_cast<char>(kiv_pdc_tolower(static_cast<unsigned char>(*p)));
    return str;
}

char *kiv_pdc_strtoupper(char *str)
{
    if (str != nullptr)
        for (char *p = str; *p != 0; ++p)
            *p = static_cast<char>(kiv_pdc_toupper(static_cast<unsigned char>(*p)));
    return str;
}

// Binary search: names must be in ascending order of kiv_pdc_strcmp, otherwise present names can
// be missed. Gives the index or -1, also for n of 0. With several equal entries the one met first
// by halving is returned, which need not be the first in the list.
int kiv_pdc_name2idx(const char *const *names, int n, const char *name)
{
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        // Written as an offset from lo because lo + hi could overflow an int.
        int mid = lo + (hi - lo) / 2;
        int cmp = kiv_pdc_strcmp(name, names[mid]);
        if (cmp == 0)
            return mid;
        if (cmp < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// ---- bytes ----------------------------------------------------------------------------------

int16_t kiv_pdc_get_be_short(const unsigned char *d)
{
    // The cast brings in the sign: the bytes FF FE give 65534 unsigned and -2 here.
    return static_cast<int16_t>(kiv_pdc_get_be_ushort(d));
}

uint16_t kiv_pdc_get_be_ushort(const unsigned char *d)
{
    return static_cast<uint16_t>((d[0] << 8) | d[1]);
}

uint32_t kiv_pdc_get_be_ulong3(const unsigned char *d)
{
    return (static_cast<uint32_t>(d[0]) << 16) | (static_cast<uint32_t>(d[1]) << 8) | d[2];
}

int32_t kiv_pdc_get_be_long(const unsigned char *d)
{
    return static_cast<int32_t>(kiv_pdc_get_be_ulong(d));
}

// Each byte is widened before the shift: it would otherwise be promoted to a signed int, and a
// first byte of 0x80 or more shifted by 24 does not fit there.
uint32_t kiv_pdc_get_be_ulong(const unsigned char *d)
{
    return (static_cast<uint32_t>(d[0]) << 24) | (static_cast<uint32_t>(d[1]) << 16) |
           (static_cast<uint32_t>(d[2]) << 8) | d[3];
}

namespace
{

// Reverse the bytes of each unit of len bytes, into target or in place.
void swap_units(char *buf, int len, char *target, int unit)
{
    if (buf == nullptr || len < unit)
        return;
    if (target == nullptr)
        target = buf;
    // Bytes after the last whole unit are neither swapped nor copied to the target: with len 5 and
    // unit 2, bytes 0 to 3 are handled.
    for (int i = 0; i + unit <= len; i += unit) {
        // The unit is read completely before anything is written, which is what makes swapping in
        // place work.
        char tmp[4];
        memcpy(tmp, buf + i, static_cast<size_t>(unit));
        for (int k = 0; k < unit; ++k)
            target[i + k] = tmp[unit - 1 - k];
    }
}

} // namespace

void kiv_pdc_swap_bytes2(char *buf, int len, char *target) { swap_units(buf, len, target, 2); }

void kiv_pdc_swap_bytes4(char *buf, int len, char *target) { swap_units(buf, len, target, 4); }

// Widens each byte to one unit with the same value, so the input is read as Latin-1. A len of 0 or
// less means NUL-terminated. The target needs 2 bytes per character, or 4 for textformat 10, gets
// no terminator and must not overlap the input, since writing runs ahead of reading.
void kiv_pdc_inflate_ascii(const char *bytes, int len, char *target, int textformat)
{
    if (bytes == nullptr || target == nullptr)
        return;
    size_t n = len > 0 ? static_cast<size_t>(len) : strlen(bytes);
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (textformat == 10) {
            uint32_t v = b;
            // Copied bytewise because the target need not be aligned for the wider type.
            memcpy(target + 4 * i, &v, 4);
        } else if (textformat == 7) {
            uint16_t v = b;
            memcpy(target + 2 * i, &v, 2);
        } else if (textformat == 8) {
            target[2 * i] = 0;
            target[2 * i + 1] = static_cast<char>(b);
        } else {
            target[2 * i] = static_cast<char>(b);
            target[2 * i + 1] = 0;
        }
    }
}

// The index counts units, not bytes, and is not checked against a length. Bytes come back as 0 to
// 255; swap matters for two-byte units alone.
int kiv_pdc_get_string_value(const char *str, int index, int unitsize, bool swap)
{
    if (unitsize == 1)
        return static_cast<unsigned char>(str[index]);
    uint16_t v;
    memcpy(&v, str + 2 * static_cast<ptrdiff_t>(index), 2);
    if (swap)
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
    return v;
}

// ---- number parsers -------------------------------------------------------------------------

namespace
{

// The flags decide how many bytes are written, so result must point to a variable of that very
// type; PDC_INT_CHAR wins over PDC_INT_SHORT. The value must already be in range, because
// converting a double that does not fit is undefined.
void store_integer(void *result, int flags, double value)
{
    if (flags & PDC_INT_CHAR) {
        if (flags & PDC_INT_UNSIGNED)
            *static_cast<uint8_t *>(result) = static_cast<uint8_t>(value);
        else
            *static_cast<int8_t *>(result) = static_cast<int8_t>(value);
    } else if (flags & PDC_INT_SHORT) {
        if (flags & PDC_INT_UNSIGNED)
            *static_cast<uint16_t *>(result) = static_cast<uint16_t>(value);
        else
            *static_cast<int16_t *>(result) = static_cast<int16_t>(value);
    } else {
        if (flags & PDC_INT_UNSIGNED)
            *static_cast<uint32_t *>(result) = static_cast<uint32_t>(value);
        else
            *static_cast<int32_t *>(result) = static_cast<int32_t>(value);
    }
}

// Expects a character already accepted as a digit; others give meaningless numbers. For 'F': 102 -
// 97 + 10 = 15.
int digit_value(unsigned char c)
{
    if (kiv_pdc_isdigit(c))
        return c - '0';
    return kiv_pdc_tolower(c) - 'a' + 10;
}

} // namespace

// Parses an optional sign, an optional hexadecimal prefix and digits up to the end of the text;
// blanks or trailing characters are refused. The sign stands before the prefix, so "-0x1F" gives
// -31. The result is zeroed first and holds 0 after a failure.
bool kiv_pdc_str2integer(const char *text, int flags, void *result)
{
    store_integer(result, flags, 0.0);
    if (text == nullptr)
        return false;

    const char *p = text;
    double sign = 1.0;
    // An unsigned target refuses the minus sign itself, so "-0" fails as well.
    if (*p == '-') {
        if (flags & PDC_INT_UNSIGNED)
            return false;
        sign = -1.0;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    if (*p == 0)
        return false;

    bool hex = (flags & PDC_INT_HEXADEC) != 0;
    bool bracketed = false;
    // A prefix switches to hexadecimal even without PDC_INT_HEXADEC, and then beats PDC_INT_OCTAL.
    // With PDC_INT_NOPREFIX decimal "0x10" fails, since the digits stop at the x.
    if (!(flags & PDC_INT_NOPREFIX)) {
        int prefix = 0;
        if (*p == '<') {
            bracketed = true;
            prefix = 1;
        } else if (*p == 'x' || *p == 'X') {
            prefix = 1;
        } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            prefix = 2;
        }
        if (prefix > 0) {
            hex = true;
            p += prefix;
            if (*p == 0)
                return false;
        }
    }

    // The magnitude is summed in double precision: a long run of digits saturates towards
    // infinity instead of wrapping, and the range check below refuses it.
    double value = 0.0;
    int ndigits = 0;
    for (; *p != 0; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        int base;
        if (hex) {
            if (!kiv_pdc_isxdigit(c))
                break;
            base = 16;
        } else if (flags & PDC_INT_OCTAL) {
            if (!kiv_pdc_isodigit(c))
                break;
            base = 8;
        } else {
            if (!kiv_pdc_isdigit(c))
                break;
            base = 10;
        }
        value = value * base + digit_value(c);
        ++ndigits;
    }
    // An opening '<' demands its '>' directly after the digits: "<1F>" gives 31, "<1F" fails.
    if (bracketed) {
        if (*p != '>')
            return false;
        ++p;
    }
    // The digit count catches texts such as "<>" that pass the syntax without giving a number.
    if (*p != 0 || ndigits == 0)
        return false;

    // The sign goes in before the range check because the ranges are not symmetric: as a signed
    // char -128 is accepted and 128 refused.
    value *= sign;
    double lo, hi;
    if (flags & PDC_INT_CHAR) {
        lo = (flags & PDC_INT_UNSIGNED) ? 0.0 : -128.0;
        hi = (flags & PDC_INT_UNSIGNED) ? 255.0 : 127.0;
    } else if (flags & PDC_INT_SHORT) {
        lo = (flags & PDC_INT_UNSIGNED) ? 0.0 : -32768.0;
        hi = (flags & PDC_INT_UNSIGNED) ? 65535.0 : 32767.0;
    } else {
        lo = (flags & PDC_INT_UNSIGNED) ? 0.0 : -2147483648.0;
        hi = (flags & PDC_INT_UNSIGNED) ? 4294967295.0 : 2147483647.0;
    }
    if (!(value >= lo && value <= hi))
        return false;
    store_integer(result, flags, value);
    return true;
}

// Parses a private copy, so the caller's text is not changed by the cut. The copy is made by the
// text's own length, so text has to be terminated even when len is given; a negative len takes it
// whole.
bool kiv_pdc_str2integer_ext(pdc_core *core, const char *text, int len, int dupflags, int flags,
                             void *result)
{
    store_integer(result, flags, 0.0);
    char *copy = kiv_pdc_strdup_ext(core, text, dupflags, "pdc_str2integer_ext");
    if (copy == nullptr)
        return false;
    // The length can shorten the copy but not extend it, so the terminator is written inside the
    // block.
    if (len >= 0 && static_cast<size_t>(len) < strlen(copy))
        copy[len] = 0;
    bool ok = kiv_pdc_str2integer(copy, flags, result);
    if (dupflags & PDC_CONV_TMPALLOC)
        kiv_pdc_free_tmp(core, copy);
    else
        kiv_pdc_free(core, copy);
    return ok;
}

// Accepts an optional sign, digits, a fraction after '.' or ',' and an exponent, independent of
// the locale: "1,5e2" gives 150. The whole text must match, and *result stays 0 on failure.
bool kiv_pdc_str2double(const char *text, double *result)
{
    *result = 0.0;
    if (text == nullptr)
        return false;

    const char *p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (*p == 0)
        return false;

    double x = 0.0;
    bool have_digits = false;
    // The sum is kept without the sign, which is applied to the finished value at the end.
    for (; kiv_pdc_isdigit(*p); ++p) {
        x = 10.0 * x + (*p - '0');
        have_digits = true;
    }

    if (*p == '.' || *p == ',') {
        ++p;
        // A separator needs a digit after it but none before it: ".5" is accepted, "5." is not.
        if (!kiv_pdc_isdigit(*p))
            return false;
        // Digits past the 300th cannot change a double; taking them would overflow 10^k.
        constexpr int max_fraction_digits = 300;
        // The fraction is gathered as a whole number and divided once: "0.25" gives f = 25, k = 2
        // and 25 / 100. Digits beyond the limit are still read, so they do not fail as trailing
        // characters.
        double f = 0.0;
        int k = 0;
        for (; kiv_pdc_isdigit(*p); ++p) {
            if (k < max_fraction_digits) {
                f = 10.0 * f + (*p - '0');
                ++k;
            }
        }
        x += f / std::pow(10.0, k);
        have_digits = true;
    }

    if (*p == 'e' || *p == 'E') {
        if (!have_digits)
            return false;
        ++p;
        // A bare e at the end counts as an exponent of 1: "3e" gives 30.
        if (*p == 0) {
            x *= 10.0;
        } else {
            bool eneg = false;
            if (*p == '-' || *p == '+') {
                eneg = *p == '-';
                ++p;
            }
            if (!kiv_pdc_isdigit(*p))
                return false;
            // Any exponent above this is refused below; stop summing before it can overflow.
            constexpr int exponent_cap = 100000;
            int e = 0;
            for (; kiv_pdc_isdigit(*p); ++p)
                if (e < exponent_cap)
                    e = 10 * e + (*p - '0');
            if (*p != 0)
                return false;
            if (std::fabs(std::log10(x) + e) > 300.0)
                return false;
            x *= std::pow(10.0, eneg ? -e : e);
        }
    }

    if (*p != 0)
        return false;
    // A mantissa of more than 308 digits without exponent would give infinity.
    if (!std::isfinite(x))
        return false;
    *result = negative ? -x : x;
    return true;
}

// ---- pseudo-random numbers ------------------------------------------------------------------

unsigned int kiv_pdc_rand(pdc_core *core)
{
    // A linear congruential generator whose whole state is the core's seed, so equal seeds give
    // equal sequences. The work is done unsigned, where overflow wraps by definition.
    uint32_t seed = static_cast<uint32_t>(core->rand_seed);
    uint32_t r = 0;
    for (int i = 0; i < 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 30 of each step, since the low bits of such a generator repeat after
        // short periods. Three times 15 bits fill the 32 of the result; of the first step just its
        // lowest two bits remain, at the top.
        r = (r << 15) + ((seed >> 16) & 0x7FFF);
    }
    core->rand_seed = static_cast<int>(seed);
    return r;
}

void kiv_pdc_srand(pdc_core *core, unsigned int seed) { core->rand_seed = static_cast<int>(seed); }

// ---- quicksort ------------------------------------------------------------------------------
//
// Median of three at hi, partition against it, recurse into the smaller side. The exact order of
// comparisons and exchanges decides where equal elements end up; it must not change.

namespace
{

// Elements are moved through a stack buffer of this size, so sorting needs no heap; larger
// elements move in pieces.
constexpr size_t qs_chunk = 2000;

// Works on inclusive index ranges because the element size is known at run time only. The elements
// are moved as raw bytes, so they must be types that may be copied with memcpy.
struct qsorter {
    char *base;
    size_t size;
    pdc_compare_fp compare;

    char *at(long i) const { return base + static_cast<size_t>(i) * size; }
    bool less(long i, long j) const { return compare(at(i), at(j)) < 0; }

    void xchg(long i, long j) const
    {
        // Besides saving work this keeps memcpy from copying a block onto itself, which it does
        // not allow.
        if (i == j)
            return;
        char buf[qs_chunk];
        char *a = at(i), *b = at(j);
        // An element of 4500 bytes moves in pieces of 2000, 2000 and 500.
        for (size_t off = 0; off < size; off += qs_chunk) {
            size_t n = size - off < qs_chunk ? size - off : qs_chunk;
            memcpy(buf, a + off, n);
            memcpy(a + off, b + off, n);
            memcpy(b + off, buf, n);
        }
    }

    // x takes y's element, y takes z's, z takes x's.
    void roll(long x, long y, long z) const
    {
        // One buffer suffices for the three-way move: it keeps the piece of x, the first to be
        // overwritten, until z can take it. The three indices must differ.
        char buf[qs_chunk];
        char *px = at(x), *py = at(y), *pz = at(z);
        for (size_t off = 0; off < size; off += qs_chunk) {
            size_t n = size - off < qs_chunk ? size - off : qs_chunk;
            memcpy(buf, px + off, n);
            memcpy(px + off, py + off, n);
            memcpy(py + off, pz + off, n);
            memcpy(pz + off, buf, n);
        }
    }

    // Sorts the elements lo to hi, both included. Each round puts one pivot in its final place,
    // recurses into the smaller side and loops on the larger, so the depth grows with the
    // logarithm of the count even for unfavourable input.
    void sort(long lo, long hi) const
    {
        while (hi - lo >= 2) {
            long mid = (lo + hi) / 2;
            // After this block the median of the three elements stands at hi. With 9, 1, 5 at lo,
            // mid and hi, mid is less than hi and hi less than lo, so lo and mid change places: 1,
            // 9, 5, with the pivot 5 already at hi.
            if (less(mid, hi)) {
                if (less(lo, mid))
                    xchg(mid, hi);
                else if (less(hi, lo))
                    xchg(lo, mid);
                else
                    roll(lo, mid, hi);
            } else {
                if (less(mid, lo))
                    roll(lo, hi, mid);
                else if (less(hi, lo))
                    xchg(lo, hi);
            }

            // The bounds only matter for a comparison that is not a consistent order; a
            // consistent one stops both scans inside lo..hi on its own.
            const char *pivot = at(hi);
            // Both indices start one step outside the range to be scanned, because the loops move
            // them before comparing. The pivot itself stays at hi during the scans; the exchanges
            // below touch elements before it.
            long i = lo - 1, j = hi;
            for (;;) {
                // Both scans stop at elements equal to the pivot. That spreads runs of equal
                // elements over both sides and keeps the split even.
                while (++i < hi && compare(at(i), pivot) < 0) {
                }
                while (--j > lo && compare(pivot, at(j)) < 0) {
                }
                if (j <= i)
                    break;
                xchg(i, j);
            }
            // Everything before i is now not greater than the pivot and everything after i not
            // less, so the pivot belongs at i and is left out of both sides.
            if (i != hi)
                xchg(i, hi);

            if (i - lo < hi - i) {
                if (i - 1 > lo)
                    sort(lo, i - 1);
                lo = i + 1;
            } else {
                if (hi > i + 1)
                    sort(i + 1, hi);
                hi = i - 1;
            }
        }
        // Two elements are left to order here; they change places only when strictly out of order.
        if (hi - lo == 1 && compare(at(lo), at(hi)) > 0)
            xchg(lo, hi);
    }
};

} // namespace

void kiv_pdc_qsort(void *base, size_t count, size_t size, pdc_compare_fp compare)
{
    if (count < 2 || size == 0)
        return;
    // The sorter takes the last index, not the count, hence the subtraction below. Fewer than two
    // elements have returned already, so base is not touched for them.
    qsorter q{static_cast<char *>(base), size, compare};
    q.sort(0, static_cast<long>(count) - 1);
}

// ---- string lists ---------------------------------------------------------------------------

namespace
{

// Frees the element buffer and the array unless the list was handed out.
struct stringlist_owner {
    pdc_core *core;
    char *buffer = nullptr;
    char **array = nullptr;
    // Runs on every way out, a raised error included. On success the splitter sets both pointers
    // to null first, which leaves the memory with the caller.
    ~stringlist_owner()
    {
        if (array != nullptr)
            kiv_pdc_free(core, array);
        if (buffer != nullptr)
            kiv_pdc_free(core, buffer);
    }
};

constexpr int stringlist_increment = 16;

} // namespace

// Splits text at runs of separators and returns the number of elements, negated when braces or
// quotes do not balance; the list is handed over in that case too. With list null it just counts.
// The strings lie one after another in a single buffer, and the caller releases the list with
// kiv_pdc_cleanup_stringlist.
int kiv_pdc_split_stringlist(pdc_core *core, const char *text, const char *separators, int flags,
                             char ***list)
{
    if (list != nullptr)
        *list = nullptr;
    if (text == nullptr)
        return 0;
    if (separators == nullptr)
        separators = " \f\n\r\t\v";
    // strchr also finds the terminator of the separator string, so without the test of c the scans
    // would run past the end of the text.
    auto is_sep = [separators](char c) { return c != 0 && strchr(separators, c) != nullptr; };

    const char *p = text;
    while (is_sep(*p))
        ++p;
    if (has_utf8_bom(p)) {
        p += 3;
        while (is_sep(*p))
            ++p;
    }
    // An empty text, or one of separators alone, gives 0 with a null list, so a list that is
    // handed out has at least one element.
    if (*p == 0)
        return 0;

    size_t len = strlen(p);
    // Counts and buffer offsets are ints; a text this long is no list.
    if (len > static_cast<size_t>(INT32_MAX) / 4) {
        kiv_pdc_error(core, 1924, "pdc_split_stringlist", nullptr, nullptr, nullptr);
        return 0;
    }
    // Braces take precedence: with both flags set, quotes are ordinary characters.
    const bool braces = (flags & PDC_SPLIT_ISOPTLIST) != 0;
    const bool quotes = !braces && (flags & PDC_SPLIT_ISARGLIST) != 0;
    const bool withbom = (flags & PDC_SPLIT_WITHBOM) != 0;

    stringlist_owner own{core};
    int capacity = 0;
    if (list != nullptr) {
        // An element with a mark in front holds at most three times the input it consumed.
        long size = static_cast<long>(len + 1) * (withbom ? 3 : 1);
        // The buffer is not resized later, so pointers into it may be stored while it is filled.
        // With marks a one-byte element 0xE9 and its separator consume 2 bytes of input, which
        // reserve 6; mark, byte and terminator take 5.
        own.buffer = static_cast<char *>(kiv_pdc_calloc(core, size, "pdc_split_stringlist"));
        if (own.buffer == nullptr)
            return 0;
    }
    // Null when merely counting; put, unput and end_element then do nothing, and the same loop
    // serves both modes.
    char *w = own.buffer;
    char *elem = nullptr;
    bool elem_high = false;
    int count = 0;

    auto put = [&](char c) {
        if (w != nullptr) {
            *w++ = c;
            if (static_cast<unsigned char>(c) >= 0x80)
                elem_high = true;
        }
    };
    // Takes back backslashes already written. They are ASCII, so elem_high stays right without
    // being recomputed.
    auto unput = [&](int n) {
        if (w != nullptr)
            w -= n;
    };
    auto begin_element = [&]() {
        ++count;
        if (list == nullptr)
            return;
        // Growing moves the array of pointers but not the strings they point to.
        if (count > capacity) {
            capacity += stringlist_increment;
            auto *grown = static_cast<char **>(
                kiv_pdc_realloc(core, own.array, static_cast<long>(capacity * sizeof(char *)),
                                "pdc_split_stringlist"));
            if (grown == nullptr) // an error is on its way: the old block stays owned
                kiv_pdc_rethrow(core);
            own.array = grown;
        }
        own.array[count - 1] = w;
        elem = w;
        elem_high = false;
    };
    auto end_element = [&]() {
        if (w == nullptr)
            return;
        // Elements of pure ASCII get no mark, and one that already starts with a mark gets no
        // second.
        if (withbom && elem_high && !(w - elem >= 3 && has_utf8_bom(elem))) {
            memmove(elem + 3, elem, static_cast<size_t>(w - elem));
            memcpy(elem, utf8_bom, 3);
            w += 3;
        }
        *w++ = 0;
    };

    int depth = 0;
    bool quoted = false;
    bool unbalanced = false;
    // Length of the run of backslashes directly before the current character. An odd run escapes a
    // brace or quote, an even one does not.
    int backslashes = 0;
    // True while an element is begun but not ended. Separators at the end of the text leave it
    // false, so "a b " gives two elements and no empty third.
    bool open = true;
    begin_element();
    for (; *p != 0; ++p) {
        char c = *p;
        // Inside braces or quotes a separator is an ordinary character and is stored by the code
        // below.
        if (depth == 0 && !quoted && is_sep(c)) {
            end_element();
            while (is_sep(p[1]))
                ++p;
            backslashes = 0;
            open = p[1] != 0;
            if (open)
                begin_element();
            continue;
        }
        // Written at once, since its meaning depends on what follows; if a brace or quote turns
        // out to be escaped, the surplus is taken back there.
        if (c == '\\') {
            put(c);
            ++backslashes;
            continue;
        }
        int n = backslashes;
        bool escaped = (n & 1) != 0;
        backslashes = 0;
        if (braces && (c == '{' || c == '}')) {
            if (escaped) {
                // Halves the run and drops the escaping backslash: three before a brace lose two,
                // leaving one and the brace. Inside nested braces the run stays complete, so that
                // a later split of that element still finds its escapes.
                if (depth <= 1)
                    unput((n + 1) / 2);
                put(c);
            } else if (c == '{') {
                // The outermost pair of braces is dropped and inner ones are kept: "{a {b c}}"
                // becomes the single element "a {b c}", ready to be split again.
                if (++depth > 1)
                    put(c);
            } else if (depth == 0) {
                // a closing brace without an opening one stays a character of the element
                unbalanced = true;
                put(c);
            } else if (--depth > 0) {
                put(c);
            }
            continue;
        }
        if (quotes && c == '"') {
            if (escaped) {
                unput((n + 1) / 2);
                put(c);
            } else {
                // A quote toggles the state and is not stored, even in the middle of an element:
                // a"b c"d gives one element, ab cd.
                quoted = !quoted;
            }
            continue;
        }
        put(c);
    }
    // The last element has no separator after it to end it.
    if (open)
        end_element();

    if (list != nullptr) {
        *list = own.array;
        own.array = nullptr;
        own.buffer = nullptr;
    }
    return depth != 0 || quoted || unbalanced ? -count : count;
}

void kiv_pdc_cleanup_stringlist(pdc_core *core, char **list)
{
    if (list == nullptr)
        return;
    // The first element starts at the beginning of the common buffer, so this frees the strings
    // together. Entry 0 must therefore still hold its original pointer, and the strings must not
    // be freed one by one.
    kiv_pdc_free(core, list[0]);
    kiv_pdc_free(core, list);
}

// ---- backslash escapes ----------------------------------------------------------------------

const pdc_keylist pdc_ascii_escape_keylist[] = {{"\\", 92}, {"a", 7},    {"b", 8},  {"e", 27},
                                                {"f", 12},  {"n", 10},   {"r", 13}, {"t", 9},
                                                {"v", 11},  {nullptr, 0}};

// Resolves escapes in place and returns the new length in bytes, or -1 with the message set or
// raised. An escape shrinks to one unit, so writing stays behind reading. With a stopchar nothing
// is written: the call returns the resolved length before that character and its source offset in
// *stoppos, which is untouched if the character is not found. After a failure the text may already
// be partly converted.
int kiv_pdc_subst_backslash(pdc_core *core, char *str, int len, int textformat, int convflags,
                            int stopchar, int *stoppos, bool verbose)
{
    if (str == nullptr || len <= 0)
        return 0;
    const int us = textformat == 7 ? 2 : 1;
    const bool swap = us == 2 && (convflags & PDC_CONV_SWAPUTF16) != 0;
    // An odd byte at the end of two-byte text is left out.
    const int n = len / us;
    auto get = [&](int i) {
        return static_cast<unsigned>(kiv_pdc_get_string_value(str, i, us, swap));
    };
    auto put = [&](int i, unsigned v) {
        if (us == 1) {
            str[i] = static_cast<char>(v);
        } else {
            uint16_t u = static_cast<uint16_t>(swap ? ((v >> 8) | (v << 8)) : v);
            memcpy(str + 2 * i, &u, 2);
        }
    };
    auto fail = [&](int errnum, const char *arg) {
        if (verbose)
            kiv_pdc_error(core, errnum, arg, nullptr, nullptr, nullptr);
        else
            kiv_pdc_set_errmsg(core, errnum, arg, nullptr, nullptr, nullptr);
        return -1;
    };
    // The escape sequence as far as it was read, for the message.
    auto sequence = [&](int from, int to) {
        // Zero and units above 255 appear as '?', which keeps the message text a plain string.
        std::string seq;
        for (int k = from; k <= to && k < n; ++k) {
            unsigned u = get(k);
            seq += u > 0 && u < 256 ? static_cast<char>(u) : '?';
        }
        return kiv_pdc_errprintf(core, "%s", seq.c_str());
    };

    int j = 0;
    for (int i = 0; i < n; ++i, ++j) {
        unsigned c = get(i);
        if (c == '\\') {
            const int start = i;
            if (i + 1 >= n)
                return fail(1574, sequence(start, i));
            unsigned e = get(++i);
            if (e > 255)
                return fail(1576, kiv_pdc_errprintf(core, "%04X", e));
            // Takes exactly two hexadecimal digits: "\x41" gives 4 * 16 + 1 = 65, and a third
            // digit is ordinary text.
            if (e == 'x') {
                c = 0;
                for (int k = 0; k < 2; ++k) {
                    if (i + 1 >= n)
                        return fail(1574, sequence(start, i));
                    unsigned d = get(++i);
                    if (d > 255 || !kiv_pdc_isxdigit(static_cast<int>(d)))
                        return fail(1574, sequence(start, i));
                    c = 16 * c + static_cast<unsigned>(digit_value(static_cast<unsigned char>(d)));
                }
            } else if (kiv_pdc_isodigit(static_cast<int>(e))) {
                // Takes exactly three octal digits: "\101" gives 64 + 0 + 1 = 65.
                c = e - '0';
                for (int k = 0; k < 2; ++k) {
                    if (i + 1 >= n)
                        return fail(1574, sequence(start, i));
                    unsigned d = get(++i);
                    if (d > 255 || !kiv_pdc_isodigit(static_cast<int>(d)))
                        return fail(1574, sequence(start, i));
                    c = 8 * c + (d - '0');
                }
                // Three octal digits reach 511, which fits a two-byte unit but not a byte.
                if (us == 1 && c > 255)
                    return fail(1574, sequence(start, i));
            } else {
                const char letter[2] = {static_cast<char>(e), 0};
                int code = kiv_pdc_get_keycode(letter, pdc_ascii_escape_keylist);
                if (code == PDC_KEY_NOTFOUND)
                    return fail(1574, sequence(start, i));
                c = static_cast<unsigned>(code);
            }
        }
        if (stopchar != 0) {
            // The comparison comes after the escape is resolved, so an escape that yields the stop
            // character stops the scan as well.
            if (c == static_cast<unsigned>(stopchar)) {
                if (stoppos != nullptr)
                    *stoppos = i * us;
                return j * us;
            }
        } else {
            put(j, c);
        }
    }
    // The terminator goes in only if the text became shorter; otherwise it would land beyond the
    // len bytes the caller vouched for.
    if (stopchar == 0 && (j + 1) * us <= len)
        put(j, 0);
    return j * us;
}

// ---- printable forms ------------------------------------------------------------------------

const pdc_keylist pdc_strform_keylist[] = {{"readable", strform_readable},
                                           {"readable0", strform_readable0},
                                           {"octal", strform_octal},
                                           {"hex", strform_hex},
                                           {"java", strform_java},
                                           {"cpp", strform_cpp},
                                           {nullptr, 0}};

bool kiv_pdc_logg_isprint(int code)
{
    // The printable ranges of Latin-1: control characters, 127 and 128 to 159 are excluded.
    return (code >= 32 && code <= 126) || (code >= 160 && code <= 255);
}

namespace
{

struct print_writer {
    char *out;
    size_t pos = 0;

    void ch(char c) { out[pos++] = c; }
    void hexdigits(unsigned v, int ndigits)
    {
        static const char digits[] = "0123456789ABCDEF";
        // Goes from the highest digit down, which keeps leading zeros: 0x2E with four digits gives
        // 002E.
        for (int k = ndigits - 1; k >= 0; --k)
            ch(digits[(v >> (4 * k)) & 0xF]);
    }
    void hex(unsigned v) // \x%02X
    {
        ch('\\');
        ch('x');
        hexdigits(v, 2);
    }
    void unicode(unsigned v) // \u%04X
    {
        ch('\\');
        ch('u');
        hexdigits(v, 4);
    }
    void octal(unsigned v) // \%03o
    {
        // Writes three digits every time, so a digit that follows in the text cannot be taken for
        // part of the escape: 10 gives \012.
        ch('\\');
        ch(static_cast<char>('0' + ((v >> 6) & 7)));
        ch(static_cast<char>('0' + ((v >> 3) & 7)));
        ch(static_cast<char>('0' + (v & 7)));
    }
    void readable(unsigned v)
    {
        if (kiv_pdc_logg_isprint(static_cast<int>(v))) {
            // Quotes and backslashes are escaped so that the output stays unambiguous when it is
            // placed between quotes.
            if (v == '"' || v == '\\')
                ch('\\');
            ch(static_cast<char>(v));
        } else {
            octal(v);
        }
    }
};

} // namespace

// A len of 0 means NUL-terminated. The result lies in the core's temporary memory or is a constant
// empty string, so callers must not free it as a heap string.
const char *kiv_pdc_strprint(pdc_core *core, const char *str, int len, int maxchar, int strform)
{
    if (str == nullptr || len < 0)
        return "";
    size_t nbytes = len == 0 ? strlen(str) : static_cast<size_t>(len);
    if (nbytes == 0)
        return "";

    // The java form reads UTF-16 units and needs an explicit, even length; without one the text is
    // shown in the readable form.
    const bool utf16 = strform == strform_java && len > 0 && len % 2 == 0;
    if (strform < strform_readable || strform > strform_cpp || (strform == strform_java && !utf16))
        strform = strform_readable;
    const size_t units = utf16 ? nbytes / 2 : nbytes;
    // maxchar counts units, so a two-byte character counts once; 0 or less means no limit.
    const size_t shown =
        maxchar > 0 && static_cast<size_t>(maxchar) < units ? static_cast<size_t>(maxchar) : units;

    // Sized for what is shown: at most six characters per byte, the dots and the terminator.
    auto out = static_cast<char *>(kiv_pdc_malloc_tmp(core, static_cast<long>(shown * 6 + 24),
                                                      "pdc_strprint", nullptr, nullptr));
    if (out == nullptr)
        return "";
    // The 24 extra bytes cover the worst ending: three dots of six characters each and the
    // terminator, 19 in all.
    print_writer wr{out};
    for (size_t i = 0; i < shown; ++i) {
        if (utf16) {
            uint16_t u;
            // Copied because str need not be aligned for two-byte access; the unit is read in host
            // byte order.
            memcpy(&u, str + 2 * i, 2);
            wr.unicode(u);
            continue;
        }
        unsigned b = static_cast<unsigned char>(str[i]);
        switch (strform) {
        case strform_hex:
            wr.hex(b);
            break;
        case strform_octal:
            wr.octal(b);
            break;
        case strform_readable0:
            // Zero bytes appear as blanks, which keeps two-byte text of Latin letters legible.
            if (b == 0)
                wr.ch(' ');
            else
                wr.readable(b);
            break;
        case strform_cpp:
            if (b >= 0x80)
                wr.unicode(b);
            else
                wr.readable(b);
            break;
        default:
            wr.readable(b);
            break;
        }
    }
    // The dots that stand for the cut part take the form of the text: in hexadecimal they read
    // \x2E\x2E\x2E.
    if (shown < units) {
        for (int k = 0; k < 3; ++k) {
            if (strform == strform_hex)
                wr.hex('.');
            else if (utf16)
                wr.unicode('.');
            else if (strform == strform_octal)
                wr.octal('.');
            else
                wr.ch('.');
        }
    }
    wr.ch(0);
    return out;
}

// Removes UTF-8 marks wherever they occur, as in joined strings, and puts one in front unless
// nobom is set. Works in place and returns the new length; text without a mark is left alone. For
// a, mark, b, mark, c the 9 bytes shrink to 3 and end as 6.
int kiv_pdc_move_utf8bom(char *str, int len, bool nobom)
{
    if (str == nullptr)
        return 0;
    size_t n = len > 0 ? static_cast<size_t>(len) : strlen(str);
    size_t w = 0;
    bool found = false;
    for (size_t r = 0; r < n;) {
        if (r + 3 <= n && memcmp(str + r, utf8_bom, 3) == 0) {
            found = true;
            r += 3;
        } else {
            str[w++] = str[r++];
        }
    }
    if (!found)
        return static_cast<int>(n);
    if (!nobom) {
        // There is room for this mark because at least one of the same size was removed.
        memmove(str + 3, str, w);
        memcpy(str, utf8_bom, 3);
        w += 3;
    }
    // Terminates the text only if it became shorter, so nothing is written beyond the n bytes
    // given.
    if (w < n)
        str[w] = 0;
    return static_cast<int>(w);
}

// Takes over str and frees it, so the caller must not use it afterwards. The returned pointer
// belongs to the ring and lasts until its buffer is taken again.
const char *kiv_pdc_insert_ringstring(pdc_core *core, char *str, int len)
{
    if (str == nullptr)
        return nullptr;
    // the heap string goes in every case, also when the copy raises
    struct owner {
        pdc_core *core;
        char *str;
        ~owner() { kiv_pdc_free(core, str); }
    } own{core, str};
    pdc_bs *bs = kiv_pdc_bsrb_next(core->string_ring);
    if (bs == nullptr)
        return nullptr;
    if (len > 0)
        kiv_pdc_bs_write(bs, str, static_cast<size_t>(len));
    return kiv_pdc_bs_get_cptr(bs);
}

void kiv_pdc_insert_propsbuf(pdc_core *core, const char *text)
{
    // Without a properties buffer the text is dropped silently.
    if (core->propsbuf != nullptr)
        kiv_pdc_bs_puts(core->propsbuf, text);
}

// ---- time -----------------------------------------------------------------------------------

struct tm *pdc_localtime_r(const time_t *timer, struct tm *res) { return localtime_r(timer, res); }

// The fields keep the conventions of struct tm: months count from 0 and years from 1900, which
// kiv_pdc_get_pdf_date corrects. The offset is in minutes, positive when local time is ahead of
// UTC.
void kiv_pdc_localtime_from_time_t(time_t timer, pdc_time *t)
{
    struct tm utc {
    };
    struct tm local {
    };
    gmtime_r(&timer, &utc);
    pdc_localtime_r(&timer, &local);

    t->second = local.tm_sec;
    t->minute = local.tm_min;
    t->hour = local.tm_hour;
    t->mday = local.tm_mday;
    t->wday = local.tm_wday;
    t->month = local.tm_mon;
    t->year = local.tm_year;

    // Both broken-down times read back as local standard time: their difference is the offset.
    utc.tm_isdst = 0;
    // Without this mktime would take the daylight hour out again. As it is, noon UTC shown as
    // 14:00 in summer gives 120 minutes, daylight saving included.
    local.tm_isdst = 0;
    time_t tu = mktime(&utc);
    time_t tl = mktime(&local);
    t->offset = static_cast<int>(std::lround(difftime(tl, tu) / 60.0));
}

void kiv_pdc_localtime(pdc_time *t) { kiv_pdc_localtime_from_time_t(time(nullptr), t); }

// Writes a date of the form D:YYYYMMDDHHmmSS followed by Z or the offset, and returns the
// characters stored without the terminator. Too small a buffer gives a cut but terminated string.
int kiv_pdc_get_pdf_date(const pdc_time *t, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return 0;
    // 64-bit arithmetic: the fields may hold any int.
    int n = snprintf(buf, size, "D:%04lld%02lld%02d%02d%02d%02d",
                     static_cast<long long>(t->year) + 1900, static_cast<long long>(t->month) + 1,
                     t->mday, t->hour, t->minute, t->second);
    // snprintf returns the length it would have needed, so it is limited to what fits; otherwise
    // the second write would start outside the buffer.
    size_t pos = n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    if (t->offset == 0) {
        n = snprintf(buf + pos, size - pos, "Z");
    } else {
        // Widened before the sign is changed, since the smallest int has no positive counterpart.
        // An offset of -90 gives 90 / 60 = 1 and a rest of 30, written as -01'30'.
        long long mag = t->offset < 0 ? -static_cast<long long>(t->offset) : t->offset;
        n = snprintf(buf + pos, size - pos, "%c%02lld'%02lld'", t->offset < 0 ? '-' : '+', mag / 60,
                     mag % 60);
    }
    pos += n < 0                                 ? 0
           : static_cast<size_t>(n) < size - pos ? static_cast<size_t>(n)
                                                 : size - pos - 1;
    return static_cast<int>(pos);
}

int kiv_pdc_get_timestr(char *buf, size_t size, int flags)
{
    (void)flags;
    pdc_time t;
    kiv_pdc_localtime(&t);
    return kiv_pdc_get_pdf_date(&t, buf, size);
}

// ---- environment and context ----------------------------------------------------------------

const char *kiv_pdc_getenv(pdc_core *core, const char *name)
{
    // The value returned belongs to the environment: it must not be freed or changed, and later
    // changes of the environment may invalidate it.
    if (name == nullptr)
        return nullptr;
    const char *value = getenv(name);
    if (value != nullptr)
        kiv_pdc_logg_cond(core, 1, trc_filesearch, "\tEnvironment variable \"%s=%s\"\n", name,
                          value);
    return value;
}

const char *kiv_pdc_getenv_filename(pdc_core *core, const char *name)
{
    const char *value = kiv_pdc_getenv(core, name);
    // Null and empty values come back as they are; other values are returned as a copy in
    // temporary memory that no longer depends on the environment.
    if (value == nullptr || *value == 0)
        return value;
    return kiv_pdc_strdup_ext(core, value, PDC_CONV_TMPALLOC, "pdc_getenv_filename");
}

bool kiv_pdc_check_context(const void *context)
{
    // A null context offers no core to raise or log an error with, so the message goes straight to
    // stderr and the caller has to stop on false.
    if (context != nullptr)
        return true;
    // the null pointer as the core's formatter prints pointers
    fputs("*** Library context pointer 0x0 is invalid ***\n", stderr);
    return false;
}

void kiv_pdc_ascii_error(pdc_core *core, int errnum, int flags, const char *parm1,
                         const char *parm2, const char *parm3, const char *parm4)
{
    const char *parms[4] = {parm1, parm2, parm3, parm4};
    // the formatter's %a prints a string as %s does: the copy lands in the message buffers
    for (int k = 0; k < 4; ++k)
        if ((flags & (1 << k)) && parms[k] != nullptr)
            parms[k] = kiv_pdc_errprintf(core, "%s", parms[k]);
    kiv_pdc_error(core, errnum, parms[0], parms[1], parms[2], parms[3]);
}
