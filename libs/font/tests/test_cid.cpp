// CMap parsing, lookups, loading through the resource search and string conversion.
#include "cid_fixture.h"
#include "ft_limits.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using kivtest::CidTest;

// One CMap text and what must come of it. For Code->CID texts each probe is hex bytes and the
// expected "cid/consumed"; for ToUnicode texts a code and its expected values.
struct parse_case {
    // Must stay unique after the name generator below has replaced blanks and signs by
    // underscores, since two tests of one suite cannot share a name.
    const char *label;
    int type; // cmap_code2cid or cmap_code2unicode
    const char *text;
    int errnum;          // 0: parses
    const char *message; // part of the message, when it fails
    // In a Code->CID probe, consumed is the position after a lookup that started at 0, so "-1/0"
    // means that nothing matched and the position did not move. In a ToUnicode probe an empty
    // string stands for an unmapped code.
    std::vector<std::pair<std::string, std::string>> probes;
};

// Expected values follow from the offset in the range. With <8140> <817e> 100 the code 817e lies
// 62 after the start and gives CID 162. In the surrogate case the third code adds 2 to the low
// half, DC00 to DC02. The probe 414243 answers 4/1 because, with the three-byte entry dropped, its
// first byte 41 matches the one-byte entry.
const std::vector<parse_case> parse_cases = {
    {"block shorter than its count",
     cmap_code2cid,
     "2 begincidchar <20> 1 endcidchar",
     0,
     "",
     {{"20", "1/1"}}},
    {"block longer than its count",
     cmap_code2cid,
     "1 begincidchar <20> 1 <21> 2 endcidchar",
     7103,
     "Operator 'endcidchar' not found",
     {}},
    {"empty block must close at once",
     cmap_code2cid,
     "0 begincidrange <20> <21> 1 endcidrange",
     7103,
     "'endcidrange' not found",
     {}},
    {"bfchar in an encoding CMap",
     cmap_code2cid,
     "1 beginbfchar <20> <0041> endbfchar",
     7102,
     "Operator 'beginbfchar' not expected",
     {}},
    {"cidrange in a ToUnicode CMap",
     cmap_code2unicode,
     "1 begincidrange <00> <ff> 1 endcidrange",
     7102,
     "Operator 'begincidrange' not expected",
     {}},
    {"codespace block skipped, no endcmap",
     cmap_code2cid,
     "1 begincodespacerange <00> <ff> endcodespacerange 1 begincidrange <00> <ff> 10 "
     "endcidrange",
     0,
     "",
     {{"05", "15/1"}}},
    {"mixed code lengths",
     cmap_code2cid,
     "1 begincidrange <20> <7e> 1 endcidrange 1 begincidrange <8140> <817e> 100 endcidrange "
     "endcmap",
     0,
     "",
     {{"41", "34/1"}, {"8140", "100/2"}, {"817e", "162/2"}, {"81", "-1/0"}}},
    {"unsorted codes",
     cmap_code2cid,
     "3 begincidchar <30> 5 <10> 3 <20> 4 endcidchar 2 begincidchar <9000> 7 <8000> 6 "
     "endcidchar 2 begincidrange <c0> <cf> 50 <a0> <af> 40 endcidrange",
     0,
     "",
     {{"10", "3/1"},
      {"20", "4/1"},
      {"30", "5/1"},
      {"8000", "6/2"},
      {"9000", "7/2"},
      {"a5", "45/1"},
      {"c1", "51/1"}}},
    {"later entry for a code wins",
     cmap_code2cid,
     "2 begincidchar <41> 1 <41> 2 endcidchar",
     0,
     "",
     {{"41", "2/1"}}},
    {"four-byte codes",
     cmap_code2cid,
     "1 begincidchar <d840dc00> 9 endcidchar 1 begincidrange <00010000> <0001ffff> 20 "
     "endcidrange",
     0,
     "",
     {{"d840dc00", "9/4"}, {"00010005", "25/4"}, {"d840", "-1/0"}}},
    {"CID stored modulo 65536",
     cmap_code2cid,
     "1 begincidchar <41> 65537 endcidchar",
     0,
     "",
     {{"41", "1/1"}}},
    {"negative CID",
     cmap_code2cid,
     "1 begincidchar <41> -1 endcidchar",
     7104,
     "Illegal syntax",
     {}},
    {"range of unequal code lengths",
     cmap_code2cid,
     "1 begincidrange <20> <0030> 1 endcidrange",
     7104,
     "Illegal syntax",
     {}},
    {"three-byte codes are dropped",
     cmap_code2cid,
     "1 begincidchar <414243> 3 endcidchar 1 begincidchar <41> 4 endcidchar",
     0,
     "",
     {{"414243", "4/1"}}},
    {"notdefrange expands",
     cmap_code2cid,
     "1 beginnotdefrange <00> <1f> 1 endnotdefrange",
     0,
     "",
     {{"00", "1/1"}, {"1f", "1/1"}, {"20", "-1/0"}}},
    {"huge notdefrange skipped",
     cmap_code2cid,
     "1 beginnotdefrange <00000000> <ffffffff> 1 endnotdefrange 1 begincidchar <41> 2 "
     "endcidchar",
     0,
     "",
     {{"00000001", "-1/0"}, {"41", "2/1"}}},
    {"scanner error",
     cmap_code2cid,
     "1 begincidchar <20> 1 endcidchar )",
     7104,
     "Illegal syntax",
     {}},
    {"usecmap without a name", cmap_code2cid, "usecmap", 7104, "Illegal syntax", {}},

    {"bfrange with one value",
     cmap_code2unicode,
     "1 beginbfrange <0041> <0043> <0061> endbfrange",
     0,
     "",
     {{"0041", "0061"}, {"0043", "0063"}, {"0044", ""}}},
    {"reversed bfrange maps nothing",
     cmap_code2unicode,
     "1 beginbfrange <0010> <0005> <0041> endbfrange",
     0,
     "",
     {{"0005", ""}, {"0010", ""}}},
    {"bfrange with a surrogate pair",
     cmap_code2unicode,
     "1 beginbfrange <0001> <0003> <D835DC00> endbfrange",
     0,
     "",
     {{"0001", "D835 DC00"}, {"0003", "D835 DC02"}}},
    {"bfrange array",
     cmap_code2unicode,
     "1 beginbfrange <01> <03> [<0041> <00420043> <0044>] endbfrange",
     0,
     "",
     {{"0001", "0041"}, {"0002", "0042 0043"}, {"0003", "0044"}}},
    {"bfrange array too short",
     cmap_code2unicode,
     "1 beginbfrange <01> <03> [<0041> <0042>] endbfrange",
     7104,
     "Illegal syntax",
     {}},
    {"bfrange of a ligature expands each code",
     cmap_code2unicode,
     "1 beginbfrange <01> <02> <FB01> endbfrange",
     0,
     "",
     {{"0001", "0066 0069"}, {"0002", "0066 006C"}}},
    {"bfchar soft hyphens",
     cmap_code2unicode,
     "3 beginbfchar <41> <004100AD> <42> <00AD> <43> <00AD00AD> endbfchar",
     0,
     "",
     {{"0041", "0041"}, {"0042", "00AD"}, {"0043", "00AD"}}},
    {"bfchar ligature expanded",
     cmap_code2unicode,
     "1 beginbfchar <0005> <0041FB01> endbfchar",
     0,
     "",
     {{"0005", "0041 0066 0069"}}},
    {"bfchar of 3 bytes",
     cmap_code2unicode,
     "1 beginbfchar <41> <004100> endbfchar",
     7104,
     "Illegal syntax",
     {}},
    // a one-byte destination is that byte's value, in bfchar, bfrange and bfrange arrays
    {"bfchar of one byte",
     cmap_code2unicode,
     "2 beginbfchar <D5> <45> <D6> <E9> endbfchar",
     0,
     "",
     {{"00D5", "0045"}, {"00D6", "00E9"}}},
    {"bfrange of one byte",
     cmap_code2unicode,
     "1 beginbfrange <01> <03> <61> endbfrange",
     0,
     "",
     {{"0001", "0061"}, {"0003", "0063"}}},
    {"bfrange array of one byte each",
     cmap_code2unicode,
     "1 beginbfrange <01> <02> [<41> <0042>] endbfrange",
     0,
     "",
     {{"0001", "0041"}, {"0002", "0042"}}},
    {"bfchar empty destination",
     cmap_code2unicode,
     "1 beginbfchar <41> <> endbfchar",
     7104,
     "Illegal syntax",
     {}},
    {"bfchar of 10 values keeps 8",
     cmap_code2unicode,
     "1 beginbfchar <41> <0031003200330034003500360037003800390030> endbfchar",
     0,
     "",
     {{"0041", "0031 0032 0033 0034 0035 0036 0037 0038"}}},
    {"unsorted bfchar and redefinition",
     cmap_code2unicode,
     "3 beginbfchar <03> <0043> <01> <0041> <03> <0063> endbfchar",
     0,
     "",
     {{"0001", "0041"}, {"0003", "0063"}}},
    {"bfchar before bfrange",
     cmap_code2unicode,
     "1 beginbfrange <01> <05> <0061> endbfrange 1 beginbfchar <03> <0058> endbfchar",
     0,
     "",
     {{"0003", "0058"}, {"0004", "0064"}}},
    {"ToUnicode without endcmap",
     cmap_code2unicode,
     "1 beginbfchar <41> <0042> endbfchar",
     0,
     "",
     {{"0041", "0042"}}},
};

class CidParse : public CidTest, public ::testing::WithParamInterface<parse_case>
{
};

TEST_P(CidParse, Case)
{
    const parse_case &c = GetParam();
    if (c.type == cmap_code2cid) {
        int h =
            kiv_fnt_load_embedded_cmap(stack, "Test", c.text, strlen(c.text), nullptr, nullptr, 0);
        if (c.errnum != 0) {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(kiv_pdc_get_errnum(core), c.errnum);
            EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find(c.message), std::string::npos)
                << kiv_pdc_get_errmsg(core);
            // A text that fails must not leave a half-read CMap behind in the stack, so the count
            // has to be 0 again.
            EXPECT_EQ(kiv_fnt_get_cmapcount(stack), 0);
            return;
        }
        ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
        const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, h);
        for (const auto &[bytes, want] : c.probes) {
            std::vector<uint8_t> b = hex(bytes);
            // pos is both input and output: the lookup starts reading there and moves it past the
            // bytes it used. For the bytes 8140 in the mixed case it goes from 0 to 2, which gives
            // "100/2".
            int pos = 0;
            int cid = kiv_fnt_get_cmap_cid(stack, cmap, b.data(), &pos, static_cast<int>(b.size()));
            EXPECT_EQ(std::to_string(cid) + "/" + std::to_string(pos), want) << bytes;
        }
        return;
    }
    // The two CMap kinds are handed out differently: an encoding CMap is a handle into the stack,
    // while this call answers a record that the caller must release, or null on failure.
    fnt_cmap *cmap = kiv_fnt_load_tounicode_cmap(stack, "F1", c.text, strlen(c.text));
    if (c.errnum != 0) {
        EXPECT_EQ(cmap, nullptr);
        EXPECT_EQ(kiv_pdc_get_errnum(core), c.errnum);
        EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find(c.message), std::string::npos)
            << kiv_pdc_get_errmsg(core);
        return;
    }
    ASSERT_NE(cmap, nullptr) << kiv_pdc_get_errmsg(core);
    // The probe's code is read as hex, so "0041" and "41" would name the same code. unicodes joins
    // the values in order, so a surrogate pair appears as two words.
    for (const auto &[code, want] : c.probes)
        EXPECT_EQ(unicodes(cmap, std::stoi(code, nullptr, 16)), want) << code;
    kiv_fnt_cleanup_cmap(core, cmap);
    kiv_pdc_free(core, cmap);
}

INSTANTIATE_TEST_SUITE_P(Texts, CidParse, ::testing::ValuesIn(parse_cases),
                         [](const ::testing::TestParamInfo<parse_case> &info) {
                             std::string n;
                             // The cast matters for isalnum, which is undefined for negative char
                             // values. GoogleTest takes only letters, digits and underscores in
                             // these names: "bfchar of 3 bytes" becomes bfchar_of_3_bytes.
                             for (const char *p = info.param.label; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST_F(CidTest, ErrorOffsetIsTheTokenPosition)
{
    const char *text = "1 begincidchar <20> 1 <21> 2 endcidchar";
    EXPECT_EQ(kiv_fnt_load_embedded_cmap(stack, "Off", text, strlen(text), nullptr, nullptr, 0),
              -1);
    // the token found where endcidchar was due is <21>, byte 23 counted from 1
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "CMap 'Off' at offset 23: Operator 'endcidchar' not found");
}

TEST_F(CidTest, TotalEntriesAreCapped)
{
    // each range stands for 65536 codes; forty of them pass the limit of entries of a table
    std::string text = "40 beginbfrange";
    // The text is only 866 bytes long but asks for 40 * 65,536 = 2,621,440 entries, so the size of
    // the input is no bound for the table.
    for (int i = 0; i < 40; ++i)
        text += " <0000> <FFFF> <0041>";
    text += " endbfrange";
    fnt_cmap *cmap = kiv_fnt_load_tounicode_cmap(stack, "Huge", text.data(), text.size());
    EXPECT_EQ(cmap, nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7104);
    if (cmap != nullptr) {
        kiv_fnt_cleanup_cmap(core, cmap);
        kiv_pdc_free(core, cmap);
    }
}

// Fonts that bring the same ToUnicode data share the lists of one parse, which the stack
// keeps: each font's record frees nothing of them, and the stack's entry count grows once.
TEST_F(CidTest, SharedToUnicodeIsParsedOnce)
{
    // The two ranges meet at 8000 and together cover all 65,536 codes. Code 8001 is 1 into the
    // second range and gives 0062, code 0002 is 2 into the first and gives 0043, and FFFF is 7FFF
    // into the second: 0061 + 7FFF = 8060.
    const std::string text = "2 beginbfrange <0000> <7FFF> <0041> <8000> <FFFF> <0061> endbfrange";
    std::vector<fnt_cmap *> loaded;
    for (int i = 0; i < 200; ++i) {
        fnt_cmap *cmap = kiv_fnt_load_tounicode_cmap(stack, ("F" + std::to_string(i)).c_str(),
                                                     text.data(), text.size());
        ASSERT_NE(cmap, nullptr) << i << ": " << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(unicodes(cmap, 0x8001), "0062") << i;
        EXPECT_EQ(unicodes(cmap, 0x0002), "0043") << i;
        EXPECT_STREQ(cmap->name, ("F" + std::to_string(i)).c_str());
        loaded.push_back(cmap);
    }
    // 200 parses of 65,536 entries would pass the document's limit long before
    EXPECT_EQ(loaded[0]->bfrange, loaded[199]->bfrange);
    for (fnt_cmap *cmap : loaded) {
        kiv_fnt_cleanup_cmap(core, cmap);
        kiv_pdc_free(core, cmap);
    }
    // the lists outlive the fonts' records
    fnt_cmap *again = kiv_fnt_load_tounicode_cmap(stack, "G", text.data(), text.size());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(unicodes(again, 0xFFFF), "8060");
    kiv_fnt_cleanup_cmap(core, again);
    kiv_pdc_free(core, again);
}

// Different ToUnicode data on one stack count together: past the document's limit a CMap fails
// naming the limit, and so does every later one as large; another stack starts afresh.
TEST_F(CidTest, DocumentEntriesAreCapped)
{
    // each CMap stands for at least 65,536 entries (more where values expand)
    const int fit = static_cast<int>(fnt_limit::cmap_document_entries / 65'536);
    auto text = [](int i) {
        char dest[8];
        // Each index gives another destination, 1000, 1001 and so on in hex, so no text equals an
        // earlier one; equal texts would share one parse and not add to the count.
        snprintf(dest, sizeof dest, "%04X", 0x1000 + i);
        return "1 beginbfrange <0000> <FFFF> <" + std::string(dest) + "> endbfrange";
    };
    int loaded = 0, first_failure = -1;
    // fit is rounded down, so fit + 1 CMaps of 65,536 entries or more must pass the limit. With
    // fit + 5 attempts the loop is sure to meet it, and it goes on afterwards to see that no later
    // one loads.
    for (int i = 0; i < fit + 5; ++i) {
        std::string t = text(i);
        fnt_cmap *cmap = kiv_fnt_load_tounicode_cmap(stack, "F", t.data(), t.size());
        if (cmap == nullptr) {
            if (first_failure < 0)
                first_failure = i;
            EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'cmap_document_entries'"),
                      std::string::npos)
                << kiv_pdc_get_errmsg(core);
            continue;
        }
        EXPECT_LT(first_failure, 0) << "loaded after a failure: " << i;
        ++loaded;
        kiv_fnt_cleanup_cmap(core, cmap);
        kiv_pdc_free(core, cmap);
    }
    // At most fit can load, as each counts for 65,536 entries or more. The lower bound is half of
    // that, which leaves room for values that expand to several entries.
    EXPECT_GE(loaded, fit / 2);
    EXPECT_LE(loaded, fit);
    // Shares the core but not the stack, which shows that the entries are counted per stack.
    // TearDown deletes only the fixture's stack, so this one is deleted here, after the record
    // loaded from it.
    fnt_cmapstack *fresh = kiv_fnt_new_cmapstack(core);
    std::string t = text(fit + 10);
    fnt_cmap *cmap = kiv_fnt_load_tounicode_cmap(fresh, "S", t.data(), t.size());
    ASSERT_NE(cmap, nullptr) << kiv_pdc_get_errmsg(core);
    char want[8];
    // Code 1 lies one past the start of the range, so its value is the destination of text(fit +
    // 10), which is 0x1000 + fit + 10, plus 1.
    snprintf(want, sizeof want, "%04X", 0x1000 + fit + 10 + 1);
    EXPECT_EQ(unicodes(cmap, 1), want);
    kiv_fnt_cleanup_cmap(core, cmap);
    kiv_pdc_free(core, cmap);
    kiv_fnt_delete_cmapstack(fresh);
}

// Loading CycA needs CycB, which needs CycA again; the loader has to stop with an error instead of
// recursing. Neither CMap may stay in the stack. Self is the shortest cycle, a CMap that names
// itself.
TEST_F(CidTest, UsecmapCycleFails)
{
    const char *a = "/CycB usecmap 1 begincidchar <41> 1 endcidchar";
    const char *b = "/CycA usecmap 1 begincidchar <42> 2 endcidchar";
    kiv_pdc__create_pvf(core, "CycA", a, strlen(a), "");
    kiv_pdc__create_pvf(core, "CycB", b, strlen(b), "");
    EXPECT_EQ(kiv_fnt_load_cmap(stack, "CycA", cmap_code2cid), -1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7104);
    EXPECT_EQ(kiv_fnt_get_cmapcount(stack), 0);

    const char *self = "/Self usecmap";
    kiv_pdc__create_pvf(core, "Self", self, strlen(self), "");
    EXPECT_EQ(kiv_fnt_load_cmap(stack, "Self", cmap_code2cid), -1);
}

// A CMap's own entries take precedence over its parent's. pos runs on through s: 41 is found in
// the parent, 42 in the child, where 20 hides the parent's 2, and 43 in neither, so pos stays at
// 2.
TEST_F(CidTest, UsecmapChainAndLookupPrecedence)
{
    const char *parent = "2 begincidchar <41> 1 <42> 2 endcidchar";
    const char *child = "/Par usecmap 1 begincidchar <42> 20 endcidchar";
    kiv_pdc__create_pvf(core, "Par", parent, strlen(parent), "");
    int h = kiv_fnt_load_embedded_cmap(stack, "Child", child, strlen(child), nullptr, nullptr, 0);
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, h);
    EXPECT_STREQ(cmap->usecmap_name, "Par");
    uint8_t s[] = {0x41, 0x42, 0x43};
    int pos = 0;
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 3), 1); // from the parent
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 3), 20); // own entry wins
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 3), -1);
    EXPECT_EQ(pos, 2);

    // a parent handed in as a stream
    const char *child2 = "/Whatever usecmap 1 begincidchar <43> 30 endcidchar";
    // The name Whatever matches none of the files made here. The load succeeds because the parent
    // given as a stream is used in its place, and it is entered in the stack under the name P2.
    h = kiv_fnt_load_embedded_cmap(stack, "Child2", child2, strlen(child2), "P2", parent,
                                   strlen(parent));
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    cmap = kiv_fnt_get_cmap(stack, h);
    pos = 0;
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 3), 1);
    EXPECT_STREQ(kiv_fnt_get_cmapname(stack, cmap->usecmap), "P2");
}

TEST_F(CidTest, DocumentNamesAreNeverPaths)
{
    // the file exists, but a name from a document is looked up only as a plain name
    const char *path = "/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H";
    EXPECT_EQ(kiv_fnt_load_cmap(stack, path, cmap_code2cid), -1);
    // #2F is the escape for a slash in a PDF name, so this token stands for the same path as
    // above. A check of the raw text would not see the slashes.
    const char *text = "/#2Fusr#2Fshare#2Fpoppler#2FcMap#2FAdobe-Japan1#2FUniJIS-UCS2-H usecmap";
    EXPECT_EQ(kiv_fnt_load_embedded_cmap(stack, "E", text, strlen(text), nullptr, nullptr, 0), -1);
    const char *dots = "/.. usecmap";
    EXPECT_EQ(kiv_fnt_load_embedded_cmap(stack, "E", dots, strlen(dots), nullptr, nullptr, 0), -1);
    // The counterpart: the CMap is found under its plain name by the resource search, so the two
    // path failures above come from the form of the name.
    const char *plain = "/UniJIS-UCS2-H usecmap";
    EXPECT_GE(kiv_fnt_load_embedded_cmap(stack, "E", plain, strlen(plain), nullptr, nullptr, 0), 0)
        << kiv_pdc_get_errmsg(core);
}

TEST_F(CidTest, EmbeddedCMapDoesNotShadowPredefined)
{
    // The range maps code 0041 to 7 + 65 = 72, so the answer 34 further down can only come from
    // the predefined CMap of the same name.
    const char *fake = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> def "
                       "1 begincidrange <0000> <ffff> 7 endcidrange";
    int e =
        kiv_fnt_load_embedded_cmap(stack, "UniJIS-UCS2-H", fake, strlen(fake), nullptr, nullptr, 0);
    ASSERT_GE(e, 0) << kiv_pdc_get_errmsg(core);
    int h = kiv_fnt_load_cmap(stack, "UniJIS-UCS2-H", cmap_code2cid);
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    EXPECT_NE(h, e);
    uint8_t a[] = {0x00, 0x41};
    int pos = 0;
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, kiv_fnt_get_cmap(stack, h), a, &pos, 2), 34);
}

TEST_F(CidTest, PredefinedCMapLoadsOnceAndMergesUnicode)
{
    int h = kiv_fnt_load_cmap(stack, "UniJIS-UCS2-H", cmap_code2cid);
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    // Taken after the first load, because that load also brings in Adobe-Japan1-UCS2, the CMap
    // from CIDs back to Unicode, as an entry of its own.
    int count = kiv_fnt_get_cmapcount(stack);
    EXPECT_EQ(kiv_fnt_load_cmap(stack, "UniJIS-UCS2-H", cmap_code2cid), h);
    EXPECT_EQ(kiv_fnt_get_cmapcount(stack), count);
    bool ucs2 = false;
    for (int i = 0; i < count; ++i)
        ucs2 = ucs2 || strcmp(kiv_fnt_get_cmapname(stack, i), "Adobe-Japan1-UCS2") == 0;
    EXPECT_TRUE(ucs2);
    const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, h);
    EXPECT_EQ(cmap->charcoll, 1);
    // borrowed marks the Unicode lists as another owner's; here they come from the UCS2 CMap,
    // which is what lets the CID be turned into a character below.
    EXPECT_TRUE(cmap->borrowed);
    // UniJIS-UCS2-H: <65e5> <65e5> 3284; Adobe-Japan1-UCS2 maps CID 3284 back to U+65E5
    uint8_t s[] = {0x65, 0xE5};
    int pos = 0;
    int cid = kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 2);
    EXPECT_EQ(cid, 3284);
    EXPECT_EQ(kiv_fnt_get_cmap_utf32(core, cmap, cid), 0x65E5);

    // vertical variant of one value through a vertical CMap
    int v = kiv_fnt_load_cmap(stack, "UniJIS-UCS2-V", cmap_code2cid);
    ASSERT_GE(v, 0) << kiv_pdc_get_errmsg(core);
    EXPECT_TRUE(kiv_fnt_get_cmap(stack, v)->vertical);
}

TEST_F(CidTest, IdentityHasNoUnicode)
{
    // Identity-H takes two bytes, high byte first, as the CID: 12 34 gives 0x1234. It has no
    // Unicode lists to borrow, so no second CMap is loaded with it and the count stays 1.
    int h = kiv_fnt_load_cmap(stack, "Identity-H", cmap_code2cid);
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, h);
    EXPECT_FALSE(cmap->borrowed);
    EXPECT_EQ(kiv_fnt_get_cmapcount(stack), 1);
    uint8_t s[] = {0x12, 0x34};
    int pos = 0;
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 2), 0x1234);
    // a lone trailing byte is no code
    pos = 1;
    EXPECT_EQ(kiv_fnt_get_cmap_cid(stack, cmap, s, &pos, 2), -1);
    EXPECT_EQ(pos, 1);

    const char *unk = "/CIDSystemInfo << /Ordering (Funny) >> def 1 begincidchar <41> 3 "
                      "endcidchar";
    int u = kiv_fnt_load_embedded_cmap(stack, "U", unk, strlen(unk), nullptr, nullptr, 0);
    ASSERT_GE(u, 0);
    // An ordering that is not known gets collection 6. No Unicode lists come with it, so CID 3 has
    // no value and the lookup answers -1.
    EXPECT_EQ(kiv_fnt_get_cmap(stack, u)->charcoll, 6);
    EXPECT_EQ(kiv_fnt_get_cmap_utf32(core, kiv_fnt_get_cmap(stack, u), 3), -1);
}

TEST_F(CidTest, UnknownNamesAndMissingFiles)
{
    EXPECT_EQ(kiv_fnt_load_cmap(stack, "No-Such-CMap", cmap_code2cid), -1);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7106);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Predefined CMap 'No-Such-CMap' unknown");
    EXPECT_EQ(kiv_fnt_get_cmapcount(stack), 0);
}

TEST_F(CidTest, ConvertStringThroughCMap)
{
    // Shift-JIS: 'A', then 0x82A0 (hiragana a), then a control byte
    int h = kiv_fnt_load_cmap(stack, "90ms-RKSJ-H", cmap_code2cid);
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    uint8_t s[] = {0x41, 0x82, 0xA0, 0x0A};
    int len = 0;
    uint16_t *u = kiv_fnt_convert_cmapstring(stack, h, s, 4, &len);
    ASSERT_NE(u, nullptr) << kiv_pdc_get_errmsg(core);
    // len counts bytes, not values: three 16-bit values make 6. The bytes 82 A0 are one code and
    // give the single value 3042.
    ASSERT_EQ(len, 6);
    EXPECT_EQ(u[0], 0x41);
    EXPECT_EQ(u[1], 0x3042);
    EXPECT_EQ(u[2], 0x0A);

    // a code that matches nothing
    uint8_t bad[] = {0x41, 0xFF, 0xFF};
    // 41 converts, then FF at position 1 begins no code of this CMap. The conversion fails as a
    // whole: it answers null rather than the part already converted.
    EXPECT_EQ(kiv_fnt_convert_cmapstring(stack, h, bad, 3, &len), nullptr);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 7105);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core),
                 "Illegal code sequence '\\xff\\xff' at text position 1 for CMap '90ms-RKSJ-H'");
}

TEST_F(CidTest, ConvertStringGrowsForLongSequences)
{
    // every one-byte code stands for 8 values: the result is 8 times the input
    const char *text = "1 begincidrange <00> <ff> 0 endcidrange";
    int h = kiv_fnt_load_embedded_cmap(stack, "Long", text, strlen(text), nullptr, nullptr, 0);
    ASSERT_GE(h, 0);
    fnt_cmap *cmap = kiv_fnt_get_cmap(stack, h);
    // static, because the CMap points at the lists until TearDown deletes the stack, after this
    // function has returned.
    static pdc_code_map lists[8 * 256];
    // Eight neighbouring rows with the same code form one sequence of values, 3000 to 3007. The
    // CMap's range makes each CID equal to its byte, so c serves as the code.
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 8; ++k)
            lists[c * 8 + k] = {static_cast<uint16_t>(c), static_cast<uint16_t>(0x3000 + k)};
    cmap->bfchar = lists;
    cmap->nbfchar = 8 * 256;
    cmap->borrowed = 1; // the lists are this test's
    std::vector<uint8_t> s(100, 0x41);
    int len = 0;
    uint16_t *u = kiv_fnt_convert_cmapstring(stack, h, s.data(), 100, &len);
    ASSERT_NE(u, nullptr);
    // 100 codes of 8 values are 800 values, or 1600 bytes. Index 799 is the last value of the last
    // sequence, 0x3000 + 7, and index 800 is the terminating 0, which needs room beyond len.
    EXPECT_EQ(len, 1600);
    EXPECT_EQ(u[799], 0x3007);
    EXPECT_EQ(u[800], 0);
}

TEST_F(CidTest, IllegalUtf8Repair)
{
    int n = 0;
    EXPECT_STREQ(kiv_fnt_convert_illegal_utf8string(stack, -1, "gr\xC3\xBC\xC3\x9F", 0, &n),
                 "gr\xC3\xBC\xC3\x9F");
    // Shift-JIS "\x82\xA0" (hiragana a) through the cp932 CMap
    n = 0;
    EXPECT_STREQ(kiv_fnt_convert_illegal_utf8string(stack, -1, "\x82\xA0", 0, &n), "\xE3\x81\x82");
    // U+3042 takes three bytes in UTF-8, E3 81 82. n was cleared before the call, so an old value
    // cannot pass for the length.
    EXPECT_EQ(n, 3);
    // E9 alone starts a longer sequence in UTF-8 and in Shift-JIS alike, so neither reading fits
    // and the byte is written out as two hex digits.
    EXPECT_STREQ(kiv_fnt_convert_illegal_utf8string(stack, -1, "\xE9", 0, &n), "e9");
}

TEST_F(CidTest, TablesAndNames)
{
    struct {
        const char *in;
        int vertical;
        const char *out;
    } cps[] = {{"cp936", 1, "GB-EUC-V"},
               {"cp932", 0, "90ms-RKSJ-H"},
               {"cp1252", 0, "cp1252"},
               {"cp999", 0, "cp999"},
               {"cpx32", 0, "cpx32"}};
    for (const auto &c : cps)
        EXPECT_STREQ(kiv_fnt_codepage_to_cmapname(c.in, c.vertical), c.out) << c.in;
    EXPECT_TRUE(kiv_fnt_is_cmap_vertical("V"));
    EXPECT_TRUE(kiv_fnt_is_cmap_vertical("UniGB-UCS2-V"));
    EXPECT_FALSE(kiv_fnt_is_cmap_vertical("H"));
    EXPECT_FALSE(kiv_fnt_is_cmap_vertical("Identity-H"));

    int rows = 0;
    // The table ends at a row with a null name. Each row's flag is checked against the rule on the
    // name, so the two cannot drift apart unnoticed.
    for (const fnt_cmap_info *r = fnt_predefined_cmaps; r->name != nullptr; ++r, ++rows)
        EXPECT_EQ(r->vertical, kiv_fnt_is_cmap_vertical(r->name) ? 1 : 0) << r->name;
    EXPECT_EQ(rows, 61);
    fnt_cmap_info row{};
    EXPECT_EQ(kiv_fnt_get_predefined_cmap_info("GBK2K-V", &row), 2);
    EXPECT_EQ(row.supplement16, 5);
    EXPECT_EQ(row.compatibility, 140);
    // Names are matched with case, so the lower-case form is unknown and answers 0; null is passed
    // because no row is wanted.
    EXPECT_EQ(kiv_fnt_get_predefined_cmap_info("gbk2k-v", nullptr), 0);
    EXPECT_STREQ(kiv_fnt_get_ucs2cmap_name(3), "Adobe-CNS1-UCS2");
    EXPECT_EQ(kiv_fnt_get_ucs2cmap_name(5), nullptr);
}

TEST_F(CidTest, CodeLists)
{
    // The first column is the code, the others its values, in hex with or without 0x; comment and
    // blank lines are skipped. 1D400 does not fit 16 bits and is split: 1D400 - 10000 = D400,
    // whose upper ten bits 35 give D835 and whose lower ten bits 0 give DC00.
    const char *good = "% comment\n0041 0061 0301\n0x42 1D400\n\n";
    kiv_pdc__create_pvf(core, "good.cl", good, strlen(good), "");
    int h = kiv_fnt_load_tounicode_codelist(stack, "good", 0);
    ASSERT_GE(h, 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(kiv_fnt_load_tounicode_codelist(stack, "good", 0), h);
    const fnt_cmap *cmap = kiv_fnt_get_cmap(stack, h);
    EXPECT_EQ(unicodes(cmap, 0x41), "0061 0301");
    EXPECT_EQ(unicodes(cmap, 0x42), "D835 DC00");

    // One fault each: no value, ten values, a value that is not hex, a code above FFFF and a value
    // above 10FFFF. The loop's bound of 5 has to follow this list.
    const char *bad[] = {"0041\n", "0041 1 2 3 4 5 6 7 8 9 10\n", "0041 zz\n", "10000 0041\n",
                         "0041 110000\n"};
    for (int i = 0; i < 5; ++i) {
        std::string name = "bad" + std::to_string(i);
        kiv_pdc__create_pvf(core, (name + ".cl").c_str(), bad[i], strlen(bad[i]), "");
        EXPECT_EQ(kiv_fnt_load_tounicode_codelist(stack, name.c_str(), 0), -1) << bad[i];
        EXPECT_EQ(kiv_pdc_get_errnum(core), 1572) << bad[i];
    }
    // With 1 as the last argument a failure is raised instead of answered as -1.
    EXPECT_EQ(raised([&] { kiv_fnt_load_tounicode_codelist(stack, "bad0", 1); }), 1572);
    EXPECT_NE(raised([&] { kiv_fnt_load_tounicode_codelist(stack, "missing", 1); }), 0);
    EXPECT_EQ(kiv_fnt_load_tounicode_codelist(stack, "missing", 0), -1);
}

} // namespace
