// The system trust evaluator over the system store that SSL_CERT_FILE names.
#include "CvShared/sockets/NSSLSystemTrust.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/sockets/openssl/NOpenSSLCertificate.h"
#include "TLSTestSupport.h"

namespace {

class EmptyCertificate final : public NSSLCertificate {
public:
    NSmartPtr<NData> publicKey() const override { return nullptr; }
    NSmartPtr<NString> subject() const override { return nullptr; }
    NSmartPtr<NString> subjectCommonName() const override { return nullptr; }
    NSmartPtr<NArray> subjectAltNames() const override { return nullptr; }
    NSmartPtr<NString> issuer() const override { return nullptr; }
    NSmartPtr<NString> issuerCommonName() const override { return nullptr; }
    NSmartPtr<NData> digest() const override { return nullptr; }
    NSmartPtr<NData> derData() const override { return nullptr; }
};

TEST(NSSLSystemTrustTest, IsRegisteredAndRefusesWhatItCannotEvaluate)
{
    if (testPKI().empty())
        GTEST_SKIP() << "the test PKI needs ZV_SOURCE_DIR and openssl";
    TrustStore store("root.pem");
    NSmartPtr<NSSLSystemTrust> evaluator = NClassFactory::create<NSSLSystemTrust>();
    ASSERT_TRUE(evaluator);
    NSmartPtr<NArray> chain = NOpenSSLCertificate::certificatesWithPEMData(pkiFile("localhost-chain.pem"));
    uint32_t verdict = 99;
    EXPECT_EQ(evaluator->evaluate(chain, text("localhost"), &verdict), 0);
    EXPECT_EQ(verdict, kNSSLTrustUnspecified);

    verdict = 99;
    EXPECT_EQ(evaluator->evaluate(chain, nullptr, &verdict), kNResultFail) << "the host must be given";
    EXPECT_EQ(evaluator->evaluate(NArray::emptyArray(), text("localhost"), &verdict), kNResultFail);
    auto withEmpty = NMutableArray::arrayWithArray(chain);
    withEmpty->addObject(nMake<EmptyCertificate>());
    EXPECT_EQ(evaluator->evaluate(withEmpty, text("localhost"), &verdict), kNResultFail);
    EXPECT_EQ(verdict, 99u) << "a failed evaluation leaves the verdict alone";
}

// The evaluator keeps the store it read between checks: a bundle rewritten in place, or another bundle named, is
// what the next check goes by.
TEST(NSSLSystemTrustTest, FollowsTheBundleWhenItChangesOrAnotherIsNamed)
{
    if (testPKI().empty())
        GTEST_SKIP() << "the test PKI needs ZV_SOURCE_DIR and openssl";
    const std::string bundle = pkiPath("changing-bundle.pem");
    auto writeBundle = [&](const std::string& from) {
        std::ifstream in(pkiPath(from), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(bundle, std::ios::binary | std::ios::trunc) << bytes;
    };
    TrustStore store("root.pem");
    NSmartPtr<NSSLSystemTrust> evaluator = NClassFactory::create<NSSLSystemTrust>();
    ASSERT_TRUE(evaluator);
    NSmartPtr<NArray> chain = NOpenSSLCertificate::certificatesWithPEMData(pkiFile("localhost-chain.pem"));
    auto verdictNow = [&] {
        uint32_t verdict = 99;
        EXPECT_EQ(evaluator->evaluate(chain, text("localhost"), &verdict), 0);
        return verdict;
    };
    EXPECT_EQ(verdictNow(), kNSSLTrustUnspecified);

    writeBundle("otherroot.pem");
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    EXPECT_EQ(verdictNow(), kNSSLTrustRecoverableFailure) << "another bundle named";
    writeBundle("root.pem");
    EXPECT_EQ(verdictNow(), kNSSLTrustUnspecified) << "the same bundle rewritten";
    writeBundle("otherroot.pem");
    EXPECT_EQ(verdictNow(), kNSSLTrustRecoverableFailure) << "and rewritten again";
    ::setenv("SSL_CERT_FILE", pkiPath("root.pem").c_str(), 1);
    EXPECT_EQ(verdictNow(), kNSSLTrustUnspecified) << "the first bundle named again";
    ::unlink(bundle.c_str());
}

} // namespace
