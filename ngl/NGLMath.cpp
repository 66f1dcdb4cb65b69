/*
 * Implements the matrix, vector, quaternion and box arithmetic for 3D transforms. Matrices are
 * column-major, with element (r, c) at m[c * 4 + r] and the translation in m[12] to m[14], and
 * they multiply column vectors from the left. Vectors carry a w that transforms use but lengths,
 * dot and cross products ignore. Quaternions may have any length except zero, because turning one
 * into a matrix divides the length out. Boxes are transformed through their eight corners. Angles
 * are in radians.
 */
#include "ngl/NGLMath.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NDebug.h"

namespace {

// a0 b0 + a1 b1 + a2 b2 + a3 b3, products summed with fused multiply-add.
float dot4(float a0, float b0, float a1, float b1, float a2, float b2, float a3, float b3)
{
    return std::fma(a3, b3, std::fma(a2, b2, std::fma(a1, b1, a0 * b0)));
}

float dot3(float a0, float b0, float a1, float b1, float a2, float b2)
{
    return std::fma(a2, b2, std::fma(a1, b1, a0 * b0));
}

// The element at row r, column c.
float at(const NGLMatrix4& matrix, int r, int c)
{
    return matrix.m[size_t(c * 4 + r)];
}

// The cofactor of row r, column c of the 4 x 4 matrix.
float cofactor(const NGLMatrix4& matrix, int r, int c)
{
    float minor[9];
    int k = 0;
    for (int col = 0; col < 4; ++col) {
        if (col == c)
            continue;
        for (int row = 0; row < 4; ++row) {
            if (row != r)
                minor[k++] = at(matrix, row, col);
        }
    }
    // minor is column-major 3 x 3.
    float d = minor[0] * (minor[4] * minor[8] - minor[7] * minor[5])
        - minor[3] * (minor[1] * minor[8] - minor[7] * minor[2])
        + minor[6] * (minor[1] * minor[5] - minor[4] * minor[2]);
    return ((r + c) % 2 == 0) ? d : -d;
}

} // namespace

NGLMatrix4 NGLMatrix4::identity()
{
    NGLMatrix4 result;
    // Sets the diagonal alone and relies on a new matrix being all zeros, as do the projections
    // below.
    result.m[0] = result.m[5] = result.m[10] = result.m[15] = 1;
    return result;
}

NGLMatrix4 NGLMatrix4::make(const float elements[16])
{
    NGLMatrix4 result;
    std::copy(elements, elements + 16, result.m.begin());
    return result;
}

NGLMatrix4 NGLMatrix4::translation(float tx, float ty, float tz)
{
    return scaleTranslation(1, 1, 1, tx, ty, tz);
}

NGLMatrix4 NGLMatrix4::scaling(float sx, float sy, float sz)
{
    return scaleTranslation(sx, sy, sz, 0, 0, 0);
}

// Scales first, then translates: scale 2 with translation 5 takes x = 3 to 11.
NGLMatrix4 NGLMatrix4::scaleTranslation(float sx, float sy, float sz, float tx, float ty, float tz)
{
    NGLMatrix4 result = identity();
    result.m[0] = sx;
    result.m[5] = sy;
    result.m[10] = sz;
    result.m[12] = tx;
    result.m[13] = ty;
    result.m[14] = tz;
    return result;
}

// The axis must have unit length, as it is not normalised here. Seen through transformVector, a
// quarter turn about z takes (1, 0, 0) to (0, -1, 0); rotationX, rotationY, rotationZ and
// fromQuaternion share this sense, so a sign changed in one has to change in all.
NGLMatrix4 NGLMatrix4::rotation(float angle, float x, float y, float z)
{
    float s = std::sin(angle), c = std::cos(angle), t = 1 - c;
    NGLMatrix4 r = identity();
    r.m[0] = x * x * t + c;
    r.m[1] = x * y * t - z * s;
    r.m[2] = x * z * t + y * s;
    r.m[4] = x * y * t + z * s;
    r.m[5] = y * y * t + c;
    r.m[6] = y * z * t - x * s;
    r.m[8] = x * z * t - y * s;
    r.m[9] = y * z * t + x * s;
    r.m[10] = z * z * t + c;
    return r;
}

NGLMatrix4 NGLMatrix4::rotationX(float angle)
{
    float s = std::sin(angle), c = std::cos(angle);
    NGLMatrix4 r = identity();
    r.m[5] = c;
    r.m[6] = -s;
    r.m[9] = s;
    r.m[10] = c;
    return r;
}

NGLMatrix4 NGLMatrix4::rotationY(float angle)
{
    float s = std::sin(angle), c = std::cos(angle);
    NGLMatrix4 r = identity();
    r.m[0] = c;
    r.m[2] = s;
    r.m[8] = -s;
    r.m[10] = c;
    return r;
}

NGLMatrix4 NGLMatrix4::rotationZ(float angle)
{
    float s = std::sin(angle), c = std::cos(angle);
    NGLMatrix4 r = identity();
    r.m[0] = c;
    r.m[1] = -s;
    r.m[4] = s;
    r.m[5] = c;
    return r;
}

// Equals rotationX(-a) times rotationY(-b) times rotationZ(-g): the angles count in the opposite
// sense to the single-axis functions. eulerAngles reads exactly this layout back, so the two must
// change together.
NGLMatrix4 NGLMatrix4::rotationFromEuler(float a, float b, float g)
{
    float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sg = std::sin(g), cg = std::cos(g);
    NGLMatrix4 r = identity();
    r.m[0] = cb * cg;
    r.m[1] = sa * sb * cg + ca * sg;
    r.m[2] = -ca * sb * cg + sa * sg;
    r.m[4] = -cb * sg;
    r.m[5] = ca * cg - sa * sb * sg;
    r.m[6] = sa * cg + ca * sb * sg;
    r.m[8] = sb;
    r.m[9] = -sa * cb;
    r.m[10] = ca * cb;
    return r;
}

NGLMatrix4 NGLMatrix4::fromQuaternion(const NGLQuaternion& q)
{
    NGLMatrix4 r = identity();
    r.setRotationFromQuaternion(q);
    return r;
}

// Writes the upper 3 x 3 alone and keeps translation and bottom row. k holds the squared length,
// so (0, 0, 1, 1) and (0, 0, 2, 2) give the same matrix; a zero quaternion gives elements that
// aren't finite.
void NGLMatrix4::setRotationFromQuaternion(const NGLQuaternion& q)
{
    float k = 2 / (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    m[0] = 1 - k * (q.y * q.y + q.z * q.z);
    m[1] = k * (q.x * q.y - q.w * q.z);
    m[2] = k * (q.x * q.z + q.w * q.y);
    m[4] = k * (q.x * q.y + q.w * q.z);
    m[5] = 1 - k * (q.x * q.x + q.z * q.z);
    m[6] = k * (q.y * q.z - q.w * q.x);
    m[8] = k * (q.x * q.z - q.w * q.y);
    m[9] = k * (q.y * q.z + q.w * q.x);
    m[10] = 1 - k * (q.x * q.x + q.y * q.y);
}

// Maps the box to -1..1 on each axis, with z = -n going to -1 and z = -f to 1. For l = 0 and r =
// 100, m[0] is 0.02 and m[12] is -1, so x = 50 lands on 0. Opposite sides must differ.
NGLMatrix4 NGLMatrix4::ortho(float l, float r, float b, float t, float n, float f)
{
    NGLMatrix4 result = identity();
    result.m[0] = 2 / (r - l);
    result.m[5] = 2 / (t - b);
    result.m[10] = -2 / (f - n);
    result.m[12] = -(r + l) / (r - l);
    result.m[13] = -(t + b) / (t - b);
    result.m[14] = -(f + n) / (f - n);
    return result;
}

NGLMatrix4 NGLMatrix4::frustum(float l, float r, float b, float t, float n, float f)
{
    NGLMatrix4 result;
    result.m[0] = 2 * n / (r - l);
    result.m[5] = 2 * n / (t - b);
    result.m[8] = (r + l) / (r - l);
    result.m[9] = (t + b) / (t - b);
    result.m[10] = -(f + n) / (f - n);
    // Puts -z into w, so the later division by w shrinks what is farther away. m[15] stays 0 for
    // the same reason.
    result.m[11] = -1;
    result.m[14] = -2 * f * n / (f - n);
    return result;
}

// The symmetric case of frustum, given by angle: at 90 degrees q is 1, so a point as high as it is
// far away sits on the edge of the view. Depth maps as in frustum.
NGLMatrix4 NGLMatrix4::perspective(float fieldOfViewY, float aspect, float n, float f)
{
    float q = std::cos(fieldOfViewY / 2) / std::sin(fieldOfViewY / 2);
    NGLMatrix4 result;
    result.m[0] = q / aspect;
    result.m[5] = q;
    result.m[10] = (n + f) / (n - f);
    result.m[11] = -1;
    result.m[14] = 2 * f * n / (n - f);
    return result;
}

// Gives a times b, so on a vector b acts first and a second. The result is a separate matrix, so
// either argument may be the one assigned to.
NGLMatrix4 NGLMatrix4::multiply(const NGLMatrix4& a, const NGLMatrix4& b)
{
    NGLMatrix4 result;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            result.m[size_t(c * 4 + r)] = dot4(
                at(a, r, 0), at(b, 0, c), at(a, r, 1), at(b, 1, c), at(a, r, 2), at(b, 2, c), at(a, r, 3), at(b, 3, c));
        }
    }
    return result;
}

// Blends element by element, so steps between two rotations are generally not rotations: halfway
// between angle 0 and a half turn about z, the x and y columns are zero.
NGLMatrix4 NGLMatrix4::lerp(const NGLMatrix4& a, const NGLMatrix4& b, float t)
{
    NGLMatrix4 result;
    for (size_t i = 0; i < 16; ++i)
        result.m[i] = (1 - t) * a.m[i] + t * b.m[i];
    return result;
}

NGLMatrix4 NGLMatrix4::curveInterpolate(
    const NGLMatrix4& a, const NGLMatrix4& b, const NGLAnimationCurve& curve, float t)
{
    NGLMatrix4 result;
    for (size_t i = 0; i < 16; ++i)
        result.m[i] = curve.value(a.m[i], b.m[i], t);
    return result;
}

// Appends a viewing transform to the current matrix. The eye must differ from the centre and up
// must not be parallel to the view direction, or a zero vector results from the differences or
// cross products.
void NGLMatrix4::lookAt(
    float eyeX, float eyeY, float eyeZ, float centerX, float centerY, float centerZ, float upX, float upY, float upZ)
{
    NGLVector4 f { centerX - eyeX, centerY - eyeY, centerZ - eyeZ, 1 };
    NGLVector4 u { upX, upY, upZ, 1 };
    f.normalize();
    u.normalize();
    NGLVector4 s = NGLVector4::cross(f, u);
    // Computed from the side and forward vectors, so it is perpendicular to both even when the
    // given up vector leans.
    NGLVector4 up = NGLVector4::cross(s, f);
    NGLMatrix4 view = identity();
    // The side, up and backward vectors fill the rows of the rotation, not its columns, which
    // turns world directions into view directions.
    view.m[0] = s.x;
    view.m[1] = up.x;
    view.m[2] = -f.x;
    view.m[4] = s.y;
    view.m[5] = up.y;
    view.m[6] = -f.y;
    view.m[8] = s.z;
    view.m[9] = up.z;
    view.m[10] = -f.z;
    multiplyInPlace(view);
    translate(-eyeX, -eyeY, -eyeZ);
}

// Inverts rotationFromEuler for a pure rotation; scale has to be removed first, since m[8] is read
// as a sine.
void NGLMatrix4::eulerAngles(float& a, float& b, float& g) const
{
    if (m[8] < 1 && m[8] > -1) {
        a = std::atan2(-m[9], m[10]);
        b = std::asin(m[8]);
        g = std::atan2(-m[4], m[0]);
    } else if (m[8] >= 1) {
        // With b at a quarter turn, a and g turn about the same axis and just their sum is known.
        // It all goes to a: angles 0.3 and 0.2 come back as 0.5 and 0. At the opposite end below
        // it is their difference.
        a = std::atan2(m[1], m[5]);
        b = 1.5707964f;
        g = 0;
    } else {
        a = -std::atan2(m[1], m[5]);
        b = -1.5707964f;
        g = 0;
    }
}

// Returns an unnormalised quaternion, scaled by four times its own largest usable component;
// identity gives (0, 0, 0, 4). setRotationFromQuaternion accepts that, but code that needs unit
// length must normalise it. The matrix must be a rotation without scale.
NGLQuaternion NGLMatrix4::quaternion() const
{
    float trace = m[0] + m[5] + m[10];
    if (trace > 0)
        return { m[9] - m[6], m[2] - m[8], m[4] - m[1], trace + 1 };
    // With a trace of 0 or less w may be close to 0, so the largest diagonal element picks the
    // component to build on, which keeps the common factor away from 0.
    if (m[0] > m[5] && m[0] > m[10])
        return { m[0] + 1 - m[5] - m[10], m[4] + m[1], m[2] + m[8], m[9] - m[6] };
    if (!(m[5] > m[10]))
        return { m[2] + m[8], m[6] + m[9], m[10] + 1 - m[0] - m[5], m[4] - m[1] };
    return { m[1] + m[4], m[5] + 1 - m[0] - m[10], m[6] + m[9], m[2] - m[8] };
}

NGLMatrix4 NGLMatrix4::transposed() const
{
    NGLMatrix4 result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            result.m[size_t(r * 4 + c)] = m[size_t(c * 4 + r)];
    }
    return result;
}

// Expands along row 0.
float NGLMatrix4::determinant() const
{
    return dot4(at(*this, 0, 0), cofactor(*this, 0, 0), at(*this, 0, 1), cofactor(*this, 0, 1), at(*this, 0, 2),
        cofactor(*this, 0, 2), at(*this, 0, 3), cofactor(*this, 0, 3));
}

NGLMatrix4 NGLMatrix4::inverse() const
{
    // A singular or non-finite matrix answers identity, which a caller can't tell from a real
    // result; test the determinant first where that matters.
    float d = determinant();
    if (d == 0 || !std::isfinite(d))
        return identity();
    NGLMatrix4 result;
    // The inverse is the adjugate (the transposed cofactors) over the determinant.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            result.m[size_t(c * 4 + r)] = cofactor(*this, c, r) / d;
    }
    return result;
}

// The inverse transpose of the upper 3 x 3, which keeps normals perpendicular under uneven scale:
// scaling x by 2 gives 0.5, 1, 1. The nine values are packed with a stride of 3, so the result is
// no ordinary 4 x 4 transform.
NGLMatrix4 NGLMatrix4::normalMatrix() const
{
    NGLMatrix4 result;
    result.m[15] = 1;
    auto a = [&](int r, int c) { return at(*this, r, c); };
    float cof[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Taking the next two rows and columns cyclically builds the cofactor's sign in, so no
            // separate sign step is needed.
            int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    }
    float d = dot3(a(0, 0), cof[0][0], a(0, 1), cof[0][1], a(0, 2), cof[0][2]);
    // A flattened matrix has no inverse; the nine values then stay at their initial state.
    if (d == 0)
        return result;
    // (A^-1)^T = cofactors / det, stored column-major in the first nine floats.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            result.m[size_t(c * 3 + r)] = cof[r][c] / d;
    }
    return result;
}

// Takes all four elements of a column into its length, so the translation column is divided along
// with its w. A column of zeros would divide by zero.
void NGLMatrix4::normalizeColumns()
{
    for (size_t c = 0; c < 4; ++c) {
        float* column = &m[c * 4];
        float length
            = std::sqrt(dot4(column[0], column[0], column[1], column[1], column[2], column[2], column[3], column[3]));
        for (size_t i = 0; i < 4; ++i)
            column[i] /= length;
    }
}

// Scales w as well, so a point divided by w afterwards ends up where it was; this is not a
// geometric scale.
void NGLMatrix4::scaleElements(float s)
{
    for (float& element : m)
        element *= s;
}

// No division by w follows. With w = 1 the translation applies, with w = 0 it drops out, as suits
// a direction.
void NGLMatrix4::transformVector(const NGLMatrix4& matrix, NGLVector4& v)
{
    NGLVector4 in = v;
    float out[4];
    for (int r = 0; r < 4; ++r)
        out[r] = dot4(at(matrix, r, 0), in.x, at(matrix, r, 1), in.y, at(matrix, r, 2), in.z, at(matrix, r, 3), in.w);
    v = { out[0], out[1], out[2], out[3] };
}

// Goes from model space to view points, with depth in 0..1; the transformed w must not be 0. In a
// 200 by 100 view, the centre (0, 0, 0) with w = 1 becomes (100, 50, 0.5). v.w keeps its value
// from before the division.
void NGLMatrix4::project(const NGLMatrix4& matrix, NGLVector4& v, const NSize& viewSize)
{
    transformVector(matrix, v);
    float width = float(viewSize.width), height = float(viewSize.height);
    v.x = (v.x / v.w + 1) * width / 2;
    v.y = (v.y / v.w + 1) * height / 2;
    v.z = (v.z / v.w + 1) * 0.5f;
}

// Undoes the viewport step of project and then applies the matrix, which therefore has to be the
// inverse of the one used there. v.w should enter as 1; the result is still homogeneous, and
// dividing by its w is left to the caller.
void NGLMatrix4::unproject(const NGLMatrix4& matrix, NGLVector4& v, const NSize& viewSize)
{
    float width = float(viewSize.width), height = float(viewSize.height);
    v.x = 2 * v.x / width - 1;
    v.y = 2 * v.y / height - 1;
    v.z = 2 * v.z - 1;
    transformVector(matrix, v);
}

// The length of the first column's x, y and z. The sign is lost, so a matrix mirrored with -2
// reports 2.
float NGLMatrix4::scaleX() const
{
    return std::sqrt(dot3(m[0], m[0], m[1], m[1], m[2], m[2]));
}

float NGLMatrix4::scaleY() const
{
    return std::sqrt(dot3(m[4], m[4], m[5], m[5], m[6], m[6]));
}

float NGLMatrix4::scaleZ() const
{
    return std::sqrt(dot3(m[8], m[8], m[9], m[9], m[10], m[10]));
}

void NGLMatrix4::print() const
{
    printWithPrefix("");
}

void NGLMatrix4::printWithPrefix(const char* prefix) const
{
    // Each printed row is one column of the matrix, so the translation shows up in the last one.
    NDebugPrint(
        "%s{\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n}",
        prefix, double(m[0]), double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]), double(m[6]),
        double(m[7]), double(m[8]), double(m[9]), double(m[10]), double(m[11]), double(m[12]), double(m[13]),
        double(m[14]), double(m[15]));
}

// ---- Vectors

float NGLVector4::dot(const NGLVector4& a, const NGLVector4& b)
{
    return dot3(a.x, b.x, a.y, b.y, a.z, b.z);
}

// w is set to 1, so a result used as a direction needs w = 0 before a matrix with translation is
// applied.
NGLVector4 NGLVector4::cross(const NGLVector4& a, const NGLVector4& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1 };
}

// Needs two vectors of non-zero length; the result lies between 0 and pi and says nothing about
// the direction of the turn.
float NGLVector4::angle(const NGLVector4& a, const NGLVector4& b)
{
    float d = dot(a, b);
    double lengths = std::sqrt(double(a.lengthSquared())) * std::sqrt(double(b.lengthSquared()));
    return float(std::acos(double(d) / lengths));
}

NGLVector4 NGLVector4::lerp(const NGLVector4& a, const NGLVector4& b, float t)
{
    return { (1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z, 1 };
}

NGLVector4 NGLVector4::curveInterpolate(
    const NGLVector4& a, const NGLVector4& b, const NGLAnimationCurve& curve, float t)
{
    return { curve.value(a.x, b.x, t), curve.value(a.y, b.y, t), curve.value(a.z, b.z, t), 1 };
}

// Leaves w alone, like subtractInPlace and scaleInPlace, so a point stays a point.
void NGLVector4::addInPlace(const NGLVector4& b)
{
    x += b.x;
    y += b.y;
    z += b.z;
}

void NGLVector4::subtractInPlace(const NGLVector4& b)
{
    x -= b.x;
    y -= b.y;
    z -= b.z;
}

void NGLVector4::scaleInPlace(float s)
{
    x *= s;
    y *= s;
    z *= s;
}

float NGLVector4::lengthSquared() const
{
    return dot(*this, *this);
}

float NGLVector4::length() const
{
    return std::sqrt(lengthSquared());
}

// The vector must not have zero length; w is not scaled.
void NGLVector4::normalize()
{
    float l = length();
    x /= l;
    y /= l;
    z /= l;
}

void NGLVector4::print() const
{
    printWithPrefix("");
}

void NGLVector4::printWithPrefix(const char* prefix) const
{
    NDebugPrint("%s{ %f, %f, %f, %f }", prefix, double(x), double(y), double(z), double(w));
}

// ---- Quaternions

NGLQuaternion NGLQuaternion::rotationBetween(const NGLVector4& a, const NGLVector4& b)
{
    float d = NGLVector4::dot(a, b);
    float n = std::sqrt(a.lengthSquared() * b.lengthSquared());
    // For opposite vectors the cross product and d + n both vanish, which would leave a zero
    // quaternion, so a fixed one is returned.
    if (d / n + 1 < 0.00001f)
        return { 0, 0, 1, 0 };
    NGLVector4 axis = NGLVector4::cross(a, b);
    return { axis.x, axis.y, axis.z, d + n };
}

NGLQuaternion NGLQuaternion::add(const NGLQuaternion& a, const NGLQuaternion& b)
{
    return { a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w };
}

NGLQuaternion NGLQuaternion::subtract(const NGLQuaternion& a, const NGLQuaternion& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w };
}

// The Hamilton product, so order matters. Under fromQuaternion the product's matrix is that of b
// times that of a: applied to a vector, a acts first.
NGLQuaternion NGLQuaternion::multiply(const NGLQuaternion& a, const NGLQuaternion& b)
{
    return {
        std::fma(a.w, b.x, std::fma(b.w, a.x, a.y * b.z - a.z * b.y)),
        std::fma(a.w, b.y, std::fma(b.w, a.y, a.z * b.x - a.x * b.z)),
        std::fma(a.w, b.z, std::fma(b.w, a.z, a.x * b.y - a.y * b.x)),
        a.w * b.w - dot3(a.x, b.x, a.y, b.y, a.z, b.z),
    };
}

float NGLQuaternion::dot(const NGLQuaternion& a, const NGLQuaternion& b)
{
    return dot4(a.x, b.x, a.y, b.y, a.z, b.z, a.w, b.w);
}

// A plain blend whose length dips between the ends; fromQuaternion divides that out, other uses
// need to normalise.
NGLQuaternion NGLQuaternion::lerp(const NGLQuaternion& a, const NGLQuaternion& b, float t)
{
    return { (1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z, (1 - t) * a.w + t * b.w };
}

float NGLQuaternion::norm() const
{
    return std::sqrt(normSquared());
}

void NGLQuaternion::print() const
{
    printWithPrefix("");
}

void NGLQuaternion::printWithPrefix(const char* prefix) const
{
    NDebugPrint("%s{ %f, %f, %f, %f }", prefix, double(x), double(y), double(z), double(w));
}

// ---- Boxes

NGLBBox NGLBBox::fromPoints(const std::array<NGLVector4, 8>& points)
{
    double lo[3] = { points[0].x, points[0].y, points[0].z }, hi[3] = { lo[0], lo[1], lo[2] };
    for (const auto& p : points) {
        double v[3] = { p.x, p.y, p.z };
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], v[i]);
            hi[i] = std::max(hi[i], v[i]);
        }
    }
    return { lo[0], lo[1], lo[2], hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2] };
}

// The result is again aligned to the axes and encloses the turned box, so it can grow: a square of
// side 2 turned by 45 degrees about z gets sides of about 2.83. Transforming the original box once
// by a combined matrix stays tighter than transforming step by step.
NGLBBox NGLBBox::transformed(const NGLBBox& box, const NGLMatrix4& matrix)
{
    auto points = box.corners();
    for (auto& p : points)
        NGLMatrix4::transformVector(matrix, p);
    return fromPoints(points);
}

void NGLBBox::unite(const NGLBBox& other)
{
    // An empty box adds nothing; without these two checks its position would stretch the union.
    if (other.isEmpty())
        return;
    if (isEmpty()) {
        *this = other;
        return;
    }
    // All edges are worked out before the assignment, since right, top and back need the old
    // origin. x 0, width 2 united with x 5, width 1 gives x 0, width 6.
    double left = std::min(x, other.x), bottom = std::min(y, other.y), front = std::min(z, other.z);
    double right = std::max(x + width, other.x + other.width), top = std::max(y + height, other.y + other.height);
    double back = std::max(z + depth, other.z + other.depth);
    *this = { left, bottom, front, right - left, top - bottom, back - front };
}

// The four corners at z0 in order around the face, then those at z1 in the same order. w is 1 so
// that transformed picks up translations.
std::array<NGLVector4, 8> NGLBBox::corners() const
{
    float x0 = float(x), y0 = float(y), z0 = float(z);
    float x1 = float(x + width), y1 = float(y + height), z1 = float(z + depth);
    return { NGLVector4 { x0, y0, z0, 1 }, { x1, y0, z0, 1 }, { x1, y1, z0, 1 }, { x0, y1, z0, 1 }, { x0, y0, z1, 1 },
        { x1, y0, z1, 1 }, { x1, y1, z1, 1 }, { x0, y1, z1, 1 } };
}
