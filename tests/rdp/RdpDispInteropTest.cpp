// zvtool rdp session --layout against xrdp in front of an Xorg session on xorgxrdp: the monitor layout resizes
// the X screen, and the client's framebuffer follows the reactivation.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpDispInteropTest, LayoutResizesTheXScreenAndTheFramebuffer)
{
    runInteropScript("tests/rdp/rdp_disp_interop.py", "resize");
}

} // namespace
