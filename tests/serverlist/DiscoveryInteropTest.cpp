// zvtool scan netbios, subnet and bonjour inside network namespaces that the script makes itself,
// against nmbd, Python NetBIOS and RFB peers, and avahi-daemon with avahi-publish and avahi-browse.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class DiscoveryToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(DiscoveryToolTest, AgreesWithRealPeers)
{
    runInteropScript("tests/serverlist/discovery_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryToolTest, ::testing::Values("safety", "netbios", "subnet", "bonjour"));

} // namespace
