// Internals of the reader's source shared by the units that make it up: the source record, its
// read buffers and byte-level access. pi_source holds the record and its buffers, pi_lexer the
// tokenizer, pi_security the decryption, pi_open the open sequence, pi_zpool the inflate
// contexts. Nothing outside these units includes this header.
#ifndef KIV_PI_SOURCE_IMPL_H
#define KIV_PI_SOURCE_IMPL_H

#include "pi_errors.h"
#include "pi_objstm.h"
#include "pi_source.h"

#include <map>
#include <set>
#include <string>
#include <zlib.h>

struct pdc_crypt_input;
struct pdc_cryptctx;

inline constexpr int rux_src_buffer_size = 4096;
inline constexpr int rux_src_read_size = 4096;
inline constexpr int rux_src_buffers = 8; // read buffers kept, each rux_src_buffer_size bytes

struct rux_buffer {
    unsigned char
        mem[1 + rux_src_buffer_size]; // mem[0]: room for one byte pushed back at the start
    int64_t start = 0;                // file offsets of the bytes held: [start, end)
    int64_t end = 0;
    uint64_t used = 0; // when a seek last landed here
    rux_buffer *next = nullptr;
    unsigned char *data() { return mem + 1; }
};

struct rux_source {
    rux_context *rux = nullptr;
    std::string fname;
    rux_props props{};
    // the /Count of a page tree that claims more pages than the file holds objects (the page
    // count is then the pages the tree reaches), else 0
    int claimed_pages = 0;
    int64_t objects_held = 0; // the objects the table holds, set with claimed_pages
    int64_t header_offset = 0;

    void *handle = nullptr;
    rux_read_fp read = nullptr;
    rux_seek_fp seek = nullptr;
    rux_close_fp close = nullptr;

    rux_buffer *cur = nullptr;
    int nbuf = 0;
    uint64_t clock = 0; // seeks so far, for the buffers' recency
    unsigned char *rp = nullptr;
    unsigned char *rend = nullptr;
    bool filepos = true;
    int readsize = rux_src_read_size;

    int input = rux_in_file;
    rux_objstm *os = nullptr;
    int64_t os_pos = 0;
    int64_t os_end = 0; // where the object read ends: the next entry's offset, or the data's end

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

    bool lenient = false; // lexical errors are illegal tokens, as while a scan rebuilds the table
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

    // searches for "endstream": start -> offset found (-1: none up to the end of the file);
    // no "endstream" begins in [start, found)
    std::map<int64_t, int64_t> endstream_scans;

    std::string doc_id;                   // first string of the trailer's /ID
    pdc_crypt_input *crypt_in = nullptr;  // the authenticated password's record (file key)
    pdc_cryptctx *str_ctx = nullptr;      // decrypts strings, one after the other
    int pdfa = -1;                        // cached PDF/A code, -1 until asked
    std::set<int64_t> damage_logged;      // offsets of damage skipped and logged
    std::vector<pdc_damage> damage_notes; // damage read past (a cut dictionary...)
    // Damage in a trailer that runs to the end of the data or nests beyond the limit: the
    // offset of its "<<" (-1: none), of the key or value, and where the trailer goes on after
    // it (-1: it ends there).
    int64_t trailer_cut_dict = -1;
    int64_t trailer_cut_at = -1;
    int64_t trailer_cut_resume = -1;
    rux_xmp_cache xmp; // the parsed /Root/Metadata

    std::string &text() { return texts[ti]; }
};

// ---- byte level (pi_source)
// ----------------------------------------------------------------------

// Reads the next block of the file into the current buffer; the first byte, or -1 at the end.
int rux_src_refill(rux_context *rux);
// Moves the file to offset (4302 when that fails).
void rux_src_seek_file(rux_context *rux, int64_t offset);

inline int64_t rux_src_tell(const rux_source *s)
{
    if (s->input == rux_in_objstm)
        return s->os_pos;
    return s->cur->start + (s->rp - s->cur->mem - 1);
}

inline int rux_src_getb(rux_context *rux)
{
    rux_source *s = rux->src;
    if (s->input == rux_in_objstm)
        return s->os_pos < s->os_end ? s->os->data[static_cast<size_t>(s->os_pos++)] : -1;
    if (s->rp < s->rend)
        return *s->rp++;
    return rux_src_refill(rux);
}

// Only one byte is ever pushed back between two reads.
inline void rux_src_ungetb(rux_context *rux, int c)
{
    if (c < 0)
        return;
    rux_source *s = rux->src;
    if (s->input == rux_in_objstm) {
        if (s->os_pos == 0)
            rux_fail_format(rux, "pi_source", 2);
        --s->os_pos;
        return;
    }
    --s->rp;
    *s->rp = static_cast<unsigned char>(c);
}

// ---- lexer internals (pi_lexer)
// ------------------------------------------------------------------

// First byte after white space and comments, -1 at the end of data.
int rux_lex_skip_ws(rux_context *rux);
// Makes the current token a null.
void rux_lex_make_null(rux_source *s);

#endif
