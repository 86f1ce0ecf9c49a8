// kivprobe hostfont against fontconfig's own command line: the font found is a file fc-list
// lists for that family and style, read whole.
#include "run_command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using kivtest::run_command;

// The pattern goes into the shell command between single quotes, so it must not contain one
// itself. fc-list prints one path per line and the exit status is ignored: an empty vector stands
// both for no match and for a fc-list that could not run.
std::vector<std::string> fc_files(const std::string &pattern)
{
    std::istringstream in(run_command("fc-list -f '%{file}\\n' '" + pattern + "' 2>/dev/null").out);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

TEST(ProbeHostFont, AgreesWithFcList)
{
    struct row {
        const char *name;
        const char *pattern;
        const char *fields; // what the line holds besides bytes=
    };
    const row rows[] = {
        {"DejaVuSerif-Italic", "DejaVu Serif:style=Italic", "type=3 filetype=TTF style=2"},
        {"Liberation Sans-Bold", "Liberation Sans:style=Bold", "type=3 filetype=TTF style=1"},
        {"Nimbus Roman-BoldItalic", "Nimbus Roman:style=Bold Italic:fontformat=CFF",
         "type=3 filetype=OTF style=3"},
    };
    int checked = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> want = fc_files(r.pattern);
        // A font that is not installed is passed over; checked counts the rows really compared, so
        // it is 0 only when none was.
        if (want.empty())
            continue;
        kivtest::run_result got =
            run_command(std::string("cd / && " KIVPROBE " hostfont '") + r.name + "'");
        ASSERT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(got.out.rfind(std::string("result=1 ") + r.fields + " bytes=", 0), 0u) << got.out;
        size_t at = got.out.find("bytes=");
        ASSERT_NE(at, std::string::npos);
        long bytes = std::stol(got.out.substr(at + 6));
        bool match = false;
        // Several installed files can share a family and style, so the size has to equal that of
        // one of them, not of the first. Only sizes are compared, not contents.
        for (const std::string &f : want)
            match = match || static_cast<long>(std::filesystem::file_size(f)) == bytes;
        EXPECT_TRUE(match) << got.out;
        ++checked;
    }
    if (checked == 0)
        KIV_SKIP_UNLESS_REQUIRED() << "fontconfig lists none of the test fonts";

    // fontconfig substitutes Liberation Sans for Arial; that is not a hit
    if (fc_files("Arial").empty()) {
        kivtest::run_result got = run_command(KIVPROBE " hostfont Arial-Bold 2>/dev/null");
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "result=-1\n");
        // The order of the redirections matters: standard error is first pointed at the captured
        // output, then standard output is dropped. The other way round both would be lost.
        kivtest::run_result said = run_command(KIVPROBE " hostfont Arial-Bold 2>&1 >/dev/null");
        EXPECT_EQ(said.out, "error 7002: Host font not found\n");
    }
}

} // namespace
