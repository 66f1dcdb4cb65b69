// A viewer without a window: the protocol-neutral viewer over its live session, with every window-side
// operation empty. The viewer factory of the registry makes one per session until a windowed viewer factory
// is registered ahead of it; the session's actions, timers and pause rules then run as in a window.
#pragma once

#include "app/dispatcher/ZVDispatcherServices.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "app/sessionwindow/ZVDesktopViewer.h"

class ZVWindowlessViewer final : public ZVDesktopViewer {
    N_CLASS_NAME(ZVWindowlessViewer)
public:
    N_QUERY_INTERFACE(ZVDesktopViewer)

    explicit ZVWindowlessViewer(ZVServerConnection* connection);

    ZVServerConnection* connection() const { return m_connection; }

    void updateWindowTitles() override { }
    void updateSettings() override { }
    void showObservingNotifier() override { }
    void updateConnectionInfo() override { }
    void updatePlayerPanel(bool) override { }
    void updateRecordingControl() override { }
    // No window to ask in: the request ends as cancelled.
    void requestLockMessage() override { cancelLockRequest(); }
    // No window is ever the key window: the main menu keeps its menus.
    void updateActionsModel() override { installMenus(false); }
    void appSettingsChanged() override { reloadAppSettings(); }

private:
    ~ZVWindowlessViewer() override = default;

    // Not retained: the session outlives its viewer.
    ZVServerConnection* m_connection;
};

// Makes a windowless viewer for each session; closing one tells its session the window closed.
class ZVWindowlessViewerFactory final : public ZVViewerFactory {
    N_CLASS_NAME(ZVWindowlessViewerFactory)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)

    // Ahead of the application controller's stand-in (100), behind a windowed viewer factory.
    static constexpr int32_t kPriority = 50;

    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override;
    void close(ZVViewer* viewer) override;
};
