// zvtool scan nearby inside network namespaces that the script makes itself: the unified scanner
// against nmbd, Python NetBIOS, RFB and RDP listeners and a public link that must stay silent, and
// its Bonjour member against avahi-daemon with avahi-publish.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class NearbyToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(NearbyToolTest, AgreesWithRealPeers)
{
    runInteropScript("tests/serverlist/nearby_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, NearbyToolTest, ::testing::Values("tool", "unified", "bonjour"));

} // namespace
