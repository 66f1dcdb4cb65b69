// zvtool rdp session --get-clipboard and --set-clipboard against xrdp with its chansrv over Xvnc: text with
// non-ASCII characters and an HTML fragment both ways, seen and set on the X side with xclip.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpClipboardInteropTest, TextBothWays)
{
    runInteropScript("tests/rdp/rdp_clipboard_interop.py", "text");
}

TEST(RdpClipboardInteropTest, HtmlBothWays)
{
    runInteropScript("tests/rdp/rdp_clipboard_interop.py", "html");
}

} // namespace
