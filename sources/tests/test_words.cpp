// Glyph boxes of words read from real engine pages, and how a selected word is drawn.
//
// The oracle of the boxes is the fixture itself: text drawn in user space stays where it is
// whatever the page's rotation and crop box, so every case must give the corners that the
// Helvetica metrics (ascender 718, descender -207, "H" 722 wide) give at (100, 700), size 20.
#include "config.h"
#include "fake_host.h"
#include "words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace kivplugin;

namespace
{

const std::string kDir = KIV_FIXTURE_DIR "/pwords/";

// The host page's default matrix as a viewer gives it: user space to the displayed page, the
// crop box turned by the rotation with its lower left corner at the origin.
kh::Matrix DefaultMatrix(int rotation, double l, double b, double r, double t)
{
    switch (rotation) {
    case 90:
        return {0, -1, 1, 0, -b, r};
    case 180:
        return {-1, 0, 0, -1, r, t};
    case 270:
        return {0, 1, -1, 0, t, -l};
    default:
        return {1, 0, 0, 1, -l, -b};
    }
}

struct Page {
    std::string file;
    int rotation = 0;
    double crop[4] = {0, 0, 612, 792}; // left, bottom, right, top
};

// One engine document and page, read unit by unit into words.
class EnginePage
{
  public:
    EnginePage(const Page &page, const std::string &pageOptions, bool topdown) : page_(page)
    {
        ConfigServices().defaultConfigurationPath = [] { return std::string(); };
        configuration_ = std::make_unique<CKivConfiguration>();
        if (topdown)
            configuration_->AddMode(kModeTopDownOutput);
        kiv_ = KIV_new();
        std::string opts = pageOptions + (topdown ? " topdown={output=true}" : "");
        err_ = KIV_guard(kiv_, [&] {
            KIV_set_option(kiv_, "outputformat=utf16");
            doc_ = KIV_open_document(kiv_, (kDir + page.file).c_str(), 0, "");
            if (doc_ < 0)
                return;
            height_ = KIV_zolt_get_number(kiv_, doc_, "pages[%d]/height", 0);
            handle_ = KIV_open_page(kiv_, doc_, 1, opts.c_str());
        });
    }
    ~EnginePage()
    {
        words.clear();
        KIV_delete(kiv_);
    }

    // Reads every unit; truncate > 0 keeps only that many text units of each (the records
    // then outnumber the units).
    void Read(int truncate = 0)
    {
        ASSERT_EQ(err_, 0) << KIV_get_errmsg(kiv_);
        ASSERT_GE(doc_, 0) << KIV_get_errmsg(kiv_);
        ASSERT_GE(handle_, 0) << KIV_get_errmsg(kiv_);
        const kh::Matrix m = DefaultMatrix(page_.rotation, page_.crop[0], page_.crop[1],
                                           page_.crop[2], page_.crop[3]);
        WordContext ctx;
        ctx.kiv = kiv_;
        ctx.page = handle_;
        ctx.doc = doc_;
        ctx.fonts = &fonts;
        ctx.configuration = configuration_.get();
        for (;;) {
            const char *t = nullptr;
            int len = 0;
            ASSERT_EQ(KIV_guard(kiv_, [&] { t = KIV_get_text(kiv_, handle_, &len); }), 0);
            if (t == nullptr)
                break;
            if (truncate > 0 && len > truncate)
                len = truncate;
            words.push_back(
                std::make_unique<CKIVWord>(reinterpret_cast<const std::uint16_t *>(t), len, ctx));
            ASSERT_EQ(words.back()->AcquireGlyphList(page_.rotation, m, height_), 0)
                << KIV_get_errmsg(kiv_);
        }
        ASSERT_FALSE(words.empty());
    }
    std::string Text(std::size_t k) const
    {
        std::string s;
        for (int i = 0; i < words[k]->GetTextLen(); ++i)
            s += static_cast<char>(words[k]->GetText()[i] < 128 ? words[k]->GetText()[i] : '?');
        return s;
    }

    CKivFontMap fonts;
    std::vector<std::unique_ptr<CKIVWord>> words;

  private:
    Page page_;
    std::unique_ptr<CKivConfiguration> configuration_;
    KIV *kiv_ = nullptr;
    int doc_ = -1, handle_ = -1, err_ = 0;
    double height_ = 0;
};

void ExpectCorner(const FixedPoint &p, double x, double y, const std::string &what)
{
    EXPECT_NEAR(FixedToFloat(p.h), x, 0.02) << what << " x";
    EXPECT_NEAR(FixedToFloat(p.v), y, 0.02) << what << " y";
}

// "H" of "Hello" at (100, 700), size 20 in Helvetica.
void ExpectHelloH(const glyph_info &g, const std::string &what)
{
    const double bottom = 700 - 20 * 0.207, top = 700 + 20 * 0.718, right = 100 + 20 * 0.722;
    ExpectCorner(g.corners[kStartBottom], 100, bottom, what + " start-bottom");
    ExpectCorner(g.corners[kStartTop], 100, top, what + " start-top");
    ExpectCorner(g.corners[kEndTop], right, top, what + " end-top");
    ExpectCorner(g.corners[kEndBottom], right, bottom, what + " end-bottom");
}

struct BoxCase {
    Page page;
    bool topdown;
};

TEST(GlyphBoxes, CornersStayInUserSpaceForEveryRotationCropAndTopdown)
{
    const Page crop{"crop_offset.pdf", 0, {40, 30, 600, 780}};
    const Page cropRot{"crop_offset_rotate_90.pdf", 90, {40, 30, 600, 780}};
    const std::vector<BoxCase> cases = {
        {{"rotate_0.pdf", 0}, false},
        {{"rotate_90.pdf", 90}, false},
        {{"rotate_180.pdf", 180}, false},
        {{"rotate_270.pdf", 270}, false},
        {crop, false},
        {cropRot, false},
        {{"rotate_0.pdf", 0}, true},
        {{"rotate_90.pdf", 90}, true},
        {{"rotate_270.pdf", 270}, true},
        {cropRot, true},
    };
    for (const BoxCase &c : cases) {
        const std::string what = c.page.file + (c.topdown ? " topdown" : "");
        EnginePage p(c.page, "granularity=word", c.topdown);
        p.Read();
        ASSERT_EQ(p.Text(0), "Hello") << what;
        const CKIVWord &w = *p.words[0];
        ASSERT_EQ(w.GetNumOfGlyphs(), 5) << what;
        EXPECT_EQ(w.GetNumOfChars(), 5) << what;
        EXPECT_EQ(w.GetNumOfUnmappedGlyphs(), 0) << what;
        ExpectHelloH(w.Glyphs()[0], what);
        // the glyphs follow each other along the baseline: each starts where the last ended
        for (int i = 1; i < 5; ++i) {
            EXPECT_EQ(w.Glyphs()[i].corners[kStartBottom].h,
                      w.Glyphs()[i - 1].corners[kEndBottom].h)
                << what << " glyph " << i;
            EXPECT_EQ(w.Glyphs()[i].gap, 0) << what;
        }
        EXPECT_EQ(w.Glyphs()[0].character, u'H');
        EXPECT_EQ(p.fonts.IsFontInCollection(w.Glyphs()[0].record.fontid), true);
        EXPECT_FALSE(p.fonts.IsVerticalFont(w.Glyphs()[0].record.fontid));
    }
}

TEST(GlyphBoxes, VerticalFontIsCentredOnTheOriginWithoutDescent)
{
    // each ideograph of the column is a unit of its own
    EnginePage p({"vertical_cjk.pdf", 0}, "granularity=word", false);
    p.Read();
    std::vector<glyph_info> glyphs;
    for (const auto &w : p.words)
        glyphs.insert(glyphs.end(), w->Glyphs().begin(), w->Glyphs().end());
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_TRUE(p.fonts.IsVerticalFont(glyphs[0].record.fontid));
    const std::uint16_t text[] = {0x65E5, 0x672C, 0x8A9E};
    for (int i = 0; i < 3; ++i) {
        // origin (300, 700 - 20 i), advance 20, ascent 880/1000 of the size above the bottom
        const double bottom = 700 - 20 * i - 20, top = bottom + 20 * 0.88;
        const std::string what = "glyph " + std::to_string(i);
        const glyph_info &g = glyphs[i];
        EXPECT_EQ(g.character, text[i]) << what;
        ExpectCorner(g.corners[kStartBottom], 290, bottom, what + " start-bottom");
        ExpectCorner(g.corners[kStartTop], 290, top, what + " start-top");
        ExpectCorner(g.corners[kEndTop], 310, top, what + " end-top");
        ExpectCorner(g.corners[kEndBottom], 310, bottom, what + " end-bottom");
    }
}

TEST(GlyphBoxes, LigatureContinuationRepeatsTheLigatureBox)
{
    EnginePage p({"ligature.pdf", 0}, "granularity=word", false);
    p.Read();
    const CKIVWord &w = *p.words[0];
    ASSERT_EQ(p.Text(0).substr(0, 4), "find");
    ASSERT_GE(w.GetNumOfGlyphs(), 4);
    const glyph_info &f = w.Glyphs()[0], &i = w.Glyphs()[1];
    EXPECT_EQ(f.character, u'f');
    EXPECT_EQ(i.character, u'i');
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(i.corners[k], f.corners[k]) << k;
    // the ligature is 500 units wide; "n" starts where it ends
    EXPECT_NEAR(FixedToFloat(f.corners[kEndBottom].h), 110, 0.02);
    EXPECT_EQ(w.Glyphs()[2].corners[kStartBottom].h, f.corners[kEndBottom].h);
    EXPECT_EQ(i.gap, 0);
}

// Every point of every run's outlines lies inside the rectangle.
void ExpectHoldsOutlines(const kh::DevRect &r, const std::vector<SelectionRun> &runs)
{
    for (const SelectionRun &run : runs)
        for (const std::vector<double> *line : {&run.inner, &run.outer})
            for (std::size_t k = 0; k + 1 < line->size(); k += 2) {
                EXPECT_GE((*line)[k], r.left);
                EXPECT_LE((*line)[k], r.right);
                EXPECT_GE((*line)[k + 1], r.top);
                EXPECT_LE((*line)[k + 1], r.bottom);
            }
}

TEST(GlyphBoxes, CharactersWithoutUnicodeAreCountedAndOutlinedPink)
{
    EnginePage p({"no_tounicode.pdf", 0}, "granularity=word", false);
    p.Read();
    const CKIVWord &w = *p.words[0];
    ASSERT_EQ(w.GetNumOfGlyphs(), 4);
    EXPECT_EQ(w.GetNumOfUnmappedGlyphs(), 2);
    const kh::Matrix identity{1, 0, 0, 1, 0, 0};
    const auto runs = w.SelectionRuns(identity);
    // the rectangle to scroll to holds both runs' outlines: the pink run reaches highest (880
    // above), the green one starts the word
    const kh::DevRect r = SelectionBounds(runs);
    EXPECT_EQ(r.bottom, static_cast<int>(std::ceil(700 + 20 * 0.88)));
    EXPECT_EQ(r.left, static_cast<int>(std::floor(runs[0].inner[0] - 1)));
    ExpectHoldsOutlines(r, runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[0].unmapped);
    EXPECT_TRUE(runs[1].unmapped);
    // each run: its first start-top, two bottom corners per glyph, two top corners per glyph
    EXPECT_EQ(runs[0].inner.size(), 2 * (1 + 2 + 1 + 4)); // shared start-bottom dropped once
    EXPECT_EQ(runs[0].outer.size(), 2 * (1 + 4 + 4));
}

TEST(GlyphBoxes, HyphenatedWordCarriesOneGapAtTheLineChange)
{
    EnginePage p({"hyphen.pdf", 0}, "granularity=zone", false);
    p.Read();
    // the zone's one unit holds both lines; the glyph before the line change has the gap flag
    int gaps = 0;
    for (std::size_t u = 0; u < p.words.size(); ++u) {
        const auto &w = p.words[u];
        const auto &gl = w->Glyphs();
        for (std::size_t i = 0; i < gl.size(); ++i) {
            if (gl[i].gap == 0)
                continue;
            ++gaps;
            ASSERT_LT(i + 1, gl.size());
            EXPECT_NEAR(gl[i].record.y, 700, 0.01);
            EXPECT_NEAR(gl[i + 1].record.y, 676, 0.01);
        }
        // drawn a word a shape (the separators between them are not drawn), the hyphenated
        // word in two: "an", "exam", "ple", "follows"
        std::size_t words = 0;
        std::istringstream text(p.Text(u));
        for (std::string word; text >> word;)
            ++words;
        const auto runs = w->SelectionRuns(kh::Matrix{1, 0, 0, 1, 0, 0});
        EXPECT_EQ(words, 3u) << p.Text(u);
        EXPECT_EQ(runs.size(), words + static_cast<std::size_t>(gaps));
    }
    EXPECT_EQ(gaps, 1);
}

TEST(GlyphBoxes, CharacterIndexIsBoundedByTheTextUnits)
{
    EnginePage p({"rotate_0.pdf", 0}, "granularity=word", false);
    p.Read(2);
    const CKIVWord &w = *p.words[0];
    ASSERT_EQ(w.GetTextLen(), 2);
    ASSERT_EQ(w.GetNumOfGlyphs(), 5);
    EXPECT_EQ(w.Glyphs()[0].character, u'H');
    EXPECT_EQ(w.Glyphs()[1].character, u'e');
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(w.Glyphs()[i].character, 0) << i;
}

// ---- pure geometry ------------------------------------------------------------------------------

KIV_char_info Record(double x, double y, double width, double alpha, double size)
{
    KIV_char_info r{};
    r.uv = 'x';
    r.x = x;
    r.y = y;
    r.width = width;
    r.alpha = alpha;
    r.fontsize = size;
    return r;
}

TEST(GlyphBoxes, MetricsSanityRule)
{
    const kh::Matrix id{1, 0, 0, 1, 0, 0};
    struct Case {
        double asc, desc;
        double bottom, top; // expected, size 10 at y 0
    } cases[] = {
        {700, -200, -2, 7},     // sane
        {2500, -800, -2, 8},    // asc + desc > 3 s: 0.2 s below, 0.8 s above
        {0, -200, -2, 10},      // no ascender: one size above, the descender below
        {700, 0, -2, 7},        // no descender: 0.2 s below, the ascender kept
        {1800, -1200, -12, 18}, // exactly 3 s: still sane
    };
    for (const Case &c : cases) {
        FixedPoint corners[4];
        CalculateGlyphCorners(Record(0, 0, 5, 0, 10), 0, id, 792, false,
                              FontMetrics{false, c.asc, c.desc}, corners);
        const std::string what = std::to_string(c.asc) + "/" + std::to_string(c.desc);
        EXPECT_NEAR(FixedToFloat(corners[kStartBottom].v), c.bottom, 1e-4) << what;
        EXPECT_NEAR(FixedToFloat(corners[kStartTop].v), c.top, 1e-4) << what;
    }
}

TEST(GlyphBoxes, NarrowGlyphKeepsOnePointAndZeroWidthStaysZero)
{
    const kh::Matrix id{1, 0, 0, 1, 0, 0};
    const FontMetrics helv{false, 718, -207};
    FixedPoint c[4];
    CalculateGlyphCorners(Record(50, 50, 0.25, 0, 10), 0, id, 792, false, helv, c);
    EXPECT_EQ(c[kEndBottom].h - c[kStartBottom].h, kFixedOne);
    EXPECT_EQ(c[kEndTop].h - c[kStartTop].h, kFixedOne);
    CalculateGlyphCorners(Record(50, 50, 0, 0, 10), 0, id, 792, false, helv, c);
    EXPECT_EQ(c[kEndBottom].h, c[kStartBottom].h);
    CalculateGlyphCorners(Record(50, 50, 1.5, 0, 10), 0, id, 792, false, helv, c);
    EXPECT_EQ(c[kEndBottom].h - c[kStartBottom].h, FloatToFixed(1.5));
}

TEST(GlyphBoxes, LinearOffsets)
{
    struct Case {
        double x0, y0, a0, x1, y1, a1, along, across;
    } cases[] = {
        {0, 0, 0, 10, 0, 0, 10, 0},      {0, 0, 0, 3, -24, 0, 3, -24},
        {0, 0, 90, 0, 10, 90, 10, 0},    // text going up: a step up is along
        {0, 0, 90, -24, 10, 90, 10, 24}, // a line to the left of upward text
        {5, 5, 45, 5, 5, 45, 0, 0},      {0, 0, 180, -10, 0, 180, 10, 0},
    };
    for (const Case &c : cases) {
        double along = 0, across = 0;
        find_linear_xy_offsets(c.x0, c.y0, c.a0, c.x1, c.y1, c.a1, along, across);
        EXPECT_NEAR(along, c.along, 1e-6) << c.a0 << " " << c.x1 << "," << c.y1;
        EXPECT_NEAR(across, c.across, 1e-6) << c.a0 << " " << c.x1 << "," << c.y1;
    }
}

TEST(GlyphBoxes, FixedPointSaturates)
{
    EXPECT_EQ(FloatToFixed(1.0), kFixedOne);
    EXPECT_EQ(FloatToFixed(-0.5), -0x8000);
    EXPECT_EQ(FloatToFixed(1e9), std::numeric_limits<Fixed>::max());
    EXPECT_EQ(FloatToFixed(-1e9), std::numeric_limits<Fixed>::min());
    EXPECT_EQ(FloatToFixed(std::nan("")), 0);
}

// ---- drawing through the host -------------------------------------------------------------------

TEST(GlyphBoxes, SelectionIsInvertedThenOutlinedTwiceAndFindScrolls)
{
    EnginePage p({"no_tounicode.pdf", 0}, "granularity=word", false);
    p.Read();
    CKIVWord &w = *p.words[0];

    kivtest::FakeHost host;
    host.pageToDevice = {1, 0, 0, -1, 0, 792};
    // each drawing call as its operation, an outline by its colour
    auto ops = [&host] {
        std::vector<std::string> v;
        for (const kivtest::DrawCall &d : host.drawing) {
            const double g = d.color.value[1];
            v.push_back(d.op != "polygon" ? d.op : g == 0.75 ? "green" : g == 0.5 ? "pink" : "?");
        }
        return v;
    };

    EXPECT_EQ(w.DrawSelection(nullptr), 0);
    EXPECT_TRUE(host.drawing.empty()); // not selected
    w.Select(true);
    w.Found(true);
    EXPECT_EQ(w.DrawSelection(nullptr), 0);
    // the scroll asks for the pixels of every outline drawn, both runs' (a word going below the
    // view would otherwise stop at its edge)
    double box[4] = {1e9, 1e9, -1e9, -1e9};
    for (const kivtest::DrawCall &d : host.drawing)
        for (std::size_t k = 0; k + 1 < d.points.size(); k += 2) {
            box[0] = std::min(box[0], d.points[k]);
            box[1] = std::min(box[1], d.points[k + 1]);
            box[2] = std::max(box[2], d.points[k]);
            box[3] = std::max(box[3], d.points[k + 1]);
        }
    char scroll[80];
    std::snprintf(scroll, sizeof scroll, "scroll %d %d %d %d 0", int(std::floor(box[0])),
                  int(std::floor(box[1])), int(std::ceil(box[2])), int(std::ceil(box[3])));
    EXPECT_LT(box[1] + 10, box[3]); // a word's height, not a corner
    const std::vector<std::string> want = {"invert", "green", "green", "invert",
                                           "pink",   "pink",  scroll};
    EXPECT_EQ(ops(), want);
    EXPECT_FALSE(w.Found());
    // the inverted area is the outline A; B lies one pixel outside it
    ASSERT_GE(host.drawing.size(), 3u);
    const std::vector<double> &a = host.drawing[0].points, &b = host.drawing[2].points;
    EXPECT_EQ(a, host.drawing[1].points);
    ASSERT_GE(a.size(), 2u);
    ASSERT_GE(b.size(), 2u);
    EXPECT_NEAR(a[0], 100, 0.01);
    EXPECT_NEAR(b[0], 99, 0.01);
    EXPECT_NEAR(b[1], a[1] - 1, 0.01);

    host.drawing.clear();
    EXPECT_EQ(w.DrawSelection(nullptr), 0); // found flag cleared: no second scroll
    EXPECT_EQ(host.drawing.size(), 6u);
}

} // namespace
