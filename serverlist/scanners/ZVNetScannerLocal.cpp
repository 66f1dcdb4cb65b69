#include "serverlist/scanners/ZVNetScannerLocal.h"

#include <cstring>

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "keychain/NKeychain.h"
#include "serverlist/netscan/NNetScannerUnion.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVGlobalPolicy.h"

namespace {

constexpr const char* kTag = "NetScannerLocal";

NString* const kType = NSTR("kNetScannerType");
NString* const kIface = NSTR("kNetScannerSubnetIface");
NString* const kIfaceFriendlyName = NSTR("kNetScannerSubnetIfaceFriendlyName");
NString* const kIfaceUnavailable = NSTR("kNetScannerSubnetIfaceUnavailable");
NString* const kIP = NSTR("kNetScannerSubnetIP");
NString* const kIPStart = NSTR("kNetScannerSubnetIPStart");
NString* const kIPEnd = NSTR("kNetScannerSubnetIPEnd");
NString* const kIPMask = NSTR("kNetScannerSubnetIPMask");
NString* const kMaskBits = NSTR("kNetScannerSubnetMaskBits");
NString* const kScanRFB = NSTR("kNetScannerSubnetScanRFB");
NString* const kRFBPort = NSTR("kNetScannerSubnetRFBPort");
NString* const kScanRDP = NSTR("kNetScannerSubnetScanRDP");
NString* const kRDPPort = NSTR("kNetScannerSubnetRDPPort");
NString* const kScanSSH = NSTR("kNetScannerSubnetScanSSH");
NString* const kSSHPort = NSTR("kNetScannerSubnetSSHPort");
NString* const kUseLAN = NSTR("kNetScannerUnifiedUseLAN");
NString* const kUnifiedUid = NSTR("__unifiedScanner__");

bool isEmptyText(const NString* text)
{
    return text == nullptr || text->length() == 0;
}

void setIfAbsent(NMutableDictionary* settings, NString* key, NObject* value)
{
    if (settings->objectForKey(key) == nullptr)
        settings->setObject(value, key);
}

NSmartPtr<NString> stringOf(const NDictionary* settings, NString* key)
{
    return settings->stringObjectForKey(key);
}

} // namespace

ZVNetScannerLocal::ZVNetScannerLocal(const NDictionary* settings, ZVServerList* owner, const NString* uid)
{
    m_owner = owner;
    m_settings = settings ? settings->mutableCopy().as<NMutableDictionary>() : NMutableDictionary::dictionary();
    if (isKind("kNetScannerTypeUnified"))
        m_uid = kUnifiedUid;
    else if (uid != nullptr)
        m_uid = const_cast<NString*>(uid);
    else
        m_uid = NGUID::createGUID()->string();
    if (isKind("kNetScannerTypeUnified")) {
        NSmartPtr<NAppSettings> app = NAppSettings::shared();
        // Off unless the user turned it on: a sweep of the local network is nothing a start should make unasked.
        bool useLAN = false;
        if (app != nullptr && app->objectForKey(kUseLAN) != nullptr)
            useLAN = NAppSettings::boolForKey(app, kUseLAN);
        m_settings->setObject(NNumber::numberWithBool(useLAN), kUseLAN);
    }
    applyDefaults();
}

ZVNetScannerLocal::~ZVNetScannerLocal() = default;

NSmartPtr<NObject> ZVNetScannerLocal::copy() const
{
    auto scanner = nMake<ZVNetScannerLocal>(m_settings, m_owner, m_uid);
    scanner->m_keychain = m_keychain;
    return scanner;
}

bool ZVNetScannerLocal::isKind(const char* type) const
{
    NSmartPtr<NString> key = stringOf(m_settings, kType);
    const char* text = key ? key->UTF8String() : nullptr;
    return text != nullptr && std::strcmp(text, type) == 0;
}

bool ZVNetScannerLocal::isInterfaceKind() const
{
    return isKind("kNetScannerTypeLocalNetwork") || isKind("kNetScannerTypeNetBIOS");
}

NSmartPtr<NString> ZVNetScannerLocal::typeKey() const
{
    return stringOf(m_settings, kType);
}

NSmartPtr<NObject> ZVNetScannerLocal::valueForKey(const NString* key) const
{
    return m_settings->objectForKey(key);
}

void ZVNetScannerLocal::applyDefaults()
{
    if (isKind("kNetScannerTypeNetworkRange")) {
        setIfAbsent(m_settings, kIPStart, NString::emptyString());
        setIfAbsent(m_settings, kIPEnd, NString::emptyString());
    } else if (isKind("kNetScannerTypeNetworkNetmask")) {
        setIfAbsent(m_settings, kIPMask, NString::emptyString());
        setIfAbsent(m_settings, kMaskBits, NNumber::numberWithInt(24));
    } else if (isKind("kNetScannerTypeNetworkAddress")) {
        setIfAbsent(m_settings, kIP, NString::emptyString());
    }
    if (isKind("kNetScannerTypeBonjour"))
        return;
    setIfAbsent(m_settings, kScanRFB, NNumber::trueNumber());
    setIfAbsent(m_settings, kRFBPort, NNumber::numberWithInt(5900));
    setIfAbsent(m_settings, kScanRDP, NNumber::trueNumber());
    setIfAbsent(m_settings, kRDPPort, NNumber::numberWithInt(3389));
    setIfAbsent(m_settings, kScanSSH, NNumber::trueNumber());
    setIfAbsent(m_settings, kSSHPort, NNumber::numberWithInt(22));
}

int32_t ZVNetScannerLocal::setValueForKey(NObject* value, const NString* key)
{
    NSmartPtr<ZVNetScannerLocal> self(this);
    if (m_engine != nullptr && m_engine->isScanning()) {
        NSmartPtr<NNetScanner> engine = m_engine;
        engine->stop();
        handleEngineFinished(engine);
    }
    NString* name = const_cast<NString*>(key);
    if (key == nullptr) {
        // nothing to store
    } else if (!key->isEqual(kIface)) {
        if (value != nullptr)
            m_settings->setObject(value, name);
        else
            m_settings->removeObjectForKey(name);
        if (key->isEqual(kUseLAN)) {
            if (NSmartPtr<NAppSettings> app = NAppSettings::shared()) {
                app->setOrRemove(value, kUseLAN);
                app->synchronize();
            }
        }
    } else if (value != nullptr) {
        auto* text = queryInterfaceAs<NString>(value);
        NSmartPtr<NObject> stored = m_settings->objectForKey(kIface);
        if (stored == nullptr || !stored->isEqual(value)) {
            m_settings->setObject(value, kIface);
            NSmartPtr<NString> friendly = text ? friendlyInterfaceName(text) : nullptr;
            m_settings->setOrRemoveObject(friendly, kIfaceFriendlyName);
            m_settings->removeObjectForKey(kIfaceUnavailable);
        }
    } else {
        m_settings->removeObjectForKey(kIface);
        m_settings->removeObjectForKey(kIfaceFriendlyName);
    }
    applyDefaults();
    return 0;
}

NSmartPtr<NDictionary> ZVNetScannerLocal::activeInterfaceNamed(const NString* name)
{
    if (name == nullptr)
        return nullptr;
    NSmartPtr<NNetIfaceList> list = NNetIfaceList::create();
    if (list == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> interfaces = list->interfaces(false);
    for (uint64_t i = 0; interfaces && i < interfaces->count(); ++i) {
        auto* iface = queryInterfaceAs<NDictionary>(interfaces->rawObjectAtIndex(i));
        NSmartPtr<NString> ifaceName = iface ? iface->stringObjectForKey(NNetIfaceList::keyName()) : nullptr;
        if (ifaceName != nullptr && ifaceName->isEqual(name))
            return iface;
    }
    return nullptr;
}

NSmartPtr<NString> ZVNetScannerLocal::friendlyInterfaceName(const NString* name)
{
    NSmartPtr<NDictionary> iface = activeInterfaceNamed(name);
    NSmartPtr<NString> friendly = iface ? iface->stringObjectForKey(NNetIfaceList::keyFriendlyName()) : nullptr;
    return friendly ? friendly : NSmartPtr<NString>(const_cast<NString*>(name));
}

bool ZVNetScannerLocal::updateInterfaceAvailability()
{
    if (!isInterfaceKind())
        return false;
    if (activeInterfaceNamed(stringOf(m_settings, kIface)) != nullptr) {
        NSmartPtr<NNumber> flag = m_settings->numberObjectForKey(kIfaceUnavailable);
        if (flag != nullptr && flag->boolValue()) {
            m_settings->removeObjectForKey(kIfaceUnavailable);
            return true;
        }
        return false;
    }
    m_settings->setObject(NNumber::trueNumber(), kIfaceUnavailable);
    return true;
}

int32_t ZVNetScannerLocal::prefixLength(uint32_t netmask)
{
    int32_t bits = 0;
    while (bits < 32 && (netmask & (0x80000000u >> bits)) != 0)
        ++bits;
    return bits;
}

void ZVNetScannerLocal::applyProbeOptions(NNetScannerSubnet* scanner) const
{
    scanner->setRFBProbe(false, 0);
    scanner->setSSHProbe(false, 0);
    scanner->setRDPProbe(false, 0);
    scanner->setAMTProbe(false, 0);
    scanner->setARDProbe(false, 0);
    scanner->setRFBProbe(boolForKey(kScanRFB), static_cast<uint32_t>(intForKey(kRFBPort)));
    scanner->setRDPProbe(boolForKey(kScanRDP), static_cast<uint32_t>(intForKey(kRDPPort)));
}

NSmartPtr<NNetScannerBonjour> ZVNetScannerLocal::makeBonjour() const
{
    NSmartPtr<NNetScannerBonjour> bonjour = NNetScannerBonjour::create();
    if (bonjour == nullptr)
        return nullptr;
    NSmartPtr<NMutableArray> types = NMutableArray::array();
    types->addObject(NSTR("_rfb._tcp"));
    if (ZVGlobalPolicy::agentFeaturesAllowed())
        types->addObject(NSTR("_redarezedizi._tcp"));
    types->addObject(NSTR("_omra._tcp"));
    types->addObject(NSTR("_omra._udp"));
    bonjour->setServiceTypes(types);
    return bonjour;
}

NSmartPtr<NNetScannerSubnet> ZVNetScannerLocal::makeInterfaceScanner(NDictionary* iface, bool localNetworkStyle)
{
    updateInterfaceAvailability();
    NSmartPtr<NDictionary> chosen = iface;
    if (chosen == nullptr)
        chosen = activeInterfaceNamed(stringOf(m_settings, kIface));
    if (chosen == nullptr)
        return nullptr;
    NSmartPtr<NSocketAddress> address = chosen->objectForKeyAs<NSocketAddress>(NNetIfaceList::keyAddress());
    if (address == nullptr || address->family() != NSocketAddress::kFamilyIPv4)
        return nullptr;
    NSmartPtr<NSocketAddress> netmask = chosen->objectForKeyAs<NSocketAddress>(NNetIfaceList::keyNetmask());
    const int32_t bits = netmask ? prefixLength(netmask->ipv4HostOrder()) : 0;
    auto scanner = nMake<NNetScannerSubnet>(address->stringValue().get(), bits);
    scanner->setICMPEnabled(localNetworkStyle);
    scanner->setReverseLookupEnabled(localNetworkStyle);
    scanner->setNetBIOSEnabled(!localNetworkStyle);
    scanner->setPortScanEnabled(true, !localNetworkStyle);
    return scanner;
}

void ZVNetScannerLocal::rebuildEngine()
{
    m_lastFlush = 0;
    m_pending = nullptr;
    releaseEngine();
    m_unionMembers = nullptr;

    NSmartPtr<NNetScanner> engine;
    NSmartPtr<NNetScannerSubnet> subnet;
    if (isKind("kNetScannerTypeBonjour")) {
        engine = makeBonjour();
    } else if (isKind("kNetScannerTypeLocalNetwork")) {
        subnet = makeInterfaceScanner(nullptr, true);
    } else if (isKind("kNetScannerTypeNetBIOS")) {
        subnet = makeInterfaceScanner(nullptr, false);
    } else if (isKind("kNetScannerTypeNetworkRange")) {
        NSmartPtr<NString> first = stringOf(m_settings, kIPStart);
        NSmartPtr<NString> last = stringOf(m_settings, kIPEnd);
        subnet = nMake<NNetScannerSubnet>(first.get(), last.get());
    } else if (isKind("kNetScannerTypeNetworkNetmask")) {
        NSmartPtr<NString> address = stringOf(m_settings, kIPMask);
        subnet = nMake<NNetScannerSubnet>(address.get(), intForKey(kMaskBits));
    } else if (isKind("kNetScannerTypeNetworkAddress")) {
        NSmartPtr<NString> address = stringOf(m_settings, kIP);
        subnet = nMake<NNetScannerSubnet>(address.get());
    } else if (isKind("kNetScannerTypeUnified")) {
        NSmartPtr<NMutableArray> members = NMutableArray::array();
        if (ZVGlobalPolicy::bonjourDiscoveryAllowed()) {
            if (m_unifiedBonjour == nullptr)
                m_unifiedBonjour = makeBonjour();
            if (m_unifiedBonjour != nullptr)
                members->addObject(m_unifiedBonjour);
        }
        if (boolForKey(kUseLAN)) {
            bool added = false;
            NSmartPtr<NNetIfaceList> list = NNetIfaceList::create();
            if (list == nullptr) {
                NLog(kTag, this, kNLogDebug, "Failed to obtain iface list");
            } else {
                NSmartPtr<NString> skipped = list->skippedInterfaceName();
                NSmartPtr<NMutableArray> interfaces = list->interfaces(false);
                for (uint64_t i = 0; interfaces && i < interfaces->count(); ++i) {
                    auto* iface = queryInterfaceAs<NDictionary>(interfaces->rawObjectAtIndex(i));
                    if (iface == nullptr)
                        continue;
                    NSmartPtr<NSocketAddress> address
                        = iface->objectForKeyAs<NSocketAddress>(NNetIfaceList::keyAddress());
                    NSmartPtr<NString> name = iface->stringObjectForKey(NNetIfaceList::keyName());
                    if (address == nullptr || !address->isPrivate())
                        continue;
                    if (skipped != nullptr && name != nullptr && name->isEqual(skipped))
                        continue;
                    if (NSmartPtr<NNetScannerSubnet> member = makeInterfaceScanner(iface, false)) {
                        applyProbeOptions(member);
                        members->addObject(member);
                        added = true;
                    }
                }
            }
            if (!added) {
                auto empty = nMake<NNetScannerSubnet>(NArray::emptyArray().get(), nullptr);
                applyProbeOptions(empty);
                members->addObject(empty);
            }
        } else {
            NLog(kTag, this, kNLogDebug, "LAN scanner for unified is turned off");
        }
        m_unionMembers = members;
        engine = nMake<NNetScannerUnion>(members.get());
    } else {
        return;
    }
    if (subnet != nullptr) {
        applyProbeOptions(subnet);
        engine = subnet;
    }
    setEngine(engine);
}

bool ZVNetScannerLocal::isAvailable()
{
    if (m_engine == nullptr)
        rebuildEngine();
    if (isInterfaceKind()) {
        if (activeInterfaceNamed(stringOf(m_settings, kIface)) == nullptr)
            return false;
    }
    return m_engine != nullptr && m_engine->isAvailable();
}

bool ZVNetScannerLocal::canRefresh()
{
    if (isKind("kNetScannerTypeBonjour"))
        return false;
    if (isKind("kNetScannerTypeUnified"))
        return boolForKey(kUseLAN);
    return true;
}

NSmartPtr<NString> ZVNetScannerLocal::interfaceFriendlyName() const
{
    NSmartPtr<NString> friendly = stringOf(m_settings, kIfaceFriendlyName);
    if (friendly != nullptr)
        return friendly;
    NSmartPtr<NString> name = stringOf(m_settings, kIface);
    return name ? friendlyInterfaceName(name) : nullptr;
}

NSmartPtr<NString> ZVNetScannerLocal::fullTitle()
{
    NSmartPtr<NString> base = title();
    if (!isInterfaceKind())
        return base;
    NSmartPtr<NString> friendly = interfaceFriendlyName();
    return NString::stringWithCFormat("%N - %N", base.get(), friendly.get());
}

NSmartPtr<NString> ZVNetScannerLocal::subtitle()
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    if (isInterfaceKind()) {
        if (NSmartPtr<NString> friendly = interfaceFriendlyName())
            text->appendString(friendly);
        NSmartPtr<NDictionary> iface = activeInterfaceNamed(stringOf(m_settings, kIface));
        if (iface == nullptr) {
            NSmartPtr<NString> word = NLocalizedString("unavailable", "Local net iface is not available");
            text->appendString(NString::stringWithCFormat(" (%N)", word.get()));
        } else {
            NSmartPtr<NSocketAddress> address = iface->objectForKeyAs<NSocketAddress>(NNetIfaceList::keyAddress());
            NSmartPtr<NSocketAddress> netmask = iface->objectForKeyAs<NSocketAddress>(NNetIfaceList::keyNetmask());
            if (address != nullptr && netmask != nullptr) {
                NSmartPtr<NString> addressText = address->stringValue();
                text->appendString(NString::stringWithCFormat(
                    " %N/%d", addressText.get(), static_cast<int>(prefixLength(netmask->ipv4HostOrder()))));
            }
        }
    } else if (isKind("kNetScannerTypeNetworkRange")) {
        NSmartPtr<NString> first = stringOf(m_settings, kIPStart);
        NSmartPtr<NString> last = stringOf(m_settings, kIPEnd);
        if (!isEmptyText(first) && !isEmptyText(last))
            text->appendString(NString::stringWithCFormat("%N - %N", first.get(), last.get()));
    } else if (isKind("kNetScannerTypeNetworkNetmask")) {
        NSmartPtr<NString> address = stringOf(m_settings, kIPMask);
        NSmartPtr<NNumber> bits = m_settings->numberObjectForKey(kMaskBits);
        if (!isEmptyText(address) && bits != nullptr)
            text->appendString(NString::stringWithCFormat("%N/%d", address.get(), static_cast<int>(bits->intValue())));
    } else if (isKind("kNetScannerTypeNetworkAddress")) {
        if (NSmartPtr<NString> address = stringOf(m_settings, kIP))
            text->appendString(address);
    }
    return text;
}

NSmartPtr<ZVNetScannerForm> ZVNetScannerLocal::emptyStateForm(const NString* searchText, uint64_t)
{
    NSmartPtr<NString> message;
    if (isKind("kNetScannerTypeBonjour")) {
        message = NLocalizedString("No bonjour computers have been found.", "Bonjour scanner no servers");
    } else if (isInterfaceKind() && boolForKey(kIfaceUnavailable)) {
        message = NLocalizedString(
            "The network interface is unavailable.", "Local net scanner no interface message in server list");
    } else if (!isEmptyText(searchText)) {
        NSmartPtr<NString> format = NLocalizedString(
            "We did not find computers matching '%1'.", "No computers found in scanner while searching");
        message = format->stringByReplacingOccurrencesOfString(NSTR("%1"), searchText);
    } else if (isScanning()) {
        message = NLocalizedString("Scanning...", "Other scanners in progress");
    } else {
        message = NLocalizedString("No computers were found.", "Other scanners no computers");
    }
    return ZVNetScannerForm::messageForm(message);
}

void ZVNetScannerLocal::setServerInfos(const NArray* records)
{
    m_serverInfos->removeAllObjects();
    for (uint64_t i = 0; records && i < records->count(); ++i)
        m_serverInfos->addObject(records->objectAtIndex(i));
    m_serversDirty = true;
}

void ZVNetScannerLocal::setKeychain(NKeychain* keychain)
{
    m_keychain = keychain;
}

NSmartPtr<NArray> ZVNetScannerLocal::servers()
{
    if (m_servers != nullptr && !m_serversDirty)
        return m_servers;
    NSmartPtr<NMutableArray> entries = NMutableArray::array();
    for (uint64_t i = 0; i < m_serverInfos->count(); ++i) {
        auto* info = queryInterfaceAs<ZVServerInfo>(m_serverInfos->rawObjectAtIndex(i));
        if (info == nullptr)
            continue;
        NSmartPtr<NMutableArray> connections = info->remoteDesktopConnections();
        const uint64_t count = connections ? connections->count() : 0;
        if (count == 0) {
            if (auto entry = RFBServerSettings::createForScannedServer(info, nullptr, false, m_keychain))
                entries->addObject(entry);
            continue;
        }
        for (uint64_t c = 0; c < count; ++c) {
            auto* connection = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(c));
            if (auto entry = RFBServerSettings::createForScannedServer(info, connection, count >= 2, m_keychain))
                entries->addObject(entry);
        }
    }
    for (uint64_t i = 0; m_servers && i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<RFBServerSettings>(entries->rawObjectAtIndex(i));
        NSmartPtr<ZVServerInfo> info = entry->scannedServerInfo();
        NSmartPtr<ZVServerInfoConnection> connection = entry->scannedServerInfoConnection();
        if (info == nullptr || connection == nullptr)
            continue;
        for (uint64_t j = 0; j < m_servers->count(); ++j) {
            auto* old = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(j));
            NSmartPtr<ZVServerInfo> oldInfo = old ? old->scannedServerInfo() : nullptr;
            NSmartPtr<ZVServerInfoConnection> oldConnection = old ? old->scannedServerInfoConnection() : nullptr;
            if (oldInfo != nullptr && oldConnection != nullptr && oldInfo->isEqual(info)
                && oldConnection->isEqual(connection)) {
                entry->setServerUid(old->serverUid());
                break;
            }
        }
    }
    m_servers = entries;
    m_serversDirty = false;
    return m_servers;
}

NSmartPtr<NArray> ZVNetScannerLocal::formForKind(const NString* formId, const NDictionary*)
{
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    if (isKind("kNetScannerTypeUnified")) {
        addSectionHeader(items, NLocalizedString("Settings", "Scanner settings section header"), 0, nullptr, nullptr);
        addBool(items, kUseLAN, NLocalizedString("Use LAN scanner", "Use LAN scanner"), false);
        return items;
    }
    auto addParameters = [&] {
        items->addObject(kType);
        if (isInterfaceKind()) {
            items->addObject(kIface);
        } else if (isKind("kNetScannerTypeNetworkRange")) {
            items->addObject(kIPStart);
            items->addObject(kIPEnd);
        } else if (isKind("kNetScannerTypeNetworkNetmask")) {
            items->addObject(kIPMask);
            items->addObject(kMaskBits);
        } else if (isKind("kNetScannerTypeNetworkAddress")) {
            items->addObject(kIP);
        }
    };
    auto addProbes = [&] {
        for (NString* key : { kScanRFB, kRFBPort, kScanRDP, kRDPPort, kScanSSH, kSSHPort })
            items->addObject(key);
    };
    const bool bonjour = isKind("kNetScannerTypeBonjour");
    if (formId == nullptr) {
        return items;
    } else if (formId->isEqual(NSTR("kNetScannerModel"))) {
        addSectionHeader(
            items, NLocalizedString("Scanner settings", "Scanner settings section header"), 0, nullptr, nullptr);
        addParameters();
        if (!bonjour) {
            addSectionHeader(items, NLocalizedString("Scan parameters", "Scanner settings parameters section header"),
                0, nullptr, nullptr);
            addProbes();
        }
    } else if (formId->isEqual(NSTR("kNetScannerModelMainParams"))) {
        addParameters();
    } else if (formId->isEqual(NSTR("kNetScannerModelAdditionalParams"))) {
        if (!bonjour)
            addProbes();
    }
    return items;
}

NSmartPtr<NMutableArray> ZVNetScannerLocal::validate()
{
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    auto requireText = [&](NString* key, const NString* error) {
        if (isEmptyText(stringOf(m_settings, key)))
            addValidateError(errors, this, key, error);
    };
    if (isKind("kNetScannerTypeNetworkRange")) {
        requireText(kIPStart, NSTR("kNetScannerErrorIPStart"));
        requireText(kIPEnd, NSTR("kNetScannerErrorIPEnd"));
    } else if (isKind("kNetScannerTypeNetworkNetmask")) {
        requireText(kIPMask, NSTR("kNetScannerErrorIPMask"));
        NSmartPtr<NNumber> bits = m_settings->numberObjectForKey(kMaskBits);
        if (bits == nullptr || bits->intValue() < 8 || bits->intValue() > 32)
            addValidateError(errors, this, kMaskBits, NSTR("kNetScannerErrorMaskBits"));
    } else if (isKind("kNetScannerTypeNetworkAddress")) {
        requireText(kIP, NSTR("kNetScannerErrorIP"));
    }
    return errors;
}
