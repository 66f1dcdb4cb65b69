// Streams that can name the socket beneath them; stacked streams answer with their source's socket.
#pragma once

#include "CvShared/core/NObject.h"

class NSocket;

class MStreamSocketInfo : public virtual MObject {
    N_CLASS_NAME(MStreamSocketInfo)
public:
    // The socket under the stream, retained; null when there is none.
    virtual NSmartPtr<NSocket> socket() const = 0;
};
