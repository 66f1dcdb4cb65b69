// Helpers of the netenv and scan commands: JSON text and the namespace check that keeps scans
// off every network but loopback and the test's own namespaces.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "CvShared/NArray.h"
#include "CvShared/NData.h"
#include "CvShared/NSocketAddress.h"
#include "CvShared/NString.h"

namespace netscantool {

inline std::string utf8(const NString* text)
{
    return text != nullptr && text->UTF8String() != nullptr ? text->UTF8String() : "";
}

inline std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string jsonStringOrNull(const NString* text)
{
    return text ? jsonString(utf8(text)) : "null";
}

inline std::string macText(const NData* mac)
{
    std::string text;
    for (uint64_t i = 0; mac != nullptr && i < mac->length(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02x", i > 0 ? ":" : "", mac->bytes()[i]);
        text += pair;
    }
    return text;
}

inline std::string addressesJSON(const NArray* addresses)
{
    std::string text = "[";
    for (uint64_t i = 0; addresses != nullptr && i < addresses->count(); ++i) {
        auto* address = queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(i));
        text += (i > 0 ? ", " : "") + jsonString(address ? utf8(address->stringValue()) : "");
    }
    return text + "]";
}

// Whether this process lives in a network namespace other than that of PID 1. When that cannot
// be told, the answer is no.
inline bool inPrivateNetworkNamespace()
{
    struct stat own { };
    struct stat first { };
    if (stat("/proc/self/ns/net", &own) != 0 || stat("/proc/1/ns/net", &first) != 0)
        return false;
    return own.st_dev != first.st_dev || own.st_ino != first.st_ino;
}

// Loopback is the only place a scan may go from the machine's own namespace.
inline bool isLoopbackTarget(const NSocketAddress* address)
{
    if (address->family() == NSocketAddress::kFamilyIPv4)
        return (address->ipv4HostOrder() >> 24) == 127;
    return address->isLoopback();
}

inline constexpr int kNeedsNamespaceStatus = 3;

// 0 when every target may be sent to; else prints the refusal and returns 3.
template <class Addresses> int refuseOutsideLoopback(const Addresses& targets)
{
    bool outside = false;
    for (const auto& address : targets)
        outside = outside || !isLoopbackTarget(address.get());
    if (!outside || inPrivateNetworkNamespace())
        return 0;
    std::fprintf(stderr, "zvtool: scanning needs a private network namespace\n");
    return kNeedsNamespaceStatus;
}

} // namespace netscantool
