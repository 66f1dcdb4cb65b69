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

// "CASE VIA": the script's case and the connection it runs through. Two programs, so that each stays
// well inside the time-out on a loaded machine: this one for the own client (with Digest at apache2
// and the header arithmetic of "http auth"), the other for the system loader.
#ifdef ZV_SYSTEM_LOADER
INSTANTIATE_TEST_SUITE_P(Peers, ClientInteropTest,
    ::testing::Values("redirects system", "auth system", "https system", "loader system", "download system"),
#else
INSTANTIATE_TEST_SUITE_P(Peers, ClientInteropTest,
    ::testing::Values("redirects own", "auth own", "https own", "loader own", "download own", "apache own",
        "authtool own"),
#endif
    [](const auto& info) {
        std::string name = info.param;
        name[name.find(' ')] = '_';
        return name;
    });

} // namespace
