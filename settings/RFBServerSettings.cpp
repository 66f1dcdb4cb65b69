/*
 * Holds one computer's connection settings in a keyed dictionary and supplies the behaviour its
 * protocol kinds build on. The creators choose a kind through the class factory, fill the
 * dictionary and normalize it. Later access goes either through valueForKey and setValueForKey,
 * which bring in keychain secrets on demand and restore defaults, or through plain accessors that
 * touch the dictionary directly. Two key lists split the values into a shared and a local half for
 * storing and comparing, while m_secretsLoaded and m_secretsModified track how the secrets in
 * memory relate to the keychain item.
 */
#include "settings/RFBServerSettings.h"

#include <map>
#include <memory>
#include <mutex>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"

namespace {

// The pointer test settles identical objects at once, and the null test lets callers pass a
// missing key or type, which then matches no constant.
bool keyIs(const NString* key, NString* expected)
{
    return key == expected || (key != nullptr && key->isEqual(expected));
}

bool hasValue(const NDictionary* dictionary, NString* key)
{
    return dictionary->objectForKey(key) != nullptr;
}

// Only absence counts: a stored false or an empty string is a choice already made and stays.
void setDefault(NMutableDictionary* settings, NObject* value, NString* key)
{
    if (!hasValue(settings, key))
        settings->setObject(value, key);
}

void addKeys(NMutableArray* keys, std::initializer_list<NString*> names)
{
    for (NString* name : names)
        keys->addObject(name);
}

// Keys without a value are left out rather than stored as a placeholder, so an absent setting
// stays absent in the stored half.
NSmartPtr<NMutableDictionary> valuesForKeys(const NDictionary* settings, const NArray* keys)
{
    NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NObject* key = keys->rawObjectAtIndex(i);
        if (NSmartPtr<NObject> value = settings->objectForKey(key))
            values->setObject(value, key);
    }
    return values;
}

} // namespace

RFBServerSettings::RFBServerSettings() = default;

RFBServerSettings::~RFBServerSettings() = default;

// ---- Choosing the kind and creating ----

NSmartPtr<RFBServerSettings> RFBServerSettings::createOfKind(const NString* type)
{
    // Kinds are tried in the registry's order and the first to accept the type wins, so two kinds
    // should not claim the same one. A null type, or one that no kind accepts, gives a plain base
    // object.
    if (type != nullptr) {
        NSmartPtr<NClassFactory> registry = NClassFactory::shared();
        uint64_t count = registry->implementationCount(kNClassFactoryById, kClassName);
        for (uint64_t index = 0; index < count; ++index) {
            NSmartPtr<RFBServerSettings> kind
                = registry->createInstance(kNClassFactoryById, kClassName, index).as<RFBServerSettings>();
            if (kind != nullptr && kind->acceptsConnectionType(type))
                return kind;
        }
    }
    return nMake<RFBServerSettings>();
}

NSmartPtr<RFBServerSettings> RFBServerSettings::createForConnectionType(
    const NString* type, const NString* name, const NString* address, NKeychain* keychain)
{
    NSmartPtr<RFBServerSettings> settings = createOfKind(type);
    // Stored before normalizeValues, which would otherwise fill in VNC. That is what happens for a
    // null type: the result is a base object whose connectionType becomes "connectionTypeVNC".
    settings->m_settings->setOrRemoveObject(const_cast<NString*>(type), NSTR("connectionType"));
    settings->setName(name);
    settings->setAddress(address);
    settings->m_keychain = keychain;
    settings->normalizeValues();
    return settings;
}

NSmartPtr<RFBServerSettings> RFBServerSettings::createFromDictionary(
    const NDictionary* stored, const NDictionary* local, bool secretsLoaded)
{
    // Only the stored half decides the kind; a connectionType in the local half has no say in it.
    // No keychain is attached here, so the caller sets m_keychain afterwards, as copy does.
    NSmartPtr<NString> type = stored != nullptr ? stored->stringObjectForKey(NSTR("connectionType")) : nullptr;
    NSmartPtr<RFBServerSettings> settings = createOfKind(type);
    settings->m_secretsLoaded = secretsLoaded;
    // A new dictionary is made from the stored one, so that merging the local half and filling
    // defaults do not write into the caller's object.
    if (stored != nullptr)
        settings->m_settings = nMake<NMutableDictionary>(stored);
    if (local != nullptr)
        settings->m_settings->addEntriesFromDictionary(local);
    // Secrets found in the plain dictionary move to the keychain on the next save.
    settings->m_secretsModified = settings->hasAnySecretValue();
    settings->normalizeValues();
    return settings;
}

NSmartPtr<RFBServerSettings> RFBServerSettings::createForCloudMachine(
    const NString* type, const NString* name, const NString* machineId, NKeychain* keychain)
{
    NSmartPtr<RFBServerSettings> settings = createForConnectionType(type, name, machineId, keychain);
    settings->setAgentMachineUID(machineId);
    // With this kind, validate asks for a machine id instead of a plain address.
    settings->setValueForKey(NSTR("agent.useCloud"), NSTR("agent.useAgentKind"));
    return settings;
}

NSmartPtr<RFBServerSettings> RFBServerSettings::createForScannedServer(
    ZVServerInfo* record, ZVServerInfoConnection* connection, bool appendKind, NKeychain* keychain)
{
    NSmartPtr<NMutableString> name;
    if (record->name() != nullptr)
        name = NMutableString::stringWithString(record->name());
    // Adds the protocol to the name only on request, creating the name if the record had none.
    // "Office" found over VNC becomes "Office (VNC)". The SSH and unknown branches below do not
    // call it.
    auto appendKindName = [&](const char* suffix) {
        if (!appendKind)
            return;
        if (name == nullptr)
            name = NMutableString::string();
        name->appendUTF8CString(suffix);
    };
    NSmartPtr<NString> machineId = record->cloudMachineId();
    NSmartPtr<RFBServerSettings> settings;
    // Without a connection only the host is known, so the type is recorded as unknown and no port
    // is set.
    if (connection == nullptr) {
        settings = createForConnectionType(NSTR("connectionTypeUnknown"), name, record->host(), keychain);
    } else {
        NString* type = connection->connectionType();
        int32_t port = static_cast<int32_t>(connection->port());
        if (keyIs(type, NSTR("connectionTypeVNC")) || keyIs(type, NSTR("connectionTypeRDP"))) {
            appendKindName(keyIs(type, NSTR("connectionTypeVNC")) ? " (VNC)" : " (RDP)");
            settings = createForConnectionType(type, name, record->host(), keychain);
            settings->setPort(port);
        } else if (keyIs(type, NSTR("connectionTypeSSH"))) {
            settings = createForConnectionType(type, name, record->host(), keychain);
            settings->setPort(port);
        } else if (keyIs(type, NSTR("connectionTypeZVP"))) {
            appendKindName(" (OMRA)");
            // A machine with a cloud id is addressed by that id, and its protocol is left unset.
            // Otherwise the host is used and the transport follows the way the server was
            // announced.
            if (machineId != nullptr) {
                settings = createForCloudMachine(type, name, machineId, keychain);
            } else {
                settings = createForConnectionType(type, name, record->host(), keychain);
                settings->setValueForKey(
                    connection->announcedOverTCP() ? NSTR("zvp.protocol.tcp") : NSTR("zvp.protocol.udp"),
                    NSTR("zvp.protocol"));
            }
            settings->setPort(port);
        } else {
            // An unrecognised connection type gives null, so callers have to check the result.
            return nullptr;
        }
    }
    // This also covers the branches that kept the host as address: a VNC or RDP computer with a
    // cloud id gets the cloud agent kind too.
    if (machineId != nullptr)
        settings->setValueForKey(NSTR("agent.useCloud"), NSTR("agent.useAgentKind"));
    settings->setScannedServerInfo(record);
    settings->setScannedServerInfoConnection(connection);
    return settings;
}

NSmartPtr<NObject> RFBServerSettings::copy() const
{
    // m_secretsLoaded is passed on, but m_secretsModified is worked out afresh: a copy that
    // carries secret values counts as modified even when the original did not. Secrets not read
    // yet stay unread, and the copy can fetch them through the same keychain.
    NSmartPtr<RFBServerSettings> copied = createFromDictionary(m_settings, nullptr, m_secretsLoaded);
    copied->m_keychain = m_keychain;
    return copied;
}

NSmartPtr<RFBServerSettings> RFBServerSettings::copySettings(const NObject* object)
{
    if (object == nullptr)
        return nullptr;
    // An object of an unrelated class gives null, like a null argument.
    return object->copy().as<RFBServerSettings>();
}

// Runs after every setValueForKey as well as on creation, so a key with a default cannot stay
// removed: taking out "hostOS" brings back "other".
void RFBServerSettings::fillCommonDefaults()
{
    NMutableDictionary* settings = m_settings;
    setDefault(settings, NSTR("connectionTypeVNC"), NSTR("connectionType"));
    // Generated only when missing, because the uid identifies the computer and feeds hash; a fresh
    // one on each call would make it a different computer.
    if (!hasValue(settings, NSTR("serverUid")))
        generateServerUid();
    setDefault(settings, NNumber::trueNumber(), NSTR("privacy.storeThumbnail"));
    setDefault(settings, NNumber::falseNumber(), NSTR("hideLocalCursor"));
    setDefault(settings, NNumber::falseNumber(), NSTR("alwaysShowCursor"));
    // The two software keyboard variants of older versions became one automatic choice.
    NSmartPtr<NObject> keyboard = settings->objectForKey(NSTR("droid.keyboardType"));
    // This goes beyond setDefault, since the two old values have to be replaced even though they
    // are present.
    if (keyboard == nullptr || keyboard->isEqual(NSTR("droid.keyboardType.softwareNoAutoCompletion"))
        || keyboard->isEqual(NSTR("droid.keyboardType.softwareAutoCompletion")))
        settings->setObject(NSTR("droid.keyboardType.auto"), NSTR("droid.keyboardType"));
    setDefault(settings, NSTR("en-US"), NSTR("serverKeyboardLayout"));
    setDefault(settings, NSTR("other"), NSTR("hostOS"));
    setDefault(settings, NSTR("agent.useAgentNone"), NSTR("agent.useAgentKind"));
}

// ---- Lookup and store ----

const std::vector<NSmartPtr<NString>>& RFBServerSettings::cachedSecretKeys() const
{
    // The pointer kept in the object makes later calls skip the lock and the map.
    if (m_secretKeys != nullptr)
        return *m_secretKeys;
    // Every object of a kind answers the same keys, so they are asked once per kind.
    static std::mutex mutex;
    // Never deleted, so the raw m_secretKeys pointers stay valid for as long as any object lives.
    // Each list sits behind its own unique_ptr and does not move when other kinds are added.
    static auto* cache = new std::map<const char*, std::unique_ptr<std::vector<NSmartPtr<NString>>>>;
    // The lock is held while secretKeys runs below, and it is not recursive. An override of
    // secretKeys must therefore not ask isSecretKey or anything else that leads back here.
    std::lock_guard lock(mutex);
    // The map compares the class name's address, not its text, so className has to return the same
    // pointer for every object of a kind.
    std::unique_ptr<std::vector<NSmartPtr<NString>>>& entry = (*cache)[className()];
    if (entry == nullptr) {
        entry = std::make_unique<std::vector<NSmartPtr<NString>>>();
        NSmartPtr<NArray> keys = secretKeys();
        // A kind may answer null for no secrets; the empty list is cached all the same.
        for (uint64_t i = 0; keys != nullptr && i < keys->count(); ++i) {
            if (NSmartPtr<NString> key = keys->objectAtIndex(i).as<NString>())
                entry->push_back(key);
        }
    }
    m_secretKeys = entry.get();
    return *m_secretKeys;
}

bool RFBServerSettings::isSecretKey(const NString* key) const
{
    for (const NSmartPtr<NString>& secret : cachedSecretKeys()) {
        if (keyIs(key, secret))
            return true;
    }
    return false;
}

// Looks only at memory and does not load the keychain, so false does not mean that the item is
// empty.
bool RFBServerSettings::hasAnySecretValue() const
{
    for (const NSmartPtr<NString>& secret : cachedSecretKeys()) {
        if (hasValue(m_settings, secret))
            return true;
    }
    return false;
}

NSmartPtr<NObject> RFBServerSettings::valueForKey(const NString* key) const
{
    if (key == nullptr)
        return nullptr;
    // Secrets are read on first use, so asking for one may reach the keychain, while asking for
    // any other key does not.
    if (!m_secretsLoaded && isSecretKey(key))
        loadSecrets();
    // The machine id has no entry of its own: it is the address without the cloud suffix, the
    // reverse of what setValueForKey writes.
    if (keyIs(key, NSTR("agent.machineUID")))
        return ZVTextBeforeTrailingSuffix(address(), ZVCloudDomainSuffix());
    if (keyIs(key, NSTR("categories")))
        return categories();
    if (NSmartPtr<NObject> value = m_settings->objectForKey(key))
        return value;
    // The kind's default is returned but not stored, so it does not show up in the stored halves
    // or in isEqual.
    return defaultValueForKey(key);
}

int32_t RFBServerSettings::setValueForKey(NObject* value, const NString* key)
{
    if (key == nullptr)
        return 0;
    // The order matters: the item is loaded while the old values are still in place, then the flag
    // is set, and only then is the new value written.
    if (isSecretKey(key)) {
        // A value read from the item later must not replace the one set now.
        ensureSecretsLoaded();
        m_secretsModified = true;
    }
    // Machine id "m1" is stored as the address "m1" followed by the cloud suffix, and null as an
    // empty address. This bypasses setAddress, so the MAC address is kept.
    if (keyIs(key, NSTR("agent.machineUID"))) {
        NSmartPtr<NString> address = value != nullptr ? NString::stringWithCFormat("%N%N", value, ZVCloudDomainSuffix())
                                                      : NSmartPtr<NString>(NString::emptyString());
        m_settings->setObject(address, NSTR("address"));
    } else {
        // A null value removes the key.
        m_settings->setOrRemoveObject(value, const_cast<NString*>(key));
    }
    // Comes first so that a kind's normalizeValues finds the common defaults in place even when
    // the call just removed one of them.
    fillCommonDefaults();
    normalizeValues();
    return 0;
}

// ---- Base behaviour of the kinds' operations ----

bool RFBServerSettings::acceptsConnectionType(const NString* type) const
{
    // createOfKind never asks with a null type, so a class that keeps this answer is never chosen
    // by its search; the base object is only the fallback.
    return type == nullptr;
}

void RFBServerSettings::addSharedProtocolKeys(NMutableArray*) const
{
}

void RFBServerSettings::addLocalProtocolKeys(NMutableArray*) const
{
}

// Null tells valueForKey's caller that there is neither a stored value nor a default.
NSmartPtr<NObject> RFBServerSettings::defaultValueForKey(const NString*) const
{
    return nullptr;
}

void RFBServerSettings::takeSecretsFromKeychainItem(const NDictionary*)
{
}

void RFBServerSettings::putSecretsIntoKeychainItem(NMutableDictionary*) const
{
}

bool RFBServerSettings::needStoreAuth() const
{
    return false;
}

void RFBServerSettings::setNeedStoreAuth(bool)
{
}

// cachedSecretKeys asks one object and reuses the answer for its whole kind, so an override must
// not let the result depend on the object's values.
NSmartPtr<NArray> RFBServerSettings::secretKeys() const
{
    // The private key's bytes are as secret as its passphrase: they live in the keychain item.
    return NArray::arrayWithObjects3(
        NSTR("ssh.tunnelPassword"), NSTR("ssh.tunnelPublicKeyPassphrase"), NSTR("ssh.tunnelPrivateKeyPathContent"));
}

void RFBServerSettings::forgetPasswords()
{
}

void RFBServerSettings::dropUnstoredSecrets()
{
    // Writing the flag marks the item for rewriting, so the next save leaves the tunnel secrets out.
    if (!sshTunnelNeedStoreAuth())
        setSshTunnelNeedStoreAuth(false);
}

// Zero stands for no port; kinds that have one override both this and setPort, which otherwise
// drops the number.
int32_t RFBServerSettings::port() const
{
    return 0;
}

void RFBServerSettings::setPort(int32_t)
{
}

NSmartPtr<NString> RFBServerSettings::userName() const
{
    return nullptr;
}

bool RFBServerSettings::hasDisplaySelection() const
{
    return false;
}

NSmartPtr<NArray> RFBServerSettings::displayList() const
{
    return nullptr;
}

void RFBServerSettings::setDisplayList(const NArray*)
{
}

uint32_t RFBServerSettings::activeDisplayId() const
{
    return 0;
}

void RFBServerSettings::setActiveDisplayId(uint32_t)
{
}

NSmartPtr<NArray> RFBServerSettings::displayTitles() const
{
    return nullptr;
}

NSmartPtr<NString> RFBServerSettings::protocolName() const
{
    return NString::emptyString();
}

// Both general creators reach the common defaults only through this method, so an override has to
// call it too, or a new object lacks its uid and defaults.
void RFBServerSettings::normalizeValues()
{
    fillCommonDefaults();
}

// ---- Validation ----

NSmartPtr<NMutableArray> RFBServerSettings::validate()
{
    // Errors are collected rather than stopping at the first, so one call can report several
    // fields.
    NSmartPtr<NMutableArray> errors = NMutableArray::array();
    NSmartPtr<NString> name = this->name();
    if (name == nullptr || name->length() == 0)
        addValidateError(errors, this, NSTR("name"), NSTR("errorServerName"));
    NSmartPtr<NString> kind = agentKind();
    // A missing kind counts as no agent, which makes the address compulsory below.
    if (kind == nullptr)
        kind = NSTR("agent.useAgentNone");
    NSmartPtr<NString> machineId = agentMachineUID();
    if (kind->isEqual(NSTR("agent.useCloud")) && (machineId == nullptr || machineId->length() == 0))
        addValidateError(errors, this, NSTR("agent.machineUID"), NSTR("errorAgentMachineUID"));
    NSmartPtr<NString> address = this->address();
    // Only a connection with no agent or a local one needs an address here. For a cloud machine
    // the check above covers it, as the id is derived from the address.
    if ((address == nullptr || address->length() == 0)
        && (kind->isEqual(NSTR("agent.useAgentNone")) || kind->isEqual(NSTR("agent.useLocal"))))
        addValidateError(errors, this, NSTR("address"), NSTR("errorServerHost"));
    NSmartPtr<SSHServerSettings> tunnel = inlineSSHTunnelSettings();
    // The checks below are about the inline tunnel only; without one the result is complete.
    if (tunnel == nullptr)
        return errors;
    NSmartPtr<NString> user = tunnel->username();
    if (user == nullptr || user->length() == 0)
        addValidateError(errors, this, NSTR("ssh.tunnelUsername"),
            NLocalizedString("Enter SSH username.", "Error on not-typing ssh username"));
    // Only a missing key is an error; a missing tunnel password or passphrase is not reported.
    if (tunnel->usesPublicKey() && tunnel->privateKeyData() == nullptr)
        addValidateError(errors, this, NSTR("ssh.tunnelPrivateKeyPathContent"),
            NLocalizedString("Import SSH private key.", "Error on non-selecting ssh private key"));
    // Read whole, so that a stored 2^32 + 22 is not taken for 22.
    NSmartPtr<NNumber> tunnelPort = tunnel->port();
    // No stored port means SSH's standard 22, which passes. The value 4294967318, which is 2^32 +
    // 22, fails the range test.
    int64_t portValue = tunnelPort != nullptr ? tunnelPort->int64Value() : 22;
    if (portValue < 1 || portValue > 65535)
        addValidateError(errors, this, NSTR("ssh.tunnelPort"),
            NLocalizedString("Invalid SSH port specified", "ZV settings bad ssh port"));
    return errors;
}

// ---- Stored halves, equality and description ----

NSmartPtr<NMutableArray> RFBServerSettings::sharedKeys() const
{
    // A setting reaches storedValues only if this list or localKeys names it, so a new key has to
    // be added to one of them, here or through a kind's hook.
    NSmartPtr<NMutableArray> keys = NMutableArray::array();
    addKeys(keys, { NSTR("connectionType"), NSTR("categories"), NSTR("serverUid"), NSTR("name"), NSTR("address") });
    addSharedProtocolKeys(keys);
    addKeys(keys,
        { NSTR("ssh.tunnelNeedStoreAuth"), NSTR("ssh.useTunnel"), NSTR("ssh.tunnelHost"), NSTR("ssh.tunnelPort"),
            NSTR("ssh.tunnelUsername"), NSTR("ssh.tunnelUID") });
    // When the policy forbids agent features, this list omits both keys: sharedValues then lacks
    // them and isEqual passes over them, although the values stay in m_settings.
    if (ZVGlobalPolicy::agentFeaturesAllowed())
        addKeys(keys, { NSTR("agent.useAgentKind"), NSTR("agent.port") });
    addKeys(keys, { NSTR("commonCredentialUID"), NSTR("privacy.storeThumbnail"), NSTR("notes") });
    return keys;
}

NSmartPtr<NMutableArray> RFBServerSettings::localKeys() const
{
    NSmartPtr<NMutableArray> keys = NMutableArray::array();
    addKeys(keys,
        { NSTR("generic.appSpecificSettings"), NSTR("macAddress"), NSTR("hideLocalCursor"), NSTR("alwaysShowCursor") });
    addLocalProtocolKeys(keys);
    addKeys(keys, { NSTR("ssh.tunnelAuthType") });
    // The path matters only for public key login. One left from an earlier choice stays in memory
    // but is not listed, so it is neither stored nor compared.
    if (keyIs(stringForKey(NSTR("ssh.tunnelAuthType")), NSTR("ssh.tunnelAuthType.publickey")))
        addKeys(keys, { NSTR("ssh.tunnelPrivateKeyPath") });
    return keys;
}

NSmartPtr<NMutableDictionary> RFBServerSettings::sharedValues() const
{
    return valuesForKeys(m_settings, sharedKeys());
}

NSmartPtr<NMutableDictionary> RFBServerSettings::localValues() const
{
    return valuesForKeys(m_settings, localKeys());
}

NSmartPtr<NMutableDictionary> RFBServerSettings::storedValues() const
{
    NSmartPtr<NMutableDictionary> values = sharedValues();
    // Both halves are taken from the same dictionary, so a key named in both lists has one value
    // and the order of merging does not matter.
    values->addEntriesFromDictionary(localValues());
    return values;
}

bool RFBServerSettings::isEqual(const NObject* other) const
{
    const RFBServerSettings* computer = queryInterfaceAs<RFBServerSettings>(other);
    if (computer == nullptr)
        return false;
    if (computer == this)
        return true;
    // Compares the pointers, which cachedSecretKeys also uses to tell kinds apart. Objects of
    // different kinds may list different keys, so for them the halves are built and compared
    // whole.
    if (className() == computer->className()) {
        // One kind builds the same key lists for both (the logon type that changes the local list is
        // itself in it), so the values are compared in place, without building the halves.
        if (!sameValues(computer, sharedKeys()) || !sameValues(computer, localKeys()))
            return false;
    } else if (!sharedValues()->isEqual(computer->sharedValues()) || !localValues()->isEqual(computer->localValues())) {
        return false;
    }
    // Secrets not read yet are by definition those of the stored item, which equal halves (and so
    // equal uids) in the same keychain share; reading the keychain here would cost a look-up (and
    // maybe a prompt) per computer. Read secrets against unread ones may differ.
    const bool known = m_secretsLoaded || m_keychain == nullptr;
    const bool otherKnown = computer->m_secretsLoaded || computer->m_keychain == nullptr;
    // Having no keychain counts as known, since nothing is left to read. Two unread computers
    // match if they share a keychain; a read one never equals an unread one, even where the item
    // holds the same secrets.
    if (!known || !otherKnown)
        return !known && !otherKnown && m_keychain == computer->m_keychain;
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    NSmartPtr<NMutableDictionary> otherItem = NMutableDictionary::dictionary();
    // Compares what each side would put into its item, so only the secrets in memory are used and
    // the keychain is not touched.
    fillKeychainItemFromMemory(item);
    computer->fillKeychainItemFromMemory(otherItem);
    return item->isEqual(otherItem);
}

// Reads both dictionaries directly, so neither the kind's defaults nor unread secrets influence
// the result.
bool RFBServerSettings::sameValues(const RFBServerSettings* other, const NArray* keys) const
{
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NObject* key = keys->rawObjectAtIndex(i);
        if (!NObjectEquals(m_settings->objectForKey(key), other->m_settings->objectForKey(key)))
            return false;
    }
    return true;
}

uint64_t RFBServerSettings::hash() const
{
    // Equal computers have equal shared halves, and so equal uids.
    NSmartPtr<NString> uid = serverUid();
    return uid != nullptr ? uid->hash() : 0;
}

NSmartPtr<NString> RFBServerSettings::description() const
{
    // The secrets are masked in a copy, because writing the marker into m_settings would destroy
    // the real values.
    NSmartPtr<NMutableDictionary> shown = nMake<NMutableDictionary>(m_settings.get());
    for (const NSmartPtr<NString>& secret : cachedSecretKeys()) {
        // Masks only secrets that are present, so the text still shows which ones are set.
        if (hasValue(shown, secret))
            shown->setObject(NString::stringWithUTF8String(kNLogRedacted), secret);
    }
    return NString::stringWithCFormat("RFBServerSettings %p: %N", static_cast<const void*>(this), shown.get());
}

// ---- Plain accessors ----

NSmartPtr<NString> RFBServerSettings::address() const
{
    return m_settings->stringObjectForKey(NSTR("address"));
}

void RFBServerSettings::setAddress(const NString* address)
{
    NSmartPtr<NString> old = this->address();
    // The MAC address belongs to the machine at the old address: going from "pc-a" to "pc-b" drops
    // it, while setting "pc-a" again or giving a first address keeps it. It also stays when a
    // tunnel uid is set. The test has to run before the new address is written.
    if (!hasValue(m_settings, NSTR("ssh.tunnelUID")) && old != nullptr && !NObjectEquals(old, address))
        m_settings->removeObjectForKey(NSTR("macAddress"));
    m_settings->setOrRemoveObject(const_cast<NString*>(address), NSTR("address"));
}

NSmartPtr<NString> RFBServerSettings::connectionType() const
{
    return m_settings->stringObjectForKey(NSTR("connectionType"));
}

// SSH and unknown connections give false here, although createForScannedServer can produce both.
bool RFBServerSettings::hasKnownProtocol() const
{
    NSmartPtr<NString> type = connectionType();
    return keyIs(type, NSTR("connectionTypeVNC")) || keyIs(type, NSTR("connectionTypeRDP"))
        || keyIs(type, NSTR("connectionTypeZVP"));
}

bool RFBServerSettings::isVNCOrZVP() const
{
    NSmartPtr<NString> type = connectionType();
    return keyIs(type, NSTR("connectionTypeVNC")) || keyIs(type, NSTR("connectionTypeZVP"));
}

NSmartPtr<NString> RFBServerSettings::agentKind() const
{
    return stringForKey(NSTR("agent.useAgentKind"));
}

void RFBServerSettings::setAgentKind(const NString* kind)
{
    // Going through setValueForKey means that null does not leave the kind empty: the defaults put
    // "agent.useAgentNone" back.
    setValueForKey(const_cast<NString*>(kind), NSTR("agent.useAgentKind"));
}

int32_t RFBServerSettings::agentPort() const
{
    return intForKey(NSTR("agent.port"));
}

NSmartPtr<NString> RFBServerSettings::sshTunnelUID() const
{
    return stringForKey(NSTR("ssh.tunnelUID"));
}

NSmartPtr<NString> RFBServerSettings::commonCredentialUID() const
{
    return stringForKey(NSTR("commonCredentialUID"));
}

NSmartPtr<NData> RFBServerSettings::macAddress() const
{
    return m_settings->dataForKey(NSTR("macAddress"));
}

void RFBServerSettings::setMacAddress(const NData* address)
{
    m_settings->setOrRemoveObject(const_cast<NData*>(address), NSTR("macAddress"));
}

bool RFBServerSettings::hideLocalCursor() const
{
    return m_settings->boolForKey(NSTR("hideLocalCursor"));
}

void RFBServerSettings::setHideLocalCursor(bool flag)
{
    // Written straight to the dictionary, so unlike setValueForKey this does not run the kind's
    // normalizeValues.
    m_settings->setBool(flag, NSTR("hideLocalCursor"));
}

bool RFBServerSettings::alwaysShowCursor() const
{
    return m_settings->boolForKey(NSTR("alwaysShowCursor"));
}

void RFBServerSettings::setAlwaysShowCursor(bool flag)
{
    m_settings->setBool(flag, NSTR("alwaysShowCursor"));
}

bool RFBServerSettings::isClipboardAutoSyncAvailable() const
{
    return m_settings->boolForKey(NSTR("clipboard.isAutoSyncAvailable"));
}

void RFBServerSettings::setClipboardAutoSyncAvailable(bool flag)
{
    m_settings->setBool(flag, NSTR("clipboard.isAutoSyncAvailable"));
}

bool RFBServerSettings::isClipboardAutoSyncEnabled() const
{
    return boolForKey(NSTR("clipboard.isAutoSyncEnabled"));
}

void RFBServerSettings::setClipboardAutoSyncEnabled(bool flag)
{
    m_settings->setBool(flag, NSTR("clipboard.isAutoSyncEnabled"));
}

bool RFBServerSettings::clipboardCanUserRequest() const
{
    return m_settings->boolForKey(NSTR("clipboard.canUserRequest"));
}

void RFBServerSettings::setClipboardCanUserRequest(bool flag)
{
    m_settings->setBool(flag, NSTR("clipboard.canUserRequest"));
}

bool RFBServerSettings::clipboardCanUserSend() const
{
    return m_settings->boolForKey(NSTR("clipboard.canUserSend"));
}

void RFBServerSettings::setClipboardCanUserSend(bool flag)
{
    m_settings->setBool(flag, NSTR("clipboard.canUserSend"));
}

bool RFBServerSettings::clipboardCanSendPromises() const
{
    return m_settings->boolForKey(NSTR("clipboard.canSendPromises"));
}

void RFBServerSettings::setClipboardCanSendPromises(bool flag)
{
    m_settings->setBool(flag, NSTR("clipboard.canSendPromises"));
}

NSmartPtr<NString> RFBServerSettings::serverKeyboardLayout() const
{
    return m_settings->stringObjectForKey(NSTR("serverKeyboardLayout"));
}

void RFBServerSettings::setServerKeyboardLayout(const NString* layout)
{
    // Uses setObject rather than setOrRemoveObject, so callers should pass a real layout and not
    // null as a way to clear it.
    m_settings->setObject(const_cast<NString*>(layout), NSTR("serverKeyboardLayout"));
}

NSmartPtr<NString> RFBServerSettings::androidKeyboardType() const
{
    return m_settings->stringObjectForKey(NSTR("droid.keyboardType"));
}

void RFBServerSettings::setAndroidKeyboardType(const NString* type)
{
    // Null removes the choice only for a while: the next fillCommonDefaults sets
    // "droid.keyboardType.auto".
    m_settings->setOrRemoveObject(const_cast<NString*>(type), NSTR("droid.keyboardType"));
}

NSmartPtr<NDictionary> RFBServerSettings::appSpecificSettings() const
{
    return m_settings->dictionaryForKey(NSTR("generic.appSpecificSettings"));
}

void RFBServerSettings::setAppSpecificSettings(const NDictionary* settings)
{
    m_settings->setOrRemoveObject(const_cast<NDictionary*>(settings), NSTR("generic.appSpecificSettings"));
}

NSmartPtr<NString> RFBServerSettings::cloudConnectToken() const
{
    // Reads memory only, so it does not trigger loading of the keychain as valueForKey can for a
    // secret key.
    return m_settings->stringObjectForKey(NSTR("cloudConnectToken"));
}

void RFBServerSettings::setCloudConnectToken(const NString* token)
{
    // Goes through setValueForKey, so a kind that lists this key as secret gets its item marked
    // for rewriting. The ticket and URL setters below work the same way.
    setValueForKey(const_cast<NString*>(token), NSTR("cloudConnectToken"));
}

NSmartPtr<NString> RFBServerSettings::cloudConnectTicket() const
{
    return m_settings->stringObjectForKey(NSTR("cloudConnectTicket"));
}

void RFBServerSettings::setCloudConnectTicket(const NString* ticket)
{
    setValueForKey(const_cast<NString*>(ticket), NSTR("cloudConnectTicket"));
}

NSmartPtr<NString> RFBServerSettings::cloudGSURL() const
{
    return m_settings->stringObjectForKey(NSTR("cloudGSURL"));
}

void RFBServerSettings::setCloudGSURL(const NString* url)
{
    setValueForKey(const_cast<NString*>(url), NSTR("cloudGSURL"));
}

// With display ids 5 and 9 and 9 active, the result is 1. Zero means the first display but is also
// the answer when there is no list or no match, so it does not prove that the first one is active.
int32_t RFBServerSettings::activeDisplayIndex() const
{
    NSmartPtr<NArray> displays = displayList();
    if (displays == nullptr)
        return 0;
    uint32_t active = activeDisplayId();
    for (uint64_t i = 0; i < displays->count(); ++i) {
        NSmartPtr<NDictionary> display = displays->objectAtIndex(i).as<NDictionary>();
        // An entry that is not a dictionary is passed over but still takes up its index, which
        // keeps the result usable with setActiveDisplayIndex.
        if (display == nullptr)
            continue;
        NSmartPtr<NNumber> displayId = display->numberObjectForKey(NSTR("displayId"));
        if (displayId != nullptr && displayId->unsignedIntValue() == active)
            return static_cast<int32_t>(i);
    }
    return 0;
}

void RFBServerSettings::setActiveDisplayIndex(int32_t index)
{
    NSmartPtr<NArray> displays = displayList();
    // An index outside the list changes nothing: with two displays, 2 and -1 are both ignored. The
    // sign is tested before the cast to unsigned.
    if (displays == nullptr || index < 0 || uint64_t(index) >= displays->count())
        return;
    NSmartPtr<NDictionary> display = displays->objectAtIndex(uint64_t(index)).as<NDictionary>();
    NSmartPtr<NNumber> displayId = display != nullptr ? display->numberObjectForKey(NSTR("displayId")) : nullptr;
    // An entry in range but without an id selects 0, the same value the base activeDisplayId
    // returns.
    setActiveDisplayId(displayId != nullptr ? displayId->unsignedIntValue() : 0);
}
