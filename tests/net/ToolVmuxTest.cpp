// zvtool's virtual-connection commands against a frame peer written in Python from the frame table,
// and Wake-on-LAN against Debian's wakeonlan inside a network namespace of the script's own.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolVmuxTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolVmuxTest, AgreesWithTheIndependentPeer)
{
    runInteropScript("tests/net/vmux_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolVmuxTest, ::testing::Values("server", "client", "wol"));

} // namespace
