// The reader's source: the context, the source record with its read buffers, token access,
// file locations and raw bytes.
#include "pc_crypt.h"
#include "pc_logging.h"
#include "pc_unicode.h"
#include "pc_xmp.h"
#include "pi_limits.h"
#include "pi_names.h"
#include "pi_security.h"
#include "pi_source_impl.h"
#include "pi_xref.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <utility>

namespace
{

constexpr const char *UNIT = "pi_source";

} // namespace

// ---- byte level --------------------------------------------------------------------------------

void rux_src_seek_file(rux_context *rux, int64_t offset)
{
    // A negative offset is refused before the callback sees it; a nonzero answer from the callback
    // counts as failure and raises the same format error.
    rux_source *s = rux->src;
    if (offset < 0 || s->seek(s->handle, offset) != 0)
        rux_fail_format(rux, UNIT, 1);
}

// Replaces the current buffer's content with the bytes that follow it in the file, then returns
// the first of them and leaves rp behind it. At the end of the file, or when the callback delivers
// nothing, it returns -1 and the buffer keeps its content and bounds.
int rux_src_refill(rux_context *rux)
{
    rux_source *s = rux->src;
    rux_buffer *b = s->cur;
    // filepos tells whether the handle already stands at b->end. Switching to another kept buffer
    // clears it, so the seek is made only when sequential reading was interrupted.
    if (!s->filepos) {
        rux_src_seek_file(rux, b->end);
        s->filepos = true;
    }
    int64_t off = b->end;
    if (off >= s->props.filesize)
        return -1;
    // Never asks beyond the known file size: with readsize 4096, filesize 10000 and a buffer
    // ending at 8192, 1808 bytes are requested.
    int64_t want = std::min<int64_t>(s->readsize, s->props.filesize - off);
    size_t n = s->read(s->handle, b->data(), static_cast<size_t>(want));
    if (n == 0)
        return -1;
    n = std::min(n, static_cast<size_t>(want)); // a callback must not answer more than asked
    // start and end are file offsets of a half-open range, rp and rend the matching pointers into
    // the data; all four must change together.
    b->start = off;
    b->end = off + static_cast<int64_t>(n);
    s->rp = b->data();
    s->rend = b->data() + n;
    return *s->rp++;
}

// ---- context and source ------------------------------------------------------------------------

rux_context *kiv_rux_new(pdc_core *core)
{
    kiv_pdc_register_errtab(core, 2, kiv_rux_errors, kiv_rux_errors_count);
    void *mem = kiv_pdc_calloc(core, sizeof(rux_context), "kiv_rux_new");
    // Built in memory from the core's allocator, so it must be ended by an explicit destructor
    // call and kiv_pdc_free, not by delete.
    auto *rux = new (mem) rux_context{};
    rux->core = core;
    return rux;
}

// The source goes first because its cleanup still needs rux->core. The core pointer is then copied
// out, since the context can't be read after its destructor ran. Null is ignored.
void kiv_rux_delete(rux_context *rux)
{
    if (rux == nullptr)
        return;
    kiv_rux_src_delete(rux);
    pdc_core *core = rux->core;
    rux->~rux_context();
    kiv_pdc_free(core, rux);
}

// Overwrites rux->src, so an earlier source must have been deleted before. Returns null when an
// allocation fails.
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
    // The buffers form a ring, here of one that points to itself; kiv_rux_src_seek_raw inserts
    // more, and nbuf must always match their number.
    s->cur->next = s->cur;
    s->nbuf = 1;
    // rp equal to rend marks the buffer as empty, so the first read has to go through the refill.
    s->rp = s->rend = s->cur->data();
    // Borrowed from fname: the pointer holds only while the source lives and fname stays
    // unchanged.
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

// Releases everything the source holds and detaches it from the context. It also copes with a
// source that was only partly set up: without a close callback, an initialised inflate stream or a
// buffer, those steps do nothing.
void kiv_rux_src_delete(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s == nullptr)
        return;
    // Runs while rux->src is still set, as the function gets only the context to work with.
    kiv_rux_xref_delete(rux);
    if (s->close != nullptr)
        s->close(s->handle);
    if (s->zs_init)
        inflateEnd(&s->zs);
    pdc_core *core = rux->core;
    kiv_pdc_xmp_delete_packet(s->xmp.packet);
    kiv_pdc_cryptctx_delete(s->str_ctx);
    if (s->crypt_in != nullptr) {
        // A plain memset right before a free may be optimised away; OPENSSL_cleanse is not.
        OPENSSL_cleanse(s->crypt_in, sizeof *s->crypt_in);
        kiv_pdc_free(core, s->crypt_in);
    }
    rux_buffer *first = s->cur;
    rux_buffer *b = first;
    // Counts instead of looking for the ring's start, so no pointer to freed memory is compared.
    // If the first buffer could not be allocated, nbuf is 0 and the null pointer is never
    // followed.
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

bool rux_src_repairs(rux_context *rux)
{
    return rux->src != nullptr && rux->src->props.repair != rux_repair_none;
}

const char *kiv_rux_src_fname(rux_context *rux)
{
    return rux->src ? rux->src->fname.c_str() : "???";
}

// The hook is copied, so the caller's structure need not outlive the call; null removes the hook.
void kiv_rux_src_set_crypt(rux_context *rux, const rux_crypt_hook *hook, int encrypt_id)
{
    rux_source *s = rux->src;
    s->has_crypt = hook != nullptr;
    s->crypt = hook ? *hook : rux_crypt_hook{};
    s->encrypt_id = encrypt_id;
}

// From here on the source calls close on the handle when it is deleted. A negative size becomes 0,
// which makes every refill report the end of the file.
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

const std::string &rux_src_doc_id(rux_context *rux) { return rux->src->doc_id; }
int &rux_src_pdfa_cache(rux_context *rux) { return rux->src->pdfa; }
rux_xmp_cache &rux_src_xmp_cache(rux_context *rux) { return rux->src->xmp; }

// ---- token access ------------------------------------------------------------------------------

int kiv_rux_src_ctok(rux_context *rux) { return rux->src->tok; }
// Keeps only the int range; for file offsets use kiv_rux_src_off_t_val, since 5000000000 would
// typically come out here as 705032704.
int kiv_rux_src_ival(rux_context *rux) { return static_cast<int>(rux->src->ival); }
int64_t kiv_rux_src_off_t_val(rux_context *rux) { return rux->src->ival; }
double kiv_rux_src_rval(rux_context *rux) { return rux->src->rval; }
// Points into the token's own text. A string token may contain zero bytes, so its length must come
// from rux_src_text_len.
const char *kiv_rux_src_sval(rux_context *rux) { return rux->src->text().c_str(); }
int64_t kiv_rux_src_cpos(rux_context *rux) { return rux->src->tpos; }
int64_t rux_src_text_len(rux_context *rux) { return static_cast<int64_t>(rux->src->text().size()); }
int kiv_rux_src_curr_id(rux_context *rux) { return rux->src->curr_id; }
int kiv_rux_src_curr_id2(rux_context *rux) { return rux->src->objstart ? rux->src->curr_id : -1; }

int kiv_rux_src_ival1(rux_context *rux)
{
    if (rux->src->tok != rux_tok_ref)
        rux_fail_format(rux, UNIT, 5);
    return static_cast<int>(rux->src->la_ival);
}

int kiv_rux_src_nameid(rux_context *rux) { return kiv_rux_str2nameid(rux->src->text().c_str()); }

// Converts a string token to UTF-8 and copies the text of other tokens as it is. The result lives
// in rux->scratch and is overwritten by the next call; length may be null.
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
        // Frees the converted text even if the assignment to scratch throws.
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
    // The input kind occupies the low four bits, which kiv_rux_src_equ_loc masks out with 15; the
    // object start flag is added on top.
    loc->kind = s->input + (s->objstart ? rux_loc_objstart : 0);
    loc->id = s->curr_id;
    loc->offset = s->tpos;
}

// Returns 0 for equal and -1 for different. The object start flag is ignored, and two unset
// locations are equal whatever their id and offset.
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
    // The token read ahead belongs to the old position and must not be delivered after the jump.
    s->la_tok = rux_tok_eod;
    if (offset < 0)
        rux_fail_format(rux, UNIT, 6);
    rux_buffer *b = s->cur;
    // Inside the current buffer only rp moves: for a buffer covering 4096 to 8192, offset 5000
    // gives data() + 904. rend and filepos stay correct.
    if (offset >= b->start && offset < b->end) {
        s->rp = b->data() + (offset - b->start);
        b->used = ++s->clock;
        return;
    }
    // Queries jump between a few objects (a font, its descriptor, widths and encoding), so a
    // few buffers are kept; a new region takes the least recently used one.
    rux_buffer *other = nullptr;
    for (rux_buffer *o = b->next; o != b; o = o->next) {
        if (offset >= o->start && offset < o->end) {
            s->cur = o;
            s->rp = o->data() + (offset - o->start);
            s->rend = o->data() + (o->end - o->start);
            // The handle stands where the last read ended, not at the end of this buffer, so the
            // next refill has to seek.
            s->filepos = false;
            o->used = ++s->clock;
            return;
        }
        if (other == nullptr || o->used < other->used)
            other = o;
    }
    // While the limit is not reached, a new buffer is linked in behind the current one and
    // replaces the candidate found above.
    if (s->nbuf < rux_src_buffers) {
        void *mem = kiv_pdc_calloc(rux->core, sizeof(rux_buffer), "kiv_rux_src_seek_raw");
        other = new (mem) rux_buffer{};
        other->next = b->next;
        b->next = other;
        ++s->nbuf;
    }
    other->used = ++s->clock;
    rux_src_seek_file(rux, offset);
    // An empty range at the target offset makes the next refill read from exactly there.
    other->start = other->end = offset;
    s->cur = other;
    s->rp = s->rend = other->data();
    s->filepos = true;
}

// Hands out what is left in the buffer, then reads the rest straight into the caller's memory.
// Returns less than count when the file ends or the callback delivers nothing.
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
    // The buffer is emptied at its end offset, which is where the direct read continues.
    b->start = b->end;
    s->rp = s->rend = b->data();
    if (!s->filepos) {
        rux_src_seek_file(rux, b->end);
        s->filepos = true;
    }
    int64_t got = 0;
    // With count 1000, 300 bytes buffered and 500 left in the file, want is 500 and the call
    // returns at most 800.
    int64_t want = std::min(count - avail, std::max<int64_t>(0, s->props.filesize - b->end));
    while (got < want) {
        size_t n = s->read(s->handle, out + avail + got, static_cast<size_t>(want - got));
        if (n == 0)
            break;
        got += std::min<int64_t>(static_cast<int64_t>(n), want - got);
    }
    // Buffer end and handle both stand behind the last byte delivered, so filepos remains true and
    // a refill continues without a seek.
    b->start = b->end = b->end + got;
    return avail + got;
}

int64_t kiv_rux_src_tell_raw(rux_context *rux) { return rux_src_tell(rux->src); }

// ---- internal access ---------------------------------------------------------------------------

void rux_src_set_readsize(rux_context *rux, int size) { rux->src->readsize = size; }
// Returns the previous setting, so that a caller can restore it afterwards.
bool rux_src_set_lenient(rux_context *rux, bool on) { return std::exchange(rux->src->lenient, on); }
bool rux_src_trailer_cut(rux_context *rux, int64_t dict, int64_t at, int64_t *resume)
{
    // Only one cut is remembered, found by dictionary and position together; resume is left
    // untouched when they don't match.
    const rux_source *s = rux->src;
    if (s->trailer_cut_dict != dict || s->trailer_cut_at != at)
        return false;
    *resume = s->trailer_cut_resume;
    return true;
}
void rux_src_set_trailer_cut(rux_context *rux, int64_t dict, int64_t at, int64_t resume)
{
    rux->src->trailer_cut_dict = dict;
    rux->src->trailer_cut_at = at;
    rux->src->trailer_cut_resume = resume;
}

bool rux_src_damage_unlogged(rux_context *rux, int64_t offset)
{
    // searches read a dictionary from its start: each damage is logged once, up to a bound
    std::set<int64_t> &logged = rux->src->damage_logged;
    if (logged.size() >= rux_limit::damage_logged)
        return false;
    return logged.insert(offset).second;
}
void kiv_rux_src_recover(rux_context *rux)
{
    if (rux->src)
        rux->src->skipping = false;
}
void rux_src_set_curr_id(rux_context *rux, int id) { rux->src->curr_id = id; }
void rux_src_set_objstart(rux_context *rux, bool on) { rux->src->objstart = on; }

// Switches token reading to an object stream, or back to the file when os is null. The token read
// ahead is dropped because it came from the other input, and os_end bounds reading to the object
// at pos.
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
    s->os_end = os->object_end(pos);
}

rux_objstm *rux_src_objstm(rux_context *rux) { return rux->src->os; }
int rux_src_input(rux_context *rux) { return rux->src->input; }
void rux_src_set_null(rux_context *rux)
{
    rux->src->ti ^= 1;
    rux_lex_make_null(rux->src);
    // From now on kiv_rux_src_curr_id2 answers -1.
    rux->src->objstart = false;
}

int64_t rux_src_header_offset(rux_context *rux) { return rux->src->header_offset; }
void rux_src_set_nodecrypt(rux_context *rux, bool on) { rux->src->nodecrypt = on; }

int rux_src_peek_nonspace(rux_context *rux)
{
    // The white space stays consumed; only the byte that ended it is put back.
    int c = rux_lex_skip_ws(rux);
    rux_src_ungetb(rux, c);
    return c;
}
