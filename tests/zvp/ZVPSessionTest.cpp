// The session's rules: the login's answer order and refusal map, the failure table and the reconnect
// decision, the video sizes and the published display list, the clipboard capabilities, and the recording
// and playback controls of a session not yet started.
#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/protocols/ZVPSettings.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

using Session = ZVRemoteConnectionZVP;
using Decision = Session::AuthDecision;

NSmartPtr<RFBServerSettings> computer()
{
    return RFBServerSettings::createForConnectionType(
        NSTR("connectionTypeZVP"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
}

NSmartPtr<ZVCommonCredential> credential(const char* user, const char* password)
{
    auto values = nMake<NMutableDictionary>();
    values->setObject(NSTR("shared"), NSTR("name"));
    values->setObject(NString::stringWithUTF8String(user), NSTR("username"));
    values->setObject(NString::stringWithUTF8String(password), NSTR("password"));
    return ZVCommonCredential::initWithDictionary(values.get(), nullptr);
}

std::string text(const NString* value)
{
    return value ? value->UTF8String() : "(null)";
}

TEST(ZVPSessionRules, SessionAccessRefusalsMapToTheSessionCodes)
{
    const struct {
        int32_t server;
        int32_t normal;
        int32_t fileTransfer;
        int32_t withCredential;
    } cases[] = {
        { -16, -10150, -10150, -10150 },
        { -15, -10146, -10146, -10146 },
        { -14, -13, -13, -13 },
        { -13, -10142, -10142, -10142 },
        { -12, -1, -1, -1 },
        { -11, -10138, -10138, -10138 },
        { -10, -10132, -10132, -10132 },
        { -9, -10131, -10131, -10131 },
        { -8, -10129, -10129, -10129 },
        { -7, -10121, -10121, -10121 },
        { -6, -10119, -10119, -10119 },
        { -5, -2053, -10124, -2053 },
        { -4, -10151, -10151, -10151 },
        { -3, -10109, -10109, -10109 },
        { -2, -10134, -10134, -10134 },
        { -1, -2050, -2050, -2062 },
        { -17, -1, -1, -1 },
        { 7, -1, -1, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(Session::mapAuthFailure(c.server, false, false), c.normal);
        EXPECT_EQ(Session::mapAuthFailure(c.server, true, false), c.fileTransfer);
        EXPECT_EQ(Session::mapAuthFailure(c.server, false, true), c.withCredential);
    }
}

TEST(ZVPSessionRules, AnswerOrderTokenThenCommonCredentialThenStoredSettings)
{
    auto token = NData::dataWithBytes("0123456789", 10);
    NSmartPtr<ZVPClientAuthCredentials> answer;

    // The token only while reconnecting and only when offered.
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 0, 9 }, true, token.get(), nullptr, computer().get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 9);
    EXPECT_TRUE(answer->m_token && answer->m_token->isEqual(token.get()));
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 0, 9 }, false, token.get(), nullptr, computer().get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 0);

    // A common credential with a user name: type 6 with its name and password, never stored.
    NSmartPtr<ZVCommonCredential> named = credential("ann", "pw");
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 5, 6 }, false, nullptr, named.get(), computer().get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 6);
    EXPECT_EQ(text(answer->m_userName.get()), "ann");
    EXPECT_EQ(text(answer->m_password.get()), "pw");
    EXPECT_FALSE(answer->m_store);
    EXPECT_EQ(Session::chooseAuthAnswer({ 5 }, false, nullptr, named.get(), computer().get(), &answer),
        Decision::kCredentialMismatch);
    // One with a password only is an access code.
    NSmartPtr<ZVCommonCredential> code = credential("", "1234");
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 5, 6 }, false, nullptr, code.get(), computer().get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 5);
    EXPECT_FALSE(answer->m_userName);
    EXPECT_EQ(text(answer->m_password.get()), "1234");
    EXPECT_EQ(Session::chooseAuthAnswer({ 6 }, false, nullptr, code.get(), computer().get(), &answer),
        Decision::kCredentialMismatch);
    // A credential wins over a token that is not offered, and over stored settings.
    EXPECT_EQ(Session::chooseAuthAnswer({ 0, 6 }, true, token.get(), named.get(), computer().get(), &answer),
        Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 6);

    // Nothing stored: 0 when offered, else ask (without 9), or -10122 for an empty offer.
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 0, 6 }, false, nullptr, nullptr, computer().get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 0);
    EXPECT_EQ(Session::chooseAuthAnswer({ 6, 9 }, false, nullptr, nullptr, computer().get(), &answer), Decision::kAsk);
    EXPECT_EQ(Session::chooseAuthAnswer({}, false, nullptr, nullptr, computer().get(), &answer), Decision::kNoTypes);
    // While reconnecting nobody is asked.
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 6, 9 }, true, nullptr, nullptr, computer().get(), &answer), Decision::kEndQuietly);
}

TEST(ZVPSessionRules, StoredSettingsAnswerTheirTypeWhenOfferedAndComplete)
{
    NSmartPtr<RFBServerSettings> settings = computer();
    NSmartPtr<ZVPClientAuthCredentials> answer;
    settings->setValueForKey(NNumber::numberWithInt(6).get(), NSTR("zvp.authType"));
    settings->setValueForKey(NSTR("ann"), NSTR("zvp.username"));
    settings->setValueForKey(NSTR("secret"), NSTR("zvp.password"));
    settings->setNeedStoreAuth(true);
    EXPECT_EQ(
        Session::chooseAuthAnswer({ 0, 5, 6 }, false, nullptr, nullptr, settings.get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 6);
    EXPECT_EQ(text(answer->m_userName.get()), "ann");
    EXPECT_EQ(text(answer->m_password.get()), "secret");
    EXPECT_TRUE(answer->m_store);
    // The stored type usable but incomplete: no fall-back to 0.
    settings->setValueForKey(nullptr, NSTR("zvp.username"));
    EXPECT_EQ(Session::chooseAuthAnswer({ 0, 6 }, false, nullptr, nullptr, settings.get(), &answer), Decision::kAsk);
    // A stored type that is not offered: 0 when offered.
    EXPECT_EQ(Session::chooseAuthAnswer({ 0, 5 }, false, nullptr, nullptr, settings.get(), &answer), Decision::kAnswer);
    EXPECT_EQ(answer->m_authType, 0);
    // The types that carry only the store flag.
    for (int32_t type : { 2, 3, 8 }) {
        settings->setValueForKey(NNumber::numberWithInt(type).get(), NSTR("zvp.authType"));
        EXPECT_EQ(
            Session::chooseAuthAnswer({ type }, false, nullptr, nullptr, settings.get(), &answer), Decision::kAnswer);
        EXPECT_EQ(answer->m_authType, type);
    }
    // An access code.
    settings->setValueForKey(NNumber::numberWithInt(5).get(), NSTR("zvp.authType"));
    EXPECT_EQ(Session::chooseAuthAnswer({ 5 }, false, nullptr, nullptr, settings.get(), &answer), Decision::kAnswer);
    EXPECT_EQ(text(answer->m_password.get()), "secret");
}

TEST(ZVPSessionRules, FailureTableAndReconnectDecision)
{
    const struct {
        int32_t code;
        bool fileTransferOnly;
        int32_t result;
        bool force;
        bool sessionChange;
    } cases[] = {
        { -10141, false, -10141, true, false },
        { -10126, false, -10126, true, false },
        { -10128, false, 0, false, false },
        { -10108, false, 0, false, false },
        { -10112, false, -109, false, false },
        { -10118, false, -10118, true, true },
        { -10118, true, -10118, false, false },
        { -104, false, -104, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Session::FailureClass failure = Session::classifyFailure(c.code, c.fileTransferOnly);
        EXPECT_EQ(failure.code, c.result);
        EXPECT_EQ(failure.force, c.force);
        EXPECT_EQ(failure.sessionChange, c.sessionChange);
        EXPECT_EQ(failure.fastAllowed, c.sessionChange);
    }
    const uint32_t automatic = kZVConnectionOptionAutoReconnect;
    EXPECT_TRUE(Session::mayReconnect(-104, automatic, 0, true));
    EXPECT_FALSE(Session::mayReconnect(-104, automatic, 0, false)) << "never before a first frame";
    EXPECT_FALSE(Session::mayReconnect(-104, 0, 0, true)) << "only with automatic reconnection";
    EXPECT_FALSE(Session::mayReconnect(-104, automatic | kZVConnectionOptionFileTransferOnly, 0, true));
    EXPECT_TRUE(Session::mayReconnect(-104, automatic, 19, true));
    EXPECT_FALSE(Session::mayReconnect(-104, automatic, 20, true)) << "at most 20 in a row";
    EXPECT_FALSE(Session::mayReconnect(0, automatic, 0, true));
    for (int32_t code : { -10150, -10135, -10133, -10132, -10131, -10120, -10119, -10109 })
        EXPECT_FALSE(Session::mayReconnect(code, automatic, 0, true)) << code;
    EXPECT_TRUE(Session::mayReconnect(-10134, automatic, 0, true)) << "an expired token reconnects";

    // Forced reconnects ignore the count, the option and the first frame, but not forever.
    for (int32_t code : { -10141, -10126, -10118 }) {
        SCOPED_TRACE(code);
        Session::FailureClass failure = Session::classifyFailure(code, false);
        EXPECT_TRUE(Session::decideReconnect(&failure, 0, 25, 0, false));
        EXPECT_TRUE(Session::decideReconnect(&failure, automatic, 25, 19, true));
        EXPECT_FALSE(Session::decideReconnect(&failure, automatic, 0, 20, true));
        EXPECT_EQ(failure.code, -10141);
    }
    Session::FailureClass ordinary = Session::classifyFailure(-104, false);
    EXPECT_TRUE(Session::decideReconnect(&ordinary, automatic, 19, 50, true));
    EXPECT_FALSE(Session::decideReconnect(&ordinary, automatic, 20, 0, true));
    EXPECT_EQ(ordinary.code, -104);
}

TEST(ZVPSessionRules, VideoSizes)
{
    int64_t width = 0, height = 0;
    // Logical 1440 of physical 2880: s = 0.6, trunc(1728) + 1 made even.
    Session::mainVideoSize(2880, 1800, 1440, 1.0, true, &width, &height);
    EXPECT_EQ(width, 1728);
    EXPECT_EQ(height, 1800 * 1728 / 2880);
    // Scaling off: unchanged.
    Session::mainVideoSize(2880, 1800, 1440, 1.0, false, &width, &height);
    EXPECT_EQ(width, 2880);
    EXPECT_EQ(height, 1800);
    // s >= 1: unchanged.
    Session::mainVideoSize(1440, 900, 1440, 1.0, true, &width, &height);
    EXPECT_EQ(width, 1440);
    // A server scale shrinks further; the height uses the unreduced width.
    Session::mainVideoSize(2880, 1801, 1440, 0.5, true, &width, &height);
    EXPECT_EQ(width, 864);
    EXPECT_EQ(height, 1801 * 864 / 2880);
    // Further displays are not made even.
    Session::otherVideoSize(2880, 1800, 1440, 1.0, true, &width, &height);
    EXPECT_EQ(width, 1728);
    EXPECT_EQ(height, 1080);
    // A further display without a width is requested as it is, not divided by.
    Session::otherVideoSize(0, 1800, 1440, 1.0, true, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 1800);
    EXPECT_EQ(Session::qualityLevel(NSTR("zvp.qualityLevel.smooth")), 0);
    EXPECT_EQ(Session::qualityLevel(NSTR("zvp.qualityLevel.balanced")), 1);
    EXPECT_EQ(Session::qualityLevel(NSTR("apple.qualityLevel.sharp")), 2);
    EXPECT_EQ(Session::qualityLevel(NSTR("zvp.qualityLevel.sharp")), 0);
    EXPECT_EQ(Session::qualityLevel(nullptr), 0);
}

NSmartPtr<ZVPVideoDisplayInfo> displays(int count)
{
    auto info = nMake<ZVPVideoDisplayInfo>();
    auto list = nMake<NMutableArray>();
    for (int i = 0; i < count; ++i) {
        auto modes = nMake<NMutableArray>();
        modes->addObject(nMake<ZVDisplayMode>(100 + i, 2880, 1800, 1440, 900, 59.94, 32, 2.0, false).get());
        modes->addObject(nMake<ZVDisplayMode>(200 + i, 1920, 1200, 1920, 1200, 60.0, 32, 1.0, false).get());
        list->addObject(nMake<ZVDisplayInfo>(static_cast<uint32_t>(10 + i), NIntRect { 1440 * i, 0, 2880, 1800 },
            NIntRect { 1440 * i, 0, 1440, 900 }, modes.get(), static_cast<uint32_t>(100 + i))
                            .get());
    }
    info->mainDisplayId = 10;
    info->physicalRect = { 0, 0, 2880 * count, 1800 };
    info->logicalRect = { 0, 0, 1440 * count, 900 };
    info->displays = list;
    return info;
}

TEST(ZVPSessionRules, PublishedDisplaysModesAndActiveId)
{
    NSmartPtr<RFBServerSettings> settings = computer();
    ZVPSettings* zvp = queryInterfaceAs<ZVPSettings>(settings.get());
    ASSERT_NE(zvp, nullptr);
    settings->setActiveDisplayId(11);
    Session::publishDisplays(settings.get(), displays(12).get());
    NSmartPtr<NArray> list = settings->displayList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 14u);
    NSmartPtr<NDictionary> all = list->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(all->int64ForKey(NSTR("displayId")), -1);
    EXPECT_EQ(all->int64ForKey(NSTR("width")), 2880 * 12);
    EXPECT_EQ(list->objectAtIndex(1).as<NDictionary>()->int64ForKey(NSTR("displayId")), -2);
    NSmartPtr<NDictionary> first = list->objectAtIndex(2).as<NDictionary>();
    EXPECT_EQ(first->int64ForKey(NSTR("displayId")), 10);
    NSmartPtr<NArray> modes = first->objectForKeyAs<NArray>(NSTR("modes"));
    ASSERT_TRUE(modes && modes->count() == 2);
    NSmartPtr<NDictionary> mode = modes->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(mode->int64ForKey(NSTR("modeId")), 100);
    EXPECT_EQ(mode->int64ForKey(NSTR("physicalWidth")), 2880);
    EXPECT_EQ(mode->int64ForKey(NSTR("logicalWidth")), 1440);
    EXPECT_EQ(mode->int64ForKey(NSTR("refreshRate")), 59);
    // Mode keys for the indexes 0 to 9 only.
    for (int32_t index = 0; index < 10; ++index) {
        NSmartPtr<NNumber> id = zvp->displayModeIdForDisplay(index);
        ASSERT_TRUE(id) << index;
        EXPECT_EQ(id->int64Value(), 100 + index);
    }
    EXPECT_FALSE(zvp->displayModeIdForDisplay(10));
    // A known active id stays.
    EXPECT_EQ(settings->activeDisplayId(), 11u);
    // An unknown one becomes all displays; the split view stays.
    settings->setActiveDisplayId(99);
    Session::publishDisplays(settings.get(), displays(2).get());
    EXPECT_EQ(settings->activeDisplayId(), 0xFFFFFFFFu);
    settings->setActiveDisplayId(0xFFFFFFFE);
    Session::publishDisplays(settings.get(), displays(2).get());
    EXPECT_EQ(settings->activeDisplayId(), 0xFFFFFFFEu);
}

TEST(ZVPSessionRules, RegisteredForTheOwnProtocolsSettingsOnly)
{
    auto init = ZVRemoteConnectionInitArgs::create();
    init->settings = computer();
    NSmartPtr<ZVRemoteConnection> connection = ZVRemoteConnection::create(init.get());
    ASSERT_TRUE(connection);
    EXPECT_NE(connection.as<ZVRemoteConnectionZVP>(), nullptr);
    EXPECT_NE(connection->queryInterface(MZVRemoteConnectionZVP::kClassName), nullptr);
    EXPECT_NE(connection->queryInterface(MZVDesktopSize::kClassName), nullptr);
    EXPECT_NE(connection->queryInterface(MZVRemoteConnectionInfo::kClassName), nullptr);
    EXPECT_EQ(connection.as<ZVRemoteConnectionZVP>()->state(), 1);
    NSmartPtr<RFBServerSettings> vnc
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    EXPECT_FALSE(connection->acceptsSettings(vnc.get()));
    // Start after cancel does nothing.
    connection->cancel();
    connection->start();
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(connection.as<ZVRemoteConnectionZVP>()->state(), 1);
}

} // namespace

TEST(ZVPSessionRules, PointerClampsIntoTheDesktop)
{
    const struct {
        int64_t value, origin, length, sent;
    } cases[] = {
        { 5000, -1920, 3840, 1919 }, // beyond the right display
        { -3000, -1920, 3840, -1920 }, // beyond the left display
        { 1920, -1920, 3840, 1919 }, // the far edge itself is outside
        { 1919, -1920, 3840, 1919 }, { -5, 0, 1080, 0 }, { 540, 0, 1080, 540 },
        { 0, 100, 1, 100 }, // a one-pixel desktop
    };
    for (const auto& c : cases)
        EXPECT_EQ(Session::clampToDesktop(c.value, c.origin, c.length), c.sent)
            << c.value << " in " << c.origin << "+" << c.length;
}

TEST(ZVPSessionRules, InputBeforeTheFirstFrameIsDroppedAndNoInformationIsGiven)
{
    NSmartPtr<Session> session = nMake<Session>();
    EXPECT_EQ(session->sendPointerEvent(1, 10, 10, 0), 0);
    EXPECT_EQ(session->sendScrollWheelEvent(10, 10, 0, 0, 1), 0);
    EXPECT_EQ(session->sendKeyEvent(0x61, true), 0);
    EXPECT_EQ(session->sendXKeysym(0x61, NSTR("a"), true, false), 0);
    EXPECT_EQ(session->sendString(NSTR("a"), NSTR("en_US"), 0), 0);
    EXPECT_FALSE(session->supportsExtendedInput());
    // Tablet input has no silent drop: it answers that it was not possible.
    EXPECT_EQ(session->sendTabletEvent(NTabletPointEvent {}), -1);
    EXPECT_EQ(session->sendTabletProximity(NTabletProximityEvent {}), -1);
    EXPECT_FALSE(session->isTabletSupported());
    EXPECT_FALSE(session->connectionInfo());
}

TEST(ZVPSessionRules, ScreenLockBeforeTheChannelsWaitsAndResizeNeedsTheServersWord)
{
    NSmartPtr<Session> session = nMake<Session>();
    EXPECT_FALSE(session->canLock());
    EXPECT_TRUE(session->isLockAvailable());
    // Remembered, not sent: the request's value stands until the remote answers.
    EXPECT_EQ(session->setLocked(true, nullptr), -1);
    EXPECT_TRUE(session->isLocked());
    EXPECT_FALSE(session->isLockAvailable());
    EXPECT_FALSE(session->isViewResizable());
    EXPECT_EQ(session->setViewSize(800, 600), -1);
}

NSmartPtr<Session> sessionWithComputer(NSmartPtr<RFBServerSettings>* settings = nullptr)
{
    NSmartPtr<ZVRemoteConnectionInitArgs> init = ZVRemoteConnectionInitArgs::create();
    init->settings = computer();
    if (settings)
        *settings = init->settings;
    NSmartPtr<Session> session = nMake<Session>();
    session->init(init.get());
    return session;
}

bool boolValue(const RFBServerSettings* settings, const char* key)
{
    NSmartPtr<NNumber> number = settings->valueForKey(NString::stringWithUTF8String(key).get()).as<NNumber>();
    return number && number->boolValue();
}

TEST(ZVPSessionRules, ClipboardCapabilitiesAgainstTheUsersSwitch)
{
    const struct {
        bool autoSyncAvailable, getSet, promises, autoSyncOn;
        bool automatic, userMay;
    } cases[] = {
        // Automatic synchronisation takes the user's own sending and requesting away.
        { true, true, true, true, true, false },
        { true, true, false, false, false, true },
        { false, true, true, true, false, true },
        { false, false, false, true, false, false },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> settings = computer();
        auto caps = nMake<NMutableDictionary>();
        caps->setObject(NNumber::numberWithBool(c.autoSyncAvailable).get(), NSTR("autoSyncAvailable"));
        caps->setObject(NNumber::numberWithBool(c.getSet).get(), NSTR("getSetAvailable"));
        caps->setObject(NNumber::numberWithBool(c.promises).get(), NSTR("supportsPromises"));
        bool getSet = !c.getSet;
        EXPECT_EQ(Session::applyClipboardCaps(settings.get(), caps.get(), c.autoSyncOn, &getSet), c.automatic);
        EXPECT_EQ(getSet, c.getSet);
        EXPECT_EQ(boolValue(settings.get(), "clipboard.isAutoSyncAvailable"), c.autoSyncAvailable);
        EXPECT_EQ(boolValue(settings.get(), "clipboard.canUserSend"), c.userMay);
        EXPECT_EQ(boolValue(settings.get(), "clipboard.canUserRequest"), c.userMay);
        EXPECT_EQ(boolValue(settings.get(), "clipboard.canSendPromises"), c.promises);
    }
}

TEST(ZVPSessionRules, ClipboardSendsNeedTheOpenChannelAndPromisesTheSwitch)
{
    NSmartPtr<Session> session = sessionWithComputer();
    NSmartPtr<ZVClipboard> clipboard = session->createClipboard();
    ASSERT_TRUE(clipboard);
    (void)clipboard->setString(NSTR("text"));
    auto autoSync = [&](bool on) {
        NSmartPtr<RFBServerSettings> live = session->liveSettings();
        live->setValueForKey(NNumber::numberWithBool(on).get(), NSTR("clipboard.isAutoSyncEnabled"));
        session->applyLiveSettings(live.get());
    };
    autoSync(false);
    // Off: nothing is sent, and that is no failure.
    EXPECT_EQ(session->sendClipboardPromises(clipboard.get()), 0);
    // Switching it on takes the user's own sending away until the server's word.
    autoSync(true);
    NSmartPtr<RFBServerSettings> now = session->settings();
    EXPECT_FALSE(boolValue(now.get(), "clipboard.canUserSend"));
    EXPECT_FALSE(boolValue(now.get(), "clipboard.canUserRequest"));
    EXPECT_EQ(session->sendClipboardPromises(clipboard.get()), -1);
    EXPECT_EQ(session->sendClipboardData(clipboard.get()), -1);
    EXPECT_EQ(session->requestClipboardData(nullptr), -1);
}

TEST(ZVPSessionRules, RecordingAndPlaybackControlsBeforeTheStart)
{
    NSmartPtr<Session> session = sessionWithComputer();
    int events = 0;
    struct Counter : NObject {
        int* count;
        explicit Counter(int* c)
            : count(c)
        {
        }
        void onRecording(MZVRecordingControl*, bool, int32_t) { ++*count; }
    };
    auto counter = nMake<Counter>(&events);
    session->recordingStateChanged.add(counter.get(), &Counter::onRecording);
    // Without a recording the stop announces nothing.
    session->stopRecording();
    NSmartPtr<NMutableData> written = NMutableData::data();
    auto output = nMake<NDataOutputStream>(written.get());
    // Before the start only the recording is made: no reconnect, no event, nothing written yet.
    EXPECT_EQ(session->startRecording(output.get()), 0);
    EXPECT_EQ(session->state(), Session::kStateInitial);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(written->length(), 0u);
    // A live session has no rate, and its volume is the stored one.
    EXPECT_FALSE(session->isPlaybackSession());
    EXPECT_EQ(session->setPlaybackRate(2, 1), -1);
    EXPECT_DOUBLE_EQ(session->playbackVolume(), 1.0);
    session->setPlaybackVolume(0.25);
    EXPECT_DOUBLE_EQ(session->playbackVolume(), 0.25);
    EXPECT_DOUBLE_EQ(session->playbackPosition(), 0.0);
    EXPECT_FALSE(session->isPlaying());
    session->setPlaybackStream(nMake<NDataInputStream>().get());
    EXPECT_TRUE(session->isPlaybackSession());
    EXPECT_EQ(session->state(), Session::kStateInitial);
    session->removeAllListeners();
}

TEST(ZVPSessionRules, DefaultCursorsAreArrowsWithTheirPlatformsHotSpots)
{
    for (const bool windows : { false, true }) {
        int64_t x = -1, y = -1;
        NSmartPtr<NBitmap> arrow = Session::defaultCursor(windows, &x, &y);
        ASSERT_TRUE(arrow) << "the built-in picture did not decode";
        EXPECT_EQ(arrow->size().width, 48);
        EXPECT_EQ(arrow->size().height, 48);
        EXPECT_EQ(x, 3);
        EXPECT_EQ(y, windows ? 6 : 5);
        // The tip is drawn at the hot spot: opaque there, clear beside it.
        const uint8_t* pixels = arrow->data();
        const int64_t stride = arrow->bytesPerRow();
        EXPECT_EQ(pixels[(y + 2) * stride + (x + 1) * 4 + 3], 255) << "windows " << windows;
        EXPECT_EQ(pixels[(y + 2) * stride + (x + 30) * 4 + 3], 0) << "windows " << windows;
    }
}
