// zvtool session open against Xvnc, the Python ZVP server and a recording file.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class SessionOpenToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(SessionOpenToolTest, AgreesWithThePeer)
{
    runInteropScript("tests/app/session_open_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionOpenToolTest, ::testing::Values("vnc", "vnc-password", "zvp", "playback"));

} // namespace
