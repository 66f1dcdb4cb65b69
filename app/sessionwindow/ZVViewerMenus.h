// Where a viewer hands its View and Actions menus: the main menu of the shell. The menus are handed over only
// while one of the viewer's windows is the key window; otherwise the main menu keeps what it shows.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"

class ZVViewerMenuHost : public NObject {
    N_CLASS_NAME(ZVViewerMenuHost)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's singleton, else one shared headless host.
    static NSmartPtr<ZVViewerMenuHost> instance();

    // Entries of the viewer actions model's menu format, each with its command "tag".
    virtual void setViewMenu(NArray* entries) = 0;
    virtual void setActionsMenu(NArray* entries) = 0;
};

// Keeps the menus last handed over.
class ZVHeadlessViewerMenuHost final : public ZVViewerMenuHost {
    N_CLASS_NAME(ZVHeadlessViewerMenuHost)
public:
    N_QUERY_INTERFACE(ZVViewerMenuHost)

    void setViewMenu(NArray* entries) override { viewMenu = entries; }
    void setActionsMenu(NArray* entries) override { actionsMenu = entries; }

    NSmartPtr<NArray> viewMenu;
    NSmartPtr<NArray> actionsMenu;
};
