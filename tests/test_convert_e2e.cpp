// kivprobe convert against Python's codecs.
#include "run_command.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using kivtest::run_result;

run_result run(const std::string &cmd) { return kivtest::run_command(cmd); }

std::string write_file(const std::string &name, const std::string &data)
{
    std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each line: FROM TO FLAGS (or "-") and the files holding the input and the expected output.
const char *oracle = R"PY(
import sys, os
d = sys.argv[1]
o = 'le' if sys.byteorder == 'little' else 'be'
codec = {'utf8': 'utf-8', 'utf16': 'utf-16-' + o, 'utf16be': 'utf-16-be',
         'utf16le': 'utf-16-le', 'utf32': 'utf-32-' + o}
text = 'Gr\u00fc\u00dfe \u20ac \u65e5\u672c \U0001F600\n'
cases = [('utf8', 'utf16be', '-', False), ('utf16le', 'utf8', '-', True),
         ('utf8', 'utf32', '-', True), ('utf32', 'utf16', '-', False),
         ('utf16be', 'utf16le', '0x4', False), ('utf8', 'utf16', '4', False),
         ('utf16', 'utf8', '0x8', True)]
for i, (fi, fo, flags, bom) in enumerate(cases):
    src = (('\ufeff' if bom else '') + text).encode(codec[fi])
    want = (('\ufeff' if flags in ('0x4', '4') else '') + text).encode(codec[fo])
    open(os.path.join(d, 'in%d' % i), 'wb').write(src)
    open(os.path.join(d, 'want%d' % i), 'wb').write(want)
    print(fi, fo, flags, os.path.join(d, 'in%d' % i), os.path.join(d, 'want%d' % i))
)PY";

TEST(KivprobeConvert, MatchesPythonCodecs)
{
    // Tests run as parallel processes: this one works in a directory of its own.
    std::string dir = testing::TempDir() + "convert_e2e_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::string script =
        write_file("convert_e2e_" + std::to_string(getpid()) + "/oracle.py", oracle);
    if (access("/usr/bin/python3", X_OK) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "/usr/bin/python3 not available";
    run_result table = run("/usr/bin/python3 " + script + " " + dir);
    // a failing oracle is a failure, not a skip
    ASSERT_EQ(table.status, 0) << table.out;
    ASSERT_FALSE(table.out.empty());
    std::istringstream lines(table.out);
    std::string from, to, flags, in, want;
    int cases = 0;
    while (lines >> from >> to >> flags >> in >> want) {
        ++cases;
        std::string cmd = std::string(KIVPROBE) + " convert " + from + " " + to +
                          (flags == "-" ? "" : " " + flags) + " < " + in;
        run_result r = run(cmd);
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.out, read_file(want)) << cmd;
    }
    EXPECT_EQ(cases, 7);
}

TEST(KivprobeConvert, ErrorsAndUsage)
{
    std::string tag = std::to_string(getpid());
    std::string bad = write_file("convert_bad" + tag, "A\xC3");
    // the message on standard error (the converted part goes to standard output)
    run_result r = run(std::string(KIVPROBE) + " convert utf8 utf16 < " + bad + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error 1507: Invalid UTF-8 sequence \\xC3 (\xC3) at byte index 1\n");

    std::string odd = write_file("convert_odd" + tag, std::string("A\0B", 3));
    r = run(std::string(KIVPROBE) + " convert utf16le utf8 < " + odd + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error 1500: Invalid UTF-16 string (odd byte count)\n");

    for (const char *args : {"utf8", "utf8 latin1", "utf7 utf8", "utf8 utf16 0xZZ", "utf8 utf16 -1",
                             "utf8 utf16 8 9"}) {
        r = run(std::string(KIVPROBE) + " convert " + args + " < /dev/null 2>/dev/null");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

// Output that cannot be written (a full device) is a failure said on standard error, whatever the
// command; a large conversion fails in its own write, the others when the output is flushed.
TEST(KivprobeConvert, OutputWriteFailureIsReported)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full not available";
    std::string big =
        write_file("convert_big" + std::to_string(getpid()), std::string(1 << 20, 'a') + "\n");
    const std::string fixture = std::string(KIV_FIXTURE_DIR) + "/engine/actualtext.pdf";
    struct row {
        std::string command, args;
    } rows[] = {
        {"convert", "utf8 utf16be < " + big},
        {"convert", "utf8 utf8 < /dev/null"},
        {"version", ""},
        {"text", fixture},
        {"tree", fixture + " 1"},
    };
    int checked = 0;
    for (const row &w : rows) {
        // standard error into the pipe, standard output to the full device
        std::string cmd =
            std::string(KIVPROBE) + " " + w.command + " " + w.args + " 2>&1 >/dev/full";
        run_result r = run(cmd);
        if (w.args == "utf8 utf8 < /dev/null") {
            // nothing to write: nothing fails
            EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
            EXPECT_EQ(r.out, "") << cmd;
        } else {
            EXPECT_EQ(r.status, 1) << cmd << "\n" << r.out;
            EXPECT_NE(r.out.find("kivprobe " + w.command + ": writing standard output failed"),
                      std::string::npos)
                << cmd << "\n"
                << r.out;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 5);
    // the conversion names the cause it saw
    run_result r =
        run(std::string(KIVPROBE) + " convert utf8 utf16be < " + big + " 2>&1 >/dev/full");
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
}

} // namespace
