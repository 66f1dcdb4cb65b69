// What a connection draws into: the viewer's renderer, created through the class registry
// ("MZVPRenderer") and handed to the connection. The connection reads and sets the remote
// desktop's rectangle and removes the layers it added.
#pragma once

#include <cstdint>

#include "CvShared/NGeometry.h"
#include "CvShared/NObject.h"

class MZVPRenderer : public virtual MObject {
    N_CLASS_NAME(MZVPRenderer)
public:
    // In remote pixels.
    virtual NIntRect desktopRect() const = 0;
    // The renderer lays out and redraws.
    virtual void setDesktopRect(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
    virtual void setDisplayArrangement(bool arranged) = 0;
    virtual void refresh() = 0;
    virtual void removeLayer(NObject* layer) = 0;
    // The layers a channel's stream draws into; renderers that lay out no layers of their own ignore it.
    virtual void addLayer(NObject*) { }
};
