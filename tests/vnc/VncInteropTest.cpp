// zvtool vnc view against Xvnc and x11vnc on Xvfb: every encoding each server has, at 32 and 16
// bits, compared with the server's own screen; CopyRect, resizes, input, cut text and passwords.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class VncInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(VncInteropTest, AgreesWithTheServer)
{
    runInteropScript("tests/vnc/vnc_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VncInteropTest,
    ::testing::Values(
        "xvnc-encodings", "xvnc-copyrect", "xvnc-resize", "xvnc-input", "xvnc-cuttext", "xvnc-password", "x11vnc", "x11vnc-cuttext"));

} // namespace
