// The plug-in's settings: keywords and mode bits, the ".kivoptions" reader and writer, the
// element tree under them, search paths and the KIVML document options.
#include "config.h"
#include "pc_core.h"
#include "pc_optparse.h"
#include "ui_strings.h"
#include "xmltree.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kivplugin;

namespace
{

// The resource table ends with an entry whose text is null. An unknown id gives an empty string,
// so callers of the strings hook get a valid pointer in any case.
const char *english(int id)
{
    for (const UIString *p = englResources; p->text != nullptr; ++p)
        if (p->id == id)
            return p->text;
    return "";
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened yields an
// empty string and no error, so a test that relies on the contents should check the size first.
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncates, so one file name can be reused from case to case. The stream closes on return, so the
// text is on disk before a reader opens it.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Hooks without a host: identity paths, a fixed documents folder, the English strings.
class Config : public ::testing::Test
{
  protected:
    // Replaces the process-wide hooks with functions that read this fixture's fields. Because the
    // lambdas capture the fixture and not the values, a test can change a field halfway and the
    // next call sees it.
    void SetUp() override
    {
        // The whole structure is copied before a hook is changed, so TearDown can put all of them
        // back, including those a test sets itself.
        saved = ConfigServices();
        ConfigHooks &h = ConfigServices();
        h.defaultConfigurationPath = [this] { return defaultPath; };
        h.posixPath = [](const std::string &p) { return p; };
        h.documentsFolder = [] { return std::string("/home/u/Documents"); };
        // Kind 1 is the colon form of a path, kind 2 the slash form; other kinds have no
        // delimiter.
        h.delimiter = [](int k) { return std::string(k == 1 ? ":" : k == 2 ? "/" : ""); };
        h.strings = english;
        h.frontDocumentFileName = [this]() -> std::optional<std::string> { return frontName; };
        // The path is recorded before the failure is decided, so a test can count the attempts
        // that failed as well.
        h.hostPathString = [this](const std::string &p) -> std::optional<std::string> {
            hostPaths.push_back(p);
            if (hostFails)
                return std::nullopt;
            return p;
        };
        h.hostMajorVersion = [this] { return major; };
        h.resourcePath = [this] { return resource; };
        h.alertNote = [this](const std::string &t) { alerts.push_back(t); };
        // The process id and the test name keep folders apart when several test programs run at
        // once.
        dir = ::testing::TempDir() + "kivcfg" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string cmd = "mkdir -p '" + dir + "'";
        // A fatal failure in SetUp keeps the test body from running without its folder.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override
    {
        // The hooks must go back here, since the installed ones point into a fixture that is about
        // to be destroyed, and a later test would call into it.
        ConfigServices() = saved;
        std::string cmd = "rm -rf '" + dir + "'";
        std::system(cmd.c_str());
    }
    std::string file(const std::string &name, const std::string &text)
    {
        std::string p = dir + "/" + name;
        write_file(p, text);
        return p;
    }

    ConfigHooks saved;
    // With defaultPath empty a new collection finds no default file and starts from the built-in
    // defaults; most tests rely on that.
    std::string defaultPath, resource, dir;
    // No value means there is no front document, which differs from a document with an empty name.
    std::optional<std::string> frontName;
    std::vector<std::string> hostPaths, alerts;
    bool hostFails = false;
    int major = 9;
};

// ---- keywords and mode bits -------------------------------------------------------------------

TEST(ConfigKeywords, WholeWordsOnly)
{
    // A keyword counts when the characters on both sides are not ASCII letters, digits or
    // underscores. This matters because one keyword ends with another: "AllPageContent" holds
    // "PageContent", and a plain search would set both source modes.
    struct Case {
        const char *text, *word;
        bool found;
    } cases[] = {
        {"PageContent", "PageContent", true},
        {"AllPageContent", "PageContent", false},
        {"AllPageContent, PageContent", "PageContent", true},
        {"PageContent2", "PageContent", false},
        {"_PageContent", "PageContent", false},
        {"PageContent_", "PageContent", false},
        {"AreaContent,QuickCopy", "QuickCopy", true},
        {"(QuickCopy)", "QuickCopy", true},
        {"\xC3\xA4QuickCopy", "QuickCopy", true}, // a non-ASCII byte is no word character
        {"quickcopy", "QuickCopy", false},        // case counts
        {"", "KIVML", false},
        {"KIVMLKIVML KIVML", "KIVML", true}, // a later occurrence is looked at too
    };
    int n = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(ContainsKeyword(c.text, c.word), c.found) << c.text << " / " << c.word;
        ++n;
    }
    // The counts at the end of the table tests make sure that no case was dropped or skipped; a
    // new row needs the number raised.
    EXPECT_EQ(n, 12);
}

TEST_F(Config, DefaultsAndModeTests)
{
    defaultPath = "/p/Reflowable text.kivoptions";
    CKivConfiguration c;
    // The default word is 0x100000 + 0x10000 + 0x100 + 0x80 + 0x40 + 0x1: images on click,
    // clipboard, current page, both engines and Unicode text. None of it is enabled until a
    // preference is read or set.
    EXPECT_EQ(c.Modes(), 0x1101C1u);
    EXPECT_EQ(c.EnabledModes(), 0u);
    EXPECT_EQ(c.DocStyleID(), 85);
    EXPECT_EQ(c.GranularityID(), 46);
    EXPECT_EQ(c.ConfigurationFile(), defaultPath);
    // had: all bits set; had enabled: also all enabled
    c.AddEnableMode(0x10000);
    // Both tests want all bits of the mask. 0x3 fails although 0x1 is set, since 0x2 is missing,
    // and 0x10001 is set but not enabled, since just 0x10000 was enabled above.
    struct Case {
        std::uint32_t bits;
        bool has, enabled;
    } cases[] = {
        {0x1, true, false},      {0x10000, true, true},   {0x10001, true, false},
        {0x2, false, false},     {0x3, false, false},     {0x1101C1, true, false},
        {0x100000, true, false}, {0x20000, false, false},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(c.HasMode(k.bits), k.has) << std::hex << k.bits;
        EXPECT_EQ(c.HasEnabledMode(k.bits), k.enabled) << std::hex << k.bits;
    }
    // Reset keeps extra bits, clears the enabled word and restores the ids
    c.AddMode(0x200000);
    // Each of the next lines moves one value off its default, so Reset has something to restore in
    // the mode word and in both ids.
    c.ExcludeMode(0x1);
    c.DocStyleID(88);
    c.GranularityID(-1);
    c.Reset();
    EXPECT_EQ(c.Modes(), 0x1101C1u | 0x200000u);
    EXPECT_EQ(c.EnabledModes(), 0u);
    EXPECT_EQ(c.DocStyleID(), 85);
    EXPECT_EQ(c.GranularityID(), 46);
    CKivConfiguration copy;
    copy.CopyConfiguration(&c);
    EXPECT_EQ(copy.Modes(), c.Modes());
}

TEST_F(Config, PreferenceTexts)
{
    // A preference replaces the bits of its own group and leaves the others alone. The expected
    // words are therefore written as the base with one bit out and the new ones in, as in (base &
    // ~0x100) | 0x200 for a change from the current page to all pages.
    constexpr std::uint32_t base = 0x1101C1; // after Reset
    struct Case {
        // Selects which preference the text is for: 1 the source, 2 the output format, 3 the page
        // options and 4 the destination.
        int mode;
        const char *text;
        // The enabled word holds just what the text itself chose. QuickCopy without a source gives
        // 0x120, which is 0x20 plus the current page it falls back to.
        std::uint32_t modes, enabled;
    } cases[] = {
        {1, "AllPageContent", (base & ~0x100u) | 0x200, 0x200},
        {1, "AllPageContent, QuickCopy", (base & ~0x100u) | 0x220, 0x220},
        {1, "QuickCopy", base | 0x20, 0x120}, // no source keyword: the current page
        {1, "Document_XMP, AreaContent", (base & ~0x100u) | 0x1400, 0x1400}, // two of a group
        {1, "", base, 0x100},
        {2, "Append", (base & ~0x1u) | 0x10, 0x10},
        {2, "Text", base, 0x1},
        {2, "KIVML, Append", (base & ~0x1u) | 0x12, 0x12},
        {2, "Images", (base & ~0x1u) | 0x4, 0x4},
        {4, "Clipboard", base, 0x10000},
        {4, "/home/u/out/", (base & ~0x10000u) | 0x20000, 0x20000},
        {4, "Disk:out:", (base & ~0x10000u) | 0x20000, 0x20000},
    };
    int n = 0;
    for (const Case &k : cases) {
        // A fresh object for each case, since preferences add to the enabled word and an earlier
        // case would otherwise leak into the next.
        CKivConfiguration c;
        c.Reset();
        c.SetPreference(k.mode, k.text);
        EXPECT_EQ(c.Modes(), k.modes) << k.mode << " " << k.text;
        EXPECT_EQ(c.EnabledModes(), k.enabled) << k.mode << " " << k.text;
        ++n;
    }
    EXPECT_EQ(n, 12);
    CKivConfiguration c;
    // One delimiter at the end is cut, be it a slash or a colon, so that a file name can be joined
    // on later without doubling it.
    c.SetPreference(4, "/home/u/out/");
    EXPECT_EQ(c.ExternalFolder(), "/home/u/out");
    c.SetPreference(4, "Disk:out:");
    EXPECT_EQ(c.ExternalFolder(), "Disk:out");
    c.SetPreference(4, "Clipboard");
    EXPECT_EQ(c.ExternalFolder(), "Disk:out"); // the folder stays
}

TEST_F(Config, PageOptionText)
{
    // The word granularity is accepted with a blank or an equals sign. Word gives 42, but 43 once
    // the kivml group asks for glyph details, while line stays 44 with that word beside it. An
    // unknown value gives -1 for either id, which tells it from an option that is not there.
    struct Case {
        const char *text;
        int granularity, docstyle;
        bool textEngine, imageEngine;
    } cases[] = {
        {"granularity word", 42, 85, true, true},
        {"granularity=word kivml={glyphdetails={all}}", 43, 85, true, true},
        {"granularity=line glyphdetails", 44, 85, true, true},
        {"granularity=bogus", -1, 85, true, true},
        {"docstyle=papers", 7, 87, true, true},
        {"docstyle=nonsense", 7, -1, true, true},
        {"granularity=zone skipengines={text}", 45, 85, false, true},
        {"skipengines={image}", 7, 85, true, false},
        {"granularity=glyph skipengines={text image}", 41, 85, false, false},
    };
    int n = 0;
    for (const Case &k : cases) {
        CKivConfiguration c;
        // The 7 is no value the parser gives in these cases, so finding it afterwards proves that
        // the id was not touched.
        c.GranularityID(7); // unchanged without a granularity option
        // Both engine bits are cleared first, so the preference has to set them again. An engine
        // that is not named in skipengines must come back on.
        c.ExcludeMode(0xC0);
        c.SetPreference(3, k.text);
        EXPECT_EQ(c.GranularityID(), k.granularity) << k.text;
        EXPECT_EQ(c.DocStyleID(), k.docstyle) << k.text;
        EXPECT_EQ(c.HasMode(0x40), k.textEngine) << k.text;
        EXPECT_EQ(c.HasMode(0x80), k.imageEngine) << k.text;
        // Page options change the mode word alone; they do not enable anything.
        EXPECT_EQ(c.EnabledModes(), 0u) << k.text;
        ++n;
    }
    EXPECT_EQ(n, 9);
}

TEST_F(Config, ExternalFolderAndFile)
{
    CKivConfiguration c;
    c.ExternalFolder("/home/u/M\xC3\xBCller/"); // an umlaut stays
    EXPECT_EQ(c.ExternalFolder(), "/home/u/M\xC3\xBCller");
    frontName = "report.pdf";
    // The cases run on one object and build on each other, so their order counts. They fix which
    // output decides the extension when several bits are set: the text bit is on throughout, yet
    // XMP, KIVML and images each win over it.
    struct Case {
        std::uint32_t set, clear;
        const char *file;
    } cases[] = {
        {0x1000, 0, "/home/u/M\xC3\xBCller/report.pdf.xmp"},
        {0x2, 0x1000, "/home/u/M\xC3\xBCller/report.pdf.kivml"},
        {0x1, 0x1002, "/home/u/M\xC3\xBCller/report.pdf.txt"},
        {0x5, 0x1002, "/home/u/M\xC3\xBCller/report.pdf"}, // image files: no extension
    };
    for (const Case &k : cases) {
        c.AddMode(k.set);
        c.ExcludeMode(k.clear);
        c.ExternalFolder(""); // keeps the folder, forces a rebuild
        EXPECT_EQ(c.ExternalFolder(), "/home/u/M\xC3\xBCller");
        EXPECT_EQ(c.GetExternalFile(), k.file) << std::hex << k.set;
    }
    // a colon-form folder is joined with the colon
    c.ExternalFolder("Disk:Users:u:");
    // The empty text drops the stored path but keeps the folder. Without it the next call would
    // return the path built for the slash folder.
    c.ExternalFolder("");
    // The image bits of the last case are still set, so no extension is added here either.
    EXPECT_EQ(c.GetExternalFile(), "Disk:Users:u:report.pdf");
    // built once, then kept
    hostPaths.clear();
    c.GetExternalFile();
    EXPECT_TRUE(hostPaths.empty());
    // a host error leaves the old path; no front document changes nothing
    c.ExternalFolder("");
    hostFails = true;
    // The host was asked once and failed. The path, which the empty folder text had just cleared,
    // must stay empty, as the check after the next two lines shows.
    c.SetExternalFile();
    EXPECT_EQ(hostPaths.size(), 1u);
    hostFails = false;
    frontName.reset();
    EXPECT_EQ(c.GetExternalFile(), "");
    // no folder: the file the save dialog names, asked once for each output name, never the
    // bare name (the viewer's working folder); a cancelled dialog gives no file
    CKivConfiguration d;
    frontName = "a.pdf";
    std::vector<std::string> asked;
    std::optional<std::string> answer = std::string("/chosen/a.txt");
    // Captures by reference, so the test can turn the answer into a cancel further down without
    // installing the hook again.
    ConfigServices().askSaveFile = [&](const std::string &name) {
        asked.push_back(name);
        return answer;
    };
    EXPECT_EQ(d.GetExternalFile(), "/chosen/a.txt");
    EXPECT_EQ(d.GetExternalFile(), "/chosen/a.txt");
    EXPECT_EQ(asked, std::vector<std::string>{"a.pdf.txt"});
    d.AddMode(0x2); // KIVML: another name, asked again
    answer.reset();
    EXPECT_EQ(d.GetExternalFile(), "");
    EXPECT_EQ(asked, (std::vector<std::string>{"a.pdf.txt", "a.pdf.kivml"}));
    // the root folder is a folder: no dialog, one delimiter
    CKivConfiguration e;
    // The root is the exception to cutting the last delimiter. Cut, it would be an empty folder
    // and would bring up the dialog.
    e.SetPreference(4, "/");
    EXPECT_EQ(e.ExternalFolder(), "/");
    EXPECT_EQ(e.GetExternalFile(), "/a.pdf.txt");
    // an empty destination is no folder, whatever was chosen before
    e.SetPreference(4, "");
    EXPECT_EQ(e.ExternalFolder(), "");
    EXPECT_EQ(e.GetExternalFile(), "");
    // Two questions came from the object before and the third from the empty destination just now,
    // which the still active cancel answered. The root folder added none.
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(Config, OptionListTexts)
{
    CKivOptionsList l;
    EXPECT_EQ(l.GetOptionList(), "");
    // Control characters turn into one blank each and are not collapsed: the carriage return and
    // line feed give two blanks, and so do the tab and the 0x01 byte. Bytes of a multi-byte
    // character pass unchanged.
    l.SetOptionList("granularity=word\r\ndocstyle=papers\t\x01x \xC3\xA4");
    EXPECT_EQ(l.GetOptionList(), "granularity=word  docstyle=papers  x \xC3\xA4");
    l.AppendOptionList("a\nb");
    EXPECT_EQ(l.GetOptionList(), "granularity=word  docstyle=papers  x \xC3\xA4 a b");
    // Takes a snapshot of the current text. Emptying the list afterwards must leave the default as
    // it was.
    l.SetDefault();
    l.SetOptionList("");
    EXPECT_EQ(l.GetDefault(), "granularity=word  docstyle=papers  x \xC3\xA4 a b");

    // Named options are kept beside the list text and do not show up in it. A name occurs once, so
    // adding it again changes the value.
    l.AddOption("password", "one");
    l.AddOption("password", "two"); // replaced, not added
    l.AddOption("filename", "f");
    ASSERT_NE(l.GetOption("password"), nullptr);
    EXPECT_EQ(l.GetOption("password")->value, "two");
    CKivOptionsList other;
    other.AddOption("password", "three");
    other.AddOption("extra", "x");
    other.SetOptionList("o");
    // Takes over the other list's text but updates just those named options that this list already
    // has. That keeps "filename" at its old value and leaves "extra" out.
    l.ResetOptions(&other);
    EXPECT_EQ(l.GetOption("password")->value, "three");
    EXPECT_EQ(l.GetOption("filename")->value, "f");
    EXPECT_EQ(l.GetOption("extra"), nullptr); // what this list lacks is skipped
    EXPECT_EQ(l.GetOptionList(), "o");
    // The copy owns its options, which shows when the original is cleared below and the copy still
    // finds its own.
    CKivOptionsList copy(l);
    EXPECT_EQ(copy.GetOption("filename")->value, "f");
    l.ClearOptionList();
    EXPECT_EQ(l.GetOption("filename"), nullptr);
    EXPECT_NE(copy.GetOption("filename"), nullptr);
}

// ---- the element tree -------------------------------------------------------------------------

TEST(XmlTree, Navigation)
{
    expat_parser_s *r = PRS_new();
    ASSERT_NE(r, nullptr);
    const std::string xml = "<a><b>1</b><c> 2 </c><b>3</b><d><e>\n\t4 \r</e></d></a>";
    ASSERT_EQ(PRS_parse_XML_stream(r, xml.data(), xml.size()), 0);
    // The parser keeps a current element, and each path starts from where the row before ended.
    // The rows are one walk and cannot be reordered: from e, two steps to the parent reach a,
    // whose first child is the b with text 1.
    struct Case {
        const char *path, *result, *text;
    } cases[] = {
        {"<TOP><a><b>", "b", "1"},
        {"<NEXT><c>", "c", "2"}, // among the current element and its following siblings
        {"<NEXT><b>", "b", "3"},
        {"<PREVIOUS><c>", "c", "2"},
        {"<PREVIOUS><b>", "b", "1"}, // backwards from the c
        {"<PREVIOUS>", "", "1"},     // no previous sibling: nothing moves
        {"<NEXT>", "c", "2"},
        {"<NEXT>", "b", "3"},
        {"<PARENT><d><e>", "e", "4"},
        {"<PARENT><PARENT><CHILD>", "b", "1"},
        {"<TOP><x><a>", "a", ""},  // an unfound token is skipped
        {"<TOP><a><x>", "", ""},   // an unfound last token restores the start
        {"<TOP><PARENT>", "", ""}, // the root has no parent
        {"<TOP><CHILD>", "a", ""},
        {"<CHILD><d><CHILD>", "e", "4"},
        {"", "", "4"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The result is the tag that was reached, or empty when the move failed. The text is read
        // from whatever element is current afterwards, so after a failed move it belongs to the
        // old position.
        EXPECT_EQ(PRS_goto_tag(r, c.path), c.result) << c.path;
        EXPECT_EQ(PRS_get_tag_optionlist(r), c.text) << c.path;
        ++n;
    }
    EXPECT_EQ(n, 16);
    PRS_delete(r);
}

// Covers input the reader has to survive: text cut at piece borders, broken markup, and trees that
// are too deep or too wide. The parser object is created anew for each part because the tree stays
// in it until it is deleted.
TEST(XmlTree, PiecesAndErrors)
{
    // an entity and a multi-byte character split across the 2048-byte pieces read whole
    for (std::size_t pad = 2030; pad < 2050; ++pad) {
        // The ampersand lies at offset pad + 7 and the two-byte letter at pad + 13, because of the
        // six bytes of tags in front. A pad of 2034 cuts the letter at byte 2048, and pads from
        // 2037 to 2040 cut the entity.
        std::string xml = "<r><t>" + std::string(pad, 'x') + "a&amp;b\xC3\xA4" + "</t></r>";
        expat_parser_s *r = PRS_new();
        ASSERT_EQ(PRS_parse_XML_stream(r, xml.data(), xml.size()), 0);
        ASSERT_EQ(PRS_goto_tag(r, "<TOP><r><t>"), "t");
        EXPECT_EQ(PRS_get_tag_optionlist(r), std::string(pad, 'x') + "a&b\xC3\xA4") << pad;
        PRS_delete(r);
    }
    // a parse error keeps the elements read before it
    expat_parser_s *r = PRS_new();
    std::string bad = "<r><a>kept</a><b>also</b><c>x</oops></r>";
    // The wrong end tag makes the call fail, but a and b were closed before it and stay reachable.
    EXPECT_EQ(PRS_parse_XML_stream(r, bad.data(), bad.size()), -1);
    EXPECT_EQ(PRS_goto_tag(r, "<TOP><r><b>"), "b");
    EXPECT_EQ(PRS_get_tag_optionlist(r), "also");
    PRS_delete(r);
    // nesting and element counts are capped; the tree keeps what came before
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<n>";
    r = PRS_new();
    EXPECT_EQ(PRS_parse_XML_stream(r, deep.data(), deep.size()), -1);
    std::string path = "<TOP>";
    // Walks down exactly as many levels as the cap allows, far fewer than the 5000 in the input.
    // One more step must find nothing.
    for (int i = 0; i < kConfigMaxDepth; ++i)
        path += "<n>";
    EXPECT_EQ(PRS_goto_tag(r, path), "n");
    EXPECT_EQ(PRS_goto_tag(r, "<n>"), ""); // nothing deeper was made
    PRS_delete(r);
    std::string wide = "<r>";
    for (int i = 0; i < kConfigMaxElements + 10; ++i)
        wide += "<e/>";
    // The document is closed properly, so the failure below can come from nothing but the element
    // cap.
    wide += "</r>";
    r = PRS_new();
    EXPECT_EQ(PRS_parse_XML_stream(r, wide.data(), wide.size()), -1);
    PRS_delete(r);
    // a file that cannot be opened
    r = PRS_new();
    EXPECT_EQ(PRS_parse_XML_file(r, "/nonexistent/x.kivoptions"), -1);
    PRS_delete(r);
}

// ---- the configuration file -------------------------------------------------------------------

std::string config_file(const std::string &source, const std::string &format,
                        const std::string &destination, const std::string &lists)
{
    // Leaves an element out when its text is empty, so that the cases can test a missing element
    // and not just an empty one. The arguments go in unescaped; a case with special characters has
    // to pass entities, as in /a&amp;b.
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\">"
                    "<Configuration><Preferences>";
    if (!source.empty())
        s += "<Source_Data>" + source + "</Source_Data>";
    s += "<Output>";
    if (!format.empty())
        s += "<Format>" + format + "</Format>";
    if (!destination.empty())
        s += "<Destination>" + destination + "</Destination>";
    s += "</Output></Preferences><KIV>" + lists + "</KIV></Configuration></KIV_Plugin>\n";
    return s;
}
// Gives the four lists different texts, so that a value landing in the wrong list is noticed.
const std::string kLists = "<KIV_Options>G</KIV_Options><Doc_Options>D</Doc_Options>"
                           "<Page_Options>granularity=line docstyle=papers</Page_Options>"
                           "<Image_Options>I</Image_Options>";

TEST_F(Config, LoadCases)
{
    // The rows show what a missing part stops. Without Source_Data the format and destination are
    // passed over as well: the modes stay at their defaults, nothing is enabled and the documents
    // folder is used, while the lists are still read. Without KIV_Options the lists after it are
    // ignored, but a missing Doc_Options leaves just that list empty.
    struct Case {
        const char *name;
        std::string text;
        // 0 means a KIV section was found, even if the markup breaks off later. A file with
        // preferences but no such section gives -1, yet its preferences have taken effect by then,
        // so a failed load can leave changed settings.
        int result;
        // In the first row 0x1204E2 is 0x100000 + 0x20000 + 0x400 + 0x80 + 0x40 + 0x20 + 0x2. The
        // enabled word 0x20422 lacks the engine and image-on-click bits, which the file's
        // preferences do not enable.
        std::uint32_t modes, enabled;
        // Texts are trimmed at both ends, but inner breaks turn into blanks. In the last row the
        // line feed and the three blanks after it give four blanks between a=1 and b=2.
        const char *folder, *general, *document, *page, *image;
        int granularity, docstyle;
    } cases[] = {
        {"whole", config_file("AreaContent, QuickCopy", "KIVML", "/out/", kLists), 0, 0x1204E2,
         0x20422, "/out", "G", "D", "granularity=line docstyle=papers", "I", 44, 87},
        {"no source", config_file("", "KIVML", "/out", kLists), 0, 0x1101C1, 0, "/home/u/Documents",
         "G", "D", "granularity=line docstyle=papers", "I", 44, 87},
        {"no destination", config_file("PageContent", "Images", "", kLists), 0, 0x1101C5 & ~1u,
         0x104, "/home/u/Documents", "G", "D", "granularity=line docstyle=papers", "I", 44, 87},
        {"no KIV_Options",
         config_file("PageContent", "Unicode_text", "Clipboard",
                     "<Doc_Options>D</Doc_Options><Page_Options>granularity=zone</Page_Options>"),
         0, 0x1101C1, 0x10101, "", "", "", " granularity word", "", 46, 85},
        {"no Doc_Options",
         config_file("PageContent", "Unicode_text", "Clipboard",
                     "<KIV_Options>G</KIV_Options><Page_Options>granularity=zone</Page_Options>"
                     "<Image_Options>I</Image_Options>"),
         0, 0x1101C1, 0x10101, "", "G", "", "granularity=zone", "I", 45, 85},
        {"no KIV section",
         "<KIV_Plugin><Configuration><Preferences><Source_Data>AllPageContent</Source_Data>"
         "</Preferences></Configuration></KIV_Plugin>",
         -1, 0x1102C1 & ~0x100u, 0x200, "/home/u/Documents", "", "", " granularity word", "", 46,
         85},
        {"KIV under the root",
         "<KIV_Plugin><KIV><KIV_Options>G</KIV_Options><Doc_Options>D</Doc_Options>"
         "<Page_Options>granularity=glyph</Page_Options><Image_Options>I</Image_Options></KIV>"
         "</KIV_Plugin>",
         0, 0x1101C1, 0, "", "G", "D", "granularity=glyph", "I", 41, 85},
        {"wrong root",
         "<Other><Configuration><KIV><KIV_Options>G</KIV_Options></KIV>"
         "</Configuration></Other>",
         -1, 0x1101C1, 0, "", "", "", " granularity word", "", 46, 85},
        {"entity-split text",
         config_file("PageContent", "Unicode_text", "/a&amp;b&lt;c&gt;d",
                     "<KIV_Options>x&amp;y&#x20;z</KIV_Options><Doc_Options>p&lt;q</Doc_Options>"
                     "<Page_Options>granularity=word</Page_Options><Image_Options/>"),
         0, 0x1201C1 & ~0x10000u, 0x20101, "/a&b<c>d", "x&y z", "p<q", "granularity=word", "", 42,
         85},
        {"malformed tail",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><KIV_Plugin><Configuration><KIV>"
         "<KIV_Options>G</KIV_Options><Doc_Options>D</Doc_Options><Page_Options>granularity=zone"
         "</Page_Options><Image_Opt",
         0, 0x1101C1, 0, "", "G", "D", "granularity=zone", "", 45, 85},
        {"umlaut folder",
         config_file("PageContent", "Unicode_text", "/home/u/M\xC3\xBCller/\xC3\x84rger:", kLists),
         0, 0x1201C1 & ~0x10000u, 0x20101, "/home/u/M\xC3\xBCller/\xC3\x84rger", "G", "D",
         "granularity=line docstyle=papers", "I", 44, 87},
        {"empty file", "", 0 - 1, 0x1101C1, 0, "", "", "", " granularity word", "", 46, 85},
        {"line breaks in a list",
         config_file("PageContent", "Unicode_text", "Clipboard",
                     "<KIV_Options>\n   a=1\n   b=2\n</KIV_Options>"),
         0, 0x1101C1, 0x10101, "", "a=1    b=2", "", " granularity word", "", 46, 85},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Starts over for each case, so that the defaults seen in a row come from the collection
        // and not from the file before.
        CKivOptionsCollection c; // no default file: the built-in defaults
        ASSERT_TRUE(c.Loaded());
        std::string path = file("f.kivoptions", k.text);
        EXPECT_EQ(c.LoadConfiguration(path), k.result);
        const CKivConfiguration &cf = *c.Configuration();
        EXPECT_EQ(cf.Modes(), k.modes) << std::hex << cf.Modes();
        EXPECT_EQ(cf.EnabledModes(), k.enabled) << std::hex << cf.EnabledModes();
        EXPECT_EQ(cf.ExternalFolder(), k.folder);
        EXPECT_EQ(c.GeneralOptionsList()->GetOptionList(), k.general);
        // Loading also makes the text the list's default, so a later return to the default goes to
        // the file's value.
        EXPECT_EQ(c.GeneralOptionsList()->GetDefault(), k.general);
        EXPECT_EQ(c.DocumentOptionsList()->GetOptionList(), k.document);
        EXPECT_EQ(c.PageOptionsList()->GetOptionList(), k.page);
        EXPECT_EQ(c.ImageOptionsList()->GetOptionList(), k.image);
        EXPECT_EQ(cf.GranularityID(), k.granularity);
        EXPECT_EQ(cf.DocStyleID(), k.docstyle);
        // loading the same file again gives the same state
        c.LoadConfiguration(path);
        // Loading must not pile up bits or texts on the state the first load left.
        EXPECT_EQ(c.Configuration()->Modes(), k.modes);
        EXPECT_EQ(c.PageOptionsList()->GetOptionList(), k.page);
        ++n;
    }
    EXPECT_EQ(n, 13);
    CKivOptionsCollection c;
    // An empty path and a file that does not exist both count as failed loads.
    EXPECT_EQ(c.LoadConfiguration(""), -1);
    EXPECT_EQ(c.LoadConfiguration(dir + "/missing.kivoptions"), -1);
}

// A path that names no file must not leave the collection unloaded. The default text is expected
// with its leading blank, which tells it from a text read from a file, since those are trimmed.
TEST_F(Config, WithoutDefaultFileTheBuiltInDefaultsApply)
{
    defaultPath = dir + "/missing.kivoptions";
    CKivOptionsCollection c;
    EXPECT_TRUE(c.Loaded());
    EXPECT_EQ(c.Configuration()->Modes(), 0x1101C1u);
    EXPECT_EQ(c.PageOptionsList()->GetOptionList(), " granularity word");
    EXPECT_EQ(c.PageOptionsList()->GetDefault(), " granularity word");
    EXPECT_EQ(c.GeneralOptionsList()->GetOptionList(), "");
    EXPECT_EQ(c.Configuration()->GranularityID(), 46);
    EXPECT_EQ(c.Configuration()->DocStyleID(), 85);
}

// The shipped default file is the writer's text of the built-in defaults, and loads into them.
TEST_F(Config, ShippedDefaultFile)
{
    // the built-in defaults as the writer writes them, but whole pages as the unit, so that a
    // copy reads like the page (lines where the page has them, punctuation on its word)
    CKivOptionsCollection builtIn;
    std::string pages = builtIn.PageOptionsList()->GetOptionList();
    // Makes sure the word to replace is there. Otherwise the find in the next line would return
    // npos, and replace would throw.
    ASSERT_NE(pages.find("granularity word"), std::string::npos);
    pages.replace(pages.find("word"), 4, "page");
    builtIn.PageOptionsList()->SetOptionList(pages);
    const std::string shipped = read_file(KIV_DEFAULT_CONFIG_FILE);
    // A missing file reads as an empty string, and this reports it more clearly than the
    // comparison below would.
    ASSERT_GT(shipped.size(), 100u);
    EXPECT_EQ(
        ConfigurationFileText(PreferencesFromConfiguration(*builtIn.Configuration()), builtIn),
        shipped);
    // Has to be set before the collection is made, because the constructor is what loads the
    // default file.
    defaultPath = KIV_DEFAULT_CONFIG_FILE;
    CKivOptionsCollection c;
    EXPECT_EQ(c.Configuration()->Modes(), 0x1101C1u);
    // The modes equal the built-in ones, but here 0x10101 is enabled: the file states source,
    // format and destination, and a stated preference enables its bit.
    EXPECT_EQ(c.Configuration()->EnabledModes(), 0x10101u);
    EXPECT_EQ(c.PageOptionsList()->GetOptionList(), "granularity page");
    EXPECT_EQ(c.Configuration()->GranularityID(), 46);
    EXPECT_EQ(c.Configuration()->ExternalFolder(), "");
}

TEST_F(Config, WriterGoldenAndRoundTrip)
{
    CKivOptionsCollection c;
    // A reference into the collection, so the changes below are seen when the collection is
    // written.
    CKivConfiguration &cf = *c.Configuration();
    cf.Reset();
    cf.SetPreference(1, "AreaContent, QuickCopy");
    cf.SetPreference(2, "Unicode_text, Append");
    // The folder holds a blank, an umlaut and the characters XML reserves, so the writer has to
    // escape it and the reader has to undo that.
    cf.SetPreference(4, "/home/u/M\xC3\xBCller & <Co>");
    c.GeneralOptionsList()->SetOptionList("SearchPath={{/r}}");
    c.DocumentOptionsList()->SetOptionList("");
    c.PageOptionsList()->SetOptionList(
        "granularity=zone docstyle=science skipengines={image} x={a&b<c>d}");
    // The page list and the mode bits are separate. Setting the list text does not reach the ids
    // or engine bits until the text is passed as preference 3.
    cf.SetPreference(3, c.PageOptionsList()->GetOptionList());
    c.ImageOptionsList()->SetOptionList("\xC3\xA4");
    // The exact bytes, indentation and empty Doc_Options line included. A change in the writer's
    // layout needs this text and the shipped default file changed together.
    const std::string golden =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<KIV_Plugin version=\"3.0\">\n"
        "   <!-- Configuration Section -->\n"
        "   <Configuration>\n"
        "      <Preferences>\n"
        "         <Source_Data>\n"
        "            AreaContent, QuickCopy\n"
        "         </Source_Data>\n"
        "         <Output>\n"
        "             <Format>Unicode_text, Append</Format>\n"
        "             <Destination>/home/u/M\xC3\xBCller &amp; &lt;Co&gt;</Destination>\n"
        "         </Output>\n"
        "      </Preferences>\n"
        "      <KIV>\n"
        "         <KIV_Options>\n"
        "            SearchPath={{/r}}\n"
        "         </KIV_Options>\n"
        "         <Doc_Options>\n"
        "            \n"
        "         </Doc_Options>\n"
        "         <Page_Options>\n"
        "            granularity=zone docstyle=science skipengines={image} "
        "x={a&amp;b&lt;c&gt;d}\n"
        "         </Page_Options>\n"
        "         <Image_Options>\n"
        "            \xC3\xA4\n"
        "         </Image_Options>\n"
        "      </KIV>\n"
        "   </Configuration>\n"
        "</KIV_Plugin>\n";
    PreferenceTexts prefs = PreferencesFromConfiguration(cf);
    std::string path = dir + "/out.kivoptions";
    ASSERT_EQ(WriteConfigurationFile(path, prefs, c), 0);
    EXPECT_EQ(read_file(path), golden);

    // an outside XML parser reads the same texts
    std::string cmd = "/usr/bin/python3 -c \"import sys,xml.etree.ElementTree as E;"
                      "r=E.parse(sys.argv[1]).getroot();"
                      "sys.stdout.buffer.write('|'.join((e.text or '').strip() for e in "
                      "r.iter() if len(e)==0).encode())\" '" +
                      path + "'";
    // Prints the trimmed text of each element without children, joined with bars. The test needs
    // python3 at this path; without it the exit status checked below is not 0 and the test fails.
    std::FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    std::size_t got;
    // Reads to the end before closing the pipe, so the script is not cut off while writing.
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, got);
    ASSERT_EQ(pclose(p), 0);
    // The two bars in a row are the empty Doc_Options.
    EXPECT_EQ(out, "AreaContent, QuickCopy|Unicode_text, Append|/home/u/M\xC3\xBCller & <Co>|"
                   "SearchPath={{/r}}||granularity=zone docstyle=science skipengines={image} "
                   "x={a&b<c>d}|\xC3\xA4");

    // write, load: the same settings; image-on-click and top-down bits keep their state
    CKivOptionsCollection back;
    // Sets the object apart from the defaults before loading. The load is expected to bring
    // 0x100000 back, as Reset does with default bits, and to keep 0x600000, which is outside the
    // defaults and not stored in the file.
    back.Configuration()->ExcludeMode(0x100000);
    back.Configuration()->AddMode(0x600000);
    ASSERT_EQ(back.LoadConfiguration(path), 0);
    const CKivConfiguration &b = *back.Configuration();
    EXPECT_EQ(b.Modes(), cf.Modes() | 0x600000);
    // The sum of 0x20000 folder, 0x400 area, 0x20 QuickCopy, 0x10 Append and 0x1 Unicode text.
    EXPECT_EQ(b.EnabledModes(), 0x20431u);
    EXPECT_EQ(b.ExternalFolder(), "/home/u/M\xC3\xBCller & <Co>");
    EXPECT_EQ(b.GranularityID(), 45);
    EXPECT_EQ(b.DocStyleID(), 88);
    // The image engine is off because of skipengines={image} in the page list, not because of a
    // stored mode bit.
    EXPECT_FALSE(b.HasMode(0x80));
    EXPECT_TRUE(b.HasMode(0x40));
    EXPECT_EQ(back.GeneralOptionsList()->GetOptionList(), "SearchPath={{/r}}");
    EXPECT_EQ(back.DocumentOptionsList()->GetOptionList(), "");
    EXPECT_EQ(back.PageOptionsList()->GetOptionList(), c.PageOptionsList()->GetOptionList());
    EXPECT_EQ(back.ImageOptionsList()->GetOptionList(), "\xC3\xA4");
    // and writing again gives the same bytes
    EXPECT_EQ(ConfigurationFileText(PreferencesFromConfiguration(b), back), golden);
}

TEST_F(Config, FailedSaveIsReported)
{
    CKivOptionsCollection c;
    // The parent folders do not exist, so opening fails before anything is written.
    std::string path = dir + "/no/such/folder/x.kivoptions";
    EXPECT_EQ(SaveConfigurationFile(path, PreferencesFromConfiguration(*c.Configuration()), c), -1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "File " + path + " cannot be opened for writing");
    alerts.clear();
    // A save that works must stay silent, so the note is tied to the failure and not to saving.
    EXPECT_EQ(SaveConfigurationFile(dir + "/ok.kivoptions",
                                    PreferencesFromConfiguration(*c.Configuration()), c),
              0);
    EXPECT_TRUE(alerts.empty());
    // a full disk is a failure too
    if (access("/dev/full", W_OK) == 0) {
        // This device opens normally and refuses the data. With buffered output the error may not
        // appear before the flush or close, so the writer has to look at those results too.
        EXPECT_EQ(WriteConfigurationFile("/dev/full", {}, c), -1);
    }
}

// ---- search paths and KIVML options -----------------------------------------------------------

TEST_F(Config, SearchPaths)
{
    // A single value is wrapped into a list before the folder is added: {/x} becomes {{/x} {/a}}.
    // A folder that is already there is not added again, the option name is found in any case and
    // keeps its spelling, and the rest of the list stays as it is.
    struct Case {
        const char *before, *folders, *after;
    } cases[] = {
        {"", "{/a}", " SearchPath = {{/a}}"},
        {"SearchPath = {/x}", "{/a}", "SearchPath = {{/x} {/a}}"},
        {"SearchPath = {{/p} {/q}}", "{/a}", "SearchPath = {{/p} {/q} {/a}}"},
        {"x=1 SearchPath = {{/p} {/a}} y=2", "{/a}", "x=1 SearchPath = {{/p} {/a}} y=2"},
        {"searchpath={/x} y=2", "{/a} {/b}", "searchpath={{/x} {/a} {/b}} y=2"},
        {"SearchPath = {/x", "{/a}", "SearchPath = {/x"}, // unbalanced: unchanged
        {"SearchPath", "{/a}", "SearchPath"},             // no value: unchanged
    };
    int n = 0;
    for (const Case &k : cases) {
        CKivOptionsCollection c;
        c.GeneralOptionsList()->SetOptionList(k.before);
        c.AddSearchPath(k.folders);
        EXPECT_EQ(c.GeneralOptionsList()->GetOptionList(), k.after) << k.before;
        // The default changes along with the list, so a return to the default does not lose the
        // folder.
        EXPECT_EQ(c.GeneralOptionsList()->GetDefault(), k.after) << k.before;
        ++n;
    }
    EXPECT_EQ(n, 7);

    CKivOptionsCollection c;
    // The resource field is still empty here, as when the host names no folder.
    c.AddDefaultResourceSearchPath(); // no resource folder: nothing
    EXPECT_EQ(c.GeneralOptionsList()->GetOptionList(), "");
    // Adds a slash just where one is missing. An empty folder gives an empty result, so no path
    // relative to the root appears.
    resource = CMapResourcePath("/usr/share/host/Resource/");
    EXPECT_EQ(resource, "/usr/share/host/Resource/Cmap");
    EXPECT_FALSE(c.DefaultResourcePathExists());
    c.AddDefaultResourceSearchPath();
    EXPECT_EQ(c.GeneralOptionsList()->GetOptionList(),
              " SearchPath = {{/usr/share/host/Resource/Cmap}}");
    EXPECT_TRUE(c.DefaultResourcePathExists());
    // Done twice, the folder still appears once.
    c.AddDefaultResourceSearchPath();
    EXPECT_EQ(c.GeneralOptionsList()->GetOptionList(),
              " SearchPath = {{/usr/share/host/Resource/Cmap}}");
    EXPECT_EQ(CMapResourcePath(""), "");
    EXPECT_EQ(CMapResourcePath("/r"), "/r/Cmap");
}

// Adds an engine core to the fixture, so that option lists made by the plug-in are read back by
// the parser that will meet them in use, not just compared as text.
class KivmlOptions : public Config
{
  protected:
    void SetUp() override
    {
        // The base runs first, since it installs the hooks and the folder; TearDown undoes the two
        // in the opposite order.
        Config::SetUp();
        core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "KIV", "4", "4.1");
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override
    {
        kiv_pdc_delete_core(core);
        Config::TearDown();
    }
    // The kivml group's filename, elements and encodingname as the engine parses them.
    std::string parse(const std::string &list)
    {
        // Each table ends with an entry whose name is null. Options that are not listed make the
        // parser fail, so granularity has to be here although its value is not read.
        static const pdc_option_def outer[] = {
            {"kivml", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {"granularity", pdc_stringlist, 0, 1, 1, 0, 64, nullptr},
            {nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        static const pdc_option_def inner[] = {
            {"filename", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {"elements", pdc_stringlist, 0, 1, 1, 0, 1024, nullptr},
            {"encodingname", pdc_stringlist, 0, 1, 1, 0, 64, nullptr},
            {"version", pdc_stringlist, 0, 1, 1, 0, 64, nullptr},
            {nullptr, 0, 0, 0, 0, 0, 0, nullptr},
        };
        // Stays in place when the function leaves early because the list has no kivml option.
        std::string out = "<error>";
        // Engine errors end the function and come back as true, so a malformed list gives
        // "<error>" and does not end the test program.
        bool failed = kiv_pdc_try(core, [&] {
            pdc_optionlist *ol = kiv_pdc_parse_optionlist(core, list.c_str(), outer, 1);
            pdc_optionlist_guard guard{core, ol};
            // The buffers are larger than the limits of 1024 and 64 in the tables above.
            char group[1100] = {0};
            if (kiv_pdc_get_optvalues("kivml", ol, group, nullptr) != 1)
                return;
            // The group's value is itself an option list, so its text goes through the parser a
            // second time with the inner table.
            pdc_optionlist *il = kiv_pdc_parse_optionlist(core, group, inner, 1);
            pdc_optionlist_guard g2{core, il};
            char f[1100] = {0}, e[1100] = {0}, n[100] = {0};
            kiv_pdc_get_optvalues("filename", il, f, nullptr);
            kiv_pdc_get_optvalues("elements", il, e, nullptr);
            kiv_pdc_get_optvalues("encodingname", il, n, nullptr);
            out = std::string(f) + "|" + e + "|" + n;
        });
        return failed ? "<error>" : out;
    }
    pdc_core *core = nullptr;
};

TEST_F(KivmlOptions, Construction)
{
    // Each row gives the resulting text and what the engine makes of it. The order of the parts
    // differs between a new group and one that was there before, which the parsed column ignores.
    // The encoding name is added when the clipboard is enabled.
    struct Case {
        const char *list, *elements, *file;
        bool clipboard;
        const char *after, *parsed;
    } cases[] = {
        {"", "", "/t/a.xml", false, " kivml={ filename={/t/a.xml}}", "/t/a.xml||"},
        {"", "glyphs", "/t/a.xml", true,
         " kivml={elements={glyphs} filename={/t/a.xml} encodingname=_none}",
         "/t/a.xml|glyphs|_none"},
        {"kivml={version=4}", "glyphs", "/t/a.xml", true,
         "kivml={version=4 encodingname=_none filename={/t/a.xml} elements={glyphs}}",
         "/t/a.xml|glyphs|_none"},
        // the plug-in chooses where KIVML goes: a file name of the options is left out
        {"kivml={filename={/mine.xml}} granularity=word", "", "/t/a.xml", false,
         "kivml={ filename={/t/a.xml}} granularity=word", "/t/a.xml||"},
        {"granularity=word kivml = {version=2 filename=/mine.xml}", "", "/t/a.xml", false,
         "granularity=word kivml = {version=2  filename={/t/a.xml}}", "/t/a.xml||"},
        // a name with braces and blanks stays one value: it cannot add options
        {"", "", "/t/x} encodingname={evil", false,
         " kivml={ filename={/t/x\\} encodingname=\\{evil}}", "/t/x} encodingname={evil||"},
    };
    int n = 0;
    for (const Case &k : cases) {
        CKivOptionsCollection c;
        // The enabled bit matters here; the clipboard bit in the mode word is set by default in
        // the other rows too.
        if (k.clipboard)
            c.Configuration()->AddEnableMode(0x10000);
        std::string list = k.list;
        // Changes the list in place and returns whether it could.
        ASSERT_TRUE(c.ConstructDocumentKIVMLOptions(list, k.elements, k.file));
        EXPECT_EQ(list, k.after) << k.list;
        EXPECT_EQ(parse(list), k.parsed) << list;
        ++n;
    }
    EXPECT_EQ(n, 6);
    // each file name left out is named once in a note
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_NE(alerts[0].find("'filename', {/mine.xml}"), std::string::npos) << alerts[0];
    EXPECT_NE(alerts[1].find("'filename', /mine.xml"), std::string::npos) << alerts[1];
    // the viewer's own document is opened without any kivml option: it writes no KIVML
    EXPECT_EQ(WithoutKivmlOption("granularity=word kivml={filename={/a b} version=2} x=1"),
              "granularity=word  x=1");
    // The blanks around the removed option stay, so two are left between the neighbours above,
    // while a list with nothing else becomes empty.
    EXPECT_EQ(WithoutKivmlOption("kivml={}"), "");
    EXPECT_EQ(WithoutKivmlOption("mykivml=1"), "mykivml=1");
    // a name the list syntax cannot hold leaves the list alone
    CKivOptionsCollection c;
    std::string list = "granularity=word";
    // A backslash at the end would escape the closing brace of the value and swallow what follows,
    // so the call refuses and leaves the list unchanged.
    EXPECT_FALSE(c.ConstructDocumentKIVMLOptions(list, "", "/t/a\\"));
    EXPECT_EQ(list, "granularity=word");
}

TEST_F(Config, CollectionCopies)
{
    CKivOptionsCollection a;
    a.ActiveList(2);
    a.PageOptionsList()->SetOptionList("granularity=line");
    a.Configuration()->AddMode(0x2);
    // A deep copy: the lists are new objects with the same text, so the changes to b below must
    // not reach a.
    CKivOptionsCollection b(a);
    EXPECT_EQ(b.ActiveList(), 2);
    EXPECT_EQ(b.PageOptionsList()->GetOptionList(), "granularity=line");
    EXPECT_NE(b.PageOptionsList(), a.PageOptionsList());
    b.PageOptionsList()->SetOptionList("granularity=zone");
    b.Configuration()->ExcludeMode(0x2);
    b.ActiveList(3);
    EXPECT_EQ(a.PageOptionsList()->GetOptionList(), "granularity=line");
    // Copies the other way, into an existing object. The active list, the list texts and the
    // cleared mode bit all have to arrive.
    a.ResetOptions(&b);
    EXPECT_EQ(a.ActiveList(), 3);
    EXPECT_EQ(a.PageOptionsList()->GetOptionList(), "granularity=zone");
    EXPECT_FALSE(a.Configuration()->HasMode(0x2));
}

} // namespace
