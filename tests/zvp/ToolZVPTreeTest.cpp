// zvtool zvp files tree transfers against the Python ZVP server over temporary folders, through the full
// handshake: trees both ways equal to their source, and every hostile tree refused without writing outside;
// and zvtool files local, stats, status and valid against find over the same tree.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ZVPTreeToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ZVPTreeToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/zvp/zvp_tree_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ZVPTreeToolTest, ::testing::Values("send", "receive", "evil", "local"));

} // namespace
