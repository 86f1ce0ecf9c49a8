// Logging by class and level.
#ifndef KIV_PC_LOGGING_H
#define KIV_PC_LOGGING_H

#include "pc_core.h"
#include "pc_optparse.h"

#include <cstdarg>

// Log classes with their codes (the order of the class keyword table differs; see pc_logging.cpp).
enum pdc_logg_class {
    trc_other = 0,
    trc_api = 1,
    trc_encoding = 2,
    trc_digsig = 3,
    trc_document = 4,
    trc_filesearch = 5,
    trc_font = 6,
    trc_image = 7,
    trc_memory = 8,
    trc_mt = 9,
    trc_optlist = 10,
    trc_output = 11,
    trc_zolt = 12,
    trc_rux = 13,
    trc_pdpage = 14,
    trc_vobe = 15,
    trc_nirt = 16,
    trc_resource = 17,
    trc_shadow = 18,
    trc_string = 19,
    trc_text = 20,
    trc_textflow = 21,
    trc_table = 22,
    trc_tagging = 23,
    trc_user = 24,
    trc_vecgra = 25,
    trc_warning = 26,
    trc_wordfinder = 27,
    trc_xmp = 28,
    trc_zones = 29,
    trc_numclasses = 30
};

// The class names and codes, in the order the log lists them.
extern const pdc_keylist pdf_protoclass_keylist[];
// Definition table of the logging option list.
extern const pdc_option_def pdc_logg_options[];

// Level sets that "save" can hold (the set in force included).
constexpr int PDC_LOGG_SETS = 10;

// Create the logging state on first use and apply a logging option list (null or empty: on).
// Raises option errors, 1012 when the log cannot be opened, 1930 for save/restore beyond the sets.
void kiv_pdc_set_logg_options(pdc_core *core, const char *optlist);
// Marks the environment as read and returns the logging option list it holds, or null.
const char *kiv_pdc_get_logg_options(pdc_core *core);

// True when logging exists, is enabled and the class is logged at least at this level. Asked on
// every glyph and instruction while logging normally does not even exist: that answer is inline.
bool kiv_pdc__logg_is_enabled(pdc_core *core, int level, int pclass);
inline bool kiv_pdc_logg_is_enabled(pdc_core *core, int level, int pclass)
{
    return core != nullptr && core->logging != nullptr &&
           kiv_pdc__logg_is_enabled(core, level, pclass);
}
// Write when logging is enabled (no class test).
void kiv_pdc_logg(pdc_core *core, const char *fmt, ...);
// Write when kiv_pdc_logg_is_enabled(core, level, pclass).
void kiv_pdc_logg_cond(pdc_core *core, int level, int pclass, const char *fmt, ...);
void kiv_pdc_logg_output(pdc_core *core, const char *fmt, va_list ap);
void kiv_pdc_delete_logg(pdc_core *core);
// "[hh:mm:ss] " in local time.
void kiv_pdc_logg_timestamp(pdc_core *core);

// Entry of a public call: with check set the core's entry check first (0: refused); reads the
// environment once per core; logs name and the caller's format when class api is logged.
int kiv_pdc_enter_api_logg(pdc_core *core, const char *name, int check, const char *fmt, ...);
// Exit of a public call: logs the format (when given) and with cleanup releases the temporary
// memory of the call.
void kiv_pdc_logg_exit_api(pdc_core *core, int cleanup, const char *fmt, ...);

// Dumps.
void kiv_pdc_logg_hexdump(pdc_core *core, const char *label, const char *prefix, const char *bytes,
                          int n);
void kiv_pdc_logg_bitarr(pdc_core *core, const char *label, const char *prefix, const char *bits,
                         int nbytes);
void kiv_pdc_logg_unitext(pdc_core *core, const unsigned short *units, int n, int newline);
// Printable form of a string as the log shows it (the formatter's %T); len 0: NUL-terminated.
const char *kiv_pdc_print_loggstring(pdc_core *core, const char *str, int len);

#endif
