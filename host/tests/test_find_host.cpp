// Find through kivhost scripts, in English and German: the find dialog is answered at the
// plug-in's dialog choke point (controls set by name, their events sent, Find pressed), on a
// five-page document and on real PDFs. The pages reached come from the event log, the words
// highlighted from the page's text under the plug-in's selection drawing ("highlighted").
//
// The five pages (tests/fixtures/make_pwords_fixtures.py):
//   1 "The cat sat on the mat" / "concatenate strings here"
//   2 "Nothing to see" / "only dogs and birds"
//   3 "no hit here at all" / "plain words only"
//   4 "cats and Cat again" / "STRASSE und Straße"
//   5 "Ärger ärger" / "last cat standing"
#include "run_host.h"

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
using kivtest::sh;

const std::string kFile = std::string(KIV_FIXTURE_DIR) + "/pwords/five_pages.pdf";

// The five pages open with the text tool on, then the body, in a language.
HostRun run_host(const std::string &body, const std::string &lang)
{
    kivtest::HostRunOptions options;
    options.lang = lang;
    return kivtest::run_host("open " + kFile + "\nmenu Zrvk:KIV_Tool\n" + body + "quit\n", options);
}

// One press of a dialog button with the controls set first, and the highlight read after it.
std::string press(const std::string &controls, const char *button = "IDC_BUTTON_FIND")
{
    return "answer-dialog DLG_DIALOG_FIND_BASIC " + controls + (controls.empty() ? "" : " ") +
           button + "=click ok\nmenu Zrvk:KIV_Find\nhighlighted\n";
}

// Each "highlighted" line as "PAGE: WORD WORD..." ("PAGE: -" for none), with " alert" when the
// press before it gave an alert; the alerts' texts in order.
std::vector<std::string> steps(const HostRun &r, std::vector<std::string> *alerts = nullptr)
{
    std::vector<std::string> out;
    bool alert = false;
    for (const std::string &l : r.log) {
        if (l.rfind("menu Zrvk:KIV_Find", 0) == 0) {
            alert = false;
        } else if (l.rfind("alert ", 0) == 0) {
            alert = true;
            if (alerts != nullptr)
                alerts->push_back(l);
        } else if (l.rfind("highlighted page=", 0) == 0) {
            std::string s = l.substr(17, l.find(' ', 17) - 17) + ":";
            bool any = false;
            // the texts are quoted, one after the other
            for (std::size_t q = l.find('"'); q != std::string::npos; q = l.find('"', q)) {
                const std::size_t end = l.find('"', q + 1);
                if (end == std::string::npos)
                    break;
                s += " " + l.substr(q + 1, end - q - 1);
                any = true;
                q = end + 1;
            }
            if (!any)
                s += " -";
            out.push_back(s + (alert ? " alert" : ""));
        }
    }
    return out;
}

// The page shown after each search (a progress operation), with " alert" after one that alerted.
std::vector<std::string> pages(const HostRun &r)
{
    std::vector<std::string> out;
    std::string page = "1";
    bool inside = false, alert = false;
    for (const std::string &l : r.log) {
        if (l.rfind("page ", 0) == 0) {
            page = l.substr(5);
        } else if (l == "progress begin") {
            inside = true;
            alert = false;
        } else if (inside && l.rfind("alert ", 0) == 0) {
            alert = true;
        } else if (l == "progress end") {
            inside = false;
            out.push_back(page + (alert ? " alert" : ""));
        }
    }
    return out;
}

std::vector<std::string> page_part(const std::vector<std::string> &steps)
{
    std::vector<std::string> out;
    for (const std::string &s : steps)
        out.push_back(s.substr(0, s.find(':')) +
                      (s.size() > 6 && s.compare(s.size() - 6, 6, " alert") == 0 ? " alert" : ""));
    return out;
}

struct Search {
    const char *name;
    int startPage;
    std::string controls;          // set before the first press
    std::vector<std::string> want; // one per press
};

// Find presses from a start page, each landing on the next occurrence; after the last one the
// alert, and the page stays (or comes back when the search ran more than a page away).
const std::vector<Search> kSearches = {
    {"forwards",
     1,
     "IDC_EDIT_FIND=cat",
     {"1: cat", "1: concatenate", "4: cats", "4: Cat", "5: cat", "5: - alert", "5: - alert"}},
    {"backwards",
     5,
     "IDC_EDIT_FIND=cat IDC_CHECK_FIND_BACKWARDS=1 IDC_CHECK_START_FROM_PAGE=1",
     {"5: cat", "4: Cat", "4: cats", "1: concatenate", "1: cat", "1: - alert"}},
    {"whole_word",
     1,
     "IDC_EDIT_FIND=cat IDC_CHECK_MATCH_WHOLE_WORD=1",
     {"1: cat", "4: Cat", "5: cat", "5: - alert"}},
    {"match_case", 1, "IDC_EDIT_FIND=Cat IDC_CHECK_MATCH_CASE=1", {"4: Cat", "4: - alert"}},
    {"whole_word_and_case",
     2,
     "IDC_EDIT_FIND=cat IDC_CHECK_MATCH_WHOLE_WORD=1 IDC_CHECK_MATCH_CASE=1",
     {"5: cat", "5: - alert"}},
    // folding by code point: ß against SS, Ä against ä
    {"sharp_s",
     1,
     "IDC_EDIT_FIND=strasse IDC_CHECK_MATCH_WHOLE_WORD=1",
     {"4: STRASSE", "4: Straße", "4: - alert"}},
    {"umlaut",
     1,
     "IDC_EDIT_FIND=ärger IDC_CHECK_MATCH_WHOLE_WORD=1",
     {"5: Ärger", "5: ärger", "5: - alert"}},
    {"umlaut_case", 1, "IDC_EDIT_FIND=Ärger IDC_CHECK_MATCH_CASE=1", {"5: Ärger", "5: - alert"}},
    {"no_hit", 2, "IDC_EDIT_FIND=zebra", {"2: - alert"}},
    {"last_page_no_further_hit", 5, "IDC_EDIT_FIND=dogs", {"5: - alert"}},
};

class FindHost : public ::testing::TestWithParam<const char *>
{
};

// Every search of the table in one kivhost run, each after an "activate 1" line (a mark in the
// log) from its start page with its controls set over cleared check boxes; press by press (the
// dialog answered and the highlight read after each press), or in one showing of the dialog
// (the text typed once, Find pressed again and again).
std::string table_script(bool oneShowing)
{
    std::string body;
    for (const Search &s : kSearches) {
        const std::string controls = "IDC_CHECK_MATCH_WHOLE_WORD=0 IDC_CHECK_MATCH_CASE=0 "
                                     "IDC_CHECK_FIND_BACKWARDS=0 IDC_CHECK_START_FROM_PAGE=1 " +
                                     s.controls;
        body += "activate 1\npage " + std::to_string(s.startPage) + "\n";
        if (oneShowing) {
            body += "answer-dialog DLG_DIALOG_FIND_BASIC " + controls;
            for (std::size_t i = 0; i < s.want.size(); ++i)
                body += " IDC_BUTTON_FIND=click";
            body += " ok\nmenu Zrvk:KIV_Find\n";
        } else {
            for (std::size_t i = 0; i < s.want.size(); ++i)
                body += press(i == 0 ? controls : std::string());
        }
    }
    return body;
}

// The log of a table run cut at its marks: one part per search.
std::vector<HostRun> parts(const HostRun &r)
{
    std::vector<HostRun> out;
    for (const std::string &l : r.log) {
        if (l == "activate 1")
            out.emplace_back();
        else if (!out.empty())
            out.back().log.push_back(l);
    }
    return out;
}

TEST_P(FindHost, SearchesPressByPress)
{
    const HostRun r = run_host(table_script(false), GetParam());
    ASSERT_EQ(r.status, 0) << r.all();
    const std::vector<HostRun> each = parts(r);
    ASSERT_EQ(each.size(), kSearches.size()) << r.all();
    const std::string title = std::string(GetParam()) == "DEU" ? "KIV Suchen" : "KIV Find";
    EXPECT_NE(r.log_text().find("dialog DLG_DIALOG_FIND_BASIC \"" + title + "\""),
              std::string::npos);
    // the progress names only pages of the document, also when a search runs past its end
    const std::string of = std::string(GetParam()) == "DEU" ? "Seite %d von %d" : "Page %d of %d";
    int texts = 0;
    for (const std::string &l : r.log) {
        int page = 0, count = 0, value = -1;
        if (std::sscanf(l.c_str(), ("progress text \"" + of + "\"").c_str(), &page, &count) == 2) {
            ++texts;
            EXPECT_TRUE(page >= 1 && page <= 5 && count == 5) << l;
        } else if (std::sscanf(l.c_str(), "progress value %d", &value) == 1) {
            EXPECT_TRUE(value >= 0 && value <= 4) << l;
        }
    }
    EXPECT_GE(texts, 10);
    for (std::size_t k = 0; k < kSearches.size(); ++k) {
        const Search &s = kSearches[k];
        SCOPED_TRACE(s.name);
        std::vector<std::string> alerts;
        EXPECT_EQ(steps(each[k], &alerts), s.want) << each[k].all();
        // each alert is the no-more message naming the search text
        const std::size_t at = s.controls.find("IDC_EDIT_FIND=") + 14;
        const std::string text = s.controls.substr(at, s.controls.find(' ', at) - at);
        const std::string lead = std::string(GetParam()) == "DEU" ? "Kein weiteres Vorkommen von '"
                                                                  : "No more occurrences of text '";
        for (const std::string &a : alerts)
            EXPECT_EQ(a.rfind("alert icon=2 \"" + lead + text + "'", 0), 0u) << a;
    }
}

// The same searches typed once into the dialog, with Find pressed again and again while it stays
// open, reach the same pages in the same order as press by press.
TEST_P(FindHost, OneShowingReachesTheSamePages)
{
    const HostRun one = run_host(table_script(true), GetParam());
    ASSERT_EQ(one.status, 0) << one.all();
    const HostRun each = run_host(table_script(false), GetParam());
    ASSERT_EQ(each.status, 0) << each.all();
    const std::vector<HostRun> a = parts(one), b = parts(each);
    ASSERT_EQ(a.size(), kSearches.size());
    ASSERT_EQ(b.size(), kSearches.size());
    for (std::size_t k = 0; k < kSearches.size(); ++k) {
        const Search &s = kSearches[k];
        SCOPED_TRACE(s.name);
        const std::vector<std::string> got = pages(a[k]);
        ASSERT_EQ(got.size(), s.want.size()) << a[k].all();
        EXPECT_EQ(got, pages(b[k]));
        EXPECT_EQ(got, page_part(s.want));
    }
}

TEST_P(FindHost, NoHitAlertNamesTheText)
{
    HostRun r = run_host("page 3\n" + press("IDC_EDIT_FIND=zebra"), GetParam());
    ASSERT_EQ(r.status, 0) << r.all();
    const std::string text =
        std::string(GetParam()) == "DEU"
            ? "alert icon=2 \"Kein weiteres Vorkommen von 'zebra' gefunden\""
            : "alert icon=2 \"No more occurrences of text 'zebra' were found\"";
    int n = 0;
    for (const std::string &l : r.log)
        n += l.rfind(text, 0) == 0 ? 1 : 0;
    EXPECT_EQ(n, 1) << r.all();
    // pages 4 and 5 were searched in vain, the view stays on page 3
    EXPECT_EQ(steps(r), (std::vector<std::string>{"3: - alert"}));
}

TEST_P(FindHost, HighlightAllStaysOnItsPage)
{
    HostRun r =
        run_host("page 1\n" + press("IDC_EDIT_FIND=cat", "IDC_BUTTON_HIGHLIGHT_ALL") + "page 3\n" +
                     press("", "IDC_BUTTON_HIGHLIGHT_ALL") + "page 4\n" +
                     press("IDC_EDIT_FIND=STRASSE IDC_CHECK_MATCH_WHOLE_WORD=1",
                           "IDC_BUTTON_HIGHLIGHT_ALL") +
                     press("IDC_CHECK_MATCH_CASE=1", "IDC_BUTTON_HIGHLIGHT_ALL") +
                     // one character: only its glyphs are drawn
                     press("IDC_EDIT_FIND=a IDC_CHECK_MATCH_WHOLE_WORD=0 IDC_CHECK_MATCH_CASE=0",
                           "IDC_BUTTON_HIGHLIGHT_ALL") +
                     // Find after Highlight all starts again at the page's first word
                     press("IDC_EDIT_FIND=cat"),
                 GetParam());
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(steps(r), (std::vector<std::string>{"1: cat concatenate", "3: -", "4: STRASSE Straße",
                                                  "4: STRASSE", "4: a a a a a A a", "4: cats"}))
        << r.all();
}

// Cancel in the progress monitor ends the search where it is, without the alert; the next Find
// goes on.
TEST_P(FindHost, CancelEndsWithoutAlert)
{
    HostRun r = run_host("page 1\ncancel-at 2\n" + press("IDC_EDIT_FIND=standing") +
                             "cancel-at -1\n" + press(""),
                         GetParam());
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(steps(r), (std::vector<std::string>{"1: -", "5: standing"})) << r.all();
}

// A selection with the text tool starts the next Find again at the page's first word.
TEST_P(FindHost, SelectionRestartsOnThePage)
{
    HostRun r = run_host("page 4\n" + press("IDC_EDIT_FIND=cat") + press("") +
                             "drag 150 80 200 96\n" + press(""),
                         GetParam());
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(steps(r), (std::vector<std::string>{"4: cats", "4: Cat", "4: cats"})) << r.all();
}

// Highlight all asks the view to scroll once, to its first hit in reading order (at the top of a
// page whose hits run down to its foot), not to each hit drawn; Find scrolls once to its hit. The
// boxes of the hits are pdftotext's, in the device pixels of kivhost's view (y from the top).
TEST_P(FindHost, HighlightAllScrollsToTheFirstHit)
{
    const std::string file = std::string(KIV_FIXTURE_DIR) + "/window/hit_below_view.pdf";
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> hits;
    std::istringstream bbox(kivtest::output_of("pdftotext -bbox '" + file + "' - 2>/dev/null"));
    for (std::string l; std::getline(bbox, l);) {
        Box b{};
        if (l.find(">Rivers</word>") != std::string::npos &&
            std::sscanf(l.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                        &b.x0, &b.y0, &b.x1, &b.y1) == 4)
            hits.push_back(b);
    }
    ASSERT_GE(hits.size(), 5u) << "pdftotext's words of " << file;
    kivtest::HostRunOptions options;
    options.lang = GetParam();
    HostRun r = kivtest::run_host(
        "open " + file + "\nmenu Zrvk:KIV_Tool\n" +
            press("IDC_EDIT_FIND=Rivers IDC_CHECK_START_FROM_PAGE=1", "IDC_BUTTON_HIGHLIGHT_ALL") +
            press("IDC_CHECK_START_FROM_PAGE=1") + press("IDC_CHECK_START_FROM_PAGE=0") + "quit\n",
        options);
    ASSERT_EQ(r.status, 0) << r.all();
    // the scroll requests of each search
    std::vector<std::vector<std::string>> scrolls;
    for (const std::string &l : r.log) {
        if (l.rfind("menu Zrvk:KIV_Find", 0) == 0)
            scrolls.emplace_back();
        else if (l.rfind("scroll-to ", 0) == 0 && !scrolls.empty())
            scrolls.back().push_back(l);
    }
    ASSERT_EQ(scrolls.size(), 3u) << r.all();
    const std::vector<std::string> highlighted = r.with_prefix("highlighted ");
    ASSERT_EQ(highlighted.size(), 3u) << r.all();
    std::string all = "highlighted page=1";
    for (std::size_t k = 0; k < hits.size(); ++k)
        all += " \"Rivers\"";
    EXPECT_EQ(highlighted[0], all);
    EXPECT_EQ(highlighted[1], "highlighted page=1 \"Rivers\"");
    EXPECT_EQ(highlighted[2], "highlighted page=1 \"Rivers\"");
    // Highlight all and Find to the first hit, Find again to the second
    const Box want[] = {hits[0], hits[0], hits[1]};
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(scrolls[k].size(), 1u) << "search " << k << "\n" << r.all();
        int left = 0, top = 0, right = 0, bottom = 0;
        ASSERT_EQ(std::sscanf(scrolls[k][0].c_str(), "scroll-to %d %d %d %d", &left, &top, &right,
                              &bottom),
                  4);
        const Box &b = want[k];
        EXPECT_TRUE(left <= b.x0 && right >= b.x1 && top <= b.y0 && bottom >= b.y1 &&
                    bottom - top < 3 * (b.y1 - b.y0))
            << "search " << k << ": " << scrolls[k][0] << ", the hit at " << b.x0 << " " << b.y0
            << " " << b.x1 << " " << b.y1;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, FindHost, ::testing::Values("ENU", "DEU"));

// On real PDFs the tests never saw: every page that holds the word and only those, both ways.
TEST(FindHostCorpus, RealPDFsReachEveryPageWithTheWord)
{
    const std::string corpus = KIV_CORPUS_DIR;
    const std::string cmd = "python3 '" + std::string(KIV_FIXTURE_DIR) +
                            "/../compare_plugin_find.py' '" + KIVHOST + "' '" + KIV_PLUGIN_DIR +
                            "' '" + KIV_BUILD_DIR + "/tools/kivprobe' '" + corpus +
                            "' 20 18 80 600 15";
    int rc = sh(cmd);
    if (rc == 77 && std::getenv("KIV_REQUIRE_CORPUS") == nullptr)
        GTEST_SKIP() << "no corpus";
    EXPECT_EQ(rc, 0) << cmd;
}

} // namespace
