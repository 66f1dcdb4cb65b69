// zvtool rdp connect with updates and input, and zvtool rdp bulk, against xrdp, Xvnc and the tests' encoder.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class RdpUpdatesInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RdpUpdatesInteropTest, AgreesWithThePeer)
{
    runInteropScript("tests/rdp/rdp_updates_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RdpUpdatesInteropTest, ::testing::Values("bulk", "rdp6", "python", "xrdp", "xrdp-compressed", "xvnc"));

} // namespace
