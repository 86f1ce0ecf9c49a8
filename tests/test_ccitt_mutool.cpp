// kivprobe stream against MuPDF's fax decoder over the corpus's CCITTFaxDecode streams and the
// fax fixtures (tools/compare/compare_ccitt.py).
#include "run_command.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(CcittAgainstMutool, DecodedRowsAgree)
{
    if (system("mutool -v > /dev/null 2>&1") != 0 || system("qpdf --version > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "mutool (mupdf-tools) or qpdf not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_FIXTURE_DIR
                                     "/../../tools/compare/compare_ccitt.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() + "' " KIV_FIXTURE_DIR);
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "mutool or qpdf not installed";
    EXPECT_EQ(rc, 0) << "a fax stream decodes otherwise than with mutool";
}

} // namespace
