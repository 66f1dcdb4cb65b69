// The one object that stands for "no value" inside containers; the class registry's singleton.
#pragma once

#include "CvShared/core/NObject.h"

class NNull final : public NObject {
    N_CLASS_NAME(NNull)
public:
    N_QUERY_INTERFACE(NObject)

    // The shared instance; null once the registry has drained at exit.
    static NSmartPtr<NNull> null();
    static NObject* create() { return new NNull; }

    uint64_t hash() const override { return 0; }
};
