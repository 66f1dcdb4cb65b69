// Two sessions run NLA at once: the one-time SSPI initialisation and the process-wide context-buffer list are
// reached from both threads.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "rdp/portability/ntlm.h"
#include "rdp/portability/sspi.h"

namespace {

// NEGOTIATE and a minimal CHALLENGE through the package, with package-information buffers held meanwhile.
bool oneExchange()
{
    sspi_GlobalInit();
    const SecurityFunctionTableA* table = InitSecurityInterfaceA();
    SecPkgInfoA* info = nullptr;
    if (table->QuerySecurityPackageInfoA("NTLM", &info) != SEC_E_OK)
        return false;
    std::u16string user = u"u", domain = u"d", password = u"p";
    SEC_WINNT_AUTH_IDENTITY identity
        = { user.data(), 1, domain.data(), 1, password.data(), 1, SEC_WINNT_AUTH_IDENTITY_UNICODE };
    CredHandle credentials;
    CtxtHandle context;
    sspi_SecureHandleInvalidate(&credentials);
    sspi_SecureHandleInvalidate(&context);
    table->AcquireCredentialsHandleA(
        nullptr, "NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr, nullptr, &credentials, nullptr);
    std::vector<uint8_t> room(2888);
    SecBuffer out = { uint32_t(room.size()), SECBUFFER_TOKEN, room.data() };
    SecBufferDesc outDesc = { 0, 1, &out };
    bool ok = table->InitializeSecurityContextA(&credentials, nullptr, "TERMSRV/h", ISC_REQ_CONFIDENTIALITY, 0, 0,
                  nullptr, 0, &context, &outDesc, nullptr, nullptr)
        == SEC_I_CONTINUE_NEEDED;
    std::vector<uint8_t> challenge = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0, 0x33,
        0x82, 0x8a, 0xe0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 48, 0, 0, 0, 0, 0, 0, 0 };
    SecBuffer in = { uint32_t(challenge.size()), SECBUFFER_TOKEN, challenge.data() };
    SecBufferDesc inDesc = { 0, 1, &in };
    out.cbBuffer = uint32_t(room.size());
    ok = ok
        && table->InitializeSecurityContextA(&credentials, &context, "TERMSRV/h", ISC_REQ_CONFIDENTIALITY, 0, 0,
               &inDesc, 0, &context, &outDesc, nullptr, nullptr)
            == SEC_I_COMPLETE_NEEDED;
    table->DeleteSecurityContext(&context);
    table->FreeCredentialsHandle(&credentials);
    table->FreeContextBuffer(info);
    return ok;
}

TEST(NlaThreadsTest, TwoSessionsAtOnce)
{
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (!oneExchange())
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sspi_ContextBufferCount(), 0u);
}

} // namespace
