// Word-finder storage: snippets, snippet lines with cells, separators, the word list, and the
// hyphen set of snippet and word texts.
#include "kiv_wf_lines.h"
#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "pc_logging.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

// Keeps the storage behind the word finder's lines and words. Snippets and words come from pools
// of slots with free lists, while word texts, word entries, cells and the arrays of stored lines
// are carved from the page arena, which is released as a whole. Glyphs are copied into snippets
// and gathered in a working line, which is then either merged with the last stored line or stored
// as a new one. Freed slots are reused within the page; at its end snippet blocks may pass to the
// spare store for the next page, while word blocks go back to the heap.
const uint16_t wf_hyphen_set[12] = {0x002D, 0x00AD, 0x058A, 0x1806, 0x2010, 0x2011,
                                    0x2E17, 0x30FB, 0xFE63, 0xFF0D, 0xFF65, 0};

// Indexed by code unit minus 0x02B9: U+02C6 is entry 13 and gives 0x0302. A 0 means the character
// has no combining mark here, so a reader must test for it.
const uint16_t phonetic_modifiers[31] = {
    0x0301, 0x030B, 0x0312, 0x0313, 0x0314, 0,      0,      0x0309, // U+02B9..U+02C0
    0,      0,      0,      0,      0,      0x0302, 0x030C, 0x030D, // U+02C1..U+02C8
    0x0304, 0x0301, 0x0300, 0x0329, 0x0331, 0,      0,      0,      // U+02C9..U+02D0
    0,      0,      0,      0x0323, 0x031E, 0x031F, 0x0320,         // U+02D1..U+02D7
};
static_assert(sizeof phonetic_modifiers / sizeof phonetic_modifiers[0] == 0x02D7 - 0x02B9 + 1);

namespace
{

constexpr double pi = 3.14159265358979323846;

// Fresh blocks double up to the limit: 32, 64, 128, 256, then 256 again.
constexpr int SNIP_BLOCK_FIRST = 32;
constexpr int SNIP_BLOCK_MAX = 256; // a block stays below the size that malloc maps on its own
// Slots kept for the next page: enough for a dense page, little beside the page's own peak.
constexpr long SNIP_SPARE_MAX = 8192;
constexpr int WORD_BLOCK_FIRST = 32;
constexpr int WORD_BLOCK_MAX = 256;

} // namespace

// A snippet (its text inside); a freed slot keeps the free list's link where its snippet was.
struct wf_snip_slot {
    // The link overwrites the start of the snippet, so a snippet must not be read once it is
    // freed. Both members start at offset 0, which is what lets wf_free_snippet cast a snippet's
    // address back to its slot.
    union {
        wf_snippet snip;    // first: a snippet's address is its slot's
        wf_snip_slot *next; // on the free list
    };
};

// A word; a freed slot as above.
struct wf_word_slot {
    union {
        wf_word word;
        wf_word_slot *next; // on the free list
    };
};

namespace
{

// A snippet text written, logged as the strings log their writes.
void logg_text(const wf_page_state *pg, const kiv_glyph_text &t)
{
    pdc_us us;
    kiv_pdc_us_boot(pg->core, &us);
    kiv_pdc_us_write(&us, t.units, t.len);
    kiv_pdc_us_logg(&us, "Unic string");
    kiv_pdc_us_shutdown(&us);
}

// The spare blocks the services keep, or null.
wf_spare_blocks *spare_of(const wf_page_state *pg, bool make)
{
    // Without a place in the services nothing is kept between pages. A failed creation also gives
    // null, and the callers then simply use the heap.
    wf_spare_blocks **spare = pg->spare;
    if (spare == nullptr)
        return nullptr;
    if (*spare == nullptr && make)
        *spare = new (std::nothrow) wf_spare_blocks;
    return *spare;
}

// Tries the free list first, then the rest of the newest block, then a spare block, and only then
// the heap. Null means that the heap allocation failed. The slot's bytes are not cleared, so the
// caller must fill them.
wf_snip_slot *take_slot(const wf_page_state *pg, wf_line_store *lstore)
{
    wf_snip_pool &p = lstore->snippool;
    if (p.free != nullptr) {
        wf_snip_slot *s = p.free;
        p.free = s->next;
        return s;
    }
    if (p.left == 0) {
        // Room for the list entry is made before a block is obtained, so that the block has a
        // place to be recorded in.
        wf_reserve_one(p.blocks);
        wf_spare_blocks *spare = spare_of(pg, false);
        if (spare != nullptr && !spare->blocks.empty()) {
            // The block changes owner: it leaves the spare list and its slot count drops, so that
            // it is freed or kept once, with this pool. p.grow is not touched, so the doubling
            // counts fresh blocks only.
            p.blocks.push_back(spare->blocks.back());
            spare->blocks.pop_back();
            spare->slots -= p.blocks.back().size;
        } else {
            const int n = p.grow == 0 ? SNIP_BLOCK_FIRST : std::min(2 * p.grow, SNIP_BLOCK_MAX);
            auto *b = static_cast<wf_snip_slot *>(
                kiv_pdc_malloc(pg->core, long(n) * long(sizeof(wf_snip_slot)), "wf_copy_snip"));
            if (b == nullptr)
                return nullptr;
            p.blocks.push_back({b, n});
            p.grow = n;
        }
        p.left = p.blocks.back().size;
    }
    const wf_snip_block &b = p.blocks.back();
    // Slots go out from the front: in a block of 32, left 32 gives slot 0 and becomes 31, which
    // gives slot 1 next.
    wf_snip_slot *s = b.slots + (b.size - p.left--);
    // left has already been lowered, so more than 3 keeps s + 4 inside the block: when slot 27 of
    // 32 goes out, left is 4 and slot 31 is fetched.
    if (p.left > 3) {
        // a snippet a few glyphs on is written soon: fetch its lines while these are worked on
        const char *next = reinterpret_cast<const char *>(s + 4);
        for (size_t off = 0; off < sizeof(wf_snip_slot); off += 64)
            __builtin_prefetch(next + off, 1, 3);
    }
    return s;
}

// Hands blocks to the spare store while they fit and frees the rest. The page's snippets are gone
// for their users either way, since a kept block is handed out afresh.
void free_snip_pool(const wf_page_state *pg, wf_line_store *lstore)
{
    wf_snip_pool &p = lstore->snippool;
    wf_spare_blocks *spare = spare_of(pg, true);
    for (const wf_snip_block &b : p.blocks) {
        // The limit is tested block by block: with 8000 slots kept, a block of 256 would make 8256
        // and is freed, while a later one of 128 still fits.
        if (spare != nullptr && spare->slots + b.size <= SNIP_SPARE_MAX) {
            try {
                spare->blocks.push_back(b);
                // Counted only after push_back succeeded; if that throws, the count is unchanged
                // and control falls through to the free below.
                spare->slots += b.size;
                continue;
            } catch (const std::bad_alloc &) {
            }
        }
        kiv_pdc_free(pg->core, b.slots);
    }
    p.blocks.clear();
    p.grow = p.left = 0;
    // The free list runs through the blocks just given away, so it has to be dropped with them.
    p.free = nullptr;
}

// Works as take_slot does, but without spare blocks. The slot may hold the remains of an earlier
// word, which wf_create_word clears.
wf_word_slot *take_word_slot(const wf_page_state *pg, wf_word_list *wlist)
{
    wf_word_pool &p = wlist->wordpool;
    if (p.free != nullptr) {
        wf_word_slot *s = p.free;
        p.free = s->next;
        return s;
    }
    if (p.left == 0) {
        wf_reserve_one(p.blocks);
        const int n = p.grow == 0 ? WORD_BLOCK_FIRST : std::min(2 * p.grow, WORD_BLOCK_MAX);
        auto *b = static_cast<wf_word_slot *>(
            kiv_pdc_malloc(pg->core, long(n) * long(sizeof(wf_word_slot)), "wf_create_word"));
        if (b == nullptr)
            return nullptr;
        p.blocks.push_back({b, n});
        p.grow = n;
        p.left = n;
    }
    const wf_word_block &b = p.blocks.back();
    wf_word_slot *s = b.slots + (b.size - p.left--);
    if (p.left > 1) {
        // the next word of the line is written soon: fetch its lines meanwhile
        const char *next = reinterpret_cast<const char *>(s + 1);
        for (size_t off = 0; off < sizeof(wf_word_slot); off += 64)
            __builtin_prefetch(next + off, 1, 3);
    }
    return s;
}

// Word storage goes back to the heap at the end of the page: kept for the next page it would
// raise the peak, which other allocations then cannot share.
void free_word_pool(const wf_page_state *pg, wf_word_list *wlist)
{
    wf_word_pool &p = wlist->wordpool;
    for (const wf_word_block &b : p.blocks)
        kiv_pdc_free(pg->core, b.slots);
    p.blocks.clear();
    p.grow = p.left = 0;
    p.free = nullptr;
}

// A place for n (at least one) records of T in the page arena; null after an exhaustion raise
// that returned.
template <class T> T *carve(const wf_page_state *pg, size_t n, const char *what)
{
    // A request for nothing counts as an error, so callers handle empty input before they get
    // here.
    if (n == 0) {
        kiv_pdc_error(pg->core, 1000, what, nullptr, nullptr, nullptr);
        return nullptr;
    }
    return wf_arena_take<T>(pg->core, pg->arena, n, what); // it bounds n
}

// A word text written, logged as the strings log their writes.
void logg_word_text(const wf_page_state *pg, const wf_word_text &t)
{
    pdc_us us;
    kiv_pdc_us_boot(pg->core, &us);
    kiv_pdc_us_write(&us, wf_us_ptr(t), t.len);
    kiv_pdc_us_logg(&us, "Unic string");
    kiv_pdc_us_shutdown(&us);
}

// Writes n units at position at of a word's text (at <= its length), moving the text to a
// larger place when it does not fit.
bool write_word_text(const wf_page_state *pg, wf_word *w, size_t at, const uint16_t *units,
                     size_t n)
{
    wf_word_text &t = w->text;
    // No units means cutting the text at `at`: a set empties it, an append leaves it as it was.
    // Storage is kept, and units may be null.
    if (n == 0) {
        t.len = uint32_t(at);
        return true;
    }
    // Since at is at most INT_MAX / 2, the subtraction cannot wrap, and at + n stays within the
    // same bound.
    if (units == nullptr || n > size_t(INT_MAX / 2) - at) {
        kiv_pdc_error(pg->core, 1000, "wf_set_word_text", nullptr, nullptr, nullptr);
        return false;
    }
    const size_t need = at + n;
    if (need > t.cap) {
        // a text that grows often (words merged one after another) doubles its place
        const size_t cap =
            t.cap == 0 ? need : std::max(need, std::min(2 * size_t(t.cap), size_t(INT_MAX / 2)));
        uint16_t *p = carve<uint16_t>(pg, cap, "wf_set_word_text");
        if (p == nullptr)
            return false;
        if (at > 0)
            std::memcpy(p, t.units, at * sizeof(uint16_t));
        // the units may be this word's old place: it stays until the page arena is released
        std::memcpy(p + at, units, n * sizeof(uint16_t));
        t.units = p;
        t.cap = uint32_t(cap);
    } else {
        // memmove, because the units may come from this same text and overlap their target.
        std::memmove(t.units + at, units, n * sizeof(uint16_t));
    }
    // Set last, so a write that failed above leaves the word with its old text and length.
    t.len = uint32_t(need);
    if (pg->strlogg)
        logg_word_text(pg, t);
    return true;
}

// Room for n entries in a stored line's array of which `used` are taken: in place while its
// capacity allows, else new room in the page arena, at least twice the old, so that a line merged
// into many times takes memory in proportion to its length.
template <class T>
bool grow_line_array(const wf_page_state *pg, T *&arr, int &cap, int used, int n, const char *tag)
{
    // A null array takes new room even when n is 0 or the capacity would seem to allow it.
    if (arr != nullptr && n <= cap)
        return true;
    // A capacity of 4 becomes 8 when 6 are needed, and 20 when 20 are needed.
    const size_t want = std::max<size_t>(size_t(n), 2 * size_t(std::max(cap, 0)));
    T *p = wf_arena_take<T>(pg->core, pg->arena, want, tag);
    if (p == nullptr)
        return false;
    // Only the entries in use are copied; with none, arr may be null and must not reach memcpy.
    if (used > 0)
        std::memcpy(p, arr, size_t(used) * sizeof(T));
    arr = p;
    cap = int(want); // wf_arena_take bounds it
    return true;
}

} // namespace

// Gets a new block from the heap and returns its start for the request. On a failed allocation it
// returns null and the arena's current block stays in use.
void *wf_arena_take_block(pdc_core *core, wf_page_arena &a, size_t bytes, const char *tag)
{
    wf_reserve_one(a.blocks);
    // A large request gets a block of its own size. next, left and grow stay as they are, so the
    // unused rest of the current block still serves later small requests.
    if (bytes > WF_ARENA_BLOCK_MAX / 2) {
        auto *b = static_cast<char *>(kiv_pdc_malloc(core, long(bytes), tag));
        if (b == nullptr)
            return nullptr;
        a.blocks.push_back({b, bytes});
        return b;
    }
    // the next block doubles the last one, and holds the request whole
    size_t size = a.grow == 0 ? WF_ARENA_BLOCK_FIRST : std::min(2 * a.grow, WF_ARENA_BLOCK_MAX);
    // Ends because bytes is at most half of WF_ARENA_BLOCK_MAX here, so the doubling reaches it
    // before the cap stops the growth.
    while (size < bytes)
        size = std::min(2 * size, WF_ARENA_BLOCK_MAX);
    auto *b = static_cast<char *>(kiv_pdc_malloc(core, long(size), tag));
    if (b == nullptr)
        return nullptr;
    a.blocks.push_back({b, size});
    a.grow = size;
    // Carving moves to the new block. What was left of the previous one is given up, but the block
    // stays in the list and is freed with the others.
    a.next = b + bytes;
    a.left = size - bytes;
    return b;
}

// Ends the life of everything carved from the arena at once: word texts and entries, cells, and
// the arrays of stored lines. The reset fields leave the arena as if unused, so it can be filled
// again.
void wf_arena_release(pdc_core *core, wf_page_arena &a)
{
    for (const wf_arena_block &b : a.blocks)
        kiv_pdc_free(core, b.base);
    a.blocks.clear();
    a.grow = 0;
    a.next = nullptr;
    a.left = 0;
}

void kiv_wf_free_spare(pdc_core *core, wf_spare_blocks **spare)
{
    if (spare == nullptr || *spare == nullptr)
        return;
    for (const wf_snip_block &b : (*spare)->blocks)
        kiv_pdc_free(core, b.slots);
    // The record was made with new and its blocks with kiv_pdc_malloc, so each is released in its
    // own way, the blocks first.
    delete *spare;
    *spare = nullptr;
}

// ---- snippets and lines ---------------------------------------------------------------------

void wf_initalize_snip_list(const wf_page_state *pg, wf_line_store *lstore)
{
    lstore->count = 0;
    lstore->ncells = 0;
    lstore->nlines = 0;
    // -1 stands for no right-to-left run start, as 0 is a valid position in the line.
    lstore->runstart = -1;
    wf_reserve(pg->core, lstore->snips, lstore->capacity, 0, "wf_initalize_snip_list",
               WF_LINE_FIRST);
    wf_reserve(pg->core, lstore->lines, lstore->linecap, 0, "wf_initalize_snip_list");
    // The pending array gets its first room here only on a page with an angle; wf_add_pending_snip
    // reserves for itself as well.
    if (pg->pageangle != 0)
        wf_reserve(pg->core, lstore->pending, lstore->pendingcap, 0, "wf_initalize_snip_list");
}

// The slot becomes the head of the free list, so the next copy takes it first. The snippet must
// come from this store's pool and be freed once: a second free in a row would link the slot to
// itself.
void wf_free_snippet(wf_line_store *lstore, wf_snippet *snip)
{
    if (snip == nullptr)
        return;
    auto *slot = reinterpret_cast<wf_snip_slot *>(snip);
    slot->next = lstore->snippool.free;
    lstore->snippool.free = slot;
}

void wf_free_snip_list(const wf_page_state *pg, wf_line_store *lstore)
{
    // the page's snippets go with their pool, the lines' arrays and cells with the page arena
    pdc_core *core = pg->core;
    kiv_pdc_free(core, lstore->lines);
    lstore->lines = nullptr;
    lstore->nlines = lstore->linecap = 0;
    kiv_pdc_free(core, lstore->pending);
    lstore->pending = nullptr;
    lstore->npending = lstore->pendingcap = 0;
    kiv_pdc_free(core, lstore->snips);
    lstore->snips = nullptr;
    lstore->count = lstore->capacity = 0;
    // Only the array of pointers is on the heap; the cells it points to belong to the page arena.
    kiv_pdc_free(core, lstore->cells);
    lstore->cells = nullptr;
    lstore->ncells = lstore->cellcap = 0;
    lstore->runstart = -1;
    // Every snippet pointer still held elsewhere, such as in a stored line, is invalid from here
    // on.
    free_snip_pool(pg, lstore);
}

wf_snippet *wf_copy_snip(const wf_page_state *pg, wf_line_store *lstore, const kiv_glyph *glyph)
{
    return wf_copy_snip_as(pg, lstore, glyph, wf_us_ptr(glyph->text), wf_us_len(glyph->text));
}

void wf_set_snip_text(const wf_page_state *pg, wf_snippet *snip, const uint16_t *text, size_t n)
{
    kiv_glyph_text_set(snip->text, text, n);
    if (pg->strlogg)
        logg_text(pg, snip->text);
}

// Adjusts a fresh copy of a glyph to the settings. It works in place and rewrites widths and
// layout sizes, so it belongs on a copy and not on the source glyph.
void wf_snip_copy_rules(const wf_page_state *pg, wf_snippet *s)
{
    if (pg->set.includeboxorder == 0)
        s->includebox = 0;
    // Large glyphs count for layout at 80 percent: with the default limit of 35, a size of (0, 40)
    // gives layout size (0, 32) and layout font size 32. The real size and font size are kept.
    if (s->fontsize >= pg->set.dropcapsize) {
        s->layout_size.x = 0.8 * s->size.x;
        s->layout_size.y = 0.8 * s->size.y;
        s->layout_fontsize = std::hypot(s->layout_size.x, s->layout_size.y);
    }
    // Leaves no snippet with a width of exactly zero, and returns because the rule for wide spaces
    // below has nothing to do then.
    if (s->width == 0) {
        s->width = 0.0001;
        return;
    }
    // Brings an overlong space back to normal width, for text at an angle of 0 or a quarter turn
    // only: with a space width of 3, a width of 10 becomes 3, while exactly 9 is kept.
    if ((s->classes & KIV_GC_SPACE) && s->width > 3.0 * s->spacewidth &&
        (std::fabs(s->alpha) < 0.0001 || std::fabs(s->alpha - pi / 2) < 0.0001)) {
        s->width = s->spacewidth;
        s->end.x = s->tm.e + s->spacewidth;
    }
}

void wf_logg_snip_text(const wf_page_state *pg, const uint16_t *text, size_t n)
{
    if (n == 0 || !pg->strlogg)
        return;
    // Goes through a glyph text, so the log shows the units as a snippet would hold them, though
    // no snippet is made.
    kiv_glyph_text t;
    kiv_glyph_text_set(t, text, n);
    logg_text(pg, t);
}

wf_snippet *wf_copy_snip_as(const wf_page_state *pg, wf_line_store *lstore, const kiv_glyph *glyph,
                            const uint16_t *text, size_t n)
{
    wf_snip_slot *slot = take_slot(pg, lstore);
    if (slot == nullptr)
        return nullptr;
    wf_snippet *s = &slot->snip;
    wf_copy_record(s, glyph);
    // wf_copy_record has brought the glyph's own text along, so the text is set only when the
    // caller passes another place or another length.
    if (text != glyph->text.units || n != glyph->text.len)
        kiv_glyph_text_set(s->text, text, n);
    if (n > 0 && pg->strlogg)
        logg_text(pg, s->text);
    wf_snip_copy_rules(pg, s);
    return s;
}

// Builds the separator from the snippet of the entry before it, so that it shares that glyph's
// font and size. The stored snippet is not changed.
kiv_glyph wf_separator_glyph(const wf_page_state *pg, const wf_word_snip &e, uint16_t sep)
{
    kiv_glyph g;
    wf_copy_record(&g, e.snip);
    kiv_glyph_text_set(g.text, &sep, 1);
    wf_snip_copy_rules(pg, &g);
    // Has to follow the copy rules, which would turn a zero width into 0.0001.
    g.width = 0;
    // Start and end both lie at the entry's placed end, so the separator takes up no room.
    g.tm.e = e.end.x;
    g.tm.f = e.end.y;
    g.end = e.end;
    g.separator = 1;
    return g;
}

void wf_add_pending_snip(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *snip)
{
    if (!wf_reserve(pg->core, lstore->pending, lstore->pendingcap, lstore->npending,
                    "wf_add_pending_snip")) {
        // The store takes over the snippet in either case: when there is no room it goes back to
        // the pool, and the caller is not told, so the pointer should not be used after the call.
        wf_free_snippet(lstore, snip);
        return;
    }
    lstore->pending[lstore->npending++] = snip;
}

void wf_start_cell_in_current_line(const wf_page_state *pg, wf_line_store *lstore)
{
    if (!wf_reserve(pg->core, lstore->cells, lstore->cellcap, lstore->ncells,
                    "wf_start_cell_in_current_line", WF_LINE_FIRST))
        return;
    auto *c = wf_arena_take<wf_snip_cell>(pg->core, pg->arena, 1, "wf_start_cell_in_current_line");
    if (c == nullptr)
        return;
    *c = wf_snip_cell{};
    // The cell starts at the position the next snippet will take: with 7 snippets in the line,
    // first is 7. The cell has no snippets until wf_add_snip_to_cell counts them.
    c->first = lstore->count;
    lstore->cells[lstore->ncells++] = c;
}

void wf_add_snip_to_cell(wf_line_store *lstore, wf_snippet *snip)
{
    // A line need not have cells; the snippet is then simply not counted in one.
    if (lstore->ncells == 0 || lstore->cells[lstore->ncells - 1] == nullptr)
        return;
    wf_snip_cell *c = lstore->cells[lstore->ncells - 1];
    wf_box b;
    wf_get_snip_box(snip, &b);
    // The first snippet sets the box outright. A union with the zeroed box of a new cell would
    // stretch it to the origin.
    if (c->count == 0) {
        c->box = b;
    } else {
        // wf_get_box_union without a matrix, inline: it runs for every glyph of a cell
        wf_box &a = c->box;
        // Corners run (min, min), (min, max), (max, max), (max, min), so each takes its own pair
        // of extremes: x from 0 to 5 joined with 6 to 9 gives 0 to 9.
        a.c[0] = {std::min(a.c[0].x, b.c[0].x), std::min(a.c[0].y, b.c[0].y)};
        a.c[1] = {std::min(a.c[1].x, b.c[1].x), std::max(a.c[1].y, b.c[1].y)};
        a.c[2] = {std::max(a.c[2].x, b.c[2].x), std::max(a.c[2].y, b.c[2].y)};
        a.c[3] = {std::max(a.c[3].x, b.c[3].x), std::min(a.c[3].y, b.c[3].y)};
    }
    c->marks |= snip->marks;
    ++c->count;
}

void wf_add_snip_to_line(const wf_page_state *pg, wf_line_store *lstore, wf_snippet *snip)
{
    // Room is made before the cell is touched, so a snippet that cannot be stored is not counted
    // in the cell's box, marks and count either.
    if (!wf_reserve(pg->core, lstore->snips, lstore->capacity, lstore->count, "wf_add_snip_to_line",
                    WF_LINE_FIRST)) {
        wf_free_snippet(lstore, snip);
        return;
    }
    if (lstore->ncells > 0)
        wf_add_snip_to_cell(lstore, snip);
    lstore->snips[lstore->count++] = snip;
}

// Tells whether the working line belongs directly after or before the last stored line, and merges
// it there if so. 1 means the line was handed to wf_merge_snip_lines, 0 that it has to be stored
// on its own.
int wf_snip_line_continuation(const wf_page_state *pg, wf_line_store *lstore)
{
    if (lstore->nlines < 1 || lstore->count < 1)
        return 0;
    wf_snip_line *L = &lstore->lines[lstore->nlines - 1];
    if (L->count < 1)
        return 0;
    const wf_snippet *s0 = lstore->snips[0];
    const wf_snippet *cl = lstore->snips[lstore->count - 1];
    const wf_snippet *sl = L->snips[L->count - 1];
    const wf_snippet *f0 = L->snips[0];
    // The tolerance across the line follows the larger font: sizes 12 and 10 give 4.8.
    double h = 0.4 * std::max(sl->fontsize, s0->fontsize);
    double a1, c1, a2, c2;
    // Two gaps are measured: from the end of the stored line to the start of the working line, and
    // from the end of the working line to the start of the stored one.
    wf_find_linear_xy_offsets(sl->end.x, sl->end.y, sl->alpha, s0->tm.e, s0->tm.f, &a1, &c1);
    wf_find_linear_xy_offsets(cl->end.x, cl->end.y, cl->alpha, f0->tm.e, f0->tm.f, &a2, &c2);
    // Rejects only when both gaps are too far off; one within the tolerance is enough to go on.
    if (std::fabs(c1) > h && std::fabs(c2) > h)
        return 0;
    int direction;
    // Appends when the first gap is the smaller one and under half the width of the first new
    // glyph: at width 6 a gap of 2 is accepted and 4 is not. Otherwise the working line goes in
    // front, if the second gap is under half the width of its last glyph.
    if (a1 > -s0->width / 2 && std::fabs(a2) > std::fabs(a1)) {
        if (!(a1 < s0->width / 2))
            return 0;
        direction = 1;
    } else {
        if (!(-cl->width / 2 < a2 && a2 < cl->width / 2))
            return 0;
        direction = -1;
    }
    wf_merge_snip_lines(pg, lstore, L, direction);
    return 1;
}

void wf_merge_snip_lines(const wf_page_state *pg, wf_line_store *lstore, wf_snip_line *L,
                         int direction)
{
    pdc_core *core = pg->core;
    const int lc = L->count, cc = lstore->count;
    // Checked by subtraction before any sum is formed, so that the counts, with the one extra
    // entry asked for below, cannot overflow.
    if (lc > INT_MAX / 2 - cc - 1 || L->ncells > INT_MAX / 2 - lstore->ncells - 1) {
        kiv_pdc_error(core, 1000, "wf_merge_snip_lines", nullptr, nullptr, nullptr);
        return;
    }
    // the merged line's arrays grow in the page arena (what they leave behind stays unused)
    if (!grow_line_array(pg, L->snips, L->capacity, lc, lc + cc + 1, "wf_merge_snip_lines"))
        return;
    // All room is obtained before anything moves, so a failure here leaves the stored line's
    // entries and counts as they were.
    const int ncells = L->ncells + lstore->ncells;
    if (ncells > 0 &&
        !grow_line_array(pg, L->cells, L->cellcap, L->ncells, ncells + 1, "wf_merge_snip_lines"))
        return;
    // The cells' first positions are re-based to their places in the merged line, and so is a
    // right-to-left run start, so that later steps never index past the line.
    if (direction > 0) {
        std::memcpy(L->snips + lc, lstore->snips, size_t(cc) * sizeof(wf_snippet *));
        for (int i = 0; i < lstore->ncells; ++i) {
            // A cell that began at 0 in the working line begins at 10 after a stored line of 10
            // snippets.
            if (lstore->cells[i] != nullptr)
                lstore->cells[i]->first += lc;
            L->cells[L->ncells + i] = lstore->cells[i];
        }
    } else {
        // The old entries must move up before the new ones are copied to the front, and the ranges
        // can overlap, hence memmove.
        std::memmove(L->snips + cc, L->snips, size_t(lc) * sizeof(wf_snippet *));
        std::memcpy(L->snips, lstore->snips, size_t(cc) * sizeof(wf_snippet *));
        if (L->ncells > 0)
            std::memmove(L->cells + lstore->ncells, L->cells,
                         size_t(L->ncells) * sizeof(wf_snip_cell *));
        // The old cells now sit behind the new ones, and their snippets moved by cc. The new cells
        // already count from the start of the line and keep their positions.
        for (int i = 0; i < L->ncells; ++i)
            if (L->cells[lstore->ncells + i] != nullptr)
                L->cells[lstore->ncells + i]->first += cc;
        for (int i = 0; i < lstore->ncells; ++i)
            L->cells[i] = lstore->cells[i];
        // A negative run start means none and must not be shifted into a valid position.
        if (L->runstart >= 0)
            L->runstart += cc;
    }
    L->count = lc + cc;
    L->ncells = ncells;
    // The snippets and cells now belong to the stored line; emptying the working line keeps them
    // from being stored a second time.
    lstore->count = 0;
    lstore->ncells = 0;
}

void wf_add_snip_line_to_list(const wf_page_state *pg, wf_line_store *lstore)
{
    // The test also does the work: when the line continues the last one, it has been merged by the
    // time the call returns, and only the reset below is left.
    if (lstore->count > 0 && wf_snip_line_continuation(pg, lstore) == 0) {
        if (!wf_reserve(pg->core, lstore->lines, lstore->linecap, lstore->nlines,
                        "wf_add_snip_line_to_list"))
            return;
        const int count = lstore->count, ncells = lstore->ncells;
        // The working array is reused for the next line, so the stored line gets a copy of the
        // pointers. It has exactly the size needed, and a later merge moves it to larger room.
        auto *snips = wf_arena_take<wf_snippet *>(pg->core, pg->arena, size_t(count),
                                                  "wf_add_snip_line_to_list");
        wf_snip_cell **cells = nullptr;
        if (snips != nullptr && ncells > 0) {
            cells = wf_arena_take<wf_snip_cell *>(pg->core, pg->arena, size_t(ncells),
                                                  "wf_add_snip_line_to_list");
            // Without its cells the line is not stored at all, so both failures leave through the
            // one exit below.
            if (cells == nullptr)
                snips = nullptr;
        }
        if (snips == nullptr)
            return;
        std::memcpy(snips, lstore->snips, size_t(count) * sizeof(wf_snippet *));
        if (ncells > 0)
            std::memcpy(cells, lstore->cells, size_t(ncells) * sizeof(wf_snip_cell *));
        // The line is counted only now that both arrays exist, so the list holds no half-filled
        // line.
        wf_snip_line &l = lstore->lines[lstore->nlines++];
        l.count = count;
        l.capacity = count;
        l.snips = snips;
        l.ncells = ncells;
        l.cellcap = ncells;
        l.cells = cells;
        l.runstart = lstore->runstart;
    }
    // an empty line is not stored (its cells stay in the page arena, unused)
    lstore->count = 0;
    lstore->ncells = 0;
    lstore->runstart = -1;
    wf_reserve(pg->core, lstore->snips, lstore->capacity, 0, "wf_add_snip_line_to_list",
               WF_LINE_FIRST);
}

// ---- words ----------------------------------------------------------------------------------

void wf_initalize_word_list(const wf_page_state *pg, wf_line_words *lwords, wf_word_list *wlist)
{
    // Frees what the list held, so it can be set up again for another run; its fields must be
    // valid or zero beforehand.
    wf_free_word_list(pg, lwords, wlist);
    wf_reserve(pg->core, wlist->words, wlist->wordcap, 0, "wf_initalize_word_list");
}

// Puts the slot on the free list for the next wf_create_word. The word's text and entries stay in
// the page arena until that is released.
void wf_free_word(wf_word_list *wlist, wf_word *w)
{
    if (w == nullptr)
        return;
    auto *slot = reinterpret_cast<wf_word_slot *>(w);
    slot->next = wlist->wordpool.free;
    wlist->wordpool.free = slot;
}

void wf_free_word_list(const wf_page_state *pg, wf_line_words *lwords, wf_word_list *wlist)
{
    kiv_pdc_us_delete(lwords->linetext);
    lwords->linetext = nullptr;
    kiv_pdc_free(pg->core, lwords->offsets);
    lwords->offsets = nullptr;
    lwords->offsetcap = 0;
    if (wlist->words != nullptr) {
        // Freeing a word writes a link into its slot, so this must come before free_word_pool
        // gives the blocks back.
        for (int i = 0; i < wlist->nwords; ++i)
            wf_free_word(wlist, wlist->words[i]);
        kiv_pdc_free(pg->core, wlist->words);
    }
    wlist->words = nullptr;
    wlist->nwords = wlist->wordcap = 0;
    wlist->rtl_words = 0;
    lwords->fontruns.clear();
    free_word_pool(pg, wlist);
}

// The zeroed form of wf_take_word_snips, whose entries hold whatever the arena had there and must
// be filled by the caller. A count of zero or less raises an error and gives null.
wf_word_snip *wf_alloc_word_snips(const wf_page_state *pg, wf_word_list *wlist, int n)
{
    wf_word_snip *e = wf_take_word_snips(pg, wlist, n);
    if (e != nullptr)
        std::memset(static_cast<void *>(e), 0, size_t(n) * sizeof(wf_word_snip));
    return e;
}

wf_word_snip *wf_take_word_snips(const wf_page_state *pg, wf_word_list * /*wlist*/, int n)
{
    wf_word_snip *e = carve<wf_word_snip>(pg, n <= 0 ? 0 : size_t(n), "wf_alloc_word_snips");
    if (e != nullptr) {
        // the next word's list follows in the same block: fetch a few of its entries meanwhile
        const wf_page_arena &a = pg->arena;
        // Limited to what is left of the current block, so no address past its end is formed.
        const size_t ahead = std::min(a.left, 6 * sizeof(wf_word_snip));
        for (size_t off = 0; off < ahead; off += 64)
            __builtin_prefetch(a.next + off, 1, 3);
    }
    return e;
}

void wf_create_word(const wf_page_state *pg, wf_word_list *wlist, wf_word **out)
{
    *out = nullptr;
    wf_word_slot *slot = take_word_slot(pg, wlist);
    if (slot == nullptr)
        return;
    wf_word *w = &slot->word;
    // Clears what an earlier word left in the slot. A capacity of 0 also makes the first text
    // write take a new place instead of reusing the old word's.
    wf_zero_record(w);
    // -1 stands for none, because 0 is a valid index.
    w->index = w->chain = w->row = w->column = -1;
    *out = w;
}

bool wf_set_word_text(const wf_page_state *pg, wf_word_list * /*wlist*/, wf_word *w,
                      const uint16_t *units, size_t n)
{
    // Writing at 0 replaces the whole text and reuses its place when the new one fits.
    return write_word_text(pg, w, 0, units, n);
}

bool wf_append_word_text(const wf_page_state *pg, wf_word_list * /*wlist*/, wf_word *w,
                         const uint16_t *units, size_t n)
{
    return write_word_text(pg, w, w->text.len, units, n);
}

void wf_set_word_text_unit(const wf_page_state *pg, wf_word *w, size_t index, uint16_t unit)
{
    // Only existing units can be replaced; the length itself is no valid index, so this cannot
    // extend a text.
    if (index >= w->text.len) {
        kiv_pdc_error(pg->core, 1922, kiv_pdc_errprintf(pg->core, "%ld", long(index)),
                      "wf_set_word_text_unit", nullptr, nullptr);
        return;
    }
    w->text.units[index] = unit;
    if (pg->strlogg)
        logg_word_text(pg, w->text);
}

void wf_shorten_word_text(wf_word *w, size_t n)
{
    // Never lengthens. The capacity stays, so a later append can use the freed room.
    if (n < w->text.len)
        w->text.len = uint32_t(n);
}

void wf_add_word_to_list(const wf_page_state *pg, wf_word_list *wlist, wf_word *w)
{
    if (!wf_reserve(pg->core, wlist->words, wlist->wordcap, wlist->nwords, "wf_add_word_to_list")) {
        // The list owns the word from the call on: without room for it the word goes back to the
        // pool, and the caller must not use it again.
        wf_free_word(wlist, w);
        return;
    }
    w->index = wlist->nwords;
    wlist->words[wlist->nwords++] = w;
    // Counts the mark as it stands when the word is added; a mark set later is not counted here.
    if (w->marks & WF_WM_RTL)
        ++wlist->rtl_words;
}

void wf_append_ucval(pdc_us *text, uint16_t unit) { kiv_pdc_us_putc(text, unit); }

int wf_is_hyphen_set_unit(uint16_t u)
{
    // Below the smallest entry, which spares most Latin text units the loop.
    if (u < 0x2D)
        return 0;
    // Relies on the table being ascending and ending in 0: 0x2010 is found at the fifth entry,
    // while 0x0100 stops the search at 0x058A. A new entry must keep that order.
    for (const uint16_t *h = wf_hyphen_set; *h != 0 && *h <= u; ++h)
        if (*h == u)
            return 1;
    return 0;
}

int wf_is_char_in_hyphen_set(const wf_word_text &text, long position)
{
    // Positions outside the text answer 0, so asking for the last unit of an empty text, position
    // -1, is allowed.
    if (position < 0 || size_t(position) >= text.len)
        return 0;
    return wf_is_hyphen_unit(text.units[position]);
}

int wf_is_char_in_hyphen_set(const pdc_us *text, long position)
{
    // As for word texts, and a null string counts as empty.
    if (text == nullptr || position < 0 || size_t(position) >= kiv_pdc_us_length(text))
        return 0;
    return wf_is_hyphen_unit(kiv_pdc_us_get_cptr(text)[position]);
}
