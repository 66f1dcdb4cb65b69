// The base of every container enumerator: nextObject hands out the next element, retained,
// or null once the walk is over.
#pragma once

#include "CvShared/core/NObject.h"

class NEnumerator : public NObject {
    N_CLASS_NAME(NEnumerator)
public:
    N_QUERY_INTERFACE(NObject)

    virtual NSmartPtr<NObject> nextObject() { return nullptr; }
};
