// zvtool's WebSocket client against the websockets library, tinyproxy and scripted bad handshakes.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class WebSocketInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(WebSocketInteropTest, AgreesWithRealPeers)
{
    runInteropScript("tests/http/ws_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, WebSocketInteropTest, ::testing::Values("echo", "wss", "proxy", "frames", "handshake"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
