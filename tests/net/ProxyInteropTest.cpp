// zvtool's proxy commands against real proxies (tinyproxy, microsocks, dante) and scripted Python
// proxies, with target names from a hosts file inside a namespace of the test's own.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class ProxyInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(ProxyInteropTest, AgreesWithRealProxies)
{
    runInteropScript("tests/net/proxy_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, ProxyInteropTest,
    ::testing::Values("settings", "tinyproxy", "microsocks", "dante", "scripted"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
