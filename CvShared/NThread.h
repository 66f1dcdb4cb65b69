// A thread of the system. What the class registry needs of it: stop it and wait for it at exit.
#pragma once

#include "CvShared/NObject.h"

class NString;

class NThread : public NObject {
    N_CLASS_NAME(NThread)
public:
    N_QUERY_INTERFACE(NObject)

    virtual void stop() = 0;
    virtual void join() = 0;
    virtual NSmartPtr<NString> name() const = 0;
};
