// Real files of the shared corpus (a quarter in CI, all with KIV_CORPUS_STEP=1) are opened and
// walked object by object: no crash, no hang.
#include "../../../tests/required_here.h"
#include "pi_page.h"
#include "pi_transparency.h"
#include "rux_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int SHARDS = 16;
// The work done on one file is bounded by counts, not by time, so that every machine walks the
// same objects: a file may claim far more objects or pages than it holds.
constexpr int OBJECT_BUDGET = 1 << 17;     // object numbers visited
constexpr int PAGE_BUDGET = 1 << 12;       // pages searched for transparency
constexpr int64_t STREAM_BUDGET = 8 << 20; // decoded bytes read of one stream

// The build's corpus folder, or the one named by the environment variable KIV_CORPUS_DIR.
std::string corpus_dir()
{
    const char *env = getenv("KIV_CORPUS_DIR");
    return env != nullptr && *env != 0 ? env : KIV_CORPUS_DIR;
}

std::vector<fs::path> corpus_files()
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(corpus_dir(), ec))
        if (e.is_regular_file() && e.path().extension() == ".pdf")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class CorpusWalk : public kivtest::RuxTest, public ::testing::WithParamInterface<int>
{
  protected:
    void SetUp() override { RuxTest::SetUp(); }

    // Returns the number of stream objects read through.
    int walk(const fs::path &path)
    {
        if (open(kivtest::read_file(path.string())) != 0)
            return -1;
        int streams = 0;
        int n = std::min(kiv_rux_src_get_props(rux)->n_objects, OBJECT_BUDGET);
        std::vector<char> buf(65536);
        for (int num = 1; num < n; ++num) {
            raised([&] {
                if (!kiv_rux_src_goto_obj(rux, num) || kiv_rux_src_ctok(rux) != rux_tok_dict_open)
                    return;
                rux_fileloc dict;
                kiv_rux_src_get_loc(rux, &dict);
                rux_src_skip_here(rux);
                if (kiv_rux_src_ctok(rux) != rux_tok_stream)
                    return;
                kiv_rux_src_set_loc(rux, &dict);
                rux_istream *is = kiv_rux_istr_open(rux, rux_istr_partial);
                struct closer {
                    rux_istream *is;
                    ~closer() { kiv_rux_istr_close(is); }
                } c{is};
                ++streams;
                int64_t total = 0;
                for (int got;
                     total < STREAM_BUDGET && (got = kiv_rux_istr_read(is, buf.data(), 65536)) > 0;)
                    total += got;
            });
        }
        return streams;
    }

    // Searches every page of the open document for transparency, annotations included;
    // returns the pages searched and counts those where something was found.
    int search_pages(int *found)
    {
        zolt_scope zs(core, rux);
        int pages = std::min(kiv_rux_src_get_props(rux)->page_count, PAGE_BUDGET);
        int searched = 0;
        for (int i = 0; i < pages; ++i, ++searched) {
            int kind = 0;
            raised([&] { kind = kiv_rux_pg_has_transparency(rux, zs.z, i, 1); });
            *found += kind != 0;
        }
        return searched;
    }
};

TEST_P(CorpusWalk, OpensAndWalksEveryObject)
{
    std::vector<fs::path> files = corpus_files();
    if (files.empty())
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << corpus_dir();
    int opened = 0;
    int failed = 0;
    int pages = 0;
    int transparent = 0;
    int streams = 0;
    // CI walks a quarter of the corpus (blocks of SHARDS files, one in four); KIV_CORPUS_STEP=1
    // (scripts/corpus.sh) walks all of it
    const char *env = getenv("KIV_CORPUS_STEP");
    const size_t step = static_cast<size_t>(env != nullptr && atoi(env) > 0 ? atoi(env) : 4);
    for (size_t i = static_cast<size_t>(GetParam()); i < files.size(); i += SHARDS * step) {
        SCOPED_TRACE(files[i].string());
        int r = walk(files[i]);
        (r < 0 ? failed : opened)++;
        if (r >= 0) {
            streams += r;
            pages += search_pages(&transparent);
        }
        kiv_rux_delete(rux);
        rux = nullptr;
    }
    RecordProperty("opened", opened);
    RecordProperty("not_opened", failed);
    printf("shard %d: %d opened, %d refused with an error; %d streams read; %d pages searched for "
           "transparency, found on %d\n",
           GetParam(), opened, failed, streams, pages, transparent);
    // a reader that refused every file, or read nothing of those it opened, fails here; about
    // one file in forty of the corpus is damaged beyond repair on purpose
    EXPECT_GE(opened + failed, static_cast<int>(files.size() / (SHARDS * step * 2)))
        << "too few files walked";
    EXPECT_GE(opened * 100, (opened + failed) * 90) << "fewer than 90% of the files opened";
    EXPECT_GT(streams, opened) << "hardly any streams read";
    EXPECT_GT(pages, opened) << "hardly any pages searched";
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusWalk, ::testing::Range(0, SHARDS));

} // namespace
