// Editing one computer's settings: the controller a caller (the main window) creates for a new or a listed
// computer, the bridge that opens the sheet over a parent window, and the delegate that hears whether the user
// saved. Without a pending connection the sheet edits a copy, so a cancelled edit leaves the stored computer alone.
//
// Use: make the controller with the settings, set the delegate, call show(parent). The delegate's
// serverSettingsDidEnd runs once, on the main thread, after the sheet has closed; it reads settings() (the edited
// object) and releases the controller.
#pragma once

#include <functional>
#include <vector>

#include "CvShared/core/NObject.h"
#include "settings/ZVCommonSettings.h"

class QWidget;
class ZVServerSettingsBridge;
class ZVServerSettingsController;
class ZVServerSettingsServices;

class ZVServerSettingsControllerDelegate {
public:
    virtual ~ZVServerSettingsControllerDelegate() = default;
    virtual void serverSettingsDidEnd(ZVServerSettingsController* controller, bool saved) = 0;
};

// The sheet as the bridge opens it, registered under this interface: the Qt sheet of the window library, else the
// headless stand-in below.
class MZVServerSettingsSheet : public virtual MObject {
    N_CLASS_NAME(MZVServerSettingsSheet)
public:
    struct Request {
        NSmartPtr<ZVCommonSettings> settings;
        NSmartPtr<NObject> connection; // the pending connection (a ZVConnection), or null
        bool isNew = false;
        bool selectSecurityTab = false;
        ZVServerSettingsServices* services = nullptr; // borrowed; null: no stored entries, no categories
        QWidget* parent = nullptr; // borrowed; null: a free-standing dialog
    };
    // Shows the sheet and returns; the sheet ends through bridge->endSheet.
    virtual void begin(ZVServerSettingsBridge* bridge, const Request& request) = 0;
    // The bridge is going away: the sheet, if still open, ends without telling anyone.
    virtual void detachBridge() = 0;
};

// Without a toolkit nothing can be edited: the stand-in ends every sheet as cancelled.
class ZVServerSettingsSheetHeadless final : public NObject, public MZVServerSettingsSheet {
    N_CLASS_NAME(ZVServerSettingsSheetHeadless)
public:
    N_QUERY_INTERFACE(NObject, MZVServerSettingsSheet)

    void begin(ZVServerSettingsBridge* bridge, const Request& request) override;
    void detachBridge() override { }
};

class ZVServerSettingsBridge {
public:
    ZVServerSettingsBridge(ZVCommonSettings* settings, bool isNew, bool selectSecurityTab, NObject* connection);
    ~ZVServerSettingsBridge();
    ZVServerSettingsBridge(const ZVServerSettingsBridge&) = delete;
    ZVServerSettingsBridge& operator=(const ZVServerSettingsBridge&) = delete;

    // The target (not retained) is held from the end of the sheet until its listener has run.
    void addListener(NObject* target, std::function<void(bool saved)> listener);
    // Creates and begins the sheet; always 0.
    int showSheet(QWidget* parent, ZVServerSettingsServices* services);
    // From the sheet: 1 saved, 0 cancelled. The listeners run afterwards, queued to the main thread.
    void endSheet(int returnCode);

private:
    NSmartPtr<ZVCommonSettings> m_settings;
    NSmartPtr<NObject> m_activeConnection;
    bool m_isNew;
    bool m_selectSecurityTab;
    struct Listener {
        NObject* target;
        std::function<void(bool)> function;
    };
    std::vector<Listener> m_listeners;
    NSmartPtr<NObject> m_sheet;
};

class ZVServerSettingsController final : public NObject {
    N_CLASS_NAME(ZVServerSettingsController)
public:
    N_QUERY_INTERFACE(NObject)

    ZVServerSettingsController(
        ZVCommonSettings* settings, bool isNew, bool selectSecurityTab, NObject* activeConnection);

    // Always 0.
    int show(QWidget* parent);

    void setDelegate(ZVServerSettingsControllerDelegate* delegate) { m_delegate = delegate; }
    // Borrowed; the sheet's stored entries and categories. Without one, the shared services are used.
    void setServices(ZVServerSettingsServices* services) { m_services = services; }

    // The settings the sheet edits: the connection's own object, else a copy of the given one.
    ZVCommonSettings* settings() const { return m_settings; }
    // The pending connection (a ZVConnection, handed back untouched), or null.
    NObject* activeConnection() const { return m_activeConnection; }
    bool isNew() const { return m_isNew; }

    // The services the program installs for every sheet (borrowed), or null.
    static ZVServerSettingsServices* sharedServices();
    static void setSharedServices(ZVServerSettingsServices* services);

private:
    ~ZVServerSettingsController() override;
    void onSheetEnded(bool saved);

    NSmartPtr<ZVCommonSettings> m_settings;
    NSmartPtr<NObject> m_activeConnection;
    bool m_isNew;
    bool m_selectSecurityTab;
    ZVServerSettingsBridge* m_bridge = nullptr;
    ZVServerSettingsControllerDelegate* m_delegate = nullptr;
    ZVServerSettingsServices* m_services = nullptr;
};
