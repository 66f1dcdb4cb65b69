// What a connection draws into: the viewer's renderer, created through the class registry
// ("MZVPRenderer") and handed to the connection. The connection reads and sets the remote
// desktop's rectangle and adds and removes the layers its streams draw into.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"

class MZVPRenderer : public virtual MObject {
    N_CLASS_NAME(MZVPRenderer)
public:
    // True: every layer of the session goes into one renderer (connections give them window id -1).
    virtual bool isDesktopRenderer() { return true; }
    virtual void setDesktopRenderer(bool) { }
    // 0 when a GPU context exists, -1 when not.
    virtual int32_t contextStatus() { return -1; }
    // The GPU context video layers and decoders draw with; none when there is none.
    virtual NSmartPtr<NObject> context() { return nullptr; }
    // The layers a channel's stream draws into; renderers that lay out no layers of their own ignore them.
    virtual void addLayer(NObject*) { }
    virtual void removeLayer(NObject* layer) = 0;
    virtual void removeAllLayers() { }
    virtual NSmartPtr<NArray> layers() { return nullptr; }
    // In remote pixels.
    virtual NIntRect desktopRect() const = 0;
    // The renderer lays out and redraws.
    virtual void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
    virtual void setDisplayArrangement(bool arranged) = 0;
    virtual void refresh() = 0;
};

// A renderer that shows one remote application window.
class MZVPWindowedRenderer : public virtual MZVPRenderer {
    N_CLASS_NAME(MZVPWindowedRenderer)
public:
    virtual void setTransparent(bool on) = 0;
    // The desktop anchored at the top left at scale 1.0.
    virtual void fitToView() = 0;
    virtual bool isContentReady() = 0;
};
