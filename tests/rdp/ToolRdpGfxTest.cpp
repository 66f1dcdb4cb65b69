// zvtool rdp rdp8 and rdp decode clear|alpha|progressive against Python encoders of RDP 8.0 bulk data, ClearCodec
// frames, alpha updates and progressive passes.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolRdpGfxTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolRdpGfxTest, AgreesWithEncoders)
{
    runInteropScript("tests/rdp/rdp_gfx_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRdpGfxTest,
    ::testing::Values("rdp8", "clear", "alpha", "progressive", "progressive-coefficients", "usage"));

} // namespace
