// The transport the chat model talks through: it sends chat dictionaries and delivers what comes
// back, and tells when its connection or login may have changed. The chat keeps a plain pointer.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"

class MZVChatDelegate : public virtual MObject {
    N_CLASS_NAME(MZVChatDelegate)
public:
    // The connection or login state may have changed: read isConnected and isLoggedIn again.
    NSelectorList<> onChatStateChanged;
    // A chat dictionary ({"tag", "content"}) or a gateway reply as received.
    NSelectorList<NDictionary*> onChatMessage;

    virtual bool isConnected() = 0;
    virtual bool isLoggedIn() = 0;
    // -1 without a dictionary, else 0 once queued.
    virtual int32_t sendMessage(const NDictionary* message) = 0;
};
