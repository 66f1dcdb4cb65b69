// Every command of the menus, of some toolbar buttons and of the preferences window reaches the core
// as a number; the controller turns the number into one action: a window or panel of the shell, a
// list-view setting, a call of the server list, or a named action of the frontmost session's viewer.
// One per process from the class registry; no state of its own; main thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "app/sessioncontroller/ZVSessionServices.h"

class ZVActionsController : public NObject {
    N_CLASS_NAME(ZVActionsController)
public:
    N_QUERY_INTERFACE(NObject)

    ZVActionsController();
    static NSmartPtr<ZVActionsController> instance();

    // The application settings that hold the product's pages; an empty one opens nothing.
    static NString* feedbackURLKey() { return NSTR("feedbackURL"); }
    static NString* supportURLKey() { return NSTR("supportURL"); }
    static NString* twitterURLKey() { return NSTR("twitterURL"); }
    static NString* facebookURLKey() { return NSTR("facebookURL"); }

    // Runs the action of the number; a number without one does nothing.
    void performAction(int32_t actionId);
    // The display of the frontmost session.
    void selectAppleDisplay(uint32_t index);
    // The key viewer window's viewer when it takes named actions, else null.
    NSmartPtr<ZVViewerWithActions> activeViewerWithActions();

protected:
    ~ZVActionsController() override = default;

private:
    void viewerAction(const char* logged, const char* name, NObject* argument);
    void openPage(const char* logged, const NString* settingsKey);
    void setListSetting(const char* logged, const char* key, int32_t value);
    void toggleColumn(const char* logged, const char* key);
    bool performWindowAction(int32_t actionId);
    bool performListAction(int32_t actionId);
    bool performViewerAction(int32_t actionId);
};

// The menu commands of the shell's menus go to the actions controller: a program linking the actions as a plain
// archive calls this once so that the registration is kept.
void ZVActionsUseShellMenuActions();
// Likewise for the server actions the local API performs: without it the API finds only the headless ones.
void ZVActionsUseWebAPIActions();
