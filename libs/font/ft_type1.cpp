// Type 1 built-in encoding: a scan of the clear-text part for /Encoding.
#include "ft_type1.h"

#include "ft_cid.h"
#include "pc_encoding.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_scan.h"
#include "pc_util.h"

#include <memory>
#include <string>

namespace
{

struct scn_deleter {
    void operator()(pdc_scn *s) const { kiv_pdc_scn_delete(s); }
};

int keyword(const pdc_keylist *kw, int n, const char *word)
{
    for (int i = 0; i < n; ++i)
        if (std::string(kw[i].word) == word)
            return kw[i].code;
    return -1;
}

// The clear text: a PFB's first segment, or the whole image.
void clear_text(const fnt_font *font, const char **data, long *len)
{
    const uint8_t *p = font->image;
    long n = font->imagelen;
    if (n >= 6 && p[0] == 0x80 && p[1] == 0x01) {
        uint64_t seg =
            uint64_t(p[2]) | uint64_t(p[3]) << 8 | uint64_t(p[4]) << 16 | uint64_t(p[5]) << 24;
        *data = reinterpret_cast<const char *>(p + 6);
        *len = long(std::min<uint64_t>(seg, uint64_t(n - 6)));
        return;
    }
    *data = reinterpret_cast<const char *>(p);
    *len = n;
}

void drop_codes(fnt_font *font)
{
    kiv_fnt_cleanup_code_glyphnames(font);
    if (font->allocmask & FNT_CODE2UNI)
        kiv_pdc_free(font->core, font->code2uni);
    font->code2uni = nullptr;
    font->allocmask &= ~FNT_CODE2UNI;
}

} // namespace

int kiv_fnt_get_type1_encoding(fnt_font *font, int flags)
{
    pdc_core *core = font->core;
    kiv_pdc_logg_cond(core, 1, trc_font, "\tParsing Type1 font \"%s\" for builtin encoding\n",
                      font->name != nullptr ? font->name : "");
    int nkw = 0;
    const pdc_keylist *kw = kiv_fnt_ps_keywords(&nkw);
    const int k_array = keyword(kw, nkw, "array"), k_def = keyword(kw, nkw, "def"),
              k_dup = keyword(kw, nkw, "dup"), k_eexec = keyword(kw, nkw, "eexec"),
              k_readonly = keyword(kw, nkw, "readonly");

    kiv_fnt_alloc_arrays(font, FNT_CODE2UNI);
    const char *data = nullptr;
    long len = 0;
    clear_text(font, &data, &len);
    std::unique_ptr<pdc_scn, scn_deleter> scn(
        kiv_pdc_scn_new(core, data != nullptr ? data : "", data != nullptr ? len : 0, kw, nkw));
    pdc_scn *s = scn.get();

    std::string lastname;
    int errnum = 0;
    for (;;) {
        int tok = kiv_pdc_scn_ntok(s);
        if (tok == PDC_SCN_END || tok == k_eexec)
            break;
        if (tok == PDC_SCN_ERROR) {
            errnum = 7090;
            break;
        }
        if (tok == PDC_SCN_NAME) {
            lastname = kiv_pdc_scn_sval(s);
            kiv_pdc_logg_cond(core, 3, trc_font, "\t\tstring \"%s\" found\n", lastname.c_str());
            if (lastname != "Encoding")
                continue;
            tok = kiv_pdc_scn_ntok(s);
            if (tok == PDC_SCN_WORD) {
                lastname = kiv_pdc_scn_sval(s);
                int enc = kiv_pdc_get_pdf_encoding_code(core, lastname.c_str());
                if (enc == pdc_invalidenc) {
                    errnum = 7091;
                    break;
                }
                kiv_pdc_logg_cond(core, 1, trc_font, "\tEncoding entry \"%s\" found\n",
                                  lastname.c_str());
                font->encoding = enc;
                kiv_fnt_create_encoding(font);
                return 1;
            }
            if (tok == PDC_SCN_INTEGER) {
                int size = kiv_pdc_scn_ival(s);
                if (kiv_pdc_scn_ntok(s) == k_array) {
                    kiv_pdc_logg_cond(core, 1, trc_font, "\tEncoding array of size %d found\n",
                                      size);
                    kiv_fnt_alloc_arrays(font, FNT_CODE2NAME);
                    font->allocmask |= FNT_OWN_CODENAMES;
                    font->encoding = pdc_builtin;
                }
            }
            continue;
        }
        if (font->encoding != pdc_builtin)
            continue;
        if (tok == k_def || tok == k_readonly)
            break;
        if (tok != k_dup || kiv_pdc_scn_ntok(s) != PDC_SCN_INTEGER)
            continue;
        const int code = kiv_pdc_scn_ival(s);
        if (kiv_pdc_scn_ntok(s) != PDC_SCN_NAME) {
            kiv_pdc_logg_cond(core, 2, trc_font, "\t\t%3d (/name not found)\n", code);
            continue;
        }
        lastname = kiv_pdc_scn_sval(s);
        if (code >= 0 && code < 256) {
            int uv = kiv_fnt_analyze_font_glyphname(font, lastname.c_str(), flags,
                                                    font->glyphmappings, font->nglyphmappings);
            font->code2uni[code] = uv;
            if (font->code2name[code] != nullptr)
                kiv_pdc_free(core, const_cast<char *>(font->code2name[code]));
            font->code2name[code] = kiv_pdc_strdup2(core, lastname.data(), lastname.size());
            kiv_pdc_logg_cond(core, 2, trc_font, "\t\t%3d /%s\n", code, lastname.c_str());
        }
        kiv_pdc_scn_ntok(s); // put
    }
    if (errnum != 0) {
        if (lastname.size() > 256)
            lastname.resize(256);
        kiv_pdc_set_errmsg(core, errnum, lastname.c_str(), nullptr, nullptr, nullptr);
        drop_codes(font);
        if (font->encoding == pdc_builtin)
            font->encoding = pdc_invalidenc;
        return 0;
    }
    if (font->encoding == pdc_invalidenc) {
        font->encoding = pdc_stdenc;
        kiv_fnt_create_encoding(font);
    }
    return 1;
}
