// The windowless viewer of the registry over a live session controller and a scripted protocol connection: the
// live settings, the setters reaching the connection, pausing while hidden, closing, the connection text.
#include <algorithm>
#include <gtest/gtest.h>

#include "CvShared/platform/NAppSettings.h"
#include "app/sessioncontroller/ZVSessionServices.h"
#include "app/sessionwindow/ZVWindowlessViewer.h"
#include "tests/app/SessionFakes.h"

namespace {

using sessiontest::FakeConnection;
using sessiontest::RecordingDelegate;

// Matches a whole recorded line. An event whose text runs on after the known part needs a prefix
// test instead, as the check for the closed window does further down.
bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Writes to the shared application settings, which outlive a single test. A test that sets a key
// here has to remove it again at its end.
void setAppBool(const char* key, bool value)
{
    NAppSettings::setBool(NAppSettings::shared().get(), NString::stringWithUTF8String(key).get(), value);
}

TEST(WindowlessViewerSession, ActsOnALiveSession)
{
    FakeConnection::registerOnce();
    NSmartPtr<RecordingDelegate> delegate = nMake<RecordingDelegate>();
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("Desk"), NSTR("fake"), nullptr);
    NSmartPtr<ZVServerConnection> session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), settings.get());
    session->establish(nullptr, false, false, false);
    FakeConnection* fake = FakeConnection::last;
    ASSERT_TRUE(fake != nullptr);
    // The fake connection does nothing by itself here, so the test fires both signals by hand,
    // authentication first and then the framebuffer. The session's state is then awaited with
    // runUntil instead of being read at once.
    fake->authenticationFinished.invokeAll(fake, 0);
    fake->framebufferValidated.invokeAll(fake);
    ASSERT_TRUE(sessiontest::runUntil([&] { return session->state() == kZVServerConnectionFramebufferFetched; }));

    NSmartPtr<ZVViewerFactory> factory = ZVViewerFactory::instance();
    NSmartPtr<ZVViewer> viewer = factory->viewerForSession(session);
    auto* desktop = queryInterfaceAs<ZVDesktopViewer>(viewer.get());
    ASSERT_TRUE(desktop != nullptr);
    setAppBool("pauseViewerOnHide", false);
    viewer->start();
    // Drops the events recorded while the session was set up and the viewer started, so that the
    // checks below see what their own steps caused.
    sessiontest::takeEvents();

    NSmartPtr<RFBServerSettings> live = desktop->connectionSettings();
    ASSERT_TRUE(live != nullptr);
    EXPECT_EQ(live->connectionType()->stdString(), "connectionTypeVNC");

    // The value has to arrive in two places: the connection records that live settings were
    // applied, and its settings hold 8 under generic.preferredBpp.
    desktop->performAction(NSTR("bppSet"), NNumber::numberWithInt(8));
    sessiontest::drain();
    EXPECT_TRUE(has(sessiontest::takeEvents(), "apply live"));
    EXPECT_EQ(fake->m_live->numberForKey(NSTR("generic.preferredBpp"))->intValue(), 8);

    // The changed setting takes effect through reloadAppSettings, so that call comes before the
    // window is hidden.
    setAppBool("pauseViewerOnHide", true);
    desktop->reloadAppSettings();
    desktop->windowHidden();
    EXPECT_TRUE(has(sessiontest::takeEvents(), "pause"));
    // Switching the setting off while the viewer is paused must resume the session through the
    // reload alone. No call reports the window as shown again.
    setAppBool("pauseViewerOnHide", false);
    desktop->reloadAppSettings();
    EXPECT_TRUE(has(sessiontest::takeEvents(), "resume"));

    // No reload follows this change: shouldConfirmClose has to give the new answer straight away.
    setAppBool("shouldConfirmViewerClose", true);
    EXPECT_EQ(desktop->shouldConfirmClose(), ZVDesktopViewer::kCloseConfirmSession);
    setAppBool("shouldConfirmViewerClose", false);
    EXPECT_EQ(desktop->shouldConfirmClose(), ZVDesktopViewer::kCloseWithoutQuestion);

    // The clipboard check needs the headless helper. With another platform helper the query gives
    // null and the check is skipped.
    auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(ZVPlatformHelper::instance().get());
    if (helper != nullptr) {
        const int32_t writes = helper->writes;
        desktop->copyConnectionInfo();
        EXPECT_EQ(helper->writes, writes + 1);
    }

    factory->close(viewer);
    sessiontest::drain();
    // Kept in a variable because begin and end below must come from the same vector.
    const std::vector<std::string> closed = sessiontest::takeEvents();
    EXPECT_TRUE(std::any_of(closed.begin(), closed.end(),
        [](const std::string& line) { return line.rfind("delegate viewerWindowClosed 0", 0) == 0; }));
    // The session must have let go of its viewer after the cleanup, which is checked before the
    // session itself is dropped.
    viewer->cleanup();
    EXPECT_EQ(session->viewer(), nullptr);
    session->drop();
    sessiontest::drain();
    // Removes both keys so that tests running later in the same process don't inherit the values
    // set above.
    NAppSettings::shared()->removeObjectForKey(NSTR("pauseViewerOnHide"));
    NAppSettings::shared()->removeObjectForKey(NSTR("shouldConfirmViewerClose"));
}

} // namespace
