#include "serverlist/list/ZVNetScannerStored.h"

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/netscan/NNetScannerService.h"
#include "serverlist/netscan/NNetScannerSubnet.h"
#include "settings/RFBServerSettings.h"

namespace {

constexpr const char* kTag = "ZVNetScannerStored";

NString* const kNameKey = NSTR("kNetScannerStoredCategoryName");
NString* const kUidKey = NSTR("kNetScannerStoredCategoryUID");

bool isScannableType(const NString* type)
{
    return type != nullptr
        && (type->isEqual(NSTR("connectionTypeVNC")) || type->isEqual(NSTR("connectionTypeRDP"))
            || type->isEqual(NSTR("connectionTypeZVP")));
}

bool isSet(const NString* text)
{
    return text != nullptr && text->length() > 0;
}

// Hands the group maker to the scanner factory below the server list.
struct StoredFactoryRegistrar {
    StoredFactoryRegistrar() { ZVNetScanner::setStoredFactory(&ZVNetScannerStored::createFromRecord); }
};
const StoredFactoryRegistrar gStoredFactoryRegistrar;

} // namespace

ZVNetScannerStored::ZVNetScannerStored(ZVServerList* owner, const NString* uid, const NString* name)
{
    m_owner = owner;
    m_uid = uid != nullptr ? NSmartPtr<NString>(const_cast<NString*>(uid)) : NGUID::createGUID()->string();
    m_name = name != nullptr ? NSmartPtr<NString>(const_cast<NString*>(name)) : NString::emptyString();
}

NSmartPtr<ZVNetScannerStored> ZVNetScannerStored::create(const NString* uid, const NString* name, ZVServerList* owner)
{
    return nMake<ZVNetScannerStored>(owner, uid, name);
}

NSmartPtr<ZVNetScanner> ZVNetScannerStored::createFromRecord(const NDictionary* settings, ZVServerList* owner)
{
    if (settings == nullptr)
        return nullptr;
    return create(settings->stringObjectForKey(kUidKey), settings->stringObjectForKey(kNameKey), owner);
}

bool ZVNetScannerStored::isAllServers() const
{
    return m_uid != nullptr && m_uid->isEqual(NSTR("__allServers__"));
}

NSmartPtr<NObject> ZVNetScannerStored::copy() const
{
    return create(m_uid, m_name, m_owner);
}

NSmartPtr<NObject> ZVNetScannerStored::valueForKey(const NString* key) const
{
    if (key != nullptr && key->isEqual(kNameKey))
        return m_name;
    return nullptr;
}

int32_t ZVNetScannerStored::setValueForKey(NObject* value, const NString* key)
{
    if (key == nullptr || !key->isEqual(kNameKey))
        return -1;
    m_name = queryInterfaceAs<NString>(value);
    return 0;
}

NSmartPtr<NArray> ZVNetScannerStored::formForKind(const NString* formId, const NDictionary*)
{
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    if (isAllServers() || formId == nullptr || !formId->isEqual(NSTR("kNetScannerModel")))
        return items;
    addSectionHeader(items, NLocalizedString("Group name", "Group settings section header"), 0, nullptr, nullptr);
    addString(items, kNameKey, nullptr, NLocalizedString("enter name", "Group name prompt"), true, false);
    return items;
}

NSmartPtr<NMutableArray> ZVNetScannerStored::validate()
{
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    if (!isSet(m_name))
        addValidateError(errors, this, kNameKey, NSTR("kNetScannerErrorCategoryName"));
    return errors;
}

NSmartPtr<NString> ZVNetScannerStored::typeKey() const
{
    return NSTR("kNetScannerTypeStored");
}

NSmartPtr<NDictionary> ZVNetScannerStored::settingsDictionary() const
{
    NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
    record->setObject(NSTR("kNetScannerTypeStored"), NSTR("kNetScannerType"));
    if (m_uid != nullptr)
        record->setObject(m_uid, kUidKey);
    if (m_name != nullptr)
        record->setObject(m_name, kNameKey);
    return record;
}

void ZVNetScannerStored::setName(const NString* name)
{
    m_name = const_cast<NString*>(name);
}

NSmartPtr<NArray> ZVNetScannerStored::servers()
{
    if (m_owner == nullptr)
        return NArray::emptyArray();
    return m_owner->storedServersOfCategory(m_uid);
}

bool ZVNetScannerStored::hasServers()
{
    if (m_owner == nullptr)
        return false;
    return m_owner->categoryHasServers(m_uid);
}

bool ZVNetScannerStored::canRefresh()
{
    NSmartPtr<NArray> computers = servers();
    for (uint64_t i = 0; i < computers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(computers->rawObjectAtIndex(i));
        if (computer != nullptr && isScannableType(computer->connectionType()))
            return true;
    }
    return false;
}

NSmartPtr<NMutableArray> ZVNetScannerStored::probedHosts()
{
    NSmartPtr<NMutableArray> hosts = NMutableArray::array();
    NSmartPtr<NArray> computers = servers();
    for (uint64_t i = 0; i < computers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(computers->rawObjectAtIndex(i));
        if (computer == nullptr)
            continue;
        NSmartPtr<NString> agentKind = computer->stringForKey(NSTR("agent.useAgentKind"));
        NSmartPtr<NString> address = computer->address();
        NSmartPtr<NString> type = computer->connectionType();
        // Only computers reached directly answer at their own address.
        if (agentKind == nullptr || !agentKind->isEqual(NSTR("agent.useAgentNone")) || !isSet(address)
            || !isScannableType(type) || isSet(computer->stringForKey(NSTR("ssh.tunnelUID")))
            || isSet(computer->stringForKey(NSTR("rdpTsg.UID"))))
            continue;
        auto host = nMake<NNetScannerServer>(address.get());
        host->setName(address.get());
        uint32_t protocol;
        if (type->isEqual(NSTR("connectionTypeVNC"))) {
            protocol = NNetScannerService::kProtocolRFB;
        } else if (type->isEqual(NSTR("connectionTypeRDP"))) {
            protocol = NNetScannerService::kProtocolRDP;
        } else {
            NLog(kTag, this, kNLogDebug, "cannot scan %N", type.get());
            continue;
        }
        host->addService(NNetScannerService::create(protocol, computer->port(), false));
        hosts->addObject(host);
    }
    return hosts;
}

void ZVNetScannerStored::rebuildEngine()
{
    m_lastFlush = 0;
    m_pending = nullptr;
    releaseEngine();
    NSmartPtr<NMutableArray> hosts = probedHosts();
    NDictionary* options = m_owner != nullptr ? m_owner->startOptions() : nullptr;
    setEngine(nMake<NNetScannerSubnet>(hosts.get(), options));
}

NSmartPtr<ZVNetScannerForm> ZVNetScannerStored::emptyStateForm(const NString* searchText, uint64_t count)
{
    if (isSet(searchText)) {
        NSmartPtr<NString> format
            = NLocalizedString("We did not find computers matching '%1'.", "Empty search result of a group");
        NSmartPtr<NMutableString> message = NMutableString::stringWithString(format);
        message->replaceOccurrencesOfString(NSTR("%1"), searchText, 0);
        return ZVNetScannerForm::messageForm(message);
    }
    if (count != 0)
        return nullptr;
    const bool hasComputers = m_owner != nullptr && m_owner->storedServers()->count() > 0;
    const bool hasGroups = m_owner != nullptr && m_owner->storedScanners()->count() > 1;
    if ((hasComputers || hasGroups) && !isAllServers())
        return ZVNetScannerForm::messageForm(
            NLocalizedString("There are no computers in this group yet.", "Empty group"));
    const bool loggedIn = m_owner != nullptr && m_owner->isCloudLoggedIn();
    return nMake<ZVNetScannerForm>(
        loggedIn ? NSTR("kNetScannerFormStoredMainLoggedNoComputers") : NSTR("kNetScannerFormStoredMainNoComputers"));
}
