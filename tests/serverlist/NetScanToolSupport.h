// Helpers of the netenv and scan commands: JSON text and the namespace check that keeps scans
// off every network but loopback and the test's own namespaces.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "serverlist/netscan/NNetScanner.h"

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

inline bool sameFile(const char* first, const char* second, bool* known)
{
    struct stat one { };
    struct stat other { };
    *known = stat(first, &one) == 0 && stat(second, &other) == 0;
    return *known && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether this process lives in a network namespace other than that of PID 1. Where PID 1's
// namespace link may not be read, its per-namespace proc entries tell: each network namespace has
// its own inode for /proc/PID/net/dev. When neither can be told, the answer is no.
inline bool inPrivateNetworkNamespace()
{
    bool known = false;
    bool same = sameFile("/proc/self/ns/net", "/proc/1/ns/net", &known);
    if (!known)
        same = sameFile("/proc/self/net/dev", "/proc/1/net/dev", &known);
    return known && !same;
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

inline const std::map<std::string, uint32_t>& protocolNames()
{
    static const std::map<std::string, uint32_t> names = {
        { "rfb", NNetScannerService::kProtocolRFB },
        { "ssh", NNetScannerService::kProtocolSSH },
        { "rdp", NNetScannerService::kProtocolRDP },
        { "ard", NNetScannerService::kProtocolARD },
        { "amt", NNetScannerService::kProtocolAMT },
    };
    return names;
}

inline std::string protocolName(uint32_t protocol)
{
    for (const auto& [name, value] : protocolNames()) {
        if (value == protocol)
            return name;
    }
    return std::to_string(protocol);
}

inline std::string txtJSON(const NDictionary* record)
{
    if (record == nullptr)
        return "null";
    NSmartPtr<NString> text = NJSON::stringFromObject(record);
    return text ? utf8(text) : "null";
}

// With online, the host's online mark is given as well.
inline std::string hostJSON(NNetScannerServer* host, bool online = false)
{
    std::string text = "{\"name\": " + jsonStringOrNull(host->name())
        + ", \"addresses\": " + addressesJSON(host->addresses())
        + ", \"netbios\": " + jsonStringOrNull(host->netbiosName()) + ", \"services\": [";
    NSmartPtr<NMutableArray> services = host->services();
    for (uint64_t i = 0; i < services->count(); ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i));
        auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(service);
        text += std::string(i > 0 ? ", " : "") + "{\"protocol\": " + jsonString(protocolName(service->protocol()))
            + ", \"port\": " + std::to_string(service->port()) + ", \"valid\": "
            + (service->isValid() ? "true" : "false") + ", \"major\": " + std::to_string(rfb ? rfb->major() : 0)
            + ", \"minor\": " + std::to_string(rfb ? rfb->minor() : 0) + ", \"serviceName\": "
            + jsonStringOrNull(service->serviceName()) + ", \"txt\": " + txtJSON(service->txtRecord()) + "}";
    }
    return text + "]" + (online ? std::string(", \"online\": ") + (host->isOnline() ? "true" : "false") : "") + "}";
}

// A service in the JSON form of the scan commands: protocol (name or number), port, valid, major,
// minor, serviceName, txt.
inline NSmartPtr<NNetScannerService> serviceFromJSON(const NDictionary* item)
{
    uint32_t protocol = 0;
    NSmartPtr<NObject> value = item->objectForKey(NSTR("protocol"));
    if (auto* name = queryInterfaceAs<NString>(value.get())) {
        auto found = protocolNames().find(utf8(name));
        if (found == protocolNames().end())
            return nullptr;
        protocol = found->second;
    } else if (auto* number = queryInterfaceAs<NNumber>(value.get())) {
        protocol = number->unsignedIntValue();
    } else {
        return nullptr;
    }
    NSmartPtr<NNumber> port = item->numberForKey(NSTR("port"));
    NSmartPtr<NNetScannerService> service = NNetScannerService::create(protocol, port ? port->int64Value() : -1,
        item->boolForKey(NSTR("valid")), static_cast<uint32_t>(item->intForKey(NSTR("major"))),
        static_cast<uint32_t>(item->intForKey(NSTR("minor"))));
    service->setServiceName(item->stringForKey(NSTR("serviceName")));
    service->setTxtRecord(item->dictionaryForKey(NSTR("txt")));
    return service;
}

// A host: name and/or numeric addresses, netbios, services; null when neither name nor address.
inline NSmartPtr<NNetScannerServer> hostFromJSON(const NDictionary* item)
{
    NSmartPtr<NString> name = item->stringForKey(NSTR("name"));
    NSmartPtr<NArray> texts = item->arrayForKey(NSTR("addresses"));
    NSmartPtr<NMutableArray> addresses = NMutableArray::array();
    for (uint64_t i = 0; texts && i < texts->count(); ++i) {
        auto* text = queryInterfaceAs<NString>(texts->rawObjectAtIndex(i));
        NSmartPtr<NSocketAddress> address = text ? NSocketAddress::addressWithString(text) : nullptr;
        if (!address)
            return nullptr;
        addresses->addObject(address);
    }
    if (!name && addresses->count() == 0)
        return nullptr;
    NSmartPtr<NNetScannerServer> host
        = addresses->count() > 0 ? nMake<NNetScannerServer>(addresses.get()) : nMake<NNetScannerServer>(name.get());
    host->setName(name);
    host->setNetbiosName(item->stringForKey(NSTR("netbios")));
    NSmartPtr<NArray> services = item->arrayForKey(NSTR("services"));
    for (uint64_t i = 0; services && i < services->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(services->rawObjectAtIndex(i));
        NSmartPtr<NNetScannerService> service = entry ? serviceFromJSON(entry) : nullptr;
        if (!service)
            return nullptr;
        host->addService(service);
    }
    return host;
}

} // namespace netscantool
