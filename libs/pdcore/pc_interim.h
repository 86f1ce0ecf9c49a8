// Local string and number helpers of the option parser and the log, kept private to those units
// until the core's shared utilities take their place.
#ifndef KIV_PC_INTERIM_H
#define KIV_PC_INTERIM_H

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kiv_interim
{

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool eq_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

inline bool starts_ci(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && eq_ci(s.substr(0, prefix.size()), prefix);
}

// Strict integer parser: optional sign, prefixes "<", "x", "X", "0x", "0X" select hexadecimal
// digits ("<" must be closed by ">"), no white space. unsig refuses a minus sign; bits is 8 or 32.
inline bool str2integer(std::string_view s, bool unsig, int bits, long long *result)
{
    *result = 0;
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        if (s[i] == '-') {
            if (unsig)
                return false;
            neg = true;
        }
        ++i;
    }
    if (i >= s.size())
        return false;
    bool hex = false;
    bool angle = false;
    if (s[i] == '<') {
        hex = angle = true;
        ++i;
    } else if (s[i] == 'x' || s[i] == 'X') {
        hex = true;
        ++i;
    } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    size_t stop = s.size();
    if (angle) {
        if (s.back() != '>')
            return false;
        --stop;
    }
    if (i >= stop)
        return false;
    double mag = 0;
    for (; i < stop; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        mag = mag * (hex ? 16 : 10) + d;
        if (mag > 1e12)
            return false;
    }
    double v = neg ? -mag : mag;
    double lo = unsig ? 0 : (bits == 8 ? -128.0 : -2147483648.0);
    double hi = unsig ? (bits == 8 ? 255.0 : 4294967295.0) : (bits == 8 ? 127.0 : 2147483647.0);
    if (v < lo || v > hi)
        return false;
    *result = static_cast<long long>(v);
    return true;
}

// Strict floating-point parser: "." or "," as decimal separator, an optional exponent whose
// magnitude together with the mantissa stays within 300 decades; a trailing lone "e" means x10.
inline bool str2double(std::string_view s, double *result)
{
    *result = 0;
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i >= s.size())
        return false;
    double x = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        x = 10 * x + (s[i++] - '0');
        digits = true;
    }
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        double f = 0, scale = 1;
        bool frac = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            f = 10 * f + (s[i++] - '0');
            scale *= 10;
            frac = true;
        }
        if (!frac)
            return false;
        x += f / scale;
        digits = true;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        if (!digits)
            return false;
        ++i;
        if (i == s.size()) {
            x *= 10;
        } else {
            bool eneg = false;
            if (s[i] == '-' || s[i] == '+') {
                eneg = s[i] == '-';
                ++i;
            }
            if (i >= s.size())
                return false;
            double e = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                e = 10 * e + (s[i++] - '0');
                if (e > 1e6)
                    return false;
            }
            if (i != s.size())
                return false;
            if (x == 0 || std::fabs(std::log10(x) + e) > 300)
                return false;
            x *= std::pow(10.0, eneg ? -e : e);
        }
    }
    if (i != s.size() || !digits)
        return false;
    *result = neg ? -x : x;
    return true;
}

// Split at runs of separators. With braces, "{...}" groups an element: the outermost pair is
// dropped, inner braces kept, and a brace behind an odd run of backslashes is literal (at depth
// 0 and 1 the escaping backslashes are halved). open is set when a brace stays open.
inline std::vector<std::string> split_list(std::string_view s, const char *seps, bool braces,
                                           bool *open)
{
    std::vector<std::string> out;
    auto is_sep = [&](char c) { return c != 0 && strchr(seps, c) != nullptr; };
    size_t i = 0;
    int depth = 0;
    size_t nbs = 0;
    std::string cur;
    bool in_elem = false;
    while (i < s.size()) {
        char c = s[i];
        if (depth == 0 && is_sep(c)) {
            if (in_elem) {
                out.push_back(cur);
                cur.clear();
                in_elem = false;
            }
            nbs = 0;
            ++i;
            continue;
        }
        in_elem = true;
        if (c == '\\') {
            cur += c;
            ++nbs;
            ++i;
            continue;
        }
        if (braces && (c == '{' || c == '}')) {
            if (nbs % 2 == 1) {
                if (depth <= 1)
                    cur.erase(cur.size() - (nbs + 1) / 2);
                cur += c;
            } else if (c == '{') {
                if (++depth > 1)
                    cur += c;
            } else {
                if (--depth > 0)
                    cur += c;
                if (depth < 0)
                    depth = 0;
            }
        } else {
            cur += c;
        }
        nbs = 0;
        ++i;
    }
    if (in_elem)
        out.push_back(cur);
    *open = depth != 0;
    return out;
}

// A Unicode value written as one byte, "U+hex", or an unsigned decimal or "x"/"0x" hexadecimal
// number, or a single UTF-8 character; -1 when it is none of these or no valid code point.
inline int string2unicode(std::string_view s)
{
    if (s.size() == 1)
        return static_cast<unsigned char>(s[0]);
    long long v = -1;
    if (starts_ci(s, "U+")) {
        if (!str2integer("x" + std::string(s.substr(2)), true, 32, &v))
            return -1;
    } else if (!str2integer(s, true, 32, &v)) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        size_t n = s.size();
        unsigned char c0 = b(0);
        size_t want = c0 >= 0xF0 && c0 < 0xF5   ? 4
                      : c0 >= 0xE0              ? 3
                      : c0 >= 0xC2 && c0 < 0xE0 ? 2
                                                : 0;
        if (want == 0 || n != want || c0 >= 0xF5)
            return -1;
        long long cp = c0 & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < n; ++k) {
            if ((b(k) & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (b(k) & 0x3F);
        }
        if ((want == 3 && cp < 0x800) || (want == 4 && cp < 0x10000))
            return -1;
        v = cp;
    }
    if (v < 0 || v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF))
        return -1;
    return static_cast<int>(v);
}

inline bool logg_isprint(int c) { return (c >= 32 && c <= 126) || (c >= 160 && c <= 255); }

} // namespace kiv_interim

#endif
