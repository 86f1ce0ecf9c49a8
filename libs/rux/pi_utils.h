// Errors of the PDF reader: its error table and the raising functions that put the file name
// and the current token's offset into every message.
//
// The kiv_rux_* raising functions behave as the core's kiv_pdc_error: they return only when an
// error is already on its way (a clean-up path), and callers cope. Inside the reader the
// [[noreturn]] rux_fail_* forms are used; they are never called from clean-up code.
#ifndef KIV_PI_UTILS_H
#define KIV_PI_UTILS_H

#include "pi_source.h"

extern const pdc_error_info kiv_rux_errors[];
extern const int kiv_rux_errors_count;

// $1 file name, $2 offset of the current token ("0x%08llX"), $3 p3, $4 p4.
void kiv_rux_error(rux_context *rux, int errnum, const char *p3, const char *p4);
// The same error stored in the core without raising (offset as its low 32 bits).
void kiv_rux_set_errmsg(rux_context *rux, int errnum, const char *p3, const char *p4);
// The error that names the expected token kind (4304 for an illegal current token).
void kiv_rux_tokexp(rux_context *rux, int kind);
// 4362 at the end of data, else 4364 with the token's text.
void kiv_rux_unxtok(rux_context *rux);
void kiv_rux_logg_loc(rux_context *rux, const rux_fileloc *loc, const char *prefix,
                      const char *suffix);

[[noreturn]] void rux_fail(rux_context *rux, int errnum, const char *p3 = nullptr,
                           const char *p4 = nullptr);
// 4302 naming the unit and the check that failed.
[[noreturn]] void rux_fail_format(rux_context *rux, const char *unit, int check);
[[noreturn]] void rux_fail_tokexp(rux_context *rux, int kind);
[[noreturn]] void rux_fail_unxtok(rux_context *rux);
// Core internal error 1926 (unit, check).
[[noreturn]] void rux_fail_internal(rux_context *rux, const char *unit, int check);
// Core error with its own parameters (1922 and the like).
[[noreturn]] void rux_fail_core(rux_context *rux, int errnum, const char *p1, const char *p2);
// A named limit was hit: one log line naming it; the caller raises next.
void rux_limit_hit(rux_context *rux, const char *limit, long long value);
// A named limit was hit: logged, then raised as 4302 naming the limit and its value.
[[noreturn]] void rux_fail_limit(rux_context *rux, const char *limit, long long value);

// ---- standards identification ----------------------------------------------------------------
struct pdc_xmp_packet;

// The document's XMP packet from /Root/Metadata, or null when there is none or it cannot be
// read (the error is dropped). flag is the packet's check level. The caller deletes the packet.
pdc_xmp_packet *rux_get_document_xmp_packet(rux_context *rux, int flag);

// Index of value in a null-ended list (exact, byte-wise), -1 when absent or value is null.
int rux_check_value(const char *value, const char *const *list);

// PDF/A: 0 none, 1 PDF/A-1a, 2 -1b, 3 -2a, 4 -2b, 5 -2u, 6 -3a, 7 -3b, 8 -3u; cached.
void kiv_rux_src_get_pdfa(rux_context *rux, int *code, int flag);
// PDF/X: an identifier of the tables below or "none" (a constant text).
void kiv_rux_src_get_pdfx(rux_context *rux, const char **text, int flag);
// PDF/E 0, 1 or 2; PDF/UA 0 or 1; PDF/VT 0, 1 or 2. Each returns 1 when its XMP property was
// present. None of the five fails for a missing or broken packet.
int kiv_rux_src_get_pdfe(rux_context *rux, int *number, int flag);
int kiv_rux_src_get_pdfua(rux_context *rux, int *number, int flag);
int kiv_rux_src_get_pdfvt(rux_context *rux, int *number, int flag);

#endif
