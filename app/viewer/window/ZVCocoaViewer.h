// The viewer of one session with a window per remote display: a window controller per renderer of the
// session's renderer holder, the first frames and zoom, closing one window closing them all with the states
// handed back keyed by display index, the thumbnail composite, and the window side of the viewer actions.
// Main thread only; the holder's events are queued to it.
#pragma once

#include <memory>
#include <vector>

#include "CvShared/NDictionary.h"
#include "app/dispatcher/ZVDispatcherServices.h"
#include "app/session/ZVServerConnection.h"
#include "app/viewer/ZVDesktopViewer.h"

class ZVGLViewRenderer;
class ZVGLViewRendererHolder;
class ZVViewerWindowController;
class MZVPRenderer;

class ZVCocoaViewer final : public ZVDesktopViewer {
    N_CLASS_NAME(ZVCocoaViewer)
public:
    N_QUERY_INTERFACE(ZVDesktopViewer)

    static NSmartPtr<ZVCocoaViewer> create(ZVServerConnection* connection);

    ZVServerConnection* connection() const { return m_connection; }
    const std::vector<std::unique_ptr<ZVViewerWindowController>>& windowControllers() const
    {
        return m_windowControllers;
    }
    uint64_t presentedDisplayCount() const;
    // The states of the windows that closed last, keyed by display index; null until the windows closed.
    NSmartPtr<NObject> closedWindowStates() const override { return m_closedStates; }

    // The renderer holder of a session whose protocol connection has none to give (a session built in a test);
    // set before initialize.
    void setRendererHolder(ZVGLViewRendererHolder* holder);

    // The holder's events.
    void createWindowController(ZVGLViewRenderer* renderer);
    void presentWindows();
    void closeWindowForRenderer(ZVGLViewRenderer* renderer);
    // From a window controller.
    void windowClosed(ZVViewerWindowController* controller);
    void showCombiningString(NString* text);
    ZVViewerWindowController* windowControllerForParam(NObject* param) const;

    // ZVDesktopViewer
    void initialize(bool shouldObserve) override;
    void cleanup() override;
    void close() override;
    void bringToFront() override;
    void applicationDeactivated() override;
    void windowShown() override;
    void windowHidden() override;
    int32_t shouldConfirmClose() override;
    void performAction(const NString* action, NObject* param) override;
    using ZVDesktopViewer::performAction;
    NSmartPtr<NData> captureThumbnail(int64_t maxWidth, int64_t maxHeight) override;
    void setCursor(NBitmap* bitmap, int64_t hotX, int64_t hotY, int64_t x, int64_t y, double scale) override;
    void setFocused(bool focused) override;
    void showMappedShortcut(ZVShortcutMapping* mapping, bool windowsNames) override;
    void rendererViewError(const NString* error) override;
    void updateWindowTitles() override;
    void updateSettings() override;
    void showObservingNotifier() override;
    void updateConnectionInfo() override;
    void updatePlayerPanel(bool) override { }
    void updateRecordingControl() override { }
    void requestLockMessage() override { cancelLockRequest(); }
    void updateActionsModel() override { installMenus(false); }
    void appSettingsChanged() override;
    void clipboardSending() override;
    void clipboardSent() override;
    void clipboardReceived() override;

    // "kRFBServerSettingsKeyViewerStartFullscreen" of the computer: the first window opens in full screen.
    bool startsFullscreen() const;

private:
    explicit ZVCocoaViewer(ZVServerConnection* connection);
    ~ZVCocoaViewer() override;

    NSmartPtr<ZVGLViewRendererHolder> holder() const;
    void stopListening();
    void onRendererAdded(MZVPRenderer* renderer);
    void onLayerAdded();
    void onRendererRemoved(MZVPRenderer* renderer);
    NSmartPtr<NDictionary> storedStateOf(int64_t displayIndex) const;
    template <class Call> void forEachDisplayView(Call call) const;

    // Not retained: the session outlives its viewer.
    ZVServerConnection* m_connection;
    std::vector<std::unique_ptr<ZVViewerWindowController>> m_windowControllers;
    ZVViewerWindowController* m_activeWindowController = nullptr;
    NSmartPtr<NMutableDictionary> m_displayWindowStates;
    NSmartPtr<NDictionary> m_closedStates;
    NSmartPtr<ZVGLViewRendererHolder> m_holder;
    NSmartPtr<ZVGLViewRendererHolder> m_givenHolder;
    bool m_restartPending = false;
    bool m_closingAllWindows = false;
    bool m_cleanedUp = false;
    bool m_presentedFirst = false;
};

// Makes a windowed viewer for each session while a Qt application runs; none otherwise, so that the windowless
// viewer serves headless tools.
class ZVCocoaViewerFactory final : public ZVViewerFactory {
    N_CLASS_NAME(ZVCocoaViewerFactory)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)

    // Ahead of the windowless viewer (50).
    static constexpr int32_t kPriority = 10;

    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override;
    void bringToFront(ZVViewer* viewer) override;
    void close(ZVViewer* viewer) override;
};

// Registers the factory with the class registry; a program that links the library statically calls it once.
void zvRegisterCocoaViewer();
