// The KIVML writer: output rules in tables, the dialects, DocInfo, and the failure paths through
// the public interface. Every document written here is parsed by expat.
#include "kiv_xml.h"
#include "kivlib.h"
#include "pc_file.h"
#include "pc_format.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <expat.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// The fixture macro must expand to a string literal, since it is joined to the folder name at
// compile time. The trailing slash lets tests append a bare file name or a subfolder such as
// page/.
const std::string fixtures = KIV_FIXTURE_DIR "/kivml/";

// Well-formed (namespaces included) by expat; the error text otherwise.
std::string xml_error(const std::string &doc)
{
    // The separator argument turns on expat's namespace handling, so a prefix that no element
    // declares is an error here, while the plain parser in parsed_text accepts it. An empty result
    // from this function therefore means more than balanced tags.
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    std::string err;
    // The last argument marks the buffer as the whole document. Because of it an element left open
    // at the end is an error, and so is an empty string. A caller that expects no error text thus
    // also proves that something was written.
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
        err = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(p));
    XML_ParserFree(p);
    return err;
}

// The character data of <r>text</r> as expat reads it.
std::string parsed_text(const std::string &doc)
{
    std::string text;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &text);
    // Expat may deliver one run of text in several calls, for instance around a character
    // reference or a line feed, so the handler appends and never assigns. The lambda captures
    // nothing, as it must convert to a C function pointer; the string reaches it as user data.
    XML_SetCharacterDataHandler(p, [](void *u, const XML_Char *s, int n) {
        static_cast<std::string *>(u)->append(s, static_cast<size_t>(n));
    });
    // On a parse error the text gathered so far is thrown away for a marker, so a half-read
    // document can't match an expected value by chance.
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
        text = "<parse error>";
    XML_ParserFree(p);
    return text;
}

// Stands in for the writer's clock so that two runs of the same steps can be compared byte for
// byte. The return value is the length of the text without its terminator: two characters for D:,
// fourteen digits and the Z make 17, and it must change together with the format.
int fixed_clock(char *buf, size_t size)
{
    snprintf(buf, size, "D:20260102030405Z");
    return 17;
}

// Reads in binary so that line ends and odd bytes arrive as written. A file that is missing gives
// an empty string, not an error, so callers that need to tell the two apart have to test for the
// file themselves.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Reserves a unique name for one test. The file exists, empty, from construction on, and its
// descriptor is closed at once because the writer opens the path itself. The destructor ignores
// the result of unlink, so a run that has already removed the file does no harm.
struct temp_file {
    std::string path;
    temp_file()
    {
        char name[] = "/tmp/kivml-test-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~temp_file() { unlink(path.c_str()); }
};

// ---- escaping -----------------------------------------------------------------------------

std::string rep(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Each row is checked three ways with the same escaped string placed in an attribute and in
// content: the exact bytes, the text expat reads back, and well-formedness with namespaces. One
// escaped form has to serve both places, which is why quotes are escaped even in content.
TEST(KivmlEscape, EveryByteClass)
{
    struct row {
        std::string in, escaped, parsed;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Malformed UTF-8 costs one replacement per byte, so the three bytes of the encoded surrogate
    // give three. U+FFFE and U+FFFF are properly encoded but not allowed in XML, so they cost one
    // per character: six bytes, two replacements. The row with a NUL passes its length, since a
    // plain literal would end at the NUL.
    const row rows[] = {
        {"plain ASCII 0-9", "plain ASCII 0-9", "plain ASCII 0-9"},
        {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\nd"}, // a parser folds CR into LF
        {std::string("n\0l", 3), "n&#xFFFD;l", "n" + fffd + "l"},
        {"\x01\x08\x0b\x0c\x0e\x1f", rep("&#xFFFD;", 6), rep(fffd, 6)},
        {"\x7f", "\x7f", "\x7f"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9d\x90\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9d\x90\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9d\x90\x80"},
        {"\x80", "&#xFFFD;", fffd},                    // lone continuation byte
        {"\xc0\x80", "&#xFFFD;&#xFFFD;", fffd + fffd}, // overlong NUL
        {"\xe0\x80\xaf", "&#xFFFD;&#xFFFD;&#xFFFD;", fffd + fffd + fffd},
        {"\xed\xa0\x80", "&#xFFFD;&#xFFFD;&#xFFFD;", fffd + fffd + fffd}, // a surrogate
        {"\xf5\x80\x80\x80", "&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;", fffd + fffd + fffd + fffd},
        {"\xe2\x82", "&#xFFFD;&#xFFFD;", fffd + fffd},                 // cut short
        {"\xef\xbf\xbe\xef\xbf\xbf", "&#xFFFD;&#xFFFD;", fffd + fffd}, // U+FFFE, U+FFFF
        {"]]>", "]]&gt;", "]]>"},
    };
    int checked = 0;
    for (const row &r : rows) {
        std::string out;
        kiv_xml_escape(out, r.in);
        EXPECT_EQ(out, r.escaped) << r.in;
        // parsed_text collects character data only, so the copy in the attribute can affect this
        // check just by making the parse fail.
        EXPECT_EQ(parsed_text("<r a=\"" + out + "\">" + out + "</r>"), r.parsed) << r.in;
        EXPECT_EQ(xml_error("<r a=\"" + out + "\">" + out + "</r>"), "") << r.in;
        ++checked;
    }
    // Guards against rows that drop out of the table unnoticed. The number has to follow when a
    // row is added or removed.
    EXPECT_EQ(checked, 15);
}

// Text strings (DocInfo, attachment names): a language mark (ESC, a code of one or two units or
// its letters, ESC) is dropped whole; an ESC that no mark closes is dropped alone and the text
// after it kept, in both byte orders and in UTF-8.
TEST(KivmlText, LanguageMarksAndEscapesNeverClosed)
{
    constexpr uint16_t E = 0x1B;
    struct mark_case {
        std::vector<uint16_t> units;
        const char *out;
    };
    // 0x656E is the letters e and n packed into one unit. When no second ESC follows, it is kept
    // as the character U+656E, which is E6 95 AE in UTF-8. That literal is split before BCDEF
    // because those letters are hex digits and would be drawn into the escape. Five letters
    // between two ESCs are too long for a mark, so both ESCs go and abcde stays.
    const std::vector<mark_case> cases = {
        {{'A', E, 0x656E, E, 'B'}, "AB"},
        {{'A', E, 'e', 'n', 'U', 'S', E, 'B'}, "AB"},
        {{E, 'x', E, E, 'y', E, 'Z'}, "Z"},
        {{'A', E, 0x656E, 'B', 'C', 'D', 'E', 'F'},
         "A\xE6\x95\xAE"
         "BCDEF"},
        {{'A', E, 'a', 'b', 'c', 'd', 'e', E, 'B'}, "AabcdeB"},
        {{'A', E, 'e', 'n', E, 'B', E, 'x'}, "ABx"},
        {{'A', 'B', E}, "AB"},
    };
    for (const mark_case &c : cases) {
        for (bool be : {true, false}) {
            // The byte order mark selects how the text is decoded, and the units after it must be
            // laid out to match. The unit 0x656E becomes 65 6E after FE FF and 6E 65 after FF FE,
            // and both must decode to the same result.
            std::string raw = be ? "\xFE\xFF" : "\xFF\xFE";
            for (uint16_t u : c.units) {
                raw += static_cast<char>(be ? u >> 8 : u & 0xFF);
                raw += static_cast<char>(be ? u & 0xFF : u >> 8);
            }
            EXPECT_EQ(kiv_xml_pdf_text(nullptr, raw), c.out) << c.out << (be ? " BE" : " LE");
        }
    }
    // EF BB BF marks the text as UTF-8. The literals are broken after each ESC because a following
    // e or a, or a B, is a hex digit and would otherwise become part of the escape.
    const std::vector<std::pair<std::string, const char *>> utf8 = {
        {"\xEF\xBB\xBF"
         "A\x1B"
         "en\x1B"
         "B",
         "AB"},
        {"\xEF\xBB\xBF"
         "A\x1B"
         "enUS\x1B"
         "B",
         "AB"},
        {"\xEF\xBB\xBF"
         "A\x1B"
         "en Title",
         "Aen Title"},
        {"\xEF\xBB\xBF"
         "A\x1B"
         "abcde\x1B"
         "B",
         "AabcdeB"},
    };
    for (const auto &[raw, out] : utf8)
        EXPECT_EQ(kiv_xml_pdf_text(nullptr, raw), out);
}

// A CDATA section can't contain its own end marker, so the marker is divided over two sections:
// ]]> is written as ]]]]><![CDATA[>. Expat joins neighbouring sections again, so the parsed text
// has to equal the input. The test adds the outer delimiters itself, because kiv_xml_cdata writes
// only what stands between them.
TEST(KivmlEscape, CdataSplitsEndMarkers)
{
    struct row {
        std::string in, parsed;
    };
    // The last row expects the replacement character back from expat for both bad bytes. It has to
    // be written as raw bytes, because a character reference inside CDATA is not resolved and
    // would come back as literal text.
    const row rows[] = {
        {"plain <tags> & stuff", "plain <tags> & stuff"},
        {"]]>", "]]>"},
        {"a]]>b]]>c", "a]]>b]]>c"},
        {"]]]>", "]]]>"},
        {"]] >", "]] >"},
        {"x\x01y\xff", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
    };
    for (const row &r : rows) {
        std::string out;
        kiv_xml_cdata(out, r.in);
        std::string doc = "<r><![CDATA[" + out + "]]></r>";
        EXPECT_EQ(xml_error(doc), "") << r.in;
        EXPECT_EQ(parsed_text(doc), r.parsed) << r.in;
    }
    // The explicit length of 3 keeps the leading zero byte in the string. Each byte must give two
    // lower-case digits, so 00 keeps both of its zeros.
    EXPECT_EQ(kiv_xml_hex(std::string("\x00\xff\x10", 3)), "00ff10");
}

// ---- numbers and elements of one writer -------------------------------------------------------

struct writer_fixture {
    KIV *kiv = KIV_new();
    xml_struct w;
    writer_fixture(int version, bool ptfrun)
    {
        w.pdc = kiv->core;
        w.version = version;
        kiv->core->ptfrun = ptfrun ? 1 : 0;
        w.out = kiv_pdc_fopen(kiv->core, "xml_struct", "XML ", nullptr, 64, PDC_FILE_WRITE);
    }
    // The output file is closed while the core still exists. The member w is destroyed only after
    // this body has run, when KIV_delete has already taken the core away, so no file may be left
    // in it for its own destructor to act on.
    ~writer_fixture()
    {
        kiv_pdc_fclose(w.out);
        w.out = nullptr; // the core goes before the writer
        KIV_delete(kiv);
    }
    // The bytes are copied into a string by their length before kiv_pdc_freset touches the file.
    // The returned text therefore doesn't depend on what happens to the file afterwards.
    std::string output()
    {
        size_t n = 0;
        const unsigned char *d = kiv_pdc_freadall(w.out, &n);
        std::string s(reinterpret_cast<const char *>(d), n);
        kiv_pdc_freset(w.out, 64);
        return s;
    }
};

TEST(KivmlNumbers, FormatsUnderBothSettings)
{
    struct row {
        bool ptfrun;
        const char *fmt;
        double v;
        const char *want;
    };
    // 2.5 and 0.25 are exact in binary and so are true ties. Without ptfrun 2.5 goes to the even
    // neighbour 2; with it ties go away from zero, to 3, -3, 0.3 and -0.3. A result of minus zero
    // loses its sign under %.0f, but -0.001 under %.2f stays -0.00. Infinity is written as nan,
    // just as NaN is.
    const row rows[] = {
        {false, "%.2f", 12.345678, "12.35"},
        {false, "%.2f", NAN, "nan"},
        {false, "%.0f", -0.4, "0"},
        {false, "%.2f", -0.001, "-0.00"},
        {false, "%.4g", 718.0, "718"},
        {false, "%.4g", 0.123456, "0.1235"},
        {false, "%.5g", 612.0, "612"},
        {false, "%.0f", 2.5, "2"},
        {true, "%.0f", 2.5, "3"},
        {true, "%.0f", -2.5, "-3"},
        {true, "%.1f", 0.25, "0.3"},
        {true, "%.1f", -0.25, "-0.3"},
        {true, "%.0f", -0.4, "0"},
        {true, "%.0f", INFINITY, "nan"},
        {true, "%.1f", 595.276, "595.3"},
    };
    for (const row &r : rows) {
        writer_fixture f(3, r.ptfrun);
        xml_printf(&f.w, r.fmt, r.v);
        EXPECT_EQ(f.output(), r.want) << r.fmt << " " << r.v << " ptfrun " << r.ptfrun;
    }
    // the pairs the writer picks
    writer_fixture normal(3, false), whole(3, true);
    // Under ptfrun coordinates lose their decimals while metrics and page sizes keep exactly one.
    // The document tests below show the effect: a page 300 wide is written as 300 normally and as
    // 300.0 with ptfrun, and its box coordinates as 20 or 150.
    EXPECT_STREQ(xml_fmt_coord(&normal.w), "%.2f");
    EXPECT_STREQ(xml_fmt_coord(&whole.w), "%.0f");
    EXPECT_STREQ(xml_fmt_metric(&normal.w), "%.4g");
    EXPECT_STREQ(xml_fmt_metric(&whole.w), "%.1f");
    EXPECT_STREQ(xml_fmt_pagesize(&normal.w), "%.5g");
    EXPECT_STREQ(xml_fmt_pagesize(&whole.w), "%.1f");
}

TEST(KivmlNumbers, Angles)
{
    struct row {
        bool ptfrun;
        double angle;
        const char *want;
    };
    // An angle next to zero writes no attribute at all. One close enough to -180 is written as
    // 180: -179.98 is, -179.9 is not. With ptfrun the angle is first rounded to a whole number, so
    // -179.6 becomes -180 and then 180, while -179.4 stays at -179 and 44.5 goes up to 45.
    const row rows[] = {
        {false, 0.0000005, ""},           {false, -0.000001, ""},
        {false, 90, " a=\"90\""},         {false, -179.98, " a=\"180\""},
        {false, -179.9, " a=\"-179.9\""}, {false, 12.34567, " a=\"12.35\""},
        {true, -179.6, " a=\"180\""},     {true, -179.4, " a=\"-179\""},
        {true, 44.5, " a=\"45\""},        {false, -180, " a=\"180\""},
        {false, 180, " a=\"180\""},
    };
    for (const row &r : rows) {
        writer_fixture f(3, r.ptfrun);
        xml_fill_angle(f.kiv, &f.w, "a", r.angle);
        EXPECT_EQ(f.output(), r.want) << r.angle;
    }
}

// The rule knows angles of [-180, 180] only: 181 would be written as it is, -181 not as 180; an
// angle outside is an internal error, and nothing is written.
TEST(KivmlNumbers, AnglesOutsideTheirRangeAreRefused)
{
    // The values lie just past both limits, far outside, and at the two special cases. NaN
    // compares false with every number, so a check that only asks for "below -180 or above 180"
    // would let it through; it must be refused like the others.
    const double bad[] = {180.02, -180.01, 359.99, -540, std::nan(""), HUGE_VAL};
    int refused = 0;
    for (double angle : bad) {
        writer_fixture f(3, false);
        // kiv_pdc_try answers true when the call raised, and only then is the error number read. A
        // call that wrongly succeeds gives 0 and fails the comparison, and the output check below
        // shows whether part of an attribute was written before the error.
        const int err = kiv_pdc_try(f.kiv->core, [&] { xml_fill_angle(f.kiv, &f.w, "a", angle); })
                            ? kiv_pdc_get_errnum(f.kiv->core)
                            : 0;
        EXPECT_EQ(err, 1926) << angle;
        EXPECT_EQ(f.output(), "") << angle;
        refused += err == 1926;
    }
    EXPECT_EQ(refused, 6);
}

TEST(KivmlStack, IndentationAndLineFeeds)
{
    struct row {
        int version;
        std::vector<kiv_xml_id> open; // opened closed, then all closed again
        const char *want;
    };
    // Structural elements such as Document, Pages and Word stand at the left margin, and
    // indentation grows by one blank per level only below them: Text in Word gets one blank, while
    // Glyph under Table, Row, Cell and Para gets four. In version 3 Text and Glyph close on their
    // own line; version 2 puts a blank between the Text tags.
    const row rows[] = {
        {3,
         {XE_Document, XE_Pages, XE_Page, XE_Content, XE_Word, XE_Text},
         "<Document>\n<Pages>\n<Page>\n<Content>\n<Word>\n <Text></Text>\n</Word>\n</Content>\n"
         "</Page>\n</Pages>\n</Document>\n"},
        {3,
         {XE_Document, XE_Pages, XE_Resources, XE_Fonts, XE_Font},
         "<Document>\n<Pages>\n<Resources>\n<Fonts>\n <Font>\n </Font>\n</Fonts>\n"
         "</Resources>\n</Pages>\n</Document>\n"},
        {3,
         {XE_Table, XE_Row, XE_Cell, XE_Para, XE_Glyph},
         "<Table>\n <Row>\n  <Cell>\n   <Para>\n    <Glyph></Glyph>\n   </Para>\n  </Cell>\n"
         " </Row>\n</Table>\n"},
        {2,
         {XE_Page, XE_Structure, XE_Word, XE_Text},
         "<Page>\n<Structure>\n<Word>\n <Text> </Text>\n</Word>\n</Structure>\n</Page>\n"},
        {3, {XE_DocInfo, XE_Encryption}, "<DocInfo>\n <Encryption>\n </Encryption>\n</DocInfo>\n"},
    };
    for (const row &r : rows) {
        writer_fixture f(r.version, false);
        // Each start tag is completed as it is opened, and xml_stop_all then closes the levels
        // from the innermost outward. The check on indent below proves that every push was matched
        // by a pop.
        for (kiv_xml_id id : r.open)
            xml_start_level(f.kiv, &f.w, id, 1);
        xml_stop_all(f.kiv, &f.w);
        EXPECT_EQ(f.output(), r.want);
        EXPECT_TRUE(f.w.indent.empty());
    }
    // empty elements: Glyph and Text without a line feed unless the version is exactly 2
    for (int version : {0, 1, 2, 3, 4}) {
        writer_fixture f(version, false);
        xml_start_level(f.kiv, &f.w, XE_Word, 1);
        // The final 0 leaves the start tag unfinished, as it must be for xml_stop_empty_level to
        // end it with a slash. Where Glyph is followed by no line feed, the blank before Box in
        // the expected text is Box's own indentation.
        xml_start_level(f.kiv, &f.w, XE_Glyph, 0);
        xml_stop_empty_level(&f.w);
        xml_start_level(f.kiv, &f.w, XE_Box, 0);
        xml_stop_empty_level(&f.w);
        xml_stop_all(f.kiv, &f.w);
        EXPECT_EQ(f.output(), version == 2 ? "<Word>\n <Glyph/>\n <Box/>\n</Word>\n"
                                           : "<Word>\n <Glyph/> <Box/>\n</Word>\n")
            << version;
    }
}

// The loop asks for five levels more than the limit, so exactly the last five calls must raise.
// Both stacks have to stay at the limit afterwards, and the closed document must still parse,
// which shows that a refused level neither pushes anything nor leaves a stray start tag.
TEST(KivmlStack, DepthIsBounded)
{
    writer_fixture f(3, false);
    int raised = 0;
    for (int i = 0; i < KIV_XML_MAX_DEPTH + 5; ++i) {
        if (kiv_pdc_try(f.kiv->core, [&] { xml_start_level(f.kiv, &f.w, XE_Table, 1); }))
            ++raised;
    }
    EXPECT_EQ(raised, 5);
    EXPECT_EQ(f.w.levels.size(), static_cast<size_t>(KIV_XML_MAX_DEPTH));
    EXPECT_EQ(f.w.indent.size(), static_cast<size_t>(KIV_XML_MAX_DEPTH));
    xml_stop_all(f.kiv, &f.w);
    EXPECT_EQ(xml_error(f.output()), "");
}

// ---- whole documents through the public interface --------------------------------------------

struct run_result {
    // Empty when the output is gone or isn't a regular file, so a test of the text alone can't
    // tell a removed file from an empty one.
    std::string xml;
    int errnum = 0; // of an error that reached the caller's frame
    std::string errmsg;
    int open_result = 0;
};

enum step_kind { STEP_PAGE, STEP_TRAILER, STEP_CLOSE };
// One call on an open document. Page and pageopt matter to STEP_PAGE only; the trailer is
// requested through the same function with page 0 and its own option. Pageopt is a bare pointer,
// so a string built at run time must outlive the run that uses the step.
struct step {
    step_kind kind;
    int page = 0;
    const char *pageopt = "";
};

// The steps with the KIVML written to path.
run_result run_steps_into(const std::string &path, const std::string &file,
                          const std::string &docopt, const std::vector<step> &steps,
                          const char *globalopt = "")
{
    // The clock is set for the whole process, not for one engine object, so it is put back at the
    // end of the run. Otherwise later tests would inherit the fixed time.
    kiv_xml_set_clock(fixed_clock);
    run_result r;
    KIV *kiv = KIV_new();
    const std::string options = "kivml={filename={" + path + "} " + docopt + "}";
    volatile int doc = -1;
    // An error that reaches the caller leaves the whole lambda, so the steps after it are not
    // carried out. With a trailer requested twice, for example, the second request raises and the
    // closing step never runs; KIV_delete then ends the document.
    if (KIV_guard(kiv, [&] {
            KIV_set_option(kiv, globalopt);
            doc = KIV_open_document(kiv, file.c_str(), 0, options.c_str());
            r.open_result = doc;
            if (doc >= 0) {
                for (const step &s : steps) {
                    if (s.kind == STEP_PAGE)
                        KIV_process_page(kiv, doc, s.page, s.pageopt);
                    else if (s.kind == STEP_TRAILER)
                        KIV_process_page(kiv, doc, 0, "kivml={trailer}");
                    else
                        KIV_close_document(kiv, doc);
                }
            }
        }) != 0) {
        r.errnum = KIV_get_errnum(kiv);
        r.errmsg = KIV_get_errmsg(kiv);
    }
    // A failed open answers with a negative handle without raising, so the guard reports success
    // and the error has to be fetched here.
    if (r.open_result < 0) {
        r.errnum = KIV_get_errnum(kiv);
        r.errmsg = KIV_get_errmsg(kiv);
    }
    // The engine object goes before the file is read, so that r.xml includes whatever is still
    // written while an unclosed document is taken down.
    KIV_delete(kiv);
    kiv_xml_set_clock(nullptr);
    struct stat st {
    };
    // a device (/dev/full) holds no document to read back
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        r.xml = slurp(path);
    return r;
}

run_result run_steps(const std::string &file, const std::string &docopt,
                     const std::vector<step> &steps, const char *globalopt = "")
{
    // The file lives until the return, by which time its text has been copied into the result.
    // Tests that need the path or the file itself call run_steps_into with a temp_file of their
    // own.
    temp_file out;
    return run_steps_into(out.path, file, docopt, steps, globalopt);
}

const std::vector<step> all_pages = {{STEP_PAGE, 1}, {STEP_PAGE, 2}, {STEP_TRAILER}, {STEP_CLOSE}};

// The search moves on by one character after each hit, so overlapping occurrences would all be
// counted. The tags and messages searched for here can't overlap themselves.
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

TEST(KivmlDocument, DialectsOfVersionsZeroToFour)
{
    struct row {
        int version;
        bool doctype, pages, lower_creation, custombinary, glyph_lf;
    };
    // below 3: the version-2 form; exactly 2: the version-2 behaviours
    const row rows[] = {
        {0, true, false, false, true, false}, {1, true, false, false, true, false},
        {2, true, false, false, false, true}, {3, false, true, true, true, false},
        {4, false, true, true, true, false},
    };
    for (const row &r : rows) {
        run_result res = run_steps(fixtures + "docinfo.pdf", "version=" + std::to_string(r.version),
                                   {{STEP_PAGE, 1, "granularity=glyph kivml={glyphdetails={all}}"},
                                    {STEP_TRAILER},
                                    {STEP_CLOSE}});
        const std::string &x = res.xml;
        SCOPED_TRACE(r.version);
        EXPECT_EQ(xml_error(x), "");
        EXPECT_EQ(res.errnum, 0) << res.errmsg;
        // Presence is compared with the flag from the table, so each check also fails when a form
        // turns up in a version that must not have it.
        EXPECT_EQ(x.find("<!DOCTYPE KIV SYSTEM") != std::string::npos, r.doctype);
        EXPECT_EQ(x.find("<Pages>") != std::string::npos, r.pages);
        EXPECT_EQ(x.find("<Creation platform=") != std::string::npos, r.lower_creation);
        EXPECT_EQ(x.find("<Creation Platform=") != std::string::npos, !r.lower_creation);
        EXPECT_EQ(x.find("<CustomBinary key=\"Bin\">00ff10</CustomBinary>") != std::string::npos,
                  r.custombinary);
        EXPECT_EQ(x.find("<Custom key=\"Bin\">00ff10</Custom>") != std::string::npos,
                  !r.custombinary);
        EXPECT_EQ(x.find("<Metadata> <![CDATA[") != std::string::npos, r.version < 3);
        EXPECT_EQ(x.find("<Content granularity=\"glyph\"") != std::string::npos, r.version >= 3);
        EXPECT_EQ(x.find("<Structure>") != std::string::npos, r.version < 3);
        if (r.version < 3) {
            EXPECT_NE(x.find("width=\"8.66\" text=\"H\"/>"), std::string::npos);
        }
        EXPECT_EQ(x.find("text=\"H\"/>\n") != std::string::npos, r.glyph_lf);
        EXPECT_EQ(x.substr(x.size() - 7), "</KIV>\n");
    }
}

TEST(KivmlDocument, DocInfoKindsAndOrder)
{
    run_result res = run_steps(fixtures + "docinfo.pdf", "", all_pages);
    ASSERT_EQ(xml_error(res.xml), "");
    const size_t a = res.xml.find("<DocInfo>\n"), b = res.xml.find("</DocInfo>\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // The standard keys come first in alphabetical order, then the custom keys in theirs, then the
    // binary ones. Bin would sort between Alpha and Zeta but follows both. The comparison covers
    // the whole element, so an extra entry or a changed order fails too. The PDF dates appear in
    // ISO form with their time zone written out.
    EXPECT_EQ(res.xml.substr(a, b - a),
              "<DocInfo>\n"
              "<Author>A\xc3\xbcth\xc3\xb6r</Author>\n"
              "<CreationDate>2024-01-02T03:04:05+01:00</CreationDate>\n"
              "<ModDate>2025-06-07T08:09:10+00:00</ModDate>\n"
              "<Producer>pdfwriter.py</Producer>\n"
              "<Subject>ctrl&#xFFFD;&#xFFFD;\xcb\x9c"
              "end</Subject>\n"
              "<Title>Title (with) &lt;markup&gt; &amp; &apos;quotes&apos;</Title>\n"
              "<Custom key=\"Alpha\">custom &lt;first&gt;</Custom>\n"
              "<Custom key=\"Zeta\">custom last</Custom>\n"
              "<CustomBinary key=\"Bin\">00ff10</CustomBinary>\n");
    // switched off: DocInfo goes, Metadata and Options stay
    run_result off = run_steps(fixtures + "docinfo.pdf", "elements={docinfo=false}", all_pages);
    EXPECT_EQ(off.xml.find("<DocInfo>"), std::string::npos);
    EXPECT_NE(off.xml.find("<Metadata>"), std::string::npos);
    EXPECT_NE(off.xml.find("<Options>"), std::string::npos);
    run_result noopt = run_steps(fixtures + "docinfo.pdf", "elements={options=false docxmp=false}",
                                 all_pages, "ptfrun=true");
    EXPECT_EQ(noopt.xml.find("<Options>"), std::string::npos);
    EXPECT_EQ(noopt.xml.find("<Metadata>"), std::string::npos);
    EXPECT_NE(noopt.xml.find("<DocInfo>"), std::string::npos);
    EXPECT_EQ(count(noopt.xml, "\t<!-- PTF checksum off -->\n"), 2u); // Creation, Options
    // whole numbers: page sizes with one decimal, coordinates without
    EXPECT_NE(noopt.xml.find("<Page number=\"1\" width=\"300.0\" height=\"200.0\">"),
              std::string::npos);
    EXPECT_NE(noopt.xml.find("<Box llx=\"20\" lly=\"150\" urx=\"47\" ury=\"162\"/>"),
              std::string::npos);
    // a repeated key is written once
    run_result dup = run_steps(fixtures + "docinfo_dup.pdf", "", {{STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(xml_error(dup.xml), "");
    EXPECT_EQ(count(dup.xml, "<Title>"), 1u) << dup.xml;
    EXPECT_EQ(dup.xml.find("Empty"), std::string::npos);
    EXPECT_EQ(xml_error(noopt.xml), "");
}

TEST(KivmlDocument, Metadata)
{
    run_result good = run_steps(fixtures + "docinfo.pdf", "", all_pages);
    // up to and including the packet's end tag only
    EXPECT_NE(good.xml.find("</x:xmpmeta>\n</Metadata>\n"), std::string::npos);
    EXPECT_EQ(good.xml.find("trailing text"), std::string::npos);
    // This packet has an unclosed element and also contains ]]>, so it can't be copied as it is.
    // The default version reports an Exception and keeps the bytes as hex, which nothing in them
    // can break. Version 2, tested last, keeps them as text in CDATA with the end marker divided.
    run_result bad = run_steps(fixtures + "bad_xmp.pdf", "", {{STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(xml_error(bad.xml), "");
    const size_t m = bad.xml.find("<Metadata>\n <Exception errnum=\"");
    ASSERT_NE(m, std::string::npos) << bad.xml;
    const std::string hex =
        kiv_xml_hex("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF>unclosed ]]> </x:xmpmeta>");
    EXPECT_NE(bad.xml.find(" <InvalidMetadata>" + hex + "</InvalidMetadata>\n</Metadata>\n", m),
              std::string::npos);
    // accepted by the XMP parser or not, a packet that cannot stand inside the document is not
    // copied into it
    run_result outer = run_steps(fixtures + "xmp_outer_ns.pdf", "", {{STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(xml_error(outer.xml), "");
    EXPECT_NE(outer.xml.find("<InvalidMetadata>"), std::string::npos) << outer.xml;
    // a stream that decodes to 200 MB is read no further than the limit
    run_result huge = run_steps(KIV_FIXTURE_DIR "/hostile/xmp_text_value_200mb.pdf", "",
                                {{STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(xml_error(huge.xml), "");
    // The limit's name must appear in the output, and the next check shows that the Metadata
    // element was still closed properly, with Options following directly.
    EXPECT_NE(huge.xml.find("KIV_XML_MAX_METADATA"), std::string::npos);
    EXPECT_NE(huge.xml.find("</Metadata>\n<Options>"), std::string::npos);
    run_result v2 =
        run_steps(fixtures + "bad_xmp.pdf", "version=2", {{STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(xml_error(v2.xml), "");
    EXPECT_NE(v2.xml.find("unclosed ]]]]><![CDATA[> </x:xmpmeta>"), std::string::npos);
}

TEST(KivmlFailures, Paths)
{
    // a page past the end: an empty Page with the Exception, the next pages go on
    run_result past = run_steps(fixtures + "docinfo.pdf", "",
                                {{STEP_PAGE, 5}, {STEP_PAGE, 2}, {STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(xml_error(past.xml), "");
    EXPECT_EQ(past.errnum, 0);
    EXPECT_NE(past.xml.find("<Page number=\"5\" width=\"0\" height=\"0\">\n<Content "),
              std::string::npos);
    EXPECT_NE(past.xml.find("<Exception errnum=\"8206\">Invalid page number 5</Exception>\n"
                            "</Page>\n<Page number=\"2\" width=\"300\""),
              std::string::npos);

    // the trailer twice: 8602 reaches the caller, nothing more is written
    run_result twice = run_steps(fixtures + "docinfo.pdf", "",
                                 {{STEP_PAGE, 1}, {STEP_TRAILER}, {STEP_TRAILER}, {STEP_CLOSE}});
    // The closing step after the second trailer is never reached, because the error has left the
    // guard. Finding one end tag of the root shows that deleting the engine object doesn't finish
    // the document a second time.
    EXPECT_EQ(twice.errnum, 8602);
    EXPECT_EQ(xml_error(twice.xml), "");
    EXPECT_EQ(count(twice.xml, "</KIV>"), 1u);

    // close without the trailer: a further failed Page, the Exception twice, 8604 to the caller
    run_result notrailer = run_steps(fixtures + "docinfo.pdf", "", {{STEP_PAGE, 1}, {STEP_CLOSE}});
    EXPECT_EQ(notrailer.errnum, 8604);
    EXPECT_EQ(xml_error(notrailer.xml), "");
    EXPECT_NE(notrailer.xml.find("<Page number=\"1\" width=\"0\" height=\"0\">"),
              std::string::npos);
    // One of the two stands inside the extra failed Page and the other directly under the root,
    // after Document has been closed. The check that follows pins the position of the second.
    EXPECT_EQ(count(notrailer.xml,
                    "<Exception errnum=\"8604\">Trailer must be retrieved before closing the "
                    "document</Exception>"),
              2u);
    EXPECT_TRUE(notrailer.xml.ends_with("</Document>\n<Exception errnum=\"8604\">Trailer must be "
                                        "retrieved before closing the document</Exception>\n"
                                        "</KIV>\n"));

    // close after a failed last page: the trailer is written, nothing raised
    run_result lastfail =
        run_steps(fixtures + "broken_page.pdf", "", {{STEP_PAGE, 1}, {STEP_PAGE, 2}, {STEP_CLOSE}});
    EXPECT_EQ(lastfail.errnum, 0) << lastfail.errmsg;
    EXPECT_EQ(xml_error(lastfail.xml), "");
    EXPECT_TRUE(lastfail.xml.ends_with("</Resources>\n</Pages>\n</Document>\n</KIV>\n"))
        << lastfail.xml;

    // broken content: the Exception inside the Page, the document goes on
    for (const char *g : {"glyph", "word", "line"}) {
        // The string is declared in the loop body because the steps hold only its c_str pointer,
        // which has to stay valid until run_steps returns.
        const std::string opt = std::string("granularity=") + g;
        run_result broken = run_steps(fixtures + "broken_page.pdf", "",
                                      {{STEP_PAGE, 1, opt.c_str()},
                                       {STEP_PAGE, 2, opt.c_str()},
                                       {STEP_PAGE, 3, opt.c_str()},
                                       {STEP_TRAILER},
                                       {STEP_CLOSE}});
        EXPECT_EQ(broken.errnum, 0) << g;
        EXPECT_EQ(xml_error(broken.xml), "") << g;
        const size_t p2 = broken.xml.find("<Page number=\"2\"");
        const size_t p3 = broken.xml.find("<Page number=\"3\" width=\"300\"");
        ASSERT_NE(p2, std::string::npos) << g;
        ASSERT_NE(p3, std::string::npos) << g;
        // Cuts out everything from the start of page 2 to the start of page 3, so an Exception
        // belonging to another page can't satisfy the checks. The width in the search for page 3
        // also shows that this page was opened normally after the failure.
        const std::string page2 = broken.xml.substr(p2, p3 - p2);
        EXPECT_NE(page2.find("<Exception errnum=\""), std::string::npos) << page2;
        EXPECT_NE(page2.find("8210"), std::string::npos) << page2;
        EXPECT_TRUE(page2.ends_with("</Exception>\n</Page>\n")) << page2;
        // the page after it is written in full (glyph by glyph at glyph granularity)
        const bool third = broken.xml.find("three", p3) != std::string::npos ||
                           broken.xml.find(">e</Glyph>", p3) != std::string::npos;
        EXPECT_TRUE(third) << g;
    }

    // version 2: a page error ends the document and reaches the caller
    run_result v2 =
        run_steps(fixtures + "broken_page.pdf", "version=2",
                  {{STEP_PAGE, 1}, {STEP_PAGE, 2}, {STEP_PAGE, 3}, {STEP_TRAILER}, {STEP_CLOSE}});
    EXPECT_EQ(v2.errnum, 8210);
    EXPECT_EQ(xml_error(v2.xml), "");
    EXPECT_EQ(v2.xml.find("Page three"), std::string::npos);
    EXPECT_TRUE(v2.xml.ends_with("</Exception>\n</KIV>\n"));
}

TEST(KivmlFailures, StartAndDeclaration)
{
    run_result none = run_steps(fixtures + "docinfo.pdf", "encodingname=_none", all_pages);
    EXPECT_TRUE(none.xml.starts_with("<?xml version=\"1.0\"?>\n"));
    EXPECT_EQ(xml_error(none.xml), "");
    run_result latin = run_steps(fixtures + "docinfo.pdf", "encodingname=UTF-8", all_pages);
    EXPECT_TRUE(latin.xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));

    // a writer that cannot start fails the open and leaves nothing under the handle
    KIV *kiv = KIV_new();
    // The handles start at -2, a value the open doesn't give here, so a call that never ran can't
    // be mistaken for a refused open, which answers -1.
    int first = -2, second = -2, errnum = 0, result = 0;
    temp_file out;
    const std::string good = "kivml={filename={" + out.path + "}}";
    if (KIV_guard(kiv, [&] {
            first = KIV_open_document(kiv, (fixtures + "docinfo.pdf").c_str(), 0,
                                      "kivml={filename={/nonexistent-dir/x.kivml}}");
            errnum = KIV_get_errnum(kiv);
            second = KIV_open_document(kiv, (fixtures + "docinfo.pdf").c_str(), 0, good.c_str());
            result = KIV_process_page(kiv, second, 1, "");
            KIV_process_page(kiv, second, 0, "kivml={trailer}");
            KIV_close_document(kiv, second);
        }) != 0)
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    EXPECT_EQ(first, -1);
    EXPECT_NE(errnum, 0);
    // The second open must receive handle 0. Had the failed open kept its place, the number would
    // be higher.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(xml_error(slurp(out.path)), "");
    // a refused call answers -1
    int refused = 0;
    // Handle 7 was never opened, so closing it raises and ends the guard. The next call is made
    // outside any guard and on document 0, which is closed by now, and has to answer with a value.
    // Refused stays 0 if the close raises nothing, which fails the check.
    if (KIV_guard(kiv, [&] { KIV_close_document(kiv, 7); }) != 0)
        refused = KIV_process_page(kiv, 0, 1, "");
    EXPECT_EQ(refused, -1);
    KIV_delete(kiv);
}

// The steps in a child process whose files may hold limit bytes (SIGXFSZ ignored: a write past
// the limit fails as on a full disk); the error that reached the caller, as the child saw it.
run_result run_steps_limited(const std::string &path, rlim_t limit, const std::string &file,
                             const std::string &docopt, const std::vector<step> &steps)
{
    // The file-size limit and the signal setting belong to a process, so a child takes them on and
    // the test program keeps its own. Only the error number and message come back through the
    // pipe; xml stays empty, and callers read the file themselves if they need it.
    run_result r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // By default this signal would end the child at the first write past the limit. Ignored,
        // the write returns an error instead, which the system describes as "File too large", the
        // text the test looks for. The limit concerns files and not pipes, so the report below
        // gets through even with a limit of 0.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        const run_result c = run_steps_into(path, file, docopt, steps);
        const std::string said = std::to_string(c.errnum) + "\n" + c.errmsg;
        const ssize_t n = write(fds[1], said.data(), said.size());
        // _exit leaves without running exit handlers or flushing buffers copied from the parent,
        // which would otherwise be done twice. Status 3 tells the parent that the report was not
        // written in full.
        _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 3);
    }
    // The parent has to give up its copy of the writing end, or the read loop would never see the
    // end of the data. Reading to the end before waitpid also keeps the child from blocking on a
    // full pipe.
    close(fds[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.find('\n') == std::string::npos) {
        r.errnum = -1;
        r.errmsg = "the child ended with status " + std::to_string(status);
        return r;
    }
    // The number ends at the first line feed and everything after it is the message, so a message
    // may contain line feeds itself. The check above has made sure that there is one.
    r.errnum = std::stoi(said.substr(0, said.find('\n')));
    r.errmsg = said.substr(said.find('\n') + 1);
    return r;
}

// A file that cannot take the document (a file-size limit, a full device, a folder that is a
// file): the write error reaches the caller, at whichever call the output failed, and no cut
// file is left behind; with room for it, the document is what an unlimited run writes.
TEST(KivmlFailures, OutputThatCannotTakeTheDocument)
{
    const struct {
        const char *file, *docopt;
        std::vector<step> steps;
    } cases[] = {
        {"docinfo.pdf", "", all_pages},
        {"docinfo.pdf", "version=2", all_pages},
        {"docinfo.pdf",
         "",
         {{STEP_PAGE, 1, "granularity=glyph kivml={glyphdetails={all}}"},
          {STEP_PAGE, 2, "granularity=glyph"},
          {STEP_TRAILER},
          {STEP_CLOSE}}},
        // ended by an Exception: close without the trailer, a version-2 page error
        {"docinfo.pdf", "", {{STEP_PAGE, 1, "granularity=glyph"}, {STEP_CLOSE}}},
        {"broken_page.pdf", "version=2", {{STEP_PAGE, 1}, {STEP_PAGE, 2}, {STEP_CLOSE}}},
    };
    int cut = 0;
    for (const auto &c : cases) {
        temp_file whole_out;
        const run_result whole =
            run_steps_into(whole_out.path, fixtures + c.file, c.docopt, c.steps);
        const size_t size = whole.xml.size();
        ASSERT_GT(size, 1000u) << c.file;
        ASSERT_TRUE(whole.xml.ends_with("</KIV>\n")) << c.file;
        // Limits at the very start, one byte short of the end, and at 23 even steps between: a
        // document of 4800 bytes is cut at 200, 400 and so on up to 4600. That puts failures in
        // the header, in pages, in the trailer and at the last write. The minimum size checked
        // above keeps 100 below the end.
        std::vector<size_t> limits = {0, 1, 100, size - 1};
        for (size_t k = 1; k < 24; ++k)
            limits.push_back(size * k / 24);
        for (const size_t limit : limits) {
            SCOPED_TRACE(std::string(c.file) + " " + c.docopt + " limit " + std::to_string(limit));
            temp_file out;
            const run_result r =
                run_steps_limited(out.path, limit, fixtures + c.file, c.docopt, c.steps);
            // The last two cases end with an error of their own even in an unlimited run, 8604 and
            // 8210. Under a limit the write error has to be the one reported, and its message must
            // name the file and the system's reason.
            EXPECT_TRUE(r.errnum == 1057 || r.errnum == 1055) << r.errnum << " " << r.errmsg;
            EXPECT_NE(r.errmsg.find("'" + out.path + "'"), std::string::npos) << r.errmsg;
            EXPECT_NE(r.errmsg.find("File too large"), std::string::npos) << r.errmsg;
            struct stat st {
            };
            // The temp_file created this file before the run, so its absence shows that the writer
            // removed it. Its destructor then finds nothing to unlink, which it ignores.
            EXPECT_NE(lstat(out.path.c_str(), &st), 0) << "a cut file is left";
            ++cut;
        }
        // The limit is exactly the size of the unlimited document. That works although the file
        // name is part of the Options, because temp_file names all have the same length.
        temp_file roomy;
        const run_result r =
            run_steps_limited(roomy.path, size, fixtures + c.file, c.docopt, c.steps);
        EXPECT_EQ(r.errnum, whole.errnum) << r.errmsg;
        // the same document, but for the file's name in its Options
        std::string roomy_xml = slurp(roomy.path);
        // The loop ends because the replacement can't contain the name searched for: whole_out
        // still exists, so the two temporary names differ.
        for (size_t at; (at = roomy_xml.find(roomy.path)) != std::string::npos;)
            roomy_xml.replace(at, roomy.path.size(), whole_out.path);
        EXPECT_EQ(roomy_xml, whole.xml) << c.file;
    }
    // Five cases with 27 limits each make 135 cut runs, so this floor catches a table or a limit
    // list that has shrunk unnoticed.
    EXPECT_GE(cut, 100);

    // a full device: everything written is refused; and a folder that is a file
    const run_result full = run_steps_into("/dev/full", fixtures + "docinfo.pdf", "", all_pages);
    EXPECT_EQ(full.errnum, 1057) << full.errmsg;
    EXPECT_NE(full.errmsg.find("No space left on device"), std::string::npos) << full.errmsg;
    temp_file file;
    const run_result under =
        run_steps_into(file.path + "/out.kivml", fixtures + "docinfo.pdf", "", all_pages);
    EXPECT_LT(under.open_result, 0);
    EXPECT_NE(under.errnum, 0);
    EXPECT_EQ(slurp(file.path), "");
}

TEST(KivmlFailures, PasswordStaysOut)
{
    run_result enc = run_steps(fixtures + "encrypted.pdf", "", {});
    EXPECT_LT(enc.open_result, 0);
    EXPECT_EQ(enc.errnum, 8104);

    temp_file out;
    KIV *kiv = KIV_new();
    // The password is an option of the document, beside kivml and not inside it, so run_steps with
    // its fixed option string doesn't fit and the calls are written out. The first part of the
    // test has shown that the file doesn't open without it.
    const std::string opts =
        "password={kivml-user} kivml={filename={" + out.path + "}} keeppua=false";
    if (KIV_guard(kiv, [&] {
            int doc = KIV_open_document(kiv, (fixtures + "encrypted.pdf").c_str(), 0, opts.c_str());
            EXPECT_GE(doc, 0);
            KIV_process_page(kiv, doc, 1, "");
            KIV_process_page(kiv, doc, 0, "kivml={trailer}");
            KIV_close_document(kiv, doc);
        }) != 0)
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    KIV_delete(kiv);
    const std::string x = slurp(out.path);
    EXPECT_EQ(xml_error(x), "");
    EXPECT_EQ(x.find("kivml-user"), std::string::npos);
    EXPECT_NE(x.find("<Encryption algorithm="), std::string::npos);
    EXPECT_NE(x.find(" noprint=\"true\""), std::string::npos);
    EXPECT_NE(x.find("<Title>Secret title</Title>"), std::string::npos);
    EXPECT_NE(x.find("Hello"), std::string::npos);
    EXPECT_NE(x.find("<Options>password *** kivml="), std::string::npos) << x;
}

// A password given by mistake as a page option, wherever it stands in the list and however it
// is spelt, is masked in that page's Options as the document's Options mask it; the page fails
// as for any option the list does not know.
TEST(KivmlFailures, PasswordAsPageOptionIsMasked)
{
    // The spellings cover a value in braces, one after another option, a bare value with an option
    // behind it, mixed case with an index, and a blank before the value after nested braces. A
    // mask that looked for one fixed form would miss some of them.
    const char *const lists[] = {
        "password={kivml-secret}",
        "granularity=line password={kivml-secret}",
        "password=kivml-secret granularity=zone",
        "PassWord[12] {kivml-secret}",
        "granularity=word kivml={glyphdetails={all}} password {kivml-secret}",
    };
    std::vector<step> steps;
    for (const char *list : lists)
        steps.push_back({STEP_PAGE, 1, list});
    steps.push_back({STEP_TRAILER});
    steps.push_back({STEP_CLOSE});
    for (const char *version : {"", "version=2"}) {
        SCOPED_TRACE(version);
        const run_result r = run_steps(fixtures + "docinfo.pdf", version, steps);
        EXPECT_EQ(xml_error(r.xml), "");
        EXPECT_EQ(r.xml.find("kivml-secret"), std::string::npos) << r.xml;
        // version 2 ends the document at the first page error, before a Page is written
        const size_t pages = *version != 0 ? 0 : std::size(lists);
        const size_t errors = *version != 0 ? 1 : std::size(lists);
        // The counts work on a lower-case copy because one list spells the option PassWord. The
        // search for the secret itself was made on the original text.
        std::string lower = r.xml;
        for (char &ch : lower)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(count(lower, "<options>"), pages + 1) << r.xml;
        EXPECT_EQ(count(lower, "password ***"), pages) << r.xml;
        EXPECT_EQ(count(lower, "unknown option &apos;password&apos;"), errors) << r.xml;
    }
}

} // namespace

namespace
{

// Without a file name the output goes to the memory file, which the fuzz target reads back.
TEST(KivmlDocument, MemoryOutput)
{
    KIV *kiv = KIV_new();
    std::string xml, after_close;
    if (KIV_guard(kiv, [&] {
            int doc = KIV_open_document(kiv, (fixtures + "docinfo.pdf").c_str(), 0, "kivml={}");
            if (doc >= 0) {
                KIV_process_page(kiv, doc, 1, "");
                KIV_process_page(kiv, doc, 0, "kivml={trailer}");
                // The text has to be fetched between the trailer and the close, since the writer
                // that holds it is gone afterwards. Asking again with the closed handle must give
                // an empty string and not raise.
                xml = kiv_xml_memory_output(kiv, doc);
                KIV_close_document(kiv, doc);
                after_close = kiv_xml_memory_output(kiv, doc);
            }
        }) != 0)
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    KIV_delete(kiv);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    EXPECT_TRUE(xml.ends_with("</Pages>\n</Document>\n</KIV>\n"));
    EXPECT_EQ(xml_error(xml), "");
    EXPECT_EQ(after_close, ""); // the writer went with the document
}

} // namespace

namespace
{

// Deleting the engine object with the document open and no trailer completes the output and
// raises nothing (no caller frame would take it).
TEST(KivmlFailures, DeleteWithoutClose)
{
    temp_file out;
    KIV *kiv = KIV_new();
    const std::string opts = "kivml={filename={" + out.path + "}}";
    if (KIV_guard(kiv, [&] {
            int doc = KIV_open_document(kiv, (fixtures + "docinfo.pdf").c_str(), 0, opts.c_str());
            EXPECT_GE(doc, 0);
            EXPECT_EQ(KIV_process_page(kiv, doc, 1, "granularity=zone"), 1);
        }) != 0)
        ADD_FAILURE() << KIV_get_errmsg(kiv);
    // This call stands outside the guard, where an error would have no frame to go to. The output
    // still has to end as it does for a close without the trailer: error 8604 once in an extra
    // Page and once before the end of the root.
    KIV_delete(kiv);
    const std::string x = slurp(out.path);
    EXPECT_EQ(xml_error(x), "");
    EXPECT_NE(x.find("<Text>Hello KIVML"), std::string::npos);
    EXPECT_TRUE(x.ends_with("</Exception>\n</KIV>\n")) << x;
    EXPECT_EQ(count(x, "errnum=\"8604\""), 2u);
}

} // namespace

namespace
{

// Positions, widths and angles are compared exactly, without a tolerance. The writer and text
// retrieval must therefore hand out identical values, and not merely values that look equal once
// printed.
bool same_record(const KIV_char_info &a, const KIV_char_info &b)
{
    return a.uv == b.uv && a.type == b.type && a.unknown == b.unknown &&
           a.attributes == b.attributes && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.alpha == b.alpha && a.beta == b.beta && a.fontid == b.fontid &&
           a.fontsize == b.fontsize && a.textrendering == b.textrendering;
}

// Entry i of texts and entry i of records describe the same unit, so both walks below add to the
// two lists together.
struct unit_walk {
    std::vector<std::u16string> texts;
    std::vector<std::vector<KIV_char_info>> records;
    int errnum = 0; // after the walk
};

// Text and character retrieval of an open page, in UTF-16.
unit_walk retrieval_units(KIV *kiv, int page)
{
    unit_walk r;
    int len = 0;
    // The text format must be UTF-16 before this is called, since the pointer is read as 16-bit
    // units and len is taken as their number. The records of a unit are drained before the next
    // text is asked for. A null text ends the loop at the end of the page and on an error alike,
    // so the error number is kept to tell them apart.
    for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;) {
        r.texts.emplace_back(reinterpret_cast<const char16_t *>(t), static_cast<size_t>(len));
        r.records.emplace_back();
        for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, page)) != nullptr;)
            r.records.back().push_back(*c);
    }
    r.errnum = KIV_get_errnum(kiv);
    return r;
}

// What the page hands the KIVML writer.
unit_walk writer_units(KIV *kiv, int page, bool glyphs)
{
    unit_walk r;
    if (glyphs) {
        std::vector<KIV_char_info> records;
        // At glyph granularity the page hands over records only, so the text is put together here
        // from their uv values. The cast to 16 bits would cut a character beyond the BMP, and a
        // fixture with one would need a surrogate pair.
        while (kiv_page_next_glyph(kiv, page, &records)) {
            r.texts.emplace_back();
            for (const KIV_char_info &c : records)
                r.texts.back() += static_cast<char16_t>(c.uv); // the fixtures stay in the BMP
            r.records.push_back(records);
        }
    } else {
        kiv_page_units units;
        kiv_page_unit unit;
        while (kiv_page_next_unit(kiv, page, &units, &unit, true)) {
            r.texts.push_back(unit.text);
            r.records.push_back(unit.records);
        }
    }
    r.errnum = KIV_get_errnum(kiv);
    return r;
}

} // namespace

// The writer reads the page's units and glyph records apart from text retrieval: each unit has
// the text and records retrieval hands out, in the same order, and retrieval's cursor is left
// where it was (in word mode the same page is read by both, the writer first).
TEST(KivmlUnits, TheWritersUnitsAreTextRetrievals)
{
    // The least number of units in each row keeps the comparison from passing when both walks
    // return nothing.
    const struct {
        const char *file, *pageopt;
        size_t min_units;
    } cases[] = {
        {"page/dropcap.pdf", "granularity=word", 5},
        {"page/dropcap.pdf", "granularity=line", 2},
        {"page/dropcap_past_ratio.pdf", "granularity=word", 2},
        {"page/hyphen.pdf", "granularity=word", 5},
        {"page/hyphen.pdf", "granularity=zone contentanalysis={keephyphenglyphs=true}", 1},
        {"page/paragraphs.pdf", "granularity=line", 3},
        {"page/paragraphs.pdf", "granularity=zone", 1},
        {"page/paragraphs.pdf", "granularity=page", 1},
        {"page/rotated.pdf", "granularity=word topdown={output=true}", 2},
        {"page/subsup.pdf", "granularity=word", 2},
        {"page/trmodes.pdf", "granularity=glyph", 5},
        {"page/images.pdf", "granularity=glyph", 3},
        {"page/paragraphs.pdf", "granularity=glyph topdown={output=true}", 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.pageopt);
        // Tests whether the option string begins with this text, so a row in glyph mode must name
        // its granularity first.
        const bool glyphs = std::string(c.pageopt).rfind("granularity=glyph", 0) == 0;
        unit_walk writer, retrieval;
        KIV *kiv = KIV_new();
        ASSERT_NE(kiv, nullptr);
        const std::string file = fixtures + c.file;
        ASSERT_EQ(KIV_guard(kiv,
                            [&] {
                                kiv->textformat = KIV_TEXT_UTF16;
                                const int doc = KIV_open_document(kiv, file.c_str(), 0, "");
                                const int page = KIV_open_page(kiv, doc, 1, c.pageopt);
                                // The writer goes first on purpose. Outside glyph mode retrieval
                                // then uses the same page handle, so if the writer had moved
                                // retrieval's cursor, units would be missing from the second walk.
                                writer = writer_units(kiv, page, glyphs);
                                // glyph mode hands the glyphs out once: the page again
                                const int again =
                                    glyphs ? KIV_open_page(kiv, doc, 1, c.pageopt) : page;
                                retrieval = retrieval_units(kiv, again);
                            }),
                  0);
        KIV_delete(kiv);
        EXPECT_GE(writer.texts.size(), c.min_units);
        EXPECT_EQ(writer.errnum, 0);
        EXPECT_EQ(retrieval.errnum, 0);
        ASSERT_EQ(writer.texts.size(), retrieval.texts.size());
        for (size_t i = 0; i < writer.texts.size(); ++i) {
            // In glyph mode the writer's text was assembled by the test itself, so comparing it
            // would say little. The characters are still covered, because same_record compares uv.
            if (!glyphs) {
                EXPECT_TRUE(writer.texts[i] == retrieval.texts[i]) << "unit " << i;
            }
            ASSERT_EQ(writer.records[i].size(), retrieval.records[i].size()) << "unit " << i;
            for (size_t k = 0; k < writer.records[i].size(); ++k)
                EXPECT_TRUE(same_record(writer.records[i][k], retrieval.records[i][k]))
                    << "unit " << i << " record " << k;
        }
    }
}
