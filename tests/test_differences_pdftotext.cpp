// The fixtures of tests/fixtures/differences: a CFF font whose Differences name its glyphs from
// code 1 on over a base encoding, in every variation of font, descriptor, program, encoding
// dictionary and place of use that changes how a code finds its name. Each is read by kivprobe
// text and by pdftotext -raw; the words must agree, and no code may come out as a control
// character.
#include "run_command.h"
#include "text_words.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

bool has_control(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && c != '\n' && c != '\f';
    });
}

TEST(DifferencesAgainstPdftotext, LowCodesGiveTheirNames)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(KIV_FIXTURE_DIR "/differences"))
        if (e.path().extension() == ".pdf")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> cmds;
    for (const std::string &file : files) {
        cmds.push_back({"text", file});
        cmds.push_back({"text", file, "--granularity", "glyph"});
    }
    const std::vector<kivtest::run_result> runs = kivtest::run_probe_batch(KIVPROBE, cmds);
    ASSERT_EQ(runs.size(), cmds.size());
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        kivtest::run_result peer = kivtest::run_command("pdftotext -raw '" + file + "' -");
        const kivtest::run_result &ours = runs[2 * i];
        const kivtest::run_result &glyphs = runs[2 * i + 1];
        EXPECT_EQ(peer.status, 0) << file;
        EXPECT_EQ(ours.status, 0) << file;
        EXPECT_EQ(glyphs.status, 0) << file;
        const std::string want = words(peer.out);
        EXPECT_FALSE(want.empty()) << file;
        EXPECT_EQ(words(ours.out), want) << file;
        EXPECT_EQ(words(glyphs.out), words(ours.out)) << file;
        EXPECT_FALSE(has_control(glyphs.out)) << file << ": " << glyphs.out;
        if (peer.status == 0 && ours.status == 0 && !want.empty() && words(ours.out) == want &&
            !has_control(glyphs.out))
            ++compared;
    }
    EXPECT_GE(files.size(), 82u);
    EXPECT_EQ(compared, static_cast<int>(files.size()));
}

} // namespace
