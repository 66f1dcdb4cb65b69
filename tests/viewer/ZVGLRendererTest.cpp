// The viewer's renderer on llvmpipe: fit and zoom limits, the view-to-remote mapping, the zoom reset on a new
// desktop, edge scrolling, the layers' filter by zoom, the cursor across a desktop origin, and the holder's
// listeners outside its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "ngl/NGLEvent.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/opengl/NGLOpenGLContext.h"
#include "ngl/widgets/NGLGestureRecognizers.h"
#include "session/RFBFramebuffer.h"
#include "tests/viewer/ViewerRendererTestSupport.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLViewRenderer.h"
#include "viewer/ZVGLViewRendererHolder.h"

namespace {

class Recorder : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)
    void cursorMoved(int64_t x, int64_t y) { moved.push_back({ x, y }); }
    std::vector<NIntPoint> moved;
};

class RendererTest : public viewertest::AttachedRendererTest {
protected:
    void TearDown() override
    {
        if (renderer != nullptr)
            renderer->cursorMovedListeners.removeAll();
        AttachedRendererTest::TearDown();
        fb = nullptr;
    }
    void frame() { drawFrame(); }
    void show(double w, double h, int64_t dx, int64_t dy, int64_t dw, int64_t dh)
    {
        renderer->setViewFrame(0, 0, w, h, 1);
        renderer->setDesktopRect(dx, dy, dw, dh);
        frame();
        frame();
    }
    ZVGLScrollRenderer* scroll() { return renderer->scrollRenderer(); }
    void setZoomAndOffset(float zoom, NPoint offset)
    {
        NRecursiveLock lock(renderer->renderManager()->mutex());
        scroll()->m_zoomScale = zoom;
        scroll()->m_contentOffset = offset;
    }
    NSmartPtr<RFBFramebuffer> fb;
};

TEST_F(RendererTest, FitScaleFollowsViewDesktopAndMode)
{
    show(800, 600, 0, 0, 1600, 900);
    EXPECT_FLOAT_EQ(renderer->fitZoom(), 0.5f);
    EXPECT_FLOAT_EQ(renderer->zoom(), 0.5f);
    EXPECT_FLOAT_EQ(renderer->minimumZoom(), 0.5f);
    EXPECT_FLOAT_EQ(renderer->maximumZoom(), 2.0f);
    // One finger pans only in scale mode 0.
    auto hasPanRecognizer = [this] {
        NArray* list = scroll()->recognizers();
        return list != nullptr && list->containsObject(renderer->panRecognizer());
    };
    EXPECT_TRUE(hasPanRecognizer());
    renderer->setZoomMode(3);
    EXPECT_FALSE(hasPanRecognizer());
    frame();
    EXPECT_FLOAT_EQ(renderer->fitZoom(), 1.0f);
    EXPECT_FLOAT_EQ(renderer->zoom(), 1.0f);
    // A minimum zoom is ignored outside scale mode 0.
    renderer->setMinimumZoom(0.25f);
    frame();
    EXPECT_FLOAT_EQ(renderer->minimumZoom(), 1.0f);
}

TEST_F(RendererTest, ViewTooNarrowIsNotLaidOut)
{
    show(0.5, 600, 0, 0, 1600, 900);
    EXPECT_FLOAT_EQ(renderer->fitZoom(), 0.0f);
}

TEST_F(RendererTest, ViewPointsMapToRemotePixels)
{
    show(800, 600, 10, 20, 2000, 1000);
    setZoomAndOffset(2, { 100, 50 });
    NIntPoint remote = renderer->viewToRemote(400, 300);
    EXPECT_EQ(remote.x, 110);
    EXPECT_EQ(remote.y, 970);
    NPoint back = renderer->remoteToView(110, 970);
    EXPECT_DOUBLE_EQ(back.x, 400);
    EXPECT_DOUBLE_EQ(back.y, 300);
    // Stretched to the frame, the frame's top-left corner is the desktop's origin.
    renderer->setZoomMode(2);
    frame();
    remote = renderer->viewToRemote(0, 600);
    EXPECT_EQ(remote.x, 10);
    EXPECT_EQ(remote.y, 20);
}

TEST_F(RendererTest, NewDesktopResetsZoomToFit)
{
    show(800, 600, 0, 0, 1600, 900);
    renderer->zoomOneToOne(false);
    frame();
    EXPECT_FLOAT_EQ(renderer->zoom(), 1.0f);
    renderer->setDesktopRect(0, 0, 1600, 900);
    frame();
    EXPECT_FLOAT_EQ(renderer->zoom(), 0.5f);
}

TEST_F(RendererTest, PointerNearAnEdgeScrollsFifteenPointsAFrame)
{
    show(400, 300, 0, 0, 1600, 1200);
    renderer->zoomOneToOne(false);
    frame();
    scroll()->setEdgeScrollEnabled(true);
    NRecursiveLock lock(renderer->renderManager()->mutex());
    // Entering across the right edge: blocked while the pointer stays in that band.
    scroll()->handleEvent(NGLHoverEvent::create(NGLHoverEvent::Entered, 395, 150));
    renderer->dispatchEvent(NGLMouseEvent::createMove(395, 150));
    double x0 = scroll()->m_contentOffset.x;
    frame();
    renderer->dispatchEvent(NGLMouseEvent::createMove(390, 150));
    frame();
    EXPECT_EQ(scroll()->m_contentOffset.x, x0);
    // Out of every band, then 30 points from the left edge: (1 - 30/60) x 30 = 15 points a frame at zoom 1.
    renderer->dispatchEvent(NGLMouseEvent::createMove(200, 150));
    frame();
    renderer->dispatchEvent(NGLMouseEvent::createMove(30, 150));
    frame();
    EXPECT_DOUBLE_EQ(scroll()->m_contentOffset.x, x0 - 15);
    frame();
    EXPECT_DOUBLE_EQ(scroll()->m_contentOffset.x, x0 - 30);
    // Until the content's edge: the offset stops at half the frame.
    for (int i = 0; i < 100; ++i)
        frame();
    EXPECT_DOUBLE_EQ(scroll()->m_contentOffset.x, 200);
    EXPECT_FALSE(scroll()->canScrollBy({ 15, 0 }));
}

TEST_F(RendererTest, LayersFilterSmoothOnlyOffWholeZooms)
{
    fb = viewertest::greyFrameBuffer(64, 64);
    auto layer = viewertest::frameBufferLayer(fb, 64, 64);
    renderer->addLayer(layer);
    show(64, 64, 0, 0, 64, 64);
    struct Case {
        float zoom;
        int32_t filter;
    };
    for (Case c : { Case { 1.0f, NGLTexture::kFilterPoint }, Case { 1.5f, NGLTexture::kFilterLinear },
             Case { 2.0f, NGLTexture::kFilterPoint } }) {
        setZoomAndOffset(c.zoom, { 32, 32 });
        frame();
        ASSERT_NE(layer->tiledSprite(), nullptr);
        EXPECT_EQ(layer->tiledSprite()->filter(), c.filter) << c.zoom;
    }
}

TEST_F(RendererTest, CursorKeepsRemoteCoordinatesAcrossADesktopOrigin)
{
    show(800, 600, 100, 50, 800, 600);
    auto recorder = nMake<Recorder>();
    renderer->cursorMovedListeners.add(recorder.get(), &Recorder::cursorMoved);
    auto& moved = recorder->moved;
    renderer->setCursorPosition(300, 200, false);
    EXPECT_EQ(renderer->cursorPosition().x, 300);
    EXPECT_EQ(renderer->cursorPosition().y, 200);
    renderer->moveCursorBy(5, -5);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].x, 305);
    EXPECT_EQ(moved[0].y, 195);
    EXPECT_EQ(renderer->cursorPosition().x, 305);
    EXPECT_EQ(renderer->cursorPosition().y, 195);
}

TEST_F(RendererTest, IdleFrameDrawsNothingUnlessContinuous)
{
    show(200, 100, 0, 0, 200, 100);
    renderer->renderManager()->flushMainThreadTransactions();
    EXPECT_EQ(renderer->renderFrame(), 0);
    renderer->setContinuousRendering(true);
    EXPECT_EQ(renderer->renderFrame(), 1);
    EXPECT_TRUE(renderer->renderManager()->needsRender());
}

class SetUpCounter : public NObject {
    N_CLASS_NAME(SetUpCounter)
public:
    N_QUERY_INTERFACE(NObject)
    void ran() { ++runs; }
    int runs = 0;
};

// The frame set-up runs in the frame after a change of the view or its scale, never in the others; the viewport
// is the view in pixels, and comes back by itself after a host forgot the cached state.
TEST_F(RendererTest, FrameSetUpFollowsTheViewAndItsScale)
{
    NGLRenderManager* manager = renderer->renderManager();
    NGLStateManager* sm = manager->stateManager();
    NGLNotifierRenderer* top = manager->notifierRenderer();
    auto counter = nMake<SetUpCounter>();
    manager->m_rootCallbacks.add(counter.get(), &SetUpCounter::ran);
    auto viewport = [sm] {
        int32_t v[4] = {};
        sm->getViewport(&v[0], &v[1], &v[2], &v[3]);
        return NRect { double(v[0]), double(v[1]), double(v[2]), double(v[3]) };
    };
    auto expectRect = [](const NRect& got, const NRect& want, const char* what) {
        EXPECT_EQ(got.x, want.x) << what;
        EXPECT_EQ(got.y, want.y) << what;
        EXPECT_EQ(got.width, want.width) << what;
        EXPECT_EQ(got.height, want.height) << what;
    };
    renderer->setViewFrame(0, 0, 200, 100, 2);
    renderer->setDesktopRect(0, 0, 400, 200);
    frame();
    EXPECT_EQ(counter->runs, 1);
    expectRect(viewport(), { 0, 0, 400, 200 }, "viewport at scale 2");
    expectRect(top->contentFrame(), { 0, 0, 400, 200 }, "content frame");
    expectRect(top->viewFrame(), { 0, 0, 200, 100 }, "view frame");
    frame();
    frame();
    EXPECT_EQ(counter->runs, 1);
    // Only the backing scale: the points stay, the pixels follow.
    renderer->setContentScale(1);
    frame();
    EXPECT_EQ(counter->runs, 2);
    EXPECT_EQ(manager->contentScale(), 1.0f);
    expectRect(viewport(), { 0, 0, 200, 100 }, "viewport at scale 1");
    expectRect(top->viewFrame(), { 0, 0, 200, 100 }, "view frame at scale 1");
    renderer->refreshNotifierFrame();
    frame();
    EXPECT_EQ(counter->runs, 3);
    expectRect(top->contentFrame(), { 0, 0, 200, 100 }, "content frame refreshed");
    // A host that shares the context resets the cache before it draws: an idle frame brings the viewport back,
    // and a capture still finds it.
    sm->resetState();
    EXPECT_EQ(renderer->renderFrame(), 0);
    expectRect(viewport(), { 0, 0, 200, 100 }, "viewport after a reset");
    EXPECT_EQ(counter->runs, 3);
    sm->resetState();
    renderer->renderFrame();
    NSmartPtr<NBitmap> shot = renderer->captureScreenshot(400, 200);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->size().width, 400);
    manager->m_rootCallbacks.removeTarget(counter.get());
}

// A capture of no given size is drawn at the zoom in pixels, never above the desktop's own pixels; one of a given
// size keeps the desktop's shape; an empty desktop gives none.
TEST_F(RendererTest, CaptureSizesFollowZoomScaleAndRequest)
{
    renderer->setViewFrame(0, 0, 400, 300, 2);
    renderer->setDesktopRect(0, 0, 1600, 1000);
    frame();
    ASSERT_FLOAT_EQ(renderer->zoom(), 0.25f);
    struct Case {
        float zoom;
        int64_t width, height, wantWidth, wantHeight;
    };
    // At the fit zoom of 0.25 on a display of scale 2 the picture has half the desktop's pixels; at zoom 3 it
    // has them all, no more; a given size keeps the desktop's shape.
    for (Case c : { Case { 0.25f, 0, 0, 800, 500 }, Case { 3, 0, 0, 1600, 1000 }, Case { 3, 100, 100, 100, 62 },
             Case { 3, 640, 100, 160, 100 } }) {
        renderer->zoomTo(false, false, c.zoom);
        frame();
        ASSERT_FLOAT_EQ(renderer->zoom(), c.zoom);
        NSmartPtr<NBitmap> shot = renderer->captureScreenshot(c.width, c.height);
        ASSERT_NE(shot, nullptr) << c.zoom << " " << c.width;
        EXPECT_EQ(shot->size().width, c.wantWidth) << c.zoom << " " << c.width;
        EXPECT_EQ(shot->size().height, c.wantHeight) << c.zoom << " " << c.width;
    }
    renderer->setDesktopRect(0, 0, 0, 0);
    EXPECT_EQ(renderer->captureScreenshot(0, 0), nullptr);
}

// A remote screen whose bitmap runs a hook once, when the next upload has read its pixels: where a decoder on the
// session's thread finishes a rectangle while the frame uploads the one before.
class UploadRaceBitmap : public NBitmapGeneric {
public:
    std::function<void()> afterRead;
    void unlock() override
    {
        NBitmapGeneric::unlock();
        if (afterRead) {
            auto hook = std::move(afterRead);
            afterRead = nullptr;
            hook();
        }
    }
};

void fillGrey(NBitmap* bitmap, uint8_t level)
{
    NIntSize size = bitmap->size();
    const uint32_t pixel = 0xFF000000u | uint32_t(level) << 16 | uint32_t(level) << 8 | level;
    for (int64_t y = 0; y < size.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bitmap->rowAddress(y));
        std::fill(row, row + size.width, pixel);
    }
}

// The remote screen's rectangles that arrive while a frame uploads the last ones are drawn by a later frame: the
// screen may not change again, so a rectangle marked clean without being uploaded would stay stale for good.
TEST_F(RendererTest, RectanglesDecodedDuringAnUploadAreDrawnNext)
{
    auto bitmap = nMake<UploadRaceBitmap>();
    bitmap->setFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(bitmap->setSize(64, 64), 0);
    fillGrey(bitmap, 0x80);
    fb = RFBFramebuffer::create(kRFBFramebufferLentBitmap);
    ASSERT_EQ(fb->setBitmap(bitmap), 0);
    fb->addDirtyRect({ 0, 0, 64, 64 });
    fb->setValid(true);
    renderer->addLayer(viewertest::frameBufferLayer(fb, 64, 64));
    show(64, 64, 0, 0, 64, 64);
    auto shown = [this] {
        uint32_t value = 0;
        renderer->renderManager()->stateManager()->readPixels(32, 32, 1, 1, &value, 0);
        return value & 0xFFu;
    };
    EXPECT_EQ(shown(), 0x80u);
    // The next rectangle is decoded; the one after it lands while the frame uploads the first.
    fillGrey(bitmap, 0x20);
    fb->addDirtyRect({ 0, 0, 64, 64 });
    bitmap->afterRead = [this, bitmap = bitmap.get()] {
        fillGrey(bitmap, 0xE0);
        fb->addDirtyRect({ 0, 16, 64, 32 });
    };
    frame();
    ASSERT_EQ(bitmap->afterRead, nullptr) << "the frame uploaded nothing";
    frame();
    frame();
    EXPECT_EQ(shown(), 0xE0u);
}

// A capture while the frame set-up of a new view frame is still to come: the capture draws at its own size into
// its own target, and the view's next frame draws where the view is again.
TEST_F(RendererTest, CaptureBeforeAPendingFrameSetUpKeepsItsOwnTarget)
{
    // The remote screen's left half dark, its right half light.
    fb = viewertest::greyFrameBuffer(64, 64);
    for (int64_t y = 0; y < 64; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(fb->pixels() + y * fb->bytesPerRow());
        std::fill(row, row + 32, 0xFF202020u);
        std::fill(row + 32, row + 64, 0xFFE0E0E0u);
    }
    renderer->addLayer(viewertest::frameBufferLayer(fb, 64, 64));
    show(64, 64, 0, 0, 64, 64);
    NGLStateManager* sm = renderer->renderManager()->stateManager();
    auto level = [sm](int32_t x, int32_t y) {
        uint32_t value = 0;
        sm->readPixels(x, y, 1, 1, &value, 0);
        return value & 0xFFu;
    };
    ASSERT_EQ(level(48, 32), 0xE0u);
    // The host lays the view out again and captures before its next frame, as a thumbnail does.
    renderer->setViewFrame(0, 0, 64, 64, 1);
    renderer->renderManager()->flushMainThreadTransactions();
    NSmartPtr<NBitmap> shot = renderer->captureScreenshot(32, 32);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->size().width, 32);
    // Top-down RGBA rows: the right half is the light one.
    const uint8_t* row = shot->rowAddress(16);
    EXPECT_EQ(row[4 * 24], 0xE0u) << "the capture's right half";
    EXPECT_EQ(row[4 * 8], 0x20u) << "the capture's left half";
    drawFrame();
    EXPECT_EQ(level(48, 32), 0xE0u) << "the view after the capture";
    EXPECT_EQ(level(16, 32), 0x20u) << "the view after the capture";
}

TEST(RendererPanelTest, PanelSitsAtTheBottomCentre)
{
    struct Case {
        NRect view;
        double hint;
        NRect frame;
    };
    for (const Case& c : { Case { { 0, 0, 400, 300 }, 500, { 16, 16, 368, 40 } },
             Case { { 0, 0, 400, 300 }, 101, { 150, 16, 101, 40 } },
             Case { { 10, 20, 800, 600 }, 300, { 260, 36, 300, 40 } } }) {
        NRect frame = ZVGLViewRenderer::panelFrame(c.view, c.hint, 40);
        EXPECT_EQ(frame.x, c.frame.x) << c.hint;
        EXPECT_EQ(frame.y, c.frame.y) << c.hint;
        EXPECT_EQ(frame.width, c.frame.width) << c.hint;
        EXPECT_EQ(frame.height, c.frame.height) << c.hint;
    }
}

class Listener : public NObject {
    N_CLASS_NAME(Listener)
public:
    N_QUERY_INTERFACE(NObject)
    // Another thread asks the holder while this listener runs: it would wait for ever under the holder's lock.
    void added(MZVPRenderer*)
    {
        auto asked = std::async(std::launch::async, [this] { return holder->desktopRect().width; });
        answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (answered)
            asked.get();
    }
    ZVGLViewRendererHolder* holder = nullptr;
    bool answered = false;
};

TEST(RendererHolderTest, ListenersRunWithoutTheLock)
{
    auto holder = ZVGLViewRendererHolder::create();
    ASSERT_NE(holder, nullptr);
    auto listener = nMake<Listener>();
    listener->holder = holder;
    holder->rendererAddedListeners.add(listener.get(), &Listener::added);
    EXPECT_EQ(holder->context(), nullptr);
    EXPECT_EQ(holder->renderers()->count(), 0u);
    EXPECT_EQ(holder->contextStatus(), 0);
    EXPECT_TRUE(listener->answered);
    EXPECT_EQ(holder->renderers()->count(), 1u);
    holder->rendererAddedListeners.removeAll();
}

} // namespace
