// zvtool rdp connect --sound-out against xrdp with a session: chansrv's SNDC_FORMATS answered with the PCM formats
// the output plays, QUALITYMODE from wVersion 6 on, training echoed.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

TEST(RdpSoundInteropTest, ChansrvFormatsAndTraining)
{
    runInteropScript("tests/rdp/rdp_sound_interop.py", "xrdp");
}

} // namespace
