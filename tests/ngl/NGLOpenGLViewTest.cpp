// The view's display link: frame ticks from a main-loop timer that never queue more than one frame.
#include "ngl/opengl/qt/NGLOpenGLView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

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

TEST(DisplayLinkTest, ViewportsTruncateTheBackingPixels)
{
    EXPECT_EQ(NGLOpenGLView::pixelSize(400.6, 300, 2.0), QSize(801, 600));
    EXPECT_EQ(NGLOpenGLView::pixelSize(100, 50, 1.5), QSize(150, 75));
}

} // namespace
