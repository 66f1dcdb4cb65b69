// zvtool rdp bitmap decode against a Python model of the interleaved RLE codec and a planar encoder.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolRdpBitmapTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolRdpBitmapTest, AgreesWithModel)
{
    runInteropScript("tests/rdp/rdp_bitmap_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRdpBitmapTest, ::testing::Values("interleaved", "planar", "hostile", "usage"));

} // namespace
