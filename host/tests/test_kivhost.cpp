// kivhost with the plug-in: start-up, menus, toolbar, version gate, host errors, unload. Runs
// under a virtual display; every run must end with status 0, which under the sanitizers also
// means that no leak was reported after the plug-in was unloaded and closed.
#include "run_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::HostRun;
using kivtest::run_host;
using kivtest::temp_name;

// Without a display: the variables that name one taken away.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};

// Rotated, cropped page that the log reports as pages=1. The path is pasted without quotes into
// host scripts and into the cp and pdftoppm command lines, so a blank in it would break them.
// Tests that change the document work on a copy.
const std::string kPdf = KIV_FIXTURE_DIR "/engine/rotate270_cropbox.pdf";

// One row holds the interface texts expected for one language code. The tests put them between
// quotes and compare them with log lines, so even the two leading blanks of a label count.
struct Language {
    const char *code;
    // The rows of kLanguages are filled by position, and all of these members are strings, so a
    // changed order here would still compile and mix up the texts.
    const char *submenu, *tool, *find, *copy, *rightClick, *emptyClipboard, *topdown, *help, *label,
        *pluginsMenu;
};
const Language kLanguages[] = {
    {"ENU", "Zarvek KIV Plugin...", "KIV Tool", "KIV Find", "KIV Copy", "RightClick",
     "Empty Clipboard", "Top-down Coordinate System", "Text Extract and Find based on Zarvek KIV",
     "  Text Extract based on Zarvek KIV", "Plug-Ins"},
    {"DEU", "Zarvek KIV Plugin...", "KIV-Werkzeug", "KIV Suchen", "KIV Kopieren", "Rechtsklick",
     "Zwischenablage leeren", "Koordinatenursprung links oben (topdown)",
     "Textextraktion und Suche mit Zarvek KIV", "  Textextraktion mit Zarvek KIV", "Plug-Ins"},
    // any other language: English
    {"FRA", "Zarvek KIV Plugin...", "KIV Tool", "KIV Find", "KIV Copy", "RightClick",
     "Empty Clipboard", "Top-down Coordinate System", "Text Extract and Find based on Zarvek KIV",
     "  Text Extract based on Zarvek KIV", "Plug-Ins"},
};

// The script is nothing but quit, so whatever is checked here was logged by start-up and unload
// alone.
TEST(KivHost, MenusToolbarAndRightClickMenuInEachLanguage)
{
    // Each row costs a complete host run. An ASSERT that fails leaves the whole test, so the
    // languages after it are then not tried.
    for (const Language &L : kLanguages) {
        SCOPED_TRACE(L.code);
        // The host version is fixed at 10 because the endToolsGroup anchor and the button label
        // checked below belong to that version; VersionGate expects another anchor and no label
        // for 8 and 9.
        HostRun r = run_host("quit\n", {.lang = L.code, .args = {"--host-version", "10"}});
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_TRUE(r.has("main true answer=0x20000"));
        EXPECT_TRUE(r.has("setup true"));
        EXPECT_TRUE(r.has("handshake true name=Zrvk:KIV"));
        EXPECT_TRUE(r.has("init true")) << r.all();
        // the submenu and its items, in order
        EXPECT_TRUE(r.has(std::string("menu-new Zrvk:KIV \"") + L.submenu + "\""));
        // The blank that ends the prefix matters: without it the items of Zrvk:KIVRightClick would
        // be collected too.
        std::vector<std::string> sub = r.with_prefix("menu-item-add Zrvk:KIV ");
        // The number after the menu name is the item's position. The first four lines are compared
        // in full, position 9 separately, and the others through the total of eleven.
        std::vector<std::string> expected = {
            std::string("menu-item-add Zrvk:KIV 0 Zrvk:KIV_Tool \"") + L.tool + "\"",
            std::string("menu-item-add Zrvk:KIV 1 Zrvk:KIV_Find \"") + L.find + "\"",
            std::string("menu-item-add Zrvk:KIV 2 Zrvk:KIV_Copy \"") + L.copy + "\"",
            "menu-item-add Zrvk:KIV 3 Zrvk:Separator \"-\"",
        };
        // This must stop the test when items are missing, since sub[0] to sub[3] and sub[9] are
        // indexed below. The exact count follows as an EXPECT, so that one item too many still
        // lets the other checks run.
        ASSERT_GE(sub.size(), 11u) << r.all();
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(sub[i], expected[i]);
        EXPECT_EQ(sub[9], std::string("menu-item-add Zrvk:KIV 9 Zrvk:KIV_Topdown_Submenu \"") +
                              L.topdown + "\" submenu=Zrvk:KIV_topdown");
        EXPECT_EQ(sub.size(), 11u);
        // The submenu lands at position 1 because a separator takes position 0 when the host
        // already has an Extensions menu; ExtensionsAndEditMenus covers both situations.
        EXPECT_TRUE(r.has(std::string("menu-item-add Extensions 1 Zrvk:KIV_Submenu \"") +
                          L.submenu + "\" submenu=Zrvk:KIV"))
            << r.all();
        // right-click menu: made with its title and filled
        EXPECT_TRUE(r.has(std::string("menu-new Zrvk:KIVRightClick \"") + L.rightClick + "\""));
        std::vector<std::string> rc = r.with_prefix("menu-item-add Zrvk:KIVRightClick ");
        // The same sixteen items must come up again as popup-item lines when the menu is opened in
        // ToolRightClickMenuAndClipboard, so both numbers change together.
        EXPECT_EQ(rc.size(), 16u);
        EXPECT_TRUE(
            r.has(std::string("menu-item-add Zrvk:KIVRightClick 12 Zrvk:KIV_RC_EmptyClipboard \"") +
                  L.emptyClipboard + "\""))
            << r.all();
        // the toolbar button at its anchor, with help text and label
        EXPECT_TRUE(r.has("toolbar-add Zrvk:KIVTool anchor=endToolsGroup before=0"));
        EXPECT_TRUE(r.has(std::string("button-help Zrvk:KIVTool \"") + L.help + "\""));
        EXPECT_TRUE(r.has(std::string("button-label Zrvk:KIVTool \"") + L.label + "\" 800"));
        // about and help items
        EXPECT_EQ(r.count_prefix("menu-item-add AboutExtensions 0 Zrvk:KIV_about "), 1);
        EXPECT_EQ(r.count_prefix("menu-item-add UsingExtensions 0 Zrvk:KIVplugin_help "), 1);
        EXPECT_EQ(r.count_prefix("menu-item-add UsingExtensions 1 Zrvk:KIV_help "), 1);
        // twelve notifications in order, and the same twelve away at unload
        std::vector<std::string> reg = r.with_prefix("notify-register ");
        std::vector<std::string> order = {"4",  "7",  "1",  "2",  "24", "32",
                                          "33", "34", "46", "44", "82", "43"};
        // The size is asserted first because the loop indexes reg with the positions of order. The
        // comparison goes place by place, so a changed registration order fails even with the same
        // twelve numbers.
        ASSERT_EQ(reg.size(), 12u);
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(reg[i], "notify-register " + order[i]);
        EXPECT_EQ(r.count_prefix("notify-unregister "), 12);
        EXPECT_TRUE(r.has("tool-register KIV"));
        EXPECT_TRUE(r.has("selection-server-register KIV"));
        EXPECT_TRUE(r.has("unload true"));
        // With dlclose as the last line, the logged unload must have come before the library was
        // closed, and nothing was logged after it.
        EXPECT_EQ(r.log.back(), "dlclose");
        EXPECT_EQ(r.count_prefix("alert"), 0) << r.all();
    }
}

// The versions run from one below the accepted range to one above it, so both limits, 8 and 10,
// are tested from either side.
TEST(KivHost, VersionGate)
{
    // An inert plug-in still loads and initialises but adds nothing to the host. The anchor is
    // read for the other rows only, hence the empty strings.
    struct Case {
        int version;
        bool inert;
        const char *anchor;
    } cases[] = {{7, true, ""},
                 {8, false, "SelectGraphics"},
                 {9, false, "SelectGraphics"},
                 {10, false, "endToolsGroup"},
                 {11, true, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        for (const char *lang : {"ENU", "DEU"}) {
            HostRun r = run_host(
                "quit\n", {.lang = lang, .args = {"--host-version", std::to_string(c.version)}});
            ASSERT_EQ(r.status, 0) << r.all();
            // A version outside the range is no failed start: init still reports true and a note
            // tells the user. A host error during start-up, in contrast, gives init false.
            EXPECT_TRUE(r.has("init true")) << r.all();
            EXPECT_TRUE(r.has("unload true"));
            if (c.inert) {
                // The doubled backslash makes the expected text hold a backslash and the letter r,
                // which is how the log shows the line break inside the message. The language is
                // wrapped in a std::string so that its characters are compared, not two pointers.
                std::string note =
                    std::string(lang) == "DEU"
                        ? "alert icon=3 \"Konnte das Zarvek KIV Plugin nicht laden\\rDieses Plugin "
                          "funktioniert mit Acrobat 8-10\" buttons=\"OK\" -> 1 (default)"
                        : "alert icon=3 \"Couldn't load Zarvek KIV plugin\\rThis plugin works with "
                          "Acrobat 8-10\" buttons=\"OK\" -> 1 (default)";
                EXPECT_TRUE(r.has(note)) << r.all();
                EXPECT_EQ(r.count_prefix("alert"), 1);
                EXPECT_EQ(r.count_prefix("menu-item-add"), 0);
                EXPECT_EQ(r.count_prefix("toolbar-add"), 0);
                EXPECT_EQ(r.count_prefix("notify-register"), 0);
                EXPECT_EQ(r.count_prefix("tool-register"), 0);
            } else {
                EXPECT_EQ(r.count_prefix("alert"), 0);
                // Versions 8 and 9 share the anchor SelectGraphics and version 10 uses
                // endToolsGroup. The button is added with all three, but the label checked next is
                // set with version 10 alone.
                EXPECT_TRUE(r.has(std::string("toolbar-add Zrvk:KIVTool anchor=") + c.anchor +
                                  " before=0"));
                EXPECT_EQ(r.count_prefix("button-label"), c.version == 10 ? 1 : 0);
                EXPECT_EQ(r.count_prefix("notify-register"), 12);
            }
        }
    }
}

TEST(KivHost, ExtensionsAndEditMenus)
{
    // without an Extensions menu the plug-in makes one and adds it at the end
    HostRun r = run_host("quit\n", {.args = {"--no-menu", "Extensions"}});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("menu-new Extensions \"Plug-Ins\""));
    // Position 0, with no separator ahead of it: the menu was just made by the plug-in, so there
    // are no earlier items to be set apart from.
    EXPECT_TRUE(r.has(
        "menu-item-add Extensions 0 Zrvk:KIV_Submenu \"Zarvek KIV Plugin...\" submenu=Zrvk:KIV"));
    EXPECT_EQ(r.count_prefix("menubar-add Extensions \"Plug-Ins\" index=4"), 1) << r.all();
    EXPECT_EQ(r.count_prefix("menu-item-add Extensions 0 Zrvk:Separator"), 0);

    // with one, a separator comes first
    r = run_host("quit\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("menu-item-add Extensions 0 Zrvk:Separator \"-\""));
    EXPECT_EQ(r.count_prefix("menubar-add"), 0);
    // the Edit shadow items are made with the Edit menu only
    EXPECT_TRUE(r.has("menu-item-new Zrvk:KIV_Copy shortcut=c flags=2"));
    // A missing Edit menu is no error. The shadow items are left out, while init succeeds and all
    // twelve notifications are registered as usual.
    HostRun noEdit = run_host("quit\n", {.args = {"--no-menu", "Edit"}});
    ASSERT_EQ(noEdit.status, 0);
    EXPECT_TRUE(noEdit.has("init true"));
    EXPECT_EQ(noEdit.count_prefix("menu-item-new Zrvk:KIV_Copy"), 0);
    EXPECT_EQ(noEdit.count_prefix("notify-register"), 12);
}

TEST(KivHost, HostErrorsInTheStartBlocks)
{
    // The op names the host call that is made to fail. submenuBuilt tells how far start-up had
    // come: the first three break it before the submenu is attached to Extensions, the two toolbar
    // calls after that.
    struct Case {
        const char *op;
        bool submenuBuilt;
    } cases[] = {{"menu_new", false},
                 {"menubar_acquire_menu", false},
                 {"item_new", false},
                 {"button_new", true},
                 {"toolbar_add_button", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        HostRun r = run_host(std::string("inject-error ") + c.op + "\nquit\n", {.lang = "ENU"});
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_TRUE(r.has(std::string("injected-error ") + c.op));
        // The message is the host's error text, a blank and a suffix in the plug-in's language. No
        // answer was prepared, so the alert ends with button 1 and is logged as default.
        EXPECT_TRUE(r.has("alert icon=2 \"An injected host error Exception\" "
                          "buttons=\"OK\",\"Cancel\" -> 1 (default)"))
            << r.all();
        // A failed init must still be followed by an unload, which has to clear away whatever was
        // built before the error. Notifications come after the menus and the toolbar, so none are
        // registered in any of these rows.
        EXPECT_TRUE(r.has("init false"));
        EXPECT_EQ(r.count_prefix("notify-register"), 0);
        EXPECT_EQ(r.count_prefix("menu-item-add Extensions 1 Zrvk:KIV_Submenu"),
                  c.submenuBuilt ? 1 : 0);
        EXPECT_TRUE(r.has("unload true"));
        EXPECT_EQ(r.log.back(), "dlclose");
    }
    // German error text suffix
    HostRun r = run_host("inject-error button_new\nanswer-alert 2\nquit\n", {.lang = "DEU"});
    ASSERT_EQ(r.status, 0);
    // The prepared answer 2 picks the second button, and the log marks it as answered instead of
    // default.
    EXPECT_TRUE(r.has("alert icon=2 \"An injected host error Unerwarteter Fehler\" "
                      "buttons=\"OK\",\"Abbrechen\" -> 2 (answered)"))
        << r.all();
}

TEST(KivHost, NoDisplayFailsTheFirstBlock)
{
    // Both variables are removed because either one could still lead the toolkit to a display.
    HostRun r = run_host("quit\n", {.lang = "ENU", .unsetEnv = kNoDisplay});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("no-display"));
    EXPECT_TRUE(r.has("alert icon=2 \"The toolkit could not be started: no display Exception\" "
                      "buttons=\"OK\",\"Cancel\" -> 1 (default)"))
        << r.all();
    EXPECT_TRUE(r.has("init false"));
    EXPECT_EQ(r.count_prefix("menu-item-add"), 0);
    EXPECT_EQ(r.log.back(), "dlclose");
    HostRun de = run_host("quit\n", {.lang = "DEU", .unsetEnv = kNoDisplay});
    ASSERT_EQ(de.status, 0) << de.all();
    // The error text itself stays English in the German run; the suffix and the button texts are
    // what change.
    EXPECT_TRUE(de.has("alert icon=2 \"The toolkit could not be started: no display Unerwarteter "
                       "Fehler\" buttons=\"OK\",\"Abbrechen\" -> 1 (default)"))
        << de.all();
}

TEST(KivHost, MissingOrOldTables)
{
    // One table is hidden per run, so each of the four is shown to be indispensable by itself.
    for (const char *t : {"PDMetadata", "AcroSupport", "Core", "Macintosh"}) {
        HostRun r = run_host("quit\n", {.args = {"--hide-table", t}});
        ASSERT_EQ(r.status, 0) << t;
        EXPECT_TRUE(r.has("setup false")) << t << "\n" << r.all();
        // The bare prefix covers init true and init false alike: after a failed setup init must
        // not be reached at all.
        EXPECT_EQ(r.count_prefix("init"), 0);
        EXPECT_EQ(r.log.back(), "dlclose");
    }
    // old versions are taken with the fall-backs and the plug-in starts
    HostRun r = run_host("quit\n", {.args = {"--table-version", "AcroSupport=0x50000",
                                             "--table-version", "AcroView=0x50000"}});
    // Too old is treated differently from missing: AcroSupport stops the setup when hidden, yet at
    // version 0x50000 the plug-in starts.
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("setup true"));
    EXPECT_TRUE(r.has("init true")) << r.all();
}

TEST(KivHost, ToolRightClickMenuAndClipboard)
{
    // The order of the script carries the test: the tool goes on, the popup empties the clipboard,
    // states and clipboard are printed, and only then come the copy and the button that switches
    // the tool off.
    HostRun r = run_host("open " + kPdf +
                             "\n"
                             "menu Zrvk:KIV_Tool\n"
                             "rightclick 100 120\n"
                             "popup-choose Zrvk:KIV_RC_EmptyClipboard\n"
                             "menu-state\n"
                             "clipboard\n"
                             "menu Zrvk:KIV_Copy\n"
                             "button Zrvk:KIVTool\n"
                             "quit\n",
                         {.lang = "ENU"});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("menu Zrvk:KIV_Tool execute"));
    EXPECT_TRUE(r.has("tool-active KIV"));
    // the tool swaps its items into the Edit menu
    EXPECT_TRUE(r.has("menu-item-remove Edit Copy"));
    EXPECT_TRUE(r.has("menu-item-add Edit 0 Zrvk:KIV_Copy \"KIV Copy\""));
    EXPECT_TRUE(r.has("popup Zrvk:KIVRightClick \"RightClick\" at 100 120"));
    EXPECT_EQ(r.count_prefix("popup-item "), 16);
    EXPECT_TRUE(r.has("popup-choose Zrvk:KIV_RC_EmptyClipboard execute"));
    EXPECT_TRUE(r.has("clipboard-clear"));
    EXPECT_TRUE(r.has("state Zrvk:KIV Zrvk:KIV_Tool enabled=1 marked=1")) << r.all();
    EXPECT_TRUE(r.has("state Zrvk:KIV_topdown Zrvk:KIV_TopdownInput enabled=1 marked=0"));
    // the default source is the current page: copy works without a selection
    EXPECT_TRUE(r.has("menu Zrvk:KIV_Copy execute"));
    // Nothing was dragged, so this single Unicode text comes from the page source. Exactly one is
    // expected because the script copies once.
    EXPECT_EQ(r.count_prefix("clipboard-put utxt "), 1) << r.all();
    // the button switches the tool off again: the host tool is back, Edit restored
    EXPECT_TRUE(r.has("button Zrvk:KIVTool execute"));
    // The button works as a switch: the menu command had already turned the tool on, so pressing
    // it brings back Hand and puts the host's Copy at position 0 of Edit again.
    EXPECT_TRUE(r.has("tool-active Hand"));
    EXPECT_TRUE(r.has("menu-item-add Edit 0 Copy \"Copy\""));
    // The clipboard command runs after the emptying and before the copy, so the printed block is
    // empty although text is put on the clipboard later in the run.
    EXPECT_EQ(r.out, "--- clipboard none 0\n--- end\n");
}

// A long UTF-16 clipboard text is printed in slices; the UTF-8 is what the units say, computed
// here piece by piece: the pair that straddles a slice's end stays one character, the lone
// surrogate becomes U+FFFD and the trailing zero units are left out.
TEST(KivHost, LongClipboardTextPrintedWhole)
{
    // The long text comes from a separate probe plug-in, so its exact units are known and the
    // printing is tested without the text engine.
    HostRun r = run_host("open " + kPdf + "\nmenu Probe:LongCopy\nclipboard\nquit\n",
                         {.plugins = KIV_BUILD_DIR "/host/probe-plugin"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.has("menu Probe:LongCopy execute")) << r.log_text();
    std::string text;
    // A piece is 7 UTF-16 units: a, b, two for the surrogate pair, two accented or Chinese
    // characters and the line end. In UTF-8 it is 2 + 4 + 2 + 3 + 1 = 12 bytes.
    for (int k = 0; k < 20000; ++k)
        text += "ab\xF0\x9F\x98\x80\xC3\xA9\xE4\xB8\x96\n";
    text += "\xEF\xBF\xBDx";
    // The head line counts the bytes held on the clipboard, not those printed: (140000 + 4) * 2 =
    // 280008. The extra four units are the lone surrogate, the x and two trailing zero units,
    // which are counted here but not printed.
    const std::string expected =
        "--- clipboard utxt " + std::to_string((20000 * 7 + 4) * 2) + "\n" + text + "\n--- end\n";
    // Equal sizes are needed before std::mismatch below, which walks the expected text for the
    // whole length of the output. Comparing with EXPECT_TRUE keeps a failure from printing both
    // long texts.
    ASSERT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected)
        << "first difference at byte "
        << std::mismatch(r.out.begin(), r.out.end(), expected.begin()).first - r.out.begin();
}

// The page as kivhost paints it for a person to look at, against poppler's own renderer.
TEST(KivHost, SnapshotAgreesWithAnOutsideRendering)
{
    // The reference name has no ending because pdftoppm adds .png to it by itself.
    std::string png = temp_name("kivhost-test", ".png"), ref = temp_name("kivhost-test", "");
    HostRun r = run_host("open " + kPdf + "\nsnapshot " + png + "\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("snapshot \"" + png + "\"")) << r.all();
    // 72 dots per inch make one pixel per PDF point, so the picture has the size of the crop box
    // in points; -singlefile keeps a page number out of the file name.
    std::string cmd = "pdftoppm -r 72 -cropbox -png -singlefile " + kPdf + " " + ref;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // size and the box of dark pixels of both pictures
    std::string py =
        "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
        "for f in sys.argv[1:]:\n"
        "  a=Image.open(f).convert('L'); d=a.point(lambda p: 255 if p<128 else 0)\n"
        "  print(a.size[0], a.size[1], *d.getbbox(), sum(1 for p in d.getdata() if p))\" " +
        png + " " + ref + ".png";
    FILE *p = popen(py.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Row 0 is kivhost's picture and row 1 poppler's, in the order of the arguments. The columns
    // are width, height, the left, top, right and bottom of the dark area, and the number of
    // pixels darker than 128. A blank picture has no such area, so the script fails and the read
    // of seven numbers with it.
    int v[2][7] = {};
    for (auto &row : v)
        ASSERT_EQ(std::fscanf(p, "%d %d %d %d %d %d %d", &row[0], &row[1], &row[2], &row[3],
                              &row[4], &row[5], &row[6]),
                  7);
    pclose(p);
    // the crop box turned by the page's 270 degrees: 700 x 500
    EXPECT_EQ(v[0][0], 700);
    EXPECT_EQ(v[0][1], 500);
    EXPECT_EQ(v[0][0], v[1][0]);
    EXPECT_EQ(v[0][1], v[1][1]);
    for (int k = 2; k < 6; ++k)
        EXPECT_NEAR(v[0][k], v[1][k], 1) << "box edge " << k;
    EXPECT_GT(v[0][6], 20); // something was painted
    // The two renderers smooth edges differently, so the counts may differ by a tenth plus one:
    // with 500 dark pixels in the reference, up to 51.
    EXPECT_NEAR(v[0][6], v[1][6], v[1][6] / 10 + 1);
    std::remove(png.c_str());
    std::remove((ref + ".png").c_str());
    std::remove(ref.c_str());
}

// Document acts of the script reach the plug-in as notifications; the file is really changed.
TEST(KivHost, DocumentActsAndNotifications)
{
    // The script saves the document, so it works on a copy and leaves the shared fixture as it
    // was.
    std::string copy = temp_name("kivhost-test", ".pdf");
    ASSERT_EQ(std::system(("cp " + kPdf + " " + copy).c_str()), 0);
    // After the second open, activate 1 brings the copy to the front again. Page 2 exists there
    // only because insert-page added it, and the close that follows closes the copy, not the
    // fixture.
    HostRun r = run_host("open " + copy +
                         "\ninsert-page\ntouch-page\nbookmark create\nbookmark rename\nsave\n"
                         "open " +
                         kPdf + "\nactivate 1\npage 2\nclose\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    // The blank in the prefix "notify " keeps the notify-register and notify-unregister lines out,
    // so the sequence holds the acts and what they sent.
    std::vector<std::string> seq;
    for (const auto &l : r.log)
        if (l.rfind("notify ", 0) == 0 || l.rfind("open ", 0) == 0 || l.rfind("save ", 0) == 0 ||
            l.rfind("insert-page", 0) == 0 || l.rfind("page ", 0) == 0 || l.rfind("close", 0) == 0)
            seq.push_back(l);
    // The places matter as much as the numbers: 32 comes before the save line and 33 after it, 43
    // and 46 stand for the bookmark made and renamed, and 7 follows the page change. An extra
    // notification fails the comparison too.
    std::vector<std::string> expected = {"open \"" + copy + "\" pages=1",
                                         "notify 4",
                                         "notify 2",
                                         "insert-page pages=2",
                                         "notify 24",
                                         "notify 34",
                                         "notify 43",
                                         "notify 46",
                                         "notify 32",
                                         "save \"" + copy + "\"",
                                         "notify 33",
                                         "open \"" + kPdf + "\" pages=1",
                                         "notify 4",
                                         "notify 2",
                                         "notify 2",
                                         "page 2",
                                         "notify 7",
                                         "close \"" + copy + "\"",
                                         "notify 2",
                                         "notify 1"};
    EXPECT_EQ(seq, expected) << r.all();
    // the saved file has the inserted page
    FILE *p = popen(("qpdf --show-npages " + copy).c_str(), "r");
    ASSERT_NE(p, nullptr);
    int pages = 0;
    ASSERT_EQ(std::fscanf(p, "%d", &pages), 1);
    pclose(p);
    EXPECT_EQ(pages, 2);
    // and the bookmark made and renamed
    p = popen(("qpdf --json --json-key=outlines " + copy).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string json;
    char buf[4096];
    // The length of the JSON is not known beforehand, so it is read in pieces until fread returns
    // 0; just the n bytes delivered are appended, as the buffer has no terminating zero.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        json.append(buf, n);
    pclose(p);
    // The search depends on qpdf writing one blank after the colon. Renamed is the title the
    // script's rename gives when none is named.
    EXPECT_NE(json.find("\"title\": \"Renamed\""), std::string::npos) << json;
    std::remove(copy.c_str());
}

// The About box at the script's modal choke point: unanswered it ends as Cancel does, answered it
// ends with OK; either way the script goes on and the host ends normally.
TEST(KivHost, AboutBoxInScripts)
{
    for (const auto &[lang, title] :
         {std::pair{"ENU", "About Zarvek KIV plugin"}, std::pair{"DEU", "Zarvek KIV"}}) {
        // The answer stands between the two menu commands, so the first box finds none and ends
        // with cancel, and the second one takes it and ends with ok.
        HostRun r =
            run_host("menu Zrvk:KIV_about\nanswer-dialog ABOUT_BOX ok\nmenu Zrvk:KIV_about\n"
                     "menu-state\nquit\n",
                     {.lang = lang});
        ASSERT_EQ(r.status, 0) << r.all();
        std::vector<std::string> shown = r.with_prefix("dialog ABOUT_BOX ");
        std::vector<std::string> expected = {
            std::string("dialog ABOUT_BOX \"") + title + "\" -> cancel (default)",
            std::string("dialog ABOUT_BOX \"") + title + "\" -> ok (answered)"};
        EXPECT_EQ(shown, expected) << r.all();
        EXPECT_EQ(r.count_prefix("menu Zrvk:KIV_about execute"), 2) << r.all();
        EXPECT_GT(r.count_prefix("state "), 0) << r.all(); // the script went on
        EXPECT_TRUE(r.has("unload true")) << r.all();
    }
}

} // namespace
