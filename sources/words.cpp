/*
 * Turns the engine's character records into glyph boxes in the host's page space, and those boxes
 * into the polygons that show a selected word. AcquireGlyphList walks the records, enters their
 * fonts in the document's CKivFontMap and has CalculateGlyphCorners work out four corners for a
 * record. DrawSelection later has SelectionRuns join neighbouring glyphs into closed outlines in
 * device points and passes them to the host. The glyph list has to be filled first: a word without
 * one draws nothing. Engine reads run inside KIV_guard, and its error number goes back to the
 * caller.
 */
#include "words.h"

#include "config.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivplugin
{

namespace
{

constexpr double kDegree = 0.0174532925199433;

// Outline colours (RGB, each component 0 to 1).
constexpr double kGreen[3] = {0x8000 / 65536.0, 0xC000 / 65536.0, 0x8000 / 65536.0};
constexpr double kPink[3] = {0xFFFF / 65536.0, 0x8000 / 65536.0, 0x8000 / 65536.0};

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }

// The transform from the engine's page coordinates to the host's page space: the inverse of the
// host page's default matrix for its rotation.
kh::Matrix PageTransform(int rotation, const kh::Matrix &m)
{
    // No general inversion is done: changing signs is enough for a matrix of unit scale. For 90
    // and {0, -1, 1, 0, h, v}, x' = y + h and y' = v - x, so x = v - y' and y = x' - h, which is
    // {0, 1, -1, 0, v, -h}.
    switch (rotation) {
    case 90:
        return {-m.a, -m.b, -m.c, -m.d, m.v, -m.h};
    case 180:
        return {m.a, m.b, m.c, m.d, m.h, m.v};
    case 270:
        return {-m.a, -m.b, -m.c, -m.d, -m.v, m.h};
    default:
        return {m.a, m.b, m.c, m.d, -m.h, -m.v};
    }
}

FixedPoint Apply(const kh::Matrix &t, Vec p)
{
    // Rounding to 16.16 comes last, so the steps before it keep the precision of a double.
    return {FloatToFixed(p.x * t.a + p.y * t.c + t.h), FloatToFixed(p.x * t.b + p.y * t.d + t.v)};
}

// Only h is looked at: a glyph that ends left of its start, or runs along v alone, keeps its
// corners. The difference is taken in 64 bits because saturated ends can lie further apart than a
// Fixed can hold.
void Widen(const FixedPoint &start, FixedPoint &end)
{
    // a glyph narrower than one point keeps one point; a zero-width one stays zero
    const std::int64_t w = static_cast<std::int64_t>(end.h) - start.h;
    if (w > 0 && w < kFixedOne)
        end.h = start.h + kFixedOne;
}

void Push(std::vector<double> &list, double x, double y)
{
    list.push_back(x);
    list.push_back(y);
}

} // namespace

Fixed FloatToFixed(double v)
{
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v))
        return 0;
    const double f = std::round(v * 65536.0);
    // The limits are tested on the double, since casting a value out of range is undefined. 1.5
    // gives 98304; 40000 gives 2621440000, past 2147483647, and so the maximum.
    if (f >= static_cast<double>(std::numeric_limits<Fixed>::max()))
        return std::numeric_limits<Fixed>::max();
    if (f <= static_cast<double>(std::numeric_limits<Fixed>::min()))
        return std::numeric_limits<Fixed>::min();
    return static_cast<Fixed>(f);
}

void find_linear_xy_offsets(double x0, double y0, double angle0, double x1, double y1,
                            double angle1, double &along, double &across)
{
    const double dx = x1 - x0, dy = y1 - y0;
    // Level text needs no trigonometry. This is the one place where angle1 counts.
    if (std::fabs(angle0) < 0.0001 && std::fabs(angle1) < 0.0001) {
        along = dx;
        across = dy;
        return;
    }
    if (dx == 0 && dy == 0) {
        along = across = 0;
        return;
    }
    const double r = std::sqrt(dx * dx + dy * dy);
    // atan2(dx, dy) measures from the y axis, so a quarter turn minus it is the direction from the
    // x axis; taking off angle0 makes it relative to the baseline. With angle0 90 and a step of
    // (0, 10), theta is about 0: along 10, across 0.
    const double theta = 1.570796325 - angle0 * kDegree - std::atan2(dx, dy);
    along = r * std::cos(theta);
    across = r * std::sin(theta);
}

void CalculateGlyphCorners(const KIV_char_info &rec, int rotation, const kh::Matrix &matrix,
                           double pageHeight, bool topdown, const FontMetrics &font,
                           FixedPoint corners[4])
{
    const double s = rec.fontsize;
    const double asc = s / 1000.0 * font.ascender;
    const double desc = std::fabs(s / 1000.0 * font.descender);
    // Metrics that add up to more than three times the size are not believed. Size 10 with 800 and
    // -200 gives 8 + 2 = 10, within 30.
    const bool sane = asc + desc <= 3 * s;

    // The direction of the ascent in bottom-up coordinates. Top-down angles turn the other way, so
    // their sign changes before the 90 degrees are added.
    const double up = (topdown ? -rec.beta - rec.alpha + 90 : rec.alpha + rec.beta + 90) * kDegree;
    const Vec u{std::cos(up), std::sin(up)};
    Vec a = s * u;
    if (sane && asc != 0)
        a = asc * u;
    Vec d{0, 0};
    if (!font.vertical) {
        if (sane && desc != 0) {
            d = desc * u;
        } else {
            d = (0.2 * s) * u;
            if (!sane || asc == 0)
                a = a - d;
        }
    }

    const kh::Matrix t = PageTransform(rotation, matrix);
    const double ca = std::cos(rec.alpha * kDegree), sa = std::sin(rec.alpha * kDegree);
    // Top-down positions are turned over here, as the transform expects y to grow upwards: y 100
    // on a page 800 high becomes 700. The end is first worked out in the record's own coordinates
    // and then turned over.
    Vec start{rec.x, topdown ? pageHeight - rec.y : rec.y};
    Vec end{rec.x + ca * rec.width, rec.y + sa * rec.width};
    if (topdown)
        end.y = pageHeight - end.y;
    if (font.vertical) {
        // For a vertical font the box is centred on the origin and moved down by one size; d is 0,
        // so the bottom corners get no descent.
        const Vec shift{-0.5 * rec.width, -s};
        start = start + shift;
        end = end + shift;
    }
    corners[kStartBottom] = Apply(t, start - d);
    corners[kStartTop] = Apply(t, start + a);
    corners[kEndTop] = Apply(t, end + a);
    corners[kEndBottom] = Apply(t, end - d);
    // Widened after the transform, because the one point minimum is meant in the host's page
    // space.
    Widen(corners[kStartBottom], corners[kEndBottom]);
    Widen(corners[kStartTop], corners[kEndTop]);
}

// ---- font map -----------------------------------------------------------------------------------

int CKivFontMap::AddFontToCollection(KIV *kiv, int doc, int fontid)
{
    if (IsFontInCollection(fontid))
        return 0;
    // Read into locals, so that an error halfway leaves the map without a partly filled entry.
    double vertical = 0, ascender = 0, descender = 0;
    const int err = KIV_guard(kiv, [&] {
        vertical = KIV_zolt_get_number(kiv, doc, "fonts[%d]/vertical", fontid);
        ascender = KIV_zolt_get_number(kiv, doc, "fonts[%d]/ascender", fontid);
        descender = KIV_zolt_get_number(kiv, doc, "fonts[%d]/descender", fontid);
    });
    if (err != 0)
        return err;
    // a value that is not a number counts as vertical
    fonts_.emplace(fontid, FontMetrics{!(vertical == 0), ascender, descender});
    return 0;
}

bool CKivFontMap::IsVerticalFont(int fontid) const
{
    const FontMetrics *f = Find(fontid);
    return f != nullptr && f->vertical;
}

// Null for a font not entered. The pointer leads into the map itself and stays good while other
// fonts are added, until Clear.
const FontMetrics *CKivFontMap::Find(int fontid) const
{
    auto it = fonts_.find(fontid);
    return it == fonts_.end() ? nullptr : &it->second;
}

// ---- words --------------------------------------------------------------------------------------

CKIVWord::CKIVWord(const std::uint16_t *text, int length, const WordContext &context)
    : context_(context)
{
    // Otherwise length_ stays 0 and text_ empty, and GetText answers null. The closing zero is not
    // part of length_.
    if (text != nullptr && length > 0) {
        length_ = length;
        text_.assign(text, text + length);
        text_.push_back(0);
    }
}

int CKIVWord::AcquireGlyphList(int rotation, const kh::Matrix &matrix, double pageHeight)
{
    // Everything is reset first, so a repeated call does not add to the earlier boxes and counts.
    chars_ = length_;
    glyphs_.clear();
    unmapped_ = 0;
    KIV *kiv = context_.kiv;
    if (kiv == nullptr || context_.fonts == nullptr)
        return 0;
    const bool topdown =
        context_.configuration != nullptr && context_.configuration->HasMode(kModeTopDownOutput);
    // about one record a text unit
    glyphs_.reserve(static_cast<std::size_t>(std::max(length_, 0)));
    // AddFontToCollection has a guard of its own and returns its error as a number, so the outer
    // guard does not see it; this variable carries it out of the lambda.
    int fontErr = 0;
    // one try frame for the whole word: the records of a page number in the thousands, and a
    // frame each would cost more than the glyph itself
    const int err = KIV_guard(kiv, [&] {
        for (;;) {
            const KIV_char_info *rec = KIV_get_char_info(kiv, context_.page);
            if (rec == nullptr)
                return;
            // Counted from rec, since g.record may be a copy of the record before.
            if (rec->unknown > 0)
                ++unmapped_;
            const std::size_t i = glyphs_.size();
            glyph_info g{};
            // continuations and inserted separators have no geometry of their own
            g.record = ((rec->type & 0xA) == 0xA && i > 0) ? glyphs_.back().record : *rec;
            // records can outnumber the text's units (a separator mapped to two characters)
            g.character = i < static_cast<std::size_t>(length_) ? text_[i] : 0;
            // The font has to be in the map before the result of Find is dereferenced below. A
            // continuation uses the font of the record it copied.
            const int fontid = g.record.fontid;
            if ((fontErr = context_.fonts->AddFontToCollection(kiv, context_.doc, fontid)) != 0)
                return;
            CalculateGlyphCorners(g.record, rotation, matrix, pageHeight, topdown,
                                  *context_.fonts->Find(fontid), g.corners);
            if (i > 0) {
                glyph_info &prev = glyphs_.back();
                double along = 0, across = 0;
                find_linear_xy_offsets(prev.record.x, prev.record.y, prev.record.alpha, g.record.x,
                                       g.record.y, g.record.alpha, along, across);
                // The flag goes on the glyph before the break. With sizes 10 and 12 the limit is
                // 4.8, so an across offset of 5 marks a new line and one of 4, as for a raised
                // digit, does not.
                if (std::fabs(across) > 0.4 * std::max(prev.record.fontsize, g.record.fontsize))
                    prev.gap = 1;
            }
            if (rec->type == KIV_CHAR_SEPARATOR)
                g.record.unknown = 0;
            glyphs_.push_back(g);
        }
    });
    // After an error the glyphs read up to then stay in the list.
    return err != 0 ? err : fontErr;
}

// dx and dy are added after the matrix, so they are in device units at every zoom.
void GetPageViewPoint(const kh::Matrix &m, const FixedPoint &point, double &x, double &y, double dx,
                      double dy)
{
    const double px = FixedToFloat(point.h), py = FixedToFloat(point.v);
    x = m.a * px + m.c * py + m.h + dx;
    y = m.b * px + m.d * py + m.v + dy;
}

// A run's outline starts at the first glyph's start top, goes forward along the bottom corners
// and, in close, back along the top ones to where it began. One glyph gives five inner points.
std::vector<SelectionRun> CKIVWord::SelectionRuns(const kh::Matrix &m) const
{
    std::vector<SelectionRun> runs;
    // When a single glyph was searched for, only glyphs that match it are drawn, each as a run of
    // its own.
    const bool single = foundGlyph_ >= 0;
    bool open = false;
    std::size_t first = 0, last = 0;
    double x, y;

    auto close = [&] {
        SelectionRun &run = runs.back();
        for (std::size_t k = last + 1; k-- > first;) {
            const glyph_info &g = glyphs_[k];
            if (single && !IsFoundGlyph(g.character))
                continue;
            GetPageViewPoint(m, g.corners[kEndTop], x, y, 0, 0);
            Push(run.inner, x, y);
            Push(run.outer, x + 1, y - 1);
            GetPageViewPoint(m, g.corners[kStartTop], x, y, 0, 0);
            Push(run.inner, x, y);
            Push(run.outer, x - 1, y - 1);
        }
        // The last glyph can speak for the whole run, because a change of unknown closes the run.
        run.unmapped = glyphs_[last].record.unknown != 0;
        open = false;
    };

    for (std::size_t i = 0; i < glyphs_.size(); ++i) {
        const glyph_info &g = glyphs_[i];
        if (single && !IsFoundGlyph(g.character))
            continue;
        // A blank the engine put between two words stands for no glyph of the page: it is copied
        // but not drawn, and the words on either side are drawn apart. Drawn across, the space
        // between them would invert what lies there without being selected (a raised or lowered
        // digit whose origin a drag left out).
        if (g.record.type == KIV_CHAR_SEPARATOR) {
            if (open)
                close();
            continue;
        }
        // A run has one outline colour, chosen by unknown, so a change starts a new run.
        if (open && g.record.unknown != glyphs_[last].record.unknown)
            close();
        if (!open) {
            runs.emplace_back();
            GetPageViewPoint(m, g.corners[kStartTop], x, y, 0, 0);
            Push(runs.back().inner, x, y);
            Push(runs.back().outer, x - 1, y - 1);
            open = true;
            first = i;
        }
        SelectionRun &run = runs.back();
        GetPageViewPoint(m, g.corners[kStartBottom], x, y, 0, 0);
        const std::size_t n = run.inner.size();
        // A glyph that starts exactly where the one before ended would repeat that point. The run
        // already holds its start top, so n is at least 2.
        if (!(run.inner[n - 2] == x && run.inner[n - 1] == y))
            Push(run.inner, x, y);
        Push(run.outer, x - 1, y + 1);
        GetPageViewPoint(m, g.corners[kEndBottom], x, y, 0, 0);
        Push(run.inner, x, y);
        Push(run.outer, x + 1, y + 1);
        last = i;
        // Closing at a line break keeps the outline from spanning two lines.
        if (g.gap != 0 || single)
            close();
    }
    if (open)
        close();
    return runs;
}

kh::DevRect SelectionBounds(const std::vector<SelectionRun> &runs)
{
    // The box starts inside out, so the first point sets all four sides; with no points it stays
    // so and the test below gives the empty rectangle.
    double box[4] = {
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const SelectionRun &run : runs)
        for (const std::vector<double> *line : {&run.inner, &run.outer})
            for (std::size_t k = 0; k + 1 < line->size(); k += 2) {
                box[0] = std::min(box[0], (*line)[k]);
                box[1] = std::min(box[1], (*line)[k + 1]);
                box[2] = std::max(box[2], (*line)[k]);
                box[3] = std::max(box[3], (*line)[k + 1]);
            }
    if (!(box[0] <= box[2] && box[1] <= box[3]))
        return {0, 0, 0, 0};
    // whole pixels that hold the outline, within what an int holds
    auto pixel = [](double v) {
        // Clamped before the cast, which is undefined for a double outside int.
        return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()),
                                           double(std::numeric_limits<int>::max())));
    };
    return {pixel(std::floor(box[0])), pixel(std::floor(box[1])), pixel(std::ceil(box[2])),
            pixel(std::ceil(box[3]))};
}

int CKIVWord::DrawSelection(kh::PageView view)
{
    if (!selected_ || glyphs_.empty())
        return 0;
    const kh::AcroViewTable *av = gHost.av;
    kh::Matrix m{1, 0, 0, 1, 0, 0};
    av->view_page_to_device(view, &m);
    const std::vector<SelectionRun> runs = SelectionRuns(m);
    kh::Color saved{1, {0, 0, 0, 0}};
    // The host's colour is put back after the last run. Functions tested for null are optional;
    // view_page_to_device and view_draw_polygon have to be there.
    if (av->view_get_color != nullptr)
        av->view_get_color(view, &saved);
    const kh::Color black{1, {0, 0, 0, 0}};
    for (const SelectionRun &run : runs) {
        const int n = static_cast<int>(run.inner.size() / 2);
        if (av->view_set_color != nullptr)
            av->view_set_color(view, &black);
        if (av->view_invert_polygon != nullptr)
            av->view_invert_polygon(view, run.inner.data(), n);
        const double *rgb = run.unmapped ? kPink : kGreen;
        const kh::Color c{1, {rgb[0], rgb[1], rgb[2], 0}};
        if (av->view_set_color != nullptr)
            av->view_set_color(view, &c);
        av->view_draw_polygon(view, run.inner.data(), n, &c);
        av->view_draw_polygon(view, run.outer.data(), static_cast<int>(run.outer.size() / 2), &c);
    }
    if (av->view_set_color != nullptr)
        av->view_set_color(view, &saved);
    if (found_) {
        // Cleared at the first drawing, so later redraws do not scroll the view back to the hit.
        found_ = false;
        // the whole hit with its outline: a corner alone lets the host stop with the word
        // just outside the view
        if (av->view_scroll_to_rect != nullptr && !runs.empty()) {
            const kh::DevRect r = SelectionBounds(runs);
            av->view_scroll_to_rect(view, &r, true, true, 0);
        }
    }
    return 0;
}

} // namespace kivplugin
