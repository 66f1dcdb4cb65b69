// The render manager's frame cycle, event routing and picking identifiers, the events themselves,
// sprites and layers, render trees (projections, clears, culling, offscreen targets, the picking pass)
// and the root holder, over the recording back-end.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLRenderersHolder.h"
#include "ngl/NGLSprite.h"
#include "ngl/NGLValues.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"
#include "ngl/testing/NGLRecordingBackend.h"

namespace {

using Log = std::vector<std::string>;

// How a probe answers an event after logging it: Consume leaves passOn as it found it, which the
// router takes as handled; Pass sets passOn, so routing goes on to what lies below; Default runs
// the base class's handler, so that the real bubbling code decides.
enum class Mode { Consume, Pass, Default };

// Logs its handler calls and consumes, passes on or bubbles as its mode says.
template <class Base> class Probe final : public Base {
public:
    // The log is borrowed, not owned. Probes in one test write to the same vector, so the order of
    // its entries is the order of the calls across objects.
    Probe(Log* log, std::string name, Mode mode)
        : m_mode(mode)
        , m_log(log)
        , m_name(std::move(name))
    {
    }
    void mouseEvent(NGLMouseEvent* event) override
    {
        m_log->push_back("mouse " + m_name);
        finish(event, [&] { Base::mouseEvent(event); });
    }
    void touchesEvent(NGLMultiTouchEvent* event) override
    {
        m_log->push_back("touches " + m_name + " " + std::to_string(event->count()));
        finish(event, [&] { Base::touchesEvent(event); });
    }
    // Hover events are logged and end here whatever the mode is, so a Pass or Default probe
    // neither passes them on nor bubbles them. Other high-level events are logged with class name
    // and phase, then treated like mouse events.
    void handleEvent(NGLHiLevelEvent* event) override
    {
        if (queryInterfaceAs<NGLHoverEvent>(event) != nullptr) {
            m_log->push_back("hover " + m_name + " " + std::to_string(event->phase));
            return;
        }
        m_log->push_back(
            std::string("event ") + m_name + " " + event->className() + " " + std::to_string(event->phase));
        finish(event, [&] { Base::handleEvent(event); });
    }
    void hoverEnded(NGLSceneObject*) override { m_log->push_back("hoverEnded " + m_name); }
    const std::string& name() const { return m_name; }
    Mode m_mode;

private:
    // The base call comes in as a lambda because each handler bubbles through a different Base
    // method. It runs in Default mode alone and after the log entry, so an object is logged before
    // whatever its handler bubbles to.
    template <class Bubble> void finish(NGLEvent* event, Bubble bubble)
    {
        if (m_mode == Mode::Pass)
            event->passOn = 1;
        else if (m_mode == Mode::Default)
            bubble();
    }
    Log* m_log;
    std::string m_name;
};

// A recognizer with a fixed priority and a fixed answer. It ignores the event's content, so a test
// of the competition depends on priorities and answers alone; reset is logged to show which
// recognizers lost.
class Recognizer final : public NGLMultiTouchRecognizer {
public:
    Recognizer(Log* log, std::string name, int32_t priority, int32_t answer)
        : m_log(log)
        , m_name(std::move(name))
        , m_priority(priority)
        , m_answer(answer)
    {
    }
    int32_t priority() const override { return m_priority; }
    int32_t process(NGLEvent*) override
    {
        m_log->push_back("process " + m_name);
        return m_answer;
    }
    void reset() override { m_log->push_back("reset " + m_name); }

private:
    Log* m_log;
    std::string m_name;
    int32_t m_priority;
    int32_t m_answer;
};

// Runs a render manager over the recording back-end with a clock set by hand. Setters on scene
// objects just request a change, so most tests go through apply() or dispatch() before they look
// at a result. Handler calls and manager callbacks end up in one log, GPU calls in the recording's
// own list.
class RenderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The back-end has to be registered before the context and the manager are created; the
        // assertion below stops the test if the manager's state manager is not the recording one.
        NGLRecordingStateManager::registerBackend();
        manager = NGLRenderManager::create(NGLContext::create(params));
        // The clock reads the fixture's member at each call, so a test moves time by assigning to
        // now, without sleeping.
        manager->setClock([this] { return now; });
        recording = queryInterfaceAs<NGLRecordingStateManager>(manager->stateManager());
        ASSERT_NE(recording, nullptr);
        NGLNotifierRenderer::setViewFrame(manager->notifierRenderer(), { 0, 0, 1000, 1000 });
        manager->m_mouseCaptureReleasedCallbacks.add(this, &RenderTest::captureReleased);
        manager->m_mouseOverChangedCallbacks.add(this, &RenderTest::overChanged);
        // Commits what creation itself requested, so that a test starts from settled state.
        apply();
    }
    void TearDown() override
    {
        manager->shutdown();
        // The condition is false at once, but the loop body runs before it is looked at. Work
        // already queued on the main loop thus gets one turn while the fixture still exists.
        runMainLoopWhile([] { return false; });
    }
    // Runs the main loop in slices of a millisecond, at least one, for as long as the condition
    // holds. The 60 second deadline turns a flush that does not arrive into a failed expectation
    // rather than a hanging test.
    template <class Condition> static void runMainLoopWhile(Condition condition)
    {
        static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        double deadline = NMonotonicSeconds() + 60;
        do
            loop->runForInterval(0.001);
        while (condition() && NMonotonicSeconds() < deadline);
    }
    // Commits what was requested and applies it, then prepares the trees as a frame would.
    void apply()
    {
        runMainLoopWhile([this] { return manager->isFlushScheduled(); });
        manager->stepTransactions();
        manager->update();
    }
    // Trees use Default mode, so their base handler runs and leaves an event untaken. A "root"
    // entry in the log therefore means that the tree was asked, not that it consumed anything.
    NSmartPtr<Probe<NGLRenderTree>> tree(const std::string& name, const NRect& frame)
    {
        auto made = nMake<Probe<NGLRenderTree>>(&log, name, Mode::Default);
        made->initWithRenderManager(manager);
        made->setFrame(&frame);
        manager->addRenderTree(made);
        return made;
    }
    // The frame is in the parent's coordinates. Siblings added later lie on top and are asked
    // first, so the order of these calls in a test decides the expected routing.
    NSmartPtr<Probe<NGLSprite>> sprite(const std::string& name, NGLSceneObject* parent, const NRect& frame, Mode mode)
    {
        auto made = nMake<Probe<NGLSprite>>(&log, name, mode);
        made->initWithRenderManager(manager);
        made->setFrame(&frame);
        parent->addChild(made);
        return made;
    }
    // Applies first, because routing works on applied frames and visibility; a sprite moved or
    // hidden just before would otherwise be tested in its old state.
    void dispatch(NGLEvent* event)
    {
        apply();
        manager->dispatchEvent(event);
    }
    // Swapping leaves the log empty, so each expectation covers just what happened since the last
    // take(). A test that wants to ignore its preparation calls this and drops the result.
    Log take()
    {
        Log taken;
        taken.swap(log);
        return taken;
    }
    void captureReleased() { log.push_back("released"); }
    // Here now is the object newly under the pointer and hides the fixture's clock. A null object
    // is written as "-", and an object that is no sprite probe as "?".
    void overChanged(NGLSceneObject* old, NGLSceneObject* now)
    {
        auto name = [](NGLSceneObject* o) {
            auto* probe = dynamic_cast<Probe<NGLSprite>*>(o);
            return probe != nullptr ? probe->name() : std::string(o != nullptr ? "?" : "-");
        };
        log.push_back("over " + name(old) + " " + name(now));
    }
    // Counts recorded calls that start with the prefix. The match is anchored at position 0, so
    // "clear" does not count "setClearColor", but it does count every call whose name merely
    // begins with "clear".
    size_t count(const std::string& prefix) const
    {
        return size_t(std::count_if(recording->calls.begin(), recording->calls.end(),
            [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }

    NGLContextParams params;
    double now = 1000;
    NSmartPtr<NGLRenderManager> manager;
    NGLRecordingStateManager* recording = nullptr;
    Log log;
};

} // namespace

// ---- Events

TEST(NGLEventTest, CreatorsAndQueries)
{
    // Moving from (0, 0) to (3, 4) gives the delta (3, 4) and the distance sqrt(9 + 16) = 5, while
    // the start location stays where the touch began.
    auto touch = NGLTouch::create(NGLTouch::Began, 0, 0);
    touch->moveTo(3, 4);
    EXPECT_EQ(touch->delta.x, 3);
    EXPECT_EQ(touch->delta.y, 4);
    EXPECT_FLOAT_EQ(touch->distance, 5);
    EXPECT_EQ(touch->startLocation.x, 0);

    // A null array is accepted and gives an event without touches. With nothing left to be active
    // it counts as ended, and a search in it answers -1.
    auto empty = NGLMultiTouchEvent::createWithTouches(nullptr);
    EXPECT_TRUE(empty->allTouchesEnded());
    EXPECT_EQ(empty->touchCount, 0u);
    auto object = nMake<NGLSprite>();
    EXPECT_EQ(empty->indexOfTouchHitting(object), -1);
    // The count is taken as given: the event holds one touch object and still reports 3.
    auto one = NGLMultiTouchEvent::createWithTouch(touch, 3);
    EXPECT_EQ(one->touchCount, 3u);
    EXPECT_FALSE(one->allTouchesEnded());

    auto tap = NGLTapEvent::create(1, 2, 5, 6);
    EXPECT_EQ(tap->phase, NGLHiLevelEvent::Ended);
    EXPECT_EQ(tap->tapCount, 2u);
    // Setting a new location and new counts on a tap keeps its phase at Ended, as a tap has no
    // course of its own.
    tap->set({ 1, 1 }, 2, 1);
    EXPECT_EQ(tap->phase, NGLHiLevelEvent::Ended);
    EXPECT_NE(queryInterfaceAs<NGLTouchHiLevelEvent>(tap.get()), nullptr);
    EXPECT_NE(queryInterfaceAs<NGLLocatedEvent>(tap.get()), nullptr);
    EXPECT_EQ(queryInterfaceAs<NGLMouseEvent>(tap.get()), nullptr);

    auto zoom = NGLDirectionalZoomEvent::create(1, 2, 0, 0, 1.5f, 0.5f, 2.5f);
    EXPECT_NE(queryInterfaceAs<NGLZoomEvent>(zoom.get()), nullptr);
    EXPECT_EQ(zoom->secondaryScale, 2.5f);
    auto press = NGLLongPressEvent::createWithForce(0, 1, 0, 0, 0.5f, 6);
    EXPECT_EQ(press->maximumForce, 6);

    EXPECT_EQ(NGLMouseEvent::createKind2(1, 2, 3)->kind, 2u);
    EXPECT_EQ(NGLMouseEvent::createKind3(1, 2, 3)->value, 3);
    auto button = NGLMouseEvent::createButton(3, true, 1, 2);
    EXPECT_EQ(button->kind, NGLMouseEvent::Button);
    EXPECT_TRUE(button->pressed);
    EXPECT_EQ(NGLMouseOverWindowEvent::createEntered(0, 0)->phase, 0u);
    EXPECT_EQ(NGLMouseOverWindowEvent::createExited(0, 0)->phase, 2u);

    NTabletProximityEvent proximity;
    proximity.timestamp = 42;
    auto near = NGLTabletProximityEvent::create(proximity);
    EXPECT_TRUE(near->isHovering());
    EXPECT_FALSE(near->isPrimaryButtonDown());
    EXPECT_EQ(near->timestamp, 42);
    NTabletPointEvent point;
    auto pen = NGLTabletPointEvent::create(point);
    EXPECT_TRUE(pen->isHovering());
    // The buttons alone decide here: with none pressed the pen hovers, with one it does not. The
    // event answers from its record, so replacing the record changes the answer.
    point.buttons = 1;
    pen->setRecord(point);
    EXPECT_FALSE(pen->isHovering());
    pen->setLocation({ 7, 8 });
    EXPECT_EQ(pen->location().x, 7);

    // A remote control button has no point to test against; withoutLocation tells the router to
    // skip the hit test. Phase 2 is Ended, so the event comes complete in one piece.
    auto remote = NGLTVControlButtonEvent::create(9);
    EXPECT_TRUE(remote->withoutLocation);
    EXPECT_EQ(remote->phase, 2u);
}

// ---- Frames

TEST_F(RenderTest, IdleFramesRestartTheClock)
{
    auto root = tree("root", { 0, 0, 100, 100 });
    apply();
    now = 1000;
    EXPECT_TRUE(manager->frame()) << "dirty after creation";
    EXPECT_EQ(manager->frameDelta(), 0) << "the first frame starts the clock";
    recording->calls.clear();
    now = 1001;
    // One second later nothing has changed, so the frame is skipped and reports false.
    EXPECT_FALSE(manager->frame());
    EXPECT_TRUE(recording->calls.empty()) << "a skipped frame leaves the GPU untouched";
    root->setAlpha(0.5f);
    // Only the flush is awaited, not a full apply(): stepping the transaction and preparing the
    // tree are left to frame(), which must notice the change by itself.
    runMainLoopWhile([this] { return manager->isFlushScheduled(); });
    now = 1005;
    EXPECT_TRUE(manager->frame());
    // The clock stood at 1000 for the last drawn frame and at 1001 for the skipped one. A delta of
    // 5 or 4 would make an animation jump, so it starts again from 0.
    EXPECT_EQ(manager->frameDelta(), 0) << "the frame after an idle one restarts the clock";
    EXPECT_EQ(count("beginPresentableFrame"), 1u);
    EXPECT_EQ(count("endFrame"), 1u);
    manager->setContinuousRendering(true);
    now = 1005.5;
    EXPECT_TRUE(manager->frame());
    // Continuous rendering draws without a change, and two drawn frames in a row give a real
    // delta: 1005.5 - 1005 = 0.5.
    EXPECT_FLOAT_EQ(manager->frameDelta(), 0.5f);
}

TEST_F(RenderTest, FramesPerSecondAndBusyTrees)
{
    // Asks for another frame during preparation as often as its counter says, in the way a running
    // animation would. The base preparation runs first so that the tree is otherwise complete.
    class Busy final : public NGLRenderTree {
    public:
        void prepareChildren(NGLPrepareInfo* info) override
        {
            NGLRenderTree::prepareChildren(info);
            if (busy > 0) {
                --busy;
                info->needsAnotherFrame = true;
            }
        }
        int busy = 0;
    };
    auto busy = nMake<Busy>();
    busy->initWithRenderManager(manager);
    manager->addRenderTree(busy);
    apply();
    // Set after apply() so that its preparation does not use up the counter. The first two frames
    // take it from 2 to 0 and each asks for a successor; the third still runs because of the
    // second's request but asks for none, so the fourth is skipped.
    busy->busy = 2;
    EXPECT_TRUE(manager->frame());
    EXPECT_TRUE(manager->frame()) << "the tree reported a change";
    EXPECT_TRUE(manager->frame());
    EXPECT_FALSE(manager->frame());

    manager->setShowsFPS(true);
    // Without this the tree, now idle, would have its frames skipped and there would be nothing to
    // count.
    manager->setContinuousRendering(true);
    std::string shown;
    int frames = 0;
    // Frames come 1/60 s apart from 2000 on. The text appears at i = 62, when the clock shows 2000
    // + 62 / 60, about 2001.033; counting from i = 0 that is the 63rd frame. The limit of 200 ends
    // the loop if no text appears.
    for (int i = 0; i <= 200 && shown.empty(); ++i) {
        now = 2000 + i / 60.0;
        manager->frame();
        ++frames;
        shown = manager->notifierRenderer()->fpsText();
    }
    EXPECT_EQ(shown, "FPS: 60.0");
    EXPECT_EQ(frames, 63) << "the first frame after more than a second of the window";
}

// Each entry point has to accept a manager that is already shut down, and shutdown itself has to
// accept a second call, since TearDown makes one.
TEST_F(RenderTest, NothingRunsAfterShutdown)
{
    auto root = tree("root", { 0, 0, 100, 100 });
    sprite("a", root, { 0, 0, 10, 10 }, Mode::Consume);
    apply();
    manager->shutdown();
    EXPECT_FALSE(manager->frame());
    manager->update();
    manager->dispatchEvent(NGLMouseEvent::createMove(5, 5));
    EXPECT_TRUE(log.empty());
    std::vector<uint32_t> ids;
    // The list still gets one entry for each identifier asked for, filled with 0. Zero is not a
    // valid identifier, so callers can index the list and find that nothing was assigned.
    manager->allocatePickingIds(root, 2, ids);
    EXPECT_EQ(ids, (std::vector<uint32_t> { 0, 0 }));
}

// ---- Routing

TEST_F(RenderTest, MouseRoutingAndHover)
{
    // Sprite a covers 0 to 100 and b covers 50 to 150 on both axes, so (60, 60) hits both, (120,
    // 120) hits b alone and (180, 10) neither.
    auto root = tree("root", { 0, 0, 200, 200 });
    auto a = sprite("a", root, { 0, 0, 100, 100 }, Mode::Consume);
    auto b = sprite("b", root, { 50, 50, 100, 100 }, Mode::Pass);
    apply();
    // Hover goes to the object that took the event, not to the topmost one hit: b is asked first,
    // passes on and gets no hover. The over callback follows the hover event.
    dispatch(NGLMouseEvent::createMove(60, 60));
    EXPECT_EQ(take(), (Log { "mouse b", "mouse a", "hover a 0", "over - a" })) << "topmost first; b passed on";
    dispatch(NGLMouseEvent::createMove(61, 61));
    EXPECT_EQ(take(), (Log { "mouse b", "mouse a", "hover a 1" }));
    b->m_mode = Mode::Consume;
    // When the object under the pointer changes, the new one is entered (phase 0) before the old
    // one is left (phase 2), and the callback comes last. Code that shares state between two
    // hovered objects has to expect this overlap.
    dispatch(NGLMouseEvent::createMove(62, 62));
    EXPECT_EQ(take(), (Log { "mouse b", "hover b 0", "hover a 2", "over a b" }));
    dispatch(NGLMouseEvent::createMove(180, 10));
    EXPECT_EQ(take(), (Log { "mouse root", "hover b 2", "over b -" })) << "the tree bubbled it: nobody took it";
    b->setVisible(false);
    dispatch(NGLMouseEvent::createMove(120, 120));
    EXPECT_EQ(take(), (Log { "mouse root" })) << "hidden objects are not asked";
    dispatch(NGLMouseOverWindowEvent::createEntered(10, 10));
    EXPECT_EQ(take(), (Log { "mouse a", "hover a 0", "over - a" })) << "entering is routed as a move";
    // Leaving the window ends the hover without asking any object, although the point (10, 10) is
    // still inside a.
    dispatch(NGLMouseOverWindowEvent::createExited(10, 10));
    EXPECT_EQ(take(), (Log { "hover a 2", "over a -" }));
}

// While a button is held, mouse events go to the object that took the press. Hover is tracked for
// that object alone, and its hover entries come before the mouse entry, the reverse of routing
// without a capture.
TEST_F(RenderTest, ACapturedButtonLeftAndReentered)
{
    auto root = tree("root", { 0, 0, 200, 200 });
    auto button = sprite("button", root, { 0, 0, 50, 50 }, Mode::Consume);
    auto other = sprite("other", root, { 100, 100, 50, 50 }, Mode::Consume);
    apply();
    dispatch(NGLMouseEvent::createButton(1, true, 10, 10));
    // The hovered object set by hand is separate from the object under the pointer: the first
    // entry below still reports "-" as the old object, and clearing it after the release calls
    // hoverEnded instead of sending a hover event of phase 2.
    manager->setHoveredObject(button);
    take();
    dispatch(NGLMouseEvent::createMove(120, 120));
    EXPECT_EQ(take(), (Log { "mouse button" })) << "outside: the capture still gets it, and no one else";
    dispatch(NGLMouseEvent::createMove(20, 20));
    EXPECT_EQ(take(), (Log { "hover button 0", "over - button", "mouse button" }));
    dispatch(NGLMouseEvent::createMove(120, 120));
    EXPECT_EQ(take(), (Log { "hover button 2", "over button -", "mouse button" }));
    dispatch(NGLMouseEvent::createMove(20, 20));
    EXPECT_EQ(take(), (Log { "hover button 0", "over - button", "mouse button" }));
    // Released at (20, 20), inside the button, so the button is still the object under the
    // pointer. That is why the next move, with the capture gone, enters other and leaves the
    // button.
    dispatch(NGLMouseEvent::createButton(1, false, 20, 20));
    manager->setHoveredObject(nullptr);
    EXPECT_EQ(take(), (Log { "mouse button", "hoverEnded button", "released" }));
    dispatch(NGLMouseEvent::createMove(120, 120));
    EXPECT_EQ(take(), (Log { "mouse other", "hover other 0", "hover button 2", "over button other" }));
}

TEST_F(RenderTest, GestureOwnersKeepTheGesture)
{
    auto root = tree("root", { 0, 0, 200, 200 });
    auto a = sprite("a", root, { 0, 0, 50, 50 }, Mode::Consume);
    apply();
    // Phase 0 makes the object that takes the pan its owner, kept under the event's class name.
    // The next two phases lie at (150, 150), far outside a, and still reach it; phase 2 gives the
    // ownership up.
    dispatch(NGLPanEvent::create(0, 1, 10, 10, 0, 0, 0, 0));
    EXPECT_EQ(manager->gestureOwner("NGLPanEvent"), a);
    dispatch(NGLPanEvent::create(1, 1, 150, 150, 0, 0, 0, 0));
    dispatch(NGLPanEvent::create(2, 1, 150, 150, 0, 0, 0, 0));
    EXPECT_EQ(take(), (Log { "event a NGLPanEvent 0", "event a NGLPanEvent 1", "event a NGLPanEvent 2" }));
    EXPECT_EQ(manager->gestureOwner("NGLPanEvent"), nullptr);
    // A phase 1 without an owner does not start a gesture anew for a. It is routed by its
    // location, where there is just the tree.
    dispatch(NGLPanEvent::create(1, 1, 150, 150, 0, 0, 0, 0));
    EXPECT_EQ(take(), (Log { "event root NGLPanEvent 1" })) << "outside a: only the tree";
    dispatch(NGLTVControlButtonEvent::create(4));
    EXPECT_EQ(take(), (Log { "event a NGLTVControlButtonEvent 2" })) << "no location: any sprite takes it";
    auto deferred = NGLTapEvent::create(1, 1, 10, 10);
    // The point lies inside a, so an immediate tap would be logged. Dispatching a deferred one
    // merely queues it, and no apply() follows to run the queue.
    deferred->deferred = true;
    dispatch(deferred);
    EXPECT_EQ(take(), Log {}) << "queued for the render side";
}

TEST_F(RenderTest, TouchesFindOwnersAndRecognizersCompete)
{
    auto root = tree("root", { 0, 0, 200, 200 });
    auto a = sprite("a", root, { 0, 0, 50, 50 }, Mode::Consume);
    auto b = sprite("b", root, { 100, 0, 50, 50 }, Mode::Pass);
    // Two recognizers share priority 5 and one has 1. Once "high" has recognized, those of its own
    // priority are still asked, while the lower one is reset without having seen the event.
    a->addGestureRecognizer(nMake<Recognizer>(&log, "low", 1, NGLGestureRecognizer::Recognized));
    a->addGestureRecognizer(nMake<Recognizer>(&log, "high", 5, NGLGestureRecognizer::Recognized));
    a->addGestureRecognizer(nMake<Recognizer>(&log, "same", 5, NGLGestureRecognizer::Possible));
    apply();
    auto first = NGLTouch::create(NGLTouch::Began, 10, 10);
    auto second = NGLTouch::create(NGLTouch::Began, 110, 10);
    auto touches = NArray::arrayWithObjects2(first, second);
    // The touches are split by what they hit: each sprite gets an event holding just its own
    // touch, hence the counts of 1. The recognizers run after this delivery.
    dispatch(NGLMultiTouchEvent::createWithTouches(touches));
    EXPECT_EQ(first->owner, a);
    EXPECT_EQ(second->owner, nullptr) << "b passed its touch on, and the tree is no sprite that takes touches";
    EXPECT_EQ(
        take(), (Log { "touches a 1", "touches b 1", "touches root 1", "process high", "process same", "reset low" }));
    // The new position (120, 10) lies inside b, so a hit test would pick the wrong receiver.
    // Ownership from the Began phase decides instead.
    first->moveTo(120, 10);
    first->phase = NGLTouch::Moved;
    second->phase = NGLTouch::Ended;
    dispatch(NGLMultiTouchEvent::createWithTouches(touches));
    EXPECT_EQ(take()[0], "touches a 1") << "an owned touch goes to its owner wherever it is";
    first->phase = NGLTouch::Ended;
    dispatch(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithSingleObject(first)));
    EXPECT_EQ(first->owner, nullptr) << "an ended touch loses its owner";

    // With this flag the sprite becomes the manager's touch capture when it takes a beginning
    // touch. The capture lasts until the touch ends: the ending event still reaches a, and
    // afterwards there is none.
    a->m_receivesTouches = true;
    auto again = NGLTouch::create(NGLTouch::Began, 10, 10);
    dispatch(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithSingleObject(again)));
    EXPECT_EQ(manager->touchCapture(), a);
    again->phase = NGLTouch::Ended;
    take();
    dispatch(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithSingleObject(again)));
    EXPECT_EQ(take()[0], "touches a 1");
    EXPECT_EQ(manager->touchCapture(), nullptr);
}

// ---- Picking identifiers

TEST_F(RenderTest, PickingIdentifiersComeFromTheTopAndMergeBack)
{
    auto object = nMake<NGLSprite>();
    object->initWithRenderManager(manager);
    std::vector<uint32_t> ids;
    manager->allocatePickingIds(object, 3, ids);
    // Identifiers fill 24 bits and are handed out from the top of the free range, ascending within
    // one request: three from 1..16777214 give 16777212 to 16777214. Neither 0 nor 0xFFFFFF is in
    // that range.
    EXPECT_EQ(ids, (std::vector<uint32_t> { 16777212, 16777213, 16777214 }));
    apply();
    uint32_t picked = 0;
    // Red holds the lowest byte: 0xFD + 0xFF x 256 + 0xFF x 65536 = 16777213, the second of the
    // three identifiers.
    EXPECT_EQ(manager->objectForPickedPixel(0xFD, 0xFF, 0xFF, &picked), object.get());
    EXPECT_EQ(picked, 16777213u);
    EXPECT_EQ(NGLRenderManager::pickingIdForColor(0xFD, 0xFF, 0xFF), 16777213u);
    auto color = NGLRenderManager::colorForPickingId(0x0201FF);
    // 0x0201FF splits into red 0xFF, green 0x01 and blue 0x02, each divided by 255. Alpha is 1 and
    // carries no part of the identifier.
    EXPECT_EQ(color, (std::array<float, 4> { 1, 1 / 255.0f, 2 / 255.0f, 1 }));

    std::vector<uint32_t> more;
    manager->allocatePickingIds(object, 2, more);
    EXPECT_EQ(more, (std::vector<uint32_t> { 16777210, 16777211 }));
    // Given back out of order, the three still form one run. It stays apart from the large range
    // 1..16777209, because 16777210 and 16777211 between them are in use.
    manager->releasePickingIds({ 16777213, 16777212, 16777214 });
    auto ranges = manager->freePickingIds();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].first, 16777212u);
    EXPECT_EQ(ranges[1].length, 3u);
    // Returning 16777210 and 16777211 closes the gap: 16777209 + 2 + 3 = 16777214 free identifiers
    // in one range. A second 16777210 must not be counted again, and 0 and 99999999 lie outside
    // the range.
    manager->releasePickingIds({ 16777211, 16777210, 16777210, 0, 99999999 });
    ranges = manager->freePickingIds();
    ASSERT_EQ(ranges.size(), 1u) << "runs merge with both neighbours; duplicates and strangers are ignored";
    EXPECT_EQ(ranges[0].first, 1u);
    EXPECT_EQ(ranges[0].length, 16777214u);
    apply();
    EXPECT_EQ(manager->objectForPickedPixel(0xFD, 0xFF, 0xFF, &picked), nullptr);
}

TEST_F(RenderTest, AShadedObjectGivesItsIdentifiersBack)
{
    auto object = nMake<NGLSprite>();
    object->initWithRenderManager(manager);
    // The identifiers go into the object's own list here, not into a local one. That lets the
    // object return them when its last reference goes, with no call to releasePickingIds in the
    // test.
    manager->allocatePickingIds(object, 2, object->pickingIds());
    apply();
    uint32_t picked = 0;
    EXPECT_EQ(manager->objectForPickedPixel(0xFE, 0xFF, 0xFF, &picked), object.get());
    object = nullptr;
    // The return is seen after the changes have been applied: the pixel then finds no object, and
    // the free identifiers are one range again.
    apply();
    EXPECT_EQ(manager->objectForPickedPixel(0xFE, 0xFF, 0xFF, &picked), nullptr);
    EXPECT_EQ(manager->freePickingIds().size(), 1u);
}

TEST(NGLLookupColorTableTest, GrowsPastThreeQuarters)
{
    NGLLookupColorTable table;
    // Six entries are exactly 8 x 75 / 100 = 6, and the limit has to be exceeded, so the table
    // keeps its 8 buckets.
    for (uint32_t i = 1; i <= 6; ++i)
        table.insert(NNumber::numberWithUnsignedInt(i * 8), i);
    EXPECT_EQ(table.bucketCount(), 8u);
    table.insert(NNumber::numberWithUnsignedInt(7 * 8), 7);
    EXPECT_EQ(table.bucketCount(), 16u) << "7 > 8 x 75 / 100";
    // A signed 8 and an unsigned 8 are equal keys, so this replaces the value 1 stored under the
    // first key instead of adding an eighth entry.
    table.insert(NNumber::numberWithInt(8), 100);
    EXPECT_EQ(table.count(), 7u) << "an equal key replaces the value";
    for (uint32_t i = 2; i <= 7; ++i)
        EXPECT_EQ(table.lookup(NNumber::numberWithUnsignedInt(i * 8)), i);
    EXPECT_EQ(table.lookup(NNumber::numberWithUnsignedInt(8)), 100u);
    // Removing a key that is not there changes nothing, so the count drops from 7 to 6 through the
    // second removal alone. A lookup that finds nothing answers 0.
    table.remove(NNumber::numberWithUnsignedInt(99));
    table.remove(NNumber::numberWithUnsignedInt(16));
    EXPECT_EQ(table.count(), 6u);
    EXPECT_EQ(table.lookup(NNumber::numberWithUnsignedInt(16)), 0u);
}

// ---- Sprites

TEST_F(RenderTest, SpriteHitTestsAndMasks)
{
    auto s = nMake<NGLSprite>();
    s->initWithRenderManager(manager);
    NRect frame { 10, 20, 100, 50 };
    s->setFrame(&frame);
    apply();
    struct Case {
        NPoint at;
        bool hit;
    };
    // The frame spans 10..110 and 20..70, and both ends belong to it: (110, 70) hits, while half a
    // point further right misses.
    for (const Case& c : { Case { { 10, 20 }, true }, Case { { 110, 70 }, true }, Case { { 110.5, 70 }, false },
             Case { { 9.9, 30 }, false } })
        EXPECT_EQ(s->containsPoint(&c.at), c.hit) << c.at.x << "," << c.at.y;
    NPoint inside { 50, 40 };
    s->setAlpha(0);
    apply();
    EXPECT_FALSE(s->containsPoint(&inside));
    // At its start the animation shows the same alpha of 0 that made the sprite miss above, so the
    // running animation must be what makes it hittable.
    s->animateAlphaFrom(0, 1, 100, 0);
    apply();
    EXPECT_TRUE(s->containsPoint(&inside)) << "a fading sprite stays hittable";

    auto empty = nMake<NGLSprite>();
    empty->initWithRenderManager(manager);
    apply();
    NPoint origin { 0, 0 }, away { 5, 5 };
    EXPECT_TRUE(empty->containsPoint(&origin));
    EXPECT_FALSE(empty->containsPoint(&away));
    auto child = nMake<NGLSprite>();
    child->initWithRenderManager(manager);
    // No apply() follows: the child counts as soon as it is added. Without children, a sprite with
    // no frame contains just its own origin.
    empty->addChild(child);
    EXPECT_TRUE(empty->containsPoint(&away)) << "an empty container catches points for its children";

    // 200 x 100 pixels on 100 x 50 points at content scale 2: transparent except the bottom row's column 1.
    auto masked = nMake<NGLSprite>();
    masked->initWithRenderManager(manager);
    NRect maskFrame { 0, 0, 100, 50 };
    masked->setFrame(&maskFrame);
    masked->setContentScale(2);
    auto mask = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    mask->setSize(200, 100);
    for (int64_t row = 0; row < 100; ++row)
        std::fill_n(mask->rowAddress(row), 200 * 4, 0);
    // Row 99 is the bottom row, as bitmap rows run from the top. Byte 1 x 4 + 3 is the alpha of
    // column 1, the single opaque pixel.
    mask->rowAddress(99)[1 * 4 + 3] = 255;
    masked->setMaskBitmap(mask);
    apply();
    // Points have y upwards and are scaled by 2. For (0.3, 0.3), x gives 0.6, which has to round
    // to column 1, and y gives (50 - 0.3) x 2 = 99.4, row 99. At (1.3, 0.3) the column is 3 and
    // transparent. The corner falls on row 100 and the far point on column 200, both one past the
    // grid.
    NPoint bottom { 0.3, 0.3 }, next { 1.3, 0.3 }, corner { 0, 0 }, far { 100, 50 };
    EXPECT_TRUE(masked->containsPoint(&bottom));
    EXPECT_FALSE(masked->containsPoint(&next));
    EXPECT_TRUE(masked->containsPoint(&corner)) << "outside the grid the mask does not apply";
    EXPECT_TRUE(masked->containsPoint(&far));
    auto narrow = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGB565);
    narrow->setSize(200, 100);
    masked->setMaskBitmap(narrow);
    apply();
    EXPECT_EQ(masked->storedMaskBitmap(), nullptr) << "16-bit masks are dropped";
    // The same point that the 32-bit mask refused now hits, so dropping the mask leaves the plain
    // frame test in force.
    EXPECT_TRUE(masked->containsPoint(&next));
}

TEST_F(RenderTest, SpriteConversionsFollowThePublishedTransform)
{
    auto root = tree("root", { 0, 0, 400, 400 });
    auto outer = sprite("outer", root, { 100, 50, 200, 200 }, Mode::Consume);
    auto inner = sprite("inner", outer, { 10, 20, 30, 40 }, Mode::Consume);
    // The matrix acts on the point after the origins are added, so it scales about the window's
    // origin and not the sprite's. The point (1, 1) lands at x = 2 x (1 + 10 + 100) = 222 and y =
    // 2 x (1 + 20 + 50) = 142.
    NGLMatrix4 doubled = NGLMatrix4::scaling(2, 2, 1);
    inner->setLocalMatrix(&doubled);
    inner->setContentScale(2);
    apply();
    EXPECT_EQ(inner->offset().x, 100) << "the enclosing sprite's origin";
    EXPECT_EQ(inner->offset().y, 50);
    NPoint local { 1, 1 };
    NPoint window = inner->convertPointToWindow(&local);
    EXPECT_EQ(window.x, 2 * (1 + 10 + 100));
    EXPECT_EQ(window.y, 2 * (1 + 20 + 50));
    NPoint back = inner->convertPointFromWindow(&window);
    EXPECT_NEAR(back.x, 1, 1e-4);
    EXPECT_NEAR(back.y, 1, 1e-4);
    // Origin and size are both scaled: 2 x 110 = 220 and 2 x 70 = 140, with 30 x 40 becoming 60 x
    // 80.
    NRect frame = inner->windowFrame();
    EXPECT_EQ(frame.x, 220);
    EXPECT_EQ(frame.y, 140);
    EXPECT_EQ(frame.width, 60);
    EXPECT_EQ(frame.height, 80);
    // Pixels count from the top left, points from the bottom left. The sprite is 40 points high,
    // so its top left corner (0, 40) must become pixel (0, 0).
    NPoint corner { 0, 40 };
    NPoint cornerInWindow = inner->convertPointToWindow(&corner);
    NPoint pixels = inner->convertPointFromWindowToPixels(&cornerInWindow);
    EXPECT_NEAR(pixels.x, 0, 1e-4);
    EXPECT_NEAR(pixels.y, 0, 1e-4);
}

TEST_F(RenderTest, SettingTheSameSizeKeepsMetricsAndLayout)
{
    auto s = nMake<NGLSprite>();
    s->initWithRenderManager(manager);
    NRect frame { 0, 0, 10, 10 };
    s->setFrame(&frame);
    apply();
    // Fills the cache and then clears the layout mark by hand, so that both flags show what the
    // next setFrame does. They are read without apply(), since setFrame has to update them at
    // once.
    s->cachedMetrics();
    s->m_needsLayout = false;
    NRect moved { 5, 5, 10, 10 };
    s->setFrame(&moved);
    EXPECT_TRUE(s->m_metricsValid);
    EXPECT_FALSE(s->m_needsLayout);
    // A change in one dimension is enough: the width goes from 10 to 20 while the height stays.
    NRect grown { 5, 5, 20, 10 };
    s->setFrame(&grown);
    EXPECT_FALSE(s->m_metricsValid);
    EXPECT_TRUE(s->m_needsLayout);
}

TEST_F(RenderTest, LayersSizeTheirBitmapAndPaintOncePerMark)
{
    // Counts paints and keeps the last rectangle. The canvas goes unused, as the test is about
    // when painting happens and at what size.
    class Counting final : public NGLLayer {
    public:
        void drawContent(const NRect* rect, NBitmapCanvas*) override
        {
            ++paints;
            last = *rect;
        }
        int paints = 0;
        NRect last {};
    };
    auto root = tree("root", { 0, 0, 400, 400 });
    auto layer = nMake<Counting>();
    layer->initWithRenderManager(manager);
    root->addChild(layer);
    NRect frame { 0, 0, 30, 20 };
    layer->setFrame(&frame);
    apply();
    ASSERT_NE(layer->storedBitmap(), nullptr);
    EXPECT_EQ(layer->storedBitmap()->size().width, 30);
    EXPECT_EQ(layer->paints, 1);
    apply();
    EXPECT_EQ(layer->paints, 1) << "not marked again";
    layer->setNeedsDisplay();
    apply();
    EXPECT_EQ(layer->paints, 2);
    // A new scale needs a new bitmap, and a new bitmap has to be painted without setNeedsDisplay
    // being called. The rectangle handed to drawContent is in pixels: 20 points x 2 = 40.
    manager->setContentScale(2);
    apply();
    EXPECT_EQ(layer->paints, 3);
    EXPECT_EQ(layer->storedBitmap()->size().width, 60) << "pixels follow the content scale";
    EXPECT_EQ(layer->last.height, 40);
    // With a width of 0 there is nothing to hold pixels: the bitmap is given up and no paint is
    // made. Getting its size back creates the bitmap at the current scale and paints it once more.
    NRect none { 0, 0, 0, 20 };
    layer->setFrame(&none);
    apply();
    EXPECT_EQ(layer->storedBitmap(), nullptr);
    EXPECT_EQ(layer->paints, 3);
    layer->setFrame(&frame);
    apply();
    ASSERT_NE(layer->storedBitmap(), nullptr);
    EXPECT_EQ(layer->storedBitmap()->size().height, 40);
    EXPECT_EQ(layer->paints, 4);
}

// ---- Render trees and the holder

TEST_F(RenderTest, HolderListsAreDiffed)
{
    auto a = nMake<NGLRenderTree>(), b = nMake<NGLRenderTree>(), c = nMake<NGLRenderTree>(), d = nMake<NGLRenderTree>();
    NGLRenderersHolder* holder = manager->rootHolder();
    // Writes the holder's list as letters in its order. Whatever is not a, b or c is written as D.
    auto names = [&] {
        std::string text;
        NMutableArray* list = holder->renderTrees();
        for (uint64_t i = 0; i < list->count(); ++i) {
            NObject* o = list->rawObjectAtIndex(i);
            text += o == a.get() ? "A" : o == b.get() ? "B" : o == c.get() ? "C" : "D";
        }
        return text;
    };
    // The lists are chosen for the cases of the diff: an insertion in the middle (AC to ABC), no
    // change, a removal at the end (ABCD to ABC), and a removal together with a swap (ABC to BA).
    holder->updateRenderTrees(NArray::arrayWithObjects2(a, c));
    holder->updateRenderTrees(NArray::arrayWithObjects3(a, b, c));
    EXPECT_EQ(names(), "ABC");
    holder->updateRenderTrees(NArray::arrayWithObjects3(a, b, c));
    EXPECT_EQ(names(), "ABC");
    auto four = NMutableArray::array();
    for (NGLRenderTree* t : { a.get(), b.get(), c.get(), d.get() })
        four->addObject(t);
    holder->updateRenderTrees(four);
    holder->updateRenderTrees(NArray::arrayWithObjects3(a, b, c));
    EXPECT_EQ(names(), "ABC");
    holder->updateRenderTrees(NArray::arrayWithObjects2(b, a));
    EXPECT_EQ(names(), "BA");
}

TEST_F(RenderTest, TreesClearProjectAndCull)
{
    auto root = tree("root", { 0, 0, 100, 100 });
    // The alpha is 51 / 255 = 0.2, and the full red is multiplied by it, so both components read
    // 0.2.
    root->setClearColor(NColor::colorWithRGBA(255, 0, 0, 51));
    apply();
    EXPECT_FLOAT_EQ(root->m_clearColor[0], 0.2f) << "premultiplied";
    EXPECT_FLOAT_EQ(root->m_clearColor[3], 0.2f);
    NRect frame { 0, 0, 100, 100 };
    EXPECT_TRUE(root->m_projection.isEqual(manager->stateManager()->orthoForRect(&frame)));
    // With this off, a new frame leaves the projection alone: it stays on 0..100 although the
    // frame shrinks to 50 x 50. From then on setProjectionRect is what changes it.
    root->m_projectionFollowsFrame = false;
    NRect other { 0, 0, 50, 50 };
    root->setFrame(&other);
    apply();
    EXPECT_TRUE(root->m_projection.isEqual(manager->stateManager()->orthoForRect(&frame))) << "no longer follows";
    root->setProjectionRect(other);
    apply();
    EXPECT_TRUE(root->m_projection.isEqual(manager->stateManager()->orthoForRect(&other)));
    EXPECT_TRUE(root->currentProjection().isEqual(manager->stateManager()->orthoForRect(&other)));

    // Cleared by hand so that a fresh mark can be noticed. The tree already has scale 1, and
    // setting an equal value must not cause its target to be set up again.
    root->m_needsTargetSetup = false;
    root->setScale(1);
    apply();
    EXPECT_FALSE(root->m_needsTargetSetup) << "the same scale again";

    // Culling against the plane x = 50 of the projection's box 0..50.
    root->m_cullingEnabled = true;
    apply();
    // Touching a plane from outside does not count as inside, so this flat box at x = 50 is
    // culled, while the one from 49 to 51 crosses the plane and stays. The zero box also has its
    // corners on planes, yet it is kept: an empty box is not culled.
    EXPECT_FALSE(root->boxInFrustum(NGLBBox::make(50, 10, 0, 0, 10, 0))) << "all corners on the right plane";
    EXPECT_TRUE(root->boxInFrustum(NGLBBox::make(49, 10, 0, 2, 10, 0)));
    EXPECT_TRUE(root->boxInFrustum(NGLBBox::zero()));
    EXPECT_FALSE(root->boxInFrustum(NGLBBox::make(60, 10, 0, 5, 5, 0)));
    auto outside = sprite("outside", root, { 60, 10, 5, 5 }, Mode::Consume);
    auto visible = sprite("visible", root, { 10, 10, 5, 5 }, Mode::Consume);
    apply();
    EXPECT_FALSE(outside->m_inView);
    EXPECT_TRUE(visible->m_inView);
}

TEST_F(RenderTest, ClearMaskZeroAndOwnFrameBuffers)
{
    auto root = tree("root", { 0, 0, 100, 100 });
    root->setClearMask(0);
    apply();
    recording->calls.clear();
    // apply() has already used up the change, so without this request the frame would be skipped
    // and the counts of 0 would prove nothing.
    manager->setNeedsRender();
    manager->frame();
    EXPECT_EQ(count("setClearColor"), 0u) << "straight into the target with mask 0";
    EXPECT_EQ(count("clear"), 0u);

    root->setOffscreen(true);
    apply();
    recording->calls.clear();
    manager->setNeedsRender();
    manager->frame();
    // The clear mask is still 0 here, so the colour is set because of the separate target, not
    // because of the mask.
    EXPECT_EQ(count("setClearColor"), 1u) << "its own frame buffer still sets the colour";
    EXPECT_NE(root->frameBuffer(), nullptr);
    EXPECT_FALSE(root->m_needsTargetSetup);
    ASSERT_NE(root->texture(), nullptr);
    EXPECT_EQ(root->texture()->size().width, 100);

    auto nested = nMake<NGLRenderTree>();
    nested->initWithRenderManager(manager);
    NRect small { 0, 0, 10, 10 };
    nested->setFrame(&small);
    root->addChild(nested);
    apply();
    // The argument false does not matter for a tree that has a parent tree; being nested is
    // enough.
    EXPECT_TRUE(nested->usesOwnFrameBuffer(false)) << "a nested tree always draws through its own";
    EXPECT_NE(nested->frameBuffer(), nullptr);
}

// A deferred event is resolved in the picking pass, by reading the pixel under its point from the
// trees that have picking enabled. The recording back-end answers each read with readColor, so the
// test decides which identifier is found.
TEST_F(RenderTest, ThePickingPassFindsTheObjectUnderThePoint)
{
    std::vector<std::string> unhandled;
    struct Sink {
        std::vector<std::string>* out;
        void note(NObject* event) { out->push_back(event->className()); }
    } sink { &unhandled };
    manager->m_unhandledEventCallbacks.add(&sink, &Sink::note);
    manager->notifierRenderer()->setContentFrame({ 0, 0, 100, 100 });
    auto lower = tree("lower", { 0, 0, 100, 100 });
    auto upper = tree("upper", { 0, 0, 100, 100 });
    lower->setPickingEnabled(true);
    upper->setPickingEnabled(true);
    auto target = sprite("target", lower, { 0, 0, 10, 10 }, Mode::Consume);
    std::vector<uint32_t> ids;
    manager->allocatePickingIds(target, 1, ids);
    apply();
    auto color = NGLRenderManager::colorForPickingId(ids[0]);
    // Packs the colour as the pixel is read back: red in the lowest byte, then green, then blue.
    // The identifier belongs to a sprite of the lower tree, so the upper one reads the same colour
    // but finds no object of its own.
    recording->readColor = uint32_t(color[0] * 255) | uint32_t(color[1] * 255) << 8 | uint32_t(color[2] * 255) << 16;
    auto tap = NGLTapEvent::create(1, 1, 5, 5);
    tap->deferred = true;
    // Dispatched without the helper, as everything is applied already. The tap waits in the queue
    // until the apply() below runs the pass, which also writes the identifier found into the
    // event.
    manager->dispatchEvent(tap);
    apply();
    EXPECT_EQ(take(), (Log { "event target NGLTapEvent 2" }))
        << "the upper tree found nothing of its own and passed it down";
    EXPECT_EQ(tap->pickedId, ids[0]);
    EXPECT_TRUE(unhandled.empty());

    recording->calls.clear();
    // x = 500 lies beyond the content frame's width of 100. The event has no target then and ends
    // at the unhandled callback, so it is not lost without notice.
    auto outside = NGLTapEvent::create(1, 1, 500, 5);
    outside->deferred = true;
    manager->dispatchEvent(outside);
    apply();
    EXPECT_EQ(count("readPixels"), 0u) << "a point outside the viewport reads nothing";
    EXPECT_EQ(take(), Log {});
    EXPECT_EQ(unhandled, (std::vector<std::string> { "NGLTapEvent" }));

    int snapshots = 0;
    // The observer gets the pixels of the whole tree, not of one point, and is called once for the
    // one request.
    lower->addSnapshotObserver([&](NGLRenderTree* tree, NGLColorPickingCache* cache) {
        EXPECT_EQ(tree, lower.get());
        EXPECT_EQ(cache->width, 100);
        EXPECT_EQ(cache->pixels[0], recording->readColor);
        ++snapshots;
    });
    lower->requestPickingSnapshot();
    apply();
    EXPECT_EQ(snapshots, 1);
}

TEST_F(RenderTest, TabletEventsRouteLikeTheMouse)
{
    auto root = tree("root", { 0, 0, 200, 200 });
    auto pad = sprite("pad", root, { 0, 0, 50, 50 }, Mode::Consume);
    // A sprite that is not a Probe, which is why the over callback names it "?". It logs any
    // high-level event as hover, since those are all it gets here.
    class Pen final : public NGLSprite {
    public:
        explicit Pen(Log* log)
            : m_log(log)
        {
        }
        void tabletEvent(NGLTabletEvent* event) override
        {
            m_log->push_back("tablet " + std::to_string(event->isHovering()));
        }
        void handleEvent(NGLHiLevelEvent* event) override
        {
            m_log->push_back("hover pen " + std::to_string(event->phase));
        }
        Log* m_log;
    };
    auto pen = nMake<Pen>(&log);
    pen->initWithRenderManager(manager);
    NRect frame { 100, 100, 50, 50 };
    pen->setFrame(&frame);
    root->addChild(pen);
    apply();
    NTabletPointEvent record;
    record.location = { 110, 110 };
    dispatch(NGLTabletPointEvent::create(record));
    EXPECT_EQ(take(), (Log { "tablet 1", "hover pen 0", "over - ?" }));
    // The same point with a button pressed: the pen still gets the event, but no hover event
    // follows and the object under the pointer does not change.
    record.buttons = 1;
    dispatch(NGLTabletPointEvent::create(record));
    EXPECT_EQ(take(), (Log { "tablet 0" })) << "a pressed pen is no hover";
    apply();
    EXPECT_EQ(manager->notifierRenderer()->pointer().x, 110) << "the notifier keeps the pointer";
}

TEST_F(RenderTest, TheFirstTouchReachesAnObjectTheEventInvolves)
{
    auto root = tree("root", { 0, 0, 200, 200 });
    auto a = sprite("a", root, { 0, 0, 50, 50 }, Mode::Consume);
    auto b = sprite("b", root, { 100, 0, 50, 50 }, Mode::Consume);
    apply();
    auto held = NGLTouch::create(NGLTouch::Began, 10, 10);
    dispatch(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithSingleObject(held)));
    ASSERT_EQ(held->owner, a);
    // The point (70, 10) lies between a, which ends at 50, and b, which starts at 100, so a hit
    // test finds no sprite. The held touch makes a part of the event, and a gets the new touch.
    // There are two log entries because each touch is delivered by itself.
    take();
    // A new touch outside a, first in the event: the event involves a through the held touch.
    auto outside = NGLTouch::create(NGLTouch::Began, 70, 10);
    dispatch(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithObjects2(outside, held)));
    EXPECT_EQ(outside->owner, a);
    EXPECT_EQ(take(), (Log { "touches a 1", "touches a 1" }));
    // The same touch second in the event is routed only where it lands.
    auto second = NGLTouch::create(NGLTouch::Began, 70, 10);
    // The order in the array is the sole difference from the event before: in second place the
    // touch falls through to the tree and stays without an owner.
    dispatch(NGLMultiTouchEvent::createWithTouches(NArray::arrayWithObjects2(held, second)));
    EXPECT_EQ(second->owner, nullptr);
    EXPECT_EQ(take(), (Log { "touches a 1", "touches root 1" }));
}

TEST_F(RenderTest, TextIsMeasuredOnTheSharedCanvas)
{
    auto font = NFont::defaultFont(12);
    ASSERT_NE(font, nullptr);
    auto text = NString::stringWithUTF8String("Hello");
    NSize size = manager->measureText(text, font);
    EXPECT_GT(size.width, 0);
    EXPECT_GT(size.height, 0);
    auto own = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    // A single pixel is enough, since measuring goes through the bitmap's drawing interface and
    // does not depend on the text fitting into it.
    own->setSize(1, 1);
    NSize mine = manager->measureText(text, font, own);
    EXPECT_EQ(mine.width, size.width);
    std::vector<double> widths;
    manager->glyphWidths(text, font, widths);
    EXPECT_EQ(widths.size(), 5u);
    EXPECT_GT(manager->textBounds(text, font).width, 0);
    // With limits this large nothing wraps or is cut, so the width must equal that of the plain
    // measurement.
    NSize narrow = manager->measureTextInSize(text, font, 2, 1000000, 1000000);
    EXPECT_EQ(narrow.width, size.width);
    auto generic = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    EXPECT_EQ(manager->measureText(text, font, generic).width, 0) << "no drawing interface: nothing measured";

    // With both factors 1 the same font object comes back instead of a copy. Otherwise the factors
    // multiply: 12 x 2 x 1.5 = 36.
    EXPECT_EQ(NGLRenderManager::scaledFont(font, 1, 1), font);
    auto doubled = NGLRenderManager::scaledFont(font, 2, 1.5f);
    EXPECT_FLOAT_EQ(doubled->size(), 36);
    auto big = NFont::fontWithName(font->name(), 36.05f);
    // The size is compared with a tolerance: 36.05 passes for 36 and 36.2 does not, nor does 36.05
    // against 12 x 2 x 1 = 24. Two null fonts are the same, one null font is not.
    EXPECT_TRUE(NGLRenderManager::isSameScaledFont(big, font, 2, 1.5f));
    EXPECT_FALSE(NGLRenderManager::isSameScaledFont(big, font, 2, 1));
    EXPECT_FALSE(NGLRenderManager::isSameScaledFont(NFont::fontWithName(font->name(), 36.2f), font, 2, 1.5f));
    EXPECT_TRUE(NGLRenderManager::isSameScaledFont(nullptr, nullptr, 2, 1));
    EXPECT_FALSE(NGLRenderManager::isSameScaledFont(font, nullptr, 2, 1));
    EXPECT_TRUE(manager->isRenderingEnabled());
}

TEST_F(RenderTest, TheHolderFiresItsRootCallbacks)
{
    int fired = 0;
    struct Counter {
        int* count;
        void fire() { ++*count; }
    } counter { &fired };
    manager->m_rootCallbacks.add(&counter, &Counter::fire);
    // The key makes the request fire the callbacks instead of storing a value, hence the null. It
    // takes the same way as other property changes, so the count is checked after apply().
    manager->requestPropertyChange(manager->rootHolder(), nullptr, NGLRenderersHolder::kRootCallbacksKey);
    apply();
    EXPECT_EQ(fired, 1);
}
