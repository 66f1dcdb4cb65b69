// Cloud connections end to end through zvtool (gs connect, session connect of own-protocol and VNC
// computers), the gateway and Zurar doubles and an agent (the Python double or the racer's agent role), one
// scenario per case, each in a network namespace of its own.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class CloudE2ETest : public ::testing::TestWithParam<const char*> { };

TEST_P(CloudE2ETest, Scenario)
{
    runInteropScript("tests/cloud/cloud_e2e.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudE2ETest, ::testing::Values("tunnel-tcp", "nudp", "zvp", "vnc"));

} // namespace
