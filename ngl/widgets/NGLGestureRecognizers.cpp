/*
 * Follows the touches of one target through small state machines and sends the target high-level
 * events when a gesture starts, changes and ends. A caller feeds events to process(), which moves
 * state between Possible, Began, Recognized and Failed and returns it, keeping touches, start
 * positions and times in members between calls. For pan, pinch and long press the first argument
 * of an event is the phase: 0 starts, 1 updates and 2 ends. Long press also depends on a timer
 * animation that comes back through setProperty() between touch events.
 */
#include "ngl/widgets/NGLGestureRecognizers.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLSceneObject.h"

namespace {

void debugLine(const char* text)
{
    NDebugPrintNString(NString::stringWithUTF8String(text));
}

// Touches are matched by object identity, so a finger that moves is still the same entry.
bool listed(const std::vector<NSmartPtr<NGLTouch>>& list, const NGLTouch* touch)
{
    return std::any_of(list.begin(), list.end(), [touch](const NSmartPtr<NGLTouch>& t) { return t.get() == touch; });
}

} // namespace

// ---- Shared

int32_t NGLTouchCountedRecognizer::process(NGLEvent*)
{
    return Failed;
}

// Without a render manager the wall clock is used. Times are only ever compared as differences, so
// the two clocks must not be mixed within one gesture.
double NGLTouchCountedRecognizer::now()
{
    return m_renderManager != nullptr ? m_renderManager->currentTime() : NDate::currentTime();
}

bool NGLTouchCountedRecognizer::acceptsTouch(const NGLTouch* touch) const
{
    return touch != nullptr && touch->phase != NGLTouch::Ended
        && (touch->owner == nullptr || touch->owner.get() == target);
}

// A null event counts as ended. The recognizers pass the result of a type query here, so an event
// that is not multi-touch ends the gesture, and code that runs after a false result can use the
// event without a null check.
bool NGLTouchCountedRecognizer::allEnded(const NGLMultiTouchEvent* event)
{
    return event == nullptr || event->allTouchesEnded();
}

void NGLTouchCountedRecognizer::send(NGLHiLevelEvent* event)
{
    // Holds the event through the handler call and lets go of it on return, also when there is no
    // target to receive it.
    NSmartPtr<NGLHiLevelEvent> keep(event);
    if (target != nullptr)
        target->handleEvent(event);
}

// ---- Pinch

bool NGLPinchRecognizer::trackTouchPair(NGLMultiTouchEvent* event, double& distance, NPoint& midpoint)
{
    // A finger that has lifted or now belongs to another object gives up its slot. The loop below
    // may then fill it with another touch, so a pinch can go on with a replacement finger.
    if (!acceptsTouch(m_a))
        m_a = nullptr;
    if (!acceptsTouch(m_b))
        m_b = nullptr;
    for (uint64_t i = 0; i < event->count() && (m_a == nullptr || m_b == nullptr); ++i) {
        NGLTouch* touch = event->touchAt(i);
        if (!acceptsTouch(touch))
            continue;
        // The test against the other slot keeps one touch from filling both, which would give a
        // distance of zero.
        if (m_a == nullptr && touch != m_b.get())
            m_a = touch;
        else if (m_b == nullptr && touch != m_a.get())
            m_b = touch;
    }
    // m_lastMidpoint is left alone on failure, because process() reports the end of the pinch at
    // the last place where both fingers were known.
    if (m_a == nullptr || m_b == nullptr) {
        distance = 0;
        midpoint = {};
        return false;
    }
    NPoint a = m_a->location, b = m_b->location;
    midpoint = { (a.x + b.x) / 2, (a.y + b.y) / 2 };
    distance = std::hypot(a.x - b.x, a.y - b.y);
    m_lastMidpoint = midpoint;
    return true;
}

int32_t NGLPinchRecognizer::process(NGLEvent* event)
{
    auto* touches = queryInterfaceAs<NGLMultiTouchEvent>(event);
    bool ended = allEnded(touches);
    double distance = 0;
    NPoint mid {};
    switch (state) {
    case Possible:
        if (ended)
            return state;
        // Touches kept from an earlier gesture would otherwise be taken as half of the new pair.
        m_a = nullptr;
        m_b = nullptr;
        // With fewer than two usable touches the state stays Possible, so the second finger may
        // land in a later event.
        if (!trackTouchPair(touches, m_initialDistance, mid))
            return state;
        state = Began;
        {
            // Stores the line through both fingers as A*x + B*y + C = 0, with the length of (A, B)
            // for scaling. Fingers at (0, 0) and (100, 0) give A = 0, B = 100, C = 0 and length
            // 100.
            NPoint a = m_a->location, b = m_b->location;
            m_lineA = a.y - b.y;
            m_lineB = b.x - a.x;
            m_lineC = a.x * b.y - b.x * a.y;
            m_lineLength = std::sqrt(m_lineA * m_lineA + m_lineB * m_lineB);
        }
        return state;
    case Began: {
        if (ended) {
            state = Possible;
            return state;
        }
        if (!trackTouchPair(touches, distance, mid)) {
            state = Failed;
            return state;
        }
        // This is the signed distance of the midpoint from the starting line. With the line y = 0
        // from above, a midpoint at (50, 30) gives 3000 / 100 = 30, which is over the threshold of
        // 20 and fails. Sliding along the line gives 0. Fingers that started on one spot have no
        // line, so their deflection is taken as 0.
        double deflection = m_lineLength > 0 ? (m_lineA * mid.x + m_lineB * mid.y + m_lineC) / m_lineLength : 0.0;
        NDebugPrintNString(NString::stringWithUTF8String("PINCH DEFLECTION is %f"), deflection);
        // Deflection is tested before the change of distance, so a move that passes both limits
        // fails as a pinch.
        if (std::fabs(deflection) > kThreshold) {
            debugLine("PINCH DEFLECTION FAIL");
            state = Failed;
        } else if (std::fabs(distance - m_initialDistance) > kThreshold) {
            state = Recognized;
            // Scale is measured from the distance at recognition, not at touch-down, so zooming
            // starts at 1.0 without a jump. Fingers first 100 apart and recognised at 125 reach
            // scale 2.0 at 250.
            m_baseDistance = distance;
            scale = 1.0;
            velocity = 0;
            m_lastTime = now();
            // A pinch drives a zoom and a pan together. Both are opened here, and the Recognized
            // case updates and closes both.
            send(NGLZoomEvent::create(0, 2, mid.x, mid.y, 1.0f, 0));
            send(NGLPanEvent::create(0, 1, mid.x, mid.y, 0, 0, 0, 0));
            m_startMidpoint = mid;
            debugLine("PINCH STRIIKE!");
        }
        return state;
    }
    case Recognized: {
        // The ended test must come first, since the event may be null then and trackTouchPair()
        // reads it.
        if (ended || !trackTouchPair(touches, distance, mid)) {
            state = Possible;
            NPoint last = m_lastMidpoint;
            send(NGLZoomEvent::create(2, 2, last.x, last.y, float(scale), 0));
            send(NGLPanEvent::create(
                2, 1, last.x, last.y, last.x - m_startMidpoint.x, m_startMidpoint.y - last.y, 0, 0));
            return state;
        }
        double time = now();
        double dt = time - m_lastTime;
        // Two events in one clock tick keep the previous velocity: a division by zero would reach zoom state.
        if (dt > 0)
            velocity = float(std::fabs((m_initialDistance - distance) / dt));
        m_lastTime = time;
        scale = m_baseDistance != 0 ? distance / m_baseDistance : 1.0;
        send(NGLZoomEvent::create(1, 2, mid.x, mid.y, float(scale), velocity));
        send(NGLPanEvent::create(1, 1, mid.x, mid.y, mid.x - m_startMidpoint.x, m_startMidpoint.y - mid.y, 0, 0));
        return state;
    }
    // A failed pinch waits here until the fingers are up, so it cannot restart in the middle of a
    // touch.
    default:
        if (ended)
            state = Possible;
        return state;
    }
}

// ---- Tap

int32_t NGLTapRecognizer::process(NGLEvent* event)
{
    auto* touches = queryInterfaceAs<NGLMultiTouchEvent>(event);
    double time = now();
    // The first event after a finished attempt opens a new one. The tap series survives only if
    // the last attempt ended at most 0.3 seconds ago, did not fail and did not complete a series
    // in mode 1. After an end at 10.0, a touch at 10.2 continues the series and one at 10.4 starts
    // over.
    if (state != Began) {
        m_beginTime = time;
        if (time - m_endTime > kMaximumDuration || state == Failed || (state == Recognized && mode == 1)) {
            tapCount = 0;
            // This point marks that there is no earlier tap, and the test for none below compares
            // with exactly these values.
            m_lastTap = { -14.0, -14.0 };
        }
        m_touches.clear();
        state = Began;
    }
    // Touches collect over the whole attempt, so a finger that lifts before the others still
    // counts in the total, the travel check and the centroid.
    for (uint64_t i = 0; touches != nullptr && i < touches->count(); ++i) {
        NGLTouch* touch = touches->touchAt(i);
        if (touch != nullptr && !listed(m_touches, touch))
            m_touches.emplace_back(touch);
    }
    // Nothing is judged until the last finger is up, so a long hold fails only on release.
    if (!allEnded(touches))
        return state;
    m_endTime = time;
    int64_t count = int64_t(m_touches.size());
    bool wandered = std::any_of(m_touches.begin(), m_touches.end(),
        [](const NSmartPtr<NGLTouch>& t) { return double(t->distance) > kMaximumTravel; });
    if (m_endTime - m_beginTime > kMaximumDuration || count < minimumTouches || count > maximumTouches || wandered) {
        state = Failed;
        return state;
    }
    float sx = 0, sy = 0;
    for (const NSmartPtr<NGLTouch>& t : m_touches) {
        sx += float(t->location.x);
        sy += float(t->location.y);
    }
    // The count can be zero here only when minimumTouches allows it, and the guard then avoids a
    // division by zero.
    NPoint centroid = count > 0 ? NPoint { double(sx / float(count)), double(sy / float(count)) } : NPoint {};
    bool none = m_lastTap.x == -14.0 && m_lastTap.y == -14.0;
    // Within a series m_lastTap stays at the first tap, so drift does not build up. Taps at x = 0,
    // 20 and 40 count 1, 2 and then 1 again, because the third lies 40 from the first and the
    // limit is 30.
    if (none || std::hypot(centroid.x - m_lastTap.x, centroid.y - m_lastTap.y) > kSeriesDistance) {
        tapCount = 1;
        m_lastTap = centroid;
    } else {
        ++tapCount;
    }
    if (mode == 1) {
        if (tapCount == requiredTaps) {
            state = Recognized;
            send(NGLTapEvent::create(uint64_t(count), uint64_t(requiredTaps), centroid.x, centroid.y));
        } else {
            // Possible keeps tapCount for the next attempt, whereas Recognized in this mode would
            // clear it.
            state = Possible;
        }
    } else {
        send(NGLTapEvent::create(uint64_t(count), 1, centroid.x, centroid.y));
        state = Recognized;
        // The count is cleared after the event is sent, so a handler that reads tapCount still
        // sees the full series.
        if (tapCount == requiredTaps) {
            tapCount = 0;
            m_lastTap = { -14.0, -14.0 };
        }
    }
    return state;
}

// ---- Long press

NPoint NGLLongPressRecognizer::centroid()
{
    // Once the fingers are gone the last known centroid is returned, which gives the closing event
    // a sensible position.
    if (m_current.empty())
        return m_centroid;
    float sx = 0, sy = 0;
    for (const NSmartPtr<NGLTouch>& t : m_current) {
        sx += float(t->location.x);
        sy += float(t->location.y);
    }
    float n = float(m_current.size());
    m_centroid = { double(sx / n), double(sy / n) };
    return m_centroid;
}

void NGLLongPressRecognizer::cancelTimer()
{
    if (m_renderManager != nullptr)
        m_renderManager->cancelTransactions(this, kTimerKey);
}

void NGLLongPressRecognizer::sendPress(uint32_t phase)
{
    NPoint at = centroid();
    send(NGLLongPressEvent::create(phase, m_current.size(), at.x, at.y));
}

// The snapshot holds the fingers that were down when the timer started. One of them lifting,
// dropping out of m_current or travelling over 20 breaks the press, while an extra finger does
// not.
bool NGLLongPressRecognizer::snapshotBroken() const
{
    return std::any_of(m_snapshot.begin(), m_snapshot.end(), [this](const NSmartPtr<NGLTouch>& t) {
        return t->phase == NGLTouch::Ended || !listed(m_current, t) || double(t->distance) > kMaximumTravel;
    });
}

int32_t NGLLongPressRecognizer::process(NGLEvent* event)
{
    auto* touches = queryInterfaceAs<NGLMultiTouchEvent>(event);
    // A new attempt can start on the very next event after a failure. The old timer is cancelled
    // first, as its final value could otherwise complete the new attempt too early.
    if (state == Possible || state == Failed) {
        state = Began;
        m_timerRunning = false;
        m_current.clear();
        cancelTimer();
    }
    for (uint64_t i = 0; touches != nullptr && i < touches->count(); ++i) {
        NGLTouch* touch = touches->touchAt(i);
        if (touch != nullptr && !listed(m_current, touch))
            m_current.emplace_back(touch);
    }
    // Going backwards keeps the indices still to be visited valid after an erase.
    for (size_t i = m_current.size(); i-- > 0;) {
        if (m_current[i]->phase == NGLTouch::Ended)
            m_current.erase(m_current.begin() + int64_t(i));
    }
    int64_t count = int64_t(m_current.size());
    if (count > maximumTouches) {
        state = Failed;
        cancelTimer();
        sendPress(2);
        return state;
    }
    if (state == Began) {
        // An early release ends up here: the lifted touches were just erased, so the count is 0
        // and below the default minimum of 1.
        if (count < minimumTouches) {
            cancelTimer();
            state = Failed;
            return state;
        }
        if (m_timerRunning) {
            if (snapshotBroken()) {
                cancelTimer();
                state = Failed;
            }
        } else if (m_renderManager != nullptr) {
            // The timer is an animation of this object's own property from 0 to 1 over 0.7
            // seconds. Without a render manager it never starts, and the press cannot be
            // recognised.
            m_renderManager->requestAnimatedPropertyChange(this, NNumber::numberWithFloat(0),
                NNumber::numberWithFloat(1), kTimerKey, false, false, NGLAnimationCurve(), kDuration, 0);
            m_timerRunning = true;
            m_snapshot = m_current;
        }
    } else if (state == Recognized) {
        m_timerRunning = false;
        // On release m_current is already empty, so the snapshot is broken and phase 2 goes out
        // before the block below returns the state to Possible.
        if (snapshotBroken()) {
            state = Failed;
            sendPress(2);
        } else {
            sendPress(1);
        }
    }
    // A timer that is still running is ignored by setProperty() outside Began, and the next
    // attempt cancels it.
    if (allEnded(touches)) {
        m_timerRunning = false;
        m_current.clear();
        m_snapshot.clear();
        state = Possible;
    }
    return state;
}

bool NGLLongPressRecognizer::setProperty(NObject* value, uint32_t key)
{
    if (key != kTimerKey)
        return false;
    auto* number = value != nullptr ? queryInterfaceAs<NNumber>(value) : nullptr;
    // Values below 1.0 are steps of the animation and are ignored. The state test also stops a
    // second start event, since m_timerRunning stays set until the next touch event.
    if (number != nullptr && number->floatValue() >= 1.0f && state == Began && m_timerRunning) {
        state = Recognized;
        sendPress(0);
    }
    return true;
}

// ---- Pan

bool NGLPanRecognizer::computeTranslation(NGLMultiTouchEvent* event, NPoint& location, NPoint& result)
{
    result = {};
    NPoint first {};
    int32_t counted = 0;
    for (uint64_t i = 0; event != nullptr && i < event->count(); ++i) {
        NGLTouch* touch = event->touchAt(i);
        if (!acceptsTouch(touch))
            continue;
        size_t index = size_t(counted++);
        NPoint at = touch->location;
        // Start points are paired with accepted touches by their order in the event. A touch
        // without one has its position recorded and adds no movement in this call.
        if (m_startPoints.size() < index + 1) {
            m_startPoints.push_back(at);
            continue;
        }
        NPoint start = m_startPoints[index];
        // Y is start minus current, so a positive value means that the location's y went down.
        NPoint t { at.x - start.x, start.y - at.y };
        if (index == 0) {
            location = at;
            first = t;
            result = t;
            continue;
        }
        // A finger that has not moved has no direction, and its zero length would divide by zero
        // below.
        bool bothMoved = (t.x != 0 || t.y != 0) && (first.x != 0 || first.y != 0);
        if (bothMoved) {
            // Movements (10, 0) and (0, 10) give a cosine of 0 and count as a twist, while (10, 0)
            // and (10, 5) give about 0.89 and pass.
            double cosine = (t.x * first.x + t.y * first.y) / (std::hypot(t.x, t.y) * std::hypot(first.x, first.y));
            if (cosine <= kTwistCosine) {
                NLog("NGLPanRecognizer", this, kNLogDebug, "PAN VECTOR TWISTED!!1");
                result = {};
                return false;
            }
        }
        // Each axis takes the largest movement by size and keeps its sign, so (10, 2) and (8, -5)
        // give (10, -5).
        if (std::fabs(t.x) > std::fabs(result.x))
            result.x = t.x;
        if (std::fabs(t.y) > std::fabs(result.y))
            result.y = t.y;
    }
    if (counted < minimumTouches || counted > maximumTouches) {
        result = {};
        return false;
    }
    return true;
}

int32_t NGLPanRecognizer::process(NGLEvent* event)
{
    auto* touches = queryInterfaceAs<NGLMultiTouchEvent>(event);
    bool ended = allEnded(touches);
    NPoint location {};
    NPoint step {};
    switch (state) {
    case Possible:
        if (ended)
            return state;
        // With the list empty, the call below records where the fingers are now and yields a zero
        // translation.
        m_startPoints.clear();
        state = computeTranslation(touches, location, m_referenceTranslation) ? Began : Failed;
        return state;
    case Began:
        if (ended) {
            state = Possible;
            return state;
        }
        if (!computeTranslation(touches, location, step)) {
            state = Failed;
            return state;
        }
        if (std::hypot(step.x, step.y) > kThreshold) {
            state = Recognized;
            m_referenceTime = now();
            // Translation is counted from the point of recognition, so the travel spent on passing
            // the threshold is left out and the pan starts at 0.
            m_startLocation = location;
            velocity = {};
            translation = {};
            send(NGLPanEvent::create(0, m_startPoints.size(), location.x, location.y, 0, 0, 0, 0));
        }
        return state;
    case Recognized: {
        if (ended) {
            state = Possible;
            NGLTouch* first = touches != nullptr ? touches->touchAt(0) : nullptr;
            NPoint at = first != nullptr ? first->location : NPoint {};
            // The end event repeats the translation of the last update and carries zero velocity.
            send(NGLPanEvent::create(2, m_startPoints.size(), at.x, at.y, translation.x, translation.y, 0, 0));
            return state;
        }
        int32_t counted = 0;
        NPoint firstLocation {};
        for (uint64_t i = 0; i < touches->count(); ++i) {
            NGLTouch* touch = touches->touchAt(i);
            if (!acceptsTouch(touch))
                continue;
            if (counted++ == 0)
                firstLocation = touch->location;
        }
        if (counted < minimumTouches || counted > maximumTouches || m_startPoints.empty()) {
            // Going to Possible instead of Failed lets the remaining fingers begin a new pan on
            // the next event, with new start points.
            state = Possible;
            NPoint at = m_startPoints.empty() ? NPoint {} : m_startPoints[0];
            send(NGLPanEvent::create(2, m_startPoints.size(), at.x, at.y, translation.x, translation.y, 0, 0));
            return state;
        }
        double time = now();
        NPoint start = m_startPoints[0];
        // Velocity is sampled at most once per 1/60 second, and events in between repeat the last
        // value. The move is cut to whole units before the division: 6.8 units in 0.02 seconds
        // gives 6 / 0.02 = 300 per second.
        if (time - m_referenceTime > 1.0 / 60.0) {
            NPoint t { firstLocation.x - start.x, start.y - firstLocation.y };
            double elapsed = time - m_referenceTime;
            velocity = { std::trunc(t.x - m_referenceTranslation.x) / elapsed,
                std::trunc(t.y - m_referenceTranslation.y) / elapsed };
            m_referenceTime = time;
            m_referenceTranslation = t;
        }
        translation = { firstLocation.x - m_startLocation.x, m_startLocation.y - firstLocation.y };
        send(NGLPanEvent::create(1, m_startPoints.size(), firstLocation.x, firstLocation.y, translation.x,
            translation.y, velocity.x, velocity.y));
        return state;
    }
    default:
        if (ended)
            state = Possible;
        return state;
    }
}
