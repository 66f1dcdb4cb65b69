// The scanners of the server list and what their results do: stored computers that a scan finds
// get its record, found connection offers learn the stored computer they belong to, and Bonjour
// names are kept with their addresses.
#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NLocalization.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerInfo.h"

namespace {

NString* const kAllServers = NSTR("__allServers__");

bool isScannable(const RFBServerSettings* computer)
{
    NSmartPtr<NString> type = computer->connectionType();
    return type != nullptr
        && (type->isEqual(NSTR("connectionTypeVNC")) || type->isEqual(NSTR("connectionTypeRDP"))
            || type->isEqual(NSTR("connectionTypeZVP")));
}

bool hasMachineUid(const ZVCommonSettings* computer)
{
    NSmartPtr<NString> machine = computer->agentMachineUID();
    return machine != nullptr && machine->length() > 0;
}

} // namespace

void ZVServerList::rebuildStoredScanners()
{
    for (uint64_t i = 0; i < m_storedScanners->count(); ++i)
        static_cast<ZVNetScanner*>(m_storedScanners->rawObjectAtIndex(i))->detach();
    m_storedScanners->removeAllObjects();
    attachScanner(
        ZVNetScannerStored::create(kAllServers, NLocalizedString("All computers", "All computers scanner"), this));
    NSmartPtr<NArray> records = m_storage != nullptr ? m_storage->loadCategories() : nullptr;
    for (uint64_t i = 0; records != nullptr && i < records->count(); ++i) {
        auto* record = queryInterfaceAs<NDictionary>(records->rawObjectAtIndex(i));
        NSmartPtr<ZVNetScanner> scanner
            = record != nullptr ? ZVNetScanner::createFromDictionary(record, this) : nullptr;
        if (scanner != nullptr && scanner->kind() == 0)
            attachScanner(scanner);
    }
}

int64_t ZVServerList::attachScanner(ZVNetScanner* scanner)
{
    scanner->onStarted.add(this, &ZVServerList::onScannerStarted);
    scanner->onServersFound.add(this, &ZVServerList::onScannerServers);
    scanner->onFinished.add(this, &ZVServerList::onScannerFinished);
    if (scanner->kind() != 0)
        return kNotFound;
    m_storedScanners->addObject(scanner);
    return int64_t(m_storedScanners->count() - 1);
}

void ZVServerList::onScannerStarted(ZVNetScanner* scanner)
{
    checkMainThread("scanner started");
    NSmartPtr<ZVServerList> self(this);
    if (m_scannerStarted.count() > 0)
        m_scannerStarted.invokeAll(this, scanner);
    if (auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner)) {
        applyStoredScanResults(group->uid(), nullptr);
    } else if (auto* nearby = queryInterfaceAs<ZVNetScannerLocal>(scanner)) {
        nearby->setServerInfos(nullptr);
        refreshNearbyServers(nearby);
    }
}

void ZVServerList::onScannerServers(ZVNetScanner* scanner, NArray* records)
{
    checkMainThread("scanner results");
    NSmartPtr<ZVServerList> self(this);
    if (auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner)) {
        applyStoredScanResults(group->uid(), records);
        return;
    }
    auto* nearby = queryInterfaceAs<ZVNetScannerLocal>(scanner);
    if (nearby == nullptr)
        return;
    nearby->setServerInfos(records);
    refreshNearbyServers(nearby);
    NSmartPtr<NString> type = nearby->typeKey();
    if (type != nullptr
        && (type->isEqual(NSTR("kNetScannerTypeBonjour")) || type->isEqual(NSTR("kNetScannerTypeUnified"))))
        rememberBonjourAddresses(records);
}

void ZVServerList::onScannerFinished(ZVNetScanner* scanner)
{
    checkMainThread("scanner finished");
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<ZVNetScanner> hold(scanner);
    m_scannerServersChanged.invokeAll(this, scanner);
    m_scannerFinished.invokeAll(this, scanner);
}

void ZVServerList::applyStoredScanResults(const NString* groupUid, const NArray* records)
{
    NSmartPtr<ZVNetScannerStored> scanner = storedScannerByUid(groupUid);
    if (scanner == nullptr)
        return;
    NSmartPtr<NArray> members = storedServersOfCategory(groupUid);
    for (uint64_t i = 0; i < members->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(members->rawObjectAtIndex(i));
        if (computer == nullptr || hasMachineUid(computer))
            continue;
        ZVServerInfo* found = nullptr;
        NSmartPtr<NString> address = computer->address();
        for (uint64_t r = 0; records != nullptr && address != nullptr && r < records->count(); ++r) {
            auto* record = queryInterfaceAs<ZVServerInfo>(records->rawObjectAtIndex(r));
            if (record == nullptr || record->host() == nullptr || !record->host()->isEqual(address))
                continue;
            if (record->indexOfConnection(computer->connectionType(), computer->port()) != NNotFound) {
                found = record;
                break;
            }
        }
        computer->setScannedServerInfo(found);
    }
    NSmartPtr<ZVServerList> self(this);
    m_scannerServersChanged.invokeAll(this, scanner);
}

void ZVServerList::refreshNearbyServers(ZVNetScannerLocal* scanner)
{
    NSmartPtr<ZVNetScannerLocal> hold(scanner);
    matchScannedComputers(scanner->serverInfos());
    if (m_scannerServersChanged.count() > 0) {
        NSmartPtr<ZVServerList> self(this);
        m_scannerServersChanged.invokeAll(this, scanner);
    }
}

void ZVServerList::matchScannedComputers(const NArray* records)
{
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    for (uint64_t r = 0; records != nullptr && r < records->count(); ++r) {
        auto* record = queryInterfaceAs<ZVServerInfo>(records->rawObjectAtIndex(r));
        NMutableArray* connections = record != nullptr ? record->connections() : nullptr;
        for (uint64_t c = 0; connections != nullptr && c < connections->count(); ++c) {
            auto* offer = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(c));
            if (offer == nullptr)
                continue;
            NSmartPtr<NString> matched;
            if (NSmartPtr<NString> machine = record->cloudMachineId()) {
                if (NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(machine))
                    matched = entry->serverUid();
            }
            for (uint64_t i = 0; matched == nullptr && i < m_servers->count(); ++i) {
                auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
                if (computer == nullptr || !isScannable(computer)
                    || !serverMatchesScannedConnection(computer, record, offer))
                    continue;
                changed->addObjectsFromArray(computer->categories());
                matched = computer->serverUid();
            }
            offer->setMatchedStoredUid(matched);
        }
    }
    attachScannedInfo(false, records, changed);
    notifyGroupsChanged(changed, true);
}

void ZVServerList::attachScannedInfo(bool clearUnmatched, const NArray* records, NMutableSet* changed)
{
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (computer == nullptr)
            continue;
        bool matched = false;
        for (uint64_t r = 0; records != nullptr && isScannable(computer) && r < records->count(); ++r) {
            auto* record = queryInterfaceAs<ZVServerInfo>(records->rawObjectAtIndex(r));
            NMutableArray* connections = record != nullptr ? record->connections() : nullptr;
            for (uint64_t c = 0; connections != nullptr && c < connections->count(); ++c) {
                auto* offer = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(c));
                if (offer != nullptr && serverMatchesScannedConnection(computer, record, offer)) {
                    // Later records are tried too: the last match stays.
                    computer->setScannedServerInfo(record);
                    matched = true;
                    break;
                }
            }
        }
        bool cleared = false;
        if (clearUnmatched && !matched && hasMachineUid(computer) && computer->scannedServerInfo() != nullptr) {
            computer->setScannedServerInfo(nullptr);
            cleared = true;
        }
        if ((matched || cleared) && changed != nullptr) {
            changed->addObject(kAllServers);
            changed->addObjectsFromArray(computer->categories());
        }
    }
}

bool ZVServerList::serverMatchesScannedConnection(
    const ZVCommonSettings* computer, const ZVServerInfo* record, const ZVServerInfoConnection* connection)
{
    auto* settings = queryInterfaceAs<RFBServerSettings>(computer);
    NSmartPtr<NString> address = settings != nullptr ? settings->address() : nullptr;
    if (address == nullptr || record == nullptr)
        return false;
    bool same = false;
    if (NSocketAddress* first = record->address()) {
        NSmartPtr<NString> text = first->stringValue();
        same = text != nullptr && text->isEqual(address);
    }
    if (!same)
        same = record->host() != nullptr && record->host()->isEqual(address);
    if (!same)
        return false;
    NSmartPtr<NString> type = settings->connectionType();
    if (connection != nullptr)
        return connection->connectionType() != nullptr && type != nullptr && connection->connectionType()->isEqual(type)
            && connection->port() == settings->port();
    return record->indexOfConnection(type, settings->port()) != NNotFound;
}

bool ZVServerList::isLearnableHostName(const NString* host)
{
    if (host == nullptr)
        return false;
    std::u16string name(host->view());
    if (!name.empty() && name.back() == u'.')
        name.pop_back();
    const std::u16string suffix = u".local";
    if (name.size() <= suffix.size())
        return false;
    std::u16string tail = name.substr(name.size() - suffix.size());
    for (char16_t& unit : tail) {
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
    }
    return tail == suffix;
}

void ZVServerList::rememberBonjourAddresses(const NArray* records)
{
    for (uint64_t r = 0; records != nullptr && r < records->count(); ++r) {
        auto* record = queryInterfaceAs<ZVServerInfo>(records->rawObjectAtIndex(r));
        if (record == nullptr || record->host() == nullptr || record->address() == nullptr)
            continue;
        NSmartPtr<NString> text = record->address()->stringValue();
        if (text == nullptr || record->host()->isEqual(text))
            continue;
        // Connections follow these pairs (tunnels and gateways too): only multicast DNS names.
        if (!isLearnableHostName(record->host()))
            continue;
        m_options->setObject(NMutableArray::arrayWithSingleObject(text), record->host());
    }
    notifyOptionsChanged();
}

bool ZVServerList::serviceAddress(NSmartPtr<NString>& host, int32_t& port, const NDictionary* service)
{
    if (service == nullptr)
        return false;
    NSmartPtr<NArray> addresses = service->objectForKeyAs<NArray>(NSTR("serviceAddresses"));
    NSmartPtr<NString> name = service->stringObjectForKey(NSTR("hostName"));
    const bool none = addresses == nullptr || addresses->count() == 0;
    if (name != nullptr) {
        host = name;
        if (none)
            return false;
    } else {
        if (none)
            return false;
        auto* first = queryInterfaceAs<NDictionary>(addresses->rawObjectAtIndex(0));
        host = first != nullptr ? first->stringObjectForKey(NSTR("address")) : nullptr;
    }
    auto* first = queryInterfaceAs<NDictionary>(addresses->rawObjectAtIndex(0));
    NSmartPtr<NNumber> number = first != nullptr ? first->objectForKeyAs<NNumber>(NSTR("port")) : nullptr;
    port = number != nullptr ? number->intValue() : 0;
    return true;
}
