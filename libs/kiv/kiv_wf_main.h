// The word finder's driver: start and stop, glyph intake, the page analysis, the result
// hierarchy with its resumable walk, and text units at word, line, zone and page granularity.
//
// Ownership: kiv_wf_start_word_finder returns a context that the page slot owns and frees with
// kiv_wf_stop_word_finder. The text and glyphs handed out by kiv_wf_gettext and kiv_wf_get_ginfo
// belong to the context and stay valid until the next kiv_wf_gettext or the stop. Intake and the
// analysis raise the core's errors (out of memory, the steps' own); the hierarchy builder catches
// its own.
#ifndef KIV_KIV_WF_MAIN_H
#define KIV_KIV_WF_MAIN_H

#include "kiv_wf.h"
#include "kiv_wf_options.h"
#include "pc_contain.h"

#include <cstddef>
#include <cstdint>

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

// ---- driver -------------------------------------------------------------------------------------

// The word finder of page pagenumber (from 1) with the page's services and options (copied).
wf_context *kiv_wf_start_word_finder(const wf_services &services, int pagenumber,
                                     const kiv_wf_options *opt);
// Frees the snippet storage kept between pages (*spare becomes null; null is ignored).
void kiv_wf_free_spare(pdc_core *core, wf_spare_blocks **spare);
// Takes one accepted glyph of the glyph loop (its character classes are set here).
// The feature flags of the pipeline, derived from the settings.
void kiv_wf_set_features(wf_context *ctx);
void kiv_wf_register_snip(wf_context *ctx, kiv_glyph *glyph);
int kiv_wf_finalize_text_accumulation(wf_context *ctx);
// Runs the page analysis: 0, or -1 when the page gave nothing to analyse or the hierarchy
// could not be built.
int kiv_wf_acquire_page_words_list(wf_context *ctx);
// The next text unit (UTF-16 with the internal separators), or null when the analysis failed;
// empty when the walk is exhausted. *count: UTF-16 units of the unit's glyphs.
const pdc_us *kiv_wf_gettext(wf_context *ctx, int *count);
// The next glyph of the last unit, or null at its end.
const kiv_glyph *kiv_wf_get_ginfo(wf_context *ctx);
int kiv_wf_stop_word_finder(wf_context *ctx); // null is ignored

// Why the reading order of the page's words is not analysed (written into buf when it names
// numbers), or null when it is.
const char *kiv_wf_layout_skip_reason(const wf_context *ctx, char *buf, size_t size);
// Appends a word's glyphs to the unit's glyph list.
void wf_accumulate_words_snippets(wf_context *ctx, const wf_word *w);
// Ordered position of a minus that of b (word pointers).
int compare_sorted_words(const void *a, const void *b);

// ---- result hierarchy ---------------------------------------------------------------------------

int kiv_wf_create_internal_hierarchy(wf_context *ctx);
wf_word *kiv_wf_get_next_word(wf_context *ctx);
// Appends a copy of the node (its children vector made on demand) and returns the stored one.
struct_node *kiv_wf_add_internal_hierarchy_child_node(pdc_core *core, pdc_vtr **children,
                                                      const struct_node &node);
void kiv_wf_free_internal_hierarchy_node(struct_node *node);
int kiv_wf_add_internal_hierarchy_zone_node(wf_context *ctx, struct_node *parent, wf_zone *zone);
struct wf_table;
// A table's rows and cells with their words: the zone node itself becomes the table (top 1), or
// a nested table node is added under the cell node parent (top 0).
int kiv_wf_add_internal_hierarchy_table_node(wf_context *ctx, struct_node *parent,
                                             struct_node *zonenode, wf_table *t, int top);
int kiv_wf_add_internal_hierarchy_word_node(wf_context *ctx, struct_node *parent,
                                            struct_node *owner, wf_word *w);
// The next node of the pre-order walk (advance 0 only looks ahead), or null.
struct_node *kiv_wf_get_active_hierarchy_node(wf_context *ctx, int advance);
struct_node *kiv_wf_get_active_hierarchy_node_child(wf_context *ctx, struct_node *node,
                                                    int advance);
// The page node, or null before the analysis.
struct_node *kiv_wf_get_page_node(const wf_context *ctx);

#endif
