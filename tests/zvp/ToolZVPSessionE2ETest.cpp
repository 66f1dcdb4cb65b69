// zvtool session connect with the real channel clients against the project's Python ZVP server.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPSessionEndToEndTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPSessionEndToEndTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_session_e2e_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPSessionEndToEndTest,
    ::testing::Values("picture", "input", "info", "settings", "screen", "resized", "record", "clipboard", "displays",
        "reconnect", "printing"));

} // namespace
