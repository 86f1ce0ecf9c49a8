// A core plus a private temporary directory that is removed afterwards.
#ifndef KIV_TEST_FILE_FIXTURE_H
#define KIV_TEST_FILE_FIXTURE_H

#include "core_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kivtest
{

class FileTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        std::string tmpl = (std::filesystem::temp_directory_path() / "kivfileXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        CoreTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Writes bytes to dir/name (creating folders) and returns the full path.
    std::string put(const std::string &name, const std::string &bytes)
    {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string path(const std::string &name) const
    {
        return (std::filesystem::path(dir) / name).string();
    }

    std::string dir;
};

} // namespace kivtest

#endif
