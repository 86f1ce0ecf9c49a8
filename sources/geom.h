// 2-D matrices and small rectangle helpers.
#ifndef KIVPLUGIN_GEOM_H
#define KIVPLUGIN_GEOM_H

#include <algorithm>
#include <cmath>

namespace kivplugin
{

struct KIVMatrix {
    double a, b, c, d, e, f; // (x, y) -> (a x + c y + e, b x + d y + f)
};

struct KivRect { // integers; page space has top > bottom
    int left, top, right, bottom;
};

inline void SetTranslateMatrix(KIVMatrix &m, double tx, double ty) { m = {1, 0, 0, 1, tx, ty}; }
inline void SetScaleMatrix(KIVMatrix &m, double sx, double sy) { m = {sx, 0, 0, sy, 0, 0}; }
inline void SetRotateMatrix(KIVMatrix &m, double degrees)
{
    double r = degrees * 0.0174532925199433;
    m = {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
}
inline void SetSkewMatrix(KIVMatrix &m, double alpha, double beta)
{
    m = {1, std::tan(alpha * 0.0174532925199433), std::tan(beta * 0.0174532925199433), 1, 0, 0};
}
// m2 becomes m1 times m2.
inline void MultipleMatrix(const KIVMatrix &m1, KIVMatrix &m2)
{
    KIVMatrix r;
    r.a = m1.a * m2.a + m1.b * m2.c;
    r.b = m1.a * m2.b + m1.b * m2.d;
    r.c = m1.c * m2.a + m1.d * m2.c;
    r.d = m1.c * m2.b + m1.d * m2.d;
    r.e = m1.e * m2.a + m1.f * m2.c + m2.e;
    r.f = m1.e * m2.b + m1.f * m2.d + m2.f;
    m2 = r;
}
inline bool KivRectContain(const KivRect &outer, const KivRect &inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}
inline void FitPointInArea(int &x, int &y, const KivRect &r)
{
    x = std::clamp(x, std::min(r.left, r.right), std::max(r.left, r.right));
    y = std::clamp(y, std::min(r.bottom, r.top), std::max(r.bottom, r.top));
}

} // namespace kivplugin

#endif
