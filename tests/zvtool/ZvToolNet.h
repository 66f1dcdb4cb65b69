// Helpers shared by the network commands of zvtool: endpoint arguments and blocking transfers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace zvtool {

// "A.B.C.D:PORT", "[V6]:PORT" or "unix:PATH"; null for anything else.
inline NSmartPtr<NSocketEndpoint> parseEndpoint(const std::string& text)
{
    if (text.rfind("unix:", 0) == 0 && text.size() > 5)
        return NSocketEndpoint::createUnix(NString::stringWithUTF8String(text.c_str() + 5));
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return nullptr;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return nullptr;
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string::npos)
            return nullptr;
    } else if (host.find(':') != std::string::npos) {
        return nullptr; // an IPv6 address needs its brackets
    }
    int64_t port = 0;
    if (!parseInteger(text.substr(colon + 1), 0, 65535, port))
        return nullptr;
    return NSocketEndpoint::createWithString(NString::stringWithUTF8String(host.c_str()), port);
}

inline constexpr const char* kEndpointForms = "endpoints are A.B.C.D:PORT, [V6]:PORT or unix:PATH";

// A listening socket bound to the endpoint, announced on standard output as "listening L" with its
// real port; null with the failure in *error.
inline NSmartPtr<NServerSocket> listenAndAnnounce(const NSocketEndpoint* endpoint, int32_t backlog, int32_t* error)
{
    NSmartPtr<NServerSocket> server = NServerSocket::createBound(endpoint, true);
    *error = server ? server->listen(backlog) : kNResultSocketAddressInUse;
    if (*error < 0)
        return nullptr;
    NSmartPtr<NSocketEndpoint> local = server->localEndpoint();
    NSmartPtr<NString> text = local ? local->description() : nullptr;
    std::printf("listening %s\n", text && text->UTF8String() ? text->UTF8String() : "-");
    std::fflush(stdout);
    return server;
}

// The socket kind for an endpoint: local stream or TCP of the address's family.
inline NSmartPtr<NSocket> streamSocketFor(const NSocketEndpoint* endpoint)
{
    uint32_t family = endpoint->address()->family();
    return family == NSocketAddress::kFamilyLocal ? NSocket::createLocalStream() : NSocket::createTCP(family);
}

inline std::string describe(const NObject* object)
{
    if (object == nullptr)
        return "-";
    NSmartPtr<NString> text = object->description();
    return text && text->UTF8String() ? text->UTF8String() : "";
}

inline std::string hexOf(const void* bytes, uint64_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (uint64_t i = 0; i < length; ++i) {
        uint8_t byte = static_cast<const uint8_t*>(bytes)[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The SHA-256 of the bytes in lower-case hex.
inline std::string sha256Hex(const void* bytes, uint64_t length)
{
    NSmartPtr<NData> digest = NSHA::sha256OfBytes(bytes, length);
    return hexOf(digest->bytes(), digest->length());
}

// Writes every byte, waiting for room; 0 or the failure.
inline int32_t sendAll(NSocket* socket, const void* bytes, uint64_t length, double timeout)
{
    auto* cursor = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        uint64_t sent = 0;
        int32_t result = socket->sendTo(cursor, length, &sent, nullptr);
        if (result == kNResultSocketInProgress) {
            result = socket->pollWriteWithTimeout(timeout);
            if (result == kNResultSocketInProgress)
                return kNResultTimeout;
            if (result < 0)
                return result;
            continue;
        }
        if (result < 0)
            return result;
        cursor += sent;
        length -= sent;
    }
    return kNResultOK;
}

} // namespace zvtool
