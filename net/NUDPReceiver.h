// Reads the datagrams of one UDP socket on a thread of its own, parses each into an NUDP packet
// and hands it to the connection that owns the sending endpoint, or else to the listening socket.
// Several NUDP connections can share one carrier this way.
#pragma once

#include <cstdint>
#include <memory>

#include "CvShared/core/NObject.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NThread.h"

struct NUDPPacket;

// What the receiver hands packets to: an NUDP socket. Called on the receiver's thread with the
// receiver's mutex held, so a target that removes itself waits for a dispatch in progress.
class MNUDPReceiverTarget : public virtual MObject {
    N_CLASS_NAME(MNUDPReceiverTarget)
public:
    // The endpoint is the target's own copy.
    virtual void handleConnect(const NUDPPacket& packet, NSocketEndpoint* from) = 0;
    virtual void handleAccept(const NUDPPacket& packet, NSocketEndpoint* from) = 0;
    virtual void handleReject(const NUDPPacket& packet, NSocketEndpoint* from) = 0;
    // Data and message packets.
    virtual void handleData(const NUDPPacket& packet) = 0;
    virtual void handleAck(const NUDPPacket& packet) = 0;
    virtual void handleDisconnect(const NUDPPacket& packet) = 0;
    virtual void handleShiftSequence(const NUDPPacket& packet) = 0;
    // The carrier failed; the receiver's thread has ended.
    virtual void receiverFailed(int32_t code) = 0;
};

class NUDPReceiver : public NObject {
    N_CLASS_NAME(NUDPReceiver)
public:
    N_QUERY_INTERFACE(NObject)

    NUDPReceiver(NSocket* udpSocket, uint64_t packetSize);

    // Starts the thread "NUDPReceiver" once.
    void start();
    // Targets are not retained: each removes itself before it goes away.
    void setListener(MNUDPReceiverTarget* listener);
    void addTarget(MNUDPReceiverTarget* target, const NSocketEndpoint* peer);
    void removeTarget(MNUDPReceiverTarget* target);
    NSocket* udpSocket() const;

protected:
    // Closes the carrier and ends the thread.
    ~NUDPReceiver() override;

private:
    struct Core;

    // The thread holds the core, so that a receiver released from inside a dispatch leaves the
    // running loop something to finish with.
    std::shared_ptr<Core> m_core;
    NSmartPtr<NThread> m_thread;
};
