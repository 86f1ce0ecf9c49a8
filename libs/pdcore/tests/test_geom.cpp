/*
 * Checks the matrix, angle, rectangle, box and polyline helpers against tables of worked values.
 * Functions that should agree are run on the same rows, so a change to one form of an operation
 * shows up against the others. Points are row vectors: x becomes a*x + c*y + e and y becomes b*x +
 * d*y + f, which fixes the order of factors in a product. Only the polyline test needs a core,
 * because its point array is allocated and freed through one.
 */
#include "core_fixture.h"
#include "pc_geom.h"

#include <vector>

namespace
{

using kivtest::CoreTest;

// Compares with the few units in the last place that EXPECT_DOUBLE_EQ allows. The checks are not
// fatal, so one wrong product reports all its wrong fields.
void expect_matrix(const pdc_matrix &m, const pdc_matrix &e)
{
    EXPECT_DOUBLE_EQ(m.a, e.a);
    EXPECT_DOUBLE_EQ(m.b, e.b);
    EXPECT_DOUBLE_EQ(m.c, e.c);
    EXPECT_DOUBLE_EQ(m.d, e.d);
    EXPECT_DOUBLE_EQ(m.e, e.e);
    EXPECT_DOUBLE_EQ(m.f, e.f);
}

TEST(Matrix, Products)
{
    struct Case {
        pdc_matrix m, n, product; // product = m × n, m applied first
    };
    // In the last row a is 1*7 + 2*9 = 25 and e is 5*7 + 6*9 + 11 = 100; the 11 is the translation
    // of n, which is added unscaled.
    const Case cases[] = {
        // a translation by (10, 0) onto a scaling by 2: the translation is scaled
        {{1, 0, 0, 1, 10, 0}, {2, 0, 0, 2, 0, 0}, {2, 0, 0, 2, 20, 0}},
        // the other way round it is not
        {{2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 10, 0}, {2, 0, 0, 2, 10, 0}},
        // a quarter turn after a shear
        {{1, 0, 1, 1, 0, 0}, {0, 1, -1, 0, 0, 0}, {0, 1, -1, 1, 0, 0}},
        {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {25, 28, 57, 64, 100, 112}},
    };
    for (const Case &c : cases) {
        pdc_matrix n = c.n;
        // The two-argument form overwrites its second factor with the product, so it works on a
        // copy of the row.
        kiv_pdc_multiply_matrix(&c.m, &n);
        expect_matrix(n, c.product);

        pdc_matrix r;
        kiv_pdc_multiply_matrix3(&r, &c.m, &c.n);
        expect_matrix(r, c.product);
        pdc_matrix alias = c.m;
        // The result may be the same object as the first factor, so the function must not read a
        // field of that factor after overwriting it.
        kiv_pdc_multiply_matrix3(&alias, &alias, &c.n);
        expect_matrix(alias, c.product);

        // cm: the given matrix goes in front of the current one
        pdc_matrix current = c.n;
        kiv_pdc_multiply_6s_matrix(&current, c.m.a, c.m.b, c.m.c, c.m.d, c.m.e, c.m.f);
        expect_matrix(current, c.product);

        // applying the product equals applying m, then n
        double x1, y1, x2, y2, x3, y3;
        kiv_pdc_transform_point(&c.m, 3, -7, &x1, &y1);
        kiv_pdc_transform_point(&c.n, x1, y1, &x2, &y2);
        // In the first row (3, -7) moves to (13, -7) and scales to (26, -14); the product gives
        // 2*3 + 20 = 26 at once.
        kiv_pdc_transform_point(&c.product, 3, -7, &x3, &y3);
        EXPECT_DOUBLE_EQ(x2, x3);
        EXPECT_DOUBLE_EQ(y2, y3);
    }
    // Starting from nines shows that all six fields are set, not just the diagonal.
    pdc_matrix m{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(kiv_pdc_identity_matrix(&m), &m);
    expect_matrix(m, {1, 0, 0, 1, 0, 0});
    double x, y;
    // Six different values reveal swapped fields: with b and c exchanged, x would be 8 instead of
    // 9.
    const pdc_matrix t{1, 2, 3, 4, 5, 6};
    kiv_pdc_transform_point(&t, 1, 1, &x, &y);
    EXPECT_EQ(x, 1 + 3 + 5);
    EXPECT_EQ(y, 2 + 4 + 6);
}

TEST(Angles, Normalize)
{
    struct Case {
        double in, out;
    };
    // Results lie in the range from 0 up to but not including 360. For -1e-20, adding 360 rounds
    // to exactly 360 in a double, and that has to come out as 0.
    const Case cases[] = {{-90, 270}, {360, 0},       {725, 5},    {0, 0},
                          {-720, 0},  {359.5, 359.5}, {-1e-20, 0}, {-0.5, 359.5}};
    for (const Case &c : cases) {
        double r = kiv_pdc_normalize_degree(c.in);
        EXPECT_DOUBLE_EQ(r, c.out) << c.in;
        // The range is checked exactly as well, since the comparison above tolerates tiny
        // differences.
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 360);
    }
}

TEST(Rect, NormalizeContainIntersect)
{
    pdc_rectangle r;
    kiv_pdc_rect_init(&r, 5, 6, 1, 2);
    pdc_rectangle n;
    kiv_pdc_rect_normalize2(&n, &r);
    EXPECT_EQ(n.llx, 1);
    EXPECT_EQ(n.lly, 2);
    EXPECT_EQ(n.urx, 5);
    EXPECT_EQ(n.ury, 6);
    EXPECT_EQ(r.llx, 5); // the source stays
    kiv_pdc_rect_normalize(&r);
    EXPECT_EQ(r.urx, 5);
    EXPECT_EQ(r.ury, 6);

    // Containment includes the border: a rectangle contains itself, and inner may share the right
    // and top edges. Reaching 0.5 beyond the right edge is enough to fail.
    EXPECT_TRUE(kiv_pdc_rect_contains(&n, &n));
    pdc_rectangle inner{2, 3, 5, 6}, outside{2, 3, 5.5, 6};
    EXPECT_TRUE(kiv_pdc_rect_contains(&n, &inner));
    EXPECT_FALSE(kiv_pdc_rect_contains(&n, &outside));
    EXPECT_FALSE(kiv_pdc_rect_contains(&inner, &n));

    struct Case {
        pdc_rectangle r1, r2;
        bool meet;
        pdc_rectangle result;
    };
    // Rectangles meet only if they share some area. In the fourth row the left and bottom edges
    // are the larger ones, 2 and 0, and the right and top the smaller ones, 4 and 3.
    const Case cases[] = {
        {{0, 0, 1, 1}, {1, 0, 2, 1}, false, {0, 0, 0, 0}}, // sharing an edge
        {{0, 0, 1, 1}, {1, 1, 2, 2}, false, {0, 0, 0, 0}}, // sharing a corner
        {{0, 0, 1, 1}, {0, 0, 1, 1}, true, {0, 0, 1, 1}},
        {{0, 0, 4, 4}, {2, -1, 6, 3}, true, {2, 0, 4, 3}},
        {{0, 0, 4, 4}, {1, 1, 2, 2}, true, {1, 1, 2, 2}},
        {{0, 0, 1, 1}, {5, 5, 6, 6}, false, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The sevens show that the result is written in both cases; without a meeting it becomes
        // all zeros.
        pdc_rectangle res{7, 7, 7, 7};
        EXPECT_EQ(kiv_pdc_rect_intersect(&res, &c.r1, &c.r2), c.meet);
        EXPECT_EQ(res.llx, c.result.llx);
        EXPECT_EQ(res.lly, c.result.lly);
        EXPECT_EQ(res.urx, c.result.urx);
        EXPECT_EQ(res.ury, c.result.ury);
        // A null result pointer asks only whether they meet, and the order of the two must not
        // matter.
        EXPECT_EQ(kiv_pdc_rect_intersect(nullptr, &c.r2, &c.r1), c.meet);
        // the same rectangles given the other way round
        pdc_rectangle f1{c.r1.urx, c.r1.ury, c.r1.llx, c.r1.lly};
        EXPECT_EQ(kiv_pdc_rect_norm_intersect(&res, &f1, &c.r2), c.meet);
        EXPECT_EQ(res.urx, c.result.urx);
    }
}

TEST(Rect, NormalizeBox)
{
    struct Case {
        pdc_rectangle in;
        double factor;
        bool valid;
        pdc_rectangle out;
    };
    // The x values come out in ascending order in the accepted rows, while the factor governs y: 0
    // keeps the given direction, 1 puts the smaller y first and -1 the larger. A width or height
    // of 0.001 or less in magnitude is refused, and those boxes come back unchanged.
    const Case cases[] = {
        {{0, 0, 0.0005, 10}, 0, false, {0, 0, 0.0005, 10}},
        {{0, 10, 5, 0}, 0, true, {0, 10, 5, 0}}, // height -10 counts
        {{0, 10, 5, 0}, 1, true, {0, 0, 5, 10}},
        {{0, 0, 5, 10}, -1, true, {0, 10, 5, 0}},
        {{5, 0, 0, 10}, 0, true, {0, 0, 5, 10}},
        {{0, 0, 5, 0.001}, 0, false, {0, 0, 5, 0.001}},
        {{0, 0.0005, 5, 0}, 0, false, {0, 0.0005, 5, 0}},
        {{0, 0, 0.002, 0.002}, 1, true, {0, 0, 0.002, 0.002}},
    };
    for (const Case &c : cases) {
        pdc_rectangle b = c.in;
        EXPECT_EQ(kiv_pdc_normalize_box(&b, c.factor), c.valid)
            << c.in.llx << " " << c.in.lly << " " << c.in.urx << " " << c.in.ury;
        EXPECT_EQ(b.llx, c.out.llx);
        EXPECT_EQ(b.lly, c.out.lly);
        EXPECT_EQ(b.urx, c.out.urx);
        EXPECT_EQ(b.ury, c.out.ury);
    }
}

TEST_F(CoreTest, PolylineGrows)
{
    pdc_polyline p;
    kiv_pdc_init_polyline(&p);
    EXPECT_EQ(p.np, 0);
    EXPECT_EQ(p.p, nullptr);
    std::vector<pdc_point> pts;
    for (int i = 0; i < 5; ++i)
        pts.push_back({double(i), double(-i)});
    kiv_pdc_modify_polyline(core, pts.data(), 2, &p);
    // Adding no points from a null source leaves the line as it is, while a null source with a
    // count of 1, as further down, still adds a point.
    kiv_pdc_modify_polyline(core, nullptr, 0, &p);
    kiv_pdc_modify_polyline(core, pts.data() + 2, 3, &p);
    kiv_pdc_modify_polyline(core, nullptr, 1, &p);
    // The counts add up to 2 + 0 + 3 + 1. This check is fatal because the reads below go up to
    // index 5.
    ASSERT_EQ(p.np, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p.p[i].x, i);
        EXPECT_EQ(p.p[i].y, -i);
    }
    EXPECT_EQ(p.p[5].x, 0);
    // The point array belongs to the caller, who frees it through the core that allocated it.
    kiv_pdc_free(core, p.p);
}

} // namespace
