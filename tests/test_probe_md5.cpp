// kivprobe md5 against md5sum on files of sizes around the padding boundaries and a large one.
#include "run_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace
{

namespace fs = std::filesystem;

using kivtest::run;

// The directory name carries the process id, so test processes running at the same time do not
// delete each other's files.
class ProbeMd5 : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kiv_md5_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write_file(size_t size)
    {
        fs::path path = dir / ("f" + std::to_string(size));
        std::ofstream out(path, std::ios::binary);
        // The seed depends on the size alone, so a size gives the same bytes in each run. It must
        // not be 0, where the xorshift steps below would stay; the sizes used here are too small
        // to wrap it.
        uint32_t x = 2463534242u + static_cast<uint32_t>(size);
        std::string chunk;
        for (size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            chunk += static_cast<char>(x);
            if (chunk.size() == 65536) {
                out << chunk;
                chunk.clear();
            }
        }
        out << chunk;
        return path;
    }

    fs::path dir;
};

TEST_F(ProbeMd5, EqualsMd5sum)
{
    // MD5 appends one byte and an 8-byte length and fills up to 64: 55 + 1 + 8 = 64 still fits one
    // block, while 56 needs a second. 65536 is also the chunk size of write_file, whose last write
    // is then empty.
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 65536, 65537, 5 * 1024 * 1024 + 3}) {
        fs::path f = write_file(size);
        int status = 0;
        std::string ours = run(std::string(KIVPROBE) + " md5 '" + f.string() + "'", &status);
        ASSERT_EQ(status, 0) << size;
        std::string ref = run("md5sum '" + f.string() + "'", &status);
        ASSERT_EQ(status, 0);
        ASSERT_GE(ref.size(), 32u);
        EXPECT_EQ(ours, ref.substr(0, 32) + "\n") << "size " << size;
    }
}

TEST_F(ProbeMd5, MissingFileAndUsage)
{
    int status = 0;
    std::string out = run(
        std::string(KIVPROBE) + " md5 '" + (dir / "nope").string() + "' 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.rfind("error 1016: ", 0), 0u) << out;

    // Without a file argument the status is 2, apart from the 1 of a file that cannot be read.
    run(std::string(KIVPROBE) + " md5 2>/dev/null", &status);
    EXPECT_EQ(status, 2);
}

} // namespace
