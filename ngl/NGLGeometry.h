// Free functions for hit testing and shape work: points in triangles and polygons, a ray against a
// segment, orientation, a convex hull, the crossing of two segments, the real roots of a cubic and a
// Gaussian kernel. Points are NGLVector4 (x and y, and z where said) or pairs of floats or doubles.
#pragma once

#include <cstdint>
#include <vector>

#include "ngl/NGLMath.h"

// Barycentric test over x, y and z; the vertex a is inside, the edge b-c is not.
bool pointInTriangle(const NGLVector4& p, const NGLVector4& a, const NGLVector4& b, const NGLVector4& c);
// Even-odd test with the ray from p towards +x; false below 3 vertices.
bool pointInPolygon(const NGLVector4& p, const std::vector<NGLVector4>& vertices);
// The same over the vertices the indices name, in index order; an index outside the list answers false.
bool pointInIndexedPolygon(
    const NGLVector4& p, const std::vector<NGLVector4>& vertices, const std::vector<uint64_t>& indices);
// Whether the ray from o along d meets the segment a-b (both ends count).
bool rayIntersectsSegment(const NGLVector4& o, const NGLVector4& d, const NGLVector4& a, const NGLVector4& b);
// Twice the signed area of a, b, p: positive when p lies left of the line from a to b (y up).
float orientation(const float p[2], const float a[2], const float b[2]);
// Graham scan: the last point of the angular order, the pivot (lowest y), then the hull counter-clockwise.
void convexHull(const std::vector<NGLVector4>& points, std::vector<uint64_t>& indices);
// Whether the segments p0-p1 and q0-q1 cross; the crossing point into out when given.
bool segmentIntersection(const double p0[2], const double p1[2], const double q0[2], const double q1[2], double* out);
// The real roots of a x^3 + b x^2 + c x + d = 0 into roots; their number (0 to 3).
int solveCubic(double a, double b, double c, double d, double roots[3]);
// (2 radius + 1)^2 weights, row by row, with sigma = radius / 2; radius 0 gives the single weight 1.
void gaussianKernel(int32_t radius, bool normalise, std::vector<float>& weights);
