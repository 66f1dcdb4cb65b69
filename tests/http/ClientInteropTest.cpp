// zvtool's HTTP client commands against Python's http.server, nginx and apache2, with curl beside.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class ClientInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ClientInteropTest, AgreesWithRealServers)
{
    runInteropScript("tests/http/client_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, ClientInteropTest,
    ::testing::Values("redirects", "auth", "apache", "https", "loader", "download", "authtool"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
