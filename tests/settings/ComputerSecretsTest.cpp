// Stored halves, the keychain item of a computer, its inline SSH tunnel, URL parameters, the editors
// of the common keys and validation.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "SettingsTestSupport.h"
#include "TestKinds.h"
#include "keychain/NKeychainMemory.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"

using namespace settingstest;

namespace {

using Strings = std::vector<std::string>;

// A memory keychain that counts every call of the store and can refuse writes.
class CountingKeychain final : public NKeychainSystem {
    N_CLASS_NAME(CountingKeychain)
public:
    N_QUERY_INTERFACE(NKeychainSystem)

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& out) override
    {
        ++calls;
        return m_store->findItemAttributes(query, out);
    }
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& out) override
    {
        ++calls;
        return m_store->findAllItemAttributes(query, out);
    }
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& out) override
    {
        ++calls;
        return m_store->findItemData(query, out);
    }
    int32_t deleteItems(const NDictionary* query) override
    {
        ++calls;
        return failWrites ? kNResultFail : m_store->deleteItems(query);
    }
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override
    {
        ++calls;
        return failWrites ? kNResultFail : m_store->setItem(query, attributes);
    }

    int calls = 0;
    bool failWrites = false;

private:
    NSmartPtr<NKeychainMemory> m_store = nMake<NKeychainMemory>();
};

NSmartPtr<RFBServerSettings> create(NKeychain* keychain, const char* type = "connectionTypeTest")
{
    return RFBServerSettings::createForConnectionType(str(type), NSTR("Office"), NSTR("office.example"), keychain);
}

// The item dictionary stored under the computer's uid, or null.
NSmartPtr<NDictionary> storedItem(NKeychain* keychain, RFBServerSettings* computer)
{
    NSmartPtr<NData> data = keychain->dataForService(computer->serverUid());
    return data != nullptr ? NPropertyList::read(data).as<NDictionary>() : nullptr;
}

NSmartPtr<NData> bytes(const std::string& text)
{
    return NData::dataWithBytes(text.data(), text.size());
}

void writeItem(NKeychain* keychain, const NString* uid, const NDictionary* item)
{
    ASSERT_EQ(keychain->setItemForService(uid, nullptr, NPropertyListWriter::binaryData(item)), 0);
}

NSmartPtr<NDictionary> dictionaryOf(std::initializer_list<std::pair<const char*, NSmartPtr<NObject>>> pairs)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        dictionary->setObject(value, str(key));
    return dictionary;
}

// A computer with a password tunnel whose credentials are stored.
void useStoredPasswordTunnel(RFBServerSettings* computer, const char* password)
{
    computer->setUseSshTunnel(true);
    computer->setSshTunnelUsername(NSTR("tunnel-user"));
    computer->setSshTunnelNeedStoreAuth(true);
    computer->setSshTunnelPassword(str(password));
}

Strings validationErrors(RFBServerSettings* computer)
{
    Strings keys;
    NSmartPtr<NMutableArray> list = computer->validate();
    for (uint64_t i = 0; i < list->count(); ++i)
        keys.push_back(text(list->objectAtIndex(i).as<ZVSettingsModelValidateError>()->key()));
    return keys;
}

// A file under the test's temporary folder holding the given bytes; removed at destruction.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& contents)
    {
        m_path = testing::TempDir() + "zv-key-XXXXXX";
        int fd = ::mkstemp(m_path.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
        ::close(fd);
    }
    ~TemporaryFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// ---- Stored halves ----

TEST(ComputerStorageTest, KeyListsFollowThePolicyAndTheTunnelLogon)
{
    NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance();
    ASSERT_NE(policy, nullptr);
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    Strings shared = strings(computer->sharedKeys());
    EXPECT_EQ(shared,
        Strings({ "connectionType", "categories", "serverUid", "name", "address", "ssh.tunnelNeedStoreAuth",
            "ssh.useTunnel", "ssh.tunnelHost", "ssh.tunnelPort", "ssh.tunnelUsername", "ssh.tunnelUID",
            "agent.useAgentKind", "agent.port", "commonCredentialUID", "privacy.storeThumbnail", "notes" }));
    policy->setAgentFeaturesAllowed(false);
    Strings denied = strings(computer->sharedKeys());
    policy->setAgentFeaturesAllowed(true);
    EXPECT_EQ(std::count(denied.begin(), denied.end(), "agent.useAgentKind"), 0);
    EXPECT_EQ(std::count(denied.begin(), denied.end(), "agent.port"), 0);
    EXPECT_EQ(denied.size(), shared.size() - 2);

    EXPECT_EQ(strings(computer->localKeys()),
        Strings({ "generic.appSpecificSettings", "macAddress", "hideLocalCursor", "alwaysShowCursor",
            "ssh.tunnelAuthType" }));
    computer->setSshTunnelAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    // The key's path stays with the device; its bytes are a secret and go to the keychain item.
    EXPECT_EQ(strings(computer->localKeys()),
        Strings({ "generic.appSpecificSettings", "macAddress", "hideLocalCursor", "alwaysShowCursor",
            "ssh.tunnelAuthType", "ssh.tunnelPrivateKeyPath" }));
    NSmartPtr<NArray> secrets = computer->secretKeys();
    for (const auto* keys : { &shared, &denied }) {
        for (const std::string& key : *keys)
            EXPECT_FALSE(secrets->containsObject(str(key))) << key;
    }
}

TEST(ComputerStorageTest, HalvesAreBinaryPropertyListsOfStoredValuesOnly)
{
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    computer->setValueForKey(NSTR("linux"), NSTR("hostOS"));
    computer->setSshTunnelAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    computer->setValueForKey(NSTR("/keys/id"), NSTR("ssh.tunnelPrivateKeyPath"));
    computer->setValueForKey(bytes("-----BEGIN KEY-----"), NSTR("ssh.tunnelPrivateKeyPathContent"));
    computer->setValueForKey(NSTR("pw"), NSTR("ssh.tunnelPassword"));
    computer->setScannedServerInfo(nMake<ZVServerInfo>(NSTR("x"), NSTR("y")));

    NSmartPtr<NData> sharedData = computer->sharedValuesData();
    NSmartPtr<NData> localData = computer->localValuesData();
    ASSERT_NE(sharedData, nullptr);
    ASSERT_NE(localData, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sharedData->bytes()), 8), "bplist00");
    NSmartPtr<NDictionary> shared = NPropertyList::read(sharedData).as<NDictionary>();
    NSmartPtr<NDictionary> local = NPropertyList::read(localData).as<NDictionary>();
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(shared->isEqual(computer->sharedValues()));
    EXPECT_TRUE(local->isEqual(computer->localValues()));
    // A base computer keeps its "hostOS" in memory only; notes never set are not written empty.
    EXPECT_EQ(shared->objectForKey(NSTR("hostOS")), nullptr);
    EXPECT_EQ(shared->objectForKey(NSTR("notes")), nullptr);
    EXPECT_EQ(sortedKeys(local),
        Strings({ "alwaysShowCursor", "hideLocalCursor", "ssh.tunnelAuthType", "ssh.tunnelPrivateKeyPath" }));

    NSmartPtr<NMutableDictionary> both = nMake<NMutableDictionary>(shared.get());
    both->addEntriesFromDictionary(local);
    EXPECT_TRUE(computer->storedValues()->isEqual(both));
    std::string written(reinterpret_cast<const char*>(sharedData->bytes()), sharedData->length());
    written.append(reinterpret_cast<const char*>(localData->bytes()), localData->length());
    EXPECT_EQ(written.find("BEGIN KEY"), std::string::npos);
    EXPECT_EQ(written.find("pw"), std::string::npos);
}

TEST(ComputerStorageTest, AComputerWithoutAKnownProtocolIsStoredWholeWithoutSecretsOrObjects)
{
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    computer->setValueForKey(NSTR("linux"), NSTR("hostOS"));
    computer->setValueForKey(NSTR("pw"), NSTR("ssh.tunnelPassword"));
    computer->setValueForKey(NSTR("phrase"), NSTR("ssh.tunnelPublicKeyPassphrase"));
    computer->setValueForKey(bytes("key"), NSTR("ssh.tunnelPrivateKeyPathContent"));
    computer->setValueForKey(
        NArray::arrayWithObjects2(NSTR("a"), nMake<ZVServerInfo>(NSTR("x"), NSTR("y"))), NSTR("mixed"));
    computer->setScannedServerInfo(nMake<ZVServerInfo>(NSTR("x"), NSTR("y")));
    NSmartPtr<NMutableDictionary> stored = computer->storableDictionary();
    for (const char* left : { "ssh.tunnelPassword", "ssh.tunnelPublicKeyPassphrase", "ssh.tunnelPrivateKeyPathContent",
             "mixed", "scannedServerInfo" })
        EXPECT_EQ(stored->objectForKey(str(left)), nullptr) << left;
    EXPECT_EQ(text(stored->objectForKey(NSTR("hostOS"))), "linux");
    EXPECT_EQ(text(stored->objectForKey(NSTR("name"))), "Office");
    EXPECT_NE(NPropertyListWriter::binaryData(stored), nullptr);
}

// ---- The keychain item ----

TEST(ComputerKeychainTest, ItemIsNamedByUidAccountAndLabel)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    const struct {
        const char* what;
        const char* address; // null: no "address"
        const char* machineId; // stored "agent.machineUID", null for none
        const char* label; // null: no label
    } cases[] = {
        { "address", "office.example", nullptr, "Zevolan Computer: office.example" },
        { "empty address", "", nullptr, "Zevolan Computer: " },
        { "cloud computer without address", nullptr, "M-42", "Zevolan Computer: M-42" },
        { "neither", nullptr, nullptr, nullptr },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = create(keychain);
        NMutableDictionary* settings = computer->settingsDictionary();
        settings->setOrRemoveObject(c.address != nullptr ? str(c.address).get() : nullptr, NSTR("address"));
        if (c.machineId != nullptr)
            settings->setObject(str(c.machineId), NSTR("agent.machineUID"));
        computer->setValueForKey(NSTR("ann"), NSTR("test.user"));
        computer->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
        ASSERT_EQ(computer->saveSecrets(), 0) << c.what;
        NSmartPtr<NDictionary> attributes = keychain->attributesForService(computer->serverUid());
        ASSERT_NE(attributes, nullptr) << c.what;
        EXPECT_EQ(text(attributes->objectForKey(kNKeychainAccount)), "ann") << c.what;
        EXPECT_EQ(text(attributes->objectForKey(kNKeychainLabel)), c.label != nullptr ? c.label : "(null)") << c.what;
        NSmartPtr<NDictionary> item = storedItem(keychain, computer);
        ASSERT_NE(item, nullptr) << c.what;
        EXPECT_EQ(sortedKeys(item), Strings({ "testPassword", "testUser" })) << c.what;
    }
    // Without a user name the item has no account.
    NSmartPtr<RFBServerSettings> anonymous = create(keychain);
    anonymous->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
    ASSERT_EQ(anonymous->saveSecrets(), 0);
    EXPECT_EQ(keychain->attributesForService(anonymous->serverUid())->objectForKey(kNKeychainAccount), nullptr);
}

TEST(ComputerKeychainTest, SecretsAreReadOnceOnTheFirstSecretRead)
{
    NSmartPtr<CountingKeychain> keychain = nMake<CountingKeychain>();
    NSmartPtr<RFBServerSettings> saved = create(keychain);
    saved->setValueForKey(NSTR("ann"), NSTR("test.user"));
    saved->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
    ASSERT_EQ(saved->saveSecrets(), 0);

    NSmartPtr<RFBServerSettings> loaded
        = RFBServerSettings::createFromDictionary(saved->sharedValues(), saved->localValues(), false);
    loaded->setKeychain(keychain);
    EXPECT_FALSE(loaded->secretsModified());
    loaded->reloadSecrets();
    loaded->stringForKey(NSTR("name"));
    keychain->calls = 0;
    EXPECT_FALSE(loaded->secretsLoaded());
    EXPECT_EQ(text(loaded->stringForKey(NSTR("test.password"))), "s3cret");
    EXPECT_TRUE(loaded->secretsLoaded());
    EXPECT_GT(keychain->calls, 0);
    int afterLoad = keychain->calls;
    EXPECT_EQ(text(loaded->userName()), "ann");
    EXPECT_EQ(text(loaded->stringForKey(NSTR("ssh.tunnelPassword"))), "(null)");
    EXPECT_EQ(keychain->calls, afterLoad);

    // A reload reads the changed item again; an object that never read its secrets stays unread.
    NSmartPtr<NMutableDictionary> changed = NMutableDictionary::dictionary();
    changed->setObject(NSTR("new-pw"), NSTR("testPassword"));
    writeItem(keychain, loaded->serverUid(), changed);
    loaded->reloadSecrets();
    EXPECT_EQ(text(loaded->stringForKey(NSTR("test.password"))), "new-pw");
    NSmartPtr<RFBServerSettings> unread
        = RFBServerSettings::createFromDictionary(saved->sharedValues(), nullptr, false);
    unread->setKeychain(keychain);
    keychain->calls = 0;
    unread->reloadSecrets();
    EXPECT_EQ(keychain->calls, 0);
    EXPECT_FALSE(unread->secretsLoaded());
}

TEST(ComputerKeychainTest, OlderItemsAreFoundByAccountAndRemovedWithTheItem)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RFBServerSettings> computer = create(keychain);
    NSmartPtr<NString> uid = computer->serverUid();
    EXPECT_EQ(text(RFBServerSettings::legacyKeychainAccount(uid)), "server_" + text(uid));
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NSTR("old-pw"), NSTR("testPassword"));
    ASSERT_EQ(keychain->setDataForAccount(
                  NPropertyListWriter::binaryData(item), RFBServerSettings::legacyKeychainAccount(uid)),
        0);
    EXPECT_EQ(text(computer->stringForKey(NSTR("test.password"))), "old-pw");

    EXPECT_EQ(computer->removeSecrets(), 0);
    EXPECT_EQ(keychain->dataForAccount(RFBServerSettings::legacyKeychainAccount(uid)), nullptr);
    // Removing what is not there is harmless.
    EXPECT_EQ(computer->removeSecrets(), 0);
}

TEST(ComputerKeychainTest, AnEmptyItemRemovesTheStoredOnes)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RFBServerSettings> computer = create(keychain);
    NSmartPtr<NString> uid = computer->serverUid();
    computer->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
    ASSERT_EQ(computer->saveSecrets(), 0);
    ASSERT_EQ(keychain->setDataForAccount(bytes("old"), RFBServerSettings::legacyKeychainAccount(uid)), 0);
    computer->forgetAllPasswords();
    EXPECT_EQ(computer->saveSecrets(), 0);
    EXPECT_EQ(keychain->dataForService(uid), nullptr);
    EXPECT_EQ(keychain->dataForAccount(RFBServerSettings::legacyKeychainAccount(uid)), nullptr);
}

TEST(ComputerKeychainTest, UnreadableItemsLeaveTheSecretsAbsent)
{
    const char* xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>testPassword</key>"
                      "<string>x</string></dict></plist>";
    NSmartPtr<NData> notADictionary = NPropertyListWriter::binaryData(NArray::arrayWithObjectRef(NSTR("testPassword")));
    for (NSmartPtr<NData> data : { bytes(xml), bytes("garbage"), bytes(""), notADictionary }) {
        NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
        NSmartPtr<RFBServerSettings> computer = create(keychain);
        ASSERT_EQ(keychain->setItemForService(computer->serverUid(), nullptr, data), 0);
        EXPECT_EQ(computer->readKeychainItem(computer->serverUid()), nullptr);
        EXPECT_EQ(computer->stringForKey(NSTR("test.password")), nullptr);
        EXPECT_TRUE(computer->secretsLoaded());
    }
}

TEST(ComputerKeychainTest, TunnelSecretsAreStoredOnlyWhenAsked)
{
    const struct {
        const char* what;
        bool useTunnel;
        const char* storeAuth; // "yes", "no" or null for absent
        const char* authType; // null for absent
        Strings itemKeys;
    } cases[] = {
        { "password logon, stored", true, "yes", "ssh.tunnelAuthType.passwordOrInteractive", { "sshPassword" } },
        { "no logon type counts as password", true, "yes", nullptr, { "sshPassword" } },
        { "key logon writes the passphrase only", true, "yes", "ssh.tunnelAuthType.publickey",
            { "sshPassphrase", "sshPrivateKey" } },
        { "flag absent", true, nullptr, "ssh.tunnelAuthType.passwordOrInteractive", {} },
        { "flag off", true, "no", nullptr, {} },
        { "tunnel off", false, "yes", nullptr, {} },
        { "tunnel off keeps the key", false, "no", "ssh.tunnelAuthType.publickey", { "sshPrivateKey" } },
    };
    for (const auto& c : cases) {
        NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
        NSmartPtr<RFBServerSettings> computer = create(keychain, "connectionTypeSSH");
        NMutableDictionary* settings = computer->settingsDictionary();
        settings->setBool(c.useTunnel, NSTR("ssh.useTunnel"));
        if (c.storeAuth != nullptr)
            settings->setBool(std::string(c.storeAuth) == "yes", NSTR("ssh.tunnelNeedStoreAuth"));
        settings->setOrRemoveObject(
            c.authType != nullptr ? str(c.authType).get() : nullptr, NSTR("ssh.tunnelAuthType"));
        computer->setSshTunnelPassword(NSTR("pw"));
        computer->setSshTunnelPublicKeyPassphrase(NSTR("phrase"));
        computer->setValueForKey(bytes("KEY"), NSTR("ssh.tunnelPrivateKeyPathContent"));
        ASSERT_TRUE(computer->secretsModified()) << c.what;
        ASSERT_EQ(computer->saveSecrets(), 0) << c.what;
        NSmartPtr<NDictionary> item = storedItem(keychain, computer);
        EXPECT_EQ(item != nullptr ? sortedKeys(item) : Strings(), c.itemKeys) << c.what;

        // Read back into a computer made from the halves, as the storage does.
        NSmartPtr<RFBServerSettings> loaded
            = RFBServerSettings::createFromDictionary(computer->sharedValues(), computer->localValues(), false);
        EXPECT_FALSE(loaded->secretsModified()) << c.what;
        loaded->setKeychain(keychain);
        auto has
            = [&](const char* key) { return std::find(c.itemKeys.begin(), c.itemKeys.end(), key) != c.itemKeys.end(); };
        EXPECT_EQ(text(loaded->stringForKey(NSTR("ssh.tunnelPassword"))), has("sshPassword") ? "pw" : "(null)")
            << c.what;
        EXPECT_EQ(text(loaded->stringForKey(NSTR("ssh.tunnelPublicKeyPassphrase"))),
            has("sshPassphrase") ? "phrase" : "(null)")
            << c.what;
        NSmartPtr<NData> key = loaded->dataForKey(NSTR("ssh.tunnelPrivateKeyPathContent"));
        EXPECT_EQ(key != nullptr && key->isEqual(bytes("KEY")), has("sshPrivateKey")) << c.what;
    }
}

TEST(ComputerKeychainTest, DroppingAndForgettingSecrets)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    // Stored tunnel credentials: dropping leaves them alone.
    NSmartPtr<RFBServerSettings> stored = create(keychain, "connectionTypeSSH");
    useStoredPasswordTunnel(stored, "pw");
    NSmartPtr<NDictionary> sharedBefore = stored->sharedValues();
    stored->dropUnstoredSecrets();
    EXPECT_TRUE(stored->sharedValues()->isEqual(sharedBefore));
    EXPECT_TRUE(stored->sshTunnelNeedStoreAuth());
    ASSERT_EQ(stored->saveSecrets(), 0);
    EXPECT_NE(storedItem(keychain, stored), nullptr);

    // Unstored: the flag is written and the item rewritten without them.
    NSmartPtr<RFBServerSettings> unstored
        = RFBServerSettings::createFromDictionary(stored->sharedValues(), nullptr, false);
    unstored->setKeychain(keychain);
    unstored->settingsDictionary()->removeObjectForKey(NSTR("ssh.tunnelNeedStoreAuth"));
    EXPECT_FALSE(unstored->secretsModified());
    unstored->dropUnstoredSecrets();
    EXPECT_TRUE(unstored->secretsModified());
    EXPECT_EQ(unstored->sharedValues()->objectForKey(NSTR("ssh.tunnelNeedStoreAuth")), NNumber::falseNumber());
    ASSERT_EQ(unstored->saveSecrets(), 0);
    EXPECT_EQ(keychain->dataForService(unstored->serverUid()), nullptr);

    // Forgetting all passwords: the kind's, and the tunnel's flag; the key stays with the computer.
    NSmartPtr<RFBServerSettings> computer = create(keychain);
    useStoredPasswordTunnel(computer, "pw");
    computer->setValueForKey(NSTR("kind-pw"), NSTR("test.password"));
    computer->forgetAllPasswords();
    EXPECT_EQ(computer->stringForKey(NSTR("test.password")), nullptr);
    EXPECT_FALSE(computer->sshTunnelNeedStoreAuth());
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    computer->fillKeychainItem(item);
    EXPECT_EQ(item->count(), 0u);
}

TEST(ComputerKeychainTest, SetSecretsOutliveTheFirstRead)
{
    // A password typed before the item was read is not replaced by the stored one.
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<RFBServerSettings> saved = create(keychain);
    saved->setValueForKey(NSTR("old"), NSTR("test.password"));
    ASSERT_EQ(saved->saveSecrets(), 0);
    NSmartPtr<RFBServerSettings> edited
        = RFBServerSettings::createFromDictionary(saved->sharedValues(), nullptr, false);
    edited->setKeychain(keychain);
    edited->setValueForKey(NSTR("new"), NSTR("test.password"));
    EXPECT_EQ(text(edited->stringForKey(NSTR("test.password"))), "new");
    useStoredPasswordTunnel(edited, "tunnel-new");
    EXPECT_EQ(text(edited->stringForKey(NSTR("ssh.tunnelPassword"))), "tunnel-new");
}

TEST(ComputerKeychainTest, KeyBytesOfAnOlderLocalHalfMoveToTheItem)
{
    NSmartPtr<NKeychainMemory> keychain = nMake<NKeychainMemory>();
    NSmartPtr<NDictionary> shared = dictionaryOf({ { "connectionType", NSTR("connectionTypeSSH") },
        { "serverUid", NSTR("5B1F0C4E-0000-4000-8000-00000000000A") }, { "name", NSTR("Old") } });
    NSmartPtr<NDictionary> local = dictionaryOf({ { "ssh.tunnelAuthType", NSTR("ssh.tunnelAuthType.publickey") },
        { "ssh.tunnelPrivateKeyPath", NSTR("/keys/id") }, { "ssh.tunnelPrivateKeyPathContent", bytes("OLD KEY") } });
    NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createFromDictionary(shared, local, false);
    computer->setKeychain(keychain);
    EXPECT_TRUE(computer->secretsModified());
    computer->dropUnstoredSecrets();
    ASSERT_EQ(computer->saveSecrets(), 0);
    NSmartPtr<NDictionary> item = storedItem(keychain, computer);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->objectForKey(NSTR("sshPrivateKey"))->isEqual(bytes("OLD KEY")));
    EXPECT_EQ(computer->localValues()->objectForKey(NSTR("ssh.tunnelPrivateKeyPathContent")), nullptr);
    EXPECT_EQ(text(computer->localValues()->objectForKey(NSTR("ssh.tunnelPrivateKeyPath"))), "/keys/id");
}

TEST(ComputerKeychainTest, WriteFailuresAreReported)
{
    NSmartPtr<CountingKeychain> keychain = nMake<CountingKeychain>();
    NSmartPtr<RFBServerSettings> computer = create(keychain);
    EXPECT_EQ(computer->saveSecrets(), 0) << "nothing changed, nothing written";
    computer->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
    keychain->failWrites = true;
    EXPECT_LT(computer->saveSecrets(), 0);
    EXPECT_EQ(text(computer->stringForKey(NSTR("test.password"))), "s3cret");
    keychain->failWrites = false;
    EXPECT_EQ(computer->saveSecrets(), 0);
    EXPECT_TRUE(computer->secretsModified()) << "every later save writes the item again";
}

TEST(ComputerKeychainTest, EqualityReadsNoKeychain)
{
    NSmartPtr<CountingKeychain> keychain = nMake<CountingKeychain>();
    NSmartPtr<RFBServerSettings> saved = create(keychain);
    saved->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
    ASSERT_EQ(saved->saveSecrets(), 0);
    auto fromStorage = [&] {
        NSmartPtr<RFBServerSettings> computer
            = RFBServerSettings::createFromDictionary(saved->sharedValues(), saved->localValues(), false);
        computer->setKeychain(keychain);
        return computer;
    };
    NSmartPtr<RFBServerSettings> a = fromStorage();
    NSmartPtr<RFBServerSettings> b = fromStorage();
    keychain->calls = 0;
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(keychain->calls, 0);
    EXPECT_FALSE(a->secretsLoaded());

    // Read secrets compare by value; read against unread ones may differ.
    NSmartPtr<RFBServerSettings> edited = RFBServerSettings::copySettings(a);
    edited->setValueForKey(nullptr, NSTR("test.password"));
    keychain->calls = 0;
    EXPECT_FALSE(a->isEqual(edited));
    EXPECT_EQ(keychain->calls, 0);
    a->ensureSecretsLoaded();
    EXPECT_FALSE(a->isEqual(edited));
    edited->setValueForKey(NSTR("s3cret"), NSTR("test.password"));
    keychain->calls = 0;
    EXPECT_TRUE(a->isEqual(edited));
    EXPECT_EQ(keychain->calls, 0);
}

// ---- The inline tunnel, URL parameters, editors and validation ----

TEST(ComputerTunnelTest, InlineTunnelIsBuiltFromTheComputersKeys)
{
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    EXPECT_EQ(computer->inlineSSHTunnelSettings(), nullptr);
    computer->setUseSshTunnel(true);
    computer->setSshTunnelUsername(NSTR("u"));
    computer->setSshTunnelPort(NNumber::numberWithInt(2222));
    NSmartPtr<SSHServerSettings> tunnel = computer->inlineSSHTunnelSettings();
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(text(tunnel->host()), "office.example") << "the computer is its own SSH server";
    EXPECT_EQ(tunnel->portValue(), 2222);
    EXPECT_EQ(text(tunnel->username()), "u");
    EXPECT_EQ(text(tunnel->authType()), "ssh.tunnelAuthType.passwordOrInteractive") << "the new entry's own";

    computer->setSshTunnelHost(NSTR("jump.example"));
    computer->setSshTunnelAuthType(NSTR("ssh.tunnelAuthType.passwordOrInteractive"));
    computer->setSshTunnelPassword(NSTR("pw"));
    tunnel = computer->inlineSSHTunnelSettings();
    EXPECT_EQ(text(tunnel->host()), "jump.example");
    EXPECT_EQ(text(tunnel->password()), "pw");

    // Key logon: the bytes kept with the computer, else the file by path, else the second path.
    TemporaryFile first("FIRST KEY");
    TemporaryFile second("SECOND KEY");
    computer->setSshTunnelAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    computer->setSshTunnelPublicKeyPassphrase(NSTR("phrase"));
    tunnel = computer->inlineSSHTunnelSettings();
    EXPECT_EQ(tunnel->privateKeyData(), nullptr) << "no key anywhere is no error here";
    EXPECT_EQ(text(tunnel->publicKeyPassphrase()), "phrase");
    computer->setSshTunnelPrivateKeyPathSandbox(str(second.path()));
    EXPECT_TRUE(computer->inlineSSHTunnelSettings()->privateKeyData()->isEqual(bytes("SECOND KEY")));
    computer->setValueForKey(str(first.path()), NSTR("ssh.tunnelPrivateKeyPath"));
    EXPECT_TRUE(computer->inlineSSHTunnelSettings()->privateKeyData()->isEqual(bytes("FIRST KEY")));
    computer->setValueForKey(bytes("KEPT KEY"), NSTR("ssh.tunnelPrivateKeyPathContent"));
    EXPECT_TRUE(computer->inlineSSHTunnelSettings()->privateKeyData()->isEqual(bytes("KEPT KEY")));
}

TEST(ComputerTunnelTest, ANewTunnelHostDropsTheHardwareAddressOnlyForAStoredTunnel)
{
    NSmartPtr<NData> mac = bytes("\x01\x02\x03\x04\x05\x06");
    for (bool storedTunnel : { false, true }) {
        NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
        computer->setMacAddress(mac);
        if (storedTunnel)
            computer->setValueForKey(NSTR("T-1"), NSTR("ssh.tunnelUID"));
        computer->setSshTunnelHost(NSTR("a"));
        computer->setSshTunnelHost(NSTR("a"));
        EXPECT_NE(computer->macAddress(), nullptr);
        computer->setSshTunnelHost(NSTR("b"));
        EXPECT_EQ(computer->macAddress() != nullptr, !storedTunnel);
    }
}

TEST(ComputerURLTest, ParametersSetTheTunnelAndKioskKeys)
{
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> parameters;
        std::vector<std::pair<const char*, const char*>> expected; // key, description of the value ("-" absent)
        bool modified;
    } cases[] = {
        { "host and port without a user change nothing", { { "sshTunnelHost", "j" }, { "sshTunnelPort", "2200" } },
            { { "ssh.useTunnel", "-" }, { "ssh.tunnelHost", "-" }, { "ssh.tunnelPort", "-" } }, false },
        { "a user turns the tunnel on with port 22", { { "sshTunnelUsername", "u" } },
            { { "ssh.useTunnel", "true" }, { "ssh.tunnelPort", "22" }, { "ssh.tunnelUsername", "u" },
                { "ssh.tunnelAuthType", "ssh.tunnelAuthType.passwordOrInteractive" }, { "ssh.tunnelHost", "-" } },
            false },
        { "all tunnel parameters",
            { { "sshTunnelUsername", "u" }, { "sshTunnelHost", "j" }, { "sshTunnelPort", "2200" } },
            { { "ssh.tunnelPort", "2200" }, { "ssh.tunnelHost", "j" } }, false },
        { "a port that is no number reads as 0", { { "sshTunnelUsername", "u" }, { "sshTunnelPort", "ssh" } },
            { { "ssh.tunnelPort", "0" } }, false },
        { "a password alone", { { "sshTunnelPassword", "pw" } },
            { { "ssh.tunnelPassword", "pw" }, { "ssh.useTunnel", "-" } }, true },
        { "master password", { { "masterPassword", "mp" } }, { { "kiosk.masterPassword", "mp" } }, false },
        { "flags", { { "clickSounds", "true" }, { "showToolbar", "1" }, { "autoReconnect", "0" } },
            { { "kiosk.clickSounds", "false" }, { "kiosk.iOSShowToolbar", "true" },
                { "kiosk.autoReconnect", "false" } },
            false },
        { "unknown parameters are ignored", { { "frobnicate", "1" } }, { { "frobnicate", "-" } }, false },
    };
    for (const auto& c : cases) {
        NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
        NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
        for (const auto& [name, value] : c.parameters)
            parameters->setObject(str(value), str(name));
        computer->applyURLParameters(parameters);
        for (const auto& [key, expected] : c.expected) {
            NSmartPtr<NObject> value = computer->settingsDictionary()->objectForKey(str(key));
            std::string shown = value == nullptr ? "-" : text(value->description());
            EXPECT_EQ(shown, expected) << c.what << ": " << key;
        }
        EXPECT_EQ(computer->secretsModified(), c.modified) << c.what;
    }
    // Flags also take numbers; other values read as false.
    EXPECT_EQ(RFBServerSettings::urlBool(NNumber::numberWithInt(7))->intValue(), 7);
    EXPECT_FALSE(RFBServerSettings::urlBool(NArray::emptyArray())->boolValue());
    EXPECT_FALSE(RFBServerSettings::urlBool(nullptr)->boolValue());
    // A password parameter that is no text counts as absent.
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    computer->applyURLParameters(dictionaryOf({ { "sshTunnelPassword", NNumber::numberWithInt(5) } }));
    EXPECT_FALSE(computer->secretsModified());
}

TEST(ComputerURLTest, APasswordParameterReadsTheItemFirst)
{
    NSmartPtr<CountingKeychain> keychain = nMake<CountingKeychain>();
    NSmartPtr<RFBServerSettings> computer = create(keychain);
    computer->applyURLParameters(dictionaryOf({ { "sshTunnelPassword", NSTR("pw") } }));
    EXPECT_TRUE(computer->secretsLoaded());
    EXPECT_GT(keychain->calls, 0);
}

TEST(ComputerEditorsTest, CommonKeysHaveTheirEditors)
{
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    auto type = [&](const char* key) {
        NSmartPtr<NDictionary> item = computer->itemForKey(str(key));
        return item != nullptr ? text(item->objectForKey(NSTR("type"))) : std::string("(none)");
    };
    auto entry = [&](const char* key, const char* name) {
        return text(computer->itemForKey(str(key))->objectForKey(str(name)));
    };
    const std::pair<const char*, const char*> types[] = {
        { "address", "string" },
        { "ssh.tunnelPort", "int" },
        { "agent.port", "int" },
        { "hostOS", "select" },
        { "ssh.tunnelPassword", "password" },
        { "ssh.tunnelPrivateKeyPathContent", "privatekey" },
        { "ssh.useTunnel", "bool" },
        { "kiosk.autoReconnect", "bool" },
        { "kiosk.masterPassword", "password" },
        { "kiosk.magtekProtocolString", "string" },
        { "kZVAppSettingMouseSensitivity", "range" },
        { "name", "string" },
        { "notes", "(none)" },
    };
    for (const auto& [key, expected] : types)
        EXPECT_EQ(type(key), expected) << key;
    EXPECT_EQ(entry("address", "promptValue"), "promptAddress");
    EXPECT_EQ(entry("ssh.tunnelPort", "promptValue"), "22");
    EXPECT_EQ(entry("agent.port", "promptValue"), "promptAgentPort");
    EXPECT_EQ(entry("ssh.tunnelHost", "promptValue"), "Leave blank if the same");
    EXPECT_EQ(computer->itemForKey(NSTR("kiosk.magtekProtocolString"))->objectForKey(NSTR("promptValue")), nullptr);

    NSmartPtr<NDictionary> layouts = computer->itemForKey(NSTR("serverKeyboardLayout"));
    Strings codes = strings(layouts->arrayForKey(NSTR("values")));
    EXPECT_EQ(codes.size(), 23u);
    EXPECT_EQ(codes[3], "en-US");
    EXPECT_EQ(codes.back(), "tr-TR");
    EXPECT_EQ(layouts->objectForKey(NSTR("friendlyValues")), nullptr);

    // Choices stored as numbers are offered as numbers.
    NSmartPtr<NDictionary> scale = computer->itemForKey(NSTR("kZVAppSettingCursorScale"));
    NSmartPtr<NArray> scales = scale->arrayForKey(NSTR("values"));
    ASSERT_EQ(scales->count(), 3u);
    EXPECT_TRUE(scales->containsObject(NNumber::numberWithInt(2)));
    EXPECT_FALSE(scales->containsObject(NSTR("2")));
    EXPECT_EQ(strings(scale->arrayForKey(NSTR("friendlyValues"))), Strings({ "1x", "2x", "3x" }));

    NSmartPtr<NDictionary> agent = computer->itemForKey(NSTR("agent.useAgentKind"));
    EXPECT_EQ(strings(agent->arrayForKey(NSTR("values"))), Strings({ "agent.useAgentNone", "agent.useCloud" }));
    NSmartPtr<NDictionary> range = computer->itemForKey(NSTR("kZVAppSettingMouseScrollSensitivity"));
    EXPECT_EQ(range->numberObjectForKey(NSTR("maxValue"))->doubleValue(), 5.0);
    EXPECT_TRUE(range->numberObjectForKey(NSTR("minValue"))->isFloatingPoint());

    // Every answer is a new dictionary.
    NSmartPtr<NDictionary> a = computer->itemForKey(NSTR("hostOS"));
    NSmartPtr<NDictionary> b = computer->itemForKey(NSTR("hostOS"));
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->objectForKey(NSTR("values")), b->objectForKey(NSTR("values")));
}

TEST(ComputerValidationTest, TunnelChecksFollowTheCommonOnes)
{
    NSmartPtr<RFBServerSettings> computer = create(nullptr, "connectionTypeSSH");
    computer->setName(nullptr);
    computer->setSshTunnelUsername(NSTR(""));
    EXPECT_EQ(validationErrors(computer), Strings({ "name" })) << "a tunnel that is off is not checked";
    computer->setUseSshTunnel(true);
    computer->setSshTunnelAuthType(NSTR("ssh.tunnelAuthType.publickey"));
    computer->setSshTunnelPort(NNumber::numberWithInt(0));
    EXPECT_EQ(validationErrors(computer),
        Strings({ "name", "ssh.tunnelUsername", "ssh.tunnelPrivateKeyPathContent", "ssh.tunnelPort" }));
    NSmartPtr<NMutableArray> errors = computer->validate();
    EXPECT_EQ(text(errors->objectAtIndex(1).as<ZVSettingsModelValidateError>()->error()), "Enter SSH username.");
    EXPECT_EQ(text(errors->objectAtIndex(2).as<ZVSettingsModelValidateError>()->error()), "Import SSH private key.");
    EXPECT_EQ(text(errors->objectAtIndex(3).as<ZVSettingsModelValidateError>()->error()), "Invalid SSH port specified");

    computer->setName(NSTR("A"));
    computer->setSshTunnelUsername(NSTR("u"));
    computer->setSshTunnelAuthType(NSTR("ssh.tunnelAuthType.passwordOrInteractive"));
    const struct {
        NSmartPtr<NNumber> port;
        bool valid;
    } ports[] = {
        { nullptr, true },
        { NNumber::numberWithInt(1), true },
        { NNumber::numberWithInt(65535), true },
        { NNumber::numberWithInt(65536), false },
        { NNumber::numberWithInt(0), false },
        { NNumber::numberWithInt(-1), false },
        { NNumber::numberWithInt64((int64_t(1) << 32) + 22), false },
    };
    for (const auto& p : ports) {
        computer->setSshTunnelPort(p.port);
        EXPECT_EQ(validationErrors(computer).empty(), p.valid)
            << (p.port != nullptr ? p.port->int64Value() : int64_t(-999));
    }
}

} // namespace
