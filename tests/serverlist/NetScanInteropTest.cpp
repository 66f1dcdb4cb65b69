// zvtool netenv and scan inside network namespaces that the script makes itself (a veth pair with
// the test hosts' addresses), compared with ip, nmap -sT, Xtigervnc, sshd and a Python AMT stand-in.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class NetScanToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(NetScanToolTest, AgreesWithTheSystemAndRealPeers)
{
    runInteropScript("tests/serverlist/netscan_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, NetScanToolTest,
    ::testing::Values("union", "safety", "ifaces", "arp", "watch", "ping", "ping_raw", "ports", "limit", "amt"));

} // namespace
