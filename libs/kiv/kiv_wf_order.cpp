// Word order inside zones, the first and last word of every text line and zone, dehyphenation
// across line ends, right-to-left lines in logical order and table-cell boundaries.
#include "kiv_wf_order.h"

#include "kiv_icu.h"
#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "kiv_wf_zones.h"
#include "pc_logging.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unicode/uchar.h>
#include <vector>

namespace
{

const wf_word *W(const void *p) { return static_cast<const wf_word *>(p); }

bool has_text(const wf_word *w) { return wf_us_len(w->text) > 0; }

// The order of two words whose boxes are given (corners in reading frame).
int compare_boxes(const wf_word *a, const wf_word *b, const wf_box &A, const wf_box &B,
                  const wf_page_state *pg)
{
    const double ha = A.c[1].y - A.c[0].y, hb = B.c[1].y - B.c[0].y;
    const uint32_t m = a->marks | b->marks;
    double h;
    if (m & KIV_GM_SUBSCRIPT)
        h = std::max(ha / 2, hb / 2);
    else if (m & KIV_GM_SUPERSCRIPT)
        h = std::min(ha, hb);
    else
        h = std::min(ha / 2, hb / 2);
    const bool tops = (m & (KIV_GM_SUPERSCRIPT | KIV_GM_HUGECAPITAL)) ||
                      (pg != nullptr && (wf_is_dropcap(pg, a->fontsize, b->fontsize) ||
                                         wf_is_dropcap(pg, b->fontsize, a->fontsize)));
    const double ra = tops ? std::max(A.c[1].y, A.c[2].y) : std::min(A.c[0].y, A.c[3].y);
    const double rb = tops ? std::max(B.c[1].y, B.c[2].y) : std::min(B.c[0].y, B.c[3].y);
    if (rb - ra > h)
        return 1;
    if (ra - rb > h)
        return -1;
    if (A.c[1].x < B.c[1].x)
        return -1;
    if (A.c[1].x > B.c[1].x)
        return 1;
    return 0;
}

int compare_keys(const wf_word *a, const wf_word *b)
{
    if (a->zoneslot != b->zoneslot)
        return a->zoneslot < b->zoneslot ? -1 : 1;
    for (int k = 0; k < 3; ++k)
        if (a->cellkeys[k] != b->cellkeys[k])
            return a->cellkeys[k] < b->cellkeys[k] ? -1 : 1;
    return 0;
}

// Subscript clean-up for a word just passed to the line-break step; zone holds the zone's words
// in the order they are taken, at the word's position.
void subscript_cleanup(std::span<wf_word *> zone, size_t at)
{
    wf_word *w = zone[at];
    if (!(w->marks & KIV_GM_SUBSCRIPT))
        return;
    if (w->marks & WF_WM_LINE_FIRST) {
        for (size_t k = at;
             k < zone.size() && zone[k] != nullptr && (zone[k]->marks & KIV_GM_SUBSCRIPT); ++k)
            wf_clear_word_attribute(zone[k], KIV_GM_SUBSCRIPT);
    }
    if (w->marks & WF_WM_LINE_LAST) {
        int count = 0;
        size_t k = at + 1;
        while (k-- > 0 && count < 3) {
            wf_word *x = zone[k];
            if (x == nullptr)
                continue;
            if (!(x->marks & KIV_GM_SUBSCRIPT))
                break;
            if (wf_us_len(x->text) >= 2)
                ++count;
        }
        if (count > 2) {
            for (size_t j = at + 1; j-- > 0;) {
                wf_word *x = zone[j];
                if (x == nullptr)
                    continue;
                if (!(x->marks & KIV_GM_SUBSCRIPT))
                    break;
                wf_clear_word_attribute(x, KIV_GM_SUBSCRIPT);
            }
        }
    }
}

// The logical order of text, unit by unit, each cluster's units in their own order, and the
// level of each logical position; false when the bidi step failed.
bool logical(const wf_page_state *pg, int direction, std::u16string_view in,
             const std::vector<int32_t> &cluster, std::vector<int32_t> &order,
             std::vector<uint8_t> &levels)
{
    if (pg->bidi == nullptr)
        return false;
    return kiv_get_logical_order(pg->core, pg->bidi, direction, in, order, &cluster, &levels);
}

// Brackets of a text that find no partner.
int unpaired_brackets(std::u16string_view text)
{
    std::vector<UChar32> open;
    int lone = 0;
    for (char16_t c : text) {
        const UBidiPairedBracketType t =
            UBidiPairedBracketType(u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE));
        if (t == U_BPT_OPEN) {
            open.push_back(u_getBidiPairedBracket(c));
        } else if (t == U_BPT_CLOSE) {
            if (!open.empty() && open.back() == UChar32(c))
                open.pop_back();
            else
                ++lone;
        }
    }
    return lone + int(open.size());
}

// Writers differ in the value a mirrored bracket carries: the character the text holds, or the
// one its glyph shows. Right-to-left brackets take their mirror when that pairs more of the
// line's brackets.
void mirror_brackets(std::u16string &text, const std::vector<uint8_t> &levels)
{
    if (levels.size() != text.size())
        return;
    std::u16string m = text;
    bool any = false;
    for (size_t i = 0; i < m.size(); ++i)
        if ((levels[i] & 1) &&
            u_getIntPropertyValue(m[i], UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE) {
            const UChar32 c = u_charMirror(m[i]);
            if (c != m[i] && c <= 0xFFFF) {
                m[i] = char16_t(c);
                any = true;
            }
        }
    if (!any || unpaired_brackets(m) >= unpaired_brackets(text))
        return;
    // the line keeps its characters: as many brackets of each kind as before
    std::u16string a = text, b = m;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b)
        text = m;
}

// Puts the words of one line [b, e) into logical order. The line is reordered as one text, so
// that each word's units take the order they have in the line (a word's digits, separators and
// neutral signs read as their neighbours make them), and no unit is lost or added. Each glyph's
// units are a cluster (a ligature's letters, a letter and its marks) that keeps its own order.
void logical_line(const wf_page_state *pg, wf_word_list *wlist, std::vector<wf_word *> &out,
                  size_t b, size_t e)
{
    const int level = pg->set.bidilevel;
    std::vector<size_t> idx; // positions of words with text
    int rtlwords = 0;
    for (size_t k = b; k < e; ++k)
        if (has_text(out[k])) {
            idx.push_back(k);
            if (out[k]->marks & WF_WM_RTL)
                ++rtlwords;
        }
    if (idx.empty())
        return;
    std::u16string joined;
    std::vector<int32_t> owner;   // word (index into idx) of each unit of the joined string
    std::vector<int32_t> cluster; // glyph of each unit, numbered along the line
    int32_t glyph = 0;
    for (size_t j = 0; j < idx.size(); ++j) {
        if (j > 0) {
            // a blank between words, as the page shows one: numbers on both sides stay apart
            joined.push_back(u' ');
            owner.push_back(-1);
            cluster.push_back(glyph++);
        }
        const wf_word *w = out[idx[j]];
        const size_t n = wf_us_len(w->text);
        joined.append(reinterpret_cast<const char16_t *>(wf_us_ptr(w->text)), n);
        owner.insert(owner.end(), n, int32_t(j));
        // the word's text is its glyphs' texts one after the other; where it is not, each unit
        // is a cluster of its own
        size_t at = 0;
        for (int i = 0; i < w->nsnips && at <= n; ++i)
            at += wf_us_len(w->snips[i].snip->text);
        if (at == n) {
            for (int i = 0; i < w->nsnips; ++i) {
                const size_t m = wf_us_len(w->snips[i].snip->text);
                cluster.insert(cluster.end(), m, glyph);
                glyph += m > 0 ? 1 : 0;
            }
        } else {
            for (size_t k = 0; k < n; ++k)
                cluster.push_back(glyph++);
        }
    }
    int dir;
    if (level == 2 || (level == 0 && 2 * rtlwords >= int(idx.size())))
        dir = 2;
    else
        dir = level;
    std::vector<int32_t> map;
    std::vector<uint8_t> levels;
    if (!logical(pg, dir, joined, cluster, map, levels))
        return;
    std::u16string line(map.size(), u'\0');
    for (size_t k = 0; k < map.size(); ++k)
        line[k] = joined[size_t(map[k])];
    mirror_brackets(line, levels);
    // A word is read where its first letter or digit comes (a sign at its edge may belong to the
    // run beside it: the bracket or comma a right-to-left line sets at a Latin word's side), a
    // word of signs alone where its first unit comes; its text is its units in the order they
    // come.
    std::vector<std::u16string> texts(idx.size());
    std::vector<size_t> first(idx.size(), map.size()), strong(idx.size(), map.size());
    for (size_t k = 0; k < map.size(); ++k) {
        const int32_t j = owner[size_t(map[k])];
        if (j < 0)
            continue;
        first[size_t(j)] = std::min(first[size_t(j)], k);
        const UCharDirection d = u_charDirection(line[k]);
        if (d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC ||
            d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER)
            strong[size_t(j)] = std::min(strong[size_t(j)], k);
        texts[size_t(j)].push_back(line[k]);
    }
    std::vector<size_t> rank(idx.size());
    for (size_t j = 0; j < idx.size(); ++j)
        rank[j] = j;
    auto key = [&](size_t j) { return strong[j] < map.size() ? strong[j] : first[j]; };
    std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    std::vector<wf_word *> order;
    order.reserve(idx.size());
    for (size_t j : rank)
        order.push_back(out[idx[j]]);
    for (size_t j = 0; j < idx.size(); ++j) {
        wf_word *w = out[idx[j]];
        const std::u16string_view in(reinterpret_cast<const char16_t *>(wf_us_ptr(w->text)),
                                     wf_us_len(w->text));
        if (texts[j] != in) {
            wf_set_word_text(pg, wlist, w, reinterpret_cast<const uint16_t *>(texts[j].data()),
                             texts[j].size());
            wlist->reordered = 1;
        }
    }

    const bool zonelast = (out[idx.back()]->marks & WF_WM_ZONE_LAST) != 0;
    for (size_t j = 0; j < idx.size(); ++j) {
        wf_word *w = order[j];
        w->marks &= ~(WF_WM_LINE_FIRST | WF_WM_LINE_LAST | WF_WM_ZONE_LAST);
        if (j == 0)
            w->marks |= WF_WM_LINE_FIRST;
        if (j + 1 == idx.size()) {
            w->marks |= WF_WM_LINE_LAST;
            if (zonelast)
                w->marks |= WF_WM_ZONE_LAST;
        }
        out[idx[j]] = w;
    }
}

} // namespace

void wf_fix_superscript_as_dropcap(const wf_page_state *pg, wf_word_list *wlist)
{
    for (int i = 0; i < wlist->nwords; ++i) {
        wf_word *w = wlist->words[i];
        if (w->nsnips < 2)
            continue;
        wf_snippet *last = w->snips[w->nsnips - 1].snip;
        if (last->marks & KIV_GM_HUGECAPITAL) {
            last->marks &= ~KIV_GM_HUGECAPITAL;
            if (wf_us_len(w->text) < 3)
                w->snips[0].snip->marks |= KIV_GM_HUGECAPITAL;
        }
        for (int k = 1; k + 1 < w->nsnips; ++k) {
            wf_snippet *s = w->snips[k].snip;
            if (!(s->marks & KIV_GM_HUGECAPITAL))
                continue;
            s->marks &= ~KIV_GM_HUGECAPITAL;
            if (pg->set.superscript != 0)
                w->snips[k + 1].snip->marks |= KIV_GM_SUPERSCRIPT;
        }
    }
}

void wf_update_word_zone_index(wf_word_list *wlist, int oldzone, int newzone)
{
    if (oldzone == newzone)
        return;
    for (int i = 0; i < wlist->nwords; ++i)
        if (wlist->words[i]->zoneslot - 1 == oldzone)
            wlist->words[i]->zoneslot = newzone + 1;
}

int words_pair_compare_YX(const void *pa, const void *pb, void *vctx)
{
    const wf_word *a = W(pa), *b = W(pb);
    wf_box A, B;
    wf_normalize_box(&a->box, &A);
    wf_normalize_box(&b->box, &B);
    const int k = compare_keys(a, b);
    if (k != 0)
        return k;
    return compare_boxes(a, b, A, B, static_cast<const wf_page_state *>(vctx));
}

int words_pair_compare_YX_rotate(const void *pa, const void *pb, void *vctx)
{
    const wf_word *a = W(pa), *b = W(pb);
    if (a->zoneslot != b->zoneslot)
        return a->zoneslot < b->zoneslot ? -1 : 1;
    const pdc_matrix ta{a->matrix.a, -a->matrix.b, -a->matrix.c, a->matrix.d, 10000, 10000};
    const pdc_matrix tb{b->matrix.a, -b->matrix.b, -b->matrix.c, b->matrix.d, 10000, 10000};
    wf_box A, B;
    wf_transform_box(&ta, &a->box, &A);
    wf_transform_box(&tb, &b->box, &B);
    return compare_boxes(a, b, A, B, static_cast<const wf_page_state *>(vctx));
}

namespace
{

// Rule 18, line_goes_on_after_raised (the list heads kiv_wf_zone_order.cpp): without superscript
// marks a word p that ends raised or lowered ("x2") is measured from the baseline it starts on,
// when the next word, whose first glyph is F, starts on that baseline (within a tenth of the size
// s): the offset across the line from that baseline in c0.
bool line_goes_on_after_raised(const wf_page_state *pg, const wf_word *p, const wf_snippet *F,
                               double s, double *c0)
{
    const wf_snippet *P0 = wf_first_snip(p);
    if (pg->set.superscript != 0 || P0 == nullptr || F == nullptr)
        return false;
    double a0;
    wf_find_linear_xy_offsets(P0->tm.e, P0->tm.f, p->alpha, F->tm.e, F->tm.f, &a0, c0);
    return std::fabs(*c0) <= 0.1 * s;
}

} // namespace

void wf_update_words_linebreak(const wf_page_state *pg, int samezone, wf_word **ordered, int count,
                               wf_word *n)
{
    if (n == nullptr || ordered == nullptr || count <= 0)
        return;
    wf_word *p = ordered[count - 1];
    if (p == nullptr || (samezone && p->zoneslot != n->zoneslot))
        return;
    const wf_word *base = p;
    if (p->marks & KIV_GM_SUPERSCRIPT) {
        base = nullptr;
        for (int k = count - 1; k >= 0; --k) {
            const wf_word *x = ordered[k];
            const wf_snippet *ls = x != nullptr ? wf_last_snip(x) : nullptr;
            if (x != nullptr && has_text(x) && ls != nullptr && !(ls->marks & KIV_GM_SUPERSCRIPT)) {
                base = x;
                break;
            }
        }
    }
    if (!has_text(p) || !has_text(n) || p->nsnips == 0 || p->shadow || n->shadow)
        return;
    const wf_snippet *L = wf_last_snip(p);
    const wf_snippet *F = wf_first_snip(n);
    const double sw = F != nullptr ? F->spacewidth : 0;
    const bool near_raised =
        (L->marks & KIV_GM_SUPERSCRIPT) ||
        (F != nullptr && (F->marks & (KIV_GM_SUBSCRIPT | KIV_GM_NEXT_TO_DIACRITIC)));
    const double factor = near_raised ? 0.8 : 0.4;
    const double s = std::fabs(p->fontsize - n->fontsize) > 2.0
                         ? std::min(p->fontsize, n->fontsize)
                         : std::max(p->fontsize, n->fontsize);
    const double lim = s * factor;
    double a, c, c0;
    wf_find_linear_xy_offsets(p->box.c[3].x, p->box.c[3].y, p->alpha, n->box.c[0].x, n->box.c[0].y,
                              &a, &c);
    if (std::fabs(c) > lim && line_goes_on_after_raised(pg, p, F, s, &c0))
        c = c0;
    if (std::fabs(c) <= lim) {
        if (!(p->marks & (KIV_GM_DEHYPHENATED | WF_WM_DEHYPHENATED)) && std::fabs(a) < 20.0 * sw)
            p->marks &= ~(WF_WM_LINE_LAST | WF_WM_ZONE_LAST);
        return;
    }
    const bool lsup = (L->marks & KIV_GM_SUPERSCRIPT) != 0;
    const bool fsup = F != nullptr && (F->marks & KIV_GM_SUPERSCRIPT);
    if (!lsup && !fsup) {
        p->marks |= WF_WM_LINE_LAST;
        n->marks |= WF_WM_LINE_FIRST;
        const size_t pl = wf_us_len(p->text);
        if (pl < 3 || (n->marks & KIV_GM_DEHYPHENATED) || (p->marks & WF_WM_DEHYPHENATED) ||
            !(pg->features & WF_FF_DEHYPHENATE) ||
            !wf_is_char_in_hyphen_set(p->text, long(pl) - 1) || p->nsnips < 2 ||
            !wf_is_afterhyphen_snippet(n, p))
            return;
        if (kiv_pdc_logg_is_enabled(pg->core, 4, WF_LOGG_CLASS))
            kiv_pdc_logg(pg->core, "\n\tHyphen found between \"%s\" and \"%s\"",
                         wf_utf8(p->text).c_str(), wf_utf8(n->text).c_str());
        p->marks |= WF_WM_DEHYPHENATED;
        wf_words_set_hyphen_flags(p, n);
        n->hyphen = p->hyphen + 2;
        p->hyphen += 1;
        return;
    }
    if (base != nullptr) {
        wf_find_linear_xy_offsets(base->box.c[3].x, base->box.c[3].y, p->alpha, n->box.c[0].x,
                                  n->box.c[0].y, &a, &c);
        if (std::fabs(c) > lim && a < -lim) {
            p->marks |= WF_WM_LINE_LAST;
            n->marks |= WF_WM_LINE_FIRST;
        }
    }
}

namespace
{

// A word with the box the word comparators look at, made once before a sort.
struct boxed_word {
    wf_word *w;
    wf_box box;
};

// The words of a zone in reading order: the passes of wf_cocktail_sort with words_pair_compare_YX
// (or _rotate), each word's box normalised (or turned) once instead of at every comparison.
void sort_zone_words(const wf_page_state *pg, std::span<wf_word *> coll, bool turned)
{
    std::vector<boxed_word> v(coll.size());
    for (size_t i = 0; i < coll.size(); ++i) {
        wf_word *w = coll[i];
        v[i].w = w;
        if (turned) {
            const pdc_matrix t{w->matrix.a, -w->matrix.b, -w->matrix.c, w->matrix.d, 10000, 10000};
            wf_transform_box(&t, &w->box, &v[i].box);
        } else {
            wf_normalize_box(&w->box, &v[i].box);
        }
    }
    const wf_page_state *c = pg;
    {
        // the order the passes end in, found by a sort where the comparison allows
        std::vector<const wf_word *> ws(v.size());
        std::vector<const wf_box *> bs(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            ws[i] = v[i].w;
            bs[i] = &v[i].box;
        }
        std::vector<int> order;
        if (wf_word_band_order(pg, ws.data(), bs.data(), int(v.size()), turned, order)) {
            for (size_t i = 0; i < coll.size(); ++i)
                coll[i] = v[size_t(order[i])].w;
            return;
        }
    }
    if (turned)
        wf_cocktail(v.data(), int(v.size()), [c](const boxed_word &a, const boxed_word &b) {
            if (a.w->zoneslot != b.w->zoneslot)
                return a.w->zoneslot < b.w->zoneslot ? -1 : 1;
            return compare_boxes(a.w, b.w, a.box, b.box, c);
        });
    else
        wf_cocktail(v.data(), int(v.size()), [c](const boxed_word &a, const boxed_word &b) {
            const int k = compare_keys(a.w, b.w);
            return k != 0 ? k : compare_boxes(a.w, b.w, a.box, b.box, c);
        });
    for (size_t i = 0; i < coll.size(); ++i)
        coll[i] = v[i].w;
}

} // namespace

void wf_cocktail_sort(void **items, int count, int (*compare)(const void *, const void *, void *),
                      void *ctx)
{
    wf_cocktail(items, count,
                [compare, ctx](const void *a, const void *b) { return compare(a, b, ctx); });
}

void wf_sort_words(const wf_page_state *pg, wf_word_list *wlist, wf_zone_state *zstate)
{
    wf_ls_finder *fin = zstate->finder;
    if (fin == nullptr || fin->nzones == 0 || wlist->nwords == 0)
        return;
    // The words of each zone in word-list order: one run per zone slot of the words sorted
    // stably by their slot (a zone met twice finds its run as the first visit left it). The runs
    // are found once, before any visit: a visit takes words out of its run (a hyphenated word's
    // continuation moved ahead leaves an empty place), so the words cannot be searched later.
    std::vector<wf_word *> byzone(wlist->words, wlist->words + wlist->nwords);
    std::stable_sort(byzone.begin(), byzone.end(),
                     [](const wf_word *a, const wf_word *b) { return a->zoneslot < b->zoneslot; });
    struct zone_run {
        int64_t number;
        size_t begin, end;
    };
    std::vector<zone_run> runs;
    for (size_t i = 0; i < byzone.size();) {
        const int64_t number = int64_t(byzone[i]->zoneslot) - 1;
        size_t j = i + 1;
        while (j < byzone.size() && int64_t(byzone[j]->zoneslot) - 1 == number)
            ++j;
        runs.push_back({number, i, j});
        i = j;
    }
    const auto zone_words = [&byzone, &runs](int number) {
        auto it = std::partition_point(runs.begin(), runs.end(),
                                       [&](const zone_run &r) { return r.number < number; });
        if (it == runs.end() || it->number != number)
            return std::span<wf_word *>();
        return std::span<wf_word *>(byzone.data() + it->begin, byzone.data() + it->end);
    };
    // The first zone of each number, by number.
    std::vector<const wf_zone *> zones;
    zones.reserve(size_t(fin->nzones));
    for (int z = 0; z < fin->nzones; ++z)
        if (fin->zones[z]->number >= 0)
            zones.push_back(fin->zones[z]);
    wf_stable_sort(zones.begin(), zones.end(),
                   [](const wf_zone *a, const wf_zone *b) { return a->number < b->number; });
    const auto zone_of = [&zones](int64_t number) -> const wf_zone * {
        auto it = std::partition_point(zones.begin(), zones.end(),
                                       [&](const wf_zone *z) { return z->number < number; });
        return it != zones.end() && (*it)->number == number ? *it : nullptr;
    };

    const bool shadows = wf_has_custom_attribute(pg, WF_FF_SHADOWDETECT) != 0;
    std::vector<wf_word *> out;
    out.reserve(size_t(wlist->nwords));
    auto linebreak = [&](wf_word *w) {
        wf_update_words_linebreak(pg, 1, out.data(), int(out.size()), w);
    };
    for (int z = 0; z < fin->nzones; ++z) {
        const wf_zone *zone = fin->zones[z];
        if (zone->number < 0)
            continue;
        const std::span<wf_word *> coll = zone_words(zone->number);
        if (coll.empty())
            continue;
        const size_t zonestart = out.size();
        if (pg->set.wordsort != 2 && !zone->hastable && (zone->flags & 3)) {
            coll[0]->marks |= WF_WM_LINE_FIRST;
            for (size_t k = 0; k < coll.size(); ++k) {
                wf_word *w = coll[k];
                if (!out.empty()) {
                    if (shadows)
                        wf_check_words_pair_overlapping(pg, out.back(), w);
                    linebreak(w);
                    subscript_cleanup(coll, k);
                }
                w->shadow = 0;
                out.push_back(w);
            }
        } else {
            for (wf_word *w : coll)
                w->shadow = 0;
            if (coll.size() >= 2 && pg->set.wordsort != 0)
                sort_zone_words(pg, coll, zone->angle != 0);
            wf_word **cw = coll.data();
            const int cn = int(coll.size());
            if (shadows)
                wf_check_words_overlapping(pg, cw, cn);
            if (pg->set.mergescatteredwords && wf_merge_scattered_words(pg, wlist, cw, cn) > 0 &&
                shadows)
                wf_check_words_overlapping(pg, cw, cn);
            for (size_t k = 0; k < coll.size(); ++k) {
                wf_word *w = coll[k];
                if (w == nullptr)
                    continue;
                wf_word *last = out.size() > zonestart ? out.back() : nullptr;
                if (!w->shadow && last != nullptr && last->hyphen > 0 &&
                    !(w->hyphen == last->hyphen + 1 && w->chain == last->chain + 1)) {
                    // Bring the continuation of a hyphenated word, with the rest of its line,
                    // right behind it.
                    size_t x = k + 1;
                    for (; x < coll.size(); ++x)
                        if (coll[x] != nullptr && !coll[x]->shadow &&
                            coll[x]->hyphen == last->hyphen + 1 &&
                            coll[x]->chain == last->chain + 1)
                            break;
                    if (x < coll.size()) {
                        linebreak(coll[x]);
                        out.push_back(coll[x]);
                        coll[x] = nullptr;
                        for (size_t y = x + 1; y < coll.size(); ++y) {
                            if (coll[y] == nullptr)
                                continue;
                            linebreak(coll[y]);
                            if (coll[y]->marks & WF_WM_LINE_FIRST)
                                break;
                            out.push_back(coll[y]);
                            coll[y] = nullptr;
                        }
                    }
                }
                if (out.size() == zonestart)
                    w->marks |= WF_WM_LINE_FIRST;
                else {
                    linebreak(w);
                    subscript_cleanup(coll, k);
                }
                out.push_back(w);
            }
        }
        if (!out.empty())
            out.back()->marks |= WF_WM_ZONE_LAST;
    }
    // Words outside every zone: keep the word-formation order.
    if (out.size() != size_t(wlist->nwords))
        return;
    for (size_t i = 0; i < out.size(); ++i)
        out[i]->ordered = int(i);

    if (pg->set.bidi == 0 && wlist->rtl_words > 0) {
        size_t b = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const bool end = (out[i]->marks & (WF_WM_LINE_LAST | WF_WM_ZONE_LAST)) != 0;
            // The page's last words form a line even without an end mark.
            if (end || i + 1 == out.size()) {
                logical_line(pg, wlist, out, b, i + 1);
                b = i + 1;
            }
        }
    }

    // Right-to-left lines may have moved words: positions follow the final order.
    for (size_t i = 0; i < out.size(); ++i)
        out[i]->ordered = int(i);

    out[0]->marks |= WF_WM_CELL_FIRST;
    if (pg->set.tabledetect) {
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            wf_word *a = out[i], *b = out[i + 1];
            if (a->zoneslot != b->zoneslot || a->row == -1 || b->row == -1)
                continue;
            const wf_zone *z = zone_of(int64_t(a->zoneslot) - 1);
            if (z == nullptr || !z->hastable)
                continue;
            if (a->row != b->row || a->column != b->column) {
                a->marks |= WF_WM_CELL_LAST;
                b->marks |= WF_WM_CELL_FIRST;
            }
        }
    }
    wf_set_paragraph(pg, zstate, out.data(), int(out.size()));
    for (size_t i = 0; i < out.size(); ++i)
        wlist->words[i] = out[i];
}
