// Content pages, the graphics-state tracker and the fonts they load on arbitrary bytes: open the
// document and run each page as the engine's glyph loop does, entering every form and tiling
// pattern. Every outcome is a list of glyphs or an error; budgets keep each input short.
#include "ft_pagefonts.h"
#include "fuzz_fonts.h"
#include "pp_gss.h"
#include "pp_page.h"

namespace
{

struct page_state {
    rux_context *rux;
    pdp_page *page = nullptr;
    pdp_gss *gss = nullptr;
    ~page_state()
    {
        kiv_pdp_gss_delete(gss);
        kiv_pdp_page_delete(page);
    }
};

struct pctx_owner {
    rux_context *rux;
    ~pctx_owner() { kiv_pdp_pctx_delete(rux); }
};

void run_page(rux_context *rux, fnt_pagefonts &fonts, int n, long &instructions)
{
    rux_page *record = kiv_rux_get_page(rux, n);
    if (record == nullptr)
        return;
    page_state st{rux};
    st.page = kiv_pdp_page_new(rux, record);
    if (st.page == nullptr)
        return;
    st.gss = kiv_pdp_gss_new(rux, &fonts, st.page, record);
    pdp_glyphlist glyphs;
    pdc_us *actual = kiv_pdc_us_new(rux->core, nullptr, 0);
    struct us_owner {
        pdc_us *us;
        ~us_owner() { kiv_pdc_us_delete(us); }
    } own{actual};
    for (int op; instructions > 0 && (op = kiv_pdp_page_get_instr(st.page)) != pdp_tok_eod;
         --instructions) {
        kiv_pdp_gss_track(st.gss, op, &glyphs, actual);
        if (op == pdp_tok_Do) {
            rux_fileloc loc;
            if (kiv_pdp_page_enter_xobj(st.page, &loc) == 1)
                kiv_pdp_gss_enter_xobj(st.gss, &loc);
        } else if ((op == pdp_tok_scn || op == pdp_tok_SCN) && kiv_pdp_page_argc(st.page) > 0 &&
                   kiv_pdp_page_type(st.page, kiv_pdp_page_argc(st.page) - 1) == pdp_tok_name) {
            if (kiv_pdp_page_enter_pattern(st.page) == 1)
                kiv_pdp_gss_enter_xobj(st.gss, nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_pdp_register_errtab(core);
    fuzz::mem_file mem{data, size};
    kiv_pdc_try(core, [&] {
        fuzz::font_document doc(core, mem);
        rux_context *rux = doc.rux.rux;
        fuzz::pdffont_owner ctx(core);
        fnt_pagefonts fonts(rux, ctx.ctx, &doc.paths);
        kiv_pdp_pctx_new(rux);
        pctx_owner pc{rux};
        long instructions = 200000;
        int count = std::min(kiv_rux_src_get_props(rux)->page_count, 50);
        for (int n = 1; n <= count && instructions > 0; ++n) {
            if (kiv_pdc_try(core, [&] { run_page(rux, fonts, n, instructions); }) &&
                kiv_pdc_get_errnum(core) == 1000)
                return;
        }
    });
    return 0;
}
