#include "pp_scan.h"

#include "pc_ctype.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pp_errors.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace
{

constexpr const char *UNIT = "pp_scan";
constexpr int BUFSIZE = 512;
// Letters kept of an unknown keyword; the rest is read and dropped.
constexpr size_t KEYWORD_TEXT = 255;

constexpr const char *keyWords[pdp_tok_nops] = {
    "\"",  "'",   "B",  "B*",  "BDC", "BI",   "BMC", "BT", "BX", "CS",   "DP", "Do", "EI",
    "EMC", "ET",  "EX", "F",   "G",   "ID",   "J",   "K",  "M",  "MP",   "Q",  "RG", "S",
    "SC",  "SCN", "T*", "TD",  "TJ",  "TL",   "Tc",  "Td", "Tf", "Tj",   "Tm", "Tr", "Ts",
    "Tw",  "Tz",  "W",  "W*",  "b",   "b*",   "c",   "cm", "cs", "d",    "f",  "f*", "false",
    "g",   "gs",  "h",  "i",   "j",   "k",    "l",   "m",  "n",  "null", "q",  "re", "rg",
    "ri",  "s",   "sc", "scn", "sh",  "true", "v",   "w",  "y",
};

bool is_space(int c) { return c >= 0 && kiv_pdc_ctype_has(c, PDC_WHITE); }
bool is_delim(int c) { return c >= 0 && kiv_pdc_ctype_has(c, PDC_DELIM); }
bool is_letter(int c) { return c >= 0 && kiv_pdc_isalpha(c); }
bool is_digit(int c) { return c >= 0 && kiv_pdc_isdigit(c); }
} // namespace

struct pdp_scn {
    rux_context *rux;
    rux_istream *is;
    int objid;
    const unsigned char *start, *pos, *end;
    int64_t offset;
    int64_t tokpos;
    unsigned char buf[BUFSIZE];
    pdc_bs *copy;
    int pushback;
    int tok;
    bool tok_pushed;
    int ival;
    double rval;
    pdc_bs *text;
};

namespace
{

pdp_scn *alloc_scn(rux_context *rux)
{
    void *mem = kiv_pdc_malloc(rux->core, sizeof(pdp_scn), "kiv_pdp_scn_new");
    auto *scn = new (mem) pdp_scn{};
    scn->rux = rux;
    scn->objid = -1;
    scn->pushback = -1;
    scn->tok = pdp_tok_eod;
    return scn;
}

bool fill(pdp_scn *scn)
{
    if (scn->is == nullptr)
        return false;
    for (;;) {
        int n = kiv_rux_istr_read(scn->is, scn->buf, BUFSIZE);
        if (n > 0) {
            scn->start = scn->pos = scn->buf;
            scn->end = scn->buf + n;
            return true;
        }
        if (n == 0)
            return false;
        // the next stream of the joined contents (which delivers a line end between streams)
        scn->objid = kiv_rux_istr_curr_id(scn->is);
        scn->offset = 0;
        scn->tokpos = 0;
    }
}

[[noreturn]] void fail_format(pdp_scn *scn, int check) { rux_fail_format(scn->rux, UNIT, check); }

void check_text(pdp_scn *scn, const pdc_bs *bs)
{
    if (static_cast<int64_t>(kiv_pdc_bs_length(bs)) > rux_limit::token_text) {
        rux_fail_limit(scn->rux, "token_text", static_cast<long long>(kiv_pdc_bs_length(bs)));
    }
}

int get_hexdt(pdp_scn *scn)
{
    int v = kiv_pdc_hexval(kiv_pdp_scn_getc(scn));
    if (v < 0)
        fail_format(scn, 2);
    return v;
}

int finish(pdp_scn *scn, int tok)
{
    scn->tok = tok;
    return tok;
}

int read_number(pdp_scn *scn, int c)
{
    bool neg = false;
    if (c == '-' || c == '+') {
        neg = c == '-';
        kiv_pdc_bs_putc(scn->text, c);
        c = kiv_pdp_scn_getc(scn);
    }
    // the integer part saturates instead of wrapping; the real value keeps every digit
    int64_t iv = 0;
    double dv = 0;
    bool digits = false;
    while (is_digit(c)) {
        digits = true;
        iv = std::min<int64_t>(iv * 10 + (c - '0'), int64_t{INT_MAX} + 1);
        dv = dv * 10 + (c - '0');
        c = kiv_pdp_scn_getc(scn);
    }
    bool real = false;
    if (c == '.') {
        c = kiv_pdp_scn_getc(scn);
        if (is_digit(c)) {
            real = true;
            double factor = 0.1;
            while (is_digit(c)) {
                dv += (c - '0') * factor;
                factor /= 10;
                c = kiv_pdp_scn_getc(scn);
            }
        } else if (!digits) {
            kiv_pdc_bs_putc(scn->text, '.');
            scn_ungetc(scn, c);
            return finish(scn, pdp_tok_unknown);
        }
    } else if (!digits) {
        scn_ungetc(scn, c);
        return finish(scn, pdp_tok_unknown);
    }
    scn_ungetc(scn, c);
    kiv_pdc_bs_rewrite(scn->text);
    if (neg) {
        iv = -iv;
        dv = -dv;
    }
    scn->ival = static_cast<int>(std::clamp<int64_t>(iv, INT_MIN, INT_MAX));
    scn->rval = dv;
    return finish(scn, real ? pdp_tok_real : pdp_tok_int);
}

int read_keyword(pdp_scn *scn, int c)
{
    do {
        if (kiv_pdc_bs_length(scn->text) < KEYWORD_TEXT)
            kiv_pdc_bs_putc(scn->text, c);
        c = kiv_pdp_scn_getc(scn);
    } while (is_letter(c) || c == '*');
    scn_ungetc(scn, c);
    const char *word = kiv_pdc_bs_get_cptr(scn->text);
    auto it = std::lower_bound(std::begin(keyWords), std::end(keyWords), word,
                               [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    if (it != std::end(keyWords) && strcmp(*it, word) == 0)
        return finish(scn, static_cast<int>(it - std::begin(keyWords)));
    return finish(scn, pdp_tok_unknown);
}

int read_literal(pdp_scn *scn)
{
    int64_t depth = 1;
    for (;;) {
        int c = kiv_pdp_scn_getc(scn);
        if (c == -1)
            kiv_pdp_scn_error(scn, 6402, nullptr, nullptr);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                break;
        } else if (c == '\\') {
            c = kiv_pdp_scn_getc(scn);
            if (c == -1)
                kiv_pdp_scn_error(scn, 6402, nullptr, nullptr);
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                for (int i = 1; i < 3; ++i) {
                    c = kiv_pdp_scn_getc(scn);
                    if (c < '0' || c > '7') {
                        scn_ungetc(scn, c);
                        break;
                    }
                    v = v * 8 + (c - '0');
                }
                c = v & 0xFF;
            } else if (c == '\n' || c == '\r') {
                continue;
            } else if (c == 'b') {
                c = '\b';
            } else if (c == 'f') {
                c = '\f';
            } else if (c == 'n') {
                c = '\n';
            } else if (c == 'r') {
                c = '\r';
            } else if (c == 't') {
                c = '\t';
            }
        }
        kiv_pdc_bs_putc(scn->text, c);
        check_text(scn, scn->text);
    }
    return finish(scn, pdp_tok_string);
}

int read_name(pdp_scn *scn)
{
    for (;;) {
        int c = kiv_pdp_scn_getc(scn);
        if (c == -1 || is_space(c) || is_delim(c)) {
            scn_ungetc(scn, c);
            break;
        }
        if (c == '#') {
            int hi = get_hexdt(scn);
            int lo = get_hexdt(scn);
            c = hi * 16 + lo;
            if (c == 0)
                fail_format(scn, 3);
        }
        kiv_pdc_bs_putc(scn->text, c);
        check_text(scn, scn->text);
    }
    return finish(scn, pdp_tok_name);
}

[[noreturn]] void hex_error(pdp_scn *scn, int c)
{
    scn->tokpos = scn->offset;
    kiv_pdp_scn_error(scn, 6420, kiv_pdc_errprintf(scn->rux->core, "0x%X", c), nullptr);
}

// After "<" and a byte that is neither "<" nor ">".
int read_hex(pdp_scn *scn, int c)
{
    for (;;) {
        while (is_space(c))
            c = kiv_pdp_scn_getc(scn);
        if (c == '>' || c == -1)
            break;
        int hi = kiv_pdc_hexval(c);
        if (hi < 0)
            hex_error(scn, c);
        c = kiv_pdp_scn_getc(scn);
        if (c == -1)
            break; // the data ends inside a pair: the half byte is dropped
        int lo = kiv_pdc_hexval(c);
        if (lo < 0)
            hex_error(scn, c);
        kiv_pdc_bs_putc(scn->text, hi * 16 + lo);
        check_text(scn, scn->text);
        c = kiv_pdp_scn_getc(scn);
    }
    return finish(scn, pdp_tok_string);
}

} // namespace

const char *kiv_pdp_keyword(int code)
{
    return code >= 0 && code < pdp_tok_nops ? keyWords[code] : nullptr;
}

// Frees a tokenizer whose creation failed part-way.
struct scn_owner {
    pdp_scn *scn;
    ~scn_owner() { kiv_pdp_scn_delete(scn); }
};

pdp_scn *kiv_pdp_scn_new(rux_context *rux, rux_istream *is)
{
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } guard{is};
    scn_owner own{alloc_scn(rux)};
    own.scn->text = kiv_pdc_bs_new(rux->core);
    own.scn->is = is;
    own.scn->objid = is != nullptr ? kiv_rux_istr_curr_id(is) : -1;
    guard.is = nullptr;
    pdp_scn *scn = own.scn;
    own.scn = nullptr;
    return scn;
}

pdp_scn *kiv_pdp_scn_new_buf(rux_context *rux, const pdc_bs *bytes)
{
    scn_owner own{alloc_scn(rux)};
    pdp_scn *scn = own.scn;
    scn->text = kiv_pdc_bs_new(rux->core);
    own.scn = nullptr;
    const auto *p =
        reinterpret_cast<const unsigned char *>(kiv_pdc_bs_get_cptr(const_cast<pdc_bs *>(bytes)));
    scn->start = scn->pos = p;
    scn->end = p + kiv_pdc_bs_length(bytes);
    return scn;
}

void kiv_pdp_scn_delete(pdp_scn *scn)
{
    if (scn == nullptr)
        return;
    kiv_rux_istr_close(scn->is);
    kiv_pdc_bs_delete(scn->text);
    pdc_core *core = scn->rux->core;
    scn->~pdp_scn();
    kiv_pdc_free(core, scn);
}

int kiv_pdp_scn_getc(pdp_scn *scn)
{
    if (scn->pushback >= 0) {
        int c = scn->pushback;
        scn->pushback = -1;
        ++scn->offset;
        return c;
    }
    if (scn->pos == scn->end) {
        if (!fill(scn))
            return -1;
    }
    int c = *scn->pos++;
    if (scn->copy != nullptr)
        kiv_pdc_bs_putc(scn->copy, c);
    ++scn->offset;
    return c;
}

void scn_ungetc(pdp_scn *scn, int c)
{
    if (c == -1)
        return;
    if (scn->pushback >= 0)
        fail_format(scn, 4);
    scn->pushback = c;
    --scn->offset;
}

void kiv_pdp_scn_setbuf(pdp_scn *scn, pdc_bs *bs)
{
    if (bs != nullptr && scn->copy != nullptr)
        fail_format(scn, 5);
    scn->copy = bs;
}

int kiv_pdp_scn_ntok(pdp_scn *scn)
{
    if (scn->tok_pushed) {
        scn->tok_pushed = false;
        return scn->tok;
    }
    kiv_pdc_bs_rewrite(scn->text);
    int c;
    for (;;) {
        scn->tokpos = scn->offset;
        c = kiv_pdp_scn_getc(scn);
        if (c == -1)
            return finish(scn, pdp_tok_eod);
        if (is_space(c))
            continue;
        if (c == '%') {
            do
                c = kiv_pdp_scn_getc(scn);
            while (c != -1 && c != '\n' && c != '\r');
            if (c == -1)
                return finish(scn, pdp_tok_eod);
            continue;
        }
        break;
    }
    if (is_digit(c) || c == '+' || c == '-' || c == '.')
        return read_number(scn, c);
    if (is_letter(c) || c == '\'' || c == '"')
        return read_keyword(scn, c);
    switch (c) {
    case '(':
        return read_literal(scn);
    case '/':
        return read_name(scn);
    case '<': {
        int d = kiv_pdp_scn_getc(scn);
        if (d == '<')
            return finish(scn, pdp_tok_dict_open);
        if (d == '>' || d == -1)
            return finish(scn, pdp_tok_string);
        return read_hex(scn, d);
    }
    case '>':
        if (kiv_pdp_scn_getc(scn) != '>')
            fail_format(scn, 6);
        return finish(scn, pdp_tok_dict_close);
    case '[':
        return finish(scn, pdp_tok_arr_open);
    case ']':
        return finish(scn, pdp_tok_arr_close);
    default:
        kiv_pdp_scn_error(scn, 6404, kiv_pdc_errprintf(scn->rux->core, "0x%02X", c), nullptr);
    }
}

int kiv_pdp_scn_ctok(const pdp_scn *scn) { return scn->tok; }
int kiv_pdp_scn_ival(const pdp_scn *scn) { return scn->ival; }
double kiv_pdp_scn_rval(const pdp_scn *scn) { return scn->rval; }
pdc_bs *kiv_pdp_scn_sval(pdp_scn *scn) { return scn->text; }
int kiv_pdp_scn_objid(const pdp_scn *scn) { return scn->objid; }
int64_t kiv_pdp_scn_tokpos(const pdp_scn *scn) { return scn->tokpos; }
rux_context *kiv_pdp_scn_rux(const pdp_scn *scn) { return scn->rux; }

void kiv_pdp_scn_error(pdp_scn *scn, int errnum, const char *p3, const char *p4)
{
    pdc_core *core = scn->rux->core;
    kiv_pdc_error(core, errnum, kiv_pdc_errprintf(core, "%ld", static_cast<long>(scn->objid)),
                  kiv_pdc_errprintf(core, "%lld", static_cast<long long>(scn->tokpos)), p3, p4);
    throw pdc_exception{};
}

void kiv_pdp_scn_skip_imgdata(pdp_scn *scn)
{
    auto ws = [](int c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; };
    int c = kiv_pdp_scn_getc(scn);
    for (;;) {
        // look for "EI"
        for (;;) {
            if (c == -1)
                kiv_pdp_scn_error(scn, 6402, nullptr, nullptr);
            if (c == 'E') {
                c = kiv_pdp_scn_getc(scn);
                if (c == 'I')
                    break;
                continue;
            }
            c = kiv_pdp_scn_getc(scn);
        }
        // a candidate end: what follows decides
        bool candidate = true;
        while (candidate) {
            candidate = false;
            c = kiv_pdp_scn_getc(scn);
            if (c == -1)
                return;
            if (c != '\n' && c != '\r' && c != ' ')
                break; // image data
            do
                c = kiv_pdp_scn_getc(scn);
            while (ws(c));
            if (c == -1)
                return;
            if (c == '%')
                break;
            if (is_digit(c) || c == '+' || c == '-' || c == '.' || is_letter(c)) {
                scn_ungetc(scn, c);
                int t = kiv_pdp_scn_ntok(scn);
                if (t == pdp_tok_EI) {
                    candidate = true;
                    continue;
                }
                if (t != pdp_tok_unknown) {
                    scn->tok_pushed = true;
                    return;
                }
                size_t len = kiv_pdc_bs_length(scn->text);
                const char *w = kiv_pdc_bs_get_cptr(scn->text);
                if (len <= 2 || (w[len - 2] == 'E' && w[len - 1] == 'I')) {
                    c = kiv_pdp_scn_getc(scn);
                    break;
                }
                candidate = true; // taken as the end marker
                continue;
            }
            if (c == '/' || c == '(' || c == '<' || c == '[') {
                scn_ungetc(scn, c);
                return;
            }
            c = kiv_pdp_scn_getc(scn);
        }
    }
}
