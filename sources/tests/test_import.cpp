// The import of the host's tables: negotiation by the reported version and the fall-backs.
#include "hostimport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using namespace kivplugin;

namespace
{

// A host: each table has a real version; asking for a higher one finds nothing.
struct FakeHost {
    std::map<std::string, std::uint32_t> versions;
    std::map<std::string, int> storage; // one address per table
    std::set<std::string> unreported;   // the support table answers 0 for these
};
FakeHost *host = nullptr;
kh::SupportTable support;
kh::CoreTable core;

const void *get_table(const char *name, std::uint32_t version)
{
    auto it = host->versions.find(name);
    if (it == host->versions.end() || it->second < version)
        return nullptr;
    if (std::strcmp(name, "AcroSupport") == 0)
        return &support;
    return &host->storage[name];
}

std::uint32_t table_version(const void *t)
{
    if (t == &support)
        return host->unreported.count("AcroSupport") ? 0 : host->versions["AcroSupport"];
    for (auto &[name, cell] : host->storage)
        if (&cell == t)
            return host->unreported.count(name) ? 0 : host->versions[name];
    return 0;
}

FakeHost full_host()
{
    FakeHost h;
    for (const auto &w : kh::kTablesWanted)
        h.versions[w.name] = w.version;
    return h;
}

std::map<std::string, std::uint32_t> import(FakeHost &h, bool *ok)
{
    host = &h;
    core = {};
    core.get_table = get_table;
    support.table_version = table_version;
    ImportedTable t[15];
    *ok = ImportAllTables(core, t);
    std::map<std::string, std::uint32_t> out;
    for (int i = 0; i < 15 && *ok; ++i)
        out[kh::kTablesWanted[i].name] = t[i].version;
    return out;
}

TEST(TableImport, ReportedVersionsWithANewSupportTable)
{
    FakeHost h = full_host();
    h.versions["AcroView"] = 0x90000; // newer than wanted: the host's number is taken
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
        FakeHost h = full_host();
        h.versions.erase(w.name);
        bool ok;
        import(h, &ok);
        EXPECT_FALSE(ok) << w.name;
    }
}

TEST(TableImport, ReportedZeroFails)
{
    FakeHost h = full_host();
    h.unreported = {"Cos"};
    bool ok;
    import(h, &ok);
    EXPECT_FALSE(ok);
}

TEST(TableImport, SupportReportingZeroForItself)
{
    FakeHost h = full_host();
    h.unreported = {"AcroSupport"}; // read as version 0: the fall-backs decide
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
        FakeHost h = full_host();
        h.versions[c.table] = c.hostVersion;
        h.versions["AcroSupport"] = c.supportVersion;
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
    FakeHost h = full_host();
    h.versions["AcroSupport"] = 0x50000; // not found at 0x60000: no reported versions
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
