// The engine's input events and the interfaces of gesture recognizers. An event carries a pass-on flag:
// a handler sets it to hand the event on, and it is set when the event reaches the root of a tree
// unhandled.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/NObject.h"
#include "ngl/NGLObject.h"

class NGLSceneObject;

class NGLEvent : public NObject {
    N_CLASS_NAME(NGLEvent)
public:
    N_QUERY_INTERFACE(NObject)

    uint8_t passOn = 0;
};

class NGLTouch : public NObject {
    N_CLASS_NAME(NGLTouch)
public:
    N_QUERY_INTERFACE(NObject)

    enum Phase : int32_t { Began = 0, Moved = 1, Ended = 2 };

    int32_t phase = Began;
    double x = 0;
    double y = 0;
    // Set and cleared by the render manager's touch routing; not retained.
    NGLSceneObject* target = nullptr;
};

class NGLMultiTouchEvent : public NGLEvent {
    N_CLASS_NAME(NGLMultiTouchEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    // A new event holding only the given touch.
    NSmartPtr<NGLMultiTouchEvent> eventForTouch(NGLTouch* touch) const;
    bool involves(const NGLSceneObject* object) const;
    bool allTouchesEnded() const;

    std::vector<NSmartPtr<NGLTouch>> touches;
};

class NGLMouseEvent : public NGLEvent {
    N_CLASS_NAME(NGLMouseEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    enum Type : int32_t { Move = 0, ButtonDown = 1, ButtonUp = 2 };

    static NSmartPtr<NGLMouseEvent> createButton(int32_t button, bool pressed, double x, double y);
    static NSmartPtr<NGLMouseEvent> createMove(double x, double y);

    // In view points, origin at the lower left.
    double x = 0;
    double y = 0;
    int32_t type = Move;
    int32_t button = 0;
};

class NGLTabletEvent : public NGLEvent {
    N_CLASS_NAME(NGLTabletEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    virtual void location(double& x, double& y) const
    {
        x = m_x;
        y = m_y;
    }
    virtual bool isHovering() const { return m_hovering; }

    double m_x = 0;
    double m_y = 0;
    bool m_hovering = false;
};

// Gestures, hover and pointer-over-window events.
class NGLHiLevelEvent : public NGLEvent {
    N_CLASS_NAME(NGLHiLevelEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    double x = 0;
    double y = 0;
    // Deliver on the render side, through the root holder.
    bool deliverOnRenderSide = false;
    int32_t phase = 0;
    // Written by the colour-picking pass.
    uint32_t pickedId = 0;
};

class NGLMouseOverWindowEvent : public NGLHiLevelEvent {
    N_CLASS_NAME(NGLMouseOverWindowEvent)
public:
    N_QUERY_INTERFACE(NGLHiLevelEvent)

    // Phase 0 moving inside, 1 entered, 2 left.
    static NSmartPtr<NGLMouseOverWindowEvent> createEntered(double x, double y);
    static NSmartPtr<NGLMouseOverWindowEvent> createExited(double x, double y);
};

class NGLHoverEvent : public NGLHiLevelEvent {
    N_CLASS_NAME(NGLHoverEvent)
public:
    N_QUERY_INTERFACE(NGLHiLevelEvent)

    enum Kind : int32_t { Entered = 0, MovedInside = 1, Exited = 2 };

    static NSmartPtr<NGLHoverEvent> create(double x, double y, int32_t kind);

    int32_t kind = Entered;
};

// Neither the render manager nor the scene objects route keyboard events.
class NGLKeyboardEvent : public NGLEvent {
    N_CLASS_NAME(NGLKeyboardEvent)
public:
    N_QUERY_INTERFACE(NGLEvent)

    uint32_t keyCode = 0;
    bool pressed = false;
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
