// The boxed values that property changes carry through the render manager. Those implementing
// MGLInterpolatable can be animated; the rest are only carried. Immutable once made, so they are
// shared freely between threads; two values holding the same numbers are not equal.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "ngl/NGLMath.h"

class MGLInterpolatable : public virtual MObject {
    N_CLASS_NAME(MGLInterpolatable)
public:
    // The value between this start value and toValue at progress t under the curve, retained.
    virtual NSmartPtr<NObject> interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t) = 0;
    // Asked of the current value: when an animation from fromValue to toValue of this curve and
    // duration would have reached it, in seconds; the largest over the components; 0 across classes.
    virtual float timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration) = 0;
};

// One immutable value of type T, boxed for a property change.
template <class Self, class T> class NGLBoxedValue : public NObject {
public:
    static NSmartPtr<Self> create(const T& value)
    {
        auto made = nMake<Self>();
        made->m_value = value;
        return made;
    }
    T value() const { return m_value; }

protected:
    T m_value {};
};

// A boxed value that animates component by component.
template <class Self, class T> class NGLInterpolatedValue : public NGLBoxedValue<Self, T>, public MGLInterpolatable {
};

#define NGL_VALUE_CLASS(Name, Type)                                                                                    \
    class Name : public NGLInterpolatedValue<Name, Type> {                                                             \
        N_CLASS_NAME(Name)                                                                                             \
    public:                                                                                                            \
        N_QUERY_INTERFACE(NObject, MGLInterpolatable)                                                                  \
        NSmartPtr<NObject> interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t) override;            \
        float timeOffset(                                                                                              \
            NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration) override;            \
    };

NGL_VALUE_CLASS(NGLTransformValue, NGLMatrix4)
NGL_VALUE_CLASS(NGLBBoxValue, NGLBBox)
NGL_VALUE_CLASS(NGLVectorValue, NGLVector4)
NGL_VALUE_CLASS(NGLRectValue, NRect)
NGL_VALUE_CLASS(NGLNPointValue, NPoint)
NGL_VALUE_CLASS(NGLNSizeValue, NSize)
NGL_VALUE_CLASS(NGLQuaternionValue, NGLQuaternion)

#undef NGL_VALUE_CLASS

// An owned array of floats; the creator fills it.
class NGLFloatArrayValue : public NObject, public MGLInterpolatable {
    N_CLASS_NAME(NGLFloatArrayValue)
public:
    N_QUERY_INTERFACE(NObject, MGLInterpolatable)

    static NSmartPtr<NGLFloatArrayValue> create(uint64_t count);
    uint64_t count() const { return m_count; }
    float* values() { return m_values.get(); }
    const float* values() const { return m_values.get(); }

    NSmartPtr<NObject> interpolate(NObject* toValue, const NGLAnimationCurve* curve, float t) override;
    float timeOffset(NObject* fromValue, NObject* toValue, const NGLAnimationCurve* curve, float duration) override;

private:
    uint64_t m_count = 0;
    std::unique_ptr<float[]> m_values;
};

// Carried only: pixel rectangles, sizes and points.
class NGLNIntRectValue : public NGLBoxedValue<NGLNIntRectValue, NIntRect> {
    N_CLASS_NAME(NGLNIntRectValue)
public:
    N_QUERY_INTERFACE(NObject)
};

class NGLNIntSizeValue : public NGLBoxedValue<NGLNIntSizeValue, NIntSize> {
    N_CLASS_NAME(NGLNIntSizeValue)
public:
    N_QUERY_INTERFACE(NObject)
};

class NGLNIntPointValue : public NGLBoxedValue<NGLNIntPointValue, NIntPoint> {
    N_CLASS_NAME(NGLNIntPointValue)
public:
    N_QUERY_INTERFACE(NObject)
};
