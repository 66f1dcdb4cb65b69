// Remote notification icons as tray icons, on Qt's offscreen platform: an item only while the remote icon has a
// bitmap, a new one after each removal, 16 x 16 whatever the bitmap's size, and clicks sent as the remote
// icon's left and right buttons with the pointer moved there first.
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "app/multiwindow/qt/ZVCocoaMultiWindowQt.h"
// clang-format off
#include "ui-platform/CvMainLoopQt.h"

#include <QApplication>
#include <gtest/gtest.h>
// clang-format on

namespace {

struct Calls {
    std::vector<std::string> lines;
};

class ScriptedSession final : public NObject, public MZVWindowOperations {
    N_CLASS_NAME(ScriptedSession)
public:
    N_QUERY_INTERFACE(NObject, MZVWindowOperations)
    explicit ScriptedSession(Calls& calls)
        : m_calls(calls)
    {
    }
    bool showsRemoteApplicationWindows() const override { return true; }
    void sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button) override
    {
        m_calls.lines.push_back("icon " + std::to_string(icon->iconId()) + " " + std::to_string(button));
    }

private:
    Calls& m_calls;
};

class ServerSide final : public ZVMultiWindowSession {
public:
    ServerSide(Calls& calls, ScriptedSession* session)
        : m_calls(calls)
        , m_session(session)
    {
    }
    void attachViewer(ZVViewer*) override { }
    void detachViewer() override { }
    void setFocused(bool) override { }
    void viewerActivated() override { }
    void viewerDeactivated() override { }
    void viewerWindowClosed(int32_t) override { }
    void notifyViewerShown() override { }
    void sendPointerEvent(uint8_t mask, int64_t, int64_t, uint32_t) override
    {
        m_calls.lines.push_back("pointer " + std::to_string(mask));
    }
    void scrollWheel(int64_t, int64_t, bool, float, float) override { }
    NSmartPtr<NObject> windowOperationsObject() override { return m_session; }

private:
    Calls& m_calls;
    NSmartPtr<ScriptedSession> m_session;
};

QApplication& app()
{
    static int argc = 1;
    static char name[] = "TrayIconTest";
    static char* argv[] = { name, nullptr };
    static QApplication application(argc, argv);
    // The session's events reach the viewer through the main loop.
    static CvMainLoopQt* loop = CvMainLoopQt::attach();
    EXPECT_NE(loop, nullptr);
    return application;
}

NSmartPtr<NBitmap> solid(int64_t size, uint32_t bgra)
{
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    bitmap->setSize(size, size);
    NBitmapCanvas::create(bitmap.get())->fillRect(bgra, { 0, 0, size, size });
    return bitmap;
}

TEST(RemoteTrayIcon, ItemExistsOnlyWhileTheRemoteIconHasABitmap)
{
    app();
    Calls calls;
    NSmartPtr<ScriptedSession> session(new ScriptedSession(calls));
    auto viewer = ZVCocoaMultiWindowViewer::create(
        std::make_unique<ServerSide>(calls, session.get()), std::make_unique<ZVMultiWindowToolkitQt>());
    viewer->start();

    auto remote = ZVNotifyIcon::create(7, 1);
    session->notifyIconCreated.fire(remote.get());
    for (int i = 0; i < 100 && viewer->notifyIconFor(7) == nullptr; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto* icon = static_cast<ZVCocoaMultiWindowNotifyIcon*>(viewer->notifyIconFor(7));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->statusItem(), nullptr);

    remote->setImage(solid(48, 0xFF2040D0).get());
    viewer->notifyIconUpdated(remote);
    ASSERT_NE(icon->statusItem(), nullptr);
    EXPECT_EQ(icon->statusItemsMade(), 1);
    QList<QSize> sizes = icon->statusItem()->icon().availableSizes();
    ASSERT_EQ(sizes.size(), 1);
    EXPECT_EQ(sizes[0], QSize(16, 16));

    remote->setImage(nullptr);
    viewer->notifyIconUpdated(remote);
    EXPECT_EQ(icon->statusItem(), nullptr);
    remote->setImage(solid(8, 0xFFFF0000).get());
    viewer->notifyIconUpdated(remote);
    ASSERT_NE(icon->statusItem(), nullptr);
    EXPECT_EQ(icon->statusItemsMade(), 2);

    // The tray's activations: a left click (Trigger), then a right one (Context).
    emit icon->statusItem()->activated(QSystemTrayIcon::Trigger);
    emit icon->statusItem()->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(calls.lines, (std::vector<std::string> { "pointer 0", "icon 7 0", "pointer 0", "icon 7 1" }));

    session->notifyIconDeleted.fire(remote.get());
    for (int i = 0; i < 100 && viewer->notifyIconFor(7) != nullptr; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(viewer->notifyIconFor(7), nullptr);
    viewer->cleanup();
}

TEST(RemoteTrayIcon, EveryBitmapBecomesSixteenBySixteen)
{
    app();
    for (int64_t size : { 4, 16, 64 }) {
        QImage image = ZVCocoaMultiWindowNotifyIcon::convertNotifyIcon(solid(size, 0xFF10C020).get());
        EXPECT_EQ(image.size(), QSize(16, 16)) << size;
        EXPECT_EQ(QColor(image.pixel(8, 8)), QColor(0x10, 0xC0, 0x20)) << size;
    }
}

} // namespace
