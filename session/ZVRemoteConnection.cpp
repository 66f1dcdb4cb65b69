#include "session/ZVRemoteConnection.h"

#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/io/MSubstreamInfo.h"
#include "CvShared/sockets/NSocketStream.h"
#include "net/NARPQuery.h"
#include "session/RFBFramebuffer.h"

namespace {

constexpr const char kTag[] = "ZVRemoteConn";
// Seconds beyond which an idle time-out no longer fits in microseconds; such a time-out never runs out.
constexpr double kLongestIdleTimeout = 9.0e12;

int64_t idleLimitFromSeconds(double seconds)
{
    if (std::isnan(seconds) || seconds <= -1.0)
        return -1;
    if (seconds >= kLongestIdleTimeout)
        return INT64_MAX;
    return int64_t(std::trunc(seconds)) * 1000000;
}

} // namespace

NSmartPtr<ZVRemoteConnectionInitArgs> ZVRemoteConnectionInitArgs::create()
{
    return NSmartPtr<ZVRemoteConnectionInitArgs>(new ZVRemoteConnectionInitArgs);
}

ZVRemoteConnection::ZVRemoteConnection()
    : m_wantedModifiers(NMutableArray::array())
    , m_remoteModifiers(NMutableArray::array())
    , m_keymap(NClassFactory::shared()->createInstance(kNClassFactoryByName, "ZVKeymap").as<ZVKeymap>())
    , m_framebufferFormat32(kNBitmapFormatBGRA32)
    , m_framebufferFormat16(kNBitmapFormatRGB565)
    , m_lastActivity(NUptimeMicroseconds())
{
}

ZVRemoteConnection::~ZVRemoteConnection()
{
    // The lists delete their remaining subscribers; the references go in reverse order of declaration.
    fileClientReady.destroy();
    reconnectFinished.destroy();
    reconnecting.destroy();
    bellReceived.destroy();
    settingsChanged.destroy();
    cursorStateChanged.destroy();
    cursorShapeChanged.destroy();
    cursorMoved.destroy();
    desktopResized.destroy();
    framebufferValidated.destroy();
    framebufferProgress.destroy();
    authenticationFinished.destroy();
    errorOccurred.destroy();
}

NSmartPtr<ZVRemoteConnection> ZVRemoteConnection::createImplementation(uint64_t index)
{
    return NClassFactory::shared()->createInstance(kNClassFactoryById, kClassName, index).as<ZVRemoteConnection>();
}

NSmartPtr<ZVRemoteConnection> ZVRemoteConnection::create(const ZVRemoteConnectionInitArgs* args)
{
    if (args == nullptr)
        return nullptr;
    uint64_t count = NClassFactory::shared()->implementationCount(kNClassFactoryById, kClassName);
    for (uint64_t index = 0; index < count; ++index) {
        NSmartPtr<ZVRemoteConnection> candidate = createImplementation(index);
        if (!candidate || !candidate->acceptsSettings(args->settings))
            continue;
        candidate->init(args);
        return candidate;
    }
    NLog(kTag, nullptr, kNLogDebug, "no connection accepts the settings");
    return nullptr;
}

void ZVRemoteConnection::init(const ZVRemoteConnectionInitArgs* args)
{
    NRecursiveLock lock(m_lock);
    m_options = args->options;
    m_settings = RFBServerSettings::copySettings(args->settings);
    m_commonCredential = args->commonCredential;
    m_sshTunnelSettings = args->sshTunnelSettings;
    m_rdGatewaySettings = args->rdGatewaySettings;
    m_serverListOptions = args->serverListOptions;
    m_auxiliary = args->auxiliary;
    m_connector = MZVRemoteConnector::create(m_settings, m_sshTunnelSettings, m_serverListOptions, m_options);
    // The own protocol reports its connections itself; bit 19 turns reporting off altogether.
    bool ownProtocol = m_settings && m_settings->connectionType()
        && m_settings->connectionType()->isEqual(NSTR("connectionTypeZVP"));
    if ((m_options & kZVConnectionOptionNoConnectionReport) == 0 && !ownProtocol)
        m_connInfoReporter = NClassFactory::shared()->createInstance(kNClassFactoryByName, "ZVConnInfoGS");
    m_idleLimit = idleLimitFromSeconds(args->idleTimeout);
}

void ZVRemoteConnection::removeAllListeners()
{
    NRecursiveLock lock(m_lock);
    errorOccurred.removeAll();
    authenticationFinished.removeAll();
    framebufferProgress.removeAll();
    framebufferValidated.removeAll();
    desktopResized.removeAll();
    cursorMoved.removeAll();
    cursorShapeChanged.removeAll();
    cursorStateChanged.removeAll();
    settingsChanged.removeAll();
    bellReceived.removeAll();
    reconnecting.removeAll();
    reconnectFinished.removeAll();
    fileClientReady.removeAll();
}

void ZVRemoteConnection::setRenderer(MZVPRenderer* renderer)
{
    NSmartPtr<MZVPRenderer> old;
    NRecursiveLock lock(m_lock);
    old = std::exchange(m_renderer, NSmartPtr<MZVPRenderer>(renderer));
}

NSmartPtr<MZVPRenderer> ZVRemoteConnection::renderer() const
{
    NRecursiveLock lock(m_lock);
    return m_renderer;
}

int32_t ZVRemoteConnection::setServerScale(double)
{
    return -1;
}

int32_t ZVRemoteConnection::setServerScaleForDisplay(uint32_t, double scale)
{
    return setServerScale(scale);
}

int32_t ZVRemoteConnection::auxiliaryCommand()
{
    return -1;
}

NSmartPtr<NBitmap> ZVRemoteConnection::cursorImage() const
{
    NRecursiveLock lock(m_lock);
    return m_cursorImage;
}

NIntPoint ZVRemoteConnection::cursorPosition() const
{
    NRecursiveLock lock(m_lock);
    return m_cursorPosition;
}

NIntPoint ZVRemoteConnection::cursorHotSpot() const
{
    NRecursiveLock lock(m_lock);
    return m_cursorHotSpot;
}

bool ZVRemoteConnection::isBusy() const
{
    NRecursiveLock lock(m_lock);
    return false;
}

NSmartPtr<NMutableArray> ZVRemoteConnection::pressedKeyModifiers() const
{
    NRecursiveLock lock(m_lock);
    return m_wantedModifiers->mutableCopy().as<NMutableArray>();
}

NSmartPtr<NDictionary> ZVRemoteConnection::connectionInfo() const
{
    return nullptr;
}

void ZVRemoteConnection::setFramebufferFormats(uint32_t format32, uint32_t format16)
{
    NRecursiveLock lock(m_lock);
    m_framebufferFormat32 = format32;
    m_framebufferFormat16 = format16;
}

uint32_t ZVRemoteConnection::framebufferFormat32() const
{
    NRecursiveLock lock(m_lock);
    return m_framebufferFormat32;
}

uint32_t ZVRemoteConnection::framebufferFormat16() const
{
    NRecursiveLock lock(m_lock);
    return m_framebufferFormat16;
}

void ZVRemoteConnection::setModifierMapping(NDictionary* mapping)
{
    NRecursiveLock lock(m_lock);
    m_modifierMapping = mapping;
}

NSmartPtr<NDictionary> ZVRemoteConnection::modifierMapping() const
{
    NRecursiveLock lock(m_lock);
    return m_modifierMapping;
}

double ZVRemoteConnection::cursorScale() const
{
    NRecursiveLock lock(m_lock);
    return m_cursorScale;
}

uint32_t ZVRemoteConnection::options() const
{
    NRecursiveLock lock(m_lock);
    return m_options;
}

bool ZVRemoteConnection::isClipboardEnabled() const
{
    return (options() & kZVConnectionOptionClipboard) != 0;
}

bool ZVRemoteConnection::isDragAndDropEnabled() const
{
    return (options() & kZVConnectionOptionDragAndDrop) != 0;
}

bool ZVRemoteConnection::isFileTransferEnabled() const
{
    return (options() & kZVConnectionOptionFileTransfer) != 0;
}

bool ZVRemoteConnection::isClipboardAutoSyncEnabled() const
{
    return (options() & kZVConnectionOptionNoClipboardAutoSync) == 0;
}

bool ZVRemoteConnection::isSleepNotificationEnabled() const
{
    return (options() & kZVConnectionOptionNoSleepNotification) == 0;
}

void ZVRemoteConnection::learnMacAddress(const NSocketAddress* address)
{
    NSmartPtr<NARPQuery> query = NARPQuery::create();
    if (!query || address == nullptr)
        return;
    NSmartPtr<NData> macAddress;
    if (query->macAddressOf(address, macAddress) != 0 || !macAddress)
        return;
    NRecursiveLock lock(m_lock);
    if (m_settings)
        m_settings->setMacAddress(macAddress);
}

NSmartPtr<NString> ZVRemoteConnection::transportModeName() const
{
    NSmartPtr<MZVRemoteConnector> current = connector();
    return current ? transportModeNameForMode(current->peerConnectionMode()) : nullptr;
}

NSmartPtr<NString> ZVRemoteConnection::transportModeNameForMode(int32_t mode)
{
    switch (mode) {
    case 1:
        return NSTR("TCP");
    case 2:
        return NSTR("UDP");
    case 3:
        return NSTR("Relay");
    default:
        return nullptr;
    }
}

NSmartPtr<NSocket> ZVRemoteConnection::socketForInputStream(NInputStream* stream)
{
    NSmartPtr<NInputStream> current(stream);
    while (current) {
        if (auto* socketStream = queryInterfaceAs<NSocketInputStream>(current.get()))
            return socketStream->socket();
        auto* wrapper = queryInterfaceAs<MSubstreamInfo>(current.get());
        if (wrapper == nullptr)
            return nullptr;
        current = wrapper->substream().as<NInputStream>();
    }
    return nullptr;
}

NSmartPtr<MZVRemoteConnector> MZVRemoteConnector::create(RFBServerSettings* settings,
    SSHServerSettings* sshTunnelSettings, NMutableDictionary* serverListOptions, uint32_t options)
{
    NSmartPtr<MZVRemoteConnector> connector = NClassFactory::create<MZVRemoteConnector>();
    if (connector)
        connector->setUp(settings, sshTunnelSettings, serverListOptions, options);
    return connector;
}

NSmartPtr<MZVRemoteConnector> ZVRemoteConnection::connector() const
{
    NRecursiveLock lock(m_lock);
    return m_connector;
}

void ZVRemoteConnection::setConnector(MZVRemoteConnector* connector)
{
    NSmartPtr<MZVRemoteConnector> old;
    NRecursiveLock lock(m_lock);
    old = std::exchange(m_connector, NSmartPtr<MZVRemoteConnector>(connector));
}

NSmartPtr<ZVKeymap> ZVRemoteConnection::keymap() const
{
    NRecursiveLock lock(m_lock);
    return m_keymap;
}

NSmartPtr<NObject> ZVRemoteConnection::connInfoReporter() const
{
    NRecursiveLock lock(m_lock);
    return m_connInfoReporter;
}

NSmartPtr<NMutableDictionary> ZVRemoteConnection::serverListOptions() const
{
    NRecursiveLock lock(m_lock);
    return m_serverListOptions;
}

NSmartPtr<NObject> ZVRemoteConnection::auxiliary() const
{
    NRecursiveLock lock(m_lock);
    return m_auxiliary;
}

NSmartPtr<ZVCommonCredential> ZVRemoteConnection::commonCredential() const
{
    NRecursiveLock lock(m_lock);
    return m_commonCredential;
}

NSmartPtr<SSHServerSettings> ZVRemoteConnection::sshTunnelSettings() const
{
    NRecursiveLock lock(m_lock);
    return m_sshTunnelSettings;
}

NSmartPtr<RDGServerSettings> ZVRemoteConnection::rdGatewaySettings() const
{
    NRecursiveLock lock(m_lock);
    return m_rdGatewaySettings;
}

int64_t ZVRemoteConnection::idleLimit() const
{
    NRecursiveLock lock(m_lock);
    return m_idleLimit;
}

uint64_t ZVRemoteConnection::lastActivity() const
{
    NRecursiveLock lock(m_lock);
    return m_lastActivity;
}

bool ZVRemoteConnection::isPaused() const
{
    NRecursiveLock lock(m_lock);
    return m_paused;
}

bool ZVRemoteConnection::idleLimitExceeded(uint64_t now) const
{
    NRecursiveLock lock(m_lock);
    if (m_paused || m_idleLimit < 1 || now <= m_lastActivity)
        return false;
    return now - m_lastActivity > uint64_t(m_idleLimit);
}

uint64_t ZVRemoteConnection::recordActivity()
{
    const uint64_t now = NUptimeMicroseconds();
    NRecursiveLock lock(m_lock);
    m_lastActivity = now;
    return now;
}

void ZVRemoteConnection::setPaused(bool paused)
{
    NRecursiveLock lock(m_lock);
    m_paused = paused;
    if (!paused)
        m_lastActivity = NUptimeMicroseconds();
}

void ZVRemoteConnection::setCursorPosition(int64_t x, int64_t y)
{
    NRecursiveLock lock(m_lock);
    m_cursorPosition = { x, y };
}

void ZVRemoteConnection::setCursorImage(NBitmap* image, int64_t hotSpotX, int64_t hotSpotY, double scale)
{
    NSmartPtr<NBitmap> old;
    NRecursiveLock lock(m_lock);
    old = std::exchange(m_cursorImage, NSmartPtr<NBitmap>(image));
    m_cursorHotSpot = { hotSpotX, hotSpotY };
    m_cursorScale = scale;
}

NSmartPtr<RFBServerSettings> ZVRemoteConnection::settingsObject() const
{
    NRecursiveLock lock(m_lock);
    return m_settings;
}
