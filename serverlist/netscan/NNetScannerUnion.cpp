#include "serverlist/netscan/NNetScannerUnion.h"

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"

namespace {

constexpr const char* kTag = "NNetScannerUnion";

NNetScanner* scannerAt(const NArray* scanners, uint64_t index)
{
    return queryInterfaceAs<NNetScanner>(scanners->rawObjectAtIndex(index));
}

bool isBonjour(const NNetScanner* scanner)
{
    return queryInterfaceAs<NNetScannerBonjour>(scanner) != nullptr;
}

// An address as a key with the equality of NSocketAddress::isEqual.
std::string addressKey(const NSocketAddress* address)
{
    std::string key(1, static_cast<char>(address->family()));
    if (address->family() == NSocketAddress::kFamilyIPv4) {
        uint32_t value = address->ipv4Address();
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else if (address->family() == NSocketAddress::kFamilyIPv6) {
        key.append(reinterpret_cast<const char*>(address->ipv6Bytes().data()), 16);
    } else if (NSmartPtr<NString> path = address->unixPath()) {
        key += path->UTF8String() ? path->UTF8String() : "";
    }
    return key;
}

std::string nameKey(const NString* name)
{
    const char* text = name ? name->UTF8String() : nullptr;
    return text ? text : "";
}

// The merged list with indexes of its addresses and names, so that matching a host costs a few
// look-ups instead of a walk over the list. A match is the earliest host that shares an address
// or the name, as a walk in list order would find.
class MergedList {
public:
    NSmartPtr<NMutableArray> list = NMutableArray::array();

    void mergeHost(NNetScannerServer* host, bool fromBonjour)
    {
        NSmartPtr<NArray> addresses = host->addresses();
        NSmartPtr<NString> name = host->name();
        size_t match = findMatch(addresses, name);
        if (match == kNone) {
            NSmartPtr<NMutableArray> services = host->services();
            if (!services || services->count() == 0)
                return;
            NSmartPtr<NNetScannerServer> record = addresses && addresses->count() > 0
                ? nMake<NNetScannerServer>(addresses.get())
                : nMake<NNetScannerServer>(name.get());
            if (addresses && addresses->count() > 0)
                record->setName(name);
            record->addServices(services);
            record->setNetbiosName(host->netbiosName());
            append(record);
            return;
        }
        auto* merged = queryInterfaceAs<NNetScannerServer>(list->rawObjectAtIndex(match));
        NSmartPtr<NString> mergedName = merged->name();
        if (!mergedName || fromBonjour)
            rename(merged, match, mergedName, name);
        if (!merged->netbiosName())
            merged->setNetbiosName(host->netbiosName());
        NSmartPtr<NMutableArray> services = host->services();
        for (uint64_t i = 0; services && i < services->count(); ++i) {
            if (auto* service = queryInterfaceAs<NNetScannerService>(services->rawObjectAtIndex(i)))
                merged->addOrReplaceService(service, fromBonjour);
        }
    }

private:
    static constexpr size_t kNone = SIZE_MAX;

    size_t findMatch(const NArray* addresses, const NString* name) const
    {
        size_t best = kNone;
        for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
            auto* address = queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(i));
            if (address == nullptr)
                continue;
            auto found = m_byAddress.find(addressKey(address));
            if (found != m_byAddress.end() && found->second < best)
                best = found->second;
        }
        if (name) {
            auto found = m_byName.find(nameKey(name));
            if (found != m_byName.end() && !found->second.empty() && *found->second.begin() < best)
                best = *found->second.begin();
        }
        return best;
    }

    void append(NNetScannerServer* record)
    {
        const size_t index = list->count();
        list->addObject(record);
        NSmartPtr<NArray> addresses = record->addresses();
        for (uint64_t i = 0; addresses && i < addresses->count(); ++i) {
            if (auto* address = queryInterfaceAs<NSocketAddress>(addresses->rawObjectAtIndex(i)))
                m_byAddress.emplace(addressKey(address), index); // keeps the earliest
        }
        if (NSmartPtr<NString> name = record->name())
            m_byName[nameKey(name)].insert(index);
    }

    void rename(NNetScannerServer* merged, size_t index, const NString* oldName, NString* newName)
    {
        if (oldName) {
            auto found = m_byName.find(nameKey(oldName));
            if (found != m_byName.end())
                found->second.erase(index);
        }
        merged->setName(newName);
        if (newName)
            m_byName[nameKey(newName)].insert(index);
    }

    std::unordered_map<std::string, size_t> m_byAddress;
    std::unordered_map<std::string, std::set<size_t>> m_byName;
};

} // namespace

NNetScannerUnion::NNetScannerUnion(const NArray* scanners)
    : m_scanners(scanners ? NArray::arrayWithArray(scanners) : NArray::emptyArray())
    , m_results(NMutableArray::array())
{
    for (uint64_t i = 0; i < m_scanners->count(); ++i) {
        m_results->addObject(NNull::null());
        NNetScanner* scanner = scannerAt(m_scanners, i);
        scanner->onStarted.add(this, &NNetScannerUnion::scannerStarted);
        scanner->onServersUpdated.add(this, &NNetScannerUnion::scannerUpdated);
        scanner->onFinished.add(this, &NNetScannerUnion::scannerFinished);
    }
}

NNetScannerUnion::~NNetScannerUnion()
{
    for (uint64_t i = 0; i < m_scanners->count(); ++i) {
        NNetScanner* scanner = scannerAt(m_scanners, i);
        scanner->onStarted.removeTarget(this);
        scanner->onServersUpdated.removeTarget(this);
        scanner->onFinished.removeTarget(this);
    }
}

bool NNetScannerUnion::isAvailable()
{
    for (uint64_t i = 0; i < m_scanners->count(); ++i) {
        if (scannerAt(m_scanners, i)->isAvailable())
            return true;
    }
    return false;
}

template <class Each> void NNetScannerUnion::startPass(Each each)
{
    {
        NRecursiveLock lock(m_mutex);
        m_starting = true;
    }
    // Not under the lock: the members' threads report while they start.
    for (uint64_t i = 0; i < m_scanners->count(); ++i)
        each(scannerAt(m_scanners, i));
    NRecursiveLock lock(m_mutex);
    m_starting = false;
    if (m_running == 0 && m_active) {
        m_active = false;
        onFinished.invokeAll(this);
    }
}

void NNetScannerUnion::start()
{
    {
        NRecursiveLock lock(m_mutex);
        m_servers = NMutableArray::array();
        m_running = 0;
        m_active = false;
    }
    startPass([](NNetScanner* scanner) { scanner->start(); });
}

bool NNetScannerUnion::isScanning()
{
    NRecursiveLock lock(m_mutex);
    return m_running > 0;
}

void NNetScannerUnion::stop()
{
    for (uint64_t i = 0; i < m_scanners->count(); ++i)
        scannerAt(m_scanners, i)->stop();
    NRecursiveLock lock(m_mutex);
    m_running = 0;
    m_active = false;
}

void NNetScannerUnion::restart()
{
    bool allBonjour = true;
    startPass([&allBonjour](NNetScanner* scanner) {
        if (isBonjour(scanner)) {
            scanner->start();
        } else {
            allBonjour = false;
            scanner->restart();
        }
    });
    if (allBonjour) {
        NRecursiveLock lock(m_mutex);
        rebuild();
        NSmartPtr<NNetScannerUnion> self(this);
        onServersUpdated.invokeAll(this, m_servers);
    }
}

void NNetScannerUnion::scannerStarted(NNetScanner*)
{
    NRecursiveLock lock(m_mutex);
    ++m_running;
    if (!m_active) {
        m_active = true;
        onStarted.invokeAll(this);
    }
}

void NNetScannerUnion::scannerFinished(NNetScanner*)
{
    NRecursiveLock lock(m_mutex);
    // A member stopped with the union reports after the count was cleared.
    if (m_running == 0)
        return;
    if (--m_running == 0 && m_active && !m_starting) {
        m_active = false;
        onFinished.invokeAll(this);
    }
}

void NNetScannerUnion::scannerUpdated(NNetScanner* scanner, NArray* hosts)
{
    uint64_t index = 0;
    while (index < m_scanners->count() && scannerAt(m_scanners, index) != scanner)
        ++index;
    if (index == m_scanners->count()) {
        NLog(kTag, this, kNLogDebug, "Scanner %N not found!!!", scanner);
        return;
    }
    NRecursiveLock lock(m_mutex);
    m_results->replaceObjectAtIndex(index, hosts ? static_cast<NObject*>(hosts) : NNull::null().get());
    rebuild();
    NSmartPtr<NNetScannerUnion> self(this);
    onServersUpdated.invokeAll(this, m_servers);
}

void NNetScannerUnion::rebuild()
{
    std::vector<bool> fromBonjour;
    for (uint64_t i = 0; i < m_scanners->count(); ++i)
        fromBonjour.push_back(isBonjour(scannerAt(m_scanners, i)));
    m_servers = merge(m_results, fromBonjour);
}

NSmartPtr<NMutableArray> NNetScannerUnion::merge(const NArray* results, const std::vector<bool>& fromBonjour)
{
    MergedList merged;
    for (uint64_t i = 0; results && i < results->count(); ++i) {
        auto* hosts = queryInterfaceAs<NArray>(results->rawObjectAtIndex(i));
        if (hosts == nullptr)
            continue;
        const bool bonjour = i < fromBonjour.size() && fromBonjour[i];
        for (uint64_t j = 0; j < hosts->count(); ++j) {
            if (auto* host = queryInterfaceAs<NNetScannerServer>(hosts->rawObjectAtIndex(j)))
                merged.mergeHost(host, bonjour);
        }
    }
    return merged.list;
}
