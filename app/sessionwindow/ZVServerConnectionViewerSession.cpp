#include "app/sessionwindow/ZVServerConnectionViewerSession.h"

#include "CvShared/platform/NAppSettings.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVKeyMapper.h"
#include "clipboard/ZVClipboard.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "serverlist/list/ZVServerList.h"
#include "session/MZVPlaybackControl.h"
#include "session/MZVRemoteConnectionRFB.h"
#include "session/MZVViewResize.h"
#include "session/ZVPlatformHelper.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerInfo.h"
#include "settings/protocols/ZVPSettings.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

ZVRemoteConnectionZVP* zvpOf(const ZVServerConnection* connection)
{
    return queryInterfaceAs<ZVRemoteConnectionZVP>(connection->remoteConnection().get());
}

// The RDP session's: its desktop follows the view through display control.
MZVViewResize* viewResizeOf(const ZVServerConnection* connection)
{
    return queryInterfaceAs<MZVViewResize>(connection->remoteConnection().get());
}

} // namespace

ZVServerConnectionViewerSession::ZVServerConnectionViewerSession(ZVServerConnection* connection)
    : m_connection(connection)
{
}

NSmartPtr<RFBServerSettings> ZVServerConnectionViewerSession::liveSettings() const
{
    NSmartPtr<ZVRemoteConnection> remote = m_connection->remoteConnection();
    return remote ? remote->settings() : nullptr;
}

int32_t ZVServerConnectionViewerSession::closeBlocker() const
{
    NSmartPtr<ZVRemoteConnection> remote = m_connection->remoteConnection();
    return remote && remote->isBusy() ? 1 : 0;
}

void ZVServerConnectionViewerSession::pauseRemote()
{
    if (NSmartPtr<ZVRemoteConnection> remote = m_connection->remoteConnection())
        remote->pause();
}

void ZVServerConnectionViewerSession::resumeRemote()
{
    if (NSmartPtr<ZVRemoteConnection> remote = m_connection->remoteConnection())
        remote->resume();
}

void ZVServerConnectionViewerSession::updateStatistics()
{
    if (NSmartPtr<ZVRemoteConnectionInfo> info = m_connection->connectionInfo())
        info->updateRates();
}

void ZVServerConnectionViewerSession::reconnectStarted()
{
    if (NSmartPtr<ZVRemoteConnectionInfo> info = m_connection->connectionInfo())
        info->reconnectStarted();
}

void ZVServerConnectionViewerSession::reconnectFinished()
{
    if (NSmartPtr<ZVRemoteConnectionInfo> info = m_connection->connectionInfo())
        info->reconnectFinished();
}

NSmartPtr<NString> ZVServerConnectionViewerSession::connectionInfoText() const
{
    NSmartPtr<ZVRemoteConnectionInfo> info = m_connection->connectionInfo();
    if (!info)
        return nullptr;
    std::string text;
    for (NSmartPtr<NString> line : { info->title(), info->userName(), info->infoText() }) {
        if (!text.empty())
            text += "\n";
        if (line)
            text += line->stdString();
    }
    return NString::stringWithStdString(text);
}

void ZVServerConnectionViewerSession::copyToPasteboard(const NString* text)
{
    NSmartPtr<ZVClipboard> clipboard = nMake<ZVClipboard>();
    clipboard->setString(text);
    if (NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::instance())
        helper->writePasteboard(clipboard);
}

bool ZVServerConnectionViewerSession::hasScreenLocking() const
{
    return zvpOf(m_connection) != nullptr || m_connection->screenLocking() != nullptr;
}

// Only the own protocol reports the remote lock state; a VNC connection can lock without telling.
// Supported: the server named locking among its capabilities. Confirmed: no request of ours is waiting for its
// answer (the session holds locking unavailable from a request until the server's status).
bool ZVServerConnectionViewerSession::isScreenLockSupported() const
{
    ZVRemoteConnectionZVP* zvp = zvpOf(m_connection);
    return zvp != nullptr && zvp->canLock();
}

bool ZVServerConnectionViewerSession::isLockStateConfirmed() const
{
    ZVRemoteConnectionZVP* zvp = zvpOf(m_connection);
    return zvp != nullptr && zvp->isLockAvailable();
}

bool ZVServerConnectionViewerSession::isScreenLocked() const
{
    ZVRemoteConnectionZVP* zvp = zvpOf(m_connection);
    return zvp != nullptr && zvp->isLocked();
}

void ZVServerConnectionViewerSession::setScreenLocked(bool locked, const NString* message)
{
    if (ZVRemoteConnectionZVP* zvp = zvpOf(m_connection))
        zvp->setLocked(locked, const_cast<NString*>(message));
    else if (MZVScreenLocking* locking = m_connection->screenLocking())
        locking->setScreenLocked(locked, message);
}

bool ZVServerConnectionViewerSession::hasViewResize() const
{
    return zvpOf(m_connection) != nullptr || viewResizeOf(m_connection) != nullptr;
}

bool ZVServerConnectionViewerSession::isViewResizeable() const
{
    if (ZVRemoteConnectionZVP* zvp = zvpOf(m_connection))
        return zvp->isViewResizable();
    MZVViewResize* resize = viewResizeOf(m_connection);
    return resize != nullptr && resize->canResize();
}

void ZVServerConnectionViewerSession::proposedSize(
    int64_t a, int64_t b, int64_t, int64_t, int64_t& width, int64_t& height)
{
    // The connections take the view's size as it is.
    width = a;
    height = b;
}

void ZVServerConnectionViewerSession::setSize(int64_t width, int64_t height)
{
    if (ZVRemoteConnectionZVP* zvp = zvpOf(m_connection))
        zvp->setViewSize(width, height);
    else if (MZVViewResize* resize = viewResizeOf(m_connection))
        resize->viewResized(width, height);
}

bool ZVServerConnectionViewerSession::isPlaying() const
{
    auto* control = queryInterfaceAs<MZVPlaybackControl>(m_connection->remoteConnection().get());
    return control != nullptr && control->isPlaying();
}

double ZVServerConnectionViewerSession::volume() const
{
    auto* control = queryInterfaceAs<MZVPlaybackControl>(m_connection->remoteConnection().get());
    return control != nullptr ? control->playbackVolume() : 1.0;
}

void ZVServerConnectionViewerSession::setVolume(double volume)
{
    if (auto* control = queryInterfaceAs<MZVPlaybackControl>(m_connection->remoteConnection().get()))
        control->setPlaybackVolume(volume);
}

double ZVServerConnectionViewerSession::position() const
{
    auto* control = queryInterfaceAs<MZVPlaybackControl>(m_connection->remoteConnection().get());
    return control != nullptr ? control->playbackPosition() : 0;
}

double ZVServerConnectionViewerSession::duration() const
{
    auto* control = queryInterfaceAs<MZVPlaybackControl>(m_connection->remoteConnection().get());
    return control != nullptr ? control->playbackDuration() : 0;
}

void ZVServerConnectionViewerSession::setDisplayMode(int64_t display, NNumber* modeId)
{
    // The session keeps mode keys for displays 0 to 9 only.
    if (display >= 0 && display <= 9)
        m_connection->setDisplayMode(int32_t(display), modeId);
}

void ZVServerConnectionViewerSession::sendShortcut(const NString* name)
{
    if (NSmartPtr<ZVRemoteConnection> remote = m_connection->remoteConnection())
        remote->sendShortcut(name, nullptr);
}

void ZVServerConnectionViewerSession::setProfileMode(const NString* profile, int32_t mode)
{
    if (NSmartPtr<ZVKeyMapper> mapper = ZVKeyMapper::instance())
        mapper->setMode(profile, mode, true);
}

ZVViewerCloudFacts ZVServerConnectionViewerSession::cloudFacts() const
{
    ZVViewerCloudFacts facts;
    NSmartPtr<RFBServerSettings> settings = liveSettings();
    NSmartPtr<ZVServerList> list = ZVServerList::instance();
    NSmartPtr<NString> uid = settings ? settings->serverUid() : nullptr;
    if (!list || !uid)
        return facts;
    NSmartPtr<ZVCloudSettings> cloud = list->cloudServerForSubsettingUid(uid);
    NSmartPtr<ZVServerInfo> info;
    if (cloud) {
        facts.hasCloudEntry = true;
        facts.machineId = cloud->agentMachineUID();
        info = cloud->scannedServerInfo();
        NSmartPtr<NMutableArray> connections = cloud->connectionSettingsList();
        for (uint64_t i = 0; connections && i < connections->count() && !facts.zvpSettings; ++i) {
            if (auto* zvp = queryInterfaceAs<ZVPSettings>(connections->rawObjectAtIndex(i)))
                facts.zvpSettings = zvp;
        }
        if (NSmartPtr<ZVGSConnection> gateway = ZVGSConnection::shared()) {
            facts.hasGateway = true;
            facts.canViewReports = gateway->canViewReports();
            facts.canRunSystemActions = gateway->canRunSystemActions();
            facts.canChat = gateway->canChat();
        }
    } else if (NSmartPtr<ZVCommonSettings> stored = list->findServerByUid(uid)) {
        info = stored->scannedServerInfo();
    }
    if (info) {
        facts.hasServerInfo = true;
        facts.allowsSystemReporting = info->allowsSystemReporting();
        facts.allowsSystemActions = info->allowsSystemActions();
        facts.supportsChat = info->supportsChat();
        facts.hasFileTransferService = info->zvpFileTransfer();
    }
    return facts;
}

void ZVServerConnectionViewerSession::openHubPage(const NString* machineId, const NString* path)
{
    ZVMainWindowCommands::instance()->openHubPage(machineId, path);
}

void ZVServerConnectionViewerSession::openChat(const NString* machineId)
{
    ZVMainWindowCommands::instance()->openChat(machineId);
}

void ZVServerConnectionViewerSession::startFileTransfer(RFBServerSettings* settings)
{
    if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance())
        dispatcher->connectFileTransfer(settings);
}

void ZVServerConnectionViewerSession::activateMainWindow()
{
    ZVMainWindowCommands::instance()->activate();
}

bool ZVServerConnectionViewerSession::appSetting(const NString* key) const
{
    return NAppSettings::boolForKey(NAppSettings::shared().get(), key);
}
