// Every kivprobe command that reads a file, run on each hostile fixture (tests/fixtures/hostile,
// written by make_hostile_fixtures.py): each run must end with a result or an engine error
// within 150 MB and an order of magnitude of time, never with a signal or a sanitizer report, and
// must end the same way (never an abort) when memory is short (250 MB: of address space, or under
// the sanitizers of resident memory).
//
// Time is processor time (user and system) of the run, in units of the reference job measured in
// the same test (tests/cost.h): a slower or busier machine, or the sanitizers, stretch both. The
// limit is ten times the exact one (2 s in the release build), which bench/hostile_cost.py checks
// in seconds on every fixture. A run is killed after three times the limit of wall clock.
#include "cost.h"
#include "required_here.h"
#include "run_command.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr long RSS_LIMIT_MB = 150;
constexpr long SHORT_MEMORY_MB = 250;
// A sanitizer report ends the run with these, told apart from the probe's own codes 0, 1, 2.
constexpr int ASAN_EXIT = 86;
constexpr int UBSAN_EXIT = 87;
constexpr int LEAK_EXIT = 88;

#if defined(__SANITIZE_ADDRESS__) || defined(KIV_TEST_SANITIZED)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
// Ten times the exact limit of 2 s, in reference units: in the release build the reference job
// took REFERENCE_RELEASE_SECONDS on the machine where the exact limits were measured.
constexpr double REFERENCE_RELEASE_SECONDS = 0.02;
constexpr double COST_LIMIT_UNITS = 10 * 2.0 / REFERENCE_RELEASE_SECONDS;

// The processor time a command may take on this machine and build.
double time_limit() { return COST_LIMIT_UNITS * kivtest::reference_seconds(); }

std::string hostile_dir() { return std::string(KIV_FIXTURE_DIR) + "/hostile"; }

struct fixture {
    std::string file;
    std::vector<std::string> streams;
    std::string defect;
};

void PrintTo(const fixture &f, std::ostream *os) { *os << f.file; }

std::vector<fixture> read_manifest()
{
    std::vector<fixture> list;
    std::ifstream in(hostile_dir() + "/manifest.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        fixture f;
        std::istringstream cols(line);
        std::string streams;
        std::getline(cols, f.file, '\t');
        std::getline(cols, streams, '\t');
        std::getline(cols, f.defect);
        std::istringstream nums(streams);
        for (std::string n; nums >> n;)
            f.streams.push_back(n);
        list.push_back(f);
    }
    return list;
}

// The commands of the probe that read a PDF file, with the arguments after FILE.
struct command {
    std::string name;
    std::vector<std::string> args;
};

std::vector<command> commands_for(const fixture &f)
{
    std::vector<command> cmds = {
        {"md5", {}},
        {"pdf", {}},
        {"page", {"1"}},
        {"page", {"2"}},
        {"content", {"1"}},
        {"content", {"2"}},
        {"transparency", {"1"}},
        {"glyphs", {"1"}},
        {"zolt", {"length:pages"}},
        {"zolt", {"length:fonts"}},
        {"type1enc", {}},
        {"text", {"--pages", "1-2"}},
        {"text", {"--pages", "1-2", "--granularity", "glyph"}},
        {"text", {"--pages", "1-2", "--granularity", "page"}},
        {"chars", {"1"}},
        {"tree", {"1"}},
        {"zoltlist", {"pages[0]/fonts", "fullname"}},
        {"zoltlist", {"objects", "Type"}},
        {"images", {"1", "--props"}},
        {"writeimage", {"0", std::string(KIV_BUILD_DIR) + "/hostile_image", "--pages", "1-1"}},
        {"writeimage",
         {"0", std::string(KIV_BUILD_DIR) + "/hostile_image", "--imgopt",
          "format=tiff compression=none"}},
        {"kivml", {"--pages", "1-2"}},
        {"kivml", {"--pages", "1-2", "--docopt", "version=2", "--pageopt", "granularity=glyph"}},
    };
    for (const std::string &s : f.streams) {
        cmds.push_back({"stream", {s}});
        cmds.push_back({"stream", {s, "--raw"}});
    }
    return cmds;
}

// Subcommands of the probe's usage listing whose synopsis starts with FILE.
std::set<std::string> probe_file_commands()
{
    kivtest::run_limits lim;
    kivtest::limited_result r = kivtest::run_limited({KIVPROBE}, lim);
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, first;
        if (words >> name >> first && first == "FILE")
            names.insert(name);
    }
    return names;
}

std::string sanitizer_options(bool short_memory)
{
    // a small quarantine keeps freed blocks from counting as memory in use
    std::string asan =
        "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=8:exitcode=" + std::to_string(ASAN_EXIT);
    if (short_memory) // no address-space limit works under ASan: let its allocator fail instead
        asan += ":soft_rss_limit_mb=" + std::to_string(SHORT_MEMORY_MB) +
                ":allocator_may_return_null=1";
    return asan;
}

std::string describe(const std::vector<std::string> &argv)
{
    std::string s;
    for (size_t i = 1; i < argv.size(); ++i)
        s += (i > 1 ? " " : "") + argv[i];
    return s;
}

// One run; its failures, if any, as text. The run's result goes to *result when asked for.
std::string check_run(const std::vector<std::string> &argv, const kivtest::run_limits &lim,
                      bool measure, kivtest::limited_result *result = nullptr)
{
    kivtest::limited_result local;
    kivtest::limited_result &r = result != nullptr ? *result : local;
    r = kivtest::run_limited(argv, lim);
    std::string what = "kivprobe " + describe(argv);
    std::string head =
        r.out.substr(0, 300) +
        (r.out.size() > 300
             ? "\n...\n" + r.tail.substr(r.tail.size() > 300 ? r.tail.size() - 300 : 0)
             : "");
    if (!r.started)
        return what + ": could not run\n";
    if (r.timed_out)
        return what + ": killed after " + std::to_string(lim.kill_after) + " s\n";
    if (r.signal != 0)
        return what + ": ended by signal " + std::to_string(r.signal) + "\n" + head + "\n";
    if (r.exit_status == ASAN_EXIT || r.exit_status == UBSAN_EXIT || r.exit_status == LEAK_EXIT)
        return what + ": sanitizer report\n" + head + "\n";
    // an engine error, or the probe's own "no page N" for a page past the count
    if (r.exit_status == 1 && r.tail.find("error ") == std::string::npos &&
        r.tail.find("no page ") == std::string::npos)
        return what + ": failed without an engine error\n" + head + "\n";
    if (r.exit_status != 0 && r.exit_status != 1)
        return what + ": exit status " + std::to_string(r.exit_status) + "\n" + head + "\n";
    std::string failures;
    if (measure && r.cpu_seconds > time_limit())
        failures += what + ": took " + std::to_string(r.cpu_seconds) +
                    " s of processor time, more than " + std::to_string(time_limit()) + " s (" +
                    std::to_string(COST_LIMIT_UNITS) + " times the reference job)\n";
    if (measure && r.max_rss_kb > RSS_LIMIT_MB * 1024)
        failures += what + ": peak memory " + std::to_string(r.max_rss_kb / 1024) + " MB\n";
    return failures;
}

kivtest::run_limits limits(bool short_memory)
{
    kivtest::run_limits lim;
    // a hang guard only: a loaded machine stretches the wall clock beyond the processor time
    lim.kill_after =
        std::max<double>((short_memory ? 30 : 20) * (SANITIZED ? 3 : 1), 3 * time_limit());
    lim.env = {sanitizer_options(short_memory),
               "UBSAN_OPTIONS=print_stacktrace=1:exitcode=" + std::to_string(UBSAN_EXIT),
               "LSAN_OPTIONS=exitcode=" + std::to_string(LEAK_EXIT)};
    if (short_memory && !SANITIZED)
        lim.address_space_mb = SHORT_MEMORY_MB;
    return lim;
}

// Commands on fixtures whose cause is mended on another branch not merged yet: skipped, and
// listed by the test, until that branch lands (then the entry goes).
struct pending_run {
    const char *file;
    const char *command;
    const char *where;
};
const pending_run pending[] = {};

const pending_run *pending_for(const std::string &file, const std::string &cmd)
{
    for (const pending_run &p : pending)
        if (file == p.file && (cmd == p.command || std::string(p.command) == "*"))
            return &p;
    return nullptr;
}

// Under the sanitizers the short-of-memory run takes the options of the first and an allocator
// that fails once the process holds SHORT_MEMORY_MB: a command whose first run stayed below half
// of that would run the same way again (and one above RSS_LIMIT_MB has failed already). Without
// them the limit is on address space, which peak resident memory does not tell.
bool short_memory_can_bite(const kivtest::limited_result &first)
{
    return !SANITIZED || first.max_rss_kb >= SHORT_MEMORY_MB / 2 * 1024;
}

// Every command measured, and again short of memory wherever that limit can change the run.
std::string run_all(const fixture &f)
{
    std::string failures;
    std::string path = hostile_dir() + "/" + f.file;
    long peak_kb = 0;
    int runs = 0, short_runs = 0;
    for (const command &c : commands_for(f)) {
        if (const pending_run *p = pending_for(f.file, c.name)) {
            printf("pending (%s): kivprobe %s %s\n", p->where, c.name.c_str(), f.file.c_str());
            continue;
        }
        std::vector<std::string> argv = {KIVPROBE, c.name, path};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        kivtest::limited_result first;
        failures += check_run(argv, limits(false), true, &first);
        peak_kb = std::max(peak_kb, first.max_rss_kb);
        ++runs;
        if (short_memory_can_bite(first)) {
            std::string shortfall = check_run(argv, limits(true), false);
            failures += shortfall.empty() ? "" : "short of memory: " + shortfall;
            ++short_runs;
        }
    }
    printf("%d commands, peak memory %ld MB, %d run again short of memory\n", runs, peak_kb / 1024,
           short_runs);
    return failures;
}

class HostileFile : public ::testing::TestWithParam<fixture>
{
};

TEST_P(HostileFile, EveryCommandEndsInTimeAndMemory)
{
    std::string failures = run_all(GetParam());
    EXPECT_EQ(failures, "") << GetParam().defect;
}

std::string param_name(const ::testing::TestParamInfo<fixture> &info)
{
    std::string n = info.param.file.substr(0, info.param.file.rfind('.'));
    for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileFile, ::testing::ValuesIn(read_manifest()), param_name);

// The manifest and the folder agree, and the list is not empty: a harness that ran nothing
// would pass every parameterized test.
TEST(HostileFiles, ManifestListsEveryFixture)
{
    std::vector<fixture> list = read_manifest();
    ASSERT_GE(list.size(), 20u);
    std::set<std::string> listed;
    for (const fixture &f : list)
        listed.insert(f.file);
    std::set<std::string> present;
    DIR *d = opendir(hostile_dir().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0)
            present.insert(n);
    }
    closedir(d);
    EXPECT_EQ(listed, present);
}

// A new probe command that reads a file must be added to the commands above.
TEST(HostileFiles, EveryFileCommandIsRun)
{
    std::set<std::string> run;
    for (const command &c : commands_for(fixture{"x.pdf", {"1"}, ""}))
        run.insert(c.name);
    std::set<std::string> listed = probe_file_commands();
    ASSERT_GE(listed.size(), 5u);
    for (const std::string &name : listed)
        EXPECT_TRUE(run.count(name)) << "kivprobe " << name << " is not run on hostile files";
}

// Eight CMaps, each filling its code tables to the cap, each using the next.
TEST(HostileFiles, UsecmapChainEndsInTimeAndMemory)
{
    std::string upr = ::testing::TempDir() + "/hostile_cmap.upr";
    {
        std::ofstream f(upr);
        f << "PS-Resources-1.0\n.\nSearchPath\n" << hostile_dir() << "/cmap\n.\n";
    }
    for (bool short_memory : {false, true}) {
        kivtest::run_limits lim = limits(short_memory);
        lim.env.push_back("KIVRESOURCEFILE=" + upr);
        std::string failures =
            check_run({KIVPROBE, "cmap", "HostileChain0", "0001000200030004"}, lim, !short_memory);
        EXPECT_EQ(failures, "") << (short_memory ? "short of memory" : "");
    }
    // the chain is refused by the limit on its entries, named in the message
    kivtest::run_limits lim = limits(false);
    lim.env.push_back("KIVRESOURCEFILE=" + upr);
    kivtest::limited_result r =
        kivtest::run_limited({KIVPROBE, "cmap", "HostileChain0", "0001"}, lim);
    EXPECT_NE(r.tail.find("limit 'cmap_chain_entries' exceeded"), std::string::npos) << r.tail;
}

// The caps answer with an error that names the limit hit (or, for the broken page tree, the
// reader's own error instead of an internal one).
TEST(HostileFiles, HitLimitsAreNamed)
{
    struct expectation {
        const char *file;
        std::vector<std::string> args;
        const char *wanted;   // in the output
        const char *unwanted; // never in the output (null: no check)
    };
    const expectation cases[] = {
        {"predictor_row_64mb.pdf", {"stream", "4"}, "limit 'predictor_row' exceeded", nullptr},
        {"predictor_ten_chained.pdf", {"stream", "4"}, "limit 'predictor_row' exceeded", nullptr},
        {"stream_three_flate_layers_4gb.pdf",
         {"stream", "4"},
         "limit 'decoded_stream' exceeded",
         nullptr},
        {"contents_one_stream_5000_times.pdf",
         {"content", "1"},
         "limit 'page_contents' exceeded",
         nullptr},
        {"content_inflates_600mb.pdf", {"stream", "4"}, "limit 'decoded_stream' exceeded", nullptr},
        {"operands_twenty_16mb_strings.pdf",
         {"content", "1"},
         "limit 'instruction_operands' exceeded",
         nullptr},
        {"dct_progressive_30000.pdf", {"stream", "4"}, "limit 'jpeg_memory' exceeded", nullptr},
        {"objstm_inflates_250mb.pdf",
         {"transparency", "1"},
         "limit 'objstm_data' exceeded",
         nullptr},
        {"page_without_type_twice.pdf", {"page", "2"}, "", "error 1926"},
        {"glyphs_one_million_lines.pdf", {"text"}, "limit 'page_memory' exceeded", nullptr},
        {"glyphs_one_origin_150000.pdf", {"tree", "1"}, "limit 'page_memory' exceeded", nullptr},
        // past the limit the page is still read glyph by glyph
        {"glyphs_one_million_lines.pdf",
         {"text", "--granularity", "glyph"},
         "aaaaaaaaaa",
         "error "},
        // every q is matched by no Q: the text after them is read
        {"q_nesting_3_million.pdf", {"text"}, "end", "error "},
    };
    int checked = 0;
    for (const expectation &e : cases) {
        std::vector<std::string> argv = {KIVPROBE, e.args[0], hostile_dir() + "/" + e.file};
        argv.insert(argv.end(), e.args.begin() + 1, e.args.end());
        kivtest::limited_result r = kivtest::run_limited(argv, limits(false));
        // the message is the last line of what was printed
        EXPECT_NE(r.tail.find(e.wanted), std::string::npos) << describe(argv) << "\n" << r.tail;
        if (e.unwanted != nullptr) {
            EXPECT_EQ(r.tail.find(e.unwanted), std::string::npos) << describe(argv) << "\n"
                                                                  << r.tail;
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

// Streams that inflate far past what their kind needs, and images whose decoders make much from
// little (make_decode_hostile_fixtures.py): a font program, CMap, ICC profile or embedded file
// is read no further than its limit (the text and the image file stay, with a warning naming the
// limit in the log), and an image that would make more than its data allows is refused by name,
// each within the cost limits.
TEST(HostileFiles, DecodedStreamsAreBounded)
{
    const std::string image = std::string(KIV_BUILD_DIR) + "/hostile_decoded";
    const std::vector<std::string> none = {"--imgopt", "format=tiff compression=none"};
    struct expectation {
        const char *file;
        std::vector<std::string> args;
        int exit_status;
        const char *wanted; // in the output
        const char *logged; // in the log, or null
    };
    const expectation cases[] = {
        {"fontfile_type1_inflates_250mb.pdf", {"text"}, 0, "Hello", "limit 'font_program'"},
        {"fontfile2_truetype_inflates_250mb.pdf", {"text"}, 0, "Hello", "limit 'font_program'"},
        {"fontfile3_cff_inflates_250mb.pdf",
         {"kivml"},
         0,
         "<Text>Hello</Text>",
         "limit 'font_program'"},
        // the CMap past its limit would map every code to X
        {"tounicode_inflates_250mb.pdf", {"text"}, 0, "Hello", "limit 'cmap_stream'"},
        {"image_icc_profile_inflates_250mb.pdf",
         {"writeimage", "0", image},
         0,
         "20 ",
         "limit 'icc_profile'"},
        {"image_icc_profile_inflates_250mb.pdf",
         {"writeimage", "0", image, none[0], none[1]},
         0,
         "10 ",
         "limit 'icc_profile'"},
        {"attachment_inflates_250mb_not_pdf.pdf",
         {"kivml"},
         0,
         "<Attachment name=\"big.bin\" level=\"document\">\n</Attachment>",
         "without a PDF header: not read"},
        {"attachment_pdf_inflates_250mb.pdf",
         {"kivml"},
         1,
         "<Exception errnum=\"8608\">KIVML limit &apos;attachment&apos; exceeded",
         nullptr},
        {"image_two_flate_layers_256mb.pdf",
         {"writeimage", "0", image},
         1,
         "limit 'image_work' exceeded",
         nullptr},
        {"image_two_flate_layers_256mb.pdf",
         {"writeimage", "0", image, none[0], none[1]},
         1,
         "limit 'image_work' exceeded",
         nullptr},
        // run-length data that comes row by row is kept as it is: nothing is decoded
        {"image_runlength_under_flate_256mb.pdf", {"writeimage", "0", image}, 0, "10 ", nullptr},
        {"image_runlength_under_flate_256mb.pdf",
         {"writeimage", "0", image, none[0], none[1]},
         1,
         "limit 'image_work' exceeded",
         nullptr},
        {"image_fax_24_bytes_16000_rows.pdf",
         {"writeimage", "0", image},
         1,
         "limit 'image_work' exceeded",
         nullptr},
        // the JPEG data is kept as it is
        {"image_dct_frame_16000_cut_scan.pdf", {"writeimage", "0", image}, 0, "20 ", nullptr},
        {"image_dct_frame_16000_cut_scan.pdf",
         {"writeimage", "0", image, none[0], none[1]},
         1,
         "limit 'image_work' exceeded",
         nullptr},
        // the strips merge into image 8 without being decoded; writing it is refused
        {"image_fax_strips_merge_8x9_bytes.pdf",
         {"images", "1"},
         0,
         "8 0.00 350.00 400.00 400.00 0.00 0.00",
         nullptr},
        {"image_fax_strips_merge_8x9_bytes.pdf",
         {"writeimage", "8", image, "--pages", "1-1"},
         1,
         "limit 'image_work' exceeded",
         nullptr},
    };
    int checked = 0;
    for (const expectation &e : cases) {
        std::vector<std::string> argv = {KIVPROBE, e.args[0], hostile_dir() + "/" + e.file};
        argv.insert(argv.end(), e.args.begin() + 1, e.args.end());
        const std::string log = ::testing::TempDir() + "/hostile_decoded.log";
        std::remove(log.c_str());
        kivtest::run_limits lim = limits(false);
        lim.env.push_back("KIVLOGGING=filename={" + log + "} classes={warning=1 api=1}");
        kivtest::limited_result r;
        EXPECT_EQ(check_run(argv, lim, true, &r), "");
        EXPECT_EQ(r.exit_status, e.exit_status) << describe(argv) << "\n" << r.tail;
        EXPECT_NE(r.out.find(e.wanted), std::string::npos) << describe(argv) << "\n" << r.tail;
        if (e.logged != nullptr) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            EXPECT_NE(text.find(e.logged), std::string::npos) << describe(argv) << "\n" << text;
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
    for (const char *ext : {".tif", ".jpg"})
        std::remove((image + ext).c_str());
}

// A page tree that claims more pages than it has objects: the document's resources are those of
// its one page object, found at once.
TEST(HostileFiles, ClaimedPagesAreNotWalked)
{
    struct expectation {
        const char *file;
        const char *path;
        const char *answer;
    } const cases[] = {
        // the pages are those the tree reaches: one page object
        {"pagetree_claims_int32max_pages.pdf", "length:pages", "number 1"},
        {"pagetree_claims_int32max_pages.pdf", "length:fonts", "number 1"},
        {"pagetree_claims_int32max_pages.pdf", "fonts[0]/name", "name Helvetica"},
        {"pagetree_shared_nodes_2e30_pages.pdf", "length:pages", "number 1"},
        {"pagetree_shared_nodes_24_levels.pdf", "length:pages", "number 1"},
        {"pagetree_shared_nodes_2e30_pages.pdf", "length:fonts", "number 1"},
        {"pagetree_shared_nodes_2e30_pages.pdf", "length:colorspaces", "number 1"},
    };
    int checked = 0;
    for (const expectation &e : cases) {
        const std::vector<std::string> argv = {KIVPROBE, "zolt", hostile_dir() + "/" + e.file,
                                               e.path};
        kivtest::limited_result r = kivtest::run_limited(argv, limits(false));
        EXPECT_FALSE(r.timed_out) << describe(argv);
        EXPECT_LT(r.cpu_seconds, time_limit()) << describe(argv);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), e.answer) << describe(argv);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

// The text of every page of a tree that claims more pages than the file holds objects: the page
// the tree reaches is read once, with a warning that names the claim, in time and memory.
TEST(HostileFiles, ClaimedPagesAreReadOnce)
{
    struct expectation {
        const char *file;
        const char *claim;
    } const cases[] = {
        {"pagetree_claims_int32max_pages.pdf", "claims 2147483647 pages"},
        {"pagetree_shared_nodes_2e30_pages.pdf", "claims 1073741824 pages"},
        {"pagetree_shared_nodes_24_levels.pdf", "claims 16777216 pages"},
        // claims below a cross-reference /Size of 33,554,428: the objects the table holds count
        {"pagetree_count_lies_size_33m.pdf", "claims 30000000 pages, the file holds 6 objects"},
        {"pagetree_shared_nodes_size_33m.pdf", "claims 16777216 pages, the file holds 29 objects"},
        {"pagetree_loop_through_root_size_33m.pdf",
         "claims 16777216 pages, the file holds 7 objects"},
        // a cross-reference stream whose 5,000,000 entries compress to 53 KB: the table takes
        // as many as the file's bytes can hold (29 in the file, 20,073 in object streams)
        {"xref_stream_5m_compressed_entries.pdf",
         "claims 16777216 pages, the file holds 20102 objects"},
    };
    int checked = 0;
    for (const expectation &e : cases) {
        const std::vector<std::string> argv = {KIVPROBE, "text", hostile_dir() + "/" + e.file};
        kivtest::limited_result r;
        EXPECT_EQ(check_run(argv, limits(false), true, &r), "");
        EXPECT_EQ(r.exit_status, 0) << describe(argv) << "\n" << r.tail;
        // one page: its text, then one form feed
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\f'), 1) << describe(argv);
        EXPECT_NE(r.tail.find(e.claim), std::string::npos) << describe(argv) << "\n" << r.tail;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

// KIVML of trees whose claims stay below the cross-reference's /Size, whole and of a range, and
// of a document attaching such a file: the pages that exist, each once, and the one page the
// tree reaches gives its word ("claimed") once.
TEST(HostileFiles, ClaimedPagesInKivml)
{
    struct expectation {
        const char *file;
        std::vector<std::string> args;
        long pages; // <Page elements
    } const cases[] = {
        {"pagetree_count_lies_size_33m.pdf", {}, 1},
        {"pagetree_count_lies_size_33m.pdf", {"--pages", "1-3"}, 1},
        {"pagetree_shared_nodes_size_33m.pdf", {}, 1},
        {"pagetree_shared_nodes_size_33m.pdf", {"--pages", "1-3"}, 1},
        {"pagetree_loop_through_root_size_33m.pdf", {}, 1},
        {"pagetree_loop_through_root_size_33m.pdf", {"--pages", "1-3"}, 1},
        {"xref_stream_5m_compressed_entries.pdf", {}, 1},
        // the document's page and the attached file's
        {"kivml_attached_shared_nodes_size_33m.pdf", {}, 2},
    };
    int checked = 0;
    for (const expectation &e : cases) {
        std::vector<std::string> argv = {KIVPROBE, "kivml", hostile_dir() + "/" + e.file};
        argv.insert(argv.end(), e.args.begin(), e.args.end());
        kivtest::limited_result r;
        EXPECT_EQ(check_run(argv, limits(false), true, &r), "");
        EXPECT_EQ(r.exit_status, 0) << describe(argv) << "\n" << r.tail;
        auto count = [&r](const std::string &what) {
            long n = 0;
            for (size_t at = r.out.find(what); at != std::string::npos;
                 at = r.out.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("<Page "), e.pages) << describe(argv);
        EXPECT_EQ(count(">claimed<"), 1) << describe(argv) << "\n" << r.out.substr(0, 2000);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

// A long token in the document's XMP (a comment, an instruction, an attribute value), or many
// attributes on one element: the packet after it is read, in the reader (`pdf`) and in KIVML.
// A name of 4 MB, and a packet past what KIVML takes, fail with the limit named.
TEST(HostileFiles, LongXmpTokensAreRead)
{
    struct expectation {
        const char *file;
        const char *command;
        int exit_status;
        const char *wanted; // in the output
    } const cases[] = {
        {"xmp_comment_4mb.pdf", "pdf", 0, "pdfa: PDF/A-2b"},
        {"xmp_comment_4mb.pdf", "kivml", 0, "pdfa=\"PDF/A-2b\""},
        {"xmp_instruction_4mb.pdf", "pdf", 0, "pdfa: PDF/A-2b"},
        {"xmp_instruction_4mb.pdf", "kivml", 0, "pdfa=\"PDF/A-2b\""},
        {"xmp_attribute_value_4mb.pdf", "pdf", 0, "pdfa: PDF/A-2b"},
        {"xmp_attribute_value_4mb.pdf", "kivml", 0, "pdfa=\"PDF/A-2b\""},
        {"xmp_xmpmeta_25000_attributes.pdf", "pdf", 0, "pdfa: PDF/A-2b"},
        {"xmp_xmpmeta_25000_attributes.pdf", "kivml", 0, "pdfa=\"PDF/A-2b\""},
        // past PDC_XMP_INPUT_MAX the reader takes the packet for none
        {"xmp_comment_60mb.pdf", "pdf", 0, "pdfa: \n"},
        {"xmp_comment_60mb.pdf", "kivml", 1, "limit 'KIV_XML_MAX_METADATA' exceeded"},
        {"xmp_element_name_4mb.pdf", "pdf", 0, "pdfa: \n"},
        {"xmp_element_name_4mb.pdf", "kivml", 1, "limit 'PDC_XMP_NAME_MAX' exceeded"},
    };
    int checked = 0;
    for (const expectation &e : cases) {
        const std::vector<std::string> argv = {KIVPROBE, e.command, hostile_dir() + "/" + e.file};
        kivtest::limited_result r;
        EXPECT_EQ(check_run(argv, limits(false), true, &r), "");
        EXPECT_EQ(r.exit_status, e.exit_status) << describe(argv) << "\n" << r.tail;
        EXPECT_TRUE(r.out.find(e.wanted) != std::string::npos ||
                    r.tail.find(e.wanted) != std::string::npos)
            << describe(argv) << ": no " << e.wanted << "\n"
            << r.out.substr(0, 2000);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

// Object streams that decode to 60 MB each, asked for one after the other or by turns: the
// document's budget of decoded object-stream bytes ends the work, which the log counts (before
// the budget: 17 decodings of 120 MB each, and 1 GB held).
TEST(HostileFiles, ObjectStreamDecodingIsBounded)
{
    int checked = 0;
    for (const char *file : {"objstm_17_of_60mb.pdf", "objstm_two_60mb_asked_in_turn.pdf"}) {
        // one name per process: builds whose tests run at the same time share the folder
        const std::string log =
            ::testing::TempDir() + "/hostile_objstm_" + std::to_string(getpid()) + ".log";
        std::remove(log.c_str());
        kivtest::run_limits lim = limits(false);
        lim.env.push_back("KIVLOGGING=filename={" + log + "} classes={rux=2}");
        const std::vector<std::string> argv = {KIVPROBE, "text", hostile_dir() + "/" + file};
        kivtest::limited_result r;
        EXPECT_EQ(check_run(argv, lim, true, &r), "");
        EXPECT_EQ(r.exit_status, 1) << file;
        EXPECT_NE(r.tail.find("limit 'objstm_decoded' exceeded"), std::string::npos) << r.tail;
        std::ifstream in(log);
        int decoded = 0;
        for (std::string line; std::getline(in, line);)
            decoded += line.find("object stream ") != std::string::npos &&
                       line.find(" decoded: ") != std::string::npos;
        EXPECT_EQ(decoded, 1) << file;
        std::remove(log.c_str());
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

// A dense real page passes the page memory budget: 845 lines of 200 characters of words
// (make_dense_page.py) give every word at word granularity. The bounds are an order of magnitude
// above what the page costs (exact figures: docs/costly-files.md).
TEST(HostileFiles, DensePageGivesAllItsWords)
{
    const std::string dir = ::testing::TempDir();
    const std::string pdf = dir + "/dense_page.pdf", words = dir + "/dense_page_words.txt";
    ASSERT_EQ(kivtest::run_command("/usr/bin/python3 " KIV_SOURCE_DIR
                                   "/tests/fixtures/make_dense_page.py '" +
                                   pdf + "' --words '" + words + "'")
                  .status,
              0);
    std::ifstream in(words);
    std::string expected, w;
    int count = 0;
    while (in >> w) {
        expected += w + "\n";
        ++count;
    }
    ASSERT_GT(count, 10000);
    kivtest::run_limits lim = limits(false);
    lim.keep_bytes = 1 << 20; // the whole text (170 KB)
    const std::vector<std::string> argv = {KIVPROBE, "text", pdf, "--granularity", "word"};
    kivtest::limited_result r = kivtest::run_limited(argv, lim);
    ASSERT_EQ(r.exit_status, 0) << r.tail;
    std::istringstream got(r.out);
    std::string given;
    while (got >> w)
        given += w + "\n";
    EXPECT_TRUE(given == expected) << "the words differ";
    EXPECT_LT(r.cpu_seconds, 30.0);
    EXPECT_LT(r.max_rss_kb, 1024L * 1024);
    std::remove(pdf.c_str());
    std::remove(words.c_str());
}

// One-letter words scattered over a page cost what the page memory budget counts for them:
// page 1 holds 50,000 (a form drawn ten times, make_hostile_fixtures.py), which word granularity
// gives as mutool gives them, within the cost limits; page 2 holds twice as many, whose records
// would pass the budget: it fails with the limit named.
TEST(HostileFiles, LoneGlyphsWithinTheBudgetAreRead)
{
    if (std::system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "mutool not installed";
    const std::string pdf = hostile_dir() + "/glyphs_lone_50000_and_100000.pdf";
    auto sorted_words = [](const std::string &text) {
        std::istringstream in(text);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        std::sort(words.begin(), words.end());
        return words;
    };
    kivtest::run_result peer =
        kivtest::run_command("mutool draw -F txt '" + pdf + "' 1 2>/dev/null");
    ASSERT_EQ(peer.status, 0);
    const std::vector<std::string> want = sorted_words(peer.out);
    ASSERT_EQ(want.size(), 50000u);
    kivtest::run_limits lim = limits(false);
    lim.keep_bytes = 1 << 20; // the whole text (100 KB)
    kivtest::limited_result r;
    EXPECT_EQ(check_run({KIVPROBE, "text", pdf, "--pages", "1-1", "--granularity", "word"}, lim,
                        true, &r),
              "");
    ASSERT_EQ(r.exit_status, 0) << r.tail;
    EXPECT_TRUE(sorted_words(r.out) == want) << "the words differ from mutool's";
    EXPECT_EQ(check_run({KIVPROBE, "text", pdf, "--pages", "2-2", "--granularity", "word"}, lim,
                        true, &r),
              "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.tail.find("page 2: error 4302: "), std::string::npos) << r.tail;
    EXPECT_NE(r.tail.find("limit 'page_memory' exceeded"), std::string::npos) << r.tail;
}

// The cross-reference trace lists the entries held: a file naming one huge object number must
// not log a line for every number below it.
TEST(HostileFiles, CrossReferenceTraceEndsInTimeAndMemory)
{
    std::string log = ::testing::TempDir() + "/hostile_xref_trace.log";
    std::remove(log.c_str());
    kivtest::run_limits lim = limits(false);
    lim.env.push_back("KIVLOGGING=filename={" + log + "} classes={rux=5}");
    std::string failures = check_run(
        {KIVPROBE, "pdf", hostile_dir() + "/xref_index_huge_object_number.pdf"}, lim, true);
    EXPECT_EQ(failures, "");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("33554427 loc_type type1"), std::string::npos);
    EXPECT_LT(text.size(), 1u << 20);
    std::remove(log.c_str());
}

// The error numbers a run says ("error NNNN"), in order.
std::string error_numbers(const std::string &text)
{
    std::string numbers;
    for (size_t at = text.find("error "); at != std::string::npos;
         at = text.find("error ", at + 1)) {
        size_t end = at + 6;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + 6)
            numbers += text.substr(at + 6, end - at - 6) + " ";
    }
    return numbers;
}

// A fixture made for one fault of repeated work is checked by a count of that work in the
// engine's log, which does not depend on the machine's speed: the clock catches only a fault
// many times dearer than the limit's margin. The log must change nothing: each run ends as it
// does without logging (status, error numbers, output). A rebuilt cross-reference table means
// the fixture never reached the path it was made for, unless the rebuild is that path.
TEST(HostileFiles, RepeatedWorkIsCountedInTheLog)
{
    struct expectation {
        const char *file;
        std::vector<std::string> args;
        const char *line;      // a log line of the work (classes={rux=2 encoding=1})
        int count;             // how many the run may log, exactly
        bool rebuilds = false; // the fixture is made for the rebuild of the table
    };
    const std::vector<std::string> kivml = {"kivml", "--pages", "1-2", "--clock",
                                            "D:20260102030405Z"};
    const std::vector<std::string> fontlist = {"zoltlist", "pages[0]/fonts", "fullname"};
    const expectation cases[] = {
        // an object stream whose one entry points past its data decodes, and stays decoded
        // while that object fails once a font name
        {"objstm_broken_asked_5000_times.pdf", {"text"}, "decoding object stream 6\n", 1},
        {"objstm_broken_asked_5000_times.pdf", fontlist, "decoding object stream 6\n", 1},
        {"objstm_broken_asked_5000_times.pdf", kivml, "decoding object stream 6\n", 1},
        // an object stream that cannot be read is decoded once, not once a request: 2,000 fonts
        // ask for their encodings in it (twice each by text and kivml); its Flate data breaks,
        // or its /Length lies inside it
        {"objstm_flate_broken_asked_by_2000_fonts.pdf", {"text"}, "decoding object stream 10\n", 1},
        {"objstm_flate_broken_asked_by_2000_fonts.pdf", fontlist, "decoding object stream 10\n", 1},
        {"objstm_flate_broken_asked_by_2000_fonts.pdf", kivml, "decoding object stream 10\n", 1},
        {"objstm_length_inside_itself_asked_by_2000_fonts.pdf",
         {"text"},
         "decoding object stream 10\n",
         1},
        {"objstm_length_inside_itself_asked_by_2000_fonts.pdf", fontlist,
         "decoding object stream 10\n", 1},
        {"objstm_length_inside_itself_asked_by_2000_fonts.pdf", kivml,
         "decoding object stream 10\n", 1},
        // 600 hybrid sections naming one cross-reference stream read it once
        {"hybrid_same_xrefstm.pdf", {"pdf"}, "reading xref stream at offset", 1},
        // files cut before their table, whose rebuild looks for the catalog: 2,000 catalogs
        // after the real one name one node of 1 MB, read once, then the real catalog's node;
        // about 10,000 name an object the table does not hold, which is not read at all
        {"rebuild_2000_catalogs_share_1mb_node.pdf", {"pdf"}, ": checking node ", 2, true},
        {"rebuild_2000_catalogs_share_1mb_node.pdf", {"text"}, ": checking node ", 2, true},
        {"rebuild_900000_catalogs_name_absent_node.pdf", {"pdf"}, ": checking node ", 1, true},
        {"rebuild_900000_catalogs_name_absent_node.pdf", {"text"}, ": checking node ", 1, true},
        // one ToUnicode stream shared by 250 fonts is parsed once (the parse fails at
        // cmap_table_entries, and a failed stream is not parsed again either)
        {"tounicode_shared_by_250_fonts.pdf", {"text"}, "Parsing ToUnicode CMap for font", 1},
        {"tounicode_shared_by_250_fonts.pdf", kivml, "Parsing ToUnicode CMap for font", 1},
        // 2,500 fonts over 200 streams: each stream is parsed once, those that fail at
        // cmap_document_entries (all after the 64th) as well as those before
        {"tounicode_200_streams_2500_fonts.pdf", {"text"}, "Parsing ToUnicode CMap for font", 200},
        {"tounicode_200_streams_2500_fonts.pdf", kivml, "Parsing ToUnicode CMap for font", 200},
        // object streams of 60 MB: one decoding reads its stream twice (120 MB), so
        // objstm_decoded (128 MB) lets a second decoding start and no third, however the fonts
        // ask (ObjectStreamDecodingIsBounded counts the text command's)
        {"objstm_17_of_60mb.pdf", fontlist, "decoding object stream", 2},
        {"objstm_17_of_60mb.pdf", kivml, "decoding object stream", 2},
        {"objstm_two_60mb_asked_in_turn.pdf", fontlist, "decoding object stream", 2},
        {"objstm_two_60mb_asked_in_turn.pdf", kivml, "decoding object stream", 2},
        // /Contents lists a stream of 16 MB 5,000 times: the fourth copy (with the separators)
        // passes page_contents (64 MB), and no fifth is read
        {"contents_one_stream_5000_times.pdf", {"text"}, "reading page contents stream 4\n", 4},
        {"contents_one_stream_5000_times.pdf",
         {"glyphs", "1"},
         "reading page contents stream 4\n",
         4},
        {"contents_one_stream_5000_times.pdf", kivml, "reading page contents stream 4\n", 4},
        // the document's XMP is parsed once, however many of its properties are asked for
        {"xmp_alias_merging.pdf", {"pdf"}, "parsing document XMP\n", 1},
        {"xmp_alias_merging.pdf", kivml, "parsing document XMP\n", 1},
        // page trees whose nodes list the next node twice (depth 24 and 30: 2^24 and 2^30
        // pages, one object): the walk at open reads each node and the page once, 25 and 31
        // objects, and zolt's walk of the document's resources does so once more
        {"pagetree_shared_nodes_24_levels.pdf", {"pdf"}, "reading page tree node", 25},
        {"pagetree_shared_nodes_24_levels.pdf",
         {"zolt", "length:fonts"},
         "reading page tree node",
         50},
        {"pagetree_shared_nodes_2e30_pages.pdf", {"pdf"}, "reading page tree node", 31},
        {"pagetree_shared_nodes_2e30_pages.pdf",
         {"zolt", "length:fonts"},
         "reading page tree node",
         62},
        {"pagetree_shared_nodes_size_33m.pdf", {"text"}, "reading page tree node", 25},
        // the bookmark's page is numbered by the walk that reads each node once: the 40 nodes
        // and the page, each listed again passed over with the pages it was read with
        {"pagetree_doubled_kids_outline.pdf",
         {"zolt", "bookmarks[0]/destpage"},
         "reading page tree node",
         41},
        // 40 fonts share one XMP stream of 4 MB: KIVML reads it once for all of them
        {"kivml_fonts_40_share_4mb_xmp.pdf", kivml, "zolt reading stream 5\n", 1},
        // 3,000 references into one ExtGState dictionary of 4 MB: each of the two searches
        // (the page, then the page with its annotations) reads it once
        {"transparency_large_dict_rereads.pdf",
         {"transparency", "1"},
         "reading graphics state 5 for transparency\n",
         2},
        // 30 levels of resources, each reached twice (two direct Type 3 fonts lead to the next),
        // and the two empty resources of the last level: each searched once in each of the two
        // searches
        {"transparency_direct_type3_recursion.pdf",
         {"transparency", "1"},
         " searched for transparency\n",
         64},
    };
    const std::string log = ::testing::TempDir() + "/hostile_work_" + std::to_string(getpid());
    int checked = 0;
    for (const expectation &e : cases) {
        std::vector<std::string> argv = {KIVPROBE, e.args[0], hostile_dir() + "/" + e.file};
        argv.insert(argv.end(), e.args.begin() + 1, e.args.end());
        std::remove(log.c_str());
        kivtest::run_limits lim = limits(false);
        kivtest::limited_result plain, logged;
        EXPECT_EQ(check_run(argv, lim, false, &plain), "");
        lim.env.push_back("KIVLOGGING=filename={" + log + "} classes={rux=2 encoding=1}");
        EXPECT_EQ(check_run(argv, lim, true, &logged), "");
        EXPECT_EQ(logged.exit_status, plain.exit_status) << describe(argv) << "\n" << logged.tail;
        EXPECT_EQ(error_numbers(logged.tail), error_numbers(plain.tail)) << describe(argv);
        EXPECT_TRUE(logged.out == plain.out && logged.tail == plain.tail)
            << describe(argv) << ": the output differs with logging\n"
            << logged.tail;
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        int n = 0;
        for (size_t at = text.find(e.line); at != std::string::npos; at = text.find(e.line, at + 1))
            ++n;
        EXPECT_EQ(n, e.count) << describe(argv);
        EXPECT_EQ(text.find("xref rebuild") != std::string::npos, e.rebuilds)
            << describe(argv) << ": the cross-reference table was rebuilt, or not";
        checked += !text.empty() && logged.exit_status == plain.exit_status;
    }
    std::remove(log.c_str());
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

// The converted string belongs to the caller under either allocation flag: no double free.
TEST(HostileFiles, ConvertOwnershipUnderBothAllocationFlags)
{
    std::string input = ::testing::TempDir() + "/hostile_convert.txt";
    {
        std::ofstream f(input, std::ios::binary);
        f << "gr\xc3\xbc\xc3\x9f dich";
    }
    for (const char *flags : {"0x20", "0", "0x28"}) {
        kivtest::run_limits lim = limits(false);
        lim.stdin_file = input;
        kivtest::limited_result r =
            kivtest::run_limited({KIVPROBE, "convert", "utf8", "utf8", flags}, lim);
        EXPECT_EQ(r.signal, 0) << flags;
        EXPECT_EQ(r.exit_status, 0) << flags << "\n" << r.out;
        EXPECT_NE(r.out.find("gr\xc3\xbc\xc3\x9f dich"), std::string::npos) << flags << "\n"
                                                                            << r.out;
    }
}

} // namespace
