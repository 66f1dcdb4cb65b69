// zvtool's raw converter and H.264 codecs against ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolMediaCodecsTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolMediaCodecsTest, AgreesWithFFmpeg)
{
    runInteropScript("tests/media/media_codecs_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolMediaCodecsTest, ::testing::Values("raw", "baseline", "main", "limits", "encode", "caps"));

} // namespace
