// Type 1 programs: the built-in encoding (a scan of the clear-text part for /Encoding) and the
// glyph widths (the charstrings of the eexec part).
#include "ft_type1.h"

#include "ft_cid.h"
#include "pc_ctype.h"
#include "pc_encoding.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_scan.h"
#include "pc_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace
{

// Frees the scanner on each way out of kiv_fnt_get_type1_encoding(), the early return for a named
// encoding included.
struct scn_deleter {
    void operator()(pdc_scn *s) const { kiv_pdc_scn_delete(s); }
};

// Linear search with an exact, case-sensitive match. The result is the code the scanner reports
// for that word, since the same table is passed to it; -1 when the table lacks the word.
int keyword(const pdc_keylist *kw, int n, const char *word)
{
    for (int i = 0; i < n; ++i)
        if (std::string(kw[i].word) == word)
            return kw[i].code;
    return -1;
}

// The clear text: a PFB's first segment, or the whole image.
void clear_text(const fnt_font *font, const char **data, long *len)
{
    const uint8_t *p = font->image;
    long n = font->imagelen;
    // A PFB segment starts with 0x80, a kind byte and a four-byte little-endian length: 00 10 00
    // 00 gives 4096. The length test comes first, so an empty image is not dereferenced.
    if (n >= 6 && p[0] == 0x80 && p[1] == 0x01) {
        // Widened to 64 bits before shifting, so a high top byte cannot turn negative; the minimum
        // below then cuts a length that runs past the image.
        uint64_t seg =
            uint64_t(p[2]) | uint64_t(p[3]) << 8 | uint64_t(p[4]) << 16 | uint64_t(p[5]) << 24;
        *data = reinterpret_cast<const char *>(p + 6);
        *len = long(std::min<uint64_t>(seg, uint64_t(n - 6)));
        return;
    }
    *data = reinterpret_cast<const char *>(p);
    *len = n;
}

// Undoes the arrays of a scan that failed. code2uni is freed only when allocmask marks it as the
// font's own; pointer and bit are cleared together so that a later cleanup cannot free it again.
void drop_codes(fnt_font *font)
{
    kiv_fnt_cleanup_code_glyphnames(font);
    if (font->allocmask & FNT_CODE2UNI)
        kiv_pdc_free(font->core, font->code2uni);
    font->code2uni = nullptr;
    font->allocmask &= ~FNT_CODE2UNI;
}

} // namespace

// Scans tokens up to eexec and returns 1 with font->encoding settled, or 0 with the message set
// and the code arrays dropped. A name after /Encoding selects a known encoding at once; an array
// switches to pdc_builtin and its dup entries fill code2uni and code2name; with neither, an
// encoding still invalid becomes pdc_stdenc.
int kiv_fnt_get_type1_encoding(fnt_font *font, int flags)
{
    pdc_core *core = font->core;
    kiv_pdc_logg_cond(core, 1, trc_font, "\tParsing Type1 font \"%s\" for builtin encoding\n",
                      font->name != nullptr ? font->name : "");
    int nkw = 0;
    const pdc_keylist *kw = kiv_fnt_ps_keywords(&nkw);
    const int k_array = keyword(kw, nkw, "array"), k_def = keyword(kw, nkw, "def"),
              k_dup = keyword(kw, nkw, "dup"), k_eexec = keyword(kw, nkw, "eexec"),
              k_readonly = keyword(kw, nkw, "readonly");

    // Needed before the scan because the dup entries write into code2uni; code2name follows only
    // when an array is really found.
    kiv_fnt_alloc_arrays(font, FNT_CODE2UNI);
    const char *data = nullptr;
    long len = 0;
    clear_text(font, &data, &len);
    std::unique_ptr<pdc_scn, scn_deleter> scn(
        kiv_pdc_scn_new(core, data != nullptr ? data : "", data != nullptr ? len : 0, kw, nkw));
    pdc_scn *s = scn.get();

    std::string lastname;
    int errnum = 0;
    for (;;) {
        int tok = kiv_pdc_scn_ntok(s);
        if (tok == PDC_SCN_END || tok == k_eexec)
            break;
        if (tok == PDC_SCN_ERROR) {
            errnum = 7090;
            break;
        }
        if (tok == PDC_SCN_NAME) {
            // lastname also serves as the text of the error message, so it follows each name read,
            // not just the encoding's.
            lastname = kiv_pdc_scn_sval(s);
            kiv_pdc_logg_cond(core, 3, trc_font, "\t\tstring \"%s\" found\n", lastname.c_str());
            if (lastname != "Encoding")
                continue;
            tok = kiv_pdc_scn_ntok(s);
            if (tok == PDC_SCN_WORD) {
                lastname = kiv_pdc_scn_sval(s);
                int enc = kiv_pdc_get_pdf_encoding_code(core, lastname.c_str());
                if (enc == pdc_invalidenc) {
                    errnum = 7091;
                    break;
                }
                kiv_pdc_logg_cond(core, 1, trc_font, "\tEncoding entry \"%s\" found\n",
                                  lastname.c_str());
                font->encoding = enc;
                kiv_fnt_create_encoding(font);
                return 1;
            }
            if (tok == PDC_SCN_INTEGER) {
                int size = kiv_pdc_scn_ival(s);
                // The size is only logged. What guards the arrays is the range test on each code
                // further down, not this number.
                if (kiv_pdc_scn_ntok(s) == k_array) {
                    kiv_pdc_logg_cond(core, 1, trc_font, "\tEncoding array of size %d found\n",
                                      size);
                    kiv_fnt_alloc_arrays(font, FNT_CODE2NAME);
                    // The names stored below are copies made for this font; the bit records that
                    // it owns them.
                    font->allocmask |= FNT_OWN_CODENAMES;
                    font->encoding = pdc_builtin;
                }
            }
            continue;
        }
        // Before an encoding array has been seen, dup, def and integers belong to other parts of
        // the clear text and must not be taken for entries.
        if (font->encoding != pdc_builtin)
            continue;
        // Either word closes the array, whether it ends in "def" or "readonly def".
        if (tok == k_def || tok == k_readonly)
            break;
        // Entries have the form "dup 65 /A put": the integer gives slot 65, the name gives "A".
        // The next token is fetched only after a dup, because the test stops at its first true
        // half.
        if (tok != k_dup || kiv_pdc_scn_ntok(s) != PDC_SCN_INTEGER)
            continue;
        const int code = kiv_pdc_scn_ival(s);
        if (kiv_pdc_scn_ntok(s) != PDC_SCN_NAME) {
            kiv_pdc_logg_cond(core, 2, trc_font, "\t\t%3d (/name not found)\n", code);
            continue;
        }
        lastname = kiv_pdc_scn_sval(s);
        if (code >= 0 && code < 256) {
            int uv = kiv_fnt_analyze_font_glyphname(font, lastname.c_str(), flags,
                                                    font->glyphmappings, font->nglyphmappings);
            font->code2uni[code] = uv;
            // A code listed twice keeps its last name; the earlier copy is released first.
            if (font->code2name[code] != nullptr)
                kiv_pdc_free(core, const_cast<char *>(font->code2name[code]));
            font->code2name[code] = kiv_pdc_strdup2(core, lastname.data(), lastname.size());
            kiv_pdc_logg_cond(core, 2, trc_font, "\t\t%3d /%s\n", code, lastname.c_str());
        }
        kiv_pdc_scn_ntok(s); // put
    }
    if (errnum != 0) {
        if (lastname.size() > 256)
            lastname.resize(256);
        kiv_pdc_set_errmsg(core, errnum, lastname.c_str(), nullptr, nullptr, nullptr);
        drop_codes(font);
        // With the arrays gone, pdc_builtin would point to data that no longer exists.
        if (font->encoding == pdc_builtin)
            font->encoding = pdc_invalidenc;
        return 0;
    }
    // Reached without a usable /Encoding. An encoding the font already had on entry is left as it
    // is.
    if (font->encoding == pdc_invalidenc) {
        font->encoding = pdc_stdenc;
        kiv_fnt_create_encoding(font);
    }
    return 1;
}

namespace
{

// eexec and charstring encryption (the same cipher, two keys).
void decrypt(std::span<const uint8_t> in, uint16_t r, std::vector<uint8_t> *out)
{
    out->resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t c = in[i];
        (*out)[i] = static_cast<uint8_t>(c ^ (r >> 8));
        // The key depends on all cipher bytes so far, so decryption must start at the first byte
        // even where the leading ones are thrown away later. The largest product, (255 + 65535) *
        // 52845, still fits in 32 bits; the cast keeps the low 16.
        r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    }
}

// The eexec part of a program, still encrypted: a PFB's binary segments joined, else the bytes
// after the "eexec" of the clear text (hexadecimal ones decoded).
std::vector<uint8_t> encrypted_part(std::span<const uint8_t> image)
{
    std::vector<uint8_t> out;
    if (image.size() >= 6 && image[0] == 0x80 && image[1] == 0x01) {
        size_t at = 0;
        // The loop condition guarantees six header bytes, so the subtraction for take cannot wrap.
        // Text segments are stepped over, kind 3 ends the file, and a segment cut short yields
        // what is there.
        while (at + 6 <= image.size() && image[at] == 0x80) {
            const uint8_t kind = image[at + 1];
            if (kind == 3)
                break;
            const uint64_t len = uint64_t(image[at + 2]) | uint64_t(image[at + 3]) << 8 |
                                 uint64_t(image[at + 4]) << 16 | uint64_t(image[at + 5]) << 24;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(len, image.size() - at - 6));
            if (kind == 2)
                out.insert(out.end(), image.begin() + at + 6, image.begin() + at + 6 + take);
            at += 6 + take;
        }
        return out;
    }
    static constexpr std::string_view key = "eexec";
    const std::string_view text(reinterpret_cast<const char *>(image.data()), image.size());
    // The word must follow white space: "currentfile eexec" matches, "/eexec" does not.
    size_t at = text.find(key);
    while (at != std::string_view::npos && at > 0 && !kiv_pdc_iswhite(image[at - 1]))
        at = text.find(key, at + 1);
    if (at == std::string_view::npos)
        return out;
    at += key.size();
    // one end of line or blank: a cipher byte may look like white space
    if (at < text.size() && text[at] == '\r')
        ++at;
    if (at < text.size() && (text[at] == '\n' || text[at] == ' ' || text[at] == '\t'))
        ++at;
    const std::span<const uint8_t> rest = image.subspan(at);
    // Four hexadecimal digits in a row mark the text form; a rest shorter than four bytes counts
    // as binary.
    bool hex = rest.size() >= 4;
    for (size_t i = 0; i < 4 && hex; ++i)
        hex = kiv_pdc_hexval(rest[i]) >= 0;
    if (!hex) {
        out.assign(rest.begin(), rest.end());
        return out;
    }
    out.reserve(rest.size() / 2);
    // Holds the first digit of a pair, -1 when none is waiting. White space may split a pair, any
    // other character ends the data, and an odd last digit is dropped: "4 1g" gives the single
    // byte 0x41.
    int high = -1;
    for (uint8_t c : rest) {
        const int v = kiv_pdc_hexval(c);
        if (v < 0) {
            if (kiv_pdc_iswhite(c))
                continue;
            break;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// The first number of the clear text's /FontMatrix, 0.001 when there is none.
double font_matrix_scale(const fnt_font *font)
{
    const char *data = nullptr;
    long len = 0;
    clear_text(font, &data, &len);
    std::string_view text(data, static_cast<size_t>(len));
    // Without PFB segments the clear text is the whole image, so the search must stop before the
    // encrypted bytes.
    text = text.substr(0, text.find("eexec"));
    const size_t at = text.find("/FontMatrix");
    if (at == std::string_view::npos)
        return 0.001;
    size_t i = at + 11;
    while (i < text.size() &&
           (kiv_pdc_iswhite(uint8_t(text[i])) || text[i] == '[' || text[i] == '{'))
        ++i;
    size_t end = i;
    while (end < text.size() && end - i < 32 && !kiv_pdc_iswhite(uint8_t(text[end])) &&
           !kiv_pdc_isdelim(uint8_t(text[end])))
        ++end;
    const std::string number(text.substr(i, end - i));
    char *stop = nullptr;
    const double v = std::strtod(number.c_str(), &stop);
    // A number that is malformed, zero, not finite or above 1 in magnitude falls back to the
    // default, so widths are never scaled by it.
    if (stop == number.c_str() || *stop != 0 || !std::isfinite(v) || v == 0 || std::fabs(v) > 1)
        return 0.001;
    return v;
}

// The advance width of a decrypted charstring, in glyph units: the wx of its hsbw or sbw, the
// program's first command; no value when another command comes first.
std::optional<double> charstring_width(std::span<const uint8_t> cs)
{
    // Operands are pushed until the first command; a full stack or a truncated number gives no
    // value.
    constexpr size_t stack_max = 24;
    double stack[stack_max];
    size_t n = 0;
    for (size_t i = 0; i < cs.size();) {
        const uint8_t v = cs[i++];
        if (v >= 32) {
            double num = 0;
            if (v <= 246) {
                num = int(v) - 139;
            } else if (v <= 254) {
                if (i >= cs.size())
                    return std::nullopt;
                const int w = cs[i++];
                // Two-byte numbers: 248 136 gives 1 * 256 + 136 + 108 = 500, and 251 0 gives -108.
                num = v <= 250 ? (int(v) - 247) * 256 + w + 108 : -(int(v) - 251) * 256 - w - 108;
            } else {
                if (i + 4 > cs.size())
                    return std::nullopt;
                const uint32_t u = uint32_t(cs[i]) << 24 | uint32_t(cs[i + 1]) << 16 |
                                   uint32_t(cs[i + 2]) << 8 | uint32_t(cs[i + 3]);
                num = static_cast<int32_t>(u);
                i += 4;
            }
            if (n == stack_max)
                return std::nullopt;
            stack[n++] = num;
            continue;
        }
        if (v == 13) // hsbw: sbx wx
            return n >= 2 ? std::optional<double>(stack[n - 1]) : std::nullopt;
        if (v != 12 || i >= cs.size())
            return std::nullopt;
        const uint8_t esc = cs[i++];
        if (esc == 7) // sbw: sbx sby wx wy
            return n >= 4 ? std::optional<double>(stack[n - 2]) : std::nullopt;
        // div is the one command allowed before the width, as it builds fractional operands: 5001
        // 10 div leaves 500.1. A zero divisor gives no value.
        if (esc != 12 || n < 2 || stack[n - 1] == 0) // div
            return std::nullopt;
        stack[n - 2] /= stack[n - 1];
        --n;
    }
    return std::nullopt;
}

} // namespace

// Decrypts the eexec part, walks its tokens and calls take with name and width for each glyph
// whose charstring yields one; returns the number of calls. The name view points into a local
// string that is cleared afterwards, so take must copy it to keep it.
int kiv_fnt_each_type1_width(const fnt_font *font,
                             const std::function<void(std::string_view, double)> &take)
{
    int found = 0;
    if (font->image == nullptr || font->imagelen <= 0)
        return found;
    const std::span<const uint8_t> image(font->image, static_cast<size_t>(font->imagelen));
    // Brings widths to 1000 units per em: a matrix of 0.00048828125 gives 0.48828125, so 1024
    // glyph units become 500.
    const double scale = font_matrix_scale(font) * 1000;
    std::vector<uint8_t> priv;
    decrypt(encrypted_part(image), 55665, &priv);
    // The first four decrypted bytes are filler and carry no tokens.
    if (priv.size() <= 4)
        return found;
    const std::span<const uint8_t> p = std::span<const uint8_t>(priv).subspan(4);

    // A walk over the tokens of the private part: binary data (after RD or -|) is stepped over
    // by its count, so that no byte of it is read as a token.
    int lenIV = 4;
    // Until /CharStrings is seen, name stays empty, so binary data of earlier entries is skipped
    // but not reported.
    bool in_charstrings = false;
    std::string name; // the name token before the number
    // Set only while the number is the token just read, as in "/A 120 RD"; any other word or name
    // resets it.
    std::optional<int64_t> count;
    std::string last_name; // the last name token
    std::vector<uint8_t> plain;
    size_t i = 0;
    while (i < p.size()) {
        const uint8_t c = p[i];
        if (kiv_pdc_iswhite(c)) {
            ++i;
            continue;
        }
        // a name or a word runs to white space or a delimiter; a delimiter stands alone
        size_t end = i + 1;
        if (c == '/' || !kiv_pdc_isdelim(c))
            while (end < p.size() && !kiv_pdc_iswhite(p[end]) && !kiv_pdc_isdelim(p[end]))
                ++end;
        const std::string_view tok(reinterpret_cast<const char *>(p.data() + i), end - i);
        i = end;
        if (tok == "RD" || tok == "-|") {
            // one blank, then the data
            if (!count || *count < 0 || *count > static_cast<int64_t>(p.size() - i) - 1)
                break;
            const std::span<const uint8_t> data = p.subspan(i + 1, static_cast<size_t>(*count));
            i += 1 + static_cast<size_t>(*count);
            if (in_charstrings && !name.empty()) {
                std::span<const uint8_t> body = data;
                // A lenIV of -1 means the charstrings are not encrypted; otherwise that many
                // leading bytes are dropped after decryption.
                if (lenIV >= 0) {
                    decrypt(data, 4330, &plain);
                    if (plain.size() < static_cast<size_t>(lenIV))
                        continue;
                    body = std::span<const uint8_t>(plain).subspan(static_cast<size_t>(lenIV));
                }
                if (std::optional<double> w = charstring_width(body)) {
                    take(name, *w * scale);
                    ++found;
                }
            }
            name.clear();
            count.reset();
            continue;
        }
        if (tok[0] == '/') {
            last_name.assign(tok.substr(1));
            if (last_name == "CharStrings")
                in_charstrings = true;
            name = in_charstrings ? last_name : std::string();
            count.reset();
            continue;
        }
        char *stop = nullptr;
        const std::string number(tok.substr(0, 24));
        const long long v = std::strtoll(number.c_str(), &stop, 10);
        if (stop != number.c_str() && *stop == 0 && tok.size() <= 24) {
            // Must be known before the first glyph, so it is taken only ahead of /CharStrings;
            // values outside -1 to 64 leave the default of 4.
            if (last_name == "lenIV" && !in_charstrings && v >= -1 && v <= 64)
                lenIV = static_cast<int>(v);
            count = v;
            continue;
        }
        // the dictionary's end, or what follows it: no more glyphs
        if (in_charstrings && tok == "end" && found > 0)
            break;
        count.reset();
        // Keeps a later number from being read as the value of a name that a word has already
        // closed, such as /lenIV after its def.
        if (!in_charstrings)
            last_name.clear();
    }
    return found;
}
