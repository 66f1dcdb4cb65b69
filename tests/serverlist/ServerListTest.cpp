// The server list model over a storage folder of the test's own: start and stop, the events of
// reloads, history, saving and removing, names, groups, the group scanner's probe and forms, the
// matching of scan results, and the filtered, sorted views.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "serverlist/netscan/NNetScannerService.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerInfo.h"

namespace {

namespace fs = std::filesystem;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// Gives "(null)" both for a null pointer and for an object that is not a string, so an expectation
// can state "there is no value" as plain text. An empty string stays "", which keeps an unset name
// apart from an empty one.
std::string text(const NObject* object)
{
    auto* string = queryInterfaceAs<NString>(object);
    return string != nullptr ? string->stdString() : "(null)";
}

// Keeps the array's order. The null test sits in the loop condition, so a null array gives an
// empty vector, and a null result then fails a comparison instead of crashing the run.
std::vector<std::string> texts(const NArray* array)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; array != nullptr && i < array->count(); ++i)
        out.push_back(text(array->rawObjectAtIndex(i)));
    return out;
}

// The order of a set's objects carries no meaning, so they are sorted before a test compares them
// with a list written in sorted order. Comparing whole vectors also checks that no extra uid came
// back.
std::vector<std::string> sortedTexts(const NSet* set)
{
    std::vector<std::string> out = set != nullptr ? texts(set->allObjects()) : std::vector<std::string> {};
    std::sort(out.begin(), out.end());
    return out;
}

NSmartPtr<NMutableArray> array(const std::vector<std::string>& items)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const std::string& item : items)
        out->addObject(str(item));
    return out;
}

// Goes through the same dictionary form that a stored computer is made from: the JSON is parsed,
// its values are put into a new mutable dictionary, and the settings object is built from that. A
// test can therefore set a key by writing it in the JSON.
NSmartPtr<RFBServerSettings> computer(const std::string& json)
{
    NSmartPtr<NObject> parsed = NJSON::objectFromString(str(json));
    auto values = nMake<NMutableDictionary>(queryInterfaceAs<NDictionary>(parsed.get()));
    return RFBServerSettings::createFromDictionary(values, nullptr, true);
}

// The pieces are joined without escaping, so uid, name and address must not hold quotes or
// backslashes. The groups argument is a JSON array as text. The extra argument lands right behind
// that array, so it must bring its own leading comma, as in R"(, "port": 5901)".
std::string vnc(const std::string& uid, const std::string& name, const std::string& address,
    const std::string& groups = "[]", const std::string& extra = "")
{
    return R"({"connectionType": "connectionTypeVNC", "serverUid": ")" + uid + R"(", "name": ")" + name
        + R"(", "address": ")" + address + R"(", "categories": )" + groups + extra + "}";
}

// An empty address leaves the record without one, and a null type leaves it without a connection;
// the port is then ignored. Tests use both to build partial scan results, such as a cloud machine
// known by its host name alone.
NSmartPtr<ZVServerInfo> record(const std::string& host, const std::string& address, const char* type, int port)
{
    auto info = nMake<ZVServerInfo>(str(host), str(host));
    if (!address.empty())
        info->setAddress(NSocketAddress::addressWithString(str(address)));
    if (type != nullptr)
        info->addConnection(str(type), port);
    return info;
}

// Every event of the list and of one list view, in order, as "name" or "name:uid".
class Recorder final : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)

    void attach(ZVServerList* list)
    {
        // Each handler added here needs its counterpart in detach. The view's event is not among
        // them: ServerListViewTest adds viewChanged by hand, because the view is made later than
        // the list.
        list->m_serversChanged.add(this, &Recorder::serversChanged);
        list->m_scannerServersChanged.add(this, &Recorder::scannerServersChanged);
        list->m_scannerStarted.add(this, &Recorder::scannerStarted);
        list->m_scannerFinished.add(this, &Recorder::scannerFinished);
        list->m_optionsChanged.add(this, &Recorder::optionsChanged);
        list->m_historyChanged.add(this, &Recorder::historyChanged);
        list->m_storageError.add(this, &Recorder::storageError);
    }
    // Call this before the list is stopped and dropped, or before the recorder is replaced by
    // another start(). Events that stopping may cause then stay out of the recording.
    void detach(ZVServerList* list)
    {
        list->m_serversChanged.removeTarget(this);
        list->m_scannerServersChanged.removeTarget(this);
        list->m_scannerStarted.removeTarget(this);
        list->m_scannerFinished.removeTarget(this);
        list->m_optionsChanged.removeTarget(this);
        list->m_historyChanged.removeTarget(this);
        list->m_storageError.removeTarget(this);
    }
    void serversChanged(ZVServerList*) { events.push_back("serversChanged"); }
    void scannerServersChanged(ZVServerList*, ZVNetScanner* scanner)
    {
        events.push_back("scannerServersChanged:" + text(scanner->uid()));
    }
    void scannerStarted(ZVServerList*, ZVNetScanner* scanner)
    {
        events.push_back("scannerStarted:" + text(scanner->uid()));
    }
    void scannerFinished(ZVServerList*, ZVNetScanner* scanner)
    {
        events.push_back("scannerFinished:" + text(scanner->uid()));
    }
    void optionsChanged(ZVServerList*, NDictionary*) { events.push_back("optionsChanged"); }
    void historyChanged(ZVServerList*, NArray* history)
    {
        // Joins the uids behind the name, so one string checks content and order together: a
        // history of A and C becomes "historyChanged:A:C". An empty history leaves the bare name.
        std::string line = "historyChanged";
        for (const std::string& uid : texts(history))
            line += ":" + uid;
        events.push_back(line);
    }
    void storageError(ZVServerList*, int64_t code, NString* message)
    {
        events.push_back("storageError:" + std::to_string(code) + ":" + text(message));
        // Only this handler notes the thread it runs on, and a later storage error overwrites the
        // value. The flag starts as false, so it cannot pass by accident when no event arrives.
        onMainThread = NMainThreadDispatcher::isMainThread();
    }
    void viewChanged(ZVServerListView*, ZVNetScannerView* view)
    {
        events.push_back("viewChanged:" + text(view->scanner()->uid()));
    }

    // The group notifications only, in order.
    std::vector<std::string> groupEvents() const
    {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // prefix "scannerServersChanged:" is 22 characters long, so substr(22) leaves the
        // scanner's uid; change both together.
        for (const std::string& event : events)
            if (event.rfind("scannerServersChanged:", 0) == 0)
                out.push_back(event.substr(22));
        return out;
    }

    // Tests clear this between steps, so that each expectation sees the events of one step. A step
    // that should be silent is checked by the vector still being empty.
    std::vector<std::string> events;
    bool onMainThread = false;
};

// Gives each test its own storage folder and in-memory keychain. The usual order is seed(), which
// writes files, then start(), which makes the list that reads them. A test about an empty first
// start leaves seed() out, and one that restarts must detach and stop the first list itself.
class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string that ends in them. After the call it holds the real folder name.
        std::string pattern = (base / "serverlist-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The storage gets a subfolder that is not created here, so the tests also cover a root
        // that does not exist yet. TearDown removes its parent, the folder made by mkdtemp.
        m_root = fs::path(pattern) / "root";
        m_keychain = nMake<NKeychainMemory>();
        // Installed before a list or storage exists, because start() hands the list no keychain.
        // The slot belongs to the whole process, which is why TearDown sets it back to null.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        // These names become folders under the root, and the tests look into them directly:
        // computers are found as "servers/<uid>.zvserver" and the group records as
        // "deviceSettings/categories.plist". Changing a name here means changing those paths too.
        m_names.items = NSTR("servers");
        m_names.thumbnails = NSTR("screenshots");
        m_names.legacyKeys = NSTR("sshKeys");
        m_names.device = NSTR("deviceSettings");
    }

    void TearDown() override
    {
        // A test may end without having called start(), or may fail before it, so both the list
        // and the recorder can still be null here.
        if (m_list != nullptr) {
            m_recorder->detach(m_list);
            m_list->stop();
        }
        m_list = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        std::error_code ignored;
        // The overload with an error code does not throw when a file cannot be deleted, so a
        // leftover folder does not turn a passed test into a failed one.
        fs::remove_all(m_root.parent_path(), ignored);
    }

    // Computers and groups written by a storage of their own before the list starts.
    void seed(const std::vector<std::string>& computers, const std::vector<std::pair<std::string, std::string>>& groups,
        const std::vector<std::string>& history = {})
    {
        // A separate storage object does the writing and is let go at the end of seed(). What the
        // list knows afterwards it must have read from the files, not from shared memory.
        auto storage = nMake<ZVServerStorage>();
        ASSERT_EQ(storage->initWithFolder(str(m_root.string()), m_names, m_keychain, nullptr), 0);
        storage->connectFileStorage(0, false);
        NSmartPtr<NMutableArray> servers = NMutableArray::array();
        for (const std::string& json : computers)
            storage->saveServer(servers, computer(json));
        NSmartPtr<NMutableArray> records = NMutableArray::array();
        for (const auto& [uid, name] : groups) {
            NSmartPtr<ZVNetScannerStored> group = ZVNetScannerStored::create(str(uid), str(name), nullptr);
            records->addObject(group->settingsDictionary());
        }
        // Without groups no group file is written at all, which is different from writing an empty
        // one. Tests of a first start depend on that.
        if (!groups.empty()) {
            ASSERT_EQ(storage->saveCategories(records), 0);
        }
        // addToHistory puts the newest entry in front, so the uids are added from last to first.
        // For { "A", "B" } it adds B, then A, and the stored history reads A, B as the caller
        // wrote it.
        for (auto it = history.rbegin(); it != history.rend(); ++it)
            storage->addToHistory(str(*it));
    }

    // Returns a plain pointer; m_list keeps the list alive, so the pointer is good until m_list is
    // reset or start() is called again. A second call replaces both the list and the recorder, and
    // TearDown then knows only the new pair.
    ZVServerList* start()
    {
        m_list = nMake<ZVServerList>();
        m_list->init(str(m_root.string()), m_names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1.0"));
        // A list names no gateway of its own: it dials none until told one.
        m_defaultURL = text(m_list->cloudServerURL());
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_recorder = nMake<Recorder>();
        // Attached before start(), so an event fired while the list loads would be recorded. The
        // first test relies on this when it expects start() to be silent.
        m_recorder->attach(m_list);
        m_list->start();
        return m_list;
    }

    // Returns the list's own object, not a copy, or null for an unknown uid. Tests therefore edit
    // through copySettings when they want saveServer to see a difference between the old and the
    // new state; changing this object directly alters the stored computer without an event.
    RFBServerSettings* stored(const char* uid) const
    {
        return queryInterfaceAs<RFBServerSettings>(m_list->storedServerByUid(str(uid)).get());
    }

    std::vector<std::string> uidsOf(const NArray* computers) const
    {
        std::vector<std::string> out;
        for (uint64_t i = 0; computers != nullptr && i < computers->count(); ++i)
            out.push_back(text(queryInterfaceAs<ZVCommonSettings>(computers->rawObjectAtIndex(i))->serverUid()));
        return out;
    }

    // Reads the list's group array in its own order, with the all-computers group at index 0.
    // Expected counts are thus one higher than the number of groups in the saved file, which
    // leaves that group out.
    std::vector<std::string> groupUids() const
    {
        std::vector<std::string> out;
        NMutableArray* scanners = m_list->storedScanners();
        for (uint64_t i = 0; i < scanners->count(); ++i)
            out.push_back(text(static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i))->uid()));
        return out;
    }

    fs::path m_root;
    // Read in start() before the test gateway is set, since the list's own default could not be
    // seen after that.
    std::string m_defaultURL;
    ZVServerStorageNames m_names;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVServerList> m_list;
    NSmartPtr<Recorder> m_recorder;
};

TEST_F(ServerListTest, StartLoadsGroupsAndComputersOnceAndStopBeforeStartFailsNothing)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1"])"), vnc("B", "Beta", "10.0.0.2", R"(["G2"])") },
        { { "G1", "One" }, { "G2", "Two" }, { "G3", "Three" } });
    // Stopped before it ever started: only stored scanners (none yet), nothing fails.
    auto early = nMake<ZVServerList>();
    early->init(str(m_root.string()), m_names, nullptr, nullptr, nullptr, nullptr, nullptr);
    early->stop();
    // The folder already holds three groups at this point, so the zero shows that init alone reads
    // none of them.
    EXPECT_EQ(early->allScanners()->count(), 0u);
    EXPECT_EQ(early->unifiedScanner(), nullptr);

    ZVServerList* list = start();
    EXPECT_TRUE(list->isStarted());
    EXPECT_EQ(m_defaultURL, "(null)");
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G1", "G2", "G3" }));
    EXPECT_EQ(uidsOf(list->storedServers()), (std::vector<std::string> { "A", "B" }));
    ASSERT_NE(list->unifiedScanner(), nullptr);
    EXPECT_EQ(text(list->unifiedScanner()->uid()), "__unifiedScanner__");
    // The four stored scanners, which are the all-computers group and G1 to G3, plus the nearby
    // scanner.
    EXPECT_EQ(list->allScanners()->count(), 5u);
    EXPECT_EQ(text(list->allServersScanner()->name()), "All computers");
    // start fires nothing: its reload does not notify, and the nearby scanner comes after it.
    EXPECT_TRUE(m_recorder->events.empty());

    m_recorder->events.clear();
    NMutableArray* servers = list->storedServers();
    ZVNetScanner* nearby = list->unifiedScanner();
    // A second start must change nothing. Comparing the array and scanner pointers, not just the
    // counts, shows that neither was thrown away and built again.
    list->start();
    EXPECT_EQ(list->storedServers(), servers);
    EXPECT_EQ(list->unifiedScanner(), nearby);
    EXPECT_EQ(list->storedServers()->count(), 2u);
    EXPECT_TRUE(m_recorder->events.empty());

    // The look-ups.
    EXPECT_EQ(list->storedServersOfCategory(NSTR("__allServers__")).get(), list->storedServers());
    EXPECT_EQ(uidsOf(list->storedServersOfCategory(NSTR("G2"))), (std::vector<std::string> { "B" }));
    EXPECT_EQ(text(list->categoryName(NSTR("G3"))), "Three");
    EXPECT_EQ(list->categoryName(NSTR("__allServers__")), nullptr);
    // The names come back in the order asked for, not in group order. The all-computers group and
    // the unknown uid are left out without a gap, so four uids give two names.
    EXPECT_EQ(texts(list->categoryNames(array({ "__allServers__", "G2", "nope", "G1" }))),
        (std::vector<std::string> { "Two", "One" }));
    EXPECT_EQ(texts(list->categoryUids()), (std::vector<std::string> { "G1", "G2", "G3" }));
    EXPECT_EQ(list->indexOfServerWithUid(NSTR("B")), 1);
    EXPECT_EQ(list->indexOfServerWithUid(NSTR("Z")), ZVServerList::kNotFound);
    EXPECT_TRUE(list->categoryHasServers(NSTR("G1")));
    EXPECT_FALSE(list->categoryHasServers(NSTR("G3")));
}

TEST_F(ServerListTest, ReloadNotifiesOnlyWhenAskedAndOncePerChangedGroup)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1"])"), vnc("B", "Beta", "10.0.0.2", R"(["G1", "G2"])") },
        { { "G1", "One" }, { "G2", "Two" } });
    ZVServerList* list = start();
    list->reloadAll();
    // Only the final nearby refresh speaks.
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "scannerServersChanged:__unifiedScanner__" }));

    m_recorder->events.clear();
    // Empties the list in memory while the files stay, so the reload finds A and B as new
    // computers and every group they belong to counts as changed.
    list->storedServers()->removeAllObjects();
    list->reload(true);
    // An assertion that stops the test, because the lines below index the events and step
    // iterators in from both ends. The five are one for the list, three for G1, G2 and the
    // all-computers group, and one for the nearby scanner. G1 appears once although both computers
    // are in it.
    ASSERT_EQ(m_recorder->events.size(), 5u);
    EXPECT_EQ(m_recorder->events[0], "serversChanged");
    std::vector<std::string> groups(m_recorder->events.begin() + 1, m_recorder->events.end() - 1);
    // The order among the groups is not part of the contract, so the middle part is sorted. The
    // first and last events are checked by position.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups,
        (std::vector<std::string> {
            "scannerServersChanged:G1", "scannerServersChanged:G2", "scannerServersChanged:__allServers__" }));
    EXPECT_EQ(m_recorder->events.back(), "scannerServersChanged:__unifiedScanner__");
}

TEST_F(ServerListTest, HistoryKeepsStoredAndOwnProtocolUidsAndReportsStaleness)
{
    seed({ vnc("A", "Alpha", "10.0.0.1"), vnc("C", "Gamma", "10.0.0.3") }, {},
        { "A", "gone", "C", "machine1 OMRA", "machine2 VNC" });
    ZVServerList* list = start();
    bool stale = false;
    // Of the five uids, "gone" names no stored computer and "machine2 VNC" has no cloud entry, so
    // three remain. The flag passed in is set because something was dropped.
    NSmartPtr<NMutableArray> history = list->resolvedHistory(stale);
    // An own-protocol subsetting uid stays without a cloud entry; a VNC one needs its entry.
    EXPECT_EQ(texts(history), (std::vector<std::string> { "A", "C", "machine1 OMRA" }));
    EXPECT_TRUE(stale);
    list->refreshHistory(false);
    EXPECT_TRUE(m_recorder->events.empty());
    list->refreshHistory(true);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "historyChanged:A:C:machine1 OMRA" }));
    // The storage keeps what the list drops.
    EXPECT_EQ(list->serverStorage()->history()->count(), 5u);

    m_recorder->events.clear();
    // The entries are added oldest first, so the history reads A, C. Both are stored, nothing is
    // dropped, and even a refresh that may notify stays silent: the event depends on staleness and
    // not on the history having changed.
    list->serverStorage()->clearHistory();
    list->serverStorage()->addToHistory(NSTR("C"));
    list->serverStorage()->addToHistory(NSTR("A"));
    list->refreshHistory(true);
    EXPECT_TRUE(m_recorder->events.empty());
    EXPECT_EQ(texts(list->resolvedHistory(stale)), (std::vector<std::string> { "A", "C" }));
    EXPECT_FALSE(stale);
}

TEST_F(ServerListTest, SavingRemovingAndRegroupingNotifyTheTouchedGroups)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1"])"), vnc("B", "Beta", "10.0.0.2", R"(["G2"])"),
             vnc("C", "Gamma", "10.0.0.3", R"(["G3"])"), vnc("D", "Delta", "10.0.0.4", R"(["G1"])") },
        { { "G1", "One" }, { "G2", "Two" }, { "G3", "Three" }, { "G4", "Four" } }, { "A", "B" });
    ZVServerList* list = start();

    // A computer moved from G1 to G4 touches both and the all-computers group.
    NSmartPtr<RFBServerSettings> edited = RFBServerSettings::copySettings(stored("A"));
    edited->setCategories(array({ "G4" }));
    // saveServer only returns the touched groups and fires nothing, while saveServerAndNotify
    // fires for them. The set holds the old group as well as the new one, because the computer has
    // to vanish from the first and appear in the second.
    EXPECT_EQ(sortedTexts(list->saveServer(edited)), (std::vector<std::string> { "G1", "G4", "__allServers__" }));
    EXPECT_TRUE(m_recorder->events.empty());
    list->saveServerAndNotify(RFBServerSettings::copySettings(stored("A")));
    EXPECT_TRUE(m_recorder->events.empty()) << "an unchanged computer touches no group";
    // A new name leaves the groups alone, so the group events name just the computer's present
    // group, G4 since the save above, and the all-computers group.
    NSmartPtr<RFBServerSettings> renamed = RFBServerSettings::copySettings(stored("A"));
    renamed->setName(NSTR("Alpha 2"));
    list->saveServerAndNotify(renamed);
    std::vector<std::string> groups = m_recorder->groupEvents();
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string> { "G4", "__allServers__" }));

    // Two adjacent computers both go; the history loses the removed one.
    m_recorder->events.clear();
    // B and C sit next to each other at positions 1 and 2. A loop that removed by index and moved
    // on would skip the second one.
    list->removeServers(array({ "B", "C" }));
    EXPECT_EQ(uidsOf(list->storedServers()), (std::vector<std::string> { "A", "D" }));
    EXPECT_FALSE(fs::exists(m_root / "servers" / "B.zvserver"));
    EXPECT_FALSE(fs::exists(m_root / "servers" / "C.zvserver"));
    ASSERT_FALSE(m_recorder->events.empty());
    EXPECT_EQ(m_recorder->events[0], "historyChanged:A");
    groups = m_recorder->groupEvents();
    // The nearby scanner's event comes last, so it is taken off before sorting. Sorted in with the
    // others, it would no longer be known by its place.
    groups.pop_back(); // the nearby refresh of removeServers
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string> { "G2", "G3", "__allServers__" }));

    // Regrouping writes at once and notifies old and new groups; none as groups drops the key.
    m_recorder->events.clear();
    // D goes from G1 to G2 and G3, so the expected set is the union of old and new groups plus the
    // all-computers group.
    list->setServerCategories(array({ "G2", "G3" }), NSTR("D"), true);
    groups = m_recorder->groupEvents();
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string> { "G1", "G2", "G3", "__allServers__" }));
    m_recorder->events.clear();
    // With the last argument false the change is made without events. A null array removes the
    // "categories" key altogether, so the settings do not keep an empty array.
    list->setServerCategories(nullptr, NSTR("D"), false);
    EXPECT_TRUE(m_recorder->events.empty());
    EXPECT_EQ(stored("D")->settingsDictionary()->objectForKey(NSTR("categories")), nullptr);
    list->setServerCategories(array({ "G1" }), NSTR("nobody"), true);
    EXPECT_TRUE(m_recorder->events.empty());

    // What was written is what a new list reads.
    m_recorder->detach(list);
    list->stop();
    m_list = nullptr;
    start();
    EXPECT_EQ(uidsOf(m_list->storedServers()), (std::vector<std::string> { "A", "D" }));
    EXPECT_EQ(text(stored("A")->name()), "Alpha 2");
    EXPECT_EQ(texts(stored("A")->categories()), (std::vector<std::string> { "G4" }));
    EXPECT_TRUE(stored("D")->categories()->count() == 0);
}

TEST_F(ServerListTest, NamesAreMadeUniqueIgnoringCaseForComputersAndWithCaseForGroups)
{
    seed(
        { vnc("A", "office", "10.0.0.1"), vnc("B", "Office 1", "10.0.0.2"),
            R"({"connectionType": "connectionTypeSSH", "serverUid": "S", "name": "Office 2", "address": "10.0.0.3"})" },
        { { "G1", "Team" }, { "G2", "Team 1" } });
    ZVServerList* list = start();
    EXPECT_EQ(text(list->serverWithName(NSTR("OFFICE"))->serverUid()), "A");
    EXPECT_EQ(list->serverWithName(NSTR("Office 2")), nullptr) << "SSH computers never hold a name";
    // "Office" and "Office 1" are taken in other letter case, "Office 2" only by an SSH computer.
    EXPECT_EQ(text(list->uniqueServerName(NSTR("OFFICE"), nullptr)), "OFFICE 2");
    // The second argument names the computer whose own name does not count as taken. Without it,
    // saving A again under its own name would turn "Office" into a numbered name.
    EXPECT_EQ(text(list->uniqueServerName(NSTR("Office"), NSTR("A"))), "Office");
    EXPECT_EQ(text(list->uniqueServerName(NSTR("Lab"), nullptr)), "Lab");

    // "Team" and "Team 1" are taken, so 2 is the first free number. The next line shows the
    // difference to computers: "team" in small letters is free, as group names are compared with
    // case.
    EXPECT_EQ(text(list->uniqueCategoryName(NSTR("Team"), nullptr)), "Team 2");
    EXPECT_EQ(text(list->uniqueCategoryName(NSTR("team"), nullptr)), "team");
    EXPECT_EQ(text(list->uniqueCategoryName(NSTR("Team"), NSTR("G1"))), "Team");

    struct Case {
        std::string in;
        std::string out;
    };
    // Each forbidden character becomes one underscore, so the length stays the same: the nine
    // characters after x, a tab among them, give nine underscores. Names are cut at 32 characters,
    // and spaces are kept.
    for (const Case& c : std::vector<Case> { { "a/b:c", "a_b_c" }, { "x*%\\?|\"<>\t", "x_________" },
             { std::string(40, 'n'), std::string(32, 'n') }, { "plain name", "plain name" } })
        EXPECT_EQ(text(ZVServerList::fileSafeName(str(c.in))), c.out) << c.in;
    EXPECT_EQ(ZVServerList::fileSafeName(nullptr), nullptr);
}

TEST_F(ServerListTest, NineThousandNineHundredNinetyEightTakenNamesLeaveTheNameAsItIs)
{
    ZVServerList* list = start();
    list->storedServers()->addObject(computer(vnc("base", "Desk", "10.1.0.1")));
    // Together with "Desk" itself this takes "desk 1" to "desk 9998", in small letters to use the
    // comparison without case. The computers are put into the array directly, so no files are
    // written for them.
    for (int n = 1; n <= 9998; ++n)
        list->storedServers()->addObject(computer(vnc(
            std::string("u").append(std::to_string(n)), std::string("desk ").append(std::to_string(n)), "10.1.0.2")));
    EXPECT_EQ(text(list->uniqueServerName(NSTR("Desk"), nullptr)), "Desk");
    // The last computer added holds "desk 9998". Taking it out frees exactly the highest number
    // that is tried, so the next call must reach it; before that, the search gives up and returns
    // the name as asked for.
    list->storedServers()->removeObjectAtIndex(list->storedServers()->count() - 1);
    EXPECT_EQ(text(list->uniqueServerName(NSTR("Desk"), nullptr)), "Desk 9998");
    list->storedServers()->removeAllObjects();
}

// The group records "categories.plist" holds, as uid:name.
std::vector<std::string> savedGroups(ZVServerList* list)
{
    std::vector<std::string> out;
    NSmartPtr<NArray> records = list->serverStorage()->loadCategories();
    // A null result from the storage counts as no groups. Reading through the storage shows what
    // was saved, which can differ from the groups the list holds in memory.
    for (uint64_t i = 0; records != nullptr && i < records->count(); ++i) {
        auto* record = queryInterfaceAs<NDictionary>(records->rawObjectAtIndex(i));
        out.push_back(text(record->objectForKey(NSTR("kNetScannerStoredCategoryUID"))) + ":"
            + text(record->objectForKey(NSTR("kNetScannerStoredCategoryName"))));
    }
    return out;
}

TEST_F(ServerListTest, GroupsAreAddedReplacedMovedAndRemoved)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1", "G2"])"), vnc("B", "Beta", "10.0.0.2", R"(["G1", "G3"])"),
             vnc("C", "Gamma", "10.0.0.3", R"(["G2"])") },
        { { "G1", "One" }, { "G2", "Two" }, { "G3", "Three" }, { "G4", "Four" } });
    ZVServerList* list = start();

    // A nearby-kind scanner alone is wired but neither listed nor saved.
    fs::remove(m_root / "deviceSettings" / "categories.plist");
    list->addScanners(NArray::arrayWithObject(ZVNetScanner::createWithType(NSTR("kNetScannerTypeBonjour"), list)));
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "serversChanged" }));
    EXPECT_EQ(groupUids().size(), 5u);
    EXPECT_FALSE(fs::exists(m_root / "deviceSettings" / "categories.plist"));

    m_recorder->events.clear();
    list->addScanners(NArray::arrayWithObject(ZVNetScannerStored::create(NSTR("G5"), NSTR("Five"), list)));
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "serversChanged" }));
    EXPECT_EQ(savedGroups(list), (std::vector<std::string> { "G1:One", "G2:Two", "G3:Three", "G4:Four", "G5:Five" }));

    // An edited copy of the third group takes its place; the original is detached.
    m_recorder->events.clear();
    NSmartPtr<ZVNetScannerStored> original = list->storedScannerByUid(NSTR("G2"));
    NSmartPtr<ZVNetScannerStored> copy = original->copy().as<ZVNetScannerStored>();
    ASSERT_EQ(copy->setValueForKey(NSTR("Second"), NSTR("kNetScannerStoredCategoryName")), 0);
    list->replaceScanner(copy);
    // Index 2 in the list is index 1 in the saved records below, because the all-computers group
    // takes index 0 in the list and is not saved.
    EXPECT_EQ(static_cast<ZVNetScanner*>(list->storedScanners()->rawObjectAtIndex(2)), copy.get());
    // The list's listener has moved from the original to the copy. If the original kept it, a scan
    // on the old object would still be reported; if the copy had two, each start would be reported
    // twice.
    EXPECT_EQ(original->onStarted.count(), 0u);
    EXPECT_EQ(copy->onStarted.count(), 1u);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "scannerServersChanged:G2" }));
    EXPECT_EQ(savedGroups(list)[1], "G2:Second");
    // A group whose uid is not in the list replaces nothing and is not added either, so the count
    // stays at six.
    list->replaceScanner(ZVNetScannerStored::create(NSTR("G9"), NSTR("Nine"), list));
    EXPECT_EQ(groupUids().size(), 6u);

    // Moving from 1 to 3 leaves the moved group at 3.
    m_recorder->events.clear();
    // Positions count the all-computers group as 0, and the target is the position after the group
    // was taken out. G1 leaves position 1, the rest reads all, G2, G3, G4, G5, and inserting at 3
    // puts G1 between G3 and G4.
    list->moveCategory(1, 3);
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G2", "G3", "G1", "G4", "G5" }));
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "serversChanged" }));
    EXPECT_EQ(
        savedGroups(list), (std::vector<std::string> { "G2:Second", "G3:Three", "G1:One", "G4:Four", "G5:Five" }));

    // Removing a group that two computers use drops it from both and tells their other groups.
    m_recorder->events.clear();
    // A was in G1 and G2, B in G1 and G3. Both lose G1, and the groups told are the ones they
    // still belong to, plus the all-computers group. G1 itself gets no event, since nothing is
    // left to show it.
    list->removeCategory(list->storedScannerByUid(NSTR("G1")));
    ASSERT_FALSE(m_recorder->events.empty());
    EXPECT_EQ(m_recorder->events[0], "serversChanged");
    std::vector<std::string> groups = m_recorder->groupEvents();
    // The removal also refreshes the nearby scanner. Its events are filtered out wherever they
    // stand, because this check is about the stored groups.
    groups.erase(std::remove(groups.begin(), groups.end(), "__unifiedScanner__"), groups.end());
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string> { "G2", "G3", "__allServers__" }));
    EXPECT_EQ(texts(stored("A")->categories()), (std::vector<std::string> { "G2" }));
    EXPECT_EQ(texts(stored("B")->categories()), (std::vector<std::string> { "G3" }));
    EXPECT_EQ(savedGroups(list), (std::vector<std::string> { "G2:Second", "G3:Three", "G4:Four", "G5:Five" }));

    // An unused group: no group hears of it, the list does, the groups are saved.
    m_recorder->events.clear();
    // No computer uses G4, so none has to be rewritten and the all-computers group does not
    // change. The list event and the saved file are the only traces.
    list->removeCategory(list->storedScannerByUid(NSTR("G4")));
    groups = m_recorder->groupEvents();
    EXPECT_EQ(m_recorder->events[0], "serversChanged");
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "__allServers__"), 0);
    EXPECT_EQ(savedGroups(list), (std::vector<std::string> { "G2:Second", "G3:Three", "G5:Five" }));
    // A group the list does not know is ignored, whatever its uid. The four left are the
    // all-computers group, G2, G3 and G5.
    list->removeCategory(ZVNetScannerStored::create(NSTR("G9"), nullptr, list));
    EXPECT_EQ(groupUids().size(), 4u);

    // A new list reads the groups back in their order, and the computers without the removed one.
    m_recorder->detach(list);
    list->stop();
    m_list = nullptr;
    start();
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G2", "G3", "G5" }));
    EXPECT_EQ(texts(stored("B")->categories()), (std::vector<std::string> { "G3" }));
}

TEST_F(ServerListTest, GroupRecordsOfOtherKindsAndMissingGroupFilesLeaveTheAllComputersGroup)
{
    // seed() can only write stored groups, so this test writes its records itself and puts a
    // record of the nearby kind in front of a real group. Loading must skip the first and still
    // read the second.
    auto storage = nMake<ZVServerStorage>();
    ASSERT_EQ(storage->initWithFolder(str(m_root.string()), m_names, m_keychain, nullptr), 0);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    NSmartPtr<NMutableDictionary> bonjour = NMutableDictionary::dictionary();
    bonjour->setObject(NSTR("kNetScannerTypeBonjour"), NSTR("kNetScannerType"));
    records->addObject(bonjour);
    records->addObject(ZVNetScannerStored::create(NSTR("G1"), NSTR("One"), nullptr)->settingsDictionary());
    ASSERT_EQ(storage->saveCategories(records), 0);
    ZVServerList* list = start();
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__", "G1" }));
    fs::remove(m_root / "deviceSettings" / "categories.plist");
    // The all-computers group does not come from the file, so it remains when the file is gone,
    // while G1 disappears.
    list->reloadAll();
    EXPECT_EQ(groupUids(), (std::vector<std::string> { "__allServers__" }));
    // The nearby scanner is no stored group: attaching it reports kNotFound instead of a position,
    // and the count below shows that it was not listed.
    EXPECT_EQ(list->attachScanner(list->unifiedScanner()), ZVServerList::kNotFound);
    EXPECT_EQ(groupUids().size(), 1u);
}

TEST_F(ServerListTest, GroupScannerModelFormsAndDictionary)
{
    ZVServerList* list = start();
    NSmartPtr<ZVNetScannerStored> fresh = ZVNetScannerStored::create(nullptr, nullptr, list);
    const std::string uid = text(fresh->uid());
    // A group created without a uid makes its own, 36 characters long, the length of a UUID
    // written with hyphens. The next line checks that it is in capital letters.
    EXPECT_EQ(uid.size(), 36u);
    EXPECT_EQ(uid, text(fresh->uid()->uppercaseString()));
    EXPECT_EQ(text(fresh->name()), "");
    NSmartPtr<NMutableArray> errors = fresh->validate();
    ASSERT_EQ(errors->count(), 1u);
    NSmartPtr<NDictionary> record = fresh->settingsDictionary();
    EXPECT_EQ(text(record->objectForKey(NSTR("kNetScannerType"))), "kNetScannerTypeStored");
    EXPECT_EQ(text(record->objectForKey(NSTR("kNetScannerStoredCategoryUID"))), uid);
    EXPECT_EQ(text(record->objectForKey(NSTR("kNetScannerStoredCategoryName"))), "");
    EXPECT_EQ(fresh->formForKind(NSTR("kNetScannerModel"), nullptr)->count(), 2u);
    EXPECT_EQ(list->allServersScanner()->formForKind(NSTR("kNetScannerModel"), nullptr)->count(), 0u);
    EXPECT_EQ(fresh->formForKind(NSTR("kNetScannerModelMainParams"), nullptr)->count(), 0u);
    EXPECT_FALSE(list->allServersScanner()->isRemovable());
    EXPECT_TRUE(fresh->isRemovable());
    // Setting a value that is not a string is accepted for this key and returns 0, but the name is
    // null afterwards, unlike the empty name of a new group. An unknown key is refused with -1.
    EXPECT_EQ(fresh->setValueForKey(NNumber::numberWithInt(3), NSTR("kNetScannerStoredCategoryName")), 0);
    EXPECT_EQ(fresh->name(), nullptr);
    EXPECT_EQ(fresh->setValueForKey(NSTR("x"), NSTR("other")), -1);
    // The factory makes groups from their records.
    NSmartPtr<ZVNetScanner> made = ZVNetScanner::createFromDictionary(record, list);
    ASSERT_NE(queryInterfaceAs<ZVNetScannerStored>(made.get()), nullptr);
    EXPECT_TRUE(made->isEqual(fresh));
}

TEST_F(ServerListTest, GroupScannerProbesOnlyComputersReachedDirectly)
{
    const std::string group = R"(["G1"])";
    // Eight computers in G1, of which two may be probed. The others are left out for one reason
    // each: a remote desktop gateway, an SSH tunnel, a cloud agent, no address, the own protocol,
    // and SSH. When a new way of reaching a computer is added, it needs a case here.
    seed({ vnc("V", "Vnc", "10.0.0.1", group, R"(, "port": 5901)"),
             R"({"connectionType": "connectionTypeRDP", "serverUid": "R", "name": "Rdp", "address": "10.0.0.2",
                 "categories": ["G1"]})",
             R"({"connectionType": "connectionTypeRDP", "serverUid": "RG", "name": "Gated", "address": "10.0.0.3",
                 "categories": ["G1"], "rdpTsg.UID": "gateway"})",
             vnc("T", "Tunnelled", "10.0.0.4", group, R"(, "ssh.tunnelUID": "tunnel")"),
             vnc("K", "Cloud", "machine.cloud", group, R"(, "agent.useAgentKind": "agent.useCloud")"),
             vnc("N", "NoAddress", "", group),
             R"({"connectionType": "connectionTypeZVP", "serverUid": "Z", "name": "Own", "address": "10.0.0.6",
                 "categories": ["G1"]})",
             R"({"connectionType": "connectionTypeSSH", "serverUid": "S", "name": "Shell", "address": "10.0.0.7",
                 "categories": ["G1"]})" },
        { { "G1", "One" }, { "G2", "Two" } });
    ZVServerList* list = start();
    NSmartPtr<ZVNetScannerStored> scanner = list->storedScannerByUid(NSTR("G1"));
    NSmartPtr<NMutableArray> hosts = scanner->probedHosts();
    std::vector<std::string> probed;
    for (uint64_t i = 0; i < hosts->count(); ++i) {
        auto* host = static_cast<NNetScannerServer*>(hosts->rawObjectAtIndex(i));
        NSmartPtr<NArray> services = host->services();
        ASSERT_EQ(services->count(), 1u);
        auto* service = static_cast<NNetScannerService*>(services->rawObjectAtIndex(0));
        // Puts host, protocol number and port in one string. " valid" is added only for a valid
        // service, so the expected strings without it also check that a service not yet probed is
        // not marked valid. The RDP computer names no port and gets 3389.
        probed.push_back(text(host->name()) + " " + std::to_string(service->protocol()) + " "
            + std::to_string(service->port()) + (service->isValid() ? " valid" : ""));
    }
    std::sort(probed.begin(), probed.end()); // in load order, which is the folder's
    EXPECT_EQ(probed, (std::vector<std::string> { "10.0.0.1 0 5901", "10.0.0.2 2 3389" }));
    EXPECT_TRUE(scanner->canRefresh());
    EXPECT_TRUE(scanner->hasServers());
    EXPECT_FALSE(list->storedScannerByUid(NSTR("G2"))->hasServers());
    EXPECT_FALSE(list->storedScannerByUid(NSTR("G2"))->canRefresh());

    // The empty-state forms.
    struct Case {
        const char* group;
        const char* search;
        uint64_t count;
        std::string kind;
        std::string message;
    };
    // A search text decides first: "lab x" gives the no-match message even with a count of 0.
    // Without a search, a count above 0 needs no form. The last case has stored computers but
    // passes 0, which shows that the form follows the count it is given.
    for (const Case& c : std::vector<Case> {
             { "G1", "lab x", 0, "kNetScannerFormMessage", "We did not find computers matching 'lab x'." },
             { "G1", "", 3, "(none)", "(none)" },
             { "G2", "", 0, "kNetScannerFormMessage", "There are no computers in this group yet." },
             { "__allServers__", "", 0, "kNetScannerFormStoredMainNoComputers", "(null)" } }) {
        NSmartPtr<ZVNetScannerForm> form
            = list->storedScannerByUid(str(c.group))->emptyStateForm(str(c.search), c.count);
        EXPECT_EQ(form != nullptr ? text(form->kind()) : "(none)", c.kind) << c.group << c.search;
        EXPECT_EQ(form != nullptr ? text(form->message()) : "(none)", c.message) << c.group << c.search;
    }
}

TEST_F(ServerListTest, AFirstStartWithoutComputersOrGroupsShowsTheMainForm)
{
    ZVServerList* list = start();
    NSmartPtr<ZVNetScannerForm> form = list->allServersScanner()->emptyStateForm(NSTR(""), 0);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(text(form->kind()), "kNetScannerFormStoredMainNoComputers");
    EXPECT_EQ(form->message(), nullptr);
    // A group only: the group says it is empty; the all-computers list still shows the main form.
    list->addScanners(NArray::arrayWithObject(ZVNetScannerStored::create(NSTR("G1"), NSTR("One"), list)));
    EXPECT_EQ(text(list->storedScannerByUid(NSTR("G1"))->emptyStateForm(NSTR(""), 0)->message()),
        "There are no computers in this group yet.");
    EXPECT_EQ(
        text(list->allServersScanner()->emptyStateForm(NSTR(""), 0)->kind()), "kNetScannerFormStoredMainNoComputers");
    EXPECT_FALSE(list->categoryHasServers(NSTR("__allServers__")));
}

TEST_F(ServerListTest, GroupScanResultsAttachToTheirComputersAndAStartClearsThem)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1"])"), vnc("B", "Beta", "10.0.0.2", R"(["G1"])"),
             vnc("C", "Gamma", "10.0.0.3", R"(["G1"])"),
             vnc("K", "Agent", "m1.cloud.zevolan", R"(["G1"])", R"(, "agent.useAgentKind": "agent.useCloud")") },
        { { "G1", "One" } });
    ZVServerList* list = start();
    NSmartPtr<ZVNetScannerStored> scanner = list->storedScannerByUid(NSTR("G1"));
    NSmartPtr<ZVServerInfo> agentRecord = record("m1.cloud.zevolan", "", "connectionTypeZVP", 0);
    // Both computers get a scan record before the scan starts, so that clearing one and keeping
    // the other can be told apart.
    stored("K")->setScannedServerInfo(agentRecord);
    stored("C")->setScannedServerInfo(record("10.0.0.3", "10.0.0.3", "connectionTypeVNC", 5900));

    // A start is reported before the change that it causes; at the end of a scan the order is
    // reversed, the change first and then the finish. Listeners can rely on the last results being
    // in place when they hear of the finish.
    scanner->handleEngineStarted(nullptr);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "scannerStarted:G1", "scannerServersChanged:G1" }));
    EXPECT_EQ(stored("C")->scannedServerInfo(), nullptr);
    EXPECT_EQ(stored("K")->scannedServerInfo(), agentRecord) << "agent computers keep theirs";

    m_recorder->events.clear();
    // A names no port and so uses 5900. The record with 5901 has the right address but must not
    // match, and it comes first in the array, so a match by address alone would be noticed. B
    // fails on the type instead: its record offers RDP, while B is a VNC computer.
    NSmartPtr<ZVServerInfo> wrongPort = record("10.0.0.1", "10.0.0.1", "connectionTypeVNC", 5901);
    NSmartPtr<ZVServerInfo> alpha = record("10.0.0.1", "10.0.0.1", "connectionTypeVNC", 5900);
    NSmartPtr<ZVServerInfo> rdpOnly = record("10.0.0.2", "10.0.0.2", "connectionTypeRDP", 3389);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    records->addObject(wrongPort);
    records->addObject(alpha);
    records->addObject(rdpOnly);
    list->onScannerServers(scanner, records);
    EXPECT_EQ(stored("A")->scannedServerInfo(), alpha);
    EXPECT_EQ(stored("B")->scannedServerInfo(), nullptr);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "scannerServersChanged:G1" }));

    m_recorder->events.clear();
    scanner->handleEngineFinished(nullptr);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "scannerServersChanged:G1", "scannerFinished:G1" }));
}

TEST_F(ServerListTest, NearbyResultsMatchStoredComputersAndTheLaterRecordWins)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1"])"), vnc("B", "Beta", "10.0.0.2", R"(["G2"])") },
        { { "G1", "One" }, { "G2", "Two" } });
    ZVServerList* list = start();
    // A cloud entry of machine m1 at the same address as A.
    NSmartPtr<ZVServerInfo> cloud = record("m1.cloud.zevolan", "", "connectionTypeZVP", 0);
    // Put straight into the stored array, so no scan and no sign-in are needed to have a cloud
    // entry for the machine.
    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(cloud, list);
    list->storedServers()->addObject(entry);

    // Three ways to reach a match: by address under another host name, by a host that is itself
    // the address, and by the machine's cloud host. The fourth record fits no stored computer.
    NSmartPtr<ZVServerInfo> first = record("alpha.local", "10.0.0.1", "connectionTypeVNC", 5900);
    NSmartPtr<ZVServerInfo> second = record("10.0.0.1", "", "connectionTypeVNC", 5900);
    NSmartPtr<ZVServerInfo> agent = record("m1.cloud.zevolan", "10.0.0.1", "connectionTypeVNC", 5900);
    NSmartPtr<ZVServerInfo> stranger = record("10.0.0.9", "10.0.0.9", "connectionTypeVNC", 5900);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    for (ZVServerInfo* info : { first.get(), second.get(), agent.get(), stranger.get() })
        records->addObject(info);
    list->onScannerServers(list->unifiedScanner(), records);

    // Reads the first connection only, which is enough because record() adds one. The match is
    // kept per connection and not per record, as one host can offer several.
    auto matched = [](ZVServerInfo* info) {
        return text(static_cast<ZVServerInfoConnection*>(info->connections()->rawObjectAtIndex(0))->matchedStoredUid());
    };
    EXPECT_EQ(matched(first), "A");
    EXPECT_EQ(matched(second), "A");
    EXPECT_EQ(matched(agent), text(entry->serverUid())) << "the machine uid wins over the address";
    EXPECT_EQ(matched(stranger), "(null)");
    // Matching has two sides. The connection of the agent record names the cloud entry, yet A
    // still receives the record, because its address fits as well. Each later record replaces the
    // one before it.
    EXPECT_EQ(stored("A")->scannedServerInfo(), agent) << "the last matching record stays";
    EXPECT_EQ(stored("B")->scannedServerInfo(), nullptr);
    std::vector<std::string> groups = m_recorder->groupEvents();
    // Three records touched A, but G1 is told once. G2 hears nothing, as no record fits B.
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "G1"), 1);
    EXPECT_EQ(std::count(groups.begin(), groups.end(), "G2"), 0);
    EXPECT_EQ(groups.back(), "__unifiedScanner__");
    EXPECT_EQ(list->unifiedScanner()->serverInfos()->count(), 4u);

    // A match that names a computer no longer stored counts as unmatched.
    auto* offer = static_cast<ZVServerInfoConnection*>(first->connections()->rawObjectAtIndex(0));
    EXPECT_EQ(text(list->matchedStoredServer(offer)->serverUid()), "A");
    // Takes A out behind the list's back, so the connection still carries the uid "A" while no
    // such computer is stored. The look-up has to go by the stored computers and not trust the
    // uid.
    list->storedServers()->removeObjectAtIndex(0);
    EXPECT_EQ(list->matchedStoredServer(offer), nullptr);
    // Puts the outdated uid back to show that removing another computer, B, is enough to clear it:
    // the removal runs the matching again for the nearby results kept in memory.
    offer->setMatchedStoredUid(NSTR("A"));
    list->removeServer(NSTR("B"));
    EXPECT_EQ(list->matchedStoredServer(offer), nullptr);
    EXPECT_EQ(text(offer->matchedStoredUid()), "(null)") << "the removal's nearby refresh re-matched it";

    // A nearby scan that starts empties the nearby results.
    list->unifiedScanner()->handleEngineStarted(nullptr);
    EXPECT_EQ(list->unifiedScanner()->serverInfos()->count(), 0u);
    list->storedServers()->removeAllObjects();
}

TEST_F(ServerListTest, SavingAComputerTakenFromTheNearbyListGivesTheNearbyEntryANewUid)
{
    ZVServerList* list = start();
    list->onScannerServers(
        list->unifiedScanner(), NArray::arrayWithObject(record("10.0.0.5", "10.0.0.5", "connectionTypeVNC", 5900)));
    NSmartPtr<NArray> nearby = list->unifiedScanner()->servers();
    ASSERT_EQ(nearby->count(), 1u);
    auto* entry = queryInterfaceAs<RFBServerSettings>(nearby->rawObjectAtIndex(0));
    // Kept as a separate string, because saving gives the entry another uid and the old value is
    // needed for the checks below.
    const std::string uid = text(entry->serverUid());
    ASSERT_EQ(list->findServerByUid(str(uid)).get(), entry);
    NSmartPtr<RFBServerSettings> saved = RFBServerSettings::copySettings(entry);
    // The copy carries the links to the scan result it came from. They are removed so that it is
    // saved as an ordinary computer.
    saved->setScannedServerInfo(nullptr);
    saved->setScannedServerInfoConnection(nullptr);
    EXPECT_EQ(sortedTexts(list->saveServer(saved)), (std::vector<std::string> { "__allServers__" }));
    // The saved computer keeps the uid, and the nearby entry gets a new one. If both kept it,
    // findServerByUid would have two candidates; here it must now return the stored computer.
    EXPECT_NE(text(entry->serverUid()), uid);
    EXPECT_EQ(list->findServerByUid(str(uid)).get(), list->storedServerByUid(str(uid)).get());
    EXPECT_NE(list->storedServerByUid(str(uid)), nullptr);
    EXPECT_EQ(list->nearbyServerByUid(str(uid)), nullptr);
    EXPECT_TRUE(fs::exists(m_root / "servers" / (uid + ".zvserver")));
}

TEST_F(ServerListTest, TheSharedListIsTheSettingsLibrarysServerList)
{
    NSmartPtr<ZVServerList> shared = ZVServerList::instance();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ZVServerList::instance(), shared);
    // The list is reached in two ways, by its own class and as the service that the settings
    // library asks for. Both must give the same object, or the two would work on different
    // computers.
    EXPECT_EQ(ZVServerListService::instance().get(), static_cast<ZVServerListService*>(shared.get()));
    EXPECT_EQ(shared->storage(), nullptr) << "no storage before start";
    ZVServerList* list = start();
    ASSERT_NE(list->storage(), nullptr);
    EXPECT_EQ(list->storage()->commonCredentialByUid(NSTR("none"), false), nullptr);
    // A cloud computer's connection settings, made on demand and not saved.
    auto connection = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5901, 0, 0);
    // The uid is put together from machine, protocol and port: "m1", "VNC" and 5901 give "m1 VNC
    // 5901". Its protocol part is also what the history test's uids carry.
    NSmartPtr<RFBServerSettings> made = list->cloudSubsettings(NSTR("m1"), connection);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text(made->serverUid()), "m1 VNC 5901");
    EXPECT_TRUE(made->boolForKey(NSTR("settings.isSubsetting")));
    EXPECT_EQ(made->port(), 5901);
    // The shared instance belongs to the process, so it is cleared here and does not reach into
    // the tests that run later.
    ZVServerListService::setInstance(nullptr);
}

TEST_F(ServerListTest, OnlyMulticastDnsNamesAreLearnedFromBonjour)
{
    ZVServerList* list = start();
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    // Two of the names qualify: "desk.local" and "Laptop.LOCAL.", so neither letter case nor a
    // closing dot matters. A plain address, other domains and the bare word "local" are left out.
    // "desk.local" comes twice, and the later address replaces the earlier one instead of joining
    // it.
    for (const auto& [host, address] : std::vector<std::pair<std::string, std::string>> { { "desk.local", "10.0.0.1" },
             { "Laptop.LOCAL.", "10.0.0.2" }, { "10.0.0.3", "10.0.0.3" }, { "www.example.com", "10.0.0.4" },
             { "local", "10.0.0.5" }, { "gateway.corp", "10.0.0.6" }, { "desk.local", "10.0.0.7" } })
        records->addObject(record(host, address, "connectionTypeVNC", 5900));
    list->rememberBonjourAddresses(records);
    NMutableDictionary* options = list->startOptions();
    EXPECT_EQ(texts(options->objectForKeyAs<NArray>(NSTR("desk.local"))), (std::vector<std::string> { "10.0.0.7" }));
    // The name is stored exactly as it was found, with its capitals and its dot, and has to be
    // looked up in that form.
    EXPECT_EQ(texts(options->objectForKeyAs<NArray>(NSTR("Laptop.LOCAL."))), (std::vector<std::string> { "10.0.0.2" }));
    EXPECT_EQ(options->count(), 2u);
    // One event for the whole call, not one for each name learned.
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "optionsChanged" }));

    // A record whose host is its address adds nothing but still tells the listeners.
    m_recorder->events.clear();
    list->rememberBonjourAddresses(NArray::arrayWithObject(record("10.0.0.8", "10.0.0.8", nullptr, 0)));
    EXPECT_EQ(options->count(), 2u);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "optionsChanged" }));
}

// The storage fires its file storage's events on other threads; the list hears them on the main one.
TEST_F(ServerListTest, StorageEventsFromAnotherThreadReachTheListOnTheMainThread)
{
    ZVServerList* list = start();
    ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
    // The lambda holds its own reference to the storage, so the object stays alive for as long as
    // the worker uses it.
    std::thread worker([storage = NSmartPtr<ZVServerStorage>(list->serverStorage())] {
        storage->fileStorageErrorListeners.invokeAll(storage, -5, NSTR("disk full"));
    });
    worker.join();
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    // The event waits in the main thread's run loop, so this thread has to run that loop itself.
    // Short turns of 0.05 seconds end soon after the event arrives, and the deadline keeps a lost
    // event from hanging the run. A steady clock is not moved by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_recorder->events.empty() && std::chrono::steady_clock::now() < deadline)
        loop->runForInterval(0.05);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "storageError:-5:disk full" }));
    EXPECT_TRUE(m_recorder->onMainThread);
}

TEST_F(ServerListTest, ItemAndKeychainEventsFromAnotherThreadAreHandledOnTheMainThread)
{
    seed({ vnc("A", "Alpha", "10.0.0.1", R"(["G1"])") }, { { "G1", "One" } });
    ZVServerList* list = start();
    std::filesystem::remove(m_root / "servers" / "A.zvserver");
    std::thread worker([storage = NSmartPtr<ZVServerStorage>(list->serverStorage())] {
        // The storage names the item by its file name, extension included, and the list has to
        // find the computer "A" from that.
        storage->itemRemovedListeners.invokeAll(storage, NSTR("A.zvserver"));
        storage->keychainItemChangedListeners.invokeAll(storage, NArray::emptyArray());
    });
    worker.join();
    // The worker has ended, but the main loop has not run yet, so the computer must still be
    // there. This is what proves that the change is made on the main thread.
    EXPECT_NE(list->storedServerByUid(NSTR("A")), nullptr) << "nothing happens off the main thread";
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (list->storedServerByUid(NSTR("A")) != nullptr && std::chrono::steady_clock::now() < deadline)
        loop->runForInterval(0.05);
    EXPECT_EQ(list->storedServerByUid(NSTR("A")), nullptr);
    // Only looks for the group's event among the others, since the two storage events may cause
    // further ones.
    EXPECT_NE(std::find(m_recorder->events.begin(), m_recorder->events.end(), "scannerServersChanged:G1"),
        m_recorder->events.end());
}

// Fills the list with six computers in memory, without files, and puts one view on it. The uids
// are single letters so that an order can be written as a word. The computers differ in protocol,
// address, user name, labels and scan result, which gives each sort key something to tell apart.
class ServerListViewTest : public ServerListTest {
protected:
    void SetUp() override
    {
        ServerListTest::SetUp();
        start();
        auto add = [this](const std::string& json, NSmartPtr<ZVServerInfo> scanned) {
            NSmartPtr<RFBServerSettings> item = computer(json);
            if (scanned != nullptr)
                item->setScannedServerInfo(scanned);
            m_list->storedServers()->addObject(item);
        };
        NSmartPtr<ZVServerInfo> offline = record("m9.cloud.zevolan", "", "connectionTypeVNC", 5900);
        NSmartPtr<ZVServerInfo> bare = record("10.0.0.9", "10.0.0.9", nullptr, 0);
        // A host that answered but offered no connection, which is a state of its own between
        // found and not found. The RDP computer Q gets it.
        bare->setReachable(true);
        add(vnc("P", "Delta", "10.0.0.10", "[]", R"(, "hostOS": "linux")"),
            record("10.0.0.10", "10.0.0.10", "connectionTypeVNC", 5900));
        add(R"({"connectionType": "connectionTypeRDP", "serverUid": "Q", "name": "alpha", "address": "10.0.0.9",
                "hostOS": "windows", "rdp.username": "zed"})",
            bare);
        add(R"({"connectionType": "connectionTypeRDP", "serverUid": "R", "name": "Alpha", "address": "host.example",
                "rdp.username": "amy"})",
            offline);
        add(vnc("S", "charlie", "10.0.0.1"), nullptr);
        add(vnc("T", "bravo", "m2.cloud.zevolan", "[]", R"(, "agent.useAgentKind": "agent.useCloud")"), nullptr);
        add(R"({"connectionType": "connectionTypeSSH", "serverUid": "H", "name": "shell", "address": "10.0.0.20"})",
            nullptr);
        // Made after the computers were added, because adding to the array directly fires no event
        // that would bring the view up to date. Tests that add or regroup computers later call
        // rebuildViews for the same reason.
        m_view = nMake<ZVServerListView>(m_list);
        m_view->m_viewChanged.add(m_recorder.get(), &Recorder::viewChanged);
    }

    void TearDown() override
    {
        // The view goes first, then the base class stops and releases the list. The base version
        // also needs the recorder, so it has to run last.
        m_view->m_viewChanged.removeTarget(m_recorder.get());
        m_view = nullptr;
        m_list->storedServers()->removeAllObjects();
        ServerListTest::TearDown();
    }

    // Fetched anew at each use and not kept in a variable across rebuildViews, which makes new
    // views.
    ZVNetScannerView* all() const { return m_view->viewForScanner(m_list->allServersScanner()); }

    // The view's order is that of its compare, and it shows exactly the computers matchesFilter keeps.
    void expectOrderedByCompare() const
    {
        NMutableArray* items = all()->items();
        // Checks neighbours with the view's own compare, so it finds a sorted order that was made
        // by other rules than compare, for instance by precomputed keys. It does not say which
        // order is right; the tests with written orders do that.
        for (uint64_t i = 1; i < items->count(); ++i)
            EXPECT_LE(all()->compare(items->rawObjectAtIndex(i - 1), items->rawObjectAtIndex(i)), 0) << i;
        uint64_t kept = 0;
        NMutableArray* computers = m_list->storedServers();
        for (uint64_t i = 0; i < computers->count(); ++i)
            kept += all()->matchesFilter(computers->rawObjectAtIndex(i)) ? 1 : 0;
        EXPECT_EQ(kept, items->count());
    }

    // Joins the uids without a separator, which is readable only as long as each uid is one
    // letter.
    std::string order() const
    {
        std::string out;
        for (const std::string& uid : uidsOf(all()->items()))
            out += uid;
        return out;
    }

    NSmartPtr<ZVServerListView> m_view;
};

TEST_F(ServerListViewTest, EachSortKeyOrdersBothWays)
{
    ASSERT_NE(all(), nullptr);
    EXPECT_EQ(m_view->views()->count(), 2u) << "the all-computers group and the nearby scanner";
    EXPECT_EQ(order(), "RQTSPH");
    struct Case {
        uint32_t key;
        std::string ascending;
        std::string descending;
    };
    // Ties: key 0 by kind and address (a host name before an IPv4 address), key 1 by name, keys 2
    // and 3 by status, key 5 keeps computers without a user name first in either direction.
    for (const Case& c : std::vector<Case> { { 0, "RQTSPH", "HPSTQR" }, { 1, "RSQPHT", "THPQSR" },
             { 2, "PQRTSH", "HSTRQP" }, { 3, "PQRTSH", "HSTRQP" }, { 5, "TSPHRQ", "HPSTQR" } }) {
        m_view->setSorting(c.key, false);
        EXPECT_EQ(order(), c.ascending) << "key " << c.key;
        expectOrderedByCompare();
        m_view->setSorting(c.key, true);
        EXPECT_EQ(order(), c.descending) << "key " << c.key << " descending";
        expectOrderedByCompare();
    }
    // Key 4: the labels' text, then status.
    m_view->setSorting(4, false);
    expectOrderedByCompare();
    std::string labels = order();
    // T and H are taken out before the comparison, so only the order of the other four is fixed
    // here. The check above has already covered all six against compare.
    labels.erase(
        std::remove_if(labels.begin(), labels.end(), [](char c) { return c == 'T' || c == 'H'; }), labels.end());
    EXPECT_EQ(labels, "QRPS");
    // A key past the table makes every pair equal.
    m_view->setSorting(6, false);
    NMutableArray* items = all()->items();
    // Goes through every pair in both directions and each computer with itself, so a compare that
    // favoured one side would be noticed.
    for (uint64_t i = 0; i < items->count(); ++i)
        for (uint64_t j = 0; j < items->count(); ++j)
            EXPECT_EQ(all()->compare(items->rawObjectAtIndex(i), items->rawObjectAtIndex(j)), 0);
}

TEST_F(ServerListViewTest, SortingThatChangesNothingFiresNothing)
{
    // Key 0 ascending is what a new view starts with, so this sets what is already set. The second
    // call really changes the order and is reported for the all-computers view alone.
    m_view->setSorting(0, false);
    EXPECT_TRUE(m_recorder->events.empty());
    m_view->setSorting(2, false);
    EXPECT_EQ(m_recorder->events, (std::vector<std::string> { "viewChanged:__allServers__" }));
}

TEST_F(ServerListViewTest, FilterIsTrimmedMatchesAddressesAndNamesAndHidesOtherProtocols)
{
    m_view->setFilter(NSTR("  10.0.0.1 \t"));
    EXPECT_EQ(text(all()->filter()), "10.0.0.1");
    // The text is the whole address of S and the beginning of P's, which ends in 10. Q, ending in
    // 9, does not contain it.
    EXPECT_EQ(order(), "SP") << "part of an address matches";
    EXPECT_EQ(m_recorder->events,
        (std::vector<std::string> { "viewChanged:__allServers__", "viewChanged:__unifiedScanner__" }));
    m_recorder->events.clear();
    m_view->setFilter(NSTR("10.0.0.1"));
    EXPECT_TRUE(m_recorder->events.empty()) << "the same trimmed text changes nothing";

    // The cases build on each other's view, so the empty filter also shows that hidden computers
    // return. "shell" is the name of the SSH computer, which a filter hides although the name
    // fits; without a filter it is listed.
    for (const auto& [filter, expected] : std::vector<std::pair<const char*, std::string>> {
             { "ALPHA", "RQ" }, { "HOST.EX", "R" }, { "shell", "" }, { "", "RQTSPH" }, { "m2", "T" } }) {
        m_view->setFilter(str(filter));
        EXPECT_EQ(order(), expected) << filter;
        expectOrderedByCompare();
    }
    // Views made later get the stored text, blanks and all.
    m_view->setFilter(NSTR(" char "));
    m_view->rebuildViews();
    EXPECT_EQ(text(all()->filter()), " char ");
    EXPECT_EQ(order(), "");
}

// Writes into a vector owned by the test, so the pointer must be set before the listener is added,
// and the listener must be removed before the vector goes out of scope.
struct ViewListener final : public NObject {
    N_CLASS_NAME(ViewListener)
public:
    N_QUERY_INTERFACE(NObject)
    std::vector<std::string>* events = nullptr;
    void rebuilt(ZVServerListView*) { events->push_back("viewsRebuilt"); }
    void started(ZVServerListView*, ZVNetScannerView* view)
    {
        events->push_back("started:" + text(view->scanner()->uid()));
    }
    void finished(ZVServerListView*, ZVNetScannerView* view)
    {
        events->push_back("finished:" + text(view->scanner()->uid()));
    }
};

TEST_F(ServerListViewTest, ListEventsReachTheViewsOfTheirScanners)
{
    std::vector<std::string> events;
    auto listener = nMake<ViewListener>();
    listener->events = &events;
    m_view->m_viewsRebuilt.add(listener.get(), &ViewListener::rebuilt);
    m_view->m_viewScannerStarted.add(listener.get(), &ViewListener::started);
    m_view->m_viewScannerFinished.add(listener.get(), &ViewListener::finished);
    // Goes through the list, not the view: the list's event alone has to make the view rebuild.
    // The three views are the all-computers group, the nearby scanner and G7.
    m_list->addScanners(NArray::arrayWithObject(ZVNetScannerStored::create(NSTR("G7"), NSTR("Seven"), m_list)));
    EXPECT_EQ(events, (std::vector<std::string> { "viewsRebuilt" }));
    EXPECT_EQ(m_view->views()->count(), 3u);
    m_list->storedScannerByUid(NSTR("G7"))->handleEngineStarted(nullptr);
    m_list->storedScannerByUid(NSTR("G7"))->handleEngineFinished(nullptr);
    EXPECT_EQ(events, (std::vector<std::string> { "viewsRebuilt", "started:G7", "finished:G7" }));
    // A scanner without a view is only logged.
    NSmartPtr<ZVNetScannerStored> stray = ZVNetScannerStored::create(NSTR("G8"), NSTR("Eight"), m_list);
    m_view->onScannerStarted(m_list, stray);
    m_view->onScannerServersChanged(m_list, stray);
    EXPECT_EQ(events.size(), 3u);
    // Group views hold the group's members, once each.
    stored("P")->setCategories(array({ "G7" }));
    // The same group twice, to show that S is still listed once. S stands before P because its
    // address ends in 1 and P's in 10.
    stored("S")->setCategories(array({ "G7", "G7" }));
    m_view->rebuildViews();
    EXPECT_EQ(uidsOf(m_view->viewForScanner(m_list->storedScannerByUid(NSTR("G7")))->items()),
        (std::vector<std::string> { "S", "P" }));
    // The view lives on until TearDown, but the vector that the listener writes to ends with this
    // test, so the listener is taken off here.
    m_view->m_viewsRebuilt.removeTarget(listener.get());
    m_view->m_viewScannerStarted.removeTarget(listener.get());
    m_view->m_viewScannerFinished.removeTarget(listener.get());
}

TEST_F(ServerListViewTest, NamesOutsideASCIIOrderAsCompareOrdersThem)
{
    int n = 0;
    // Names whose letters change length or form when case is ignored, such as the sharp s beside
    // "SS" and the dotted capital I. All seven share one address, so under key 1 it is the name
    // that has to separate them. No fixed order is written down; the sorted list only has to agree
    // with compare.
    for (const char* name :
        { "stra\u00dfe", "STRASSE", "\u00c4rger", "\u00e4rger", "Zed", "\u0130stanbul", "istanbul" })
        m_list->storedServers()->addObject(
            computer(vnc(std::string("X").append(std::to_string(n++)), name, "10.2.0.1")));
    m_view->rebuildViews();
    for (uint32_t key : { 0u, 1u }) {
        for (bool descending : { false, true }) {
            m_view->setSorting(key, descending);
            expectOrderedByCompare();
        }
    }
    m_view->setFilter(NSTR("\u00c4R"));
    expectOrderedByCompare();
    // The filter is in capitals and finds both spellings of the name, so case is ignored beyond
    // ASCII as well.
    EXPECT_EQ(all()->items()->count(), 2u);
}

} // namespace
