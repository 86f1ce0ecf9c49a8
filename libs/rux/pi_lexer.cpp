// The reader's lexer: the tokenizer, the fast scanner used for skipping, and skipping.
#include "pc_ctype.h"
#include "pc_logging.h"
#include "pi_endstream.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_nav.h"
#include "pi_security.h"
#include "pi_source_impl.h"
#include "pi_xref.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct keyword {
    const char *word;
    int kind;
};

constexpr keyword keyWords[] = {
    {"endobj", rux_tok_endobj}, {"endstream", rux_tok_endstream},
    {"f", rux_tok_f},           {"false", rux_tok_false},
    {"n", rux_tok_n},           {"null", rux_tok_null},
    {"obj", rux_tok_obj},       {"startxref", rux_tok_startxref},
    {"stream", rux_tok_stream}, {"trailer", rux_tok_trailer},
    {"true", rux_tok_true},     {"xref", rux_tok_xref},
};

// Offset of the byte just read (or of the end of data).
inline int64_t pos_of(rux_context *rux, int c) { return rux_src_tell(rux->src) - (c >= 0 ? 1 : 0); }

// A number starting with c. Returns rux_tok_int, rux_tok_real or rux_tok_illegal.
int read_number(rux_context *rux, int c, int64_t *ival, double *rval, std::string *text)
{
    bool neg = false;
    if (c == '-' || c == '+') {
        neg = c == '-';
        if (neg)
            text->push_back('-');
        c = rux_src_getb(rux);
    }
    uint64_t v = 0; // wraps on overflow instead of invoking undefined behaviour
    bool digits = false;
    while (kiv_pdc_isdigit(c)) {
        digits = true;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        text->push_back(static_cast<char>(c));
        c = rux_src_getb(rux);
    }
    *ival = static_cast<int64_t>(neg ? 0 - v : v);
    *rval = static_cast<double>(*ival);
    if (c != '.') {
        rux_src_ungetb(rux, c);
        return digits ? rux_tok_int : rux_tok_illegal;
    }
    text->push_back('.');
    int d = rux_src_getb(rux);
    if (!kiv_pdc_isdigit(d)) {
        rux_src_ungetb(rux, d);
        return digits ? rux_tok_int : rux_tok_illegal; // "5." is the integer 5
    }
    double real = static_cast<double>(v);
    double f = 0.1;
    while (kiv_pdc_isdigit(d)) {
        real += (d - '0') * f;
        f /= 10;
        text->push_back(static_cast<char>(d));
        d = rux_src_getb(rux);
    }
    rux_src_ungetb(rux, d);
    *rval = neg ? -real : real;
    return rux_tok_real;
}

// The reference check of a complete "n g R" once the table exists.
int check_reference(rux_context *rux, int64_t id, int64_t gen)
{
    rux_source *s = rux->src;
    if (!rux_xref_final(rux))
        return rux_tok_ref;
    if (id < 1 || id >= s->props.n_objects || gen < 0 || gen > 65535)
        return rux_tok_null;
    int type =
        kiv_rux_xref_get_type(rux, static_cast<int>(id), s->skipping ? -1 : static_cast<int>(gen));
    if (type == 2)
        return rux_tok_ref;
    if (type == 1 && kiv_rux_xref_get_pos(rux, static_cast<int>(id)) != 0)
        return rux_tok_ref;
    return rux_tok_null;
}

// After an integer: the lookahead that folds "n g R" into one reference token.
// check: consult the cross-reference (the full tokenizer) or not (the fast scanner).
void reference_lookahead(rux_context *rux, bool check)
{
    rux_source *s = rux->src;
    int c = rux_lex_skip_ws(rux);
    if (c < 0)
        return;
    s->la_pos = pos_of(rux, c);
    if (!kiv_pdc_isnumchar(c)) {
        rux_src_ungetb(rux, c);
        return;
    }
    s->la_text.clear();
    s->la_tok = read_number(rux, c, &s->la_ival, &s->la_rval, &s->la_text);
    if (s->la_tok != rux_tok_int)
        return;
    c = rux_lex_skip_ws(rux);
    if (c != 'R') {
        rux_src_ungetb(rux, c);
        return;
    }
    s->la_tok = rux_tok_eod;
    int64_t gen = s->la_ival;
    int d = rux_src_getb(rux);
    if (kiv_pdc_isalpha(d)) {
        s->tok = rux_tok_illegal;
        return;
    }
    rux_src_ungetb(rux, d);
    int kind = check ? check_reference(rux, s->ival, gen) : rux_tok_ref;
    if (kind == rux_tok_null) {
        rux_lex_make_null(s);
        return;
    }
    s->tok = rux_tok_ref;
    s->la_ival = gen; // the generation stays readable through kiv_rux_src_ival1
}

// A recoverable lexical error: raised, except during a rebuild or where damage is skipped,
// where it is an illegal token.
int lexical_error(rux_context *rux, int errnum)
{
    if (rux_xref_rebuilding(rux) || rux->src->lenient)
        return rux_tok_illegal;
    rux_fail(rux, errnum);
}

int read_keyword(rux_context *rux, int c)
{
    rux_source *s = rux->src;
    std::string &t = s->text();
    int len = 0;
    while (kiv_pdc_isalpha(c)) {
        if (len < rux_limit::keyword_text)
            t.push_back(static_cast<char>(c));
        ++len;
        c = rux_src_getb(rux);
    }
    rux_src_ungetb(rux, c);
    s->ival = len;
    int kind = rux_tok_illegal;
    if (len <= rux_limit::keyword_text) {
        for (const keyword &k : keyWords) {
            if (t == k.word) {
                kind = k.kind;
                break;
            }
        }
    }
    if (kind != rux_tok_stream)
        return kind;
    // the end of line after "stream"
    for (;;) {
        int e = rux_src_getb(rux);
        if (e == '\n')
            break;
        if (e == '\r') {
            int f = rux_src_getb(rux);
            if (f != '\n')
                rux_src_ungetb(rux, f);
            break;
        }
        if (e >= 0 && kiv_pdc_iswhite(e))
            continue;
        rux_src_ungetb(rux, e);
        // no end of line: where damage is repaired the data starts at this byte, as other
        // readers take it
        if (e >= 0 && !rux_xref_rebuilding(rux) && rux_src_repairs(rux)) {
            if (rux_src_damage_unlogged(rux, s->tpos))
                kiv_pdc_logg_cond(
                    rux->core, 1, trc_warning,
                    "\tno end of line after 'stream' at offset 0x%08llX, the data from "
                    "the first byte after it that is no white space\n",
                    static_cast<unsigned long long>(s->tpos));
            return kind;
        }
        return lexical_error(rux, 4374);
    }
    return kind;
}

int read_hexstring(rux_context *rux)
{
    rux_source *s = rux->src;
    std::string &t = s->text();
    int hi = -1;
    for (;;) {
        int c = rux_src_getb(rux);
        if (c < 0)
            return rux_tok_illegal;
        if (kiv_pdc_iswhite(c))
            continue;
        if (c == '>')
            break;
        int v = kiv_pdc_hexval(c);
        if (v < 0)
            return rux_tok_illegal;
        if (hi < 0) {
            hi = v;
            continue;
        }
        if (static_cast<int64_t>(t.size()) >= rux_limit::token_text) {
            rux_limit_hit(rux, "token_text", static_cast<long long>(t.size()));
            return rux_tok_illegal;
        }
        t.push_back(static_cast<char>(hi << 4 | v));
        hi = -1;
    }
    if (hi >= 0)
        t.push_back(static_cast<char>(hi << 4));
    s->ival = static_cast<int64_t>(t.size());
    return rux_tok_string;
}

// The object the lexer reads, -1 when none is known.
int object_id(rux_context *rux) { return rux->src->curr_id > 0 ? rux->src->curr_id : -1; }

// "object N: " for a note about the object being read, empty outside objects.
std::string in_object(rux_context *rux)
{
    const int id = object_id(rux);
    return id > 0 ? "object " + std::to_string(id) + ": " : std::string();
}

int read_literal(rux_context *rux, std::string *t)
{
    int depth = 1;
    int64_t units = 0;
    int64_t bytes = 0; // of the value
    int64_t kept = 0;
    // the end of the data: past the limit the '(' is unbalanced indeed
    auto cut = [&] {
        return units > rux_limit::literal_units ? lexical_error(rux, 4314) : rux_tok_illegal;
    };
    for (;;) {
        int c = rux_src_getb(rux);
        if (c < 0)
            return cut();
        if (c == ')' && depth == 1)
            break;
        // Past the limit the rest is passed over to the string's own end, so that the objects
        // after it read; a scan that rebuilds the table stops there, as it always did.
        if (++units > rux_limit::literal_units) {
            if (rux_xref_rebuilding(rux))
                return lexical_error(rux, 4314);
            if (units > rux_limit::token_text) {
                rux_limit_hit(rux, "token_text", static_cast<long long>(units));
                return lexical_error(rux, 4314);
            }
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '\\') {
            c = rux_src_getb(rux);
            if (c < 0)
                return cut();
            switch (c) {
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case '\n':
                continue;
            case '\r': {
                int d = rux_src_getb(rux);
                if (d != '\n')
                    rux_src_ungetb(rux, d);
                continue;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int i = 1; i < 3; ++i) {
                        int d = rux_src_getb(rux);
                        if (d < '0' || d > '7') {
                            rux_src_ungetb(rux, d);
                            break;
                        }
                        v = v * 8 + (d - '0');
                    }
                    c = v & 0xFF;
                }
                break;
            }
        }
        ++bytes;
        if (units > rux_limit::literal_units)
            continue;
        ++kept;
        if (t)
            t->push_back(static_cast<char>(c));
    }
    if (units > rux_limit::literal_units) {
        const int64_t at = rux->src->tpos;
        rux_src_note_damage(
            rux, at, pdc_done::read_in_part,
            in_object(rux) + kiv_pdc_errprintf(
                                 rux->core,
                                 "the string at offset 0x%08llX holds %lld bytes, over the "
                                 "limit of %d: its first %lld bytes read, the rest passed over",
                                 static_cast<unsigned long long>(at), static_cast<long long>(bytes),
                                 rux_limit::literal_units, static_cast<long long>(kept)));
    }
    return rux_tok_string;
}

int read_name(rux_context *rux, std::string *t)
{
    rux_source *s = rux->src;
    int64_t len = 0;
    bool nul = false;
    // Where damage is repaired a name holding #00 keeps the escape as written: it names no key
    // or value the reader knows, so its entry is passed over and nothing else is lost.
    const bool keep_nul = rux_src_repairs(rux) && !rux_xref_rebuilding(rux);
    // the start of the name, for the note (no allocation: every key of every dictionary is
    // read here)
    constexpr int64_t shown_max = 40;
    char shown[shown_max + 1];
    auto put = [&](int c) {
        if (t)
            t->push_back(static_cast<char>(c));
        if (len < shown_max)
            shown[len] = static_cast<char>(c);
        ++len;
    };
    for (;;) {
        if (len >= rux_limit::token_text) {
            rux_limit_hit(rux, "token_text", static_cast<long long>(len));
            return rux_tok_illegal;
        }
        int c = rux_src_getb(rux);
        if (c < 0 || kiv_pdc_iswhite(c) || kiv_pdc_isdelim(c)) {
            rux_src_ungetb(rux, c);
            break;
        }
        if (c != '#') {
            put(c);
            continue;
        }
        int h1 = rux_src_getb(rux);
        if (kiv_pdc_hexval(h1) >= 0) {
            int h2 = rux_src_getb(rux);
            if (kiv_pdc_hexval(h2) >= 0) {
                int v = kiv_pdc_hexval(h1) << 4 | kiv_pdc_hexval(h2);
                if (v == 0) {
                    nul = true;
                    if (keep_nul) {
                        put('#');
                        put(h1);
                        put(h2);
                    }
                } else {
                    put(v);
                }
                continue;
            }
            put('#');
            put(h1);
            if (h2 < 0 || kiv_pdc_iswhite(h2) || kiv_pdc_isdelim(h2)) {
                rux_src_ungetb(rux, h2);
                break;
            }
            put(h2);
            continue;
        }
        put('#');
        if (h1 < 0 || kiv_pdc_iswhite(h1) || kiv_pdc_isdelim(h1)) {
            rux_src_ungetb(rux, h1);
            break;
        }
        put(h1);
    }
    if (!nul)
        return rux_tok_name;
    if (!keep_nul)
        return lexical_error(rux, 4376);
    const int64_t nshown = std::min(len, shown_max);
    for (int64_t k = 0; k < nshown; ++k)
        if (static_cast<unsigned char>(shown[k]) < 0x20 ||
            static_cast<unsigned char>(shown[k]) >= 0x7F)
            shown[k] = '?';
    shown[nshown] = '\0';
    rux_src_note_damage(
        rux, s->tpos, pdc_done::kept_as_written,
        in_object(rux) +
            kiv_pdc_errprintf(rux->core,
                              "the name /%s%s at offset 0x%08llX holds #00, a zero byte no name "
                              "may hold: the '#00' kept as written, so that it matches no key "
                              "or value looked for",
                              shown, len > nshown ? "..." : "",
                              static_cast<unsigned long long>(s->tpos)));
    return rux_tok_name;
}

// Tokens other than numbers; c is the first byte.
int read_other(rux_context *rux, int c)
{
    rux_source *s = rux->src;
    if (c < 0)
        return rux_tok_eod;
    if (kiv_pdc_isalpha(c))
        return read_keyword(rux, c);
    switch (c) {
    case '<': {
        int d = rux_src_getb(rux);
        if (d == '<')
            return rux_tok_dict_open;
        if (d == '>') {
            s->ival = 0;
            return rux_tok_string;
        }
        rux_src_ungetb(rux, d);
        return read_hexstring(rux);
    }
    case '(': {
        int k = read_literal(rux, &s->text());
        s->ival = static_cast<int64_t>(s->text().size());
        return k;
    }
    case '/': {
        int k = read_name(rux, &s->text());
        s->ival = static_cast<int64_t>(s->text().size());
        return k;
    }
    case '[':
        return rux_tok_arr_open;
    case ']':
        return rux_tok_arr_close;
    case '>': {
        int d = rux_src_getb(rux);
        if (d == '>')
            return rux_tok_dict_close;
        rux_src_ungetb(rux, d);
        return rux_tok_illegal;
    }
    default:
        return rux_tok_illegal;
    }
}

bool take_lookahead(rux_source *s)
{
    if (s->la_tok == rux_tok_eod)
        return false;
    s->tok = s->la_tok;
    s->tpos = s->la_pos;
    s->ival = s->la_ival;
    s->rval = s->la_rval;
    s->text() = s->la_text;
    s->la_tok = rux_tok_eod;
    return true;
}

// Skips to the close of the array or dictionary the lexer stands in; false where damage is
// repaired and the object ends first (the lexer then stands on its "endobj").
bool skip_nested(rux_context *rux, int open, int close)
{
    rux_source *s = rux->src;
    s->skipping = true;
    int depth = 1;
    while (depth > 0) {
        int k = rux_src_ntok2(rux);
        if (k == rux_tok_eod)
            rux_fail(rux, 4362);
        if (k == rux_tok_endobj && rux_src_repairs(rux)) {
            s->skipping = false;
            return false;
        }
        if (k == rux_tok_illegal) {
            if (!s->lenient)
                rux_fail(rux, 4304, s->text().c_str());
            // where damage is skipped, an unreadable token goes with the rest
            if (rux_src_damage_unlogged(rux, s->tpos))
                kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                                  "\tunreadable token at offset 0x%08llX skipped\n",
                                  static_cast<unsigned long long>(s->tpos));
        }
        if (k == open) {
            if (++depth > rux_limit::nesting) {
                rux_fail_limit(rux, "nesting", depth);
            }
        } else if (k == close) {
            --depth;
        }
    }
    s->skipping = false;
    return true;
}

} // namespace

void rux_lex_make_null(rux_source *s)
{
    s->tok = rux_tok_null;
    s->text().assign("null");
    s->ival = 4;
    s->rval = 4;
}

// First byte after white space and comments, -1 at the end of data.
int rux_lex_skip_ws(rux_context *rux)
{
    for (;;) {
        int c = rux_src_getb(rux);
        if (c < 0)
            return -1;
        if (kiv_pdc_iswhite(c))
            continue;
        if (c == '%') {
            do
                c = rux_src_getb(rux);
            while (c >= 0 && c != '\n' && c != '\r');
            if (c < 0)
                return -1;
            continue;
        }
        return c;
    }
}

// ---- tokenizer ---------------------------------------------------------------------------------

int kiv_rux_src_ntok(rux_context *rux)
{
    rux_source *s = rux->src;
    s->ti ^= 1;
    s->text().clear();
    s->objstart = false;
    if (!take_lookahead(s)) {
        int c = rux_lex_skip_ws(rux);
        s->tpos = pos_of(rux, c);
        s->ival = 0;
        s->rval = 0;
        if (c >= 0 && kiv_pdc_isnumchar(c))
            s->tok = read_number(rux, c, &s->ival, &s->rval, &s->text());
        else
            s->tok = read_other(rux, c);
    }
    if (s->tok == rux_tok_int)
        reference_lookahead(rux, true);
    else if (s->tok == rux_tok_string && rux_sec_strings_decrypted(rux))
        rux_sec_decrypt_string_token(rux);
    return s->tok;
}

int rux_src_ntok2(rux_context *rux)
{
    rux_source *s = rux->src;
    s->ti ^= 1;
    s->text().clear();
    s->objstart = false;
    if (!take_lookahead(s)) {
        int c = rux_lex_skip_ws(rux);
        s->tpos = pos_of(rux, c);
        if (c < 0) {
            s->tok = rux_tok_eod;
        } else if (kiv_pdc_isnumchar(c)) {
            int64_t iv;
            double rv;
            s->tok = read_number(rux, c, &iv, &rv, &s->text());
            s->ival = iv;
        } else if (kiv_pdc_isalpha(c)) {
            // an object's end is told from other keywords: a dictionary cut there ends there
            static constexpr std::string_view endobj = "endobj";
            size_t matched = 0;
            size_t length = 0;
            do {
                if (length < endobj.size() && c == endobj[length])
                    ++matched;
                ++length;
                c = rux_src_getb(rux);
            } while (kiv_pdc_isalpha(c));
            rux_src_ungetb(rux, c);
            s->tok = rux_tok_keyword;
            if (length == endobj.size() && matched == length) {
                s->tok = rux_tok_endobj;
                s->text().assign(endobj); // said by an error that meets it
            }
        } else if (c == '<') {
            int d = rux_src_getb(rux);
            if (d == '<') {
                s->tok = rux_tok_dict_open;
            } else {
                while (d >= 0 && d != '>')
                    d = rux_src_getb(rux);
                s->tok = d < 0 ? rux_tok_illegal : rux_tok_string;
            }
        } else if (c == '(') {
            s->tok = read_literal(rux, nullptr);
        } else if (c == '/') {
            s->tok = read_name(rux, nullptr);
        } else {
            s->tok = read_other(rux, c);
        }
    }
    if (s->tok == rux_tok_int)
        reference_lookahead(rux, false);
    return s->tok;
}

int kiv_rux_src_enter_obj(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s->tok != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    s->curr_id = static_cast<int>(s->ival);
    if (kiv_rux_src_ntok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    if (kiv_rux_src_ntok(rux) != rux_tok_obj)
        rux_fail_tokexp(rux, rux_tok_obj);
    return rux_tok_obj;
}

// ---- skipping ----------------------------------------------------------------------------------

namespace
{

// Skips the array or dictionary the lexer stands on (nothing for any other token); false where
// the object ends inside it (the lexer then stands on its "endobj").
bool skip_compound(rux_context *rux)
{
    const int tok = rux->src->tok;
    if (tok == rux_tok_arr_open)
        return skip_nested(rux, rux_tok_arr_open, rux_tok_arr_close);
    if (tok == rux_tok_dict_open)
        return skip_nested(rux, rux_tok_dict_open, rux_tok_dict_close);
    return true;
}

} // namespace

bool rux_src_skip_value(rux_context *rux)
{
    // a value cut off: the lexer stays on the object's end
    const bool closed = skip_compound(rux);
    if (closed)
        kiv_rux_src_ntok(rux);
    return closed;
}

void rux_src_skip_here(rux_context *rux) { rux_src_skip_value(rux); }

void kiv_rux_src_skip_obj(rux_context *rux, rux_fileloc *loc)
{
    rux_source *s = rux->src;
    kiv_pdc_logg_cond(rux->core, 5, trc_rux, "  skipping object at offset=%lld (0x%08llX)\n",
                      static_cast<long long>(s->tpos), static_cast<long long>(s->tpos));
    if (loc == nullptr) {
        rux_src_skip_here(rux);
        return;
    }
    if (s->tok == rux_tok_ref) {
        rux_fileloc next;
        kiv_rux_src_deref(rux, &next);
        kiv_rux_src_get_loc(rux, loc);
        kiv_rux_src_set_loc(rux, &next);
        return;
    }
    kiv_rux_src_get_loc(rux, loc);
    rux_src_skip_here(rux);
}

void kiv_rux_src_skip_entry(rux_context *rux)
{
    // a key without a value at the end: stand on ">>" instead of reading past the dictionary
    if (rux_src_ntok2(rux) == rux_tok_dict_close || rux_src_at_cut(rux))
        return;
    rux_src_skip_here(rux);
}

void rux_src_skip_obj2(rux_context *rux)
{
    if (skip_compound(rux))
        rux_src_ntok2(rux);
}

bool rux_src_at_cut(rux_context *rux)
{
    return rux->src->tok == rux_tok_endobj && rux_src_repairs(rux);
}

int kiv_rux_src_end_dict(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s->tok == rux_tok_dict_close)
        return 1;
    if (!rux_src_at_cut(rux))
        return 0;
    // said once a document for each object: a search reads a dictionary from its start
    rux_src_note_damage(
        rux, s->tpos, pdc_done::cut_short,
        kiv_pdc_errprintf(rux->core,
                          "object %d is cut: its dictionary ends at offset 0x%08llX before its "
                          "'>>', the entries before the cut read",
                          s->curr_id, static_cast<unsigned long long>(s->tpos)));
    return 1;
}

void rux_src_note_damage(rux_context *rux, int64_t offset, pdc_done done, std::string note)
{
    if (!rux_src_damage_unlogged(rux, offset))
        return;
    pdc_damage d;
    d.message = std::move(note);
    d.objnum = object_id(rux);
    d.offset = offset;
    d.done = done;
    kiv_pdc_logg_cond(rux->core, 1, trc_warning, "\t%s\n", kiv_pdc_damage_text(d).c_str());
    std::vector<pdc_damage> &notes = rux->src->damage_notes;
    if (notes.size() < rux_limit::damage_logged)
        notes.push_back(std::move(d));
}

std::vector<pdc_damage> rux_src_take_damage_notes(rux_context *rux, size_t *taken)
{
    const std::vector<pdc_damage> &notes = rux->src->damage_notes;
    std::vector<pdc_damage> out;
    if (*taken < notes.size())
        out.assign(notes.begin() + static_cast<std::ptrdiff_t>(*taken), notes.end());
    *taken = notes.size();
    return out;
}

void rux_src_pass_illegal(rux_context *rux)
{
    while (rux->src->tok == rux_tok_illegal && rux_src_repairs(rux))
        kiv_rux_src_ntok(rux);
}

int kiv_rux_src_end_arr(rux_context *rux)
{
    // a token the lexer could not read (a stray '>'), where damage is repaired, is passed over
    // as a key lookup passes it over in a dictionary: the rest of the array reads, as other
    // readers read it
    rux_src_pass_illegal(rux);
    switch (rux->src->tok) {
    case rux_tok_int:
    case rux_tok_real:
    case rux_tok_string:
    case rux_tok_name:
    case rux_tok_arr_open:
    case rux_tok_dict_open:
    case rux_tok_false:
    case rux_tok_null:
    case rux_tok_ref:
    case rux_tok_true:
    case rux_tok_keyword:
        return 0;
    case rux_tok_arr_close:
        return 1;
    default:
        rux_fail_unxtok(rux);
    }
}

int64_t rux_src_find_endstream(rux_context *rux, int64_t from)
{
    constexpr int64_t LONGEST = 9; // "endstream"
    auto &scans = rux->src->endstream_scans;
    // a search that started at or before from and ran past it
    auto next = scans.upper_bound(from);
    if (next != scans.begin()) {
        auto prev = std::prev(next);
        if (prev->second < 0 || from <= prev->second)
            return prev->second;
    }
    // scan up to the next remembered search, whose answer then holds for this one too
    const int64_t filesize = kiv_rux_src_get_props(rux)->filesize;
    const int64_t stop = next != scans.end() ? next->first : filesize;
    int64_t found = -1;
    std::vector<char> buf(4096);
    int64_t at = std::max<int64_t>(from, 1);
    while (at < stop && found < 0) {
        // from the byte before: a keyword counts after white space only
        const int64_t base = at - 1;
        int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()), filesize - base);
        kiv_rux_src_seek_raw(rux, base);
        int64_t got = want > 0 ? kiv_rux_src_read_raw(rux, buf.data(), want) : 0;
        for (int64_t i = 1; i < got; ++i) {
            if (buf[static_cast<size_t>(i)] != 'e' ||
                !kiv_pdc_iswhite(static_cast<unsigned char>(buf[static_cast<size_t>(i - 1)])))
                continue;
            const char *p = buf.data() + i;
            const int64_t room = got - i;
            if ((room >= 9 && memcmp(p, "endstream", 9) == 0) ||
                (room >= 6 && memcmp(p, "endobj", 6) == 0)) {
                found = base + i;
                break;
            }
        }
        if (got < want || base + got >= filesize)
            break;                     // the end of the data: nothing follows
        at = base + got - LONGEST + 1; // a keyword across the boundary is read whole next time
    }
    if (found < 0 && at >= stop && next != scans.end())
        found = next->second;
    scans[from] = found;
    return found;
}

int64_t kiv_rux_src_skip_stream(rux_context *rux, int num)
{
    static const char pat[] = "endstream";
    kiv_pdc_logg_cond(rux->core, 5, trc_rux, "  skipping stream at offset=%lld (0x%08llX)\n",
                      static_cast<long long>(rux_src_tell(rux->src)),
                      static_cast<long long>(rux_src_tell(rux->src)));
    int m = 0;
    int64_t count = 0;
    int64_t last_lf = -1;
    int64_t last_cr = -1;
    while (m < 9) {
        int c = rux_src_getb(rux);
        if (c < 0) {
            // a file cut inside the stream's data: what is there is its data
            if (num >= 0 && rux->stream_lengths && num < rux_limit::objects) {
                const int64_t len = count - m;
                (*rux->stream_lengths)[num] = {
                    static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX)), 0};
                kiv_pdc_logg_cond(rux->core, 1, trc_warning,
                                  "\tstream %d: the data end before 'endstream', the %lld bytes "
                                  "there taken\n",
                                  num, static_cast<long long>(len));
            }
            rux_fail(rux, 4362);
        }
        for (;;) {
            if (c == pat[m]) {
                ++count;
                ++m;
                break;
            }
            if (m == 0) {
                if (c == '\n')
                    last_lf = count;
                else if (c == '\r')
                    last_cr = count;
                ++count;
                break;
            }
            m = m == 7 ? 1 : 0; // after "endstre" the last 'e' may begin the keyword anew
        }
    }
    const int64_t before = count - 9;
    int64_t len = before;
    if (len > 0 && last_lf == len - 1) {
        --len;
        if (len > 0 && last_cr == len - 1)
            --len;
    } else if (len > 0 && last_cr == len - 1) {
        --len;
    }
    if (num >= 0 && rux->stream_lengths && num < rux_limit::objects) {
        (*rux->stream_lengths)[num] = {static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX)),
                                       static_cast<int32_t>(before - len)};
    }
    return len;
}
