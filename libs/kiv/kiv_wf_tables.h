// The table engine: frame rows, sections and columns of a zone's rows (zone tables) or of the
// finder's layout table (the layout grid), nested tables and grids, and the cell keys it writes
// into words and zones.
//
// Ownership: a table does not own its rows (they belong to the zone steps); its frame owns the
// frame rows, the sections with their columns and cells, and every nested table's frame and row
// list. Allocation failures raise the core's out-of-memory error.
#ifndef KIV_KIV_WF_TABLES_H
#define KIV_KIV_WF_TABLES_H

#include "kiv_wf_words.h"
#include "kiv_wf_zones.h"

struct wf_row;

// Layout-mode flag of a table.
constexpr uint32_t WF_TABLE_LAYOUT = 0x100000;

// A table of more frame rows or sections than these is not analysed further, so that a packed
// cell key ((row + 1) * 4096 + column + 1, section bits from 2^20) stays unambiguous; columns
// are capped the same way.
constexpr int WF_TABLE_MAX_FRAME_ROWS = 253;
constexpr int WF_TABLE_MAX_SECTIONS = 4093;
constexpr int WF_TABLE_MAX_COLUMNS = 4093;

struct wf_table_data {
    int capacity;
    int count;
    wf_row **rows; // not owned
};

struct wf_table_column {
    int colspan;
    int spans;
    double llx, lly, urx, ury;
};

struct wf_table_section;

struct wf_table_frame {
    int accepted;
    int columns;
    double left, bottom, right, top;
    int rowcap, nrows;
    pdc_rectangle *frows;
    double rowratio;
    int sectioncap, nsections;
    wf_table_section **sections;
};

struct wf_table {
    uint32_t flags;
    int kind;
    int zone;
    int depth;
    pdc_matrix matrix;
    double angle;
    wf_table_data rows;
    wf_table_frame frame;
    pdc_matrix rotm, rotinv;
    int rotation;
    int turned; // turned back by a quarter turn: column rectangles span rows and the reverse
};

struct wf_section_cell {
    int kind; // 0 plain, 1 nested table candidate, 2 supertable, 3 nested layout candidate
    int characters;
    wf_table table;
};

struct wf_table_section {
    int first, last;
    int columncap, ncolumns;
    wf_table_column *columns;
    int ncells;
    wf_section_cell *cells; // ncells + 1 entries
};

void wf_table_initialize_data(wf_table_data *d);
void wf_table_free_data(pdc_core *core, wf_table_data *d);
void wf_table_initialize_frame(wf_table_frame *f);
void wf_table_free_frame(pdc_core *core, wf_table_frame *f);
// Frees a table record's frame and row list and the record itself (core allocator; a zone owns
// its table).
void wf_table_delete(pdc_core *core, wf_table *t);
// Frees the finder's tables: each zone's, the layout table and the table engine's working
// arrays. Before wf_stop_ls_finder, which leaves them to the table engine.
void wf_free_finder_tables(wf_ls_finder *f);
void wf_table_add_row(pdc_core *core, wf_table_data *d, wf_row *row);
void wf_table_append_table_rows(pdc_core *core, wf_table_data *d, const wf_table_data *from);

// Builds the table's frame; a table needs more than minrows frame rows.
int wf_table_construct_frame(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                             wf_table *t, int minrows);
// Moves the frame rows and sections of another frame into t (tables combined down or up);
// refuses, leaving both as they were, when the frame-row cap would be passed.
int wf_table_move_table_sections(const wf_page_state *pg, wf_word_list *wlist, wf_table *t,
                                 wf_table_frame *from);
void wf_table_update_word_cell_index(wf_word_list *wlist, wf_table *t, int reset);
void wf_update_layout_cell_index(wf_zone_state *zstate, wf_table *t);
int wf_set_zones_layout_type(const wf_page_state *pg, wf_zone_state *zstate, wf_table *t);
void wf_rotate_table_data(wf_zone *z);
void wf_calculate_colspan(wf_table *t);

// Empties a table record and gives it a nested table's or grid's settings from its parent.
void wf_table_setup(wf_table *t, const wf_table *parent, int depth, int kind, int zone);
// Turns a table's frame (and its nested tables) back into page orientation: mask 1 the page
// rotation, mask 2 the zone's own rotation. Each rotation is undone once.
void wf_back_rotate_table_entity(const wf_page_state *pg, uint32_t mask, wf_table *t);
// The rectangle of cell (frame row r, column c) of a section, in page orientation.
pdc_rectangle wf_table_cell_rect(const wf_table *t, const wf_table_section *s, int r, int c);

#endif
