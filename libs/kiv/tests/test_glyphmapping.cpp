// Glyph-mapping rules of documents: the built-in rules with their code lists and glyph lists,
// user rules from the document option and from GlyphMapping resources, and the document flags.
// Fixtures: tests/fixtures/make_glyphmap_fixtures.py (glyphmap/) and make_engine_fixtures.py.
#include "ft_pdffont.h"
#include "kiv_engine.h"
#include "kivlib.h"
#include "pc_encoding.h"
#include "pc_resource.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string fixture(const std::string &name) { return std::string(KIV_FIXTURE_DIR) + "/" + name; }

std::u32string decode_utf8(const std::string &s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k)
            v = v << 6 | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        out += v;
        i += static_cast<size_t>(n);
    }
    return out;
}

struct result {
    int errnum = 0; // error that reached the caller's frame
    int doc = -1;
    std::u32string text;
    std::string message; // of a failed open
};

// Opens the first page at glyph granularity and collects its text. The body owns nothing with a
// destructor: the strings live outside the frame.
void walk(KIV *kiv, const std::string *file, const std::string *docopt, result *r)
{
    r->doc = KIV_open_document(kiv, file->c_str(), 0, docopt->c_str());
    if (r->doc < 0) {
        r->message = KIV_get_errmsg(kiv);
        return;
    }
    int page = KIV_open_page(kiv, r->doc, 1, "granularity=glyph");
    int len = 0;
    for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;)
        r->text += decode_utf8(std::string(t, static_cast<size_t>(len)));
    KIV_close_page(kiv, page);
    KIV_close_document(kiv, r->doc);
}

result run(const std::string &file, const std::string &docopt, const std::string &global = "")
{
    result r;
    std::string path = fixture(file);
    KIV *kiv = KIV_new();
    if (KIV_guard(kiv, [&] {
            if (!global.empty())
                KIV_set_option(kiv, global.c_str());
            walk(kiv, &path, &docopt, &r);
        }) != 0) {
        r.errnum = KIV_get_errnum(kiv);
    }
    KIV_delete(kiv);
    return r;
}

// The value a glyph list file gives a name (its first value), 0 when it has none.
char32_t list_value(const std::string &list, const std::string &name)
{
    std::ifstream f(std::string(KIV_DATA_DIR) + "/glyphlists/" + list);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string n, v;
        if (ls >> n >> v && n == name)
            return static_cast<char32_t>(std::stoul(v.substr(v[0] == 'x' ? 1 : 2), nullptr, 16));
    }
    return 0;
}

// The built-in code lists and glyph lists reach the text of the fonts they are made for; with
// encodinghint none no built-in rule applies.
TEST(GlyphMapping, BuiltinRules)
{
    const char32_t bullet = 0x2022, triangle = 0x2023, white = 0x25E6;
    std::u32string names;
    for (const auto &[list, name] :
         std::vector<std::pair<std::string, std::string>>{{"__cyrillic__builtin__.gl", "cyrAE"},
                                                          {"__wolfram__builtin__.gl", "AAcute"},
                                                          {"__afii1__builtin__.gl", "afii10017"},
                                                          {"__amstex__builtin__.gl", "zwspace"}}) {
        char32_t v = list_value(list, name);
        ASSERT_NE(v, 0u) << name;
        names += v;
    }
    struct row {
        const char *file;
        std::u32string with_rules;
    };
    const row rows[] = {
        // codes 6C 9F A7 D8 A1 of the byte list
        {"glyphmap/wingdings_bytes.pdf", {bullet, bullet, bullet, triangle, white}},
        // glyph ids 78 84 BE 7B of the glyph-id list
        {"glyphmap/wingdings_gids.pdf", {bullet, bullet, triangle, white}},
        // names of the built-in lists; "Digamma" and "A" stay out of the comparison
        {"glyphmap/glyphnames.pdf", names},
        // numeric Type3 glyph names read as WinAnsi codes 72 105 33
        {"glyphmap/type3_numbers.pdf", U"Hi!"},
        // letter-prefixed names whose number format each font's Differences teach: hexadecimal
        // from a hex digit (C2c) or from the first code (G41 at 65), decimal for the third font
        // (x105) although the font before it taught hexadecimal
        {"glyphmap/type3_hexnames.pdf", U",HiABCHi!"},
    };
    for (const row &r : rows) {
        result on = run(r.file, "");
        ASSERT_EQ(on.errnum, 0) << r.file;
        ASSERT_GE(on.text.size(), r.with_rules.size()) << r.file;
        EXPECT_EQ(on.text.substr(0, r.with_rules.size()), r.with_rules) << r.file;
        result off = run(r.file, "encodinghint=none");
        ASSERT_EQ(off.errnum, 0) << r.file;
        EXPECT_EQ(off.text.find(r.with_rules[0]), std::u32string::npos) << r.file;
    }
}

// User rules: forced and replaced encodings, font name patterns and types, user code lists and
// glyph lists named through resources, and their precedence over the built-in lists.
TEST(GlyphMapping, UserRules)
{
    const std::string resources = "codelist={usercodes " + fixture("glyphmap/user.cl") +
                                  "} glyphlist={userlist " + fixture("glyphmap/user.gl") + "}";
    // 8A is S caron in WinAnsi and a diaeresis in MacRoman
    const std::u32string winansi = U"\u0160AB", macroman = U"\u00E4AB";
    struct row {
        const char *file;
        const char *docopt;
        std::u32string text;
    };
    const row rows[] = {
        {"glyphmap/winansi_plain.pdf", "", winansi},
        {"glyphmap/winansi_plain.pdf", "glyphmapping={{fontname=Plain forceencoding=macroman}}",
         macroman},
        {"glyphmap/winansi_plain.pdf", "glyphmapping={{fontname=Pla* forceencoding=macroman}}",
         macroman},
        // an exact name must match whole; the type must match
        {"glyphmap/winansi_plain.pdf", "glyphmapping={{fontname=Pla forceencoding=macroman}}",
         winansi},
        {"glyphmap/winansi_plain.pdf",
         "glyphmapping={{fontname=Plain fonttype=TrueType forceencoding=macroman}}", winansi},
        {"glyphmap/winansi_plain.pdf",
         "glyphmapping={{fontname=Plain fonttype=Type1 forceencoding=macroman}}", macroman},
        // two values replace the first encoding only
        {"glyphmap/macroman_plain.pdf", "", macroman},
        {"glyphmap/macroman_plain.pdf",
         "glyphmapping={{fontname=Plain forceencoding={macroman winansi}}}", winansi},
        {"glyphmap/winansi_plain.pdf",
         "glyphmapping={{fontname=Plain forceencoding={macroman stdenc}}}", winansi},
        // a user code list maps its codes, the others keep the font's values
        {"glyphmap/winansi_plain.pdf", "glyphmapping={{fontname=Plain codelist=usercodes}}",
         U"\u0160\u263A12"},
        // the newest rule decides: the user's list before the built-in one
        {"glyphmap/glyphnames.pdf", "glyphmapping={{fontname=Gnames glyphlist=userlist}}",
         U"\u2603"},
        {"glyphmap/glyphnames.pdf",
         "encodinghint=none glyphmapping={{fontname=Gnames glyphlist=userlist}}", U"\u2603"},
        // a later value of the option list comes later on the stack and wins
        {"glyphmap/winansi_plain.pdf",
         "glyphmapping={{fontname=Plain forceencoding=macroman} {fontname=Plain "
         "forceencoding=winansi}}",
         winansi},
    };
    for (const row &r : rows) {
        result got = run(r.file, r.docopt, resources);
        ASSERT_EQ(got.errnum, 0) << r.docopt;
        ASSERT_NE(got.doc, -1) << r.docopt << ": " << got.message;
        ASSERT_GE(got.text.size(), r.text.size()) << r.docopt;
        EXPECT_EQ(got.text.substr(0, r.text.size()), r.text) << r.docopt;
    }
}

// A rule that names what does not exist, or that does not parse, fails the open.
TEST(GlyphMapping, BadRulesFailTheOpen)
{
    const char *rows[] = {
        "glyphmapping={{fontname=Plain glyphlist=nosuchlist}}",
        "glyphmapping={{fontname=Plain forceencoding=nosuchencoding}}",
        "glyphmapping={{fontname=Plain nosuchoption=1}}",
        "glyphmapping={{fontname=Plain fonttype=Type1C}}",
        "glyphmapping={{fontname=Plain glyphrule={prefix=G base=octal}}}",
        "encodinghint=nosuchencoding",
    };
    for (const char *opt : rows) {
        result r = run("glyphmap/winansi_plain.pdf", opt);
        EXPECT_EQ(r.doc, -1) << opt;
        EXPECT_TRUE(r.text.empty()) << opt;
    }
}

// The document flags: ToUnicode CMaps ignored for the document or for one font's rule.
TEST(GlyphMapping, IgnoreToUnicode)
{
    result own = run("engine/tounicode.pdf", "");
    ASSERT_EQ(own.errnum, 0);
    EXPECT_EQ(own.text.substr(0, 2), U"fi");
    for (const char *opt : {"ignoretounicodecmap=true",
                            "glyphmapping={{fontname=Helvetica ignoretounicodecmap=true}}"}) {
        result r = run("engine/tounicode.pdf", opt);
        ASSERT_EQ(r.errnum, 0) << opt;
        EXPECT_EQ(r.text, U"ABCD") << opt;
    }
}

// ActualText replaces the shown text unless the document or a rule matching the font says to
// ignore it.
TEST(GlyphMapping, IgnoreActualText)
{
    struct row {
        const char *docopt;
        std::u32string text;
    };
    const row rows[] = {
        {"", U"fiCDEF"},
        {"ignoreactualtext=false", U"fiCDEF"},
        {"ignoreactualtext=true", U"ABCDEF"},
        {"glyphmapping={{fontname=Helvetica ignoreactualtext=true}}", U"ABCDEF"},
        {"glyphmapping={{fontname=Helv* ignoreactualtext=true}}", U"ABCDEF"},
        // a rule for other fonts leaves this one's ActualText alone
        {"glyphmapping={{fontname=Times* ignoreactualtext=true}}", U"fiCDEF"},
        {"glyphmapping={{fontname=Helvetica fonttype=TrueType ignoreactualtext=true}}", U"fiCDEF"},
    };
    for (const row &r : rows) {
        result got = run("engine/actualtext.pdf", r.docopt);
        ASSERT_EQ(got.errnum, 0) << r.docopt;
        ASSERT_NE(got.doc, -1) << r.docopt << ": " << got.message;
        EXPECT_EQ(got.text, r.text) << r.docopt;
    }
}

// checkglyphlists: every font is looked at during the open, and a glyph list whose condition is
// allfonts (the TeX list for Type3 fonts named T...) is switched off when one Differences name
// is not in it. /A0 is an en dash in the TeX list and the code A0 to the built-in Type3 rules.
TEST(GlyphMapping, CheckGlyphLists)
{
    const char32_t endash = 0x2013, nbsp = 0x00A0;
    struct row {
        const char *file;
        const char *docopt;
        std::u32string text;
    };
    const row rows[] = {
        {"glyphmap/type3_tex_mappable.pdf", "", {nbsp, 0x00AB}},
        {"glyphmap/type3_tex_mappable.pdf", "checkglyphlists=true", {endash, 'f', 'f'}},
        {"glyphmap/type3_tex_unmappable.pdf", "", {nbsp}},
        {"glyphmap/type3_tex_unmappable.pdf", "checkglyphlists=true", {nbsp}},
        {"glyphmap/type3_tex_unmappable.pdf", "checkglyphlists=false", {nbsp}},
    };
    for (const row &r : rows) {
        result got = run(r.file, r.docopt);
        ASSERT_EQ(got.errnum, 0) << r.file << " " << r.docopt;
        ASSERT_NE(got.doc, -1) << r.docopt << ": " << got.message;
        ASSERT_GE(got.text.size(), r.text.size()) << r.file << " " << r.docopt;
        EXPECT_EQ(got.text.substr(0, r.text.size()), r.text) << r.file << " " << r.docopt;
    }
}

// A Differences name that gives more values than a code may carry is passed over (its code keeps
// the standard encoding's letter); the names after it still apply. Eight components still fit.
TEST(GlyphMapping, OverlongDifferencesNames)
{
    result got = run("glyphmap/differences_long_names.pdf", "");
    ASSERT_EQ(got.errnum, 0);
    ASSERT_NE(got.doc, -1) << got.message;
    EXPECT_EQ(got.text, U"QBRDTaaaaaaaa");
}

// A Type3 font's ToUnicode CMap decides over the glyph names, also where a destination is
// written as one byte.
TEST(GlyphMapping, Type3ToUnicode)
{
    result got = run("glyphmap/type3_tounicode.pdf", "");
    ASSERT_EQ(got.errnum, 0);
    ASSERT_NE(got.doc, -1) << got.message;
    EXPECT_EQ(got.text, U"K\u0644");
}

// A symbolic Type1C font without /Encoding and ToUnicode: its program's own encoding and glyph
// names give the text, also when one of its glyphs has a symbol-font value.
TEST(GlyphMapping, Type1CBuiltinEncoding)
{
    result got = run("glyphmap/type1c_builtin.pdf", "");
    ASSERT_EQ(got.errnum, 0);
    ASSERT_NE(got.doc, -1) << got.message;
    EXPECT_EQ(got.text, U"Hello\uF041");
}

// The rule stack of a document: the built-in rules in their order, then the option's rules,
// then the GlyphMapping resources; nothing built in with encodinghint none.
TEST(GlyphMapping, RuleStackOrder)
{
    KIV *kiv = KIV_new();
    ASSERT_NE(kiv, nullptr);
    const std::string file = fixture("glyphmap/winansi_plain.pdf");
    const char *resources[] = {"fontname=R1", "fontname=R2", "fontname=R3"};
    struct row {
        const char *docopt;
        int builtin;
        int tex_condition;
    };
    const row rows[] = {
        {"glyphmapping={{fontname=U1} {fontname=U2}}", KIV_BUILTIN_RULES, pdc_gl_disabled},
        {"checkglyphlists=true glyphmapping={{fontname=U1} {fontname=U2}}", KIV_BUILTIN_RULES,
         pdc_gl_allfonts},
        {"encodinghint=none glyphmapping={{fontname=U1} {fontname=U2}}", 0, -1},
    };
    if (KIV_guard(kiv, [&] {
            for (const char *res : resources)
                kiv_pdc_add_resource(kiv->core, "GlyphMapping", res, "");
            for (const row &r : rows) {
                int doc = KIV_open_document(kiv, file.c_str(), 0, r.docopt);
                ASSERT_GE(doc, 0) << r.docopt;
                const fnt_glfhintstack *stack = kiv->documents[doc].glyphmapping.rules;
                ASSERT_NE(stack, nullptr);
                ASSERT_EQ(stack->number, r.builtin + 5) << r.docopt;
                const char *users[] = {"U1", "U2", "R1", "R2", "R3"};
                for (int i = 0; i < 5; ++i)
                    EXPECT_STREQ(kiv_fnt_get_glfhint(stack, r.builtin + i)->pattern, users[i]);
                if (r.builtin > 0) {
                    // rule 7 holds the byte code list, rule 9 the first glyph list, rule 22 TeX
                    EXPECT_STREQ(kiv_fnt_get_glfhint(stack, 4)->pattern, "Wingdings");
                    EXPECT_NE(kiv_fnt_get_glfhint(stack, 6)->tucmap, -1);
                    EXPECT_STREQ(kiv_fnt_get_glfhint(stack, 8)->mapping->listname,
                                 "__amstex__builtin__");
                    const fnt_glfhint *tex = kiv_fnt_get_glfhint(stack, KIV_BUILTIN_RULES - 1);
                    EXPECT_STREQ(tex->pattern, "T");
                    ASSERT_NE(tex->mapping, nullptr);
                    EXPECT_EQ(tex->mapping->condition, r.tex_condition);
                }
                KIV_close_document(kiv, doc);
            }
        }) != 0) {
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    }
    KIV_delete(kiv);
}

// Closing the last document releases the core's encodings; the next open builds them again.
TEST(GlyphMapping, ReopenAfterLastClose)
{
    KIV *kiv = KIV_new();
    const std::string file = fixture("glyphmap/winansi_plain.pdf");
    int ok = 0;
    if (KIV_guard(kiv, [&] {
            for (int round = 0; round < 2; ++round) {
                int doc = KIV_open_document(
                    kiv, file.c_str(), 0, "glyphmapping={{fontname=Plain forceencoding=macroman}}");
                int page = KIV_open_page(kiv, doc, 1, "granularity=glyph");
                int len = 0;
                const char *t = KIV_get_text(kiv, page, &len);
                if (t != nullptr && std::string(t, static_cast<size_t>(len)) == "\xC3\xA4")
                    ++ok;
                KIV_close_page(kiv, page);
                KIV_close_document(kiv, doc);
            }
        }) != 0) {
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    }
    KIV_delete(kiv);
    EXPECT_EQ(ok, 2);
}

} // namespace
