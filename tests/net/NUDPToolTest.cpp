// zvtool nudp listen and send through kernel loss, against fake peers that stay silent, refuse or
// flood, all built by Python's standard library from the wire layout.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class NUDPToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(NUDPToolTest, HoldsAgainstPythonPeers)
{
    runInteropScript("tests/net/nudp_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, NUDPToolTest, ::testing::Values("nft", "silent", "reject", "flood"));

} // namespace
