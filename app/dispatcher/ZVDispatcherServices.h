// What the application controller asks of the windows around it: the connection dialog of a
// session, the main window, the session viewer, the multi-viewer, the local API server and the cloud
// keychain's state. Each is an interface in the class registry; the headless implementations here
// serve where no toolkit implementation is registered.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "app/sessioncontroller/ZVSessionServices.h"
#include "session/ZVMultiViewerController.h"
#include "settings/RFBServerSettings.h"

class ZVDispatcher;
class ZVServerConnection;
class ZVServerList;

// The main window's hooks the controller calls.
class ZVMainWindowController : public NObject {
    N_CLASS_NAME(ZVMainWindowController)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, else one shared headless controller.
    static NSmartPtr<ZVMainWindowController> instance();

    virtual void start() = 0;
    virtual void connectionStateChanged(const NString* serverUid) = 0;
    virtual void connectionHistoryChanged() = 0;
    virtual void showStorageImportDialog() = 0;
    // Brings the main window forward.
    virtual void activateMainWindow() { }
    // Puts the master password window up again.
    virtual void showMasterPasswordWindow() { }
};

class ZVHeadlessMainWindowController final : public ZVMainWindowController {
    N_CLASS_NAME(ZVHeadlessMainWindowController)
public:
    N_QUERY_INTERFACE(ZVMainWindowController)

    void start() override { ++starts; }
    void connectionStateChanged(const NString*) override { ++stateChanges; }
    void connectionHistoryChanged() override { ++historyChanges; }
    void showStorageImportDialog() override { ++importDialogs; }
    void activateMainWindow() override { ++activations; }
    void showMasterPasswordWindow() override { ++masterPasswordWindows; }

    int32_t starts = 0, stateChanges = 0, historyChanges = 0, importDialogs = 0, activations = 0,
            masterPasswordWindows = 0;
};

// Makes the viewer of a session once it is initialised; the viewer attaches itself to the session.
class ZVViewerFactory : public NObject {
    N_CLASS_NAME(ZVViewerFactory)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, else the headless factory.
    static NSmartPtr<ZVViewerFactory> instance();

    virtual NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) = 0;
    // The viewer that shows each remote application window in a window of its own.
    virtual NSmartPtr<ZVViewer> multiWindowViewerForSession(ZVServerConnection* session)
    {
        return viewerForSession(session);
    }
    // Its window to the front, the application activated.
    virtual void bringToFront(ZVViewer*) { }
    // Closes the viewer's window; the session then reports the window closed.
    virtual void close(ZVViewer* viewer) = 0;
};

// A viewer without a window: no screenshot; closing it tells the session the window closed.
class ZVHeadlessViewer final : public ZVViewerWithActions {
    N_CLASS_NAME(ZVHeadlessViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions)

    void start() override { ++starts; }
    void cleanup() override { }
    void updateCursor(NBitmap*, NIntPoint, NIntPoint, double) override { }
    NSmartPtr<NData> screenshotData() override { return nullptr; }
    void showClipboardNotice(ZVClipboardNotice) override { }
    void refreshConnectionInfo() override { }
    void updateAppSettings() override { }
    void setFocused(bool on) override { focused = on; }
    void showMappedShortcut(ZVShortcutMapping*, bool) override { }

    int32_t starts = 0;
    bool focused = false;
    // Not retained: the session owns its record's viewer through the dispatcher.
    ZVServerConnection* session = nullptr;

private:
    ~ZVHeadlessViewer() override = default;
};

class ZVHeadlessViewerFactory final : public ZVViewerFactory {
    N_CLASS_NAME(ZVHeadlessViewerFactory)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)

    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override;
    void close(ZVViewer* viewer) override;
};

// The registry's multi-viewer for the list of computers, else the headless one, set up for the list.
NSmartPtr<ZVMultiViewerController> ZVMakeMultiViewerController(NArray* settingsList);

// Starts for any list and shows nothing.
class ZVHeadlessMultiViewerController final : public ZVMultiViewerController {
    N_CLASS_NAME(ZVHeadlessMultiViewerController)
public:
    N_QUERY_INTERFACE(ZVMultiViewerController)

    void setUp(NArray* settingsList) override { m_items = NMutableArray::arrayWithArray(settingsList); }
    bool start() override { return true; }
    NArray* items() const override { return m_items; }

private:
    ~ZVHeadlessMultiViewerController() override = default;
    NSmartPtr<NArray> m_items;
};

// The local REST API server as the controller drives it.
class ZVLocalAPIServer : public NObject {
    N_CLASS_NAME(ZVLocalAPIServer)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's implementation, else the REST API over the given list, else over the list model of the
    // registry (opened on the data folder when it is the headless one).
    static NSmartPtr<ZVLocalAPIServer> create(ZVServerList* list, const NString* dataFolder);

    virtual void setEndpoint(NSocketEndpoint* endpoint) = 0;
    virtual NSmartPtr<NSocketEndpoint> endpoint() = 0;
    // Null for both: no Basic credentials (the server then asks for the install token).
    virtual void setBasicAuthCredentials(const NString* user, const NString* password) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // The endpoints listening now.
    virtual NSmartPtr<NArray> listeningEndpoints() = 0;

    // On the main thread with the result code when the server fails.
    NSelectorList<ZVLocalAPIServer*, int32_t> failed;
};

// The state of a cloud keychain, as the object of "NCloudKeychainStateChangedNotification".
class MKeychainCloud : public virtual MObject {
    N_CLASS_NAME(MKeychainCloud)
public:
    virtual int32_t keychainState() = 0;
};
