// zvtool's HTTP exchange commands against nginx and Python's standard library.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class ExchangeInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ExchangeInteropTest, AgreesWithRealServers)
{
    runInteropScript("tests/http/exchange_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, ExchangeInteropTest, ::testing::Values("nginx", "https", "silent", "cookies", "stdlib"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
