// The resource pseudo objects of zolt: the resources a document's pages really use, found by
// walking their content ("colorspaces", "extgstates", "fonts", "images", "patterns",
// "properties", "shadings", "templates"), each kind once per document (numbered in the order of
// discovery) and per page; and the image registry of the image extraction.
//
// The walk needs the page-content interpreter and the font parser, which live in the layers
// above: they fill in zolt_res_hooks and attach it to the zolt context (kiv_fnt_zolt_attach).
// A context without hooks raises the internal error 1926 when a walk or a font is needed.
//
// Ownership: the zolt context owns its resource context and its hooks; both go when it is
// deleted. Every function may raise unless it says otherwise.
#ifndef KIV_PI_ZOLTRES_H
#define KIV_PI_ZOLTRES_H

#include "pi_page.h"
#include "pi_zolt.h"

#include <string>
#include <vector>

// Resource kinds, in the order of their words.
enum zolt_reskind : int {
    zr_colorspaces = 0,
    zr_extgstates = 1,
    zr_fonts = 2,
    zr_images = 3,
    zr_patterns = 4,
    zr_properties = 5,
    zr_shadings = 6,
    zr_templates = 7,
    zr_kinds = 8
};

// The instructions the walk looks at; every other one is zop_other.
enum zolt_op : int {
    zop_other = 0,
    zop_BDC,
    zop_DP,
    zop_CS,
    zop_cs,
    zop_G,
    zop_g,
    zop_K,
    zop_k,
    zop_RG,
    zop_rg,
    zop_Do,
    zop_SCN,
    zop_scn,
    zop_Tf,
    zop_gs,
    zop_sh,
    zop_nested_end, // a form or pattern has ended
    zop_eod         // the page's content has ended
};

// Resource categories of goto_res (as the content pages number them).
enum : int {
    zrc_colorspace = 0,
    zrc_extgstate = 1,
    zrc_font = 2,
    zrc_xobject = 3,
    zrc_pattern = 4,
    zrc_properties = 5,
    zrc_shading = 6
};

// One content page as the walk reads it.
class zolt_content
{
  public:
    virtual ~zolt_content() = default;
    virtual int next() = 0; // the next instruction as a zolt_op
    virtual int argc() = 0;
    virtual bool operand_is_name(int i) = 0;
    virtual const char *operand_text(int i) = 0;
    // The reader on the named resource of the current environment (6350 when there is none).
    virtual void goto_res(int category, const char *name) = 0;
    // Where goto_res found the resource before (by its exact name), without moving the reader;
    // false when that is not known.
    virtual bool res_known(int category, const char *name, rux_fileloc *loc)
    {
        (void)category;
        (void)name;
        (void)loc;
        return false;
    }
    // After Do / SCN: 1 when the form or tiling pattern was entered.
    virtual int enter_xobj(rux_fileloc *loc) = 0;
    virtual int enter_pattern() = 0;
    virtual int output_wo_explicit_cs() = 0;
    // Environments open now (1 inside the page's own content).
    virtual int depth() = 0;
};

// What a font resource reports.
struct zolt_font_props {
    std::string name;     // without subset prefix
    std::string fullname; // as the dictionary names it
    std::string type;     // type description
    int embedded = 0;
    int vertical = 0;
    double ascender = 0, capheight = 0, descender = 0, xheight = 0, weight = 0, italicangle = 0;
};

class zolt_res_hooks
{
  public:
    virtual ~zolt_res_hooks() = default;
    // The content of a page; null for a page without content. Raises when the content cannot
    // be decoded.
    virtual zolt_content *open_page(rux_context *rux, const rux_page *page) = 0;
    // The properties of the font whose dictionary has the zolt id; raises what the font parser
    // raises.
    virtual void font_props(zolt_context *z, int id, zolt_font_props *out) = 0;
};

// Whether hooks are attached.
bool kiv_rux_zolt_has_hooks(const zolt_context *z);
// Attaches the hooks (owned from now on; a second call replaces and deletes the first).
void kiv_rux_zolt_set_hooks(zolt_context *z, zolt_res_hooks *hooks);

// The kind whose word begins text, or -1.
int kiv_zolt_res_lookup(const char *text);

// Feeding by the engine: every instruction of page pageno (from 1) that it reads, with the
// content page it reads from, until the answer is 1 (the page's set is complete). After an
// answer 0 to a Do of a form the caller enters the form and reports its end (zop_nested_end).
// A context in minimum mode answers 1 at once.
int kiv_zolt_eval_instr(zolt_context *z, zolt_content *page, int pageno, int op);

// The document-level index of the resource at loc, -1 when it is not listed (or before the
// lists are made).
int kiv_rux_zolt_find_resource(zolt_context *z, const rux_fileloc *loc, int kind);
// The document-level index of the font whose dictionary the reader stands on (at loc), listed
// now when it is not yet (a font reached only through an ExtGState); the reader goes back to
// loc. -1 in minimum mode.
int kiv_rux_zolt_font_index(zolt_context *z, const rux_fileloc *loc);

// The document-level indexes of the resources of a kind that page (from 0) uses, in the order
// met; the page's content is walked first when it was not yet.
std::vector<int> kiv_rux_zolt_page_resources(zolt_context *z, int page, int kind);

// The registration of an artificial image merged from component images.
struct zolt_img_desc {
    int height;
    int width;
    std::vector<int> components; // image indexes, the first one the model
    int words[3];                // kept for the caller
    int cs_override;             // -1 none
    int bpc_override;            // -1 none
};
struct zolt_img_info {
    int height;
    int width;
    std::vector<int> components;
    int words[3];
    int cs;
    int bpc;
    int cs_before;
    int bpc_before;
};

#endif
