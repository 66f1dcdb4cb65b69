// The server actions: which actions the selected computers offer, given the account's permissions
// and the open sessions, and performing one. Main thread only; no state between calls.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "app/actions/ZVServerAction.h"

class ZVGSConnection;

// The cloud account's permissions as the actions read them.
struct ZVAccountPermissions {
    bool editGroups = false;
    bool editMachines = false;
    bool remoteControl = false;
    bool viewReports = false;
    bool chat = false;
    bool systemActions = false;

    // The gateway connection's answers; without a connection every permission is denied.
    static ZVAccountPermissions of(const ZVGSConnection* connection);
    static ZVAccountPermissions allGranted();
};

namespace ServerActions {

// Appends an action whose parameters are "serverUID" (when given) and then the given parameters.
void addAction(NMutableArray* list, const NString* actionId, const NString* serverUid, const NDictionary* parameters);
// The user-visible name; an unknown id is its own name.
NSmartPtr<NString> actionName(const ZVServerAction* action);

// The permissions of the server list's gateway connection.
ZVAccountPermissions accountPermissions();

// The actions of the selection (serverUid strings); allServers when the all-computers group is shown.
NSmartPtr<NArray> actionsForServers(const NArray* selection, bool allServers);
NSmartPtr<NArray> actionsForServers(const NArray* selection, bool allServers, const ZVAccountPermissions& permissions);

// Carries the action out; what cannot be done is logged as a warning.
void performAction(const ZVServerAction* action);
void performAction(const ZVServerAction* action, const ZVAccountPermissions& permissions);

} // namespace ServerActions
