// What the targets that load fonts from a document set up alike: the font parser's context, and
// the document opened from the input with the zolt context the font parser reads through.
#ifndef KIV_FUZZ_FONTS_H
#define KIV_FUZZ_FONTS_H

#include "ft_pdffont.h"
#include "ft_pdfparse.h"
#include "fuzz_pdf_walk.h"
#include "pi_zolt.h"

namespace fuzz
{

struct pdffont_owner {
    fnt_pdffont ctx{};
    explicit pdffont_owner(pdc_core *core) { kiv_fnt_init_pdffont(core, &ctx); }
    ~pdffont_owner() { kiv_fnt_cleanup_pdffont(&ctx, 0); }
};

// Raises what opening the document raises.
struct font_document {
    rux_owner rux;
    zolt_scope zs;
    fnt_zoltquery paths;
    font_document(pdc_core *core, mem_file &mem)
        : rux{open_pdf(core, mem, nullptr)}, zs(core, rux.rux), paths(zs.z)
    {
    }
};

} // namespace fuzz

#endif
