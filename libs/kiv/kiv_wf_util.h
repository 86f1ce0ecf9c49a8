// Small helpers shared by the word-finder units.
#ifndef KIV_KIV_WF_UTIL_H
#define KIV_KIV_WF_UTIL_H

#include "pc_core.h"
#include "pc_geom.h"
#include "pc_string.h"
#include "pc_utf16.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// First capacity of the arrays kept per line, cell, strip or zone: a page may have as many of
// them as glyphs, and most hold a few entries.
constexpr int WF_LINE_FIRST = 8;

// Makes room for one more entry: an absent array gets `first` entries, a full one (count + 1
// reaching the capacity) doubles. False after a raise that returned; the array is then as it was.
template <class T>
bool wf_reserve(pdc_core *core, T *&arr, int &cap, int count, const char *tag, int first = 100)
{
    if (arr != nullptr && count + 1 < cap)
        return true;
    int ncap = first;
    if (arr != nullptr) {
        if (cap > INT_MAX / 2 / int(sizeof(T))) {
            kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
            return false;
        }
        ncap = cap * 2;
    }
    return kiv_pdc_grow_array(core, arr, cap, ncap, false, tag);
}

// Room for one more element of a list of blocks, grown by doubling: the push_back after it
// cannot throw (so a block just allocated is never lost), and a long page's list grows in
// linear time.
template <class T> void wf_reserve_one(std::vector<T> &v)
{
    if (v.size() == v.capacity())
        v.reserve(std::max<size_t>(8, 2 * v.capacity()));
}

// ---- the page arena -----------------------------------------------------------------------
// The word finder's storage of one page: records carved one after the other from blocks that
// stay until the page's word finder stops (nothing carved is freed on its own), so that a record
// costs no allocation of its own. A request larger than half a standard block gets a block of
// its own; the others fill standard blocks that double from WF_ARENA_BLOCK_FIRST bytes up to
// WF_ARENA_BLOCK_MAX (below the size that malloc maps on its own).
constexpr size_t WF_ARENA_BLOCK_FIRST = 4096;
constexpr size_t WF_ARENA_BLOCK_MAX = 65536;

struct wf_arena_block {
    char *base; // core allocator
    size_t size;
};

struct wf_page_arena {
    wf_page_arena() = default;
    wf_page_arena(const wf_page_arena &) = delete; // its blocks have one owner
    wf_page_arena &operator=(const wf_page_arena &) = delete;

    std::vector<wf_arena_block> blocks;
    size_t grow = 0; // bytes of the last standard block
    char *next = nullptr;
    size_t left = 0; // bytes after next in the last standard block
};

// Room for `bytes` bytes in a new block (which starts at the allocator's alignment, that of any
// record); null after a raise that returned.
void *wf_arena_take_block(pdc_core *core, wf_page_arena &a, size_t bytes, const char *tag);
// Gives every block back: the arena is empty, and what was carved from it is gone.
void wf_arena_release(pdc_core *core, wf_page_arena &a);

// Room for n records of T (unwritten); null after a raise that returned.
template <class T> T *wf_arena_take(pdc_core *core, wf_page_arena &a, size_t n, const char *tag)
{
    static_assert(std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > size_t(INT_MAX / 2) / sizeof(T)) {
        kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
        return nullptr;
    }
    const size_t bytes = n * sizeof(T);
    const size_t pad = (0 - reinterpret_cast<uintptr_t>(a.next)) & (alignof(T) - 1);
    if (pad + bytes <= a.left) {
        T *p = reinterpret_cast<T *>(a.next + pad);
        a.next += pad + bytes;
        a.left -= pad + bytes;
        return p;
    }
    return static_cast<T *>(wf_arena_take_block(core, a, bytes, tag));
}

// The passes of a cocktail sort (bubbling up, then down, until a pass swaps nothing): callers
// rely on its exact order of comparisons and swaps, which a comparator that is no strict weak
// order makes visible. compare(a, b) > 0 when a goes after b.
template <class T, class C> void wf_cocktail(T *items, int count, C compare)
{
    int lo = 0, hi = count;
    for (;;) {
        --hi;
        if (lo >= hi)
            break;
        bool swapped = false;
        for (int k = lo; k < hi; ++k)
            if (compare(items[k], items[k + 1]) > 0) {
                std::swap(items[k], items[k + 1]);
                swapped = true;
            }
        if (!swapped)
            break;
        swapped = false;
        for (int k = hi; k > lo; --k)
            if (compare(items[k], items[k - 1]) < 0) {
                std::swap(items[k], items[k - 1]);
                swapped = true;
            }
        ++lo;
        if (!swapped)
            break;
    }
}

// std::stable_sort asks for a buffer at every call, however short the range: short ranges are
// sorted by insertion instead. comp must be a strict weak order (as for std::stable_sort); both
// then give the one stable order.
template <class It, class Cmp> void wf_stable_sort(It first, It last, Cmp comp)
{
    if (last - first > 32) {
        std::stable_sort(first, last, comp);
        return;
    }
    for (It i = first; i != last; ++i) {
        auto v = std::move(*i);
        It j = i;
        for (; j != first && comp(v, *(j - 1)); --j)
            *j = std::move(*(j - 1));
        *j = std::move(v);
    }
}

// A comparison of the shape the word and row orders use: items of lower group first; then by
// level `r` within a tolerance, min(h_a, h_b): a level higher by more goes first; otherwise by
// `x` ascending, then (with by_level) the higher level first; else the two are equal. The
// tolerance makes it no strict weak order in general, and then only the cocktail passes give
// the order. wf_band_order finds whether, on the items given, it is one: the levels of each
// group fall into bands, each narrower than the tolerance of any of its items and each item
// farther than its own tolerance from every band below; then the comparison orders by (group,
// band from the top, x[, level]) and the stable sort in that order is the order the passes
// end in (they swap only neighbours that compare out of order). Gives the positions of the
// items in that order, or false (no bands, or a value that is no number).
struct wf_band_item {
    long long group[4];
    double r, h, x;
};

inline bool wf_band_order(const std::vector<wf_band_item> &v, bool by_level,
                          std::vector<int> &order)
{
    const int n = int(v.size());
    order.resize(size_t(n));
    // The keys of both sorts side by side: a dense rank of the group (groups compared once
    // here, not at every comparison), the band once known, the level and the position.
    struct key {
        int group, band, at;
        double r, x;
    };
    std::vector<key> k(static_cast<size_t>(n));
    bool onegroup = true;
    for (int i = 0; i < n; ++i) {
        const wf_band_item &it = v[size_t(i)];
        if (!std::isfinite(it.r) || !std::isfinite(it.x) || !std::isfinite(it.h) || !(it.h >= 0))
            return false;
        k[size_t(i)] = {0, 0, i, it.r, it.x};
        onegroup = onegroup && std::equal(it.group, it.group + 4, v[0].group);
    }
    if (!onegroup) {
        for (int i = 0; i < n; ++i)
            order[size_t(i)] = i;
        auto group_less = [&v](int a, int b) {
            const wf_band_item &p = v[size_t(a)], &q = v[size_t(b)];
            return std::lexicographical_compare(p.group, p.group + 4, q.group, q.group + 4);
        };
        std::sort(order.begin(), order.end(), group_less);
        int rank = 0;
        for (int j = 0; j < n; ++j) {
            if (j > 0 && group_less(order[size_t(j - 1)], order[size_t(j)]))
                ++rank;
            k[size_t(order[size_t(j)])].group = rank;
        }
    }
    // by group, then by level
    std::sort(k.begin(), k.end(), [](const key &a, const key &b) {
        if (a.group != b.group)
            return a.group < b.group;
        return a.r < b.r || (a.r == b.r && a.at < b.at);
    });
    // Bands in that order: a new one where the group changes or the level rises by more than
    // the tolerance of the pair. Each must be narrower than the tolerance of any of its items,
    // and an item of a band with one below in its group is held against the top of that band:
    // a pair in two bands is apart by more than min(h_a, h_b) when it is by more than the upper
    // item's h.
    int nb = 0;
    double lo = 0, hmin = 0, below = 0;
    bool has_below = false;
    for (int j = 0; j < n; ++j) {
        key &e = k[size_t(j)];
        const double h = v[size_t(e.at)].h;
        const bool fresh = j == 0 || k[size_t(j - 1)].group != e.group ||
                           e.r - k[size_t(j - 1)].r > std::min(h, v[size_t(k[size_t(j - 1)].at)].h);
        if (fresh) {
            if (j > 0) {
                if (!(k[size_t(j - 1)].r - lo <= hmin))
                    return false;
                has_below = k[size_t(j - 1)].group == e.group;
                below = k[size_t(j - 1)].r;
            }
            ++nb;
            lo = e.r;
            hmin = h;
        }
        hmin = std::min(hmin, h);
        if (has_below && !(e.r - below > h))
            return false;
        e.band = -(nb - 1); // higher bands first
    }
    if (n > 0 && !(k[size_t(n - 1)].r - lo <= hmin))
        return false;
    // by group, band from the top, x[, level], then position: the stable order
    std::sort(k.begin(), k.end(), [by_level](const key &a, const key &b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.band != b.band)
            return a.band < b.band;
        if (a.x != b.x)
            return a.x < b.x;
        if (by_level && a.r != b.r)
            return a.r > b.r;
        return a.at < b.at;
    });
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = k[size_t(i)].at;
    return true;
}

// Snippet texts are read for every glyph at every step: these read the string in place, as
// kiv_pdc_us_length and kiv_pdc_us_get_cptr do (an empty string reads as one zero unit).
// The frame of a grid of buckets over a rectangle, for finding the boxes near a place without a
// look at every box: buckets about as large as a typical box (cw x ch), at most about 4 per box.
struct wf_grid_frame {
    int gx = 0, gy = 0;
    double ox = 0, oy = 0, sx = 0, sy = 0;

    // Coordinates a grid can take: rounding of the margins added to them stays far below a point.
    static bool usable(const pdc_rectangle &r)
    {
        constexpr double BIG = 1e8;
        return std::fabs(r.llx) <= BIG && std::fabs(r.lly) <= BIG && std::fabs(r.urx) <= BIG &&
               std::fabs(r.ury) <= BIG;
    }

    // false: no frame fits (the extent or the typical size are no usable numbers)
    bool set(const pdc_rectangle &all, double cw, double ch, size_t boxes)
    {
        if (!usable(all) || !std::isfinite(cw) || !std::isfinite(ch))
            return false;
        cw = std::max(cw, 1e-3);
        ch = std::max(ch, 1e-3);
        const double cap = std::max(4.0 * double(boxes), 16.0);
        double x = std::clamp((all.urx - all.llx) / cw, 1.0, 4096.0);
        double y = std::clamp((all.ury - all.lly) / ch, 1.0, 4096.0);
        while (x * y > cap) {
            x = std::max(1.0, x / 2);
            y = std::max(1.0, y / 2);
        }
        gx = int(x);
        gy = int(y);
        ox = all.llx;
        oy = all.lly;
        sx = double(gx) / std::max(all.urx - all.llx, 1e-9);
        sy = double(gy) / std::max(all.ury - all.lly, 1e-9);
        return std::isfinite(sx) && std::isfinite(sy);
    }

    size_t cells() const { return size_t(gx) * size_t(gy); }
    size_t cell(int x, int y) const { return size_t(y) * size_t(gx) + size_t(x); }

    // The buckets r covers; bounds outside the grid fall into its edge buckets.
    void range(const pdc_rectangle &r, int *x0, int *y0, int *x1, int *y1) const
    {
        auto cx = [this](double v) {
            const double c = std::floor((v - ox) * sx);
            return int(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, double(gx - 1)));
        };
        auto cy = [this](double v) {
            const double c = std::floor((v - oy) * sy);
            return int(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, double(gy - 1)));
        };
        *x0 = cx(r.llx);
        *x1 = cx(r.urx);
        *y0 = cy(r.lly);
        *y1 = cy(r.ury);
    }
};

// The buckets of a grid (wf_grid_frame), each a list of ids in the order of entry, all through
// one array of entries (no allocation per bucket). An id entered into many buckets takes an
// entry in each; full() says when another entry could no longer be numbered.
class wf_bucket_lists
{
  public:
    // ncells empty buckets (none: no grid), the entries gone
    void reset(size_t ncells)
    {
        heads_.assign(ncells, {-1, -1});
        entries_.clear();
    }
    bool empty() const { return heads_.empty(); }
    // whether n more entries would pass what an int can number
    bool full(size_t n) const { return entries_.size() + n >= size_t(INT_MAX); }

    void append(size_t cell, int id)
    {
        head &b = heads_[cell];
        const int at = int(entries_.size());
        entries_.push_back({id, -1});
        if (b.last < 0)
            b.first = at;
        else
            entries_[size_t(b.last)].next = at;
        b.last = at;
    }

    // Calls f with every id of the bucket, in the order of entry.
    template <class F> void each(size_t cell, F f) const
    {
        for (int e = heads_[cell].first; e >= 0; e = entries_[size_t(e)].next)
            f(entries_[size_t(e)].id);
    }

  private:
    struct head {
        int first, last; // entries; -1 none
    };
    struct entry {
        int id, next;
    };
    std::vector<head> heads_;
    std::vector<entry> entries_;
};

// The median of a non-empty list (the list is reordered).
inline double wf_median(std::vector<double> &v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

inline size_t wf_us_len(const pdc_us *s) { return s != nullptr ? s->len : 0; }
inline const uint16_t *wf_us_ptr(const pdc_us *s)
{
    static const uint16_t empty = 0;
    if (s == nullptr || s->len == 0)
        return &empty;
    return s->heap != nullptr ? s->heap : s->buf;
}

// UTF-8 of n UTF-16 units, for log lines.
inline std::string wf_utf8(const uint16_t *p, size_t n)
{
    std::string out;
    pdc_utf16_to_utf8(out, p, n);
    return out;
}
inline std::string wf_utf8(const pdc_us *s) { return wf_utf8(wf_us_ptr(s), wf_us_len(s)); }

// Two texts of the same units, none of them U+FFFD; asked for every new glyph (shadows).
inline int wf_same_us_text(const pdc_us *a, const pdc_us *b)
{
    size_t n = wf_us_len(a);
    if (n == 0 || n != wf_us_len(b))
        return 0;
    const uint16_t *pa = wf_us_ptr(a), *pb = wf_us_ptr(b);
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i] || pa[i] == 0xFFFD)
            return 0;
    return 1;
}

#endif
