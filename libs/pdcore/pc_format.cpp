// The core's printf engine.
#include "pc_format.h"

#include "pc_file.h"
#include "pc_logging.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

constexpr size_t STAGE_SIZE = 1024;
// Upper-case digits only: to_digits() gives upper case for %x as well as %X, and %p lowers the
// letters itself.
constexpr char DIGITS[] = "0123456789ABCDEF";

// Destination of one formatting call.
struct fmt_dest {
    pdc_core *core;
    int mode;
    char *buf;
    // Capacity of buf including the terminating zero, so at most size - 1 bytes of text are
    // stored.
    size_t size;
    size_t pos;     // bytes stored in buf
    bool truncated; // mode 2: everything after the first cut is dropped
    pdc_file *fp;
    long total; // full length of all pieces
};

// Delivers one piece and counts its full length in total before any cut, so the formatter's result
// tells how long the whole text would have been.
void put(fmt_dest &d, const char *s, size_t n)
{
    if (n == 0)
        return;
    d.total += static_cast<long>(n);
    if (d.fp != nullptr) {
        kiv_pdc_fwrite(s, 1, n, d.fp);
        return;
    }
    if (d.buf == nullptr)
        return;
    // Room leaves one byte for the terminator. With size 8 and pos 5 it is 2: a piece of 4 bytes
    // is cut to 2, pos becomes 7 and the zero goes to buf[7].
    size_t room = d.size > d.pos + 1 ? d.size - 1 - d.pos : 0;
    if (d.mode != pdc_fmt_truncate) {
        if (n > room) {
            // Terminate before reporting, so that buf holds a proper string of the earlier pieces
            // even if the error call does not return.
            d.buf[d.pos] = 0;
            kiv_pdc_error(d.core, 1909, nullptr, nullptr, nullptr, nullptr);
            // an error is pending already: keep what fits
            n = room;
        }
    } else {
        if (d.truncated)
            return;
        if (n > room) {
            n = room;
            d.truncated = true;
        }
    }
    memcpy(d.buf + d.pos, s, n);
    d.pos += n;
    d.buf[d.pos] = 0;
}

// Staging buffer for literal text and converted numbers, written in one piece.
struct stage {
    char data[STAGE_SIZE];
    size_t len = 0;
    fmt_dest &d;
    explicit stage(fmt_dest &dest) : d(dest) {}
    void add(const char *s, size_t n)
    {
        // A full buffer is flushed only when more bytes arrive. 1500 bytes added to an empty stage
        // send 1024 on and leave 476 waiting.
        while (n > 0) {
            if (len == STAGE_SIZE)
                flush();
            size_t k = STAGE_SIZE - len < n ? STAGE_SIZE - len : n;
            memcpy(data + len, s, k);
            len += k;
            s += k;
            n -= k;
        }
    }
    void add(char c) { add(&c, 1); }
    void pad(char c, long n)
    {
        for (; n > 0; --n)
            add(c);
    }
    void flush()
    {
        put(d, data, len);
        len = 0;
    }
};

// Raises 1908 with the conversion and its hex code, e.g. "ly" and "0x79". A character that cannot
// be printed, including the zero at the end of the format, is shown as "?".
void bad_format(pdc_core *core, const char *prefix, unsigned char c)
{
    char what[8];
    if ((c >= 0x20 && c < 0x7F))
        snprintf(what, sizeof what, "%s%c", prefix, c);
    else
        snprintf(what, sizeof what, "?");
    char code[8];
    snprintf(code, sizeof code, "0x%02X", c);
    kiv_pdc_error(core, 1908, what, code, nullptr, nullptr);
}

// Digits of an unsigned magnitude, most significant first; returns their count.
int to_digits(char *out, uint64_t v, unsigned base)
{
    char tmp[24];
    int n = 0;
    // The test comes last so that 0 still yields one digit.
    do {
        tmp[n++] = DIGITS[v % base];
        v /= base;
    } while (v != 0);
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

} // namespace

// Walks the format once: literal text is staged, then flags, width, precision and length are
// parsed before the letter picks the argument type. Returns the full text length, also when buf
// held less.
int kiv_pdc_vxprintf(pdc_core *core, int flags, int mode, char *buf, size_t size, pdc_file *fp,
                     const char *fmt, va_list ap)
{
    (void)flags;
    fmt_dest d{core, mode, buf, size, 0, false, fp, 0};
    // put() ignores empty pieces, so an empty result would otherwise leave buf unterminated.
    if (buf != nullptr && size > 0)
        buf[0] = 0;
    stage st(d);

    va_list args;
    // Arguments are read from a copy, so the caller's list keeps its position; the copy needs its
    // own va_end.
    va_copy(args, ap);

    const char *p = fmt;
    while (*p) {
        const char *lit = p;
        while (*p && *p != '%')
            ++p;
        st.add(lit, static_cast<size_t>(p - lit));
        if (*p == 0)
            break;

        const char *conv_start = p++;
        bool left = false, plus = false;
        char padc = ' ';
        long width = 0;
        int prec = -1;
        // conversion text for the system's sprintf (floating point only)
        char ctext[64];
        size_t clen = 0;
        ctext[clen++] = '%';

        // Space and '#' act only through ctext, thus only on %f and %g; the integer and string
        // conversions ignore them.
        while (*p && strchr("+- #0", *p) != nullptr) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                padc = '0';
            else if (*p == '+')
                plus = true;
            if (clen < 40)
                ctext[clen++] = *p;
            ++p;
        }
        if (*p == '*') {
            int w = va_arg(args, int);
            if (w < 0) {
                left = true;
                w = -w;
            }
            width = w;
            ++p;
            clen += static_cast<size_t>(snprintf(ctext + clen, sizeof ctext - clen, "%ld", width));
        } else {
            while (*p >= '0' && *p <= '9') {
                // Guards against overflow: once the value reaches 100000 further digits are
                // skipped, so 12345678 becomes 123456.
                if (width < 100000)
                    width = width * 10 + (*p - '0');
                if (clen < 50)
                    ctext[clen++] = *p;
                ++p;
            }
        }
        // A '.' without digits, or a negative '*' value, leaves prec at -1, which means no
        // precision. The integer conversions do not use prec.
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                int pr = va_arg(args, int);
                prec = pr < 0 ? -1 : pr;
                ++p;
            } else if (*p >= '0' && *p <= '9') {
                prec = 0;
                while (*p >= '0' && *p <= '9') {
                    if (prec < 100000)
                        prec = prec * 10 + (*p - '0');
                    ++p;
                }
            }
            if (prec >= 0 && clen < 50)
                clen += static_cast<size_t>(
                    snprintf(ctext + clen, sizeof ctext - clen, ".%d", prec > 99 ? 99 : prec));
        }
        if (left)
            padc = ' ';

        int lmod = 0;
        // The number of l's selects the type read from the argument list: int, long or long long.
        // A third 'l' is left over as the conversion letter and rejected.
        while (*p == 'l' && lmod < 2) {
            ++lmod;
            ++p;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (lmod > 0 && c != 'd' && c != 'u' && c != 'x' && c != 'X') {
            // Text before the bad conversion is delivered first, in case the error call does not
            // return.
            st.flush();
            bad_format(core, "l", c);
            // At the end of the format p must not step past the terminating zero.
            if (c == 0)
                break;
            ++p;
            continue;
        }
        // The test for 0 is needed because strchr() also finds the terminator of its string. The
        // argument of a rejected conversion is not consumed.
        if (c == 0 || c < '%' || c > 'x' || strchr("%sTacduxXpfg", c) == nullptr) {
            st.flush();
            bad_format(core, "", c);
            if (c == 0)
                break;
            ++p;
            continue;
        }
        ++p;
        (void)conv_start;

        switch (c) {
        case '%':
            st.add('%');
            break;

        case 's':
        case 'a':
        case 'T': {
            const char *s = va_arg(args, const char *);
            // %T takes a pointer and then an int length. The length is read even for a NULL
            // pointer, so that the following conversions stay in step.
            int tlen = c == 'T' ? va_arg(args, int) : 0;
            size_t n;
            if (s == nullptr) {
                s = "(NULL)";
                n = 6;
            } else if (c == 'T') {
                s = kiv_pdc_print_loggstring(core, s, tlen);
                n = s != nullptr ? strlen(s) : 0;
            } else {
                // With a precision the string need not be zero-terminated within that many bytes,
                // since strnlen() stops there.
                n = prec >= 0 ? strnlen(s, static_cast<size_t>(prec)) : strlen(s);
            }
            long padn = width > static_cast<long>(n) ? width - static_cast<long>(n) : 0;
            if (!left)
                st.pad(padc, padn);
            // Strings bypass the stage and are not copied twice; the flush keeps them behind the
            // text and padding staged so far.
            st.flush();
            put(d, s, n);
            if (left)
                st.pad(' ', padn);
            break;
        }

        case 'c':
            st.add(static_cast<char>(va_arg(args, int)));
            break;

        case 'd':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t mag;
            bool neg = false;
            if (c == 'd') {
                int64_t v = lmod == 2   ? va_arg(args, long long)
                            : lmod == 1 ? va_arg(args, long)
                                        : va_arg(args, int);
                neg = v < 0;
                // Negating as unsigned keeps the most negative value defined: its magnitude
                // 9223372036854775808 does not fit int64_t.
                mag = neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v)
                          : static_cast<uint64_t>(v);
            } else {
                mag = lmod == 2   ? va_arg(args, unsigned long long)
                      : lmod == 1 ? va_arg(args, unsigned long)
                                  : va_arg(args, unsigned);
            }
            char digits[24];
            int nd = to_digits(digits, mag, c == 'x' || c == 'X' ? 16 : 10);
            char sign = 0;
            if (neg)
                sign = '-';
            else if (plus && c == 'd')
                sign = '+';
            long len = nd + (sign ? 1 : 0);
            long padn = width > len ? width - len : 0;
            if (!left)
                st.pad(padc, padn);
            if (sign)
                st.add(sign);
            st.add(digits, static_cast<size_t>(nd));
            if (left)
                st.pad(' ', padn);
            break;
        }

        case 'p': {
            void *ptr = va_arg(args, void *);
            char digits[24];
            int nd = to_digits(digits, reinterpret_cast<uintptr_t>(ptr), 16);
            st.add("0x", 2);
            for (int i = 0; i < nd; ++i)
                st.add(static_cast<char>(digits[i] >= 'A' ? digits[i] - 'A' + 'a' : digits[i]));
            break;
        }

        case 'f':
        case 'g': {
            double v = va_arg(args, double);
            // Infinities are written as "nan" too, without sign or width.
            if (std::isnan(v) || std::isinf(v)) {
                st.add("nan", 3);
                break;
            }
            ctext[clen++] = static_cast<char>(c);
            ctext[clen] = 0;
            const char *use = ctext;
            // With ptfrun set, a plain %f prints as %.12g, so 0.1 gives "0.1" and not "0.100000".
            // Other formats pass unchanged unless they have the exact form "%.Nf" with one digit
            // N.
            if (core->ptfrun) {
                if (strcmp(ctext, "%f") == 0) {
                    use = "%.12g";
                } else if (clen == 4 && ctext[1] == '.' && ctext[2] >= '0' && ctext[2] <= '9' &&
                           ctext[3] == 'f') {
                    // Rounds halves away from zero before printing. For 0.125 and "%.2f": 12.5 +
                    // 0.5 = 13, floor 13, hence 0.13; the C library may round such a tie to 0.12.
                    double scale = pow(10.0, ctext[2] - '0');
                    v = v >= 0 ? floor(v * scale + 0.5) / scale : ceil(v * scale - 0.5) / scale;
                }
            }
            // The widest value of %f with a 99-digit precision and a large width stays below
            // the buffer; snprintf bounds it in any case.
            char num[512];
            int n = snprintf(num, sizeof num, use, v);
            if (n < 0)
                n = 0;
            // snprintf() returns the length it would have needed; clamp it to the 511 characters
            // that are really in num.
            if (static_cast<size_t>(n) >= sizeof num)
                n = sizeof num - 1;
            // Negative zero printed by %g becomes "0". Only this exact text is replaced; "-0.00"
            // keeps its sign.
            if (strcmp(num, "-0") == 0) {
                num[0] = '0';
                num[1] = 0;
                n = 1;
            }
            // The system's snprintf() follows the locale, which may use a decimal comma; the
            // output needs a point.
            char *comma = strchr(num, ',');
            if (comma != nullptr)
                *comma = '.';
            st.add(num, static_cast<size_t>(n));
            break;
        }
        }
    }
    // Staged text reaches the destination only here if the stage has not filled up since the last
    // flush.
    st.flush();
    va_end(args);
    return static_cast<int>(d.total);
}

// Cuts text that is too long without an error. A result of size or more means it was cut.
int kiv_pdc_vsnprintf(pdc_core *core, char *buf, size_t size, const char *fmt, va_list ap)
{
    return kiv_pdc_vxprintf(core, 0, pdc_fmt_truncate, buf, size, nullptr, fmt, ap);
}

// Unlike the C function of similar name, raises 1909 when the text does not fit.
int kiv_pdc_snprintf(pdc_core *core, char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kiv_pdc_vxprintf(core, 0, pdc_fmt_limited, buf, size, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

// Despite the mode's name size still bounds the output: put() treats this mode like the limited
// one and raises 1909 on overflow.
int kiv_pdc_sprintf(pdc_core *core, int flags, char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kiv_pdc_vxprintf(core, flags, pdc_fmt_unlimited, buf, size, nullptr, fmt, ap);
    va_end(ap);
    return n;
}

int kiv_pdc_vsprintf(pdc_core *core, int flags, char *buf, size_t size, const char *fmt, va_list ap)
{
    return kiv_pdc_vxprintf(core, flags, pdc_fmt_limited, buf, size, nullptr, fmt, ap);
}

int kiv_pdc_fprintf(pdc_core *core, pdc_file *fp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = kiv_pdc_vxprintf(core, 0, pdc_fmt_unlimited, nullptr, 0, fp, fmt, ap);
    va_end(ap);
    return n;
}

int kiv_pdc_vfprintf(pdc_core *core, pdc_file *fp, const char *fmt, va_list ap)
{
    return kiv_pdc_vxprintf(core, 0, pdc_fmt_unlimited, nullptr, 0, fp, fmt, ap);
}

// Writes two upper-case digits per byte with the separator before each one, the first included:
// bytes 1A 2F with " " give " 1A 2F". NULL bytes give NULL.
char *kiv_pdc_str2hexstr(pdc_core *core, const char *bytes, long len, const char *separator,
                         int flags, const char *caller)
{
    if (bytes == nullptr)
        return nullptr;
    // Length 0 means a zero-terminated string; data with embedded zero bytes needs its length
    // passed.
    if (len == 0)
        len = static_cast<long>(strlen(bytes));
    if (separator == nullptr)
        separator = "";
    long seplen = static_cast<long>(strlen(separator));
    // For two bytes and a one-character separator: (1 + 2) * 2 + 1 = 7, the last byte for the
    // terminator.
    long total = (seplen + 2) * len + 1;
    // Flag 0x20 takes the result from the core's temporary memory; without it the block comes from
    // kiv_pdc_malloc() and passes to the caller.
    char *out = (flags & 0x20)
                    ? static_cast<char *>(kiv_pdc_malloc_tmp(core, total, caller, nullptr, nullptr))
                    : static_cast<char *>(kiv_pdc_malloc(core, total, caller));
    if (out == nullptr)
        return nullptr;
    char *q = out;
    for (long i = 0; i < len; ++i) {
        memcpy(q, separator, static_cast<size_t>(seplen));
        q += seplen;
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        *q++ = DIGITS[b >> 4];
        *q++ = DIGITS[b & 15];
    }
    *q = 0;
    return out;
}
