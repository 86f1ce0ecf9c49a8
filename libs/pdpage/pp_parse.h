// The content operator parser: turns the tokens of one content stream into instructions, an
// operator with up to 20 operands checked against the operator's signature. It tracks the
// content state (page level, text object, path, clipping path), the compatibility sections
// BX ... EX, and reads inline images (BI ... ID ... EI) as one BI instruction
// that keeps the image's dictionary text and data.
//
// Ownership: the parser owns its tokenizer (and so the input stream). Operand texts belong to
// the parser and stay valid until the next kiv_pdp_prs_get_instr. Errors are raised (6400,
// 6402, 6404, 6420, 6500, 6502, 4302); the caller ends the stream on them, or reads on after
// one that kiv_pdp_prs_confined calls confined to its instruction.
#ifndef KIV_PP_PARSE_H
#define KIV_PP_PARSE_H

#include "pc_string.h"
#include "pp_scan.h"

#include <cstdint>
#include <span>
#include <string_view>

struct pdp_prs;

// Content state bits.
enum : int { pdp_state_B = 1, pdp_state_T = 2, pdp_state_P = 4, pdp_state_C = 8 };

enum pdp_colour_kind : int { pdp_ck_none, pdp_ck_colour, pdp_ck_text, pdp_ck_paint };

// One row of the operator table, indexed by operator code.
struct pdp_op {
    const char *name; // the name in messages and logs
    int sig;          // operand signature (pp_parse.cpp)
    int legal;        // state bits in which the operator belongs
    int new_state;    // 0: unchanged
    int colour;       // pdp_colour_kind
};
extern const pdp_op op_table[pdp_tok_nops];

pdp_prs *kiv_pdp_prs_new(rux_context *rux, rux_istream *is, int explicit_cs);
// A parser over a tokenizer it takes over (a stream read before, or a byte string).
pdp_prs *kiv_pdp_prs_new_scn(rux_context *rux, pdp_scn *scn, int explicit_cs);
void kiv_pdp_prs_delete(pdp_prs *prs); // null is ignored; never raises

// The next operator code 0 to 73, or pdp_tok_eod at the end of the data.
int kiv_pdp_prs_get_instr(pdp_prs *prs);

// Reading on past damage (off at first). On, an operator with more operands than it takes uses
// the last ones: the instruction is returned, kiv_pdp_prs_surplus tells how many were dropped,
// and 6500 is the core's message (not raised).
void kiv_pdp_prs_set_read_on(pdp_prs *prs, bool on);
// After kiv_pdp_prs_get_instr raised: whether the error is confined to the instruction being
// read, so that the next call reads on after it, the operands read before it dropped: damage of
// the token syntax (an unknown operator, a byte that starts no token, a stray "]" or ">>"), and
// reading on, an operator passed over for its operands (too few, of the wrong kind, or a damaged
// token among them: a hexadecimal string with a stray byte, a name with a bad "#" escape) or an
// inline image whose dictionary is damaged (read to its end). A Tf is never passed over. Errors
// of the stream's data, of limits, of a string or array the data ends in, and of an inline
// image's data are not confined.
bool kiv_pdp_prs_confined(const pdp_prs *prs);
// Operands the last instruction had beyond its operator's count (dropped from the front).
int kiv_pdp_prs_surplus(const pdp_prs *prs);
// After kiv_pdp_prs_get_instr raised, reading on: the operator passed over because its operands
// did not fit it (too few, or of the wrong kind); -1 for any other error.
int kiv_pdp_prs_misfit(const pdp_prs *prs);

int kiv_pdp_prs_argc(const pdp_prs *prs);
int kiv_pdp_prs_type(const pdp_prs *prs, int i); // pdp_tok_int ... pdp_tok_dict_open
double kiv_pdp_prs_rval(const pdp_prs *prs, int i);
// A string's or name's bytes; for an array or dictionary its source bytes after the opening
// bracket up to and including the closing one.
pdc_bs *kiv_pdp_prs_sval(const pdp_prs *prs, int i);
const char *kiv_pdp_prs_cptr(const pdp_prs *prs, int i);

// The elements of an array operand as they were read with it (a TJ array is shown from these
// without being tokenized again): its own numbers and strings; elements of any other kind,
// nested arrays and dictionaries included, are left out. A string's bytes are bytes[offset ..
// offset + length).
struct pdp_element {
    int kind; // pdp_tok_int, pdp_tok_real or pdp_tok_string
    uint32_t offset;
    uint32_t length;
    double rval;
};
struct pdp_elements {
    std::span<const pdp_element> items;
    const char *bytes;
    bool complete; // false: elements of another kind were left out
};
// Valid until the next kiv_pdp_prs_get_instr; an operand that is no array has no items.
pdp_elements kiv_pdp_prs_elements(const pdp_prs *prs, int i);

// The dictionary and data of the inline image of the last BI instruction; valid until the next
// kiv_pdp_prs_get_instr. dict is the source text of the keys and values between BI and ID (white
// space around them trimmed; abbreviated keys and names as written), empty with dict_cut set
// when it is longer than pdp_limit::inline_image_dict. data is the bytes from after the white
// space that follows ID up to the end marker, less the one line end or space before "EI" that is
// not part of a known unfiltered size; length is the data's whole length, and data holds at
// most pdp_limit::inline_image_data bytes of it.
struct pdp_inline_image {
    std::string_view dict;
    std::string_view data;
    uint64_t length;
    bool dict_cut;
};
const pdp_inline_image &kiv_pdp_prs_inline_image(const pdp_prs *prs);

int kiv_pdp_prs_state(const pdp_prs *prs);
int kiv_pdp_prs_compat_depth(const pdp_prs *prs);
int kiv_pdp_prs_output_wo_explicit_cs(const pdp_prs *prs);
void kiv_pdp_prs_propagate_output_wo_explicit_cs(pdp_prs *prs, int value);
int kiv_pdp_prs_explicit_cs(const pdp_prs *prs);

#endif
