// The sessions' platform helper on the desktop, over Qt's headless platform: the clipboard written and read through
// the toolkit's, a local change announced once to the sessions, the screen the toolkit reports, the first content
// size of a computer.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScreen>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/sessionwindow/window/ZVDesktopPlatformHelper.h"
#include "clipboard/ZVClipboard.h"
#include "settings/RFBServerSettings.h"

namespace {

class DesktopPlatformHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "DesktopPlatformHelperTest";
        static char* argv[] = { name, nullptr };
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }

    // Runs the toolkit's events until the predicate holds or the time is up.
    static bool pumpUntil(const std::function<bool()>& done, int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    NSmartPtr<ZVDesktopPlatformHelper> helper = nMake<ZVDesktopPlatformHelper>();
};

struct Counter {
    int count = 0;
    void changed(NNotification*) { ++count; }
};

TEST_F(DesktopPlatformHelperTest, TheProgramFindsTheDesktopHelper)
{
    ZVDesktopPlatformHelperUse();
    EXPECT_STREQ(NClassFactory::shared()->implementationName(kNClassFactoryByName, "ZVPlatformHelper"),
        "ZVDesktopPlatformHelper");
    EXPECT_TRUE(helper->isMonitoringPasteboard()) << "made with the toolkit running, it watches at once";
}

TEST_F(DesktopPlatformHelperTest, TextGoesBothWaysThroughTheDesktopClipboard)
{
    auto remote = nMake<ZVClipboard>();
    remote->setString(NSTR("café €5 from the server"));
    ASSERT_EQ(helper->writePasteboard(remote), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("café €5 from the server"));

    QGuiApplication::clipboard()->setText(QStringLiteral("typed here"));
    auto whole = nMake<ZVClipboard>();
    ASSERT_EQ(helper->readPasteboard(whole), 0);
    ASSERT_NE(whole->string(), nullptr);
    EXPECT_EQ(whole->string()->stdString(), "typed here");

    auto one = nMake<ZVClipboard>();
    ASSERT_EQ(helper->readPasteboardType(kZVClipboardTypeUTF8Text, one), 0);
    ASSERT_NE(one->string(), nullptr);
    EXPECT_EQ(one->string()->stdString(), "typed here");

    auto promised = nMake<ZVClipboard>();
    helper->fillPromises(promised);
    ASSERT_NE(promised->types(), nullptr);
    EXPECT_TRUE(promised->types()->containsObject(kZVClipboardTypeUTF8Text)) << "the types without their data";
    EXPECT_EQ(helper->filterPromises(promised).get(), promised.get());

    EXPECT_EQ(helper->writePasteboard(nullptr), -1);
    EXPECT_EQ(helper->readPasteboard(nullptr), -1);
}

TEST_F(DesktopPlatformHelperTest, ChangesInARowReachTheSessionsAsOneNotice)
{
    Counter counter;
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(&counter, &Counter::changed), NSTR("ZVLocalPasteboardModified"), nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("one"));
    QGuiApplication::clipboard()->setText(QStringLiteral("two"));
    EXPECT_TRUE(pumpUntil([&counter] { return counter.count > 0; }, 10000));
    // Nothing more comes for the same burst: a second notice would follow within the gathering time.
    pumpUntil([] { return false; }, 1600);
    EXPECT_EQ(counter.count, 1);
    NNotificationCenter::defaultCenter()->removeObserver(&counter, nullptr, nullptr);
}

TEST_F(DesktopPlatformHelperTest, TheScreenIsTheToolkitsScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const NIntSize size = helper->mainScreenSize();
    EXPECT_EQ(size.width, screen->geometry().width());
    EXPECT_EQ(size.height, screen->geometry().height());
    const NIntRect area = helper->mainScreenVisibleArea();
    EXPECT_EQ(area.width, screen->availableGeometry().width());
    EXPECT_EQ(area.height, screen->availableGeometry().height());
    EXPECT_EQ(helper->backingScaleFactor(), screen->devicePixelRatio());
}

TEST_F(DesktopPlatformHelperTest, TheFirstContentSizeIsTheLastWindowsWithinItsBounds)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double width, height;
        int64_t expectedWidth, expectedHeight;
    } cases[] = {
        { 0, 0, 1024, 768 }, // nothing stored
        { 1280, 800, 1280, 800 },
        { 300, 200, 420, 300 },
        { kNaN, 600, 1024, 768 },
        { -5, 600, 1024, 768 },
    };
    for (const auto& each : cases) {
        auto settings = nMake<RFBServerSettings>();
        if (each.width != 0) {
            // The window state of the computer's last session, as the program keeps it when the session goes.
            auto state = NMutableDictionary::dictionary();
            state->setObject(NNumber::numberWithDouble(each.width), NSTR("contentWidth"));
            state->setObject(NNumber::numberWithDouble(each.height), NSTR("contentHeight"));
            auto states = NMutableDictionary::dictionary();
            states->setObject(state, NNumber::numberWithInt(0));
            auto app = NMutableDictionary::dictionary();
            app->setObject(states, NSTR("windowState"));
            settings->setAppSpecificSettings(app);
        }
        const NIntSize size = helper->initialContentSize(settings);
        EXPECT_EQ(size.width, each.expectedWidth) << each.width << " x " << each.height;
        EXPECT_EQ(size.height, each.expectedHeight) << each.width << " x " << each.height;
    }
    EXPECT_EQ(helper->initialContentSize(nullptr).width, 1024);
}

} // namespace
