/*
 * Joins zolt's resource evaluation to the content page reader and the PDF font parser. Control
 * comes in two ways: zolt calls the attached hooks, which open a page walk or parse a font object
 * on demand, or fnt_zolt_feed passes on the instructions of a walk that is already running. Both
 * ways present the page through one adapter and translate instruction codes through
 * kiv_fnt_zolt_op. An adapter made over a walk owns that walk, while one made over a page only
 * borrows the page. Font queries share the hooks' one parser context.
 */
#include "ft_zoltres.h"

#include "ft_font.h"
#include "ft_pdffont.h"
#include "ft_pdfparse.h"
#include "pp_errors.h"
#include "pp_scan.h"

#include <array>
#include <cstring>

namespace
{

// The content page's view for zolt's resource walk. The on-demand walk reads the page through
// a page walk without tracker that enters forms and patterns only when zolt asks; the engine's
// feeding looks at the content page of its own walk.
class page_view final : public zolt_content
{
  public:
    explicit page_view(pdp_page *page) : page_(page) {}
    // page_ is taken from the walk and used beside it. A non-null walk_ also selects the stepping
    // and entering calls below; with the page constructor it stays null.
    explicit page_view(pdp_walk *walk) : page_(kiv_pdp_walk_page(walk)), walk_(walk) {}
    ~page_view() override { kiv_pdp_walk_delete(walk_); }
    page_view(const page_view &) = delete;
    page_view &operator=(const page_view &) = delete;

    int next() override
    {
        return kiv_fnt_zolt_op(walk_ != nullptr ? kiv_pdp_walk_step(walk_)
                                                : kiv_pdp_page_get_instr(page_));
    }
    int argc() override { return kiv_pdp_page_argc(page_); }
    bool operand_is_name(int i) override { return kiv_pdp_page_type(page_, i) == pdp_tok_name; }
    const char *operand_text(int i) override { return kiv_pdp_page_cptr(page_, i); }
    void goto_res(int category, const char *name) override
    {
        kiv_pdp_page_goto_res(page_, category, name);
    }
    bool res_known(int category, const char *name, rux_fileloc *loc) override
    {
        return kiv_pdp_page_res_known(page_, category, name, loc);
    }
    int enter_xobj(rux_fileloc *loc) override
    {
        return walk_ != nullptr ? kiv_pdp_walk_enter_xobj(walk_, loc)
                                : kiv_pdp_page_enter_xobj(page_, loc);
    }
    int enter_pattern() override
    {
        return walk_ != nullptr ? kiv_pdp_walk_enter_pattern(walk_)
                                : kiv_pdp_page_enter_pattern(page_);
    }
    int output_wo_explicit_cs() override { return kiv_pdp_page_output_wo_explicit_cs(page_); }
    int depth() override { return kiv_pdp_page_depth(page_); }

  private:
    pdp_page *page_;
    pdp_walk *walk_ = nullptr; // owned
};

class hooks final : public zolt_res_hooks
{
  public:
    explicit hooks(pdc_core *core)
    {
        kiv_fnt_register_errtab(core);
        kiv_pdp_register_errtab(core);
        kiv_fnt_init_pdffont(core, &ctx_);
        ctx_.flagsword |= FNT_PDF_ZOLTMODE;
    }
    ~hooks() override { kiv_fnt_cleanup_pdffont(&ctx_, 0); }
    hooks(const hooks &) = delete;
    hooks &operator=(const hooks &) = delete;

    zolt_content *open_page(rux_context *rux, const rux_page *page) override
    {
        pdp_walk_settings set;
        set.enter_forms = false; // zolt enters what it has not collected yet
        pdp_walk *w = kiv_pdp_walk_new(rux, page, 0, set, nullptr);
        if (w == nullptr)
            return nullptr;
        return new page_view(w);
    }

    void font_props(zolt_context *z, int id, zolt_font_props *out) override
    {
        struct record {
            fnt_font f{};
            record(pdc_core *core) { kiv_fnt_init_font(core, &f); }
            ~record() { kiv_fnt_cleanup_font(&f); }
        } rec(ctx_.core);
        fnt_zoltquery paths(z);
        fnt_nodictquery none(&paths);
        fnt_font &f = rec.f;
        pdc_core *core = ctx_.core;
        // a font object that cannot be read is described as a missing one
        fnt_dictquery *query = &paths;
        // The error state is reset before the parse, so that nothing from this check is taken for
        // a parse error. The parse still runs, but with none as its query.
        if (kiv_fnt_object_unreadable(z, id)) {
            kiv_pdc_init_errnum(core);
            query = &none;
        }
        // kiv_pdc_try holds a raised error back as a number, so the lines below run even when
        // parsing stopped halfway. The error is raised again only after out is filled, which gives
        // the caller both.
        const int err =
            kiv_pdc_try(core, [&] { kiv_fnt_parse_pdffont(&ctx_, query, -1, id, &f, 1); });
        // a broken font still reports what was read before the error
        const char *name = kiv_fnt_get_fontname(&f, 0);
        const char *full = kiv_fnt_get_fontname(&f, 1);
        out->name = name != nullptr ? name : "";
        out->fullname = full != nullptr ? full : "";
        const char *desc = kiv_fnt_get_pdf_fonttype_desc(f.metrics.type);
        out->type = desc != nullptr ? desc : "";
        out->embedded = f.isembedded;
        out->vertical = f.isvertical;
        out->ascender = f.metrics.ascender;
        out->capheight = f.metrics.capheight;
        out->descender = f.metrics.descender;
        out->xheight = f.metrics.xheight;
        out->weight = f.weight;
        out->italicangle = f.metrics.italicangle;
        if (err != 0)
            kiv_pdc_rethrow(core);
    }

  private:
    fnt_pdffont ctx_{};
};

} // namespace

int kiv_fnt_zolt_op(int code)
{
    // Built once, on the first call, and indexed by token code. Codes without a row keep the 0
    // from t{}, while codes outside the array answer zop_other.
    static const std::array<int, pdp_tok_eod + 1> table = [] {
        std::array<int, pdp_tok_eod + 1> t{};
        static const struct {
            const char *word;
            int op;
        } rows[] = {{"BDC", zop_BDC}, {"DP", zop_DP}, {"CS", zop_CS}, {"cs", zop_cs},
                    {"G", zop_G},     {"g", zop_g},   {"K", zop_K},   {"k", zop_k},
                    {"RG", zop_RG},   {"rg", zop_rg}, {"Do", zop_Do}, {"SCN", zop_SCN},
                    {"scn", zop_scn}, {"Tf", zop_Tf}, {"gs", zop_gs}, {"sh", zop_sh}};
        // Rows are matched by keyword text, so renumbering the token codes cannot shift an
        // operator. strcmp keeps case apart: CS and cs get their own operations.
        for (int c = 0; c < pdp_tok_nops; ++c)
            for (const auto &r : rows)
                if (strcmp(kiv_pdp_keyword(c), r.word) == 0)
                    t[static_cast<size_t>(c)] = r.op;
        t[pdp_tok_nested_end] = zop_nested_end;
        t[pdp_tok_eod] = zop_eod;
        return t;
    }();
    return code >= 0 && code <= pdp_tok_eod ? table[static_cast<size_t>(code)] : zop_other;
}

void kiv_fnt_zolt_attach(zolt_context *z)
{
    kiv_rux_zolt_set_hooks(z, new hooks(kiv_rux_zolt_rux(z)->core));
}

int kiv_zolt_eval_instr(zolt_context *z, pdp_page *page, int pageno, int code)
{
    page_view view(page);
    return kiv_zolt_eval_instr(z, &view, pageno, kiv_fnt_zolt_op(code));
}

bool fnt_zolt_feed::instruction(pdp_walk *walk, int op)
{
    // count_ is 0 while zolt still wants instructions and 1 once it has answered. A form entered
    // from there makes it 2, a form inside that 3; the ends bring 3 to 2 and then 2 straight to 0,
    // so feeding resumes. If zolt answers 1 inside a form, that form's end takes 1 to 0 as well.
    if (count_ == 0 && zolt_ != nullptr)
        count_ =
            kiv_zolt_eval_instr(zolt_, kiv_pdp_walk_page(walk), kiv_pdp_walk_pagenumber(walk), op);
    // When zolt answers 1 on the nested end itself, this step clears count_ again in the same
    // call.
    if (op == pdp_tok_nested_end && count_ != 0)
        count_ = count_ == 2 ? 0 : count_ - 1;
    return true;
}

void fnt_zolt_feed::entered(pdp_walk *walk)
{
    (void)walk;
    if (count_ != 0)
        ++count_;
}
