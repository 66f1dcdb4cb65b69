#include "ngl/NGLStateTransactionEntry.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "ngl/NGLObject.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NColor.h"

namespace {

NObject* valueOrNull(NObject* value)
{
    return value != nullptr ? value : NNull::null().get();
}

uint8_t curveByte(const NGLAnimationCurve& curve, uint8_t from, uint8_t to, float t)
{
    // Truncated toward zero like the channel bytes they came from.
    float value = curve.value(float(from), float(to), t);
    return uint8_t(std::clamp(value, 0.0f, 255.0f));
}

} // namespace

NSmartPtr<NGLStateTransactionEntry> NGLStateTransactionEntry::create(NGLObject* target, NObject* fromValue,
    NObject* toValue, uint32_t key, bool fromCurrent, bool replaceRunning, const NGLAnimationCurve& curve,
    float duration, float delay)
{
    auto entry = nMake<NGLStateTransactionEntry>();
    entry->target = target;
    entry->fromValue = fromValue;
    entry->toValue = valueOrNull(toValue);
    entry->key = key;
    entry->fromCurrent = fromCurrent;
    entry->replaceRunning = replaceRunning;
    entry->curve = curve;
    entry->duration = duration;
    entry->delay = delay;
    return entry;
}

NSmartPtr<NGLStateTransactionEntry> NGLStateTransactionEntry::createRelease(NObject* object)
{
    auto entry = nMake<NGLStateTransactionEntry>();
    entry->toValue = valueOrNull(object);
    return entry;
}

void NGLStateTransactionEntry::unregister(NGLStateTransactionEntry* record)
{
    target->animationEnded(key, record);
}

bool NGLStateTransactionEntry::step(double now)
{
    if (key == 0) {
        toValue = nullptr;
        return true;
    }
    if (state != Active) {
        if (!finish(state))
            state = Done;
        return true;
    }
    if (target == nullptr) {
        state = Done;
        return true;
    }
    NGLStateTransactionEntry* running = target->animationForProperty(key);
    if (duration == 0 && delay == 0) {
        if (running == nullptr || running == this) {
            target->setProperty(toValue, key);
            if (fromValue != nullptr) {
                state = Done;
                unregister(this);
            }
            return true;
        }
        if (!replaceRunning)
            return false;
        NSmartPtr<NGLStateTransactionEntry> taken(running);
        taken->state = Done;
        target->setProperty(toValue, key);
        unregister(taken);
        return true;
    }
    if (running != nullptr && running != this) {
        if (!replaceRunning)
            return false;
        // The running animation takes this one's values and goes on from them; this one is consumed.
        NSmartPtr<NGLStateTransactionEntry> taken(running);
        taken->retarget(fromValue, toValue, fromCurrent, curve, duration, delay);
        taken->step(now);
        return true;
    }
    target->registerAnimation(this);
    if (startTime == 0)
        startTime = now;
    double elapsed = now - startTime;
    if (delay > 0) {
        if (elapsed < delay)
            return false;
        delay = 0;
        startTime = 0;
        if (duration == 0)
            unregister(this);
        return false;
    }
    if (fromCurrent) {
        NSmartPtr<NObject> current = target->getProperty(key);
        timeOffset = timeOffsetFor(fromValue, current, toValue, curve, duration);
        fromCurrent = false;
    }
    progress = duration <= 0 ? 1.0f : float((timeOffset + elapsed) / duration);
    if (progress < 1.0f) {
        target->setProperty(interpolatedValue(fromValue, toValue, curve, progress), key);
        return false;
    }
    target->setProperty(toValue, key);
    state = Done;
    unregister(this);
    return true;
}

bool NGLStateTransactionEntry::finish(uint32_t newState)
{
    if (newState < CompleteAtEnd || newState > Done)
        return false;
    if (target != nullptr && key != 0) {
        if (newState == CompleteAtEnd)
            target->setProperty(toValue, key);
        else if (newState == RevertToStart)
            target->setProperty(fromValue, key);
        if (newState != Done) {
            state = Done;
            unregister(this);
        }
    }
    state = Done;
    return true;
}

void NGLStateTransactionEntry::retarget(NObject* newFrom, NObject* newTo, bool newFromCurrent,
    const NGLAnimationCurve& newCurve, float newDuration, float newDelay)
{
    curve = newCurve;
    retarget(newFrom, newTo, newFromCurrent, newDuration, newDelay);
}

void NGLStateTransactionEntry::retarget(
    NObject* newFrom, NObject* newTo, bool newFromCurrent, float newDuration, float newDelay)
{
    fromValue = newFrom;
    toValue = valueOrNull(newTo);
    duration = newDuration;
    delay = newDelay;
    fromCurrent = newFromCurrent;
    startTime = 0;
    progress = 0;
    state = Active;
}

NSmartPtr<NObject> NGLStateTransactionEntry::interpolatedValue(
    NObject* fromValue, NObject* toValue, const NGLAnimationCurve& curve, float t)
{
    if (fromValue == nullptr)
        return NSmartPtr<NObject>(toValue);
    if (auto* from = queryInterfaceAs<NNumber>(fromValue)) {
        auto* to = queryInterfaceAs<NNumber>(toValue);
        if (to == nullptr)
            return NSmartPtr<NObject>(toValue);
        return NNumber::numberWithFloat(curve.value(from->floatValue(), to->floatValue(), t));
    }
    if (auto* from = queryInterfaceAs<NColor>(fromValue)) {
        auto* to = queryInterfaceAs<NColor>(toValue);
        if (to == nullptr)
            return NSmartPtr<NObject>(toValue);
        return NColor::colorWithRGBA(curveByte(curve, from->red(), to->red(), t),
            curveByte(curve, from->green(), to->green(), t), curveByte(curve, from->blue(), to->blue(), t),
            curveByte(curve, from->alpha(), to->alpha(), t));
    }
    if (auto* from = queryInterfaceAs<MGLInterpolatable>(fromValue))
        return from->interpolate(toValue, &curve, t);
    return NSmartPtr<NObject>(fromValue);
}

float NGLStateTransactionEntry::timeOffsetFor(
    NObject* fromValue, NObject* currentValue, NObject* toValue, const NGLAnimationCurve& curve, float duration)
{
    if (fromValue == nullptr || currentValue == nullptr || toValue == nullptr)
        return 0;
    auto *fromNumber = queryInterfaceAs<NNumber>(fromValue), *currentNumber = queryInterfaceAs<NNumber>(currentValue),
         *toNumber = queryInterfaceAs<NNumber>(toValue);
    if (fromNumber != nullptr && currentNumber != nullptr && toNumber != nullptr)
        return curve.offset(fromNumber->floatValue(), currentNumber->floatValue(), toNumber->floatValue(), duration);
    auto *from = queryInterfaceAs<NColor>(fromValue), *current = queryInterfaceAs<NColor>(currentValue),
         *to = queryInterfaceAs<NColor>(toValue);
    if (from != nullptr && current != nullptr && to != nullptr) {
        float offsets[] = {
            curve.offset(from->red(), current->red(), to->red(), duration),
            curve.offset(from->green(), current->green(), to->green(), duration),
            curve.offset(from->blue(), current->blue(), to->blue(), duration),
            curve.offset(from->alpha(), current->alpha(), to->alpha(), duration),
        };
        return *std::max_element(std::begin(offsets), std::end(offsets));
    }
    if (auto* interpolatable = queryInterfaceAs<MGLInterpolatable>(currentValue))
        return interpolatable->timeOffset(fromValue, toValue, &curve, duration);
    return 0;
}

NSmartPtr<NObject> NGLStateTransactionEntry::targetValue() const
{
    return state == Active ? toValue : nullptr;
}

float NGLStateTransactionEntry::clampedProgress() const
{
    return std::clamp(progress, 0.0f, 1.0f);
}
