// The word finder's driver through the public interface and on synthetic glyphs: text units at
// word, line, zone and page granularity with their separators and character records, pages
// without words, the skip decisions, the rotation vote and the units as a cursor over the page
// result. Fixtures: tests/fixtures/make_wordfinder_fixtures.py.
#include "kiv_page.h"
#include "kiv_wf_main.h"
#include "kivlib.h"
#include "pc_logging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{

std::string fixture(const char *name)
{
    return std::string(KIV_FIXTURE_DIR) + "/wordfinder/" + name;
}

// Code points of UTF-8 text (the engine's text is well formed).
std::u32string from_utf8(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i++]);
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (int k = 0; k < extra && i < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
        out += c;
    }
    return out;
}

struct unit {
    std::u32string text;
    std::vector<KIV_char_info> chars;
};

struct result {
    int errnum = 0; // error that reached the caller's frame
    int last_errnum = 0;
    std::vector<unit> units;
};

struct job {
    std::string file;
    std::string docopt, pageopt;
    int nulls_after_end = 3; // further calls after the end that must give nothing
};

// Runs inside the caller's frame; r is declared outside.
void walk(KIV *kiv, const job *j, result *r)
{
    int doc = KIV_open_document(kiv, j->file.c_str(), 0, j->docopt.c_str());
    if (doc < 0)
        return;
    int page = KIV_open_page(kiv, doc, 1, j->pageopt.c_str());
    if (page < 0)
        return;
    int len = -1;
    for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;) {
        unit u;
        u.text = from_utf8(std::string_view(t, static_cast<size_t>(len)));
        for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, page)) != nullptr;)
            u.chars.push_back(*c);
        r->units.push_back(u);
    }
    r->last_errnum = KIV_get_errnum(kiv);
    for (int i = 0; i < j->nulls_after_end; ++i)
        if (KIV_get_text(kiv, page, &len) != nullptr || len != 0)
            r->errnum = -2;
    KIV_close_page(kiv, page);
    KIV_close_document(kiv, doc);
}

result run(const job &j)
{
    result r;
    KIV *kiv = KIV_new();
    if (KIV_guard(kiv, [&] { walk(kiv, &j, &r); }) != 0) {
        r.errnum = KIV_get_errnum(kiv);
    }
    KIV_delete(kiv);
    return r;
}

result run(const char *name, const std::string &pageopt, const std::string &docopt = "")
{
    return run(job{fixture(name), docopt, pageopt});
}

std::vector<std::u32string> texts(const result &r)
{
    std::vector<std::u32string> out;
    for (const unit &u : r.units)
        out.push_back(u.text);
    return out;
}

TEST(WfUnits, GranularitiesOfTwoLines)
{
    struct {
        const char *pageopt;
        std::vector<std::u32string> units;
    } const cases[] = {
        {"granularity=word", {U"Hello", U"brave", U"world", U"second", U"line", U"here"}},
        {"granularity=line", {U"Hello brave world", U"second line here"}},
        {"granularity=zone", {U"Hello brave world\nsecond line here"}},
        {"granularity=page", {U"Hello brave world\nsecond line here"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pageopt);
        result r = run("two_lines.pdf", c.pageopt);
        ASSERT_EQ(r.errnum, 0);
        EXPECT_EQ(r.last_errnum, 0);
        EXPECT_EQ(texts(r), c.units);
        // every unit's character records spell its text, separators included
        for (const unit &u : r.units) {
            std::u32string spelled;
            for (const KIV_char_info &ci : u.chars)
                spelled += static_cast<char32_t>(ci.uv);
            EXPECT_EQ(spelled, u.text);
        }
    }
}

TEST(WfUnits, UserSeparatorsInTextAndRecords)
{
    result r = run("two_lines.pdf", "granularity=page",
                   "wordseparator=U+00B7 lineseparator=U+2028 zoneseparator=U+2029");
    ASSERT_EQ(r.errnum, 0);
    ASSERT_EQ(r.units.size(), 1u);
    EXPECT_EQ(r.units[0].text, U"Hello\u00B7brave\u00B7world\u2028second\u00B7line\u00B7here");
    // separators are records of type 12 standing at the end of the glyph before them
    const std::vector<KIV_char_info> &cs = r.units[0].chars;
    int seps = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        if (cs[i].type != 12)
            continue;
        ++seps;
        ASSERT_GT(i, 0u);
        EXPECT_DOUBLE_EQ(cs[i].width, 0);
        EXPECT_NEAR(cs[i].x, cs[i - 1].x + cs[i - 1].width, 1e-6);
        EXPECT_NEAR(cs[i].y, cs[i - 1].y, 1e-6);
    }
    EXPECT_EQ(seps, 5);

    // CR LF between lines gives two records; a word separator of 0 none at all
    result crlf =
        run("two_lines.pdf", "granularity=zone", "lineseparator=U+FFFF wordseparator=U+0000");
    ASSERT_EQ(crlf.units.size(), 1u);
    EXPECT_EQ(crlf.units[0].text, U"Hellobraveworld\r\nsecondlinehere");
    ASSERT_EQ(crlf.units[0].chars.size(), crlf.units[0].text.size());
    EXPECT_EQ(crlf.units[0].chars[15].type, 12);
    EXPECT_EQ(crlf.units[0].chars[16].type, 12);
    EXPECT_EQ(crlf.units[0].chars[14].type, 0);
}

TEST(WfUnits, PagesWithoutWordsGiveNothing)
{
    for (const char *name : {"empty_page.pdf", "spaces_only.pdf"})
        for (const char *g : {"word", "line", "zone", "page"}) {
            SCOPED_TRACE(std::string(name) + " " + g);
            result r = run(name, std::string("granularity=") + g);
            EXPECT_EQ(r.errnum, 0);
            EXPECT_TRUE(r.units.empty());
        }
}

TEST(WfUnits, DehyphenatedWordIsOneUnit)
{
    result r = run("hyphen.pdf", "granularity=word");
    ASSERT_EQ(r.errnum, 0);
    ASSERT_EQ(texts(r), (std::vector<std::u32string>{U"an", U"example", U"follows"}));
    const std::vector<KIV_char_info> &cs = r.units[1].chars;
    ASSERT_EQ(cs.size(), 7u);
    // the parts keep their own lines; the hyphen is no glyph of the unit
    EXPECT_GT(cs[3].y, cs[4].y);
    EXPECT_EQ(cs[3].attributes, 16); // before the hyphen
    EXPECT_EQ(cs[4].attributes, 64); // after it

    result keep = run("hyphen.pdf", "granularity=word contentanalysis={keephyphenglyphs=true}");
    ASSERT_EQ(keep.units.size(), 3u);
    EXPECT_EQ(keep.units[1].text, U"example");
    bool hyphen = false;
    for (const KIV_char_info &c : keep.units[1].chars)
        if (c.uv == '-' && c.attributes == 32)
            hyphen = true;
    EXPECT_TRUE(hyphen);

    // without dehyphenation the parts are words of their own
    result off = run("hyphen.pdf", "granularity=word contentanalysis={dehyphenate=false}");
    EXPECT_EQ(texts(off), (std::vector<std::u32string>{U"an", U"exam-", U"ple", U"follows"}));
}

// Two pages of one document open at once with different granularities, and the same page
// reopened: units do not leak between word finders.
void switching(KIV *kiv, const std::string *file, std::vector<std::string> *out)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    int a = KIV_open_page(kiv, doc, 1, "granularity=line");
    int b = KIV_open_page(kiv, doc, 1, "granularity=word");
    int g = KIV_open_page(kiv, doc, 1, "granularity=glyph");
    int len = 0;
    for (int round = 0; round < 3; ++round)
        for (int page : {a, b, g}) {
            const char *t = KIV_get_text(kiv, page, &len);
            out->push_back(t != nullptr ? std::string(t, static_cast<size_t>(len)) : "(null)");
        }
    KIV_close_page(kiv, b);
    int c = KIV_open_page(kiv, doc, 1, "granularity=zone");
    const char *t = KIV_get_text(kiv, c, &len);
    out->push_back(t != nullptr ? std::string(t, static_cast<size_t>(len)) : "(null)");
    KIV_close_document(kiv, doc);
}

TEST(WfUnits, GranularitySwitching)
{
    std::string file = fixture("two_lines.pdf");
    std::vector<std::string> out;
    KIV *kiv = KIV_new();
    int errnum = 0;
    errnum = KIV_guard(kiv, [&] { switching(kiv, &file, &out); });
    KIV_delete(kiv);
    ASSERT_EQ(errnum, 0);
    EXPECT_EQ(out, (std::vector<std::string>{"Hello brave world", "Hello", "H", "second line here",
                                             "brave", "e", "(null)", "world", "l",
                                             "Hello brave world\nsecond line here"}));
}

// The decision table of the reading-order analysis.
TEST(WfDriver, LayoutSkipDecisions)
{
    struct {
        int force, words, strips, granularity, maxwords;
        const char *reason; // null: analysed
    } const cases[] = {
        {0, 10, 10, 4, 5000, "forcelayoutanalysis disabled"},
        {2, 6000, 1, 1, 5000, nullptr},
        {1, 5001, 5001, 4, 5000,
         "number of words on the page (5001) more then maximal allowed (5000) increase the "
         "contentanalysis/maxwords value"},
        {1, 5000, 1000, 4, 5000, nullptr},
        {1, 60, 30, 1, 5000, "document too fragmented"}, // ratio 2.0, limit 2.5
        {1, 60, 30, 2, 5000, nullptr},                   // limit 1.1 at line granularity
        {1, 60, 60, 3, 5000, "document too fragmented"}, // ratio 1.0
        {1, 49, 49, 1, 5000, nullptr},                   // 49 words never count as fragmented
        {1, 50, 0, 4, 5000, "document too fragmented"},  // no strips: ratio 0
    };
    for (const auto &c : cases) {
        wf_context ctx;
        wf_ls_finder finder{};
        finder.strips.resize(static_cast<size_t>(c.strips));
        ctx.finder = &finder;
        ctx.nwords = c.words;
        ctx.set.forcelayoutanalysis = c.force;
        ctx.set.granularity = c.granularity;
        ctx.set.maxwords = c.maxwords;
        char buf[200];
        const char *reason = kiv_wf_layout_skip_reason(&ctx, buf, sizeof buf);
        SCOPED_TRACE(std::to_string(c.words) + " words, " + std::to_string(c.strips) +
                     " strips, granularity " + std::to_string(c.granularity));
        if (c.reason == nullptr)
            EXPECT_EQ(reason, nullptr);
        else
            EXPECT_STREQ(reason != nullptr ? reason : "(analysed)", c.reason);
    }
}

TEST(WfDriver, SkipIsLoggedAndTheWordsKeepTheirOrder)
{
    char path[] = "/tmp/kiv_wf_logXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string file = fixture("two_lines.pdf");
    std::vector<std::string> units;
    KIV *kiv = KIV_new();
    KIV_guard(kiv, [&] {
        KIV_set_option(
            kiv, (std::string("logging={filename={") + path + "} classes={wordfinder=1}}").c_str());
        int doc = KIV_open_document(kiv, file.c_str(), 0, "");
        int page =
            KIV_open_page(kiv, doc, 1, "granularity=line layoutanalysis={forcelayoutanalysis=0}");
        int len = 0;
        for (const char *t; (t = KIV_get_text(kiv, page, &len)) != nullptr;)
            units.emplace_back(t, static_cast<size_t>(len));
        KIV_close_document(kiv, doc);
    });
    KIV_delete(kiv);
    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    unlink(path);
    EXPECT_NE(log.str().find("\nReading order recognition skipped: forcelayoutanalysis disabled"),
              std::string::npos)
        << log.str();
    EXPECT_EQ(units, (std::vector<std::string>{"Hello brave world", "second line here"}));
}

// Synthetic glyphs on a page with /Rotate 90: the pending snippets are turned upright only when
// more than half of them run across the page.
void rotation_vote(KIV *kiv, const std::string *file, int horizontal, int turned,
                   std::vector<unsigned> *flags)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    kiv_wf_options opt{};
    kiv_wf_default_settings(&opt.s);
    opt.pagearea[0] = opt.pagearea[1] = 0;
    opt.pagearea[2] = 792;
    opt.pagearea[3] = 612;
    pdc_core *core = kiv->core;
    wf_context *ctx = nullptr;
    kiv_pdc_try(core, [&] {
        wf_services services = kiv_wf_services_of(kiv, doc, 1);
        services.area = {0, 0, 792, 612};
        ctx = kiv_wf_start_word_finder(services, 1, &opt);
        for (int i = 0; i < horizontal + turned; ++i) {
            const bool across = i >= horizontal;
            kiv_glyph g{};
            double a = across ? std::numbers::pi / 2 : 0;
            // horizontal glyphs along y 500, turned ones up x 300
            double x = across ? 300 : 100 + 7.0 * i, y = across ? 100 + 7.0 * i : 500;
            g.alpha = a;
            g.beta = a + std::numbers::pi / 2;
            g.tm = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), x, y};
            g.rotm = g.tm;
            g.end = {x + 6 * std::cos(a), y + 6 * std::sin(a)};
            g.next = g.end;
            g.width = 6;
            g.size = {-12 * std::sin(a), 12 * std::cos(a)};
            g.layout_size = g.size;
            g.fontsize = g.layout_fontsize = 12;
            g.spacewidth = 3;
            const auto letter = static_cast<uint16_t>('a' + i % 26);
            kiv_glyph_text_set(g.text, &letter, 1);
            kiv_wf_register_snip(ctx, &g);
        }
        kiv_wf_finalize_text_accumulation(ctx);
        for (int l = 0; l < ctx->nlines; ++l)
            for (int k = 0; k < ctx->lines[l].count; ++k)
                flags->push_back(ctx->lines[l].snips[k]->rotated);
    });
    kiv_wf_stop_word_finder(ctx);
    KIV_close_document(kiv, doc);
}

TEST(WfDriver, RotatedPageMajorityVote)
{
    std::string file = fixture("rotate90_turned.pdf");
    struct {
        int horizontal, turned;
        unsigned expected;
    } const cases[] = {{10, 5, 0}, {5, 10, 1}, {4, 2, 0}, {2, 2, 1}, {3, 2, 1}, {0, 4, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.horizontal) + " horizontal, " + std::to_string(c.turned) +
                     " turned");
        std::vector<unsigned> flags;
        KIV *kiv = KIV_new();
        int errnum = 0;
        errnum = KIV_guard(kiv, [&] { rotation_vote(kiv, &file, c.horizontal, c.turned, &flags); });
        KIV_delete(kiv);
        ASSERT_EQ(errnum, 0);
        ASSERT_EQ(flags.size(), static_cast<size_t>(c.horizontal + c.turned));
        for (unsigned f : flags)
            EXPECT_EQ(f & 1, c.expected);
    }
}

// Pre-order of the page result by recursion (paragraphs and lines left out), to compare the
// units with.
void preorder(const wf_rnode *n, std::vector<const wf_rnode *> &out)
{
    if ((n->kind & (WF_NODE_PARA | WF_NODE_LINE)) == 0)
        out.push_back(n);
    for (const wf_rnode *c = n->first; c != nullptr; c = c->next)
        preorder(c, out);
}

std::string word_utf8(const wf_rnode *n)
{
    std::string out;
    const auto add = [&](const wf_word *w) {
        for (size_t i = 0; i < wf_us_len(w->text); ++i)
            out += static_cast<char>(wf_us_ptr(w->text)[i]); // ASCII words
    };
    if ((n->kind & WF_NODE_GROUP) != 0)
        for (const wf_rnode *p = n->first; p != nullptr; p = p->next)
            add(p->word);
    else
        add(n->word);
    return out;
}

struct walk_result {
    std::vector<const wf_rnode *> nodes;   // pre-order
    std::vector<std::string> words, units; // the result's words, the word units
    int errors = 0;                        // the result made again, units past the end
    int kinds = 0;                         // of every node
};

void walk_tree(KIV *kiv, const std::string *file, walk_result *out)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    int page = KIV_open_page(kiv, doc, 1, "granularity=word");
    wf_context *ctx = kiv_get_wf(kiv, page);
    const wf_page_result *res = nullptr;
    kiv_pdc_try(kiv->core, [&] { res = kiv_wf_page_result(ctx); });
    if (res == nullptr)
        return;
    if (kiv_wf_page_result(ctx) != res || res->page == nullptr)
        ++out->errors;
    preorder(res->page, out->nodes);
    for (const wf_rnode *n : out->nodes)
        out->kinds |= static_cast<int>(n->kind);
    for (const wf_rnode *w : res->words)
        out->words.push_back(word_utf8(w));
    // text retrieval is a cursor over the same result: the analysis is not run again
    for (int len = 0;;) {
        const char *t = KIV_get_text(kiv, page, &len);
        if (t == nullptr || len <= 0)
            break;
        out->units.emplace_back(t, static_cast<size_t>(len));
    }
    if (kiv_wf_page_result(ctx) != res)
        ++out->errors;
    for (int i = 0, len = 0; i < 3; ++i) {
        const char *t = KIV_get_text(kiv, page, &len);
        if (t != nullptr && len > 0)
            ++out->errors;
    }
    KIV_close_document(kiv, doc);
}

TEST(WfTree, UnitsFollowThePageResult)
{
    std::string file = fixture("hyphen.pdf");
    walk_result r;
    KIV *kiv = KIV_new();
    int errnum = KIV_guard(kiv, [&] { walk_tree(kiv, &file, &r); });
    KIV_delete(kiv);
    ASSERT_EQ(errnum, 0);
    // page, zone, "an", the group with its two parts, "follows" (the nodes are gone by now)
    ASSERT_EQ(r.nodes.size(), 7u);
    EXPECT_EQ(r.kinds & static_cast<int>(WF_NODE_PAGE | WF_NODE_ZONE | WF_NODE_GROUP),
              static_cast<int>(WF_NODE_PAGE | WF_NODE_ZONE | WF_NODE_GROUP));
    ASSERT_EQ(r.words.size(), 3u);
    EXPECT_EQ(r.units, r.words);
    EXPECT_EQ(r.errors, 0);
}

// The glyphs' own points, for every entry of every word of the result.
std::vector<double> glyph_points(const wf_page_result *res)
{
    std::vector<double> out;
    const auto add = [&](const wf_rnode *n) {
        int count = 0;
        const wf_word_snip *g = wf_rword_glyphs(*n, &count);
        for (int k = 0; k < count; ++k)
            if (g[k].snip != nullptr)
                out.insert(out.end(),
                           {g[k].snip->tm.e, g[k].snip->tm.f, g[k].snip->end.x, g[k].snip->end.y});
    };
    for (const wf_rnode *w : res->words) {
        if ((w->kind & WF_NODE_GROUP) != 0)
            for (const wf_rnode *p = w->first; p != nullptr; p = p->next)
                add(p);
        else
            add(w);
    }
    return out;
}

struct placed_walk {
    std::vector<double> before, after;
    int moved = 0;   // entries placed elsewhere than their glyph's own origin
    int matched = 0; // character records at their entry's placed origin
    int records = 0;
};

void read_placed(KIV *kiv, const std::string *file, placed_walk *out)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    int page = KIV_open_page(kiv, doc, 1, "granularity=word");
    wf_context *ctx = kiv_get_wf(kiv, page);
    const wf_page_result *res = nullptr;
    kiv_pdc_try(kiv->core, [&] { res = kiv_wf_page_result(ctx); });
    if (res == nullptr)
        return;
    // every entry placed 1000 units right of its glyph, as a word places a glyph it shares
    // with another word or one moved onto its baseline
    std::vector<pdc_point> starts; // each unit's first placed origin
    for (const wf_rnode *w : res->words) {
        const wf_rnode *first = (w->kind & WF_NODE_GROUP) != 0 ? w->first : w;
        const auto shift = [&](const wf_rnode *n) {
            wf_word *word = const_cast<wf_word *>(n->word);
            for (int k = 0; k < word->nsnips; ++k) {
                word->snips[k].start.x += 1000;
                word->snips[k].end.x += 1000;
                ++out->moved;
            }
        };
        if ((w->kind & WF_NODE_GROUP) != 0)
            for (const wf_rnode *p = w->first; p != nullptr; p = p->next)
                shift(p);
        else
            shift(w);
        int count = 0;
        const wf_word_snip *g = wf_rword_glyphs(*first, &count);
        starts.push_back(count > 0 ? g[0].start : pdc_point{});
    }
    out->before = glyph_points(res);
    for (size_t u = 0;; ++u) {
        int len = 0;
        const char *t = KIV_get_text(kiv, page, &len);
        if (t == nullptr || len <= 0)
            break;
        const KIV_char_info *c = KIV_get_char_info(kiv, page);
        if (c == nullptr)
            continue;
        ++out->records;
        if (u < starts.size() && std::fabs(c->x - starts[u].x) < 1e-9 &&
            std::fabs(c->y - starts[u].y) < 1e-9)
            ++out->matched;
        while (KIV_get_char_info(kiv, page) != nullptr) {
        }
    }
    out->after = glyph_points(res);
    KIV_close_document(kiv, doc);
}

// Text retrieval hands out each glyph at the point its word placed it and leaves the glyphs of
// the page result as they were.
TEST(WfTree, ReadersLeaveTheGlyphsAsPlaced)
{
    std::string file = fixture("rotate90_turned.pdf");
    placed_walk r;
    KIV *kiv = KIV_new();
    int errnum = KIV_guard(kiv, [&] { read_placed(kiv, &file, &r); });
    KIV_delete(kiv);
    ASSERT_EQ(errnum, 0);
    ASSERT_GE(r.before.size(), 4u * 5);
    EXPECT_GE(r.moved, 5);
    EXPECT_GE(r.records, 1);
    EXPECT_EQ(r.matched, r.records);
    EXPECT_EQ(r.after, r.before);
}

} // namespace

namespace
{

void split_boxes(KIV *kiv, const std::string *file, const char *pageopt,
                 std::vector<pdc_rectangle> *out)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    int page = KIV_open_page(kiv, doc, 1, pageopt);
    *out = kiv_get_wf(kiv, page)->set.splitboxes;
    KIV_close_document(kiv, doc);
}

std::vector<pdc_rectangle> split_boxes_of(const char *pageopt)
{
    std::string file = fixture("two_lines.pdf");
    std::vector<pdc_rectangle> out;
    KIV *kiv = KIV_new();
    if (KIV_guard(kiv, [&] { split_boxes(kiv, &file, pageopt, &out); }) != 0)
        out.clear();
    KIV_delete(kiv);
    return out;
}

TEST(WfDriver, SplitHintCutsThePageArea)
{
    std::vector<pdc_rectangle> none = split_boxes_of("granularity=page");
    EXPECT_TRUE(none.empty());
    // rows from the top, columns from the left, over the 612 x 792 crop box
    std::vector<pdc_rectangle> q = split_boxes_of("layoutanalysis={splithint={x=0.5 y=0.5}}");
    ASSERT_EQ(q.size(), 4u);
    const double expected[4][4] = {
        {0, 396, 306, 792}, {306, 396, 612, 792}, {0, 0, 306, 396}, {306, 0, 612, 396}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(q[i].llx, expected[i][0], 1e-9) << i;
        EXPECT_NEAR(q[i].lly, expected[i][1], 1e-9) << i;
        EXPECT_NEAR(q[i].urx, expected[i][2], 1e-9) << i;
        EXPECT_NEAR(q[i].ury, expected[i][3], 1e-9) << i;
    }
    // tenths make ten rows, not an eleventh sliver that rounding leaves
    EXPECT_EQ(split_boxes_of("layoutanalysis={splithint={y=0.1}}").size(), 10u);
    EXPECT_EQ(split_boxes_of("layoutanalysis={splithint={x=0.1 y=0.3}}").size(), 40u);
    // a fraction of 0 is held at a hundredth instead of cutting without end
    EXPECT_EQ(split_boxes_of("layoutanalysis={splithint={x=0}}").size(), 100u);
    // the include boxes themselves, only when includebox is given
    std::vector<pdc_rectangle> inc = split_boxes_of(
        "includebox={{0 0 300 400} {300 400 612 792}} layoutanalysis={splithint=includebox}");
    ASSERT_EQ(inc.size(), 2u);
    EXPECT_EQ(inc[1].llx, 300);
    EXPECT_TRUE(split_boxes_of("layoutanalysis={splithint=includebox}").empty());
}

} // namespace

namespace
{

// A Hebrew line drawn in visual order comes out in logical order; at line granularity the
// glyphs of the collected words follow their ordered positions, each character once.
TEST(WfUnits, RightToLeftLineInLogicalOrder)
{
    const std::u32string logical = U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD "
                                   U"\u05D9\u05E4\u05D4";
    for (const char *g : {"granularity=line", "granularity=zone", "granularity=page"}) {
        SCOPED_TRACE(g);
        result r = run("hebrew_line.pdf", g);
        ASSERT_EQ(r.errnum, 0);
        ASSERT_EQ(r.units.size(), 1u);
        EXPECT_EQ(r.units[0].text, logical);
        std::u32string chars;
        int separators = 0;
        for (const KIV_char_info &c : r.units[0].chars) {
            chars += static_cast<char32_t>(c.uv);
            separators += c.type == 12 ? 1 : 0;
        }
        EXPECT_EQ(separators, 2);
        std::u32string a = chars, b = logical;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }
    result words = run("hebrew_line.pdf", "granularity=word");
    EXPECT_EQ(texts(words),
              (std::vector<std::u32string>{U"\u05E9\u05DC\u05D5\u05DD", U"\u05E2\u05D5\u05DC\u05DD",
                                           U"\u05D9\u05E4\u05D4"}));
}

} // namespace

namespace
{

// A code without a Unicode value: in glyph mode the glyph's text is the document's unknownchar;
// in word mode the fonts give the internal marker, which post-processing turns into unknownchar
// in the text while the character record keeps the marker, flagged unknown.
TEST(WfUnits, GlyphWithoutUnicodeAtGlyphAndWordGranularity)
{
    struct {
        const char *docopt, *pageopt;
        std::vector<std::u32string> units;
    } const cases[] = {
        {"", "granularity=glyph", {U"a", U"b", U"\uFFFD", U"c"}},
        {"unknownchar=U+003F", "granularity=glyph", {U"a", U"b", U"?", U"c"}},
        // 0 drops the glyph, as a glyph with the text U+0000 is dropped
        {"unknownchar=U+0000", "granularity=glyph", {U"a", U"b", U"c"}},
        {"", "granularity=word", {U"ab\uFFFDc"}},
        {"unknownchar=U+003F", "granularity=word", {U"ab?c"}},
        {"unknownchar=U+003F", "granularity=line", {U"ab?c"}},
        {"unknownchar=U+003F", "granularity=page", {U"ab?c"}},
        {"unknownchar=U+0000", "granularity=word", {U"abc"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.docopt) + " " + c.pageopt);
        result r = run("unmapped_glyph.pdf", c.pageopt, c.docopt);
        ASSERT_EQ(r.errnum, 0);
        EXPECT_EQ(texts(r), c.units);
        const bool glyphmode = std::string_view(c.pageopt) == "granularity=glyph";
        std::vector<int> unknown_uvs;
        for (const unit &u : r.units)
            for (const KIV_char_info &ci : u.chars)
                if (ci.uv != 'a' && ci.uv != 'b' && ci.uv != 'c') {
                    unknown_uvs.push_back(ci.uv);
                    EXPECT_EQ(ci.unknown, ci.uv == '?' ? 0 : 1);
                    EXPECT_EQ(ci.type, 0);
                }
        if (std::string_view(c.docopt) == "unknownchar=U+0000" && glyphmode)
            EXPECT_TRUE(unknown_uvs.empty());
        else if (glyphmode)
            EXPECT_EQ(unknown_uvs, std::vector<int>{static_cast<int>(c.units[2][0])});
        else
            EXPECT_EQ(unknown_uvs, std::vector<int>{0xFDD0});
    }
}

// Pages of one document share its fonts: a page opened in word mode between two glyphs of a
// page read in glyph mode leaves the glyph page its own replacement.
void interleaved(KIV *kiv, const std::string *file, std::vector<std::string> *out)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "unknownchar=U+003F");
    int g = KIV_open_page(kiv, doc, 1, "granularity=glyph");
    int len = 0;
    const char *t = KIV_get_text(kiv, g, &len);
    out->emplace_back(t != nullptr ? t : "(null)");
    int w = KIV_open_page(kiv, doc, 1, "granularity=word");
    for (int round = 0; round < 3; ++round) {
        t = KIV_get_text(kiv, g, &len);
        out->emplace_back(t != nullptr ? t : "(null)");
    }
    t = KIV_get_text(kiv, w, &len);
    out->emplace_back(t != nullptr ? t : "(null)");
    KIV_close_document(kiv, doc);
}

TEST(WfUnits, ReplacementCharacterPerPage)
{
    std::string file = fixture("unmapped_glyph.pdf");
    std::vector<std::string> out;
    KIV *kiv = KIV_new();
    int errnum = 0;
    errnum = KIV_guard(kiv, [&] { interleaved(kiv, &file, &out); });
    KIV_delete(kiv);
    ASSERT_EQ(errnum, 0);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "?", "c", "ab?c"}));
}

struct expected_char {
    char32_t uv;
    int type;
    bool zero_width;
};

// Units whose characters outnumber or undernumber their glyphs: a ligature glyph of two
// characters, a surrogate pair that is one character of two code units, a glyph dropped for its
// text U+0000, and an ActualText that gives the ligature glyph two other characters. The walk
// delivers each character once and then nothing.
TEST(WfUnits, CharacterWalkFollowsTheCharactersOfTheUnit)
{
    const std::vector<std::vector<expected_char>> words = {
        {{U'f', 1, false}, {U'i', 10, true}, {U'l', 0, false}, {U'e', 0, false}},
        {{U'\U0001F600', 0, false}, {U'x', 0, false}},
        {{U'a', 0, false}, {U'b', 0, false}},
        {{U'x', 0, false}, {U'y', 1, false}, {U'z', 10, true}},
    };
    result r = run(job{fixture("char_counts.pdf"), "", "granularity=word", 3});
    ASSERT_EQ(r.errnum, 0);
    ASSERT_EQ(r.units.size(), words.size());
    for (size_t w = 0; w < words.size(); ++w) {
        SCOPED_TRACE(w);
        const std::vector<KIV_char_info> &cs = r.units[w].chars;
        ASSERT_EQ(cs.size(), words[w].size());
        std::u32string spelled;
        for (size_t k = 0; k < cs.size(); ++k) {
            EXPECT_EQ(static_cast<char32_t>(cs[k].uv), words[w][k].uv) << k;
            EXPECT_EQ(cs[k].type, words[w][k].type) << k;
            EXPECT_EQ(cs[k].width == 0, words[w][k].zero_width) << k;
            spelled += static_cast<char32_t>(cs[k].uv);
        }
        EXPECT_EQ(spelled, r.units[w].text);
    }
    // the second character of a glyph stands where the glyph's own advance ends
    const std::vector<KIV_char_info> &file = r.units[0].chars;
    EXPECT_NEAR(file[1].x, file[0].x + file[0].width, 1e-9);
    EXPECT_NEAR(file[2].x, file[1].x, 1e-9);

    // the page as one unit: every character once, separators between the words
    result page = run("char_counts.pdf", "granularity=page");
    ASSERT_EQ(page.units.size(), 1u);
    std::u32string spelled;
    int separators = 0;
    for (const KIV_char_info &c : page.units[0].chars) {
        spelled += static_cast<char32_t>(c.uv);
        separators += c.type == 12 ? 1 : 0;
    }
    EXPECT_EQ(spelled, page.units[0].text);
    EXPECT_EQ(page.units[0].text, U"file\n\U0001F600x\nab\nxyz");
    EXPECT_EQ(separators, 3);
    // a separator that maps to nothing counts as no character; CR LF as two
    const struct {
        const char *docopt;
        std::u32string text;
    } seps[] = {
        {"lineseparator=U+0000 zoneseparator=U+0000", U"file\U0001F600xabxyz"},
        {"lineseparator=U+FFFF zoneseparator=U+FFFF", U"file\r\n\U0001F600x\r\nab\r\nxyz"},
    };
    for (const auto &c : seps) {
        SCOPED_TRACE(c.docopt);
        result sep = run("char_counts.pdf", "granularity=page", c.docopt);
        ASSERT_EQ(sep.units.size(), 1u);
        EXPECT_EQ(sep.units[0].text, c.text);
        std::u32string s;
        for (const KIV_char_info &ci : sep.units[0].chars)
            s += static_cast<char32_t>(ci.uv);
        EXPECT_EQ(s, c.text);
    }

    // glyph mode: the ligature is one unit of two records, the pair one record
    result glyphs = run("char_counts.pdf", "granularity=glyph");
    ASSERT_EQ(glyphs.errnum, 0);
    ASSERT_GE(glyphs.units.size(), 2u);
    EXPECT_EQ(glyphs.units[0].text, U"fi");
    ASSERT_EQ(glyphs.units[0].chars.size(), 2u);
    EXPECT_EQ(glyphs.units[0].chars[0].type, 1);
    EXPECT_EQ(glyphs.units[0].chars[1].type, 10);
    size_t pair = 0;
    for (const unit &u : glyphs.units)
        if (u.text == U"\U0001F600") {
            ++pair;
            ASSERT_EQ(u.chars.size(), 1u);
            EXPECT_EQ(u.chars[0].uv, 0x1F600);
            EXPECT_EQ(u.chars[0].type, 0);
        }
    EXPECT_EQ(pair, 1u);
}

// The snippet storage as it stands: blocks, slots handed out of them, the free list's head.
struct snip_storage {
    size_t blocks = 0;
    long taken = 0;
    const void *free = nullptr;
    bool operator==(const snip_storage &) const = default;
};
snip_storage storage_of(const wf_context *ctx)
{
    const wf_snip_pool &p = ctx->snippool;
    snip_storage s{p.blocks.size(), -long(p.left), p.free};
    for (const wf_snip_block &b : p.blocks)
        s.taken += b.size;
    return s;
}

struct retrieval {
    snip_storage analysed, read; // after the analysis, after every unit and character was read
    int separators = 0;          // character records of separators
    int chars = 0;
};

void read_all(KIV *kiv, const std::string *file, const char *pageopt, retrieval *out)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    int page = KIV_open_page(kiv, doc, 1, pageopt);
    wf_context *ctx = kiv_get_wf(kiv, page);
    if (kiv_wf_page_result(ctx) == nullptr)
        return;
    out->analysed = storage_of(ctx);
    for (int len = 0;;) {
        const char *t = KIV_get_text(kiv, page, &len);
        if (t == nullptr || len <= 0)
            break;
        for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, page)) != nullptr;) {
            ++out->chars;
            out->separators += c->type == KIV_CHAR_SEPARATOR ? 1 : 0;
        }
    }
    out->read = storage_of(ctx);
    KIV_close_document(kiv, doc);
}

// Reading a page's text and characters, separators included, takes nothing from the snippet
// storage: a separator glyph is made when it is handed out, not kept as a copy per word.
TEST(WfUnits, TextRetrievalTakesNoSnippetStorage)
{
    const struct {
        const char *file, *pageopt;
        int min_separators;
    } cases[] = {
        {"two_lines.pdf", "granularity=page", 5},
        {"two_lines.pdf", "granularity=line", 4},
        {"rotate90_turned.pdf", "granularity=page", 1},
        {"hyphen.pdf", "granularity=page", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.pageopt);
        const std::string file = fixture(c.file);
        retrieval r;
        KIV *kiv = KIV_new();
        const int errnum = KIV_guard(kiv, [&] { read_all(kiv, &file, c.pageopt, &r); });
        KIV_delete(kiv);
        ASSERT_EQ(errnum, 0);
        EXPECT_GE(r.separators, c.min_separators);
        EXPECT_GT(r.chars, r.separators);
        EXPECT_GT(r.analysed.taken, 0);
        EXPECT_EQ(r.read, r.analysed);
    }
}

// The count of characters is taken from the unit's glyphs: a glyph list that ran out before the
// count is an internal error, and glyphs beyond the count are not walked.
void tampered_walk(KIV *kiv, const std::string *file, bool shorten, std::vector<int> *uvs)
{
    int doc = KIV_open_document(kiv, file->c_str(), 0, "");
    int page = KIV_open_page(kiv, doc, 1, "granularity=word");
    int len = 0;
    KIV_get_text(kiv, page, &len);
    std::vector<wf_unit_glyph> &glyphs = kiv_get_wf(kiv, page)->unitglyphs;
    if (shorten)
        glyphs.resize(1);
    else
        glyphs.push_back(glyphs.front());
    for (const KIV_char_info *c; (c = KIV_get_char_info(kiv, page)) != nullptr;)
        uvs->push_back(c->uv);
    KIV_close_document(kiv, doc);
}

TEST(WfUnits, CharacterCountGuardsTheWalk)
{
    std::string file = fixture("two_lines.pdf");
    for (bool shorten : {true, false}) {
        SCOPED_TRACE(shorten ? "shortened" : "lengthened");
        std::vector<int> uvs;
        KIV *kiv = KIV_new();
        int errnum = 0;
        errnum = KIV_guard(kiv, [&] { tampered_walk(kiv, &file, shorten, &uvs); });
        KIV_delete(kiv);
        if (shorten) {
            EXPECT_EQ(errnum, 1926);
            EXPECT_EQ(uvs, std::vector<int>{'H'});
        } else {
            EXPECT_EQ(errnum, 0);
            EXPECT_EQ(uvs, (std::vector<int>{'H', 'e', 'l', 'l', 'o'}));
        }
    }
}

// modifyspacewidth takes effect on the first page read: the document's fonts are known before
// any page has loaded one. A space width of 0 makes gaps in that font never end a word.
TEST(WfUnits, ModifySpaceWidthOnTheFirstPage)
{
    struct {
        const char *pageopt;
        std::vector<std::u32string> first;
    } const cases[] = {
        {"granularity=word", {U"ab", U"cd"}},
        {"granularity=word contentanalysis={modifyspacewidth={{fontname=Helvetica spacewidth=0}}}",
         {U"abcd"}},
        {"granularity=word contentanalysis={modifyspacewidth={{fontname=Times* spacewidth=0}}}",
         {U"ab", U"cd"}},
        {"granularity=word contentanalysis={modifyspacewidth={{fontname=* spacewidth=0}}}",
         {U"abcd"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pageopt);
        result r = run("font_names.pdf", c.pageopt);
        ASSERT_EQ(r.errnum, 0);
        std::vector<std::u32string> t = texts(r);
        ASSERT_GE(t.size(), c.first.size());
        EXPECT_EQ(
            std::vector<std::u32string>(t.begin(), t.begin() + static_cast<long>(c.first.size())),
            c.first);
    }
}

} // namespace
