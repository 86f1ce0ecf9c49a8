// The page result: page, zones and words (dehyphenated words as groups of their parts), tables
// with rows and cells, the paragraphs and lines of each word list, built once after the
// analysis in one arena.
#include "kiv_icu.h"
#include "kiv_wf_main.h"
#include "kiv_wf_tables.h"

#include <algorithm>
#include <vector>

namespace
{

const pdc_vtr_ced node_ced = {sizeof(wf_rnode), nullptr, nullptr, nullptr};
const pdc_vtr_ced box_ced = {sizeof(wf_box), nullptr, nullptr, nullptr};
// One arena for the page, in chunks of 64 nodes (4 kB), and one for the boxes it keeps.
const pdc_vtr_parms node_parms = {0, 64, 16};

// The walk in place_zones and its look-ahead for the next zone share this test, so a zone with a
// negative number neither gets a node nor affects when a row is completed.
bool is_live_zone(const wf_zone *z) { return z != nullptr && z->number >= 0; }

// Removes or replaces the hyphen a part of a dehyphenated word ends with, by the document's
// _dehyphenation rule.
void apply_dehyphenation(const wf_page_state *pg, wf_word *w)
{
    const size_t n = w->text.len;
    // Guards the n - 1 below, which would wrap around for an empty text.
    if (n == 0)
        return;
    const kiv_icu_options *icu = pg->icu;
    int h = w->text.units[n - 1];
    // The rule's answer decides: 0 drops the last unit, the same value keeps it, another value
    // replaces it. Without options r is 0, so the hyphen goes. A replacement above 0xFFFF does not
    // fit one UTF-16 unit and becomes U+FFFD.
    int r = icu != nullptr ? kiv_postprocess_dehyphenation(icu, h) : 0;
    if (r == 0)
        wf_shorten_word_text(w, n - 1);
    else if (r != h)
        wf_set_word_text_unit(pg, w, n - 1, static_cast<uint16_t>(r > 0xFFFF ? 0xFFFD : r));
}

// A word led by a huge capital: its first glyph gets a box of its own. The mark is the word's,
// or its first glyph's when the capital was found after the word was formed.
bool huge_capital_first(const wf_word *word)
{
    // A word of a single glyph never counts, since no rest of the word would remain beside the
    // capital.
    if (word->nsnips < 2 || word->snips[0].snip == nullptr || word->snips[1].snip == nullptr)
        return false;
    return ((word->marks | word->snips[0].snip->marks) & KIV_GM_HUGECAPITAL) != 0;
}

// The paragraph start is read from the word's marks, so callers set WF_WM_PARAGRAPH or
// WF_WM_TABLE_WORD on a first word before they call place_word.
uint32_t word_kind(const wf_word *w)
{
    uint32_t kind = WF_NODE_WORD;
    if ((w->marks & (WF_WM_PARAGRAPH | WF_WM_TABLE_WORD)) != 0)
        kind |= WF_NODE_PARASTART;
    if ((w->marks & KIV_GM_DROPCAP) != 0)
        kind |= WF_NODE_DROPCAP;
    return kind;
}

wf_box rect_box(const pdc_rectangle &rc)
{
    wf_box b;
    wf_get_box_from_rc(&rc, &b);
    return b;
}

// Walks zones and words together: place_zones picks the parent node, place_zone or place_table
// fills it, and both draw words through the shared cursor "at". Nodes that receive words are noted
// in "lists", and their flat word chains are split into paragraphs and lines only once the whole
// tree stands.
struct builder {
    const wf_page_state *pg;
    wf_word_list *wlist;
    wf_page_result *res;
    int at = 0;                    // next word of the word list to place
    std::vector<wf_rnode *> lists; // zones and cells that hold words

    // The box is copied into the result, so a temporary may be passed.
    wf_rnode *add(wf_rnode *parent, uint32_t kind, int32_t value, const wf_box &box)
    {
        return wf_result_add(res, parent, kind, value, box);
    }

    wf_rnode *add_word(wf_rnode *parent, const wf_word *w, uint32_t kind)
    {
        // a word turned back here is turned again if it is placed again: its node keeps a copy
        const int32_t marks = static_cast<int32_t>(w->marks);
        // For the other words the node points straight at the word's own box, and n->word refers
        // to the word in either case, so the word list has to outlive the use of the nodes.
        wf_rnode *n = (w->rotated & 1) != 0 ? add(parent, kind, marks, w->box)
                                            : wf_result_add_at(res, parent, kind, marks, &w->box);
        n->word = w;
        if (huge_capital_first(w))
            n->kind |= WF_NODE_CAPITAL;
        return n;
    }

    // Null, empty and, with shadow detection on, shadow words are passed over. The cursor ends one
    // past the returned word, so a caller gives exactly that word back with --at.
    wf_word *next_word()
    {
        const bool shadows = wf_has_custom_attribute(pg, WF_FF_SHADOWDETECT) != 0;
        while (at >= 0 && at < wlist->nwords) {
            wf_word *w = wlist->words[at++];
            if (w == nullptr || (shadows && w->shadow != 0))
                continue;
            if (w->text.len == 0)
                continue;
            return w;
        }
        return nullptr;
    }

    void place_word(wf_rnode *parent, wf_word *w);
    void place_zone(wf_rnode *parent, wf_zone *zone);
    void place_table(wf_rnode *parent, wf_rnode *zonenode, const wf_zone *zone, wf_table *t,
                     bool top);
    void place_cell_words(wf_rnode *cell, const wf_zone *zone, int L, int K);
    void place_zones(wf_zone_state *zstate, wf_rnode *page);
};

void builder::place_word(wf_rnode *parent, wf_word *w)
{
    if ((w->rotated & 1) != 0)
        wf_back_rotate_word(pg, 1, w);
    // Tested before the word is added, while the parent is still empty, so a parent enters the
    // list once, with its first word.
    if (parent->first == nullptr)
        lists.push_back(parent);
    wf_rnode *node = add_word(parent, w, word_kind(w));
    // Only the node of the whole word is recorded here; the parts of a dehyphenated word hang
    // below it and are not entered.
    res->words.push_back(node);
    res->after_last_word = false;
    if (w->hyphen != 1 || !wf_has_custom_attribute(pg, WF_FF_DEHYPHENATE))
        return;

    std::vector<wf_word *> parts{w};
    wf_word *looked = nullptr;
    while (wf_word *n = next_word()) {
        looked = n;
        // The first word has hyphen 1, so followers with 2 or more join and a 0 or 1 ends the
        // group. A follower must also lie in the same zone or carry the chain number after the
        // first word's, which lets a word continue across zones.
        if (n->hyphen <= w->hyphen || (n->zoneslot != w->zoneslot && n->chain != w->chain + 1)) {
            --at; // given back: it comes next
            break;
        }
        // The node turns into a group only when a second part is found. The first word is then
        // added again below it, so that the group's children are all the parts in order.
        if (parts.size() == 1) {
            node->kind |= WF_NODE_GROUP;
            add_word(node, w, node->kind & ~(WF_NODE_GROUP | WF_NODE_CAPITAL));
        }
        if ((n->rotated & 1) != 0)
            wf_back_rotate_word(pg, 1, n);
        // The part takes over the zone and cell keys of the first word. place_cell_words may
        // rewind the cursor and pass this word again, and its old key must not draw it into
        // another cell.
        n->zoneslot = w->zoneslot;
        for (int k = 0; k < 3; ++k)
            n->cellkeys[k] = w->cellkeys[k];
        add_word(node, n, WF_NODE_WORD);
        parts.push_back(n);
        looked = nullptr;
    }
    // No part followed. The word loses its hyphen state if it was marked as dehyphenated; "looked"
    // is the word that was refused, or null when the list ended.
    if (parts.size() == 1) {
        if ((w->marks & WF_WM_DEHYPHENATED) != 0) {
            w->hyphen = 0;
            if (looked != nullptr)
                wf_words_remove_hyphen_flags(w, looked);
        }
        return;
    }
    // The last part is left out because its end is the end of the whole word, not a break.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        apply_dehyphenation(pg, parts[i]);
}

void builder::place_zone(wf_rnode *parent, wf_zone *zone)
{
    // The zone's own rotation is undone before the page's, and both before the node is added,
    // since the node copies the box as it is then.
    if ((zone->rotated & 2) != 0)
        wf_back_rotate_zone(pg, 2, zone);
    if ((zone->rotated & 1) != 0)
        wf_back_rotate_zone(pg, 1, zone);
    if (zone->table != nullptr) {
        // Spans are calculated before the frame is turned: after a quarter turn the column
        // rectangles span rows and the reverse.
        wf_calculate_colspan(zone->table);
        wf_back_rotate_table_entity(pg, 2, zone->table);
        wf_back_rotate_table_entity(pg, 1, zone->table);
    }
    wf_rnode *node = add(parent, WF_NODE_ZONE, 0, zone->box);
    node->zone = zone;
    if (pg->set.tabledetect > 0 && zone->table != nullptr && zone->table->frame.accepted) {
        place_table(parent, node, zone, zone->table, true);
        return;
    }
    const bool in_cell = (parent->kind & WF_NODE_CELL) != 0;
    const int start = at;
    bool placed = false;
    while (wf_word *w = next_word()) {
        // Slots are zone numbers plus one, so zone 0 owns the words with slot 1. One run of words
        // is taken: foreign words before it are passed over, the first one after it is given back.
        if (w->zoneslot != zone->number + 1) {
            if (!placed)
                continue; // a word of another zone before this zone's first
            --at;
            break;
        }
        // The mark has to be set before place_word, which derives the node's paragraph start from
        // it.
        if (in_cell && !placed)
            w->marks |= WF_WM_PARAGRAPH;
        placed = true;
        place_word(node, w);
    }
    // A zone without words leaves the cursor where it was, so the next zone searches from the same
    // place.
    if (!placed)
        at = start;
}

// The words of one table cell with key K at cell-key level L (1 to 3).
void builder::place_cell_words(wf_rnode *cell, const wf_zone *zone, int L, int K)
{
    // A cell's words need not be adjacent, so the scan goes on past words of other cells, and
    // "back" remembers the first one missed. With keys A A B A, cell A takes words 0, 1 and 3 and
    // leaves the cursor at 2, where cell B starts.
    int back = at;
    bool returnset = false, placed = false, missed = false, before = false;
    const wf_word *last = nullptr;
    while (true) {
        const int from = at;
        wf_word *w = next_word();
        if (w == nullptr)
            break;
        if (w->zoneslot != zone->number + 1) {
            if (!placed)
                continue;
            // The cell ends; with every word of the zone placed, the next cell starts here.
            at = returnset ? back : from;
            return;
        }
        int &key = w->cellkeys[L - 1];
        // 4096 + 1 is the key of row 0, column 0. A first-level word that has no key yet is given
        // to that first cell, and the key is written into the word itself.
        if (L == 1 && key == 0 && K == 4096 + 1)
            key = K;
        bool match = key == K;
        // A raised word placed by its height in a neighbouring cell stays with the word it
        // follows on its own line; one from a later line does not join this cell.
        if ((w->marks & WF_WM_SUPERSCRIPT) != 0 && last != nullptr) {
            if (match && w->line > last->line) {
                match = false;
            } else if (before && w->line <= last->line) {
                // "before" tells whether the zone's preceding word joined this cell. Storing K in
                // the word keeps the neighbouring cell from claiming it later.
                match = true;
                key = K;
            }
        }
        before = match;
        if (!match) {
            missed = true;
            if (!returnset) {
                back = from;
                returnset = true;
            }
            continue;
        }
        // The mark makes word_kind report a paragraph start, and wf_split_word_list also begins a
        // line at it.
        if (!placed)
            w->marks |= WF_WM_TABLE_WORD;
        placed = true;
        last = w;
        place_word(cell, w);
    }
    // The cursor stays at the end of the list only if words were placed and none was missed.
    // Otherwise it goes back to the first missed word, or to the start if nothing was found.
    if (!(placed && !missed && !returnset))
        at = back;
}

// A table's rows and cells with their words: the zone node itself becomes the table (top), or a
// nested table node is added under the cell node parent.
void builder::place_table(wf_rnode *parent, wf_rnode *zonenode, const wf_zone *zone, wf_table *t,
                          bool top)
{
    wf_rnode *tnode = zonenode;
    if (top) {
        zonenode->kind |= WF_NODE_TABLE;
        zonenode->value = 0;
    } else {
        tnode = add(parent, WF_NODE_TABLE, 0, *zonenode->box);
    }
    // Depths 5, 6 and 7 use the cell-key levels 1, 2 and 3. A table of another depth has no keys
    // in the words and gets a node without rows.
    const int L = t->depth - 4;
    if (L < 1 || L > 3)
        return;
    wf_table_frame &f = t->frame;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s == nullptr || s->ncolumns == 0)
            continue;
        for (int r = s->first; r <= s->last && r < f.nrows; ++r) {
            const pdc_rectangle &F = f.frows[r];
            // A frame row without width or height gets no node, but r still counts it, so the keys
            // of the rows below keep matching.
            if (F.llx == F.urx || F.lly == F.ury)
                continue;
            wf_rnode *rownode = add(tnode, WF_NODE_ROW | WF_NODE_OF_TABLE, 0, *zonenode->box);
            for (int c = 0; c < s->ncolumns; ++c) {
                const wf_table_column &col = s->columns[c];
                // Row 2, column 3, both counted from 0, gives 3 * 4096 + 4 = 12292. This must be
                // the packing used for the words' cell keys, as place_cell_words compares the two
                // for equality.
                const int K = (r + 1) * 4096 + c + 1;
                wf_rnode *cell = add(rownode, WF_NODE_CELL | WF_NODE_OF_TABLE, K,
                                     rect_box(wf_table_cell_rect(t, s, r, c)));
                cell->colspan = col.colspan;
                // Cells are stored row by row from the section's first row: with first 2 and 3
                // columns, row 3, column 1 is entry 4.
                wf_section_cell *sc =
                    s->cells != nullptr ? &s->cells[(r - s->first) * s->ncolumns + c] : nullptr;
                // Nested tables need a table detection level above 1, whereas the zone's own table
                // needs only a level above 0.
                if (sc != nullptr && sc->table.frame.accepted && pg->set.tabledetect > 1)
                    place_table(cell, zonenode, zone, &sc->table, false);
                else
                    place_cell_words(cell, zone, L, K);
            }
        }
    }
}

// The zones under the page, those the layout grid placed in a supertable under its rows and
// cells.
void builder::place_zones(wf_zone_state *zstate, wf_rnode *page)
{
    wf_ls_finder *f = zstate->finder;
    if (f == nullptr)
        return;
    wf_table *L = f->layout;
    if (L != nullptr && L->frame.nsections >= 1) {
        wf_calculate_colspan(L);
        wf_back_rotate_table_entity(pg, 1, L);
    }
    // Several zones can lie in one supertable, but its spans and rotation are to be handled once.
    std::vector<const wf_table *> turned; // supertables already prepared
    wf_rnode *super = nullptr, *rownode = nullptr, *cellnode = nullptr;
    int lasto = -1, lasts = -1, lastrow = -1, lastcol = -1;
    for (int i = 0; i < f->nzones; ++i) {
        wf_zone *Z = f->zones[i];
        if (!is_live_zone(Z))
            continue;
        const uint32_t v = Z->layoutcells[3];
        const int o = Z->layoutowner;
        // A zone outside the grid goes directly under the page and closes the current supertable.
        if (v == 0) {
            place_zone(page, Z);
            super = cellnode = nullptr;
            continue;
        }
        wf_table_section *sec =
            L != nullptr && o >= 0 && o < L->frame.nsections ? L->frame.sections[o] : nullptr;
        if (sec == nullptr || sec->cells == nullptr || pg->set.tabledetect == 0) {
            place_zone(page, Z);
            continue;
        }
        // The supertable sits in the extra entry behind the section's ordinary cells.
        wf_table *T = &sec->cells[sec->ncells].table;
        if (std::find(turned.begin(), turned.end(), T) == turned.end()) {
            turned.push_back(T);
            wf_calculate_colspan(T);
            wf_back_rotate_table_entity(pg, 1, T);
        }
        // The key holds section, row and column, each plus one: 0x102003 is section 0, row 1,
        // column 2. A zero field becomes -1, so a missing section sends the zone to the page and a
        // missing column creates no cells.
        const int s = int(v >> 20) - 1, r = int((v >> 12) & 255) - 1, c = int(v & 4095) - 1;
        wf_table_section *S = s >= 0 && s < T->frame.nsections ? T->frame.sections[s] : nullptr;
        if (S == nullptr) {
            place_zone(page, Z);
            continue;
        }
        const bool rowok = r >= S->first && r <= S->last && r < T->frame.nrows;
        if (o != lasto || s != lasts) {
            // the section's extent
            pdc_rectangle box = pg->pagearea;
            // The extent runs from the first column's left edge to the last one's right edge, and
            // from the bottom of the last row to the top of the first. If columns or rows are
            // missing, the page area stands in.
            if (S->ncolumns > 0 && S->first < T->frame.nrows && S->last < T->frame.nrows)
                box = {S->columns[0].llx, T->frame.frows[S->last].lly,
                       S->columns[S->ncolumns - 1].urx, T->frame.frows[S->first].ury};
            super = add(page, WF_NODE_SUPERTABLE, int32_t(v), rect_box(box));
            lasto = o;
            lasts = s;
            lastrow = -1;
            rownode = cellnode = nullptr;
        }
        // Reached when a zone outside the grid closed this supertable and the next zone has the
        // same owner and section: the supertable is not opened again.
        if (super == nullptr) {
            place_zone(page, Z);
            continue;
        }
        if (r != lastrow) {
            lastrow = r;
            rownode = nullptr;
            lastcol = -1;
        }
        auto cell_at = [&](int k) {
            return rowok ? rect_box(wf_table_cell_rect(T, S, r, k)) : *super->box;
        };
        auto add_cell = [&](int k) {
            wf_rnode *cell = add(rownode, WF_NODE_CELL, int32_t(v), cell_at(k));
            cell->colspan = S->columns[k].colspan;
            return cell;
        };
        // Creates the skipped empty cells too: after column 0, a zone in column 3 adds cells 1, 2
        // and 3 and goes into 3. A zone in the same column as the last adds none and joins the
        // existing cell. The row node is made with its first cell and gets that cell's box.
        for (int k = lastcol + 1; k <= c && k < S->ncolumns; ++k) {
            if (rownode == nullptr)
                rownode = add(super, WF_NODE_ROW, int32_t(v), cell_at(k));
            cellnode = add_cell(k);
        }
        // a zone without a column of its own stays under the supertable
        place_zone(cellnode != nullptr ? cellnode : super, Z);
        if (rownode != nullptr) {
            const wf_zone *next = nullptr;
            // The row is finished when the next live zone is not in the same owner, section and
            // row; shifting the key by 12 drops the column for this test. Then the remaining
            // columns get empty cells, so with 5 columns and a last zone in column 2, cells 3 and
            // 4 are added.
            for (int j = i + 1; j < f->nzones && next == nullptr; ++j)
                if (is_live_zone(f->zones[j]))
                    next = f->zones[j];
            const bool goes_on = next != nullptr && next->layoutcells[3] != 0 &&
                                 next->layoutowner == o &&
                                 (next->layoutcells[3] >> 12) == (v >> 12);
            if (!goes_on)
                for (int k = c + 1; k < S->ncolumns; ++k)
                    add_cell(k);
        }
        lastcol = c;
    }
}

} // namespace

// The copy lives in the result until wf_free_page_result. Nodes keep raw addresses of boxes and of
// each other, so entries must not move when more are pushed.
wf_rnode *wf_result_add(wf_page_result *res, wf_rnode *parent, uint32_t kind, int32_t value,
                        const wf_box &box)
{
    wf_box *kept = kiv_pdc_vtr_push<wf_box>(res->boxes);
    *kept = box;
    return wf_result_add_at(res, parent, kind, value, kept);
}

// The box is not copied here; the caller must keep it alive and in place as long as the node.
wf_rnode *wf_result_add_at(wf_page_result *res, wf_rnode *parent, uint32_t kind, int32_t value,
                           const wf_box *box)
{
    wf_rnode *n = kiv_pdc_vtr_push<wf_rnode>(res->arena);
    *n = wf_rnode{kind, value, 1, box, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (parent != nullptr) {
        if (parent->last != nullptr)
            parent->last->next = n;
        else
            parent->first = n;
        parent->last = n;
    }
    // Tells whether structure follows the last word: place_word clears the flag, a later zone, row
    // or cell sets it. Paragraph and line nodes are exempt because they are created after all
    // words are placed.
    if ((kind & (WF_NODE_WORD | WF_NODE_PARA | WF_NODE_LINE)) == 0 && !res->words.empty())
        res->after_last_word = true;
    return n;
}

// Expects the list's children to be word nodes only, and regroups them as paragraphs, lines and
// words without creating new word nodes.
void wf_split_list_node(wf_page_result *res, wf_rnode *list)
{
    size_t count = 0;
    for (const wf_rnode *n = list->first; n != nullptr; n = n->next)
        ++count;
    std::vector<wf_rnode *> words;
    std::vector<wf_list_word> marks;
    words.reserve(count);
    marks.reserve(count);
    for (wf_rnode *n = list->first; n != nullptr; n = n->next) {
        // Marks may have changed since the node was made, so its value is taken again from the
        // word.
        n->value = static_cast<int32_t>(n->word->marks);
        words.push_back(n);
        marks.push_back({n->word->marks, (n->kind & WF_NODE_PARASTART) != 0});
    }
    std::vector<uint8_t> split(words.size());
    wf_split_word_list(marks.data(), marks.size(), split.data());
    // The old chain is dropped only now that the vector holds its nodes; each word's next link is
    // cleared as it is rehung.
    list->first = list->last = nullptr;
    wf_rnode *para = nullptr, *line = nullptr;
    for (size_t i = 0; i < words.size(); ++i) {
        wf_rnode *w = words[i];
        w->next = nullptr;
        if ((split[i] & WF_SPLIT_PARA) != 0) {
            // The split always sets the paragraph flag on the first word, so "para" exists before
            // any line is added. Paragraphs and lines share the box of their first word.
            para = wf_result_add_at(res, list, WF_NODE_PARA, marks[i].parastart ? 1 : 0, w->box);
            line = nullptr;
        }
        if (line == nullptr || (split[i] & WF_SPLIT_LINE) != 0)
            line = wf_result_add_at(res, para, WF_NODE_LINE, 0, w->box);
        if ((split[i] & WF_SPLIT_CUT) != 0)
            line->value = 1;
        if (line->last != nullptr)
            line->last->next = w;
        else
            line->first = w;
        line->last = w;
    }
    if (!words.empty())
        words.back()->kind |= WF_NODE_LISTEND;
}

// The caller provides n entries in split. With five words and a line end marked on word 2,
// line_end is 2 2 2 4 4, so lines start at 0 and 3. If word 1 also carries WF_WM_LINE_FIRST, a
// line starts there as well and word 0 is flagged as cut.
void wf_split_word_list(const wf_list_word *words, size_t n, uint8_t *split)
{
    // where a line that starts at i ends, found for all words in one pass from the back: at the
    // first word that ends a text line, or before the first word that begins a paragraph
    std::vector<size_t> line_end(n + 1);
    line_end[n] = n == 0 ? 0 : n - 1;
    for (size_t j = n; j-- > 0;) {
        if ((words[j].marks & WF_WM_LINE_LAST) != 0)
            line_end[j] = j;
        else if (j + 1 < n && words[j + 1].parastart)
            line_end[j] = j;
        else
            line_end[j] = line_end[j + 1];
    }
    size_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        split[i] = 0;
        if (i == 0 || words[i].parastart)
            split[i] |= WF_SPLIT_PARA;
        // A paragraph start needs no test of its own: the line before it ends at the preceding
        // word, so i > last holds.
        const bool starts =
            i == 0 || i > last || (words[i].marks & (WF_WM_LINE_FIRST | WF_WM_TABLE_WORD)) != 0;
        if (starts) {
            // a line the marks end early: its last word is before its end
            if (i > 0 && i - 1 < last)
                split[i - 1] |= WF_SPLIT_CUT;
            last = line_end[i];
            split[i] |= WF_SPLIT_LINE;
        }
    }
}

// The glyph keeps the snip's scaling and rotation; only its origin and end point come from the
// word. e.snip must not be null.
void wf_place_glyph(kiv_glyph &out, const wf_word_snip &e)
{
    out = *e.snip;
    out.tm.e = e.start.x;
    out.tm.f = e.start.y;
    out.end = e.end;
}

int wf_build_page_result(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
                         wf_page_result *out)
{
    builder b{pg, wlist, out, 0, {}};
    // Core errors raised while building end up here; the partial result is then freed and -1
    // returned. Changes already made to words, such as marks, keys and removed hyphens, are not
    // taken back.
    int failed = kiv_pdc_try(pg->core, [&] {
        wf_start_page_result(pg->core, out);
        out->page = b.add(nullptr, WF_NODE_PAGE, 0, rect_box(pg->pagearea));
        b.place_zones(zstate, out->page);
        for (wf_rnode *list : b.lists)
            wf_split_list_node(out, list);
    });
    if (failed) {
        wf_free_page_result(out);
        return -1;
    }
    return 0;
}

void wf_start_page_result(pdc_core *core, wf_page_result *r)
{
    // Frees an earlier result first, so the record's pointers must be null or valid on entry.
    wf_free_page_result(r);
    r->arena = kiv_pdc_vtr_new(core, &node_ced, nullptr, &node_parms);
    r->boxes = kiv_pdc_vtr_new(core, &box_ced, nullptr, &node_parms);
}

// Can be called on an empty or already freed result, because the pointers are reset to null. The
// word entries point into the arena and are cleared with it.
void wf_free_page_result(wf_page_result *r)
{
    if (r->arena != nullptr)
        kiv_pdc_vtr_delete(r->arena);
    r->arena = nullptr;
    if (r->boxes != nullptr)
        kiv_pdc_vtr_delete(r->boxes);
    r->boxes = nullptr;
    r->page = nullptr;
    r->words.clear();
    r->words.shrink_to_fit();
    r->after_last_word = false;
}
