// Small locale-free utilities of the core: string comparison and duplication, trimming, string
// lists, strict number parsers, backslash escapes, printable forms, big-endian readers, byte
// swapping, PDF dates, environment variables, pseudo-random numbers and the core's quicksort.
//
// String functions are NULL-safe: the same pointer compares equal, NULL sorts first, duplicating
// NULL gives NULL. Duplicates end in two zero bytes so that UTF-16 strings stay terminated.
#ifndef KIV_PC_UTIL_H
#define KIV_PC_UTIL_H

#include "pc_core.h"
#include "pc_optparse.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// ---- conversion flags read here (bits of the text-conversion flag word) -------------------------
constexpr int PDC_CONV_WITHBOM = 0x4;         // put a UTF-8 byte-order mark in front
constexpr int PDC_CONV_NOBOM = 0x8;           // drop a leading UTF-8 byte-order mark
constexpr int PDC_CONV_TMPALLOC = 0x20;       // allocate in temporary memory
constexpr int PDC_CONV_MAXSTRLEN = 0x8000;    // kiv_pdc_strdup_ext keeps at most 256 bytes
constexpr int PDC_CONV_SWAPUTF16 = 0x2000000; // backslash escapes: UTF-16 units byte-swapped
constexpr int PDC_CONV_MAXLEN = 256;

// ---- comparison, length, duplication ----------------------------------------------------------
int kiv_pdc_strcmp(const char *s1, const char *s2);
// Bytes compared as signed chars; the difference of the first differing pair.
int kiv_pdc_strcmp_a(const char *s1, const char *s2);
// A-Z folded to a-z; the difference of the first differing folded (unsigned) bytes.
int kiv_pdc_stricmp(const char *s1, const char *s2);
int kiv_pdc_stricmp_a(const char *s1, const char *s2);
int kiv_pdc_strincmp(const char *s1, const char *s2, int n);

// Byte length of a UTF-16 string up to its first zero unit; the string must end in one (two zero
// bytes at an even offset), as every copy made by the duplication functions below does.
size_t kiv_pdc_wstrlen(const char *str);
// kiv_pdc_wstrlen for strings starting with a UTF-16 byte-order mark, else strlen.
size_t kiv_pdc_strlen(const char *str);

// Copies owned by the caller (kiv_pdc_free), raising the core's memory errors.
char *kiv_pdc_strdup(pdc_core *core, const char *str);
char *kiv_pdc_strdup2(pdc_core *core, const char *str, size_t n);
// Copy under the conversion flags above; with PDC_CONV_TMPALLOC it is temporary memory.
char *kiv_pdc_strdup_ext(pdc_core *core, const char *str, int flags, const char *caller);
char *kiv_pdc_strdup_withbom(pdc_core *core, const char *str);

size_t kiv_pdc_strspn(const char *str, const char *set);
// In-place edits; each returns its argument.
char *kiv_pdc_strtrim(char *str);
char *kiv_pdc_str2trim(char *str);
char *kiv_pdc_strtolower(char *str);
char *kiv_pdc_strtoupper(char *str);

// Binary search in n names sorted by strcmp: the index, or -1.
int kiv_pdc_name2idx(const char *const *names, int n, const char *name);

// ---- bytes and numbers -----------------------------------------------------------------------
int16_t kiv_pdc_get_be_short(const unsigned char *data);
uint16_t kiv_pdc_get_be_ushort(const unsigned char *data);
uint32_t kiv_pdc_get_be_ulong3(const unsigned char *data);
int32_t kiv_pdc_get_be_long(const unsigned char *data);
uint32_t kiv_pdc_get_be_ulong(const unsigned char *data);

// Swap each 2-byte (4-byte) unit of len bytes into target, or in place when target is NULL.
void kiv_pdc_swap_bytes2(char *buf, int len, char *target);
void kiv_pdc_swap_bytes4(char *buf, int len, char *target);

// Widen len bytes (0: NUL-terminated) to UTF-16 units or, for text format 10, UTF-32 values.
// Format 8: big-endian; 7 and 10: host order; any other: little-endian. No terminator.
void kiv_pdc_inflate_ascii(const char *bytes, int len, char *target, int textformat);

// The byte (unit size 1) or the host-order 16-bit unit (unit size 2) at index.
int kiv_pdc_get_string_value(const char *str, int index, int unitsize, bool swap);

// Integer parser flags.
constexpr int PDC_INT_UNSIGNED = 1;
constexpr int PDC_INT_CHAR = 2;  // the result is 8 bits wide
constexpr int PDC_INT_SHORT = 4; // 16 bits; neither: 32 bits
constexpr int PDC_INT_HEXADEC = 16;
constexpr int PDC_INT_NOPREFIX = 32;
constexpr int PDC_INT_OCTAL = 64;

// Strict parsers: no white space, the whole text must be the number, out of range fails. On
// failure the result is 0 (in the width the flags give) and false is returned; nothing raises.
bool kiv_pdc_str2integer(const char *text, int flags, void *result);
// Parses at most len bytes (a negative len: all) of a copy made with the duplication flags.
bool kiv_pdc_str2integer_ext(pdc_core *core, const char *text, int len, int dupflags, int flags,
                             void *result);
bool kiv_pdc_str2double(const char *text, double *result);

unsigned int kiv_pdc_rand(pdc_core *core);
void kiv_pdc_srand(pdc_core *core, unsigned int seed);

// The core's quicksort: the order of equal elements is the same on every platform.
typedef int (*pdc_compare_fp)(const void *a, const void *b);
void kiv_pdc_qsort(void *base, size_t count, size_t size, pdc_compare_fp compare);

// ---- text -----------------------------------------------------------------------------------
constexpr int PDC_SPLIT_ISOPTLIST = 1; // braces group
constexpr int PDC_SPLIT_ISARGLIST = 2; // double quotes group
constexpr int PDC_SPLIT_WITHBOM = 4;   // non-ASCII elements get a UTF-8 byte-order mark

// Split text at runs of separators (NULL: white space). Returns the element count, negated when
// the text ends inside braces or quotes. With a list the elements are stored in one buffer that
// the list's first entry points to; release it with kiv_pdc_cleanup_stringlist.
int kiv_pdc_split_stringlist(pdc_core *core, const char *text, const char *separators, int flags,
                             char ***list);
void kiv_pdc_cleanup_stringlist(pdc_core *core, char **list);

// Frees a string list when the scope ends, also while an error unwinds.
struct pdc_stringlist_guard {
    pdc_core *core;
    char **list;
    ~pdc_stringlist_guard() { kiv_pdc_cleanup_stringlist(core, list); }
};

// Resolve backslash escapes in place (units of one byte, or of two bytes for text format 7).
// Returns the new byte length, or -1 after 1574 / 1576 was raised (verbose) or only set. With a
// non-zero stopchar nothing is rewritten: returns the position of the first resolved stopchar and
// stores the position of the last unit of its escape in stoppos, or returns the byte length.
// The buffer must hold len bytes; a zero unit is written behind the result when it got shorter.
int kiv_pdc_subst_backslash(pdc_core *core, char *str, int len, int textformat, int convflags,
                            int stopchar, int *stoppos, bool verbose);

// Escape letters after a backslash and the codes they stand for.
extern const pdc_keylist pdc_ascii_escape_keylist[];

// String formats of printable forms (the log's string formats).
extern const pdc_keylist pdc_strform_keylist[];
enum pdc_strform {
    strform_readable = 0,
    strform_readable0 = 1,
    strform_octal = 2,
    strform_hex = 3,
    strform_java = 4,
    strform_cpp = 5
};

// Printable form of len bytes (0: NUL-terminated), at most maxchar bytes (units for "java")
// when maxchar is positive. The result is temporary memory.
const char *kiv_pdc_strprint(pdc_core *core, const char *str, int len, int maxchar, int strform);
bool kiv_pdc_logg_isprint(int code);

// Remove every UTF-8 byte-order mark of len bytes (0: NUL-terminated) and, unless nobom, put
// one in front when any was found. Returns the new byte length.
int kiv_pdc_move_utf8bom(char *str, int len, bool nobom);

// Move len bytes of a string from kiv_pdc_malloc into the core's ring of returned strings; the
// string is freed. The returned characters stay valid until ten more ring strings are taken.
const char *kiv_pdc_insert_ringstring(pdc_core *core, char *str, int len);

// Append text to the core's properties buffer when there is one; otherwise nothing.
void kiv_pdc_insert_propsbuf(pdc_core *core, const char *text);

// ---- time, environment, context -------------------------------------------------------------
struct pdc_time {
    int second;
    int minute;
    int hour;
    int mday;
    int wday;
    int month;  // 0-11
    int year;   // minus 1900
    int offset; // local offset from UTC in minutes, positive east of Greenwich
};

// Thread-safe localtime of the platform.
struct tm *pdc_localtime_r(const time_t *timer, struct tm *res);
void kiv_pdc_localtime(pdc_time *t);
void kiv_pdc_localtime_from_time_t(time_t timer, pdc_time *t);

// Room for every PDF date a pdc_time of 32-bit fields can give.
constexpr size_t PDC_PDF_DATE_SIZE = 96;
// "D:YYYYMMDDHHmmSS" and "Z" or "+HH'mm'" / "-HH'mm'"; the length stored (truncated to size).
int kiv_pdc_get_pdf_date(const pdc_time *t, char *buf, size_t size);
int kiv_pdc_get_timestr(char *buf, size_t size, int flags);

const char *kiv_pdc_getenv(pdc_core *core, const char *name);
// Temporary copy of a non-empty value; NULL or "" as they are.
const char *kiv_pdc_getenv_filename(pdc_core *core, const char *name);

bool kiv_pdc_check_context(const void *context);

// Raise errnum; arguments whose bit (1, 2, 4, 8) is in flags pass through the formatter's %a.
void kiv_pdc_ascii_error(pdc_core *core, int errnum, int flags, const char *parm1,
                         const char *parm2, const char *parm3, const char *parm4);

#endif
