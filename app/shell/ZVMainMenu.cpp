#include "app/shell/ZVMainMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>
#include <QWidgetAction>
#include <algorithm>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVShellServices.h"
#include "ui-platform/CvQtBridge.h"

ZVMenuItem ZVMenu::entryOf(const QString& title, int32_t tag, ZVMenuItem::Action action)
{
    ZVMenuItem made;
    made.title = title;
    made.tag = tag;
    made.action = action;
    return made;
}

ZVMenuItem ZVMenu::separator()
{
    ZVMenuItem made;
    made.separator = true;
    return made;
}

namespace {

constexpr const char kTag[] = "Menu";
constexpr int32_t kRecentConnections = 20000;
constexpr int32_t kSendClipboard = 310;
constexpr int32_t kGetClipboard = 311;
using Action = ZVMenuItem::Action;
using ZVMenu::entryOf;
using ZVMenu::separator;

ZVMenuItem menu(const QString& title, std::vector<ZVMenuItem> items)
{
    ZVMenuItem made = entryOf(title, 0, Action::Submenu);
    made.items = std::move(items);
    return made;
}

QString tr(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

QString product()
{
    return QString::fromUtf8(ZVShellPlatformHelper::staticProductName());
}

std::vector<ZVMenuItem> noActions()
{
    return { entryOf(QStringLiteral("No actions"), 0, Action::None) };
}

void line(std::string& out, const QString& path, const ZVMenuItem& entry)
{
    const char* state = entry.separator ? "separator"
        : entry.hidden                  ? "hidden"
        : entry.enabled()               ? "enabled"
                                        : "disabled";
    out += path.toStdString() + "\t" + std::to_string(entry.tag) + "\t" + state + (entry.checked ? "\tchecked" : "")
        + "\n";
}

void walk(std::string& out, const QString& prefix, const std::vector<ZVMenuItem>& items)
{
    for (const ZVMenuItem& entry : items) {
        const QString path = prefix.isEmpty() ? entry.title : prefix + QLatin1Char('/') + entry.title;
        line(out, path, entry);
        walk(out, path, entry.items);
    }
}

} // namespace

int32_t ZVMainMenuModel::newConnectionCommand(int32_t tag)
{
    return tag >= 0 && tag <= 3 ? 251 + tag : 0;
}

ZVMainMenuModel::ZVMainMenuModel()
{
    const char* app = "[Mac] Main Menu - app menuitem";
    const char* file = "[Mac] Main Menu - file menuitem";
    const char* edit = "[Mac] Main Menu - edit menuitem";
    const char* window = "[Mac] Main Menu - window menuitem";
    const char* cloud = "[Mac] Main Menu - cloud menuitem";
    const char* help = "[Mac] Main Menu - help menuitem";
    const char* title = "[Mac] Main Menu - menu";
    ZVMenuItem preferences = entryOf(tr("Preferences...", app), 103);
    // Command-comma on the Mac; the status item's menu has the same.
    preferences.shortcut = QKeySequence(QStringLiteral("Ctrl+,"));
    m_menus.push_back(menu(product(),
        { entryOf(tr("About %@", app).replace(QLatin1String("%@"), product()), 101),
            entryOf(tr("Send feedback...", app), 102), preferences,
            entryOf(tr("Contact the Support team...", app), 109), entryOf(tr("Check for updates...", app), 123),
            separator(), entryOf(tr("Hide %@", app).replace(QLatin1String("%@"), product()), 105, Action::Standard),
            // An X11 client cannot hide other programs' windows: the item stays, greyed.
            entryOf(tr("Hide others", app), 106, Action::None), entryOf(tr("Show all", app), 107, Action::Standard),
            separator(), entryOf(tr("Quit %@", app).replace(QLatin1String("%@"), product()), 108, Action::Standard) }));
    ZVMenuItem newConnection = menu(tr("New connection", "[Mac] Main Menu - file submenu"),
        { entryOf(QStringLiteral("VNC..."), 251), entryOf(QStringLiteral("RDP..."), 252),
            entryOf(QStringLiteral("OMRA..."), 253) });
    newConnection.tag = 200;
    ZVMenuItem import
        = menu(tr("Import", "[Mac] Main Menu - "), { entryOf(tr("Import .rdp or .vncloc...", file), 206) });
    import.tag = 205;
    ZVMenuItem recent = menu(tr("Recent connections", file), {});
    recent.tag = kRecentConnections;
    ZVMenuItem legacy = entryOf(tr("Import legacy storage", file), 220, Action::None);
    m_menus.push_back(menu(tr("File", title),
        { newConnection, entryOf(tr("New scanner", file), 202, Action::Standard),
            entryOf(tr("New group...", file), 203), separator(), import, entryOf(tr("Play recording...", file), 260),
            recent, legacy, separator(), entryOf(tr("Close", file), 210, Action::Standard),
            entryOf(tr("Print...", file), 211, Action::Standard) }));
    m_menus.push_back(menu(tr("Edit", title),
        { entryOf(tr("Undo", edit), 321, Action::Standard), entryOf(tr("Redo", edit), 322, Action::Standard),
            separator(), entryOf(tr("Cut", edit), 301, Action::Standard),
            entryOf(tr("Copy", edit), 302, Action::Standard), entryOf(tr("Paste", edit), 303, Action::Standard),
            entryOf(tr("Delete", edit), 304, Action::Standard), entryOf(tr("Select all", edit), 305, Action::Standard),
            separator(), entryOf(tr("Rename group", edit), 306), entryOf(tr("Edit computer...", edit), 307),
            entryOf(tr("Rename computer", edit), 308), separator(),
            entryOf(tr("Send clipboard", edit), kSendClipboard, Action::None),
            entryOf(tr("Get clipboard", edit), kGetClipboard, Action::None) }));
    m_menus.push_back(menu(tr("View", "[Mac] Main Menu - view menu title"), noActions()));
    m_menus.push_back(menu(tr("Actions", "[Mac] Main Menu - actions menu title"), noActions()));
    ZVMenuItem showToolbar = entryOf(tr("Show toolbar", window), 571);
    ZVMenuItem hideToolbar = entryOf(tr("Hide toolbar", window), 572);
    ZVMenuItem showTitle = entryOf(tr("Show window title", window), 573, Action::None);
    ZVMenuItem hideTitle = entryOf(tr("Hide window title", window), 574, Action::None);
    ZVMenuItem controls = separator();
    controls.tag = 5667;
    showToolbar.hidden = hideToolbar.hidden = showTitle.hidden = hideTitle.hidden = controls.hidden = true;
    m_menus.push_back(menu(tr("Window", title),
        { entryOf(tr("Minimize", window), 1, Action::Standard), entryOf(tr("Zoom", window), 2, Action::Standard),
            entryOf(tr("Bring all to front", window), 3, Action::Standard), controls, showToolbar, hideToolbar,
            showTitle, hideTitle, separator(), entryOf(tr("Computer list", window), 412),
            entryOf(tr("File transfer", window), 411), entryOf(tr("Chat", window), 425) }));
    m_menus.push_back(menu(tr("Account", title),
        { entryOf(QString(), 110, Action::None), entryOf(tr("Log in", cloud), 111), entryOf(tr("Log out", cloud), 112),
            entryOf(tr("Open the Tesvaro console", cloud), 113) }));
    m_menus.push_back(menu(tr("Help", title),
        { entryOf(tr("%@ Help", "[Mac] Main Menu - app menuitem; product name").replace(QLatin1String("%@"), product()),
              1, Action::Help),
            entryOf(tr("Like %@ on Facebook", help).replace(QLatin1String("%@"), QStringLiteral("Orbelia")), 2,
                Action::Help),
            entryOf(tr("Follow %@", "[Mac] Main Menu - help menuitem; twitter, follow Corvane")
                        .replace(QLatin1String("%@"), QStringLiteral("Orbelia")),
                3, Action::Help) }));
    updateCloudMenu(0, QString(), QString());
    reloadRecentConnections(nullptr);
}

const ZVMenuItem* ZVMainMenuModel::itemAt(const std::vector<int>& path) const
{
    const std::vector<ZVMenuItem>* items = &m_menus;
    const ZVMenuItem* found = nullptr;
    for (int index : path) {
        if (index < 0 || size_t(index) >= items->size())
            return nullptr;
        found = &(*items)[size_t(index)];
        items = &found->items;
    }
    return found;
}

ZVMenuItem* ZVMainMenuModel::item(int menuIndex, int32_t tag)
{
    if (menuIndex < 0 || size_t(menuIndex) >= m_menus.size())
        return nullptr;
    for (ZVMenuItem& entry : m_menus[size_t(menuIndex)].items) {
        if (entry.tag == tag)
            return &entry;
    }
    return nullptr;
}

void ZVMainMenuModel::updateCloudMenu(int32_t status, const QString& email, const QString& statusText)
{
    const char* cloud = "[Mac] Main Menu - cloud menuitem";
    ZVMenuItem* line = item(6, 110);
    bool loggedIn = false;
    bool console = false;
    switch (status) {
    case 0:
    case 1:
        line->title = tr("Not logged in", cloud);
        break;
    case 3:
        line->title = tr("Logged in: %@", cloud).replace(QLatin1String("%@"), email);
        loggedIn = console = true;
        break;
    case 13:
        line->title = tr("Confirm Required", cloud);
        loggedIn = true;
        break;
    default:
        line->title = !statusText.isEmpty()
            ? statusText
            : tr("Unknown status (%d)", cloud).replace(QLatin1String("%d"), QString::number(status));
        break;
    }
    item(6, 111)->hidden = loggedIn;
    item(6, 112)->hidden = !loggedIn;
    item(6, 113)->hidden = !console;
}

void ZVMainMenuModel::reloadRecentConnections(const NArray* entries)
{
    const char* tray = "[Mac] Tray Menu - menuitem";
    ZVMenuItem* recent = item(1, kRecentConnections);
    recent->items.clear();
    for (uint64_t i = 0; entries != nullptr && i < entries->count(); ++i) {
        NSmartPtr<NDictionary> entry = entries->objectAtIndex(i).as<NDictionary>();
        if (entry == nullptr)
            continue;
        const QString name = QStringFromNString(entry->stringObjectForKey(NSTR("name")).get());
        if (name == QLatin1String("%%__SEPARATOR__%%"))
            continue;
        ZVMenuItem connection = entryOf(name, 0);
        connection.represented = QStringFromNString(entry->stringObjectForKey(NSTR("serverUID")).get());
        if (entry->boolForKey(NSTR("isLive")))
            connection.image = QStringLiteral("GreenDot");
        recent->items.push_back(connection);
    }
    if (recent->items.empty()) {
        recent->items.push_back(entryOf(tr("History is empty", tray), 0, Action::None));
    } else {
        recent->items.push_back(separator());
        recent->items.push_back(entryOf(tr("Clear history", tray), 0, Action::ClearHistory));
    }
}

void ZVMainMenuModel::setViewMenu(std::vector<ZVMenuItem> items, bool fullScreen)
{
    items.push_back(separator());
    // The same item leaves full screen, named for it as the desktop's own full-screen item is.
    ZVMenuItem toggle = entryOf(
        fullScreen ? QStringLiteral("Exit Full Screen") : QStringLiteral("Enter Full Screen"), 0, Action::FullScreen);
    toggle.shortcut = ZVMainMenu::fullScreenShortcut();
    items.push_back(toggle);
    m_menus[3].items = std::move(items);
}

void ZVMainMenuModel::setActionsMenu(std::vector<ZVMenuItem> items)
{
    // The Edit menu's clipboard commands are the key session's: enabled as its own Send and Get are.
    for (const int32_t tag : { kSendClipboard, kGetClipboard }) {
        const auto found
            = std::find_if(items.begin(), items.end(), [tag](const ZVMenuItem& entry) { return entry.tag == tag; });
        item(2, tag)->action
            = found != items.end() && found->enabled() && !found->hidden ? Action::Command : Action::None;
    }
    m_menus[4].items = std::move(items);
}

void ZVMainMenuModel::clearDynamicMenus()
{
    m_menus[3].items = noActions();
    m_menus[4].items = noActions();
    item(2, kSendClipboard)->action = Action::None;
    item(2, kGetClipboard)->action = Action::None;
}

std::string ZVMainMenuModel::table() const
{
    return tableOf(m_menus);
}

std::string ZVMainMenuModel::tableOf(const std::vector<ZVMenuItem>& items)
{
    std::string out;
    walk(out, QString(), items);
    return out;
}

// ---- rendering

namespace {
ZVMainMenu* gCurrentMenu = nullptr;
} // namespace

ZVMainMenu::ZVMainMenu(QObject* parent)
    : QObject(parent)
{
    gCurrentMenu = this;
}

ZVMainMenu::~ZVMainMenu()
{
    if (gCurrentMenu == this)
        gCurrentMenu = nullptr;
    if (qApp != nullptr)
        qApp->removeEventFilter(this);
}

ZVMainMenu* ZVMainMenu::current()
{
    return gCurrentMenu;
}

void ZVMainMenu::windowMenusChanged(QWidget* window)
{
    if (window != nullptr && window == QApplication::activeWindow())
        activeWindowChanged(window);
}

void ZVMainMenu::follow()
{
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this,
        [this](QWidget*, QWidget* now) { activeWindowChanged(now != nullptr ? now->window() : nullptr); });
}

bool ZVMainMenu::eventFilter(QObject* watched, QEvent* event)
{
    // The full-screen item follows the active window in and out of full screen.
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType()
        && watched == QApplication::activeWindow())
        activeWindowChanged(static_cast<QWidget*>(watched));
    // A window of a library beneath the shell, which cannot call windowMenusChanged, counts its menus' rebuilds.
    if (event->type() == QEvent::DynamicPropertyChange && watched->isWidgetType()
        && static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "zvMenusRevision")
        windowMenusChanged(static_cast<QWidget*>(watched));
    // From the polish ahead of the first show: the bar is laid out with the window, before it maps.
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
        auto* window = qobject_cast<QMainWindow*>(watched);
        // A window that brings its own menu bar keeps it.
        if (window != nullptr && window->isWindow() && !window->property("zvMenuAttached").toBool()
            && !window->property("zvOwnMenuBar").toBool()) {
            window->setProperty("zvMenuAttached", true);
            render(window->menuBar());
        }
    }
    return QObject::eventFilter(watched, event);
}

std::vector<ZVMenuItem> ZVMainMenu::itemsOf(const QMenu* menu)
{
    std::vector<ZVMenuItem> items;
    for (QAction* action : menu->actions()) {
        ZVMenuItem made = entryOf(action->text(), action->data().toInt(),
            action->isEnabled() ? ZVMenuItem::Action::Command : ZVMenuItem::Action::None);
        if (made.enabled() && action->property("zvDisplaySelector").toBool())
            made.action = ZVMenuItem::Action::DisplaySelector;
        made.separator = action->isSeparator();
        made.hidden = !action->isVisible();
        made.checkable = action->isCheckable();
        made.checked = action->isChecked();
        made.shortcut = action->shortcut();
        if (!made.separator)
            made.source = action;
        if (action->menu() != nullptr) {
            made.action = ZVMenuItem::Action::Submenu;
            made.items = itemsOf(action->menu());
        }
        items.push_back(made);
    }
    return items;
}

void ZVMainMenu::activeWindowChanged(QWidget* window)
{
    // A pop-up taking the focus keeps the window's menus.
    if (window != nullptr && (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip))
        return;
    auto* view = window != nullptr ? window->property("zvViewMenu").value<QMenu*>() : nullptr;
    auto* actions = window != nullptr ? window->property("zvActionsMenu").value<QMenu*>() : nullptr;
    const std::string before = ZVMainMenuModel::tableOf(m_model.menus());
    if (view == nullptr && actions == nullptr)
        m_model.clearDynamicMenus();
    else {
        m_model.setViewMenu(view != nullptr ? itemsOf(view) : std::vector<ZVMenuItem>(), window->isFullScreen());
        m_model.setActionsMenu(actions != nullptr ? itemsOf(actions) : std::vector<ZVMenuItem>());
    }
    // A session rebuilds its menus on every change of state, the statistics' each second among them: a menu the
    // user holds open stays open while nothing in it changed.
    if (ZVMainMenuModel::tableOf(m_model.menus()) != before) {
        // The Actions menu, the fifth, as the journeys read it.
        if (m_model.menus().size() > 4) {
            QStringList shown;
            for (const ZVMenuItem& entry : m_model.menus()[4].items)
                shown << (entry.separator ? QStringLiteral("-") : entry.title);
            NLog(kTag, this, kNLogDebug, "Actions menu: [%s].", shown.join(QStringLiteral(", ")).toUtf8().constData());
        }
        refresh();
    }
}

void ZVMainMenu::updateCloudMenu(int32_t status, const QString& email, const QString& statusText)
{
    const std::string before = ZVMainMenuModel::tableOf(m_model.menus());
    m_model.updateCloudMenu(status, email, statusText);
    if (ZVMainMenuModel::tableOf(m_model.menus()) == before)
        return;
    // The Account menu, the seventh, as the journeys read it: its shown rows.
    QStringList shown;
    for (const ZVMenuItem& entry : m_model.menus()[6].items) {
        if (!entry.hidden)
            shown << entry.title;
    }
    NLog(kTag, this, kNLogDebug, "Account menu: [%s].", shown.join(QStringLiteral(", ")).toUtf8().constData());
    refresh();
}

QKeySequence ZVMainMenu::fullScreenShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F);
}

void ZVMainMenu::toggleFullScreen(QWidget* window)
{
    if (window == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "toggle full screen.");
    if (auto* own = dynamic_cast<ZVFullScreenWindow*>(window)) {
        own->toggleFullScreen();
        return;
    }
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void ZVMainMenu::refresh()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* main = qobject_cast<QMainWindow*>(window);
        if (main != nullptr && main->property("zvMenuAttached").toBool())
            render(main->menuBar());
    }
}

void ZVMainMenu::choose(const ZVMenuItem& entry)
{
    NLog(kTag, this, kNLogDebug, "menu action: %d.", entry.tag);
    if (!entry.represented.isEmpty()) {
        if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
            dispatcher->connectToServer(NStringFromQString(entry.represented).get());
        return;
    }
    if (entry.action == Action::Help) {
        NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
        if (helper == nullptr)
            return;
        if (entry.tag == 1)
            helper->openHelpPage();
        else if (entry.tag == 2)
            helper->openFacebookPage();
        else
            helper->openTwitterPage();
        return;
    }
    if (entry.action == Action::DisplaySelector) {
        NLogAction(kTag, this, "display selector: %d.", entry.tag - 550);
        if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
            actions->selectDisplay(uint32_t(entry.tag - 550));
        return;
    }
    if (entry.action == Action::ClearHistory) {
        if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
            dispatcher->clearRecentConnections();
        return;
    }
    if (entry.action == Action::Standard) {
        performStandard(entry.tag);
        return;
    }
    // A window's item without a command number is the window's own: its action does the work.
    if (entry.tag == 0) {
        if (entry.source != nullptr)
            entry.source->trigger();
        else
            NLog(kTag, this, kNLogDebug, "menu item [%s] is gone.", entry.title.toUtf8().constData());
        return;
    }
    if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
        actions->performAction(entry.tag);
}

namespace {

// The Edit menu's command on a text field; false when the widget is none.
bool editText(QWidget* focus, int32_t tag)
{
    auto* line = qobject_cast<QLineEdit*>(focus);
    auto* text = qobject_cast<QTextEdit*>(focus);
    auto* plain = qobject_cast<QPlainTextEdit*>(focus);
    if (line == nullptr && text == nullptr && plain == nullptr)
        return false;
    // A read-only field only copies and selects.
    auto run = [&](auto* field) {
        const bool editable = !field->isReadOnly();
        switch (tag) {
        case 301:
            if (editable)
                field->cut();
            break;
        case 302:
            field->copy();
            break;
        case 303:
            if (editable)
                field->paste();
            break;
        case 305:
            field->selectAll();
            break;
        case 321:
            if (editable)
                field->undo();
            break;
        case 322:
            if (editable)
                field->redo();
            break;
        default:
            break;
        }
        return editable;
    };
    if (line != nullptr) {
        if (run(line) && tag == 304)
            line->del();
    } else if (text != nullptr) {
        if (run(text) && tag == 304) {
            QTextCursor cursor = text->textCursor();
            cursor.deleteChar();
            text->setTextCursor(cursor);
        }
    } else if (run(plain) && tag == 304) {
        QTextCursor cursor = plain->textCursor();
        cursor.deleteChar();
        plain->setTextCursor(cursor);
    }
    return true;
}

// The application's windows the user sees, menus and tips left out.
std::vector<QWidget*> shownWindows()
{
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow() && window->windowType() != Qt::Popup
            && window->windowType() != Qt::ToolTip && qobject_cast<QMenu*>(window) == nullptr)
            windows.push_back(window);
    }
    return windows;
}

} // namespace

void ZVMainMenu::performStandard(int32_t tag)
{
    QWidget* window = QApplication::activeWindow();
    switch (tag) {
    case 105:
        // The application hides: its windows leave the screen until "Show all".
        NLogAction(kTag, this, "hide application.");
        for (QWidget* shown : shownWindows()) {
            m_hidden.emplace_back(shown);
            shown->showMinimized();
        }
        return;
    case 107:
        NLogAction(kTag, this, "show all.");
        for (const QPointer<QWidget>& hidden : m_hidden) {
            if (hidden != nullptr) {
                hidden->showNormal();
                hidden->raise();
            }
        }
        m_hidden.clear();
        return;
    case 210:
        if (window != nullptr)
            window->close();
        return;
    case 1:
        if (window != nullptr)
            window->showMinimized();
        return;
    case 2:
        if (window != nullptr)
            window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
        return;
    case 3:
        for (QWidget* shown : shownWindows())
            shown->raise();
        if (window != nullptr) {
            window->raise();
            window->activateWindow();
        }
        return;
    case 301:
    case 302:
    case 303:
    case 304:
    case 305:
    case 321:
    case 322: {
        // The command goes to the widget with the keyboard focus in the key window, as the first responder gets it.
        QWidget* focus = window != nullptr ? window->focusWidget() : QApplication::focusWidget();
        for (QWidget* at = focus; at != nullptr; at = at->isWindow() ? nullptr : at->parentWidget()) {
            if (auto* target = dynamic_cast<ZVEditCommandTarget*>(at);
                target != nullptr && target->performEditCommand(tag))
                return;
        }
        if (!editText(focus, tag))
            NLog(kTag, this, kNLogDebug, "nothing takes the edit command %d.", tag);
        return;
    }
    default:
        NLog(kTag, this, kNLogDebug, "no standard action for %d.", tag);
        return;
    }
}

void ZVMainMenu::fill(QMenu* target, const std::vector<ZVMenuItem>& items, const std::vector<int>& at)
{
    for (size_t index = 0; index < items.size(); ++index) {
        const ZVMenuItem& entry = items[index];
        std::vector<int> path = at;
        path.push_back(int(index));
        if (entry.separator) {
            QAction* line = target->addSeparator();
            line->setVisible(!entry.hidden);
            line->setData(entry.tag);
            continue;
        }
        if (entry.action == Action::Submenu) {
            QMenu* sub = target->addMenu(entry.title);
            sub->menuAction()->setData(entry.tag);
            fill(sub, entry.items, path);
            if (entry.tag == 20000) {
                // Rebuilt each time it opens, from the controller's list.
                connect(sub, &QMenu::aboutToShow, this, [this, sub, path] {
                    NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared();
                    m_model.reloadRecentConnections(
                        dispatcher != nullptr ? dispatcher->recentConnections().get() : nullptr);
                    sub->clear();
                    fill(sub, m_model.item(1, 20000)->items, path);
                });
            }
            continue;
        }
        QAction* action = target->addAction(entry.title);
        action->setData(entry.tag);
        action->setEnabled(entry.enabled());
        action->setVisible(!entry.hidden);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(entry.shortcut);
        if (entry.tag == 108 && entry.action == Action::Standard) {
            action->setShortcut(QKeySequence::Quit);
            connect(action, &QAction::triggered, this, [] {
                if (ZVApplicationDelegate* delegate = ZVApplicationDelegate::current())
                    delegate->requestQuit();
            });
        }
        if (entry.action == Action::FullScreen)
            connect(action, &QAction::triggered, this, [] { toggleFullScreen(QApplication::activeWindow()); });
        const bool standard = entry.action == Action::Standard && entry.tag != 108;
        if (entry.action == Action::Command || entry.action == Action::Help || entry.action == Action::DisplaySelector
            || entry.action == Action::ClearHistory || standard || !entry.represented.isEmpty())
            // The model's item at the same place when it still is the same item: a window's items are renewed with
            // its menus while the bar keeps what it shows.
            connect(action, &QAction::triggered, this, [this, entry, path] {
                const ZVMenuItem* now = m_model.itemAt(path);
                choose(now != nullptr && now->title == entry.title && now->tag == entry.tag ? ZVMenuItem(*now) : entry);
            });
    }
}

void ZVMainMenu::render(QMenuBar* bar)
{
    // The bar's menus are its children, which clearing the bar leaves behind; the one whose item is being chosen
    // goes once the choice is done. Only the menus made here go: a menu the window put there stays its own.
    for (QMenu* old : bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        if (old->property("zvSharedMenu").toBool())
            old->deleteLater();
    bar->clear();
    for (size_t index = 0; index < m_model.menus().size(); ++index) {
        const ZVMenuItem& top = m_model.menus()[index];
        QMenu* menu = bar->addMenu(top.title);
        menu->setProperty("zvSharedMenu", true);
        fill(menu, top.items, { int(index) });
        // What the user sees when the menu opens; the items that cannot be chosen in parentheses.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            QStringList shown;
            for (const QAction* action : menu->actions()) {
                if (!action->isVisible())
                    continue;
                if (action->isSeparator())
                    shown << QStringLiteral("-");
                else if (!action->text().isEmpty())
                    shown << (action->isEnabled() ? action->text()
                                                  : QLatin1Char('(') + action->text() + QLatin1Char(')'));
            }
            NLog(kTag, this, kNLogDebug, "menu %s shown: [%s].", menu->title().toUtf8().constData(),
                shown.join(QStringLiteral(", ")).toUtf8().constData());
        });
        if (&top == &m_model.menus().back()) {
            // Help search: the typed text opens the online help's search.
            auto* search = new QWidgetAction(menu);
            auto* field = new QLineEdit(menu);
            field->setPlaceholderText(tr("Search Zevolan help online", "[Mac] Help Menu - search item"));
            connect(field, &QLineEdit::returnPressed, this, [field] {
                if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
                    helper->openHelp(NStringFromQString(field->text()).get());
            });
            search->setDefaultWidget(field);
            menu->insertAction(menu->actions().value(0), search);
        }
    }
}

void ZVMainMenu::attach(QWidget* window)
{
    auto* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (bar == nullptr)
        bar = new QMenuBar(window);
    render(bar);
}
