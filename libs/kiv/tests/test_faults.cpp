// Faults of a first version that must stay mended: page trees whose /Count lies, and glyph
// texts of many characters. Fixtures: make_page_fixtures.py (pages/), make_glyphmap_fixtures.py.
#include "../../../tests/run_command.h"
#include "kivlib.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

std::string fixture(const std::string &name) { return std::string(KIV_FIXTURE_DIR) + "/" + name; }

// A page the tree cannot deliver although /Count promises it reaches the caller's frame with a
// reader error naming it; the pages the tree holds open. qpdf's page count is the /Count that
// the engine checks page numbers against.
TEST(Faults, LyingPageCount)
{
    struct row {
        const char *file;
        int held; // pages the tree really holds
    };
    const row rows[] = {{"pages/count_too_large.pdf", 2}, {"pages/inner_count_too_large.pdf", 2}};
    for (const row &r : rows) {
        const std::string file = fixture(r.file);
        kivtest::run_result n = kivtest::run_command("qpdf --show-npages '" + file + "'");
        ASSERT_EQ(n.status, 0);
        const int count = std::stoi(n.out);
        ASSERT_GT(count, r.held) << r.file;
        int opened = 0, refused = 0;
        for (int page = 1; page <= count; ++page) {
            KIV *kiv = KIV_new();
            int errnum = 0;
            std::string msg;
            if (KIV_guard(kiv, [&] {
                    int doc = KIV_open_document(kiv, file.c_str(), 0, "");
                    int p = KIV_open_page(kiv, doc, page, "granularity=glyph");
                    int len = 0;
                    while (KIV_get_text(kiv, p, &len) != nullptr) {
                    }
                    KIV_close_page(kiv, p);
                    ++opened;
                }) != 0) {
                errnum = KIV_get_errnum(kiv);
                msg = KIV_get_errmsg(kiv);
                ++refused;
            }
            if (errnum != 0) {
                // a reader error (4000s), never a crash or an engine assertion
                EXPECT_GE(errnum, 4000) << r.file << " page " << page << ": " << msg;
                EXPECT_LT(errnum, 5000) << r.file << " page " << page << ": " << msg;
                EXPECT_FALSE(msg.empty());
            }
            KIV_delete(kiv);
        }
        EXPECT_EQ(opened + refused, count) << r.file;
        EXPECT_GE(opened, 1) << r.file;
        EXPECT_EQ(refused, count - r.held) << r.file;
    }
}

// Every character of a glyph's text reaches the character records: a ToUnicode string of ten
// characters is cut only at the eight UTF-16 units a glyph carries, and each character has its
// record, the first of type 1 and the rest of type 10; pdftotext agrees on what is kept.
TEST(Faults, LongGlyphTexts)
{
    const std::string file = fixture("glyphmap/tounicode_long.pdf");
    kivtest::run_result ref = kivtest::run_command("pdftotext -raw '" + file + "' -");
    ASSERT_EQ(ref.status, 0);
    ASSERT_NE(ref.out.find("0123456789"), std::string::npos) << ref.out;

    KIV *kiv = KIV_new();
    std::vector<std::string> units;
    std::vector<std::vector<KIV_char_info>> chars;
    if (KIV_guard(kiv, [&] {
            int doc = KIV_open_document(kiv, file.c_str(), 0, "");
            int p = KIV_open_page(kiv, doc, 1, "granularity=glyph");
            int len = 0;
            for (const char *t; (t = KIV_get_text(kiv, p, &len)) != nullptr;) {
                units.emplace_back(t, static_cast<size_t>(len));
                chars.emplace_back();
                for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, p)) != nullptr;)
                    chars.back().push_back(*c);
            }
        }) != 0) {
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    }
    KIV_delete(kiv);
    ASSERT_EQ(units.size(), 2u);
    // glyph texts are not post-processed: the ligature stays one character
    EXPECT_EQ(units[0], "\xEF\xB7\xBA");
    ASSERT_EQ(chars[0].size(), 1u);
    EXPECT_EQ(chars[0][0].uv, 0xFDFA);
    EXPECT_EQ(chars[0][0].type, 0);
    const std::string kept = ref.out.substr(ref.out.find("0123456789"), 8);
    EXPECT_EQ(units[1], kept);
    ASSERT_EQ(chars[1].size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(chars[1][i].uv, kept[i]);
        EXPECT_EQ(chars[1][i].type, i == 0 ? 1 : 10);
    }
}

} // namespace

namespace
{

// Content the lower layers turn into a warning leaves the page usable: the text read so far is
// delivered and the end of the page reports no error.
TEST(Faults, WarningsDoNotFailThePage)
{
    struct row {
        const char *file;
        const char *text;
    };
    const row rows[] = {
        // a Tj with two operands shows its last one and the stream reads on, as pdftotext and
        // mutool read it
        {"engine/bad_operands.pdf", "FourSevenEight"},
        // a font whose descendant cannot be read shows nothing, the other font its text
        {"engine/broken_font.pdf", "Kept"},
    };
    for (const row &r : rows) {
        const std::string file = fixture(r.file);
        KIV *kiv = KIV_new();
        std::string text;
        int errnum = -1, caught = 0;
        if (KIV_guard(kiv, [&] {
                int doc = KIV_open_document(kiv, file.c_str(), 0, "");
                int p = KIV_open_page(kiv, doc, 1, "granularity=glyph");
                int len = 0;
                for (const char *t; (t = KIV_get_text(kiv, p, &len)) != nullptr;)
                    text.append(t, static_cast<size_t>(len));
                errnum = KIV_get_errnum(kiv);
            }) != 0) {
            caught = KIV_get_errnum(kiv);
        }
        KIV_delete(kiv);
        EXPECT_EQ(caught, 0) << r.file;
        EXPECT_EQ(errnum, 0) << r.file;
        EXPECT_EQ(text, r.text) << r.file;
    }
}

} // namespace

namespace
{

// Closing a document closes every page of it, a page without content too, and no other page.
TEST(Faults, CloseDocumentClosesItsPages)
{
    const std::string empty = fixture("engine/no_contents.pdf");
    const std::string text = fixture("engine/text_operators.pdf");
    KIV *kiv = KIV_new();
    int a = -1, b = -1, pa = -1, pb = -1;
    std::string got;
    if (KIV_guard(kiv, [&] {
            a = KIV_open_document(kiv, empty.c_str(), 0, "");
            b = KIV_open_document(kiv, text.c_str(), 0, "");
            pa = KIV_open_page(kiv, a, 1, "granularity=glyph");
            pb = KIV_open_page(kiv, b, 1, "granularity=glyph");
            KIV_close_document(kiv, a);
            int len = 0;
            const char *t = KIV_get_text(kiv, pb, &len);
            if (t != nullptr)
                got.assign(t, static_cast<size_t>(len));
        }) != 0) {
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    }
    EXPECT_GE(pa, 0);
    EXPECT_EQ(got, "H");
    int errnum = 0;
    errnum = KIV_guard(kiv, [&] { KIV_close_page(kiv, pa); });
    EXPECT_EQ(errnum, 8200);
    EXPECT_EQ(KIV_get_errmsg(kiv), "Invalid page handle " + std::to_string(pa));
    KIV_delete(kiv);
}

} // namespace
