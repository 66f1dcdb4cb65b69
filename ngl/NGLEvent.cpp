#include "ngl/NGLEvent.h"

#include <algorithm>

NSmartPtr<NGLMultiTouchEvent> NGLMultiTouchEvent::eventForTouch(NGLTouch* touch) const
{
    auto event = nMake<NGLMultiTouchEvent>();
    event->touches.emplace_back(touch);
    return event;
}

bool NGLMultiTouchEvent::involves(const NGLSceneObject* object) const
{
    return std::any_of(touches.begin(), touches.end(), [object](const auto& touch) { return touch->target == object; });
}

bool NGLMultiTouchEvent::allTouchesEnded() const
{
    return std::all_of(
        touches.begin(), touches.end(), [](const auto& touch) { return touch->phase == NGLTouch::Ended; });
}

NSmartPtr<NGLMouseEvent> NGLMouseEvent::createButton(int32_t button, bool pressed, double x, double y)
{
    auto event = nMake<NGLMouseEvent>();
    event->type = pressed ? ButtonDown : ButtonUp;
    event->button = button;
    event->x = x;
    event->y = y;
    return event;
}

NSmartPtr<NGLMouseEvent> NGLMouseEvent::createMove(double x, double y)
{
    auto event = nMake<NGLMouseEvent>();
    event->x = x;
    event->y = y;
    return event;
}

namespace {

NSmartPtr<NGLMouseOverWindowEvent> mouseOverWindow(double x, double y, int32_t phase)
{
    auto event = nMake<NGLMouseOverWindowEvent>();
    event->x = x;
    event->y = y;
    event->phase = phase;
    return event;
}

} // namespace

NSmartPtr<NGLMouseOverWindowEvent> NGLMouseOverWindowEvent::createEntered(double x, double y)
{
    return mouseOverWindow(x, y, 1);
}

NSmartPtr<NGLMouseOverWindowEvent> NGLMouseOverWindowEvent::createExited(double x, double y)
{
    return mouseOverWindow(x, y, 2);
}

NSmartPtr<NGLHoverEvent> NGLHoverEvent::create(double x, double y, int32_t kind)
{
    auto event = nMake<NGLHoverEvent>();
    event->x = x;
    event->y = y;
    event->kind = kind;
    return event;
}
