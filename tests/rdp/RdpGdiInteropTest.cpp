// zvtool rdp connect --png against xrdp's login screen with a test logo, at every colour depth.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpGdiInteropTest, LoginScreenAtEveryDepth)
{
    runInteropScript("tests/rdp/rdp_login_interop.py", "login");
}

} // namespace
