// The connection sequence's own pieces: MCS domain PDUs against the bytes of MS-RDPBCGR's annotated connection,
// the client data blocks, standard security between a client and a server key set, Client Info and cookies,
// Save Session Info, the Demand Active reader, redirection and the error mapping.
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataOutputStream.h"
#include "rdp/core/capabilities.h"
#include "rdp/core/connection.h"
#include "rdp/core/errors.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/info.h"
#include "rdp/core/mcs.h"
#include "rdp/core/security.h"
#include "rdp/core/settings.h"
#include "rdp/portability/wStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const wStream* s)
{
    return Bytes(s->buffer(), s->buffer() + s->length());
}

struct SettingsFixture : ::testing::Test {
    rdpSettings* settings = freerdp_settings_new(nullptr);
    ~SettingsFixture() override { freerdp_settings_free(settings); }
};

TEST(RdpMcsDomain, WritesTheAnnotatedRequests)
{
    auto s = nMake<wStream>(size_t(16));
    ASSERT_TRUE(mcs_write_erect_domain_request(s.get()));
    EXPECT_EQ(bytesOf(s.get()), (Bytes { 0x03, 0x00, 0x00, 0x0C, 0x02, 0xF0, 0x80, 0x04, 0x01, 0x00, 0x01, 0x00 }));
    ASSERT_TRUE(mcs_write_attach_user_request(s.get()));
    EXPECT_EQ(bytesOf(s.get()), (Bytes { 0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 0x28 }));
    ASSERT_TRUE(mcs_write_channel_join_request(s.get(), 1007, 1003));
    EXPECT_EQ(bytesOf(s.get()), (Bytes { 0x03, 0x00, 0x00, 0x0C, 0x02, 0xF0, 0x80, 0x38, 0x00, 0x06, 0x03, 0xEB }));
    ASSERT_TRUE(mcs_write_disconnect_provider_ultimatum(s.get()));
    EXPECT_EQ(bytesOf(s.get()), (Bytes { 0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x21, 0x80 }));
    ASSERT_TRUE(mcs_write_send_data_header(s.get(), 1007, 1003, 0x1A));
    s->zero(0x1A);
    s->sealLength();
    EXPECT_EQ(Bytes(s->buffer(), s->buffer() + 15),
        (Bytes { 0x03, 0x00, 0x00, 0x29, 0x02, 0xF0, 0x80, 0x64, 0x00, 0x06, 0x03, 0xEB, 0x70, 0x80, 0x1A }));
}

TEST(RdpMcsDomain, ReadsConfirmsAndRefusesShortPdus)
{
    McsDomainMessage m;
    const Bytes attach = { 0x03, 0x00, 0x00, 0x0B, 0x02, 0xF0, 0x80, 0x2E, 0x00, 0x00, 0x06 };
    ASSERT_TRUE(mcs_read_domain_pdu(attach.data(), attach.size(), &m));
    EXPECT_EQ(m.type, MCS_ATTACH_USER_CONFIRM);
    EXPECT_EQ(m.initiator, 1007);
    const Bytes join = { 0x03, 0x00, 0x00, 0x0F, 0x02, 0xF0, 0x80, 0x3E, 0x00, 0x00, 0x06, 0x03, 0xEB, 0x03, 0xEB };
    ASSERT_TRUE(mcs_read_domain_pdu(join.data(), join.size(), &m));
    EXPECT_EQ(m.type, MCS_CHANNEL_JOIN_CONFIRM);
    EXPECT_EQ(m.requested, 1003);
    EXPECT_EQ(m.channelId, 1003);
    const Bytes data = { 0x03, 0x00, 0x00, 0x10, 0x02, 0xF0, 0x80, 0x68, 0x00, 0x01, 0x03, 0xEB, 0x70, 0x03, 1, 2, 3 };
    Bytes fixed = data;
    fixed[3] = uint8_t(fixed.size());
    ASSERT_TRUE(mcs_read_domain_pdu(fixed.data(), fixed.size(), &m));
    EXPECT_EQ(m.type, MCS_SEND_DATA_INDICATION);
    EXPECT_EQ(m.channelId, 1003);
    ASSERT_EQ(m.dataLength, 3u);
    EXPECT_EQ(m.data[2], 3);
    // A payload length past the PDU, a confirm cut short, a TPKT length that is not the PDU's.
    Bytes past = fixed;
    past[13] = 4;
    EXPECT_FALSE(mcs_read_domain_pdu(past.data(), past.size(), &m));
    EXPECT_FALSE(mcs_read_domain_pdu(join.data(), join.size() - 3, &m));
    Bytes wrongLength = attach;
    wrongLength[3] = 0x0C;
    EXPECT_FALSE(mcs_read_domain_pdu(wrongLength.data(), wrongLength.size(), &m));
}

// The client data blocks of a Connect Initial, by type.
std::vector<std::pair<uint16_t, Bytes>> clientBlocks(const wStream* s)
{
    const uint8_t* at = s->buffer();
    const size_t length = s->length();
    // The blocks follow "Duca" and its two-byte PER length.
    for (size_t i = 0; i + 6 < length; ++i) {
        if (std::memcmp(at + i, "Duca", 4) != 0)
            continue;
        size_t offset = i + 6;
        std::vector<std::pair<uint16_t, Bytes>> blocks;
        while (offset + 4 <= length) {
            uint16_t type = uint16_t(at[offset] | at[offset + 1] << 8);
            uint16_t size = uint16_t(at[offset + 2] | at[offset + 3] << 8);
            if (size < 4 || offset + size > length)
                break;
            blocks.emplace_back(type, Bytes(at + offset + 4, at + offset + size));
            offset += size;
        }
        return blocks;
    }
    return {};
}

TEST_F(SettingsFixture, ConnectInitialCarriesChannelsClusterAndSecurity)
{
    settings->channelCount = 2;
    std::memcpy(settings->channelDefArray[0].name, "rdpdr", 5);
    settings->channelDefArray[0].options = 0x80800000;
    std::memcpy(settings->channelDefArray[1].name, "cliprdr", 7);
    settings->channelDefArray[1].options = 0xC0A00000;
    settings->colorDepth = 32;
    auto s = nMake<wStream>(size_t(512));
    ASSERT_TRUE(mcs_write_connect_initial(settings, PROTOCOL_RDP, s.get()));
    auto blocks = clientBlocks(s.get());
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].first, 0xC001);
    EXPECT_EQ(blocks[1].first, 0xC004);
    EXPECT_EQ(blocks[2].first, 0xC002);
    EXPECT_EQ(blocks[3].first, 0xC003);
    // Network data as in the annotated trace: the count, then name[8] and options per channel.
    const Bytes network = { 0x02, 0, 0, 0, 'r', 'd', 'p', 'd', 'r', 0, 0, 0, 0x00, 0x00, 0x80, 0x80, 'c', 'l', 'i', 'p',
        'r', 'd', 'r', 0, 0x00, 0x00, 0xA0, 0xC0 };
    EXPECT_EQ(blocks[3].second, network);
    // Standard security offers 40, 56 and 128-bit and FIPS; the cluster block says redirection version 4.
    EXPECT_EQ(blocks[2].second, (Bytes { 0x1B, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(blocks[1].second, (Bytes { 0x0D, 0, 0, 0, 0, 0, 0, 0 }));
    // 32 bpp: high colour 24 with the early capability flag asking for 32.
    const Bytes& core = blocks[0].second;
    ASSERT_GE(core.size(), 212u);
    EXPECT_EQ(core[136] | core[137] << 8, 24);
    EXPECT_TRUE((core[140] | core[141] << 8) & 0x0002);
    // With TLS the methods are zero.
    ASSERT_TRUE(mcs_write_connect_initial(settings, PROTOCOL_SSL, s.get()));
    EXPECT_EQ(clientBlocks(s.get())[2].second, Bytes(8, 0));
}

TEST_F(SettingsFixture, ClientMonitorDataOnlyOverAllMonitors)
{
    settings->monitorCount = 2;
    settings->monitorDefArray[0] = { 0, 0, 1280, 1024, 1, 0, 0, 0, 0, 0, 0 };
    settings->monitorDefArray[1] = { -1024, 100, 1024, 768, 0, 0, 0, 0, 0, 0, 0 };
    // Monitors without the multi-monitor flag stay out of the client data.
    auto s = nMake<wStream>(size_t(512));
    ASSERT_TRUE(mcs_write_connect_initial(settings, PROTOCOL_SSL, s.get()));
    EXPECT_EQ(clientBlocks(s.get()).size(), 4u);
    settings->useMultimon = 1;
    s = nMake<wStream>(size_t(512));
    ASSERT_TRUE(mcs_write_connect_initial(settings, PROTOCOL_SSL, s.get()));
    auto blocks = clientBlocks(s.get());
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[4].first, 0xC005);
    auto le = [](int32_t v) {
        return Bytes { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24) };
    };
    // Flags, count, then left, top, right and bottom (inclusive) and the primary flag of each.
    Bytes wanted;
    for (int32_t v : { 0, 2, 0, 0, 1279, 1023, 1, -1024, 100, -1, 867, 0 }) {
        const Bytes word = le(v);
        wanted.insert(wanted.end(), word.begin(), word.end());
    }
    EXPECT_EQ(blocks[4].second, wanted);
}

// A server-side key set: the client's keys with the directions swapped.
NSmartPtr<RdpSecurity> serverSide(uint32_t method, const uint8_t client[32], const uint8_t server[32])
{
    auto keys = security_establish_keys(method, false, client, server);
    if (method == ENCRYPTION_METHOD_FIPS) {
        keys->fipsEncrypt = crypto_des3_encrypt_init(keys->fipsDecryptKey, kFipsIv);
        keys->fipsDecrypt = crypto_des3_decrypt_init(keys->fipsEncryptKey, kFipsIv);
        return keys;
    }
    std::swap(keys->encryptKey, keys->decryptKey);
    std::swap(keys->encryptKeyInitial, keys->decryptKeyInitial);
    std::swap(keys->rc4Encrypt, keys->rc4Decrypt);
    return keys;
}

TEST(RdpStandardSecurity, FipsKeyBytesAreSevenBitGroupsFromEachByteLowBitUp)
{
    // The published example of the expansion: D1 5E C4 7E DA gives 51 3D 11 76 27 before parity.
    uint8_t digest[20] = { 0xD1, 0x5E, 0xC4, 0x7E, 0xDA };
    uint8_t key[24];
    security_fips_expand_key(digest, key);
    const uint8_t expected[5] = { 0x51, 0x3D, 0x11, 0x76, 0x27 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(key[i] & 0xFE, expected[i] & 0xFE) << "byte " << i;
    // The digest's first byte again at the end: its bits 1-7 make the last key byte.
    EXPECT_EQ(key[23] & 0xFE, (0xD1 >> 1) & 0xFE);
    for (uint8_t byte : key)
        EXPECT_EQ(__builtin_popcount(byte) & 1, 1) << "parity of " << int(byte);
}

TEST(RdpStandardSecurity, BothEndsAgreeAcrossKeyUpdates)
{
    uint8_t client[32], server[32];
    for (int i = 0; i < 32; ++i) {
        client[i] = uint8_t(i * 7 + 1);
        server[i] = uint8_t(255 - i * 3);
    }
    for (uint32_t method :
        { ENCRYPTION_METHOD_40BIT, ENCRYPTION_METHOD_56BIT, ENCRYPTION_METHOD_128BIT, ENCRYPTION_METHOD_FIPS }) {
        SCOPED_TRACE(method);
        auto sender = security_establish_keys(method, false, client, server);
        auto receiver = serverSide(method, client, server);
        ASSERT_TRUE(sender && receiver);
        sender->saltedChecksum = receiver->saltedChecksum = method != ENCRYPTION_METHOD_FIPS;
        // Past 4096 packets both ends have updated their keys the same way.
        for (int packet = 0; packet < 4200; ++packet) {
            Bytes payload(size_t(packet % 37 + 1), uint8_t(packet));
            Bytes wire;
            ASSERT_TRUE(security_wrap(sender.get(), SEC_INFO_PKT, payload.data(), payload.size(), wire));
            if (packet % 1000 == 999) {
                // A flipped byte of the body fails the MAC and is refused.
                Bytes tampered = wire;
                tampered.back() ^= 1;
                auto copy = serverSide(method, client, server);
                uint16_t flags = 0;
                size_t offset = 0, length = 0;
                EXPECT_FALSE(security_unwrap(copy.get(), tampered.data(), tampered.size(), &flags, &offset, &length));
            }
            uint16_t flags = 0;
            size_t offset = 0, length = 0;
            ASSERT_TRUE(security_unwrap(receiver.get(), wire.data(), wire.size(), &flags, &offset, &length)) << packet;
            EXPECT_TRUE(flags & SEC_ENCRYPT);
            ASSERT_EQ(Bytes(wire.begin() + long(offset), wire.begin() + long(offset + length)), payload);
        }
    }
}

TEST(RdpStandardSecurity, ReducedKeysCarryTheirSalt)
{
    uint8_t client[32] = {}, server[32] = {};
    auto forty = security_establish_keys(ENCRYPTION_METHOD_40BIT, false, client, server);
    auto fiftySix = security_establish_keys(ENCRYPTION_METHOD_56BIT, false, client, server);
    auto full = security_establish_keys(ENCRYPTION_METHOD_128BIT, false, client, server);
    for (const uint8_t* key : { forty->macKey, forty->encryptKey, forty->decryptKey })
        EXPECT_EQ(Bytes(key, key + 3), (Bytes { 0xD1, 0x26, 0x9E }));
    EXPECT_EQ(fiftySix->encryptKey[0], 0xD1);
    EXPECT_EQ(forty->rc4KeyLength, 8u);
    EXPECT_EQ(full->rc4KeyLength, 16u);
    // The reduced keys keep the full key's other bytes.
    EXPECT_EQ(Bytes(forty->encryptKey + 3, forty->encryptKey + 8), Bytes(full->encryptKey + 3, full->encryptKey + 8));
    EXPECT_EQ(
        Bytes(fiftySix->encryptKey + 1, fiftySix->encryptKey + 8), Bytes(full->encryptKey + 1, full->encryptKey + 8));
    EXPECT_FALSE(security_establish_keys(0x04, false, client, server));
}

struct InfoCase {
    const char* name;
    void (*prepare)(rdpSettings*);
    uint32_t flags;
};

TEST_F(SettingsFixture, ClientInfoFlagsFollowTheSettings)
{
    const InfoCase cases[] = {
        { "plain", [](rdpSettings* s) { s->audioPlayback = true; }, 0x00010173 },
        { "no playback", [](rdpSettings*) {}, 0x00090173 },
        { "capture", [](rdpSettings* s) { s->audioPlayback = s->audioCapture = true; }, 0x00210173 },
        { "autologon", [](rdpSettings* s) { s->audioPlayback = s->autoLogonEnabled = true; }, 0x0001017B },
        { "rail", [](rdpSettings* s) { s->audioPlayback = s->remoteApplicationMode = true; }, 0x00018173 },
        { "hidef rail", [](rdpSettings* s) { s->audioPlayback = s->remoteApplicationMode = s->hiDefRemoteApp = true; },
            0x02018173 },
        { "console audio", [](rdpSettings* s) { s->audioPlayback = s->remoteConsoleAudio = true; }, 0x00012173 },
        { "compression", [](rdpSettings* s) { s->audioPlayback = s->compressionEnabled = true; }, 0x000103F3 },
    };
    for (const InfoCase& c : cases) {
        rdpSettings* fresh = freerdp_settings_new(nullptr);
        c.prepare(fresh);
        Bytes info;
        ASSERT_TRUE(rdp_info_write_client_info(fresh, info));
        EXPECT_EQ(uint32_t(info[4] | info[5] << 8 | info[6] << 16 | uint32_t(info[7]) << 24), c.flags) << c.name;
        freerdp_settings_free(fresh);
    }
}

uint16_t le16At(const Bytes& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

TEST_F(SettingsFixture, ClientInfoStringsCookieAndExtendedInfo)
{
    freerdp_settings_set_string(&settings->username, "");
    freerdp_settings_set_string(&settings->domain, "DOM");
    freerdp_settings_set_string(&settings->password, "secret");
    Bytes info;
    ASSERT_TRUE(rdp_info_write_client_info(settings, info));
    // cbDomain 6, cbUserName 0, cbPassword 12; each string with its two zero bytes.
    EXPECT_EQ(le16At(info, 8), 6);
    EXPECT_EQ(le16At(info, 10), 0);
    EXPECT_EQ(le16At(info, 12), 12);
    EXPECT_EQ(Bytes(info.begin() + 18, info.begin() + 26), (Bytes { 'D', 0, 'O', 0, 'M', 0, 0, 0 }));
    EXPECT_EQ(Bytes(info.begin() + 26, info.begin() + 28), (Bytes { 0, 0 }));
    // No server cookie: the extended info ends with cbAutoReconnectCookie 0, no reserved fields.
    EXPECT_EQ(le16At(info, info.size() - 2), 0);
    // A redirection cookie replaces the password, its last two bytes dropped.
    settings->redirectionCookie = static_cast<uint8_t*>(std::malloc(6));
    std::memcpy(settings->redirectionCookie, "\x01\x02\x03\x04\x00\x00", 6);
    settings->redirectionCookieLength = 6;
    // A server cookie: the client's 28 bytes follow, then two reserved words.
    settings->serverAutoReconnectCookie->bytes[0] = 28;
    Bytes withCookie;
    ASSERT_TRUE(rdp_info_write_client_info(settings, withCookie));
    EXPECT_EQ(le16At(withCookie, 12), 4);
    const size_t password = 18 + 8 + 2;
    EXPECT_EQ(Bytes(withCookie.begin() + long(password), withCookie.begin() + long(password + 6)),
        (Bytes { 1, 2, 3, 4, 0, 0 }));
    EXPECT_EQ(withCookie.size(), info.size() - 8 + 28 + 4);
    EXPECT_EQ(le16At(withCookie, withCookie.size() - 4 - 28 - 2), 28);
    // The time zone record is 172 bytes.
    Bytes zone;
    rdp_write_client_time_zone(zone);
    EXPECT_EQ(zone.size(), kTimeZoneWireLength);
}

TEST_F(SettingsFixture, ClientCookieIsHmacOverTheRightRandom)
{
    uint8_t server[28] = { 28, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0 };
    for (int i = 0; i < 16; ++i)
        server[12 + i] = uint8_t(0xA0 + i);
    std::memcpy(settings->serverAutoReconnectCookie->bytes, server, 28);
    settings->clientRandom = static_cast<uint8_t*>(std::malloc(32));
    settings->clientRandomLength = 32;
    std::memset(settings->clientRandom, 0x42, 32);
    for (uint32_t protocol : { PROTOCOL_SSL, PROTOCOL_RDP }) {
        settings->selectedProtocol = protocol;
        rdp_info_compute_client_cookie(settings);
        uint8_t random[32] = {};
        if (protocol == PROTOCOL_RDP)
            std::memset(random, 0x42, 32);
        uint8_t expected[16];
        unsigned int length = 0;
        HMAC(EVP_md5(), server + 12, 16, random, 32, expected, &length);
        const uint8_t* client = settings->clientAutoReconnectCookie->bytes;
        EXPECT_EQ(Bytes(client, client + 12), Bytes(server, server + 12)) << protocol;
        EXPECT_EQ(Bytes(client + 12, client + 28), Bytes(expected, expected + 16)) << protocol;
    }
}

TEST_F(SettingsFixture, SaveSessionInfoKeepsCookieAndReportsLogonErrors)
{
    auto rdp = rdp_new(settings);
    std::vector<std::pair<uint32_t, uint32_t>> errors;
    rdp->onLogonError = [&errors](uint32_t type, uint32_t data) { errors.emplace_back(type, data); };
    auto extended = [](uint32_t cookieLength, bool withError) {
        Bytes b = { 3, 0, 0, 0, 0, 0 };
        b.push_back(withError ? 3 : 1);
        b.insert(b.end(), { 0, 0, 0 });
        b.insert(b.end(), { 28, 0, 0, 0 });
        b.insert(b.end(), { uint8_t(cookieLength), 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0 });
        b.resize(b.size() + 16, 0x77);
        if (withError)
            b.insert(b.end(), { 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0, 0, 0 });
        b.resize(b.size() + 570, 0);
        return b;
    };
    Bytes good = extended(28, true);
    auto s = wStream::wStreamWithBuffer(good.data(), good.size(), false);
    EXPECT_TRUE(rdp_info_read_save_session_info(rdp.get(), s.get()));
    EXPECT_EQ(settings->serverAutoReconnectCookie->bytes[8], 5);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(0xFFFFFFFFu, 5u));
    // A cookie whose cbLen is not 28 is kept as read but fails the PDU.
    Bytes odd = extended(27, false);
    s = wStream::wStreamWithBuffer(odd.data(), odd.size(), false);
    EXPECT_FALSE(rdp_info_read_save_session_info(rdp.get(), s.get()));
    EXPECT_EQ(settings->serverAutoReconnectCookie->bytes[0], 27);
    // Short bodies of every type fail; unknown types pass.
    for (uint8_t type : { 0, 1, 2, 3 }) {
        Bytes shortBody = { type, 0, 0, 0, 0, 0 };
        s = wStream::wStreamWithBuffer(shortBody.data(), shortBody.size(), false);
        EXPECT_FALSE(rdp_info_read_save_session_info(rdp.get(), s.get())) << int(type);
    }
    Bytes unknown = { 9, 0, 0, 0 };
    s = wStream::wStreamWithBuffer(unknown.data(), unknown.size(), false);
    EXPECT_TRUE(rdp_info_read_save_session_info(rdp.get(), s.get()));
}

Bytes demandActive(std::initializer_list<Bytes> sets, uint16_t count)
{
    Bytes b = { 0xEA, 0x03, 0x01, 0x00, 4, 0, 0, 0, 'R', 'D', 'P', 0 };
    b.push_back(uint8_t(count));
    b.push_back(uint8_t(count >> 8));
    b.insert(b.end(), { 0, 0 });
    for (const Bytes& set : sets)
        b.insert(b.end(), set.begin(), set.end());
    return b;
}

TEST_F(SettingsFixture, DemandActiveRefusesDesktopsTheSessionCannotDraw)
{
    // The bitmap set's desktop width and height: a hostile server's 65535 x 65535 overran the drawing surface.
    const struct {
        uint16_t width, height;
        bool taken;
    } cases[] = { { 8192, 8192, true }, { 1, 1, true }, { 0, 768, false }, { 1024, 0, false }, { 8193, 600, false },
        { 800, 8193, false }, { 65535, 65535, false } };
    for (const auto& c : cases) {
        settings->desktopWidth = 640;
        settings->desktopHeight = 480;
        const Bytes bitmap = { 2, 0, 28, 0, 32, 0, 1, 0, 1, 0, 1, 0, uint8_t(c.width), uint8_t(c.width >> 8),
            uint8_t(c.height), uint8_t(c.height >> 8), 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0 };
        RdpDemandActive demand;
        Bytes pdu = demandActive({ bitmap }, 1);
        auto s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
        EXPECT_EQ(rdp_read_demand_active(s.get(), settings, &demand), c.taken) << c.width << "x" << c.height;
        EXPECT_EQ(settings->desktopWidth, c.taken ? c.width : 640u) << c.width << "x" << c.height;
        EXPECT_EQ(settings->desktopHeight, c.taken ? c.height : 480u) << c.width << "x" << c.height;
    }
}

TEST_F(SettingsFixture, DemandActiveChecksItsLengths)
{
    const Bytes bitmap
        = { 2, 0, 28, 0, 32, 0, 1, 0, 1, 0, 1, 0, 0x00, 0x05, 0x20, 0x03, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0 };
    const Bytes shortSet = { 9, 0, 2, 0 };
    RdpDemandActive demand;
    Bytes pdu = demandActive({ bitmap }, 1);
    auto s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
    ASSERT_TRUE(rdp_read_demand_active(s.get(), settings, &demand));
    EXPECT_EQ(settings->desktopWidth, 1280u);
    EXPECT_EQ(settings->desktopHeight, 800u);
    EXPECT_EQ(settings->colorDepth, 32u);
    EXPECT_EQ(demand.shareId, 0x103EAu);
    // A set length below 4 ends the list; a count past the PDU fails.
    pdu = demandActive({ bitmap, shortSet, bitmap }, 3);
    s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
    ASSERT_TRUE(rdp_read_demand_active(s.get(), settings, &demand));
    EXPECT_EQ(demand.capabilities.size(), 1u);
    pdu = demandActive({ bitmap }, 2);
    s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
    EXPECT_FALSE(rdp_read_demand_active(s.get(), settings, &demand));
    Bytes cut = demandActive({ bitmap }, 1);
    cut.resize(cut.size() - 4);
    s = wStream::wStreamWithBuffer(cut.data(), cut.size(), false);
    EXPECT_FALSE(rdp_read_demand_active(s.get(), settings, &demand));
}

TEST_F(SettingsFixture, DemandActiveInputSetChoosesUnicodeWheelAndFastPath)
{
    struct Case {
        uint16_t flags;
        bool unicode, horizontalWheel, fastPath;
    } cases[] = {
        { 0x0001, false, false, false },
        { 0x0001 | 0x0010, true, false, false },
        { 0x0001 | 0x0100, false, true, false },
        { 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0100, true, true, true }, // what xrdp offers
        { 0x0020, false, false, true },
    };
    for (const Case& c : cases) {
        settings->fastPathInput = true;
        settings->unicodeInput = !c.unicode;
        settings->hasHorizontalWheel = !c.horizontalWheel;
        Bytes input = { 13, 0, 88, 0, uint8_t(c.flags), uint8_t(c.flags >> 8) };
        input.resize(88, 0);
        RdpDemandActive demand;
        Bytes pdu = demandActive({ input }, 1);
        auto s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
        ASSERT_TRUE(rdp_read_demand_active(s.get(), settings, &demand));
        EXPECT_EQ(settings->unicodeInput, c.unicode) << std::hex << c.flags;
        EXPECT_EQ(settings->hasHorizontalWheel, c.horizontalWheel) << std::hex << c.flags;
        EXPECT_EQ(settings->fastPathInput, c.fastPath) << std::hex << c.flags;
        // The confirm active answers with the flags that were taken up.
        Bytes body;
        rdp_write_confirm_active(settings, 0x103EA, body);
        size_t at = 14 + le16At(body, 6);
        uint16_t sent = 0;
        while (at + 6 <= body.size() && sent == 0) {
            if (le16At(body, at) == CAPSET_TYPE_INPUT)
                sent = le16At(body, at + 4);
            at += le16At(body, at + 2);
        }
        EXPECT_EQ((sent & 0x0010) != 0, c.unicode) << std::hex << c.flags;
        EXPECT_EQ((sent & 0x0100) != 0, c.horizontalWheel) << std::hex << c.flags;
    }
}

TEST_F(SettingsFixture, ConfirmActiveListsTheSetsOfTheSettings)
{
    settings->bitmapCacheEnabled = true;
    settings->remoteFxCodec = settings->nsCodec = true;
    Bytes body;
    rdp_write_confirm_active(settings, 0x103EA, body);
    // Walk the sets: each length covers its body, the count matches, the codecs' GUIDs are in place.
    const size_t sourceLength = le16At(body, 6);
    size_t at = 10 + sourceLength;
    const uint16_t count = le16At(body, at);
    at += 4;
    std::vector<uint16_t> types;
    while (at + 4 <= body.size()) {
        types.push_back(le16At(body, at));
        const uint16_t length = le16At(body, at + 2);
        ASSERT_GE(length, 4);
        if (types.back() == CAPSET_TYPE_BITMAP_CODECS) {
            EXPECT_EQ(body[at + 4], 2);
            EXPECT_EQ(Bytes(body.begin() + long(at + 5), body.begin() + long(at + 21)),
                Bytes(kCodecGuidNSCodec, kCodecGuidNSCodec + 16));
        }
        at += length;
    }
    EXPECT_EQ(at, body.size());
    EXPECT_EQ(types.size(), count);
    for (uint16_t wanted : { 1, 2, 3, 19, 5, 7, 8, 27, 9, 10, 12, 13, 14, 15, 16, 17, 20, 21, 26, 28, 29, 30 })
        EXPECT_NE(std::find(types.begin(), types.end(), wanted), types.end()) << wanted;
    EXPECT_EQ(std::find(types.begin(), types.end(), CAPSET_TYPE_RAIL), types.end());
}

TEST_F(SettingsFixture, RedirectionPicksItsHostOrFails)
{
    auto rdp = rdp_new(settings);
    freerdp_settings_set_string(&settings->serverHostname, "first.example");
    settings->serverPort = 1; // nothing listens: the new connection fails at once
    rdp->redirection.flags = LB_TARGET_NETBIOS_NAME | LB_USERNAME;
    rdp->redirection.targetNetBiosName = "127.0.0.1";
    rdp->redirection.userName = "bob";
    rdp->redirectionPending = true;
    EXPECT_LT(rdp_client_follow_redirection(rdp.get(), 2), 0);
    EXPECT_STREQ(settings->serverHostname, "127.0.0.1");
    EXPECT_STREQ(settings->username, "bob");
    EXPECT_FALSE(rdp->redirectionPending);
    // Neither an address nor load-balance info: -1 before anything connects.
    rdp->redirection = RdpRedirection();
    rdp->redirection.flags = LB_USERNAME;
    rdp->redirection.userName = "carol";
    EXPECT_EQ(rdp_client_follow_redirection(rdp.get(), 2), -1);
    EXPECT_STREQ(settings->serverHostname, "127.0.0.1");
}

TEST(RdpRedirectionPdu, ReadsFieldsAndRefusesLengthsPastThePdu)
{
    Bytes pdu = { 0x00, 0x04, 0, 0, 7, 0, 0, 0, 0x11, 0, 0, 0 };
    const Bytes address = { '1', 0, '0', 0, 0, 0 };
    pdu.insert(pdu.end(), { uint8_t(address.size()), 0, 0, 0 });
    pdu.insert(pdu.end(), address.begin(), address.end());
    pdu.insert(pdu.end(), { 4, 0, 0, 0, 9, 8, 7, 6 });
    RdpRedirection redirection;
    auto s = wStream::wStreamWithBuffer(pdu.data(), pdu.size(), false);
    ASSERT_TRUE(rdp_read_server_redirection(s.get(), &redirection));
    EXPECT_EQ(redirection.sessionId, 7u);
    EXPECT_EQ(redirection.targetNetAddress, "10");
    EXPECT_EQ(redirection.password, (Bytes { 9, 8, 7, 6 }));
    Bytes past = pdu;
    past[past.size() - 8] = 5;
    s = wStream::wStreamWithBuffer(past.data(), past.size(), false);
    EXPECT_FALSE(rdp_read_server_redirection(s.get(), &redirection));
}

class StubOwner : public MRDPOps {
public:
    int32_t preConnect(freerdp* instance, const RdpConnector*, double) override
    {
        ++preConnects;
        instance->context->settings->serverPort = 1; // nothing listens there
        freerdp_settings_set_string(&instance->context->settings->serverHostname, "127.0.0.1");
        return preConnectResult;
    }
    int32_t postConnect(freerdp*) override
    {
        ++postConnects;
        return 0;
    }
    int32_t preConnectResult = 0;
    int preConnects = 0, postConnects = 0;
};

TEST(RdpInstance, PreConnectFailureNeverStartsTheSequence)
{
    auto instance = nMake<freerdp>();
    ASSERT_TRUE(instance->newContext());
    StubOwner owner;
    owner.preConnectResult = -5;
    instance->owner = &owner;
    instance->context->settings->keyboardLayout = 0xE0010411;
    EXPECT_EQ(instance->connect(nullptr, 2), -5);
    EXPECT_EQ(instance->connectError(), FREERDP_ERROR_PRE_CONNECT_FAILED);
    EXPECT_EQ(instance->context->rdp->state, CONNECTION_STATE_INITIAL);
    // The Japanese input method's keyboard.
    EXPECT_EQ(instance->context->settings->keyboardType, 7u);
    EXPECT_EQ(instance->context->settings->keyboardSubType, 2u);
    // A second failure never overwrites the first connect error.
    owner.preConnectResult = 0;
    EXPECT_LT(instance->connect(nullptr, 2), 0);
    EXPECT_EQ(instance->connectError(), FREERDP_ERROR_PRE_CONNECT_FAILED);
    EXPECT_EQ(owner.postConnects, 0);
}

TEST(RdpInstance, FailedConnectionKeepsTheTransportErrorAndAuthenticationOnlyFails)
{
    for (bool authenticationOnly : { false, true }) {
        auto instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        StubOwner owner;
        instance->owner = &owner;
        instance->context->settings->authenticationOnly = authenticationOnly;
        EXPECT_EQ(instance->connect(nullptr, 2), -1);
        EXPECT_EQ(instance->connectError(), FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
        EXPECT_EQ(owner.postConnects, 0);
        EXPECT_EQ(instance->lastError(), 0);
        instance->setLastError(0xC);
        instance->setLastError(0x1);
        EXPECT_EQ(instance->lastError(), -3010);
    }
}

TEST(RdpInstance, ChannelSendSplitsIntoFlaggedChunks)
{
    auto instance = nMake<freerdp>();
    ASSERT_TRUE(instance->newContext());
    rdpSettings* settings = instance->context->settings;
    settings->channelCount = 1;
    std::memcpy(settings->channelDefArray[0].name, "cliprdr", 7);
    settings->channelDefArray[0].channelId = 1004;
    settings->channelDefArray[0].options = 0x00200000;
    settings->virtualChannelChunkSize = 1600;
    auto written = nMake<NMutableData>();
    RdpCoreConnection* rdp = instance->context->rdp;
    rdp->userId = 1007;
    transport_attach(
        rdp->transport.get(), nullptr, NDataOutputStream::outputStreamWithData(written.get()).get(), nullptr);
    Bytes data(4000, 0x33);
    EXPECT_FALSE(instance->channelSend(instance.get(), 1005, data.data(), data.size()));
    EXPECT_TRUE(instance->channelSend(instance.get(), 1004, data.data(), 0));
    EXPECT_EQ(written->length(), 0u);
    ASSERT_TRUE(instance->channelSend(instance.get(), 1004, data.data(), data.size()));
    // Three Send Data Requests on 1004: 1600, 1600 and 800 bytes, each after the total and its flags.
    const uint8_t* at = written->bytes();
    const uint8_t* end = at + written->length();
    std::vector<std::pair<uint32_t, size_t>> chunks;
    while (at < end) {
        const size_t pdu = size_t(at[2] << 8 | at[3]);
        ASSERT_EQ(at[7], 0x64);
        EXPECT_EQ(at[10] << 8 | at[11], 1004);
        const uint8_t* payload = at + 15;
        EXPECT_EQ(uint32_t(payload[0] | payload[1] << 8), 4000u);
        chunks.emplace_back(uint32_t(payload[4]), pdu - 15 - 8);
        at += pdu;
    }
    EXPECT_EQ(chunks, (std::vector<std::pair<uint32_t, size_t>> { { 0x11, 1600 }, { 0x10, 1600 }, { 0x12, 800 } }));
}

// One Send Data Indication on the global channel around a share control PDU.
Bytes indication(uint16_t type, const Bytes& body)
{
    Bytes control = { uint8_t(body.size() + 6), uint8_t((body.size() + 6) >> 8), uint8_t(0x10 | type), 0, 0xEA, 0x03 };
    control.insert(control.end(), body.begin(), body.end());
    Bytes pdu = { 0x03, 0x00, 0, 0, 0x02, 0xF0, 0x80, 0x68, 0x00, 0x01, 0x03, 0xEB, 0x70 };
    pdu.push_back(uint8_t(0x80 | control.size() >> 8));
    pdu.push_back(uint8_t(control.size()));
    pdu.insert(pdu.end(), control.begin(), control.end());
    pdu[2] = uint8_t(pdu.size() >> 8);
    pdu[3] = uint8_t(pdu.size());
    return pdu;
}

Bytes dataPdu(uint8_t type, const Bytes& body)
{
    Bytes b = { 0xEA, 0x03, 0x01, 0x00, 0, 1, uint8_t(body.size() + 18), 0, type, 0, 0, 0 };
    b.reserve(b.size() + body.size());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

int feed(RdpCoreConnection* rdp, const Bytes& pdu)
{
    Bytes copy = pdu;
    auto s = wStream::wStreamWithBuffer(copy.data(), copy.size(), false);
    return rdp_client_recv_by_state(rdp, s.get());
}

TEST_F(SettingsFixture, ActivationResizesOnlyOnAChangeAndReactivates)
{
    auto rdp = rdp_new(settings);
    auto written = nMake<NMutableData>();
    transport_attach(
        rdp->transport.get(), nullptr, NDataOutputStream::outputStreamWithData(written.get()).get(), nullptr);
    rdp->userId = 1007;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    rdp->onDesktopResize = [&resizes](uint32_t w, uint32_t h) { resizes.emplace_back(w, h); };
    auto bitmap = [](uint16_t w, uint16_t h) {
        return Bytes { 2, 0, 28, 0, 16, 0, 1, 0, 1, 0, 1, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
            0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0 };
    };
    // An OpaqueRect (type 10) left in the order history of an earlier connection.
    const Bytes opaque = { 0x09, 0x0A, 0x01, 10, 0 };
    ASSERT_TRUE(rdp->update->recvOrders(opaque.data(), opaque.size(), 1));
    rdp_enter_state(rdp.get(), CONNECTION_STATE_CAPABILITY);
    ASSERT_EQ(feed(rdp.get(), indication(PDU_TYPE_DEMAND_ACTIVE, demandActive({ bitmap(1024, 768) }, 1))), 1);
    EXPECT_TRUE(resizes.empty());
    // A connection's first activation starts the history with PatBlt (type 1).
    EXPECT_EQ(rdp->update->orderInfo.orderType, 1u);
    ASSERT_TRUE(rdp->update->recvOrders(opaque.data(), opaque.size(), 1));
    EXPECT_EQ(rdp->state, CONNECTION_STATE_FINALIZATION);
    // Confirm Active, then Synchronize, Control (cooperate), Control (request), Font List.
    std::vector<uint8_t> sent;
    for (const uint8_t* at = written->bytes(); at < written->bytes() + written->length();) {
        const size_t length = size_t(at[2] << 8 | at[3]);
        const uint8_t* control = at + 15;
        sent.push_back((control[2] & 0x0F) == PDU_TYPE_CONFIRM_ACTIVE ? 0 : control[14]);
        at += length;
    }
    EXPECT_EQ(sent,
        (std::vector<uint8_t> {
            0, DATA_PDU_TYPE_SYNCHRONIZE, DATA_PDU_TYPE_CONTROL, DATA_PDU_TYPE_CONTROL, DATA_PDU_TYPE_FONT_LIST }));
    // The server's four finalisation PDUs make the session active.
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_SYNCHRONIZE, { 1, 0, 0xEA, 0x03 })));
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_CONTROL, { 4, 0, 0, 0, 0, 0, 0, 0 })));
    EXPECT_EQ(rdp->state, CONNECTION_STATE_FINALIZATION);
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_CONTROL, { 2, 0, 0, 0, 0, 0, 0, 0 })));
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_FONT_MAP, { 0, 0, 0, 0, 3, 0, 4, 0 })));
    EXPECT_EQ(rdp->state, CONNECTION_STATE_ACTIVE);
    // Deactivate All: capabilities again, and a new size calls the resize handler once.
    ASSERT_EQ(feed(rdp.get(), indication(PDU_TYPE_DEACTIVATE_ALL, { 0xEA, 0x03, 0x01, 0x00, 1, 0, 0 })), 1);
    EXPECT_EQ(rdp->state, CONNECTION_STATE_CAPABILITY);
    written->setLength(0);
    ASSERT_EQ(feed(rdp.get(), indication(PDU_TYPE_DEMAND_ACTIVE, demandActive({ bitmap(800, 600) }, 1))), 1);
    EXPECT_EQ(resizes, (std::vector<std::pair<uint32_t, uint32_t>> { { 800, 600 } }));
    // A reactivation starts the order history afresh, as the first activation did.
    EXPECT_EQ(rdp->update->orderInfo.orderType, 1u);
    // Having the Font List, the server may draw before its Font Map comes: that drawing counts (an OpaqueRect in a
    // slow-path orders update), as it does once the session is active again.
    EXPECT_EQ(rdp->state, CONNECTION_STATE_FINALIZATION);
    std::vector<int32_t> drawn;
    rdp->update->OpaqueRect.append(
        [&drawn](rdpContext*, const OPAQUE_RECT_ORDER* o) { drawn.push_back(o->nLeftRect); });
    Bytes orders = { 0, 0, 0, 0, 1, 0, 0, 0 };
    orders.insert(orders.end(), opaque.begin(), opaque.end());
    EXPECT_EQ(feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_UPDATE, orders))), 1);
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_SYNCHRONIZE, { 1, 0, 0xEA, 0x03 })));
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_CONTROL, { 4, 0, 0, 0, 0, 0, 0, 0 })));
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_CONTROL, { 2, 0, 0, 0, 0, 0, 0, 0 })));
    feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_FONT_MAP, { 0, 0, 0, 0, 3, 0, 4, 0 })));
    EXPECT_EQ(rdp->state, CONNECTION_STATE_ACTIVE);
    EXPECT_EQ(feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_UPDATE, orders))), 1);
    EXPECT_EQ(drawn, (std::vector<int32_t> { 10, 10 }));
    // In the capability state anything but a Demand Active must be a data PDU the reader handles.
    rdp_enter_state(rdp.get(), CONNECTION_STATE_CAPABILITY);
    EXPECT_EQ(feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(0x7E, {}))), -1);
    EXPECT_EQ(feed(rdp.get(), indication(PDU_TYPE_DATA, dataPdu(DATA_PDU_TYPE_SET_ERROR_INFO, { 9, 0, 0, 0 }))), 1);
    EXPECT_EQ(rdp->lastError, -3007);
}

TEST(RdpErrorMapping, MapsServerAndLogonCodes)
{
    const struct {
        uint32_t error;
        int32_t result;
    } cases[] = { { 1, -3001 }, { 5, -3005 }, { 6, -1 }, { 7, -3006 }, { 8, -1 }, { 9, -3007 }, { 0xA, -3008 },
        { 0xB, -3009 }, { 0xC, -3010 }, { 0xD, -1 }, { 0xFF, -1 }, { 0x100, -3011 }, { 0x10A, -3011 }, { 0x10B, -1 },
        { 0xC000006D, -2050 }, { 0xC000006A, -2050 }, { 0xC0000064, -2050 }, { 0xC0000071, -3209 },
        { 0xC0000224, -3012 }, { 0xC000005E, -3014 }, { 0xC000018C, -3027 }, { 0xC000018D, -3027 },
        { 0xC0000190, -3027 }, { 0xC0000072, -3206 }, { 0xC0000234, -3207 }, { 0xC000006E, -3208 }, { 10011, -3011 },
        { 10010, -3030 }, { 10009, -1 }, { 0, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(rdp_error_to_result_code(c.error), c.result) << std::hex << c.error;
}

} // namespace
