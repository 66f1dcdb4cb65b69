// Output streams that take writes completed later on a run loop: the bytes are queued at once
// and the completion is performed on the loop's thread when they have gone out.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"

class NOutputStream;
class NRunLoop;

class MOutputStreamAsyncWrite : public virtual MObject {
    N_CLASS_NAME(MOutputStreamAsyncWrite)
public:
    // Performed on the run loop's thread with the stream and 0 when everything queued has been
    // sent, -103 at end of stream, -1 or another negative code on failure.
    using Completion = NCallback<NOutputStream*, int32_t>;

    // Copies the bytes to the end of the stream's pending data (the caller may free them at once)
    // and replaces the stored completion, so that one completion covers everything queued so far.
    // When the stream is not yet waiting it starts watching its destination on the run loop.
    // 0, or a negative code when the stream cannot write asynchronously.
    virtual int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) = 0;
    // Stops watching and drops the stored completion; it is not performed.
    virtual void cancelAsyncWrites() = 0;
};
