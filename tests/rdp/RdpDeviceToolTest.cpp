// zvtool rdp rdpdr against the Python MS-RDPEFS server peer: a scripted session on a temporary share with nested
// folders, links and both normalisation forms of names; the printers of a throwaway cupsd and a job it receives;
// printers without any CUPS server; zvtool rdp session sharing a folder with xrdp, whose chansrv mounts it with FUSE.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpDeviceToolTest, SharedFolderScript)
{
    runInteropScript("tests/rdp/rdp_rdpdr_interop.py", "script");
}

TEST(RdpDeviceToolTest, PrintJobReachesCups)
{
    runInteropScript("tests/rdp/rdp_rdpdr_interop.py", "printing");
}

TEST(RdpDeviceToolTest, XrdpDriveThroughChansrv)
{
    runInteropScript("tests/rdp/rdp_rdpdr_interop.py", "xrdp");
}

TEST(RdpDeviceToolTest, NoCupsServerNoPrinters)
{
    runInteropScript("tests/rdp/rdp_rdpdr_interop.py", "no-cups");
}

} // namespace
