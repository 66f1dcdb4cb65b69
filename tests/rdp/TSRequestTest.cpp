#include "rdp/core/tsrequest.h"

#include <gtest/gtest.h>
#include <string>

#include "RdpTestSupport.h"

namespace {

std::string encode(const TSRequest& request, uint32_t peerVersion)
{
    auto s = credssp_encode_ts_request(request, peerVersion);
    EXPECT_EQ(s->length(), credssp_sizeof_ts_request(request, peerVersion));
    return rdpHex(s->buffer(), s->length());
}

TEST(TSRequestTest, WritesTheElementsInOrder)
{
    TSRequest request;
    request.negoToken = rdpBytes("4e544c4d");
    EXPECT_EQ(encode(request, 0),
        "3013"
        "a003020106"
        "a10c300a3008a0060404"
        "4e544c4d");

    request.pubKeyAuth = rdpBytes("0102");
    request.authInfo = rdpBytes("ff");
    request.errorCode = 0xC000006D;
    request.clientNonce = std::vector<uint8_t>(32, 0x11);
    std::string hex = encode(request, 6);
    EXPECT_EQ(hex,
        "304a"
        "a003020106"
        "a10c300a3008a00604044e544c4d"
        "a2030401ff"
        "a30404020102"
        "a4060204c000006d"
        "a5220420"
            + std::string(64, '1'));
}

TEST(TSRequestTest, ErrorCodeOnlyForPeersThatKnowIt)
{
    TSRequest request;
    request.errorCode = 0xC0000022;
    const std::pair<uint32_t, bool> cases[]
        = { { 0, false }, { 2, false }, { 3, true }, { 4, true }, { 5, false }, { 6, true }, { 7, true } };
    for (auto [peerVersion, carried] : cases) {
        std::string hex = encode(request, peerVersion);
        EXPECT_EQ(hex.find("a406") != std::string::npos, carried) << peerVersion;
    }
    request.errorCode = 0;
    EXPECT_EQ(encode(request, 6), "3005a003020106");
}

TEST(TSRequestTest, ReadsWhatTheVersionAllows)
{
    TSRequest sent;
    sent.negoToken = rdpBytes("aabbcc");
    sent.pubKeyAuth = rdpBytes("0102");
    sent.errorCode = 0x80090308;
    sent.clientNonce = std::vector<uint8_t>(32, 0x5A);
    struct Case {
        uint32_t messageVersion;
        bool errorCode;
        bool nonce;
    };
    const Case cases[] = { { 2, false, false }, { 3, true, false }, { 4, true, false }, { 6, true, true } };
    for (const Case& c : cases) {
        sent.version = c.messageVersion;
        // Written as for a peer that takes everything, so that the reader must leave out what it may not read.
        auto s = credssp_encode_ts_request(sent, 6);
        TSRequest received;
        uint32_t peerVersion = 0;
        ASSERT_TRUE(credssp_read_ts_request(s, received, &peerVersion)) << c.messageVersion;
        EXPECT_EQ(peerVersion, c.messageVersion);
        EXPECT_EQ(received.negoToken, sent.negoToken);
        EXPECT_EQ(received.pubKeyAuth, sent.pubKeyAuth);
        EXPECT_TRUE(received.authInfo.empty());
        EXPECT_EQ(received.errorCode, c.errorCode ? sent.errorCode : 0u) << c.messageVersion;
        EXPECT_EQ(received.clientNonce.empty(), !c.nonce) << c.messageVersion;
    }
    // A peer may not change its version.
    sent.version = 6;
    auto s = credssp_encode_ts_request(sent, 6);
    TSRequest received;
    uint32_t peerVersion = 5;
    EXPECT_FALSE(credssp_read_ts_request(s, received, &peerVersion));
}

TEST(TSRequestTest, EveryTruncationAndOverlongLengthFails)
{
    TSRequest sent;
    sent.negoToken = std::vector<uint8_t>(300, 0x4E);
    sent.clientNonce = std::vector<uint8_t>(32, 1);
    auto whole = credssp_encode_ts_request(sent, 6);
    std::vector<uint8_t> bytes(whole->buffer(), whole->buffer() + whole->length());
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        wStream s(bytes.data(), cut, false);
        TSRequest received;
        uint32_t peerVersion = 0;
        EXPECT_FALSE(credssp_read_ts_request(&s, received, &peerVersion)) << cut;
    }
    const char* malformed[] = {
        "3005a003020106ff", // fine: trailing bytes after the sequence are not the reader's
        "3005a0030201", // [0] content cut
        "3007a0050203010203", // version of three bytes is fine
        "3005a1030201060000", // no version
        "3007a003020106a105", // [1] longer than what is left
        "300ca003020106a105300330010a", // [1] without its [0]
        "3009a003020106a2020401", // authInfo octet string past its element
        "3084000000050a0102", // a length form the reader refuses
    };
    const bool accepted[] = { true, false, true, false, false, false, false, false };
    for (size_t i = 0; i < std::size(malformed); ++i) {
        auto s = rdpStream(malformed[i]);
        TSRequest received;
        uint32_t peerVersion = 0;
        EXPECT_EQ(credssp_read_ts_request(s, received, &peerVersion), accepted[i]) << malformed[i];
    }
}

TEST(TSRequestTest, PduLengthIsKnownFromTheHeaderAndBounded)
{
    struct Case {
        const char* hex;
        long length;
    };
    const Case cases[] = {
        { "", 0 },
        { "30", 0 },
        { "31", -1 },
        { "3005", 7 },
        { "3081", 0 },
        { "3081c8", 203 },
        { "308201", 0 },
        { "30820400", 1028 },
        { "3082fffb", 65535 },
        { "3082fffc", 65536 },
        { "3082fffd", -1 }, // one past 64 KiB
        { "308300ffff", -1 },
        { "3080", -1 },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = rdpBytes(c.hex);
        EXPECT_EQ(credssp_ts_request_pdu_length(bytes.data(), bytes.size()), c.length) << c.hex;
    }
}

TEST(TSRequestTest, CredentialsCarryTheTextsAsUTF16)
{
    auto s = credssp_encode_ts_credentials(u"", u"user", u"p\u00e4ss");
    std::string hex = rdpHex(s->buffer(), s->length());
    EXPECT_EQ(hex,
        "3027"
        "a003020101"
        "a120041e"
        "301c"
        "a0020400"
        "a10a0408"
        "7500730065007200"
        "a20a0408"
        "7000e40073007300");
    // The reader takes it back; any cut fails.
    TSPasswordCreds credentials;
    ASSERT_TRUE(credssp_read_ts_credentials(s, credentials));
    EXPECT_EQ(credentials.domainName, u"");
    EXPECT_EQ(credentials.userName, u"user");
    EXPECT_EQ(credentials.password, u"p\u00e4ss");
    for (size_t cut = 0; cut < s->length(); ++cut) {
        wStream part(s->buffer(), cut, false);
        TSPasswordCreds partial;
        EXPECT_FALSE(credssp_read_ts_credentials(&part, partial)) << cut;
    }
    // Another credential type, and text of an odd byte count, are refused.
    TSPasswordCreds refused;
    EXPECT_FALSE(credssp_read_ts_credentials(rdpStream("3007a003020102a100"), refused));
    EXPECT_FALSE(
        credssp_read_ts_credentials(rdpStream("3018a003020101a111040f300da0030401ffa1020400a2020400"), refused));
}

} // namespace
