#include <mutex>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "serverlist/netscan/NNetScanner.h"

NNetScannerBonjour::NNetScannerBonjour()
    : m_serviceTypes(NArray::arrayWithObjects2(NSTR("_rfb._tcp"), NSTR("_ssh._tcp")))
{
}

namespace {

std::mutex gSuffixMutex;
// The cloud service's own suffix until the application says otherwise.
NSmartPtr<NString> gCloudDomainSuffix;

} // namespace

NSmartPtr<NString> NNetScannerBonjour::cloudDomainSuffix()
{
    std::lock_guard<std::mutex> lock(gSuffixMutex);
    return gCloudDomainSuffix ? gCloudDomainSuffix : NSmartPtr<NString>(NSTR(".cloud.zevolan"));
}

void NNetScannerBonjour::setCloudDomainSuffix(NString* suffix)
{
    std::lock_guard<std::mutex> lock(gSuffixMutex);
    gCloudDomainSuffix = suffix;
}

NSmartPtr<NNetScannerBonjour> NNetScannerBonjour::create()
{
    const uint64_t count = NClassFactory::shared()->implementationCount(kNClassFactoryById, kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NNetScannerBonjour> scanner = NClassFactory::create<NNetScannerBonjour>(i);
        if (scanner && scanner->isAvailable())
            return scanner;
    }
    return NClassFactory::create<NNetScannerBonjour>();
}

int32_t NNetScannerBonjour::protocolForType(const NString* type)
{
    if (type == nullptr || type->UTF8String() == nullptr)
        return -1;
    std::string text = type->UTF8String();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    static const std::pair<const char*, int32_t> kTypes[] = {
        { "_rfb._tcp", NNetScannerService::kProtocolRFB },
        { "_ssh._tcp", NNetScannerService::kProtocolSSH },
        { "_net-assistant._udp", NNetScannerService::kProtocolARD },
        { "_redarezedizi._tcp", NNetScannerService::kProtocolAgent },
        { "_omra._tcp", NNetScannerService::kProtocolOMRATCP },
        { "_omra._udp", NNetScannerService::kProtocolOMRAUDP },
    };
    for (const auto& [name, protocol] : kTypes) {
        if (text == name)
            return protocol;
    }
    return -1;
}

NSmartPtr<NMutableDictionary> NNetScannerBonjour::parseTXTRecord(const uint8_t* bytes, uint64_t length)
{
    if (bytes == nullptr || length <= 1)
        return nullptr;
    NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
    uint64_t offset = 0;
    while (offset < length) {
        const uint64_t size = bytes[offset++];
        if (size > length - offset)
            break;
        const auto* start = reinterpret_cast<const char*>(bytes + offset);
        std::string text(start, static_cast<size_t>(size));
        offset += size;
        const size_t equals = text.find('=');
        if (equals == std::string::npos || text.find('=', equals + 1) != std::string::npos)
            continue;
        // Strings that are not UTF-8 give no text and are skipped.
        NSmartPtr<NString> key = NString::stringWithBytes(start, equals, kNStringEncodingUTF8);
        NSmartPtr<NString> value
            = NString::stringWithBytes(start + equals + 1, text.size() - equals - 1, kNStringEncodingUTF8);
        if (!key || !value)
            continue;
        record->setObject(value, key);
    }
    return record;
}
