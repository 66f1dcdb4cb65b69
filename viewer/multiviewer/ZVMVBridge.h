// The multi-viewer's window as its controller sees it: the grid's items, their status lines and
// offered actions, the window's error label and the prompt sheet. The window implements it and
// registers under "ZVMVBridge"; the controller is its only caller, on the main thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "session/MZVPRenderer.h"

class ZVMVController;

class ZVMVBridge : public NObject {
    N_CLASS_NAME(ZVMVBridge)
public:
    N_QUERY_INTERFACE(NObject)

    // The registry's implementation for the controller (not retained), or null when none is registered.
    static NSmartPtr<ZVMVBridge> create(ZVMVController* controller);

    virtual void setController(ZVMVController* controller) = 0;
    // Opens the window with the properties; false when it cannot.
    virtual bool activate(NDictionary* properties) = 0;
    virtual void close() = 0;

    virtual void setItemTitle(int32_t index, NString* title) = 0;
    virtual void setItemSubtitle(int32_t index, NString* subtitle) = 0;
    virtual void setItemSpinnerVisible(int32_t index, bool visible) = 0;
    virtual void setItemIconVisible(int32_t index, bool visible) = 0;
    virtual void setItemUserIcon(int32_t index, NObject* picture) = 0;
    virtual void startItemFramebufferReload(int32_t index) = 0;
    virtual void setErrorString(NString* text) = 0;
    // A notice the user dismisses; the grid goes on beside it.
    virtual void showNotice(NString* title, NString* message) = 0;
    virtual void setItemCount(int32_t count, bool alsoGrid) = 0;

    virtual void setShowSkipButton(bool show) = 0;
    virtual void requestSecurityType(NMutableDictionary* request) = 0;
    virtual void requestSessionSelect(NMutableDictionary* request) = 0;
    virtual void requestSSHKeyPassphrase(NMutableDictionary* request) = 0;
    virtual void requestSSHPassword(NMutableDictionary* request) = 0;
    virtual void requestZVPAuthType(NMutableDictionary* request) = 0;
    virtual void requestZVPSessionSelect(NMutableDictionary* request) = 0;
    // The shown prompt went away unanswered (its item was removed or reconnected) and none follows.
    virtual void dismissRequest() = 0;

    // Index -1: whatever is selected.
    virtual void setItemActions(bool observe, bool control, bool curtain, int32_t index) = 0;
    virtual void setRemoveEnabled(bool enabled) = 0;
    virtual void zoomSelectedItem() = 0;
    // Valid while the item exists; not retained by the caller.
    virtual MZVPRenderer* rendererForItem(int32_t index) = 0;
};
