#include "settings/ZVCloudSettings.h"

#include "settings/ZVServerServices.h"

NSmartPtr<ZVCloudSettings> ZVCloudSettings::createFromServerInfo(ZVServerInfo* record, ZVServerListService* owner)
{
    NSmartPtr<ZVCloudSettings> entry = nMake<ZVCloudSettings>();
    entry->m_owner = owner;
    if (record == nullptr)
        return entry;
    entry->m_connections = record->remoteDesktopConnections();
    NSmartPtr<NString> machineId = record->cloudMachineId();
    entry->setServerUid(
        machineId != nullptr ? NSTR("uid")->stringByAppendingString(machineId) : NSmartPtr<NString>(NSTR("uid")));
    entry->setName(record->name());
    entry->setAgentMachineUID(machineId);
    entry->setScannedServerInfo(record);
    if (record->groups() != nullptr)
        entry->setCategories(record->groups());
    if (NDictionary* info = record->info()) {
        entry->setNotes(info->stringObjectForKey(NSTR("notes")));
        if (NSmartPtr<NNumber> flag = info->numberObjectForKey(NSTR("privacy.storeThumbnail")))
            entry->setStoreThumbnail(flag->boolValue());
    } else {
        entry->setStoreThumbnail(true);
    }
    return entry;
}

NSmartPtr<NString> ZVCloudSettings::subsettingsKey(const ZVServerInfoConnection* connection)
{
    NSmartPtr<NString> label = connection != nullptr ? connection->label() : nullptr;
    return label != nullptr ? NSTR("subsettings")->stringByAppendingString(label) : NSmartPtr<NString>(NSTR("subsettings"));
}

NSmartPtr<RFBServerSettings> ZVCloudSettings::settingsForConnection(ZVServerInfoConnection* connection)
{
    NSmartPtr<NString> key = subsettingsKey(connection);
    NSmartPtr<RFBServerSettings> settings = m_settings->objectForKeyAs<RFBServerSettings>(key);
    if (settings == nullptr) {
        if (m_owner == nullptr)
            return nullptr;
        settings = m_owner->cloudSubsettings(agentMachineUID(), connection);
        if (settings == nullptr)
            return nullptr;
        setValueForKey(settings, key);
    }
    settings->setName(name());
    return settings;
}

int32_t ZVCloudSettings::removeSettingsForConnection(ZVServerInfoConnection* connection)
{
    setValueForKey(nullptr, subsettingsKey(connection));
    return 0;
}

NSmartPtr<NMutableArray> ZVCloudSettings::connectionSettingsList()
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(m_connections->rawObjectAtIndex(i));
        if (NSmartPtr<RFBServerSettings> settings = settingsForConnection(connection))
            list->addObject(settings);
    }
    return list;
}

NSmartPtr<RFBServerSettings> ZVCloudSettings::defaultConnectionSettings()
{
    for (NString* type : { NSTR("connectionTypeZVP"), NSTR("connectionTypeVNC") }) {
        for (uint64_t i = 0; i < m_connections->count(); ++i) {
            auto* connection = queryInterfaceAs<ZVServerInfoConnection>(m_connections->rawObjectAtIndex(i));
            if (connection != nullptr && type->isEqual(connection->connectionType()))
                return settingsForConnection(connection);
        }
    }
    return nullptr;
}

NSmartPtr<NMutableArray> ZVCloudSettings::validate()
{
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    NSmartPtr<NString> name = this->name();
    if (name == nullptr || name->length() == 0)
        addValidateError(errors, this, NSTR("name"), NSTR("errorServerName"));
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(m_connections->rawObjectAtIndex(i));
        if (NSmartPtr<RFBServerSettings> settings = settingsForConnection(connection))
            errors->addObjectsFromArray(settings->validate());
    }
    return errors;
}

NSmartPtr<NMutableDictionary> ZVCloudSettings::storedValues() const
{
    NSmartPtr<NMutableDictionary> stored = NMutableDictionary::dictionary();
    stored->setOrRemoveObject(serverUid(), NSTR("uid"));
    stored->setOrRemoveObject(categories(), NSTR("categories"));
    stored->setOrRemoveObject(name(), NSTR("name"));
    stored->setOrRemoveObject(agentMachineUID(), NSTR("agent.machineUID"));
    stored->setOrRemoveObject(m_settings->objectForKey(NSTR("privacy.storeThumbnail")), NSTR("privacy.storeThumbnail"));
    stored->setOrRemoveObject(notes(), NSTR("notes"));
    return stored;
}

NSmartPtr<NString> ZVCloudSettings::displayAddress() const
{
    return agentMachineUID();
}

NSmartPtr<NArray> ZVCloudSettings::protocolLabels() const
{
    NSmartPtr<NMutableArray> labels = NMutableArray::array();
    NSmartPtr<ZVServerInfo> record = scannedServerInfo();
    if (record == nullptr)
        return labels;
    if (record->zvpAvailable())
        labels->addObject(NSTR("OMRA"));
    if (record->zvpFileTransfer())
        labels->addObject(NSTR("FT"));
    NMutableArray* all = record->connections();
    for (uint64_t i = 0; all != nullptr && i < all->count(); ++i) {
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(all->rawObjectAtIndex(i));
        if (connection == nullptr || NSTR("connectionTypeZVP")->isEqual(connection->connectionType()))
            continue;
        if (NSmartPtr<NString> label = connection->label())
            labels->addObject(label);
    }
    return labels;
}

NSmartPtr<NString> ZVCloudSettings::osKind() const
{
    NSmartPtr<ZVServerInfo> record = scannedServerInfo();
    NString* os = record != nullptr ? record->os() : nullptr;
    if (os != nullptr && os->isEqual(NSTR("windows")))
        return NSTR("windows");
    if (os != nullptr && os->isEqual(NSTR("macOS")))
        return NSTR("macosx");
    if (os != nullptr && os->isEqual(NSTR("linux")))
        return NSTR("linux");
    return NSTR("other");
}

NSmartPtr<NObject> ZVCloudSettings::copy() const
{
    NSmartPtr<ZVCloudSettings> copied = nMake<ZVCloudSettings>();
    copied->m_owner = m_owner;
    copied->m_settings = nMake<NMutableDictionary>(m_settings.get());
    copied->m_connections = NMutableArray::arrayWithArray(m_connections);
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(m_connections->rawObjectAtIndex(i));
        NSmartPtr<NString> key = subsettingsKey(connection);
        if (NSmartPtr<RFBServerSettings> settings = m_settings->objectForKeyAs<RFBServerSettings>(key))
            copied->m_settings->setObject(RFBServerSettings::copySettings(settings), key);
    }
    return copied;
}
