// Which implementation NHTTPConnection::create picks, with a stand-in for a system loader registered
// beside the own-socket client, and what the creation flags set on it.
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "http/NHTTPConnectionGeneric.h"
#include "net/NProxySettings.h"

namespace {

// Records what create sets; speaks to nobody.
class FakeSystemConnection final : public NHTTPConnection {
    N_CLASS_NAME(FakeSystemConnection)
public:
    N_QUERY_INTERFACE(NHTTPConnection)

    bool isSystemLoader() const override { return true; }
    void setRequest(NHTTPRequest* request) override { m_request = request; }
    void setPipelining(bool pipelining) override { m_pipelining = pipelining; }
    void setCookieManager(NHTTPCookieManager*) override { }
    void setCredentialStorage(NHTTPCredentialStorage*) override { }
    void setUseProxySettings(bool use) override { m_useProxySettings = use; }
    void setValidatesCertificates(bool validates) override { m_validatesCertificates = validates; }
    void start() override { }
    void cancel() override { }
    void setTimeout(double) override { }
    NSmartPtr<NHTTPRequest> request() const override { return m_request; }
    void cancelAuthenticationChallenge(NHTTPAuthChallenge*) override { }
    void continueWithoutCredential(NHTTPAuthChallenge*) override { }
    void useCredential(NHTTPCredential*, NHTTPAuthChallenge*) override { }

    // These record what create passed in. The three flags start as false, so a true found after
    // create must have come from one of its calls.
    NSmartPtr<NHTTPRequest> m_request;
    bool m_pipelining = false;
    bool m_useProxySettings = false;
    bool m_validatesCertificates = false;
};

} // namespace

namespace {

// Priority 0 puts it ahead of every implementation the libraries register.
const NClassRegistrar gFakeSystemConnection(
    FakeSystemConnection::kClassName, NHTTPConnection::kClassName,
    []() -> NObject* { return new FakeSystemConnection; }, 0);

class NHTTPConnectionChoiceTest : public ::testing::Test {
protected:
    // The current proxy settings are static and outlive a test, so they are reset here; otherwise
    // the custom settings of one test would steer the choice in the next.
    void TearDown() override { NProxySettings::setCurrent(nullptr); }

    // The returned name is compared after the local connection reference is gone, so className()
    // must give a pointer that does not depend on the object's life.
    static const char* chosen(uint32_t flags)
    {
        NSmartPtr<NHTTPConnection> connection = NHTTPConnection::create(request(), flags);
        return connection != nullptr ? connection->className() : "none";
    }
    // Built once and then shared, so every call returns the same object and the flags test can
    // compare m_request with it by identity. No test here starts a connection, so the address only
    // has to parse.
    static NSmartPtr<NHTTPRequest> request()
    {
        static NSmartPtr<NHTTPRequest> made
            = NHTTPRequest::requestWithURL(NURL::URLWithString(NSTR("http://127.0.0.1:9/")));
        return made;
    }
};

TEST_F(NHTTPConnectionChoiceTest, SystemOrNoProxySettingsPickTheSystemLoaderUnlessFlagsSayOtherwise)
{
    for (bool haveSettings : { false, true }) {
        NProxySettings::setCurrent(haveSettings ? NProxySettings::create() : nullptr);
        // A machine may have custom settings of its own, which lead to the other client. The pass
        // without settings has run by then, so skipping loses only the second one.
        if (haveSettings && !NProxySettings::current()->isSystem())
            GTEST_SKIP() << "the platform's settings are custom here";
        EXPECT_STREQ(chosen(0), "FakeSystemConnection");
        EXPECT_STREQ(
            chosen(NHTTPConnection::kNoPipelining | NHTTPConnection::kNoCertificateCheck), "FakeSystemConnection");
        EXPECT_STREQ(chosen(NHTTPConnection::kOwnSockets), "NHTTPConnectionGeneric");
        EXPECT_STREQ(chosen(NHTTPConnection::kNoProxySettings), "NHTTPConnectionGeneric");
    }
}

TEST_F(NHTTPConnectionChoiceTest, CustomProxySettingsPickTheOwnSockets)
{
    NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
    EXPECT_STREQ(chosen(0), "NHTTPConnectionGeneric");
    EXPECT_STREQ(chosen(NHTTPConnection::kOwnSockets), "NHTTPConnectionGeneric");
}

TEST_F(NHTTPConnectionChoiceTest, FlagsConfigureTheChosenConnection)
{
    NProxySettings::setCurrent(nullptr);
    struct Case {
        uint32_t flags;
        bool pipelining, useProxySettings, validates;
    } cases[] = {
        { 0, true, true, true },
        { NHTTPConnection::kNoPipelining, false, true, true },
        { NHTTPConnection::kNoCertificateCheck, true, true, false },
    };
    for (const Case& c : cases) {
        NSmartPtr<NHTTPConnection> connection = NHTTPConnection::create(request(), c.flags);
        auto* fake = queryInterfaceAs<FakeSystemConnection>(connection.get());
        // Must be fatal, since the checks below read fields through this pointer.
        ASSERT_NE(fake, nullptr) << c.flags;
        EXPECT_EQ(fake->m_request, request());
        EXPECT_EQ(fake->m_pipelining, c.pipelining) << c.flags;
        EXPECT_EQ(fake->m_useProxySettings, c.useProxySettings) << c.flags;
        EXPECT_EQ(fake->m_validatesCertificates, c.validates) << c.flags;
    }
    EXPECT_EQ(nMake<FakeSystemConnection>()->setTargetAddress(nullptr), -1) << "the base cannot honour it";
}

} // namespace
