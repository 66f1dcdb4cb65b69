// The RDP session: its input, credential, certificate and result rules, and the session thread against a scripted
// core (attempts that fail or drop, paints, the server's cookie) for reconnection, terminal results, cancel, the
// idle limit and pause, input reaching the core and the certificate answer slots.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "media/NMediaSample.h"
#include "media/NMediaTransform.h"
#include "media/NMediaType.h"
#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/client/RDPConnection.h"
#include "rdp/client/RDPGFXSessionWindows.h"
#include "rdp/core/connection.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/GdiSurface.h"
#include "rdp/gdi/RDPWindowList.h"
#include "session/MZVLiveSettings.h"
#include "session/RFBFramebuffer.h"
#include "settings/RFBServerSettings.h"
#include "viewer/ZVGLVideoLayer.h"
#include "viewer/remotewindow/ZVWindow.h"

namespace {

using namespace rdp_rules;

// ---- rules ----

TEST(RdpSessionRules, MouseButtonsAgainstThePreviousMask)
{
    struct Case {
        uint16_t previous, buttons;
        std::vector<std::pair<RDPInputEvent::Kind, uint16_t>> wanted;
    };
    const Case cases[] = {
        { 0, 0, { { RDPInputEvent::kMouse, 0x0800 } } },
        { 1, 1, { { RDPInputEvent::kMouse, 0x0800 } } },
        { 0, 1, { { RDPInputEvent::kMouse, 0x9000 } } },
        // Left released and right pressed in one call: two button events, no move.
        { 1, 4, { { RDPInputEvent::kMouse, 0x1000 }, { RDPInputEvent::kMouse, 0xA000 } } },
        { 0, 2, { { RDPInputEvent::kMouse, 0xC000 } } },
        { 0, 0x18, { { RDPInputEvent::kExtendedMouse, 0x8001 }, { RDPInputEvent::kExtendedMouse, 0x8002 } } },
        { 0x8, 0, { { RDPInputEvent::kExtendedMouse, 0x0001 } } },
    };
    for (const Case& c : cases) {
        const std::vector<RDPInputEvent> events = mouseEvents(c.previous, c.buttons, 7, 9);
        ASSERT_EQ(events.size(), c.wanted.size()) << c.previous << " -> " << c.buttons;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, c.wanted[i].first);
            EXPECT_EQ(events[i].flags, c.wanted[i].second) << c.previous << " -> " << c.buttons;
            EXPECT_EQ(events[i].x, 7);
            EXPECT_EQ(events[i].y, 9);
        }
    }
}

TEST(RdpSessionRules, WheelNotches)
{
    struct Case {
        float dx, dy;
        bool horizontal;
        std::vector<uint16_t> flags;
    };
    const Case cases[] = {
        { 0, 0.2f, true, { 0x0201 } }, // a small delta still sends one notch
        { 0, 1.0f, true, { 0x0202 } },
        { 0, 500.0f, true, { 0x0280 } }, // upward at most 128
        { 0, -1.0f, true, { 0x03FE } },
        { 0, -500.0f, true, { 0x0381 } }, // downward at most -127
        { -3.0f, 0, true, { 0x0403 } },
        { 3.0f, 0, true, { 0x05FD } },
        { 3.0f, 0, false, {} }, // no horizontal wheel on the server
        { 2.0f, -1.0f, true, { 0x03FE, 0x05FE } },
    };
    for (const Case& c : cases) {
        const std::vector<RDPInputEvent> events = wheelEvents(c.dx, c.dy, 5, 6, c.horizontal);
        ASSERT_EQ(events.size(), c.flags.size()) << c.dx << "," << c.dy;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].flags, c.flags[i]) << c.dx << "," << c.dy;
            // Vertical notches go at (0, 0), horizontal ones at the pointer.
            EXPECT_EQ(events[i].x, (c.flags[i] & 0x0400) ? 5 : 0);
        }
    }
}

TEST(RdpSessionRules, KeysAndThePauseKey)
{
    // Pause: Control with extended-1, then Num Lock, both with the same state.
    for (bool down : { true, false }) {
        const std::vector<RDPInputEvent> pause = keyEvents(0x13, down);
        ASSERT_EQ(pause.size(), 2u);
        EXPECT_EQ(pause[0].code, 0x21Du);
        EXPECT_EQ(pause[1].code, 0x45u);
        EXPECT_EQ(pause[0].down, down);
        EXPECT_EQ(pause[1].down, down);
    }
    EXPECT_EQ(keyboardFlags(0x21D, true), 0x4200);
    EXPECT_EQ(keyboardFlags(0x14D, false), 0x8100);
    EXPECT_EQ(keyEvents(0x41, true).at(0).code, 0x1Eu); // A
    EXPECT_EQ(keyEvents(0x25, true).at(0).code, 0x14Bu); // left arrow, extended
    EXPECT_TRUE(keyEvents(0x07, true).empty());
}

TEST(RdpSessionRules, KeyboardLayoutOfTheLayoutName)
{
    const std::pair<const char*, uint32_t> cases[] = { { "en-US", 0x0409 }, { "de-DE", 0x0407 }, { "fr-CH", 0x100C },
        { "en-IE", 0x1809 }, { "sv-SE", 0x041D }, { "", 0x0409 }, { "xx-YY", 0x0409 } };
    for (const auto& [name, layout] : cases)
        EXPECT_EQ(keyboardLayoutId(name), layout) << name;
}

TEST(RdpSessionRules, UserNameSplit)
{
    struct Case {
        std::string user, domain, wantUser, wantDomain;
        bool split;
    };
    const Case cases[] = {
        { "CORP\\alice", "", "alice", "CORP", true },
        { "\\alice", "", "\\alice", "", false },
        { "alice\\", "", "alice\\", "", false },
        { "CORP\\alice", "OTHER", "CORP\\alice", "OTHER", false },
        { "alice", "", "alice", "", false },
        { "", "", "", "", false },
    };
    for (const Case& c : cases) {
        std::string user = c.user, domain = c.domain;
        EXPECT_EQ(splitUserName(user, domain), c.split) << c.user;
        EXPECT_EQ(user, c.wantUser);
        EXPECT_EQ(domain, c.wantDomain);
    }
}

TEST(RdpSessionRules, ResultsOfFailuresAndTheTerminalOnes)
{
    const std::pair<uint32_t, int32_t> connectErrors[]
        = { { 10001, -1502 }, { 10002, -1502 }, { 10003, -1502 }, { 10004, -1 }, { 10007, -1 }, { 10008, -3013 },
              { 10009, -1 }, { 10010, -3030 }, { 10011, -3011 }, { 12345, -1 } };
    for (auto [error, result] : connectErrors)
        EXPECT_EQ(resultForConnectError(error), result) << error;
    for (int32_t code : { 0, -2071, -2072, -3005, -3009, -3100, -3102, -3103, -3104, -10002, -14058 })
        EXPECT_TRUE(isTerminalResult(code)) << code;
    for (int32_t code : { -1, -3, -1502, -3010, -3101, -2050 })
        EXPECT_FALSE(isTerminalResult(code)) << code;
    const std::tuple<int32_t, uint32_t, int32_t> logon[]
        = { { -7, 0, -3023 }, { -6, 0, -3022 }, { -5, 0, -3019 }, { -4, 0, -3024 }, { -3, 0, -3021 }, { -2, 0, -3020 },
              { 0, 0, -3015 }, { 0, 3, -3018 }, { 0, 4, 0 }, { 5, 0, -3025 } };
    for (auto [type, data, result] : logon)
        EXPECT_EQ(logonErrorResult(type, data), result) << type << ":" << data;
    // Waits after the first (immediate) reconnection: 2, 4, 8, 16, 16.
    double delay = 2.0;
    std::vector<double> waits;
    for (int i = 0; i < 5; ++i) {
        waits.push_back(delay);
        delay = nextReconnectDelay(delay);
    }
    EXPECT_EQ(waits, (std::vector<double> { 2, 4, 8, 16, 16 }));
}

TEST(RdpSessionRules, ProfilesScalesAndLayout)
{
    uint32_t type = 99, flags = 7;
    EXPECT_FALSE(performanceProfile("rdp.performanceProfileSomething", &type, &flags));
    EXPECT_EQ(flags, 7u); // an unknown profile leaves the flags
    EXPECT_TRUE(performanceProfile("rdp.performanceProfileLAN", &type, &flags));
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(flags, 0x180u);
    EXPECT_EQ(customPerformanceFlags(true, false, true, true, true, true, true, true), 0x80u);
    EXPECT_EQ(customPerformanceFlags(false, true, false, false, false, false, false, false), 0x16Fu);
    uint32_t desktop = 1, device = 1;
    scaleFactors("rdp.desktopScaleProfile150", "rdp.desktopSizeProfileAutofit", false, 2.0, &desktop, &device);
    EXPECT_EQ(desktop, 150u);
    EXPECT_EQ(device, 100u);
    scaleFactors("rdp.desktopScaleProfileAuto", "rdp.desktopSizeProfileAutofit", true, 2.0, &desktop, &device);
    EXPECT_EQ(desktop, 200u);
    scaleFactors("rdp.desktopScaleProfileAuto", "rdp.desktopSizeProfileAutofit", false, 2.0, &desktop, &device);
    EXPECT_EQ(desktop, 0u);
    EXPECT_EQ(device, 0u);
    // The physical size is in millimetres, not pixels.
    const std::vector<uint8_t> entry = monitorLayoutEntry(true, 0, 0, 1920, 1080, 527, 296, 100, 100);
    ASSERT_EQ(entry.size(), 40u);
    auto word = [&](int i) {
        return uint32_t(entry[i * 4]) | uint32_t(entry[i * 4 + 1]) << 8 | uint32_t(entry[i * 4 + 2]) << 16
            | uint32_t(entry[i * 4 + 3]) << 24;
    };
    EXPECT_EQ(word(0), 1u);
    EXPECT_EQ(word(3), 1920u);
    EXPECT_EQ(word(5), 527u);
    EXPECT_EQ(word(6), 296u);
}

TEST(RdpSessionRules, MonitorLayoutOfTheLocalDisplays)
{
    EXPECT_TRUE(monitorLayout(nullptr, 100, 100).empty());
    EXPECT_TRUE(monitorLayout(ZVDisplayConfig::create(NMutableArray::array().get(), 0).get(), 100, 100).empty());
    // The main display on the right: the layout's origin is its top left, the other display left of it.
    auto display = [](uint32_t id, NIntRect rect) {
        return nMake<ZVDisplayInfo>(
            id, NIntRect { rect.x, rect.y, rect.width * 2, rect.height * 2 }, rect, NMutableArray::array().get(), 0u);
    };
    NSmartPtr<NMutableArray> displays = NMutableArray::array();
    displays->addObject(display(7, { 0, 100, 1024, 768 }).get());
    displays->addObject(display(9, { 1024, 0, 1280, 1024 }).get());
    std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> layout
        = monitorLayout(ZVDisplayConfig::create(displays.get(), 9).get(), 150, 100);
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout[0].flags, 0u);
    EXPECT_EQ(int32_t(layout[0].left), -1024);
    EXPECT_EQ(int32_t(layout[0].top), 100);
    EXPECT_EQ(layout[0].width, 1024u);
    EXPECT_EQ(layout[0].height, 768u);
    EXPECT_EQ(layout[0].physicalWidth, 2048u);
    EXPECT_EQ(layout[0].physicalHeight, 1536u);
    EXPECT_EQ(layout[1].flags, DISPLAYCONTROL_MONITOR_PRIMARY);
    EXPECT_EQ(layout[1].left, 0u);
    EXPECT_EQ(layout[1].top, 0u);
    EXPECT_EQ(layout[1].desktopScaleFactor, 150u);
    EXPECT_EQ(layout[1].deviceScaleFactor, 100u);
    // A main display the list lacks: the first display is the primary one.
    layout = monitorLayout(ZVDisplayConfig::create(displays.get(), 42).get(), 0, 0);
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout[0].flags, DISPLAYCONTROL_MONITOR_PRIMARY);
    EXPECT_EQ(layout[0].left, 0u);
    EXPECT_EQ(layout[1].flags, 0u);
    EXPECT_EQ(layout[1].left, 1024u);
    EXPECT_EQ(int32_t(layout[1].top), -100);
}

TEST(RdpSessionRules, CertificateStoreByHostCase)
{
    NSmartPtr<RDPCertStore> store = RDPCertStore::create(nullptr);
    const uint8_t digest[20] = { 1, 2, 3 };
    store->setAccepted("Server.Example", 3389, nullptr, NData::dataWithBytes(digest, 20).get());
    NSmartPtr<NData> found = store->digestForEndpoint("server.EXAMPLE", 3389);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->length(), 20u);
    EXPECT_FALSE(store->digestForEndpoint("server.example", 3390));
    // A store read back from its dictionary keeps the entry.
    NSmartPtr<RDPCertStore> again = RDPCertStore::create(store->dictionary().get());
    EXPECT_TRUE(again->digestForEndpoint("SERVER.example", 3389));
}

TEST(RdpSessionRules, CertificateStoreKeepsTheCertificateAndReadsEarlierDigests)
{
    // Not a real certificate: the store keeps bytes and digests them, it does not read them.
    const std::string der = "0\x82 a DER certificate of some length";
    NSmartPtr<NData> certificate = NData::dataWithBytes(der.data(), der.size());
    NSmartPtr<NData> digest = NSHA::sha1OfData(certificate);
    NSmartPtr<RDPCertStore> store = RDPCertStore::create(nullptr);
    store->setAccepted("host", 3389, certificate, digest);
    NSmartPtr<RDPCertStore> again = RDPCertStore::create(store->dictionary().get());
    ASSERT_TRUE(again->acceptedForEndpoint("host", 3389));
    EXPECT_TRUE(again->acceptedForEndpoint("host", 3389)->isEqual(certificate)) << "the certificate itself";
    EXPECT_TRUE(again->digestForEndpoint("host", 3389)->isEqual(digest));
    // What earlier versions kept: the digest as data, or as hex text in a store written as JSON.
    struct Case {
        const char* name;
        NSmartPtr<NObject> value;
    };
    const Case cases[] = {
        { "digest", digest },
        { "hex", digest->hexString() },
    };
    for (const Case& c : cases) {
        NSmartPtr<NMutableDictionary> stored = NMutableDictionary::dictionary();
        stored->setObject(c.value, NSTR("host:3389"));
        NSmartPtr<RDPCertStore> earlier = RDPCertStore::create(stored);
        ASSERT_TRUE(earlier->digestForEndpoint("host", 3389)) << c.name;
        EXPECT_TRUE(earlier->digestForEndpoint("host", 3389)->isEqual(digest)) << c.name;
        EXPECT_EQ(earlier->acceptedForEndpoint("host", 3389)->length(), 20u) << c.name;
    }
}

// ---- the session thread against a scripted core ----

struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    // Result of each connect, in order; past the end every connect succeeds.
    std::vector<int32_t> connects;
    // After a successful connect: how many passes until the connection drops (-1: never) and the last error then.
    int dropAfter = -1;
    int32_t dropError = 0;
    // The last error a failing connect leaves (the core fails NLA with -1 and keeps the refusal).
    int32_t connectLastError = 0;
    bool cookie = false;
    bool unicode = false;
    bool paint = true;
    int attempts = 0;
    std::vector<RDPInputEvent> sent;
    uint32_t desktopWidth = 0, desktopHeight = 0;
    int certificateAnswers = 0;
    std::vector<bool> certificateResults;
    std::vector<uint8_t> keyDigest = std::vector<uint8_t>(20, 0x5A);
    bool askCertificate = false;
    // Run on the session thread at the start of every pass after the connection, with the pass number.
    std::function<void(rdpContext*, int)> onPass;
    // Run on the session thread after the pre-connect step, before the post-connect one.
    std::function<void(freerdp*)> beforePostConnect;
};

class ScriptedCore final : public RDPSessionCore {
public:
    ScriptedCore(MRDPOps* owner, Script* script)
        : RDPSessionCore(owner)
        , m_script(script)
    {
    }

    int32_t connect(ZVRemoteConnector*, bool, double) override
    {
        int32_t result = 0;
        {
            std::lock_guard lock(m_script->mutex);
            const int attempt = m_script->attempts++;
            if (attempt < int(m_script->connects.size()))
                result = m_script->connects[size_t(attempt)];
            m_passes = 0;
        }
        m_script->changed.notify_all();
        if (m_instance->owner->preConnect(m_instance.get(), nullptr, 1.0) < 0)
            return -3;
        rdpSettings* settings = m_instance->context->settings;
        settings->unicodeInput = m_script->unicode;
        {
            std::lock_guard lock(m_script->mutex);
            m_script->desktopWidth = settings->desktopWidth;
            m_script->desktopHeight = settings->desktopHeight;
        }
        if (m_script->askCertificate) {
            auto* owner = settings->certificateOwner;
            const bool accepted = owner->verifyServerKey(nullptr, m_script->keyDigest.data(), false);
            std::lock_guard lock(m_script->mutex);
            m_script->certificateResults.push_back(accepted);
            if (!accepted)
                return -1;
        }
        if (result < 0) {
            m_instance->context->rdp->connectError = 10002;
            m_instance->context->rdp->lastError = m_script->connectLastError;
            return -1;
        }
        if (m_script->beforePostConnect)
            m_script->beforePostConnect(m_instance.get());
        return m_instance->owner->postConnect(m_instance.get());
    }
    int checkFds() override
    {
        rdpContext* context = m_instance->context;
        ++m_passes;
        if (m_script->onPass)
            m_script->onPass(context, m_passes);
        if (m_script->dropAfter >= 0 && m_passes > m_script->dropAfter) {
            context->rdp->lastError = m_script->dropError;
            return -1;
        }
        if (m_passes == 1 && m_script->paint && context->gdi != nullptr) {
            auto* gdi = static_cast<rdpGdi*>(context->gdi);
            context->rdp->update->BeginPaint.invoke(context, nullptr);
            gdi->invalidLeft = 0;
            gdi->invalidTop = 0;
            gdi->invalidRight = 100;
            gdi->invalidBottom = 50;
            context->rdp->update->EndPaint.invoke(context, nullptr);
            return 1;
        }
        return 0;
    }
    int64_t descriptor() const override { return -1; }
    bool sendInput(const RDPInputEvent& event) override
    {
        {
            std::lock_guard lock(m_script->mutex);
            m_script->sent.push_back(event);
        }
        m_script->changed.notify_all();
        return true;
    }
    void disconnect(bool) override { }
    void stopBlocking() override { }
    std::vector<uint8_t> serverCookie() const override
    {
        if (!m_script->cookie)
            return {};
        return std::vector<uint8_t>(28, 0x11);
    }

private:
    Script* m_script;
    int m_passes = 0;
};

class Listener final : public NObject {
    N_CLASS_NAME(Listener)
public:
    N_QUERY_INTERFACE(NObject)

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> results, logons;
    int reconnectingEvents = 0, reconnectedEvents = 0, frames = 0, certificates = 0;
    bool lastChanged = false;
    NSmartPtr<NData> lastPrevious;
    // How the certificate question is answered: 1 accept, 0 refuse, -1 a going-on answer only.
    int certificateAnswer = 1;

    void onResult(ZVRemoteConnection*, int32_t code)
    {
        note([&] { results.push_back(code); });
    }
    void onAuthentication(ZVRemoteConnection* connection, int32_t code)
    {
        note([&] { logons.push_back(code); });
        connection->continueWithInit();
    }
    void onReconnecting(ZVRemoteConnection*, NString*, NString*)
    {
        note([&] { ++reconnectingEvents; });
    }
    void onReconnected(ZVRemoteConnection*)
    {
        note([&] { ++reconnectedEvents; });
    }
    void onValidated(ZVRemoteConnection* connection)
    {
        note([&] { ++frames; });
        connection->continueWithInit();
    }
    void onCertificate(MZVRemoteConnectionRDP* rdp, NString*, int64_t, NSSLCertificate*, NData* previous)
    {
        note([&] {
            ++certificates;
            lastChanged = previous != nullptr;
            lastPrevious = previous;
        });
        if (certificateAnswer >= 0)
            rdp->acceptCertificate(certificateAnswer == 1);
        else
            dynamic_cast<ZVRemoteConnection*>(rdp)->continueWithInit();
    }
    template <class Predicate> bool waitFor(Predicate predicate, double seconds = 20)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), predicate);
    }

private:
    template <class F> void note(F f)
    {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
};

class RdpSessionThread : public ::testing::Test {
protected:
    NSmartPtr<RDPConnection> make(uint32_t options = 0, double idle = -1)
    {
        computer = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeRDP"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
        // The connection copies the settings at init.
        if (setup)
            setup(computer.get());
        NSmartPtr<ZVRemoteConnectionInitArgs> init = ZVRemoteConnectionInitArgs::create();
        init->settings = computer;
        init->options = options;
        init->idleTimeout = idle;
        NSmartPtr<ZVRemoteConnection> connection = ZVRemoteConnection::create(init.get());
        NSmartPtr<RDPConnection> rdp = connection.as<RDPConnection>();
        EXPECT_TRUE(rdp);
        Script* s = &script;
        rdp->setCoreFactory([s](MRDPOps* owner) { return NSmartPtr<RDPSessionCore>(new ScriptedCore(owner, s)); });
        rdp->errorOccurred.add(listener.get(), &Listener::onResult);
        rdp->reconnecting.add(listener.get(), &Listener::onReconnecting);
        rdp->reconnectFinished.add(listener.get(), &Listener::onReconnected);
        rdp->framebufferValidated.add(listener.get(), &Listener::onValidated);
        rdp->certificateToConfirm.add(listener.get(), &Listener::onCertificate);
        rdp->authenticationFinished.add(listener.get(), &Listener::onAuthentication);
        return rdp;
    }
    void finish(RDPConnection* rdp)
    {
        rdp->cancel();
        rdp->join();
    }
    int attempts()
    {
        std::lock_guard lock(script.mutex);
        return script.attempts;
    }

    Script script;
    std::function<void(RFBServerSettings*)> setup;
    NSmartPtr<Listener> listener = nMake<Listener>();
    NSmartPtr<RFBServerSettings> computer;
};

TEST_F(RdpSessionThread, DroppedSessionReconnectsAtMostTwentyTimes)
{
    // Connected once with a cookie, dropped, and every reconnection fails: 1 + 20 attempts, then the result.
    script.connects = { 0 };
    script.connects.resize(30, -1);
    script.dropAfter = 2;
    script.cookie = true;
    NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
    rdp->setReconnectDelay(0.001);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return !listener->results.empty(); }, 60));
    EXPECT_EQ(listener->results, (std::vector<int32_t> { -1502 }));
    EXPECT_EQ(attempts(), 21);
    EXPECT_EQ(listener->reconnectingEvents, 1);
    EXPECT_EQ(listener->frames, 1);
    finish(rdp.get());
}

TEST_F(RdpSessionThread, ReconnectionSucceedsAndResetsTheCount)
{
    script.dropAfter = 3;
    script.cookie = true;
    NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
    rdp->setReconnectDelay(0.001);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->reconnectedEvents >= 2; }));
    // The first frame after a reconnection reports the reconnection, not a new validation.
    EXPECT_EQ(listener->frames, 1);
    EXPECT_EQ(rdp->keptCookie()[0], 0x11);
    finish(rdp.get());
    EXPECT_TRUE(listener->results.empty());
}

TEST_F(RdpSessionThread, TerminalResultsEndWithoutReconnecting)
{
    struct Case {
        int32_t error, reported;
    };
    for (const Case c : { Case { -3010, 0 }, Case { -3009, 0 }, Case { -3005, -3005 } }) {
        script.attempts = 0;
        script.dropAfter = 2;
        script.dropError = c.error;
        script.cookie = true;
        listener = nMake<Listener>();
        NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
        rdp->start();
        ASSERT_TRUE(listener->waitFor([&] { return !listener->results.empty(); }));
        EXPECT_EQ(listener->results, (std::vector<int32_t> { c.reported })) << c.error;
        EXPECT_EQ(attempts(), 1) << c.error;
        EXPECT_EQ(listener->reconnectingEvents, 0);
        finish(rdp.get());
    }
}

TEST_F(RdpSessionThread, WithoutCookieADropEndsWithItsResult)
{
    script.dropAfter = 2;
    script.dropError = -1502;
    NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return !listener->results.empty(); }));
    EXPECT_EQ(listener->results, (std::vector<int32_t> { -1502 }));
    EXPECT_EQ(listener->reconnectingEvents, 0);
    rdp->join();
    // The GDI is gone with the attempt; the framebuffer keeps its last picture.
    NSmartPtr<RFBFramebuffer> framebuffer = rdp->framebuffer();
    ASSERT_TRUE(framebuffer);
    EXPECT_EQ(framebuffer->size().width, 1024);
    EXPECT_EQ(framebuffer->size().height, 768);
    const uint8_t* pixels = framebuffer->lockPixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[framebuffer->byteSize() - 1], 0);
    framebuffer->unlockPixels();
    finish(rdp.get());
}

TEST_F(RdpSessionThread, RefusedLogonEndsWithTheLogonEventOnly)
{
    script.connects = { -1 };
    script.connectLastError = -2050;
    NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return !listener->logons.empty(); }));
    rdp->join();
    EXPECT_EQ(listener->logons, (std::vector<int32_t> { -2050 }));
    EXPECT_TRUE(listener->results.empty());
    EXPECT_EQ(attempts(), 1);
}

TEST_F(RdpSessionThread, CancelDuringTheReconnectWaitEndsAtOnce)
{
    script.connects = { 0, -1, -1, -1 };
    script.dropAfter = 2;
    script.cookie = true;
    NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
    rdp->setReconnectDelay(30);
    rdp->start();
    // The first reconnection runs at once and fails; the second waits 30 seconds.
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return script.attempts >= 2; }));
    }
    const auto started = std::chrono::steady_clock::now();
    finish(rdp.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(listener->results.empty());
    EXPECT_EQ(attempts(), 2);
}

TEST_F(RdpSessionThread, IdleLimitEndsTheSessionButNotWhilePaused)
{
    // The base counts the limit in whole seconds.
    NSmartPtr<RDPConnection> rdp = make(0, 1.0);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    rdp->pause();
    // Paused well past the limit: nothing ends.
    EXPECT_FALSE(listener->waitFor([&] { return !listener->results.empty(); }, 2.0));
    rdp->resume();
    ASSERT_TRUE(listener->waitFor([&] { return !listener->results.empty(); }));
    EXPECT_EQ(listener->results, (std::vector<int32_t> { -2072 }));
    finish(rdp.get());
}

TEST_F(RdpSessionThread, SessionLimitEndsEvenWithInput)
{
    script.cookie = true;
    NSmartPtr<RDPConnection> rdp = make(kZVConnectionOptionAutoReconnect);
    rdp->setSessionLimit(0.5);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_EQ(rdp->sendPointerEvent(0, 1, 1, 0), 0);
    ASSERT_TRUE(listener->waitFor([&] { return !listener->results.empty(); }));
    // A terminal result: no reconnection although a cookie is there.
    EXPECT_EQ(listener->results, (std::vector<int32_t> { -2071 }));
    EXPECT_EQ(listener->reconnectingEvents, 0);
    finish(rdp.get());
}

TEST_F(RdpSessionThread, IdleLimitOfZeroNeverEnds)
{
    NSmartPtr<RDPConnection> rdp = make(0, 0);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_FALSE(listener->waitFor([&] { return !listener->results.empty(); }, 0.5));
    finish(rdp.get());
}

TEST_F(RdpSessionThread, InputReachesTheCoreInOrder)
{
    script.unicode = true;
    NSmartPtr<RDPConnection> rdp = make();
    EXPECT_EQ(rdp->sendKeyEvent(0x61, true), -120); // before the session has a framebuffer
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_EQ(rdp->sendPointerEvent(1, 10, 20, 0), 0);
    EXPECT_EQ(rdp->sendPointerEvent(1, 11, 21, 0), 0);
    EXPECT_EQ(rdp->sendKeyEvent(0xFF13, true), 0); // Pause
    EXPECT_EQ(rdp->sendString(NSTR("é"), nullptr, 0), 0);
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return script.sent.size() >= 6; }));
        const std::vector<RDPInputEvent> wanted = {
            { RDPInputEvent::kMouse, 0x9000, 10, 20, 0, false },
            { RDPInputEvent::kMouse, 0x0800, 11, 21, 0, false },
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x21D, true },
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x45, true },
            { RDPInputEvent::kUnicode, 0, 0, 0, 0xE9, true },
            { RDPInputEvent::kUnicode, 0, 0, 0, 0xE9, false },
        };
        EXPECT_EQ(script.sent, wanted);
    }
    finish(rdp.get());
}

TEST_F(RdpSessionThread, LiveSettingsTakeEffectInTheOpenSession)
{
    // Text typed as scan codes of the computer's layout, then, without a new connection, of the German one (its z
    // where the English y is), then as Unicode characters; the clipboard switch and the scale stay with the session.
    script.unicode = true;
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NSTR("vnc.keyboardModeKeysyms"), NSTR("rdp.keyboardMode"));
    };
    NSmartPtr<RDPConnection> rdp = make();
    auto* live = queryInterfaceAs<MZVLiveSettings>(rdp.get());
    ASSERT_TRUE(live != nullptr);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_EQ(rdp->sendString(NSTR("z"), nullptr, 0), 0);
    NSmartPtr<RFBServerSettings> edited = live->liveSettings();
    edited->setServerKeyboardLayout(NSTR("de-DE"));
    edited->setClipboardAutoSyncEnabled(false);
    edited->setValueForKey(NSTR("rdp.desktopScaleProfile150"), NSTR("rdp.desktopScaleProfile"));
    live->applyLiveSettings(edited.get());
    EXPECT_EQ(rdp->sendString(NSTR("z"), nullptr, 0), 0);
    edited = live->liveSettings();
    edited->setValueForKey(NSTR("vnc.keyboardModeUnicode"), NSTR("rdp.keyboardMode"));
    live->applyLiveSettings(edited.get());
    EXPECT_EQ(rdp->sendString(NSTR("z"), nullptr, 0), 0);
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return script.sent.size() >= 6; }));
        const std::vector<RDPInputEvent> wanted = {
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x2C, true },
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x2C, false },
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x15, true },
            { RDPInputEvent::kKeyboard, 0, 0, 0, 0x15, false },
            { RDPInputEvent::kUnicode, 0, 0, 0, 'z', true },
            { RDPInputEvent::kUnicode, 0, 0, 0, 'z', false },
        };
        EXPECT_EQ(script.sent, wanted);
    }
    NSmartPtr<RFBServerSettings> now = rdp->settings();
    EXPECT_FALSE(now->isClipboardAutoSyncEnabled());
    EXPECT_EQ(now->stringForKey(NSTR("rdp.desktopScaleProfile"))->stdString(), "rdp.desktopScaleProfile150");
    EXPECT_EQ(attempts(), 1);
    // The computer the session was opened with keeps its own values.
    EXPECT_EQ(computer->stringForKey(NSTR("rdp.keyboardMode"))->stdString(), "vnc.keyboardModeKeysyms");
    finish(rdp.get());
}

// Scan codes name keys: a German AltGr character typed as raw keys goes as AltGr (Control and Alt on the right) with
// the key the German layout has it on, not with the key of the character on a US keyboard (AltGr and 2 is "²").
TEST_F(RdpSessionThread, AltGrCharactersAsRawKeysGoAsTheirKeysOnTheLayout)
{
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NSTR("vnc.keyboardModeKeysyms"), NSTR("rdp.keyboardMode"));
        settings->setServerKeyboardLayout(NSTR("de-DE"));
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_EQ(rdp->sendString(NSTR("@|"), nullptr, 0), 0);
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return script.sent.size() >= 12; }));
        auto key = [](uint32_t code, bool down) {
            return RDPInputEvent { RDPInputEvent::kKeyboard, 0, 0, 0, code, down };
        };
        std::vector<RDPInputEvent> wanted;
        // Q, and the ISO key beside the left Shift.
        for (uint32_t code : { 0x10u, 0x56u })
            wanted.insert(wanted.end(),
                { key(0x11D, true), key(0x138, true), key(code, true), key(code, false), key(0x138, false),
                    key(0x11D, false) });
        EXPECT_EQ(script.sent, wanted);
    }
    finish(rdp.get());
}

// Every primary drawing order the session announces has a drawing handler: a server may send any order announced,
// and one without a handler would leave its part of the screen undrawn.
TEST_F(RdpSessionThread, AnnouncesOnlyTheDrawingOrdersItDraws)
{
    using Update = RdpUpdateObject;
    const struct {
        int index;
        const char* name;
        bool (*drawn)(const Update&);
    } orders[] = {
        { 0, "DstBlt", [](const Update& u) { return !u.DstBlt.empty(); } },
        { 1, "PatBlt", [](const Update& u) { return !u.PatBlt.empty(); } },
        { 2, "ScrBlt", [](const Update& u) { return !u.ScrBlt.empty(); } },
        { 3, "MemBlt", [](const Update& u) { return !u.MemBlt.empty(); } },
        { 4, "Mem3Blt", [](const Update& u) { return !u.Mem3Blt.empty(); } },
        { 7, "DrawNineGrid", [](const Update& u) { return !u.DrawNineGrid.empty(); } },
        { 8, "LineTo", [](const Update& u) { return !u.LineTo.empty(); } },
        { 9, "MultiDrawNineGrid", [](const Update& u) { return !u.MultiDrawNineGrid.empty(); } },
        { 10, "OpaqueRect", [](const Update& u) { return !u.OpaqueRect.empty(); } },
        { 11, "SaveBitmap", [](const Update& u) { return !u.SaveBitmap.empty(); } },
        { 13, "MemBlt (revision 2)", [](const Update& u) { return !u.MemBlt.empty(); } },
        { 14, "Mem3Blt (revision 2)", [](const Update& u) { return !u.Mem3Blt.empty(); } },
        { 15, "MultiDstBlt", [](const Update& u) { return !u.MultiDstBlt.empty(); } },
        { 16, "MultiPatBlt", [](const Update& u) { return !u.MultiPatBlt.empty(); } },
        { 17, "MultiScrBlt", [](const Update& u) { return !u.MultiScrBlt.empty(); } },
        { 18, "MultiOpaqueRect", [](const Update& u) { return !u.MultiOpaqueRect.empty(); } },
        { 19, "FastIndex", [](const Update& u) { return !u.FastIndex.empty(); } },
        { 20, "PolygonSC", [](const Update& u) { return !u.PolygonSC.empty(); } },
        { 21, "PolygonCB", [](const Update& u) { return !u.PolygonCB.empty(); } },
        { 22, "Polyline", [](const Update& u) { return !u.Polyline.empty(); } },
        { 24, "FastGlyph", [](const Update& u) { return !u.FastGlyph.empty(); } },
        { 25, "EllipseSC", [](const Update& u) { return !u.EllipseSC.empty(); } },
        { 26, "EllipseCB", [](const Update& u) { return !u.EllipseCB.empty(); } },
        { 27, "GlyphIndex", [](const Update& u) { return !u.GlyphIndex.empty(); } },
    };
    std::mutex mutex;
    std::vector<std::string> undrawn;
    int announced = -1;
    script.onPass = [&](rdpContext* context, int pass) {
        if (pass != 1)
            return;
        std::lock_guard lock(mutex);
        announced = 0;
        for (const auto& order : orders) {
            if (context->settings->orderSupport[order.index] == 0)
                continue;
            ++announced;
            if (!order.drawn(*context->rdp->update))
                undrawn.push_back(order.name);
        }
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] {
        std::lock_guard lock(mutex);
        return announced >= 0;
    }));
    finish(rdp.get());
    std::lock_guard lock(mutex);
    EXPECT_GE(announced, 8);
    std::string names;
    for (const std::string& name : undrawn)
        names += " " + name;
    EXPECT_TRUE(undrawn.empty()) << "announced without a handler:" << names;
}

TEST_F(RdpSessionThread, FitToWindowWithoutAnAnswerIs1024By768)
{
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NSTR("rdp.desktopSizeProfileAutofit"), NSTR("rdp.desktopSizeProfile"));
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    {
        std::lock_guard lock(script.mutex);
        EXPECT_EQ(script.desktopWidth, 1024u);
        EXPECT_EQ(script.desktopHeight, 768u);
    }
    finish(rdp.get());
}

TEST_F(RdpSessionThread, CertificateNeedsItsOwnAnswer)
{
    script.askCertificate = true;
    struct Step {
        int answer;
        bool accepted, asked, changed;
    };
    // A going-on answer refuses; an acceptance stores; the stored key is silent; a new key is reported as changed.
    const Step steps[] = { { -1, false, true, false }, { 1, true, true, false }, { 0, true, false, false } };
    NSmartPtr<NObject> stored;
    for (const Step& step : steps) {
        listener = nMake<Listener>();
        listener->certificateAnswer = step.answer;
        script.attempts = 0;
        script.certificateResults.clear();
        setup = [&](RFBServerSettings* settings) {
            if (stored)
                settings->setValueForKey(stored.get(), NSTR("rdp.certStore"));
        };
        NSmartPtr<RDPConnection> rdp = make();
        rdp->start();
        ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1 || !listener->results.empty(); }));
        {
            std::lock_guard lock(script.mutex);
            ASSERT_EQ(script.certificateResults.size(), 1u);
            EXPECT_EQ(script.certificateResults[0], step.accepted);
        }
        EXPECT_EQ(listener->certificates, step.asked ? 1 : 0);
        stored = rdp->settings()->valueForKey(NSTR("rdp.certStore"));
        finish(rdp.get());
    }
    script.keyDigest.assign(20, 0x6B);
    listener = nMake<Listener>();
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_EQ(listener->certificates, 1);
    EXPECT_TRUE(listener->lastChanged);
    // Standard security's server key is kept as its digest: that is what the question shows as accepted before.
    ASSERT_TRUE(listener->lastPrevious);
    EXPECT_EQ(listener->lastPrevious->length(), 20u);
    finish(rdp.get());
}

} // namespace

namespace {

class WindowListener final : public NObject {
    N_CLASS_NAME(WindowListener)
public:
    N_QUERY_INTERFACE(NObject)
    void onCreated(ZVWindow* window)
    {
        std::lock_guard lock(mutex);
        created.push_back(NSmartPtr<ZVWindow>(window));
    }
    std::mutex mutex;
    std::vector<NSmartPtr<ZVWindow>> created;

private:
    ~WindowListener() override = default;
};

} // namespace

TEST_F(RdpSessionThread, RemoteApplicationWindowsAndTheQueuedWindowPosition)
{
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.remoteAppMode"));
    };
    std::atomic<int32_t> modelX { -1 };
    int passes = 0;
    script.onPass = [this, &modelX, &passes](rdpContext* context, int pass) {
        {
            std::lock_guard lock(script.mutex);
            passes = pass;
        }
        script.changed.notify_all();
        auto* rail = static_cast<RailContext*>(context->rail);
        if (rail == nullptr)
            return;
        if (!rail->windowList->windowForId(9)) {
            WindowStateOrder order {};
            order.windowOffsetX = 10;
            order.windowOffsetY = 20;
            order.windowWidth = 300;
            order.windowHeight = 200;
            order.showState = 5;
            WindowOrderInfo info { 9,
                WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_OFFSET
                    | WINDOW_ORDER_FIELD_WND_SIZE | WINDOW_ORDER_FIELD_SHOW,
                0 };
            context->rdp->update->window.WindowCreate(context, &info, &order);
        }
        modelX = rail->windowList->windowForId(9)->windowOffsetX;
    };
    NSmartPtr<RDPConnection> rdp = make();
    EXPECT_TRUE(rdp->showsRemoteApplicationWindows());
    auto windows = nMake<WindowListener>();
    rdp->windowCreated.add(windows.get(), &WindowListener::onCreated);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    // An input event wakes the session thread; the wait is for its next read of the core, since one pass may send
    // several events queued while it sends.
    auto passUntil = [&](auto predicate) {
        for (int i = 0; i < 200 && !predicate(); ++i) {
            int before = 0;
            {
                std::lock_guard lock(script.mutex);
                before = passes;
            }
            rdp->sendPointerEvent(0, i % 2, 0, 0);
            std::unique_lock lock(script.mutex);
            script.changed.wait_for(lock, std::chrono::seconds(10), [&] { return passes > before; });
        }
        return predicate();
    };
    NSmartPtr<ZVWindow> window;
    ASSERT_TRUE(passUntil([&] {
        std::lock_guard lock(windows->mutex);
        window = windows->created.empty() ? nullptr : windows->created[0];
        return bool(window);
    }));
    EXPECT_EQ(window->windowId(), 9u);
    EXPECT_EQ(window->frame().x, 10);
    // The application moves the window: the model follows on the session thread, not on this one.
    window->setFrame({ 50, 60, 320, 240 });
    rdp->actualizeWindowPos(window.get());
    EXPECT_TRUE(passUntil([&] { return modelX.load() == 50; }));
    finish(rdp.get());
}

namespace {

// A server's side of the graphics pipeline over drdynvc: one-byte channel ids, every message one uncompressed
// RDP 8.0 segment.
constexpr uint8_t kGfxChannel = 3;

std::vector<uint8_t> gfxPdu(uint16_t cmd, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put(cmd, 2);
    put(0, 2);
    put(8 + body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> le(std::initializer_list<std::pair<uint64_t, int>> fields)
{
    std::vector<uint8_t> out;
    for (const auto& [v, bytes] : fields)
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

std::vector<uint8_t> gfxMessage(std::initializer_list<std::vector<uint8_t>> pdus)
{
    std::vector<uint8_t> out { 0x30, kGfxChannel, 0xE0, 0x04 };
    for (const auto& p : pdus)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct GfxServer {
    std::mutex mutex;
    uint16_t drdynvc = 0;
    bool earlyFlag = false;
    std::vector<std::vector<uint8_t>> sent; // the client's payloads on the graphics channel
    // Called from the session thread: gives the channels ids and records the client's writes.
    void attach(freerdp* instance)
    {
        rdpSettings* settings = instance->context->settings;
        std::lock_guard lock(mutex);
        earlyFlag = settings->supportGraphicsPipeline != 0;
        for (uint32_t i = 0; i < settings->channelCount; ++i) {
            settings->channelDefArray[i].channelId = uint16_t(1004 + i);
            if (std::string(settings->channelDefArray[i].name) == "drdynvc")
                drdynvc = uint16_t(1004 + i);
        }
        instance->channelSend = [this](freerdp*, uint16_t id, const uint8_t* data, size_t size) {
            std::lock_guard lock(mutex);
            if (id == drdynvc && size > 2 && data[0] >> 4 == 3 && data[1] == kGfxChannel)
                sent.emplace_back(data + 2, data + size);
            return true;
        };
    }
    void deliver(freerdp* instance, const std::vector<uint8_t>& bytes)
    {
        instance->owner->receiveChannelData(instance, drdynvc, bytes.data(), bytes.size(), 3, uint32_t(bytes.size()));
    }
    void open(freerdp* instance)
    {
        deliver(instance, { 0x50, 0x00, 0x01, 0x00 });
        std::vector<uint8_t> create { 0x10, kGfxChannel };
        for (char c : std::string("Microsoft::Windows::RDS::Graphics"))
            create.push_back(uint8_t(c));
        create.push_back(0);
        deliver(instance, create);
    }
};

} // namespace

TEST_F(RdpSessionThread, GraphicsPipelineOnlyWithTheSetting)
{
    GfxServer server;
    script.beforePostConnect = [&server](freerdp* instance) { server.attach(instance); };
    script.onPass = [&server](rdpContext* context, int pass) {
        if (pass == 1)
            server.open(context->instance);
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    EXPECT_EQ(rdp->graphicsPipeline(), nullptr);
    finish(rdp.get());
    std::lock_guard lock(server.mutex);
    EXPECT_FALSE(server.earlyFlag);
    EXPECT_TRUE(server.sent.empty());
}

TEST_F(RdpSessionThread, GraphicsPipelineDrawsIntoTheSessionFramebuffer)
{
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.enableEGFX"));
    };
    // No paint of the core's own: the first frame is the pipeline's.
    script.paint = false;
    GfxServer server;
    script.beforePostConnect = [&server](freerdp* instance) { server.attach(instance); };
    script.onPass = [&server](rdpContext* context, int pass) {
        if (pass != 1)
            return;
        freerdp* instance = context->instance;
        server.open(instance);
        const uint32_t w = context->settings->desktopWidth, h = context->settings->desktopHeight;
        std::vector<uint8_t> reset = le({ { w, 4 }, { h, 4 }, { 1, 4 }, { 0, 4 }, { 0, 4 }, { w - 1, 4 },
            { h - 1, 4 }, { 1, 4 } });
        reset.resize(332);
        server.deliver(instance,
            gfxMessage({ gfxPdu(19, le({ { 0x000A0301, 4 }, { 4, 4 }, { 0, 4 } })), gfxPdu(14, reset),
                gfxPdu(9, le({ { 1, 2 }, { 64, 2 }, { 32, 2 }, { 0x20, 1 } })),
                gfxPdu(15, le({ { 1, 2 }, { 0, 2 }, { 100, 4 }, { 40, 4 } })) }));
        // Outside a frame the fill reaches the screen at once.
        server.deliver(instance,
            gfxMessage({ gfxPdu(4,
                le({ { 1, 2 }, { 0x10, 1 }, { 0x20, 1 }, { 0x30, 1 }, { 0xFF, 1 }, { 1, 2 }, { 8, 2 }, { 4, 2 },
                    { 24, 2 }, { 20, 2 } })) }));
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    ASSERT_NE(rdp->graphicsPipeline(), nullptr);
    EXPECT_EQ(rdp->graphicsPipeline()->settings.avc420Enabled, true);
    NSmartPtr<RFBFramebuffer> framebuffer = rdp->framebuffer();
    ASSERT_TRUE(framebuffer);
    // The fill at (8, 4)-(24, 20) of the surface placed at (100, 40).
    const NIntRect dirty = framebuffer->dirtyRect();
    EXPECT_EQ(dirty.x, 108);
    EXPECT_EQ(dirty.y, 44);
    EXPECT_EQ(dirty.width, 16);
    EXPECT_EQ(dirty.height, 16);
    {
        const uint8_t* pixels = framebuffer->lockPixels();
        const int64_t stride = framebuffer->bytesPerRow();
        auto at = [&](int64_t x, int64_t y) { return pixels + y * stride + x * 4; };
        // B, G, R in memory, or R, G, B when the framebuffer takes the exchanged order.
        const uint8_t* inside = at(108, 44);
        EXPECT_TRUE((inside[0] == 0x10 && inside[2] == 0x30) || (inside[0] == 0x30 && inside[2] == 0x10));
        EXPECT_EQ(inside[1], 0x20);
        EXPECT_EQ(std::memcmp(at(123, 59), inside, 3), 0);
        EXPECT_EQ(at(107, 44)[1], 0);
        EXPECT_EQ(at(124, 59)[1], 0);
        EXPECT_EQ(at(108, 60)[1], 0);
        framebuffer->unlockPixels();
    }
    finish(rdp.get());
    std::lock_guard lock(server.mutex);
    EXPECT_TRUE(server.earlyFlag);
    // The session's capability sets, H.264 on: 8.0, 8.1, 10.0, 10.2, 10.3 with no flags.
    ASSERT_FALSE(server.sent.empty());
    const std::vector<uint8_t>& caps = server.sent[0];
    ASSERT_EQ(caps.size(), 70u);
    EXPECT_EQ(std::vector<uint8_t>(caps.begin(), caps.begin() + 10),
        (std::vector<uint8_t> { 0x12, 0, 0, 0, 0x46, 0, 0, 0, 5, 0 }));
}

namespace {

void createWindow(rdpContext* context, uint32_t id, int32_t x, int32_t y, uint32_t w, uint32_t h)
{
    WindowStateOrder order {};
    order.windowOffsetX = x;
    order.windowOffsetY = y;
    order.windowWidth = w;
    order.windowHeight = h;
    order.showState = 5;
    WindowOrderInfo info { id,
        WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_OFFSET | WINDOW_ORDER_FIELD_WND_SIZE
            | WINDOW_ORDER_FIELD_SHOW,
        0 };
    context->rdp->update->window.WindowCreate(context, &info, &order);
}

std::vector<uint8_t> mapToWindow(uint16_t surface, uint64_t window, uint32_t w, uint32_t h)
{
    return gfxPdu(21, le({ { surface, 2 }, { window, 8 }, { w, 4 }, { h, 4 } }));
}

std::vector<uint8_t> fill(uint16_t surface, uint8_t b, uint8_t g, uint8_t r, std::initializer_list<uint16_t> rect)
{
    std::vector<uint8_t> body = le({ { surface, 2 }, { b, 1 }, { g, 1 }, { r, 1 }, { 0xFF, 1 }, { 1, 2 } });
    for (uint16_t v : rect)
        body.insert(body.end(), { uint8_t(v), uint8_t(v >> 8) });
    return gfxPdu(4, body);
}

} // namespace

TEST_F(RdpSessionThread, GraphicsPipelineSurfacesOnRemoteApplicationWindows)
{
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.enableEGFX"));
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.remoteAppMode"));
    };
    script.paint = false;
    GfxServer server;
    std::atomic<bool> done { false };
    std::atomic<int> beforeWindow { -1 };
    script.beforePostConnect = [&server](freerdp* instance) { server.attach(instance); };
    script.onPass = [&](rdpContext* context, int pass) {
        if (pass != 1)
            return;
        freerdp* instance = context->instance;
        server.open(instance);
        const uint32_t w = context->settings->desktopWidth, h = context->settings->desktopHeight;
        std::vector<uint8_t> reset = le({ { w, 4 }, { h, 4 }, { 1, 4 }, { 0, 4 }, { 0, 4 }, { w - 1, 4 },
            { h - 1, 4 }, { 1, 4 } });
        reset.resize(332);
        server.deliver(instance,
            gfxMessage({ gfxPdu(14, reset), gfxPdu(9, le({ { 1, 2 }, { 16, 2 }, { 16, 2 }, { 0x20, 1 } })),
                gfxPdu(9, le({ { 2, 2 }, { 64, 2 }, { 32, 2 }, { 0x20, 1 } })) }));
        // A window that exists shows its surface at once, at the window's place on the desktop it shows a part of.
        createWindow(context, 9, 10, 20, 300, 200);
        server.deliver(
            instance, gfxMessage({ mapToWindow(1, 9, 16, 16), fill(1, 0x10, 0x20, 0x30, { 0, 0, 16, 16 }) }));
        // One that does not exist yet: nothing until it is created, then the whole area drawn so far.
        server.deliver(
            instance, gfxMessage({ mapToWindow(2, 11, 64, 32), fill(2, 0x40, 0x50, 0x60, { 8, 4, 24, 20 }) }));
        auto* gdi = static_cast<rdpGdi*>(context->gdi);
        beforeWindow = gdi->primary[size_t(104) * gdi->stride + 208 * 4 + 1];
        createWindow(context, 11, 200, 100, 64, 32);
        {
            std::lock_guard lock(script.mutex);
            done = true;
        }
        script.changed.notify_all();
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return done.load(); }));
    }
    EXPECT_EQ(beforeWindow.load(), 0);
    NSmartPtr<RFBFramebuffer> framebuffer = rdp->framebuffer();
    ASSERT_TRUE(framebuffer);
    {
        const uint8_t* pixels = framebuffer->lockPixels();
        const int64_t stride = framebuffer->bytesPerRow();
        auto green = [&](int64_t x, int64_t y) { return pixels[y * stride + x * 4 + 1]; };
        const struct {
            int64_t x, y;
            uint8_t green;
        } cases[] = { { 10, 20, 0x20 }, { 25, 35, 0x20 }, { 26, 20, 0 }, { 9, 20, 0 }, { 10, 36, 0 },
            { 208, 104, 0x50 }, { 223, 119, 0x50 }, { 224, 104, 0 }, { 207, 104, 0 }, { 200, 100, 0 } };
        for (const auto& c : cases)
            EXPECT_EQ(green(c.x, c.y), c.green) << c.x << "," << c.y;
        framebuffer->unlockPixels();
    }
    const NIntRect dirty = framebuffer->dirtyRect();
    EXPECT_EQ(dirty.x, 10);
    EXPECT_EQ(dirty.y, 20);
    EXPECT_EQ(dirty.x + dirty.width, 224);
    EXPECT_EQ(dirty.y + dirty.height, 120);
    finish(rdp.get());
}

TEST(RdpGfxSessionWindows, OwnFramebufferTakesTheSurfaceWithItsAlpha)
{
    NSmartPtr<RFBFramebuffer> desktop = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    desktop->setPhysicalSize(32, 16);
    RailContext rail(nullptr, nullptr);
    NSmartPtr<RDPGFXPlugin> plugin = nMake<RDPGFXPlugin>();
    rdpGdi gdi { 32, 16 };
    auto context = nMake<RDPGFXClientContext>(plugin.get(), &gdi, nullptr, false);
    context->setWindows(rail.windowList.get(), std::make_shared<RDPGFXSessionWindows>(desktop));
    plugin->setClientContext(context.get());
    NSmartPtr<RFBFramebuffer> own = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    WindowStateOrder order {};
    order.windowWidth = 100;
    order.windowHeight = 100;
    WindowOrderInfo info { 9, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_SIZE, 0 };
    rail.windowList->createWindow(&info, &order);
    NSmartPtr<ZVWindow> window = ZVWindow::create(9, own.get(), nullptr, true, false, 1.0f);
    rail.windowList->windowForId(9)->setApplicationWindow(window.get());

    ASSERT_EQ(context->ResetGraphics(32, 16, nullptr, 0), 0u);
    ASSERT_EQ(context->CreateSurface(1, 6, 4, GFX_PIXEL_FORMAT_ARGB_8888), 0u);
    ASSERT_EQ(context->MapSurfaceToWindow(1, 9, 6, 4), 0u);
    const RDPGFX_RECT16 rect { 1, 1, 3, 2 };
    ASSERT_EQ(context->SolidFill(1, RDPGFX_COLOR32 { 1, 2, 3, 0x80 }, &rect, 1), 0u);

    // The window's framebuffer has the surface's size and the whole surface on the first draw (bytes R, G, B, A,
    // the alpha plane's 255 where nothing was drawn), then just what changes.
    EXPECT_TRUE(window->hasAlpha());
    EXPECT_EQ(own->size().width, 6);
    EXPECT_EQ(own->size().height, 4);
    EXPECT_TRUE(own->isValid());
    EXPECT_EQ(own->dirtyRect().width, 6);
    EXPECT_EQ(own->dirtyRect().height, 4);
    own->clearDirtyRect();
    const RDPGFX_RECT16 second { 4, 2, 5, 3 };
    ASSERT_EQ(context->SolidFill(1, RDPGFX_COLOR32 { 7, 8, 9, 0x40 }, &second, 1), 0u);
    const NIntRect dirty = own->dirtyRect();
    EXPECT_EQ(dirty.x, 4);
    EXPECT_EQ(dirty.y, 2);
    EXPECT_EQ(dirty.width, 1);
    EXPECT_EQ(dirty.height, 1);
    const uint8_t* pixels = own->lockPixels();
    const int64_t stride = own->bytesPerRow();
    auto at = [&](int64_t x, int64_t y) {
        const uint8_t* p = pixels + y * stride + x * 4;
        return std::vector<uint8_t>(p, p + 4);
    };
    EXPECT_EQ(at(0, 0), (std::vector<uint8_t> { 0, 0, 0, 255 }));
    EXPECT_EQ(at(1, 1), (std::vector<uint8_t> { 3, 2, 1, 0x80 }));
    EXPECT_EQ(at(2, 1), (std::vector<uint8_t> { 3, 2, 1, 0x80 }));
    EXPECT_EQ(at(3, 1), (std::vector<uint8_t> { 0, 0, 0, 255 }));
    EXPECT_EQ(at(4, 2), (std::vector<uint8_t> { 9, 8, 7, 0x40 }));
    EXPECT_EQ(at(5, 3), (std::vector<uint8_t> { 0, 0, 0, 255 }));
    own->unlockPixels();
    // Nothing of it on the desktop.
    EXPECT_TRUE(std::all_of(gdi.primary.begin(), gdi.primary.end(), [](uint8_t b) { return b == 0; }));
    plugin->Terminated();
    plugin->setClientContext(nullptr);
}

namespace {

// A software H.264 decoder that gives one picture per access unit pushed.
class OnePictureDecoder : public NVideoDecoder {
    N_CLASS_NAME(OnePictureDecoder)
public:
    N_QUERY_INTERFACE(NVideoDecoder)
    static NObject* make() { return new OnePictureDecoder(); }
    int32_t setInputType(NMediaType*) override { return 0; }
    int32_t pushSample(NMediaSample*) override
    {
        ++m_waiting;
        return 0;
    }
    NSmartPtr<NMediaSample> pullSample() override
    {
        if (m_waiting == 0)
            return nullptr;
        --m_waiting;
        const uint8_t byte = 0;
        return NMediaSample::createWithBytes(nullptr, &byte, 1, 0, nullptr, -1);
    }
    NSmartPtr<NArray> outputTypes() override { return nullptr; }
    NSmartPtr<NMediaType> outputType() override { return nullptr; }
    int32_t setOutputType(NMediaType* type) override { return type && type->subtype() == 304 ? 0 : -1; }

private:
    int m_waiting = 0;
};

void registerOnePictureDecoder()
{
    // Ahead of the platform's decoders, once.
    static const bool registered = [] {
        NClassFactory::shared()->registerClass(
            "OnePictureDecoder", NVideoDecoder::kClassName, OnePictureDecoder::make, -200);
        return true;
    }();
    (void)registered;
}

// An AVC444 command for a 16 x 16 surface with the main view only (LC 1): one region, one access unit of x264.
std::vector<uint8_t> avc444Command(uint16_t surface)
{
    std::vector<uint8_t> data
        = le({ { 1u << 30, 4 }, { 1, 4 }, { 0, 2 }, { 0, 2 }, { 16, 2 }, { 16, 2 }, { 22, 1 }, { 100, 1 } });
    const std::string unit = "000000016742c00addec0440000003004000000c83c489e000000001"
                             "68ce0f2c8000000001"
                             "65888404bc4628000a8bc7000128d8e0002fad80";
    for (size_t i = 0; i + 1 < unit.size(); i += 2)
        data.push_back(uint8_t(std::stoi(unit.substr(i, 2), nullptr, 16)));
    std::vector<uint8_t> command = le(
        { { surface, 2 }, { 14, 2 }, { 0x20, 1 }, { 0, 2 }, { 0, 2 }, { 16, 2 }, { 16, 2 }, { data.size(), 4 } });
    command.insert(command.end(), data.begin(), data.end());
    return command;
}

} // namespace

TEST_F(RdpSessionThread, GraphicsPipelineVideoToTheSessionVideoLayer)
{
    registerOnePictureDecoder();
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.enableEGFX"));
    };
    script.paint = false;
    GfxServer server;
    script.beforePostConnect = [&server](freerdp* instance) { server.attach(instance); };
    std::atomic<bool> done { false };
    script.onPass = [&](rdpContext* context, int pass) {
        if (pass != 1)
            return;
        freerdp* instance = context->instance;
        server.open(instance);
        const uint32_t w = context->settings->desktopWidth, h = context->settings->desktopHeight;
        std::vector<uint8_t> reset
            = le({ { w, 4 }, { h, 4 }, { 1, 4 }, { 0, 4 }, { 0, 4 }, { w - 1, 4 }, { h - 1, 4 }, { 1, 4 } });
        reset.resize(332);
        const std::vector<uint8_t> command = avc444Command(1);
        server.deliver(instance,
            gfxMessage({ gfxPdu(14, reset), gfxPdu(9, le({ { 1, 2 }, { 16, 2 }, { 16, 2 }, { 0x20, 1 } })),
                gfxPdu(15, le({ { 1, 2 }, { 0, 2 }, { 0, 4 }, { 0, 4 } })), gfxPdu(1, command) }));
        {
            std::lock_guard lock(script.mutex);
            done = true;
        }
        script.changed.notify_all();
    };
    NSmartPtr<RDPConnection> rdp = make();
    rdp->start();
    // The picture's area repainted is the first frame.
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return done.load(); }));
    }
    auto* layer = queryInterfaceAs<ZVGLVideoLayer>(rdp->graphicsVideoLayer());
    ASSERT_NE(layer, nullptr);
    // No renderer draws here: the picture waits in the layer for its sprite.
    EXPECT_EQ(layer->queuedSamples().size(), 1u);
    EXPECT_EQ(rdp->graphicsPipeline()->lastCodecId(), 14u);
    finish(rdp.get());
}

TEST_F(RdpSessionThread, GraphicsPipelineVideoToTheMappedWindow)
{
    registerOnePictureDecoder();
    setup = [](RFBServerSettings* settings) {
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.enableEGFX"));
        settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("rdp.remoteAppMode"));
    };
    script.paint = false;
    GfxServer server;
    script.beforePostConnect = [&server](freerdp* instance) { server.attach(instance); };
    std::atomic<bool> done { false };
    script.onPass = [&](rdpContext* context, int pass) {
        if (pass != 1)
            return;
        freerdp* instance = context->instance;
        server.open(instance);
        const uint32_t w = context->settings->desktopWidth, h = context->settings->desktopHeight;
        std::vector<uint8_t> reset
            = le({ { w, 4 }, { h, 4 }, { 1, 4 }, { 0, 4 }, { 0, 4 }, { w - 1, 4 }, { h - 1, 4 }, { 1, 4 } });
        reset.resize(332);
        createWindow(context, 9, 10, 20, 300, 200);
        server.deliver(instance,
            gfxMessage({ gfxPdu(14, reset), gfxPdu(9, le({ { 1, 2 }, { 16, 2 }, { 16, 2 }, { 0x20, 1 } })),
                mapToWindow(1, 9, 16, 16), gfxPdu(1, avc444Command(1)) }));
        // Windows made once 4:4:4 video is in use show it with the framebuffer's transparency.
        createWindow(context, 10, 40, 20, 100, 100);
        {
            std::lock_guard lock(script.mutex);
            done = true;
        }
        script.changed.notify_all();
    };
    auto windows = nMake<WindowListener>();
    NSmartPtr<RDPConnection> rdp = make();
    rdp->windowCreated.add(windows.get(), &WindowListener::onCreated);
    rdp->start();
    ASSERT_TRUE(listener->waitFor([&] { return listener->frames == 1; }));
    {
        std::unique_lock lock(script.mutex);
        ASSERT_TRUE(script.changed.wait_for(lock, std::chrono::seconds(20), [&] { return done.load(); }));
    }
    NSmartPtr<ZVWindow> window, later;
    {
        std::lock_guard lock(windows->mutex);
        ASSERT_EQ(windows->created.size(), 2u);
        window = windows->created[0];
        later = windows->created[1];
    }
    EXPECT_EQ(queryInterfaceAs<MZVPVideoAlphaLayer>(window->layer().get()), nullptr);
    EXPECT_NE(queryInterfaceAs<MZVPVideoAlphaLayer>(later->layer().get()), nullptr);
    // The window has no renderer yet: it keeps the pictures; the session's video layer is never made.
    NSmartPtr<NArray> frames = window->pendingVideoFrames();
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->count(), 1u);
    EXPECT_EQ(rdp->graphicsVideoLayer(), nullptr);
    finish(rdp.get());
}
