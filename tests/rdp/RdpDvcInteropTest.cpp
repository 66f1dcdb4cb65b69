// zvtool rdp connect --trace drdynvc --dvc against xrdp: the capability answer, the display control channel
// accepted, unanswered and refused, and a channel that a program in the session opens, writes and closes through
// xrdp-chansrv.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpDvcInteropTest, CapabilitiesAndCreateAnswers)
{
    runInteropScript("tests/rdp/rdp_dvc_interop.py", "opening");
}

TEST(RdpDvcInteropTest, SessionChannelDataAndServerClose)
{
    runInteropScript("tests/rdp/rdp_dvc_interop.py", "close");
}

} // namespace
