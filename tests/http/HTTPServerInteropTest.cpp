// zvtool http serve against curl, openssl s_client and the websockets library's client.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class HTTPServerInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(HTTPServerInteropTest, AgreesWithRealPeers)
{
    runInteropScript("tests/http/ws_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, HTTPServerInteropTest, ::testing::Values("server", "token", "tls", "upgrade"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
