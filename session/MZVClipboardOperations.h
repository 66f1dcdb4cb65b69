// Clipboard exchange with a remote session, protocol-neutral: the session makes clipboard objects,
// takes the local content (promised or complete) and asks the remote for its content; the remote's
// offers and data come back through the listener lists.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"

class ZVClipboard;

class MZVClipboardOperations : public virtual MObject {
    N_CLASS_NAME(MZVClipboardOperations)
public:
    // A new, empty clipboard content object for this protocol.
    virtual NSmartPtr<ZVClipboard> createClipboard() = 0;
    // The local content's types without the data; the remote asks for what it wants.
    virtual int32_t sendClipboardPromises(ZVClipboard* clipboard) = 0;
    // The local content with its data.
    virtual int32_t sendClipboardData(ZVClipboard* clipboard) = 0;
    // Asks the remote for the data of one type of what it offered.
    virtual int32_t requestClipboardData(const NString* type) = 0;

    // The remote offers content (types, perhaps without data).
    NSelectorList<MZVClipboardOperations*, ZVClipboard*> remoteClipboardOffered;
    // Data the remote sent for its content.
    NSelectorList<MZVClipboardOperations*, ZVClipboard*> remoteClipboardData;
    // The remote asks for the data of a type the local content promised.
    NSelectorList<MZVClipboardOperations*, NString*> localClipboardRequested;
    // A transfer failed.
    NSelectorList<MZVClipboardOperations*, int32_t> clipboardFailed;
    // The clipboard became usable or unusable.
    NSelectorList<MZVClipboardOperations*, bool> clipboardReadyChanged;
};
