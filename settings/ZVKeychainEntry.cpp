#include "settings/ZVKeychainEntry.h"

#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"

ZVKeychainEntry::ZVKeychainEntry(NKeychain* keychain, const NDictionary* settings)
    : m_settings(settings != nullptr ? nMake<NMutableDictionary>(settings) : NMutableDictionary::dictionary())
    , m_keychain(keychain)
{
}

ZVKeychainEntry::~ZVKeychainEntry() = default;

NSmartPtr<NObject> ZVKeychainEntry::valueForKey(const NString* key) const
{
    return m_settings->objectForKey(key);
}

int32_t ZVKeychainEntry::setValueForKey(NObject* value, const NString* key)
{
    if (key == nullptr)
        return 0;
    // A keychain item keeps an empty secret as none, and whoever uses one (logons, validation) takes
    // an empty one for a missing one: held as none from the start, it reads back as it was stored.
    const NString* text = queryInterfaceAs<NString>(value);
    if (text != nullptr && text->length() == 0 && isSecretKey(key))
        value = nullptr;
    m_settings->setOrRemoveObject(value, const_cast<NString*>(key));
    return 0;
}

NSmartPtr<NString> ZVKeychainEntry::newUid()
{
    NSmartPtr<NGUID> guid = NGUID::createGUID();
    return guid != nullptr ? guid->string() : nullptr;
}

int32_t ZVKeychainEntry::removeSecrets()
{
    if (m_keychain == nullptr)
        return kNResultFail;
    int32_t status = m_keychain->removeItemForService(keychainService());
    return status == kNResultNotFound ? kNResultOK : status;
}

NSmartPtr<NString> ZVKeychainEntry::serviceText(NString* prefix, const NString* uid)
{
    return uid != nullptr ? prefix->stringByAppendingString(uid) : NSmartPtr<NString>(prefix);
}

void ZVKeychainEntry::loadAccountAndPassword(NString* accountKey, NString* passwordKey)
{
    NSmartPtr<NDictionary> attributes;
    NSmartPtr<NData> data;
    if (!readItem(attributes, data))
        return;
    if (NSmartPtr<NString> account = attributes->stringObjectForKey(kNKeychainAccount))
        m_settings->setObject(account, accountKey);
    if (NSmartPtr<NString> password = data != nullptr ? NString::stringWithData(data, kNStringEncodingUTF8) : nullptr)
        m_settings->setObject(password, passwordKey);
}

bool ZVKeychainEntry::readItem(NSmartPtr<NDictionary>& attributes, NSmartPtr<NData>& data) const
{
    if (m_keychain == nullptr)
        return false;
    NSmartPtr<NString> service = keychainService();
    attributes = m_keychain->attributesForService(service);
    if (attributes == nullptr)
        return false;
    data = m_keychain->dataForService(service);
    return true;
}

int32_t ZVKeychainEntry::writeItem(
    const NString* account, const NData* data, const char* tag, const char* failure) const
{
    int32_t status = kNResultFail;
    if (m_keychain != nullptr) {
        NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
        attributes->setOrRemoveObject(const_cast<NString*>(account), kNKeychainAccount);
        attributes->setOrRemoveObject(const_cast<NData*>(data), kNKeychainData);
        status = m_keychain->setItemForService(keychainService(), attributes, data);
    }
    if (status < 0)
        NLog(tag, this, kNLogWarn, "%s (%d)", failure, status);
    return status;
}

NSmartPtr<NMutableDictionary> ZVKeychainEntry::valuesNamed(
    std::initializer_list<std::pair<NString*, NString*>> names) const
{
    NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
    for (const auto& [settingsKey, name] : names) {
        if (NSmartPtr<NObject> value = m_settings->objectForKey(settingsKey))
            values->setObject(value, name);
    }
    return values;
}

void ZVKeychainEntry::feedText(NSHA* digest, NString* key) const
{
    if (NSmartPtr<NString> text = string(key)) {
        std::string bytes = text->stdString();
        digest->update(bytes.data(), bytes.size());
    }
}

void ZVKeychainEntry::feedNumber(NSHA* digest, NString* key) const
{
    NSmartPtr<NNumber> number = m_settings->numberObjectForKey(key);
    if (number == nullptr)
        return;
    uint64_t value = number->unsignedInt64Value();
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    digest->update(bytes, sizeof bytes);
}

void ZVKeychainEntry::feedFlag(NSHA* digest, NString* key) const
{
    uint8_t flag = m_settings->boolForKey(key) ? 1 : 0;
    digest->update(&flag, 1);
}

NSmartPtr<NString> ZVKeychainEntry::digestAsGUID(NSHA* digest)
{
    uint8_t bytes[32];
    digest->finish(bytes, sizeof bytes);
    return nMake<NGUID>(bytes)->string();
}

bool ZVKeychainEntry::sameValues(const ZVKeychainEntry* other, std::initializer_list<NString*> keys) const
{
    for (NString* key : keys) {
        if (!NObjectEquals(m_settings->objectForKey(key), other->m_settings->objectForKey(key)))
            return false;
    }
    return true;
}
