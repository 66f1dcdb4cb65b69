// zvtool app run's server and menu actions against the test gateway and Xvnc.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ServerActionsToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ServerActionsToolTest, AgreesWithThePeer)
{
    runInteropScript("tests/app/actions_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerActionsToolTest, ::testing::Values("cloud", "vnc"));

} // namespace
