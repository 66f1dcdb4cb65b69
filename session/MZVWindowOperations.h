// The remote windows of a session that shows remote applications one by one rather than a desktop.
#pragma once

#include "CvShared/NObject.h"

class MZVWindowOperations : public virtual MObject {
    N_CLASS_NAME(MZVWindowOperations)
public:
    // Whether the session shows remote application windows (each wants a window of its own).
    virtual bool showsRemoteApplicationWindows() const = 0;
};
