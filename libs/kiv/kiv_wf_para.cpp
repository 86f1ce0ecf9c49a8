// Cleaning and structuring steps of word order: shadow words (a word drawn twice, or over a piece
// of itself), scattered words put back together, and paragraph starts.
#include "kiv_wf_order.h"
#include "kiv_wf_util.h"
#include "kiv_wf_words.h"
#include "kiv_wf_zones.h"
#include "pc_logging.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <vector>

namespace
{

constexpr double pi = std::numbers::pi;
// The Unicode replacement character stands for text that could not be mapped, so two of them prove
// nothing about equal words. The text tests below treat it as a mismatch.
constexpr uint16_t replacement = 0xFFFD;

bool logging(const wf_page_state *pg, int level, int cls)
{
    return pg->core != nullptr && kiv_pdc_logg_is_enabled(pg->core, level, cls);
}

// Along and across offsets of q from p in the direction angle.
void offsets(pdc_point p, double angle, pdc_point q, double *along, double *across)
{
    wf_find_linear_xy_offsets(p.x, p.y, angle, q.x, q.y, along, across);
}

// Zone numbers start at 0 while a word's zoneslot is one higher, so slot 3 looks up zone 2. Null
// comes back for a null word and for a slot without a listed zone, and callers must test for it.
const wf_zone *zone_of(const std::unordered_map<int, const wf_zone *> &zones, const wf_word *w)
{
    if (w == nullptr)
        return nullptr;
    auto it = zones.find(w->zoneslot - 1);
    return it != zones.end() ? it->second : nullptr;
}

} // namespace

// Returns 1 if the shorter text stands complete inside the longer one, starting at the first place
// where its first unit occurs. Empty text gives 0. With "cd" and "abcd" the hit is j = 2, the two
// remaining units are enough, and both match. For equal lengths w2 counts as the shorter, so the
// test becomes plain equality.
int wf_same_text_min_fragment(const wf_page_state *pg, wf_word *w1, wf_word *w2, int mark)
{
    const size_t n1 = wf_us_len(w1->text), n2 = wf_us_len(w2->text);
    if (n1 == 0 || n2 == 0)
        return 0;
    wf_word *s = n1 < n2 ? w1 : w2;
    wf_word *l = s == w1 ? w2 : w1;
    const size_t m = wf_us_len(s->text), M = wf_us_len(l->text);
    const uint16_t *st = wf_us_ptr(s->text), *lt = wf_us_ptr(l->text);
    const uint16_t *hit = std::find(lt, lt + M, st[0]);
    if (hit == lt + M)
        return 0;
    const size_t j = size_t(hit - lt);
    if (m > M - j)
        return 0;
    for (size_t k = 0; k < m; ++k)
        if (st[k] != lt[j + k] || st[k] == replacement)
            return 0;
    // Marks are set just for a true fragment, on the snippets of the longer word. Unit positions
    // serve as snippet indexes here, hence the bounds on both lists. A snippet is marked after its
    // own geometric test, so matching text alone is not enough.
    if (mark && m != M && j < size_t(l->nsnips)) {
        for (size_t k = 0; k < m && k < size_t(s->nsnips) && j + k < size_t(l->nsnips); ++k)
            if (wf_is_shadow_snippet(pg, l->snips[j + k].snip, s->snips[k].snip, 0))
                l->snips[j + k].snip->marks |= KIV_GM_SHADOW;
    }
    return 1;
}

void wf_check_words_shadow(const wf_page_state *pg, wf_word *a, wf_word *b)
{
    // The text test runs first and with marking on, so snippet marks it sets remain even when
    // differing angles end the function here.
    if (!wf_same_text_min_fragment(pg, a, b, 1) || a->alpha != b->alpha)
        return;
    const size_t la = wf_us_len(a->text), lb = wf_us_len(b->text);
    // The longer word survives. With equal lengths the one with the higher line number is kept,
    // and on the same line it is a. The loser keeps its text and snippets and is just flagged, so
    // later steps have to look at shadow.
    wf_word *keep = (lb > la || (la == lb && a->line < b->line)) ? b : a;
    wf_word *other = keep == a ? b : a;
    other->shadow = 1;
    if (la == lb)
        wf_set_word_attribute(keep, WF_WM_HAS_SHADOW);
    else
        keep->marks |= WF_WM_HAS_SHADOW;
    if (logging(pg, 1, WF_LOGG_SHADOW))
        kiv_pdc_logg(pg->core, "\n\tShadow detected for word \"%s\" [%g %g %g %g]",
                     wf_utf8(other->text).c_str(), other->box.c[0].x, other->box.c[0].y,
                     other->box.c[2].x, other->box.c[2].y);
}

// Decides in stages whether two words of one zone are drawn over each other: bounds, then text,
// then the share of common area. It changes nothing itself; wf_check_words_shadow makes the final
// decision and sets the flags.
void wf_check_words_pair_overlapping(const wf_page_state *pg, wf_word *a, wf_word *b)
{
    const size_t la = wf_us_len(a->text), lb = wf_us_len(b->text);
    if (a->zoneslot != b->zoneslot || la == 0 || lb == 0)
        return;
    // Words apart never overlap: this cheap test keeps the all-pairs scan of a zone fast.
    pdc_rectangle ra, rb;
    wf_get_box_bounds(&a->box, &ra);
    wf_get_box_bounds(&b->box, &rb);
    // The four differences are the gaps on each side. Bounds of 10 to 20 and 21.5 to 30 leave 1.5
    // and end the check. The margin of 1.0 must match the one in may_overlap, or the sweep would
    // drop pairs that this test lets through.
    if (std::min(ra.llx, ra.urx) - std::max(rb.llx, rb.urx) > 1.0 ||
        std::min(rb.llx, rb.urx) - std::max(ra.llx, ra.urx) > 1.0 ||
        std::min(ra.lly, ra.ury) - std::max(rb.lly, rb.ury) > 1.0 ||
        std::min(rb.lly, rb.ury) - std::max(ra.lly, ra.ury) > 1.0)
        return;
    const bool same = wf_same_us_text(a->text, b->text) != 0;
    bool fragment = same, glyph = false;
    if (!same) {
        // One unit against a longer word: a single letter occurs in many words by chance, so font
        // and size must agree too. The first snippet that begins with this unit is the one
        // compared, and the search ends there whatever the result.
        if ((la == 1) != (lb == 1)) {
            if (a->fontid == b->fontid && a->fontsize == b->fontsize) {
                wf_word *single = la == 1 ? a : b, *o = single == a ? b : a;
                const uint16_t u = wf_us_ptr(single->text)[0];
                if (u != replacement && single->nsnips > 0) {
                    for (int k = 0; k < o->nsnips; ++k) {
                        const wf_snippet *s = o->snips[k].snip;
                        if (wf_us_len(s->text) > 0 && wf_us_ptr(s->text)[0] == u) {
                            glyph = wf_is_shadow_snippet(pg, single->snips[0].snip, s, 1) != 0;
                            break;
                        }
                    }
                }
            }
        } else if (la >= 2 && lb >= 2) {
            // Marking stays off because the area test is still to come; wf_check_words_shadow
            // repeats the comparison with marking once the overlap is proven.
            fragment = wf_same_text_min_fragment(pg, a, b, 0) != 0;
        }
    }
    if (!same && !fragment && !glyph)
        return;
    wf_box inter;
    const int cls = wf_is_box_intersect2(pg, &a->box, &b->box, &inter);
    if (cls == 1)
        return;
    // Class 4 skips the measurement and counts as full overlap, which passes each of the
    // thresholds below.
    double ratio = 1.0;
    if (cls != 4) {
        wf_box n;
        wf_normalize_box(&inter, &n);
        const double area = std::fabs(n.c[3].x - n.c[0].x) * std::fabs(n.c[1].y - n.c[0].y);
        const pdc_matrix ma = wf_orient_matrix(a->matrix), mb = wf_orient_matrix(b->matrix);
        // Dividing by the smaller word's area lets a short word lying within a long one reach 1.0;
        // the larger area would hide it.
        const double small =
            std::min(wf_box_square(a->alpha, &ma, &a->box), wf_box_square(b->alpha, &mb, &b->box));
        // An area near zero cannot be divided by. The ratio 0 is below each threshold, so such a
        // pair is left alone.
        ratio = small > 0.0001 ? area / small : 0;
    }
    // The weaker the text evidence, the more overlap is asked for. A common area of 30 on a
    // smaller word of 40 gives 0.75, enough for equal longer words or a fragment (0.6) but not for
    // a letter found in a word (0.95). The upper limit of 1.01 leaves room for rounding.
    const double threshold = (lb == 1 && same) ? 0.2 : glyph ? 0.95 : 0.6;
    if (threshold <= ratio && ratio <= 1.01)
        wf_check_words_shadow(pg, a, b);
}

namespace
{

// The pair test does nothing for words of other zones, without text, or whose bounds lie more
// than 1.0 apart; none of that changes while a zone is scanned.
struct pair_bounds {
    pdc_rectangle r;
    int zoneslot;
};

// Written as a negation on purpose: comparisons with bounds that are no numbers are false, so such
// a pair passes and goes to the full test instead of being lost.
inline bool may_overlap(const pair_bounds &a, const pair_bounds &b)
{
    return a.zoneslot == b.zoneslot && !(a.r.llx - b.r.urx > 1.0 || b.r.llx - a.r.urx > 1.0 ||
                                         a.r.lly - b.r.ury > 1.0 || b.r.lly - a.r.ury > 1.0);
}

} // namespace

void wf_check_words_overlapping(const wf_page_state *pg, wf_word **words, int count)
{
    // Every pair (i, j), i < j, in this order, while word i is no shadow. Only the pairs whose
    // bounds meet can do anything; they are found by a sweep over the words sorted by their
    // lower edge (windows as high as the tallest ordinary word), the tall words and those with
    // bounds that are no numbers being checked against all.
    if (count < 2)
        return;
    // Slots of null or textless words keep zeros; the loops below leave these words out before
    // their bounds are used.
    std::vector<pair_bounds> b(size_t(count), pair_bounds{});
    std::vector<char> near(size_t(count), 0);
    std::vector<int> order, wild, cands;
    std::vector<double> heights;
    for (int i = 0; i < count; ++i) {
        if (words[i] == nullptr || wf_us_len(words[i]->text) == 0)
            continue;
        pdc_rectangle &r = b[size_t(i)].r;
        wf_get_box_bounds(&words[i]->box, &r);
        b[size_t(i)].zoneslot = words[i]->zoneslot;
        // far out coordinates (or none) would round the window's margins away
        if (std::fabs(r.llx) < 1e9 && std::fabs(r.lly) < 1e9 && std::fabs(r.urx) < 1e9 &&
            std::fabs(r.ury) < 1e9) {
            near[size_t(i)] = 1;
            heights.push_back(r.ury - r.lly);
        }
    }
    double tall = 0;
    if (!heights.empty()) {
        // Takes the height at the 90 percent position, so a few huge words do not stretch each
        // window. With 20 heights the index is 18; if 12 stands there, tall becomes 25. The index
        // stays below the size, and nth_element may reorder heights because nothing reads them
        // afterwards.
        const auto q = heights.begin() + long(heights.size() * 9 / 10);
        std::nth_element(heights.begin(), q, heights.end());
        tall = 2 * *q + 1.0;
    }
    for (int i = 0; i < count; ++i) {
        if (words[i] == nullptr || wf_us_len(words[i]->text) == 0)
            continue;
        const pdc_rectangle &r = b[size_t(i)].r;
        if (near[size_t(i)] && r.ury - r.lly <= tall)
            order.push_back(i);
        else
            wild.push_back(i);
    }
    // Words without usable numbers went to wild, which keeps this ordering valid for std::sort and
    // the binary searches.
    std::sort(order.begin(), order.end(),
              [&b](int x, int y) { return b[size_t(x)].r.lly < b[size_t(y)].r.lly; });
    // the bounds in sweep order, side by side, so that a window reads one run of memory
    struct swept {
        pair_bounds pb;
        int j;
    };
    std::vector<swept> sweep(order.size());
    // the window only needs to be as high as the tallest word in it
    double high = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const pair_bounds &pb = b[size_t(order[k])];
        sweep[k] = {pb, order[k]};
        high = std::max(high, pb.r.ury - pb.r.lly);
    }
    std::vector<char> is_wild(size_t(count), 0);
    for (int w : wild)
        is_wild[size_t(w)] = 1;

    for (int i = 0; i + 1 < count; ++i) {
        // Just word i is tested for being a shadow. A later word already flagged still takes part
        // as partner j.
        if (words[i] == nullptr || words[i]->shadow || wf_us_len(words[i]->text) == 0)
            continue;
        const pair_bounds &bi = b[size_t(i)];
        cands.clear();
        if (is_wild[size_t(i)]) {
            // This walk yields the partners in ascending order already, so it needs no sort.
            for (int j = i + 1; j < count; ++j)
                if (words[j] != nullptr && wf_us_len(words[j]->text) > 0 &&
                    may_overlap(bi, b[size_t(j)]))
                    cands.push_back(j);
        } else {
            // a partner starts no lower than this word's bottom less the margin and its height
            const auto from =
                std::lower_bound(sweep.begin(), sweep.end(), bi.r.lly - high - 2.0,
                                 [](const swept &e, double v) { return e.pb.r.lly < v; });
            // A partner beginning more than 1.0 above this word's top cannot meet it. The margin
            // of 2.0 is deliberately wider than that, so rounding cannot cut off a valid pair;
            // may_overlap then does the exact test. A word from 100 to 110 with high = 12 searches
            // lower edges from 86 to 112.
            const auto to =
                std::upper_bound(from, sweep.end(), bi.r.ury + 2.0,
                                 [](double v, const swept &e) { return v < e.pb.r.lly; });
            for (auto k = from; k != to; ++k)
                if (k->j > i && may_overlap(bi, k->pb))
                    cands.push_back(k->j);
            for (int j : wild)
                if (j > i && may_overlap(bi, b[size_t(j)]))
                    cands.push_back(j);
            // The window delivers partners by lower edge. Index order has to be restored because a
            // shadow found early ends the scan of word i, so another order could flag other words.
            std::sort(cands.begin(), cands.end());
        }
        for (int j : cands) {
            // The pair test may have just turned word i into the shadow, and a shadow must not go
            // on to flag others.
            if (words[i]->shadow)
                break;
            wf_check_words_pair_overlapping(pg, words[i], words[j]);
        }
    }
}

// Tells whether b continues a, judged from a's last snippet and b's first. With WF_FF_SHADOWDETECT
// it is more than a query: it may mark snippets as scattered, which wf_concatenate_words reads. A
// call that answers 0 can leave such marks too.
int wf_need_merge_words(const wf_page_state *pg, wf_word *a, wf_word *b)
{
    if (a->nsnips == 0 || b->nsnips == 0)
        return 0;
    // Two equal words in a row are a repetition rather than pieces of one word. A single snippet
    // is exempt, so doubled letters can still join.
    if ((a->nsnips >= 2 && wf_same_us_text(a->text, b->text)) || a->shadow || b->shadow)
        return 0;
    wf_snippet *af = wf_first_snip(a), *al = wf_last_snip(a), *bs = wf_first_snip(b);
    // A class break closes a, except when both words begin with punctuation and b's first entry
    // has kind 1.
    if (a->classbreak &&
        !((bs->classes & KIV_GC_PUNCT) && (af->classes & KIV_GC_PUNCT) && b->snips[0].kind == 1))
        return 0;
    const bool cs = pg->set.usecharspacing != 0;
    const double CSl = cs ? al->charspacing : 0;
    const double CSp = cs ? (a->nsnips >= 2 ? a->snips[a->nsnips - 2].snip : af)->charspacing : 0;
    constexpr uint32_t raised = KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT;
    if ((al->marks & raised) != (bs->marks & raised))
        return 0;
    const wf_word_snip &ale = a->snips[a->nsnips - 1];
    const wf_word_snip &bse = b->snips[0];
    double x, y;
    // x is the distance from a's end to b's start along the writing direction, y the offset across
    // it. A negative x means that b starts back over a.
    offsets(ale.end, al->alpha, bse.start, &x, &y);
    const double lim = std::min(0.4 * al->fontsize, 0.4 * bs->fontsize);
    if (x < 0) {
        const bool big = std::fabs(x) > al->width;
        bool overlap = true;
        if (wf_has_custom_attribute(pg, WF_FF_SHADOWDETECT) && std::fabs(y) < lim) {
            double c0, c0y;
            offsets(a->box.c[0], al->alpha, b->box.c[0], &c0, &c0y);
            if (c0 >= 0) {
                int i = 0, j = 0, pairs = 0, firsti = -1;
                bool broken = false;
                // Looks for a run in a that b's first snippets cover. For "abcd" and "cde", i
                // passes a and b, then c and d match, so firsti = 2 and pairs = 2. A miss after
                // the first hit breaks the run, and nothing is marked.
                for (; i < a->nsnips && j < b->nsnips; ++i) {
                    if (wf_is_shadow_snippet(pg, b->snips[j].snip, a->snips[i].snip, 0)) {
                        if (pairs++ == 0)
                            firsti = i;
                        ++j;
                    } else if (pairs > 0) {
                        broken = true;
                        break;
                    }
                }
                if (pairs > 0 && !broken) {
                    // Both sides of the overlap are marked, in the example c and d of each word.
                    // Concatenation can then leave out b's copies and add just "e".
                    for (int k = 0; firsti + k < a->nsnips && k < b->nsnips; ++k) {
                        a->snips[firsti + k].snip->marks |= KIV_GM_SHADOW;
                        b->snips[k].snip->marks |= KIV_GM_SCATTERED;
                    }
                    overlap = false;
                }
            }
        }
        // Going back by no more than the last snippet's width is tolerated, as tight kerning can
        // do.
        if (overlap && big)
            return 0;
    }
    // Here the larger font size sets the limit, unlike lim above: sizes 10 and 20 allow an offset
    // of 8. A lone huge capital is exempt because its baseline may lie far from that of the text
    // beside it.
    if (!(a->nsnips == 1 && wf_is_huge_capital(pg, bs, af, 0)) &&
        std::fabs(y) > std::max(0.4 * al->fontsize, 0.4 * bs->fontsize))
        return 0;

    // a's extent written (W) and as its gaps were actually drawn (E)
    double W = af->width, E = af->width;
    // A gap equal to the character spacing resets E to W; other gaps are added by their absolute
    // size. Two snippets 5 wide, without character spacing but drawn 1 apart, give W = 10 and E =
    // 11.
    for (int k = 1; k < a->nsnips; ++k) {
        const wf_word_snip &p = a->snips[k - 1], &s = a->snips[k];
        double along, across;
        offsets(a->snips[0].start, p.snip->alpha, p.end, &along, &across);
        W = along + s.snip->width + p.snip->charspacing;
        double g;
        offsets(p.end, p.snip->alpha, s.start, &g, &across);
        if (std::fabs(g - p.snip->charspacing) < 0.0001)
            E = W;
        else
            E = E + std::fabs(g) + s.snip->width;
    }
    // Beside a drop cap the space width of the capital is used instead of that of the following
    // text.
    const wf_snippet *sw_from = bs;
    if ((al->marks & KIV_GM_SUPER_DROPCAP) ||
        (wf_is_dropcap_ratio(pg, al->fontsize, bs->fontsize) &&
         wf_is_dropcap(pg, al->fontsize, bs->fontsize)))
        sw_from = al;
    const double F = wf_get_spacemodify(pg, sw_from->fontid);
    const double SW = F * sw_from->spacewidth;

    double gb, across;
    offsets(ale.end, al->alpha, bse.start, &gb, &across);
    const double Eb = std::fabs(gb) + bs->width + E;
    double wa;
    offsets(a->snips[0].start, al->alpha, ale.end, &wa, &across);
    const double Wb = wa + bs->width + CSl;

    pdc_rectangle ral, rbs;
    wf_normalize_box_in_line(af, al, &ral);
    wf_normalize_box_in_line(af, bs, &rbs);
    const double G0 = std::min(rbs.llx, rbs.urx) - std::max(ral.llx, ral.urx);
    // Without a space modification the gap is corrected by the difference of drawn and written
    // extent: G0 = 2, Wb = 30 and Eb = 31 give 3.
    double GAP = F == 1.0 ? G0 - (Wb - Eb) : G0;
    const bool same = wf_is_same_orientation(pi / 10, bs, al) != 0;
    const bool jump = Eb >= Wb && GAP > SW + CSl;
    if (!same)
        GAP = std::fabs(GAP);
    const bool far = GAP > SW;
    // A gap as wide as a space can still be letterspacing. The words stay apart if that spacing
    // exceeds the configured limit, or if it reaches a space width and jumps against the spacing
    // of the snippet before.
    if (G0 >= SW) {
        if (CSl > SW * pg->set.charspacinglimit + 0.0001)
            return 0;
        if (CSl >= SW && std::fabs(CSl) > std::fabs(CSp * pg->set.charspacingjump))
            return 0;
    }
    // In the same direction a gap must exceed the space width plus the character spacing to split.
    // With SW = 3 and CSl = 1 a gap of 3.5 still merges, although far is true.
    if (same && !jump)
        return 1;
    return far ? 0 : 1;
}

void wf_concatenate_words(const wf_page_state *pg, wf_word_list *wlist, wf_word *a, wf_word *b)
{
    int skip = 0;
    if (wf_has_custom_attribute(pg, WF_FF_SHADOWDETECT)) {
        // Leading snippets marked as scattered lie over snippets that a already has. If the whole
        // of b is marked, nothing is skipped and b is appended complete.
        for (skip = 0; skip < b->nsnips; ++skip)
            if (!(b->snips[skip].snip->marks & KIV_GM_SCATTERED))
                break;
        if (skip == b->nsnips)
            skip = 0;
    }
    const int add = b->nsnips - skip;
    const int before = a->nsnips;
    if (add > 0) {
        if (before + add > a->snipcap) {
            // doubled, so that a word that takes many others in turn copies its list only a
            // few times
            const long cap = std::max(long(before) + add, 2L * a->snipcap);
            // Keeps the size within int and leaves room for another doubling. This return and the
            // one after a failed allocation come before the first change, so a and b are still
            // intact.
            if (cap > INT_MAX / 2) {
                kiv_pdc_error(pg->core, 1000, "wf_concatenate_words", nullptr, nullptr, nullptr);
                return;
            }
            wf_word_snip *p = wf_alloc_word_snips(pg, wlist, int(cap));
            if (p == nullptr)
                return;
            if (before > 0)
                std::copy(a->snips, a->snips + before, p);
            a->snips = p;
            a->snipcap = int(cap);
        }
        std::copy(b->snips + skip, b->snips + b->nsnips, a->snips + before);
        a->nsnips = before + add;
    }
    // A single huge capital before normal text: its start moves to where its upright line crosses
    // the text's baseline, and the word takes height, size and rotation from the text. This has to
    // precede the merging of marks below, since it overwrites a's marks.
    if (before == 1 && add > 0) {
        wf_snippet *dc = a->snips[0].snip, *n = a->snips[before].snip;
        if (wf_is_huge_capital(pg, n, dc, 0)) {
            const pdc_point s = a->snips[0].start;
            pdc_point q;
            if (wf_get_line_intersect(s.x, s.y, s.x + dc->layout_size.x, s.y + dc->layout_size.y,
                                      a->snips[before].start.x, a->snips[before].start.y,
                                      a->snips[before].end.x, a->snips[before].end.y, &q) &&
                q.x != 0 && q.y != 0) {
                a->snips[0].start = q;
                a->box.c[0] = q;
            }
            a->box.c[1] = {a->box.c[0].x + n->layout_size.x, a->box.c[0].y + n->layout_size.y};
            a->fontsize = b->fontsize;
            a->marks = b->marks;
            a->rotated = b->rotated;
        }
    }
    // Corners 0 and 1 stay with a and corners 2 and 3 come from b, so the box spans both words.
    a->box.c[2] = b->box.c[2];
    a->box.c[3] = b->box.c[3];
    // The next merge test looks at the end of the grown word, which is now b's end.
    a->classbreak = b->classbreak;
    const uint32_t bm = b->marks;
    a->marks |= bm;
    // A superscript or subscript just adds its marks. Otherwise b's line marks replace those of a.
    if (!(bm & (KIV_GM_SUPERSCRIPT | KIV_GM_SUBSCRIPT))) {
        a->marks &= ~(WF_WM_LINE_FIRST | WF_WM_LINE_LAST);
        a->marks |= bm & (WF_WM_LINE_FIRST | WF_WM_LINE_LAST);
    }
    if (logging(pg, 5, WF_LOGG_CLASS))
        kiv_pdc_logg(pg->core, "\n\tMerge words: \"%s\" after \"%s\"", wf_utf8(b->text).c_str(),
                     wf_utf8(a->text).c_str());
    const size_t bl = wf_us_len(b->text);
    // Skipped snippets were drawn over a's; their units are not appended again.
    size_t from = 0;
    // Snippets may carry several units, so the text offset is summed from chars: two skipped
    // snippets with 1 and 2 units give from = 3.
    for (int k = 0; k < skip; ++k)
        from += size_t(b->snips[k].chars);
    const uint16_t *bt = wf_us_ptr(b->text);
    // unit by unit, as a logged string records each
    for (size_t k = from; k < bl; ++k)
        wf_append_word_text(pg, wlist, a, bt + k, 1);
    // With no text and no snippets, b is passed over by the overlap scan and refused by
    // wf_need_merge_words, so it may stay in the caller's array.
    wf_shorten_word_text(b, 0);
    b->nsnips = 0;
}

// One pass with a growing head word: after a merge a stays, so the next word is tested against the
// new end. For the pieces "K", "I", "V" the head takes both others and the result is 2. A refusal
// makes b the new head. Null entries, even the first, are skipped.
int wf_merge_scattered_words(const wf_page_state *pg, wf_word_list *wlist, wf_word **words,
                             int count)
{
    if (count < 1)
        return 0;
    int merged = 0;
    wf_word *a = words[0];
    for (int i = 1; i < count; ++i) {
        wf_word *b = words[i];
        if (b == nullptr)
            continue;
        if (a != nullptr && wf_need_merge_words(pg, a, b)) {
            wf_concatenate_words(pg, wlist, a, b);
            ++merged;
        } else {
            a = b;
        }
    }
    return merged;
}

// Walks the line starts and compares each with the line start before (P), the next one (N) and its
// zone. Line marks must be set beforehand, and the entries must not be null, unlike in the merge
// pass.
void wf_set_paragraph(const wf_page_state *pg, wf_zone_state *zstate, wf_word **words, int count)
{
    if (count < 1)
        return;
    // The factor for the line distance that opens a paragraph. With the default 1.5 and size 10, a
    // drop of more than 15 does.
    const double f = pg->set.linespacing < 0 ? 0.75 : pg->set.linespacing > 0 ? 3.0 : 1.5;
    words[0]->marks |= WF_WM_PARAGRAPH | WF_WM_LINE_FIRST;
    if (count < 2)
        return;
    // Without a zone finder the map stays empty, and each later line start is passed over below
    // because its zone is null.
    std::unordered_map<int, const wf_zone *> zones;
    if (zstate->finder != nullptr)
        for (int z = 0; z < zstate->finder->nzones; ++z)
            if (zstate->finder->zones[z]->number >= 0)
                zones.emplace(zstate->finder->zones[z]->number, zstate->finder->zones[z]);

    // Next line start after each position, found in one backward pass.
    std::vector<int> nextstart(size_t(count), -1);
    // Line starts at 0, 4 and 9 give 4 for positions 0 to 3, 9 for 4 to 8, and -1 from 9 on. The
    // main loop changes no line marks, so the table stays valid.
    for (int i = count - 1, next = -1; i >= 0; --i) {
        nextstart[size_t(i)] = next;
        if (words[i]->marks & WF_WM_LINE_FIRST)
            next = i;
    }
    const bool dehyph = wf_has_custom_attribute(pg, WF_FF_DEHYPHENATE) != 0;
    // r is the reference indent that the next line is measured against; lastindent is the last
    // indent measured, kept for lines continuing a hyphenated word.
    double r = 0, lastindent = 0;
    wf_word *P = words[0];
    for (int i = 1; i < count; ++i) {
        wf_word *w = words[i];
        if (!(w->marks & WF_WM_LINE_FIRST) || (w->marks & WF_WM_CELL_CONTINUED))
            continue;
        wf_word *N = nextstart[size_t(i)] >= 0 ? words[nextstart[size_t(i)]]
                     : i + 1 < count           ? words[count - 1]
                                               : nullptr;
        wf_word *pw = words[i - 1];
        const wf_zone *Zw = zone_of(zones, w), *ZP = zone_of(zones, P), *ZN = zone_of(zones, N);
        if (Zw == nullptr || ZP == nullptr || w->nsnips == 0 || P->nsnips == 0) {
            P = w;
            continue;
        }
        // The rest of a divided word cannot open a paragraph, so a mark set earlier is taken back.
        if (dehyph && (w->marks & WF_WM_PARAGRAPH) && w->hyphen >= 1 && w->chain >= 1) {
            w->marks &= ~WF_WM_PARAGRAPH;
            r = ZP == Zw ? lastindent : 0;
            P = w;
            continue;
        }
        double dx, dy;
        offsets(Zw->box.c[0], Zw->angle, w->box.c[0], &dx, &dy);
        lastindent = dx;
        wf_snippet *ws = wf_first_snip(w);
        if (wf_is_huge_capital(pg, wf_first_snip(P), ws, 1)) {
            w->marks |= WF_WM_PARAGRAPH | WF_WM_DROPCAP_PARAGRAPH;
            // Lines beside the capital start at its right edge. With width 30 and dx = 0, a next
            // line at 31 counts as indented by 1, not 31.
            r = ws->width + dx;
            P = w;
            continue;
        }
        if (!(w->marks & WF_WM_BULLET) && std::fabs(w->fontsize - P->fontsize) > 1.5) {
            w->marks |= WF_WM_PARAGRAPH;
            if (P->fontsize > w->fontsize)
                P->marks |= WF_WM_SMALL_PARAGRAPH;
            r = ZP == Zw ? dx : 0;
            P = w;
            continue;
        }
        double dx2, dy2;
        offsets(P->box.c[0], P->alpha, w->box.c[0], &dx2, &dy2);
        const double hs = f * std::min(P->fontsize, w->fontsize);
        bool opened = -dy2 > hs;
        double dx3 = 0, dy3 = 0, hs3 = 0;
        if (!opened && N != nullptr && ZN != nullptr) {
            offsets(N->box.c[0], N->alpha, w->box.c[0], &dx3, &dy3);
            hs3 = f * std::min(w->fontsize, N->fontsize);
        }
        const double sw = ws->spacewidth;
        // A line more than a space left of the reference has returned to the margin, so the zone's
        // edge counts again: r = 30, dx = 0 and sw = 3 give 0 instead of -30.
        const double rel = dx - r < -sw ? dx : dx - r;
        if (ZP != Zw) {
            if (!opened)
                opened = (3 * sw < dx && dx < 10 * sw) || (3 * sw < dx2 && dx2 < 10 * sw);
            // Larger drops have opened a paragraph already, so this is a jump upwards, as into a
            // new column. After a zone with more lines or parts, a paragraph opens if the previous
            // word ended over three spaces short of the zone's far edge.
            if (!opened && std::fabs(dy2) > hs) {
                if (ZP->lines == 1 && ZP->parts < 2) {
                    opened = true;
                } else {
                    double d3, a3;
                    offsets(pw->box.c[3], pw->alpha, ZP->box.c[3], &d3, &a3);
                    opened = d3 > 3 * sw;
                }
            }
            r = 0;
        } else {
            // The indent must lie between 3 and 10 space widths: less is jitter, more is rather a
            // tab or centered text. A line right after a paragraph start is not opened by indent
            // here.
            if (!opened && 3 * sw < rel && rel < 10 * sw && std::fabs(dx2) > 3 * sw &&
                !(P->marks & WF_WM_PARAGRAPH) && !(w->marks & WF_WM_DROPCAP_PARAGRAPH))
                opened = true;
            r = dx;
        }
        if (opened)
            w->marks |= WF_WM_PARAGRAPH;
        if (N == nullptr || ZN == nullptr || ZN != Zw) {
            P = w;
            continue;
        }
        // The next line shows a first-line indent: if w is indented and N starts 3 to 10 spaces
        // further back, w opens a paragraph even after another paragraph start.
        if (hs3 > -dy3 && rel > 3 * sw && 3 * sw < dx3 && dx3 < 10 * sw)
            w->marks |= WF_WM_PARAGRAPH;
        // Two starts in a row of about one size above smaller text belong together, as in a
        // heading of two lines. With sizes 18, 18 and 10 the second line loses its mark.
        if ((w->marks & WF_WM_PARAGRAPH) && (P->marks & WF_WM_PARAGRAPH) &&
            P->fontsize - w->fontsize <= 1.5 && w->fontsize - N->fontsize > 1.5)
            w->marks &= ~WF_WM_PARAGRAPH;
        P = w;
    }
}
