// The session windows' part in the program's services: the viewer's View and Actions menus go to the key session
// window, from where the main menu takes them, and the menu commands find the viewer of that window.
#pragma once

#include <functional>

#include "CvShared/core/NArray.h"
#include "app/actions/ZVActionsServices.h"
#include "app/sessionwindow/ZVViewerMenus.h"

class QMenu;

// Entries of the viewer actions model's menu format as menu items: the tag as the item's data, enabled exactly
// with a tag and not disabled, a check mark for an active one, separators and submenus; a display item is
// marked for the display selection.
void ZVFillViewerMenu(QMenu* menu, const NArray* entries);

class ZVViewerWindowMenuHost final : public ZVViewerMenuHost {
    N_CLASS_NAME(ZVViewerWindowMenuHost)
public:
    N_QUERY_INTERFACE(ZVViewerMenuHost)

    void setViewMenu(NArray* entries) override;
    void setActionsMenu(NArray* entries) override;
};

class ZVViewerWindowActionsPlatform final : public ZVActionsPlatform {
    N_CLASS_NAME(ZVViewerWindowActionsPlatform)
public:
    N_QUERY_INTERFACE(ZVActionsPlatform)

    void showAboutPanel() override;
    void openURL(const NString* address) override;
    void checkForUpdates() override;
    NSmartPtr<ZVViewer> keyWindowViewer() override;

    // The program's updater check; a program without an updater leaves it empty.
    static std::function<void()>& updateCheck();
};

// Registers both with the class registry ahead of the stand-ins, while a Qt application runs.
void zvRegisterViewerWindowServices();
