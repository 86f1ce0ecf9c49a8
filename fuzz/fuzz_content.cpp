// Page content on arbitrary bytes: the tokenizer alone, then the operator parser, with nested
// operands read again token by token. Every outcome is a list of instructions or an error.
#include "fuzz_common.h"
#include "pc_string.h"
#include "pi_source.h"
#include "pp_errors.h"
#include "pp_parse.h"
#include "pp_scan.h"

#include <cstdlib>

namespace
{

struct rux_owner {
    rux_context *rux;
    ~rux_owner() { kiv_rux_delete(rux); }
};
struct bs_owner {
    pdc_bs *bs;
    ~bs_owner() { kiv_pdc_bs_delete(bs); }
};
struct scn_owner {
    pdp_scn *scn;
    ~scn_owner() { kiv_pdp_scn_delete(scn); }
};
struct prs_owner {
    pdp_prs *prs;
    ~prs_owner() { kiv_pdp_prs_delete(prs); }
};

// Every token up to the end; each consumes at least one byte.
void scan_all(rux_context *rux, const pdc_bs *bytes, size_t size)
{
    scn_owner scn{kiv_pdp_scn_new_buf(rux, bytes)};
    size_t tokens = 0;
    while (kiv_pdp_scn_ntok(scn.scn) != pdp_tok_eod) {
        (void)kiv_pdp_scn_sval(scn.scn);
        if (++tokens > size + 1)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdp_register_errtab(core);
    kiv_pdc_try(core, [&] {
        rux_owner rux{kiv_rux_new(core)};
        bs_owner bytes{kiv_pdc_bs_new(core)};
        kiv_pdc_bs_write(bytes.bs, data, size);
        kiv_pdc_try(core, [&] { scan_all(rux.rux, bytes.bs, size); });
        prs_owner prs{kiv_pdp_prs_new_scn(rux.rux, kiv_pdp_scn_new_buf(rux.rux, bytes.bs), 0)};
        size_t instructions = 0;
        for (int op; (op = kiv_pdp_prs_get_instr(prs.prs)) != pdp_tok_eod;) {
            if (++instructions > size + 1)
                abort();
            for (int i = 0; i < kiv_pdp_prs_argc(prs.prs); ++i) {
                int type = kiv_pdp_prs_type(prs.prs, i);
                pdc_bs *text = kiv_pdp_prs_sval(prs.prs, i);
                if (type == pdp_tok_arr_open || type == pdp_tok_dict_open)
                    scan_all(rux.rux, text, kiv_pdc_bs_length(text));
            }
        }
    });
    return 0;
}
