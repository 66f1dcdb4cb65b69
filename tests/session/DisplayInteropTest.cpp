// zvtool display run against TigerVNC's Xvnc: the listed configuration against xrandr's, apply and restore, one
// reload after a burst of outside changes, and no display server at all.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class DisplayInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(DisplayInteropTest, AgreesWithXrandr)
{
    runInteropScript("tests/session/display_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayInteropTest, ::testing::Values("list", "apply", "watch", "nodisplay"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
