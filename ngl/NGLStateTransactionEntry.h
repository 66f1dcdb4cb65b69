// One queued property change, animation or deferred release of a render manager.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "ngl/NGLAnimationCurve.h"

class NGLObject;

class NGLStateTransactionEntry final : public NObject {
    N_CLASS_NAME(NGLStateTransactionEntry)
public:
    N_QUERY_INTERFACE(NObject)

    enum State : uint32_t { Active = 0, CompleteAtEnd = 1, RevertToStart = 2, StopInPlace = 3, Done = 4 };

    // A change or an animation of the target's key; a null toValue is stored as the shared NNull.
    static NSmartPtr<NGLStateTransactionEntry> create(NGLObject* target, NObject* fromValue, NObject* toValue,
        uint32_t key, bool fromCurrent, bool replaceRunning, const NGLAnimationCurve& curve, float duration,
        float delay);
    // Holds the object until the render side steps the entry (key 0, no target).
    static NSmartPtr<NGLStateTransactionEntry> createRelease(NObject* object);

    // One frame's work at the time now; true when the entry is finished and leaves the working table.
    bool step(double now);
    // Resolves a stop state (1 to 4) at once; false, changing nothing, for any other state.
    bool finish(uint32_t state);
    void retarget(NObject* fromValue, NObject* toValue, bool fromCurrent, const NGLAnimationCurve& curve,
        float duration, float delay);
    // Keeps the entry's curve.
    void retarget(NObject* fromValue, NObject* toValue, bool fromCurrent, float duration, float delay);

    // The value shown at progress t; a pair that can't be mixed keeps the start value until the end.
    static NSmartPtr<NObject> interpolatedValue(
        NObject* fromValue, NObject* toValue, const NGLAnimationCurve& curve, float t);
    // When an animation from fromValue to toValue would have reached currentValue, in seconds.
    static float timeOffsetFor(
        NObject* fromValue, NObject* currentValue, NObject* toValue, const NGLAnimationCurve& curve, float duration);

    bool isRunning() const { return state == Active && (duration > 0 || delay > 0); }
    NSmartPtr<NObject> targetValue() const;
    float clampedProgress() const;

    NSmartPtr<NGLObject> target;
    NSmartPtr<NObject> fromValue;
    NSmartPtr<NObject> toValue;
    uint32_t key = 0;
    float duration = 0;
    float delay = 0;
    float timeOffset = 0;
    float progress = 0;
    double startTime = 0;
    uint32_t state = Active;
    bool fromCurrent = false;
    NGLAnimationCurve curve;
    bool replaceRunning = false;
    // Taken out of its key slot; the slot drops it at the next sweep and lookups pass over it.
    bool detached = false;

private:
    // Removes the record (this entry or the one it took over) from the target and tells the observers.
    void unregister(NGLStateTransactionEntry* record);
};
