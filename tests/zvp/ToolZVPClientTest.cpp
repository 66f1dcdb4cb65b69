// zvtool's probe and relay commands against the project's Python ZVP server and socat.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPClientToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPClientToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_client_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPClientToolTest,
    ::testing::Values("probe-legacy", "probe-1.3", "probe-failures", "probe-sessions", "probe-keepalive", "relay"));

} // namespace
