// zvtool serverlist run against the Python test gateway over https on loopback: sign-in, the machine
// list and its long poll, the edits and their order, the chat transport, the web addresses and the
// refusal of plain http to another host.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ServerListCloudToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ServerListCloudToolTest, AgreesWithTheTestGateway)
{
    runInteropScript("tests/serverlist/serverlist_cloud.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerListCloudToolTest,
    ::testing::Values("signin", "client-timeout", "edits", "chat", "urls", "refusals", "login", "failures",
        "groups-from-account", "groups-to-account", "cloud-edit", "reset-passwords"));

} // namespace
