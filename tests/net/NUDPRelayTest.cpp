// 8 MB through a lossy relay that drops, duplicates, reorders and delays, with and without a key,
// while the relay checks every datagram against the wire layout; and 4 MB whose sender closes right
// after its last write.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

TEST(NUDPRelayTest, MovesEveryByteThroughLossDuplicatesReorderingAndDelay)
{
    runInteropScript("tests/net/nudp_interop.py", "relay 8");
}

TEST(NUDPRelayTest, ACloseRightAfterTheLastWriteStillDeliversEveryByte)
{
    runInteropScript("tests/net/nudp_interop.py", "closing 4");
}
