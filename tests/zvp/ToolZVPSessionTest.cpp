// zvtool session connect with fake channel clients against the project's Python ZVP server.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPSessionToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPSessionToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_session_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPSessionToolTest,
    ::testing::Values("auth", "reconnect", "token-refused", "session-change", "graceful", "failures"));

} // namespace
