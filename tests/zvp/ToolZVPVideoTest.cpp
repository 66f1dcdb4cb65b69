// zvtool zvp video against the Python ZVP server's VIDEO scripts: NVS and H.264 streams shown and
// acknowledged over the full handshake and the bare packet layer, the session's events and requests, and a
// recording played back to the same framebuffer.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPVideoToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPVideoToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_video_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPVideoToolTest,
    ::testing::Values("nvs-1.3", "nvs-bare", "nvs-twice-bare", "h264-playback-1.3", "events-bare"));

} // namespace
