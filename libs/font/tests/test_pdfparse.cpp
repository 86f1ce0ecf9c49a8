// The font dictionary parser over tests/fixtures/fonts/fonts.pdf (make_fontdict_fixtures.py names
// each font object).
#include "../../../tests/required_here.h"
#include "../../rux/tests/page_fixture.h"
#include "../../rux/tests/pdf_build.h"
#include "ft_cid.h"
#include "ft_hostfont.h"
#include "ft_pagefonts.h"
#include "ft_pdfparse.h"
#include "pc_damage.h"
#include "pc_encoding.h"
#include "pc_resource.h"
#include "pi_limits.h"
#include "pi_nav.h"
#include "pi_zolt.h"

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

class PdfParse : public kivtest::PdfTest
{
  protected:
    void SetUp() override
    {
        PdfTest::SetUp();
        kiv_fnt_register_errtab(core);
        kiv_pdc_set_resourcefile(core, KIV_BUILD_DIR "/kiv.upr");
        kiv_fnt_init_pdffont(core, &ctx);
        ASSERT_EQ(open_fixture("fonts", "fonts.pdf"), 0);
        zolt = kiv_rux_zolt_new(core);
        kiv_rux_zolt_openrux(zolt, rux);
        paths = std::make_unique<fnt_zoltquery>(zolt);
    }
    void TearDown() override
    {
        for (fnt_font *f : fonts) {
            kiv_fnt_cleanup_font(f);
            delete f;
        }
        kiv_fnt_cleanup_pdffont(&ctx, 0);
        paths.reset();
        kiv_rux_zolt_delete(zolt);
        PdfTest::TearDown();
    }

    // The record of font object obj; the parser's result and error number go to the pointers.
    fnt_font *parse(int obj, int raise = 0, int *result = nullptr, int *err = nullptr)
    {
        auto *f = new fnt_font;
        kiv_fnt_init_font(core, f);
        fonts.push_back(f);
        int r = -1;
        int e = raised([&] { r = kiv_fnt_parse_pdffont(&ctx, paths.get(), 0, obj, f, raise); });
        if (result != nullptr)
            *result = r;
        if (err != nullptr)
            *err = e;
        else
            EXPECT_EQ(e, 0) << obj;
        return f;
    }

    // The Unicode values and width of the code bytes at text time.
    std::string text(const fnt_font *f, const std::string &bytes, int *width = nullptr)
    {
        std::string out;
        int pos = 0;
        const auto *s = reinterpret_cast<const uint8_t *>(bytes.data());
        while (pos < static_cast<int>(bytes.size())) {
            uint16_t uv[PDC_MAX_UVLIST];
            int w = 0;
            int n = kiv_fnt_codelist_to_unicodelist(core, f, &ctx, s, &pos,
                                                    static_cast<int>(bytes.size()), uv, &w);
            for (int i = 0; i < n; ++i) {
                char buf[8];
                snprintf(buf, sizeof buf, "%04X ", uv[i]);
                out += buf;
            }
            if (width != nullptr)
                *width = w;
        }
        return out;
    }

    fnt_pdffont ctx{};
    zolt_context *zolt = nullptr;
    std::unique_ptr<fnt_zoltquery> paths;
    std::vector<fnt_font *> fonts;
};

TEST_F(PdfParse, StandardFontWithoutDescriptor)
{
    int result = 0;
    fnt_font *f = parse(10, 0, &result);
    EXPECT_STREQ(f->name, "Helvetica");
    EXPECT_EQ(f->isstandard, 1);
    EXPECT_EQ(f->hasdescriptor, 0);
    EXPECT_EQ(f->metrics.type, fnt_Type1);
    EXPECT_EQ(f->metrics.ascender, 718);
    EXPECT_EQ(f->metrics.capheight, 718);
    EXPECT_EQ(f->textenc, pdc_custom);
    EXPECT_EQ(result, 3);
    int w = 0;
    EXPECT_EQ(text(f, "A", &w), "0041 ");
    EXPECT_EQ(w, 667);
    EXPECT_EQ(text(f, " ", &w), "0020 ");
    EXPECT_EQ(w, 278);
    EXPECT_EQ(f->spacechar, 32);
}

TEST_F(PdfParse, SubsetPrefixIsNoStandardFont)
{
    int result = 0;
    fnt_font *f = parse(11, 0, &result);
    EXPECT_EQ(f->isstandard, 0);
    EXPECT_STREQ(kiv_fnt_get_fontname(f, 0), "Helvetica");
    EXPECT_STREQ(kiv_fnt_get_fontname(f, 1), "ABCDEF+Helvetica");
    EXPECT_EQ(result & 2, 0); // no widths
    // with the raise flag the missing widths are an error carrying the font's name
    int err = 0;
    parse(11, 1, nullptr, &err);
    EXPECT_EQ(err, 7203);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Font 'ABCDEF+Helvetica': Glyph widths array not found");
    // the prefix went with the parse
    parse(10, 1);
    kiv_pdc_set_errmsg(core, 7203, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Glyph widths array not found");
}

TEST_F(PdfParse, GeneratedNames)
{
    fnt_font *d = parse(12);
    EXPECT_STREQ(d->name, "Described");
    EXPECT_EQ(d->hasdescriptor, 1);
    EXPECT_EQ(d->metrics.flags, 34u);
    EXPECT_EQ(d->issymbolic, 0);
    EXPECT_EQ(d->metrics.italicangle, -12.5);
    EXPECT_EQ(d->metrics.ascender, 700);
    EXPECT_EQ(d->metrics.defwidth, 321);
    ASSERT_GE(d->numwidths, 34);
    EXPECT_EQ(d->widths[32], 600);
    EXPECT_EQ(d->widths[33], 321);
    int before = core->unique_number;
    fnt_font *a = parse(13);
    fnt_font *b = parse(13);
    EXPECT_EQ(std::string(a->name), "font_" + std::to_string(before + 1));
    EXPECT_EQ(std::string(b->name), "font_" + std::to_string(before + 2));
}

TEST_F(PdfParse, Type3ScaleAndDifferencesAbove255)
{
    fnt_font *f = parse(14);
    EXPECT_EQ(f->metrics.type, fnt_Type3);
    EXPECT_EQ(f->isembedded, 1);
    ASSERT_GE(f->numwidths, 67);
    EXPECT_EQ(f->widths[65], 500);
    EXPECT_EQ(f->widths[66], 500);
    EXPECT_DOUBLE_EQ(f->sizescale, 0.01 * 50 * 1.66666666);
    EXPECT_EQ(text(f, "AB"), "0041 0042 ");
}

TEST_F(PdfParse, DifferencesOutsideTheCodeRange)
{
    fnt_font *f = parse(15);
    EXPECT_EQ(text(f, "A"), "0042 ");             // Differences 65 /B
    EXPECT_EQ(text(f, "\xE9"), "00E9 ");          // WinAnsi below
    EXPECT_EQ(text(f, "\xFE\xFF"), "0078 0079 "); // 254 /x /y; /z at 256 is skipped
}

// A simple font reads one byte per code; an Encoding stream (a CMap, or a reference that went
// astray) is ignored as a CMap name is, and the standard encoding applies.
TEST_F(PdfParse, EncodingStreamOfASimpleFont)
{
    for (int obj : {23, 24}) {
        fnt_font *f = parse(obj);
        EXPECT_EQ(f->textenc, pdc_custom) << obj;
        EXPECT_EQ(f->cmap, -1) << obj;
        EXPECT_EQ(text(f, "AB\xE9"), "0041 0042 00D8 ") << obj; // 0xE9 is Oslash there
    }
}

TEST_F(PdfParse, Type0IdentityWithWidths)
{
    fnt_font *f = parse(16);
    EXPECT_STREQ(f->name, "CIDTest");
    EXPECT_EQ(f->metrics.type, fnt_CIDFontType2);
    EXPECT_EQ(f->metrics.charcoll, cc_identity);
    EXPECT_EQ(f->textenc, pdc_glyphid);
    EXPECT_EQ(f->metrics.defwidth, 900);
    EXPECT_EQ(f->numwidths, 21);
    // at text time, CIDs past the widths have the default width
    struct {
        int cid, width;
    } rows[] = {{0, 900}, {1, 500},   {2, 600},   {3, 900},
                {9, 900}, {10, 1000}, {20, 1000}, {21, 900}};
    for (auto r : rows) {
        int w = 0;
        std::string code{static_cast<char>(r.cid >> 8), static_cast<char>(r.cid & 0xFF)};
        text(f, code, &w);
        EXPECT_EQ(w, r.width) << r.cid;
    }
}

TEST_F(PdfParse, HugeWidthRangesStayBounded)
{
    fnt_font *f = parse(17);
    EXPECT_EQ(f->numwidths, 65536);
    EXPECT_LE(f->widths_capacity, 65536);
    EXPECT_EQ(f->widths[0], 700); // a negative start counts from 0
    EXPECT_EQ(f->widths[3], 700);
    EXPECT_EQ(f->widths[10], 500);
    EXPECT_EQ(f->widths[65535], 500);
}

TEST_F(PdfParse, EmbeddedVerticalCMapAndToUnicode)
{
    fnt_font *f = parse(18);
    EXPECT_EQ(f->isvertical, 1);
    EXPECT_EQ(f->textenc, pdc_cid);
    EXPECT_NE(f->tounicode, nullptr);
    EXPECT_EQ(f->metrics.defwidth, 800);
    EXPECT_EQ(text(f, "AB"), "0058 0066 0069 ");
}

TEST_F(PdfParse, NumbersThatDoNotFitAnInt)
{
    int err = 0;
    fnt_font *f = parse(19, 0, nullptr, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(f->metrics.flags, 0xFFFFFFFFu);
    EXPECT_EQ(f->weight, INT_MAX);
    EXPECT_EQ(f->metrics.defwidth, 77);
    ASSERT_GE(f->numwidths, 3);
    EXPECT_EQ(f->widths[0], INT_MAX);
    EXPECT_EQ(f->widths[1], INT_MIN);
    EXPECT_EQ(f->widths[2], 6);
    // the unknown encoding name: the standard encoding
    EXPECT_EQ(f->textenc, pdc_custom);
    EXPECT_EQ(text(f, "A"), "0041 ");
    parse(19, 1, nullptr, &err);
    EXPECT_EQ(err, 7207);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Font 'Huge': Encoding entry 'NoSuchEncoding' unknown");
}

TEST_F(PdfParse, CIDToGIDMap)
{
    fnt_font *f = parse(20);
    // two bytes a CID; without a program no GID maps to a Unicode value
    EXPECT_EQ(f->hascidmap, 1);
    EXPECT_EQ(f->numcids, 3);
    EXPECT_EQ(text(f, std::string("\x00\x01", 2)), "FFFD ");
}

TEST_F(PdfParse, HostFontOnlyWhenAskedAndWithoutEncoding)
{
    fnt_hostfont_face face;
    if (kiv_fnt_fontconfig_hosts().find(core, "DejaVu Sans", FNT_STYLE_BOLD, &face) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "DejaVu Sans Bold is not installed";
    fnt_font *plain = parse(21);
    EXPECT_EQ(plain->ishostfont, 0);
    EXPECT_EQ(plain->image, nullptr);
    ctx.flagsword |= FNT_PDF_USEHOSTFONTS;
    fnt_font *host = parse(21);
    EXPECT_EQ(host->ishostfont, 1);
    ASSERT_NE(host->image, nullptr);
    EXPECT_GT(host->imagelen, 1000);
    EXPECT_STREQ(host->hostfamily, "DejaVuSans");
    EXPECT_EQ(host->metrics.type, fnt_TrueType);
    EXPECT_EQ(text(host, "A"), "0041 ");
    fnt_font *encoded = parse(22);
    EXPECT_EQ(encoded->ishostfont, 0);
    EXPECT_EQ(encoded->image, nullptr);
}

TEST(FontNumbers, TruncationSaturates)
{
    struct {
        double in;
        int out;
    } rows[] = {{0.0, 0},
                {2.9, 2},
                {-2.9, -2},
                {1e300, INT_MAX},
                {-1e300, INT_MIN},
                {2147483647.5, INT_MAX},
                {-2147483648.0, INT_MIN},
                {std::nan(""), 0},
                {INFINITY, INT_MAX}};
    for (auto r : rows)
        EXPECT_EQ(fnt_trunc_int(r.in), r.out) << r.in;
}

TEST_F(PdfParse, ZoltModeReadsNamesAndWritingModeOnly)
{
    ctx.flagsword |= FNT_PDF_ZOLTMODE;
    int result = -1;
    fnt_font *f = parse(18, 1, &result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(f->name, "VertTest");
    EXPECT_EQ(f->tounicode, nullptr);
    EXPECT_EQ(f->widths, nullptr);
    fnt_font *h = parse(10, 1);
    EXPECT_EQ(h->isstandard, 1);
    EXPECT_EQ(h->metrics.ascender, 718);
}

} // namespace

namespace
{

// A Type 1 font (object 3) whose widths (object 7) lie in an object stream of their own (4),
// beside two object streams of padding (5 and 6, holding objects 8 and 9, each pad bytes
// decoded), found through a cross-reference stream.
std::string widths_in_objstm_file(size_t pad)
{
    std::string out = "%PDF-1.5\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string &dict, const std::string *stream) {
        kivtest::append_obj(out, offs, dict, stream);
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>", nullptr);
    obj("<< /Type /Pages /Kids [] /Count 0 >>", nullptr);
    obj("<< /Type /Font /Subtype /Type1 /BaseFont /Spent /FirstChar 65 /LastChar 66 /Widths 7 0 "
        "R >>",
        nullptr);
    const std::vector<std::string> held = {"[111 222]", "(pad 8)", "(pad 9)"};
    for (size_t k = 0; k < held.size(); ++k) {
        const std::string head = std::to_string(7 + k) + " 0\n";
        std::string data = head + held[k];
        if (k > 0)
            data.resize(pad, ' ');
        const std::string packed = kivtest::zlib_packed(data);
        obj("<< /Type /ObjStm /N 1 /First " + std::to_string(head.size()) + " /Length " +
                std::to_string(packed.size()) + " /Filter /FlateDecode >>",
            &packed);
    }
    std::string rows;
    const size_t xref_at = out.size();
    kivtest::xref_row(rows, 0, 0, 0xFFFF);
    for (size_t o : offs)
        kivtest::xref_row(rows, 1, static_cast<uint32_t>(o), 0);
    for (uint32_t k = 0; k < held.size(); ++k)
        kivtest::xref_row(rows, 2, 4 + k, 0);
    kivtest::xref_row(rows, 1, static_cast<uint32_t>(xref_at), 0);
    obj("<< /Type /XRef /Size 11 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
            " >>",
        &rows);
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return out;
}

// Once the document's budget of bytes decoded from object streams is spent, every object in an
// object stream not decoded yet fails: a font part met then is not read as absent (as damage
// of the font would be), the parse fails with the limit. With the budget left the same font
// reads its widths.
TEST_F(PdfParse, SpentObjectStreamBudgetPassesTheFontParse)
{
    const int64_t pad = 60 << 20;
    // the first padding stream fits the budget (each decoding counts twice), the second not
    ASSERT_LT(2 * pad, rux_limit::objstm_decoded);
    ASSERT_GT(3 * pad, rux_limit::objstm_decoded);
    ASSERT_LE(pad, rux_limit::objstm_data);
    const std::string pdf = widths_in_objstm_file(static_cast<size_t>(pad));
    for (bool spend : {false, true}) {
        SCOPED_TRACE(spend ? "budget spent" : "budget left");
        paths.reset();
        kiv_rux_zolt_delete(zolt);
        ASSERT_EQ(open_bytes(pdf), 0) << kiv_pdc_get_errmsg(core);
        zolt = kiv_rux_zolt_new(core);
        kiv_rux_zolt_openrux(zolt, rux);
        paths = std::make_unique<fnt_zoltquery>(zolt);
        if (spend) {
            ASSERT_EQ(raised([&] { kiv_rux_src_goto_obj(rux, 8); }), 0) << kiv_pdc_get_errmsg(core);
            EXPECT_FALSE(kiv_pdc_budget_spent(core));
            ASSERT_EQ(raised([&] { kiv_rux_src_goto_obj(rux, 9); }), 4302);
            EXPECT_TRUE(kiv_pdc_budget_spent(core));
        }
        auto *f = new fnt_font;
        kiv_fnt_init_font(core, f);
        fonts.push_back(f);
        pdc_damage lost;
        const int err =
            raised([&] { kiv_fnt_parse_pdffont(&ctx, paths.get(), 0, 3, f, 0, &lost); });
        // nothing was read as absent in either case
        EXPECT_EQ(lost.errnum, 0) << lost.message;
        if (!spend) {
            ASSERT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
            int w = 0;
            text(f, "A", &w);
            EXPECT_EQ(w, 111);
            text(f, "B", &w);
            EXPECT_EQ(w, 222);
            continue;
        }
        EXPECT_EQ(err, 4302);
        EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'objstm_decoded'"),
                  std::string::npos)
            << kiv_pdc_get_errmsg(core);
    }
    // a document of its own starts with the budget whole
    paths.reset();
    kiv_rux_zolt_delete(zolt);
    zolt = nullptr;
    ASSERT_EQ(open_bytes(pdf), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(raised([&] { kiv_rux_src_goto_obj(rux, 7); }), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_FALSE(kiv_pdc_budget_spent(core));
}

class PageFonts : public PdfParse
{
  protected:
    // Where object obj starts.
    rux_fileloc loc(int obj)
    {
        rux_fileloc l{};
        kiv_rux_src_goto_obj(rux, obj);
        kiv_rux_src_get_loc(rux, &l);
        return l;
    }
};

TEST_F(PageFonts, EachFontParsedOnceAndNumberedByFirstUse)
{
    fnt_pagefonts fonts(rux, ctx, paths.get());
    int a = -2, b = -2, c = -2;
    const fnt_font *fa = fonts.find_font(loc(16), &a);
    const fnt_font *fb = fonts.find_font(loc(10), &b);
    const fnt_font *fc = fonts.find_font(loc(16), &c);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(fa, fc);
    ASSERT_NE(fb, nullptr);
    EXPECT_STREQ(fb->name, "Helvetica");
    EXPECT_EQ(fonts.count(), 2);
    EXPECT_FALSE(fonts.single_byte(fa));
    EXPECT_TRUE(fonts.single_byte(fb));
    // a document read in minimum mode has no fonts
    fnt_pagefonts none(rux, ctx, paths.get(), true);
    int n = -2;
    EXPECT_EQ(none.find_font(loc(10), &n), nullptr);
    EXPECT_EQ(n, -1);
}

// The one-byte codes a document's fonts keep for shown text give what the code conversion
// itself gives, the first time and every later time, whatever the replacement of the moment;
// multi-byte fonts keep nothing.
TEST_F(PageFonts, KeptCodesGiveWhatTheConversionGives)
{
    fnt_pagefonts fonts(rux, ctx, paths.get());
    // every code alone, then pairs, through the fonts' interface and straight
    std::vector<uint8_t> bytes;
    for (int c = 0; c < 256; ++c)
        bytes.push_back(static_cast<uint8_t>(c));
    for (int c = 255; c >= 0; c -= 3) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(255 - c));
    }
    const int len = static_cast<int>(bytes.size());
    auto values = [&](const fnt_font *f, bool kept) {
        std::vector<int> out;
        for (int pos = 0; pos < len;) {
            uint16_t uv[PDC_MAX_UVLIST];
            int w = -1;
            int n = kept ? fonts.code_values(f, bytes.data(), &pos, len, uv, &w)
                         : kiv_fnt_codelist_to_unicodelist(core, f, &fonts.context(), bytes.data(),
                                                           &pos, len, uv, &w);
            out.push_back(pos);
            out.push_back(w);
            out.insert(out.end(), uv, uv + n);
            out.push_back(-1);
        }
        return out;
    };
    int byte_fonts = 0, kept_codes = 0, several = 0;
    for (int obj = 10; obj <= 24; ++obj) {
        int number = -1;
        const fnt_font *f = fonts.find_font(loc(obj), &number);
        ASSERT_NE(f, nullptr) << obj;
        for (uint16_t replacement : {uint16_t{0xFFFD}, uint16_t{0x2A}, uint16_t{0xFFFD}}) {
            fonts.set_replacement(replacement);
            const std::vector<int> want = values(f, false);
            EXPECT_EQ(values(f, true), want) << obj << " " << replacement;
            EXPECT_EQ(values(f, true), want) << obj << " " << replacement;
        }
        const pdp_byte_code *table = fonts.byte_codes(f);
        EXPECT_EQ(table != nullptr, kiv_fnt_byte_codes(f)) << obj;
        if (table == nullptr)
            continue;
        ++byte_fonts;
        for (int c = 0; c < 256; ++c) {
            const pdp_byte_code &e = table[c];
            ASSERT_NE(e.state, 0) << obj << " " << c; // every code was met
            uint16_t uv[PDC_MAX_UVLIST];
            int w = 0;
            int n = kiv_fnt_byte_code_values(core, f, c, uv, &w);
            EXPECT_EQ(e.width, w);
            if (n > 1) {
                EXPECT_EQ(e.state, 2);
                ++several;
                continue;
            }
            EXPECT_EQ(e.state, 1);
            EXPECT_EQ(e.count, n);
            if (n == 1) {
                EXPECT_EQ(e.value, uv[0]);
            }
            ++kept_codes;
        }
    }
    EXPECT_GE(byte_fonts, 8);
    EXPECT_GE(kept_codes, 8 * 200);
    EXPECT_GE(several, 1); // ligatures that expand
}

// Two-byte codes the fonts keep give what the conversion gives, met first or again, beside
// codes of another length that start alike, codes sharing a place in the kept table, codes
// with two values or none, a lone last byte, whatever the replacement of the moment.
TEST_F(PageFonts, KeptTwoByteCodesGiveWhatTheConversionGives)
{
    fnt_pagefonts fonts(rux, ctx, paths.get());
    const std::string mixed("\x00\x41\x00\x43\x00\x41\x00\x42\x00\x41\x00\x43\x00\x41"
                            "\x00\x42\x00\x41",
                            18);
    const std::string shared("\x00\x41\x04\x40\x00\x41\x04\x40\x04\x00\x00\x41", 12);
    const std::string several("\x00\x42\x00\x42\x00\x01\x00\x42\x00\x01\x00", 11);
    std::string every;
    for (int c = 0; c < 0x500; c += 7) {
        every += static_cast<char>(c >> 8);
        every += static_cast<char>(c & 0xFF);
    }
    every += every;
    const std::string texts[] = {mixed, shared, several, every};
    auto values = [&](const fnt_font *f, const std::string &text, bool kept) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
        const int len = static_cast<int>(text.size());
        std::vector<int> out;
        for (int pos = 0; pos < len;) {
            uint16_t uv[PDC_MAX_UVLIST];
            int w = -1;
            int n = kept ? fonts.code_values(f, bytes, &pos, len, uv, &w)
                         : kiv_fnt_codelist_to_unicodelist(core, f, &fonts.context(), bytes, &pos,
                                                           len, uv, &w);
            out.push_back(pos);
            out.push_back(w);
            out.insert(out.end(), uv, uv + n);
            out.push_back(-1);
        }
        return out;
    };
    size_t compared = 0;
    for (int obj : {16, 17, 20, 25, 26}) {
        int number = -1;
        const fnt_font *f = fonts.find_font(loc(obj), &number);
        ASSERT_NE(f, nullptr) << obj;
        EXPECT_FALSE(kiv_fnt_byte_codes(f)) << obj;
        for (uint16_t replacement : {uint16_t{0xFFFD}, uint16_t{0x2A}, uint16_t{0xFFFD}}) {
            fonts.set_replacement(replacement);
            for (const std::string &text : texts) {
                const std::vector<int> want = values(f, text, false);
                EXPECT_EQ(values(f, text, true), want) << obj << " " << replacement;
                EXPECT_EQ(values(f, text, true), want) << obj << " " << replacement;
                compared += want.size();
            }
        }
    }
    EXPECT_GE(compared, 5000u);
    // the fixture's fonts read as meant: a four-byte code, two values, a width from W
    int number = -1;
    const fnt_font *m = fonts.find_font(loc(25), &number);
    const fnt_font *i = fonts.find_font(loc(26), &number);
    ASSERT_TRUE(m != nullptr && i != nullptr);
    EXPECT_EQ(m->textenc, pdc_cid);
    const uint8_t four[] = {0x00, 0x41, 0x00, 0x42};
    int pos = 0, w = 0;
    uint16_t uv[PDC_MAX_UVLIST];
    kiv_fnt_codelist_to_unicodelist(core, m, &fonts.context(), four, &pos, 4, uv, &w);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(w, 333);
    pos = 0;
    EXPECT_EQ(kiv_fnt_codelist_to_unicodelist(core, i, &fonts.context(), four + 2, &pos, 2, uv, &w),
              2);
    EXPECT_EQ(uv[0], 0x66);
}

} // namespace
