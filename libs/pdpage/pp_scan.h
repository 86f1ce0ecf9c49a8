// The content tokenizer: cuts a content stream (page contents, forms, patterns, glyph
// procedures) or a byte string into the tokens of the content syntax.
//
// Ownership: a tokenizer takes over its input stream and closes it when deleted; the byte
// string of kiv_pdp_scn_new_buf is only read and must outlive the tokenizer. The text of the
// current token (kiv_pdp_scn_sval) stays valid until the next token is read. Functions raise
// the page-content errors (pp_errors.h) and the reader's 4302; nothing returns an error code,
// but a damaged string or name is read whole and marked (kiv_pdp_scn_damage).
#ifndef KIV_PP_SCAN_H
#define KIV_PP_SCAN_H

#include "pc_string.h"
#include "pi_istream.h"
#include "pi_source.h"

#include <cstdint>

// Token codes: 0 to 73 the operators in the order of the keyword table.
enum pdp_token : int {
    pdp_tok_quot2 = 0, // "
    pdp_tok_quot1 = 1, // '
    pdp_tok_BDC = 4,
    pdp_tok_BI = 5,
    pdp_tok_BT = 7,
    pdp_tok_BX = 8,
    pdp_tok_Do = 11,
    pdp_tok_EI = 12,
    pdp_tok_EMC = 13,
    pdp_tok_ET = 14,
    pdp_tok_EX = 15,
    pdp_tok_ID = 18,
    pdp_tok_Q = 23,
    pdp_tok_SCN = 27,
    pdp_tok_Tstar = 28,
    pdp_tok_TD = 29,
    pdp_tok_TJ = 30,
    pdp_tok_TL = 31,
    pdp_tok_Tc = 32,
    pdp_tok_Td = 33,
    pdp_tok_Tf = 34,
    pdp_tok_Tj = 35,
    pdp_tok_Tm = 36,
    pdp_tok_Tr = 37,
    pdp_tok_Ts = 38,
    pdp_tok_Tw = 39,
    pdp_tok_Tz = 40,
    pdp_tok_cm = 46,
    pdp_tok_false = 51,
    pdp_tok_gs = 53,
    pdp_tok_null = 61,
    pdp_tok_q = 62,
    pdp_tok_scn = 68,
    pdp_tok_true = 70,
    pdp_tok_nops = 74, // number of operators
    pdp_tok_unknown = 74,
    pdp_tok_int = 75,
    pdp_tok_real = 76,
    pdp_tok_string = 77,
    pdp_tok_name = 78,
    pdp_tok_arr_open = 79,
    pdp_tok_arr_close = 80,
    pdp_tok_dict_open = 81,
    pdp_tok_dict_close = 82,
    pdp_tok_nested_end = 83, // given by the page layer, never by the tokenizer
    pdp_tok_eod = 84
};

struct pdp_scn;

// The operator spelling of code 0 to 73, null otherwise.
const char *kiv_pdp_keyword(int code);

pdp_scn *kiv_pdp_scn_new(rux_context *rux, rux_istream *is);
pdp_scn *kiv_pdp_scn_new_buf(rux_context *rux, const pdc_bs *bytes);
void kiv_pdp_scn_delete(pdp_scn *scn); // null is ignored; never raises

int kiv_pdp_scn_ntok(pdp_scn *scn);
int kiv_pdp_scn_ctok(const pdp_scn *scn);
// An integer beyond 32 bits keeps its sign at the nearest 32-bit value; the real value is exact.
int kiv_pdp_scn_ival(const pdp_scn *scn);
double kiv_pdp_scn_rval(const pdp_scn *scn);
pdc_bs *kiv_pdp_scn_sval(pdp_scn *scn);
// Hands the current token's text over to the caller, who gives the empty string spare (of the
// same core) in its place; spare is then the tokenizer's. Saves copying a long operand.
pdc_bs *kiv_pdp_scn_take_text(pdp_scn *scn, pdc_bs *spare);
// The next byte (0 to 255), -1 at the end.
int kiv_pdp_scn_getc(pdp_scn *scn);
void scn_ungetc(pdp_scn *scn, int c);
// Every byte taken from the input is appended to bs while set (null clears). The bytes reach bs
// in blocks, not after every token: all of them are there once the target is cleared.
void kiv_pdp_scn_setbuf(pdp_scn *scn, pdc_bs *bs);
// Bytes taken for the copy target so far, those not yet appended included (0 without a target).
size_t kiv_pdp_scn_copied(const pdp_scn *scn);
// The same with the copy target keeping at most cap bytes (the bytes beyond are counted by
// kiv_pdp_scn_copied but not kept); a byte pushed back is copied first, as it is taken again.
void kiv_pdp_scn_setbuf_capped(pdp_scn *scn, pdc_bs *bs, size_t cap);
// Clears the copy target without appending what is pending (the copy is given up); never raises.
void kiv_pdp_scn_dropbuf(pdp_scn *scn);
// After the byte following ID: finds the end of inline image data. Tells where the final end
// marker ("EI", or the keyword taken as one) starts, counted as kiv_pdp_scn_copied counts (0
// without a copy target), and how many bytes before it are a line end (CR LF: 2; LF, CR or
// space: 1) that may separate it from the data.
struct pdp_imgdata_end {
    size_t end;
    int separator;
};
pdp_imgdata_end kiv_pdp_scn_skip_imgdata(pdp_scn *scn);
// Raises errnum with the object id and the token's offset as $1 and $2.
[[noreturn]] void kiv_pdp_scn_error(pdp_scn *scn, int errnum, const char *p3, const char *p4);
// A token read whole that is damaged: an illegal byte in a hexadecimal string (6420, the
// string ends at its ">"), a "#" escape in a name that is no two hexadecimal digits or gives the
// byte 0 (4302 of unit, check). The tokenizer goes on after it; its reader decides.
struct pdp_token_damage {
    int errnum = 0; // 0: sound
    const char *unit = nullptr;
    int check = 0;
    char p3[16] = {};
    int objid = -1;
    int64_t pos = 0;
};
// The damage of the current token, or null when it is sound.
const pdp_token_damage *kiv_pdp_scn_damage(const pdp_scn *scn);
// Raises the error a damage record stands for.
[[noreturn]] void kiv_pdp_scn_raise(pdp_scn *scn, const pdp_token_damage &damage);
// Whether the last token request raised at a byte that starts no token (6404, or a ">" not
// followed by ">"); the tokenizer then stands after that byte, ready for the next token.
bool kiv_pdp_scn_stray(const pdp_scn *scn);

// The object id of the stream the current token lies in (-1 for a byte string) and the token's
// offset in it.
int kiv_pdp_scn_objid(const pdp_scn *scn);
int64_t kiv_pdp_scn_tokpos(const pdp_scn *scn);
rux_context *kiv_pdp_scn_rux(const pdp_scn *scn);

#endif
