// Option lists: parsing option-list text against a definition table, fetching the values, and
// keyword tables.
//
// Ownership: a parsed list is temporary memory of the core. It is freed by
// kiv_pdc_cleanup_optionlist() or, at the latest, when the public call that made it returns.
// Values handed out by kiv_pdc_get_optvalues() stay owned by the list unless the caller takes
// them over with kiv_pdc_save_lastopt(); taken-over memory is freed with kiv_pdc_free() (string
// arrays with kiv_pdc_cleanup_optstringlist()).
#ifndef KIV_PC_OPTPARSE_H
#define KIV_PC_OPTPARSE_H

#include "pc_core.h"
#include "pc_geom.h"

// ---- keyword tables ---------------------------------------------------------------------------

// A keyword table: rows {word, code} ended by a row with a null word.
struct pdc_keylist {
    const char *word;
    int code;
};

// The code of a word that is not in a table.
constexpr int PDC_KEY_NOTFOUND = -1234567890;

int kiv_pdc_get_keycode(const char *word, const pdc_keylist *keylist);    // exact match
int kiv_pdc_get_keycode_ci(const char *word, const pdc_keylist *keylist); // ASCII case ignored
// The word of the first row with the code, or null.
const char *kiv_pdc_get_keyword(int code, const pdc_keylist *keylist);
// The table's own spelling of a word (ASCII case ignored), or null.
const char *kiv_pdc_get_int_keyword(const char *word, const pdc_keylist *keylist);

extern const pdc_keylist pdc_compatibility_keylist[];
extern const pdc_keylist pdc_handling_keytable[];
extern const pdc_keylist pdc_generictypes[];

// ---- definition tables ------------------------------------------------------------------------

enum pdc_opttype {
    pdc_booleanlist = 0,
    pdc_stringlist = 1,
    pdc_keywordlist = 2,
    pdc_integerlist = 3,
    pdc_floatlist = 4,
    pdc_doublelist = 5,
    pdc_scalarlist = 6,
    pdc_unicharlist = 7,
    pdc_polylinelist = 8
};

// Size of one stored value of each type.
extern const int pdc_typesizes[];

enum : unsigned int {
    PDC_OPT_NOZERO = 0x1u,           // a magnitude below 1e-06 is refused
    PDC_OPT_NOSPACES = 0x2u,         // a string must not contain white space
    PDC_OPT_REQUIRED = 0x4u,         // must be given
    PDC_OPT_BUILDOR = 0x8u,          // several values are ORed into one
    PDC_OPT_INTLIST = 0x10u,         // a number option with keywords takes keywords only
    PDC_OPT_IGNOREIF1 = 0x20u,       // ignored when the previous row is given too
    PDC_OPT_RELATIVE = 0x40u,        // numbers may end in "r"
    PDC_OPT_UNSUPP = 0x100u,         // not supported in this configuration
    PDC_OPT_REQUIRIF1 = 0x200u,      // required when the previous row is given
    PDC_OPT_ODDNUM = 0x800u,         // an odd number of values is refused
    PDC_OPT_EVENNUM = 0x1000u,       // an even number of values is refused
    PDC_OPT_PDC_1_4 = 0x4000u,       // needs PDF 1.4
    PDC_OPT_PDC_1_5 = 0x8000u,       // needs PDF 1.5
    PDC_OPT_PDC_1_6 = 0x10000u,      // needs PDF 1.6
    PDC_OPT_PDC_1_7 = 0x20000u,      // needs PDF 1.7
    PDC_OPT_PDC_1_73 = 0x40000u,     // needs PDF 1.7 extension level 3
    PDC_OPT_PDC_2_0 = 0x80000u,      // needs PDF 2.0
    PDC_OPT_CASESENS = 0x100000u,    // keywords are matched case-sensitively
    PDC_OPT_PERCENT = 0x200000u,     // numbers may end in "%"
    PDC_OPT_SAVEORIG = 0x400000u,    // keep a copy of the raw value text
    PDC_OPT_EQUALSIGN = 0x800000u,   // "=" separates list elements too
    PDC_OPT_CONVUTF8 = 0x1000000u,   // strings are converted as names
    PDC_OPT_ISBOX = 0x2000000u,      // polyline: a box of four numbers
    PDC_OPT_PERCRANGE = 0x4000000u,  // percentages lie within 0% and 100%
    PDC_OPT_KEYLIST1 = 0x8000000u,   // only the first value may be a keyword
    PDC_OPT_CLOSEPOLY = 0x10000000u, // polyline: closed path
    PDC_OPT_BEZIER = 0x20000000u,    // polyline: Bezier anchor points
    PDC_OPT_ISCIRCLE = 0x40000000u,  // polyline: a circle of four numbers
    // The value is a secret (a password): it never reaches the log as written.
    PDC_OPT_PASSWORD = 0x80000000u
};

// One row of a definition table; a table ends with a row whose name is null.
struct pdc_option_def {
    const char *name; // matched ignoring ASCII case
    int type;         // pdc_opttype
    unsigned int flags;
    int minnum;    // fewest values
    int maxnum;    // most values; a string row with at most 1 takes the whole value text
    double minval; // least value, or least length of a string
    double maxval; // greatest value or length
    const pdc_keylist *keylist;
};

// ---- parsing and fetching ---------------------------------------------------------------------

struct pdc_optionlist;

// Parse text (null: empty) against defs. With raise set an error raises; without it the error is
// recorded (kiv_pdc_set_errmsg) and null is returned. The result is temporary memory.
pdc_optionlist *kiv_pdc_parse_optionlist(pdc_core *core, const char *text,
                                         const pdc_option_def *defs, int raise);
// chartab is handed on to the Unicode-value conversion.
pdc_optionlist *kiv_pdc_parse_optionlist_ext(pdc_core *core, const char *text,
                                             const pdc_option_def *defs, void *chartab, int raise);
void kiv_pdc_cleanup_optionlist(pdc_core *core, pdc_optionlist *list);

// Frees a parsed list when the scope ends, also while an error unwinds.
struct pdc_optionlist_guard {
    pdc_core *core;
    pdc_optionlist *list;
    ~pdc_optionlist_guard() { kiv_pdc_cleanup_optionlist(core, list); }
};

// Number of values of the option named exactly as in the definition table, 0 when not given.
// dest (optional) receives a copy: for a string row with maxnum <= 1 the string (dest holds
// maxval bytes plus a terminator), otherwise number x type size bytes. values (optional) receives
// the list's own values array. The option becomes the list's last fetched option.
int kiv_pdc_get_optvalues(const char *name, pdc_optionlist *list, void *dest, void **values);

enum {
    PDC_TAKE_VALUES = 1, // the values array with everything in it
    PDC_TAKE_FIRSTSTRING = 2,
    PDC_TAKE_ORIGTEXT = 4,
    PDC_COPY_FIRSTSTRING = 8 // a fresh copy, owned by the caller
};
// Take over part of the last fetched option; null for other modes or when there is nothing.
void *kiv_pdc_save_lastopt(pdc_optionlist *list, int mode);
bool kiv_pdc_is_lastopt_utf8(pdc_optionlist *list);
// Was value index (counting numbers, also inside polylines) of the last fetched option written
// with "%" (already divided by 100) or with a final "r"?
bool kiv_pdc_is_lastopt_percent(pdc_optionlist *list, int index);
bool kiv_pdc_is_lastopt_relative(pdc_optionlist *list, int index);
int kiv_pdc_get_opt_utf8strings(const char *name, pdc_optionlist *list, int mode, void **values);
// The option's first string prepared as a file name (temporary memory), or null.
const char *kiv_pdc_get_opt_filename(const char *name, pdc_optionlist *list);
void kiv_pdc_cleanup_optstringlist(pdc_core *core, char **strings, int n);
// The row of defs an option name selects as the parser finds it (ASCII case ignored, "no" and a
// boolean row's name); -1 when none.
int kiv_pdc_find_option(const pdc_option_def *defs, const char *name);

// ---- secrets in logged option lists -----------------------------------------------------------

// An option table whose secret rows (PDC_OPT_PASSWORD) the masker hides in every option list of
// the core, also in one where they are no option (given there by mistake). Not owned; null (the
// default) for none.
void kiv_pdc_set_secret_options(pdc_core *core, const pdc_option_def *defs);
const pdc_option_def *kiv_pdc_secret_options(const pdc_core *core);

// A copy of option-list text in which the value of every row flagged PDC_OPT_PASSWORD is
// replaced by "***": the rows of defs and the core's secret options, which may be given
// in any list by mistake. Where there are secrets, text after a point the masker cannot read
// safely (an option neither table knows) is masked as well. Temporary memory; null text gives
// null. The one masker of every option list the engine writes or logs.
char *kiv_pdc_mask_optlist(pdc_core *core, const char *text, const pdc_option_def *defs);

#endif
