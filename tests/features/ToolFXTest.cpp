// zvtool fx task against the Python ZVP server's FILE model over temporary trees (every task kind, trees both
// ways checked with diff -r) and on the local side against find.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class FXToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(FXToolTest, AgreesWithThePythonServer)
{
    runInteropScript("tests/features/fx_task_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, FXToolTest, ::testing::Values("operations", "send", "receive", "local"));

} // namespace
