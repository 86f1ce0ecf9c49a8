// Result and cursor: the result hierarchy of a page (page, zones, tables, rows, cells, words)
// built after the analysis, and the resumable walk over it that hands out text units and glyphs
// (kiv_wf_tree.cpp; the units themselves in kiv_wf_main.cpp).
#ifndef KIV_KIV_WF_RESULT_H
#define KIV_KIV_WF_RESULT_H

#include "kiv_wf_types.h"
#include "pc_contain.h"

#include <cstdint>
#include <vector>

struct wf_zone;
struct wf_table;

// Node kinds of the result hierarchy.
constexpr uint32_t WF_NODE_WORD = 0x1;
constexpr uint32_t WF_NODE_GROUP = 0x2; // a dehyphenated word; its children are the parts
constexpr uint32_t WF_NODE_DROPCAP = 0x4;
constexpr uint32_t WF_NODE_ZONE = 0x10;
constexpr uint32_t WF_NODE_PARASTART = 0x100;
constexpr uint32_t WF_NODE_SUPERTABLE = 0x1000;
constexpr uint32_t WF_NODE_TABLE = 0x2000;
constexpr uint32_t WF_NODE_ROW = 0x4000;
constexpr uint32_t WF_NODE_CELL = 0x8000;
constexpr uint32_t WF_NODE_PAGE = 0x4000000;

// One node of the result hierarchy, stored by value in its parent's children vector (a chunked
// vector: a stored node never moves).
struct struct_node {
    int32_t value;
    uint32_t kind;
    wf_box box;
    struct_node *parent;
    struct_node *owner; // zone or cell node the node belongs to
    void *item;         // the record the node stands for
    int active;         // -1 until the walk reaches the node, then the child it is in
    pdc_vtr *children;  // null until the first child
};

// Result and cursor: the analysis result, the hierarchy and where its walk stands, the current
// unit's text and glyphs.
struct wf_cursor {
    int analysis = 0;                     // result of the page analysis; 0 when it succeeded
    int glyphindex = -1;                  // next glyph of the unit for character retrieval
    int wordcursor = -1;                  // -1 until the analysis ran
    pdc_vtr *hierarchy = nullptr;         // holds the page node; none before the analysis
    struct_node *active = nullptr;        // where the walk of the hierarchy stands
    pdc_us *unittext = nullptr;           // text of the current unit
    std::vector<wf_snippet *> unitglyphs; // glyphs of the current unit (not owned)
};

// ---- result hierarchy ---------------------------------------------------------------------------

int kiv_wf_create_internal_hierarchy(const wf_page_state *pg, wf_word_list *wlist,
                                     wf_zone_state *zstate, wf_cursor *cursor);
wf_word *kiv_wf_get_next_word(const wf_page_state *pg, wf_word_list *wlist, wf_cursor *cursor);
// Appends a copy of the node (its children vector made on demand) and returns the stored one.
struct_node *kiv_wf_add_internal_hierarchy_child_node(pdc_core *core, pdc_vtr **children,
                                                      const struct_node &node);
void kiv_wf_free_internal_hierarchy_node(struct_node *node);
int kiv_wf_add_internal_hierarchy_zone_node(const wf_page_state *pg, wf_word_list *wlist,
                                            wf_cursor *cursor, struct_node *parent, wf_zone *zone);
// A table's rows and cells with their words: the zone node itself becomes the table (top 1), or
// a nested table node is added under the cell node parent (top 0).
int kiv_wf_add_internal_hierarchy_table_node(const wf_page_state *pg, wf_word_list *wlist,
                                             wf_cursor *cursor, struct_node *parent,
                                             struct_node *zonenode, wf_table *t, int top);
int kiv_wf_add_internal_hierarchy_word_node(const wf_page_state *pg, wf_word_list *wlist,
                                            wf_cursor *cursor, struct_node *parent,
                                            struct_node *owner, wf_word *w);
// The next node of the pre-order walk (advance 0 only looks ahead), or null.
struct_node *kiv_wf_get_active_hierarchy_node(wf_cursor *cursor, int advance);
struct_node *kiv_wf_get_active_hierarchy_node_child(struct_node *node, int advance);
// The page node, or null before the analysis.
struct_node *kiv_wf_get_page_node(const wf_cursor *cursor);

#endif
