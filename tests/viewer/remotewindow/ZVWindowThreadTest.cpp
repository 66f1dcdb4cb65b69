// The session thread writes a remote window while the main thread reads it and draws: every read sees one
// whole write, and the deferred local move ends in sync.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "RemoteWindowFakes.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/remotewindow/ZVWindow.h"

namespace {

using remotewindowtest::RecordingRenderer;
using remotewindowtest::videoFrames;
using remotewindowtest::videoSample;

TEST(ZVWindowThreads, SessionWritesWhileTheMainThreadReadsAndDraws)
{
    auto desktop = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    ASSERT_EQ(desktop->setPhysicalSize(640, 480), 0);
    auto desktopLayer = ZVGLFrameBufferLayer::create(desktop);
    auto window = ZVWindow::create(1, desktop, desktopLayer, false, false, 1.0f);
    auto renderer = RecordingRenderer::create();
    renderer->ready = true;
    std::atomic<bool> done { false };

    std::thread session([&] {
        for (int64_t i = 1; i <= 3000; ++i) {
            // Each frame is (i, 2i, 3i, 4i); a restore keeps a reported origin with an earlier size. A torn
            // read would break one of the two proportions.
            window->setFrame({ i, 2 * i, 3 * i, 4 * i });
            window->setShowState(i % 3 == 0 ? kZVWindowMaximized : kZVWindowShown);
            window->setMoving(i % 2 == 0);
            window->setMargins(int32_t(i), int32_t(i), int32_t(i), int32_t(i));
            window->setTitle(NString::stringWithStdString(std::to_string(i)));
            window->setHasAlpha(i % 5 == 0);
            if (i % 500 == 0)
                window->pushVideoFrames(videoFrames({ videoSample(uint8_t(i)) }));
        }
        done = true;
    });

    bool attached = false;
    int64_t n = 0;
    while (!done.load() || n < 50) {
        ++n;
        if (!attached && n == 20) {
            window->setRenderer(renderer.get());
            attached = true;
        }
        NIntRect f;
        ZVWindowMargins m;
        {
            NRecursiveLock lock(window->mutex());
            f = window->frame();
            m = window->margins();
        }
        ASSERT_EQ(f.y, 2 * f.x);
        ASSERT_EQ(3 * f.height, 4 * f.width);
        ASSERT_EQ(m.left, m.top);
        NSmartPtr<NString> title = window->title();
        window->setLocalFrame({ n, n, 100, 100 });
        bool apply = false;
        if (window->beginRender(apply) && apply)
            window->takePendingLocalFrame();
        window->lockSharedFramebuffer();
        window->invalidate({ 0, 0, 10, 10 });
        window->unlockSharedFramebuffer();
        window->setRendererFrame({ f.x % 100, f.y % 100, 50, 40 });
    }
    session.join();
    EXPECT_EQ(window->hostSyncState(), kZVWindowHostInSync);
    EXPECT_NE(queryInterfaceAs<MZVPVideoLayer>(window->layer().get()), nullptr);
}

} // namespace
