// Byte and UTF-16 strings of the core, their pools and the ring of returned strings.
//
// pdc_bs is a growable byte string, pdc_us a growable string of UTF-16 code units. Both keep up to
// 16 units inside the object and move to a heap buffer when they grow. Objects from
// kiv_pdc_bs_new / kiv_pdc_us_new come from the core's pools (single allocations when the core's
// disable_pool is set) and are returned with the matching delete; objects embedded in other
// records are set up with the boot function and released with the shutdown function.
// Every function that grows a string may raise (1000, 1910); a raise that returns because an
// error is already pending leaves the string unchanged.
//
// pdc_bsrb is a ring of byte strings handed out in turn: a string from kiv_pdc_bsrb_next stays
// valid until the ring comes round to it again, n calls later. The core keeps one ring of 10
// (core->string_ring) for strings it returns without giving them away.
#ifndef KIV_PC_STRING_H
#define KIV_PC_STRING_H

#include "pc_core.h"

#include <cstddef>
#include <cstdint>

constexpr int PDC_STR_INLINE = 16; // units held inside the object

struct pdc_bs {
    pdc_core *core;
    uint8_t logg;   // log every change (class string, level 1)
    uint8_t single; // allocated singly, not from the pool
    char buf[PDC_STR_INLINE];
    char *heap;    // contents once they outgrew buf, else null
    uint32_t len;  // bytes in use
    uint32_t cap;  // bytes available, terminator included; 16 while inline
    uint32_t incr; // 0: doubling, else growth step
};

// The word finder keeps one per glyph: the byte fields last, so that none pads.
struct pdc_us {
    pdc_core *core;
    uint16_t *heap;
    uint16_t buf[PDC_STR_INLINE];
    uint32_t len; // units in use; the contents are never terminated
    uint32_t cap; // units available; 16 while inline
    uint32_t incr;
    uint8_t logg;
    uint8_t single;
};

// An empty string holding its contents in itself (the boot functions below).
template <class S> inline void pdc_str_boot(pdc_core *core, S *s)
{
    s->core = core;
    s->logg = 0;
    s->single = 0;
    s->heap = nullptr;
    s->len = 0;
    s->cap = PDC_STR_INLINE;
    s->incr = 0;
}

struct pdc_bsrb {
    pdc_core *core;
    int n;
    int next;        // index of the next string handed out
    pdc_bs *strings; // n strings, allocated on first use
};

// ---- pools (core creation and deletion) ----------------------------------------------------
// Creates core->bs_pool and core->us_pool; raises on failure. True when both exist.
bool kiv_pdc_init_strings(pdc_core *core);
void kiv_pdc_cleanup_strings(pdc_core *core);

// Capacity after growing from cap with the increment (0: doubling) until needed fits.
uint32_t kiv_pdc_bs_newcap(uint32_t cap, uint32_t incr, size_t needed);

// ---- byte strings -------------------------------------------------------------------------
pdc_bs *kiv_pdc_bs_new(pdc_core *core);
void kiv_pdc_bs_delete(pdc_bs *bs); // null is ignored
inline void kiv_pdc_bs_boot(pdc_core *core, pdc_bs *bs) { pdc_str_boot(core, bs); }
void kiv_pdc_bs_shutdown(pdc_bs *bs); // frees the heap buffer and boots again

void kiv_pdc_bs_write(pdc_bs *bs, const void *bytes, size_t n); // null or 0 bytes: nothing
void kiv_pdc_bs_puts(pdc_bs *bs, const char *s);                // null: nothing
void kiv_pdc_bs_putc(pdc_bs *bs, int c);
void kiv_pdc_bs_concat(pdc_bs *bs, const pdc_bs *other); // other may be bs itself
void kiv_pdc_bs_copy(pdc_bs *bs, const pdc_bs *other);   // other may be bs itself

void kiv_pdc_bs_rewrite(pdc_bs *bs);
// Empties and reserves room for n bytes; an increment below 16384 counts as 0.
void kiv_pdc_bs_rewrite2(pdc_bs *bs, long n, long incr);

// The contents, zero-terminated ("" when empty, a static string). Valid until the next change.
const char *kiv_pdc_bs_get_cptr(pdc_bs *bs);
inline size_t kiv_pdc_bs_length(const pdc_bs *bs) { return bs->len; }
void kiv_pdc_bs_tolower(pdc_bs *bs); // ASCII A-Z only
void kiv_pdc_bs_logg(pdc_bs *bs, const char *label);

// ---- UTF-16 strings -----------------------------------------------------------------------
pdc_us *kiv_pdc_us_new(pdc_core *core, const uint16_t *units, size_t n);
pdc_us *kiv_pdc_us_dup(const pdc_us *us);
void kiv_pdc_us_delete(pdc_us *us); // null is ignored
inline void kiv_pdc_us_boot(pdc_core *core, pdc_us *us) { pdc_str_boot(core, us); }
void kiv_pdc_us_shutdown(pdc_us *us);

void kiv_pdc_us_write(pdc_us *us, const uint16_t *units, size_t n);
// Appends the units straight in when they fit and nothing is logged (the hot paths' case);
// false, with nothing written, otherwise.
inline bool kiv_pdc_us_write_in_place(pdc_us *us, const uint16_t *units, size_t n)
{
    if (us->logg || units == nullptr || n > us->cap - us->len)
        return false;
    uint16_t *dst = (us->heap != nullptr ? us->heap : us->buf) + us->len;
    for (size_t i = 0; i < n; ++i)
        dst[i] = units[i];
    us->len += static_cast<uint32_t>(n);
    return true;
}
void kiv_pdc_us_putc(pdc_us *us, uint16_t unit);
// Makes room for n units in all, so that writes up to that length do not grow the string;
// nothing changes when there is room (or after a raise that returned).
void kiv_pdc_us_reserve(pdc_us *us, size_t n);
void kiv_pdc_us_concat(pdc_us *us, const pdc_us *other); // other may be us itself
void kiv_pdc_us_copy(pdc_us *us, const pdc_us *other);
// Replaces the contents by n units of source from position (source may be us itself);
// raises 1924 when the range is not inside the source.
void kiv_pdc_us_substr(pdc_us *us, const pdc_us *source, long position, long n);
void kiv_pdc_us_set(pdc_us *us, long index, uint16_t unit); // 1922 outside 0..len-1
void kiv_pdc_us_shorten(pdc_us *us, long n);                // only when longer
void kiv_pdc_us_rewrite(pdc_us *us);

// The contents (not terminated); a static empty string when the length is 0.
const uint16_t *kiv_pdc_us_get_cptr(const pdc_us *us);
inline size_t kiv_pdc_us_length(const pdc_us *us) { return us->len; }
void kiv_pdc_us_logg(pdc_us *us, const char *label);

// ---- ring of byte strings -----------------------------------------------------------------
pdc_bsrb *kiv_pdc_bsrb_new(pdc_core *core, int n); // n >= 1, else 1924
void kiv_pdc_bsrb_delete(pdc_bsrb *ring);          // null is ignored
pdc_bs *kiv_pdc_bsrb_next(pdc_bsrb *ring);         // emptied

#endif
