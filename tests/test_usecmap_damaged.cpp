// A Type 0 font's /Encoding CMap that maps every code it is given keeps its own mappings whatever
// became of its /UseCMap parent (tests/fixtures/usecmap, make_usecmap_fixtures.py): a parent
// whose text is cut after any token or inside one, whose object is cut in half, which is empty,
// no CMap, no stream or absent. Each font shows the same text on a line of its own; every line
// reads it, as pdftotext reads every line.
#include "run_command.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\f' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

TEST(UseCMapDamaged, TheChildsOwnMappingsHold)
{
    const std::string dir = std::string(KIV_FIXTURE_DIR) + "/usecmap/";
    std::ifstream table(dir + "usecmap_parents.tsv");
    std::string head;
    ASSERT_TRUE(std::getline(table, head));
    const std::string want = head.substr(head.rfind(": ") + 2);
    std::vector<std::string> labels;
    for (std::string line; std::getline(table, line);)
        labels.push_back(line);
    ASSERT_GE(labels.size(), 40u);
    const std::string pdf = dir + "usecmap_parents.pdf";
    const kivtest::run_result peer =
        kivtest::run_command("pdftotext -q '" + pdf + "' - 2>/dev/null");
    if (peer.status != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    EXPECT_EQ(lines_of(peer.out), std::vector<std::string>(labels.size(), want));
    for (const char *mode : {"", "repair=none"}) {
        const kivtest::run_result r =
            kivtest::run_command(std::string(KIVPROBE) + " text '" + pdf +
                                 "' --granularity line --docopt '" + mode + "' 2>/dev/null");
        EXPECT_EQ(r.status, 0) << mode;
        const std::vector<std::string> got = lines_of(r.out);
        ASSERT_EQ(got.size(), labels.size()) << mode << "\n" << r.out;
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_EQ(got[i], want) << mode << " " << labels[i];
    }
}

} // namespace
