// Errors of the PDF reader: its error table and the raising functions that put the file name
// and the current token's offset into every message.
//
// The kiv_rux_* raising functions behave as the core's kiv_pdc_error: they return only when an
// error is already on its way (a clean-up path), and callers cope. Inside the reader the
// [[noreturn]] rux_fail_* forms are used; they are never called from clean-up code.
#ifndef KIV_PI_ERRORS_H
#define KIV_PI_ERRORS_H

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
// A named limit (pi_limits.h) was hit: one log line naming it and the value; the caller raises
// next, with the limit in its message (rux_limit_text).
void rux_limit_hit(rux_context *rux, const char *limit, long long value);
// "limit 'NAME' exceeded": the message parameter that names a hit limit.
const char *rux_limit_text(rux_context *rux, const char *limit);
// Logs the hit limit and raises 4302 naming it: "(limit 'NAME' exceeded: VALUE)".
[[noreturn]] void rux_fail_limit(rux_context *rux, const char *limit, long long value);

#endif
