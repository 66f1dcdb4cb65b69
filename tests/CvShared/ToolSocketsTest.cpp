// The zvtool socket commands against peers from Python's standard library on loopback.
#include <gtest/gtest.h>
#include <string>

#include "SocketTestSupport.h"

namespace {

class ToolSocketsTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ToolSocketsTest, AgreesWithPythonPeers)
{
    runInteropScript("tests/CvShared/socket_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolSocketsTest,
    ::testing::Values("addr", "connect", "connect-failures", "listen", "udp", "poll-read"), [](const auto& info) {
        std::string name = info.param;
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

} // namespace
