// zvtool zvp sound against the Python ZVP server's SOUND model: Opus heard through a PulseAudio daemon of the
// test's own, PCM and AAC into WAV files, training, jitter, muting and a recording played back.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPSoundToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPSoundToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_sound_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZVPSoundToolTest, ::testing::Values("pulse", "codecs", "training", "muted", "recording"));

} // namespace
