// The remote window model: layer kinds, restore after maximise, the deferred local move, what reaches the
// renderer when it attaches, the one-time switch to video and the shared framebuffer's bracket.
#include "viewer/remotewindow/ZVWindow.h"

#include <future>
#include <gtest/gtest.h>

#include "RemoteWindowFakes.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLVideoLayer.h"

namespace {

using remotewindowtest::RecordingRenderer;
using remotewindowtest::videoFrames;
using remotewindowtest::videoSample;

// The four fields are compared one by one with EXPECT, so a wrong rectangle reports every
// differing field and the test goes on. A failure names a line in this helper, not the caller's,
// which is why the table-driven callers add a SCOPED_TRACE.
void expectRect(const NIntRect& r, int64_t x, int64_t y, int64_t w, int64_t h)
{
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
}

// The size is checked with EXPECT because gtest's ASSERT macros return without a value and so
// don't compile in a function that returns one. A failed allocation therefore shows as a test
// failure while the framebuffer is still handed back.
NSmartPtr<RFBFramebuffer> framebuffer(int64_t w, int64_t h)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    EXPECT_EQ(fb->setPhysicalSize(w, h), 0);
    return fb;
}

// The desktop and the layer over it that a shared window draws from. The order of the members
// matters: desktopLayer is initialised from desktop, so desktop must be declared first.
struct Session {
    NSmartPtr<RFBFramebuffer> desktop = framebuffer(1920, 1080);
    NSmartPtr<ZVGLFrameBufferLayer> desktopLayer = ZVGLFrameBufferLayer::create(desktop);

    // With both flags false the window gets a shared layer and answers the desktop's framebuffer
    // instead of one of its own.
    NSmartPtr<ZVWindow> sharedWindow(uint32_t id = 7)
    {
        return ZVWindow::create(id, desktop, desktopLayer, false, false, 1.0f);
    }
};

// Runs through the four combinations of the two flags. The own framebuffer is 300 x 200 and the
// desktop 1920 x 1080, so the desktopSize checks also tell which of the two the window was built
// on.
TEST(ZVWindow, CreateChoosesTheLayerKindAndAnswersItsFramebuffer)
{
    Session session;
    auto own = framebuffer(300, 200);
    struct Case {
        bool ownFramebuffer, videoAlpha;
        bool isVideoAlpha, isShared;
        // A plain pointer is enough here, since session and own outlive the table.
        RFBFramebuffer* expected;
    } cases[] = {
        { false, false, false, true, session.desktop },
        { true, false, false, false, own },
        { true, true, true, false, own },
        { false, true, true, false, own },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ownFramebuffer << c.videoAlpha);
        // Either flag brings the window's own framebuffer with it. In the last row videoAlpha
        // alone is set, and the window must still answer own and not the desktop.
        RFBFramebuffer* given = c.ownFramebuffer || c.videoAlpha ? own.get() : session.desktop.get();
        auto window = ZVWindow::create(42, given, session.desktopLayer, c.ownFramebuffer, c.videoAlpha, 2.0f);
        ASSERT_NE(window->layer(), nullptr);
        EXPECT_EQ(queryInterfaceAs<MZVPVideoAlphaLayer>(window->layer().get()) != nullptr, c.isVideoAlpha);
        EXPECT_EQ(queryInterfaceAs<MZVPSharedLayer>(window->layer().get()) != nullptr, c.isShared);
        EXPECT_EQ(window->framebuffer().get(), c.expected);
        EXPECT_EQ(window->desktopSize().width, given->size().width);
        EXPECT_EQ(window->desktopSize().height, given->size().height);
        EXPECT_EQ(window->windowId(), 42u);
        EXPECT_EQ(window->scale(), 2.0f);
        EXPECT_EQ(window->hostSyncState(), kZVWindowHostInSync);
        EXPECT_STREQ(window->className(), "ZVWindow");
        EXPECT_EQ(queryInterfaceAs<ZVWindow>(window.get()), window.get());
    }
}

// setMoving(true) on a shown window saves its frame, here 100, 50, 800 x 600. The drag of the
// maximised window must not overwrite that size, or the window would come back at 1920 x 1040.
TEST(ZVWindow, RestoreDuringDragTakesTheLastOriginWithTheSizeFromBeforeTheMaximise)
{
    Session session;
    auto window = session.sharedWindow();
    window->setShowState(kZVWindowShown);
    window->setFrame({ 100, 50, 800, 600 });
    EXPECT_FALSE(window->setMoving(true));
    EXPECT_FALSE(window->setMoving(false));
    expectRect(window->restoreFrame(), 100, 50, 800, 600);

    EXPECT_FALSE(window->setShowState(kZVWindowMaximized));
    window->setFrame({ 0, 0, 1920, 1040 });
    // The user drags the maximised window: the server restores it at the start of the drag.
    EXPECT_FALSE(window->setMoving(true));
    // During a drag the change to shown answers false and leaves the frame alone, because the
    // restore is put off until the drag ends.
    EXPECT_FALSE(window->setShowState(kZVWindowShown));
    EXPECT_TRUE(window->isRestorePending());
    expectRect(window->frame(), 0, 0, 1920, 1040);
    window->setFrame({ 300, 10, 1920, 1040 });
    // Each frame reported while the restore is pending moves the saved origin but keeps the saved
    // size, so 340, 20 joins 800 x 600 in restoreFrame while frame still has the maximised size.
    window->setFrame({ 340, 20, 1920, 1040 });
    expectRect(window->frame(), 340, 20, 1920, 1040);
    expectRect(window->restoreFrame(), 340, 20, 800, 600);

    // True tells the caller that ending the drag changed the frame, which is now the saved one.
    EXPECT_TRUE(window->setMoving(false));
    expectRect(window->frame(), 340, 20, 800, 600);
    EXPECT_FALSE(window->isRestorePending());
}

// The drag ends with its top at y = -30, so the restore stays pending and the frame keeps the
// maximised size.
TEST(ZVWindow, RestoreWaitsWhileTheSavedFrameIsAboveTheDesktop)
{
    Session session;
    auto window = session.sharedWindow();
    window->setShowState(kZVWindowShown);
    window->setFrame({ 100, 50, 800, 600 });
    window->setMoving(true);
    window->setMoving(false);
    window->setShowState(kZVWindowMaximized);
    window->setMoving(true);
    window->setShowState(kZVWindowShown);
    window->setFrame({ 200, -30, 1920, 1040 });
    EXPECT_FALSE(window->setMoving(false));
    EXPECT_TRUE(window->isRestorePending());
    expectRect(window->frame(), 200, -30, 1920, 1040);
    // The next drag saves the frame at its start again; its end, on the desktop, applies the pending restore.
    window->setMoving(true);
    // The window already counts as shown, so this second drag saves the current 1920 x 1040 over
    // the earlier 800 x 600. That is why the restore at the end leaves the size as it is and takes
    // the last origin, 200, 15.
    expectRect(window->restoreFrame(), 200, -30, 1920, 1040);
    window->setFrame({ 200, 15, 1920, 1040 });
    EXPECT_TRUE(window->setMoving(false));
    EXPECT_FALSE(window->isRestorePending());
    expectRect(window->frame(), 200, 15, 1920, 1040);
}

// Outside a drag, setShowState restores at once and answers true only for maximised to shown. A
// saved frame without area, such as 300 x 0, also answers true but is not applied, so the window
// stays at 1920 x 1040. A state the window doesn't know is stored as given and restores nothing.
TEST(ZVWindow, ShowStateChangesAnswerWhetherTheFrameWasRestored)
{
    struct Case {
        const char* name;
        NIntRect saved;
        int32_t from, to;
        bool restored;
        NIntRect frameAfter;
    } cases[] = {
        { "restore from maximised", { 10, 20, 300, 200 }, kZVWindowMaximized, kZVWindowShown, true,
            { 10, 20, 300, 200 } },
        { "empty saved frame", { 0, 0, 0, 0 }, kZVWindowMaximized, kZVWindowShown, true, { 0, 0, 1920, 1040 } },
        { "saved frame one pixel high", { 5, 5, 300, 0 }, kZVWindowMaximized, kZVWindowShown, true,
            { 0, 0, 1920, 1040 } },
        { "minimised to shown", { 10, 20, 300, 200 }, kZVWindowMinimized, kZVWindowShown, false, { 0, 0, 1920, 1040 } },
        { "maximised to minimised", { 10, 20, 300, 200 }, kZVWindowMaximized, kZVWindowMinimized, false,
            { 0, 0, 1920, 1040 } },
        { "maximised to hidden", { 10, 20, 300, 200 }, kZVWindowMaximized, kZVWindowHidden, false,
            { 0, 0, 1920, 1040 } },
        { "unknown state", { 10, 20, 300, 200 }, kZVWindowMaximized, 9, false, { 0, 0, 1920, 1040 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each row, since the show state and the saved frame would otherwise
        // carry over into the next.
        Session session;
        auto window = session.sharedWindow();
        window->setShowState(kZVWindowShown);
        window->setFrame(c.saved);
        // An empty drag is what puts c.saved into the restore frame. It has to come before the
        // change to c.from and the 1920 x 1040 frame, which then differs from the saved one and
        // makes a restore visible.
        window->setMoving(true);
        window->setMoving(false);
        window->setShowState(c.from);
        window->setFrame({ 0, 0, 1920, 1040 });
        EXPECT_EQ(window->setShowState(c.to), c.restored);
        EXPECT_EQ(window->showState(), c.to);
        const NIntRect& f = c.frameAfter;
        expectRect(window->frame(), f.x, f.y, f.width, f.height);
    }
}

// takeZOrderDirty reads the mark and clears it, so a second call answers false. A new window
// starts marked, hence the first take before the state changes; showing it sets no mark, hiding it
// does.
TEST(ZVWindow, HidingMarksTheStackingForRefresh)
{
    Session session;
    auto window = session.sharedWindow();
    EXPECT_TRUE(window->takeZOrderDirty());
    EXPECT_FALSE(window->takeZOrderDirty());
    window->setShowState(kZVWindowShown);
    EXPECT_FALSE(window->takeZOrderDirty());
    window->setShowState(kZVWindowHidden);
    EXPECT_TRUE(window->takeZOrderDirty());
    EXPECT_FALSE(window->takeZOrderDirty());
}

// One positive side is enough, and the sides are not summed: -7, 0, 3, 0 adds up to -4 and still
// counts. Negative values are kept and answered as they were given.
TEST(ZVWindow, MarginsCountOnlyWhenPositive)
{
    struct Case {
        int32_t left, right, bottom, top;
        bool has;
    } cases[] = {
        { 0, 0, 0, 0, false },
        { -1, -5, -2, -3, false },
        { 0, 0, 0, 1, true },
        { 7, 7, 7, 0, true },
        { -7, 0, 3, 0, true },
    };
    Session session;
    auto window = session.sharedWindow();
    for (const Case& c : cases) {
        window->setMargins(c.left, c.right, c.bottom, c.top);
        EXPECT_EQ(window->hasMargins(), c.has) << c.left << " " << c.right << " " << c.bottom << " " << c.top;
        ZVWindowMargins m = window->margins();
        EXPECT_EQ(m.left, c.left);
        EXPECT_EQ(m.right, c.right);
        EXPECT_EQ(m.bottom, c.bottom);
        EXPECT_EQ(m.top, c.top);
    }
}

// Follows a local frame from waiting, through apply requested, to in sync. setLocalFrame answers
// true when the frame can be applied right away, and false when it has to wait or is unchanged.
TEST(ZVWindow, LocalFrameWaitsForContentThenIsAppliedOnce)
{
    Session session;
    auto window = session.sharedWindow();
    // Starts as true so that the check after beginRender proves the call resets it even when it
    // draws nothing.
    bool apply = true;
    // No renderer: nothing is drawn and the frame waits.
    EXPECT_FALSE(window->beginRender(apply));
    EXPECT_FALSE(apply);
    EXPECT_FALSE(window->setLocalFrame({ 10, 20, 300, 200 }));
    EXPECT_EQ(window->hostSyncState(), kZVWindowHostWaiting);
    // The same frame again changes nothing.
    EXPECT_FALSE(window->setLocalFrame({ 10, 20, 300, 200 }));
    EXPECT_EQ(window->hostSyncState(), kZVWindowHostWaiting);

    auto renderer = RecordingRenderer::create();
    window->setRenderer(renderer.get());
    EXPECT_FALSE(window->beginRender(apply));
    EXPECT_FALSE(window->takePendingLocalFrame());

    renderer->ready = true;
    // A ready renderer alone doesn't release the frame. beginRender has to see the ready content
    // first and ask for the move through apply; until then there is nothing to take.
    EXPECT_FALSE(window->takePendingLocalFrame());
    EXPECT_TRUE(window->beginRender(apply));
    EXPECT_TRUE(apply);
    EXPECT_EQ(window->hostSyncState(), kZVWindowHostApplyRequested);
    // Until the main thread applied it, nothing more is drawn.
    EXPECT_FALSE(window->beginRender(apply));
    EXPECT_FALSE(apply);
    EXPECT_TRUE(window->takePendingLocalFrame());
    // Taking the frame clears the request, so the move can't be applied twice.
    EXPECT_FALSE(window->takePendingLocalFrame());
    EXPECT_EQ(window->hostSyncState(), kZVWindowHostInSync);
    EXPECT_TRUE(window->beginRender(apply));
    EXPECT_FALSE(apply);

    // Ready content takes a new frame at once.
    EXPECT_TRUE(window->setLocalFrame({ 15, 20, 300, 200 }));
    EXPECT_EQ(window->hostSyncState(), kZVWindowHostInSync);
    EXPECT_FALSE(window->setLocalFrame({ 15, 20, 300, 200 }));
    expectRect(window->localFrame(), 15, 20, 300, 200);
}

// What is set before a renderer exists is kept in the window and handed over by setRenderer: the
// view rectangle, the transparency and the video frames.
TEST(ZVWindow, ViewRectangleAndVideoBeforeAnyViewReachTheRendererWhenItAttaches)
{
    auto own = framebuffer(400, 300);
    auto window = ZVWindow::create(3, own, nullptr, true, false, 1.0f);
    window->setHasAlpha(true);
    window->setRendererFrame({ 0, 0, 400, 300 });
    expectRect(window->pendingViewFrame(), 0, 0, 400, 300);
    auto first = videoSample(1), second = videoSample(2), third = videoSample(3);
    window->pushVideoFrames(videoFrames({ first }));
    window->pushVideoFrames(videoFrames({ second, third }));
    ASSERT_NE(window->pendingVideoFrames(), nullptr);
    // The pending batch is replaced, not extended: the second push of two samples drops the first
    // one, so the count is 2 and not 3.
    EXPECT_EQ(window->pendingVideoFrames()->count(), 2u);

    auto renderer = RecordingRenderer::create();
    window->setRenderer(renderer.get());
    expectRect(renderer->desktop, 0, 0, 400, 300);
    EXPECT_EQ(renderer->transparent, std::vector<bool> { true });
    EXPECT_EQ(renderer->fits, 1);
    EXPECT_EQ(window->pendingVideoFrames(), nullptr);
    // The window was created without video alpha, so attaching with frames pending has also
    // switched its layer. The new layer takes the window's own framebuffer as its alpha source.
    auto* video = queryInterfaceAs<ZVGLVideoAlphaLayer>(window->layer().get());
    ASSERT_NE(video, nullptr);
    auto queued = video->queuedSamples();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].get(), second.get());
    EXPECT_EQ(queued[1].get(), third.get());
    EXPECT_EQ(video->alphaFrameBuffer().get(), own.get());
    ASSERT_EQ(renderer->current.size(), 1u);
    EXPECT_EQ(renderer->current[0].get(), window->layer().get());
}

// The switch must not move the picture, so the video layer takes over the source rectangle and the
// frame of the layer it replaces.
TEST(ZVWindow, FirstVideoFramesSwitchTheLayerOnceKeepingWhatItShows)
{
    Session session;
    auto window = session.sharedWindow();
    auto renderer = RecordingRenderer::create();
    window->setRenderer(renderer.get());
    EXPECT_EQ(renderer->fits, 0);
    window->setRendererFrame({ 100, 50, 800, 600 });
    expectRect(renderer->desktop, 0, 0, 800, 600);
    // Holding a reference keeps the replaced layer alive, so its pointer can still be compared
    // after the switch.
    NSmartPtr<ZVPLayer> shared = window->layer();
    // The view's rectangle is in desktop coordinates: its origin 100, 50 goes into the source
    // rectangle, while the layer's own frame starts at 0, 0 with the same size.
    expectRect(shared->sourceRect(), 100, 50, 800, 600);
    expectRect(shared->frame(), 0, 0, 800, 600);

    auto a = videoSample(1), b = videoSample(2);
    window->pushVideoFrames(videoFrames({ a }));
    NSmartPtr<ZVPLayer> video = window->layer();
    ASSERT_NE(queryInterfaceAs<ZVGLVideoAlphaLayer>(video.get()), nullptr);
    expectRect(video->sourceRect(), 100, 50, 800, 600);
    expectRect(video->frame(), 0, 0, 800, 600);
    EXPECT_EQ(window->framebuffer().get(), session.desktop.get());
    ASSERT_EQ(renderer->removed.size(), 1u);
    EXPECT_EQ(renderer->removed[0].get(), shared.get());
    ASSERT_EQ(renderer->current.size(), 1u);
    EXPECT_EQ(renderer->current[0].get(), video.get());

    window->pushVideoFrames(videoFrames({ b }));
    EXPECT_EQ(window->layer().get(), video.get());
    // Two additions in total, the shared layer on attaching and the video layer at the switch. The
    // second push adds no layer and only queues its sample on the existing one.
    EXPECT_EQ(renderer->added.size(), 2u);
    EXPECT_EQ(renderer->removed.size(), 1u);
    EXPECT_EQ(queryInterfaceAs<ZVGLVideoAlphaLayer>(video.get())->queuedSamples().size(), 2u);
}

// An opaque window tells the renderer nothing on attaching, and setting false again is no change.
// Of the four calls only the second and the last are passed on.
TEST(ZVWindow, TransparencyIsToldToTheRendererOnlyWhenItChanges)
{
    Session session;
    auto window = session.sharedWindow();
    auto renderer = RecordingRenderer::create();
    window->setRenderer(renderer.get());
    window->setHasAlpha(false);
    window->setHasAlpha(true);
    window->setHasAlpha(true);
    window->setHasAlpha(false);
    EXPECT_EQ(renderer->transparent, (std::vector<bool> { true, false }));
}

// The bracket holds the mutexes of both the window and its shared layer, and must release the
// layer it locked even if the window has another one by then.
TEST(ZVWindow, SharedFramebufferBracketHoldsTheWindowAndOpensTheLayerItLocked)
{
    Session session;
    auto window = session.sharedWindow();
    auto renderer = RecordingRenderer::create();
    window->setRenderer(renderer.get());
    NSmartPtr<ZVPLayer> shared = window->layer();

    window->lockSharedFramebuffer();
    // The mutexes are recursive, so try_lock on this thread would succeed even while they are
    // held. std::launch::async forces a separate thread, and a lock it gains is released there
    // before the answer is returned.
    auto tryFromAnotherThread = [](NRecursiveMutex& mutex) {
        return std::async(std::launch::async, [&mutex] {
            bool locked = mutex.try_lock();
            if (locked)
                mutex.unlock();
            return locked;
        }).get();
    };
    EXPECT_FALSE(tryFromAnotherThread(shared->mutex()));
    EXPECT_FALSE(tryFromAnotherThread(window->mutex()));
    // Video arriving on this thread meanwhile replaces the layer; the unlock still opens the shared one.
    window->pushVideoFrames(videoFrames({ videoSample(1) }));
    EXPECT_NE(window->layer().get(), shared.get());
    window->unlockSharedFramebuffer();
    // Had the unlock gone to the window's current layer, the shared layer's mutex would stay
    // locked and this would fail.
    EXPECT_TRUE(tryFromAnotherThread(shared->mutex()));
    EXPECT_TRUE(tryFromAnotherThread(window->mutex()));
    // An unmatched unlock does nothing.
    window->unlockSharedFramebuffer();
    EXPECT_TRUE(tryFromAnotherThread(window->mutex()));

    // A window with its own framebuffer needs no desktop layer. The bracket leaves its layer's
    // mutex free, and the window's mutex is free again after the unlock.
    auto own = ZVWindow::create(8, framebuffer(10, 10), nullptr, true, false, 1.0f);
    own->lockSharedFramebuffer();
    EXPECT_TRUE(tryFromAnotherThread(own->layer()->mutex()));
    own->unlockSharedFramebuffer();
    EXPECT_TRUE(tryFromAnotherThread(own->mutex()));
}

} // namespace
