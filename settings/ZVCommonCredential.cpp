#include "settings/ZVCommonCredential.h"

#include "CvShared/text/NLocalization.h"

ZVCommonCredential::ZVCommonCredential(NKeychain* keychain)
    : ZVKeychainEntry(keychain, nullptr)
{
    setUid(newUid());
}

ZVCommonCredential::ZVCommonCredential(NKeychain* keychain, const NDictionary* settings)
    : ZVKeychainEntry(keychain, settings)
{
}

bool ZVCommonCredential::isSecretKey(const NString* key) const
{
    return key->isEqual(NSTR("password"));
}

NSmartPtr<ZVCommonCredential> ZVCommonCredential::initWithDictionary(const NDictionary* dictionary, NKeychain* keychain)
{
    NSmartPtr<ZVCommonCredential> credential(new ZVCommonCredential(keychain, dictionary));
    credential->loadSecrets();
    return credential;
}

NSmartPtr<NString> ZVCommonCredential::keychainService() const
{
    return serviceText(keychainServicePrefix(), uid());
}

void ZVCommonCredential::loadSecrets()
{
    loadAccountAndPassword(NSTR("username"), NSTR("password"));
}

void ZVCommonCredential::reloadSecrets()
{
    m_settings->removeObjectForKey(NSTR("username"));
    m_settings->removeObjectForKey(NSTR("password"));
    loadSecrets();
}

int32_t ZVCommonCredential::saveSecrets()
{
    NSmartPtr<NString> password = this->password();
    return writeItem(username(), password != nullptr ? password->dataUsingEncoding(kNStringEncodingUTF8) : nullptr,
        "ZVCommonCred", "failed to save credential to keychain");
}

NSmartPtr<NMutableDictionary> ZVCommonCredential::storedValues() const
{
    return valuesNamed({ { NSTR("uid"), NSTR("uid") }, { NSTR("name"), NSTR("name") },
        { NSTR("username"), NSTR("username") }, { NSTR("notes"), NSTR("notes") } });
}

NSmartPtr<NMutableDictionary> ZVCommonCredential::exportDictionary() const
{
    NSmartPtr<NMutableDictionary> values = storedValues();
    if (NSmartPtr<NObject> password = m_settings->objectForKey(NSTR("password")))
        values->setObject(password, NSTR("password"));
    return values;
}

int32_t ZVCommonCredential::importDictionary(const NDictionary* dictionary)
{
    if (dictionary == nullptr)
        return 0;
    NDictionaryIterator keys(dictionary, true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = keys.nextKey(value)) {
        if (NSmartPtr<NString> name = key.as<NString>())
            setValueForKey(value, name);
    }
    return 0;
}

NSmartPtr<NArray> ZVCommonCredential::formForKind(const NString*, const NDictionary*)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    addSectionHeader(form, NLocalizedString("Credentials", "Credential section"), 0, nullptr, nullptr);
    addString(form, NSTR("name"), NLocalizedString("Display name", "Credential display name"),
        NLocalizedString("name", "name prompt"), false, false);
    addString(form, NSTR("username"), NLocalizedString("Username", "Credential username"),
        NLocalizedString("optional", "Username prompt"), false, false);
    addPassword(form, NSTR("password"), NLocalizedString("Password", "Credential password"),
        NLocalizedString("Enter password.", "Password prompt"), false);
    addHint(form,
        NLocalizedString("For a Windows domain, enter the username in the form domain\\username. For a OMRA access "
                         "code, enter it in the password field.",
            "Credential hint"));
    addSectionHeader(form, NLocalizedString("Notes", "notes section"), 0, nullptr, nullptr);
    addMultiline(form, NSTR("notes"), NLocalizedString("Notes", "Credential notes"),
        NLocalizedString("optional", "Notes prompt"), false, false);
    return form;
}

NSmartPtr<NMutableArray> ZVCommonCredential::validate()
{
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    if (isEmpty(name()))
        addValidateError(errors, this, NSTR("name"), NLocalizedString("Enter name.", "name is required"));
    if (isEmpty(password()))
        addValidateError(errors, this, NSTR("password"), NLocalizedString("Enter password.", "password is required"));
    return errors;
}

bool ZVCommonCredential::isEqual(const NObject* other) const
{
    const ZVCommonCredential* credential = queryInterfaceAs<ZVCommonCredential>(other);
    return credential != nullptr && m_settings->isEqual(credential->m_settings);
}

NSmartPtr<NObject> ZVCommonCredential::copy() const
{
    return NSmartPtr<ZVCommonCredential>(new ZVCommonCredential(m_keychain, m_settings));
}
