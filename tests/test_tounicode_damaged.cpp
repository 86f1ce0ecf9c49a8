// ToUnicode CMaps damaged in one place (tests/fixtures/tounicode, written by
// make_tounicode_fixtures.py): in repair modes auto and force the damaged entry or block is
// passed over with a warning and the rest of the CMap gives the text that pdftotext reads; with
// repairs off the CMap is refused as a whole and every glyph gets the replacement character.
#include "run_command.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace
{

const char *const fixtures[] = {
    "tounicode_odd_destination.pdf",
    "tounicode_cidrange_block.pdf",
    "tounicode_count_too_small.pdf",
    "tounicode_name_destination.pdf",
};

std::string path_of(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/tounicode/" + name;
}

// The page's text without the form feed and trailing white space (warnings go to standard
// error: what the open repaired, the glyphs without a value).
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\f' || s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

TEST(ToUnicodeDamaged, RepairsKeepTheGoodEntries)
{
    int compared = 0;
    for (const char *name : fixtures) {
        std::string f = path_of(name);
        kivtest::run_result peer = kivtest::run_command("pdftotext -q '" + f + "' - 2>/dev/null");
        ASSERT_EQ(peer.status, 0) << name;
        std::string want = trimmed(peer.out);
        ASSERT_EQ(want, "Hello") << name;
        for (const char *mode : {"", "repair=auto", "repair=force"}) {
            kivtest::run_result r = kivtest::run_command(std::string(KIVPROBE) + " text '" + f +
                                                         "' --docopt '" + mode + "' 2>/dev/null");
            EXPECT_EQ(r.status, 0) << name << " " << mode << "\n" << r.out;
            EXPECT_EQ(trimmed(r.out), want) << name << " " << mode;
            ++compared;
        }
        kivtest::run_result none = kivtest::run_command(std::string(KIVPROBE) + " text '" + f +
                                                        "' --docopt 'repair=none' 2>/dev/null");
        EXPECT_EQ(none.status, 0) << name << "\n" << none.out;
        EXPECT_EQ(trimmed(none.out), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")
            << name;
    }
    EXPECT_EQ(compared, 12);
}

// The passed-over damage is reported as a warning naming the CMap error.
TEST(ToUnicodeDamaged, PassedOverDamageIsWarned)
{
    struct row {
        const char *file;
        const char *warning;
    } rows[] = {
        {"tounicode_odd_destination.pdf", "7104"},
        {"tounicode_cidrange_block.pdf", "7102"},
        {"tounicode_count_too_small.pdf", "7103"},
        {"tounicode_name_destination.pdf", "7104"},
    };
    int checked = 0;
    for (const row &r : rows) {
        std::string log = ::testing::TempDir() + "/tounicode_damaged.log";
        std::remove(log.c_str());
        kivtest::run_result res = kivtest::run_command(
            "KIVLOGGING='filename={" + log + "} classes={warning=1}' " + KIVPROBE + " text '" +
            path_of(r.file) + "' >/dev/null 2>&1; cat '" + log + "'");
        EXPECT_NE(res.out.find(std::string("Warning message ") + r.warning), std::string::npos)
            << r.file << "\n"
            << res.out;
        std::remove(log.c_str());
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

} // namespace
