// Reader contexts over bytes in memory or fixture files, for the reader's tests.
#ifndef KIV_TEST_RUX_FIXTURE_H
#define KIV_TEST_RUX_FIXTURE_H

#include "../../pdcore/tests/core_fixture.h"
#include "pc_logging.h"
#include "pi_istream.h"
#include "pi_nav.h"
#include "pi_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kivtest
{

struct MemFile {
    std::string data;
    size_t pos = 0;
    int reads = 0; // read calls, to see what the buffers save

    static size_t read(void *h, void *buf, size_t count)
    {
        auto *m = static_cast<MemFile *>(h);
        ++m->reads;
        size_t n = std::min(count, m->data.size() - std::min(m->pos, m->data.size()));
        memcpy(buf, m->data.data() + m->pos, n);
        m->pos += n;
        return n;
    }
    static int seek(void *h, int64_t off)
    {
        auto *m = static_cast<MemFile *>(h);
        if (off < 0 || static_cast<size_t>(off) > m->data.size())
            return -1;
        m->pos = static_cast<size_t>(off);
        return 0;
    }
};

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string fixture(const std::string &name)
{
    return read_file(std::string(KIV_FIXTURE_DIR) + "/pdf/" + name);
}

// A PDF of the objects, numbered from 1, with a classic cross-reference table and a trailer
// whose /Root is object root.
inline std::string pdf_from_objects(const std::vector<std::string> &objects, size_t root)
{
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offs;
    for (size_t i = 0; i < objects.size(); ++i) {
        offs.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t x = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offs) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " +
           std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    return out;
}

// Visits every item three times: in order, in reverse and in a scattered order (stride 37), so
// that a memo of the last reads is tried from every side. Returns the number of visits.
template <class Item, class Visit>
size_t visit_in_three_orders(const std::vector<Item> &items, Visit visit)
{
    for (const Item &e : items)
        visit(e);
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        visit(*it);
    for (size_t k = 0; k < items.size(); ++k)
        visit(items[(k * 37) % items.size()]);
    return 3 * items.size();
}

class RuxTest : public CoreTest
{
  protected:
    void TearDown() override
    {
        kiv_rux_delete(rux);
        CoreTest::TearDown();
    }

    // A source over text without the open sequence: the lexer alone, no cross-reference.
    void lex(const std::string &text)
    {
        mem.data = text;
        mem.pos = 0;
        rux = kiv_rux_new(core);
        rux_new_source(rux, "mem");
        rux_src_set_access(rux, &mem, static_cast<int64_t>(text.size()), MemFile::read,
                           MemFile::seek, nullptr);
        kiv_rux_src_seek_raw(rux, 0);
    }

    // Opens a PDF held in memory; returns the error number raised, 0 when it opened.
    int open(const std::string &pdf, int repair = rux_repair_auto)
    {
        mem.data = pdf;
        mem.pos = 0;
        rux = kiv_rux_new(core);
        return raised([&] {
            kiv_rux_src_make_callback(rux, &mem, static_cast<int64_t>(pdf.size()), MemFile::read,
                                      MemFile::seek, nullptr, nullptr, repair);
        });
    }

    int open_fixture(const std::string &name, int repair = rux_repair_auto)
    {
        return open(fixture(name), repair);
    }

    // The whole decoded data of a stream object; the error number goes to *err.
    std::string stream_data(int num, int flags = 0, int chunk = 4096, int *err = nullptr,
                            bool *opened = nullptr)
    {
        std::string out;
        bool ok = false;
        int e = raised([&] {
            kiv_rux_src_goto_obj(rux, num);
            rux_istream *is = kiv_rux_istr_open(rux, flags);
            ok = is != nullptr;
            struct closer {
                rux_istream *is;
                ~closer() { kiv_rux_istr_close(is); }
            } c{is};
            std::string buf(static_cast<size_t>(chunk), 0);
            for (int n; is && (n = kiv_rux_istr_read(is, buf.data(), chunk)) > 0;)
                out.append(buf.data(), static_cast<size_t>(n));
        });
        if (err)
            *err = e;
        if (opened)
            *opened = ok;
        return out;
    }

    // What the log classes (an option list's "classes" value) write while f runs.
    template <class F> std::string logged(const char *classes, F &&f)
    {
        char dir[] = "/tmp/kiv_rux_XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return "no temporary folder";
        const std::string log = std::string(dir) + "/log.txt";
        EXPECT_EQ(
            raised([&] {
                kiv_pdc_set_logg_options(
                    core,
                    ("header=false filename={" + log + "} classes {" + classes + "}").c_str());
            }),
            0);
        f();
        kiv_pdc_set_logg_options(core, "disable");
        std::string text = read_file(log);
        unlink(log.c_str());
        rmdir(dir);
        return text;
    }

    rux_context *rux = nullptr;
    MemFile mem;
};

} // namespace kivtest

#endif
