// The word-finder settings: single values with their defaults, and the lists (space widths,
// split boxes, bullets). The option record of a page open holds one set; the word finder copies it.
#ifndef KIV_KIV_WF_SETTINGS_H
#define KIV_KIV_WF_SETTINGS_H

#include "kiv_boxes.h"

#include <string>
#include <vector>

// One entry of the modifyspacewidth list.
struct wf_spacemodify {
    int fontid;
    double value;
};

// One bullet definition: font ids and/or characters.
struct wf_bullet {
    std::vector<int> fontids;
    std::u16string chars;
};

// The lists of the settings; their set-up, deep copy and release are kiv_bullets_* and
// kiv_spacemodify_* (kiv_wf_options.h).
using kiv_bullet_list = std::vector<wf_bullet>;
using kiv_spacemodify_list = std::vector<wf_spacemodify>;

// The word-finder settings that are single values (option names of the word-finder options,
// defaults as there).
struct wf_value_settings {
    // first group
    double charspacinglimit = 2.0;
    double charspacingjump = 5.0;
    int direction = 0;
    int dehyphenate = 1;
    double dropcapsize = 35.0;
    double dropcapratio = 4.0;
    double leadingrange[2] = {1.0, 3.0};
    int maxwords = 5000;
    int merge = 2;
    int includeboxorder = 0;
    int superscript = 2;
    int keephyphenglyphs = 0;
    int mergescatteredwords = 1;
    int punctuationbreaks = 1;
    // second group
    int shadowdetect = 1;
    int usecharspacing = 1;
    int useclasses = 1;
    int usemetrics = 1;
    int wordsort = 1;
    int granularity = 4; // glyph 0, word 1, line 2, zone 3, page 4
    int linespacing = 0;
    int removedummyspaces = 1; // none 0, auto 1, force 2
    // third group
    int bidi = 0;            // logical 0, visual 1
    int bidilevel = 0;       // auto 0, ltr 1, rtl 2
    int numericentities = 1; // split 0, keep 1
    int forcelayoutanalysis = 1;
    int layoutdetect = 1;
    int tabledetect = 1;
    double standalonefontsize = 0;
    int supertablecolumns = 0;
    int mergetables = 0;
    int zonechaining = 0;
    double layoutrowhint_separation = 0;
    int layoutrowhint_mode = 0;
    int layoutcolumnhint = 0;
    // fixed settings
    int stack_threshold = 2;
    int layout_size_limit = 40;
    int large_size_limit = 30;
    double small_size_limit = 4.0;
    // fourth group
    int layoutastable = 0;
    int multilinecells = 0;
    int subsummary = 0;
    int header = 0;
    int footer = 0;
    int paragraph = 0;
    int list = 0;
    int table = 0;
};

// All settings: the values and the lists.
struct wf_settings : wf_value_settings {
    kiv_spacemodify_list spacewidths;
    kiv_box_list splitboxes;
    kiv_bullet_list bullets;
};

#endif
