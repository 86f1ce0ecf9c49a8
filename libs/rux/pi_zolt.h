// zolt: the read-only query interface over one open document.
//
// Every question is a path ("pages[%d]/width", "/Root/Lang", "length:bookmarks") formatted like
// printf, and every answer is a number, a string or stream data with one of nine types. One
// zolt_context serves one open document; it does not own the reader context it is attached to.
//
// Lifetime of answers: a string built for an answer (names, strings, labels, full field names)
// lives in the context's ring of ten strings and stays valid until ten more such strings have
// been built; strings of the simple pseudo objects point into the source's properties or into
// constant tables and live while the document is open; stream data lives in the context until
// the next stream query. Every function here may raise (pi_errors.h) unless it says otherwise;
// an error leaves the context usable.
#ifndef KIV_PI_ZOLT_H
#define KIV_PI_ZOLT_H

#include "pi_source.h"

#include <cstdarg>
#include <cstdint>

struct zolt_context;
struct zolt_rctx;

// Access modes (zoltmode).
enum : int { zolt_mode_minimum = 0, zolt_mode_full = 2 };

// Answer types; 9 (joined page contents) and 10 (a count under "length:") occur only inside the
// evaluation and are reported as 7 and 2.
enum zolt_type : int {
    zolt_null = 0,
    zolt_boolean = 1,
    zolt_number = 2,
    zolt_name = 3,
    zolt_string = 4,
    zolt_array = 5,
    zolt_dict = 6,
    zolt_stream = 7,
    zolt_fstream = 8,
    zolt_contents = 9,
    zolt_count = 10
};

// Values of the number "images[%d]/mergetype": an image made of merged fragments, and one of
// the fragments merged into another (0: neither).
constexpr int ZOLT_MERGE_ARTIFICIAL = 1;
constexpr int ZOLT_MERGE_FRAGMENT = 2;
// Stored besides ZOLT_MERGE_FRAGMENT (kiv_rux_zolt_set_imgtype) for a fragment that stands alone
// on some page too; such an image answers 0. Merging is per page: whether an image stands on a
// page is told by that page's records, never by this document-wide value.
constexpr int ZOLT_MERGE_STANDALONE = 4;

// The name of a type number 0 to 8 (9 gives "stream", 10 "number").
const char *kiv_rux_zolt_type_name(int type);

// A context for the core; none when core is none. Deleted with kiv_rux_zolt_delete.
zolt_context *kiv_rux_zolt_new(pdc_core *core);
// Attaches the context to an open reader context (not owned) and fixes the access mode.
void kiv_rux_zolt_openrux(zolt_context *z, rux_context *rux);
// Frees the context and everything it built; the reader context is not touched. Null is ignored.
void kiv_rux_zolt_delete(zolt_context *z);
// The zolt id of the object the source stands on: its object number at the first token of an
// indirect object, else a new id above the object count that names the current location.
int kiv_rux_zolt_getid(zolt_context *z);
rux_context *kiv_rux_zolt_rux(zolt_context *z);

// A context attached to rux for the life of the scope.
struct zolt_scope {
    zolt_context *z;
    zolt_scope(pdc_core *core, rux_context *rux) : z(kiv_rux_zolt_new(core))
    {
        kiv_rux_zolt_openrux(z, rux);
    }
    ~zolt_scope() { kiv_rux_zolt_delete(z); }
    zolt_scope(const zolt_scope &) = delete;
    zolt_scope &operator=(const zolt_scope &) = delete;
};

// The getters. getstr answers UTF-8 text (see above for its lifetime). getstream answers the
// data and its length (none for length 0); length may be none. The option list of getstream
// takes "keepfilter" (boolean) and "convert" ("none" or "unicode").
double kiv_rux_zolt_getnum(zolt_context *z, const char *fmt, ...);
double kiv_rux_zolt_vgetnum(zolt_context *z, const char *fmt, va_list ap);
const char *kiv_rux_zolt_getstr(zolt_context *z, const char *fmt, ...);
const char *kiv_rux_zolt_vgetstr(zolt_context *z, const char *fmt, va_list ap);
const char *kiv_rux_zolt_getstream(zolt_context *z, int64_t *length, const char *optlist,
                                   const char *fmt, ...);
const char *kiv_rux_zolt_vgetstream(zolt_context *z, int64_t *length, const char *optlist,
                                    const char *fmt, va_list ap);

// What kiv_rux_zolt_readstream reads of a stream: its data decoded (as getstream answers it),
// stored (as getstream answers it with "keepfilter": decoded up to the main filter), or raw (the
// bytes of the file, decrypted only).
enum zolt_read : int { zolt_read_decoded = 0, zolt_read_stored = 1, zolt_read_raw = 2 };

// The data of the stream (or string) at the path, handed to put piece by piece in order, at
// most max bytes: decoding stops there. The answer is the number of bytes handed over, or -1
// when the data holds more than max (the first max bytes were handed over). The context keeps
// no copy: what put keeps is the only one.
using zolt_put = void (*)(void *user, const char *data, size_t length);
int64_t kiv_rux_zolt_readstream(zolt_context *z, int64_t max, zolt_read how, zolt_put put,
                                void *user, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));

struct rux_cut_stream;
// Whether the stream the last kiv_rux_zolt_readstream read was cut short (its data end before
// its /Length says; read as far as they go): the stream to *cut.
bool kiv_rux_zolt_read_cut(zolt_context *z, rux_cut_stream *cut);

// The same into a container of bytes (std::string, std::vector<uint8_t>), emptied first: true
// when it holds the whole data, false when the data holds more than max bytes (the container
// then holds the first max). On a raise the container holds what was read so far.
template <class Bytes, class... Args>
bool kiv_rux_zolt_read(zolt_context *z, Bytes *out, int64_t max, zolt_read how, const char *fmt,
                       Args... args)
{
    out->clear();
    auto put = [](void *user, const char *data, size_t length) {
        auto *o = static_cast<Bytes *>(user);
        o->insert(o->end(), data, data + length);
    };
    return kiv_rux_zolt_readstream(z, max, how, put, out, fmt, args...) >= 0;
}

// The resource context of the resource pseudo objects; none until they are built.
zolt_rctx *kiv_zolt_get_rctx(zolt_context *z);

// The image registry and the font metrics of the resource pseudo objects (records in
// pi_zoltres.h). An image or font index that is not listed raises the internal error 1926.
struct zolt_img_desc;
struct zolt_img_info;
struct zolt_font_props;
// An artificial image merged from component images: its index (an equal one registered before
// answers its own index).
int kiv_rux_zolt_register_img(zolt_context *z, const zolt_img_desc *desc);
void kiv_rux_zolt_set_imgtype(zolt_context *z, int image, int value);
void kiv_rux_zolt_get_ip_img(zolt_context *z, int image, zolt_img_info *out);
// Overwrites the six metrics of font resource font with those of props; nothing happens for a
// font not listed.
void kiv_rux_zolt_set_font_data(zolt_context *z, int font, const zolt_font_props *props);

#endif
