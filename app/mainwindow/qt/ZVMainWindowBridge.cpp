#include "app/mainwindow/qt/ZVMainWindowBridge.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/mainwindow/qt/ZVHubWebPageWindowController.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "app/mainwindow/qt/ZVMainWindowControllerQt.h"
#include "app/mainwindow/qt/ZVStringRequester.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVTrayMenuController.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "features/chat/qt/ZVChatWindowQt.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "ui-platform/CvQtBridge.h"

namespace {
constexpr const char kTag[] = "MainWndBridge";

bool autoShowsChatWindow()
{
    return NAppSettings::boolForKey(NAppSettings::shared(), NSTR("isAutoShowingChatWindow"));
}
} // namespace

ZVMainWindowBridge::ZVMainWindowBridge(ZVMainWindowControllerCore* controller)
    : m_controller(controller)
    , m_windowController(std::make_unique<ZVMainWindowControllerQt>(controller))
{
    NLog(kTag, this, kNLogDebug, "constructor.");
    // The window is built at once, and so is the chat's: its unread count and notifications follow the account
    // whether or not the user has opened it.
    (void)m_windowController->window();
    (void)chatWindow();
}

ZVMainWindowBridge::~ZVMainWindowBridge()
{
    NLog(kTag, this, kNLogDebug, "destructor.");
    m_windowController->detachWindow();
}

void ZVMainWindowBridge::activate()
{
    m_windowController->activate();
}

void ZVMainWindowBridge::storeSettings()
{
    m_windowController->storeSettings();
}

NSmartPtr<NString> ZVMainWindowBridge::currentScannerUid()
{
    ZVMainWindow* window = m_windowController->window();
    NSmartPtr<ZVNetScanner> scanner = window != nullptr ? window->currentScanner() : nullptr;
    return scanner != nullptr ? NSmartPtr<NString>(scanner->uid()) : nullptr;
}

QWidget* ZVMainWindowBridge::window()
{
    return m_windowController->window();
}

void ZVMainWindowBridge::searchServers()
{
    m_windowController->searchServersAction();
}
void ZVMainWindowBridge::renameScanner()
{
    m_windowController->renameScannerAction();
}
void ZVMainWindowBridge::refreshScanner()
{
    m_windowController->refreshScannerAction();
}
void ZVMainWindowBridge::logoutScanner()
{
    m_windowController->logoutScannerAction();
}
void ZVMainWindowBridge::renameServer()
{
    m_windowController->renameServerAction();
}
void ZVMainWindowBridge::connectionStateChanged()
{
    m_windowController->connectionStateChanged();
}

void ZVMainWindowBridge::selectServer(const NString* serverUid)
{
    if (serverUid == nullptr)
        return;
    ZVMainWindow* window = m_windowController->window();
    window->selectServers(NArray::arrayWithObject(const_cast<NString*>(serverUid)));
    window->focusOnList();
}

void ZVMainWindowBridge::selectServers(const NArray* serverUids)
{
    if (serverUids != nullptr && serverUids->count() > 0)
        m_windowController->window()->selectServers(serverUids);
}

NSmartPtr<NArray> ZVMainWindowBridge::selectedServerUids()
{
    return m_windowController->window()->selectedServerUids();
}

void ZVMainWindowBridge::selectScanner(ZVNetScanner* scanner)
{
    m_windowController->window()->selectScanner(scanner);
}

void ZVMainWindowBridge::storedScannerListChanged()
{
    m_windowController->serverListDidUpdateStoredScannerList();
}

void ZVMainWindowBridge::scannerViewChanged(ZVNetScannerView* view)
{
    m_windowController->serverListDidUpdateScannerView(view);
}

void ZVMainWindowBridge::cloudMachineListChanged(ZVNetScannerInet* list)
{
    m_windowController->serverListDidUpdateCloudScanner(list);
    ZVMainMenu* menu = ZVMainMenu::current();
    if (list == nullptr || menu == nullptr)
        return;
    // The Account menu follows the account from its sign-in to its sign-out, not only as the menu was made.
    const uint32_t status = list->status();
    NSmartPtr<ZVServerList> servers = ZVServerList::instance();
    ZVGSConnection* gateway = servers != nullptr ? servers->gsConnection() : nullptr;
    NSmartPtr<NString> email = gateway != nullptr ? gateway->userEmail() : nullptr;
    NSmartPtr<NString> text = ZVNetScannerInet::statusText(status);
    menu->updateCloudMenu(int32_t(status), QStringFromNString(email.get()), QStringFromNString(text.get()));
}

void ZVMainWindowBridge::storageChanged()
{
    // The legacy-import item of the menu bar follows the storage; the menu bar reads it when it is rebuilt.
    m_windowController->window()->updateControlStates();
}

void ZVMainWindowBridge::appSettingsChanged()
{
    m_windowController->updateAppSettings(false);
    if (m_chatWindow != nullptr)
        m_chatWindow->controller()->setShouldShowWindowOnNewMessage(autoShowsChatWindow());
}

void ZVMainWindowBridge::promptGroupName(ZVNetScanner* scanner, const NString* defaultName, const NArray* disallowed)
{
    auto* requester = new ZVStringRequester(m_windowController->window());
    requester->setAttribute(Qt::WA_DeleteOnClose);
    requester->setDefaultText(QStringFromNString(defaultName));
    requester->setLabelText(scanner != nullptr ? QStringLiteral("Enter a new name for the group:")
                                               : QStringLiteral("Enter a name for the new group:"));
    requester->setUnallowedStrings(disallowed);
    NSmartPtr<ZVNetScanner> renamed(scanner);
    NSmartPtr<ZVMainWindowControllerCore> controller(m_controller);
    QObject::connect(requester, &QDialog::finished, requester, [requester, renamed, controller](int response) {
        if (response != 1)
            return;
        NSmartPtr<NString> name = NStringFromQString(requester->categoryName());
        ZVServerList* list = controller->serverList();
        if (renamed != nullptr) {
            renamed->setValueForKey(name, NSTR("kNetScannerStoredCategoryName"));
            list->replaceScanner(renamed);
        } else {
            list->addScanners(NArray::arrayWithObject(ZVNetScannerStored::create(nullptr, name, list)));
        }
    });
    requester->open();
}

void ZVMainWindowBridge::showAlert(const ZVMainWindowAlert& alert, std::function<void(int32_t)> answer)
{
    NLog("MainWindow", this, kNLogDebug, "alert: %s", alert.message.c_str());
    auto* box = new QMessageBox(m_windowController->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("ZVMainWindowAlert"));
    // The window manager shows a title where a sheet has none: the product's name, not the program's.
    box->setWindowTitle(QString::fromUtf8(ZVShellPlatformHelper::staticProductName()));
    box->setWindowModality(Qt::WindowModal);
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informative));
    box->setIcon(alert.style == ZVMainWindowAlert::kCritical ? QMessageBox::Critical
            : alert.style == ZVMainWindowAlert::kWarning     ? QMessageBox::Warning
                                                             : QMessageBox::Information);
    std::vector<QAbstractButton*> buttons;
    for (size_t i = 0; i < alert.buttons.size() && i < 3; ++i)
        buttons.push_back(box->addButton(
            QString::fromStdString(alert.buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer](int) {
        if (!answer)
            return;
        int32_t index = 0;
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i])
                index = int32_t(i);
        }
        // Closing the sheet without a button is the last button's answer (Cancel).
        if (box->clickedButton() == nullptr && !buttons.empty())
            index = int32_t(buttons.size() - 1);
        answer(index);
    });
    box->open();
}

// ---- the chat window

ZVChatWindowQt* ZVMainWindowBridge::chatWindow()
{
    if (m_chatWindow == nullptr) {
        ZVServerList* list = m_controller != nullptr ? m_controller->serverList() : nullptr;
        ZVNetScannerInet* transport = list != nullptr ? list->inetScanner() : nullptr;
        // The notifications' title is the product's name; the window's own title adds "Chat" to it.
        NSmartPtr<NString> product
            = NString::stringWithUTF8String(m_controller != nullptr ? m_controller->host().productName.c_str() : "");
        m_chatWindow = std::make_unique<ZVChatWindowQt>(nullptr, transport, product);
        m_chatWindow->controller()->setShouldShowWindowOnNewMessage(autoShowsChatWindow());
        m_chatWindow->onBadgeLabel = [this](const std::string& label) {
            m_windowController->setBadgeLabel(label);
            ZVTrayMenuController::instance()->menubarItem()->setBadgeLabel(label);
        };
        m_chatWindow->onBadgeLabel(m_chatWindow->badgeLabel());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect frame = screen->availableGeometry();
            m_chatWindow->move(frame.x() + (frame.width() - m_chatWindow->width()) / 2,
                frame.y() + (frame.height() - m_chatWindow->height()) / 2);
        }
    }
    return m_chatWindow.get();
}

void ZVMainWindowBridge::showChatWindow()
{
    chatWindow()->activateWindow();
}

void ZVMainWindowBridge::showFirstUnreadChat()
{
    chatWindow()->controller()->openFirstUnreadChat();
    chatWindow()->activateWindow();
}

void ZVMainWindowBridge::openHubPage(const NString* machineUid, const NString* actionPath)
{
    if (m_hubPages == nullptr) {
        ZVMainWindowControllerCore* controller = m_controller;
        m_hubPages = std::make_unique<ZVHubWebPageRegistry>(controller->serverList(),
            [controller](const NString* machine, const NString* path) { return controller->hubPageUrl(machine, path); });
    }
    (void)m_hubPages->open(machineUid, actionPath);
}

void ZVMainWindowBridge::showCloudPane(const NString* url)
{
    if (ZVMainWindow* window = m_windowController->window())
        window->showCloudPane(url);
}

void ZVMainWindowBridge::openChat(const NString* machineUid)
{
    chatWindow()->controller()->openChatForMachineUID(machineUid);
    chatWindow()->activateWindow();
}
