// The word finder of one page: its context, settings, snippet and word storage, box geometry,
// and the steps that turn glyphs into snippet lines and words and put words in reading order.
//
// Ownership: the context owns the current line, the stored lines (which own their snippets and
// cells), the separator storage, the pending snippets and the word list (which owns its words;
// words point into the snippets of the lines, so the lines must outlive the words). Records and
// pointer arrays come from the core's allocator; an allocation failure raises the core's
// out-of-memory error (a raise that returns leaves the structure as it was).
//
// wf_context has C++ members: make it with new (or construct it in place), never with calloc.
#ifndef KIV_KIV_WF_H
#define KIV_KIV_WF_H

#include "kiv_boxes.h"
#include "kiv_glyph.h"
#include "kiv_wf_services.h"
#include "kiv_wf_util.h"
#include "pc_geom.h"
#include "pc_string.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using wf_snippet = kiv_glyph;

// Eight doubles: lower left (start point), upper left, upper right, lower right corner, in the
// text's own orientation.
struct wf_box {
    pdc_point c[4];
};

// Word marks besides the snippet marks a word takes from its first snippet.
constexpr uint32_t WF_WM_SUPERSCRIPT = 0x10;
constexpr uint32_t WF_WM_DROPCAP_PARAGRAPH = 0x80;
constexpr uint32_t WF_WM_BULLET = 0x400;
constexpr uint32_t WF_WM_DEHYPHENATED = 0x2000;
constexpr uint32_t WF_WM_HAS_SHADOW = 0x4000;
constexpr uint32_t WF_WM_LINE_FIRST = 0x10000;
constexpr uint32_t WF_WM_LINE_LAST = 0x20000;
constexpr uint32_t WF_WM_ZONE_LAST = 0x40000;
constexpr uint32_t WF_WM_CELL_FIRST = 0x100000;
constexpr uint32_t WF_WM_CELL_LAST = 0x200000;
constexpr uint32_t WF_WM_TABLE_WORD = 0x400000;
constexpr uint32_t WF_WM_CELL_CONTINUED = 0x800000;
constexpr uint32_t WF_WM_PARAGRAPH = 0x1000000;
constexpr uint32_t WF_WM_SMALL_PARAGRAPH = 0x2000000;
constexpr uint32_t WF_WM_RTL = 0x10000000;

// Feature flags of the context.
constexpr uint32_t WF_FF_SINGLECOLUMN = 0x1;
constexpr uint32_t WF_FF_MULTICOLUMN = 0x2;
constexpr uint32_t WF_FF_ZONECHAINING = 0x10;
constexpr uint32_t WF_FF_ZONECHAINING2 = 0x20;
constexpr uint32_t WF_FF_ALWAYS = 0x800;
constexpr uint32_t WF_FF_SHADOWDETECT = 0x1000;
constexpr uint32_t WF_FF_DEHYPHENATE = 0x2000;
constexpr uint32_t WF_FF_WORDSORT = 0x4000;
constexpr uint32_t WF_FF_WORDSORT2 = 0x8000;
constexpr uint32_t WF_FF_USECLASSES = 0x10000;
constexpr uint32_t WF_FF_USEMETRICS = 0x20000;
constexpr uint32_t WF_FF_MERGE = 0x100000;
constexpr uint32_t WF_FF_MERGE2 = 0x200000;

// Pipeline stages.
constexpr int WF_STAGE_INTAKE = 1;
constexpr int WF_STAGE_WORDS = 2;
constexpr int WF_STAGE_ZONES = 3;
constexpr int WF_STAGE_COMBINE1 = 4;
constexpr int WF_STAGE_ZONE_ORDER = 5;
constexpr int WF_STAGE_WORD_ORDER = 6;
constexpr int WF_STAGE_TABLES = 7;
constexpr int WF_STAGE_LAYOUT_GRID = 8;

// A right-to-left run is kept in order by moving each new glyph to the run's start; past this
// many glyphs the run is closed instead, so that a crafted line costs no quadratic work.
constexpr int WF_RTL_RUN_MAX = 1024;

// Log classes of the word finder.
constexpr int WF_LOGG_CLASS = 27;
constexpr int WF_LOGG_SHADOW = 18;

// A run of a line's snippets between wide gaps.
struct wf_snip_cell {
    int first; // position of the cell's first snippet in its line
    int count;
    wf_box box;
    uint32_t marks;
};

// One stored snippet line.
struct wf_snip_line {
    int count;
    int capacity;
    wf_snippet **snips; // reading order; owned
    int ncells;
    int cellcap;
    wf_snip_cell **cells; // owned; entries may be null
    int runstart;
};

struct wf_word_snip {
    int kind;     // 1: gives one character to the word, 2 otherwise
    int position; // in the snippet's line
    pdc_point start;
    pdc_point end;
    int chars; // UTF-16 units of the word's text from this snippet
    wf_snippet *snip;
};

struct wf_word {
    int includebox;
    int line;
    int index;   // in the word list; -1 until added
    int ordered; // position in reading order
    int chain;   // hyphenation chain; -1 none
    int row;
    int column;
    int zoneslot; // strip or zone number + 1; 0 none
    int cellkeys[3];
    pdc_us *text; // owned
    int hyphen;   // hyphen state
    int shadow;
    wf_box box;
    double alpha, beta;
    int fontrun;
    int fontid;
    double fontsize;
    double boxheight;
    int nsnips;
    int snipcap;
    wf_word_snip *snips; // in the word list's storage
    int classbreak;      // class break after the word (useclasses)
    pdc_matrix matrix;
    uint32_t marks;
    uint32_t rotated;
};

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
    int bidi = 0;      // logical 0, visual 1
    int bidilevel = 0; // auto 0, ltr 1, rtl 2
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

struct wf_table; // table record of a zone (tables)
struct struct_node;
struct pdc_vtr;

// One cell of a table input row; owned by its row.
struct wf_row_cell {
    int kind;  // 2
    int index; // position in the row
    int framerow; // -1 until table building assigns it
    int column;   // -1 until table building assigns it
    double spacewidth;
    double expansion; // layout cells: how far the zone box was widened
    wf_box box;
    uint32_t snipflags; // 16 superscript, 32 subscript
};

// A table input row: embedded in every strip (kind 1), one per zone in the layout grid (kind 2).
struct wf_row {
    int kind;
    int framerow; // -1 until placed; a layout row starts with its zone number here
    pdc_matrix matrix; // a, b, c, d of the orientation, e = f = 0
    int cellcap, ncells;
    wf_row_cell **cells; // owned
};

// A list of rows that does not own them.
struct wf_row_list {
    int count, cap;
    wf_row **rows;
};

// Appends a row to a list (core allocator); false after an exhaustion raise that returned.
bool wf_row_list_add(pdc_core *core, wf_row_list *list, wf_row *row);
void wf_row_list_free(pdc_core *core, wf_row_list *list);
// Frees the cells of a row (not the row itself).
void wf_row_free_cells(pdc_core *core, wf_row *row);

// Zone flags.
constexpr uint32_t WF_ZF_FROM_STRIPS = 0x10000;
constexpr uint32_t WF_ZF_BULLET = 4096;
constexpr uint32_t WF_ZF_OVERLAPPING = 0x1000000;
constexpr uint32_t WF_ZF_SHADOWED = 0x2000000;

// Strip flags.
constexpr uint32_t WF_SF_DROPCAP = 8;
constexpr uint32_t WF_SF_SUPERSCRIPT = 16;
constexpr uint32_t WF_SF_HAS_SUPERSCRIPT = 32;
constexpr uint32_t WF_SF_BULLET = 4096;

// A text block of the page. Plain data: zones are copied from a template.
struct wf_zone {
    uint32_t flags; // overlap class of its strips in the low bits; bits 1 and 2 with no
                    // strips behind the zone: keep the words in word-list order
    int layouttype; // 2: stacked in a layout column with others
    pdc_matrix rotm, rotinv;
    uint32_t layoutcells[8]; // packed layout cell index per layout level; 0 none
    int layoutowner;         // section number at layout level 3; -1 otherwise
    int includebox;
    int number; // -1 once absorbed by another zone
    int firstchain, lastchain;
    int firstword, lastword;
    int lines;
    int parts;
    double angle;
    double linegap;
    double leading;
    wf_box box;
    pdc_matrix matrix;
    double fontsize;
    double lineheight;
    int combinemark;
    int rtl;
    uint32_t rotated; // 1 page rotation, 2 rotated zone
    wf_row_list rows; // the rows of its strips (and of the zones it absorbed); not owned
    wf_table *table;  // the zone's table record, made by table building; none before
    int hastable;     // the zone holds an accepted table
};

// A run of consecutive words of one line that belong together.
struct wf_strip {
    uint32_t flags; // 1 always; WF_SF_*
    int includebox;
    int number;
    int firstchain, lastchain;
    int firstword, lastword;
    int open;
    double angle;
    double lineheight;
    double leading;
    double fontsize;
    wf_box box;
    pdc_matrix matrix;
    uint32_t rotated;
    wf_row row; // kind 1; its cells are owned by the strip
};

// Strips and zones of a page. The strip vector only grows during word formation; pointers to
// the strips' rows are taken after it (zone building), so they stay valid.
struct wf_ls_finder {
    pdc_core *core;
    int chain; // last hyphenation chain number given out
    std::vector<wf_strip> strips;
    int nzones;
    int zonecap;
    wf_zone **zones;
    // the layout grid: one layout row per live zone (owned, with their cells)
    wf_row_list layoutrows;
    wf_table *layout; // the page's layout table record, made by table building; none before
    double layoutangle; // radians, from the page /Rotate
    pdc_matrix layoutmatrix;
};

// Snippet and word storage: records are carved from blocks that the pool owns until it is freed;
// a freed record's slot goes to the next record made. A word slot holds the word record with
// the string of its text.
template <class Slot> struct wf_block {
    Slot *slots; // core allocator
    int size;
};

template <class Slot> struct wf_pool {
    std::vector<wf_block<Slot>> blocks;
    int grow = 0; // slots of the last block allocated
    int left = 0; // unused slots of the last block
    Slot *free = nullptr;
};

struct wf_snip_slot;
struct wf_word_slot;
using wf_snip_block = wf_block<wf_snip_slot>;
using wf_snip_pool = wf_pool<wf_snip_slot>;
using wf_word_block = wf_block<wf_word_slot>;
using wf_word_pool = wf_pool<wf_word_slot>;

// The words' snippet lists, carved one after the other from blocks that the word list owns
// until it is freed (a list that grows moves to a new place; the old one stays until then).
struct wf_wsnip_block {
    wf_word_snip *entries; // core allocator
    int size;
};

struct wf_wsnip_arena {
    std::vector<wf_wsnip_block> blocks;
    int used = 0; // entries used of the last block
};

// Snippet blocks a closed page left for the next one, so that each page does not allocate and
// fault in its storage afresh.
struct wf_spare_blocks {
    std::vector<wf_snip_block> blocks;
    long slots = 0;
};

struct wf_context {
    wf_services services;
    pdc_core *core = nullptr;
    int pagenumber = 0;
    pdc_matrix M{1, 0, 0, 1, 0, 0};
    pdc_matrix Minv{1, 0, 0, 1, 0, 0};
    double pageangle = 0;    // degrees
    double pageangle_rad = 0;
    int splitboxes_usable = 0;
    int stage = 0;

    // word formation of one line
    double line_origin = 0;
    double expected_extent = 0;
    double position = 0;
    int glyphcount = 0;
    int turned = 0;
    int fontrun_counter = -1;
    int skipped_lines = 0;
    // the line's first snippet with text, once found (no snippet before it has text)
    int firsttext_line = -1, firsttext = -1;
    pdc_us *linetext = nullptr;
    int *offsets = nullptr; // one per snippet of the line plus one
    int offsetcap = 0;
    std::vector<std::pair<int, int>> fontruns; // font id -> font-run number (lookup only)

    // pending snippets of a rotated page
    int horizontal_count = 0, turned_count = 0;
    int npending = 0, pendingcap = 0;
    wf_snippet **pending = nullptr;

    // current line
    int count = 0, capacity = 0;
    wf_snippet **snips = nullptr;
    int ncells = 0, cellcap = 0;
    wf_snip_cell **cells = nullptr;
    int runstart = -1;

    // stored lines
    int nlines = 0, linecap = 0;
    wf_snip_line *lines = nullptr;

    wf_snip_pool snippool;

    // separator storage
    int nseps = 0, sepcap = 0;
    wf_snippet **seps = nullptr;

    // word list
    int rtl_words = 0;
    int nwords = 0, wordcap = 0;
    wf_word **words = nullptr;
    wf_word_pool wordpool;
    wf_wsnip_arena wsnips;

    wf_ls_finder *finder = nullptr;
    wf_settings set;
    pdc_rectangle pagearea{0, 0, 0, 0};
    int logg[10] = {}; // wordfinder 1..5, shadow 1, zones 1..4
    int strlogg = 0;   // strings log level 1: snippet texts log their writes
    uint32_t features = 0;
    int reordered = 0; // a word's text was reordered into logical order

    // page analysis and text retrieval
    int analysis = 0;                     // result of the page analysis; 0 when it succeeded
    int glyphindex = -1;                  // next glyph of the unit for character retrieval
    int wordcursor = -1;                  // -1 until the analysis ran
    pdc_vtr *hierarchy = nullptr;         // holds the page node; none before the analysis
    struct_node *active = nullptr;        // where the walk of the hierarchy stands
    pdc_us *unittext = nullptr;           // text of the current unit
    std::vector<wf_snippet *> unitglyphs; // glyphs of the current unit (not owned)
};

// ---- storage and box geometry -------------------------------------------------------------
extern const uint16_t wf_hyphen_set[12];
extern const uint16_t phonetic_modifiers[31];

void wf_initalize_snip_list(wf_context *ctx);
void wf_free_snippet(wf_context *ctx, wf_snippet *snip);
void wf_free_snip_list(wf_context *ctx);
// Copies a glyph into a new snippet (the registration rules of the snippet copy).
wf_snippet *wf_copy_snip(wf_context *ctx, const kiv_glyph *glyph);
// The same copy with the given text in place of the glyph's.
wf_snippet *wf_copy_snip_as(wf_context *ctx, const kiv_glyph *glyph, const uint16_t *text,
                            size_t n);
void wf_add_separator_to_storage(wf_context *ctx, wf_snippet *snip);
void wf_add_snip_line_to_list(wf_context *ctx);
int wf_snip_line_continuation(wf_context *ctx);
void wf_merge_snip_lines(wf_context *ctx, wf_snip_line *line, int direction);
void wf_start_cell_in_current_line(wf_context *ctx);
void wf_add_snip_to_cell(wf_context *ctx, wf_snippet *snip);
void wf_add_snip_to_line(wf_context *ctx, wf_snippet *snip);
// Appends a snippet to a pending-snippet array (rotated pages).
void wf_add_pending_snip(wf_context *ctx, wf_snippet *snip);

void wf_initalize_word_list(wf_context *ctx);
void wf_free_word_list(wf_context *ctx);
void wf_create_word(wf_context *ctx, wf_word **out);
void wf_free_word(wf_context *ctx, wf_word *w);
// A word's snippet list of n zeroed entries, owned by the word list; null after an exhaustion
// raise that returned.
wf_word_snip *wf_alloc_word_snips(wf_context *ctx, int n);
void wf_add_word_to_list(wf_context *ctx, wf_word *w);

void wf_get_snip_box(const wf_snippet *s, wf_box *box);
int wf_normalize_box(const wf_box *in, wf_box *out);
void wf_get_box_from_rc(const pdc_rectangle *rc, wf_box *out);
void wf_get_box_bounds(const wf_box *b, pdc_rectangle *rc);
int wf_box_contains(const wf_box *a, const wf_box *b, pdc_rectangle *out);
void wf_transform_box(const pdc_matrix *m, const wf_box *in, wf_box *out);
double wf_box_square(double angle, const pdc_matrix *rot, const wf_box *box);
void wf_is_point_in_rect(const pdc_rectangle *rc, pdc_point p, int *inside, int *yinside);
int wf_get_line_intersect(double x1, double y1, double x2, double y2, double x3, double y3,
                          double x4, double y4, pdc_point *out);
// The small tests below run for every pair of neighbouring glyphs: they are inline.
// An angle brought into [0, 2pi] by one addition or subtraction of 2pi.
inline double wf_wrap2pi(double a)
{
    constexpr double twopi = 2 * 3.14159265358979323846;
    if (a < 0)
        a += twopi;
    else if (a > twopi)
        a -= twopi;
    return a;
}
inline int wf_is_same_orientation(double tolerance, const wf_snippet *a, const wf_snippet *b)
{
    if (a->alpha == 0 && b->alpha == 0) // upright pairs, nearly all: the difference is 0
        return 0 < wf_wrap2pi(tolerance);
    const double d = wf_wrap2pi(a->alpha) - wf_wrap2pi(b->alpha);
    return (d < 0 ? -d : d) < wf_wrap2pi(tolerance);
}
inline int wf_is_dropcap(const wf_context *ctx, double size, double other)
{
    if (other > ctx->set.small_size_limit)
        return size >= ctx->set.dropcapsize;
    return size >= 0.5 * ctx->set.dropcapsize;
}
inline int wf_is_dropcap_ratio(const wf_context *ctx, double size, double other)
{
    if (other == 0)
        return 0;
    const double r = size / other;
    if (other > ctx->set.small_size_limit)
        return r >= ctx->set.dropcapratio;
    return r >= 0.75 * ctx->set.dropcapratio;
}
void wf_append_ucval(pdc_us *text, uint16_t unit);
int wf_is_char_in_hyphen_set(const pdc_us *text, long position);
int wf_is_hyphen_set_unit(uint16_t unit);
// A unit of the hyphen set; letters and digits, nearly every call, answer inline.
inline int wf_is_hyphen_unit(uint16_t unit)
{
    if (unit < 0xAD && unit != 0x2D)
        return 0;
    return wf_is_hyphen_set_unit(unit);
}
inline int wf_has_custom_attribute(const wf_context *ctx, uint32_t mask)
{
    return (ctx->features & mask) == mask;
}
void wf_set_rotate_matrix(wf_context *ctx, double angle, double w, double h, pdc_matrix *m,
                          pdc_matrix *inv);
void wf_set_global_rotate_matrix(wf_context *ctx);
void wf_rotate_snippet(wf_context *ctx, wf_snippet *s, int forward);
void wf_rotate_box(const pdc_matrix *m, wf_box *box);
void wf_rotate_rect(const pdc_matrix *m, pdc_rectangle *rc);
void wf_back_rotate_word(wf_context *ctx, uint32_t mask, wf_word *w);
void wf_back_rotate_zone(wf_context *ctx, uint32_t mask, wf_zone *z);

// Box helpers of the zone steps that the line and word steps use.
void wf_get_box_union(wf_box *inout, const wf_box *b, const pdc_matrix *m);
int wf_is_box_intersect2(wf_context *ctx, const wf_box *a, const wf_box *b, wf_box *out);

// ---- strips and zones ---------------------------------------------------------------------
wf_ls_finder *wf_start_ls_finder(wf_context *ctx);
void wf_stop_ls_finder(wf_ls_finder *f);
int wf_begin_strip(wf_context *ctx, wf_word *w);
void wf_end_strip(wf_context *ctx, wf_word *w, int *counter, int split);
// Appends a copy of the template as a new zone; returns it.
wf_zone *wf_add_zone(wf_context *ctx, const wf_zone *tmpl);
// Zones from the strips; 0, or -1 when there are no strips.
int wf_build_zones_from_strips(wf_context *ctx);
void wf_find_zones_common_properties(wf_context *ctx);
void wf_logg_protocol_zone_list(wf_context *ctx, int level, int logclass, const char *title);
void wf_set_box(wf_context *ctx, const wf_word *w, wf_box *out, double extension);
void wf_expand_box(const wf_box *in, wf_box *out, double dx, double dy, const pdc_matrix *m);
// Enclosing (outer != 0) or inner rectangle of a box; all zeros for a box under half a point wide.
void wf_get_box_rc(const wf_box *b, pdc_rectangle *rc, int outer);
int wf_is_box_intersect(wf_context *ctx, const wf_box *a, const wf_box *b, pdc_rectangle *out);
int words_font_compare(const void *a, const void *b, void *ctx);
// wf_cocktail_sort with words_font_compare, faster.
void wf_sort_words_by_font(wf_word **words, int count);

// ---- layout grid, combination, zone order ---------------------------------------------------
void wf_initalize_lb_layout(wf_context *ctx);
int wf_get_nearest_down_zone(wf_ls_finder *f, int zone, double *offset, double *distance);
int wf_get_nearest_up_zone(wf_ls_finder *f, int zone, double *offset, double *distance);
int wf_check_zones_over_intersection(wf_context *ctx, int singlelines, int z1, int z2,
                                     const wf_box *box);
void wf_combine_zones_phase_1(wf_context *ctx);
void wf_combine_zones_tables(wf_context *ctx);
void wf_combine_zones_chain(wf_context *ctx, wf_zone *keep, const wf_zone *absorbed);
void wf_check_zones_overlapping(wf_context *ctx);
void wf_check_zones_shadow(wf_context *ctx, wf_zone *a, wf_zone *b);
// mode 0 by columns, 1 by rows
void wf_sort_zones(wf_context *ctx, int mode);
int zone_pair_compare_XY(const void *a, const void *b, void *ctx);
int zone_pair_compare_YX_offset(const void *a, const void *b, void *ctx);
int zone_pair_compare_layout_cell(const wf_zone *q, const wf_zone *p, int horizontal);
int zone_pair_compare_supertable(const wf_zone *q, const wf_zone *p, int horizontal);
int wf_horizontal_zone_in_layout_row(wf_context *ctx, const wf_zone *z);
int wf_check_zones_snip_equivalence(wf_context *ctx, int first, int second);

// ---- snippet lines ------------------------------------------------------------------------
void wf_set_snippet_ICU_properties(wf_context *ctx, kiv_glyph *g);
// KIV_GC_* of a code point (0 for a negative one).
uint32_t wf_classes_of_cp(int cp);
int wf_is_space_char(const wf_context *ctx, const pdc_us *text, long position);
// Blank characters that separate words (ASCII first: nearly every call).
inline int wf_is_space_unit(uint16_t u)
{
    if (u < 0x80)
        return u == 0x0009 || u == 0x0020;
    return u == 0x00A0 || u == 0x1680 || u == 0x180E || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x202F || u == 0x205F || u == 0x3000;
}
// The class break a snippet makes; asked for every neighbouring pair of a line: inline.
inline int wf_snippet_class_break(const wf_context *ctx, const wf_snippet *s)
{
    const pdc_us *t = s->text;
    if (t != nullptr && t->len == 1 && wf_is_hyphen_unit(t->heap != nullptr ? t->heap[0] : t->buf[0]))
        return 0;
    if (!(ctx->features & WF_FF_USECLASSES))
        return 0;
    if (s->classes & KIV_GC_SPACE)
        return 3;
    if (ctx->set.punctuationbreaks && (s->classes & (KIV_GC_PUNCT | KIV_GC_CORE_PUNCT)))
        return 4;
    if ((s->classes & KIV_GC_IDEOGRAPH) && !(s->classes & KIV_GC_DIGIT))
        return 5;
    return 0;
}
void wf_find_turned_xy_offsets(double x0, double y0, double angle, double x1, double y1,
                               double *along, double *across);
// Along and across offsets of (x1, y1) from (x0, y0) for a baseline at angle; upright text
// (nearly all of it) needs no trigonometry and takes the inline path.
inline void wf_find_linear_xy_offsets(double x0, double y0, double angle, double x1, double y1,
                                      double *along, double *across)
{
    if (angle == 0) {
        *along = x1 - x0;
        *across = y1 - y0;
        return;
    }
    wf_find_turned_xy_offsets(x0, y0, angle, x1, y1, along, across);
}
void wf_normalize_turned_box_in_line(const wf_snippet *first, const wf_snippet *s,
                                     pdc_rectangle *out);
// The snippet's start and end turned about the line's first snippet into that line's frame;
// upright text (nearly all of it) takes them as they are, inline.
inline void wf_normalize_box_in_line(const wf_snippet *first, const wf_snippet *s,
                                     pdc_rectangle *out)
{
    if ((first->alpha == 0 || std::fabs(first->alpha) < 0.0001) &&
        (s->alpha == 0 || std::fabs(s->alpha) < 0.0001)) {
        *out = {s->tm.e, s->tm.f, s->end.x, s->end.y};
        return;
    }
    wf_normalize_turned_box_in_line(first, s, out);
}
wf_snippet *wf_get_prev_snip_in_cur_line(const wf_context *ctx);
int wf_get_number_snip_lines(const wf_context *ctx);
int wf_get_num_snips_in_line(const wf_context *ctx, int line);
wf_snippet *wf_get_snip_from_line(const wf_context *ctx, int line, int position);
int wf_is_superscript_full(wf_context *ctx, const wf_snippet *s0, wf_snippet *n, wf_snippet *p);
// Whether n is raised or lowered against p (or p against n), measured from s0; marks them.
// Asked for every neighbouring pair, most of them on one baseline: when p carries no raise mark
// and n starts within the lower threshold of p's end height (in s0's upright frame), every path
// of the full test answers 0 and marks nothing, so that answer comes inline.
inline int wf_is_superscript(wf_context *ctx, const wf_snippet *s0, wf_snippet *n, wf_snippet *p)
{
    if (!(p->marks & (KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT)) && s0->alpha == 0) {
        const double y1 = n->tm.f - s0->tm.f, y2 = p->end.y - s0->tm.f;
        const double t = 0.25 * n->fontsize;
        const double t2 = n->fontsize > ctx->set.small_size_limit ? t / 2 : t;
        if (std::fabs(y1 - y2) < t2)
            return 0;
    }
    return wf_is_superscript_full(ctx, s0, n, p);
}
// The rest of wf_is_huge_capital: orientation, size and place.
int wf_is_huge_capital_geometry(wf_context *ctx, const wf_snippet *n, wf_snippet *p, int nomark);
// Whether p is a huge capital before n (marked so unless nomark). Asked for every neighbouring
// pair: the size ratio, which nearly every pair fails, answers inline (the tests before the
// mark have no effects, so their order does not matter).
inline int wf_is_huge_capital(wf_context *ctx, const wf_snippet *n, wf_snippet *p, int nomark)
{
    if (p->marks & KIV_GM_HUGECAPITAL)
        return 1;
    if (!wf_is_dropcap_ratio(ctx, p->fontsize, n->fontsize))
        return 0;
    return wf_is_huge_capital_geometry(ctx, n, p, nomark);
}
int wf_is_shadow_snippet(wf_context *ctx, const wf_snippet *n, const wf_snippet *r, int strict);
// Takes ownership of the snippet: adds, combines or frees it.
int wf_accumulate_text_segment(wf_context *ctx, wf_snippet *n);

// ---- word formation -----------------------------------------------------------------------
// True when the text holds only characters that are left to right, numbers or neutrals (no
// right-to-left letter, Arabic number, paragraph break, bidi control or surrogate): reordering
// to logical order leaves such text as it is, so a word of it is no right-to-left word.
bool wf_bidi_keeps_order(const uint16_t *text, size_t n);
int wf_form_words_in_line(wf_context *ctx, int line);
int wf_align_snippet_in_line(wf_context *ctx, int line, int position);
int wf_set_snippet_in_line(wf_context *ctx, int line, int position);
int wf_consider_class_break(const wf_context *ctx, int force, const wf_snippet *s,
                            const wf_snippet *other);
// Whether the classes of two neighbouring snippets break a word. Without force, and outside
// word granularity, only an ideograph (class break 5) can: pairs without one answer inline.
inline int wf_consider_delimeter_break(const wf_context *ctx, int force, const wf_snippet *s,
                                       const wf_snippet *other)
{
    if (!force && ctx->set.granularity != 1 && !((s->classes | other->classes) & KIV_GC_IDEOGRAPH))
        return 0;
    return wf_consider_class_break(ctx, force, s, other);
}
// The factor of a font's space width (modifyspacewidth); the last entry for the font counts.
inline double wf_get_spacemodify(const wf_context *ctx, int fontid)
{
    const auto &l = ctx->set.spacewidths;
    for (size_t i = l.size(); i-- > 0;)
        if (l[i].fontid == fontid) {
            if (l[i].value == 0)
                return 65535.0;
            if (l[i].value == 1.0)
                return 1.0;
            return 1 / l[i].value;
        }
    return 1.0;
}
int wf_fix_dropcap_as_superscript(wf_context *ctx, int line, int position);
int wf_get_word_start_offset(const wf_context *ctx, int from, int length, const uint16_t *text);
int wf_get_word_stop_offset(const wf_context *ctx, int from, int length, const uint16_t *text);
void wf_get_word_snip_boundary(const wf_context *ctx, int line, int wstart, int wstop, int *first,
                               int *last);
void wf_words_set_hyphen_flags(wf_context *ctx, wf_word *before, wf_word *after);
void wf_words_remove_hyphen_flags(wf_context *ctx, wf_word *before, wf_word *after);
int wf_is_afterhyphen_snippet(const wf_word *after, const wf_word *before);
void wf_set_word_attribute(wf_word *w, uint32_t mask);
int wf_word_possible_bullet(const wf_context *ctx, const wf_word *w);

// ---- word order, line marks, dehyphenation ------------------------------------------------
void wf_fix_superscript_as_dropcap(wf_context *ctx);
void wf_update_word_zone_index(wf_context *ctx, int oldzone, int newzone);
int words_pair_compare_YX(const void *a, const void *b, void *ctx);
int words_pair_compare_YX_rotate(const void *a, const void *b, void *ctx);
void wf_clear_word_attribute(wf_word *w, uint32_t mask);
void wf_update_words_linebreak(wf_context *ctx, int samezone, wf_word **ordered, int count,
                               wf_word *next);
void wf_sort_words(wf_context *ctx);
// Sorts an array of pointers with the exact pass structure of a cocktail sort; the comparator
// gets two elements and the context.
void wf_cocktail_sort(void **items, int count, int (*compare)(const void *, const void *, void *),
                      void *ctx);

// ---- shadow words, scattered words, paragraphs --------------------------------------------
int wf_same_text_min_fragment(wf_context *ctx, wf_word *w1, wf_word *w2, int mark);
void wf_check_words_shadow(wf_context *ctx, wf_word *a, wf_word *b);
void wf_check_words_pair_overlapping(wf_context *ctx, wf_word *a, wf_word *b);
// All pairs of a zone's words (null entries skipped).
void wf_check_words_overlapping(wf_context *ctx, wf_word **words, int count);
int wf_need_merge_words(wf_context *ctx, wf_word *a, wf_word *b);
// Appends b to a; b stays with no text and no snippets.
void wf_concatenate_words(wf_context *ctx, wf_word *a, wf_word *b);
int wf_merge_scattered_words(wf_context *ctx, wf_word **words, int count);
void wf_set_paragraph(wf_context *ctx, wf_word **words, int count);

#endif
