// The zvtool ssh commands against a loopback OpenSSH server: fingerprints against ssh-keygen's, methods,
// every authentication method and key format, host-key checks, channels and the tunnel.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class SSHInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(SSHInteropTest, AgreesWithOpenSSH)
{
    runInteropScript("tests/net/ssh_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, SSHInteropTest,
    ::testing::Values("fingerprint", "methods", "auth", "hostkey", "direct", "tunnel", "keycheck"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
