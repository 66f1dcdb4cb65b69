// The remote cursor, the remote screen's lock and the remote desktop following the view's size, as the main
// display's VIDEO channel reports them.
#include <algorithm>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {
constexpr const char* kTag = "RemoteConnZVP";
// The code that canLock looks for among the server's extra codes.
constexpr int64_t kLockCapability = 1;
#include "zvp/session/ZVPDefaultCursors.inc"
} // namespace

// Returns null if the picture cannot be decoded, and then leaves hotX and hotY untouched. The hot
// spot belongs to the picture chosen: (3, 6) for the Windows arrow, (3, 5) for the macOS one.
NSmartPtr<NBitmap> ZVRemoteConnectionZVP::defaultCursor(bool windows, int64_t* hotX, int64_t* hotY)
{
    NSmartPtr<NData> png = windows ? NData::dataWithBytes(kWindowsArrowPNG, sizeof kWindowsArrowPNG)
                                   : NData::dataWithBytes(kMacOSArrowPNG, sizeof kMacOSArrowPNG);
    NSmartPtr<NBitmap> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (!bitmap || NImageDecoder::decodeImage(png.get(), bitmap.get()) != 0)
        return nullptr;
    *hotX = 3;
    *hotY = windows ? 6 : 5;
    return bitmap;
}

// A null or other platform name leaves the cursor as it is.
void ZVRemoteConnectionZVP::installDefaultCursor(const NString* platform)
{
    const bool mac = platform && platform->isEqual(NSTR("macOS"));
    const bool windows = platform && platform->isEqual(NSTR("windows"));
    if (!mac && !windows)
        return;
    int64_t hotX = 0, hotY = 0;
    // The 48-pixel picture shows at 24 points; the remote's first shape replaces it, so nobody is told.
    if (NSmartPtr<NBitmap> bitmap = defaultCursor(windows, &hotX, &hotY))
        setCursorImage(bitmap.get(), hotX, hotY, 2.0);
}

// Only the main display's current client counts; an event from another client, or from one since
// replaced, is dropped. The shape is stored before the event fires, so a listener that asks the
// session gets the new one.
void ZVRemoteConnectionZVP::onCursorImage(
    ZVPVideoClient* client, NBitmap* image, int32_t hotX, int32_t hotY, double scale)
{
    Lock lock(m_lock);
    if (m_cancelled || m_mainDisplay->videoClient.get() != client)
        return;
    setCursorImage(image, hotX, hotY, scale);
    cursorShapeChanged.invokeAll(this, image, int64_t(hotX), int64_t(hotY), scale);
}

void ZVRemoteConnectionZVP::onCursorLocation(ZVPVideoClient* client, double x, double y)
{
    Lock lock(m_lock);
    if (m_cancelled || m_mainDisplay->videoClient.get() != client)
        return;
    // Toward zero: (10.7, -3.9) is (10, -3).
    const int64_t cx = static_cast<int64_t>(x), cy = static_cast<int64_t>(y);
    setCursorPosition(cx, cy);
    cursorMoved.invokeAll(this, cx, cy);
}

// The visibility is passed on as 1 or 0 and not stored here.
void ZVRemoteConnectionZVP::onCursorVisibility(ZVPVideoClient* client, bool visible)
{
    Lock lock(m_lock);
    if (m_cancelled || m_mainDisplay->videoClient.get() != client)
        return;
    cursorStateChanged.invokeAll(this, visible ? 1u : 0u);
}

void ZVRemoteConnectionZVP::onLockStatus(ZVPVideoClient* client, bool locked, bool available)
{
    Lock lock(m_lock);
    if (m_cancelled || m_mainDisplay->videoClient.get() != client)
        return;
    m_screenLockAvailable = available;
    // While a request is pending, m_screenLocked holds the wanted state, not the reported one.
    // After an early setLocked(true), a report of "not locked" must not overwrite it, or
    // applyPendingLock would send false. The availability above is taken over in either case,
    // because applyPendingLock depends on it.
    if (m_screenLockPending)
        return;
    NLog(kTag, this, kNLogDebug, "update lock screen status: locked %d, avail %d.", locked ? 1 : 0, available ? 1 : 0);
    m_screenLocked = locked;
    screenLockChanged.invokeAll(this, locked);
}

void ZVRemoteConnectionZVP::onViewResizable(bool resizable)
{
    Lock lock(m_lock);
    if (m_cancelled)
        return;
    m_viewResizable = resizable;
    // The settings key is written only for true, while m_viewResizable follows both values.
    // Listeners are told either way.
    if (resizable) {
        if (NSmartPtr<RFBServerSettings> settings = settingsObject())
            settings->setValueForKey(NNumber::numberWithBool(true).get(), NSTR("isViewResizeable"));
    }
    settingsChanged.invokeAll(this);
}

bool ZVRemoteConnectionZVP::canLock() const
{
    Lock lock(m_lock);
    if (m_state < kStateReady || !m_mainDisplay->videoClient)
        return false;
    // Held in a local so that begin and end come from the same vector.
    const std::vector<int64_t> codes = m_mainDisplay->videoClient->serverExtraCodes();
    return std::find(codes.begin(), codes.end(), kLockCapability) != codes.end();
}

bool ZVRemoteConnectionZVP::isLockAvailable() const
{
    Lock lock(m_lock);
    return m_screenLockAvailable;
}

// While a request is pending this is the state asked for, not one the remote has confirmed.
bool ZVRemoteConnectionZVP::isLocked() const
{
    Lock lock(m_lock);
    return m_screenLocked;
}

// Once the session is ready the request goes out at once, and m_screenLocked changes only when
// onLockStatus reports it. Before that the request is stored, a later one replacing it, and -1
// means "not sent yet".
int32_t ZVRemoteConnectionZVP::setLocked(bool locked, NString* message)
{
    Lock lock(m_lock);
    if (m_state >= kStateReady && m_mainDisplay->videoClient) {
        m_screenLockObject = message;
        // Lock control counts as unavailable until the remote's next status report.
        m_screenLockAvailable = false;
        return m_mainDisplay->videoClient->lockScreen(locked, message);
    }
    m_screenLockPending = true;
    m_screenLockAvailable = false;
    m_screenLocked = locked;
    m_screenLockObject = message;
    return -1;
}

void ZVRemoteConnectionZVP::applyPendingLock()
{
    if (!m_screenLockPending)
        return;
    NLog(kTag, this, kNLogDebug, "we have pending screen lock, applying");
    // Cleared before setLocked, which sets it again if the request still cannot be sent; clearing
    // it afterwards would lose that request.
    m_screenLockPending = false;
    // Storing the request set this to false, so a status report with available true must have come
    // since for the request to be sent.
    if (m_screenLockAvailable)
        (void)setLocked(m_screenLocked, m_screenLockObject.get());
}

bool ZVRemoteConnectionZVP::isViewResizable() const
{
    Lock lock(m_lock);
    return m_viewResizable;
}

// Returns -1 if the view is not resizable or the session is not in a state to take a size,
// otherwise the client's own result.
int32_t ZVRemoteConnectionZVP::setViewSize(int64_t width, int64_t height)
{
    Lock lock(m_lock);
    if (!m_viewResizable)
        return -1;
    NLog(kTag, this, kNLogDebug, "setSize %d:%d", width, height);
    // A server answers a size with new display info, which leaves the session reconfigured but still playing:
    // later sizes must reach it too.
    if ((m_state != kStatePlaying && m_state != kStateReconfigured) || !m_mainDisplay->videoClient)
        return -1;
    return m_mainDisplay->videoClient->setScreenSize(width, height);
}
