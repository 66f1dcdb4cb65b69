// zvtool audio against a PulseAudio daemon that the script starts, with pactl and parec as the other side.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class AudioInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(AudioInteropTest, AgreesWithTheSoundServer)
{
    runInteropScript("tests/media/audio_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioInteropTest, ::testing::Values("devices", "defaults", "events", "play", "record", "convert", "sim"));

} // namespace
