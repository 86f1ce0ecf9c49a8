// Built-in encodings, the encoding stack, encoding and code-page files, private glyph names,
// glyph lists and glyph-name mappings.
#include "../../../tests/required_here.h"
#include "core_fixture.h"
#include "pc_encoding.h"
#include "pc_resource.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

using kivtest::CoreTest;

// Runs a Python snippet through the shell and returns what it prints. The code sits between single
// quotes on the command line, so it must not contain a single quote itself; the callers use double
// quotes for Python strings. Error output is discarded, and a failed start or a non-zero exit
// status gives an empty string, which callers have to test for.
std::string python(const std::string &code)
{
    std::string cmd = "/usr/bin/python3 -c '" + code + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The output is read to its end before this, so the child cannot block on a full pipe while
    // pclose waits for it. Partial output of a script that failed is dropped.
    return pclose(p) == 0 ? out : std::string();
}

// A scratch directory of data files for one test.
class DataDirTest : public CoreTest
{
  protected:
    // The base fixture comes first because the search path is registered on its core. Process id
    // and test name make the directory name distinct, so test processes running side by side do
    // not overwrite each other's files.
    void SetUp() override
    {
        CoreTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("kivenc_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        kiv_pdc_add_resource(core, "SearchPath", dir.c_str(), nullptr);
    }
    // The base fixture is taken down before the directory goes, so the data files still exist
    // during that step.
    void TearDown() override
    {
        CoreTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    // Writes a data file on the search path; an encoding file is also named in the resource
    // category "Encoding" under its stem.
    void write(const std::string &name, const std::string &text)
    {
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so the text is complete on disk before a test asks the core to load it.
        std::ofstream(dir / name) << text;
        std::filesystem::path file(name);
        if (file.extension() == ".enc")
            kiv_pdc_add_resource(core, "Encoding", file.stem().c_str(), name.c_str());
    }
    std::filesystem::path dir;
};

// Python codec name, our name, and the codes where we deliberately differ.
struct codec_case {
    const char *codec;
    const char *name;
    std::vector<std::pair<int, int>> changes; // code, our value
};

TEST_F(CoreTest, BuiltinEncodingsAgreeWithPythonCodecs)
{
    // The changes replace the codec's answer before the comparison. For iso8859-15, Python decodes
    // 0xB7 to U+00B7 but the table is expected to hold U+2022; a value of 0 says that our table
    // leaves the code unassigned.
    const codec_case cases[] = {
        {"cp1252", "winansi", {{0x7F, 0x7F}}},
        {"latin-1", "iso8859-1", {}},
        {"cp037", "ebcdic_37", {}},
        {"iso8859_2", "iso8859-2", {{0xD0, 0xD0}}},
        {"iso8859_5", "iso8859-5", {}},
        {"iso8859_7", "iso8859-7", {{0xA4, 0}, {0xA5, 0}, {0xAA, 0}}},
        {"iso8859_15", "iso8859-15", {{0xB7, 0x2022}}},
        {"iso8859_16", "iso8859-16", {}},
        {"cp1250", "cp1250", {{0x7F, 0x7F}}},
        {"cp1253", "cp1253", {{0x7F, 0x7F}, {0xAA, 0xAA}}},
        {"cp1258", "cp1258", {{0x7F, 0x7F}}},
        {"mac_roman", "macroman_apple", {{0x7F, 0}, {0xBD, 0x2126}}},
    };
    for (const codec_case &c : cases) {
        // The script prints one decimal number per line for codes 1 to 255. Bytes the codec cannot
        // decode print 0, the same value our vectors use for an unassigned code, so both cases
        // compare directly.
        std::string out = python(std::string("import sys\nfor b in range(1,256):\n") +
                                 "  try: print(ord(bytes([b]).decode(\"" + c.codec + "\")))\n" +
                                 "  except UnicodeDecodeError: print(0)");
        // An absent interpreter and a failing script both give empty output. Testing for the
        // interpreter first turns the former into a skip and leaves the latter as a failure.
        if (access("/usr/bin/python3", X_OK) != 0)
            KIV_SKIP_UNLESS_REQUIRED() << "python3 not available";
        ASSERT_FALSE(out.empty()) << "the Python oracle failed";
        int enc = kiv_pdc_find_encoding(core, c.name, nullptr);
        ASSERT_GE(enc, 0) << c.name;
        pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(ev->codes[0], 0);
        const char *p = out.c_str();
        for (int b = 1; b < 256; ++b) {
            // strtol skips the preceding newline and moves p behind the number it read, so pass b
            // of the loop reads the number printed for code b. One missing line would shift the
            // values after it.
            int v = static_cast<int>(strtol(p, const_cast<char **>(&p), 10));
            for (const auto &ch : c.changes)
                if (ch.first == b)
                    v = ch.second;
            EXPECT_EQ(ev->codes[b], v) << c.name << " code " << b;
        }
    }
}

TEST_F(CoreTest, StatedTablesAndDerivedNames)
{
    // A value and a glyph name are separate facts. An unassigned code has value 0 and the name
    // .notdef, but a code with a value may have .notdef too: 0x85 in "host" holds U+0085, for
    // which no glyph name is expected.
    struct {
        const char *name;
        int code;
        int value;
        const char *glyph;
    } cases[] = {
        {"macroman", 0xDB, 0x00A4, "currency"},
        {"macroman", 0xBD, 0, ".notdef"},
        {"macroman", 0xF0, 0, ".notdef"},
        {"macroman", 0x7F, 0, ".notdef"},
        {"macroman_apple", 0xDB, 0x20AC, "Euro"},
        {"macroman_euro", 0xF0, 0xF8FF, "apple"},
        {"ebcdic", 0x15, 0x000A, ".notdef"},
        {"ebcdic", 0x25, 0x0085, ".notdef"},
        {"ebcdic", 0xC1, 0x0041, "A"},
        {"ebcdic_winansi", 0x20, 0x20AC, "Euro"},
        {"pdfdoc", 0x18, 0x02D8, "breve"},
        {"pdfdoc", 0xA0, 0x20AC, "Euro"},
        {"pdfdoc", 0x09, 0x0009, ".notdef"},
        {"stdenc", 0x27, 0x2019, "quoteright"},
        {"stdenc", 0x85, 0x0085, ".notdef"},
        {"macexpert", 0x61, 0xF761, "Asmall"},
        {"iso8859-6", 0x31, 0x0661, "afii57393"},
        {"ascii", 0xE4, 0, ".notdef"},
        {"ascii", 0x41, 0x41, "A"},
        {"winansi_pdf", 0x7F, 0x2022, "bullet"},
        {"winansi_pdf", 0x9D, 0x2022, "bullet"},
        {"basicebcdic", 0x4A, 0, ".notdef"},
        {"host", 0x85, 0x85, ".notdef"},
        {"auto", 0xE4, 0xE4, "adieresis"},
    };
    for (const auto &c : cases) {
        int enc = kiv_pdc_find_encoding(core, c.name, nullptr);
        pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
        ASSERT_NE(ev, nullptr) << c.name;
        EXPECT_EQ(ev->codes[c.code], c.value) << c.name << " " << c.code;
        EXPECT_STREQ(ev->chars[c.code], c.glyph) << c.name << " " << c.code;
    }
    int enc = kiv_pdc_find_encoding(core, "host", nullptr);
    // The names "host" and "auto" are aliases: both must lead to the same encoding number, whose
    // vector carries the real name.
    EXPECT_STREQ(kiv_pdc_get_encoding_vector(core, enc)->apiname, "iso8859-1");
    EXPECT_EQ(kiv_pdc_find_encoding(core, "auto", nullptr), enc);
    EXPECT_EQ(kiv_pdc_find_encoding(core, "cp1252", nullptr), pdc_winansi);
    EXPECT_EQ(kiv_pdc_find_encoding(core, "unicode", nullptr), pdc_unicode);
    // Unicode has an encoding number but no 256-entry vector, so code that takes a vector from a
    // number must be ready for null here.
    EXPECT_EQ(kiv_pdc_get_encoding_vector(core, pdc_unicode), nullptr);
    EXPECT_EQ(kiv_pdc_get_encoding_isstdflag(core, pdc_winansi), 1);
}

TEST_F(CoreTest, StackNumbersAndReverseLookup)
{
    // Encodings beyond the fixed ones receive numbers from pdc_firstvarenc upwards as they are
    // first requested. Asking again must return the number already given, and the next new
    // encoding takes the number after it.
    int a = kiv_pdc_get_encoding(core, "iso8859-5", nullptr, 0);
    EXPECT_GE(a, pdc_firstvarenc);
    EXPECT_EQ(kiv_pdc_get_encoding(core, "iso8859-5", nullptr, 0), a);
    int b = kiv_pdc_get_encoding(core, "cp1250", nullptr, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(kiv_pdc_get_pdf_encoding_code(core, "Win1250Encoding"), b);
    // The two directions are not inverse: this PDF name leads to pdc_winansi_pdf, while
    // pdc_winansi also reports WinAnsiEncoding as its PDF name.
    EXPECT_EQ(kiv_pdc_get_pdf_encoding_code(core, "WinAnsiEncoding"), pdc_winansi_pdf);
    EXPECT_EQ(kiv_pdc_get_pdf_encoding_code(core, "1250"), pdc_invalidenc);
    EXPECT_STREQ(kiv_pdc_get_pdf_encoding_name(pdc_winansi), "WinAnsiEncoding");

    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, pdc_winansi_pdf);
    // The bullet fills several codes of this encoding, 0x7F and 0x9D among them; the reverse
    // lookup must settle on 127.
    EXPECT_EQ(kiv_pdc_get_encoding_bytecode(core, ev, 0x2022), 127);
    EXPECT_EQ(kiv_pdc_get_encoding_bytecode(core, ev, 0x20AC), 0x80);
    EXPECT_EQ(kiv_pdc_get_encoding_bytecode(core, ev, 0x41), 0x41);
    // Value 0 marks unassigned codes, so looking it up must fail with -1 and not return the first
    // empty slot.
    EXPECT_EQ(kiv_pdc_get_encoding_bytecode(core, ev, 0), -1);
    EXPECT_EQ(kiv_pdc_get_encoding_bytecode(core, ev, 0x4E00), -1);
    pdc_encodingvector *mac = kiv_pdc_get_encoding_vector(core, pdc_macroman);
    // The target vector comes before the source vector. Byte 0xE4 in the source is U+00E4, which
    // the Mac encoding keeps at 0x8A.
    EXPECT_EQ(kiv_pdc_transform_bytecode(core, mac, ev, 0xE4), 0x8A); // adieresis

    // With a last argument of 0 the failure comes back as pdc_invalidenc, with the error number
    // left in the core for the caller to read. With 1 the same failure is raised.
    EXPECT_EQ(kiv_pdc_get_encoding(core, "nosuch", nullptr, 0), pdc_invalidenc);
    EXPECT_EQ(kiv_pdc_get_errnum(core), 1552);
    EXPECT_EQ(raised([&] { kiv_pdc_get_encoding(core, "nosuch", nullptr, 1); }), 1552);
    EXPECT_STREQ(kiv_pdc_get_user_encoding(core, a, 0), "iso8859-5");
    // A non-zero code page decides the name, whatever encoding number is passed with it.
    EXPECT_STREQ(kiv_pdc_get_user_encoding(core, 0, 932), "cp932");
    EXPECT_STREQ(kiv_pdc_get_user_encoding(core, pdc_unicode, 0), "unicode");
}

TEST_F(CoreTest, UnicodeRangeAndTemporaryEncodings)
{
    // A single start value covers all 256 codes by plain offset: 0x0400 + 0x41 gives U+0441.
    int enc = kiv_pdc_get_encoding(core, "U+0400", nullptr, 0);
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->codes[0x41], 0x0441);
    EXPECT_STREQ(ev->chars[0x41], "afii10083");
    // With two start values each covers 128 codes. Code 0x41 falls in the first half and stays
    // U+0041; code 0x80 opens the second half, so its offset is 0 and it becomes U+0400.
    enc = kiv_pdc_get_encoding(core, "U+0000 U+0400", nullptr, 0);
    ev = kiv_pdc_get_encoding_vector(core, enc);
    EXPECT_EQ(ev->codes[0x41], 0x41);
    EXPECT_EQ(ev->codes[0x80], 0x0400);
    // A run of 256 codes from U+FF01 would end at U+10000; the request must be refused.
    EXPECT_EQ(kiv_pdc_get_encoding(core, "U+FF01", nullptr, 0), pdc_invalidenc);
    // This reserved name yields a vector with nothing assigned, not an error.
    enc = kiv_pdc_get_encoding(core, "__temp__enc__", nullptr, 0);
    ev = kiv_pdc_get_encoding_vector(core, enc);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->codes[0x41], 0);
}

TEST_F(DataDirTest, EncodingFiles)
{
    // Lines in this form hold a glyph name, a code in hex or decimal and optionally a Unicode
    // value. A name without a known value is given the first private one, and an explicit value
    // wins over the name: code 67 becomes U+263A although the name is A.
    write("mine.enc", "% comment\nAring 0x41\nzzprivate 66\nA 67 0x263A\n");
    int enc = kiv_pdc_get_encoding(core, "mine", nullptr, 0);
    pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->codes[0x41], 0xC5);
    EXPECT_EQ(ev->codes[66], PDC_PUA_FIRST);
    EXPECT_STREQ(ev->chars[66], "zzprivate");
    EXPECT_EQ(ev->codes[67], 0x263A);
    EXPECT_TRUE(ev->flags & PDC_ENC_ALLOCCHARS);

    // In the second form the Unicode value comes first. The code without 0x is decimal, so the
    // second line fills slot 41, not slot 0x41.
    write("vals.enc", "0x20AC 0x80\n0x0041 41\n");
    enc = kiv_pdc_get_encoding(core, "vals", nullptr, 0);
    ev = kiv_pdc_get_encoding_vector(core, enc);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->codes[0x80], 0x20AC);
    EXPECT_STREQ(ev->chars[0x80], "Euro");
    EXPECT_EQ(ev->codes[41], 0x41);

    // The two line forms cannot be mixed in one file. The first line settles on values, so the
    // named second line is the one quoted in the error message.
    write("bad.enc", "0x0041 65\nAring 197\n");
    EXPECT_EQ(raised([&] { kiv_pdc_get_encoding(core, "bad", nullptr, 1); }), 1551);
    EXPECT_NE(strstr(kiv_pdc_get_errmsg(core), "(line 'Aring 197')"), nullptr);
}

TEST_F(DataDirTest, DoubleByteCodePages)
{
    // Each line maps a one-byte or two-byte code to a Unicode value, all in hex without a prefix.
    // The last line has a code but no value, and the file must still load.
    write("cp9001.txt", "41 0041\n8140 3000\n8141 3001\n81FF 4E00\n82\n");
    int cp = 0;
    // A multi-byte code page has no encoding number of its own: the result is pdc_unicode and the
    // page number arrives through the pointer. Callers need both.
    EXPECT_EQ(kiv_pdc_get_encoding(core, "cp9001", &cp, 0), pdc_unicode);
    EXPECT_EQ(cp, 9001);
    pdc_mbencoding *mb = kiv_pdc_get_mb_encoding(core, 9001);
    ASSERT_NE(mb, nullptr);
    const uint8_t text[] = {0x41, 0x81, 0x41, 0x81, 0x3F, 0x81};
    int i = 0;
    EXPECT_EQ(kiv_pdc_get_mb_next_unicode(mb, text, &i, 6), 0x41);
    // The index goes in at the first byte of a character and comes back at the last byte consumed.
    // Starting at 1, the pair 81 41 leaves it at 2, so the caller steps on by one to reach the
    // next character.
    i = 1;
    EXPECT_EQ(kiv_pdc_get_mb_next_unicode(mb, text, &i, 6), 0x3001);
    EXPECT_EQ(i, 2);
    i = 3; // trail byte below the page
    EXPECT_EQ(kiv_pdc_get_mb_next_unicode(mb, text, &i, 6), 0);
    i = 5; // string ends after the lead byte
    EXPECT_EQ(kiv_pdc_get_mb_next_unicode(mb, text, &i, 6), 0);
    EXPECT_EQ(kiv_pdc_find_encoding(core, "cp9001", &cp), pdc_unicode);

    // a page whose first line is not its lowest trail byte is refused
    write("cp9002.txt", "8150 3000\n8140 3001\n");
    EXPECT_EQ(raised([&] { kiv_pdc_get_encoding(core, "cp9002", nullptr, 1); }), 1551);
    // A file that fails to load must leave no half-filled code page behind for later lookups.
    EXPECT_EQ(kiv_pdc_get_mb_encoding(core, 9002), nullptr);
    write("cp9003.txt", "41 0041 0042\n");
    EXPECT_EQ(raised([&] { kiv_pdc_get_encoding(core, "cp9003", nullptr, 1); }), 1551);
}

// Text in a double-byte code page converts through the loaded code-page file; the file and the
// expected text come from Python's cp932 codec.
TEST_F(DataDirTest, CodePageTextConverts)
{
    // Only lead bytes 0x82 and 0x93 are written, enough for the three double-byte characters of
    // the sample. Trail bytes run from 0x40 to 0xFC, and pairs the codec does not define are left
    // out of the table.
    std::string table = python(
        "import codecs\n"
        "for b in range(0x20, 0x7F): print(\"%02X %04X\" % (b, "
        "ord(bytes([b]).decode(\"cp932\"))))\n"
        "for lead in (0x82, 0x93):\n"
        "  for t in range(0x40, 0xFD):\n"
        "    try: print(\"%02X%02X %04X\" % (lead, t, ord(bytes([lead, t]).decode(\"cp932\"))))\n"
        "    except UnicodeDecodeError: pass\n");
    if (access("/usr/bin/python3", X_OK) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "python3 not available";
    ASSERT_FALSE(table.empty()) << "the Python oracle failed";
    write("cp932.txt", table);
    int cp = 0;
    ASSERT_EQ(kiv_pdc_get_encoding(core, "cp932", &cp, 1), pdc_unicode);
    ASSERT_EQ(cp, 932);

    std::string sample = "Hi \xE3\x81\x82\xE3\x82\x8A\xE6\x97\xA5"; // Hi, two kana, one kanji
    std::string sjis = python(
        "import sys; sys.stdout.buffer.write(\"Hi \\u3042\\u308a\\u65e5\".encode(\"cp932\"))");
    // Three ASCII bytes and three characters of two bytes each.
    ASSERT_EQ(sjis.size(), 9u);
    int outformat = pdc_utf8;
    char *out = nullptr;
    int outlen = 0;
    // The converter returns an error number, 0 for success, where many other calls here raise. On
    // success the output buffer belongs to the caller, who releases it with kiv_pdc_free.
    ASSERT_EQ(kiv_pdc_convert_string(core, pdc_bytes, cp, nullptr, nullptr, sjis.data(),
                                     static_cast<int>(sjis.size()), &outformat, nullptr, &out,
                                     &outlen, 0, false),
              0)
        << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outlen)), sample);
    kiv_pdc_free(core, out);

    // names in the code page
    char *name = kiv_pdc_convert_name_ext(core, sjis.c_str(), 0, pdc_unicode, cp, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, sample.c_str());
    kiv_pdc_free(core, name);

    // a lead byte at the end has no value: the policy decides
    pdc_char_callback cb{};
    // Under this policy the stray lead byte turns into one replacement character, and the failure
    // is still counted in the callback structure.
    cb.policy = PDC_POLICY_REPLACE;
    cb.replchar = '?';
    outformat = pdc_utf8;
    ASSERT_EQ(kiv_pdc_convert_string(core, pdc_bytes, cp, nullptr, &cb, "A\x82", 2, &outformat,
                                     nullptr, &out, &outlen, 0, false),
              0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outlen)), "A?");
    EXPECT_EQ(cb.nfailures, 1);
    kiv_pdc_free(core, out);
    cb.policy = PDC_POLICY_ERROR;
    // Trail byte 0x30 lies below 0x40, where the table's trail bytes start. The message must show
    // lead and trail byte together as one code.
    EXPECT_EQ(kiv_pdc_convert_string(core, pdc_bytes, cp, nullptr, &cb, "A\x82\x30", 3, &outformat,
                                     nullptr, &out, &outlen, 0, false),
              1556);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Code x8230 has no Unicode value in encoding 'cp932'");

    // a code page that was never loaded
    EXPECT_EQ(kiv_pdc_convert_string(core, pdc_bytes, 936, nullptr, nullptr, "A", 1, &outformat,
                                     nullptr, &out, &outlen, 0, false),
              1552);
    EXPECT_STREQ(kiv_pdc_get_errmsg(core), "Couldn't find encoding 'cp936'");
}

TEST_F(CoreTest, PrivateGlyphNames)
{
    // Inserting a name twice returns the value of the first insertion, so a private value is not
    // used up by repetition.
    EXPECT_EQ(kiv_pdc_insert_glyphname(core, "myglyph"), PDC_PUA_FIRST);
    EXPECT_EQ(kiv_pdc_insert_glyphname(core, "myglyph"), PDC_PUA_FIRST);
    EXPECT_EQ(kiv_pdc_glyphname2unicode(core, "myglyph"), PDC_PUA_FIRST);
    EXPECT_STREQ(kiv_pdc_unicode2glyphname(core, PDC_PUA_FIRST), "myglyph");
    // With a last argument of 0 a name of the form uniXXXX keeps the value it spells. With 1 it is
    // forced into the private range and takes the next free value there, one after myglyph.
    EXPECT_EQ(kiv_pdc_register_glyphname(core, "uni0416", 0, 0), 0x0416);
    EXPECT_EQ(kiv_pdc_register_glyphname(core, "uni0417", 0, 1), PDC_PUA_FIRST + 1);
    EXPECT_STREQ(kiv_pdc_insert_unicode(core, 0x4E00), "uni4E00");
    // The Adobe Glyph List gives this name a sequence of two characters, so no single value
    // exists: the result is 0, as distinct from -1 for an unknown name.
    EXPECT_EQ(kiv_pdc_glyphname2unicode(core, "dalethatafpatah"), 0);
    EXPECT_EQ(kiv_pdc_glyphname2unicode(core, "nosuch"), -1);
    EXPECT_EQ(kiv_pdc_glyphname2utf32(core, "u1F600"), 0x1F600);
    uint16_t out[PDC_MAX_UVLIST];
    // U+1F600 lies beyond 16 bits and takes a surrogate pair, D83D DE00, hence two units.
    EXPECT_EQ(kiv_pdc_glyphname2utf16(core, "u1F600", out), 2);
    EXPECT_EQ(out[1], 0xDE00);
}

TEST_F(CoreTest, PrivateRangeEndsAtF5FF)
{
    char name[16];
    int last = 0;
    // Uses up the private range, one new name for each value. Only the final result is compared:
    // if a value had been skipped or given twice, the last name would not land on PDC_PUA_LAST.
    for (int i = PDC_PUA_FIRST; i <= PDC_PUA_LAST; ++i) {
        snprintf(name, sizeof name, "g%d", i);
        last = kiv_pdc_register_glyphname(core, name, 0, 1);
    }
    EXPECT_EQ(last, PDC_PUA_LAST);
    // no value past the range, and no wrap to 0 or into U+F600
    for (int i = 0; i < 70000; i += 1000)
        EXPECT_EQ(kiv_pdc_register_glyphname(core, "more", 0, 1), 0);
    // Once the range is full a new name gets 0 and must not be stored either, which the lookup on
    // the next line confirms.
    EXPECT_EQ(kiv_pdc_insert_glyphname(core, "another"), 0);
    EXPECT_EQ(kiv_pdc_glyphname2unicode(core, "another"), -1);
}

TEST_F(CoreTest, LangEncoding)
{
    const char *saved[] = {getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG")};
    // The strings are copied because later setenv and unsetenv calls may invalidate the pointers
    // from getenv. After that the pointers serve only to tell whether a variable was set.
    std::string keep[3];
    for (int i = 0; i < 3; ++i)
        keep[i] = saved[i] ? saved[i] : "";
    struct {
        const char *lang;
        int expect; // -1: by name below
        const char *name;
    } cases[] = {
        {"de_DE.ISO8859-1", -1, "iso8859-1"},
        {"en_US.UTF-8", pdc_unicode, nullptr},
        {"C", -1, "ascii"},
        {"cs_CZ.ISO-8859-2", -1, "iso8859-2"},
        {"de_DE", -1, "iso8859-1"},
        {"ru_RU.CP1251", -1, "cp1251"},
    };
    for (const auto &c : cases) {
        // LC_ALL and LC_CTYPE take precedence over LANG, so both are removed to let the value
        // under test decide.
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("LANG", c.lang, 1);
        int enc = kiv_pdc_find_lang_encoding(core);
        if (c.name == nullptr) {
            EXPECT_EQ(enc, c.expect) << c.lang;
        } else {
            pdc_encodingvector *ev = kiv_pdc_get_encoding_vector(core, enc);
            ASSERT_NE(ev, nullptr) << c.lang;
            EXPECT_STREQ(ev->apiname, c.name) << c.lang;
        }
    }
    // A codeset that matches no known encoding raises an error; there is no silent fallback.
    setenv("LANG", "xx_XX.KOI9", 1);
    EXPECT_EQ(raised([&] { kiv_pdc_find_lang_encoding(core); }), 1560);
    const char *vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // Variables that were not set before are removed again, since an empty value is not the same
    // as an absent one.
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(vars[i], keep[i].c_str(), 1);
        else
            unsetenv(vars[i]);
    }
}

TEST_F(DataDirTest, GlyphListsAndMappings)
{
    // Values are hex and may be bare or carry an x or 0x prefix. Several values on one line make a
    // sequence, and a value above FFFF such as 1F600 comes out as two UTF-16 units.
    write("my.gl", "% comment\nA 41 42\nB 1F600\nAacute.sc F7E1\nc_t 0063 0074\nD x0621 0x0622\n");
    pdc_gliststack *stack = kiv_pdc_new_gliststack(core);
    pdc_glyph_mapping_parms parms{"my", pdc_gl_allglyphs, nullptr, nullptr, 0, 0, 0};
    pdc_glyph_mapping *m = kiv_pdc_new_glyph_mapping(core, stack, &parms, 1);
    uint16_t out[PDC_MAX_UVLIST];
    EXPECT_EQ(kiv_pdc_execute_glyph_mapping(core, 0, "A", m, out), 2);
    EXPECT_EQ(out[1], 0x42);
    EXPECT_EQ(kiv_pdc_execute_glyph_mapping(core, 0, "B", m, out), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(kiv_pdc_execute_glyph_mapping(core, 1, "B", m, out), 0);
    EXPECT_EQ(kiv_pdc_execute_glyph_mapping(core, 0, "C", m, out), 0);
    EXPECT_EQ(kiv_pdc_execute_glyph_mapping(core, 0, "D", m, out), 2);
    EXPECT_EQ(out[0], 0x0621);
    EXPECT_EQ(out[1], 0x0622);
    // the list is used by the resolver before the standard rules
    int cls[PDC_MAX_UVLIST];
    EXPECT_EQ(kiv_pdc_resolve_glyphname(core, "c_t", 0x1F, &m, 1, out, cls), 2);
    EXPECT_EQ(cls[0], PDC_GLC_MAPPING);
    // Several lookups have gone through the mapping, yet the list is held once on the stack.
    EXPECT_EQ(kiv_pdc_gliststack_count(stack), 1);
    kiv_pdc_delete_glyph_mapping(core, m);

    // A list that cannot be found is tolerated when the last argument is 0: the mapping is still
    // created, with an empty list name and its condition turned back to pdc_gl_singleglyph.
    parms.listname = "missing";
    m = kiv_pdc_new_glyph_mapping(core, stack, &parms, 0);
    EXPECT_STREQ(kiv_pdc_get_mapp_listname(m), "");
    EXPECT_EQ(kiv_pdc_get_mapp_glcondition(m), pdc_gl_singleglyph);
    kiv_pdc_delete_glyph_mapping(core, m);

    write("nine.gl", "A 1 2 3 4 5 6 7 8 9\n");
    write("dup.gl", "A 41\nB 42\nA 43\n");
    write("xx.gl", "A xx41\n");
    write("lonex.gl", "A x\n");
    // The order matters: dup comes last because the message checked after the loop is the one its
    // error leaves in the core.
    for (const char *name : {"nine", "xx", "lonex", "dup"}) {
        parms.listname = name;
        m = kiv_pdc_new_glyph_mapping(core, stack, &parms, 1);
        // Creating the mapping succeeds even for a malformed list; the error surfaces at the first
        // search. A repeated name has its own error number, separate from the one for bad values.
        EXPECT_EQ(raised([&] { kiv_pdc_search_name_in_glyphlist(core, "A", m, out); }),
                  strcmp(name, "dup") == 0 ? 1571 : 1570)
            << name;
        kiv_pdc_delete_glyph_mapping(core, m);
    }
    EXPECT_NE(strstr(kiv_pdc_get_errmsg(core), "Glyph name 'A' already defined"), nullptr);
    // The stack goes last, after the mappings that were created on it.
    kiv_pdc_delete_gliststack(stack);
}

TEST_F(CoreTest, GlyphRules)
{
    // Each row takes a prefix off the name and reads the rest in the given base as a code of the
    // encoding. g300 gives nothing because 300 exceeds 255. The prefix "?" accepts a65 and b65 but
    // not 165, which starts with a digit. With "unicode" the number itself is the character, so
    // g20AC is U+20AC.
    struct {
        const char *prefix;
        int base;
        const char *encoding;
        const char *name;
        int expect;
    } cases[] = {
        {"g", pdc_nb_dec, "winansi", "g65", 0x41},     {"g", pdc_nb_dec, "winansi", "g300", 0},
        {"g", pdc_nb_hex, "winansi", "g41", 0x41},     {"g", pdc_nb_dec, "winansi", "h65", 0},
        {"?", pdc_nb_dec, "winansi", "a65", 0x41},     {"?", pdc_nb_dec, "winansi", "b65", 0x41},
        {"?", pdc_nb_dec, "winansi", "165", 0},        {"", pdc_nb_ascii, "winansi", "x", 'x'},
        {"g", pdc_nb_hex, "unicode", "g20AC", 0x20AC}, {"g", pdc_nb_none, "winansi", "g65", 0},
    };
    for (const auto &c : cases) {
        pdc_glyph_mapping_parms parms{nullptr, 0, c.encoding, c.prefix, c.base, 0, 0};
        pdc_glyph_mapping *m = kiv_pdc_new_glyph_mapping(core, nullptr, &parms, 1);
        uint16_t out[PDC_MAX_UVLIST];
        int n = kiv_pdc_execute_glyph_mapping(core, 0, c.name, m, out);
        // When nothing matched, out has not been filled, so the count is tested before the first
        // unit is read.
        EXPECT_EQ(n ? out[0] : 0, c.expect) << c.prefix << " " << c.name;
        kiv_pdc_delete_glyph_mapping(core, m);
    }
    // The known code decides between the bases: g12 with code 18 must be hex, since 0x12 is 18,
    // and with code 12 decimal. The letter in gA leaves hex alone, and g123 settles on decimal, as
    // 0x123 is 291. Code 5 fits neither reading, so the result is 1 and the format stays open
    // until the final flag makes it decimal.
    struct {
        const char *name;
        int code;
        int final;
        int result;
        const char *format;
    } detect[] = {
        {"g12", 18, 0, 0, "hex"}, {"gA", 0, 0, 0, "hex"},   {"g123", 0, 0, 0, "dec"},
        {"g12", 12, 0, 0, "dec"}, {"g12", 5, 0, 1, "auto"}, {"g12", 5, 1, 0, "dec"},
    };
    for (const auto &d : detect) {
        pdc_glyph_mapping_parms parms{nullptr, 0, "winansi", "g", pdc_nb_auto, 0, 0};
        pdc_glyph_mapping *m = kiv_pdc_new_glyph_mapping(core, nullptr, &parms, 1);
        EXPECT_TRUE(kiv_pdc_is_mapp_auto_numformat(m));
        EXPECT_EQ(kiv_pdc_detect_mapp_numformat(d.name, m, d.code, d.final), d.result) << d.name;
        EXPECT_STREQ(kiv_pdc_get_mapp_numformat(m), d.format) << d.name << " " << d.code;
        // Detection overwrites the format inside the mapping. Restoring it brings back "auto", so
        // the same mapping can be used for another detection.
        kiv_pdc_restore_mapp_numformat(m);
        EXPECT_STREQ(kiv_pdc_get_mapp_numformat(m), "auto");
        kiv_pdc_delete_glyph_mapping(core, m);
    }
}

} // namespace
