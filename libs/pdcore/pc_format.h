// The core's own printf engine. Locale-independent; hexadecimal digits are always upper case.
// Conversions: % s a T c d u x X (with l / ll) p f g. Unknown conversions raise 1908.
// Every buffer call carries its real size.
#ifndef KIV_PC_FORMAT_H
#define KIV_PC_FORMAT_H

#include "pc_core.h"

#include <cstdarg>
#include <cstddef>

struct pdc_file;

// Size modes of buffer destinations.
enum pdc_fmt_mode {
    pdc_fmt_unlimited = 0, // the caller guarantees room (size still given, checked as mode 1)
    pdc_fmt_limited = 1,   // raise 1909 when the text does not fit
    pdc_fmt_truncate = 2   // store what fits, silently
};

// Returns the length of the whole text (without NUL), also when it was truncated.
int kiv_pdc_vxprintf(pdc_core *core, int flags, int mode, char *buf, size_t size, pdc_file *fp,
                     const char *fmt, va_list ap);

int kiv_pdc_vsnprintf(pdc_core *core, char *buf, size_t size, const char *fmt, va_list ap);
int kiv_pdc_snprintf(pdc_core *core, char *buf, size_t size, const char *fmt, ...);
// Unlimited mode in name only: the caller's buffer size is always passed and enforced.
int kiv_pdc_sprintf(pdc_core *core, int flags, char *buf, size_t size, const char *fmt, ...);
int kiv_pdc_vsprintf(pdc_core *core, int flags, char *buf, size_t size, const char *fmt,
                     va_list ap);
int kiv_pdc_fprintf(pdc_core *core, pdc_file *fp, const char *fmt, ...);
int kiv_pdc_vfprintf(pdc_core *core, pdc_file *fp, const char *fmt, va_list ap);

// Hexadecimal text of bytes ("%s%02x" per byte with the separator). len 0: NUL-terminated input.
// Allocated in temporary memory when flags has 0x20, else with kiv_pdc_malloc (caller frees).
char *kiv_pdc_str2hexstr(pdc_core *core, const char *bytes, long len, const char *separator,
                         int flags, const char *caller);

// Pointers are printed as "0x" and hexadecimal digits, never as the C library's "(nil)".

#endif
