#include "app/mainwindow/qt/ZVMainWindowControllerQt.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/mainwindow/ZVMainWindowViewMenu.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "app/mainwindow/qt/ZVSplitView.h"
#include "app/mainwindow/qt/ZVTextFieldValidators.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/shell/ZVShellServices.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char kTag[] = "MainWndCtrlCocoa";
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 250;
NString* const kFrameKey = NSTR("zv.window.autosave");

NSmartPtr<NAppSettings> settings()
{
    return NAppSettings::shared();
}

QString titleWithBadge(const std::string& label)
{
    return QStringWithBadge(QStringLiteral("Computer List"), label);
}

// The new-connection menu's tags 0 to 3 are the commands 251 to 254.
constexpr int32_t kNewConnectionCommand = 251;

} // namespace

ZVMainWindowControllerQt::ZVMainWindowControllerQt(ZVMainWindowControllerCore* controller)
    : m_controller(controller)
{
    NLog(kTag, this, kNLogDebug, "init.");
}

ZVMainWindowControllerQt::~ZVMainWindowControllerQt()
{
    detachWindow();
}

void ZVMainWindowControllerQt::detachWindow()
{
    if (m_window == nullptr)
        return;
    m_window->removeEventFilter(this);
    m_window->cleanup();
    delete m_window.data();
    m_window = nullptr;
}

ZVMainWindow* ZVMainWindowControllerQt::window()
{
    if (m_window == nullptr)
        loadWindow();
    return m_window;
}

void ZVMainWindowControllerQt::loadWindow()
{
    int width = NAppSettings::intForKey(settings(), NSTR("mac.mainWindowWidth"));
    int height = NAppSettings::intForKey(settings(), NSTR("mac.mainWindowHeight"));
    if (width < kMinimumWidth) {
        width = kMinimumWidth;
        NLog(kTag, this, kNLogDebug, "increasing width to %d.", width);
    }
    if (height < kMinimumHeight) {
        height = kMinimumHeight;
        NLog(kTag, this, kNLogDebug, "increasing height to %d.", height);
    }
    m_window = new ZVMainWindow(m_controller);
    m_window->setWindowTitle(titleWithBadge(m_badgeLabel));
    m_window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    m_window->resize(width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        m_window->move(frame.x() + (frame.width() - width) / 2, frame.y() + (frame.height() - height) / 2);
    }
    // The saved frame wins over the stored content size.
    if (NSmartPtr<NData> frame = NAppSettings::dataForKey(settings(), kFrameKey)) {
        const QByteArray bytes(reinterpret_cast<const char*>(frame->bytes()), qsizetype(frame->length()));
        if (!m_window->restoreGeometry(bytes))
            NLog(kTag, this, kNLogDebug, "saved frame not applied.");
    }
    m_window->installEventFilter(this);
    m_window->initialize();
    m_window->updateAppSettings(true);
    buildToolbar();
    updateAppSettings(true);
}

void ZVMainWindowControllerQt::buildToolbar()
{
    m_toolbar = new QToolBar(QStringLiteral("Toolbar"), m_window);
    m_toolbar->setObjectName(QStringLiteral("main_window_toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);

    QAction* sidebar = m_toolbar->addAction(QStringLiteral("Sidebar"));
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setToolTip(QStringLiteral("Toggle sidebar"));
    connect(sidebar, &QAction::triggered, this, &ZVMainWindowControllerQt::toggleSidebarAction);

    m_newConnectionMenu = new QMenu(m_window);
    const char* kinds[] = { "VNC...", "RDP...", "OMRA..." };
    for (int tag = 0; tag < 3; ++tag) {
        QAction* item = m_newConnectionMenu->addAction(QString::fromUtf8(kinds[tag]));
        item->setData(tag);
        connect(item, &QAction::triggered, this, [tag] {
            if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
                actions->performAction(kNewConnectionCommand + tag);
        });
    }
    QAction* newConnection = m_toolbar->addAction(QStringLiteral("New connection"));
    newConnection->setObjectName(QStringLiteral("new_connection"));
    newConnection->setToolTip(QStringLiteral("Create new connection"));
    connect(newConnection, &QAction::triggered, this, &ZVMainWindowControllerQt::newConnectionAction);

    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);

    m_viewSelector = new QActionGroup(this);
    m_viewSelector->setExclusive(true);
    m_viewModeMenu = new QMenu(QStringLiteral("View"), m_window);
    const char* modes[] = { "Table", "List", "Grid" };
    for (int mode = 0; mode < 3; ++mode) {
        QAction* segment = m_toolbar->addAction(QString::fromUtf8(modes[mode]));
        segment->setObjectName(QStringLiteral("view_mode_%1").arg(mode));
        segment->setToolTip(QString::fromUtf8(modes[mode]));
        segment->setCheckable(true);
        segment->setData(mode);
        m_viewSelector->addAction(segment);
        connect(segment, &QAction::triggered, this, [this, mode] { serverListViewChanged(mode); });
        QAction* item = m_viewModeMenu->addAction(QString::fromUtf8(modes[mode]));
        item->setCheckable(true);
        item->setData(mode);
        connect(item, &QAction::triggered, this, [this, mode] { serverListViewChanged(mode); });
    }

    m_searchField = new QLineEdit(m_toolbar);
    m_searchField->setObjectName(QStringLiteral("search"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setValidator(new ZVMaxLengthValidator(255, m_searchField));
    m_searchField->setMinimumWidth(150);
    m_searchField->setMaximumWidth(250);
    m_toolbar->addWidget(m_searchField);
    connect(m_searchField, &QLineEdit::textChanged, this, &ZVMainWindowControllerQt::searchTextChanged);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
}

void ZVMainWindowControllerQt::activate()
{
    ZVMainWindow* shown = window();
    if (m_shouldSelectInitialScanner) {
        m_shouldSelectInitialScanner = false;
        selectInitialScanner();
    }
    // A window the user minimised (or the application hid) comes back as it was.
    if (shown->isMinimized())
        shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->activateWindow();
    shown->focusOnList();
}

void ZVMainWindowControllerQt::storeSettings()
{
    if (m_window == nullptr)
        return;
    m_window->storeSettings();
    saveFrame();
}

void ZVMainWindowControllerQt::saveFrame()
{
    if (m_window == nullptr)
        return;
    const QByteArray frame = m_window->saveGeometry();
    settings()->setObjectForKey(NData::dataWithBytes(frame.constData(), size_t(frame.size())), kFrameKey);
    (void)settings()->synchronize();
}

void ZVMainWindowControllerQt::searchServersAction()
{
    if (m_searchField != nullptr)
        m_searchField->setFocus(Qt::ShortcutFocusReason);
}

void ZVMainWindowControllerQt::searchTextChanged(const QString& text)
{
    if (m_controller != nullptr && m_controller->serverListView() != nullptr) {
        m_controller->serverListView()->setFilter(NStringFromQString(text.trimmed()));
        if (m_window != nullptr)
            m_window->reloadServerList();
    }
}

void ZVMainWindowControllerQt::toggleSidebarAction()
{
    const bool shown = NAppSettings::boolForKey(settings(), NSTR("mac.showScannerList"));
    if (NSmartPtr<ZVAppSettingsController> controller = ZVAppSettingsController::instance())
        controller->setBoolAndNotify(NSTR("mac.showScannerList"), !shown);
}

void ZVMainWindowControllerQt::newConnectionAction()
{
    QWidget* button = m_toolbar != nullptr
        ? m_toolbar->widgetForAction(m_toolbar->findChild<QAction*>(QStringLiteral("new_connection")))
        : nullptr;
    if (m_newConnectionMenu == nullptr || button == nullptr)
        return;
    m_newConnectionMenu->popup(button->mapToGlobal(QPoint(0, button->height() + 2)));
}

void ZVMainWindowControllerQt::serverListViewChanged(int mode)
{
    const int32_t command = ZVMainWindowCommand::forViewMode(mode);
    if (command == 0)
        return;
    if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
        actions->performAction(command);
}

void ZVMainWindowControllerQt::setBadgeLabel(const std::string& label)
{
    if (label == m_badgeLabel)
        return;
    m_badgeLabel = label;
    NLog(kTag, this, kNLogDebug, "chat badge: [%s].", label.c_str());
    if (m_window != nullptr)
        m_window->setWindowTitle(titleWithBadge(label));
}

void ZVMainWindowControllerQt::updateAppSettings(bool isInitial)
{
    const int32_t mode = NAppSettings::intForKey(settings(), NSTR("mac.serverListMode"));
    if (m_viewSelector != nullptr) {
        for (QAction* segment : m_viewSelector->actions())
            segment->setChecked(segment->data().toInt() == mode);
    }
    if (m_viewModeMenu != nullptr) {
        for (QAction* item : m_viewModeMenu->actions())
            item->setChecked(item->data().toInt() == mode);
    }
    if (m_window != nullptr && !isInitial)
        m_window->updateAppSettings(false);
}

bool ZVMainWindowControllerQt::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void ZVMainWindowControllerQt::windowWillClose()
{
    const double offset = m_window != nullptr ? m_window->scrollViewOffset() : 0;
    NLog(kTag, this, kNLogDebug, "saving last server table offset: %f.", offset);
    settings()->setObjectForKey(NNumber::numberWithFloat(float(offset)), NSTR("lastServerTableOffset"));
    storeSettings();
}

// ---- selection and scanner updates

void ZVMainWindowControllerQt::selectInitialScanner()
{
    ZVMainWindow* shown = window();
    NSmartPtr<NString> last = NAppSettings::stringForKey(settings(), NSTR("lastScannerUID"));
    if (last != nullptr) {
        NLog(kTag, this, kNLogDebug, "initial sidebar item: [%N].", last.get());
        shown->selectSidebarItem(last);
    } else {
        NLog(kTag, this, kNLogDebug, "no sidebar item, selecting default.");
        shown->selectSidebarItem(nullptr);
    }
    NSmartPtr<NObject> servers = settings()->objectForKey(NSTR("lastServerUids"));
    if (servers == nullptr)
        shown->selectServers(nullptr);
    else if (NSmartPtr<NArray> uids = servers.as<NArray>())
        shown->selectServers(uids);
    if (NSmartPtr<NNumber> offset = NAppSettings::numberForKey(settings(), NSTR("lastServerTableOffset")))
        shown->scrollViewTo(offset->doubleValue());
}

void ZVMainWindowControllerQt::connectionStateChanged()
{
    if (m_window == nullptr)
        return;
    m_window->reloadServerList();
    m_window->updateControlStates();
}

void ZVMainWindowControllerQt::renameScannerAction()
{
    if (m_window != nullptr)
        m_window->renameCurrentScanner();
}

void ZVMainWindowControllerQt::renameServerAction()
{
    if (m_window != nullptr)
        m_window->renameCurrentServer();
}

void ZVMainWindowControllerQt::refreshScannerAction()
{
    NSmartPtr<ZVNetScanner> scanner = m_window != nullptr ? m_window->currentScanner() : nullptr;
    if (scanner == nullptr || m_controller == nullptr)
        return;
    if (scanner->isScanning()) {
        scanner->stop();
        return;
    }
    scanner->start();
    m_controller->serverList()->replaceScanner(scanner);
}

void ZVMainWindowControllerQt::logoutScannerAction()
{
    if (m_controller != nullptr)
        m_controller->serverList()->logout();
}

void ZVMainWindowControllerQt::serverListDidUpdateScannerView(ZVNetScannerView* view)
{
    if (m_window == nullptr || view == nullptr)
        return;
    m_window->updateSidebarCell(view);
    NSmartPtr<ZVNetScanner> current = m_window->currentScanner();
    if (current != nullptr && view->scanner() == current.get()) {
        m_window->reloadServerList();
        m_window->updateControlStates();
    }
}

void ZVMainWindowControllerQt::serverListDidUpdateStoredScannerList()
{
    if (m_window == nullptr || m_controller == nullptr)
        return;
    NSmartPtr<ZVNetScanner> remembered = m_window->currentScanner();
    NSmartPtr<NString> rememberedUid = m_window->selectedSidebarUid();
    m_window->reloadScannerList();
    ZVServerList* list = m_controller->serverList();
    const bool keep = remembered != nullptr
        && (remembered->kind() == 1 || list->storedScanners()->containsObject(remembered.get()));
    // The fixed items stay selected too.
    const bool fixed = rememberedUid != nullptr
        && (rememberedUid->isEqual(NSTR("CLOUD_MAIN")) || rememberedUid->isEqual(NSTR("QC")));
    if (keep)
        m_window->selectScanner(remembered);
    else if (fixed)
        m_window->selectSidebarItem(rememberedUid);
    else
        m_window->selectSidebarItem(nullptr);
}

void ZVMainWindowControllerQt::serverListDidUpdateCloudScanner(ZVNetScannerInet* list)
{
    if (list == nullptr || m_window == nullptr)
        return;
    const int32_t status = int32_t(list->status());
    NLog(kTag, this, kNLogDebug, "cloud scanner state: %d.", status);
    m_window->updateCloudPane(status);
}
