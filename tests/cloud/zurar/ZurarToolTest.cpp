// zvtool zurar against the Python doubles, one scenario per case.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

class ZurarToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZurarToolTest, Scenario)
{
    runInteropScript("tests/cloud/zurar/zurar_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZurarToolTest, ::testing::Values("proto", "checkblock", "peerinfo", "discover", "punch", "natpunch"));
