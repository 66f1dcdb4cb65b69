// The gesture recognizers fed multi-touch events with the render manager's clock: thresholds, states,
// the events they send, the debug lines, and the competition by priority.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLSprite.h"
#include "ngl/widgets/NGLGestureRecognizers.h"

namespace {

using Log = std::vector<std::string>;

class Target final : public NGLSprite {
public:
    void handleEvent(NGLHiLevelEvent* event) override
    {
        char line[128];
        if (auto* zoom = queryInterfaceAs<NGLZoomEvent>(event)) {
            std::snprintf(
                line, sizeof line, "zoom %u %.2f %.1f", zoom->phase, double(zoom->scale), double(zoom->velocity));
        } else if (auto* pan = queryInterfaceAs<NGLPanEvent>(event)) {
            std::snprintf(line, sizeof line, "pan %u %g %g", pan->phase, pan->translation.x, pan->translation.y);
        } else if (auto* tap = queryInterfaceAs<NGLTapEvent>(event)) {
            std::snprintf(line, sizeof line, "tap %llu %llu", (unsigned long long)tap->touchCount,
                (unsigned long long)tap->tapCount);
        } else if (auto* press = queryInterfaceAs<NGLLongPressEvent>(event)) {
            std::snprintf(line, sizeof line, "longpress %u %llu", press->phase, (unsigned long long)press->touchCount);
        } else {
            std::snprintf(line, sizeof line, "other");
        }
        log.push_back(line);
    }
    Log log;
};

class GestureTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager = NGLRenderManager::create();
        manager->setClock([this] { return now; });
        target = nMake<Target>();
        target->initWithRenderManager(manager);
    }
    void TearDown() override { manager->shutdown(); }
    template <class R> NSmartPtr<R> attach(NSmartPtr<R> recognizer)
    {
        recognizer->initWithRenderManager(manager);
        target->addGestureRecognizer(recognizer);
        return recognizer;
    }
    // One event of the touches given; ended touches are dropped from the list afterwards.
    int32_t feed(NGLGestureRecognizer* recognizer, std::vector<NSmartPtr<NGLTouch>>& touches)
    {
        auto array = nMake<NMutableArray>();
        for (auto& t : touches)
            array->addObject(t);
        int32_t state = recognizer->process(NGLMultiTouchEvent::createWithTouches(array));
        std::erase_if(touches, [](const NSmartPtr<NGLTouch>& t) { return t->phase == NGLTouch::Ended; });
        return state;
    }
    static void moveTo(NGLTouch* touch, double x, double y, bool end = false)
    {
        touch->moveTo(x, y);
        touch->phase = end ? NGLTouch::Ended : NGLTouch::Moved;
    }
    Log take()
    {
        Log taken;
        taken.swap(target->log);
        return taken;
    }
    void runFor(double seconds)
    {
        static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        for (double left = seconds; left > 1e-9; left -= 0.05) {
            now += std::min(0.05, left);
            double deadline = NMonotonicSeconds() + 10;
            do
                loop->runForInterval(0.001);
            while (manager->isFlushScheduled() && NMonotonicSeconds() < deadline);
            manager->stepTransactions();
        }
    }

    double now = 500;
    NSmartPtr<NGLRenderManager> manager;
    NSmartPtr<Target> target;
};

} // namespace

TEST_F(GestureTest, APinchGrowsPastTwentyPointsAlongItsLine)
{
    auto pinch = attach(nMake<NGLPinchRecognizer>());
    std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 100, 100), NGLTouch::create(0, 200, 100) };
    EXPECT_EQ(feed(pinch, touches), NGLGestureRecognizer::Began);
    moveTo(touches[0], 95, 100);
    moveTo(touches[1], 205, 100);
    EXPECT_EQ(feed(pinch, touches), NGLGestureRecognizer::Began) << "10 points: not yet";
    moveTo(touches[0], 89, 100);
    moveTo(touches[1], 210, 100);
    EXPECT_EQ(feed(pinch, touches), NGLGestureRecognizer::Recognized) << "21 points";
    EXPECT_EQ(take(), (Log { "zoom 0 1.00 0.0", "pan 0 0 0" }));
    now += 0.5;
    moveTo(touches[0], 79, 100);
    moveTo(touches[1], 220, 100);
    feed(pinch, touches);
    // Velocity from the distance when tracking began: |100 - 141| / 0.5.
    EXPECT_EQ(take(), (Log { "zoom 1 1.17 82.0", "pan 1 0 0" }));
    // A second event in the same clock tick keeps the previous velocity instead of dividing by zero.
    moveTo(touches[0], 69, 100);
    moveTo(touches[1], 230, 100);
    feed(pinch, touches);
    EXPECT_EQ(take(), (Log { "zoom 1 1.33 82.0", "pan 1 0 0" }));
    EXPECT_TRUE(std::isfinite(pinch->velocity));
    moveTo(touches[0], 69, 100, true);
    moveTo(touches[1], 230, 100, true);
    EXPECT_EQ(feed(pinch, touches), NGLGestureRecognizer::Possible);
    EXPECT_EQ(take(), (Log { "zoom 2 1.33 0.0", "pan 2 0 0" }));
}

TEST_F(GestureTest, APinchSlidingSidewaysFails)
{
    auto pinch = attach(nMake<NGLPinchRecognizer>());
    std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 100, 100), NGLTouch::create(0, 200, 100) };
    feed(pinch, touches);
    moveTo(touches[0], 90, 121);
    moveTo(touches[1], 210, 121);
    testing::internal::CaptureStdout();
    int32_t state = feed(pinch, touches);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state, NGLGestureRecognizer::Failed);
    EXPECT_NE(out.find("PINCH DEFLECTION is"), std::string::npos) << out;
    EXPECT_NE(out.find("PINCH DEFLECTION FAIL"), std::string::npos) << out;
    EXPECT_TRUE(take().empty());
}

TEST_F(GestureTest, APanStartsPastFifteenPoints)
{
    auto pan = attach(nMake<NGLPanRecognizer>());
    std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 100, 100) };
    EXPECT_EQ(feed(pan, touches), NGLGestureRecognizer::Began);
    moveTo(touches[0], 115, 100);
    EXPECT_EQ(feed(pan, touches), NGLGestureRecognizer::Began) << "exactly 15 is not enough";
    moveTo(touches[0], 116, 100);
    EXPECT_EQ(feed(pan, touches), NGLGestureRecognizer::Recognized);
    moveTo(touches[0], 120, 90);
    feed(pan, touches);
    EXPECT_EQ(take(), (Log { "pan 0 0 0", "pan 1 4 10" })) << "relative to the recognition point; y is start minus now";
    moveTo(touches[0], 120, 90, true);
    EXPECT_EQ(feed(pan, touches), NGLGestureRecognizer::Possible);
    EXPECT_EQ(take(), (Log { "pan 2 4 10" }));
}

TEST_F(GestureTest, ATwistedTwoFingerPanFails)
{
    auto pan = attach(nMake<NGLPanRecognizer>());
    std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 100, 100), NGLTouch::create(0, 200, 100) };
    feed(pan, touches);
    moveTo(touches[0], 120, 100);
    moveTo(touches[1], 200, 80);
    EXPECT_EQ(feed(pan, touches), NGLGestureRecognizer::Failed);
    moveTo(touches[0], 120, 100, true);
    moveTo(touches[1], 200, 80, true);
    EXPECT_EQ(feed(pan, touches), NGLGestureRecognizer::Possible);
}

TEST_F(GestureTest, TapsTimingTravelAndSeries)
{
    auto tap = attach(nMake<NGLTapRecognizer>());
    tap->requiredTaps = 2;
    tap->mode = 1;
    struct Case {
        double hold;
        double travel;
        int32_t state;
    };
    for (Case c : { Case { 0.31, 0, NGLGestureRecognizer::Failed }, Case { 0.1, 21, NGLGestureRecognizer::Failed } }) {
        now += 1;
        std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 50, 50) };
        feed(tap, touches);
        now += c.hold;
        moveTo(touches[0], 50 + c.travel, 50, true);
        EXPECT_EQ(feed(tap, touches), c.state) << c.hold << " " << c.travel;
    }
    EXPECT_TRUE(take().empty());
    now += 1;
    for (int i = 0; i < 2; ++i) {
        std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 50 + 10 * i, 50) };
        feed(tap, touches);
        now += 0.1;
        moveTo(touches[0], 50 + 10 * i, 50, true);
        EXPECT_EQ(feed(tap, touches), i == 0 ? NGLGestureRecognizer::Possible : NGLGestureRecognizer::Recognized);
        now += 0.1;
    }
    EXPECT_EQ(take(), (Log { "tap 1 2" }));
    tap->mode = 0;
    now += 1;
    std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 50, 50) };
    feed(tap, touches);
    moveTo(touches[0], 50, 50, true);
    EXPECT_EQ(feed(tap, touches), NGLGestureRecognizer::Recognized);
    EXPECT_EQ(take(), (Log { "tap 1 1" }));
}

TEST_F(GestureTest, ALongPressCompletesAfterItsTimer)
{
    auto press = attach(nMake<NGLLongPressRecognizer>());
    press->maximumTouches = 1;
    std::vector<NSmartPtr<NGLTouch>> touches { NGLTouch::create(0, 50, 50) };
    EXPECT_EQ(feed(press, touches), NGLGestureRecognizer::Began);
    runFor(0.6);
    EXPECT_EQ(press->state, NGLGestureRecognizer::Began);
    runFor(0.3);
    EXPECT_EQ(press->state, NGLGestureRecognizer::Recognized);
    moveTo(touches[0], 52, 50);
    feed(press, touches);
    EXPECT_EQ(take(), (Log { "longpress 0 1", "longpress 1 1" }));
    touches.push_back(NGLTouch::create(0, 80, 50));
    EXPECT_EQ(feed(press, touches), NGLGestureRecognizer::Failed) << "a finger above the maximum";
    EXPECT_EQ(take(), (Log { "longpress 2 2" }));
    for (auto& t : touches)
        t->phase = NGLTouch::Ended;
    feed(press, touches);
    // Moving more than 20 points before the timer ends fails the press.
    std::vector<NSmartPtr<NGLTouch>> again { NGLTouch::create(0, 50, 50) };
    feed(press, again);
    runFor(0.3);
    moveTo(again[0], 75, 50);
    EXPECT_EQ(feed(press, again), NGLGestureRecognizer::Failed);
    runFor(0.6);
    EXPECT_TRUE(take().empty());
}

TEST_F(GestureTest, EventsWithoutTouchesCountAsEnded)
{
    auto pan = attach(nMake<NGLPanRecognizer>());
    auto empty = NGLMultiTouchEvent::createWithTouches(nMake<NMutableArray>());
    EXPECT_EQ(pan->process(empty), NGLGestureRecognizer::Possible);
    EXPECT_EQ(pan->priority(), 1);
    EXPECT_EQ(nMake<NGLLongPressRecognizer>()->priority(), 2);
    EXPECT_EQ(nMake<NGLTapRecognizer>()->priority(), 0);
}
