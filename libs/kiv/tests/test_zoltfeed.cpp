// The glyph loop feeds its instructions to zolt's resource collection, so that a page already
// extracted needs no second walk for its resource lists. The fixture's page uses a font on the
// page, one in a form drawn twice, one only inside a tiling pattern and one after the second
// drawing of the form. The engine does not enter tiling patterns, so a page whose lists were
// completed by feeding lacks the pattern's font, where a walk on demand finds all four; the
// font after the second form shows that feeding goes on after a form whose resources were
// already known.
#include "kivlib.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

const std::string file = std::string(KIV_FIXTURE_DIR) + "/content/zolt_feeding.pdf";

struct lists {
    int errnum = 0;
    std::string text;
    std::vector<std::string> page_fonts;
    std::vector<std::string> doc_fonts;
};

void query(KIV *kiv, int doc, lists *out)
{
    const int n = static_cast<int>(KIV_zolt_get_number(kiv, doc, "length:pages[0]/fonts"));
    for (int i = 0; i < n; ++i)
        out->page_fonts.emplace_back(KIV_zolt_get_string(kiv, doc, "pages[0]/fonts[%d]/name", i));
    const int m = static_cast<int>(KIV_zolt_get_number(kiv, doc, "length:fonts"));
    for (int i = 0; i < m; ++i)
        out->doc_fonts.emplace_back(KIV_zolt_get_string(kiv, doc, "fonts[%d]/name", i));
}

void walk(KIV *kiv, bool extract, lists *out)
{
    int doc = KIV_open_document(kiv, file.c_str(), 0, "");
    if (doc < 0)
        return;
    if (extract) {
        int page = KIV_open_page(kiv, doc, 1, "granularity glyph");
        if (page < 0)
            return;
        int len = 0;
        for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;)
            out->text.append(t, static_cast<size_t>(len));
        KIV_close_page(kiv, page);
    }
    query(kiv, doc, out);
    KIV_close_document(kiv, doc);
}

lists run(bool extract)
{
    lists r;
    KIV *kiv = KIV_new();
    if (kiv == nullptr) {
        r.errnum = -1;
        return r;
    }
    r.errnum = KIV_guard(kiv, [&] { walk(kiv, extract, &r); });
    KIV_delete(kiv);
    return r;
}

using names = std::vector<std::string>;

TEST(ZoltFeeding, ExtractedPageKeepsTheFedLists)
{
    const lists walked = run(false);
    ASSERT_EQ(walked.errnum, 0);
    EXPECT_EQ(walked.page_fonts, (names{"Helvetica", "Courier", "Times-Roman", "Symbol"}));

    const lists fed = run(true);
    ASSERT_EQ(fed.errnum, 0);
    // the pattern's text is not page text; the form's is, twice; Symbol gives Greek
    EXPECT_EQ(fed.text, "pageformform\u03b1\u03b2\u03c7");
    EXPECT_EQ(fed.page_fonts, (names{"Helvetica", "Courier", "Symbol"}));
    EXPECT_EQ(fed.doc_fonts, fed.page_fonts);
}

} // namespace
