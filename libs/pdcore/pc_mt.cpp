// Process-wide init-once: the first user of a library initialises it, the last one ends it.
#include "pc_mt.h"

#include <mutex>

namespace {
struct once_slot {
    std::mutex mutex;
    unsigned refcount = 0;
};
once_slot icu_slot;
}  // namespace

int kiv_pdc_mt_mutex_size() { return 0; }

int kiv_pdc_mt_init_once(pdc_core *core, int slot, pdc_mt_once_fp init)
{
    if (slot != 0)
        return 0;
    std::lock_guard<std::mutex> lock(icu_slot.mutex);
    int result = 1;
    if (icu_slot.refcount == 0)
        result = init(core);
    if (result)
        icu_slot.refcount = core->shutdownstrategy == 1 ? 1 : icu_slot.refcount + 1;
    return result;
}

int kiv_pdc_mt_shutdown_once(pdc_core *core, int slot, pdc_mt_once_fp shutdown)
{
    if (slot != 0 || core->shutdownstrategy == 1)
        return slot == 0;
    std::lock_guard<std::mutex> lock(icu_slot.mutex);
    if (icu_slot.refcount == 0)
        return 0;
    int result = 1;
    if (icu_slot.refcount == 1)
        result = shutdown(core);
    if (result)
        --icu_slot.refcount;
    return result;
}
