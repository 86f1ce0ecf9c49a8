// Process-wide init-once table (ICU).
#ifndef KIV_PC_MT_H
#define KIV_PC_MT_H

#include "pc_core.h"

typedef int (*pdc_mt_once_fp)(pdc_core *core);

int kiv_pdc_mt_init_once(pdc_core *core, int slot, pdc_mt_once_fp init);
int kiv_pdc_mt_shutdown_once(pdc_core *core, int slot, pdc_mt_once_fp shutdown);
int kiv_pdc_mt_mutex_size();

#endif
