// zvtool rdp connect and rdp cert against xrdp, Python servers and openssl-made certificates.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class RdpTransportInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RdpTransportInteropTest, AgreesWithThePeer)
{
    runInteropScript("tests/rdp/rdp_transport_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, RdpTransportInteropTest, ::testing::Values("xrdp", "python", "cert", "usage"));

} // namespace
