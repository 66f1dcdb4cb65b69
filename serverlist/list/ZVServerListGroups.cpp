// The groups of the server list: handing out the scanners, adding, replacing, moving and removing
// groups, and their names.
#include "CvShared/core/NLogger.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"

namespace {

constexpr const char* kTag = "ZVServerList";

NString* const kAllServers = NSTR("__allServers__");

} // namespace

NSmartPtr<ZVNetScannerStored> ZVServerList::allServersScanner() const
{
    if (m_storedScanners->count() == 0)
        return nullptr;
    return queryInterfaceAs<ZVNetScannerStored>(m_storedScanners->rawObjectAtIndex(0));
}

NSmartPtr<ZVNetScanner> ZVServerList::scannerByUid(const NString* uid) const
{
    if (NSmartPtr<ZVNetScanner> stored = findScannerByUid(m_storedScanners, uid))
        return stored;
    if (m_unifiedScanner != nullptr && uid != nullptr && m_unifiedScanner->uid() != nullptr
        && m_unifiedScanner->uid()->isEqual(uid))
        return m_unifiedScanner.get();
    return nullptr;
}

NSmartPtr<NArray> ZVServerList::scannersOfKind(int32_t kind) const
{
    if (kind == 0)
        return m_storedScanners.get();
    if (kind == 1 && m_unifiedScanner != nullptr)
        return NArray::arrayWithObject(m_unifiedScanner);
    if (kind == 1)
        return NArray::emptyArray();
    return nullptr;
}

bool ZVServerList::categoryHasServers(const NString* groupUid) const
{
    if (groupUid != nullptr && groupUid->isEqual(kAllServers))
        return m_servers->count() > 0;
    for (uint64_t i = 0; groupUid != nullptr && i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(m_servers->rawObjectAtIndex(i));
        if (computer != nullptr && computer->categories()->containsObject(groupUid))
            return true;
    }
    return false;
}

void ZVServerList::addScanners(const NArray* scanners)
{
    NSmartPtr<ZVServerList> self(this);
    bool addedGroup = false;
    for (uint64_t i = 0; scanners != nullptr && i < scanners->count(); ++i) {
        auto* scanner = queryInterfaceAs<ZVNetScanner>(scanners->rawObjectAtIndex(i));
        if (scanner == nullptr)
            continue;
        attachScanner(scanner);
        addedGroup = addedGroup || scanner->kind() == 0;
    }
    m_serversChanged.invokeAll(this);
    if (addedGroup)
        saveCategories();
}

void ZVServerList::replaceScanner(ZVNetScanner* scanner)
{
    if (scanner == nullptr)
        return;
    if (scanner->kind() == 0) {
        const uint64_t position = m_storedScanners->indexOfObject(scanner);
        if (position != NNotFound)
            replaceScannerAtIndex(scanner, position);
        return;
    }
    if (scanner->kind() == 1) {
        if (auto* nearby = queryInterfaceAs<ZVNetScannerLocal>(scanner))
            m_unifiedScanner = nearby;
    }
}

void ZVServerList::replaceScannerAtIndex(ZVNetScanner* scanner, uint64_t position)
{
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<ZVNetScanner> replacement(scanner);
    auto* old = static_cast<ZVNetScanner*>(m_storedScanners->rawObjectAtIndex(position));
    if (old != scanner) {
        old->detach();
        attachScanner(scanner);
        // attachScanner appended it; it belongs where the old one was.
        m_storedScanners->removeLastObject();
        m_storedScanners->replaceObjectAtIndex(position, scanner);
    }
    if (m_scannerServersChanged.count() > 0)
        m_scannerServersChanged.invokeAll(this, scanner);
    saveCategories();
}

void ZVServerList::removeCategory(ZVNetScanner* scanner)
{
    if (scanner == nullptr)
        return;
    const uint64_t position = m_storedScanners->indexOfObject(scanner);
    if (position != NNotFound)
        removeCategoryAtIndex(position);
}

void ZVServerList::removeCategoryAtIndex(uint64_t position)
{
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<ZVNetScanner> removed(static_cast<ZVNetScanner*>(m_storedScanners->rawObjectAtIndex(position)));
    removed->detach();
    m_storedScanners->removeObjectAtIndex(position);
    m_serversChanged.invokeAll(this);
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    NSmartPtr<NString> groupUid = removed->uid();
    for (uint64_t i = 0; groupUid != nullptr && i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (computer == nullptr)
            continue;
        NSmartPtr<NArray> groups = computer->categories();
        if (!groups->containsObject(groupUid))
            continue;
        NSmartPtr<NMutableArray> remaining = NMutableArray::arrayWithArray(groups);
        remaining->removeObject(groupUid);
        computer->setCategories(remaining);
        changed->addObject(kAllServers);
        changed->addObjectsFromArray(remaining);
        if (m_storage != nullptr && m_storage->writeServerFile(computer) < 0)
            NLog(kTag, this, kNLogDebug, "Failed to save server %N", computer->serverUid().get());
    }
    refreshNearbyScanner();
    notifyGroupsChanged(changed, true);
    saveCategories();
}

void ZVServerList::moveCategory(uint64_t from, uint64_t to)
{
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NObject> moved(m_storedScanners->rawObjectAtIndex(from));
    m_storedScanners->removeObjectAtIndex(from);
    m_storedScanners->insertObjectAtIndex(moved, to);
    m_serversChanged.invokeAll(this);
    saveCategories();
}

NSmartPtr<ZVNetScannerStored> ZVServerList::categoryWithName(const NString* name) const
{
    if (name == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < m_storedScanners->count(); ++i) {
        auto* scanner = queryInterfaceAs<ZVNetScannerStored>(m_storedScanners->rawObjectAtIndex(i));
        if (scanner != nullptr && scanner->name() != nullptr && scanner->name()->isEqual(name))
            return scanner;
    }
    return nullptr;
}

NSmartPtr<NString> ZVServerList::uniqueCategoryName(const NString* name, const NString* uidToIgnore) const
{
    NSmartPtr<ZVNetScannerStored> holder = categoryWithName(name);
    if (holder == nullptr)
        return const_cast<NString*>(name);
    if (uidToIgnore != nullptr && holder->uid() != nullptr && holder->uid()->isEqual(uidToIgnore))
        return const_cast<NString*>(name);
    for (int n = 1; n <= 9998; ++n) {
        NSmartPtr<NString> candidate = NString::stringWithFormat(NSTR("%N %d"), name, n);
        if (categoryWithName(candidate) == nullptr)
            return candidate;
    }
    return const_cast<NString*>(name);
}

void ZVServerList::saveCategories()
{
    if (m_storage == nullptr)
        return;
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    NSmartPtr<NMutableArray> cloudGroups = NMutableArray::array();
    for (uint64_t i = 0; i < m_storedScanners->count(); ++i) {
        auto* scanner = static_cast<ZVNetScanner*>(m_storedScanners->rawObjectAtIndex(i));
        if (scanner->uid() != nullptr && scanner->uid()->isEqual(kAllServers))
            continue;
        NSmartPtr<NDictionary> record = scanner->settingsDictionary();
        records->addObject(record);
        NSmartPtr<NMutableDictionary> group = NMutableDictionary::dictionary();
        group->setOrRemoveObject(record->objectForKey(NSTR("kNetScannerStoredCategoryUID")), NSTR("uid"));
        group->setOrRemoveObject(record->objectForKey(NSTR("kNetScannerStoredCategoryName")), NSTR("name"));
        cloudGroups->addObject(group);
    }
    if (m_storage->saveCategories(records) < 0)
        NLog(kTag, this, kNLogWarn, "cannot save the groups");
    // The account answers with a newer time stamp, which the next machine list brings back.
    if (m_inetScanner == nullptr)
        return;
    if (m_gsConnection != nullptr && m_gsConnection->canEditGroups())
        (void)m_inetScanner->updateUserGroups(cloudGroups);
    else
        NLog(kTag, this, kNLogDebug, "no permission to edit groups");
}
