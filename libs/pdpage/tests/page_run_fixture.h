// Content pages and the tracker over fixture PDFs, with a font layer that reads one byte per
// code: the byte is the Unicode value, every code is 500 units wide and code 32 is 250.
#ifndef KIV_TEST_PAGE_RUN_FIXTURE_H
#define KIV_TEST_PAGE_RUN_FIXTURE_H

#include "../../rux/tests/rux_fixture.h"
#include "content_fixture.h"
#include "pc_logging.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pp_gss.h"
#include "pp_page.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace kivtest
{

// Runs a page's content through the graphics state tracker and writes the shown glyphs as lines of
// text, over a font layer whose widths are known in advance. A document is opened first, then
// start(n) makes the page and its tracker, then run() pulls instructions and hands each to the
// tracker, which fills the glyph list that glyph_lines() prints. ByteFonts numbers fonts in the
// order they are first asked for, and that number ends each glyph line.
class ByteFonts final : public pdp_fonts
{
  public:
    // The number is the index in fonts, so asking for two fonts and then the first again gives 0,
    // 1, 0.
    const fnt_font *find_font(const rux_fileloc &loc, int *number) override
    {
        ++requests;
        for (size_t i = 0; i < fonts.size(); ++i)
            if (kiv_rux_src_equ_loc(&fonts[i], &loc) == 0) {
                *number = static_cast<int>(i);
                return handle(i);
            }
        fonts.push_back(loc);
        *number = static_cast<int>(fonts.size() - 1);
        return handle(fonts.size() - 1);
    }
    // Adds nothing to the list: a location not met before gives null and -1, and only the hits are
    // counted.
    const fnt_font *known_font(const rux_fileloc &loc, int *number) override
    {
        *number = -1;
        for (size_t i = 0; i < fonts.size(); ++i)
            if (kiv_rux_src_equ_loc(&fonts[i], &loc) == 0) {
                ++known;
                *number = static_cast<int>(i);
                return handle(i);
            }
        return nullptr;
    }
    bool vertical(const fnt_font *) override { return vertical_writing; }
    bool single_byte(const fnt_font *) override { return true; }
    int code_values(const fnt_font *, const uint8_t *s, int *pos, int, uint16_t *out,
                    int *width) override
    {
        // Takes one byte a call and does not compare the position with the end of s, so the caller
        // must pass one inside it.
        uint8_t c = s[(*pos)++];
        out[0] = c;
        *width = c == 32 ? 250 : 500;
        return 1;
    }

    std::vector<rux_fileloc> fonts;
    int requests = 0;
    int known = 0; // fonts found again by known_font
    bool vertical_writing = false;

  private:
    // The address of a tag serves as an identity and must not be read as a font. Handles repeat
    // after 64 fonts: font 64 shares that of font 0, though its number stays 64.
    const fnt_font *handle(size_t i) { return reinterpret_cast<const fnt_font *>(&tags[i % 64]); }
    char tags[64] = {};
};

class PageRunTest : public ContentTest
{
  protected:
    void TearDown() override
    {
        close_document();
        if (actual != nullptr)
            kiv_pdc_us_delete(actual);
        ContentTest::TearDown();
    }

    // Everything made over the reader context goes before it.
    void close_document()
    {
        // The tracker was made over the page, so it goes first.
        kiv_pdp_gss_delete(gss);
        gss = nullptr;
        kiv_pdp_page_delete(page);
        page = nullptr;
        if (rux != nullptr)
            kiv_pdp_pctx_delete(rux);
        // The next document numbers its fonts from 0 again; requests and known run on.
        fonts.fonts.clear();
    }

    int open_content_fixture(const std::string &name, int repair = rux_repair_auto)
    {
        close_document();
        int err = open_fixture("content", name, repair);
        if (err == 0)
            kiv_pdp_pctx_new(rux);
        return err;
    }

    // One page whose content is the text, with resources F1 (object 5) and F2 (object 6).
    int open_content(const std::string &content, const std::string &resources = "",
                     int repair = rux_repair_auto)
    {
        // An empty string selects the two fonts, so a page without any needs "<< >>".
        std::string res = resources.empty() ? "<< /Font << /F1 5 0 R /F2 6 0 R >> >>" : resources;
        std::string pdf = pdf_from_objects(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources " + res +
                 " /Contents 4 0 R >>",
             "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                 "\nendstream",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
            1);
        close_document();
        int err = open_bytes(pdf, repair);
        if (err == 0)
            kiv_pdp_pctx_new(rux);
        return err;
    }

    // Makes the content page and the tracker of page n; the error raised, 0 when made.
    int start(int n)
    {
        kiv_pdp_gss_delete(gss);
        gss = nullptr;
        kiv_pdp_page_delete(page);
        page = nullptr;
        return raised([&] {
            record = kiv_rux_get_page(rux, n);
            page = kiv_pdp_page_new(rux, record);
            damage = pdp_damage{};
            // A page without /Contents gives null and no error: start() then returns 0 with page
            // and gss both null, and run() must not be called.
            if (page != nullptr) {
                kiv_pdp_page_set_damage(page, &damage);
                gss = kiv_pdp_gss_new(rux, &fonts, page, record);
            }
        });
    }

    // Runs the page to its end, entering every form, and returns one line per shown glyph:
    // "c x y adv size font" (two decimals), or "#nnnn" for an entry without values; an error
    // that reaches the caller ends the text with "!NNNN".
    std::string run(bool enter_patterns = false)
    {
        std::string out;
        // Made once and kept, so ActualText adds up over runs until a test rewrites it.
        if (actual == nullptr)
            actual = kiv_pdc_us_new(core, nullptr, 0);
        int err = raised([&] {
            for (;;) {
                int op = kiv_pdp_page_get_instr(page);
                // Noted before the test for the end, so a run without an error leaves pdp_tok_eod
                // as the last entry.
                ops.push_back(op);
                max_depth = std::max(max_depth, kiv_pdp_page_depth(page));
                if (op == pdp_tok_eod)
                    break;
                // The tracker is given only the operator, so it has to be called while the page
                // still holds the operands: before a form is entered or the next instruction is
                // read.
                kiv_pdp_gss_track(gss, op, &glyphs, actual);
                if (op == pdp_tok_Do) {
                    rux_fileloc loc;
                    // Only 1 means that the page now reads the form's content, and the tracker
                    // must then enter it too to stay level with the page. An image gives 0 and the
                    // nesting limit -2; the page then reads on after the Do.
                    int r = kiv_pdp_page_enter_xobj(page, &loc);
                    enters.push_back(r);
                    if (r == 1)
                        kiv_pdp_gss_enter_xobj(gss, &loc);
                } else if (enter_patterns && (op == pdp_tok_scn || op == pdp_tok_SCN)) {
                    int r = kiv_pdp_page_enter_pattern(page);
                    enters.push_back(r);
                    if (r == 1)
                        kiv_pdp_gss_enter_xobj(gss, nullptr);
                }
                if (op == pdp_tok_TJ || op == pdp_tok_Tj || op == pdp_tok_quot1 ||
                    op == pdp_tok_quot2)
                    out += glyph_lines();
            }
        });
        if (err != 0)
            out += "!" + std::to_string(err);
        return out;
    }

    std::string glyph_lines()
    {
        const pdp_gstate *s = kiv_pdp_gss_gstate(gss);
        pdc_matrix m;
        // Uses the matrix kept with the glyph list, since the state's own Tm has already moved
        // past the shown text.
        kiv_pdc_multiply_matrix3(&m, &glyphs.tm, &s->ctm);
        std::string out;
        double x = 0;
        for (const pdp_glyph &g : glyphs.glyphs) {
            char line[160];
            // A number at the end of a TJ array: [(A) 100] prints "#100", the number as written,
            // and moves no glyph of this list.
            if (g.nvalues == 0) {
                snprintf(line, sizeof line, "#%g\n", g.displacement);
                out += line;
                continue;
            }
            // For [(A) -250 (B)] at size 10, A stands at 0 and advances 5; B's displacement of 2.5
            // then puts it at 7.5.
            x += g.displacement;
            double ox, oy;
            kiv_pdc_transform_point(&m, x, s->Ts, &ox, &oy);
            // The advance is measured on the page, so 5 under a scale of 2 prints as 10.00, and
            // rotated text keeps its length. The size printed next to it is Tfs, unscaled.
            double ax = g.advance * m.a, ay = g.advance * m.b;
            // Only the low byte of the first value is printed: FFFD comes out as \xFD.
            snprintf(line, sizeof line, "%c %.2f %.2f %.2f %.2f %d\n",
                     static_cast<char>(g.values[0]), ox, oy, std::hypot(ax, ay), s->Tfs,
                     s->fontnum);
            out += line;
            x += g.advance;
        }
        return out;
    }

    // Logs the classes into a file of the test; log() reads it.
    void start_log(const std::string &classes)
    {
        // mkstemp() writes the final name into this array, so it can't be a pointer to a literal.
        char name[] = "/tmp/kivpagelogXXXXXX";
        int fd = mkstemp(name);
        // A failed ASSERT leaves start_log() only; the test itself goes on.
        ASSERT_GE(fd, 0);
        close(fd);
        log_path = name;
        ASSERT_EQ(
            raised([&] {
                kiv_pdc_set_logg_options(
                    core,
                    ("header=false filename={" + log_path + "} classes {" + classes + "}").c_str());
            }),
            0);
    }
    std::string log()
    {
        // Logging stops before the file is read and removed, so each log() needs a start_log()
        // before it.
        kiv_pdc_set_logg_options(core, "disable");
        std::string s = read_file(log_path);
        unlink(log_path.c_str());
        return s;
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        // The search goes on one byte after each hit, so overlapping hits count: "aa" is found
        // twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // Needs an earlier run(), which makes actual. Units are cut to their low byte, so 00E9 reads
    // as \xE9.
    std::string actual_text()
    {
        std::string s;
        for (size_t i = 0; i < kiv_pdc_us_length(actual); ++i)
            s += static_cast<char>(kiv_pdc_us_get_cptr(actual)[i]);
        return s;
    }

    ByteFonts fonts;
    rux_page *record = nullptr;
    pdp_page *page = nullptr;
    pdp_gss *gss = nullptr;
    pdp_glyphlist glyphs;
    pdp_damage damage; // what the page noted since start()
    pdc_us *actual = nullptr;
    // ops, enters and max_depth are not reset by start() or a new document; they cover all runs of
    // the test.
    std::vector<int> ops;
    std::vector<int> enters;
    int max_depth = 0;
    std::string log_path;
};

} // namespace kivtest

#endif
