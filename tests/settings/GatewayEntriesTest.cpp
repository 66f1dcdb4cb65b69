#include <functional>
#include <gtest/gtest.h>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "SettingsTestSupport.h"
#include "keychain/NKeychainMemory.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

// A store that can neither find nor keep anything, as a locked or broken keychain.
class BrokenKeychain final : public NKeychainSystem {
    N_CLASS_NAME(BrokenKeychain)
public:
    N_QUERY_INTERFACE(NKeychainSystem)
    int32_t findItemAttributes(const NDictionary*, NSmartPtr<NDictionary>&) override { return kNResultFail; }
    int32_t findAllItemAttributes(const NDictionary*, NSmartPtr<NArray>&) override { return kNResultFail; }
    int32_t findItemData(const NDictionary*, NSmartPtr<NData>&) override { return kNResultFail; }
    int32_t deleteItems(const NDictionary*) override { return kNResultFail; }
    int32_t setItem(const NDictionary*, const NDictionary*) override { return kNResultFail; }
};

NSmartPtr<NData> bytes(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

std::string bytesOf(const NData* data)
{
    return data != nullptr ? std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) : "(null)";
}

NSmartPtr<NDictionary> dictionaryOf(NString* key1, NObject* value1, NString* key2, NObject* value2)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    dictionary->setObject(value1, key1);
    dictionary->setObject(value2, key2);
    return dictionary;
}

NSmartPtr<NDictionary> json(const std::string& text)
{
    return NJSON::objectFromString(str(text)).as<NDictionary>();
}

Strings errorKeys(ZVSettingsModel* model)
{
    Strings keys;
    NSmartPtr<NMutableArray> errors = model->validate();
    for (uint64_t i = 0; i < errors->count(); ++i) {
        auto error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        EXPECT_EQ(error->model(), model);
        keys.push_back(text(error->key()));
    }
    return keys;
}

Strings formIds(NArray* form)
{
    Strings ids;
    for (uint64_t i = 0; i < form->count(); ++i) {
        NSmartPtr<NDictionary> item = form->objectAtIndex(i).as<NDictionary>();
        NSmartPtr<NString> id = item->stringObjectForKey(NSTR("id"));
        ids.push_back(
            id != nullptr ? text(id) : std::string("[").append(text(item->objectForKey(NSTR("type")))).append("]"));
    }
    return ids;
}

NSmartPtr<SSHServerSettings> keyEntry(NKeychain* keychain, const std::string& key, const char* passphrase)
{
    NSmartPtr<SSHServerSettings> entry = nMake<SSHServerSettings>(keychain);
    entry->setHost(NSTR("ssh.example"));
    entry->setUsername(NSTR("bob"));
    entry->setAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    entry->setPrivateKeyPathContent(bytes(key));
    if (passphrase != nullptr)
        entry->setPublicKeyPassphrase(str(passphrase));
    return entry;
}

TEST(GatewayEntriesTest, NewEntriesHoldOnlyTheirDefaults)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(keychain);
    NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
    NSmartPtr<SSHServerSettings> ssh = nMake<SSHServerSettings>(keychain);
    EXPECT_EQ(sortedKeys(credential->settingsDictionary()), Strings({ "uid" }));
    EXPECT_EQ(sortedKeys(gateway->settingsDictionary()),
        Strings({ "rdp.tsgBypassLocal", "rdp.tsgUseSameCredentials", "rdpTsg.UID" }));
    EXPECT_EQ(sortedKeys(ssh->settingsDictionary()), Strings({ "ssh.tunnelAuthType", "ssh.tunnelUID" }));
    for (NString* uid : { credential->uid().get(), gateway->uid().get(), ssh->uid().get() }) {
        ASSERT_NE(uid, nullptr);
        EXPECT_EQ(uid->length(), 36u);
        EXPECT_EQ(text(uid), text(uid->uppercaseString()));
    }
    EXPECT_EQ(text(ssh->authType()), "ssh.tunnelAuthType.passwordOrInteractive");
    EXPECT_EQ(ssh->portValue(), 22);
    EXPECT_EQ(text(credential->keychainService()), "Zevolan Credentials: " + text(credential->uid()));
    EXPECT_EQ(text(gateway->keychainService()), "Zevolan RD Gateway: " + text(gateway->uid()));
    EXPECT_EQ(text(ssh->keychainService()), "Zevolan SSH Tunnel: " + text(ssh->uid()));
    EXPECT_NE(queryInterfaceAs<ZVGatewaySettings>(ssh.get()), nullptr);
    EXPECT_EQ(queryInterfaceAs<ZVGatewaySettings>(credential.get()), nullptr);
}

TEST(GatewayEntriesTest, SSHKeychainItemFollowsTheLogonType)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    const struct {
        const char* what;
        std::function<NSmartPtr<SSHServerSettings>()> make;
        bool propertyList;
        const char* password;
        const char* passphrase;
        const char* key;
    } cases[] = {
        { "password logon",
            [&] {
                NSmartPtr<SSHServerSettings> e = nMake<SSHServerSettings>(keychain);
                e->setUsername(NSTR("bob"));
                e->setPassword(NSTR("pw"));
                e->setPublicKeyPassphrase(NSTR("unused"));
                return e;
            },
            false, "pw", "(null)", "(null)" },
        { "key with passphrase", [&] { return keyEntry(keychain, "KEYBYTES", "phrase"); }, true, "(null)", "phrase",
            "KEYBYTES" },
        { "key without passphrase", [&] { return keyEntry(keychain, "KEY2", nullptr); }, true, "(null)", "(null)",
            "KEY2" },
        { "key logon with neither",
            [&] {
                NSmartPtr<SSHServerSettings> e = nMake<SSHServerSettings>(keychain);
                e->setAuthType(NSTR("ssh.tunnelAuthType.publickey"));
                return e;
            },
            true, "(null)", "(null)", "(null)" },
    };
    for (const auto& c : cases) {
        NSmartPtr<SSHServerSettings> entry = c.make();
        EXPECT_EQ(entry->saveSecrets(), 0) << c.what;
        NSmartPtr<NData> data = keychain->dataForService(entry->keychainService());
        if (c.propertyList) {
            ASSERT_NE(data, nullptr) << c.what;
            NSmartPtr<NDictionary> secrets
                = NPropertyList::parseBinary(data->bytes(), data->length()).as<NDictionary>();
            ASSERT_NE(secrets, nullptr) << c.what;
            EXPECT_EQ(text(secrets->objectForKey(NSTR("privateKeyPassphrase"))), c.passphrase) << c.what;
            EXPECT_EQ(bytesOf(secrets->dataForKey(NSTR("privateKey"))), c.key) << c.what;
        } else {
            EXPECT_EQ(bytesOf(data), c.password) << c.what;
        }
        NSmartPtr<NDictionary> attributes = keychain->attributesForService(entry->keychainService());
        ASSERT_NE(attributes, nullptr) << c.what;
        EXPECT_EQ(text(attributes->objectForKey(kNKeychainAccount)), text(entry->username())) << c.what;

        // Read back from the file's values alone.
        NSmartPtr<SSHServerSettings> loaded = SSHServerSettings::initWithDictionary(entry->storedValues(), keychain);
        EXPECT_TRUE(loaded->isEqual(entry) || !c.propertyList) << c.what;
        EXPECT_EQ(text(loaded->password()), c.password) << c.what;
        EXPECT_EQ(text(loaded->publicKeyPassphrase()), c.passphrase) << c.what;
        EXPECT_EQ(bytesOf(loaded->privateKeyData()), c.key) << c.what;
    }
}

TEST(GatewayEntriesTest, OlderPlainPassphraseItemsAreStillRead)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<SSHServerSettings> entry = keyEntry(keychain, "KEEP", nullptr);
    NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
    attributes->setObject(NSTR("alice"), kNKeychainAccount);
    ASSERT_EQ(keychain->setItemForService(entry->keychainService(), attributes, bytes("old phrase")), 0);
    NSmartPtr<NMutableDictionary> file = entry->storedValues();
    file->setObject(bytes("KEEP"), NSTR("ssh.tunnelPrivateKeyPathContent"));
    NSmartPtr<SSHServerSettings> loaded = SSHServerSettings::initWithDictionary(file, keychain);
    EXPECT_EQ(text(loaded->publicKeyPassphrase()), "old phrase");
    EXPECT_EQ(bytesOf(loaded->privateKeyData()), "KEEP");
    EXPECT_EQ(text(loaded->username()), "alice");

    ASSERT_EQ(keychain->setItemForService(entry->keychainService(), attributes, bytes("\xff\xfe")), 0);
    loaded->reloadSecrets();
    EXPECT_EQ(loaded->publicKeyPassphrase(), nullptr);
}

TEST(GatewayEntriesTest, RDGatewayKeepsAnItemOnlyForItsOwnCredentials)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
    gateway->setValueForKey(NSTR("gw.example"), NSTR("rdp.tsgHost"));
    gateway->setValueForKey(NNumber::falseNumber(), NSTR("rdp.tsgUseSameCredentials"));
    gateway->setValueForKey(NSTR("bob"), NSTR("rdp.tsgUsername"));
    gateway->setValueForKey(NSTR("pw"), NSTR("rdp.tsgPassword"));
    EXPECT_EQ(gateway->saveSecrets(), 0);
    EXPECT_EQ(bytesOf(keychain->dataForService(gateway->keychainService())), "pw");
    NSmartPtr<RDGServerSettings> loaded = RDGServerSettings::initWithDictionary(gateway->storedValues(), keychain);
    EXPECT_TRUE(loaded->isEqual(gateway));
    EXPECT_EQ(formIds(loaded->formForKind(nullptr, nullptr)).size(), 8u);

    // Switched to the computer's credentials: the old item goes.
    gateway->setValueForKey(NNumber::trueNumber(), NSTR("rdp.tsgUseSameCredentials"));
    EXPECT_EQ(gateway->saveSecrets(), 0);
    EXPECT_EQ(keychain->attributesForService(gateway->keychainService()), nullptr);
    EXPECT_EQ(gateway->saveSecrets(), 0);
    EXPECT_EQ(formIds(gateway->formForKind(nullptr, nullptr)),
        Strings(
            { "[sectionHeader]", "rdp.tsgHost", "rdp.tsgPort", "rdp.tsgUseSameCredentials", "rdp.tsgBypassLocal" }));
    NSmartPtr<RDGServerSettings> same = RDGServerSettings::initWithDictionary(gateway->storedValues(), keychain);
    EXPECT_EQ(same->settingsDictionary()->objectForKey(NSTR("rdp.tsgPassword")), nullptr);
}

TEST(GatewayEntriesTest, CredentialKeychainAccountWinsOverTheFile)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(keychain);
    credential->setValueForKey(NSTR("Office"), NSTR("name"));
    credential->setValueForKey(NSTR("keychain-user"), NSTR("username"));
    credential->setValueForKey(NSTR("s3cret"), NSTR("password"));
    EXPECT_EQ(credential->saveSecrets(), 0);
    NSmartPtr<NMutableDictionary> file = credential->storedValues();
    EXPECT_EQ(file->objectForKey(NSTR("password")), nullptr);
    file->setObject(NSTR("file-user"), NSTR("username"));
    NSmartPtr<ZVCommonCredential> loaded = ZVCommonCredential::initWithDictionary(file, keychain);
    EXPECT_EQ(text(loaded->username()), "keychain-user");
    EXPECT_EQ(text(loaded->password()), "s3cret");

    NSmartPtr<ZVCommonCredential> unsaved = ZVCommonCredential::initWithDictionary(
        dictionaryOf(NSTR("uid"), NSTR("NO-ITEM"), NSTR("username"), NSTR("file-user")), keychain);
    EXPECT_EQ(text(unsaved->username()), "file-user");
    EXPECT_EQ(unsaved->password(), nullptr);
    EXPECT_EQ(credential->removeSecrets(), 0);
    EXPECT_EQ(keychain->attributesForService(credential->keychainService()), nullptr);
}

TEST(GatewayEntriesTest, CopiesKeepUnsavedEdits)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(keychain);
    credential->setValueForKey(NSTR("saved"), NSTR("password"));
    credential->saveSecrets();
    credential->setValueForKey(NSTR("edited"), NSTR("password"));
    NSmartPtr<ZVCommonCredential> credentialCopy = credential->copy().as<ZVCommonCredential>();
    EXPECT_EQ(text(credentialCopy->password()), "edited");
    EXPECT_TRUE(credentialCopy->isEqual(credential));
    credentialCopy->setValueForKey(NSTR("other"), NSTR("name"));
    EXPECT_EQ(credential->name(), nullptr);

    NSmartPtr<SSHServerSettings> ssh = keyEntry(keychain, "SAVED", "p1");
    ssh->saveSecrets();
    ssh->setPrivateKeyPathContent(bytes("EDITED"));
    EXPECT_EQ(bytesOf(ssh->copy().as<SSHServerSettings>()->privateKeyData()), "EDITED");

    NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
    gateway->setValueForKey(NNumber::falseNumber(), NSTR("rdp.tsgUseSameCredentials"));
    gateway->setValueForKey(NSTR("saved"), NSTR("rdp.tsgPassword"));
    gateway->saveSecrets();
    gateway->setValueForKey(NSTR("edited"), NSTR("rdp.tsgPassword"));
    NSmartPtr<RDGServerSettings> gatewayCopy = gateway->copy().as<RDGServerSettings>();
    EXPECT_EQ(text(gatewayCopy->settingsDictionary()->objectForKey(NSTR("rdp.tsgPassword"))), "edited");
    gatewayCopy->reloadSecrets();
    EXPECT_EQ(text(gatewayCopy->settingsDictionary()->objectForKey(NSTR("rdp.tsgPassword"))), "saved");
}

TEST(GatewayEntriesTest, FailedKeychainWritesReachTheCaller)
{
    NSmartPtr<BrokenKeychain> keychain = nMake<BrokenKeychain>();
    NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(keychain);
    credential->setValueForKey(NSTR("pw"), NSTR("password"));
    EXPECT_LT(credential->saveSecrets(), 0);
    NSmartPtr<SSHServerSettings> ssh = nMake<SSHServerSettings>(keychain);
    EXPECT_LT(ssh->saveSecrets(), 0);
    NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
    gateway->setValueForKey(NNumber::falseNumber(), NSTR("rdp.tsgUseSameCredentials"));
    EXPECT_LT(gateway->saveSecrets(), 0);
    EXPECT_EQ(text(credential->password()), "pw");
    // Nothing to read: the values stay.
    credential->loadSecrets();
    EXPECT_EQ(text(credential->password()), "pw");
    EXPECT_LT(nMake<ZVCommonCredential>(nullptr)->saveSecrets(), 0);
}

TEST(GatewayEntriesTest, WebDictionariesRoundTrip)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(300, 'k') + "\n-----END-----\n";
    NSmartPtr<SSHServerSettings> ssh = keyEntry(keychain, key, "phrase");
    ssh->setPort(NNumber::numberWithInt(2222));
    NSmartPtr<NMutableDictionary> exported = ssh->exportDictionary();
    EXPECT_EQ(
        sortedKeys(exported), Strings({ "auth_type", "host", "passphrase", "port", "private_key", "uid", "username" }));
    EXPECT_EQ(text(exported->objectForKey(NSTR("auth_type"))), "public_key");
    NSmartPtr<SSHServerSettings> imported = nMake<SSHServerSettings>(keychain);
    EXPECT_EQ(imported->importDictionary(exported), 0);
    EXPECT_TRUE(imported->isEqual(ssh));

    NSmartPtr<SSHServerSettings> password = nMake<SSHServerSettings>(keychain);
    password->setPassword(NSTR("pw"));
    password->setPrivateKeyPathContent(bytes("hidden"));
    NSmartPtr<NMutableDictionary> passwordExport = password->exportDictionary();
    EXPECT_EQ(passwordExport->objectForKey(NSTR("private_key")), nullptr);
    EXPECT_EQ(text(passwordExport->objectForKey(NSTR("password"))), "pw");

    NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(keychain);
    NSmartPtr<NString> uid = credential->uid();
    credential->setValueForKey(NSTR("u"), NSTR("username"));
    credential->setValueForKey(NSTR("p"), NSTR("password"));
    EXPECT_EQ(credential->importDictionary(json(R"({"name": "Office", "colour": "blue"})")), 0);
    EXPECT_EQ(text(credential->name()), "Office");
    EXPECT_EQ(text(credential->stringForKey(NSTR("colour"))), "blue");
    EXPECT_EQ(text(credential->username()), "u");
    EXPECT_EQ(text(credential->password()), "p");
    EXPECT_EQ(text(credential->uid()), text(uid));
    EXPECT_EQ(sortedKeys(credential->exportDictionary()), Strings({ "name", "password", "uid", "username" }));
    EXPECT_EQ(sortedKeys(credential->storedValues()), Strings({ "name", "uid", "username" }));

    NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
    NSmartPtr<NString> gatewayUid = gateway->uid();
    gateway->importDictionary(
        json(R"({"host": "gw", "port": 443, "domain": "D", "username": "bob", "password": "x"})"));
    EXPECT_EQ(
        sortedKeys(gateway->storedValues()), Strings({ "rdp.tsgDomain", "rdp.tsgHost", "rdp.tsgPort", "rdpTsg.UID" }));
    EXPECT_EQ(gateway->importDictionary(json(R"({"host": "only"})")), 0);
    EXPECT_EQ(sortedKeys(gateway->settingsDictionary()), Strings({ "rdp.tsgHost", "rdpTsg.UID" }));
    EXPECT_EQ(text(gateway->uid()), text(gatewayUid));
}

namespace {

// A web request imported into a new entry, which is then stored (file values and keychain item) and
// read back: what the entry exported before and what the stored one exports.
template <typename Entry>
std::pair<NSmartPtr<NDictionary>, NSmartPtr<NDictionary>> storedAndReadBack(const char* request)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<Entry> entry = nMake<Entry>(keychain);
    EXPECT_EQ(entry->importDictionary(json(request)), 0) << request;
    EXPECT_EQ(entry->saveSecrets(), 0) << request;
    NSmartPtr<Entry> stored = Entry::initWithDictionary(entry->storedValues(), keychain);
    return { entry->exportDictionary(), stored->exportDictionary() };
}

} // namespace

TEST(GatewayEntriesTest, EmptySecretsAreNoneAndReadBackSo)
{
    enum Kind { SSH, Gateway, Credential };
    const struct {
        Kind kind;
        const char* request;
        Strings keys; // exported, before and after storing
    } cases[] = {
        // Inputs of the gateway fuzz target: an empty password did not come back from the keychain.
        { SSH, R"({"host": "gw.example", "password": ""})", { "auth_type", "host", "uid" } },
        { Gateway, R"({"host": "gw.example", "password": ""})", { "host", "uid" } },
        { Credential, R"({"host": "gw.example", "password": ""})", { "uid" } },
        { SSH, R"({"auth_type": "public_key", "passphrase": ""})", { "auth_type", "uid" } },
        // An empty user name is no secret: it stays.
        { Gateway, R"({"username": "", "password": "pw"})", { "password", "uid", "username" } },
        { Credential, R"({"username": "", "password": "pw"})", { "password", "uid", "username" } },
        { SSH, R"({"username": "", "auth_type": "password", "password": "pw"})",
            { "auth_type", "password", "uid", "username" } },
    };
    for (const auto& c : cases) {
        auto [exported, stored] = c.kind == SSH ? storedAndReadBack<SSHServerSettings>(c.request)
            : c.kind == Gateway                 ? storedAndReadBack<RDGServerSettings>(c.request)
                                                : storedAndReadBack<ZVCommonCredential>(c.request);
        EXPECT_EQ(sortedKeys(exported), c.keys) << c.request;
        EXPECT_TRUE(stored->isEqual(exported)) << c.request;
    }

    // Set directly, an empty secret is none too.
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<SSHServerSettings> ssh = nMake<SSHServerSettings>(keychain);
    ssh->setPassword(NSTR("pw"));
    ssh->setPassword(NSTR(""));
    EXPECT_EQ(ssh->settingsDictionary()->objectForKey(NSTR("ssh.tunnelPassword")), nullptr);
    NSmartPtr<SSHServerSettings> same = nMake<SSHServerSettings>(keychain);
    same->setUid(ssh->uid());
    EXPECT_TRUE(same->isEqual(ssh));
}

TEST(GatewayEntriesTest, PasswordsWithHalfASurrogatePairReadBackAsStored)
{
    // From the gateway fuzz target: such a password had no UTF-8 form, so it never reached the keychain while the
    // entry said it was saved.
    const char* request = R"({"username": "", "auth_type": "password", "password": "p\udf44\u0000x"})";
    for (auto [exported, stored] : { storedAndReadBack<SSHServerSettings>(request),
             storedAndReadBack<RDGServerSettings>(request), storedAndReadBack<ZVCommonCredential>(request) }) {
        EXPECT_EQ(text(exported->stringObjectForKey(NSTR("password"))), std::string("p\xEF\xBF\xBD\0x", 6));
        EXPECT_TRUE(stored->isEqual(exported));
    }
}

TEST(GatewayEntriesTest, SSHImportKeepsWhatTheRequestDoesNotName)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<SSHServerSettings> password = nMake<SSHServerSettings>(keychain);
    password->setPassword(NSTR("keep me"));
    EXPECT_EQ(password->importDictionary(json(R"({"host": "h2", "username": "bob"})")), 0);
    EXPECT_EQ(text(password->authType()), "ssh.tunnelAuthType.passwordOrInteractive");
    EXPECT_EQ(text(password->password()), "keep me");
    EXPECT_EQ(password->importDictionary(json(R"({"auth_type": "password", "password": "new"})")), 0);
    EXPECT_EQ(text(password->password()), "new");

    NSmartPtr<SSHServerSettings> key = keyEntry(keychain, "OLD", "phrase");
    EXPECT_EQ(key->importDictionary(json(R"({"auth_type": "password"})")), 0);
    EXPECT_EQ(bytesOf(key->settingsDictionary()->dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent"))), "OLD");
    EXPECT_EQ(key->importDictionary(json(R"({"auth_type": "public_key", "host": "h"})")), 0);
    EXPECT_EQ(text(key->publicKeyPassphrase()), "phrase");
    EXPECT_EQ(bytesOf(key->privateKeyData()), "OLD");

    // A key wrapped the way PEM and pasted text wrap it.
    std::string raw(200, '\0');
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = char(i * 7);
    std::string base64 = NBase64Encode(bytes(raw))->stdString();
    std::string wrapped;
    for (size_t i = 0; i < base64.size(); i += 64)
        wrapped += base64.substr(i, 64) + "\r\n";
    NSmartPtr<NMutableDictionary> request = NMutableDictionary::dictionary();
    request->setObject(str(wrapped + "  "), NSTR("private_key"));
    EXPECT_EQ(key->importDictionary(request), 0);
    EXPECT_EQ(bytesOf(key->privateKeyData()), raw);

    key->setHost(NSTR("h"));
    request->setObject(str(base64.substr(0, 20) + "*" + base64.substr(20)), NSTR("private_key"));
    request->setObject(NSTR("changed"), NSTR("host"));
    EXPECT_EQ(key->importDictionary(request), -1);
    EXPECT_EQ(bytesOf(key->privateKeyData()), raw);
    EXPECT_EQ(text(key->host()), "h");
}

TEST(GatewayEntriesTest, ValidationOfPorts)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    const struct {
        const char* port;
        bool valid;
    } cases[]
        = { { "0", false }, { "1", true }, { "65535", true }, { "65536", false }, { "-1", false }, { nullptr, true } };
    for (const auto& c : cases) {
        NSmartPtr<NNumber> port = c.port != nullptr ? NNumber::numberWithInt64(std::stoll(c.port)) : nullptr;
        NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
        gateway->setValueForKey(NSTR("gw"), NSTR("rdp.tsgHost"));
        gateway->setValueForKey(port, NSTR("rdp.tsgPort"));
        EXPECT_EQ(errorKeys(gateway), c.valid ? Strings() : Strings({ "rdp.tsgPort" })) << (c.port ? c.port : "none");
        NSmartPtr<SSHServerSettings> ssh = nMake<SSHServerSettings>(keychain);
        ssh->setHost(NSTR("h"));
        ssh->setUsername(NSTR("u"));
        ssh->setPort(port);
        EXPECT_EQ(errorKeys(ssh), c.valid ? Strings() : Strings({ "ssh.tunnelPort" })) << (c.port ? c.port : "none");
    }
    EXPECT_EQ(errorKeys(nMake<RDGServerSettings>(keychain)), Strings({ "rdp.tsgHost" }));
    NSmartPtr<SSHServerSettings> emptyKey = nMake<SSHServerSettings>(keychain);
    emptyKey->setAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    EXPECT_EQ(
        errorKeys(emptyKey), Strings({ "ssh.tunnelHost", "ssh.tunnelUsername", "ssh.tunnelPrivateKeyPathContent" }));
    EXPECT_EQ(errorKeys(nMake<ZVCommonCredential>(keychain)), Strings({ "name", "password" }));
}

TEST(GatewayEntriesTest, DisplayTitles)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    const struct {
        const char* username;
        const char* host;
        int port;
        const char* gateway;
        const char* ssh;
    } cases[] = {
        { "bob", "gw", 443, "bob@gw:443", "bob@gw:443" },
        { "", "gw", 443, "gw:443", "@gw:443" },
        { nullptr, nullptr, 443, ":443", "<empty host>:443" },
        { "bob", nullptr, 0, "bob@", "bob@<empty host>" },
        { nullptr, "h", 0, "h", "h" },
    };
    for (const auto& c : cases) {
        NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
        NSmartPtr<SSHServerSettings> ssh = nMake<SSHServerSettings>(keychain);
        NSmartPtr<NString> username = c.username != nullptr ? str(c.username) : nullptr;
        NSmartPtr<NString> host = c.host != nullptr ? str(c.host) : nullptr;
        NSmartPtr<NNumber> port = c.port != 0 ? NNumber::numberWithInt(c.port) : nullptr;
        gateway->setValueForKey(username, NSTR("rdp.tsgUsername"));
        gateway->setValueForKey(host, NSTR("rdp.tsgHost"));
        gateway->setValueForKey(port, NSTR("rdp.tsgPort"));
        ssh->setUsername(username);
        ssh->setHost(host);
        ssh->setPort(port);
        EXPECT_EQ(text(gateway->displayTitle()), c.gateway);
        EXPECT_EQ(text(ssh->displayTitle()), c.ssh);
    }
}

TEST(GatewayEntriesTest, ContentUidNamesTheServerNotTheSecrets)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    auto gatewayWith = [&](const char* password, bool bypass) {
        NSmartPtr<RDGServerSettings> gateway = nMake<RDGServerSettings>(keychain);
        gateway->setValueForKey(NSTR("gw.example"), NSTR("rdp.tsgHost"));
        gateway->setValueForKey(NNumber::numberWithInt(443), NSTR("rdp.tsgPort"));
        gateway->setValueForKey(NSTR("bob"), NSTR("rdp.tsgUsername"));
        gateway->setValueForKey(NSTR("CORP"), NSTR("rdp.tsgDomain"));
        gateway->setValueForKey(NNumber::falseNumber(), NSTR("rdp.tsgUseSameCredentials"));
        gateway->setValueForKey(NNumber::numberWithBool(bypass), NSTR("rdp.tsgBypassLocal"));
        gateway->setValueForKey(str(password), NSTR("rdp.tsgPassword"));
        return gateway;
    };
    NSmartPtr<RDGServerSettings> a = gatewayWith("one", true);
    NSmartPtr<RDGServerSettings> b = gatewayWith("two", true);
    EXPECT_EQ(text(a->contentUid()), text(b->contentUid()));
    EXPECT_FALSE(a->hasSameContent(b));
    EXPECT_TRUE(a->hasSameContent(gatewayWith("one", true)));
    EXPECT_NE(text(a->contentUid()), text(gatewayWith("one", false)->contentUid()));
    EXPECT_FALSE(a->hasSameContent(gatewayWith("one", false)));

    NSmartPtr<SSHServerSettings> k1 = keyEntry(keychain, "KEY-1", "p");
    NSmartPtr<SSHServerSettings> k2 = keyEntry(keychain, "KEY-2", "p");
    k2->setUid(NSTR("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(text(k1->contentUid()), text(k2->contentUid()));
    EXPECT_FALSE(k1->hasSameContent(k2));
    EXPECT_TRUE(k1->hasSameContent(keyEntry(keychain, "KEY-1", "p")));
    EXPECT_FALSE(k1->hasSameContent(a));

    // Python's hashlib and uuid as the model: SHA-256 over the values, bytes_le order of a GUID.
    const std::string model = R"(
import hashlib, struct, uuid
def guid(h):
    return str(uuid.UUID(bytes_le=h.digest()[:16])).upper()
h = hashlib.sha256()
h.update(b"gw.example"); h.update(struct.pack("<Q", 443)); h.update(b"bob"); h.update(b"CORP"); h.update(bytes([1, 0]))
print(guid(h))
s = hashlib.sha256()
s.update(b"ssh.example"); s.update(b"bob"); s.update(b"ssh.tunnelAuthType.publickey")
print(guid(s))
e = hashlib.sha256(); e.update(bytes([0, 0]))
print(guid(e))
)";
    interop::Outcome python = interop::python(model);
    ASSERT_EQ(python.status, 0);
    NSmartPtr<RDGServerSettings> empty
        = RDGServerSettings::initWithDictionary(NMutableDictionary::dictionary(), keychain);
    EXPECT_EQ(
        python.output, text(a->contentUid()) + "\n" + text(k1->contentUid()) + "\n" + text(empty->contentUid()) + "\n");
}

TEST(GatewayEntriesTest, FormsFollowTheLogonType)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<SSHServerSettings> ssh = nMake<SSHServerSettings>(keychain);
    Strings head = { "[sectionHeader]", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername", "[sectionHeader]",
        "ssh.tunnelAuthType" };
    Strings withPassword = head;
    withPassword.push_back("ssh.tunnelPassword");
    EXPECT_EQ(formIds(ssh->formForKind(NSTR("settingsModelKind.Desktop"), nullptr)), withPassword);
    ssh->setAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    Strings withKey = head;
    withKey.push_back("ssh.tunnelPrivateKeyPathContent");
    withKey.push_back("ssh.tunnelPublicKeyPassphrase");
    EXPECT_EQ(formIds(ssh->formForKind(nullptr, nullptr)), withKey);
    ssh->setAuthType(NSTR("ssh.tunnelAuthType.kerberos"));
    EXPECT_EQ(formIds(ssh->formForKind(nullptr, nullptr)), head);
    NSmartPtr<NDictionary> select = ssh->formForKind(nullptr, nullptr)->objectAtIndex(5).as<NDictionary>();
    EXPECT_EQ(sortedKeys(select), Strings({ "id", "type", "values" }));

    NSmartPtr<ZVCommonCredential> credential = nMake<ZVCommonCredential>(keychain);
    EXPECT_EQ(formIds(credential->formForKind(NSTR("settingsModelKind.iOS"), nullptr)),
        Strings({ "[sectionHeader]", "name", "username", "password",
            "For a Windows domain, enter the username in the form domain\\username. For a OMRA access code, enter it "
            "in the password field.",
            "[sectionHeader]", "notes" }));
}

} // namespace
