// The host's side of the plug-in's services through kivhost scripts: Select All, the
// context-menu key and showing the selection reach the selection server; the host's CMap folder
// serves a document whose CMaps nothing else has; an exception alert's Cancel stops a running
// pass; the find alert's title, a configuration Load that fails, the save dialog's folder and
// name. Every run must end with status 0 (under the sanitizers: no leak either).
#include "run_host.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::Clip;
using kivtest::HostRun;
using kivtest::sh;
using kivtest::slurp;
using kivtest::spill;
using kivtest::temp_dir;

const std::string kSession = std::string(KIV_FIXTURE_DIR) + "/session/";
const std::string kUsage = std::string(KIV_FIXTURE_DIR) + "/usage/";

const std::string &word_plugins();

// kivhost with the plug-in at word granularity (word_plugins), unless the options name a
// plug-ins folder other than the built plug-in's.
HostRun run_host(const std::string &script, kivtest::HostRunOptions options = {})
{
    if (options.plugins == KIV_PLUGIN_DIR)
        options.plugins = word_plugins();
    return kivtest::run_host(script, options);
}

std::string plugins_with(const std::string &config)
{
    return kivtest::plugins_with(config, "kivservices");
}

// The plug-in with the shipped configuration at word granularity: the unit these tests count
// and join (the shipped file copies whole pages). Made once, removed at exit.
const std::string &word_plugins()
{
    struct Folder {
        std::string dir;
        Folder()
        {
            std::string config =
                slurp(std::string(KIV_PLUGIN_DIR) + "/Zarvek KIV/Reflowable text.kivoptions");
            const std::size_t at = config.find("granularity page");
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos)
                config.replace(at, 16, "granularity word");
            dir = plugins_with(config);
        }
        ~Folder() { sh("rm -rf '" + dir + "'"); }
    };
    static const Folder folder;
    return folder.dir;
}

const std::string kPage1 = "Page one alpha second line ";
const std::string kPage2 = "Page two beta ";
const std::string kPage3 = "Page three gamma ";

// The plug-in's toolkit starts inside the running host without a word from GTK on standard
// error: the locale setting was made before GTK started, as GTK asks.
TEST(HostServices, StartsWithoutToolkitWarnings)
{
    HostRun r = run_host("open " + kSession + "three.pdf\nmenu Zrvk:KIV_Tool\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("init true")) << r.all();
    EXPECT_EQ(r.err.find("gtk_disable_setlocale"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Gtk-WARNING"), std::string::npos) << r.err;
}

// ---- the selection server ----------------------------------------------------------------------

// Each of the host's three ways reaches the KIV selection's server once the tool is on, and
// none reaches it before: no selection, no server.
TEST(HostServices, SelectAllMenuKeyAndShowSelectionReachTheServer)
{
    const std::string open = "open " + kSession + "three.pdf\n";
    HostRun before = run_host(open + "select-all\nshow-menu 5 6\nshow-selection\nquit\n");
    ASSERT_EQ(before.status, 0) << before.all();
    EXPECT_EQ(before.count_prefix("select-all disabled"), 1) << before.all();
    EXPECT_EQ(before.count_prefix("show-menu none"), 1) << before.all();
    EXPECT_EQ(before.count_prefix("show-selection none"), 1) << before.all();
    EXPECT_EQ(before.count_prefix("note \"Menu?\""), 0);

    HostRun r = run_host(open + "menu Zrvk:KIV_Tool\npage 2\nselect-all\nhighlighted\n"
                                "show-menu 5 6\nshow-selection\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    // Select All: the whole current page is selected, every word of it highlighted
    int at = r.index_of("select-all KIV");
    ASSERT_GE(at, 0) << r.all();
    std::vector<std::string> lit = r.with_prefix("highlighted page=2");
    ASSERT_EQ(lit.size(), 1u) << r.all();
    EXPECT_EQ(lit[0], "highlighted page=2 \"Page\" \"two\" \"beta\"") << r.all();
    // the context-menu key: the server's menu, its note
    int menu = r.index_of("show-menu KIV at 5 6", at);
    ASSERT_GE(menu, 0) << r.all();
    EXPECT_EQ(r.index_of("note \"Menu?\"", menu), menu + 1) << r.all();
    EXPECT_GE(r.index_of("show-menu shown", menu), 0) << r.all();
    // showing the selection: the page view's port acquired and released
    int shown = r.index_of("show-selection KIV", menu);
    ASSERT_GE(shown, 0) << r.all();
    EXPECT_EQ(r.index_of("port-acquire", shown), shown + 1) << r.all();
    EXPECT_EQ(r.index_of("port-release", shown), shown + 2) << r.all();
}

// A host error while the port is acquired is the server's to catch, and the host runs on.
TEST(HostServices, ShowSelectionWithAFailingPort)
{
    HostRun e = run_host("open " + std::string(KIV_FIXTURE_DIR) +
                         "/engine/rotate270_cropbox.pdf\n"
                         "menu Zrvk:KIV_Tool\ninject-error view_acquire_port\nshow-selection\n"
                         "show-selection\nquit\n");
    ASSERT_EQ(e.status, 0) << e.all();
    EXPECT_EQ(e.count_prefix("injected-error view_acquire_port"), 1) << e.all();
    EXPECT_EQ(e.count_prefix("show-selection KIV"), 2) << e.all();
    // the failed acquisition has nothing to release; the next one is acquired and released
    EXPECT_EQ(e.count_prefix("port-acquire"), 1) << e.all();
    EXPECT_EQ(e.count_prefix("port-release"), 1) << e.all();
    EXPECT_EQ(e.count_prefix("plugin-error"), 0) << e.all();
}

// ---- the host's CMap folder --------------------------------------------------------------------

// With a resource file that leads to no CMap, the Shift-JIS page has its text only through the
// CMaps in kivhost's own resource folder, which the plug-in adds to the search path at start-up.
TEST(HostServices, HostCMapFolderGivesTheTextOfACMapDocument)
{
    const std::pair<std::string, std::string> resources{"KIVRESOURCEFILE", kUsage + "no_cmaps.upr"};
    const std::string script = "open " + kUsage +
                               "cjk.pdf\nmenu Zrvk:KIV_Tool\n"
                               "menu Zrvk:KIV_SelectPage_Content\nclipboard\nquit\n";
    HostRun r = run_host(script, {.env = {resources}});
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 1u) << r.all();
    // 日本語の文書, as kivprobe and the code page 932 decoding read it
    EXPECT_EQ(r.clips[0].text, "\u65E5 \u672C \u8A9E \u306E \u6587 \u66F8 ") << r.all();

    // a resource folder without CMaps: the page has no text
    const std::string empty = temp_dir("kivservices");
    HostRun none = run_host(script, {.args = {"--resources", empty}, .env = {resources}});
    ASSERT_EQ(none.status, 0) << none.all();
    for (const Clip &c : none.clips)
        EXPECT_EQ(c.text.find("\u65E5"), std::string::npos) << none.all();
    sh("rm -rf '" + empty + "'");
}

// ---- Cancel in an exception alert --------------------------------------------------------------

// A host error while a pass sets its progress shows the exception alert: OK goes on with the next
// page, Cancel ends the progress operation and with it the pass.
TEST(HostServices, ExceptionAlertCancelStopsThePass)
{
    struct Case {
        const char *name;
        int answer;
        bool complete;
    } cases[] = {{"ok", 1, true}, {"cancel", 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun r =
            run_host("open " + kSession + "three.pdf\nanswer-alert " + std::to_string(c.answer) +
                     "\ninject-error progress_value\nmenu Zrvk:KIV_SelectAllDoc_Content\n"
                     "clipboard\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix("injected-error progress_value"), 1) << r.all();
        EXPECT_EQ(r.count_prefix("alert icon=2 \"An injected host error Exception\" buttons=\"OK\","
                                 "\"Cancel\" -> " +
                                 std::to_string(c.answer)),
                  1)
            << r.all();
        EXPECT_EQ(r.count_prefix("progress begin"), 1) << r.all();
        EXPECT_EQ(r.count_prefix("progress end"), 1) << r.all();
        if (c.complete) {
            // the first page's value was lost, the other two were set
            EXPECT_EQ(r.count_prefix("progress value"), 2) << r.all();
            ASSERT_EQ(r.clips.size(), 1u) << r.all();
            EXPECT_EQ(r.clips[0].text, kPage1 + "\n" + kPage2 + "\n" + kPage3) << r.all();
        } else {
            // nothing after the alert: no further page, no text on the clipboard
            EXPECT_EQ(r.count_prefix("progress value"), 0) << r.all();
            for (const Clip &k : r.clips)
                EXPECT_EQ(k.text.find("Page"), std::string::npos) << r.all();
        }
    }
}

// The same in a find that walks the pages: Cancel ends it on the page it started from.
TEST(HostServices, ExceptionAlertCancelStopsAFind)
{
    struct Case {
        const char *name;
        int answer;
        const char *page;
    } cases[] = {{"ok", 1, "page 3"}, {"cancel", 2, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostRun r =
            run_host("open " + kSession + "three.pdf\nmenu Zrvk:KIV_Tool\nanswer-alert " +
                     std::to_string(c.answer) +
                     "\ninject-error progress_value\nanswer-dialog DLG_DIALOG_FIND_BASIC "
                     "IDC_EDIT_FIND=gamma IDC_BUTTON_FIND=click ok\nmenu Zrvk:KIV_Find\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_EQ(r.count_prefix("alert icon=2 \"An injected host error Exception\""), 1)
            << r.all();
        if (c.page != nullptr)
            EXPECT_EQ(r.count_prefix(c.page), 1) << r.all();
        else
            EXPECT_EQ(r.count_prefix("page "), 0) << r.all();
    }
}

// ---- the find alert, a failed Load, the save dialog --------------------------------------------

TEST(HostServices, FindAlertHasItsTitle)
{
    for (const auto &[lang, title] : std::vector<std::pair<std::string, std::string>>{
             {"ENU", "KIV Find"}, {"DEU", "KIV Suchen"}}) {
        SCOPED_TRACE(lang);
        HostRun r = run_host("open " + kSession +
                                 "three.pdf\nmenu Zrvk:KIV_Tool\npage 3\n"
                                 "answer-dialog DLG_DIALOG_FIND_BASIC IDC_EDIT_FIND=zebra "
                                 "IDC_BUTTON_FIND=click ok\nmenu Zrvk:KIV_Find\nquit\n",
                             {.lang = lang});
        ASSERT_EQ(r.status, 0) << r.all();
        std::vector<std::string> alerts = r.with_prefix("alert icon=2 ");
        ASSERT_EQ(alerts.size(), 1u) << r.all();
        const std::string end = " title=\"" + title + "\"";
        ASSERT_GE(alerts[0].size(), end.size());
        EXPECT_EQ(alerts[0].substr(alerts[0].size() - end.size()), end) << alerts[0];
    }
}

// Load of a file that is not a configuration says so and names the file, in the host's language;
// a file that loads says nothing.
TEST(HostServices, FailedConfigurationLoadSaysSo)
{
    const std::string dir = temp_dir("kivservices");
    spill(dir + "/text.kivoptions", "not a configuration\n");
    spill(dir + "/other.kivoptions", "<?xml version=\"1.0\"?>\n<Other/>\n");
    spill(dir + "/good.kivoptions",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\"><Configuration>"
          "<KIV><KIV_Options></KIV_Options><Page_Options> granularity line</Page_Options></KIV>"
          "</Configuration></KIV_Plugin>\n");
    struct Case {
        const char *file;
        bool fails;
    } cases[] = {{"text.kivoptions", true},
                 {"other.kivoptions", true},
                 {"missing.kivoptions", true},
                 {"good.kivoptions", false}};
    for (const char *lang : {"ENU", "DEU"}) {
        const std::string lead = std::string(lang) == "DEU"
                                     ? "alert icon=3 \"Die Konfigurationsdatei "
                                     : "alert icon=3 \"The configuration file ";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(lang) + " " + c.file);
            const std::string path = dir + "/" + c.file;
            HostRun r = run_host(
                "answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_FILE=click ok\n"
                "answer-file " +
                    path + "\nopen " + kSession + "three.pdf\nmenu Zrvk:KIV_Options\nquit\n",
                {.lang = lang});
            ASSERT_EQ(r.status, 0) << r.all();
            EXPECT_EQ(r.count_prefix(lead + path + " "), c.fails ? 1 : 0) << r.all();
        }
    }
    sh("rm -rf '" + dir + "'");
}

// Save starts in the folder of the configuration file with its name: the host's save dialog gets
// the two apart, and the file chosen is written.
TEST(HostServices, SaveDialogGetsFolderAndName)
{
    const std::string plugins = plugins_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\"><Configuration>"
        "<KIV><KIV_Options></KIV_Options><Page_Options> granularity word</Page_Options></KIV>"
        "</Configuration></KIV_Plugin>\n");
    const std::string out = temp_dir("kivservices") + "/saved.kivoptions";
    HostRun r =
        run_host("answer-dialog DLG_DIALOG_CONFIGURATION IDC_BUTTON_CONFIG_SAVE=click cancel\n"
                 "answer-file " +
                     out + "\nopen " + kSession + "three.pdf\nmenu Zrvk:KIV_Options\nquit\n",
                 {.plugins = plugins, .lang = "ENU"});
    ASSERT_EQ(r.status, 0) << r.all();
    std::vector<std::string> saves = r.with_prefix("file-dialog save ");
    ASSERT_EQ(saves.size(), 1u) << r.all();
    EXPECT_NE(saves[0].find(" initial=\"Reflowable text.kivoptions\" folder=\"" + plugins +
                            "/Zarvek KIV\" -> " + out),
              std::string::npos)
        << saves[0];
    EXPECT_NE(slurp(out).find("<KIV_Plugin"), std::string::npos);
    sh("rm -rf '" + plugins + "' '" + out.substr(0, out.rfind('/')) + "'");
}

} // namespace
