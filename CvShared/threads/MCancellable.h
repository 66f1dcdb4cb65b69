// Something that can be told to stop what it is doing, from any thread.
#pragma once

#include "CvShared/core/NObject.h"

class MCancellable : public virtual MObject {
    N_CLASS_NAME(MCancellable)
public:
    virtual void cancel() = 0;
};
