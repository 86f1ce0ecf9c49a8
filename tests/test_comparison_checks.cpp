// The corpus comparisons are checks only if they fail when nothing agrees: each runs here over a
// small corpus of fixtures with the real tools (it passes), with a kivprobe that always errs and
// with reference tools that answer nothing (it fails).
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
    std::string command; // script and arguments; KIVPROBE and CORPUS are put in front
};

class ComparisonChecks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (access("/usr/bin/python3", X_OK) != 0 || system("qpdf --version > /dev/null 2>&1") ||
            system("pdfinfo -v > /dev/null 2>&1"))
            GTEST_SKIP() << "python3, qpdf or pdfinfo not installed";
        dir = testing::TempDir() + "comparison_checks_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/corpus").c_str(), 0700);
        mkdir((dir + "/bin").c_str(), 0700);
        std::ofstream index(dir + "/corpus/INDEX.tsv");
        index << "file\torigin\tpassword\n";
        for (const char *f : {"sample.pdf", "pdf/object_streams.pdf", "pdf/classic.pdf"}) {
            std::string name = std::string(f).substr(std::string(f).rfind('/') + 1);
            copy(std::string(KIV_FIXTURE_DIR) + "/" + f, dir + "/corpus/" + name);
            index << name << "\tfixture\t\n";
        }
        script(dir + "/erring_probe", "echo 'error 4302: broken'; exit 1");
        for (const char *tool : {"qpdf", "pdfinfo"})
            script(dir + "/bin/" + tool, "exit 0");
    }

    static void copy(const std::string &from, const std::string &to)
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(to, std::ios::binary) << in.rdbuf();
    }
    static void script(const std::string &path, const std::string &body)
    {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0700);
    }

    int run(const comparison &c, const std::string &probe, const std::string &path_prefix = "")
    {
        std::string cmd = (path_prefix.empty() ? "" : "PATH=" + path_prefix + ":$PATH ") +
                          "/usr/bin/python3 " + c.command.substr(0, c.command.find(' ')) + " " +
                          probe + " " + dir + "/corpus" + c.command.substr(c.command.find(' '));
        kivtest::run_result r = kivtest::run_command(cmd + " 2>&1");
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
};

TEST_F(ComparisonChecks, PassWithTheRealTools)
{
    for (const comparison &c : comparisons)
        EXPECT_EQ(run(c, KIVPROBE), 0) << c.name << "\n" << last;
}

TEST_F(ComparisonChecks, FailWhenKivprobeAlwaysErrs)
{
    for (const comparison &c : comparisons)
        EXPECT_EQ(run(c, dir + "/erring_probe"), 1) << c.name << "\n" << last;
}

TEST_F(ComparisonChecks, FailWhenTheReferenceAnswersNothing)
{
    for (const comparison &c : comparisons)
        EXPECT_EQ(run(c, KIVPROBE, dir + "/bin"), 1) << c.name << "\n" << last;
}

} // namespace
