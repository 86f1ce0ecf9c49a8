// The service object against a recording host: alerts, paths, file copies, the find text, the
// progress bar, and modal dialogs answered at their one choke point.
#include "fake_host.h"
#include "required_here.h"
#include "service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

using namespace kivplugin;
using kivtest::FakeHost;

namespace
{

// Each test builds its own CService on top of the recording host r, which logs every call it
// receives as a line in r.events. The tests check those lines, so they clear the log before the
// step they are about.
class ServiceHost : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // What the host will answer. A test may still change these before the service asks.
        r.pluginsFolder = "/plugins";
        r.documentsFolder = "/docs";
        r.language = "DEU";
        nAdobeMajorVersion = 10;
    }
    // gone at the end of the case: the service's destructor releases nothing through it
    FakeHost r;
};

TEST_F(ServiceHost, Alerts)
{
    CService s;
    s.PreloadResourceStrings();
    s.AlertNoteASText("note text");
    // One answer is used up by each question: 1 is the first button and counts as yes, 2 is the
    // second and counts as no.
    r.alertAnswers = {1, 2};
    EXPECT_TRUE(s.AlertConfirmASText("sure?"));
    EXPECT_FALSE(s.AlertConfirmASText("sure?"));
    ASSERT_EQ(r.events.size(), 3u);
    // The event holds the alert's number, its text and three button labels, with <null> for a
    // button not given.
    EXPECT_EQ(r.events[0], "alert 3 [note text] <null>/<null>/<null>");
    EXPECT_EQ(r.events[1], "alert 2 [sure?] OK/Cancel/<null>");

    // the whole host error text, longer than any fixed buffer, then string 4
    std::string longText(2000, 'e');
    r.events.clear();
    r.alertAnswers = {2};
    CProgressBar bar;
    bar.BeginOperation("", 0);
    // ExceptionAlert is not passed the bar; it finds the running operation through this global
    // pointer.
    pProgressBar = &bar;
    EXPECT_FALSE(s.ExceptionAlert("x", kh::HostError(5, longText)));
    // Cleared before bar goes out of scope, or the global would point at a dead object in the
    // tests that follow.
    pProgressBar = nullptr;
    EXPECT_FALSE(bar.IsActive()); // not the first button: the running operation ends
    // The three events are the begin of the bar, the alert and the end that the second button
    // caused.
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1], "alert 2 [" + longText + " Exception] OK/Cancel/<null>");
    EXPECT_EQ(r.events[2], "end");
}

TEST_F(ServiceHost, FolderPaths)
{
    CService s;
    s.PreloadResourceStrings();
    EXPECT_EQ(s.GetPluginRootPath(), "/plugins");
    EXPECT_EQ(s.GetMyDocFolderPath(), "/docs");
    // Ends in a slash, so the configuration's file name below can follow directly.
    EXPECT_EQ(s.GetPluginPath(), "/plugins/Zarvek KIV/");
    EXPECT_EQ(s.GetDefaultConfiguratuionPath(), "/plugins/Zarvek KIV/Reflowable text.kivoptions");
    EXPECT_EQ(s.GetTempFilePath("x.txt"), "/tmp/kiv7x.txt");
    // the folders are asked for once
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "special 1 8"), 1);
    // Each folder is counted over all the calls above: three of them need the plugins folder, yet
    // the host saw one request.
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "special 0 4 create"), 1);
}

TEST_F(ServiceHost, NoPluginsFolderNoConfigurationPath)
{
    r.pluginsFolder = "";
    CService s;
    // A missing folder must not turn into "/Zarvek KIV/", a path at the root of the disk.
    EXPECT_EQ(s.GetPluginPath(), "");
    EXPECT_EQ(s.GetDefaultConfiguratuionPath(), "");
}

TEST_F(ServiceHost, PathTexts)
{
    CService s;
    struct Case {
        const char *in, *posix;
    } cases[] = {
        {"/home/Users/x/a.pdf", "/home/Users/x/a.pdf"},   // POSIX: taken whole, not split
        {"/tmp/a:b.pdf", "/tmp/a:b.pdf"},                 // a colon in a POSIX name stays
        {"//srv/a.pdf", "/srv/a.pdf"},                    // leading slashes cut to one
        {"Disk:Users:bob:a.pdf", "Disk/Users/bob/a.pdf"}, // the old colon form turns
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(s.GetPOSIXPath(std::string(c.in)), c.posix) << c.in;
    // Only the events of the next call are to be counted.
    r.events.clear();
    s.ASPathFromUTF8("Disk:Users:bob:a.pdf");
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0], "path Cstring Disk:Users");
    // A colon path is built in two steps: the first two parts, Disk:Users, become a folder, and
    // the rest is added to it as one relative name. A path that starts with a slash needs the
    // single call seen below.
    EXPECT_EQ(r.events[1], "path FolderPathNameWithASText Disk:Users + bob:a.pdf");
    r.events.clear();
    s.ASPathFromUTF8("/Users/bob/a.pdf");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], "path Cstring /Users/bob/a.pdf");
    EXPECT_EQ(s.ASPathFromUTF8(""), nullptr);

    std::string folder, file;
    // The cut is at the last slash, which belongs to neither half; the dots in the name play no
    // part.
    s.SplitPath("/tmp/dir/file.name.txt", folder, file);
    EXPECT_EQ(folder, "/tmp/dir");
    EXPECT_EQ(file, "file.name.txt");
    // Both strings still hold the results of the call before, so this also shows that folder is
    // emptied when there is no slash.
    s.SplitPath("file.txt", folder, file);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(file, "file.txt");
    EXPECT_EQ(s.GetDelimeter(1), ":");
    EXPECT_EQ(s.GetDelimeter(2), "/");
    // Any kind other than 1 and 2 has no delimiter.
    EXPECT_EQ(s.GetDelimeter(3), "");
    // Zero for both characters stands for the usual pair, colon to slash; otherwise the two given
    // characters are used.
    EXPECT_EQ(CService::ReplaceDelimeters("a:b:c", 0, 0), "a/b/c");
    EXPECT_EQ(CService::ReplaceDelimeters("a/b", '/', '\\'), "a\\b");
}

TEST_F(ServiceHost, CopyFileInPiecesAndTruncates)
{
    char dir[] = "/tmp/kivplugin-copy-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string src = std::string(dir) + "/src.bin", dst = std::string(dir) + "/dst.bin";
    std::string data;
    // 1300 is no multiple of 512, so the last piece is a short one. Steps of 7 pass through all
    // 256 byte values, so zero bytes and line ends are copied too.
    for (int i = 0; i < 1300; ++i)
        data += static_cast<char>(i * 7);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the copy reads it.
    std::ofstream(src, std::ios::binary) << data;
    std::ofstream(dst, std::ios::binary) << std::string(5000, 'x'); // longer: must be cut
    CService s;
    r.events.clear();
    EXPECT_EQ(s.CopyFile(src, dst), 0);
    std::ifstream in(dst, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    // Comparing the whole file also shows that nothing is left of the 5000 bytes that were there.
    EXPECT_EQ(got.str(), data);
    std::vector<std::string> writes;
    for (auto &e : r.events)
        if (e.rfind("write ", 0) == 0)
            writes.push_back(e);
    // 512 + 512 + 276 = 1300.
    EXPECT_EQ(writes, (std::vector<std::string>{"write 512", "write 512", "write 276"}));
    // A source that cannot be opened and, below, a target whose folder does not exist give the
    // same -1.
    EXPECT_EQ(s.CopyFile(std::string(dir) + "/missing", dst), -1);
    EXPECT_EQ(s.CopyFile(src, std::string(dir) + "/no/such/dir/f"), -1);
    std::remove(src.c_str());
    std::remove(dst.c_str());
    // rmdir removes only an empty folder, so both files have to go first.
    rmdir(dir);
}

TEST_F(ServiceHost, FindTextAndProgress)
{
    CService s;
    // The text holds a backslash, u and 0041 as six plain characters; the conversion must turn
    // them into the one letter A.
    kh::Text t = r.Text("a\\u0041b");
    void *out = nullptr;
    // The result counts 3 units and leaves out the closing zero, which u[3] checks. The buffer was
    // allocated by the call and is the caller's to free.
    EXPECT_EQ(s.KIVCharFromASText(t, &out, 1), 3u);
    auto *u = static_cast<std::uint16_t *>(out);
    EXPECT_EQ(u[0], 'a');
    EXPECT_EQ(u[1], 'A');
    EXPECT_EQ(u[2], 'b');
    EXPECT_EQ(u[3], 0);
    std::free(out);

    r.events.clear();
    {
        CProgressBar bar;
        // Before BeginOperation this must not reach the host, so no event for it appears in the
        // list below.
        bar.SetInfo("ignored while inactive", 0);
        bar.BeginOperation("", 0);
        bar.Duration(7);
        bar.CurrValue(3);
        bar.SetInfo("Seite 3", 0);
        EXPECT_TRUE(bar.IsActive());
    } // the destructor ends the running operation
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"begin", "duration 7", "value 3", "text Seite 3", "end"}));
    s.CleanClipboard();
    EXPECT_EQ(r.events.back(), "clear");
}

// Needs a display: the dialog is a real toolkit dialog, loaded from the German resources.
TEST_F(ServiceHost, ModalDialogsAreAnsweredAtTheChokePoint)
{
    if (std::getenv("DISPLAY") == nullptr) {
        // Where every test is required to run, a missing display is a failure, so that a skipped
        // test cannot pass unnoticed.
        if (kivtest::required_here())
            FAIL() << "no display, and every test must run here (CI)";
        GTEST_SKIP() << "no display";
    }
    // wxEntryStart takes argc by reference and argv as writable strings, so literals will not do.
    int argc = 1;
    char arg0[] = "test";
    char *argv[] = {arg0, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv));
    // An assertion that fails later returns from the test at once; the destructor still shuts the
    // toolkit down, and it does so after the dialogs of the loop are gone.
    struct Cleanup {
        ~Cleanup() { wxEntryCleanup(); }
    } cleanup;
    struct Language {
        const char *host, *chosen;
        int offset;
        const char *title;
    } languages[] = {{"DEU", "DEU", 1000, "Kennwort"},
                     {"ENU", "ENU", 0, "Password"},
                     {"FRA", "ENU", 0, "Password"}}; // any other: English
    for (const Language &L : languages) {
        SCOPED_TRACE(L.host);
        // Set before CatchLanguage asks the host for it.
        r.language = L.host;
        CService s;
        s.CatchLanguage();
        EXPECT_EQ(s.LanguageCode(), L.chosen);
        EXPECT_EQ(s.LanguageOffset(), L.offset);
        struct Case {
            // The script for one dialog: lines of control=value to fill in, then the button that
            // closes it.
            const char *answer;
            int result;
            const char *value;
        } cases[] = {{"PASSWORD_TEXT=geheim\nok", 5100, "geheim"}, {"cancel", wxID_CANCEL, ""}};
        for (const auto &c : cases) {
            wxDialog dlg;
            ASSERT_TRUE(
                wxXmlResource::Get()->LoadDialog(&dlg, nullptr, wxT("DLG_DIALOG_PASSWORD")));
            // The dialog is its parent and deletes it, so there is no delete here. It carries the
            // id of PASSWORD_TEXT, the name under which the answer fills it.
            auto *text = new wxTextCtrl(&dlg, wxXmlResource::GetXRCID(wxT("PASSWORD_TEXT")));
            r.dialogAnswers["DLG_DIALOG_PASSWORD"] = {c.answer};
            r.events.clear();
            EXPECT_EQ(s.InvokeModalDialog(&dlg, "DLG_DIALOG_PASSWORD"), c.result);
            EXPECT_EQ(std::string(text->GetValue().utf8_str()), c.value);
            // A single event means that the dialog was answered once and nothing else went to the
            // host; its title shows which language was loaded.
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.events[0], std::string("dialog DLG_DIALOG_PASSWORD [") + L.title + "]");
        }
        // Both languages name the dialog alike. If one stayed loaded, the next round could find
        // the dialog of the wrong language.
        wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_deu_utf8.xrc"));
        wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_engl_utf8.xrc"));
    }
    wxXmlResource::Get()->ClearHandlers();
}

} // namespace
