// zvtool's audio codecs against opus-tools and ffmpeg.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ToolAudioCodecsTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolAudioCodecsTest, AgreesWithThePeers)
{
    runInteropScript("tests/media/audio_codecs_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolAudioCodecsTest, ::testing::Values("opus", "aac", "mp3", "refusals"));

} // namespace
