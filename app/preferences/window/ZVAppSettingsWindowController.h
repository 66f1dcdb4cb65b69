// The preferences window on Qt Widgets: a toolbar of eight exclusive pane items over the General, Security,
// Viewer, Connection, Keyboard, Sync, Credentials and Network panes. Every control writes its setting at once.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "CvShared/core/NObject.h"
#include "app/preferences/ZVAppSettingsController.h"

class NNotification;
class NString;
class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;
class QRadioButton;
class QToolBar;
class ZVAppSettingsKeyboardPane;
class ZVAppSettingsWindowServices;
class ZVCloudKeychainPasswordEditor;
class ZVCloudKeychainPasswordRequester;
class ZVCredentialsPane;

// The local API address as a link: clickable only while it shows a running server's URL.
class ZVAppSettingsLinkField final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setClickable(bool clickable);
    bool isClickable() const { return m_isClickable; }

private:
    bool m_isClickable = false;
};

class ZVAppSettingsWindowController final : public QMainWindow {
    Q_OBJECT
public:
    enum Pane { General, Security, Viewer, Connection, Keyboard, Sync, Credentials, Network, PaneCount };

    explicit ZVAppSettingsWindowController(ZVAppSettingsWindowServices* services, QWidget* parent = nullptr);
    ~ZVAppSettingsWindowController() override;

    void showWithKeyMapperProfile(NString* profile);
    void selectSSHTunnelsPane();
    void selectRDGatewaysPane();
    void selectCommonCredsPane();
    // Removes the observers; before the controller goes.
    void cleanup();

    // A toolbar click on the item of the tag; any tag outside 0-7 shows General.
    void toolbarAction(int tag);
    void switchToPane(QWidget* pane);
    QWidget* pane(int tag) const { return m_panes[size_t(tag)]; }
    QWidget* currentPane() const;
    QAction* toolbarItem(int tag) const { return m_items[size_t(tag)]; }
    int checkedTag() const;
    QToolBar* toolbar() const { return m_toolbar; }
    // Null without the services' editor services.
    ZVCredentialsPane* credentialsPane() const { return m_credentialsPane; }
    ZVAppSettingsKeyboardPane* keyboardPane() const { return m_keyboardPane; }
    // The Configure buttons' sheets.
    void openProxyEditor();
    void openGatewayEditor();
    void openAPIEditor();

    void updateControlsState();
    void updateMasterPasswordStatus();
    void updateAutostartButtonState();
    void updateCloudKeychainState();

    // The keyboard pane's hook for a shown profile (the pane is a view of its own).
    std::function<void(NString* profile, bool isCurrentPane)> onKeyboardProfile;
    std::function<void()> onKeyboardPaneActivated;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildGeneralPane();
    QWidget* buildSecurityPane();
    QWidget* buildViewerPane();
    QWidget* buildConnectionPane();
    QWidget* buildSyncPane();
    QWidget* buildNetworkPane();
    QCheckBox* addSwitch(QWidget* pane, QGridLayout* grid, const char* label, const char* labelName, const char* name,
        const QString& title, const char* key, bool notifies, const char* logFormat);
    QComboBox* addSelector(QWidget* pane, QGridLayout* grid, const char* label, const char* labelName, const char* name,
        const std::vector<const char*>& items, const char* comment);
    QLabel* addLabel(
        QWidget* pane, QGridLayout* grid, int row, const char* text, const char* comment, const char* name);
    void updateLayout();
    void updateSyncPane();
    // Shows the Credentials pane with the list (the window's list numbers) chosen.
    void selectCredentialsList(int list);
    template <class Editor> void openEditor(const char* log);

    void setBoolSetting(bool value, const char* key);
    void setIntSetting(int32_t value, const char* key);

    void resetStoredPasswordsAction();
    void changeMasterPasswordAction();
    void autostartAction();
    void syncAction(QRadioButton* button);
    void zvCloudKeychainEnableAction(bool enable);
    void zvCloudKeychainChangePasswordAction();
    void zvCloudKeychainDeleteAction();
    void clearCloudKeychainPassword();

    void appSettingsChanged(NNotification* notification);
    void tunnelListChanged(NNotification* notification);
    void loginItemsDidChange(NNotification* notification);
    void keychainStateChanged(NNotification* notification);

    ZVAppSettingsWindowServices* m_services;
    bool m_observing = false;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_itemGroup = nullptr;
    std::vector<QAction*> m_items;
    std::vector<QWidget*> m_panes;
    QWidget* m_paneHost = nullptr;
    // Controls by outlet name; refresh fills them from the settings.
    std::vector<std::pair<QCheckBox*, const char*>> m_boolSwitches;
    std::vector<QRadioButton*> m_syncMethodButtons;
    QPointer<ZVCloudKeychainPasswordEditor> m_cloudKeychainPasswordEditor;
    QPointer<ZVCloudKeychainPasswordRequester> m_cloudKeychainPasswordRequester;
    ZVCredentialsPane* m_credentialsPane = nullptr;
    ZVAppSettingsKeyboardPane* m_keyboardPane = nullptr;
    QPointer<QDialog> m_editorSheet;
};

// The window as the settings controller's bridge reaches it. The window is built the first time it is shown; the
// program registers a host with its own services under "ZVAppSettingsWindowController".
class ZVAppSettingsWindowHost final : public NObject, public MZVAppSettingsWindow {
    N_CLASS_NAME(ZVAppSettingsWindowHost)
public:
    N_QUERY_INTERFACE(NObject, MZVAppSettingsWindow)

    explicit ZVAppSettingsWindowHost(ZVAppSettingsWindowServices* services);

    void showWithKeyMapperProfile(NString* profile) override;
    void selectSSHTunnelsPane() override;
    void selectRDGatewaysPane() override;
    void selectCommonCredsPane() override;
    void cleanup() override;
    // Null until first shown.
    ZVAppSettingsWindowController* window() const { return m_window.get(); }

private:
    ~ZVAppSettingsWindowHost() override;
    ZVAppSettingsWindowController* windowBuilt();

    ZVAppSettingsWindowServices* m_services;
    std::unique_ptr<ZVAppSettingsWindowController> m_window;
};
