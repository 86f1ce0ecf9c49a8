// The PDF reader's source: one open PDF file read token by token on demand.
//
// The reader never builds an object tree. Callers stand on a token, ask for its kind and value,
// step to the next one and jump through file locations and the cross-reference (pi_xref.h).
// Ownership: the reader context owns its source, the cross-reference and every cached object;
// kiv_rux_delete() releases them all. Token texts stay valid until the token after next is read.
// Every function here may raise (pi_errors.h) unless it says otherwise.
//
// The functions below are made by several units: pi_source (context, source record, token
// access, locations, raw bytes), pi_open (the open sequence), pi_lexer (tokenizer, skipping),
// pi_security (decryption), pi_zpool (inflate contexts) and pi_xref (navigation, pi_xref.h).
#ifndef KIV_PI_SOURCE_H
#define KIV_PI_SOURCE_H

#include "pc_core.h"
#include "pc_damage.h"
#include "pc_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct rux_source;
struct rux_xref;
struct rux_objstm;
struct z_stream_s;

// Token kinds; the numbers are stored and compared by callers.
enum rux_token : int {
    rux_tok_int = 0,
    rux_tok_real = 1,
    rux_tok_string = 2,
    rux_tok_name = 3,
    rux_tok_arr_open = 4,
    rux_tok_arr_close = 5,
    rux_tok_dict_open = 6,
    rux_tok_dict_close = 7,
    rux_tok_endobj = 8,
    rux_tok_endstream = 9,
    rux_tok_false = 10,
    rux_tok_null = 11,
    rux_tok_obj = 12,
    rux_tok_ref = 13,
    rux_tok_startxref = 14,
    rux_tok_stream = 15,
    rux_tok_trailer = 16,
    rux_tok_true = 17,
    rux_tok_xref = 18,
    rux_tok_f = 19,
    rux_tok_n = 20,
    rux_tok_eod = 21, // also: no lookahead pending
    rux_tok_illegal = 22,
    rux_tok_keyword = 23 // any keyword (fast scanner only)
};

// Input kinds of the lexer and of file locations.
enum : int { rux_in_file = 1, rux_in_objstm = 2, rux_loc_objstart = 16 };

// A file location: kind (low four bits the input kind, plus 16 at the first token of an
// object), the object being read when it was taken, and the offset of the token's first byte
// (inside the decoded object stream for kind 2). Kind 0 is no location.
struct rux_fileloc {
    int32_t kind;
    int32_t id;
    int64_t offset;
};

// Repair modes of the cross-reference.
enum rux_repair : int { rux_repair_force = 0, rux_repair_auto = 1, rux_repair_none = 2 };

// The properties block of an open source.
struct rux_props {
    int access; // 4: not encrypted
    const char *filename;
    int64_t filesize;
    int n_objects;
    int page_count;
    int version; // major x 100 + minor x 10 + extension level
    int64_t startxref;
    int tagged;
    int linearized;
    int metadata;
    int catalog;
    int info;
    int algorithm;
    int unsupported;
    int keylength;
    int permissions;
    int stream_method; // 1 Identity, 2 the standard crypt filter
    int string_method;
    int embedded_files;
    int empty_owner;
    int empty_user;
    int plain_metadata;
    int xref_stream; // object number of the last cross-reference stream, -1 for a table
    int repair;
    rux_fileloc trailer;
    // revisions 2 to 4: the trailer's /ID, which the keys are made with, is lost with damage and
    // no password opened the file with an empty one
    int id_lost;
};

// Decryption installed by the security handler for an encrypted document. Strings are decrypted
// in place; a stream gets a state from stream_begin that decrypts its data block by block.
struct rux_crypt_hook {
    void *opaque;
    // Decrypt a string of object (id, gen) in place; returns the plain length.
    int64_t (*decrypt_string)(void *opaque, int id, int gen, unsigned char *data, int64_t len);
    // Start a stream of object (id, gen); the first block is given so that a leading
    // initialisation vector can be taken from it: *used gets the bytes consumed.
    void *(*stream_begin)(void *opaque, int id, int gen, const unsigned char *first, int64_t len,
                          int64_t *used);
    // Decrypt one block in place (last: padding removed); returns the plain length.
    int64_t (*stream_block)(void *state, unsigned char *data, int64_t len, int last);
    void (*stream_end)(void *state);
};

// A callback source's procedures: read answers the bytes read (0 at the end), seek 0 or -1.
typedef size_t (*rux_read_fp)(void *handle, void *buffer, size_t count);
typedef int (*rux_seek_fp)(void *handle, int64_t offset);
typedef void (*rux_close_fp)(void *handle);

// The reader context of one document.
struct rux_context {
    pdc_core *core;
    std::string scratch; // for callers of the reader
    rux_source *src;
    rux_xref *xref;
    // The page number of each page object, its first where the tree lists it twice, as
    // kiv_rux_pg_each_page numbers them; made at the first question.
    std::optional<std::unordered_map<int, int>> page_numbers;
    // Measured stream lengths by object number, with the end-of-line bytes before "endstream"
    // left out of each; present only after a rebuild. Sparse: object numbers found by a rebuild
    // can be large.
    struct measured_length {
        int32_t length;
        int32_t eol;
    };
    std::optional<std::unordered_map<int32_t, measured_length>> stream_lengths;
    // Page-tree nodes whose dictionary could not be read, with the error they raised: asked
    // again (a tree can list one node many times) they raise it again without a new read. Each
    // keeps the pages it was known to hold when it broke (a page one, a node whose /Count was read
    // that count, -1 when not known): a lookup of a page after them passes them over.
    struct broken_node {
        int errnum;
        std::string msg;
        int64_t pages;
    };
    std::unordered_map<int, broken_node> broken_page_nodes;
    void *page_context;
};

rux_context *kiv_rux_new(pdc_core *core);
void kiv_rux_delete(rux_context *rux);

// Access states of an open source (rux_props.access).
enum : int {
    rux_access_none = 0,   // encrypted and not opened: only the unencrypted parts can be read
    rux_access_user = 1,   // opened with the user password
    rux_access_master = 2, // the owner password, or embedded files alone encrypted, no password
    rux_access_attachment = 3,
    rux_access_plain = 4 // not encrypted
};

// Encryption algorithm codes (rux_props.algorithm).
enum : int {
    rux_algo_unsupported = -1,
    rux_algo_none = 0,
    rux_algo_rc4_40 = 1,
    rux_algo_rc4_128 = 2,
    rux_algo_rc4_128_cf = 3,
    rux_algo_aes_128 = 4,
    rux_algo_ppklite_v2 = 5,
    rux_algo_ppklite_v4 = 6,
    rux_algo_aps = 7,
    rux_algo_ebx = 8,
    rux_algo_aes_256_r5 = 9,
    rux_algo_pubsec_v5 = 10,
    rux_algo_aes_256_r6 = 11
};

// The open sequence, run by both makers: header, version, cross-reference, Encrypt dictionary
// and authentication, catalog, page count. The password (null for none) is used only while
// authenticating and is never stored or logged. Returns normally when the document opened
// (access 1 to 4), when no password matched (access 0), and when its encryption is unsupported
// (access 0, error 4388 left pending in the core); everything else raises.
void rux_init_source(rux_context *rux, const char *password, int repair);

// A source over a core file, named after it; the source closes the file when it goes, also
// when the open sequence raises.
void kiv_rux_src_make(rux_context *rux, pdc_file *file, const char *password, int repair);
// A source over the caller's procedures, named "-- callback --", then the open sequence. close
// may be null; it is called when the source goes.
void kiv_rux_src_make_callback(rux_context *rux, void *handle, int64_t filesize, rux_read_fp read,
                               rux_seek_fp seek, rux_close_fp close, const char *password,
                               int repair);
// The first string of the trailer's /ID (empty when there is none).
const std::string &rux_src_doc_id(rux_context *rux);
// The PDF/A code cached by kiv_rux_src_get_pdfa (-1 until asked).
int &rux_src_pdfa_cache(rux_context *rux);
// The document's XMP packet, parsed once on first use (pi_standards) and deleted with the source.
struct pdc_xmp_packet;
struct rux_xmp_cache {
    bool read = false; // parsed (or found absent or broken) already
    int flag = 0;      // the check level it was parsed with
    pdc_xmp_packet *packet = nullptr;
};
rux_xmp_cache &rux_src_xmp_cache(rux_context *rux);
// The source record alone, attached to the context (no open sequence).
rux_source *rux_new_source(rux_context *rux, const char *filename);
// The file access of a source made by rux_new_source.
void rux_src_set_access(rux_context *rux, void *handle, int64_t filesize, rux_read_fp read,
                        rux_seek_fp seek, rux_close_fp close);
void kiv_rux_src_delete(rux_context *rux);
rux_props *kiv_rux_src_get_props(rux_context *rux);
// Whether damage that other readers read past is repaired (with a warning): repair modes force
// and auto; mode none reports it as an error.
bool rux_src_repairs(rux_context *rux);
// Damage met in the trailer whose "<<" is at dict, at the key or value at: the trailer ends there
// (resume -1) or goes on at resume.
bool rux_src_trailer_cut(rux_context *rux, int64_t dict, int64_t at, int64_t *resume);
void rux_src_set_trailer_cut(rux_context *rux, int64_t dict, int64_t at, int64_t resume);
const char *kiv_rux_src_fname(rux_context *rux);
// Installs (or with null removes) the decryption of strings and streams.
void kiv_rux_src_set_crypt(rux_context *rux, const rux_crypt_hook *hook, int encrypt_id);

// ---- token access (no side effects) --------------------------------------------------------
int kiv_rux_src_ctok(rux_context *rux);
int kiv_rux_src_ival(rux_context *rux);
int64_t kiv_rux_src_off_t_val(rux_context *rux);
double kiv_rux_src_rval(rux_context *rux);
const char *kiv_rux_src_sval(rux_context *rux);
// Bytes of the current token's text (a string may hold zero bytes).
int64_t rux_src_text_len(rux_context *rux);
int64_t kiv_rux_src_cpos(rux_context *rux);
int kiv_rux_src_curr_id(rux_context *rux);
int kiv_rux_src_curr_id2(rux_context *rux);
int kiv_rux_src_ival1(rux_context *rux); // generation of the current reference
int kiv_rux_src_nameid(rux_context *rux);
// The current string or name as UTF-8 in the context's scratch string.
const char *kiv_rux_src_sval_native(rux_context *rux, int *length);

// ---- locations -----------------------------------------------------------------------------
void kiv_rux_src_get_loc(rux_context *rux, rux_fileloc *loc);
int kiv_rux_src_equ_loc(const rux_fileloc *a, const rux_fileloc *b);
void kiv_rux_src_loc_reset(rux_fileloc *loc);
int kiv_rux_src_loc_valid(const rux_fileloc *loc);

// ---- raw bytes -----------------------------------------------------------------------------
int64_t kiv_rux_src_read_raw(rux_context *rux, void *buffer, int64_t count);
void kiv_rux_src_seek_raw(rux_context *rux, int64_t offset);
int64_t kiv_rux_src_tell_raw(rux_context *rux);

// ---- tokenizer -----------------------------------------------------------------------------
int kiv_rux_src_ntok(rux_context *rux);
int rux_src_ntok2(rux_context *rux);
int kiv_rux_src_enter_obj(rux_context *rux);
// Start decrypting data of the current object (the stream reader); returns the state (null
// when the source decrypts nothing) and the leading bytes used up.
void *kiv_rux_src_begin_decrypt(rux_context *rux, const unsigned char *data, int64_t len,
                                int64_t *used);

// ---- skipping ------------------------------------------------------------------------------
void kiv_rux_src_skip_obj(rux_context *rux, rux_fileloc *loc);
void kiv_rux_src_skip_entry(rux_context *rux);
void rux_src_skip_obj2(rux_context *rux);
int kiv_rux_src_end_arr(rux_context *rux);
// Whether the dictionary the lexer stands in ends here: on its ">>", or where damage is repaired
// on the "endobj" of an object cut inside it (a cut dictionary holds the entries before the
// cut, as other readers read it; the cut is logged and noted once).
int kiv_rux_src_end_dict(rux_context *rux);
// Whether the lexer stands on the end of an object cut inside a dictionary or array, where damage
// is repaired (no dictionary or array holds "endobj"): skipping stops there.
bool rux_src_at_cut(rux_context *rux);
// Damage read past at offset in the object being read (a dictionary read up to a cut, a name
// holding #00, a string over the limit), done as said and told by note, said once an offset:
// logged as a warning and kept for every output to say.
void rux_src_note_damage(rux_context *rux, int64_t offset, pdc_done done, std::string note);
// The notes of damage read past since *taken (the count taken before), in the order met; *taken
// becomes the count of all.
std::vector<pdc_damage> rux_src_take_damage_notes(rux_context *rux, size_t *taken);
// Where damage is repaired, passes over the tokens the lexer could not read (a stray '>' in an
// array) that the reader stands on.
void rux_src_pass_illegal(rux_context *rux);
// Skip in place: the current object, then read the next token.
void rux_src_skip_here(rux_context *rux);
// The same; false where damage is repaired and the array or dictionary runs into the end of a
// cut object (the lexer then stands on its "endobj").
bool rux_src_skip_value(rux_context *rux);
// Skip stream data after "stream"; with an object number, record the measured length.
int64_t kiv_rux_src_skip_stream(rux_context *rux, int num);

// ---- internal access for the cross-reference and stream units -----------------------------
void rux_src_set_readsize(rux_context *rux, int size);
// Lexical errors give illegal tokens instead of raising while set, as during a rebuild, so that
// damage can be skipped; answers the previous setting.
bool rux_src_set_lenient(rux_context *rux, bool on);
// The lenient setting for a scope, the previous one back at its end (or at end()).
class rux_lenient_scope
{
  public:
    rux_lenient_scope(rux_context *rux, bool on) : rux_(rux), was_(rux_src_set_lenient(rux, on)) {}
    ~rux_lenient_scope() { end(); }
    rux_lenient_scope(const rux_lenient_scope &) = delete;
    rux_lenient_scope &operator=(const rux_lenient_scope &) = delete;
    void end() { rux_src_set_lenient(rux_, was_); }

  private:
    rux_context *rux_;
    bool was_;
};
// Once per offset: whether damage skipped at offset is still to be logged (the trailer, where
// damage is skipped, is searched from its start each time).
bool rux_src_damage_unlogged(rux_context *rux, int64_t offset);
void kiv_rux_src_recover(rux_context *rux);
void rux_src_set_curr_id(rux_context *rux, int id);
void rux_src_set_objstart(rux_context *rux, bool on);
// Read from an object stream's decoded data (null: back to the file), up to the end of the
// object that pos lies in (rux_objstm::object_end).
void rux_src_use_objstm(rux_context *rux, rux_objstm *os, int64_t pos);
rux_objstm *rux_src_objstm(rux_context *rux);
int rux_src_input(rux_context *rux);
// Make the current token a null (a reference to a missing object).
void rux_src_set_null(rux_context *rux);
// Skip white space and comments; returns the next byte (-1 at the end) without consuming it.
int rux_src_peek_nonspace(rux_context *rux);

int64_t rux_src_header_offset(rux_context *rux);
// Whether strings of the current object are decrypted (rux_sec_strings_decrypted, pi_security.h);
// the switch turns it off for a while.
void rux_src_set_nodecrypt(rux_context *rux, bool on);

// Inflate contexts: the source's own when it is free, else z initialised for the caller.
z_stream_s *kiv_rux_src_get_zs(rux_context *rux, z_stream_s *z);
void kiv_rux_src_end_zs(rux_context *rux, z_stream_s *z);

#endif
