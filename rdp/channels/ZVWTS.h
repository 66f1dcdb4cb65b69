// The interfaces between dynamic virtual channel plug-ins and the channel manager: a plug-in registers a listener
// for a channel name, accepts the server's channels through it, receives whole messages and writes messages back.
// Every operation answers 0 for success unless it returns an object or an id.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "rdp/core/channel_event.h"

class ZVWTSVirtualChannel;
class ZVWTSVirtualChannelCallback;
class ZVWTSVirtualChannelManager;
class ZVWTSListenerCallback;
// A listener record of the manager; plug-ins only hold it.
struct ZVWTSListener;

class ZVWTSPlugin : public virtual MObject {
    N_CLASS_NAME(ZVWTSPlugin)
public:
    virtual NSmartPtr<NString> GetName() = 0;
    // The plug-in creates its listeners here.
    virtual uint32_t Initialize(ZVWTSVirtualChannelManager* manager) = 0;
    virtual uint32_t Connected() { return 0; }
    virtual uint32_t Disconnected() { return 0; }
    virtual uint32_t Terminated() = 0;
};

class ZVWTSListenerCallback : public virtual MObject {
    N_CLASS_NAME(ZVWTSListenerCallback)
public:
    // A new channel of the listener's name: keep accept at 1 and hand back a callback to take it.
    virtual uint32_t OnNewChannelConnection(ZVWTSVirtualChannel* channel, const uint8_t* data, int32_t* accept,
        NSmartPtr<ZVWTSVirtualChannelCallback>& callbackOut)
        = 0;
};

class ZVWTSVirtualChannelCallback : public virtual MObject {
    N_CLASS_NAME(ZVWTSVirtualChannelCallback)
public:
    // One whole message, borrowed for the call.
    virtual uint32_t OnDataReceived(uint32_t size, const uint8_t* data) = 0;
    virtual uint32_t OnOpen() = 0;
    virtual uint32_t OnClose() = 0;
};

class ZVWTSVirtualChannelManager : public virtual MObject {
    N_CLASS_NAME(ZVWTSVirtualChannelManager)
public:
    // The callback is not retained: the plug-in keeps it for the manager's life.
    virtual uint32_t CreateListener(
        const char* name, uint32_t flags, ZVWTSListenerCallback* listenerCallback, ZVWTSListener** listenerOut)
        = 0;
    // Hands an event to the application; the manager takes it.
    virtual uint32_t PushEvent(RDP_EVENT* event) = 0;
    virtual NSmartPtr<ZVWTSVirtualChannel> FindChannelById(uint32_t id) = 0;
};

class ZVWTSVirtualChannel : public virtual MObject {
    N_CLASS_NAME(ZVWTSVirtualChannel)
public:
    // One whole message, split into PDUs as needed; safe from any thread.
    virtual uint32_t Write(uint32_t size, const uint8_t* data, void* reserved) = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t GetChannelId() = 0;
};
