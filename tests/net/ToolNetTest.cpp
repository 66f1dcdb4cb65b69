// The zvtool commands of name resolution, the connector and the relays against Python peers;
// names come from a hosts file inside a namespace of the test's own.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolNetTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolNetTest, AgreesWithPythonPeers)
{
    runInteropScript("tests/net/net_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolNetTest, ::testing::Values("names", "relay", "udp-echo"), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name)
        c = c == '-' ? '_' : c;
    return name;
});

} // namespace
