// Core context of one engine object: memory, numbered errors, try levels, temporary memory.
//
// Error model. Inside the engine an error is raised with kiv_pdc_error(); it never returns a
// failure code. The raise records the number and message in the core and then transfers control
// to the innermost try level:
//   * internal levels are C++ try blocks opened through kiv_pdc_try(): the raise throws
//     pdc_exception, every frame in between runs its destructors, and the level's catch reports
//     the error (kiv_pdc_catch_intern);
//   * an extern level is opened by the caller of the public interface with kiv_pdc_jbuf(core, 1)
//     and sigsetjmp() on the buffer it returns. Every public function runs its body through
//     kiv_pdc_api_boundary(): the exception is caught there, so all C++ frames of the call have
//     been destroyed, and only then does the boundary siglongjmp to the caller's buffer. No
//     longjmp ever crosses a frame that owns anything.
// A raise while an error is already pending returns to its caller instead of throwing; code on
// clean-up paths therefore has to cope with a raise that returns.
//
// Ownership: the core owns everything hanging off it; kiv_pdc_delete_core() releases it all.
#ifndef KIV_PC_CORE_H
#define KIV_PC_CORE_H

#include "pc_limits.h"

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

struct pdc_core_state;
struct pdc_logg;
struct pdc_mp;
struct pdc_bsrb;
struct pdc_bs;

typedef void (*pdc_error_fp)(void *opaque, int kind, const char *msg);
typedef void *(*pdc_alloc_fp)(void *opaque, size_t size, const char *caller);
typedef void *(*pdc_realloc_fp)(void *opaque, void *mem, size_t size, const char *caller);
typedef void (*pdc_free_fp)(void *opaque, void *mem);
typedef void (*pdc_destructor)(void *opaque, void *mem);

// The error kind passed to the error handler; the engine passes no other.
constexpr int PDC_ERROR_KIND = 12;
// Exit status of the process after an error that found no try level.
constexpr int PDC_FATAL_EXIT_STATUS = 99;

struct pdc_core {
    pdc_core_state *state;
    void *resources;     // resource list
    void *virtual_files; // first virtual file
    pdc_logg *logging;   // logging state, null until configured
    int logging_env_read;
    void *encoding_stack;
    void *private_glyphs;
    void *glyphlist_stack;
    int disable_pool;
    pdc_mp *bs_pool;
    pdc_mp *us_pool;
    int rand_seed;
    const char *product_name;
    const char *version;
    const char *full_version;
    char *binding; // owned
    int unicaplang;
    int objorient;
    int ptfrun;
    int filenamehandling;
    int apitextformat;
    int compatibility;
    int unique_number;
    int shutdownstrategy;
    void *opaque;
    pdc_bsrb *string_ring;
    long mmiolimit;
    // Properties buffer: texts that describe what was parsed (for example inline images),
    // collected only when someone sets it. Owned; deleted with the core.
    pdc_bs *propsbuf;
};

// One row of an error table; rows are in strictly ascending order of errnum.
struct pdc_error_info {
    int nparms;
    int errnum;
    const char *msg;
    const char *alt_msg;
};

// Thrown by a raise towards an internal try level. It carries nothing: number and message live in
// the core. Never caught anywhere but by kiv_pdc_try() and kiv_pdc_api_boundary() (clean-up
// handlers that rethrow aside).
struct pdc_exception {
};

// ---- creation and deletion -----------------------------------------------------------------
pdc_core *kiv_pdc_new_core(pdc_error_fp errorhandler, pdc_alloc_fp allocproc,
                           pdc_realloc_fp reallocproc, pdc_free_fp freeproc, void *opaque,
                           const char *prodname, const char *version, const char *full_version);
void kiv_pdc_delete_core(pdc_core *core);
void kiv_pdc_init_icu(pdc_core *core);

// ---- memory -------------------------------------------------------------------------------
// Each raises (1910 for size < 1, 1000 when the procedure fails) and returns null only when the
// raise returned because an error was already pending. Memory is released with kiv_pdc_free.
void *kiv_pdc_malloc(pdc_core *core, long size, const char *caller);
void *kiv_pdc_calloc(pdc_core *core, long size, const char *caller);
void *kiv_pdc_realloc(pdc_core *core, void *mem, long size, const char *caller);
void kiv_pdc_free(pdc_core *core, void *mem);

// Temporary memory: listed in the core, released (destructor first) when the public call ends,
// when freed with kiv_pdc_free_tmp, or when the core is deleted.
void *kiv_pdc_malloc_tmp(pdc_core *core, long size, const char *caller, void *opaque,
                         pdc_destructor destr);
void *kiv_pdc_calloc_tmp(pdc_core *core, long size, const char *caller, void *opaque,
                         pdc_destructor destr);
void *kiv_pdc_realloc_tmp(pdc_core *core, void *mem, long size, const char *caller);
void kiv_pdc_free_tmp(pdc_core *core, void *mem);
void kiv_pdc_insert_mem_tmp(pdc_core *core, void *mem, void *opaque, pdc_destructor destr);
void kiv_pdc_tmlist_init(pdc_core *core);
void kiv_pdc_tmlist_cleanup(pdc_core *core);
int kiv_pdc_tmlist_count(pdc_core *core);
int kiv_pdc_tmlist_capacity(pdc_core *core);

// ---- error tables -------------------------------------------------------------------------
constexpr int PDC_ERRTAB_SLOTS = 9;
void kiv_pdc_register_errtab(pdc_core *core, int slot, const pdc_error_info *table, int n);
// The core's own table (numbers 1000 to 1978), registered in slot 0 at creation.
extern const pdc_error_info kiv_pdc_core_errors[];
extern const int kiv_pdc_core_errors_count;
// Does the number exist in a registered table? (No panic.)
bool kiv_pdc_errnum_known(pdc_core *core, int errnum);

// ---- raising and catching -----------------------------------------------------------------
// Raise: returns only when another error is already pending (or a number -1 with none in
// flight and no try level, which ends the process like every raise without a level).
void kiv_pdc_error(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                   const char *parm3, const char *parm4);
void kiv_pdc_rethrow(pdc_core *core);
// Raise an error seen before once more, with the number and message it had then (a result
// remembered so that a broken object is not read again).
void kiv_pdc_error_again(pdc_core *core, int errnum, const char *msg);

// Resizes an array of `cap` entries to `ncap` entries, the entries past `cap` zeroed when `zero`
// is set; raises 1000 when the size does not fit a long. False after a raise that returned; the
// array and its capacity are then as they were.
template <class T>
bool kiv_pdc_grow_array(pdc_core *core, T *&arr, int &cap, int ncap, bool zero, const char *caller)
{
    long bytes = 0;
    if (kiv_pdc_mul_overflow(long(ncap), long(sizeof(T)), &bytes)) {
        kiv_pdc_error(core, 1000, caller, nullptr, nullptr, nullptr);
        return false;
    }
    auto *grown = static_cast<T *>(kiv_pdc_realloc(core, arr, bytes, caller));
    if (grown == nullptr)
        return false;
    if (zero && ncap > cap)
        memset(static_cast<void *>(grown + cap), 0, size_t(ncap - cap) * sizeof(T));
    arr = grown;
    cap = ncap;
    return true;
}

// Open a try level. For extern levels (flag 1) the returned buffer is filled by the caller with
// sigsetjmp(buf, 1); internal levels use kiv_pdc_try() instead and ignore the buffer.
sigjmp_buf *kiv_pdc_jbuf(pdc_core *core, int extern_flag);
void kiv_pdc_exit_try(pdc_core *core);
int kiv_pdc_catch_intern(pdc_core *core);
int kiv_pdc_catch_extern(pdc_core *core);
int kiv_pdc_try_level(pdc_core *core);
bool kiv_pdc_in_error(pdc_core *core); // error_pending

// Records a standard-library exception that reached a barrier (an internal try level or a public
// boundary) as the engine's error: std::bad_alloc becomes 1000, any other std::exception the
// internal error 1926. Called inside the barrier's handler while its level is still open.
void kiv_pdc_error_from_std(pdc_core *core, const std::exception &e);

// Closes an internal try level when an exception the barrier does not take (no std::exception)
// unwinds through it, so the level count stays right.
class pdc_try_scope
{
  public:
    explicit pdc_try_scope(pdc_core *core) : core_(core) { kiv_pdc_jbuf(core, 0); }
    ~pdc_try_scope()
    {
        if (open_)
            kiv_pdc_exit_try(core_);
    }
    pdc_try_scope(const pdc_try_scope &) = delete;
    pdc_try_scope &operator=(const pdc_try_scope &) = delete;
    // Closes the level as a catch and reports whether an error arrived.
    int catch_intern()
    {
        open_ = false;
        return kiv_pdc_catch_intern(core_);
    }

  private:
    pdc_core *core_;
    bool open_ = true;
};

// Internal try level around body(). Returns non-zero when an error arrived; the core is then out
// of the error state (the caller usually cleans up and rethrows). Standard-library exceptions
// from the body arrive as errors too (kiv_pdc_error_from_std).
template <class F> int kiv_pdc_try(pdc_core *core, F &&body)
{
    pdc_try_scope level(core);
    try {
        std::forward<F>(body)();
    } catch (const pdc_exception &) {
        // the level stays open: catch_intern below closes it and reports the error
    } catch (const std::exception &e) {
        kiv_pdc_error_from_std(core, e);
    }
    return level.catch_intern();
}

// Transfer to the innermost extern level after an error arrived at a public function.
[[noreturn]] void kiv_pdc_jump_extern(pdc_core *core);

// Run the body of a public function. An error raised inside, or a standard-library exception
// (kiv_pdc_error_from_std), leaves through the caller's extern try level, after every C++ frame
// of the body has been destroyed.
template <class F> auto kiv_pdc_api_boundary(pdc_core *core, F &&body) -> decltype(body())
{
    {
        try {
            return std::forward<F>(body)();
        } catch (const pdc_exception &) {
        } catch (const std::exception &e) {
            kiv_pdc_error_from_std(core, e);
        }
    }
    kiv_pdc_jump_extern(core);
}

// ---- messages -----------------------------------------------------------------------------
void kiv_pdc_set_errmsg(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                        const char *parm3, const char *parm4);
void kiv_pdc_push_errmsg(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                         const char *parm3, const char *parm4);
void kiv_pdc_pop_errmsg(pdc_core *core);
void kiv_pdc_warning(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                     const char *parm3, const char *parm4);
// Format into the next of four 2048-byte buffers (message arguments).
const char *kiv_pdc_errprintf(pdc_core *core, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

int kiv_pdc_get_errnum(pdc_core *core);
const char *kiv_pdc_get_errmsg(pdc_core *core);
void kiv_pdc_init_errnum(pdc_core *core);

// ---- public-call entry ---------------------------------------------------------------------
int kiv_pdc_enter_api(pdc_core *core, const char *name);
void kiv_pdc_set_apiname(pdc_core *core, const char *name);
const char *kiv_pdc_get_apiname(pdc_core *core);
// A string returned by a public call, in the public text format.
const char *kiv_pdc_exit_string_api(pdc_core *core, const char *utf8);

// Report an inconsistency of the error machinery through the error handler.
void kiv_pdc_panic(pdc_core *core, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
