// zvtool rdp decode and rdp region against Python encoders of RemoteFX, NSCodec and planar bitmaps and a
// per-pixel region model.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolRdpCodecTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolRdpCodecTest, AgreesWithEncoders)
{
    runInteropScript("tests/rdp/rdp_codec_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRdpCodecTest, ::testing::Values("rfx", "nsc", "planar", "region", "connect", "usage"));

} // namespace
