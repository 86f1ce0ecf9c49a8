// The document-style presets of the word finder, refined by layout effort, and the defaults.
#include "kiv_wf_options.h"

namespace
{
// Shorthands that keep the rows of the preset table narrow. They are plain copies of the header's
// enum values, so a row can be compared field by field with the kiv_wf_preset struct.
constexpr int N = WF_MERGETABLES_NONE, D = WF_MERGETABLES_DOWN, UD = WF_MERGETABLES_UPDOWN;
constexpr int S = WF_COLUMNHINT_SINGLE, M = WF_COLUMNHINT_MULTI;
// lo stands for effort none and lo2 for effort low, so a row from lo to lo2 covers efforts 0 and
// 1, and one from lo to ex covers all five.
constexpr int lo = WF_EFFORT_NONE, lo2 = WF_EFFORT_LOW, med = WF_EFFORT_MEDIUM, hi = WF_EFFORT_HIGH,
              ex = WF_EFFORT_EXTRA;
} // namespace

// docstyle, efforts, dh mg pb sd ms um, ld td sc mt ch, st, sl, pa ta
const kiv_wf_preset kiv_wf_presets[] = {
    {WF_DOCSTYLE_SEARCHENGINE, lo, ex, 1, 1, 1, 1, 1, 1, 1, 0, 4, N, S, 0, 4.0, 0, 1},
    {WF_DOCSTYLE_SPACEGRID, lo, ex, 1, 2, 0, 0, 0, 0, 1, 1, 4, N, S, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_GENERIC, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_BOOK, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_SCIENCE, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_BUSINESS, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_FORMS, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_MAGAZINES, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_FANCY, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 4.0, 0, 0},
    {WF_DOCSTYLE_PAPERS, lo, lo2, 1, 2, 1, 1, 1, 1, 0, 0, 4, N, M, 2, 6.0, 0, 0},
    {WF_DOCSTYLE_GENERIC, med, med, 1, 2, 0, 1, 1, 1, 1, 1, 4, N, S, 0, 4.0, 1, 1},
    {WF_DOCSTYLE_BOOK, med, med, 1, 2, 0, 1, 1, 1, 1, 1, 4, N, S, 0, 4.0, 1, 1},
    {WF_DOCSTYLE_GENERIC, hi, hi, 1, 2, 1, 1, 1, 1, 2, 2, 4, D, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_GENERIC, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 4, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_BOOK, hi, hi, 1, 2, 1, 1, 1, 1, 2, 2, 4, D, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_BOOK, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 4, D, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_SCIENCE, med, med, 1, 2, 1, 1, 1, 1, 1, 1, 4, N, S, 0, 4.0, 0, 1},
    {WF_DOCSTYLE_SCIENCE, hi, hi, 1, 2, 1, 1, 1, 1, 2, 2, 4, D, S, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_SCIENCE, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 4, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_BUSINESS, med, med, 1, 2, 1, 1, 1, 1, 1, 1, 5, N, S, 0, 4.0, 1, 1},
    {WF_DOCSTYLE_BUSINESS, hi, hi, 1, 2, 1, 1, 1, 1, 2, 1, 5, D, S, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_BUSINESS, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 5, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_FORMS, med, med, 1, 2, 0, 1, 1, 1, 1, 2, 4, D, S, 0, 4.0, 1, 1},
    {WF_DOCSTYLE_FORMS, hi, hi, 1, 2, 0, 1, 1, 1, 2, 2, 4, UD, S, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_FORMS, ex, ex, 1, 2, 0, 1, 1, 1, 3, 2, 4, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_MAGAZINES, med, med, 1, 2, 1, 1, 1, 1, 1, 1, 5, N, M, 0, 4.0, 1, 1},
    {WF_DOCSTYLE_MAGAZINES, hi, hi, 1, 2, 1, 1, 1, 1, 2, 2, 5, D, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_MAGAZINES, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 5, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_FANCY, med, med, 1, 2, 1, 1, 1, 1, 1, 1, 5, D, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_FANCY, hi, hi, 1, 2, 1, 1, 1, 1, 2, 2, 6, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_FANCY, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 6, UD, M, 2, 4.0, 1, 1},
    {WF_DOCSTYLE_PAPERS, med, med, 1, 2, 1, 1, 1, 1, 1, 1, 6, N, M, 0, 6.0, 1, 1},
    {WF_DOCSTYLE_PAPERS, hi, hi, 1, 2, 1, 1, 1, 1, 2, 2, 7, D, M, 2, 6.0, 1, 1},
    {WF_DOCSTYLE_PAPERS, ex, ex, 1, 2, 1, 1, 1, 1, 3, 2, 7, D, M, 2, 6.0, 1, 1},
};
// Counted here because the header declares the array without a bound, so sizeof works only where
// the initialiser is visible.
const int kiv_wf_presets_count = static_cast<int>(sizeof kiv_wf_presets / sizeof kiv_wf_presets[0]);

// Assigns a fresh value-initialised record first, which discards whatever the settings held, lists
// included, and then sets the individual defaults. It has to run before the preset and the option
// lists, or it would wipe out their values.
void kiv_wf_default_settings(wf_settings *s)
{
    *s = wf_settings{};
    s->granularity = 1;
    // Logical order lets wf_sort_words reorder lines once the page has right-to-left words; any
    // other value skips that step.
    s->bidi = WF_BIDI_LOGICAL;
    // With automatic level, logical_line treats a line as right-to-left when at least half of its
    // words with text are marked so: 2 of 4 is enough, 1 of 3 is not.
    s->bidilevel = WF_BIDILEVEL_AUTO;
    s->charspacinglimit = 2.0;
    s->charspacingjump = 5.0;
    s->dehyphenate = 1;
    s->dropcapsize = 35.0;
    s->dropcapratio = 4.0;
    s->direction = 0;
    s->includeboxorder = 0;
    s->keephyphenglyphs = 0;
    s->leadingrange[0] = 1.0;
    s->leadingrange[1] = 3.0;
    s->maxwords = 5000;
    s->merge = 2;
    s->mergescatteredwords = 1;
    s->numericentities = 1;
    s->punctuationbreaks = 1;
    s->shadowdetect = 1;
    s->superscript = 2;
    s->usecharspacing = 1;
    s->useclasses = 1;
    s->usemetrics = 1;
    s->removedummyspaces = 1;
    s->linespacing = 0;
    // At 1, wf_sort_words keeps list order in zones without a table that have either of the two
    // low flag bits set, and sorts the others. 0 sorts no zone, 2 sorts those flagged zones too.
    s->wordsort = 1;
    s->forcelayoutanalysis = 1;
    s->layoutdetect = 1;
    s->tabledetect = 1;
    s->standalonefontsize = 70;
    s->supertablecolumns = 4;
    s->mergetables = WF_MERGETABLES_NONE;
    s->layoutrowhint_mode = WF_ROWHINT_NONE;
    s->layoutrowhint_separation = 0;
    s->zonechaining = 1;
    s->layoutcolumnhint = WF_COLUMNHINT_MULTI;
    s->layoutastable = 1;
    s->multilinecells = 1;
    s->subsummary = 0;
    s->header = 0;
    s->footer = 0;
    s->paragraph = 1;
    s->list = 0;
    s->table = 1;
    s->stack_threshold = 2;
    s->layout_size_limit = 40;
    s->large_size_limit = 30;
    s->small_size_limit = 4.0;
}

// Overwrites the fields a preset covers and leaves the rest, such as maxwords, as they were.
// Values set earlier in the covered fields are lost, so explicit options must be applied
// afterwards.
void kiv_wf_apply_preset(wf_settings *s, int docstyle, int effort)
{
    // Without a style the effort has no effect either, not even the low-effort switch-off below.
    if (docstyle == WF_DOCSTYLE_NONE)
        return;
    // These zeros last only if no row matches. A matching row writes the same fields again:
    // spacegrid at low effort ends with layoutdetect, tabledetect, paragraph and table all at 1.
    if (effort <= WF_EFFORT_LOW) {
        s->layoutdetect = 0;
        s->tabledetect = 0;
        s->subsummary = 0;
        s->header = s->footer = s->paragraph = s->list = s->table = 0;
    }
    // The effort ranges of one style don't overlap, so at most one row matches and row order
    // doesn't matter. Papers at high effort, for instance, gets layoutdetect 2, supertablecolumns
    // 7 and small_size_limit 6.0.
    for (const kiv_wf_preset &p : kiv_wf_presets) {
        if (p.docstyle != docstyle || effort < p.effort_min || effort > p.effort_max)
            continue;
        s->dehyphenate = p.dehyphenate;
        s->merge = p.merge;
        s->punctuationbreaks = p.punctuationbreaks;
        s->shadowdetect = p.shadowdetect;
        s->mergescatteredwords = p.mergescatteredwords;
        s->usemetrics = p.usemetrics;
        s->layoutdetect = p.layoutdetect;
        s->tabledetect = p.tabledetect;
        s->supertablecolumns = p.supertablecolumns;
        s->mergetables = p.mergetables;
        s->layoutcolumnhint = p.layoutcolumnhint;
        s->stack_threshold = p.stackthreshold;
        s->small_size_limit = p.smallsizelimit;
        s->paragraph = p.paragraph;
        s->table = p.table;
        // The table has no columns for these four, so every preset turns them off.
        s->subsummary = 0;
        s->header = s->footer = s->list = 0;
        return;
    }
}
