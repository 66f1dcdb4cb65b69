// zvtool zvp input and zvp printer against the Python ZVP server's INPUT and PRINTER models, over the
// full handshake in both framings and over the bare packet layer.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPChannelsToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPChannelsToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_channels_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPChannelsToolTest,
    ::testing::Values("input-1.3", "input-legacy", "input-bare", "input-gating-bare", "printer-1.3", "printer-legacy",
        "printer-bare", "printer-failures-bare"));

} // namespace
