// The VNC session's rules and the engine's newer handshakes against scripted servers: the factory's
// choice, the requester's types for VeNCrypt and the strongest variant, the answer order, the reconnect
// rules, the key modes and wheel presses, VeNCrypt's negotiation and Plain, the extended clipboard, a server behind
// TLS that refuses a size and stays quiet, and a pixel format changed in the open session.
#include "vnc/RFBConnection.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <zlib.h>

#include "CvShared/core/NNumber.h"
#include "net/TLSTestSupport.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/protocols/RFBSettings.h"
#include "tests/vnc/RFBTestSupport.h"
#include "vnc/RFBSecurity.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

using rfbtest::Bytes;
using Source = RFBConnection::AnswerSource;

NSmartPtr<RFBSettings> vncComputer()
{
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    return settings.as<RFBSettings>();
}

NSmartPtr<ZVCommonCredential> credential(const char* user, const char* password)
{
    auto values = nMake<NMutableDictionary>();
    values->setObject(NSTR("shared"), NSTR("name"));
    values->setObject(NString::stringWithUTF8String(user), NSTR("username"));
    values->setObject(NString::stringWithUTF8String(password), NSTR("password"));
    return ZVCommonCredential::initWithDictionary(values.get(), nullptr);
}

TEST(RFBConnectionRules, FactoryGivesEachKindOfSettingsItsOwnConnection)
{
    auto init = ZVRemoteConnectionInitArgs::create();
    init->settings = vncComputer();
    NSmartPtr<ZVRemoteConnection> vnc = ZVRemoteConnection::create(init.get());
    ASSERT_TRUE(vnc);
    EXPECT_STREQ(vnc->className(), "RFBConnection");
    for (NClassId kind : { MZVRemoteConnectionRFB::kClassName, MZVClipboardOperations::kClassName,
             MZVDesktopSize::kClassName, MZVAppleRFBFeatures::kClassName, MZVAppleGestures::kClassName,
             MZVScreenLocking::kClassName, MZVRemoteConnectionInfo::kClassName })
        EXPECT_NE(vnc->queryInterface(kind), nullptr);
    EXPECT_TRUE(vnc->isInputAllowed());
    EXPECT_EQ(vnc->auxiliaryCommand(), 0);
    EXPECT_TRUE(vnc->remoteUsesWindowsKeys());
    auto* apple = queryInterfaceAs<MZVAppleGestures>(vnc.get());
    ASSERT_NE(apple, nullptr);
    EXPECT_FALSE(apple->gesturesAvailable());
    EXPECT_EQ(queryInterfaceAs<MZVAppleRFBFeatures>(vnc.get())->startDrop(), -1);
    EXPECT_EQ(queryInterfaceAs<MZVScreenLocking>(vnc.get())->setScreenLocked(true, nullptr), -1);

    NSmartPtr<RFBSettings> mac = vncComputer();
    mac->setHostOS(NSTR("macosx"));
    init->settings = mac;
    NSmartPtr<ZVRemoteConnection> macConnection = ZVRemoteConnection::create(init.get());
    ASSERT_TRUE(macConnection);
    EXPECT_FALSE(macConnection->remoteUsesWindowsKeys());

    init->settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeZVP"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    NSmartPtr<ZVRemoteConnection> zvp = ZVRemoteConnection::create(init.get());
    ASSERT_TRUE(zvp);
    EXPECT_STREQ(zvp->className(), "ZVRemoteConnectionZVP");
    EXPECT_FALSE(vnc->acceptsSettings(init->settings.get()));
}

TEST(RFBConnectionRules, RequesterTypesAndTheStrongestVariant)
{
    struct Case {
        std::vector<int32_t> offered;
        std::vector<int32_t> shown;
    };
    const Case cases[] = {
        { { 1, 2 }, { 1, 2 } },
        { { 257, 258, 259 }, { 1, 2, 259 } },
        { { 260, 261, 262, 257 }, { 1, 2, 259 } },
        // wayvnc's only type with a login.
        { { 262 }, { 259 } },
        // Plain only counts when nothing else is offered.
        { { 256, 258 }, { 2 } },
        { { 256 }, { 259 } },
        { { 256, 259 }, { 259 } },
        // Unknown types are not shown.
        { { 16, 30, 2, 113 }, { 30, 2, 113 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RFBConnection::requesterTypes(c.offered), c.shown) << ::testing::PrintToString(c.offered);

    const std::vector<int32_t> all = { 1, 2, 256, 257, 258, 259, 260, 261, 262 };
    EXPECT_EQ(RFBConnection::strongestVariant(1, all), 260);
    EXPECT_EQ(RFBConnection::strongestVariant(2, all), 261);
    EXPECT_EQ(RFBConnection::strongestVariant(259, all), 262);
    EXPECT_EQ(RFBConnection::strongestVariant(259, { 256, 259 }), 259);
    EXPECT_EQ(RFBConnection::strongestVariant(262, all), 262);
    EXPECT_EQ(RFBConnection::strongestVariant(2, { 2, 258 }), 258);
    EXPECT_EQ(RFBConnection::strongestVariant(2, { 2 }), 2);
    EXPECT_EQ(RFBConnection::strongestVariant(1, { 257, 1 }), 257);
    EXPECT_EQ(RFBConnection::strongestVariant(259, { 256 }), 256);
    EXPECT_EQ(RFBConnection::strongestVariant(262, { 259 }), -1);
    EXPECT_EQ(RFBConnection::strongestVariant(30, all), -1);
    EXPECT_EQ(RFBConnection::strongestVariant(113, { 2, 113 }), 113);
}

TEST(RFBConnectionRules, AnswerOrderStoredThenCommonThenNoneOnlyElseAsk)
{
    RFBConnection::Answer answer;
    NSmartPtr<RFBSettings> settings = vncComputer();
    // Nothing stored, no credential: ask, unless None is all there is.
    EXPECT_EQ(RFBConnection::chooseAnswer({ 1, 2 }, settings.get(), nullptr, &answer), Source::kAsk);
    EXPECT_EQ(RFBConnection::chooseAnswer({ 1 }, settings.get(), nullptr, &answer), Source::kNoneOnly);
    EXPECT_EQ(answer.type, 1);

    // A stored type without its password is no answer.
    settings->setSecurityType(2);
    EXPECT_EQ(RFBConnection::chooseAnswer({ 1, 2 }, settings.get(), nullptr, &answer), Source::kAsk);
    settings->setVncPassword(NSTR("pw"));
    EXPECT_EQ(RFBConnection::chooseAnswer({ 1, 2 }, settings.get(), nullptr, &answer), Source::kStored);
    EXPECT_EQ(answer.type, 2);
    EXPECT_EQ(answer.password, "pw");
    // The stored type must be among the offered ones.
    EXPECT_EQ(RFBConnection::chooseAnswer({ 1, 259 }, settings.get(), nullptr, &answer), Source::kAsk);

    // A common credential answers a user name and password type.
    NSmartPtr<ZVCommonCredential> shared = credential("ann", "secret");
    EXPECT_EQ(RFBConnection::chooseAnswer({ 1, 259 }, settings.get(), shared.get(), &answer), Source::kCommon);
    EXPECT_EQ(answer.type, 259);
    EXPECT_EQ(answer.userName, "ann");
    EXPECT_EQ(answer.password, "secret");
    // ... but a complete stored answer comes first.
    EXPECT_EQ(RFBConnection::chooseAnswer({ 2, 259 }, settings.get(), shared.get(), &answer), Source::kStored);
    EXPECT_EQ(answer.type, 2);

    settings->setSecurityType(259);
    settings->setPlainUsername(NSTR("bob"), NSTR("pw2"));
    EXPECT_EQ(RFBConnection::chooseAnswer({ 259, 262 }, settings.get(), shared.get(), &answer), Source::kStored);
    EXPECT_EQ(answer.userName, "bob");
    EXPECT_EQ(answer.password, "pw2");
    EXPECT_TRUE(answer.store);
    // A computer stored with the X.509 variant answers the type it is listed as.
    settings->setSecurityType(262);
    EXPECT_EQ(RFBConnection::chooseAnswer({ 2, 259 }, settings.get(), nullptr, &answer), Source::kStored);
    EXPECT_EQ(answer.type, 259);
    EXPECT_EQ(answer.userName, "bob");
}

TEST(RFBConnectionRules, ReconnectOnlyAfterAPictureWithTheOptionAndAtMostTwentyInARow)
{
    constexpr uint32_t kAuto = kZVConnectionOptionAutoReconnect;
    struct Case {
        int32_t code;
        uint32_t options;
        int64_t count;
        bool hadFirstFrame;
        bool expected;
    };
    const Case cases[] = {
        { -2006, kAuto, 0, true, true },
        { -2006, kAuto, 19, true, true },
        { -2006, kAuto, 20, true, false },
        { -2006, 0, 0, true, false },
        { -2006, kAuto, 0, false, false },
        { -103, kAuto, 3, true, true },
        { -2050, kAuto, 0, true, false },
        { -2051, kAuto, 0, true, false },
        { -2052, kAuto, 0, true, false },
        { -3, kAuto, 0, true, false },
        { -1503, kAuto, 0, true, false },
        // Data the session cannot take, and a server that stopped answering, would fail the same way again.
        { -1001, kAuto, 0, true, false },
        { -2, kAuto, 0, true, false },
        { 0, kAuto, 0, true, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RFBConnection::mayReconnect(c.code, c.options, c.count, c.hadFirstFrame), c.expected)
            << c.code << " options " << c.options << " count " << c.count;
}

TEST(RFBConnectionRules, OnlyAScreenThatStayedUpEndsARowOfReconnects)
{
    constexpr double kSettled = RFBConnection::kSettledSeconds;
    struct Case {
        int64_t count;
        bool screenShown;
        double screenSeconds;
        int64_t expected;
    };
    const Case cases[] = {
        { 5, true, kSettled, 0 },
        { 5, true, kSettled + 3600, 0 },
        // Dropped soon after its screen, or before it, or a connect that failed: the row goes on.
        { 5, true, kSettled - 0.5, 5 },
        { 5, false, kSettled + 3600, 5 },
        { 0, true, 1.0, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RFBConnection::reconnectsInARow(c.count, c.screenShown, c.screenSeconds), c.expected)
            << c.count << " shown " << c.screenShown << " for " << c.screenSeconds;
}

TEST(RFBConnectionRules, UnicodeModeTypesCharactersKeysymModeSendsTheKey)
{
    struct Case {
        bool unicode;
        uint32_t keysym;
        const char* characters;
        bool modifier;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // A German keyboard's "ö" key: its character, not the US key under it.
        { true, 0x3B, "\xC3\xB6", false, { 0xF6 } },
        { true, 0x61, "A", false, { 0x41 } },
        // Outside Latin-1: the published keysym, else the Unicode keysym.
        { true, 0x65, "\xE2\x82\xAC", false, { 0x20AC } },
        { true, 0x65, "\xE4\xB8\xAD", false, { 0x01004E2D } },
        // Keysym mode, shortcuts and keys without characters go as pressed.
        { false, 0x3B, "\xC3\xB6", false, {} },
        { true, 0x63, "c", true, {} },
        { true, 0xFF0D, "\r", false, {} },
        { true, 0xFF51, nullptr, false, {} },
        { true, 0x61, nullptr, false, {} },
    };
    for (const Case& c : cases) {
        NSmartPtr<NString> characters = c.characters ? NString::stringWithUTF8String(c.characters) : nullptr;
        EXPECT_EQ(RFBConnection::unicodeKeysyms(c.unicode, c.keysym, characters.get(), c.modifier), c.expected)
            << std::hex << c.keysym;
    }
}

TEST(RFBConnectionRules, OneWheelNotchIsOnePressAndSmallerDeltasAddUp)
{
    using Buttons = std::vector<std::pair<uint8_t, int32_t>>;
    struct Event {
        float dx, dy;
        Buttons expected;
    };
    // Each row is a run of events on one remainder; the view hands on ten a notch of a wheel without precise deltas.
    const std::vector<std::vector<Event>> runs = {
        { { 0, 10, { { 4, 1 } } }, { 0, 10, { { 4, 1 } } } },
        { { 0, -10, { { 5, 1 } } } },
        { { 0, -30, { { 5, 3 } } } },
        { { 10, 0, { { 6, 1 } } }, { -20, 0, { { 7, 2 } } } },
        { { -10, 10, { { 4, 1 }, { 7, 1 } } } },
        { { 0, 0, {} } },
        // A high-resolution wheel's eighths of a notch, a touchpad's points.
        { { 0, 1.25f, {} }, { 0, 3.75f, {} }, { 0, 5, { { 4, 1 } } } },
        { { 0, 4, {} }, { 0, 4, {} }, { 0, 4, { { 4, 1 } } }, { 0, 8, { { 4, 1 } } } },
        { { 0, 23, { { 4, 2 } } }, { 0, 7, { { 4, 1 } } } },
        // Turning back forgets the part of a step made the other way.
        { { 0, 6, {} }, { 0, -6, {} }, { 0, -4, { { 5, 1 } } } },
        // At most ten presses an event; what is not a number moves nothing.
        { { 0, 1000, { { 4, 10 } } }, { 0, 5, {} } },
        { { std::nanf(""), std::numeric_limits<float>::infinity(), {} }, { 0, 10, { { 4, 1 } } } },
    };
    for (size_t run = 0; run < runs.size(); ++run) {
        RFBConnection::WheelRemainder remainder;
        for (size_t i = 0; i < runs[run].size(); ++i) {
            const Event& event = runs[run][i];
            EXPECT_EQ(RFBConnection::wheelButtons(event.dx, event.dy, &remainder), event.expected)
                << "run " << run << " event " << i;
        }
    }
}

// ---- the engine against scripted servers ----

struct VeNCryptOwner : rfbtest::Recorder {
    int32_t subtype = 256;
    std::vector<int32_t> subtypes;
    std::vector<uint8_t> others;
    int32_t accepted = 0;
    int32_t chooseSecurityType(const std::vector<uint8_t>&) override { return kRFBSecurityVeNCrypt; }
    int32_t chooseVeNCryptSubtype(const std::vector<int32_t>& offered, const std::vector<uint8_t>& rest) override
    {
        subtypes = offered;
        others = rest;
        return subtype;
    }
    std::string userName() override { return "ann"; }
    std::string password() override { return "pw"; }
    int32_t securityAccepted() override
    {
        ++accepted;
        return 0;
    }
};

TEST(RFBEngineVeNCrypt, PlainSendsLengthsUserAndPasswordThenInitialises)
{
    Bytes server;
    server.text("RFB 003.008\n").u8(2).u8(19).u8(2);
    server.u8(0).u8(2).u8(0).u8(2).u32(256).u32(258).u8(1).u32(0).serverInit(8, 8);
    VeNCryptOwner owner;
    NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
    NSmartPtr<NData> script = NData::dataWithBytes(server.data.data(), server.data.size());
    auto engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(script.get()).get(),
        NDataOutputStream::outputStreamWithData(sent.get()).get(), &owner, RFBClientOptions());
    ASSERT_EQ(engine->handshake(), 0);
    EXPECT_EQ(owner.subtypes, (std::vector<int32_t> { 256, 258 }));
    EXPECT_EQ(owner.others, (std::vector<uint8_t> { 2 }));
    EXPECT_EQ(owner.accepted, 1);
    EXPECT_EQ(engine->veNCryptSubtype(), 256);
    const std::string bytes(reinterpret_cast<const char*>(sent->bytes()), sent->length());
    Bytes expected;
    expected.text("RFB 003.008\n").u8(19).u8(0).u8(2).u32(256).u32(3).u32(2).text("ann").text("pw").u8(1);
    EXPECT_EQ(bytes.substr(0, expected.data.size()), expected.data);
}

TEST(RFBEngineVeNCrypt, RefusalsEndTheHandshake)
{
    struct Case {
        const char* name;
        Bytes server;
        int32_t subtype;
        int32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({ "version 0.1 only", Bytes().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(1), 256,
        kRFBResultWrongSecurityType });
    cases.push_back({ "version refused", Bytes().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(255), 256,
        kRFBResultWrongSecurityType });
    cases.push_back(
        { "subtype not offered", Bytes().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(258), 256,
            kRFBResultWrongSecurityType });
    cases.push_back(
        { "subtype refused", Bytes().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(256).u8(0), 256,
            kRFBResultWrongSecurityType });
    cases.push_back({ "wrong password",
        Bytes().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(256).u8(1).u32(1).u32(6).text("denied"),
        256, kRFBResultAuthFailed });
    cases.push_back({ "no subtypes", Bytes().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(0), 256,
        kRFBResultWrongSecurityType });
    for (Case& c : cases) {
        VeNCryptOwner owner;
        owner.subtype = c.subtype;
        NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
        NSmartPtr<NData> script = NData::dataWithBytes(c.server.data.data(), c.server.data.size());
        auto engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(script.get()).get(),
            NDataOutputStream::outputStreamWithData(sent.get()).get(), &owner, RFBClientOptions());
        EXPECT_EQ(engine->handshake(), c.expected) << c.name;
        EXPECT_EQ(owner.accepted, 0) << c.name;
    }
}

std::string deflated(const std::string& plain)
{
    uLongf length = compressBound(uLong(plain.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
                  uLong(plain.size())),
        Z_OK);
    out.resize(length);
    return out;
}

std::string inflated(const std::string& packed)
{
    std::string out(1 << 16, '\0');
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(packed.data()),
                  uLong(packed.size())),
        Z_OK);
    out.resize(length);
    return out;
}

Bytes extendedCut(uint32_t flags, const std::string& payload = "")
{
    return Bytes().u8(3).zeros(3).s32(-int32_t(4 + payload.size())).u32(flags).text(payload);
}

TEST(RFBEngineExtendedClipboard, CapsNotifyRequestAndProvideBothWays)
{
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e\nzwei";
    Bytes server;
    server.connected(8, 8);
    // Caps: text up to 1 MiB, every action.
    server.append(extendedCut(0x1F000001, Bytes().u32(1 << 20).data));
    // The server's clipboard changed, then its data.
    server.append(extendedCut((1u << 27) | 1));
    std::string plain = Bytes()
                            .u32(uint32_t(text.size() + 2))
                            .text("Gr\xC3\xBC\xC3\x9F"
                                  "e\r\nzwei")
                            .u8(0)
                            .data;
    server.append(extendedCut((1u << 28) | 1, deflated(plain)));
    // It asks for ours.
    server.append(extendedCut((1u << 25) | 1));
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    const size_t handshakeBytes = session.sent->length();
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_TRUE(session.engine->hasExtendedClipboard());
    ASSERT_EQ(session.engine->processMessage(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    ASSERT_EQ(session.owner.cutTexts.size(), 1u);
    EXPECT_EQ(session.owner.cutTexts[0], text);
    ASSERT_EQ(session.engine->sendCutText("a\nb"), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);

    const std::string sent = session.sentBytes().substr(handshakeBytes);
    // Our caps, the request for the server's text, our notify, then our text.
    Bytes caps = Bytes().u8(6).zeros(3).s32(-8).u32(0x1F000001).u32(1 << 20);
    Bytes request = Bytes().u8(6).zeros(3).s32(-4).u32((1u << 25) | 1);
    Bytes notify = Bytes().u8(6).zeros(3).s32(-4).u32((1u << 27) | 1);
    ASSERT_GE(sent.size(), caps.data.size() + request.data.size() + notify.data.size() + 12);
    EXPECT_EQ(sent.substr(0, caps.data.size()), caps.data);
    size_t at = caps.data.size();
    EXPECT_EQ(sent.substr(at, request.data.size()), request.data);
    at += request.data.size();
    EXPECT_EQ(sent.substr(at, notify.data.size()), notify.data);
    at += notify.data.size();
    ASSERT_EQ(uint8_t(sent[at]), 6);
    const uint32_t flags = uint32_t(uint8_t(sent[at + 8])) << 24 | uint32_t(uint8_t(sent[at + 11]));
    EXPECT_EQ(flags, (1u << 28) | 1);
    const std::string provided = inflated(sent.substr(at + 12));
    EXPECT_EQ(provided, Bytes().u32(5).text("a\r\nb").u8(0).data);
}

TEST(RFBEngineExtendedClipboard, ServerWithoutNotifyGetsPlainCutText)
{
    // Caps as LibVNCServer sends them: request, peek and provide, no notify.
    Bytes server;
    server.connected(8, 8);
    server.append(extendedCut(0x17000001, Bytes().u32(1 << 20).data));
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    const size_t before = session.sent->length();
    ASSERT_EQ(session.engine->sendCutText("Gr\xC3\xBC\xC3\x9F"
                                          "e"),
        0);
    EXPECT_EQ(session.sentBytes().substr(before),
        Bytes()
            .u8(6)
            .zeros(3)
            .u32(5)
            .text("Gr\xFC\xDF"
                  "e")
            .data);
}

TEST(RFBEngineExtendedClipboard, HostileProvideIsRefused)
{
    Bytes server;
    server.connected(8, 8);
    server.append(extendedCut(0x1F000001, Bytes().u32(1 << 20).data));
    // A size beyond the inflated data.
    server.append(extendedCut((1u << 28) | 1, deflated(Bytes().u32(1000).text("abc").data)));
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.engine->processMessage(), kRFBResultInvalidServerData);
    // Not zlib at all.
    Bytes garbage;
    garbage.connected(8, 8);
    garbage.append(extendedCut(0x1F000001, Bytes().u32(1 << 20).data));
    garbage.append(extendedCut((1u << 28) | 1, "not zlib"));
    rfbtest::Session second(garbage.data);
    ASSERT_EQ(second.engine->handshake(), 0);
    ASSERT_EQ(second.engine->processMessage(), 0);
    EXPECT_EQ(second.engine->processMessage(), kRFBResultInvalidServerData);
    EXPECT_TRUE(second.owner.cutTexts.empty());
}

TEST(RFBEnginePause, NoRequestsWhilePausedAndAnIncrementalOneOnResume)
{
    Bytes server;
    server.connected(2, 1);
    server.update(1).rect(0, 0, 2, 1, 0).zeros(8);
    server.update(0);
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    const std::string request = Bytes().u8(3).u8(1).u16(0).u16(0).u16(2).u16(1).data;
    ASSERT_EQ(session.engine->processMessage(), 0);
    size_t before = session.sent->length();
    ASSERT_EQ(session.engine->setUpdatesPaused(true), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.sent->length(), before);
    ASSERT_EQ(session.engine->setUpdatesPaused(false), 0);
    EXPECT_EQ(session.sentBytes().substr(before), request);
    // Resuming twice asks once.
    before = session.sent->length();
    ASSERT_EQ(session.engine->setUpdatesPaused(false), 0);
    EXPECT_EQ(session.sent->length(), before);
}

// ---- a quiet server behind TLS

// The messages of a server behind TLS that refuses a new size (status 3, as a server sharing a screen of fixed size
// does) and then stays still for longer than the stream's time-out, as a still screen does: the engine keeps the
// server's size and waits for its next message instead of failing on the quiet, where the TLS stream's wait or the
// reader's could take the quiet for a message on its way.
TEST(RFBEngineOverTLS, ARefusedSizeAndAQuietServerLeaveTheSessionAtTheServersSize)
{
    if (testPKI().empty())
        GTEST_SKIP() << "the test PKI needs ZV_SOURCE_DIR and openssl";
    TLSPair pair = makeTLSPair("localhost", "localhost", kNSSLFlagNoVerify);
    ServerHandshake handshake(pair.server);
    ASSERT_EQ(pair.client->handshake(), 0);
    ASSERT_EQ(handshake.result(), 0);
    auto serverSends
        = [&](const Bytes& bytes) { ASSERT_EQ(pair.serverOutput()->write(bytes.data.data(), bytes.data.size()), 0); };
    // ExtendedDesktopSize with the server's one screen (id 1) over all of its 8 x 8.
    auto layout = [](Bytes bytes, uint32_t reason, uint32_t status) {
        const Bytes screen = Bytes().u32(1).u16(0).u16(0).u16(8).u16(8).u32(0);
        return bytes.update(1).rect(reason, status, 8, 8, -308).u8(1).zeros(3).append(screen);
    };
    Bytes first = layout(Bytes().connected(8, 8), 0, 0);
    serverSends(first.update(1).rect(0, 0, 8, 8, 0).text(std::string(8 * 8 * 4, '\x40')));
    rfbtest::Recorder owner;
    auto engine = nMake<RFBClientEngine>(pair.clientInput(), pair.clientOutput(), &owner, RFBClientOptions());
    ASSERT_EQ(engine->handshake(), 0);
    // One turn of the session's reader: a message when one has begun to come, else the idle step.
    auto turn = [&] {
        const int32_t waited = engine->waitForMessage(0.05);
        if (waited == kNResultSocketEmpty || waited == kNResultTimeout)
            return engine->idle();
        return waited < 0 ? waited : engine->processMessage();
    };
    auto turnUntil = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int32_t result = 0;
        while (result >= 0 && !done() && std::chrono::steady_clock::now() < deadline)
            result = turn();
        return result;
    };
    ASSERT_EQ(turnUntil([&] { return engine->framebuffer()->isValid(); }), 0);

    constexpr double kTimeout = 0.3;
    pair.clientInput()->setTimeout(kTimeout);
    ASSERT_EQ(engine->sendSetDesktopSize(16, 16), 0);
    serverSends(layout(Bytes(), 1, 3));
    ASSERT_EQ(turnUntil([&] { return !owner.resizeResults.empty(); }), 0);
    EXPECT_EQ(owner.resizeResults, (std::vector<int32_t> { 3 }));
    const auto quietEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(3 * kTimeout);
    EXPECT_EQ(turnUntil([&] { return std::chrono::steady_clock::now() >= quietEnd; }), 0);
    EXPECT_EQ(engine->framebuffer()->size().width, 8);
    EXPECT_EQ(engine->framebuffer()->size().height, 8);
    EXPECT_TRUE(engine->framebuffer()->isValid());
    EXPECT_TRUE(owner.sizes.empty());

    serverSends(Bytes().u8(2));
    EXPECT_EQ(turnUntil([&] { return owner.bells == 1; }), 0);
    EXPECT_EQ(owner.bells, 1);
    // The server's end is still told as its close.
    pair.server = nullptr;
    EXPECT_EQ(turnUntil([] { return false; }), kRFBResultClosedByServer);
}

// ---- a pixel format changed in the open session

std::string setPixelFormat(int32_t bitsPerPixel)
{
    uint8_t format[16];
    RFBPixelFormat::forBitsPerPixel(bitsPerPixel).encode(format);
    return Bytes().u8(0).zeros(3).data + std::string(reinterpret_cast<const char*>(format), 16);
}

std::string request(bool incremental, uint32_t width, uint32_t height)
{
    return Bytes().u8(3).u8(incremental ? 1 : 0).u32(0).u16(width).u16(height).data;
}

std::string fence(uint32_t flags, const std::string& payload)
{
    return Bytes().u8(248).zeros(3).u32(flags).u8(uint32_t(payload.size())).text(payload).data;
}

// The default encodings, the pseudo-encodings and the fence's, as sent once a format change asks for fences.
std::string encodingsWithFence()
{
    Bytes encodings;
    encodings.u8(2).u8(0).u16(15);
    for (int32_t e : { 6, 16, 8, 7, 5, 4, 2, 0, -308, -223, -224, -239, -240, int32_t(0xC0A1E5CE), -312 })
        encodings.s32(e);
    return encodings.data;
}

// Two pixels in Raw at 32 bits (red, then blue) and the same two at 16 bits.
Bytes raw32(Bytes bytes)
{
    return bytes.update(1).rect(0, 0, 2, 1, 0).u32(0x000000FF).u32(0x00FF0000);
}
Bytes raw16(Bytes bytes)
{
    return bytes.update(1).rect(0, 0, 2, 1, 0).u8(0x00).u8(0xF8).u8(0x1F).u8(0x00);
}

TEST(RFBEnginePixelFormat, BehindTheServersFenceTheChangeGoesAtOnce)
{
    // An update on its way in the old format comes before the server's answer to the fence, the new one after it.
    Bytes server;
    server.connected(2, 1);
    server = raw32(server);
    server.text(fence(0x80000001, "ab"));
    server = raw32(server);
    server.text(fence(0x00000005, "zvpf"));
    server = raw16(server);
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    size_t before = session.sent->length();
    EXPECT_EQ(session.engine->requestPixelFormat(32), 0);
    EXPECT_EQ(session.sent->length(), before) << "the format in use is asked for nothing";
    EXPECT_EQ(session.engine->requestPixelFormat(12), kNResultInvalidArguments);
    ASSERT_EQ(session.engine->requestPixelFormat(16), 0);
    EXPECT_EQ(session.sentBytes().substr(before), encodingsWithFence());
    before = session.sent->length();
    // The server's fence request is answered with its payload, and the change follows behind a fence of ours.
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.sentBytes().substr(before),
        fence(0x00000001, "ab") + fence(0x80000005, "zvpf") + setPixelFormat(16) + request(false, 2, 1));
    EXPECT_EQ(session.engine->bitsPerPixel(), 32);
    EXPECT_EQ(session.runToEnd(), kRFBResultClosedByServer);
    EXPECT_EQ(session.owner.updates, 3);
    EXPECT_EQ(session.engine->bitsPerPixel(), 16);
    EXPECT_EQ(session.engine->framebuffer()->internalFormat(), kNBitmapFormatRGB565);
}

TEST(RFBEnginePixelFormat, WithoutFencesTheChangeWaitsForTheEndOfTheNextUpdate)
{
    // The request sent after the first update is answered in the old format; then the new one is asked for, with
    // the whole screen, and the requests after that are incremental again.
    Bytes server;
    server.connected(2, 1);
    server = raw16(raw32(raw32(server)));
    server = raw16(server);
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    size_t before = session.sent->length();
    ASSERT_EQ(session.engine->requestPixelFormat(16), 0);
    // Asked again, or back and forth, before it went: one change, to the last asked.
    ASSERT_EQ(session.engine->requestPixelFormat(8), 0);
    ASSERT_EQ(session.engine->requestPixelFormat(16), 0);
    EXPECT_EQ(session.sentBytes().substr(before), encodingsWithFence());
    before = session.sent->length();
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.sentBytes().substr(before), setPixelFormat(16) + request(false, 2, 1));
    before = session.sent->length();
    EXPECT_EQ(session.runToEnd(), kRFBResultClosedByServer);
    EXPECT_EQ(session.sentBytes().substr(before), request(true, 2, 1) + request(true, 2, 1));
    EXPECT_EQ(session.owner.updates, 4);
    EXPECT_TRUE(session.engine->framebuffer()->isValid());
}

TEST(RFBEnginePixelFormat, OnAStillScreenTheWholeScreenIsAskedForOnceAndTheChangeFollowsIt)
{
    // A server without fences, nothing changing: the reader's idle wait asks for the whole screen (once); an update
    // of a part of it may still answer the earlier request, the change goes after the one that covers it all.
    Bytes server;
    server.connected(2, 1);
    server = raw32(server);
    server.update(1).rect(1, 0, 1, 1, 0).u32(0);
    server = raw16(raw32(server));
    rfbtest::Session session(server.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    ASSERT_EQ(session.engine->requestPixelFormat(16), 0);
    size_t before = session.sent->length();
    ASSERT_EQ(session.engine->idle(), 0);
    ASSERT_EQ(session.engine->idle(), 0);
    EXPECT_EQ(session.sentBytes().substr(before), request(false, 2, 1));
    before = session.sent->length();
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.sentBytes().substr(before), request(true, 2, 1));
    before = session.sent->length();
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.sentBytes().substr(before), setPixelFormat(16) + request(false, 2, 1));
    EXPECT_EQ(session.runToEnd(), kRFBResultClosedByServer);
    EXPECT_EQ(session.engine->bitsPerPixel(), 16);
}

TEST(RFBLogins, ServerNumbersThatAreNoKeyExchangeAreRefused)
{
    // 23 is a prime with generator 5; keys 1 and p - 1 would give a secret anyone knows.
    const std::vector<uint8_t> prime = { 23 };
    std::vector<uint8_t> out;
    EXPECT_EQ(RFBDHResponse(5, prime, { 8 }, "ann", "pw", {}, &out), 0);
    EXPECT_EQ(out.size(), 129u);
    struct Case {
        const char* name;
        uint16_t generator;
        std::vector<uint8_t> prime;
        std::vector<uint8_t> key;
        std::string user;
    };
    const Case cases[] = {
        { "key 1", 5, prime, { 1 }, "ann" },
        { "key p - 1", 5, prime, { 22 }, "ann" },
        { "key beyond p", 5, prime, { 40 }, "ann" },
        { "generator 1", 1, prime, { 8 }, "ann" },
        { "even modulus", 5, { 24 }, { 8 }, "ann" },
        { "key of another length", 5, prime, { 0, 8 }, "ann" },
        { "no prime", 5, {}, {}, "ann" },
        { "user name beyond its field", 5, prime, { 8 }, std::string(64, 'u') },
    };
    for (const Case& c : cases)
        EXPECT_EQ(RFBDHResponse(c.generator, c.prime, c.key, c.user, "pw", {}, &out), -1) << c.name;

    EXPECT_EQ(RFBMSLogon2Response(5, 0xFFFFFFFFFFFFFFC5ull, 12345, "ann", "pw", 0, &out), 0);
    EXPECT_EQ(out.size(), 8u + 256 + 64);
    EXPECT_EQ(RFBMSLogon2Response(5, 0xFFFFFFFFFFFFFFC5ull, 1, "ann", "pw", 0, &out), -1);
    EXPECT_EQ(RFBMSLogon2Response(5, 0xFFFFFFFFFFFFFFC5ull, 0xFFFFFFFFFFFFFFC4ull, "ann", "pw", 0, &out), -1);
    EXPECT_EQ(RFBMSLogon2Response(5, 3, 2, "ann", "pw", 0, &out), -1);
    EXPECT_EQ(RFBMSLogon2Response(5, 0xFFFFFFFFFFFFFFC5ull, 12345, "ann", std::string(64, 'p'), 0, &out), -1);
}

} // namespace
