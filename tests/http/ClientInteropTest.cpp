// zvtool's HTTP client commands against Python's http.server, nginx and apache2, with curl beside:
// the same cases for the own-socket client and for the libcurl system loader.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class ClientInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ClientInteropTest, AgreesWithRealServers)
{
    runInteropScript("tests/http/client_interop.py", GetParam());
}

// "CASE VIA": the script's case and the connection it runs through. Digest at apache2 and the
// header arithmetic of "http auth" concern the own client alone.
INSTANTIATE_TEST_SUITE_P(Peers, ClientInteropTest,
    ::testing::Values("redirects own", "redirects system", "auth own", "auth system", "https own", "https system",
        "loader own", "loader system", "download own", "download system", "apache own", "authtool own"),
    [](const auto& info) {
        std::string name = info.param;
        name[name.find(' ')] = '_';
        return name;
    });

} // namespace
