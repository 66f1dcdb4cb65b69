// A session whose remote desktop size the viewer may choose: the viewer asks for a size, and the
// session tells when the remote wants the viewer to pick one.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"

class ZVDisplayConfig;

class MZVDesktopSize : public virtual MObject {
    N_CLASS_NAME(MZVDesktopSize)
public:
    virtual void setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale) = 0;
    // The local work area (origin and size in pixels), the answer to workAreaRequested; sessions that place no windows of
    // their own ignore it.
    virtual void setWorkArea(int64_t, int64_t, int64_t, int64_t) { }
    // The local displays, the answer to displayConfigRequested; sessions that lay out no monitors ignore it.
    virtual void setDisplayConfig(ZVDisplayConfig*) { }

    // The size of the view to be (answered with setDesktopSize).
    NSelectorList<MZVDesktopSize*> desktopSizeRequested;
    // The full-screen size, with whether a landscape screen is wanted (answered with setDesktopSize).
    NSelectorList<MZVDesktopSize*, bool> fullScreenSizeRequested;
    NSelectorList<MZVDesktopSize*> workAreaRequested;
    // The local display configuration, for a remote desktop spread over all local displays.
    NSelectorList<MZVDesktopSize*> displayConfigRequested;
};
