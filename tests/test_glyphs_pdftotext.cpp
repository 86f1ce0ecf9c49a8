// kivprobe glyphs against pdftotext -raw over a sample of the corpus (tests/compare_glyphs.py):
// the characters of each page compared as multisets. The floor is the similarity the engine
// reaches today (README), so that a fault in the content pages, the tracker or the font
// dictionary parser shows as a drop.
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(GlyphsAgainstPdftotext, CharactersAgree)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext not installed";
    setenv("KIVRESOURCEFILE", KIV_BUILD_DIR "/kiv.upr", 1);
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                     "/tests/compare_glyphs.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() +
                                     "' --step 40 --max-pages 1 --budget 1800 --jobs 2 --strict"
                                     " --min-mean 0.90");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "mean similarity below the floor, no page compared, or a crash";
}

} // namespace
