// The fixtures of tests/fixtures/losttext: one defect each that pdftotext and mutool both read
// past. kivprobe text, at page and glyph granularity, must give the words both peers give, say on
// standard error what it passed over and exit 0; kivprobe kivml writes the same as comments
// after the page's Content. In repair mode none the defect keeps its old effect.
#include "run_command.h"
#include "text_words.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using streams = kivtest::apart_result;
using kivtest::run_apart;

// Several kivprobe commands in one process (a sanitized process costs more to start than these
// commands cost), each with its standard output and error; where the batch fails, each command
// runs on its own.
std::vector<streams> run_batch(const std::string &probe, const std::vector<std::string> &cmds)
{
    std::vector<streams> parts;
    char path[] = "/tmp/kivlost-batch-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
        std::string lines;
        for (const std::string &c : cmds) {
            std::string line = c;
            for (char &ch : line)
                if (ch == ' ')
                    ch = '\t';
            lines += line + "\n";
        }
        const bool written =
            write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        close(fd);
        kivtest::run_result all =
            written ? kivtest::run_command(probe + " batch < " + path) : kivtest::run_result{};
        unlink(path);
        for (size_t at = 0; all.status == 0 && at < all.out.size();) {
            const size_t nl = all.out.find('\n', at);
            int status = 0;
            size_t nout = 0, nerr = 0;
            if (nl == std::string::npos ||
                sscanf(all.out.c_str() + at, "part %d %zu %zu", &status, &nout, &nerr) != 3 ||
                nout + nerr > all.out.size() - nl - 1)
                break;
            parts.push_back(
                {status, all.out.substr(nl + 1, nout), all.out.substr(nl + 1 + nout, nerr)});
            at = nl + 1 + nout + nerr;
        }
    }
    if (parts.size() != cmds.size()) {
        parts.clear();
        for (const std::string &c : cmds)
            parts.push_back(run_apart(probe + " " + c));
    }
    return parts;
}

// The parts of a text between form feeds (the last one what follows the last form feed).
std::vector<std::string> split_pages(const std::string &text)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '\f')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The pages of a losttext fixture as mutool and pdftotext print them (split at form feeds).
struct peer_pages {
    std::vector<std::string> mupdf, poppler;
};

peer_pages peers_of(const std::string &fixture)
{
    const std::string quoted = "'" + std::string(KIV_FIXTURE_DIR) + "/losttext/" + fixture + "'";
    return {split_pages(kivtest::run_command("mutool draw -F txt " + quoted + " 2>/dev/null").out),
            split_pages(kivtest::run_command("pdftotext -raw " + quoted + " - 2>/dev/null").out)};
}

// What a KIVML Page element holds: its words and the numbers of its Exceptions.
struct kivml_page {
    std::string words;
    std::vector<int> exceptions;
};

// The Page elements of a KIVML document by page number.
std::map<int, kivml_page> kivml_pages(const std::string &xml)
{
    std::map<int, kivml_page> pages;
    const std::string start = "<Page number=\"";
    for (size_t at = xml.find(start); at != std::string::npos; at = xml.find(start, at + 1)) {
        const size_t end = std::min(xml.find("</Page>", at), xml.size());
        kivml_page &page = pages[atoi(xml.c_str() + at + start.size())];
        std::string text;
        for (size_t t = xml.find("<Text>", at); t < end; t = xml.find("<Text>", t + 1))
            text += xml.substr(t + 6, xml.find("</Text>", t) - t - 6) + " ";
        page.words = words(text);
        const std::string exception = "<Exception errnum=\"";
        for (size_t e = xml.find(exception, at); e < end; e = xml.find(exception, e + 1))
            page.exceptions.push_back(atoi(xml.c_str() + e + exception.size()));
    }
    return pages;
}

// The text without any white space: glyph granularity separates nothing.
std::string squeezed(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\f' && c != '\r' && c != '\t')
            out += c;
    return out;
}

// Whether err holds the pieces of warning in order ("..." stands for what differs between
// machines, a file's path).
bool says(const std::string &err, const std::string &warning)
{
    size_t at = 0;
    for (size_t from = 0;;) {
        const size_t cut = warning.find("...", from);
        const std::string piece = warning.substr(from, cut - from);
        at = err.find(piece, at);
        if (at == std::string::npos)
            return false;
        at += piece.size();
        if (cut == std::string::npos)
            return true;
        from = cut + 3;
    }
}

struct fixture {
    const char *file;
    const char *warning; // what kivprobe says on standard error, "" for nothing
    // repair mode none: the error that ends the run (0: none), else the words read
    int none_error;
    const char *none_words;
};

const fixture fixtures[] = {
    {"content_unknown_keyword.pdf",
     "page 1: warning 6400: Illegal token 'ppppppppp' (obj 20, offset 49); passed over\n"
     "page 1: warning 6500: Illegal number of arguments for operator 'BT' (obj 20, offset 61); "
     "the first operands dropped\n",
     0, "Before the spot"},
    {"content_stray_parenthesis.pdf",
     "page 1: warning 6404: Illegal character '0x29' (obj 20, offset 47); passed over\n", 0,
     "Before the spot"},
    {"content_stray_brace.pdf",
     "page 1: warning 6404: Illegal character '0x7D' (obj 20, offset 47); passed over\n", 0,
     "Before the spot"},
    {"content_stray_bracket.pdf", "(pp_parse 9); passed over\n", 0, "Before the spot"},
    {"content_stray_dict_close.pdf", "(pp_parse 9); passed over\n", 0, "Before the spot"},
    {"objstm_entry_past_data.pdf", "", 4302, ""},
    {"objstm_deflate_cut.pdf", "", 4302, ""},
    // read as a missing font, which the peers read too
    {"objstm_cut_in_font.pdf",
     "page 1: warning 4362: Unexpected end of data in file '...' at offset 0x000002B8; the font "
     "is read as a missing one\n",
     4302, ""},
    {"aes_last_block_bad_padding.pdf", "", 1324, ""},
    {"count_real.pdf", "", 4338, ""},
    // the names are no matter of repair
    {"type3_cid_names.pdf", "", 0, "ABC"},
    {"type3_glyph_names_off_code.pdf", "", 0, "ABC"},
};

TEST(LostTextPeers, ReadAsPdftotextAndMutoolRead)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
    const std::string probe = KIVPROBE;
    // per fixture: text, glyphs, KIVML, text in repair mode none
    std::vector<std::string> cmds;
    for (const fixture &f : fixtures) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/losttext/" + f.file;
        cmds.push_back("text " + file);
        cmds.push_back("text " + file + " --granularity glyph");
        cmds.push_back("kivml " + file + " --clock D:20260102030405Z");
        cmds.push_back("text " + file + " --docopt repair=none");
    }
    const std::vector<streams> runs = run_batch(probe, cmds);
    ASSERT_EQ(runs.size(), cmds.size());
    int compared = 0;
    for (size_t i = 0; i < std::size(fixtures); ++i) {
        const fixture &f = fixtures[i];
        SCOPED_TRACE(f.file);
        const std::string quoted = "'" + std::string(KIV_FIXTURE_DIR) + "/losttext/" + f.file + "'";
        kivtest::run_result poppler =
            kivtest::run_command("pdftotext -raw " + quoted + " - 2>/dev/null");
        kivtest::run_result mupdf =
            kivtest::run_command("mutool draw -F txt " + quoted + " 2>/dev/null");
        const std::string want = words(mupdf.out);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(words(poppler.out), want);

        const streams &page = runs[4 * i], &glyph = runs[4 * i + 1], &kivml = runs[4 * i + 2],
                      &none = runs[4 * i + 3];
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_EQ(glyph.status, 0) << glyph.err;
        EXPECT_EQ(words(page.out), want);
        EXPECT_EQ(squeezed(glyph.out), squeezed(page.out));
        if (*f.warning == 0) {
            EXPECT_EQ(page.err, "");
        } else {
            EXPECT_TRUE(says(page.err, f.warning)) << page.err;
        }
        EXPECT_EQ(glyph.err, page.err);

        // the same warnings, as comments after the page's Content, in a well-formed document
        EXPECT_EQ(kivml.status, 0) << kivml.err;
        EXPECT_EQ(kivml.err, page.err);
        EXPECT_EQ(count(kivml.out, "<!-- warning "), count(page.err, ": warning "));
        char path[] = "/tmp/kivlost-kivml-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const bool written =
            write(fd, kivml.out.data(), kivml.out.size()) == static_cast<ssize_t>(kivml.out.size());
        close(fd);
        EXPECT_TRUE(written);
        kivtest::run_result wellformed =
            kivtest::run_command(std::string("xmllint --noout ") + path + " 2>&1");
        unlink(path);
        EXPECT_EQ(wellformed.status, 0) << wellformed.out;

        if (f.none_error != 0) {
            EXPECT_EQ(none.status, 1);
            EXPECT_NE(none.err.find("error " + std::to_string(f.none_error) + ": "),
                      std::string::npos)
                << none.err;
        } else {
            EXPECT_EQ(none.status, 0) << none.err;
            EXPECT_EQ(words(none.out), f.none_words);
            if (*f.warning != 0) {
                EXPECT_NE(none.err.find("; the rest of the stream is not read"), std::string::npos)
                    << none.err;
            }
        }
        if (page.status == 0 && words(page.out) == want)
            ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(fixtures)));
}

} // namespace

namespace
{

// Five pages, one of which has a page dictionary the reader cannot read: that page fails alone,
// said on standard error with its number, and every other page gives the words both peers give
// for it, in the text and in the KIVML.
struct broken_page {
    const char *file;
    int page;          // the page that cannot be read
    const char *error; // how standard error starts
};

const broken_page broken_pages[] = {
    {"page2_kids_number.pdf", 2, "page 2: error 4350: Token '[' expected"},
    {"page2_font_dict_stray_gt.pdf", 2, "page 2: error 4304: Illegal token"},
    {"page1_kids_number.pdf", 1, "page 1: error 4350: Token '[' expected"},
};

TEST(LostTextPeers, PageThatCannotBeReadFailsAlone)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
    constexpr int kPages = 5;
    std::vector<std::string> cmds;
    for (const broken_page &f : broken_pages) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/losttext/" + f.file;
        cmds.push_back("text " + file);
        cmds.push_back("kivml " + file + " --clock D:20260102030405Z");
    }
    const std::vector<streams> runs = run_batch(KIVPROBE, cmds);
    ASSERT_EQ(runs.size(), cmds.size());
    int compared = 0;
    for (size_t i = 0; i < std::size(broken_pages); ++i) {
        const broken_page &f = broken_pages[i];
        SCOPED_TRACE(f.file);
        const peer_pages peers = peers_of(f.file);
        const std::vector<std::string> &mupdf = peers.mupdf, &poppler = peers.poppler;
        ASSERT_EQ(mupdf.size(), kPages + 1u);
        ASSERT_EQ(poppler.size(), kPages + 1u);

        const streams &text = runs[2 * i], &kivml = runs[2 * i + 1];
        EXPECT_EQ(text.status, 1);
        // one line, naming the page
        EXPECT_EQ(text.err.rfind(f.error, 0), 0u) << text.err;
        EXPECT_EQ(count(text.err, "\n"), 1u) << text.err;
        const int errnum = atoi(text.err.c_str() + text.err.find("error ") + 6);
        // the failing page keeps its form feed
        const std::vector<std::string> pages = split_pages(text.out);
        ASSERT_EQ(pages.size(), kPages + 1u) << text.out;
        EXPECT_EQ(pages.back(), "\n");

        EXPECT_EQ(kivml.status, 1);
        EXPECT_EQ(kivml.err.rfind(text.err, 0), 0u) << kivml.err;
        EXPECT_EQ(count(kivml.err, "page "), 1u) << kivml.err;
        const std::map<int, kivml_page> written = kivml_pages(kivml.out);
        ASSERT_EQ(written.size(), static_cast<size_t>(kPages));
        for (int k = 1; k <= kPages; ++k) {
            SCOPED_TRACE("page " + std::to_string(k));
            const kivml_page &page = written.at(k);
            if (k == f.page) {
                EXPECT_EQ(words(pages[k - 1]), "");
                EXPECT_EQ(page.words, "");
                EXPECT_EQ(page.exceptions, std::vector<int>{errnum});
                continue;
            }
            const std::string want = words(mupdf[k - 1]);
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(words(poppler[k - 1]), want);
            EXPECT_EQ(words(pages[k - 1]), want);
            EXPECT_EQ(page.words, want);
            EXPECT_TRUE(page.exceptions.empty());
            if (words(pages[k - 1]) == want && page.words == want && page.exceptions.empty())
                ++compared;
        }
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(broken_pages)) * (kPages - 1));
}

} // namespace

namespace
{

// Page trees where a page, or a node holding pages, cannot be read, /Type last in each
// dictionary (the keys in alphabetical order): the broken pages fail, each said on standard
// error with its number, and every other page reads in text, KIVML, images and zolt. Page k
// shows the words "Page k" (k in words up to nine) and an image k samples wide; the peers,
// which number a kid that is no dictionary apart (pdftotext drops it, mutool reads it as an
// empty page, and one drops a node without a count), are compared page by page where they
// print a page, leaving out the broken pages' words.
struct broken_tree {
    const char *file;
    int pages;
    std::vector<int> broken; // the pages that cannot be read
    int errnum;              // the error each of them raises
};

std::vector<int> every_other(int from, int to)
{
    std::vector<int> v;
    for (int k = from; k <= to; k += 2)
        v.push_back(k);
    return v;
}

const broken_tree broken_trees[] = {
    // a page entry of the wrong kind costs that entry alone: every page reads
    {"type_last_mediabox_three_numbers.pdf", 5, {}, 0},
    {"type_last_no_type.pdf", 5, {}, 0},
    {"type_last_type_string.pdf", 5, {}, 0},
    {"type_last_type_pagex.pdf", 5, {}, 0},
    {"type_last_page_array.pdf", 5, {2}, 4354},
    {"type_last_page_null.pdf", 5, {2}, 4354},
    {"type_last_kid_absent.pdf", 5, {2}, 4348},
    {"type_last_count_negative.pdf", 5, {2}, 4302},
    {"type_last_kids_number.pdf", 5, {2}, 4350},
    {"type_last_pages_1_and_5.pdf", 5, {1, 5}, 4350},
    {"type_last_300_every_other.pdf", 300, every_other(2, 300), 4350},
    // the second of three nodes, pages 3 and 4
    {"node_count_string.pdf", 5, {3, 4}, 4338},
    {"node_count_missing.pdf", 5, {3, 4}, 4302},
    {"node_array.pdf", 5, {3, 4}, 4354},
};

std::string page_words(int k)
{
    static const char *const small[] = {"zero", "one", "two",   "three", "four",
                                        "five", "six", "seven", "eight", "nine"};
    return "Page " + (k < 10 ? std::string(small[k]) : std::to_string(k));
}

// What a peer gives page by page, less its empty pages and those holding what a broken page
// holds (the peers read some of them): what the other pages give, in order.
std::vector<std::string> others(const std::vector<std::string> &peer,
                                const std::vector<std::string> &broken)
{
    std::vector<std::string> out;
    for (const std::string &p : peer)
        if (!p.empty() && std::find(broken.begin(), broken.end(), p) == broken.end())
            out.push_back(p);
    return out;
}

// The sample widths of the images pdfimages lists, page by page (a page without one "").
std::vector<std::string> pdfimages_widths(const std::string &list)
{
    std::vector<std::string> pages;
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        int page = 0, num = 0, width = 0;
        char type[16];
        if (sscanf(line.c_str(), "%d %d %15s %d", &page, &num, type, &width) != 4 || page < 1)
            continue;
        if (pages.size() < static_cast<size_t>(page))
            pages.resize(static_cast<size_t>(page));
        pages[static_cast<size_t>(page) - 1] = std::to_string(width);
    }
    return pages;
}

TEST(LostTextPeers, PageOrNodeThatCannotBeReadFailsItsOwnPages)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0 ||
        system("pdfimages -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext, pdfimages or mutool not installed";
    // per fixture: text, KIVML, the pages' widths and the images' sample widths through zolt,
    // and the image placements of the first and last three pages
    std::vector<std::string> cmds;
    std::vector<std::vector<int>> asked;
    for (const broken_tree &f : broken_trees) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/losttext/" + f.file;
        cmds.push_back("text " + file);
        cmds.push_back("kivml " + file + " --clock D:20260102030405Z");
        cmds.push_back("zoltlist " + file + " pages width");
        cmds.push_back("zoltlist " + file + " images Width");
        asked.emplace_back();
        for (int k = 1; k <= f.pages; ++k)
            if (k <= 3 || k > f.pages - 3) {
                cmds.push_back("images " + file + " " + std::to_string(k));
                asked.back().push_back(k);
            }
    }
    const std::vector<streams> runs = run_batch(KIVPROBE, cmds);
    ASSERT_EQ(runs.size(), cmds.size());
    size_t run = 0;
    int read = 0, failed = 0;
    for (size_t i = 0; i < std::size(broken_trees); ++i) {
        const broken_tree &f = broken_trees[i];
        SCOPED_TRACE(f.file);
        const streams &text = runs[run], &kivml = runs[run + 1], &zpages = runs[run + 2],
                      &zimages = runs[run + 3];
        run += 4;
        auto is_broken = [&](int k) {
            return std::find(f.broken.begin(), f.broken.end(), k) != f.broken.end();
        };

        // text: one error line per broken page, naming it; the others' words
        const int status = f.broken.empty() ? 0 : 1;
        EXPECT_EQ(text.status, status);
        std::string said;
        for (int k : f.broken)
            said += "page " + std::to_string(k) + ": error " + std::to_string(f.errnum) + ": ";
        std::string got;
        std::istringstream err(text.err);
        for (std::string line; std::getline(err, line);)
            if (line.rfind("warning: ", 0) != 0)
                got += line.substr(0, line.find(": ", line.find("error ")) + 2);
        EXPECT_EQ(got, said) << text.err;
        // an entry of the wrong kind is said
        if (f.broken.empty())
            EXPECT_NE(text.err.find(": the entry passed over"), std::string::npos) << text.err;
        const std::vector<std::string> pages = split_pages(text.out);
        ASSERT_EQ(pages.size(), f.pages + 1u) << text.out;
        std::vector<std::string> ours, broken_words, broken_widths;
        for (int k = 1; k <= f.pages; ++k) {
            if (is_broken(k)) {
                EXPECT_EQ(words(pages[k - 1]), "") << k;
                broken_words.push_back(page_words(k));
                broken_widths.push_back(std::to_string(k));
                continue;
            }
            EXPECT_EQ(words(pages[k - 1]), page_words(k)) << k;
            ours.push_back(words(pages[k - 1]));
        }

        // the peers: the pages they print, but the broken ones, are ours
        auto [mupdf, poppler] = peers_of(f.file);
        for (auto *peer : {&mupdf, &poppler})
            for (std::string &p : *peer)
                p = words(p);
        EXPECT_EQ(others(mupdf, broken_words), ours);
        EXPECT_EQ(others(poppler, broken_words), ours);
        const std::string quoted = "'" + std::string(KIV_FIXTURE_DIR) + "/losttext/" + f.file + "'";
        std::vector<std::string> widths;
        for (int k = 1; k <= f.pages; ++k)
            if (!is_broken(k))
                widths.push_back(std::to_string(k));
        EXPECT_EQ(
            others(pdfimages_widths(
                       kivtest::run_command("pdfimages -list " + quoted + " 2>/dev/null").out),
                   broken_widths),
            widths);

        // KIVML: every page written, the broken ones an Exception each
        EXPECT_EQ(kivml.status, status);
        const std::map<int, kivml_page> written = kivml_pages(kivml.out);
        ASSERT_EQ(written.size(), static_cast<size_t>(f.pages));
        for (int k = 1; k <= f.pages; ++k) {
            const kivml_page &page = written.at(k);
            EXPECT_EQ(page.words, is_broken(k) ? "" : page_words(k)) << k;
            EXPECT_EQ(page.exceptions,
                      is_broken(k) ? std::vector<int>{f.errnum} : std::vector<int>{})
                << k;
            // a page that reads counts when its text and its KIVML held
            if (!is_broken(k) && words(pages[k - 1]) == page_words(k) &&
                page.words == page_words(k) && page.exceptions.empty())
                ++read;
        }

        // zolt: each page's width or its error; the images of every page that reads
        std::string want = "length " + std::to_string(f.pages) + "\n";
        for (int k = 0; k < f.pages; ++k)
            want += std::to_string(k) +
                    (is_broken(k + 1) ? " error " + std::to_string(f.errnum) : " number 612") +
                    "\n";
        std::string gotz;
        std::istringstream zl(zpages.out);
        for (std::string line; std::getline(zl, line);)
            gotz += line.substr(0, line.find(": ")) + "\n";
        EXPECT_EQ(gotz, want) << zpages.err;
        std::map<int, std::string> by_id; // image id -> its width
        std::istringstream zi(zimages.out);
        for (std::string line; std::getline(zi, line);) {
            char type[16];
            int index = 0, width = 0;
            if (sscanf(line.c_str(), "%d %15s %d", &index, type, &width) == 3)
                by_id[index] = std::to_string(width);
        }
        std::vector<std::string> zwidths;
        for (const auto &[id, width] : by_id)
            zwidths.push_back(width);
        std::sort(zwidths.begin(), zwidths.end(), [](const std::string &a, const std::string &b) {
            return atoi(a.c_str()) < atoi(b.c_str());
        });
        EXPECT_EQ(zwidths, widths) << zimages.out << zimages.err;

        // images: the placement of each page that reads, its image named by its id
        for (int k : asked[i]) {
            const streams &images = runs[run++];
            if (is_broken(k)) {
                EXPECT_EQ(images.status, 1) << k;
                EXPECT_NE(images.err.find("error " + std::to_string(f.errnum) + ": "),
                          std::string::npos)
                    << k << ": " << images.err;
                if (images.status == 1 && images.err.find("error " + std::to_string(f.errnum) +
                                                          ": ") != std::string::npos)
                    ++failed;
                continue;
            }
            // one placement, of the image k samples wide
            EXPECT_EQ(images.status, 0) << k << ": " << images.err;
            EXPECT_EQ(count(images.out, "\n"), 1u) << k << ": " << images.out;
            const int id = atoi(images.out.c_str());
            EXPECT_EQ(by_id.count(id) ? by_id.at(id) : "", std::to_string(k))
                << k << ": " << images.out;
        }
    }
    int readable = 0;
    for (const broken_tree &f : broken_trees)
        readable += f.pages - static_cast<int>(f.broken.size());
    EXPECT_EQ(read, readable);
    EXPECT_GE(readable, 200);
    EXPECT_GE(failed, 15);
}

// Fonts with a part that cannot be read: an /Encoding dictionary, a Type 0 font's descendant
// font, the font object itself in an object stream whose data end in its table of object
// numbers. Page 1 shows a word in that font and one in a sound Helvetica, page 2 the font again.
// The part reads as absent (the font as a missing one), said once a document on standard error
// and as a KIVML comment, exit status 0; in repair mode none the damage fails the page that
// first uses the font, never losing its text in silence.
enum class reads { both, mutool, poppler };
struct lost_font {
    const char *file;
    // the peer that reads the broken font's words as KIV must: both, or the one that reads the
    // font without the part (pdftotext drops the text of a font object it cannot read, mutool
    // reads no Unicode from a Type 0 font without a descendant it knows)
    reads peer;
    const char *warning; // the part's line on standard error ("..." a file's path), "" for none
    // repair mode none: the error page 1 fails with (0: none), else the words read
    int none_error;
    const char *none_words;
    // a dictionary cut short inside its object: read up to the cut, which the document's
    // warning "object N is cut: ..." says (a line of its own)
    bool cut;
};

#define LOST_AT "Unexpected end of data in file '...' at offset 0x"
#define CUT_AT "Unexpected token '...' (file '...' at offset 0x"
const lost_font lost_fonts[] = {
    // an /Encoding cut inside its /Differences: the dictionary reads up to the cut, the array
    // read as absent
    {"encoding_cut.pdf", reads::both,
     "page 1: warning 4364: Font 'Helvetica': " CUT_AT
     "0000025F); its Encoding/Differences is read as absent",
     4362, "", true},
    {"encoding_cut_key_first.pdf", reads::both,
     "page 1: warning 4364: Font 'Helvetica': " CUT_AT
     "0000025F); its Encoding/Differences is read as absent",
     4362, "", true},
    {"encoding_in_cut_objstm.pdf", reads::both,
     "page 1: warning 4362: Font 'Helvetica': " LOST_AT "00000024; its encoding is read as absent",
     4302, "", false},
    {"encoding_font_in_cut_objstm.pdf", reads::both,
     "page 1: warning 4362: Font 'Helvetica': " LOST_AT "0000006B; its encoding is read as absent",
     4362, "", false},
    // a direct dictionary cut so: the font's own reads up to the cut too
    {"encoding_cut_direct.pdf", reads::both,
     "page 1: warning 4364: Font 'Helvetica': " CUT_AT
     "00000201); its Encoding/Differences is read as absent",
     4342, "", true},
    // a descendant cut inside: what stands before the cut reads, and no part is lost
    {"descendant_cut.pdf", reads::poppler, "", 4342, "", true},
    {"descendant_in_cut_objstm.pdf", reads::poppler,
     "page 1: warning 4362: Font 'Letters': " LOST_AT
     "0000011A; its descendant font is read as a missing one",
     4362, "", false},
    // a stray token is passed over as in any dictionary (a warning in the log): the part reads
    {"encoding_stray_gt.pdf", reads::both, "", 4304, "", false},
    {"encoding_stray_gt_direct.pdf", reads::both, "", 4304, "", false},
    {"encoding_stray_gt_in_differences.pdf", reads::both, "", 4304, "", false},
    {"descendant_stray_token.pdf", reads::poppler, "", 4304, "", false},
    // no damage: an absent object is null, and a font that is its own descendant reads as it is
    {"descendant_absent.pdf", reads::poppler, "", 0, "BEAD Sound DECADE", false},
    {"descendant_self.pdf", reads::poppler, "", 0, "BEAD Sound DECADE", false},
    {"descendant_self_key_first.pdf", reads::poppler, "", 0, "BEAD Sound DECADE", false},
    // the stream's objects cannot be read without repair
    {"font_objstm_cut_in_table.pdf", reads::mutool,
     "page 1: warning 4362: " LOST_AT "00000007; the font is read as a missing one", 4302, "",
     false},
    {"font_objstm_cut_in_first_entry.pdf", reads::mutool,
     "page 1: warning 4362: " LOST_AT "00000001; the font is read as a missing one", 4338, "",
     false},
    {"font_objstm_cut_before_entry.pdf", reads::mutool,
     "page 1: warning 4362: " LOST_AT "00000004; the font is read as a missing one", 4302, "",
     false},
};
#undef LOST_AT
#undef CUT_AT

TEST(LostTextPeers, FontPartThatCannotBeReadReadsAsAbsent)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
    constexpr int kPages = 2;
    const std::string sound = "Sound"; // the word of the sound font, which every reader gives
    std::vector<std::string> cmds;
    for (const lost_font &f : lost_fonts) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/losttext/" + f.file;
        cmds.push_back("text " + file);
        cmds.push_back("kivml " + file + " --clock D:20260102030405Z");
        cmds.push_back("text " + file + " --docopt repair=none");
    }
    const std::vector<streams> runs = run_batch(KIVPROBE, cmds);
    ASSERT_EQ(runs.size(), cmds.size());
    int compared = 0;
    for (size_t i = 0; i < std::size(lost_fonts); ++i) {
        const lost_font &f = lost_fonts[i];
        SCOPED_TRACE(f.file);
        const peer_pages peers = peers_of(f.file);
        const std::vector<std::string> &mupdf = peers.mupdf, &poppler = peers.poppler;
        ASSERT_EQ(mupdf.size(), kPages + 1u);
        ASSERT_EQ(poppler.size(), kPages + 1u);
        const std::vector<std::string> &want = f.peer == reads::poppler ? poppler : mupdf;
        const std::vector<std::string> &other = f.peer == reads::poppler ? mupdf : poppler;
        // the broken font's words, on both pages
        ASSERT_NE(words(want[0]), sound);
        ASSERT_FALSE(words(want[1]).empty());
        if (f.peer == reads::both) {
            EXPECT_EQ(words(other[0]), words(want[0]));
            EXPECT_EQ(words(other[1]), words(want[1]));
        } else {
            EXPECT_NE(words(other[0]).find(sound), std::string::npos) << other[0];
        }

        const streams &text = runs[3 * i], &kivml = runs[3 * i + 1], &none = runs[3 * i + 2];
        EXPECT_EQ(text.status, 0) << text.err;
        const std::vector<std::string> pages = split_pages(text.out);
        ASSERT_EQ(pages.size(), kPages + 1u) << text.out;
        bool same = true;
        for (int k = 0; k < kPages; ++k) {
            EXPECT_EQ(words(pages[k]), words(want[k])) << "page " << k + 1;
            same = same && words(pages[k]) == words(want[k]);
        }
        // once a document, though both pages use the font; a cut once more, as the document's
        const size_t cut_notes = count(text.err, " is cut: its dictionary ends at offset ");
        EXPECT_EQ(cut_notes, f.cut ? 1u : 0u) << text.err;
        if (*f.warning == 0) {
            EXPECT_EQ(count(text.err, "\n"), cut_notes) << text.err;
        } else {
            EXPECT_TRUE(says(text.err, f.warning)) << text.err;
            EXPECT_EQ(count(text.err, "\n"), 1u + cut_notes) << text.err;
        }

        // the same words and warning in the KIVML, and the font in its Fonts list
        EXPECT_EQ(kivml.status, 0) << kivml.err;
        EXPECT_EQ(kivml.err, text.err);
        EXPECT_EQ(count(kivml.out, "<!-- warning "), *f.warning != 0 ? 1u : 0u);
        EXPECT_EQ(count(kivml.out, "<Exception"), 0u);
        EXPECT_EQ(count(kivml.out, "<Font id="), 2u);
        const std::map<int, kivml_page> written = kivml_pages(kivml.out);
        ASSERT_EQ(written.size(), static_cast<size_t>(kPages));
        for (int k = 0; k < kPages; ++k)
            EXPECT_EQ(written.at(k + 1).words, words(pages[k])) << "page " << k + 1;

        // without repair the damage fails the page, said
        if (f.none_error != 0) {
            EXPECT_EQ(none.status, 1);
            EXPECT_EQ(none.err.rfind("page 1: error " + std::to_string(f.none_error) + ": ", 0), 0u)
                << none.err;
        } else {
            EXPECT_EQ(none.status, 0) << none.err;
        }
        EXPECT_EQ(words(none.out), f.none_words);
        EXPECT_EQ(none.err.find("; its "), std::string::npos) << none.err;
        EXPECT_EQ(none.err.find("; the font is read"), std::string::npos) << none.err;
        if (text.status == 0 && same && kivml.status == 0)
            ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(lost_fonts)));
}

// Streams cut short (losttext/cut_*.pdf): a font's ToUnicode map used on both pages, page 1's
// content, a form drawn on both pages, each cut before its first byte, halfway and before its
// last byte, "endobj" after the cut. The stream is read as far as its data go and said once a
// document, on standard error and as a KIVML comment, in every repair mode (both peers read on
// into the objects after the cut: of the words they print, those of the sound file must be
// there).
TEST(LostTextPeers, StreamCutShortIsReadAsFarAsItGoesAndSaidOnce)
{
    if (system("pdftotext -v > /dev/null 2>&1") != 0 || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "pdftotext or mutool not installed";
    struct cut_part {
        const char *part;
        const char *said; // the line on standard error
    } parts[] = {
        {"tounicode", "page 1: warning 4324: Font 'Helvetica': Stream object 7 has incorrect "
                      "/Length; its ToUnicode stream is cut short; read as far as it goes"},
        {"page", "page 1: warning 4324: Stream object 20 has incorrect /Length; the page's "
                 "content is cut short; read as far as it goes"},
        {"form", "page 1: warning 4324: Stream object 8 has incorrect /Length; the content of "
                 "form /Fm1 is cut short; read as far as it goes"},
    };
    // the words of a text, each with its count
    auto bag = [](const std::string &text) {
        std::map<std::string, int> b;
        std::istringstream in(words(text));
        for (std::string w; in >> w;)
            ++b[w];
        return b;
    };
    auto join = [](const std::vector<std::string> &pages) {
        std::string all;
        for (const std::string &p : pages)
            all += p + "\n";
        return all;
    };
    auto join_kivml = [](const std::string &xml) {
        std::string all;
        for (const auto &[n, page] : kivml_pages(xml))
            all += page.words + "\n";
        return all;
    };
    auto common = [](std::map<std::string, int> a, const std::map<std::string, int> &b) {
        for (auto &[w, n] : a)
            n = std::min(n, b.count(w) ? b.at(w) : 0);
        return a;
    };
    std::vector<std::string> files{"cut_none_sound.pdf"}, cmds;
    for (const cut_part &p : parts)
        for (const char *place : {"start", "middle", "last"})
            files.push_back(std::string("cut_") + p.part + "_" + place + ".pdf");
    for (const std::string &f : files) {
        const std::string file = std::string(KIV_FIXTURE_DIR) + "/losttext/" + f;
        cmds.push_back("text " + file);
        cmds.push_back("kivml " + file + " --clock D:20260102030405Z");
        cmds.push_back("text " + file + " --docopt repair=none");
    }
    const std::vector<streams> runs = run_batch(KIVPROBE, cmds);
    ASSERT_EQ(runs.size(), cmds.size());
    // the sound file: read whole, nothing said, as both peers read it
    const peer_pages sound_peers = peers_of(files[0]);
    EXPECT_EQ(runs[0].status, 0);
    EXPECT_EQ(runs[0].err, "");
    EXPECT_EQ(words(runs[0].out), words(join(sound_peers.poppler)));
    EXPECT_EQ(words(runs[0].out), words(join(sound_peers.mupdf)));
    const std::map<std::string, int> sound = bag(runs[0].out);
    ASSERT_GE(sound.size(), 5u);
    int compared = 0;
    for (size_t i = 1; i < files.size(); ++i) {
        const std::string said = parts[(i - 1) / 3].said;
        SCOPED_TRACE(files[i]);
        const peer_pages peers = peers_of(files[i]);
        const std::map<std::string, int> want =
            common(common(sound, bag(join(peers.poppler))), bag(join(peers.mupdf)));
        const streams &text = runs[3 * i], &kivml = runs[3 * i + 1], &none = runs[3 * i + 2];
        EXPECT_EQ(text.status, 0) << text.err;
        const std::map<std::string, int> got = bag(text.out);
        bool all = true;
        for (const auto &[w, n] : want) {
            const int have = got.count(w) ? got.at(w) : 0;
            EXPECT_GE(have, n) << w;
            all = all && have >= n;
        }
        // said once, though both pages read the part
        EXPECT_TRUE(says(text.err, said)) << text.err;
        EXPECT_EQ(count(text.err, "is cut short"), 1u) << text.err;
        EXPECT_EQ(kivml.status, 0) << kivml.err;
        EXPECT_EQ(kivml.err, text.err);
        EXPECT_EQ(count(kivml.out, "is cut short; read as far as it goes -->"), 1u);
        EXPECT_EQ(count(kivml.out, "<!-- warning "), count(text.err, ": warning "));
        EXPECT_EQ(count(kivml.out, "<Exception"), 0u);
        EXPECT_EQ(words(join_kivml(kivml.out)), words(text.out));
        // repair mode none reads the same and says it the same
        EXPECT_EQ(none.status, 0) << none.err;
        EXPECT_EQ(words(none.out), words(text.out));
        EXPECT_EQ(count(none.err, "is cut short"), 1u) << none.err;
        if (text.status == 0 && all && count(text.err, "is cut short") == 1)
            ++compared;
    }
    EXPECT_EQ(compared, 9);
}

} // namespace
