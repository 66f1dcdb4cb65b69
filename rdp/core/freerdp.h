// The client instance: what the session owner drives for one RDP connection attempt. It owns the context (the
// core connection object and the settings record, with room for the owner's own data) and calls the owner back
// through MRDPOps before the connection sequence and once the session is active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/io/NStream.h"
#include "CvShared/sockets/NSocketEndpoint.h"

class freerdp;
class RdpCoreConnection;
struct rdpSettings;

// Streams a session's own connector made (remote connection, tunnel); absent, the instance connects by TCP.
struct RdpConnector {
    NSmartPtr<NInputStream> input;
    NSmartPtr<NOutputStream> output;
    NSmartPtr<NHostEndpoint> address;
};

// The owner's side of an instance.
class MRDPOps {
public:
    virtual ~MRDPOps() = default;
    // Before the connection sequence: fill the settings, load the channels. Negative fails the connection.
    virtual int32_t preConnect(freerdp* instance, const RdpConnector* connector, double timeout) = 0;
    // Once the session is active. Negative fails the connection.
    virtual int32_t postConnect(freerdp* instance) = 0;
    // Credentials NLA lacks: user name, password and domain in and out (null when absent; replaced values are
    // std::malloc'ed copies the instance takes). False refuses, and NLA fails without sending anything.
    virtual bool authenticate(freerdp*, char** /*username*/, char** /*password*/, char** /*domain*/) { return false; }
    // One chunk of a static virtual channel's data.
    virtual void receiveChannelData(freerdp*, uint16_t /*channelId*/, const uint8_t* /*data*/, size_t /*size*/,
        uint32_t /*flags*/, uint32_t /*total*/)
    {
    }
};

// The context, allocated zero-filled with the instance's context size; an owner that needs room of its own sets
// a larger size before creating it and keeps its data after these fields.
struct rdpContext {
    freerdp* instance;
    RdpCoreConnection* rdp; // owned by the instance
    void* gdi; // attached by the owner
    void* rail;
    void* cache;
    void* graphics;
    void* input;
    void* update;
    rdpSettings* settings; // owned by the instance
    void* core2;
    void* core3;
};
static_assert(sizeof(rdpContext) <= 112);

class freerdp : public NObject {
    N_CLASS_NAME(freerdp)
public:
    N_QUERY_INTERFACE(NObject)

    freerdp();

    rdpContext* context = nullptr;
    uint64_t contextSize = 112;
    MRDPOps* owner = nullptr; // not owned
    // Forwards to freerdp_channel_send of the core; the static channel manager sends through it.
    std::function<bool(freerdp*, uint16_t channelId, const uint8_t* data, size_t size)> channelSend;
    NSmartPtr<NObject> ownerObject;
    NSmartPtr<NObject> blockingOperation;
    std::vector<std::function<void(uint32_t type, uint32_t data)>> logonErrorHandlers;

    // The core connection object and a zero-filled context of contextSize bytes; false when memory is short.
    bool newContext();
    void freeContext();
    // preConnect, the connection sequence, postConnect: 0 when the session is active, else a negative result
    // with the first connect error kept.
    int32_t connect(const RdpConnector* connector, double timeout);
    // The Disconnect Provider Ultimatum when sendNotice, then the transport closes.
    bool disconnect(bool sendNotice);
    bool shallDisconnect() const;
    int32_t lastError() const;
    // Keeps the mapped result of a raw error (a Set Error Info code, NTSTATUS or connect error) unless one is kept.
    void setLastError(uint32_t rawError);
    void setErrorDescription(NObject* description) { m_errorDescription = description; }
    NObject* errorDescription() const { return m_errorDescription.get(); }
    uint32_t connectError() const;

protected:
    ~freerdp() override;

private:
    NSmartPtr<RdpCoreConnection> m_rdp;
    NSmartPtr<NObject> m_errorDescription;
};

// Sends data on a static channel by its MCS id in chunks of the settings' chunk size, each with the total length
// and the chunk flags; an unknown id fails, empty data succeeds at once.
// The session's last error from a channel's non-zero result code, unless one is set already.
void rdp_set_last_error_from_channel(rdpContext* context, uint32_t code);
bool freerdp_channel_send(RdpCoreConnection* rdp, uint16_t channelId, const uint8_t* data, size_t size);
