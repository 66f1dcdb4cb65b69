// zvtool rdp connect --png against xrdp in front of Xvnc: the drawn screen equals the X server's own.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpSurfaceInteropTest, XvncScreenMatches)
{
    runInteropScript("tests/rdp/rdp_surface_interop.py", "xvnc");
}

} // namespace
