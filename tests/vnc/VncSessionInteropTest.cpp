// zvtool session connect for VNC computers against Xvnc: the security types, the picture and keys, clipboard
// text both ways, resizes and a reconnect after the server was killed.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class VncSessionInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(VncSessionInteropTest, AgreesWithXvnc)
{
    runInteropScript("tests/vnc/vnc_session_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VncSessionInteropTest,
    ::testing::Values(
        "security", "tlsplain", "logins", "picture-keys", "relay", "ssh", "cuttext", "resize", "reconnect"));

} // namespace
