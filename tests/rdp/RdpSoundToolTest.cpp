// zvtool rdp chan's sound channels against PDUs laid out from the sound documents, with fake devices on the fake
// clock, and against a throwaway PulseAudio daemon: a played wave recorded from the null sink, a fed sine captured.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpSoundToolTest, OutputChannelOnFakes)
{
    runInteropScript("tests/rdp/rdp_sound_interop.py", "sound");
}

TEST(RdpSoundToolTest, MicrophoneChannelOnFakes)
{
    runInteropScript("tests/rdp/rdp_sound_interop.py", "mic");
}

TEST(RdpSoundToolTest, WavePlayedIntoPulseAudio)
{
    runInteropScript("tests/rdp/rdp_sound_interop.py", "pulse-play");
}

// The start of a stream sent at once reaches a null sink's monitor while the sink renders ahead.
TEST(RdpSoundToolTest, StreamStartHeardOnASinkRenderingAhead)
{
    runInteropScript("tests/rdp/rdp_sound_interop.py", "pulse-start");
}

TEST(RdpSoundToolTest, MicrophoneFromPulseAudio)
{
    runInteropScript("tests/rdp/rdp_sound_interop.py", "pulse-mic");
}

} // namespace
