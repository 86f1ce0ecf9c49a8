// kivprobe content FILE N [PASSWORD]: the content of page N (from 1) as instructions, one a
// line: the operator, then its operands in PDF syntax.
#include "pc_core.h"
#include "pi_istream.h"
#include "pi_page.h"
#include "pp_errors.h"
#include "pp_parse.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

using job = probe::page_job;

// Writes a literal string that stays on one line in plain ASCII. Brackets and backslashes get a
// backslash, and bytes outside 0x20 to 0x7E become octal: a line feed is written \012. It takes a
// length, so zero bytes inside the string are kept.
void put_string(std::string &out, const char *p, size_t n)
{
    out += '(';
    for (size_t i = 0; i < n; ++i) {
        // Without the cast a byte such as 0xFF could be negative where char is signed, and would
        // print as far more than three octal digits.
        auto c = static_cast<unsigned char>(p[i]);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // Three digits in every case, so that a digit following in the string cannot be read
            // as part of the escape.
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    out += ')';
}

// Bytes that would end the name or be misread in it are written as # and two hex digits: the name
// "A B" comes out as /A#20B, and # itself as #23. Unlike in a string, the space must be escaped
// here.
void put_name(std::string &out, const char *p, size_t n)
{
    out += '/';
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        if (c <= 0x20 || c >= 0x7F || c == '#' ||
            std::string("()<>[]{}/%").find(static_cast<char>(c)) != std::string::npos) {
            char buf[8];
            snprintf(buf, sizeof buf, "#%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Any other array or dictionary operand: its source bytes read again token by token.
void put_nested(rux_context *rux, std::string &out, pdc_bs *text, bool array)
{
    // Only the opening mark is written here; a closing one is written where its token is met in
    // the bytes.
    out += array ? "[" : "<<";
    pdp_scn *scn = kiv_pdp_scn_new_buf(rux, text);
    struct owner {
        pdp_scn *scn;
        ~owner() { kiv_pdp_scn_delete(scn); }
    } own{scn};
    // No recursion is needed: inner arrays and dictionaries come out as their own opening and
    // closing tokens, at whatever depth.
    for (int t; (t = kiv_pdp_scn_ntok(scn)) != pdp_tok_eod;) {
        pdc_bs *s = kiv_pdp_scn_sval(scn);
        out += ' ';
        switch (t) {
        case pdp_tok_int:
        case pdp_tok_real:
            out += probe::num(kiv_pdp_scn_rval(scn));
            break;
        case pdp_tok_string:
            put_string(out, kiv_pdc_bs_get_cptr(s), kiv_pdc_bs_length(s));
            break;
        case pdp_tok_name:
            put_name(out, kiv_pdc_bs_get_cptr(s), kiv_pdc_bs_length(s));
            break;
        case pdp_tok_arr_open:
            out += '[';
            break;
        case pdp_tok_arr_close:
            out += ']';
            break;
        case pdp_tok_dict_open:
            out += "<<";
            break;
        case pdp_tok_dict_close:
            out += ">>";
            break;
        default:
            // Tokens below pdp_tok_nops are spelled from the keyword table, the rest from the
            // scanner's own text.
            out += t < pdp_tok_nops ? kiv_pdp_keyword(t) : kiv_pdc_bs_get_cptr(s);
            break;
        }
    }
}

// An array of numbers and strings from the elements the parser kept; false for any other.
bool put_elements(std::string &out, const pdp_elements &array, int kind)
{
    // Returns before anything is added to out, so the caller can go on to put_nested with the line
    // unchanged.
    if (kind != pdp_tok_arr_open || !array.complete)
        return false;
    out += '[';
    for (const pdp_element &e : array.items) {
        out += ' ';
        // A string element is a range of the shared array.bytes, a number is held in the element
        // itself. Two strings A and B give "[ (A) (B) ]", an empty array "[ ]".
        if (e.kind == pdp_tok_string)
            put_string(out, array.bytes + e.offset, e.length);
        else
            out += probe::num(e.rval);
    }
    out += " ]";
    return true;
}

int body(pdc_core *core, void *ctx)
{
    auto *j = static_cast<job *>(ctx);
    kiv_pdp_register_errtab(core);
    probe::pdf_reader r(core, j->file, j->password);
    rux_context *rux = r.rux;
    rux_page *page = kiv_rux_get_page(rux, j->page);
    if (page == nullptr)
        return probe::no_page(rux, j->page);
    // A page without contents is no error: nothing is printed.
    if (!kiv_rux_src_loc_valid(&page->contents_loc))
        return probe::EXIT_OK;
    int unsupported = 0;
    rux_istream *is =
        kiv_rux_istr_contents(rux, &page->contents_loc, &unsupported, rux_istr_separate);
    // Tested before the null check below, which would otherwise end the command as quietly as for
    // an empty page.
    if (unsupported)
        kiv_pdc_error(core, 6300, nullptr, nullptr, nullptr, nullptr);
    if (is == nullptr)
        return probe::EXIT_OK;
    pdp_prs *prs = kiv_pdp_prs_new(rux, is, 0);
    // Declared after r, so on every way out the parser is deleted before the reader it was made
    // from.
    struct owner {
        pdp_prs *prs;
        ~owner() { kiv_pdp_prs_delete(prs); }
    } own{prs};
    std::string line;
    for (int op; (op = kiv_pdp_prs_get_instr(prs)) != pdp_tok_eod;) {
        // The assignment also clears the previous instruction. The operator goes first although it
        // follows its operands in the page: "(Hi) Tj" is printed as "Tj (Hi)".
        line = kiv_pdp_keyword(op);
        for (int i = 0; i < kiv_pdp_prs_argc(prs); ++i) {
            pdc_bs *t = kiv_pdp_prs_sval(prs, i);
            line += ' ';
            switch (kiv_pdp_prs_type(prs, i)) {
            case pdp_tok_int:
            case pdp_tok_real:
                line += probe::num(kiv_pdp_prs_rval(prs, i));
                break;
            case pdp_tok_string:
                put_string(line, kiv_pdc_bs_get_cptr(t), kiv_pdc_bs_length(t));
                break;
            case pdp_tok_name:
                put_name(line, kiv_pdc_bs_get_cptr(t), kiv_pdc_bs_length(t));
                break;
            default:
                // Arrays and dictionaries arrive here. The elements kept by the parser are tried
                // first; a dictionary, or an array not completely kept, is scanned again from its
                // bytes.
                if (!put_elements(line, kiv_pdp_prs_elements(prs, i), kiv_pdp_prs_type(prs, i)))
                    put_nested(rux, line, t, kiv_pdp_prs_type(prs, i) == pdp_tok_arr_open);
                break;
            }
        }
        line += '\n';
        fwrite(line.data(), 1, line.size(), stdout);
    }
    fflush(stdout);
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    return probe::run_page_command("content", args, body);
}

// run is local to this file, so this object, built during static initialisation, is what makes it
// reachable under the name "content".
probe::registrar reg({"content", "FILE N [PASSWORD]", run});

} // namespace
