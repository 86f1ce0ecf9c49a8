#include "pp_parse.h"

#include "pc_logging.h"
#include "pc_util.h"
#include "pi_errors.h"
#include "pi_limits.h"
#include "pp_limits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr const char *UNIT = "pp_parse";
constexpr int MAX_OPERANDS = 20;
// Bytes an operand's buffer keeps between instructions.
constexpr uint32_t OPERAND_KEEP = 64 * 1024;

// Operand signatures.
enum : int {
    S_NONE,
    S_N1,
    S_N2,
    S_N3,
    S_N4,
    S_N6,
    S_STR,
    S_NAME,
    S_NAME_OR_STR,
    S_TAG_PROPS, // name or string; name or dictionary
    S_ARR_NUM,
    S_NUM_NUM_STR,
    S_NAME_NUM,
    S_ARR,
    S_ANY
};

constexpr int B = pdp_state_B, T = pdp_state_T, P = pdp_state_P, C = pdp_state_C;
constexpr int CO = pdp_ck_colour, TX = pdp_ck_text, PA = pdp_ck_paint, NO = pdp_ck_none;

} // namespace

const pdp_op op_table[pdp_tok_nops] = {
    {"_quot2", S_NUM_NUM_STR, T, 0, TX},
    {"_quot1", S_STR, T, 0, TX},
    {"B", S_NONE, P | C, B, PA},
    {"B_star", S_NONE, P | C, B, PA},
    {"BDC", S_TAG_PROPS, B | T, 0, NO},
    {"BI", S_NONE, B, 0, NO},
    {"BMC", S_NAME_OR_STR, B | T, 0, NO},
    {"BT", S_NONE, B, T, NO},
    {"BX", S_NONE, B | T | P | C, 0, NO},
    {"CS", S_NAME, B | T, 0, CO},
    {"DP", S_TAG_PROPS, B | T, 0, NO},
    {"Do", S_NAME, B, 0, NO},
    {"EI", S_NONE, 0, 0, NO},
    {"EMC", S_NONE, B | T, 0, NO},
    {"ET", S_NONE, T, B, NO},
    {"EX", S_NONE, B | T | P | C, 0, NO},
    {"F", S_NONE, P | C, B, PA},
    {"G", S_N1, B | T, 0, CO},
    {"ID", S_NONE, 0, 0, NO},
    {"J", S_N1, B | T, 0, NO},
    {"K", S_N4, B | T, 0, CO},
    {"M", S_N1, B | T, 0, NO},
    {"MP", S_NAME_OR_STR, B | T, 0, NO},
    {"Q", S_NONE, B, 0, NO},
    {"RG", S_N3, B | T, 0, CO},
    {"S", S_NONE, P | C, B, PA},
    {"SC", S_ANY, B | T, 0, CO},
    {"SCN", S_ANY, B | T, 0, CO},
    {"T_star", S_NONE, T, 0, NO},
    {"TD", S_N2, T, 0, NO},
    {"TJ", S_ARR, T, 0, TX},
    {"TL", S_N1, B | T, 0, NO},
    {"Tc", S_N1, B | T, 0, NO},
    {"Td", S_N2, T, 0, NO},
    {"Tf", S_NAME_NUM, B | T, 0, NO},
    {"Tj", S_STR, T, 0, TX},
    {"Tm", S_N6, T, 0, NO},
    {"Tr", S_N1, B | T, 0, NO},
    {"Ts", S_N1, B | T, 0, NO},
    {"Tw", S_N1, B | T, 0, NO},
    {"Tz", S_N1, B | T, 0, NO},
    {"W", S_NONE, P, C, NO},
    {"W_star", S_NONE, P, C, NO},
    {"b", S_NONE, P | C, B, PA},
    {"b_star", S_NONE, P | C, B, PA},
    {"c", S_N6, P, 0, NO},
    {"cm", S_N6, B, 0, NO},
    {"cs", S_NAME, B | T, 0, CO},
    {"d", S_ARR_NUM, B | T, 0, NO},
    {"f", S_NONE, P | C, B, PA},
    {"f_star", S_NONE, P | C, B, PA},
    {"false", S_NONE, 0, 0, NO},
    {"g", S_N1, B | T, 0, CO},
    {"gs", S_NAME, B | T, 0, NO},
    {"h", S_NONE, P, 0, NO},
    {"i", S_N1, B | T, 0, NO},
    {"j", S_N1, B | T, 0, NO},
    {"k", S_N4, B | T, 0, CO},
    {"l", S_N2, P, 0, NO},
    {"m", S_N2, B | P, P, NO},
    {"n", S_NONE, B | P | C, B, NO},
    {"null", S_NONE, 0, 0, NO},
    {"q", S_NONE, B, 0, NO},
    {"re", S_N4, B | P, P, NO},
    {"rg", S_N3, B | T, 0, CO},
    {"ri", S_NAME, B | T, 0, NO},
    {"s", S_NONE, P | C, B, PA},
    {"sc", S_ANY, B | T, 0, CO},
    {"scn", S_ANY, B | T, 0, CO},
    {"sh", S_NAME, B, 0, NO},
    {"true", S_NONE, 0, 0, NO},
    {"v", S_N4, P, 0, NO},
    {"w", S_N1, B | T | P | C, 0, NO},
    {"y", S_N4, P, 0, NO},
};

struct pdp_operand {
    int kind;
    int ival;
    double rval;
    pdc_bs *text;
    // an array's elements: items [first, first + count) of the parser's list
    size_t first;
    size_t count;
    bool complete;
    pdp_token_damage damage; // of the token, or of one inside the array or dictionary
};

struct pdp_prs {
    rux_context *rux;
    pdp_scn *scn;
    int state;
    int compat;
    int op;
    pdp_operand args[MAX_OPERANDS];
    int argc;
    int used; // operand slots written since their buffers were last checked
    int output_wo_cs;
    int explicit_cs;
    // reading on past damage (kiv_pdp_prs_set_read_on)
    bool read_on;
    bool confined;  // the error raised last concerns the instruction being read alone
    bool in_inline; // an inline image is being read
    int surplus;    // operands the current instruction had beyond its operator's count
    int misfit;     // the operator whose operands did not fit, -1 when none
    // reading on, the first damaged token since the last operand was filled
    pdp_token_damage pending;
    // the elements of this instruction's array operands, and their strings' bytes
    std::vector<pdp_element> elements;
    pdc_bs *element_bytes;
    // the last inline image: its dictionary's source bytes and its data (both cut, see pp_parse.h)
    pdc_bs *inline_dict;
    pdc_bs *inline_data;
    pdp_inline_image inline_image;
};

namespace
{

// The inline-image words with their abbreviations.
struct iid_name {
    const char *word;
    const char *abbrev;
    int id;
};
enum : int {
    IID_BPC = 2,
    IID_CS = 4,
    IID_D = 6,
    IID_DP = 7,
    IID_CMYK = 8,
    IID_G = 9,
    IID_RGB = 10,
    IID_F = 11,
    IID_H = 13,
    IID_IM = 14,
    IID_I = 15,
    IID_W = 20,
    IID_UNKNOWN = 21
};
constexpr iid_name iid_nametab[] = {
    {"ASCII85Decode", "A85", 0},
    {"ASCIIHexDecode", "AHx", 1},
    {"BitsPerComponent", "BPC", 2},
    {"CCITTFaxDecode", "CCF", 3},
    {"ColorSpace", "CS", 4},
    {"DCTDecode", "DCT", 5},
    {"Decode", "D", 6},
    {"DecodeParms", "DP", 7},
    {"DeviceCMYK", "CMYK", 8},
    {"DeviceGray", "G", 9},
    {"DeviceRGB", "RGB", 10},
    {"Filter", "F", 11},
    {"FlateDecode", "Fl", 12},
    {"Height", "H", 13},
    {"ImageMask", "IM", 14},
    {"Indexed", "I", 15},
    {"Intent", "Intent", 16},
    {"LZWDecode", "LZW", 18},
    {"RunLengthDecode", "RL", 19},
    {"Width", "W", 20},
};

int get_iid_name(const char *word)
{
    for (const iid_name &n : iid_nametab)
        if (strcmp(n.word, word) == 0 || strcmp(n.abbrev, word) == 0)
            return n.id;
    return IID_UNKNOWN;
}

[[noreturn]] void fail_format(pdp_prs *prs, int check) { rux_fail_format(prs->rux, UNIT, check); }

// An error of the instruction being read alone: the parser can read on after it.
[[noreturn]] void fail_confined(pdp_prs *prs, int check)
{
    prs->confined = true;
    fail_format(prs, check);
}

// The next token. A damaged one raises its error at once, or, reading on, is noted for the
// operand (or inline image) it belongs to.
int ntok(pdp_prs *prs)
{
    const int t = kiv_pdp_scn_ntok(prs->scn);
    if (const pdp_token_damage *d = kiv_pdp_scn_damage(prs->scn)) {
        if (!prs->read_on)
            kiv_pdp_scn_raise(prs->scn, *d);
        if (prs->pending.errnum == 0)
            prs->pending = *d;
    }
    return t;
}

// Hands the damage noted since the last operand to the operand just read.
void take_damage(pdp_prs *prs, pdp_operand &a) { a.damage = std::exchange(prs->pending, {}); }

// Reading on, an operator whose operands are damaged or do not fit is passed over, the rest of
// the stream read; but for Tf: text after a Tf passed over would have no font, which fails the
// page, so its stream ends there.
bool passed_over(const pdp_prs *prs) { return prs->read_on && prs->op != pdp_tok_Tf; }

bool is_number(int kind) { return kind == pdp_tok_int || kind == pdp_tok_real; }

std::string state_letters(int state)
{
    std::string s;
    s += state & B ? 'B' : '_';
    s += state & T ? 'T' : '_';
    s += state & P ? 'P' : '_';
    s += state & C ? 'C' : '_';
    return s;
}

// Clears the tokenizer's copy target however the copy ends; after an error the copy is given up
// (nothing more is appended while the error unwinds).
struct copy_scope {
    pdp_scn *scn;
    int unwinding = std::uncaught_exceptions();
    copy_scope(pdp_scn *s, pdc_bs *bs) : scn(s) { kiv_pdp_scn_setbuf(scn, bs); }
    copy_scope(pdp_scn *s, pdc_bs *bs, size_t cap) : scn(s)
    {
        kiv_pdp_scn_setbuf_capped(scn, bs, cap);
    }
    ~copy_scope()
    {
        if (std::uncaught_exceptions() > unwinding)
            kiv_pdp_scn_dropbuf(scn);
        else
            kiv_pdp_scn_setbuf(scn, nullptr);
    }
};

// The operands of one instruction together stay within the limit: twenty long strings must not
// be held at once.
void check_operand_bytes(pdp_prs *prs, size_t held, size_t more)
{
    if (static_cast<int64_t>(held + more) > rux_limit::instruction_operands)
        rux_fail_limit(prs->rux, "instruction_operands", static_cast<long long>(held + more));
}

// Bytes held by the operands read so far, the last one excepted.
size_t operand_bytes(const pdp_prs *prs)
{
    size_t n = 0;
    for (int i = 0; i + 1 < prs->argc; ++i)
        if (prs->args[i].kind != pdp_tok_int && prs->args[i].kind != pdp_tok_real)
            n += kiv_pdc_bs_length(prs->args[i].text);
    return n;
}

// Keeps an element of the array being read; false for one of another kind.
bool keep_element(pdp_prs *prs, pdp_operand &a, int t)
{
    pdp_scn *scn = prs->scn;
    pdp_element e{t, 0, 0, kiv_pdp_scn_rval(scn)};
    if (t == pdp_tok_string) {
        pdc_bs *s = kiv_pdp_scn_sval(scn);
        // the decoded bytes are never more than their source bytes, which the limits bound
        e.offset = static_cast<uint32_t>(kiv_pdc_bs_length(prs->element_bytes));
        e.length = static_cast<uint32_t>(kiv_pdc_bs_length(s));
        kiv_pdc_bs_write(prs->element_bytes, kiv_pdc_bs_get_cptr(s), kiv_pdc_bs_length(s));
    } else if (t != pdp_tok_int && t != pdp_tok_real) {
        return false;
    }
    prs->elements.push_back(e);
    ++a.count;
    return true;
}

// Reads an array or dictionary after its opening bracket into the operand's text, up to and
// including the matching closing bracket; an array's numbers and strings are kept as well.
void copy_nested(pdp_prs *prs, pdp_operand &a, int open, int close)
{
    pdc_bs *text = a.text;
    const size_t held = operand_bytes(prs);
    kiv_pdc_bs_rewrite(text);
    a.first = prs->elements.size();
    a.count = 0;
    a.complete = open == pdp_tok_arr_open;
    copy_scope copy(prs->scn, text);
    const bool array = open == pdp_tok_arr_open;
    int64_t depth = 1;
    int64_t dicts = 0; // dictionaries open inside the array
    while (depth > 0) {
        int t = ntok(prs);
        if (t == pdp_tok_eod)
            kiv_pdp_scn_error(prs->scn, 6402, nullptr, nullptr);
        // only the array's own numbers and strings: whatever else it holds, nested arrays and
        // dictionaries with all they contain, is left out and marks the array incomplete
        if (array && !(depth == 1 && t == close)) {
            if (depth > 1 || dicts > 0 || !keep_element(prs, a, t))
                a.complete = false;
            if (t == pdp_tok_dict_open)
                ++dicts;
            else if (t == pdp_tok_dict_close && dicts > 0)
                --dicts;
        }
        if (t == open)
            ++depth;
        else if (t == close)
            --depth;
        const size_t copied = kiv_pdp_scn_copied(prs->scn);
        if (static_cast<int64_t>(copied) > rux_limit::token_text)
            rux_fail_limit(prs->rux, "token_text", static_cast<long long>(copied));
        check_operand_bytes(prs, held, copied);
    }
}

// Skips one operand value: an array or dictionary as a whole, else one token.
void skip_object(pdp_prs *prs)
{
    int t = ntok(prs);
    if (t != pdp_tok_arr_open && t != pdp_tok_dict_open)
        return;
    int64_t depth = 1;
    while (depth > 0) {
        t = ntok(prs);
        if (t == pdp_tok_eod)
            kiv_pdp_scn_error(prs->scn, 6402, nullptr, nullptr);
        if (t == pdp_tok_arr_open || t == pdp_tok_dict_open)
            ++depth;
        else if (t == pdp_tok_arr_close || t == pdp_tok_dict_close)
            --depth;
    }
}

// width x bpc x components x height / 8, or -1 when unknown or beyond 64 bits.
int64_t raw_image_bytes(int64_t w, int64_t h, int64_t bpc, int64_t comps)
{
    if (w <= 0 || h <= 0 || bpc <= 0 || comps <= 0)
        return -1;
    int64_t bits;
    if (kiv_pdc_mul_overflow(w, bpc, &bits) || kiv_pdc_mul_overflow(bits, comps, &bits) ||
        kiv_pdc_mul_overflow(bits, h, &bits))
        return -1;
    return bits / 8;
}

// Makes the dictionary and data of the inline image just read visible. A dictionary over
// its limit is given up (a cut one could not be read). The data ends where the end marker
// starts, less the one line end or space that separates it, unless that byte belongs to the
// data's known unfiltered size (raw); data over its limit is cut and its whole length kept.
void keep_inline_image(pdp_prs *prs, size_t dict_end, pdp_imgdata_end data_end, int64_t raw)
{
    auto white = [](char c) {
        return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32 || c == 0;
    };
    pdp_inline_image &img = prs->inline_image;
    const char *d = kiv_pdc_bs_get_cptr(prs->inline_dict);
    size_t dl = kiv_pdc_bs_length(prs->inline_dict);
    if (dict_end > dl) {
        img.dict_cut = true;
    } else {
        // the keyword ends the copy or is followed by its delimiter, never a letter
        if (dl >= 2 && d[dl - 2] == 'I' && d[dl - 1] == 'D')
            dl -= 2;
        else
            dl = dl >= 3 ? dl - 3 : 0;
        size_t from = 0;
        while (from < dl && white(d[from]))
            ++from;
        while (dl > from && white(d[dl - 1]))
            --dl;
        img.dict = std::string_view(d + from, dl - from);
    }
    const char *b = kiv_pdc_bs_get_cptr(prs->inline_data);
    const size_t kept = kiv_pdc_bs_length(prs->inline_data);
    size_t end = data_end.end;
    const size_t known = raw > 0 ? static_cast<size_t>(raw) : 0;
    for (int i = 0; i < data_end.separator && end > known; ++i)
        --end;
    img.length = end;
    img.data = std::string_view(b, end < kept ? end : kept);
}

void skip_inline_image(pdp_prs *prs)
{
    pdp_scn *scn = prs->scn;
    pdc_core *core = prs->rux->core;
    int bpc = 0, width = 0, height = 0, comps = 0;
    bool filtered = false;
    // an error inside the image leaves the tokenizer in its data: no reading on from there
    prs->in_inline = true;
    kiv_pdc_logg_cond(core, 4, trc_pdpage, "\tskipping inline image: ");
    // what the image is, for the caller's properties text (nothing when none is collected)
    kiv_pdc_insert_propsbuf(core, " image ");
    kiv_pdc_insert_propsbuf(core, "inline");
    pdp_inline_image &img = prs->inline_image;
    img = {};
    kiv_pdc_bs_rewrite(prs->inline_dict);
    kiv_pdc_bs_rewrite(prs->inline_data);
    std::optional<copy_scope> copy;
    copy.emplace(scn, prs->inline_dict, static_cast<size_t>(pdp_limit::inline_image_dict));
    // reading on, a damaged dictionary costs the image alone: its data are looked for after ID
    bool lost = false;
    auto bad = [&](int check) {
        if (!prs->read_on)
            fail_format(prs, check);
        if (prs->pending.errnum == 0)
            prs->pending = {4302, UNIT, check};
        lost = true;
    };
    for (;;) {
        int t = ntok(prs);
        if (t == pdp_tok_ID)
            break;
        if (lost) {
            if (t == pdp_tok_eod)
                kiv_pdp_scn_raise(scn, prs->pending);
            continue;
        }
        if (t != pdp_tok_name) {
            bad(10);
            continue;
        }
        int key = get_iid_name(kiv_pdc_bs_get_cptr(kiv_pdp_scn_sval(scn)));
        switch (key) {
        case IID_BPC:
        case IID_W:
        case IID_H: {
            t = ntok(prs);
            if (!is_number(t)) {
                bad(11);
                break;
            }
            int v = kiv_pdp_scn_ival(scn);
            (key == IID_BPC ? bpc : key == IID_W ? width : height) = v;
            if (key == IID_BPC) {
                char text[24];
                snprintf(text, sizeof text, ".Bpc=%d", v);
                kiv_pdc_insert_propsbuf(core, text);
            }
            kiv_pdc_logg_cond(core, 5, trc_pdpage,
                              key == IID_BPC ? "BPC=%d, "
                              : key == IID_W ? "W=%d, "
                                             : "H=%d, ",
                              v);
            break;
        }
        case IID_CS:
            t = ntok(prs);
            if (t == pdp_tok_arr_open) {
                if (ntok(prs) != pdp_tok_name) {
                    bad(12);
                    break;
                }
                if (get_iid_name(kiv_pdc_bs_get_cptr(kiv_pdp_scn_sval(scn))) == IID_I) {
                    comps = 1;
                    kiv_pdc_logg_cond(core, 5, trc_pdpage, "Indexed, ");
                    kiv_pdc_insert_propsbuf(core, ".Indexed");
                }
                int64_t depth = 1;
                while (depth > 0) {
                    t = ntok(prs);
                    if (t == pdp_tok_eod) {
                        bad(13);
                        break;
                    }
                    if (t == pdp_tok_arr_open)
                        ++depth;
                    else if (t == pdp_tok_arr_close)
                        --depth;
                }
            } else if (t == pdp_tok_name) {
                const char *cs = kiv_pdc_bs_get_cptr(kiv_pdp_scn_sval(scn));
                int id = get_iid_name(cs);
                comps = id == IID_G ? 1 : id == IID_RGB ? 3 : id == IID_CMYK ? 4 : 0;
                if (comps != 0)
                    kiv_pdc_insert_propsbuf(core, id == IID_G     ? ".DeviceGray"
                                                  : id == IID_RGB ? ".DeviceRGB"
                                                                  : ".DeviceCMYK");
                kiv_pdc_logg_cond(core, 5, trc_pdpage, "CS=%s, ", cs);
            } else {
                bad(14);
            }
            break;
        case IID_IM:
            t = ntok(prs);
            if (t == pdp_tok_true) {
                comps = 1;
                kiv_pdc_insert_propsbuf(core, ".ImageMask");
            } else if (t != pdp_tok_false) {
                bad(15);
            }
            kiv_pdc_logg_cond(core, 5, trc_pdpage, "IM=%s, ", t == pdp_tok_true ? "true" : "false");
            break;
        case IID_F:
            skip_object(prs);
            filtered = true;
            break;
        case IID_D:
        case IID_DP:
            kiv_pdc_insert_propsbuf(core, key == IID_D ? ".Decode" : ".DParms");
            skip_object(prs);
            break;
        default:
            skip_object(prs);
            break;
        }
    }
    // the keys and values without the ID keyword (and the byte after it, pushed back)
    const size_t dict_end = kiv_pdp_scn_copied(scn);
    copy.reset();
    kiv_pdc_logg_cond(core, 5, trc_pdpage, "F: %s\n", filtered ? "yes" : "no");
    if (!filtered)
        kiv_pdc_insert_propsbuf(core, ".Raw");
    kiv_pdp_scn_getc(scn); // the white space after ID
    copy.emplace(scn, prs->inline_data, static_cast<size_t>(pdp_limit::inline_image_data));
    int64_t n =
        filtered || prs->pending.errnum != 0 ? -1 : raw_image_bytes(width, height, bpc, comps);
    if (n > 0) {
        kiv_pdc_logg_cond(core, 5, trc_pdpage, "\t\t(%lld bytes of unfiltered inline image data)\n",
                          static_cast<long long>(n));
        for (int64_t i = 0; i < n; ++i)
            if (kiv_pdp_scn_getc(scn) == -1)
                break;
    }
    const pdp_imgdata_end data_end = kiv_pdp_scn_skip_imgdata(scn);
    copy.reset();
    keep_inline_image(prs, dict_end, data_end, n);
    prs->in_inline = false;
    if (prs->pending.errnum != 0) {
        const pdp_token_damage d = std::exchange(prs->pending, {});
        prs->confined = true;
        kiv_pdp_scn_raise(scn, d);
    }
}

pdp_operand &next_slot(pdp_prs *prs)
{
    if (prs->argc == MAX_OPERANDS)
        fail_format(prs, 2);
    if (prs->argc == prs->used)
        ++prs->used;
    return prs->args[prs->argc++];
}

// Operands that do not fit their operator: reading on, the operator is passed over.
void misfit(pdp_prs *prs)
{
    if (passed_over(prs)) {
        prs->confined = true;
        prs->misfit = prs->op;
    }
}
[[noreturn]] void arg_error(pdp_prs *prs, int errnum)
{
    misfit(prs);
    kiv_pdp_scn_error(prs->scn, errnum, op_table[prs->op].name, nullptr);
}

// A damaged operand costs its operator.
void check_damage(pdp_prs *prs)
{
    for (int i = 0; i < prs->argc; ++i)
        if (prs->args[i].damage.errnum != 0) {
            prs->confined = passed_over(prs);
            kiv_pdp_scn_raise(prs->scn, prs->args[i].damage);
        }
}

// Reading on, an operator given more operands than it takes uses the last ones (damage before
// it left numbers behind); the message of 6500 tells the caller.
void check_count(pdp_prs *prs, int n)
{
    if (prs->argc == n)
        return check_damage(prs);
    if (!prs->read_on || prs->argc < n)
        arg_error(prs, 6500);
    const int extra = prs->argc - n;
    std::rotate(prs->args, prs->args + extra, prs->args + prs->argc);
    prs->argc = n;
    prs->surplus = extra;
    pdc_core *core = prs->rux->core;
    kiv_pdc_set_errmsg(
        core, 6500, kiv_pdc_errprintf(core, "%ld", static_cast<long>(kiv_pdp_scn_objid(prs->scn))),
        kiv_pdc_errprintf(core, "%lld", static_cast<long long>(kiv_pdp_scn_tokpos(prs->scn))),
        op_table[prs->op].name, nullptr);
    check_damage(prs);
}
void check_number(pdp_prs *prs, int i)
{
    if (!is_number(prs->args[i].kind))
        arg_error(prs, 6502);
}
void check_kind(pdp_prs *prs, bool ok, int check)
{
    if (!ok) {
        misfit(prs);
        fail_format(prs, check);
    }
}

void check_operands(pdp_prs *prs)
{
    auto kind = [&](int i) { return prs->args[i].kind; };
    auto numbers = [&](int n) {
        check_count(prs, n);
        for (int i = 0; i < n; ++i)
            check_number(prs, i);
    };
    switch (op_table[prs->op].sig) {
    case S_NONE:
        check_count(prs, 0);
        break;
    case S_N1:
        numbers(1);
        break;
    case S_N2:
        numbers(2);
        break;
    case S_N3:
        numbers(3);
        break;
    case S_N4:
        numbers(4);
        break;
    case S_N6:
        numbers(6);
        break;
    case S_STR:
        check_count(prs, 1);
        check_kind(prs, kind(0) == pdp_tok_string, 3);
        break;
    case S_NAME:
        check_count(prs, 1);
        check_kind(prs, kind(0) == pdp_tok_name, 4);
        break;
    case S_NAME_OR_STR:
        check_count(prs, 1);
        check_kind(prs, kind(0) == pdp_tok_name || kind(0) == pdp_tok_string, 5);
        break;
    case S_TAG_PROPS:
        check_count(prs, 2);
        check_kind(prs, kind(0) == pdp_tok_name || kind(0) == pdp_tok_string, 5);
        check_kind(prs, kind(1) == pdp_tok_name || kind(1) == pdp_tok_dict_open, 6);
        break;
    case S_ARR_NUM:
        check_count(prs, 2);
        check_kind(prs, kind(0) == pdp_tok_arr_open, 7);
        check_number(prs, 1);
        break;
    case S_NUM_NUM_STR:
        check_count(prs, 3);
        check_number(prs, 0);
        check_number(prs, 1);
        check_kind(prs, kind(2) == pdp_tok_string, 3);
        break;
    case S_NAME_NUM:
        check_count(prs, 2);
        check_kind(prs, kind(0) == pdp_tok_name, 4);
        check_number(prs, 1);
        break;
    case S_ARR:
        check_count(prs, 1);
        check_kind(prs, kind(0) == pdp_tok_arr_open, 7);
        break;
    default: // any operands
        check_damage(prs);
        break;
    }
}

void logg_instr(pdp_prs *prs)
{
    pdc_core *core = prs->rux->core;
    if (!kiv_pdc_logg_is_enabled(core, 4, trc_pdpage))
        return;
    std::string line = "\top=";
    char num[64];
    for (int i = 0; i < prs->argc; ++i) {
        const pdp_operand &a = prs->args[i];
        switch (a.kind) {
        case pdp_tok_int:
            snprintf(num, sizeof num, " %d", a.ival);
            line += num;
            break;
        case pdp_tok_real:
            snprintf(num, sizeof num, " %f", a.rval);
            line += num;
            break;
        case pdp_tok_arr_open:
            line += " [...]";
            break;
        case pdp_tok_dict_open:
            line += " <...>";
            break;
        default:
            line += " \"";
            line.append(kiv_pdc_bs_get_cptr(a.text), kiv_pdc_bs_length(a.text));
            line += "\"";
            break;
        }
    }
    kiv_pdc_logg(core, "%s %s\n", line.c_str(), op_table[prs->op].name);
}

} // namespace

pdp_prs *kiv_pdp_prs_new_scn(rux_context *rux, pdp_scn *scn, int explicit_cs)
{
    struct owner {
        pdp_scn *scn;
        ~owner() { kiv_pdp_scn_delete(scn); }
    } own{scn};
    void *mem = kiv_pdc_calloc(rux->core, sizeof(pdp_prs), "kiv_pdp_prs_new");
    auto *prs = new (mem) pdp_prs{};
    prs->rux = rux;
    prs->state = B;
    prs->op = pdp_tok_eod;
    prs->explicit_cs = explicit_cs;
    struct prs_owner {
        pdp_prs *prs;
        ~prs_owner() { kiv_pdp_prs_delete(prs); }
    } pown{prs};
    for (pdp_operand &a : prs->args)
        a.text = kiv_pdc_bs_new(rux->core);
    prs->element_bytes = kiv_pdc_bs_new(rux->core);
    prs->inline_dict = kiv_pdc_bs_new(rux->core);
    prs->inline_data = kiv_pdc_bs_new(rux->core);
    prs->scn = scn;
    own.scn = nullptr;
    pown.prs = nullptr;
    return prs;
}

pdp_prs *kiv_pdp_prs_new(rux_context *rux, rux_istream *is, int explicit_cs)
{
    return kiv_pdp_prs_new_scn(rux, kiv_pdp_scn_new(rux, is), explicit_cs);
}

void kiv_pdp_prs_delete(pdp_prs *prs)
{
    if (prs == nullptr)
        return;
    for (pdp_operand &a : prs->args)
        kiv_pdc_bs_delete(a.text);
    kiv_pdc_bs_delete(prs->element_bytes);
    kiv_pdc_bs_delete(prs->inline_dict);
    kiv_pdc_bs_delete(prs->inline_data);
    kiv_pdp_scn_delete(prs->scn);
    pdc_core *core = prs->rux->core;
    prs->~pdp_prs();
    kiv_pdc_free(core, prs);
}

int kiv_pdp_prs_get_instr(pdp_prs *prs)
{
    pdp_scn *scn = prs->scn;
    pdc_core *core = prs->rux->core;
    int t;
    // a long operand of the last instruction gives its memory back
    for (int i = 0; i < prs->used; ++i)
        if (prs->args[i].text->cap > OPERAND_KEEP)
            kiv_pdc_bs_shutdown(prs->args[i].text);
    prs->used = 0;
    if (prs->element_bytes->cap > OPERAND_KEEP)
        kiv_pdc_bs_shutdown(prs->element_bytes);
    kiv_pdc_bs_rewrite(prs->element_bytes);
    if (prs->elements.capacity() > OPERAND_KEEP / sizeof(pdp_element))
        std::vector<pdp_element>().swap(prs->elements);
    prs->elements.clear();
    prs->argc = 0;
    prs->confined = false;
    prs->in_inline = false;
    prs->surplus = 0;
    prs->misfit = -1;
    prs->pending = {};
    for (;;) {
        t = ntok(prs);
        if (t < pdp_tok_unknown)
            break;
        switch (t) {
        case pdp_tok_int:
        case pdp_tok_real: {
            pdp_operand &a = next_slot(prs);
            a.kind = t;
            a.count = 0;
            a.ival = kiv_pdp_scn_ival(scn);
            a.rval = kiv_pdp_scn_rval(scn);
            take_damage(prs, a);
            break;
        }
        case pdp_tok_string:
        case pdp_tok_name: {
            pdp_operand &a = next_slot(prs);
            check_operand_bytes(prs, operand_bytes(prs), kiv_pdc_bs_length(kiv_pdp_scn_sval(scn)));
            a.kind = t;
            a.count = 0;
            a.text = kiv_pdp_scn_take_text(scn, a.text);
            take_damage(prs, a);
            break;
        }
        case pdp_tok_arr_open:
        case pdp_tok_dict_open: {
            pdp_operand &a = next_slot(prs);
            a.kind = t;
            copy_nested(prs, a, t, t + 1);
            take_damage(prs, a);
            break;
        }
        case pdp_tok_eod:
            prs->argc = 0;
            prs->op = pdp_tok_eod;
            return pdp_tok_eod;
        case pdp_tok_unknown:
            if (prs->compat <= 0) {
                prs->confined = true;
                kiv_pdp_scn_error(scn, 6400, kiv_pdc_bs_get_cptr(kiv_pdp_scn_sval(scn)), nullptr);
            }
            kiv_pdc_logg_cond(core, 4, trc_pdpage,
                              "\tskipping unknown operator '%s' in BX..EX sequence (level %d)\n",
                              kiv_pdc_bs_get_cptr(kiv_pdp_scn_sval(scn)), prs->compat);
            prs->argc = 0;
            prs->elements.clear();
            kiv_pdc_bs_rewrite(prs->element_bytes);
            break;
        default: // a stray "]" or ">>"
            fail_confined(prs, 9);
        }
    }

    prs->op = t;
    const pdp_op &op = op_table[t];
    const bool logging = kiv_pdc_logg_is_enabled(core, 4, trc_pdpage);
    if (logging && kiv_pdc_logg_is_enabled(core, 5, trc_pdpage)) {
        std::string s = "\t\tstate= " + state_letters(prs->state);
        if (!(prs->state & op.legal))
            s += " (illegal, legal states: " + state_letters(op.legal) + ")";
        kiv_pdc_logg(core, "%s\n", s.c_str());
    }
    // an operator passed over for its operands changes nothing
    check_operands(prs);
    if (op.new_state != 0)
        prs->state = op.new_state;
    if (op.colour == pdp_ck_colour)
        prs->explicit_cs = 1;
    else if ((op.colour == pdp_ck_text || op.colour == pdp_ck_paint) && !prs->explicit_cs)
        prs->output_wo_cs = 1;
    if (t == pdp_tok_BX)
        ++prs->compat;
    else if (t == pdp_tok_EX)
        --prs->compat;
    else if (t == pdp_tok_BI)
        skip_inline_image(prs);
    if (logging)
        logg_instr(prs);
    return t;
}

int kiv_pdp_prs_argc(const pdp_prs *prs) { return prs->argc; }

namespace
{
const pdp_operand &arg(const pdp_prs *prs, int i)
{
    if (i < 0 || i >= prs->argc)
        rux_fail_internal(prs->rux, UNIT, 1);
    return prs->args[i];
}
} // namespace

int kiv_pdp_prs_type(const pdp_prs *prs, int i) { return arg(prs, i).kind; }
double kiv_pdp_prs_rval(const pdp_prs *prs, int i) { return arg(prs, i).rval; }
pdc_bs *kiv_pdp_prs_sval(const pdp_prs *prs, int i) { return arg(prs, i).text; }
const char *kiv_pdp_prs_cptr(const pdp_prs *prs, int i)
{
    return kiv_pdc_bs_get_cptr(arg(prs, i).text);
}
pdp_elements kiv_pdp_prs_elements(const pdp_prs *prs, int i)
{
    const pdp_operand &a = arg(prs, i);
    if (a.kind != pdp_tok_arr_open)
        return {{}, kiv_pdc_bs_get_cptr(prs->element_bytes), true};
    return {std::span<const pdp_element>(prs->elements).subspan(a.first, a.count),
            kiv_pdc_bs_get_cptr(prs->element_bytes), a.complete};
}
const pdp_inline_image &kiv_pdp_prs_inline_image(const pdp_prs *prs) { return prs->inline_image; }
int kiv_pdp_prs_state(const pdp_prs *prs) { return prs->state; }
int kiv_pdp_prs_compat_depth(const pdp_prs *prs) { return prs->compat; }
int kiv_pdp_prs_output_wo_explicit_cs(const pdp_prs *prs) { return prs->output_wo_cs; }
void kiv_pdp_prs_propagate_output_wo_explicit_cs(pdp_prs *prs, int value)
{
    if (value)
        prs->output_wo_cs = 1;
}
int kiv_pdp_prs_explicit_cs(const pdp_prs *prs) { return prs->explicit_cs; }
void kiv_pdp_prs_set_read_on(pdp_prs *prs, bool on) { prs->read_on = on; }
bool kiv_pdp_prs_confined(const pdp_prs *prs)
{
    return !prs->in_inline && (prs->confined || kiv_pdp_scn_stray(prs->scn));
}
int kiv_pdp_prs_surplus(const pdp_prs *prs) { return prs->surplus; }
int kiv_pdp_prs_misfit(const pdp_prs *prs) { return prs->misfit; }
