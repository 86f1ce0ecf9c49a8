// Core context, memory, error tables, try levels and messages.
#include "pc_core.h"

#include "pc_damage.h"
#include "pc_encoding.h"
#include "pc_format.h"
#include "pc_limits.h"
#include "pc_logging.h"
#include "pc_mt.h"
#include "pc_optparse.h"
#include "pc_resource.h"
#include "pc_string.h"
#include "pc_unicode.h"
#include "pc_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unicode/uclean.h>
#include <unicode/unorm2.h>

namespace
{

// Holds the state of one library context and the services built on it: allocation, numbered error
// tables, try levels, messages and the entry check of public calls. A raise finds the template by
// number, builds the text in msg_buffer and throws, or calls the error handler and ends the
// process when no try level is open. The flag error_pending ties the parts together: while it is
// set, further numbered raises return silently, so allocation can yield null and callers test for
// it. Temporary blocks are kept in a list that cleanup or deletion of the core empties.
// kiv_pdc_new_core must come before everything else.
constexpr int MSG_BUFSIZE = 10240;
constexpr int FORMAT_BUFSIZE = 2048;
constexpr int FORMAT_BUFFERS = 4;
constexpr int APINAME_SIZE = 32;
constexpr int PARM_MAXLEN = 256;
constexpr int TRY_INITIAL = 10;
constexpr int TMLIST_CHUNK = 20;
constexpr int PANIC_MAXLEN = 2048;

// One open try level. Raises unwind with a C++ exception; the jump buffer serves
// kiv_pdc_jump_extern, which insists on a set extern_flag.
struct pdc_try_level {
    sigjmp_buf jbuf;
    int extern_flag;
};

// A run of table rows that share the same thousand: first = 1000 stands for the numbers 1000 to
// 1999. rows points into the registered table, which is not copied and so must outlive the core.
struct pdc_errtab_block {
    int first;
    int n;
    const pdc_error_info *rows;
};

struct pdc_errslot {
    pdc_errtab_block *blocks;
    int count;
};

// A temporary block with its optional destructor, which is called as destr(opaque, mem) before the
// block itself is freed.
struct pdc_tmp_entry {
    void *mem;
    pdc_destructor destr;
    void *opaque;
};

} // namespace

// Allocated and zeroed in kiv_pdc_new_core with memset and released without destructors, so
// members must be plain data for which zero bytes are a valid start.
struct pdc_core_state {
    pdc_try_level *try_stack;
    int try_capacity;
    // Index of the innermost open level in try_stack, -1 when none is open.
    int try_level;
    // The try level at the last kiv_pdc_enter_api. A raise at or below it is logged as the last
    // exception, one above it as nested.
    int api_level;
    // Set by a raise. kiv_pdc_catch_intern clears it, kiv_pdc_catch_extern leaves it set.
    int error_pending;
    // Owned text put in front of messages until a raise uses it up or kiv_pdc_pop_errmsg frees it.
    char *msg_prefix;
    char msg_buffer[MSG_BUFSIZE];
    // Used in rotation by kiv_pdc_errprintf, so that a single message can take four formatted
    // arguments at once.
    char format_buffers[FORMAT_BUFFERS][FORMAT_BUFSIZE];
    int format_index;
    int error_number;
    // Tells the catch functions whether the body of the try raised; cleared whenever a level is
    // opened.
    int thrown;
    char api_name[APINAME_SIZE];
    pdc_error_fp error_handler;
    void *opaque;
    pdc_errslot error_slots[PDC_ERRTAB_SLOTS];
    pdc_alloc_fp alloc_proc;
    pdc_realloc_fp realloc_proc;
    pdc_free_fp free_proc;
    pdc_tmp_entry *tmp_entries;
    int tmp_capacity;
    int tmp_count;
    int icu_done;
    const pdc_option_def *secret_options;
    bool budget_spent; // of the document being read (pc_damage.h)
};

void kiv_pdc_set_secret_options(pdc_core *core, const pdc_option_def *defs)
{
    // The table is not copied, so it must stay alive as long as the core may read it.
    core->state->secret_options = defs;
}

const pdc_option_def *kiv_pdc_secret_options(const pdc_core *core)
{
    return core != nullptr ? core->state->secret_options : nullptr;
}

namespace
{

void *default_malloc(void *, size_t size, const char *) { return malloc(size); }
void *default_realloc(void *, void *mem, size_t size, const char *) { return realloc(mem, size); }
void default_free(void *, void *mem) { free(mem); }

void default_errorhandler(void *, int, const char *msg)
{
    fprintf(stderr, "fatal exception: %s\n", msg);
    exit(PDC_FATAL_EXIT_STATUS);
}

// Bounded append into a fixed buffer; returns the new length.
size_t append_bounded(char *buf, size_t len, size_t cap, const char *src, size_t n)
{
    // One byte is kept back for the terminating null. With cap 8 and len 5 the room is 2, so
    // appending "abcd" adds "ab" and returns 7.
    if (len + 1 >= cap)
        return len;
    size_t room = cap - 1 - len;
    if (n > room)
        n = room;
    memcpy(buf + len, src, n);
    len += n;
    buf[len] = 0;
    return len;
}

// The first block whose thousand contains errnum decides: when the number is missing there, the
// other slots are not searched. The binary search relies on ascending rows, which
// kiv_pdc_register_errtab checks.
const pdc_error_info *find_error(pdc_core_state *st, int errnum)
{
    for (const pdc_errslot &slot : st->error_slots) {
        for (int b = 0; b < slot.count; ++b) {
            const pdc_errtab_block &blk = slot.blocks[b];
            if (errnum < blk.first || errnum >= blk.first + 1000)
                continue;
            int lo = 0, hi = blk.n - 1;
            while (lo <= hi) {
                int mid = lo + (hi - lo) / 2;
                if (blk.rows[mid].errnum == errnum)
                    return &blk.rows[mid];
                if (blk.rows[mid].errnum < errnum)
                    lo = mid + 1;
                else
                    hi = mid - 1;
            }
            return nullptr;
        }
    }
    return nullptr;
}

// Build the message of errnum into msg_buffer. Returns false after a panic that returned.
bool make_message(pdc_core *core, int errnum, const char *parms[4], bool drop_prefix)
{
    pdc_core_state *st = core->state;
    const pdc_error_info *ei = find_error(st, errnum);
    if (ei == nullptr) {
        kiv_pdc_panic(core, "Internal error: unknown error number %d", errnum);
        return false;
    }
    const char *tmpl = ei->alt_msg != nullptr ? ei->alt_msg : ei->msg;

    // The buffer may currently hold one of the arguments (a warning repeating a message), so the
    // text is assembled aside and copied in at the end.
    std::string out;
    // A raise passes drop_prefix and uses the prefix up; warnings and stored reasons leave it in
    // place for the next message.
    if (st->msg_prefix != nullptr) {
        out += st->msg_prefix;
        if (drop_prefix)
            kiv_pdc_pop_errmsg(core);
    }
    // The next kiv_pdc_errprintf starts at the first buffer again. Arguments already formatted
    // stay readable here, since the buffers themselves are not touched.
    st->format_index = 0;

    for (const char *p = tmpl; *p; ++p) {
        if (*p != '$') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == 0)
            break; // a trailing '$' is dropped
        // Inserts a parameter, cut to PARM_MAXLEN bytes. The template "index $1 in $2" with "7"
        // and null gives "index 7 in ?".
        if (*p >= '1' && *p <= '4') {
            const char *arg = parms[*p - '1'];
            if (arg == nullptr)
                arg = "?";
            out.append(arg, strnlen(arg, PARM_MAXLEN));
        } else {
            out += *p; // "$$" and "$x" insert the character
        }
    }

    if (core->unicaplang) {
        size_t pos;
        // Removes UTF-8 byte order marks that came in with the arguments or the template. The
        // search restarts from the front, so a mark formed by joining the bytes around a removed
        // one goes too.
        while ((pos = out.find("\xEF\xBB\xBF")) != std::string::npos)
            out.erase(pos, 3);
    }
    st->msg_buffer[0] = 0;
    // Text beyond MSG_BUFSIZE - 1 bytes is cut off.
    append_bounded(st->msg_buffer, 0, MSG_BUFSIZE, out.data(), out.size());
    return true;
}

// Makes room for one more entry; false when the growth failed with an error already pending.
bool tmlist_reserve(pdc_core *core)
{
    pdc_core_state *st = core->state;
    if (st->tmp_count < st->tmp_capacity)
        return true;
    // The list grows in steps of 20 entries. Its first growth passes a null array, which
    // kiv_pdc_realloc treats as a plain allocation.
    int ncap = st->tmp_capacity + TMLIST_CHUNK;
    auto *n = static_cast<pdc_tmp_entry *>(kiv_pdc_realloc(
        core, st->tmp_entries, static_cast<long>(ncap * sizeof(pdc_tmp_entry)), "pdc_tmlist_grow"));
    if (n == nullptr)
        return false;
    st->tmp_entries = n;
    st->tmp_capacity = ncap;
    return true;
}

// The caller has reserved room.
void tmlist_append(pdc_core *core, void *mem, void *opaque, pdc_destructor destr)
{
    pdc_core_state *st = core->state;
    st->tmp_entries[st->tmp_count++] = {mem, destr, opaque};
    kiv_pdc_logg_cond(core, 2, trc_memory, "\tTemporary memory %p was created\n", mem);
}

// Searches from the newest entry, so if an address is listed twice, the later one is found.
int find_tmp(pdc_core_state *st, void *mem)
{
    for (int i = st->tmp_count - 1; i >= 0; --i)
        if (st->tmp_entries[i].mem == mem)
            return i;
    return -1;
}

void log_exception(pdc_core *core, const char *kind)
{
    pdc_core_state *st = core->state;
    kiv_pdc_logg(core, "[%s exception %d in %s]", kind, st->error_number,
                 st->error_number == 0 ? "" : st->api_name);
    kiv_pdc_logg(core, "[\"%s\"]\n\n", st->msg_buffer);
}

// Checks that ICU's data loads with the data every text needs (the normalisation tables), not
// with u_init, which loads the converter aliases that nothing here uses.
int pdc_init_icu_cb(pdc_core *core)
{
    UErrorCode status = U_ZERO_ERROR;
    unorm2_getNFKDInstance(&status);
    // ICU's warning codes also differ from U_ZERO_ERROR and therefore raise 1968 as well. The
    // instance belongs to ICU and must not be closed.
    if (status != U_ZERO_ERROR)
        kiv_pdc_error(core, 1968, kiv_pdc_errprintf(core, "%d", static_cast<int>(status)), nullptr,
                      nullptr, nullptr);
    return 1;
}

int pdc_shutdown_icu_cb(pdc_core *)
{
    // Drops ICU's data for the whole process and not just for one core, which is why it is reached
    // through kiv_pdc_mt_shutdown_once.
    u_cleanup();
    return 1;
}

} // namespace

// ---- creation and deletion -------------------------------------------------------------------

pdc_core *kiv_pdc_new_core(pdc_error_fp errorhandler, pdc_alloc_fp allocproc,
                           pdc_realloc_fp reallocproc, pdc_free_fp freeproc, void *opaque,
                           const char *prodname, const char *version, const char *full_version)
{
    if (errorhandler == nullptr)
        errorhandler = default_errorhandler;
    // The procedures are taken as a set. Without an allocator the given realloc and free are
    // replaced too, because a block must go back to the allocator it came from.
    if (allocproc == nullptr) {
        allocproc = default_malloc;
        reallocproc = default_realloc;
        freeproc = default_free;
    }

    // Calls the procedure directly, since kiv_pdc_malloc needs a core whose state is already
    // filled in.
    auto *st =
        static_cast<pdc_core_state *>(allocproc(opaque, sizeof(pdc_core_state), "pdc_new_core"));
    if (st == nullptr)
        return nullptr;
    auto *core = static_cast<pdc_core *>(allocproc(opaque, sizeof(pdc_core), "pdc_new_core"));
    if (core == nullptr) {
        freeproc(opaque, st);
        return nullptr;
    }

    memset(core, 0, sizeof(pdc_core));
    core->state = st;
    core->rand_seed = 1;
    core->product_name = prodname;
    core->version = version;
    core->full_version = full_version;
    kiv_pdc_init_filenamehandling(core);
    core->compatibility = 200;
    core->opaque = opaque;
    core->mmiolimit = PDC_MMIO_DEFAULT_LIMIT;

    memset(st, 0, sizeof(pdc_core_state));
    st->alloc_proc = allocproc;
    st->realloc_proc = reallocproc;
    st->free_proc = freeproc;
    st->opaque = opaque;
    st->error_handler = errorhandler;
    st->error_pending = 1; // a raise during creation returns at once
    st->try_level = -1;
    st->api_level = -1;
    st->try_capacity = TRY_INITIAL;
    st->try_stack = static_cast<pdc_try_level *>(
        allocproc(opaque, TRY_INITIAL * sizeof(pdc_try_level), "pdc_new_core"));
    if (st->try_stack == nullptr) {
        freeproc(opaque, core);
        freeproc(opaque, st);
        return nullptr;
    }

    // Must run while error_pending is still set: no message can be built before the table exists.
    // If its allocation fails, slot 0 stays empty, and the test of strings_ok notices that.
    kiv_pdc_register_errtab(core, 0, kiv_pdc_core_errors, kiv_pdc_core_errors_count);
    st->error_pending = 0;

    // A raise here must not end the process: creation reports failure by returning null.
    auto make_strings = [core] {
        if (kiv_pdc_init_strings(core))
            core->string_ring = kiv_pdc_bsrb_new(core, 10);
    };
    // The order of the tests matters: the strings are set up only once the error table is there,
    // so that a raise inside the try finds its message.
    bool strings_ok = st->error_slots[0].count != 0 && kiv_pdc_try(core, make_strings) == 0 &&
                      core->string_ring != nullptr;
    if (!strings_ok) {
        // Undoes the creation by hand. The strings go first because their cleanup is still given
        // the core; the state goes last.
        kiv_pdc_bsrb_delete(core->string_ring);
        kiv_pdc_cleanup_strings(core);
        if (st->error_slots[0].blocks != nullptr)
            freeproc(opaque, st->error_slots[0].blocks);
        freeproc(opaque, st->try_stack);
        freeproc(opaque, core);
        freeproc(opaque, st);
        return nullptr;
    }
    return core;
}

// Accepts null. The order is what counts here: resources, strings and temporary blocks go while
// the log, the error tables and the memory procedures still work, and the state and the core
// themselves go at the end.
void kiv_pdc_delete_core(pdc_core *core)
{
    if (core == nullptr)
        return;
    pdc_core_state *st = core->state;

    pdc_time lt;
    kiv_pdc_localtime(&lt);
    kiv_pdc_logg(core, "[%04d-%02d-%02d %02d:%02d:%02d]\n", lt.year + 1900, lt.month + 1, lt.mday,
                 lt.hour, lt.minute, lt.second);

    // Shuts ICU down only if this core went through kiv_pdc_init_icu.
    if (st->icu_done) {
        kiv_pdc_mt_shutdown_once(core, 0, pdc_shutdown_icu_cb);
        st->icu_done = 0;
    }

    kiv_pdc_delete_reslist(core);
    kiv_pdc_delete_filesystem(core);
    kiv_pdc_delete_encodingstack(core);
    kiv_pdc_delete_pglyphtab(core);
    kiv_pdc_delete_global_gliststack(core);
    kiv_pdc_bsrb_delete(core->string_ring);
    core->string_ring = nullptr;
    kiv_pdc_bs_delete(core->propsbuf);
    core->propsbuf = nullptr;
    kiv_pdc_cleanup_strings(core);
    if (core->binding != nullptr) {
        kiv_pdc_free(core, core->binding);
        core->binding = nullptr;
    }

    kiv_pdc_pop_errmsg(core);
    // Destructors of temporary blocks run here, so the entry array can be freed only afterwards.
    kiv_pdc_tmlist_cleanup(core);
    if (st->tmp_entries != nullptr)
        kiv_pdc_free(core, st->tmp_entries);
    st->tmp_entries = nullptr;
    st->tmp_capacity = 0;

    kiv_pdc_delete_logg(core);
    for (pdc_errslot &slot : st->error_slots) {
        if (slot.blocks != nullptr)
            kiv_pdc_free(core, slot.blocks);
        slot.blocks = nullptr;
        slot.count = 0;
    }

    // Copied out of the state because the core is freed after it. The direct calls are needed
    // because kiv_pdc_free reads the state on its way.
    pdc_free_fp freeproc = st->free_proc;
    void *opaque = st->opaque;
    freeproc(opaque, st->try_stack);
    freeproc(opaque, st);
    freeproc(opaque, core);
}

void kiv_pdc_init_icu(pdc_core *core)
{
    if (core->state->icu_done)
        return;
    kiv_pdc_mt_init_once(core, 0, pdc_init_icu_cb);
    // Set after the check, so that if 1968 is raised out of the call above, the next call tries
    // again.
    core->state->icu_done = 1;
}

// ---- memory ----------------------------------------------------------------------------------

static void *pdc_alloc(pdc_core *core, long size, const char *caller, bool zero)
{
    pdc_core_state *st = core->state;
    // Asked once, so the lines before and after the allocation appear together or not at all.
    bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_memory);
    if (logg)
        kiv_pdc_logg(core, zero ? "\ttry to calloc %ld bytes\n" : "\ttry to malloc %ld bytes\n",
                     size);
    // The raise returns only while another error is pending. One byte is then allocated, so that
    // the caller still gets a valid block.
    if (size < 1) {
        kiv_pdc_error(core, 1910, caller, nullptr, nullptr, nullptr);
        size = 1;
    }
    void *mem = st->alloc_proc(st->opaque, static_cast<size_t>(size), caller);
    // Null reaches the caller only when an error was already pending; otherwise the raise throws
    // or ends the process. Callers must therefore still test the result.
    if (mem == nullptr) {
        kiv_pdc_error(core, 1000, caller, nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (logg)
        kiv_pdc_logg(core,
                     zero ? "\t%p calloced, size=%ld, called from \"%s\"\n"
                          : "\t%p malloced, size=%ld, called from \"%s\"\n",
                     mem, size, caller);
    if (zero)
        memset(mem, 0, static_cast<size_t>(size));
    return mem;
}

void *kiv_pdc_malloc(pdc_core *core, long size, const char *caller)
{
    return pdc_alloc(core, size, caller, false);
}

void *kiv_pdc_calloc(pdc_core *core, long size, const char *caller)
{
    return pdc_alloc(core, size, caller, true);
}

void *kiv_pdc_realloc(pdc_core *core, void *mem, long size, const char *caller)
{
    // Lets growing arrays start out as a null pointer without a separate first allocation.
    if (mem == nullptr)
        return kiv_pdc_malloc(core, size, caller);

    pdc_core_state *st = core->state;
    bool logg = kiv_pdc_logg_is_enabled(core, 1, trc_memory);
    if (logg)
        kiv_pdc_logg(core, "\ttry to realloc %p to %ld bytes\n", mem, size);
    if (size < 1) {
        kiv_pdc_error(core, 1910, caller, nullptr, nullptr, nullptr);
        size = 1;
    }
    // The old address is logged before the call, since the pointer may no longer be used once the
    // block has moved.
    if (logg)
        kiv_pdc_logg(core, "\t%p realloced to\n", mem);
    void *nmem = st->realloc_proc(st->opaque, mem, static_cast<size_t>(size), caller);
    // A failed realloc leaves the old block allocated, so the caller must keep its own pointer
    // until it has seen a result that is not null.
    if (nmem == nullptr) {
        kiv_pdc_error(core, 1000, caller, nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (logg)
        kiv_pdc_logg(core, "\t%p new, size=%ld, called from \"%s\"\n", nmem, size, caller);
    return nmem;
}

// Null is accepted and is not passed on to the free procedure.
void kiv_pdc_free(pdc_core *core, void *mem)
{
    pdc_core_state *st = core->state;
    if (kiv_pdc_logg_is_enabled(core, 1, trc_memory))
        kiv_pdc_logg(core, "\t%p freed\n", mem);
    if (mem != nullptr)
        st->free_proc(st->opaque, mem);
}

// The list grows before the block is allocated, so a failing growth leaves nothing behind.
void *kiv_pdc_malloc_tmp(pdc_core *core, long size, const char *caller, void *opaque,
                         pdc_destructor destr)
{
    if (!tmlist_reserve(core))
        return nullptr;
    void *mem = kiv_pdc_malloc(core, size, caller);
    if (mem != nullptr)
        tmlist_append(core, mem, opaque, destr);
    return mem;
}

void *kiv_pdc_calloc_tmp(pdc_core *core, long size, const char *caller, void *opaque,
                         pdc_destructor destr)
{
    if (!tmlist_reserve(core))
        return nullptr;
    void *mem = kiv_pdc_calloc(core, size, caller);
    if (mem != nullptr)
        tmlist_append(core, mem, opaque, destr);
    return mem;
}

// The block is the core's from here on: when the list cannot grow, it is released at once.
void kiv_pdc_insert_mem_tmp(pdc_core *core, void *mem, void *opaque, pdc_destructor destr)
{
    bool room = false;
    try {
        room = tmlist_reserve(core);
    } catch (...) {
        if (destr != nullptr)
            destr(opaque, mem);
        kiv_pdc_free(core, mem);
        throw;
    }
    // Growth failed without throwing because an error was already pending, so there is nothing to
    // pass on and the caller gets no notice.
    if (!room) {
        if (destr != nullptr)
            destr(opaque, mem);
        kiv_pdc_free(core, mem);
        return;
    }
    tmlist_append(core, mem, opaque, destr);
}

void *kiv_pdc_realloc_tmp(pdc_core *core, void *mem, long size, const char *caller)
{
    pdc_core_state *st = core->state;
    // A block that is not in the list raises 1916. The index stays valid across the reallocation
    // below, which does not touch the list.
    int i = find_tmp(st, mem);
    if (i < 0) {
        kiv_pdc_error(core, 1916, caller, nullptr, nullptr, nullptr);
        return nullptr;
    }
    void *nmem = kiv_pdc_realloc(core, mem, size, caller);
    // The entry keeps its place, destructor and opaque pointer. After a failure it still names the
    // old block, which cleanup will free.
    if (nmem != nullptr)
        st->tmp_entries[i].mem = nmem;
    return nmem;
}

void kiv_pdc_free_tmp(pdc_core *core, void *mem)
{
    pdc_core_state *st = core->state;
    kiv_pdc_logg_cond(core, 2, trc_memory, "\tTemporary memory %p to be freed\n", mem);
    int i = find_tmp(st, mem);
    if (i < 0) {
        kiv_pdc_error(core, 1918, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // The entry is copied and taken out before the destructor runs, so a destructor that adds or
    // frees temporary memory finds a consistent list. With 5 entries and i = 1, the 5 - 1 - 1 = 3
    // later ones move down.
    pdc_tmp_entry e = st->tmp_entries[i];
    memmove(&st->tmp_entries[i], &st->tmp_entries[i + 1],
            static_cast<size_t>(st->tmp_count - i - 1) * sizeof(pdc_tmp_entry));
    --st->tmp_count;
    if (e.destr != nullptr)
        e.destr(e.opaque, e.mem);
    kiv_pdc_free(core, e.mem);
}

// Forgets the entries without freeing blocks or running destructors, and keeps the array.
// kiv_pdc_tmlist_cleanup is the function that releases them.
void kiv_pdc_tmlist_init(pdc_core *core) { core->state->tmp_count = 0; }

void kiv_pdc_tmlist_cleanup(pdc_core *core)
{
    pdc_core_state *st = core->state;
    // A destructor may add or free temporary memory: take entries one at a time from the front.
    while (st->tmp_count > 0) {
        // Oldest block first. Entries that a destructor adds land at the end and are released by
        // the same loop.
        pdc_tmp_entry e = st->tmp_entries[0];
        memmove(&st->tmp_entries[0], &st->tmp_entries[1],
                static_cast<size_t>(st->tmp_count - 1) * sizeof(pdc_tmp_entry));
        --st->tmp_count;
        if (e.destr != nullptr)
            e.destr(e.opaque, e.mem);
        kiv_pdc_free(core, e.mem);
    }
}

int kiv_pdc_tmlist_count(pdc_core *core) { return core->state->tmp_count; }
int kiv_pdc_tmlist_capacity(pdc_core *core) { return core->state->tmp_capacity; }

// ---- error tables ----------------------------------------------------------------------------

void kiv_pdc_register_errtab(pdc_core *core, int slot, const pdc_error_info *table, int n)
{
    pdc_core_state *st = core->state;
    // Unusable arguments are ignored without an error.
    if (slot < 0 || slot >= PDC_ERRTAB_SLOTS || table == nullptr || n < 1)
        return;
    pdc_errslot &es = st->error_slots[slot];
    // A slot is filled once; a later table for the same slot is ignored.
    if (es.count != 0)
        return;

    pdc_errtab_block *blocks = nullptr;
    int nblocks = 0;
    // Opens the block for the thousand of the given row. It starts with n = 0, and the main loop
    // counts the rows in.
    auto open_block = [&](int row) -> bool {
        auto *nb = static_cast<pdc_errtab_block *>(kiv_pdc_realloc(
            core, blocks, static_cast<long>((nblocks + 1) * sizeof(pdc_errtab_block)),
            "pdc_register_errtab"));
        if (nb == nullptr)
            return false;
        blocks = nb;
        // Integer division drops the last three digits: 1922 / 1000 * 1000 = 1000.
        blocks[nblocks] = {table[row].errnum / 1000 * 1000, 0, &table[row]};
        // Two slots must not share a thousand, because find_error stops at the first block that
        // matches and would hide the other. The check runs only when ptfrun is set.
        if (core->ptfrun) {
            for (int s = 0; s < PDC_ERRTAB_SLOTS; ++s) {
                if (s == slot)
                    continue;
                for (int b = 0; b < st->error_slots[s].count; ++b)
                    if (st->error_slots[s].blocks[b].first == blocks[nblocks].first)
                        kiv_pdc_panic(core,
                                      "message block starting with number %d appears both in "
                                      "error table %d and %d",
                                      blocks[nblocks].first, slot, s);
            }
        }
        ++nblocks;
        return true;
    };

    if (!open_block(0))
        return;
    for (int i = 0; i < n; ++i) {
        const pdc_error_info &row = table[i];
        // A '$' must be followed by another '$' or by a digit from 1 to nparms; "$3" in a row with
        // nparms 2 panics. As kiv_pdc_panic may return, the scan carries on after a report.
        for (const char *p = row.msg; p != nullptr && *p; ++p) {
            if (*p != '$')
                continue;
            char c = p[1];
            if (c == '$') {
                ++p;
            } else if (c >= '0' && c <= '9') {
                if (c < '1' || c - '0' > row.nparms)
                    kiv_pdc_panic(core, "illegal parameter '$%d' in error message %d", c - '0',
                                  row.errnum);
                ++p;
            } else {
                // p is not moved past the next character, which for a '$' at the very end is the
                // terminating null.
                kiv_pdc_panic(core, "illegal '$' in error message %d", row.errnum);
            }
        }
        if (i > 0) {
            // Strictly ascending numbers are what the binary search in find_error depends on.
            if (row.errnum <= table[i - 1].errnum)
                kiv_pdc_panic(core, "duplicate or misplaced error number %d", row.errnum);
            // Rows 1000, 1922 and 2000 give two blocks: first 1000 with n = 2, and first 2000 with
            // n = 1.
            if (row.errnum / 1000 * 1000 > blocks[nblocks - 1].first) {
                // When the block array cannot grow, the blocks finished so far are still
                // registered.
                if (!open_block(i))
                    break;
            }
        }
        ++blocks[nblocks - 1].n;
    }
    // Published at the end, so lookups made during the checks do not see a half-built slot.
    es.blocks = blocks;
    es.count = nblocks;
}

bool kiv_pdc_errnum_known(pdc_core *core, int errnum)
{
    return find_error(core->state, errnum) != nullptr;
}

// ---- raising and catching ---------------------------------------------------------------------

void kiv_pdc_error(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                   const char *parm3, const char *parm4)
{
    pdc_core_state *st = core->state;
    // The first error wins: a second numbered raise returns to its caller, which must cope with
    // that. The number -1 passes, as it raises the recorded error again.
    if (errnum != -1 && st->error_pending)
        return;

    st->error_pending = 1;
    st->thrown = 1;
    if (errnum != -1) {
        const char *parms[4] = {parm1, parm2, parm3, parm4};
        make_message(core, errnum, parms, true);
        st->error_number = errnum;
    }

    // Without a try level opened since the public call began, this raise ends the call and is
    // logged in any case; nested ones appear only at a higher trace level.
    if (st->try_level <= st->api_level)
        log_exception(core, "Last");
    else if (kiv_pdc_logg_is_enabled(core, 2, trc_warning))
        log_exception(core, "Nested");

    // Nothing can catch the error, so the handler gets the report, and the process ends even if
    // the handler returns.
    if (st->try_level < 0) {
        // The 64 extra bytes hold the number and the function name, at most 47 bytes: 14 for the
        // bracketed number and its space, 31 for the name and 2 for the colon and space.
        char report[MSG_BUFSIZE + 64];
        if (st->api_name[0])
            snprintf(report, sizeof report, "[%d] %s: %s", st->error_number, st->api_name,
                     st->msg_buffer);
        else
            snprintf(report, sizeof report, "%s", st->msg_buffer);
        st->error_handler(st->opaque, PDC_ERROR_KIND, report);
        exit(PDC_FATAL_EXIT_STATUS);
    }

    kiv_pdc_logg_cond(core, 3, trc_api,
                      st->try_stack[st->try_level].extern_flag ? "[LONGJMP external]\n"
                                                               : "[LONGJMP internal]\n");
    // The exception carries no data; number and text are read from the state.
    throw pdc_exception{};
}

void kiv_pdc_rethrow(pdc_core *core)
{
    kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
}

void kiv_pdc_error_again(pdc_core *core, int errnum, const char *msg)
{
    pdc_core_state *st = core->state;
    // An error already pending keeps its own number and text. Otherwise msg is taken as it stands,
    // with no table lookup and no prefix.
    if (!st->error_pending) {
        st->msg_buffer[0] = 0;
        append_bounded(st->msg_buffer, 0, MSG_BUFSIZE, msg, strlen(msg));
        st->error_number = errnum;
    }
    kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
}

// Turns a standard exception into a recorded error: 1000 for std::bad_alloc, otherwise 1926 with
// up to 200 bytes of its text. It needs an open try level, since without one kiv_pdc_error ends
// the process.
void kiv_pdc_error_from_std(pdc_core *core, const std::exception &e)
{
    try {
        if (dynamic_cast<const std::bad_alloc *>(&e) != nullptr)
            kiv_pdc_error(core, 1000, "C++ runtime", nullptr, nullptr, nullptr);
        else
            kiv_pdc_error(core, 1926, "C++ runtime", kiv_pdc_errprintf(core, "%.200s", e.what()),
                          nullptr, nullptr);
    } catch (const pdc_exception &) {
        // recorded: the barrier reports it
    }
}

// Opens a try level and returns its jump buffer. The pointer leads into try_stack, which a later
// growth may move; kiv_pdc_jump_extern therefore looks the buffer up through the stack again.
sigjmp_buf *kiv_pdc_jbuf(pdc_core *core, int extern_flag)
{
    pdc_core_state *st = core->state;
    kiv_pdc_logg_cond(core, 3, trc_api, "[TRY to level %d]\n", st->try_level + 1);

    // The capacity doubles, from 10 to 20 to 40.
    if (st->try_level + 1 == st->try_capacity) {
        auto *ns = static_cast<pdc_try_level *>(st->realloc_proc(
            st->opaque, st->try_stack,
            2 * static_cast<size_t>(st->try_capacity) * sizeof(pdc_try_level), "pdc_jbuf"));
        if (ns == nullptr) {
            // Recorded by hand with a fixed text, which needs no table lookup and no further
            // memory. The new level is not open yet, so the exception goes to the enclosing one.
            st->thrown = 1;
            st->error_pending = 1;
            st->error_number = 1000;
            st->api_name[0] = 0;
            snprintf(st->msg_buffer, MSG_BUFSIZE,
                     "Out of memory in TRY function (nesting level: %d)", st->try_level + 1);
            throw pdc_exception{};
        }
        st->try_stack = ns;
        st->try_capacity *= 2;
    }
    ++st->try_level;
    st->try_stack[st->try_level].extern_flag = extern_flag;
    // From here on the flag speaks for the new level alone; error_pending is left as it was.
    st->thrown = 0;
    return &st->try_stack[st->try_level].jbuf;
}

static bool close_level(pdc_core *core, const char *what)
{
    pdc_core_state *st = core->state;
    kiv_pdc_logg_cond(core, 3, trc_api, what, st->try_level);
    // Closing without an open level is reported to the handler directly, because there is no level
    // to throw to. If the handler returns, the level stays at -1 and the catch functions return 0.
    if (st->try_level < 0) {
        const char *parms[4] = {nullptr, nullptr, nullptr, nullptr};
        make_message(core, 1902, parms, false);
        st->error_number = 1902;
        st->error_handler(st->opaque, PDC_ERROR_KIND, st->msg_buffer);
        return false;
    }
    --st->try_level;
    return true;
}

// Closes the level and leaves thrown and error_pending untouched.
void kiv_pdc_exit_try(pdc_core *core) { close_level(core, "[EXIT_TRY at level %d]\n"); }

// Closes the level and ends the error: later raises take effect again. The result is nonzero if
// the body raised, and the number and text stay readable until the next message.
int kiv_pdc_catch_intern(pdc_core *core)
{
    pdc_core_state *st = core->state;
    if (!close_level(core, "[CATCH intern at level %d]\n"))
        return 0;
    int r = st->thrown;
    st->thrown = 0;
    st->error_pending = 0;
    return r;
}

// Differs from kiv_pdc_catch_intern in leaving error_pending set. After a raise, kiv_pdc_enter_api
// therefore keeps returning 0 until an internal catch clears the flag.
int kiv_pdc_catch_extern(pdc_core *core)
{
    pdc_core_state *st = core->state;
    if (!close_level(core, "[CATCH at level %d]\n"))
        return 0;
    int r = st->thrown;
    st->thrown = 0;
    return r;
}

int kiv_pdc_try_level(pdc_core *core) { return core->state->try_level; }
bool kiv_pdc_in_error(pdc_core *core) { return core->state->error_pending != 0; }

void kiv_pdc_jump_extern(pdc_core *core)
{
    pdc_core_state *st = core->state;
    // The jump needs a buffer set by a caller that is still active. kiv_pdc_panic may return, and
    // as there is nowhere to go on, the process is aborted.
    if (st->try_level < 0 || !st->try_stack[st->try_level].extern_flag) {
        kiv_pdc_panic(core, "Internal error: no extern try level for error %d", st->error_number);
        abort();
    }
    // The jump skips C++ destructors, so no object with pending cleanup may lie between here and
    // the frame that set the buffer. The level stays open for the catch to close.
    siglongjmp(st->try_stack[st->try_level].jbuf, 1);
}

// ---- messages --------------------------------------------------------------------------------

void kiv_pdc_set_errmsg(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                        const char *parm3, const char *parm4)
{
    pdc_core_state *st = core->state;
    // Stores a reason without raising it. With errnum 0 the old text stays in the buffer, but
    // kiv_pdc_get_errmsg then returns an empty string.
    if (errnum != 0) {
        const char *parms[4] = {parm1, parm2, parm3, parm4};
        make_message(core, errnum, parms, false);
    }
    st->error_number = errnum;
    if (errnum != 0)
        kiv_pdc_logg_cond(core, 2, trc_warning, "[Reason for error message %d: \"%s\"]\n", errnum,
                          st->msg_buffer);
}

void kiv_pdc_push_errmsg(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                         const char *parm3, const char *parm4)
{
    pdc_core_state *st = core->state;
    // The old prefix must go first, or make_message would put it in front of the new one.
    kiv_pdc_pop_errmsg(core);
    st->error_number = 0;
    const char *parms[4] = {parm1, parm2, parm3, parm4};
    if (!make_message(core, errnum, parms, false))
        return;
    size_t len = strlen(st->msg_buffer);
    // The text needs its own copy because the next message overwrites msg_buffer. If "Page 3: " is
    // pushed, a later raise of "bad font" reads "Page 3: bad font".
    auto *copy =
        static_cast<char *>(kiv_pdc_malloc(core, static_cast<long>(len + 1), "pdc_push_errmsg"));
    if (copy == nullptr)
        return;
    memcpy(copy, st->msg_buffer, len + 1);
    st->msg_prefix = copy;
}

void kiv_pdc_pop_errmsg(pdc_core *core)
{
    pdc_core_state *st = core->state;
    if (st->msg_prefix != nullptr) {
        char *p = st->msg_prefix;
        // Cleared before the free, so the state does not point to freed memory in the meantime.
        st->msg_prefix = nullptr;
        kiv_pdc_free(core, p);
    }
}

void kiv_pdc_warning(pdc_core *core, int errnum, const char *parm1, const char *parm2,
                     const char *parm3, const char *parm4)
{
    pdc_core_state *st = core->state;
    if (!kiv_pdc_logg_is_enabled(core, 1, trc_warning))
        return; // a warning shows only in the log
    // The recorded error must survive a warning: its text is put back at the end, and error_number
    // is not changed. With errnum -1 the recorded message itself is logged under its own number.
    std::string saved(st->msg_buffer);
    int shown = errnum;
    if (errnum == -1) {
        shown = st->error_number;
    } else {
        const char *parms[4] = {parm1, parm2, parm3, parm4};
        make_message(core, errnum, parms, false);
    }
    kiv_pdc_logg(core, "[Warning message %d: \"%s\"]\n", shown, st->msg_buffer);
    st->msg_buffer[0] = 0;
    append_bounded(st->msg_buffer, 0, MSG_BUFSIZE, saved.data(), saved.size());
}

// Returns a core-owned buffer that a later call reuses, normally the fourth one after it. Building
// any message restarts the rotation at the first buffer, so a result must not be kept across a
// raise or warning.
const char *kiv_pdc_errprintf(pdc_core *core, const char *fmt, ...)
{
    pdc_core_state *st = core->state;
    if (st->format_index >= FORMAT_BUFFERS)
        st->format_index = 0;
    char *buf = st->format_buffers[st->format_index++];
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_vsnprintf(core, buf, FORMAT_BUFSIZE, fmt, ap);
    va_end(ap);
    return buf;
}

int kiv_pdc_get_errnum(pdc_core *core) { return core->state->error_number; }

const char *kiv_pdc_get_errmsg(pdc_core *core)
{
    // Old text may still be in the buffer when the number is 0, so the number decides.
    return core->state->error_number != 0 ? core->state->msg_buffer : "";
}

void kiv_pdc_init_errnum(pdc_core *core) { core->state->error_number = 0; }

void kiv_pdc_set_budget_spent(pdc_core *core, bool spent) { core->state->budget_spent = spent; }

bool kiv_pdc_budget_spent(pdc_core *core) { return core->state->budget_spent; }

// True for error 1000 and for a spent budget whatever passes says, and for 1926 only with
// internal_too. It reads the last error number, so it must be asked before kiv_pdc_enter_api or
// kiv_pdc_init_errnum resets it.
bool kiv_pdc_no_damage(pdc_core *core, pdc_passes passes)
{
    const int err = core->state->error_number;
    return err == 1000 || core->state->budget_spent ||
           (passes == pdc_passes::internal_too && err == 1926);
}

// ---- public-call entry -----------------------------------------------------------------------

int kiv_pdc_enter_api(pdc_core *core, const char *name)
{
    pdc_core_state *st = core->state;
    // A result of 0 tells the caller not to run the call; the pending error and its text stay as
    // they are.
    if (st->error_pending)
        return 0;
    kiv_pdc_set_apiname(core, name);
    st->error_number = 0;
    // Remembers how many levels were open at entry, which is what kiv_pdc_error compares with.
    st->api_level = st->try_level;
    return 1;
}

void kiv_pdc_set_apiname(pdc_core *core, const char *name)
{
    pdc_core_state *st = core->state;
    if (name == nullptr) {
        st->api_name[0] = 0;
        return;
    }
    // One leading newline is not part of the stored name.
    if (*name == '\n')
        ++name;
    // Cuts everything up to the first underscore, so "ab_open" is stored as "open".
    if (core->objorient) {
        const char *us = strchr(name, '_');
        if (us != nullptr)
            name = us + 1;
    }
    // Longer names are cut to 31 bytes to leave room for the terminating null.
    size_t len = strnlen(name, APINAME_SIZE - 1);
    memcpy(st->api_name, name, len);
    st->api_name[len] = 0;
    // With a binding set, a final '2' is dropped, so "open2" is reported as "open". The length
    // test keeps a name that is just "2" from becoming empty.
    if (core->binding != nullptr && len >= 2 && st->api_name[len - 1] == '2')
        st->api_name[len - 1] = 0;
}

const char *kiv_pdc_get_apiname(pdc_core *core) { return core->state->api_name; }

const char *kiv_pdc_exit_string_api(pdc_core *core, const char *utf8)
{
    // Kept by the core (PDC_CONV_RINGSTRING); 0x800 has no effect.
    constexpr int flags = 0x10800;
    if (utf8 == nullptr)
        return nullptr;
    if (core->apitextformat == pdc_utf16)
        return kiv_pdc_utf8_to_utf16(core, utf8, "inflate", flags, nullptr);
    if (core->apitextformat == pdc_utf32)
        return kiv_pdc_utf8_to_utf32(core, utf8, "inflate", flags, nullptr);
    // In other text formats the argument itself is returned, so the result lives only as long as
    // the caller's string.
    return utf8;
}

// Reports to the handler without an error number, a table lookup or a throw, which makes it usable
// when the tables themselves are wrong. It returns if the handler does, so code after a call must
// be prepared to go on.
void kiv_pdc_panic(pdc_core *core, const char *fmt, ...)
{
    pdc_core_state *st = core->state;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(st->msg_buffer, PANIC_MAXLEN, fmt, ap);
    va_end(ap);
    st->error_handler(st->opaque, PDC_ERROR_KIND, st->msg_buffer);
}
