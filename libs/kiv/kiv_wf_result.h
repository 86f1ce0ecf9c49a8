// The page result: the typed, read-only record one analysis of a page makes (page, layout-grid
// supertables, zones or tables with rows and cells, paragraphs, lines, words and hyphenation
// groups, each word with its glyphs as the word placed them), and the cursor of text retrieval
// over it (kiv_wf_tree.cpp builds it; the units are cut in kiv_wf_main.cpp).
#ifndef KIV_KIV_WF_RESULT_H
#define KIV_KIV_WF_RESULT_H

#include "kiv_wf_types.h"
#include "pc_contain.h"

#include <cstdint>
#include <vector>

struct wf_zone;

// Node kinds (bits; a zone that holds an accepted table is zone and table at once).
constexpr uint32_t WF_NODE_WORD = 0x1;
constexpr uint32_t WF_NODE_GROUP = 0x2; // a dehyphenated word; its children are the parts
constexpr uint32_t WF_NODE_DROPCAP = 0x4;
constexpr uint32_t WF_NODE_CAPITAL = 0x8; // the word's first glyph is a huge capital of its own
constexpr uint32_t WF_NODE_ZONE = 0x10;
constexpr uint32_t WF_NODE_PARA = 0x20; // value 1: begins with a paragraph start
constexpr uint32_t WF_NODE_LINE = 0x40; // value 1: ended by the next line's start before its end
constexpr uint32_t WF_NODE_PARASTART = 0x100;
constexpr uint32_t WF_NODE_LISTEND = 0x200; // the last word of its zone or cell
constexpr uint32_t WF_NODE_SUPERTABLE = 0x1000;
constexpr uint32_t WF_NODE_TABLE = 0x2000;
constexpr uint32_t WF_NODE_ROW = 0x4000;
constexpr uint32_t WF_NODE_CELL = 0x8000;
constexpr uint32_t WF_NODE_OF_TABLE = 0x10000; // a row or cell of a zone's table
constexpr uint32_t WF_NODE_PAGE = 0x4000000;

// One node of a page result. Nodes live in the result's arena and never move. The children of
// a zone or cell with words are its paragraphs, their children lines, theirs words; a group's
// children are its parts.
struct wf_rnode {
    uint32_t kind;
    int32_t value;       // a cell's key; a word's marks; see WF_NODE_PARA and WF_NODE_LINE
    int32_t colspan;     // cells: columns the cell spans
    const wf_box *box;   // words: the word's own; paragraphs and lines: their first word's
    wf_rnode *first;     // first child, or null
    wf_rnode *next;      // next sibling, or null
    wf_rnode *last;      // last child (while the result is built)
    const wf_zone *zone; // zones
    const wf_word *word; // words: the word (a group: its first part)
};
static_assert(sizeof(wf_rnode) == 64, "a result node grows only on purpose");

// The result of one page. Made once by the analysis; the readers only read it.
struct wf_page_result {
    pdc_vtr *arena = nullptr;            // every node
    pdc_vtr *boxes = nullptr;            // the boxes of nodes other than words, paragraphs, lines
    wf_rnode *page = nullptr;            // the root, null before the analysis
    std::vector<const wf_rnode *> words; // words and groups in reading order
    bool after_last_word = false;        // nodes follow the last word in pre-order
};

// The glyphs of a word: its snippet entries, each a glyph with the points the word placed it at.
inline const wf_word_snip *wf_rword_glyphs(const wf_rnode &n, int *count)
{
    *count = n.word != nullptr ? n.word->nsnips : 0;
    return n.word != nullptr ? n.word->snips : nullptr;
}
// `out` becomes the glyph of an entry at its placed points (a copy: the stored glyph is not
// changed). Filled in place: a glyph record is large and this runs once per glyph read.
void wf_place_glyph(kiv_glyph &out, const wf_word_snip &e);

// One glyph of the current unit: a word's entry, or the separator glyph after that entry (built
// from it when handed out, wf_separator_glyph).
struct wf_unit_glyph {
    const wf_word_snip *at;
    uint16_t sep; // the separator's unit; 0 for the entry's own glyph
};

// Text retrieval's cursor over the page result and the current unit.
struct wf_cursor {
    int analysis = 0; // result of the page analysis; 0 when it succeeded
    bool analysed = false;
    int glyphindex = -1;  // next glyph of the unit for character retrieval
    size_t wordindex = 0; // next word of the result
    wf_page_result result;
    pdc_us *unittext = nullptr;            // text of the current unit
    std::vector<wf_unit_glyph> unitglyphs; // glyphs of the current unit
    kiv_glyph placed{};                    // the glyph last handed out, at its placed points
};

// ---- page result --------------------------------------------------------------------------------

// Builds the page result from the ordered words (0, or -1 when it could not be built; what was
// built is freed then). The words' texts, hyphen flags and marks of dehyphenation, paragraph
// and table starts are settled here, once.
int wf_build_page_result(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                         wf_page_result *out);
// An empty result with its arena (what it held before is freed), and the release of it all.
void wf_start_page_result(pdc_core *core, wf_page_result *r);
void wf_free_page_result(wf_page_result *r);

// The paragraphs and lines of one word list, from its words' marks and paragraph starts: for
// each word, bit 1 when it begins a paragraph (the list's first word always does), bit 2 when it
// begins a line, bit 4 when it ends a line that the next line's start cut short.
constexpr uint8_t WF_SPLIT_PARA = 1, WF_SPLIT_LINE = 2, WF_SPLIT_CUT = 4;
struct wf_list_word {
    uint32_t marks;
    bool parastart;
};
void wf_split_word_list(const wf_list_word *words, size_t n, uint8_t *split);
// Appends a node to the result's arena, as parent's last child when a parent is given; the
// result keeps a copy of the box.
wf_rnode *wf_result_add(wf_page_result *res, wf_rnode *parent, uint32_t kind, int32_t value,
                        const wf_box &box);
// The same with a box that outlives the result and is not changed while it lives (a word's), so
// that the nodes of a dense page hold no copy of it.
wf_rnode *wf_result_add_at(wf_page_result *res, wf_rnode *parent, uint32_t kind, int32_t value,
                           const wf_box *box);
// Puts the words of a list (a zone or cell whose children are words) under paragraph and line
// nodes by wf_split_word_list, once every mark is settled; marks the list's last word.
void wf_split_list_node(wf_page_result *res, wf_rnode *list);

#endif
