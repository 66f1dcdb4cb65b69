// An anonymous pipe: bytes written on the write end arrive in order on the read end.
#pragma once

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NFileHandle.h"

class NPipe : public NObject {
    N_CLASS_NAME(NPipe)
public:
    N_QUERY_INTERFACE(NObject)

    // A new pipe from the class registry, retained; null when none is registered or the system
    // refused to make one.
    static NSmartPtr<NPipe> create()
    {
        auto pipe = NClassFactory::create<NPipe>();
        if (pipe == nullptr || pipe->readHandle() == nullptr || pipe->writeHandle() == nullptr)
            return nullptr;
        return pipe;
    }

    // Each end owns its descriptor; the other end sees end of data once all holders let go of it.
    virtual NSmartPtr<NFileHandle> readHandle() const = 0;
    virtual NSmartPtr<NFileHandle> writeHandle() const = 0;
};
