// Input streams: a stream object read through its chain of decode filters.
//
// A chain is a raw stage reading the stream's bytes from the file (decrypting them when the
// document's encryption applies) and one decoder stage per /Filter entry above it. Callers read
// from the top stage and close it, which closes the whole chain. A stream whose filters cannot
// be decoded is no error here: opening gives none (or the stages that could be built).
#ifndef KIV_PI_ISTREAM_H
#define KIV_PI_ISTREAM_H

#include "pi_source.h"

struct rux_istream;

struct rux_filterinfo {
    int main;      // index of the main filter, -1 when there is none
    int decodable; // 1 when every filter up to the main one is decoded
};

enum : int {
    rux_istr_partial = 2,  // give the stages built so far at a filter that cannot be decoded
    rux_istr_stopmain = 4, // stop before the main filter
    rux_istr_separate = 1  // contents: report each boundary between streams as -1
};

// With the source on a stream dictionary. Returns the top stage or null.
rux_istream *kiv_rux_istr_open(rux_context *rux, int flags);
// The raw stage alone (undecoded data), null when its encryption cannot be handled.
rux_istream *kiv_rux_istr_native(rux_context *rux);
// Up to count decoded bytes; 0 at the end; -1 once at a boundary of separate contents.
int kiv_rux_istr_read(rux_istream *is, void *buffer, int count);
// Closes the whole chain below and including is. Never raises.
void kiv_rux_istr_close(rux_istream *is);
// The joined streams of a page's /Contents at loc; unsupported set to 1 when a filter cannot
// be decoded.
rux_istream *kiv_rux_istr_contents(rux_context *rux, const rux_fileloc *loc, int *unsupported,
                                   int flags);
int kiv_rux_istr_length(rux_istream *is);
int kiv_rux_istr_curr_id(rux_istream *is);
void kiv_rux_istr_filterinfo(rux_context *rux, rux_filterinfo *info);
int kiv_rux_istr_supported(rux_context *rux);

// A stream cut short: its data end before its /Length says ("endobj" or the file's end comes
// first, or "endstream" well before it; a /Length that ends inside the keyword is the writer's
// miscount). It is read as far as its data go, in every repair mode; its raw stage keeps what
// was cut, for the reader of the part it is to say so.
struct rux_cut_stream {
    int num = -1;         // the stream's object number
    int64_t declared = 0; // its /Length
    int64_t taken = 0;    // the bytes read
};
// Whether the stream of the chain below is was cut short, or one of the joined content streams
// read so far; the first such to *cut.
bool kiv_rux_istr_cut(const rux_istream *is, rux_cut_stream *cut);

#endif
