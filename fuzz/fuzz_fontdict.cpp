// The font dictionary parser on arbitrary documents: every object that looks like a font
// dictionary is parsed in the page-content mode and in the zolt-properties mode, and its codes
// are looked up at text time. Every outcome is a font record or an error.
#include "fuzz_fonts.h"
#include "pc_encoding.h"

namespace
{

struct font_owner {
    fnt_font font{};
    explicit font_owner(pdc_core *core) { kiv_fnt_init_font(core, &font); }
    ~font_owner() { kiv_fnt_cleanup_font(&font); }
};

bool looks_like_font(rux_context *rux, int num)
{
    if (!kiv_rux_src_goto_obj(rux, num) || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
        return false;
    if (kiv_rux_src_search_dict(rux, "Subtype") && kiv_rux_src_ctok(rux) == rux_tok_name) {
        std::string s = kiv_rux_src_sval(rux);
        return s == "Type0" || s == "Type1" || s == "MMType1" || s == "TrueType" || s == "Type3" ||
               s == "CIDFontType0" || s == "CIDFontType2";
    }
    return false;
}

void parse(pdc_core *core, fnt_pdffont *ctx, fnt_dictquery *q, int num, int raise)
{
    font_owner f(core);
    kiv_fnt_parse_pdffont(ctx, q, 0, num, &f.font, raise);
    const uint8_t probe[] = {0, 32, 65, 0xFF, 0x12, 0x34, 0x81, 0x40};
    for (int pos = 0; pos < static_cast<int>(sizeof probe);) {
        uint16_t uv[PDC_MAX_UVLIST];
        int width = 0;
        kiv_fnt_codelist_to_unicodelist(core, &f.font, ctx, probe, &pos, sizeof probe, uv, &width);
    }
}

// Numeric glyph-name rules with a number format that each font's Differences teach, as the
// engine pushes them for Type 3 fonts, and one for every font type; the page-content mode
// matches them.
struct rules_owner {
    fnt_glfhintstack *stack;
    rules_owner(pdc_core *core, fnt_pdffont *ctx) : stack(kiv_fnt_new_glfhintstack(core))
    {
        ctx->rules = stack;
        struct rule {
            const char *fonttype, *prefix, *encoding;
        };
        const rule rules[] = {
            {"Type3", "?", "winansi"}, {"Type3", "", "winansi"}, {"*", "g", "unicode"}};
        for (const rule &r : rules) {
            fnt_glfhint_data data;
            kiv_fnt_init_glfhint_data(&data);
            data.fonttype = r.fonttype;
            data.prefix = r.prefix;
            data.base = pdc_nb_auto;
            data.ruleencoding = r.encoding;
            data.stage = 1;
            kiv_fnt_create_glfhint(stack, "winansi", &data, 1);
        }
    }
    ~rules_owner() { kiv_fnt_delete_glfhintstack(stack); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    fuzz::core_owner own;
    pdc_core *core = own.core;
    if (core == nullptr)
        return 0;
    kiv_fnt_register_errtab(core);
    fuzz::mem_file mem{data, size};
    kiv_pdc_try(core, [&] {
        fuzz::font_document doc(core, mem);
        rux_context *rux = doc.rux.rux;
        fuzz::pdffont_owner page_ctx(core), zolt_ctx(core);
        rules_owner rules(core, &page_ctx.ctx);
        zolt_ctx.ctx.flagsword |= FNT_PDF_ZOLTMODE;
        int n = std::min(kiv_rux_src_get_props(rux)->n_objects, 4000);
        int fonts = 0;
        for (int num = 1; num < n && fonts < 100; ++num) {
            bool font = false;
            if (kiv_pdc_try(core, [&] { font = looks_like_font(rux, num); }) &&
                kiv_pdc_get_errnum(core) == 1000)
                return;
            if (!font)
                continue;
            ++fonts;
            for (int mode = 0; mode < 2; ++mode)
                if (kiv_pdc_try(core,
                                [&] {
                                    parse(core, mode ? &zolt_ctx.ctx : &page_ctx.ctx, &doc.paths,
                                          num, mode);
                                }) &&
                    kiv_pdc_get_errnum(core) == 1000)
                    return;
        }
    });
    return 0;
}
