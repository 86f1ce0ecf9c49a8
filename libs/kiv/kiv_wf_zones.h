// Strips and zones: the runs of a line's words (strips), the text blocks they make (zones), the
// layout grid, the combination of zones and their order (kiv_wf_zones.cpp, kiv_wf_layout.cpp,
// kiv_wf_zone_order.cpp).
#ifndef KIV_KIV_WF_ZONES_H
#define KIV_KIV_WF_ZONES_H

#include "kiv_wf_zone_records.h"

// Appends a row to a list (core allocator); false after an exhaustion raise that returned.
bool wf_row_list_add(pdc_core *core, wf_row_list *list, wf_row *row);
void wf_row_list_free(pdc_core *core, wf_row_list *list);
// Frees the cell array of a row (not the row itself, nor its cells: the finder's).
void wf_row_free_cells(pdc_core *core, wf_row *row);
// A zeroed cell from the page arena; null after an exhaustion raise that returned.
wf_row_cell *wf_take_row_cell(const wf_page_state *pg);

// Turns a zone back into page orientation (mask 1: the page rotation).
void wf_back_rotate_zone(const wf_page_state *ctx, uint32_t mask, wf_zone *z);

// ---- strips and zones ---------------------------------------------------------------------
wf_ls_finder *wf_start_ls_finder(const wf_page_state *pg);
// Frees the finder with its zones, strips and rows; its tables go first
// (wf_free_finder_tables, kiv_wf_tables.h).
void wf_stop_ls_finder(wf_ls_finder *f);
int wf_begin_strip(const wf_page_state *pg, const wf_line_store *lines, wf_zone_state *zstate,
                   wf_word *w);
void wf_end_strip(const wf_page_state *pg, const wf_line_store *lines, wf_word_list *wlist,
                  wf_zone_state *zstate, wf_word *w, int *counter, int split);
// After word formation: a run-in heading cut from the rest of its line at a wide gap is joined
// to it again where that rest runs on, hyphenated, into the next line under the heading.
void wf_join_run_in_strips(const wf_page_state *pg, const wf_line_store *lines, wf_word_list *wlist,
                           wf_zone_state *zstate);
// Appends a copy of the template as a new zone; returns it.
wf_zone *wf_add_zone(const wf_page_state *pg, wf_zone_state *zstate, const wf_zone *tmpl);
// Zones from the strips; 0, or -1 when there are no strips.
int wf_build_zones_from_strips(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate);
// The same with indexed false: every strip held against every zone and strip, as a reference.
int wf_build_zones_from_strips_by(const wf_page_state *pg, wf_word_list *wlist,
                                  wf_zone_state *zstate, bool indexed);
void wf_find_zones_common_properties(const wf_page_state *pg, wf_word_list *wlist,
                                     wf_zone_state *zstate);
// Logs a zone's box (its four corners).
void wf_logg_zone_box(const wf_page_state *pg, const wf_box &b);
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
// Moves the words, rows and chains of zone absorbed into zone keep, whose box becomes joined,
// and retires absorbed; its words follow at once, or with relabel at its flush.
void wf_combine_absorb(const wf_page_state *pg, wf_word_list *wlist, wf_zone *keep,
                       wf_zone *absorbed, const wf_box &joined, wf_zone_relabel *relabel = nullptr);
// The row of a two-column table that the given line is (the finder's rows, sorted by line when
// zones are built), or none.
const wf_stack_row *wf_stack_row_of(const wf_ls_finder *f, int line);
// The bounds of a row's cells (its words, as a table's lines are measured); false for a row
// without any.
bool wf_row_cells_bounds(const wf_row &row, pdc_rectangle *out);
// Whether a line beginning at x begins at the edge of a two-column table whose first cells
// begin at row.x0: left of it by more than a fifth and at most half a line height (a cell's
// padding and border).
bool wf_at_table_edge(double x, const wf_stack_row &row);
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
