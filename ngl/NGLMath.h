// The engine's geometry types: the column-major 4 x 4 matrix of every transform and projection,
// the four-component vector, the quaternion and the axis-aligned box. Plain values; matrices and
// vectors in float32 (products summed with fused multiply-add), boxes in float64.
// Rotations are laid out transposed against the usual column-major form (rotationZ puts -sin in
// element 1): they turn by -angle in the usual right-handed sense, and every conversion agrees.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "ngl/NGLAnimationCurve.h"

struct NGLVector4;
struct NGLQuaternion;

class NGLMatrix4 {
public:
    // Element k is row k mod 4 of column k div 4; the translation sits in 12, 13, 14.
    std::array<float, 16> m {};

    static NGLMatrix4 identity();
    static NGLMatrix4 make(const float elements[16]);
    static NGLMatrix4 translation(float tx, float ty, float tz);
    static NGLMatrix4 scaling(float sx, float sy, float sz);
    static NGLMatrix4 scaleTranslation(float sx, float sy, float sz, float tx, float ty, float tz);
    // The axis is not normalised.
    static NGLMatrix4 rotation(float angle, float x, float y, float z);
    static NGLMatrix4 rotationX(float angle);
    static NGLMatrix4 rotationY(float angle);
    static NGLMatrix4 rotationZ(float angle);
    static NGLMatrix4 rotationFromEuler(float a, float b, float g);
    static NGLMatrix4 fromQuaternion(const NGLQuaternion& q);
    static NGLMatrix4 ortho(float left, float right, float bottom, float top, float depthMin, float depthMax);
    static NGLMatrix4 frustum(float left, float right, float bottom, float top, float depthMin, float depthMax);
    static NGLMatrix4 perspective(float fieldOfViewY, float aspect, float depthMin, float depthMax);
    // a x b: b applies first.
    static NGLMatrix4 multiply(const NGLMatrix4& a, const NGLMatrix4& b);
    static NGLMatrix4 lerp(const NGLMatrix4& a, const NGLMatrix4& b, float t);
    static NGLMatrix4 curveInterpolate(
        const NGLMatrix4& a, const NGLMatrix4& b, const NGLAnimationCurve& curve, float t);

    void setIdentity() { *this = identity(); }
    void set(const float elements[16]) { *this = make(elements); }
    void multiplyInPlace(const NGLMatrix4& b) { *this = multiply(*this, b); }
    void translate(float tx, float ty, float tz) { multiplyInPlace(translation(tx, ty, tz)); }
    void scale(float sx, float sy, float sz) { multiplyInPlace(scaling(sx, sy, sz)); }
    void rotate(float angle, float x, float y, float z) { multiplyInPlace(rotation(angle, x, y, z)); }
    void rotateX(float angle) { multiplyInPlace(rotationX(angle)); }
    void rotateY(float angle) { multiplyInPlace(rotationY(angle)); }
    void rotateZ(float angle) { multiplyInPlace(rotationZ(angle)); }
    void lookAt(float eyeX, float eyeY, float eyeZ, float centerX, float centerY, float centerZ, float upX, float upY,
        float upZ);
    // Writes only the nine rotation elements.
    void setRotationFromQuaternion(const NGLQuaternion& q);

    void eulerAngles(float& a, float& b, float& g) const;
    // Not normalised.
    NGLQuaternion quaternion() const;
    NGLMatrix4 transposed() const;
    float determinant() const;
    // The identity when the determinant is 0 or not finite: no caller can use a singular inverse.
    NGLMatrix4 inverse() const;
    // The inverse transpose of the upper-left 3 x 3 in the first nine floats; nine zeros when singular.
    NGLMatrix4 normalMatrix() const;
    void normalizeColumns();
    void scaleElements(float s);

    bool isEqual(const NGLMatrix4& other) const { return m == other.m; }
    bool isNotEqual(const NGLMatrix4& other) const { return !isEqual(other); }

    static void transformVector(const NGLMatrix4& matrix, NGLVector4& v);
    // Into the view: x, y in pixels of the view size, z in 0 to 1.
    static void project(const NGLMatrix4& matrix, NGLVector4& v, const NSize& viewSize);
    // The way back, with the inverse of the projection; no division by w.
    static void unproject(const NGLMatrix4& matrix, NGLVector4& v, const NSize& viewSize);

    float scaleX() const;
    float scaleY() const;
    float scaleZ() const;
    float translationX() const { return m[12]; }
    float translationY() const { return m[13]; }
    float translationZ() const { return m[14]; }

    void print() const;
    void printWithPrefix(const char* prefix) const;
};

struct NGLVector4 {
    float x, y, z, w;

    static NGLVector4 zero() { return { 0, 0, 0, 1 }; }
    static NGLVector4 make(float x, float y, float z, float w) { return { x, y, z, w }; }
    static NGLVector4 fromVector3(const float v[3], float w) { return { v[0], v[1], v[2], w }; }
    static NGLVector4 add(const NGLVector4& a, const NGLVector4& b) { return { a.x + b.x, a.y + b.y, a.z + b.z, 1 }; }
    static NGLVector4 subtract(const NGLVector4& a, const NGLVector4& b)
    {
        return { a.x - b.x, a.y - b.y, a.z - b.z, 1 };
    }
    static NGLVector4 scale(const NGLVector4& v, float s) { return { v.x * s, v.y * s, v.z * s, v.w }; }
    static float dot(const NGLVector4& a, const NGLVector4& b);
    static NGLVector4 cross(const NGLVector4& a, const NGLVector4& b);
    static float angle(const NGLVector4& a, const NGLVector4& b);
    static NGLVector4 lerp(const NGLVector4& a, const NGLVector4& b, float t);
    static NGLVector4 curveInterpolate(
        const NGLVector4& a, const NGLVector4& b, const NGLAnimationCurve& curve, float t);

    void set(float nx, float ny, float nz, float nw) { *this = { nx, ny, nz, nw }; }
    void addInPlace(const NGLVector4& b);
    void subtractInPlace(const NGLVector4& b);
    void scaleInPlace(float s);
    float length() const;
    float lengthSquared() const;
    void normalize();
    bool isEqual(const NGLVector4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool isNotEqual(const NGLVector4& o) const { return !isEqual(o); }
    void print() const;
    void printWithPrefix(const char* prefix) const;
};

struct NGLQuaternion {
    float x, y, z, w;

    static NGLQuaternion identity() { return { 0, 0, 0, 1 }; }
    static NGLQuaternion make(float x, float y, float z, float w) { return { x, y, z, w }; }
    static NGLQuaternion fromVector3(const float v[3], float w) { return { v[0], v[1], v[2], w }; }
    // The shortest arc from a to b, not normalised; (0, 0, 1, 0) for opposite directions.
    static NGLQuaternion rotationBetween(const NGLVector4& a, const NGLVector4& b);
    static NGLQuaternion add(const NGLQuaternion& a, const NGLQuaternion& b);
    static NGLQuaternion subtract(const NGLQuaternion& a, const NGLQuaternion& b);
    // The Hamilton product.
    static NGLQuaternion multiply(const NGLQuaternion& a, const NGLQuaternion& b);
    static NGLQuaternion scale(const NGLQuaternion& q, float s) { return { q.x * s, q.y * s, q.z * s, q.w * s }; }
    static NGLQuaternion divide(const NGLQuaternion& q, float s) { return { q.x / s, q.y / s, q.z / s, q.w / s }; }
    static float dot(const NGLQuaternion& a, const NGLQuaternion& b);
    static NGLQuaternion lerp(const NGLQuaternion& a, const NGLQuaternion& b, float t);

    void set(float nx, float ny, float nz, float nw) { *this = { nx, ny, nz, nw }; }
    void addInPlace(const NGLQuaternion& b) { *this = add(*this, b); }
    void subtractInPlace(const NGLQuaternion& b) { *this = subtract(*this, b); }
    void multiplyInPlace(const NGLQuaternion& b) { *this = multiply(*this, b); }
    void scaleInPlace(float s) { *this = scale(*this, s); }
    void divideInPlace(float s) { *this = divide(*this, s); }
    float normSquared() const { return dot(*this, *this); }
    float norm() const;
    void normalize() { divideInPlace(norm()); }
    NGLQuaternion conjugate() const { return { -x, -y, -z, w }; }
    NGLQuaternion inverse() const { return divide(conjugate(), normSquared()); }
    void print() const;
    void printWithPrefix(const char* prefix) const;
};

struct NGLBBox {
    double x, y, z, width, height, depth;

    static NGLBBox zero() { return { 0, 0, 0, 0, 0, 0 }; }
    static NGLBBox make(double x, double y, double z, double width, double height, double depth)
    {
        return { x, y, z, width, height, depth };
    }
    static NGLBBox fromPoints(const std::array<NGLVector4, 8>& points);
    static NGLBBox transformed(const NGLBBox& box, const NGLMatrix4& matrix);

    bool isEmpty() const { return x == 0 && y == 0 && z == 0 && width == 0 && height == 0 && depth == 0; }
    void unite(const NGLBBox& other);
    std::array<NGLVector4, 8> corners() const;
};
