// The service object against a recording host: alerts, paths, file copies, the find text, the
// progress bar, and modal dialogs answered at their one choke point.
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

namespace
{

struct Recorder {
    std::vector<std::string> events;
    std::deque<int> alertAnswers;
    std::string dialogAnswer;
    std::string root = "/plugins", docs = "/docs", tmp = "/tmp";
    std::string lang = "DEU";
    std::deque<std::unique_ptr<std::string>> objects; // texts and paths
};
Recorder *rec = nullptr;

kh::Text mk(const std::string &s)
{
    rec->objects.push_back(std::make_unique<std::string>(s));
    return reinterpret_cast<kh::Text>(rec->objects.back().get());
}
std::string str(const void *t) { return t ? *static_cast<const std::string *>(t) : "<null>"; }
kh::Path mkpath(const std::string &s) { return reinterpret_cast<kh::Path>(mk(s)); }
char *dup(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

kh::CoreTable core;
kh::AcroViewTable av;
kh::ASExtraTable asx;
kh::MacintoshTable mac;
kh::ProgressMonitor monitor;

void install()
{
    core = {};
    core.malloc = [](std::size_t n) { return std::malloc(n); };
    core.free = [](void *p) { std::free(p); };
    av = {};
    av.app_front_doc = []() -> kh::AVDoc { return nullptr; };
    av.alert = [](kh::AVDoc, int icon, kh::Text m, kh::Text b1, kh::Text b2, kh::Text b3, bool) {
        int a = 1;
        if (!rec->alertAnswers.empty()) {
            a = rec->alertAnswers.front();
            rec->alertAnswers.pop_front();
        }
        rec->events.push_back("alert " + std::to_string(icon) + " [" + str(m) + "] " + str(b1) +
                              "/" + str(b2) + "/" + str(b3));
        return a;
    };
    av.app_language = [](char code[4]) { std::snprintf(code, 4, "%s", rec->lang.c_str()); };
    av.dialog_shown = [](const char *name, const char *title) {
        rec->events.push_back(std::string("dialog ") + name + " [" + title + "]");
        return rec->dialogAnswer.c_str();
    };
    monitor.begin = [](void *) { rec->events.push_back("begin"); };
    monitor.end = [](void *) { rec->events.push_back("end"); };
    monitor.set_duration = [](std::int32_t n, void *) {
        rec->events.push_back("duration " + std::to_string(n));
    };
    monitor.set_value = [](std::int32_t n, void *) {
        rec->events.push_back("value " + std::to_string(n));
    };
    monitor.set_text = [](kh::Text t, void *) { rec->events.push_back("text " + str(t)); };
    av.app_progress_monitor = [](void **cd) {
        *cd = nullptr;
        return static_cast<const kh::ProgressMonitor *>(&monitor);
    };
    asx = {};
    asx.text_from_utf8 = [](const char *s) { return mk(s); };
    asx.text_from_script = [](const char *s, int) { return mk(s); };
    asx.text_utf8 = [](kh::Text t) { return dup(str(t)); };
    asx.text_destroy = [](kh::Text) {};
    asx.text_unicode_copy = [](kh::Text t, int format, std::size_t *len) -> void * {
        std::string s = str(t); // ASCII in these tests
        if (format == 0) {
            *len = s.size();
            return dup(s);
        }
        auto *u = static_cast<std::uint16_t *>(std::calloc(s.size() + 1, 2));
        for (std::size_t i = 0; i < s.size(); ++i)
            u[i] = static_cast<unsigned char>(s[i]);
        *len = 2 * s.size();
        return u;
    };
    asx.path_from = [](kh::FileSys, const char *kind, const void *data, kh::Path rel) -> kh::Path {
        std::string k = kind;
        if (k == "Cstring") {
            rec->events.push_back(std::string("path Cstring ") + static_cast<const char *>(data));
            return mkpath(static_cast<const char *>(data));
        }
        rec->events.push_back("path " + k + " " + str(rel) + " + " + str(data));
        return mkpath(str(rel) + ":" + str(data));
    };
    asx.path_display_text = [](kh::FileSys, kh::Path p) { return mk(str(p)); };
    asx.path_posix = [](kh::FileSys, kh::Path p) { return dup(str(p)); };
    asx.path_release = [](kh::FileSys, kh::Path) {};
    asx.file_open = [](kh::FileSys, kh::Path p, int mode) -> kh::File {
        FILE *f = std::fopen(str(p).c_str(), mode == 1 ? "rb" : mode == 6 ? "wb" : "r+b");
        return reinterpret_cast<kh::File>(f);
    };
    asx.file_read = [](kh::File f, void *b, std::size_t n) {
        return static_cast<std::int64_t>(std::fread(b, 1, n, reinterpret_cast<FILE *>(f)));
    };
    asx.file_write = [](kh::File f, const void *b, std::size_t n) {
        rec->events.push_back("write " + std::to_string(n));
        return static_cast<std::int64_t>(std::fwrite(b, 1, n, reinterpret_cast<FILE *>(f)));
    };
    asx.file_size = [](kh::File f) -> std::int64_t {
        struct stat st;
        fstat(fileno(reinterpret_cast<FILE *>(f)), &st);
        return st.st_size;
    };
    asx.file_close = [](kh::File f) { std::fclose(reinterpret_cast<FILE *>(f)); };
    asx.temp_path = [](kh::FileSys, kh::Path) { return mkpath(rec->tmp + "/kiv7"); };
    asx.special_folder = [](int category, int kind, bool create, kh::FileSys *fs) -> kh::Path {
        *fs = nullptr;
        rec->events.push_back("special " + std::to_string(category) + " " + std::to_string(kind) +
                              (create ? " create" : ""));
        if (category == 1 && kind == 8)
            return mkpath(rec->root);
        if (category == 0 && kind == 4)
            return mkpath(rec->docs);
        return nullptr;
    };
    mac.clear_scrap = []() { rec->events.push_back("clear"); };
    gHost = {};
    gHost.core = &core;
    gHost.av = &av;
    gHost.asx = &asx;
    gHost.mac = &mac;
}

class ServiceHost : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        rec = &r;
        install();
        nAdobeMajorVersion = 10;
    }
    void TearDown() override
    {
        gHost = {}; // the service's destructor releases nothing through a gone host
        rec = nullptr;
    }
    Recorder r;
};

TEST_F(ServiceHost, Alerts)
{
    CService s;
    s.PreloadResourceStrings();
    s.AlertNoteASText("note text");
    r.alertAnswers = {1, 2};
    EXPECT_TRUE(s.AlertConfirmASText("sure?"));
    EXPECT_FALSE(s.AlertConfirmASText("sure?"));
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0], "alert 3 [note text] <null>/<null>/<null>");
    EXPECT_EQ(r.events[1], "alert 2 [sure?] OK/Cancel/<null>");

    // the whole host error text, longer than any fixed buffer, then string 4
    std::string longText(2000, 'e');
    r.events.clear();
    r.alertAnswers = {2};
    CProgressBar bar;
    bar.BeginOperation("", 0);
    pProgressBar = &bar;
    EXPECT_FALSE(s.ExceptionAlert("x", kh::HostError(5, longText)));
    pProgressBar = nullptr;
    EXPECT_FALSE(bar.IsActive()); // not the first button: the running operation ends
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
    EXPECT_EQ(s.GetPluginPath(), "/plugins/Zarvek KIV/");
    EXPECT_EQ(s.GetDefaultConfiguratuionPath(), "/plugins/Zarvek KIV/Reflowable text.kivoptions");
    EXPECT_EQ(s.GetTempFilePath("x.txt"), "/tmp/kiv7x.txt");
    // the folders are asked for once
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "special 1 8"), 1);
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "special 0 4 create"), 1);
}

TEST_F(ServiceHost, NoPluginsFolderNoConfigurationPath)
{
    r.root = "";
    CService s;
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
    r.events.clear();
    s.ASPathFromUTF8("Disk:Users:bob:a.pdf");
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0], "path Cstring Disk:Users");
    EXPECT_EQ(r.events[1], "path FolderPathNameWithASText Disk:Users + bob:a.pdf");
    r.events.clear();
    s.ASPathFromUTF8("/Users/bob/a.pdf");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0], "path Cstring /Users/bob/a.pdf");
    EXPECT_EQ(s.ASPathFromUTF8(""), nullptr);

    std::string folder, file;
    s.SplitPath("/tmp/dir/file.name.txt", folder, file);
    EXPECT_EQ(folder, "/tmp/dir");
    EXPECT_EQ(file, "file.name.txt");
    s.SplitPath("file.txt", folder, file);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(file, "file.txt");
    EXPECT_EQ(s.GetDelimeter(1), ":");
    EXPECT_EQ(s.GetDelimeter(2), "/");
    EXPECT_EQ(s.GetDelimeter(3), "");
    EXPECT_EQ(CService::ReplaceDelimeters("a:b:c", 0, 0), "a/b/c");
    EXPECT_EQ(CService::ReplaceDelimeters("a/b", '/', '\\'), "a\\b");
}

TEST_F(ServiceHost, CopyFileInPiecesAndTruncates)
{
    char dir[] = "/tmp/kivplugin-copy-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string src = std::string(dir) + "/src.bin", dst = std::string(dir) + "/dst.bin";
    std::string data;
    for (int i = 0; i < 1300; ++i)
        data += static_cast<char>(i * 7);
    std::ofstream(src, std::ios::binary) << data;
    std::ofstream(dst, std::ios::binary) << std::string(5000, 'x'); // longer: must be cut
    CService s;
    r.events.clear();
    EXPECT_EQ(s.CopyFile(src, dst), 0);
    std::ifstream in(dst, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), data);
    std::vector<std::string> writes;
    for (auto &e : r.events)
        if (e.rfind("write ", 0) == 0)
            writes.push_back(e);
    EXPECT_EQ(writes, (std::vector<std::string>{"write 512", "write 512", "write 276"}));
    EXPECT_EQ(s.CopyFile(std::string(dir) + "/missing", dst), -1);
    EXPECT_EQ(s.CopyFile(src, std::string(dir) + "/no/such/dir/f"), -1);
    std::remove(src.c_str());
    std::remove(dst.c_str());
    rmdir(dir);
}

TEST_F(ServiceHost, FindTextAndProgress)
{
    CService s;
    kh::Text t = mk("a\\u0041b");
    void *out = nullptr;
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
        if (kivtest::required_here())
            FAIL() << "no display, and every test must run here (CI)";
        GTEST_SKIP() << "no display";
    }
    int argc = 1;
    char arg0[] = "test";
    char *argv[] = {arg0, nullptr};
    ASSERT_TRUE(wxEntryStart(argc, argv));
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
        r.lang = L.host;
        CService s;
        s.CatchLanguage();
        EXPECT_EQ(s.LanguageCode(), L.chosen);
        EXPECT_EQ(s.LanguageOffset(), L.offset);
        struct Case {
            const char *answer;
            int result;
            const char *value;
        } cases[] = {{"PASSWORD_TEXT=geheim\nok", 5100, "geheim"}, {"cancel", wxID_CANCEL, ""}};
        for (const auto &c : cases) {
            wxDialog dlg;
            ASSERT_TRUE(
                wxXmlResource::Get()->LoadDialog(&dlg, nullptr, wxT("DLG_DIALOG_PASSWORD")));
            auto *text = new wxTextCtrl(&dlg, wxXmlResource::GetXRCID(wxT("PASSWORD_TEXT")));
            r.dialogAnswer = c.answer;
            r.events.clear();
            EXPECT_EQ(s.InvokeModalDialog(&dlg, "DLG_DIALOG_PASSWORD"), c.result);
            EXPECT_EQ(std::string(text->GetValue().utf8_str()), c.value);
            ASSERT_EQ(r.events.size(), 1u);
            EXPECT_EQ(r.events[0], std::string("dialog DLG_DIALOG_PASSWORD [") + L.title + "]");
        }
        wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_deu_utf8.xrc"));
        wxXmlResource::Get()->Unload(wxT("memory:XRC_resource/_kivplugin_engl_utf8.xrc"));
    }
    wxXmlResource::Get()->ClearHandlers();
}

} // namespace
