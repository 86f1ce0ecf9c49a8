// Word-finder options: the option record a page in word mode is analysed with, filled from the
// defaults, the document-style preset and the page's four word-finder option lists.
//
// The record owns its lists (standard containers); the option parsers raise on a bad list.
#ifndef KIV_KIV_WF_OPTIONS_H
#define KIV_KIV_WF_OPTIONS_H

#include "kiv_wf_settings.h"
#include "kivlib.h"
#include "pc_optparse.h"

#include <cstdint>
#include <string_view>

struct pdc_optionlist;

// Keyword values.
enum : int { WF_BIDI_LOGICAL = 0, WF_BIDI_VISUAL = 1 };
enum : int { WF_BIDILEVEL_AUTO = 0, WF_BIDILEVEL_LTR = 1, WF_BIDILEVEL_RTL = 2 };
enum : int {
    WF_MERGETABLES_NONE = 0,
    WF_MERGETABLES_DOWN = 1,
    WF_MERGETABLES_UP = 2,
    WF_MERGETABLES_UPDOWN = 3
};
enum : int { WF_COLUMNHINT_NONE = 0, WF_COLUMNHINT_SINGLE = 1, WF_COLUMNHINT_MULTI = 2 };
enum : int { WF_ROWHINT_NONE = 0, WF_ROWHINT_CONDITIONAL = 1, WF_ROWHINT_FULL = 2 };

enum : int {
    WF_DOCSTYLE_NONE = 0,
    WF_DOCSTYLE_SEARCHENGINE = 1,
    WF_DOCSTYLE_GENERIC = 2,
    WF_DOCSTYLE_SPACEGRID = 3,
    WF_DOCSTYLE_BOOK = 4,
    WF_DOCSTYLE_SCIENCE = 5,
    WF_DOCSTYLE_BUSINESS = 6,
    WF_DOCSTYLE_FORMS = 7,
    WF_DOCSTYLE_MAGAZINES = 8,
    WF_DOCSTYLE_FANCY = 9,
    WF_DOCSTYLE_PAPERS = 10
};
enum : int {
    WF_EFFORT_NONE = 0,
    WF_EFFORT_LOW = 1,
    WF_EFFORT_MEDIUM = 2,
    WF_EFFORT_HIGH = 3,
    WF_EFFORT_EXTRA = 4
};

// The option record of one page open: the word-finder settings and what only the page open
// reads (page area, split hint).
struct kiv_wf_options {
    wf_settings s;
    double pagearea[4];       // llx, lly, urx, ury; -1 when unset
    int splithint_includebox; // the split boxes are the page's include boxes
    double splithint[2];      // x and y fractions of the page area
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
void kiv_wf_default_settings(wf_settings *s);
// Applies the preset of a document style (not none) at a layout effort.
void kiv_wf_apply_preset(wf_settings *s, int docstyle, int effort);

// Does the modifyspacewidth font name pattern match a document font's full name?
bool kiv_wf_fontname_matches(std::string_view pattern, std::string_view fullname);

// ---- bullet and space-width lists ------------------------------------------------------------
// setup empties a list and makes room for 16 entries; copy replaces to with a deep copy of from
// (each bullet's characters and font ids); clear empties a list and releases its storage.
void kiv_bullets_setup(kiv_bullet_list *list);
void kiv_bullets_copy(kiv_bullet_list *to, const kiv_bullet_list *from);
// Replaces the bullet's font ids by a copy of count ids (none for count 0 or below).
void kiv_bullets_copy_fontid(wf_bullet *to, const int *fontids, int count);
void kiv_bullets_clear(kiv_bullet_list *list);
void kiv_spacemodify_setup(kiv_spacemodify_list *list);
void kiv_spacemodify_copy(kiv_spacemodify_list *to, const kiv_spacemodify_list *from);
void kiv_spacemodify_clear(kiv_spacemodify_list *list);

// Copies the option record's settings into a word finder's: the values, then each list by its
// own deep copy.
void kiv_wf_copy_settings(wf_settings *to, const wf_settings *from);
// Releases the lists of an option record once the word finder has its copies.
void kiv_wf_release_option_lists(kiv_wf_options *opt);

// Fills the record from the parsed page option list of document doc: defaults, preset,
// contentanalysis, layoutanalysis, layouthint and structureanalysis. Option errors raise.
// contentanalysis may change the document's separators.
void kiv_wf_parse_optionlists(KIV *kiv, int doc, kiv_wf_options *opt, pdc_optionlist *pagelist);

// The page-option keyword tables of docstyle and layouteffort.
extern const pdc_keylist kiv_wf_docstyle_keylist[];
extern const pdc_keylist kiv_wf_layouteffort_keylist[];

#endif
