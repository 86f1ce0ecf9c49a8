// Tokenizers and parsers over bytes in memory, and a readable form of their results.
#ifndef KIV_TEST_CONTENT_FIXTURE_H
#define KIV_TEST_CONTENT_FIXTURE_H

#include "../../rux/tests/page_fixture.h"
#include "pp_errors.h"
#include "pp_parse.h"
#include "pp_scan.h"

#include <string>
#include <vector>

namespace kivtest
{

// Feeds a text through one reused byte buffer into a scanner or a parser, and turns the parsed
// instructions back into a string that a test can compare. scanner() and parser() both rewrite
// that buffer, so a test reads with the latest one made. run() drives the whole path: it makes a
// parser, pulls instructions up to pdp_tok_eod and spells each through instr() and operand().
class ContentTest : public PdfTest
{
  protected:
    void SetUp() override
    {
        PdfTest::SetUp();
        rux = kiv_rux_new(core);
        kiv_pdp_register_errtab(core);
        bytes = kiv_pdc_bs_new(core);
    }
    void TearDown() override
    {
        kiv_pdp_prs_delete(prs);
        kiv_pdp_scn_delete(scn);
        kiv_pdc_bs_delete(bytes);
        PdfTest::TearDown();
    }

    pdp_scn *scanner(const std::string &text)
    {
        // The old scanner goes before its buffer is rewritten, and the null keeps TearDown() from
        // deleting it twice should a call below raise an error.
        kiv_pdp_scn_delete(scn);
        scn = nullptr;
        kiv_pdc_bs_rewrite(bytes);
        kiv_pdc_bs_write(bytes, text.data(), text.size());
        scn = kiv_pdp_scn_new_buf(rux, bytes);
        return scn;
    }
    pdp_prs *parser(const std::string &text)
    {
        kiv_pdp_prs_delete(prs);
        prs = nullptr;
        kiv_pdc_bs_rewrite(bytes);
        kiv_pdc_bs_write(bytes, text.data(), text.size());
        prs = kiv_pdp_prs_new_scn(rux, kiv_pdp_scn_new_buf(rux, bytes), 0);
        return prs;
    }

    // One operand as the instruction strings of these tests write it.
    static std::string operand(int type, double value, pdc_bs *t)
    {
        std::string text(kiv_pdc_bs_get_cptr(t), kiv_pdc_bs_length(t));
        char num[64];
        switch (type) {
        case pdp_tok_int:
            snprintf(num, sizeof num, " %.0f", value);
            return num;
        case pdp_tok_real:
            // Six significant digits: -12.25 stays as it is, 1234567.5 becomes 1.23457e+06.
            snprintf(num, sizeof num, " %g", value);
            return num;
        case pdp_tok_string:
            return " (" + text + ")";
        case pdp_tok_name:
            return " /" + text;
        case pdp_tok_arr_open:
            // The text already ends with the array's own "]", so only the opening bracket is put
            // back.
            return " [" + text;
        default:
            return " <<" + text;
        }
    }

    // One instruction: the operator's spelling, then its operands.
    static std::string instr(pdp_prs *p, int op)
    {
        std::string s = kiv_pdp_keyword(op);
        for (int i = 0; i < kiv_pdp_prs_argc(p); ++i)
            s += operand(kiv_pdp_prs_type(p, i), kiv_pdp_prs_rval(p, i), kiv_pdp_prs_sval(p, i));
        return s;
    }

    // Every instruction up to the end, joined by "|"; an error ends the list as "!NNNN".
    std::string run(const std::string &text)
    {
        parser(text);
        std::string out;
        // out is filled by reference, so the instructions read before an error stay: one q, then
        // error 6400, gives "q|!6400".
        int err = raised([&] {
            for (;;) {
                int op = kiv_pdp_prs_get_instr(prs);
                if (op == pdp_tok_eod)
                    break;
                out += (out.empty() ? "" : "|") + instr(prs, op);
            }
        });
        if (err != 0)
            out += (out.empty() ? "!" : "|!") + std::to_string(err);
        return out;
    }

    pdc_bs *bytes = nullptr;
    pdp_scn *scn = nullptr;
    pdp_prs *prs = nullptr;
};

} // namespace kivtest

#endif
