// zvtool rdp disp and rdp window-orders against messages laid out from the display-control and remote-programs
// documents: caps and layouts, the window model's reports in order, hostile orders refused.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpRemoteAppToolTest, DisplayControlCapsAndLayouts)
{
    runInteropScript("tests/rdp/rdp_remote_app_tool.py", "disp");
}

TEST(RdpRemoteAppToolTest, WindowOrdersReportedInOrder)
{
    runInteropScript("tests/rdp/rdp_remote_app_tool.py", "orders");
}

TEST(RdpRemoteAppToolTest, HostileOrdersAreRefused)
{
    runInteropScript("tests/rdp/rdp_remote_app_tool.py", "hostile");
}

} // namespace
