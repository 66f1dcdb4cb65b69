// Certificates, host-name matching and the OpenSSL contexts made from the option flags and from
// PEM chains and keys.
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"

#include <cstring>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/sockets/NSSLStream.h"
#include "CvShared/sockets/openssl/NOpenSSLContext.h"
#include "CvShared/sockets/openssl/NOpenSSLHelper.h"
#include "TLSTestSupport.h"

namespace {

class NOpenSSLCertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testPKI().empty())
            GTEST_SKIP() << "the test PKI needs ZV_SOURCE_DIR and openssl";
    }

    static NSmartPtr<NOpenSSLCertificate> load(const std::string& name)
    {
        return NOpenSSLCertificate::certificateWithPEMData(pkiFile(name + ".pem"));
    }

    static std::vector<std::string> strings(NArray* array)
    {
        std::vector<std::string> result;
        for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
            result.push_back(queryInterfaceAs<NString>(array->objectAtIndex(i).get())->UTF8String());
        return result;
    }
};

TEST_F(NOpenSSLCertificateTest, HostNamesMatchByRFC6125)
{
    struct Case {
        const char* certificate;
        const char* host;
        int32_t expected;
    };
    const Case cases[] = {
        // A wildcard stands for exactly one whole left-most label.
        { "wildcard", "x.c.d", 0 },
        { "wildcard", "X.C.D", 0 },
        { "wildcard", "a.b.c.d", kNResultTLSAltNameMismatch },
        { "wildcard", "c.d", kNResultTLSAltNameMismatch },
        // A name matches itself in any letter case, never a longer host.
        { "suffix", "c.d", 0 },
        { "suffix", "C.d", 0 },
        { "suffix", "a.b.c.d", kNResultTLSAltNameMismatch },
        { "localhost", "a.b.c.d", 0 },
        { "localhost", "localhost", 0 },
        { "localhost", "x.localhost", kNResultTLSAltNameMismatch },
        // Numeric hosts match address entries only.
        { "localhost", "127.0.0.1", 0 },
        { "localhost", "127.0.0.2", kNResultTLSAltNameMismatch },
        { "localhost", nullptr, kNResultTLSAltNameMismatch },
        // Without DNS names the common name decides.
        { "cnonly", "localhost", 0 },
        { "cnonly", "LocalHost", 0 },
        { "cnonly", "other.test", kNResultTLSCommonNameMismatch },
        { "ipsan", "127.0.0.1", 0 },
        { "ipsan", "ipsan", 0 },
        { "ipsan", "127.0.0.9", kNResultTLSCommonNameMismatch },
        { "nocn", "nocn.test", 0 },
        { "nocn", "", kNResultTLSAltNameMismatch },
    };
    for (const Case& c : cases) {
        NSmartPtr<NOpenSSLCertificate> certificate = load(c.certificate);
        ASSERT_TRUE(certificate) << c.certificate;
        EXPECT_EQ(certificate->matchHostName(text(c.host)), c.expected)
            << c.certificate << " for " << (c.host != nullptr ? c.host : "(null)");
    }
}

TEST_F(NOpenSSLCertificateTest, AccessorsAnswerNoneForWhatIsMissing)
{
    NSmartPtr<NOpenSSLCertificate> nocn = load("nocn");
    EXPECT_FALSE(nocn->subjectCommonName());
    EXPECT_STREQ(nocn->issuerCommonName()->UTF8String(), "Zevolan Test Intermediate");
    EXPECT_EQ(nocn->fingerprint()->length(), 59u);
    EXPECT_EQ(nocn->digest()->length(), 20u);

    EXPECT_FALSE(load("ipsan")->subjectAltNames()) << "IP entries are no DNS names";
    EXPECT_FALSE(load("cnonly")->subjectAltNames());
    EXPECT_EQ(strings(load("localhost")->subjectAltNames()), (std::vector<std::string> { "localhost", "a.b.c.d" }));

    auto empty = nMake<NOpenSSLCertificate>();
    EXPECT_FALSE(empty->subject());
    EXPECT_FALSE(empty->fingerprint());
    EXPECT_FALSE(empty->derData());
    EXPECT_FALSE(empty->publicKey());
    EXPECT_EQ(empty->matchHostName(text("localhost")), kNResultTLSCommonNameMismatch);
}

TEST_F(NOpenSSLCertificateTest, ParsesTheFirstPEMCertificateAndReplacesOnLoad)
{
    NSmartPtr<NOpenSSLCertificate> certificate
        = NOpenSSLCertificate::certificateWithPEMData(pkiFile("localhost-chain.pem"));
    ASSERT_TRUE(certificate);
    EXPECT_STREQ(certificate->subjectCommonName()->UTF8String(), "localhost");
    EXPECT_STREQ(certificate->subject()->UTF8String(), "C = ZZ, O = Zevolan Test, CN = localhost");
    EXPECT_EQ(certificate->loadPEM(pkiFile("wildcard.pem")), 0);
    EXPECT_STREQ(certificate->subjectCommonName()->UTF8String(), "wildcard");
    EXPECT_EQ(certificate->loadPEM(pkiFile("localhost.key")), kNResultFail);
    EXPECT_STREQ(certificate->subjectCommonName()->UTF8String(), "wildcard") << "a failed load keeps the old one";

    EXPECT_FALSE(NOpenSSLCertificate::certificateWithPEMData(NData::dataWithBytes("garbage", 7)));
    EXPECT_FALSE(NOpenSSLCertificate::certificateWithPEMData(nullptr));
    NSmartPtr<NArray> chain = NOpenSSLCertificate::certificatesWithPEMData(pkiFile("localhost-chain.pem"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->count(), 2u);

    // A borrowed certificate stays its owner's.
    NSmartPtr<NOpenSSLCertificate> borrowed = NOpenSSLCertificate::certificateWithX509(certificate->x509());
    borrowed = nullptr;
    EXPECT_STREQ(certificate->subjectCommonName()->UTF8String(), "wildcard");
}

TEST_F(NOpenSSLCertificateTest, RSAPublicKeyIsThePKCS1Structure)
{
    NSmartPtr<NData> key = load("rsa")->publicKey();
    ASSERT_TRUE(key);
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }: 2048 bits and 65537.
    ASSERT_GT(key->length(), 260u);
    EXPECT_EQ(key->bytes()[0], 0x30);
    const uint8_t exponent[] = { 0x02, 0x03, 0x01, 0x00, 0x01 };
    EXPECT_EQ(std::memcmp(key->bytes() + key->length() - 5, exponent, 5), 0);
}

class NOpenSSLContextTest : public NOpenSSLCertificateTest { };

TEST_F(NOpenSSLContextTest, ClientFlagsSetTheirOptions)
{
    struct Case {
        uint64_t flags;
        uint64_t set;
        uint64_t clear;
    };
    const Case cases[] = {
        { 0, 0, SSL_OP_NO_TLSv1_3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 },
        { 0x1, SSL_OP_NO_TLSv1_3, 0 },
        { 0x21, 0, SSL_OP_NO_TLSv1_3 },
        { 0x2, SSL_OP_NO_COMPRESSION, 0 },
        { 0x8, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS, 0 },
        { 0x200, SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1 },
        { 0x400, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TLSv1 },
        { 0x800, 0, SSL_OP_LEGACY_SERVER_CONNECT },
        { 0xE00, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1, SSL_OP_LEGACY_SERVER_CONNECT },
        { 0x1E, SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS, SSL_OP_NO_TLSv1_3 },
    };
    for (const Case& c : cases) {
        auto context = nMake<NOpenSSLContext>();
        ASSERT_EQ(context->initClient(c.flags), 0);
        const uint64_t options = SSL_CTX_get_options(context->context());
        EXPECT_EQ(options & c.set, c.set) << std::hex << c.flags;
        EXPECT_EQ(options & c.clear, 0u) << std::hex << c.flags;
        EXPECT_EQ(SSL_CTX_get_verify_mode(context->context()), SSL_VERIFY_NONE);
    }
    EXPECT_GE(NOpenSSLHelper::liveCount(), 1u);
}

TEST_F(NOpenSSLContextTest, AnonymousFlagOffersOnlyAnonymousSuitesUnlessAllCiphersWins)
{
    auto suites = [](uint64_t flags, bool* anyAnonymous, bool* anyAuthenticated) {
        auto context = nMake<NOpenSSLContext>();
        ASSERT_EQ(context->initClient(flags), 0);
        SSL* session = SSL_new(context->context());
        STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(session);
        *anyAnonymous = *anyAuthenticated = false;
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
            const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
            (SSL_CIPHER_get_auth_nid(cipher) == NID_auth_null ? *anyAnonymous : *anyAuthenticated) = true;
        }
        sk_SSL_CIPHER_free(ciphers);
        SSL_free(session);
    };
    bool anonymous = false, authenticated = false;
    suites(0x1, &anonymous, &authenticated);
    EXPECT_TRUE(anonymous);
    EXPECT_FALSE(authenticated);
    suites(0x21, &anonymous, &authenticated);
    EXPECT_TRUE(authenticated);
    suites(0, &anonymous, &authenticated);
    EXPECT_FALSE(anonymous);
}

TEST_F(NOpenSSLContextTest, ServerInstallsTheWholeChainAndRefusesBadKeys)
{
    auto chainLength = [](NOpenSSLContext* context) {
        STACK_OF(X509)* chain = nullptr;
        SSL_CTX_get0_chain_certs(context->context(), &chain);
        return chain != nullptr ? sk_X509_num(chain) : 0;
    };
    auto context = nMake<NOpenSSLContext>();
    EXPECT_EQ(context->initServer(0, pkiFile("localhost-chain.pem"), pkiFile("localhost.key")), 0);
    EXPECT_EQ(chainLength(context), 1);
    EXPECT_TRUE(SSL_CTX_get_options(context->context()) & SSL_OP_CIPHER_SERVER_PREFERENCE);

    // A leaf, two CA certificates and text after the last one.
    auto longChain = NMutableData::data();
    longChain->appendData(pkiFile("localhost-chain.pem"));
    longChain->appendData(pkiFile("root.pem"));
    longChain->appendBytes("trailing words\n", 15);
    context = nMake<NOpenSSLContext>();
    EXPECT_EQ(context->initServer(0, longChain, pkiFile("localhost.key")), 0);
    EXPECT_EQ(chainLength(context), 2);

    struct Case {
        const char* chain;
        const char* key;
    };
    const Case refused[] = {
        { "localhost-chain.pem", nullptr },
        { "localhost-chain.pem", "localhost.pem" },
        { "localhost-chain.pem", "other.key" },
        { "localhost.key", "localhost.key" },
        { nullptr, "localhost.key" },
    };
    for (const Case& c : refused) {
        context = nMake<NOpenSSLContext>();
        EXPECT_EQ(context->initServer(0, c.chain ? pkiFile(c.chain) : nullptr, c.key ? pkiFile(c.key) : nullptr),
            kNResultFail)
            << (c.chain ? c.chain : "-") << " " << (c.key ? c.key : "-");
    }
}

TEST_F(NOpenSSLContextTest, EncryptedKeyIsRefusedWithoutAPrompt)
{
    std::string encrypted = pkiPath("encrypted.key");
    std::string command = "openssl pkey -in '" + pkiPath("localhost.key") + "' -aes256 -passout pass:secret -out '"
        + encrypted + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto context = nMake<NOpenSSLContext>();
    EXPECT_EQ(context->initServer(0, pkiFile("localhost-chain.pem"), pkiFile("encrypted.key")), kNResultFail);
}

} // namespace
