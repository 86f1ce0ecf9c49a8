// The text tool, the commands and the notifications, through kivhost scripts: what reaches the
// clipboard, the notes, the drawing, the menu states, and the Help manuals.
#include "run_host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using kivtest::HostRun;
using kivtest::output_of;
using kivtest::temp_name;
using kivtest::words_of;

// The script in English with the plug-ins folder given.
HostRun Host(const std::string &script, const std::string &plugins = KIV_PLUGIN_DIR)
{
    return kivtest::run_host(script, {.plugins = plugins, .lang = "ENU"});
}

// The words kivprobe finds on page 1 inside a box of the visible page's space.
std::vector<std::string> ProbeWords(const std::string &pdf, double x0, double y0, double x1,
                                    double y1, const char *granularity = "word")
{
    char box[160];
    std::snprintf(box, sizeof box, "includebox={{%.2f %.2f %.2f %.2f}}", x0, y0, x1, y1);
    return words_of(output_of(KIV_BUILD_DIR "/tools/kivprobe text '" + pdf +
                              "' --pages 1-1 --granularity " + granularity + " --pageopt '" + box +
                              "'"));
}

// A plug-ins folder with the built plug-in and a configuration file of its own; "OUT" as the
// destination names the folder's "out" folder.
std::string PluginsWithConfiguration(const std::string &source, const std::string &format,
                                     std::string destination,
                                     const std::string &pageOptions = "granularity word")
{
    std::string plugins = temp_name("kivsel-test", ".plugins");
    std::remove(plugins.c_str());
    std::filesystem::create_directories(plugins + "/Zarvek KIV");
    std::filesystem::create_directories(plugins + "/out");
    std::filesystem::create_symlink(KIV_PLUGIN_DIR "/libkivplugin.so",
                                    plugins + "/libkivplugin.so");
    if (destination == "OUT")
        destination = plugins + "/out";
    std::ofstream(plugins + "/Zarvek KIV/Reflowable text.kivoptions")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\">\n"
           "<Configuration><Preferences><Source_Data>"
        << source << "</Source_Data>\n<Output><Format>" << format << "</Format><Destination>"
        << destination
        << "</Destination></Output></Preferences>\n<KIV><KIV_Options></KIV_Options>"
           "<Doc_Options></Doc_Options><Page_Options>"
        << pageOptions
        << "</Page_Options>"
           "<Image_Options></Image_Options></KIV></Configuration></KIV_Plugin>\n";
    return plugins;
}

const std::string kFixtures = KIV_FIXTURE_DIR "/tool/";
const std::string kColumns = kFixtures + "columns.pdf";
const std::string kRotated = kFixtures + "rotated.pdf";
const std::string kOutlined = kFixtures + "outlined.pdf";
const std::string kManualFolder = KIV_PLUGIN_DIR "/Zarvek KIV/";
const std::string kSnapshots = KIV_BUILD_DIR "/tool-snapshots/";

std::string State(const HostRun &r, const std::string &menu, const std::string &item)
{
    std::string prefix = "state " + menu + " " + item + " ";
    std::string last;
    for (const auto &l : r.log)
        if (l.rfind(prefix, 0) == 0)
            last = l.substr(prefix.size());
    return last;
}

} // namespace

// A drag over the left column puts exactly that column's words on the clipboard, the words
// kivprobe finds with the same include box; the snapshot shows the selection on them.
TEST(ToolSelection, DragOverAColumnCopiesItsWords)
{
    std::filesystem::create_directories(kSnapshots);
    struct Case {
        const char *name;
        std::string pdf;
        // device rectangle (y down from the top of the displayed page) and the same rectangle
        // in the visible page's space (y up)
        int dx0, dy0, dx1, dy1;
    };
    std::vector<Case> cases = {
        {"columns", kColumns, 60, 72, 310, 160},
        {"rotated", kRotated, 630, 60, 715, 310},
    };
    // a Japanese line from the corpus, when it is there
    const std::string cjk = KIV_CORPUS_DIR "/j-90ms_rksj_h_sample.pdf";
    if (std::filesystem::exists(cjk))
        cases.push_back({"cjk", cjk, 60, 80, 200, 110});
    for (const Case &c : cases) {
        std::string png = kSnapshots + c.name + ".png";
        HostRun r =
            Host("open " + c.pdf + "\nmenu Zrvk:KIV_Tool\ndrag " + std::to_string(c.dx0) + " " +
                 std::to_string(c.dy0) + " " + std::to_string(c.dx1) + " " + std::to_string(c.dy1) +
                 "\nmenu Zrvk:KIV_Copy\nclipboard\nsnapshot " + png + "\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        // the displayed page is 612 wide and 792 high upright, 792 wide and 612 high turned
        double height = c.pdf == kRotated ? 612 : 792;
        std::vector<std::string> want =
            ProbeWords(c.pdf, c.dx0, height - c.dy1, c.dx1, height - c.dy0);
        std::vector<std::string> got = words_of(r.clipboard("utxt"));
        ASSERT_GE(want.size(), c.name == std::string("cjk") ? 2u : 3u) << c.name;
        EXPECT_EQ(got, want) << c.name << "\n" << r.all();
        EXPECT_TRUE(r.has_prefix("draw ")) << c.name;
        struct stat st;
        EXPECT_EQ(stat(png.c_str(), &st), 0) << png;
    }
}

// Empty space says so; a drag over the image with text output finds no text either.
TEST(ToolSelection, EmptySpaceAndAnImageWithTextOutput)
{
    HostRun r = Host("open " + kColumns +
                     "\nmenu Zrvk:KIV_Tool\ndrag 72 300 300 400\n"
                     "drag 390 532 510 652\nmenu-state\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"No text in selected area\""), 2) << r.all();
    EXPECT_EQ(State(r, "Zrvk:KIV", "Zrvk:KIV_Copy"), "enabled=0 marked=0") << r.all();
}

// Top-down input hands the engine mirrored coordinates and the same words come back.
TEST(ToolSelection, TopDownInputSelectsTheSameWords)
{
    std::string script = "open " + kColumns + "\nmenu Zrvk:KIV_Tool\n";
    HostRun plain = Host(script + "drag 320 72 560 140\nmenu Zrvk:KIV_Copy\nclipboard\nquit\n");
    HostRun topdown = Host(script + "menu Zrvk:KIV_TopdownInput\nmenu-state\n"
                                    "drag 320 72 560 140\nmenu Zrvk:KIV_Copy\nclipboard\nquit\n");
    ASSERT_EQ(plain.status, 0) << plain.all();
    ASSERT_EQ(topdown.status, 0) << topdown.all();
    EXPECT_EQ(State(topdown, "Zrvk:KIV_topdown", "Zrvk:KIV_TopdownInput"), "enabled=1 marked=1");
    std::vector<std::string> a = words_of(plain.clipboard("utxt")),
                             b = words_of(topdown.clipboard("utxt"));
    ASSERT_GE(a.size(), 6u) << plain.all();
    EXPECT_EQ(a, b) << topdown.all();
    EXPECT_EQ(a.front(), "north");
}

// Adding a page disables the document and switches the tool off with the note.
TEST(ToolNotifications, PageInsertionSwitchesTheToolOff)
{
    std::string copy = temp_name("kivsel-test", ".pdf");
    std::filesystem::copy_file(kColumns, copy, std::filesystem::copy_options::overwrite_existing);
    HostRun r = Host("open " + copy +
                     "\nmenu Zrvk:KIV_Tool\ninsert-page\nmenu-state\n"
                     "menu Zrvk:KIV_Tool\nquit\n");
    std::remove(copy.c_str());
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has_prefix("alert icon=3 \"Document was changed. To enable KIV tool please "
                             "save the document, close and open again.\""))
        << r.all();
    EXPECT_TRUE(r.has("tool-active Hand")) << r.all();
    EXPECT_EQ(State(r, "Zrvk:KIV", "Zrvk:KIV_Tool"), "enabled=0 marked=0") << r.all();
    EXPECT_TRUE(r.has("menu Zrvk:KIV_Tool disabled")) << r.all();
}

// Renaming a bookmark (the Title key), moving, making or unlinking one mark the document's
// bookmarks as changed: the bookmark copy is disabled until the document is read again. Another
// key changes nothing.
TEST(ToolNotifications, BookmarkChangesDisableTheBookmarkCopy)
{
    struct Case {
        const char *act;
        const char *after;
    } cases[] = {{"rename", "enabled=0 marked=0"},
                 {"move", "enabled=0 marked=0"},
                 {"create", "enabled=0 marked=0"},
                 {"unlink", "enabled=0 marked=0"},
                 {"change Color", "enabled=1 marked=0"}};
    for (const Case &c : cases) {
        HostRun r = Host("open " + kOutlined + "\nmenu Zrvk:KIV_Tool\nmenu-state\nbookmark " +
                         c.act + "\nmenu-state\nquit\n");
        ASSERT_EQ(r.status, 0) << r.all();
        std::vector<std::string> states;
        for (const auto &l : r.log)
            if (l.rfind("state Zrvk:KIV Zrvk:KIV_SelectAllDoc_Bookmarks ", 0) == 0)
                states.push_back(l.substr(47));
        ASSERT_EQ(states.size(), 2u) << r.all();
        EXPECT_EQ(states[0], "enabled=1 marked=0") << c.act;
        EXPECT_EQ(states[1], c.after) << c.act;
    }
}

// A bookmark of a document behind the front one marks that document, not the front one.
TEST(ToolNotifications, BookmarkChangesMarkTheBookmarksOwnDocument)
{
    std::string second = temp_name("kivsel-test", ".pdf");
    std::filesystem::copy_file(kOutlined, second,
                               std::filesystem::copy_options::overwrite_existing);
    HostRun r = Host("open " + kOutlined + "\nmenu Zrvk:KIV_Tool\nopen " + second +
                     "\nmenu-state\nbookmark rename 1\nmenu-state\nactivate 1\nmenu-state\nquit\n");
    std::remove(second.c_str());
    ASSERT_EQ(r.status, 0) << r.all();
    std::vector<std::string> states;
    for (const auto &l : r.log)
        if (l.rfind("state Zrvk:KIV Zrvk:KIV_SelectAllDoc_Bookmarks ", 0) == 0)
            states.push_back(l.substr(47));
    ASSERT_EQ(states.size(), 3u) << r.all();
    EXPECT_EQ(states[0], "enabled=1 marked=0");
    EXPECT_EQ(states[1], "enabled=1 marked=0") << "the front document is not the bookmark's";
    EXPECT_EQ(states[2], "enabled=0 marked=0") << "the bookmark's document is marked";
}

const std::string kNested = KIV_FIXTURE_DIR "/bookmarks/nested.pdf";
const std::string kLooped = KIV_FIXTURE_DIR "/bookmarks/looped.pdf";

// The lines of the last `bookmarks` listing: indented title, a tab, the page ("-": none).
std::vector<std::string> Listing(const HostRun &r)
{
    std::vector<std::string> lines;
    std::size_t at = r.out.rfind("--- bookmarks ");
    if (at == std::string::npos)
        return lines;
    std::istringstream in(r.out.substr(at));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.find("inconsistent"), std::string::npos) << line;
    while (std::getline(in, line) && line != "--- end")
        lines.push_back(line);
    return lines;
}

// The outline of a file as qpdf reads it (outline_oracle.py): the root's count first.
std::vector<std::string> OracleOutline(const std::string &pdf)
{
    std::vector<std::string> lines;
    std::istringstream in(output_of(
        "/usr/bin/python3 " KIV_FIXTURE_DIR "/../../host/tests/outline_oracle.py '" + pdf + "'"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The titles of a listing as the plug-in's bookmark copy writes them.
std::string CopyText(const std::vector<std::string> &listing)
{
    std::string text;
    for (const auto &l : listing)
        text += l.substr(0, l.find('\t')) + "\n";
    return text;
}

std::string WithoutCR(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// The host's bookmarks are the outline qpdf reads (titles, levels, pages), and the plug-in's
// bookmark copy, which the engine reads from the file, gives the same titles and levels.
TEST(HostBookmarks, OutlineReadAsQpdfAndTheEngineReadIt)
{
    HostRun r = Host("open " + kNested +
                     "\nbookmarks\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    std::vector<std::string> host = Listing(r), oracle = OracleOutline(kNested);
    ASSERT_GE(host.size(), 8u) << r.all();
    ASSERT_EQ(oracle.size(), host.size() + 1) << r.all();
    for (std::size_t i = 0; i < host.size(); ++i) {
        std::string want = oracle[i + 1].substr(0, oracle[i + 1].rfind('\t'));
        // qpdf does not follow a named destination given as a dictionary with /D
        if (want == "Via dictionary\t-")
            want = "Via dictionary\t2";
        EXPECT_EQ(host[i], want) << i;
    }
    EXPECT_EQ(host[3], "Zweites Kapitel \u2013 \u00dcbersicht\t2");
    EXPECT_EQ(WithoutCR(r.clipboard("utxt")), CopyText(host) + "\n") << r.all();
    EXPECT_TRUE(r.has_prefix("alert icon=3 \"Zarvek KIV: 8 Bookmarks copied\"")) << r.all();
}

// Bookmarks made, renamed, moved and unlinked change the document's outline: the host shows
// them at once, the plug-in's bookmark copy waits for the document to be read again (save), then
// copies them, and the saved file has them with consistent links and counts.
TEST(HostBookmarks, ChangesReachTheFileAndTheNextCopy)
{
    std::string copy = temp_name("kivsel-test", ".pdf");
    std::filesystem::copy_file(kNested, copy, std::filesystem::copy_options::overwrite_existing);
    HostRun r = Host("open " + copy +
                     "\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\n"
                     "bookmark create at=1.2 title=Inserted\\sone page=3\n"
                     "bookmark rename at=2.1 title=Geschlossen\n"
                     "bookmark move at=4 to=1\n"
                     "bookmark unlink at=4\n"
                     "bookmark move at=2.1 to=3.2\n"
                     "bookmark rename at=9\nbookmark move at=1 to=7\n"
                     "bookmarks\nmenu-state\nsave\nbookmarks\nmenu-state\n"
                     "menu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    const std::vector<std::string> want = {
        "Via dictionary\t2",
        "Chapter one\t1",
        "    Inserted one\t3",
        "    Section 1.2\t3",
        "Zweites Kapitel \u2013 \u00dcbersicht\t2",
        "    Geschlossen\t3",
        "        Hidden detail\t3",
        "    Section 1.1\t2",
    };
    EXPECT_EQ(Listing(r), want) << r.all();
    EXPECT_TRUE(r.has("bookmark create 1.2 \"Inserted one\" page=3")) << r.all();
    EXPECT_TRUE(r.has("bookmark rename 2.1 \"Closed part\" -> \"Geschlossen\""));
    EXPECT_TRUE(r.has("bookmark move 4 -> 1"));
    EXPECT_TRUE(r.has("bookmark unlink 4 \"No destination\""));
    EXPECT_TRUE(r.has("bookmark move 2.1 -> 3.2"));
    EXPECT_TRUE(r.has("bookmark rename no bookmark 9"));
    EXPECT_TRUE(r.has("bookmark move 1 no place 7"));
    // one notification for each change made, none for the two refused
    EXPECT_EQ(r.count_prefix("notify 43"), 1);
    EXPECT_EQ(r.count_prefix("notify 46"), 1);
    EXPECT_EQ(r.count_prefix("notify 44"), 2);
    EXPECT_EQ(r.count_prefix("notify 82"), 1);
    std::vector<std::string> states;
    for (const auto &l : r.log)
        if (l.rfind("state Zrvk:KIV Zrvk:KIV_SelectAllDoc_Bookmarks ", 0) == 0)
            states.push_back(l.substr(47));
    EXPECT_EQ(states, (std::vector<std::string>{"enabled=0 marked=0", "enabled=1 marked=0"}))
        << r.all();
    EXPECT_EQ(WithoutCR(r.clipboard("utxt")), CopyText(want) + "\n") << r.all();
    EXPECT_TRUE(r.has_prefix("alert icon=3 \"Zarvek KIV: 8 Bookmarks copied\"")) << r.all();

    // the file: qpdf finds no fault and reads the same outline, with the counts of the items
    // shown (a closed item's negative)
    std::string check = output_of("qpdf --check '" + copy + "' 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    const std::vector<std::string> oracle = {
        "count 7",
        "Via dictionary\t-\t-",
        "Chapter one\t1\t2",
        "    Inserted one\t3\t-",
        "    Section 1.2\t3\t-",
        "Zweites Kapitel \u2013 \u00dcbersicht\t2\t2",
        "    Geschlossen\t3\t-1",
        "        Hidden detail\t3\t-",
        "    Section 1.1\t2\t-",
    };
    EXPECT_EQ(OracleOutline(copy), oracle);
    std::remove(copy.c_str());
}

// An outline whose links run back to earlier items and to its root: the host and the engine
// read each item once, the same ones, and a bookmark can still be added.
TEST(HostBookmarks, LoopedOutlineIsReadOnce)
{
    HostRun r = Host("open " + kLooped +
                     "\nbookmarks\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\n"
                     "bookmark create title=Three\nbookmarks\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(WithoutCR(r.clipboard("utxt")), "One\n    One inner\nTwo\n\n") << r.all();
    EXPECT_TRUE(r.has_prefix("alert icon=3 \"Zarvek KIV: 3 Bookmarks copied\"")) << r.all();
    EXPECT_EQ(Listing(r),
              (std::vector<std::string>{"One\t1", "    One inner\t-", "Two\t-", "Three\t1"}))
        << r.all();
    EXPECT_NE(r.out.find("--- bookmarks 3\nOne\t1\n    One inner\t-\nTwo\t-\n--- end"),
              std::string::npos)
        << r.out;
}

// The stdout blocks "--- NAME ..." up to "--- end" of a run, in order: head line and body.
std::vector<std::pair<std::string, std::string>> Blocks(const std::string &out,
                                                        const std::string &name)
{
    std::vector<std::pair<std::string, std::string>> blocks;
    std::string head = "--- " + name + " ";
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        if (at > 0 && out[at - 1] != '\n')
            continue;
        std::size_t body = out.find('\n', at) + 1;
        std::size_t end = out.find("--- end\n", body);
        if (body == 0 || end == std::string::npos)
            break;
        blocks.emplace_back(out.substr(at, body - 1 - at), out.substr(body, end - body));
    }
    return blocks;
}

// On real PDFs the host's bookmarks and the plug-in's bookmark copy (the engine reading the
// file) give the same titles at the same levels.
TEST(HostBookmarks, CorpusOutlinesAgreeWithTheEngine)
{
    if (!std::filesystem::is_directory(KIV_CORPUS_DIR)) {
        // where the corpus is expected (.ci/run), its absence is a failure
        const char *required = std::getenv("KIV_REQUIRE_CORPUS");
        if (required != nullptr && *required != 0 && std::string(required) != "0")
            FAIL() << "KIV_REQUIRE_CORPUS is set but there is no corpus at " KIV_CORPUS_DIR;
        GTEST_SKIP() << "no corpus";
    }
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(KIV_CORPUS_DIR))
        if (e.path().extension() == ".pdf" &&
            e.path().string().find_first_of(" \t") == std::string::npos)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    // every third file: which ones have bookmarks
    std::string script;
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < files.size(); i += 3)
        script += "open " + files[i] + "\nbookmarks\nclose\n";
    HostRun first = Host(script + "quit\n");
    ASSERT_EQ(first.status, 0) << first.all();
    for (const auto &l : first.log)
        if (l.rfind("open \"", 0) == 0 && l.find("\" pages=") != std::string::npos)
            listed.push_back(l.substr(6, l.find("\" pages=") - 6));
    auto lists = Blocks(first.out, "bookmarks");
    ASSERT_EQ(lists.size(), listed.size()) << first.all();
    script.clear();
    std::vector<std::string> outlined;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (lists[i].first != "--- bookmarks 0") {
            outlined.push_back(listed[i]);
            script += "open " + listed[i] +
                      "\nbookmarks\nmenu Zrvk:KIV_SelectAllDoc_Bookmarks\nclipboard\nclose\n";
        }
    ASSERT_GE(outlined.size(), 20u);
    HostRun second = Host(script + "quit\n");
    ASSERT_EQ(second.status, 0) << second.all();
    // each document: opened, one clipboard write while it was open
    std::vector<int> puts;
    for (const auto &l : second.log) {
        if (l.rfind("open \"", 0) == 0)
            puts.push_back(l.find("\" pages=") != std::string::npos ? 0 : -1);
        else if (l.rfind("clipboard-put ", 0) == 0 && !puts.empty())
            ++puts.back();
    }
    auto hosts = Blocks(second.out, "bookmarks"), clips = Blocks(second.out, "clipboard");
    ASSERT_EQ(puts.size(), outlined.size());
    ASSERT_EQ(hosts.size(), outlined.size());
    ASSERT_EQ(clips.size(), outlined.size());
    int agree = 0;
    for (std::size_t i = 0; i < outlined.size(); ++i) {
        std::vector<std::string> lines;
        std::istringstream in(hosts[i].second);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        std::string clip = WithoutCR(clips[i].second);
        bool same = puts[i] == 1 && clip == CopyText(lines) + "\n";
        EXPECT_TRUE(same) << outlined[i] << "\nhost:\n" << hosts[i].second << "copy:\n" << clip;
        agree += same ? 1 : 0;
    }
    EXPECT_EQ(agree, static_cast<int>(outlined.size()));
}

// A new front document with the tool active: the tool comes back on for it, with the plug-in's
// selection on the new document.
TEST(ToolNotifications, FrontDocumentSwitchReactivatesTheTool)
{
    HostRun r = Host("open " + kColumns +
                     "\nmenu Zrvk:KIV_Tool\ndrag 60 72 310 160\n"
                     "open " +
                     kOutlined + "\nmenu-state\nactivate 1\nmenu-state\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_GE(r.count_prefix("tool-active KIV"), 3) << r.all();
    EXPECT_GE(r.count_prefix("selection-set KIV"), 3) << r.all();
    EXPECT_EQ(State(r, "Zrvk:KIV", "Zrvk:KIV_Tool"), "enabled=1 marked=1") << r.all();
}

// The states of the plug-in's items read with menu-state (the submenu, the right-click menu and
// its Output submenu, the top-down submenu) over the configuration's modes, the front document
// (none, usable, disabled, password pending or refused), the tool and what the tool selected.
// The expected values are the menu rules worked out by hand for each row.
TEST(ToolMenuState, TableOverModesFrontDocumentToolAndSelection)
{
    const std::string crypt = KIV_FIXTURE_DIR "/crypt/rc4_40.pdf";
    const std::string rc = "Zrvk:KIVRightClick", out = rc + "/Zrvk:KIV_Output";
    const std::pair<std::string, const char *> items[] = {
        {"Zrvk:KIV", "Zrvk:KIV_Tool"},
        {"Zrvk:KIV", "Zrvk:KIV_Find"},
        {"Zrvk:KIV", "Zrvk:KIV_Copy"},
        {"Zrvk:KIV", "Zrvk:KIV_SelectPage_Content"},
        {"Zrvk:KIV", "Zrvk:KIV_SelectAllDoc_Content"},
        {"Zrvk:KIV", "Zrvk:KIV_SelectAllDoc_Bookmarks"},
        {"Zrvk:KIV", "Zrvk:KIV_SelectAllDoc_XMP"},
        {rc, "Zrvk:KIV_DeselectAll_Markup_Block"},
        {rc, "Zrvk:KIV_RC_ImageProperty"},
        {out, "Zrvk:KIV_Output_KIVML"},
        {out, "Zrvk:KIV_Output_Images"},
        {out, "Zrvk:KIV_Output_Unicode"},
        {"Zrvk:KIV_topdown", "Zrvk:KIV_TopdownInput"},
        {"Zrvk:KIV_topdown", "Zrvk:KIV_TopdownOutput"},
    };
    // the same command in the submenu and in the right-click menu
    const std::pair<std::pair<std::string, const char *>, std::pair<std::string, const char *>>
        twins[] = {
            {{"Zrvk:KIV", "Zrvk:KIV_Copy"}, {rc, "Zrvk:KIV_RC_Copy"}},
            {{"Zrvk:KIV", "Zrvk:KIV_Find"}, {rc, "Zrvk:KIV_RC_Find"}},
            {{"Zrvk:KIV", "Zrvk:KIV_SelectPage_Content"}, {rc, "Zrvk:KIV_SelectAllPage_Content"}},
            {{"Zrvk:KIV", "Zrvk:KIV_SelectAllDoc_Content"}, {rc, "Zrvk:KIV_SelectAllDoc_Content"}},
            {{"Zrvk:KIV", "Zrvk:KIV_SelectAllDoc_Bookmarks"},
             {rc, "Zrvk:KIV_SelectAllDoc_Bookmarks"}},
            {{"Zrvk:KIV", "Zrvk:KIV_SelectAllDoc_XMP"}, {rc, "Zrvk:KIV_SelectAllDoc_XMP"}},
            {{"Zrvk:KIV_topdown", "Zrvk:KIV_TopdownInput"},
             {rc + "/Zrvk:KIV_topdown", "Zrvk:KIV_TopdownInput"}},
            {{"Zrvk:KIV", "Zrvk:KIV_Options"}, {rc, "Zrvk:KIV_RC_Options"}},
        };
    // configurations: the default (current page, Unicode text, clipboard) and others
    std::map<std::string, std::string> configs = {
        {"page", KIV_PLUGIN_DIR},
        {"area", PluginsWithConfiguration("AreaContent", "Unicode_text", "Clipboard")},
        {"kivml", PluginsWithConfiguration("AreaContent", "KIVML", "Clipboard")},
        {"images", PluginsWithConfiguration("AreaContent", "Images", "OUT")},
        {"xmp", PluginsWithConfiguration("Document_XMP", "Unicode_text", "Clipboard")},
        {"alldoc-file", PluginsWithConfiguration("AllPageContent", "Unicode_text", "OUT")},
        {"no-text-engine", PluginsWithConfiguration("AreaContent", "Unicode_text", "Clipboard",
                                                    "granularity word skipengines={text}")},
    };
    const std::string tool = "\nmenu Zrvk:KIV_Tool\n";
    const std::string words = "drag 60 72 310 160\n", empty = "drag 72 300 300 400\n";
    // a wrong password first: while its alert is up the document waits for the next one
    const std::string pending = "menu-state-at alert\n"
                                "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=wrong ok\n"
                                "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=user ok\n"
                                "open " +
                                crypt + " owner" + tool;
    struct Row {
        const char *config;
        const char *what;
        std::string script;
        bool atAlert; // read the states shown at the alert, not at the end
        // enabled and marked of each item, in the order above:
        // Tool Find Copy Page AllDoc Bookmarks XMP | Deselect ImageProperty | KIVML Images
        // Unicode | TopdownInput TopdownOutput
        const char *states;
    } rows[] = {
        {"page", "no document", "", false, "00 00 00 01 00 00 00 | 00 00 | 10 00 11 | 10 10"},
        {"page", "usable, not held yet", "open " + kColumns + "\n", false,
         "10 10 10 11 10 10 10 | 10 00 | 10 00 11 | 10 10"},
        {"page", "tool on, words selected: the area source", "open " + kColumns + tool + words,
         false, "11 10 10 10 10 00 10 | 10 00 | 10 00 11 | 10 10"},
        {"page", "tool on, nothing selected", "open " + kColumns + tool + empty, false,
         "11 10 00 10 10 00 10 | 00 00 | 10 00 11 | 10 10"},
        {"page", "tool on, selection taken back",
         "open " + kColumns + tool + words + "menu Zrvk:KIV_DeselectAll_Markup_Block\n", false,
         "11 10 00 10 10 00 10 | 00 00 | 10 00 11 | 10 10"},
        {"page", "bookmarks held", "open " + kOutlined + tool, false,
         "11 10 10 11 10 10 10 | 10 00 | 10 00 11 | 10 10"},
        {"page", "bookmarks held and one renamed", "open " + kOutlined + tool + "bookmark rename\n",
         false, "11 10 10 11 10 00 10 | 10 00 | 10 00 11 | 10 10"},
        {"page", "disabled by a change of pages: page source still copies",
         "open TMPCOPY" + tool + "insert-page\n", false,
         "00 00 10 01 00 00 00 | 10 00 | 10 00 11 | 10 10"},
        {"page", "password pending", pending, true,
         "11 10 10 11 10 00 10 | 10 00 | 10 00 11 | 10 10"},
        // a cancelled password leaves the open failed, which disables the document
        {"page", "password dialog cancelled",
         "answer-dialog DLG_DIALOG_PASSWORD cancel\nopen " + crypt + " owner" + tool, false,
         "00 00 10 01 00 00 00 | 10 00 | 10 00 11 | 10 10"},
        {"page", "password refused (not to be asked again)",
         "answer-dialog DLG_DIALOG_PASSWORD IDC_EDIT_PASSWORD=wrong IDC_CHECK_DO_NOT_SHOW_AGAIN=1 "
         "ok\n"
         "open " +
             crypt + " owner" + tool,
         false, "00 00 10 01 00 00 00 | 10 00 | 10 00 11 | 10 10"},
        {"page", "top-down input and output switched on",
         "menu Zrvk:KIV_TopdownInput\nmenu Zrvk:KIV_TopdownOutput\n", false,
         "00 00 00 01 00 00 00 | 00 00 | 10 00 11 | 11 11"},
        {"area", "no document", "", false, "00 00 00 00 00 00 00 | 00 00 | 10 00 11 | 10 10"},
        {"area", "usable, not held", "open " + kColumns + "\n", false,
         "10 10 00 10 10 10 10 | 00 00 | 10 00 11 | 10 10"},
        {"area", "tool on, words selected", "open " + kColumns + tool + words, false,
         "11 10 10 10 10 00 10 | 10 00 | 10 00 11 | 10 10"},
        {"area", "tool on, nothing selected", "open " + kColumns + tool + empty, false,
         "11 10 00 10 10 00 10 | 00 00 | 10 00 11 | 10 10"},
        {"area", "words selected, tool off again",
         "open " + kColumns + tool + words + "menu Zrvk:KIV_Tool\n", false,
         "10 10 00 10 10 00 10 | 00 00 | 10 00 11 | 10 10"},
        {"area", "password pending", pending, true,
         "11 10 00 10 10 00 10 | 00 00 | 10 00 11 | 10 10"},
        {"area", "password dialog cancelled",
         "answer-dialog DLG_DIALOG_PASSWORD cancel\nopen " + crypt + " owner" + tool, false,
         "00 00 00 00 00 00 00 | 00 00 | 10 00 11 | 10 10"},
        {"images", "the image clicked", "open " + kColumns + tool + "drag 450 592 450 592\n", false,
         "11 10 10 10 10 00 10 | 10 10 | 10 11 10 | 10 10"},
        {"images", "nothing selected", "open " + kColumns + tool + empty, false,
         "11 10 00 10 10 00 10 | 00 00 | 10 11 10 | 10 10"},
        {"kivml", "usable, not held", "open " + kColumns + "\n", false,
         "10 10 00 10 10 10 10 | 00 00 | 11 00 10 | 10 10"},
        {"xmp", "no document", "", false, "00 00 00 00 00 00 01 | 00 00 | 00 00 01 | 10 10"},
        {"xmp", "usable, not held", "open " + kColumns + "\n", false,
         "10 10 10 10 10 10 11 | 10 00 | 00 00 01 | 10 10"},
        {"alldoc-file", "usable, not held", "open " + kColumns + "\n", false,
         "10 10 10 10 11 10 10 | 10 00 | 10 10 11 | 10 10"},
        {"no-text-engine", "usable, not held", "open " + kColumns + "\n", false,
         "10 10 00 10 10 10 10 | 00 00 | 10 00 01 | 10 10"},
    };
    std::string copy = temp_name("kivsel-test", ".pdf");
    std::filesystem::copy_file(kColumns, copy, std::filesystem::copy_options::overwrite_existing);
    for (Row &row : rows) {
        std::string script = row.script;
        if (auto at = script.find("TMPCOPY"); at != std::string::npos)
            script.replace(at, 7, copy);
        HostRun r =
            Host(script + (row.atAlert ? "" : "menu-state\n") + "quit\n", configs[row.config]);
        std::string what = std::string(row.config) + ": " + row.what;
        ASSERT_EQ(r.status, 0) << what << "\n" << r.all();
        if (row.atAlert) {
            ASSERT_EQ(r.count_prefix("menu-state at alert"), 1) << what << "\n" << r.all();
        }
        std::string got, want;
        for (const auto &[menu, item] : items) {
            // one line an item
            EXPECT_EQ(r.count_prefix("state " + menu + " " + item + " "), 1) << what << " " << item;
            std::string s = State(r, menu, item);
            got += s.size() == 18 ? std::string{s[8], s[17]} : "??";
        }
        for (const char *c = row.states; *c != 0; ++c)
            if (*c == '0' || *c == '1')
                want += *c;
        EXPECT_EQ(got, want) << what << "\n" << r.all();
        for (const auto &[a, b] : twins)
            EXPECT_EQ(State(r, a.first, a.second), State(r, b.first, b.second))
                << what << " " << b.second;
    }
    std::remove(copy.c_str());
    for (const auto &[name, dir] : configs)
        if (name != "page")
            std::filesystem::remove_all(dir);
}

// With image output and image-on-click: a click on the image selects it without a note, a
// double click shows its properties, a drag over empty space says no images were found, and
// copy writes the selected image into the destination folder.
TEST(ToolSelection, ImageOnClickAndImageOutput)
{
    std::string plugins = PluginsWithConfiguration("AreaContent", "Images", "OUT");
    std::string out = plugins + "/out";
    // the image covers (400, 150) to (500, 250) of the page: device y 542 to 642
    HostRun r = Host("open " + kColumns +
                         "\nmenu Zrvk:KIV_Tool\ndrag 450 592 450 592\n"
                         "menu-state\nclick 450 592 2\ndrag 72 300 300 400\n"
                         "drag 380 530 520 660\nmenu Zrvk:KIV_Copy\nquit\n",
                     plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(State(r, "Zrvk:KIV", "Zrvk:KIV_Copy"), "enabled=1 marked=0") << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"No images found in selected area\""), 1) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"No text in selected area\""), 0) << r.all();
    EXPECT_EQ(r.count_prefix("alert icon=3 \"Detected 1 image(s):"), 1) << r.all();
    EXPECT_TRUE(r.has_prefix("draw ")) << r.all();
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(out)) {
        ++files;
        std::string id = output_of("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                   "im = Image.open(sys.argv[1]); print(im.size)' '" +
                                   e.path().string() + "'");
        EXPECT_EQ(id, "(8, 8)\n") << e.path();
    }
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(plugins);
}

// Quick Copy delivers a selection as it is made, and only then: taking the selection back, or
// switching the tool off, leaves the clipboard with what was delivered.
TEST(ToolSelection, QuickCopyDeliversOnSelectOnly)
{
    std::string plugins =
        PluginsWithConfiguration("AreaContent, QuickCopy", "Unicode_text", "Clipboard");
    HostRun r =
        Host("open " + kColumns +
                 "\nmenu Zrvk:KIV_Tool\ndrag 60 72 310 160\n"
                 "menu Zrvk:KIV_DeselectAll_Markup_Block\nmenu Zrvk:KIV_Tool\nclipboard\nquit\n",
             plugins);
    std::filesystem::remove_all(plugins);
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("clipboard-put "), 1) << r.all();
    EXPECT_EQ(r.count_prefix("clipboard-clear"), 1) << r.all();
    std::vector<std::string> words = words_of(r.clipboard("utxt"));
    ASSERT_EQ(words.size(), 12u) << r.all();
    EXPECT_EQ(words.front(), "alpha");
    EXPECT_EQ(words.back(), "mu");
}

// The selection written to the external file, by Copy and by Quick Copy: a write replaces the
// file with the byte-order mark FF FE and the selection's UTF-16LE text; with Append a missing
// file is written so, and an existing one gets one U+0020 and the next selection, no second
// mark. A file that cannot be opened keeps every byte it had, and a note says so. The words
// are kivprobe's in the same boxes.
TEST(ToolOutputFile, SelectionsWrittenAndAppended)
{
    // device rectangles (y down from the page's top) over two lines of each column
    const std::string dragA = "drag 60 78 310 118\n", dragB = "drag 320 118 560 158\n";
    auto text_of = [](const std::vector<std::string> &words) {
        std::string t;
        for (const auto &w : words)
            t += w + " "; // word granularity: a blank after every word
        return t;
    };
    std::vector<std::string> wordsA = ProbeWords(kColumns, 60, 792 - 118, 310, 792 - 78);
    std::vector<std::string> wordsB = ProbeWords(kColumns, 320, 792 - 158, 560, 792 - 118);
    ASSERT_EQ(wordsA.size(), 6u);
    ASSERT_EQ(wordsB.size(), 6u);
    EXPECT_EQ(wordsA.front(), "alpha");
    EXPECT_EQ(wordsB.front(), "stone");
    // UTF-16LE of ASCII text
    auto utf16le = [](const std::string &ascii) {
        std::string out;
        for (char c : ascii) {
            EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
            out += c;
            out += '\0';
        }
        return out;
    };
    const std::string bom = "\xFF\xFE", blank = utf16le(" ");
    const std::string a = utf16le(text_of(wordsA)), b = utf16le(text_of(wordsB));
    const std::string old = bom + utf16le("kept line\n");
    const std::string copy = "menu Zrvk:KIV_Copy\n";
    struct Case {
        const char *what;
        const char *source, *format;
        const char *before; // "": no file; "old": the file holds `old`
        std::string script; // after the tool is on
        std::string want;
        const char *opens; // the host's opens of the file: their modes, "!" where one failed
        int alerts;        // "cannot be opened for writing" notes
        int injected;      // open errors injected, each taken by the next open
    } cases[] = {
        {"append: missing file written, then appended", "AreaContent", "Unicode_text, Append", "",
         dragA + copy + dragB + copy, bom + a + blank + b, "2! 6 2", 0, 0},
        {"quick copy append", "AreaContent, QuickCopy", "Unicode_text, Append", "", dragA + dragB,
         bom + a + blank + b, "2! 6 2", 0, 0},
        {"append to an existing file", "AreaContent", "Unicode_text, Append", "old",
         dragA + copy + dragB + copy, old + blank + a + blank + b, "2 2", 0, 0},
        {"write: the last selection only", "AreaContent", "Unicode_text", "old",
         dragA + copy + dragB + copy, bom + b, "6 6", 0, 0},
        {"quick copy write", "AreaContent, QuickCopy", "Unicode_text", "", dragA + dragB, bom + b,
         "6 6", 0, 0},
        {"write fails: file kept", "AreaContent", "Unicode_text", "old",
         dragA + "inject-error file_open\n" + copy, old, "", 1, 1},
        {"append fails, so does its write: file kept", "AreaContent", "Unicode_text, Append", "old",
         dragA + "inject-error file_open\ninject-error file_open\n" + copy, old, "", 1, 2},
        {"a failed write, then an append", "AreaContent", "Unicode_text, Append", "old",
         dragA + "inject-error file_open\ninject-error file_open\n" + copy + dragB + copy,
         old + blank + b, "2", 1, 2},
    };
    for (const Case &c : cases) {
        std::string plugins = PluginsWithConfiguration(c.source, c.format, "OUT");
        const std::string file =
            plugins + "/out/" + std::filesystem::path(kColumns).filename().string() + ".txt";
        if (std::string(c.before) == "old")
            kivtest::spill(file, old);
        HostRun r =
            Host("open " + kColumns + "\nmenu Zrvk:KIV_Tool\n" + c.script + "quit\n", plugins);
        std::string got = kivtest::slurp(file);
        std::filesystem::remove_all(plugins);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.all();
        EXPECT_EQ(got, c.want) << c.what << "\n" << r.all();
        std::string opens;
        int alerts = 0;
        for (const auto &l : r.log) {
            const std::string head = "file-open \"" + file + "\" mode=";
            if (l.rfind(head, 0) == 0)
                opens += (opens.empty() ? "" : " ") + l.substr(head.size(), 1) +
                         (l.find(" failed") != std::string::npos ? "!" : "");
            if (l.rfind("alert ", 0) == 0 &&
                l.find("cannot be opened for writing") != std::string::npos)
                ++alerts;
        }
        EXPECT_EQ(opens, c.opens) << c.what << "\n" << r.all();
        EXPECT_EQ(alerts, c.alerts) << c.what << "\n" << r.all();
        EXPECT_EQ(r.count_prefix("injected-error file_open"), c.injected) << c.what << "\n"
                                                                          << r.all();
    }
}

// The Help items hand the host the manuals that the build made beside the plug-in; both are
// PDF files an outside reader opens and finds the manual's text in.
TEST(PluginHelp, ManualsAreMadeAndOpened)
{
    HostRun r = Host("menu Zrvk:KIVplugin_help\nmenu Zrvk:KIV_help\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_TRUE(r.has("doc-open " + kManualFolder + "KIV-Plugin-manual-E.pdf")) << r.all();
    EXPECT_TRUE(r.has("doc-open " + kManualFolder + "KIV-manual.pdf")) << r.all();
    struct Manual {
        const char *file, *text;
    } manuals[] = {{"KIV-Plugin-manual-E.pdf", "The KIV tool"},
                   {"KIV-manual.pdf", "KIV_open_document"}};
    for (const Manual &m : manuals) {
        std::string path = kManualFolder + m.file;
        std::string info = output_of("pdfinfo '" + path + "' 2>&1");
        EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
        std::string text = output_of("pdftotext '" + path + "' - 2>&1");
        EXPECT_NE(text.find(m.text), std::string::npos) << m.file;
    }
}

// Switching the tool on and off, by menu and by button, never empties the clipboard; the
// right-click item does.
TEST(PluginTool, SwitchingTheToolKeepsTheClipboard)
{
    HostRun r = Host("open " + kColumns +
                     "\nmenu Zrvk:KIV_Tool\nmenu Zrvk:KIV_Tool\n"
                     "button Zrvk:KIVTool\ntool hand\nmenu Zrvk:KIV_Tool\nrightclick 100 100\n"
                     "popup-choose Zrvk:KIV_RC_EmptyClipboard\nquit\n");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_GE(r.count_prefix("tool-active KIV"), 3) << r.all();
    EXPECT_EQ(r.count_prefix("clipboard-clear"), 1) << r.all();
    // the one clear comes from the right-click item
    bool seenChoose = false;
    for (const auto &l : r.log) {
        if (l == "popup-choose Zrvk:KIV_RC_EmptyClipboard execute")
            seenChoose = true;
        if (l == "clipboard-clear") {
            EXPECT_TRUE(seenChoose);
        }
    }
}

namespace
{

std::string WithoutBlanks(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            out += c;
    return out;
}

// The texts of a "highlighted" line (the page's characters under each inverted shape), joined.
std::string HighlightedText(const std::string &line)
{
    std::string out;
    for (std::size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q)) {
        const std::size_t end = line.find('"', q + 1);
        if (end == std::string::npos)
            break;
        out += line.substr(q + 1, end - q - 1);
        q = end + 1;
    }
    return out;
}

} // namespace

// Raised and lowered digits as pdflatex sets them (E = mc², H₂O): drags that cover them and drags
// whose edge cuts through them, at every granularity. What the drag inverts on the page (the
// characters under each inverted shape, read with poppler) is what KIV Copy puts on the
// clipboard, in English and German.
TEST(ToolSelection, WhatIsInvertedIsWhatIsCopied)
{
    const std::string pdf = kFixtures + "script_digits.pdf";
    struct Drag {
        const char *what;
        const char *rect;
        const char *holds; // what the copy holds when the drag covers the digit
    };
    const Drag drags[] = {
        {"covers the raised digit", "60 70 320 90", "mc2in"},
        {"cuts through the raised digit", "60 80 320 84", ""},
        {"holds only the raised digit", "60 72 320 82", ""},
        {"covers the lowered digits", "60 98 170 116", "H2OstaysH2O."},
        {"cuts through the lowered digits", "60 100 170 112", ""},
        {"cuts through the lowered digits and the line's top", "60 104 170 111", ""},
    };
    int compared = 0;
    for (const char *granularity : {"glyph", "word", "line", "zone", "page"}) {
        const std::string plugins = PluginsWithConfiguration(
            "AreaContent", "Unicode_text", "Clipboard", std::string("granularity ") + granularity);
        for (const char *lang : {"ENU", "DEU"}) {
            std::string script = "open " + pdf + "\nmenu Zrvk:KIV_Tool\n";
            for (const Drag &d : drags)
                script += std::string("drag ") + d.rect +
                          "\nmenu Zrvk:KIV_Copy\nclipboard\nhighlighted\n";
            HostRun r = kivtest::run_host(script + "quit\n", {.plugins = plugins, .lang = lang});
            ASSERT_EQ(r.status, 0) << r.all();
            const std::vector<std::string> lit = r.with_prefix("highlighted ");
            ASSERT_EQ(lit.size(), std::size(drags)) << r.all();
            ASSERT_EQ(r.clips.size(), std::size(drags)) << r.all();
            // each drag's copy put its own text on the clipboard
            ASSERT_EQ(r.count_prefix("clipboard-put "), static_cast<int>(std::size(drags)))
                << r.all();
            for (std::size_t k = 0; k < std::size(drags); ++k) {
                const std::string copied = WithoutBlanks(r.clips[k].text);
                const std::string inverted = WithoutBlanks(HighlightedText(lit[k]));
                const std::string what =
                    std::string(granularity) + " " + lang + ", the drag " + drags[k].what;
                EXPECT_FALSE(copied.empty()) << what << "\n" << r.all();
                EXPECT_EQ(copied, inverted) << what << ": " << lit[k];
                const bool holds =
                    *drags[k].holds == 0 || copied.find(drags[k].holds) != std::string::npos;
                EXPECT_TRUE(holds) << what << ": " << copied;
                if (!copied.empty() && copied == inverted && holds)
                    ++compared;
            }
        }
        std::filesystem::remove_all(plugins);
    }
    EXPECT_EQ(compared, 60);
}
