#include "ngl/NGLValues.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Float64 components go through the curve as float32.
double curve64(const NGLAnimationCurve* curve, double from, double to, float t)
{
    return double(curve->value(float(from), float(to), t));
}

// The largest per-component offset of current between from and to.
float largestOffset(const NGLAnimationCurve* curve, float duration,
    std::initializer_list<std::tuple<double, double, double>> components)
{
    float largest = 0;
    bool first = true;
    for (const auto& [from, current, to] : components) {
        float offset = curve->offset(float(from), float(current), float(to), duration);
        largest = first ? offset : std::max(largest, offset);
        first = false;
    }
    return largest;
}

// The three values as the receiver's class, or false when one is of another class.
template <class T> bool sameClass(NObject* fromValue, NObject* toValue, T*& from, T*& to)
{
    from = queryInterfaceAs<T>(fromValue);
    to = queryInterfaceAs<T>(toValue);
    return from != nullptr && to != nullptr;
}

} // namespace

NSmartPtr<NObject> NGLTransformValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    if (auto* end = queryInterfaceAs<NGLTransformValue>(toValue))
        return create(NGLMatrix4::curveInterpolate(m_value, end->m_value, *curve, t));
    if (auto* end = queryInterfaceAs<NGLQuaternionValue>(toValue)) {
        // The rotation mixes linearly as a quaternion; translation and the last row stay the start's.
        NGLQuaternion q = NGLQuaternion::lerp(m_value.quaternion(), end->value(), t);
        NGLMatrix4 result = m_value;
        result.setRotationFromQuaternion(q);
        return create(result);
    }
    return NSmartPtr<NObject>(toValue);
}

float NGLTransformValue::timeOffset(
    NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLTransformValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    float largest = 0;
    for (size_t i = 0; i < 16; ++i) {
        float offset = curve->offset(from->m_value.m[i], m_value.m[i], to->m_value.m[i], duration);
        largest = i == 0 ? offset : std::max(largest, offset);
    }
    return largest;
}

NSmartPtr<NObject> NGLBBoxValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    auto* end = queryInterfaceAs<NGLBBoxValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    const NGLBBox &a = m_value, &b = end->m_value;
    return create({ curve64(curve, a.x, b.x, t), curve64(curve, a.y, b.y, t), curve64(curve, a.z, b.z, t),
        curve64(curve, a.width, b.width, t), curve64(curve, a.height, b.height, t),
        curve64(curve, a.depth, b.depth, t) });
}

float NGLBBoxValue::timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLBBoxValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    const NGLBBox &a = from->m_value, &c = m_value, &b = to->m_value;
    return largestOffset(curve, duration,
        { { a.x, c.x, b.x }, { a.y, c.y, b.y }, { a.z, c.z, b.z }, { a.width, c.width, b.width },
            { a.height, c.height, b.height }, { a.depth, c.depth, b.depth } });
}

NSmartPtr<NObject> NGLVectorValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    auto* end = queryInterfaceAs<NGLVectorValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    return create(NGLVector4::curveInterpolate(m_value, end->m_value, *curve, t));
}

float NGLVectorValue::timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLVectorValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    const NGLVector4 &a = from->m_value, &c = m_value, &b = to->m_value;
    return largestOffset(
        curve, duration, { { a.x, c.x, b.x }, { a.y, c.y, b.y }, { a.z, c.z, b.z }, { a.w, c.w, b.w } });
}

NSmartPtr<NObject> NGLRectValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    auto* end = queryInterfaceAs<NGLRectValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    const NRect &a = m_value, &b = end->m_value;
    return create({ curve64(curve, a.x, b.x, t), curve64(curve, a.y, b.y, t), curve64(curve, a.width, b.width, t),
        curve64(curve, a.height, b.height, t) });
}

float NGLRectValue::timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLRectValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    const NRect &a = from->m_value, &c = m_value, &b = to->m_value;
    return largestOffset(curve, duration,
        { { a.x, c.x, b.x }, { a.y, c.y, b.y }, { a.width, c.width, b.width }, { a.height, c.height, b.height } });
}

NSmartPtr<NObject> NGLNPointValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    auto* end = queryInterfaceAs<NGLNPointValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    return create({ curve64(curve, m_value.x, end->m_value.x, t), curve64(curve, m_value.y, end->m_value.y, t) });
}

float NGLNPointValue::timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLNPointValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    return largestOffset(curve, duration,
        { { from->m_value.x, m_value.x, to->m_value.x }, { from->m_value.y, m_value.y, to->m_value.y } });
}

NSmartPtr<NObject> NGLNSizeValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    auto* end = queryInterfaceAs<NGLNSizeValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    return create({ curve64(curve, m_value.width, end->m_value.width, t),
        curve64(curve, m_value.height, end->m_value.height, t) });
}

float NGLNSizeValue::timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLNSizeValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    return largestOffset(curve, duration,
        { { from->m_value.width, m_value.width, to->m_value.width },
            { from->m_value.height, m_value.height, to->m_value.height } });
}

// A quaternion value is only ever the end of a transform animation; on its own it moves linearly.
NSmartPtr<NObject> NGLQuaternionValue::interpolate(NObject* toValue, const NGLAnimationCurve*, float t)
{
    auto* end = queryInterfaceAs<NGLQuaternionValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    return create(NGLQuaternion::lerp(m_value, end->m_value, t));
}

float NGLQuaternionValue::timeOffset(
    NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLQuaternionValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    const NGLQuaternion &a = from->m_value, &c = m_value, &b = to->m_value;
    return largestOffset(
        curve, duration, { { a.x, c.x, b.x }, { a.y, c.y, b.y }, { a.z, c.z, b.z }, { a.w, c.w, b.w } });
}

NSmartPtr<NGLFloatArrayValue> NGLFloatArrayValue::create(uint64_t count)
{
    auto made = nMake<NGLFloatArrayValue>();
    made->m_count = count;
    made->m_values.reset(new float[count]());
    return made;
}

NSmartPtr<NObject> NGLFloatArrayValue::interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t)
{
    auto* end = queryInterfaceAs<NGLFloatArrayValue>(toValue);
    if (end == nullptr)
        return NSmartPtr<NObject>(toValue);
    uint64_t n = std::min(m_count, end->m_count);
    auto result = create(n);
    for (uint64_t i = 0; i < n; ++i)
        result->m_values[i] = curve->value(m_values[i], end->m_values[i], t);
    return result;
}

float NGLFloatArrayValue::timeOffset(
    NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration)
{
    NGLFloatArrayValue *from, *to;
    if (!sameClass(fromValue, toValue, from, to))
        return 0;
    uint64_t n = std::min({ from->m_count, m_count, to->m_count });
    float largest = 0;
    for (uint64_t i = 0; i < n; ++i) {
        float offset = curve->offset(from->m_values[i], m_values[i], to->m_values[i], duration);
        largest = i == 0 ? offset : std::max(largest, offset);
    }
    return largest;
}
