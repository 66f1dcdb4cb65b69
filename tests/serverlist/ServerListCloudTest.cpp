// The cloud account in the server list without a gateway: the status table, machine records and
// their updates, query strings and their redaction, the "gsauth" item against the gateway states
// and tokens, and the refusals that keep secrets off plain http and uids out of paths.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/ZVServerInfo.h"

namespace {

namespace fs = std::filesystem;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

std::string text(const NObject* object)
{
    auto* string = queryInterfaceAs<NString>(object);
    return string != nullptr ? string->stdString() : "(null)";
}

NSmartPtr<NObject> json(const std::string& text)
{
    NSmartPtr<NObject> object = NJSON::objectFromString(str(text));
    EXPECT_NE(object, nullptr) << text;
    return object;
}

NSmartPtr<NDictionary> dictionary(const std::string& text)
{
    return json(text).as<NDictionary>();
}

std::vector<std::string> uidsOf(const NArray* records)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; records != nullptr && i < records->count(); ++i)
        out.push_back(text(static_cast<ZVServerInfo*>(records->rawObjectAtIndex(i))->cloudMachineId()));
    return out;
}

TEST(CloudScannerStatus, CodesTextsAndPendingFollowTheGatewayStates)
{
    struct Case {
        uint32_t conn;
        uint32_t login;
        bool hasList;
        uint32_t code;
        const char* text;
        bool pending;
    };
    const Case cases[] = {
        { 2, 0, false, 0, nullptr, false },
        { 2, 1, false, 1, "Wrong login", false },
        { 2, 3, false, 2, "Connecting...", true },
        { 2, 3, true, 3, nullptr, true },
        { 2, 4, true, 4, "Logging out...", false },
        { 1, 2, false, 5, "Connecting...", true },
        { 1, 0, false, 6, "Connecting...", false },
        { 1, 4, false, 6, "Connecting...", false },
        { 3, 3, false, 7, "Update required", false },
        { 4, 0, false, 8, "Server error", false },
        { 5, 0, false, 9, "SSL error", false },
        { 6, 0, false, 10, "Proxy error", false },
        { 2, 2, false, 11, nullptr, false },
        { 0, 0, false, 12, "Waiting for network...", true },
        { 7, 3, true, 12, "Waiting for network...", true },
        { 2, 5, false, 13, "Confirm required", false },
    };
    for (const Case& c : cases) {
        const uint32_t code = ZVNetScannerInet::statusFor(c.conn, c.login, c.hasList);
        EXPECT_EQ(code, c.code) << c.conn << "/" << c.login;
        NSmartPtr<NString> shown = ZVNetScannerInet::statusText(code);
        EXPECT_EQ(shown != nullptr ? shown->stdString() : "(none)", c.text != nullptr ? c.text : "(none)") << code;
        EXPECT_EQ(ZVNetScannerInet::isStatusPending(code), c.pending) << code;
    }
}

TEST(CloudMachineRecord, ServicesOsPermissionsAndCapabilities)
{
    NSmartPtr<NString> action;
    NSmartPtr<ZVServerInfo> record = ZVNetScannerInet::parseMachine(dictionary(R"({"update": "add",
        "machineuid": "M1", "name": "Office", "is_online": true, "session_count": 4, "capabilities": ["files", "chat"],
        "permissions": {"allow_system_reporting": true, "allow_system_actions": false}, "groups": ["G1"],
        "os_name": "Windows 11", "os_version": "23H2", "os_edition": "Pro", "info": {"note": "x"},
        "services": [{"name": "zvp"}, {"name": "zvp_ft"}, {"name": "vnc", "port": 5901}, {"name": "telnet", "port": 23},
                     {"name": "rdp"}], "os": "Microsoft Windows 11 Pro"})"),
        &action);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text(action), "add");
    EXPECT_EQ(text(record->cloudMachineId()), "M1");
    EXPECT_EQ(text(record->name()), "Office");
    EXPECT_TRUE(record->cloudOnline());
    EXPECT_TRUE(record->zvpAvailable());
    EXPECT_TRUE(record->zvpFileTransfer());
    // One own-protocol connection for both services, the VNC one with its port; nothing else.
    ASSERT_EQ(record->connections()->count(), 2u);
    const uint64_t zvp = record->indexOfConnectionType(NSTR("connectionTypeZVP"));
    ASSERT_NE(zvp, NNotFound);
    EXPECT_EQ(static_cast<ZVServerInfoConnection*>(record->connections()->rawObjectAtIndex(zvp))->port(), 0);
    EXPECT_NE(record->indexOfConnection(NSTR("connectionTypeVNC"), 5901), NNotFound);
    EXPECT_EQ(record->sessionCount(), 4);
    EXPECT_TRUE(record->supportsChat());
    EXPECT_TRUE(record->allowsSystemReporting());
    EXPECT_FALSE(record->allowsSystemActions());
    EXPECT_EQ(text(record->os()), "windows");
    EXPECT_EQ(text(record->osEdition()), "Pro");
    EXPECT_EQ(record->groups()->count(), 1u);
    EXPECT_NE(record->info(), nullptr);

    // The fewest keys: offline, no groups, no session count, no connections.
    NSmartPtr<ZVServerInfo> bare
        = ZVNetScannerInet::parseMachine(dictionary(R"({"machineuid": "M2", "groups": []})"), &action);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(action, nullptr);
    EXPECT_FALSE(bare->cloudOnline());
    EXPECT_EQ(bare->groups(), nullptr);
    EXPECT_EQ(bare->sessionCount(), -1);
    EXPECT_EQ(bare->connections()->count(), 0u);
    EXPECT_FALSE(bare->supportsChat());
    EXPECT_EQ(ZVNetScannerInet::parseMachine(nullptr, &action), nullptr);

    const std::pair<const char*, const char*> systems[] = {
        { "Windows Server 2022 Datacenter", "windows" },
        { "Mac OS X 10.15", "macOS" },
        { "Mac OS X on Linux", "macOS" },
        { "Ubuntu Linux 24.04", "linux" },
        { "FreeBSD 14", "(null)" },
        { "windows", "(null)" },
    };
    for (const auto& [os, mapped] : systems) {
        NSmartPtr<NMutableDictionary> machine = dictionary(R"({"machineuid": "M3"})").as<NMutableDictionary>();
        NSmartPtr<NMutableDictionary> copy = nMake<NMutableDictionary>(machine.get());
        copy->setObject(str(os), NSTR("os"));
        EXPECT_EQ(text(ZVNetScannerInet::parseMachine(copy, nullptr)->os()), mapped) << os;
    }
}

TEST(CloudMachineRecord, AMachineWhoseUidCannotNameAFileIsDropped)
{
    NSmartPtr<NMutableArray> records = ZVNetScannerInet::parseMachines(json(R"([{"machineuid": "M1"},
        {"machineuid": "../../etc"}, {"machineuid": "a/b"}, {"name": "no uid"}, "not a machine", {"machineuid": "M2"}])")
                                                                           .as<NArray>());
    EXPECT_EQ(uidsOf(records), (std::vector<std::string> { "M1", "M2" }));
    // Nor does an update bring one in.
    EXPECT_FALSE(
        ZVNetScannerInet::applyUpdates(json(R"([{"update": "add", "machineuid": "../x"}])").as<NArray>(), records));
    EXPECT_EQ(records->count(), 2u);
}

TEST(CloudMachineRecord, UpdatesAddRemoveReplaceAndCountWhatTheyNamed)
{
    NSmartPtr<NMutableArray> machines = ZVNetScannerInet::parseMachines(
        json(R"([{"machineuid": "M1", "name": "One"}, {"machineuid": "M2", "name": "Two"}])").as<NArray>());
    struct Step {
        const char* entries;
        bool applied;
        std::vector<std::string> uids;
    };
    const Step steps[] = {
        { R"([{"update": "remove", "machineuid": "M2"}])", true, { "M1" } },
        // The same removal again changes nothing but still counts.
        { R"([{"update": "remove", "machineuid": "M2"}])", true, { "M1" } },
        { R"([{"update": "add", "machineuid": "M3"}])", true, { "M1", "M3" } },
        { R"([{"update": "add", "machineuid": "M3"}])", true, { "M1", "M3", "M3" } },
        { R"([{"update": "update", "machineuid": "M9", "name": "Nine"}])", true, { "M1", "M3", "M3" } },
        { R"([{"update": "rename", "machineuid": "M1"}])", true, { "M1", "M3", "M3" } },
        { R"([{"machineuid": "M1"}, 7])", false, { "M1", "M3", "M3" } },
        { R"([{"update": "update", "machineuid": "M1", "name": "Uno"}])", true, { "M1", "M3", "M3" } },
    };
    for (const Step& step : steps) {
        EXPECT_EQ(ZVNetScannerInet::applyUpdates(json(step.entries).as<NArray>(), machines), step.applied)
            << step.entries;
        EXPECT_EQ(uidsOf(machines), step.uids) << step.entries;
    }
    EXPECT_EQ(text(static_cast<ZVServerInfo*>(machines->rawObjectAtIndex(0))->name()), "Uno");
    EXPECT_EQ(ZVNetScannerInet::indexOfMachine(machines, NSTR("M3")), 1);
    EXPECT_EQ(ZVNetScannerInet::indexOfMachine(machines, NSTR("M7")), INT64_MAX);
}

TEST(CloudAddresses, QueriesEscapeAndTheSessionIsRedactedInLogs)
{
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(NSTR("a b&c"), NSTR("q"));
    parameters->setObject(NSTR(""), NSTR("flag"));
    NSmartPtr<NString> query = ZVNetScannerInet::queryString(parameters);
    ASSERT_NE(query, nullptr);
    const std::string q = query->stdString();
    EXPECT_NE(q.find("q=a%20b%26c"), std::string::npos) << q;
    EXPECT_NE(q.find("flag"), std::string::npos) << q;
    EXPECT_EQ(q.find("flag="), std::string::npos) << q;
    EXPECT_EQ(ZVNetScannerInet::queryString(NMutableDictionary::dictionary()), nullptr);

    const std::pair<const char*, const char*> urls[] = {
        { "https://h/p/?sessionid=S3CR3T&lang=en", "https://h/p/?sessionid=<redacted>&lang=en" },
        { "https://h/p?lang=en&sessionid=S3CR3T", "https://h/p?lang=en&sessionid=<redacted>" },
        { "https://h/p?xsessionid=keep&sessionid=", "https://h/p?xsessionid=keep&sessionid=<redacted>" },
        { "https://h/p", "https://h/p" },
        { "https://h/p?client_id=E065641F-3138-8FAE&lang=en&client_id=abc",
            "https://h/p?client_id=E065641F...&lang=en&client_id=<redacted>" },
    };
    for (const auto& [url, redacted] : urls)
        EXPECT_EQ(text(ZVNetScannerInet::redactedURL(str(url))), redacted);
}

class CloudSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "serverlist-cloud-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern) / "root";
        m_keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        // A gateway connection of this test's own in place of the process's shared one.
        m_gateway = ZVGSConnection::create();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVGSConnection::kClassName, m_gateway);
        m_names.items = NSTR("servers");
        m_names.thumbnails = NSTR("screenshots");
        m_names.legacyKeys = NSTR("sshKeys");
        m_names.device = NSTR("deviceSettings");
        NLogger::shared()->setMemoryOutput(20000);
        m_list = nMake<ZVServerList>();
        m_list->init(str(m_root.string()), m_names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1.0"));
    }

    void TearDown() override
    {
        m_list->stop();
        m_list = nullptr;
        NLogger::shared()->setMemoryOutput(0);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVGSConnection::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        std::error_code ignored;
        fs::remove_all(m_root.parent_path(), ignored);
    }

    void storeItem(const std::string& item)
    {
        ASSERT_EQ(m_keychain->setDataForAccount(NPropertyListWriter::binaryData(dictionary(item)), NSTR("gsauth")), 0);
    }

    NSmartPtr<NDictionary> item() const
    {
        NSmartPtr<NData> data = m_keychain->dataForAccount(NSTR("gsauth"));
        return data != nullptr ? NPropertyList::read(data).as<NDictionary>() : nullptr;
    }

    std::string logText() const
    {
        std::string out;
        NSmartPtr<NArray> lines = NLogger::shared()->memoryLines();
        for (uint64_t i = 0; lines != nullptr && i < lines->count(); ++i)
            out += text(lines->rawObjectAtIndex(i)) + "\n";
        return out;
    }

    fs::path m_root;
    ZVServerStorageNames m_names;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVGSConnection> m_gateway;
    NSmartPtr<ZVServerList> m_list;
};

TEST_F(CloudSignInTest, TheItemGoesOnlyWhenTheConnectedGatewayHasNoLogin)
{
    ASSERT_EQ(m_list->gsConnection(), m_gateway.get());
    struct Case {
        uint32_t conn;
        uint32_t login;
        bool cleared;
    };
    const Case cases[] = { { 2, 3, false }, { 1, 0, false }, { 2, 2, false }, { 2, 5, false }, { 4, 0, false },
        { 2, 1, true }, { 2, 0, true }, { 2, 4, true } };
    for (const Case& c : cases) {
        storeItem(R"({"gsAccessToken": "A", "gsCloudUserID": "U1"})");
        m_list->handleCloudState(c.conn, c.login);
        EXPECT_EQ(item() == nullptr, c.cleared) << c.conn << "/" << c.login;
    }
}

TEST_F(CloudSignInTest, TokensAreReadWrittenAndNeverLogged)
{
    NSmartPtr<NString> access, refresh, cloudUser, login, digest;
    // No item, or one that is no dictionary: the outputs keep what they held.
    access = NSTR("kept");
    m_list->readCloudTokens(access, refresh, cloudUser);
    EXPECT_EQ(text(access), "kept");
    ASSERT_EQ(m_keychain->setDataForAccount(NData::dataWithBytes("garbage", 7), NSTR("gsauth")), 0);
    m_list->readCloudTokens(access, refresh, cloudUser);
    EXPECT_EQ(text(access), "kept");
    EXPECT_FALSE(m_list->hasStoredCloudTokens(cloudUser));

    storeItem(R"({"gsLogin": "user@example.com", "gsPasswordMD5": "0123abcd"})");
    EXPECT_FALSE(m_list->hasStoredCloudTokens(cloudUser));
    m_list->readCloudLogin(login, digest);
    EXPECT_EQ(text(login), "user@example.com");
    EXPECT_EQ(text(digest), "0123abcd");

    // The connection's tokens become the tokens form.
    m_gateway->setTokens(NSTR("ACCESS-SECRET-1"), NSTR("REFRESH-SECRET-2"));
    m_list->onCloudTokensChanged();
    NSmartPtr<NDictionary> stored = item();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->objectForKey(NSTR("gsAccessToken"))), "ACCESS-SECRET-1");
    EXPECT_EQ(text(stored->objectForKey(NSTR("gsRefreshToken"))), "REFRESH-SECRET-2");
    EXPECT_EQ(stored->objectForKey(NSTR("gsLogin")), nullptr);
    EXPECT_EQ(stored->objectForKey(NSTR("gsCloudUserID")), nullptr);
    EXPECT_TRUE(m_list->hasStoredCloudTokens(cloudUser));
    m_list->readCloudTokens(access, refresh, cloudUser);
    EXPECT_EQ(text(refresh), "REFRESH-SECRET-2");

    // Without tokens and without a login nothing is written.
    m_list->clearCloudAuth();
    m_gateway->setTokens(nullptr, nullptr);
    m_list->onCloudTokensChanged();
    EXPECT_EQ(item(), nullptr);
    EXPECT_EQ(m_list->cloudId(), nullptr);

    // A login with its digest becomes the login form.
    m_gateway->setLogin(NSTR("user@example.com"), NSTR("DIGEST-SECRET-3"));
    m_list->onCloudTokensChanged();
    stored = item();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(text(stored->objectForKey(NSTR("gsLogin"))), "user@example.com");
    EXPECT_EQ(text(stored->objectForKey(NSTR("gsPasswordMD5"))), "DIGEST-SECRET-3");

    const std::string log = logText();
    EXPECT_NE(log.find("stored the cloud sign-in tokens"), std::string::npos) << log;
    for (const char* secret : { "ACCESS-SECRET-1", "REFRESH-SECRET-2", "DIGEST-SECRET-3" })
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(CloudSignInTest, PlainHttpToAnotherHostSignsNothingIn)
{
    storeItem(R"({"gsAccessToken": "ACCESS-SECRET-4"})");
    m_list->setCloudServerURL(NSTR("http://gateway.example.test/"));
    m_list->connectCloud();
    EXPECT_FALSE(m_gateway->isRunning());
    EXPECT_EQ(m_gateway->accessToken(), nullptr);
    EXPECT_NE(logText().find("bad GS url."), std::string::npos);

    // Loopback over http is the test gateway's: the sign-in goes ahead with the stored tokens.
    m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
    m_list->connectCloud();
    EXPECT_TRUE(m_gateway->isRunning());
    EXPECT_EQ(text(m_gateway->accessToken()), "ACCESS-SECRET-4");
    m_gateway->stop();
}

TEST_F(CloudSignInTest, AStoredCloudUserIdNamesTheStorageOnlyWhenItIsAUsableUid)
{
    const std::pair<const char*, const char*> cases[]
        = { { "U1001", "U1001" }, { "../../elsewhere", "(null)" }, { "a/b", "(null)" } };
    for (const auto& [stored, expected] : cases) {
        TearDown();
        SetUp();
        storeItem(std::string(R"({"gsAccessToken": "A", "gsCloudUserID": ")") + stored + "\"}");
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_list->start();
        EXPECT_EQ(text(m_list->cloudId()), expected) << stored;
        ASSERT_NE(m_list->inetScanner(), nullptr);
        // Not logged in yet: no list, and edits are refused.
        EXPECT_FALSE(m_list->inetScanner()->hasList());
        EXPECT_EQ(
            m_list->inetScanner()->removeMachines(NArray::arrayWithObject(NSTR("M1"))), ZVNetScannerInet::kNotLoggedIn);
        EXPECT_EQ(m_list->inetScanner()->updateMachine(NSTR("M1"), NSTR("n"), nullptr, nullptr),
            ZVNetScannerInet::kNotLoggedIn);
        EXPECT_EQ(m_list->inetScanner()->updateUserGroups(NMutableArray::array()), ZVNetScannerInet::kNotLoggedIn);
        EXPECT_EQ(m_list->inetScanner()->startPageURL(nullptr), nullptr);
        EXPECT_EQ(m_list->inetScanner()->controlsURL(NSTR("M1"), NSTR("p"), nullptr), nullptr);
        EXPECT_EQ(m_list->inetScanner()->sendMessage(nullptr), -1);
    }
}

// The account's folder, up to date whenever it is enabled; kind 3 only, for the cloud sync method.
class SyncedMemoryFolder final : public NCloudFileStorage {
public:
    static NSmartPtr<NCloudFileStorage> createForKind(uint32_t kind)
    {
        return kind == kKindZVCloud ? NSmartPtr<NCloudFileStorage>(nMake<SyncedMemoryFolder>()) : nullptr;
    }
    uint32_t kind() const override { return kKindZVCloud; }
    bool isEnabled() const override { return m_enabled; }
    void enable(bool flag) override
    {
        m_enabled = flag;
        stateChanged.invokeAll(this);
    }
    void setIgnoredNames(const NArray*) override { }
    int32_t setLocalFolder(const NString*) override { return 0; }
    NSmartPtr<NString> localFolder() const override { return nullptr; }
    int32_t writeData(const NData* data, const NString* name) override
    {
        s_files[name->stdString()] = data->stdString();
        return 0;
    }
    NSmartPtr<NData> readData(const NString* name) override
    {
        auto found = s_files.find(name->stdString());
        return found == s_files.end() ? nullptr : NData::dataWithBytes(found->second.data(), found->second.size());
    }
    NSmartPtr<NArray> list(const NString*, int32_t& error) override
    {
        error = 0;
        NSmartPtr<NMutableArray> names = NMutableArray::array();
        for (const auto& [name, data] : s_files)
            names->addObject(NString::stringWithStdString(name));
        return names;
    }
    int32_t remove(const NString* name) override { return s_files.erase(name->stdString()) ? 0 : -9; }
    int32_t state() const override { return m_enabled ? kStateSynced : kStateDisabled; }
    void cancelRequests() override { }

    static inline std::map<std::string, std::string> s_files;

private:
    bool m_enabled = false;
};

TEST_F(CloudSignInTest, CloudKeychainPasswordItem)
{
    static const bool registered = [] {
        NCloudFileStorage::registerImplementation(&SyncedMemoryFolder::createForKind);
        return true;
    }();
    (void)registered;
    SyncedMemoryFolder::s_files.clear();
    NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    query->setObject(NSTR("Zevolan Cloud Keychain"), kNKeychainService);
    auto stored = [&]() -> std::string {
        NSmartPtr<NData> data;
        return m_keychain->findItemData(query, data) == 0 ? data->stdString() : std::string("(none)");
    };
    // Removing works even when it was never set.
    EXPECT_LE(m_list->setCloudKeychainPassword(nullptr, false), 0);

    // The computers kept locally: the cloud keychain has no folder to synchronise, and refuses.
    m_list->start();
    EXPECT_LT(m_list->setCloudKeychainPassword(NSTR("pässword"), false), 0);
    EXPECT_EQ(stored(), "(none)");

    // Signed in with the cloud sync method: the first activation makes the key record.
    TearDown();
    SetUp();
    storeItem(R"({"gsAccessToken": "A", "gsCloudUserID": "U7"})");
    m_list->setCloudSyncEnabled(3);
    m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
    m_list->start();
    ASSERT_NE(m_list->serverStorage(), nullptr);
    NKeychainCloud* cloud = m_list->serverStorage()->cloudKeychain();
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->state(), NKeychainCloud::kStateNotSetUp);
    EXPECT_EQ(m_list->setCloudKeychainPassword(NSTR("pässword"), false), 0);
    EXPECT_EQ(stored(), "pässword");
    EXPECT_EQ(cloud->state(), NKeychainCloud::kStateActive);
    EXPECT_EQ(SyncedMemoryFolder::s_files.count("info.keychain"), 1u);

    // A change keeps the key under the new password; a wrong one is refused and the kept one stays.
    const std::string record = SyncedMemoryFolder::s_files["info.keychain"];
    EXPECT_EQ(m_list->setCloudKeychainPassword(NSTR("other"), true), 0);
    EXPECT_EQ(stored(), "other");
    EXPECT_NE(SyncedMemoryFolder::s_files["info.keychain"], record);
    EXPECT_TRUE(cloud->checkPassword(NSTR("other")));
    EXPECT_LT(m_list->setCloudKeychainPassword(NSTR("pässword"), false), 0);
    EXPECT_EQ(stored(), "other");
    EXPECT_EQ(m_list->setCloudKeychainPassword(NSTR("other"), false), 0);
    EXPECT_EQ(cloud->state(), NKeychainCloud::kStateActive);

    EXPECT_EQ(m_list->setCloudKeychainPassword(nullptr, false), 0);
    EXPECT_EQ(stored(), "(none)");
    EXPECT_FALSE(cloud->hasPassword());
}

} // namespace
