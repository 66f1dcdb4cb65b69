/*
 * Turns progress into an eased value, and a current value back into elapsed time. value picks the
 * formula by type and gives 0 for an unknown one. offset inverts the first leg of DipAndReturn and
 * treats other types as a straight line.
 */
#include "ngl/NGLAnimationCurve.h"

#include <cmath>

float NGLAnimationCurve::value(float from, float to, float t) const
{
    switch (type) {
    case Lerp:
        return from + (to - from) * t;
    case Power:
        return from + float(std::pow(double(t), double(parameter))) * (to - from);
    case QuadraticBezier:
        return (1 - t) * (1 - t) * from + 2 * t * (1 - t) * parameter + t * t * to;
    case Overshoot: {
        float f = 3 * t * t * (1 - t) * 1.09f + 3 * t * (1 - t) * (1 - t) * 0.058f + t * t * t;
        return f * to + (1 - f) * from;
    }
    case DipAndReturn: {
        float a = float(first) / 65535.0f, b = float(second) / 65535.0f;
        // Starts at to, reaches from at a, rests until b, then returns to to. With a at 0 this leg
        // is skipped for t from 0 up, so nothing divides by zero.
        if (t < a)
            return to + (t / a) * (from - to);
        if (t < b)
            return from;
        return from + ((t - b) / (1 - b)) * (to - from);
    }
    default:
        return 0.0f;
    }
}

float NGLAnimationCurve::offset(float from, float current, float to, float duration) const
{
    if (type == DipAndReturn) {
        float a = float(first) / 65535.0f;
        if (std::fabs(current - from) < 0.00001f)
            return a * duration;
        if (std::fabs(from - to) < 0.00001f)
            return 0.0f;
        // With from 0, to 10, a 0.5, duration 2 and current 5, this gives 0.5 * 2 * (-5) / (-10) =
        // 0.5, and value at t = 0.25 is indeed 5.
        return a * duration * (current - to) / (from - to);
    }
    float distance = to - from;
    if (std::fabs(distance) < 0.00001f)
        return 0.0f;
    return duration * (current - from) / distance;
}
