/*
 * Builds the input events that handlers receive: touches, mouse input, gestures, hover, control
 * buttons and tablet records. Static create functions allocate an event and fill it, the gestures
 * through a set method that hands location and phase up to the base classes. The set methods
 * allocate nothing, so an event can be filled again, but they write just the fields they are
 * given: the pass-on flag, for one, keeps its old value. NGLMultiTouchEvent instead refers to
 * NGLTouch objects, and its queries answer from the state those touches have at the time of the
 * call.
 */
#include "ngl/NGLEvent.h"

#include <cmath>

#include "CvShared/core/NDate.h"
#include "ngl/NGLSceneObject.h"

// ---- Touches

NSmartPtr<NGLTouch> NGLTouch::create(uint32_t phase, double x, double y)
{
    auto touch = nMake<NGLTouch>();
    touch->phase = phase;
    touch->location = { x, y };
    touch->startLocation = touch->location;
    // Taken once, at creation: moveTo changes neither the time nor the phase, so whoever moves the
    // touch has to update the phase itself.
    touch->timestamp = NDate::currentTime();
    return touch;
}

// Adds the length of this step to the path travelled, while delta keeps the last step alone. From
// (0, 0) to (3, 4) and back, distance is 10, delta is (-3, -4) and startLocation is still (0, 0).
void NGLTouch::moveTo(double x, double y)
{
    // Has to come before location is overwritten, or the step would always be zero.
    delta = { x - location.x, y - location.y };
    distance += float(std::sqrt(delta.x * delta.x + delta.y * delta.y));
    location = { x, y };
}

// The array holds one touch, but touchCount is the caller's number and may be larger; count() then
// answers 1 while touchCount says, for example, 3.
NSmartPtr<NGLMultiTouchEvent> NGLMultiTouchEvent::createWithTouch(NGLTouch* touch, uint64_t touchCount)
{
    auto event = nMake<NGLMultiTouchEvent>();
    event->touches = NArray::arrayWithSingleObject(touch);
    event->touchCount = touchCount;
    return event;
}

NSmartPtr<NGLMultiTouchEvent> NGLMultiTouchEvent::createWithTouches(NArray* touches)
{
    auto event = nMake<NGLMultiTouchEvent>();
    event->touches = touches;
    // A snapshot: if the array grows or shrinks later, count() follows it and touchCount does not.
    event->touchCount = touches != nullptr ? touches->count() : 0;
    return event;
}

// Null for an index past the end, which includes a -1 from indexOfTouchHitting, since it converts
// to a huge unsigned value. The loops below also check each touch for null before using it.
NGLTouch* NGLMultiTouchEvent::touchAt(uint64_t index) const
{
    return index < count() ? queryInterfaceAs<NGLTouch>(touches->rawObjectAtIndex(index)) : nullptr;
}

// The null test sits in the loop condition, so a null object skips the loop and gets -1, as does
// an event without touches.
int64_t NGLMultiTouchEvent::indexOfTouchHitting(NGLSceneObject* object) const
{
    for (uint64_t i = 0; object != nullptr && i < count(); ++i) {
        NGLTouch* touch = touchAt(i);
        if (touch != nullptr && object->hitTestTouch(touch))
            return int64_t(i);
    }
    return -1;
}

// An event with no touches answers true, because nothing in it is still down; null entries are
// passed over.
bool NGLMultiTouchEvent::allTouchesEnded() const
{
    for (uint64_t i = 0; i < count(); ++i) {
        NGLTouch* touch = touchAt(i);
        if (touch != nullptr && touch->phase != NGLTouch::Ended)
            return false;
    }
    return true;
}

// Compares owners by identity, so the answer changes as routing sets or clears a touch's owner.
bool NGLMultiTouchEvent::involves(const NGLSceneObject* object) const
{
    for (uint64_t i = 0; object != nullptr && i < count(); ++i) {
        NGLTouch* touch = touchAt(i);
        if (touch != nullptr && touch->owner.get() == object)
            return true;
    }
    return false;
}

// ---- Mouse

namespace {

// Shared start of the mouse factories. Fields it doesn't set keep their defaults, so a move or
// scroll event reports button 0, not pressed.
NSmartPtr<NGLMouseEvent> mouse(uint32_t kind, double x, double y)
{
    auto event = nMake<NGLMouseEvent>();
    event->kind = kind;
    event->location = { x, y };
    return event;
}

} // namespace

NSmartPtr<NGLMouseEvent> NGLMouseEvent::createMove(double x, double y)
{
    return mouse(Move, x, y);
}

NSmartPtr<NGLMouseEvent> NGLMouseEvent::createButton(uint32_t button, bool pressed, double x, double y)
{
    auto event = mouse(Button, x, y);
    event->button = button;
    event->pressed = pressed;
    return event;
}

// A vertical scroll at the pointer's position; the sign and unit of value are passed on as the
// caller gave them.
NSmartPtr<NGLMouseEvent> NGLMouseEvent::createKind2(double x, double y, float value)
{
    auto event = mouse(VerticalScroll, x, y);
    event->value = value;
    return event;
}

// The horizontal counterpart of createKind2, told apart by kind alone.
NSmartPtr<NGLMouseEvent> NGLMouseEvent::createKind3(double x, double y, float value)
{
    auto event = mouse(HorizontalScroll, x, y);
    event->value = value;
    return event;
}

// ---- Gestures

void NGLHiLevelEvent::set(const NPoint& at, uint32_t newPhase)
{
    location = at;
    phase = newPhase;
}

// Hides the two-argument set of the base class, which is why the call below names that class. None
// of these set methods is virtual: the static type of the pointer decides how many fields get
// written.
void NGLTouchHiLevelEvent::set(const NPoint& at, uint32_t newPhase, uint64_t fingers)
{
    NGLHiLevelEvent::set(at, newPhase);
    touchCount = fingers;
}

NSmartPtr<NGLPanEvent> NGLPanEvent::create(uint32_t phase, uint64_t touchCount, double x, double y, double translationX,
    double translationY, double velocityX, double velocityY)
{
    auto event = nMake<NGLPanEvent>();
    event->set({ x, y }, phase, touchCount, { translationX, translationY }, { velocityX, velocityY });
    return event;
}

// Translation and velocity are stored as given; nothing is derived from the event's earlier values
// when it is filled again.
void NGLPanEvent::set(
    const NPoint& at, uint32_t newPhase, uint64_t fingers, const NPoint& newTranslation, const NPoint& newVelocity)
{
    NGLTouchHiLevelEvent::set(at, newPhase, fingers);
    translation = newTranslation;
    velocity = newVelocity;
}

NSmartPtr<NGLZoomEvent> NGLZoomEvent::create(
    uint32_t phase, uint64_t touchCount, double x, double y, float scale, float velocity)
{
    auto event = nMake<NGLZoomEvent>();
    event->set({ x, y }, phase, touchCount, scale, velocity);
    return event;
}

void NGLZoomEvent::set(const NPoint& at, uint32_t newPhase, uint64_t fingers, float newScale, float newVelocity)
{
    NGLTouchHiLevelEvent::set(at, newPhase, fingers);
    scale = newScale;
    velocity = newVelocity;
}

NSmartPtr<NGLDirectionalZoomEvent> NGLDirectionalZoomEvent::create(
    uint32_t phase, uint64_t touchCount, double x, double y, float scale, float velocity, float secondaryScale)
{
    auto event = nMake<NGLDirectionalZoomEvent>();
    event->set({ x, y }, phase, touchCount, scale, velocity, secondaryScale);
    return event;
}

// Each level writes its own fields and leaves the rest to the level above, here through zoom,
// touch and gesture in turn.
void NGLDirectionalZoomEvent::set(
    const NPoint& at, uint32_t newPhase, uint64_t fingers, float newScale, float newVelocity, float newSecondaryScale)
{
    NGLZoomEvent::set(at, newPhase, fingers, newScale, newVelocity);
    secondaryScale = newSecondaryScale;
}

NSmartPtr<NGLTapEvent> NGLTapEvent::create(uint64_t touchCount, uint64_t tapCount, double x, double y)
{
    auto event = nMake<NGLTapEvent>();
    event->set({ x, y }, touchCount, tapCount);
    return event;
}

// Takes no phase from the caller, so a handler that waits for Ended reacts to a tap at once.
void NGLTapEvent::set(const NPoint& at, uint64_t fingers, uint64_t taps)
{
    NGLTouchHiLevelEvent::set(at, Ended, fingers);
    tapCount = taps;
}

NSmartPtr<NGLRotationEvent> NGLRotationEvent::create(
    uint32_t phase, uint64_t touchCount, double x, double y, float rotation, float velocity)
{
    auto event = nMake<NGLRotationEvent>();
    event->set({ x, y }, phase, touchCount, rotation, velocity);
    return event;
}

void NGLRotationEvent::set(const NPoint& at, uint32_t newPhase, uint64_t fingers, float newRotation, float newVelocity)
{
    NGLTouchHiLevelEvent::set(at, newPhase, fingers);
    rotation = newRotation;
    velocity = newVelocity;
}

// Uses the set inherited from NGLTouchHiLevelEvent; force and maximumForce stay 0, so a reader
// that divides one by the other must check for that first.
NSmartPtr<NGLLongPressEvent> NGLLongPressEvent::create(uint32_t phase, uint64_t touchCount, double x, double y)
{
    auto event = nMake<NGLLongPressEvent>();
    event->set({ x, y }, phase, touchCount);
    return event;
}

NSmartPtr<NGLLongPressEvent> NGLLongPressEvent::createWithForce(
    uint32_t phase, uint64_t touchCount, double x, double y, float force, float maximumForce)
{
    auto event = create(phase, touchCount, x, y);
    event->force = force;
    event->maximumForce = maximumForce;
    return event;
}

// The phase goes into the common gesture field; the Kind values of hover events have the same
// numbers, so either enum can be compared with it.
NSmartPtr<NGLHoverEvent> NGLHoverEvent::create(uint32_t phase, double x, double y)
{
    auto event = nMake<NGLHoverEvent>();
    event->set({ x, y }, phase);
    return event;
}

NSmartPtr<NGLMouseOverWindowEvent> NGLMouseOverWindowEvent::createEntered(double x, double y)
{
    auto event = nMake<NGLMouseOverWindowEvent>();
    event->set({ x, y }, Began);
    return event;
}

NSmartPtr<NGLMouseOverWindowEvent> NGLMouseOverWindowEvent::createExited(double x, double y)
{
    auto event = nMake<NGLMouseOverWindowEvent>();
    event->set({ x, y }, Ended);
    return event;
}

NSmartPtr<NGLTVControlButtonEvent> NGLTVControlButtonEvent::create(uint32_t button)
{
    auto event = nMake<NGLTVControlButtonEvent>();
    event->set(button);
    return event;
}

// The zero point is a filler. withoutLocation tells hit tests to ignore it; without the flag the
// press would count as a pointer at the origin.
void NGLTVControlButtonEvent::set(uint32_t newButton)
{
    NGLHiLevelEvent::set({ 0, 0 }, Ended);
    withoutLocation = true;
    button = newButton;
}

// ---- Tablet

NSmartPtr<NGLTabletPointEvent> NGLTabletPointEvent::create(const NTabletPointEvent& record)
{
    auto event = nMake<NGLTabletPointEvent>();
    event->setRecord(record);
    return event;
}

// Copies the record and repeats its time in the event's own timestamp. Assigning record directly
// would leave the two apart.
void NGLTabletPointEvent::setRecord(const NTabletPointEvent& newRecord)
{
    record = newRecord;
    timestamp = newRecord.timestamp;
}

NSmartPtr<NGLTabletProximityEvent> NGLTabletProximityEvent::create(const NTabletProximityEvent& record)
{
    auto event = nMake<NGLTabletProximityEvent>();
    event->setRecord(record);
    return event;
}

// Keeps timestamp in step with the record, as for point events.
void NGLTabletProximityEvent::setRecord(const NTabletProximityEvent& newRecord)
{
    record = newRecord;
    timestamp = newRecord.timestamp;
}
