// kivprobe glyphs FILE N [PASSWORD]: the content of page N (from 1) run through the page walk
// (forms entered, ActualText left alone); one line per glyph shown, in content
// order: "U+XXXX[,U+XXXX...] x y adv size font". x and y are the glyph origin in default user
// space after the text matrix and the CTM, adv the advance in that space, size the effective
// font size (two decimals each), font the document-level font number: the font's index in
// zolt's "fonts" list ("fonts[I]/fullname" names it). Fonts are read as in a document opened with
// the default options: with the built-in glyph-mapping rules and host fonts.
#include "ft_pagefonts.h"
#include "ft_pdffont.h"
#include "ft_zoltres.h"
#include "kiv_engine.h"
#include "pc_core.h"
#include "pc_damage.h"
#include "pc_geom.h"
#include "pi_page.h"
#include "pi_zolt.h"
#include "pp_errors.h"
#include "pp_gss.h"
#include "pp_page.h"
#include "pp_walk.h"
#include "probe.h"
#include "probe_pdf.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{

using job = probe::page_job;

// Everything made for the page, released before the reader context.
struct run_state {
    rux_context *rux;
    fnt_pdffont ctx{};
    bool ctx_made = false;
    pdp_walk *walk = nullptr;
    ~run_state()
    {
        kiv_pdp_walk_delete(walk);
        kiv_pdp_pctx_delete(rux);
        if (ctx_made) {
            kiv_fnt_cleanup_pdffont(&ctx, FNT_PDF_CLEANUP_RULES);
            kiv_fnt_cleanup_pdffont(&ctx, 0);
        }
    }
};

// m without the page matrix: text space to default user space.
pdc_matrix to_user_space(const pdc_matrix &m, const double page[6])
{
    double det = page[0] * page[3] - page[1] * page[2];
    if (det == 0)
        return m;
    pdc_matrix inv{page[3] / det,
                   -page[1] / det,
                   -page[2] / det,
                   page[0] / det,
                   (page[2] * page[5] - page[3] * page[4]) / det,
                   (page[1] * page[4] - page[0] * page[5]) / det};
    pdc_matrix r;
    kiv_pdc_multiply_matrix3(&r, &m, &inv);
    return r;
}

void print_glyphs(const pdp_glyphlist &list, const pdp_gstate &s, const double page[6],
                  bool vertical, std::string &out)
{
    pdc_matrix tm_ctm;
    kiv_pdc_multiply_matrix3(&tm_ctm, &list.tm, &s.ctm);
    pdc_matrix m = to_user_space(tm_ctm, page);
    double size = s.Tfs * std::hypot(m.c, m.d);
    double pos = 0; // along the line, text space
    for (const pdp_glyph &g : list.glyphs) {
        if (g.nvalues == 0)
            continue; // a trailing TJ adjustment
        pos += g.displacement;
        double tx = vertical ? 0 : pos, ty = vertical ? pos : s.Ts;
        double step = vertical ? -s.Tfs + s.Tc : g.advance;
        double x, y;
        kiv_pdc_transform_point(&m, tx, ty, &x, &y);
        double ax = vertical ? step * m.c : step * m.a;
        double ay = vertical ? step * m.d : step * m.b;
        char buf[96];
        for (int i = 0; i < g.nvalues; ++i) {
            snprintf(buf, sizeof buf, "%sU+%04X", i > 0 ? "," : "", g.values[i]);
            out += buf;
        }
        snprintf(buf, sizeof buf, " %.2f %.2f %.2f %.2f %d\n", x + 0.0, y + 0.0, std::hypot(ax, ay),
                 size, s.fontnum);
        out += buf;
        pos += step;
    }
}

// Prints each shown string, flushing the output now and then.
class printer final : public pdp_walk_consumer
{
  public:
    explicit printer(const double page[6]) : page_(page) {}
    void glyphs(pdp_walk *walk, pdp_glyphlist *list) override
    {
        print_glyphs(*list, *kiv_pdp_walk_gstate(walk), page_, kiv_pdp_walk_vertical(walk), out_);
        if (out_.size() > 65536) {
            fwrite(out_.data(), 1, out_.size(), stdout);
            out_.clear();
        }
    }
    void flush()
    {
        fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
        fflush(stdout);
    }

  private:
    const double *page_;
    std::string out_;
};

int body(pdc_core *core, void *arg)
{
    auto *j = static_cast<job *>(arg);
    kiv_pdp_register_errtab(core);
    probe::pdf_reader r(core, j->file, j->password);
    rux_context *rux = r.rux;
    rux_page *record = kiv_rux_get_page(rux, j->page);
    if (record == nullptr)
        return probe::no_page(rux, j->page);
    zolt_scope zs(core, rux);
    kiv_fnt_zolt_attach(zs.z);
    // font numbers are indexes of the document's "fonts" list, which lists the fonts of the
    // pages in page order: the pages before this one are listed first
    for (int k = 0; k < j->page - 1; ++k)
        if (kiv_pdc_try(core, [&] { kiv_rux_zolt_getnum(zs.z, "length:pages[%d]/fonts", k); }))
            kiv_pdc_pass_no_damage(core);
    fnt_zoltquery paths(zs.z);
    run_state st{rux};
    kiv_fnt_init_pdffont(core, &st.ctx);
    st.ctx_made = true;
    // the font reading of a document opened with the default options (no caller's rules)
    st.ctx.flagsword = FNT_PDF_USEHOSTFONTS;
    kiv_register_builtin_glyphlists(core);
    kiv_fill_pdffont(core, &st.ctx, KIV_DEFAULT_ENCODINGHINT, nullptr, 0, false);
    fnt_pagefonts fonts(rux, st.ctx, &paths);
    kiv_pdp_pctx_new(rux);
    double page[6];
    kiv_rux_pg_matrix(rux, page, record, rux_box_visible);
    printer out(page);
    pdp_walk_settings set;
    set.fonts = &fonts;
    st.walk = kiv_pdp_walk_new(rux, record, j->page, set, &out);
    if (st.walk == nullptr)
        return probe::EXIT_OK;
    while (kiv_pdp_walk_step(st.walk) != pdp_tok_eod)
        ;
    out.flush();
    return probe::EXIT_OK;
}

int run(const std::vector<std::string> &args)
{
    return probe::run_page_command("glyphs", args, body);
}

probe::registrar reg({"glyphs", "FILE N [PASSWORD]", run});

} // namespace
