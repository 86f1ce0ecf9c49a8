// The page walk: the one loop over a page's instructions. It owns the content page and, when
// given fonts, the graphics-state tracker; it enters forms (and tiling patterns when asked),
// replaces a shown string's text by a pending ActualText span of the same length, and hands
// what it meets to one consumer: every instruction, the glyphs of each shown string and each
// image placement. The engine's glyph and word modes, the resource collection of zolt, kivprobe
// and the fuzz targets differ only in the consumer and the settings they give.
//
// Ownership: the caller owns the walk and the consumer (which must outlive it); the walk owns
// its content page, tracker and ActualText buffer. Errors of the content page, the tracker and
// the consumer go to the caller of kiv_pdp_walk_step; the walk stays usable for deletion.
#ifndef KIV_PP_WALK_H
#define KIV_PP_WALK_H

#include "pp_gss.h"
#include "pp_page.h"

#include <cstdint>
#include <string_view>

struct pdp_walk;

enum pdp_place_kind : int {
    pdp_place_xobject = 0, // an image XObject drawn by Do
    pdp_place_inline = 1   // an inline image (BI ... ID ... EI)
};

// Where an image is drawn. For an XObject, xobject is its dictionary (the reader context's
// location; zolt's document-level image index follows from it with kiv_rux_zolt_find_resource
// and zr_images). For an inline image, dict is the source text of its keys and values between BI
// and ID (abbreviations as written) and data its bytes up to EI; both are valid during the
// image() call only, and data is cut at pdp_limit::inline_image_data bytes (data_length is the
// whole length: data.size() < data_length says it was cut); a dictionary longer than
// pdp_limit::inline_image_dict is given as empty with dict_cut set. ctm maps the image's unit
// square to the visible page's space.
struct pdp_image_placement {
    int kind;
    rux_fileloc xobject;
    std::string_view dict;
    std::string_view data;
    uint64_t data_length; // inline: the data's whole length; 0 for an XObject
    bool dict_cut;        // inline: the dictionary was too long to keep
    pdc_matrix ctm;
    int pagenumber; // from 1
    int depth;      // environments open (1: the page's own content)
};

// What the walk hands out. Every member has a default that does nothing.
class pdp_walk_consumer
{
  public:
    virtual ~pdp_walk_consumer() = default;
    // Each instruction as read (an operator code, pdp_tok_nested_end or pdp_tok_eod), before
    // the walk applies it. False stops the walk here: the instruction is not applied.
    virtual bool instruction(pdp_walk *walk, int op)
    {
        (void)walk;
        (void)op;
        return true;
    }
    // A form or tiling pattern of the instruction just applied was entered.
    virtual void entered(pdp_walk *walk) { (void)walk; }
    // The form of the Do just applied was not entered: its filters cannot be decoded.
    virtual void undecodable_form(pdp_walk *walk) { (void)walk; }
    // The glyphs of a text-showing instruction (never empty), ActualText applied; the
    // tracker's state is the string's.
    virtual void glyphs(pdp_walk *walk, pdp_glyphlist *list)
    {
        (void)walk;
        (void)list;
    }
    // An image placement; only when the settings ask for images.
    virtual void image(pdp_walk *walk, const pdp_image_placement &placement)
    {
        (void)walk;
        (void)placement;
    }
};

struct pdp_walk_settings {
    pdp_fonts *fonts = nullptr;  // null: no tracker, instructions only
    bool enter_forms = true;     // Do enters a form by itself (else the consumer may, see below)
    bool enter_patterns = false; // SCN/scn with a pattern name enters a tiling pattern
    bool actualtext = false;     // ActualText spans replace the text of their strings
    bool images = false;         // image placements go to the consumer
    // Text instructions update the tracker; off, they are passed over without touching it
    // (no fonts read, no glyphs), for a pass that wants only the images.
    bool text = true;
    // Where the content page notes the damage it meets (kiv_pdp_page_set_damage); null: nowhere.
    pdp_damage *damage = nullptr;
};

// The walk over page record (number pagenumber, from 1); null for a page without contents.
// Raises what kiv_pdp_page_new and kiv_pdp_gss_new raise.
pdp_walk *kiv_pdp_walk_new(rux_context *rux, const rux_page *record, int pagenumber,
                           const pdp_walk_settings &settings, pdp_walk_consumer *consumer);
void kiv_pdp_walk_delete(pdp_walk *walk); // null is ignored; never raises

// Reads and applies one instruction; returns its code, pdp_tok_eod at the end of the content
// (and for every later call), pdp_walk_stopped when the consumer stopped it.
constexpr int pdp_walk_stopped = -1;
int kiv_pdp_walk_step(pdp_walk *walk);

pdp_page *kiv_pdp_walk_page(pdp_walk *walk);
// The tracker's current state; null without fonts.
const pdp_gstate *kiv_pdp_walk_gstate(const pdp_walk *walk);
bool kiv_pdp_walk_vertical(const pdp_walk *walk); // the current font writes vertically
int kiv_pdp_walk_pagenumber(const pdp_walk *walk);

// For a consumer that enters forms and patterns itself (enter_forms off): after Do, after
// SCN/scn. The answers of kiv_pdp_page_enter_xobj / kiv_pdp_page_enter_pattern; the tracker
// follows an entered one.
int kiv_pdp_walk_enter_xobj(pdp_walk *walk, rux_fileloc *loc);
int kiv_pdp_walk_enter_pattern(pdp_walk *walk);

#endif
