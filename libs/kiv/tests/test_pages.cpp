// Pages at glyph granularity through the public interface: the glyph loop's operators, forms,
// ActualText, ToUnicode texts of several characters, filters, boxes, topdown and the character
// records. Fixtures: tests/fixtures/make_engine_fixtures.py; their origins agree with mutool
// (tests/compare_text.py over the fixture folder, an end-to-end test).
#include "kiv_engine.h"
#include "kivlib.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

std::string fixture(const std::string &name)
{
    return std::string(KIV_FIXTURE_DIR) + "/engine/" + name;
}

struct char_rec {
    KIV_char_info info;
};

struct page_result {
    int errnum = 0;      // error that reached the caller's frame
    int open = 0;        // page handle or -1
    int last_errnum = 0; // error readable after the text walk
    std::vector<std::string> units;
    std::vector<int> lengths;
    std::vector<KIV_char_info> chars;
};

// Runs inside the caller's frame; owns nothing with a destructor but r, declared outside.
void walk(KIV *kiv, const std::string *file, const char *docopt, const char *pageopt,
          page_result *r)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, docopt);
    if (doc < 0)
        return;
    r->open = KIV_open_page(kiv, doc, 1, pageopt);
    if (r->open < 0) {
        r->last_errnum = KIV_get_errnum(kiv);
        KIV_close_document(kiv, doc);
        return;
    }
    int len = -1;
    for (const char *t; (t = KIV_get_text(kiv, r->open, &len)) != nullptr;) {
        r->units.emplace_back(t, static_cast<size_t>(len));
        r->lengths.push_back(len);
        for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, r->open)) != nullptr;)
            r->chars.push_back(*c);
    }
    r->last_errnum = KIV_get_errnum(kiv);
    if (len != 0)
        r->errnum = -2; // the end of the page must report length 0
    if (KIV_get_char_info(kiv, r->open) != nullptr)
        r->errnum = -3;
    KIV_close_page(kiv, r->open);
    KIV_close_document(kiv, doc);
}

page_result run(const std::string &name, const char *pageopt, const char *docopt = "",
                const char *global = nullptr)
{
    page_result r;
    std::string file = fixture(name);
    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        r.errnum = -1;
        return r;
    }
    if (KIV_guard(kiv, [&] {
            if (global != nullptr)
                KIV_set_option(kiv, global);
            walk(kiv, &file, docopt, pageopt, &r);
        }) != 0) {
        r.errnum = KIV_get_errnum(kiv);
    }
    KIV_delete(kiv);
    return r;
}

std::string joined(const page_result &r)
{
    std::string s;
    for (const std::string &u : r.units)
        s += u;
    return s;
}

TEST(Pages, GlyphTextAndFilters)
{
    struct row {
        const char *file;
        const char *pageopt;
        const char *text;
    };
    const row rows[] = {
        {"text_operators.pdf", "granularity=glyph", "HelloWorld!nextquotedrisescaledspacedhidden"},
        {"text_operators.pdf", "granularity=glyph ignoreinvisibletext=true",
         "HelloWorld!nextquotedrisescaledspaced"},
        {"text_operators.pdf", "granularity=glyph fontsizerange={11 12}", "HelloWorld!nextquoted"},
        {"text_operators.pdf", "granularity=glyph fontsizerange={10 10}", "risescaledspacedhidden"},
        // the top 100 units of the 792-unit page, given from the top
        {"text_operators.pdf", "granularity=glyph topdown={input=true} includebox={{0 0 612 100}}",
         "HelloWorld!"},
        {"text_operators.pdf", "granularity=glyph excludebox={{0 0 612 650}}",
         "HelloWorld!nextquoted"},
        {"text_operators.pdf",
         "granularity=glyph includebox={{0 650 612 792}} excludebox={{0 690 612 792}}",
         "nextquoted"},
        {"form_and_image.pdf", "granularity=glyph", "informafter"},
        {"actualtext.pdf", "granularity=glyph", "fiCDEF"},
        {"tounicode.pdf", "granularity=glyph",
         "fi\xF0\x9D\x90\x80\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97H"},
        {"rotate90_cropbox.pdf", "granularity=glyph", "Turned"},
        {"rotate270_cropbox.pdf", "granularity=glyph", "Turned"},
        {"no_contents.pdf", "granularity=glyph", ""},
    };
    for (const row &r : rows) {
        page_result p = run(r.file, r.pageopt);
        EXPECT_EQ(p.errnum, 0) << r.file << " " << r.pageopt;
        EXPECT_GE(p.open, 0) << r.file;
        EXPECT_EQ(joined(p), r.text) << r.file << " " << r.pageopt;
        EXPECT_EQ(p.last_errnum, 0) << r.file;
    }
}

TEST(Pages, OpenRefusalsAndCaughtFailures)
{
    // a shown string without a font fails the text call, not the object
    page_result p = run("missing_tf.pdf", "granularity=glyph");
    EXPECT_EQ(p.errnum, 0);
    EXPECT_TRUE(p.units.empty());
    EXPECT_EQ(p.last_errnum, 8210);
    // ... unless damage was passed over before it (the font may have been lost with it): the
    // string is passed over and the rest of the page read
    for (const char *name : {"missing_tf_after_damage.pdf", "missing_tf_after_misfit.pdf"}) {
        page_result d = run(name, "granularity=glyph");
        EXPECT_EQ(d.errnum, 0) << name;
        EXPECT_EQ(d.last_errnum, 0) << name;
        EXPECT_EQ(joined(d), "Kept") << name;
    }

    // the word finder's granularities open and give text; the default is word
    for (const char *g : {"word", "line", "zone", "page"}) {
        std::string opt = std::string("granularity=") + g;
        page_result r = run("text_operators.pdf", opt.c_str());
        EXPECT_EQ(r.errnum, 0) << g;
        EXPECT_EQ(r.last_errnum, 0) << g;
        EXPECT_FALSE(r.units.empty()) << g;
    }
    page_result byword = run("text_operators.pdf", "");
    page_result explicit_word = run("text_operators.pdf", "granularity=word");
    EXPECT_EQ(byword.units, explicit_word.units);
    for (const std::string &u : byword.units)
        EXPECT_EQ(u.find(' '), std::string::npos) << u;
    EXPECT_EQ(run("text_operators.pdf", "granularity=glyph includebox={{0 0 1}}").errnum > 0, true);
}

// A form whose filter cannot be decoded fails the page with 8208: in glyph mode after the text
// before it, in word mode at the open; an image with such a filter is no failure.
TEST(Pages, FormWithUnsupportedFilter)
{
    page_result g = run("form_unsupported_filter.pdf", "granularity=glyph");
    EXPECT_EQ(g.errnum, 0);
    EXPECT_GE(g.open, 0);
    EXPECT_EQ(joined(g), "before");
    EXPECT_EQ(g.last_errnum, 8208);
    for (const char *opt : {"granularity=word", "granularity=page"}) {
        page_result w = run("form_unsupported_filter.pdf", opt);
        EXPECT_EQ(w.errnum, 0) << opt;
        EXPECT_EQ(w.open, -1) << opt;
        EXPECT_EQ(w.last_errnum, 8208) << opt;
    }
    page_result image = run("form_and_image.pdf", "granularity=word");
    EXPECT_GE(image.open, 0);
    EXPECT_EQ(image.last_errnum, 0);
}

// XObjects that are no stream (a form dictionary without its stream, null, a number) are passed
// over where damage is repaired, as other readers do; repair mode none keeps the error.
TEST(Pages, DamagedXObjects)
{
    for (const char *docopt : {"", "repair=auto", "repair=force"}) {
        for (const char *pageopt : {"granularity=glyph", "granularity=word"}) {
            page_result p = run("form_damaged.pdf", pageopt, docopt);
            EXPECT_EQ(p.errnum, 0) << docopt << " " << pageopt;
            EXPECT_GE(p.open, 0) << docopt << " " << pageopt;
            EXPECT_EQ(joined(p), "onetwothreefour") << docopt << " " << pageopt;
            EXPECT_EQ(p.last_errnum, 0) << docopt << " " << pageopt;
        }
    }
    // a content stream's text stays when the next element of /Contents is broken
    for (const char *pageopt : {"granularity=glyph", "granularity=word"}) {
        page_result c = run("contents_broken_second.pdf", pageopt);
        EXPECT_EQ(c.errnum, 0) << pageopt;
        EXPECT_EQ(joined(c), "Kept") << pageopt;
    }
    page_result strict = run("form_damaged.pdf", "granularity=glyph", "repair=none");
    EXPECT_EQ(joined(strict), "one");
    EXPECT_EQ(strict.last_errnum, 4346);
}

TEST(Pages, CharacterRecords)
{
    page_result p = run("tounicode.pdf", "granularity=glyph topdown={output=true}");
    ASSERT_EQ(p.errnum, 0);
    ASSERT_EQ(p.units.size(), 4u);
    // UTF-8 lengths count bytes: three CJK characters from one code are 9
    EXPECT_EQ(p.lengths, (std::vector<int>{2, 4, 9, 1}));
    struct row {
        int uv, type;
        bool zero_width;
    };
    const row rows[] = {{'f', 1, false},    {'i', 10, true},    {0x1D400, 0, false},
                        {0x4E2D, 1, false}, {0x6587, 10, true}, {0x5B57, 10, true},
                        {'H', 0, false}};
    ASSERT_EQ(p.chars.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < p.chars.size(); ++i) {
        const KIV_char_info &c = p.chars[i];
        EXPECT_EQ(c.uv, rows[i].uv) << i;
        EXPECT_EQ(c.type, rows[i].type) << i;
        EXPECT_EQ(c.width == 0, rows[i].zero_width) << i;
        // on a 792-unit page with topdown output the baseline at 700 is at 92
        EXPECT_DOUBLE_EQ(c.y, 92.0) << i;
        EXPECT_DOUBLE_EQ(c.fontsize, 12.0) << i;
        EXPECT_EQ(c.alpha, 0.0) << i;
        EXPECT_EQ(c.unknown, 0) << i;
    }
    // the ligature's second character stands at the end of the ligature's advance
    EXPECT_DOUBLE_EQ(p.chars[0].x, 72.0);
    EXPECT_NEAR(p.chars[1].x, 72.0 + p.chars[0].width, 1e-9);
    EXPECT_GT(p.chars[0].width, 0);
    // the glyph after the surrogate pair starts where the first glyph's advance ends
    EXPECT_NEAR(p.chars[2].x, p.chars[1].x, 1e-9);
}

TEST(Pages, AnglesRenderingModesAndTextFormats)
{
    page_result a = run("angles.pdf", "granularity=glyph");
    ASSERT_EQ(a.chars.size(), 2u);
    EXPECT_EQ(a.chars[0].alpha, 90.0); // 89.9995 snaps
    EXPECT_NEAR(a.chars[1].alpha, 89.99, 1e-6);
    page_result t = run("angles.pdf", "granularity=glyph topdown={output=true}");
    ASSERT_EQ(t.chars.size(), 2u);
    EXPECT_EQ(t.chars[0].alpha, -90.0);

    page_result h = run("text_operators.pdf", "granularity=glyph");
    ASSERT_FALSE(h.chars.empty());
    EXPECT_EQ(h.chars.back().textrendering, 3);
    EXPECT_EQ(h.chars.front().textrendering, 0);

    page_result u16 = run("tounicode.pdf", "granularity=glyph", "", "outputformat=utf16");
    EXPECT_EQ(u16.lengths, (std::vector<int>{2, 2, 3, 1}));
    page_result u32 = run("tounicode.pdf", "granularity=glyph", "", "outputformat=utf32");
    EXPECT_EQ(u32.lengths, (std::vector<int>{2, 1, 3, 1}));
}

// Box lists: the first rectangle holding a point answers, borders included.
TEST(BoxList, ContainsCopyClear)
{
    kiv_box_list l;
    kiv_bl_setup(&l);
    EXPECT_EQ(kiv_bl_contains(&l, 0, 0), -1);
    kiv_bl_add(&l, 0, 0, 100, 100);
    kiv_bl_add(&l, 50, 50, 200, 200);
    kiv_bl_add(&l, -10, -10, -5, -5);
    const struct {
        double x, y;
        int index;
    } cases[] = {{10, 10, 0},      {100, 100, 0}, {0, 0, 0},          {150, 150, 1},
                 {100.001, 50, 1}, {200, 200, 1}, {200.001, 200, -1}, {-5, -10, 2},
                 {-4.999, -5, -1}, {-1, 50, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(kiv_bl_contains(&l, c.x, c.y), c.index) << c.x << " " << c.y;
    kiv_box_list copy{{1, 1, 2, 2}};
    kiv_bl_copy(&copy, &l);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(kiv_bl_contains(&copy, 150, 150), 1);
    kiv_bl_copy(&copy, &copy);
    EXPECT_EQ(copy.size(), 3u);
    kiv_bl_clear(&l);
    EXPECT_EQ(l.capacity(), 0u);
    EXPECT_EQ(kiv_bl_contains(&l, 10, 10), -1);
    kiv_bl_setup(&copy);
    EXPECT_TRUE(copy.empty());
}

} // namespace
