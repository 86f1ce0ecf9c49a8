// KIVML checked against outside readers, and the checks themselves checked: the Word boxes
// against mutool's word quads, the trailer's font kinds against pdffonts, the version-2 goldens
// against their document type, the schemas against broken documents, and the comparison of two
// kivprobe builds against a build that answers nothing for some queries.
#include "run_command.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const std::string src = KIV_SOURCE_DIR;
const std::string fixtures = KIV_SOURCE_DIR "/tests/fixtures/";
const std::string golden_dir = KIV_SOURCE_DIR "/tests/fixtures/kivml/golden/";

bool have(const char *tool)
{
    return system((std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string temp_dir(const std::string &name)
{
    std::string dir = testing::TempDir() + name + "_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A folder holding the given fixtures and an INDEX.tsv naming them, as the corpus scripts read.
std::string fixture_corpus(const std::string &name, std::initializer_list<const char *> files)
{
    const std::string dir = temp_dir(name);
    std::string index = "file\torigin\tpassword\n";
    for (const char *f : files) {
        const std::string base = std::string(f).substr(std::string(f).rfind('/') + 1);
        write_file(dir + "/" + base, slurp(fixtures + f));
        index += base + "\tfixture\t\n";
    }
    write_file(dir + "/INDEX.tsv", index);
    return dir;
}

// Upright pages, pages turned by /Rotate 90, 180 and 270 (one on a media box away from the
// origin), text turned on an upright and on a turned page, skewed and mirrored text, a drop
// cap, sub- and superscripts, a table: every word with one Box matches a word of mutool's, and
// every matched box lies where mutool's glyph records put it: each corner within 0.02 pt of the
// baseline from the first glyph's origin to the end of the last glyph's advance and of the last
// glyph's font size above it. A box of the wrong height, or with its corners named the wrong way
// round, is off by a fifth of the font size or more.
TEST(KivmlChecks, WordBoxesAgreeWithMutool)
{
    if (!have("mutool -v"))
        KIV_SKIP_UNLESS_REQUIRED() << "mutool not installed";
    kivtest::run_result r = kivtest::run_command(
        "/usr/bin/python3 " + src + "/tests/compare_kivml_boxes.py " KIVPROBE " " + fixtures +
        "kivml/boxes/turned.pdf " + fixtures + "kivml/page/rotated.pdf " + fixtures +
        "kivml/page/skew_pdftex.pdf " + fixtures + "kivml/page/dropcap.pdf " + fixtures +
        "kivml/page/subsup.pdf " + fixtures + "kivml/page/paragraphs.pdf " + fixtures +
        "tables/lo_table.pdf --min-words 10 --min-matched 1.0 --min-agree 1.0 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // the turned fixture's six pages: 98 words, each with one Box, 54 of them turned
    EXPECT_NE(r.out.find("turned.pdf: 98 words with one Box, 98 matched with mutool's (100.0%), "
                         "98 within 0.02 pt at every corner (100.0%; 0 without a glyph in the "
                         "trace); turned boxes 54 of 54"),
              std::string::npos)
        << r.out;
}

// The measure itself, on a word of two glyphs of 10 points from (100, 200) to (130, 200): the box
// the records give is off by 0; a box of four fifths of the height, one without height, one
// with its upper corners exchanged with its lower ones or one running the other way about by
// 2 or more; a last glyph moved onto the baseline of the one before it (a superscript) is
// placed where its side meets that baseline; a glyph of 35 points or more (a drop cap) makes a
// box of four fifths of its size.
TEST(KivmlChecks, BoxMeasureTakesTheGlyphRecords)
{
    kivtest::run_result r = kivtest::run_command(
        "cd " + src +
        "/tests && /usr/bin/python3 -c '"
        "import compare_kivml_boxes as b\n"
        "first = ((100, 200), (115, 200), (0, 10), (1, 0))\n"
        "last = ((115, 200), (130, 200), (0, 10), (1, 0))\n"
        "sup = ((115, 204), (121, 204), (0, 6), (1, 0))\n"
        "cap = ((100, 200), (140, 200), (0, 40), (1, 0))\n"
        "q = [(100, 200), (130, 200), (130, 210), (100, 210)]\n"
        "rows = [(q, first, last, 0.0, 0.0),\n"
        "        ([q[0], q[1], (130, 208), (100, 208)], first, last, 2.0, 2.0),\n"
        "        ([q[0], q[1], q[1], q[0]], first, last, 10.0, 10.0),\n"
        "        ([q[3], q[2], q[1], q[0]], first, last, 10.0, 10.0),\n"
        "        ([q[0], q[3], q[2], q[1]], first, last, 30.0, 1e9),\n"
        "        ([(100, 200), (121, 200), (121, 206), (100, 206)], first, sup, 0.0, 0.0),\n"
        "        ([(100, 200), (140, 200), (140, 232), (100, 232)], cap, cap, 0.0, 0.0),\n"
        "        ([(100, 200), (140, 200), (140, 240), (100, 240)], cap, cap, 8.0, 8.0)]\n"
        "print(sum(lo - 1e-9 <= b.box_off(o, f, l) <= hi + 1e-9 for o, f, l, lo, hi in rows))'"
        " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "8\n");
}

// The trailer's fonts kind by kind against pdffonts: a Type 1, a TrueType, a composite and
// Type 3 fonts (which pdffonts lists without a name) on fixtures; every kind must occur and be
// listed in full, so a trailer that leaves out one kind fails.
TEST(KivmlChecks, FontKindsAgreeWithPdffonts)
{
    if (!have("pdffonts -v") || !have("pdfinfo -v"))
        KIV_SKIP_UNLESS_REQUIRED() << "poppler-utils not installed";
    const std::string corpus = fixture_corpus(
        "kivml_fontkinds", {"kivml/trailer/fontkinds.pdf", "glyphmap/type3_numbers.pdf",
                            "glyphmap/type3_hexnames.pdf", "kivml/page/images.pdf"});
    kivtest::run_result r = kivtest::run_command(
        "/usr/bin/python3 " + src + "/tests/compare_kivml.py " KIVPROBE " " + corpus +
        " --strict --min-files 4 --font-kinds simple,composite,type3 --min-font-kind 1.0 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("composite 1/1, simple 3/3, type3 5/5"), std::string::npos) << r.out;
}

// The version-2 goldens are valid against the dialect's document type; each broken copy is
// refused.
TEST(KivmlChecks, Version2GoldensAgainstTheirDocumentType)
{
    if (!have("xmllint --version"))
        KIV_SKIP_UNLESS_REQUIRED() << "xmllint not installed";
    const std::string dtd = src + "/tests/kiv2.dtd";
    const std::string lint = "xmllint --noout --nonet --dtdvalid " + dtd + " ";
    int valid = 0;
    for (const char *name :
         {"docinfo_v2.kivml", "rotated_v2.kivml", "dropcap_word_v2.kivml", "dropcap_line_v2.kivml",
          "vertical_word_v2.kivml", "vertical_zone_v2.kivml", "fonts_word_v2.kivml",
          "hyphen_word_v2.kivml", "hyphen_line_v2.kivml", "columns_word_v2.kivml",
          "columns_zone_v2.kivml", "columns_page_v2.kivml"}) {
        kivtest::run_result r = kivtest::run_command(lint + golden_dir + name + " 2>&1");
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
        valid += r.status == 0;
    }
    EXPECT_EQ(valid, 12);

    const std::string good = slurp(golden_dir + "docinfo_v2.kivml");
    ASSERT_FALSE(good.empty());
    struct row {
        const char *from, *to;
    };
    const row rows[] = {
        {" <Text> Hello </Text>\n", ""},                          // a Word without its text
        {"<Word box=\"[20.00 150.00 47.34 162.00]\">", "<Word>"}, // without its box
        // a Glyph before the Text
        {" <Text> Hello </Text>\n <Glyph text=\"H\" x=\"20.00\" y=\"150.00\" width=\"8.66\"/>\n",
         " <Glyph text=\"H\" x=\"20.00\" y=\"150.00\" width=\"8.66\"/>\n <Text> Hello </Text>\n"},
        {"<Page number=\"2\"", "<Page"},                    // a Page without number
        {"<Glyph text=\"H\"", "<Glyph"},                    // a Glyph without text
        {"</DocInfo>", "</DocInfo>\n<Options>x</Options>"}, // Options before Metadata
        {"<KIV>\n<Creation", "<KIV>\n<Pages/>\n<Creation"}, // a version-3 element
    };
    const std::string path = testing::TempDir() + "kivml-v2-" + std::to_string(getpid());
    int refused = 0;
    for (const row &r : rows) {
        std::string bad = good;
        const size_t p = bad.find(r.from);
        ASSERT_NE(p, std::string::npos) << r.from;
        bad.replace(p, strlen(r.from), r.to);
        write_file(path, bad);
        const int rc = system((lint + path + " > /dev/null 2>&1").c_str());
        EXPECT_NE(rc, 0) << r.from;
        refused += rc != 0;
    }
    unlink(path.c_str());
    EXPECT_EQ(refused, 7);
}

// Version 3: the Document section's order, Pages required, a Word's Text and Box.
TEST(KivmlChecks, SchemaRefusesMisorderedDocuments)
{
    if (!have("xmllint --version"))
        KIV_SKIP_UNLESS_REQUIRED() << "xmllint not installed";
    const std::string lint = "xmllint --noout --schema " + src + "/tests/kivml3.xsd ";
    const std::string good = slurp(golden_dir + "docinfo_v3.kivml");
    const std::string page = slurp(golden_dir + "page_word_v3.kivml");
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(page.empty());
    const std::string path = testing::TempDir() + "kivml-v3-" + std::to_string(getpid());
    write_file(path, good);
    ASSERT_EQ(system((lint + path + " > /dev/null 2>&1").c_str()), 0);

    // (document, what to cut out, what to put in its place; an empty cut moves `to` first)
    struct row {
        const std::string *doc;
        std::string from, to;
    };
    const size_t info = good.find("<DocInfo>"), info_end = good.find("</DocInfo>\n") + 11;
    const size_t pages = good.find("<Pages>"), pages_end = good.find("</Pages>\n") + 9;
    const std::string docinfo = good.substr(info, info_end - info);
    const std::string pages_el = good.substr(pages, pages_end - pages);
    const size_t box = page.rfind('\n', page.find("<Box ")) + 1;
    const std::string box_el = page.substr(box, page.find("/>\n", box) + 3 - box);
    const row rows[] = {
        {&good, docinfo, ""},              // DocInfo moved after Pages
        {&good, pages_el, ""},             // no Pages
        {&good, "<Text>Hello</Text>", ""}, // a Word without Text
        {&page, box_el, ""},               // a Word without Box
        {&good, "<Text>Hello</Text>", "<Text>Hello</Text><Text>Hello</Text>"}, // two Texts
    };
    int refused = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row &r = rows[i];
        std::string bad = *r.doc;
        const size_t p = bad.find(r.from);
        ASSERT_NE(p, std::string::npos) << i;
        bad.replace(p, r.from.size(), r.to);
        if (i == 0) // DocInfo after Pages
            bad.insert(bad.find("</Pages>\n") + 9, docinfo);
        write_file(path, bad);
        const int rc = system((lint + path + " > /dev/null 2>&1").c_str());
        EXPECT_NE(rc, 0) << "row " << i;
        refused += rc != 0;
    }
    unlink(path.c_str());
    EXPECT_EQ(refused, 5);
}

// The KIVML comparisons fail when kivprobe ends with a status it never gives itself (as a
// sanitizer's report at the end of a run makes it, in a batch or on its own), whatever its output:
// a stand-in that runs kivprobe and then exits 23 (its page counts, `pdf`, left as they are).
TEST(KivmlChecks, ComparisonsFailOnAStatusKivprobeNeverGives)
{
    if (!have("pdfinfo -v") || !have("pdffonts -v"))
        KIV_SKIP_UNLESS_REQUIRED() << "poppler-utils not installed";
    const std::string corpus =
        fixture_corpus("kivml_status", {"kivml/page/paragraphs.pdf", "tables/lo_table.pdf"});
    const std::string stand_in = temp_dir("kivml_status_bin") + "/exit23";
    write_file(stand_in, "#!/bin/sh\ncase \"$1\" in pdf) exec " KIVPROBE " \"$@\";; esac\n" KIVPROBE
                         " \"$@\"\nexit 23\n");
    chmod(stand_in.c_str(), 0700);
    int failed = 0;
    for (const char *script : {"compare_kivml.py", "compare_kivml_page.py"}) {
        const std::string cmd = "/usr/bin/python3 " + src + "/tests/" + script + " ";
        const std::string opts = " " + corpus + " --strict --min-files 2 --jobs 2 2>&1";
        kivtest::run_result good = kivtest::run_command(cmd + KIVPROBE + opts);
        EXPECT_EQ(good.status, 0) << script << "\n" << good.out;
        kivtest::run_result bad = kivtest::run_command(cmd + stand_in + opts);
        EXPECT_EQ(bad.status, 1) << script << "\n" << bad.out;
        EXPECT_NE(bad.out.find("ended with status 23"), std::string::npos) << script << "\n"
                                                                           << bad.out;
        failed += bad.status == 1;
    }
    EXPECT_EQ(failed, 2);
}

// tests/compare_probes.py: the same build on both sides passes; a build that answers nothing
// for KIVML or for images fails it, and so do two builds that both answer nothing.
TEST(KivmlChecks, ProbeComparisonFailsOnSilentQueries)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "python3 not installed";
    const std::string corpus = fixture_corpus("kivml_probes", {"kivml/page/images.pdf"});
    const std::string dir = temp_dir("kivml_probes_bin");
    // answers nothing (exit 0) for the commands named, passes every other one on
    const auto silent = [&](const std::string &name, const std::string &commands) {
        const std::string path = dir + "/" + name;
        write_file(path, "#!/bin/sh\ncase \"$1\" in " + commands +
                             ") exit 0;; esac\nexec " KIVPROBE " \"$@\"\n");
        chmod(path.c_str(), 0700);
        return path;
    };
    const std::string no_kivml = silent("no_kivml", "kivml");
    const std::string no_images = silent("no_images", "images|writeimage");
    const std::string cmd = "/usr/bin/python3 " + src + "/tests/compare_probes.py ";
    const std::string opts = " " + corpus + " --pages 2 --jobs 2";

    const std::string added = " --only kivml,kivml2,images,writeimage,zolt";
    kivtest::run_result same =
        kivtest::run_command(cmd + KIVPROBE " " KIVPROBE + opts + added + " 2>&1");
    EXPECT_EQ(same.status, 0) << same.out;
    for (const char *kind : {"kivml", "kivml2", "images", "writeimage", "zolt"})
        EXPECT_NE(same.out.find(std::string(kind) + " identical "), std::string::npos) << kind;
    // images.pdf holds three images: all written, byte for byte the same
    EXPECT_NE(same.out.find("writeimage identical 3 different 0 answered 3"), std::string::npos)
        << same.out;

    // version 2 at line, zone and page granularity, and the text, on every page of the document
    // (a page range past the end of a document of one page would answer nothing)
    const std::string v2 = " --whole --only word,kivml2-line,kivml2-zone,kivml2-page";
    const std::string whole_opts = " " + corpus + " --pages 50 --jobs 2";
    kivtest::run_result whole =
        kivtest::run_command(cmd + KIVPROBE " " KIVPROBE + whole_opts + v2 + " 2>&1");
    EXPECT_EQ(whole.status, 0) << whole.out;
    for (const char *kind : {"word", "kivml2-line", "kivml2-zone", "kivml2-page"})
        EXPECT_NE(whole.out.find(std::string(kind) + " identical 1 different 0 answered 1"),
                  std::string::npos)
            << whole.out;
    kivtest::run_result whole_silent =
        kivtest::run_command(cmd + KIVPROBE " " + no_kivml + opts + v2 + " 2>&1");
    EXPECT_EQ(whole_silent.status, 1) << whole_silent.out;
    // no page range: the whole document
    EXPECT_NE(whole_silent.out.find("images.pdf --pageopt granularity=zone --clock"),
              std::string::npos)
        << whole_silent.out;

    const std::pair<std::string, const char *> silent_runs[] = {
        {no_kivml, " --only kivml,kivml2"}, {no_images, " --only images,writeimage"}};
    for (const auto &[after, only] : silent_runs) {
        kivtest::run_result r =
            kivtest::run_command(cmd + KIVPROBE " " + after + opts + only + " 2>&1");
        EXPECT_EQ(r.status, 1) << after << "\n" << r.out;
        EXPECT_NE(r.out.find("different: kivprobe "), std::string::npos) << r.out;
    }
    kivtest::run_result both =
        kivtest::run_command(cmd + no_images + " " + no_images + opts + " --only images 2>&1");
    EXPECT_EQ(both.status, 1) << both.out;
    EXPECT_NE(both.out.find("FAIL: images answered 0 times"), std::string::npos) << both.out;
}

} // namespace
