// The RD Gateway's HTTP transport without a gateway: its packets against hand-built bytes, the tunnel's handling of
// what arrives, the NTLM challenges of 401 answers, the local-address rule, the error mapping, UUIDs and the NDR
// sizing pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rdp/core/rdg.h"
#include "rdp/core/settings.h"
#include "rdp/portability/ndr.h"
#include "rdp/portability/rpc.h"

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

std::vector<uint8_t> hexBytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(RdgPackets, WritersGiveTheDocumentedBytes)
{
    EXPECT_EQ(rdg_write_handshake_request(0), hexBytes("01000000" "0e000000" "0100" "0000" "0000"));
    EXPECT_EQ(rdg_write_tunnel_create(0x0A), hexBytes("04000000" "10000000" "0a000000" "0000" "0000"));
    EXPECT_EQ(rdg_write_tunnel_auth(u"PC"), hexBytes("06000000" "12000000" "0000" "0600" "50004300" "0000"));
    EXPECT_EQ(rdg_write_channel_create(u"srv", 3389),
        hexBytes("08000000" "18000000" "01" "00" "3d0d" "0300" "0800" "730072007600" "0000"));
    std::vector<uint8_t> data;
    const uint8_t payload[3] = { 0xAA, 0xBB, 0xCC };
    rdg_write_data(data, payload, 3);
    EXPECT_EQ(data, hexBytes("0a000000" "0d000000" "0300" "aabbcc"));
    EXPECT_EQ(rdg_write_keepalive(), hexBytes("0d000000" "08000000"));
    EXPECT_EQ(rdg_write_close_channel(PKT_TYPE_CLOSE_CHANNEL, 0), hexBytes("10000000" "0c000000" "00000000"));
}

TEST(RdgPackets, LengthOfThePacketAtTheHead)
{
    const struct {
        std::vector<uint8_t> bytes;
        int length;
    } cases[] = {
        { {}, 0 },
        { bytesOf({ 0x0D, 0, 0, 0, 8, 0, 0 }), 0 }, // header incomplete
        { bytesOf({ 0x0D, 0, 0, 0, 8, 0, 0, 0 }), 8 },
        { bytesOf({ 0x0A, 0, 0, 0, 12, 0, 0, 0, 1, 0, 9 }), 0 }, // body incomplete
        { bytesOf({ 0x0A, 0, 0, 0, 7, 0, 0, 0 }), -1 }, // below the header
        { bytesOf({ 0x0A, 0, 0, 0, 0, 0, 0, 0 }), -1 },
        { bytesOf({ 0x0A, 0, 0, 0, 0x00, 0x00, 0x01, 0x00 }), 0 }, // exactly 64 KiB: wait for it
        { bytesOf({ 0x0A, 0, 0, 0, 0x01, 0x00, 0x01, 0x00 }), -1 }, // one past
        { bytesOf({ 0x0A, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF }), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rdg_packet_length(c.bytes.data(), c.bytes.size()), c.length) << c.bytes.size();
}

TEST(RdgPackets, ReadsResponsesAndTheirOptionalFields)
{
    RdgHandshakeResponse handshake;
    auto h = hexBytes("02000000" "12000000" "00000000" "01" "00" "0000" "0000");
    ASSERT_TRUE(rdg_read_handshake_response(h.data(), h.size(), &handshake));
    EXPECT_EQ(handshake.verMajor, 1);
    // An error code ends the answer: the rest need not be there.
    h = hexBytes("02000000" "0c000000" "da590780");
    ASSERT_TRUE(rdg_read_handshake_response(h.data(), h.size(), &handshake));
    EXPECT_EQ(handshake.errorCode, E_PROXY_RAP_ACCESSDENIED);
    // Without an error the fields must all be there.
    h = hexBytes("02000000" "0c000000" "00000000");
    EXPECT_FALSE(rdg_read_handshake_response(h.data(), h.size(), &handshake));

    RdgTunnelResponse tunnel;
    auto t = hexBytes("05000000" "1a000000" "0000" "00000000" "0300" "0000" "07000000" "0a000000");
    ASSERT_TRUE(rdg_read_tunnel_response(t.data(), t.size(), &tunnel));
    EXPECT_EQ(tunnel.tunnelId, 7u);
    EXPECT_EQ(tunnel.capabilities, 0x0Au);
    // A consent message announced but cut short, and one that is there.
    t = hexBytes("05000000" "14000000" "0000" "00000000" "1000" "0000" "0800");
    EXPECT_FALSE(rdg_read_tunnel_response(t.data(), t.size(), &tunnel));
    t = hexBytes("05000000" "18000000" "0000" "00000000" "1000" "0000" "0400" "48006900");
    ASSERT_TRUE(rdg_read_tunnel_response(t.data(), t.size(), &tunnel));
    EXPECT_EQ(tunnel.consentMessage, u"Hi");

    RdgTunnelAuthResponse auth;
    auto a = hexBytes("07000000" "14000000" "00000000" "0200" "0000" "2c010000");
    ASSERT_TRUE(rdg_read_tunnel_auth_response(a.data(), a.size(), &auth));
    EXPECT_EQ(auth.idleTimeout, 300u);
    a = hexBytes("07000000" "10000000" "00000000" "0200" "0000");
    EXPECT_FALSE(rdg_read_tunnel_auth_response(a.data(), a.size(), &auth));

    RdgChannelResponse channel;
    auto c = hexBytes("09000000" "14000000" "00000000" "0100" "0000" "01000000");
    ASSERT_TRUE(rdg_read_channel_response(c.data(), c.size(), &channel));
    EXPECT_EQ(channel.channelId, 1u);
    c = hexBytes("09000000" "10000000" "dd590000" "0000" "0000");
    ASSERT_TRUE(rdg_read_channel_response(c.data(), c.size(), &channel));
    EXPECT_EQ(channel.errorCode, E_PROXY_TS_CONNECTFAILED);

    // A reader takes only its own type, and only a header whose length is the packet's.
    EXPECT_FALSE(rdg_read_channel_response(a.data(), a.size(), &channel));
    c = hexBytes("09000000" "20000000" "00000000" "0100" "0000" "01000000");
    EXPECT_FALSE(rdg_read_channel_response(c.data(), c.size(), &channel));

    const uint8_t* data = nullptr;
    size_t count = 0;
    auto d = hexBytes("0a000000" "0d000000" "0300" "010203");
    ASSERT_TRUE(rdg_read_data(d.data(), d.size(), &data, &count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(data[2], 3);
    d = hexBytes("0a000000" "0d000000" "0400" "010203"); // data length past its packet
    EXPECT_FALSE(rdg_read_data(d.data(), d.size(), &data, &count));
}

// The tunnel's reaction to what the gateway sends once the channel is open.
TEST(RdgTunnel, TakesDataIgnoresChatterAndEndsOnFaults)
{
    rdpSettings* settings = freerdp_settings_new(nullptr);
    auto rdg = rdg_new(settings);
    std::vector<uint8_t> data;
    const uint8_t payload[2] = { 'h', 'i' };
    rdg_write_data(data, payload, 2);
    EXPECT_EQ(rdg_process_packet(rdg.get(), data.data(), data.size()), 1);
    auto keepalive = rdg_write_keepalive();
    EXPECT_EQ(rdg_process_packet(rdg.get(), keepalive.data(), keepalive.size()), 1);
    auto service = hexBytes("0b000000" "0e000000" "0400" "48006900");
    EXPECT_EQ(rdg_process_packet(rdg.get(), service.data(), service.size()), 1);
    auto reauth = hexBytes("0c000000" "10000000" "0100000000000000");
    EXPECT_EQ(rdg_process_packet(rdg.get(), reauth.data(), reauth.size()), 1);
    uint8_t buffer[8] = {};
    EXPECT_EQ(rdg_read(rdg.get(), buffer, 1), 1);
    EXPECT_EQ(rdg_read(rdg.get(), buffer + 1, 8), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "hi");
    EXPECT_EQ(rdg->result, 0);

    // A set-up answer in the middle of the session, and a data length past its packet, end the tunnel.
    const std::vector<std::vector<uint8_t>> faults
        = { hexBytes("05000000" "12000000" "0000" "00000000" "0000" "0000"),
              hexBytes("0a000000" "0d000000" "0900" "010203") };
    for (const auto& fault : faults) {
        auto broken = rdg_new(settings);
        EXPECT_EQ(rdg_process_packet(broken.get(), fault.data(), fault.size()), -1);
        EXPECT_EQ(broken->result, kRdgResultError);
        EXPECT_EQ(rdg_read(broken.get(), buffer, 8), -1);
    }

    auto closing = rdg_new(settings);
    auto close = rdg_write_close_channel(PKT_TYPE_CLOSE_CHANNEL, 0);
    EXPECT_EQ(rdg_process_packet(closing.get(), close.data(), close.size()), 0);
    EXPECT_TRUE(closing->closed);
    EXPECT_EQ(closing->result, 0);
    EXPECT_EQ(rdg_read(closing.get(), buffer, 8), -1);
    freerdp_settings_free(settings);
}

TEST(RdgTunnel, NoGatewayWipesTheCredentialsAndGivesItsResult)
{
    rdpSettings* settings = freerdp_settings_new(nullptr);
    freerdp_settings_set_string(&settings->gatewayHostname, "127.0.0.1");
    settings->gatewayPort = 1; // nothing listens
    freerdp_settings_set_string(&settings->gatewayUsername, "alice");
    freerdp_settings_set_string(&settings->gatewayPassword, "secret");
    freerdp_settings_set_string(&settings->gatewayDomain, "WORK");
    auto rdg = rdg_new(settings);
    EXPECT_FALSE(rdg_connect(rdg.get(), "10.0.0.1", 3389, 2));
    EXPECT_EQ(rdg->result, kRdgResultNoGateway);
    EXPECT_EQ(settings->gatewayPassword, nullptr);
    EXPECT_EQ(settings->gatewayUsername, nullptr);
    EXPECT_EQ(settings->gatewayDomain, nullptr);
    EXPECT_EQ(rdg->connectionId.size(), 38u);
    EXPECT_EQ(rdg->connectionId.front(), '{');
    freerdp_settings_free(settings);
}

TEST(RdgHttp, FindsTheNtlmChallenge)
{
    const struct {
        std::vector<std::string> values;
        bool found;
        std::string token;
    } cases[] = {
        { { "Negotiate", "NTLM" }, true, "" },
        { { "Negotiate, NTLM TlRMTQ==" }, true, "NTLM" },
        { { "ntlm   TlRMTQ==  " }, true, "NTLM" },
        { { "Basic realm=\"x\"" }, false, "" },
        { { "NTLMX abc" }, false, "" },
        { { "NTLM !!!!" }, false, "" },
        { {}, false, "" },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> token;
        EXPECT_EQ(rdg_ntlm_challenge(c.values, &token), c.found) << (c.values.empty() ? "" : c.values[0]);
        if (c.found) {
            EXPECT_EQ(std::string(token.begin(), token.end()), c.token);
        }
    }
}

TEST(RdgHttp, LocalAddressesAndTheBypass)
{
    const struct {
        const char* host;
        bool local;
    } cases[] = { { "127.0.0.1", true }, { "127.200.1.1", true }, { "10.1.2.3", true }, { "172.16.0.1", true },
        { "172.31.255.255", true }, { "172.32.0.1", false }, { "172.15.0.1", false }, { "192.168.1.1", true },
        { "169.254.3.4", true }, { "8.8.8.8", false }, { "::1", true }, { "[::1]", true }, { "fd00::1", true },
        { "fe80::1", true }, { "2001:db8::1", false }, { "::ffff:192.168.0.1", true }, { "::ffff:8.8.8.8", false },
        { "localhost", true }, { "LocalHost", true }, { "server.example", false }, { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ(rdg_is_local_address(c.host), c.local) << c.host;

    rdpSettings* settings = freerdp_settings_new(nullptr);
    EXPECT_FALSE(rdg_use_gateway(settings, "8.8.8.8"));
    settings->gatewayEnabled = true;
    EXPECT_FALSE(rdg_use_gateway(settings, "8.8.8.8")) << "no gateway host";
    freerdp_settings_set_string(&settings->gatewayHostname, "gw.example");
    EXPECT_TRUE(rdg_use_gateway(settings, "127.0.0.1"));
    settings->gatewayBypassLocal = true;
    EXPECT_FALSE(rdg_use_gateway(settings, "127.0.0.1"));
    EXPECT_TRUE(rdg_use_gateway(settings, "8.8.8.8"));
    freerdp_settings_free(settings);
}

TEST(RdgHttp, ErrorMapping)
{
    const struct {
        uint32_t hresult;
        int32_t result;
    } cases[] = { { E_PROXY_RAP_ACCESSDENIED, -3032 }, { E_PROXY_NAP_ACCESSDENIED, -3033 },
        { E_PROXY_TS_CONNECTFAILED, -3035 }, { 0x800759DD, -3035 }, { E_PROXY_INTERNALERROR, -3034 },
        { 0x80004005, -3034 }, { 1, -3034 } };
    for (const auto& c : cases)
        EXPECT_EQ(rdg_error_result(c.hresult), c.result) << std::hex << c.hresult;
}

TEST(RpcUuid, TextParsingAndOrder)
{
    UUID nil;
    uuidCreateNil(&nil);
    char* text = nullptr;
    ASSERT_EQ(uuidToString(&nil, &text), RPC_S_OK);
    EXPECT_STREQ(text, "00000000-0000-0000-0000-000000000000");
    rpcStringFree(&text);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(uuidToString(nullptr, &text), RPC_S_OK);
    EXPECT_STREQ(text, "00000000-0000-0000-0000-000000000000");
    rpcStringFree(&text);

    UUID id;
    ASSERT_EQ(uuidFromString("958F92D8-DA20-467a-BBE3-65E7E9B4EDCF", &id), RPC_S_OK);
    EXPECT_EQ(id.Data1, 0x958F92D8u);
    EXPECT_EQ(id.Data2, 0xDA20);
    EXPECT_EQ(id.Data3, 0x467A);
    EXPECT_EQ(id.Data4[0], 0xBB);
    EXPECT_EQ(id.Data4[7], 0xCF);
    ASSERT_EQ(uuidToString(&id, &text), RPC_S_OK);
    EXPECT_STREQ(text, "958f92d8-da20-467a-bbe3-65e7e9b4edcf");
    rpcStringFree(&text);
    uint8_t bytes[16];
    uuidToBytes(&id, bytes);
    EXPECT_EQ(bytes[0], 0xD8);
    EXPECT_EQ(bytes[4], 0x20);
    UUID back;
    uuidFromBytes(bytes, &back);
    EXPECT_TRUE(uuidEqual(&id, &back, nullptr));

    const UUID before = id;
    for (const char* bad : { "958F92D8-DA20-467a-BBE3-65E7E9B4EDCG", "958F92D8-DA20-467a-BBE3065E7E9B4EDCF",
             "958F92D8-DA20-467a-BBE3-65E7E9B4EDC", "958F92D8-DA20-467a-BBE3-65E7E9B4EDCF0", "",
             "958F92D8 DA20-467a-BBE3-65E7E9B4EDCF" }) {
        EXPECT_EQ(uuidFromString(bad, &id), RPC_S_INVALID_STRING_UUID) << bad;
        EXPECT_TRUE(uuidEqual(&id, &before, nullptr)) << "left as it was";
    }
    ASSERT_EQ(uuidFromString(nullptr, &id), RPC_S_OK);
    EXPECT_TRUE(uuidIsNil(&id, nullptr));

    // The first difference decides, fields as unsigned numbers, the last byte last.
    UUID a, b;
    uuidFromString("00000000-0000-0000-0000-000000000001", &a);
    uuidFromString("00000000-0000-0000-0000-000000000002", &b);
    RPC_STATUS status = 5;
    EXPECT_EQ(uuidCompare(&a, &b, &status), -1);
    EXPECT_EQ(status, RPC_S_OK);
    EXPECT_EQ(uuidCompare(&b, &a, nullptr), 1);
    EXPECT_EQ(uuidCompare(&a, &a, nullptr), 0);
    uuidFromString("80000000-0000-0000-0000-000000000000", &b);
    EXPECT_EQ(uuidCompare(&a, &b, nullptr), -1) << "Data1 is unsigned";
    EXPECT_EQ(uuidCompare(nullptr, &a, nullptr), -1);
    EXPECT_FALSE(uuidIsNil(&a, nullptr));

    UUID r1, r2;
    ASSERT_EQ(uuidCreate(&r1), RPC_S_OK);
    ASSERT_EQ(uuidCreateSequential(&r2), RPC_S_OK);
    EXPECT_FALSE(uuidEqual(&r1, &r2, nullptr));
}

} // namespace

namespace {

TEST(NdrSizing, AlignsAndSizesWhatItKnows)
{
    // Base types after one byte: each aligned to its own size.
    const struct {
        uint8_t type;
        uint32_t length;
    } bases[] = { { FC_BYTE, 2 }, { FC_CHAR, 2 }, { FC_SHORT, 4 }, { FC_WCHAR, 4 }, { FC_LONG, 8 },
        { FC_ENUM32, 8 }, { FC_HYPER, 16 }, { FC_DOUBLE, 16 }, { FC_IGNORE, 1 } };
    const uint64_t value = 0;
    for (const auto& b : bases) {
        MIDL_STUB_MESSAGE stub;
        const uint8_t byte[] = { FC_BYTE };
        ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&value), byte);
        const uint8_t format[] = { b.type };
        ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&value), format);
        EXPECT_EQ(stub.BufferLength, b.length) << int(b.type);
    }

    // A unique pointer: its referent id, then the pointee only when it is not null.
    const uint32_t number = 7;
    const uint32_t* some = &number;
    const uint32_t* none = nullptr;
    const uint8_t uniqueLong[] = { FC_UP, FC_SIMPLE_POINTER, FC_LONG, FC_PAD };
    MIDL_STUB_MESSAGE stub;
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&none), uniqueLong);
    EXPECT_EQ(stub.BufferLength, 4u);
    stub = {};
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&some), uniqueLong);
    EXPECT_EQ(stub.BufferLength, 8u);
    // A reference pointer has no referent id; one to a pointer sizes through both.
    const uint8_t refShort[] = { FC_RP, FC_SIMPLE_POINTER, FC_SHORT, FC_PAD };
    stub = {};
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&some), refShort);
    EXPECT_EQ(stub.BufferLength, 2u);
    const uint8_t refToUnique[] = { FC_RP, 0, 2, 0, FC_UP, FC_SIMPLE_POINTER, FC_HYPER, FC_PAD };
    const uint32_t* const* indirect = &some;
    stub = {};
    stub.BufferLength = 1;
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&indirect), refToUnique);
    EXPECT_EQ(stub.BufferLength, 16u) << "4 aligned to 4, the id, 8 aligned to 8";

    // A simple structure: its alignment and memory size; a context handle: 20 bytes.
    const uint8_t structure[] = { FC_STRUCT, 3, 12, 0, FC_LONG, FC_LONG, FC_LONG, FC_END };
    stub = {};
    stub.BufferLength = 1;
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&value), structure);
    EXPECT_EQ(stub.BufferLength, 16u);
    const uint8_t context[] = { FC_BIND_CONTEXT, 0x30, 0, 0 };
    stub = {};
    stub.BufferLength = 2;
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&value), context);
    EXPECT_EQ(stub.BufferLength, 24u);

    // What it does not know it names and leaves out.
    testing::internal::CaptureStderr();
    const uint8_t array[] = { FC_CARRAY, 3, 4, 0 };
    stub = {};
    ndrBufferSize(&stub, reinterpret_cast<const uint8_t*>(&value), array);
    EXPECT_EQ(stub.BufferLength, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: NdrConformantArrayBufferSize unimplemented\n");
}

} // namespace
