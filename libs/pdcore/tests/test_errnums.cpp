// Every core error number the code raises must exist in the core table: an unknown number would
// end the process through the panic path instead of reporting the error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core_fixture.h"

namespace {

using kivtest::CoreTest;
namespace fs = std::filesystem;

// Works on the source text, not on calls made at run time, so a number counts even if no test ever
// reaches the code that raises it. Collecting into a set first means a number raised in many
// places is looked up once.
TEST_F(CoreTest, EveryRaisedCoreNumberIsInTheTable)
{
    const fs::path root = fs::path(KIV_SOURCE_DIR);
    // kiv_pdc_error(core, 1234, ...), kiv_pdc_set_errmsg, push_errmsg, warning
    const char *const calls[] = {"kiv_pdc_error(", "kiv_pdc_set_errmsg(", "kiv_pdc_push_errmsg(",
                                 "kiv_pdc_warning("};
    std::set<int> used;
    int files = 0;
    for (const char *sub : {"libs", "tools", "sources"}) {
        if (!fs::exists(root / sub))
            continue;
        for (const auto &e : fs::recursive_directory_iterator(root / sub)) {
            if (!e.is_regular_file() || e.path().extension() != ".cpp")
                continue;
            if (e.path().parent_path().filename() == "tests")
                continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            std::string text = ss.str();
            ++files;
            for (const char *name : calls) {
                for (size_t pos = text.find(name); pos != std::string::npos;
                     pos = text.find(name, pos + 1)) {
                    size_t comma = text.find(',', pos);
                    if (comma == std::string::npos)
                        break;
                    size_t d = text.find_first_not_of(" \t\n", comma + 1);
                    // The number is the run of digits after the first comma: in "(core, 1952, ..."
                    // d is at the 1 and e at the next comma, so e - d is 4. A named constant or a
                    // declaration gives a run of length 0 and is passed over.
                    size_t e = d == std::string::npos ? d : text.find_first_not_of("0123456789", d);
                    if (d != std::string::npos && e != std::string::npos && e - d == 4)
                        used.insert(std::stoi(text.substr(d, 4)));
                }
            }
        }
    }
    // With a wrong root no file would be found, and the loop below would pass without checking
    // anything.
    ASSERT_GT(files, 0);
    ASSERT_FALSE(used.empty());
    for (int n : used) {
        if (n >= 1000 && n < 2000) {
            EXPECT_TRUE(kiv_pdc_errnum_known(core, n)) << "error number " << n;
        }
    }
}

}  // namespace
