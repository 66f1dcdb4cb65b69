// The easing of an animation: a type and a 32-bit parameter, copied by value into each
// transaction. All curve arithmetic is in float32.
#pragma once

#include <cstdint>

struct NGLAnimationCurve {
    enum Type : uint32_t { Lerp = 0, Power = 1, QuadraticBezier = 2, Overshoot = 3, DipAndReturn = 4 };

    uint32_t type = Lerp;
    // The parameter of Power (the exponent) and QuadraticBezier (the control value).
    float parameter = 1.0f;
    // The two fractions of DipAndReturn, in units of 1/65535, share the parameter's place.
    uint16_t first = 0;
    uint16_t second = 0;

    static NGLAnimationCurve dipAndReturn(uint16_t first, uint16_t second)
    {
        NGLAnimationCurve curve;
        curve.type = DipAndReturn;
        curve.first = first;
        curve.second = second;
        return curve;
    }

    // The value at progress t between from and to.
    float value(float from, float to, float t) const;
    // When an animation of this curve and duration from from to to would have reached current.
    float offset(float from, float current, float to, float duration) const;
};
