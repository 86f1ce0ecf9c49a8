// The result hierarchy of a page: page, zones and words (dehyphenated words as groups of their
// parts), built once after the analysis, and its resumable pre-order walk.
#include "kiv_icu.h"
#include "kiv_wf_main.h"
#include "kiv_wf_tables.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

void release_node(void *, void *elem)
{
    kiv_wf_free_internal_hierarchy_node(static_cast<struct_node *>(elem));
}

const pdc_vtr_ced node_ced = {sizeof(struct_node), nullptr, release_node, nullptr};
// Most nodes have few children; small chunks keep groups and short zones cheap.
const pdc_vtr_parms node_parms = {0, 16, 10};

struct_node make_node(uint32_t kind, int32_t value, const wf_box &box, struct_node *parent,
                      struct_node *owner, void *item)
{
    return struct_node{value, kind, box, parent, owner, item, -1, nullptr};
}

bool is_live_zone(const wf_zone *z) { return z != nullptr && z->number >= 0; }

// Removes or replaces the hyphen a part of a dehyphenated word ends with, by the document's
// _dehyphenation rule.
void apply_dehyphenation(const wf_page_state *pg, wf_word *w)
{
    long n = w->text != nullptr ? static_cast<long>(kiv_pdc_us_length(w->text)) : 0;
    if (n == 0)
        return;
    const kiv_icu_options *icu = pg->icu;
    int h = kiv_pdc_us_get_cptr(w->text)[n - 1];
    int r = icu != nullptr ? kiv_postprocess_dehyphenation(icu, h) : 0;
    if (r == 0)
        kiv_pdc_us_shorten(w->text, n - 1);
    else if (r != h)
        kiv_pdc_us_set(w->text, n - 1, static_cast<uint16_t>(r > 0xFFFF ? 0xFFFD : r));
}

uint32_t word_kind(const wf_word *w)
{
    uint32_t kind = WF_NODE_WORD;
    if ((w->marks & (WF_WM_PARAGRAPH | WF_WM_TABLE_WORD)) != 0)
        kind |= WF_NODE_PARASTART;
    if ((w->marks & KIV_GM_DROPCAP) != 0)
        kind |= WF_NODE_DROPCAP;
    return kind;
}

} // namespace

struct_node *kiv_wf_add_internal_hierarchy_child_node(pdc_core *core, pdc_vtr **children,
                                                      const struct_node &node)
{
    if (*children == nullptr)
        *children = kiv_pdc_vtr_new(core, &node_ced, nullptr, &node_parms);
    struct_node *stored = kiv_pdc_vtr_push<struct_node>(*children);
    *stored = node;
    return stored;
}

void kiv_wf_free_internal_hierarchy_node(struct_node *node)
{
    if (node == nullptr || node->children == nullptr)
        return;
    pdc_vtr *children = node->children;
    node->children = nullptr;
    kiv_pdc_vtr_delete(children);
}

wf_word *kiv_wf_get_next_word(const wf_page_state *pg, wf_word_list *wlist, wf_cursor *cursor)
{
    const bool shadows = wf_has_custom_attribute(pg, WF_FF_SHADOWDETECT) != 0;
    while (cursor->wordcursor >= 0 && cursor->wordcursor < wlist->nwords) {
        wf_word *w = wlist->words[cursor->wordcursor++];
        if (w == nullptr || (shadows && w->shadow != 0))
            continue;
        if (w->text == nullptr || kiv_pdc_us_length(w->text) == 0)
            continue;
        return w;
    }
    return nullptr;
}

int kiv_wf_add_internal_hierarchy_word_node(const wf_page_state *pg, wf_word_list *wlist,
                                            wf_cursor *cursor, struct_node *parent,
                                            struct_node *owner, wf_word *w)
{
    if ((w->rotated & 1) != 0)
        wf_back_rotate_word(pg, 1, w);
    struct_node *node = kiv_wf_add_internal_hierarchy_child_node(
        pg->core, &parent->children,
        make_node(word_kind(w), static_cast<int32_t>(w->marks), w->box, parent, owner, w));
    if (w->hyphen != 1 || !wf_has_custom_attribute(pg, WF_FF_DEHYPHENATE))
        return 0;

    std::vector<wf_word *> parts{w};
    wf_word *looked = nullptr;
    while (wf_word *n = kiv_wf_get_next_word(pg, wlist, cursor)) {
        looked = n;
        if (n->hyphen <= w->hyphen || (n->zoneslot != w->zoneslot && n->chain != w->chain + 1)) {
            --cursor->wordcursor; // given back: it comes next
            break;
        }
        if (parts.size() == 1) {
            struct_node first = *node;
            node->kind |= WF_NODE_GROUP;
            first.parent = node;
            first.children = nullptr;
            first.active = -1;
            kiv_wf_add_internal_hierarchy_child_node(pg->core, &node->children, first);
        }
        if ((n->rotated & 1) != 0)
            wf_back_rotate_word(pg, 1, n);
        n->zoneslot = w->zoneslot;
        for (int k = 0; k < 3; ++k)
            n->cellkeys[k] = w->cellkeys[k];
        kiv_wf_add_internal_hierarchy_child_node(
            pg->core, &node->children,
            make_node(WF_NODE_WORD, static_cast<int32_t>(n->marks), n->box, node, owner, n));
        parts.push_back(n);
        looked = nullptr;
    }
    if (parts.size() == 1) {
        if ((w->marks & WF_WM_DEHYPHENATED) != 0) {
            w->hyphen = 0;
            if (looked != nullptr)
                wf_words_remove_hyphen_flags(w, looked);
        }
        return 0;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        apply_dehyphenation(pg, parts[i]);
    return 0;
}

int kiv_wf_add_internal_hierarchy_zone_node(const wf_page_state *pg, wf_word_list *wlist,
                                            wf_cursor *cursor, struct_node *parent, wf_zone *zone)
{
    if ((zone->rotated & 2) != 0)
        wf_back_rotate_zone(pg, 2, zone);
    if ((zone->rotated & 1) != 0)
        wf_back_rotate_zone(pg, 1, zone);
    if (zone->table != nullptr) {
        wf_calculate_colspan(zone->table);
        wf_back_rotate_table_entity(pg, 2, zone->table);
        wf_back_rotate_table_entity(pg, 1, zone->table);
    }
    struct_node *node = kiv_wf_add_internal_hierarchy_child_node(
        pg->core, &parent->children, make_node(WF_NODE_ZONE, 0, zone->box, parent, nullptr, zone));
    if (pg->set.tabledetect > 0 && zone->table != nullptr && zone->table->frame.accepted)
        return kiv_wf_add_internal_hierarchy_table_node(pg, wlist, cursor, parent, node,
                                                        zone->table, 1);
    const bool in_cell = (parent->kind & WF_NODE_CELL) != 0;
    const int start = cursor->wordcursor;
    bool placed = false;
    while (wf_word *w = kiv_wf_get_next_word(pg, wlist, cursor)) {
        if (w->zoneslot != zone->number + 1) {
            if (!placed)
                continue; // a word of another zone before this zone's first
            --cursor->wordcursor;
            break;
        }
        if (in_cell && !placed)
            w->marks |= WF_WM_PARAGRAPH;
        placed = true;
        kiv_wf_add_internal_hierarchy_word_node(pg, wlist, cursor, node, node, w);
    }
    if (!placed)
        cursor->wordcursor = start;
    return 0;
}

namespace
{

// The words of one table cell with key K at cell-key level L (1 to 3).
void add_cell_words(const wf_page_state *pg, wf_word_list *wlist, wf_cursor *cursor,
                    struct_node *cell, struct_node *zonenode, int L, int K)
{
    const wf_zone *zone = static_cast<const wf_zone *>(zonenode->item);
    int back = cursor->wordcursor;
    bool returnset = false, placed = false, missed = false, before = false;
    const wf_word *last = nullptr;
    while (true) {
        const int at = cursor->wordcursor;
        wf_word *w = kiv_wf_get_next_word(pg, wlist, cursor);
        if (w == nullptr)
            break;
        if (w->zoneslot != zone->number + 1) {
            if (!placed)
                continue;
            // The cell ends; with every word of the zone placed, the next cell starts here.
            cursor->wordcursor = returnset ? back : at;
            return;
        }
        int &key = w->cellkeys[L - 1];
        if (L == 1 && key == 0 && K == 4096 + 1)
            key = K;
        bool match = key == K;
        // A raised word placed by its height in a neighbouring cell stays with the word it
        // follows on its own line; one from a later line does not join this cell.
        if ((w->marks & WF_WM_SUPERSCRIPT) != 0 && last != nullptr) {
            if (match && w->line > last->line) {
                match = false;
            } else if (before && w->line <= last->line) {
                match = true;
                key = K;
            }
        }
        before = match;
        if (!match) {
            missed = true;
            if (!returnset) {
                back = at;
                returnset = true;
            }
            continue;
        }
        if (!placed)
            w->marks |= WF_WM_TABLE_WORD;
        placed = true;
        last = w;
        kiv_wf_add_internal_hierarchy_word_node(pg, wlist, cursor, cell, cell, w);
    }
    if (!(placed && !missed && !returnset))
        cursor->wordcursor = back;
}

} // namespace

int kiv_wf_add_internal_hierarchy_table_node(const wf_page_state *pg, wf_word_list *wlist,
                                             wf_cursor *cursor, struct_node *parent,
                                             struct_node *zonenode, wf_table *t, int top)
{
    struct_node *tnode = zonenode;
    if (top) {
        zonenode->kind |= WF_NODE_TABLE;
        zonenode->value = 0;
        zonenode->owner = zonenode;
    } else {
        tnode = kiv_wf_add_internal_hierarchy_child_node(
            pg->core, &parent->children,
            make_node(WF_NODE_TABLE, 0, zonenode->box, parent, zonenode, t));
    }
    const int L = t->depth - 4;
    if (L < 1 || L > 3)
        return 0;
    wf_table_frame &f = t->frame;
    for (int si = 0; si < f.nsections; ++si) {
        wf_table_section *s = f.sections[si];
        if (s == nullptr || s->ncolumns == 0)
            continue;
        for (int r = s->first; r <= s->last && r < f.nrows; ++r) {
            const pdc_rectangle &F = f.frows[r];
            if (F.llx == F.urx || F.lly == F.ury)
                continue;
            struct_node *rownode = kiv_wf_add_internal_hierarchy_child_node(
                pg->core, &tnode->children,
                make_node(WF_NODE_ROW, 0, zonenode->box, tnode, zonenode, &t->frame));
            for (int c = 0; c < s->ncolumns; ++c) {
                wf_table_column &col = s->columns[c];
                const pdc_rectangle rc = wf_table_cell_rect(t, s, r, c);
                wf_box box;
                wf_get_box_from_rc(&rc, &box);
                const int K = (r + 1) * 4096 + c + 1;
                struct_node *cell = kiv_wf_add_internal_hierarchy_child_node(
                    pg->core, &rownode->children,
                    make_node(WF_NODE_CELL, K, box, rownode, zonenode, &col));
                wf_section_cell *sc =
                    s->cells != nullptr ? &s->cells[(r - s->first) * s->ncolumns + c] : nullptr;
                if (sc != nullptr && sc->table.frame.accepted && pg->set.tabledetect > 1)
                    kiv_wf_add_internal_hierarchy_table_node(pg, wlist, cursor, cell, zonenode,
                                                             &sc->table, 0);
                else
                    add_cell_words(pg, wlist, cursor, cell, zonenode, L, K);
            }
        }
    }
    return 0;
}

namespace
{

wf_box rect_box(const pdc_rectangle &rc)
{
    wf_box b;
    wf_get_box_from_rc(&rc, &b);
    return b;
}

// The zones under the page, those the layout grid placed in a supertable under its rows and
// cells.
void add_zones(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate,
               wf_cursor *cursor, struct_node *page)
{
    wf_ls_finder *f = zstate->finder;
    if (f == nullptr)
        return;
    wf_table *L = f->layout;
    if (L != nullptr && L->frame.nsections >= 1) {
        wf_calculate_colspan(L);
        wf_back_rotate_table_entity(pg, 1, L);
    }
    std::vector<const wf_table *> turned; // supertables already prepared
    struct_node *super = nullptr, *rownode = nullptr, *cellnode = nullptr;
    int lasto = -1, lasts = -1, lastrow = -1, lastcol = -1;
    for (int i = 0; i < f->nzones; ++i) {
        wf_zone *Z = f->zones[i];
        if (!is_live_zone(Z))
            continue;
        const uint32_t v = Z->layoutcells[3];
        const int o = Z->layoutowner;
        if (v == 0) {
            kiv_wf_add_internal_hierarchy_zone_node(pg, wlist, cursor, page, Z);
            super = cellnode = nullptr;
            continue;
        }
        wf_table_section *sec =
            L != nullptr && o >= 0 && o < L->frame.nsections ? L->frame.sections[o] : nullptr;
        if (sec == nullptr || sec->cells == nullptr || pg->set.tabledetect == 0) {
            kiv_wf_add_internal_hierarchy_zone_node(pg, wlist, cursor, page, Z);
            continue;
        }
        wf_table *T = &sec->cells[sec->ncells].table;
        if (std::find(turned.begin(), turned.end(), T) == turned.end()) {
            turned.push_back(T);
            wf_calculate_colspan(T);
            wf_back_rotate_table_entity(pg, 1, T);
        }
        const int s = int(v >> 20) - 1, r = int((v >> 12) & 255) - 1, c = int(v & 4095) - 1;
        wf_table_section *S = s >= 0 && s < T->frame.nsections ? T->frame.sections[s] : nullptr;
        if (S == nullptr) {
            kiv_wf_add_internal_hierarchy_zone_node(pg, wlist, cursor, page, Z);
            continue;
        }
        const bool rowok = r >= S->first && r <= S->last && r < T->frame.nrows;
        if (o != lasto || s != lasts) {
            // the section's extent
            pdc_rectangle box = pg->pagearea;
            if (S->ncolumns > 0 && S->first < T->frame.nrows && S->last < T->frame.nrows)
                box = {S->columns[0].llx, T->frame.frows[S->last].lly,
                       S->columns[S->ncolumns - 1].urx, T->frame.frows[S->first].ury};
            super = kiv_wf_add_internal_hierarchy_child_node(
                pg->core, &page->children,
                make_node(WF_NODE_SUPERTABLE, int32_t(v), rect_box(box), page, nullptr, T));
            lasto = o;
            lasts = s;
            lastrow = -1;
            rownode = cellnode = nullptr;
        }
        if (super == nullptr) {
            kiv_wf_add_internal_hierarchy_zone_node(pg, wlist, cursor, page, Z);
            continue;
        }
        if (r != lastrow) {
            lastrow = r;
            rownode = nullptr;
            lastcol = -1;
        }
        auto cell_at = [&](int k) {
            return rowok ? rect_box(wf_table_cell_rect(T, S, r, k)) : super->box;
        };
        for (int k = lastcol + 1; k <= c && k < S->ncolumns; ++k) {
            if (rownode == nullptr)
                rownode = kiv_wf_add_internal_hierarchy_child_node(
                    pg->core, &super->children,
                    make_node(WF_NODE_ROW, int32_t(v), cell_at(k), super, nullptr, S));
            cellnode = kiv_wf_add_internal_hierarchy_child_node(
                pg->core, &rownode->children,
                make_node(WF_NODE_CELL, int32_t(v), cell_at(k), rownode, nullptr, &S->columns[k]));
        }
        // a zone without a column of its own stays under the supertable
        kiv_wf_add_internal_hierarchy_zone_node(pg, wlist, cursor,
                                                cellnode != nullptr ? cellnode : super, Z);
        if (rownode != nullptr) {
            const wf_zone *next = nullptr;
            for (int j = i + 1; j < f->nzones && next == nullptr; ++j)
                if (is_live_zone(f->zones[j]))
                    next = f->zones[j];
            const bool goes_on = next != nullptr && next->layoutcells[3] != 0 &&
                                 next->layoutowner == o &&
                                 (next->layoutcells[3] >> 12) == (v >> 12);
            if (!goes_on)
                for (int k = c + 1; k < S->ncolumns; ++k)
                    kiv_wf_add_internal_hierarchy_child_node(pg->core, &rownode->children,
                                                             make_node(WF_NODE_CELL, int32_t(v),
                                                                       cell_at(k), rownode, nullptr,
                                                                       &S->columns[k]));
        }
        lastcol = c;
    }
}

} // namespace

int kiv_wf_create_internal_hierarchy(const wf_page_state *pg, wf_word_list *wlist,
                                     wf_zone_state *zstate, wf_cursor *cursor)
{
    int failed = kiv_pdc_try(pg->core, [&] {
        if (cursor->hierarchy == nullptr)
            cursor->hierarchy = kiv_pdc_vtr_new(pg->core, &node_ced, nullptr, &node_parms);
        wf_box box;
        wf_get_box_from_rc(&pg->pagearea, &box);
        struct_node *page = kiv_pdc_vtr_push<struct_node>(cursor->hierarchy);
        *page = make_node(WF_NODE_PAGE, 0, box, nullptr, nullptr, nullptr);
        cursor->wordcursor = 0;
        cursor->active = page;
        add_zones(pg, wlist, zstate, cursor, page);
    });
    cursor->wordcursor = 0;
    return failed ? -1 : 0;
}

struct_node *kiv_wf_get_page_node(const wf_cursor *cursor)
{
    if (cursor->hierarchy == nullptr || kiv_pdc_vtr_size(cursor->hierarchy) == 0)
        return nullptr;
    return kiv_pdc_vtr_at<struct_node>(cursor->hierarchy, 0);
}

struct_node *kiv_wf_get_active_hierarchy_node_child(struct_node *node, int advance)
{
    // Pre-order from node without a stack: the active positions and parent pointers hold the
    // state. A look-ahead puts back every position it moved; the first few it notes in place
    // (a look-ahead runs for every word and rarely climbs far).
    constexpr int near_moves = 16;
    struct move {
        struct_node *node;
        int active;
    };
    move near[near_moves]; // filled before read
    int nnear = 0;
    std::vector<std::pair<struct_node *, int>> moved;
    struct_node *x = node, *result = nullptr;
    while (x != nullptr) {
        if (x->active == -1) {
            if (advance)
                x->active = 0;
            result = x;
            break;
        }
        int n = x->children != nullptr ? kiv_pdc_vtr_size(x->children) : 0;
        if (x->active < n) {
            x = kiv_pdc_vtr_at<struct_node>(x->children, x->active);
            continue;
        }
        struct_node *p = x->parent;
        if (p != nullptr) {
            if (!advance) {
                if (nnear < near_moves)
                    near[nnear++] = {p, p->active};
                else
                    moved.emplace_back(p, p->active);
            }
            ++p->active;
        }
        x = p;
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        it->first->active = it->second;
    while (nnear > 0) {
        --nnear;
        near[nnear].node->active = near[nnear].active;
    }
    return result;
}

struct_node *kiv_wf_get_active_hierarchy_node(wf_cursor *cursor, int advance)
{
    if (cursor->hierarchy == nullptr || cursor->active == nullptr)
        return nullptr;
    struct_node *next = kiv_wf_get_active_hierarchy_node_child(cursor->active, advance);
    if (advance)
        cursor->active = next != nullptr ? next : kiv_wf_get_page_node(cursor);
    return next;
}
