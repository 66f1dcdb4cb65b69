// zvtool initdialog run against Xvnc, the Python own-protocol server and a listener that never answers.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class InitDialogToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(InitDialogToolTest, AgreesWithThePeer)
{
    runInteropScript("tests/app/initdialog_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, InitDialogToolTest, ::testing::Values("vnc", "vnc-password", "zvp", "silent"));

} // namespace
