// Pages: opening with their options, the consumers of the page walk for glyph and word mode,
// and text and character retrieval.
#include "kiv_page.h"

#include "ft_pagefonts.h"
#include "ft_pdfparse.h"
#include "ft_zoltres.h"
#include "kiv_icu.h"
#include "kiv_img.h"
#include "kiv_wf_main.h"
#include "kiv_wf_options.h"
#include "pc_geom.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_utf16.h"
#include "pi_errors.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pp_errors.h"
#include "pp_gss.h"
#include "pp_limits.h"
#include "pp_page.h"
#include "pp_walk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One character of the current text unit.
struct char_entry {
    int uv;
    int type;
    int unknown;
    int attributes;
};

constexpr double rad2deg = 57.29577951308231;

double snap(double v)
{
    double r = std::round(v);
    return std::fabs(v - r) <= 0.001 ? r : v;
}

double wrap180(double v)
{
    if (v > 180)
        v -= 360;
    else if (v <= -180)
        v += 360;
    return v;
}

// The walk over the characters of a unit's glyphs.
struct char_walk {
    std::vector<char_entry> chars; // of the current glyph
    size_t index = 0;
    long left = 0;                    // characters of the unit not yet returned
    const kiv_glyph *glyph = nullptr; // glyph whose characters are walked

    // a new unit of `count` characters (the storage is kept)
    void start(long count)
    {
        chars.clear();
        index = 0;
        left = count;
        glyph = nullptr;
    }
};

// A glyph read ahead at glyph granularity, waiting for KIV_get_text.
struct kept_glyph {
    kiv_glyph glyph;
};
static_assert(PDC_MAX_UVLIST <= KIV_GLYPH_TEXT_MAX, "a glyph record holds every unit of a glyph");

} // namespace

// The storage of the last page's glyphs read ahead, reused: a page's glyphs fill the pages of
// memory it already has.
struct kiv_glyph_spare {
    std::vector<kept_glyph> glyphs;
};

struct kiv_page_run {
    pdc_core *core = nullptr;
    rux_context *rux = nullptr;
    pdp_walk *walk = nullptr;
    std::unique_ptr<pdp_walk_consumer> consumer;
    fnt_pagefonts *fonts = nullptr;
    const kiv_icu_options *icu = nullptr;  // the document's: which values are unknown
    int64_t unknown_glyphs = 0;            // glyphs handed out with an unknown value
    const pdp_glyphlist *glyphs = nullptr; // of the last shown string
    bool fresh = false;                    // glyph mode: a string arrived, not yet judged
    size_t next = 0;                       // next glyph entry of the shown string
    double pos = 0;                        // along the string in text space
    pdc_matrix trm{};                      // text matrix of the string times the CTM
    double ysign = 1, hsign = 1;
    bool vertical = false;
    double Tc = 0, Tz = 100, Tfs = 0;
    int Tr = 0, fontid = -1;
    double alpha = 0, beta = 0, fontsize = 0;
    pdc_point start{}; // where the shown string begins
    pdp_damage damage; // of the walk whose text the page hands out

    // options
    bool topdown_out = false;
    bool ignore_invisible = false;
    double minsize = 0, maxsize = std::numeric_limits<double>::max();
    bool include_test = false;
    kiv_box_list include, exclude;
    double height = 0;

    // given by the fonts to codes without Unicode: the internal marker in word mode (the word
    // finder classes it, post-processing maps it), else the document's unknownchar
    uint16_t replacement = 0xFFFD;

    kiv_glyph glyph{};
    // glyph mode with the image engine: the page's glyphs, read in the pass that lists the
    // images, handed out one by one (replaying); else the walk goes on glyph by glyph
    std::vector<kept_glyph> kept;
    kiv_glyph_spare *spare = nullptr; // where kept goes back at the close
    size_t replay = 0;
    bool replaying = false;
    bool overflow = false;    // more glyphs than are kept: the page is read twice
    wf_context *wf = nullptr; // word mode: the page's word finder
    std::u16string unit;      // word mode: the last text unit, post-processed
    char_walk chars;          // text retrieval's walk over the last unit's characters
    char_walk own_chars;      // the KIVML writer's, apart from it
    KIV_char_info info{};
    // The record angles of the last direction met: the glyphs of a line share it, and a walk
    // over every record (a copy's counts) would otherwise pay a sine and two roundings each.
    struct {
        uint64_t alpha = 0, beta = 0; // the glyph's directions, bit for bit (-0 is not 0)
        double out_alpha = 0, out_beta = 0, size_factor = 0;
        bool set = false;
    } angles;
    KIV_image_info image_out{};
    kiv_ip_page *images = nullptr; // with the image engine on
    std::string utf8;
    std::u32string utf32;

    ~kiv_page_run()
    {
        if (spare != nullptr && kept.capacity() > spare->glyphs.capacity()) {
            kept.clear();
            spare->glyphs.swap(kept);
        }
        kiv_ip_page_delete(images);
        kiv_wf_stop_word_finder(wf);
        kiv_pdp_walk_delete(walk);
    }
};

namespace
{

const pdc_keylist clippingarea_keylist[] = {{"unlimited", 0}, {"artbox", 1},   {"bleedbox", 2},
                                            {"cropbox", 3},   {"mediabox", 4}, {"trimbox", 5},
                                            {nullptr, 0}};
const pdc_keylist granularity_keylist[] = {{"glyph", 0}, {"word", 1}, {"line", 2},
                                           {"zone", 3},  {"page", 4}, {nullptr, 0}};
const pdc_keylist skipengines_keylist[] = {{"none", 0}, {"text", 1}, {"image", 2}, {nullptr, 0}};
const pdc_keylist unlimited_keylist[] = {{"unlimited", 2147483647}, {nullptr, 0}};

const pdc_option_def kiv_topdown_options[] = {{"input", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
                                              {"output", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
                                              {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

kiv_box_list read_boxes(pdc_optionlist *list, const char *name, bool topdown_in, double height)
{
    kiv_box_list out;
    pdc_polyline *lines = nullptr;
    int n = kiv_pdc_get_optvalues(name, list, nullptr, reinterpret_cast<void **>(&lines));
    for (int i = 0; i < n; ++i) {
        const pdc_polyline &pl = lines[i];
        if (pl.np < 1)
            continue;
        pdc_rectangle r{pl.p[0].x, pl.p[0].y, pl.p[0].x, pl.p[0].y};
        for (int k = 1; k < pl.np; ++k) {
            r.llx = std::min(r.llx, pl.p[k].x);
            r.urx = std::max(r.urx, pl.p[k].x);
            r.lly = std::min(r.lly, pl.p[k].y);
            r.ury = std::max(r.ury, pl.p[k].y);
        }
        if (topdown_in) {
            double a = height - r.lly, b = height - r.ury;
            r.lly = std::min(a, b);
            r.ury = std::max(a, b);
        }
        kiv_bl_add(&out, r.llx, r.lly, r.urx, r.ury);
    }
    return out;
}

int new_page_slot(KIV *kiv)
{
    for (int i = 0; i < kiv->page_capacity; ++i)
        if (kiv->pages[i].state == KIV_PAGE_FREE)
            return i;
    int first = kiv->page_capacity;
    if (!kiv_grow_slots(kiv->core, kiv->pages, kiv->page_capacity, "kiv_new_page"))
        return -1;
    return first;
}

} // namespace

namespace
{

// The per-string parameters of the glyph records.
void calc_parms(kiv_page_run &r)
{
    const pdp_gstate *s = kiv_pdp_walk_gstate(r.walk);
    kiv_pdc_multiply_matrix3(&r.trm, &r.glyphs->tm, &s->ctm);
    r.vertical = kiv_pdp_walk_vertical(r.walk);
    r.Tc = s->Tc;
    r.Tz = s->Tz;
    r.Tfs = s->Tfs;
    r.Tr = s->Tr;
    r.fontid = s->fontnum;
    double ssign = r.Tfs < 0 ? -1 : 1;
    r.hsign = (r.Tz < 0 ? -1 : 1) * ssign;
    r.ysign = ssign;
    r.alpha = std::atan2(r.trm.b * r.hsign, r.trm.a * r.hsign);
    r.beta = std::atan2(r.trm.d * r.ysign, r.trm.c * r.ysign);
    r.fontsize = std::fabs(r.Tfs) * std::hypot(r.trm.c, r.trm.d);
    r.pos = 0;
    r.next = 0;

    // the parts of the glyph record that stay the same along the string
    kiv_glyph &g = r.glyph;
    kiv_pdc_transform_point(&r.trm, 0, s->Ts, &r.start.x, &r.start.y);
    g.alpha = r.alpha;
    g.beta = r.beta;
    g.size = {r.Tfs * r.trm.c, r.Tfs * r.trm.d};
    g.layout_size = g.size;
    g.vertical = r.vertical ? 1 : 0;
    g.leading = s->TL;
    double tc = r.Tz / 100 * r.Tc;
    g.charspacing = std::copysign(std::hypot(tc * r.trm.a, tc * r.trm.b), r.Tc);
    double space = s->font != nullptr ? s->font->spacewidth : 0;
    double adv = r.Tfs * r.Tz / 100 * space / 1000;
    g.spacewidth = std::hypot(adv * r.trm.a, adv * r.trm.b);
    g.textrendering = r.Tr;
    g.fontid = r.fontid;
    g.fontsize = r.fontsize;
    g.layout_fontsize = r.fontsize;
    g.rotm = {std::cos(r.alpha), std::sin(r.alpha), -std::sin(r.alpha),
              std::cos(r.alpha), r.start.x,         r.start.y};
}

// kiv_pdc_transform_point, inlined for the glyph loop (the same arithmetic, the same results)
inline void transform(const pdc_matrix &m, double x, double y, double &xt, double &yt)
{
    xt = x * m.a + y * m.c + m.e;
    yt = x * m.b + y * m.d + m.f;
}

// std::hypot(dx, dy): along an axis, where hypot(d, 0) is fabs(d) (for a finite d, so that
// not-a-number keeps its sign), without the library call
inline double width_of(double dx, double dy)
{
    if (dy == 0 && std::isfinite(dx))
        return std::fabs(dx);
    if (dx == 0 && std::isfinite(dy))
        return std::fabs(dy);
    return std::hypot(dx, dy);
}

inline bool in_list(const kiv_box_list &list, double x, double y)
{
    return !list.empty() && kiv_bl_contains(&list, x, y) >= 0;
}

// Judges the next glyph entries of the shown string; true when one was accepted.
// Counts the glyph just handed out when a value of it is one of the document's unknown
// characters: the glyphs without a Unicode value the document's outputs report.
void count_unknown(kiv_page_run &r)
{
    if (r.icu == nullptr)
        return;
    const kiv_glyph_text &t = r.glyph.text;
    for (size_t i = 0; i < t.len;)
        if (kiv_unicode_is_unknown(r.icu, static_cast<int>(pdc_utf16_next(t.units, t.len, &i)))) {
            ++r.unknown_glyphs;
            return;
        }
}

bool get_glyph(kiv_page_run &r)
{
    const pdc_matrix &m = r.trm;
    if (r.glyphs == nullptr)
        return false;
    const size_t count = r.glyphs->glyphs.size();
    if (r.next >= count)
        return false;
    const pdp_glyph *glyphs = r.glyphs->glyphs.data();
    const double rise = kiv_pdp_walk_gstate(r.walk)->Ts;
    // the string's font size and rendering mode hold for every glyph of it
    const bool skip_all =
        (r.ignore_invisible && r.Tr == 3) || r.fontsize < r.minsize || r.fontsize > r.maxsize;
    while (r.next < count) {
        const pdp_glyph &g = glyphs[r.next++];
        r.pos += g.displacement;
        double tx = r.vertical ? 0 : r.pos, ty = r.vertical ? r.pos : rise;
        double step = r.vertical ? r.Tc - r.Tfs : g.advance;
        double x, y;
        transform(m, tx, ty, x, y);
        r.pos += step;
        if (g.nvalues == 0 || g.values[0] == 0)
            continue;
        int inbox = 0;
        if (r.include_test) {
            inbox = kiv_bl_contains(&r.include, x, y);
            if (inbox < 0)
                continue;
        }
        if (in_list(r.exclude, x, y) || skip_all)
            continue;
        kiv_glyph &gr = r.glyph;
        gr.tm = m;
        gr.tm.e = x;
        gr.tm.f = y;
        // the advance end leaves out the character spacing
        double own = r.vertical ? g.advance : g.advance - r.Tc * r.Tz / 100;
        double ex, ey;
        if (r.vertical)
            transform(m, own, r.pos - step, ex, ey);
        else
            transform(m, r.pos - step + own, ty, ex, ey);
        gr.end = {ex, ey};
        transform(m, r.vertical ? 0 : r.pos, r.vertical ? r.pos : ty, gr.next.x, gr.next.y);
        gr.width = width_of(ex - x, ey - y);
        gr.separator = 0;
        gr.marks = 0;
        gr.rotated = 0;
        gr.classes = 0;
        gr.includebox = inbox;
        kiv_glyph_text_set(gr.text, g.values, size_t(std::max(g.nvalues, 0)));
        return true;
    }
    return false;
}

// What both modes do with the walk: zolt's resource collection is fed, a shown string without a
// font is an error (but for a font whose resource could not be read, said already), and each
// string's parameters are taken.
class page_consumer : public pdp_walk_consumer
{
  public:
    page_consumer(kiv_page_run &r, zolt_context *zolt) : r_(r), feed_(zolt) {}
    bool instruction(pdp_walk *walk, int op) override
    {
        feed_.instruction(walk, op);
        pass_text_ = false;
        if ((op == pdp_tok_Tj || op == pdp_tok_TJ || op == pdp_tok_quot1 || op == pdp_tok_quot2) &&
            kiv_pdp_walk_gstate(walk)->font == nullptr && !kiv_pdp_walk_gstate(walk)->font_absent) {
            pdp_page *page = kiv_pdp_walk_page(walk);
            // after damage passed over, a missing font is taken for the damage's (a Tf that
            // was lost with it): the string is passed over as the damage is
            if (kiv_pdp_page_passed_over(page) == 0) {
                kiv_pdc_error(r_.core, 8210, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
            kiv_pdc_set_errmsg(r_.core, 8210, nullptr, nullptr, nullptr, nullptr);
            kiv_pdp_page_note_damage(page, kiv_pdc_damage_met(r_.core, pdc_done::passed_over));
            kiv_pdc_init_errnum(r_.core);
            pass_text_ = true;
        }
        return true;
    }
    void entered(pdp_walk *walk) override { feed_.entered(walk); }
    void image(pdp_walk *walk, const pdp_image_placement &placement) override
    {
        (void)walk;
        if (r_.images != nullptr)
            kiv_ip_place(r_.images, placement);
    }
    void undecodable_form(pdp_walk *walk) override
    {
        (void)walk;
        kiv_pdc_error(r_.core, 8208, nullptr, nullptr, nullptr, nullptr);
    }
    void glyphs(pdp_walk *walk, pdp_glyphlist *list) override
    {
        (void)walk;
        if (pass_text_)
            return;
        r_.glyphs = list;
        calc_parms(r_);
        take();
    }

  protected:
    virtual void take() = 0;
    kiv_page_run &r_;

  private:
    fnt_zolt_feed feed_;
    bool pass_text_ = false; // the string of the instruction just read is passed over
};

// The word finder's records of the page against its memory budget.
void check_page_memory(kiv_page_run &r)
{
    const int64_t bytes = kiv_wf_page_bytes(r.wf);
    if (bytes > pdp_limit::page_memory)
        rux_fail_limit(r.rux, "page_memory", bytes);
}

// Glyph mode: the caller pulls the glyphs one by one (get_item).
class glyph_consumer final : public page_consumer
{
  public:
    using page_consumer::page_consumer;

  private:
    void take() override { r_.fresh = true; }
};

// Word mode: the whole page goes to the word finder at once.
class word_consumer final : public page_consumer
{
  public:
    using page_consumer::page_consumer;

  private:
    void take() override
    {
        // the word finder keeps every glyph of the page with its records: past the page's
        // memory budget the page fails
        while (get_glyph(r_)) {
            count_unknown(r_);
            kiv_wf_register_snip(r_.wf, &r_.glyph);
            // the records are counted over the page's lines: now and then
            if ((++taken_ & 4095) == 0)
                check_page_memory(r_);
        }
    }
    int64_t taken_ = 0; // glyphs given to the word finder
};

// Glyph mode with the image engine: the images placed and every glyph kept as it is accepted,
// up to the limit; past it the walk stops with the overflow noted.
class keeping_consumer final : public page_consumer
{
  public:
    using page_consumer::page_consumer;
    bool instruction(pdp_walk *walk, int op) override
    {
        return !r_.overflow && page_consumer::instruction(walk, op);
    }

  private:
    void take() override
    {
        while (!r_.overflow && get_glyph(r_)) {
            if (static_cast<int64_t>(r_.kept.size()) >= pdp_limit::kept_glyphs) {
                r_.overflow = true;
                r_.kept.clear();
                return;
            }
            r_.kept.push_back({r_.glyph});
        }
    }
};

// The image pass of a page whose glyphs are not read with it: placements only, and zolt's
// resource collection fed.
class image_consumer final : public pdp_walk_consumer
{
  public:
    image_consumer(kiv_page_run &r, zolt_context *zolt) : r_(r), feed_(zolt) {}
    bool instruction(pdp_walk *walk, int op) override
    {
        feed_.instruction(walk, op);
        return true;
    }
    void entered(pdp_walk *walk) override { feed_.entered(walk); }
    void image(pdp_walk *walk, const pdp_image_placement &placement) override
    {
        (void)walk;
        kiv_ip_place(r_.images, placement);
    }

  private:
    kiv_page_run &r_;
    fnt_zolt_feed feed_;
};

// Glyph mode: true with the next accepted glyph in the run's record, false at the end.
bool get_item(kiv_page &p)
{
    kiv_page_run &r = *p.run;
    if (p.state != KIV_PAGE_OPEN)
        return false;
    if (r.replaying) {
        if (r.replay >= r.kept.size()) {
            p.state = KIV_PAGE_EXHAUSTED;
            return false;
        }
        r.glyph = r.kept[r.replay++].glyph;
        count_unknown(r);
        return true;
    }
    // the fonts are the document's: another page may have set another value meanwhile
    r.fonts->set_replacement(r.replacement);
    if (get_glyph(r)) {
        count_unknown(r);
        return true;
    }
    for (;;) {
        const int op = kiv_pdp_walk_step(r.walk);
        if (op == pdp_tok_eod) {
            p.state = KIV_PAGE_EXHAUSTED;
            return false;
        }
        if (op == pdp_walk_stopped)
            return false;
        if (r.fresh) {
            r.fresh = false;
            if (get_glyph(r)) {
                count_unknown(r);
                return true;
            }
        }
    }
}

// Word mode: the page's glyphs to the word finder.
void read_page(kiv_page &p)
{
    kiv_page_run &r = *p.run;
    r.fonts->set_replacement(r.replacement);
    for (;;) {
        const int op = kiv_pdp_walk_step(r.walk);
        if (op == pdp_tok_eod) {
            p.state = KIV_PAGE_EXHAUSTED;
            return;
        }
        if (op == pdp_walk_stopped)
            return;
    }
}

// Attributes of a character from its glyph's word-finder marks.
int char_attributes(uint32_t marks)
{
    int a = 0;
    if ((marks & KIV_GM_SUPERSCRIPT) != 0) {
        a = KIV_ATTR_SUP;
    } else if ((marks & KIV_GM_SUBSCRIPT) != 0) {
        a = KIV_ATTR_SUB;
        if ((marks & KIV_GM_HYPHEN_ARTIFACT) != 0)
            return ((marks & KIV_GM_SHADOW) != 0 ? KIV_ATTR_SHADOW : 0) + KIV_ATTR_SUB +
                   KIV_ATTR_DEHYPHENATION_ARTIFACT;
    } else if ((marks & (KIV_GM_HUGECAPITAL | KIV_GM_DROPCAP)) != 0) {
        a = KIV_ATTR_DROPCAP;
    }
    if ((marks & KIV_GM_HYPHEN_ARTIFACT) != 0) {
        a += KIV_ATTR_DEHYPHENATION_ARTIFACT;
    } else if ((marks & KIV_GM_DEHYPHENATED) != 0) {
        if ((marks & KIV_GM_AFTER_HYPHEN) != 0)
            a += KIV_ATTR_DEHYPHENATION_POST;
        else if ((marks & KIV_GM_BEFORE_HYPHEN) != 0)
            a += KIV_ATTR_DEHYPHENATION_PRE;
        else
            a = 0;
    }
    if ((marks & KIV_GM_SHADOW) != 0)
        a += KIV_ATTR_SHADOW;
    return a;
}

// The characters of a glyph; surrogate pairs give one character each. On a separator glyph the
// internal separators become the document's user separators. The unit's characters left, counted
// in UTF-16 units of its glyphs, follow what the glyph gives. raw: an unpaired surrogate stands
// for itself, else for the marker of a character without Unicode.
void fill_chars(KIV *kiv, const kiv_page &p, char_walk &r, const kiv_glyph &g, bool raw)
{
    const kiv_document &d = kiv->documents[p.doc];
    const uint16_t *t = g.text.units;
    const size_t len = g.text.len;
    r.chars.clear();
    r.index = 0;
    r.glyph = &g;
    const int attributes = char_attributes(g.marks);
    size_t plain = 0;
    for (size_t i = 0; i < len;) {
        const size_t at = i;
        int c = static_cast<int>(pdc_utf16_next(t, len, &i));
        if (i - at == 2) {
            --r.left;
        } else if (pdc_is_surrogate(static_cast<uint32_t>(c)) && !raw) {
            c = KIV_SEP_UNKNOWN;
        }
        if (g.separator != 0 && kiv_is_internal_separator(static_cast<uint32_t>(c))) {
            const int n =
                kiv_map_separator(d.separators, static_cast<char16_t>(c), [&](char16_t u) {
                    r.chars.push_back({u, KIV_CHAR_SEPARATOR, 0, 0});
                });
            r.left += n - 1;
            continue;
        }
        ++plain;
        r.chars.push_back({c, KIV_CHAR_GLYPH,
                           d.icu != nullptr && kiv_unicode_is_unknown(d.icu, c) ? 1 : 0,
                           attributes});
    }
    if (plain > 1) {
        bool first = true;
        for (char_entry &e : r.chars) {
            if (e.type == KIV_CHAR_SEPARATOR)
                continue;
            e.type = first ? KIV_CHAR_FIRST : KIV_CHAR_FURTHER;
            first = false;
        }
    }
}

void to_utf32(std::u32string &out, std::u16string_view text)
{
    out.clear();
    for (size_t i = 0; i < text.size();)
        out += static_cast<char32_t>(pdc_utf16_next(text.data(), text.size(), &i));
}

// The page area the word finder analyses: the clipping-area box (the crop box when unlimited),
// turned with the page, in the visible page's space.
pdc_rectangle word_finder_area(rux_context *rux, rux_page *record, int clip)
{
    rux_box crop, box;
    kiv_rux_pg_getbox(rux, &crop, record, rux_box_crop);
    if (clip != 0)
        kiv_rux_pg_getbox(rux, &box, record, clip);
    else
        box = crop;
    double w = box.urx - box.llx, h = box.ury - box.lly;
    int rot = kiv_rux_pg_get_Rotate(record);
    if (rot == 90 || rot == 270)
        std::swap(w, h);
    double x0 = box.llx - crop.llx, y0 = box.lly - crop.lly;
    return {x0, y0, x0 + w, y0 + h};
}

// Starts the page's word finder: page area and split boxes, then the context.
void start_word_finder(KIV *kiv, kiv_page &p, rux_page *record, int clip, bool includebox_given,
                       kiv_wf_options &opt)
{
    kiv_page_run &r = *p.run;
    if (opt.pagearea[0] == -1) {
        pdc_rectangle a = word_finder_area(r.rux, record, clip);
        opt.pagearea[0] = a.llx;
        opt.pagearea[1] = a.lly;
        opt.pagearea[2] = a.urx;
        opt.pagearea[3] = a.ury;
    }
    kiv_box_list &split = opt.s.splitboxes;
    kiv_bl_setup(&split);
    if (opt.splithint_includebox) {
        if (includebox_given)
            kiv_bl_copy(&split, &r.include);
    } else {
        // a tiny fraction would cut the page into millions of cells: at most 100 by 100
        constexpr double finest = 0.01;
        double x = std::max(opt.splithint[0], finest), y = std::max(opt.splithint[1], finest);
        if (x < 1.0 || y < 1.0) {
            const double left = opt.pagearea[0], bottom = opt.pagearea[1];
            const double width = opt.pagearea[2] - left, height = opt.pagearea[3] - bottom;
            // rounding must not add a sliver row or column (1.0 - 10 x 0.1 is above 0)
            constexpr double eps = 1e-9;
            for (double f = 1.0; f > eps; f -= y)
                for (double g = 0.0; g < 1.0 - eps; g += x)
                    kiv_bl_add(&split, left + g * width, bottom + (f - y) * height,
                               left + (g + x) * width, bottom + f * height);
        }
    }
    wf_services services = kiv_wf_services_of(kiv, p.doc, p.pagenumber);
    services.area = {opt.pagearea[0], opt.pagearea[1], opt.pagearea[2], opt.pagearea[3]};
    r.wf = kiv_wf_start_word_finder(services, p.pagenumber, &opt);
}

// The next non-empty unit of the word finder, post-processed into out, with the count of its
// characters; false at the end. cut(&count) cuts the next unit: its raw text, null when the page
// analysis failed.
template <class Cut>
bool next_unit(KIV *kiv, const kiv_document &d, Cut &&cut, std::u16string &out, long &count)
{
    for (;;) {
        count = 0;
        const pdc_us *u = cut(&count);
        if (u == nullptr || kiv_pdc_us_length(u) == 0) {
            count = 0;
            return false;
        }
        std::u16string_view raw(reinterpret_cast<const char16_t *>(kiv_pdc_us_get_cptr(u)),
                                kiv_pdc_us_length(u));
        const std::u16string &done = kiv_postprocess_text(kiv, d.icu, d.separators, raw);
        if (done.empty())
            continue;
        out = done;
        return true;
    }
}

// The record of one character of a glyph, into the page's record.
const KIV_char_info *char_record(kiv_page_run &r, const char_entry &e, const kiv_glyph &g)
{
    KIV_char_info &info = r.info;
    info = KIV_char_info{};
    info.uv = e.uv;
    info.type = e.type;
    info.unknown = e.unknown;
    info.attributes = e.attributes;
    if (e.type == KIV_CHAR_FURTHER) {
        info.x = g.vertical ? g.next.x : g.end.x;
        info.y = g.vertical ? g.next.y : g.end.y;
        info.width = 0;
    } else {
        info.x = g.tm.e;
        info.y = g.tm.f;
        info.width = g.width;
    }
    auto &a = r.angles;
    const uint64_t ga = std::bit_cast<uint64_t>(g.alpha), gb = std::bit_cast<uint64_t>(g.beta);
    if (!a.set || a.alpha != ga || a.beta != gb) {
        const double alpha = snap(g.alpha * rad2deg);
        const double beta = snap(g.beta * rad2deg - alpha - 90);
        a.alpha = ga;
        a.beta = gb;
        a.out_alpha = wrap180(alpha);
        a.out_beta = wrap180(beta);
        a.size_factor = std::fabs(std::sin(g.beta - g.alpha));
        a.set = true;
    }
    info.alpha = a.out_alpha;
    info.beta = a.out_beta;
    info.fontid = g.fontid;
    info.textrendering = g.textrendering;
    info.fontsize = a.size_factor * g.fontsize;
    if (r.topdown_out) {
        info.y = r.height - info.y;
        info.alpha = info.alpha == 180 ? 180 : -info.alpha;
        info.beta = info.beta == 180 ? 180 : -info.beta;
    }
    return &info;
}

// The next character record of a walk, null at the unit's end. With `unit` the unit's glyphs
// are walked one after the other (next_glyph(): the next, null past the last).
template <class Next>
const KIV_char_info *next_record(KIV *kiv, kiv_page &p, char_walk &w, bool unit, Next &&next_glyph)
{
    if (w.left <= 0)
        return nullptr;
    while (w.index >= w.chars.size() && unit) {
        const kiv_glyph *next = next_glyph();
        if (next == nullptr) {
            // the count was taken from these very glyphs
            kiv_pdc_error(kiv->core, 1926, "kiv_page.cpp",
                          kiv_pdc_errprintf(kiv->core, "%d", __LINE__), nullptr, nullptr);
            return nullptr;
        }
        fill_chars(kiv, p, w, *next, false);
        if (w.left <= 0)
            break; // the glyph's text was a dropped separator and the unit is done
    }
    if (w.index >= w.chars.size() || w.glyph == nullptr)
        return nullptr;
    --w.left;
    return char_record(*p.run, w.chars[w.index++], *w.glyph);
}

// Every character record of one glyph.
void glyph_records(KIV *kiv, kiv_page &p, const kiv_glyph &g, bool raw,
                   std::vector<KIV_char_info> *out)
{
    char_walk &w = p.run->own_chars;
    w.start(static_cast<long>(g.text.len));
    fill_chars(kiv, p, w, g, raw);
    const auto none = [] { return static_cast<const kiv_glyph *>(nullptr); };
    for (const KIV_char_info *ci; (ci = next_record(kiv, p, w, false, none)) != nullptr;)
        out->push_back(*ci);
}

void close_page(kiv_page &p)
{
    delete p.run;
    p = kiv_page{};
}

} // namespace

const pdc_option_def kiv_open_page_options[] = {
    {"topdown", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"clippingarea", pdc_keywordlist, 0, 1, 1, 0, 0, clippingarea_keylist},
    {"granularity", pdc_keywordlist, 0, 1, 1, 0, 0, granularity_keylist},
    {"skipengines", pdc_keywordlist, 0, 0, 10, 0, 0, skipengines_keylist},
    {"fontsizerange", pdc_scalarlist, 0, 2, 2, 0, 2147483647.0, unlimited_keylist},
    {"ignoreinvisibletext", pdc_booleanlist, 0, 1, 1, 0, 0, nullptr},
    {"docstyle", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_wf_docstyle_keylist},
    {"layouteffort", pdc_keywordlist, 0, 1, 1, 0, 0, kiv_wf_layouteffort_keylist},
    {"contentanalysis", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"layoutanalysis", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"layouthint", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"structureanalysis", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"includebox", pdc_polylinelist, PDC_OPT_ISBOX, 1, 500, -1e18, 1e18, nullptr},
    {"excludebox", pdc_polylinelist, PDC_OPT_ISBOX, 1, 500, -1e18, 1e18, nullptr},
    {"kivml", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {"imageanalysis", pdc_stringlist, 0, 1, 1, 0, 65535, nullptr},
    {nullptr, 0, 0, 0, 0, 0, 0, nullptr}};

bool kiv_parse_topdown(pdc_core *core, pdc_optionlist *list, int *input, int *output)
{
    *input = *output = 0;
    char **strings = nullptr;
    if (!kiv_pdc_get_optvalues("topdown", list, nullptr, reinterpret_cast<void **>(&strings)))
        return false;
    pdc_optionlist_guard td{core,
                            kiv_pdc_parse_optionlist(core, strings[0], kiv_topdown_options, 1)};
    kiv_pdc_get_optvalues("input", td.list, input, nullptr);
    kiv_pdc_get_optvalues("output", td.list, output, nullptr);
    return true;
}

kiv_page_options::~kiv_page_options()
{
    if (list != nullptr)
        kiv_pdc_cleanup_optionlist(core, list);
}

void kiv_parse_page_options(pdc_core *core, const char *optlist, kiv_page_options *o)
{
    o->core = core;
    o->list = kiv_pdc_parse_optionlist(core, optlist, kiv_open_page_options, 1);
    pdc_optionlist *list = o->list;
    o->granularity_given = kiv_pdc_get_optvalues("granularity", list, &o->granularity, nullptr);
    o->topdown_given = kiv_parse_topdown(core, list, &o->topdown_in, &o->topdown_out);
    kiv_pdc_get_optvalues("clippingarea", list, &o->clip, nullptr);
    int skip[10] = {};
    const int nskip = kiv_pdc_get_optvalues("skipengines", list, skip, nullptr);
    o->skip_given = nskip > 0;
    for (int i = 0; i < nskip; ++i)
        o->skip |= skip[i];
    kiv_pdc_get_optvalues("fontsizerange", list, o->fontsizerange, nullptr);
    int ignore = 0;
    kiv_pdc_get_optvalues("ignoreinvisibletext", list, &ignore, nullptr);
    o->ignore_invisible = ignore != 0;
    char **strings = nullptr;
    if (kiv_pdc_get_optvalues("kivml", list, nullptr, reinterpret_cast<void **>(&strings))) {
        o->kivml = strings[0];
        o->kivml_given = true;
    }
}

namespace
{

// The document of a page call, or null after raising for a document in information mode or a
// page number out of range.
kiv_document *check_page_call(KIV *kiv, int doc, int pagenumber)
{
    pdc_core *core = kiv->core;
    kiv_document *d = kiv_check_document(kiv, doc);
    if (d == nullptr)
        return nullptr;
    if (d->infomode) {
        kiv_pdc_error(core, 8204, nullptr, nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (pagenumber < 1 || pagenumber > d->props->page_count) {
        kiv_pdc_error(core, 8206, kiv_pdc_errprintf(core, "%d", pagenumber), nullptr, nullptr,
                      nullptr);
        return nullptr;
    }
    return d;
}

} // namespace

int kiv__open_page(KIV *kiv, int doc, int pagenumber, const char *optlist)
{
    if (check_page_call(kiv, doc, pagenumber) == nullptr)
        return -1;
    kiv_page_options opt;
    kiv_parse_page_options(kiv->core, optlist, &opt);
    return kiv__open_page_parsed(kiv, doc, pagenumber, opt);
}

int kiv__open_page_parsed(KIV *kiv, int doc, int pagenumber, const kiv_page_options &opt)
{
    pdc_core *core = kiv->core;
    kiv_document *d = check_page_call(kiv, doc, pagenumber);
    if (d == nullptr)
        return -1;
    pdc_optionlist *list = opt.list;
    const int granularity = opt.granularity;
    const int topdown_in = opt.topdown_in;
    const int clip = opt.clip;
    const bool textengine = opt.textengine(), imageengine = opt.imageengine();
    const bool wordmode = textengine && granularity != 0;
    const uint16_t replacement = granularity != 0 ? KIV_SEP_UNKNOWN : d->separators[0];
    // kept outside the slot: the word finder takes its copy when it starts
    auto wfopt = std::make_unique<kiv_wf_options>();
    if (wordmode) {
        kiv_wf_parse_optionlists(kiv, doc, wfopt.get(), list);
        wfopt->s.granularity = granularity;
    }

    rux_page *record = kiv_rux_get_page(d->reader, pagenumber);
    if (record == nullptr) {
        // the tree holds fewer pages than its /Count says
        kiv_pdc_error(core, 8206, kiv_pdc_errprintf(core, "%d", pagenumber), nullptr, nullptr,
                      nullptr);
        return -1;
    }
    int slot = new_page_slot(kiv);
    if (slot < 0)
        return -1;
    kiv_page &p = kiv->pages[slot];
    p.state = KIV_PAGE_NO_CONTENT;
    p.doc = doc;
    p.pagenumber = pagenumber;
    p.run = nullptr;

    int failed = kiv_pdc_try(core, [&] {
        fnt_pagefonts *fonts = kiv_document_fonts(kiv, d);
        p.run = new kiv_page_run;
        kiv_page_run &r = *p.run;
        r.core = core;
        r.rux = d->reader;
        r.fonts = fonts;
        r.icu = d->icu;
        r.replacement = replacement;
        r.topdown_out = opt.topdown_out != 0;
        r.ignore_invisible = opt.ignore_invisible;
        r.minsize = opt.fontsizerange[0];
        r.maxsize = opt.fontsizerange[1];
        r.height = record->height;
        r.include = read_boxes(list, "includebox", topdown_in != 0, r.height);
        const bool include_given = !r.include.empty();
        r.exclude = read_boxes(list, "excludebox", topdown_in != 0, r.height);
        if (!r.include.empty()) {
            r.include_test = true;
        } else if (clip != 0) {
            // glyph positions are in the visible page's space, its origin at the crop box's
            // lower-left corner
            rux_box crop, box;
            kiv_rux_pg_getbox(d->reader, &crop, record, rux_box_crop);
            kiv_rux_pg_getbox(d->reader, &box, record, clip); // the keyword codes are box kinds
            double w = box.urx - box.llx, h = box.ury - box.lly;
            int rot = kiv_rux_pg_get_Rotate(record);
            if (rot == 90 || rot == 270)
                std::swap(w, h);
            double x0 = box.llx - crop.llx, y0 = box.lly - crop.lly;
            kiv_bl_add(&r.include, x0, y0, x0 + w, y0 + h);
            r.include_test = true;
        }
        if (imageengine) {
            r.images = kiv_ip_page_new(kiv_doc_images(kiv, d), pagenumber);
            kiv_ip_page_parse_options(r.images, list);
        }
        if (!textengine && !imageengine)
            return;
        // glyph mode with images: one pass lists the images and keeps the glyphs
        const bool keeping = !wordmode && textengine && imageengine;
        if (wordmode)
            r.consumer = std::make_unique<word_consumer>(r, d->zolt);
        else if (keeping)
            r.consumer = std::make_unique<keeping_consumer>(r, d->zolt);
        else if (imageengine)
            r.consumer = std::make_unique<image_consumer>(r, d->zolt);
        else
            r.consumer = std::make_unique<glyph_consumer>(r, d->zolt);
        pdp_walk_settings set;
        set.fonts = r.fonts;
        set.images = imageengine;
        // a pass for the images alone leaves the text instructions be
        set.text = textengine;
        set.actualtext = textengine;
        set.damage = textengine ? &r.damage : nullptr;
        r.walk = kiv_pdp_walk_new(d->reader, record, pagenumber, set, r.consumer.get());
        if (r.walk == nullptr)
            return;
        p.state = KIV_PAGE_OPEN;
        // a new walk over the page for the consumer
        auto walk_again = [&](std::unique_ptr<pdp_walk_consumer> consumer, bool text, bool images) {
            kiv_pdp_walk_delete(r.walk);
            r.walk = nullptr;
            r.glyphs = nullptr; // the old walk's string
            r.next = 0;
            r.fresh = false;
            r.consumer = std::move(consumer);
            set.text = text;
            set.actualtext = text;
            set.images = images;
            // a pass for the text meets the damage again
            if (text)
                r.damage = pdp_damage{};
            set.damage = text ? &r.damage : nullptr;
            r.walk = kiv_pdp_walk_new(d->reader, record, pagenumber, set, r.consumer.get());
            p.state = KIV_PAGE_OPEN;
        };
        if (wordmode) {
            start_word_finder(kiv, p, record, clip, include_given, *wfopt);
            kiv_wf_release_option_lists(wfopt.get());
            // in word mode the whole page is read now
            read_page(p);
            kiv_wf_finalize_text_accumulation(r.wf);
            // a turned page makes its cells and lines only now
            check_page_memory(r);
        } else if (keeping) {
            if (kiv->glyph_spare == nullptr)
                kiv->glyph_spare = new kiv_glyph_spare;
            r.spare = kiv->glyph_spare;
            r.kept.swap(r.spare->glyphs);
            r.kept.clear();
            if (kiv_pdc_try(core, [&] { read_page(p); }) == 0 && !r.overflow) {
                // every glyph is kept: KIV_get_text hands them out
                r.replaying = true;
                p.state = KIV_PAGE_OPEN;
                kiv_pdp_walk_delete(r.walk);
                r.walk = nullptr;
                r.glyphs = nullptr;
            } else {
                // a failure, or more glyphs than are kept: the images are read in a pass of
                // their own (the images met before a failure stay listed), then the glyphs one
                // at a time, so that a failure shows when the glyphs reach it
                kiv_pdc_init_errnum(core);
                r.kept.clear();
                r.overflow = false;
                kiv_ip_page_restart(r.images);
                walk_again(std::make_unique<image_consumer>(r, d->zolt), false, true);
                if (kiv_pdc_try(core, [&] { read_page(p); }))
                    kiv_pdc_init_errnum(core);
                walk_again(std::make_unique<glyph_consumer>(r, d->zolt), true, false);
            }
        } else if (imageengine) {
            read_page(p);
        }
        if (imageengine)
            kiv_ip_preprocess_info(r.images);
    });
    if (failed) {
        close_page(p);
        return -1;
    }
    kiv_pdc_logg_cond(core, 1, trc_api, "[Open page #%d]\n", pagenumber);
    return slot;
}

void kiv_free_page_stores(KIV *kiv)
{
    kiv_wf_free_spare(kiv->core, &kiv->wf_spare);
    delete kiv->glyph_spare;
    kiv->glyph_spare = nullptr;
}

wf_services kiv_wf_services_of(KIV *kiv, int doc, int pagenumber)
{
    const kiv_document &d = kiv->documents[doc];
    wf_services services;
    services.core = kiv->core;
    services.bidi = kiv->bidi;
    services.icu = d.icu;
    services.spare = &kiv->wf_spare;
    zolt_context *z = d.zolt;
    const int n = pagenumber - 1;
    if (z != nullptr &&
        static_cast<int>(kiv_rux_zolt_getnum(z, "type:pages[%d]/Rotate", n)) == zolt_number)
        services.rotation = kiv_rux_zolt_getnum(z, "pages[%d]/Rotate", n);
    return services;
}

const pdp_damage *kiv_page_damage(KIV *kiv, int page)
{
    if (page < 0 || page >= kiv->page_capacity || kiv->pages[page].state == KIV_PAGE_FREE)
        return nullptr;
    const kiv_page &p = kiv->pages[page];
    return p.run != nullptr ? &p.run->damage : nullptr;
}

wf_context *kiv_get_wf(KIV *kiv, int page)
{
    kiv_page *p = kiv_check_page(kiv, page);
    return p != nullptr && p->run != nullptr ? p->run->wf : nullptr;
}

kiv_page *kiv_check_page(KIV *kiv, int page)
{
    if (page < 0 || page >= kiv->page_capacity || kiv->pages[page].state == 0) {
        kiv_pdc_error(kiv->core, 8200, kiv_pdc_errprintf(kiv->core, "%d", page), nullptr, nullptr,
                      nullptr);
        return nullptr;
    }
    return &kiv->pages[page];
}

void kiv__close_page(KIV *kiv, int page)
{
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr)
        return;
    if (p->run != nullptr)
        kiv->documents[p->doc].unknown_glyphs += p->run->unknown_glyphs;
    close_page(*p);
    kiv_pdc_logg_cond(kiv->core, 1, trc_api, "[Close page]\n");
}

void kiv_close_document_pages(KIV *kiv, int doc)
{
    for (int i = 0; i < kiv->page_capacity; ++i)
        if (kiv->pages[i].state != 0 && kiv->pages[i].doc == doc)
            kiv__close_page(kiv, i);
}

const char *kiv__get_text(KIV *kiv, int page, int *len)
{
    pdc_core *core = kiv->core;
    if (len != nullptr)
        *len = 0;
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr || p->run == nullptr || p->state == KIV_PAGE_NO_CONTENT)
        return nullptr;
    kiv_page_run &r = *p->run;
    r.chars.start(0);
    bool got = false;
    if (r.wf != nullptr) {
        kiv_document &d = kiv->documents[p->doc];
        const auto cut = [&](long *count) {
            int n = 0;
            const pdc_us *u = kiv_wf_gettext(r.wf, &n);
            *count = n;
            return u;
        };
        if (kiv_pdc_try(core, [&] { got = next_unit(kiv, d, cut, r.unit, r.chars.left); }))
            return nullptr;
    } else {
        if (kiv_pdc_try(core, [&] { got = get_item(*p); }))
            return nullptr;
        if (got) {
            r.chars.left = static_cast<long>(r.glyph.text.len);
            fill_chars(kiv, *p, r.chars, r.glyph, true);
            r.unit.assign(reinterpret_cast<const char16_t *>(r.glyph.text.units), r.glyph.text.len);
        }
    }
    if (!got) {
        // the end of the content: what the lower layers logged as a warning is no failure
        kiv_pdc_init_errnum(core);
        return nullptr;
    }
    const char *out = nullptr;
    int n = 0;
    switch (kiv->textformat) {
    case KIV_TEXT_UTF16:
        out = reinterpret_cast<const char *>(r.unit.c_str());
        n = static_cast<int>(r.unit.size());
        break;
    case KIV_TEXT_UTF32:
        to_utf32(r.utf32, r.unit);
        out = reinterpret_cast<const char *>(r.utf32.c_str());
        n = static_cast<int>(r.utf32.size());
        break;
    default:
        pdc_utf16_to_utf8(r.utf8, r.unit.data(), r.unit.size());
        out = r.utf8.c_str();
        n = static_cast<int>(r.utf8.size());
        break;
    }
    if (len != nullptr)
        *len = n;
    return out;
}

const KIV_char_info *kiv__get_char_info(KIV *kiv, int page)
{
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr || p->run == nullptr)
        return nullptr;
    kiv_page_run &r = *p->run;
    // in word mode the unit's glyphs are walked one after the other
    return next_record(kiv, *p, r.chars, r.wf != nullptr, [&] { return kiv_wf_get_ginfo(r.wf); });
}

kiv_page_units::~kiv_page_units() { kiv_pdc_us_delete(text); }

bool kiv_page_next_glyph(KIV *kiv, int page, std::vector<KIV_char_info> *records)
{
    pdc_core *core = kiv->core;
    records->clear();
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr || p->run == nullptr || p->state == KIV_PAGE_NO_CONTENT || p->run->wf)
        return false;
    bool got = false;
    if (kiv_pdc_try(core, [&] { got = get_item(*p); }))
        return false;
    if (!got) {
        // the end of the content: what the lower layers logged as a warning is no failure
        kiv_pdc_init_errnum(core);
        return false;
    }
    glyph_records(kiv, *p, p->run->glyph, true, records);
    return true;
}

bool kiv_page_next_unit(KIV *kiv, int page, kiv_page_units *units, kiv_page_unit *unit,
                        bool records)
{
    pdc_core *core = kiv->core;
    unit->text.clear();
    unit->records.clear();
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr || p->run == nullptr || p->state == KIV_PAGE_NO_CONTENT ||
        p->run->wf == nullptr)
        return false;
    wf_context *wf = p->run->wf;
    const kiv_document &d = kiv->documents[p->doc];
    const auto cut = [&](long *count) -> const pdc_us * {
        const wf_page_result *res = kiv_wf_page_result(wf);
        if (res == nullptr)
            return nullptr;
        if (units->text == nullptr)
            units->text = kiv_pdc_us_new(core, nullptr, 0);
        const long n = kiv_wf_cut_unit(wf, *res, &units->next, units->text, &units->glyphs);
        *count = std::min<long>(n, 0x7FFFFFFF);
        return units->text;
    };
    long count = 0;
    bool got = false;
    if (kiv_pdc_try(core, [&] { got = next_unit(kiv, d, cut, unit->text, count); }))
        return false;
    if (!got) {
        kiv_pdc_init_errnum(core);
        return false;
    }
    if (records) {
        char_walk &w = p->run->own_chars;
        w.start(count);
        size_t at = 0;
        const auto next = [&]() -> const kiv_glyph * {
            if (at >= units->glyphs.size())
                return nullptr;
            kiv_wf_unit_glyph(wf, units->glyphs[at++], units->placed);
            return &units->placed;
        };
        for (const KIV_char_info *ci; (ci = next_record(kiv, *p, w, true, next)) != nullptr;)
            unit->records.push_back(*ci);
    }
    return true;
}

void kiv_page_glyph_records(KIV *kiv, int page, const kiv_glyph &glyph,
                            std::vector<KIV_char_info> *records)
{
    records->clear();
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr || p->run == nullptr)
        return;
    glyph_records(kiv, *p, glyph, false, records);
}

size_t kiv_unit_lead(const wf_context *wf, const std::vector<KIV_char_info> &r)
{
    if (wf != nullptr && r.size() > 1 && wf_is_dropcap(wf, r.front().fontsize, r.back().fontsize) &&
        wf_is_dropcap_ratio(wf, r.front().fontsize, r[1].fontsize))
        return 1;
    return 0;
}

namespace
{

double cos_d(double a) { return std::cos(a * 0.0174532925199433); }
double sin_d(double a) { return std::sin(a * 0.0174532925199433); }

} // namespace

kiv_unit_box kiv_unit_box_of(const wf_context *wf, const std::vector<KIV_char_info> &r,
                             bool vertical)
{
    double last_alpha = NAN, last_up = NAN;
    double ca = 1, sa = 0, cu = 0, su = 1;
    const auto box_of = [&](const KIV_char_info &c) {
        const double up = c.alpha + c.beta + 90;
        if (c.alpha != last_alpha) {
            ca = cos_d(c.alpha);
            sa = sin_d(c.alpha);
            last_alpha = c.alpha;
        }
        if (up != last_up) {
            cu = cos_d(up);
            su = sin_d(up);
            last_up = up;
        }
        const double X = c.x + c.width * ca + c.fontsize * cu;
        const double Y = c.y + c.width * sa + c.fontsize * su;
        kiv_unit_box b{std::fmin(c.x, X), std::fmin(c.y, Y), std::fmax(c.x, X), std::fmax(c.y, Y)};
        if (vertical) {
            b.xmin -= c.width / 2;
            b.xmax -= c.width / 2;
            b.ymin -= c.fontsize;
            b.ymax -= c.fontsize;
        }
        return b;
    };
    if (r.empty())
        return {};
    kiv_unit_box result = box_of(r[0]);
    for (size_t i = 1; i < r.size(); ++i) {
        const kiv_unit_box b = box_of(r[i]);
        if (wf != nullptr && wf_is_dropcap(wf, r[0].fontsize, r[i].fontsize) &&
            wf_is_dropcap_ratio(wf, r[0].fontsize, r[i].fontsize)) {
            // the drop cap's top and right stay out of the unit's box
            result.xmax = b.xmax;
            result.ymax = b.ymax;
        }
        result.xmin = std::fmin(result.xmin, b.xmin);
        result.ymin = std::fmin(result.ymin, b.ymin);
        result.xmax = std::fmax(result.xmax, b.xmax);
        result.ymax = std::fmax(result.ymax, b.ymax);
    }
    return result;
}

const KIV_image_info *kiv__get_image_info(KIV *kiv, int page)
{
    kiv_page *p = kiv_check_page(kiv, page);
    if (p == nullptr || p->run == nullptr || p->run->images == nullptr)
        return nullptr;
    kiv_page_run &r = *p->run;
    const KIV_image_info *got = kiv_ip_get_info(r.images);
    if (got == nullptr || !r.topdown_out)
        return got;
    r.image_out = *got;
    r.image_out.y = r.height - r.image_out.y;
    r.image_out.alpha = r.image_out.alpha == 180 ? 180 : -r.image_out.alpha;
    r.image_out.beta = r.image_out.beta == 180 ? 180 : -r.image_out.beta;
    return &r.image_out;
}
