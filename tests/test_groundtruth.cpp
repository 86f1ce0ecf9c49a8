// The ground-truth set (bench/groundtruth): PDFs made from known texts by pdfTeX, groff and our
// own writer, scored for KIV beside pdftotext in one run. KIV's word F1 and reading order must
// reach each feature group's absolute floor against the ground truth and pdftotext's figures,
// tables read row by row included.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <unistd.h>

TEST(GroundTruth, KivBesidePdftotext)
{
    if (system("command -v pdftotext >/dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    char dir[] = "/tmp/kiv_groundtruthXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string bench = std::string(KIV_SOURCE_DIR) + "/bench/groundtruth/";
    kivtest::run_result made = kivtest::run_command(
        "/usr/bin/python3 '" + bench + "make_groundtruth.py' '" + dir + "' --quick 2>&1");
    kivtest::run_result scored = kivtest::run_command("/usr/bin/python3 '" + bench + "score.py' '" +
                                                      KIVPROBE + "' '" + dir + "' --check 2>&1");
    kivtest::run_command(std::string("rm -rf '") + dir + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(scored.status, 0) << scored.out;
    // the set covers the scripts and the layouts it was made for
    for (const char *group : {"one column", "hyphenation", "rotated", "hebrew", "arabic", "chinese",
                              "greek", "cyrillic", "german", "tables"})
        EXPECT_NE(scored.out.find(std::string("\n") + group + " "), std::string::npos) << group;
    std::cout << scored.out;
}
