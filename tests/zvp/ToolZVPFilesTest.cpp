// zvtool zvp files against the Python ZVP server's FILE model over a temporary folder, through the full
// handshake: every operation against the file system, reversed replies, and the hostile replies.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPFilesToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPFilesToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_files_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPFilesToolTest, ::testing::Values("operations", "reverse", "evil"));

} // namespace
