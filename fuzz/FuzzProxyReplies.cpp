// Replies of HTTP CONNECT and SOCKS 4/5 proxies. The first byte chooses the client, its credentials,
// the form of the handshake and how the source hands out the replies; the rest is what the proxy
// says. Whatever it says, a handshake ends once with a result, and the bytes it did not take stay in
// the stream, in order: a handshake never swallows the target's data.
#include <string>

#include "CvShared/threads/NRunLoop.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPProxyClient.h"
#include "net/NSocksProxyClient.h"
#include "tests/net/ProxyTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    static const char* const kTypes[] = { "https", "socks5", "socks4", "socks" };
    const char* type = kTypes[choice & 3];
    bool credentials = (choice & 4) != 0;
    bool async = (choice & 8) != 0;
    uint64_t chunk = 1 + (choice >> 4) * 3;
    std::string replies(reinterpret_cast<const char*>(input.bytes), input.length);

    NSmartPtr<NProxyClient> client;
    if (type[0] == 'h')
        client = nMake<NHTTPProxyClient>();
    else
        client = nMake<NSocksProxyClient>();
    proxytest::Handshake handshake(type, type[5] == '4' ? "127.0.0.5" : "target.test", 5900);
    if (credentials) {
        handshake.user = "alice";
        handshake.password = "pwd";
    }
    proxytest::Outcome outcome = proxytest::run(client, handshake, replies, chunk, async, false);
    ZV_FUZZ_CHECK(outcome.result <= 0);
    if (async)
        ZV_FUZZ_CHECK(outcome.completions == 1);
    if (outcome.result == 0)
        ZV_FUZZ_CHECK(outcome.rest.size() <= replies.size()
            && replies.compare(replies.size() - outcome.rest.size(), outcome.rest.size(), outcome.rest) == 0);
    return 0;
}
