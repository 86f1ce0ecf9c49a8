// Word-finder options: the option record a page in word mode is analysed with, filled from the
// defaults, the document-style preset and the page's four word-finder option lists.
//
// Ownership: the record's split boxes, bullet list and space-width list are allocated through the
// core and freed with kiv_wf_clear_options (kiv__open_page does it right after the word finder
// took its copies). Everything here raises the core's out-of-memory error when an allocation
// fails; the option parsers raise on a bad list.
#ifndef KIV_KIV_WF_OPTIONS_H
#define KIV_KIV_WF_OPTIONS_H

#include "kiv_engine.h"
#include "pc_optparse.h"

#include <cstdint>
#include <string_view>

struct pdc_optionlist;

// A list of rectangles (include, exclude and split boxes).
struct kiv_box_list {
    pdc_core *core;
    double (*boxes)[4]; // llx, lly, urx, ury
    int count;
    int capacity;
};

void kiv_bl_setup(pdc_core *core, kiv_box_list *bl);
void kiv_bl_add(kiv_box_list *bl, double llx, double lly, double urx, double ury);
void kiv_bl_copy(kiv_box_list *dst, const kiv_box_list *src); // dst is set up anew
void kiv_bl_clear(kiv_box_list *bl);
// Index of the first rectangle holding the point (borders included), or -1.
int kiv_bl_contains(const kiv_box_list *bl, double x, double y);

// One bullet definition of structureanalysis: the matching fonts and the bullet characters.
struct kiv_bullet {
    int *fontids; // null when no font matched
    int nfontids;
    uint16_t *chars;
    int nchars;
};

struct kiv_bullet_list {
    pdc_core *core;
    kiv_bullet *entries;
    int count;
    int capacity;
};

void kiv_bullets_setup(pdc_core *core, kiv_bullet_list *bl);
void kiv_bullets_copy(kiv_bullet_list *dst, const kiv_bullet_list *src);
// Appends a deep copy of the entry.
void kiv_bullets_copy_fontid(kiv_bullet_list *bl, const kiv_bullet &entry);
void kiv_bullets_clear(kiv_bullet_list *bl);

// One modifyspacewidth match: a document font and its space-width factor.
struct kiv_spacemodify {
    int32_t fontid;
    double factor;
};

struct kiv_spacemodify_list {
    pdc_core *core;
    kiv_spacemodify *entries;
    int count;
    int capacity;
};

void kiv_spacemodify_setup(pdc_core *core, kiv_spacemodify_list *sl);
void kiv_spacemodify_copy(kiv_spacemodify_list *dst, const kiv_spacemodify_list *src);
void kiv_spacemodify_clear(kiv_spacemodify_list *sl);

// Keyword values.
enum : int { WF_BIDI_LOGICAL = 0, WF_BIDI_VISUAL = 1 };
enum : int { WF_BIDILEVEL_AUTO = 0, WF_BIDILEVEL_LTR = 1, WF_BIDILEVEL_RTL = 2 };
enum : int { WF_MERGETABLES_NONE = 0, WF_MERGETABLES_DOWN = 1, WF_MERGETABLES_UP = 2,
             WF_MERGETABLES_UPDOWN = 3 };
enum : int { WF_COLUMNHINT_NONE = 0, WF_COLUMNHINT_SINGLE = 1, WF_COLUMNHINT_MULTI = 2 };
enum : int { WF_ROWHINT_NONE = 0, WF_ROWHINT_CONDITIONAL = 1, WF_ROWHINT_FULL = 2 };

enum : int { WF_DOCSTYLE_NONE = 0, WF_DOCSTYLE_SEARCHENGINE = 1, WF_DOCSTYLE_GENERIC = 2,
             WF_DOCSTYLE_SPACEGRID = 3, WF_DOCSTYLE_BOOK = 4, WF_DOCSTYLE_SCIENCE = 5,
             WF_DOCSTYLE_BUSINESS = 6, WF_DOCSTYLE_FORMS = 7, WF_DOCSTYLE_MAGAZINES = 8,
             WF_DOCSTYLE_FANCY = 9, WF_DOCSTYLE_PAPERS = 10 };
enum : int { WF_EFFORT_NONE = 0, WF_EFFORT_LOW = 1, WF_EFFORT_MEDIUM = 2, WF_EFFORT_HIGH = 3,
             WF_EFFORT_EXTRA = 4 };

// The settings of the word finder, named after their options.
struct kiv_wf_settings {
    // contentanalysis
    int bidi;
    int bidilevel;
    double charspacinglimit;
    double charspacingjump;
    int dehyphenate;
    double dropcapsize;
    double dropcapratio;
    int direction;
    int includeboxorder;
    int keephyphenglyphs;
    double leadingrange[2];
    int maxwords;
    int merge;
    int mergescatteredwords;
    int numericentities;
    int punctuationbreaks;
    int shadowdetect;
    int superscript;
    int usecharspacing;
    int useclasses;
    int usemetrics;
    int removedummyspaces;
    int linespacing;
    int wordsort;
    // layoutanalysis
    int forcelayoutanalysis;
    int layoutdetect;
    int tabledetect;
    double standalonefontsize;
    int supertablecolumns;
    int mergetables;
    int layoutrowhint_mode;
    int layoutrowhint_separation;
    int zonechaining;
    int splithint_includebox; // the split boxes are the page's include boxes
    double splithint[2];      // x and y fractions of the page area
    int layoutcolumnhint;
    int layoutastable;
    int multilinecells;
    // layouthint
    int subsummary;
    int header;
    int footer;
    // structureanalysis
    int paragraph;
    int list;
    int table;
    // set only by presets or fixed
    int stackthreshold;
    int layoutsizelimit;
    int largesizelimit;
    double smallsizelimit;
};

// The option record of one page open.
struct kiv_wf_options {
    kiv_wf_settings s;
    double pagearea[4]; // llx, lly, urx, ury; -1 when unset
    kiv_box_list splitboxes;
    kiv_bullet_list bullets;
    kiv_spacemodify_list spacewidths;
    uint16_t separators[4]; // U+FDD0..U+FDD3
};

// One row of the preset table: a document style refined by layout effort.
struct kiv_wf_preset {
    int docstyle;
    int effort_min, effort_max; // efforts the row applies to, inclusive
    int dehyphenate, merge, punctuationbreaks, shadowdetect, mergescatteredwords, usemetrics;
    int layoutdetect, tabledetect, supertablecolumns, mergetables, layoutcolumnhint;
    int stackthreshold;
    double smallsizelimit;
    int paragraph, table;
};

extern const kiv_wf_preset kiv_wf_presets[];
extern const int kiv_wf_presets_count;

// The defaults of every setting, with the fixed values.
void kiv_wf_default_settings(kiv_wf_settings *s);
// Applies the preset of a document style (not none) at a layout effort.
void kiv_wf_apply_preset(kiv_wf_settings *s, int docstyle, int effort);

// Does the modifyspacewidth font name pattern match a document font's full name?
bool kiv_wf_fontname_matches(std::string_view pattern, std::string_view fullname);

// Fills the record from the parsed page option list of document doc: defaults, preset,
// contentanalysis, layoutanalysis, layouthint and structureanalysis. Option errors raise.
// contentanalysis may change the document's separators.
void kiv_wf_parse_optionlists(KIV *kiv, int doc, kiv_wf_options *opt, pdc_optionlist *pagelist);
// Frees the record's lists (the record stays usable as empty).
void kiv_wf_clear_options(kiv_wf_options *opt);

// The page-option keyword tables of docstyle and layouteffort.
extern const pdc_keylist kiv_wf_docstyle_keylist[];
extern const pdc_keylist kiv_wf_layouteffort_keylist[];

#endif
