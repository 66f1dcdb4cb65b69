// zvtool rdp cliprdr against a Python cliprdr peer: the opening with and without server capabilities, short and
// long format names, copy and paste both ways through chunked PDUs, and hostile PDUs and chunks.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpChannelsToolTest, OpeningAndFormatNames)
{
    runInteropScript("tests/rdp/rdp_cliprdr_interop.py", "opening");
}

TEST(RdpChannelsToolTest, CopyAndPasteThroughChunks)
{
    runInteropScript("tests/rdp/rdp_cliprdr_interop.py", "paste");
}

TEST(RdpChannelsToolTest, HostilePdusAndChunks)
{
    runInteropScript("tests/rdp/rdp_cliprdr_interop.py", "hostile");
}

} // namespace
