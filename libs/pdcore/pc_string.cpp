// Byte and UTF-16 strings, their pools and the ring of returned strings.
#include "pc_string.h"

#include "pc_limits.h"
#include "pc_logging.h"
#include "pc_pool.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace
{

// Also the smallest increment that kiv_pdc_bs_rewrite2 accepts and the smallest heap size it asks
// for when no increment is set.
constexpr uint32_t BIG_STEP = 16384; // growth step of large strings
// Up to this size capacities double from the old one. Above it they are rounded up to whole steps:
// 32769 units give 3 steps, 49152, where doubling would give 65536.
constexpr size_t BIG_FROM = 32768;   // sizes above this grow in BIG_STEP steps

const char empty_bytes[1] = {0};
// Two zero units, so that a reader looking for a 16-bit terminator at either byte offset stops.
const uint16_t empty_units[2] = {0, 0};

// The pointer goes stale as soon as reserve or drop_heap runs, so fetch it again after any growth.
// For a const string the result points to const units, because the inline array is const there.
template <class S> auto *contents(S *s) { return s->heap != nullptr ? s->heap : s->buf; }

// Resets cap together with heap, since cap must describe the buffer in use. len is left alone:
// callers have set it to 0 already, boot the string afterwards or free it.
template <class S> void drop_heap(S *s)
{
    if (s->heap != nullptr)
        kiv_pdc_free(s->core, s->heap);
    s->heap = nullptr;
    s->cap = PDC_STR_INLINE;
}

// Make room for `needed` units. False when a raise returned (the string is unchanged).
template <class S> bool reserve(S *s, size_t needed, const char *caller)
{
    using unit = std::remove_reference_t<decltype(s->buf[0])>;
    if (needed <= s->cap)
        return true;
    if (needed > PDC_STR_MAXUNITS) {
        kiv_pdc_error(s->core, 1000, caller, nullptr, nullptr, nullptr);
        return false;
    }
    // With cap 16, no increment and 40 units needed this gives 64. The string's fields are not
    // touched until the allocation has succeeded, which is what keeps it intact on failure.
    uint32_t ncap = kiv_pdc_bs_newcap(s->cap, s->incr, needed);
    long nbytes = static_cast<long>(ncap) * static_cast<long>(sizeof(unit));
    if (s->heap == nullptr) {
        auto *mem = static_cast<unit *>(kiv_pdc_malloc(s->core, nbytes, caller));
        if (mem == nullptr)
            return false;
        // Only the units in use move over. From here on the inline buffer is dead until drop_heap
        // or a boot makes it current again.
        memcpy(mem, s->buf, s->len * sizeof(unit));
        s->heap = mem;
    } else {
        // The result goes into a local first: overwriting heap with null on failure would lose the
        // only pointer to the old contents.
        auto *mem = static_cast<unit *>(kiv_pdc_realloc(s->core, s->heap, nbytes, caller));
        if (mem == nullptr)
            return false;
        s->heap = mem;
    }
    s->cap = ncap;
    return true;
}

// Append n units; `terminator` reserves one more unit. Data inside the string's own buffer
// (appending a string to itself) is found again after the buffer moved.
template <class S, class U>
bool append(S *s, const U *data, size_t n, size_t terminator, const char *caller)
{
    if (data == nullptr || n == 0)
        return true;
    // The addresses are compared as integers because ordering pointers into unrelated objects with
    // < has no defined result in C++.
    auto at = reinterpret_cast<uintptr_t>(data);
    auto old = reinterpret_cast<uintptr_t>(contents(s));
    // The test covers the whole capacity, not just the units in use, since growing may move all of
    // it.
    bool inside = at >= old && at < old + s->cap * sizeof(U);
    size_t offset = inside ? (at - old) / sizeof(U) : 0;
    // n is bounded by itself first, so that n + terminator cannot wrap around. The remaining room
    // is found by subtraction for the same reason.
    if (n > PDC_STR_MAXUNITS || n + terminator > PDC_STR_MAXUNITS - s->len) {
        kiv_pdc_error(s->core, 1000, caller, nullptr, nullptr, nullptr);
        return false;
    }
    if (!reserve(s, s->len + n + terminator, caller))
        return false;
    // Fetched after reserve, which may have replaced the buffer. For data from the string itself
    // the saved offset then leads to the same units in the new place, and memmove allows the
    // ranges to overlap.
    U *dst = contents(s);
    memmove(dst + s->len, inside ? dst + offset : data, n * sizeof(U));
    s->len += static_cast<uint32_t>(n);
    return true;
}

// A string that grows by doubling keeps its heap buffer for the next contents. One that got an
// increment from kiv_pdc_bs_rewrite2 gives the buffer back and returns to doubling.
template <class S> void rewrite(S *s)
{
    s->len = 0;
    if (s->incr != 0) {
        drop_heap(s);
        s->incr = 0;
    }
}

// Takes the object from the pool, or singly when pools are disabled or this one does not exist.
// The choice is kept in the object, so that delete_object frees it the same way even if the core's
// setting has changed since.
template <class S> S *new_object(pdc_core *core, pdc_mp *pool, const char *caller)
{
    bool single = core->disable_pool || pool == nullptr;
    void *mem = single ? kiv_pdc_malloc(core, sizeof(S), caller) : kiv_pdc_mp_alloc(pool);
    if (mem == nullptr)
        return nullptr;
    auto *s = static_cast<S *>(mem);
    // Must come before the two assignments below: booting clears single and logg.
    pdc_str_boot(core, s);
    s->single = single;
    s->logg = kiv_pdc_logg_is_enabled(core, 1, trc_string);
    return s;
}

template <class S> void delete_object(S *s, pdc_mp *pool)
{
    if (s == nullptr)
        return;
    pdc_core *core = s->core;
    // The heap buffer goes first, as the object holds the only pointer to it.
    drop_heap(s);
    if (s->single || pool == nullptr)
        kiv_pdc_free(core, s);
    else
        kiv_pdc_mp_free(pool, s);
}

} // namespace

// The second pool is tried only when the first exists. After a failure the first may remain in the
// core; kiv_pdc_cleanup_strings releases it.
bool kiv_pdc_init_strings(pdc_core *core)
{
    core->bs_pool = kiv_pdc_mp_new(core, sizeof(pdc_bs));
    if (core->bs_pool != nullptr)
        core->us_pool = kiv_pdc_mp_new(core, sizeof(pdc_us));
    return core->bs_pool != nullptr && core->us_pool != nullptr;
}

// Pooled strings must be deleted before this: delete_object takes a null pool as the sign of a
// single allocation and would pass pool memory to kiv_pdc_free.
void kiv_pdc_cleanup_strings(pdc_core *core)
{
    kiv_pdc_mp_delete(core->bs_pool);
    core->bs_pool = nullptr;
    kiv_pdc_mp_delete(core->us_pool);
    core->us_pool = nullptr;
}

uint32_t kiv_pdc_bs_newcap(uint32_t cap, uint32_t incr, size_t needed)
{
    if (needed <= cap)
        return cap;
    uint64_t ncap;
    if (incr != 0) {
        // Rounds the missing units up to whole increments. With cap 16, incr 100 and 250 needed,
        // (250 - 16 - 1) / 100 + 1 = 3 steps give 316; exactly 216 needed gives 2 steps and 216.
        ncap = cap + static_cast<uint64_t>(incr) * ((needed - cap - 1) / incr + 1);
    } else if (needed > BIG_FROM) {
        ncap = (needed + BIG_STEP - 1) / BIG_STEP * BIG_STEP;
    } else {
        // A capacity of 0 would stay 0 under doubling and the loop would not end, hence the start
        // at 1.
        ncap = cap != 0 ? cap : 1;
        while (ncap < needed)
            ncap *= 2;
    }
    // Callers bound `needed`; a large increment may still step past it.
    return ncap > PDC_STR_MAXUNITS ? static_cast<uint32_t>(needed) : static_cast<uint32_t>(ncap);
}

// ---- byte strings -------------------------------------------------------------------------

pdc_bs *kiv_pdc_bs_new(pdc_core *core)
{
    return new_object<pdc_bs>(core, core->bs_pool, "pdc_bs_new");
}

void kiv_pdc_bs_delete(pdc_bs *bs)
{
    if (bs != nullptr)
        delete_object(bs, bs->core->bs_pool);
}

void kiv_pdc_bs_shutdown(pdc_bs *bs)
{
    drop_heap(bs);
    pdc_str_boot(bs->core, bs);
}

namespace
{
// kiv_pdc_bs_write when the bytes need room, a log line or a copy inside the string itself.
[[gnu::noinline]] void write_slow(pdc_bs *bs, const void *bytes, size_t n)
{
    if (!append(bs, static_cast<const char *>(bytes), n, 1, "pdc_bs_write") || n == 0)
        return;
    if (bs->logg)
        kiv_pdc_bs_logg(bs, "byte string");
}
} // namespace

void kiv_pdc_bs_write(pdc_bs *bs, const void *bytes, size_t n)
{
    // the scanners' case: a few bytes from elsewhere with room for them and the terminator,
    // nothing to log, copied without a library call
    if (n <= 16 && !bs->logg && bytes != nullptr && bs->len < bs->cap && n < bs->cap - bs->len) {
        // The test above is strict, n < cap - len, so one byte stays free for the terminator that
        // kiv_pdc_bs_get_cptr writes later.
        char *dst = contents(bs);
        const auto *src = static_cast<const char *>(bytes);
        const auto from = reinterpret_cast<uintptr_t>(src);
        const auto own = reinterpret_cast<uintptr_t>(dst);
        // Bytes from the string's own buffer are left to append, which can deal with overlap; the
        // copies below assume separate ranges.
        if (from + n <= own || from >= own + bs->cap) {
            char *at = dst + bs->len;
            // Two fixed-size copies, one from each end, cover any length from 8 to 16 and may
            // overlap in the middle: for n = 11 they write bytes 0-7 and 3-10.
            if (n >= 8) {
                uint64_t head, tail;
                memcpy(&head, src, 8);
                memcpy(&tail, src + n - 8, 8);
                memcpy(at, &head, 8);
                memcpy(at + n - 8, &tail, 8);
            } else if (n >= 4) {
                // The same with 4-byte halves: n = 5 writes bytes 0-3 and 1-4.
                uint32_t head, tail;
                memcpy(&head, src, 4);
                memcpy(&tail, src + n - 4, 4);
                memcpy(at, &head, 4);
                memcpy(at + n - 4, &tail, 4);
            } else {
                for (size_t i = 0; i < n; ++i)
                    at[i] = src[i];
            }
            bs->len += static_cast<uint32_t>(n);
            return;
        }
    }
    write_slow(bs, bytes, n);
}

void kiv_pdc_bs_puts(pdc_bs *bs, const char *s)
{
    if (s != nullptr)
        kiv_pdc_bs_write(bs, s, strlen(s));
}

void kiv_pdc_bs_putc(pdc_bs *bs, int c)
{
    // the scanners add bytes one at a time: with room for the byte and the terminator and
    // nothing to log, it goes straight in
    if (!bs->logg && bs->len + 2 <= bs->cap) {
        // With cap 16 this path fills the string up to 15 bytes. The next byte needs 17 with the
        // terminator, so it takes the slow path and the capacity becomes 32.
        contents(bs)[bs->len++] = static_cast<char>(c);
        return;
    }
    char ch = static_cast<char>(c);
    kiv_pdc_bs_write(bs, &ch, 1);
}

void kiv_pdc_bs_concat(pdc_bs *bs, const pdc_bs *other)
{
    kiv_pdc_bs_write(bs, contents(other), other->len);
}

void kiv_pdc_bs_copy(pdc_bs *bs, const pdc_bs *other)
{
    if (bs == other)
        return;
    // Keeps the buffer and the growth increment, unlike kiv_pdc_bs_rewrite. The early return above
    // matters, because a self-copy would otherwise lose its length here.
    bs->len = 0;
    kiv_pdc_bs_write(bs, contents(other), other->len);
}

void kiv_pdc_bs_rewrite(pdc_bs *bs) { rewrite(bs); }

void kiv_pdc_bs_rewrite2(pdc_bs *bs, long n, long incr)
{
    bs->incr = incr >= static_cast<long>(BIG_STEP) && incr <= static_cast<long>(PDC_STR_MAXUNITS)
                   ? static_cast<uint32_t>(incr)
                   : 0;
    bs->len = 0;
    // Up to 15 bytes and their terminator fit into the object itself, so any heap buffer is given
    // back.
    if (n < PDC_STR_INLINE) {
        drop_heap(bs);
        return;
    }
    if (n >= static_cast<long>(PDC_STR_MAXUNITS)) {
        kiv_pdc_error(bs->core, 1000, "pdc_bs_rewrite2", nullptr, nullptr, nullptr);
        return;
    }
    size_t wanted = static_cast<size_t>(n) + 1;
    // With an increment the first buffer is exactly as large as asked. Without one it is at least
    // 16384: n = 100 gives 16384, n = 20000 gives 32768 and n = 40000 gives 49152.
    uint32_t size =
        bs->incr != 0 ? static_cast<uint32_t>(wanted) : kiv_pdc_bs_newcap(BIG_STEP, 0, wanted);
    if (bs->heap == nullptr) {
        auto *mem = static_cast<char *>(kiv_pdc_malloc(bs->core, size, "pdc_bs_rewrite2"));
        if (mem == nullptr)
            return;
        bs->heap = mem;
        bs->cap = size;
    } else if (bs->cap < size) {
        auto *mem =
            static_cast<char *>(kiv_pdc_realloc(bs->core, bs->heap, size, "pdc_bs_rewrite2"));
        if (mem == nullptr)
            return;
        bs->heap = mem;
        bs->cap = size;
    }
}

const char *kiv_pdc_bs_get_cptr(pdc_bs *bs)
{
    if (bs->len == 0)
        return empty_bytes;
    char *p = contents(bs);
    // There is room for this byte because each way of adding bytes keeps len below cap. Writing it
    // here spares the appending functions from keeping a terminator up to date.
    p[bs->len] = 0;
    return p;
}

void kiv_pdc_bs_tolower(pdc_bs *bs)
{
    char *p = contents(bs);
    for (uint32_t i = 0; i < bs->len; ++i) {
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] + ('a' - 'A'));
    }
    if (bs->logg)
        kiv_pdc_bs_logg(bs, "byte string");
}

void kiv_pdc_bs_logg(pdc_bs *bs, const char *label)
{
    if (kiv_pdc_logg_is_enabled(bs->core, 3, trc_string)) {
        kiv_pdc_logg_hexdump(bs->core, label, "\t\t", kiv_pdc_bs_get_cptr(bs),
                             static_cast<int>(bs->len));
        return;
    }
    // The contents may hold zero bytes: the log shows them up to the first one.
    kiv_pdc_logg(bs->core, "\t%s: \"%s\"\n", label, kiv_pdc_bs_get_cptr(bs));
}

// ---- UTF-16 strings -----------------------------------------------------------------------

pdc_us *kiv_pdc_us_new(pdc_core *core, const uint16_t *units, size_t n)
{
    pdc_us *us = new_object<pdc_us>(core, core->us_pool, "pdc_us_new");
    if (us == nullptr)
        return nullptr;
    // No terminator is reserved, so 16 units still fit inline. Null units give an empty string,
    // whatever n says.
    if (!append(us, units, n, 0, "pdc_us_write")) {
        kiv_pdc_us_delete(us);
        return nullptr;
    }
    return us;
}

// Copies the contents only: the new string starts with doubling growth and its own logging
// setting.
pdc_us *kiv_pdc_us_dup(const pdc_us *us) { return kiv_pdc_us_new(us->core, contents(us), us->len); }

void kiv_pdc_us_delete(pdc_us *us)
{
    if (us != nullptr)
        delete_object(us, us->core->us_pool);
}

void kiv_pdc_us_shutdown(pdc_us *us)
{
    drop_heap(us);
    pdc_str_boot(us->core, us);
}

void kiv_pdc_us_write(pdc_us *us, const uint16_t *units, size_t n)
{
    // a few units with room and nothing to log (a glyph's values) go straight in
    if (n <= 8 && kiv_pdc_us_write_in_place(us, units, n))
        return;
    if (!append(us, units, n, 0, "pdc_us_write") || n == 0)
        return;
    if (us->logg)
        kiv_pdc_us_logg(us, "Unic string");
}

void kiv_pdc_us_putc(pdc_us *us, uint16_t unit)
{
    if (!us->logg && us->len < us->cap) { // room and nothing to log: straight in
        // All of cap may be used, as UTF-16 contents carry no terminator.
        contents(us)[us->len++] = unit;
        return;
    }
    kiv_pdc_us_write(us, &unit, 1);
}

void kiv_pdc_us_reserve(pdc_us *us, size_t n)
{
    if (n > us->cap)
        reserve(us, n, "pdc_us_reserve");
}

void kiv_pdc_us_concat(pdc_us *us, const pdc_us *other)
{
    kiv_pdc_us_write(us, contents(other), other->len);
}

void kiv_pdc_us_copy(pdc_us *us, const pdc_us *other)
{
    if (us == other)
        return;
    us->len = 0;
    kiv_pdc_us_write(us, contents(other), other->len);
}

void kiv_pdc_us_substr(pdc_us *us, const pdc_us *source, long position, long n)
{
    // The end is checked by subtraction, so position + n cannot overflow. With 10 units and
    // position 4, n = 7 is refused since only 6 remain.
    if (position < 0 || n < 0 || position > static_cast<long>(source->len) ||
        n > static_cast<long>(source->len) - position) {
        kiv_pdc_error(us->core, 1924, "pdc_us_substr", nullptr, nullptr, nullptr);
        return;
    }
    if (us == source) {
        // Emptying could drop the buffer the units come from: move them down in place.
        uint16_t *p = contents(us);
        memmove(p, p + position, static_cast<size_t>(n) * sizeof(uint16_t));
        us->len = static_cast<uint32_t>(n);
        if (us->logg)
            kiv_pdc_us_logg(us, "Unic string");
        return;
    }
    kiv_pdc_us_rewrite(us);
    kiv_pdc_us_write(us, contents(source) + position, static_cast<size_t>(n));
}

void kiv_pdc_us_set(pdc_us *us, long index, uint16_t unit)
{
    if (index < 0 || index >= static_cast<long>(us->len)) {
        kiv_pdc_error(us->core, 1922, kiv_pdc_errprintf(us->core, "%ld", index), "pdc_us_set",
                      nullptr, nullptr);
        return;
    }
    contents(us)[index] = unit;
    if (us->logg)
        kiv_pdc_us_logg(us, "Unic string");
}

void kiv_pdc_us_shorten(pdc_us *us, long n)
{
    if (n < 0) {
        kiv_pdc_error(us->core, 1924, "pdc_us_shorten", nullptr, nullptr, nullptr);
        return;
    }
    if (n < static_cast<long>(us->len))
        us->len = static_cast<uint32_t>(n);
}

void kiv_pdc_us_rewrite(pdc_us *us) { rewrite(us); }

const uint16_t *kiv_pdc_us_get_cptr(const pdc_us *us)
{
    return us->len == 0 ? empty_units : contents(us);
}

void kiv_pdc_us_logg(pdc_us *us, const char *label)
{
    if (kiv_pdc_logg_is_enabled(us->core, 3, trc_string)) {
        kiv_pdc_logg_hexdump(us->core, label, "\t\t", reinterpret_cast<const char *>(contents(us)),
                             static_cast<int>(us->len * 2));
        return;
    }
    // The formatter reads a length of 0 as "up to a terminator": an empty string is printed
    // as such, since its contents carry none.
    if (us->len == 0)
        kiv_pdc_logg(us->core, "\t%s: \"\"\n", label);
    else
        kiv_pdc_logg(us->core, "\t%s: \"%T\"\n", label,
                     reinterpret_cast<const char *>(contents(us)), static_cast<int>(us->len * 2));
}

// ---- ring of byte strings -----------------------------------------------------------------

pdc_bsrb *kiv_pdc_bsrb_new(pdc_core *core, int n)
{
    if (n < 1) {
        kiv_pdc_error(core, 1924, "pdc_bsrb_new", nullptr, nullptr, nullptr);
        return nullptr;
    }
    auto *ring = static_cast<pdc_bsrb *>(kiv_pdc_malloc(core, sizeof(pdc_bsrb), "pdc_bsrb_new"));
    if (ring == nullptr)
        return nullptr;
    ring->core = core;
    ring->n = n;
    ring->next = 0;
    ring->strings = nullptr;
    return ring;
}

void kiv_pdc_bsrb_delete(pdc_bsrb *ring)
{
    if (ring == nullptr)
        return;
    pdc_core *core = ring->core;
    if (ring->strings != nullptr) {
        // The strings were all booted in one go by kiv_pdc_bsrb_next, so each can be shut down
        // even if it was never handed out.
        for (int i = 0; i < ring->n; ++i)
            kiv_pdc_bs_shutdown(&ring->strings[i]);
        kiv_pdc_free(core, ring->strings);
    }
    kiv_pdc_free(core, ring);
}

pdc_bs *kiv_pdc_bsrb_next(pdc_bsrb *ring)
{
    if (ring->strings == nullptr) {
        auto *strings = static_cast<pdc_bs *>(kiv_pdc_malloc(
            ring->core, static_cast<long>(ring->n) * static_cast<long>(sizeof(pdc_bs)),
            "pdc_bsrb_next"));
        if (strings == nullptr)
            return nullptr;
        for (int i = 0; i < ring->n; ++i)
            kiv_pdc_bs_boot(ring->core, &strings[i]);
        // Stored only after all strings are booted, as kiv_pdc_bsrb_delete shuts down all n once
        // this pointer is set.
        ring->strings = strings;
    }
    pdc_bs *bs = &ring->strings[ring->next];
    // Wraps round: in a ring of 10 index 9 is followed by 0. The string's old contents are emptied
    // just below, which ends the validity of what an earlier caller got.
    ring->next = (ring->next + 1) % ring->n;
    kiv_pdc_bs_rewrite(bs);
    return bs;
}
