// zvtool chat run and two chat live users against the Python test gateway's chat service.
#include <gtest/gtest.h>

#include "CvShared/SocketTestSupport.h"

namespace {

class ChatToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ChatToolTest, AgreesWithTheTestGateway)
{
    runInteropScript("tests/features/chat_tool.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChatToolTest, ::testing::Values("run", "live"));

} // namespace
