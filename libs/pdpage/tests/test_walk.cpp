// The page walk against the fixture's own loop over the content page and the tracker, and what
// it hands to consumers: instructions, glyphs with ActualText applied, entered forms and image
// placements.
#include "page_run_fixture.h"
#include "pp_limits.h"
#include "pp_walk.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace
{

// Records everything it is handed; glyph lines as the fixture's loop writes them.
class Recorder final : public pdp_walk_consumer
{
  public:
    bool instruction(pdp_walk *, int op) override
    {
        ops.push_back(op);
        return op != stop_at;
    }
    void entered(pdp_walk *walk) override
    {
        depths.push_back(kiv_pdp_page_depth(kiv_pdp_walk_page(walk)));
    }
    void glyphs(pdp_walk *walk, pdp_glyphlist *list) override
    {
        const pdp_gstate *s = kiv_pdp_walk_gstate(walk);
        pdc_matrix m;
        kiv_pdc_multiply_matrix3(&m, &list->tm, &s->ctm);
        double x = 0;
        for (const pdp_glyph &g : list->glyphs) {
            char line[160];
            if (g.nvalues == 0) {
                snprintf(line, sizeof line, "#%g\n", g.displacement);
                text += line;
                continue;
            }
            x += g.displacement;
            double ox, oy;
            kiv_pdc_transform_point(&m, x, s->Ts, &ox, &oy);
            double ax = g.advance * m.a, ay = g.advance * m.b;
            snprintf(line, sizeof line, "%c %.2f %.2f %.2f %.2f %d\n",
                     static_cast<char>(g.values[0]), ox, oy, std::hypot(ax, ay), s->Tfs,
                     s->fontnum);
            text += line;
            x += g.advance;
        }
    }
    void image(pdp_walk *, const pdp_image_placement &p) override
    {
        images.push_back(p);
        // the views last for the call only
        dicts.emplace_back(p.dict);
        datas.emplace_back(p.data);
    }

    std::vector<int> ops;
    std::vector<int> depths;
    std::vector<pdp_image_placement> images;
    std::vector<std::string> dicts, datas;
    std::string text;
    int stop_at = -2;
};

class Walk : public kivtest::PageRunTest
{
  protected:
    void TearDown() override
    {
        kiv_pdp_walk_delete(walk);
        walk = nullptr;
        PageRunTest::TearDown();
    }

    // A page with fonts F1, F2, the form X (object 7, drawing its content under a matrix) and
    // the image Im (object 8).
    int open_page(const std::string &content, const std::string &form = "BT /F2 10 Tf (f) Tj ET")
    {
        std::string res = "<< /Font << /F1 5 0 R /F2 6 0 R >> /XObject << /X 7 0 R /Im 8 0 R >> >>";
        std::string pdf = kivtest::pdf_from_objects(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources " + res +
                 " /Contents 4 0 R >>",
             "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                 "\nendstream",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
             "<< /Subtype /Form /Matrix [2 0 0 2 5 7] /Resources " + res + " /Length " +
                 std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
             "<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
             "/Length 1 >>\nstream\nx\nendstream"},
            1);
        // a walk of the previous document holds its graphics states: gone before the document
        kiv_pdp_walk_delete(walk);
        walk = nullptr;
        close_document();
        return open_bytes(pdf);
    }

    // Walks page 1 to its end (or the consumer's stop); the error raised, 0 when none.
    int walk_page(const pdp_walk_settings &set)
    {
        kiv_pdp_walk_delete(walk);
        walk = nullptr;
        return raised([&] {
            record = kiv_rux_get_page(rux, 1);
            walk = kiv_pdp_walk_new(rux, record, 1, set, &rec);
            for (int op = 0; walk != nullptr && op != pdp_tok_eod && op != pdp_walk_stopped;)
                op = kiv_pdp_walk_step(walk);
        });
    }

    pdp_walk_settings with_fonts()
    {
        pdp_walk_settings set;
        set.fonts = &fonts;
        return set;
    }

    Recorder rec;
    pdp_walk *walk = nullptr;
};

// The walk's glyphs and instructions are the fixture loop's, over text in the page, in a form
// and in nested text objects.
TEST_F(Walk, AgreesWithTheFixtureLoop)
{
    const char *contents[] = {
        "BT /F1 12 Tf 10 20 Td (ab) Tj [(c) -500 (d)] TJ ET",
        "q 1 0 0 1 30 40 cm /X Do Q BT /F1 12 Tf (z) Tj ET",
        "BT /F1 12 Tf 3 Tr 2 Tc 110 Tz 5 Ts 14 TL (a) ' 1 2 (b) \" ET",
        "/X Do /X Do BT /F2 9 Tf 0 1 -1 0 100 100 Tm (v) Tj ET",
    };
    int compared = 0;
    for (const char *c : contents) {
        ASSERT_EQ(open_page(c), 0) << c;
        ASSERT_EQ(start(1), 0);
        const std::string expected = run();
        std::vector<int> expected_ops = ops;
        ops.clear();
        rec = Recorder{};
        ASSERT_EQ(walk_page(with_fonts()), 0) << c;
        EXPECT_EQ(rec.text, expected) << c;
        EXPECT_EQ(rec.ops, expected_ops) << c;
        EXPECT_FALSE(expected.empty()) << c;
        ++compared;
    }
    EXPECT_EQ(compared, 4);
}

TEST_F(Walk, EntersFormsUnderTheirMatrix)
{
    ASSERT_EQ(open_page("q 1 0 0 1 30 40 cm /X Do Q"), 0);
    ASSERT_EQ(walk_page(with_fonts()), 0);
    // the form's matrix [2 0 0 2 5 7] after the cm: its origin at 35 47, its font size doubled
    EXPECT_EQ(rec.text, "f 35.00 47.00 10.00 10.00 0\n");
    EXPECT_EQ(rec.depths, std::vector<int>{2});
    EXPECT_EQ(std::count(rec.ops.begin(), rec.ops.end(), pdp_tok_nested_end), 1);

    // a consumer that enters forms itself sees none unless it asks
    pdp_walk_settings set = with_fonts();
    set.enter_forms = false;
    rec = Recorder{};
    ASSERT_EQ(walk_page(set), 0);
    EXPECT_EQ(rec.text, "");
    EXPECT_TRUE(rec.depths.empty());
    EXPECT_EQ(std::count(rec.ops.begin(), rec.ops.end(), pdp_tok_nested_end), 0);
}

TEST_F(Walk, ActualTextReplacesStringsOfItsLength)
{
    struct row {
        const char *content;
        bool actualtext;
        const char *chars; // first value of each glyph
    } rows[] = {
        {"/Span << /ActualText (XY) >> BDC BT /F1 10 Tf (ab) Tj ET EMC", true, "XY"},
        {"/Span << /ActualText (XY) >> BDC BT /F1 10 Tf (ab) Tj ET EMC", false, "ab"},
        // a span of another length leaves the string alone
        {"/Span << /ActualText (XYZ) >> BDC BT /F1 10 Tf (ab) Tj ET EMC", true, "ab"},
        // the span is used up by the first string; EMC drops an unused one
        {"/Span << /ActualText (X) >> BDC BT /F1 10 Tf (a) Tj (b) Tj ET EMC", true, "Xb"},
        {"/Span << /ActualText (X) >> BDC EMC BT /F1 10 Tf (a) Tj ET", true, "a"},
        // soft hyphens and replacement characters of the span do not count
        {"/Span << /ActualText <FEFF0058 00AD FFFD 0059> >> BDC BT /F1 10 Tf (ab) Tj ET EMC", true,
         "XY"},
    };
    int checked = 0;
    for (const row &r : rows) {
        ASSERT_EQ(open_page(r.content), 0) << r.content;
        pdp_walk_settings set = with_fonts();
        set.actualtext = r.actualtext;
        rec = Recorder{};
        ASSERT_EQ(walk_page(set), 0) << r.content;
        std::string firsts;
        for (size_t at = 0; at < rec.text.size(); at = rec.text.find('\n', at) + 1)
            firsts += rec.text[at];
        EXPECT_EQ(firsts, r.chars) << r.content;
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST_F(Walk, HandsImagePlacementsWithTheirMatrix)
{
    ASSERT_EQ(open_page("q 100 0 0 50 10 20 cm /Im Do Q /X Do "
                        "q 4 0 0 3 1 2 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q",
                        "q 6 0 0 6 0 0 cm /Im Do Q"),
              0);
    pdp_walk_settings set = with_fonts();
    set.images = true;
    ASSERT_EQ(walk_page(set), 0);
    ASSERT_EQ(rec.images.size(), 3u);
    struct want {
        int kind, depth;
        pdc_matrix ctm;
    } wants[] = {{pdp_place_xobject, 1, {100, 0, 0, 50, 10, 20}},
                 // inside the form: its matrix [2 0 0 2 5 7] under the image's cm
                 {pdp_place_xobject, 2, {12, 0, 0, 12, 5, 7}},
                 {pdp_place_inline, 1, {4, 0, 0, 3, 1, 2}}};
    for (size_t i = 0; i < 3; ++i) {
        const pdp_image_placement &p = rec.images[i];
        EXPECT_EQ(p.kind, wants[i].kind) << i;
        EXPECT_EQ(p.depth, wants[i].depth) << i;
        EXPECT_EQ(p.pagenumber, 1) << i;
        const double got[6] = {p.ctm.a, p.ctm.b, p.ctm.c, p.ctm.d, p.ctm.e, p.ctm.f};
        const double exp[6] = {wants[i].ctm.a, wants[i].ctm.b, wants[i].ctm.c,
                               wants[i].ctm.d, wants[i].ctm.e, wants[i].ctm.f};
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(got[k], exp[k], 1e-9) << i << " " << k;
    }
    // both XObject placements name object 8, the image
    for (size_t i = 0; i < 2; ++i) {
        rux_fileloc loc = rec.images[i].xobject;
        ASSERT_TRUE(kiv_rux_src_loc_valid(&loc)) << i;
        kiv_rux_src_set_loc(rux, &loc);
        EXPECT_EQ(kiv_rux_src_curr_id(rux), 8) << i;
    }
    EXPECT_FALSE(kiv_rux_src_loc_valid(&rec.images[2].xobject));

    // not asked for: none
    rec = Recorder{};
    ASSERT_EQ(walk_page(with_fonts()), 0);
    EXPECT_TRUE(rec.images.empty());
}

// An inline image's placement carries its dictionary text (abbreviations as written) and its data
// up to the EI that ends it; the instruction after EI is read as usual.
TEST_F(Walk, InlineImagesCarryDictionaryAndData)
{
    using namespace std::string_literals;
    struct row {
        const char *what;
        std::string content, form;
        std::string dict, data;
        int depth;
    } rows[] = {
        {"abbreviated keys, raw data with a line end before EI",
         "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02\nEI Q", "", "/W 2 /H 1 /BPC 8 /CS /G", "\x01\x02",
         1},
        {"filter and parameters", "BI /W 4 /H 4 /BPC 1 /CS /G /F /AHx /DP << /K -1 >> ID 0f0f>\nEI",
         "", "/W 4 /H 4 /BPC 1 /CS /G /F /AHx /DP << /K -1 >>", "0f0f>", 1},
        {"EI inside the data",
         "BI /W 1 /H 1 /BPC 8 /CS /G /F /Fl ID AEI \x01"
         "BEIx\nEI Q",
         "", "/W 1 /H 1 /BPC 8 /CS /G /F /Fl",
         "AEI \x01"
         "BEIx",
         1},
        {"EI followed by EI", "BI /F /Fl /W 1 /H 1 ID zz EI EI Q", "", "/F /Fl /W 1 /H 1", "zz EI",
         1},
        {"zero-length data", "BI /CS /G /W 0 /H 0 /BPC 8 ID EI", "", "/CS /G /W 0 /H 0 /BPC 8", "",
         1},
        {"no white space after BI", "BI/W 1/H 1/BPC 8/CS/G ID z\rEI", "", "/W 1/H 1/BPC 8/CS/G",
         "z", 1},
        {"a space that is raw data stays", "BI /W 2 /H 1 /BPC 8 /CS /G ID a EI", "",
         "/W 2 /H 1 /BPC 8 /CS /G", "a ", 1},
        {"CR LF before EI",
         "BI /W 1 /H 1 /F /RL /CS [/I /RGB 1 <000000FFFFFF>] ID \x00\x01\x80\r\nEI"s, "",
         "/W 1 /H 1 /F /RL /CS [/I /RGB 1 <000000FFFFFF>]", "\x00\x01\x80"s, 1},
        {"inside a form", "/X Do", "BI /W 1 /H 1 /BPC 8 /CS /RGB ID abc EI",
         "/W 1 /H 1 /BPC 8 /CS /RGB", "abc", 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.form.empty() ? open_page(r.content) : open_page(r.content, r.form), 0);
        rec = Recorder{};
        pdp_walk_settings set = with_fonts();
        set.images = true;
        ASSERT_EQ(walk_page(set), 0);
        ASSERT_EQ(rec.images.size(), 1u);
        const pdp_image_placement &p = rec.images[0];
        EXPECT_EQ(p.kind, pdp_place_inline);
        EXPECT_EQ(p.depth, r.depth);
        EXPECT_EQ(rec.dicts[0], r.dict);
        EXPECT_EQ(rec.datas[0], r.data);
        EXPECT_EQ(p.data_length, r.data.size());
        EXPECT_FALSE(p.dict_cut);
        // the instruction after EI is read: BI, then Q where the content has one
        const bool q = r.content.ends_with(" Q");
        EXPECT_EQ(std::count(rec.ops.begin(), rec.ops.end(), pdp_tok_Q), q ? 1 : 0);
        EXPECT_EQ(std::count(rec.ops.begin(), rec.ops.end(), pdp_tok_BI), 1);
    }
}

// Data over the limit is cut there with its whole length told; the page goes on. A dictionary
// over its limit is given up. Data without its EI ends the content with no placement.
TEST_F(Walk, InlineImagesOverTheLimitsOrUnended)
{
    const size_t big = static_cast<size_t>(pdp_limit::inline_image_data) + 100;
    const std::string data(big, 'A');
    ASSERT_EQ(open_page("BI /W 1 /H 1 /F /AHx ID " + data + "\nEI BT /F1 10 Tf (a) Tj ET"), 0);
    pdp_walk_settings set = with_fonts();
    set.images = true;
    ASSERT_EQ(walk_page(set), 0);
    ASSERT_EQ(rec.images.size(), 1u);
    EXPECT_EQ(rec.images[0].data_length, big);
    EXPECT_EQ(rec.datas[0].size(), static_cast<size_t>(pdp_limit::inline_image_data));
    EXPECT_EQ(rec.datas[0], data.substr(0, rec.datas[0].size()));
    EXPECT_EQ(rec.dicts[0], "/W 1 /H 1 /F /AHx");
    EXPECT_NE(rec.text.find("a "), std::string::npos) << rec.text;

    const std::string name(static_cast<size_t>(pdp_limit::inline_image_dict), 'k');
    ASSERT_EQ(open_page("BI /W 1 /H 1 /Long /" + name + " /F /AHx ID 00> EI"), 0);
    rec = Recorder{};
    ASSERT_EQ(walk_page(set), 0);
    ASSERT_EQ(rec.images.size(), 1u);
    EXPECT_TRUE(rec.images[0].dict_cut);
    EXPECT_EQ(rec.dicts[0], "");
    EXPECT_EQ(rec.datas[0], "00>");

    ASSERT_EQ(open_page("BI /W 1 /H 1 /BPC 8 /CS /G ID abc"), 0);
    rec = Recorder{};
    // the content page ends the stream at the error: the end of the content, no BI, no image
    EXPECT_EQ(walk_page(set), 0);
    EXPECT_TRUE(rec.images.empty());
    EXPECT_EQ(rec.ops, std::vector<int>{pdp_tok_eod});
}

TEST_F(Walk, ConsumerStopsBeforeTheInstructionIsApplied)
{
    ASSERT_EQ(open_page("BT /F1 10 Tf (a) Tj (b) Tj ET"), 0);
    rec.stop_at = pdp_tok_Tj;
    ASSERT_EQ(walk_page(with_fonts()), 0);
    EXPECT_EQ(rec.text, "");
    EXPECT_EQ(rec.ops.back(), pdp_tok_Tj);
    // the walk goes on from the next instruction when stepped again
    rec.stop_at = -2;
    int op = 0;
    ASSERT_EQ(raised([&] {
                  while ((op = kiv_pdp_walk_step(walk)) != pdp_tok_eod)
                      ;
              }),
              0);
    EXPECT_EQ(rec.text.substr(0, 1), "b");
}

TEST_F(Walk, WithoutFontsHandsInstructionsOnly)
{
    ASSERT_EQ(open_page("BT /F1 10 Tf (a) Tj ET /X Do"), 0);
    ASSERT_EQ(walk_page(pdp_walk_settings{}), 0);
    EXPECT_EQ(rec.text, "");
    EXPECT_EQ(rec.depths, std::vector<int>{2}); // forms are still entered
    EXPECT_GE(rec.ops.size(), 6u);
    EXPECT_EQ(rec.ops.back(), pdp_tok_eod);
}

} // namespace
