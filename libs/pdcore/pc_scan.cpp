// Token scanner for PostScript-like text.
#include "pc_scan.h"

#include "pc_ctype.h"
#include "pc_string.h"

#include <climits>
#include <cstring>
#include <new>

// Splits a block of memory into PostScript-like tokens, one per kiv_pdc_scn_ntok() call.
// next_token() skips white space and % comments, then picks a scan function by the token's first
// byte. The scan functions read through pdc_scn_getc(), hand back the byte that ended a token with
// scn_ungetc(), and leave their results in ival, rval and text, which the small getters expose.
// Those fields are shared by all token kinds and not cleared between tokens, so the returned kind
// decides which of them are meaningful.
struct pdc_scn {
    pdc_core *core;
    const unsigned char *start;
    const unsigned char *pos;
    const unsigned char *end;
    const pdc_keylist *keywords;
    int nkeywords;
    long tokpos; // offset of the current token's first byte
    int kind;
    // For strings and names this is the byte count of text; for a real it is the truncated,
    // saturated integer part.
    int ival;
    double rval;
    pdc_bs text; // current string, name or word
};

namespace
{

constexpr int EOD = -1;

// Value of c as a digit of the radix, or -1. The end of the data (EOD) is in no character class.
int digit_value(int c, int radix)
{
    // The class test accepts any hex digit and the radix decides at the end: '9' gives 9, which
    // radix 8 turns into -1.
    int v = -1;
    if (kiv_pdc_isdigit(c))
        v = c - '0';
    else if (kiv_pdc_isxdigit(c))
        v = kiv_pdc_tolower(c) - 'a' + 10;
    return v < radix ? v : -1;
}

// Must get the byte just read. At EOD pdc_scn_getc() did not advance, so stepping back would make
// the last byte appear twice.
void scn_ungetc(pdc_scn *s, int c)
{
    if (c != EOD)
        --s->pos;
}

// Accumulates a digit into a magnitude that saturates at 2^31, so that any digit string yields a
// value representable with either sign instead of overflowing.
constexpr uint32_t MAG_LIMIT = 0x80000000u;

uint32_t accumulate(uint32_t mag, int radix, int digit)
{
    // 64 bits hold the largest step, 2^31 * 16 + 15. Once the limit is reached, further digits,
    // even zeros, keep it there.
    uint64_t v = uint64_t(mag) * unsigned(radix) + unsigned(digit);
    return v > MAG_LIMIT ? MAG_LIMIT : static_cast<uint32_t>(v);
}

int signed_value(uint32_t mag, bool negative)
{
    // A magnitude of 2^31 has no positive int, so it is caught before the cast: it becomes INT_MIN
    // when negative and INT_MAX otherwise.
    if (negative)
        return mag == MAG_LIMIT ? INT_MIN : -static_cast<int>(mag);
    return mag >= MAG_LIMIT ? INT_MAX : static_cast<int>(mag);
}

// c must be a real byte; the callers have dealt with EOD before they get here. 'G' is reported as
// x47.
void warn_byte(pdc_scn *s, int errnum, int c)
{
    kiv_pdc_warning(s->core, errnum, kiv_pdc_errprintf(s->core, "x%02X", c), nullptr, nullptr,
                    nullptr);
}

int set_integer(pdc_scn *s, uint32_t mag, bool negative)
{
    s->ival = signed_value(mag, negative);
    s->rval = s->ival;
    return PDC_SCN_INTEGER;
}

// Handles integers, radix numbers and reals. c is the first byte, already consumed: a sign, a
// digit or a point.
int scan_number(pdc_scn *s, int c)
{
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = pdc_scn_getc(s);
    }

    uint32_t mag = 0;
    double whole = 0; // the integer part without saturation, for reals
    // A leading point skips the integer part and leaves it 0, so "-.5" becomes -0.5 with ival 0.
    if (c != '.') {
        if (c == EOD)
            return PDC_SCN_END;
        if (!kiv_pdc_isdigit(c)) {
            // A sign without a number counts as 0. The sign stays consumed while c goes back to
            // start the next token.
            warn_byte(s, 1936, c);
            scn_ungetc(s, c);
            return set_integer(s, 0, false);
        }
        for (; kiv_pdc_isdigit(c); c = pdc_scn_getc(s)) {
            mag = accumulate(mag, 10, c - '0');
            whole = whole * 10 + (c - '0');
        }

        // The digits so far were a radix. "16#FF" restarts mag at 0, then goes 15, 15 * 16 + 15 =
        // 255; a sign before the radix applies to the result.
        if (c == '#') {
            uint32_t radix = mag;
            if (radix != 8 && radix != 10 && radix != 16) {
                kiv_pdc_warning(s->core, 1938, kiv_pdc_errprintf(s->core, "%u", radix), nullptr,
                                nullptr, nullptr);
                return set_integer(s, 0, false);
            }
            mag = 0;
            int d;
            for (c = pdc_scn_getc(s); (d = digit_value(c, int(radix))) >= 0; c = pdc_scn_getc(s))
                mag = accumulate(mag, int(radix), d);
            scn_ungetc(s, c);
            return set_integer(s, mag, negative);
        }
        if (c != '.') {
            scn_ungetc(s, c);
            return set_integer(s, mag, negative);
        }
    }

    // c is the point: a digit after it makes a real, anything else drops the point.
    c = pdc_scn_getc(s);
    if (!kiv_pdc_isdigit(c)) {
        scn_ungetc(s, c);
        return set_integer(s, mag, negative);
    }
    // Starts from whole, not mag, so 3000000000.5 keeps its value in rval while ival saturates at
    // INT_MAX. "12.25" adds 2 * 0.1, then 5 * 0.01.
    double value = whole, scale = 1;
    for (; kiv_pdc_isdigit(c); c = pdc_scn_getc(s)) {
        scale *= 0.1;
        value += (c - '0') * scale;
    }
    scn_ungetc(s, c);
    s->rval = negative ? -value : value;
    s->ival = signed_value(mag, negative);
    return PDC_SCN_REAL;
}

// The first byte is taken unchecked, which lets a quote character start a word. After it only
// letters and '*' continue, so "T*" is one word and a digit ends it.
int scan_word(pdc_scn *s, int c)
{
    kiv_pdc_bs_rewrite(&s->text);
    do {
        kiv_pdc_bs_putc(&s->text, c);
        c = pdc_scn_getc(s);
    } while (kiv_pdc_isalpha(c) || c == '*');

    // the word has a first letter: a keyword that starts with another is passed over at once
    const char *word = kiv_pdc_bs_get_cptr(&s->text);
    // The lookup comes before the EOD test, so a keyword that ends exactly with the data is still
    // recognised. With duplicate entries the first one wins.
    for (int i = 0; i < s->nkeywords; ++i) {
        const char *key = s->keywords[i].word;
        if (key != nullptr && key[0] == word[0] && strcmp(word, key) == 0) {
            scn_ungetc(s, c);
            return s->keywords[i].code;
        }
    }
    if (c == EOD)
        return PDC_SCN_END;
    scn_ungetc(s, c);
    return PDC_SCN_WORD;
}

// Called after the opening parenthesis. Balanced inner pairs belong to the text: "(a(b)c)" yields
// a(b)c. Data that ends before the closing one is an error.
int scan_literal(pdc_scn *s)
{
    kiv_pdc_bs_rewrite(&s->text);
    int depth = 1;
    for (;;) {
        int c = pdc_scn_getc(s);
        switch (c) {
        case EOD:
            return PDC_SCN_ERROR;
        case '(':
            ++depth;
            break;
        case ')':
            if (--depth == 0) {
                // The length is stored because an escape such as \000 can put a zero byte into the
                // text.
                s->ival = static_cast<int>(kiv_pdc_bs_length(&s->text));
                return PDC_SCN_STRING;
            }
            break;
        case '\\':
            c = pdc_scn_getc(s);
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                // Takes at most three octal digits; an earlier non-octal byte goes back. "\101"
                // gives 65, and "\777" gives 511, which the mask cuts to 255.
                for (int i = 1; i < 3; ++i) {
                    c = pdc_scn_getc(s);
                    if (c < '0' || c > '7') {
                        scn_ungetc(s, c);
                        break;
                    }
                    v = v * 8 + (c - '0');
                }
                c = v & 0xFF;
            } else {
                switch (c) {
                case EOD:
                    return PDC_SCN_ERROR;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                // Any other byte stands for itself. As it was read here, an escaped parenthesis
                // never reaches the depth count.
                default:
                    break;
                }
            }
            break;
        default:
            break;
        }
        kiv_pdc_bs_putc(&s->text, c);
    }
}

// Value of a hexadecimal digit; anything else warns and counts as 0.
int hex_digit(pdc_scn *s, int c)
{
    int v = digit_value(c, 16);
    if (v < 0) {
        warn_byte(s, 1937, c);
        v = 0;
    }
    return v;
}

int scan_hex(pdc_scn *s)
{
    kiv_pdc_bs_rewrite(&s->text);
    for (;;) {
        int c;
        do
            c = pdc_scn_getc(s);
        while (c != EOD && kiv_pdc_iswhite(c) && c != 0);
        if (c == EOD)
            return PDC_SCN_END;
        if (c == '>')
            break;
        int high = hex_digit(s, c);
        c = pdc_scn_getc(s);
        if (c == EOD)
            return PDC_SCN_ERROR;
        if (c == '>') {
            // an odd number of digits: the last one is the high half of a byte
            warn_byte(s, 1937, c);
            // "<414>" therefore yields the bytes 0x41 and 0x40.
            kiv_pdc_bs_putc(&s->text, high << 4);
            break;
        }
        kiv_pdc_bs_putc(&s->text, high << 4 | hex_digit(s, c));
    }
    s->ival = static_cast<int>(kiv_pdc_bs_length(&s->text));
    return PDC_SCN_STRING;
}

int scan_name(pdc_scn *s)
{
    kiv_pdc_bs_rewrite(&s->text);
    int c = pdc_scn_getc(s);
    while (c != EOD) {
        kiv_pdc_bs_putc(&s->text, c);
        c = pdc_scn_getc(s);
        if (c != EOD && (kiv_pdc_isdelim(c) || kiv_pdc_iswhite(c))) {
            scn_ungetc(s, c);
            s->ival = static_cast<int>(kiv_pdc_bs_length(&s->text));
            return PDC_SCN_NAME;
        }
    }
    return PDC_SCN_END;
}

int next_token(pdc_scn *s)
{
    int c;
    for (;;) {
        c = pdc_scn_getc(s);
        if (c == '%') {
            do
                c = pdc_scn_getc(s);
            while (c != EOD && c != '\r' && c != '\n' && c != 0x85);
            // Goes straight back to the loop, so that this line end does not depend on the white
            // space test below, as CR and LF do.
            if (c == 0x85)
                continue;
        }
        if (c == EOD)
            return PDC_SCN_END;
        if (!kiv_pdc_iswhite(c))
            break;
    }
    // pos is already one past the first byte. At the end of the data this line is not reached, so
    // tokpos keeps the previous token's offset.
    s->tokpos = static_cast<long>(s->pos - s->start) - 1;

    if (kiv_pdc_isdigit(c) || c == '+' || c == '-' || c == '.')
        return scan_number(s, c);
    if (kiv_pdc_isalpha(c) || c == '\'' || c == '"')
        return scan_word(s, c);

    switch (c) {
    case '(':
        return scan_literal(s);
    case '<':
        // One byte of lookahead separates "<<" from a hex string, whose first byte must go back
        // before scan_hex() reads it.
        c = pdc_scn_getc(s);
        if (c == '<')
            return PDC_SCN_LDICT;
        scn_ungetc(s, c);
        return scan_hex(s);
    case '>':
        c = pdc_scn_getc(s);
        if (c == '>')
            return PDC_SCN_RDICT;
        scn_ungetc(s, c);
        return PDC_SCN_ERROR;
    case '/':
        return scan_name(s);
    case '[':
        return PDC_SCN_LBRACKET;
    case ']':
        return PDC_SCN_RBRACKET;
    case '{':
        return PDC_SCN_LBRACE;
    case '}':
        return PDC_SCN_RBRACE;
    default:
        return PDC_SCN_ERROR;
    }
}

} // namespace

// Neither buffer nor keywords is copied, so both must outlive the scanner. A null buffer or a
// length of 0 or less gives an empty range, and the first token is PDC_SCN_END.
pdc_scn *kiv_pdc_scn_new(pdc_core *core, const char *buffer, long length,
                         const pdc_keylist *keywords, int nkeywords)
{
    void *mem = kiv_pdc_malloc(core, sizeof(pdc_scn), "pdc_scn_new");
    if (mem == nullptr)
        return nullptr;
    // The allocation is raw memory: the object is constructed in place with zeroed fields, and
    // kiv_pdc_scn_delete() has to run the destructor by hand.
    pdc_scn *s = new (mem) pdc_scn{};
    s->core = core;
    s->start = reinterpret_cast<const unsigned char *>(buffer);
    s->pos = s->start;
    s->end = s->start + (buffer != nullptr && length > 0 ? length : 0);
    s->keywords = keywords;
    s->nkeywords = keywords != nullptr ? nkeywords : 0;
    kiv_pdc_bs_boot(core, &s->text);
    return s;
}

void kiv_pdc_scn_delete(pdc_scn *scanner)
{
    if (scanner == nullptr)
        return;
    // Saved first, because the scanner's fields must not be read once it is destroyed, yet the
    // free still needs the core.
    pdc_core *core = scanner->core;
    kiv_pdc_bs_shutdown(&scanner->text);
    scanner->~pdc_scn();
    kiv_pdc_free(core, scanner);
}

// Bytes come back as 0 to 255, so 0xFF cannot be mistaken for EOD. At the end pos stays put and
// every further call returns EOD again.
int pdc_scn_getc(pdc_scn *scanner)
{
    if (scanner->pos >= scanner->end)
        return EOD;
    return *scanner->pos++;
}

int kiv_pdc_scn_ntok(pdc_scn *scanner)
{
    scanner->kind = next_token(scanner);
    return scanner->kind;
}

int kiv_pdc_scn_ival(const pdc_scn *scanner) { return scanner->ival; }
double kiv_pdc_scn_rval(const pdc_scn *scanner) { return scanner->rval; }
// Copy the text before asking for the next token: strings, names and words all refill the same
// buffer.
const char *kiv_pdc_scn_sval(const pdc_scn *scanner)
{
    return kiv_pdc_bs_get_cptr(const_cast<pdc_bs *>(&scanner->text));
}
int kiv_pdc_scn_ctok(const pdc_scn *scanner) { return scanner->kind; }
// Counts from 1: for a token that follows two blanks at the start, tokpos is 2 and the result 3.
long kiv_pdc_scn_cpos(const pdc_scn *scanner) { return scanner->tokpos + 1; }
