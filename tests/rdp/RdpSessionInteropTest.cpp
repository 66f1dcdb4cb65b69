// zvtool rdp session (the registry's RDPConnection) against xrdp in front of Xvnc running an xterm: logon, the
// first frame and typed text, typing with every keyboard mode and the layout in the core data, pictures at 16, 24
// and 32 bits against the Xvnc display, both wheels, the certificate store, the idle limit and a dropped
// connection, and session connect.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpSessionInteropTest, LogonFrameAndTypedText)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "logon");
}

TEST(RdpSessionInteropTest, TypedTextArrivesExactlyInEveryKeyboardMode)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "typing");
}

TEST(RdpSessionInteropTest, PicturesEqualTheServersScreenAtEveryDepth)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "pictures");
}

TEST(RdpSessionInteropTest, WheelTurnsReachTheServerBothWays)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "wheel");
}

TEST(RdpSessionInteropTest, CertificatesAskedStoredAndChanged)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "certs");
}

TEST(RdpSessionInteropTest, IdleLimitAndDroppedConnection)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "limits");
}

TEST(RdpSessionInteropTest, NlaHandsTheCredentialsToCredSSP)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "nla");
}

TEST(RdpSessionInteropTest, SessionConnectDrivesTheSameObject)
{
    runInteropScript("tests/rdp/rdp_session_interop.py", "tool");
}

} // namespace
