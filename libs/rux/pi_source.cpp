// The source: file access through two read buffers, the lexer and the fast scanner, skipping.
#include "pi_source.h"

#include "pc_crypt.h"
#include "pc_ctype.h"
#include "pc_logging.h"
#include "pc_output.h"
#include "pc_unicode.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_utils.h"
#include "pi_xref.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <string_view>
#include <zlib.h>

namespace
{

constexpr int BUFFER_SIZE = 4096;
constexpr int READ_SIZE = 512;
constexpr int HEADER_WINDOW = 16384;
constexpr const char *UNIT = "pi_source";

struct rux_buffer {
    unsigned char mem[1 + BUFFER_SIZE]; // mem[0]: room for one byte pushed back at the start
    int64_t start = 0;                  // file offsets of the bytes held: [start, end)
    int64_t end = 0;
    rux_buffer *next = nullptr;
    unsigned char *data() { return mem + 1; }
};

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

} // namespace

struct rux_source {
    rux_context *rux = nullptr;
    std::string fname;
    rux_props props{};
    int64_t header_offset = 0;

    void *handle = nullptr;
    rux_read_fp read = nullptr;
    rux_seek_fp seek = nullptr;
    rux_close_fp close = nullptr;

    rux_buffer *cur = nullptr;
    int nbuf = 0;
    unsigned char *rp = nullptr;
    unsigned char *rend = nullptr;
    bool filepos = true;
    int readsize = READ_SIZE;

    int input = rux_in_file;
    rux_objstm *os = nullptr;
    int64_t os_pos = 0;

    int tok = rux_tok_eod;
    int64_t tpos = 0;
    int64_t ival = 0;
    double rval = 0;
    bool objstart = false;
    int la_tok = rux_tok_eod;
    int64_t la_pos = 0;
    int64_t la_ival = 0;
    double la_rval = 0;
    std::string la_text;

    bool rebuilding = false;
    bool skipping = false;
    std::string texts[2];
    int ti = 0;

    bool has_crypt = false;
    bool nodecrypt = false;
    rux_crypt_hook crypt{};
    int encrypt_id = 0;
    int curr_id = 0;

    z_stream zs{};
    bool zs_init = false;
    bool zs_inuse = false;

    std::string doc_id;                  // first string of the trailer's /ID
    pdc_crypt_input *crypt_in = nullptr; // the authenticated password's record (file key)
    pdc_cryptctx *str_ctx = nullptr;     // decrypts strings, one after the other
    int pdfa = -1;                       // cached PDF/A code, -1 until asked

    std::string &text() { return texts[ti]; }
};

namespace
{

// ---- byte level --------------------------------------------------------------------------------

int64_t tell(const rux_source *s)
{
    if (s->input == rux_in_objstm)
        return s->os_pos;
    return s->cur->start + (s->rp - s->cur->mem - 1);
}

void seek_file(rux_context *rux, int64_t offset)
{
    rux_source *s = rux->src;
    if (offset < 0 || s->seek(s->handle, offset) != 0)
        rux_fail_format(rux, UNIT, 1);
}

int refill(rux_context *rux)
{
    rux_source *s = rux->src;
    rux_buffer *b = s->cur;
    if (!s->filepos) {
        seek_file(rux, b->end);
        s->filepos = true;
    }
    int64_t off = b->end;
    if (off >= s->props.filesize)
        return -1;
    int64_t want = std::min<int64_t>(s->readsize, s->props.filesize - off);
    size_t n = s->read(s->handle, b->data(), static_cast<size_t>(want));
    if (n == 0)
        return -1;
    n = std::min(n, static_cast<size_t>(want)); // a callback must not answer more than asked
    b->start = off;
    b->end = off + static_cast<int64_t>(n);
    s->rp = b->data();
    s->rend = b->data() + n;
    return *s->rp++;
}

inline int getb(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s->input == rux_in_objstm)
        return s->os_pos < static_cast<int64_t>(s->os->data.size()) ? s->os->data[s->os_pos++] : -1;
    if (s->rp < s->rend)
        return *s->rp++;
    return refill(rux);
}

// Only one byte is ever pushed back between two reads.
inline void ungetb(rux_context *rux, int c)
{
    if (c < 0)
        return;
    rux_source *s = rux->src;
    if (s->input == rux_in_objstm) {
        if (s->os_pos == 0)
            rux_fail_format(rux, UNIT, 2);
        --s->os_pos;
        return;
    }
    --s->rp;
    *s->rp = static_cast<unsigned char>(c);
}

// First byte after white space and comments, -1 at the end of data.
int skip_ws(rux_context *rux)
{
    for (;;) {
        int c = getb(rux);
        if (c < 0)
            return -1;
        if (kiv_pdc_iswhite(c))
            continue;
        if (c == '%') {
            do
                c = getb(rux);
            while (c >= 0 && c != '\n' && c != '\r');
            if (c < 0)
                return -1;
            continue;
        }
        return c;
    }
}

// Offset of the byte just read (or of the end of data).
inline int64_t pos_of(rux_context *rux, int c) { return tell(rux->src) - (c >= 0 ? 1 : 0); }

// A number starting with c. Returns rux_tok_int, rux_tok_real or rux_tok_illegal.
int read_number(rux_context *rux, int c, int64_t *ival, double *rval, std::string *text)
{
    bool neg = false;
    if (c == '-' || c == '+') {
        neg = c == '-';
        if (neg)
            text->push_back('-');
        c = getb(rux);
    }
    uint64_t v = 0; // wraps on overflow instead of invoking undefined behaviour
    bool digits = false;
    while (kiv_pdc_isdigit(c)) {
        digits = true;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        text->push_back(static_cast<char>(c));
        c = getb(rux);
    }
    *ival = static_cast<int64_t>(neg ? 0 - v : v);
    *rval = static_cast<double>(*ival);
    if (c != '.') {
        ungetb(rux, c);
        return digits ? rux_tok_int : rux_tok_illegal;
    }
    text->push_back('.');
    int d = getb(rux);
    if (!kiv_pdc_isdigit(d)) {
        ungetb(rux, d);
        return digits ? rux_tok_int : rux_tok_illegal; // "5." is the integer 5
    }
    double real = static_cast<double>(v);
    double f = 0.1;
    while (kiv_pdc_isdigit(d)) {
        real += (d - '0') * f;
        f /= 10;
        text->push_back(static_cast<char>(d));
        d = getb(rux);
    }
    ungetb(rux, d);
    *rval = neg ? -real : real;
    return rux_tok_real;
}

// The reference check of a complete "n g R" once the table exists.
int check_reference(rux_context *rux, int64_t id, int64_t gen)
{
    rux_source *s = rux->src;
    if (rux->xref == nullptr || rux->xref->building)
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

void make_null(rux_source *s)
{
    s->tok = rux_tok_null;
    s->text().assign("null");
    s->ival = 4;
    s->rval = 4;
}

// After an integer: the lookahead that folds "n g R" into one reference token.
// check: consult the cross-reference (the full tokenizer) or not (the fast scanner).
void reference_lookahead(rux_context *rux, bool check)
{
    rux_source *s = rux->src;
    int c = skip_ws(rux);
    if (c < 0)
        return;
    s->la_pos = pos_of(rux, c);
    if (!kiv_pdc_isnumchar(c)) {
        ungetb(rux, c);
        return;
    }
    s->la_text.clear();
    s->la_tok = read_number(rux, c, &s->la_ival, &s->la_rval, &s->la_text);
    if (s->la_tok != rux_tok_int)
        return;
    c = skip_ws(rux);
    if (c != 'R') {
        ungetb(rux, c);
        return;
    }
    s->la_tok = rux_tok_eod;
    int64_t gen = s->la_ival;
    int d = getb(rux);
    if (kiv_pdc_isalpha(d)) {
        s->tok = rux_tok_illegal;
        return;
    }
    ungetb(rux, d);
    int kind = check ? check_reference(rux, s->ival, gen) : rux_tok_ref;
    if (kind == rux_tok_null) {
        make_null(s);
        return;
    }
    s->tok = rux_tok_ref;
    s->la_ival = gen; // the generation stays readable through kiv_rux_src_ival1
}

// A recoverable lexical error: raised, except during a rebuild, where it is an illegal token.
int lexical_error(rux_context *rux, int errnum)
{
    if (rux->src->rebuilding)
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
        c = getb(rux);
    }
    ungetb(rux, c);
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
        int e = getb(rux);
        if (e == '\n')
            break;
        if (e == '\r') {
            int f = getb(rux);
            if (f != '\n')
                ungetb(rux, f);
            break;
        }
        if (e >= 0 && kiv_pdc_iswhite(e))
            continue;
        ungetb(rux, e);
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
        int c = getb(rux);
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

int read_literal(rux_context *rux, std::string *t)
{
    int depth = 1;
    int units = 0;
    for (;;) {
        int c = getb(rux);
        if (c < 0)
            return rux_tok_illegal;
        if (c == ')' && depth == 1)
            break;
        if (++units > rux_limit::literal_units)
            return lexical_error(rux, 4314);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '\\') {
            c = getb(rux);
            if (c < 0)
                return rux_tok_illegal;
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
                int d = getb(rux);
                if (d != '\n')
                    ungetb(rux, d);
                continue;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int v = c - '0';
                    for (int i = 1; i < 3; ++i) {
                        int d = getb(rux);
                        if (d < '0' || d > '7') {
                            ungetb(rux, d);
                            break;
                        }
                        v = v * 8 + (d - '0');
                    }
                    c = v & 0xFF;
                }
                break;
            }
        }
        if (t)
            t->push_back(static_cast<char>(c));
    }
    return rux_tok_string;
}

int read_name(rux_context *rux, std::string *t)
{
    int64_t len = 0;
    auto put = [&](int c) {
        if (t)
            t->push_back(static_cast<char>(c));
        ++len;
    };
    for (;;) {
        if (len >= rux_limit::token_text) {
            rux_limit_hit(rux, "token_text", static_cast<long long>(len));
            return rux_tok_illegal;
        }
        int c = getb(rux);
        if (c < 0 || kiv_pdc_iswhite(c) || kiv_pdc_isdelim(c)) {
            ungetb(rux, c);
            break;
        }
        if (c != '#') {
            put(c);
            continue;
        }
        int h1 = getb(rux);
        if (kiv_pdc_hexval(h1) >= 0) {
            int h2 = getb(rux);
            if (kiv_pdc_hexval(h2) >= 0) {
                int v = kiv_pdc_hexval(h1) << 4 | kiv_pdc_hexval(h2);
                if (v == 0)
                    return lexical_error(rux, 4376);
                put(v);
                continue;
            }
            put('#');
            put(h1);
            if (h2 < 0 || kiv_pdc_iswhite(h2) || kiv_pdc_isdelim(h2)) {
                ungetb(rux, h2);
                break;
            }
            put(h2);
            continue;
        }
        put('#');
        if (h1 < 0 || kiv_pdc_iswhite(h1) || kiv_pdc_isdelim(h1)) {
            ungetb(rux, h1);
            break;
        }
        put(h1);
    }
    return rux_tok_name;
}

void decrypt_string_token(rux_context *rux)
{
    rux_source *s = rux->src;
    if (kiv_rux_xref_get_type(rux, s->curr_id, -1) != 1)
        rux_fail_format(rux, UNIT, 3);
    std::string &t = s->text();
    if (t.empty())
        return;
    int gen = kiv_rux_xref_get_gen(rux, s->curr_id);
    int64_t n = s->crypt.decrypt_string(s->crypt.opaque, s->curr_id, gen,
                                        reinterpret_cast<unsigned char *>(t.data()),
                                        static_cast<int64_t>(t.size()));
    t.resize(static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(t.size()))));
    s->ival = static_cast<int64_t>(t.size());
}

// Strings of object streams were decrypted with their stream; those of the Encrypt dictionary
// and of cross-reference stream dictionaries are never encrypted.
bool strings_decrypted(rux_context *rux)
{
    const rux_source *s = rux->src;
    if (!s->has_crypt || s->nodecrypt || s->crypt.decrypt_string == nullptr ||
        s->input != rux_in_file || s->props.string_method != 2 || s->curr_id == 0 ||
        s->curr_id == s->encrypt_id)
        return false;
    const rux_xref *x = rux->xref;
    return x == nullptr ||
           std::find(x->xs_ids.begin(), x->xs_ids.end(), s->curr_id) == x->xs_ids.end();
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
        int d = getb(rux);
        if (d == '<')
            return rux_tok_dict_open;
        if (d == '>') {
            s->ival = 0;
            return rux_tok_string;
        }
        ungetb(rux, d);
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
        int d = getb(rux);
        if (d == '>')
            return rux_tok_dict_close;
        ungetb(rux, d);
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

void skip_nested(rux_context *rux, int open, int close)
{
    rux_source *s = rux->src;
    s->skipping = true;
    int depth = 1;
    while (depth > 0) {
        int k = rux_src_ntok2(rux);
        if (k == rux_tok_eod)
            rux_fail(rux, 4362);
        if (k == rux_tok_illegal)
            rux_fail(rux, 4304, s->text().c_str());
        if (k == open) {
            if (++depth > rux_limit::nesting) {
                rux_limit_hit(rux, "nesting", depth);
                rux_fail_format(rux, UNIT, 4);
            }
        } else if (k == close) {
            --depth;
        }
    }
    s->skipping = false;
}

void zs_init(rux_context *rux, z_stream *z);

} // namespace

// ---- context and source ------------------------------------------------------------------------

rux_context *kiv_rux_new(pdc_core *core)
{
    kiv_pdc_register_errtab(core, 2, kiv_rux_errors, kiv_rux_errors_count);
    void *mem = kiv_pdc_calloc(core, sizeof(rux_context), "kiv_rux_new");
    auto *rux = new (mem) rux_context{};
    rux->core = core;
    return rux;
}

void kiv_rux_delete(rux_context *rux)
{
    if (rux == nullptr)
        return;
    kiv_rux_src_delete(rux);
    delete rux->stream_lengths;
    rux->stream_lengths = nullptr;
    pdc_core *core = rux->core;
    rux->~rux_context();
    kiv_pdc_free(core, rux);
}

rux_source *rux_new_source(rux_context *rux, const char *filename)
{
    void *mem = kiv_pdc_calloc(rux->core, sizeof(rux_source), "rux_new_source");
    if (mem == nullptr)
        return nullptr;
    auto *s = new (mem) rux_source{};
    s->rux = rux;
    s->fname = filename ? filename : "";
    // attached before the buffer is allocated, so the context frees it if that fails
    rux->src = s;
    void *bmem = kiv_pdc_calloc(rux->core, sizeof(rux_buffer), "rux_new_source");
    if (bmem == nullptr)
        return nullptr;
    s->cur = new (bmem) rux_buffer{};
    s->cur->next = s->cur;
    s->nbuf = 1;
    s->rp = s->rend = s->cur->data();
    s->props.filename = s->fname.c_str();
    s->props.catalog = -1;
    s->props.info = -1;
    s->props.xref_stream = -1;
    s->props.stream_method = 1;
    s->props.string_method = 1;
    s->props.access = 4;
    s->props.permissions = -4;
    s->props.empty_owner = 1;
    s->props.empty_user = 1;
    s->props.plain_metadata = 1;
    return s;
}

void kiv_rux_src_delete(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s == nullptr)
        return;
    kiv_rux_xref_delete(rux);
    if (s->close != nullptr)
        s->close(s->handle);
    if (s->zs_init)
        inflateEnd(&s->zs);
    pdc_core *core = rux->core;
    kiv_pdc_cryptctx_delete(s->str_ctx);
    if (s->crypt_in != nullptr) {
        OPENSSL_cleanse(s->crypt_in, sizeof *s->crypt_in);
        kiv_pdc_free(core, s->crypt_in);
    }
    rux_buffer *first = s->cur;
    rux_buffer *b = first;
    for (int i = 0; i < s->nbuf; ++i) {
        rux_buffer *next = b->next;
        kiv_pdc_free(core, b);
        b = next;
    }
    rux->src = nullptr;
    s->~rux_source();
    kiv_pdc_free(core, s);
}

rux_props *kiv_rux_src_get_props(rux_context *rux) { return rux->src ? &rux->src->props : nullptr; }

const char *kiv_rux_src_fname(rux_context *rux)
{
    return rux->src ? rux->src->fname.c_str() : "???";
}

void kiv_rux_src_set_crypt(rux_context *rux, const rux_crypt_hook *hook, int encrypt_id)
{
    rux_source *s = rux->src;
    s->has_crypt = hook != nullptr;
    s->crypt = hook ? *hook : rux_crypt_hook{};
    s->encrypt_id = encrypt_id;
}

void rux_src_set_access(rux_context *rux, void *handle, int64_t filesize, rux_read_fp read,
                        rux_seek_fp seek, rux_close_fp close)
{
    rux_source *s = rux->src;
    s->handle = handle;
    s->read = read;
    s->seek = seek;
    s->close = close;
    s->props.filesize = filesize < 0 ? 0 : filesize;
}

// ---- the open sequence -------------------------------------------------------------------------

namespace
{

constexpr const char *OPEN_UNIT = "pi_source open";

// Decryption through the standard security handler, installed as the source's crypt hook.
int64_t hook_decrypt_string(void *opaque, int id, int gen, unsigned char *data, int64_t len)
{
    auto *s = static_cast<rux_source *>(opaque);
    if (s->str_ctx == nullptr || s->crypt_in == nullptr || len <= 0)
        return len;
    long used = kiv_pdc_begin_decrypt(s->str_ctx, s->crypt_in, id, gen, data, len);
    if (used <= 0)
        return kiv_pdc_decrypt(s->str_ctx, len, data, data, 1);
    // AES: the initialisation vector leads; the cipher refuses partly overlapping buffers
    std::vector<unsigned char> in(data + std::min<int64_t>(used, len), data + len);
    return kiv_pdc_decrypt(s->str_ctx, static_cast<long>(in.size()), in.data(), data, 1);
}

// A stream's state is a crypt context of its own: streams of forms and contents nest.
void *hook_stream_begin(void *opaque, int id, int gen, const unsigned char *first, int64_t len,
                        int64_t *used)
{
    auto *s = static_cast<rux_source *>(opaque);
    struct owner {
        pdc_cryptctx *ctx;
        ~owner() { kiv_pdc_cryptctx_delete(ctx); }
    } o{kiv_pdc_cryptctx_new(s->rux->core)};
    *used = kiv_pdc_begin_decrypt(o.ctx, s->crypt_in, id, gen, first, len);
    pdc_cryptctx *ctx = o.ctx;
    o.ctx = nullptr;
    return ctx;
}

int64_t hook_stream_block(void *state, unsigned char *data, int64_t len, int last)
{
    return kiv_pdc_decrypt(static_cast<pdc_cryptctx *>(state), len, data, data, last);
}

void hook_stream_end(void *state) { kiv_pdc_cryptctx_delete(static_cast<pdc_cryptctx *>(state)); }

// Security handlers named by /Filter.
enum handler : int { h_none, h_standard, h_ppklite, h_aps, h_ebx, h_pubsec, h_unknown };

// The values of an Encrypt dictionary as read; byte arrays padded with zeros.
struct encrypt_values {
    int handler = h_none;
    int64_t length = -1;
    bool has_V = false, has_R = false, has_P = false, has_O = false, has_U = false;
    int64_t V = 0, R = 0, P = 0;
    unsigned char O[PDC_CRYPT_MAX_PW]{}, U[PDC_CRYPT_MAX_PW]{};
    unsigned char OE[PDC_CRYPT_UOE_LEN]{}, UE[PDC_CRYPT_UOE_LEN]{};
    unsigned char perms[PDC_CRYPT_PERMS_LEN]{};
    int olen = 0, ulen = 0, oelen = 0, uelen = 0, permslen = 0;
    bool oe_taken = false, ue_taken = false, perms_taken = false;
};

// The current string token: its bytes and length.
std::string_view string_value(rux_context *rux)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_string)
        rux_fail_tokexp(rux, rux_tok_string);
    return {kiv_rux_src_sval(rux), static_cast<size_t>(kiv_rux_src_off_t_val(rux))};
}

int64_t int_value(rux_context *rux)
{
    if (kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    return kiv_rux_src_off_t_val(rux);
}

// Reads the Encrypt dictionary, object num; values must be direct.
void read_encrypt_dict(rux_context *rux, int num, encrypt_values &ev, rux_props &pr)
{
    kiv_rux_src_goto_obj(rux, num);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
    kiv_rux_src_ntok(rux);
    for (;;) {
        int k = kiv_rux_src_ctok(rux);
        if (k == rux_tok_dict_close)
            break;
        if (k != rux_tok_name)
            rux_fail_tokexp(rux, rux_tok_dict_close);
        const std::string key = kiv_rux_src_sval(rux);
        kiv_rux_src_ntok(rux);
        if (key == "Filter") {
            if (kiv_rux_src_ctok(rux) != rux_tok_name)
                rux_fail_tokexp(rux, rux_tok_name);
            static const struct {
                const char *name;
                int handler;
            } names[] = {{"Standard", h_standard},
                         {"Adobe.PPKLite", h_ppklite},
                         {"Adobe.APS", h_aps},
                         {"EBX_HANDLER", h_ebx},
                         {"Adobe.PubSec", h_pubsec}};
            ev.handler = h_unknown;
            for (const auto &n : names)
                if (strcmp(kiv_rux_src_sval(rux), n.name) == 0)
                    ev.handler = n.handler;
        } else if (key == "Length") {
            ev.length = int_value(rux);
            if (ev.length % 8 != 0)
                rux_fail_format(rux, OPEN_UNIT, 1);
        } else if (key == "O") {
            std::string_view v = string_value(rux);
            ev.has_O = true;
            if (v.size() == 32) {
                memcpy(ev.O, v.data(), 32);
                ev.olen = 32;
            } else if (v.size() >= PDC_CRYPT_MAX_PW) {
                memcpy(ev.O, v.data(), PDC_CRYPT_MAX_PW);
                ev.olen = PDC_CRYPT_MAX_PW;
            } else {
                ev.olen = static_cast<int>(v.size());
            }
        } else if (key == "U") {
            std::string_view v = string_value(rux);
            ev.has_U = true;
            ev.ulen = static_cast<int>(std::min<size_t>(v.size(), PDC_CRYPT_MAX_PW));
            memcpy(ev.U, v.data(), static_cast<size_t>(ev.ulen));
        } else if (key == "OE" || key == "UE") {
            std::string_view v = string_value(rux);
            bool oe = key == "OE";
            (oe ? ev.oelen : ev.uelen) = static_cast<int>(std::min<size_t>(v.size(), 1 << 20));
            if (v.size() == PDC_CRYPT_UOE_LEN) {
                memcpy(oe ? ev.OE : ev.UE, v.data(), PDC_CRYPT_UOE_LEN);
                (oe ? ev.oe_taken : ev.ue_taken) = true;
            }
        } else if (key == "Perms") {
            std::string_view v = string_value(rux);
            ev.permslen = static_cast<int>(std::min<size_t>(v.size(), 1 << 20));
            if (v.size() == PDC_CRYPT_PERMS_LEN) {
                memcpy(ev.perms, v.data(), PDC_CRYPT_PERMS_LEN);
                ev.perms_taken = true;
            }
        } else if (key == "V") {
            ev.V = int_value(rux);
            ev.has_V = true;
        } else if (key == "R") {
            ev.R = int_value(rux);
            ev.has_R = true;
        } else if (key == "P") {
            ev.P = int_value(rux);
            ev.has_P = true;
        } else if (key == "EFF") {
            if (kiv_rux_src_ctok(rux) == rux_tok_name && kiv_rux_src_nameid(rux) == rux_n_StdCF)
                pr.embedded_files = 1;
        } else if (key == "EncryptMetadata") {
            int t = kiv_rux_src_ctok(rux);
            if (t == rux_tok_false)
                pr.plain_metadata = 1;
            else if (t != rux_tok_true)
                rux_fail_format(rux, OPEN_UNIT, 2);
        } else {
            rux_src_skip_here(rux);
            continue;
        }
        kiv_rux_src_ntok(rux);
    }
}

// A value of /V or /R as an int; values beyond int range match no combination.
int small_int(int64_t v) { return rux_in_range(v, -1000, 1000) ? static_cast<int>(v) : -1; }

// The crypt filter decides: algorithm and methods for V 4 and V 5.
int crypt_filter_algorithm(rux_context *rux, int R, rux_props &pr)
{
    if (!kiv_rux_src_goto_path(rux, "/Encrypt/CF/StdCF/CFM")) {
        pr.stream_method = pr.string_method = 2;
        return rux_algo_rc4_128_cf;
    }
    if (kiv_rux_src_ctok(rux) != rux_tok_name)
        return rux_algo_unsupported;
    // each method belongs to its revisions: the handler derives keys by the revision
    const char *cfm = kiv_rux_src_sval(rux);
    int algo = rux_algo_unsupported;
    if (strcmp(cfm, "V2") == 0)
        algo = rux_algo_rc4_128_cf;
    else if (strcmp(cfm, "AESV2") == 0 && R == 4)
        algo = rux_algo_aes_128;
    else if (strcmp(cfm, "AESV3") == 0 && R == 5)
        algo = rux_algo_aes_256_r5;
    else if (strcmp(cfm, "AESV3") == 0 && R == 6)
        algo = rux_algo_aes_256_r6;
    static const struct {
        const char *path;
        int rux_props::*method;
    } filters[] = {{"/Encrypt/StmF", &rux_props::stream_method},
                   {"/Encrypt/StrF", &rux_props::string_method}};
    for (const auto &f : filters) {
        const char *path = f.path;
        int &method = pr.*f.method;
        if (!kiv_rux_src_goto_path(rux, path))
            continue;
        int id = kiv_rux_src_ctok(rux) == rux_tok_name ? kiv_rux_src_nameid(rux) : -1;
        if (id == rux_n_Identity)
            method = 1;
        else if (id == rux_n_StdCF)
            method = 2;
        else
            algo = rux_algo_unsupported;
    }
    return algo;
}

void store_unsupported(rux_context *rux, const encrypt_values &ev)
{
    pdc_core *core = rux->core;
    kiv_pdc_set_errmsg(core, 4388, kiv_rux_src_fname(rux),
                       kiv_pdc_errprintf(core, "%lld", static_cast<long long>(ev.V)),
                       kiv_pdc_errprintf(core, "%lld", static_cast<long long>(ev.R)), nullptr);
}

// Steps of the Encrypt dictionary: returns false when the encryption is unsupported (4388 is
// then pending) and the open sequence ends.
bool open_encrypted(rux_context *rux, int encrypt_id, const char *password)
{
    rux_source *s = rux->src;
    rux_props &pr = s->props;
    pdc_core *core = rux->core;
    pr.access = rux_access_none;
    pr.algorithm = rux_algo_unsupported;
    pr.keylength = 40;
    pr.permissions = 0;
    pr.empty_owner = 0;
    pr.empty_user = 0;
    pr.plain_metadata = 0;

    encrypt_values ev;
    read_encrypt_dict(rux, encrypt_id, ev, pr);
    const int V = small_int(ev.V);
    const int R = small_int(ev.R);

    switch (ev.handler) {
    case h_ppklite:
        if (V == 2 || V == 4 || V == 5) {
            pr.unsupported = 1;
            pr.algorithm = V == 2   ? rux_algo_ppklite_v2
                           : V == 4 ? rux_algo_ppklite_v4
                                    : rux_algo_pubsec_v5;
            if (V == 5)
                pr.keylength = 256;
        }
        break;
    case h_pubsec:
        if (V == 5) {
            pr.unsupported = 1;
            pr.algorithm = rux_algo_pubsec_v5;
            pr.keylength = 256;
        }
        break;
    case h_aps:
        pr.unsupported = 1;
        pr.algorithm = rux_algo_aps;
        break;
    case h_ebx:
        pr.unsupported = 1;
        pr.algorithm = rux_algo_ebx;
        break;
    default:
        break;
    }
    if (ev.handler != h_standard || pr.unsupported) {
        store_unsupported(rux, ev);
        return false;
    }
    if (!ev.has_R || !ev.has_O || !ev.has_U || !ev.has_P)
        rux_fail_format(rux, OPEN_UNIT, 3);

    const bool r56 = V == 5 && (R == 5 || R == 6);
    int64_t bits = V == 4 && R == 4 ? 128
                   : r56            ? 256
                   : V == 1         ? 40
                   : ev.length >= 0 ? ev.length
                                    : 40;
    bool valid = rux_in_range(bits, 40, 256);
    // revision 6 is held to the sizes of revision 5: the handler reads that many bytes
    if (r56)
        valid = valid && ev.olen == PDC_CRYPT_MAX_PW && ev.ulen == PDC_CRYPT_MAX_PW &&
                ev.oe_taken && ev.ue_taken;
    else
        valid = valid && ev.olen == 32;
    pr.keylength = static_cast<int>(std::clamp<int64_t>(bits, INT32_MIN, INT32_MAX));
    // /P is a 32-bit field; writers that print it unsigned are read alike
    pr.permissions = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(ev.P)));

    int algo = rux_algo_unsupported;
    if (valid) {
        if ((V == 1 && (R == 2 || R == 3)) || (bits == 40 && V == 2 && R == 2))
            algo = rux_algo_rc4_40;
        else if (V == 2 && R == 3)
            algo = rux_algo_rc4_128;
        if (algo != rux_algo_unsupported)
            pr.stream_method = pr.string_method = 2;
        else if ((V == 4 && R == 4) || r56)
            algo = crypt_filter_algorithm(rux, R, pr);
    }
    pr.algorithm = algo;
    if (algo == rux_algo_unsupported) {
        store_unsupported(rux, ev);
        return false;
    }

    const int n = static_cast<int>(bits / 8);
    const auto *id = reinterpret_cast<const unsigned char *>(s->doc_id.data());
    const int idlen = static_cast<int>(s->doc_id.size());
    const unsigned char *UE = ev.ue_taken ? ev.UE : nullptr;
    const unsigned char *OE = ev.oe_taken ? ev.OE : nullptr;
    const int aes =
        algo == rux_algo_aes_128 || algo == rux_algo_aes_256_r5 || algo == rux_algo_aes_256_r6;
    pr.empty_owner = kiv_pdc_empty_owner(core, R, n, ev.U, UE, ev.O, OE, pr.permissions, id, idlen,
                                         pr.plain_metadata);
    pr.empty_user = kiv_pdc_empty_user(core, R, n, ev.U, UE, ev.O, pr.permissions, id, idlen,
                                       pr.plain_metadata);
    pdc_crypt_input *in = kiv_pdc_init_decrypt(
        core, password, R, n, ev.U, UE, ev.O, OE, ev.perms_taken ? ev.perms : nullptr, ev.permslen,
        pr.permissions, id, idlen, pr.plain_metadata, pr.embedded_files, aes);

    if (in == nullptr) {
        if (!pr.embedded_files)
            return true; // no valid password: only the unencrypted parts can be read
        if (password != nullptr && *password != 0)
            rux_fail_core(rux, 4542, kiv_rux_src_fname(rux), nullptr);
        pr.access = rux_access_master;
        return true;
    }
    s->crypt_in = in;
    if (pr.embedded_files) {
        pr.access = rux_access_attachment;
    } else {
        s->str_ctx = kiv_pdc_cryptctx_new(core);
        pr.access = kiv_pdc_master_access(in) ? rux_access_master : rux_access_user;
    }
    rux_crypt_hook hook{s, hook_decrypt_string, hook_stream_begin, hook_stream_block,
                        hook_stream_end};
    kiv_rux_src_set_crypt(rux, &hook, encrypt_id);
    return true;
}

// The object number of the reference the source stands on after a key; 0 when the key is
// absent, raising 4348 when its value is no reference.
int ref_value(rux_context *rux, const char *key)
{
    if (!kiv_rux_src_search_dict_raw(rux, key))
        return 0;
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    return kiv_rux_src_ival(rux);
}

void goto_catalog(rux_context *rux)
{
    kiv_rux_src_goto_obj(rux, rux->src->props.catalog);
    if (kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        rux_fail_tokexp(rux, rux_tok_dict_open);
}

// Catalog, version with extension level, metadata, page count and tagged flag.
void open_catalog(rux_context *rux)
{
    rux_props &pr = rux->src->props;
    kiv_rux_src_go_trailer(rux);
    if (!kiv_rux_src_search_dict_raw(rux, "Root"))
        rux_fail(rux, 4366, "Root", "trailer");
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    pr.catalog = kiv_rux_src_ival(rux);

    // the level is one decimal digit of the full version
    if (kiv_rux_src_goto_path(rux, "/Root/Extensions/ADBE/ExtensionLevel") &&
        kiv_rux_src_ctok(rux) == rux_tok_int && rux_in_range(kiv_rux_src_off_t_val(rux), 0, 9)) {
        int level = kiv_rux_src_ival(rux);
        if (kiv_rux_src_goto_path(rux, "/Root/Extensions/ADBE/BaseVersion") &&
            kiv_rux_src_ctok(rux) == rux_tok_name) {
            const char *v = kiv_rux_src_sval(rux);
            if (kiv_pdc_isdigit(v[0]) && v[1] == '.' && kiv_pdc_isdigit(v[2]))
                pr.version = kiv_pdc_set_fullversion(v, level);
        }
    }

    if (pr.access == rux_access_none) {
        if (pr.plain_metadata && kiv_rux_xref_get_type(rux, pr.catalog, -1) == 1) {
            goto_catalog(rux);
            int meta = ref_value(rux, "Metadata");
            if (meta > 0 && kiv_rux_xref_get_type(rux, meta, -1) == 1)
                pr.metadata = meta;
        }
        return;
    }
    goto_catalog(rux);
    if (!kiv_rux_src_search_dict_raw(rux, "Pages"))
        rux_fail(rux, 4366, "Pages", "/Root");
    if (kiv_rux_src_ctok(rux) != rux_tok_ref)
        rux_fail_tokexp(rux, rux_tok_ref);
    goto_catalog(rux);
    pr.metadata = ref_value(rux, "Metadata");
    if (!kiv_rux_src_goto_path(rux, "/Root/Pages/Count") || kiv_rux_src_ctok(rux) != rux_tok_int)
        rux_fail_tokexp(rux, rux_tok_int);
    int64_t count = kiv_rux_src_off_t_val(rux);
    pr.page_count = count > 0 ? static_cast<int>(std::min<int64_t>(count, INT32_MAX)) : 1;
    if (kiv_rux_src_goto_path(rux, "/Root/MarkInfo/Marked") &&
        kiv_rux_src_ctok(rux) == rux_tok_true)
        pr.tagged = 1;
}

// The object number of a valid linearization dictionary in the first object, else 0.
int probe_linearized(rux_context *rux)
{
    rux_source *s = rux->src;
    int found = 0;
    if (kiv_pdc_try(rux->core, [&] {
            kiv_rux_src_seek_raw(rux, s->header_offset);
            rux_src_set_curr_id(rux, 0);
            if (kiv_rux_src_ntok(rux) != rux_tok_int)
                return;
            int64_t n = kiv_rux_src_off_t_val(rux);
            if (n <= 0 || n >= s->props.n_objects)
                return;
            if (kiv_rux_src_ntok(rux) != rux_tok_int || kiv_rux_src_ntok(rux) != rux_tok_obj ||
                kiv_rux_src_ntok(rux) != rux_tok_dict_open)
                return;
            rux_src_set_curr_id(rux, static_cast<int>(n));
            if (!kiv_rux_src_search_dict(rux, "Linearized"))
                return;
            kiv_rux_src_goto_obj(rux, static_cast<int>(n));
            if (kiv_rux_src_ctok(rux) != rux_tok_dict_open || !kiv_rux_src_search_dict(rux, "L") ||
                kiv_rux_src_ctok(rux) != rux_tok_int)
                return;
            if (kiv_rux_src_off_t_val(rux) == s->props.filesize)
                found = static_cast<int>(n);
        })) {
        // a broken first object only means "not linearized"; running out of memory goes on
        if (kiv_pdc_get_errnum(rux->core) == 1000)
            kiv_pdc_rethrow(rux->core);
        kiv_pdc_init_errnum(rux->core);
    }
    return found;
}

size_t pdcfile_read(void *handle, void *buffer, size_t count)
{
    return kiv_pdc_fread(buffer, 1, count, static_cast<pdc_file *>(handle));
}

int pdcfile_seek(void *handle, int64_t offset)
{
    return kiv_pdc_fseek(static_cast<pdc_file *>(handle), offset, SEEK_SET) == 0 ? 0 : -1;
}

void pdcfile_close(void *handle) { kiv_pdc_fclose(static_cast<pdc_file *>(handle)); }

} // namespace

void rux_init_source(rux_context *rux, const char *password, int repair)
{
    rux_source *s = rux->src;
    pdc_core *core = rux->core;
    const bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_rux);
    s->props.repair = repair;
    zs_init(rux, &s->zs);
    s->zs_init = true;

    std::string head(static_cast<size_t>(std::min<int64_t>(s->props.filesize, HEADER_WINDOW)), 0);
    kiv_rux_src_seek_raw(rux, 0);
    int64_t n = head.empty()
                    ? 0
                    : kiv_rux_src_read_raw(rux, head.data(), static_cast<int64_t>(head.size()));
    if (n <= 0)
        rux_fail_core(rux, 4200, s->fname.c_str(), nullptr);
    int64_t found = -1;
    for (int64_t p = 0; p + 8 < n; ++p) {
        if (memcmp(head.data() + p, "%PDF-", 5) == 0 && kiv_pdc_isdigit(head[p + 5]) &&
            head[p + 6] == '.' && kiv_pdc_isdigit(head[p + 7])) {
            found = p;
            break;
        }
    }
    if (found < 0)
        rux_fail_core(rux, 1054, s->fname.c_str(), "PDF");
    s->header_offset = found;
    s->props.version = kiv_pdc_set_fullversion(head.data() + found + 5, 0);
    if (repair < rux_repair_force || repair > rux_repair_none)
        return;
    rux_xref_open(rux, found, repair);

    rux_props &pr = s->props;
    int encrypt_id = 0;
    kiv_rux_src_go_trailer(rux);
    if (kiv_rux_src_search_dict_raw(rux, "Encrypt")) {
        if (kiv_rux_src_ctok(rux) != rux_tok_ref)
            rux_fail_tokexp(rux, rux_tok_ref);
        encrypt_id = kiv_rux_src_ival(rux);
    }
    s->encrypt_id = encrypt_id;
    kiv_rux_src_go_trailer(rux);
    if (kiv_rux_src_search_dict_raw(rux, "Info") && kiv_rux_src_ctok(rux) == rux_tok_ref)
        pr.info = kiv_rux_src_ival(rux);
    if (kiv_rux_src_goto_path(rux, "/ID") && kiv_rux_src_ctok(rux) == rux_tok_arr_open &&
        kiv_rux_src_search_arr(rux, 0)) {
        kiv_rux_src_deref(rux, nullptr);
        if (kiv_rux_src_ctok(rux) == rux_tok_string)
            s->doc_id.assign(kiv_rux_src_sval(rux),
                             static_cast<size_t>(kiv_rux_src_off_t_val(rux)));
    }
    pr.linearized = probe_linearized(rux);

    pr.unsupported = 0;
    pr.embedded_files = 0;
    if (encrypt_id == 0) {
        pr.access = rux_access_plain;
        pr.algorithm = rux_algo_none;
        pr.keylength = 0;
        pr.permissions = -4;
        pr.empty_owner = pr.empty_user = pr.plain_metadata = 1;
    } else if (!open_encrypted(rux, encrypt_id, password)) {
        if (logg)
            kiv_pdc_logg(core, "\tunsupported encryption (algorithm %d)\n", pr.algorithm);
        return;
    }
    open_catalog(rux);
    if (logg)
        kiv_pdc_logg(core,
                     "\tdocument opened: access %d, version %d, objects %d, pages %d, "
                     "algorithm %d, key length %d, linearized %d, tagged %d\n",
                     pr.access, pr.version, pr.n_objects, pr.page_count, pr.algorithm, pr.keylength,
                     pr.linearized, pr.tagged);
}

void kiv_rux_src_make(rux_context *rux, pdc_file *file, const char *password, int repair)
{
    try {
        rux_new_source(rux, kiv_pdc_file_name(file));
    } catch (const pdc_exception &) {
        kiv_pdc_fclose(file);
        throw;
    }
    rux_src_set_access(rux, file, kiv_pdc_file_size(file), pdcfile_read, pdcfile_seek,
                       pdcfile_close);
    rux_init_source(rux, password, repair);
}

void kiv_rux_src_make_callback(rux_context *rux, void *handle, int64_t filesize, rux_read_fp read,
                               rux_seek_fp seek, rux_close_fp close, const char *password,
                               int repair)
{
    rux_new_source(rux, "-- callback --");
    rux_src_set_access(rux, handle, filesize, read, seek, close);
    rux_init_source(rux, password, repair);
}

const std::string &rux_src_doc_id(rux_context *rux) { return rux->src->doc_id; }
int &rux_src_pdfa_cache(rux_context *rux) { return rux->src->pdfa; }

// ---- token access ------------------------------------------------------------------------------

int kiv_rux_src_ctok(rux_context *rux) { return rux->src->tok; }
int kiv_rux_src_ival(rux_context *rux) { return static_cast<int>(rux->src->ival); }
int64_t kiv_rux_src_off_t_val(rux_context *rux) { return rux->src->ival; }
double kiv_rux_src_rval(rux_context *rux) { return rux->src->rval; }
const char *kiv_rux_src_sval(rux_context *rux) { return rux->src->text().c_str(); }
int64_t kiv_rux_src_cpos(rux_context *rux) { return rux->src->tpos; }
int64_t rux_src_text_len(rux_context *rux)
{
    return static_cast<int64_t>(rux->src->text().size());
}
int kiv_rux_src_curr_id(rux_context *rux) { return rux->src->curr_id; }
int kiv_rux_src_curr_id2(rux_context *rux) { return rux->src->objstart ? rux->src->curr_id : -1; }

int kiv_rux_src_ival1(rux_context *rux)
{
    if (rux->src->tok != rux_tok_ref)
        rux_fail_format(rux, UNIT, 5);
    return static_cast<int>(rux->src->la_ival);
}

int kiv_rux_src_nameid(rux_context *rux) { return kiv_rux_str2nameid(rux->src->text().c_str()); }

const char *kiv_rux_src_sval_native(rux_context *rux, int *length)
{
    rux_source *s = rux->src;
    const std::string &t = s->text();
    if (s->tok != rux_tok_string) {
        rux->scratch = t;
    } else {
        int n = 0;
        char *u =
            kiv_pdc_get_pdfstring(rux->core, t.data(), static_cast<int>(t.size()), pdc_utf8, 0, &n);
        struct owner {
            pdc_core *core;
            char *p;
            ~owner() { kiv_pdc_free(core, p); }
        } o{rux->core, u};
        rux->scratch.assign(u != nullptr ? u : "", static_cast<size_t>(u != nullptr ? n : 0));
    }
    if (length != nullptr)
        *length = static_cast<int>(rux->scratch.size());
    return rux->scratch.c_str();
}

// ---- locations ---------------------------------------------------------------------------------

void kiv_rux_src_get_loc(rux_context *rux, rux_fileloc *loc)
{
    rux_source *s = rux->src;
    loc->kind = s->input + (s->objstart ? rux_loc_objstart : 0);
    loc->id = s->curr_id;
    loc->offset = s->tpos;
}

int kiv_rux_src_equ_loc(const rux_fileloc *a, const rux_fileloc *b)
{
    if ((a->kind & 15) != (b->kind & 15))
        return -1;
    if ((a->kind & 15) == 0)
        return 0;
    return a->id == b->id && a->offset == b->offset ? 0 : -1;
}

void kiv_rux_src_loc_reset(rux_fileloc *loc) { *loc = rux_fileloc{}; }
int kiv_rux_src_loc_valid(const rux_fileloc *loc) { return loc->kind != 0; }

// ---- raw bytes ---------------------------------------------------------------------------------

void kiv_rux_src_seek_raw(rux_context *rux, int64_t offset)
{
    rux_source *s = rux->src;
    s->la_tok = rux_tok_eod;
    if (offset < 0)
        rux_fail_format(rux, UNIT, 6);
    rux_buffer *b = s->cur;
    if (offset >= b->start && offset < b->end) {
        s->rp = b->data() + (offset - b->start);
        return;
    }
    rux_buffer *other = s->nbuf == 2 ? b->next : nullptr;
    if (other != nullptr && offset >= other->start && offset < other->end) {
        s->cur = other;
        s->rp = other->data() + (offset - other->start);
        s->rend = other->data() + (other->end - other->start);
        s->filepos = false;
        return;
    }
    if (other == nullptr) {
        void *mem = kiv_pdc_calloc(rux->core, sizeof(rux_buffer), "kiv_rux_src_seek_raw");
        other = new (mem) rux_buffer{};
        other->next = b;
        b->next = other;
        s->nbuf = 2;
    }
    seek_file(rux, offset);
    other->start = other->end = offset;
    s->cur = other;
    s->rp = s->rend = other->data();
    s->filepos = true;
}

int64_t kiv_rux_src_read_raw(rux_context *rux, void *buffer, int64_t count)
{
    rux_source *s = rux->src;
    if (count <= 0)
        return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    int64_t avail = s->rend - s->rp;
    if (avail >= count) {
        memcpy(out, s->rp, static_cast<size_t>(count));
        s->rp += count;
        return count;
    }
    if (avail > 0)
        memcpy(out, s->rp, static_cast<size_t>(avail));
    rux_buffer *b = s->cur;
    b->start = b->end;
    s->rp = s->rend = b->data();
    if (!s->filepos) {
        seek_file(rux, b->end);
        s->filepos = true;
    }
    int64_t got = 0;
    int64_t want = std::min(count - avail, std::max<int64_t>(0, s->props.filesize - b->end));
    while (got < want) {
        size_t n = s->read(s->handle, out + avail + got, static_cast<size_t>(want - got));
        if (n == 0)
            break;
        got += std::min<int64_t>(static_cast<int64_t>(n), want - got);
    }
    b->start = b->end = b->end + got;
    return avail + got;
}

int64_t kiv_rux_src_tell_raw(rux_context *rux) { return tell(rux->src); }

// ---- tokenizer ---------------------------------------------------------------------------------

int kiv_rux_src_ntok(rux_context *rux)
{
    rux_source *s = rux->src;
    s->ti ^= 1;
    s->text().clear();
    s->objstart = false;
    if (!take_lookahead(s)) {
        int c = skip_ws(rux);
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
    else if (s->tok == rux_tok_string && strings_decrypted(rux))
        decrypt_string_token(rux);
    return s->tok;
}

int rux_src_ntok2(rux_context *rux)
{
    rux_source *s = rux->src;
    s->ti ^= 1;
    s->text().clear();
    s->objstart = false;
    if (!take_lookahead(s)) {
        int c = skip_ws(rux);
        s->tpos = pos_of(rux, c);
        if (c < 0) {
            s->tok = rux_tok_eod;
        } else if (kiv_pdc_isnumchar(c)) {
            int64_t iv;
            double rv;
            s->tok = read_number(rux, c, &iv, &rv, &s->text());
            s->ival = iv;
        } else if (kiv_pdc_isalpha(c)) {
            do
                c = getb(rux);
            while (kiv_pdc_isalpha(c));
            ungetb(rux, c);
            s->tok = rux_tok_keyword;
        } else if (c == '<') {
            int d = getb(rux);
            if (d == '<') {
                s->tok = rux_tok_dict_open;
            } else {
                while (d >= 0 && d != '>')
                    d = getb(rux);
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

void *kiv_rux_src_begin_decrypt(rux_context *rux, const unsigned char *data, int64_t len,
                                int64_t *used)
{
    rux_source *s = rux->src;
    *used = 0;
    if (!s->has_crypt || s->crypt.stream_begin == nullptr)
        return nullptr;
    if (s->curr_id == 0 || kiv_rux_xref_get_type(rux, s->curr_id, -1) != 1)
        rux_fail_format(rux, UNIT, 7);
    int gen = kiv_rux_xref_get_gen(rux, s->curr_id);
    return s->crypt.stream_begin(s->crypt.opaque, s->curr_id, gen, data, len, used);
}

int64_t rux_src_decrypt_block(rux_context *rux, void *state, unsigned char *data, int64_t len,
                              int last)
{
    return rux->src->crypt.stream_block(state, data, len, last);
}

void rux_src_end_decrypt(rux_context *rux, void *state)
{
    if (state != nullptr && rux->src->crypt.stream_end != nullptr)
        rux->src->crypt.stream_end(state);
}

// ---- skipping ----------------------------------------------------------------------------------

void rux_src_skip_here(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s->tok == rux_tok_arr_open)
        skip_nested(rux, rux_tok_arr_open, rux_tok_arr_close);
    else if (s->tok == rux_tok_dict_open)
        skip_nested(rux, rux_tok_dict_open, rux_tok_dict_close);
    kiv_rux_src_ntok(rux);
}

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
    rux_src_ntok2(rux);
    rux_src_skip_here(rux);
}

void rux_src_skip_obj2(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s->tok == rux_tok_arr_open)
        skip_nested(rux, rux_tok_arr_open, rux_tok_arr_close);
    else if (s->tok == rux_tok_dict_open)
        skip_nested(rux, rux_tok_dict_open, rux_tok_dict_close);
    rux_src_ntok2(rux);
}

int kiv_rux_src_end_arr(rux_context *rux)
{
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

int64_t kiv_rux_src_skip_stream(rux_context *rux, int num)
{
    static const char pat[] = "endstream";
    kiv_pdc_logg_cond(rux->core, 5, trc_rux, "  skipping stream at offset=%lld (0x%08llX)\n",
                      static_cast<long long>(tell(rux->src)),
                      static_cast<long long>(tell(rux->src)));
    int m = 0;
    int64_t count = 0;
    int64_t last_lf = -1;
    int64_t last_cr = -1;
    while (m < 9) {
        int c = getb(rux);
        if (c < 0)
            rux_fail(rux, 4362);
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
    int64_t len = count - 9;
    if (len > 0 && last_lf == len - 1) {
        --len;
        if (len > 0 && last_cr == len - 1)
            --len;
    } else if (len > 0 && last_cr == len - 1) {
        --len;
    }
    if (num >= 0 && rux->stream_lengths != nullptr && num < rux_limit::objects) {
        auto &v = *rux->stream_lengths;
        if (static_cast<int64_t>(v.size()) <= num)
            v.resize(static_cast<size_t>(num) + 1, -1);
        v[static_cast<size_t>(num)] = static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX));
    }
    return len;
}

// ---- internal access ---------------------------------------------------------------------------

void rux_src_set_readsize(rux_context *rux, int size) { rux->src->readsize = size; }
void rux_src_set_rebuilding(rux_context *rux, bool on) { rux->src->rebuilding = on; }
bool rux_src_rebuilding(rux_context *rux) { return rux->src->rebuilding; }
void kiv_rux_src_recover(rux_context *rux)
{
    if (rux->src)
        rux->src->skipping = false;
}
void rux_src_set_curr_id(rux_context *rux, int id) { rux->src->curr_id = id; }
void rux_src_set_objstart(rux_context *rux, bool on) { rux->src->objstart = on; }

void rux_src_use_objstm(rux_context *rux, rux_objstm *os, int64_t pos)
{
    rux_source *s = rux->src;
    s->la_tok = rux_tok_eod;
    if (os == nullptr) {
        s->input = rux_in_file;
        s->os = nullptr;
        return;
    }
    s->input = rux_in_objstm;
    s->os = os;
    s->os_pos = pos;
}

rux_objstm *rux_src_objstm(rux_context *rux) { return rux->src->os; }
int rux_src_input(rux_context *rux) { return rux->src->input; }
void rux_src_set_null(rux_context *rux)
{
    rux->src->ti ^= 1;
    make_null(rux->src);
    rux->src->objstart = false;
}

int64_t rux_src_header_offset(rux_context *rux) { return rux->src->header_offset; }
bool rux_src_decrypts_strings(rux_context *rux) { return strings_decrypted(rux); }
void rux_src_set_nodecrypt(rux_context *rux, bool on) { rux->src->nodecrypt = on; }

int rux_src_peek_nonspace(rux_context *rux)
{
    int c = skip_ws(rux);
    ungetb(rux, c);
    return c;
}

// ---- inflate contexts --------------------------------------------------------------------------

namespace
{

// zlib must never see an exception: a failed allocation is caught here and reported as null.
voidpf zlib_alloc(voidpf opaque, uInt items, uInt size)
{
    auto *core = static_cast<pdc_core *>(opaque);
    uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes == 0 || bytes > static_cast<uint64_t>(INT32_MAX))
        return nullptr;
    void *mem = nullptr;
    kiv_pdc_try(core, [&] { mem = kiv_pdc_malloc(core, static_cast<long>(bytes), "zlib"); });
    return mem;
}

void zlib_free(voidpf opaque, voidpf mem) { kiv_pdc_free(static_cast<pdc_core *>(opaque), mem); }

void zs_init(rux_context *rux, z_stream *z)
{
    *z = z_stream{};
    z->zalloc = zlib_alloc;
    z->zfree = zlib_free;
    z->opaque = rux->core;
    int rc = inflateInit(z);
    if (rc == Z_MEM_ERROR) // the allocator failed: that is the error to report
        kiv_pdc_error(rux->core, 1000, "inflateInit", nullptr, nullptr, nullptr);
    else if (rc != Z_OK)
        kiv_rux_error(rux, 4204, zError(rc), "inflateInit");
}

} // namespace

z_stream_s *kiv_rux_src_get_zs(rux_context *rux, z_stream_s *z)
{
    rux_source *s = rux->src;
    if (s->zs_init && !s->zs_inuse) {
        s->zs_inuse = true;
        return &s->zs;
    }
    zs_init(rux, z);
    return z;
}

// Never raises: it runs on clean-up paths. A context that cannot be reset is ended and made anew.
void kiv_rux_src_end_zs(rux_context *rux, z_stream_s *z)
{
    rux_source *s = rux->src;
    if (z == &s->zs) {
        s->zs.next_in = nullptr;
        s->zs.avail_in = 0;
        if (inflateReset(&s->zs) != Z_OK) {
            inflateEnd(&s->zs);
            s->zs_init = false;
        }
        s->zs_inuse = false;
        return;
    }
    inflateEnd(z);
}
