// kivprobe stream against qpdf over a sample of the corpus (tools/compare/compare_streams.py).
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace
{

std::string corpus_dir()
{
    const char *env = getenv("KIV_CORPUS_DIR");
    return env != nullptr && *env != 0 ? env : KIV_CORPUS_DIR;
}

TEST(StreamsAgainstQpdf, DecodedBytesAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf not installed";
    std::string cmd = "/usr/bin/python3 " KIV_FIXTURE_DIR
                      "/../../tools/compare/compare_streams.py " KIVPROBE " '" +
                      corpus_dir() + "' --step 12 --min-agreement 97";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr)
        fputs(line, stdout);
    int st = pclose(p);
    int rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (rc == 77)
        GTEST_SKIP() << "no corpus at " << corpus_dir();
    EXPECT_EQ(rc, 0) << "agreement with qpdf below 97%";
}

} // namespace
