// Scanner of PostScript-like text (CMaps and similar) over a memory buffer: one token per call.
//
// The scanner does not own the buffer; the buffer must outlive it. Digit errors are warnings and
// scanning goes on; structural trouble is the token kind PDC_SCN_ERROR for the caller to report.
#ifndef KIV_PC_SCAN_H
#define KIV_PC_SCAN_H

#include "pc_core.h"
#include "pc_optparse.h"

// Token kinds. Keyword codes of the caller's table must not collide with 1 to 13.
enum {
    PDC_SCN_INTEGER = 1,
    PDC_SCN_REAL = 2,
    PDC_SCN_STRING = 3, // literal or hexadecimal; ival is the byte count
    PDC_SCN_NAME = 4,   // without the slash; ival is its length
    PDC_SCN_LBRACKET = 5,
    PDC_SCN_RBRACKET = 6,
    PDC_SCN_LBRACE = 7,
    PDC_SCN_RBRACE = 8,
    PDC_SCN_LDICT = 9,
    PDC_SCN_RDICT = 10,
    PDC_SCN_END = 11,
    PDC_SCN_WORD = 12, // a word that is not in the keyword table
    PDC_SCN_ERROR = 13
};

struct pdc_scn;

// Raises on out-of-memory. The keyword table (nkeywords rows, no end row needed) is not copied
// and must outlive the scanner.
pdc_scn *kiv_pdc_scn_new(pdc_core *core, const char *buffer, long length,
                         const pdc_keylist *keywords, int nkeywords);
void kiv_pdc_scn_delete(pdc_scn *scanner);

// Reads the next token and returns its kind (or the keyword's code).
int kiv_pdc_scn_ntok(pdc_scn *scanner);

int kiv_pdc_scn_ival(const pdc_scn *scanner);
double kiv_pdc_scn_rval(const pdc_scn *scanner);
// Text of the current string, name or word, zero-terminated; valid until the next token.
const char *kiv_pdc_scn_sval(const pdc_scn *scanner);
int kiv_pdc_scn_ctok(const pdc_scn *scanner);
// 1-based position of the current token's first byte.
long kiv_pdc_scn_cpos(const pdc_scn *scanner);

// The next byte (0-255) or -1 at the end of the data.
int pdc_scn_getc(pdc_scn *scanner);

#endif
