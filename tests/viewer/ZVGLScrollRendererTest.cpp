// The viewer's scroll renderer inside a renderer on llvmpipe, on a clock of the test's own: the edge docks and
// the latched pulled edge, long and deep presses, the virtual pointer, one-shot focus moves and keeping the
// content steady while the frame changes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "session/RFBFramebuffer.h"
#include "tests/viewer/ViewerRendererTestSupport.h"
#include "viewer/ZVGLDimmer.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRenderer.h"

namespace {

using viewertest::solid;

struct Button {
    int64_t x, y;
    int32_t button;
    bool pressed, physical;
    bool operator==(const Button&) const = default;
};

class Recorder : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)
    void edge(int32_t code) { edges.push_back(code); }
    void moved(int64_t x, int64_t y) { cursor.push_back({ x, y }); }
    void wheel(int64_t x, int64_t y, int32_t n)
    {
        cursor.push_back({ x, y });
        steps = n;
    }
    void button(int64_t x, int64_t y, int32_t b, bool pressed, bool physical)
    {
        buttons.push_back({ x, y, b, pressed, physical });
    }
    std::vector<int32_t> edges;
    std::vector<NIntPoint> cursor;
    std::vector<Button> buttons;
    int32_t steps = 0;
};

std::ostream& operator<<(std::ostream& out, const Button& b)
{
    return out << "(" << b.x << ", " << b.y << ", " << b.button << ", " << b.pressed << ", " << b.physical << ")";
}

class ScrollRendererTest : public viewertest::AttachedRendererTest {
protected:
    void SetUp() override
    {
        AttachedRendererTest::SetUp();
        if (HasFatalFailure())
            return;
        renderer->renderManager()->setClock([this] { return now; });
        recorder = nMake<Recorder>();
        renderer->edgePulledListeners.add(recorder.get(), &Recorder::edge);
        renderer->cursorMovedListeners.add(recorder.get(), &Recorder::moved);
        renderer->mouseButtonListeners.add(recorder.get(), &Recorder::button);
    }
    void TearDown() override
    {
        if (renderer != nullptr) {
            renderer->edgePulledListeners.removeAll();
            renderer->cursorMovedListeners.removeAll();
            renderer->mouseButtonListeners.removeAll();
            renderer->renderManager()->setClock(nullptr);
        }
        AttachedRendererTest::TearDown();
    }
    // One display frame, a sixtieth of a second after the last.
    void frame(double seconds = 1.0 / 60)
    {
        now += seconds;
        drawFrame();
    }
    // A 400 x 300 view on an 800 x 600 desktop at zoom 1, its bottom-left corner in view.
    void showCorner()
    {
        renderer->setViewFrame(0, 0, 400, 300, 1);
        renderer->setDesktopRect(0, 0, 800, 600);
        frame();
        renderer->zoomOneToOne(false);
        frame();
        setOffset({ 200, 150 });
    }
    void setOffset(NPoint offset)
    {
        NRecursiveLock lock(renderer->renderManager()->mutex());
        scroll()->m_contentOffset = offset;
    }
    NPoint offset()
    {
        NRecursiveLock lock(renderer->renderManager()->mutex());
        return scroll()->m_contentOffset;
    }
    void send(NGLHiLevelEvent* event)
    {
        NRecursiveLock lock(renderer->renderManager()->mutex());
        scroll()->handleEvent(event);
    }
    void pan(uint32_t phase, double tx, double ty, double vx = 0, double vy = 0)
    {
        send(NGLPanEvent::create(phase, 1, 200, 150, tx, ty, vx, vy));
        frame();
    }
    ZVGLScrollRenderer* scroll() { return renderer->scrollRenderer(); }
    ZVGLDock* dock(int32_t edge) { return scroll()->edgeDock(edge); }

    double now = 1000;
    NSmartPtr<Recorder> recorder;
};

TEST_F(ScrollRendererTest, DocksRestJustOutsideTheFrame)
{
    renderer->setEdgeDockBitmaps(solid(40, 20), solid(40, 20), solid(60, 30), solid(60, 30));
    renderer->setViewFrame(10, 20, 400, 300, 1);
    renderer->setDesktopRect(0, 0, 800, 600);
    frame();
    struct Case {
        int32_t edge;
        NRect frame;
    };
    for (const Case& c : { Case { ZVGLScrollRenderer::kEdgeLeft, { -30, 160, 40, 20 } },
             Case { ZVGLScrollRenderer::kEdgeRight, { 410, 160, 40, 20 } },
             Case { ZVGLScrollRenderer::kEdgeBottom, { 180, -10, 60, 30 } },
             Case { ZVGLScrollRenderer::kEdgeTop, { 180, 320, 60, 30 } } }) {
        NRect f = dock(c.edge)->frame();
        EXPECT_EQ(f.x, c.frame.x) << c.edge;
        EXPECT_EQ(f.y, c.frame.y) << c.edge;
        EXPECT_EQ(f.width, c.frame.width) << c.edge;
        EXPECT_EQ(f.height, c.frame.height) << c.edge;
    }
    // Observing hides them.
    EXPECT_TRUE(dock(ZVGLScrollRenderer::kEdgeLeft)->isVisibleNow());
    renderer->setObserveMode(true);
    frame();
    for (int32_t edge = 1; edge <= 4; ++edge)
        EXPECT_FALSE(dock(edge)->isVisibleNow()) << edge;
}

TEST_F(ScrollRendererTest, ADockShowsBeyondTwentyPointsAndTheFirstPulledEdgeLatches)
{
    showCorner();
    renderer->setEdgeDockBitmaps(solid(40, 40), solid(40, 40), solid(40, 40), solid(40, 40));
    frame();
    ZVGLDock* left = dock(ZVGLScrollRenderer::kEdgeLeft);
    ZVGLDock* bottom = dock(ZVGLScrollRenderer::kEdgeBottom);
    pan(NGLHiLevelEvent::Began, 0, 0);
    // The rubber band halves the pull: 40 points of pan are 20 of overscroll, which shows nothing.
    pan(NGLHiLevelEvent::Changed, 40, 0);
    EXPECT_DOUBLE_EQ(offset().x, 180);
    EXPECT_EQ(left->targetDisplacement().x, 0);
    EXPECT_EQ(scroll()->pulledEdge(), 0);
    // 10 points past the threshold: the dock heads there, not yet half revealed.
    pan(NGLHiLevelEvent::Changed, 60, 0);
    EXPECT_EQ(left->targetDisplacement().x, 10);
    EXPECT_GT(left->displacement().x, 0);
    EXPECT_EQ(scroll()->pulledEdge(), 0);
    pan(NGLHiLevelEvent::Changed, 100, 0);
    EXPECT_EQ(left->targetDisplacement().x, 30);
    EXPECT_EQ(scroll()->pulledEdge(), ZVGLScrollRenderer::kEdgeLeft);
    // Pulled down instead within the same pan: the bottom dock shows, the left one goes at once, and the
    // left edge stays the one reported.
    pan(NGLHiLevelEvent::Changed, 0, -200);
    EXPECT_EQ(left->targetDisplacement().x, 0);
    EXPECT_EQ(left->displacement().x, 0);
    EXPECT_EQ(bottom->targetDisplacement().y, 40);
    EXPECT_EQ(scroll()->pulledEdge(), ZVGLScrollRenderer::kEdgeLeft);
    EXPECT_TRUE(recorder->edges.empty());
    send(NGLPanEvent::create(NGLHiLevelEvent::Ended, 1, 200, 150, 0, 0, 0, 0));
    ASSERT_EQ(recorder->edges, std::vector<int32_t> { 1 });
    EXPECT_EQ(scroll()->pulledEdge(), 0);
    // The spring back takes the bottom dock with it, and it snaps away once the pull falls under the threshold.
    for (int i = 0; i < 240; ++i)
        frame();
    EXPECT_EQ(bottom->displacement().y, 0);
    EXPECT_DOUBLE_EQ(offset().y, 150);
}

TEST_F(ScrollRendererTest, PulledEdgesMapToTheirCodesAndAreNotReportedWhileObserving)
{
    struct Case {
        double tx, ty;
        int32_t code;
    };
    showCorner();
    renderer->setEdgeDockBitmaps(solid(40, 40), solid(40, 40), solid(40, 40), solid(40, 40));
    // Right and top from the opposite corner.
    for (const Case& c : { Case { 100, 0, 1 }, Case { 0, -100, 3 }, Case { -100, 0, 2 }, Case { 0, 100, 0 } }) {
        setOffset({ c.tx < 0 ? 600.0 : 200.0, c.ty > 0 ? 450.0 : 150.0 });
        frame();
        recorder->edges.clear();
        pan(NGLHiLevelEvent::Began, 0, 0);
        pan(NGLHiLevelEvent::Changed, c.tx, c.ty);
        pan(NGLHiLevelEvent::Ended, 0, 0);
        EXPECT_EQ(recorder->edges, std::vector<int32_t> { c.code }) << c.tx << " " << c.ty;
        for (int i = 0; i < 120; ++i)
            frame();
    }
    renderer->setObserveMode(true);
    setOffset({ 200, 150 });
    frame();
    recorder->edges.clear();
    pan(NGLHiLevelEvent::Began, 0, 0);
    pan(NGLHiLevelEvent::Changed, 100, 0);
    pan(NGLHiLevelEvent::Ended, 0, 0);
    EXPECT_TRUE(recorder->edges.empty());
}

TEST_F(ScrollRendererTest, PanVelocityIsClampedToFiftyAndThreeThousand)
{
    showCorner();
    setOffset({ 400, 300 });
    struct Case {
        double v, stored;
    };
    for (const Case& c : { Case { 40, 0 }, Case { -49, 0 }, Case { 100, -100 }, Case { 5000, -3000 },
             Case { -5000, 3000 } }) {
        pan(NGLHiLevelEvent::Began, 0, 0);
        send(NGLPanEvent::create(NGLHiLevelEvent::Changed, 1, 200, 150, 1, 0, c.v, 0));
        renderer->renderManager()->flushMainThreadTransactions();
        {
            NRecursiveLock lock(renderer->renderManager()->mutex());
            renderer->renderManager()->stepTransactions();
            EXPECT_DOUBLE_EQ(scroll()->m_velocity.x, c.stored) << c.v;
        }
        pan(NGLHiLevelEvent::Ended, 0, 0);
        for (int i = 0; i < 200; ++i)
            frame();
    }
}

TEST_F(ScrollRendererTest, PanModeDragsTheViewZoomsOnScrollAndDisarmsEdgeScrolling)
{
    showCorner();
    setOffset({ 400, 300 });
    scroll()->setEdgeScrollEnabled(true);
    send(NGLHoverEvent::create(NGLHoverEvent::Entered, 200, 150));
    // Away from the edges first: entering the view does not block edge scrolling any more.
    renderer->dispatchEvent(NGLMouseEvent::createMove(200, 150));
    frame();
    scroll()->setPanMode(true);
    frame();
    // A left drag pans instead of clicking, and holds the pointer until the button is up.
    renderer->dispatchEvent(NGLMouseEvent::createButton(1, true, 200, 150));
    EXPECT_EQ(renderer->renderManager()->mouseCapture().get(), scroll());
    renderer->dispatchEvent(NGLMouseEvent::createMove(30, 150));
    frame();
    EXPECT_DOUBLE_EQ(offset().x, 570);
    renderer->dispatchEvent(NGLMouseEvent::createButton(1, false, 30, 150));
    EXPECT_EQ(renderer->renderManager()->mouseCapture(), nullptr);
    EXPECT_TRUE(recorder->buttons.empty());
    // A scroll amount of 2 zooms by 1.1 about the pointer.
    renderer->dispatchEvent(NGLMouseEvent::createKind2(200, 150, 2));
    frame();
    EXPECT_FLOAT_EQ(renderer->zoom(), 1.1f);
    renderer->setZoom(1);
    scroll()->setPanMode(false);
    frame();
    // The drag ended inside the left band: no edge scrolling until the pointer has left every band.
    const double x0 = offset().x;
    renderer->dispatchEvent(NGLMouseEvent::createMove(31, 150));
    frame();
    frame();
    EXPECT_DOUBLE_EQ(offset().x, x0);
    renderer->dispatchEvent(NGLMouseEvent::createMove(200, 150));
    frame();
    renderer->dispatchEvent(NGLMouseEvent::createMove(30, 150));
    frame();
    EXPECT_DOUBLE_EQ(offset().x, x0 - 15);
}

TEST_F(ScrollRendererTest, LongPressHoldsTheLeftButtonAndADeepPressClicksTheRight)
{
    showCorner();
    // View (100, 100) is remote (100, 500) here.
    using LP = NGLLongPressEvent;
    send(LP::createWithForce(NGLHiLevelEvent::Began, 1, 100, 100, 0.5f, 1));
    send(LP::create(NGLHiLevelEvent::Changed, 1, 110, 100));
    // A second press while the button is held is not a new one.
    send(LP::createWithForce(NGLHiLevelEvent::Began, 1, 120, 100, 1, 1));
    send(LP::create(NGLHiLevelEvent::Ended, 1, 110, 100));
    EXPECT_EQ(recorder->buttons,
        (std::vector<Button> { { 100, 500, 1, true, false }, { 110, 500, 1, false, false } }));
    ASSERT_FALSE(recorder->cursor.empty());
    EXPECT_EQ(recorder->cursor.back().x, 110);
    // Above 80 % of the maximum force: a right click at once, and nothing when the finger lifts.
    recorder->buttons.clear();
    recorder->cursor.clear();
    send(LP::createWithForce(NGLHiLevelEvent::Began, 1, 100, 100, 0.81f, 1));
    send(LP::create(NGLHiLevelEvent::Changed, 1, 130, 100));
    send(LP::create(NGLHiLevelEvent::Ended, 1, 130, 100));
    EXPECT_EQ(recorder->buttons,
        (std::vector<Button> { { 100, 500, 3, true, false }, { 100, 500, 3, false, false } }));
    EXPECT_TRUE(recorder->cursor.empty());
    // An end without a press sends nothing.
    recorder->buttons.clear();
    send(LP::create(NGLHiLevelEvent::Ended, 1, 130, 100));
    EXPECT_TRUE(recorder->buttons.empty());
}

TEST_F(ScrollRendererTest, ButtonsPressedInTheViewAreReleasedWhereverThePointerIs)
{
    showCorner();
    // View (100, 100) is remote (100, 500) here; the view ends at x 400, and the releases come from beyond it.
    renderer->dispatchEvent(NGLMouseEvent::createButton(1, true, 100, 100));
    renderer->dispatchEvent(NGLMouseEvent::createButton(3, true, 100, 100));
    EXPECT_EQ(renderer->renderManager()->mouseCapture().get(), scroll());
    renderer->dispatchEvent(NGLMouseEvent::createButton(3, false, 450, 100));
    EXPECT_EQ(renderer->renderManager()->mouseCapture().get(), scroll()) << "the left button is still down";
    renderer->dispatchEvent(NGLMouseEvent::createButton(1, false, -20, 100));
    EXPECT_EQ(renderer->renderManager()->mouseCapture(), nullptr);
    EXPECT_EQ(recorder->buttons,
        (std::vector<Button> { { 100, 500, 1, true, true }, { 100, 500, 3, true, true }, { 450, 500, 3, false, true },
            { -20, 500, 1, false, true } }));
    // With no button held, a release outside the view is nobody's.
    recorder->buttons.clear();
    renderer->dispatchEvent(NGLMouseEvent::createButton(1, false, 450, 100));
    EXPECT_TRUE(recorder->buttons.empty());
}

TEST_F(ScrollRendererTest, AHeldButtonStopsOneFingerPans)
{
    showCorner();
    setOffset({ 400, 300 });
    send(NGLLongPressEvent::createWithForce(NGLHiLevelEvent::Began, 1, 100, 100, 0, 0));
    pan(NGLHiLevelEvent::Began, 0, 0);
    pan(NGLHiLevelEvent::Changed, 50, 0);
    EXPECT_DOUBLE_EQ(offset().x, 400);
    send(NGLLongPressEvent::create(NGLHiLevelEvent::Ended, 1, 100, 100));
    pan(NGLHiLevelEvent::Began, 0, 0);
    pan(NGLHiLevelEvent::Changed, 50, 0);
    EXPECT_DOUBLE_EQ(offset().x, 350);
    pan(NGLHiLevelEvent::Ended, 0, 0);
}

TEST_F(ScrollRendererTest, VirtualPointerStepsOnlyByWholePointsAndTheViewFollows)
{
    showCorner();
    renderer->setZoom(2);
    frame();
    renderer->setVirtualPointerMode(true, false);
    // In virtual-pointer mode a cursor position focuses the view on it and becomes the virtual pointer.
    renderer->setCursorPosition(400, 300, false);
    frame();
    EXPECT_EQ(scroll()->virtualPointerLocation().x, 400);
    EXPECT_EQ(scroll()->virtualPointerLocation().y, 300);
    EXPECT_DOUBLE_EQ(offset().x, 400);
    recorder->cursor.clear();
    pan(NGLHiLevelEvent::Began, 0, 0);
    struct Step {
        double tx, ty, v;
        double x, y;
    };
    // At zoom 2 and below 100 points a second a step needs more than 2 points of pan since the last one;
    // faster pans go further.
    for (const Step& s : { Step { 1.5, 0, 0, 400, 300 }, Step { 3, 0, 0, 401, 300 }, Step { 4, 0, 0, 401, 300 },
             Step { 5.5, 0, 0, 402, 300 }, Step { 5.5, 10, 0, 402, 295 }, Step { 7.5, 10, 1000, 405, 295 } }) {
        pan(NGLHiLevelEvent::Changed, s.tx, s.ty, s.v, s.v);
        EXPECT_EQ(scroll()->virtualPointerLocation().x, s.x) << s.tx;
        EXPECT_EQ(scroll()->virtualPointerLocation().y, s.y) << s.tx;
        EXPECT_DOUBLE_EQ(offset().x, s.x) << s.tx;
        ASSERT_FALSE(recorder->cursor.empty());
        EXPECT_EQ(recorder->cursor.back().x, int64_t(s.x)) << s.tx;
        EXPECT_EQ(recorder->cursor.back().y, 600 - int64_t(s.y)) << s.tx;
    }
    pan(NGLHiLevelEvent::Ended, 0, 0);
    EXPECT_EQ(renderer->cursorPosition().x, 405);
    EXPECT_EQ(renderer->cursorPosition().y, 305);
    // Taps land on the virtual pointer, wherever the finger is.
    auto taps = nMake<Recorder>();
    renderer->singleTapListeners.add(taps.get(), &Recorder::moved);
    send(NGLTapEvent::create(1, 1, 10, 10));
    renderer->singleTapListeners.removeAll();
    ASSERT_EQ(taps->cursor.size(), 1u);
    EXPECT_EQ(taps->cursor[0].x, 405);
    EXPECT_EQ(taps->cursor[0].y, 305);
    // So do the wheel steps of two fingers: 50 points at zoom 2 are two steps of 10.
    renderer->wheelRightListeners.add(taps.get(), &Recorder::wheel);
    send(NGLPanEvent::create(NGLHiLevelEvent::Began, 2, 10, 10, 0, 0, 0, 0));
    send(NGLPanEvent::create(NGLHiLevelEvent::Changed, 2, 10, 10, 50, 0, 0, 0));
    renderer->wheelRightListeners.removeAll();
    ASSERT_EQ(taps->cursor.size(), 2u);
    EXPECT_EQ(taps->cursor[1].x, 405);
    EXPECT_EQ(taps->cursor[1].y, 305);
    EXPECT_EQ(taps->steps, 2);
    // The pointer is limited to the content, and the view stops at the content's edge.
    pan(NGLHiLevelEvent::Began, 0, 0);
    pan(NGLHiLevelEvent::Changed, 5000, 0);
    EXPECT_EQ(scroll()->virtualPointerLocation().x, 800);
    EXPECT_DOUBLE_EQ(offset().x, 700);
    pan(NGLHiLevelEvent::Ended, 0, 0);
    // A mouse still works with absolute positions, and the mode survives it.
    recorder->cursor.clear();
    renderer->dispatchEvent(NGLMouseEvent::createMove(200, 150));
    ASSERT_EQ(recorder->cursor.size(), 1u);
    EXPECT_EQ(recorder->cursor[0].x, 700);
    EXPECT_EQ(recorder->cursor[0].y, 305);
    EXPECT_TRUE(scroll()->isVirtualPointerMode());
    // A new zoom centres the view on the virtual pointer again.
    renderer->setZoom(1);
    frame();
    EXPECT_DOUBLE_EQ(offset().x, 600);
    EXPECT_DOUBLE_EQ(offset().y, 295);
    renderer->setVirtualPointerMode(false, false);
    frame();
    EXPECT_TRUE(scroll()->currentBounces());
}

TEST_F(ScrollRendererTest, FocusSettingsAreOneShot)
{
    showCorner();
    renderer->setFocusDuration(0.5f);
    renderer->setCursorPosition(700, 100, true);
    frame();
    // Sliding there over half a second from the next frame on.
    EXPECT_TRUE(scroll()->isAnimatingProperty(ZVGLScrollRenderer::kContentOffsetKey));
    frame(0.25);
    frame(0.25);
    EXPECT_NEAR(offset().x, 400, 1e-3);
    frame(0.3);
    EXPECT_FALSE(scroll()->isAnimatingProperty(ZVGLScrollRenderer::kContentOffsetKey));
    EXPECT_DOUBLE_EQ(offset().x, 600);
    EXPECT_DOUBLE_EQ(offset().y, 450);
    // The next focus is immediate.
    renderer->setCursorPosition(100, 500, true);
    frame();
    EXPECT_FALSE(scroll()->isAnimatingProperty(ZVGLScrollRenderer::kContentOffsetKey));
    EXPECT_DOUBLE_EQ(offset().x, 200);
    EXPECT_DOUBLE_EQ(offset().y, 150);
    // Turned on animated, the virtual pointer is reported once after the next focus, in remote pixels.
    renderer->setVirtualPointerMode(true, true);
    recorder->cursor.clear();
    renderer->setCursorPosition(300, 250, false);
    frame();
    frame(0.3);
    ASSERT_EQ(recorder->cursor.size(), 1u);
    EXPECT_EQ(recorder->cursor[0].x, 300);
    EXPECT_EQ(recorder->cursor[0].y, 250);
    renderer->setCursorPosition(310, 250, false);
    frame();
    EXPECT_EQ(recorder->cursor.size(), 1u);
}

TEST_F(ScrollRendererTest, KeepContentSteadyFollowsTheFrameAnimation)
{
    showCorner();
    setOffset({ 400, 300 });
    frame();
    // Without an anchor a frame change leaves the offset to the spring back.
    {
        NRecursiveLock lock(renderer->renderManager()->mutex());
        scroll()->m_contentOffset = { 100, 300 };
        scroll()->keepContentSteady({ 0, 0, 400, 300 }, { 0, 0 });
        EXPECT_DOUBLE_EQ(scroll()->m_contentOffset.x, 100);
        scroll()->m_contentOffset = { 400, 300 };
    }
    // The frame shrinks from the top over a second; the cursor far below the anchor: the content moves by
    // the origin's change over 2z, in proportion to the animation's progress, then is clamped.
    renderer->setCursorPosition(400, 450, false);
    renderer->animateScrollFrame({ 0, 0, 400, 200 }, false, 1.0f);
    frame();
    frame(0.5);
    NRect f = scroll()->frame();
    EXPECT_GT(f.y, 0);
    EXPECT_LT(f.y, 100);
    EXPECT_NEAR(offset().y, 300 - 50 * 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(offset().x, 400);
    // The view itself stays: the other trees keep drawing over all of it.
    frame();
    NRect view = renderer->renderManager()->notifierRenderer()->viewFrame();
    EXPECT_EQ(view.height, 300);
    EXPECT_EQ(view.y, 0);
}

TEST_F(ScrollRendererTest, ScaleModeThreeKeepsContentAtTheTopOfATallerFrame)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(fb->setPhysicalSize(64, 32), 0);
    std::memset(fb->pixels(), 0xff, size_t(fb->byteSize()));
    fb->addDirtyRect({ 0, 0, 64, 32 });
    fb->setValid(true);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, 64, 32 });
    layer->setFrame({ 0, 0, 64, 32 });
    renderer->addLayer(layer);
    renderer->setBackgroundColor(NColor::colorWithRGBA(0, 0, 0, 255));
    renderer->setViewFrame(0, 0, 64, 96, 1);
    renderer->setDesktopRect(0, 0, 64, 32);
    renderer->setZoomMode(3);
    frame();
    frame();
    std::vector<uint32_t> pixels(64 * 96);
    renderer->renderManager()->stateManager()->readPixels(0, 0, 64, 96, pixels.data(), 0);
    // Rows from the bottom: the content fills the top 32 rows only.
    auto white = [&](int row) { return pixels[size_t(row) * 64 + 32] == 0xffffffffu; };
    EXPECT_TRUE(white(95));
    EXPECT_TRUE(white(64));
    EXPECT_FALSE(white(63));
    EXPECT_FALSE(white(0));
}

// A desktop of odd width and height as large as the view (a remote application's window) covers it from its first
// column and row: snapped to pixels, its centre and the view's are the same half pixel.
TEST_F(ScrollRendererTest, AnOddSizedDesktopAsLargeAsTheViewCoversItExactly)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(fb->setPhysicalSize(63, 33), 0);
    std::memset(fb->pixels(), 0xff, size_t(fb->byteSize()));
    fb->addDirtyRect({ 0, 0, 63, 33 });
    fb->setValid(true);
    auto layer = ZVGLFrameBufferLayer::create(fb);
    layer->setSourceRect({ 0, 0, 63, 33 });
    layer->setFrame({ 0, 0, 63, 33 });
    renderer->addLayer(layer);
    renderer->setBackgroundColor(NColor::colorWithRGBA(0, 0, 0, 255));
    renderer->setViewFrame(0, 0, 63, 33, 1);
    renderer->setDesktopRect(0, 0, 63, 33);
    frame();
    frame();
    std::vector<uint32_t> pixels(63 * 33);
    renderer->renderManager()->stateManager()->readPixels(0, 0, 63, 33, pixels.data(), 0);
    std::vector<int> uncovered;
    for (int i = 0; i < 63 * 33; ++i) {
        if (pixels[size_t(i)] != 0xffffffffu)
            uncovered.push_back(i);
    }
    ASSERT_TRUE(uncovered.empty()) << uncovered.size() << " pixels show the background, the first at column "
                                   << uncovered[0] % 63 << ", row " << uncovered[0] / 63 << " from the bottom";
}

TEST_F(ScrollRendererTest, KeepContentSteadyCases)
{
    showCorner();
    struct Case {
        const char* name;
        bool keep;
        NRect start, end;
        double progress, cursorY;
        NRect to;
        NPoint expected;
    };
    const NRect full { 0, 0, 400, 300 }, lower { 0, 100, 400, 200 };
    for (const Case& c : {
             // Covering content follows the frame's origin, unclamped.
             Case { "covering", true, full, full, 1, 300, { 0, -60, 400, 300 }, { 400, 270 } },
             // The cursor near the anchor: the anchor moves to the cursor, no change.
             Case { "near cursor", false, full, lower, 1, 300, lower, { 400, 300 } },
             // The cursor above the anchor: the content moves the other way.
             Case { "cursor above", false, full, lower, 1, 150, lower, { 400, 350 } },
             // The cursor below: by the origin's change over 2z.
             Case { "cursor below", false, full, lower, 0.5, 450, lower, { 400, 275 } },
             // Too far from the anchor: only the clamp.
             Case { "far cursor", false, full, lower, 1, 590, lower, { 400, 300 } },
         }) {
        NRecursiveLock lock(renderer->renderManager()->mutex());
        scroll()->m_contentOffset = { 400, 300 };
        scroll()->setKeepContentSteady(c.keep);
        scroll()->m_frameStart = c.start;
        scroll()->m_frameEnd = c.end;
        scroll()->m_frameProgress = c.progress;
        scroll()->keepContentSteady(c.to, { 400, c.cursorY });
        EXPECT_DOUBLE_EQ(scroll()->m_contentOffset.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(scroll()->m_contentOffset.y, c.expected.y) << c.name;
    }
}

} // namespace
