// zvtool app run against Xvnc, the Python ZVP server, curl and Python's plistlib.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class DispatcherToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(DispatcherToolTest, AgreesWithThePeer)
{
    runInteropScript("tests/app/dispatcher_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatcherToolTest, ::testing::Values("sessions", "zvp", "webapi"));

} // namespace
