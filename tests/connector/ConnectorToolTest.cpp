// zvtool's connector commands against real peers: sshd for the SSH tunnel connector, socat targets,
// microsocks as the system proxy, the Python ZVP server as the agent of the tunnel listener, and a
// network namespace for Wake-on-LAN and the own-screen guard.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ConnectorToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ConnectorToolTest, AgreesWithTheRealPeers)
{
    runInteropScript("tests/connector/connector_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectorToolTest, ::testing::Values("ssh", "namespace", "tunnel"));

} // namespace
