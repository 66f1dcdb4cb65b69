// The application's settings model on top of the settings store: the defaults registered at every start, single
// settings written with a change notification, the relay of outside changes, the preferences window and the text
// shown before a stored entry that computers use is removed.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/MCancellable.h"

class NArray;
class NNotification;
class NString;

// Posted on the default center (object the shared NNull, no user information) after every change of an
// application setting; it names no key, so observers re-read what they show.
extern NString* const kZVAppSettingsChangedNotification;

// The preferences window as this controller drives it. The preferences window registers its controller under
// the name "ZVAppSettingsWindowController".
class MZVAppSettingsWindow : public virtual MObject {
    N_CLASS_NAME(MZVAppSettingsWindow)
public:
    // The profile is that of the active connection, or null.
    virtual void showWithKeyMapperProfile(NString* profile) = 0;
    virtual void selectSSHTunnelsPane() = 0;
    virtual void selectRDGatewaysPane() = 0;
    virtual void selectCommonCredsPane() = 0;
    virtual void cleanup() = 0;
};

// The application core's dispatcher, registered as "ZVDispatcher": the keyboard profile of the active connection.
class MZVActiveKeyboardProfile : public virtual MObject {
    N_CLASS_NAME(MZVActiveKeyboardProfile)
public:
    virtual NSmartPtr<NString> activeConnectionKeyboardProfile() = 0;
};

// The main window controller, registered as "ZVMainWindowController": re-reads the settings it shows.
class MZVAppSettingsView : public virtual MObject {
    N_CLASS_NAME(MZVAppSettingsView)
public:
    virtual void updateAppSettings() = 0;
};

// Holds the preferences window controller for the settings controller's life.
class ZVAppSettingsWindowBridge {
public:
    // The window controller from the registry (none when no preferences window is built in).
    ZVAppSettingsWindowBridge();
    // A given window controller; tests and the preferences window's own program pass theirs.
    explicit ZVAppSettingsWindowBridge(NObject* windowController);

    void show();
    void showSSHTunnelsPane();
    void showRDGatewaysPane();
    void showCommonCredsPane();
    void cleanup();

private:
    MZVAppSettingsWindow* window() const;

    NSmartPtr<NObject> m_windowController;
};

class ZVAppSettingsController final : public NObject, public MCancellable {
    N_CLASS_NAME(ZVAppSettingsController)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    static NSmartPtr<ZVAppSettingsController> instance();

    // Every key the store lacks gets its default; "syncMethod" and "appcastChannel" are normalised to their
    // allowed values and the two legacy keys retired. Posts nothing.
    static void registerDefaults();
    // Posts kZVAppSettingsChangedNotification.
    static void postSettingsChanged();

    ZVAppSettingsController();
    explicit ZVAppSettingsController(std::unique_ptr<ZVAppSettingsWindowBridge> bridge);

    // Store, synchronize, then post; observers have run when these return.
    void setBoolAndNotify(const NString* key, bool value);
    void setIntAndNotify(const NString* key, int32_t value);

    void showPreferences();
    void showSSHTunnels();
    void showRDGateways();
    void showCommonCredentials();
    void cleanup();

    // Which computers use an entry about to be removed: the lead text, then at most three names.
    // The computers are ZVCommonSettings objects.
    static NSmartPtr<NString> removalMessage(const NString* lead, const NArray* computers);

    // Removes the controller's observers.
    void cancel() override;

private:
    ~ZVAppSettingsController() override;

    void observe();
    void onSettingsChanged(NNotification* notification);
    void onSettingsChangedExternally(NNotification* notification);

    std::unique_ptr<ZVAppSettingsWindowBridge> m_bridge;
};
