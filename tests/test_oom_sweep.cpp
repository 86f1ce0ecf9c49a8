// Out-of-memory paths: a job runs with allocation N failing, for every N up to the number of
// allocations the job makes (an evenly spread sample when there are more). Every such run must
// end with error 1000, and the core must then be deleted with every block returned.
#include "checks_held.h"
#include "ft_fontfile.h"
#include "ft_type1.h"
#include "pc_core.h"
#include "pc_logging.h"
#include "pc_optparse.h"
#include "pc_resource.h"
#include "pc_string.h"
#include "pc_unicode.h"
#include "pc_xmp.h"
#include "pi_istream.h"
#include "pi_nav.h"
#include "pi_page.h"
#include "pi_source.h"
#include "pi_source_impl.h"
#include "pi_zolt.h"
#include "pp_errors.h"
#include "pp_parse.h"
#include "run_command.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr long SAMPLE = 200; // runs per job at most

// Counts the allocations after it is armed and fails the one numbered fail_at (from 0).
struct counting_alloc {
    bool armed = false;
    long count = 0;
    long fail_at = -1;
    long live = 0;
    std::map<void *, std::string> blocks; // live blocks and the caller that asked for them

    std::string leaked() const
    {
        std::string s;
        for (const auto &b : blocks)
            s += " " + b.second;
        return s;
    }

    std::string failed; // the caller whose request failed

    bool fail(const char *caller)
    {
        if (!armed || count++ != fail_at)
            return false;
        failed = caller != nullptr ? caller : "?";
        return true;
    }
    static void *do_malloc(void *opaque, size_t size, const char *caller)
    {
        auto *a = static_cast<counting_alloc *>(opaque);
        if (a->fail(caller))
            return nullptr;
        void *p = malloc(size);
        if (p != nullptr) {
            ++a->live;
            a->blocks[p] = caller != nullptr ? caller : "?";
        }
        return p;
    }
    static void *do_realloc(void *opaque, void *mem, size_t size, const char *caller)
    {
        auto *a = static_cast<counting_alloc *>(opaque);
        if (a->fail(caller))
            return nullptr;
        void *p = realloc(mem, size);
        if (p != nullptr) {
            if (mem == nullptr)
                ++a->live;
            a->blocks.erase(mem);
            a->blocks[p] = caller != nullptr ? caller : "?";
        }
        return p;
    }
    static void do_free(void *opaque, void *mem)
    {
        auto *a = static_cast<counting_alloc *>(opaque);
        if (mem != nullptr) {
            --a->live;
            a->blocks.erase(mem);
        }
        free(mem);
    }
};

using job = std::function<void(pdc_core *)>;

struct run_result {
    long allocations = 0; // made by the job
    int errnum = 0;       // raised by the job, 0 for none
    long live_after = 0;  // blocks still out after the core was deleted
    std::string leaked;   // their callers
    std::string message;  // of the error raised
    std::string failed;   // the caller whose allocation failed
};

// One run of the job on a fresh core with allocation fail_at failing (-1: none).
run_result run_once(const job &setup, const job &body, long fail_at)
{
    counting_alloc a;
    pdc_core *core =
        kiv_pdc_new_core(nullptr, counting_alloc::do_malloc, counting_alloc::do_realloc,
                         counting_alloc::do_free, &a, "KIV", "4", "4.1");
    run_result r;
    if (core == nullptr) {
        r.errnum = -1;
        return r;
    }
    if (setup)
        setup(core);
    a.fail_at = fail_at;
    a.armed = true;
    if (kiv_pdc_try(core, [&] { body(core); }) != 0) {
        r.errnum = kiv_pdc_get_errnum(core);
        r.message = kiv_pdc_get_errmsg(core);
    }
    a.armed = false;
    r.allocations = a.count;
    kiv_pdc_delete_core(core);
    r.live_after = a.live;
    r.leaked = a.leaked();
    r.failed = a.failed;
    return r;
}

// Runs the job once freely, then with each allocation (or a sample of them, at most `sample`
// runs) failing in turn. Returns the number of failing runs made.
long sweep(const std::string &what, const job &setup, const job &body, long sample = SAMPLE)
{
    SCOPED_TRACE(what);
    run_result free_run = run_once(setup, body, -1);
    EXPECT_EQ(free_run.errnum, 0) << "the job itself fails: " << free_run.message;
    EXPECT_EQ(free_run.live_after, 0);
    long total = free_run.allocations;
    long step = total <= sample ? 1 : (total + sample - 1) / sample;
    long runs = 0;
    for (long n = 0; n < total; n += step, ++runs) {
        run_result r = run_once(setup, body, n);
        EXPECT_EQ(r.errnum, 1000) << "allocation " << n << " of " << total << " (" << r.failed
                                  << "): " << r.message;
        EXPECT_EQ(r.live_after, 0) << "allocation " << n << " of " << total << ":" << r.leaked;
        if (r.errnum != 1000 || r.live_after != 0)
            break; // the first fault says enough
    }
    return runs;
}

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// ---- the parsers of the core -----------------------------------------------------------------

TEST(OutOfMemory, OptionListsWithLoggingOptions)
{
    const char *text = "filename=kiv.log flush=true remove classes={api=2 filesearch=1}";
    sweep("options", nullptr, [&](pdc_core *core) {
        pdc_optionlist *list = kiv_pdc_parse_optionlist(core, text, pdc_logg_options, 1);
        pdc_optionlist_guard guard{core, list};
        char name[1025];
        kiv_pdc_get_optvalues("filename", list, name, nullptr);
        char *masked = kiv_pdc_mask_optlist(core, text, pdc_logg_options);
        kiv_pdc_free_tmp(core, masked);
    });
}

TEST(OutOfMemory, ResourceFileFromVirtualFile)
{
    static const char upr[] = "PS-Resources-1.0\n.\nSearchPath\n/nonexistent\n.\nCMap\n"
                              "UniJIS-UTF16-H=UniJIS-UTF16-H\n.\nFontAFM\nA=a.afm\nB=b.afm\n.\n";
    sweep("upr", nullptr, [&](pdc_core *core) {
        kiv_pdc__create_pvf(core, "oom.upr", upr, sizeof upr - 1, nullptr);
        kiv_pdc_set_resourcefile(core, "oom.upr");
        kiv_pdc_read_resourcefile(core, nullptr);
        if (kiv_pdc_find_resource(core, "FontAFM", "B") == nullptr)
            kiv_pdc_error(core, 1218, "B", nullptr, nullptr, nullptr);
    });
}

TEST(OutOfMemory, XmpPacket)
{
    static const char xmp[] =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
        "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'><pdfaid:part>1</pdfaid:part>"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Title</rdf:li></rdf:Alt></dc:title>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    sweep("xmp", nullptr, [&](pdc_core *core) {
        pdc_xmp_packet *packet = kiv_pdc_xmp_create_packet(core, 0, 1, 1, 0, 0);
        struct owner {
            pdc_xmp_packet *p;
            ~owner() { kiv_pdc_xmp_delete_packet(p); }
        } own{packet};
        kiv_pdc_xmp_add_xml_to_packet(packet, 0x20002, xmp, sizeof xmp - 1, nullptr);
        (void)kiv_pdc_xmp_get_entry_value(packet, "part", "pdfaid");
    });
}

TEST(OutOfMemory, TextConversions)
{
    static const char text[] = "\xFE\xFF\x00K\x00I\x00V\xD8\x3D\xDE\x00\x00&\x00#\x00x\x00"
                               "4\x00"
                               "1\x00;";
    const int outformats[] = {pdc_utf8, pdc_utf16be, pdc_utf32, pdc_bytes};
    sweep("utf", nullptr, [&](pdc_core *core) {
        for (int outformat : outformats) {
            int produced = outformat;
            char *out = nullptr;
            int outlen = 0;
            kiv_pdc_convert_string(core, pdc_auto, 0, nullptr, nullptr, text, sizeof text - 1,
                                   &produced, nullptr, &out, &outlen,
                                   PDC_CONV_WITHBOM | PDC_CONV_HTMLCHAR, true);
            kiv_pdc_free(core, out);
        }
    });
}

// ---- documents: open, then every page's record and content -----------------------------------

struct mem_file {
    const std::string *data;
    size_t pos = 0;
    static size_t read(void *h, void *buf, size_t count)
    {
        auto *m = static_cast<mem_file *>(h);
        size_t n = std::min(count, m->data->size() - std::min(m->pos, m->data->size()));
        memcpy(buf, m->data->data() + m->pos, n);
        m->pos += n;
        return n;
    }
    static int seek(void *h, int64_t off)
    {
        auto *m = static_cast<mem_file *>(h);
        if (off < 0 || static_cast<size_t>(off) > m->data->size())
            return -1;
        m->pos = static_cast<size_t>(off);
        return 0;
    }
};

// What read_document met: the document's page count and the pages passed over.
struct pages_met {
    int count = 0;
    std::vector<int> passed_over; // could not be read, or have no content
};

// Opens the document, numbers the pages as destinations are numbered (as a reader that lists
// the bookmarks first) and reads every page's content to the end; raises what opening raises and
// running out of memory. A page that cannot be read is passed over, as a document's reader passes
// over it (and noted in met, when given).
void read_document(pdc_core *core, const std::string &pdf, const char *password,
                   pages_met *met = nullptr)
{
    mem_file mem{&pdf};
    struct rux_owner {
        rux_context *rux;
        ~rux_owner() { kiv_rux_delete(rux); }
    } own{kiv_rux_new(core)};
    rux_context *rux = own.rux;
    kiv_rux_src_make_callback(rux, &mem, static_cast<int64_t>(pdf.size()), mem_file::read,
                              mem_file::seek, nullptr, password, rux_repair_auto);
    kiv_rux_pg_oid2num(rux, 0);
    int pages = kiv_rux_src_get_props(rux)->page_count;
    if (met != nullptr)
        met->count = pages;
    for (int n = 1; n <= pages; ++n) {
        rux_page *page = nullptr;
        if (kiv_pdc_try(core, [&] { page = kiv_rux_get_page(rux, n); }) &&
            kiv_pdc_get_errnum(core) == 1000)
            kiv_pdc_rethrow(core);
        if (page == nullptr || !kiv_rux_src_loc_valid(&page->contents_loc)) {
            if (met != nullptr)
                met->passed_over.push_back(n);
            continue;
        }
        rux_box box;
        kiv_rux_pg_getbox(rux, &box, page, rux_box_crop);
        int unsupported = 0;
        rux_istream *is =
            kiv_rux_istr_contents(rux, &page->contents_loc, &unsupported, rux_istr_separate);
        if (is == nullptr) {
            if (met != nullptr)
                met->passed_over.push_back(n);
            continue;
        }
        // the parser takes the stream over, also when its creation fails
        struct parser_owner {
            pdp_prs *prs;
            ~parser_owner() { kiv_pdp_prs_delete(prs); }
        } own_prs{kiv_pdp_prs_new(rux, is, 0)};
        // As a content page does: a format error ends this stream only; running out of memory
        // goes on to the caller.
        if (kiv_pdc_try(core,
                        [&] {
                            while (kiv_pdp_prs_get_instr(own_prs.prs) != pdp_tok_eod) {
                            }
                        }) &&
            kiv_pdc_get_errnum(core) == 1000)
            kiv_pdc_rethrow(core);
    }
}

struct document {
    fs::path path;
    const char *password;
};

// Decodes stream object num of the document to its end.
void read_stream(pdc_core *core, const std::string &pdf, int num)
{
    mem_file mem{&pdf};
    struct rux_owner {
        rux_context *rux;
        ~rux_owner() { kiv_rux_delete(rux); }
    } own{kiv_rux_new(core)};
    kiv_rux_src_make_callback(own.rux, &mem, static_cast<int64_t>(pdf.size()), mem_file::read,
                              mem_file::seek, nullptr, nullptr, rux_repair_auto);
    kiv_rux_src_goto_obj(own.rux, num);
    struct closer {
        rux_istream *is;
        ~closer() { kiv_rux_istr_close(is); }
    } c{kiv_rux_istr_open(own.rux, 0)};
    char buf[700];
    while (kiv_rux_istr_read(c.is, buf, sizeof buf) > 0) {
    }
}

// The fixtures, and the smallest corpus files that open and have content (when the corpus is
// there).
std::vector<document> documents()
{
    std::string fixtures = KIV_FIXTURE_DIR;
    std::vector<document> docs = {
        {fixtures + "/sample.pdf", nullptr},
        {fixtures + "/pages/content_two_streams.pdf", nullptr},
        {fixtures + "/pages/inherit.pdf", nullptr},
        {fixtures + "/crypt/aes_128.pdf", "user"},
        {fixtures + "/crypt/rc4_40.pdf", "owner"},
        {fixtures + "/crypt/aes_256.pdf", "user"},
    };
    std::vector<std::pair<uintmax_t, fs::path>> corpus;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(kivtest::corpus_dir(), ec))
        if (e.is_regular_file() && e.path().extension() == ".pdf")
            corpus.emplace_back(e.file_size(), e.path());
    std::sort(corpus.begin(), corpus.end());
    int taken = 0;
    for (const auto &[size, path] : corpus) {
        if (taken == 4 || size > 64 * 1024)
            break;
        std::string pdf = slurp(path);
        run_result r = run_once([](pdc_core *c) { kiv_pdp_register_errtab(c); },
                                [&](pdc_core *c) { read_document(c, pdf, nullptr); }, -1);
        if (r.errnum == 0 && r.allocations > 0) {
            docs.push_back({path, nullptr});
            ++taken;
        }
    }
    return docs;
}

TEST(OutOfMemory, DocumentsAndPageContent)
{
    long runs = 0;
    for (const document &d : documents()) {
        std::string pdf = slurp(d.path);
        ASSERT_FALSE(pdf.empty()) << d.path;
        runs += sweep(
            d.path.filename().string(), [](pdc_core *core) { kiv_pdp_register_errtab(core); },
            [&](pdc_core *core) { read_document(core, pdf, d.password); });
    }
    RecordProperty("runs", static_cast<int>(runs));
}

// Page trees with a kid that cannot be read and does not say its pages (a page that is no
// dictionary, a node broken before its /Count, a null kid) before the pages with content, their
// objects in the file and in an object stream (loaded by the first reader of the tree, the
// numbering), or with the catalog and the root's dictionary after its kids going on past the
// reader's buffer (the numbering's walk comes back to the kids through a new buffer): the lookup
// reads the kids after the bad one to count them, the numbering passes it over. Every allocation
// fails in turn: running out of memory while a damaged kid is read, or the kids after it, is
// never taken for the damage.
TEST(OutOfMemory, DamagedPageTrees)
{
    long runs = 0;
    int met = 0;
    for (const char *damage : {"broken_page", "broken_node", "null_kid"})
        for (const char *layout : {"", "_objstm", "_long_root"}) {
            const std::string name = std::string("damaged_") + damage + layout + ".pdf";
            SCOPED_TRACE(name);
            const kivtest::case_checks checks;
            const std::string pdf = slurp(fs::path(KIV_FIXTURE_DIR) / "pages" / name);
            ASSERT_FALSE(pdf.empty()) << name;
            // the damage is met: the free run counts the bad kid as a page (the root's /Count says
            // three) and passes it over, and reads both pages after it
            pages_met seen;
            const run_result free_run =
                run_once([](pdc_core *core) { kiv_pdp_register_errtab(core); },
                         [&](pdc_core *core) { read_document(core, pdf, nullptr, &seen); }, -1);
            ASSERT_EQ(free_run.errnum, 0) << free_run.message;
            EXPECT_EQ(seen.count, 3);
            EXPECT_EQ(seen.passed_over, std::vector<int>{1});
            if (std::string(layout) == "_long_root") {
                // the root's dictionary goes on past a buffer of the reader, after its kids
                const size_t root = pdf.find("\n2 0 obj"), end = pdf.find("endobj", root);
                ASSERT_NE(end, std::string::npos);
                EXPECT_GT(end - root, size_t(rux_src_buffer_size));
            }
            met += checks.held();
            const long n = sweep(
                name, [](pdc_core *core) { kiv_pdp_register_errtab(core); },
                [&](pdc_core *core) { read_document(core, pdf, nullptr); }, LONG_MAX);
            EXPECT_GE(n, 20) << name; // about 30 allocations each, all failed in turn
            runs += n;
        }
    EXPECT_EQ(met, 9);
    RecordProperty("runs", static_cast<int>(runs));
}

// Queries of every kind on the zolt fixture: ring strings, labels, fields, trees, streams.
TEST(OutOfMemory, ZoltQueries)
{
    const std::string pdf = slurp(std::string(KIV_FIXTURE_DIR) + "/zolt/doc.pdf");
    ASSERT_FALSE(pdf.empty());
    long runs = sweep("zolt", nullptr, [&](pdc_core *core) {
        mem_file mem{&pdf};
        struct rux_owner {
            rux_context *rux;
            ~rux_owner() { kiv_rux_delete(rux); }
        } own{kiv_rux_new(core)};
        kiv_rux_src_make_callback(own.rux, &mem, static_cast<int64_t>(pdf.size()), mem_file::read,
                                  mem_file::seek, nullptr, nullptr, rux_repair_auto);
        zolt_scope zs(core, own.rux);
        for (const char *path : {"pages[12]/label", "fields[5]/fullname", "names/Dests[4]",
                                 "bookmarks[3]/Title", "/Info/Author", "pdfa"})
            kiv_rux_zolt_getstr(zs.z, "%s", path);
        for (const char *path : {"length:bookmarks", "pages[0]/usesanytransparency",
                                 "articles[0]/beads[1]/destpage", "pages[0]/isempty"})
            kiv_rux_zolt_getnum(zs.z, "%s", path);
        int64_t len = 0;
        kiv_rux_zolt_getstream(zs.z, &len, "convert=unicode", "/Root/Text");
        kiv_rux_zolt_getstream(zs.z, &len, nullptr, "pages[1]/contents");
    });
    EXPECT_GT(runs, 0);
}

// Queries whose answer has a default for what the document cannot give ("pdfa" answers "none"
// when the metadata cannot be read; the transparency search takes a graphics state it cannot
// read for one with every key) let running out of memory pass all the same.
TEST(OutOfMemory, ZoltAnswersWithDefaults)
{
    struct query {
        const char *file;
        const char *path;
        bool number;
    };
    long runs = 0;
    for (const query &q : {query{"/docopen/xmp_pdfa2b.pdf", "pdfa", false},
                           query{"/zoltres/resources.pdf", "pages[0]/usesanytransparency", true}}) {
        const std::string pdf = slurp(std::string(KIV_FIXTURE_DIR) + q.file);
        ASSERT_FALSE(pdf.empty()) << q.file;
        mem_file mem{&pdf};
        rux_context *rux = nullptr;
        runs += sweep(
            q.path,
            [&](pdc_core *core) {
                mem.pos = 0;
                rux = kiv_rux_new(core);
                kiv_rux_src_make_callback(rux, &mem, static_cast<int64_t>(pdf.size()),
                                          mem_file::read, mem_file::seek, nullptr, nullptr,
                                          rux_repair_auto);
            },
            [&](pdc_core *core) {
                struct rux_owner {
                    rux_context *rux;
                    ~rux_owner() { kiv_rux_delete(rux); }
                } own{rux};
                zolt_scope zs(core, rux);
                if (q.number)
                    kiv_rux_zolt_getnum(zs.z, "%s", q.path);
                else
                    kiv_rux_zolt_getstr(zs.z, "%s", q.path);
            });
    }
    EXPECT_GT(runs, 0);
}

TEST(OutOfMemory, FaxStreams)
{
    // a Group 4 and a mixed Group 3 stream, both cut short
    std::string pdf = slurp(fs::path(KIV_FIXTURE_DIR) / "ccitt" / "damaged.pdf");
    ASSERT_FALSE(pdf.empty());
    long runs = 0;
    for (int num : {3, 15})
        runs += sweep("damaged.pdf " + std::to_string(num), nullptr,
                      [&](pdc_core *core) { read_stream(core, pdf, num); });
    EXPECT_GT(runs, 10);
}

// ---- font programs ---------------------------------------------------------------------------

// Loads a font fixture and reads it as the font parser does; a failed reading raises its error.
void read_font_program(pdc_core *core, const std::string &file, const char *member)
{
    struct owner {
        fnt_font font;
        tt_file *tt = nullptr;
        ~owner()
        {
            kiv_fnt_delete_tt(tt);
            kiv_fnt_cleanup_font(&font);
        }
    } o;
    kiv_fnt_init_font(core, &o.font);
    const bool cff = file.size() > 4 && file.compare(file.size() - 4, 4, ".cff") == 0;
    const bool type1 = file.size() > 3 && file.compare(file.size() - 3, 3, ".t1") == 0;
    if (cff || type1) {
        std::string data = slurp(file);
        o.font.image = static_cast<uint8_t *>(kiv_pdc_malloc(core, long(data.size()), "test"));
        memcpy(o.font.image, data.data(), data.size());
        o.font.imagelen = int(data.size());
        o.font.allocmask |= FNT_OWN_IMAGE;
    } else if (kiv_fnt_check_tt_font(core, file.c_str(), member, &o.font, 1, 0) != 1) {
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
    }
    if (type1) {
        if (!kiv_fnt_get_type1_encoding(&o.font, 0x107))
            kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    o.tt = kiv_fnt_new_tt(core, &o.font);
    if (!(cff ? kiv_fnt_read_CFF(o.tt) : kiv_fnt_read_tt(o.tt)))
        kiv_pdc_error(core, -1, nullptr, nullptr, nullptr, nullptr);
    kiv_fnt_set_tt_fontvalues(o.tt);
    kiv_fnt_create_builtin_encoding(o.tt);
}

TEST(OutOfMemory, FontPrograms)
{
    const std::string dir = KIV_FIXTURE_DIR "/fonts/";
    const std::pair<const char *, const char *> files[] = {
        {"ttc3.ttc", "FixB"},
        {"woff_compressed.woff", ":"},
        {"post_v2_bad_index.ttf", ":"},
        {"cmap_310_12.ttf", ":"},
        {"cff_charset1.cff", nullptr},
        {"cff_ros_japan1.cff", nullptr},
        {"cff_encoding_supplement.cff", nullptr}};
    long runs = 0;
    for (const auto &entry : files) {
        const char *file = entry.first;
        const char *member = entry.second;
        runs += sweep(
            file, [](pdc_core *core) { kiv_fnt_register_errtab(core); },
            [&](pdc_core *core) { read_font_program(core, dir + file, member); });
    }
    runs += sweep(
        "type1", [](pdc_core *core) { kiv_fnt_register_errtab(core); },
        [&](pdc_core *core) { read_font_program(core, dir + "type1_array.t1", nullptr); });
    RecordProperty("runs", static_cast<int>(runs));
}

} // namespace
