// Hole punching: from the discovery's UDP socket, small identifying datagrams go to every candidate of
// the peer 50 times a second while the socket listens for the peer's. The first datagram from the peer
// that says it has heard this side ("is_ack") proves a path; its source is the result. Datagrams carry
// both machine ids and the token, sealed with AES-ECB when a cipher is given. Runs on one loop; no lock.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/sockets/NIOUDPStream.h"
#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"

class NDictionary;

class ZVHyperP2P final : public NObject {
    N_CLASS_NAME(ZVHyperP2P)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr double kRestartSeconds = 5.0;
    static constexpr double kResendSeconds = 0.02;
    // Endpoints learnt from the peer's datagrams beyond the given candidates: a peer (or anyone who
    // knows the token) cannot grow the list, and with it each tick's sends, without bound.
    static constexpr uint64_t kMaxLearntEndpoints = 16;

    ZVHyperP2P(NRunLoop* runLoop, const NString* token, NSocket* socket, const NString* ownMachineID,
        const NString* peerMachineID, NAESCryptor* cipher, uint32_t blockSize);

    // The punch dictionary {"machine_uid", "is_ack" when heard, "token" when set} as it goes on the wire:
    // the bare property list, or sealed: L (u32 LE), the list, 1 to 16 random bytes to a block multiple.
    static NSmartPtr<NMutableData> makeDatagram(const NString* machineID, bool isAck, const NString* token,
        NAESCryptor* cipher, uint32_t blockSize, NRandomStream* random);
    // The dictionary inside a datagram; null for one that is unaligned, short or no dictionary.
    static NSmartPtr<NDictionary> openDatagram(
        const uint8_t* bytes, uint64_t length, NAESCryptor* cipher, uint32_t blockSize);

    void startPartyWait();
    void startConnectAttempts(const NArray* candidates);
    void stop();

    bool heardPeer() const { return m_heardPeer; }
    bool stopped() const { return m_stopped; }
    NSocketEndpoint* ackedEndpoint() const { return m_ackedEndpoint.get(); }
    NArray* candidates() const { return m_candidates.get(); }

    NSelectorList<ZVHyperP2P*, NSocketEndpoint*> acked;
    NSelectorList<ZVHyperP2P*> didFail;

protected:
    ~ZVHyperP2P() override;

private:
    void startResending();
    void sendToCandidates();
    void onResend(NRunLoop* runLoop, int64_t id);
    void onRestartTimer(NRunLoop* runLoop, int64_t id);
    void didReceive(NIOUDPStream* stream, NSocketEndpoint* source, NData* data, int32_t result);
    void startStream();

    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NString> m_token;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NString> m_ownMachineID;
    NSmartPtr<NString> m_peerMachineID;
    NSmartPtr<NAESCryptor> m_cipher;
    uint32_t m_blockSize;
    NSmartPtr<NRandomStream> m_random;
    NSmartPtr<NMutableArray> m_candidates = NMutableArray::array();
    uint64_t m_learnt = 0;
    bool m_heardPeer = false;
    NSmartPtr<NSocketEndpoint> m_ackedEndpoint;
    bool m_attemptsRequested = false;
    bool m_stopped = false;
    bool m_reading = false;
    NSmartPtr<NIOUDPStream> m_stream;
    NRunLoopTimer m_restartTimer;
    NRunLoopTimer m_resendTimer;
};
