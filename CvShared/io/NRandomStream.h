// The source of random bytes: an input stream over the operating system's random generator.
// There is no fallback to a weaker source: when the system has none, every read fails.
#pragma once

#include "CvShared/io/NStream.h"

class NRandomStream : public NInputStream {
    N_CLASS_NAME(NRandomStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    // A new stream from the class registry; null when no implementation is registered.
    static NSmartPtr<NRandomStream> create();
};
