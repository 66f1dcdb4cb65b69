// A session whose remote desktop size the viewer may choose: the viewer asks for a size, and the
// session tells when the remote wants the viewer to pick one.
#pragma once

#include <cstdint>

#include "CvShared/NObject.h"
#include "CvShared/NSelectorList.h"

class MZVDesktopSize : public virtual MObject {
    N_CLASS_NAME(MZVDesktopSize)
public:
    virtual void setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale) = 0;

    NSelectorList<MZVDesktopSize*> desktopSizeRequested;
};
