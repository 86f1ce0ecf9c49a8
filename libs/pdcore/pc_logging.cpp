// Logging. Until the log writer is in place no core has a logging state, so nothing is written.
#include "pc_logging.h"

bool kiv_pdc_logg_is_enabled(pdc_core *core, int level, int pclass)
{
    (void)level;
    (void)pclass;
    return core != nullptr && core->logging != nullptr && false;
}

void kiv_pdc_logg(pdc_core *core, const char *fmt, ...)
{
    (void)core;
    (void)fmt;
}

void kiv_pdc_logg_cond(pdc_core *core, int level, int pclass, const char *fmt, ...)
{
    (void)core;
    (void)level;
    (void)pclass;
    (void)fmt;
}

void kiv_pdc_logg_output(pdc_core *core, const char *fmt, va_list ap)
{
    (void)core;
    (void)fmt;
    (void)ap;
}

void kiv_pdc_delete_logg(pdc_core *core)
{
    (void)core;
}

const char *kiv_pdc_print_loggstring(pdc_core *core, const char *str, int len)
{
    (void)core;
    (void)len;
    return str;
}
