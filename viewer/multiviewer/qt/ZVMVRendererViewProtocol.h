// The multi-viewer's grid view as its bridge drives it, and the bridge's operations the view calls. Either
// graphics back-end's view implements the first; the bridge is the only caller, on the main thread.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVPRenderer.h"

// The bridge as the view sees it. Every call comes on the main thread.
class ZVMVViewBridge {
public:
    virtual ~ZVMVViewBridge() = default;

    // The back-end cannot start, or an image is missing: the bridge treats the view as failed.
    virtual void setViewInitError(NString* text) = 0;
    virtual void itemScaleChanged(int32_t index, float scale) = 0;
    virtual void pageCountChanged(int64_t pages) = 0;
    virtual void cancelSlideshow() = 0;
    virtual void selectedItemChanged(int32_t index) = 0;
    virtual void itemDoubleClicked(int32_t index) = 0;
    virtual void itemRemoved(int32_t index) = 0;
    // The computer identifiers (NString) of a drop from the server list, possibly none.
    virtual void serversDropped(NMutableArray* identifiers) = 0;
};

class ZVMVRendererViewProtocol {
public:
    virtual ~ZVMVRendererViewProtocol() = default;

    // Stops drawing, cleans the renderer up and forgets the bridge; later calls do nothing.
    virtual void cleanup() = 0;
    virtual void restartDrawing() = 0;
    virtual void stopDrawing() = 0;
    // Null removes the error text.
    virtual void setErrorString(NString* text) = 0;
    virtual void setGridItemWidth(double width) = 0;
    virtual void setItemsCount(int32_t count) = 0;
    virtual void setServerInfoVisible(bool visible) = 0;
    virtual void setUserIconVisible(bool visible) = 0;
    virtual void setTitle(NString* title, int32_t index) = 0;
    virtual void setSubtitle(NString* subtitle, int32_t index) = 0;
    virtual void setUserIcon(NBitmap* icon, int32_t index) = 0;
    virtual void setSpinnerVisibility(bool visible, int32_t index) = 0;
    // The item's error icon.
    virtual void setIconVisibility(bool visible, int32_t index) = 0;
    virtual void startFBReloadForItem(int32_t index) = 0;
    virtual void slideshowPrevPage() = 0;
    // Seconds; 0 or less stops the slide show.
    virtual void slideshowSetPeriod(double seconds) = 0;
    virtual void slideshowNextPage() = 0;
    // -1 when none is selected or there is no renderer.
    virtual int32_t indexOfSelectedItem() = 0;
    virtual void removeSelectedItem() = 0;
    virtual void zoomSelectedItem() = 0;
    // The item's tile as its connection's renderer, valid while the item exists; no reference is handed on.
    virtual MZVPRenderer* rendererForItem(int32_t index) = 0;
};
