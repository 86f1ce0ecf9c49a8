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
        {"content", sample + " 9", "no page 9 (the document has 1 page)\n", "", ""},
        {"convert", "utf8 utf16", "error 1507: Invalid UTF-8 sequence", "", "A\xC3"},
        {"convert", "utf16le utf8", "error 1500: Invalid UTF-16 string (odd byte count)\n", "",
         std::string("A\0B", 3)},
        {"encoding", "cp99999", "error 1552: Couldn't find encoding 'cp99999'\n", "", ""},
        {"fontfile", missing, font_error, "", ""},
        {"glyphs", missing + " 1", open_error, "", ""},
        {"glyphs", sample + " 9", "no page 9 (the document has 1 page)\n", "", ""},
        {"hostfont", "No-Such-Font-Bold", "error 7002: Host font not found\n", "result=-1\n", ""},
        {"images", missing + " 1", open_error, "", ""},
        {"images", sample + " 9", "error 8206: Invalid page number 9", "", ""},
        {"kivml", missing, open_error, "", ""},
        {"logging", "'nosuchoption=1'", "error 1400: Unknown option 'nosuchoption'\n", "", ""},
        {"md5", missing, "error 1016: Couldn't open file '" + missing + "'", "", ""},
        {"page", missing + " 1", open_error, "", ""},
        {"page", sample + " 9", "no page 9 (the document has 1 page)\n", "", ""},
        {"pdf", missing, open_error, "", ""},
        {"stdfont", "Garamond", "error 1202: Unknown key 'Garamond'\n", "", ""},
        {"stream", missing + " 1", open_error, "", ""},
        {"stream", sample + " 99999", "error ", "", ""},
        {"text", missing, open_error, "", ""},
        {"transparency", missing + " 1", open_error, "", ""},
        {"transparency", sample + " 9", "no page 9 (the document has 1 page)\n", "", ""},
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

// The mistakes a person makes at the command line are said in words: what is wrong with the
// arguments before the usage line (status 2), and beside the engine's message what it leaves out
// (status 1). Standard output stays empty.
TEST(ProbeErrors, MistakesAreSaid)
{
    const std::string sample = fixture("sample.pdf"), locked = fixture("crypt/aes_128.pdf"),
                      empty = fixture("usage/no_pages.pdf");
    const std::string text_usage =
        "usage: kivprobe text FILE [--password P] [--pages A-B] [--granularity "
        "glyph|word|line|zone|page] [--docopt LIST] [--pageopt LIST]\n";
    const std::string images_usage =
        "usage: kivprobe images FILE N [--password P] [--pageopt LIST] [--props]\n";
    const std::string kivml_usage = "usage: kivprobe kivml FILE [--password P] [--pages A-B] "
                                    "[--docopt LIST] [--pageopt LIST] [--clock PDFDATE]\n";
    const std::string no_password = " (no password was given; the document needs one)\n";
    const std::string wrong_password = " (the password given is not the document's)\n";
    const std::string locked_error =
        "error 8104: Wrong or missing password for document '" + locked + "'";
    struct row {
        std::string args;
        int status;
        std::string err; // all of standard error
    } const rows[] = {
        {"text " + sample + " --pages 0-1", 2,
         "kivprobe text: --pages 0-1: pages are numbered from 1\n" + text_usage},
        {"text " + sample + " --pages x", 2,
         "kivprobe text: --pages x: not a page range (A, or A-B for pages A to B)\n" + text_usage},
        {"text " + sample + " --pages 3-2", 2,
         "kivprobe text: --pages 3-2: the range ends before it starts\n" + text_usage},
        {"text " + sample + " --pages 1-9999999999", 2,
         "kivprobe text: --pages 1-9999999999: beyond the largest page number 2147483647\n" +
             text_usage},
        {"text " + sample + " --bogus", 2,
         "kivprobe text: unknown option '--bogus'\n" + text_usage},
        {"text " + sample + " --pages", 2, "kivprobe text: --pages needs a value\n" + text_usage},
        {"text", 2, "kivprobe text: a PDF file is needed\n" + text_usage},
        {"kivml " + sample + " --pages 0", 2,
         "kivprobe kivml: --pages 0: pages are numbered from 1\n" + kivml_usage},
        {"kivml " + sample + " --bogus x", 2,
         "kivprobe kivml: unknown option '--bogus'\n" + kivml_usage},
        {"images " + sample + " 0", 2,
         "kivprobe images: page 0: pages are numbered from 1\n" + images_usage},
        {"images " + sample + " x", 2,
         "kivprobe images: page 'x' is not a page number\n" + images_usage},
        {"images " + sample + " 1 --bogus x", 2,
         "kivprobe images: unknown option '--bogus'\n" + images_usage},
        {"page " + sample + " 0", 2,
         "kivprobe page: page 0: pages are numbered from 1\n"
         "usage: kivprobe page FILE N [PASSWORD]\n"},
        {"tree " + sample + " 1 --bogus x", 2,
         "kivprobe tree: unknown option '--bogus'\n"
         "usage: kivprobe tree FILE N [PASSWORD] [--pageopt LIST]\n"},
        // a missing and a wrong password, each said
        {"text " + locked, 1, locked_error + no_password},
        {"text " + locked + " --password wrong", 1, locked_error + wrong_password},
        {"kivml " + locked, 1, locked_error + no_password},
        {"images " + locked + " 1 --password wrong", 1, locked_error + wrong_password},
        {"tree " + locked + " 1", 1, locked_error + no_password},
        {"chars " + locked + " 1 wrong", 1, locked_error + wrong_password},
        {"page " + locked + " 1", 1,
         "error 4536: Wrong or missing password for document '" + locked + "'" + no_password},
        {"page " + locked + " 1 wrong", 1,
         "error 4536: Wrong or missing password for document '" + locked + "'" + wrong_password},
        // pages the document lacks: its page count, also when it has none
        {"images " + sample + " 2", 1,
         "error 8206: Invalid page number 2 (the document has 1 page)\n"},
        {"tree " + sample + " 2", 1,
         "error 8206: Invalid page number 2 (the document has 1 page)\n"},
        {"page " + sample + " 2", 1, "no page 2 (the document has 1 page)\n"},
        {"text " + empty, 1, "error 8206: Invalid page number 1 (the document has 0 pages)\n"},
        {"images " + empty + " 1", 1,
         "error 8206: Invalid page number 1 (the document has 0 pages)\n"},
        {"tree " + empty + " 1", 1,
         "error 8206: Invalid page number 1 (the document has 0 pages)\n"},
        {"page " + empty + " 1", 1, "no page 1 (the document has 0 pages)\n"},
    };
    int checked = 0;
    for (const row &r : rows) {
        split_result s = probe(r.args);
        EXPECT_EQ(s.status, r.status) << r.args;
        EXPECT_EQ(s.err, r.err) << r.args;
        EXPECT_EQ(s.out, "") << r.args;
        ++checked;
    }
    EXPECT_EQ(checked, 29);
    // a document of no pages written as KIVML: its one Exception says so too
    split_result k = probe("kivml " + empty);
    EXPECT_EQ(k.status, 1);
    EXPECT_EQ(k.err, "page 1: error 8206: Invalid page number 1 (the document has 0 pages)\n");
    EXPECT_NE(k.out.find("</KIV>"), std::string::npos);
}

// "--help" in place of a command's first argument prints its help on standard output; "-" in
// place of its file is no file name: said with the help on standard error.
TEST(ProbeErrors, CommandHelp)
{
    struct row {
        std::string args;
        int status;
        std::string out_starts, err_starts;
    } const rows[] = {
        {"text --help", 0, "usage: kivprobe text FILE [--password P]", ""},
        {"text -h", 0, "usage: kivprobe text FILE [--password P]", ""},
        {"kivml --help", 0, "usage: kivprobe kivml FILE [--password P]", ""},
        {"images --help", 0, "usage: kivprobe images FILE N", ""},
        {"md5 --help", 0, "usage: kivprobe md5 FILE\n", ""},
        {"text -", 2, "",
         "kivprobe text: '-' is no file name: kivprobe reads a named file, not standard input\n"
         "usage: kivprobe text FILE [--password P]"},
        {"pdf -", 2, "", "kivprobe pdf: '-' is no file name"},
    };
    for (const row &r : rows) {
        split_result s = probe(r.args);
        EXPECT_EQ(s.status, r.status) << r.args;
        EXPECT_EQ(s.out.rfind(r.out_starts, 0), 0u) << r.args << ":\n" << s.out;
        EXPECT_EQ(s.err.rfind(r.err_starts, 0), 0u) << r.args << ":\n" << s.err;
        if (r.out_starts.empty()) {
            EXPECT_EQ(s.out, "") << r.args;
        }
        if (r.err_starts.empty()) {
            EXPECT_EQ(s.err, "") << r.args;
        }
    }
    // the text command's help names every option its usage line names
    split_result h = probe("text --help");
    for (const char *option : {"--password", "--pages", "--granularity", "--docopt", "--pageopt"})
        EXPECT_NE(h.out.find(std::string("\n  ") + option), std::string::npos) << option;
}

// kivml takes document options as text does, the writer's own in their kivml={...} group (and,
// as before, given bare); the Options element shows them as given, not the temporary file.
TEST(ProbeErrors, KivmlDocumentOptionsAsGiven)
{
    const std::string sample = fixture("sample.pdf");
    struct row {
        std::string docopt;
        std::string options; // the Options element written
        bool version2;
    } const rows[] = {
        {"'kivml={version=2}'", "<Options>kivml={version=2}</Options>", true},
        {"version=2", "<Options>kivml={version=2}</Options>", true},
        {"'kivml={version=2} repair=none'", "<Options>kivml={version=2} repair=none</Options>",
         true},
        {"repair=none", "<Options>kivml={} repair=none</Options>", false},
        {"''", "<Options>kivml={}</Options>", false},
    };
    for (const row &r : rows) {
        split_result s = probe("kivml " + sample + " --docopt " + r.docopt);
        EXPECT_EQ(s.status, 0) << r.docopt << "\n" << s.err;
        EXPECT_EQ(s.err, "") << r.docopt;
        EXPECT_NE(s.out.find(r.options), std::string::npos) << r.docopt << "\n" << s.out;
        EXPECT_EQ(s.out.find("kivprobe-kivml-"), std::string::npos) << r.docopt;
        // version 2 has no namespace on its root
        EXPECT_EQ(s.out.find("<KIV>\n") != std::string::npos, r.version2) << r.docopt;
    }
    // a writer's option it does not know, and a group left open, in the engine's words about the
    // text given
    split_result bad = probe("kivml " + sample + " --docopt 'kivml={bogus=1}'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "error 1400: Unknown option 'bogus'\n");
    split_result open = probe("kivml " + sample + " --docopt 'kivml={version=2'");
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.err, "error 1470: Option 'kivml': Close brace '}' is missing at the end of "
                        "value '{version=2'\n");
}

} // namespace
