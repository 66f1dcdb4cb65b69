// Interfaces of the output streams of a transport that carries numbered channels itself: how
// much a stream still holds, and which streams its writer serves first.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class MOutputStreamBufferInfo : public virtual MObject {
    N_CLASS_NAME(MOutputStreamBufferInfo)
public:
    // Bytes written to the stream and not yet taken by the transport.
    virtual uint64_t bufferedBytes() = 0;
    // Waits once, at most the time-out, while more than limit bytes are buffered: 0 when at or
    // below the limit, -101 when still above it, -3 once the stream was cancelled.
    virtual int32_t waitBufferedBelow(uint64_t limit, int64_t timeoutMicroseconds) = 0;
};

class MStreamPriority : public virtual MObject {
    N_CLASS_NAME(MStreamPriority)
public:
    // Streams of priority 9 and more are served first.
    virtual void setPriority(int64_t priority) = 0;
    virtual int64_t priority() const = 0;
};
