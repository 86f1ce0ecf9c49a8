// Content pages: the joined content streams of a page and, on request, the streams of the Form
// XObjects and patterns it draws, each read as a nested environment with its own parser and
// its own resource lookup, up to pdp_limit::environments deep.
//
// Instructions are handed out one at a time. An error raised while a stream is parsed ends
// that stream only: it is logged as a warning (its number and message stay readable in the
// core) and the caller gets pdp_tok_nested_end for a form or pattern, pdp_tok_eod for the page.
// In the repair modes that read past damage, damage confined to one instruction (an unknown
// operator, a byte that starts no token, a stray "]" or ">>", an operator whose operands are
// damaged or do not fit it, an inline image with a damaged dictionary; kiv_pdp_prs_confined) is
// passed over instead, with the same warning, and reading goes on after it, up to
// pdp_limit::passed_over_errors of them a page; an operator with more operands than it takes
// uses the last ones (a 6500 warning). An operator passed over for operands that do not fit it
// is noted once a document for its error number and operator. Each such spot, and each error that
// ended a stream, is noted in the page's damage record, and so is a content stream cut short (its
// data end before its /Length says; read as far as they go), once a document. Errors of the enter
// operations and of resource lookups go to the caller.
//
// Ownership: the caller owns a content page and deletes it with kiv_pdp_page_delete; the page
// owns its parsers and streams. Operand texts stay valid until the next instruction. The
// page-content context (kiv_pdp_pctx_new) belongs to the reader context's page_context slot and
// must be deleted (kiv_pdp_pctx_delete) before the reader context; pages work without it, only
// sharing nothing between pages.
#ifndef KIV_PP_PAGE_H
#define KIV_PP_PAGE_H

#include "pc_damage.h"
#include "pc_string.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pp_parse.h"
#include "pp_scan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Resource categories of kiv_pdp_page_goto_res; the two XObject slots keep separate lists.
enum pdp_rescat : int {
    pdp_res_colorspace = 0,
    pdp_res_extgstate = 1,
    pdp_res_font = 2,
    pdp_res_xobject = 3,
    pdp_res_pattern = 4,
    pdp_res_properties = 5,
    pdp_res_shading = 6,
    pdp_res_xobject2 = 7,
    pdp_res_count = 8
};

struct pdp_page;

// The damage the readers of a page's content met: every error that ended a stream or was passed
// over, counted, the first pdp_limit::damage_kept with their messages, in the order met.
struct pdp_damage {
    std::vector<pdc_damage> spots;
    int64_t count = 0;
};
// The line that stands for the spots counted but not kept, "warning: N more damaged spots in
// the content"; empty when every spot was kept.
std::string kiv_pdp_damage_more(const pdp_damage &damage);

// The page-content context of a reader context: the resource lists shared by every page (and
// form) with the same /Resources. A second call keeps the existing one.
void kiv_pdp_pctx_new(rux_context *rux);
void kiv_pdp_pctx_delete(rux_context *rux); // never raises; nothing happens without one

// The content page of a page record; null for a page without contents. 6300 when a content
// stream has a filter that cannot be decoded.
pdp_page *kiv_pdp_page_new(rux_context *rux, const rux_page *page);
void kiv_pdp_page_delete(pdp_page *page); // null is ignored; never raises
// Where the page notes the damage it meets (null: nowhere); the record must outlive the page.
void kiv_pdp_page_set_damage(pdp_page *page, pdp_damage *damage);
// Notes a spot met outside the content's own syntax in the page's damage record, if any.
void kiv_pdp_page_note_damage(pdp_page *page, pdc_damage spot);
// How many errors of the content were passed over so far (read on after them).
int64_t kiv_pdp_page_passed_over(const pdp_page *page);

// The next instruction: 0 to 73 an operator, pdp_tok_nested_end when a form or pattern has
// ended (its state is to be popped), pdp_tok_eod when the page's content has ended (and for
// every later call).
int kiv_pdp_page_get_instr(pdp_page *page);

// Operands of the current instruction (see pp_parse.h).
int kiv_pdp_page_argc(const pdp_page *page);
int kiv_pdp_page_type(const pdp_page *page, int i);
double kiv_pdp_page_rval(const pdp_page *page, int i);
pdc_bs *kiv_pdp_page_sval(const pdp_page *page, int i);
const char *kiv_pdp_page_cptr(const pdp_page *page, int i);
pdp_elements kiv_pdp_page_elements(const pdp_page *page, int i);
// The inline image of the current BI instruction (see pp_parse.h).
const pdp_inline_image &kiv_pdp_page_inline_image(const pdp_page *page);

// Whether the page showed text or painted before any explicit colour space; known once the
// page's content has ended.
int kiv_pdp_page_output_wo_explicit_cs(const pdp_page *page);
// Environments open now (1 while the page's own content is read, 0 after its end).
int kiv_pdp_page_depth(const pdp_page *page);

// Positions the reader on the value of the named resource of the category in the current
// environment (references followed). A name not in the list takes the last entry of the
// sorted list with a warning; 6350 when the list is empty or the environment has no
// /Resources; 4362 for a resource past the data of its object stream (but a font, which the
// fonts layer reads as a missing one).
void kiv_pdp_page_goto_res(pdp_page *page, int category, const char *name);
// Where kiv_pdp_page_goto_res found the named resource of the current environment before, found
// by its exact name: true with the location, without moving the reader. False when it was not
// looked up yet (or not found by that name): kiv_pdp_page_goto_res then does the work.
bool kiv_pdp_page_res_known(pdp_page *page, int category, const char *name, rux_fileloc *loc);
// Runs read, which reads the named resource of the category (a graphics state, a font, an
// XObject) and what leads to it. Where damage is repaired and read meets damage (the
// /Resources, its category's dictionary or the resource cut off, in an object stream whose data
// end before it, or named but absent), the resource is read as absent: false, the damage noted
// in the page's record once a document ("; resource /Font /F1 is read as absent"). A resource
// not found (6350), running out of memory and any error without repair are raised.
bool kiv_pdp_page_read_res(pdp_page *page, int category, const char *name,
                           const std::function<void()> &read);

// After Do: enters the Form XObject named by the operand. 1 entered; 0 not a form (loc then
// gives the XObject, for example an image); -1 not entered: its stream's filters cannot be
// decoded; -2 not entered: the nesting or entry limit was reached, or (in the repair modes that
// read past damage) the XObject is no dictionary, has no Subtype or a form has no stream; each
// is logged as a warning and the Do is skipped.
int kiv_pdp_page_enter_xobj(pdp_page *page, rux_fileloc *loc);
// After SCN or scn: enters the pattern named by the last operand. 1 entered, -1 not entered
// (its stream cannot be opened, a limit was reached, or its resource is read as absent as
// kiv_pdp_page_read_res reads it).
int kiv_pdp_page_enter_pattern(pdp_page *page);

#endif
