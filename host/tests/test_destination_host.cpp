// Where the plug-in writes its output files, through kivhost scripts: the destination folder of
// the configuration, or the file the user names in the save dialog when there is no folder (an
// empty Destination, or the clipboard for images) — never the viewer's working folder unasked.
// A KIVML file name in the document options is left out with a note naming it: the plug-in
// chooses where KIVML goes. Each kivhost runs in a fresh working folder that must stay empty.
#include "run_host.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using kivtest::sh;
using kivtest::temp_dir;

const std::string kSession = std::string(KIV_FIXTURE_DIR) + "/session/";
const std::string kColumns = std::string(KIV_FIXTURE_DIR) + "/tool/columns.pdf";

// A run with what its working folder holds afterwards.
struct DestinationRun : kivtest::HostRun {
    std::vector<std::string> workFiles{};
};

// A plug-ins folder with the built plug-in and this configuration.
std::string plugins_with(const std::string &source, const std::string &format,
                         const std::string &destination, const std::string &docOptions = "")
{
    return kivtest::plugins_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\">\n"
        "<Configuration><Preferences><Source_Data>" +
            source + "</Source_Data><Output><Format>" + format + "</Format><Destination>" +
            destination +
            "</Destination></Output></Preferences><KIV><KIV_Options></KIV_Options>"
            "<Doc_Options>" +
            docOptions +
            "</Doc_Options><Page_Options>granularity word</Page_Options>"
            "<Image_Options></Image_Options></KIV></Configuration></KIV_Plugin>\n",
        "kivdest");
}

// kivhost in a fresh working folder; its script, log and output live elsewhere.
DestinationRun host(const std::string &script, const std::string &plugins)
{
    const std::string work = temp_dir("kivdest-work");
    kivtest::HostRunOptions options;
    options.lang = "ENU";
    options.plugins = plugins;
    options.workDir = work;
    DestinationRun r{kivtest::run_host(script, options)};
    for (const auto &e : std::filesystem::directory_iterator(work))
        r.workFiles.push_back(e.path().filename().string());
    sh("rm -rf '" + work + "'");
    return r;
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Without a destination folder the output goes where the save dialog says, or nowhere when it is
// cancelled; with one it goes there without a dialog.
TEST(DestinationHost, NoFolderAsksForTheFile)
{
    std::string out = temp_dir("kivdest-out");
    struct Case {
        const char *format, *destination, *menu, *answer;
        bool written; // into out/chosen
        bool dialog;  // the save dialog showed
    } const cases[] = {
        {"Unicode_text", "", "Zrvk:KIV_SelectAllDoc_Content", "chosen", true, true},
        {"Unicode_text", "", "Zrvk:KIV_SelectAllDoc_Content", "cancel", false, true},
        {"KIVML", "", "Zrvk:KIV_SelectAllDoc_Content", "chosen", true, true},
        {"Unicode_text", "", "Zrvk:KIV_SelectAllDoc_XMP", "chosen", true, true},
        {"Unicode_text", "OUT", "Zrvk:KIV_SelectAllDoc_Content", "", false, false},
    };
    int checked = 0;
    for (const Case &c : cases) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        const std::string destination = std::string(c.destination) == "OUT" ? out : c.destination;
        std::string plugins = plugins_with("PageContent", c.format, destination);
        std::string answer = std::string(c.answer) == "chosen" ? "answer-file " + out + "/chosen\n"
                             : *c.answer != 0                  ? std::string("answer-file cancel\n")
                                                               : std::string();
        DestinationRun r =
            host(answer + "open " + kSession + "three.pdf\nmenu " + c.menu + "\nquit\n", plugins);
        const std::string what = std::string(c.format) + " '" + c.destination + "' " + c.menu +
                                 " " + c.answer + "\n" + r.all();
        ASSERT_EQ(r.status, 0) << what;
        EXPECT_TRUE(r.workFiles.empty()) << what << r.workFiles.front();
        EXPECT_EQ(count(r.log_text(), "file-dialog save"), c.dialog ? 1 : 0) << what;
        EXPECT_EQ(std::filesystem::exists(out + "/chosen"), c.written) << what;
        if (c.written) {
            EXPECT_GT(std::filesystem::file_size(out + "/chosen"), 10u) << what;
        }
        if (std::string(c.destination) == "OUT") {
            EXPECT_TRUE(std::filesystem::exists(out + "/three.pdf.txt")) << what;
        }
        // a cancelled dialog is no failure to report
        EXPECT_EQ(count(r.log_text(), "cannot be opened for writing"), 0) << what;
        sh("rm -rf '" + plugins + "'");
        ++checked;
    }
    EXPECT_EQ(checked, 5);
    sh("rm -rf '" + out + "'");
}

// "/" is the root folder, not no folder: the file is meant for it (written there, or its failure
// said with that path) and no dialog shows.
TEST(DestinationHost, RootFolderIsAFolder)
{
    std::string plugins = plugins_with("PageContent", "Unicode_text", "/");
    std::filesystem::remove("/three.pdf.txt"); // what an earlier run of this test left
    const bool existed = std::filesystem::exists("/three.pdf.txt");
    DestinationRun r =
        host("open " + kSession + "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\nquit\n", plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.workFiles.empty()) << r.workFiles.front();
    EXPECT_EQ(count(r.log_text(), "file-dialog"), 0) << r.all();
    const bool written = !existed && std::filesystem::exists("/three.pdf.txt");
    EXPECT_TRUE(written ||
                count(r.log_text(), "File /three.pdf.txt cannot be opened for writing") == 1)
        << r.all();
    if (written)
        std::filesystem::remove("/three.pdf.txt");
    sh("rm -rf '" + plugins + "'");
}

// Images cannot go to the clipboard: with the clipboard as destination the save dialog names
// the files' base, and the images are written beside it.
TEST(DestinationHost, ImagesWithClipboardDestinationAskForTheFile)
{
    std::string out = temp_dir("kivdest-out");
    std::string plugins = plugins_with("AreaContent", "Images", "Clipboard");
    // the image covers (400, 150) to (500, 250) of the page: device y 542 to 642
    DestinationRun r =
        host("answer-file " + out + "/picture\nopen " + kColumns +
                 "\nmenu Zrvk:KIV_Tool\ndrag 380 530 520 660\nmenu Zrvk:KIV_Copy\nquit\n",
             plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.workFiles.empty()) << r.workFiles.front();
    EXPECT_EQ(count(r.log_text(), "file-dialog save"), 1) << r.all();
    int images = 0;
    for (const auto &e : std::filesystem::directory_iterator(out))
        images += e.path().filename().string().rfind("picture_p1_img", 0) == 0;
    EXPECT_EQ(images, 1) << r.all();
    sh("rm -rf '" + plugins + "' '" + out + "'");
}

// A host error while the front document's file name is worked out (the source switching from
// the document's XMP to its pages names the file anew) gives no name for that moment: the error
// does not reach the host, and the file is named again when it is written.
TEST(DestinationHost, HostErrorOnTheDocumentNameIsADefault)
{
    std::string out = temp_dir("kivdest-out");
    std::string plugins = plugins_with("Document_XMP", "Unicode_text", out);
    DestinationRun r = host("open " + kSession +
                                "three.pdf\nmenu Zrvk:KIV_Tool\ninject-error path_from\n"
                                "menu Zrvk:KIV_SelectAllDoc_Content\nquit\n",
                            plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.workFiles.empty()) << r.workFiles.front();
    EXPECT_EQ(count(r.log_text(), "injected-error path_from"), 1) << r.all();
    EXPECT_EQ(count(r.log_text(), "host-error"), 0) << r.all();
    EXPECT_TRUE(std::filesystem::exists(out + "/three.pdf.txt")) << r.all();
    sh("rm -rf '" + plugins + "' '" + out + "'");
}

// A KIVML file name in the document options: the copy still comes from the plug-in's own file,
// and a note names the option instead of the engine's trailer alert.
TEST(DestinationHost, KivmlFileNameInDocumentOptionsIsNamed)
{
    std::string out = temp_dir("kivdest-out");
    std::string plugins = plugins_with("PageContent", "KIVML", "Clipboard",
                                       "kivml={filename={" + out + "/mine.kivml}}");
    DestinationRun r = host("open " + kSession +
                                "three.pdf\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                                "menu Zrvk:KIV_SelectAllDoc_Content\nclipboard\nquit\n",
                            plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.workFiles.empty()) << r.workFiles.front();
    EXPECT_FALSE(std::filesystem::exists(out + "/mine.kivml"));
    // said once, naming the option and the file
    EXPECT_EQ(count(r.log_text(), "kivml option 'filename', {" + out + "/mine.kivml}"), 1)
        << r.all();
    EXPECT_EQ(count(r.log_text(), "Trailer must be retrieved"), 0) << r.all();
    for (const char *w : {"alpha", "beta", "gamma", "</KIV>"})
        EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.all();
    sh("rm -rf '" + plugins + "' '" + out + "'");
}

} // namespace
