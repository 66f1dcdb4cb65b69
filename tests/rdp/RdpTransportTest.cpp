// The settings record, the framing of the transport at every byte split, the negotiation tables, the TLS layer's
// binding block and certificate decision, and the server certificates of standard security.
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/sockets/NSSLSystemTrust.h"
#include "CvShared/sockets/NSocketStream.h"
#include "net/TLSTestSupport.h"
#include "rdp/core/certificate.h"
#include "rdp/core/crypto.h"
#include "rdp/core/mcs.h"
#include "rdp/core/nego.h"
#include "rdp/core/settings.h"
#include "rdp/core/tls.h"
#include "rdp/core/transport.h"
#include "rdp/portability/wStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SettingsDeleter {
    void operator()(rdpSettings* settings) const { freerdp_settings_free(settings); }
};
using SettingsPtr = std::unique_ptr<rdpSettings, SettingsDeleter>;

struct CertificateDeleter {
    void operator()(rdpCertificate* certificate) const { certificate_free(certificate); }
};
using CertificatePtr = std::unique_ptr<rdpCertificate, CertificateDeleter>;

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

TEST(RdpSettings, DefaultsOfTheRecord)
{
    SettingsPtr server(freerdp_settings_new(nullptr));
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->serverMode);
    int instance = 0;
    SettingsPtr s(freerdp_settings_new(&instance));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->serverMode);
    EXPECT_EQ(s->serverPort, 3389u);
    EXPECT_EQ(s->desktopWidth, 1024u);
    EXPECT_EQ(s->desktopHeight, 768u);
    EXPECT_EQ(s->colorDepth, 16u);
    EXPECT_LE(std::strlen(s->clientHostName), 31u);
    EXPECT_EQ(s->clientHostName[31], '\0');
    EXPECT_STREQ(s->clientDir, "C:\\Windows\\System32\\mstscax.dll");
    EXPECT_TRUE(s->rdpSecurity && s->tlsSecurity && s->nlaSecurity && s->negotiateSecurityLayer && s->nlaPermitted);
    EXPECT_FALSE(s->extSecurity || s->protocolsFlag || s->restrictedAdminModeRequired);
    EXPECT_EQ(s->negotiationProtocols, 255u);
    ASSERT_NE(s->computerName, nullptr);
    EXPECT_EQ(std::strchr(s->computerName, '.'), nullptr);
    const std::string orders = "11111001111100011111111011110000";
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(s->orderSupport[i], orders[i] - '0') << i;
    EXPECT_EQ(s->glyphCache[9].cacheEntries, 64);
    EXPECT_EQ(s->glyphCache[9].cacheMaximumCellSize, 256);
    EXPECT_EQ(s->bitmapCacheV2CellInfo[3].numEntries, 4096u);
    EXPECT_EQ(s->multifragMaxRequestSize, 2097152u);
    EXPECT_TRUE(freerdp_settings_set_string(&s->password, "secret"));
    EXPECT_TRUE(freerdp_settings_set_string(&s->username, "user"));
}

// ---- framing ----

Bytes tpkt(size_t payload)
{
    Bytes b = { 3, 0, uint8_t((payload + 7) >> 8), uint8_t(payload + 7), 2, 0xF0, 0x80 };
    for (size_t i = 0; i < payload; ++i)
        b.push_back(uint8_t(i));
    return b;
}

Bytes fastPath(size_t payload)
{
    size_t total = payload + (payload + 2 > 0x7F ? 3 : 2);
    Bytes b = { 0 };
    if (total > 0x7F) {
        b.push_back(uint8_t(0x80 | total >> 8));
        b.push_back(uint8_t(total));
    } else {
        b.push_back(uint8_t(total));
    }
    for (size_t i = 0; i < payload; ++i)
        b.push_back(uint8_t(i * 7));
    return b;
}

TEST(RdpFraming, EveryPduAtEverySplit)
{
    const std::vector<Bytes> pdus = { tpkt(0), fastPath(3), tpkt(300), fastPath(200), fastPath(0x7E), tpkt(1) };
    Bytes all;
    for (const Bytes& p : pdus)
        all.insert(all.end(), p.begin(), p.end());
    for (size_t split = 0; split <= all.size(); ++split) {
        auto transport = transport_new(nullptr);
        auto s = nMake<wStream>(size_t(16));
        size_t next = 0;
        for (size_t part = 0; part < 2; ++part) {
            size_t from = part == 0 ? 0 : split, to = part == 0 ? split : all.size();
            transport->pending.insert(transport->pending.end(), all.begin() + long(from), all.begin() + long(to));
            int got;
            while ((got = transport_next_pdu(transport.get(), s.get())) == 1) {
                ASSERT_LT(next, pdus.size());
                ASSERT_EQ(Bytes(s->buffer(), s->buffer() + s->length()), pdus[next]) << split;
                ++next;
            }
            ASSERT_EQ(got, 0) << split;
        }
        EXPECT_EQ(next, pdus.size()) << split;
        EXPECT_TRUE(transport->pending.empty());
    }
}

TEST(RdpFraming, LengthsThatCannotBeFail)
{
    struct Case {
        Bytes head;
        int expected;
    };
    const Case cases[] = {
        { { 3, 0, 0, 6 }, -1 }, // TPKT below 7
        { { 3, 0, 0, 0 }, -1 },
        { { 3, 0, 0, 9, 5 }, -1 }, // length indicator past the PDU
        { { 3, 0, 0, 9, 4 }, 0 },
        { { 3, 0, 0, 7, 2, 0xF0, 0x80 }, 7 },
        { { 0, 0 }, -1 }, // fast-path length 0
        { { 0, 1 }, -1 }, // below its header
        { { 0, 0x80, 0x02 }, -1 },
        { { 0, 0x80, 0x03 }, 3 },
        { { 0, 2 }, 2 },
        { { 1, 5 }, -1 }, // not a fast-path output action
        { { 3, 0, 0 }, 0 },
        { { 0x80 }, 0 },
        { {}, 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(transport_pdu_length(c.head.data(), c.head.size(), nullptr), c.expected) << int(c.head.size());

    const Case requests[] = {
        { { 0x30, 0x02, 1, 2 }, 4 },
        { { 0x30, 0x81, 0x01, 9 }, 4 },
        { { 0x30, 0x82, 0x00, 0x01, 9 }, 5 },
        { { 0x30, 0x82, 0xFF, 0xFF }, 0 },
        { { 0x30, 0x83, 0x01, 0x00, 0x00 }, -1 }, // past 64 KiB or a longer form
        { { 0x30, 0x84, 0, 0, 0, 1 }, -1 },
        { { 0x31, 0x01, 0 }, -1 },
    };
    for (const Case& c : requests)
        EXPECT_EQ(transport_ts_request_length(c.head.data(), c.head.size()), c.expected);
}

// Bytes written in random pieces by a peer arrive as the same PDUs through the socket reader.
TEST(RdpFraming, ReaderOverASocket)
{
    SocketPair pair = connectedPair();
    auto transport = transport_new(nullptr);
    transport->timeout = 20;
    auto clientIn = NSocketInputStream::create(pair.client);
    auto clientOut = NSocketOutputStream::create(pair.client);
    transport_attach(transport.get(), clientIn.get(), clientOut.get(), nullptr);
    std::vector<Bytes> pdus;
    Bytes all;
    std::mt19937 random(90);
    for (int i = 0; i < 200; ++i) {
        Bytes p = (i % 2) != 0 ? fastPath(random() % 16000) : tpkt(random() % 16000);
        all.insert(all.end(), p.begin(), p.end());
        pdus.push_back(std::move(p));
    }
    std::thread writer([&] {
        auto out = NSocketOutputStream::create(pair.server);
        out->setTimeout(20);
        std::mt19937 pieces(7);
        for (size_t at = 0; at < all.size();) {
            size_t n = std::min<size_t>(all.size() - at, 1 + pieces() % 5000);
            ASSERT_EQ(out->write(all.data() + at, n), 0);
            at += n;
        }
    });
    auto s = nMake<wStream>(size_t(16));
    for (const Bytes& p : pdus) {
        ASSERT_EQ(transport_read_pdu(transport.get(), s.get()), int(p.size()));
        ASSERT_EQ(Bytes(s->buffer(), s->buffer() + s->length()), p);
    }
    writer.join();
    // A length that cannot be fails at once, without waiting for bytes.
    const uint8_t bad[] = { 3, 0, 0, 5 };
    auto out = NSocketOutputStream::create(pair.server);
    ASSERT_EQ(out->write(bad, sizeof(bad)), 0);
    EXPECT_EQ(transport_read_pdu(transport.get(), s.get()), -1);
}

TEST(RdpFraming, ConnectErrorsAndTheirResults)
{
    EXPECT_EQ(transport_connect_error_result(FREERDP_ERROR_CONNECT_TRANSPORT_FAILED), -1502);
    EXPECT_EQ(transport_connect_error_result(FREERDP_ERROR_TLS_CONNECT_FAILED), -3013);
    EXPECT_EQ(transport_connect_error_result(FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED), -1);
    // The first error wins.
    auto transport = transport_new(nullptr);
    EXPECT_FALSE(transport_connect(transport.get(), "127.0.0.1", 1, 5));
    transport_set_connect_error(transport.get(), FREERDP_ERROR_TLS_CONNECT_FAILED);
    EXPECT_EQ(transport->connectError, FREERDP_ERROR_CONNECT_TRANSPORT_FAILED);
}

// ---- negotiation ----

TEST(RdpNego, RequestedProtocolsFromTheFlags)
{
    struct Case {
        bool tls, nla, ext, force;
        uint32_t mask, expected;
    };
    const Case cases[] = {
        { false, false, false, false, 255, 0 },
        { true, false, false, false, 255, 1 },
        { false, true, false, false, 255, 3 },
        { true, true, false, false, 255, 3 },
        { true, true, true, false, 255, 11 },
        { true, true, true, false, 1, 1 },
        { true, true, false, false, 2, 2 },
        { false, false, false, true, 0, 9 },
        { true, true, true, true, 255, 9 },
    };
    SettingsPtr s(freerdp_settings_new(nullptr));
    for (const Case& c : cases) {
        s->tlsSecurity = c.tls, s->nlaSecurity = c.nla, s->extSecurity = c.ext, s->protocolsFlag = c.force;
        s->negotiationProtocols = c.mask;
        EXPECT_EQ(nego_requested_protocols(s.get()), c.expected);
    }
}

TEST(RdpNego, ConnectionRequestBytes)
{
    SettingsPtr s(freerdp_settings_new(nullptr));
    freerdp_settings_set_string(&s->username, "alice");
    s->nlaSecurity = false;
    rdpNego nego;
    nego_init(&nego, s.get());
    auto w = nMake<wStream>(size_t(8));
    ASSERT_TRUE(nego_write_request(&nego, w.get()));
    const std::string cookie = "Cookie: mstshash=alice\r\n";
    Bytes expected = { 3, 0, 0, uint8_t(19 + cookie.size()), uint8_t(14 + cookie.size()), 0xE0, 0, 0, 0, 0, 0 };
    expected.insert(expected.end(), cookie.begin(), cookie.end());
    Bytes neg = { 1, 0, 8, 0, 1, 0, 0, 0 };
    expected.insert(expected.end(), neg.begin(), neg.end());
    EXPECT_EQ(Bytes(w->buffer(), w->buffer() + w->length()), expected);

    // A routing token goes out in place of the cookie.
    const char token[] = "Cookie: msts=3640205228.15629.0000\r\n";
    s->routingToken = static_cast<uint8_t*>(std::malloc(sizeof(token) - 1));
    std::memcpy(s->routingToken, token, sizeof(token) - 1);
    s->routingTokenLength = sizeof(token) - 1;
    nego_init(&nego, s.get());
    ASSERT_TRUE(nego_write_request(&nego, w.get()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w->buffer()) + 11, sizeof(token) - 1), token);

    nego.sendPreconnectionPdu = true;
    nego.preconnectionId = 7;
    nego.preconnectionBlob = "ab";
    ASSERT_TRUE(nego_write_preconnection_pdu(&nego, w.get()));
    EXPECT_EQ(Bytes(w->buffer(), w->buffer() + w->length()),
        (Bytes { 24, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 'a', 0, 'b', 0, 0, 0 }));
}

TEST(RdpNego, ResponseKinds)
{
    struct Case {
        Bytes pdu;
        bool ok;
        NegoResponseKind kind;
        uint32_t selected, failure;
    };
    const Case cases[] = {
        { { 3, 0, 0, 19, 14, 0xD0, 0, 0, 0x12, 0x34, 0, 2, 0x1F, 8, 0, 1, 0, 0, 0 }, true, NEGO_RESPONSE_RSP, 1, 0 },
        { { 3, 0, 0, 19, 14, 0xD0, 0, 0, 0, 0, 0, 2, 0, 8, 0, 2, 0, 0, 0 }, true, NEGO_RESPONSE_RSP, 2, 0 },
        { { 3, 0, 0, 19, 14, 0xD0, 0, 0, 0, 0, 0, 3, 0, 8, 0, 2, 0, 0, 0 }, true, NEGO_RESPONSE_FAILURE, 0, 2 },
        { { 3, 0, 0, 19, 14, 0xD0, 0, 0, 0, 0, 0, 3, 0, 8, 0, 5, 0, 0, 0 }, true, NEGO_RESPONSE_FAILURE, 0, 5 },
        { { 3, 0, 0, 11, 6, 0xD0, 0, 0, 0, 0, 0 }, true, NEGO_RESPONSE_NONE, 0, 0 }, // standard security
        { { 3, 0, 0, 19, 14, 0xD0, 0, 0, 0, 0, 0, 2, 0, 9, 0, 1, 0, 0, 0 }, false, NEGO_RESPONSE_NONE, 0, 0 },
        { { 3, 0, 0, 19, 14, 0xD0, 0, 0, 0, 0, 0, 7, 0, 8, 0, 1, 0, 0, 0 }, false, NEGO_RESPONSE_NONE, 0, 0 },
        { { 3, 0, 0, 15, 10, 0xD0, 0, 0, 0, 0, 0, 2, 0, 8, 0 }, false, NEGO_RESPONSE_NONE, 0, 0 }, // cut short
        { { 3, 0, 0, 11, 6, 0xE0, 0, 0, 0, 0, 0 }, false, NEGO_RESPONSE_NONE, 0, 0 }, // a request, not a confirm
        { { 3, 0, 0, 11, 7, 0xD0, 0, 0, 0, 0, 0 }, false, NEGO_RESPONSE_NONE, 0, 0 }, // indicator past the PDU
        { { 3, 0, 0, 12, 6, 0xD0, 0, 0, 0, 0, 0 }, false, NEGO_RESPONSE_NONE, 0, 0 }, // length disagrees
    };
    for (const Case& c : cases) {
        rdpNego nego;
        EXPECT_EQ(nego_read_response(&nego, c.pdu.data(), c.pdu.size()), c.ok) << c.pdu.size();
        if (!c.ok)
            continue;
        EXPECT_EQ(nego.responseKind, c.kind);
        EXPECT_EQ(nego.selectedProtocol, c.selected);
        EXPECT_EQ(nego.failureCode, c.failure);
    }
}

TEST(RdpNego, EveryRefusalNamesTheServersReason)
{
    const std::pair<uint32_t, int32_t> cases[] = {
        { SSL_REQUIRED_BY_SERVER, -3041 },
        { SSL_NOT_ALLOWED_BY_SERVER, -3042 },
        { SSL_CERT_NOT_ON_SERVER, -3043 },
        { INCONSISTENT_FLAGS, -3044 },
        { HYBRID_REQUIRED_BY_SERVER, -3202 },
        { SSL_WITH_USER_AUTH_REQUIRED_BY_SERVER, -3045 },
        // A code no server is known to send is still the server refusing the security.
        { 0, -3040 },
        { 7, -3040 },
        { 0xFFFFFFFF, -3040 },
    };
    for (const auto& [code, result] : cases)
        EXPECT_EQ(nego_failure_result(code), result) << code;
}

// ---- TLS ----

TEST(RdpTls, BindingBlockOfASha256Digest)
{
    uint8_t hash[32];
    for (int i = 0; i < 32; ++i)
        hash[i] = uint8_t(i + 1);
    SecPkgContext_Bindings bindings = {};
    ASSERT_TRUE(tls_make_bindings(&bindings, hash, 32));
    ASSERT_EQ(bindings.BindingsLength, 85u);
    uint32_t applicationLength, offset;
    std::memcpy(&applicationLength, bindings.Bindings + 24, 4);
    std::memcpy(&offset, bindings.Bindings + 28, 4);
    EXPECT_EQ(applicationLength, 53u);
    EXPECT_EQ(offset, 32u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(bindings.Bindings[i], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bindings.Bindings) + 32, 21), "tls-server-end-point:");
    EXPECT_EQ(std::memcmp(bindings.Bindings + 53, hash, 32), 0);
    std::free(bindings.Bindings);
}

class RecordingOwner : public MRDPCertificateOwner {
public:
    bool verifyCertificate(const NHostEndpoint*, NSSLCertificate*, uint32_t verdict, bool) override
    {
        ++certificateCalls;
        lastVerdict = verdict;
        return answer;
    }
    bool verifyServerKey(const NHostEndpoint*, const uint8_t digest[20], bool tlsRequested) override
    {
        ++keyCalls;
        std::memcpy(lastDigest, digest, 20);
        lastTlsRequested = tlsRequested;
        return answer;
    }
    bool answer = false;
    int certificateCalls = 0, keyCalls = 0;
    uint32_t lastVerdict = 99;
    uint8_t lastDigest[20] = {};
    bool lastTlsRequested = false;
};

// The client's TLS layer against a server presenting the leaf: the result of tls_connect.
int handshake(const std::string& leaf, rdpSettings* settings, NSmartPtr<rdpTls>& tls)
{
    SocketPair sockets = connectedPair();
    auto server = NSSLStream::create();
    auto serverIn = NSocketInputStream::create(sockets.server);
    auto serverOut = NSocketOutputStream::create(sockets.server);
    serverIn->setTimeout(30);
    serverOut->setTimeout(30);
    EXPECT_EQ(server->acceptServer(serverIn, serverOut, pkiFile(leaf + "-chain.pem"), pkiFile(leaf + ".key")), 0);
    ServerHandshake serverSide(server.get());
    auto clientIn = NSocketInputStream::create(sockets.client);
    auto clientOut = NSocketOutputStream::create(sockets.client);
    clientIn->setTimeout(30);
    clientOut->setTimeout(30);
    tls = tls_new(settings, false, true);
    tls_set_streams(tls.get(), clientIn.get(), clientOut.get(),
        NHostEndpoint::create(NString::stringWithUTF8String("localhost"), 3389).get());
    int result = tls_connect(tls.get());
    if (result < 0) {
        sockets.client->close();
    }
    serverSide.result();
    return result;
}

TEST(RdpTls, SystemTrustThenTheOwner)
{
    if (testPKI().empty())
        GTEST_SKIP() << "no test PKI";
    // The test leaf trusted by the store stands alone: the TLS stream hands over the peer's leaf only.
    TrustStore store("selfsigned.pem");
    SettingsPtr s(freerdp_settings_new(nullptr));
    RecordingOwner owner;
    s->certificateOwner = &owner;
    NSmartPtr<rdpTls> tls;
    // A chain the system trusts never reaches the owner; the key and the binding block are ready.
    ASSERT_GE(handshake("selfsigned", s.get(), tls), 0);
    EXPECT_EQ(tls->systemVerdict, int32_t(kNSSLTrustUnspecified));
    EXPECT_EQ(tls->acceptance, RdpCertificateAcceptance::system);
    EXPECT_EQ(owner.certificateCalls, 0);
    EXPECT_EQ(tls->Bindings.BindingsLength, 85u);
    EXPECT_TRUE(tls->PublicKey && tls->PublicKey->length() > 0);
    EXPECT_TRUE(tls->tlsInput && tls->tlsOutput);

    // An untrusted one goes to the owner with the system's verdict; refused, the connect fails.
    EXPECT_LT(handshake("untrusted", s.get(), tls), 0);
    EXPECT_EQ(owner.certificateCalls, 1);
    EXPECT_EQ(owner.lastVerdict, kNSSLTrustRecoverableFailure);
    EXPECT_FALSE(tls->tlsInput);
    owner.answer = true;
    EXPECT_GE(handshake("untrusted", s.get(), tls), 0);
    EXPECT_EQ(owner.certificateCalls, 2);
    EXPECT_EQ(tls->acceptance, RdpCertificateAcceptance::owner);

    // Ignoring certificates asks nobody but still prepares the key and the binding block.
    s->ignoreCertificate = true;
    owner.answer = false;
    EXPECT_GE(handshake("untrusted", s.get(), tls), 0);
    EXPECT_EQ(owner.certificateCalls, 2);
    EXPECT_EQ(tls->acceptance, RdpCertificateAcceptance::ignored);
    EXPECT_EQ(tls->Bindings.BindingsLength, 85u);

    // Without an owner an untrusted certificate is refused.
    s->ignoreCertificate = false;
    s->certificateOwner = nullptr;
    EXPECT_LT(handshake("untrusted", s.get(), tls), 0);
}

// A trust service that answers what the test says: for the verdicts the Linux evaluator never gives.
uint32_t gForcedVerdict = 0;
class ForcedTrust : public NSSLSystemTrust {
    N_CLASS_NAME(ForcedTrust)
public:
    N_QUERY_INTERFACE(NSSLSystemTrust)
    int32_t evaluate(const NArray*, const NString*, uint32_t* outVerdict) override
    {
        *outVerdict = gForcedVerdict;
        return 0;
    }
};

// Declared last: the forced service stays registered for the rest of the program.
TEST(RdpTls, VerdictsZeroTwoAndThree)
{
    if (testPKI().empty())
        GTEST_SKIP() << "no test PKI";
    NClassFactory::shared()->registerClass(
        ForcedTrust::kClassName, NSSLSystemTrust::kClassName, []() -> NObject* { return new ForcedTrust; }, 0);
    SettingsPtr s(freerdp_settings_new(nullptr));
    RecordingOwner owner;
    s->certificateOwner = &owner;
    NSmartPtr<rdpTls> tls;
    struct Case {
        uint32_t verdict;
        bool ownerAsked;
    };
    for (Case c : { Case { 0, false }, Case { 2, false }, Case { 3, true }, Case { 1, true }, Case { 4, true } }) {
        gForcedVerdict = c.verdict;
        int before = owner.certificateCalls;
        int result = handshake("untrusted", s.get(), tls);
        EXPECT_EQ(owner.certificateCalls - before, c.ownerAsked ? 1 : 0) << c.verdict;
        EXPECT_EQ(result >= 0, !c.ownerAsked) << c.verdict;
    }
}

// ---- server certificates ----

Bytes rsaCertificateDer(int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(unsigned(bits));
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 90);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(
        X509_get_subject_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    int length = i2d_X509(x, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

Bytes chain(const std::vector<Bytes>& blobs, uint32_t version = 2)
{
    Bytes b;
    put32(b, version);
    put32(b, uint32_t(blobs.size()));
    for (const Bytes& blob : blobs) {
        put32(b, uint32_t(blob.size()));
        b.insert(b.end(), blob.begin(), blob.end());
    }
    return b;
}

// The private half of the published Terminal Services key, to sign test certificates as a server would.
const uint8_t kTerminalServicesPrivate[64] = { 0x87, 0xa7, 0x19, 0x32, 0xda, 0x11, 0x87, 0x55, 0x58, 0x00, 0x16, 0x16,
    0x25, 0x65, 0x68, 0xf8, 0x24, 0x3e, 0xe6, 0xfa, 0xe9, 0x67, 0x49, 0x94, 0xcf, 0x92, 0xcc, 0x33, 0x99, 0xe8, 0x08,
    0x60, 0x17, 0x9a, 0x12, 0x9f, 0x24, 0xdd, 0xb1, 0x24, 0x99, 0xc7, 0x3a, 0xb8, 0x0a, 0x7b, 0x0d, 0xdd, 0x35, 0x07,
    0x79, 0x17, 0x0b, 0x51, 0x9b, 0xb3, 0xc7, 0x10, 0x01, 0x13, 0xe7, 0x3f, 0xf3, 0x5f };

Bytes proprietary(uint16_t signatureLength = 72, bool corrupt = false)
{
    Bytes b;
    put32(b, 1);
    put32(b, 1);
    put32(b, 1);
    put16(b, 6);
    put16(b, 92);
    put32(b, 0x31415352);
    put32(b, 72);
    put32(b, 512);
    put32(b, 63);
    put32(b, 65537);
    for (int i = 0; i < 64; ++i)
        b.push_back(uint8_t(i * 3 + 1));
    for (int i = 0; i < 8; ++i)
        b.push_back(0);
    uint8_t digest[16];
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5.get(), b.data(), b.size());
    crypto_md5_final(md5.get(), digest);
    uint8_t plain[64] = {};
    std::memcpy(plain, digest, 16);
    std::memset(plain + 17, 0xFF, 45);
    plain[62] = 1;
    uint8_t signature[64];
    EXPECT_EQ(
        crypto_rsa_private_encrypt(plain, 64, 64, kTerminalServicesModulus, kTerminalServicesPrivate, signature), 64);
    if (corrupt)
        signature[5] ^= 1;
    put16(b, 8);
    put16(b, signatureLength);
    b.insert(b.end(), signature, signature + 64);
    for (int i = 64; i < signatureLength; ++i)
        b.push_back(0);
    return b;
}

bool readCertificate(const Bytes& blob, CertificatePtr& certificate)
{
    certificate.reset(certificate_new());
    return certificate_read_server_certificate(certificate.get(), blob.data(), blob.size());
}

TEST(RdpCertificate, ProprietarySignedWithTheTerminalServicesKey)
{
    CertificatePtr c;
    ASSERT_TRUE(readCertificate(proprietary(), c));
    ASSERT_EQ(c->cert_info.ModulusLength, 64u);
    EXPECT_EQ(c->cert_info.Modulus[0], 1);
    EXPECT_EQ(Bytes(c->cert_info.exponent, c->cert_info.exponent + 4), (Bytes { 1, 0, 1, 0 }));
    EXPECT_EQ(c->x509_cert_chain, nullptr);
    EXPECT_FALSE(readCertificate(proprietary(72, true), c)); // a forged signature
    EXPECT_FALSE(readCertificate(proprietary(64), c)); // got 64, expected 72
    Bytes blob = proprietary();
    blob[4] = 2; // signature algorithm
    EXPECT_FALSE(readCertificate(blob, c));
    blob = proprietary();
    blob[20] ^= 1; // magic
    EXPECT_FALSE(readCertificate(blob, c));
    blob = proprietary();
    blob[24] = 200; // keylen past the blob
    EXPECT_FALSE(readCertificate(blob, c));
    blob = proprietary();
    blob.resize(blob.size() - 10); // signature cut short
    EXPECT_FALSE(readCertificate(blob, c));
    for (size_t cut = 0; cut < blob.size(); cut += 7) {
        Bytes part(blob.begin(), blob.begin() + long(cut));
        CertificatePtr d;
        bool read = readCertificate(part, d);
        EXPECT_EQ(read, cut < 4) << cut; // fewer than 4 bytes: nothing to read
    }
}

TEST(RdpCertificate, X509Chains)
{
    const Bytes server = rsaCertificateDer(512);
    const Bytes licence = rsaCertificateDer(1024);
    CertificatePtr c;
    // One certificate: the server's; a 512-bit modulus encoded in 65 bytes with its leading zero gives 64.
    ASSERT_TRUE(readCertificate(chain({ server }), c));
    ASSERT_EQ(c->cert_info.ModulusLength, 64u);
    EXPECT_EQ(Bytes(c->cert_info.exponent, c->cert_info.exponent + 4), (Bytes { 1, 0, 1, 0 }));
    EXPECT_NE(c->cert_info.Modulus[63] & 0x80, 0); // little-endian: the top byte last
    EXPECT_TRUE(certificate_has_key(c.get()));
    // The temporary flag changes nothing.
    ASSERT_TRUE(readCertificate(chain({ server }, 0x80000002), c));
    EXPECT_EQ(c->cert_info.ModulusLength, 64u);
    // Two: the first is the licence server's, parsed but not kept; the last is the server's.
    ASSERT_TRUE(readCertificate(chain({ licence, server }), c));
    EXPECT_EQ(c->cert_info.ModulusLength, 64u);
    EXPECT_EQ(c->x509_cert_chain->count, 2u);
    ASSERT_TRUE(readCertificate(chain({ server, licence }), c));
    EXPECT_EQ(c->cert_info.ModulusLength, 128u);
    // A broken licence certificate refuses the chain.
    EXPECT_FALSE(readCertificate(chain({ Bytes { 0x30, 0x00 }, server }), c));
    // Count 0 reads, but yields no key for standard security.
    ASSERT_TRUE(readCertificate(chain({}), c));
    EXPECT_FALSE(certificate_has_key(c.get()));
    // Counts past the cap or past the bytes are refused before any allocation.
    Bytes huge;
    put32(huge, 2);
    put32(huge, 0xFFFFFFFF);
    EXPECT_FALSE(readCertificate(huge, c));
    std::vector<Bytes> seventeen(17, Bytes { 1 });
    EXPECT_FALSE(readCertificate(chain(seventeen), c));
    Bytes truncated = chain({ server });
    truncated.resize(truncated.size() - 1);
    EXPECT_FALSE(readCertificate(truncated, c));
    Bytes lengthPast = chain({ server });
    lengthPast[8] = 0xFF;
    EXPECT_FALSE(readCertificate(lengthPast, c));
    Bytes unknown = chain({ server }, 3);
    EXPECT_FALSE(readCertificate(unknown, c));
    // Every cut of a whole chain fails cleanly.
    Bytes whole = chain({ licence, server });
    for (size_t cut = 4; cut < whole.size(); cut += 13) {
        CertificatePtr d;
        EXPECT_FALSE(readCertificate(Bytes(whole.begin(), whole.begin() + long(cut)), d)) << cut;
    }
}

// The Connect Initial is one well-formed TPKT PDU; the server's security data come out of a Connect Response with
// the certificate the key check accepts.
TEST(RdpCertificate, ServerSecurityDataOfTheConnectResponse)
{
    SettingsPtr s(freerdp_settings_new(nullptr));
    auto w = nMake<wStream>(size_t(8));
    ASSERT_TRUE(mcs_write_connect_initial(s.get(), PROTOCOL_RDP, w.get()));
    ASSERT_EQ(transport_pdu_length(w->buffer(), w->length(), nullptr), int(w->length()));
    EXPECT_EQ(Bytes(w->buffer() + 4, w->buffer() + 9), (Bytes { 2, 0xF0, 0x80, 0x7F, 0x65 }));

    const Bytes certificate = proprietary();
    Bytes security;
    put32(security, 2);
    put32(security, 2);
    put32(security, 32);
    put32(security, uint32_t(certificate.size()));
    for (int i = 0; i < 32; ++i)
        security.push_back(uint8_t(i));
    security.insert(security.end(), certificate.begin(), certificate.end());
    Bytes blocks;
    put16(blocks, 0x0C01);
    put16(blocks, 8);
    put32(blocks, 0x00080004);
    put16(blocks, 0x0C02);
    put16(blocks, uint16_t(4 + security.size()));
    blocks.insert(blocks.end(), security.begin(), security.end());
    Bytes gcc = { 0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01, 0x2A, 0x14, 0x76, 0x0A, 0x01, 0x01, 0x00, 0x01, 0xC0, 0x00,
        'M', 'c', 'D', 'n', uint8_t(0x80 | blocks.size() >> 8), uint8_t(blocks.size()) };
    gcc.insert(gcc.end(), blocks.begin(), blocks.end());
    Bytes body
        = { 0x0A, 1, 0, 0x02, 1, 0, 0x30, 3, 0x02, 1, 22, 0x04, 0x82, uint8_t(gcc.size() >> 8), uint8_t(gcc.size()) };
    body.insert(body.end(), gcc.begin(), gcc.end());
    Bytes pdu = { 3, 0, 0, 0, 2, 0xF0, 0x80, 0x7F, 0x66, 0x82, uint8_t(body.size() >> 8), uint8_t(body.size()) };
    pdu.insert(pdu.end(), body.begin(), body.end());
    pdu[2] = uint8_t(pdu.size() >> 8);
    pdu[3] = uint8_t(pdu.size());
    rdpServerSecurityData data;
    ASSERT_TRUE(mcs_read_connect_response(pdu.data(), pdu.size(), &data));
    EXPECT_EQ(data.encryptionMethod, 2u);
    EXPECT_EQ(data.serverRandom.size(), 32u);
    EXPECT_EQ(data.serverCertificate, certificate);
    CertificatePtr c;
    EXPECT_TRUE(readCertificate(data.serverCertificate, c));
    // A refused connection, and every cut, give nothing.
    Bytes refused = pdu;
    refused[14] = 1;
    EXPECT_FALSE(mcs_read_connect_response(refused.data(), refused.size(), &data));
    for (size_t cut = 0; cut < pdu.size(); cut += 9) {
        rdpServerSecurityData partial;
        EXPECT_FALSE(mcs_read_connect_response(pdu.data(), cut, &partial)) << cut;
    }
}

TEST(RdpCertificate, DowngradeGoesThroughTheOwner)
{
    SettingsPtr s(freerdp_settings_new(nullptr));
    RecordingOwner owner;
    s->certificateOwner = &owner;
    CertificatePtr c;
    ASSERT_TRUE(readCertificate(proprietary(), c));
    rdpNego nego;
    nego_init(&nego, s.get());
    ASSERT_EQ(nego.requestedProtocols, 3u);
    auto endpoint = NHostEndpoint::create(NString::stringWithUTF8String("host"), 3389);
    // TLS was asked for: the RSA key is the owner's decision, by the SHA-1 of modulus and exponent.
    EXPECT_FALSE(nego_check_standard_security(&nego, c.get(), endpoint.get()));
    ASSERT_EQ(owner.keyCalls, 1);
    EXPECT_TRUE(owner.lastTlsRequested);
    uint8_t digest[20];
    auto sha = crypto_sha1_init();
    crypto_sha1_update(sha.get(), c->cert_info.Modulus, 64);
    crypto_sha1_update(sha.get(), c->cert_info.exponent, 4);
    crypto_sha1_final(sha.get(), digest);
    EXPECT_EQ(std::memcmp(owner.lastDigest, digest, 20), 0);
    owner.answer = true;
    EXPECT_TRUE(nego_check_standard_security(&nego, c.get(), endpoint.get()));
    // Standard security only was asked for: nothing to downgrade from.
    s->tlsSecurity = s->nlaSecurity = false;
    nego_init(&nego, s.get());
    owner.answer = false;
    EXPECT_TRUE(nego_check_standard_security(&nego, c.get(), endpoint.get()));
    EXPECT_EQ(owner.keyCalls, 2);
    // Not enabled, or without a key: refused.
    s->rdpSecurity = false;
    EXPECT_FALSE(nego_check_standard_security(&nego, c.get(), endpoint.get()));
    s->rdpSecurity = true;
    ASSERT_TRUE(readCertificate(chain({}), c));
    EXPECT_FALSE(nego_check_standard_security(&nego, c.get(), endpoint.get()));
}

} // namespace
