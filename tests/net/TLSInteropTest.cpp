// The zvtool tls commands against openssl s_server and s_client, Python's ssl module and gnutls-serv,
// and certificate accessors and trust verdicts against openssl's own answers.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/SocketTestSupport.h"

namespace {

class TLSInteropTest : public ::testing::TestWithParam<const char*> { };

TEST_P(TLSInteropTest, AgreesWithRealPeers)
{
    runInteropScript("tests/net/tls_interop.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peers, TLSInteropTest,
    ::testing::Values("s_server", "s_client", "python", "gnutls", "cert", "trust"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
