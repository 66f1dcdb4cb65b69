#include "cloud/zurar/ZVHyperPeerInfo.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NURL.h"

namespace {

constexpr const char kTag[] = "ZVHyperConn";

NSmartPtr<NSocketAddress> numericAddress(const NString* text)
{
    return text ? NSocketAddress::addressWithString(text) : nullptr;
}

bool sameString(const NString* a, const NString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}

} // namespace

ZVHyperPeerInfo::ZVHyperPeerInfo(const NString* proto, NSocketAddress* externalAddress, NSocketAddress* internalAddress,
    const NString* machineUID, const NString* hyperversion, const NArray* udpProtocols, const NString* clientInfo,
    const NArray* cryptMethods)
    : m_proto(const_cast<NString*>(proto))
    , m_externalAddress(externalAddress)
    , m_internalAddress(internalAddress)
    , m_machineUID(const_cast<NString*>(machineUID))
    , m_udpProtocols(const_cast<NArray*>(udpProtocols))
    , m_clientInfo(const_cast<NString*>(clientInfo))
    , m_cryptMethods(const_cast<NArray*>(cryptMethods))
{
    parseVersion(hyperversion, &m_versionMajor, &m_versionMinor);
}

NSmartPtr<ZVHyperPeerInfo> ZVHyperPeerInfo::withDictionary(const NDictionary* peerinfo)
{
    if (peerinfo == nullptr)
        return nullptr;
    return nMake<ZVHyperPeerInfo>(peerinfo->objectForKeyAs<NString>(NSTR("proto")).get(),
        numericAddress(peerinfo->objectForKeyAs<NString>(NSTR("external_ip"))).get(),
        numericAddress(peerinfo->objectForKeyAs<NString>(NSTR("internal_ip"))).get(),
        peerinfo->objectForKeyAs<NString>(NSTR("machineuid")).get(),
        peerinfo->objectForKeyAs<NString>(NSTR("hyperversion")).get(),
        peerinfo->objectForKeyAs<NArray>(NSTR("udp_protocols")).get(),
        peerinfo->objectForKeyAs<NString>(NSTR("clientinfo")).get(),
        peerinfo->objectForKeyAs<NArray>(NSTR("crypt_methods")).get());
}

void ZVHyperPeerInfo::parseVersion(const NString* text, int32_t* major, int32_t* minor)
{
    *major = 0;
    *minor = 0;
    if (text == nullptr)
        return;
    NSmartPtr<NMutableArray> parts = text->componentsSeparatedByString(NSTR("."));
    if (!parts || parts->count() != 2)
        return;
    auto* first = queryInterfaceAs<NString>(parts->objectAtIndex(0).get());
    auto* second = queryInterfaceAs<NString>(parts->objectAtIndex(1).get());
    *major = first ? first->intValue() : 0;
    *minor = second ? second->intValue() : 0;
}

bool ZVHyperPeerInfo::supportsNUDP() const
{
    return m_udpProtocols && m_udpProtocols->containsObject(NSTR("nudp"));
}

namespace ZVHyperPeer {

NSmartPtr<NMutableArray> interfaceAddresses()
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        uint64_t length = entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
            : entry->ifa_addr->sa_family == AF_INET6            ? sizeof(sockaddr_in6)
                                                                : 0;
        if (length == 0)
            continue;
        if (NSmartPtr<NSocketAddress> address = NSocketAddress::addressWithSockaddr(entry->ifa_addr, length, nullptr))
            result->addObject(address);
    }
    freeifaddrs(list);
    return result;
}

NSmartPtr<NMutableDictionary> clientInfo(const NString* machineUID, const NString* targetMachineUID,
    const NString* token, const NArray* interfaceAddresses, bool udpEnabled)
{
    NLog(kTag, nullptr, kNLogDebug, "preparing client info");
    NSmartPtr<NMutableDictionary> info = NMutableDictionary::dictionary();
    info->setOrRemoveObject(const_cast<NString*>(machineUID), NSTR("machineuid"));
    if (targetMachineUID)
        info->setObject(const_cast<NString*>(targetMachineUID), NSTR("targetmachineuid"));
    info->setOrRemoveObject(const_cast<NString*>(token), NSTR("token"));
    NSmartPtr<NMutableArray> addresses = NMutableArray::array();
    for (uint64_t i = 0; interfaceAddresses && i < interfaceAddresses->count(); ++i) {
        if (auto* address = queryInterfaceAs<NSocketAddress>(interfaceAddresses->objectAtIndex(i).get()))
            if (NSmartPtr<NString> text = address->stringValue())
                addresses->addObject(text);
    }
    info->setObject(addresses, NSTR("internal_addresses"));
    info->setObject(NString::stringWithCFormat("%d.%d", 1, 1), NSTR("hyperversion"));
    info->setObject(NArray::arrayWithObject(NSTR("aes128_cbc")), NSTR("crypt_methods"));
    if (udpEnabled)
        info->setObject(NArray::arrayWithObject(NSTR("nudp")), NSTR("udp_protocols"));
    return info;
}

void parsePeerInfo(
    const NDictionary* message, NSmartPtr<ZVHyperPeerInfo>& peerInfo, NSmartPtr<NSocketEndpoint>& ownExternal)
{
    if (message == nullptr)
        return;
    if (NSmartPtr<NDictionary> peer = message->objectForKeyAs<NDictionary>(NSTR("peerinfo")))
        peerInfo = ZVHyperPeerInfo::withDictionary(peer);
    NSmartPtr<NString> ip = message->objectForKeyAs<NString>(NSTR("external_ip"));
    NSmartPtr<NNumber> port = message->objectForKeyAs<NNumber>(NSTR("external_port"));
    if (ip && port)
        ownExternal = NSocketEndpoint::createWithString(ip, port->int64Value());
}

NSmartPtr<NAESCryptor> createCryptor(const ZVHyperPeerInfo* peerInfo, const NData* cryptKey)
{
    if (peerInfo == nullptr || peerInfo->cryptMethods() == nullptr || cryptKey == nullptr)
        return nullptr;
    return NAESCryptorECB::create(cryptKey->bytes(), static_cast<uint32_t>(cryptKey->length() * 8));
}

NSmartPtr<NString> candidateString(const char* scheme, const NSocketAddress* address, int64_t port)
{
    return NString::stringWithCFormat("%s://%N:%d", scheme, address->stringValue().get(), static_cast<int32_t>(port));
}

NSmartPtr<NMutableArray> endpointsForScheme(const NArray* candidates, const NString* scheme)
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    for (uint64_t i = 0; candidates && i < candidates->count(); ++i) {
        auto* text = queryInterfaceAs<NString>(candidates->objectAtIndex(i).get());
        NSmartPtr<NURL> url = text ? NURL::URLWithString(text) : nullptr;
        if (!url || !url->scheme() || !url->scheme()->isEqual(scheme) || !url->port() || !url->host())
            continue;
        int64_t port = url->port()->int64Value();
        if (port < 0 || port > 65535)
            continue;
        NSmartPtr<NString> host = url->host();
        // An IPv6 literal may come bracketed.
        if (host->length() > 2 && host->characterAtIndex(0) == u'['
            && host->characterAtIndex(host->length() - 1) == u']')
            host = host->substringWithRange(1, host->length() - 2);
        if (NSmartPtr<NSocketEndpoint> endpoint = NSocketEndpoint::createWithString(host, port))
            result->addObject(endpoint);
        else
            NLog(kTag, nullptr, kNLogDebug, "candidate host %N is no address, skipped", url->host().get());
    }
    return result;
}

NSmartPtr<NMutableArray> localCandidates(const NSocketEndpoint* bound, const NArray* interfaceAddresses)
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    if (bound == nullptr || bound->address() == nullptr)
        return result;
    NLog(kTag, nullptr, kNLogDebug, "Adding local candidates");
    for (uint64_t i = 0; interfaceAddresses && i < interfaceAddresses->count(); ++i) {
        auto* address = queryInterfaceAs<NSocketAddress>(interfaceAddresses->objectAtIndex(i).get());
        if (address == nullptr || address->family() != bound->address()->family())
            continue;
        NSmartPtr<NString> candidate = NString::stringWithCFormat(
            "udp://%N:%d?type=local", address->stringValue().get(), static_cast<int32_t>(bound->port()));
        NLog(kTag, nullptr, kNLogDebug, "local %s", candidate->UTF8String());
        result->addObject(candidate);
    }
    return result;
}

bool tcpEntryPointsAllowed(const ZVHyperPeerInfo* peerInfo, const NSocketEndpoint* ownExternal)
{
    NSocketAddress* peerExternal = peerInfo ? peerInfo->externalAddress() : nullptr;
    NSocketAddress* own = ownExternal ? ownExternal->address() : nullptr;
    if (peerExternal && own) {
        if (peerExternal->isEqual(own)) {
            NLog(kTag, nullptr, kNLogDebug, "same external IP addresses, allowing TCP entry points");
            return true;
        }
        if (peerExternal->isPrivate() && own->isPrivate()) {
            NLog(kTag, nullptr, kNLogDebug,
                "external IPs are private network, maybe we're over VPN, allowing TCP entry points");
            return true;
        }
    }
    if (peerInfo && peerInfo->cryptMethods())
        return true;
    NLog(kTag, nullptr, kNLogDebug, "different external addresses %N vs %N or no cryptor", peerExternal, ownExternal);
    return false;
}

NSmartPtr<NMutableArray> buildCandidates(const NArray* udpCandidates, bool tcpAllowed, const NArray* tcpCandidates)
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    if (tcpAllowed && tcpCandidates)
        result->addObjectsFromArray(tcpCandidates);
    if (udpCandidates)
        result->addObjectsFromArray(udpCandidates);
    return result;
}

NSmartPtr<NMutableData> makeCheckBlock(NAESCryptor* cryptor, const NString* machineUID, const NString* token)
{
    if (cryptor == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> fields = NMutableDictionary::dictionary();
    fields->setOrRemoveObject(const_cast<NString*>(machineUID), NSTR("machine_uid"));
    fields->setOrRemoveObject(const_cast<NString*>(token), NSTR("token"));
    NSmartPtr<NMutableData> plist = NPropertyListWriter::binaryData(fields);
    if (!plist || plist->length() > kCheckBlockMaxPlist) {
        NLog(kTag, nullptr, kNLogDebug, "check block does not fit, failing");
        return nullptr;
    }
    uint8_t plain[kCheckBlockLength];
    const uint32_t length = static_cast<uint32_t>(plist->length());
    for (int i = 0; i < 4; ++i)
        plain[i] = static_cast<uint8_t>(length >> (8 * i));
    std::memcpy(plain + 4, plist->bytes(), length);
    NSmartPtr<NRandomStream> random = NRandomStream::create();
    uint64_t filled = 0;
    if (!random || random->readFully(plain + 4 + length, kCheckBlockLength - 4 - length, &filled) != 0
        || filled != kCheckBlockLength - 4 - length)
        return nullptr;
    NSmartPtr<NMutableData> block = NMutableData::dataWithLength(kCheckBlockLength);
    if (!cryptor->encrypt(plain, kCheckBlockLength, block->mutableBytes()).ok())
        return nullptr;
    return block;
}

int32_t verifyCheckBlock(NAESCryptor* cryptor, const NData* block, const NString* token, const NString* peerMachineUID)
{
    if (cryptor == nullptr || block == nullptr)
        return -1;
    if (block->length() % kNAESBlockSize != 0) {
        NLog(kTag, nullptr, kNLogDebug, "Unaligned reply");
        return -1;
    }
    if (block->length() != kCheckBlockLength)
        return -1;
    uint8_t plain[kCheckBlockLength];
    if (!cryptor->decrypt(block->bytes(), kCheckBlockLength, plain).ok())
        return -1;
    const uint64_t length = static_cast<uint64_t>(plain[0]) | static_cast<uint64_t>(plain[1]) << 8
        | static_cast<uint64_t>(plain[2]) << 16 | static_cast<uint64_t>(plain[3]) << 24;
    if (length + 4 > kCheckBlockLength)
        return -1;
    NSmartPtr<NObject> root = NPropertyList::parseBinary(plain + 4, length);
    auto* fields = queryInterfaceAs<NDictionary>(root.get());
    if (fields != nullptr && sameString(fields->objectForKeyAs<NString>(NSTR("token")).get(), token)
        && sameString(fields->objectForKeyAs<NString>(NSTR("machine_uid")).get(), peerMachineUID))
        return 0;
    NLog(kTag, nullptr, kNLogDebug, "Bad token or machine uid");
    return -1;
}

} // namespace ZVHyperPeer
