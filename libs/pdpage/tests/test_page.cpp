#include "page_run_fixture.h"
#include "pp_limits.h"

#include <algorithm>
#include <string>

namespace
{

class Page : public kivtest::PageRunTest
{
};

// The first character of each glyph line.
std::string shown(const std::string &lines)
{
    std::string out;
    for (size_t at = 0; at < lines.size();) {
        if (lines[at] == '!')
            return out + lines.substr(at);
        out += lines[at];
        const size_t nl = lines.find('\n', at);
        at = nl == std::string::npos ? lines.size() : nl + 1;
    }
    return out;
}

// The spots of a damage record as "errnum:p" (passed over), "errnum:c" (operands cut) or
// "errnum:r" (the rest not read), joined by blanks.
std::string spots(const pdp_damage &d)
{
    std::string out;
    for (const pdc_damage &s : d.spots) {
        const char k = s.done == pdc_done::passed_over    ? 'p'
                       : s.done == pdc_done::operands_cut ? 'c'
                                                          : 'r';
        out += (out.empty() ? "" : " ") + std::to_string(s.errnum) + ":" + k;
    }
    return out;
}

TEST_F(Page, SyntaxErrorInThirdStreamEndsThePageWithoutRepairs)
{
    ASSERT_EQ(open_content_fixture("streams_error_third.pdf", rux_repair_none), 0);
    ASSERT_EQ(start(1), 0);
    start_log("warning=1");
    std::string text = run();
    std::string logged = log();
    // "one" and "two" shown, "three" shown before the bad operator; "four" never
    EXPECT_EQ(text, "o 72.00 700.00 5.00 10.00 0\n"
                    "n 77.00 700.00 5.00 10.00 0\n"
                    "e 82.00 700.00 5.00 10.00 0\n"
                    "t 0.00 0.00 5.00 10.00 0\n"
                    "w 5.00 0.00 5.00 10.00 0\n"
                    "o 10.00 0.00 5.00 10.00 0\n"
                    "t 0.00 0.00 5.00 10.00 0\n"
                    "h 5.00 0.00 5.00 10.00 0\n"
                    "r 10.00 0.00 5.00 10.00 0\n"
                    "e 15.00 0.00 5.00 10.00 0\n"
                    "e 20.00 0.00 5.00 10.00 0\n");
    EXPECT_EQ(ops.back(), pdp_tok_eod);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 6400);
    EXPECT_EQ(count(logged, "[Warning message 6400"), 1) << logged;
    EXPECT_EQ(spots(damage), "6400:r");
    EXPECT_EQ(damage.count, 1);
    ASSERT_EQ(damage.spots.size(), 1u);
    EXPECT_EQ(damage.spots[0].message, "Illegal token 'foo' (obj 32, offset 18)");
    EXPECT_EQ(kiv_pdc_damage_text(damage.spots[0]),
              "warning 6400: Illegal token 'foo' (obj 32, offset 18); the rest of the stream is "
              "not read");
    // the end is final
    EXPECT_EQ(kiv_pdp_page_get_instr(page), pdp_tok_eod);
    EXPECT_EQ(kiv_pdp_page_depth(page), 0);
}

TEST_F(Page, SyntaxErrorInThirdStreamIsPassedOver)
{
    ASSERT_EQ(open_content_fixture("streams_error_third.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    start_log("warning=1");
    std::string text = run();
    std::string logged = log();
    // the unknown operator after "three" is passed over: the fourth stream is read. Offsets
    // count the line end that stands between two streams as the first byte of the second.
    EXPECT_EQ(shown(text), "onetwothreefour");
    EXPECT_EQ(count(logged, "[Warning message 6400"), 1) << logged;
    EXPECT_EQ(spots(damage), "6400:p");
    EXPECT_EQ(kiv_pdc_damage_text(damage.spots.at(0)),
              "warning 6400: Illegal token 'foo' (obj 32, offset 18); passed over");
    EXPECT_EQ(kiv_pdp_damage_more(damage), "");
    // nothing is pending after the end
    EXPECT_EQ(kiv_pdc_get_errnum(core), 0);
    EXPECT_EQ(kiv_pdp_page_depth(page), 0);
}

TEST_F(Page, DamageConfinedToAnInstructionIsReadOn)
{
    const std::string before = "BT /F1 10 Tf (a) Tj ", after = " (b) Tj ET";
    struct row {
        std::string spot;
        std::string text, noted;           // repair mode auto
        std::string text_none, noted_none; // repair mode none
    } rows[] = {
        // a flipped byte: 47 and the unknown word go, 24 is left for the next operator
        {"47ppppppppp24", "ab", "6400:p 6500:c", "a", "6400:r"},
        {")", "ab", "6404:p", "a", "6404:r"},
        {"}", "ab", "6404:p", "a", "6404:r"},
        {"]", "ab", "4302:p", "a", "4302:r"},
        {">>", "ab", "4302:p", "a", "4302:r"},
        // a lone ">": the byte after it starts the next token
        {">", "ab", "4302:p", "a", "4302:r"},
        {"1 2 3 [4] 0 -", "ab", "6400:p", "a", "6400:r"},
        // more operands than the operator takes: it takes the last ones
        {"1 2 (x) Tj", "axb", "6500:c", "a", "6500:r"},
        // too few or of the wrong kind: the operator is passed over
        {"Tj", "ab", "6500:p", "a", "6500:r"},
        {"/N Tj", "ab", "4302:p", "a", "4302:r"},
        {"(x) 1 Tj", "ab", "4302:p", "a", "6500:r"},
        {"1 (x) 2 Td", "ab", "6502:p", "a", "6500:r"},
        {"5 gs (x) w [1] [2] d", "ab", "4302:p 6502:p 6502:p", "a", "4302:r"},
        // but for Tf: the text after it would have no font set, so the stream ends
        {"11 Tf", "a", "6500:r", "a", "6500:r"},
        {"/F#001 10 Tf", "a", "4302:r", "a", "4302:r"},
        // a damaged token costs the operator it belongs to
        {"<4G> Tj", "ab", "6420:p", "a", "6420:r"},
        {"[<4G>] TJ", "ab", "6420:p", "a", "6420:r"},
        {"/A#00 gs", "ab", "4302:p", "a", "4302:r"},
        {"/P <</MCID 0 /A#00 1>> BDC EMC", "ab", "4302:p", "a", "4302:r"},
        {"BI /W (x) ID x EI", "ab", "4302:p", "a", "4302:r"},
        // ... and nothing when the operator drops it with the operands it does not take
        {"<4G>", "ab", "6500:c", "a", "6420:r"},
        // an odd number of hexadecimal digits is sound: the last one is followed by 0
        {"<7> Tj", "apb", "", "apb", ""},
        // inside a compatibility section an unknown operator is no damage
        {"BX foo EX", "ab", "", "ab", ""},
        // what is not confined to one instruction still ends the stream
        {"BI /W 1 ) ID x EI", "a", "6404:r", "a", "6404:r"},
        {"0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 w", "a", "4302:r", "a", "4302:r"},
    };
    for (const row &r : rows) {
        for (const int repair : {rux_repair_auto, rux_repair_none}) {
            const bool none = repair == rux_repair_none;
            ASSERT_EQ(open_content(before + r.spot + after, "", repair), 0) << r.spot;
            ASSERT_EQ(start(1), 0) << r.spot;
            EXPECT_EQ(shown(run()), none ? r.text_none : r.text) << r.spot << " " << repair;
            EXPECT_EQ(spots(damage), none ? r.noted_none : r.noted) << r.spot << " " << repair;
            EXPECT_EQ(damage.count, static_cast<int64_t>(damage.spots.size())) << r.spot;
        }
    }
    // the end of the data inside a string ends the stream in any mode
    ASSERT_EQ(open_content(before + "(b"), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(shown(run()), "a");
    EXPECT_EQ(spots(damage), "6402:r");
}

// An operator passed over for operands that do not fit it is noted once a document for its
// error number and operator; every other spot is noted where it is met.
TEST_F(Page, OperatorsPassedOverAreNotedOnceADocument)
{
    ASSERT_EQ(open_content("BT /F1 10 Tf (a) Tj (x) w (b) Tj (y) w 5 gs <4G> Tj 6 gs (c) Tj Tj ET"),
              0);
    ASSERT_EQ(start(1), 0);
    start_log("warning=1");
    EXPECT_EQ(shown(run()), "abc");
    EXPECT_EQ(spots(damage), "6502:p 4302:p 6420:p 6500:p");
    EXPECT_EQ(damage.count, 4);
    EXPECT_EQ(kiv_pdc_damage_text(damage.spots.at(0)),
              "warning 6502: Illegal argument type for operator 'w' (obj 4, offset 24); passed "
              "over");
    // each is logged
    EXPECT_EQ(count(log(), "[Warning message"), 6);
    // the document has said them: a page read again says only what is not of that kind
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(shown(run()), "abc");
    EXPECT_EQ(spots(damage), "6420:p");
}

TEST_F(Page, PassedOverErrorsAreCappedPerPage)
{
    // one unknown word past the cap: the spot after the last one passed over ends the stream
    std::string spots_text;
    for (int64_t i = 0; i <= pdp_limit::passed_over_errors; ++i)
        spots_text += "x ";
    ASSERT_EQ(open_content("BT /F1 10 Tf (a) Tj " + spots_text + "(b) Tj ET"), 0);
    ASSERT_EQ(start(1), 0);
    start_log("rux=1");
    EXPECT_EQ(shown(run()), "a");
    std::string logged = log();
    EXPECT_EQ(damage.count, pdp_limit::passed_over_errors + 1);
    ASSERT_EQ(damage.spots.size(), pdp_limit::damage_kept);
    EXPECT_EQ(damage.spots.back().done, pdc_done::passed_over);
    EXPECT_EQ(kiv_pdp_damage_more(damage),
              "warning: " +
                  std::to_string(pdp_limit::passed_over_errors + 1 -
                                 static_cast<int64_t>(pdp_limit::damage_kept)) +
                  " more damaged spots in the content");
    EXPECT_EQ(count(logged, "limit 'passed_over_errors' exceeded"), 1) << logged;
    // as many as the cap are all passed over
    spots_text.resize(spots_text.size() - 2);
    ASSERT_EQ(open_content("BT /F1 10 Tf (a) Tj " + spots_text + "(b) Tj ET"), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(shown(run()), "ab");
    EXPECT_EQ(damage.count, pdp_limit::passed_over_errors);
}

TEST_F(Page, FormWithoutResourcesUsesItsParents)
{
    ASSERT_EQ(open_content_fixture("form_no_resources.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    std::string text = run();
    // Fm1: Matrix [2 0 0 2 5 0] after cm 1 0 0 1 100 200; Fm2 inside it with its own F2 and a
    // stray "]" at its end; "h" is shown with Fm1's font again; "p" after the Q
    EXPECT_EQ(text, "f 105.00 200.00 12.00 12.00 0\n"
                    "g 105.00 200.00 8.00 8.00 1\n"
                    "h 105.00 200.00 12.00 12.00 0\n"
                    "p 10.00 20.00 5.00 10.00 0\n");
    EXPECT_EQ(enters, (std::vector<int>{1, 1}));
    EXPECT_EQ(max_depth, 3);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), pdp_tok_nested_end), 2);
    EXPECT_EQ(kiv_pdp_gss_depth(gss), 1);
    // the font objects behind the names
    ASSERT_EQ(fonts.fonts.size(), 2u);
    EXPECT_EQ(fonts.fonts[0].id, 10);
    EXPECT_EQ(fonts.fonts[1].id, 11);
}

TEST_F(Page, FormResourcesLackingACategoryUseTheParents)
{
    ASSERT_EQ(open_content_fixture("form_partial_resources.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    start_log("warning=1");
    std::string text = run();
    std::string logged = log();
    // a: Fm1's F1 is the page's Helvetica; b: Fm2's F2 two levels up; c: Fm3 (found in Fm1's
    // XObjects) has its own F1, Courier; p: the page's F2 after the forms
    EXPECT_EQ(text, "a 0.00 0.00 5.00 10.00 0\n"
                    "b 0.00 10.00 4.00 8.00 1\n"
                    "c 0.00 20.00 3.00 6.00 1\n"
                    "p 0.00 50.00 5.00 10.00 1\n");
    EXPECT_EQ(enters, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(max_depth, 4);
    ASSERT_EQ(fonts.fonts.size(), 2u);
    EXPECT_EQ(fonts.fonts[0].id, 10);
    EXPECT_EQ(fonts.fonts[1].id, 11);
    // every name was found where it is listed: nothing assumed
    EXPECT_EQ(count(logged, "[Warning"), 0) << logged;
    // the page itself has nothing to fall back on: the font is read as absent where damage is
    // repaired, its glyph shown without a font
    ASSERT_EQ(start(2), 0);
    EXPECT_EQ(run(), "\xFD 0.00 0.00 0.00 10.00 -1\n");
}

TEST_F(Page, SelfDrawingFormStopsAtTheNestingLimit)
{
    ASSERT_EQ(open_content_fixture("form_self.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    start_log("warning=1 pdpage=3");
    std::string text = run();
    std::string logged = log();
    EXPECT_EQ(text, "a 0.00 0.00 5.00 10.00 0\n"
                    "f 5.00 0.00 5.00 10.00 0\n"
                    "t 10.00 0.00 5.00 10.00 0\n"
                    "e 15.00 0.00 5.00 10.00 0\n"
                    "r 20.00 0.00 5.00 10.00 0\n");
    EXPECT_EQ(max_depth, pdp_limit::environments);
    ASSERT_EQ(enters.size(), static_cast<size_t>(pdp_limit::environments));
    EXPECT_EQ(enters.back(), -2);
    EXPECT_EQ(std::count(enters.begin(), enters.end(), 1), pdp_limit::environments - 1);
    EXPECT_EQ(count(logged, "Internal XObject nesting limit (40) reached"), 1) << logged;
    EXPECT_EQ(count(logged, "[Warning message 4302"), 1) << logged;
    EXPECT_EQ(kiv_pdp_gss_depth(gss), 1);
}

TEST_F(Page, FormDrawnTwiceByItselfStopsAtTheEntryLimit)
{
    ASSERT_EQ(open_content_fixture("form_doubling.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    std::string text = run();
    EXPECT_EQ(text.substr(0, 2), "a ");
    EXPECT_EQ(std::count(enters.begin(), enters.end(), 1), pdp_limit::entries);
    EXPECT_EQ(kiv_pdp_gss_depth(gss), 1);
}

TEST_F(Page, MissingResources)
{
    ASSERT_EQ(open_content_fixture("resources_missing.pdf"), 0);
    struct row {
        int page;
        std::string text;
    } rows[] = {
        {1, "!6350"}, // no /Resources
        {2, "!6350"}, // an empty Font dictionary
        {4, "!6350"}, // Do without /Resources
    };
    for (const row &r : rows) {
        ASSERT_EQ(start(r.page), 0);
        EXPECT_EQ(run(), r.text) << r.page;
        EXPECT_STREQ(kiv_pdc_get_errmsg(core), r.page == 4 ? "Requested resource 'Im1' not found"
                                                           : "Requested resource 'F1' not found");
    }
    // an unknown name takes the last name of the sorted list, with a warning
    ASSERT_EQ(start(3), 0);
    start_log("warning=1 pdpage=3");
    EXPECT_EQ(run(), "x 0.00 0.00 5.00 10.00 0\n");
    std::string logged = log();
    ASSERT_EQ(fonts.fonts.size(), 1u);
    EXPECT_EQ(fonts.fonts[0].id, 11); // F2
    EXPECT_EQ(count(logged, "Requested resource 'F9' not found"), 1) << logged;
    EXPECT_EQ(count(logged, "resource F2 is assumed"), 1) << logged;
}

TEST_F(Page, ExtGStateFont)
{
    ASSERT_EQ(open_content_fixture("extgstate_font.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    // GS1: Courier at 7.5; GS2 names a missing object: no font
    EXPECT_EQ(run(), "a 0.00 0.00 3.75 7.50 1\n"
                     "\xFD 3.75 0.00 0.00 3.00 -1\n");
    ASSERT_EQ(fonts.fonts.size(), 2u);
    EXPECT_EQ(fonts.fonts[1].id, 11);
    // a graphics state whose /Font cannot be read is passed over where damage is repaired
    EXPECT_EQ(open_content("BT /GS3 gs ET", "<< /ExtGState << /GS3 << /Font 5 0 R >> >> >>"), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(open_content("BT /G gs ET", "<< /ExtGState << /G << /Font [(x) 1] >> >> >>"), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(open_content("BT /G gs ET", "<< /ExtGState << /G << /Font [5 0 R /x] >> >> >>"), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(run(), "");
}

TEST_F(Page, ImagesAndUndecodableContent)
{
    ASSERT_EQ(open_content_fixture("images_and_filters.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(run(), "");
    EXPECT_EQ(enters, (std::vector<int>{0}));
    EXPECT_EQ(start(2), 6300);
    EXPECT_EQ(page, nullptr);
}

TEST_F(Page, TilingPatternIsANestedEnvironment)
{
    ASSERT_EQ(open_content_fixture("tiling_pattern.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    // the shading pattern P2 has no content
    EXPECT_EQ(run(true), "p 0.00 0.00 2.50 5.00 0\n");
    EXPECT_EQ(enters, (std::vector<int>{1, -1}));
    EXPECT_EQ(kiv_pdp_gss_depth(gss), 1);
}

TEST_F(Page, PageWithoutContents)
{
    close_document();
    ASSERT_EQ(open_bytes(kivtest::pdf_from_objects(
                  {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                  1)),
              0);
    EXPECT_EQ(start(1), 0);
    EXPECT_EQ(page, nullptr);
}

TEST_F(Page, SharedResourceListsAcrossPages)
{
    ASSERT_EQ(open_content_fixture("fonts_two_pages.pdf"), 0);
    ASSERT_EQ(start(1), 0);
    std::string one = run();
    ASSERT_EQ(start(2), 0);
    std::string two = run();
    EXPECT_NE(one.find("i 0.00 0.00 4.50 9.00 1\n"), std::string::npos) << one;
    EXPECT_EQ(two.substr(0, 28), "p 72.00 720.00 5.00 10.00 0\n");
    // the same font object on both pages is one font
    EXPECT_EQ(fonts.fonts.size(), 2u);
}

// More pages with resources of their own than the context keeps: every page, visited in one
// order and then in the other, still finds the font its own /Resources names.
TEST_F(Page, EachPageFindsItsOwnResourcesBeyondTheSharedOnes)
{
    constexpr int pages = 40;
    // objects: 1 catalog, 2 pages, 3 content, 4 and 5 fonts, then per page its /Page
    const std::string content = "BT /F1 10 Tf 72 720 Td (x) Tj ET";
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Length " + std::to_string(content.size()) +
                                         " >>\nstream\n" + content + "\nendstream",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << "
                       "/Font << /F1 " +
                       std::to_string(4 + i % 2) + " 0 R >> >> /Contents 3 0 R >>");
        kids += std::to_string(6 + i) + " 0 R ";
    }
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    close_document();
    ASSERT_EQ(open_bytes(kivtest::pdf_from_objects(objs, 1)), 0);
    kiv_pdp_pctx_new(rux);
    std::vector<int> order;
    for (int n = 1; n <= pages; ++n)
        order.push_back(n);
    for (int n = pages; n >= 1; --n)
        order.push_back(n);
    int checked = 0;
    for (int n : order) {
        ASSERT_EQ(start(n), 0);
        std::string text = run();
        ASSERT_EQ(text.substr(0, 2), "x ") << "page " << n;
        // the font number is the last field: font object 4 is font 0, object 5 font 1
        EXPECT_EQ(text.substr(text.size() - 2), std::to_string((n - 1) % 2) + "\n")
            << "page " << n << ": " << text;
        ++checked;
    }
    EXPECT_EQ(checked, 2 * pages);
    EXPECT_EQ(fonts.fonts.size(), 2u);
}

class Tracker : public kivtest::PageRunTest
{
  protected:
    std::string track(const std::string &content)
    {
        if (open_content(content) != 0)
            return "open failed";
        if (start(1) != 0 || page == nullptr)
            return "start failed";
        return run();
    }
};

TEST_F(Tracker, TextPositions)
{
    struct row {
        std::string content, glyphs;
    } rows[] = {
        // TJ: -250 moves the position by 2.5 at size 10 and is B's displacement
        {"BT /F1 10 Tf [(A) -250 (B)] TJ (C) Tj ET",
         "A 0.00 0.00 5.00 10.00 0\nB 7.50 0.00 5.00 10.00 0\nC 12.50 0.00 5.00 10.00 0\n"},
        // a trailing number adds an entry without values and moves the position
        {"BT /F1 10 Tf [(A) 100] TJ (C) Tj ET",
         "A 0.00 0.00 5.00 10.00 0\n#100\nC 4.00 0.00 5.00 10.00 0\n"},
        // Tz halves advances; Tc after every glyph; Tw after the space code
        {"BT /F1 10 Tf 50 Tz 2 Tc 3 Tw (a b) Tj (c) Tj ET",
         "a 0.00 0.00 3.50 10.00 0\n  3.50 0.00 3.75 10.00 0\nb 7.25 0.00 3.50 10.00 0\n"
         "c 10.75 0.00 3.50 10.00 0\n"},
        // TJ under Tz: the adjustment is scaled too
        {"BT /F1 10 Tf 50 Tz [(A) -1000 (B)] TJ ET",
         "A 0.00 0.00 2.50 10.00 0\nB 7.50 0.00 2.50 10.00 0\n"},
        // ' and " start new lines at TL
        {"BT /F2 10 Tf 12 TL 100 700 Td (x) Tj 1 2 (y) \" (z) ' ET",
         "x 100.00 700.00 5.00 10.00 0\ny 100.00 688.00 7.00 10.00 0\n"
         "z 100.00 676.00 7.00 10.00 0\n"},
        // TD sets the leading; T* uses it
        {"BT /F1 10 Tf 10 -20 TD T* (a) Tj ET", "a 10.00 -40.00 5.00 10.00 0\n"},
        // a Tm whose a, b and c are 0 gets a = d = 1
        {"BT /F1 10 Tf 0 0 0 5 30 40 Tm (a) Tj ET", "a 30.00 40.00 5.00 10.00 0\n"},
        {"BT /F1 10 Tf 2 0 0 2 10 10 Tm (ab) Tj ET",
         "a 10.00 10.00 10.00 10.00 0\nb 20.00 10.00 10.00 10.00 0\n"},
        // the rise lifts the origin
        {"BT /F1 10 Tf 3 Ts (a) Tj ET", "a 0.00 3.00 5.00 10.00 0\n"},
        // cm before BT; q/Q restores it
        {"1 0 0 1 50 60 cm q 2 0 0 2 0 0 cm Q BT /F1 10 Tf (a) Tj ET",
         "a 50.00 60.00 5.00 10.00 0\n"},
        // BT resets the text matrix
        {"BT /F1 10 Tf 5 5 Td ET BT (a) Tj ET", "a 0.00 0.00 5.00 10.00 0\n"},
        // text before any Tf: no font, one code per byte
        {"BT (a) Tj ET", "\xFD 0.00 0.00 0.00 0.00 -1\n"},
    };
    for (const row &r : rows) {
        glyphs.glyphs.clear();
        EXPECT_EQ(track(r.content), r.glyphs) << r.content;
    }
}

// A font selected again by its name is the one found the first time; a name the resources
// lack is looked up (and warned about) each time.
TEST_F(Tracker, FontsSelectedAgainByName)
{
    EXPECT_EQ(track("BT /F1 10 Tf (a) Tj /F2 10 Tf (b) Tj /F1 12 Tf (c) Tj /F2 8 Tf (d) Tj "
                    "/F9 10 Tf (e) Tj /F9 10 Tf (f) Tj /F1 10 Tf (g) Tj ET"),
              "a 0.00 0.00 5.00 10.00 0\nb 5.00 0.00 5.00 10.00 1\nc 10.00 0.00 6.00 12.00 0\n"
              "d 16.00 0.00 4.00 8.00 1\ne 20.00 0.00 5.00 10.00 1\nf 25.00 0.00 5.00 10.00 1\n"
              "g 30.00 0.00 5.00 10.00 0\n");
    EXPECT_EQ(fonts.fonts.size(), 2u);
    // F1 and F2 the first time and F9 both times went through find_font
    EXPECT_EQ(fonts.requests, 4);
    EXPECT_EQ(fonts.known, 3);
}

TEST_F(Tracker, VerticalWriting)
{
    fonts.vertical_writing = true;
    // one em down per glyph; a TJ number moves down along the line; Tz does not apply
    track("BT /F1 10 Tf 50 Tz 100 500 Td [(ab) 500 (c)] TJ ET");
    ASSERT_EQ(glyphs.glyphs.size(), 3u);
    for (const pdp_glyph &g : glyphs.glyphs)
        EXPECT_EQ(g.advance, 5);
    EXPECT_EQ(glyphs.glyphs[0].displacement, 0);
    EXPECT_EQ(glyphs.glyphs[2].displacement, -5);
    const pdp_gstate *s = kiv_pdp_gss_gstate(gss);
    // three glyphs of one em and the adjustment of half an em
    EXPECT_DOUBLE_EQ(s->Tm.f, 500 - 30 - 5);
    EXPECT_DOUBLE_EQ(s->Tm.e, 100);
}

TEST_F(Tracker, UnbalancedRestore)
{
    start_log("warning=1");
    EXPECT_EQ(track("q q q Q Q Q Q 2 0 0 2 0 0 cm BT /F1 10 Tf (a) Tj ET"),
              "a 0.00 0.00 10.00 10.00 0\n");
    std::string logged = log();
    EXPECT_EQ(count(logged, "[Warning message 6508: \"Unmatched restore operator\"]"), 1) << logged;
    EXPECT_EQ(kiv_pdp_gss_depth(gss), 1);
}

// Saves are counted and copied only when the state changes: each Q gives back the state of its
// q, whatever was changed or left alone in between.
TEST_F(Tracker, SavesRestoreTheirOwnState)
{
    struct row {
        std::string content, glyphs;
    } rows[] = {
        {"q q 2 0 0 2 0 0 cm q Q Q BT /F1 10 Tf (a) Tj ET Q BT /F1 10 Tf (b) Tj ET",
         "a 0.00 0.00 5.00 10.00 0\nb 0.00 0.00 5.00 10.00 0\n"},
        {"q 2 0 0 2 0 0 cm q q 3 0 0 3 0 0 cm Q BT /F1 10 Tf (a) Tj ET Q Q BT /F1 10 Tf (b) Tj ET",
         "a 0.00 0.00 10.00 10.00 0\nb 0.00 0.00 5.00 10.00 0\n"},
        {"2 Tc q q q 5 Tc Q Q BT /F1 10 Tf (a) Tj ET Q BT /F1 10 Tf (b) Tj ET",
         "a 0.00 0.00 7.00 10.00 0\nb 0.00 0.00 7.00 10.00 0\n"},
    };
    for (const row &r : rows) {
        glyphs.glyphs.clear();
        EXPECT_EQ(track(r.content), r.glyphs) << r.content;
        EXPECT_EQ(kiv_pdp_gss_depth(gss), 1) << r.content;
    }
}

// Saves past the depth limit are ignored after one warning naming the limit, and so are the
// restores that match them: the states saved below the limit come back in order.
TEST_F(Tracker, SaveDepthIsCapped)
{
    const int n = pdp_limit::gstate_depth;
    std::string qs, Qs;
    for (int i = 0; i < n + 5; ++i) {
        qs += "q ";
        Qs += "Q ";
    }
    start_log("warning=1");
    EXPECT_EQ(track("1 0 0 1 50 60 cm " + qs + "2 0 0 2 0 0 cm BT /F1 10 Tf (a) Tj ET " + Qs +
                    "BT /F1 10 Tf (b) Tj ET"),
              "a 50.00 60.00 10.00 10.00 0\nb 50.00 60.00 5.00 10.00 0\n");
    EXPECT_EQ(kiv_pdp_gss_depth(gss), 1);
    std::string logged = log();
    EXPECT_EQ(count(logged, "limit 'gstate_depth' exceeded"), 1) << logged.substr(0, 2000);
    EXPECT_EQ(count(logged, "6508"), 0) << logged.substr(0, 2000);
    // the depth stops at the limit
    glyphs.glyphs.clear();
    track(qs);
    EXPECT_EQ(kiv_pdp_gss_depth(gss), n);
}

TEST_F(Tracker, RenderingModeAndSpacingState)
{
    struct row {
        std::string content;
        int mode;
    } rows[] = {
        {"3 Tr", 3},          {"3 Tr 9 Tr", 3}, {"3 Tr -1 Tr", 3},
        {"2 Tr 1e300 Tr", 2}, {"7.9 Tr", 7},    {"5 Tr 8 Tr", 5},
    };
    for (const row &r : rows) {
        track(r.content);
        EXPECT_EQ(kiv_pdp_gss_gstate(gss)->Tr, r.mode) << r.content;
    }
    track("1.5 Tc 2.5 Tw 80 Tz 14 TL 4 Ts");
    const pdp_gstate *s = kiv_pdp_gss_gstate(gss);
    EXPECT_EQ(s->Tc, 1.5);
    EXPECT_EQ(s->Tw, 2.5);
    EXPECT_EQ(s->Tz, 80);
    EXPECT_EQ(s->TL, 14);
    EXPECT_EQ(s->Ts, 4);
}

TEST_F(Tracker, ActualTextSpans)
{
    struct row {
        std::string content, text;
    } rows[] = {
        {"/Span <</ActualText (fi)>> BDC EMC", "fi"},
        {"/Span <</Lang (en) /ActualText <FEFF00E9>>> BDC EMC", "\xE9"},
        // a number before ActualText ends the reading
        {"/Span <</MCID 3 /ActualText (y)>> BDC EMC", ""},
        // other tags and property names read nothing
        {"/P <</ActualText (z)>> BDC EMC /Span /MC0 BDC EMC", ""},
        {"/Span <</ActualText (a)>> BDC EMC /Span <</ActualText (b)>> BDC EMC", "ab"},
    };
    for (const row &r : rows) {
        if (actual != nullptr)
            kiv_pdc_us_rewrite(actual);
        track(r.content);
        EXPECT_EQ(actual_text(), r.text) << r.content;
    }
}

// An element that is neither a number nor a string is passed over with a warning; the rest of
// the array and of the page is shown.
TEST_F(Tracker, MalformedTJElement)
{
    struct row {
        std::string content, glyphs;
    } rows[] = {
        {"BT /F1 10 Tf [(a) /N (b)] TJ (c) Tj ET",
         "a 0.00 0.00 5.00 10.00 0\nb 5.00 0.00 5.00 10.00 0\nc 10.00 0.00 5.00 10.00 0\n"},
        // the numbers inside a nested array do not move the position
        {"BT /F1 10 Tf [(a) [-1000] -1000 (b)] TJ ET",
         "a 0.00 0.00 5.00 10.00 0\nb 15.00 0.00 5.00 10.00 0\n"},
        // an operator inside the array
        {"BT /F1 10 Tf [(a) Tc (b)] TJ ET", "a 0.00 0.00 5.00 10.00 0\nb 5.00 0.00 5.00 10.00 0\n"},
    };
    for (const row &r : rows) {
        glyphs.glyphs.clear();
        ASSERT_EQ(open_content(r.content), 0);
        ASSERT_EQ(start(1), 0);
        start_log("warning=1");
        EXPECT_EQ(run(), r.glyphs) << r.content;
        std::string logged = log();
        EXPECT_EQ(count(logged, "[Warning message 4302"), 1) << r.content << logged;
    }
}

TEST_F(Tracker, FormMatrixMustBeNumbers)
{
    std::string res = "<< /XObject << /X 7 0 R >> >>";
    std::string pdf = kivtest::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources " + res +
             " /Contents 4 0 R >>",
         "<< /Length 5 >>\nstream\n/X Do\nendstream", "null", "null",
         "<< /Subtype /Form /Matrix [1 0 0 1 (x) 0] /Length 0 >>\nstream\n\nendstream"},
        1);
    close_document();
    ASSERT_EQ(open_bytes(pdf), 0);
    ASSERT_EQ(start(1), 0);
    EXPECT_EQ(run(), "!4302");
}

} // namespace

namespace
{

class StreamTokens : public kivtest::PageRunTest
{
  protected:
    // The page's instructions as ContentTest::run writes them.
    std::string page_instructions()
    {
        std::string out;
        int err = raised([&] {
            for (;;) {
                int op = kiv_pdp_page_get_instr(page);
                if (op == pdp_tok_eod)
                    break;
                std::string s = kiv_pdp_keyword(op);
                for (int i = 0; i < kiv_pdp_page_argc(page); ++i)
                    s += operand(kiv_pdp_page_type(page, i), kiv_pdp_page_rval(page, i),
                                 kiv_pdp_page_sval(page, i));
                out += (out.empty() ? "" : "|") + s;
            }
        });
        if (err != 0)
            out += (out.empty() ? "!" : "|!") + std::to_string(err);
        return out;
    }
};

// A stream arrives in blocks: tokens and array operands cut by a block's end read as they do
// from bytes held whole, whatever byte the cut falls on.
TEST_F(StreamTokens, TokensCutByBlockEndsReadAsWhole)
{
    const std::string array = "(He\\(l\\)lo) -250 <576F 726C64> 33.5 (a\\101\\nb) (nest (ed) "
                              "par) (line\\\nbreak) [(in) 1] /N ]";
    const std::string body = "BT /F1 12 Tf [" + array + " TJ 0.5 -12.25 Td (" +
                             std::string(40, 'x') + ") Tj /Na#6De 3 Tf ET\n% comment ( [ <\n" +
                             "q 1 0 0 1 5 5 cm Q BX unknownop EX (\\\\) Tj\n";
    int compared = 0;
    for (size_t pad = 0; pad < 90; pad += 7) {
        std::string content = std::string(pad, ' ');
        while (content.size() < 3000)
            content += body;
        const std::string whole = ContentTest::run(content);
        ASSERT_EQ(whole.find('!'), std::string::npos) << whole;
        // the array operand is its source bytes after "["
        ASSERT_NE(whole.find("TJ [" + array + "|"), std::string::npos);
        // the parser over bytes belongs to the reader context open_content replaces
        kiv_pdp_prs_delete(prs);
        prs = nullptr;
        ASSERT_EQ(open_content(content), 0);
        ASSERT_EQ(start(1), 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page_instructions(), whole) << "pad " << pad;
        ++compared;
    }
    EXPECT_EQ(compared, 13);
}

} // namespace
