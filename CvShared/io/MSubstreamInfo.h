// Stacked streams answer this with the stream they wrap, so that a caller can walk down a stack.
#pragma once

#include "CvShared/core/NObject.h"

class NStream;

class MSubstreamInfo : public virtual MObject {
    N_CLASS_NAME(MSubstreamInfo)
public:
    // The wrapped stream, retained.
    virtual NSmartPtr<NStream> substream() = 0;
};
