#include "serverlist/netscan/NNetScannerSubnet.h"

#include "serverlist/netscan/NNetScannerNetBIOS.h"

NNetScannerSubnet::NNetScannerSubnet(NString* first, NString* last)
    : m_mode(kModeRange)
    , m_startText(first)
    , m_endText(last)
{
}

NNetScannerSubnet::NNetScannerSubnet(NString* address, int32_t maskBits)
    : m_mode(kModeNetwork)
    , m_startText(address)
    , m_maskBits(maskBits)
{
}

NNetScannerSubnet::NNetScannerSubnet(NString* address)
    : m_mode(kModeHost)
    , m_startText(address)
{
}

NNetScannerSubnet::NNetScannerSubnet(NArray* servers, NDictionary* knownAddresses)
    : m_mode(kModeList)
    , m_servers(servers ? servers : NArray::emptyArray().get())
    , m_knownAddresses(knownAddresses)
{
}

NNetScannerSubnet::~NNetScannerSubnet()
{
    NRecursiveLock lock(m_mutex);
    stopLocked();
}

void NNetScannerSubnet::setICMPEnabled(bool enabled)
{
    NRecursiveLock lock(m_mutex);
    m_useICMP = enabled;
}

void NNetScannerSubnet::setNetBIOSEnabled(bool enabled)
{
    NRecursiveLock lock(m_mutex);
    m_useNetBIOS = enabled;
}

void NNetScannerSubnet::setPortScanEnabled(bool enabled, bool onlyAliveHosts)
{
    NRecursiveLock lock(m_mutex);
    m_usePortScan = enabled;
    m_portScanOnlyAlive = onlyAliveHosts;
}

void NNetScannerSubnet::setReverseLookupEnabled(bool enabled)
{
    NRecursiveLock lock(m_mutex);
    m_reverseLookup = enabled;
}

#define N_SUBNET_PROBE_SETTER(Name, flag, port)                                                                        \
    void NNetScannerSubnet::Name(bool enabled, uint32_t value)                                                         \
    {                                                                                                                  \
        NRecursiveLock lock(m_mutex);                                                                                  \
        flag = enabled;                                                                                                \
        port = value;                                                                                                  \
    }
N_SUBNET_PROBE_SETTER(setRFBProbe, m_rfbProbe, m_rfbPort)
N_SUBNET_PROBE_SETTER(setSSHProbe, m_sshProbe, m_sshPort)
N_SUBNET_PROBE_SETTER(setRDPProbe, m_rdpProbe, m_rdpPort)
N_SUBNET_PROBE_SETTER(setAMTProbe, m_amtProbe, m_amtPort)
N_SUBNET_PROBE_SETTER(setARDProbe, m_ardProbe, m_ardPort)
#undef N_SUBNET_PROBE_SETTER

void NNetScannerSubnet::setPortTimeout(double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_portTimeout = seconds;
}

bool NNetScannerSubnet::isScanning()
{
    NRecursiveLock lock(m_mutex);
    return m_running;
}

NSmartPtr<NArray> NNetScannerSubnet::servers()
{
    NRecursiveLock lock(m_mutex);
    return m_servers;
}

bool NNetScannerSubnet::networkBounds(uint32_t address, int32_t maskBits, uint32_t* first, uint32_t* last)
{
    // The shift is taken modulo 32, so prefixes 0 and 32 both give a mask of all ones.
    const uint32_t shift = static_cast<uint32_t>(32 - maskBits) & 31;
    const uint32_t mask = 0xFFFFFFFFu << shift;
    const uint64_t low = static_cast<uint64_t>(address & mask) + 1;
    const uint64_t high = static_cast<uint64_t>(address | ~mask);
    if (high == 0 || low > high - 1)
        return false;
    *first = static_cast<uint32_t>(low);
    *last = static_cast<uint32_t>(high - 1);
    return true;
}

NSmartPtr<NMutableArray> NNetScannerSubnet::hostList(uint32_t first, uint32_t last) const
{
    NSmartPtr<NMutableArray> hosts = NMutableArray::array();
    if (first > last)
        return hosts;
    if (static_cast<uint64_t>(last) > static_cast<uint64_t>(first) + m_maxHosts)
        last = first + m_maxHosts;
    for (uint64_t value = first; value <= last; ++value) {
        const auto hostOrder = static_cast<uint32_t>(value);
        const uint32_t network = (hostOrder >> 24 & 0xFF) | (hostOrder >> 8 & 0xFF00) | (hostOrder << 8 & 0xFF0000)
            | (hostOrder << 24 & 0xFF000000u);
        auto host = nMake<NNetScannerServer>(NSocketAddress::addressWithIPv4(network).get());
        host->setResolving(false);
        if (m_rfbProbe)
            host->addService(NNetScannerService::create(NNetScannerService::kProtocolRFB, m_rfbPort, false));
        if (m_sshProbe)
            host->addService(NNetScannerService::create(NNetScannerService::kProtocolSSH, m_sshPort, false));
        if (m_rdpProbe)
            host->addService(NNetScannerService::create(NNetScannerService::kProtocolRDP, m_rdpPort, false));
        hosts->addObject(host);
    }
    return hosts;
}

void NNetScannerSubnet::resolveText(
    NString* text, NSmartPtr<NSocketAddress>* address, NSmartPtr<NSocketAddressResolver>* resolver)
{
    NSmartPtr<NArray> numeric = text ? NSocketAddressResolver::numericAddresses(text) : nullptr;
    if (numeric && numeric->count() > 0) {
        *address = queryInterfaceAs<NSocketAddress>(numeric->rawObjectAtIndex(0));
        ++m_resolvedCount;
        ++m_resolvedOkCount;
        return;
    }
    if (!text) {
        ++m_resolvedCount;
        return;
    }
    *resolver = NSocketAddressResolver::create();
    (*resolver)->addCallback(this, &NNetScannerSubnet::resolved);
    (*resolver)->resolveAsync(text);
}

void NNetScannerSubnet::start()
{
    NRecursiveLock lock(m_mutex);
    m_running = true;
    onStarted.invokeAll(this);
    m_probing = false;
    m_icmpRunning = m_netbiosRunning = m_portRunning = m_ardRunning = false;
    m_found.clear();
    m_pendingReverseLookups = 0;
    m_resolvedCount = 0;
    m_resolvedOkCount = 0;
    m_startAddress = nullptr;
    m_endAddress = nullptr;
    switch (m_mode) {
    case kModeRange:
        resolveText(m_startText, &m_startAddress, &m_startResolver);
        resolveText(m_endText, &m_endAddress, &m_endResolver);
        continueWithAddresses();
        return;
    case kModeNetwork:
    case kModeHost:
        resolveText(m_startText, &m_startAddress, &m_startResolver);
        continueWithAddresses();
        return;
    default:
        break;
    }
    if (m_servers->count() == 0) {
        startEngines();
        return;
    }
    bool waiting = false;
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* host = queryInterfaceAs<NNetScannerServer>(m_servers->rawObjectAtIndex(i));
        if (host == nullptr) {
            ++m_resolvedCount;
            continue;
        }
        if (!host->firstAddress() && host->name()) {
            NSmartPtr<NString> name = host->name()->stringByTrimmingWhitespace();
            NSmartPtr<NSocketAddress> known = NSocketAddressResolver::addressFromHostTable(name, m_knownAddresses);
            if (known)
                host->setSingleAddress(known);
        }
        if (host->firstAddress()) {
            ++m_resolvedCount;
            ++m_resolvedOkCount;
            continue;
        }
        if (!host->name()) {
            ++m_resolvedCount;
            host->setResolving(false);
            continue;
        }
        host->setResolving(true);
        NSmartPtr<NSocketAddressResolver> resolver = NSocketAddressResolver::create();
        m_recordResolvers[resolver.get()] = { resolver, host };
        resolver->addCallback(this, &NNetScannerSubnet::resolved);
        resolver->resolveAsync(host->name());
        waiting = true;
    }
    if (waiting)
        continueWithAddresses();
    else
        startEngines();
}

void NNetScannerSubnet::resolved(NSocketAddressResolver* resolver, NString*, NArray* addresses)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running)
        return;
    NSocketAddress* first = addresses && addresses->count() > 0
        ? queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(0))
        : nullptr;
    if (resolver == m_startResolver.get()) {
        if (first)
            m_startAddress = first;
    } else if (resolver == m_endResolver.get()) {
        if (first)
            m_endAddress = first;
    } else {
        auto entry = m_recordResolvers.find(resolver);
        if (entry == m_recordResolvers.end())
            return;
        NNetScannerServer* host = entry->second.second.get();
        if (first) {
            host->setAddresses(addresses);
            ++m_resolvedOkCount;
        }
        host->setResolving(false);
    }
    ++m_resolvedCount;
    continueWithAddresses();
}

void NNetScannerSubnet::continueWithAddresses()
{
    if (m_probing || !m_running)
        return;
    auto ipv4
        = [](const NSocketAddress* address) { return address && address->family() == NSocketAddress::kFamilyIPv4; };
    switch (m_mode) {
    case kModeRange:
        if (m_startAddress && m_endAddress) {
            // Both ends must be IPv4 to give a range.
            if (ipv4(m_startAddress) && ipv4(m_endAddress))
                m_servers = hostList(m_startAddress->ipv4HostOrder(), m_endAddress->ipv4HostOrder());
            else
                m_servers = NArray::emptyArray();
            startEngines();
        } else if (m_resolvedCount >= 2) {
            finishEmpty();
        }
        return;
    case kModeNetwork:
    case kModeHost:
        if (m_startAddress) {
            uint32_t first = 1;
            uint32_t last = 0;
            if (ipv4(m_startAddress)) {
                if (m_mode == kModeHost)
                    first = last = m_startAddress->ipv4HostOrder();
                else
                    (void)networkBounds(m_startAddress->ipv4HostOrder(), m_maskBits, &first, &last);
            }
            m_servers = hostList(first, last);
            startEngines();
        } else if (m_resolvedCount >= 1) {
            finishEmpty();
        }
        return;
    default:
        if (m_resolvedOkCount >= 1)
            startEngines();
        else if (m_resolvedCount >= m_servers->count())
            finishEmpty();
        return;
    }
}

bool NNetScannerSubnet::startEngine(NNetScannerIPRange* engine, bool checkAvailable)
{
    if (engine == nullptr || (checkAvailable && !engine->isAvailable()))
        return false;
    engine->setServers(m_servers);
    engine->onFinished.add(this, &NNetScannerSubnet::engineFinished);
    return true;
}

void NNetScannerSubnet::startEngines()
{
    if (m_servers->count() == 0) {
        finishEmpty();
        return;
    }
    if (m_useICMP) {
        NSmartPtr<NNetScannerICMP> icmp = NNetScannerICMP::create();
        if (startEngine(icmp, true)) {
            m_icmpScanner = icmp;
            m_icmpRunning = true;
            icmp->onServerFound.add(this, &NNetScannerSubnet::icmpFound);
        }
    }
    if (m_useNetBIOS) {
        auto netbios = nMake<NNetScannerNetBIOS>();
        if (startEngine(netbios, true)) {
            m_netbiosScanner = netbios;
            m_netbiosRunning = true;
            netbios->onServerFound.add(this, &NNetScannerSubnet::netbiosFound);
        }
    }
    if (m_usePortScan) {
        auto ports = nMake<NNetScannerPort>(m_portScanOnlyAlive);
        ports->setTimeout(m_portTimeout);
        startEngine(ports, false);
        m_portScanner = ports;
        m_portRunning = true;
        ports->onServerFound.add(this, &NNetScannerSubnet::portFound);
        // Without a discovery engine nobody marks hosts alive: the port scanner must not wait for one.
        if (!m_icmpRunning && !m_netbiosRunning)
            ports->setDiscoveryDone();
    }
    if (m_ardProbe) {
        NSmartPtr<NNetScannerIPRange> ard
            = NClassFactory::shared()->createInstance(kNClassFactoryById, "NNetScannerARD").as<NNetScannerIPRange>();
        if (startEngine(ard, false)) {
            m_ardScanner = ard;
            m_ardRunning = true;
            ard->onServerFound.add(this, &NNetScannerSubnet::portFound);
        }
    }
    m_probing = true;
    if (!m_icmpRunning && !m_netbiosRunning && !m_portRunning && !m_ardRunning) {
        // No engine could start: nothing will ever answer.
        finishEmpty();
        return;
    }
    // Started only now, so that an engine that finishes at once finds the running flags set.
    NSmartPtr<NNetScannerIPRange> engines[] = { m_icmpScanner, m_netbiosScanner, m_portScanner, m_ardScanner };
    for (const auto& engine : engines) {
        if (engine && m_running)
            engine->start();
    }
}

void NNetScannerSubnet::finishEmpty()
{
    m_running = false;
    onFinished.invokeAll(this);
}

void NNetScannerSubnet::checkForEnd()
{
    if (m_icmpRunning || m_netbiosRunning || m_portRunning || m_pendingReverseLookups > 0)
        return;
    m_running = false;
    onFinished.invokeAll(this);
}

void NNetScannerSubnet::icmpFound(NNetScannerIPRange*, NNetScannerServer* host)
{
    NRecursiveLock lock(m_mutex);
    if (m_running)
        merge(host, true, false);
}

void NNetScannerSubnet::netbiosFound(NNetScannerIPRange*, NNetScannerServer* host)
{
    NRecursiveLock lock(m_mutex);
    if (m_running)
        merge(host, false, true);
}

void NNetScannerSubnet::portFound(NNetScannerIPRange*, NNetScannerServer* host)
{
    NRecursiveLock lock(m_mutex);
    if (m_running)
        merge(host, false, false);
}

void NNetScannerSubnet::engineFinished(NNetScannerIPRange* engine)
{
    NRecursiveLock lock(m_mutex);
    if (engine == m_icmpScanner.get() || engine == m_netbiosScanner.get()) {
        (engine == m_icmpScanner.get() ? m_icmpRunning : m_netbiosRunning) = false;
        if (m_portScanner && !m_icmpRunning && !m_netbiosRunning)
            m_portScanner->setDiscoveryDone();
    } else if (engine == m_portScanner.get()) {
        m_portRunning = false;
    } else if (engine == m_ardScanner.get()) {
        m_ardRunning = false;
    } else {
        return;
    }
    if (m_running)
        checkForEnd();
}

void NNetScannerSubnet::merge(NNetScannerServer* host, bool online, bool netbios)
{
    NSmartPtr<NNetScannerServer> result;
    for (const auto& [record, found] : m_found) {
        if (record.get() == host)
            result = found;
    }
    if (!result) {
        NSmartPtr<NSocketAddress> address = host->firstAddress();
        result = address ? nMake<NNetScannerServer>(address.get()) : nMake<NNetScannerServer>(host->name().get());
        if (host->name())
            result->setName(host->name());
        result->setResolving(false);
        m_found.emplace_back(host, result);
        if (!host->name() && m_reverseLookup && address) {
            ++m_pendingReverseLookups;
            NSmartPtr<NSocketHostResolver> reverse = NSocketHostResolver::create(address);
            m_reverseResolvers[reverse.get()] = { reverse, result };
            reverse->addCallback(this, &NNetScannerSubnet::reverseResolved);
            reverse->start();
        }
    }
    NSmartPtr<NMutableArray> services = host->services();
    for (uint64_t i = 0; i < services->count(); ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i));
        if (service == nullptr || !service->isValid() || result->serviceWith(service->protocol(), service->port()))
            continue;
        switch (service->protocol()) {
        case NNetScannerService::kProtocolRFB: {
            auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(service);
            result->addService(NNetScannerService::create(
                service->protocol(), service->port(), true, rfb ? rfb->major() : 0, rfb ? rfb->minor() : 0));
            break;
        }
        case NNetScannerService::kProtocolARD: {
            NSmartPtr<NNetScannerService> copy = NNetScannerService::create(service->protocol(), service->port(), true);
            auto* from = queryInterfaceAs<NNetScannerServiceARD>(service);
            auto* to = queryInterfaceAs<NNetScannerServiceARD>(copy.get());
            if (from && to)
                to->setVersion(from->versionPart(0), from->versionPart(1), from->versionPart(2));
            result->addService(copy);
            break;
        }
        case NNetScannerService::kProtocolSSH:
        case NNetScannerService::kProtocolRDP:
        case NNetScannerService::kProtocolAMT:
            result->addService(NNetScannerService::create(service->protocol(), service->port(), true));
            break;
        default:
            break;
        }
    }
    if (online)
        result->setOnline(true);
    NSmartPtr<NString> name = netbios ? host->netbiosName() : nullptr;
    if (name && name->length() > 0)
        result->setNetbiosName(name);
    report();
}

void NNetScannerSubnet::report()
{
    NSmartPtr<NMutableArray> results = NMutableArray::array();
    for (const auto& entry : m_found)
        results->addObject(entry.second);
    onServersUpdated.invokeAll(this, results.get());
}

void NNetScannerSubnet::reverseResolved(NSocketHostResolver* resolver, NSocketAddress*, NString* name)
{
    NRecursiveLock lock(m_mutex);
    auto entry = m_reverseResolvers.find(resolver);
    if (!m_running || entry == m_reverseResolvers.end())
        return;
    NSmartPtr<NNetScannerServer> result = entry->second.second;
    m_reverseResolvers.erase(entry);
    if (name) {
        result->setName(name);
        // A name that comes after the last merge would otherwise never be shown.
        report();
    }
    if (m_pendingReverseLookups > 0)
        --m_pendingReverseLookups;
    checkForEnd();
}

void NNetScannerSubnet::stopLocked()
{
    m_running = false;
    for (NSmartPtr<NSocketAddressResolver>* resolver : { &m_startResolver, &m_endResolver }) {
        if (*resolver)
            (*resolver)->cancel();
        *resolver = nullptr;
    }
    // Each engine's stop waits for its thread, whose callbacks need the mutex.
    auto stopEngine = [this](auto& engine, bool& running) {
        auto held = engine;
        if (held) {
            m_mutex.unlock();
            held->stop();
            m_mutex.lock();
        }
        engine = nullptr;
        running = false;
    };
    stopEngine(m_icmpScanner, m_icmpRunning);
    stopEngine(m_netbiosScanner, m_netbiosRunning);
    stopEngine(m_portScanner, m_portRunning);
    stopEngine(m_ardScanner, m_ardRunning);
    for (auto& [key, entry] : m_recordResolvers) {
        entry.first->cancel();
        entry.second->setResolving(false);
    }
    m_recordResolvers.clear();
    for (auto& [key, entry] : m_reverseResolvers)
        entry.first->cancel();
    m_reverseResolvers.clear();
    m_found.clear();
}

void NNetScannerSubnet::stop()
{
    NRecursiveLock lock(m_mutex);
    stopLocked();
}

void NNetScannerSubnet::restart()
{
    NRecursiveLock lock(m_mutex);
    stopLocked();
    start();
}
