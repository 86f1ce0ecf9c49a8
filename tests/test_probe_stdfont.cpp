// kivprobe stdfont against the URW metric files: every glyph the AFM names has its width there.
#include "run_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace
{

using kivtest::run;

// The trailing slash is needed, as file names are appended directly.
const char *const URW = "/usr/share/fonts/type1/urw-base35/";

// Maps glyph names to widths. A file that cannot be opened gives an empty map rather than an
// error, so the caller has to check for that.
std::map<std::string, int> afm_widths(const std::string &file)
{
    std::map<std::string, int> widths;
    std::ifstream in(URW + file + ".afm");
    std::string line;
    while (std::getline(in, line)) {
        int code, width;
        char name[128];
        // "C 65 ; WX 722 ; N A ;" gives the width 722 for "A". Lines of another form convert fewer
        // than three values and are passed over. The limit of 127 leaves room for the terminating
        // zero in name.
        if (std::sscanf(line.c_str(), "C %d ; WX %d ; N %127s ;", &code, &width, name) == 3)
            widths[name] = width;
    }
    return widths;
}

TEST(ProbeStdfont, WidthsMatchTheMetricFiles)
{
    if (!std::filesystem::exists(URW))
        KIV_SKIP_UNLESS_REQUIRED() << "fonts-urw-base35 not installed";
    struct {
        const char *font, *afm;
        // The exact number of lines the command prints for the font, whether or not the AFM file
        // knows the glyph.
        int lines;
    } cases[] = {{"Helvetica", "NimbusSans-Regular", 327},
                 {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", 327},
                 {"Times-Bold", "NimbusRoman-Bold", 327},
                 {"Courier", "NimbusMonoPS-Regular", 381},
                 {"Symbol", "StandardSymbolsPS", 191},
                 {"ZapfDingbats", "D050000L", 203}};
    for (auto c : cases) {
        auto widths = afm_widths(c.afm);
        ASSERT_FALSE(widths.empty()) << c.afm;
        int status = 0;
        std::istringstream out(run(std::string(KIVPROBE) + " stdfont " + c.font, &status));
        ASSERT_EQ(status, 0) << c.font;
        std::string line;
        int lines = 0, checked = 0;
        while (std::getline(out, line)) {
            ++lines;
            unsigned uv;
            int width;
            char name[128];
            ASSERT_EQ(std::sscanf(line.c_str(), "U+%X %d %127s", &uv, &width, name), 3) << line;
            auto it = widths.find(name);
            // Glyphs the AFM file does not name have nothing to be compared with; they count in
            // lines but not in checked.
            if (it == widths.end() || std::string(name) == ".notdef")
                continue;
            EXPECT_EQ(width, it->second) << c.font << ": " << line;
            ++checked;
        }
        EXPECT_EQ(lines, c.lines) << c.font;
        // Keeps the test from passing when hardly any name is found in the AFM file. For 327 lines
        // the integer division gives 294, so at least 295 widths must have been compared.
        EXPECT_GT(checked, c.lines * 9 / 10) << c.font;
    }
}

TEST(ProbeStdfont, UnknownNameIsAnEngineError)
{
    int status = 0;
    // Only standard error is captured here, so the message must be its entire content.
    std::string out = run(std::string(KIVPROBE) + " stdfont Garamond 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "error 1202: Unknown key 'Garamond'\n");
    run(std::string(KIVPROBE) + " stdfont 2>/dev/null", &status);
    EXPECT_EQ(status, 2);
}

} // namespace
