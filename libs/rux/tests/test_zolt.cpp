/*
 * Checks the answers to path queries on PDF documents: numbers, texts and stream bytes, or the
 * error number raised when a path has no such answer. The fixture class keeps the file in memory,
 * opens it through read and seek callbacks and puts a query context on top; many tests then hand
 * check() a table of paths with the expected results. The rows of a table run in order on one
 * context, so a row also tests whatever state the earlier rows left behind. Other tests build
 * their PDF in code, some with streams that are tiny in the file and huge when decoded, to reach
 * limits and read maxima. A document has to be loaded before the first query.
 */
#include "../../../tests/cost.h"
#include "pi_limits.h"
#include "pi_zolt.h"
#include "pi_zolt_int.h"
#include "pi_zoltres.h"
#include "rux_fixture.h"

#include <cmath>
#include <string>
#include <variant>
#include <zlib.h>

namespace
{

// Chooses the getter that check() calls, not the type of the object. The same path can be asked in
// several ways: "type:pages" gives "array" as str and 5 as num.
enum kind { num, str, bytes };

// An expected answer: a number, a text (string or stream data) or an error number.
struct err {
    // Wrapped in a struct so that the variant can tell an expected error 4512 from an expected
    // number 4512.
    int n;
};
using want = std::variant<double, std::string, err>;

// One query with its expected result. The path is a bare pointer, so the text it points to must
// live until check() returns.
struct Row {
    const char *path;
    kind k;
    want w;
    // Option list for the stream getter; check() reads it for rows of kind bytes alone.
    const char *opts = nullptr;
};

// The resource walk without a content interpreter: every page reads as empty.
class no_content final : public zolt_res_hooks
{
  public:
    // The null answer is the same for every page, yet the Pages test expects isempty to be 1 for
    // page 0 and 0 for page 1, so that answer does not come from here.
    zolt_content *open_page(rux_context *, const rux_page *) override { return nullptr; }
    void font_props(zolt_context *, int, zolt_font_props *) override {}
};

// Each test gets its own context, made by load or load_bytes. The error helper, the core and the
// document handle come from the base class.
class Zolt : public kivtest::RuxTest
{
  protected:
    void TearDown() override
    {
        // The context was opened on rux, so it is deleted first, before the base class tears down
        // its own part.
        kiv_rux_zolt_delete(z);
        RuxTest::TearDown();
    }

    // The name is relative to the fixture directory, with subfolders as in "zolt/doc.pdf". Empty
    // file data fails the first assertion of load_bytes.
    void load(const std::string &name, const char *password = nullptr)
    {
        load_bytes(kivtest::read_file(std::string(KIV_FIXTURE_DIR) + "/" + name), password);
    }

    // Opens a PDF held in a string. It has to return void because the ASSERT macros leave it with
    // a plain return.
    void load_bytes(const std::string &pdf, const char *password = nullptr)
    {
        ASSERT_FALSE(pdf.empty());
        // The callbacks read from mem for as long as the document is in use, while pdf may be a
        // temporary of the caller, as in load. Hence the copy into a member.
        mem.data = pdf;
        mem.pos = 0;
        rux = kiv_rux_new(core);
        // raised() runs the call and gives back the error number, 0 for none, so a document that
        // does not open fails here with its message instead of ending the test run.
        ASSERT_EQ(raised([&] {
                      kiv_rux_src_make_callback(rux, &mem, static_cast<int64_t>(pdf.size()),
                                                kivtest::MemFile::read, kivtest::MemFile::seek,
                                                nullptr, password, rux_repair_auto);
                  }),
                  0)
            << kiv_pdc_get_errmsg(core);
        z = kiv_rux_zolt_new(core);
        kiv_rux_zolt_openrux(z, rux);
        kiv_rux_zolt_set_hooks(z, new no_content);
    }

    // Runs the rows; each one is a separate check.
    void check(const std::vector<Row> &rows)
    {
        // An empty table would pass without having checked anything.
        ASSERT_FALSE(rows.empty());
        for (const Row &r : rows) {
            // Both results are reset for each row, so a query that raises an error cannot be
            // matched against the answer of the row before.
            double n = 0;
            std::string s;
            int e = raised([&] {
                if (r.k == num) {
                    // The path goes in as an argument of "%s" and not as the format itself, so a
                    // percent sign in it would not be read as a conversion.
                    n = kiv_rux_zolt_getnum(z, "%s", r.path);
                } else if (r.k == str) {
                    const char *t = kiv_rux_zolt_getstr(z, "%s", r.path);
                    // A null answer is compared as an empty text, since a std::string must not be
                    // built from a null pointer.
                    s = t != nullptr ? t : "";
                } else {
                    int64_t len = -1;
                    const char *d = kiv_rux_zolt_getstream(z, &len, r.opts, "%s", r.path);
                    // The length comes from the getter and not from a terminator, because answers
                    // may hold zero bytes: "convert=unicode" on /Root/Text gives 'A' followed by a
                    // zero, two bytes.
                    s.assign(d != nullptr ? d : "", static_cast<size_t>(d != nullptr ? len : 0));
                }
            });
            // For an expected error just the number is compared; n and s play no part.
            if (const err *x = std::get_if<err>(&r.w)) {
                EXPECT_EQ(e, x->n) << r.path;
            } else if (const double *d = std::get_if<double>(&r.w)) {
                // The error is checked apart from the value, so a failing query shows its message
                // and not merely a wrong 0.
                EXPECT_EQ(e, 0) << r.path << ": " << kiv_pdc_get_errmsg(core);
                // Exact comparison is fine here: the expected numbers are whole or, like 3.5, have
                // an exact binary form.
                EXPECT_EQ(n, *d) << r.path;
            } else {
                EXPECT_EQ(e, 0) << r.path << ": " << kiv_pdc_get_errmsg(core);
                EXPECT_EQ(s, std::get<std::string>(r.w)) << r.path;
            }
        }
    }

    // Null until a document has been opened; RomanNumeralsAsWritten never sets it because it needs
    // no document.
    zolt_context *z = nullptr;
};

TEST_F(Zolt, SimplePseudoObjects)
{
    load("zolt/doc.pdf");
    // The expected filesize is taken from mem, so load has to come first. The last rows ask for
    // the wrong thing on purpose: "version" is a text and gives 4512 as a number, and asking for
    // its object id gives 4526.
    check({
        {"zoltinterface", num, 8.0},
        {"major", num, 4.0},
        {"minor", num, 1.0},
        {"revision", num, 0.0},
        {"version", str, "4.1"},
        {"pdfversion", num, 17.0},
        {"extensionlevel", num, 0.0},
        {"fullpdfversion", num, 170.0},
        {"pdfversionstring", str, "1.7"},
        {"zoltmode", num, 2.0},
        {"zoltmodename", str, "full"},
        {"filesize", num, static_cast<double>(mem.data.size())},
        {"linearized", str, "false"},
        {"tagged", num, 0.0},
        {"encrypt", num, err{4512}},
        {"type:encrypt", str, "dict"},
        {"encrypt/algorithm", num, 0.0},
        {"encrypt/description", str, "No encryption"},
        {"encrypt/noprint", num, 0.0},
        {"encrypt/nocopy", num, 0.0},
        {"encrypt/nohiresprint", num, 0.0},
        {"encrypt/plainmetadata", num, 1.0},
        {"pdfua", str, "none"},
        {"pdfx", str, "none"},
        {"objectid:filesize", num, err{4526}},
        {"zoltid:version", num, err{4526}},
        {"length:version", num, 0.0},
        {"version", num, err{4512}},
    });
}

TEST_F(Zolt, MinimumModeAnswersOnlyTheFileFacts)
{
    // Loaded without a password, the file still opens but in mode 0. Facts about the file and its
    // encryption are answered, while paths into the document, even "/Root", give 4520.
    load("crypt/aes_128.pdf");
    check({
        {"zoltmode", num, 0.0},
        {"zoltmodename", str, "minimum"},
        {"encrypt/description", str, "128-bit AES (Acrobat 7)"},
        {"encrypt/length", num, 128.0},
        {"encrypt/user", num, 1.0},
        {"tagged", num, err{4520}},
        {"pdfa", str, err{4520}},
        {"/Root", num, err{4520}},
        {"length:pages", num, err{4520}},
    });
}

TEST_F(Zolt, FullModeWithTheUserPassword)
{
    // The same file as in the minimum mode test. With the password the mode is 2, and "tagged" and
    // "length:pages", refused with 4520 there, now have answers.
    load("crypt/aes_128.pdf", "user");
    check({
        {"zoltmode", num, 2.0},
        {"encrypt/algorithm", num, 4.0},
        {"encrypt/master", num, 1.0},
        {"length:pages", num, 1.0},
        {"tagged", num, 0.0},
    });
}

TEST_F(Zolt, PrefixesKeyPathsAndRequestKinds)
{
    load("zolt/doc.pdf");
    // "length:objects" has to agree with the object count of the opened source, so the expected
    // number is read from there and not written into the table.
    const std::string size = std::to_string(kiv_rux_src_get_props(rux)->n_objects);
    // A missing object is an error for a plain query (4506) but not for a prefixed one: type gives
    // "null", length 0 and both ids -1. Indexes show a similar split: -1 is readable but refused
    // with 4532, whereas a letter, a missing bracket or 99999999999, which is too large for 32
    // bits, gives 4504. A plus sign is accepted.
    check({
        {"length:pages", num, 14.0},
        {"type:pages", str, "array"},
        {"type:pages", num, 5.0},
        {"pages", num, err{4508}},
        {"objectid:pages", num, err{4526}},
        {"zoltid:pages", num, err{4526}},
        {"length:pages", str, err{4512}},
        {"length:pages", bytes, err{4516}},
        {"length:", num, err{4502}},
        {"", num, err{4500}},
        {"length:objects", num, std::stod(size)},
        {"type:/Root/Missing", str, "null"},
        {"/Root/Missing", num, err{4506}},
        {"objectid:/Root/Missing", num, -1.0},
        {"zoltid:/Root/Missing", num, -1.0},
        {"length:/Root/Missing", num, 0.0},
        {"/Root/Nul", num, err{4506}},
        {"zoltid:/Root", num, 1.0},
        {"objectid:/Root/Lang", num, 1.0},
        {"zoltid:/Root/Pages/Count", num, err{4528}},
        {"/Root/Pages/Count", str, err{4512}},
        {"/Root/Type", num, err{4512}},
        {"/Root/Flag", str, "true"},
        {"/Root/Flag", num, 1.0},
        {"/Root/Num", num, 3.5},
        {"/Root/Neg", num, -2.0},
        {"/Root/Lang", str, "en-GB"},
        {"/Root/Lang", bytes, "en-GB"},
        {"/Root/Type", str, "Catalog"},
        {"/Root/Arr[1]", str, "two"},
        {"/Root/Arr[3][0]", num, 4.0},
        {"length:/Root/Arr", num, 4.0},
        {"length:/Root/Text", num, 1.0},
        {"/Root/Arr", num, err{4512}},
        {"/Info/Title", str, "Zolt fixture"},
        {"/Info/Author", str, "J\xc3\xb6rg"},
        {"pages[-1]", num, err{4532}},
        {"pages[x]", num, err{4504}},
        {"pages[1", num, err{4504}},
        {"pages[99999999999]", num, err{4504}},
        {"pages[+0]/Rotate", num, 90.0},
        {"names/Dests[0].foo", num, err{4514}},
        {"names", num, err{4508}},
        {"type:names", str, "dict"},
        {"length:names", num, 0.0},
        {"fonts", num, err{4508}},
        {"type:fonts", str, "array"},
        {"length:fonts", num, 0.0},
        {"pages[0]/fonts[0]/name", str, err{4506}},
    });
}

TEST_F(Zolt, ZoltIdsOfDirectObjects)
{
    load("zolt/doc.pdf");
    // Ids below this count belong to the numbered objects of the file: objects[1] is the catalog,
    // whose zoltid is 1.
    const int size = kiv_rux_src_get_props(rux)->n_objects;
    int a = 0, b = 0;
    ASSERT_EQ(raised([&] {
                  a = static_cast<int>(kiv_rux_zolt_getnum(z, "zoltid:/Root/Names"));
                  b = static_cast<int>(kiv_rux_zolt_getnum(z, "zoltid:/Root/Names"));
              }),
              0);
    // /Root/Names is a direct object without a number of its own, so its id must lie at or above
    // the object count to be distinct from the numbered ones.
    EXPECT_GE(a, size);
    EXPECT_EQ(b, a + 1); // every call hands out a new id
    const int arr = static_cast<int>(kiv_rux_zolt_getnum(z, "zoltid:/Root/Arr"));
    const std::string o = "objects[" + std::to_string(a) + "]";
    const std::string ar = "objects[" + std::to_string(arr) + "]";
    // The c_str() pointers belong to temporary strings that live until the end of this whole
    // statement, so the rows may point into them during the call. The array is read in the order
    // 2, 0, 3, 4, 1, 2, 3, which goes backwards and past the end between good answers.
    check({
        {(o + "/Dests").c_str(), num, err{4512}},
        {("type:" + o + "/Dests").c_str(), str, "dict"},
        {("length:" + o).c_str(), num, 1.0},
        {(ar + "[2]").c_str(), str, "Three"},
        {(ar + "[0]").c_str(), num, 1.0},
        {(ar + "[3][0]").c_str(), num, 4.0},
        {(ar + "[4]").c_str(), num, err{4506}},
        {(ar + "[1]").c_str(), str, "two"},
        {(ar + "[2]").c_str(), str, "Three"}, // a name element of an array after the cursor
        {(ar + "[3]").c_str(), num, err{4512}},
        {"objects[1][0]", str, "Catalog"},
        {"objects[1][0].key", str, "Type"},
        {"objects[2]/Count", num, 14.0},
        {"objects[2]/Kids[1]/MediaBox[3]", num, 300.0},
    });
}

TEST_F(Zolt, Pages)
{
    load("zolt/doc.pdf");
    // Width and height follow the rotation: page 0 has 500 and 700 as MediaBox[2] and MediaBox[3]
    // and a Rotate of 90, so its width is 700 and its height 500. Page 0 counts as empty although
    // it has a content stream, because that stream holds nothing but comments and white space.
    // Index 14 is the first past the 14 pages.
    check({
        // page 0 inherits MediaBox and Rotate: they come first
        {"pages[0][0].key", str, "MediaBox"},
        {"pages[0][1].key", str, "Rotate"},
        {"pages[0][1]", num, 90.0},
        {"pages[0][0][2]", num, 500.0},
        {"pages[0][2].key", str, "Type"},
        {"pages[0]/Rotate", num, 90.0},
        {"pages[0]/MediaBox[3]", num, 700.0},
        {"pages[0]/CropBox", num, err{4506}},
        {"pages[0]/width", num, 700.0},
        {"pages[0]/height", num, 500.0},
        {"pages[1]/width", num, 200.0},
        {"pages[1]/height", num, 100.0},
        {"pages[1]/Rotate", num, 0.0},
        {"pages[1]/CropBox[0]", num, 10.0},
        {"pages[14]", num, err{4506}},
        {"type:pages[14]", str, "null"},
        {"pages[0]/isempty", num, 1.0},
        {"pages[1]/isempty", num, 0.0},
        {"pages[2]/isempty", str, "false"},
        {"type:pages[1]/contents", str, "stream"},
        {"pages[1]/contents", num, err{4512}},
        {"pages[0]/contents", bytes, "  % only a comment\n\t \r\n% and another"},
        {"pages[0]/annots[0]/destpage", num, 4.0},
        {"pages[0]/annots[1]/destpage", num, 7.0},
        {"pages[0]/annots[0]/Subtype", str, "Link"},
        {"length:pages[0]/annots", num, 2.0},
        {"pages[0]/annots[2]", num, err{4506}},
        {"pages[0]/Annots[0]/Rect[2]", num, 10.0},
        {"pages[1]/blocks/B1/rect[0]", num, 10.0},
        {"pages[1]/blocks/B1/rect[1]", num, 20.0},
        {"pages[1]/blocks/B1/rect[2]", num, 110.0},
        {"pages[1]/blocks/B1/rect[3]", num, 50.0},
        {"pages[1]/blocks/B1/rect[4]", num, err{4506}},
        {"length:pages[1]/blocks/B1/rect", num, 4.0},
        {"pages[1]/blocks/B1/rect", num, err{4508}},
        {"pages[1]/blocks/B2/rect", num, err{4506}},
        {"pages[1]/blocks[0].key", str, "B1"},
        {"pages[1]/blocks[0]/Name", str, "first"},
        {"length:pages[1]/blocks", num, 2.0},
        {"pages[0]/usespagetransparency", num, 0.0},
        {"pages[0]/usesanytransparency", num, 0.0},
    });
}

TEST_F(Zolt, PageLabelsOfEveryStyle)
{
    load("zolt/doc.pdf");
    // Indexed by page. The list covers the step from "Z" to "AA", a prefix without a number
    // ("x-"), lower-case roman 49 to 51 with 49 written "il", and a prefixed range that counts on
    // from "A-iv" to "A-vi".
    const char *const labels[] = {"1",  "2", "3",  "Z",    "AA",  "x-",   "7",
                                  "il", "l", "li", "A-iv", "A-v", "A-vi", "MIM"};
    for (int i = 0; i < 14; ++i) {
        std::string got;
        // The page number is passed as a format argument. If the query raises an error, got stays
        // empty and the comparison below fails too.
        EXPECT_EQ(raised([&] { got = kiv_rux_zolt_getstr(z, "pages[%d]/label", i); }), 0);
        EXPECT_EQ(got, labels[i]) << i;
    }
}

TEST_F(Zolt, RomanNumeralsAsWritten)
{
    // Expects the shortest subtractive form, not the textbook one: 45 is VL (50 - 5) and not XLV,
    // 49 is IL (50 - 1), 990 is XM (1000 - 10). 1999 is M followed by IM, 1000 + 999. 3888 has no
    // subtraction at all and needs 15 letters.
    const std::pair<int, const char *> cases[] = {
        {1, "I"},    {4, "IV"},     {9, "IX"},        {14, "XIV"},
        {45, "VL"},  {49, "IL"},    {90, "XC"},       {99, "IC"},
        {450, "LD"}, {499, "ID"},   {950, "LM"},      {990, "XM"},
        {999, "IM"}, {1999, "MIM"}, {2024, "MMXXIV"}, {3888, "MMMDCCCLXXXVIII"}};
    for (const auto &[v, text] : cases)
        EXPECT_EQ(zolt_roman(v), text) << v;
}

TEST_F(Zolt, NameTreesStepAndRestart)
{
    load("zolt/doc.pdf");
    // The entries are asked in the order 4, 0, 3, 2, 1, 5, so the walk through the tree has to go
    // back as well as forward. Number and name must lead to the same entry: [1] has the key
    // "beta", and both ways give page 7.
    check({
        {"length:names/Dests", num, 5.0},
        {"type:names/Dests", str, "dict"},
        {"names/Dests", num, err{4508}},
        {"names/Dests[4]", str, "Named"},
        {"names/Dests[0].key", str, "alpha"},
        {"names/Dests[3]", num, 2.0},
        {"names/Dests[2].val", num, 1.0},
        {"names/Dests[1].key", str, "beta"},
        {"names/Dests[5]", num, err{4506}},
        {"names/Dests/beta/destpage", num, 7.0},
        {"names/Dests[1]/destpage", num, 7.0},
        {"names/Dests/alpha/destpage", num, 6.0},
        {"names/Dests/alpha[1]", str, "Fit"},
        {"names/Dests/zeta", str, "Named"},
        {"names/Dests/nope", num, err{4506}},
        {"length:names/JavaScript", num, 0.0},
        {"names/JavaScript[0]", num, err{4506}},
    });
}

TEST_F(Zolt, OutlineFieldsAndArticles)
{
    load("zolt/doc.pdf");
    // The outline is asked as one flat list in which "level" keeps the nesting: item 3 is at level
    // 2 and item 4 is back at 0. A bookmark without a target page answers -1 and raises no error.
    // Full field names join the names of the parents with dots, and "#0" and "#2" tell apart
    // fields that share the name "form.r".
    check({
        {"length:bookmarks", num, 5.0},
        {"bookmarks[3]/Title", str, "A2a \xc3\xa9"},
        {"bookmarks[3]/level", num, 2.0},
        {"bookmarks[0]/Title", str, "A"},
        {"bookmarks[4]/level", num, 0.0},
        {"bookmarks[4]/destpage", num, 2.0},
        {"bookmarks[1]/destpage", num, 3.0},
        {"bookmarks[2]/destpage", num, 5.0},
        {"bookmarks[3]/destpage", num, -1.0},
        {"bookmarks[1]/level", num, 1.0},
        {"bookmarks[5]", num, err{4506}},
        {"length:fields", num, 8.0},
        {"fields[1]/fullname", str, "form.name"},
        {"fields[3]/fullname", str, "form.r#0"},
        {"fields[5]/fullname", str, "form.r#2"},
        {"fields[6]/fullname", str, "form.check"},
        {"fields[7]/fullname", str, "Wahl \xc3\xbc"},
        {"fields[1]/FT", str, "Tx"},
        {"fields[0]/FT", str, err{4506}},
        {"fields[1]/DA", str, "/Helv 0 Tf"},
        {"fields[1]/Q", num, 1.0},
        {"fields[1]/MaxLen", num, 20.0},
        {"fields[1]/V", str, "Jane"},
        {"fields[3]/Ff", num, 49152.0},
        {"fields[3]/FT", str, "Btn"},
        {"fields[3]/level", num, 2.0},
        {"fields[3]/Rect[2]", num, 1.0},
        {"fields[2]/V", str, "On"},
        {"length:fields[7]/Opt", num, 2.0},
        {"fields[1]/other", num, err{4506}},
        {"length:articles", num, 1.0},
        {"length:articles[0]/beads", num, 2.0},
        {"articles[0]/beads[1]/destpage", num, 3.0},
        {"articles[0]/beads[0]/destpage", num, 2.0},
        {"articles[0]/I/Title", str, "story"},
        {"articles[0]/beads", num, err{4508}},
        {"articles[0]/other", num, err{4506}},
    });
}

// Links running back (a /First to the parent, a /Next to the outline's root or to the first
// item) end their chain: each item is walked once and the root is never one of them.
TEST_F(Zolt, OutlineLinksBackAreNotFollowed)
{
    load("bookmarks/looped.pdf");
    // Both the count and the first index past the end are asked, so a walk that counted three
    // items but went on to a fourth would be noticed.
    check({
        {"length:bookmarks", num, 3.0},
        {"bookmarks[0]/Title", str, "One"},
        {"bookmarks[1]/Title", str, "One inner"},
        {"bookmarks[1]/level", num, 1.0},
        {"bookmarks[2]/Title", str, "Two"},
        {"bookmarks[2]/level", num, 0.0},
        {"bookmarks[3]", num, err{4506}},
    });
}

TEST_F(Zolt, StreamsConvertAndKeepFilter)
{
    load("zolt/doc.pdf");
    // Expected bytes carry an explicit length because a literal would otherwise end at its first
    // zero. The literal is split before "A" since \x00A would be read as one hex escape. With
    // convert=unicode the text comes low byte first without a mark; without options it has the
    // mark FE FF and the high byte first.
    check({
        {"/Root/Text", bytes, std::string("A\0", 2), "convert=unicode"},
        {"/Root/Text", bytes,
         std::string("\xfe\xff\x00"
                     "A",
                     4)},
        {"/Root/Meta", bytes, "hello zolt"},
        {"type:/Root/Image", str, "fstream"},
        {"/Root/Image", bytes, std::string("\x00\xff\x10\xee", 4)},
        {"/Root/Image", bytes, std::string("\x00\xff\x10\xee", 4), "keepfilter=true"},
        {"/Root/Meta", bytes, err{1400}, "nosuchoption"},
        {"/Root/Type", bytes, err{4512}},
    });
}

TEST_F(Zolt, PathLengthLimit)
{
    load("zolt/doc.pdf");
    // "/Root/" has 6 characters, so 9993 more make 9999, the longest path that is still looked up
    // and then not found (4506). One character more is refused for its length with 4530.
    const std::string ok = "/Root/" + std::string(9993, 'A');
    const std::string over = ok + "A";
    ASSERT_EQ(ok.size(), 9999u);
    EXPECT_EQ(raised([&] { kiv_rux_zolt_getnum(z, "%s", ok.c_str()); }), 4506);
    EXPECT_EQ(raised([&] { kiv_rux_zolt_getnum(z, "%s", over.c_str()); }), 4530);
    // an empty argument leaves an empty path
    EXPECT_EQ(raised([&] { kiv_rux_zolt_getnum(z, "%s", ""); }), 4500);
    EXPECT_EQ(raised([&] { kiv_rux_zolt_getnum(z, "pages[%d]/%s", 1, "width"); }), 0);
    // byte-order marks of the format and of a text argument are dropped; "%%" is "%"
    double w = 0;
    EXPECT_EQ(raised([&] {
                  w = kiv_rux_zolt_getnum(z, "\xEF\xBB\xBFpages[%d]/%s", 1, "\xEF\xBB\xBFwidth");
              }),
              0);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(raised([&] { kiv_rux_zolt_getnum(z, "pages[%d]/%s%%", 1, "width"); }), 4506);
    // The message shows the path after formatting: "%d" has become 1 and "%%" a single percent
    // sign.
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Object 'pages[1]/width%' does not exist");
}

TEST_F(Zolt, CyclesEndWithBoundedAnswers)
{
    load("zolt/cycles.pdf");
    // Right answers alone would not show a walk that ends only after going round the cycles many
    // times, so the cost of the whole table is measured as well.
    const double units = kivtest::cost_units_of([&] {
        check({
            {"length:names/Dests", num, 2.0},
            {"names/Dests[1]", num, 2.0},
            {"names/Dests[0].key", str, "k1"},
            {"names/Dests/k2", num, 2.0},
            {"names/Dests/k3", num, err{4506}},
            {"length:bookmarks", num, 2.0},
            {"bookmarks[1]/Title", str, "two"},
            {"length:fields", num, 2.0},
            {"fields[1]/fullname", str, "top.kid"},
            {"length:articles[0]/beads", num, 3.0},
            {"pages[0]/label", str, "I"},
            // the default media box has no place in the file
            {"pages[0]/MediaBox", num, err{4506}},
            {"pages[0]/width", num, 612.0},
        });
    });
    EXPECT_LT(units, 10);
    // Stored in the test report, so the margin to the limit can be seen even when the test passes.
    RecordProperty("cost_units", std::to_string(units));
}

// Elements asked one by one of arrays reached by paths from objects answer what the document
// holds, in any order: arrays inline and referenced, inside arrays and dictionaries, the same
// key in two objects, a dictionary's entries by number, past the end.
TEST_F(Zolt, ArrayElementsByPathInAnyOrder)
{
    // The first string is object 1. Object 4 holds most of the arrays and refers to 5 and 6;
    // object 7 has a key /A of its own and reaches object 4 through /G, so the same key occurs in
    // two objects and the same array can be reached by two paths.
    load_bytes(kivtest::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "null",
         "<< /A [10 11 12 13 14 15] /B 5 0 R /C [[100 101] [110 111 112] 6 0 R]"
         " /D << /x 40 /y 41 /z 42 >> /E [<< /F [500 501 502] >> << /F [510 511] >>] >>",
         "[20 21 22 23 24 25 26 27]", "[120 121 122]", "<< /A [30 31 32] /G 4 0 R >>"},
        1));
    struct element {
        std::string path;
        int value; // -1: none
    };
    std::vector<element> all;
    // Adds count elements with consecutive values and one more past the end: for first 10 and
    // count 6, indexes 0 to 5 expect 10 to 15 and index 6 expects nothing. The numbers in the PDF
    // must therefore run on without gaps.
    auto add = [&](const std::string &base, int first, int count) {
        for (int i = 0; i <= count; ++i)
            all.push_back({base + "[" + std::to_string(i) + "]", i < count ? first + i : -1});
    };
    add("objects[4]/A", 10, 6);
    add("objects[4]/B", 20, 8);
    add("objects[4]/C[0]", 100, 2);
    add("objects[4]/C[1]", 110, 3);
    add("objects[4]/C[2]", 120, 3);
    add("objects[4]/D", 40, 3);
    add("objects[4]/E[0]/F", 500, 3);
    add("objects[4]/E[1]/F", 510, 2);
    add("objects[7]/A", 30, 3);
    add("objects[7]/G/A", 10, 6);
    add("objects[7]/G/B", 20, 8);
    size_t checked = 0;
    // Asks the type first, because a plain query for a missing element would raise an error while
    // its type is simply null. If an expected number is not reported as one, value stays -1 and
    // the last comparison fails.
    auto check_one = [&](const element &e) {
        double type = -1, value = -1;
        int error = raised([&] {
            type = kiv_rux_zolt_getnum(z, "type:%s", e.path.c_str());
            if (type == static_cast<double>(zolt_number))
                value = kiv_rux_zolt_getnum(z, "%s", e.path.c_str());
        });
        EXPECT_EQ(error, 0) << e.path;
        EXPECT_EQ(type, e.value >= 0 ? zolt_number : zolt_null) << e.path;
        if (e.value >= 0) {
            EXPECT_EQ(value, e.value) << e.path;
        }
        ++checked;
    };
    // The visitor gives back how many visits it made; comparing that with checked proves that each
    // of them reached the lambda.
    const size_t visits = kivtest::visit_in_three_orders(all, check_one);
    EXPECT_EQ(checked, visits);
    // Guards the size of the test: the eleven calls above give 47 values and 11 places past the
    // end, 58 in all.
    EXPECT_GT(all.size(), 50u);
}

TEST_F(Zolt, HugeLabelStartsAreClamped)
{
    // Each of the three label ranges covers one page. The start 2000000000 is cut to 100,000: 3846
    // full rounds of 26 letters make 99,996, the remaining 4 give 'D', and the letter is repeated
    // 3847 times. The second start is the largest 64-bit signed number.
    mem.data = kivtest::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /A /St 2000000000 >>"
         " 1 << /S /R /St 9223372036854775807 >> 2 << /S /D /St 0 >>] >> >>",
         "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", "<< /Type /Page /Parent 2 0 R >>",
         "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>"},
        1);
    rux = kiv_rux_new(core);
    ASSERT_EQ(raised([&] {
                  kiv_rux_src_make_callback(rux, &mem, static_cast<int64_t>(mem.data.size()),
                                            kivtest::MemFile::read, kivtest::MemFile::seek, nullptr,
                                            nullptr, rux_repair_auto);
              }),
              0);
    z = kiv_rux_zolt_new(core);
    // No hooks are set in this test: the labels are answered without them.
    kiv_rux_zolt_openrux(z, rux);
    // letters of 100,000: 3,847 times the 100,000th letter's 'D'; roman: 100 "M"
    check({
        {"pages[0]/label", str, std::string(3847, 'D')},
        {"pages[1]/label", str, std::string(100, 'M')},
        {"pages[2]/label", str, "3"}, // /St 0 is no start: the page number
    });
}

} // namespace

namespace
{

// size zero bytes, Flate-compressed.
std::string deflated_zeros(int64_t size)
{
    // Zeroing the struct leaves the allocator pointers null, which makes zlib use its default
    // allocation functions.
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    // One block of 1 MiB is fed again and again, so the uncompressed data never has to be in
    // memory as a whole.
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    // The loop is left through the break after Z_FINISH. The condition allows 0 so that a size of
    // zero still makes one pass and gives a complete, empty stream.
    for (int64_t left = size; left >= 0;) {
        const uInt n =
            static_cast<uInt>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        zs.avail_in = n;
        left -= n;
        // Z_FINISH must go with the last block: for 3 MiB the first two passes use Z_NO_FLUSH and
        // the third, which brings left to 0, finishes the stream.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A completely filled buffer means that more output may be waiting, so deflate is called
        // again with the same flush value until it leaves some room.
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            rc = deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) {
            EXPECT_EQ(rc, Z_STREAM_END);
            break;
        }
    }
    deflateEnd(&zs);
    return out;
}

// A one-page document whose content streams (objects 4, 5, ...) decode to the given sizes.
std::string bomb_pdf(const std::vector<int64_t> &sizes)
{
    // The third entry, the page, stays empty for now: its /Contents array needs the numbers of the
    // streams, which are added after it.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
    std::string contents;
    for (int64_t size : sizes) {
        const std::string data = deflated_zeros(size);
        // Must come before the push_back, while size() + 1 is still the number the new object will
        // get: with three entries present the first stream is object 4.
        contents += std::to_string(objs.size() + 1) + " 0 R ";
        objs.push_back("<< /Length " + std::to_string(data.size()) +
                       " /Filter /FlateDecode >>\nstream\n" + data + "\nendstream");
    }
    objs[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [" + contents + "] >>";
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        // Taken before the object is appended, so it is the offset of the "N 0 obj" line that the
        // cross-reference entry has to point to.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The count includes entry 0, the head of the free list, which is why it is one more than the
    // number of objects.
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t off : offsets) {
        // A cross-reference entry is exactly 20 bytes long: 10 digits, a space, 5 digits, a space,
        // the letter, and a space with the newline as the two-byte line end. Dropping the last
        // space would shift all later entries.
        snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

TEST_F(Zolt, FlateBombsStopAtTheStreamCaps)
{
    // a stream of 260 MiB of zeros (about 260 KiB in the file) and two of 40 MiB joined as the
    // page's contents: each answer stops at its cap with the limit named
    const int64_t big = 260LL << 20, part = 40LL << 20;
    // These two checks keep the test meaningful: if a limit were raised above the sizes used here,
    // it would fail at once and not go on without reaching the cap.
    ASSERT_GT(big, std::min(rux_limit::zolt_stream, rux_limit::decoded_stream));
    ASSERT_GT(2 * part, rux_limit::page_contents);
    // The three streams become objects 4, 5 and 6 and are all listed in the page's contents; the
    // first two together already exceed the page limit.
    load_bytes(bomb_pdf({part, part, big}));
    int64_t len = -1;
    int e = raised([&] { kiv_rux_zolt_getstream(z, &len, nullptr, "objects[6]"); });
    EXPECT_EQ(e, 4302);
    // Two limits apply to a single stream and the smaller one stops it, so the check asks that a
    // limit is named but not which.
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit '"), std::string::npos)
        << kiv_pdc_get_errmsg(core);
    e = raised([&] { kiv_rux_zolt_getstream(z, &len, nullptr, "pages[0]/contents"); });
    EXPECT_EQ(e, 4302);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'page_contents'"),
              std::string::npos)
        << kiv_pdc_get_errmsg(core);
    // the context stays usable and a stream below the caps is answered whole
    EXPECT_EQ(kiv_rux_zolt_getnum(z, "length:pages"), 1);
    e = raised([&] { kiv_rux_zolt_getstream(z, &len, nullptr, "objects[4]"); });
    EXPECT_EQ(e, 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(len, part);
}

// Entries of a dictionary by number, asked for out of order and again: each answer is that of
// its own number, whatever was asked before.
TEST_F(Zolt, DictionaryEntriesByNumberInAnyOrder)
{
    load("hostile/kivml_text_strings_lone_surrogate.pdf");
    // Without ".key" an entry answers its value, with it its name. The expected text holds a zero
    // byte, so its length is given: 6 + 1 + 5 = 12. Index 4 is the first past the four entries.
    check({
        {"length:/Info", num, 4.0},
        {"/Info[2].key", str, "Subject"},
        {"/Info[0].key", str, "Title"},
        {"/Info[3].key", str, "Custom1"},
        {"/Info[1].key", str, "Author"},
        {"/Info[1].key", str, "Author"},
        {"/Info[2]", str, "kept"},
        {"/Info[1]", bytes, std::string("before\0after", 12)},
        {"/Info[0].key", str, "Title"},
        {"type:/Info[4]", str, "null"},
        {"/Info[2].key", str, "Subject"},
    });
}

// A stream read piece by piece stops at its maximum: the bytes before it are handed over and
// nothing after it is decoded; raw reads give the file's bytes.
TEST_F(Zolt, ReadStreamStopsAtItsMaximum)
{
    const int64_t size = 3 << 20;
    const std::string file = bomb_pdf({size});
    load_bytes(file);
    struct row {
        int64_t max;
        // The whole length when the stream fits within max, otherwise -1. A maximum equal to the
        // size still counts as fitting.
        int64_t answer;
    } const rows[] = {{1000, -1}, {size - 1, -1}, {size, size}, {size + 1, size}, {0, -1}};
    for (const row &r : rows) {
        std::string data;
        int64_t n = 0;
        // Captures nothing; the string that collects the pieces arrives through the user pointer.
        // Pieces may come in several calls, hence append.
        auto put = [](void *user, const char *bytes, size_t length) {
            static_cast<std::string *>(user)->append(bytes, length);
        };
        // Reaching the maximum is an ordinary result and no error, so 0 is expected for every row.
        EXPECT_EQ(raised([&] {
                      n = kiv_rux_zolt_readstream(z, r.max, zolt_read_decoded, put, &data,
                                                  "objects[4]");
                  }),
                  0)
            << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(n, r.answer) << r.max;
        // The smaller of size and max bytes have to arrive: 1000 for a maximum of 1000, the full
        // size for size + 1, none for 0.
        EXPECT_EQ(data, std::string(static_cast<size_t>(std::min(size, r.max)), '\0')) << r.max;
    }
    // the stored bytes, decrypted only
    const std::string deflated = deflated_zeros(size);
    std::string raw;
    EXPECT_TRUE(kiv_rux_zolt_read(z, &raw, size, zolt_read_raw, "objects[%d]", 4));
    EXPECT_EQ(raw, deflated);
    // The result is false because 10 bytes are not the whole stream. The string still held all the
    // data from the call before, so the next check also shows that it is replaced and not appended
    // to.
    EXPECT_FALSE(kiv_rux_zolt_read(z, &raw, 10, zolt_read_raw, "objects[%d]", 4));
    EXPECT_EQ(raw, deflated.substr(0, 10));
}

// Strings and streams with their filters kept are read as getstream answers them, within the
// maximum.
TEST_F(Zolt, ReadStreamAnswersAsGetstream)
{
    load("zolt/doc.pdf");
    std::string data;
    EXPECT_TRUE(kiv_rux_zolt_read(z, &data, 100, zolt_read_decoded, "/Root/Meta"));
    EXPECT_EQ(data, "hello zolt");
    EXPECT_FALSE(kiv_rux_zolt_read(z, &data, 5, zolt_read_decoded, "/Root/Meta"));
    EXPECT_EQ(data, "hello");
    EXPECT_TRUE(kiv_rux_zolt_read(z, &data, 100, zolt_read_decoded, "/Root/Text"));
    EXPECT_EQ(data, std::string("\xfe\xff\x00"
                                "A",
                                4));
    // The maximum counts bytes of the converted answer: of FE FF 00 41 the first two are kept,
    // which is just the byte-order mark.
    EXPECT_FALSE(kiv_rux_zolt_read(z, &data, 2, zolt_read_decoded, "/Root/Text"));
    EXPECT_EQ(data, "\xfe\xff");
    EXPECT_TRUE(kiv_rux_zolt_read(z, &data, 100, zolt_read_stored, "/Root/Image"));
    EXPECT_EQ(data, std::string("\x00\xff\x10\xee", 4));
    EXPECT_EQ(raised([&] { kiv_rux_zolt_read(z, &data, 100, zolt_read_decoded, "/Root/Type"); }),
              4512);
}
