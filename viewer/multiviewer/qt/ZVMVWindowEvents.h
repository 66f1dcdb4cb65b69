// What the multi-viewer window, its toolbar and its sheets tell the bridge. The bridge implements it; the window
// controller, the toolbar controller and the sheets hold it without owning it. Main thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"

class ZVMVWindowEvents {
public:
    virtual void windowActivated() = 0;
    virtual void windowWillClose() = 0;
    virtual void sheetCancelled() = 0;
    virtual void sheetCancelledAll() = 0;
    virtual void sheetSkipped() = 0;
    // The answers in the controller's keys.
    virtual void sheetSecurityDataReady(NMutableDictionary* answer) = 0;
    virtual void sheetSessionSelected(NMutableDictionary* answer) = 0;
    virtual void sheetSSHKeyPassphraseReady(NMutableDictionary* answer) = 0;
    virtual void sheetSSHPasswordReady(NMutableDictionary* answer) = 0;
    virtual void sheetZVPAuthDataReady(NMutableDictionary* answer) = 0;
    virtual void sheetZVPSessionSelected(NMutableDictionary* answer) = 0;
    virtual void slideshowPeriodChanged(double seconds) = 0;
    virtual void showServerInfoChanged(bool show) = 0;
    virtual void itemTitleTypeChanged(int32_t type) = 0;
    virtual void showUserIconChanged(bool show) = 0;
    virtual void moveMouseChanged(bool move) = 0;
    // Codes 0-7: previous page, play or pause, next page, observe, control, curtain, remove, options.
    virtual void toolbarAction(int32_t code) = 0;
    virtual void itemWidthChanged(double width) = 0;
    virtual void qualityChanged(int32_t quality) = 0;

protected:
    ~ZVMVWindowEvents() = default;
};
