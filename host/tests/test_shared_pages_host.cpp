// Commands that share a document's page storages, through kivhost scripts in English and German:
// whatever ran before on the page, a command gives what it gives alone (the highlight on the
// page and what it puts on the clipboard).
#include "run_host.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using kivtest::HostRun;
using kivtest::words_of;

const std::string kColumns = std::string(KIV_FIXTURE_DIR) + "/window/columns.pdf";

// The plug-in's own page options (a page a unit) with the selection as the source, so that KIV
// Copy copies what is selected whatever ran before.
std::string AreaPlugins()
{
    return kivtest::plugins_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\">\n"
        "<Configuration><Preferences><Source_Data>AreaContent</Source_Data>\n"
        "<Output><Format>Unicode_text</Format><Destination>Clipboard</Destination></Output>"
        "</Preferences>\n<KIV><KIV_Options></KIV_Options><Doc_Options></Doc_Options>"
        "<Page_Options>granularity page</Page_Options><Image_Options></Image_Options></KIV>"
        "</Configuration></KIV_Plugin>\n",
        "kivshared-test");
}

const std::string kShow = "highlighted\nclipboard\n";

// "books" searched from the page's start (the book's pair stands on one line).
std::string FindPress(const char *button)
{
    return "answer-dialog DLG_DIALOG_FIND_BASIC IDC_EDIT_FIND=books IDC_CHECK_START_FROM_PAGE=1 " +
           std::string(button) + "=click ok\nmenu Zrvk:KIV_Find\n";
}
std::string Find(const char *button) { return FindPress(button) + "menu Zrvk:KIV_Copy\n"; }

std::string Granularity(const char *g)
{
    return "answer-dialog DLG_DIALOG_CONFIGURATION IDC_COMBO_GRANULARITY=" + std::string(g) +
           " ok\nmenu Zrvk:KIV_Options\n";
}

// Each command ends by showing the highlight and the clipboard, once each.
struct Command {
    const char *name;
    std::string script;
};

const std::vector<Command> kCommands = {
    {"drag copy", "drag 60 72 310 160\nmenu Zrvk:KIV_Copy\n" + kShow},
    {"select all", "select-all\nmenu Zrvk:KIV_Copy\n" + kShow},
    {"page copy", "menu Zrvk:KIV_SelectPage_Content\n" + kShow},
    {"find", Find("IDC_BUTTON_FIND") + kShow},
    {"highlight all", Find("IDC_BUTTON_HIGHLIGHT_ALL") + kShow},
    // words for one copy of the page, and back to pages
    {"configuration",
     Granularity("word") + "menu Zrvk:KIV_SelectPage_Content\n" + kShow + Granularity("page")},
};

// What one command showed: its highlight line and its clipboard text.
struct Shown {
    std::string highlighted, clipboard;
    bool operator==(const Shown &) const = default;
};

// Removes a scratch plug-ins folder when the test ends.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

// Runs segments, each on the document opened afresh with the KIV tool on; answers what every
// command showed, in order.
std::vector<Shown> RunSegments(const std::vector<std::vector<const Command *>> &segments,
                               const std::string &lang, const std::string &plugins, HostRun &r)
{
    std::string script;
    for (const auto &segment : segments) {
        script += "open " + kColumns + "\ntool KIV\n";
        for (const Command *c : segment)
            script += c->script;
        script += "close\n";
    }
    r = kivtest::run_host(script + "quit\n", {.plugins = plugins, .lang = lang});
    std::vector<Shown> shown;
    const std::vector<std::string> lines = r.with_prefix("highlighted ");
    std::size_t k = 0;
    for (const std::string &l : lines) {
        Shown s;
        s.highlighted = l;
        if (k < r.clips.size())
            s.clipboard = r.clips[k].text;
        ++k;
        shown.push_back(s);
    }
    return shown;
}

class SharedPages : public ::testing::TestWithParam<const char *>
{
};

// Every command alone, then every ordered pair: the second gives exactly what it gives alone.
TEST_P(SharedPages, TheSecondCommandGivesWhatItGivesAlone)
{
    const std::string plugins = AreaPlugins();
    const ScratchFolder scratch{plugins};
    std::vector<std::vector<const Command *>> alone, pairs;
    for (const Command &c : kCommands)
        alone.push_back({&c});
    for (const Command &a : kCommands)
        for (const Command &b : kCommands)
            pairs.push_back({&a, &b});
    HostRun ra, rp;
    const std::vector<Shown> own = RunSegments(alone, GetParam(), plugins, ra);
    ASSERT_EQ(ra.status, 0) << ra.all();
    ASSERT_EQ(own.size(), kCommands.size()) << ra.all();
    ASSERT_EQ(ra.clips.size(), kCommands.size()) << ra.all();
    const std::vector<Shown> both = RunSegments(pairs, GetParam(), plugins, rp);
    ASSERT_EQ(rp.status, 0) << rp.all();
    ASSERT_EQ(both.size(), 2 * pairs.size()) << rp.all();
    ASSERT_EQ(rp.clips.size(), 2 * pairs.size()) << rp.all();

    // what each gives alone is what it should: the page's words, "books" once or twice
    auto words = [](const Shown &s) { return words_of(s.clipboard); };
    EXPECT_EQ(words(own[3]), std::vector<std::string>({"books"})) << ra.all();
    EXPECT_EQ(own[3].highlighted, "highlighted page=1 \"books\"");
    EXPECT_EQ(words(own[4]), std::vector<std::string>({"books", "books"})) << ra.all();
    EXPECT_EQ(own[4].highlighted, "highlighted page=1 \"books\" \"books\"");
    EXPECT_GE(words(own[0]).size(), 6u);
    EXPECT_EQ(words(own[1]), words(own[2])) << "the page selected is the page copied";
    EXPECT_GE(words(own[2]).size(), 60u);
    auto letters = [](const std::string &s) {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n')
                out += c;
        return out;
    };
    auto lineFeeds = [](const std::string &s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(letters(own[5].clipboard), letters(own[2].clipboard)) << "the page's words";
    EXPECT_LE(lineFeeds(own[5].clipboard), 1) << "a word a unit: " << own[5].clipboard;
    EXPECT_GE(lineFeeds(own[2].clipboard), 10) << "the page a unit: " << own[2].clipboard;

    int compared = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Command *a = pairs[i][0], *b = pairs[i][1];
        const Shown &second = both[2 * i + 1];
        const Shown &alone = own[static_cast<std::size_t>(b - kCommands.data())];
        EXPECT_EQ(second.highlighted, alone.highlighted) << a->name << ", then " << b->name;
        EXPECT_EQ(second.clipboard, alone.clipboard) << a->name << ", then " << b->name;
        if (second == alone)
            ++compared;
    }
    EXPECT_EQ(compared, 36);
}

// The plug-in's configuration as shipped (the page a unit, KIV Copy copying the page): Select
// All (then Deselect All, the tool off and on), then a find highlights the word found; a copy of
// the page after a find is the page's text, not the one line of words find reads.
TEST_P(SharedPages, FindAfterSelectAllAndPageCopyAfterFind)
{
    kivtest::HostRunOptions options;
    options.lang = GetParam();
    HostRun r = kivtest::run_host(
        "open " + kColumns +
            // the page Select All read outlasts Deselect All and the tool turned off and on
            "\nmenu Zrvk:KIV_Tool\nselect-all\nmenu Zrvk:KIV_DeselectAll_Markup_Block\n"
            "menu Zrvk:KIV_Tool\nmenu Zrvk:KIV_Tool\n" +
            FindPress("IDC_BUTTON_FIND") + "highlighted\nmenu Zrvk:KIV_Copy\nclipboard\n" +
            // a find that finds nothing changes nothing
            "answer-dialog DLG_DIALOG_FIND_BASIC IDC_EDIT_FIND=walrus IDC_BUTTON_FIND=click ok\n"
            "menu Zrvk:KIV_Find\nmenu Zrvk:KIV_Copy\nclipboard\nclose\nopen " +
            kColumns + "\ntool KIV\nmenu Zrvk:KIV_Copy\nclipboard\nquit\n",
        options);
    ASSERT_EQ(r.status, 0) << r.all();
    ASSERT_EQ(r.clips.size(), 3u) << r.all();
    EXPECT_EQ(r.with_prefix("highlighted "),
              std::vector<std::string>({"highlighted page=1 \"books\""}))
        << r.all();
    // shipped, KIV Copy copies the page: after the finds as on a page nothing ran on
    EXPECT_EQ(r.clips[0].text, r.clips[2].text);
    EXPECT_EQ(r.clips[1].text, r.clips[2].text);
    EXPECT_GE(r.clips[2].lines, 10) << r.clips[2].text;
    EXPECT_EQ(r.clips[2].text.find(" ,"), std::string::npos) << r.clips[2].text;
}

// KIVML output: the page's KIVML goes to the clipboard with its file, so a second Select All
// reads the page again instead of taking the storage whose KIVML went: both copies put the page.
TEST_P(SharedPages, KIVMLSelectAllTwice)
{
    const std::string plugins = kivtest::plugins_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<KIV_Plugin version=\"3.0\">\n"
        "<Configuration><Preferences><Source_Data>AreaContent</Source_Data>\n"
        "<Output><Format>KIVML</Format><Destination>Clipboard</Destination></Output>"
        "</Preferences>\n<KIV><KIV_Options></KIV_Options><Doc_Options></Doc_Options>"
        "<Page_Options>granularity page</Page_Options><Image_Options></Image_Options></KIV>"
        "</Configuration></KIV_Plugin>\n",
        "kivshared-test");
    const ScratchFolder scratch{plugins};
    HostRun r = kivtest::run_host("open " + kColumns +
                                      "\ntool KIV\nselect-all\nmenu Zrvk:KIV_Copy\nclipboard\n"
                                      "select-all\nmenu Zrvk:KIV_Copy\nclipboard\nquit\n",
                                  {.plugins = plugins, .lang = GetParam()});
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count_prefix("clipboard-put TEXT "), 2) << r.all();
    ASSERT_EQ(r.clips.size(), 2u) << r.all();
    for (const kivtest::Clip &c : r.clips) {
        EXPECT_EQ(c.flavour, "TEXT");
        EXPECT_NE(c.text.find("books"), std::string::npos) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, SharedPages, ::testing::Values("ENU", "DEU"));

} // namespace
