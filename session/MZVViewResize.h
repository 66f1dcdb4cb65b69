// A session whose remote desktop can follow the size of the view.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class MZVViewResize : public virtual MObject {
    N_CLASS_NAME(MZVViewResize)
public:
    // Whether the remote desktop follows the view now.
    virtual bool canResize() const = 0;
    // The view's new size, in remote pixels.
    virtual void viewResized(int64_t width, int64_t height) = 0;
};
