// The menu bar: one model of the eight menus with their command tags, rendered into the menu bar of every
// top-level window. An item is enabled exactly when it has an action; choosing a tagged item performs its command.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"

class QMenu;
class QMenuBar;
class QWidget;

struct ZVMenuItem {
    // FullScreen toggles the active window's full screen; DisplaySelector selects the display tag - 550 of the key
    // session; ClearHistory clears the connection history.
    enum class Action { None, Command, Submenu, Standard, Help, FullScreen, DisplaySelector, ClearHistory };
    QString title;
    int32_t tag = 0;
    Action action = Action::None;
    bool hidden = false;
    bool separator = false;
    // "GreenDot" for a live connection.
    QString image;
    // The recent connection's server uid.
    QString represented;
    std::vector<ZVMenuItem> items;
    // A window's View menu marks its current modes and carries their key equivalents.
    bool checkable = false;
    bool checked = false;
    QKeySequence shortcut;
    // The window's own action behind an item that has no command number (the server list's actions): choosing the
    // item triggers it.
    QPointer<QAction> source;

    bool enabled() const { return action != Action::None; }
};

// The builders of every menu model: an entry with its command tag, and a separator.
namespace ZVMenu {
ZVMenuItem entryOf(const QString& title, int32_t tag, ZVMenuItem::Action action = ZVMenuItem::Action::Command);
ZVMenuItem separator();
} // namespace ZVMenu

// A widget that carries out the Edit menu's standard commands itself (Cut 301, Copy 302, Paste 303, Delete 304,
// Select all 305, Undo 321, Redo 322) while it or one of its children has the keyboard focus; false leaves the
// command to the focused text field.
class ZVEditCommandTarget {
public:
    virtual bool performEditCommand(int32_t tag) = 0;

protected:
    ~ZVEditCommandTarget() = default;
};

class ZVMainMenuModel {
public:
    // The commands of the new-connection menu's tags 0 to 3; 0 for any other tag.
    static int32_t newConnectionCommand(int32_t tag);

    ZVMainMenuModel();

    std::vector<ZVMenuItem>& menus() { return m_menus; }
    const std::vector<ZVMenuItem>& menus() const { return m_menus; }
    ZVMenuItem* item(int menuIndex, int32_t tag);
    // The item at a path of indexes (top-level menu first), or null.
    const ZVMenuItem* itemAt(const std::vector<int>& path) const;

    // Account rows by the cloud scanner's status code.
    void updateCloudMenu(int32_t status, const QString& email, const QString& statusText);
    // File 20000 from the application controller's list.
    void reloadRecentConnections(const NArray* entries);
    // View and Actions as the active window supplies them, or "No actions" after it went. View ends with the
    // full-screen item, which tells how it leaves full screen while the window is in it.
    void setViewMenu(std::vector<ZVMenuItem> items, bool fullScreen = false);
    void setActionsMenu(std::vector<ZVMenuItem> items);
    void clearDynamicMenus();

    // One line per item: titles joined by "/", the tag, "enabled", "disabled", "hidden" or "separator", and
    // "checked" for a check mark.
    std::string table() const;
    static std::string tableOf(const std::vector<ZVMenuItem>& items);

private:
    std::vector<ZVMenuItem> m_menus;
};

// A window that enters and leaves full screen its own way (a session window hides its toolbar and keeps its
// windowed frame meanwhile); any other window only changes its state.
class ZVFullScreenWindow {
public:
    virtual void toggleFullScreen() = 0;

protected:
    ~ZVFullScreenWindow() = default;
};

// Renders the model into menu bars and turns choices into commands.
class ZVMainMenu final : public QObject {
    Q_OBJECT
public:
    explicit ZVMainMenu(QObject* parent = nullptr);
    ~ZVMainMenu() override;
    // The one that follows the windows; null before it is made.
    static ZVMainMenu* current();
    // A window rebuilt the menus it supplies: taken up at once when it is the active one.
    void windowMenusChanged(QWidget* window);
    // The items of a window's menu as the bar shows them.
    static std::vector<ZVMenuItem> itemsOf(const QMenu* menu);
    ZVMainMenuModel& model() { return m_model; }
    // The Account menu's rows for the cloud scanner's status, the bars redrawn when they changed.
    void updateCloudMenu(int32_t status, const QString& email, const QString& statusText);
    // From now on every top-level main window gets the menu bar when it is first shown, and the View and Actions
    // menus follow the active window: a window supplies them through the "zvViewMenu" and "zvActionsMenu"
    // properties (QMenu pointers); after it deactivates they show "No actions", unless a pop-up took the focus.
    void follow();
    // Renders the model into every bar it was attached to.
    void refresh();
    // Builds the bar's menus afresh from the model.
    void render(QMenuBar* bar);
    // Installs the bar into a window: every top-level window carries the same menus.
    void attach(QWidget* window);

    void choose(const ZVMenuItem& item);
    // The standard commands of the application, File, Edit and Window menus, on the active window.
    void performStandard(int32_t tag);
    // The full-screen item's command, on the active window.
    static void toggleFullScreen(QWidget* window);
    // Ctrl+Meta+F: Control and Command with "f", Command being the Super key here.
    static QKeySequence fullScreenShortcut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(QMenu* menu, const std::vector<ZVMenuItem>& items, const std::vector<int>& path);
    void activeWindowChanged(QWidget* window);

    ZVMainMenuModel m_model;
    // The windows "Hide" put away, for "Show all".
    std::vector<QPointer<QWidget>> m_hidden;
};
