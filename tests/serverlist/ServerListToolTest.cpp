// zvtool serverlist run driven by Python: computers, names, groups, views and forms with plistlib
// reading the files; and a group scan inside a network namespace against Xtigervnc and a listener.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ServerListToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ServerListToolTest, AgreesWithRealPeers)
{
    runInteropScript("tests/serverlist/serverlist_tool.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerListToolTest, ::testing::Values("tool", "scan"));

} // namespace
