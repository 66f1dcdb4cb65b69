// zvtool api serve against curl and Python's http.client on loopback.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class RestAPIToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(RestAPIToolTest, AgreesWithRealClients)
{
    runInteropScript("tests/app/api_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Clients, RestAPIToolTest,
    ::testing::Values("routing", "reads", "writes", "actions", "gateways", "static", "listen", "zevolan"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
