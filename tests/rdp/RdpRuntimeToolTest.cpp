// zvtool rdp's runtime commands against Python's datetime, fnmatch and struct.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class RdpRuntimeToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RdpRuntimeToolTest, AgreesWithTheIndependentReference)
{
    runInteropScript("tests/rdp/rdp_runtime_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RdpRuntimeToolTest, ::testing::Values("filetime", "find", "pcap", "hashtable", "wait", "pool", "usage"));

} // namespace
