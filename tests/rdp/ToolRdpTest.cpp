// zvtool rdp against Python's hashlib, hmac, base64 and codecs and openssl's dgst, enc and asn1parse.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolRdpTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolRdpTest, AgreesWithTheIndependentPeer)
{
    runInteropScript("tests/rdp/rdp_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRdpTest,
    ::testing::Values("hash", "hmac", "rc4", "des3", "rsa", "utf16", "base64", "tsrequest", "tscredentials", "usage"));

} // namespace
