// A reader context over a fixture PDF read from disk into memory.
#ifndef KIV_TEST_PAGE_FIXTURE_H
#define KIV_TEST_PAGE_FIXTURE_H

#include "../../pdcore/tests/core_fixture.h"
#include "pi_source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace kivtest
{

// Opens PDFs held in a string through read and seek callbacks. open_fixture loads a file and
// passes it to open_bytes, which replaces the earlier reader and hands over the test object as
// callback handle. The callbacks share data and pos, so data must stay unchanged while rux reads.
class PdfTest : public CoreTest
{
  protected:
    void TearDown() override
    {
        // The reader was made from core, so it goes before the base class's teardown.
        kiv_rux_delete(rux);
        CoreTest::TearDown();
    }

    static std::string slurp(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // Opens tests/fixtures/<dir>/<name>; returns the error number raised, 0 when it opened.
    int open_fixture(const std::string &dir, const std::string &name, int repair = rux_repair_auto)
    {
        data = slurp(std::string(KIV_FIXTURE_DIR) + "/" + dir + "/" + name);
        EXPECT_FALSE(data.empty()) << name;
        return open_bytes(data, repair);
    }

    int open_bytes(const std::string &pdf, int repair = rux_repair_auto)
    {
        // pdf may be data itself (from open_fixture); std::string allows that self-assignment.
        data = pdf;
        pos = 0;
        kiv_rux_delete(rux);
        rux = kiv_rux_new(core);
        return raised([&] {
            kiv_rux_src_make_callback(rux, this, static_cast<int64_t>(data.size()), read, seek,
                                      nullptr, nullptr, repair);
        });
    }

    rux_context *rux = nullptr;
    std::string data;
    size_t pos = 0;

  private:
    static size_t read(void *h, void *buf, size_t count)
    {
        auto *t = static_cast<PdfTest *>(h);
        // Cut to what is left: with 10 bytes, pos 8 and count 4, n is 2.
        size_t n = std::min(count, t->data.size() - std::min(t->pos, t->data.size()));
        memcpy(buf, t->data.data() + t->pos, n);
        t->pos += n;
        return n;
    }
    static int seek(void *h, int64_t off)
    {
        auto *t = static_cast<PdfTest *>(h);
        // An offset equal to the size is accepted; a read there returns 0.
        if (off < 0 || static_cast<size_t>(off) > t->data.size())
            return -1;
        t->pos = static_cast<size_t>(off);
        return 0;
    }
};

} // namespace kivtest

#endif
