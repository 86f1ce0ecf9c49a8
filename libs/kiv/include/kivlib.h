/* Public interface of the KIV text-extraction engine; usable from C and C++.
 *
 * Ownership: the caller owns nothing the engine returns. Strings and records stay owned by the
 * engine object: text from KIV_get_text until the next text call on that page, a KIV_char_info
 * until the next KIV_get_char_info on that page, a KIV_image_info until the next
 * KIV_get_image_info or the page's close, converted strings as the core's string ring keeps
 * them. Copy what you keep.
 *
 * Errors: protect every block of calls but KIV_new with a try block (C++ callers: KIV_guard at
 * the end of this header):
 *
 *     KIV_TRY(kiv) {
 *         int doc = KIV_open_document(kiv, "a.pdf", 0, "");
 *         ...
 *     }
 *     KIV_CATCH(kiv) {
 *         fprintf(stderr, "error %d: %s\n", KIV_get_errnum(kiv), KIV_get_errmsg(kiv));
 *         KIV_delete(kiv);
 *     }
 *
 * An error that reaches the try block leaves the object in the error state: only
 * KIV_get_errnum, KIV_get_errmsg and KIV_delete work then. An error raised with no try block
 * open ends the process with exit status 99. Nothing in the try block that needs clean-up may
 * be skipped by the jump: keep C++ objects with destructors out of it. The frame is a POSIX
 * sigjmp_buf: strict ISO C callers define _POSIX_C_SOURCE. */
#ifndef KIV_KIVLIB_H
#define KIV_KIVLIB_H

#include <setjmp.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KIV_s KIV;

/* KIV_char_info.type: the character is the whole text of its glyph, the first or a further one
 * of a glyph with several characters, or a separator character. */
enum { KIV_CHAR_GLYPH = 0, KIV_CHAR_FIRST = 1, KIV_CHAR_FURTHER = 10, KIV_CHAR_SEPARATOR = 12 };

/* KIV_char_info.attributes, bits: subscript, superscript, drop cap, shadow, and of a
 * dehyphenated word the part before the hyphen, the hyphen itself and the part after it. */
enum {
    KIV_ATTR_SUB = 1,
    KIV_ATTR_SUP = 2,
    KIV_ATTR_DROPCAP = 4,
    KIV_ATTR_SHADOW = 8,
    KIV_ATTR_DEHYPHENATION_PRE = 16,
    KIV_ATTR_DEHYPHENATION_ARTIFACT = 32,
    KIV_ATTR_DEHYPHENATION_POST = 64
};

/* One character of the last text unit (see KIV_get_char_info). */
typedef struct {
    int uv;            /* Unicode value */
    int type;          /* KIV_CHAR_* */
    int unknown;       /* 1: the value is one of the document's unknown characters */
    int attributes;    /* KIV_ATTR_* bits */
    double x, y;       /* position in default page coordinates */
    double width;      /* advance; 0 for type 10 */
    double alpha;      /* text direction in degrees, (-180, 180] */
    double beta;       /* skew of the text's y axis in degrees, (-180, 180] */
    int fontid;        /* the n of the document's "fonts[n]" */
    double fontsize;   /* font size perpendicular to the text direction */
    int textrendering; /* text rendering mode */
} KIV_char_info;

/* One image placement of a page (see KIV_get_image_info). */
typedef struct {
    double x, y, width, height, alpha, beta;
    int imageid;
} KIV_image_info;

/* Null when memory, the core or ICU cannot be had. */
KIV *KIV_new(void);
void KIV_delete(KIV *kiv);
void KIV_set_option(KIV *kiv, const char *optlist);

/* Document handle, -1 on failure (KIV_get_errnum and KIV_get_errmsg tell why). len 0: a
 * null-terminated name; otherwise the byte length of a UTF-16 name. */
int KIV_open_document(KIV *kiv, const char *filename, int len, const char *optlist);
/* The data must stay valid until the document is closed unless the option "copy" is given. */
int KIV_open_document_mem(KIV *kiv, const void *data, size_t size, const char *optlist);
void KIV_close_document(KIV *kiv, int doc);

/* Page handle, -1 when the page content fails. */
int KIV_open_page(KIV *kiv, int doc, int pagenumber, const char *optlist);
void KIV_close_page(KIV *kiv, int page);
/* Next text unit, null at the end of the page; *len (may be null) counts characters (UTF-8),
 * UTF-16 units or code points. */
const char *KIV_get_text(KIV *kiv, int page, int *len);
const KIV_char_info *KIV_get_char_info(KIV *kiv, int page);
const KIV_image_info *KIV_get_image_info(KIV *kiv, int page);
/* Image format code written (10 TIFF, 20 JPEG, 30 JPEG 2000, 40 raw), -1 on failure. */
int KIV_write_image_file(KIV *kiv, int doc, int imageid, const char *optlist);
/* 1 when the page call was written into the document's KIVML (a failure recorded inside it
 * included). -1 when the call was refused (a null object, or an object in the error state):
 * nothing was written then, and 1 would report a page written that is not in the output. */
int KIV_process_page(KIV *kiv, int doc, int pagenumber, const char *optlist);

double KIV_zolt_get_number(KIV *kiv, int doc, const char *path, ...);
const char *KIV_zolt_get_string(KIV *kiv, int doc, const char *path, ...);
const unsigned char *KIV_zolt_get_stream(KIV *kiv, int doc, int *len, const char *optlist,
                                         const char *path, ...);

/* ordering: "utf16" (native), "utf16be" or "utf16le"; the size in bytes goes to *size. */
const char *KIV_utf8_to_utf16(KIV *kiv, const char *utf8string, const char *ordering, int *size);

int KIV_get_errnum(KIV *kiv);
const char *KIV_get_errmsg(KIV *kiv);

/* Try frame: kiv_jbuf opens a try level and returns its buffer (null for a null object);
 * kiv_catch closes it and answers non-zero when an engine error ended the block; kiv_rethrow
 * raises the current error again at the next outer level. */
sigjmp_buf *kiv_jbuf(KIV *kiv);
int kiv_catch(KIV *kiv);
int kiv_rethrow(KIV *kiv);

#define KIV_TRY(kiv)                                                                               \
    if ((kiv) != NULL)                                                                             \
        if (sigsetjmp(*kiv_jbuf(kiv), 1) == 0)
#define KIV_CATCH(kiv) if (kiv_catch(kiv))
#define KIV_RETHROW(kiv) kiv_rethrow(kiv)

#ifdef __cplusplus
}

/* C++ callers: runs body() inside a try frame of its own and gives the outcome as a value, so
 * that no call site writes the frame itself: 0 when the body ran through, else the number of the
 * engine error that ended it (the object is then in the error state; KIV_get_errmsg tells why).
 * A null object runs nothing and gives -1. The error leaves the body by a jump: the body may
 * call KIV functions and use what its caller owns, but must own nothing with a destructor.
 *
 *     std::vector<std::string> texts;               // owned outside the body
 *     int err = KIV_guard(kiv, [&] {
 *         int doc = KIV_open_document(kiv, "a.pdf", 0, "");
 *         ...
 *     });
 */
template <class Body> inline int KIV_guard(KIV *kiv, Body &&body)
{
    if (kiv == NULL)
        return -1;
    /* The engine jumps from its API boundary, never from a signal handler, and changes no
     * signal mask: the frame need not save one (that would be a system call per frame). */
    if (sigsetjmp(*kiv_jbuf(kiv), 0) == 0)
        body();
    if (!kiv_catch(kiv))
        return 0;
    const int errnum = KIV_get_errnum(kiv);
    return errnum != 0 ? errnum : -1;
}
#endif

#endif
