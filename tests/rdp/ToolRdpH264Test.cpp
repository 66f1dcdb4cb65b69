// zvtool rdp decode h264 against Debian's ffmpeg: libx264 streams decoded by both, AVC444 rebuilt by PSNR.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolRdpH264Test : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolRdpH264Test, AgreesWithFfmpeg)
{
    runInteropScript("tests/rdp/rdp_h264_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRdpH264Test,
    ::testing::Values("avc420-baseline", "avc420-main", "avc420-openh264", "avc444", "avc444v2", "refusals"));

} // namespace
