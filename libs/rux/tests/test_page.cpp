#include "../../../tests/cost.h"
#include "page_fixture.h"
#include "pi_guard.h"
#include "pi_open.h"
#include "pi_page.h"
#include "rux_fixture.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{

class PageTree : public kivtest::PdfTest
{
  protected:
    void open(const char *name) { ASSERT_EQ(open_fixture("pages", name), 0) << name; }

    rux_page *page(int n)
    {
        rux_page *p = nullptr;
        int err = raised([&] { p = kiv_rux_get_page(rux, n); });
        EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        return p;
    }
    int page_error(int n)
    {
        return raised([&] { kiv_rux_get_page(rux, n); });
    }
    rux_box box(const rux_page *p, int kind, int *own = nullptr)
    {
        rux_box b{};
        int r = kiv_rux_pg_getbox(rux, &b, p, kind);
        if (own)
            *own = r;
        return b;
    }
};

void expect_box(const rux_box &b, double llx, double lly, double urx, double ury)
{
    EXPECT_DOUBLE_EQ(b.llx, llx);
    EXPECT_DOUBLE_EQ(b.lly, lly);
    EXPECT_DOUBLE_EQ(b.urx, urx);
    EXPECT_DOUBLE_EQ(b.ury, ury);
}

TEST_F(PageTree, InheritsMediaCropResourcesAndRotate)
{
    open("inherit.pdf");
    rux_page *p1 = page(1);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->id, 4);
    EXPECT_EQ(p1->parent, 3);
    EXPECT_EQ(p1->pagenum, 1);
    expect_box(p1->mediabox, 0, 0, 500, 700);
    ASSERT_TRUE(p1->cropbox);
    expect_box(*p1->cropbox, 10, 20, 400, 600);
    expect_box(*p1->artbox, 50, 60, 450, 650); // corners given reversed
    EXPECT_EQ(kiv_rux_pg_get_Rotate(p1), 180); // the nearer ancestor wins
    EXPECT_TRUE(p1->keys & rux_pg_present(rux_pg_MediaBox));
    EXPECT_TRUE(p1->keys & rux_pg_inherited(rux_pg_MediaBox));
    EXPECT_TRUE(p1->keys & rux_pg_present(rux_pg_Resources));
    EXPECT_FALSE(p1->keys & rux_pg_inherited(rux_pg_Resources));
    EXPECT_EQ(p1->keys >> 28, 3u); // MediaBox, CropBox, Rotate
    EXPECT_TRUE(kiv_rux_src_loc_valid(&p1->contents_loc));
    EXPECT_DOUBLE_EQ(p1->width, 390);
    EXPECT_DOUBLE_EQ(p1->height, 580);

    rux_page *p2 = page(2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->id, 5);
    // null values keep what is inherited
    EXPECT_TRUE(p2->keys & rux_pg_inherited(rux_pg_Resources));
    EXPECT_TRUE(p2->cropbox);
    EXPECT_EQ(kiv_rux_pg_get_Rotate(p2), 180);
    EXPECT_FALSE(kiv_rux_src_loc_valid(&p2->contents_loc));
    EXPECT_NE(kiv_rux_src_equ_loc(&p1->resources_loc, &p2->resources_loc), 0);
    // the inherited /Resources is the root's reference: following it gives object 20
    kiv_rux_src_set_loc(rux, &p2->resources_loc);
    EXPECT_EQ(kiv_rux_src_ctok(rux), rux_tok_ref);
    EXPECT_EQ(kiv_rux_src_ival(rux), 20);

    rux_page *p3 = page(3);
    ASSERT_NE(p3, nullptr);
    expect_box(p3->mediabox, 0, 0, 300, 400); // by reference, a number by reference inside
    EXPECT_FALSE(p3->cropbox);
    EXPECT_EQ(kiv_rux_pg_get_Rotate(p3), 0);  // 400 degrees is 40
    expect_box(*p3->trimbox, 0, 0, 300, 400); // cut to the media box
    expect_box(*p3->bleedbox, 0, 0, 3, 3);    // 2 x 2 after the cut

    rux_page *p4 = page(4);
    ASSERT_NE(p4, nullptr);
    expect_box(*p4->cropbox, 0, 0, 3, 3); // outside the media box
    EXPECT_EQ(kiv_rux_pg_get_Rotate(p4), 270);
    EXPECT_TRUE(p4->b_loc);
    EXPECT_TRUE(p4->thumb_loc);
    // a second lookup answers the cached record
    EXPECT_EQ(page(1), p1);
    EXPECT_EQ(page(4), p4);
}

TEST_F(PageTree, GetBoxByKind)
{
    open("inherit.pdf");
    rux_page *p1 = page(1), *p3 = page(3);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p3, nullptr);
    struct row {
        rux_page *p;
        int kind;
        int own;
        rux_box b;
    } rows[] = {
        {p1, rux_box_visible, 0, {10, 20, 400, 600}}, {p1, rux_box_art, 1, {50, 60, 450, 650}},
        {p1, rux_box_bleed, 0, {10, 20, 400, 600}},   {p1, rux_box_crop, 1, {10, 20, 400, 600}},
        {p1, rux_box_media, 1, {0, 0, 500, 700}},     {p1, rux_box_trim, 0, {10, 20, 400, 600}},
        {p3, rux_box_visible, 0, {0, 0, 300, 400}},   {p3, rux_box_crop, 0, {0, 0, 300, 400}},
        {p3, rux_box_bleed, 1, {0, 0, 3, 3}},         {p3, rux_box_art, 0, {0, 0, 300, 400}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.kind);
        int own = -1;
        rux_box b = box(r.p, r.kind, &own);
        EXPECT_EQ(own, r.own);
        expect_box(b, r.b.llx, r.b.lly, r.b.urx, r.b.ury);
    }
    EXPECT_EQ(raised([&] { box(p1, 6); }), 1926);
    EXPECT_EQ(raised([&] { box(p1, -1); }), 1926);
}

TEST_F(PageTree, RotationValues)
{
    open("rotations.pdf");
    const int want[] = {270, 0, 90, 90, 180, 0, 270};
    for (int i = 0; i < 7; ++i) {
        rux_page *p = page(i + 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(kiv_rux_pg_get_Rotate(p), want[i]) << "page " << i + 1;
        bool quarter = want[i] == 90 || want[i] == 270;
        EXPECT_DOUBLE_EQ(p->width, quarter ? 100 : 200);
        EXPECT_DOUBLE_EQ(p->height, quarter ? 200 : 100);
    }
}

// Applies a b c d e f to (x, y).
void apply(const double m[6], double x, double y, double *ox, double *oy)
{
    *ox = m[0] * x + m[2] * y + m[4];
    *oy = m[1] * x + m[3] * y + m[5];
}

TEST_F(PageTree, MatrixMapsVisibleBoxToOrigin)
{
    open("rotations.pdf");
    // media box 0 0 200 100; every rotation must land the box on [0, W] x [0, H] with the
    // visible width and height, and keep the page's upper-left corner where it is displayed
    struct row {
        int page, rot;
        double ulx, uly; // where (llx, ury) lands
    } rows[] = {
        {2, 0, 0, 100},    // upper-left stays upper-left
        {3, 90, 100, 200}, // (h, w)
        {5, 180, 200, 0},
        {1, 270, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rot);
        rux_page *p = page(r.page);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(kiv_rux_pg_get_Rotate(p), r.rot);
        double m[6];
        kiv_rux_pg_matrix(rux, m, p, rux_box_visible);
        double x, y;
        apply(m, 0, 100, &x, &y);
        EXPECT_NEAR(x, r.ulx, 1e-9);
        EXPECT_NEAR(y, r.uly, 1e-9);
        // all four corners inside [0, width] x [0, height]
        for (auto [cx, cy] : {std::pair{0.0, 0.0}, {200.0, 0.0}, {0.0, 100.0}, {200.0, 100.0}}) {
            apply(m, cx, cy, &x, &y);
            EXPECT_GE(x, -1e-9);
            EXPECT_LE(x, p->width + 1e-9);
            EXPECT_GE(y, -1e-9);
            EXPECT_LE(y, p->height + 1e-9);
        }
    }
    rux_page *p = page(3);
    double m[6];
    kiv_rux_pg_matrix(rux, m, p, rux_box_visible);
    double x, y;
    apply(m, 0, 0, &x, &y); // lower-left goes to (0, w)
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 200, 1e-9);
}

TEST_F(PageTree, MatrixTranslatesCropOrigin)
{
    open("inherit.pdf");
    rux_page *p1 = page(1); // crop 10 20 400 600, rotation 180
    double m[6];
    kiv_rux_pg_matrix(rux, m, p1, rux_box_visible);
    double x, y;
    apply(m, 400, 600, &x, &y); // upper-right corner goes to the origin
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
    apply(m, 10, 20, &x, &y);
    EXPECT_NEAR(x, 390, 1e-9);
    EXPECT_NEAR(y, 580, 1e-9);
}

TEST_F(PageTree, DefaultMediaBoxAndThinCropBox)
{
    open("no_mediabox.pdf");
    rux_page *p = page(1);
    ASSERT_NE(p, nullptr);
    expect_box(p->mediabox, 0, 0, 612, 792);
    expect_box(*p->cropbox, 0, 0, 3, 3);
}

TEST_F(PageTree, MalformedCropBoxRaisesNothing)
{
    // where damage is repaired it is passed over as absent, the media box the visible one; with
    // repair mode none it counts as present, holding what was read before the fault
    for (const bool repaired : {true, false}) {
        SCOPED_TRACE(repaired);
        open("cropbox_malformed.pdf");
        if (!repaired)
            kiv_rux_src_get_props(rux)->repair = rux_repair_none;
        rux_page *p = page(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bool(p->cropbox), !repaired);
        expect_box(p->mediabox, 0, 0, 100, 200);
        if (repaired)
            expect_box(box(p, rux_box_visible), 0, 0, 100, 200);
    }
}

TEST_F(PageTree, CountMismatch)
{
    open("count_too_large.pdf");
    EXPECT_NE(page(1), nullptr);
    EXPECT_NE(page(2), nullptr);
    EXPECT_EQ(page_error(3), 4302); // promised but missing: an error, never a null page
    EXPECT_EQ(page(4), nullptr);    // beyond the count
    EXPECT_EQ(page_error(0), 1926);

    open("count_too_small.pdf");
    EXPECT_NE(page(1), nullptr);
    EXPECT_EQ(page(2), nullptr); // hidden by the count

    open("inner_count_too_large.pdf");
    EXPECT_EQ(page_error(2), 4302);
    rux_page *p = page(4); // the inner count hides nothing beyond it
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 5);

    // a node whose count cannot be read fails its own pages, what the root's /Count leaves
    open("negative_count.pdf");
    EXPECT_EQ(page_error(1), 4302);
    p = page(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 5);
}

TEST_F(PageTree, CyclesAndDepthEndInErrors)
{
    open("kids_cycle.pdf");
    rux_page *p = page(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(page_error(2), 4302);
    EXPECT_EQ(page_error(5), 4302);
    EXPECT_NE(page(1), nullptr); // the guard was left clean
    // the numbering ends at the cycle as the lookup does: the page it found keeps its number
    EXPECT_EQ(kiv_rux_pg_oid2num(rux, 4), 1);
    EXPECT_EQ(kiv_rux_pg_oid2num(rux, 3), -1);

    // a page below the depth limit is found by neither
    open("deep_tree.pdf");
    EXPECT_EQ(page_error(1), 4302);
    EXPECT_EQ(kiv_rux_pg_oid2num(rux, 302), -1);
}

TEST_F(PageTree, SharedNodeFindsPagesNumberedAtTheFirst)
{
    open("shared_kid.pdf");
    EXPECT_EQ(page(1)->id, 4);
    EXPECT_EQ(page(2)->id, 4);
    EXPECT_EQ(kiv_rux_pg_oid2num(rux, 4), 1);
}

TEST_F(PageTree, VisitedCountsSkipSubtrees)
{
    open("lazy_subtree.pdf");
    rux_page *p = page(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 6);
    EXPECT_EQ(page_error(1), 4354); // only now are the broken kids opened
}

TEST_F(PageTree, LookupsInAnyOrderPastEmptyNodes)
{
    // pages 1 to 7 are objects 10 to 16; empty Pages nodes sit before, between and inside
    const std::vector<std::vector<int>> orders = {
        {7, 1, 4, 2, 6, 3, 5}, {1, 2, 3, 4, 5, 6, 7}, {3, 3, 1, 7, 5, 2, 6, 4}};
    for (const auto &order : orders) {
        open("empty_nodes.pdf");
        for (int n : order) {
            rux_page *p = page(n);
            ASSERT_NE(p, nullptr) << n;
            EXPECT_EQ(p->id, 9 + n) << n;
        }
        EXPECT_EQ(page_error(8), 0);
        EXPECT_EQ(page(8), nullptr);
    }
}

TEST_F(PageTree, PageNumbersOfObjects)
{
    open("numbering.pdf");
    const std::pair<int, int> rows[] = {{4, 1},  {6, 2},  {7, 3},  {3, -1},  {2, -1},
                                        {8, -1}, {1, -1}, {0, -1}, {999, -1}};
    for (auto [id, num] : rows)
        EXPECT_EQ(kiv_rux_pg_oid2num(rux, id), num) << id;
    // the page the numbering read is found by a later lookup
    rux_page *p = page(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 6);
    EXPECT_EQ(p->pagenum, 2);
    EXPECT_EQ(kiv_rux_pg_oid2num(rux, 6), 2);
    expect_box(p->mediabox, 0, 0, 612, 792);
}

TEST_F(PageTree, NumberingAgreesWithWalk)
{
    open("inherit.pdf");
    for (int n = 1; n <= 4; ++n) {
        rux_page *p = page(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(kiv_rux_pg_oid2num(rux, p->id), n);
    }
    // where a /Count lies or a kid cannot be read, every page the lookup finds has the number
    // it was found by, and only the pages it finds have one (objects 1 to 9 asked)
    for (const char *name : {"count_too_large.pdf", "inner_count_too_large.pdf",
                             "negative_count.pdf", "lazy_subtree.pdf", "kids_cycle.pdf"}) {
        SCOPED_TRACE(name);
        open(name);
        std::map<int, int> found;
        for (int n = 1; n <= 6; ++n)
            if (page_error(n) == 0)
                if (rux_page *p = page(n); p != nullptr)
                    found.try_emplace(p->id, n);
        ASSERT_FALSE(found.empty());
        for (int id = 1; id <= 9; ++id)
            EXPECT_EQ(kiv_rux_pg_oid2num(rux, id), found.count(id) ? found[id] : -1) << id;
    }
}

// A /Count that is a real number counts by its integer part where damage is repaired, at the
// root (read at open) and in a node below it, direct or through a reference; an error without
// repairs.
TEST_F(PageTree, RealCountsTakeTheirIntegerPart)
{
    const std::string leaf = "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 100] >>";
    const std::string pdf = kivtest::pdf_from_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3.0 >>",
         "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 7 0 R >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>", leaf,
         "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >>", "2.9"},
        1);
    ASSERT_EQ(kivtest::PdfTest::open_bytes(pdf), 0) << kiv_pdc_get_errmsg(core);
    EXPECT_EQ(kiv_rux_src_get_props(rux)->page_count, 3);
    const int ids[] = {5, 6, 4};
    for (int n = 1; n <= 3; ++n) {
        rux_page *p = page(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->id, ids[n - 1]) << n;
    }
    EXPECT_EQ(open_bytes(pdf, rux_repair_none), 4338);
    // the node's count alone
    std::string node_only = pdf;
    node_only.replace(node_only.find("/Count 3.0"), 10, "/Count 3  ");
    ASSERT_EQ(open_bytes(node_only, rux_repair_none), 0);
    EXPECT_EQ(page_error(1), 4338);
    ASSERT_EQ(open_bytes(node_only), 0);
    EXPECT_EQ(page_error(3), 0);
}

TEST_F(PageTree, MalformedNodes)
{
    // at_open: the open sequence itself reads /Root/Pages and its /Count. repaired: where damage
    // is repaired (the default) the page reads, the entry passed over as if absent (the default
    // box, no rotation) with one note naming it; repair mode none keeps the error.
    struct row {
        const char *file;
        int err;
        bool at_open = false;
        const char *repaired = nullptr; // the note's words
    } rows[] = {
        {"bad_type.pdf", 4302, false, "/Type value at offset"},
        {"type_not_name.pdf", 4342, false, "is neither /Page nor /Pages"},
        {"count_not_int.pdf", 4338, true},
        {"kids_not_array.pdf", 4350},
        {"kid_not_ref.pdf", 4348},
        {"no_kids.pdf", 4302},
        {"mediabox_short.pdf", 4364, false, "/MediaBox value at offset"},
        {"mediabox_long.pdf", 4352, false, "is not four numbers"},
        {"mediabox_not_array.pdf", 4350, false, "is not four numbers"},
        {"rotate_name.pdf", 4364, false, "/Rotate value at offset"},
        {"node_not_dict.pdf", 4354},
        {"dict_unterminated.pdf", 4356, false, ""},
        {"pages_not_ref.pdf", 4348, true},
        {"page_kids_not_array.pdf", 4350},
    };
    int repaired = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        if (r.at_open) {
            EXPECT_EQ(open_fixture("pages", r.file), r.err);
            continue;
        }
        open(r.file);
        if (r.repaired != nullptr) {
            size_t taken = 0;
            rux_page *p = nullptr;
            ASSERT_EQ(raised([&] { p = kiv_rux_get_page(rux, 1); }), 0) << kiv_pdc_get_errmsg(core);
            ASSERT_NE(p, nullptr);
            std::vector<std::string> notes;
            for (const pdc_damage &d : rux_src_take_damage_notes(rux, &taken)) {
                EXPECT_EQ(d.done, pdc_done::read_as_absent);
                notes.push_back(kiv_pdc_damage_text(d));
            }
            if (*r.repaired != '\0') {
                expect_box(p->mediabox, 0, 0, 612, 792);
                EXPECT_EQ(kiv_rux_pg_get_Rotate(p), 0);
                ASSERT_EQ(notes.size(), 1u);
                EXPECT_NE(notes[0].find(r.repaired), std::string::npos) << notes[0];
                EXPECT_NE(notes[0].find("the entry passed over"), std::string::npos) << notes[0];
                ++repaired;
            }
            open(r.file);
            kiv_rux_src_get_props(rux)->repair = rux_repair_none;
        }
        EXPECT_EQ(page_error(1), r.err) << kiv_pdc_get_errmsg(core);
    }
    EXPECT_EQ(repaired, 6);
}

// A page entry of the wrong kind is passed over as if absent: what the page inherits holds.
TEST_F(PageTree, EntryOfTheWrongKindTakesTheInheritedValue)
{
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string root =
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] /Rotate 90 >>";
    struct row {
        const char *entry;
        bool page; // a page, else a Pages node holding page 4
    } const rows[] = {
        {"/MediaBox [0 0 612]", true},
        {"/MediaBox (box)", true},
        {"/MediaBox [0 0 612 792 5]", true},
        {"/MediaBox [0 0 /a 792]", true},
        {"/Rotate (x)", true},
        {"/Rotate [180]", true},
        {"/Type /Pagex /Kids [4 0 R] /Count 1", false},
        {"/Type (Pages) /Kids [4 0 R] /Count 1", false},
        {"/Type 5", true},
        {"/Type << /Page true >>", true},
    };
    int read = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.entry);
        const std::string own = std::string("<< /Parent 2 0 R ") + r.entry + " >>";
        std::vector<std::string> objs = {catalog, root, own};
        if (!r.page)
            objs.push_back("<< /Type /Page /Parent 3 0 R >>");
        ASSERT_EQ(open_bytes(kivtest::pdf_from_objects(objs, 1)), 0) << kiv_pdc_get_errmsg(core);
        rux_page *p = page(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->id, r.page ? 3 : 4);
        expect_box(p->mediabox, 0, 0, 300, 400);
        EXPECT_EQ(kiv_rux_pg_get_Rotate(p), 90);
        EXPECT_DOUBLE_EQ(p->width, 400);
        size_t taken = 0;
        EXPECT_EQ(rux_src_take_damage_notes(rux, &taken).size(), 1u);
        if (p->id == (r.page ? 3 : 4) && p->mediabox.urx == 300 && kiv_rux_pg_get_Rotate(p) == 90)
            ++read;
    }
    EXPECT_EQ(read, static_cast<int>(std::size(rows)));
}

TEST(WalkGuard, RefusesRevisitAndDepthAndUnwindsCleanly)
{
    rux_walk_guard g(3);
    {
        rux_guard_scope a(g, 1);
        ASSERT_TRUE(a);
        {
            rux_guard_scope again(g, 1);
            EXPECT_EQ(again.verdict(), rux_walk_guard::revisit);
        }
        EXPECT_TRUE(g.seen(1)); // a refused entry does not remove the accepted one
        rux_guard_scope b(g, 2), c(g, -1);
        ASSERT_TRUE(b);
        ASSERT_TRUE(c);
        rux_guard_scope d(g, 4);
        EXPECT_EQ(d.verdict(), rux_walk_guard::too_deep);
        EXPECT_EQ(g.depth(), 3);
    }
    EXPECT_EQ(g.depth(), 0);
    EXPECT_FALSE(g.seen(1));
    rux_guard_scope again(g, 1);
    EXPECT_TRUE(again);
}

// Walks deeper than the keys the guard holds in place: every key entered is refused again at
// every depth, a key left (in any order, from the held or the hashed part) can be entered again
// on a path walk and not on a whole walk.
TEST(WalkGuard, DeepWalksKeepEveryKey)
{
    struct walk_case {
        rux_walk kind;
        int keys;
    };
    for (const walk_case &c : {walk_case{rux_walk::path, 3}, walk_case{rux_walk::path, 40},
                               walk_case{rux_walk::whole, 40}}) {
        SCOPED_TRACE(c.keys);
        rux_walk_guard g(100, c.kind);
        std::vector<std::unique_ptr<rux_guard_scope>> scopes;
        for (int k = 0; k < c.keys; ++k) {
            scopes.push_back(std::make_unique<rux_guard_scope>(g, 1000 + 7 * k));
            ASSERT_TRUE(*scopes.back());
            for (int j = 0; j <= k; ++j) {
                rux_guard_scope again(g, 1000 + 7 * j);
                EXPECT_EQ(again.verdict(), rux_walk_guard::revisit) << j;
            }
            EXPECT_FALSE(g.seen(1000 + 7 * k + 1));
        }
        EXPECT_EQ(g.depth(), c.keys);
        // leave the first, a middle and the last key, then all the rest
        for (size_t at : {size_t(0), scopes.size() / 2, scopes.size() - 1})
            scopes[at].reset();
        for (size_t at : {size_t(0), scopes.size() / 2, scopes.size() - 1}) {
            const int key = 1000 + 7 * int(at);
            EXPECT_EQ(g.seen(key), c.kind == rux_walk::whole) << at;
            rux_guard_scope again(g, key);
            EXPECT_EQ(bool(again), c.kind == rux_walk::path) << at;
        }
        for (size_t at = 1; at + 1 < scopes.size(); ++at)
            if (at != scopes.size() / 2) {
                EXPECT_TRUE(g.seen(1000 + 7 * int(at))) << at;
            }
        scopes.clear();
        EXPECT_EQ(g.depth(), 0);
        EXPECT_EQ(g.seen(1000 + 7), c.kind == rux_walk::whole && c.keys > 1);
    }
}

TEST(WalkGuard, WholeWalkRemembersLeftKeys)
{
    rux_walk_guard g(2, rux_walk::whole);
    {
        rux_guard_scope a(g, 7);
        ASSERT_TRUE(a);
    }
    EXPECT_EQ(g.depth(), 0);
    EXPECT_TRUE(g.seen(7));
    rux_guard_scope again(g, 7);
    EXPECT_EQ(again.verdict(), rux_walk_guard::revisit);
    rux_guard_scope b(g, 8), c(g, 9), d(g, 10);
    EXPECT_TRUE(b);
    EXPECT_TRUE(c);
    EXPECT_EQ(d.verdict(), rux_walk_guard::too_deep);
}

// Pages nodes 3 .. 3+depth-1, each listing the next node twice; the last lists the page.
std::string doubled_kids_tree(int depth)
{
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Page >>"};
    for (int i = 0; i < depth; ++i) {
        int kid = i + 1 < depth ? 4 + i : 2;
        std::string ref = std::to_string(kid) + " 0 R";
        objs.push_back("<< /Type /Pages /Kids [" + ref + " " + ref + "] /Count 1 >>");
    }
    return kivtest::pdf_from_objects(objs, 1);
}

TEST_F(PageTree, NumberingVisitsEachNodeOnce)
{
    // 2^40 paths lead to the page; numbering each node once gives it its first number at once
    ASSERT_EQ(open_bytes(doubled_kids_tree(40)), 0) << kiv_pdc_get_errmsg(core);
    int num = 0;
    const double units = kivtest::cost_units_of([&] { num = kiv_rux_pg_oid2num(rux, 2); });
    EXPECT_EQ(num, 1);
    EXPECT_LT(units, 20);
    RecordProperty("cost_units", std::to_string(units));
}

TEST_F(PageTree, DepthLimitIsNamedInTheMessage)
{
    ASSERT_EQ(open_bytes(doubled_kids_tree(rux_limit::walk_depth + 2)), 0);
    // the numbering stops where the lookup does: the page is numbered by neither
    EXPECT_EQ(kiv_rux_pg_oid2num(rux, 2), -1);
    EXPECT_EQ(page_error(1), 4302);
    EXPECT_NE(std::string(kiv_pdc_get_errmsg(core)).find("limit 'walk_depth' exceeded"),
              std::string::npos)
        << kiv_pdc_get_errmsg(core);
}

TEST_F(PageTree, BrokenNodeIsReadOnce)
{
    // A node of 200,000 kids that breaks after them: every page asked for meets it, and each
    // request raises its error again without reading the 200,000 kids once more.
    std::string kids;
    for (int i = 0; i < 200000; ++i)
        kids += "2 0 R ";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Page /Parent 3 0 R >>",
        "<< /Type /Pages /Count 200000 /Kids [" + kids + "] /Count (many) >>"};
    ASSERT_EQ(open_bytes(kivtest::pdf_from_objects(objs, 1)), 0) << kiv_pdc_get_errmsg(core);
    ASSERT_EQ(page_error(1), 4338);
    const std::string first = kiv_pdc_get_errmsg(core);
    const double units = kivtest::cost_units_of([&] {
        for (int n = 2; n <= 2000; ++n) {
            ASSERT_EQ(page_error(n), 4338) << n;
            ASSERT_EQ(kiv_pdc_get_errmsg(core), first) << n;
        }
    });
    // reading the 200,000 kids again for each request would cost thousands of units
    EXPECT_LT(units, 50);
    RecordProperty("cost_units", std::to_string(units));
}

// A page or node whose dictionary cannot be read fails alone: asked for again it raises its
// error again, and a lookup of a later page counts it past the pages it holds, whichever lookup
// met it first, wherever it stands in the tree and whatever order its keys come in: a page one,
// a node its /Count, and a node that does not say its count (an object that is no dictionary, or
// an absent one) what its parent's /Count leaves after its other kids.
TEST_F(PageTree, PageThatCannotBeReadFailsAlone)
{
    const std::string good = "<< /Type /Page /MediaBox [0 0 100 100] >>";
    // no repair reads a page whose /Kids is no array
    const std::string broken = "<< /Type /Page /Kids 5 >>";
    const std::string untyped = "<< /Kids 5 /Type /Page >>";
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    struct ask {
        int n;
        int err; // 0: page n is object id
        int id = 0;
    };
    struct row {
        const char *what;
        std::vector<std::string> objs; // object 1 the catalog, 2 the root
        std::vector<ask> asked;
    } const rows[] = {
        {"page 2 of 3",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", good, broken, good},
         {{1, 0, 3}, {2, 4350}, {3, 0, 5}, {2, 4350}, {3, 0, 5}, {1, 0, 3}}},
        {"page 2 of 3, a later page asked first",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", good, broken, good},
         {{3, 0, 5}, {2, 4350}, {3, 0, 5}, {1, 0, 3}}},
        {"page 1 of 3",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", broken, good, good},
         {{1, 4350}, {2, 0, 4}, {3, 0, 5}, {1, 4350}}},
        {"page 2 of 4, in a node below the root",
         {catalog, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 4 >>",
          "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>", good, broken, good, good},
         {{1, 0, 4}, {2, 4350}, {3, 0, 6}, {4, 0, 7}, {2, 4350}}},
        {"page 2 of 3, its fault before its /Type",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", good, untyped, good},
         {{3, 0, 5}, {2, 4350}, {1, 0, 3}, {2, 4350}}},
        {"page 2 of 3, no dictionary",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", good, "[1 2]", good},
         {{3, 0, 5}, {2, 4354}, {1, 0, 3}}},
        {"page 2 of 3, an absent object",
         {catalog, "<< /Type /Pages /Kids [3 0 R 9 0 R 5 0 R] /Count 3 >>", good, good, good},
         {{3, 0, 5}, {2, 4348}, {1, 0, 3}, {2, 4348}}},
        {"pages 2 and 3 of 4, a node whose /Count is a string",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R] /Count 4 >>", good,
          "<< /Count (2) /Kids [5 0 R 6 0 R] /Type /Pages >>", good, good, good},
         {{4, 0, 7}, {2, 4338}, {3, 4338}, {1, 0, 3}, {4, 0, 7}}},
        {"pages 2 to 4 of 5, two nodes whose count is not known",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 7 0 R 9 0 R] /Count 5 >>", good,
          "<< /Kids [5 0 R 6 0 R] /Type /Pages >>", good, good, "[8 0 R]", good, good},
         {{5, 0, 9}, {4, 4354}, {3, 4302}, {2, 4302}, {1, 0, 3}}},
        {"pages 1 to 2 of 3, a node whose /Count came before its fault",
         {catalog, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
          "<< /Kids [4 0 R 5 0 R] /Count 2 /Kids 7 /Type /Pages >>", good, good, good},
         {{3, 0, 6}, {1, 4350}, {2, 4350}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(open_bytes(kivtest::pdf_from_objects(r.objs, 1)), 0) << kiv_pdc_get_errmsg(core);
        std::map<int, std::string> first_error;
        for (const ask &a : r.asked) {
            rux_page *p = nullptr;
            EXPECT_EQ(raised([&] { p = kiv_rux_get_page(rux, a.n); }), a.err)
                << a.n << ": " << kiv_pdc_get_errmsg(core);
            if (a.err != 0) {
                // the same error each time, naming the broken object's place
                auto [it, fresh] = first_error.try_emplace(a.err, kiv_pdc_get_errmsg(core));
                EXPECT_EQ(kiv_pdc_get_errmsg(core), it->second) << a.n;
                continue;
            }
            if (p == nullptr) {
                ADD_FAILURE() << a.n << ": no page";
                continue;
            }
            EXPECT_EQ(p->id, a.id) << a.n;
            EXPECT_DOUBLE_EQ(p->width, 100) << a.n;
        }
    }
}

// A root of 4,000 kids, every other one a page that cannot be read whose /Kids (a number) came
// before its /Type, so its count is not known: each is counted past once, the kids after the first
// of them read once, and every page is found at its number.
TEST_F(PageTree, PagesAfterKidsThatCannotBeReadAreFoundOnce)
{
    constexpr int kKids = 4000;
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int k = 0; k < kKids; ++k)
        kids += std::to_string(3 + k) + " 0 R ";
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kKids) + " >>");
    for (int k = 0; k < kKids; ++k)
        objs.push_back(k % 2 == 0 ? "<< /MediaBox [0 0 100 100] /Type /Page >>"
                                  : "<< /Kids 5 /MediaBox [0 0 100 100] /Type /Page >>");
    ASSERT_EQ(open_bytes(kivtest::pdf_from_objects(objs, 1)), 0) << kiv_pdc_get_errmsg(core);
    int found = 0, failed = 0;
    const double units = kivtest::cost_units_of([&] {
        for (int n = 1; n <= kKids; ++n) {
            rux_page *p = nullptr;
            const int err = raised([&] { p = kiv_rux_get_page(rux, n); });
            if (n % 2 == 0) {
                failed += err == 4350;
                continue;
            }
            ASSERT_EQ(err, 0) << n << ": " << kiv_pdc_get_errmsg(core);
            found += p != nullptr && p->id == 2 + n;
        }
    });
    EXPECT_EQ(found, kKids / 2);
    EXPECT_EQ(failed, kKids / 2);
    // reading the kids after each broken one again would cost thousands of units
    EXPECT_LT(units, 100);
    RecordProperty("cost_units", std::to_string(units));
}

// The numbers kiv_rux_pg_each_page visits.
std::vector<int> each_page(rux_context *rux, pdc_core *core, int *err)
{
    std::vector<int> seen;
    *err = kiv_pdc_try(core,
                       [&] { kiv_rux_pg_each_page(rux, [&](int n, int) { seen.push_back(n); }); })
               ? kiv_pdc_get_errnum(core)
               : 0;
    return seen;
}

TEST_F(PageTree, EachPageObjectOnceAsTheReaderNumbersThem)
{
    // the reader is the oracle: every number up to the count asked in order, each object's
    // first number kept (its errors and nulls are pages the walk must not give either)
    const char *files[] = {"inherit.pdf",         "count_too_large.pdf",
                           "count_too_small.pdf", "inner_count_too_large.pdf",
                           "negative_count.pdf",  "kids_cycle.pdf",
                           "shared_kid.pdf",      "lazy_subtree.pdf",
                           "empty_nodes.pdf",     "numbering.pdf",
                           "rotations.pdf",       "bad_type.pdf",
                           "kids_not_array.pdf",  "kid_not_ref.pdf",
                           "no_kids.pdf",         "node_not_dict.pdf",
                           "deep_tree.pdf",       "page_kids_not_array.pdf",
                           "mediabox_short.pdf"};
    size_t compared = 0;
    for (const char *f : files) {
        open(f);
        const int claimed = kiv_rux_src_get_props(rux)->page_count;
        std::vector<int> expected;
        std::set<int> ids;
        for (int n = 1; n <= std::min(claimed, 64); ++n) {
            rux_page *p = nullptr;
            if (raised([&] { p = kiv_rux_get_page(rux, n); }) == 0 && p != nullptr &&
                ids.insert(p->id).second)
                expected.push_back(n);
        }
        open(f); // a fresh reader: the walk must not lean on what the lookups cached
        int err = 0;
        std::vector<int> got = each_page(rux, core, &err);
        EXPECT_EQ(err, 0) << f << ": " << kiv_pdc_get_errmsg(core);
        // a page whose own dictionary is broken is given, and its lookup fails
        if (strcmp(f, "page_kids_not_array.pdf") == 0) {
            EXPECT_EQ(got, std::vector<int>{1}) << f;
            EXPECT_TRUE(expected.empty()) << f;
            continue;
        }
        EXPECT_EQ(got, expected) << f;
        compared += got.size();
    }
    EXPECT_GE(compared, 20u);
}

// A tree that claims many pages: Pages nodes 3 .. 3+depth-1, each listing the next node twice
// with twice its count, the last listing the page twice; and a root claiming INT32_MAX pages.
std::string claimed_pages_tree(int depth)
{
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 3 0 R >>",
                                     "<< /Type /Page /Parent 3 0 R >>"};
    for (int i = 0; i < depth; ++i) {
        int kid = i + 1 < depth ? 4 + i : 2;
        std::string ref = std::to_string(kid) + " 0 R";
        objs.push_back("<< /Type /Pages /Kids [" + ref + " " + ref + "] /Count " +
                       std::to_string(int64_t{1} << (depth - i)) + " >>");
    }
    return kivtest::pdf_from_objects(objs, 1);
}

// The file with an update section of one free entry for object 33,554,427: its table's /Size
// then claims 33,554,428 objects, far more than any page tree above claims.
std::string with_huge_size(const std::string &pdf)
{
    const size_t at = pdf.rfind("startxref\n");
    const std::string prev = pdf.substr(at + 10, pdf.find('\n', at + 10) - at - 10);
    return pdf +
           "xref\n33554427 1\n0000000000 65535 f \ntrailer\n<< /Size 33554428 /Root 1 0 R"
           " /Prev " +
           prev + " >>\nstartxref\n" + std::to_string(pdf.size()) + "\n%%EOF\n";
}

TEST_F(PageTree, EachPageIsBoundedByTheObjectsNotTheClaims)
{
    struct row {
        std::string pdf;
        int pages; // the page count: the pages the tree reaches, not the claim
        std::vector<int> visited;
    } rows[] = {
        {claimed_pages_tree(30), 1, {1}},
        {kivtest::pdf_from_objects(
             {"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Page /Parent 3 0 R >>",
              "<< /Type /Pages /Kids [2 0 R 4 0 R 2 0 R] /Count 2147483647 >>",
              "<< /Type /Page /Parent 3 0 R >>"},
             1),
         2,
         {1, 2}},
        // the claims stay below the table's /Size: the objects it holds count
        {with_huge_size(claimed_pages_tree(24)), 1, {1}},
        {with_huge_size(kivtest::pdf_from_objects(
             {"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Page /Parent 3 0 R >>",
              "<< /Type /Pages /Kids [2 0 R] /Count 30000000 >>"},
             1)),
         1,
         {1}},
        {with_huge_size(kivtest::pdf_from_objects(
             {"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Page /Parent 3 0 R >>",
              "<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 16777216 >>",
              "<< /Type /Pages /Parent 3 0 R /Kids [3 0 R] /Count 16777215 >>"},
             1)),
         1,
         {1}},
    };
    for (const row &r : rows) {
        ASSERT_EQ(open_bytes(r.pdf), 0) << kiv_pdc_get_errmsg(core);
        EXPECT_EQ(kiv_rux_src_get_props(rux)->page_count, r.pages);
        EXPECT_GT(kiv_rux_src_objects_held(rux), 0);
        EXPECT_LT(kiv_rux_src_objects_held(rux), 40);
        int err = 0;
        std::vector<int> visited;
        const double units = kivtest::cost_units_of([&] { visited = each_page(rux, core, &err); });
        EXPECT_EQ(visited, r.visited);
        EXPECT_EQ(err, 0) << kiv_pdc_get_errmsg(core);
        EXPECT_LT(units, 10);
        RecordProperty("cost_units", std::to_string(units));
    }
    // the shared tree's last page is the page object itself
    ASSERT_EQ(open_bytes(claimed_pages_tree(30)), 0);
    rux_page *last = page(1 << 30);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->id, 2);
}

TEST_F(PageTree, EachPageRaisesWhatTheVisitRaises)
{
    open("inherit.pdf");
    std::vector<int> seen;
    EXPECT_EQ(raised([&] {
                  kiv_rux_pg_each_page(rux, [&](int n, int) {
                      seen.push_back(n);
                      if (n == 2)
                          kiv_pdc_error(core, 1926, "visit", nullptr, nullptr, nullptr);
                  });
              }),
              1926);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

} // namespace
