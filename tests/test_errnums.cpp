// Every error number the code raises must exist in its component's table: an unknown number would
// end the process through the panic path instead of reporting the error.
#include "ft_font.h"
#include "kiv_engine.h"
#include "kiv_version.h"
#include "pc_core.h"
#include "pi_source.h"
#include "pp_errors.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// Works on source text, not on running code: it registers the tables in one core, collects the
// four-digit literals passed to the raising calls, then looks each one up in that core.
TEST(ErrorTables, EveryRaisedNumberIsInItsTable)
{
    pdc_core *core = kiv_pdc_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, KIV_PRODUCT_NAME,
                                      KIV_MAJOR_VERSION, KIV_FULL_VERSION);
    ASSERT_NE(core, nullptr);
    rux_context *rux = kiv_rux_new(core); // registers the reader's table
    ASSERT_NE(rux, nullptr);
    kiv_pdp_register_errtab(core);
    kiv_fnt_register_errtab(core);
    kiv_register_errtab(core);
    const fs::path root = fs::path(KIV_SOURCE_DIR);
    // kiv_pdc_error(core, 1234, ...), kiv_pdc_set_errmsg, push_errmsg, warning
    const char *const calls[] = {"kiv_pdc_error(",       "kiv_pdc_set_errmsg(",
                                 "kiv_pdc_push_errmsg(", "kiv_pdc_warning(",
                                 "kiv_rux_error(",       "kiv_rux_set_errmsg(",
                                 "kiv_pdp_scn_error(",   "kiv_fnt_set_cmap_errmsg("};
    std::set<int> used;
    int files = 0;
    for (const char *sub : {"libs", "tools", "sources"}) {
        // The directory iterator throws on a path that does not exist, so an absent folder is
        // passed over first.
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
                    // With no comma left in the file, no later occurrence of this name can have
                    // one either, so the search for it ends.
                    if (comma == std::string::npos)
                        break;
                    size_t d = text.find_first_not_of(" \t\n", comma + 1);
                    // The number is looked for after the call's first comma, on the next line if
                    // need be. In "kiv_pdc_error(core, 1234, x)" d is at the 1 and e at the comma
                    // after the 4, so e - d is 4 and 1234 is kept; a variable there gives e == d
                    // and is passed over.
                    size_t e = d == std::string::npos ? d : text.find_first_not_of("0123456789", d);
                    if (d != std::string::npos && e != std::string::npos && e - d == 4)
                        used.insert(std::stoi(text.substr(d, 4)));
                }
            }
        }
    }
    // With no file read, the set would be empty and the lookup loop below would pass without
    // checking anything.
    ASSERT_GT(files, 0);
    // the scan sees raises of every component
    for (int block : {1000, 4000, 6000, 7000, 8000}) {
        // The set is ordered, so for 4000 this finds the smallest number from 4000 up, which must
        // be below 5000.
        auto it = used.lower_bound(block);
        EXPECT_TRUE(it != used.end() && *it < block + 1000) << "no raise found in block " << block;
    }
    for (int n : used)
        EXPECT_TRUE(kiv_pdc_errnum_known(core, n)) << "error number " << n;
    // The reader was created on this core, so it is deleted first.
    kiv_rux_delete(rux);
    kiv_pdc_delete_core(core);
}

} // namespace
