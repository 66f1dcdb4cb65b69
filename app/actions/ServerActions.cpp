/*
 * Builds the list of actions offered for the selected computers, names them for display, and
 * carries out a chosen one. actionsForServers splits by selection: several computers, one plain
 * computer, or one cloud entry, and each branch appends through addAction, whose order is the
 * order of the resulting list. An action is only an id plus a parameter dictionary, so
 * performAction has to look up the settings again from the uids stored there. The keys serverUID,
 * machineUID and serverUIDs are therefore a contract between the two halves. Permissions are
 * applied twice, once when the list is built and again before anything runs.
 */
#include "app/actions/ServerActions.h"

#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"
#include "settings/protocols/RDPSettings.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"

namespace {

constexpr const char kTag[] = "ServerActions";

NSmartPtr<NString> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

// A null id matches no name, so a null action id falls through a chain of these tests without
// choosing a branch.
bool is(const NString* id, const char* name)
{
    return id != nullptr && id->stdString() == name;
}

// Makes a new dictionary on each call, so callers may add their own keys to the result without
// touching another action's parameters.
NSmartPtr<NMutableDictionary> menuOnly()
{
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setObject(NNumber::numberWithBool(true), NSTR("isMenuOnly"));
    return parameters;
}

// The machineUID key leads performAction to the cloud entry through cloudServerByMachineUid, so
// these actions need no serverUID.
NSmartPtr<NMutableDictionary> machineParameters(const NString* machineUid)
{
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    parameters->setOrRemoveObject(const_cast<NString*>(machineUid), NSTR("machineUID"));
    return parameters;
}

// Removal works on a list of uids even for one computer: performAction reads serverUIDs for it and
// gives up with a warning when that key is absent.
NSmartPtr<NMutableDictionary> removalParameters(NArray* uids)
{
    NSmartPtr<NMutableDictionary> parameters = menuOnly();
    parameters->setObject(uids, NSTR("serverUIDs"));
    return parameters;
}

// Null while there is no dispatcher, so callers test the result before using it.
ZVServerList* serverList()
{
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    return dispatcher != nullptr ? dispatcher->serverList() : nullptr;
}

// Looks among the stored servers only; the kind of settings found there decides, not the form of
// the uid.
bool isCloudEntry(ZVServerList* list, const NString* uid)
{
    return queryInterfaceAs<ZVCloudSettings>(list->storedServerByUid(uid).get()) != nullptr;
}

// ---- several computers

void addMultiSelectionActions(
    NMutableArray* actions, ZVServerList* list, NArray* selection, bool allServers, const ZVAccountPermissions& can)
{
    // Multi view is added before the checks below, so it is offered whatever the selection holds.
    // Removal is offered for the whole selection or not at all: with three computers of which the
    // third is not stored, the loop returns at the third and the list holds multiView alone.
    NSmartPtr<NMutableDictionary> multi = NMutableDictionary::dictionary();
    multi->setObject(selection, NSTR("serverUIDs"));
    ServerActions::addAction(actions, NSTR("multiView"), nullptr, multi);
    for (uint64_t i = 0; i < selection->count(); ++i) {
        auto* uid = queryInterfaceAs<NString>(selection->rawObjectAtIndex(i));
        if (list->storedServerByUid(uid) == nullptr)
            return;
        // Without the right to edit groups, a single cloud entry in the selection is enough to
        // withhold removal; plain computers do not need that right.
        if (!can.editGroups && isCloudEntry(list, uid))
            return;
    }
    // One action covers the whole selection, so it carries no server uid of its own, just the uid
    // array.
    ServerActions::addAction(
        actions, allServers ? NSTR("remove") : NSTR("removeFromGroup"), nullptr, removalParameters(selection));
}

// ---- one computer that is no cloud entry

void addComputerActions(NMutableArray* actions, ZVCommonSettings* settings, ZVCommonSettings* scannedCopy,
    NArray* selection, bool editable, bool allServers)
{
    // At most the matching pointers are set, and the rest of the function asks them instead of a
    // type code. Settings of none of the three kinds still get a control action, but with no
    // protocol name.
    auto* vnc = queryInterfaceAs<RFBSettings>(settings);
    auto* rdp = queryInterfaceAs<RDPSettings>(settings);
    auto* own = queryInterfaceAs<ZVPSettings>(settings);
    NSmartPtr<NMutableDictionary> shared = NMutableDictionary::dictionary();
    if (vnc != nullptr || rdp != nullptr || own != nullptr)
        shared->setOrRemoveObject(static_cast<RFBServerSettings*>(settings)->protocolName(), NSTR("protocolName"));
    // Curtain depends on the remote system: a VNC computer must be an Apple server, and one with
    // the own protocol must report macosx. RDP never qualifies.
    const bool curtain = (vnc != nullptr && vnc->isAppleServer()) || (own != nullptr && is(own->osKind(), "macosx"));
    // RDP has no observe action. A stored, unconnected RDP computer thus gets control, edit,
    // _flex, _separator, then the menu-only edit, duplicate and remove.
    const bool observe = vnc != nullptr || own != nullptr;
    NSmartPtr<NString> uid = settings->serverUid();

    ServerActions::addAction(actions, NSTR("control"), uid, shared);
    if (curtain)
        ServerActions::addAction(actions, NSTR("curtain"), uid, shared);
    if (observe)
        ServerActions::addAction(actions, NSTR("observe"), uid, shared);
    if (own != nullptr)
        ServerActions::addAction(actions, NSTR("fileTransfer"), uid, nullptr);
    if (editable)
        ServerActions::addAction(actions, NSTR("edit"), uid, nullptr);
    ServerActions::addAction(actions, NSTR("_flex"), nullptr, nullptr);
    // Added just when a menu-only action follows, so the list never ends in a separator.
    if (editable || scannedCopy != nullptr)
        ServerActions::addAction(actions, NSTR("_separator"), nullptr, menuOnly());
    if (editable) {
        // Edit appears twice for an editable computer: once above without the menu-only mark, and
        // here with it, next to duplicate and removal.
        ServerActions::addAction(actions, NSTR("edit"), uid, menuOnly());
        ServerActions::addAction(actions, NSTR("duplicate"), uid, menuOnly());
        ServerActions::addAction(
            actions, allServers ? NSTR("remove") : NSTR("removeFromGroup"), uid, removalParameters(selection));
    }
    // Here settings is the stored match, while scannedCopy is what was selected. The new
    // connection must be made from the scanned computer, hence its uid and not the one used above.
    if (!editable && scannedCopy != nullptr)
        ServerActions::addAction(actions, NSTR("makeNewConnection"), scannedCopy->serverUid(), menuOnly());
}

// ---- one cloud computer entry

void addCloudConnectActions(NMutableArray* actions, RFBServerSettings* connection, ZVServerInfo* record,
    const ZVAccountPermissions& can, NSmartPtr<RFBServerSettings>& ownConnection)
{
    // The uid is that of this one connection, not of the cloud entry around it; performAction
    // resolves it with settingsForSubsettingUid.
    NSmartPtr<NString> uid = connection->serverUid();
    if (queryInterfaceAs<ZVPSettings>(connection) != nullptr) {
        // Handed back before the checks, because the caller decides on file transfer by other
        // conditions than those for control. With several such connections the last in the list is
        // kept.
        ownConnection = connection;
        // The own protocol needs a server record that says it is available; the VNC and RDP
        // branches below do not look at the record.
        if (record == nullptr || !record->zvpAvailable() || !can.remoteControl)
            return;
        ServerActions::addAction(actions, NSTR("control"), uid, nullptr);
        if (is(connection->osKind(), "macosx"))
            ServerActions::addAction(actions, NSTR("curtain"), uid, nullptr);
        ServerActions::addAction(actions, NSTR("observe"), uid, nullptr);
        return;
    }
    if (!can.remoteControl)
        return;
    NSmartPtr<NMutableDictionary> named = NMutableDictionary::dictionary();
    if (auto* vnc = queryInterfaceAs<RFBSettings>(connection)) {
        named->setOrRemoveObject(vnc->protocolName(), NSTR("protocolName"));
        ServerActions::addAction(actions, NSTR("control"), uid, named);
        if (vnc->isAppleServer())
            ServerActions::addAction(actions, NSTR("curtain"), uid, named);
        ServerActions::addAction(actions, NSTR("observe"), uid, named);
        return;
    }
    // Only RDP connections get this far, since the caller passes just the three known kinds and
    // the other two have returned. The protocol name is therefore a constant.
    named->setObject(NSTR("RDP"), NSTR("protocolName"));
    ServerActions::addAction(actions, NSTR("control"), uid, named);
}

void addCloudActions(NMutableArray* actions, ZVCloudSettings* entry, bool scannedCopy, bool stored, bool connected,
    bool allServers, const ZVAccountPermissions& can)
{
    NSmartPtr<ZVServerInfo> record = entry->scannedServerInfo();
    NSmartPtr<NMutableArray> connections = entry->connectionSettingsList();
    NSmartPtr<RFBServerSettings> ownConnection;
    // Own protocol first, then VNC, then RDP, each in list order.
    const auto ofKind = [](RFBServerSettings* connection, int kind) {
        switch (kind) {
        case 0:
            return queryInterfaceAs<ZVPSettings>(connection) != nullptr;
        case 1:
            return queryInterfaceAs<RFBSettings>(connection) != nullptr;
        default:
            return queryInterfaceAs<RDPSettings>(connection) != nullptr;
        }
    };
    // One pass over the whole list per kind gives the order without sorting: a list of RDP, VNC,
    // own yields the actions of own, VNC, RDP. A connection of another kind matches no pass and
    // adds nothing.
    for (int kind = 0; kind < 3; ++kind) {
        for (uint64_t i = 0; connections != nullptr && i < connections->count(); ++i) {
            auto* connection = queryInterfaceAs<RFBServerSettings>(connections->rawObjectAtIndex(i));
            if (connection != nullptr && ofKind(connection, kind))
                addCloudConnectActions(actions, connection, record, can, ownConnection);
        }
    }
    NSmartPtr<NString> machine = entry->agentMachineUID();
    // Chat, file transfer, reports and system actions each need both the account's right and the
    // machine's own support, and the support is known only from the record. Without a record none
    // of them is offered.
    if (record != nullptr) {
        if (ZVGlobalPolicy::agentFeaturesAllowed() && can.chat && record->supportsChat())
            ServerActions::addAction(actions, NSTR("chat"), nullptr, machineParameters(machine));
        // Does not ask for zvpAvailable, so file transfer can be offered for an own connection
        // that got no control action.
        if (ownConnection != nullptr && record->zvpFileTransfer() && can.remoteControl)
            ServerActions::addAction(actions, NSTR("fileTransfer"), ownConnection->serverUid(), nullptr);
        if (can.viewReports && record->allowsSystemReporting())
            ServerActions::addAction(actions, NSTR("hubReports"), nullptr, machineParameters(machine));
        if (can.systemActions && record->allowsSystemActions())
            ServerActions::addAction(actions, NSTR("hubActions"), nullptr, machineParameters(machine));
    }
    // Unlike the menu-only edit further down, this one does not require the entry to be stored. It
    // is left out when the entry was reached through a scanned computer.
    if (!connected && !scannedCopy && can.editMachines)
        ServerActions::addAction(actions, NSTR("edit"), nullptr, machineParameters(machine));
    ServerActions::addAction(actions, NSTR("_flex"), nullptr, nullptr);
    ServerActions::addAction(actions, NSTR("_separator"), nullptr, menuOnly());
    if (stored && !connected && can.editMachines) {
        NSmartPtr<NMutableDictionary> parameters = machineParameters(machine);
        parameters->setObject(NNumber::numberWithBool(true), NSTR("isMenuOnly"));
        ServerActions::addAction(actions, NSTR("edit"), nullptr, parameters);
    }
    // Removal depends on the right to edit groups, while edit depends on the right to edit
    // machines. An open connection blocks edit but not removal here, whereas a plain computer
    // loses both while connected.
    if (stored && can.editGroups) {
        NSmartPtr<NString> uid = entry->serverUid();
        // The array is built from the entry's own uid. If that is null the array is empty rather
        // than missing, so the action still has the serverUIDs key that performAction insists on.
        ServerActions::addAction(actions, allServers ? NSTR("removeFromCloud") : NSTR("removeFromGroup"), nullptr,
            removalParameters(uid != nullptr ? NArray::arrayWithObject(uid.get()) : NMutableArray::array()));
    }
}

// ---- performing

void warn(const NString* actionId, const char* problem)
{
    NLog(kTag, nullptr, kNLogWarn, "server action: %N: %s", actionId, problem);
}

// The refusal of an action the account or the policy does not allow, whoever built it.
bool permitted(const NString* id, const ZVAccountPermissions& can, ZVServerList* list, bool cloudMachine,
    bool cloudEdit, NArray* uids)
{
    // The connect actions need the remote control right just for cloud machines; a plain computer
    // passes whatever the account says.
    if (is(id, "observe") || is(id, "control") || is(id, "curtain") || is(id, "fileTransfer"))
        return !cloudMachine || can.remoteControl;
    if (is(id, "chat"))
        return can.chat && ZVGlobalPolicy::agentFeaturesAllowed();
    if (is(id, "hubReports"))
        return can.viewReports;
    if (is(id, "hubActions") || is(id, "hubLaunchApps"))
        return can.systemActions;
    // Uses the narrower flag: it is set when a cloud entry was actually resolved, not merely when
    // a machine uid was given.
    if (is(id, "edit"))
        return !cloudEdit || can.editMachines;
    if (is(id, "remove") || is(id, "removeFromGroup") || is(id, "removeFromCloud")) {
        // A missing uid list passes here on purpose of order: performAction reports it later with
        // its own message instead of as a refusal.
        if (can.editGroups || uids == nullptr)
            return true;
        // One cloud entry refuses the whole removal, the same all-or-nothing rule by which
        // addMultiSelectionActions offers it.
        for (uint64_t i = 0; i < uids->count(); ++i) {
            auto* uid = queryInterfaceAs<NString>(uids->rawObjectAtIndex(i));
            if (uid != nullptr && isCloudEntry(list, uid))
                return false;
        }
    }
    // Ids not named above, such as multiView, duplicate and makeNewConnection, depend on no
    // account right.
    return true;
}

// With both flags false the session is plain control; observe and curtain each set their own flag.
void openSession(const NString* id, ZVCommonSettings* settings, bool observe, bool curtain)
{
    auto* computer = queryInterfaceAs<RFBServerSettings>(settings);
    if (computer == nullptr)
        return warn(id, "no rfb settings.");
    NLogAction(kTag, nullptr, "%N: %N.", id, computer->serverUid().get());
    ZVDispatcher::instance()->connectToServer(computer, observe, curtain, false);
}

// Uids that cannot be resolved are logged and skipped, and the view opens with the others in their
// given order, even if none is left.
void openMultiView(ZVServerList* list, NArray* uids)
{
    NSmartPtr<NMutableArray> found = NMutableArray::array();
    for (uint64_t i = 0; i < uids->count(); ++i) {
        auto* uid = queryInterfaceAs<NString>(uids->rawObjectAtIndex(i));
        if (NSmartPtr<ZVCommonSettings> settings = list->findServerByUid(uid))
            found->addObject(settings);
        else
            NLog(kTag, nullptr, kNLogWarn, "not found settings for uid: [%N].", uid);
    }
    ZVDispatcher::instance()->openMultiView(found);
}

// Tries three sources in order: connection settings, then the machine uid, then the cloud entry.
// The entry comes last because a connection has to be built from it first, which can fail.
void transferFiles(const NString* id, ZVCommonSettings* settings, const NString* machineUid, ZVCloudSettings* entry)
{
    if (auto* computer = queryInterfaceAs<RFBServerSettings>(settings))
        return ZVDispatcher::instance()->connectFileTransfer(computer);
    if (machineUid != nullptr) {
        NLogAction(kTag, nullptr, "file transfer (QC): %N", machineUid);
        // The flag asks for file transfer; the control action makes the same call with false.
        return ZVDispatcher::instance()->connectToMachine(machineUid, true);
    }
    if (entry != nullptr) {
        auto own = nMake<ZVServerInfoConnection>(NSTR("connectionTypeZVP"), 0, 0, 0);
        NSmartPtr<RFBServerSettings> connection = entry->settingsForConnection(own);
        if (connection == nullptr)
            return warn(id, "failed to build rfb settings for ft.");
        return ZVDispatcher::instance()->connectFileTransfer(connection);
    }
    warn(id, "no rfb settings.");
}

// The null result doubles as the test for a hub action in performAction, so a new hub page needs
// an entry here and a matching right in permitted.
const char* hubPagePath(const NString* id)
{
    if (is(id, "hubReports"))
        return "reports/overview";
    if (is(id, "hubActions"))
        return "manage/actions";
    if (is(id, "hubLaunchApps"))
        return "manage/launcher";
    return nullptr;
}

} // namespace

ZVAccountPermissions ZVAccountPermissions::of(const ZVGSConnection* connection)
{
    ZVAccountPermissions can;
    // Without a connection the struct keeps its default values.
    if (connection == nullptr)
        return can;
    can.editGroups = connection->canEditGroups();
    can.editMachines = connection->canEditMachines();
    can.remoteControl = connection->canRemoteControl();
    can.viewReports = connection->canViewReports();
    can.chat = connection->canChat();
    can.systemActions = connection->canRunSystemActions();
    return can;
}

// Sets the same six rights that of() reads from a connection; a right added there has to be added
// here too.
ZVAccountPermissions ZVAccountPermissions::allGranted()
{
    ZVAccountPermissions can;
    can.editGroups = can.editMachines = can.remoteControl = can.viewReports = can.chat = can.systemActions = true;
    return can;
}

// The parameters are merged into a new dictionary, so callers can pass one dictionary, such as
// shared or named, to several actions. The action gets a dictionary even when both uid and
// parameters are null, which keeps it clear of the "no parameters" exit in performAction.
void ServerActions::addAction(
    NMutableArray* list, const NString* actionId, const NString* serverUid, const NDictionary* parameters)
{
    NSmartPtr<NMutableDictionary> merged = NMutableDictionary::dictionary();
    if (serverUid != nullptr)
        merged->setObject(const_cast<NString*>(serverUid), NSTR("serverUID"));
    if (parameters != nullptr)
        merged->addEntriesFromDictionary(parameters);
    list->addObject(nMake<ZVServerAction>(actionId, merged));
}

NSmartPtr<NString> ServerActions::actionName(const ZVServerAction* action)
{
    NString* id = action->actionId();
    NDictionary* parameters = action->parameters();
    NSmartPtr<NString> protocol
        = parameters != nullptr ? parameters->objectForKeyAs<NString>(NSTR("protocolName")) : nullptr;
    for (const char* connect : { "Observe", "Control", "Curtain" }) {
        std::string lower = connect;
        // The id is the label with a small first letter, so one word serves for both: 'O' is 79,
        // and 79 - 65 + 97 = 111 is 'o', which turns Observe into observe.
        lower[0] = char(lower[0] - 'A' + 'a');
        if (!is(id, lower.c_str()))
            continue;
        std::string name = NLocalizedString(connect, "[Desktop] Server actions - action name; protocol name may follow")
                               ->stdString();
        // The protocol tells several connections of one computer apart, for example Control (RDP)
        // beside Control (VNC). The own protocol's cloud actions carry no name and show the bare
        // word.
        if (protocol != nullptr)
            name += " (" + protocol->stdString() + ")";
        return NString::stringWithStdString(name);
    }
    static const struct {
        const char* id;
        const char* text;
    } kNames[] = { { "multiView", "Multi view" }, { "chat", "Chat" }, { "fileTransfer", "File transfer" },
        { "hubReports", "Reports" }, { "hubActions", "Actions" }, { "hubLaunchApps", "Start apps" },
        { "duplicate", "Duplicate" }, { "edit", "Edit..." }, { "remove", "Remove" },
        { "removeFromGroup", "Remove from group" }, { "removeFromCloud", "Remove from console" },
        { "makeNewConnection", "Make new connection" } };
    for (const auto& entry : kNames) {
        if (is(id, entry.id))
            return NLocalizedString(entry.text, "[Desktop] Server actions - action name");
    }
    // An id without a label, such as _flex, is shown as it stands; a null id gives a null name.
    return id != nullptr ? NString::stringWithStdString(id->stdString()) : nullptr;
}

ZVAccountPermissions ServerActions::accountPermissions()
{
    ZVServerList* list = serverList();
    return ZVAccountPermissions::of(list != nullptr ? list->gsConnection() : nullptr);
}

NSmartPtr<NArray> ServerActions::actionsForServers(const NArray* selection, bool allServers)
{
    return actionsForServers(selection, allServers, accountPermissions());
}

// Returns an empty array, not null, when nothing is selected, the list is missing or the computer
// cannot be found.
NSmartPtr<NArray> ServerActions::actionsForServers(
    const NArray* selection, bool allServers, const ZVAccountPermissions& can)
{
    NSmartPtr<NMutableArray> actions = NMutableArray::array();
    ZVServerList* list = serverList();
    if (selection == nullptr || selection->count() == 0 || list == nullptr)
        return actions;
    auto* selected = const_cast<NArray*>(selection);
    if (selection->count() > 1) {
        addMultiSelectionActions(actions, list, selected, allServers, can);
        return actions;
    }
    auto* uid = queryInterfaceAs<NString>(selection->rawObjectAtIndex(0));
    NSmartPtr<ZVCommonSettings> settings = list->findServerByUid(uid);
    if (settings == nullptr)
        return actions;
    // Both flags describe the selected uid and are taken before settings may be switched to a
    // stored match below. They keep describing the selected computer afterwards.
    const bool connected = ZVDispatcher::instance()->isConnected(uid);
    const bool stored = list->storedServerByUid(uid) != nullptr;
    NSmartPtr<ZVCommonSettings> scannedCopy;
    // A scanned computer may correspond to one already stored. Then the stored settings decide
    // which actions are offered and the scanned ones are kept aside. As stored stays false, edit
    // in the menu and removal are not offered for the match, which the user did not select.
    if (!stored) {
        NSmartPtr<ZVServerInfoConnection> offer = settings->scannedServerInfoConnection();
        NString* matched = offer != nullptr ? offer->matchedStoredUid() : nullptr;
        if (NSmartPtr<ZVCommonSettings> match = matched != nullptr ? list->findServerByUid(matched) : nullptr) {
            scannedCopy = settings;
            settings = match;
        }
    }
    if (auto* entry = queryInterfaceAs<ZVCloudSettings>(settings.get())) {
        addCloudActions(actions, entry, scannedCopy != nullptr, stored, connected, allServers, can);
        return actions;
    }
    // A plain computer can be edited, duplicated or removed only while it is stored and not
    // connected.
    addComputerActions(actions, settings, scannedCopy, selected, stored && !connected, allServers);
    return actions;
}

void ServerActions::performAction(const ZVServerAction* action)
{
    performAction(action, accountPermissions());
}

// Works in three steps: resolve the uids to settings and entry, check the permission, then
// dispatch on the id. The check needs the first step, because some rights apply to cloud machines
// alone.
void ServerActions::performAction(const ZVServerAction* action, const ZVAccountPermissions& can)
{
    if (action == nullptr)
        return;
    NLogAction(kTag, nullptr, "performing action: %N.", action);
    ZVServerList* list = serverList();
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    NDictionary* parameters = action->parameters();
    NString* id = action->actionId();
    // Actions built elsewhere may come without parameters: nothing can be resolved for them.
    if (parameters == nullptr)
        return warn(id, "no parameters.");
    if (list == nullptr || dispatcher == nullptr)
        return warn(id, "no server list.");
    NSmartPtr<NString> serverUid = parameters->objectForKeyAs<NString>(NSTR("serverUID"));
    NSmartPtr<NString> machineUid = parameters->objectForKeyAs<NString>(NSTR("machineUID"));
    NSmartPtr<NArray> uids = parameters->objectForKeyAs<NArray>(NSTR("serverUIDs"));
    NSmartPtr<ZVCloudSettings> entry;
    NSmartPtr<ZVCommonSettings> settings;
    if (serverUid != nullptr) {
        // A serverUID may name a connection inside a cloud entry, so this lookup goes first and
        // can fill entry as well. The plain search is the fallback.
        settings = list->settingsForSubsettingUid(serverUid, &entry);
        if (settings == nullptr)
            settings = list->findServerByUid(serverUid);
    }
    // A machine uid decides the entry, replacing whatever the lookup above put there.
    if (machineUid != nullptr)
        entry = list->cloudServerByMachineUid(machineUid);

    const bool cloudEntrySettings = queryInterfaceAs<ZVCloudSettings>(settings.get()) != nullptr;
    // A machine uid counts as cloud even if no entry was found for it, so control by machine uid
    // alone still needs the remote control right. The edit flag passed below leaves that case out.
    const bool cloudMachine = entry != nullptr || machineUid != nullptr || cloudEntrySettings;
    if (!permitted(id, can, list, cloudMachine, entry != nullptr || cloudEntrySettings, uids)) {
        warn(id, "not permitted.");
        return;
    }
    NSmartPtr<ZVMainWindowCommands> window = ZVMainWindowCommands::instance();

    // Both need resolved settings. Only control can go on with a bare machine uid, which is why it
    // has its own branch.
    if (is(id, "observe") || is(id, "curtain")) {
        if (settings == nullptr)
            return warn(id, "no settings.");
        return openSession(id, settings, is(id, "observe"), is(id, "curtain"));
    }
    if (is(id, "control")) {
        if (settings != nullptr)
            return openSession(id, settings, false, false);
        if (machineUid == nullptr)
            return warn(id, "no settings.");
        NLogAction(kTag, nullptr, "control (QC): %N", machineUid.get());
        return dispatcher->connectToMachine(machineUid, false);
    }
    if (is(id, "multiView")) {
        if (uids == nullptr)
            return warn(id, "no server UIDs.");
        return openMultiView(list, uids);
    }
    if (is(id, "fileTransfer"))
        return transferFiles(id, settings, machineUid, entry);
    if (is(id, "chat") || hubPagePath(id) != nullptr) {
        // These pages are opened by the machine uid of the entry, so a serverUID that led to no
        // cloud entry is not enough.
        if (entry == nullptr)
            return warn(id, "no cloud settings.");
        if (is(id, "chat"))
            return window->openChat(entry->agentMachineUID());
        return window->openHubPage(entry->agentMachineUID(), text(hubPagePath(id)));
    }
    if (is(id, "duplicate")) {
        if (settings == nullptr)
            return warn(id, "no settings.");
        NSmartPtr<NString> uid = settings->serverUid();
        // The temporary string lives until the end of the full statement, so the pointer from
        // c_str() is valid throughout the log call.
        NLogAction(kTag, nullptr, "duplicate: %s", uid != nullptr ? uid->stdString().c_str() : "(null)");
        return window->duplicateServer(settings);
    }
    if (is(id, "edit")) {
        // The entry goes first: editing through a connection's uid opens the cloud entry that owns
        // it, not the single connection. With neither found, nothing happens and nothing is
        // logged.
        if (entry != nullptr)
            return window->editServerSettings(entry);
        if (settings != nullptr)
            window->editServerSettings(settings);
        return;
    }
    if (is(id, "remove") || is(id, "removeFromGroup") || is(id, "removeFromCloud")) {
        if (uids == nullptr)
            return warn(id, "no server UIDs.");
        // Leaving a group is a separate command; remove and removeFromCloud end in the same call
        // and differ only in label and in the lists that offer them.
        if (is(id, "removeFromGroup"))
            return window->removeServersFromGroup(uids);
        return window->removeServers(uids);
    }
    // The uid here is that of the scanned computer, as set by addComputerActions. An id that
    // matches no branch ends the method silently.
    if (is(id, "makeNewConnection")) {
        if (settings == nullptr)
            return;
        auto* computer = queryInterfaceAs<RFBServerSettings>(settings.get());
        if (computer == nullptr)
            return warn(id, "no rfb settings.");
        return window->makeNewConnection(computer);
    }
}
