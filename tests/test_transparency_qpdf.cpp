// kivprobe transparency against a search over the objects qpdf prints, over a sample of the
// corpus (tests/compare_transparency.py): every page both answer must agree.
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

TEST(TransparencyAgainstQpdf, PagesAgree)
{
    if (system("qpdf --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "qpdf not installed";
    std::string cmd = "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_transparency.py " KIVPROBE
                      " '" +
                      corpus_dir() + "' --step 6 --max-pages 4 --budget 300 --strict -v";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024];
    while (fgets(line, sizeof line, p) != nullptr)
        fputs(line, stdout);
    int st = pclose(p);
    int rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (rc == 77)
        GTEST_SKIP() << "no corpus at " << corpus_dir();
    EXPECT_EQ(rc, 0) << "a page where kivprobe and the object search disagree";
}

} // namespace
