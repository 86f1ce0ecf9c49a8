// kivprobe kivml: the golden files (tests/fixtures/kivml/golden, written by its regen_golden.sh
// and checked by eye, their version-2 boxes against the tree's and against boxes worked out by
// hand), a drop cap past the ratio worked out by hand, the version-3 schema against the goldens
// and against a broken copy, and a sample of the corpus checked by tests/compare_kivml.py with
// its floors.
#include "run_command.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string golden_dir = KIV_SOURCE_DIR "/tests/fixtures/kivml/golden/";
const std::string schema = KIV_SOURCE_DIR "/tests/kivml3.xsd";

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The kivprobe kivml arguments of a CASES line, split as regen_golden.sh splits them.
std::string probe_args(const std::string &args)
{
    const size_t p = args.find("--pageopt ");
    if (p == std::string::npos)
        return args;
    return args.substr(0, p) + "--pageopt " + quoted(args.substr(p + 10));
}

bool have_xmllint() { return system("xmllint --version > /dev/null 2>&1") == 0; }

TEST(KivmlGolden, ProbeOutputMatches)
{
    std::ifstream cases(golden_dir + "CASES");
    std::string line;
    int compared = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string name = line.substr(0, tab);
        kivtest::run_result r =
            kivtest::run_command("cd " KIV_SOURCE_DIR " && TMPDIR=/tmp " KIVPROBE " kivml " +
                                 probe_args(line.substr(tab + 1)) + " --clock D:20260102030405Z");
        const std::string &out = r.out;
        const std::string want = slurp(golden_dir + name);
        ASSERT_FALSE(want.empty()) << name;
        // a failed run is a failure even when what it printed matches; a golden that records an
        // Exception is a run that says so with status 1
        const int status = want.find("<Exception") != std::string::npos ? 1 : 0;
        EXPECT_EQ(r.status, status) << name << ": kivprobe kivml failed";
        EXPECT_EQ(out, want) << name << ": regenerate only after checking the difference";
        if (have_xmllint()) {
            const std::string lint = name.find("_v3") != std::string::npos
                                         ? "xmllint --noout --schema " + schema + " "
                                         : "xmllint --noout ";
            EXPECT_EQ(system((lint + golden_dir + name + " 2>/dev/null").c_str()), 0) << name;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 38);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// What the page-structure goldens must show, counted from the fixtures' content streams (so that
// a golden regenerated from a faulty build does not pass unseen).
TEST(KivmlGolden, PageStructureFacts)
{
    struct fact {
        const char *golden, *what;
        size_t count;
    };
    const fact facts[] = {
        // paragraphs.pdf: two paragraphs, five text lines, 36 words ("block" and "." apart)
        {"page_word_v3", "<Para>", 2},
        {"page_word_v3", "<Word>", 36},
        {"page_word_v3", "<Box llx=", 36},
        {"page_word_v3", "ulx=", 0},
        {"page_word_v3", "<Line>", 0},
        {"page_lineelements_v3", "<Line>", 5},
        {"page_lineelements_v3", "<Word>", 36},
        {"page_line_v3", "<Line>\n  <Text>", 5},
        {"page_line_v3", "<Text>three lines of running text that the</Text>", 1},
        {"page_zone_v3", "<Para>\n <Text>", 2},
        {"page_zone_v3", "holds\nthree lines", 1},
        {"page_zone_v3", "block.</Text>\n</Para>\n<Para>", 1},
        {"page_page_v3", "<Para>\n <Text>", 2},
        // hyphen.pdf: "dehy-" + "phenated": one word, one Box per part, the hyphen left out
        {"hyphen_v3", "<Text>dehyphenated</Text>", 1},
        {"hyphen_v3", "dehyphenation=\"pre\">y</Glyph>", 1},
        {"hyphen_v3", "dehyphenation=\"post\">p</Glyph>", 1},
        {"hyphen_v3", "dehyphenation=\"artifact\"", 0},
        {"hyphen_v3", ">-</Glyph>", 0},
        {"hyphen_keep_v3", "<Glyph dehyphenation=\"artifact\">-</Glyph>", 1},
        {"hyphen_zone_v3", "dehyphenated\nacross", 1},
        // lo_table.pdf: a table of six rows, two cells spanning two columns
        {"table_v3", "<Table>", 1},
        {"table_v3", "<Row>", 6},
        {"table_v3", "<Cell colSpan=\"2\">", 2},
        {"table_v3", "colSpan=\"1\"", 0},
        // dropcap.pdf: the capital L gets a Box of its own
        {"dropcap_v3", "dropcap=\"true\">L</Glyph>\n  </Box>", 1},
        // rotated.pdf: 180 degrees (upright by the corner rule), 90, 30 and skewed
        {"rotated_v3", "alpha=\"180\"", 10},
        {"rotated_v3", "alpha=\"30\"", 19},
        {"rotated_v3", "alpha=\"90\"", 7},
        {"rotated_v3", "beta=\"-21.8\"", 16},
        {"rotated_v3", "ulx=", 8},
        {"rotated_v3", "<Box llx=\"340.00\" lly=\"270.00\" urx=", 1},
        {"rotated_topdown_v3", "topdown=\"true\"", 1},
        {"rotated_topdown_v3", "<Box llx=\"340.00\" lly=\"30.00\" urx=", 1},
        // subsup.pdf: mc² and H₂O
        {"subsup_v3", "sup=\"true\">2</Glyph>", 1},
        {"subsup_v3", "sub=\"true\">2</Glyph>", 1},
        // trmodes.pdf: modes 1 to 7 by name, mode 0 without the attribute
        {"trmodes_v3", "textrendering=\"stroke\"", 9},
        {"trmodes_v3", "textrendering=\"fillStroke\"", 9},
        {"trmodes_v3", "textrendering=\"invisible\"", 9},
        {"trmodes_v3", "textrendering=\"fillClip\"", 9},
        {"trmodes_v3", "textrendering=\"strokeClip\"", 9},
        {"trmodes_v3", "textrendering=\"fillStrokeClip\"", 9},
        {"trmodes_v3", "textrendering=\"clip\"", 9},
        {"trmodes_v3", "textrendering=\"fill\"", 0},
        {"trmodes_glyph_v3", "<Glyph>", 80},
        // version 2: the granularity on Page, Glyph empty with a text attribute
        {"rotated_v2", "<Page number=\"1\" width=\"400\" height=\"300\" granularity=\"glyph\">", 1},
        {"rotated_v2", "<Glyph text=\"T\"/>", 1},
        // version 2 from the word finder's units: the 44-point capital L (below the drop-cap
        // ratio of 4 to the 12-point text) leads its word and line with its own size and
        // height; "dehy-" + "phenated" one word; the CJK font's vertical mode on its Font; four
        // fonts by name; the two columns of tex_columns2.pdf two zones
        {"dropcap_word_v2", "<Word box=\"[20.00 222.00 76.66 266.00]\" fontsize=\"44\">", 1},
        {"dropcap_line_v2", "<Line box=\"[20.00 222.00 210.30 266.00]\">", 1},
        {"hyphen_word_v2", "<Text> dehyphenated </Text>", 1},
        {"vertical_word_v2", "writingmode=\"vertical\"", 1},
        {"fonts_word_v2", "<Font name=", 4},
        {"columns_zone_v2", "<Zone box=", 2},
        // version 3 pages end with the trailer's Resources: rotated.pdf draws in Helvetica
        {"rotated_v3", "<Resources>\n<Fonts>\n <Font id=\"F0\" name=\"Helvetica\"", 1},
        {"rotated_v2", "<Resources>", 0},
        // resources.pdf: Helvetica and the subset TrueType font; DeviceGray of the text, the four
        // colour spaces of page 2 with the CMYK alternate and RGB base; three colorants; the
        // FileAttachment of page 3
        {"trailer_resources_v3", "<Font id=", 2},
        {"trailer_resources_v3", "fullname=\"ABCDEF+Segments\"", 1},
        {"trailer_resources_v3", "<ColorSpace id=", 7},
        {"trailer_resources_v3", "<Colorant name=", 3},
        {"trailer_resources_v3",
         "<Attachment name=\"page3-note.txt\" level=\"page\" pagenumber=\"3\">", 1},
        // attached.pdf: the same and inner.pdf (Helvetica, DeviceGray) as a nested Document
        {"trailer_attached_v3", "<Document ", 2},
        {"trailer_attached_v3", "<Attachment ", 3},
        {"trailer_attached_v3", "<Font id=", 3},
        {"trailer_attached_v3", "<ColorSpace id=", 8},
        // chain.pdf: four attached levels below the top, the fifth refused by the depth limit
        {"trailer_chain_v3", "<Document ", 5},
        {"trailer_chain_v3", "<Resources>", 5},
        {"trailer_chain_v3", "KIV_XML_MAX_ATTACHMENT_DEPTH", 1},
        // images.pdf: page 1 places X twice (the second turned 90 degrees) and strips A and B
        // merged into one artificial image; page 2 places A alone, which stands there although
        // it is a fragment on page 1
        {"images_v3", "<PlacedImage ", 4},
        {"images_v3", "<PlacedImage image=\"I0\"", 2},
        {"images_v3", "width=\"60.00\" height=\"80.00\" alpha=\"90\"/>", 1},
        {"images_v3",
         "<PlacedImage image=\"I1\" x=\"100.00\" y=\"100.00\" width=\"160.00\" "
         "height=\"40.00\"/>\n</Content>\n</Page>\n<Resources>",
         1},
        {"images_v3", "<Image id=", 3},
        {"images_v3", "mergetype=\"artificial\"", 1},
        {"images_v3", "extractedAs=\".tif\"", 3},
        {"images_page2_v3", "<PlacedImage ", 1},
        {"images_page2_v3", "<Image id=\"I0\" extractedAs=\".tif\" width=\"16\" height=\"4\"", 1},
        {"images_glyph_v3", "<PlacedImage ", 4},
        {"images_noimage_v3", "<PlacedImage ", 0},
        {"images_noimage_v3", "<Images>", 0},
        // skew_pdftex.pdf (pdflatex): "Skewed words set by pdfTeX" slanted by 0.4, 22 glyphs;
        // "Turned thirty degrees", 19; "Mirrored line", 12
        {"skew_pdftex_v3", "beta=\"-21.8\"", 22},
        {"skew_pdftex_v3", "alpha=\"30\"", 19},
        {"skew_pdftex_v3", "beta=\"180\"", 12},
        {"skew_pdftex_v3", "<Word>", 17},
    };
    int checked = 0;
    for (const fact &f : facts) {
        const std::string text = slurp(golden_dir + f.golden + ".kivml");
        ASSERT_FALSE(text.empty()) << f.golden;
        EXPECT_EQ(count_of(text, f.what), f.count) << f.golden << ": " << f.what;
        ++checked;
    }
    EXPECT_EQ(checked, 82);
}

// XML character data back to text: the five entities the writer makes.
std::string unescaped(std::string s)
{
    static const char *const entities[][2] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &e : entities)
        for (size_t p = s.find(e[0]); p != std::string::npos; p = s.find(e[0], p + 1))
            s.replace(p, strlen(e[0]), e[1]);
    return s;
}

// The unit texts of a version-2 golden's Text elements: "<Text> word </Text>" at word
// granularity, "<Text>\n INDENT\ttext\n INDENT</Text>" for a line or zone, "<Text> text\n</Text>"
// for the page.
std::vector<std::string> v2_units(const std::string &kivml, const std::string &granularity)
{
    std::vector<std::string> units;
    for (size_t p = kivml.find("<Text>"); p != std::string::npos; p = kivml.find("<Text>", p + 1)) {
        const size_t end = kivml.find("</Text>", p);
        if (end == std::string::npos)
            break;
        std::string body = kivml.substr(p + 6, end - p - 6);
        if (granularity == "word") {
            body = body.substr(1, body.size() - 2); // the blanks around the word
        } else if (granularity == "page") {
            body = body.substr(1, body.size() - 2); // the indent, the line end
        } else {
            body = body.substr(body.find('\t') + 1);
            body.erase(body.rfind('\n'));
        }
        units.push_back(unescaped(body));
    }
    return units;
}

// The version-2 goldens hold what text retrieval gives at their granularity, unit by unit:
// each Text is one unit of kivprobe text, in its order, and no unit is left out or added.
TEST(KivmlGolden, Version2TextIsTheProbeText)
{
    struct row {
        const char *golden, *pdf, *granularity;
        size_t units;
    };
    const row rows[] = {
        {"dropcap_word_v2", "kivml/page/dropcap.pdf", "word", 32},
        {"dropcap_line_v2", "kivml/page/dropcap.pdf", "line", 4},
        {"vertical_word_v2", "pwords/vertical_cjk.pdf", "word", 3},
        {"vertical_zone_v2", "pwords/vertical_cjk.pdf", "zone", 1},
        {"fonts_word_v2", "wordfinder/font_names.pdf", "word", 5},
        {"hyphen_word_v2", "kivml/page/hyphen.pdf", "word", 26},
        {"hyphen_line_v2", "kivml/page/hyphen.pdf", "line", 3},
        {"columns_word_v2", "tables/tex_columns2.pdf", "word", 0},
        {"columns_zone_v2", "tables/tex_columns2.pdf", "zone", 2},
        {"columns_page_v2", "tables/tex_columns2.pdf", "page", 1},
    };
    int checked = 0;
    for (const row &r : rows) {
        const std::vector<std::string> units =
            v2_units(slurp(golden_dir + r.golden + ".kivml"), r.granularity);
        std::string joined;
        for (const std::string &u : units) {
            // zone units stand apart by an empty line
            if (!joined.empty() && std::string(r.granularity) == "zone")
                joined += "\n";
            joined += u + "\n";
        }
        kivtest::run_result text =
            kivtest::run_command(KIVPROBE " text " KIV_SOURCE_DIR "/tests/fixtures/" +
                                 std::string(r.pdf) + " --granularity " + r.granularity);
        ASSERT_EQ(text.status, 0) << r.pdf;
        EXPECT_EQ(joined + "\f\n", text.out) << r.golden;
        if (r.units != 0)
            EXPECT_EQ(units.size(), r.units) << r.golden;
        else
            EXPECT_GT(units.size(), 100u) << r.golden;
        ++checked;
    }
    EXPECT_EQ(checked, 10);
}

// A capital past the drop-cap size and ratio opens a version-2 word and line without its top
// and right, and the word takes its font from the letter after it. dropcap_past_ratio.pdf sets
// a 60-point Helvetica L at (20, 216) before 12-point Times-Roman "orem ipsum" from (60, 258).
// 60 reaches the drop-cap size 35 and 60 / 12 = 5 the ratio 4 (the defaults; 12 is above the
// small-size limit 4), so the word finder sets the L onto the baseline of the "o": its left edge
// x = 20 meets y = 258 there, its origin. Widths at 12 points (Times-Roman, thousandths of the
// size): "orem" 500 + 333 + 444 + 778 = 2055, 24.66; the space 250, 3; "ipsum" 278 + 500 + 389
// + 500 + 778 = 2445, 29.34. The L alone would span 556 / 1000 x 60 = 33.36 by 60:
// [20, 258, 53.36, 318]. After the capital each later character's right and top replace the
// unit's, then the boxes join: "Lorem" [20, 258, 60 + 24.66, 258 + 12], the line "Lorem ipsum"
// [20, 258, 60 + 24.66 + 3 + 29.34, 270]. The word's font and size are the "o"'s: Times-Roman
// 12, so the page's first Font element says so and the Word needs no fontsize.
TEST(KivmlGolden, Version2DropCapPastTheRatio)
{
    struct row {
        const char *granularity, *want;
    };
    const row rows[] = {
        {"word", "<Font name=\"Times-Roman\" size=\"12\" "},
        {"word", "<Word box=\"[20.00 258.00 84.66 270.00]\">\n <Text> Lorem </Text>\n"},
        {"line", "<Line box=\"[20.00 258.00 117.00 270.00]\">\n <Text>\n  \tLorem ipsum\n"},
    };
    for (const row &r : rows) {
        kivtest::run_result k = kivtest::run_command(
            KIVPROBE " kivml " KIV_SOURCE_DIR "/tests/fixtures/kivml/page/dropcap_past_ratio.pdf"
                     " --docopt version=2 --pageopt granularity=" +
            std::string(r.granularity));
        ASSERT_EQ(k.status, 0) << r.granularity;
        // the first of its kind on the page
        const std::string kind = std::string(r.want).substr(0, std::string(r.want).find(' '));
        const size_t at = k.out.find(kind + " ");
        ASSERT_NE(at, std::string::npos) << r.granularity;
        EXPECT_EQ(k.out.substr(at, strlen(r.want)), r.want) << r.granularity;
    }
}

// A unit's text and its box "x0 y0 x1 y1", the coordinates as the document writes them.
struct boxed_unit {
    std::string text, x0, y0, x1, y1;
};

// The Word (or Zone, Line) units of a version-2 document, in order.
std::vector<boxed_unit> v2_boxes(const std::string &kivml, const std::string &element)
{
    std::vector<boxed_unit> units;
    const std::string start = "<" + element + " box=\"[";
    for (size_t p = kivml.find(start); p != std::string::npos; p = kivml.find(start, p + 1)) {
        const size_t b = p + start.size(), e = kivml.find(']', b);
        const size_t t = kivml.find("<Text>", e), te = kivml.find("</Text>", t);
        if (te == std::string::npos)
            break;
        boxed_unit u;
        std::istringstream(kivml.substr(b, e - b)) >> u.x0 >> u.y0 >> u.x1 >> u.y1;
        u.text = unescaped(kivml.substr(t + 6, te - t - 6));
        u.text = u.text.substr(u.text.find_first_not_of(" \n\t"));
        u.text.erase(u.text.find_last_not_of(" \n\t") + 1);
        units.push_back(u);
    }
    return units;
}

// The Word boxes of the version-2 goldens are the word boxes of kivprobe tree, to the hundredth,
// and every tree word is accounted for. A word the tree joins with the punctuation after it
// ("amet,", "cap.", "1.", "river.") is two units of text retrieval: the word, from the tree
// word's left to where the punctuation begins, with its bottom and top, then the punctuation,
// ending where the tree word ends. A capital the word finder sets apart ("Lletter") keeps its
// height in version 2: the same left, bottom and right as the tree's word, a higher top (266 for
// the 44-point L on 222, the tree's word ends at 256). Vertical words are checked on their own
// below (the tree's box stands on the glyph's origin).
TEST(KivmlGolden, Version2WordBoxesAreTheTreeBoxes)
{
    struct row {
        const char *golden, *pdf;
        int matched, punctuated, capitals;
    };
    const row rows[] = {
        {"dropcap_word_v2", "kivml/page/dropcap.pdf", 25, 3, 1},
        {"fonts_word_v2", "wordfinder/font_names.pdf", 5, 0, 0},
        {"columns_word_v2", "tables/tex_columns2.pdf", 240, 8, 0},
    };
    int checked = 0;
    for (const row &r : rows) {
        const std::vector<boxed_unit> words =
            v2_boxes(slurp(golden_dir + r.golden + ".kivml"), "Word");
        kivtest::run_result tree = kivtest::run_command(
            KIVPROBE " tree " KIV_SOURCE_DIR "/tests/fixtures/" + std::string(r.pdf) + " 1");
        ASSERT_EQ(tree.status, 0) << r.pdf;
        std::istringstream lines(tree.out);
        int matched = 0, punctuated = 0, capitals = 0, tree_words = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            boxed_unit t;
            std::string kind;
            f >> kind >> t.x0 >> t.y0 >> t.x1 >> t.y1 >> t.text;
            if (kind != "word")
                continue;
            ++tree_words;
            const auto same = [&](const boxed_unit &w) {
                return w.text == t.text && w.x0 == t.x0 && w.y0 == t.y0 && w.x1 == t.x1 &&
                       w.y1 == t.y1;
            };
            if (std::find_if(words.begin(), words.end(), same) != words.end()) {
                ++matched;
                continue;
            }
            const size_t cut = t.text.find_last_not_of(".,;:!?") + 1;
            const std::string stem = t.text.substr(0, cut), mark = t.text.substr(cut);
            bool accounted = false;
            for (size_t i = 0; i < words.size() && !accounted; ++i) {
                const boxed_unit &w = words[i];
                // the stem and its punctuation after it, the punctuation ending where the tree
                // word ends
                if (!mark.empty() && cut > 0 && w.text == stem && w.y0 == t.y0 && w.y1 == t.y1 &&
                    i + 1 < words.size() && words[i + 1].text == mark && words[i + 1].x1 == t.x1) {
                    const boxed_unit &p = words[i + 1];
                    // the stem starts at the tree word's start and ends where its punctuation
                    // begins (each written to the hundredth), each box wider than nothing
                    EXPECT_EQ(w.x0, t.x0) << r.golden << ": " << t.text;
                    EXPECT_NEAR(std::stod(w.x1), std::stod(p.x0), 0.015)
                        << r.golden << ": " << t.text;
                    EXPECT_LT(std::stod(w.x0), std::stod(w.x1)) << r.golden << ": " << t.text;
                    EXPECT_LT(std::stod(p.x0), std::stod(p.x1)) << r.golden << ": " << t.text;
                    EXPECT_LE(std::stod(w.x1), std::stod(t.x1)) << r.golden << ": " << t.text;
                    EXPECT_EQ(p.text, mark) << r.golden << ": " << t.text;
                    EXPECT_EQ(p.x1 + " " + p.y0 + " " + p.y1, t.x1 + " " + t.y0 + " " + t.y1)
                        << r.golden << ": " << t.text;
                    ++punctuated;
                    accounted = true;
                } else if (w.text == t.text && w.x0 == t.x0 && w.y0 == t.y0 && w.x1 == t.x1 &&
                           std::stod(w.y1) > std::stod(t.y1)) {
                    ++capitals;
                    accounted = true;
                }
            }
            EXPECT_TRUE(accounted) << r.golden << ": tree word " << line;
        }
        EXPECT_EQ(matched, r.matched) << r.golden << " of " << tree_words << " tree words";
        EXPECT_EQ(punctuated, r.punctuated) << r.golden;
        EXPECT_EQ(capitals, r.capitals) << r.golden;
        EXPECT_EQ(tree_words, r.matched + r.punctuated + r.capitals) << r.golden;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// The boxes of the vertical goldens follow the box rule of a vertical font: a glyph's box is
// centred on its origin across the text and hangs below it by the font size. The fixture writes
// 日本語 in a 20-point Identity-V font from (300, 700) down, 20 points a glyph: origins (300,
// 700), (300, 680), (300, 660), each 20 wide. Upright, a glyph's box would run from its origin
// by its width and size to (x + 20, y + 20); moved left by half the width and down by the size
// it is [x - 10, y - 20, x + 10, y]. The zone also holds the two line separators after 日 and
// 本: zero-width copies of their glyph standing at its end point, (320, 700) and (320, 680),
// whose boxes [320, y - 20, 320, y] widen the zone to 320.
TEST(KivmlGolden, Version2VerticalBoxesFollowTheBoxRule)
{
    struct row {
        const char *golden, *element;
        std::vector<std::string> boxes;
    };
    const row rows[] = {
        {"vertical_word_v2",
         "Word",
         {"290.00 680.00 310.00 700.00", "290.00 660.00 310.00 680.00",
          "290.00 640.00 310.00 660.00"}},
        {"vertical_zone_v2", "Zone", {"290.00 640.00 320.00 700.00"}},
    };
    for (const row &r : rows) {
        std::vector<std::string> boxes;
        for (const boxed_unit &u : v2_boxes(slurp(golden_dir + r.golden + ".kivml"), r.element))
            boxes.push_back(u.x0 + " " + u.y0 + " " + u.x1 + " " + u.y1);
        EXPECT_EQ(boxes, r.boxes) << r.golden;
    }
}

// The schema is no test that cannot fail: a wrong attribute value, an unknown element and an
// element out of place are refused.
TEST(KivmlGolden, SchemaRefusesBrokenDocuments)
{
    if (!have_xmllint())
        KIV_SKIP_UNLESS_REQUIRED() << "xmllint not installed";
    const std::string good = slurp(golden_dir + "docinfo_v3.kivml");
    ASSERT_FALSE(good.empty());
    struct row {
        const char *from, *to;
    };
    const row rows[] = {
        {"granularity=\"word\"", "granularity=\"words\""},
        {"<Text>Hello</Text>", "<Txt>Hello</Txt>"},
        {"<Box llx=\"20.00\" lly=\"150.00\"", "<Box llx=\"20.00\" lly=\"15O.00\""},
        {"<Box llx=\"20.00\" lly=\"150.00\" urx=\"47.34\" ury=\"162.00\"/>",
         "<Box llx=\"20.00\" lly=\"150.00\" urx=\"47.34\"/>"},
        {"<Para>\n <Word>", "<Para>\n<Para/>\n <Word>"},
        {"<Para>\n <Word>", "<Para>\n<Table/>\n <Word>"},
        {"<CustomBinary key=\"Bin\">00ff10</CustomBinary>",
         "<CustomBinary key=\"Bin\">00fg10</CustomBinary>"},
        {"<Pages>\n", "<Pages>\n<Options>x</Options>\n"},
    };
    int refused = 0;
    for (const row &r : rows) {
        std::string bad = good;
        const size_t p = bad.find(r.from);
        ASSERT_NE(p, std::string::npos) << r.from;
        bad.replace(p, strlen(r.from), r.to);
        const std::string path = "/tmp/kivml-schema-" + std::to_string(getpid()) + ".kivml";
        std::ofstream(path, std::ios::binary) << bad;
        int rc =
            system(("xmllint --noout --schema " + schema + " " + path + " 2>/dev/null").c_str());
        unlink(path.c_str());
        EXPECT_NE(rc, 0) << r.to;
        refused += rc != 0;
    }
    EXPECT_EQ(refused, 8);
}

TEST(KivmlGolden, ProbeExitStatus)
{
    kivtest::run_result missing = kivtest::run_command(KIVPROBE " kivml /nonexistent.pdf 2>&1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.substr(0, 6), "error ");
    kivtest::run_result locked = kivtest::run_command(
        KIVPROBE " kivml " KIV_SOURCE_DIR "/tests/fixtures/kivml/encrypted.pdf 2>&1");
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.out.find("error 8104"), std::string::npos) << locked.out;
    kivtest::run_result open =
        kivtest::run_command(KIVPROBE " kivml " KIV_SOURCE_DIR
                                      "/tests/fixtures/kivml/encrypted.pdf --password kivml-user");
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.out.find("kivml-user"), std::string::npos);
    EXPECT_NE(open.out.find("<Title>Secret title</Title>"), std::string::npos);
}

TEST(KivmlGolden, CorpusSample)
{
    if (system("pdfinfo -v > /dev/null 2>&1") != 0 || !have_xmllint())
        KIV_SKIP_UNLESS_REQUIRED() << "pdfinfo or xmllint not installed";
    int rc = kivtest::run_comparison("/usr/bin/python3 " KIV_SOURCE_DIR
                                     "/tests/compare_kivml.py " KIVPROBE " '" +
                                     kivtest::corpus_dir() +
                                     "' --step 9 --max-pages 2 --budget 1800 --jobs 2 --strict"
                                     " --schema " +
                                     schema +
                                     " --min-files 100 --min-words 0.99 --min-info 0.99"
                                     " --min-fonts 0.8 --min-attachments 1 --min-attached 10"
                                     " --min-placements 200 --min-font-kind 0.6");
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a figure below its floor, too few files, or a crash";
}

TEST(KivmlGolden, CorpusPageSample)
{
    if (!have_xmllint() || system("mutool -v > /dev/null 2>&1") != 0)
        KIV_SKIP_UNLESS_REQUIRED() << "xmllint or mutool not installed";
    int rc = kivtest::run_comparison(
        "/usr/bin/python3 " KIV_SOURCE_DIR "/tests/compare_kivml_page.py " KIVPROBE " '" +
        kivtest::corpus_dir() +
        "' --step 17 --max-pages 2 --budget 1800 --jobs 2 --strict"
        " --min-files 50 --min-words 0.99 --min-glyphs 0.99"
        " --min-cells 100 --min-cell-files 4 --boxes --min-box-words 500"
        " --min-box-matched 0.9 --min-box-agree 0.98 --min-turned 100 --schema " +
        schema);
    if (rc == 77)
        KIV_SKIP_UNLESS_REQUIRED() << "no corpus at " << kivtest::corpus_dir();
    EXPECT_EQ(rc, 0) << "a figure below its floor, too few files, or a crash";
}

// The regeneration script in a scratch copy of the source tree: with the build's kivprobe it
// writes every golden as the test above compares it, byte for byte; a kivprobe that fails
// stops it with a failure status and leaves the golden it was writing as it was.
TEST(KivmlGolden, RegenerationScriptWritesTheGoldensAndStopsOnAFailure)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kivml-regen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const fs::path src = KIV_SOURCE_DIR "/tests/fixtures";
    const fs::path golden = root / "tests/fixtures/kivml/golden";
    fs::create_directories(golden);
    // the fixtures the cases name, beside a golden folder of the script and CASES alone
    for (const char *dir : {"tables", "pwords", "wordfinder"})
        fs::create_directory_symlink(src / dir, root / "tests/fixtures" / dir);
    for (const auto &e : fs::directory_iterator(src / "kivml"))
        if (e.path().filename() != "golden")
            fs::create_symlink(e.path(), root / "tests/fixtures/kivml" / e.path().filename());
    for (const char *f : {"regen_golden.sh", "CASES"})
        fs::copy_file(golden_dir + f, golden / f);

    kivtest::run_result r =
        kivtest::run_command("sh " + (golden / "regen_golden.sh").string() + " " KIVPROBE " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    int same = 0;
    for (const auto &e : fs::directory_iterator(golden_dir)) {
        if (e.path().extension() != ".kivml")
            continue;
        const std::string name = e.path().filename().string();
        const std::string want = slurp(e.path().string());
        EXPECT_EQ(slurp((golden / name).string()), want) << name;
        same += !want.empty() && slurp((golden / name).string()) == want;
    }
    EXPECT_EQ(same, 38);

    // a kivprobe that prints a little and fails
    const fs::path failing = root / "failing-probe";
    std::ofstream(failing) << "#!/bin/sh\necho '<partial'\nexit 3\n";
    fs::permissions(failing, fs::perms::owner_all);
    const fs::path first = golden / "docinfo_v3.kivml";
    std::ofstream(first, std::ios::binary) << "kept";
    r = kivtest::run_command("sh " + (golden / "regen_golden.sh").string() + " " +
                             failing.string() + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("status 3 on docinfo_v3.kivml"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(first.string()), "kept");
    fs::remove_all(root);
}

} // namespace
