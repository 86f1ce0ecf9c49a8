// The plug-in's session of documents through kivhost scripts: whole-document copies and saves,
// XMP and bookmarks, the password loop on encrypted copies, engine errors and recovery, two
// documents at once. Each run must end with status 0 (under the sanitizers: no leak either).
#include "../../tests/checks_held.h"
#include "run_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::sh;
using kivtest::slurp;
using kivtest::spill;
using kivtest::temp_dir;

const std::string kFixtures = std::string(KIV_FIXTURE_DIR) + "/session/";

// UTF-16LE bytes of an ASCII or UTF-8 text (BMP only).
std::string utf16le(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        int n = 1;
        if (c >= 0xE0) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0) {
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            n = 2;
        }
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// A run with the engine's log of it, when it was asked for.
struct HostRunResult : kivtest::HostRun {
    std::string engineLog{};
};

// The default configuration with the given format, destination and page options.
std::string configuration(const std::string &format, const std::string &destination,
                          const std::string &pageOptions, const std::string &source = "PageContent")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\">\n"
           "<Configuration><Preferences><Source_Data>" +
           source + "</Source_Data><Output><Format>" + format + "</Format><Destination>" +
           destination +
           "</Destination></Output></Preferences><KIV><KIV_Options></KIV_Options>"
           "<Doc_Options></Doc_Options><Page_Options>" +
           pageOptions +
           "</Page_Options><Image_Options></Image_Options></KIV></Configuration></KIV_Plugin>\n";
}

std::string plugins_with(const std::string &config)
{
    return kivtest::plugins_with(config, "kivsession");
}

// The plug-in with a configuration at word granularity: the unit these tests count and join
// (the shipped configuration copies whole pages). Made once, removed at exit.
const std::string &word_plugins()
{
    struct Folder {
        std::string dir =
            plugins_with(configuration("Unicode_text", "Clipboard", "granularity word"));
        ~Folder() { sh("rm -rf '" + dir + "'"); }
    };
    static const Folder folder;
    return folder.dir;
}

HostRunResult run_host(const std::string &script, const std::string &plugins = word_plugins(),
                       bool engineLogging = false, const std::string &lang = "ENU",
                       const std::vector<std::string> &args = {})
{
    kivtest::HostRunOptions options;
    options.plugins = plugins;
    options.lang = lang;
    options.args = args;
    std::string logDir;
    if (engineLogging) {
        logDir = temp_dir("kivsession");
        options.env.emplace_back("KIVLOGGING",
                                 "filename={" + logDir + "/engine.log} classes={api=2}");
    }
    HostRunResult r{kivtest::run_host(script, options)};
    if (engineLogging) {
        r.engineLog = slurp(logDir + "/engine.log");
        sh("rm -rf '" + logDir + "'");
    }
    return r;
}

const std::string kPage1 = "Page one alpha second line ";
const std::string kPage2 = "Page two beta ";
const std::string kPage3 = "Page three gamma ";

TEST(SessionHost, CopyAllGivesEveryPageAsUTF16WithoutTerminator)
{
    HostRunResult r = run_host("open " + kFixtures +
                               "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                               "clipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 1u);
    const std::string expected = kPage1 + "\n" + kPage2 + "\n" + kPage3;
    EXPECT_EQ(r.clips[0].flavour, "utxt");
    EXPECT_EQ(r.clips[0].text, expected);
    // two bytes a unit, no zero unit after the text
    EXPECT_EQ(r.clips[0].bytes, static_cast<long>(utf16le(expected).size()));
    EXPECT_TRUE(r.has_prefix("alert icon=3 \"Zarvek KIV: 11 words processed (47 characters"))
        << r.all();
    EXPECT_EQ(r.count_prefix("progress value"), 3);
}

TEST(SessionHost, CopyAllCancelledAtPageTwoKeepsTheFirstTwoPages)
{
    HostRunResult r = run_host("cancel-at 2\nopen " + kFixtures +
                               "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 1u);
    EXPECT_EQ(r.clips[0].text, kPage1 + "\n" + kPage2 + "\n");
    EXPECT_TRUE(r.has_prefix("cancel at 2")) << r.all();
}

TEST(SessionHost, CopyPageGivesTheCurrentPageOnly)
{
    HostRunResult r = run_host("open " + kFixtures +
                               "three.pdf\npage 2\nmenu Zrvk:KIV_SelectPage_Content\n"
                               "clipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 1u);
    // the page separator follows a page that is not the last one
    EXPECT_EQ(r.clips[0].text, kPage2 + "\n");
    EXPECT_FALSE(r.has_prefix("alert icon=3 \"Zarvek KIV: ")) << "no statistics for one page";
}

// Every unit kind with and without Append: zones and pages always get a line feed.
TEST(SessionHost, GranularitySeparatorsOfCopyAll)
{
    struct Case {
        const char *format, *pageOptions;
        std::string expected;
    } cases[] = {
        {"Unicode_text", "granularity word", kPage1 + "\n" + kPage2 + "\n" + kPage3},
        {"Unicode_text", "granularity line",
         "Page one alpha\nsecond line\n\nPage two beta\n\nPage three gamma\n"},
        {"Unicode_text, Append", "granularity line",
         "Page one alpha\nsecond line\n\nPage two beta\n\nPage three gamma\n"},
        {"Unicode_text", "granularity page",
         "Page one alpha\nsecond line\n\nPage two beta\n\nPage three gamma\n"},
        {"Unicode_text, Append", "granularity page",
         "Page one alpha\nsecond line\n\nPage two beta\n\nPage three gamma\n"},
    };
    for (const Case &c : cases) {
        std::string plugins = plugins_with(configuration(c.format, "Clipboard", c.pageOptions));
        HostRunResult r = run_host("open " + kFixtures +
                                       "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                                       "clipboard\nquit\n",
                                   plugins);
        sh("rm -rf '" + plugins + "'");
        ASSERT_EQ(r.status, 0) << c.pageOptions << "\n" << r.all();
        ASSERT_EQ(r.clips.size(), 1u) << c.pageOptions;
        EXPECT_EQ(r.clips[0].text, c.expected) << c.format << " / " << c.pageOptions;
        EXPECT_EQ(r.clips[0].bytes, static_cast<long>(utf16le(c.expected).size()));
    }
}

TEST(SessionHost, SaveAllWritesByteOrderMarkAndUTF16LE)
{
    std::string out = temp_dir("kivsession");
    std::string plugins = plugins_with(configuration("Unicode_text", out, "granularity word"));
    HostRunResult r = run_host(
        "open " + kFixtures + "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\nquit\n", plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    std::string file = slurp(out + "/three.pdf.txt");
    if (file.empty())
        file = slurp(out + "/three.txt");
    EXPECT_EQ(file, "\xFF\xFE" + utf16le(kPage1 + "\n" + kPage2 + "\n" + kPage3)) << r.all();
    EXPECT_TRUE(r.has_prefix("alert icon=3 \"Zarvek KIV: 11 words processed")) << r.all();

    // a folder that cannot be written: the failure is said, not passed over
    std::string bad =
        plugins_with(configuration("Unicode_text", out + "/missing/folder", "granularity word"));
    HostRunResult f = run_host(
        "open " + kFixtures + "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\nquit\n", bad);
    ASSERT_EQ(f.status, 0) << f.all();
    EXPECT_TRUE(f.has_prefix("alert icon=3 \"File ")) << f.all();
    EXPECT_NE(f.log_text().find("cannot be opened for writing"), std::string::npos) << f.all();
    EXPECT_FALSE(f.has_prefix("alert icon=3 \"Zarvek KIV: 11 words")) << f.all();
    sh("rm -rf '" + out + "' '" + plugins + "' '" + bad + "'");
}

// The XMP stream of the fixture as stored in the file (object 5).
std::string fixture_xmp()
{
    std::string pdf = slurp(kFixtures + "three.pdf");
    std::size_t obj = pdf.find("5 0 obj");
    std::size_t start = pdf.find("stream\n", obj) + 7;
    std::size_t end = pdf.find("\nendstream", start);
    return pdf.substr(start, end - start);
}

TEST(SessionHost, XMPPresentAndAbsent)
{
    HostRunResult r =
        run_host("open " + kFixtures +
                 "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_XMP\nclipboard\n"
                 "open " +
                 kFixtures + "plain.pdf\nmenu Zrvk:KIV_SelectAllDoc_XMP\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 2u);
    const std::string xmp = fixture_xmp();
    ASSERT_GT(xmp.size(), 100u);
    EXPECT_EQ(r.clips[0].flavour, "utxt");
    EXPECT_EQ(r.clips[0].text, xmp);
    EXPECT_EQ(r.clips[0].bytes, static_cast<long>(utf16le(xmp).size()));
    // the document without XMP leaves the clipboard as it was
    EXPECT_EQ(r.clips[1].text, xmp);
    EXPECT_EQ(r.count_prefix("alert icon=3 \"No document XMP present\""), 1) << r.all();

    std::string out = temp_dir("kivsession");
    std::string plugins = plugins_with(configuration("Unicode_text", out, "granularity word"));
    HostRunResult s = run_host(
        "open " + kFixtures + "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_XMP\nquit\n", plugins);
    ASSERT_EQ(s.status, 0) << s.all();
    std::string saved = slurp(out + "/three.pdf.xmp");
    if (saved.empty())
        saved = slurp(out + "/three.xmp");
    EXPECT_EQ(saved, xmp) << s.all();
    sh("rm -rf '" + out + "' '" + plugins + "'");
}

TEST(SessionHost, BookmarksPresentAbsentAndCancelled)
{
    HostRunResult r =
        run_host("open " + kFixtures +
                 "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\n"
                 "clipboard\nopen " +
                 kFixtures + "plain.pdf\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 2u);
    const std::string expected = "Chapter one\r\n    Section two\r\n        Detail three\r\n";
    EXPECT_EQ(r.clips[0].flavour, "utxt");
    EXPECT_EQ(r.clips[0].text, expected);
    EXPECT_EQ(r.clips[0].bytes, static_cast<long>(utf16le(expected).size()));
    EXPECT_EQ(r.clips[1].text, expected) << "no bookmarks: the clipboard is left alone";
    EXPECT_EQ(r.count_prefix("alert icon=3 \"Zarvek KIV: 3 Bookmarks copied\""), 1) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"Zarvek KIV: 0 Bookmarks copied\""), 1) << r.all();

    HostRunResult c =
        run_host("cancel-at 1\nopen " + kFixtures +
                 "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\nquit\n");
    ASSERT_EQ(c.status, 0) << c.all();
    ASSERT_EQ(c.clips.size(), 1u);
    EXPECT_EQ(c.clips[0].text, "Chapter one\r\n");
    EXPECT_EQ(c.count_prefix("alert icon=3 \"Zarvek KIV: 1 Bookmarks copied\""), 1) << c.all();
}

// ---- passwords ---------------------------------------------------------------------------------

const std::string kPassword = "a b}c=d"; // a blank, a brace and an equals sign
const std::string kPasswordTyped = "a\\sb}c=d";

std::string encrypted_copy(const std::string &dir, const std::string &kind)
{
    std::string out = dir + "/" + kind + ".pdf";
    std::string args = kind == "rc4" ? "--allow-weak-crypto --encrypt '" + kPassword + "' owner 40"
                                     : "--encrypt '" + kPassword + "' owner 256";
    EXPECT_EQ(sh("qpdf " + args + " -- '" + kFixtures + "three.pdf' '" + out + "'"), 0);
    return out;
}

// The real password dialog in both languages: its title and the wrong password's alert are the
// language's.
TEST(SessionHost, PasswordLoop)
{
    struct Language {
        const char *code, *title, *incorrect;
    } languages[] = {
        {"ENU", "\"Password\"", "alert icon=3 \"The password is incorrect. Please try again\""},
        {"DEU", "\"Kennwort\"",
         "alert icon=3 \"Das Kennwort stimmt nicht. Bitte versuchen Sie es erneut\""},
    };
    std::string dir = temp_dir("kivsession");
    for (const Language &lang : languages) {
        for (const char *kind : {"rc4", "aes"}) {
            const std::string file = encrypted_copy(dir, kind);
            struct Case {
                const char *name;
                std::string answers;
                int dialogs, incorrect;
                bool opens;
            } cases[] = {
                {"right",
                 "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=" + kPasswordTyped + " ok\n",
                 1, 0, true},
                {"wrong then right",
                 "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=wrong ok\n"
                 "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=a\\sb ok\n"
                 "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=" +
                     kPasswordTyped + " ok\n",
                 3, 2, true},
                // the box is unchecked unless the user ticks it: a wrong password asks again
                {"wrong, box left alone",
                 "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=wrong ok\n", 2, 1, false},
                {"don't ask again",
                 "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=wrong "
                 "IDC_CHECK_DO_NOT_SHOW_AGAIN=1 ok\n",
                 1, 0, false},
                {"cancel", "answer-dialog DLG_DIALOG_PASSWORD cancel\n", 1, 0, false},
            };
            for (const Case &c : cases) {
                // two commands: once the user said not to ask, the second asks nothing
                HostRunResult r = run_host(c.answers + "open " + file + " owner\n" +
                                               "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n"
                                               "menu Zrvk:KIV_SelectAllDoc_Content\nquit\n",
                                           word_plugins(), true, lang.code);
                SCOPED_TRACE(std::string(lang.code) + " " + kind + " " + c.name);
                ASSERT_EQ(r.status, 0) << r.all();
                EXPECT_EQ(r.count_prefix("dialog DLG_DIALOG_PASSWORD"), c.dialogs) << r.all();
                EXPECT_EQ(r.count_prefix(std::string("dialog DLG_DIALOG_PASSWORD ") + lang.title +
                                         " -> "),
                          c.dialogs)
                    << r.all();
                EXPECT_EQ(r.count_prefix(lang.incorrect), c.incorrect) << r.all();
                ASSERT_EQ(r.clips.size(), 1u);
                if (c.opens)
                    EXPECT_EQ(r.clips[0].text, kPage1 + "\n" + kPage2 + "\n" + kPage3);
                else
                    EXPECT_EQ(r.clips[0].flavour, "none");
                // the engine was asked (its log is on) and never shows the password
                EXPECT_NE(r.engineLog.find("KIV_open_document"), std::string::npos);
                EXPECT_EQ(r.engineLog.find("b}c"), std::string::npos) << r.engineLog;
                EXPECT_EQ(r.all().find("b}c"), std::string::npos);
            }
        }
    }
    sh("rm -rf '" + dir + "'");
}

TEST(SessionHost, KIVMLOfAnEncryptedDocumentUsesItsPassword)
{
    std::string dir = temp_dir("kivsession");
    const std::string file = encrypted_copy(dir, "aes");
    std::string plugins = plugins_with(configuration("KIVML", "Clipboard", "granularity word"));
    HostRunResult r =
        run_host("answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=" + kPasswordTyped +
                     " ok\nopen " + file +
                     " owner\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                     "clipboard\nquit\n",
                 plugins, true);
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 1u);
    EXPECT_EQ(r.clips[0].flavour, "TEXT");
    const std::string &kivml = r.clips[0].text;
    EXPECT_EQ(static_cast<long>(kivml.size()), r.clips[0].bytes) << "no zero byte after the KIVML";
    for (const char *w : {"alpha", "beta", "gamma", "</Document>"})
        EXPECT_NE(kivml.find(w), std::string::npos) << w << "\n" << kivml;
    EXPECT_EQ(kivml.find("b}c"), std::string::npos);
    EXPECT_EQ(r.engineLog.find("b}c"), std::string::npos);
    // well formed
    std::string x = dir + "/copy.kivml";
    spill(x, kivml);
    EXPECT_EQ(sh("xmllint --noout '" + x + "'"), 0);
    sh("rm -rf '" + dir + "' '" + plugins + "'");
}

// ---- engine errors
// -------------------------------------------------------------------------------

TEST(SessionHost, BrokenPageIsReportedAndTheOthersRead)
{
    HostRunResult r = run_host("open " + kFixtures +
                               "broken.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                               "clipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"KIV was unable to open the page, "), 1) << r.all();
    ASSERT_EQ(r.clips.size(), 1u);
    EXPECT_EQ(r.clips[0].text, kPage1 + "\n" + kPage3);
}

// A page whose dictionary cannot be read fails alone: its error is told once (an engine
// exception, after which the engine object is made anew) and the pages after it are copied too.
TEST(SessionHost, CopyAllGoesOnPastAPageThatCannotBeRead)
{
    HostRunResult r = run_host("open " + std::string(KIV_FIXTURE_DIR) +
                               "/losttext/page2_font_dict_stray_gt.pdf\n"
                               "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=2 \"Illegal token"), 1) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=2 "), 1) << r.all();
    ASSERT_EQ(r.clips.size(), 1u) << r.all();
    EXPECT_EQ(r.clips[0].text, "Page one \nPage three \nPage four \nPage five ") << r.all();
}

// An engine exception in a page asks whether to go on; either way the engine object is made anew
// and the document reopened, so the next command works.
TEST(SessionHost, EngineExceptionRecovery)
{
    for (int answer : {1, 2}) {
        HostRunResult r =
            run_host("answer-alert " + std::to_string(answer) + "\nopen " + kFixtures +
                     "miscounted.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\n"
                     "open " +
                     kFixtures +
                     "three.pdf\nactivate 1\n"
                     "menu Zrvk:KIV_SelectAllDoc_XMP\nactivate 2\n"
                     "menu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix("alert icon=2 "), 1) << r.all();
        // the engine's message said why no text came: no "no text" on top of it
        EXPECT_EQ(r.count_prefix("alert icon=3 \"No text found in document\""), 0) << r.all();
        // the recovered document still answers (it has no XMP)
        EXPECT_EQ(r.count_prefix("alert icon=3 \"No document XMP present\""), 1) << r.all();
        ASSERT_EQ(r.clips.size(), 2u);
        EXPECT_EQ(r.clips[0].flavour, "none");
        EXPECT_EQ(r.clips[1].text, "Chapter one\r\n    Section two\r\n        Detail three\r\n");
    }
}

// After the recovery's own reopen (without the password) the next command opens the document
// again with the stored password, without asking.
TEST(SessionHost, RecoveryKeepsTheStoredPassword)
{
    std::string dir = temp_dir("kivsession");
    const std::string file = dir + "/miscounted.pdf";
    ASSERT_EQ(sh("qpdf --encrypt '" + kPassword + "' owner 256 -- '" + kFixtures +
                 "miscounted.pdf' '" + file + "'"),
              0);
    HostRunResult r =
        run_host("answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=" + kPasswordTyped +
                     " ok\nopen " + file +
                     " owner\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                     "menu Zrvk:KIV_SelectAllDoc_XMP\nquit\n",
                 word_plugins(), true);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("dialog DLG_DIALOG_PASSWORD"), 1) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=2 "), 1) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"No document XMP present\""), 1) << r.all();
    // three opens: the first, the recovery's without the password, the one with it
    std::size_t opens = 0;
    for (std::size_t at = r.engineLog.find("KIV_open_document("); at != std::string::npos;
         at = r.engineLog.find("KIV_open_document(", at + 1))
        ++opens;
    EXPECT_GE(opens, 3u) << r.engineLog;
    EXPECT_EQ(r.engineLog.find("b}c"), std::string::npos);
    sh("rm -rf '" + dir + "'");
}

// A password given once opens every later open of its document without a dialog: the document
// objects a configuration change makes anew (also for a document a change of its pages
// disabled), the recovery after an engine error, a change of front document and back; each
// case's opens are counted, so that a later open that did not happen cannot pass for one that
// took the kept password. A wrong password first still asks again, and so does the document
// read anew from its file, saved or closed and opened again. The password stays out of the logs
// and of a configuration saved meanwhile.
TEST(SessionHost, PasswordOpensEveryLaterOpen)
{
    std::string dir = temp_dir("kivsession");
    const std::string file = encrypted_copy(dir, "aes");
    const std::string miscounted = dir + "/miscounted.pdf";
    ASSERT_EQ(sh("qpdf --encrypt '" + kPassword + "' owner 256 -- '" + kFixtures +
                 "miscounted.pdf' '" + miscounted + "'"),
              0);
    const std::string saved = dir + "/saved.kivoptions";
    const std::string right =
        "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=" + kPasswordTyped + " ok\n";
    const std::string wrongFirst =
        "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=wrong ok\n" + right;
    // a configuration change that also saves the configuration to a file
    const std::string reconfigure = "answer-dialog DLG_DIALOG_CONFIGURATION "
                                    "IDC_COMBO_GRANULARITY=line IDC_BUTTON_CONFIG_SAVE=click ok\n"
                                    "answer-file " +
                                    saved + "\nmenu Zrvk:KIV_Options\n";
    const std::string tool = "menu Zrvk:KIV_Tool\nselect-all\n";
    const std::string copy = "select-all\nmenu Zrvk:KIV_Copy\nclipboard\n";
    struct Case {
        const char *name;
        std::string answers, pdf, after;
        int dialogs, incorrect;
        const char *copied; // in the clipboard at the end; null: an engine error, nothing copied
        int opens;          // of the engine's document, with the password or without
        bool reuse = false; // the host gives a closed document's handle to the next one opened
    } cases[] = {
        {"configuration change", right, file, reconfigure, 1, 0, "alpha", 3},
        {"wrong first, configuration change", wrongFirst, file, reconfigure, 2, 1, "alpha", 4},
        {"front document and back", right, file,
         "open " + kFixtures + "three.pdf\nselect-all\nactivate 1\n", 1, 0, "alpha", 3},
        {"pages changed, configuration change", right, file,
         "touch-page\n" + reconfigure + "menu Zrvk:KIV_Tool\n", 1, 0, "alpha", 3},
        // a page tree whose /Count lies makes every page raise in the engine: each raise is
        // recovered from, and the document opened again after it, without asking
        {"engine error recovery, configuration change", right, miscounted,
         "answer-alert 1\nmenu Zrvk:KIV_SelectAllDoc_Content\n" + reconfigure, 1, 0, nullptr, 9},
        // the password kept through a configuration change goes when the document does: the
        // saved file is read anew, and a document closed and opened again is another one; each
        // asks for it again
        {"configuration change, saved", right + right, file,
         reconfigure + "save\nmenu Zrvk:KIV_SelectAllDoc_Content\n", 2, 0, "alpha", 5},
        {"configuration change, closed and opened again", right + right, file,
         reconfigure + "close\nopen " + file + " owner\n" + tool, 2, 0, "alpha", 5},
        // the document opened again in the closed one's handle is still another document, also
        // when it is closed with its password kept (a configuration change made the front
        // document's object anew, and no object of it took the password back before the close)
        {"configuration change, closed and opened again in its handle", right + right, file,
         reconfigure + "close\nopen " + file + " owner\n" + tool, 2, 0, "alpha", 5, true},
        {"behind another, configuration change, tool off, closed and opened again in its handle",
         right + right, file,
         "open " + kFixtures + "three.pdf\nselect-all\n" + reconfigure +
             "tool hand\nactivate 1\nclose\nopen " + file + " owner\n" + tool,
         2, 0, "alpha", 6, true},
    };
    const struct {
        const char *code, *title;
    } languages[] = {{"ENU", "\"Password\""}, {"DEU", "\"Kennwort\""}};
    int runs = 0;
    for (const auto &lang : languages)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(lang.code) + " " + c.name);
            const kivtest::case_checks checks;
            sh("rm -f '" + saved + "'");
            HostRunResult r = run_host(
                c.answers + "open " + c.pdf + " owner\n" + tool + c.after + copy + "quit\n",
                word_plugins(), true, lang.code,
                c.reuse ? std::vector<std::string>{"--reuse-handles"} : std::vector<std::string>{});
            ASSERT_EQ(r.status, 0) << r.all();
            // the reopen took the closed document's handle: without it the case shows nothing
            int reused = 0;
            for (const std::string &line : r.log)
                reused += line.starts_with("open ") && line.ends_with(" handle-reused");
            EXPECT_EQ(reused, c.reuse ? 1 : 0) << r.all();
            EXPECT_EQ(r.count_prefix("dialog DLG_DIALOG_PASSWORD"), c.dialogs) << r.all();
            EXPECT_EQ(
                r.count_prefix(std::string("dialog DLG_DIALOG_PASSWORD ") + lang.title + " -> "),
                c.dialogs)
                << r.all();
            EXPECT_EQ(r.count_prefix("dialog DLG_DIALOG_PASSWORD " + std::string(lang.title) +
                                     " -> cancel"),
                      0)
                << r.all();
            EXPECT_EQ(r.count_prefix("alert icon=3 \"The password is incorrect") +
                          r.count_prefix("alert icon=3 \"Das Kennwort stimmt nicht"),
                      c.incorrect)
                << r.all();
            ASSERT_EQ(r.clips.size(), 1u) << r.all();
            if (c.copied != nullptr) {
                EXPECT_EQ(r.clips[0].flavour, "utxt") << r.all();
                EXPECT_NE(r.clips[0].text.find(c.copied), std::string::npos) << r.clips[0].text;
            } else {
                EXPECT_GE(r.count_prefix("alert icon=2 "), 2) << r.all();
            }
            // the password went to the engine (its log is on) and nowhere a person reads
            int opens = 0;
            for (std::size_t at = r.engineLog.find("KIV_open_document("); at != std::string::npos;
                 at = r.engineLog.find("KIV_open_document(", at + 1))
                ++opens;
            EXPECT_EQ(opens, c.opens) << r.engineLog;
            EXPECT_EQ(r.engineLog.find("b}c"), std::string::npos) << r.engineLog;
            EXPECT_EQ(r.all().find("b}c"), std::string::npos) << r.all();
            if (c.after.find("CONFIG_SAVE") != std::string::npos) {
                const std::string text = slurp(saved);
                EXPECT_NE(text.find("<Doc_Options>"), std::string::npos) << text;
                EXPECT_EQ(text.find("b}c"), std::string::npos) << text;
                EXPECT_EQ(text.find("password"), std::string::npos) << text;
            }
            runs += checks.held();
        }
    EXPECT_EQ(runs, 18);
    sh("rm -rf '" + dir + "'");
}

// ---- documents
// -------------------------------------------------------------------------------------

TEST(SessionHost, TwoDocumentsEachWithItsOwnEngine)
{
    HostRunResult r =
        run_host("open " + kFixtures + "three.pdf\nopen " + kFixtures +
                 "broken.pdf\nmenu Zrvk:KIV_SelectPage_Content\nclipboard\n"
                 "activate 1\npage 3\nmenu Zrvk:KIV_SelectPage_Content\nclipboard\n"
                 "activate 2\nclose\nmenu Zrvk:KIV_SelectAllDoc_Content\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 3u);
    EXPECT_EQ(r.clips[0].text, kPage1 + "\n");
    EXPECT_EQ(r.clips[1].text, kPage3);
    // the other document closed, the first one still reads
    EXPECT_EQ(r.clips[2].text, kPage1 + "\n" + kPage2 + "\n" + kPage3);
}

TEST(SessionHost, OpenFailureWithTheToolActiveSwitchesItOff)
{
    std::string dir = temp_dir("kivsession");
    const std::string file = encrypted_copy(dir, "aes");
    HostRunResult r =
        run_host("answer-dialog DLG_DIALOG_PASSWORD cancel\nopen " + file +
                 " owner\nmenu Zrvk:KIV_Tool\nmenu Zrvk:KIV_SelectAllDoc_XMP\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"KIV was unable to open the document, "), 1) << r.all();
    EXPECT_GE(r.count_prefix("tool-active "), 2) << r.all();
    sh("rm -rf '" + dir + "'");
}

// ---- the shipped configuration
// ---------------------------------------------------------------------

// kivprobe's text of one page as the engine gives it at page granularity, without the form feed
// that kivprobe writes after each page.
std::string probe_page(const std::string &pdf, int page)
{
    std::string t = kivtest::output_of(
        "'" + std::string(KIV_BUILD_DIR) + "/tools/kivprobe' text '" + pdf +
        "' --granularity page --pages " + std::to_string(page) + "-" + std::to_string(page));
    const std::size_t ff = t.find('\f');
    return ff == std::string::npos ? t : t.substr(0, ff);
}

// Copies with the configuration the plug-in ships read like the page: its lines in the engine's
// reading order, punctuation on its word, the pages one after another.
TEST(SessionHost, ShippedConfigurationCopiesReadLikeThePage)
{
    const std::string fixtures = KIV_FIXTURE_DIR;
    struct Case {
        std::string file;
        int pages;
    } cases[] = {
        {fixtures + "/tables/tex_columns2.pdf", 1},  // two columns
        {fixtures + "/tables/lo_table.pdf", 1},      // a table
        {fixtures + "/copies/german_hyphen.pdf", 2}, // hyphenated German prose, two pages
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> pages;
        for (int p = 1; p <= c.pages; ++p)
            pages.push_back(probe_page(c.file, p));
        std::string all;
        for (int p = 0; p < c.pages; ++p)
            all += pages[static_cast<std::size_t>(p)] + (p + 1 < c.pages ? "\n" : "");
        HostRunResult r = run_host("open " + c.file + "\npage " + std::to_string(c.pages) +
                                       "\nmenu Zrvk:KIV_SelectPage_Content\nclipboard\n"
                                       "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\nquit\n",
                                   KIV_PLUGIN_DIR);
        ASSERT_EQ(r.status, 0) << r.all();
        ASSERT_EQ(r.clips.size(), 2u) << r.all();
        EXPECT_EQ(r.clips[0].text, pages.back()) << "the current page";
        EXPECT_EQ(r.clips[1].text, all) << "all pages";
        // what a copy that joins words with blanks would show
        for (const char *p : {" ,", " .", " ;", " :", " )"})
            EXPECT_EQ(r.clips[1].text.find(p), std::string::npos) << p;
        EXPECT_GE(std::count(r.clips[1].text.begin(), r.clips[1].text.end(), '\n'), 3 * c.pages);
    }
    // the dehyphenated word and the words of the lines where the page has them
    HostRunResult g = run_host("open " + fixtures +
                                   "/copies/german_hyphen.pdf\nmenu Zrvk:KIV_SelectPage_Content\n"
                                   "clipboard\nquit\n",
                               KIV_PLUGIN_DIR);
    ASSERT_EQ(g.clips.size(), 1u) << g.all();
    EXPECT_EQ(g.clips[0].text.substr(0, 26), "Die Donaudampfschifffahrt\n");
    EXPECT_NE(g.clips[0].text.find("\nAuf der Straße am Ufer stehen Zuschauer;\n"),
              std::string::npos)
        << g.clips[0].text;
}

// A misspelt value in the configuration's page options: the engine's message says which option
// and which value, and no "no text" alert follows it, in both languages.
TEST(SessionHost, MisspeltPageOptionShowsTheEngineMessage)
{
    const std::string plugins =
        plugins_with(configuration("Unicode_text", "Clipboard", "granularity=wort"));
    for (const char *lang : {"ENU", "DEU"}) {
        SCOPED_TRACE(lang);
        HostRunResult r = run_host("open " + kFixtures +
                                       "three.pdf\nmenu Zrvk:KIV_SelectPage_Content\nclipboard\n"
                                       "answer-alert 2\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                                       "clipboard\nquit\n",
                                   plugins, false, lang);
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix("alert icon=2 \"Option 'granularity' has bad keyword 'wort'\""), 2)
            << r.all();
        EXPECT_EQ(r.count_prefix("alert icon=3 \"No text found in document\""), 0) << r.all();
        EXPECT_EQ(r.count_prefix("alert icon=3 \"Im Dokument wurde kein Text gefunden\""), 0)
            << r.all();
        ASSERT_EQ(r.clips.size(), 2u);
        EXPECT_EQ(r.clips[0].flavour, "none");
        EXPECT_EQ(r.clips[1].flavour, "none");
    }
    // without an engine message, an empty document still says so
    HostRunResult e =
        run_host("open " + kFixtures +
                     "plain.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                     "quit\n",
                 plugins_with(configuration("Unicode_text", "Clipboard",
                                            "granularity word includebox={{0 0 1 1}}")));
    EXPECT_EQ(e.count_prefix("alert icon=3 \"No text found in document\""), 1) << e.all();
    sh("rm -rf '" + plugins + "'");
}

// ---- real PDFs
// -----------------------------------------------------------------------------------

// Copy all of corpus files the fixtures never saw gives the words of kivprobe text; copy all of
// sections of two columns under a full-width paragraph gives them column by column, also where
// the right column begins a line lower.
TEST(SessionHost, CopyAllOfRealPDFsMatchesKivprobe)
{
    const std::string corpus = std::string(KIV_FIXTURE_DIR) + "/../../../shared/corpus";
    std::string cmd = "python3 '" + std::string(KIV_FIXTURE_DIR) + "/../compare_plugin_text.py' '" +
                      KIVHOST + "' '" + KIV_PLUGIN_DIR + "' '" + KIV_BUILD_DIR +
                      "/tools/kivprobe' '" + corpus + "' 30 10 --written";
    for (const char *lang : {"de", "en"})
        for (const char *gap : {"05", "08", "10"})
            cmd += " '" + std::string(KIV_FIXTURE_DIR) + "/tables/lo_section_columns_" + lang +
                   "_" + gap + ".pdf'";
    for (const char *lower : {"de_05", "en_10"})
        cmd += " '" + std::string(KIV_FIXTURE_DIR) + "/tables/lo_section_columns_lower_" + lower +
               ".pdf'";
    int rc = sh(cmd);
    if (rc == 77 && std::getenv("KIV_REQUIRE_CORPUS") == nullptr)
        GTEST_SKIP() << "no corpus";
    EXPECT_EQ(rc, 0) << cmd;
}

} // namespace
