/*
 * Runs the preferences window: a toolbar of checkable items above eight panes, one of which is
 * shown at a time. The constructor builds the panes with shared grid helpers and gives the
 * controls object names, by which later code finds them again. A control writes its value to
 * NAppSettings and often posts the settings notification, which this window observes too and
 * answers by reading its controls again from the store. All pane changes go through
 * switchToPane(), which an unfinished credentials edit can hold back. ZVAppSettingsWindowHost
 * creates the window on first use and forwards calls to it.
 */
#include "ZVAppSettingsWindowController.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NAutostartHelper.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ZVAppSettingsKeyboardPane.h"
#include "ZVAppSettingsPaneRules.h"
#include "ZVAppSettingsWindowServices.h"
#include "ZVPasswordSheets.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/credentials/ZVCredentialsPane.h"
#include "app/preferences/credentials/ZVNetworkEditors.h"
#include "app/preferences/credentials/ZVPreferencesEditorServices.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "AppSettingsWndF";
constexpr const char* kL = "[Mac] App Settings - label";
constexpr const char* kS = "[Mac] App Settings - switch";
constexpr const char* kB = "[Mac] App Settings - button";
constexpr const char* kSL = "[Mac] Settings - label";
constexpr const char* kSS = "[Mac] Settings - switch";
constexpr const char* kSB = "[Mac] Settings - button";
constexpr int kResetPasswordsAction = 10000;

struct Item {
    const char* label;
    const char* identifier;
};
// The position is the pane's tag, which also indexes m_items and m_panes, so a new pane needs the
// same place in this table and in the list built by the constructor.
constexpr Item kItems[] = { { "General", "PaneGeneral" }, { "Security", "PaneSecurity" }, { "Viewer", "PaneViewer" },
    { "Connection", "PaneConnection" }, { "Keyboard", "PaneKeyboard" }, { "Sync", "PaneSync" },
    { "Credentials", "Credentials" }, { "Network", "PaneNetwork" } };

QString loc(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

NSmartPtr<NString> key(const char* name)
{
    return NString::stringWithUTF8String(name);
}

// The shared store can be null, so callers test it before reading or writing.
NSmartPtr<NAppSettings> store()
{
    return NAppSettings::shared();
}

// Without a store the setting reads as false.
bool boolSetting(const char* name)
{
    auto settings = store();
    return settings && NAppSettings::boolForKey(settings, key(name));
}

// A missing store and a missing value both give an empty string, so callers cannot tell them apart
// from a stored empty one.
std::string stringSetting(const char* name)
{
    auto settings = store();
    auto value = settings ? NAppSettings::stringForKey(settings, key(name)) : nullptr;
    return value ? value->stdString() : std::string();
}

// The cast is not checked: use it only on panes made by newPane(), whose layout is a grid.
QGridLayout* paneGrid(QWidget* pane)
{
    return static_cast<QGridLayout*>(pane->layout());
}

// The margin of 20 and the gap of 4 appear again in the width sums of updateLayout(); change them
// in both places. The pane has no parent until the constructor moves it into the host.
QWidget* newPane(const char* name)
{
    auto* pane = new QWidget;
    pane->setObjectName(name);
    auto* grid = new QGridLayout(pane);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(4);
    return pane;
}

} // namespace

// Switches link opening, text interaction and cursor together, so a label that shows a plain
// status neither reacts to the mouse nor looks like a link.
void ZVAppSettingsLinkField::setClickable(bool clickable)
{
    m_isClickable = clickable;
    setOpenExternalLinks(clickable);
    setTextInteractionFlags(clickable ? Qt::TextBrowserInteraction : Qt::NoTextInteraction);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// services is used without a null check while the panes are built and is kept by the signal
// handlers, so it must be valid here and live longer than the window.
ZVAppSettingsWindowController::ZVAppSettingsWindowController(ZVAppSettingsWindowServices* services, QWidget* parent)
    : QMainWindow(parent)
    , m_services(services)
{
    NLog(kTag, this, 3, "init.");
    setObjectName("window");
    auto center = NNotificationCenter::defaultCenter();
    center->addObserver(NSelectorMake(this, &ZVAppSettingsWindowController::appSettingsChanged),
        kZVAppSettingsChangedNotification, nullptr);
    center->addObserver(
        NSelectorMake(this, &ZVAppSettingsWindowController::tunnelListChanged), NSTR("tunnelListChanged"), nullptr);
    center->addObserver(NSelectorMake(this, &ZVAppSettingsWindowController::loginItemsDidChange),
        NSTR("NAutostartItemsChanged"), nullptr);
    center->addObserver(NSelectorMake(this, &ZVAppSettingsWindowController::keychainStateChanged),
        NSTR("NCloudKeychainStateChangedNotification"), nullptr);
    // The observers refer to this object, so they have to be removed before it goes. The flag
    // tells cleanup() that there is still something to remove.
    m_observing = true;

    m_toolbar = addToolBar(QStringLiteral("toolbar"));
    m_toolbar->setObjectName("m_toolbar");
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // The main window's context menu offers this action for hiding the toolbar; disabled, it
    // cannot take away the only row of pane buttons.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_itemGroup = new QActionGroup(this);
    m_itemGroup->setExclusive(true);
    for (int tag = 0; tag < PaneCount; ++tag) {
        auto* item = new QAction(this);
        item->setObjectName(kItems[tag].identifier);
        item->setCheckable(true);
        item->setData(tag);
        m_itemGroup->addAction(item);
        m_toolbar->addAction(item);
        m_toolbar->widgetForAction(item)->setObjectName(QString("toolbar.") + kItems[tag].identifier);
        // triggered comes from the user, not from setChecked(), so switchToPane() can check an
        // item without starting another switch.
        connect(item, &QAction::triggered, this, [this, tag] { toolbarAction(tag); });
        m_items.push_back(item);
    }
    m_paneHost = new QWidget(this);
    m_paneHost->setObjectName("contentView");
    auto* hostLayout = new QVBoxLayout(m_paneHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // Keeps the host at the size its layout asks for. Since switchToPane() leaves a single pane in
    // that layout, the host shrinks and grows with the pane shown.
    hostLayout->setSizeConstraint(QLayout::SetFixedSize);
    setCentralWidget(m_paneHost);

    // Listed in tag order, because tags index this list. The keyboard and credentials entries
    // start as empty grids and are filled below.
    m_panes = { buildGeneralPane(), buildSecurityPane(), buildViewerPane(), buildConnectionPane(),
        newPane("m_keyboardPane"), buildSyncPane(), newPane("m_credsPane"), buildNetworkPane() };
    // The parent makes the controls reachable by findChild() on the window. The explicit hide() is
    // needed because currentPane() goes by isHidden(), and because children that are not hidden
    // would all appear together with the window.
    for (QWidget* each : m_panes) {
        each->setParent(m_paneHost);
        each->hide();
    }
    // The keyboard and credentials panes are views of their own; the credentials pane stays empty without the
    // editors' services.
    m_keyboardPane = new ZVAppSettingsKeyboardPane(ZVKeyMapper::instance().get(), m_panes[Keyboard]);
    paneGrid(m_panes[Keyboard])->addWidget(m_keyboardPane, 0, 0);
    paneGrid(m_panes[Credentials])->addWidget(new QWidget(m_panes[Credentials]), 0, 0);
    // The empty widget added above fills the cell when there are no editor services. When there
    // are, deleting it also takes it out of the grid, and the credentials pane goes into the free
    // cell.
    if (ZVPreferencesEditorServices* editors = m_services->editorServices()) {
        QGridLayout* grid = paneGrid(m_panes[Credentials]);
        delete grid->itemAtPosition(0, 0)->widget();
        m_credentialsPane = new ZVCredentialsPane(editors, m_panes[Credentials]);
        grid->addWidget(m_credentialsPane, 0, 0);
        const std::pair<const char*, void (ZVAppSettingsWindowController::*)()> buttons[]
            = { { "m_apiConfigureButton", &ZVAppSettingsWindowController::openAPIEditor },
                  { "m_proxyConfigureButton", &ZVAppSettingsWindowController::openProxyEditor },
                  { "m_gsConfigureButton", &ZVAppSettingsWindowController::openGatewayEditor } };
        // These buttons were created disabled in buildGeneralPane() and buildNetworkPane(). The
        // lookup result is used without a check, so a renamed button has to be renamed here as
        // well.
        for (const auto& [name, open] : buttons) {
            auto* button = findChild<QPushButton*>(name);
            button->setEnabled(true);
            connect(button, &QPushButton::clicked, this, open);
        }
    }

    // Start, in order: the tabs switch enabled, titles, the refreshes, the layout, then General.
    findChild<QCheckBox*>("m_autoMergeViewerWindowsSwitch")->setEnabled(true);
    setWindowTitle(loc("Preferences", "[Mac] App Settings - window title"));
    for (int tag = 0; tag < PaneCount; ++tag)
        m_items[size_t(tag)]->setText(loc(kItems[tag].label, "[Mac] App Settings - toolbar item"));
    // The order counts: updateControlsState() checks the sync buttons that updateSyncPane()
    // creates, and updateLayout() measures texts that the calls before it have set.
    updateSyncPane();
    updateControlsState();
    updateMasterPasswordStatus();
    updateAutostartButtonState();
    updateLayout();
    m_items[General]->setChecked(true);
    // All panes are still hidden here, so there is no current pane to replace: this call shows
    // General and gives the window its first size.
    switchToPane(m_panes[General]);
}

// The observers go first, so that no notification reaches a window that is being taken apart.
ZVAppSettingsWindowController::~ZVAppSettingsWindowController()
{
    cleanup();
    NLog(kTag, this, 3, "fini.");
}

// Can be called more than once: the host may call it early and the destructor calls it again, and
// the flag turns the later call into nothing. Afterwards the window no longer follows
// notifications.
void ZVAppSettingsWindowController::cleanup()
{
    if (!m_observing)
        return;
    NLog(kTag, this, 3, "cleanup.");
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    m_observing = false;
}

// Places the label right-aligned in column 0, whose widest entry updateLayout() uses for all the
// framed panes.
QLabel* ZVAppSettingsWindowController::addLabel(
    QWidget* pane, QGridLayout* grid, int row, const char* text, const char* comment, const char* name)
{
    auto* label = new QLabel(loc(text, comment), pane);
    label->setObjectName(name);
    label->setProperty("zvColumnLabel", true);
    grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Adds a check box in a new row, with an optional label. The first letter of labelName chooses the
// translation comment and is then cut off: "Sm_p2pLabel" uses kSL and names the label
// "m_p2pLabel", while an "L" uses kL. Without a label, labelName is not read. Without a settingKey
// the box is neither saved nor refreshed here, and the caller connects it.
QCheckBox* ZVAppSettingsWindowController::addSwitch(QWidget* pane, QGridLayout* grid, const char* label,
    const char* labelName, const char* name, const QString& title, const char* settingKey, bool notifies,
    const char* logFormat)
{
    // rowCount() serves as the next free row. A new QGridLayout already counts one row, so in a
    // pane that starts with a switch row 0 stays empty.
    const int row = grid->rowCount();
    if (label != nullptr)
        addLabel(pane, grid, row, label, labelName[0] == 'S' ? kSL : kL, labelName + 1);
    auto* box = new QCheckBox(title, pane);
    box->setObjectName(name);
    grid->addWidget(box, row, 1, Qt::AlignLeft);
    if (settingKey != nullptr) {
        // The pair lets updateControlsState() set the box again from its key.
        m_boolSwitches.emplace_back(box, settingKey);
        // clicked is not sent by setChecked(), so a refresh from the store does not save again.
        // The handler keeps the key and the format as bare pointers, so callers must pass string
        // literals or other text that lasts.
        connect(box, &QCheckBox::clicked, this, [this, box, settingKey, notifies, logFormat] {
            const bool on = box->isChecked();
            NLogAction(kTag, this, logFormat, on ? 1 : 0);
            if (notifies) {
                setBoolSetting(on, settingKey);
            } else if (auto settings = store()) {
                // Switches with notifies off are saved without telling the rest of the program.
                NAppSettings::setBool(settings, key(settingKey), on);
                settings->synchronize();
            }
        });
    }
    return box;
}

// Adds a labelled pop-up but connects nothing. The item index is what callers turn into a stored
// value, so the order of items is part of the setting's meaning.
QComboBox* ZVAppSettingsWindowController::addSelector(QWidget* pane, QGridLayout* grid, const char* label,
    const char* labelName, const char* name, const std::vector<const char*>& items, const char* comment)
{
    const int row = grid->rowCount();
    addLabel(pane, grid, row, label, kL, labelName);
    auto* selector = new QComboBox(pane);
    selector->setObjectName(name);
    for (const char* item : items)
        selector->addItem(loc(item, comment));
    selector->setProperty("zvPopUp", true);
    grid->addWidget(selector, row, 1, Qt::AlignLeft);
    return selector;
}

QWidget* ZVAppSettingsWindowController::buildGeneralPane()
{
    QWidget* pane = newPane("m_generalPane");
    QGridLayout* grid = paneGrid(pane);
    auto* icon = addSwitch(pane, grid, "System:", "Lm_systemLabel", "m_showIconInMenubarSwitch",
        loc("Show icon in Menu Bar", kS), "isShowingIconInMenubar", true, "show icon in menubar: %d.");
    // A second handler on the same box. Qt runs handlers in the order of connection, so the
    // setting is already saved when the status item is shown or hidden.
    connect(icon, &QCheckBox::clicked, this, [this, icon] { m_services->setStatusItemShown(icon->isChecked()); });
    // Has no settingKey, because the state belongs to NAutostartHelper and not to the store;
    // updateAutostartButtonState() reads it from there.
    auto* autostart = addSwitch(pane, grid, nullptr, "", "m_autostartSwitch",
        loc("Start %@ at system startup", "[Mac] App Settings - switch; product name")
            .replace("%@", QString::fromStdString(m_services->productName())),
        nullptr, false, nullptr);
    connect(autostart, &QCheckBox::clicked, this, [this] { autostartAction(); });
    addSwitch(pane, grid, "Chat:", "Lm_chatLabel", "m_autoShowChatSwitch",
        loc("Show chat window when new message arrives", kS), "isAutoShowingChatWindow", true, "auto show chat: %d.");
    addSwitch(pane, grid, "Computer list:", "Lm_serverListLabel", "m_showServerListAtStartSwitch",
        loc("Show computer list at startup", kS), "isShowingServerListAtStart", true, "show serverlist at start: %d.");
    auto* updates = addSwitch(pane, grid, "Updates:", "Lm_updatesLabel", "m_autoInstallUpdatesSwitch",
        loc("Install updates automatically", kS), nullptr, false, nullptr);
    connect(updates, &QCheckBox::clicked, this,
        [this, updates] { NLogAction(kTag, this, "auto install updates: %d.", updates->isChecked() ? 1 : 0); });
    auto* beta = addSwitch(
        pane, grid, nullptr, "", "m_receiveBetaUpdatesSwitch", loc("Offer beta updates", kS), nullptr, false, nullptr);
    // The setting is a channel name and not a bool, so it is saved by hand: "testing" when on,
    // "standard" when off. It is stored before applyAppcastChannel() is called, and
    // updateControlsState() compares it with "testing".
    connect(beta, &QCheckBox::clicked, this, [this, beta] {
        NLogAction(kTag, this, "receive beta updates: %d.", beta->isChecked() ? 1 : 0);
        if (auto settings = store()) {
            settings->setObjectForKey(beta->isChecked() ? NSTR("testing") : NSTR("standard"), key("appcastChannel"));
            settings->synchronize();
        }
        m_services->applyAppcastChannel();
    });
    int row = grid->rowCount();
    addLabel(pane, grid, row, "HTTP API:", "[Mac] Settings - label; Zevolan HTTP API", "m_apiLabel");
    auto* line = new QHBoxLayout;
    // Stays empty until updateControlsState() puts in the status, either as plain text or as a
    // link to the running API.
    auto* status = new ZVAppSettingsLinkField(pane);
    status->setObjectName("m_apiStatusLabel");
    line->addWidget(status);
    auto* configure = new QPushButton(loc("Configure", kSB), pane);
    configure->setObjectName("m_apiConfigureButton");
    // On once the window has the editors' services.
    configure->setEnabled(false);
    line->addWidget(configure);
    line->addStretch();
    grid->addLayout(line, row, 1);
    auto* verbose = addSwitch(pane, grid, "Logging:", "Lm_loggingLabel", "m_verboseLogsSwitch",
        loc("Write verbose logs", kS), "verboseLogs", false, "write verbose logs: %d.");
    // Applies the level at once: 3 when on, 2 when off. The handler made by addSwitch() has saved
    // the setting before this one runs.
    connect(verbose, &QCheckBox::clicked, this,
        [this, verbose] { m_services->setFileLogLevel(verbose->isChecked() ? 3 : 2); });
    row = grid->rowCount();
    auto* logs = new QPushButton(loc("Open logs folder", kB), pane);
    logs->setObjectName("m_openLogsDirButton");
    grid->addWidget(logs, row, 1, Qt::AlignLeft);
    connect(logs, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, this, "open logs folder.");
        m_services->showLogsFolder();
    });
    return pane;
}

// The status label and the first button are created without text; updateMasterPasswordStatus()
// fills in both, and the constructor calls it before the layout is measured.
QWidget* ZVAppSettingsWindowController::buildSecurityPane()
{
    QWidget* pane = newPane("m_securityPane");
    QGridLayout* grid = paneGrid(pane);
    addLabel(pane, grid, 0, "Master password:", kL, "m_masterPasswordLabel");
    auto* status = new QLabel(pane);
    status->setObjectName("m_masterPasswordStatusLabel");
    grid->addWidget(status, 0, 1, Qt::AlignLeft);
    auto* change = new QPushButton(pane);
    change->setObjectName("m_changeMasterPasswordButton");
    grid->addWidget(change, 1, 1, Qt::AlignLeft);
    connect(change, &QPushButton::clicked, this, [this] { changeMasterPasswordAction(); });
    addLabel(pane, grid, 2, "Stored passwords:", kL, "m_resetStoredPasswordsLabel");
    auto* reset = new QPushButton(loc("Reset all", "[Mac] App Settings - reset stored passwords button"), pane);
    reset->setObjectName("m_resetStoredPasswordsButton");
    grid->addWidget(reset, 2, 1, Qt::AlignLeft);
    connect(reset, &QPushButton::clicked, this, [this] { resetStoredPasswordsAction(); });
    addSwitch(pane, grid, "Connections:", "Lm_securityPaneConnectionsLabel", "m_offerSavingCredentialsSwitch",
        loc("Offer to save credentials by default", kS), "kZVSettingsKeySaveCredentialsByDefault", true,
        "offer saving credentials: %d.");
    return pane;
}

QWidget* ZVAppSettingsWindowController::buildViewerPane()
{
    QWidget* pane = newPane("m_viewerPane");
    QGridLayout* grid = paneGrid(pane);
    auto* merge
        = addSwitch(pane, grid, nullptr, "", "m_autoMergeViewerWindowsSwitch", loc("Open new viewers as tabs", kS),
            "isAutoMergingViewerWindows", true, "automatically merge viewer windows: %d.");
    // Runs after the setting has been saved and passes on both states, so switching off takes
    // effect at once too.
    connect(merge, &QCheckBox::clicked, this, [this, merge] {
        if (merge->isChecked())
            NLog(kTag, this, 3, "merge viewer windows.");
        m_services->retab(merge->isChecked());
    });
    addSwitch(pane, grid, nullptr, "", "m_shouldConfirmViewerCloseSwitch",
        loc("Ask for confirmation when closing a viewer window", kS), "shouldConfirmViewerClose", false,
        "should confirm viewer close: %d.");
    // One pop-up row as data. With isBool the second item stands for true; otherwise the index
    // itself is stored.
    struct Selector {
        const char* label;
        const char* labelName;
        const char* name;
        std::vector<const char*> items;
        const char* comment;
        const char* settingKey;
        bool isBool;
        const char* log;
    };
    const Selector selectors[] = {
        { "When connected use:", "m_defaultConnectionModeLabel", "m_defaultConnectionModeSelector",
            { "Observe mode", "Control mode", "Curtain mode" }, "[Mac] App Settings - selector",
            "kZVSettingsKeyDefaultConnectionMode", false, "default connection mode: %d." },
        { "When minimized:", "m_pauseViewerOnHideLabel", "m_pauseViewerOnHideSelector",
            { "Do nothing", "Suspend connection" }, "[Mac] App Settings - selector", "pauseViewerOnHide", true,
            "pause viewer on hide: %d." },
    };
    for (const Selector& each : selectors) {
        auto* selector = addSelector(pane, grid, each.label, each.labelName, each.name, each.items, each.comment);
        // The row is captured by copy, because the table is local to this function and is gone
        // when the signal fires.
        connect(selector, &QComboBox::activated, this, [this, each](int index) {
            NLogAction(kTag, this, each.log, index);
            if (each.isBool)
                setBoolSetting(index == 1, each.settingKey);
            else
                setIntSetting(index, each.settingKey);
        });
    }
    auto* clipboard = addSwitch(pane, grid, "Indicators:", "Lm_indicatorsLabel", "m_enableClipboardNotifierSwitch",
        loc("Clipboard transfer", kS), "isClipboardNotifierEnabled", true, "clipboard notifier.");
    (void)clipboard;
    addSwitch(pane, grid, nullptr, "", "m_enableKeyboardModeIndicatorSwitch", loc("Keyboard mode", kS),
        "isInputLockIndicatorEnabled", true, "keyboard mode indicator.");
    // A second table, since rows appear in the order they are added and these two belong below the
    // indicator switches. Both store a bool, with index 1 as true.
    const Selector more[] = {
        { "Send keyboard events:", "m_autofocusLabel", "m_autofocusSelector",
            { "When the window is focused", "When mouse is over the focused window" },
            "[Mac] App Settings - keyboard focus selector", "isViewerAutofocusEnabled", true, "autofocus: %d." },
        { "Background color:", "m_backgroundColorLabel", "m_backgroundColorSelector", { "Gray", "Black" },
            "[Mac] App Settings - background color selector", "viewer.blackBackground", true, "background color: %d." },
    };
    for (const Selector& each : more) {
        auto* selector = addSelector(pane, grid, each.label, each.labelName, each.name, each.items, each.comment);
        connect(selector, &QComboBox::activated, this, [this, each](int index) {
            NLogAction(kTag, this, each.log, index);
            setBoolSetting(index == 1, each.settingKey);
        });
    }
    return pane;
}

QWidget* ZVAppSettingsWindowController::buildConnectionPane()
{
    QWidget* pane = newPane("m_connectionPane");
    QGridLayout* grid = paneGrid(pane);
    addSwitch(pane, grid, "Clipboard:", "Lm_clipboardLabel", "m_defaultAutosyncClipboardSwitch",
        loc("Automatically synchronize clipboard by default", kS), "isDefaultSyncClipboard", true, "default autosync.");
    addSwitch(pane, grid, "Automatic reconnect:", "Lm_autoReconnectLabel", "m_enableAutoreconnectSwitch",
        loc("Enable automated reconnect", kS), "enableAutoreconnect", true, "autoreconnect: %d.");
    addSwitch(pane, grid, "OMRA connections:", "Lm_enableHEVCLabel", "m_enableHEVCSwitch", loc("Enable HEVC", kS),
        "enableHEVC", true, "HEVC: %d.");
    // The eight texts must keep the order of the minutes table in ZVAppSettingsPaneRules, which
    // translates by index only.
    auto* idle = addSelector(pane, grid, "Close when idle:", "m_closeWhenIdleLabel", "m_closeWhenIdleSelector",
        { "Never", "For 1 minute", "For 3 minutes", "For 5 minutes", "For 15 minutes", "For 30 minutes", "For 1 hour",
            "For 2 hours" },
        "[Mac] App Settings - close on idle selector");
    connect(idle, &QComboBox::activated, this, [this](int index) {
        NLogAction(kTag, this, "close when idle: %d.", index);
        // The minutes are stored, not the index: choosing item 4 saves 15, and
        // closeWhenIdleItem(15) gives item 4 when the pop-up is refreshed.
        setIntSetting(ZVAppSettingsPaneRules::closeWhenIdleMinutes(index), "viewerAutocloseTimeout");
    });
    return pane;
}

QWidget* ZVAppSettingsWindowController::buildNetworkPane()
{
    QWidget* pane = newPane("m_networkPane");
    QGridLayout* grid = paneGrid(pane);
    const char* rows[][3]
        = { { "Proxy:", "m_proxyLabel", "m_proxyStatusLabel" }, { "Gateway:", "m_gsLabel", "m_gsStatusLabel" } };
    const char* buttons[] = { "m_proxyConfigureButton", "m_gsConfigureButton" };
    // Each pass adds a label in column 0 and, in column 1, a status text beside its button.
    // updateControlsState() fills the status texts by name.
    for (int index = 0; index < 2; ++index) {
        const int row = grid->rowCount();
        addLabel(pane, grid, row, rows[index][0], kSL, rows[index][1]);
        auto* line = new QHBoxLayout;
        auto* status = new QLabel(pane);
        status->setObjectName(rows[index][2]);
        line->addWidget(status);
        auto* configure = new QPushButton(loc("Configure", kSB), pane);
        configure->setObjectName(buttons[index]);
        // On once the window has the editors' services.
        configure->setEnabled(false);
        line->addWidget(configure);
        line->addStretch();
        grid->addLayout(line, row, 1);
    }
    addSwitch(pane, grid, "Cloud connections:", "Sm_p2pLabel", "m_p2pUDPSwitch", loc("Enable UDP", kSS),
        "isP2PUDPEnabled", true, "P2P UDP: %d.");
    addSwitch(pane, grid, nullptr, "", "m_p2pLocalTCPSwitch", loc("Enable local TCP", kSS), "isP2PLocalTCPEnabled",
        true, "P2P local TCP: %d.");
    return pane;
}

QWidget* ZVAppSettingsWindowController::buildSyncPane()
{
    QWidget* pane = newPane("m_syncPane");
    QGridLayout* grid = paneGrid(pane);
    addLabel(pane, grid, 0, "Store connections:", kL, "m_syncLabel");
    // Holds the cell for the storage method buttons until updateSyncPane() puts them there.
    auto* placeholder = new QWidget(pane);
    placeholder->setObjectName("m_syncPlaceholderButton");
    grid->addWidget(placeholder, 0, 1);
    // The label still contains the raw "%@"; updateCloudKeychainState() replaces it with the
    // service name before the layout is measured.
    auto* label = addLabel(pane, grid, 2, "%@ Keychain:", kL, "m_zvCloudKeychainLabel");
    (void)label;
    auto* keychainRadios = new QWidget(pane);
    auto* radios = new QHBoxLayout(keychainRadios);
    radios->setContentsMargins(0, 0, 0, 0);
    constexpr const char* kRadio = "[Mac] App Settings - radio button";
    auto* enable = new QRadioButton(loc("Enabled", kRadio), keychainRadios);
    enable->setObjectName("m_zvCloudKeychainEnableButton");
    auto* disable = new QRadioButton(loc("Disabled", kRadio), keychainRadios);
    disable->setObjectName("m_zvCloudKeychainDisableButton");
    // Both off while syncing: the pair is not exclusive on its own.
    enable->setAutoExclusive(false);
    disable->setAutoExclusive(false);
    radios->addWidget(enable);
    radios->addWidget(disable);
    radios->addStretch();
    grid->addWidget(keychainRadios, 2, 1);
    // The click has already changed the button by itself; the action ends by setting both buttons
    // from the real state, which may undo that change.
    connect(enable, &QRadioButton::clicked, this, [this] { zvCloudKeychainEnableAction(true); });
    connect(disable, &QRadioButton::clicked, this, [this] { zvCloudKeychainEnableAction(false); });
    auto* hint = new QLabel(pane);
    hint->setObjectName("m_zvCloudKeychainHint");
    grid->addWidget(hint, 3, 1, Qt::AlignLeft);
    auto* change = new QPushButton(loc("Change password", kB), pane);
    change->setObjectName("m_zvCloudKeychainChangePasswordButton");
    grid->addWidget(change, 4, 1, Qt::AlignLeft);
    connect(change, &QPushButton::clicked, this, [this] { zvCloudKeychainChangePasswordAction(); });
    auto* remove = new QPushButton(loc("Delete keychain", kB), pane);
    remove->setObjectName("m_zvCloudKeychainDeleteButton");
    grid->addWidget(remove, 5, 1, Qt::AlignLeft);
    connect(remove, &QPushButton::clicked, this, [this] { zvCloudKeychainDeleteAction(); });
    auto* upload = addSwitch(pane, grid, "Connections:", "Lm_zvCloudKeychainConnectionsLabel",
        "m_zvCloudKeychainUploadInfoSwitch",
        loc("Upload VNC/RDP session information to %@", "[Mac] App Settings - switch; upload to Zevolan Hub")
            .replace("%@", QString::fromStdString(m_services->hubServiceName())),
        "uploadConnInfo", true, "upload session info to cloud: %d.");
    (void)upload;
    return pane;
}

// Puts one radio button for each storage method in place of the placeholder. It can run only once,
// because it deletes the placeholder that it looks up by name.
void ZVAppSettingsWindowController::updateSyncPane()
{
    QWidget* pane = m_panes[Sync];
    auto* placeholder = pane->findChild<QWidget*>("m_syncPlaceholderButton");
    auto* column = new QWidget(pane);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    m_syncMethodButtons.clear();
    const std::pair<QString, const char*> methods[] = {
        { loc("In %@", "[Mac] App Settings - sync selector; store computers in Zevolan Cloud")
                .replace("%@", QString::fromStdString(m_services->cloudServiceName())),
            ZVAppSettingsPaneRules::kSyncCloud },
        { loc("Locally", "[Mac] App Settings - sync selector"), ZVAppSettingsPaneRules::kSyncFolder },
    };
    for (const auto& [title, method] : methods) {
        auto* button = new QRadioButton(title, column);
        button->setObjectName(QString("syncMethod.") + method);
        // Carries the stored value on the button, so syncAction() can save it and
        // updateControlsState() can compare it without a table.
        button->setProperty("zvMethod", QString::fromLatin1(method));
        // An auto-exclusive button that is on refuses setChecked(false). Without the exclusion all
        // buttons can be off when the stored method matches none, but a click does not clear the
        // other button; updateControlsState() does that.
        button->setAutoExclusive(false);
        connect(button, &QRadioButton::clicked, this, [this, button] { syncAction(button); });
        layout->addWidget(button);
        m_syncMethodButtons.push_back(button);
    }
    // replaceWidget() hands back the old layout item, which the caller owns. The placeholder
    // widget is separate from it and is deleted on its own.
    delete paneGrid(pane)->replaceWidget(placeholder, column);
    delete placeholder;
}

// Gives the framed panes the same column widths, so labels and controls do not jump sideways when
// the user changes panes. It measures size hints, so texts have to be set before it runs, and
// texts that grow later do not widen the columns.
void ZVAppSettingsWindowController::updateLayout()
{
    int labels = 0;
    int controls = 0;
    const int framed[] = { General, Security, Viewer, Connection, Sync, Network };
    for (int tag : framed) {
        QGridLayout* grid = paneGrid(m_panes[size_t(tag)]);
        // Cells may be empty, such as row 0 of a pane that starts with a switch or the label cell
        // of a switch without a label, hence the checks.
        for (int row = 0; row < grid->rowCount(); ++row) {
            if (auto* item = grid->itemAtPosition(row, 0))
                labels = std::max(labels, item->sizeHint().width());
            if (auto* item = grid->itemAtPosition(row, 1))
                controls = std::max(controls, item->sizeHint().width());
        }
    }
    // The pop-ups of the Viewer and Connection panes share the widest one's width.
    int popUps = 0;
    std::vector<QComboBox*> selectors;
    for (int tag : { Viewer, Connection }) {
        for (auto* selector : m_panes[size_t(tag)]->findChildren<QComboBox*>()) {
            selectors.push_back(selector);
            popUps = std::max(popUps, selector->sizeHint().width());
        }
    }
    // The widest pop-up was already counted in the controls width above, so fixing them all at
    // this width does not make the column wider.
    for (auto* selector : selectors)
        selector->setFixedWidth(popUps);
    // Left margin, labels, gap, controls, right margin and 20 spare. With labels 150 and controls
    // 300 this is 514; the pane itself needs 494, so the spare of 20 is split and each side margin
    // becomes 30.
    const int width = 20 + labels + 4 + controls + 20 + 20;
    for (QWidget* each : m_panes) {
        QGridLayout* grid = paneGrid(each);
        // The keyboard pane is one view in the first column: the framed panes' second column would squeeze it
        // below its own width and cut its mode buttons and table.
        if (each != m_panes[Keyboard]) {
            grid->setColumnMinimumWidth(0, labels);
            grid->setColumnMinimumWidth(1, controls);
        }
        grid->setColumnStretch(0, 0);
        // Centred: the spare width goes to both margins alike.
        const int spare = (width - (20 + labels + 4 + controls + 20)) / 2;
        grid->setContentsMargins(20 + spare, 20, 20 + spare, 20);
        // The Credentials and Keyboard panes' tables and editors may need more than the framed panes.
        const bool ownWidth = each == m_panes[Credentials] || each == m_panes[Keyboard];
        each->setFixedWidth(ownWidth ? std::max(width, each->sizeHint().width()) : width);
        // The margins and column widths must be in place before the hint is read. The fixed width
        // and height set here are what switchToPane() uses for the window's size.
        each->setFixedHeight(each->sizeHint().height());
    }
}

// Asks isHidden() and not isVisible(): while the window itself is closed no pane is visible, yet
// the one last shown must still be found.
QWidget* ZVAppSettingsWindowController::currentPane() const
{
    for (QWidget* each : m_panes) {
        if (!each->isHidden())
            return each;
    }
    return nullptr;
}

// The tag of the checked toolbar item, or -1 when none is checked. During a held-back switch it
// can differ from the pane shown.
int ZVAppSettingsWindowController::checkedTag() const
{
    QAction* checked = m_itemGroup->checkedAction();
    return checked ? checked->data().toInt() : -1;
}

// A tag outside the panes falls back to General.
void ZVAppSettingsWindowController::toolbarAction(int tag)
{
    NLogAction(kTag, this, "toolbar: %d.", tag);
    if (tag < 0 || tag >= PaneCount)
        tag = General;
    switchToPane(m_panes[size_t(tag)]);
}

// Works in three stages: it prepares the new pane, asks about an unfinished credentials edit, then
// swaps the panes and resizes the window. If the question has to wait for an answer, the call
// returns with the old pane still shown, and the completion calls it again to finish the switch.
void ZVAppSettingsWindowController::switchToPane(QWidget* newPane)
{
    QWidget* current = currentPane();
    if (newPane == m_panes[Keyboard]) {
        m_keyboardPane->activatePane();
        if (onKeyboardPaneActivated)
            onKeyboardPaneActivated();
    }
    ZVCredentialsPane* credentials = m_credentialsPane;
    if (newPane == m_panes[Credentials]) {
        if (credentials != nullptr)
            credentials->paneShown();
        else
            m_services->reloadCredentialsTable();
    }
    // Asked only when really leaving the Credentials pane; choosing it again keeps the edit going.
    if (current == m_panes[Credentials] && newPane != current) {
        const char* names[] = { "SSH", "RDG", "creds" };
        for (int list = 0; list < 3; ++list) {
            // A list counts as being edited only if it has a working copy and its editor is the
            // one shown. Both come from the credentials pane when there is one, otherwise from the
            // services.
            const bool editing = credentials != nullptr
                ? credentials->hasWorkingCopy(list) && credentials->shownEditor() == list
                : m_services->hasWorkingCopy(list) && m_services->shownEditor() == list;
            if (!editing)
                continue;
            NLog(kTag, this, 3, "%s: have current settings.", names[list]);
            // The answer may come much later, so the target is held weakly and checked before the
            // switch is resumed.
            QPointer<QWidget> target = newPane;
            auto completion = [this, list, names, target, credentials](int button) {
                // The user goes on editing. The toolbar click has already checked the other item
                // although the pane did not change, so Credentials is checked again; the exclusive
                // group clears the other.
                if (button == 1000) {
                    NLog(kTag, this, 3, "%s: continue edit (reselect toolbar item).", names[list]);
                    m_items[Credentials]->setChecked(true);
                    return;
                }
                NLog(kTag, this, 3, "%s: discard/remove (change pane).", names[list]);
                if (credentials != nullptr) {
                    // The working copy must go before the switch is tried again, or the same
                    // question would come up for this list once more.
                    credentials->dropWorkingCopy(list);
                    credentials->reloadCredentialsTable();
                } else {
                    m_services->dropWorkingCopy(list);
                    m_services->updateListControls(list);
                    m_services->reloadCredentialsTable();
                }
                if (target)
                    switchToPane(target);
            };
            // True lets the loop go on to the next list. False stops the switch here and leaves it
            // to the completion.
            const bool allowed = credentials != nullptr ? credentials->checkStopEdit(list, completion)
                                                        : m_services->checkStopEdit(list, completion);
            if (!allowed) {
                NLog(kTag, this, 3, "%s: disallowing pane switch.", names[list]);
                return;
            }
        }
    }
    // Taken before the panes are swapped, because showing and laying out another pane can already
    // change the window's size.
    const QRect old = geometry();
    if (current != nullptr)
        current->hide();
    newPane->show();
    if (current != nullptr)
        m_paneHost->layout()->removeWidget(current);
    m_paneHost->layout()->addWidget(newPane);
    // The panes have fixed sizes from updateLayout(), so the window's size is the pane plus the
    // toolbar's height.
    const QSize size(newPane->width(), newPane->height() + m_toolbar->sizeHint().height());
    if (current != nullptr && isVisible()) {
        // The top edge stays and the horizontal centre stays.
        const int x = old.x() - (size.width() - old.width()) / 2;
        // Comes before setGeometry(), which would otherwise be limited to the old fixed size.
        setFixedSize(size);
        setGeometry(x, old.y(), size.width(), size.height());
    } else {
        setFixedSize(size);
    }
    // Needed for switches that did not start in the toolbar, such as the selection of a
    // credentials list. For a toolbar click the item is already checked.
    for (int tag = 0; tag < PaneCount; ++tag) {
        if (m_panes[size_t(tag)] == newPane)
            m_items[size_t(tag)]->setChecked(true);
    }
    // The window moved with its new size: what is clicked next is where this size puts it.
    NLog(kTag, this, 3, "pane shown at %dx%d.", size.width(), size.height());
}

// Brings the window to the front, centred on its screen each time. A null profile leaves the
// keyboard pane on the profile it has. The second argument passed on tells the pane whether it is
// the one on show.
void ZVAppSettingsWindowController::showWithKeyMapperProfile(NString* profile)
{
    NLog(kTag, this, 3, "showing, keyMapper profile: %s.", profile ? profile->stdString().c_str() : "(null)");
    if (profile != nullptr) {
        m_keyboardPane->setupWithMappingProfile(profile, currentPane() == m_panes[Keyboard]);
        if (onKeyboardProfile)
            onKeyboardProfile(profile, currentPane() == m_panes[Keyboard]);
    }
    if (const QScreen* screen = this->screen()) {
        // The outer frame is centred, title bar included, within the part of the screen that is
        // free of docks and bars.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // A minimised window stays minimised through show and raise: it comes back first.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Switches to the Credentials pane first and then selects the list in it. Without a credentials
// pane only the switch happens. The window is not shown by this call.
void ZVAppSettingsWindowController::selectCredentialsList(int list)
{
    m_items[Credentials]->setChecked(true);
    switchToPane(m_panes[Credentials]);
    if (m_credentialsPane != nullptr)
        m_credentialsPane->selectKind(ZVCredentialsRules::Kind(list));
}

void ZVAppSettingsWindowController::selectSSHTunnelsPane()
{
    selectCredentialsList(ZVCredentialsRules::SSH);
}

void ZVAppSettingsWindowController::selectRDGatewaysPane()
{
    selectCredentialsList(ZVCredentialsRules::RDG);
}

void ZVAppSettingsWindowController::selectCommonCredsPane()
{
    selectCredentialsList(ZVCredentialsRules::Creds);
}

// Only an edit in the Credentials pane can stop the window from closing, and only while that pane
// is shown. An accepted close just hides the window, since it is not set to delete itself.
void ZVAppSettingsWindowController::closeEvent(QCloseEvent* event)
{
    if (m_credentialsPane != nullptr && currentPane() == m_panes[Credentials]
        && !m_credentialsPane->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Opens one of the settings editors as a sheet. Nothing happens without the editors' services or
// while another of these sheets is still there. The three functions below are its users, which is
// why the template can live in this file.
template <class Editor> void ZVAppSettingsWindowController::openEditor(const char* log)
{
    NLogAction(kTag, this, "%s", log);
    ZVPreferencesEditorServices* editors = m_services->editorServices();
    if (editors == nullptr || m_editorSheet)
        return;
    auto* editor = new Editor(editors, this);
    m_editorSheet = editor;
    // The sheet deletes itself after closing; nobody else has to.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // Whatever the sheet's code: the panes show what is stored now.
    connect(editor, &QDialog::finished, this, [this](int) { updateControlsState(); });
    editor->open();
}

void ZVAppSettingsWindowController::openProxyEditor()
{
    openEditor<ZVProxySettingsEditor>("proxy configure.");
}

void ZVAppSettingsWindowController::openGatewayEditor()
{
    openEditor<ZVGSEditor>("gateway configure.");
}

void ZVAppSettingsWindowController::openAPIEditor()
{
    openEditor<ZVAPISettingsEditor>("API configure.");
}

// Saves first and posts afterwards, so observers that read the store see the new value. The
// notification is posted even when there is no store to write to.
void ZVAppSettingsWindowController::setBoolSetting(bool value, const char* settingKey)
{
    if (auto settings = store()) {
        NAppSettings::setBool(settings, key(settingKey), value);
        settings->synchronize();
    }
    ZVAppSettingsController::postSettingsChanged();
}

void ZVAppSettingsWindowController::setIntSetting(int32_t value, const char* settingKey)
{
    if (auto settings = store()) {
        NAppSettings::setInt(settings, key(settingKey), value);
        settings->synchronize();
    }
    ZVAppSettingsController::postSettingsChanged();
}

// Sets the controls from the store and the services. It is safe to repeat at any moment of the
// user's work, since the handlers listen to clicks and activations, which setChecked() and
// setCurrentIndex() do not send.
void ZVAppSettingsWindowController::updateControlsState()
{
    auto settings = store();
    for (const auto& [box, settingKey] : m_boolSwitches)
        box->setChecked(boolSetting(settingKey));
    findChild<QCheckBox*>("m_receiveBetaUpdatesSwitch")->setChecked(stringSetting("appcastChannel") == "testing");

    auto* api = findChild<ZVAppSettingsLinkField*>("m_apiStatusLabel");
    const auto status = ZVAppSettingsPaneRules::apiStatus(boolSetting("webapi.isEnabled"),
        m_services->isWebAPIRunning(), stringSetting("webapi.address"),
        settings ? uint32_t(NAppSettings::intForKey(settings, key("webapi.port"))) : 0);
    // An empty url means a status word and no link. The text format is set explicitly in both
    // branches, because the label may still be in the other one's format.
    if (status.url.empty()) {
        api->setTextFormat(Qt::PlainText);
        api->setText(loc(status.text.c_str(), status.text == "Error" ? "[Mac] Settings - WebAPI status label" : kSL));
        api->setClickable(false);
    } else {
        // The address comes from a setting and goes into markup, so characters such as "&" and "<"
        // have to be escaped.
        const QString url = QString::fromStdString(status.url).toHtmlEscaped();
        api->setTextFormat(Qt::RichText);
        api->setText(QString("<a href=\"%1\">%1</a>").arg(url));
        api->setClickable(true);
    }

    auto intSetting = [&](const char* name) { return settings ? NAppSettings::intForKey(settings, key(name)) : 0; };
    // Limits the stored number to the three items: 7 shows the last and -1 the first, where
    // setCurrentIndex() would otherwise leave the pop-up blank.
    findChild<QComboBox*>("m_defaultConnectionModeSelector")
        ->setCurrentIndex(std::clamp(intSetting("kZVSettingsKeyDefaultConnectionMode"), 0, 2));
    findChild<QComboBox*>("m_pauseViewerOnHideSelector")->setCurrentIndex(boolSetting("pauseViewerOnHide") ? 1 : 0);
    findChild<QComboBox*>("m_autofocusSelector")->setCurrentIndex(boolSetting("isViewerAutofocusEnabled") ? 1 : 0);
    findChild<QComboBox*>("m_backgroundColorSelector")->setCurrentIndex(boolSetting("viewer.blackBackground") ? 1 : 0);
    // A stored value between two items shows the lower one, so 10 minutes appears as "For 5
    // minutes". The store itself is not changed by this.
    findChild<QComboBox*>("m_closeWhenIdleSelector")
        ->setCurrentIndex(ZVAppSettingsPaneRules::closeWhenIdleItem(
            settings ? NAppSettings::int64ForKey(settings, key("viewerAutocloseTimeout")) : 0));

    const std::string method = stringSetting("syncMethod");
    // A stored method that matches no button leaves them all off.
    for (QRadioButton* button : m_syncMethodButtons)
        button->setChecked(button->property("zvMethod").toString().toStdString() == method);
    updateCloudKeychainState();

    findChild<QLabel*>("m_proxyStatusLabel")
        ->setText(loc(ZVAppSettingsPaneRules::proxyStatus(intSetting("proxyType")), kSL));
    findChild<QLabel*>("m_gsStatusLabel")
        ->setText(loc(
            ZVAppSettingsPaneRules::gatewayStatus(m_services->gatewayBaseURL(), m_services->defaultGatewayURL()), kSL));
}

// The state comes from the services and not from the store, so it is not part of
// updateControlsState(). It is refreshed at the start and after a new password has been set.
void ZVAppSettingsWindowController::updateMasterPasswordStatus()
{
    const bool set = m_services->isMasterPasswordSet();
    findChild<QLabel*>("m_masterPasswordStatusLabel")
        ->setText(loc(set ? "Master password is set." : "Master password is not set.", kL));
    findChild<QPushButton*>("m_changeMasterPasswordButton")
        ->setText(loc(set ? "Change master password" : "Set master password", kL));
}

// Shows what the system reports, not a stored wish. Without a helper the switch is off and cannot
// be used.
void ZVAppSettingsWindowController::updateAutostartButtonState()
{
    auto helper = NAutostartHelper::shared();
    auto* box = findChild<QCheckBox*>("m_autostartSwitch");
    box->setEnabled(helper != nullptr);
    box->setChecked(helper && helper->isApplicationAdded());
}

void ZVAppSettingsWindowController::autostartAction()
{
    auto* box = findChild<QCheckBox*>("m_autostartSwitch");
    NLogAction(kTag, this, "autostart: %d.", box->isChecked() ? 1 : 0);
    if (auto helper = NAutostartHelper::shared()) {
        if (box->isChecked())
            helper->addApplication();
        else
            helper->removeApplication();
    }
    // Reads the state back, so if adding or removing the application did not work, the box returns
    // to what is true.
    updateAutostartButtonState();
}

// Asks in a window-modal alert and returns at once; the passwords are reset from the alert's
// finished handler.
void ZVAppSettingsWindowController::resetStoredPasswordsAction()
{
    NLogAction(kTag, this, "reset stored passwords.");
    auto* alert = new QMessageBox(this);
    alert->setObjectName("resetPasswordsAlert");
    alert->setWindowTitle(QString::fromStdString(m_services->productName()));
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(loc("Reset stored passwords", "[Mac] Reset Passwords Alert - title"));
    alert->setInformativeText(
        loc("Your stored passwords will be reset. Do you want to proceed?", "[Mac] Reset Passwords Alert - message"));
    auto* reset
        = alert->addButton(loc("Reset passwords", "[Mac] Reset Passwords Alert - button"), QMessageBox::AcceptRole);
    reset->setObjectName("alert.first");
    auto* cancel = alert->addButton(loc("Cancel", ""), QMessageBox::RejectRole);
    cancel->setObjectName("alert.second");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this, alert, reset](int) {
        // With custom buttons the result code says nothing useful, so the clicked button is
        // compared. Closing the alert in another way counts as cancel.
        if (alert->clickedButton() == reset) {
            NLogAction(kTag, this, "reset alert: reset.");
            m_services->performAction(kResetPasswordsAction);
        } else {
            NLogAction(kTag, this, "reset alert: cancel.");
        }
    });
    alert->open();
}

void ZVAppSettingsWindowController::changeMasterPasswordAction()
{
    NLogAction(kTag, this, "change master password.");
    auto* editor = new ZVMasterPasswordEditor(m_services, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::finished, this, [this, editor](int code) {
        // In this sheet 0 is the code for success, although QDialog::Rejected has the same value.
        // The password is read here, while the editor still exists.
        if (code == 0) {
            NLog(kTag, this, 3, "requester: set.");
            m_services->setMasterPassword(editor->password().toStdString());
            updateMasterPasswordStatus();
        } else {
            NLog(kTag, this, 3, "requester: cancel.");
        }
    });
    editor->open();
}

// Saves the chosen method, posts the change, and only then tells the server list, if there is one:
// kind 3 for the cloud, 0 for the folder. The final refresh also turns off the button that was on
// before.
void ZVAppSettingsWindowController::syncAction(QRadioButton* button)
{
    NLogAction(kTag, this, "sync.");
    const std::string method = button->property("zvMethod").toString().toStdString();
    const int kind = ZVAppSettingsPaneRules::storageKindForMethod(method);
    NLog(kTag, this, 3, kind == 3 ? "selected ZVCloud method." : "selected Folder method.");
    if (auto settings = store()) {
        settings->setObjectForKey(NString::stringWithStdString(method), key("syncMethod"));
        settings->synchronize();
    }
    ZVAppSettingsController::postSettingsChanged();
    if (m_services->hasServerList())
        m_services->setCloudSyncEnabled(kind);
    updateControlsState();
}

void ZVAppSettingsWindowController::updateCloudKeychainState()
{
    const std::string method = stringSetting("syncMethod");
    // The keychain is asked only with the cloud method. For another method 0 is passed, which
    // keychainView() does not look at.
    int state = 0;
    if (method == ZVAppSettingsPaneRules::kSyncCloud) {
        state = m_services->cloudKeychainState();
        NLog(kTag, this, 3, "updating cloud keychain controls, state: %d.", state);
    }
    const auto view = ZVAppSettingsPaneRules::keychainView(method, state, m_services->gatewayLoginState());
    auto* enable = findChild<QRadioButton*>("m_zvCloudKeychainEnableButton");
    auto* disable = findChild<QRadioButton*>("m_zvCloudKeychainDisableButton");
    // While busy, both radio buttons are disabled and neither is on, because the outcome is still
    // open. In state 2, for example, "Delete keychain" stays enabled but "Change password" does
    // not.
    enable->setEnabled(view.enabled && !view.busy);
    disable->setEnabled(view.enabled && !view.busy);
    enable->setChecked(!view.busy && view.on);
    disable->setChecked(!view.busy && !view.on);
    auto* hint = findChild<QLabel*>("m_zvCloudKeychainHint");
    hint->setText(loc(view.text, "[Mac] App Settings - cloud keychain status"));
    hint->setEnabled(view.enabled);
    findChild<QPushButton*>("m_zvCloudKeychainChangePasswordButton")->setEnabled(view.on);
    findChild<QPushButton*>("m_zvCloudKeychainDeleteButton")->setEnabled(view.enabled);
    auto* label = findChild<QLabel*>("m_zvCloudKeychainLabel");
    // Starts from the "%@" text each time, since the label's current text no longer has a place
    // for the name.
    label->setText(loc("%@ Keychain:", kL).replace("%@", QString::fromStdString(m_services->cloudServiceName())));
    label->setEnabled(view.enabled);
}

void ZVAppSettingsWindowController::clearCloudKeychainPassword()
{
    m_services->setCloudKeychainPassword(std::nullopt, false);
}

// Turning off works at once: the password is cleared, the setting is saved as false and the
// controls are redrawn. Turning on goes through a password sheet chosen by the keychain's state,
// and the setting becomes true only when that sheet ends with 0.
void ZVAppSettingsWindowController::zvCloudKeychainEnableAction(bool enable)
{
    if (!m_services->hasServerList())
        return;
    NLogAction(kTag, this, "cloud keychain: enable: %d.", enable ? 1 : 0);
    if (!enable) {
        clearCloudKeychainPassword();
        if (auto settings = store()) {
            NAppSettings::setBool(settings, key("isCloudKeychainEnabled"), false);
            settings->synchronize();
        }
        updateCloudKeychainState();
        return;
    }
    // Shared by both sheets below. Cancelling clears the keychain password, and either way the
    // radio buttons are set again from the state, since the click alone has already changed one.
    auto finished = [this](int code) {
        if (code == 0) {
            NLog(kTag, this, 3, "cloud keychain password requester: ok.");
            if (auto settings = store()) {
                NAppSettings::setBool(settings, key("isCloudKeychainEnabled"), true);
                settings->synchronize();
            }
        } else {
            NLog(kTag, this, 3, "cloud keychain password requester: cancel.");
            clearCloudKeychainPassword();
        }
        updateCloudKeychainState();
    };
    const int state = m_services->cloudKeychainState();
    // State 3, an uninitialised keychain, opens the password editor; state 4, a keychain whose
    // password is not set on this device, opens the requester.
    if (state == 3) {
        // These sheets do not delete themselves on closing. The last one is kept until it is
        // replaced here, and deleting a null pointer is harmless the first time.
        delete m_cloudKeychainPasswordEditor;
        m_cloudKeychainPasswordEditor = new ZVCloudKeychainPasswordEditor(m_services, true, this);
        connect(m_cloudKeychainPasswordEditor, &QDialog::finished, this, finished);
        m_cloudKeychainPasswordEditor->open();
    } else if (state == 4) {
        delete m_cloudKeychainPasswordRequester;
        m_cloudKeychainPasswordRequester = new ZVCloudKeychainPasswordRequester(m_services, this);
        connect(m_cloudKeychainPasswordRequester, &QDialog::finished, this, finished);
        m_cloudKeychainPasswordRequester->open();
    } else {
        // Clicking a radio button turns it on; the state decides what is shown.
        updateCloudKeychainState();
    }
}

// Works in two steps: the requester asks for the password first, and only its success opens the
// editor for a new one. Cancelling the requester ends it without any change. The editor's result
// is only logged here.
void ZVAppSettingsWindowController::zvCloudKeychainChangePasswordAction()
{
    if (!m_services->hasServerList())
        return;
    NLogAction(kTag, this, "cloud keychain: change password.");
    delete m_cloudKeychainPasswordRequester;
    m_cloudKeychainPasswordRequester = new ZVCloudKeychainPasswordRequester(m_services, this);
    connect(m_cloudKeychainPasswordRequester, &QDialog::finished, this, [this](int code) {
        if (code != 0) {
            NLog(kTag, this, 3, "cloud keychain password requester: cancel.");
            return;
        }
        NLog(kTag, this, 3, "cloud keychain password requester: ok.");
        // After the requester's own signal has returned: the new sheet replaces nothing still running.
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete m_cloudKeychainPasswordEditor;
                m_cloudKeychainPasswordEditor = new ZVCloudKeychainPasswordEditor(m_services, false, this);
                connect(m_cloudKeychainPasswordEditor, &QDialog::finished, this, [this](int done) {
                    NLog(kTag, this, 3,
                        done == 0 ? "cloud keychain password requester: ok."
                                  : "cloud keychain password requester: cancel.");
                });
                m_cloudKeychainPasswordEditor->open();
            },
            Qt::QueuedConnection);
    });
    m_cloudKeychainPasswordRequester->open();
}

// Asks first, then deletes the keychain, clears its password and saves the setting as off, all in
// the alert's finished handler. As with the password reset, the clicked button decides, so closing
// the alert deletes nothing.
void ZVAppSettingsWindowController::zvCloudKeychainDeleteAction()
{
    if (!m_services->hasServerList())
        return;
    NLogAction(kTag, this, "cloud keychain: delete.");
    auto* alert = new QMessageBox(this);
    alert->setObjectName("deleteKeychainAlert");
    alert->setWindowTitle(QString::fromStdString(m_services->productName()));
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(loc("Delete Cloud keychain", "[Mac] Delete Keychain Alert - title"));
    alert->setInformativeText(loc("You will keep the credentials that you have on your devices and delete the "
                                  "credentials from the cloud. Are you sure you want to continue?",
        "[Mac] Delete Keychain Alert - message"));
    auto* remove
        = alert->addButton(loc("Delete keychain", "[Mac] Delete Keychain Alert - button"), QMessageBox::AcceptRole);
    remove->setObjectName("alert.first");
    alert->addButton(loc("Cancel", ""), QMessageBox::RejectRole)->setObjectName("alert.second");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this, alert, remove](int) {
        if (alert->clickedButton() != remove) {
            NLogAction(kTag, this, "delete keychain: cancel.");
            return;
        }
        NLogAction(kTag, this, "delete keychain: delete.");
        m_services->deleteCloudKeychain();
        clearCloudKeychainPassword();
        if (auto settings = store()) {
            NAppSettings::setBool(settings, key("isCloudKeychainEnabled"), false);
            settings->synchronize();
        }
        updateCloudKeychainState();
    });
    alert->open();
}

// Also runs for changes made in this very window. The keyboard pane skips the reload while it is
// saving a change of its own.
void ZVAppSettingsWindowController::appSettingsChanged(NNotification*)
{
    updateControlsState();
    if (m_keyboardPane != nullptr)
        m_keyboardPane->updateMappingProfile();
}

// Without a credentials pane the services keep the table, so they are told to reload it instead.
void ZVAppSettingsWindowController::tunnelListChanged(NNotification*)
{
    NLog(kTag, this, 3, "tunnel list changed.");
    if (m_credentialsPane != nullptr)
        m_credentialsPane->reloadCredentialsTable();
    else
        m_services->reloadCredentialsTable();
}

// Keeps the switch right when the login items change by some other way than this window.
void ZVAppSettingsWindowController::loginItemsDidChange(NNotification*)
{
    updateAutostartButtonState();
}

// Redraws just the keychain controls, for instance when synchronising ends and the radio buttons
// become usable again.
void ZVAppSettingsWindowController::keychainStateChanged(NNotification*)
{
    NLog(kTag, this, 3, "cloud keychain: state %d.", m_services->cloudKeychainState());
    updateCloudKeychainState();
}

// Only keeps the pointer, which must stay valid as long as the host, because the window may be
// built at any later call.
ZVAppSettingsWindowHost::ZVAppSettingsWindowHost(ZVAppSettingsWindowServices* services)
    : m_services(services)
{
}

ZVAppSettingsWindowHost::~ZVAppSettingsWindowHost() = default;

// Builds the window on the first request and returns the same one afterwards. Closing it only
// hides it, so its state is still there at the next show. The host owns it.
ZVAppSettingsWindowController* ZVAppSettingsWindowHost::windowBuilt()
{
    if (!m_window)
        m_window = std::make_unique<ZVAppSettingsWindowController>(m_services);
    return m_window.get();
}

void ZVAppSettingsWindowHost::showWithKeyMapperProfile(NString* profile)
{
    windowBuilt()->showWithKeyMapperProfile(profile);
}

// Builds the window if needed and selects the pane; showing the window is a separate call.
void ZVAppSettingsWindowHost::selectSSHTunnelsPane()
{
    windowBuilt()->selectSSHTunnelsPane();
}

void ZVAppSettingsWindowHost::selectRDGatewaysPane()
{
    windowBuilt()->selectRDGatewaysPane();
}

void ZVAppSettingsWindowHost::selectCommonCredsPane()
{
    windowBuilt()->selectCommonCredsPane();
}

// Does not build a window just to clean it up. An existing one stays alive and only stops
// observing.
void ZVAppSettingsWindowHost::cleanup()
{
    if (m_window)
        m_window->cleanup();
}
