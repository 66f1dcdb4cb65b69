// zvtool's packet-layer and recording commands against a model of the packet layer written in Python
// from the packet and record tables, in both directions and both framings.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPToolTest, AgreesWithTheIndependentModel)
{
    runInteropScript("tests/zvp/zvp_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPToolTest,
    ::testing::Values("listen-legacy", "listen-1.3", "send-legacy", "send-1.3", "rec-check", "rec-synth", "rec-play",
        "limits"));

} // namespace
