#include "settings/ZVCommonSettings.h"

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NNumber.h"
#include "settings/ZVServerInfo.h"
#include "settings/forms/ZVCommonModel.h"

namespace {

NSmartPtr<NDictionary> itemOfType(NString* type)
{
    return NDictionary::dictionaryWithObject(type, NSTR("type"));
}

bool textIs(const NString* text, NString* expected)
{
    return text != nullptr && text->isEqual(expected);
}

} // namespace

ZVCommonSettings::ZVCommonSettings()
    : m_settings(NMutableDictionary::dictionary())
{
}

ZVCommonSettings::~ZVCommonSettings() = default;

NSmartPtr<NObject> ZVCommonSettings::valueForKey(const NString* key) const
{
    return m_settings->objectForKey(key);
}

int32_t ZVCommonSettings::setValueForKey(NObject* value, const NString* key)
{
    m_settings->setOrRemoveObject(value, const_cast<NString*>(key));
    return 0;
}

NSmartPtr<NArray> ZVCommonSettings::formForKind(const NString* kind, const NDictionary* options)
{
    return ZVCommonModel::formForKind(kind, options, this);
}

NSmartPtr<NDictionary> ZVCommonSettings::itemForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    if (key->isEqual(NSTR("categoryUID")))
        return itemOfType(NSTR("serverListCategory"));
    if (key->isEqual(NSTR("categories")))
        return itemOfType(NSTR("serverListCategories"));
    if (key->isEqual(NSTR("name"))) {
        NObject* keys[] = { NSTR("type"), NSTR("promptValue") };
        NObject* objects[] = { NSTR("string"), NSTR("promptName") };
        return nMake<NDictionary>(keys, 2, objects);
    }
    if (key->isEqual(NSTR("privacy.storeThumbnail")))
        return itemOfType(NSTR("bool"));
    return nullptr;
}

NSmartPtr<NString> ZVCommonSettings::name() const
{
    return m_settings->stringObjectForKey(NSTR("name"));
}

void ZVCommonSettings::setName(const NString* name)
{
    m_settings->setOrRemoveObject(const_cast<NString*>(name), NSTR("name"));
}

NSmartPtr<NString> ZVCommonSettings::serverUid() const
{
    return m_settings->stringObjectForKey(NSTR("serverUid"));
}

void ZVCommonSettings::setServerUid(const NString* uid)
{
    m_settings->setOrRemoveObject(const_cast<NString*>(uid), NSTR("serverUid"));
}

void ZVCommonSettings::generateServerUid()
{
    if (NSmartPtr<NGUID> guid = NGUID::createGUID())
        setServerUid(guid->string());
}

NSmartPtr<NString> ZVCommonSettings::notes() const
{
    return m_settings->stringObjectForKey(NSTR("notes"));
}

void ZVCommonSettings::setNotes(const NString* notes)
{
    m_settings->setOrRemoveObject(const_cast<NString*>(notes), NSTR("notes"));
}

NSmartPtr<NArray> ZVCommonSettings::categories() const
{
    if (NSmartPtr<NArray> categories = m_settings->arrayForKey(NSTR("categories")))
        return categories;
    if (NSmartPtr<NString> single = m_settings->stringObjectForKey(NSTR("categoryUID")))
        return NArray::arrayWithSingleObject(single);
    return NArray::emptyArray();
}

void ZVCommonSettings::setCategories(const NArray* categories)
{
    m_settings->setOrRemoveObject(const_cast<NArray*>(categories), NSTR("categories"));
}

void ZVCommonSettings::addCategories(const NArray* categories)
{
    NSmartPtr<NMutableArray> merged = NMutableArray::arrayWithArray(this->categories());
    if (categories != nullptr) {
        for (uint64_t i = 0; i < categories->count(); ++i) {
            NObject* uid = categories->rawObjectAtIndex(i);
            if (!merged->containsObject(uid))
                merged->addObject(uid);
        }
    }
    setValueForKey(merged, NSTR("categories"));
}

NSmartPtr<NString> ZVCommonSettings::agentMachineUID() const
{
    return stringForKey(NSTR("agent.machineUID"));
}

void ZVCommonSettings::setAgentMachineUID(const NString* uid)
{
    setValueForKey(const_cast<NString*>(uid), NSTR("agent.machineUID"));
}

bool ZVCommonSettings::storeThumbnail() const
{
    return m_settings->boolForKey(NSTR("privacy.storeThumbnail"));
}

void ZVCommonSettings::setStoreThumbnail(bool flag)
{
    m_settings->setBool(flag, NSTR("privacy.storeThumbnail"));
}

NSmartPtr<ZVServerInfo> ZVCommonSettings::scannedServerInfo() const
{
    return m_settings->objectForKeyAs<ZVServerInfo>(NSTR("scannedServerInfo"));
}

void ZVCommonSettings::setScannedServerInfo(ZVServerInfo* info)
{
    m_settings->setOrRemoveObject(info, NSTR("scannedServerInfo"));
}

NSmartPtr<ZVServerInfoConnection> ZVCommonSettings::scannedServerInfoConnection() const
{
    return m_settings->objectForKeyAs<ZVServerInfoConnection>(NSTR("scannedServerInfoConnection"));
}

void ZVCommonSettings::setScannedServerInfoConnection(ZVServerInfoConnection* connection)
{
    m_settings->setOrRemoveObject(connection, NSTR("scannedServerInfoConnection"));
}

NSmartPtr<NString> ZVCommonSettings::osDisplayName() const
{
    NSmartPtr<NString> kind = osKind();
    NSmartPtr<ZVServerInfo> record = scannedServerInfo();
    NSmartPtr<NMutableString> text = NMutableString::string();
    if (textIs(kind, NSTR("windows"))) {
        text->appendUTF8CString("Windows");
        if (record != nullptr && textIs(record->os(), NSTR("windows")) && record->osName() != nullptr)
            text->appendCFormat(" %N", record->osName());
    } else if (textIs(kind, NSTR("macosx"))) {
        text->appendUTF8CString("macOS");
        if (record != nullptr && textIs(record->os(), NSTR("macOS")) && record->osVersion() != nullptr) {
            NSmartPtr<NString> version = record->osVersion();
            // "13.0" is shown as 13; "10.15" stays.
            if (version->length() >= 3 && version->hasSuffix(NSTR(".0")))
                version = version->substringToIndex(version->length() - 2);
            text->appendCFormat(" %N", version.get());
        }
    } else if (textIs(kind, NSTR("linux"))) {
        text->appendUTF8CString("Linux");
    }
    return text;
}

NSmartPtr<NString> ZVCommonSettings::protocolLabelsText() const
{
    NSmartPtr<NArray> labels = protocolLabels();
    if (labels == nullptr)
        return NString::emptyString();
    return labels->componentsJoinedByString(NSTR(" "));
}

NSmartPtr<ZVCommonSettings> ZVCommonSettings::copySettings(const NObject* object)
{
    if (object == nullptr)
        return nullptr;
    return object->copy().as<ZVCommonSettings>();
}
