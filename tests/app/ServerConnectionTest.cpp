// The session controller over a scripted protocol connection: option bits, the handler table with
// its queueing and delegate order, input rules, live settings, clipboard, names, playback speeds and
// the connection record's destruction order.
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/sessioncontroller/ZVConnection.h"
#include "settings/ZVGlobalPolicy.h"
#include "tests/app/SessionFakes.h"

using namespace sessiontest;

namespace {

using Lines = std::vector<std::string>;

// The address is "fake" here, and FakeConnection is what a session gets for it. Tests that want no
// connection at all use the address "elsewhere" instead.
NSmartPtr<RFBServerSettings> fakeSettings(const char* type = "connectionTypeVNC", const char* name = "Desk")
{
    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
        NString::stringWithUTF8String(type).get(), NString::stringWithUTF8String(name).get(), NSTR("fake"), nullptr);
    return settings;
}

// Writes into the shared application settings, so a value stays set for later tests until
// something puts it back. SetUp turns the switches used here on again.
void setAppBool(const char* key, bool value)
{
    NAppSettings::setBool(NAppSettings::shared().get(), NString::stringWithUTF8String(key).get(), value);
}

// Keeps the lines that start with one of the prefixes.
Lines only(const Lines& lines, std::initializer_list<const char*> prefixes)
{
    // The order of the input is kept, so a comparison with an expected list also checks the order
    // in which events happened, across the chosen prefixes.
    Lines kept;
    for (const std::string& line : lines) {
        for (const char* prefix : prefixes) {
            // Searching backwards from position 0 can only match at the very start, so a prefix
            // found further along the line does not count.
            if (line.rfind(prefix, 0) == 0) {
                kept.push_back(line);
                // A line that matches two of the prefixes is kept once, not twice.
                break;
            }
        }
    }
    return kept;
}

// A logger output that keeps the messages tagged "ServerConnection", so that a test can search
// what the session logged. Both write and all take the mutex, since a log line may come from a
// thread other than the one reading.
class LogCapture final : public NLoggerOutput {
public:
    LogCapture()
        : NLoggerOutput(kNLogDebug)
    {
    }
    void write(const NLogEntry& entry) override
    {
        // The tag may be null, and building a std::string from null is undefined, so the null
        // check has to come first.
        if (!entry.tag || std::string(entry.tag) != "ServerConnection")
            return;
        std::lock_guard lock(m_mutex);
        m_lines.push_back(entry.messageUTF8());
    }
    std::string all()
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const std::string& line : m_lines)
            text += line + "\n";
        return text;
    }

private:
    std::mutex m_mutex;
    Lines m_lines;
};

// Holds one session with its delegate. Tests either call connected() for a running session or
// establish one by hand when the steps before the first frame matter. The session is a member, so
// it outlives a test's locals and goes in TearDown.
class ServerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeConnection::registerOnce();
        // These switches are static and shared by the fake connections, so a test that changed one
        // would affect the next without this reset.
        FakeConnection::gestures = true;
        FakeConnection::tablets = false;
        FakeConnection::observeOnly = false;
        for (const char* key : { "assistMode", "enableAutoreconnect", "enableHEVC", "uploadConnInfo", "isP2PUDPEnabled",
                 "isP2PLocalTCPEnabled" })
            setAppBool(key, true);
        // Without the setting the time-out is -1.0, which is what a test expects unless it sets a
        // value itself.
        NAppSettings::shared()->removeObjectForKey(NSTR("viewerAutocloseTimeout"));
        delegate = nMake<RecordingDelegate>();
        // Empties the shared event record, so lines left from before this test cannot turn up in
        // its expectations.
        takeEvents();
    }
    void TearDown() override
    {
        // The session goes first, then the loop runs what is still queued, and last the events
        // that this recorded are thrown away. Emptying the record earlier would leave the
        // teardown's own lines for the next test.
        session = nullptr;
        drain();
        takeEvents();
    }
    // A session in state 13 with the focus.
    void connected(NSmartPtr<RFBServerSettings> settings = fakeSettings())
    {
        // The same RecordingDelegate fills both delegate parameters, so its lines form a single
        // ordered record.
        session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), settings.get());
        session->establish(nullptr, false, false, false);
        fake = FakeConnection::last;
        // Firing an event on the main thread only queues its handler. The state therefore changes
        // while runUntil turns the loop, not in these two calls.
        fake->authenticationFinished.invokeAll(fake, 0);
        fake->framebufferValidated.invokeAll(fake);
        ASSERT_TRUE(runUntil([&] { return session->state() == kZVServerConnectionFramebufferFetched; }));
        // Unforced pointer events and key presses are dropped without focus, so input tests would
        // record nothing if this were left out.
        session->setFocused(true);
        // Drops the lines written while connecting. What a test takes afterwards comes from its
        // own calls only.
        takeEvents();
    }

    NSmartPtr<RecordingDelegate> delegate;
    NSmartPtr<ZVServerConnection> session;
    // Not owned: the pointer is valid only while the connection lives. After another establish it
    // has to be read again from FakeConnection::last, and after a drop only a separate reference
    // keeps the object alive.
    FakeConnection* fake = nullptr;
};

// Each row turns off at most one setting and flips at most one policy flag, compares the bits and
// puts both back. With enableAutoreconnect off, 0x7 | 0x8 becomes 0x7, so that setting owns 0x8
// and is the one whose bit means "on". The other settings add a bit when they are off: enableHEVC
// off gives 0xF | 0x40000. Forbidding the agent features gives 0x80000, the same bit as
// uploadConnInfo off.
TEST_F(ServerConnectionTest, OptionBitsFollowSettingsPolicyAndMode)
{
    NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance();
    ASSERT_TRUE(policy);
    struct Case {
        const char* setting; // turned off, or null
        int policyFlag; // 0 agent, 1 autosync, 2 virtual session forced, 3 sleep; -1 none changed
        bool observe, ftOnly;
        uint32_t expected;
    } cases[] = {
        { nullptr, -1, false, false, 0x7 | 0x8 },
        { nullptr, -1, true, false, 0x7 | 0x8 | 0x800000 },
        { "assistMode", -1, false, false, 0x7 | 0x8 | 0x40 },
        { "enableAutoreconnect", -1, false, false, 0x7 },
        { "enableHEVC", -1, false, false, 0x7 | 0x8 | 0x40000 },
        { "uploadConnInfo", -1, false, false, 0x7 | 0x8 | 0x80000 },
        { "isP2PUDPEnabled", -1, false, false, 0x7 | 0x8 | 0x100000 },
        { "isP2PLocalTCPEnabled", -1, false, false, 0x7 | 0x8 | 0x200000 },
        { nullptr, 0, false, false, 0x7 | 0x8 | 0x80000 },
        { nullptr, 1, false, false, 0x7 | 0x8 | 0x80 },
        { nullptr, 2, false, false, 0x7 | 0x8 | 0x100 },
        { nullptr, 3, false, false, 0x7 | 0x8 | 0x200 },
        // File transfer only: observe, the policy's session flags and the session settings leave no trace.
        { nullptr, -1, true, true, 0x20000 },
        { "enableHEVC", 1, true, true, 0x20000 },
        { "isP2PUDPEnabled", -1, false, true, 0x20000 | 0x100000 },
        { "uploadConnInfo", -1, false, true, 0x20000 | 0x80000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " policy " + std::to_string(c.policyFlag));
        if (c.setting)
            setAppBool(c.setting, false);
        // Indexed by policyFlag. Flag 2 starts as false, so its row switches it on, while the rows
        // for 0, 1 and 3 switch theirs off.
        const bool defaults[4] = { true, true, false, true };
        auto setFlag = [&](int flag, bool value) {
            switch (flag) {
            case 0:
                policy->setAgentFeaturesAllowed(value);
                break;
            case 1:
                policy->setClipboardAutoSyncAllowed(value);
                break;
            case 2:
                policy->setAppleVirtualSessionForced(value);
                break;
            case 3:
                policy->setSleepNotificationAllowed(value);
                break;
            }
        };
        // Flipping against the defaults table keeps the rows independent of which direction is the
        // unusual one: for flag 2, !false sets it to true.
        if (c.policyFlag >= 0)
            setFlag(c.policyFlag, !defaults[c.policyFlag]);
        // EXPECT rather than ASSERT matters here: a failing row still reaches the two restoring
        // steps below, so the following rows start from the defaults.
        EXPECT_EQ(ZVServerConnection::connectionOptions(c.observe, c.ftOnly), c.expected);
        // The policy object is shared, so a flag left flipped would add its bit to the rows after
        // this one.
        if (c.policyFlag >= 0)
            setFlag(c.policyFlag, defaults[c.policyFlag]);
        if (c.setting)
            setAppBool(c.setting, true);
    }
}

// Follows what establish passes on. The setting 5 arrives as 300.0, sixty times as much, and the
// removed setting arrives as -1.0. The second establish asks for file transfer only, so its
// options are 0x00020000 alone.
TEST_F(ServerConnectionTest, EstablishHandsOptionsAndTimeoutToTheConnection)
{
    NAppSettings::setInt(NAppSettings::shared().get(), NSTR("viewerAutocloseTimeout"), 5);
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    FakeConnection* first = FakeConnection::last;
    EXPECT_EQ(session->state(), kZVServerConnectionEstablishing);
    // 0xF is 0x7 | 0x8, the same value the option table gives for a session with nothing changed.
    EXPECT_EQ(session->options(), 0xFu);
    // A missing or non-positive time-out is none, not an immediate close.
    NAppSettings::shared()->removeObjectForKey(NSTR("viewerAutocloseTimeout"));
    // Establishing again on a running session cancels the old connection before the new one is
    // initialised, hence "cancel" ahead of the second "init" in the record.
    session->establish(nullptr, false, false, true);
    EXPECT_NE(FakeConnection::last, first);
    EXPECT_EQ(only(takeEvents(), { "init", "cancel", "start" }),
        (Lines { "init options 0x0000000F timeout 300.0", "start renderer no", "cancel",
            "init options 0x00020000 timeout -1.0", "start renderer no" }));
    NAppSettings::setInt(NAppSettings::shared().get(), NSTR("viewerAutocloseTimeout"), -3);
    EXPECT_EQ(ZVServerConnection::viewerAutocloseTimeout(), -1.0);
}

// When no connection accepts the settings, establish itself moves the session to the error state
// and tells the delegate -7. The loop is not run here, so the report does not wait in the queue.
// The number after @ is the session's state at the time, 15 being the error state.
TEST_F(ServerConnectionTest, NoConnectionForTheSettingsIsAConnectionError)
{
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("x"), NSTR("elsewhere"), nullptr);
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), settings.get());
    session->establish(nullptr, false, false, false);
    EXPECT_EQ(session->state(), kZVServerConnectionError);
    EXPECT_EQ(only(takeEvents(), { "delegate" }), (Lines { "delegate connectionError -7 @15" }));
}

TEST_F(ServerConnectionTest, AFailedReconnectKeepsNoViewOfTheOldConnection)
{
    connected();
    // settings() hands out the object the session itself uses, so changing the address here
    // decides what the next establish finds.
    NSmartPtr<RFBServerSettings> elsewhere = session->settings();
    elsewhere->setAddress(NSTR("elsewhere"));
    session->establish(nullptr, false, false, false); // no connection takes these settings now
    // From here on the fixture's fake pointer refers to a destroyed object and must not be used.
    // The session is asked instead.
    EXPECT_FALSE(session->remoteConnection());
    drain();
    EXPECT_EQ(FakeConnection::last, nullptr); // the old one is gone
    // With no connection a gesture is answered as not consumed, and the call must not reach the
    // old connection through a pointer kept from before.
    EXPECT_FALSE(session->gestureMagnify(1, 1, 2.0f));
    session->playRecording(NSTR("/nonexistent.crec"));
    EXPECT_EQ(session->state(), kZVServerConnectionError);
}

// Handlers may be triggered on a protocol thread but run on the main one, in the order of firing.
// The recorded states trace the way: 3 for the security type, 7 for the session selection, 11 once
// logged in and 13 with the first frame.
TEST_F(ServerConnectionTest, EventsFromAnotherThreadReachTheHandlersInOrderOnTheMainThread)
{
    // The display manager the controller makes finds no display server: its configuration has no display.
    unsetenv("DISPLAY");
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    // One entry, the number 2. The delegate's line shows 1.
    auto types = nMake<NMutableArray>();
    types->addObject(NNumber::numberWithInt(2).get());
    std::thread worker([&] {
        fake->securityTypeRequested.invokeAll(fake, types.get());
        // A null list is passed on and shows as "-" in the delegate's line. The waiting event that
        // follows adds no delegate line of its own.
        fake->sessionSelectionRequested.invokeAll(fake, nullptr, true, false);
        fake->sessionSelectionWaiting.invokeAll(fake);
        fake->authenticationFinished.invokeAll(fake, 0);
        fake->framebufferProgress.invokeAll(fake, 40);
        fake->framebufferValidated.invokeAll(fake);
        fake->desktopSizeRequested.invokeAll(fake);
        // The full-screen size and the work area come from the main screen.
        fake->fullScreenSizeRequested.invokeAll(fake, true);
        fake->workAreaRequested.invokeAll(fake);
        // The display manager of the desktop answers with its configuration (no display without a display server).
        fake->displayConfigRequested.invokeAll(fake);
    });
    // The join comes before any check, so all ten events have been fired by then. Locals such as
    // types are captured by reference and must outlive the thread.
    worker.join();
    // Nothing ran on the worker: every handler waits for the main loop.
    EXPECT_EQ(session->state(), kZVServerConnectionEstablishing);
    ASSERT_TRUE(runUntil([&] { return session->state() == kZVServerConnectionFramebufferFetched; }));
    // runUntil stops as soon as the first frame is handled. The four desktop requests were queued
    // behind it, so the loop has to run on before their answers are compared.
    drain();
    EXPECT_EQ(only(takeEvents(), { "delegate", "continue", "desktop" }),
        (Lines { "delegate requestSecurityType 1 @3", "delegate requestSessionSelect - @7",
            "delegate connectionInitialized @11", "continue", "delegate framebufferProgress 40 @11",
            "delegate framebufferFetched @13", "desktop 1024x768 1", "desktop 1920x1080 1",
            "desktop work area 0,0 1920x1050", "desktop displays 0" }));
    EXPECT_TRUE(session->wasConnected());
    EXPECT_EQ(str(session->keyboardProfile().get()), "other");

    // Fired on the main thread itself, the handler still runs later.
    fake->errorOccurred.invokeAll(fake, kZVServerConnectionRemoteDisconnect);
    EXPECT_EQ(session->state(), kZVServerConnectionFramebufferFetched);
    drain();
    EXPECT_EQ(session->state(), kZVServerConnectionError);
    EXPECT_TRUE(session->wasConnected());
    fake->errorOccurred.invokeAll(fake, -5);
    drain();
    EXPECT_FALSE(session->wasConnected());
}

// A result other than 0 is a failed login and reaches the delegate with its code, here -13. The
// result 0 leads to connectionInitialized, and the connection is told to continue only if the
// delegate's reaction has not ended the session.
TEST_F(ServerConnectionTest, AuthenticationOutcomes)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    fake->authenticationFinished.invokeAll(fake, -13);
    drain();
    EXPECT_EQ(session->state(), kZVServerConnectionAuthFailed);
    // An error while the dispatcher handles the success: the connection is not told to go on.
    delegate->onInitialized = [](ZVServerConnection* s) { s->onError(-1); };
    FakeConnection::gestures = false;
    fake->authenticationFinished.invokeAll(fake, 0);
    drain();
    EXPECT_EQ(only(takeEvents(), { "delegate", "continue" }),
        (Lines { "delegate authenticationFailed -13 details @10", "delegate connectionInitialized @11",
            "delegate connectionError -1 @15" }));
    // Gestures that report themselves unavailable are dropped: not consumed, reaching nothing.
    EXPECT_FALSE(session->gestureMagnify(1, 2, 1.5f));
    EXPECT_TRUE(only(takeEvents(), { "gesture" }).empty());
}

// What a successful login does depends on the state it meets. In 13 or 14 the connection is only
// told to continue and the state stays as it is. After an error and a new establish, the delegate
// is told connectionInitialized again.
TEST_F(ServerConnectionTest, ALoginUnderARunningViewerKeepsItAndANewEstablishStartsAfresh)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    fake->authenticationFinished.invokeAll(fake, 0);
    fake->framebufferValidated.invokeAll(fake);
    drain();
    takeEvents();
    // A protocol that reports its reconnect's login: the session goes on with its viewer.
    for (uint32_t state : { 13u, 14u }) {
        // The first round stays in 13. The second pauses the session, which takes it to 14, and
        // the login must not wake it.
        if (state == 14)
            session->pause();
        fake->authenticationFinished.invokeAll(fake, 0);
        drain();
        EXPECT_EQ(session->state(), state);
        EXPECT_EQ(only(takeEvents(), { "delegate", "continue" }), (Lines { "continue" })) << state;
    }
    // After an error, the dialog's reconnect is a new session with a new viewer.
    fake->errorOccurred.invokeAll(fake, -5);
    drain();
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    // Throws away the connectionError line of the error above, which the "delegate" filter would
    // otherwise keep.
    takeEvents();
    fake->authenticationFinished.invokeAll(fake, 0);
    drain();
    EXPECT_EQ(
        only(takeEvents(), { "delegate", "continue" }), (Lines { "delegate connectionInitialized @11", "continue" }));
}

// Dropping a session must silence events already queued as well as those fired later. Neither the
// drop nor the late events change the state, which stays at establishing.
TEST_F(ServerConnectionTest, AfterDropEventsFindNoConnectionAndNothingHappens)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->drop(); // never established: nothing to do
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    // An extra reference, because the session lets go of the connection in drop and the test still
    // fires an event on it afterwards.
    NSmartPtr<FakeConnection> keep(fake);
    fake->authenticationFinished.invokeAll(fake, 0); // queued before the drop
    session->drop();
    EXPECT_FALSE(session->remoteConnection());
    drain();
    fake->errorOccurred.invokeAll(fake, -1); // no listener left
    drain();
    EXPECT_EQ(session->state(), kZVServerConnectionEstablishing);
    EXPECT_TRUE(only(takeEvents(), { "delegate", "continue" }).empty());
}

// The last argument forces an event through. Of the three presses at 10,20 the second is a repeat
// and is dropped, the third is forced and sent. A forced press also passes observe mode. The final
// "pointer 0 30,30" is sent by the focus loss, which lets go of the button that the forced press
// left down.
TEST_F(ServerConnectionTest, PointerEventsAreDeduplicatedUnlessForced)
{
    connected();
    session->sendPointerEvent(1, 10, 20, 0);
    session->sendPointerEvent(1, 10, 20, 0);
    session->sendPointerEvent(1, 10, 20, 1);
    session->sendPointerEvent(0, 10, 20, 0);
    session->setObserveMode(true);
    session->sendPointerEvent(1, 30, 30, 0); // blocked
    session->sendPointerEvent(1, 30, 30, 1); // forced goes through
    session->setObserveMode(false);
    session->setFocused(false);
    session->sendPointerEvent(1, 40, 40, 0); // not focused
    EXPECT_EQ(only(takeEvents(), { "pointer" }),
        (Lines { "pointer 1 10,20", "pointer 1 10,20", "pointer 0 10,20", "pointer 1 30,30", "pointer 0 30,30" }));
}

// The first focus loss falls into a drag and sends no release, so "pointer 0 5,6" does not appear.
// The exception does not last: after the focus returned, the second loss releases the button at
// 7,8, the last position sent.
TEST_F(ServerConnectionTest, FocusLossReleasesButtonsUnlessDragging)
{
    connected();
    session->sendPointerEvent(1, 5, 6, 0);
    session->dragStarted();
    session->setFocused(false);
    session->setFocused(true);
    session->sendPointerEvent(1, 7, 8, 0);
    session->setFocused(false);
    EXPECT_EQ(only(takeEvents(), { "pointer" }), (Lines { "pointer 1 5,6", "pointer 1 7,8", "pointer 0 7,8" }));
}

TEST_F(ServerConnectionTest, FocusRequestsAndViewerActivation)
{
    connected();
    // Leaves no line in the record. The request is passed to the delegate only when the session
    // lacks the focus, as the same call shows further down.
    session->requestFocus(1, 1); // already focused
    session->viewerDeactivated();
    session->setFocused(false);
    session->requestFocus(1, 1);
    session->viewerActivated();
    session->viewerWindowClosed(3);
    EXPECT_EQ(only(takeEvents(), { "delegate", "release" }),
        (Lines { "release modifiers", "delegate connectionUnfocused @13", "delegate connectionFocused @13",
            "delegate connectionFocused @13", "release modifiers", "delegate viewerWindowClosed 3 @13" }));
}

// Blocked input is answered differently by kind. A gesture still counts as consumed though nothing
// is sent, which is why only one "gesture rotate" is recorded for two calls, while a tablet point
// is answered with false.
TEST_F(ServerConnectionTest, GestureAndTabletAnswersFollowBlockingAndSupport)
{
    connected();
    EXPECT_TRUE(session->gestureRotate(1, 1, 0.5f));
    session->setObserveMode(true);
    EXPECT_TRUE(session->gestureRotate(1, 1, 0.5f)); // consumed, reaching nothing
    EXPECT_FALSE(session->tabletPoint(ZVTabletEvent {})); // blocked
    EXPECT_FALSE(session->remoteCapability());
    EXPECT_EQ(only(takeEvents(), { "gesture" }), (Lines { "gesture rotate" }));
}

// The renderer view's whole pen records reach the remote unchanged; the answers are the remote's, and nothing goes
// while input is blocked.
TEST_F(ServerConnectionTest, PenRecordsReachTheRemoteWholeUnlessInputIsBlocked)
{
    connected();
    NTabletPointEvent point;
    // These fractions are exact in binary, so they print as 0.5, -0.25 and 0.75 without rounding,
    // and the text comparison holds.
    point.location = { 12, 34 };
    point.pressure = 0.5;
    point.tiltX = -0.25;
    point.tiltY = 0.75;
    point.pointerType = 2;
    point.buttons = 1;
    NTabletProximityEvent proximity;
    proximity.enteringProximity = true;
    proximity.pointerType = 2;
    EXPECT_EQ(session->tabletQuery(), 0);
    // Refused but still sent: the remote sees the record and answers no. That accounts for the
    // first of the three expected lines.
    EXPECT_FALSE(session->tabletPoint(point)); // refused by a remote without pen input
    // Switched on after the connection was made, and the next tabletQuery already answers 1. The
    // session asks the connection each time and keeps no earlier answer.
    FakeConnection::tablets = true;
    EXPECT_EQ(session->tabletQuery(), 1);
    EXPECT_TRUE(session->tabletProximity(proximity));
    EXPECT_TRUE(session->tabletPoint(point));
    session->setObserveMode(true);
    EXPECT_FALSE(session->tabletPoint(point));
    EXPECT_FALSE(session->tabletProximity(proximity));
    // In observe mode the answer is 0 although the remote still supports tablets.
    EXPECT_EQ(session->tabletQuery(), 0);
    EXPECT_EQ(only(takeEvents(), { "tablet" }),
        (Lines { "tablet point 12,34 pressure 0.5 tilt -0.25,0.75 type 2 buttons 1", "tablet proximity in type 2",
            "tablet point 12,34 pressure 0.5 tilt -0.25,0.75 type 2 buttons 1" }));
}

// Runs each kind of key input through the same three situations: focused, unfocused, and focused
// in observe mode. Exactly one line is expected in the first and none in the other two.
TEST_F(ServerConnectionTest, KeyboardGatingTable)
{
    connected();
    struct Case {
        const char* name;
        std::function<void()> call;
        bool needsFocusWhenDown, blockedInPlayback;
    };
    auto mapper = ZVKeyMapper::instance();
    ASSERT_TRUE(mapper);
    // The name serves twice, as the label in a failure message and as the prefix of the line the
    // fake connection records for that call.
    const Case cases[] = {
        { "keysym", [&] { session->sendXKeysym(0x61, nullptr, false, true); }, true, true },
        { "string", [&] { session->sendUnicodeString(NSTR("hi")); }, true, false },
        { "modifier", [&] { session->changeKeyModifierState(NSTR("modifier_shift"), true); }, true, false },
        { "capslock", [&] { session->changeCapsLockState(true, true, false); }, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->setFocused(true);
        // Taken after the focus change, as the change may record lines of its own that do not
        // belong to the call under test.
        takeEvents();
        c.call();
        EXPECT_EQ(only(takeEvents(), { c.name }).size(), 1u);
        session->setFocused(false);
        takeEvents();
        c.call();
        EXPECT_TRUE(only(takeEvents(), { c.name }).empty());
        session->setFocused(true);
        session->setObserveMode(true);
        c.call();
        // Switched back before the check so that the next row starts unblocked.
        session->setObserveMode(false);
        EXPECT_TRUE(only(takeEvents(), { c.name }).empty());
    }
    // A modifier release still reaches the remote computer after the focus went.
    session->setFocused(false);
    takeEvents();
    // Only the release gets through without focus, the press after it is held back. Were releases
    // blocked too, a shift pressed before the focus went would stay down on the remote computer.
    session->changeKeyModifierState(NSTR("modifier_shift"), false);
    session->changeKeyModifierState(NSTR("modifier_shift"), true);
    EXPECT_EQ(only(takeEvents(), { "modifier" }), (Lines { "modifier modifier_shift up" }));
}

// The third argument of sendXKeysym says whether text may go along. For 0x61 with "a" the line
// ends in "text a" when it is true and stops at "keysym 97 down" when it is false. Without
// characters no text is sent in either case, and the dead mark depends on the keysym alone.
TEST_F(ServerConnectionTest, KeysReachTheConnectionWithTheirDeadKeyStateAndTextOnlyWhereUnicodeIsAllowed)
{
    connected();
    struct Case {
        uint32_t keysym;
        const char* characters;
        bool unicodeAllowed;
        const char* sent;
    };
    const Case cases[] = {
        { 0x61, "a", true, "keysym 97 down text a" },
        { 0x61, "a", false, "keysym 97 down" },
        { 0xE9, nullptr, true, "keysym 233 down" },
        // dead_acute and dead_diaeresis: dead keys whatever the text allowance.
        { 0xFE51, "\xC2\xB4", true, "keysym 65105 down text \xC2\xB4 dead" },
        { 0xFE57, nullptr, false, "keysym 65111 down dead" },
        { 0xFF0D, nullptr, true, "keysym 65293 down" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        // Held in a smart pointer so that the string lives through the call, and left null for the
        // rows without characters.
        NSmartPtr<NString> characters = c.characters ? NString::stringWithUTF8String(c.characters) : nullptr;
        session->sendXKeysym(c.keysym, characters.get(), c.unicodeAllowed, true);
        EXPECT_EQ(only(takeEvents(), { "keysym" }), (Lines { c.sent }));
    }
}

// The rule turns modifier mask 8 with key 0x71 into mask 4 with the same key. Holding
// modifier_cmd_right matches the 8, so the held set becomes modifier_ctrl, key 113 goes down and
// up, and the earlier set is put back. The viewer is told last. An unmatched key or a disabled
// rule returns false and sends nothing.
TEST_F(ServerConnectionTest, MappedShortcutSendsTheMappedSequenceAndRestoresTheModifiers)
{
    NSmartPtr<ZVKeyMapper> mapper = ZVKeyMapper::instance();
    ASSERT_TRUE(mapper);
    auto rules = nMake<NMutableArray>();
    auto rule = nMake<ZVShortcutMapping>(8, 0x71, 4, 0x71, true);
    rules->addObject(rule.get());
    // Stored under "other", the keyboard profile of a VNC session, which is what connected() makes
    // by default. Under another profile the session would not find the rule.
    mapper->setShortcuts(NSTR("other"), rules.get(), false);
    connected();
    auto held = nMake<NMutableArray>();
    held->addObject(NSTR("modifier_cmd_right"));
    // Pretends the key is already held at the remote. This call may record a line itself, which is
    // why the events are taken again before the shortcut is sent.
    fake->setPressedKeyModifiers(held.get());
    RecordingViewer* viewer = new RecordingViewer;
    NSmartPtr<ZVViewer> keepViewer(viewer);
    // The session receives a plain pointer and outlives this test's locals, so the viewer is
    // detached at the end, before keepViewer releases it.
    session->attachViewer(viewer);
    takeEvents();
    EXPECT_TRUE(session->sendMappedShortcut(0x71));
    EXPECT_EQ(only(takeEvents(), { "held", "keysym", "viewer shortcut" }),
        (Lines { "held modifier_ctrl", "keysym 113 down", "keysym 113 up", "held modifier_cmd_right",
            "viewer shortcut win" }));
    EXPECT_FALSE(session->sendMappedShortcut(0x72));
    auto disabled = nMake<NMutableArray>();
    disabled->addObject(nMake<ZVShortcutMapping>(8, 0x71, 4, 0x71, false).get());
    mapper->setShortcuts(NSTR("other"), disabled.get(), false);
    EXPECT_FALSE(session->sendMappedShortcut(0x71));
    EXPECT_TRUE(only(takeEvents(), { "keysym" }).empty());
    session->detachViewer();
    // The mapper is shared, and a rule left behind would apply to later sessions with the same
    // profile.
    mapper->setShortcuts(NSTR("other"), nullptr, false);
}

TEST_F(ServerConnectionTest, ModifierMapQueriesAndModeNames)
{
    connected();
    auto map = nMake<NMutableDictionary>();
    // Value first, then key: modifier_alt is mapped to modifier_null, which is what makes it
    // disabled. The right-hand key is a separate entry and stays as it was.
    map->setObject(NSTR("modifier_null"), NSTR("modifier_alt"));
    fake->setModifierMapping(map.get());
    EXPECT_TRUE(session->isModifierDisabled(NSTR("modifier_alt")));
    EXPECT_FALSE(session->isModifierDisabled(NSTR("modifier_alt_right")));
    // A remapping alone is not enough. The answer becomes true only once the remapped key is among
    // the pressed ones.
    EXPECT_FALSE(session->hasRemappedModifierPressed());
    auto held = nMake<NMutableArray>();
    held->addObject(NSTR("modifier_alt"));
    fake->setPressedKeyModifiers(held.get());
    EXPECT_TRUE(session->hasRemappedModifierPressed());
    EXPECT_EQ(ZVServerConnection::modifierMask(held.get()), 2u);
    EXPECT_EQ(str(session->keyboardModeName().get()), "Smart");
    session->setFocused(false);
    // The mode itself still has a name, but this variant answers null without the focus.
    EXPECT_FALSE(session->focusedKeyboardModeName());
}

// The profile comes from the connection type and, for connectionTypeZVP, from the hostOS setting:
// with "macosx" it is macOMRA, without a value winOMRA.
TEST_F(ServerConnectionTest, KeyboardProfileFollowsTheKindOfComputer)
{
    const struct {
        const char *type, *os, *profile;
    } cases[] = {
        { "connectionTypeZVP", nullptr, "winOMRA" },
        { "connectionTypeZVP", "macosx", "macOMRA" },
        { "connectionTypeVNC", nullptr, "other" },
        { "connectionTypeRDP", nullptr, "winRDP" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.os ? c.os : "-"));
        NSmartPtr<RFBServerSettings> settings = fakeSettings(c.type);
        // Has to be set before connected(), which establishes the session with these settings.
        if (c.os)
            settings->setValueForKey(NString::stringWithUTF8String(c.os), NSTR("hostOS"));
        connected(settings);
        EXPECT_EQ(str(session->keyboardProfile().get()), c.profile);
    }
    // A mode the key mapper does not know has no name.
    NSmartPtr<ZVKeyMapper> mapper = ZVKeyMapper::instance();
    // The last row left an RDP session, so the profile changed here is winRDP. The session takes
    // over the new mode when updateKeyboardProfile is called.
    mapper->setMode(session->keyboardProfile().get(), 3, false);
    session->updateKeyboardProfile();
    EXPECT_EQ(session->keyboardMode(), 3);
    EXPECT_FALSE(session->keyboardModeName());
    mapper->setMode(session->keyboardProfile().get(), 2, false);
    takeEvents();
    session->updateKeyboardProfile(); // raw with all shortcuts while focused: the dispatcher locks the input
    EXPECT_EQ(only(takeEvents(), { "delegate" }), (Lines { "delegate connectionFocused @13" }));
    // Puts the shared mapper back to mode 0, so that later sessions with this profile do not start
    // in mode 2.
    mapper->setMode(session->keyboardProfile().get(), 0, false);
}

// Stands in for the file transfer window and records the order of its calls. The setup line also
// tells whether a connection was passed.
class FakeFileTransfer final : public ZVFileTransferWindow {
    N_CLASS_NAME(FakeFileTransfer)
public:
    N_QUERY_INTERFACE(ZVFileTransferWindow)
    void setUp(ZVServerConnection*, NObject* connection, RFBServerSettings*) override
    {
        record(std::string("fx setup ") + (connection ? "connection" : "none"));
    }
    void showWindow() override { record("fx show"); }
    void cleanup() override { record("fx cleanup"); }
};

// Two ready events in one session must not leave two windows. The second event cleans up the first
// window before it sets up its own, so "fx cleanup" comes before the second "fx setup". The last
// cleanup belongs to drop, after which the session holds no window.
TEST_F(ServerConnectionTest, SecondFileClientReplacesTheFirstFileTransferWindow)
{
    // The session makes its window through the class factory, so registering under the window's
    // class name is enough to have the fake created. It must happen before the ready events are
    // handled.
    NClassFactory::shared()->registerClass(
        FakeFileTransfer::kClassName, ZVFileTransferWindow::kClassName,
        []() -> NObject* { return new FakeFileTransfer; }, 0);
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, true);
    fake = FakeConnection::last;
    fake->fileClientReady.invokeAll(fake);
    fake->fileClientReady.invokeAll(fake);
    drain();
    EXPECT_EQ(session->state(), kZVServerConnectionFileClientReady);
    session->drop();
    EXPECT_EQ(only(takeEvents(), { "fx", "delegate" }),
        (Lines { "fx setup connection", "fx show", "delegate fileManagerReady @17", "fx cleanup", "fx setup connection",
            "fx show", "delegate fileManagerReady @17", "fx cleanup" }));
    EXPECT_FALSE(session->fileTransfer());
}

// Changes to a running session are written to the connection's live settings and then applied.
// Five calls lead to three "apply live" lines; setBPP adds none because it concerns VNC sessions
// only.
TEST_F(ServerConnectionTest, LiveSettingsByKind)
{
    connected(fakeSettings("connectionTypeZVP"));
    session->toggleSound();
    EXPECT_TRUE(fake->m_live->boolForKey(NSTR("zvp.enableSound")));
    session->setBPP(8); // not a VNC session: nothing
    session->setDisplayMode(3, NSTR("mode-a"));
    session->setDisplayMode(12, NSTR("mode-b")); // no key above display 9
    session->setDisplay(99);
    // The display number is part of the key: display 3 is stored as zvp.display3ModeID.
    EXPECT_EQ(str(fake->m_live->stringForKey(NSTR("zvp.display3ModeID")).get()), "mode-a");
    EXPECT_EQ(only(takeEvents(), { "apply" }), (Lines { "apply live", "apply live", "apply live" }));

    FakeConnection::observeOnly = true;
    // The session takes note of the remote's view-only state when the settings change. From then
    // on turning observe mode off does not help: isViewOnly stays true and pointer events are
    // dropped.
    session->onSettingsChanged();
    session->setObserveMode(false);
    EXPECT_TRUE(session->isViewOnly());
    session->sendPointerEvent(1, 1, 1, 0);
    EXPECT_TRUE(only(takeEvents(), { "pointer" }).empty());
}

TEST_F(ServerConnectionTest, VncLiveSettings)
{
    connected(fakeSettings("connectionTypeVNC"));
    session->setBPP(16);
    session->toggleHideLocalCursor();
    session->setRDPScale(NSTR("x")); // not RDP
    EXPECT_EQ(fake->m_live->numberForKey(NSTR("generic.preferredBpp"))->intValue(), 16);
    EXPECT_TRUE(fake->m_live->boolForKey(NSTR("hideLocalCursor")));
    // Three calls but two applies, as the RDP scale is ignored in a VNC session.
    EXPECT_EQ(only(takeEvents(), { "apply" }).size(), 2u);
}

// The session listens for local pasteboard changes and also writes remote data to the same
// pasteboard. It must not send its own write back, so each such write arms a skip for the next
// matching change. Sending data goes with notice 4 and writing remote data with notice 6, while
// promises go out without a notice.
TEST_F(ServerConnectionTest, ClipboardSkipsItsOwnWriteOnceAndFollowsThePromisePath)
{
    // Keeps the helper referenced while the plain pointer below is in use.
    NSmartPtr<ZVPlatformHelper> base = ZVPlatformHelper::instance();
    auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(base.get());
    ASSERT_TRUE(helper);
    helper->pasteboard = nMake<ZVClipboard>();
    helper->pasteboard->setString(NSTR("local"));
    connected();
    // Both switches are set, available and enabled, before local changes are posted.
    fake->m_live->setClipboardAutoSyncAvailable(true);
    fake->m_live->setClipboardAutoSyncEnabled(true);
    RecordingViewer* viewer = new RecordingViewer;
    NSmartPtr<ZVViewer> keepViewer(viewer);
    session->attachViewer(viewer);
    // Imitates the notification that tells of a changed local pasteboard. The content is read by
    // the session, so a test sets the text before posting.
    auto post = [] {
        NNotificationCenter::defaultCenter()->postNotification(NSTR("ZVLocalPasteboardModified"), nullptr, nullptr);
    };

    post();
    auto remote = nMake<ZVClipboard>();
    remote->setString(NSTR("remote"));
    fake->remoteClipboardData.invokeAll(fake, remote.get());
    drain();
    EXPECT_EQ(helper->writes, 1);
    post(); // our own write: skipped once
    post();
    // Observe mode sends nothing and keeps a pending skip.
    fake->remoteClipboardData.invokeAll(fake, remote.get());
    drain();
    session->setObserveMode(true);
    post();
    session->setObserveMode(false);
    post(); // the skip
    fake->m_live->setClipboardCanSendPromises(true);
    post();
    Lines lines = only(takeEvents(), { "send", "notice" });
    // The first post gives a send and notice 4, the first remote data notice 6. The next post is
    // skipped, the one after gives a send and notice 4. The second remote data gives notice 6, its
    // skip survives observe mode and uses up the following post, and the last post sends promises:
    // seven lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("send data ", 0), 0u);
    EXPECT_EQ(lines[1], "notice 4");
    EXPECT_EQ(lines[2], "notice 6");
    EXPECT_EQ(lines[3].rfind("send data ", 0), 0u);
    EXPECT_EQ(lines[4], "notice 4");
    EXPECT_EQ(lines[5], "notice 6");
    EXPECT_EQ(lines[6].rfind("send promises ", 0), 0u);

    // The user's copy made while the notice of the session's own write was still being gathered goes out with it:
    // the pasteboard no longer holds what the server sent.
    fake->m_live->setClipboardCanSendPromises(false);
    for (const char* local : { "remote", "copied here at once" }) {
        fake->remoteClipboardData.invokeAll(fake, remote.get());
        drain();
        // Set after the loop ran, so it replaces what the session has just written. In the first
        // round the text equals the server's and the notice is skipped, in the second it differs
        // and is sent.
        helper->pasteboard->setString(NString::stringWithUTF8String(local));
        post();
    }
    EXPECT_EQ(only(takeEvents(), { "send" }).size(), 1u) << "only the one that differs from the server's";
    // So too with promises, which carry no content: the pasteboard's text tells the two apart.
    fake->m_live->setClipboardCanSendPromises(true);
    for (const char* local : { "remote", "copied here at once" }) {
        fake->remoteClipboardData.invokeAll(fake, remote.get());
        drain();
        helper->pasteboard->setString(NString::stringWithUTF8String(local));
        post();
    }
    lines = only(takeEvents(), { "send" });
    ASSERT_EQ(lines.size(), 1u) << "only the one that differs from the server's";
    EXPECT_EQ(lines[0].rfind("send promises ", 0), 0u);
    fake->m_live->setClipboardCanSendPromises(false);

    // A request for two types of which the second is missing is answered with an empty clipboard.
    fake->localClipboardRequested.invokeAll(fake, NSTR("no-such-type"));
    drain();
    EXPECT_EQ(only(takeEvents(), { "send" }), (Lines { "send data empty" }));
    session->detachViewer();
    helper->pasteboard = nullptr;
    // The helper is shared, and the next clipboard test expects its write count to start at 0.
    helper->writes = 0;
}

// No first frame has arrived, so the session is still establishing. Remote data is dropped in that
// state even though a viewer is attached: the pasteboard is not written and no notice is shown.
TEST_F(ServerConnectionTest, RemoteDataBeforeTheViewerStartedIsNeitherWrittenNorAnnounced)
{
    NSmartPtr<ZVPlatformHelper> base = ZVPlatformHelper::instance();
    auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(base.get());
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    RecordingViewer* viewer = new RecordingViewer;
    NSmartPtr<ZVViewer> keepViewer(viewer);
    session->attachViewer(viewer);
    auto remote = nMake<ZVClipboard>();
    remote->setString(NSTR("remote"));
    fake->remoteClipboardData.invokeAll(fake, remote.get());
    drain();
    EXPECT_EQ(helper->writes, 0);
    EXPECT_TRUE(only(takeEvents(), { "notice" }).empty());
    // Without a viewer the user actions do nothing.
    session->detachViewer();
    session->getClipboard();
    session->sendClipboard();
    EXPECT_TRUE(only(takeEvents(), { "request", "send" }).empty());
}

TEST_F(ServerConnectionTest, AnOfferBeforeTheViewerStartedIsAskedForOnceItHas)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    fake = FakeConnection::last;
    RecordingViewer* viewer = new RecordingViewer;
    NSmartPtr<ZVViewer> keepViewer(viewer);
    session->attachViewer(viewer);
    // Logged in but without a frame, which is the gap in which the offers arrive.
    fake->authenticationFinished.invokeAll(fake, 0);
    // Two offers before the first frame: the latest one counts.
    for (const char* type : { "public.html", "public.utf8-plain-text" }) {
        auto promises = nMake<ZVClipboard>();
        auto types = nMake<NMutableArray>();
        types->addObject(NString::stringWithUTF8String(type));
        promises->setTypes(types.get());
        fake->remoteClipboardOffered.invokeAll(fake, promises.get());
    }
    drain();
    EXPECT_TRUE(only(takeEvents(), { "request" }).empty()) << "nothing asked before the viewer started";
    fake->framebufferValidated.invokeAll(fake);
    ASSERT_TRUE(runUntil([&] { return session->state() == kZVServerConnectionFramebufferFetched; }));
    EXPECT_EQ(only(takeEvents(), { "request" }), (Lines { "request public.utf8-plain-text" }));
    // Asked once: a second first frame after an error asks nothing more.
    fake->errorOccurred.invokeAll(fake, -1502);
    fake->framebufferValidated.invokeAll(fake);
    drain();
    EXPECT_TRUE(only(takeEvents(), { "request" }).empty());
    session->detachViewer();
}

// The certificate store is changed in the connection's live settings only. The settingsChanged
// event carries it over to the session's own settings, which the next establish uses, so an
// accepted certificate does not have to be accepted again.
TEST_F(ServerConnectionTest, AnAcceptedCertificateStaysForTheNextConnectionOfTheSession)
{
    connected(fakeSettings("connectionTypeRDP"));
    EXPECT_FALSE(session->settings()->dictionaryForKey(NSTR("rdp.certStore")));
    auto store = nMake<NMutableDictionary>();
    store->setObject(NSTR("digest"), NSTR("127.0.0.1:3389"));
    fake->m_live->setValueForKey(store.get(), NSTR("rdp.certStore"));
    fake->settingsChanged.invokeAll(fake);
    drain();
    NSmartPtr<NDictionary> kept = session->settings()->dictionaryForKey(NSTR("rdp.certStore"));
    ASSERT_TRUE(kept);
    // Compares the contents, so the session may hold a copy.
    EXPECT_TRUE(kept->isEqual(store.get()));
}

TEST_F(ServerConnectionTest, DefaultNamesAndChosenPaths)
{
    // The name contains a slash, which would split a file name into folder and file. The
    // screenshot name must come out without it.
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings("connectionTypeVNC", "a/b").get());
    struct tm time { };
    // Years in struct tm count from 1900 and months from 0, so 126 and 0 give 2026-01. Screenshot
    // names carry the seconds, recording names stop at the minutes, and both use dots because a
    // colon is not allowed in file names everywhere.
    time.tm_year = 126;
    time.tm_mon = 0;
    time.tm_mday = 2;
    time.tm_hour = 3;
    time.tm_min = 4;
    time.tm_sec = 5;
    NSmartPtr<NString> shot = session->screenshotName(session->settings().get(), time);
    EXPECT_EQ(std::string(shot->UTF8String()).find('/'), std::string::npos);
    EXPECT_NE(std::string(shot->UTF8String()).find(" 2026-01-02 03.04.05"), std::string::npos);
    EXPECT_EQ(str(session->screenshotName(nullptr, time).get()), "Screenshot 2026-01-02 03.04.05");
    EXPECT_EQ(str(session->recordingName(nullptr, time).get()), "Record 2026-01-02 03.04");
    // Surrounding blanks are trimmed and the extension is added unless the path already ends in
    // it. The comparison respects case, so a.PNG becomes a.PNG.png, and another extension is kept,
    // so a.png becomes a.png.crec. The dot in the folder x.d does not count as an extension.
    const struct {
        const char *chosen, *extension, *cooked;
    } paths[] = {
        { "/tmp/a.png", "png", "/tmp/a.png" },
        { "  /tmp/a  ", "png", "/tmp/a.png" },
        { "/tmp/a.PNG", "png", "/tmp/a.PNG.png" },
        { "/tmp/x.d/a", "png", "/tmp/x.d/a.png" },
        { "/tmp/a.png", "crec", "/tmp/a.png.crec" },
        { "/tmp/a.crec", "crec", "/tmp/a.crec" },
    };
    for (const auto& p : paths)
        EXPECT_EQ(str(ZVServerConnection::cookedPath(NString::stringWithUTF8String(p.chosen).get(), p.extension).get()),
            p.cooked);
}

TEST_F(ServerConnectionTest, ScreenshotAndRecordingThroughScriptedPanels)
{
    // The script answers the file panels in place of a user. Clearing it removes answers and
    // recorded runs left from earlier, on which the run counts below depend.
    NOpenSavePanelScript::install();
    NOpenSavePanelScript::clear();
    connected();
    RecordingViewer* viewer = new RecordingViewer;
    NSmartPtr<ZVViewer> keepViewer(viewer);
    viewer->png = NData::dataWithBytes("PNGDATA", 7);
    session->attachViewer(viewer);
    const std::string folder = ::testing::TempDir();
    // Queued before the screenshot is taken, so that the panel finds its answer when it opens. The
    // name has no extension; the file appears as shot.png.
    NOpenSavePanelScript::queueAnswer(
        NArray::arrayWithObject(NString::stringWithUTF8String((folder + "/shot").c_str()).get()).get());
    session->takeScreenshot();
    ASSERT_TRUE(runUntil([] { return NOpenSavePanelScript::runs().size() == 1; }));
    // The panel having run does not mean that the file is written, so the queued work is finished
    // before the file is read.
    drain();
    NSmartPtr<NData> written
        = NData::dataWithContentsOfFile(NString::stringWithUTF8String((folder + "/shot.png").c_str()).get());
    ASSERT_TRUE(written);
    // The seven bytes of "PNGDATA" without a terminating zero, just as the viewer supplied them.
    EXPECT_EQ(written->length(), 7u);
    EXPECT_TRUE(NOpenSavePanelScript::runs()[0].asSheet);
    EXPECT_EQ(NOpenSavePanelScript::runs()[0].extensions, std::vector<std::string> { "png" });
    NOpenSavePanelScript::queueAnswer(
        NArray::arrayWithObject(NString::stringWithUTF8String((folder + "/rec").c_str()).get()).get());
    session->startRecording();
    // Runs are counted from the clear at the start, so the recording's panel is the second one.
    ASSERT_TRUE(runUntil([] { return NOpenSavePanelScript::runs().size() == 2; }));
    drain();
    session->stopRecording();
    EXPECT_EQ(only(takeEvents(), { "record" }), (Lines { "record start", "record stop" }));
    session->detachViewer();
    NOpenSavePanelScript::clear();
}

// The speed stops at 64x and 1/4x however often it is changed. Each of the 9 + 11 calls applies a
// speed to the connection, also at the ends, which gives the 20 lines.
TEST_F(ServerConnectionTest, PlaybackSpeedTableAndEnd)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    // The file does not exist, so playing fails at once. The session still counts as a playback,
    // and its speed can be changed.
    session->playRecording(NSTR("/nonexistent/recording.crec"));
    EXPECT_EQ(session->state(), kZVServerConnectionError);
    EXPECT_TRUE(session->isPlayback());
    EXPECT_EQ(str(session->playbackSpeedName().get()), "1x");
    for (int i = 0; i < 9; ++i)
        session->fasterPlayback();
    EXPECT_EQ(str(session->playbackSpeedName().get()), "64x");
    for (int i = 0; i < 11; ++i)
        session->slowerPlayback();
    EXPECT_EQ(str(session->playbackSpeedName().get()), "1/4x");
    Lines speeds = only(takeEvents(), { "speed" });
    ASSERT_EQ(speeds.size(), 20u);
    EXPECT_EQ(speeds[6], "speed 64/1");
    EXPECT_EQ(speeds[7], "speed 64/1"); // at the top the same speed is applied again
    EXPECT_EQ(speeds.back(), "speed 1/4");
    // The end of a recording without a viewer is reported as an empty recording.
    fake = FakeConnection::last;
    fake->playbackFinished.invokeAll(fake);
    drain();
    // Only the last delegate line is compared, since the failed start may have reported an error
    // before it.
    EXPECT_EQ(only(takeEvents(), { "delegate" }).back(), "delegate connectionError -10144 @15");
}

// Calls the two request handlers directly and searches everything logged by both. The password
// must not occur anywhere, while the user name may, and a null domain is written as "(null)".
TEST_F(ServerConnectionTest, RdpRequestsNeverLogThePassword)
{
    auto capture = nMake<LogCapture>();
    (void)NLogger::shared()->addOutput(capture.get());
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->onRDPAuthRequest(NSTR("user"), NSTR("s3cr3t-pw"), nullptr);
    session->onRDGatewayAuthRequest(nullptr, NSTR("s3cr3t-pw"), NSTR("dom"));
    const std::string log = capture->all();
    EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos);
    EXPECT_NE(log.find("username user, password <REDACTED>, domain (null)."), std::string::npos);
}

// The connection object itself goes with the session's connection information, in the session's destructor,
// which runs last.
TEST_F(ServerConnectionTest, RecordDestructionDropsTheSessionThenCleansUpTheViewer)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    session->establish(nullptr, false, false, false);
    // No smart pointer is kept here. An extra reference would hold the viewer alive past the
    // record, and "viewer gone" would not come in its place.
    RecordingViewer* viewer = new RecordingViewer;
    auto record = nMake<ZVConnection>(session.get(), nullptr, nullptr, kZVConnectionFlagObserve);
    record->setViewer(viewer);
    session->attachViewer(viewer);
    record->activate();
    EXPECT_TRUE(session->isFocused());
    takeEvents();
    // Only the test's own reference goes. The record still holds the session, so the next line is
    // what starts the destruction.
    session = nullptr;
    record = nullptr;
    drain();
    EXPECT_EQ(only(takeEvents(), { "cancel", "viewer", "connection gone" }),
        (Lines { "cancel", "viewer cleanup", "viewer gone", "connection gone" }));
}

// Setting another viewer, here null, releases the old one without calling its cleanup. Only the
// record's destruction cleans up, and by then it holds no viewer, so "viewer gone" is the single
// line.
TEST_F(ServerConnectionTest, RecordReplacingTheViewerDoesNotCleanItUp)
{
    session = nMake<ZVServerConnection>(delegate.get(), delegate.get(), fakeSettings().get());
    auto record = nMake<ZVConnection>(session.get(), nullptr, nullptr, 0);
    record->setViewer(new RecordingViewer);
    record->setViewer(nullptr);
    record = nullptr;
    EXPECT_EQ(only(takeEvents(), { "viewer" }), (Lines { "viewer gone" }));
}

} // namespace
