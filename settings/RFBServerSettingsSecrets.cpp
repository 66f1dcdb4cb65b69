// A computer's secrets and its inline SSH tunnel: the keychain item (read on first use, written by
// the storage), the store-auth flags, the tunnel kept in the computer's own "ssh." keys, the stored
// halves as property lists and the parameters of a URL.
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"

namespace {

NString* const kPasswordLogon = NSTR("ssh.tunnelAuthType.passwordOrInteractive");
NString* const kKeyLogon = NSTR("ssh.tunnelAuthType.publickey");

bool textIs(const NString* text, NString* expected)
{
    return text != nullptr && text->isEqual(expected);
}

// Whether the value can be written to a property list, containers with all their contents.
bool isPropertyListValue(const NObject* value, uint32_t depth = 0)
{
    if (value == nullptr || depth > NPropertyListWriter::kMaxDepth)
        return false;
    if (queryInterfaceAs<NString>(value) != nullptr || queryInterfaceAs<NNumber>(value) != nullptr
        || queryInterfaceAs<NData>(value) != nullptr || queryInterfaceAs<NDate>(value) != nullptr)
        return true;
    if (const NArray* array = queryInterfaceAs<NArray>(value)) {
        for (uint64_t i = 0; i < array->count(); ++i) {
            if (!isPropertyListValue(array->rawObjectAtIndex(i), depth + 1))
                return false;
        }
        return true;
    }
    if (const NDictionary* dictionary = queryInterfaceAs<NDictionary>(value)) {
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            if (queryInterfaceAs<NString>(key) == nullptr
                || !isPropertyListValue(dictionary->objectForKey(key), depth + 1))
                return false;
        }
        return true;
    }
    return false;
}

} // namespace

// ---- Stored halves ----

NSmartPtr<NData> RFBServerSettings::sharedValuesData() const
{
    return NPropertyListWriter::binaryData(sharedValues());
}

NSmartPtr<NData> RFBServerSettings::localValuesData() const
{
    return NPropertyListWriter::binaryData(localValues());
}

NSmartPtr<NMutableDictionary> RFBServerSettings::storableDictionary() const
{
    NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
    NSmartPtr<NMutableArray> keys = m_settings->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NString* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        if (key == nullptr || isSecretKey(key))
            continue;
        NSmartPtr<NObject> value = m_settings->objectForKey(key);
        if (isPropertyListValue(value))
            values->setObject(value, key);
    }
    return values;
}

// ---- Store-auth flags and the tunnel's keys ----

bool RFBServerSettings::sshTunnelNeedStoreAuth() const
{
    return m_settings->boolForKey(NSTR("ssh.tunnelNeedStoreAuth"));
}

void RFBServerSettings::setSshTunnelNeedStoreAuth(bool flag)
{
    m_secretsModified = true;
    m_settings->setBool(flag, NSTR("ssh.tunnelNeedStoreAuth"));
}

void RFBServerSettings::forgetAllPasswords()
{
    forgetPasswords();
    setSshTunnelNeedStoreAuth(false);
}

void RFBServerSettings::setSecretValue(NObject* value, NString* key)
{
    ensureSecretsLoaded();
    m_secretsModified = true;
    m_settings->setOrRemoveObject(value, key);
}

void RFBServerSettings::setSshTunnelPassword(const NString* password)
{
    setSecretValue(const_cast<NString*>(password), NSTR("ssh.tunnelPassword"));
}

void RFBServerSettings::setSshTunnelPublicKeyPassphrase(const NString* passphrase)
{
    setSecretValue(const_cast<NString*>(passphrase), NSTR("ssh.tunnelPublicKeyPassphrase"));
}

void RFBServerSettings::setUseSshTunnel(bool flag)
{
    m_settings->setBool(flag, NSTR("ssh.useTunnel"));
}

void RFBServerSettings::setSshTunnelPort(const NNumber* port)
{
    m_settings->setOrRemoveObject(const_cast<NNumber*>(port), NSTR("ssh.tunnelPort"));
}

void RFBServerSettings::setSshTunnelUsername(const NString* name)
{
    m_settings->setOrRemoveObject(const_cast<NString*>(name), NSTR("ssh.tunnelUsername"));
}

void RFBServerSettings::setSshTunnelAuthType(const NString* type)
{
    m_settings->setOrRemoveObject(const_cast<NString*>(type), NSTR("ssh.tunnelAuthType"));
}

void RFBServerSettings::setSshTunnelHost(const NString* host)
{
    NSmartPtr<NString> old = m_settings->stringObjectForKey(NSTR("ssh.tunnelHost"));
    if (m_settings->objectForKey(NSTR("ssh.tunnelUID")) != nullptr && old != nullptr && !NObjectEquals(old, host))
        m_settings->removeObjectForKey(NSTR("macAddress"));
    m_settings->setOrRemoveObject(const_cast<NString*>(host), NSTR("ssh.tunnelHost"));
}

void RFBServerSettings::setSshTunnelPrivateKeyPathSandbox(const NString* path)
{
    m_settings->setOrRemoveObject(const_cast<NString*>(path), NSTR("ssh.tunnelPrivateKeyPathSandbox"));
}

NSmartPtr<SSHServerSettings> RFBServerSettings::inlineSSHTunnelSettings() const
{
    if (!boolForKey(NSTR("ssh.useTunnel")))
        return nullptr;
    NSmartPtr<SSHServerSettings> tunnel = nMake<SSHServerSettings>(m_keychain.get());
    NSmartPtr<NString> host = stringForKey(NSTR("ssh.tunnelHost"));
    tunnel->setHost(host != nullptr ? host : address());
    tunnel->setPort(numberForKey(NSTR("ssh.tunnelPort")));
    tunnel->setUsername(stringForKey(NSTR("ssh.tunnelUsername")));
    NSmartPtr<NString> authType = stringForKey(NSTR("ssh.tunnelAuthType"));
    if (authType == nullptr)
        return tunnel;
    tunnel->setAuthType(authType);
    if (authType->isEqual(kPasswordLogon)) {
        tunnel->setPassword(stringForKey(NSTR("ssh.tunnelPassword")));
    } else if (authType->isEqual(kKeyLogon)) {
        tunnel->setPublicKeyPassphrase(stringForKey(NSTR("ssh.tunnelPublicKeyPassphrase")));
        NSmartPtr<NData> key = dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent"));
        if (key == nullptr) {
            NSmartPtr<NString> path = stringForKey(NSTR("ssh.tunnelPrivateKeyPath"));
            if (path == nullptr)
                path = stringForKey(NSTR("ssh.tunnelPrivateKeyPathSandbox"));
            if (path != nullptr)
                key = NData::dataWithContentsOfFile(path);
        }
        if (key != nullptr)
            tunnel->setPrivateKeyPathContent(key);
    }
    return tunnel;
}

// ---- The keychain item ----

NSmartPtr<NString> RFBServerSettings::legacyKeychainAccount(const NString* uid)
{
    return NString::stringWithCFormat("server_%N", uid);
}

NSmartPtr<NString> RFBServerSettings::keychainLabel(const NString* text)
{
    return NString::stringWithCFormat("Zevolan Computer: %N", text);
}

void RFBServerSettings::fillKeychainItem(NMutableDictionary* item) const
{
    ensureSecretsLoaded();
    fillKeychainItemFromMemory(item);
}

void RFBServerSettings::fillKeychainItemFromMemory(NMutableDictionary* item) const
{
    putSecretsIntoKeychainItem(item);
    NSmartPtr<NString> authType = m_settings->stringObjectForKey(NSTR("ssh.tunnelAuthType"));
    const bool keyLogon = textIs(authType, kKeyLogon);
    // The key goes with the computer whatever the store-auth flag says, as it did in the local half.
    if (keyLogon) {
        if (NSmartPtr<NData> key = m_settings->dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent")))
            item->setObject(key, NSTR("sshPrivateKey"));
    }
    if (!m_settings->boolForKey(NSTR("ssh.useTunnel")) || !sshTunnelNeedStoreAuth())
        return;
    if (authType == nullptr || authType->isEqual(kPasswordLogon)) {
        if (NSmartPtr<NString> password = m_settings->stringObjectForKey(NSTR("ssh.tunnelPassword")))
            item->setObject(password, NSTR("sshPassword"));
    } else if (NSmartPtr<NString> passphrase = m_settings->stringObjectForKey(NSTR("ssh.tunnelPublicKeyPassphrase"))) {
        item->setObject(passphrase, NSTR("sshPassphrase"));
    }
}

NSmartPtr<NDictionary> RFBServerSettings::readKeychainItem(const NString* uid) const
{
    if (m_keychain == nullptr || uid == nullptr)
        return nullptr;
    NSmartPtr<NData> data = m_keychain->dataForService(uid);
    if (data == nullptr)
        data = m_keychain->passwordForAccount(legacyKeychainAccount(uid));
    if (data == nullptr)
        return nullptr;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    if (root == nullptr) {
        NLog("RFBServerSettings", this, kNLogDebug, "failed to decrypt data to plist for keychain uid %N", uid);
        return nullptr;
    }
    return root.as<NDictionary>();
}

void RFBServerSettings::loadSecrets() const
{
    // Marked first: the setters below ask for the secrets too, and the item is read at most once.
    m_secretsLoaded = true;
    NSmartPtr<NDictionary> item = readKeychainItem(serverUid());
    if (item == nullptr)
        return;
    // Loading fills the cache of the object's own values; what it reads is not a change.
    auto* self = const_cast<RFBServerSettings*>(this);
    self->takeSecretsFromKeychainItem(item);
    if (NSmartPtr<NData> key = item->dataForKey(NSTR("sshPrivateKey")))
        m_settings->setObject(key, NSTR("ssh.tunnelPrivateKeyPathContent"));
    if (!boolForKey(NSTR("ssh.useTunnel")) || !sshTunnelNeedStoreAuth())
        return;
    NSmartPtr<NString> authType = stringForKey(NSTR("ssh.tunnelAuthType"));
    if (authType == nullptr || authType->isEqual(kPasswordLogon)) {
        if (NSmartPtr<NString> password = item->stringObjectForKey(NSTR("sshPassword")))
            self->setSshTunnelPassword(password);
    } else if (authType->isEqual(kKeyLogon)) {
        if (NSmartPtr<NString> passphrase = item->stringObjectForKey(NSTR("sshPassphrase")))
            self->setSshTunnelPublicKeyPassphrase(passphrase);
    }
}

void RFBServerSettings::ensureSecretsLoaded() const
{
    if (!m_secretsLoaded)
        loadSecrets();
}

void RFBServerSettings::reloadSecrets()
{
    if (m_secretsLoaded)
        loadSecrets();
}

int32_t RFBServerSettings::saveSecrets()
{
    if (!m_secretsModified || m_keychain == nullptr)
        return kNResultOK;
    // The item is written whole: secrets never read would otherwise be lost from it.
    ensureSecretsLoaded();
    NSmartPtr<NString> uid = serverUid();
    if (uid == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    fillKeychainItemFromMemory(item);
    if (item->count() == 0)
        return removeSecrets();
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(item);
    if (data == nullptr)
        return kNResultFail;
    NSmartPtr<NString> label;
    if (NSmartPtr<NString> address = this->address())
        label = keychainLabel(address);
    else if (NSmartPtr<NString> machineId = m_settings->stringObjectForKey(NSTR("agent.machineUID")))
        label = keychainLabel(machineId);
    NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
    attributes->setOrRemoveObject(userName(), kNKeychainAccount);
    attributes->setOrRemoveObject(label, kNKeychainLabel);
    int32_t status = m_keychain->setItemForService(uid, attributes, data);
    if (status < 0)
        NLog("RFBServerSettings", this, kNLogWarn, "failed to save keychain item for %N (%d)", uid.get(), status);
    return status;
}

int32_t RFBServerSettings::removeSecrets()
{
    NSmartPtr<NString> uid = serverUid();
    if (m_keychain == nullptr || uid == nullptr)
        return kNResultOK;
    NLog("RFBServerSettings", this, kNLogDebug, "removing keychain info for item %N", uid.get());
    int32_t status = m_keychain->removeItemForService(uid);
    int32_t legacy = m_keychain->removeItemWithAccount(legacyKeychainAccount(uid));
    if (status == kNResultNotFound)
        status = kNResultOK;
    if (legacy == kNResultNotFound)
        legacy = kNResultOK;
    if (status == kNResultOK)
        status = legacy;
    if (status < 0)
        NLog("RFBServerSettings", this, kNLogWarn, "failed to remove keychain item for %N (%d)", uid.get(), status);
    return status;
}

// ---- URL parameters ----

NSmartPtr<NArray> RFBServerSettings::settingsNeedingConfirmation() const
{
    NSmartPtr<NMutableArray> keys = NMutableArray::array();
    auto addWhenTrue = [&](NString* key) {
        if (boolForKey(key))
            keys->addObject(key);
    };
    addWhenTrue(NSTR("rdp.ignoreCert"));
    NSmartPtr<NString> files = stringForKey(NSTR("rdp.redirectFilesMode"));
    if (files != nullptr && files->length() != 0 && !files->isEqual(NSTR("rdp.redirectDisksMode.none")))
        keys->addObject(NSTR("rdp.redirectFilesMode"));
    addWhenTrue(NSTR("rdp.redirectPrinters"));
    addWhenTrue(NSTR("rdp.tsgEnabled"));
    addWhenTrue(NSTR("ssh.useTunnel"));
    addWhenTrue(NSTR("rdp.remoteAppMode"));
    NSmartPtr<NString> shell = stringForKey(NSTR("rdp.alternateShell"));
    if (shell != nullptr && shell->length() != 0)
        keys->addObject(NSTR("rdp.alternateShell"));
    return keys;
}

NSmartPtr<NNumber> RFBServerSettings::urlBool(const NObject* value)
{
    if (const NNumber* number = queryInterfaceAs<NNumber>(value))
        return const_cast<NNumber*>(number);
    if (const NString* text = queryInterfaceAs<NString>(value))
        return text->isEqual(NSTR("1")) ? NNumber::trueNumber() : NNumber::falseNumber();
    return NNumber::falseNumber();
}

void RFBServerSettings::applyURLParameters(const NDictionary* parameters)
{
    if (parameters == nullptr)
        return;
    if (NSmartPtr<NString> password = parameters->stringObjectForKey(NSTR("sshTunnelPassword")))
        setSshTunnelPassword(password);
    NSmartPtr<NString> host = parameters->stringObjectForKey(NSTR("sshTunnelHost"));
    NSmartPtr<NString> port = parameters->stringObjectForKey(NSTR("sshTunnelPort"));
    if (NSmartPtr<NString> user = parameters->stringObjectForKey(NSTR("sshTunnelUsername"))) {
        setUseSshTunnel(true);
        setSshTunnelPort(NNumber::numberWithInt(port != nullptr ? port->intValue() : 22));
        setSshTunnelUsername(user);
        setSshTunnelAuthType(kPasswordLogon);
        if (host != nullptr)
            setSshTunnelHost(host);
    }
    if (NSmartPtr<NString> masterPassword = parameters->stringObjectForKey(NSTR("masterPassword")))
        setValueForKey(masterPassword, NSTR("kiosk.masterPassword"));
    static const char* const kKioskOptions[][2] = {
        { "fitAndLockScreen", "kiosk.fitAndLockScreen" },
        { "longTapForDrag", "kiosk.longTapForDrag" },
        { "threeFingerTapExit", "kiosk.threeFingerTapExit" },
        { "dontDimScreen", "kiosk.dontDimScreen" },
        { "keepWIFI", "kiosk.keepWIFI" },
        { "visualizeClicks", "kiosk.visualizeClicks" },
        { "clickSounds", "kiosk.clickSounds" },
        { "hideMouseCursor", "kiosk.hideMouseCursor" },
        { "lowBatteryNotifier", "kiosk.lowBatteryNotifier" },
        { "showToolbar", "kiosk.iOSShowToolbar" },
        { "askMasterPasswordForToolbar", "kiosk.askMasterPasswordForToolbar" },
        { "autoReconnect", "kiosk.autoReconnect" },
    };
    for (const auto& [parameter, key] : kKioskOptions) {
        if (NSmartPtr<NObject> value = parameters->objectForKey(NString::stringWithUTF8String(parameter)))
            setValueForKey(urlBool(value), NString::stringWithUTF8String(key));
    }
}
