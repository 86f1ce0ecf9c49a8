// Every kivprobe command keeps its standard output to results: a failure is said on standard
// error and ends with exit status 1, whatever the command.
#include "run_command.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

struct split_result {
    int status = -1;
    std::string out, err;
};

std::string fixture(const std::string &name) { return std::string(KIV_FIXTURE_DIR) + "/" + name; }

// Runs kivprobe with its standard output and standard error apart; input, if any, on its
// standard input.
split_result probe(const std::string &args, const std::string &input = "")
{
    const std::string stem = ::testing::TempDir() + "/probe_errors_" + std::to_string(getpid());
    const std::string err_file = stem + ".err", in_file = stem + ".in";
    {
        std::ofstream in(in_file, std::ios::binary);
        in << input;
    }
    kivtest::run_result r =
        kivtest::run_command("cd " + ::testing::TempDir() + " && " KIVPROBE " " + args + " 2>'" +
                             err_file + "' <'" + in_file + "'");
    std::ifstream in(err_file);
    split_result s{
        r.status, r.out,
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    unlink(err_file.c_str());
    unlink(in_file.c_str());
    return s;
}

struct failing_run {
    const char *command;
    std::string args;  // after the command
    std::string err;   // standard error starts with this
    std::string out;   // all of standard output
    std::string input; // standard input
};

const std::string missing = "/nonexistent/file.pdf";
const std::string open_error = "error 1016: Couldn't open PDF file '" + missing + "'";
const std::string font_error = "error 1016: Couldn't open font file '" + missing + "'";

// One failure of each command that can fail; commands that cannot fail are listed apart.
std::vector<failing_run> failing_runs()
{
    const std::string sample = fixture("sample.pdf");
    return {
        // a batch's parts fail inside their frames; the batch itself when its output is lost
        {"batch", "> /dev/full", "kivprobe batch: writing standard output failed", "", "version\n"},
        {"chars", missing + " 1", open_error, "", ""},
        {"chars", sample + " 9", "error 8206: Invalid page number 9", "", ""},
        {"cmap", "No-Such-CMap 41", "error 7106: Predefined CMap 'No-Such-CMap' unknown\n", "", ""},
        {"content", missing + " 1", open_error, "", ""},
        {"content", sample + " 9", "no page 9\n", "", ""},
        {"convert", "utf8 utf16", "error 1507: Invalid UTF-8 sequence", "", "A\xC3"},
        {"convert", "utf16le utf8", "error 1500: Invalid UTF-16 string (odd byte count)\n", "",
         std::string("A\0B", 3)},
        {"encoding", "cp99999", "error 1552: Couldn't find encoding 'cp99999'\n", "", ""},
        {"fontfile", missing, font_error, "", ""},
        {"glyphs", missing + " 1", open_error, "", ""},
        {"glyphs", sample + " 9", "no page 9\n", "", ""},
        {"hostfont", "No-Such-Font-Bold", "error 7002: Host font not found\n", "result=-1\n", ""},
        {"images", missing + " 1", open_error, "", ""},
        {"images", sample + " 9", "error 8206: Invalid page number 9", "", ""},
        {"kivml", missing, open_error, "", ""},
        {"logging", "'nosuchoption=1'", "error 1400: Unknown option 'nosuchoption'\n", "", ""},
        {"md5", missing, "error 1016: Couldn't open file '" + missing + "'", "", ""},
        {"page", missing + " 1", open_error, "", ""},
        {"page", sample + " 9", "no page 9\n", "", ""},
        {"pdf", missing, open_error, "", ""},
        {"stdfont", "Garamond", "error 1202: Unknown key 'Garamond'\n", "", ""},
        {"stream", missing + " 1", open_error, "", ""},
        {"stream", sample + " 99999", "error ", "", ""},
        {"text", missing, open_error, "", ""},
        {"transparency", missing + " 1", open_error, "", ""},
        {"transparency", sample + " 9", "no page 9\n", "", ""},
        {"tree", missing + " 1", open_error, "", ""},
        {"tree", sample + " 9", "error 8206: Invalid page number 9", "", ""},
        {"type1enc", missing, font_error, "", ""},
        {"writeimage", sample + " 0 probe_errors_image",
         "error 1106: Integer parameter 'imageid' has bad value 0\n", "", ""},
        {"writeimage", missing + " 1 probe_errors_image", open_error, "", ""},
        {"zolt", missing + " pages", open_error, "", ""},
        {"zolt", sample + " 'pages[7]/width'", "error 4506: ", "", ""},
        {"zoltlist", missing + " fonts name", open_error, "", ""},
    };
}
// Commands without a failure of their own: every name is an answer (glyph), or nothing is read.
const std::set<std::string> cannot_fail = {"glyph", "version"};

TEST(ProbeErrors, EveryFailureIsOnStandardErrorWithStatusOne)
{
    int checked = 0;
    for (const failing_run &r : failing_runs()) {
        const std::string args = std::string(r.command) + " " + r.args;
        split_result s = probe(args, r.input);
        EXPECT_EQ(s.status, 1) << args << "\n" << s.out << s.err;
        EXPECT_EQ(s.out, r.out) << args;
        EXPECT_EQ(s.err.rfind(r.err, 0), 0u) << args << ": standard error\n" << s.err;
        EXPECT_NE(s.err, "") << args;
        ++checked;
    }
    EXPECT_EQ(checked, 35);
}

// A new command gets a row above (or a place among those that cannot fail).
TEST(ProbeErrors, EveryCommandHasAFailureRow)
{
    split_result help = probe("--help");
    ASSERT_EQ(help.status, 0);
    std::set<std::string> listed;
    std::istringstream lines(help.out.substr(help.out.find("commands:")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name)
            listed.insert(name);
    }
    ASSERT_GE(listed.size(), 20u);
    std::set<std::string> covered = cannot_fail;
    for (const failing_run &r : failing_runs())
        covered.insert(r.command);
    EXPECT_EQ(listed, covered);
}

// kivprobe kivml: a page whose failure the engine wrote into the document as an Exception is
// said on standard error, and the run ends with status 1; the document keeps the Exception.
TEST(ProbeErrors, KivmlSaysEveryPageWithAnException)
{
    struct row {
        std::string args;
        int status;
        std::string err; // all of standard error
        std::vector<std::string> in_out;
    } const rows[] = {
        // a misspelt page option: every page
        {fixture("kivml/page/paragraphs.pdf") + " --pageopt 'kivml={lineelements}'",
         1,
         "page 1: error 1400: Unknown option 'lineelements'\n",
         {"<Exception errnum=\"1400\">Unknown option &apos;lineelements&apos;</Exception>",
          "</KIV>"}},
        {fixture("kivml/broken_page.pdf") + " --pageopt granularity=line",
         1,
         "page 2: error 8210: Page contains text, but no font has been set\n",
         {"<Page number=\"3\"", "</KIV>"}},
        {fixture("kivml/broken_page.pdf") + " --pages 3-3 --pageopt granularity=line",
         0,
         "",
         {"<Page number=\"3\"", "</KIV>"}},
        {fixture("kivml/page/paragraphs.pdf") + " --pageopt 'kivml={elements=line}'",
         0,
         "",
         {"<Line>", "</KIV>"}},
        // version 2 ends the document at the Exception: said once
        {fixture("kivml/page/paragraphs.pdf") +
             " --docopt version=2 --pageopt 'kivml={lineelements}'",
         1,
         "error 1400: Unknown option 'lineelements'\n",
         {"<Exception errnum=\"1400\">"}},
    };
    for (const row &r : rows) {
        split_result s = probe("kivml " + r.args);
        EXPECT_EQ(s.status, r.status) << r.args;
        EXPECT_EQ(s.err, r.err) << r.args;
        for (const std::string &want : r.in_out)
            EXPECT_NE(s.out.find(want), std::string::npos) << r.args << ": " << want;
    }
}

} // namespace
