// zvtool rdp connect through the whole connection sequence against xrdp and Python servers.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class RdpConnectionInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RdpConnectionInteropTest, AgreesWithThePeer)
{
    runInteropScript("tests/rdp/rdp_connection_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, RdpConnectionInteropTest, ::testing::Values("xrdp", "python"));

} // namespace
