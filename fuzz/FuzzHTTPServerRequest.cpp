// What a client sends the HTTP server before any handler sees it: the request as the server's reader
// parses it (in pieces, as it arrives), then the server's own checks of it: the loopback Host, the
// origin, the upgrade and the Basic credentials. Parsing in pieces decides as parsing at once does.
#include <algorithm>
#include <string>

#include "CvShared/core/NResult.h"
#include "fuzz/FuzzSupport.h"
#include "http/NHTTPAsyncServer.h"
#include "http/NHTTPMessage.h"
#include "http/NHTTPRequest.h"

namespace {

struct Verdict {
    int32_t result = 0;
    bool header = false;
    bool request = false;
    bool host = false;
    bool origin = false;
    bool upgrade = false;
    bool authorized = false;
    int64_t length = -1;
    bool operator==(const Verdict& other) const
    {
        return result == other.result && header == other.header && request == other.request && host == other.host
            && origin == other.origin && upgrade == other.upgrade && authorized == other.authorized
            && length == other.length;
    }
};

Verdict judge(const std::string& bytes, uint64_t chunk, int64_t port, bool secure)
{
    Verdict verdict;
    NSmartPtr<NHTTPMessage> message = NHTTPMessage::newRequestParser();
    for (uint64_t at = 0; at < bytes.size() && !message->isHeaderComplete(); at += chunk) {
        uint64_t length = std::min<uint64_t>(chunk, bytes.size() - at);
        uint64_t consumed = 0;
        verdict.result = message->appendBytes(bytes.data() + at, length, &consumed, NHTTPMessage::kHeaderOnly);
        if (verdict.result < 0)
            return verdict;
        ZV_FUZZ_CHECK(consumed <= length);
        if (consumed < length)
            break;
    }
    verdict.header = message->isHeaderComplete();
    if (!verdict.header)
        return verdict;
    NSmartPtr<NHTTPRequest> request = NHTTPRequest::requestWithMessage(message);
    verdict.request = request != nullptr;
    if (request == nullptr)
        return verdict;
    verdict.host = NHTTPAsyncServer::isLoopbackHost(request, port, secure);
    verdict.origin = NHTTPAsyncServer::isOwnOrigin(request, port, secure);
    verdict.upgrade = NHTTPAsyncServer::isUpgradeRequest(request);
    verdict.authorized = NHTTPAsyncServer::checkBasicAuthorization(request, NSTR("owner"), NSTR("s3cret"));
    verdict.length = request->header()->contentLength();
    if (verdict.upgrade) {
        NSmartPtr<NString> key = request->header()->valueForField(NSTR("Sec-WebSocket-Key"));
        ZV_FUZZ_CHECK(NHTTPAsyncServer::webSocketAcceptValue(key) != nullptr);
    }
    return verdict;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    uint64_t chunk = 1 + (choice & 0x1F);
    bool secure = (choice & 0x20) != 0;
    int64_t port = (choice & 0x40) != 0 ? 80 : 8443;
    std::string bytes(reinterpret_cast<const char*>(input.bytes), input.length);
    Verdict whole = judge(bytes, bytes.size() + 1, port, secure);
    Verdict pieces = judge(bytes, chunk, port, secure);
    // A line too long for one piece may still fit one read: the cap on unfinished lines depends on the split.
    if (whole.result != kNResultHTTPHeaderTooLong && pieces.result != kNResultHTTPHeaderTooLong)
        ZV_FUZZ_CHECK(whole == pieces);
    return 0;
}
