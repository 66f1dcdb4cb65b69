// zvtool media against the Python model of the tagged coder and the media coded forms, both ways.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolMediaTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolMediaTest, AgreesWithTheIndependentModel)
{
    runInteropScript("tests/media/media_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolMediaTest, ::testing::Values("type", "sample", "window", "rects", "queues", "h264", "annexb", "ffmpeg"));

} // namespace
