// Recognizers that turn the multi-touch stream of one scene object into pan, pinch (zoom), tap and long-press
// events sent to that object's handler. Several on one object compete by priority (the render manager runs
// them). Time is the render manager's clock, so tests and tools drive them.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "ngl/NGLEvent.h"

// The touch-count limits shared by tap, long press and pan; on its own it fails every attempt.
class NGLTouchCountedRecognizer : public NGLMultiTouchRecognizer {
    N_CLASS_NAME(NGLTouchCountedRecognizer)
public:
    N_QUERY_INTERFACE(NGLMultiTouchRecognizer)

    int32_t process(NGLEvent* event) override;
    void reset() override { state = Possible; }

    int32_t minimumTouches = 1;
    int32_t maximumTouches = 100500;
    int32_t state = Possible;

protected:
    double now();
    // A touch counts when it exists, has not ended and is free or bound to the target.
    bool acceptsTouch(const NGLTouch* touch) const;
    static bool allEnded(const NGLMultiTouchEvent* event);
    void send(NGLHiLevelEvent* event);
};

class NGLPinchRecognizer : public NGLTouchCountedRecognizer {
    N_CLASS_NAME(NGLPinchRecognizer)
public:
    N_QUERY_INTERFACE(NGLTouchCountedRecognizer)

    static constexpr double kThreshold = 20.0;

    int32_t priority() const override { return 0; }
    int32_t process(NGLEvent* event) override;

    double scale = 0;
    float velocity = 0;

private:
    bool trackTouchPair(NGLMultiTouchEvent* event, double& distance, NPoint& midpoint);

    NSmartPtr<NGLTouch> m_a;
    NSmartPtr<NGLTouch> m_b;
    double m_initialDistance = 0;
    double m_baseDistance = 0;
    double m_lastTime = 0;
    NPoint m_lastMidpoint {};
    NPoint m_startMidpoint {};
    double m_lineA = 0, m_lineB = 0, m_lineC = 0, m_lineLength = 0;
};

class NGLTapRecognizer : public NGLTouchCountedRecognizer {
    N_CLASS_NAME(NGLTapRecognizer)
public:
    N_QUERY_INTERFACE(NGLTouchCountedRecognizer)

    static constexpr double kMaximumDuration = 0.3;
    static constexpr double kMaximumTravel = 20.0;
    static constexpr double kSeriesDistance = 30.0;

    int32_t process(NGLEvent* event) override;

    int32_t requiredTaps = 1;
    // 0 reports every tap, 1 only a completed series.
    uint32_t mode = 0;
    int32_t tapCount = 0;

private:
    double m_beginTime = 0;
    double m_endTime = 0;
    std::vector<NSmartPtr<NGLTouch>> m_touches;
    NPoint m_lastTap { -14.0, -14.0 };
};

class NGLLongPressRecognizer : public NGLTouchCountedRecognizer {
    N_CLASS_NAME(NGLLongPressRecognizer)
public:
    N_QUERY_INTERFACE(NGLTouchCountedRecognizer)

    static constexpr uint32_t kTimerKey = 1;
    static constexpr float kDuration = 0.7f;
    static constexpr double kMaximumTravel = 20.0;

    int32_t priority() const override { return 2; }
    int32_t process(NGLEvent* event) override;
    // The timer's animation reaching 1.0 recognises the press.
    bool setProperty(NObject* value, uint32_t key) override;

private:
    NPoint centroid();
    void cancelTimer();
    void sendPress(uint32_t phase);
    bool snapshotBroken() const;

    std::vector<NSmartPtr<NGLTouch>> m_current;
    std::vector<NSmartPtr<NGLTouch>> m_snapshot;
    bool m_timerRunning = false;
    NPoint m_centroid {};
};

class NGLPanRecognizer : public NGLTouchCountedRecognizer {
    N_CLASS_NAME(NGLPanRecognizer)
public:
    N_QUERY_INTERFACE(NGLTouchCountedRecognizer)

    static constexpr double kThreshold = 15.0;
    // About 50 degrees between two fingers' paths.
    static constexpr double kTwistCosine = 0.6426;

    int32_t priority() const override { return 1; }
    int32_t process(NGLEvent* event) override;

    NPoint translation {};
    NPoint velocity {};

private:
    bool computeTranslation(NGLMultiTouchEvent* event, NPoint& location, NPoint& result);

    std::vector<NPoint> m_startPoints;
    NPoint m_referenceTranslation {};
    NPoint m_startLocation {};
    double m_referenceTime = 0;
};
