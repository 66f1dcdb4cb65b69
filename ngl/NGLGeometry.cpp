/*
 * Answers geometric questions for hit testing and shapes, working on plain values without shared
 * state. Both polygon tests run through one even-odd loop, which casts a ray and asks
 * rayIntersectsSegment about each edge; the hull, segment crossing, cubic solver and kernel stand
 * alone. Tolerances are absolute, not scaled to the input, so results near an edge or a double
 * root depend on the size of the coordinates.
 */
#include "ngl/NGLGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Compared with lengths, cross products and squared lengths alike. As a squared length it means
// about 0.003, so rayIntersectsSegment treats a shorter segment as a point.
constexpr float kEpsilon = 1e-5f;

bool tiny(float value)
{
    return std::fabs(double(value)) < double(kEpsilon);
}

NGLVector4 minus(const NGLVector4& a, const NGLVector4& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z, 0 };
}

float dot3(const NGLVector4& a, const NGLVector4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Whether the points taken in this order enclose p, by the even-odd rule.
template <class At> bool evenOdd(const NGLVector4& p, uint64_t count, At at)
{
    if (count < 3)
        return false;
    const NGLVector4 direction { 1, 0, 0, 0 };
    bool inside = false;
    for (uint64_t i = 0; i < count; ++i) {
        // Edge i runs from the previous vertex to this one, and edge 0 closes the outline from the
        // last vertex. A repeated vertex gives a zero-length edge, which never flips the answer,
        // because the ray's y of 0 makes that comparison fail.
        if (rayIntersectsSegment(p, direction, at(i), at(i == 0 ? count - 1 : i - 1)))
            inside = !inside;
    }
    return inside;
}

} // namespace

// Solves p - a = u (b - a) + v (c - a) by dot products. For a (0, 0), b (4, 0), c (0, 4) and p (1,
// 1) the denominator is 256 and u and v are both 64 / 256 = 0.25, so p is inside. A point off the
// triangle's plane is judged by its projection onto it.
bool pointInTriangle(const NGLVector4& p, const NGLVector4& a, const NGLVector4& b, const NGLVector4& c)
{
    NGLVector4 e0 = minus(b, a), e1 = minus(c, a), e2 = minus(p, a);
    float d00 = dot3(e0, e0), d01 = dot3(e0, e1), d02 = dot3(e0, e2), d11 = dot3(e1, e1), d12 = dot3(e1, e2);
    float denominator = d00 * d11 - d01 * d01;
    float u = (d11 * d02 - d01 * d12) / denominator;
    float v = (d00 * d12 - d01 * d02) / denominator;
    return u >= 0 && v >= 0 && u + v < 1;
}

bool pointInPolygon(const NGLVector4& p, const std::vector<NGLVector4>& vertices)
{
    return evenOdd(p, vertices.size(), [&](uint64_t i) { return vertices[i]; });
}

bool pointInIndexedPolygon(
    const NGLVector4& p, const std::vector<NGLVector4>& vertices, const std::vector<uint64_t>& indices)
{
    // Checked up front, because evenOdd looks vertices up without a bounds test.
    for (uint64_t index : indices) {
        if (index >= vertices.size())
            return false;
    }
    return evenOdd(p, indices.size(), [&](uint64_t i) { return vertices[indices[i]]; });
}

// Solves o + t d = a + u (b - a); d needs no unit length, as only the sign of t counts. From (0,
// 0) along (1, 0) against (2, -1) to (2, 3), den is -4, u is 0.25 and t is 2: a hit at (2, 0).
bool rayIntersectsSegment(const NGLVector4& o, const NGLVector4& d, const NGLVector4& a, const NGLVector4& b)
{
    NGLVector4 w = minus(a, o), s = minus(b, a);
    if (double(dot3(s, s)) < double(kEpsilon)) {
        float t = w.x / d.x;
        return std::fabs(double(t - w.y / d.y)) < double(kEpsilon) && t >= 0;
    }
    float u = 0, t = 0;
    // Divides by d.x when it is large enough and otherwise by d.y, so a vertical ray works too. A
    // tiny den means the ray and the segment are parallel, which answers false even when they
    // overlap.
    if (std::fabs(double(d.x)) > double(kEpsilon)) {
        float k = d.y / d.x, den = k * s.x - s.y;
        if (tiny(den))
            return false;
        u = (w.y - k * w.x) / den;
        t = (w.x + s.x * u) / d.x;
    } else {
        float k = d.x / d.y, den = k * s.y - s.x;
        if (tiny(den))
            return false;
        u = (w.x - k * w.y) / den;
        t = (w.y + s.y * u) / d.y;
    }
    return t >= 0 && u >= 0 && u <= 1;
}

// For a (0, 0), b (2, 0) and p (0, 1) the result is 2, twice the triangle's area; 0 means the
// three are in line.
float orientation(const float p[2], const float a[2], const float b[2])
{
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

// Three points or fewer come back in input order without any test. For the square (0, 0), (2, 0),
// (2, 2), (0, 2) and the inner point (1, 1) the result is 3, 0, 1, 2: the inner point is last on
// the stack and falls to the closing check.
void convexHull(const std::vector<NGLVector4>& points, std::vector<uint64_t>& indices)
{
    uint64_t n = points.size();
    indices.clear();
    if (n <= 3) {
        for (uint64_t i = 0; i < n; ++i)
            indices.push_back(i);
        return;
    }
    // Entries 1 to n hold the points; entry 0 stays free for the copy of the last one.
    indices.resize(n + 1);
    for (uint64_t i = 0; i < n; ++i)
        indices[i + 1] = i;
    uint64_t lowest = 0;
    for (uint64_t i = 1; i < n; ++i) {
        if (points[i].y < points[lowest].y)
            lowest = i;
    }
    std::swap(indices[1], indices[lowest + 1]);
    const NGLVector4& pivot = points[indices[1]];
    auto onPositiveX = [](const NGLVector4& v) { return tiny(v.y) && v.x > kEpsilon; };
    // Neighbour swaps until a pass makes none; a consistent order needs at most n passes, and the cap
    // keeps points without one (not-a-number coordinates) from looping.
    for (uint64_t pass = 0; pass <= n; ++pass) {
        bool swapped = false;
        for (uint64_t k = 2; k < n; ++k) {
            NGLVector4 a = minus(points[indices[k]], pivot), b = minus(points[indices[k + 1]], pivot);
            // A point at angle 0 is already in its earliest place; not swapping it keeps two such
            // points from trading places in each pass.
            if (onPositiveX(a))
                continue;
            bool later = onPositiveX(b) || (a.y < -kEpsilon && b.y > kEpsilon)
                || (a.x * b.y - a.y * b.x < -kEpsilon && !(a.y > kEpsilon && b.y < -kEpsilon));
            if (later) {
                std::swap(indices[k], indices[k + 1]);
                swapped = true;
            }
        }
        if (!swapped)
            break;
    }
    // Gives the scan a first edge, from the last point to the pivot, to test turns against.
    indices[0] = indices[n];
    auto turn = [&](uint64_t e0, uint64_t e1, uint64_t c) {
        const NGLVector4 &p0 = points[indices[e0]], &p1 = points[indices[e1]], &q = points[indices[c]];
        return (p1.x - p0.x) * (q.y - p0.y) - (p1.y - p0.y) * (q.x - p0.x);
    };
    uint64_t top = 1;
    for (uint64_t c = 2; c < n; ++c) {
        bool skipped = false;
        // Drops points that turn right or lie on a straight line. The pivot at entry 1 can't be
        // popped, so there the new point is skipped instead.
        while (turn(top - 1, top, c) <= 0) {
            if (top > 1) {
                --top;
            } else {
                skipped = true;
                break;
            }
        }
        if (skipped)
            continue;
        ++top;
        std::swap(indices[top], indices[c]);
    }
    // Entry n is entry 0's point, where the hull closes: the points that turn right before it are popped
    // too, or a point inside the hull could end the list.
    while (top > 1 && turn(top - 1, top, n) <= 0)
        --top;
    indices.resize(top + 1);
}

// k2 / den is the position along p and k1 / den along q; comparing with den avoids dividing before
// the answer is known. For (0, 0) to (4, 0) and (1, -1) to (1, 1), den is 8, k1 is 4 and k2 is 2,
// so the crossing is a quarter along p, at (1, 0). Parallel segments answer false, and out is then
// untouched.
bool segmentIntersection(const double p0[2], const double p1[2], const double q0[2], const double q1[2], double* out)
{
    double r[2] = { p1[0] - p0[0], p1[1] - p0[1] }, s[2] = { q1[0] - q0[0], q1[1] - q0[1] };
    double w[2] = { p0[0] - q0[0], p0[1] - q0[1] };
    double den = r[0] * s[1] - r[1] * s[0];
    double k1 = r[0] * w[1] - w[0] * r[1], k2 = s[0] * w[1] - w[0] * s[1];
    if (std::fabs(den) < 1e-5)
        return false;
    bool crosses
        = den > 0 ? (k1 >= 0 && k1 <= den && k2 >= 0 && k2 <= den) : (den < k1 && k1 < 0 && den < k2 && k2 < 0);
    if (crosses && out != nullptr) {
        out[0] = p0[0] + k2 / den * r[0];
        out[1] = p0[1] + k2 / den * r[1];
    }
    return crosses;
}

// Falls back to the quadratic or linear formula when leading coefficients are about 0; an equation
// without x answers 0 roots. Just the counted entries of roots are written, and they aren't
// sorted: x^3 - 6x^2 + 11x - 6 gives 3, 1, 2.
int solveCubic(double a, double b, double c, double d, double roots[3])
{
    constexpr double e = 1e-6;
    if (std::fabs(a) <= e) {
        if (std::fabs(b) <= e) {
            if (std::fabs(c) <= e)
                return 0;
            roots[0] = -d / c;
            return 1;
        }
        double delta = c * c - 4 * b * d;
        if (delta > e) {
            roots[0] = (-c - std::sqrt(delta)) / (2 * b);
            roots[1] = (std::sqrt(delta) - c) / (2 * b);
            return 2;
        }
        if (delta > -e) {
            roots[0] = -c / (2 * b);
            return 1;
        }
        return 0;
    }
    // Divides by a and shifts x by B / 3, which removes the square term and leaves t^3 + p t + q;
    // each root below subtracts B / 3 again.
    double B = b / a, C = c / a, D = d / a;
    double p = C - B * B / 3, q = B * (2 * B * B - 9 * C) / 27 + D;
    double delta = q * q + 4 * p * p * p / 27;
    if (delta > e) {
        double root = std::sqrt(delta);
        roots[0] = std::cbrt((root - q) / 2) + std::cbrt((-q - root) / 2) - B / 3;
        return 1;
    }
    // Three distinct roots. A negative delta forces p below 0, so both square roots have valid
    // arguments.
    if (delta < -e) {
        // Rounding can carry the cosine just past 1 where two roots almost meet: acos would answer NaN.
        double cosine = std::clamp(-(q / 2) * std::sqrt(-27 / (p * p * p)), -1.0, 1.0);
        double phi = std::acos(cosine) / 3;
        for (int k = 0; k < 3; ++k)
            roots[k] = 2 * std::sqrt(-p / 3) * std::cos(phi + 2 * M_PI * k / 3) - B / 3;
        return 3;
    }
    // A repeated root: the single one comes first, then the double. x^3 - 3x + 2 has p = -3 and q
    // = 2, so u is -1 and the roots are -2 and 1. A triple root gives the same value twice.
    double u = q < 0 ? std::cbrt(-q / 2) : -std::cbrt(q / 2);
    roots[0] = 2 * u - B / 3;
    roots[1] = -u - B / 3;
    return 2;
}

void gaussianKernel(int32_t radius, bool normalise, std::vector<float>& weights)
{
    if (radius <= 0) {
        // sigma would be 0: the kernel that changes nothing.
        weights.assign(1, 1.0f);
        return;
    }
    int32_t n = 2 * radius + 1;
    weights.assign(size_t(n) * size_t(n), 0.0f);
    float sigma = float(radius) / 2;
    float sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            // The kernel reaches 2 sigma to each side whatever the radius. With radius 1, sigma is
            // 0.5: the centre weighs 1, its direct neighbours about 0.135 and the corners about
            // 0.018.
            float x = float(i - radius) / sigma, y = float(j - radius) / sigma;
            float weight = std::exp(-x * x / 2) * std::exp(-y * y / 2);
            weights[size_t(i) * size_t(n) + size_t(j)] = weight;
            sum += weight;
        }
    }
    // Makes the weights add up to 1, so that filtering keeps the overall brightness; otherwise the
    // centre stays at 1.
    if (normalise) {
        for (float& weight : weights)
            weight /= sum;
    }
}
