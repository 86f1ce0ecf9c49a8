// The corpus comparisons are checks only if they fail when nothing agrees: each runs here over a
// small corpus of fixtures with the real tools (it passes), with a kivprobe that always errs,
// with one that prints nothing and exits 0, and with reference tools that answer nothing (it
// fails).
#include "run_command.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct comparison {
    const char *name;
    // run() splits this at its first space, so the script's path must hold no space and at least
    // one argument must follow it; without a space, substr would throw.
    std::string command;   // script and arguments; KIVPROBE and CORPUS are put in front
    bool reference = true; // compares with an outside tool (corpus_limits.py does not)
};

class ComparisonChecks : public ::testing::Test
{
  protected:
    // Runs before each test of the fixture. When it skips or fails fatally, GoogleTest does not
    // run the test body.
    void SetUp() override
    {
        if (access("/usr/bin/python3", X_OK) != 0 || system("qpdf --version > /dev/null 2>&1") ||
            system("pdfinfo -v > /dev/null 2>&1") || system("pdftotext -v > /dev/null 2>&1") ||
            system("pdffonts -v > /dev/null 2>&1") || system("mutool -v > /dev/null 2>&1"))
            KIV_SKIP_UNLESS_REQUIRED() << "python3, qpdf, poppler-utils or mutool not installed";
        // The process id keeps tests running in parallel processes out of each other's folders.
        dir = testing::TempDir() + "comparison_checks_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/corpus").c_str(), 0700);
        mkdir((dir + "/bin").c_str(), 0700);
        std::ofstream index(dir + "/corpus/INDEX.tsv");
        index << "file\torigin\tpassword\n";
        for (const char *f : {"sample.pdf", "pdf/object_streams.pdf", "pdf/classic.pdf"}) {
            // For "pdf/classic.pdf" the slash is at 3, so the name starts at 4. "sample.pdf" has
            // none: npos + 1 wraps to 0 and the whole name stays.
            std::string name = std::string(f).substr(std::string(f).rfind('/') + 1);
            copy(std::string(KIV_FIXTURE_DIR) + "/" + f, dir + "/corpus/" + name);
            index << name << "\tfixture\t\n";
        }
        script(dir + "/erring_probe", "echo 'error 4302: broken'; exit 1");
        script(dir + "/silent_probe", "exit 0");
        // These silent tools take the place of the real ones only in runs that pass this bin
        // folder as path_prefix.
        for (const char *tool : {"qpdf", "pdfinfo", "pdftotext", "pdffonts", "mutool"})
            script(dir + "/bin/" + tool, "exit 0");
    }

    static void copy(const std::string &from, const std::string &to)
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(to, std::ios::binary) << in.rdbuf();
    }
    static void script(const std::string &path, const std::string &body)
    {
        // The temporary stream closes the file at the end of the statement, before anything
        // executes it; a script still open for writing could fail to start.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0700);
    }

    int run(const comparison &c, const std::string &probe, const std::string &path_prefix = "")
    {
        // "X.py --strict" becomes "/usr/bin/python3 X.py PROBE DIR/corpus --strict". A PATH prefix
        // holds for this one command and the processes it starts; python3 itself is named by its
        // full path, so the prefix cannot replace it.
        std::string cmd = (path_prefix.empty() ? "" : "PATH=" + path_prefix + ":$PATH ") +
                          "/usr/bin/python3 " + c.command.substr(0, c.command.find(' ')) + " " +
                          probe + " " + dir + "/corpus" + c.command.substr(c.command.find(' '));
        kivtest::run_result r = kivtest::run_command(cmd + " 2>&1");
        // Kept for the failure messages: EXPECT_EQ calls run() before it streams last, so the text
        // shown belongs to the run that failed.
        last = r.out;
        return r.status;
    }

    std::string dir, last;
};

const comparison comparisons[] = {
    {"transparency", KIV_SOURCE_DIR "/tests/compare_transparency.py --strict --min-pages 3"},
    {"page boxes", KIV_SOURCE_DIR "/tests/compare_page_boxes.py --strict --min-pages 3"},
    {"content operators", KIV_SOURCE_DIR "/tests/compare_content_ops.py --strict --min-pages 3"},
    {"streams", KIV_SOURCE_DIR "/tools/compare/compare_streams.py --step 1 --min-streams 3 "
                               "--min-files 3 --min-agreement 100 --min-page-agreement 100"},
    {"fonts", KIV_SOURCE_DIR "/tests/compare_fonts.py --strict --min-pages 1 --min-recall 100"},
    {"zolt", KIV_SOURCE_DIR "/tests/compare_zolt.py --strict --min 20"},
    {"text", KIV_SOURCE_DIR "/tests/compare_text.py --strict --min-mean 1.0 --min-origins 1.0"},
    {"glyphs", KIV_SOURCE_DIR "/tests/compare_glyphs.py --strict --min-mean 1.0"},
    {"open", KIV_SOURCE_DIR "/tools/compare/compare_open.py --min-agreement 100 --min-files 3"},
    {"limits", KIV_SOURCE_DIR "/tests/corpus_limits.py --min-files 3 --min-pages 3 --min-streams 3",
     false},
};

TEST_F(ComparisonChecks, PassWithTheRealTools)
{
    for (const comparison &c : comparisons)
        EXPECT_EQ(run(c, KIVPROBE), 0) << c.name << "\n" << last;
}

TEST_F(ComparisonChecks, FailWhenKivprobeAlwaysErrs)
{
    // Exactly 1 is expected, so a shell status such as 127 for a command not found does not count
    // as a detected disagreement.
    for (const comparison &c : comparisons)
        EXPECT_EQ(run(c, dir + "/erring_probe"), 1) << c.name << "\n" << last;
}

TEST_F(ComparisonChecks, FailWhenKivprobePrintsNothingAndExitsZero)
{
    for (const comparison &c : comparisons)
        EXPECT_EQ(run(c, dir + "/silent_probe"), 1) << c.name << "\n" << last;
}

TEST_F(ComparisonChecks, FailWhenTheReferenceAnswersNothing)
{
    int checked = 0;
    for (const comparison &c : comparisons) {
        if (!c.reference)
            continue;
        EXPECT_EQ(run(c, KIVPROBE, dir + "/bin"), 1) << c.name << "\n" << last;
        ++checked;
    }
    // Ten entries less the one marked false. A new entry with a reference tool must raise this
    // number.
    EXPECT_EQ(checked, 9);
}

// The font-file comparison walks the installed fonts, not a corpus: a probe that prints nothing
// fails it.
TEST_F(ComparisonChecks, FontFilesFailWhenKivprobePrintsNothing)
{
    const comparison c{"font files", KIV_SOURCE_DIR "/tests/compare_fontfiles.py --step 50"};
    EXPECT_EQ(run(c, dir + "/silent_probe"), 1) << last;
}

} // namespace
