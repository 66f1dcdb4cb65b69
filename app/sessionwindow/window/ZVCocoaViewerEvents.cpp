// The windowed viewer in step with its session: the protocol connection's events after the first frame buffer
// (cursor, settings, the screen's size, reconnects, screen lock, display sleep, recording, drags from the remote
// screen, print jobs), each queued to the main thread and dropped once the viewer is detached; titles with the
// keyboard mode, focus, the connection information, the clipboard notifiers, the lock-message prompt and the
// renderer view's error.
#include <cstdio>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerWindowController.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NPixelFormat.h"
#include "session/MZVPlaybackControl.h"
#include "session/MZVPrinting.h"
#include "session/ZVRemoteConnection.h"
#include "session/ZVRemoteConnectionInfo.h"
#include "vnc/RFBConnection.h"
// clang-format off
#include "ui-platform/CvQtBridge.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
// clang-format on

namespace {

constexpr const char kTag[] = "CocoaViewer";

std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

} // namespace

// ---- subscriptions

bool ZVCocoaViewer::isLive() const
{
    return isAttached() && !m_cleanedUp;
}

void ZVCocoaViewer::queueEvent(bool guarded, std::function<void(ZVCocoaViewer*)> handler)
{
    // The call holds the viewer: a viewer dropped meanwhile is cleaned up, and the guard ends the call.
    NSmartPtr<ZVCocoaViewer> self(this);
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(
        NSelector::withFunction([self, guarded, handler = std::move(handler)] {
            if (guarded && !self->isLive())
                return;
            handler(self.get());
        }).get(),
        0);
}

void ZVCocoaViewer::framebufferFetched()
{
    // Listening first: a change of the connection's settings between the reading and the subscription (display
    // control connecting, say) would otherwise reach neither.
    subscribeConnection();
    updateSettings();
}

void ZVCocoaViewer::subscribeConnection()
{
    NSmartPtr<ZVRemoteConnection> remote = m_connection != nullptr ? m_connection->remoteConnection() : nullptr;
    if (remote == nullptr || remote == m_subscribed)
        return;
    unsubscribeConnection();
    m_subscribed = remote;
    remote->framebufferValidated.add(this, &ZVCocoaViewer::evFramebufferValidated);
    remote->cursorMoved.add(this, &ZVCocoaViewer::evCursorMoved);
    remote->cursorShapeChanged.add(this, &ZVCocoaViewer::evCursorShape);
    remote->cursorStateChanged.add(this, &ZVCocoaViewer::evCursorState);
    remote->settingsChanged.add(this, &ZVCocoaViewer::evSettingsChanged);
    remote->reconnecting.add(this, &ZVCocoaViewer::evReconnecting);
    remote->reconnectFinished.add(this, &ZVCocoaViewer::evReconnectFinished);
    remote->desktopResized.add(this, &ZVCocoaViewer::evDesktopResized);
    if ((m_subscribedApple = queryInterfaceAs<MZVAppleRFBFeatures>(remote.get())) != nullptr) {
        m_subscribedApple->dragStarted.add(this, &ZVCocoaViewer::evDragStarted);
        m_subscribedApple->displaySleepChanged.add(this, &ZVCocoaViewer::evDisplaySleep);
    }
    if ((m_subscribedLocking = queryInterfaceAs<MZVScreenLocking>(remote.get())) != nullptr)
        m_subscribedLocking->lockStateChanged.add(this, &ZVCocoaViewer::evLockState);
    if ((m_subscribedPrinting = queryInterfaceAs<MZVPrinting>(remote.get())) != nullptr) {
        m_subscribedPrinting->printerDataReceived.add(this, &ZVCocoaViewer::evPrinterData);
        NLog(kTag, this, kNLogDebug, "subscribed to print jobs.");
    }
    if ((m_subscribedRecording = queryInterfaceAs<MZVRecordingControl>(remote.get())) != nullptr)
        m_subscribedRecording->recordingStateChanged.add(this, &ZVCocoaViewer::evRecording);
}

void ZVCocoaViewer::unsubscribeConnection()
{
    // The lists name the viewer without owning it: it leaves them before it goes.
    if (m_subscribed == nullptr)
        return;
    m_subscribed->framebufferValidated.removeTarget(this);
    m_subscribed->cursorMoved.removeTarget(this);
    m_subscribed->cursorShapeChanged.removeTarget(this);
    m_subscribed->cursorStateChanged.removeTarget(this);
    m_subscribed->settingsChanged.removeTarget(this);
    m_subscribed->reconnecting.removeTarget(this);
    m_subscribed->reconnectFinished.removeTarget(this);
    m_subscribed->desktopResized.removeTarget(this);
    if (m_subscribedApple != nullptr) {
        m_subscribedApple->dragStarted.removeTarget(this);
        m_subscribedApple->displaySleepChanged.removeTarget(this);
    }
    if (m_subscribedLocking != nullptr)
        m_subscribedLocking->lockStateChanged.removeTarget(this);
    if (m_subscribedPrinting != nullptr)
        m_subscribedPrinting->printerDataReceived.removeTarget(this);
    if (m_subscribedRecording != nullptr)
        m_subscribedRecording->recordingStateChanged.removeTarget(this);
    m_subscribedApple = nullptr;
    m_subscribedPrinting = nullptr;
    m_subscribedLocking = nullptr;
    m_subscribedRecording = nullptr;
    m_subscribed = nullptr;
}

void ZVCocoaViewer::evFramebufferValidated(ZVRemoteConnection*)
{
    queueEvent(true, [](ZVCocoaViewer* self) { self->onFramebufferValidated(); });
}

void ZVCocoaViewer::evCursorMoved(ZVRemoteConnection*, int64_t x, int64_t y)
{
    queueEvent(true, [x, y](ZVCocoaViewer* self) { self->onCursorPositionChanged(x, y); });
}

void ZVCocoaViewer::evCursorShape(ZVRemoteConnection*, NBitmap* bitmap, int64_t hotX, int64_t hotY, double scale)
{
    NSmartPtr<NBitmap> held(bitmap);
    queueEvent(true,
        [held, hotX, hotY, scale](ZVCocoaViewer* self) { self->onCursorImageChanged(held.get(), hotX, hotY, scale); });
}

void ZVCocoaViewer::evCursorState(ZVRemoteConnection*, uint32_t state)
{
    queueEvent(true, [state](ZVCocoaViewer* self) { self->onCursorStateChanged(state); });
}

void ZVCocoaViewer::evSettingsChanged(ZVRemoteConnection*)
{
    queueEvent(true, [](ZVCocoaViewer* self) { self->updateSettings(); });
}

void ZVCocoaViewer::evReconnecting(ZVRemoteConnection*, NString* error, NString* message)
{
    NSmartPtr<NString> heldError(error);
    NSmartPtr<NString> heldMessage(message);
    queueEvent(true, [heldError, heldMessage](ZVCocoaViewer* self) {
        self->autoreconnectStarted(heldError.get(), heldMessage.get());
    });
}

void ZVCocoaViewer::evReconnectFinished(ZVRemoteConnection*)
{
    queueEvent(true, [](ZVCocoaViewer* self) { self->autoreconnectFinished(nullptr); });
}

void ZVCocoaViewer::evDesktopResized(ZVRemoteConnection*, int64_t, int64_t)
{
    queueEvent(true, [](ZVCocoaViewer* self) { self->onFramebufferParametersChanged(); });
}

void ZVCocoaViewer::evDragStarted(MZVAppleRFBFeatures*, NObject* session)
{
    NSmartPtr<NObject> held(session);
    queueEvent(
        true, [held](ZVCocoaViewer* self) { self->remoteDragStarted(queryInterfaceAs<ZVAppleDrag>(held.get())); });
}

void ZVCocoaViewer::evDisplaySleep(MZVAppleRFBFeatures*, bool sleeping)
{
    queueEvent(true, [sleeping](ZVCocoaViewer* self) { self->onDisplaySleepChanged(sleeping); });
}

void ZVCocoaViewer::evLockState(MZVScreenLocking*, bool locked)
{
    queueEvent(true, [locked](ZVCocoaViewer* self) {
        if (!self->m_restartPending)
            self->onScreenLockStateChanged(locked);
    });
}

void ZVCocoaViewer::evRecording(MZVRecordingControl*, bool recording, int32_t)
{
    queueEvent(false, [recording](ZVCocoaViewer* self) { self->onRecordingStateChanged(recording); });
}

void ZVCocoaViewer::evPrinterData(MZVPrinting*, NData* data, NString*)
{
    // The title shown is the document's own; the job's name is remote text and names nothing here.
    NSmartPtr<NData> held(data);
    queueEvent(true, [held](ZVCocoaViewer* self) { self->printerDataReceived(held.get()); });
}

// ---- cursor

void ZVCocoaViewer::setCursor(NBitmap* bitmap, int64_t hotX, int64_t hotY, int64_t x, int64_t y, double scale)
{
    if (bitmap == nullptr)
        return;
    forEachDisplayView([&](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->updateCursorBitmap(bitmap, { hotX, hotY }, scale);
        // A negative coordinate: no position came with the image.
        if (x >= 0 && y >= 0)
            view->setRendererCursorPosition({ x, y });
    });
}

void ZVCocoaViewer::onCursorImageChanged(NBitmap* bitmap, int64_t hotX, int64_t hotY, double scale)
{
    if (bitmap == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "cursor: size %dx%d, hs %d:%d, scale %f.", int(bitmap->size().width),
        int(bitmap->size().height), int(hotX), int(hotY), scale);
    forEachDisplayView([&](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->updateCursorBitmap(bitmap, { hotX, hotY }, scale);
    });
}

void ZVCocoaViewer::onCursorPositionChanged(int64_t x, int64_t y)
{
    forEachDisplayView([&](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->setRendererCursorPosition({ x, y });
    });
}

void ZVCocoaViewer::onCursorStateChanged(uint32_t state)
{
    NLog(kTag, this, kNLogDebug, "connection did update cursor state to [%d].", int(state));
    setRemoteCursorState((state & 0xFF) != 0);
    updateLocalCursorState();
}

void ZVCocoaViewer::updateLocalCursorState()
{
    NLog(kTag, this, kNLogDebug, "updating local cursor state.");
    NSmartPtr<RFBServerSettings> settings = connectionSettings();
    const bool show = showsLocalCursor(isPlayback(), settings != nullptr && settings->hideLocalCursor(),
        settings != nullptr && settings->alwaysShowCursor(), remoteCursorState());
    forEachDisplayView(
        [show](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setShowSystemCursor(show); });
    updateActionsModel();
}

// ---- settings, titles, focus

void ZVCocoaViewer::updateSettings()
{
    NLog(kTag, this, kNLogDebug, "updating viewer settings.");
    const bool observe = isAttached() && (isObserveMode() || isObserveModeForced());
    forEachDisplayView(
        [observe](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setObserveMode(observe); });
    NSmartPtr<RFBServerSettings> settings = connectionSettings();
    if (settings != nullptr && settings->boolForKey(NSTR("isViewResizeable"))) {
        NLog(kTag, this, kNLogDebug, "RDP/ZVP: become resizeable, disabling controls.");
        forEachDisplayView([](ZVViewerWindowController* controller, ZVViewerRendererViewProtocol* view) {
            view->setViewAutofitted();
            controller->setViewAutofitted();
        });
        if (!m_windowControllers.empty()) {
            const NSize size = m_windowControllers.front()->contentSize();
            setSize(int64_t(size.width), int64_t(size.height));
        }
    }
    updateActionsModel();
}

void ZVCocoaViewer::updateWindowTitles()
{
    NSmartPtr<RFBServerSettings> settings = m_connection != nullptr ? m_connection->settings() : nullptr;
    if (settings == nullptr)
        return;
    std::optional<std::string> extra;
    if (isInputLockIndicatorEnabled() && m_connection != nullptr)
        if (NSmartPtr<NString> mode = m_connection->focusedKeyboardModeName())
            extra = mode->stdString();
    const std::string name = text(settings->name());
    const std::string protocol = text(settings->protocolName());
    if (presentedDisplayCount() == 1) {
        m_windowControllers.front()->setWindowTitleFor(name, protocol, extra, -1);
        return;
    }
    forEachDisplayView([&](ZVViewerWindowController* controller, ZVViewerRendererViewProtocol*) {
        controller->setWindowTitleFor(name, protocol, extra, controller->displayIndex() + 1);
    });
}

void ZVCocoaViewer::setFocused(bool focused)
{
    updateWindowTitles();
    forEachDisplayView(
        [focused](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setFocused(focused); });
}

void ZVCocoaViewer::setAutofocusEnabled(bool on)
{
    ZVDesktopViewer::setAutofocusEnabled(on);
    forEachDisplayView(
        [on](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setAutofocusEnabled(on); });
}

void ZVCocoaViewer::windowActivatedBy(ZVViewerWindowController* controller)
{
    ZVDesktopViewer::windowActivated(nullptr);
    m_activeWindowController = controller;
    updateActionsModel();
}

void ZVCocoaViewer::windowActivated(NObject*)
{
    windowActivatedBy(nullptr);
}

void ZVCocoaViewer::windowDeactivated()
{
    ZVDesktopViewer::windowDeactivated();
}

// ---- reconnects, lock, sleep, recording

void ZVCocoaViewer::autoreconnectStarted(NObject* error, NObject* message)
{
    if (!isLive())
        return;
    ZVDesktopViewer::autoreconnectStarted(error, message);
    performAction(NSTR("connectionInfoHide"), nullptr, 0);
    NSmartPtr<NString> shown(queryInterfaceAs<NString>(message));
    if (shown == nullptr)
        shown = NLocalizedString("Reconnecting...", "Viewer - label");
    forEachDisplayView(
        [&shown](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setReconnectString(shown); });
    updateActionsModel();
}

void ZVCocoaViewer::autoreconnectFinished(NObject* result)
{
    if (!isLive())
        return;
    ZVDesktopViewer::autoreconnectFinished(result);
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setReconnectString(nullptr); });
    updateActionsModel();
}

void ZVCocoaViewer::onFramebufferValidated()
{
    // Also the end of a playback restart's "Loading...".
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->setReconnectString(nullptr); });
    m_restartPending = false;
}

void ZVCocoaViewer::onFramebufferParametersChanged()
{
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->updateFramebufferParameters(); });
}

void ZVCocoaViewer::onScreenLockStateChanged(bool locked)
{
    NLog(kTag, this, kNLogDebug, "screen lock state: %d.", int(locked));
    lockStateReported();
    forEachDisplayView([locked](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->showLockStateChangedNotifier(locked);
    });
    updateActionsModel();
}

void ZVCocoaViewer::requestLockMessage()
{
    if (m_windowControllers.empty()) {
        cancelLockRequest();
        return;
    }
    m_windowControllers.front()->requestLockMessage();
}

void ZVCocoaViewer::onDisplaySleepChanged(bool sleeping)
{
    forEachDisplayView([sleeping](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        if (sleeping)
            view->showDisplaySleepDimmer();
        else
            view->hideDisplaySleepDimmer();
    });
}

void ZVCocoaViewer::showObservingNotifier()
{
    if (m_connection == nullptr || m_connection->remoteConnection() == nullptr)
        return;
    // No server this program speaks to refuses injected input for want of a permission.
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->showObservingNotifier(true); });
}

void ZVCocoaViewer::onRecordingStateChanged(bool recording)
{
    setRecording(recording);
    forEachDisplayView([recording](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->setRecordingActive(recording);
    });
    updateActionsModel();
}

// ---- connection information

void ZVCocoaViewer::updateConnectionInfo()
{
    NSmartPtr<ZVRemoteConnectionInfo> info = m_connection != nullptr ? m_connection->connectionInfo() : nullptr;
    forEachDisplayView([&](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        if (!isConnectionInfoShown()) {
            view->hideConnectionInfoPanel();
            return;
        }
        std::string details = info != nullptr ? text(info->infoText()) : std::string();
        NSmartPtr<NString> mode = m_connection != nullptr ? m_connection->keyboardModeName() : nullptr;
        details.append("\n")
            .append(text(NLocalizedString("Input mode: ", "[Mac] Viewer - connection info item")))
            .append(text(mode));
        if (const std::string tablet = view->tabletInfoString(); !tablet.empty())
            details.append("\n")
                .append(text(NLocalizedString("Tablet: ", "[Mac] Viewer - connection info item")))
                .append(tablet);
        NSmartPtr<NBitmap> icon(info != nullptr ? queryInterfaceAs<NBitmap>(info->userImage().get()) : nullptr);
        view->showConnectionInfoPanel(icon, info != nullptr ? info->title().get() : nullptr,
            info != nullptr ? info->userName().get() : nullptr, NString::stringWithStdString(details));
    });
    updateActionsModel();
}

// ---- clipboard notifiers

void ZVCocoaViewer::clipboardSending()
{
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->showClipboardSendingNotifier(); });
}

void ZVCocoaViewer::clipboardSendError()
{
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->showClipboardSendErrorNotifier(); });
}

void ZVCocoaViewer::clipboardSent()
{
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->showClipboardSentNotifier(); });
}

void ZVCocoaViewer::clipboardReceiving()
{
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->showClipboardReceivingNotifier(); });
}

void ZVCocoaViewer::clipboardReceiveError()
{
    forEachDisplayView([](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) {
        view->showClipboardReceivingErrorNotifier();
    });
}

void ZVCocoaViewer::clipboardReceived()
{
    forEachDisplayView(
        [](ZVViewerWindowController*, ZVViewerRendererViewProtocol* view) { view->showClipboardReceivedNotifier(); });
}

// ---- drags from the remote screen

std::string ZVCocoaViewer::escapedRemotePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (plain) {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    return escaped;
}

void ZVCocoaViewer::remoteDragStarted(ZVAppleDrag* drag)
{
    if (drag == nullptr)
        return;
    NSmartPtr<ZVClipboard> content = drag->clipboard();
    NSmartPtr<NBitmap> image;
    if (NSmartPtr<NData> png = content != nullptr ? content->png() : nullptr) {
        NSmartPtr<NBitmapGeneric> decoded = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
        if (NImageDecoder::decodeImage(png, decoded) >= 0)
            image = decoded;
    }
    ZVViewerRendererViewProtocol* view
        = m_activeWindowController != nullptr ? m_activeWindowController->rendererView() : nullptr;
    NSmartPtr<NArray> paths = content != nullptr ? content->filePaths() : nullptr;
    if (view != nullptr && paths != nullptr && paths->count() > 0) {
        std::vector<std::string> escaped;
        for (uint64_t i = 0; i < paths->count(); ++i)
            escaped.push_back(escapedRemotePath(text(paths->objectAtIndex(i).as<NString>().get())));
        view->setRemoteFilePaths(escaped, image);
    } else if (view != nullptr) {
        std::vector<ZVDropItem> items;
        NSmartPtr<NArray> types = content != nullptr ? content->types() : nullptr;
        for (uint64_t i = 0; types != nullptr && i < types->count(); ++i) {
            NSmartPtr<NString> type = types->objectAtIndex(i).as<NString>();
            NSmartPtr<NData> data = type != nullptr ? content->dataForType(type) : nullptr;
            if (data != nullptr)
                items.push_back(
                    { text(type), std::string(reinterpret_cast<const char*>(data->bytes()), data->length()) });
        }
        view->setDragPasteboard(items, image);
    }
    // Whatever happened: the remote side waits for the end of its drag.
    drag->finishSession();
}

// ---- the renderer view's error

std::function<void(const std::string&, const std::string&)>& ZVCocoaViewer::errorAlertHook()
{
    static std::function<void(const std::string&, const std::string&)> hook;
    return hook;
}

void ZVCocoaViewer::rendererViewError(const NString* error)
{
    NLog(kTag, this, kNLogWarn, "renderer view error: %N.", error);
    char title[128];
    std::snprintf(title, sizeof title, "%s Viewer Error", "Orbelia Vantoria");
    const std::string message = text(error);
    if (errorAlertHook()) {
        errorAlertHook()(title, message);
    } else {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(title), QString::fromStdString(message));
        box.addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
        box.exec();
    }
    close();
}
