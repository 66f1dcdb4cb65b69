// Output streams that take several separate pieces in one call, so that queued packets leave in one
// system call without first being copied together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/core/NObject.h"

struct NGatherPiece {
    const void* bytes = nullptr;
    uint64_t length = 0;
};

class MOutputStreamGather : public virtual MObject {
    N_CLASS_NAME(MOutputStreamGather)
public:
    // Writes every byte of every piece, in order, or fails, as NOutputStream::write does.
    virtual int32_t writeGather(const NGatherPiece* pieces, size_t count) = 0;
};
