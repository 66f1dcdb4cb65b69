// What a chat dialog needs of its owner: the transport, the own user id and the way out for packets.
#pragma once

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "features/chat/MZVChatDelegate.h"

class MZVChat : public virtual MObject {
    N_CLASS_NAME(MZVChat)
public:
    // The bound transport, borrowed, or null.
    virtual MZVChatDelegate* delegate() const = 0;
    // The signed-in user's id from the last chat list, or null.
    virtual NSmartPtr<NString> selfUID() const = 0;
    // Hands one packet to the transport; dropped without one.
    virtual void sendPacket(const NDictionary* packet) = 0;
};
