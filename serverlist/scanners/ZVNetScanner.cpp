#include "serverlist/scanners/ZVNetScanner.h"

#include <atomic>
#include <cstring>

#include "CvShared/core/NDate.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThread.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"

namespace {

struct TypeTitle {
    const char* key;
    const char* title;
    bool localised;
};

const TypeTitle kTypeTitles[] = {
    { "kNetScannerTypeStored", "Stored", true },
    { "kNetScannerTypeQC", "Tandemo", true },
    { "kNetScannerTypeInet", "Orbelia Cloud", false },
    { "kNetScannerTypeBonjour", "Bonjour", true },
    { "kNetScannerTypeLocalNetwork", "Local Network", true },
    { "kNetScannerTypeNetBIOS", "NetBIOS", true },
    { "kNetScannerTypeNetworkRange", "Network Range", true },
    { "kNetScannerTypeNetworkNetmask", "Network Netmask", true },
    { "kNetScannerTypeNetworkAddress", "Network Address", true },
    { "kNetScannerTypeUnified", "Nearby Computers", true },
};

bool isNumericIPv4(const NString* text)
{
    const char* bytes = text->UTF8String();
    if (bytes == nullptr)
        return false;
    int dots = 0;
    int digits = 0;
    for (const char* p = bytes; *p; ++p) {
        if (*p == '.') {
            if (digits == 0)
                return false;
            ++dots;
            digits = 0;
        } else if (*p >= '0' && *p <= '9') {
            if (++digits > 3)
                return false;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

// A host text cut before its first dot, unless it is an address or starts with the dot.
NSmartPtr<NString> displayNameOfHostText(NString* text)
{
    if (text == nullptr || isNumericIPv4(text))
        return text;
    NRange dot = text->rangeOfString(NSTR("."));
    if (dot.location == NNotFound || dot.location == 0)
        return text;
    return text->substringToIndex(dot.location);
}

bool txtFlag(const NDictionary* txt, const NString* key)
{
    if (txt == nullptr)
        return false;
    NSmartPtr<NString> value = txt->stringObjectForKey(key);
    return value != nullptr && value->isEqual(NSTR("1"));
}

NSmartPtr<ZVServerInfo> recordOfHost(NNetScannerServer* host)
{
    NSmartPtr<NArray> services = host->services();
    NSmartPtr<NString> hostName = host->name();
    NSmartPtr<NSocketAddress> firstAddress = host->firstAddress();
    NSmartPtr<NString> hostText = hostName;
    if (hostText == nullptr && firstAddress != nullptr)
        hostText = firstAddress->stringValue();

    NSmartPtr<NString> name;
    bool serviceNamed = false;
    for (uint64_t i = 0; services && i < services->count() && name == nullptr; ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i));
        if (service != nullptr && service->serviceName() != nullptr) {
            name = service->serviceName();
            serviceNamed = true;
        }
    }
    if (name == nullptr)
        name = host->netbiosName();
    if (name == nullptr)
        name = displayNameOfHostText(hostText);

    auto record = nMake<ZVServerInfo>(name, hostText);
    record->setAddress(firstAddress);
    record->setAnnounced(serviceNamed);
    record->setReachable(host->isOnline());

    int64_t tcpPort = -1;
    int64_t udpPort = -1;
    for (uint64_t i = 0; services && i < services->count(); ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i));
        if (service == nullptr || !service->isValid())
            continue;
        const uint32_t protocol = service->protocol();
        NDictionary* txt = nullptr;
        if (protocol >= NNetScannerService::kProtocolAgent && protocol <= NNetScannerService::kProtocolOMRAUDP) {
            txt = service->txtRecord();
            if (txt != nullptr)
                record->setOs(txt->stringObjectForKey(NSTR("os")));
        }
        switch (protocol) {
        case NNetScannerService::kProtocolRFB: {
            uint32_t major = 0;
            uint32_t minor = 0;
            if (auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(service)) {
                major = rfb->major();
                minor = rfb->minor();
            }
            record->addVNCConnection(service->port(), static_cast<int32_t>(major), static_cast<int32_t>(minor));
            break;
        }
        case NNetScannerService::kProtocolSSH:
            record->addConnection(NSTR("connectionTypeSSH"), service->port());
            break;
        case NNetScannerService::kProtocolRDP:
            record->addConnection(NSTR("connectionTypeRDP"), service->port());
            break;
        case NNetScannerService::kProtocolAgent:
            record->addConnection(NSTR("connectionTypeZVP"), service->port());
            record->setZvpAvailable(txtFlag(txt, NSTR("zvp")));
            record->setZvpFileTransfer(txtFlag(txt, NSTR("zvp_ft")));
            break;
        case NNetScannerService::kProtocolOMRATCP:
            record->addZVPConnection(service->port(), true);
            tcpPort = service->port();
            break;
        case NNetScannerService::kProtocolOMRAUDP:
            udpPort = service->port();
            break;
        default:
            break;
        }
    }
    if (udpPort >= 1 && tcpPort < 0)
        record->addZVPConnection(udpPort, false);
    return record;
}

} // namespace

ZVNetScannerForm::ZVNetScannerForm(const NString* kind, const NString* message)
    : m_kind(const_cast<NString*>(kind))
    , m_message(const_cast<NString*>(message))
{
}

ZVNetScannerForm::ZVNetScannerForm(const NString* kind)
    : ZVNetScannerForm(kind, nullptr)
{
}

NSmartPtr<ZVNetScannerForm> ZVNetScannerForm::messageForm(const NString* message)
{
    return nMake<ZVNetScannerForm>(NSTR("kNetScannerFormMessage"), message);
}

namespace {

std::atomic<ZVNetScanner::StoredFactory> gStoredFactory { nullptr };

} // namespace

void ZVNetScanner::setStoredFactory(StoredFactory factory)
{
    gStoredFactory.store(factory);
}

NSmartPtr<ZVNetScanner> ZVNetScanner::createFromDictionary(const NDictionary* settings, ZVServerList* owner)
{
    NSmartPtr<NString> type = settings ? settings->stringObjectForKey(NSTR("kNetScannerType")) : nullptr;
    if (type != nullptr && type->isEqual(NSTR("kNetScannerTypeStored"))) {
        StoredFactory factory = gStoredFactory.load();
        return factory != nullptr ? factory(settings, owner) : nullptr;
    }
    return nMake<ZVNetScannerLocal>(settings, owner, nullptr);
}

NSmartPtr<ZVNetScanner> ZVNetScanner::createWithType(const NString* typeKey, ZVServerList* owner)
{
    NSmartPtr<NDictionary> settings
        = NDictionary::dictionaryWithObject(const_cast<NString*>(typeKey), NSTR("kNetScannerType"));
    return createFromDictionary(settings, owner);
}

NSmartPtr<ZVNetScanner> ZVNetScanner::createBonjour(ZVServerList* owner)
{
    return createWithType(NSTR("kNetScannerTypeBonjour"), owner);
}

NSmartPtr<NString> ZVNetScanner::titleForType(const NString* typeKey)
{
    const char* key = typeKey ? typeKey->UTF8String() : nullptr;
    if (key == nullptr)
        return nullptr;
    for (const TypeTitle& entry : kTypeTitles) {
        if (std::strcmp(entry.key, key) != 0)
            continue;
        if (!entry.localised)
            return NString::stringWithUTF8String(entry.title);
        return NLocalizedString(entry.title, "Scanner type title");
    }
    return const_cast<NString*>(typeKey);
}

ZVNetScanner::~ZVNetScanner()
{
    releaseEngine();
    if (m_flushTimer)
        m_flushTimer->invalidate();
}

double ZVNetScanner::currentTime()
{
    return NDate::currentTime();
}

void ZVNetScanner::setEngine(NNetScanner* engine)
{
    releaseEngine();
    m_engine = engine;
    if (engine == nullptr)
        return;
    engine->onStarted.add(this, &ZVNetScanner::relayStarted);
    engine->onServersUpdated.add(this, &ZVNetScanner::relayServers);
    engine->onFinished.add(this, &ZVNetScanner::relayFinished);
}

// Engines fire on their own threads into lists that are not locked: the engine is stopped (its
// threads are done) before the scanner leaves its lists.
void ZVNetScanner::releaseEngine()
{
    if (m_engine == nullptr)
        return;
    NSmartPtr<NNetScanner> engine = m_engine;
    m_engine = nullptr;
    engine->stop();
    engine->onStarted.removeTarget(this);
    engine->onServersUpdated.removeTarget(this);
    engine->onFinished.removeTarget(this);
}

void ZVNetScanner::start()
{
    if (m_engine != nullptr && m_engine->isScanning())
        return;
    rebuildEngine();
    if (m_engine != nullptr)
        m_engine->start();
}

void ZVNetScanner::stop()
{
    if (m_engine != nullptr)
        m_engine->stop();
    m_pending = nullptr;
}

void ZVNetScanner::rescan()
{
    NSmartPtr<NString> type = typeKey();
    if (type != nullptr && type->isEqual(NSTR("kNetScannerTypeBonjour")))
        return;
    rebuildEngine();
    if (m_engine != nullptr) {
        m_engine->restart();
        return;
    }
    NSmartPtr<ZVNetScanner> self(this);
    if (onStarted.count() > 0)
        onStarted.invokeAll(this);
    if (onServersFound.count() > 0)
        onServersFound.invokeAll(this, NArray::emptyArray());
    if (onFinished.count() > 0)
        onFinished.invokeAll(this);
}

NSmartPtr<NString> ZVNetScanner::subtitle()
{
    return NString::emptyString();
}

bool ZVNetScanner::isScanning()
{
    return m_engine != nullptr && m_engine->isScanning();
}

NSmartPtr<NString> ZVNetScanner::title()
{
    return titleForType(typeKey());
}

NSmartPtr<NString> ZVNetScanner::fullTitle()
{
    return title();
}

void ZVNetScanner::detach()
{
    releaseEngine();
    onStarted.removeAll();
    onServersFound.removeAll();
    onFinished.removeAll();
}

void ZVNetScanner::relayStarted(NNetScanner* engine)
{
    if (NMainThreadDispatcher::isMainThread())
        deliverStarted(engine);
    else
        NSelector::performOnMainThread(NSelectorBind(this, &ZVNetScanner::deliverStarted, engine), false);
}

void ZVNetScanner::relayServers(NNetScanner* engine, NArray* hosts)
{
    if (NMainThreadDispatcher::isMainThread())
        deliverServers(engine, hosts);
    else
        NSelector::performOnMainThread(NSelectorBind(this, &ZVNetScanner::deliverServers, engine, hosts), false);
}

void ZVNetScanner::relayFinished(NNetScanner* engine)
{
    if (NMainThreadDispatcher::isMainThread())
        deliverFinished(engine);
    else
        NSelector::performOnMainThread(NSelectorBind(this, &ZVNetScanner::deliverFinished, engine), false);
}

// An event of an engine that has been replaced or detached since it was fired is dropped.
void ZVNetScanner::deliverStarted(NNetScanner* engine)
{
    if (engine == m_engine.get())
        handleEngineStarted(engine);
}

void ZVNetScanner::deliverServers(NNetScanner* engine, NArray* hosts)
{
    if (engine == m_engine.get())
        handleEngineServers(engine, hosts);
}

void ZVNetScanner::deliverFinished(NNetScanner* engine)
{
    if (engine == m_engine.get())
        handleEngineFinished(engine);
}

void ZVNetScanner::handleEngineStarted(NNetScanner*)
{
    NSmartPtr<ZVNetScanner> self(this);
    onStarted.invokeAll(this);
    m_lastFlush = now();
}

NSmartPtr<NMutableArray> ZVNetScanner::recordsFromHosts(const NArray* hosts)
{
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    for (uint64_t i = 0; hosts && i < hosts->count(); ++i) {
        if (auto* host = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(i)))
            records->addObject(recordOfHost(host));
    }
    return records;
}

void ZVNetScanner::handleEngineServers(NNetScanner*, NArray* hosts)
{
    if (onServersFound.count() == 0)
        return;
    NSmartPtr<NMutableArray> records = recordsFromHosts(hosts);
    const double t = now();
    if (t - m_lastFlush > 1.0) {
        m_lastFlush = t;
        m_pending = nullptr;
        NSmartPtr<ZVNetScanner> self(this);
        onServersFound.invokeAll(this, records);
        return;
    }
    if (m_flushTimer)
        m_flushTimer->invalidate();
    m_flushTimer = NTimer::timer(NSelectorMake(this, &ZVNetScanner::timerFired), false, nullptr, 1.0);
    m_pending = records;
}

void ZVNetScanner::timerFired(NTimer*)
{
    flushPending();
}

void ZVNetScanner::flushPending()
{
    if (onServersFound.count() == 0 || m_pending == nullptr)
        return;
    NSmartPtr<NMutableArray> list = m_pending;
    NSmartPtr<ZVNetScanner> self(this);
    onServersFound.invokeAll(this, list);
    m_lastFlush = now();
    m_pending = nullptr;
}

void ZVNetScanner::handleEngineFinished(NNetScanner*)
{
    NSmartPtr<ZVNetScanner> self(this);
    flushPending();
    if (m_flushTimer)
        m_flushTimer->invalidate();
    onFinished.invokeAll(this);
}

bool ZVNetScanner::isEqual(const NObject* other) const
{
    auto* scanner = queryInterfaceAs<ZVNetScanner>(other);
    if (scanner == nullptr)
        return false;
    if (m_uid == nullptr || scanner->m_uid == nullptr)
        return m_uid == nullptr && scanner->m_uid == nullptr;
    return m_uid->isEqual(scanner->m_uid);
}

uint64_t ZVNetScanner::hash() const
{
    return m_uid ? m_uid->hash() : 0;
}

NSmartPtr<NString> ZVNetScanner::description() const
{
    NSmartPtr<NString> type = typeKey();
    if (type != nullptr
        && (type->isEqual(NSTR("kNetScannerTypeLocalNetwork")) || type->isEqual(NSTR("kNetScannerTypeNetBIOS")))) {
        NSmartPtr<NString> iface = stringForKey(NSTR("kNetScannerSubnetIface"));
        return NString::stringWithFormat(
            NSTR("ZVNetScanner: %N iface %N UID %N"), type.get(), iface.get(), m_uid.get());
    }
    return NString::stringWithFormat(NSTR("ZVNetScanner: %N UUID %N"), type.get(), m_uid.get());
}
