// The view's display link: frame ticks from a main-loop timer that never queue more than one frame, paused on a
// still scene until its next change.
#include "ngl/NGLRenderManager.h"
// clang-format off
#include "ngl/opengl/qt/NGLOpenGLView.h"
// clang-format on

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

int gArgc = 1;
char gName[] = "NGLOpenGLViewTest";
char* gArgv[] = { gName, nullptr };

TEST(DisplayLinkTest, ALateMainThreadRunsOneFrameForManyTicks)
{
    QCoreApplication application(gArgc, gArgv);
    int frames = 0;
    NGLDisplayLinkQt link([&] { ++frames; });
    link.tick();
    link.tick();
    link.tick();
    EXPECT_TRUE(link.isFramePending());
    QCoreApplication::processEvents();
    EXPECT_EQ(frames, 1) << "three ticks while the main thread was busy";
    EXPECT_FALSE(link.isFramePending());
    link.tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(frames, 2);

    struct Case {
        double rate;
        int interval;
    } cases[] = { { 0, 17 }, { -1, 17 }, { 60, 17 }, { 120, 8 }, { 144, 7 } };
    for (const Case& c : cases) {
        link.start(c.rate);
        EXPECT_EQ(link.interval(), c.interval) << c.rate;
    }
    // The running timer drives frames on its own.
    frames = 0;
    QElapsedTimer waited;
    waited.start();
    while (frames < 3 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(frames, 3);
    link.stop();
    EXPECT_FALSE(link.isRunning());
}

// An idle window must not wake, and the first picture after the idle stretch must not wait for a tick.
TEST(DisplayLinkTest, AStillScenePausesTheTicksAndTheNextChangeDrawsAtOnce)
{
    QCoreApplication application(gArgc, gArgv);
    NSmartPtr<NGLRenderManager> scene = NGLRenderManager::create();
    int drawn = 0;
    std::unique_ptr<NGLDisplayLinkQt> link;
    link = std::make_unique<NGLDisplayLinkQt>([&] {
        if (!link->pauseIfIdle([&] { return scene->frameWouldBeIdle(); }) && scene->frame())
            ++drawn;
    });
    scene->setWakeHandler([&] { link->wake(); });
    auto runUntil = [](const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    // Posted calls only, no timer: what a wake must be drawn within.
    auto runPosted = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };

    link->start(60);
    runUntil([&] { return link->isPaused(); });
    ASSERT_TRUE(link->isPaused());
    EXPECT_EQ(drawn, 1) << "the scene starts dirty, then is still";
    EXPECT_FALSE(link->isRunning()) << "no ticks while paused";

    // Damage from a decoder's thread.
    std::thread([&] { scene->setNeedsRender(); }).join();
    runPosted();
    EXPECT_EQ(drawn, 2);
    EXPECT_TRUE(link->isRunning());
    runUntil([&] { return link->isPaused(); });
    EXPECT_TRUE(link->isPaused());
    EXPECT_EQ(drawn, 2);

    // A change that lands while the frame asks the scene keeps the ticks going.
    link->start(60);
    EXPECT_TRUE(link->pauseIfIdle([&] {
        link->wake();
        return true;
    }));
    EXPECT_FALSE(link->isPaused());
    EXPECT_TRUE(link->isRunning());

    // A stopped link stays stopped whatever wakes it.
    link->stop();
    scene->setNeedsRender();
    runPosted();
    EXPECT_FALSE(link->isRunning());
    scene->shutdown();
}

TEST(DisplayLinkTest, ViewportsTruncateTheBackingPixels)
{
    EXPECT_EQ(NGLOpenGLView::pixelSize(400.6, 300, 2.0), QSize(801, 600));
    EXPECT_EQ(NGLOpenGLView::pixelSize(100, 50, 1.5), QSize(150, 75));
}

} // namespace
