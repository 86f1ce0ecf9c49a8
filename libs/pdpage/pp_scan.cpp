#include "pp_scan.h"

#include "pc_ctype.h"
#include "pc_logging.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pp_errors.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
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
    int tokobj; // the stream the current token lies in (a keyword may end at the next one)
    unsigned char buf[BUFSIZE];
    pdc_bs *copy;
    const unsigned char *copy_from; // bytes from here to pos still to be appended to copy
    size_t copy_cap;                // the copy target takes no more than this
    size_t copy_over;               // bytes taken for the copy beyond copy_cap (counted, not kept)
    int pushback;
    int tok;
    bool tok_pushed;
    bool keyword_text;       // the token is an operator whose text is not written out yet
    bool stray;              // the last token request met a byte that starts no token
    pdp_token_damage damage; // of the current token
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
    scn->tokobj = -1;
    scn->pushback = -1;
    scn->tok = pdp_tok_eod;
    scn->copy_cap = SIZE_MAX;
    return scn;
}

// Appends the bytes taken since the last flush to the copy target.
void flush_copy(pdp_scn *scn)
{
    if (scn->copy != nullptr && scn->pos > scn->copy_from) {
        size_t n = static_cast<size_t>(scn->pos - scn->copy_from);
        size_t len = kiv_pdc_bs_length(scn->copy);
        size_t room = len < scn->copy_cap ? scn->copy_cap - len : 0;
        if (n > room) {
            scn->copy_over += n - room;
            n = room;
        }
        kiv_pdc_bs_write(scn->copy, scn->copy_from, n);
    }
    scn->copy_from = scn->pos;
}

bool fill(pdp_scn *scn)
{
    if (scn->is == nullptr)
        return false;
    flush_copy(scn);
    for (;;) {
        int n = kiv_rux_istr_read(scn->is, scn->buf, BUFSIZE);
        if (n > 0) {
            scn->start = scn->pos = scn->buf;
            scn->end = scn->buf + n;
            scn->copy_from = scn->pos;
            return true;
        }
        if (n == 0)
            return false;
        // the next stream of the joined contents (which delivers a line end between streams)
        scn->objid = kiv_rux_istr_curr_id(scn->is);
        scn->offset = 0;
    }
}

// The next byte (0 to 255), -1 at the end: the tokenizer's inner loop, kept inline.
inline int next_byte(pdp_scn *scn)
{
    if (scn->pushback >= 0) [[unlikely]] {
        int c = scn->pushback;
        scn->pushback = -1;
        ++scn->offset;
        return c;
    }
    if (scn->pos == scn->end) [[unlikely]] {
        if (!fill(scn))
            return -1;
    }
    ++scn->offset;
    return *scn->pos++;
}

[[noreturn]] void fail_format(pdp_scn *scn, int check) { rux_fail_format(scn->rux, UNIT, check); }

void check_length(pdp_scn *scn, size_t length)
{
    if (static_cast<int64_t>(length) > rux_limit::token_text)
        rux_fail_limit(scn->rux, "token_text", static_cast<long long>(length));
    // every content token is an operand of an instruction
    if (static_cast<int64_t>(length) > rux_limit::instruction_operands)
        rux_fail_limit(scn->rux, "instruction_operands", static_cast<long long>(length));
}

// Collects the bytes of a token's text and appends them to the token text in blocks rather
// than one call per byte. Nothing reaches the text until flush().
class text_sink
{
  public:
    explicit text_sink(pdp_scn *scn) : scn_(scn), held_(kiv_pdc_bs_length(scn->text)) {}
    text_sink(const text_sink &) = delete;
    text_sink &operator=(const text_sink &) = delete;

    void put(int c)
    {
        if (n_ == sizeof buf_)
            flush();
        buf_[n_++] = static_cast<char>(c);
    }
    // put() with the limits of a token's text
    void put_checked(int c)
    {
        put(c);
        if (static_cast<int64_t>(held_ + n_) > limit) [[unlikely]]
            check_length(scn_, held_ + n_);
    }
    // n bytes at once, with the limits of a token's text
    void append_checked(const unsigned char *bytes, size_t n)
    {
        if (n_ + n > sizeof buf_) {
            flush();
            if (n > sizeof buf_) {
                kiv_pdc_bs_write(scn_->text, bytes, n);
                held_ += n;
                n = 0;
            }
        }
        memcpy(buf_ + n_, bytes, n);
        n_ += n;
        if (static_cast<int64_t>(held_ + n_) > limit) [[unlikely]]
            check_length(scn_, held_ + n_);
    }
    size_t length() const { return held_ + n_; }
    void flush()
    {
        if (n_ > 0)
            kiv_pdc_bs_write(scn_->text, buf_, n_);
        held_ += n_;
        n_ = 0;
    }

  private:
    static constexpr int64_t limit =
        std::min(rux_limit::token_text, rux_limit::instruction_operands);
    pdp_scn *scn_;
    size_t held_;
    size_t n_ = 0;
    char buf_[256];
};

// Marks the current token damaged; the first damage of a token is kept.
void mark_damage(pdp_scn *scn, int errnum, const char *unit, int check, int64_t pos,
                 const char *p3 = nullptr)
{
    if (scn->damage.errnum != 0)
        return;
    scn->damage.errnum = errnum;
    scn->damage.unit = unit;
    scn->damage.check = check;
    scn->damage.objid = scn->tokobj;
    scn->damage.pos = pos;
    if (p3 != nullptr)
        snprintf(scn->damage.p3, sizeof scn->damage.p3, "%s", p3);
}

bool ends_name(int c) { return c == -1 || is_space(c) || is_delim(c); }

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
        c = next_byte(scn);
    }
    // the integer part saturates instead of wrapping; the real value keeps every digit
    int64_t iv = 0;
    double dv = 0;
    bool digits = false;
    while (is_digit(c)) {
        digits = true;
        iv = std::min<int64_t>(iv * 10 + (c - '0'), int64_t{INT_MAX} + 1);
        dv = dv * 10 + (c - '0');
        c = next_byte(scn);
    }
    bool real = false;
    if (c == '.') {
        c = next_byte(scn);
        if (is_digit(c)) {
            real = true;
            double factor = 0.1;
            while (is_digit(c)) {
                dv += (c - '0') * factor;
                factor /= 10;
                c = next_byte(scn);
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

// The operator spellings packed into integers (first byte highest), sorted, with their codes:
// a keyword is found by one integer search instead of string comparisons.
struct packed_keyword {
    uint64_t key;
    int code;
};
constexpr size_t PACKED_MAX = 8;

constexpr uint64_t pack_keyword(const char *w)
{
    uint64_t k = 0;
    for (size_t i = 0; w[i] != 0; ++i)
        k = k << 8 | static_cast<unsigned char>(w[i]);
    return k;
}

constexpr std::array<packed_keyword, pdp_tok_nops> packed_keywords = [] {
    std::array<packed_keyword, pdp_tok_nops> t{};
    for (int i = 0; i < pdp_tok_nops; ++i)
        t[static_cast<size_t>(i)] = {pack_keyword(keyWords[i]), i};
    std::sort(t.begin(), t.end(),
              [](const packed_keyword &a, const packed_keyword &b) { return a.key < b.key; });
    return t;
}();

int read_keyword(pdp_scn *scn, int c)
{
    char word[KEYWORD_TEXT];
    size_t n = 0;
    uint64_t key = 0;
    do {
        if (n < KEYWORD_TEXT) {
            word[n++] = static_cast<char>(c);
            key = key << 8 | static_cast<unsigned char>(c);
        }
        c = next_byte(scn);
    } while (is_letter(c) || c == '*');
    scn_ungetc(scn, c);
    if (n <= PACKED_MAX) {
        auto it = std::lower_bound(packed_keywords.begin(), packed_keywords.end(), key,
                                   [](const packed_keyword &e, uint64_t k) { return e.key < k; });
        if (it != packed_keywords.end() && it->key == key) {
            // the text is written only when asked for (kiv_pdp_scn_sval)
            scn->keyword_text = true;
            return finish(scn, it->code);
        }
    }
    kiv_pdc_bs_write(scn->text, word, n);
    return finish(scn, pdp_tok_unknown);
}

int read_literal(pdp_scn *scn)
{
    text_sink text(scn);
    int64_t depth = 1;
    for (;;) {
        // the plain bytes ahead in the buffer go over in one piece
        if (scn->pushback < 0) {
            const unsigned char *p = scn->pos;
            while (p < scn->end && *p != '(' && *p != ')' && *p != '\\')
                ++p;
            if (p > scn->pos) {
                const size_t n = static_cast<size_t>(p - scn->pos);
                text.append_checked(scn->pos, n);
                scn->offset += static_cast<int64_t>(n);
                scn->pos = p;
            }
        }
        int c = next_byte(scn);
        if (c == -1)
            kiv_pdp_scn_error(scn, 6402, nullptr, nullptr);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                break;
        } else if (c == '\\') {
            c = next_byte(scn);
            if (c == -1)
                kiv_pdp_scn_error(scn, 6402, nullptr, nullptr);
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                for (int i = 1; i < 3; ++i) {
                    c = next_byte(scn);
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
        text.put_checked(c);
    }
    text.flush();
    return finish(scn, pdp_tok_string);
}

int read_name(pdp_scn *scn)
{
    text_sink text(scn);
    for (;;) {
        int c = next_byte(scn);
        if (c == -1 || is_space(c) || is_delim(c)) {
            scn_ungetc(scn, c);
            break;
        }
        if (c == '#') {
            // a bad escape damages the name, which still ends where names end
            int digits[2] = {-1, -1};
            bool ended = false;
            for (int &d : digits) {
                const int e = next_byte(scn);
                if (ends_name(e)) {
                    scn_ungetc(scn, e);
                    ended = true;
                    break;
                }
                d = kiv_pdc_hexval(e);
            }
            if (digits[0] < 0 || digits[1] < 0) {
                mark_damage(scn, 4302, UNIT, 2, scn->tokpos);
                if (ended)
                    break;
                continue;
            }
            c = digits[0] * 16 + digits[1];
            if (c == 0) {
                mark_damage(scn, 4302, UNIT, 3, scn->tokpos);
                continue;
            }
        }
        text.put_checked(c);
    }
    text.flush();
    return finish(scn, pdp_tok_name);
}

// After "<" and a byte that is neither "<" nor ">". White space between digits is no part of the
// string; a last digit without its pair is followed by 0. A byte of another kind damages the
// string, which is read on to its ">".
int read_hex(pdp_scn *scn, int c)
{
    text_sink text(scn);
    int hi = -1;
    for (;; c = next_byte(scn)) {
        if (is_space(c))
            continue;
        if (c == '>' || c == -1)
            break;
        const int v = kiv_pdc_hexval(c);
        if (v < 0) {
            char shown[16];
            snprintf(shown, sizeof shown, "0x%X", c);
            mark_damage(scn, 6420, nullptr, 0, scn->offset, shown);
            continue;
        }
        if (hi < 0) {
            hi = v;
        } else {
            text.put_checked(hi * 16 + v);
            hi = -1;
        }
    }
    // a last digit alone is followed by 0; where the data end inside the string it is dropped
    if (hi >= 0 && c == '>')
        text.put_checked(hi * 16);
    text.flush();
    return finish(scn, pdp_tok_string);
}

// The token after white space and comments.
int next_token(pdp_scn *scn)
{
    kiv_pdc_bs_rewrite(scn->text);
    scn->keyword_text = false;
    scn->stray = false;
    scn->damage = {};
    int c;
    for (;;) {
        c = next_byte(scn);
        scn->tokobj = scn->objid;
        scn->tokpos = c == -1 ? scn->offset : scn->offset - 1;
        if (c == -1)
            return finish(scn, pdp_tok_eod);
        if (is_space(c))
            continue;
        if (c == '%') {
            do
                c = next_byte(scn);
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
        int d = next_byte(scn);
        if (d == '<')
            return finish(scn, pdp_tok_dict_open);
        if (d == '>' || d == -1)
            return finish(scn, pdp_tok_string);
        return read_hex(scn, d);
    }
    case '>': {
        int d = next_byte(scn);
        if (d != '>') {
            // the byte after it starts the next token
            scn_ungetc(scn, d);
            scn->stray = true;
            fail_format(scn, 6);
        }
        return finish(scn, pdp_tok_dict_close);
    }
    case '[':
        return finish(scn, pdp_tok_arr_open);
    case ']':
        return finish(scn, pdp_tok_arr_close);
    default:
        scn->stray = true;
        kiv_pdp_scn_error(scn, 6404, kiv_pdc_errprintf(scn->rux->core, "0x%02X", c), nullptr);
    }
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
    own.scn->tokobj = own.scn->objid;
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
    int c = next_byte(scn);
    if (scn->copy != nullptr)
        flush_copy(scn);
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
    flush_copy(scn);
    scn->copy = bs;
    scn->copy_cap = SIZE_MAX;
    scn->copy_over = 0;
}

void kiv_pdp_scn_setbuf_capped(pdp_scn *scn, pdc_bs *bs, size_t cap)
{
    kiv_pdp_scn_setbuf(scn, bs);
    if (bs == nullptr)
        return;
    scn->copy_cap = cap;
    // a byte pushed back is taken again: it belongs to what is copied
    if (scn->pushback >= 0) {
        if (kiv_pdc_bs_length(bs) < cap)
            kiv_pdc_bs_putc(bs, scn->pushback);
        else
            ++scn->copy_over;
    }
}

size_t kiv_pdp_scn_copied(const pdp_scn *scn)
{
    if (scn->copy == nullptr)
        return 0;
    return kiv_pdc_bs_length(scn->copy) + scn->copy_over +
           static_cast<size_t>(scn->pos - scn->copy_from);
}

void kiv_pdp_scn_dropbuf(pdp_scn *scn)
{
    scn->copy = nullptr;
    scn->copy_from = scn->pos;
    scn->copy_cap = SIZE_MAX;
    scn->copy_over = 0;
}

int kiv_pdp_scn_ntok(pdp_scn *scn)
{
    scn->stray = false;
    if (scn->tok_pushed) {
        scn->tok_pushed = false;
        return scn->tok;
    }
    // the copy target gets its bytes at the next refill or when it is cleared, not per token
    return next_token(scn);
}

int kiv_pdp_scn_ctok(const pdp_scn *scn) { return scn->tok; }
int kiv_pdp_scn_ival(const pdp_scn *scn) { return scn->ival; }
double kiv_pdp_scn_rval(const pdp_scn *scn) { return scn->rval; }
pdc_bs *kiv_pdp_scn_sval(pdp_scn *scn)
{
    if (scn->keyword_text) {
        scn->keyword_text = false;
        kiv_pdc_bs_puts(scn->text, keyWords[scn->tok]);
    }
    return scn->text;
}
pdc_bs *kiv_pdp_scn_take_text(pdp_scn *scn, pdc_bs *spare)
{
    pdc_bs *text = kiv_pdp_scn_sval(scn);
    kiv_pdc_bs_rewrite(spare);
    scn->text = spare;
    return text;
}
int kiv_pdp_scn_objid(const pdp_scn *scn) { return scn->tokobj; }
const pdp_token_damage *kiv_pdp_scn_damage(const pdp_scn *scn)
{
    return scn->damage.errnum != 0 ? &scn->damage : nullptr;
}
bool kiv_pdp_scn_stray(const pdp_scn *scn) { return scn->stray; }
int64_t kiv_pdp_scn_tokpos(const pdp_scn *scn) { return scn->tokpos; }
rux_context *kiv_pdp_scn_rux(const pdp_scn *scn) { return scn->rux; }

void kiv_pdp_scn_error(pdp_scn *scn, int errnum, const char *p3, const char *p4)
{
    pdc_core *core = scn->rux->core;
    kiv_pdc_error(core, errnum, kiv_pdc_errprintf(core, "%ld", static_cast<long>(scn->tokobj)),
                  kiv_pdc_errprintf(core, "%lld", static_cast<long long>(scn->tokpos)), p3, p4);
    throw pdc_exception{};
}

void kiv_pdp_scn_raise(pdp_scn *scn, const pdp_token_damage &damage)
{
    if (damage.errnum == 4302)
        rux_fail_format(scn->rux, damage.unit, damage.check);
    pdc_core *core = scn->rux->core;
    kiv_pdc_error(core, damage.errnum,
                  kiv_pdc_errprintf(core, "%ld", static_cast<long>(damage.objid)),
                  kiv_pdc_errprintf(core, "%lld", static_cast<long long>(damage.pos)),
                  damage.p3[0] != 0 ? damage.p3 : nullptr, nullptr);
    throw pdc_exception{};
}

pdp_imgdata_end kiv_pdp_scn_skip_imgdata(pdp_scn *scn)
{
    auto ws = [](int c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; };
    // bytes taken for the copy so far, less a byte pushed back (it is taken again)
    auto before = [scn](size_t k) -> size_t {
        if (scn->copy == nullptr)
            return 0;
        size_t here = kiv_pdp_scn_copied(scn) - (scn->pushback >= 0 ? 1 : 0);
        return here >= k ? here - k : 0;
    };
    pdp_imgdata_end end{};
    // the last bytes taken here, latest first: what stands before an end marker
    int h[4] = {-1, -1, -1, -1};
    auto getc = [scn, &h] {
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = kiv_pdp_scn_getc(scn);
        return h[0];
    };
    // the marker starts k bytes back; its first byte is history entry at
    auto mark = [&](size_t k, int at) {
        end.end = before(k);
        const int b1 = at + 1 < 4 ? h[at + 1] : -1, b2 = at + 2 < 4 ? h[at + 2] : -1;
        end.separator = b1 == '\n' && b2 == '\r'                ? 2
                        : b1 == '\n' || b1 == '\r' || b1 == ' ' ? 1
                                                                : 0;
    };
    int c = getc();
    for (;;) {
        // look for "EI"
        for (;;) {
            if (c == -1)
                kiv_pdp_scn_error(scn, 6402, nullptr, nullptr);
            if (c == 'E') {
                c = getc();
                if (c == 'I') {
                    mark(2, 1);
                    break;
                }
                continue;
            }
            c = getc();
        }
        // a candidate end: what follows decides
        bool candidate = true;
        while (candidate) {
            candidate = false;
            c = getc();
            if (c == -1)
                return end;
            if (c != '\n' && c != '\r' && c != ' ')
                break; // image data
            do
                c = getc();
            while (ws(c));
            if (c == -1)
                return end;
            if (c == '%')
                break;
            if (is_digit(c) || c == '+' || c == '-' || c == '.' || is_letter(c)) {
                scn_ungetc(scn, c);
                int t = kiv_pdp_scn_ntok(scn);
                if (t == pdp_tok_EI) {
                    mark(2, 0);
                    candidate = true;
                    continue;
                }
                if (t != pdp_tok_unknown) {
                    scn->tok_pushed = true;
                    return end;
                }
                size_t len = kiv_pdc_bs_length(scn->text);
                const char *w = kiv_pdc_bs_get_cptr(scn->text);
                if (len <= 2 || (w[len - 2] == 'E' && w[len - 1] == 'I')) {
                    c = getc();
                    break;
                }
                mark(len, 0);
                candidate = true; // taken as the end marker
                continue;
            }
            if (c == '/' || c == '(' || c == '<' || c == '[') {
                scn_ungetc(scn, c);
                return end;
            }
            c = getc();
        }
    }
}
