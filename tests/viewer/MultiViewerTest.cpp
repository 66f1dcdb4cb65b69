// The multi-viewer's controller, item connections and prompt queue over scripted protocol connections,
// a recording window and a recording application.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "connector/ZVRemoteConnector.h"
#include "session/MZVLiveSettings.h"
#include "session/ZVPLayer.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerInfo.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"
#include "tests/settings/StandInServerList.h"
#include "tests/viewer/MultiViewerRecorder.h"
#include "vnc/RFBConnection.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"
#include "zvp/wire/ZVPClientAuth.h"

namespace {

using Lines = std::vector<std::string>;
using mvtest::RecordingBridge;
using mvtest::RecordingHost;

Lines& calls()
{
    static Lines lines;
    return lines;
}

std::string str(const NString* value)
{
    return value ? value->UTF8String() : "-";
}

// What both fake kinds share: the recorded calls and the connection base's rules.
template <class Self> class FakeBase : public ZVRemoteConnection {
public:
    static inline std::vector<Self*> made;
    std::string name;
    bool controlDenied = false;

    void init(const ZVRemoteConnectionInitArgs* args) override
    {
        ZVRemoteConnection::init(args);
        name = str(args->settings->name());
        char line[64];
        std::snprintf(line, sizeof line, " init 0x%08X", args->options);
        note(line + std::string(args->commonCredential ? " credential" : ""));
        made.push_back(static_cast<Self*>(this));
    }
    int32_t sendKeyEvent(uint32_t, bool) override { return 0; }
    bool isCancelled() const override { return m_cancelled; }
    void cancel() override
    {
        m_cancelled = true;
        note(" cancel");
    }
    void start() override { note(" start"); }
    void continueWithInit() override { note(" continue"); }
    void pause() override { }
    void resume() override { }
    void setRenderer(MZVPRenderer* renderer) override
    {
        ZVRemoteConnection::setRenderer(renderer);
        note(renderer ? " renderer" : " no renderer");
    }
    void applyLiveSettings() override { note(" apply"); }
    NSmartPtr<RFBServerSettings> settings() const override { return RFBServerSettings::copySettings(settingsObject()); }
    int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t flags) override
    {
        note(" pointer " + std::to_string(buttons) + " " + std::to_string(x) + "," + std::to_string(y) + " "
            + std::to_string(flags));
        return 0;
    }
    int32_t sendScrollWheelEvent(int64_t, int64_t, uint32_t, float, float) override { return 0; }
    int32_t sendString(const NString*, const NString*, uint32_t) override { return 0; }
    int32_t sendXKeysym(uint32_t, const NString*, bool, bool) override { return 0; }
    NSmartPtr<NObject> lastError() const override { return NSTR("line one\r\nline two"); }
    bool isObserveOnly() const override { return true; }
    bool isControlDenied() const override { return controlDenied; }
    bool supportsHorizontalScroll() const override { return false; }
    bool supportsExtendedInput() const override { return false; }
    bool isInputAllowed() const override { return false; }
    int32_t setServerScaleForDisplay(uint32_t displayId, double scale) override
    {
        note(" scale " + std::to_string(displayId) + " " + std::to_string(int(scale * 100)));
        return 0;
    }

    NSmartPtr<RFBServerSettings> own() const { return settingsObject(); }
    void note(const std::string& line) { calls().push_back(name + line); }

private:
    bool m_cancelled = false;
};

class FakeVNC final : public FakeBase<FakeVNC>, public MZVRemoteConnectionRFB, public MZVScreenLocking {
    N_CLASS_NAME(FakeVNC)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionRFB, MZVScreenLocking)
    bool acceptsSettings(const RFBServerSettings* settings) const override
    {
        return str(settings->address()).rfind("fake", 0) == 0 && queryInterfaceAs<RFBSettings>(settings);
    }
    void setCredentials(int32_t type, const NString* user, const NString* password, bool store) override
    {
        note(
            " credentials " + std::to_string(type) + " " + str(user) + " " + str(password) + " " + (store ? "1" : "0"));
    }
    void sendScreenSharingCommand(bool useVirtual) override
    {
        note(std::string(" session ") + (useVirtual ? "1" : "0"));
    }
    void acceptCertificate(bool) override { }
    bool canLockScreen() const override { return lockable; }
    int32_t setScreenLocked(bool, const NString*) override { return 0; }
    bool lockable = true;
};

class FakeZVP final : public FakeBase<FakeZVP>, public MZVRemoteConnectionZVP, public MZVLiveSettings {
    N_CLASS_NAME(FakeZVP)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionZVP, MZVLiveSettings)
    bool acceptsSettings(const RFBServerSettings* settings) const override
    {
        return str(settings->address()).rfind("fake", 0) == 0 && queryInterfaceAs<ZVPSettings>(settings);
    }
    void setCredentials(ZVPClientAuthCredentials* answer) override
    {
        note(" zvp credentials " + std::to_string(answer->m_authType) + " " + str(answer->m_userName) + " "
            + str(answer->m_password) + " " + (answer->m_store ? "1" : "0"));
    }
    void selectSession(NString* sessionId) override { note(" zvp session " + str(sessionId)); }
    void setNotifyObserve(bool) override { }
    NSmartPtr<RFBServerSettings> liveSettings() override { return settings(); }
    void applyLiveSettings(RFBServerSettings* settings) override
    {
        note(" live " + str(settings->stringForKey(NSTR("zvp.qualityLevel"))));
    }
};

void registerFakes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    NClassFactory::shared()->registerClass(
        FakeVNC::kClassName, ZVRemoteConnection::kClassName, []() -> NObject* { return new FakeVNC; }, 0);
    NClassFactory::shared()->registerClass(
        FakeZVP::kClassName, ZVRemoteConnection::kClassName, []() -> NObject* { return new FakeZVP; }, 0);
    NClassFactory::shared()->registerClass(
        RecordingBridge::kClassName, ZVMVBridge::kClassName, []() -> NObject* { return new RecordingBridge; }, 0);
}

bool runUntil(const std::function<bool()>& condition, double seconds = 5)
{
    const double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        NMainThreadLoop::mainRunLoop()->runForInterval(0.005);
    }
    return true;
}

void drain()
{
    for (int i = 0; i < 5; ++i)
        NMainThreadLoop::mainRunLoop()->runForInterval(0.002);
}

NSmartPtr<RFBServerSettings> computer(const char* type, const char* name, const char* address = "fake")
{
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(NString::stringWithUTF8String(type),
            NString::stringWithUTF8String(name), NString::stringWithUTF8String(address), nullptr);
    settings->setServerUid(NString::stringWithUTF8String((std::string("uid-") + name).c_str()));
    return settings;
}

NSmartPtr<RFBServerSettings> vnc(const char* name)
{
    return computer("connectionTypeVNC", name);
}

NSmartPtr<RFBServerSettings> zvp(const char* name)
{
    return computer("connectionTypeZVP", name);
}

NSmartPtr<NArray> numbers(std::initializer_list<int32_t> values)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (int32_t value : values)
        array->addObject(NNumber::numberWithInt(value));
    return array;
}

NSmartPtr<NDictionary> answer(std::initializer_list<std::pair<const char*, NSmartPtr<NObject>>> entries)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (const auto& [key, value] : entries)
        dictionary->setObject(value, NString::stringWithUTF8String(key));
    return dictionary;
}

NSmartPtr<NObject> yes(bool value = true)
{
    return NNumber::numberWithBool(value);
}

NSmartPtr<NObject> number(int32_t value)
{
    return NNumber::numberWithInt(value);
}

NSmartPtr<NObject> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

struct ErrorDelegate final : public NObject, public MZVMultiViewerConnectionDelegate {
    N_CLASS_NAME(ErrorDelegate)
    N_QUERY_INTERFACE(NObject, MZVMultiViewerConnectionDelegate)
    std::vector<int32_t> errors;
    void connectionError(ZVMultiViewerConnection*, int32_t code, NString*) override { errors.push_back(code); }
    void connectionAuthError(ZVMultiViewerConnection*, int32_t, NString*) override { }
    void connectionInitDone(ZVMultiViewerConnection*) override { }
    void connectionFramebufferProgress(ZVMultiViewerConnection*, int32_t) override { }
    void connectionFramebufferValidated(ZVMultiViewerConnection*) override { }
    void connectionAutoreconnectStarted(ZVMultiViewerConnection*) override { }
    void connectionAutoreconnectFinished(ZVMultiViewerConnection*) override { }
    void connectionRequestsSecurityType(ZVMultiViewerConnection*, NArray*) override { }
    void connectionSessionSelectWaiting(ZVMultiViewerConnection*) override { }
    void connectionRequestsSessionSelect(ZVMultiViewerConnection*, NString*, bool, bool) override { }
    void connectionSessionSelectFailed(ZVMultiViewerConnection*) override { }
    void connectionEstablishingSSH(ZVMultiViewerConnection*) override { }
    void connectionRequestsSSHPassphrase(ZVMultiViewerConnection*) override { }
    void connectionRequestsSSHPassword(ZVMultiViewerConnection*) override { }
    void connectionRequestsZVPAuthType(ZVMultiViewerConnection*, NArray*) override { }
    void connectionRequestsZVPSession(ZVMultiViewerConnection*, NArray*) override { }
    void connectionFramebufferReloadStarted(ZVMultiViewerConnection*) override { }
    void connectionAppleUserInfo(ZVMultiViewerConnection*, NString*, NObject*) override { }
};

class MultiViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerFakes();
        RecordingBridge::activates = true;
        RecordingBridge::sink() = [this](const std::string& line) { lines.push_back(line); };
        host = nMake<RecordingHost>();
        host->sink = [this](const std::string& line) { lines.push_back(line); };
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMultiViewerHost::kClassName, host);
        NSmartPtr<NAppSettings> store = NAppSettings::shared();
        NAppSettings::setDouble(store, NSTR("multiViewerGridItemWidth"), 0.3);
        NAppSettings::setDouble(store, NSTR("multiViewerSlideshowPeriod"), 2.0);
        NAppSettings::setBool(store, NSTR("multiViewerShowServerInfo"), true);
        NAppSettings::setInt(store, NSTR("multiViewerServerTitleType"), 0);
        NAppSettings::setBool(store, NSTR("multiViewerShowUserIcon"), true);
        NAppSettings::setInt(store, NSTR("multiViewerImageQuality"), 1);
        NAppSettings::setBool(store, NSTR("multiViewerMoveMouseOnConnect"), false);
        FakeVNC::made.clear();
        FakeZVP::made.clear();
        calls().clear();
    }
    void TearDown() override
    {
        controller = nullptr;
        drain();
        RecordingBridge::sink() = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMultiViewerHost::kClassName, nullptr);
    }

    // A started controller whose connections have been created and started.
    void started(std::initializer_list<NSmartPtr<RFBServerSettings>> servers)
    {
        NSmartPtr<NMutableArray> list = NMutableArray::array();
        for (const auto& settings : servers)
            list->addObject(settings);
        controller = nullptr;
        drain();
        FakeVNC::made.clear();
        FakeZVP::made.clear();
        controller = nMake<ZVMVController>(list.get());
        ASSERT_TRUE(controller->start());
        const size_t count = controller->items()->count();
        ASSERT_TRUE(runUntil([&] { return FakeVNC::made.size() + FakeZVP::made.size() == count; }));
        lines.clear();
        calls().clear();
    }
    ZVRemoteConnection* remote(int32_t index) { return controller->connectionAt(index)->connection(); }
    template <class T> T* as(int32_t index) { return queryInterfaceAs<T>(remote(index)); }
    // Fires on the connection's side and lets the main loop hand it over.
    void fire(const std::function<void()>& event)
    {
        event();
        drain();
    }
    void securityRequest(int32_t index, std::initializer_list<int32_t> types)
    {
        fire([&] {
            as<MZVRemoteConnectionRFB>(index)->securityTypeRequested.invokeAll(
                as<MZVRemoteConnectionRFB>(index), numbers(types));
        });
    }
    void live(int32_t index)
    {
        fire([&] {
            remote(index)->authenticationFinished.invokeAll(remote(index), 0);
            remote(index)->framebufferValidated.invokeAll(remote(index));
        });
    }
    bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool called(const std::string& line) const
    {
        return std::find(calls().begin(), calls().end(), line) != calls().end();
    }
    // The lines starting with the prefix, in order.
    Lines only(const std::string& prefix) const
    {
        Lines out;
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    Lines lines;
    NSmartPtr<RecordingHost> host;
    NSmartPtr<ZVMVController> controller;
};

TEST_F(MultiViewerTest, StartKeepsOnlyVNCAndOwnProtocolComputersInOrderAndConnectsThemOnTheNextTurn)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (const auto& settings : { vnc("A"), vnc("B"), computer("connectionTypeRDP", "R"), vnc("C"), zvp("Z") })
        list->addObject(settings);
    controller = nMake<ZVMVController>(list.get());
    ASSERT_TRUE(controller->start());
    EXPECT_EQ(lines.front(), "activate 4");
    EXPECT_EQ(only("title "), Lines({ "title 0 A", "title 1 B", "title 2 C", "title 3 Z" }));
    EXPECT_TRUE(saw("subtitle 3 Connecting...") && saw("spinner 3 1") && saw("icon 3 0"));
    EXPECT_EQ(only("count "), Lines({ "count 4 0" }));
    EXPECT_TRUE(saw("error -"));
    // The RDP computer is named to the user, not only in the log.
    EXPECT_EQ(only("notice "), Lines({ "notice Not shown: R. You can only observe via OMRA or VNC connections." }));
    // Nothing connects before the window has had its turn.
    EXPECT_TRUE(calls().empty());
    ASSERT_TRUE(runUntil([&] { return FakeVNC::made.size() == 3 && FakeZVP::made.size() == 1; }));
    drain();
    EXPECT_EQ(calls(),
        Lines({ "A init 0x00804008", "A start", "A renderer", "B init 0x00804008", "B start", "B renderer",
            "C init 0x00804008", "C start", "C renderer", "Z init 0x00804008", "Z start", "Z renderer" }));
    EXPECT_EQ(controller->itemAction(0), kZVMVItemWorking);
    // The quality went into the connection's settings, not into the caller's.
    EXPECT_EQ(FakeVNC::made[0]->own()->intForKey(NSTR("generic.preferredBpp")), 32);
    EXPECT_EQ(str(FakeZVP::made[0]->own()->stringForKey(NSTR("zvp.qualityLevel"))), "zvp.qualityLevel.balanced");
}

TEST_F(MultiViewerTest, EmptyStatesAndFailedActivation)
{
    NSmartPtr<NArray> rdpOnly = NArray::arrayWithObject(computer("connectionTypeRDP", "R").get());
    controller = nMake<ZVMVController>(rdpOnly.get());
    ASSERT_TRUE(controller->start());
    EXPECT_TRUE(saw("error No suitable computers. You can only observe via OMRA or VNC connections."));
    EXPECT_TRUE(saw("count 0 0"));
    // The label says it: no notice beside it.
    EXPECT_TRUE(only("notice ").empty());

    started({ vnc("A") });
    controller->itemRemove(-1);
    controller->itemRemove(5);
    EXPECT_TRUE(lines.empty());
    controller->itemRemove(0);
    EXPECT_TRUE(called("A cancel"));
    EXPECT_EQ(lines, Lines({ "error No computers", "count 0 0" }));

    RecordingBridge::activates = false;
    controller = nullptr;
    lines.clear();
    controller = nMake<ZVMVController>(NArray::arrayWithObject(vnc("B").get()).get());
    EXPECT_FALSE(controller->start());
    EXPECT_EQ(lines, Lines({ "activate 1", "close" }));
    drain();
    EXPECT_TRUE(FakeVNC::made.empty() || FakeVNC::made.size() == 1);
}

// One row per callback of the delegate table: what the item shows and which state it is in.
TEST_F(MultiViewerTest, ConnectionEventsSetStatusLineAndState)
{
    struct Row {
        const char* name;
        std::function<void(ZVMVController*, ZVRemoteConnection*)> fire;
        Lines status; // subtitle, spinner, icon
        int32_t action;
    };
    auto rfb = [](ZVRemoteConnection* c) { return queryInterfaceAs<MZVRemoteConnectionRFB>(c); };
    const std::vector<Row> rows = {
        { "init done", [](auto*, auto* c) { c->authenticationFinished.invokeAll(c, 0); },
            { "subtitle 0 Receiving screen", "spinner 0 1", "icon 0 0" }, 0 },
        { "progress", [](auto*, auto* c) { c->framebufferProgress.invokeAll(c, 40); },
            { "subtitle 0 Receiving: 40 %...", "spinner 0 1", "icon 0 0" }, 0 },
        { "validated", [](auto*, auto* c) { c->framebufferValidated.invokeAll(c); },
            { "subtitle 0 -", "spinner 0 0", "icon 0 0" }, 1 },
        { "reconnecting", [](auto*, auto* c) { c->reconnecting.invokeAll(c, nullptr, nullptr); },
            { "subtitle 0 Reconnecting...", "spinner 0 1", "icon 0 0" }, 0 },
        { "reconnected", [](auto*, auto* c) { c->reconnectFinished.invokeAll(c); },
            { "subtitle 0 -", "spinner 0 0", "icon 0 0" }, 1 },
        { "security", [&](auto*, auto* c) { rfb(c)->securityTypeRequested.invokeAll(rfb(c), numbers({ 2 })); },
            { "subtitle 0 Waiting for authentication", "spinner 0 1", "icon 0 0" }, 0 },
        { "session waiting", [&](auto*, auto* c) { rfb(c)->sessionSelectionWaiting.invokeAll(rfb(c)); },
            { "subtitle 0 Waiting for session selection", "spinner 0 1", "icon 0 0" }, 0 },
        { "session failed", [&](auto*, auto* c) { rfb(c)->sessionSelectionFailed.invokeAll(rfb(c)); },
            { "subtitle 0 Failed to select a session", "spinner 0 0", "icon 0 1" }, 2 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        started({ vnc("A") });
        row.fire(controller.get(), remote(0));
        // Never inline: the controller hears of it on a later turn of the main loop.
        EXPECT_TRUE(lines.empty());
        drain();
        EXPECT_EQ(only("subtitle ").size() + only("spinner ").size() + only("icon ").size(), 3u);
        Lines status;
        for (const std::string& line : lines)
            if (line.rfind("subtitle", 0) == 0 || line.rfind("spinner", 0) == 0 || line.rfind("icon", 0) == 0)
                status.push_back(line);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(controller->itemAction(0), row.action);
        controller = nullptr;
        drain();
    }
}

TEST_F(MultiViewerTest, ErrorShowsItsTextOnceAndStopsTheItem)
{
    started({ vnc("A") });
    fire([&] { remote(0)->errorOccurred.invokeAll(remote(0), -2004); });
    ASSERT_EQ(only("subtitle ").size(), 1u);
    EXPECT_NE(only("subtitle ")[0], "subtitle 0 -");
    EXPECT_TRUE(saw("icon 0 1") && saw("spinner 0 0") && saw("action 0 2"));
    // The connection failed: whatever it reports later changes nothing.
    lines.clear();
    fire([&] {
        remote(0)->errorOccurred.invokeAll(remote(0), -1);
        remote(0)->framebufferValidated.invokeAll(remote(0));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(controller->itemAction(0), kZVMVItemStopped);
    // A stopped item reconnects on a double-click.
    controller->itemDoubleClicked(0);
    EXPECT_TRUE(saw("subtitle 0 Reconnecting..."));
    EXPECT_EQ(FakeVNC::made.size(), 2u);
    EXPECT_EQ(controller->itemAction(0), kZVMVItemWorking);
}

TEST_F(MultiViewerTest, ValidatedScreenSavesSettingsWithoutUnstoredSecretsAndNudgesWhenAsked)
{
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    NAppSettings::setBool(store, NSTR("multiViewerMoveMouseOnConnect"), true);
    NSmartPtr<RFBServerSettings> kept = vnc("Kept"), dropped = vnc("Dropped");
    for (const auto& settings : { kept, dropped }) {
        settings->setValueForKey(NNumber::numberWithInt(2), NSTR("securityType"));
        settings->setValueForKey(NSTR("secret"), NSTR("vncPassword"));
    }
    kept->setNeedStoreAuth(true);
    dropped->setNeedStoreAuth(false);
    started({ kept, dropped });
    live(0);
    live(1);
    EXPECT_EQ(only("saved "), Lines({ "saved uid-Kept", "saved uid-Dropped" }));
    ASSERT_EQ(host->saved.size(), 2u);
    EXPECT_EQ(str(host->saved[0]->stringForKey(NSTR("vncPassword"))), "secret");
    EXPECT_EQ(host->saved[1]->stringForKey(NSTR("vncPassword")), nullptr);
    EXPECT_TRUE(called("Kept continue"));
    // The pointer nudge: (1, 1) then (0, 0), no buttons, no flags.
    Lines pointers;
    for (const std::string& line : calls())
        if (line.rfind("Kept pointer", 0) == 0)
            pointers.push_back(line);
    EXPECT_EQ(pointers, Lines({ "Kept pointer 0 1,1 0", "Kept pointer 0 0,0 0" }));
    EXPECT_TRUE(saw("actions 1 1 1 0"));
}

TEST_F(MultiViewerTest, AuthErrorReconnectsWithClearedCredentialsAndDropsCommonCredentialOnItsFailures)
{
    host->credentials["cc"] = ZVCommonCredential::initWithDictionary(
        answer({ { "name", text("cc") }, { "username", text("u") }, { "password", text("p") } }), nullptr);
    for (int32_t code : { -2062, -2061, -7 }) {
        SCOPED_TRACE(code);
        NSmartPtr<RFBServerSettings> settings = vnc("A");
        settings->setValueForKey(NNumber::numberWithInt(2), NSTR("securityType"));
        settings->setValueForKey(NSTR("secret"), NSTR("vncPassword"));
        settings->setValueForKey(NSTR("cc"), NSTR("commonCredentialUID"));
        started({ settings });
        fire([&] { remote(0)->authenticationFinished.invokeAll(remote(0), code); });
        EXPECT_TRUE(saw("subtitle 0 Reconnecting..."));
        ASSERT_EQ(FakeVNC::made.size(), 2u);
        NSmartPtr<RFBServerSettings> next = FakeVNC::made[1]->own();
        EXPECT_EQ(next->valueForKey(NSTR("vncPassword")), nullptr);
        EXPECT_EQ(next->intForKey(NSTR("securityType")), -1);
        const bool dropsCredential = code != -7;
        EXPECT_EQ(next->commonCredentialUID() == nullptr, dropsCredential);
        EXPECT_EQ(called("A init 0x00804008 credential"), !dropsCredential);
        EXPECT_TRUE(called("A cancel"));
        controller = nullptr;
        drain();
        FakeVNC::made.clear();
    }
}

TEST_F(MultiViewerTest, QualityLevelsWriteTheKeyOfEachKind)
{
    struct Row {
        NSmartPtr<RFBServerSettings> settings;
        const char* key;
        std::string low, high;
    };
    NSmartPtr<RFBServerSettings> apple = vnc("Mac");
    apple->setValueForKey(NSTR("apple"), NSTR("serverType"));
    const std::vector<Row> rows = {
        { apple, "apple.qualityLevel", "apple.qualityLevelBlackAndWhite", "apple.qualityLevelHigh" },
        { vnc("Linux"), "generic.preferredBpp", "8", "32" },
        { zvp("Own"), "zvp.qualityLevel", "zvp.qualityLevel.smooth", "zvp.qualityLevel.balanced" },
    };
    auto value = [](RFBServerSettings* settings, const char* key) {
        NSmartPtr<NObject> object = settings->valueForKey(NString::stringWithUTF8String(key));
        if (NSmartPtr<NNumber> n = object.as<NNumber>())
            return std::to_string(n->intValue());
        return str(object.as<NString>());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        ZVMultiViewerConnection::applyQuality(row.settings, 0);
        EXPECT_EQ(value(row.settings, row.key), row.low);
        ZVMultiViewerConnection::applyQuality(row.settings, 7);
        EXPECT_EQ(value(row.settings, row.key), row.high);
    }
    NSmartPtr<RFBServerSettings> rdp = computer("connectionTypeRDP", "R");
    ZVMultiViewerConnection::applyQuality(rdp, 0);
    EXPECT_EQ(rdp->valueForKey(NSTR("generic.preferredBpp")), nullptr);
}

TEST_F(MultiViewerTest, QualityChangeIsDeferredUntilLiveAppliedOnceAndDroppedWhenCancelled)
{
    started({ zvp("Z"), zvp("Y") });
    controller->optionChanged(NSTR("multiViewerImageQuality"), NNumber::numberWithInt(0));
    EXPECT_EQ(NAppSettings::intForKey(NAppSettings::shared(), NSTR("multiViewerImageQuality")), 0);
    EXPECT_FALSE(called("Z live zvp.qualityLevel.smooth"));
    fire([&] { remote(0)->authenticationFinished.invokeAll(remote(0), 0); });
    EXPECT_EQ(calls(), Lines({ "Z continue", "Z live zvp.qualityLevel.smooth" }));
    // Live: at once.
    calls().clear();
    controller->connectionAt(0)->setQuality(1);
    EXPECT_EQ(calls(), Lines({ "Z live zvp.qualityLevel.balanced" }));
    // A reconnection later brings back no stale level.
    calls().clear();
    fire([&] {
        remote(0)->reconnecting.invokeAll(remote(0), nullptr, nullptr);
        remote(0)->reconnectFinished.invokeAll(remote(0));
    });
    EXPECT_TRUE(calls().empty());
    // A dropped connection ignores quality, scale and the pointer nudge.
    controller->connectionAt(1)->drop();
    calls().clear();
    controller->connectionAt(1)->setQuality(1);
    controller->connectionAt(1)->setServerScale(1, 0.5f);
    controller->connectionAt(1)->moveMouse();
    fire([&] { remote(1)->authenticationFinished.invokeAll(remote(1), 0); });
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(controller->connectionAt(1)->info()->numberObjectForKey(NSTR("deferredQuality"))->intValue(), 0);
}

TEST_F(MultiViewerTest, ConnectionWithoutImplementationStopsWithTheErrorOfMinusOne)
{
    auto delegate = nMake<ErrorDelegate>();
    auto connection = nMake<ZVMultiViewerConnection>(delegate.get(), computer("connectionTypeRDP", "R"), 1);
    connection->establish();
    EXPECT_EQ(delegate->errors, std::vector<int32_t>({ -1 }));
    EXPECT_EQ(connection->connection(), nullptr);
    EXPECT_TRUE(connection->isCanceled());
    connection->attachRenderer(nullptr);
    connection->moveMouse();
}

TEST_F(MultiViewerTest, OtherEventsReachTheWindow)
{
    started({ vnc("A"), zvp("Z") });
    fire([&] { remote(0)->desktopResized.invokeAll(remote(0), 800, 600); });
    EXPECT_EQ(lines, Lines({ "reload 0" }));
    lines.clear();
    fire([&] { as<MZVAppleRFBFeatures>(0); });
    // An Apple user name becomes the status line of the live item.
    controller->connectionAppleUserInfo(controller->connectionAt(0), NSTR("ann"), nullptr);
    EXPECT_EQ(lines, Lines({ "usericon 0 0" }));
    live(0);
    EXPECT_TRUE(saw("subtitle 0 ann"));
    // The own protocol's sessions as the list shows them.
    NSmartPtr<NMutableArray> sessions = NMutableArray::array();
    sessions->addObject(answer({ { "sessionID", text("s1") }, { "longUsername", text("Ann Smith") },
        { "domain", text("HOME") }, { "username", text("ann") }, { "isConsole", yes() } }));
    sessions->addObject(answer({ { "sessionID", text("__newSession__") } }));
    lines.clear();
    calls().clear();
    fire([&] {
        as<MZVRemoteConnectionZVP>(1)->sessionSelectionRequested.invokeAll(as<MZVRemoteConnectionZVP>(1), sessions);
    });
    EXPECT_TRUE(saw("request 5 1 use=1 types=- sessions=s1,__newSession__ name=Z"));
    NSmartPtr<NArray> shown = RecordingBridge::last->shownRequest->objectForKeyAs<NArray>(NSTR("sessions"));
    ASSERT_EQ(shown->count(), 2u);
    EXPECT_EQ(
        str(shown->objectAtIndex(0).as<NDictionary>()->stringObjectForKey(NSTR("name"))), "Ann Smith (HOME\\ann)");
    EXPECT_TRUE(shown->objectAtIndex(0).as<NDictionary>()->numberObjectForKey(NSTR("isConsole"))->boolValue());
    EXPECT_EQ(str(shown->objectAtIndex(1).as<NDictionary>()->stringObjectForKey(NSTR("name"))), "Create new session");
    EXPECT_TRUE(shown->objectAtIndex(1).as<NDictionary>()->numberObjectForKey(NSTR("isNew"))->boolValue());
    // Only the item that asked gets the session.
    controller->zvpSessionSelected(answer({ { "selectedSessionID", text("s1") } }));
    EXPECT_EQ(calls(), Lines({ "Z zvp session s1" }));
    EXPECT_TRUE(saw("subtitle 1 Proceeding with session selection..."));
}

TEST_F(MultiViewerTest, TunnelledComputersHearTheirSSHConnectorAndOthersHaveNone)
{
    NSmartPtr<RFBServerSettings> tunnelled = vnc("T");
    tunnelled->setUseSshTunnel(true);
    tunnelled->setSshTunnelHost(NSTR("127.0.0.1"));
    tunnelled->setSshTunnelUsername(NSTR("ann"));
    started({ tunnelled, vnc("D") });
    auto sshOf = [&](int32_t index) -> NSmartPtr<ZVConnectorSSH> {
        NSmartPtr<ZVRemoteConnector> connector = remote(index)->connector().as<ZVRemoteConnector>();
        return connector ? connector->sshConnector() : nullptr;
    };
    EXPECT_EQ(sshOf(1), nullptr);
    NSmartPtr<ZVConnectorSSH> ssh = sshOf(0);
    ASSERT_NE(ssh, nullptr);
    fire([&] { ssh->establishing.fire(ssh.get()); });
    EXPECT_TRUE(saw("subtitle 0 Establishing SSH tunnel"));
    fire([&] {
        ssh->passwordNeeded.fire(ssh.get());
        ssh->passphraseNeeded.fire(ssh.get());
    });
    EXPECT_TRUE(saw("request 3 0 use=1 types=- name=T"));
    EXPECT_TRUE(saw("subtitle 0 Waiting for SSH key passphrase"));
    EXPECT_EQ(controller->pendingRequestCount(), 2);
    // One answer per kind; the passphrase question follows the password one.
    lines.clear();
    controller->sshPasswordReady(answer({ { "sshPassword", text("pw") }, { "useTheseCredentials", yes() } }));
    EXPECT_TRUE(saw("subtitle 0 Proceeding with SSH password..."));
    EXPECT_TRUE(saw("request 2 0 use=1 types=- name=T"));
    controller->sshPassphraseReady(answer({ { "sshPassphrase", text("pp") }, { "useTheseCredentials", yes(false) } }));
    EXPECT_TRUE(saw("subtitle 0 Proceeding with SSH key passphrase..."));
    EXPECT_EQ(controller->pendingRequestCount(), 0);
    EXPECT_FALSE(controller->useTheseCredentials());
}

// ---- the prompt queue

TEST_F(MultiViewerTest, UseForAllAnswersEveryQueuedQuestionTheTypeFits)
{
    for (bool useForAll : { true, false }) {
        SCOPED_TRACE(useForAll);
        started({ vnc("A"), vnc("B"), vnc("C") });
        securityRequest(0, { 1, 2, 32 });
        securityRequest(1, { 2 });
        securityRequest(2, { 30 });
        EXPECT_EQ(only("request "), Lines({ "request 0 0 use=1 types=1,2 name=A" }));
        EXPECT_EQ(only("skip ").back(), "skip 1");
        EXPECT_EQ(controller->pendingRequestCount(), 3);
        lines.clear();
        controller->securityDataReady(answer({ { "selectedSecurityType", number(2) }, { "username", text("") },
            { "password", text("pw") }, { "storeAuth", yes(false) }, { "useTheseCredentials", yes(useForAll) } }));
        if (useForAll) {
            EXPECT_EQ(calls(), Lines({ "A credentials 2  pw 0", "B credentials 2  pw 0" }));
            EXPECT_TRUE(saw("subtitle 0 Authenticating...") && saw("subtitle 1 Authenticating..."));
            EXPECT_EQ(controller->pendingRequestCount(), 1);
            EXPECT_EQ(only("request "), Lines({ "request 0 2 use=1 types=30 name=C" }));
        } else {
            EXPECT_EQ(calls(), Lines({ "A credentials 2  pw 0" }));
            EXPECT_EQ(only("request "), Lines({ "request 0 1 use=0 types=2 name=B" }));
            EXPECT_EQ(controller->pendingRequestCount(), 2);
        }
        EXPECT_EQ(controller->useTheseCredentials(), useForAll);
        controller = nullptr;
        drain();
        FakeVNC::made.clear();
    }
}

TEST_F(MultiViewerTest, RemoteUserTypesShowWaitingAndOffersLeaveOutTheirTwins)
{
    started({ vnc("A"), zvp("Z") });
    securityRequest(0, { 31, 32 });
    fire([&] {
        as<MZVRemoteConnectionZVP>(1)->credentialsRequested.invokeAll(
            as<MZVRemoteConnectionZVP>(1), numbers({ 2, 3, 6 }));
    });
    EXPECT_EQ(only("request "), Lines({ "request 0 0 use=1 types=31 name=A" }));
    controller->securityDataReady(answer({ { "selectedSecurityType", number(31) }, { "useTheseCredentials", yes() } }));
    EXPECT_TRUE(saw("subtitle 0 Waiting for remote user..."));
    EXPECT_EQ(only("request ").back(), "request 4 1 use=1 types=2,6 name=Z");
    lines.clear();
    controller->zvpAuthDataReady(answer({ { "zvpSelectedAuthType", number(6) }, { "zvpUsername", text("u") },
        { "zvpPassword", text("p") }, { "storeAuth", yes() }, { "useTheseCredentials", yes(false) } }));
    EXPECT_TRUE(saw("subtitle 1 Authenticating..."));
    EXPECT_TRUE(called("Z zvp credentials 6 u p 1"));
    EXPECT_EQ(controller->pendingRequestCount(), 0);
    EXPECT_EQ(controller->pendingIndex(), -1);
}

TEST_F(MultiViewerTest, SkipMovesTheShownQuestionBehindEveryOther)
{
    started({ vnc("A"), vnc("B"), vnc("C") });
    for (int32_t i = 0; i < 3; ++i)
        securityRequest(i, { 2 });
    lines.clear();
    controller->sheetSkip();
    EXPECT_EQ(only("request "), Lines({ "request 0 1 use=1 types=2 name=B" }));
    controller->sheetSkip();
    controller->sheetSkip();
    EXPECT_EQ(only("request ").back(), "request 0 0 use=1 types=2 name=A");
    EXPECT_EQ(controller->pendingIndex(), 0);
}

TEST_F(MultiViewerTest, CancelAndCancelAllStopTheAskingItems)
{
    started({ vnc("A"), vnc("B"), vnc("C") });
    for (int32_t i = 0; i < 3; ++i)
        securityRequest(i, { 2 });
    controller->sheetCancel();
    EXPECT_TRUE(saw("subtitle 0 Canceled") && saw("icon 0 0") && saw("action 0 2"));
    EXPECT_TRUE(called("A cancel"));
    EXPECT_EQ(only("request ").back(), "request 0 1 use=1 types=2 name=B");
    lines.clear();
    controller->sheetCancelAll();
    EXPECT_TRUE(saw("subtitle 1 Canceled") && saw("subtitle 2 Canceled"));
    EXPECT_EQ(controller->itemAction(1), kZVMVItemStopped);
    EXPECT_EQ(controller->itemAction(2), kZVMVItemStopped);
    EXPECT_EQ(controller->pendingRequestCount(), 0);
    EXPECT_EQ(only("skip ").back(), "skip 0");
    EXPECT_TRUE(only("request ").empty());
    // Double-clicked, a cancelled item connects again and may ask again.
    controller->itemDoubleClicked(2);
    ASSERT_EQ(FakeVNC::made.size(), 4u);
    securityRequest(2, { 2 });
    EXPECT_EQ(only("request ").back(), "request 0 2 use=1 types=2 name=C");
}

TEST_F(MultiViewerTest, RememberedSessionChoiceAnswersEveryAppleQuestionButLeavesTheCredentialDefault)
{
    started({ vnc("A"), vnc("B"), vnc("C") });
    auto session = [&](int32_t index) {
        fire([&] {
            as<MZVRemoteConnectionRFB>(index)->sessionSelectionRequested.invokeAll(
                as<MZVRemoteConnectionRFB>(index), NSTR("console-user"), true, false);
        });
    };
    session(0);
    session(1);
    securityRequest(2, { 2 });
    EXPECT_EQ(only("request ").front(), "request 1 0 use=1 types=- console=console-user ask=1 login=0 user=- name=A");
    controller->sessionSelected(answer({ { "useVirtual", yes() }, { "rememberSelection", yes() } }));
    EXPECT_EQ(calls(), Lines({ "A session 1", "B session 1" }));
    EXPECT_TRUE(saw("subtitle 1 Proceeding with session selection..."));
    EXPECT_TRUE(controller->useTheseCredentials());
    EXPECT_EQ(only("request ").back(), "request 0 2 use=1 types=2 name=C");
}

TEST_F(MultiViewerTest, AnswersFollowTheAskingConnectionWhenItemsAreRemovedOrReconnected)
{
    started({ vnc("A"), vnc("B"), vnc("C") });
    securityRequest(0, { 2 });
    securityRequest(2, { 2 });
    // The shown question's item goes: the next question is shown, under the index its item has now.
    lines.clear();
    controller->itemRemove(0);
    EXPECT_EQ(only("request "), Lines({ "request 0 1 use=1 types=2 name=C" }));
    calls().clear();
    controller->securityDataReady(answer(
        { { "selectedSecurityType", number(2) }, { "password", text("pw") }, { "useTheseCredentials", yes(false) } }));
    EXPECT_EQ(calls(), Lines({ "C credentials 2  pw 0" }));
    EXPECT_TRUE(saw("subtitle 1 Authenticating..."));
    // A reconnected item's old question goes with its connection; with none left the sheet closes.
    securityRequest(0, { 2 });
    lines.clear();
    fire([&] { remote(0)->authenticationFinished.invokeAll(remote(0), -7); });
    EXPECT_EQ(controller->pendingRequestCount(), 0);
    EXPECT_TRUE(saw("dismiss"));
    // Answers without a shown question, and item operations outside the items, do nothing.
    calls().clear();
    lines.clear();
    controller->securityDataReady(answer({ { "selectedSecurityType", number(2) } }));
    controller->sheetCancel();
    controller->sheetSkip();
    for (int32_t index : { -1, 7 }) {
        controller->itemObserve(index);
        controller->itemControl(index);
        controller->itemCurtain(index);
        controller->itemDoubleClicked(index);
        controller->itemScaleChanged(index, 0.5f);
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(lines.empty());
}

TEST_F(MultiViewerTest, FullSessionsSelectionDoubleClickAndScale)
{
    NSmartPtr<RFBServerSettings> own = zvp("Z");
    own->setValueForKey(NNumber::numberWithInt(2), NSTR("zvp.authType"));
    started({ vnc("A"), own });
    controller->itemDoubleClicked(0);
    EXPECT_TRUE(lines.empty());
    live(0);
    live(1);
    lines.clear();
    controller->itemDoubleClicked(0);
    EXPECT_EQ(lines, Lines({ "zoom" }));
    lines.clear();
    controller->itemObserve(0);
    controller->itemControl(0);
    controller->itemCurtain(1);
    EXPECT_EQ(lines,
        Lines({ "host connect observe=1 curtain=0 A", "host connect observe=0 curtain=0 A",
            "host connect observe=0 curtain=1 Z" }));
    // The session's own dialog asks the remote user again.
    EXPECT_NE(host->opened[2]->intForKey(NSTR("zvp.authType")), 2);
    EXPECT_EQ(host->opened[0]->intForKey(NSTR("generic.preferredBpp")), 32);
    lines.clear();
    controller->itemSelectionChanged(-1);
    controller->itemSelectionChanged(1);
    EXPECT_EQ(lines, Lines({ "actions 0 0 0 -1", "remove-enabled 0", "actions 1 1 0 1", "remove-enabled 1" }));
    FakeVNC::made[0]->controlDenied = true;
    lines.clear();
    controller->itemSelectionChanged(0);
    EXPECT_EQ(lines.front(), "actions 1 0 0 0");
    // A VNC server that cannot lock its screen is offered no curtain.
    FakeVNC::made[0]->controlDenied = false;
    FakeVNC::made[0]->lockable = false;
    lines.clear();
    controller->itemSelectionChanged(0);
    EXPECT_EQ(lines.front(), "actions 1 1 0 0");
    // Each display the tile draws is asked for at the tile's scale; a tile without layers asks for none.
    calls().clear();
    controller->itemScaleChanged(0, 0.25f);
    EXPECT_TRUE(calls().empty());
    MZVPRenderer* tile = RecordingBridge::last->rendererForItem(1);
    for (uint32_t display : { 3u, 8u }) {
        NSmartPtr<ZVPPlainFrameBufferLayer> layer = ZVPPlainFrameBufferLayer::create(nullptr);
        layer->setDisplayId(display);
        tile->addLayer(layer);
    }
    controller->itemScaleChanged(1, 0.25f);
    EXPECT_EQ(calls(), Lines({ "Z scale 3 25", "Z scale 8 25" }));
}

TEST_F(MultiViewerTest, DroppedComputersJoinOnceAndOnlyWhenSuitable)
{
    for (const auto& listed : { vnc("New"), computer("connectionTypeRDP", "Rdp"), vnc("A") })
        host->listed[str(listed->serverUid())] = listed;
    started({ vnc("A") });
    NSmartPtr<NMutableArray> dropped = NMutableArray::array();
    for (const char* uid : { "uid-A", "uid-unknown", "uid-Rdp", "uid-New" })
        dropped->addObject(NString::stringWithUTF8String(uid));
    controller->droppedServers(dropped);
    EXPECT_EQ(controller->itemCount(), 2);
    EXPECT_EQ(only("count "), Lines({ "count 2 1", "count 2 0" }));
    EXPECT_TRUE(saw("title 1 New") && saw("subtitle 1 Connecting..."));
    EXPECT_EQ(calls(), Lines({ "New init 0x00804008", "New start", "New renderer" }));
    EXPECT_EQ(only("notice "), Lines({ "notice Not shown: Rdp. You can only observe via OMRA or VNC connections." }));

    // A cloud computer joins through its own-protocol connection, else its VNC one.
    auto list = nMake<settingstest::StandInServerList>();
    ZVServerListService::setInstance(list);
    for (bool withOwn : { true, false }) {
        SCOPED_TRACE(withOwn);
        auto record
            = nMake<ZVServerInfo>(NSTR("Cloud PC"), NSTR("fake1")->stringByAppendingString(ZVCloudDomainSuffix()));
        record->addConnection(NSTR("connectionTypeVNC"), 5900);
        if (withOwn)
            record->addConnection(NSTR("connectionTypeZVP"), 5850);
        NSmartPtr<ZVCloudSettings> cloud = ZVCloudSettings::createFromServerInfo(record, list);
        host->listed.clear();
        host->listed[withOwn ? "cloud-own" : "cloud-vnc"] = cloud;
        calls().clear();
        controller->droppedServers(NArray::arrayWithObject(withOwn ? NSTR("cloud-own") : NSTR("cloud-vnc")).get());
        ASSERT_EQ(calls().size(), 3u);
        EXPECT_EQ(FakeZVP::made.size(), 1u);
        EXPECT_EQ(FakeVNC::made.size(), withOwn ? 2u : 3u);
    }
    ZVServerListService::setInstance(nullptr);
    EXPECT_EQ(controller->itemCount(), 4);
}

TEST_F(MultiViewerTest, OptionsAreStoredAndTheTitleTypeRetitlesEveryItem)
{
    NSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "Named", "fake-host");
    started({ settings, vnc("B") });
    controller->optionChanged(NSTR("multiViewerServerTitleType"), NNumber::numberWithInt(1));
    EXPECT_EQ(only("title "), Lines({ "title 0 fake-host", "title 1 fake" }));
    controller->optionChanged(NSTR("multiViewerSlideshowPeriod"), NNumber::numberWithDouble(4.5));
    controller->optionChanged(NSTR("multiViewerShowUserIcon"), NNumber::numberWithBool(false));
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    EXPECT_EQ(NAppSettings::intForKey(store, NSTR("multiViewerServerTitleType")), 1);
    EXPECT_EQ(NAppSettings::doubleForKey(store, NSTR("multiViewerSlideshowPeriod")), 4.5);
    EXPECT_FALSE(NAppSettings::boolForKey(store, NSTR("multiViewerShowUserIcon")));
    EXPECT_EQ(controller->options()->numberObjectForKey(NSTR("multiViewerSlideshowPeriod"))->doubleValue(), 4.5);
}

TEST_F(MultiViewerTest, ClosingWithQuestionsQueuedIgnoresEverythingAfter)
{
    started({ vnc("A"), vnc("B") });
    securityRequest(0, { 2 });
    securityRequest(1, { 2 });
    lines.clear();
    RecordingBridge::last->close();
    EXPECT_EQ(lines, Lines({ "close", "host remove" }));
    EXPECT_TRUE(controller->isDying());
    lines.clear();
    calls().clear();
    fire([&] { remote(1)->framebufferValidated.invokeAll(remote(1)); });
    controller->itemRemove(0);
    controller->droppedServers(NArray::arrayWithObject(NSTR("uid-A")).get());
    controller->securityDataReady(answer({ { "selectedSecurityType", number(2) }, { "useTheseCredentials", yes() } }));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(controller->itemCount(), 2);
    controller = nullptr;
    drain();
    EXPECT_TRUE(called("A cancel") && called("B cancel"));
}

} // namespace
