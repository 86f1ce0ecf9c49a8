// Process-wide init-once table: a library used by several cores (ICU) is initialised by its
// first user and ended by its last one, under a mutex per slot.
#ifndef KIV_PC_MT_H
#define KIV_PC_MT_H

#include "pc_core.h"
#include "pc_optparse.h"

typedef int (*pdc_mt_once_fp)(pdc_core *core);

// Slot names for log lines and messages ("ICU" 0).
extern const pdc_keylist pdc_mt_mutex_names[];

// Calls init when the slot's count is 0 and counts the caller in. Returns init's result, 1 when
// the library was up already, 0 when the slot is in the error state. Raises 1926 (bad slot, a
// second init function), 1962/1963 (mutex failures) and whatever init raises.
int kiv_pdc_mt_init_once(pdc_core *core, int slot, pdc_mt_once_fp init);
// Counts the caller out and calls shutdown for the last one. Never raises: every failure is
// logged and gives 0.
int kiv_pdc_mt_shutdown_once(pdc_core *core, int slot, pdc_mt_once_fp shutdown);
// Takes "shutdownstrategy" (0 reference counting, 1 keep for the process) from a parsed list.
void kiv_pdc_set_mt_opts(pdc_core *core, pdc_optionlist *list);
int kiv_pdc_mt_mutex_size();
void kiv_pdc_mt_mutex_init();
// Process and thread id as "%08lX" in a message-argument buffer of the core.
const char *pdc_mt_pt_getpid(pdc_core *core);
const char *pdc_mt_pt_get_thread_id(pdc_core *core);

#endif
