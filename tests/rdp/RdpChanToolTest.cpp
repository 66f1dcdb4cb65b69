// zvtool rdp chan against PDUs laid out from the channel documents, read back by decoders in the script: dynamic
// channel creates, splits, reassembly and closes; touch frames; remote application orders both ways; usage errors.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpChanToolTest, DynamicChannels)
{
    runInteropScript("tests/rdp/rdp_chan_tool.py", "dvc");
}

TEST(RdpChanToolTest, TouchFrames)
{
    runInteropScript("tests/rdp/rdp_chan_tool.py", "touch");
}

TEST(RdpChanToolTest, RemoteApplicationOrders)
{
    runInteropScript("tests/rdp/rdp_chan_tool.py", "rail");
}

TEST(RdpChanToolTest, UsageErrors)
{
    runInteropScript("tests/rdp/rdp_chan_tool.py", "usage");
}

} // namespace
