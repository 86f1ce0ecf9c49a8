// The page walk with the fonts it loads on arbitrary bytes: open the document and walk each page
// as the engine does, entering every form and tiling pattern, with ActualText and image
// placements. Every outcome is a list of glyphs or an error; budgets keep each input short.
#include "ft_pagefonts.h"
#include "fuzz_fonts.h"
#include "pp_gss.h"
#include "pp_page.h"
#include "pp_walk.h"

namespace
{

struct pctx_owner {
    rux_context *rux;
    ~pctx_owner() { kiv_pdp_pctx_delete(rux); }
};

struct walk_owner {
    pdp_walk *walk;
    ~walk_owner() { kiv_pdp_walk_delete(walk); }
};

void run_page(rux_context *rux, fnt_pagefonts &fonts, int n, long &instructions)
{
    rux_page *record = kiv_rux_get_page(rux, n);
    if (record == nullptr)
        return;
    pdp_walk_settings set;
    set.fonts = &fonts;
    set.enter_patterns = true;
    set.actualtext = true;
    set.images = true;
    walk_owner w{kiv_pdp_walk_new(rux, record, n, set, nullptr)};
    if (w.walk == nullptr)
        return;
    for (; instructions > 0 && kiv_pdp_walk_step(w.walk) != pdp_tok_eod; --instructions)
        ;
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
