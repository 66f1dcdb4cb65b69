// The server actions over the application controller and a real server list: the actions offered for
// stored, scanned and cloud computers under each permission, their names, performing each action with
// and without its inputs (and against the account's permissions), and the menu action controller's ids.
#include "app/actions/ServerActions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/actions/ZVActionsController.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/webapi/ZVServerListModel.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"
#include "tests/app/NamedActionsViewer.h"
#include "tests/app/SessionFakes.h"

using namespace sessiontest;

namespace {

using Lines = std::vector<std::string>;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

NAppSettings* app()
{
    return NAppSettings::shared().get();
}

std::string textOf(const NObject* value)
{
    if (value == nullptr)
        return "-";
    if (auto* string = queryInterfaceAs<NString>(value))
        return string->stdString();
    if (auto* array = queryInterfaceAs<NArray>(value)) {
        std::string out;
        for (uint64_t i = 0; i < array->count(); ++i)
            out += (i > 0 ? "," : "") + textOf(array->rawObjectAtIndex(i));
        return out;
    }
    if (auto* number = queryInterfaceAs<NNumber>(value))
        return std::to_string(number->int64Value());
    return value->description()->stdString();
}

// The warnings and user-action lines of the actions, and the dispatcher's machine connections.
class ActionsLog final : public NLoggerOutput {
public:
    ActionsLog()
        : NLoggerOutput(kNLogDebug)
    {
    }
    void write(const NLogEntry& entry) override
    {
        const std::string tag = entry.tag != nullptr ? entry.tag : "";
        if (tag == "ServerActions" || (tag == "Actions" && entry.level <= kNLogInfo))
            lines.push_back(entry.messageUTF8());
        if (tag == "Dispatcher" && entry.messageUTF8().rfind("QC: ", 0) == 0)
            lines.push_back(entry.messageUTF8());
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    Lines lines;
};

// Each call with its arguments, as one line.
class RecordingMainWindow final : public ZVMainWindowCommands {
    N_CLASS_NAME(RecordingMainWindow)
public:
    N_QUERY_INTERFACE(ZVMainWindowCommands)

    void activate() override { calls.push_back("activate"); }
    void openChat(const NString* machine) override { calls.push_back("openChat " + textOf(machine)); }
    void openHubPage(const NString* machine, const NString* path) override
    {
        calls.push_back("openHubPage " + textOf(machine) + " " + textOf(path));
    }
    void duplicateServer(ZVCommonSettings* settings) override
    {
        calls.push_back("duplicateServer " + textOf(settings->serverUid()));
    }
    void editServerSettings(ZVCommonSettings* settings) override
    {
        calls.push_back("editServerSettings " + textOf(settings->serverUid()));
    }
    void removeServers(NArray* uids) override { calls.push_back("removeServers " + textOf(uids)); }
    void removeServersFromGroup(NArray* uids) override { calls.push_back("removeServersFromGroup " + textOf(uids)); }
    void makeNewConnection(RFBServerSettings* settings) override
    {
        calls.push_back("makeNewConnection " + textOf(settings->serverUid()));
    }
    void addGroup() override { calls.push_back("addGroup"); }
    void showCloudLogin() override { calls.push_back("showCloudLogin"); }
    void newServer(const NString* type) override { calls.push_back("newServer " + textOf(type)); }
    void renameSelectedServer() override { calls.push_back("renameSelectedServer"); }
    void editSelectedServer() override { calls.push_back("editSelectedServer"); }
    void renameSelectedScanner() override { calls.push_back("renameSelectedScanner"); }
    void importFiles() override { calls.push_back("importFiles"); }
    void searchServers() override { calls.push_back("searchServers"); }
    void choosePlaybackRecording() override { calls.push_back("choosePlaybackRecording"); }
    void importLegacyStorage() override { calls.push_back("importLegacyStorage"); }
    void showChatWindow() override { calls.push_back("showChatWindow"); }

    Lines calls;
};

class RecordingPlatform final : public ZVActionsPlatform {
    N_CLASS_NAME(RecordingPlatform)
public:
    N_QUERY_INTERFACE(ZVActionsPlatform)

    void showAboutPanel() override { calls.push_back("showAboutPanel"); }
    void openURL(const NString* address) override { calls.push_back("openURL " + textOf(address)); }
    void checkForUpdates() override { calls.push_back("checkForUpdates"); }
    NSmartPtr<ZVViewer> keyWindowViewer() override { return viewer; }

    Lines calls;
    NSmartPtr<ZVViewer> viewer;
};

class RecordingSupervisor final : public ZVFileTransferSupervisor {
    N_CLASS_NAME(RecordingSupervisor)
public:
    N_QUERY_INTERFACE(ZVFileTransferSupervisor)
    void reveal(int) override { }
    void showWindow() override { ++windows; }
    int windows = 0;
};

// The preferences window the settings controller shows.
class RecordingPreferences final : public NObject, public MZVAppSettingsWindow {
    N_CLASS_NAME(RecordingPreferences)
public:
    N_QUERY_INTERFACE(NObject, MZVAppSettingsWindow)
    void showWithKeyMapperProfile(NString*) override { ++shown; }
    void selectSSHTunnelsPane() override { }
    void selectRDGatewaysPane() override { }
    void selectCommonCredsPane() override { }
    void cleanup() override { }
    int shown = 0;
};

// An action in one line: the id, then "@serverUID", "(protocolName)", "m=machineUID", "uids=..." and
// "menu" for the parameters that are present.
std::string describe(const NObject* object)
{
    auto* action = queryInterfaceAs<ZVServerAction>(object);
    if (action == nullptr)
        return "?";
    std::string line = action->actionId()->stdString();
    NDictionary* p = action->parameters();
    if (auto uid = p->objectForKey(NSTR("serverUID")))
        line += " @" + textOf(uid);
    if (auto protocol = p->objectForKey(NSTR("protocolName")))
        line += " (" + textOf(protocol) + ")";
    if (auto machine = p->objectForKey(NSTR("machineUID")))
        line += " m=" + textOf(machine);
    if (auto uids = p->objectForKey(NSTR("serverUIDs")))
        line += " uids=" + textOf(uids);
    if (p->boolForKey(NSTR("isMenuOnly")))
        line += " menu";
    return line;
}

Lines describeAll(const NArray* actions)
{
    Lines out;
    for (uint64_t i = 0; actions != nullptr && i < actions->count(); ++i)
        out.push_back(describe(actions->rawObjectAtIndex(i)));
    return out;
}

NSmartPtr<NArray> uids(std::initializer_list<std::string> values)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const std::string& value : values)
        out->addObject(text(value));
    return out;
}

NSmartPtr<ZVServerAction> action(const std::string& id, const std::string& parametersJSON = "{}")
{
    NSmartPtr<NDictionary> parameters = NJSON::objectFromString(text(parametersJSON)).as<NDictionary>();
    EXPECT_NE(parameters, nullptr) << parametersJSON;
    return nMake<ZVServerAction>(text(id), parameters);
}

ZVAccountPermissions without(bool ZVAccountPermissions::*denied)
{
    ZVAccountPermissions can = ZVAccountPermissions::allGranted();
    can.*denied = false;
    return can;
}

// An Apple computer with every service, allowing reports and actions, and one with only RDP.
const char* kMachines = R"([
  {"machineuid": "M1", "name": "Studio", "os": "Mac OS X 14.2", "is_online": true,
   "services": [{"name": "rdp", "port": 3389}, {"name": "vnc", "port": 5900}, {"name": "zvp"}, {"name": "zvp_ft"}],
   "capabilities": ["chat"], "permissions": {"allow_system_reporting": true, "allow_system_actions": true},
   "groups": ["G1"]},
  {"machineuid": "M2", "name": "Tower", "os": "Microsoft Windows 11", "services": [{"name": "rdp", "port": 3389}]}
])";

class ServerActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeConnection::registerOnce();
        char scratch[] = "/tmp/zv-actions-XXXXXX";
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        folder = scratch;
        ZVDispatcher::setDataFolder(text(folder));
        keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, keychain);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
        for (const char* key : { "kZVSettingsKeyDefaultConnectionMode", "mac.serverListMode", "mac.serversSortType",
                 "mac.showScannerList", "isShowingOSColumn", "isShowingUsernameColumn", "isShowingProtocolsColumn",
                 "feedbackURL", "supportURL", "twitterURL", "facebookURL" })
            app()->removeObjectForKey(text(key));
        ZVAppSettingsController::registerDefaults();
        app()->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
        ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
        static NSmartPtr<ActionsLog> shared = [] {
            auto output = nMake<ActionsLog>();
            (void)NLogger::shared()->addOutput(output.get());
            return output;
        }();
        log = shared;
        log->lines.clear();
        dispatcher = nMake<ZVDispatcher>();
        dispatcher->setScannersEnabled(false);
        const char* arguments[] = { "zevolan" };
        dispatcher->init(1, arguments);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVDispatcher::kClassName, dispatcher);
        if (list()->gsConnection() != nullptr)
            list()->gsConnection()->stop();
        window = nMake<RecordingMainWindow>();
        platform = nMake<RecordingPlatform>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowCommands::kClassName, window);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVActionsPlatform::kClassName, platform);
        takeEvents();
    }
    void TearDown() override
    {
        dispatcher->terminate();
        drain();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVDispatcher::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowCommands::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVActionsPlatform::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nullptr);
        dispatcher = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        takeEvents();
    }

    ZVServerList* list() { return dispatcher->serverList(); }

    NSmartPtr<RFBServerSettings> stored(const char* type, const char* name, const char* uid,
        std::initializer_list<std::pair<const char*, const char*>> values = {})
    {
        NSmartPtr<RFBServerSettings> settings
            = RFBServerSettings::createForConnectionType(text(type), text(name), NSTR("fake"), nullptr);
        settings->setServerUid(text(uid));
        for (const auto& [key, value] : values)
            settings->setValueForKey(text(value), text(key));
        list()->saveServer(settings);
        return settings;
    }

    // The cloud entries of kMachines; "uidM1" and "uidM2".
    void listMachines(const char* machines = kMachines)
    {
        NSmartPtr<NArray> parsed = NJSON::objectFromString(text(machines)).as<NArray>();
        list()->onCloudMachineList(nullptr, true, ZVNetScannerInet::parseMachines(parsed));
        ASSERT_NE(list()->cloudServerByMachineUid(NSTR("M1")), nullptr);
    }

    // A computer the nearby scanner found, matched with a stored one; its serverUid.
    std::string scannedCopyOf(const char* storedUid)
    {
        auto record = nMake<ZVServerInfo>(NSTR("found-desk"), NSTR("10.0.0.7"));
        record->addVNCConnection(5900, 3, 8);
        auto* offer = queryInterfaceAs<ZVServerInfoConnection>(record->connections()->rawObjectAtIndex(0));
        offer->setMatchedStoredUid(text(storedUid));
        list()->unifiedScanner()->setServerInfos(NArray::arrayWithObject(record.get()));
        NSmartPtr<NArray> nearby = list()->unifiedScanner()->servers();
        EXPECT_EQ(nearby->count(), 1u);
        return nearby->objectAtIndex(0).as<ZVCommonSettings>()->serverUid()->stdString();
    }

    Lines offered(std::initializer_list<std::string> selection, bool allServers = true,
        const ZVAccountPermissions& can = ZVAccountPermissions::allGranted())
    {
        return describeAll(ServerActions::actionsForServers(uids(selection), allServers, can));
    }

    // Opens a session to the stored computer so that it counts as connected.
    void connect(RFBServerSettings* settings)
    {
        dispatcher->connectToServer(settings, false, false, false);
        ASSERT_TRUE(dispatcher->isConnected(settings->serverUid()));
    }

    uint32_t lastRecordFlags()
    {
        NArray* records = dispatcher->connections();
        return records->objectAtIndex(records->count() - 1).as<ZVConnection>()->flags();
    }

    std::string folder;
    NSmartPtr<NKeychainMemory> keychain;
    NSmartPtr<ActionsLog> log;
    NSmartPtr<ZVDispatcher> dispatcher;
    NSmartPtr<RecordingMainWindow> window;
    NSmartPtr<RecordingPlatform> platform;
};

// ---- the model

TEST(ServerActionModel, NamesAndDescriptions)
{
    struct Case {
        const char* id;
        const char* parameters;
        const char* name;
    };
    for (const Case& c : { Case { "curtain", R"({"protocolName": "Screen Sharing"})", "Curtain (Screen Sharing)" },
             Case { "observe", "{}", "Observe" }, Case { "control", R"({"protocolName": "RDP"})", "Control (RDP)" },
             Case { "chat", R"({"protocolName": "Screen Sharing"})", "Chat" }, Case { "edit", "{}", "Edit..." },
             Case { "removeFromCloud", "{}", "Remove from console" }, Case { "hubLaunchApps", "{}", "Start apps" },
             Case { "makeNewConnection", "{}", "Make new connection" }, Case { "_flex", "{}", "_flex" },
             Case { "somethingElse", "{}", "somethingElse" } })
        EXPECT_EQ(ServerActions::actionName(action(c.id, c.parameters))->stdString(), c.name) << c.id;

    EXPECT_EQ(nMake<ZVServerAction>(NSTR("chat"), nullptr)->description()->stdString(), "\n<ZVServerAction: chat>");
    NSmartPtr<NString> described = action("edit", R"({"machineUID": "M1"})")->description();
    EXPECT_EQ(described->stdString().rfind("\n<ZVServerAction: edit; ", 0), 0u);
    EXPECT_NE(described->stdString().find("M1"), std::string::npos);
}

TEST(ServerActionModel, AddActionLetsTheParametersWin)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(NSTR("from-parameters"), NSTR("serverUID"));
    parameters->setObject(NNumber::numberWithBool(true), NSTR("isMenuOnly"));
    ServerActions::addAction(list, NSTR("edit"), NSTR("given"), parameters);
    ServerActions::addAction(list, NSTR("_flex"), nullptr, nullptr);
    ServerActions::addAction(list, NSTR("control"), NSTR("given"), nullptr);
    EXPECT_EQ(describeAll(list), (Lines { "edit @from-parameters menu", "_flex", "control @given" }));
    // Every action carries a dictionary, empty where nothing was given.
    EXPECT_EQ(list->objectAtIndex(1).as<ZVServerAction>()->parameters()->count(), 0u);
}

TEST(ServerActionModel, PermissionsOfNoGatewayAreDenied)
{
    const ZVAccountPermissions none = ZVAccountPermissions::of(nullptr);
    EXPECT_FALSE(none.editGroups || none.editMachines || none.remoteControl || none.viewReports || none.chat
        || none.systemActions);
}

// ---- which actions are offered

TEST_F(ServerActionsTest, StoredComputersOfferTheirConnectItemsAndEditRows)
{
    stored("connectionTypeVNC", "Linux box", "vnc1");
    stored("connectionTypeVNC", "Mac", "mac1", { { "serverType", "apple" } });
    stored("connectionTypeRDP", "Windows", "rdp1");
    stored("connectionTypeZVP", "Own Mac", "zvp1", { { "hostOS", "macosx" } });
    stored("connectionTypeZVP", "Own Linux", "zvp2", { { "hostOS", "linux" } });

    EXPECT_EQ(offered({ "vnc1" }),
        (Lines { "control @vnc1 (VNC)", "observe @vnc1 (VNC)", "edit @vnc1", "_flex", "_separator menu",
            "edit @vnc1 menu", "duplicate @vnc1 menu", "remove @vnc1 uids=vnc1 menu" }));
    EXPECT_EQ(offered({ "mac1" }, false),
        (Lines { "control @mac1 (Screen Sharing)", "curtain @mac1 (Screen Sharing)", "observe @mac1 (Screen Sharing)",
            "edit @mac1", "_flex", "_separator menu", "edit @mac1 menu", "duplicate @mac1 menu",
            "removeFromGroup @mac1 uids=mac1 menu" }));
    EXPECT_EQ(offered({ "rdp1" }),
        (Lines { "control @rdp1 (RDP)", "edit @rdp1", "_flex", "_separator menu", "edit @rdp1 menu",
            "duplicate @rdp1 menu", "remove @rdp1 uids=rdp1 menu" }));
    EXPECT_EQ(offered({ "zvp1" }),
        (Lines { "control @zvp1 (OMRA)", "curtain @zvp1 (OMRA)", "observe @zvp1 (OMRA)", "fileTransfer @zvp1",
            "edit @zvp1", "_flex", "_separator menu", "edit @zvp1 menu", "duplicate @zvp1 menu",
            "remove @zvp1 uids=zvp1 menu" }));
    EXPECT_EQ(offered({ "zvp2" })[1], "observe @zvp2 (OMRA)");
    // Nothing for no selection or a computer nobody knows.
    EXPECT_TRUE(offered({}).empty());
    EXPECT_TRUE(offered({ "nobody" }).empty());
    EXPECT_EQ(ServerActions::actionsForServers(nullptr, true)->count(), 0u);
}

TEST_F(ServerActionsTest, AConnectedComputerIsNotEditable)
{
    connect(stored("connectionTypeVNC", "Linux box", "vnc1"));
    connect(stored("connectionTypeVNC", "Mac", "mac1", { { "serverType", "apple" } }));
    EXPECT_EQ(offered({ "vnc1" }), (Lines { "control @vnc1 (VNC)", "observe @vnc1 (VNC)", "_flex" }));
    EXPECT_EQ(offered({ "mac1" }),
        (Lines { "control @mac1 (Screen Sharing)", "curtain @mac1 (Screen Sharing)", "observe @mac1 (Screen Sharing)",
            "_flex" }));
}

TEST_F(ServerActionsTest, AScannedCopyOffersTheStoredComputerAndANewConnection)
{
    stored("connectionTypeVNC", "Desk", "desk1");
    const std::string copy = scannedCopyOf("desk1");
    EXPECT_EQ(offered({ copy }),
        (Lines { "control @desk1 (VNC)", "observe @desk1 (VNC)", "_flex", "_separator menu",
            "makeNewConnection @" + copy + " menu" }));
    // A match that is no longer stored leaves the found computer as it is.
    const std::string orphan = scannedCopyOf("gone");
    EXPECT_EQ(
        offered({ orphan }), (Lines { "control @" + orphan + " (VNC)", "observe @" + orphan + " (VNC)", "_flex" }));
}

TEST_F(ServerActionsTest, SeveralComputersOfferMultiViewAndRemovalWhenAllAreStored)
{
    stored("connectionTypeVNC", "One", "one");
    stored("connectionTypeRDP", "Two", "two");
    listMachines();
    EXPECT_EQ(offered({ "one", "two" }), (Lines { "multiView uids=one,two", "remove uids=one,two menu" }));
    EXPECT_EQ(
        offered({ "one", "two" }, false), (Lines { "multiView uids=one,two", "removeFromGroup uids=one,two menu" }));
    EXPECT_EQ(offered({ "one", "nobody" }), (Lines { "multiView uids=one,nobody" }));
    EXPECT_EQ(offered({ "one", "uidM1" }, false),
        (Lines { "multiView uids=one,uidM1", "removeFromGroup uids=one,uidM1 menu" }));
    EXPECT_EQ(offered({ "one", "uidM1" }, false, without(&ZVAccountPermissions::editGroups)),
        (Lines { "multiView uids=one,uidM1" }));
}

TEST_F(ServerActionsTest, CloudEntriesOfferWhatTheirServicesAndPermissionsAllow)
{
    listMachines();
    const ZVAccountPermissions all = ZVAccountPermissions::allGranted();
    // Own protocol, then VNC, then RDP, whatever the record's order.
    const Lines got = offered({ "uidM1" }, false, all);
    EXPECT_EQ(got,
        (Lines { "control @M1 OMRA", "observe @M1 OMRA", "control @M1 VNC (VNC)", "observe @M1 VNC (VNC)",
            "control @M1 RDP (RDP)", "chat m=M1", "fileTransfer @M1 OMRA", "hubReports m=M1", "hubActions m=M1",
            "edit m=M1", "_flex", "_separator menu", "edit m=M1 menu", "removeFromGroup uids=uidM1 menu" }));
    EXPECT_EQ(offered({ "uidM1" }, true, all).back(), "removeFromCloud uids=uidM1 menu");
    // A Windows machine with RDP only, which allows neither reports nor actions nor chat.
    EXPECT_EQ(offered({ "uidM2" }, true, all),
        (Lines { "control @M2 RDP (RDP)", "edit m=M2", "_flex", "_separator menu", "edit m=M2 menu",
            "removeFromCloud uids=uidM2 menu" }));

    struct Case {
        bool ZVAccountPermissions::*denied;
        Lines missing;
    };
    for (const Case& c : { Case { &ZVAccountPermissions::remoteControl, { "control", "observe", "fileTransfer" } },
             Case { &ZVAccountPermissions::chat, { "chat" } },
             Case { &ZVAccountPermissions::viewReports, { "hubReports" } },
             Case { &ZVAccountPermissions::systemActions, { "hubActions" } },
             Case { &ZVAccountPermissions::editMachines, { "edit" } },
             Case { &ZVAccountPermissions::editGroups, { "removeFromGroup" } } }) {
        Lines reduced = offered({ "uidM1" }, false, without(c.denied));
        for (const std::string& line : got) {
            const std::string id = line.substr(0, line.find(' '));
            const bool gone = std::find(c.missing.begin(), c.missing.end(), id) != c.missing.end();
            EXPECT_EQ(std::find(reduced.begin(), reduced.end(), line) == reduced.end(), gone)
                << line << " with " << c.missing[0] << " denied";
        }
    }
    // The policy that forbids agent features takes the chat away whatever the account says.
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(false);
    Lines noAgent = offered({ "uidM1" }, false, all);
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
    EXPECT_EQ(std::find(noAgent.begin(), noAgent.end(), "chat m=M1"), noAgent.end());
    // Without a gateway connection nothing of the account is allowed.
    EXPECT_EQ(offered({ "uidM1" }, false, ZVAccountPermissions::of(nullptr)), (Lines { "_flex", "_separator menu" }));
}

TEST_F(ServerActionsTest, CloudEntryWithoutAScannedRecordOffersNoCloudFeatures)
{
    listMachines();
    NSmartPtr<ZVCloudSettings> entry = list()->cloudServerByMachineUid(NSTR("M1"));
    entry->setScannedServerInfo(nullptr);
    Lines got = offered({ "uidM1" }, false);
    // The VNC and RDP connections need no record; the own protocol's items and rows 1 to 4 do.
    Lines ids;
    for (const std::string& line : got)
        ids.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(
        ids, (Lines { "control", "observe", "control", "edit", "_flex", "_separator", "edit", "removeFromGroup" }));
}

TEST_F(ServerActionsTest, TheAccountPermissionsAreReadFromTheGateway)
{
    // A gateway connection whose login carried no permission list allows everything.
    ASSERT_NE(list()->gsConnection(), nullptr);
    const ZVAccountPermissions can = ServerActions::accountPermissions();
    EXPECT_TRUE(
        can.editGroups && can.editMachines && can.remoteControl && can.viewReports && can.chat && can.systemActions);
}

// ---- performing

TEST_F(ServerActionsTest, ConnectActionsOpenSessionsWithTheirFlags)
{
    stored("connectionTypeVNC", "Mac", "mac1", { { "serverType", "apple" } });
    stored("connectionTypeVNC", "Linux", "vnc1");
    stored("connectionTypeVNC", "Other", "vnc2");
    const ZVAccountPermissions all = ZVAccountPermissions::allGranted();
    ServerActions::performAction(action("observe", R"({"serverUID": "vnc1"})"), all);
    EXPECT_EQ(lastRecordFlags() & (kZVConnectionFlagObserve | kZVConnectionFlagCurtain), kZVConnectionFlagObserve);
    ServerActions::performAction(action("curtain", R"({"serverUID": "mac1"})"), all);
    EXPECT_EQ(lastRecordFlags() & (kZVConnectionFlagObserve | kZVConnectionFlagCurtain), kZVConnectionFlagCurtain);
    ServerActions::performAction(action("control", R"({"serverUID": "vnc2"})"), all);
    EXPECT_EQ(lastRecordFlags() & (kZVConnectionFlagObserve | kZVConnectionFlagCurtain), 0u);
    EXPECT_EQ(dispatcher->connections()->count(), 3u);
    EXPECT_TRUE(log->has("action: observe: vnc1."));
    EXPECT_TRUE(log->has("action: curtain: mac1."));
    EXPECT_TRUE(log->has("action: control: vnc2."));
    ServerActions::performAction(action("fileTransfer", R"({"serverUID": "vnc1"})"), all);
    EXPECT_EQ(lastRecordFlags() & kZVConnectionFlagFileTransferOnly, kZVConnectionFlagFileTransferOnly);
}

TEST_F(ServerActionsTest, MissingInputsAreWarnedAndDropped)
{
    listMachines();
    struct Case {
        const char* id;
        const char* parameters;
        const char* warning; // null: nothing but the performing line
    };
    for (const Case& c : { Case { "observe", R"({"machineUID": "X9"})", "server action: observe: no settings." },
             Case { "curtain", "{}", "server action: curtain: no settings." },
             Case { "duplicate", R"({"serverUID": "nobody"})", "server action: duplicate: no settings." },
             Case { "control", "{}", "server action: control: no settings." },
             Case { "control", R"({"serverUID": "uidM1"})", "server action: control: no rfb settings." },
             Case { "multiView", "{}", "server action: multiView: no server UIDs." },
             Case { "remove", R"({"serverUIDs": "not-an-array"})", "server action: remove: no server UIDs." },
             Case { "removeFromGroup", "{}", "server action: removeFromGroup: no server UIDs." },
             Case { "removeFromCloud", "{}", "server action: removeFromCloud: no server UIDs." },
             Case { "chat", R"({"serverUID": "nobody"})", "server action: chat: no cloud settings." },
             Case { "hubReports", "{}", "server action: hubReports: no cloud settings." },
             Case { "hubActions", R"({"machineUID": "X9"})", "server action: hubActions: no cloud settings." },
             Case { "hubLaunchApps", "{}", "server action: hubLaunchApps: no cloud settings." },
             Case { "fileTransfer", "{}", "server action: fileTransfer: no rfb settings." },
             Case { "makeNewConnection", R"({"serverUID": "uidM1"})",
                 "server action: makeNewConnection: no rfb settings." },
             Case { "makeNewConnection", "{}", nullptr }, Case { "edit", "{}", nullptr },
             Case { "noSuchAction", R"({"serverUID": "uidM1"})", nullptr } }) {
        log->lines.clear();
        ServerActions::performAction(action(c.id, c.parameters), ZVAccountPermissions::allGranted());
        ASSERT_FALSE(log->lines.empty()) << c.id;
        EXPECT_EQ(log->lines[0].rfind("action: performing action: \n<ZVServerAction: " + std::string(c.id), 0), 0u)
            << log->lines[0];
        if (c.warning != nullptr)
            EXPECT_EQ(log->lines, (Lines { log->lines[0], c.warning })) << c.id;
        else
            EXPECT_EQ(log->lines.size(), 1u) << c.id << ": " << ::testing::PrintToString(log->lines);
    }
    // An action built without parameters is named and refused, not followed into a crash.
    auto bare = nMake<ZVServerAction>(NSTR("control"), nullptr);
    EXPECT_EQ(ServerActions::actionName(bare)->stdString(), "Control");
    log->lines.clear();
    ServerActions::performAction(bare, ZVAccountPermissions::allGranted());
    EXPECT_TRUE(log->has("server action: control: no parameters."));
    EXPECT_TRUE(window->calls.empty()) << ::testing::PrintToString(window->calls);
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

TEST_F(ServerActionsTest, WindowActionsReachTheMainWindow)
{
    stored("connectionTypeVNC", "Desk", "desk1");
    listMachines();
    const std::string subsetting = list()
                                       ->cloudServerByMachineUid(NSTR("M1"))
                                       ->connectionSettingsList()
                                       ->objectAtIndex(0)
                                       .as<RFBServerSettings>()
                                       ->serverUid()
                                       ->stdString();
    const ZVAccountPermissions all = ZVAccountPermissions::allGranted();
    for (const auto& [id, parameters] : std::vector<std::pair<std::string, std::string>> {
             { "chat", R"({"machineUID": "M1"})" }, { "hubReports", R"({"machineUID": "M1"})" },
             { "hubActions", R"({"machineUID": "M1"})" }, { "hubLaunchApps", R"({"machineUID": "M1"})" },
             { "duplicate", R"({"serverUID": "desk1"})" }, { "edit", R"({"serverUID": "desk1"})" },
             { "edit", R"({"serverUID": ")" + subsetting + R"(", "machineUID": "M2"})" },
             { "edit", R"({"serverUID": ")" + subsetting + R"("})" }, { "remove", R"({"serverUIDs": ["desk1"]})" },
             { "removeFromCloud", R"({"serverUIDs": ["uidM1"]})" },
             { "removeFromGroup", R"({"serverUIDs": ["desk1", "uidM1"]})" },
             { "makeNewConnection", R"({"serverUID": "desk1"})" } })
        ServerActions::performAction(action(id, parameters), all);
    EXPECT_EQ(window->calls,
        (Lines { "openChat M1", "openHubPage M1 reports/overview", "openHubPage M1 manage/actions",
            "openHubPage M1 manage/launcher", "duplicateServer desk1", "editServerSettings desk1",
            "editServerSettings uidM2", "editServerSettings uidM1", "removeServers desk1", "removeServers uidM1",
            "removeServersFromGroup desk1,uidM1", "makeNewConnection desk1" }));
    EXPECT_TRUE(log->has("action: duplicate: desk1"));
}

TEST_F(ServerActionsTest, MultiViewCollectsTheKnownComputers)
{
    stored("connectionTypeVNC", "One", "one");
    ServerActions::performAction(
        action("multiView", R"({"serverUIDs": ["ghost1", "one", "ghost2"]})"), ZVAccountPermissions::allGranted());
    EXPECT_TRUE(log->has("not found settings for uid: [ghost1]."));
    EXPECT_TRUE(log->has("not found settings for uid: [ghost2]."));
    ASSERT_EQ(dispatcher->multiViewers()->count(), 1u);
    NArray* items = dispatcher->multiViewers()->objectAtIndex(0).as<ZVMultiViewerController>()->items();
    ASSERT_EQ(items->count(), 1u);
    EXPECT_EQ(items->objectAtIndex(0).as<ZVCommonSettings>()->serverUid()->stdString(), "one");
}

TEST_F(ServerActionsTest, MachineUidActionsConnectThroughTheCloud)
{
    const ZVAccountPermissions all = ZVAccountPermissions::allGranted();
    ServerActions::performAction(action("control", R"({"machineUID": "777"})"), all);
    ServerActions::performAction(action("fileTransfer", R"({"machineUID": "778"})"), all);
    EXPECT_TRUE(log->has("action: control (QC): 777"));
    EXPECT_TRUE(log->has("QC: connecting to server with machineUID: [777], isFT: 0."));
    EXPECT_TRUE(log->has("action: file transfer (QC): 778"));
    EXPECT_TRUE(log->has("QC: connecting to server with machineUID: [778], isFT: 1."));
}

TEST_F(ServerActionsTest, ActionsTheAccountDoesNotAllowAreRefusedWhoeverBuiltThem)
{
    stored("connectionTypeVNC", "Desk", "desk1");
    listMachines();
    NSmartPtr<ZVCloudSettings> entry = list()->cloudServerByMachineUid(NSTR("M1"));
    const std::string vnc
        = entry->connectionSettingsList()->objectAtIndex(1).as<RFBServerSettings>()->serverUid()->stdString();
    struct Case {
        const char* id;
        std::string parameters;
        bool ZVAccountPermissions::*denied;
    };
    for (const Case& c : {
             Case { "control", R"({"machineUID": "M1"})", &ZVAccountPermissions::remoteControl },
             Case { "control", R"({"serverUID": ")" + vnc + R"("})", &ZVAccountPermissions::remoteControl },
             Case { "observe", R"({"serverUID": ")" + vnc + R"("})", &ZVAccountPermissions::remoteControl },
             Case { "curtain", R"({"serverUID": ")" + vnc + R"("})", &ZVAccountPermissions::remoteControl },
             Case { "fileTransfer", R"({"machineUID": "M1"})", &ZVAccountPermissions::remoteControl },
             Case { "chat", R"({"machineUID": "M1"})", &ZVAccountPermissions::chat },
             Case { "hubReports", R"({"machineUID": "M1"})", &ZVAccountPermissions::viewReports },
             Case { "hubActions", R"({"machineUID": "M1"})", &ZVAccountPermissions::systemActions },
             Case { "hubLaunchApps", R"({"machineUID": "M1"})", &ZVAccountPermissions::systemActions },
             Case { "edit", R"({"machineUID": "M1"})", &ZVAccountPermissions::editMachines },
             Case { "edit", R"({"serverUID": "uidM1"})", &ZVAccountPermissions::editMachines },
             Case { "removeFromCloud", R"({"serverUIDs": ["uidM1"]})", &ZVAccountPermissions::editGroups },
             Case { "removeFromGroup", R"({"serverUIDs": ["desk1", "uidM1"]})", &ZVAccountPermissions::editGroups },
         }) {
        log->lines.clear();
        ServerActions::performAction(action(c.id, c.parameters), without(c.denied));
        EXPECT_TRUE(log->has("server action: " + std::string(c.id) + ": not permitted."))
            << c.id << " " << c.parameters;
    }
    EXPECT_TRUE(window->calls.empty()) << ::testing::PrintToString(window->calls);
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
    EXPECT_FALSE(log->has("QC: connecting to server with machineUID: [M1], isFT: 0."));

    // The policy that forbids agent features refuses the chat; no gateway refuses every cloud action.
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(false);
    ServerActions::performAction(action("chat", R"({"machineUID": "M1"})"), ZVAccountPermissions::allGranted());
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
    ServerActions::performAction(action("control", R"({"machineUID": "M1"})"), ZVAccountPermissions::of(nullptr));
    EXPECT_TRUE(window->calls.empty());
    EXPECT_EQ(dispatcher->connections()->count(), 0u);

    // What is not the account's stays allowed: stored computers connect, edit and go away.
    const ZVAccountPermissions none = ZVAccountPermissions::of(nullptr);
    ServerActions::performAction(action("edit", R"({"serverUID": "desk1"})"), none);
    ServerActions::performAction(action("remove", R"({"serverUIDs": ["desk1"]})"), none);
    ServerActions::performAction(action("control", R"({"serverUID": "desk1"})"), none);
    EXPECT_EQ(window->calls, (Lines { "editServerSettings desk1", "removeServers desk1" }));
    EXPECT_EQ(dispatcher->connections()->count(), 1u);
}

TEST_F(ServerActionsTest, TheLocalAPIGetsTheseActions)
{
    stored("connectionTypeRDP", "Windows", "rdp1");
    NSmartPtr<MZVServerActions> service = NClassFactory::singletonOf<MZVServerActions>();
    ASSERT_NE(service, nullptr);
    NSmartPtr<NArray> listed = service->actionsForServers(uids({ "rdp1" }));
    ASSERT_EQ(listed->count(), 7u);
    NSmartPtr<NDictionary> first = listed->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(textOf(first->objectForKey(NSTR("id"))), "control");
    EXPECT_EQ(textOf(first->objectForKeyAs<NDictionary>(NSTR("parameters"))->objectForKey(NSTR("serverUID"))), "rdp1");
    EXPECT_EQ(textOf(listed->objectAtIndex(6).as<NDictionary>()->objectForKey(NSTR("id"))), "remove");
    service->performAction(
        NSTR("duplicate"), NJSON::objectFromString(NSTR(R"({"serverUID": "rdp1"})")).as<NDictionary>());
    service->performAction(NSTR("edit"), nullptr);
    EXPECT_EQ(window->calls, (Lines { "duplicateServer rdp1" }));
}

// ---- the menu action controller

class ActionsControllerTest : public ServerActionsTest {
protected:
    void SetUp() override
    {
        ServerActionsTest::SetUp();
        preferences = nMake<RecordingPreferences>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVAppSettingsController::kClassName,
            nMake<ZVAppSettingsController>(std::make_unique<ZVAppSettingsWindowBridge>(preferences.get())));
        static const bool registered = [] {
            NClassFactory::shared()->registerClass(
                RecordingSupervisor::kClassName, ZVFileTransferSupervisor::kClassName,
                []() -> NObject* { return new RecordingSupervisor; }, 0);
            return true;
        }();
        (void)registered;
        supervisor = nMake<RecordingSupervisor>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVFileTransferSupervisor::kClassName, supervisor);
        controller = ZVActionsController::instance();
        ASSERT_NE(controller, nullptr);
        counter = nMake<Counter>();
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(counter.get(), &Counter::count), kZVAppSettingsChangedNotification, nullptr);
    }
    void TearDown() override
    {
        NNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVAppSettingsController::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVFileTransferSupervisor::kClassName, nullptr);
        ServerActionsTest::TearDown();
    }
    struct Counter : NObject {
        void count(NNotification*) { ++seen; }
        int seen = 0;
    };

    std::string setting(const char* key)
    {
        NSmartPtr<NObject> value = app()->objectForKey(text(key));
        return textOf(value);
    }

    NSmartPtr<RecordingPreferences> preferences;
    NSmartPtr<ZVActionsController> controller;
    NSmartPtr<RecordingSupervisor> supervisor;
    NSmartPtr<Counter> counter;
};

TEST_F(ActionsControllerTest, ViewModesAndSortKeysAreWrittenWithTheMainWindowInFront)
{
    struct Case {
        int32_t id;
        const char* key;
        const char* value;
    };
    for (const Case& c : { Case { 401, "mac.serverListMode", "1" }, Case { 402, "mac.serverListMode", "2" },
             Case { 413, "mac.serverListMode", "0" }, Case { 403, "mac.serversSortType", "0" },
             Case { 404, "mac.serversSortType", "1" }, Case { 405, "mac.serversSortType", "2" },
             Case { 414, "mac.serversSortType", "3" }, Case { 415, "mac.serversSortType", "4" },
             Case { 406, "mac.showScannerList", "1" }, Case { 407, "mac.showScannerList", "0" } }) {
        window->calls.clear();
        const int before = counter->seen;
        controller->performAction(c.id);
        EXPECT_EQ(setting(c.key), c.value) << c.id;
        EXPECT_EQ(counter->seen, before + 1) << c.id;
        EXPECT_EQ(window->calls, (Lines { "activate" })) << c.id;
    }
    EXPECT_TRUE(log->has("action: sort by address."));
}

TEST_F(ActionsControllerTest, ColumnTogglesFlipTheStoredValue)
{
    for (const auto& [id, key, logged] : std::vector<std::tuple<int32_t, const char*, std::string>> {
             { 421, "isShowingOSColumn", "action: show OS column: " },
             { 422, "isShowingUsernameColumn", "action: show username column: " },
             { 423, "isShowingProtocolsColumn", "action: show protocols column: " } }) {
        const std::string end = id == 421 ? "" : ".";
        // The registered default shows the column; an absent key reads as hidden.
        EXPECT_EQ(setting(key), "1");
        controller->performAction(id);
        EXPECT_EQ(setting(key), "0") << id;
        app()->removeObjectForKey(text(key));
        controller->performAction(id);
        EXPECT_EQ(setting(key), "1") << id;
        EXPECT_TRUE(log->has(logged + "1" + end)) << id;
        controller->performAction(id);
        EXPECT_EQ(setting(key), "0") << id;
        EXPECT_TRUE(log->has(logged + "0" + end)) << id;
    }
    EXPECT_EQ(counter->seen, 9);
    EXPECT_TRUE(window->calls.empty());
}

TEST_F(ActionsControllerTest, ViewerActionsGoToTheKeyViewer)
{
    // No session window in front: the line only.
    controller->performAction(311);
    EXPECT_TRUE(log->has("action: get clipboard."));
    EXPECT_EQ(controller->activeViewerWithActions(), nullptr);
    // A viewer without named actions counts as none.
    platform->viewer = nMake<RecordingViewer>();
    EXPECT_EQ(controller->activeViewerWithActions(), nullptr);
    auto viewer = nMake<NamedActionsViewer>();
    Lines calls;
    viewer->performed = [&calls](const NString* name, NObject* argument, uint32_t flags) {
        calls.push_back(textOf(name) + " " + textOf(argument) + " " + std::to_string(flags));
    };
    platform->viewer = viewer;
    EXPECT_EQ(controller->activeViewerWithActions().get(), viewer.get());
    for (int32_t id : { 310, 311, 501, 502, 511, 512, 527, 528, 529, 541, 542, 543, 544, 547, 551, 552, 561, 562, 563,
             564, 565, 566, 597, 598, 599 })
        controller->performAction(id);
    controller->selectAppleDisplay(3);
    EXPECT_EQ(calls,
        (Lines { "clipboardSend - 0", "clipboardGet - 0", "controlMode - 0", "observeMode - 0", "zoomFit - 0",
            "zoomActual - 0", "forceQuitSequenceSend - 0", "screenLock - 0", "screenUnlock - 0", "serverOSSet macosx 0",
            "serverOSSet windows 0", "serverOSSet linux 0", "serverOSSet other 0", "cadSequenceSend - 0",
            "clipboardAutosyncEnable - 0", "clipboardAutosyncDisable - 0", "scaleSet 0 0", "scaleSet 100 0",
            "scaleSet 125 0", "scaleSet 150 0", "scaleSet 175 0", "scaleSet 200 0", "screenshot - 0",
            "connectionInfoShow - 0", "connectionInfoHide - 0", "displaySelect 3 0" }));
    EXPECT_TRUE(log->has("action: set Apple Display index to 3."));
}

TEST_F(ActionsControllerTest, WindowAndPlatformCommands)
{
    for (int32_t id : { 111, 203, 206, 220, 251, 252, 253, 254, 260, 306, 307, 308, 408, 412, 425 })
        controller->performAction(id);
    EXPECT_EQ(window->calls,
        (Lines { "activate", "showCloudLogin", "addGroup", "importFiles", "importLegacyStorage",
            "newServer connectionTypeVNC", "newServer connectionTypeRDP", "newServer connectionTypeZVP",
            "newServer connectionTypeSSH", "choosePlaybackRecording", "renameSelectedScanner", "editSelectedServer",
            "renameSelectedServer", "searchServers", "activate", "showChatWindow" }));
    for (int32_t id : { 101, 123, 411 })
        controller->performAction(id);
    controller->performAction(103);
    EXPECT_EQ(preferences->shown, 1);
    // The product's pages are settings, empty by default: an empty one opens nothing.
    for (int32_t id : { 102, 109, 151, 152 })
        controller->performAction(id);
    EXPECT_EQ(platform->calls, (Lines { "showAboutPanel", "checkForUpdates" }));
    EXPECT_EQ(supervisor->windows, 1);
    EXPECT_TRUE(log->has("action: leave feedback."));
    EXPECT_TRUE(log->has("action: facebook."));
    app()->setObjectForKey(NSTR("https://feedback.example/"), NSTR("feedbackURL"));
    app()->setObjectForKey(NSTR(""), NSTR("supportURL"));
    app()->setObjectForKey(NSTR("https://twitter.example/"), NSTR("twitterURL"));
    app()->setObjectForKey(NSTR("https://facebook.example/"), NSTR("facebookURL"));
    platform->calls.clear();
    for (int32_t id : { 102, 109, 151, 152 })
        controller->performAction(id);
    EXPECT_EQ(platform->calls,
        (Lines { "openURL https://feedback.example/", "openURL https://twitter.example/",
            "openURL https://facebook.example/" }));
}

TEST_F(ActionsControllerTest, UnknownIdsDoNothing)
{
    for (int32_t id : { 0, 105, 400, 571, 9999, -1 })
        controller->performAction(id);
    EXPECT_TRUE(window->calls.empty());
    EXPECT_TRUE(platform->calls.empty());
    EXPECT_TRUE(log->lines.empty()) << ::testing::PrintToString(log->lines);
    EXPECT_EQ(counter->seen, 0);
}

TEST_F(ActionsControllerTest, LogoutAndPasswordResetReachTheServerList)
{
    controller->performAction(112);
    EXPECT_EQ(window->calls, (Lines { "activate" }));
    EXPECT_TRUE(log->has("action: cloud: logout."));
    controller->performAction(10000);
    EXPECT_TRUE(log->has("action: reset stored passwords."));
    EXPECT_EQ(window->calls, (Lines { "activate" }));
}

} // namespace
