// The engine's input events and the interfaces of gesture recognizers. An event carries a pass-on flag:
// a handler sets it to hand the event on, and it is set when the event reaches the root of a tree
// unhandled; the router reads and clears it after every handler call. Points are in the view's points.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/platform/NTabletEvents.h"
#include "ngl/NGLObject.h"

class NGLSceneObject;

class NGLEvent : public NObject {
    N_CLASS_NAME(NGLEvent)
public:
    N_QUERY_INTERFACE(NObject)

    uint8_t passOn = 0;
    // Seconds on NDate's time base; only the tablet events carry one.
    double timestamp = 0;
};

// One finger on a touch surface, kept by its producer from the first contact to its end.
class NGLTouch : public NObject {
    N_CLASS_NAME(NGLTouch)
public:
    N_QUERY_INTERFACE(NObject)

    enum Phase : uint32_t { Began = 0, Moved = 1, Ended = 2 };

    static NSmartPtr<NGLTouch> create(uint32_t phase, double x, double y);
    void moveTo(double x, double y);

    NPoint location {};
    NPoint startLocation {};
    double timestamp = 0;
    float distance = 0;
    NPoint delta {};
    uint32_t phase = Began;
    // The object that accepted the touch; set and cleared by the render manager's routing.
    NSmartPtr<NGLSceneObject> owner;
};

class NGLMultiTouchEvent : public NGLEvent {
    N_CLASS_NAME(NGLMultiTouchEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    static NSmartPtr<NGLMultiTouchEvent> createWithTouch(NGLTouch* touch, uint64_t touchCount);
    static NSmartPtr<NGLMultiTouchEvent> createWithTouches(NArray* touches);

    uint64_t count() const { return touches != nullptr ? touches->count() : 0; }
    NGLTouch* touchAt(uint64_t index) const;
    // The first touch the object's touch hit test accepts, or -1.
    int64_t indexOfTouchHitting(NGLSceneObject* object) const;
    bool allTouchesEnded() const;
    // Whether a touch of the event is owned by the object.
    bool involves(const NGLSceneObject* object) const;

    NSmartPtr<NArray> touches;
    uint64_t touchCount = 0;
};

// An event with a pointer position.
class NGLLocatedEvent : public NGLEvent {
    N_CLASS_NAME(NGLLocatedEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    NPoint location {};
    // No pointer position: a sprite's gesture hit test accepts the event anywhere.
    bool withoutLocation = false;
    float force = 0;
    float maximumForce = 0;
};

class NGLMouseEvent : public NGLLocatedEvent {
    N_CLASS_NAME(NGLMouseEvent)
public:
    N_QUERY_INTERFACE(NGLLocatedEvent)

    enum Kind : uint32_t { Move = 0, Button = 1, VerticalScroll = 2, HorizontalScroll = 3 };

    static NSmartPtr<NGLMouseEvent> createMove(double x, double y);
    static NSmartPtr<NGLMouseEvent> createButton(uint32_t button, bool pressed, double x, double y);
    static NSmartPtr<NGLMouseEvent> createKind2(double x, double y, float value);
    static NSmartPtr<NGLMouseEvent> createKind3(double x, double y, float value);

    uint32_t kind = Move;
    // The scroll amount of kinds 2 and 3.
    float value = 0;
    // 1 left, 2 middle, 3 right, 4 and 5; 0 for movement.
    uint32_t button = 0;
    bool pressed = false;
};

// Gestures, hover and pointer-over-window events. Phase 0 began, 1 changed, 2 ended.
class NGLHiLevelEvent : public NGLLocatedEvent {
    N_CLASS_NAME(NGLHiLevelEvent)
public:
    N_QUERY_INTERFACE(NGLLocatedEvent)

    enum Phase : uint32_t { Began = 0, Changed = 1, Ended = 2 };

    void set(const NPoint& at, uint32_t newPhase);

    // Routed on the render side, through the root holder.
    bool deferred = false;
    uint32_t phase = Ended;
    // Written by the colour-picking pass.
    uint32_t pickedId = 0;
};

class NGLTouchHiLevelEvent : public NGLHiLevelEvent {
    N_CLASS_NAME(NGLTouchHiLevelEvent)
public:
    N_QUERY_INTERFACE(NGLHiLevelEvent)

    void set(const NPoint& at, uint32_t newPhase, uint64_t fingers);

    uint64_t touchCount = 0;
};

class NGLPanEvent : public NGLTouchHiLevelEvent {
    N_CLASS_NAME(NGLPanEvent)
public:
    N_QUERY_INTERFACE(NGLTouchHiLevelEvent)

    static NSmartPtr<NGLPanEvent> create(uint32_t phase, uint64_t touchCount, double x, double y, double translationX,
        double translationY, double velocityX, double velocityY);
    void set(
        const NPoint& at, uint32_t newPhase, uint64_t fingers, const NPoint& newTranslation, const NPoint& newVelocity);

    NPoint translation {};
    NPoint velocity {};
};

class NGLZoomEvent : public NGLTouchHiLevelEvent {
    N_CLASS_NAME(NGLZoomEvent)
public:
    N_QUERY_INTERFACE(NGLTouchHiLevelEvent)

    static NSmartPtr<NGLZoomEvent> create(
        uint32_t phase, uint64_t touchCount, double x, double y, float scale, float velocity);
    void set(const NPoint& at, uint32_t newPhase, uint64_t fingers, float newScale, float newVelocity);

    float scale = 0;
    float velocity = 0;
};

class NGLDirectionalZoomEvent : public NGLZoomEvent {
    N_CLASS_NAME(NGLDirectionalZoomEvent)
public:
    N_QUERY_INTERFACE(NGLZoomEvent)

    static NSmartPtr<NGLDirectionalZoomEvent> create(
        uint32_t phase, uint64_t touchCount, double x, double y, float scale, float velocity, float secondaryScale);
    void set(const NPoint& at, uint32_t newPhase, uint64_t fingers, float newScale, float newVelocity,
        float newSecondaryScale);

    float secondaryScale = 0;
};

class NGLTapEvent : public NGLTouchHiLevelEvent {
    N_CLASS_NAME(NGLTapEvent)
public:
    N_QUERY_INTERFACE(NGLTouchHiLevelEvent)

    static NSmartPtr<NGLTapEvent> create(uint64_t touchCount, uint64_t tapCount, double x, double y);
    // A tap has always ended.
    void set(const NPoint& at, uint64_t fingers, uint64_t taps);

    uint64_t tapCount = 0;
};

class NGLRotationEvent : public NGLTouchHiLevelEvent {
    N_CLASS_NAME(NGLRotationEvent)
public:
    N_QUERY_INTERFACE(NGLTouchHiLevelEvent)

    static NSmartPtr<NGLRotationEvent> create(
        uint32_t phase, uint64_t touchCount, double x, double y, float rotation, float velocity);
    void set(const NPoint& at, uint32_t newPhase, uint64_t fingers, float newRotation, float newVelocity);

    float rotation = 0;
    float velocity = 0;
};

class NGLLongPressEvent : public NGLTouchHiLevelEvent {
    N_CLASS_NAME(NGLLongPressEvent)
public:
    N_QUERY_INTERFACE(NGLTouchHiLevelEvent)

    static NSmartPtr<NGLLongPressEvent> create(uint32_t phase, uint64_t touchCount, double x, double y);
    static NSmartPtr<NGLLongPressEvent> createWithForce(
        uint32_t phase, uint64_t touchCount, double x, double y, float force, float maximumForce);
};

// Phase 0 entered, 1 moved inside, 2 exited.
class NGLHoverEvent : public NGLHiLevelEvent {
    N_CLASS_NAME(NGLHoverEvent)
public:
    N_QUERY_INTERFACE(NGLHiLevelEvent)

    enum Kind : uint32_t { Entered = 0, MovedInside = 1, Exited = 2 };

    static NSmartPtr<NGLHoverEvent> create(uint32_t phase, double x, double y);
};

// The pointer entered (phase 0) or left (phase 2) the view.
class NGLMouseOverWindowEvent : public NGLHiLevelEvent {
    N_CLASS_NAME(NGLMouseOverWindowEvent)
public:
    N_QUERY_INTERFACE(NGLHiLevelEvent)

    static NSmartPtr<NGLMouseOverWindowEvent> createEntered(double x, double y);
    static NSmartPtr<NGLMouseOverWindowEvent> createExited(double x, double y);
};

class NGLTVControlButtonEvent : public NGLHiLevelEvent {
    N_CLASS_NAME(NGLTVControlButtonEvent)
public:
    N_QUERY_INTERFACE(NGLHiLevelEvent)

    static NSmartPtr<NGLTVControlButtonEvent> create(uint32_t button);
    void set(uint32_t newButton);

    uint32_t button = 0;
};

class NGLTabletEvent : public NGLEvent {
    N_CLASS_NAME(NGLTabletEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    virtual NPoint location() const = 0;
    virtual void setLocation(const NPoint& point) = 0;
    virtual bool isHovering() const = 0;
    virtual bool isPrimaryButtonDown() const = 0;
};

class NGLTabletPointEvent : public NGLTabletEvent {
    N_CLASS_NAME(NGLTabletPointEvent)
public:
    N_QUERY_INTERFACE(NGLTabletEvent)

    static NSmartPtr<NGLTabletPointEvent> create(const NTabletPointEvent& record);
    void setRecord(const NTabletPointEvent& newRecord);

    NPoint location() const override { return record.location; }
    void setLocation(const NPoint& point) override { record.location = point; }
    bool isHovering() const override { return !isPrimaryButtonDown(); }
    bool isPrimaryButtonDown() const override { return (record.buttons & 1) != 0; }

    NTabletPointEvent record;
};

class NGLTabletProximityEvent : public NGLTabletEvent {
    N_CLASS_NAME(NGLTabletProximityEvent)
public:
    N_QUERY_INTERFACE(NGLTabletEvent)

    static NSmartPtr<NGLTabletProximityEvent> create(const NTabletProximityEvent& record);
    void setRecord(const NTabletProximityEvent& newRecord);

    NPoint location() const override { return record.location; }
    void setLocation(const NPoint& point) override { record.location = point; }
    bool isHovering() const override { return true; }
    bool isPrimaryButtonDown() const override { return false; }

    NTabletProximityEvent record;
};

// Neither the render manager nor the scene objects route keyboard events.
class NGLKeyboardEvent : public NGLEvent {
    N_CLASS_NAME(NGLKeyboardEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)
};

// A recognizer of gestures on a scene object, kept by priority (higher first).
class NGLGestureRecognizer : public NGLObject {
    N_CLASS_NAME(NGLGestureRecognizer)
public:
    N_QUERY_INTERFACE(NGLObject)

    enum State : int32_t { Possible = 0, Began = 1, Recognized = 2, Failed = 3 };

    virtual int32_t priority() const { return 0; }
    virtual int32_t process(NGLEvent* event) = 0;
    virtual void reset() = 0;

    // Set by addGestureRecognizer, cleared by removeGestureRecognizer; not retained.
    NGLSceneObject* target = nullptr;
};

class NGLMultiTouchRecognizer : public NGLGestureRecognizer {
    N_CLASS_NAME(NGLMultiTouchRecognizer)
public:
    N_QUERY_INTERFACE(NGLGestureRecognizer)
};
