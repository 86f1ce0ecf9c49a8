// Strips and zones: the runs of a line's words (strips), the text blocks they make (zones), the
// layout grid, the combination of zones and their order (kiv_wf_zones.cpp, kiv_wf_layout.cpp).
#ifndef KIV_KIV_WF_ZONES_H
#define KIV_KIV_WF_ZONES_H

#include "kiv_wf_geom.h"
#include "kiv_wf_types.h"

#include <vector>

struct wf_table; // table record of a zone (tables)
struct struct_node;
struct pdc_vtr;

// One cell of a table input row; owned by its row.
struct wf_row_cell {
    int kind;     // 2
    int index;    // position in the row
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
    int framerow;      // -1 until placed; a layout row starts with its zone number here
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
    wf_table *layout;   // the page's layout table record, made by table building; none before
    double layoutangle; // radians, from the page /Rotate
    pdc_matrix layoutmatrix;
};

// Strips and zones: the finder, made when word formation starts.
struct wf_zone_state {
    wf_ls_finder *finder = nullptr;
};

// ---- strips and zones ---------------------------------------------------------------------
wf_ls_finder *wf_start_ls_finder(const wf_page_state *pg);
void wf_stop_ls_finder(wf_ls_finder *f);
int wf_begin_strip(const wf_page_state *pg, const wf_line_store *lines, wf_zone_state *zstate,
                   wf_word *w);
void wf_end_strip(const wf_page_state *pg, const wf_line_store *lines, wf_word_list *wlist,
                  wf_zone_state *zstate, wf_word *w, int *counter, int split);
// Appends a copy of the template as a new zone; returns it.
wf_zone *wf_add_zone(const wf_page_state *pg, wf_zone_state *zstate, const wf_zone *tmpl);
// Zones from the strips; 0, or -1 when there are no strips.
int wf_build_zones_from_strips(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// The same with indexed false: every strip held against every zone and strip, as a reference.
int wf_build_zones_from_strips_by(const wf_page_state *pg, wf_word_list *wlist,
                                  wf_zone_state *zstate, bool indexed);
void wf_find_zones_common_properties(const wf_page_state *pg, wf_word_list *wlist,
                                     wf_zone_state *zstate);
void wf_logg_protocol_zone_list(const wf_page_state *pg, wf_zone_state *zstate, int level,
                                int logclass, const char *title);
int words_font_compare(const void *a, const void *b, void *ctx);
// wf_cocktail_sort with words_font_compare, faster.
void wf_sort_words_by_font(wf_word **words, int count);
// The order the cocktail passes of the reading-order word comparison (words_pair_compare_YX, or
// _rotate when turned; boxes as those make them) end in, where on these words that comparison
// is a strict weak order (see wf_band_order): positions in order. False: only the passes tell.
bool wf_word_band_order(const wf_page_state *ctx, const wf_word *const *words,
                        const wf_box *const *boxes, int count, bool turned,
                        std::vector<int> &order);
// Table rows in reading order by their open cells (the last cell without a frame row): the
// order of the cocktail passes with a comparison of the cells' tops within half the lower
// height, then left edges, then tops; by a sort where that comparison is a strict weak order on
// the rows, else by the passes on values read once.
void wf_sort_rows_YX(wf_row **rows, int count);

// ---- layout grid, combination, zone order ---------------------------------------------------
void wf_initalize_lb_layout(wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// The nearest live zone below and above a zone that overlaps it horizontally: its number (-1 none),
// the vertical gap (2147483647 none) and the left-edge offset.
int wf_get_nearest_down_zone(wf_ls_finder *f, int zone, double *offset, double *distance);
int wf_get_nearest_up_zone(wf_ls_finder *f, int zone, double *offset, double *distance);
// Both for every zone at once, in about n log n for zones in columns side by side: what the two
// give for each live zone (up with the gap and offset left out), nothing found for the others.
struct wf_nearest {
    int down = -1, up = -1;
    double gdown = 2147483647.0, odown = 0;
};
std::vector<wf_nearest> wf_get_nearest_zones(wf_ls_finder *f);
int wf_check_zones_over_intersection(const wf_page_state *pg, wf_zone_state *zstate,
                                     int singlelines, int z1, int z2, const wf_box *box);
void wf_combine_zones_phase_1(wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// Its merges alone (the zone tables are built after them).
void wf_combine_zones_merge(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// The steps of one merge of the first combination phase, for the tests that hold it against the
// scan over all zones: whether zone ib is absorbed by zone ia with working box E (E0 its box
// before the scan, W words per zone), giving the joined box; the absorption, whose words follow
// at once.
bool wf_combine_absorbs(const wf_page_state *pg, wf_zone_state *zstate, int ia, int ib,
                        const wf_box &E, const wf_box &E0, int W, wf_box *joined);
void wf_combine_absorb(const wf_page_state *pg, wf_word_list *wlist, wf_zone *keep,
                       wf_zone *absorbed, const wf_box &joined);
// Words of retired zones follow their takers in one pass at the end instead of a pass per merge.
class wf_zone_relabel
{
  public:
    explicit wf_zone_relabel(const wf_ls_finder *f);
    void retire(wf_word_list *wlist, int from, int to); // the words of zone number from go to to
    void flush(wf_word_list *wlist);                    // sets the words' zone slots

  private:
    int find(int n);
    std::vector<int> parent_; // by zone number: the taker, itself while live, -1 no zone
    bool lazy_ = false, pending_ = false;
};
void wf_combine_zones_tables(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
void wf_combine_zones_chain(wf_zone *keep, const wf_zone *absorbed);
void wf_check_zones_overlapping(const wf_page_state *pg, wf_zone_state *zstate);
void wf_check_zones_shadow(wf_zone *a, wf_zone *b);
// mode 0 by columns, 1 by rows
void wf_sort_zones(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate, int mode);
int zone_pair_compare_XY(const void *a, const void *b, void *ctx);
int zone_pair_compare_YX_offset(const void *a, const void *b, void *ctx);
int zone_pair_compare_layout_cell(const wf_zone *q, const wf_zone *p, int horizontal);
int zone_pair_compare_supertable(const wf_zone *q, const wf_zone *p, int horizontal);
int wf_horizontal_zone_in_layout_row(wf_zone_state *zstate, const wf_zone *z);
int wf_check_zones_snip_equivalence(wf_word_list *wlist, int first, int second);

#endif
