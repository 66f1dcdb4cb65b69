// The optional status icon with its small menu: Connect (the recent connections, fresh whenever a menu of the
// application opens), Preferences, Show computer list and Quit. Shown while "isShowingIconInMenubar" is on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "app/shell/ZVMainMenu.h"

class QMenu;
class QString;
class QSystemTrayIcon;
class ZVMenubarItemQtController;

// The status item itself: the tray icon and its menu while shown, nothing while hidden.
class ZVMenubarItemController final : public NObject {
    N_CLASS_NAME(ZVMenubarItemController)
public:
    N_QUERY_INTERFACE(NObject)

    ZVMenubarItemController();

    void setVisible(bool visible);
    bool isVisible() const { return m_statusItem != nullptr; }
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    QMenu* menu() const;
    // The chat's unread badge ("" for none): the tool tip carries it, also of an item shown later.
    void setBadgeLabel(const std::string& label);
    QString toolTip() const;

    // The menu's items from the recent connections given ({"name", "serverUID", "isLive"} dictionaries).
    static std::vector<ZVMenuItem> menuItems(const NArray* recentConnections);

private:
    ~ZVMenubarItemController() override;

    std::unique_ptr<ZVMenubarItemQtController> m_target;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::string m_badgeLabel;
};

class ZVTrayMenuController final : public NObject {
    N_CLASS_NAME(ZVTrayMenuController)
public:
    N_QUERY_INTERFACE(NObject)

    ZVTrayMenuController();
    // The registry's singleton, made on first use; it reads the setting then.
    static NSmartPtr<ZVTrayMenuController> instance();

    // Shows or hides the icon at once; the preferences call it after storing the setting.
    void setShowingIcon(bool showing);
    ZVMenubarItemController* menubarItem() const { return m_item; }

private:
    ~ZVTrayMenuController() override;

    NSmartPtr<ZVMenubarItemController> m_item;
};
