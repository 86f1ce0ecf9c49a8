// kivprobe cmap against an independent reader of the poppler-data CMap files.
#include "run_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace
{

using kivtest::run;

class ProbeCmap : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/share/poppler/cMap"))
            KIV_SKIP_UNLESS_REQUIRED() << "poppler-data is not installed";
        setenv("KIVRESOURCEFILE", KIV_BUILD_DIR "/kiv.upr", 1);
    }
};

TEST_F(ProbeCmap, AgreesWithPopplerData)
{
    // each string mixes code lengths; several end in a lone byte of a two-byte code
    const char *cases[][2] = {
        {"UniJIS-UCS2-H", "004165E530423001FF0100"},
        {"UniJIS-UCS2-V", "3001300C0041"},
        {"90ms-RKSJ-H", "4182A0889F0A81"},
        {"90ms-RKSJ-V", "81418142"},
        {"KSCms-UHC-H", "41B0A1C8FEFF"},
        {"ETen-B5-H", "A440A4A141"},
        {"GBK-EUC-H", "B0A1D6D041"},
        {"UniGB-UCS2-H", "4E2D6587"},
        {"UniCNS-UTF16-H", "4E00D840DC0041"},
        {"UniKS-UCS2-H", "D55CAE00"},
        {"Identity-H", "12340041FF"},
    };
    for (const auto &c : cases) {
        int st_oracle = 0, st_probe = 0;
        std::string want = run(std::string("/usr/bin/python3 " KIV_FIXTURE_DIR "/cmap_oracle.py ") +
                                   c[0] + " " + c[1],
                               &st_oracle);
        ASSERT_EQ(st_oracle, 0) << c[0];
        std::string got = run(std::string(KIVPROBE " cmap ") + c[0] + " " + c[1], &st_probe);
        EXPECT_EQ(st_probe, 0) << c[0];
        EXPECT_EQ(got, want) << c[0] << " " << c[1];
    }
}

TEST_F(ProbeCmap, UnknownNamesAndPaths)
{
    int st = 0;
    // messages on standard error
    EXPECT_EQ(run(KIVPROBE " cmap No-Such-CMap 41 2>&1 >/dev/null", &st),
              "error 7106: Predefined CMap 'No-Such-CMap' unknown\n");
    EXPECT_EQ(st, 1);
    // an existing file named by its path is not a CMap name
    std::string out = run(
        KIVPROBE " cmap /usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H 0041 2>&1 >/dev/null",
        &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out.rfind("error ", 0), 0u) << out;
    run(KIVPROBE " cmap UniJIS-UCS2-H 0G", &st);
    EXPECT_EQ(st, 2);
}

// Without KIVRESOURCEFILE and from a folder that holds no kiv.upr, the build's resource file
// is still found.
TEST_F(ProbeCmap, FoundFromAnyWorkingDirectory)
{
    std::string args[][2] = {{"UniJIS-UCS2-H", "004165E5"}, {"UniGB-UCS2-H", "4E2D"}};
    for (const auto &c : args) {
        int st_oracle = 0, st_probe = 0;
        std::string want = run(
            "/usr/bin/python3 " KIV_FIXTURE_DIR "/cmap_oracle.py " + c[0] + " " + c[1], &st_oracle);
        ASSERT_EQ(st_oracle, 0) << c[0];
        std::string got =
            run("cd / && env -u KIVRESOURCEFILE HOME=/nonexistent " KIVPROBE " cmap " + c[0] + " " +
                    c[1],
                &st_probe);
        EXPECT_EQ(st_probe, 0) << c[0] << ": " << got;
        EXPECT_EQ(got, want) << c[0];
    }
}

} // namespace
