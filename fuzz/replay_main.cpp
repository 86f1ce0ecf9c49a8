// Replays saved fuzz inputs through a fuzz target as an ordinary test: every file (recursively)
// under each argument directory, or the argument files themselves. Exit 0 when all inputs ran;
// 1 when an argument names nothing that exists or no input was found at all (a replay of nothing
// checks nothing).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

static void run_file(const fs::path &p, int &count)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    ++count;
}

int main(int argc, char **argv)
{
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            for (const auto &e : fs::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file())
                    run_file(e.path(), count);
        } else if (fs::is_regular_file(arg, ec)) {
            run_file(arg, count);
        } else {
            fprintf(stderr, "no inputs at %s\n", argv[i]);
            return 1;
        }
    }
    printf("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
