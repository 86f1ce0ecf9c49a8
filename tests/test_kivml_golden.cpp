// kivprobe kivml: the golden files (tests/fixtures/kivml/golden, written by its regen_golden.sh
// and checked by eye), the version-3 schema against them and against a broken copy, and a
// sample of the corpus checked by tests/compare_kivml.py with its floors.
#include "run_command.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace
{

const std::string golden_dir = KIV_SOURCE_DIR "/tests/fixtures/kivml/golden/";
const std::string schema = KIV_SOURCE_DIR "/tests/kivml3.xsd";

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The kivprobe kivml arguments of a CASES line, split as regen_golden.sh splits them.
std::string probe_args(const std::string &args)
{
    const size_t p = args.find("--pageopt ");
    if (p == std::string::npos)
        return args;
    return args.substr(0, p) + "--pageopt " + quoted(args.substr(p + 10));
}

// The temporary output file's name, as regen_golden.sh writes it.
std::string normalised(std::string s)
{
    const std::string stem = "/tmp/kivprobe-kivml-";
    for (size_t p = s.find(stem); p != std::string::npos; p = s.find(stem, p + 1))
        if (p + stem.size() + 6 <= s.size())
            s.replace(p + stem.size(), 6, "XXXXXX");
    return s;
}

bool have_xmllint() { return system("xmllint --version > /dev/null 2>&1") == 0; }

TEST(KivmlGolden, ProbeOutputMatches)
{
    std::ifstream cases(golden_dir + "CASES");
    std::string line;
    int compared = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab);
        kivtest::run_result r =
            kivtest::run_command("cd " KIV_SOURCE_DIR " && TMPDIR=/tmp " KIVPROBE " kivml " +
                                 probe_args(line.substr(tab + 1)) + " --clock D:20260102030405Z");
        const std::string out = normalised(r.out);
        const std::string want = slurp(golden_dir + name);
        ASSERT_FALSE(want.empty()) << name;
        EXPECT_EQ(out, want) << name << ": regenerate only after checking the difference";
        if (have_xmllint()) {
            const std::string lint = name.find("_v3") != std::string::npos
                                         ? "xmllint --noout --schema " + schema + " "
                                         : "xmllint --noout ";
            EXPECT_EQ(system((lint + golden_dir + name + " 2>/dev/null").c_str()), 0) << name;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 4);
}

// The schema is no test that cannot fail: a wrong attribute value, an unknown element and an
// element out of place are refused.
TEST(KivmlGolden, SchemaRefusesBrokenDocuments)
{
    if (!have_xmllint())
        GTEST_SKIP() << "xmllint not installed";
    const std::string good = slurp(golden_dir + "docinfo_v3.kivml");
    ASSERT_FALSE(good.empty());
    struct row {
        const char *from, *to;
    };
    const row rows[] = {
        {"granularity=\"word\"", "granularity=\"words\""},
        {"<Text> Hello </Text>", "<Txt> Hello </Txt>"},
        {"box=\"[20.00 150.00 47.34 162.00]\"", "box=\"[20.00 150.00 47.34]\""},
        {"<CustomBinary key=\"Bin\">00ff10</CustomBinary>",
         "<CustomBinary key=\"Bin\">00fg10</CustomBinary>"},
        {"<Pages>\n", "<Pages>\n<Options>x</Options>\n"},
    };
    int refused = 0;
    for (const row &r : rows) {
        std::string bad = good;
        const size_t p = bad.find(r.from);
        ASSERT_NE(p, std::string::npos) << r.from;
        bad.replace(p, strlen(r.from), r.to);
        const std::string path = "/tmp/kivml-schema-" + std::to_string(getpid()) + ".kivml";
        std::ofstream(path, std::ios::binary) << bad;
        int rc =
            system(("xmllint --noout --schema " + schema + " " + path + " 2>/dev/null").c_str());
        unlink(path.c_str());
        EXPECT_NE(rc, 0) << r.to;
        refused += rc != 0;
    }
    EXPECT_EQ(refused, 5);
}

TEST(KivmlGolden, ProbeExitStatus)
{
    kivtest::run_result missing = kivtest::run_command(KIVPROBE " kivml /nonexistent.pdf 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.substr(0, 6), "error ");
    kivtest::run_result locked = kivtest::run_command(
        KIVPROBE " kivml " KIV_SOURCE_DIR "/tests/fixtures/kivml/encrypted.pdf 2>&1");
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.out.find("error 8104"), std::string::npos) << locked.out;
    kivtest::run_result open =
        kivtest::run_command(KIVPROBE " kivml " KIV_SOURCE_DIR
                                      "/tests/fixtures/kivml/encrypted.pdf --password kivml-user");
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.out.find("kivml-user"), std::string::npos);
    EXPECT_NE(open.out.find("<Title>Secret title</Title>"), std::string::npos);
}

TEST(KivmlGolden, CorpusSample)
{
    if (system("pdfinfo -v > /dev/null 2>&1") != 0 || !have_xmllint())
        GTEST_SKIP() << "pdfinfo or xmllint not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                     "/tests/compare_kivml.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() +
                                     "' --step 9 --max-pages 2 --budget 600 --jobs 2 --strict"
                                     " --schema " +
                                     schema + " --min-files 100 --min-words 0.99 --min-info 0.99");
    if (rc == 77)
        GTEST_SKIP() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a figure below its floor, too few files, or a crash";
}

} // namespace
