/*
 * Shows the tray icon and its menu, and turns clicks into calls to the dispatcher, the menu
 * actions or the application delegate. ZVTrayMenuController reads the setting and drives
 * ZVMenubarItemController, which describes the entries as plain ZVMenuItem values and owns the
 * icon. ZVMenubarItemQtController turns those values into a QMenu when the icon is shown. An
 * application-wide event filter then refills the Connect submenu whenever another menu opens.
 */
#include "app/shell/ZVTrayMenuController.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVShellServices.h"
#include "ui-platform/CvQtBridge.h"

N_REGISTER_MODULE(ZVTrayMenuController)

namespace {

constexpr const char kTag[] = "TrayMenu";
constexpr const char kItemTag[] = "TrayMenuCocoa";
constexpr int32_t kRecentConnections = 20000;
constexpr int32_t kPreferences = 103;
constexpr int32_t kShowServerList = 412;
constexpr int32_t kQuit = 108;
constexpr int kStatusItemLength = 24;

using ZVMenu::entryOf;
using ZVMenu::separator;

// "StatusBarIconTemplate" where the image set has it, else a drawn mark of the same size.
QIcon statusIcon()
{
    const QString path
        = QString::fromStdString(ZVSharedDataFolder()) + QStringLiteral("/images/StatusBarIconTemplate.png");
    const QIcon image(path);
    // Asks for a pixmap because a QIcon made from a path loads its file on demand, so a missing
    // file shows only here.
    if (!image.pixmap(kStatusItemLength, kStatusItemLength).isNull())
        return image;
    QPixmap mark(kStatusItemLength, kStatusItemLength);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(3, 5, 18, 13), 2, 2);
    painter.drawLine(QPointF(8, 21), QPointF(16, 21));
    return QIcon(mark);
}

} // namespace

// The target of the menu's items; it keeps Connect current whenever any menu of the application opens.
class ZVMenubarItemQtController final : public QObject {
public:
    // Needs an existing QApplication: the filter is installed on it in order to see the events of
    // every menu, not just this one.
    ZVMenubarItemQtController()
    {
        m_menu = std::make_unique<QMenu>();
        m_menu->setObjectName(QStringLiteral("TrayMenu"));
        qApp->installEventFilter(this);
    }
    ~ZVMenubarItemQtController() override
    {
        // The application object may already be gone when this runs at exit.
        if (qApp != nullptr)
            qApp->removeEventFilter(this);
    }

    QMenu* menu() const { return m_menu.get(); }

    // Runs each time the icon is shown, so it clears the old entries first. The layout comes from
    // menuItems() without any connections; the Connect submenu is then filled from the dispatcher.
    void build()
    {
        m_menu->clear();
        for (const ZVMenuItem& item : ZVMenubarItemController::menuItems(nullptr)) {
            if (item.separator) {
                m_menu->addSeparator();
            } else if (item.action == ZVMenuItem::Action::Submenu) {
                m_connect = m_menu->addMenu(item.title);
                m_connect->setObjectName(QStringLiteral("TrayConnectMenu"));
                refreshConnect();
            } else {
                QAction* action = m_menu->addAction(item.title);
                action->setData(item.tag);
                action->setShortcut(item.shortcut);
                // The lambda outlives the loop's item, so it keeps a copy of the tag.
                const int32_t tag = item.tag;
                connect(action, &QAction::triggered, this, [this, tag] { perform(tag); });
            }
        }
    }

    void refreshConnect()
    {
        if (m_connect == nullptr)
            return;
        NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared();
        // Builds the whole tray menu's description but uses only its first entry, so Connect must
        // stay first in menuItems(). The array from recentConnections() is a temporary that lives
        // to the end of this statement; its raw pointer must not be kept.
        const std::vector<ZVMenuItem> items = ZVMenubarItemController::menuItems(
            dispatcher != nullptr ? dispatcher->recentConnections().get() : nullptr);
        // Deletes the submenu's old actions and their connections with them, so refilling does not
        // pile up handlers.
        m_connect->clear();
        for (const ZVMenuItem& recent : items.front().items) {
            if (recent.separator) {
                m_connect->addSeparator();
                continue;
            }
            QAction* action = m_connect->addAction(recent.title);
            action->setEnabled(recent.enabled());
            const QString uid = recent.represented;
            connect(action, &QAction::triggered, this, [uid] {
                NSmartPtr<MZVShellDispatcher> shell = MZVShellDispatcher::shared();
                if (shell == nullptr)
                    return;
                // An entry without a server identifier is the one that clears the history; any
                // other connects to its server. The dispatcher is looked up at the click, not kept
                // from the time the menu was filled.
                if (uid.isEmpty())
                    shell->clearRecentConnections();
                else
                    shell->connectToServer(NStringFromQString(uid).get());
            });
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Any menu of the application, the main menu's included; the Connect submenu itself is left alone while
        // it opens, so that its actions stay the ones shown.
        if (event->type() == QEvent::Show && watched != m_connect && qobject_cast<QMenu*>(watched) != nullptr)
            refreshConnect();
        return QObject::eventFilter(watched, event);
    }

private:
    void perform(int32_t tag)
    {
        if (tag == kPreferences) {
            NLogAction(kItemTag, this, "preferences.");
        } else if (tag == kShowServerList) {
            NLogAction(kItemTag, this, "show server list.");
        } else {
            // Every tag other than the two above ends here and quits. A new command in menuItems()
            // therefore needs its own branch, or choosing it would close the application.
            NLogAction(kItemTag, this, "terminate app.");
            // The delegate gets the request if there is one; otherwise the event loop is ended
            // directly.
            if (ZVApplicationDelegate* delegate = ZVApplicationDelegate::current())
                delegate->requestQuit();
            else
                QCoreApplication::quit();
            return;
        }
        if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
            actions->performAction(tag);
    }

    std::unique_ptr<QMenu> m_menu;
    // Null until build() has run, which refreshConnect() checks because the event filter is active
    // before that. The submenu belongs to m_menu.
    QMenu* m_connect = nullptr;
};

// ---- the status item

ZVMenubarItemController::ZVMenubarItemController()
    : m_target(std::make_unique<ZVMenubarItemQtController>())
{
    NLog(kItemTag, this, kNLogDebug, "constructor.");
}

ZVMenubarItemController::~ZVMenubarItemController()
{
    NLog(kItemTag, this, kNLogDebug, "destructor.");
    // QSystemTrayIcon does not own its context menu, so the icon goes first, while the menu in
    // m_target still exists.
    m_statusItem.reset();
}

QMenu* ZVMenubarItemController::menu() const
{
    return m_target->menu();
}

std::vector<ZVMenuItem> ZVMenubarItemController::menuItems(const NArray* recentConnections)
{
    ZVMainMenuModel model;
    model.reloadRecentConnections(recentConnections);
    const QString product = QString::fromUtf8(ZVShellPlatformHelper::staticProductName());
    ZVMenuItem connect
        = entryOf(NLocalizedQString("Connect", "Tray Menu - submenu"), kRecentConnections, ZVMenuItem::Action::Submenu);
    // The children come from the main menu's model, so both menus list recent connections by the
    // same rules.
    connect.items = model.item(1, kRecentConnections)->items;
    ZVMenuItem preferences
        = entryOf(NLocalizedQString("Preferences", "Tray Menu - menu item"), kPreferences, ZVMenuItem::Action::Command);
    preferences.shortcut = QKeySequence(QStringLiteral("Ctrl+,"));
    ZVMenuItem list = entryOf(
        NLocalizedQString("Show computer list", "Tray Menu - menu item"), kShowServerList, ZVMenuItem::Action::Command);
    // The placeholder is replaced after translation, so a translated text can put the product's
    // name where its grammar needs it.
    ZVMenuItem quit = entryOf(
        NLocalizedQString("Quit %@", "Tray Menu - menu item; product name").replace(QLatin1String("%@"), product),
        kQuit, ZVMenuItem::Action::Standard);
    quit.shortcut = QKeySequence(QStringLiteral("Ctrl+Q"));
    return { connect, separator(), preferences, list, separator(), quit };
}

void ZVMenubarItemController::setVisible(bool visible)
{
    if (visible == isVisible())
        return;
    // Hiding destroys the icon; showing it again makes a new one and rebuilds the menu.
    if (!visible) {
        m_statusItem->hide();
        m_statusItem.reset();
        return;
    }
    m_statusItem = std::make_unique<QSystemTrayIcon>(statusIcon());
    m_statusItem->setToolTip(toolTip());
    m_target->build();
    m_statusItem->setContextMenu(m_target->menu());
    // A left click opens the same menu, as a status item's does.
    QObject::connect(m_statusItem.get(), &QSystemTrayIcon::activated, m_target.get(),
        [this](QSystemTrayIcon::ActivationReason reason) {
            // Handles the plain click only; the context click is served by the menu set above.
            if (reason == QSystemTrayIcon::Trigger && m_statusItem != nullptr)
                m_target->menu()->popup(m_statusItem->geometry().bottomLeft());
        });
    m_statusItem->show();
}

QString ZVMenubarItemController::toolTip() const
{
    return QStringWithBadge(QString::fromUtf8(ZVShellPlatformHelper::staticProductName()), m_badgeLabel);
}

void ZVMenubarItemController::setBadgeLabel(const std::string& label)
{
    // The label is kept even while no icon exists, and setVisible() puts it into the tooltip of
    // the next one.
    if (label == m_badgeLabel)
        return;
    m_badgeLabel = label;
    NLog(kItemTag, this, kNLogDebug, "status item badge: [%s].", label.c_str());
    if (m_statusItem != nullptr)
        m_statusItem->setToolTip(toolTip());
}

// ---- the controller

ZVTrayMenuController::ZVTrayMenuController()
    : m_item(nMake<ZVMenubarItemController>())
{
    NLog(kTag, this, kNLogDebug, "constructor.");
    // The setting is read once, at construction; later changes arrive through setShowingIcon(),
    // which changes the icon and does not write the setting.
    m_item->setVisible(NAppSettings::boolForKey(NAppSettings::shared(), NSTR("isShowingIconInMenubar")));
    NLog(kTag, this, kNLogDebug, "status item shown: %d.", int(m_item->isVisible()));
}

ZVTrayMenuController::~ZVTrayMenuController()
{
    NLog(kTag, this, kNLogDebug, "destructor.");
}

NSmartPtr<ZVTrayMenuController> ZVTrayMenuController::instance()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, kClassName).as<ZVTrayMenuController>();
}

void ZVTrayMenuController::setShowingIcon(bool showing)
{
    m_item->setVisible(showing);
}
