/*
 * Joins the server list, its view model and the window, which is reached through a bridge that the
 * factory makes. Commands read the selection from the bridge, then change the server list, either
 * directly or after an alert or settings sheet whose answer arrives in a callback. In the other
 * direction, events of the list, its view and the cloud scanner are passed on to the bridge.
 * initialize() sets up the bridge and the subscriptions and destroy() undoes them; outside that
 * span the bridge is null, so its use is guarded. Scanners of kind 0 are the stored groups, the
 * first of which stands for all computers.
 */
#include "app/mainwindow/ZVMainWindowControllerCore.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"

namespace {

constexpr const char kTag[] = "MainWindowController";

std::string textOf(const NString* text)
{
    return text != nullptr ? text->stdString() : std::string();
}

} // namespace

// A null list means the shared instance. The view model is built from m_serverList, so that member
// has to stay declared before m_serverListView in the class: members are initialized in order of
// declaration.
ZVMainWindowControllerCore::ZVMainWindowControllerCore(ZVServerList* list)
    : m_serverList(list != nullptr ? NSmartPtr<ZVServerList>(list) : ZVServerList::instance())
    , m_serverListView(nMake<ZVServerListView>(m_serverList.get()))
{
    NLog(kTag, this, kNLogDebug, "constructor.");
}

ZVMainWindowControllerCore::~ZVMainWindowControllerCore() = default;

// Has no guard against a second call, which would make a new bridge and subscribe again; callers
// test m_initialized first.
void ZVMainWindowControllerCore::initialize()
{
    NLog(kTag, this, kNLogDebug, "initializing.");
    // Set before the factory runs, so that a bridge that calls activate() while it is being made
    // does not start a second initialization.
    m_initialized = true;
    if (m_bridgeFactory)
        m_bridge = m_bridgeFactory(this);
    if (m_serverListView != nullptr) {
        m_serverListView->m_viewsRebuilt.add(this, &ZVMainWindowControllerCore::onStoredScannersChanged);
        m_serverListView->m_viewChanged.add(this, &ZVMainWindowControllerCore::onScannerViewChanged);
    }
    if (ZVGlobalPolicy::agentFeaturesAllowed() && m_serverList->inetScanner() != nullptr) {
        m_serverList->inetScanner()->onMachinesUpdated.add(this, &ZVMainWindowControllerCore::onCloudMachinesChanged);
        // Remembers that the cloud event was really subscribed. destroy() goes by this flag and
        // doesn't ask the policy again.
        m_cloudSubscribed = true;
    }
    // The list's storage switching between this computer and the cloud account.
    m_serverList->m_cloudListChanged.add(this, &ZVMainWindowControllerCore::onStorageChanged);
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(this, &ZVMainWindowControllerCore::onAuthTokensNotification), NSTR("gsauthTokens"), nullptr);
}

// The host's block is tested first, so while it holds, not even the bridge is created. Otherwise
// the first activation initializes the controller.
void ZVMainWindowControllerCore::activate()
{
    NLog(kTag, this, kNLogDebug, "activating.");
    if (m_host.activationBlocked && m_host.activationBlocked())
        return;
    if (!m_initialized)
        initialize();
    if (m_bridge != nullptr)
        m_bridge->activate();
}

// Takes back each subscription of initialize(), so that no event reaches the controller
// afterwards. m_initialized stays true, so a later activate() does not build the window again.
void ZVMainWindowControllerCore::destroy()
{
    NLog(kTag, this, kNLogDebug, "destroying.");
    if (m_cloudSubscribed && m_serverList->inetScanner() != nullptr)
        m_serverList->inetScanner()->onMachinesUpdated.removeTarget(this);
    m_cloudSubscribed = false;
    m_serverList->m_cloudListChanged.removeTarget(this);
    NNotificationCenter::defaultCenter()->removeObserver(this, NSTR("gsauthTokens"), nullptr);
    if (m_serverListView != nullptr) {
        m_serverListView->m_viewsRebuilt.removeTarget(this);
        m_serverListView->m_viewChanged.removeTarget(this);
    }
    // Dropped before the bridge stores its settings. The event handlers below test this pointer as
    // well as the bridge, so events raised while storeSettings() runs are not passed on.
    m_serverListView = nullptr;
    if (m_bridge != nullptr) {
        // The settings have to be stored while the bridge is still held; the next line gives up
        // the controller's reference.
        m_bridge->storeSettings();
        m_bridge = nullptr;
    }
}

// ---- lookups

ZVNetScanner* ZVMainWindowControllerCore::allComputersScanner() const
{
    NMutableArray* stored = m_serverList->storedScanners();
    return stored != nullptr && stored->count() > 0 ? static_cast<ZVNetScanner*>(stored->rawObjectAtIndex(0)) : nullptr;
}

NSmartPtr<NString> ZVMainWindowControllerCore::currentScannerUid() const
{
    return m_bridge != nullptr ? m_bridge->currentScannerUid() : nullptr;
}

// Falls back to the all-computers scanner when there is no bridge, when the window shows no
// scanner, or when the shown uid is no longer in the list. The result can still be null if there
// are no stored scanners.
NSmartPtr<ZVNetScanner> ZVMainWindowControllerCore::currentScanner() const
{
    NSmartPtr<NString> uid = currentScannerUid();
    if (uid != nullptr) {
        if (NSmartPtr<ZVNetScanner> scanner = m_serverList->scannerByUid(uid))
            return scanner;
    }
    return allComputersScanner();
}

// ---- commands

NSmartPtr<RFBServerSettings> ZVMainWindowControllerCore::createServerSettings(const NString* connectionType)
{
    // The list makes the name unique, so repeated calls don't give several computers the same
    // default name.
    NSmartPtr<NString> name = m_serverList->uniqueServerName(NSTR("New computer"), nullptr);
    NSmartPtr<RFBServerSettings> settings;
    // Own-protocol computers are reached through the cloud account.
    if (connectionType != nullptr && connectionType->isEqual(NSTR("connectionTypeZVP")))
        settings = RFBServerSettings::createForCloudMachine(connectionType, name, nullptr, m_serverList->keychain());
    else
        settings = RFBServerSettings::createForConnectionType(connectionType, name, nullptr, m_serverList->keychain());
    // A new computer goes into the group on show. Scanners of other kinds are not stored groups,
    // so their uid must not end up among the categories.
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    if (settings != nullptr && scanner != nullptr && scanner->kind() == 0)
        settings->setCategories(NArray::arrayWithObject(scanner->uid()));
    return settings;
}

void ZVMainWindowControllerCore::newServer(const NString* connectionType)
{
    if (NSmartPtr<RFBServerSettings> settings = createServerSettings(connectionType))
        openSettingsEditor(settings, true);
}

// Works only for a stored group with exactly one computer selected; with none or several it does
// nothing.
void ZVMainWindowControllerCore::editSelectedServer()
{
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    NSmartPtr<NArray> selected = selectedServerUids();
    if (scanner == nullptr || scanner->kind() != 0 || selected == nullptr || selected->count() != 1)
        return;
    NSmartPtr<NString> uid = selected->objectAtIndex(0).as<NString>();
    if (NSmartPtr<ZVCommonSettings> server = m_serverList->findServerByUid(uid))
        openSettingsEditor(server, false);
}

void ZVMainWindowControllerCore::editServerSettings(ZVCommonSettings* server)
{
    NLogAction(kTag, this, "settings.");
    if (server != nullptr)
        openSettingsEditor(server, false);
}

// The editor is given its settings and delegate, and is put into m_editors, before the sheet
// opens. That way an editor that finishes early still finds its delegate and its entry in the
// list.
void ZVMainWindowControllerCore::openSettingsEditor(ZVCommonSettings* settings, bool isNew)
{
    NSmartPtr<ZVServerSettingsEditor> editor = ZVServerSettingsEditor::create();
    editor->setUp(settings, isNew);
    editor->setDelegate(this);
    m_editors->addObject(editor);
    // Without a bridge the sheet is started with no parent window.
    editor->beginSheet(m_bridge != nullptr ? m_bridge->window() : nullptr);
}

// Code 0 is a cancel, anything else an acceptance. An editor opened by a connection only reports
// that decision to the host; nothing is saved here in that case. Other editors save their settings
// when accepted.
void ZVMainWindowControllerCore::settingsEditorDidFinish(ZVServerSettingsEditor* editor, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "settings editor returns with code %d.", code);
    if (editor == nullptr)
        return;
    // The entry in m_editors may be the last reference, so this one keeps the editor alive for the
    // calls that follow the removal.
    NSmartPtr<ZVServerSettingsEditor> keep(editor);
    m_editors->removeObject(editor);
    if (NObject* connection = editor->connection()) {
        NLog(kTag, this, kNLogDebug, code != 0 ? "continue connection." : "cancel connection.");
        if (m_host.settingsEditorFinished)
            m_host.settingsEditorFinished(connection, code != 0);
        return;
    }
    if (code == 0) {
        NLog(kTag, this, kNLogDebug, "cancel.");
        return;
    }
    NLog(kTag, this, kNLogDebug, "saving settings:");
    ZVCommonSettings* settings = editor->settings();
    if (settings == nullptr || settings->boolForKey(NSTR("settings.doNotSaveSettings")))
        return;
    // Saved before showServer(), which looks the computer up among the stored ones to decide which
    // group to show.
    m_serverList->saveServerAndNotify(settings);
    showServer(settings->serverUid());
}

// The copy gets a unique name and a uid of its own before it is saved, so that it enters the list
// as a separate computer. The selection in the window is left alone.
void ZVMainWindowControllerCore::duplicateServer(ZVCommonSettings* server)
{
    NLogAction(kTag, this, "duplicate.");
    if (server == nullptr)
        return;
    NSmartPtr<ZVCommonSettings> copy = server->copy().as<ZVCommonSettings>();
    if (copy == nullptr)
        return;
    copy->setName(m_serverList->uniqueServerName(server->name(), nullptr));
    copy->generateServerUid();
    m_serverList->saveServerAndNotify(copy);
}

void ZVMainWindowControllerCore::removeServer(ZVCommonSettings* server)
{
    NLogAction(kTag, this, "remove.");
    if (server != nullptr && server->serverUid() != nullptr)
        removeServers(NArray::arrayWithObject(server->serverUid()));
}

// Collects the names for the alert and removes nothing itself; the removal waits for the answer.
// If any computer found is connected, the alert is a refusal and the whole request ends there, for
// the unconnected ones too.
void ZVMainWindowControllerCore::removeServers(const NArray* serverUids)
{
    if (serverUids == nullptr || serverUids->count() == 0)
        return;
    std::vector<std::string> local, cloud;
    bool connected = false;
    for (uint64_t i = 0; i < serverUids->count(); ++i) {
        NSmartPtr<NString> uid = serverUids->objectAtIndex(i).as<NString>();
        NSmartPtr<ZVCommonSettings> found = m_serverList->findServerByUid(uid);
        // Uids that no longer lead to a computer add no name. If none is left, there is no alert
        // and nothing happens.
        if (found == nullptr)
            continue;
        (queryInterfaceAs<ZVCloudSettings>(found.get()) != nullptr ? cloud : local).push_back(textOf(found->name()));
        if (!connected && m_host.isServerConnected && m_host.isServerConnected(uid))
            connected = true;
    }
    ZVMainWindowAlert alert;
    if (!ZVMainWindowRemovalAlert(local, cloud, connected, m_host.productName, alert) || m_bridge == nullptr)
        return;
    if (alert.refusal) {
        m_bridge->showAlert(alert, nullptr);
        return;
    }
    NSmartPtr<NArray> uids(const_cast<NArray*>(serverUids));
    // The answer can come after this function has returned, so the callback holds the controller
    // and the array. The array is shared, not copied: it must not be changed while the alert is
    // up.
    NSmartPtr<ZVMainWindowControllerCore> self(this);
    m_bridge->showAlert(alert, [self, uids](int32_t answer) { self->onRemoveServersAlert(answer, uids); });
}

void ZVMainWindowControllerCore::onRemoveServersAlert(int32_t answer, const NArray* serverUids)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: system alert panel (removeServers) returns %d.", answer);
    // Answer 0 is the first button, the one that confirms; the others cancel.
    if (answer != 0) {
        NLog(kTag, this, kNLogDebug, "cancel.");
        return;
    }
    NLog(kTag, this, kNLogDebug, "removing %u server(s).", uint32_t(serverUids->count()));
    m_serverList->removeServers(serverUids);
}

// Takes computers out of the group on show without deleting them. The all-computers scanner is
// left out, since it is no group that a computer could leave.
void ZVMainWindowControllerCore::removeServersFromGroup(const NArray* serverUids)
{
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    if (serverUids == nullptr || scanner == nullptr || scanner->kind() != 0 || scanner.get() == allComputersScanner())
        return;
    for (uint64_t i = 0; i < serverUids->count(); ++i) {
        NSmartPtr<NString> uid = serverUids->objectAtIndex(i).as<NString>();
        NSmartPtr<ZVCommonSettings> stored = m_serverList->storedServerByUid(uid);
        if (stored == nullptr)
            continue;
        // Edits a fresh array and hands it to the list, so the stored one isn't changed behind the
        // list's back. A computer in groups A and B, with B on show, ends up with A alone.
        NSmartPtr<NMutableArray> categories = NMutableArray::arrayWithArray(stored->categories());
        categories->removeObject(scanner->uid());
        m_serverList->setServerCategories(categories, uid, true);
    }
}

void ZVMainWindowControllerCore::makeNewConnection(RFBServerSettings* server)
{
    NLogAction(kTag, this, "make new connection.");
    if (server != nullptr && m_host.connectScannedServer)
        m_host.connectScannedServer(server);
}

// Nothing is created yet: the bridge gets a suggested name, and the null scanner marks the prompt
// as one for a new group.
void ZVMainWindowControllerCore::addGroup()
{
    NLogAction(kTag, this, "add group.");
    NSmartPtr<NString> name = m_serverList->uniqueCategoryName(NSTR("New Group"), nullptr);
    promptGroupName(nullptr, name, NArray::emptyArray());
}

void ZVMainWindowControllerCore::removeCurrentScanner()
{
    NSmartPtr<ZVNetScanner> scanner = currentScanner();
    if (scanner == nullptr || m_bridge == nullptr)
        return;
    // The last stored scanner can't be removed, because currentScanner() and showServer() fall
    // back on the first one.
    if (scanner->kind() == 0 && m_serverList->storedScanners()->count() <= 1)
        return;
    NSmartPtr<NString> title = scanner->fullTitle();
    const ZVMainWindowAlert alert = ZVMainWindowScannerRemovalAlert(scanner->kind() == 1, textOf(title));
    NSmartPtr<ZVMainWindowControllerCore> self(this);
    // The scanner is captured here, so the answer applies to the one named in the alert even if
    // the window has moved to another since.
    m_bridge->showAlert(alert, [self, scanner](int32_t answer) { self->onRemoveScannerAlert(answer, scanner); });
}

void ZVMainWindowControllerCore::onRemoveScannerAlert(int32_t answer, ZVNetScanner* scanner)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: system alert panel (removeScanner) returns %d.", answer);
    if (answer != 0)
        return;
    NLog(kTag, this, kNLogDebug, "removing.");
    // Stopped first, whatever its kind. Only a stored group is then taken out of the list as well.
    scanner->stop();
    if (scanner->kind() == 0)
        m_serverList->removeCategory(scanner);
}

void ZVMainWindowControllerCore::showServer(const NString* serverUid)
{
    if (serverUid == nullptr || m_bridge == nullptr)
        return;
    NSmartPtr<ZVCommonSettings> stored = m_serverList->storedServerByUid(serverUid);
    NSmartPtr<NString> current = currentScannerUid();
    // Keeps the group on show if the computer belongs to it. With a computer in group A, a window
    // showing A stays there, while one showing B changes to all computers. A uid without a stored
    // computer also leads to all computers.
    const bool inShownGroup = stored != nullptr && current != nullptr && stored->categories()->containsObject(current);
    if (!inShownGroup) {
        if (ZVNetScanner* all = allComputersScanner())
            m_bridge->selectScanner(all);
    }
    // Comes after the change of scanner, so that the computer is selected in the list that the
    // window now shows.
    m_bridge->selectServer(serverUid);
}

void ZVMainWindowControllerCore::renameServer()
{
    if (m_bridge != nullptr)
        m_bridge->renameServer();
}
void ZVMainWindowControllerCore::renameScanner()
{
    if (m_bridge != nullptr)
        m_bridge->renameScanner();
}
void ZVMainWindowControllerCore::refreshScanner()
{
    if (m_bridge != nullptr)
        m_bridge->refreshScanner();
}
void ZVMainWindowControllerCore::logoutScanner()
{
    if (m_bridge != nullptr)
        m_bridge->logoutScanner();
}
void ZVMainWindowControllerCore::searchServers()
{
    if (m_bridge != nullptr)
        m_bridge->searchServers();
}
void ZVMainWindowControllerCore::selectScanner(ZVNetScanner* scanner)
{
    if (m_bridge != nullptr && scanner != nullptr)
        m_bridge->selectScanner(scanner);
}
// An empty selection is ignored, so this can't be used to clear the one in the window.
void ZVMainWindowControllerCore::selectServers(const NArray* serverUids)
{
    if (m_bridge != nullptr && serverUids != nullptr && serverUids->count() > 0)
        m_bridge->selectServers(serverUids);
}
// Null without a bridge, so callers have to test for null as well as for an empty array.
NSmartPtr<NArray> ZVMainWindowControllerCore::selectedServerUids()
{
    return m_bridge != nullptr ? m_bridge->selectedServerUids() : nullptr;
}
void ZVMainWindowControllerCore::promptGroupName(
    ZVNetScanner* scanner, const NString* defaultName, const NArray* disallowedNames)
{
    if (m_bridge != nullptr)
        m_bridge->promptGroupName(scanner, defaultName, disallowedNames);
}

// ---- notifications

void ZVMainWindowControllerCore::appSettingsChanged()
{
    if (m_bridge != nullptr && m_serverListView != nullptr)
        m_bridge->appSettingsChanged();
}

// The connection serves only as a null check; the bridge is told that something changed, not which
// connection it was.
void ZVMainWindowControllerCore::connectionStateChanged(NObject* connection)
{
    if (connection != nullptr && m_bridge != nullptr && m_serverListView != nullptr)
        m_bridge->connectionStateChanged();
}

void ZVMainWindowControllerCore::onStoredScannersChanged(ZVServerListView*)
{
    if (m_bridge != nullptr && m_serverListView != nullptr)
        m_bridge->storedScannerListChanged();
}

void ZVMainWindowControllerCore::onScannerViewChanged(ZVServerListView*, ZVNetScannerView* view)
{
    if (m_bridge != nullptr && m_serverListView != nullptr)
        m_bridge->scannerViewChanged(view);
}

// Only the scanner is passed on; the flag and the array of machines that come with the event are
// not used.
void ZVMainWindowControllerCore::onCloudMachinesChanged(ZVNetScannerInet* list, bool, NArray*)
{
    if (m_bridge != nullptr && m_serverListView != nullptr)
        m_bridge->cloudMachineListChanged(list);
}

void ZVMainWindowControllerCore::onStorageChanged(ZVServerList*, bool)
{
    if (m_bridge != nullptr && m_serverListView != nullptr)
        m_bridge->storageChanged();
}
