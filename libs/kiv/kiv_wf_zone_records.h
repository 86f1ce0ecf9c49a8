// The records of strips and zones: rows and their cells, zones, strips, the finder that holds
// them. Word formation opens and closes strips and reads the open one; the zone stage
// (kiv_wf_zones.h) does the rest.
#ifndef KIV_KIV_WF_ZONE_RECORDS_H
#define KIV_KIV_WF_ZONE_RECORDS_H

#include "kiv_wf_geom.h"
#include "kiv_wf_types.h"

#include <cmath>
#include <vector>

struct wf_table;         // table record of a zone (tables)
struct wf_table_scratch; // the table engine's working arrays (tables)
struct struct_node;
struct pdc_vtr;

// One cell of a table input row; carved from the page arena (wf_take_row_cell), its row holds a
// pointer to it.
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
// Its cell array is its own; the cells are the page arena's.
struct wf_row {
    int kind;
    int framerow;      // -1 until placed; a layout row starts with its zone number here
    pdc_matrix matrix; // a, b, c, d of the orientation, e = f = 0
    int cellcap, ncells;
    wf_row_cell **cells; // the array owned
};

// A list of rows that does not own them.
struct wf_row_list {
    int count, cap;
    wf_row **rows;
};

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

// A line that word formation kept whole as a row of a two-column table: the places where its
// two cells begin, its line height, and the bottoms of the table's first and last lines.
struct wf_stack_row {
    int line;
    double x0, x1, h;
    double top, bottom;
};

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
    uint32_t rotated;   // 1 page rotation, 2 rotated zone
    wf_row_list rows;   // the rows of its strips (and of the zones it absorbed); not owned
    wf_table *table;    // the zone's table record, made by table building; none before
    int hastable;       // the zone holds an accepted table
    wf_stack_row stack; // a row of the two-column table it holds (h 0: none)
};

// A zone still in the zone list (a merged zone keeps its slot with a negative number).
inline bool wf_zone_live(const wf_zone *z) { return z != nullptr && z->number >= 0; }
// A zone whose text runs along the page.
inline bool wf_zone_unrotated(const wf_zone *z) { return std::fabs(z->angle) < 0.0001; }
// A zone the layout grid placed in a cell of a supertable.
inline bool wf_zone_in_layout_cell(const wf_zone *z) { return z->layoutcells[3] != 0; }
// The row (from 0) of a layout-cell key.
inline int wf_layout_row(uint32_t key) { return int(key >> 12) - 1; }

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
    wf_row row; // kind 1; its cell array is the strip's, the cells the page arena's
};

// Strips and zones of a page. The strip vector only grows during word formation; pointers to
// the strips' rows are taken after it (zone building), so they stay valid.
struct wf_ls_finder {
    pdc_core *core;
    int chain; // last hyphenation chain number given out
    std::vector<wf_strip> strips;
    std::vector<wf_stack_row> stackrows; // by line, in line order
    int nzones;
    int zonecap;
    wf_zone **zones;
    // the layout grid: one layout row per live zone (the rows and their cell arrays owned, the
    // cells the page arena's)
    wf_row_list layoutrows;
    wf_table *layout;   // the page's layout table record, made by table building; none before
    double layoutangle; // radians, from the page /Rotate
    pdc_matrix layoutmatrix;
    wf_table_scratch *tablescratch = nullptr; // kept for the page's tables; made on first use
};

// Strips and zones: the finder, made when word formation starts.
struct wf_zone_state {
    wf_ls_finder *finder = nullptr;
};

#endif
