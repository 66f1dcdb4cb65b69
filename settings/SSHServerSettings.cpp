#include "settings/SSHServerSettings.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"

namespace {

NString* passwordLogon()
{
    return NSTR("ssh.tunnelAuthType.passwordOrInteractive");
}

NString* keyLogon()
{
    return NSTR("ssh.tunnelAuthType.publickey");
}

// A request value; JSON null counts as absent.
NSmartPtr<NObject> requestValue(const NDictionary* dictionary, NString* name)
{
    NSmartPtr<NObject> value = dictionary->objectForKey(name);
    if (queryInterfaceAs<NNull>(value.get()) != nullptr)
        return nullptr;
    return value;
}

// Base64 as people paste it: wrapped lines and blanks are skipped; anything else outside the
// alphabet makes the text unreadable (null).
NSmartPtr<NData> decodeWrappedBase64(const NString* text)
{
    std::u16string compact;
    for (char16_t unit : text->view()) {
        if (unit != u' ' && unit != u'\t' && unit != u'\r' && unit != u'\n')
            compact.push_back(unit);
    }
    return NBase64Decode(NString::stringWithUTF16(std::move(compact)));
}

} // namespace

SSHServerSettings::SSHServerSettings(NKeychain* keychain)
    : ZVKeychainEntry(keychain, nullptr)
{
    setUid(newUid());
    m_settings->setObject(passwordLogon(), NSTR("ssh.tunnelAuthType"));
}

SSHServerSettings::SSHServerSettings(NKeychain* keychain, const NDictionary* settings)
    : ZVKeychainEntry(keychain, settings)
{
}

bool SSHServerSettings::isSecretKey(const NString* key) const
{
    return key->isEqual(NSTR("ssh.tunnelPassword")) || key->isEqual(NSTR("ssh.tunnelPublicKeyPassphrase"));
}

NSmartPtr<SSHServerSettings> SSHServerSettings::initWithDictionary(const NDictionary* dictionary, NKeychain* keychain)
{
    NSmartPtr<SSHServerSettings> entry(new SSHServerSettings(keychain, dictionary));
    entry->loadSecrets();
    return entry;
}

int32_t SSHServerSettings::portValue() const
{
    NSmartPtr<NNumber> port = this->port();
    return port != nullptr ? port->intValue() : 22;
}

NSmartPtr<NString> SSHServerSettings::authType() const
{
    NSmartPtr<NString> type = string(NSTR("ssh.tunnelAuthType"));
    return type != nullptr ? type : NSmartPtr<NString>(passwordLogon());
}

bool SSHServerSettings::usesPublicKey() const
{
    return authType()->isEqual(keyLogon());
}

NSmartPtr<NData> SSHServerSettings::privateKeyData() const
{
    if (!usesPublicKey())
        return nullptr;
    return m_settings->dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent"));
}

NSmartPtr<NString> SSHServerSettings::keychainService() const
{
    return serviceText(keychainServicePrefix(), uid());
}

void SSHServerSettings::loadSecrets()
{
    NSmartPtr<NDictionary> attributes;
    NSmartPtr<NData> data;
    if (!readItem(attributes, data))
        return;
    if (NSmartPtr<NString> account = attributes->stringObjectForKey(kNKeychainAccount))
        setUsername(account);
    if (authType()->isEqual(passwordLogon())) {
        if (NSmartPtr<NString> password
            = data != nullptr ? NString::stringWithData(data, kNStringEncodingUTF8) : nullptr)
            setPassword(password);
        return;
    }
    if (data == nullptr)
        return;
    NSmartPtr<NObject> secrets = NPropertyList::parseBinary(data->bytes(), data->length());
    if (secrets == nullptr) {
        // Earlier versions kept only the passphrase, as plain text.
        NLog("SSHServerSettings", this, kNLogDebug, "old school private key passphase");
        setPublicKeyPassphrase(NString::stringWithData(data, kNStringEncodingUTF8));
        return;
    }
    if (NSmartPtr<NDictionary> dictionary = secrets.as<NDictionary>()) {
        setPublicKeyPassphrase(dictionary->stringObjectForKey(NSTR("privateKeyPassphrase")));
        setPrivateKeyPathContent(dictionary->dataForKey(NSTR("privateKey")));
    }
}

void SSHServerSettings::reloadSecrets()
{
    m_settings->removeObjectForKey(NSTR("ssh.tunnelPassword"));
    m_settings->removeObjectForKey(NSTR("ssh.tunnelPublicKeyPassphrase"));
    m_settings->removeObjectForKey(NSTR("ssh.tunnelPrivateKeyPathContent"));
    loadSecrets();
}

NSmartPtr<NData> SSHServerSettings::keychainData() const
{
    if (authType()->isEqual(passwordLogon())) {
        NSmartPtr<NString> password = this->password();
        return password != nullptr ? password->dataUsingEncoding(kNStringEncodingUTF8) : nullptr;
    }
    NSmartPtr<NMutableDictionary> secrets = NMutableDictionary::dictionary();
    secrets->setOrRemoveObject(publicKeyPassphrase(), NSTR("privateKeyPassphrase"));
    secrets->setOrRemoveObject(privateKeyData(), NSTR("privateKey"));
    return NPropertyListWriter::binaryData(secrets);
}

int32_t SSHServerSettings::saveSecrets()
{
    return writeItem(username(), keychainData(), "SSHServerSettings", "failed to save ssh auth to keychain");
}

NSmartPtr<NMutableDictionary> SSHServerSettings::storedValues() const
{
    return valuesNamed({ { NSTR("ssh.tunnelUID"), NSTR("ssh.tunnelUID") },
        { NSTR("ssh.tunnelHost"), NSTR("ssh.tunnelHost") }, { NSTR("ssh.tunnelPort"), NSTR("ssh.tunnelPort") },
        { NSTR("ssh.tunnelUsername"), NSTR("ssh.tunnelUsername") },
        { NSTR("ssh.tunnelAuthType"), NSTR("ssh.tunnelAuthType") },
        { NSTR("ssh.tunnelHostKey"), NSTR("ssh.tunnelHostKey") } });
}

NSmartPtr<NMutableDictionary> SSHServerSettings::exportDictionary() const
{
    NSmartPtr<NMutableDictionary> values
        = valuesNamed({ { NSTR("ssh.tunnelUID"), NSTR("uid") }, { NSTR("ssh.tunnelHost"), NSTR("host") },
            { NSTR("ssh.tunnelPort"), NSTR("port") }, { NSTR("ssh.tunnelUsername"), NSTR("username") } });
    if (authType()->isEqual(passwordLogon())) {
        values->setObject(NSTR("password"), NSTR("auth_type"));
        values->setOrRemoveObject(password(), NSTR("password"));
        return values;
    }
    values->setObject(NSTR("public_key"), NSTR("auth_type"));
    values->setOrRemoveObject(publicKeyPassphrase(), NSTR("passphrase"));
    if (NSmartPtr<NData> key = privateKeyData())
        values->setObject(NBase64Encode(key), NSTR("private_key"));
    return values;
}

int32_t SSHServerSettings::importDictionary(const NDictionary* dictionary)
{
    if (dictionary == nullptr)
        return 0;
    // The key is read first, so that a request that cannot be taken changes nothing.
    NSmartPtr<NObject> keyText = requestValue(dictionary, NSTR("private_key"));
    NSmartPtr<NData> key;
    if (NSmartPtr<NString> text = keyText.as<NString>()) {
        key = decodeWrappedBase64(text);
        if (key == nullptr)
            return kNResultFail;
    }

    if (NSmartPtr<NObject> uid = requestValue(dictionary, NSTR("uid")))
        setValueForKey(uid, NSTR("ssh.tunnelUID"));
    setValueForKey(requestValue(dictionary, NSTR("host")), NSTR("ssh.tunnelHost"));
    setValueForKey(requestValue(dictionary, NSTR("port")), NSTR("ssh.tunnelPort"));
    setValueForKey(requestValue(dictionary, NSTR("username")), NSTR("ssh.tunnelUsername"));

    NSmartPtr<NObject> requestedType = requestValue(dictionary, NSTR("auth_type"));
    if (requestedType != nullptr)
        setAuthType(requestedType->isEqual(NSTR("password")) ? passwordLogon() : keyLogon());
    if (authType()->isEqual(passwordLogon())) {
        if (dictionary->objectForKey(NSTR("password")) != nullptr)
            setValueForKey(requestValue(dictionary, NSTR("password")), NSTR("ssh.tunnelPassword"));
        return 0;
    }
    if (dictionary->objectForKey(NSTR("passphrase")) != nullptr)
        setValueForKey(requestValue(dictionary, NSTR("passphrase")), NSTR("ssh.tunnelPublicKeyPassphrase"));
    if (key != nullptr)
        setPrivateKeyPathContent(key);
    return 0;
}

NSmartPtr<NString> SSHServerSettings::contentUid() const
{
    NSmartPtr<NSHA> digest = NSHA::createSHA256();
    feedText(digest, NSTR("ssh.tunnelHost"));
    feedNumber(digest, NSTR("ssh.tunnelPort"));
    feedText(digest, NSTR("ssh.tunnelUsername"));
    feedText(digest, NSTR("ssh.tunnelAuthType"));
    return digestAsGUID(digest);
}

bool SSHServerSettings::hasSameContent(const ZVGatewaySettings* other) const
{
    const SSHServerSettings* entry = queryInterfaceAs<SSHServerSettings>(other);
    if (entry == nullptr
        || !sameValues(entry,
            { NSTR("ssh.tunnelHost"), NSTR("ssh.tunnelPort"), NSTR("ssh.tunnelUsername"), NSTR("ssh.tunnelAuthType") }))
        return false;
    if (authType()->isEqual(passwordLogon()))
        return sameValues(entry, { NSTR("ssh.tunnelPassword") });
    if (usesPublicKey())
        return sameValues(entry, { NSTR("ssh.tunnelPrivateKeyPathContent"), NSTR("ssh.tunnelPublicKeyPassphrase") });
    return true;
}

NSmartPtr<NString> SSHServerSettings::displayTitle() const
{
    NSmartPtr<NMutableString> title = NMutableString::string();
    if (NSmartPtr<NString> username = this->username()) {
        title->appendString(username);
        title->appendUTF8CString("@");
    }
    NSmartPtr<NString> host = this->host();
    title->appendString(host != nullptr ? host : NLocalizedString("<empty host>", "No SSH host"));
    if (NSmartPtr<NNumber> port = this->port())
        title->appendCFormat(":%d", port->intValue());
    return title;
}

NSmartPtr<NArray> SSHServerSettings::formForKind(const NString*, const NDictionary*)
{
    NSmartPtr<NMutableArray> form = NMutableArray::array();
    addSectionHeader(form, NLocalizedString("SSH server", "SSH Server section"), 0, nullptr, nullptr);
    addString(form, NSTR("ssh.tunnelHost"), NLocalizedString("Host", "SSH Host"),
        NLocalizedString("required", "SSH Username prompt"), false, false);
    addInt(form, NSTR("ssh.tunnelPort"), NLocalizedString("Port", "SSH Port"),
        NLocalizedString("22", "SSH port prompt"), false);
    addString(form, NSTR("ssh.tunnelUsername"), NLocalizedString("Username", "SSH Username"),
        NLocalizedString("required", "SSH Username prompt"), false, false);
    addSectionHeader(form, NLocalizedString("Authentication", "SSH Server Auth section"), 0, nullptr, nullptr);
    NSmartPtr<NArray> logonTypes = NArray::arrayWithObjects2(passwordLogon(), keyLogon());
    NObject* keys[] = { NSTR("id"), NSTR("values"), NSTR("type") };
    NObject* objects[] = { NSTR("ssh.tunnelAuthType"), logonTypes, NSTR("select") };
    form->addObject(nMake<NDictionary>(keys, 3, objects));
    NSmartPtr<NString> type = authType();
    if (type->isEqual(passwordLogon())) {
        addPassword(form, NSTR("ssh.tunnelPassword"), NLocalizedString("Password", "SSH Password"),
            NLocalizedString("password", "ssh tunnel password prompt"), true);
    } else if (type->isEqual(keyLogon())) {
        addPrivateKey(form, NSTR("ssh.tunnelPrivateKeyPathContent"), nullptr,
            NLocalizedString("Select a private key file.", "SSH private key content prompt"));
        addPassword(form, NSTR("ssh.tunnelPublicKeyPassphrase"), NLocalizedString("Passphrase", "SSH Passphrase"),
            NLocalizedString("passphrase", "ssh tunnel passphrase prompt"), true);
    }
    return form;
}

NSmartPtr<NMutableArray> SSHServerSettings::validate()
{
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    if (isEmpty(host()))
        addValidateError(
            errors, this, NSTR("ssh.tunnelHost"), NLocalizedString("Enter SSH host.", "Error on not-typing ssh host"));
    if (isEmpty(username()))
        addValidateError(errors, this, NSTR("ssh.tunnelUsername"),
            NLocalizedString("Enter SSH username.", "Error on not-typing ssh username"));
    if (usesPublicKey() && privateKeyData() == nullptr)
        addValidateError(errors, this, NSTR("ssh.tunnelPrivateKeyPathContent"),
            NLocalizedString("Import SSH private key.", "Error on non-selecting ssh private key"));
    uint32_t port = uint32_t(portValue());
    if (port < 1 || port > 65535)
        addValidateError(errors, this, NSTR("ssh.tunnelPort"),
            NLocalizedString("Invalid SSH port specified", "ZV settings bad ssh port"));
    return errors;
}

bool SSHServerSettings::isEqual(const NObject* other) const
{
    const SSHServerSettings* entry = queryInterfaceAs<SSHServerSettings>(other);
    return entry != nullptr && m_settings->isEqual(entry->m_settings);
}

NSmartPtr<NObject> SSHServerSettings::copy() const
{
    return NSmartPtr<SSHServerSettings>(new SSHServerSettings(m_keychain, m_settings));
}
