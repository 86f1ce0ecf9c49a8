// The import of the host's tables: negotiation by the reported version and the fall-backs.
#include "fake_host.h"
#include "hostimport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace kivplugin;
using kivtest::FakeHost;

namespace
{

// Imports every table from the host; answers the version taken of each, by name.
std::map<std::string, std::uint32_t> import(const FakeHost &h, bool *ok)
{
    ImportedTables t{};
    *ok = ImportAllTables(h.Core(), t);
    std::map<std::string, std::uint32_t> out;
    for (std::size_t i = 0; i < t.size() && *ok; ++i) {
        out[kh::kTablesWanted[i].name] = t[i].version;
        // the host's own table of that name
        EXPECT_EQ(t[i].table, h.Core().get_table(kh::kTablesWanted[i].name, 0))
            << kh::kTablesWanted[i].name;
    }
    return out;
}

TEST(TableImport, ReportedVersionsWithANewSupportTable)
{
    FakeHost h;
    h.tableVersions["AcroView"] = 0x90000; // newer than wanted: the host's number is taken
    bool ok;
    auto v = import(h, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(v.size(), 15u);
    EXPECT_EQ(v["AcroView"], 0x90000u);
    EXPECT_EQ(v["Core"], 0x50000u);
    EXPECT_EQ(v["AcroSupport"], 0x80000u);
}

TEST(TableImport, MissingTableFails)
{
    for (const auto &w : kh::kTablesWanted) {
        FakeHost h;
        h.tableVersions.erase(w.name);
        bool ok;
        import(h, &ok);
        EXPECT_FALSE(ok) << w.name;
    }
}

TEST(TableImport, ReportedZeroFails)
{
    FakeHost h;
    h.unreportedTables = {"Cos"};
    bool ok;
    import(h, &ok);
    EXPECT_FALSE(ok);
}

TEST(TableImport, SupportReportingZeroForItself)
{
    FakeHost h;
    h.unreportedTables = {"AcroSupport"}; // read as version 0: the fall-backs decide
    bool ok;
    auto v = import(h, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(v["Cos"], 0x50001u);
    EXPECT_EQ(v["Core"], 0x50000u);
    EXPECT_EQ(v["PDSysFont"], 0x40000u);
}

TEST(TableImport, FallBacks)
{
    struct Case {
        const char *table;
        std::uint32_t hostVersion;
        std::uint32_t supportVersion;
        std::uint32_t expected;
    } cases[] = {
        // support below 0x60000: fall-backs not below the wanted version, in order
        {"Core", 0x50001, 0x50000, 0x50001},
        {"Core", 0x50000, 0x50000, 0x50000},
        {"Macintosh", 0x20002, 0x50000, 0x20002},
        {"Macintosh", 0x40000, 0x50000, 0x40000},
        {"PDSysFont", 0x40005, 0x50000, 0x40005},
        // no fall-back fits: found without a version, taken at the first fall-back below
        {"Cos", 0x60000, 0x50000, 0x50001},
        {"Cos", 0x20000, 0x50000, 0x50001},
        {"Core", 0x40005, 0x50000, 0x40005},
        {"Macintosh", 0x20001, 0x50000, 0x20001},
        // a lower version with a new support table: the reported number is not used
        {"AcroView", 0x50000, 0x80000, 0x50001},
        {"Core", 0x40000, 0x80000, 0x40005},
    };
    int n = 0;
    for (const auto &c : cases) {
        FakeHost h;
        h.tableVersions[c.table] = c.hostVersion;
        h.tableVersions["AcroSupport"] = c.supportVersion;
        bool ok;
        auto v = import(h, &ok);
        if (std::strcmp(c.table, "AcroSupport") != 0) {
            ASSERT_TRUE(ok) << c.table;
            EXPECT_EQ(v[c.table], c.expected) << c.table << " at " << std::hex << c.hostVersion
                                              << " support " << c.supportVersion;
        }
        ++n;
    }
    EXPECT_EQ(n, 11);
}

TEST(TableImport, SupportBelowTheReportingVersion)
{
    FakeHost h;
    h.tableVersions["AcroSupport"] = 0x50000; // not found at 0x60000: no reported versions
    bool ok;
    auto v = import(h, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(v["Core"], 0x50000u); // the first fall-back the host has
    EXPECT_EQ(v["AcroView"], 0x50001u);
    EXPECT_EQ(v["AcroSupport"], 0x50001u);
    EXPECT_EQ(v["Macintosh"], 0x20002u);
    EXPECT_EQ(v["PDSysFont"], 0x40000u);
}

} // namespace

// The plug-in takes its tables by name: the names it asks for stand where the wanted list has them.
static_assert(TableIndex("Core") == 0 && TableIndex("Cos") == 1 && TableIndex("AcroView") == 7 &&
              TableIndex("AcroSupport") == 14);
