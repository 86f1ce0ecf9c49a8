// The code pages that come with the engine, made at build time (tools/gen_codepages.py), read
// through the build's resource file by `kivprobe encoding`, against Python's codecs
// (tests/compare_codepages.py): single-byte encoding files and double-byte code page files.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

const std::string env = "KIVRESOURCEFILE='" KIV_BUILD_DIR "/kiv.upr' ";

TEST(CodePages, AgreeWithPythonsCodecs)
{
    // every code page the build makes; the double-byte ones hold some 80,000 values
    int rc = kivtest::run_comparison(
        env + "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_codepages.py " KIVPROBE
              " --single " KIV_CODEPAGES_SINGLE " --double " KIV_CODEPAGES_DOUBLE " --min 80000");
    EXPECT_EQ(rc, 0);
}

TEST(CodePages, NamesThatAreNoCodePageStillFail)
{
    struct row {
        const char *name;
        const char *out;
    } const rows[] = {
        {"cp99999", "error 1552: "},
        {"cp932x", "error 1552: "},
    };
    for (const row &r : rows) {
        kivtest::run_result res =
            kivtest::run_command(env + KIVPROBE " encoding " + r.name + " 2>&1");
        EXPECT_EQ(res.status, 1) << r.name;
        EXPECT_EQ(res.out.rfind(r.out, 0), 0u) << r.name << ": " << res.out;
    }
    // the first lines of the double-byte and of a single-byte code page
    kivtest::run_result sjis = kivtest::run_command(env + KIVPROBE " encoding cp932");
    ASSERT_EQ(sjis.status, 0);
    EXPECT_NE(sjis.out.find("\n82A0 U+3042\n"), std::string::npos); // HIRAGANA LETTER A
    EXPECT_NE(sjis.out.find("\nB1 U+FF71\n"), std::string::npos);   // HALFWIDTH KATAKANA A
    kivtest::run_result dos = kivtest::run_command(env + KIVPROBE " encoding cp437");
    ASSERT_EQ(dos.status, 0);
    EXPECT_NE(dos.out.find("\n80 U+00C7 Ccedilla\n"), std::string::npos) << dos.out.substr(0, 400);
}

} // namespace
