// zvtool rdp uuid against Python's uuid module, and zvtool rdp connect --gateway through a Python RD Gateway
// (its NTLM acceptor is gss-ntlmssp) to xrdp and to a CredSSP server, with the gateway's failure switches.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class RdpGatewayInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RdpGatewayInteropTest, AgreesWithThePeer)
{
    runInteropScript("tests/rdp/rdp_gateway_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, RdpGatewayInteropTest, ::testing::Values("uuid", "xrdp", "nla", "failures"));

} // namespace
