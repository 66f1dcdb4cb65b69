#include "vnc/RFBProtocol.h"

#include <cstring>
#include <gtest/gtest.h>

#include "RFBTestSupport.h"

using rfbtest::Bytes;
using rfbtest::Session;

namespace {

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

TEST(RFBProtocol, NegotiatesVersionsByTable)
{
    struct Case {
        const char* text;
        int32_t limit;
        int32_t expected;
    };
    const Case cases[] = {
        { "RFB 003.003\n", 8, 3 },
        { "RFB 003.007\n", 8, 7 },
        { "RFB 003.008\n", 8, 8 },
        { "RFB 003.889\n", 8, 8 }, // Apple
        { "RFB 003.004\n", 8, 3 },
        { "RFB 003.006\n", 8, 3 },
        { "RFB 004.001\n", 8, 8 },
        { "RFB 003.008\n", 7, 7 },
        { "RFB 003.008\n", 3, 3 },
        { "RFB 003.007\n", 3, 3 },
        { "RFB 003.002\n", 8, -2001 },
        { "RFB 002.009\n", 8, -2001 },
        { "RFB 003.00x\n", 8, -2000 },
        { "RFB 003.008 ", 8, -2000 },
        { "SSH-2.0-Open", 8, -2000 },
        { "HTTP/1.1 400", 8, -2000 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RFBNegotiateVersion(reinterpret_cast<const uint8_t*>(c.text), c.limit), c.expected) << c.text;
    }
    EXPECT_EQ(RFBVersionText(7), "RFB 003.007\n");
}

TEST(RFBProtocol, VNCAuthResponseMatchesDESWithReversedKeyBits)
{
    struct Case {
        std::string password;
        std::string challenge;
        std::string response;
    };
    // The classic DES vector (key 0123456789ABCDEF, "Now is t") with each key byte bit-reversed, and
    // responses computed by openssl's DES with the reversed key bytes.
    const Case cases[] = {
        { "\x80\xC4\xA2\xE6\x91\xD5\xB3\xF7", "4e6f7720697320744e6f772069732074", "3fa40e8a984d48153fa40e8a984d4815" },
        { "password", "000102030405060708090a0b0c0d0e0f", "b866924125c8eebb9debc1db61c538e2" },
        // Shorter passwords are padded with zeros; only the first eight bytes count.
        { "secret", "ffeeddccbbaa99887766554433221100", "1def176f7183196ba3f34c8eb0a59298" },
        { "passwordIGNORED", "000102030405060708090a0b0c0d0e0f", "b866924125c8eebb9debc1db61c538e2" },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> challenge = fromHex(c.challenge);
        uint8_t response[16];
        RFBVNCAuthResponse(c.password, challenge.data(), response);
        EXPECT_EQ(std::vector<uint8_t>(response, response + 16), fromHex(c.response)) << c.password;
    }
}

TEST(RFBProtocol, CutTextIsLatin1OnTheWire)
{
    EXPECT_EQ(RFBLatin1FromUTF8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!"), "caf\xE9 ? ?!");
    EXPECT_EQ(RFBLatin1FromUTF8("bad \xC3"), "bad ?");
    EXPECT_EQ(RFBUTF8FromLatin1("caf\xE9 \xFF"), "caf\xC3\xA9 \xC3\xBF");
    EXPECT_EQ(RFBUTF8FromServerText("Gr\xC3\xBC\xC3\x9F"), "Gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(RFBUTF8FromServerText("Gr\xFC\xDF"), "Gr\xC3\xBC\xC3\x9F");
}

TEST(RFBProtocol, EncodingNames)
{
    EXPECT_EQ(RFBEncodingForShortName("zlibhex"), 8);
    EXPECT_EQ(RFBEncodingForShortName("ZRLE"), -1);
    EXPECT_EQ(RFBEncodingForShortName("cursor"), -1);
    EXPECT_STREQ(RFBEncodingShortName(-308), "extdesktopsize");
    EXPECT_EQ(RFBEncodingShortName(9), nullptr);
    EXPECT_EQ(RFBDefaultEncodings(), (std::vector<int32_t> { 6, 16, 8, 7, 5, 4, 2 }));
}

TEST(RFBClientEngine, SecurityHandshakesByTable)
{
    struct Case {
        const char* name;
        std::string script;
        int32_t limit;
        int32_t choice;
        int32_t expected;
        std::string detail;
    };
    const std::string init = Bytes().serverInit(64, 32).data;
    const std::string challenge(16, '\x11');
    const Case cases[] = {
        { "3.8 none", Bytes().text("RFB 003.008\n").u8(2).u8(2).u8(1).u32(0).data + init, 8, 1, 0, "" },
        { "3.7 none has no result", Bytes().text("RFB 003.007\n").u8(1).u8(1).data + init, 8, -2, 0, "" },
        { "3.3 none", Bytes().text("RFB 003.003\n").u32(1).data + init, 8, -2, 0, "" },
        { "3.3 vnc auth", Bytes().text("RFB 003.003\n").u32(2).text(challenge).u32(0).data + init, 8, -2, 0, "" },
        { "3.8 vnc auth", Bytes().text("RFB 003.008\n").u8(1).u8(2).text(challenge).u32(0).data + init, 8, -2, 0, "" },
        { "3.8 wrong password",
            Bytes().text("RFB 003.008\n").u8(1).u8(2).text(challenge).u32(1).u32(14).text("Authentication").data, 8, -2,
            -2050, "Authentication" },
        { "3.7 wrong password", Bytes().text("RFB 003.007\n").u8(1).u8(2).text(challenge).u32(1).data, 8, -2, -2050,
            "" },
        { "3.3 too many", Bytes().text("RFB 003.003\n").u32(0).u32(20).text("Too many connections").data, 8, -2, -2051,
            "Too many connections" },
        { "3.3 refused", Bytes().text("RFB 003.003\n").u32(0).u32(11).text("Blacklisted").data, 8, -2, -2003,
            "Blacklisted" },
        { "3.8 no types", Bytes().text("RFB 003.008\n").u8(0).u32(6).text("Denied").data, 8, -2, -2003, "Denied" },
        { "no common type", Bytes().text("RFB 003.008\n").u8(2).u8(16).u8(19).data, 8, -2, -2052, "" },
        { "owner refuses", Bytes().text("RFB 003.008\n").u8(1).u8(1).data, 8, -1, -2052, "" },
        { "owner picks unoffered", Bytes().text("RFB 003.008\n").u8(1).u8(1).data, 8, 2, -2052, "" },
        { "3.3 unknown type", Bytes().text("RFB 003.003\n").u32(16).data, 8, -2, -2052, "" },
        { "reason too long", Bytes().text("RFB 003.008\n").u8(0).u32(70000).data, 8, -2, -1001, "" },
        { "name too long",
            Bytes().text("RFB 003.008\n").u8(1).u8(1).u32(0).u16(64).u16(32).zeros(16).u32((1 << 20) + 1).data, 8, -2,
            -1001, "" },
        { "zero size", Bytes().text("RFB 003.008\n").u8(1).u8(1).u32(0).serverInit(0, 32).data, 8, -2, -1001, "" },
        { "too large", Bytes().text("RFB 003.008\n").u8(1).u8(1).u32(0).serverInit(16385, 32).data, 8, -2, -1001, "" },
        { "closed early", Bytes().text("RFB 003.008\n").u8(1).data, 8, -2, -103, "" },
    };
    for (const Case& c : cases) {
        RFBClientOptions options;
        options.maxVersion = c.limit;
        Session session(c.script, options);
        session.owner.choice = c.choice;
        session.owner.passwordText = "password";
        EXPECT_EQ(session.engine->handshake(), c.expected) << c.name;
        EXPECT_EQ(session.engine->errorDetail(), c.detail) << c.name;
    }
}

TEST(RFBClientEngine, SendsTheHandshakeAnswersAndTheRequests)
{
    const std::string challenge = "0123456789abcdef";
    Session session(
        Bytes().text("RFB 003.889\n").u8(2).u8(1).u8(2).text(challenge).u32(0).serverInit(640, 480, "desk").data);
    session.owner.passwordText = "secret";
    session.owner.choice = 2;
    RFBClientOptions options;
    ASSERT_EQ(session.engine->handshake(), 0);
    EXPECT_EQ(session.engine->version(), 8);
    EXPECT_EQ(session.engine->securityType(), 2);
    EXPECT_EQ(session.engine->desktopName(), "desk");
    EXPECT_EQ(session.owner.offered, (std::vector<uint8_t> { 1, 2 }));
    uint8_t response[16];
    RFBVNCAuthResponse("secret", reinterpret_cast<const uint8_t*>(challenge.data()), response);
    std::string expected = "RFB 003.008\n";
    expected += '\x02';
    expected.append(reinterpret_cast<const char*>(response), 16);
    expected += '\x01'; // shared
    // SetPixelFormat: 32 bits, depth 24, little-endian, true colour, 255 each, red 16, green 8, blue 0.
    expected
        += Bytes().u8(0).zeros(3).u8(32).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255).u8(16).u8(8).u8(0).zeros(3).data;
    Bytes encodings;
    encodings.u8(2).u8(0).u16(14);
    for (int32_t e : { 6, 16, 8, 7, 5, 4, 2, 0, -308, -223, -224, -239, -240, int32_t(0xC0A1E5CE) })
        encodings.s32(e);
    expected += encodings.data;
    expected += Bytes().u8(3).u8(0).u16(0).u16(0).u16(640).u16(480).data;
    EXPECT_EQ(session.sentBytes(), expected);
}

TEST(RFBClientEngine, HandlesServerMessagesAndRequestsAfterEachUpdate)
{
    Bytes script;
    script.connected(32, 16);
    script.u8(2); // Bell
    script.u8(1).u8(0).u16(0).u16(2).zeros(12); // SetColourMapEntries, skipped
    script.u8(3).zeros(3).u32(5).text("caf\xE9!"); // ServerCutText
    script.update(1).rect(0, 0, 32, 16, 0).text(std::string(32 * 16 * 4, '\x40'));
    // ExtendedDesktopSize: the answer to our request (reason 1, status 0) with one screen.
    script.update(1).rect(1, 0, 48, 20, -308).u8(1).zeros(3).u32(7).u16(0).u16(0).u16(48).u16(20).u32(0);
    script.update(1).rect(0, 0, 48, 20, 0).text(std::string(48 * 20 * 4, '\x20'));
    script.update(1).rect(1, 3, 48, 20, -308).u8(0).zeros(3); // refused
    Session session(script.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    size_t handshakeBytes = session.sent->length();
    EXPECT_FALSE(session.engine->framebuffer()->isValid());
    EXPECT_EQ(session.runToEnd(), -2006);
    EXPECT_EQ(session.owner.bells, 1);
    EXPECT_EQ(session.owner.cutTexts, (std::vector<std::string> { "caf\xC3\xA9!" }));
    EXPECT_EQ(session.owner.updates, 4);
    EXPECT_EQ(session.owner.resizeResults, (std::vector<int32_t> { 0, 3 }));
    EXPECT_EQ(session.owner.sizes, (std::vector<std::pair<int32_t, int32_t>> { { 48, 20 } }));
    EXPECT_TRUE(session.engine->framebuffer()->isValid());
    EXPECT_EQ(session.engine->framebuffer()->size().width, 48);
    ASSERT_EQ(session.engine->screens().size(), 1u);
    EXPECT_EQ(session.engine->screens()[0].id, 7u);
    // Incremental after the first update, a full one after the resize, then incremental again.
    std::string requests = session.sentBytes().substr(handshakeBytes);
    EXPECT_EQ(requests,
        Bytes()
            .u8(3)
            .u8(1)
            .u32(0)
            .u16(32)
            .u16(16)
            .u8(3)
            .u8(0)
            .u32(0)
            .u16(48)
            .u16(20)
            .u8(3)
            .u8(1)
            .u32(0)
            .u16(48)
            .u16(20)
            .u8(3)
            .u8(1)
            .u32(0)
            .u16(48)
            .u16(20)
            .data);
    // Client messages.
    session.sent->setLength(0);
    EXPECT_EQ(session.engine->sendKeyEvent(0xFF0D, true), 0);
    EXPECT_EQ(session.engine->sendPointerEvent(100, -5, 0x09), 0);
    EXPECT_EQ(session.engine->sendCutText("\xE2\x82\xAC\xC3\xA9"), 0);
    EXPECT_EQ(session.engine->sendSetDesktopSize(800, 600), 0);
    EXPECT_EQ(session.sentBytes(),
        Bytes()
            .u8(4)
            .u8(1)
            .u16(0)
            .u32(0xFF0D)
            .u8(5)
            .u8(9)
            .u16(47)
            .u16(0)
            .u8(6)
            .zeros(3)
            .u32(2)
            .text("?\xE9")
            .u8(251)
            .u8(0)
            .u16(800)
            .u16(600)
            .u8(1)
            .u8(0)
            .u32(7)
            .u16(0)
            .u16(0)
            .u16(800)
            .u16(600)
            .u32(0)
            .data);
}

TEST(RFBClientEngine, KeepsCursorShapesWithTheirMasks)
{
    Bytes script;
    script.connected(32, 16);
    // A 2 x 2 rich cursor with its hot spot at (1, 0), in the client's pixels (bytes blue, green, red): red, green /
    // blue, white; mask rows 10, 01.
    script.update(1).rect(1, 0, 2, 2, -239).u32(0x0000FF00).u32(0x00FF0000).u32(0xFF000000).u32(0xFFFFFF00);
    script.u8(0x80).u8(0x40);
    Session session(script.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    EXPECT_EQ(session.engine->cursorSize().width, 2);
    const std::vector<uint8_t> rich = { 0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF };
    EXPECT_EQ(session.engine->cursorImage(), rich);

    // An X cursor of 3 x 1: foreground red where the bitmap is set, background blue; the last pixel masked.
    Bytes x;
    x.connected(32, 16);
    x.update(1).rect(0, 0, 3, 1, -240).u8(255).u8(0).u8(0).u8(0).u8(0).u8(255).u8(0xA0).u8(0xC0);
    // A shape above the largest side is read past: the bell after it still arrives.
    x.update(1).rect(0, 0, 2000, 1, -240).zeros(6 + 2 * 250).u8(2);
    Session xSession(x.data);
    ASSERT_EQ(xSession.engine->handshake(), 0);
    ASSERT_EQ(xSession.engine->processMessage(), 0);
    const std::vector<uint8_t> plain = { 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0 };
    EXPECT_EQ(xSession.engine->cursorImage(), plain);
    ASSERT_EQ(xSession.engine->processMessage(), 0);
    EXPECT_TRUE(xSession.engine->cursorImage().empty());
    ASSERT_EQ(xSession.engine->processMessage(), 0);
    EXPECT_EQ(xSession.owner.bells, 1);
}

TEST(RFBClientEngine, RefusesResizeBeforeTheServerOffersIt)
{
    Session session(Bytes().connected(32, 16).data);
    ASSERT_EQ(session.engine->handshake(), 0);
    EXPECT_EQ(session.engine->sendSetDesktopSize(800, 600), -7);
}

TEST(RFBClientEngine, RefusesHostileServerMessages)
{
    struct Case {
        const char* name;
        std::string messages;
    };
    const std::string pixel(4, '\0');
    const Case cases[] = {
        { "unknown message", Bytes().u8(9).data },
        { "cut text over 1 MiB", Bytes().u8(3).zeros(3).u32((1 << 20) + 1).data },
        { "rect past the right edge", Bytes().update(1).rect(30, 0, 3, 1, 0).text(std::string(12, '\0')).data },
        { "rect past the bottom", Bytes().update(1).rect(0, 15, 1, 2, 0).text(std::string(8, '\0')).data },
        { "zero width", Bytes().update(1).rect(0, 0, 0, 1, 0).data },
        { "zero height", Bytes().update(1).rect(0, 0, 1, 0, 2).data },
        { "unannounced encoding", Bytes().update(1).rect(0, 0, 1, 1, 9).data },
        { "copy from outside", Bytes().update(1).rect(0, 0, 8, 8, 1).u16(30).u16(0).data },
        { "desktop size zero", Bytes().update(1).rect(0, 0, 0, 10, -223).data },
        { "desktop size too large", Bytes().update(1).rect(0, 0, 16385, 10, -223).data },
        { "RRE subrect outside",
            Bytes().update(1).rect(0, 0, 8, 8, 2).u32(1).text(pixel).text(pixel).u16(4).u16(4).u16(5).u16(1).data },
        { "CoRRE subrect outside",
            Bytes().update(1).rect(0, 0, 8, 8, 4).u32(1).text(pixel).text(pixel).u8(0).u8(0).u8(1).u8(9).data },
        { "hextile subrect outside",
            Bytes().update(1).rect(0, 0, 8, 8, 5).u8(2 | 4 | 8).text(pixel).text(pixel).u8(1).u8(0x70).u8(0x10).data },
        { "zlib longer than its rect", Bytes().update(1).rect(0, 0, 1, 1, 6).u32(2000).data },
        { "zrle longer than its rect", Bytes().update(1).rect(0, 0, 1, 1, 16).u32(4000).data },
        { "tight unknown compression", Bytes().update(1).rect(0, 0, 1, 1, 7).u8(0xA0).data },
        { "tight unknown filter", Bytes().update(1).rect(0, 0, 4, 4, 7).u8(0x40).u8(3).data },
        { "tight palette index", Bytes().update(1).rect(0, 0, 2, 1, 7).u8(0x40).u8(1).u8(2).zeros(9).u8(0).u8(7).data },
        { "tight jpeg empty", Bytes().update(1).rect(0, 0, 4, 4, 7).u8(0x90).u8(0x80).u8(0x80).u8(0x00).data },
        { "tight jpeg garbage", Bytes().update(1).rect(0, 0, 4, 4, 7).u8(0x90).u8(4).u32(0x01020304).data },
    };
    for (const Case& c : cases) {
        Session session(Bytes().connected(32, 16).data + c.messages);
        ASSERT_EQ(session.engine->handshake(), 0);
        EXPECT_EQ(session.engine->processMessage(), -1001) << c.name;
    }
}
