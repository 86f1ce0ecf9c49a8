// Process-wide init-once: the first user of a library initialises it, the last one ends it.
#include "pc_mt.h"

#include "pc_logging.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

// Shares one initialisation and one shutdown of a library among all cores in the process. Each
// slot holds a mutex, a reference count, an error flag and the two callbacks it was first given.
// Init-once runs the callback while the count is 0 and counts the caller in; shutdown-once counts
// out and runs its callback at the last user. Both hold the slot's mutex during the callback, so a
// second thread waits until the library is fully up or down. Failures in init are raised, those in
// shutdown only logged.
const pdc_keylist pdc_mt_mutex_names[] = {{"ICU", 0}, {nullptr, 0}};

namespace
{

constexpr int SLOTS = 2;
constexpr const char *UNIT = "pc_mt";

struct pdc_mtx_ref_count {
    pthread_mutex_t mutex;
    unsigned refcount;
    // Read without the mutex to skip work early, so it is atomic.
    std::atomic<int> error;
    pdc_mt_once_fp init;
    pdc_mt_once_fp shutdown;
};

// The static initialisers make the mutexes usable without a set-up call, which is why
// kiv_pdc_mt_mutex_init has nothing to do.
pdc_mtx_ref_count pdc_mtx_ref_counts[SLOTS] = {{PTHREAD_MUTEX_INITIALIZER, 0, 0, nullptr, nullptr},
                                               {PTHREAD_MUTEX_INITIALIZER, 0, 0, nullptr, nullptr}};

const char *slot_name(int slot)
{
    const char *n = kiv_pdc_get_keyword(slot, pdc_mt_mutex_names);
    return n != nullptr ? n : "";
}

// "\tProcess ...: Thread ...: [Mutex '...': ]" followed by the message.
void mt_logg(pdc_core *core, bool mt_only, int slot, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

void mt_logg(pdc_core *core, bool mt_only, int slot, const char *fmt, ...)
{
    // Lines not tied to class mt are written whenever logging is on (any level passes -128).
    if (!kiv_pdc_logg_is_enabled(core, mt_only ? 1 : -128, trc_mt))
        return;
    kiv_pdc_logg(core, "\tProcess %s: Thread %s: ", pdc_mt_pt_getpid(core),
                 pdc_mt_pt_get_thread_id(core));
    // A negative slot leaves out the mutex name; the report of an illegal slot number uses this,
    // as it has no name to look up.
    if (slot >= 0)
        kiv_pdc_logg(core, "Mutex '%s': ", slot_name(slot));
    va_list ap;
    va_start(ap, fmt);
    kiv_pdc_logg_output(core, fmt, ap);
    va_end(ap);
}

} // namespace

int kiv_pdc_mt_mutex_size() { return 0; }
void kiv_pdc_mt_mutex_init() {}

const char *pdc_mt_pt_getpid(pdc_core *core)
{
    return kiv_pdc_errprintf(core, "%08lX", static_cast<unsigned long>(getpid()));
}

const char *pdc_mt_pt_get_thread_id(pdc_core *core)
{
    return kiv_pdc_errprintf(core, "%08lX", static_cast<unsigned long>(pthread_self()));
}

void kiv_pdc_set_mt_opts(pdc_core *core, pdc_optionlist *list)
{
    int v;
    // Without the option in the list the core keeps the strategy it has.
    if (kiv_pdc_get_optvalues("shutdownstrategy", list, &v, nullptr) > 0)
        core->shutdownstrategy = v;
}

int kiv_pdc_mt_init_once(pdc_core *core, int slot, pdc_mt_once_fp init)
{
    // Tested before the table is indexed. Only slot 0 is accepted, although the table has two
    // entries.
    if (slot != 0) {
        kiv_pdc_error(core, 1926, UNIT, "835", nullptr, nullptr);
        return 0;
    }
    pdc_mtx_ref_count &s = pdc_mtx_ref_counts[slot];
    mt_logg(core, true, slot, "entered pdc_mt_init_once(), shutdown strategy %d\n",
            core->shutdownstrategy);
    int result = 0;
    if (s.error.load()) {
        mt_logg(core, false, slot,
                "pdc_mt_init_once(): Mutex is in error state, not calling init function\n");
    } else {
        int rc = pthread_mutex_lock(&s.mutex);
        if (rc != 0) {
            kiv_pdc_error(core, 1962, pdc_mt_pt_getpid(core), pdc_mt_pt_get_thread_id(core),
                          slot_name(slot), kiv_pdc_errprintf(core, "%d", rc));
            return 0;
        }
        mt_logg(core, true, slot, "pdc_mt_init_once(): reference count %u\n", s.refcount);
        // The first caller fixes the init function of the slot for the life of the process, even
        // if that call then fails.
        if (s.init == nullptr)
            s.init = init;
        if (s.init != init) {
            // Nothing resets this flag, so from here on init calls for the slot return 0, and so
            // do shutdown calls under reference counting.
            s.error.store(1);
            pthread_mutex_unlock(&s.mutex);
            kiv_pdc_error(core, 1926, UNIT, "879", nullptr, nullptr);
            return 0;
        }
        if (kiv_pdc_try(core, [&] {
                if (s.refcount == 0) {
                    mt_logg(core, true, slot, "pdc_mt_init_once(): calling init function\n");
                    result = init(core);
                } else {
                    result = 1;
                }
            })) {
            // The mutex has to be released before the error leaves this function, or the next
            // caller would block for good. The count is still unchanged, so a later call tries
            // init again.
            pthread_mutex_unlock(&s.mutex);
            kiv_pdc_rethrow(core);
            return 0;
        }
        // A failed init (result 0) is not counted. Strategy 1 sets the count to 1 instead of
        // raising it, because shutdown under that strategy never lowers it.
        if (result)
            s.refcount = core->shutdownstrategy == 1 ? 1 : s.refcount + 1;
        // Copied under the mutex; once it is unlocked another thread may change the count before
        // the log line is written.
        unsigned count = s.refcount;
        rc = pthread_mutex_unlock(&s.mutex);
        if (rc != 0) {
            kiv_pdc_error(core, 1963, pdc_mt_pt_getpid(core), pdc_mt_pt_get_thread_id(core),
                          slot_name(slot), kiv_pdc_errprintf(core, "%d", rc));
            return 0;
        }
        mt_logg(core, true, slot, "pdc_mt_init_once(): reference count %u, result %d\n", count,
                result);
        return result;
    }
    mt_logg(core, true, slot, "pdc_mt_init_once(): reference count %u, result %d\n", 0u, result);
    return result;
}

int kiv_pdc_mt_shutdown_once(pdc_core *core, int slot, pdc_mt_once_fp shutdown)
{
    if (slot != 0) {
        mt_logg(core, false, -1,
                "pdc_mt_shutdown_once(): Internal error: Illegal mutex id %d detected\n", slot);
        return 0;
    }
    pdc_mtx_ref_count &s = pdc_mtx_ref_counts[slot];
    mt_logg(core, true, slot, "entered pdc_mt_shutdown_once(), shutdown strategy %d\n",
            core->shutdownstrategy);
    int result = 0;
    unsigned count = 0;
    // The library stays up for the process: success is reported without touching the mutex, the
    // count or the callback.
    if (core->shutdownstrategy == 1) {
        result = 1;
        count = 1;
    } else if (s.error.load()) {
        mt_logg(core, false, slot,
                "pdc_mt_shutdown_once(): Mutex is in error state, not calling shutdown "
                "function\n");
    } else {
        int rc = pthread_mutex_lock(&s.mutex);
        if (rc != 0) {
            s.error.store(1);
            mt_logg(core, false, slot,
                    "pdc_mt_shutdown_once(): Error while acquiring mutex: pthread error number "
                    "%d\n",
                    rc);
            return 0;
        }
        if (s.shutdown == nullptr)
            s.shutdown = shutdown;
        if (s.shutdown != shutdown) {
            s.error.store(1);
            pthread_mutex_unlock(&s.mutex);
            mt_logg(core, false, slot,
                    "pdc_mt_shutdown_once(): Internal Error: Multiple shutdown functions passed "
                    "for same mutex\n");
            return 0;
        }
        // Without this test the unsigned count would wrap below zero on an unmatched shutdown.
        if (s.refcount == 0) {
            s.error.store(1);
            pthread_mutex_unlock(&s.mutex);
            mt_logg(core, false, slot,
                    "pdc_mt_shutdown_once(): Internal Error: Shutdown function called while "
                    "reference count is zero\n");
            return 0;
        }
        // An error pending in the core (deletion in the error state) must not stop the count.
        if (kiv_pdc_try(core, [&] {
                // With two users the first call only lowers the count from 2 to 1, and the second
                // finds 1 and runs the callback.
                if (s.refcount == 1) {
                    mt_logg(core, true, slot,
                            "pdc_mt_shutdown_once(): calling shutdown function\n");
                    result = shutdown(core);
                } else {
                    result = 1;
                }
            })) {
            s.error.store(1);
            pthread_mutex_unlock(&s.mutex);
            mt_logg(core, false, slot,
                    "pdc_mt_shutdown_once(): Internal Error: Shutdown function threw exception\n");
            return 0;
        }
        // If the callback returns 0 the count stays at 1, so another shutdown call can try again.
        if (result)
            --s.refcount;
        count = s.refcount;
        rc = pthread_mutex_unlock(&s.mutex);
        if (rc != 0) {
            s.error.store(1);
            mt_logg(core, false, slot,
                    "pdc_mt_shutdown_once(): Error while releasing mutex: pthread error number "
                    "%d\n",
                    rc);
            return 0;
        }
    }
    mt_logg(core, true, slot, "pdc_mt_shutdown_once(): reference count %u, result %d\n", count,
            result);
    return result;
}
