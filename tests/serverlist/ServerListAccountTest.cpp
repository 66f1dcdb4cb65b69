// The server list with a cloud account, without a gateway: the switch between the local and the
// account's storage, the storage's events, the group direction by time stamp, cloud computers'
// connection settings and thumbnails, both histories, the import of the local storage, shared
// items removed with and without their dependants, and the system's screen-sharing credentials.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerInfo.h"

namespace {

namespace fs = std::filesystem;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// A missing object and an object that is not a string both read as "(null)", so an expectation of
// "(null)" covers the two without telling them apart, and the helper can be called on a null
// result.
std::string text(const NObject* object)
{
    auto* string = queryInterfaceAs<NString>(object);
    return string != nullptr ? string->stdString() : "(null)";
}

// A null array gives an empty vector. A check for emptiness therefore does not prove that an array
// was there; where that matters, as for the quick-connect history, the test checks for null
// separately.
std::vector<std::string> texts(const NArray* array)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        out.push_back(text(array->rawObjectAtIndex(i)));
    return out;
}

// A set promises no order, so the texts are sorted before they are compared. The order is by byte:
// a capital letter comes before an underscore, which is why expected lists read "G1", "G2",
// "__allServers__".
std::vector<std::string> sortedTexts(const NSet* set)
{
    std::vector<std::string> out = set != nullptr ? texts(set->allObjects()) : std::vector<std::string> {};
    std::sort(out.begin(), out.end());
    return out;
}

NSmartPtr<NObject> json(const std::string& source)
{
    // A source that does not parse is reported with its text, yet the null goes back to the
    // caller. The ASSERT macros cannot be used here, because they return without a value and this
    // function has one.
    NSmartPtr<NObject> object = NJSON::objectFromString(str(source));
    EXPECT_NE(object, nullptr) << source;
    return object;
}

NSmartPtr<RFBServerSettings> computer(const std::string& source)
{
    auto values = nMake<NMutableDictionary>(json(source).as<NDictionary>().get());
    return RFBServerSettings::createFromDictionary(values, nullptr, true);
}

template <class Entry> NSmartPtr<Entry> entry(NKeychain* keychain, const std::string& source)
{
    // The values are set one key at a time, in whatever order the dictionary lists its keys. The
    // keys of the JSON text must therefore be the names that setValueForKey of the entry's class
    // knows, such as "ssh.tunnelUID".
    auto item = nMake<Entry>(keychain);
    NSmartPtr<NDictionary> values = json(source).as<NDictionary>();
    NSmartPtr<NMutableArray> keys = values->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i)
        item->setValueForKey(
            values->objectForKey(keys->rawObjectAtIndex(i)), static_cast<NString*>(keys->rawObjectAtIndex(i)));
    return item;
}

// The events that matter here, in order.
class Recorder final : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)

    void attach(ZVServerList* list)
    {
        list->m_serversChanged.add(this, &Recorder::serversChanged);
        list->m_scannerServersChanged.add(this, &Recorder::scannerServersChanged);
        list->m_historyChanged.add(this, &Recorder::historyChanged);
        list->m_quickConnectHistoryChanged.add(this, &Recorder::quickConnect);
        list->m_sshServersChanged.add(this, &Recorder::ssh);
        list->m_rdGatewaysChanged.add(this, &Recorder::rdg);
        list->m_commonCredentialsChanged.add(this, &Recorder::cred);
        list->m_storageError.add(this, &Recorder::storageError);
    }
    void detach(ZVServerList* list)
    {
        // These five events share one signature, so their addresses have one type and fit in a
        // braced list. The three below pass further arguments, are of other types and have to be
        // removed one by one.
        for (auto* events : { &list->m_sshServersChanged, &list->m_rdGatewaysChanged, &list->m_commonCredentialsChanged,
                 &list->m_serversChanged, &list->m_quickConnectHistoryChanged })
            events->removeTarget(this);
        list->m_scannerServersChanged.removeTarget(this);
        list->m_historyChanged.removeTarget(this);
        list->m_storageError.removeTarget(this);
    }
    void serversChanged(ZVServerList*) { events.push_back("serversChanged"); }
    void scannerServersChanged(ZVServerList*, ZVNetScanner* scanner)
    {
        // The unified scanner's changes are left out, so expected lists name the groups and
        // "__allServers__" only. A scanner without a uid is still recorded, as
        // "scannerServersChanged:(null)".
        if (scanner->uid() == nullptr || !scanner->uid()->isEqual(NSTR("__unifiedScanner__")))
            events.push_back("scannerServersChanged:" + text(scanner->uid()));
    }
    void historyChanged(ZVServerList*, NArray*) { events.push_back("historyChanged"); }
    void quickConnect(ZVServerList*) { events.push_back("quickConnectHistoryChanged"); }
    void ssh(ZVServerList*) { events.push_back("sshServersChanged"); }
    void rdg(ZVServerList*) { events.push_back("rdGatewaysChanged"); }
    void cred(ZVServerList*) { events.push_back("commonCredentialsChanged"); }
    void storageError(ZVServerList*, int64_t code, NString* message)
    {
        // The code and the message go into the entry, so a storage error that a test did not
        // expect breaks its comparison of the whole event list and shows its cause in the failure
        // text.
        events.push_back("storageError:" + std::to_string(code) + ":" + text(message));
    }

    std::vector<std::string> events;
};

// A keychain with the system's screen-sharing items of this test's own.
class ScreenSharingKeychain final : public NKeychain, public MKeychainVNCStuff {
    N_CLASS_NAME(ScreenSharingKeychain)
public:
    // Both interfaces are named so that a query for MKeychainVNCStuff succeeds on this keychain.
    // The five ordinary calls go on to the in-memory keychain, and only the two for internet
    // passwords answer from the maps below.
    N_QUERY_INTERFACE(NKeychain, MKeychainVNCStuff)

    int32_t findItemAttributes(const NDictionary* query, NSmartPtr<NDictionary>& out) override
    {
        return m_inner->findItemAttributes(query, out);
    }
    int32_t findAllItemAttributes(const NDictionary* query, NSmartPtr<NArray>& out) override
    {
        return m_inner->findAllItemAttributes(query, out);
    }
    int32_t findItemData(const NDictionary* query, NSmartPtr<NData>& out) override
    {
        return m_inner->findItemData(query, out);
    }
    int32_t deleteItems(const NDictionary* query) override { return m_inner->deleteItems(query); }
    int32_t setItem(const NDictionary* query, const NDictionary* attributes) override
    {
        return m_inner->setItem(query, attributes);
    }
    NSmartPtr<NDictionary> internetPasswordAttributes(const NString* server) override
    {
        // The name is noted before the lookup, so a server without an account is in the list too.
        // That lets a test prove that a server was never asked for, not merely that nothing was
        // found.
        asked.push_back(text(server));
        auto found = accounts.find(text(server));
        if (found == accounts.end())
            return nullptr;
        return NMutableDictionary::dictionaryWithObject(str(found->second), NSTR("acct"));
    }
    NSmartPtr<NData> internetPasswordData(const NString* account, const NString* server) override
    {
        // The password is filed under server and account together, for instance "mac.example/u1".
        // It is found only if the caller passes on the account that the attributes gave for that
        // same server.
        auto found = passwords.find(text(server) + "/" + text(account));
        if (found == passwords.end())
            return nullptr;
        return NData::dataWithBytes(found->second.data(), found->second.size());
    }

    // Server name to account name; the account comes back as the "acct" attribute.
    std::map<std::string, std::string> accounts;
    // Keyed by "server/account". An account without an entry here stands for an item whose
    // password cannot be read.
    std::map<std::string, std::string> passwords;
    // Servers in the order their attributes were asked for; requests for password data are not
    // noted.
    std::vector<std::string> asked;

private:
    NSmartPtr<NKeychainMemory> m_inner = nMake<NKeychainMemory>();
};

// Gives each test a folder, a keychain and a gateway connection of its own. A test first writes
// its data through storage(), which works on the same folder, and then calls start(), after which
// the list finds that data on the disk. The calls that a gateway would cause are made by hand.
class ServerListAccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        // mkdtemp writes the generated name over the X characters, so afterwards the string holds
        // the path of the new folder. The root is a subfolder "root" in it, and TearDown() removes
        // the parent and with it everything the test wrote.
        std::string pattern = (base / "serverlist-account-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern) / "root";
        useKeychain(nMake<NKeychainMemory>());
        m_gateway = ZVGSConnection::create();
        // Registered under its class name before a list exists, so a lookup through the factory
        // gets this connection. The factory outlives the test, which is why TearDown() takes the
        // entry out again.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVGSConnection::kClassName, m_gateway);
        m_names.items = NSTR("servers");
        m_names.thumbnails = NSTR("screenshots");
        m_names.legacyKeys = NSTR("sshKeys");
        m_names.device = NSTR("deviceSettings");
        // From here on log lines are kept in memory, where logText() finds them. Some tests have
        // no other sign of a decision than its log line.
        NLogger::shared()->setMemoryOutput(20000);
    }

    void TearDown() override
    {
        // There may be no list: the test of the group direction calls TearDown() at the start of
        // its first round, before start() has run. Where there is one, the recorder is detached
        // first, so stopping the list adds no more events.
        if (m_list != nullptr) {
            m_recorder->detach(m_list);
            m_list->stop();
        }
        // The list is let go before the connection and the keychain leave the factory and before
        // its folder is deleted, so it does not have to work without them.
        m_list = nullptr;
        NLogger::shared()->setMemoryOutput(0);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVGSConnection::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        std::error_code ignored;
        // The overload with an error code does not throw a file system error, so a folder that
        // cannot be deleted does not turn a passed test into a failed one.
        fs::remove_all(m_root.parent_path(), ignored);
    }

    // Changes the member and the factory's entry together, because storage() and start() use the
    // member while code that asks the factory gets the other. A test with a keychain of its own
    // must call this before it seeds a storage or starts the list.
    void useKeychain(NKeychain* keychain)
    {
        m_keychain = keychain;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, keychain);
    }

    // A storage of the given account (none: the local one) to seed before the list starts.
    NSmartPtr<ZVServerStorage> storage(const char* account)
    {
        // The subfolder is set on a copy. m_names itself has to stay without one, since start()
        // hands it to the list, which picks the account's subfolder by itself.
        ZVServerStorageNames names = m_names;
        names.subfolder = account != nullptr ? str(account) : nullptr;
        auto seeded = nMake<ZVServerStorage>();
        EXPECT_EQ(seeded->initWithFolder(str(m_root.string()), names, m_keychain, nullptr), 0);
        seeded->connectFileStorage(0, false);
        return seeded;
    }

    void save(ZVServerStorage* storage, const std::vector<std::string>& computers)
    {
        NSmartPtr<NMutableArray> servers = NMutableArray::array();
        for (const std::string& source : computers)
            storage->saveServer(servers, computer(source));
    }

    void groups(ZVServerStorage* storage, const std::vector<std::pair<const char*, const char*>>& groups)
    {
        NSmartPtr<NMutableArray> records = NMutableArray::array();
        // The records are written in the order given, and the list shows the groups in that order
        // after "__allServers__".
        for (const auto& [uid, name] : groups)
            records->addObject(ZVNetScannerStored::create(str(uid), str(name), nullptr)->settingsDictionary());
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and fails later on the missing groups.
        ASSERT_EQ(storage->saveCategories(records), 0);
    }

    // Signed in to the account before the list starts: it starts on that account's storage.
    ZVServerList* start(const char* account = nullptr)
    {
        if (account != nullptr) {
            // The sign-in is stored as a binary property list under "gsauth". The user ID in it
            // names the account's subfolder, so "U1" leads to the items in root/U1/servers. The
            // access token is a filler, as no gateway here ever checks it.
            NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
            item->setObject(NSTR("ACCESS"), NSTR("gsAccessToken"));
            item->setObject(str(account), NSTR("gsCloudUserID"));
            EXPECT_EQ(m_keychain->setDataForAccount(NPropertyListWriter::binaryData(item), NSTR("gsauth")), 0);
        }
        m_list = nMake<ZVServerList>();
        m_list->init(str(m_root.string()), m_names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1.0"));
        // A loopback address: a request that the list does send stays on this machine.
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_recorder = nMake<Recorder>();
        m_recorder->attach(m_list);
        m_list->start();
        // Nobody answers the sign-in: its retries have nothing to do with these tests.
        m_list->gsConnection()->stop();
        // The events of the start itself are dropped, so the lists that tests compare begin with
        // their own first action.
        m_recorder->events.clear();
        return m_list;
    }

    // The account lists these machines (a JSON array of machine-list records).
    void listMachines(const std::string& machines)
    {
        NSmartPtr<NMutableArray> records = ZVNetScannerInet::parseMachines(json(machines).as<NArray>());
        // Called the way the gateway's answer would be, with true for a list that arrived. The
        // events are cleared right after, so a test that wants to see them calls
        // onCloudMachineList() itself.
        m_list->onCloudMachineList(nullptr, true, records);
        m_recorder->events.clear();
    }

    RFBServerSettings* stored(const char* uid) const
    {
        // The smart pointer ends with this statement, so the raw one is good only while the list
        // still holds the computer. Ask again after a save or a reload instead of keeping it. Null
        // means that nothing is stored or that the object has no RFBServerSettings interface.
        return queryInterfaceAs<RFBServerSettings>(m_list->storedServerByUid(str(uid)).get());
    }

    std::string logText() const
    {
        std::string out;
        NSmartPtr<NArray> lines = NLogger::shared()->memoryLines();
        // The lines are joined with line breaks, so one search covers the whole log. Without kept
        // lines the result is empty, and a search in it finds nothing.
        for (uint64_t i = 0; lines != nullptr && i < lines->count(); ++i)
            out += text(lines->rawObjectAtIndex(i)) + "\n";
        return out;
    }

    fs::path itemsFolder(const char* account) const
    {
        // Follows the folders of storage(): root/servers for the local storage and root/U1/servers
        // for account "U1". The last part has to match m_names.items.
        return (account != nullptr ? m_root / account : m_root) / "servers";
    }

    std::vector<std::string> groupUids() const
    {
        std::vector<std::string> out;
        // The first entry is "__allServers__", which the list adds on its own; the stored groups
        // follow in their saved order. Expected lists must therefore include it even when nothing
        // is saved.
        NMutableArray* scanners = m_list->storedScanners();
        for (uint64_t i = 0; i < scanners->count(); ++i)
            out.push_back(text(static_cast<ZVNetScannerStored*>(scanners->rawObjectAtIndex(i))->uid()));
        return out;
    }

    fs::path m_root;
    // The names without a subfolder, that is, those of the local storage.
    ZVServerStorageNames m_names;
    // The keychain in use now; whatever was created with an earlier one is not moved over by
    // useKeychain().
    NSmartPtr<NKeychain> m_keychain;
    NSmartPtr<ZVGSConnection> m_gateway;
    NSmartPtr<ZVServerList> m_list;
    NSmartPtr<Recorder> m_recorder;
};

// M1 has two VNC services, so its connections need the port to be told apart: "M1 VNC" is the one
// at 5900 and "M1 VNC 5901" the other. It names two groups, while M2 names none, which gives tests
// a machine of either kind.
const char* const kMachines = R"([
    {"machineuid": "M1", "name": "Office", "is_online": true, "groups": ["G1", "G2"],
     "services": [{"name": "zvp"}, {"name": "vnc", "port": 5900}, {"name": "vnc", "port": 5901}]},
    {"machineuid": "M2", "name": "Laptop", "services": [{"name": "rdp", "port": 3389}]}])";

// For uid "A" this gives the name "NA", the address "hA.example" and the group G1. The extra text
// goes in just before the closing brace, so it must begin with a comma, as in , "ssh.tunnelUID":
// "T1".
std::string vnc(const std::string& uid, const std::string& extra = "")
{
    return R"({"connectionType": "connectionTypeVNC", "serverUid": ")" + uid + R"(", "name": "N)" + uid
        + R"(", "address": "h)" + uid + R"(.example", "categories": ["G1"])" + extra + "}";
}

TEST_F(ServerListAccountTest, TheSameAccountKeepsItsStorageAndSigningOutReloadsTheLocalOneOnce)
{
    // Each storage has a computer that the other lacks, so L1 or A1 in the list shows which one it
    // is working on.
    save(storage(nullptr), { vnc("L1") });
    save(storage("U1"), { vnc("A1") });
    start("U1");
    // Held, so that a storage made after it was let go cannot take its address.
    NSmartPtr<ZVServerStorage> account(m_list->serverStorage());
    EXPECT_EQ(text(account->names().subfolder), "U1");
    ASSERT_NE(stored("A1"), nullptr);

    // Asking for an update while the same account is signed in must change nothing: neither a new
    // storage object nor an event.
    m_list->updateStorage(true);
    EXPECT_EQ(m_list->serverStorage(), account.get()) << "the same account keeps its storage";
    EXPECT_TRUE(m_recorder->events.empty());

    // The gateway answers the sign-in with "no login": back to the local storage.
    m_list->handleCloudState(kZVGSConnConnected, kZVGSLoginNone);
    ASSERT_NE(m_list->serverStorage(), account.get());
    EXPECT_EQ(m_list->serverStorage()->names().subfolder, nullptr);
    EXPECT_FALSE(m_list->serverStorage()->fileStorage()->isEnabled());
    EXPECT_EQ(stored("A1"), nullptr);
    EXPECT_NE(stored("L1"), nullptr);
    // The whole list is compared, so an event sent twice would fail as much as a missing one. This
    // is what shows that the local storage was loaded a single time.
    EXPECT_EQ(m_recorder->events,
        (std::vector<std::string> { "serversChanged", "historyChanged", "sshServersChanged", "rdGatewaysChanged",
            "commonCredentialsChanged" }));
    // The stored sign-in has gone as well, so there is no user ID left from which a later start
    // could choose the account's folder.
    EXPECT_EQ(m_keychain->dataForAccount(NSTR("gsauth")), nullptr);
}

TEST_F(ServerListAccountTest, RemovedItemFilesRemoveByExactUidAndKeepAnItemRenamedElsewhere)
{
    NSmartPtr<ZVServerStorage> seeded = storage(nullptr);
    // "AB" is the control: its uid begins with "A", so a match by prefix would take it along when
    // "A" is removed. "A" uses T1, so a real removal of that SSH server would have a dependant to
    // deal with.
    save(seeded, { vnc("A", R"(, "ssh.tunnelUID": "T1")"), vnc("AB") });
    ASSERT_EQ(seeded->saveSSHServer(entry<SSHServerSettings>(
                  m_keychain, R"({"ssh.tunnelUID": "T1", "ssh.tunnelHost": "jump", "ssh.tunnelUsername": "u"})")),
        0);
    seeded = nullptr;
    start();
    const fs::path items = itemsFolder(nullptr);

    // Another device renamed the SSH server's file: the old name goes, the item stays.
    fs::copy_file(items / "T1.sshserver", items / "Jump host T1.sshserver");
    fs::remove(items / "T1.sshserver");
    // The storage hears only that the old name has gone. The uid is the last word of a file name,
    // so "Jump host T1.sshserver" still stands for T1, and the item must survive the message.
    m_list->serverStorage()->onItemRemoved(nullptr, NSTR("T1.sshserver"));
    ASSERT_NE(m_list->serverStorage()->sshServerByUid(NSTR("T1"), false), nullptr);
    EXPECT_EQ(text(stored("A")->sshTunnelUID()), "T1") << "no dependant is re-saved";
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "sshServersChanged", "sshServersChanged" }));

    // A computer's name with blanks before its uid removes exactly that uid.
    m_recorder->events.clear();
    // The file has to be gone before the message: as the SSH server above shows, an item whose uid
    // still has a file in the folder stays.
    fs::remove(items / "A.zvserver");
    m_list->serverStorage()->onItemRemoved(nullptr, NSTR("Old name A.zvserver"));
    EXPECT_EQ(stored("A"), nullptr);
    EXPECT_NE(stored("AB"), nullptr);
    EXPECT_TRUE(fs::exists(items / "AB.zvserver"));

    // Names whose uid could not name an item, and a subsetting's file, remove nothing.
    for (const char* name : { ".zvserver", "noextension", "x/.hidden.zvserver", "M1 VNC.zvsubsettings" })
        m_list->serverStorage()->onItemRemoved(nullptr, str(name));
    EXPECT_NE(stored("AB"), nullptr);

    // The folder part and the text from the last dot on are cut off, then the last word is taken:
    // "dir/Name with blanks U9.sshserver" gives "U9". Only one extension goes, so "a.b.c" gives
    // "a.b". Without an extension, or with nothing before it, there is no uid.
    const std::pair<const char*, const char*> uids[]
        = { { "A.zvserver", "A" }, { "dir/Name with blanks U9.sshserver", "U9" }, { "noextension", "(null)" },
              { ".zvserver", "(null)" }, { "a.b.c", "a.b" } };
    for (const auto& [name, uid] : uids)
        EXPECT_EQ(text(ZVServerList::itemUidFromFileName(str(name))), uid) << name;
}

TEST_F(ServerListAccountTest, TheLegacyGroupFileNeverOverridesTheDevicesOwn)
{
    NSmartPtr<ZVServerStorage> seeded = storage(nullptr);
    // Written straight into the file storage, because saveCategories() writes the device's own
    // groups and would end the very state that this test starts from.
    ASSERT_EQ(seeded->fileStorage()->writeData(NPropertyListWriter::binaryData(json(
                                                   R"([{"kNetScannerType": "kNetScannerTypeStored",
        "kNetScannerStoredCategoryUID": "L1", "kNetScannerStoredCategoryName": "Legacy"}])")),
                  NSTR("__categories__.plist")),
        0);
    seeded = nullptr;
    start();
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "L1" })) << "read while there is no other";
    // The content is the same as before, yet the message alone leads to a reload as long as the
    // device has no groups file of its own.
    m_list->serverStorage()->onItemChanged(nullptr, NSTR("__categories__.plist"));
    EXPECT_EQ(m_recorder->events.front(), "serversChanged") << "reloaded";

    m_recorder->events.clear();
    // From this save on the device has its own groups. The same message as above is then only
    // logged, and the absence of events shows that nothing was reloaded.
    m_list->saveCategories();
    m_list->serverStorage()->onItemChanged(nullptr, NSTR("__categories__.plist"));
    EXPECT_TRUE(m_recorder->events.empty());
    EXPECT_NE(logText().find("have new categories, ignoring cloud update of categories.plist"), std::string::npos);
}

TEST_F(ServerListAccountTest, KeychainChangesReloadByServicePrefix)
{
    NSmartPtr<ZVServerStorage> seeded = storage(nullptr);
    save(seeded, { vnc("A") });
    groups(seeded, { { "G1", "Work" } });
    ASSERT_EQ(seeded->saveSSHServer(
                  entry<SSHServerSettings>(m_keychain, R"({"ssh.tunnelUID": "T1", "ssh.tunnelHost": "j"})")),
        0);
    ASSERT_EQ(seeded->saveCommonCredential(entry<ZVCommonCredential>(m_keychain, R"({"uid": "K1", "name": "k"})")), 0);
    seeded = nullptr;
    start();
    // The service "M1 VNC" can be traced to a computer only while the account lists M1, so the
    // machines must be there before the keychain messages.
    listMachines(kMachines);
    auto connection = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5900, 0, 0);
    NSmartPtr<ZVCloudSettings> office = m_list->cloudServerByMachineUid(NSTR("M1"));
    // The list hands out the same cached object until it drops it. Holding it here keeps its
    // address in use, so the comparison at the end cannot be misled by a new object placed at the
    // old address.
    NSmartPtr<RFBServerSettings> cached = office->settingsForConnection(connection);

    struct Case {
        const char* items;
        std::vector<std::string> events;
    };
    // A service with a known prefix names a shared item by the uid after it; one without is the
    // uid of a computer or of a connection. Unknown uids cause nothing: K1 and K2 come together,
    // only K1 is stored, and one event follows. A change to "M1 VNC" sends no event although its
    // settings are read again.
    const Case cases[] = {
        { R"([{"service": "Zevolan RD Gateway: nope"}, {"account": "no service"}])", {} },
        { R"([{"service": "Zevolan SSH Tunnel: T1"}])", { "sshServersChanged" } },
        { R"([{"service": "Zevolan Credentials: K1"}, {"service": "Zevolan Credentials: K2"}])",
            { "commonCredentialsChanged" } },
        { R"([{"service": "A"}])", { "scannerServersChanged:G1", "scannerServersChanged:__allServers__" } },
        { R"([{"service": "M1 VNC"}, {"service": "nothing known"}])", {} },
    };
    for (const Case& c : cases) {
        m_recorder->events.clear();
        m_list->serverStorage()->onKeychainItemChanged(nullptr, json(c.items).as<NArray>());
        std::vector<std::string> events = m_recorder->events;
        // Sorted because the order in which the scanners report is not part of what is tested.
        std::sort(events.begin(), events.end());
        EXPECT_EQ(events, c.events) << c.items;
    }
    // The cloud computer's connection settings are read again, with their secrets.
    EXPECT_NE(office->settingsForConnection(connection).get(), cached.get());
}

TEST_F(ServerListAccountTest, GroupDirectionFollowsTheTwoTimeStampsUnsigned)
{
    struct Case {
        int64_t local;
        int64_t remote;
        bool sameGroups;
        // Null where no particular log line is expected.
        const char* logged;
        bool replaced;
    };
    // A remote stamp of 0 means that the account has no groups yet, so the device's are sent. With
    // equal stamps, 7 and 7, the contents decide: the same groups need nothing, different ones go
    // from the device to the account. Otherwise the larger stamp wins, so 9 against 7 keeps the
    // local groups and 3 against 7 replaces them.
    const Case cases[] = {
        { 5, 0, false, "doing initial sync", false },
        { 7, 7, true, nullptr, false },
        { 7, 7, false, "local new groups, syncing to cloud", false },
        { 9, 7, false, "local new groups, syncing to cloud", false },
        { 3, 7, false, "syncing to local", true },
        // A stamp of the account beyond the signed range is newer than any of this device's.
        { 5, -1, false, "syncing to local", true },
    };
    for (const Case& c : cases) {
        // Every case needs an untouched folder, keychain and list. The first round discards what
        // the framework has just set up, and the last round's leftovers are removed by the
        // framework's own TearDown().
        TearDown();
        SetUp();
        NSmartPtr<ZVServerStorage> seeded = storage(nullptr);
        NSmartPtr<NMutableArray> records = NMutableArray::array();
        records->addObject(ZVNetScannerStored::create(NSTR("G1"), NSTR("Work"), nullptr)->settingsDictionary());
        ASSERT_EQ(seeded->saveCategories(records), 0);
        // Set after the groups are saved, so the stamp in the storage is the one of the case,
        // whatever the save did to it.
        ASSERT_EQ(seeded->setLastGroupUpdate(c.local), 0);
        seeded = nullptr;
        start();
        // The memory output starts afresh after start(), because the searches below are about the
        // lines that onCloudGroups() writes.
        NLogger::shared()->setMemoryOutput(0);
        NLogger::shared()->setMemoryOutput(20000);
        // The account's list has the new group G3 in front of G1, so a replacement shows in the
        // order as well as in the number of groups.
        const char* groups = c.sameGroups ? R"([{"uid": "G1", "name": "Work"}])"
                                          : R"([{"uid": "G3", "name": "Lab"}, {"uid": "G1", "name": "Work"}])";
        m_list->onCloudGroups(json(groups).as<NArray>(), c.remote);
        const std::string log = logText();
        const std::string label = std::to_string(c.local) + "/" + std::to_string(c.remote);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << label << "\n" << log;
        }
        // Where a "local new groups" line is expected, the search is compared with itself and
        // passes; the check above has already looked for it. In the other cases the position must
        // be npos, which proves that nothing was sent by mistake.
        EXPECT_EQ(log.find("local new groups"),
            c.logged != nullptr && std::string(c.logged).find("local new") == 0 ? log.find("local new groups")
                                                                                : std::string::npos)
            << label;
        if (c.replaced) {
            EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G3", "G1" })) << label;
            // The account's stamp is taken over together with its groups. For -1 the same 64 bits
            // come back; read as unsigned they are 18446744073709551615, which is more than 5.
            EXPECT_EQ(m_list->serverStorage()->lastGroupUpdate()->int64Value(), c.remote) << label;
            EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "serversChanged" })) << label;
        } else {
            EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G1" })) << label;
            EXPECT_EQ(m_list->serverStorage()->lastGroupUpdate()->int64Value(), c.local) << label;
            EXPECT_TRUE(m_recorder->events.empty()) << label;
        }
    }
}

TEST_F(ServerListAccountTest, CloudComputersComeAndGoWithTheMachineList)
{
    NSmartPtr<ZVServerStorage> seeded = storage(nullptr);
    save(seeded, { vnc("A") });
    groups(seeded, { { "G1", "Work" } });
    seeded = nullptr;
    start();
    listMachines(kMachines);
    EXPECT_TRUE(m_list->hasCloudList());
    ASSERT_NE(m_list->cloudServerByMachineUid(NSTR("M2")), nullptr);
    // One local computer and the two machines of the account.
    EXPECT_EQ(m_list->storedServers()->count(), 3u);
    // Nothing stored has the uid: nothing to save.
    NSmartPtr<ZVCloudSettings> stranger = m_list->cloudServerByMachineUid(NSTR("M2"))->copy().as<ZVCloudSettings>();
    stranger->setServerUid(NSTR("unknown"));
    EXPECT_TRUE(sortedTexts(m_list->saveServer(stranger)).empty());

    // False stands for no list being available, which takes the account's machines out and leaves
    // hasCloudList() false.
    m_list->onCloudMachineList(nullptr, false, NMutableArray::array());
    EXPECT_FALSE(m_list->hasCloudList());
    EXPECT_EQ(m_list->storedServers()->count(), 1u) << "local computers stay";
    std::vector<std::string> events = m_recorder->events;
    std::sort(events.begin(), events.end());
    // M1 also names G2, but only G1 is a stored group here, so there is no scanner for G2 that
    // could report a change.
    EXPECT_EQ(
        events, (std::vector<std::string> { "scannerServersChanged:G1", "scannerServersChanged:__allServers__" }));
}

TEST_F(ServerListAccountTest, SubsettingUidsSavesAndThumbnails)
{
    struct UidCase {
        const char* uid;
        const char* type;
        int64_t port;
    };
    // The uid is the machine, the kind of connection and, for a port other than the usual one, the
    // port: "M VNC" means 5900 and "M VNC 5901" says so itself.
    const UidCase uids[] = { { "M VNC", "connectionTypeVNC", 5900 }, { "M VNC 5901", "connectionTypeVNC", 5901 },
        { "M RDP", "connectionTypeRDP", 3389 }, { "M OMRA", "connectionTypeZVP", 0 }, { "M SSH", nullptr, 0 },
        { "M", nullptr, 0 } };
    for (const UidCase& c : uids) {
        NSmartPtr<NString> machine;
        NSmartPtr<ZVServerInfoConnection> connection;
        const int32_t result = ZVServerList::parseSubsettingUid(str(c.uid), machine, connection);
        EXPECT_EQ(result, c.type != nullptr ? 0 : -1) << c.uid;
        // A uid with an unknown kind fails but still gives its machine: "M SSH" returns -1 and
        // "M". A uid without a blank has no machine part, so the output stays null.
        EXPECT_EQ(text(machine), std::string(c.uid) != "M" ? "M" : "(null)") << c.uid;
        if (c.type != nullptr) {
            EXPECT_EQ(text(connection->connectionType()), c.type) << c.uid;
            EXPECT_EQ(connection->port(), c.port) << c.uid;
        }
    }

    save(storage(nullptr), { vnc("A") });
    start();
    listMachines(kMachines);
    NSmartPtr<ZVCloudSettings> office;
    NSmartPtr<RFBServerSettings> settings = m_list->settingsForSubsettingUid(NSTR("M1 VNC 5901"), &office);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(text(office->agentMachineUID()), "M1");
    // The edit is made on a copy, so the cached settings keep the old keyboard layout and finding
    // "de-DE" later proves that the saved values are used.
    NSmartPtr<RFBServerSettings> edited = RFBServerSettings::copySettings(settings);
    edited->setValueForKey(NSTR("de-DE"), NSTR("serverKeyboardLayout"));
    // The result names the groups whose contents the save touched. They come from the machine,
    // since M1 lists G1 and G2 and no group is stored in this test.
    EXPECT_EQ(sortedTexts(m_list->saveServer(edited)), (std::vector<std::string> { "G1", "G2", "__allServers__" }));
    EXPECT_TRUE(fs::exists(itemsFolder(nullptr) / "M1 VNC 5901.zvsubsettings"));
    // A connection's settings are saved in two halves under one file name: the shared half among
    // the items and the device's own half in "deviceSettings".
    EXPECT_TRUE(fs::exists(m_root / "deviceSettings" / "M1 VNC 5901.zvsubsettings"));
    EXPECT_EQ(text(m_list->settingsForSubsettingUid(NSTR("M1 VNC 5901"))->serverKeyboardLayout()), "de-DE")
        << "the saved values, not the cached ones";

    // The machine gone from the list: its subsetting cannot be resolved, but a save still writes.
    listMachines(R"([{"machineuid": "M2", "name": "Laptop"}])");
    EXPECT_EQ(m_list->settingsForSubsettingUid(NSTR("M1 VNC 5901")), nullptr);
    // With the machine gone its groups are unknown too, so only "__allServers__" is left in the
    // result.
    EXPECT_EQ(sortedTexts(m_list->saveServer(edited)), (std::vector<std::string> { "__allServers__" }));
    // The escape is one byte and ends before the "P", so the text has nine bytes; the closing zero
    // is not counted.
    NSmartPtr<NData> png = NData::dataWithBytes("\x89PNG-test", 9);
    m_list->saveThumbnail(png, edited);
    EXPECT_NE(logText().find("not saving thumbnail because cloud setting is gone"), std::string::npos);
    m_list->saveThumbnail(png, stored("A"));
    ASSERT_NE(m_list->thumbnailForServerUid(NSTR("A")), nullptr);
    EXPECT_EQ(m_list->thumbnailForServerUid(NSTR("A"))->length(), 9u);
    // The list gives a cloud computer the uid "uid" plus its machine uid. No thumbnail was saved
    // for this one, so the answer is null and not empty data.
    EXPECT_EQ(m_list->thumbnailForServerUid(NSTR("uidM1")), nullptr);

    // Removal takes the shared half only.
    listMachines(kMachines);
    m_list->removeSubsetting(NSTR("M1 VNC 5901"));
    EXPECT_FALSE(fs::exists(itemsFolder(nullptr) / "M1 VNC 5901.zvsubsettings"));
    EXPECT_TRUE(fs::exists(m_root / "deviceSettings" / "M1 VNC 5901.zvsubsettings"));

    // Removing the cloud computer deletes its connections' shared halves; the entry stays until the
    // account's next list.
    m_list->saveServer(edited);
    ASSERT_TRUE(fs::exists(itemsFolder(nullptr) / "M1 VNC 5901.zvsubsettings"));
    m_list->removeServer(NSTR("uidM1"));
    EXPECT_FALSE(fs::exists(itemsFolder(nullptr) / "M1 VNC 5901.zvsubsettings"));
    EXPECT_NE(m_list->cloudServerByMachineUid(NSTR("M1")), nullptr);
}

TEST_F(ServerListAccountTest, HistoryKeepsWhatResolvesAndQuickConnectKeepsTenDistinct)
{
    save(storage(nullptr), { vnc("A") });
    start();
    // No machine is listed yet. "M1 VNC" is therefore refused, while "X1 OMRA" is taken although
    // nothing knows X1. "A" is a stored computer.
    const std::pair<const char*, bool> adds[]
        = { { "X1 OMRA", true }, { "M1 VNC", false }, { "A", true }, { "nothing", false }, { "X1 SSH", false } };
    for (const auto& [uid, added] : adds) {
        // Cleared in every round, so the number of entries, one or none, tells about this uid
        // alone.
        m_list->serverStorage()->clearHistory();
        m_list->addToHistory(str(uid));
        EXPECT_EQ(texts(m_list->serverStorage()->history()).size(), added ? 1u : 0u) << uid;
    }
    listMachines(kMachines);
    m_list->addToHistory(NSTR("M1 VNC"));
    m_list->addToHistory(NSTR("A"));
    // The newest entry comes first.
    EXPECT_EQ(texts(m_list->history()), (std::vector<std::string> { "A", "M1 VNC" }));
    // The cloud computer gone: its uid stays in the file and leaves the visible history.
    listMachines("[]");
    EXPECT_EQ(texts(m_list->history()), (std::vector<std::string> { "A" }));
    EXPECT_EQ(texts(m_list->serverStorage()->history()), (std::vector<std::string> { "A", "M1 VNC" }));
    m_list->clearHistory();
    EXPECT_TRUE(texts(m_list->history()).empty());

    // These settings belong to the process and not to the test's folder, so the key is removed
    // both before use and at the end.
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    ASSERT_NE(settings, nullptr);
    settings->removeObjectForKey(NSTR("qcHistory"));
    EXPECT_NE(m_list->quickConnectHistory(), nullptr);
    EXPECT_TRUE(texts(m_list->quickConnectHistory()).empty());
    // A value of the wrong type counts as an empty history: the next entry replaces it instead of
    // failing.
    settings->setObjectForKey(NSTR("not an array"), NSTR("qcHistory"));
    m_list->addQuickConnectHistory(NSTR("q0"));
    EXPECT_EQ(texts(m_list->quickConnectHistory()), (std::vector<std::string> { "q0" }));
    // Together with q0 that makes eleven distinct entries for ten places, so q0 drops out and q10
    // to q1 remain.
    for (int i = 1; i <= 10; ++i)
        m_list->addQuickConnectHistory(str(std::string("q").append(std::to_string(i))));
    std::vector<std::string> ten = texts(m_list->quickConnectHistory());
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.front(), "q10");
    EXPECT_EQ(ten.back(), "q1") << "the oldest went";
    // An entry that is there already moves to the front without taking another place: q8, q10, q9,
    // q7 and so on, still ten.
    m_list->addQuickConnectHistory(NSTR("q8"));
    ten = texts(m_list->quickConnectHistory());
    EXPECT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten[0], "q8");
    EXPECT_EQ(std::count(ten.begin(), ten.end(), "q8"), 1);
    // One event for each call: one for q0, ten for q1 to q10 and one for the repeated q8.
    EXPECT_EQ(std::count(m_recorder->events.begin(), m_recorder->events.end(), "quickConnectHistoryChanged"), 12);
    settings->removeObjectForKey(NSTR("qcHistory"));
}

TEST_F(ServerListAccountTest, ImportTakesWhatTheAccountLacksOnceAndCountsOnlyWhatWasSaved)
{
    NSmartPtr<ZVServerStorage> local = storage(nullptr);
    save(local, { vnc("C1"), vnc("C2") });
    for (const char* uid : { "T1", "T2" })
        ASSERT_EQ(local->saveSSHServer(entry<SSHServerSettings>(
                      m_keychain, std::string(R"({"ssh.tunnelHost": "j", "ssh.tunnelUID": ")") + uid + "\"}")),
            0);
    ASSERT_EQ(local->saveCommonCredential(entry<ZVCommonCredential>(m_keychain, R"({"uid": "K1", "name": "k"})")), 0);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    // The local storage has G1 and G5, the account only G1 under another name. Groups are matched
    // by uid, so just G5 is left to import.
    records->addObject(ZVNetScannerStored::create(NSTR("G1"), NSTR("Work"), nullptr)->settingsDictionary());
    records->addObject(ZVNetScannerStored::create(NSTR("G5"), NSTR("Lab"), nullptr)->settingsDictionary());
    ASSERT_EQ(local->saveCategories(records), 0);
    auto vnc5900 = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5900, 0, 0);
    auto zvp = nMake<ZVServerInfoConnection>(NSTR("connectionTypeZVP"), 0, 0, 0);
    // The local storage has settings for two connections of M1, and the account gets one of them
    // below. This shows that the import decides for each connection and not for the whole machine.
    for (ZVServerInfoConnection* connection : { vnc5900.get(), zvp.get() }) {
        NSmartPtr<RFBServerSettings> half = computer(std::string(R"({"connectionType": ")")
            + text(connection->connectionType()) + R"(", "agent.machineUID": "M1", "name": "local"})");
        ASSERT_GE(local->saveSubsettings(NSTR("M1"), connection, half), 0);
    }
    local = nullptr;
    NSmartPtr<ZVServerStorage> account = storage("U1");
    save(account, { vnc("C2") });
    records = NMutableArray::array();
    records->addObject(ZVNetScannerStored::create(NSTR("G1"), NSTR("Renamed"), nullptr)->settingsDictionary());
    ASSERT_EQ(account->saveCategories(records), 0);
    // The account already has the shared half of one connection's settings, newer than the local copy.
    NSmartPtr<RFBServerSettings> newer
        = computer(R"({"connectionType": "connectionTypeZVP", "agent.machineUID": "M1", "name": "account"})");
    ASSERT_GE(account->saveSubsettings(NSTR("M1"), zvp, newer), 0);
    // Without the device's half, the shared half alone must be enough for the import to see that
    // the account already has this connection.
    fs::remove(m_root / "U1" / "deviceSettings" / "M1 OMRA.zvsubsettings");
    // The second SSH server cannot be written into the account's folder.
    fs::create_directories(itemsFolder("U1") / "T2.sshserver");
    account = nullptr;

    start("U1");
    listMachines(kMachines);
    EXPECT_TRUE(m_list->needsLocalStorageImport());
    NSmartPtr<ZVStorageImportStats> stats;
    // The import stops at the first failed save but still fills in the counts. T1 was saved before
    // T2 failed, and the zero sum below shows that none of the other kinds had been counted by
    // then.
    EXPECT_LT(m_list->importLocalStorage(stats), 0);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->sshServers, 1) << "the failed save is not counted";
    EXPECT_EQ(stats->computers + stats->commonCredentials + stats->groups + stats->cloudComputerSettings, 0);
    EXPECT_TRUE(m_recorder->events.empty()) << "an aborted import tells no one";

    fs::remove_all(itemsFolder("U1") / "T2.sshserver");
    m_recorder->events.clear();
    // With the obstacle gone, a repeated call goes on from what the first one left behind; items
    // already saved are found in the account and skipped.
    EXPECT_EQ(m_list->importLocalStorage(stats), 0);
    EXPECT_EQ(stats->commonCredentials, 1);
    EXPECT_EQ(stats->computers, 1) << "C2 is the account's already";
    EXPECT_EQ(stats->groups, 1) << "G1 is the account's already, under another name";
    EXPECT_EQ(stats->cloudComputerSettings, 1) << "only the connection the account has no half of";
    // The account's own groups keep their place and the imported one is added at the end.
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G1", "G5" }));
    EXPECT_NE(stored("C1"), nullptr);
    auto omra = nMake<ZVServerInfoConnection>(NSTR("connectionTypeZVP"), 0, 0, 0);
    EXPECT_EQ(text(m_list->serverStorage()->loadSubsettings(NSTR("M1"), omra)->name()), "account")
        << "the account's own half is kept";
    EXPECT_NE(std::find(m_recorder->events.begin(), m_recorder->events.end(), "commonCredentialsChanged"),
        m_recorder->events.end());
    EXPECT_EQ(m_recorder->events.back(), "serversChanged");

    EXPECT_EQ(m_list->importLocalStorage(stats), 0);
    // The counts are those of one call and do not add up over several, or the numbers from the
    // previous import would still show here.
    EXPECT_EQ(stats->computers + stats->sshServers + stats->rdGateways + stats->commonCredentials + stats->groups
            + stats->cloudComputerSettings,
        0)
        << "a second import finds nothing new";

    // On the local storage there is nothing to import into.
    m_list->handleCloudState(kZVGSConnConnected, kZVGSLoginNone);
    EXPECT_FALSE(m_list->needsLocalStorageImport());
    EXPECT_EQ(m_list->importLocalStorage(stats), -1);
    EXPECT_NE(logText().find("current storage is local"), std::string::npos);
}

TEST_F(ServerListAccountTest, SharedItemsGoWithOrWithoutTheirDependants)
{
    NSmartPtr<ZVServerStorage> seeded = storage(nullptr);
    // A has both a tunnel and a gateway uid, B only the tunnel, and D is an RDP computer with the
    // gateway and no tunnel. The queries and removals below can so be told apart by the uids they
    // return.
    save(seeded,
        { vnc("A", R"(, "ssh.tunnelUID": "T1", "rdpTsg.UID": "R1")"), vnc("B", R"(, "ssh.tunnelUID": "T1")"),
            R"({"connectionType": "connectionTypeRDP", "serverUid": "D", "name": "Desk", "address": "d",
                "rdpTsg.UID": "R1", "categories": ["G2"]})" });
    groups(seeded, { { "G1", "Work" }, { "G2", "Home" } });
    for (const char* uid : { "T1", "T2" })
        ASSERT_EQ(seeded->saveSSHServer(entry<SSHServerSettings>(
                      m_keychain, std::string(R"({"ssh.tunnelHost": "j", "ssh.tunnelUID": ")") + uid + "\"}")),
            0);
    ASSERT_EQ(
        seeded->saveRDGateway(entry<RDGServerSettings>(m_keychain, R"({"rdpTsg.UID": "R1", "rdp.tsgHost": "g"})")), 0);
    ASSERT_EQ(seeded->saveCommonCredential(entry<ZVCommonCredential>(m_keychain, R"({"uid": "K1", "name": "k"})")), 0);
    seeded = nullptr;
    start();
    listMachines(kMachines);

    auto uidsOf = [](const NArray* computers) {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < computers->count(); ++i)
            out.push_back(text(static_cast<ZVCommonSettings*>(computers->rawObjectAtIndex(i))->serverUid()));
        return out;
    };
    EXPECT_EQ(uidsOf(m_list->serversUsingSSHServer(NSTR("T1"))), (std::vector<std::string> { "A", "B" }));
    EXPECT_EQ(uidsOf(m_list->serversUsingRDGateway(NSTR("R1"))), (std::vector<std::string> { "D" }))
        << "a VNC computer's gateway uid is no use";
    EXPECT_EQ(uidsOf(m_list->serversUsingSSHServer(nullptr)), (std::vector<std::string> { "D" }))
        << "a missing uid stands for the computers without a tunnel";

    // The request to update dependants makes no difference for an unknown uid: the call fails
    // before anything is changed or reported.
    EXPECT_LT(m_list->removeRDGateway(NSTR("unknown"), true), 0);
    EXPECT_TRUE(m_recorder->events.empty());

    // No computer uses T2, so its own event is the only one.
    EXPECT_EQ(m_list->removeSSHServer(NSTR("T2"), false), 0);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "sshServersChanged" }));
    m_recorder->events.clear();
    EXPECT_EQ(m_list->removeSSHServer(NSTR("T1"), true), 0);
    EXPECT_EQ(stored("A")->sshTunnelUID(), nullptr);
    EXPECT_EQ(stored("B")->sshTunnelUID(), nullptr);
    // The event for the SSH server comes last, after the computers have been saved without their
    // link, so a listener that reads them then finds no uid of a removed item.
    EXPECT_EQ(m_recorder->events.back(), "sshServersChanged");
    EXPECT_NE(std::find(m_recorder->events.begin(), m_recorder->events.end(), "scannerServersChanged:G1"),
        m_recorder->events.end());

    // Without the update the links dangle; the removal also goes for the VNC computer's gateway uid.
    EXPECT_EQ(m_list->removeRDGateway(NSTR("R1"), true), 0);
    EXPECT_EQ(stored("A")->valueForKey(NSTR("rdpTsg.UID")), nullptr);
    EXPECT_EQ(stored("D")->valueForKey(NSTR("rdpTsg.UID")), nullptr);

    // A credential used by one connection of a cloud computer: that connection's settings lose it.
    NSmartPtr<RFBServerSettings> connection = m_list->settingsForSubsettingUid(NSTR("M1 VNC"));
    NSmartPtr<RFBServerSettings> linked = RFBServerSettings::copySettings(connection);
    linked->setValueForKey(NSTR("K1"), NSTR("commonCredentialUID"));
    m_list->saveServer(linked);
    // Both VNC connections of M1 now use K1, and the query below still names the computer once.
    NSmartPtr<RFBServerSettings> second
        = RFBServerSettings::copySettings(m_list->settingsForSubsettingUid(NSTR("M1 VNC 5901")));
    second->setValueForKey(NSTR("K1"), NSTR("commonCredentialUID"));
    m_list->saveServer(second);
    EXPECT_EQ(uidsOf(m_list->serversUsingCommonCredential(NSTR("K1"))), (std::vector<std::string> { "uidM1" }));
    // Without the update the settings keep "K1", a uid that no longer leads to a credential.
    EXPECT_EQ(m_list->removeCommonCredential(NSTR("K1"), false), 0);
    EXPECT_EQ(text(m_list->settingsForSubsettingUid(NSTR("M1 VNC"))->commonCredentialUID()), "K1");
    // Saved again under the same uid, so the second removal has an item to remove and meets the
    // links left by the first.
    ASSERT_EQ(
        m_list->serverStorage()->saveCommonCredential(entry<ZVCommonCredential>(m_keychain, R"({"uid": "K1"})")), 0);
    EXPECT_EQ(m_list->removeCommonCredential(NSTR("K1"), true), 0);
    EXPECT_EQ(m_list->settingsForSubsettingUid(NSTR("M1 VNC"))->commonCredentialUID(), nullptr);
    EXPECT_EQ(m_list->settingsForSubsettingUid(NSTR("M1 VNC 5901"))->commonCredentialUID(), nullptr);
}

TEST_F(ServerListAccountTest, SystemScreenSharingCredentialsOnlyForComputersNotStored)
{
    // The four accounts cover a computer that is stored, one that is not, one known by its Bonjour
    // service name and one without a readable password.
    auto keychain = nMake<ScreenSharingKeychain>();
    keychain->accounts = { { "stored.example", "u0" }, { "mac.example", "u1" }, { "Studio._rfb._tcp.local", "u2" },
        { "nopass.example", "u3" } };
    keychain->passwords
        = { { "stored.example/u0", "p0" }, { "mac.example/u1", "p1" }, { "Studio._rfb._tcp.local/u2", "p2" } };
    // Must come before storage() and start(), which would otherwise work with the keychain from
    // SetUp().
    useKeychain(keychain);
    save(storage(nullptr),
        { R"({"connectionType": "connectionTypeVNC", "serverUid": "S", "address": "stored.example"})" });
    start();
    struct Case {
        const char* uid;
        const char* address;
        int32_t result;
        const char* user;
    };
    // "Studio.local." is looked up as "Studio._rfb._tcp.local", with the service type put in
    // before the domain. That takes the exact ending: "Studio.local.x" finds nothing, and neither
    // does "a.local.Studio.local.".
    const Case cases[] = { { "S", "stored.example", -1, nullptr }, { "n1", "mac.example", 0, "u1" },
        { "n2", "Studio.local.", 0, "u2" }, { "n3", "Studio.local.x", -1, nullptr },
        { "n4", "a.local.Studio.local.", -1, nullptr }, { "n5", "nopass.example", -1, nullptr } };
    for (const Case& c : cases) {
        NSmartPtr<RFBServerSettings> settings
            = computer(std::string(R"({"connectionType": "connectionTypeVNC", "serverUid": ")") + c.uid
                + R"(", "address": ")" + c.address + "\"}");
        // Filled beforehand, because on failure the outputs must stay as they were. For
        // "nopass.example" the account is found and the password is not, and even then the user
        // name is not written.
        NSmartPtr<NString> user = NSTR("untouched");
        NSmartPtr<NString> password = NSTR("untouched");
        EXPECT_EQ(m_list->systemVNCCredentials(settings, user, password), c.result) << c.address;
        EXPECT_EQ(text(user), c.user != nullptr ? c.user : "untouched") << c.address;
        if (c.result == 0) {
            EXPECT_EQ(text(password), std::string("p") + std::string(c.user).substr(1)) << c.address;
        }
    }
    // The refusal for a stored computer comes before the system's keychain is asked, and not after
    // an answer has been thrown away.
    EXPECT_EQ(std::count(keychain->asked.begin(), keychain->asked.end(), "stored.example"), 0)
        << "a stored computer keeps its own passwords";
}

} // namespace
