// The word finder's records that its stages share: the snippet (a copy of a glyph), the box, the
// marks and feature flags, snippet lines and cells, words, and the page state every stage reads.
#ifndef KIV_KIV_WF_TYPES_H
#define KIV_KIV_WF_TYPES_H

#include "kiv_glyph.h"
#include "kiv_wf_services.h"
#include "kiv_wf_settings.h"
#include "kiv_wf_util.h"
#include "pc_geom.h"
#include "pc_string.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

using wf_snippet = kiv_glyph;

// A record of plain data copied or zeroed 16 bytes at a time in straight-line code. A whole
// record assigned at once becomes a string instruction (rep movs, rep stos), whose start costs
// more than the copy itself; glyph and word records are copied and cleared once each.
template <class T> inline void wf_copy_record(T *dst, const T *src)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 16 == 0);
    auto *d = reinterpret_cast<unsigned char *>(dst);
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    [ d, s ]<size_t... k>(std::index_sequence<k...>)
    {
        (__builtin_memcpy(d + 16 * k, s + 16 * k, 16), ...);
    }
    (std::make_index_sequence<sizeof(T) / 16>{});
}
// All bytes zero: the value-initialized record for one whose members are numbers and pointers.
template <class T> inline void wf_zero_record(T *dst)
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 16 == 0);
    auto *d = reinterpret_cast<unsigned char *>(dst);
    [d]<size_t... k>(std::index_sequence<k...>) { (__builtin_memset(d + 16 * k, 0, 16), ...); }
    (std::make_index_sequence<sizeof(T) / 16>{});
}

// A word's text: UTF-16 units carved from the page arena (kiv_wf_store.cpp), never
// terminated; written through the word list (wf_set_word_text, wf_append_word_text).
struct wf_word_text {
    uint16_t *units; // null until first written
    uint32_t len;    // units in use
    uint32_t cap;    // units the carved place holds
};

// A glyph's or a word's text read as the strings are (an empty text reads as one zero unit).
template <class T>
concept wf_unit_text = std::same_as<T, kiv_glyph_text> || std::same_as<T, wf_word_text>;

template <wf_unit_text T> inline size_t wf_us_len(const T &t) { return t.len; }
template <wf_unit_text T> inline const uint16_t *wf_us_ptr(const T &t)
{
    static const uint16_t empty = 0;
    return t.len == 0 ? &empty : t.units;
}
template <wf_unit_text T> inline std::string wf_utf8(const T &t)
{
    return wf_utf8(wf_us_ptr(t), wf_us_len(t));
}
// Two texts of the same units, none of them U+FFFD; asked for every new glyph (shadows).
template <wf_unit_text T> inline int wf_same_us_text(const T &a, const T &b)
{
    const size_t n = a.len;
    if (n == 0 || n != b.len)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (a.units[i] != b.units[i] || a.units[i] == 0xFFFD)
            return 0;
    return 1;
}

// Eight doubles: lower left (start point), upper left, upper right, lower right corner, in the
// text's own orientation.
struct wf_box {
    pdc_point c[4];
};

// Word marks besides the snippet marks a word takes from its first snippet.
constexpr uint32_t WF_WM_SUPERSCRIPT = 0x10;
constexpr uint32_t WF_WM_DROPCAP_PARAGRAPH = 0x80;
constexpr uint32_t WF_WM_BULLET = 0x400;
constexpr uint32_t WF_WM_DEHYPHENATED = 0x2000;
constexpr uint32_t WF_WM_HAS_SHADOW = 0x4000;
constexpr uint32_t WF_WM_LINE_FIRST = 0x10000;
constexpr uint32_t WF_WM_LINE_LAST = 0x20000;
constexpr uint32_t WF_WM_ZONE_LAST = 0x40000;
constexpr uint32_t WF_WM_CELL_FIRST = 0x100000;
constexpr uint32_t WF_WM_CELL_LAST = 0x200000;
constexpr uint32_t WF_WM_TABLE_WORD = 0x400000;
constexpr uint32_t WF_WM_CELL_CONTINUED = 0x800000;
constexpr uint32_t WF_WM_PARAGRAPH = 0x1000000;
constexpr uint32_t WF_WM_SMALL_PARAGRAPH = 0x2000000;
constexpr uint32_t WF_WM_RTL = 0x10000000;

// Feature flags of the context.
constexpr uint32_t WF_FF_SINGLECOLUMN = 0x1;
constexpr uint32_t WF_FF_MULTICOLUMN = 0x2;
constexpr uint32_t WF_FF_ZONECHAINING = 0x10;
constexpr uint32_t WF_FF_ZONECHAINING2 = 0x20;
constexpr uint32_t WF_FF_ALWAYS = 0x800;
constexpr uint32_t WF_FF_SHADOWDETECT = 0x1000;
constexpr uint32_t WF_FF_DEHYPHENATE = 0x2000;
constexpr uint32_t WF_FF_WORDSORT = 0x4000;
constexpr uint32_t WF_FF_WORDSORT2 = 0x8000;
constexpr uint32_t WF_FF_USECLASSES = 0x10000;
constexpr uint32_t WF_FF_USEMETRICS = 0x20000;
constexpr uint32_t WF_FF_MERGE = 0x100000;
constexpr uint32_t WF_FF_MERGE2 = 0x200000;

// Pipeline stages.
constexpr int WF_STAGE_INTAKE = 1;
constexpr int WF_STAGE_WORDS = 2;
constexpr int WF_STAGE_ZONES = 3;
constexpr int WF_STAGE_COMBINE1 = 4;
constexpr int WF_STAGE_ZONE_ORDER = 5;
constexpr int WF_STAGE_WORD_ORDER = 6;
constexpr int WF_STAGE_TABLES = 7;
constexpr int WF_STAGE_LAYOUT_GRID = 8;

// A right-to-left run is kept in order by moving each new glyph to the run's start; past this
// many glyphs the run is closed instead, so that a crafted line costs no quadratic work.
constexpr int WF_RTL_RUN_MAX = 1024;

// Log classes of the word finder.
constexpr int WF_LOGG_CLASS = 27;
constexpr int WF_LOGG_SHADOW = 18;

// A run of a line's snippets between wide gaps.
struct wf_snip_cell {
    int first; // position of the cell's first snippet in its line
    int count;
    wf_box box;
    uint32_t marks;
};

// One stored snippet line.
struct wf_snip_line {
    int count;
    int capacity;
    wf_snippet **snips; // reading order; in the page arena
    int ncells;
    int cellcap;
    wf_snip_cell **cells; // in the page arena; entries may be null
    int runstart;
};

// One per glyph of a word: the narrow fields last, so that none pads.
struct wf_word_snip {
    pdc_point start;
    pdc_point end;
    wf_snippet *snip;
    int position;  // in the snippet's line
    int16_t chars; // UTF-16 units of the word's text from this snippet (at most a glyph's)
    int8_t kind;   // 1: gives one character to the word, 2 otherwise
};
static_assert(sizeof(wf_word_snip) == 48, "a word's glyph entry grows only on purpose");

// The linear part (a, b, c, d) of a rotation matrix: a word keeps its last glyph's, and no stage
// reads the translation of it.
struct wf_orient {
    double a, b, c, d;
};
inline pdc_matrix wf_orient_matrix(const wf_orient &o) { return {o.a, o.b, o.c, o.d, 0, 0}; }

// The narrow fields last, so that none pads.
struct wf_word {
    int includebox;
    int line;
    int index;   // in the word list; -1 until added
    int ordered; // position in reading order
    int chain;   // hyphenation chain; -1 none
    int row;
    int column;
    int zoneslot; // strip or zone number + 1; 0 none
    int cellkeys[3];
    int hyphen; // hyphen state
    wf_box box;
    double alpha, beta;
    int fontrun;
    int fontid;
    double fontsize;
    double boxheight;
    int nsnips;
    int snipcap;
    wf_word_snip *snips; // in the page arena
    wf_orient matrix;
    wf_word_text text;
    uint32_t marks;
    uint8_t rotated;   // the first glyph's (bit 1: turned into the upright frame)
    int8_t shadow;     // 1: drawn over another word
    int8_t classbreak; // class break after the word (useclasses)
};
static_assert(sizeof(wf_word) == 224, "a word record grows only on purpose");

// A word's first and last snippet; null for a word without any.
inline wf_snippet *wf_first_snip(const wf_word *w)
{
    return w->nsnips > 0 ? w->snips[0].snip : nullptr;
}
inline wf_snippet *wf_last_snip(const wf_word *w)
{
    return w->nsnips > 0 ? w->snips[w->nsnips - 1].snip : nullptr;
}

// What every stage reads: the page's frame and rotation, the settings, the feature flags and the
// log levels. Set when the word finder starts (wf_take_services, the settings); the stages change
// only `stage`, the layout grid `splitboxes_usable`, and word formation's drop-cap retest
// (wf_fix_dropcap_as_superscript) the drop-cap thresholds, put back after its one test.
struct wf_page_state {
    pdc_core *core = nullptr;
    // what the engine lends (wf_services): its text services and the spare snippet blocks;
    // none owned
    UBiDi *bidi = nullptr;
    const kiv_icu_options *icu = nullptr;
    wf_spare_blocks **spare = nullptr;
    // the page's storage (kiv_wf_util.h): every stage carves its records from it, so it is the
    // one thing of the page state a stage changes freely; released (wf_arena_release) by whoever
    // made the page state, after every record carved from it is done with
    mutable wf_page_arena arena;
    int pagenumber = 0;
    pdc_matrix M{1, 0, 0, 1, 0, 0};
    pdc_matrix Minv{1, 0, 0, 1, 0, 0};
    double pageangle = 0; // degrees
    double pageangle_rad = 0;
    int splitboxes_usable = 0;
    int stage = 0;
    wf_settings set;
    pdc_rectangle pagearea{0, 0, 0, 0};
    int logg[10] = {}; // wordfinder 1..5, shadow 1, zones 1..4
    int strlogg = 0;   // strings log level 1: snippet texts log their writes
    uint32_t features = 0;
};

// Takes what the page gives the word finder: the core, the text services, the page's rotation
// and the page area.
void wf_take_services(wf_page_state *pg, const wf_services &services);

// The whole word finder of a page (kiv_wf.h): every stage's record.
struct wf_context;
// The stages' own records (their headers). A stage's steps take the records they read and
// write, so that a stage runs on records made by hand; only a whole word finder (the driver's,
// or one a test or the fuzz target runs through the stage runner) holds them all.
struct wf_line_store;
struct wf_line_words;
struct wf_word_list;
struct wf_zone_state;
struct wf_cursor;

// ---- text of snippets and words -----------------------------------------------------------
extern const uint16_t wf_hyphen_set[12];
extern const uint16_t phonetic_modifiers[31];

void wf_append_ucval(pdc_us *text, uint16_t unit);
int wf_is_char_in_hyphen_set(const pdc_us *text, long position);
int wf_is_char_in_hyphen_set(const wf_word_text &text, long position);
int wf_is_hyphen_set_unit(uint16_t unit);
// A unit of the hyphen set; letters and digits, nearly every call, answer inline.
inline int wf_is_hyphen_unit(uint16_t unit)
{
    if (unit < 0xAD && unit != 0x2D)
        return 0;
    return wf_is_hyphen_set_unit(unit);
}

// ---- settings asked for every neighbouring pair of glyphs (inline) ------------------------
inline int wf_is_dropcap(const wf_page_state *ctx, double size, double other)
{
    if (other > ctx->set.small_size_limit)
        return size >= ctx->set.dropcapsize;
    return size >= 0.5 * ctx->set.dropcapsize;
}
inline int wf_is_dropcap_ratio(const wf_page_state *ctx, double size, double other)
{
    if (other == 0)
        return 0;
    const double t =
        other > ctx->set.small_size_limit ? ctx->set.dropcapratio : 0.75 * ctx->set.dropcapratio;
    // Neighbours of one size, nearly every pair: with 0 < other and size <= other the rounded
    // quotient is at most 1, below any threshold above 1, and needs no division.
    if (t > 1 && other > 0 && size <= other)
        return 0;
    return size / other >= t;
}
inline int wf_has_custom_attribute(const wf_page_state *ctx, uint32_t mask)
{
    return (ctx->features & mask) == mask;
}

#endif
