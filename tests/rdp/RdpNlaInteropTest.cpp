// zvtool rdp connect --until nla against a Python CredSSP server whose NTLM acceptor is gss-ntlmssp, and
// zvtool rdp ntlm-v2 against Python's hmac with openssl's MD4.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class RdpNlaInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RdpNlaInteropTest, AgreesWithThePeer)
{
    runInteropScript("tests/rdp/rdp_nla_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, RdpNlaInteropTest, ::testing::Values("versions", "failures", "ntlm-v2"));

} // namespace
